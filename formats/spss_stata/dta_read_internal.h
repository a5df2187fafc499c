// The Stata reader's state, shared by the dictionary, record and frameset parts of the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/module_state.h"
#include "formats/spss_stata/dta_layout.h"

namespace kr {

struct Environment;
struct FileObject;
struct Variable;

namespace dta {

// One variable of the file in dictionary order, with what the record decoder needs.
struct DtaVar {
    Variable *variable = nullptr;
    char store = 0;          // kStore...: how the value is stored in a record
    uint32_t width = 0;      // bytes in a record
    uint8_t unit = kUnitNone;
    bool time_of_day = false;  // %tc / %tC formats that show only a time
    int32_t strl_column = -1;  // 0-based among the strL variables
};

// What one dataset read needs; the frameset reader keeps one of these per member it reads.
struct DtaReaderFields {
    FileObject *file = nullptr;
    int64_t file_length = -1;  // -1 when the file object cannot tell
    int32_t release = 0;
    int32_t byte_order_code = 0;  // tagged: 1 MSF, 2 LSF
    int32_t swap = 0;             // the file is big-endian
    uint32_t records_read = 0;
    uint32_t cases = 0;
    uint64_t record_length = 0;
    int32_t byte_limit = kByteMissing;
    int32_t int_limit = kIntMissing;
    int32_t long_limit = kLongMissing;
    double double_limit = 0;
    int32_t name_width = 0;
    std::vector<char> label_names;  // K fields of name_width bytes
    bool any_label_name = false;
    uint64_t map[kMapEntries] = {};
    std::vector<DtaVar> vars;
    int64_t data_start = 0;
    bool tagged = false;

    // strL table: entry (o - 1) x S + c is 0 for none, else 1 + the offset of its block in
    // strl_blocks (u32 length, then the bytes).
    int32_t strl_columns = 0;
    std::vector<uint64_t> strl_table;
    std::vector<char> strl_blocks;
    // Release 119 references as haven writes them: 2 + 6 bytes instead of 3 + 5.
    bool references_2_6 = false;

    std::vector<unsigned char> record;  // one record as stored
};

struct DtaReaderState : ModuleState, DtaReaderFields {
    // Forgets everything of the last dataset read (the frameset reader reads a member again).
    void reset_reader() { static_cast<DtaReaderFields &>(*this) = DtaReaderFields{}; }
};

// Reading helpers: fail with the dictionary's message when the file ends early.
int64_t bytes_left(const DtaReaderState &s);
void read_exact(Environment *env, DtaReaderState &s, void *destination, int64_t n);
void skip_exact(Environment *env, DtaReaderState &s, int64_t n);
void seek_to(Environment *env, DtaReaderState &s, int64_t position);
void expect_tag(Environment *env, DtaReaderState &s, const char *name, bool end);

// A fresh read of the input file, in the given state (the frameset reader's) or a new one.
DtaReaderState &begin_read(Environment *env, DtaReaderState *existing);
// The tagged dictionary from the start of the state's file: 0.
int32_t run_tagged(Environment *env, DtaReaderState &s);
// The reader's state of the environment, or null.
DtaReaderState *state_of(Environment *env);

// Missing-value limits of the state's release.
void set_missing_limits(DtaReaderState &s);

// The "strls" section into the strL table (tagged files with strL variables).
void read_strls(Environment *env, DtaReaderState &s);

}  // namespace dta
}  // namespace kr
