// The Excel 2 writer: a plain BIFF2 worksheet written record by record into the output file.
//
// Layout: BOF (version 4, worksheet), DIMENSIONS (its last row + 1 at byte 14, patched at close),
// CODEPAGE, a COLWIDTH per column, one FONT, FORMATCOUNT, the 24 built-in FORMAT texts and four of
// elapsed time, the XF records of the cells, an optional names row, a row per record, EOF. BIFF2
// cells carry three attribute bytes after row and column: the XF index (bits 0-5), the
// number-format index (its position among the FORMAT records) and the horizontal alignment (0
// general, 1 left, 3 right).
// xlrd takes the format and alignment from those bytes when a file has no XF records; Gnumeric and
// LibreOffice read them only through the XF the first byte names (without XF records Gnumeric drops
// every text and LibreOffice shows dates as plain numbers), so each cell names the XF holding its
// format and alignment. Every integer is little-endian.
//
// A BIFF2 text is one byte per character in the code page of the CODEPAGE record, at most 255
// bytes; longer texts are cut with a warning naming the variable.
#include "formats/sheets_db/xls2_write.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/sheets_db/wks_settings.h"
#include "platform/encoder.h"
#include "platform/encoding_names.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr uint16_t kBof = 0x0009, kDimensions = 0x0000, kColWidth = 0x0024, kFormatCount = 0x001F,
                   kFormat = 0x001E, kLabel = 0x0004, kNote = 0x001C, kBoolErr = 0x0005, kBlank = 0x0001,
                   kNumber = 0x0003, kEof = 0x000A, kCodePage = 0x0042, kFont = 0x0031, kXf = 0x0043;
constexpr int32_t kLastRowAt = 14;
// A BIFF2 sheet holds 16,384 rows: Gnumeric reports a file with more as damaged and drops the rest,
// xlrd refuses it, so a record that would go below row 16,383 is refused.
constexpr uint32_t kLastRow = 16383;
constexpr size_t kLabelMax = 255;
constexpr size_t kNoteMax = 2048;
constexpr uint8_t kAlignGeneral = 0, kAlignLeft = 1, kAlignRight = 3;
// Time variables hold elapsed time: their formats follow the 24 built-in ones and count the hours
// in brackets (36 hours show as 36:00:00, where "h:mm" would wrap at a day), with 0 to 3 digits of
// a second.
constexpr uint8_t kFormatDate = 12, kFormatTime = 24, kFormatDateTime = 20;
constexpr int kNumericPrefixCode = 78;  // a character: texts that start with it are numbers
constexpr int kMissingTextCode = 82;    // a text: missing kinds 2 and 3 as #N/A and as this text
constexpr uint8_t kErrorNa = 0x2A;
constexpr uint32_t kUtf8CodePage = 65001;

// The XF records, in order: the number format and alignment of each kind of cell the writer
// makes. A cell's XF index is its position here.
struct CellStyle {
    uint8_t format;
    uint8_t align;
};
constexpr CellStyle kStyles[] = {
    {0, kAlignGeneral}, {0, kAlignLeft}, {0, kAlignRight}, {kFormatDate, kAlignGeneral},
    {kFormatTime, kAlignGeneral}, {kFormatDateTime, kAlignGeneral}, {kFormatTime + 1, kAlignGeneral},
    {kFormatTime + 2, kAlignGeneral}, {kFormatTime + 3, kAlignGeneral},
};
constexpr uint8_t kXfLocked = 0x40;  // the cell is protected when the sheet is: Excel's default
constexpr uint16_t kFontHeight = 200;  // 10 points, in twentieths of a point

uint8_t style_of(uint8_t format, uint8_t align) {
    for (size_t i = 0; i < std::size(kStyles); ++i)
        if (kStyles[i].format == format && kStyles[i].align == align) return static_cast<uint8_t>(i);
    return 0;
}

// The built-in number formats; their positions are the format indexes of the cells.
constexpr const char *kFormats[24] = {
    "General", "0", "0.00", "#,##0", "#,##0.00", "\"$\"#,##0_);\\(\"$\"#,##0\\)",
    "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)", "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)",
    "#.\"\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)", "0%", "0.00%", "0.00E+00", "m/d/yy", "d\\-mmm\\-yy", "d\\-mmm",
    "mmm\\-yy", "h:mm\\ AM/PM", "h:mm:ss\\ AM/PM", "h:mm", "h:mm:ss", "m/d/yy\\ h:m", "##0.0E+0", "mm:ss", "@"};
