// The one table from format id to the routines of the format's modules.
//
// The core reaches every reader and writer through this table: input opening, the pre-open of
// containers, members, dictionary reading, the position save and restore, output opening and the
// close steps all look the id up here. A format without a module has null slots, and the core
// answers with its failure path (never success). New modules add their rows in registry.cpp.
#pragma once

#include <cstdint>

#include "core/environment.h"

namespace kr {

// Format ids run from 0 to 91; 129 is the nested read of SAS datasets. Ids 19 (fixed text with a
// layout file) and 75 (the extended-attributes dataset) are internal as well.
constexpr int kFormatIdLimit = 130;

// Per-id facts that the core's steps read, independent of whether a module exists.
enum FormatFlag : uint32_t {
    kFormatWorksheet = 1u << 0,        // read through the worksheet reader (cell grid or record stream)
    kFormatDatabase = 1u << 1,         // a database source reached through a driver library
    kFormatHasMembers = 1u << 2,       // the input may hold several datasets the caller chooses from
    kFormatNeedsCaseCount = 1u << 3,   // the writer must know the number of output cases before it opens
    kFormatOwnEncoding = 1u << 4,      // the reader reads the file's encoding itself (input encoder closed)
};

// Reader side of a format. Every routine takes the environment first; results follow the module
// contracts: 0 or a positive value for success, negative for failure (a read-record routine
// answers 0 for a record, -1 at the end, below -1 for a failure).
struct ReaderOps {
    int32_t (*open)(Environment *env) = nullptr;             // after the core stored path and id
    int32_t (*pre_open)(Environment *env) = nullptr;         // containers: open and list the members
    int32_t (*member_count)(Environment *env) = nullptr;
    int32_t (*member_name)(Environment *env, int32_t index, char *buffer) = nullptr;
    int32_t (*set_member)(Environment *env, const char *name) = nullptr;
    int32_t (*set_first_member)(Environment *env) = nullptr;
    int32_t (*read_dict)(Environment *env) = nullptr;
    RecordRoutine read_record = nullptr;
    int32_t (*save_position)(Environment *env) = nullptr;
    int32_t (*restore_position)(Environment *env) = nullptr;
    int32_t (*close)(Environment *env) = nullptr;
};

// Writer side of a format.
struct WriterOps {
    int32_t (*open)(Environment *env) = nullptr;  // writes what it can of the header
    RecordRoutine write_record = nullptr;
    int32_t (*close)(Environment *env) = nullptr;
};

struct FormatOps {
    ReaderOps reader;
    WriterOps writer;
    uint32_t flags = 0;  // FormatFlag bits

    bool has(FormatFlag f) const { return (flags & f) != 0; }
};

// The ops of a format id; ids outside 0..kFormatIdLimit-1 get an entry with every slot null and
// no flags.
const FormatOps &format_ops(int id);

}  // namespace kr
