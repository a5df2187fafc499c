#include "formats/text/text_settings.h"

#include <cstdlib>

#include "platform/date_names.h"

namespace kr {

void txt_set_defaults(Environment *env) {
    TextOptions &o = env->text_options;
    if (o.line_width != 0) return;
    o.input_delimiter = ',';
    o.input_quote = '"';
    o.output_delimiter = ',';
    o.output_quote = '"';
    o.detect_delimiter = 0;
    const uint8_t mdy[4] = {1, 2, 0, 1};
    for (int i = 0; i < 4; ++i) o.date_order[i] = mdy[i];
    o.date_separator = '/';
    o.currency_mark = '$';
    o.decimal_point = '.';
    o.thousands_separator = ',';
    o.write_century = 1;
    o.century_cutoff = 20;
    o.century_cutoff_full = 20;
    o.max_columns = 255;
    o.detect_names_line = 1;
    o.lines_examined = 16;
    o.line_width = 4096;
    o.write_names = 1;
    o.mode = 5;
}

void txt_free_formats(Environment *env) {
    date_free_names(env);
    for (char *&pattern : env->date_patterns) {
        std::free(pattern);
        pattern = nullptr;
    }
}

}  // namespace kr