// The formats of elapsed time, from index 24 on.
constexpr const char *kTimeFormats[] = {"[hh]:mm:ss", "[hh]:mm:ss.0", "[hh]:mm:ss.00", "[hh]:mm:ss.000"};

struct Excel2Writer : ModuleState {
    uint32_t row = 0;
    uint16_t column = 0;
    std::string record;  // the record being built, reused
    bool utf8 = false;   // texts are UTF-8: a cut keeps whole characters
    std::vector<uint8_t> cut_reported;  // per column: a text of the column was cut and reported
};

Excel2Writer *writer_of(Environment *env) { return state_as<Excel2Writer>(env->transfer.output_state); }

void put16(std::string &b, uint32_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void begin(std::string &b, uint16_t type, size_t length) {
    b.clear();
    put16(b, type);
    put16(b, static_cast<uint32_t>(length));
}

bool emit(Environment *env, const std::string &b) {
    FileObject *out = env->transfer.output_file;
    return out != nullptr && fobj_write(out, b.data(), static_cast<int32_t>(b.size())) == static_cast<int32_t>(b.size());
}

// Row, column and the attribute bytes of a cell.
void cell_head(Excel2Writer &w, uint8_t format, uint8_t align) {
    put16(w.record, w.row);
    put16(w.record, w.column);
    w.record.push_back(static_cast<char>(style_of(format, align)));
    w.record.push_back(static_cast<char>(format));
    w.record.push_back(static_cast<char>(align));
}

// A LABEL of the text's first 255 bytes (fewer when a UTF-8 character would be split); *cut tells
// whether bytes were left out.
bool label(Environment *env, Excel2Writer &w, const char *text, size_t length, uint8_t align, bool *cut = nullptr) {
    size_t n = std::min(length, kLabelMax);
    if (n < length && w.utf8)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    if (cut != nullptr) *cut = n < length;
    begin(w.record, kLabel, n + 8);
    cell_head(w, 0, align);
    w.record.push_back(static_cast<char>(n));
    w.record.append(text, n);
    return emit(env, w.record);
}

bool note(Environment *env, Excel2Writer &w, const char *text) {
    const size_t n = std::min(std::strlen(text), kNoteMax);
    begin(w.record, kNote, n + 6);
    put16(w.record, w.row);
    put16(w.record, w.column);
    put16(w.record, static_cast<uint32_t>(n));
    w.record.append(text, n);
    return emit(env, w.record);
}

bool number(Environment *env, Excel2Writer &w, double value, uint8_t format, uint8_t align) {
    begin(w.record, kNumber, 15);
    cell_head(w, format, align);
    unsigned char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + 8);
    w.record.append(reinterpret_cast<const char *>(bytes), sizeof bytes);
    return emit(env, w.record);
}

bool blank(Environment *env, Excel2Writer &w, uint8_t format) {
    begin(w.record, kBlank, 7);
    cell_head(w, format, kAlignGeneral);
    return emit(env, w.record);
}

bool error_na(Environment *env, Excel2Writer &w) {
    begin(w.record, kBoolErr, 9);
    cell_head(w, 0, 0);
    w.record.push_back(static_cast<char>(kErrorNa));
    w.record.push_back(1);
    return emit(env, w.record);
}

int32_t column_width(const Environment *env, const Variable *v) {
    if (v->column_width != 0) return v->column_width;
    int32_t w = v->print_width != 0 ? v->print_width : 8;
    if (env->transfer.transfer_mode != 2) w = v->type == kTypeString ? (w == 255 ? 16 : w + 1) : w + 2;
    return w;
}

uint8_t format_of(const Variable *v) {
    switch (v->type) {
        case kTypeDate: return kFormatDate;
        case kTypeTime: return static_cast<uint8_t>(kFormatTime + wks_duration_decimals(v));
        case kTypeDateTime: return kFormatDateTime;
        default: return 0;
    }
}

