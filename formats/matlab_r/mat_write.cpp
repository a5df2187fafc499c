// The MAT-file Level 5 writer: one MATLAB dataset object holding the whole dataset (layout in
// mat_write_layout.h).
//
// The header and the object element are written at open. Every later byte depends on counts
// known only at close, so the columns are held in memory: a numeric column as its values
// (4 or 8 bytes each), a text column as the finished char-array elements of its cells. The
// name arrays are made at open. Close works out every element's byte count from the bottom up
// (each count is the sum of its children's sizes) and writes the subsystem data in one pass.
//
// While the records arrive the writer keeps the size the file would have if it closed now; that
// size only grows, so a dataset that the format cannot hold (2123833344 bytes or more after the
// header) is refused at the record that passes the bound, and memory never grows far beyond it.
#include "formats/matlab_r/mat_write.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/matlab_r/mat_write_layout.h"
#include "formats/matlab_r/mat_write_store.h"
#include "formats/text/delimited.h"
#include "platform/date_format.h"
#include "platform/date_names.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace mat5;

// Module codes (the sentences are in core/module_errors.cpp).
namespace code {
constexpr int32_t kNoState = 801;
constexpr int32_t kNoBytes = 806;
constexpr int32_t kNoColumns = 809;
constexpr int32_t kNoWriter = 810;
constexpr int32_t kShortWrite = 820;
constexpr int32_t kDateText = 825;
constexpr int32_t kEncoder = 826;
constexpr int32_t kHeaderShort7 = 827;
constexpr int32_t kHeaderShort2016 = 828;
constexpr int32_t kTooLarge = 829;
}  // namespace code

constexpr int kId7 = 56;
constexpr int kId2016 = 79;

// Flags of the UTF-16LE output encoder: a module's request that keeps the core from converting
// labels and record strings, which reach the writer in UTF-8.
constexpr uint32_t kEncoderFlags = ENC_FROM_MODULE | ENC_KEEP_OUT_RECORDS | ENC_KEEP_OUT_VALUE_LABELS |
                                   ENC_KEEP_OUT_VAR_LABELS | 0x80u;
constexpr char kUtf16Le[] = "UTF-16LE";

int64_t g_clock = -1;
uint64_t g_size_limit = 0;

uint64_t size_limit() { return g_size_limit != 0 ? g_size_limit : kSizeLimit; }

enum class ColumnKind : uint8_t { number, date_number, text, date_text };

struct Column {
    Variable *variable = nullptr;
    ColumnKind kind = ColumnKind::number;
    uint8_t width = 8;     // numbers: 4 (single) or 8 (double) bytes per value
    bool narrow = false;   // kinds 2, 3 and 5: single while every value is one
    int date_kind = 0;     // dates as text: 1 date, 2 time, 3 datetime
    MatByteStore store;    // the values, or the cells' elements
};

struct Mat5Writer : ModuleState {
    int32_t id = 0;
    std::vector<Column> columns;
    std::vector<uint8_t> names;  // the name arrays of varnames
    uint64_t records = 0;
    uint64_t size = 0;           // bytes after the header if the file were closed now
    std::vector<uint8_t> cell;   // one text's element under construction
    std::vector<uint8_t> units;  // one text in UTF-16LE
};

Mat5Writer *writer_of(Environment *env) { return dynamic_cast<Mat5Writer *>(env->transfer.output_state.get()); }

// ---- Texts ----------------------------------------------------------------------------------------

// UTF-8 into UTF-16LE units appended to out. False at the first byte that is not well-formed
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included); out is then incomplete.
bool utf8_to_utf16le(const unsigned char *p, size_t n, std::vector<uint8_t> &out) {
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        uint32_t cp;
        size_t len;
        if (b < 0x80) {
            out.push_back(b);
            out.push_back(0);
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1Fu;
        else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0Fu;
        else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07u;
        else return false;
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3Fu);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            const uint32_t hi = 0xD800 + (cp >> 10), lo = 0xDC00 + (cp & 0x3FF);
            out.insert(out.end(), {static_cast<uint8_t>(hi), static_cast<uint8_t>(hi >> 8), static_cast<uint8_t>(lo),
                                   static_cast<uint8_t>(lo >> 8)});
        } else {
            out.push_back(static_cast<uint8_t>(cp));
            out.push_back(static_cast<uint8_t>(cp >> 8));
        }
    }
    return true;
}

