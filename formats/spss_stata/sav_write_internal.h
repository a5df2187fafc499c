// What the two halves of the SPSS system file writer share: the writer state, the output
// primitives and the per-variable plan that the dictionary writer makes for the record writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/module_state.h"
#include "formats/spss_stata/sav_layout.h"

namespace kr {

struct Environment;
struct FileObject;
struct Variable;

// One item of a case, in the order the record writer emits them.
struct SavCaseItem {
    enum Kind : uint8_t { number, date, string, segment } kind;
    bool last_segment = false;   // segment: the last of its variable
    const Variable *variable;    // the variable (its missing flag and name)
    uint32_t offset;             // byte offset of the value (or the segment's share) in the record
    uint32_t room;               // bytes of the record behind offset that belong to the value
    uint32_t units;              // 8-byte units written for the item
    uint32_t width = 0;          // string: its width in the file
    uint32_t name_index = 0;     // string: its entry in SavWriterState::names
    uint16_t type;               // date kinds: the variable type
};

// The thread that writes the staged bytecode behind a whole transfer (sav_write_behind.cpp).
struct SavBehind;
struct SavBehindCloser {
    void operator()(SavBehind *behind) const;
};

struct SavWriterState : ModuleState {
    int32_t swap = 0;
    int32_t version = 16;
    // The bytecode of the cases is built in place in a staging area of whole command blocks (8
    // codes, then the units of their 253 codes) that goes to the file a few hundred blocks at a
    // time: one write call per block cost more than building the block. The block being filled
    // starts at stage + stage_used; it holds code_count codes and block_bytes bytes so far.
    static constexpr size_t kStageBytes = 32768;
    static constexpr size_t kBlockRoom = sav::kCommandBlockSize * 9;
    unsigned char stage[kStageBytes + kBlockRoom] = {};
    size_t stage_used = 0;
    size_t stage_limit = kStageBytes;  // the staged bytes that send the stage to the file
    int32_t code_count = 0;
    int32_t block_bytes = sav::kCommandBlockSize;
    int32_t nominal_case_size = 0;
    int32_t named_records = 0;
    bool ended = false;
    // One length byte and the name per selected variable, in dictionary order.
    std::string long_names;
    std::vector<SavCaseItem> items;
    // Per item, set once a text longer than its string's width was cut and reported.
    std::vector<uint8_t> cut_reported;
    // The selected variables' names as the dictionary holds them (before the short names replace
    // them), for the messages of the record writer.
    std::vector<std::string> names;
    // While a thread writes behind the transfer, the staged blocks go to it instead of the file.
    std::unique_ptr<SavBehind, SavBehindCloser> behind;
};

SavWriterState *sav_writer_state(Environment *env);

// Output primitives: integers and numbers in the file's byte order, text as it is.
void sav_put_i32(Environment *env, int32_t value);
void sav_put_f64(Environment *env, double value);
void sav_put_bytes(Environment *env, const void *bytes, size_t count);
void sav_put_name8(Environment *env, const char *name, size_t length);

// The output width of a string: its output width, or its print width when that is 0.
uint32_t sav_string_width(const Variable *v);

// Extension records. Each answers 0 or the module error code.
int32_t sav_write_attributes(Environment *env, const std::string &long_names);
int32_t sav_write_long_names(Environment *env, const std::string &long_names);
int32_t sav_write_display(Environment *env);
int32_t sav_write_long_string_labels(Environment *env, const std::string &long_names);
int32_t sav_write_very_long_strings(Environment *env);
void sav_write_long_string_missing(Environment *env, const std::string &long_names);
// True when a selected string wider than 8 bytes has ordinary labels.
bool sav_has_long_string_labels(Environment *env);

}  // namespace kr
