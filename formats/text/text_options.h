// The text-file settings of an environment: delimiters, quotes, date order and punctuation, and
// the line settings of text formats. They survive from one transfer to the next.
#pragma once

#include <cstdint>

namespace kr {

struct TextOptions {
    char input_delimiter = 0;
    char input_quote = 0;
    // Date-part order: {1,2,0,1} month-day-year, {2,2,1,0} day-month-year, {3,0,1,2} year-month-day.
    uint8_t date_order[4] = {};
    char date_separator = 0;
    char currency_mark = 0;
    char decimal_point = 0;
    char thousands_separator = 0;
    uint8_t write_century = 0;
    uint8_t century_cutoff = 0;
    uint8_t write_schema = 0;
    uint8_t detect_names_line = 0;
    uint8_t detect_delimiter = 0;
    uint8_t write_precision = 0;
    uint8_t write_names = 0;
    uint8_t date_separator_set = 0;
    char output_delimiter = 0;
    char output_quote = 0;
    uint8_t mode = 0;  // the type of a scanned column that held no value: 5 float, 1 string
    char saved_output_delimiter = 0;  // kept by txt_save_delimiter
    char saved_input_delimiter = 0;
    int32_t max_columns = 0;
    int32_t names_line = 0;
    int32_t lines_examined = 0;
    int32_t line_width = 0;
    int32_t first_row = 0;
    int32_t last_row = 0;
    int32_t first_column = 0;
    int32_t last_column = 0;
    int32_t century_cutoff_full = 0;
};

}  // namespace kr