// The character of the numeric-prefix setting (a text's first byte or a character code); 0 none.
char numeric_prefix(const Environment *env) {
    if (const char *text = option_text(env, kNumericPrefixCode)) return text[0];
    return static_cast<char>(option_number(env, kNumericPrefixCode));
}

// The longest leading decimal number of text; 0 when it has none.
double leading_number(const char *text, const char *end) {
    double d = 0;
    if (text != end && *text == '+') ++text;
    if (std::from_chars(text, end, d, std::chars_format::general).ec != std::errc()) d = 0;
    return d;
}

bool data_cell(Environment *env, Excel2Writer &w, Variable *v, bool first) {
    const unsigned char *slot = env->transfer.record_buffer + v->offset;
    const char *missing_text = option_text(env, kMissingTextCode);
    const bool set = missing_text != nullptr && missing_text[0] != '\0';
    const unsigned kind = v->missing_now;
    if (set && kind == 2) return error_na(env, w);
    const bool as_text = set && kind == 3;
    if (kind != kMissingNone && !as_text && !first) return true;

    if (v->type != kTypeString && !as_text) {
        const uint8_t format = format_of(v);
        if (kind != kMissingNone) return blank(env, w, format);
        double value;
        std::memcpy(&value, slot, sizeof value);
        // Excel has no NaN nor infinity: such a number is written as a missing value is.
        if (!std::isfinite(value)) return first ? blank(env, w, format) : true;
        if (v->type == kTypeDate || v->type == kTypeDateTime) wks_date_shift(env, &value);
        return number(env, w, value, format, kAlignGeneral);
    }
    const char *text = "";
    size_t length = 0;
    if (as_text) {
        text = missing_text;
        length = std::strlen(text);
    } else if (kind == kMissingNone) {
        text = reinterpret_cast<const char *>(slot);
        length = strnlen(text, v->storage_width);
    }
    const char prefix = numeric_prefix(env);
    if (!as_text && prefix != '\0' && length != 0 && text[0] == prefix)
        return number(env, w, leading_number(text + 1, text + length), 0, kAlignRight);
    bool cut = false;
    if (!label(env, w, text, length, as_text ? kAlignRight : kAlignLeft, &cut)) return false;
    if (cut && w.column < w.cut_reported.size() && w.cut_reported[w.column] == 0) {
        w.cut_reported[w.column] = 1;
        send_message(env, kMsgWarnings, "%sThe variable %s has texts longer than the %u bytes of an Excel 2 cell; they are cut.",
                     "Warning:", static_cast<const char *>(v->name), static_cast<unsigned>(kLabelMax));
    }
    return true;
}

// The code page of the texts as the output encoder leaves them: that of its target, 65001 when
// they stay UTF-8 (the library's reader follows it; xlrd knows no such code page and reads the
// texts only when told their encoding, as it must without a CODEPAGE record); 0 when the target
// names none (no CODEPAGE record is written then).
uint32_t output_code_page(const Environment *env, bool *utf8) {
    const Encoder &e = env->transfer.output_encoders[0];
    const uint32_t page =
        !e.has_converter() || (e.flags & ENC_NO_CONVERTER) != 0 ? kUtf8CodePage : enc_code_page_of(e.to_name);
    *utf8 = page == kUtf8CodePage;
    return page;
}

}  // namespace

