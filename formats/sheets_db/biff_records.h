// The record reader of Excel BIFF2-BIFF8 streams: the four slots of the worksheet file, and the
// number-format classification that the Excel 2007 reader shares.
#pragma once

#include <cstdint>
#include <string>

namespace kr {

struct Environment;
struct WorksheetContext;

// Installs the reader's slots in a context recognised as BIFF (version set).
void biff_install(WorksheetContext *c);

int32_t biff_next_record(WorksheetContext *c);
int32_t biff_cell_value(WorksheetContext *c);
int32_t biff_cell_format(WorksheetContext *c);

// Kind and decimals of a number-format text; 1 for "General", else 0.
int32_t biff_classify_number_format(const char *text, int32_t *decimals, uint32_t *kind);
// Kind, flags and decimals of Excel's built-in number format index.
void biff_builtin_format_class(uint32_t index, uint32_t *kind, uint32_t *flags, int32_t *decimals);

// The encoding name for a CODEPAGE value; null for 1200 (the encoding stays as it is). Code pages
// without a converter here give "ASCII" and set *unknown.
const char *biff_codepage_encoding(uint32_t codepage, bool *unknown);

// BIFF8 text: count characters at p (flags byte first), at most `available` bytes, appended to
// out as UTF-8. The number of bytes taken, or -1 when the characters run past `available`.
int32_t biff_decode_text(const uint8_t *p, int32_t available, uint32_t count, std::string &out);

// The text a line break inside an Excel cell becomes, per the Excel-newline-str setting: false
// when it becomes one blank (the setting unset or "blanks"), else true with the text in out (the
// escapes \n and \r read as a line feed and a carriage return; at most 15 bytes).
bool excel_newline_text(Environment *env, std::string &out);

// Puts `text` with each line break (a line feed, or a carriage return and line feed) made one
// blank or the newline text into out.
void excel_replace_newlines(const char *text, size_t n, bool to_blank, const std::string &newline, std::string &out);

}  // namespace kr
