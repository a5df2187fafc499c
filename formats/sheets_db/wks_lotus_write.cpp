// The Lotus 1-2-3 and Quattro writer: one worksheet in the WK1 record layout, written record by
// record into the output file.
//
// Layout: BOF (0x0404 for 1-2-3, 0x5120 for Quattro), RANGE (the end row, at byte 16 of the
// file, patched at close to records + 2), a COLW1 per column, an optional names row, a row per
// record, EOF. Cells are {format byte, column u16, row u16} and their value; the format byte has
// bit 7 set. Quattro labels carry a length byte in front of their text and no NUL, so they hold
// at most 255 bytes; 1-2-3 labels are cut at 8,217 bytes so that a record stays within the
// 8,224 bytes readers accept. A cut keeps whole characters when the texts are UTF-8 (in a DOS
// code page every byte is one) and is reported once per variable. Every integer is little-endian.
#include <algorithm>
#include <bit>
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
#include "formats/sheets_db/wks_lotus_write.h"
#include "formats/sheets_db/wks_settings.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr uint16_t kBof = 0, kEof = 1, kRange = 6, kColW1 = 8, kBlank = 12, kNumber = 14, kLabel = 15,
                   kFormula = 16;
constexpr uint16_t kVersionLotus = 0x0404, kVersionQuattro = 0x5120;
constexpr int32_t kEndRowAt = 16;
constexpr int32_t kRecordLimit = 8192;
constexpr size_t kQuattroLabelMax = 255;
constexpr size_t kLotusLabelMax = 8217;
constexpr uint8_t kFormatNone = 0xFF, kFormatDate = 0xF2, kFormatTime = 0xFB, kFormatFixed = 0x80;
constexpr int kNaFormulaCode = 82;  // on: lettered missing values are written as NA formulas
constexpr uint8_t kNaFormula[12] = {0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 2, 0, 0x1F, 0x03};

struct LotusWriter : ModuleState {
    uint32_t quattro = 0;
    uint16_t row = 0;
    uint16_t column = 0;
    uint8_t format = kFormatNone;
    char prefix = '\'';
    bool utf8 = false;   // the texts stay UTF-8: a cut keeps whole characters
    std::string record;  // the record being built, reused
    std::vector<uint8_t> cut_reported;  // per column: a text of the column was cut and reported
};

LotusWriter *writer_of(Environment *env) { return state_as<LotusWriter>(env->transfer.output_state); }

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

void cell_head(LotusWriter &w, uint8_t format) {
    w.record.push_back(static_cast<char>(format));
    put16(w.record, w.column);
    put16(w.record, w.row);
}

// A LABEL of the text, cut to what the dialect holds; *cut tells whether bytes were left out.
bool label(Environment *env, LotusWriter &w, const char *text, size_t n, char prefix, bool *cut = nullptr) {
    const size_t max = w.quattro ? kQuattroLabelMax : kLotusLabelMax;
    if (cut != nullptr) *cut = n > max;
    if (n > max) {
        n = max;
        if (w.utf8)
            while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;  // a whole character
    }
    begin(w.record, kLabel, n + 7);
    cell_head(w, kFormatNone);
    w.record.push_back(prefix);
    if (w.quattro) w.record.push_back(static_cast<char>(n));
    w.record.append(text, n);
    if (!w.quattro) w.record.push_back('\0');
    return emit(env, w.record);
}

bool number(Environment *env, LotusWriter &w, double value, uint8_t format) {
    begin(w.record, kNumber, 13);
    cell_head(w, format);
    unsigned char bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + 8);
    w.record.append(reinterpret_cast<const char *>(bytes), sizeof bytes);
    return emit(env, w.record);
}

bool blank(Environment *env, LotusWriter &w, uint8_t format) {
    begin(w.record, kBlank, 5);
    cell_head(w, format);
    return emit(env, w.record);
}

bool na_formula(Environment *env, LotusWriter &w) {
    begin(w.record, kFormula, 17);
    cell_head(w, kFormatNone);
    w.record.append(reinterpret_cast<const char *>(kNaFormula), sizeof kNaFormula);
    return emit(env, w.record);
}

bool is_dated(const Variable *v) { return v->type == kTypeDate || v->type == kTypeDateTime; }

int32_t column_width(const Environment *env, const Variable *v) {
    if (v->column_width != 0) return v->column_width;
    int32_t w = v->print_width != 0 ? v->print_width : 8;
    if (env->transfer.transfer_mode != 2) w = v->type == kTypeString ? (w == 255 ? 16 : w + 1) : w + 2;
    if (is_dated(v) || v->type == kTypeTime) w = 11;
    return w;
}

uint8_t number_format(const Variable *v) {
    if (is_dated(v)) return kFormatDate;
    if (v->type == kTypeTime) return kFormatTime;
    if (v->decimals == kDecimalsNone) return kFormatNone;
    return static_cast<uint8_t>(kFormatFixed + std::min<uint8_t>(v->decimals, 15));
}

bool na_formulas_on(const Environment *env) {
    const char *text = option_text(env, kNaFormulaCode);
    return (text != nullptr && text[0] != '\0') || option_number(env, kNaFormulaCode) != 0;
}