int32_t xls2_write_header(Environment *env) {
    TransferState &t = env->transfer;
    Excel2Writer &w = make_state<Excel2Writer>(t.output_state);
    uint32_t columns = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) columns += v->selected ? 1 : 0;

    std::string head;
    put16(head, kBof), put16(head, 4), put16(head, 4), put16(head, 0x0010);
    put16(head, kDimensions), put16(head, 8), put16(head, 0), put16(head, 0), put16(head, 0), put16(head, columns);
    if (!emit(env, head)) return -1;
    // The code page comes before the first text: readers decode each text as they meet it.
    if (const uint32_t page = output_code_page(env, &w.utf8); page != 0) {
        begin(w.record, kCodePage, 2);
        put16(w.record, page);
        emit(env, w.record);
    }
    uint32_t column = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        const auto width = static_cast<uint32_t>(std::clamp(column_width(env, v), 0, 255));
        begin(w.record, kColWidth, 4);
        w.record.push_back(static_cast<char>(column & 0xFF));
        w.record.push_back(static_cast<char>(column & 0xFF));
        put16(w.record, width * 256);
        emit(env, w.record);
        ++column;
    }
    static constexpr char kFontName[] = "Arial";
    begin(w.record, kFont, 5 + std::strlen(kFontName));
    put16(w.record, kFontHeight), put16(w.record, 0);
    w.record.push_back(static_cast<char>(std::strlen(kFontName)));
    w.record.append(kFontName);
    emit(env, w.record);
    begin(w.record, kFormatCount, 2);
    put16(w.record, 24);
    emit(env, w.record);
    auto put_format = [&](const char *f) {
        const size_t n = std::strlen(f);
        begin(w.record, kFormat, n + 1);
        w.record.push_back(static_cast<char>(n));
        w.record.append(f, n);
        emit(env, w.record);
    };
    for (const char *f : kFormats) put_format(f);
    for (const char *f : kTimeFormats) put_format(f);
    // XF: font index, a reserved byte, the number format with the protection bits, the alignment.
    for (const CellStyle &style : kStyles) {
        begin(w.record, kXf, 4);
        w.record.push_back(0);
        w.record.push_back(0);
        w.record.push_back(static_cast<char>(style.format | kXfLocked));
        w.record.push_back(static_cast<char>(style.align));
        emit(env, w.record);
    }
    w.cut_reported.assign(columns, 0);
    w.row = 0;
    if (t.write_heading == 0 && t.no_name_row == 0) xls2_write_names(env);
    return 0;
}

int xls2_write_names(Environment *env) {
    Excel2Writer *w = writer_of(env);
    if (w == nullptr) return -1;
    w->column = 0;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        const char *name = v->name[0] != '\0' || v->label == nullptr ? v->name : v->label;
        label(env, *w, name, std::strlen(name), v->type == kTypeString ? kAlignLeft : kAlignRight);
        if (v->cell_notes[1] != nullptr) note(env, *w, v->cell_notes[1]);
        ++w->column;
    }
    ++w->row;
    return static_cast<int>(w->row);
}

int xls2_write_text(Environment *env, const char *text, int32_t column, int32_t right_align) {
    Excel2Writer *w = writer_of(env);
    if (w == nullptr || text == nullptr || column < 0 || column > 255) return -1;
    w->column = static_cast<uint16_t>(column);
    return label(env, *w, text, std::strlen(text), right_align != 0 ? kAlignRight : kAlignLeft) ? 0 : -1;
}

void xls2_add_header_rows(Environment *env, int32_t n) {
    if (Excel2Writer *w = writer_of(env)) {
        w->row = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{w->row} + n));
    } else {
        env->transfer.worksheet_settings.header_rows += n;
    }
}

int32_t xls2_write_record(Environment *env) {
    TransferState &t = env->transfer;
    Excel2Writer *w = writer_of(env);
    if (w == nullptr) return -1;
    if (w->row > kLastRow) raise_fatal_error(env, "too many records for an xls file - Please try xlsx", "");
    const bool first = t.records_written == 0;
    w->column = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (!data_cell(env, *w, v, first)) return -1;
        if (v->cell_notes[0] != nullptr) {
            note(env, *w, v->cell_notes[0]);
            v->cell_notes[0] = nullptr;
        }
        ++w->column;
    }
    ++w->row;
    return 0;
}

int32_t xls2_close_output(Environment *env) {
    TransferState &t = env->transfer;
    Excel2Writer *w = writer_of(env);
    FileObject *out = t.output_file;
    if (w == nullptr || out == nullptr) return 0;
    std::string eof;
    put16(eof, kEof), put16(eof, 0);
    bool ok = emit(env, eof);
    std::string rows;
    put16(rows, std::min<uint32_t>(w->row, 0xFFFF));
    ok = ok && fobj_seek(out, kLastRowAt, SEEK_SET) == 0 && emit(env, rows) && fobj_seek(out, 0, SEEK_END) == 0;
    return ok && (out->error_bits & (kFileErrorWrite | kFileErrorPutc | kFileErrorSeek)) == 0 ? 0 : -1;
}

}  // namespace kr