// The text in UTF-16LE in w.units. Well-formed UTF-8 is converted here; anything else goes
// through the output encoder, whose error policy decides (and may stop the transfer).
void encode_text(Environment *env, Mat5Writer &w, const char *text, size_t length, const char *prefix, int variable,
                 int record) {
    w.units.clear();
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    if (utf8_to_utf16le(p, length, w.units)) return;
    Encoder &e = env->transfer.output_encoders[0];
    const size_t room = length * 4 + 16;
    w.units.assign(room, 0);
    int kind = kEncOk;
    const int32_t n = enc_transcode(env, &e, p, static_cast<int32_t>(length), w.units.data(), 0, 0,
                                    static_cast<int32_t>(room), 0, 1, 0, &kind, prefix, variable, record,
                                    &env->transfer.encoding_error_counts[kCountOutputRecords]);
    w.units.resize(n > 0 ? static_cast<size_t>(n) & ~size_t{1} : 0);
}

// A char array of the text in w.units (1 x U), of the empty text (1 x 0) or of a missing value
// (0 x 0), into w.cell.
void char_array(Mat5Writer &w, bool missing) {
    w.cell.clear();
    Out o{w.cell};
    const auto bytes = static_cast<uint32_t>(missing ? 0 : w.units.size());
    const uint32_t units = bytes / 2;
    const uint64_t data = bytes == 0 ? 8 : subelement_size(bytes);
    o.tag(miMATRIX, static_cast<uint32_t>(40 + data)).flags(mxCHAR);
    if (missing) o.dims(0, 0);
    else o.dims(1, units);
    o.empty_name();
    if (missing) o.tag(miUINT16, 0);
    else if (bytes == 0) o.tag(miUTF16, 0);
    else o.subelement(miUTF16, w.units.data(), bytes);
}

// ---- Sizes ----------------------------------------------------------------------------------------

uint64_t column_size(const Column &c) {
    if (c.kind == ColumnKind::text || c.kind == ColumnKind::date_text) return kArrayHead + c.store.size();
    return kArrayHead + 8 + pad8(c.store.size());
}

// The element sizes of the subsystem data, from the columns up.
struct Sizes {
    uint64_t data = 0, varnames = 0, cells = 0, opaque = 0, structure = 0, n = 0, total = 0;
};

Sizes sizes_of(const Mat5Writer &w) {
    Sizes s;
    s.data = kArrayHead;
    for (const Column &c : w.columns) s.data += column_size(c);
    s.varnames = kArrayHead + w.names.size();
    s.cells = kArrayHead + kMetadataElement + kEmptyElement + 2 * kScalarElement + s.varnames + s.data;
    s.opaque = kOpaqueHead + s.cells;
    s.structure = kStructHead + s.opaque;
    s.n = 8 + s.structure + kSecondEntrySize;
    s.total = kObjectSize + kArrayHead + 8 + s.n;  // the subsystem array holds N bytes, a multiple of 8
    return s;
}

// ---- Opening --------------------------------------------------------------------------------------

// asctime's layout with English names, of a UTC time: 24 characters.
void put_time(char *out) {
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const time_t now = g_clock >= 0 ? static_cast<time_t>(g_clock) : std::time(nullptr);
    struct tm tm {};
    if (gmtime_r(&now, &tm) == nullptr) tm = {};
    const int year = (tm.tm_year + 1900) % 10000;
    char text[32];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %02d:%02d:%02d %04d", kDays + 3 * (tm.tm_wday % 7),
                  kMonths + 3 * (tm.tm_mon % 12), tm.tm_mday % 100, tm.tm_hour % 100, tm.tm_min % 100,
                  tm.tm_sec % 100, year < 0 ? 0 : year);
    std::memcpy(out, text, 24);
}

