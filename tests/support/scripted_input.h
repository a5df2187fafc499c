// An input made in memory for the transfer tests: a dictionary of numeric and string variables
// and a list of records that its read-record routine hands out one by one, with failures on
// request. It stands where an opened input and its read dictionary would stand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/environment.h"

namespace kr::test {

struct ScriptedColumn {
    std::string name;
    uint16_t type = 6;  // VarType
    int32_t print_width = 8;
    uint8_t decimals = 2;
};

// A value of a record: a number, a text for string columns, or missing.
struct ScriptedValue {
    double number = 0;
    std::string text;
    bool missing = false;
    uint8_t code = 1;  // the missing code of a missing value (2-27 .a-.z, 29 "._")
    ScriptedValue(double d) : number(d) {}
    ScriptedValue(const char *s) : text(s) {}
    static ScriptedValue missing_value() {
        ScriptedValue v(0.0);
        v.missing = true;
        return v;
    }
    static ScriptedValue coded(uint8_t code) {
        ScriptedValue v = missing_value();
        v.code = code;
        return v;
    }
};

struct ScriptedInput {
    std::vector<ScriptedColumn> columns;
    std::vector<std::vector<ScriptedValue>> rows;
    int32_t fail_row = 0;          // 1-based reader call that answers fail_code (0 none)
    int32_t fail_code = -7;
    int32_t file_error_row = 0;    // 1-based reader call that sets the input file's read error bit
    int32_t calls = 0;             // reader calls made
    size_t next = 0;
};

// Builds the dictionary of input in env (every variable selected) and installs the reader, as if
// the input had been opened and its dictionary read; input_case_count and percent_per_case follow
// the number of rows when known_count is set. With file_error_row set, a memory-buffer input file
// object is opened so that its error word can be set.
void install_scripted_input(Environment *env, ScriptedInput *input, bool known_count = true);

}  // namespace kr::test
