// The state every Minitab input keeps while it is open (worksheets of every version and
// projects), and the routines that serve all of them: records, rewind and close dispatch on the
// version word that opens the state.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/module_state.h"

namespace kr {

struct Environment;
struct Variable;

// One column of a worksheet held in memory (versions 10 to 13): a value per row, a double for a
// numeric column or a pointer to an arena text (null for an empty one) for a text column.
struct MinitabColumn {
    Variable *variable = nullptr;
    int32_t number = 0;  // the column number the file gives
    uint32_t rows = 0;
    void *values = nullptr;  // rows x 8 bytes in the general arena
};

// One column of a worksheet of versions 14 to 18 (and of projects): its raw data as its object
// stream holds them, decoded one row per call.
struct MinitabRawColumn {
    struct Free {
        void operator()(unsigned char *p) const { std::free(p); }
    };
    Variable *variable = nullptr;
    std::unique_ptr<unsigned char, Free> data;  // size + 1 bytes
    uint64_t size = 0;
    uint32_t rows = 0;         // the column's row count
    uint64_t read_offset = 0;  // where the next value begins in data
    uint64_t saved_offset = 0;  // read_offset when the position was saved
    bool text = false;         // entries of UTF-16 text, else doubles
};

struct MinitabInputState : ModuleState {
    int32_t version = 0;
    // Versions 10 to 13.
    uint32_t row_cursor = 0;  // the next row to deliver
    uint32_t row_count = 0;   // the largest row count of any column
    // Owned by the state, reached from each variable through its first module cursor.
    std::vector<MinitabColumn> columns;
    // Versions 14 to 18 and projects.
    int64_t input_size = 0;      // bytes of the stream the version was found in
    uint32_t byte_swap = 0;      // always 0: the data are little-endian
    uint64_t rows_left = 0;      // rows still to deliver
    // The row cursor (10 to 13) or the rows left (14 to 18) when the position was saved; the
    // values are in memory, so no file position is kept.
    uint64_t saved_row = 0;
    bool position_saved = false;
    std::vector<MinitabRawColumn> raw_columns;  // one per variable, in dictionary order
};

// The read-record routine of every Minitab input: 0 a record, -1 no more rows, -161 no state.
int32_t mtw_read_record(Environment *env);
// Keeps the row the next read delivers (worksheets of versions 10 to 18 and projects): 0, or
// -111 without a state.
int32_t mtw_save_position(Environment *env);
// Back to the row saved last, or to the first row when none was saved: 0, or -111 without a
// state.
int32_t mtw_restore_position(Environment *env);
// Releases the state and what it owns; 0.
int32_t mtw_close_input(Environment *env);

// The missing value of every Minitab worksheet up to version 18: 1.23456e30, compared bit for bit.
constexpr uint64_t kMinitabMissingBits = 0x462F2A2831AE5ED5ull;

}  // namespace kr