void header(uint8_t *h) {
    std::memset(h, ' ', kHeaderSize);
    std::memcpy(h, kHeaderText, 50);
    put_time(reinterpret_cast<char *>(h) + 50);
    h[74] = '\n';
    h[75] = 0;
    const uint8_t tail[12] = {static_cast<uint8_t>(kSubsystemOffset), static_cast<uint8_t>(kSubsystemOffset >> 8), 0, 0,
                              0, 0, 0, 0, 0x00, 0x01, 'I', 'M'};
    std::memcpy(h + 116, tail, sizeof tail);
}

void object_element(Out &o) {
    o.tag(miMATRIX, kObjectSize - 8).flags(mxOPAQUE);
    o.subelement(miINT8, "kr_dataset", 10);
    o.subelement(miINT8, "MCOS", 4);
    o.subelement(miINT8, "dataset", 7);
    o.array(mxUINT32, 6, 1, 32);
    o.tag(miUINT32, 24).u32(kReferenceMark).u32(2).u32(1).u32(1).u32(1).u32(1);
}

bool write_all(FileObject *f, const void *p, uint64_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    while (n > 0) {
        const auto k = static_cast<int32_t>(n < (1u << 30) ? n : (1u << 30));
        if (fobj_write(f, b, k) != k) return false;
        b += k;
        n -= static_cast<uint64_t>(k);
    }
    return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0;
}

int32_t open_writer(Environment *env, int32_t id) {
    TransferState &t = env->transfer;
    Mat5Writer *w = new (std::nothrow) Mat5Writer;
    if (w == nullptr) return code::kNoState;
    t.output_state.reset(w);
    w->id = id;

    t.forced_output_encoding = const_cast<char *>(kUtf16Le);
    if (enc_open_output(env, kEncoderFlags) != 0) return code::kEncoder;

    const int32_t header_code = id == kId2016 ? code::kHeaderShort2016 : code::kHeaderShort7;
    if (t.output_file == nullptr) return header_code;
    std::vector<uint8_t> start(kHeaderSize);
    header(start.data());
    Out o{start};
    object_element(o);
    if (!write_all(t.output_file, start.data(), start.size())) return header_code;

    if (t.complex_data)
        send_message(env, kMsgWarnings, "%s",
                     "Warning:The input holds complex values; the MATLAB dataset keeps their real parts only.");

    const bool dates_as_text = option_flag(env, kOptMatlabDatetimeAsString);
    try {
        Out names{w->names};
        int number = 0;
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            ++number;
            if (!v->selected) continue;
            encode_text(env, *w, v->name, strnlen(v->name, kVarNameMax), "Error encoding output variable name, ", number,
                        0);
            char_array(*w, false);
            names.raw(w->cell.data(), w->cell.size());
            Column &c = w->columns.emplace_back();
            c.variable = v;
            switch (v->type) {
                case kTypeString: c.kind = ColumnKind::text; break;
                case kTypeDate:
                case kTypeTime:
                case kTypeDateTime:
                    c.kind = dates_as_text ? ColumnKind::date_text : ColumnKind::date_number;
                    c.date_kind = v->type - kTypeDate + 1;
                    break;
                case kTypeByte:
                case kTypeInt:
                case kTypeFloat:
                    c.narrow = true;
                    c.width = 4;
                    break;
                default: break;
            }
        }
    } catch (const std::bad_alloc &) {
        return code::kNoColumns;
    }
    w->size = sizes_of(*w).total;
    return 0;
}

int32_t open_output(Environment *env, int32_t id) {
    const int32_t rc = open_writer(env, id);
    if (rc == 0) return 0;
    env->transfer.output_state.reset();
    report_module_error(env, kModuleErrorOutput, rc, kModuleErrorDictionary, 0);
    return -1;
}

// ---- Records --------------------------------------------------------------------------------------

bool exactly_single(double x) {
    if (std::isinf(x)) return true;
    if (!std::isfinite(x) || std::fabs(x) > FLT_MAX) return false;
    return static_cast<double>(static_cast<float>(x)) == x;
}

