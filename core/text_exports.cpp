// The text-option exports: thin setters of the environment's text options block, which every
// text-like reader and writer reads. Characters and flags keep the argument's low byte.
#include "core/environment.h"
#include "formats/text/text_settings.h"

using namespace kr;

namespace {

// Resolves the handle and hands the environment and its options block to the setter. When
// env_lookup finds no environment the call does nothing, and since the exports return void the
// caller is not told.
template <class Set>
void with_text_options(int handle, Set &&set) {
    if (Environment *env = env_lookup(handle)) set(env, env->text_options);
}

// Masking as unsigned gives negative arguments a plain bit pattern: -1 becomes the byte 0xFF, and
// 256 becomes 0, so a flag of 256 is stored as 0.
char low_byte(int value) { return static_cast<char>(static_cast<unsigned>(value) & 0xFFu); }

}  // namespace

extern "C" KR_API void KR_TxtMaxCols(int handle, int n) {
    with_text_options(handle, [&](Environment *, TextOptions &o) { txt_set_max_cols(o, n); });
}

extern "C" KR_API void KR_TxtReadVnames(int handle, int n) {
    with_text_options(handle, [&](Environment *env, TextOptions &) { txt_set_read_vnames(env, n); });
}

extern "C" KR_API void KR_TxtWriteVnames(int handle, int flag) {
    with_text_options(handle, [&](Environment *, TextOptions &o) { o.write_names = static_cast<uint8_t>(low_byte(flag)); });
}

extern "C" KR_API void KR_TxtLookMaxLines(int handle, int n) {
    // A negative count is stored as 0, so this export cannot put lines_examined below zero.
    with_text_options(handle, [&](Environment *, TextOptions &o) { o.lines_examined = n < 0 ? 0 : n; });
}

extern "C" KR_API void KR_TxtMaxLineWidth(int handle, int n) {
    with_text_options(handle, [&](Environment *env, TextOptions &) { txt_set_max_line_width(env, n); });
}

// One character serves both directions, 1 and then 0; this export cannot give them different quote
// characters.
extern "C" KR_API void KR_TxtQuoteChar(int handle, int c) {
    with_text_options(handle, [&](Environment *, TextOptions &o) {
        txt_set_quote_char_dir(o, c, 1);
        txt_set_quote_char_dir(o, c, 0);
    });
}

extern "C" KR_API void KR_TxtDelimiter(int handle, int c) {
    with_text_options(handle, [&](Environment *, TextOptions &o) {
        txt_set_delimiter_dir(o, c, 1);
        // An argument below 1 reaches direction 1 only, and direction 0 keeps the delimiter it
        // had. With 44, a comma, both are set.
        if (c >= 1) txt_set_delimiter_dir(o, c, 0);
    });
}

extern "C" KR_API void KR_TxtDateOrder(int handle, int order) {
    with_text_options(handle, [&](Environment *env, TextOptions &) { txt_set_date_order(env, order); });
}

extern "C" KR_API void KR_TxtDatePunct(int handle, int c) {
    with_text_options(handle, [&](Environment *, TextOptions &o) {
        o.date_separator = low_byte(c);
        // The separate mark records that the caller chose a separator, which the character alone
        // cannot show: even a 0 counts as set.
        o.date_separator_set = 1;
    });
}

extern "C" KR_API void KR_TxtCurrencyMark(int handle, int c) {
    with_text_options(handle, [&](Environment *, TextOptions &o) { o.currency_mark = low_byte(c); });
}

extern "C" KR_API void KR_TxtDecimalPoint(int handle, int c) {
    with_text_options(handle, [&](Environment *, TextOptions &o) { o.decimal_point = low_byte(c); });
}

extern "C" KR_API void KR_Txt000Punct(int handle, int c) {
    with_text_options(handle, [&](Environment *, TextOptions &o) { o.thousands_separator = low_byte(c); });
}

extern "C" KR_API void KR_TxtCenturyCutoff(int handle, int year) {
    with_text_options(handle, [&](Environment *, TextOptions &o) { txt_set_century_cutoff(o, year); });
}

extern "C" KR_API void KR_TxtWriteCentury(int handle, int flag) {
    with_text_options(handle, [&](Environment *, TextOptions &o) { o.write_century = static_cast<uint8_t>(low_byte(flag)); });
}

extern "C" KR_API void KR_TxtWriteSchema(int handle, int flag) {
    with_text_options(handle, [&](Environment *, TextOptions &o) { o.write_schema = static_cast<uint8_t>(low_byte(flag)); });
}

extern "C" KR_API void KR_TxtWritePrecision(int handle, int digits) {
    // The precision is kept in one byte, so 300 digits would be stored as 44 (300 - 256).
    with_text_options(handle, [&](Environment *, TextOptions &o) { o.write_precision = static_cast<uint8_t>(low_byte(digits)); });
}

// The four bounds are replaced together, exactly as given; a caller who wants to change one of
// them has to pass the other three again.
extern "C" KR_API void KR_TxtSetRange(int handle, int first_row, int last_row, int first_column, int last_column) {
    with_text_options(handle, [&](Environment *, TextOptions &o) {
        o.first_row = first_row;
        o.last_row = last_row;
        o.first_column = first_column;
        o.last_column = last_column;
    });
}
