// MAT arrays as datasets: the dictionary of the selected member (a Level 5 array or object, or
// the one matrix of a Level 4 file) and its records, which come from memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/module_state.h"
#include "formats/matlab_r/mat_container.h"

namespace kr {

// One cell of a cell array: where its data lie.
struct MatCellRef {
    uint32_t array_class = 0;
    uint32_t type = 0;      // data type of the first data subelement
    size_t data = 0;        // that subelement's data
    uint32_t count = 0;     // its byte count
    int32_t rows = 0, columns = 0;
};

// Where one variable's values lie. Everything a record needs is measured at dictionary time.
struct MatColumn {
    // kDuration: milliseconds, read as seconds. kRegularTimes: the row times of a timetable
    // that stores its first time and its step instead of every time (below).
    enum Kind : uint8_t {
        kNumeric,
        kCells,
        kChars,
        kCodes,
        kNames,
        kStrings,
        kDateTime,
        kDuration,
        kRegularTimes,
        kLevel4
    } kind = kNumeric;
    uint32_t type = 0;   // data type of the values
    uint32_t width = 0;  // bytes per value
    size_t start = 0;    // numeric: the column's first value in the buffer
    // Character matrices: the array's shape; `points` holds the characters of UTF-8 data that
    // store one character per element in more bytes than elements.
    int32_t rows = 0, columns = 0;
    size_t text = 0;
    std::vector<uint32_t> points;
    std::vector<MatCellRef> cells;  // cell columns: one per row
    // String arrays: the byte offset of each row's text and its length in UTF-16 units (all
    // ones: missing).
    std::vector<std::pair<size_t, uint64_t>> strings;
    std::vector<std::string> names;  // categorical names, by code - 1
    size_t categories = 0;           // codes: the number of names
    bool int64_checked = false;
    // Regular row times: record r is origin + r x step milliseconds (origin + r / rate seconds
    // when the times were given as a rate), datetimes since 1970 when `dates` is set, else
    // durations read as seconds; datetimes step by whole months and days first (a day past the
    // month's end becomes its last day), as calendar durations do.
    struct {
        double origin = 0, step = 0, rate = 0;
        double months = 0, days = 0;
        bool dates = false;
    } times;
    // Level 4: the column's values (and imaginary values) loaded from the file.
    std::vector<uint8_t> block;
};

struct MatDictionary : ModuleState {
    MatBuffer buffer;  // the member's element bytes (kept alive while the records read)
    std::vector<MatColumn> columns;  // one per variable, in dictionary order
    int64_t rows = 0;
    uint32_t record = 0;  // the next record
    // Level 4.
    int32_t precision = 0;
    bool complex = false;
    int64_t data_start = 0;
    std::string text;            // one value's text
    std::vector<uint8_t> bytes;   // one row's characters
    // Per variable: a text cut at a character 0 was reported (the first record it happened in).
    std::vector<uint8_t> zero_cut_reported;
};

// The dictionary entry of format 29: 0 on success with the read-record routine installed,
// -1 with the message set.
int32_t mat_read_dict(Environment *env);
int32_t mat_read_v5_record(Environment *env);
int32_t mat_read_v4_record(Environment *env);

}  // namespace kr