// A single column whose next value is no single becomes a double column.
bool widen(Column &c) {
    MatByteStore doubles(static_cast<uint32_t>(std::min<uint64_t>(c.store.size() * 2 + 8, MatByteStore::kLargestBlock)));
    for (const MatBlock *b = c.store.first(); b != nullptr; b = b->next) {
        for (uint32_t at = 0; at + 4 <= b->used; at += 4) {
            uint32_t bits;
            std::memcpy(&bits, b->bytes() + at, 4);
            uint64_t out;
            if (bits == kSingleMissing) {
                out = kDoubleMissing;
            } else {
                float f;
                std::memcpy(&f, &bits, 4);
                const double d = f;
                std::memcpy(&out, &d, 8);
            }
            if (!doubles.append(&out, 8)) return false;
        }
    }
    c.store = std::move(doubles);
    c.width = 8;
    c.narrow = false;
    return true;
}

int32_t append_number(Mat5Writer &w, Column &c, bool missing, double x) {
    if (c.kind == ColumnKind::date_number && !missing) x = date_number(x);
    if (c.width == 4 && !missing && !exactly_single(x)) {
        const uint64_t before = column_size(c);
        if (!widen(c)) return code::kNoBytes;
        w.size += column_size(c) - before;
    }
    const uint64_t before = column_size(c);
    bool ok;
    if (c.width == 4) {
        uint32_t bits = kSingleMissing;
        if (!missing) {
            const auto f = static_cast<float>(x);
            std::memcpy(&bits, &f, 4);
        }
        ok = c.store.append(&bits, 4);
    } else {
        uint64_t bits = kDoubleMissing;
        if (!missing) std::memcpy(&bits, &x, 8);
        ok = c.store.append(&bits, 8);
    }
    if (!ok) return code::kNoBytes;
    w.size += column_size(c) - before;
    return 0;
}

int32_t append_text(Mat5Writer &w, Column &c, bool missing) {
    char_array(w, missing);
    if (!c.store.append(w.cell.data(), w.cell.size())) return code::kNoBytes;
    w.size += w.cell.size();
    return 0;
}

int32_t add_record(Environment *env, Mat5Writer &w) {
    TransferState &t = env->transfer;
    if (t.record_buffer == nullptr) return code::kNoWriter;
    const int record = static_cast<int>(w.records + 1);
    int number = 0;
    for (Column &c : w.columns) {
        Variable *v = c.variable;
        ++number;
        const unsigned char *slot = t.record_buffer + v->offset;
        const bool missing = v->missing_now != kMissingNone;
        int32_t rc;
        if (c.kind == ColumnKind::text) {
            if (!missing) {
                const char *text = reinterpret_cast<const char *>(slot);
                encode_text(env, w, text, strnlen(text, record_string_room(env, v)), "Error encoding input string, ",
                            number, record);
            }
            rc = append_text(w, c, missing);
        } else {
            double x;
            std::memcpy(&x, slot, 8);
            if (c.kind != ColumnKind::date_text) {
                rc = append_number(w, c, missing, x);
            } else {
                if (!missing) {
                    char text[100];
                    const int n = date_format(&x, txt_output_date_pattern(env, c.date_kind), env_date_names(env),
                                              c.date_kind == 2 ? kDateKindDuration : c.date_kind - 1, text,
                                              sizeof text);
                    if (n < 1) return code::kDateText;
                    encode_text(env, w, text, static_cast<size_t>(n), "Error encoding input string, ", number, record);
                }
                rc = append_text(w, c, missing);
            }
        }
        if (rc != 0) return rc;
    }
    if (w.size >= size_limit()) return code::kTooLarge;
    ++w.records;
    return 0;
}

int32_t write_record(Environment *env) {
    Mat5Writer *w = writer_of(env);
    int32_t rc = code::kNoWriter;
    if (w != nullptr) {
        try {
            rc = add_record(env, *w);
        } catch (const std::bad_alloc &) {
            rc = code::kNoBytes;
        }
    }
    if (rc == 0) return 0;
    env->transfer.output_state.reset();
    report_module_error(env, kModuleErrorOutput, rc, kModuleErrorData, 0);
    return -1;
}

// ---- Close ----------------------------------------------------------------------------------------

