// Reading R workspaces (format 51, save()) and single objects (format 87, saveRDS()): the open,
// which parses the whole stream and lists the usable objects as members, the member choice and
// the dictionary of the chosen object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/module_state.h"
#include "formats/matlab_r/r_serialize.h"
#include "formats/matlab_r/r_timezone.h"

namespace kr {

struct Environment;

// One usable object: in a workspace the pair-list cell (tag = name, car = object), in a
// single-object file the object itself.
struct RDataObjectTable {
    const RNode *object = nullptr;
    int32_t kind = 0;
    std::string name;  // cut to the member name size
};

// How the record reader takes one variable's values.
struct RColumnSource {
    const RNode *node = nullptr;
    int32_t code = 0;  // 1111 vector, 2222 factor as text, 3333 factor codes, 6666 matrix, 7777 POSIXlt
    const RTimeZone *zone = nullptr;  // POSIXct in a zone of the database: its wall clock
    int32_t components = -1;          // POSIXlt: index into the context's component table
    const RNode *levels = nullptr;    // factors read as text: the level texts
    int64_t rows = 0;                 // matrices: the number of rows
    int64_t first = 0;                // a data frame's matrix column: the element of row 0
    double seconds_per_unit = 1;      // difftime: the seconds of its "units"
    bool cut_reported = false;        // a text longer than the string width was reported
};

struct RDataReaderContext : ModuleState {
    RParser parser;
    std::vector<RDataObjectTable> objects;
    int32_t selected = -1;
    bool single_object = false;
    uint32_t record_count = 0;  // after the dictionary: the index of the next record
    std::vector<RColumnSource> columns;
    int32_t leading_row_names = 0;
    int32_t generated_row_numbers = 0;
    // Zones named by POSIXct columns, loaded once per name (null: unknown, read as UTC).
    std::vector<std::pair<std::string, std::unique_ptr<RTimeZone>>> zones;
    // POSIXlt columns: the element numbers of sec, min, hour, mday, mon and year in the list.
    std::vector<std::array<int32_t, 6>> posixlt_components;
    char scratch[64] = {};
};

// The open of formats 51 and 87 (the container pre-open): 0, or the module's code with the
// message set. After a failure nothing of the module stays in the environment.
int32_t rda_open_input(Environment *env);
// Members (any kind): the count (-1 without a reader), the name of entry index, the choice by
// name (case-sensitive) and of the first entry.
int32_t rda_member_count(Environment *env);
int32_t rda_get_member_name(Environment *env, int32_t index, char *buffer);
int32_t rda_set_member(Environment *env, const char *name);
int32_t rda_set_first_member(Environment *env);
// The dictionary of the selected object: 0, or -1 with the message set.
int32_t rda_read_dict(Environment *env);
int32_t rda_read_record(Environment *env);
int32_t rda_restore_position(Environment *env);
int32_t rda_close_input(Environment *env);

// The kind of member `index` (tests and the dataset information); 0 when there is none.
int32_t rda_member_kind(Environment *env, int32_t index);
// The kind of the selected object for the dataset information: 0 when none is selected, -1
// without an R input.
int32_t rda_dataset_info(Environment *env);

}  // namespace kr