bool data_cell(Environment *env, LotusWriter &w, const Variable *v, bool first) {
    const unsigned char *slot = env->transfer.record_buffer + v->offset;
    const unsigned kind = v->missing_now;
    if (kind == kMissingSystem && !first) return true;
    if (v->type == kTypeString) {
        const char *text = reinterpret_cast<const char *>(slot);
        const size_t n = kind == kMissingNone ? strnlen(text, v->storage_width) : 0;
        bool cut = false;
        if (!label(env, w, text, n, '\'', &cut)) return false;
        if (cut && w.column < w.cut_reported.size() && w.cut_reported[w.column] == 0) {
            w.cut_reported[w.column] = 1;
            send_message(env, kMsgWarnings, "%sThe variable %s has texts longer than the %u bytes of a %s label; they are cut.",
                         "Warning:", static_cast<const char *>(v->name),
                         static_cast<unsigned>(w.quattro ? kQuattroLabelMax : kLotusLabelMax),
                         w.quattro ? "Quattro" : "1-2-3");
        }
        return true;
    }
    if (kind == kMissingNone) {
        double value;
        std::memcpy(&value, slot, sizeof value);
        if (is_dated(v)) wks_date_shift(env, &value);
        return number(env, w, value, number_format(v));
    }
    if (kind == kMissingSystem || !na_formulas_on(env)) return blank(env, w, number_format(v));
    return na_formula(env, w);
}

}  // namespace

void wks_set_quattro(Environment *env, int32_t output_id) {
    LotusWriter &w = make_state<LotusWriter>(env->transfer.output_state);
    w.quattro = output_id == 11 ? 1 : 0;
}

int32_t wks_write_header(Environment *env) {
    TransferState &t = env->transfer;
    LotusWriter *wp = writer_of(env);
    if (wp == nullptr) {
        wks_set_quattro(env, t.output_format_id);
        wp = writer_of(env);
    }
    LotusWriter &w = *wp;
    uint32_t columns = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) columns += v->selected ? 1 : 0;

    std::string head;
    put16(head, kBof), put16(head, 2), put16(head, w.quattro ? kVersionQuattro : kVersionLotus);
    put16(head, kRange), put16(head, 8), put16(head, 0), put16(head, 0);
    put16(head, columns > 0 ? columns - 1 : 0), put16(head, 0);
    if (!emit(env, head)) return -1;
    uint32_t column = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        begin(w.record, kColW1, 3);
        put16(w.record, column);
        w.record.push_back(static_cast<char>(std::clamp(column_width(env, v), 0, 255)));
        emit(env, w.record);
        ++column;
    }
    w.format = kFormatNone;
    w.row = 0;
    const Encoder &e = t.output_encoders[0];
    w.utf8 = !e.has_converter() || (e.flags & ENC_NO_CONVERTER) != 0;
    w.cut_reported.assign(column, 0);
    if (t.write_heading == 0 && t.no_name_row == 0) wks_write_names(env);
    w.prefix = '\'';
    FileObject *out = t.output_file;
    return out == nullptr || (out->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0 ? -1 : 0;
}

int32_t wks_open_output(Environment *env) {
    wks_set_quattro(env, env->transfer.output_format_id);
    return wks_write_header(env);
}

int wks_write_names(Environment *env) {
    LotusWriter *w = writer_of(env);
    if (w == nullptr) return -1;
    w->column = 0;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        label(env, *w, v->name, std::strlen(v->name), v->type == kTypeString ? '\'' : '"');
        ++w->column;
    }
    ++w->row;
    return w->row;
}

int wks_write_text(Environment *env, const char *text, int32_t column, int32_t right_align) {
    LotusWriter *w = writer_of(env);
    if (w == nullptr || text == nullptr || column < 0 || column > 255) return -1;
    w->column = static_cast<uint16_t>(column);
    return label(env, *w, text, std::strlen(text), right_align != 0 ? '"' : '\'') ? 0 : -1;
}

void wks_add_header_rows(Environment *env, int32_t n) {
    if (LotusWriter *w = writer_of(env)) {
        w->row = static_cast<uint16_t>(std::clamp<int64_t>(int64_t{w->row} + n, 0, 0xFFFF));
    } else {
        env->transfer.worksheet_settings.header_rows += n;
    }
}

int32_t wks_write_record(Environment *env) {
    TransferState &t = env->transfer;
    LotusWriter *w = writer_of(env);
    if (w == nullptr) return -1;
    if (t.records_written > kRecordLimit)
        raise_fatal_error(env, "Too many records for output worksheet format", nullptr);
    const bool first = t.records_written == 0;
    w->column = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (!data_cell(env, *w, v, first)) return -1;
        ++w->column;
    }
    ++w->row;
    return 0;
}

int32_t wks_close_output(Environment *env) {
    TransferState &t = env->transfer;
    LotusWriter *w = writer_of(env);
    FileObject *out = t.output_file;
    if (w == nullptr || out == nullptr) return 0;
    std::string tail;
    put16(tail, kEof), put16(tail, 0);
    bool ok = emit(env, tail);
    std::string rows;
    put16(rows, static_cast<uint32_t>(std::min<int64_t>(int64_t{t.records_written} + 2, 0xFFFF)));
    ok = ok && fobj_seek(out, kEndRowAt, SEEK_SET) == 0 && emit(env, rows) && fobj_seek(out, 0, SEEK_END) == 0;
    return ok && (out->error_bits & (kFileErrorWrite | kFileErrorPutc | kFileErrorSeek)) == 0 ? 0 : -1;
}

}  // namespace kr