int32_t write_file(Environment *env, Mat5Writer &w) {
    FileObject *f = env->transfer.output_file;
    const Sizes s = sizes_of(w);
    if (s.total >= size_limit()) return code::kTooLarge;
    if (f == nullptr) return code::kShortWrite;
    const auto rows = static_cast<uint32_t>(w.records);
    const auto nvars = static_cast<uint32_t>(w.columns.size());

    std::vector<uint8_t> head;
    head.reserve(1024);
    Out o{head};
    o.array(mxUINT8, 1, static_cast<uint32_t>(s.n), 8 + s.n).tag(miUINT8, static_cast<uint32_t>(s.n));
    prefix(o);
    struct_head(o, s.opaque);
    o.tag(miMATRIX, static_cast<uint32_t>(s.opaque - 8)).flags(mxOPAQUE).empty_name();
    o.subelement(miINT8, "MCOS", 4).subelement(miINT8, "FileWrapper__", 13);
    o.array(mxCELL, 6, 1, s.cells - kArrayHead);
    o.array(mxUINT8, kMetadataSize, 1, 8 + kMetadataSize).tag(miUINT8, kMetadataSize);
    metadata(o);
    o.tag(miMATRIX, 0);
    const double counts[2] = {static_cast<double>(w.records), static_cast<double>(nvars)};
    for (double d : counts) {
        o.array(mxDOUBLE, 1, 1, 16).tag(miDOUBLE, 8);
        o.raw(&d, 8);
    }
    o.array(mxCELL, 1, nvars, w.names.size()).raw(w.names.data(), w.names.size());
    o.array(mxCELL, 1, nvars, s.data - kArrayHead);
    if (!write_all(f, head.data(), head.size())) return code::kShortWrite;

    static const uint8_t kZeros[8] = {};
    for (const Column &c : w.columns) {
        head.clear();
        const bool cells = c.kind == ColumnKind::text || c.kind == ColumnKind::date_text;
        if (cells) {
            o.array(mxCELL, rows, 1, c.store.size());
        } else {
            o.array(c.width == 4 ? mxSINGLE : mxDOUBLE, rows, 1, 8 + pad8(c.store.size()));
            o.tag(c.width == 4 ? miSINGLE : miDOUBLE, static_cast<uint32_t>(c.store.size()));
        }
        if (!write_all(f, head.data(), head.size())) return code::kShortWrite;
        for (const MatBlock *b = c.store.first(); b != nullptr; b = b->next)
            if (!write_all(f, b->bytes(), b->used)) return code::kShortWrite;
        if (!cells && !write_all(f, kZeros, pad8(c.store.size()) - c.store.size())) return code::kShortWrite;
    }
    head.clear();
    second_entry(o);
    if (!write_all(f, head.data(), head.size())) return code::kShortWrite;
    return 0;
}

int32_t close_output(Environment *env) {
    TransferState &t = env->transfer;
    Mat5Writer *w = writer_of(env);
    int32_t rc = code::kNoWriter;
    if (w != nullptr) {
        // A transfer that failed leaves its output to be deleted: nothing more is written.
        const bool failed = t.output_file != nullptr && (t.output_file->error_bits & kFileIncompleteOutput) != 0;
        try {
            rc = failed ? 0 : write_file(env, *w);
        } catch (const std::bad_alloc &) {
            rc = code::kNoBytes;
        }
        enc_close_output(env);
    }
    t.output_state.reset();
    if (rc == 0) return 0;
    report_module_error(env, kModuleErrorOutput, rc, kModuleErrorData, 0);
    send_message(env, kMsgErrors, "Error:\t%s", t.message);
    return rc;
}

}  // namespace

int32_t mat_open_output_7(Environment *env) { return open_output(env, kId7); }
int32_t mat_write_record_7(Environment *env) { return write_record(env); }
int32_t mat_close_output_7(Environment *env) { return close_output(env); }
int32_t mat_open_output_2016(Environment *env) { return open_output(env, kId2016); }
int32_t mat_write_record_2016(Environment *env) { return write_record(env); }
int32_t mat_close_output_2016(Environment *env) { return close_output(env); }

void mat5_set_clock_for_testing(int64_t seconds) { g_clock = seconds; }
void mat5_set_size_limit_for_testing(uint64_t limit) { g_size_limit = limit; }

}  // namespace kr
