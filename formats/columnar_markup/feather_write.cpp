// The Feather version 1 writer.
//
// Every column is kept whole in memory in the exact byte form it takes in the file (validity
// bitmap, string offsets, values), so that close writes each buffer with one write. The metadata
// is laid out by hand as FlatBuffer pieces of fixed shape:
//
//   CTable piece (40 bytes): root uoffset 20, the vtable at 6 (description and metadata absent),
//     the table at 20 with the columns uoffset, the version 2 and num_rows;
//   the columns vector: the count, then per column the distance to its Column table;
//   per column a Column piece: a plain one of R + 44 bytes (R = name length + 4 rounded up to 8),
//     or for dates, times and datetimes one of 52 + R bytes followed by its metadata table;
//   per column a PrimitiveArray piece of 48 bytes (56 with a null count).
//
// All sizes are known once the last record is in, so the values references are computed before
// anything is written and the file is written front to back.
//
// Values: strings are UTF-8 (whatever out-encoding names); byte, int and long go to INT32, float to
// FLOAT, double to DOUBLE; dates are INT32 days since 1970-01-01, times INT64 signed elapsed
// milliseconds, datetimes INT64 milliseconds since 1970 with a time zone (the nearest millisecond, as the
// library's other outputs keep them; pandas writes nanoseconds, which cannot reach before 1677).
// Every missing code is a null. A number its column cannot hold (outside the 32-bit range, or not
// finite) is a null too, with one warning per variable.
#include "formats/columnar_markup/feather_write.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/optimize.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/transfer.h"
#include "formats/columnar_markup/column_names.h"
#include "formats/columnar_markup/feather_layout.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

namespace kr {

using namespace feather;

namespace {

constexpr uint32_t kCTableSize = 40;
constexpr double kMillisPerDay = 86400000.0;

struct FeatherColumnBuffer {
    Variable *variable = nullptr;
    uint8_t type_code = kDouble;
    uint32_t width = 8;  // bytes a value (strings: 0)
    std::vector<unsigned char> bitmap;
    std::vector<unsigned char> offsets;  // strings: rows + 1 i32
    std::vector<unsigned char> values;
    uint64_t chars_used = 0;
    uint64_t null_count = 0;
    std::vector<unsigned char> piece;  // the Column piece
    uint32_t values_field = 28;        // the values uoffset's place in the piece
    bool range_warned = false;
};

struct FeatherWriterState : ModuleState {
    uint64_t rows = 0;     // from the pre-pass
    uint64_t written = 0;  // rows written so far
    std::vector<FeatherColumnBuffer> columns;
    std::vector<unsigned char> vector;  // the columns vector
};

FeatherWriterState *writer_state(Environment *env) { return state_as<FeatherWriterState>(env->transfer.output_state); }

bool write_all(FileObject *f, const void *bytes, size_t n) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        const int32_t step = static_cast<int32_t>(std::min<size_t>(n, 1u << 30));
        if (fobj_write(f, p, step) != step) return false;
        p += step;
        n -= static_cast<size_t>(step);
    }
    return (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) == 0;
}

// ---- Pieces --------------------------------------------------------------------------------------

// The shared head of a Column piece: vtable, table and name; `metadata` the union's type (0: plain).
void build_column_piece(FeatherColumnBuffer &c, const char *name, size_t length, uint8_t metadata, const std::string &zone) {
    const uint32_t r = static_cast<uint32_t>(round8(length + 4));
    std::vector<unsigned char> &p = c.piece;
    if (metadata == kNoMetadata) {
        p.assign(r + 44, 0);
        put32(&p[0], 20);
        put16(&p[6], 14), put16(&p[8], 16), put16(&p[10], 4), put16(&p[12], 8), put16(&p[18], 12);
        put32(&p[20], 14);
        put32(&p[24], 12);
        put32(&p[28], 255);
        put32(&p[32], r + 4);
        put32(&p[36], static_cast<uint32_t>(length));
        std::memcpy(&p[40], name, length);
        c.values_field = 28;
        return;
    }
    const uint32_t t = static_cast<uint32_t>(round8(zone.size() + 4));
    p.assign(metadata == kDateMetadata ? r + 60 : metadata == kTimeMetadata ? r + 68 : r + 72 + t, 0);
    put32(&p[0], 20);
    put16(&p[6], 14), put16(&p[8], 24), put16(&p[10], 8), put16(&p[12], 12), put16(&p[14], 7), put16(&p[16], 16),
        put16(&p[18], 20);
    put32(&p[20], 14);
    p[27] = metadata;
    put32(&p[28], 16);
    put32(&p[32], 255);
    put32(&p[36], metadata == kDateMetadata ? r + 20 : r + 24);
    put32(&p[40], r + 4);
    put32(&p[44], static_cast<uint32_t>(length));
    std::memcpy(&p[48], name, length);
    unsigned char *m = &p[52 + r];
    if (metadata == kDateMetadata) {
        put16(m, 4), put16(m + 2, 4), put32(m + 4, 4);
    } else {
        put16(m, 8), put16(m + 2, metadata == kTimeMetadata ? 8 : 12), put16(m + 4, 7);
        if (metadata == kTimestampMetadata) put16(m + 6, 8);
        put32(m + 8, 8);
        m[15] = kMilliseconds;
        if (metadata == kTimestampMetadata) {
            put32(m + 16, 4);
            put32(m + 20, static_cast<uint32_t>(zone.size()));
            std::memcpy(m + 24, zone.data(), zone.size());
        }
    }
    c.values_field = 32;
}

// The PrimitiveArray piece of a column whose data starts at `start`; answers its size.
size_t build_array_piece(unsigned char *p, const FeatherColumnBuffer &c, uint64_t start, uint64_t rows,
                         uint64_t bitmap_size, uint64_t offsets_size, uint64_t values_size) {
    const bool nulls = c.null_count > 0;
    const size_t size = nulls ? 56 : 48;
    std::memset(p, 0, size);
    put16(p, 16), put16(p + 2, nulls ? 40 : 32), put16(p + 4, 7), put16(p + 8, 8), put16(p + 10, 16);
    put16(p + 12, nulls ? 24 : 0), put16(p + 14, nulls ? 32 : 24);
    put32(p + 16, 16);
    p[23] = c.type_code;
    put64(p + 24, start);
    put64(p + 32, rows);
    if (nulls) {
        put64(p + 40, c.null_count);
        put64(p + 48, bitmap_size + offsets_size + values_size);
    } else {
        put64(p + 40, offsets_size + values_size);
    }
    return size;
}

// The zone of a datetime variable: the first attribute named TIMEZONE... under write-ext-attr.
std::string time_zone(Environment *env, const Variable *v) {
    if (option_flag(env, kOptWriteExtAttr)) {
        for (const LabelNode *a = v->extended_attributes; a != nullptr; a = a->next) {
            const char *name = a->label != nullptr ? a->label : "";
            const char *text = a->value_text != nullptr ? a->value_text : "";
            send_message(env, kMsgInfo,
                         "%sSearching for extended attribute TIMEZONE for variable [%s], found [%s]:[%s] attribute",
                         "Info:\t", static_cast<const char *>(v->name), name, text);
            if (std::strncmp(name, "TIMEZONE", 8) == 0) return text;
        }
    }
    return "UTC";
}

// ---- Opening -------------------------------------------------------------------------------------

int32_t open_writer(Environment *env) {
    TransferState &t = env->transfer;
    // The columns are laid out for the count of rows: a finished pre-pass gives it, even when it
    // is 0 (an empty table).
    const bool counted = t.optimize_state != nullptr && t.optimize_state->finished != 0;
    if (!(t.cases_accepted > 0) && !counted) return 317;
    FeatherWriterState &s = make_state<FeatherWriterState>(t.output_state);
    s.rows = static_cast<uint64_t>(std::min(t.cases_accepted, 2147483647.0));

    // Feather text is UTF-8: record strings pass the output encoder unchanged.
    if (t.output_encoders[0].has_converter())
        send_message(env, kMsgWarnings, "%sFeather files hold their texts in UTF-8; the output encoding is not used.",
                     "Warning:");
    t.output_encoders[0].flags |= ENC_PASS_THROUGH;

    make_column_names_distinct(env);
    uint32_t n = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) n += v->selected ? 1 : 0;
    s.columns.reserve(n);
    s.vector.assign(4 + 4 * static_cast<size_t>(n), 0);
    put32(s.vector.data(), n);
    const uint64_t bitmap_size = bitmap_bytes(s.rows);
    uint64_t before = 0;
    uint32_t i = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        FeatherColumnBuffer &c = s.columns.emplace_back();
        c.variable = v;
        uint8_t metadata = kNoMetadata;
        switch (v->type) {
            case kTypeString: c.type_code = kUtf8, c.width = 0; break;
            case kTypeByte:
            case kTypeInt:
            case kTypeLong: c.type_code = kInt32, c.width = 4; break;
            case kTypeFloat: c.type_code = kFloat, c.width = 4; break;
            case kTypeDouble: c.type_code = kDouble, c.width = 8; break;
            case kTypeDate: c.type_code = kInt32, c.width = 4, metadata = kDateMetadata; break;
            case kTypeTime: c.type_code = kInt64, c.width = 8, metadata = kTimeMetadata; break;
            case kTypeDateTime: c.type_code = kInt64, c.width = 8, metadata = kTimestampMetadata; break;
            default: return 316;
        }
        c.bitmap.assign(bitmap_size, 0);
        if (c.width == 0) {
            c.offsets.assign(round8((s.rows + 1) * 4), 0);
            c.values.assign(round8(v->string_byte_total), 0);
        } else {
            c.values.assign(round8(s.rows * c.width), 0);
        }
        const std::string zone = metadata == kTimestampMetadata ? time_zone(env, v) : std::string();
        build_column_piece(c, v->name, strnlen(v->name, kVarNameMax), metadata, zone);
        ++i;
        put32(s.vector.data() + 4 * i, static_cast<uint32_t>(24 + 4 * (n - i) + before));
        before += c.piece.size();
    }
    return 0;
}

// ---- Records -------------------------------------------------------------------------------------

void out_of_range(Environment *env, FeatherColumnBuffer &c) {
    if (c.range_warned) return;
    c.range_warned = true;
    send_message(env, kMsgWarnings,
                 "%sThe variable %s has values that its Feather column type cannot hold; they are written as nulls.",
                 "Warning:", static_cast<const char *>(c.variable->name));
}

// Stores a present number at the row's slot; false when it becomes a null.
bool store_number(FeatherColumnBuffer &c, double x, uint64_t row) {
    unsigned char *p = c.values.data() + row * c.width;
    switch (c.variable->type) {
        case kTypeFloat: {
            const float f = static_cast<float>(x);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put32(p, bits);
            return true;
        }
        case kTypeDouble: {
            uint64_t bits;
            std::memcpy(&bits, &x, 8);
            put64(p, bits);
            return true;
        }
        case kTypeTime:
        case kTypeDateTime: {
            double r = 0;
            if (c.variable->type == kTypeTime) {
                r = std::round(duration_to_seconds(x) * 1000.0);
            } else {
                r = std::round(date_value_to_count(x, kMillisPerDay, kUnixEpochDays));
            }
            if (!(r >= -9.2e18 && r <= 9.2e18)) return false;  // NaN fails too
            put64(p, static_cast<uint64_t>(static_cast<int64_t>(r)));
            return true;
        }
        default: {  // the integers and dates
            // A date's day is the whole part of its DateValue, cut before the shift to 1970 (a
            // date before 1970 with a time of day moved a day on).
            const double r = c.variable->type == kTypeDate ? std::trunc(x) - kUnixEpochDays : std::trunc(x);
            if (!(r >= -2147483648.0 && r <= 2147483647.0)) return false;
            put32(p, static_cast<uint32_t>(static_cast<int32_t>(r)));
            return true;
        }
    }
}

int32_t add_record(Environment *env, FeatherWriterState &s) {
    const unsigned char *record = env->transfer.record_buffer;
    const uint64_t row = s.written;
    for (FeatherColumnBuffer &c : s.columns) {
        const Variable *v = c.variable;
        if (row >= s.rows) return c.width == 0 ? 315 : 313;
        bool present = v->missing_now == kMissingNone;
        if (c.width == 0) {
            if (present) {
                const char *text = reinterpret_cast<const char *>(record + v->offset);
                const size_t length = strnlen(text, v->storage_width);
                if (c.values.size() - c.chars_used < length)
                    c.values.resize(round8(std::max<uint64_t>(c.values.size() * 2, c.chars_used + length)), 0);
                std::memcpy(c.values.data() + c.chars_used, text, length);
                c.chars_used += length;
                if (c.chars_used > 2147483647u) return 315;
            }
            put32(c.offsets.data() + 4 * (row + 1), static_cast<uint32_t>(c.chars_used));
        } else if (present) {
            double x;
            std::memcpy(&x, record + v->offset, sizeof x);
            if (!store_number(c, x, row)) {
                out_of_range(env, c);
                present = false;
            }
        }
        if (present) c.bitmap[row >> 3] |= static_cast<unsigned char>(1u << (row & 7));
        else ++c.null_count;
    }
    ++s.written;
    return 0;
}

// ---- The file ------------------------------------------------------------------------------------

int32_t write_file(Environment *env, FeatherWriterState &s) {
    FileObject *f = env->transfer.output_file;
    if (f == nullptr) return 200;
    static constexpr unsigned char head[8] = {'F', 'E', 'A', '1', 0, 0, 0, 0};
    if (!write_all(f, head, 8)) return 202;
    // The rows written, which may be fewer than the pre-pass counted.
    const uint64_t rows = s.written;
    const uint64_t bitmap_size = bitmap_bytes(rows);
    struct Sizes {
        uint64_t start, offsets, values;
    };
    std::vector<Sizes> sizes(s.columns.size());
    uint64_t position = 8;
    for (size_t i = 0; i < s.columns.size(); ++i) {
        const FeatherColumnBuffer &c = s.columns[i];
        Sizes &z = sizes[i];
        z.start = position;
        z.offsets = c.width == 0 ? round8((rows + 1) * 4) : 0;
        z.values = c.width == 0 ? round8(c.chars_used) : round8(rows * c.width);
        if (c.null_count > 0) {
            if (!write_all(f, c.bitmap.data(), bitmap_size)) return 201;
            position += bitmap_size;
        }
        if (c.width == 0 && !write_all(f, c.offsets.data(), z.offsets)) return 203;
        if (!write_all(f, c.values.data(), z.values)) return 204;
        position += z.offsets + z.values;
    }

    // The metadata.
    std::vector<unsigned char> meta(kCTableSize, 0);
    unsigned char *p = meta.data();
    put32(p, 20);
    put16(p + 6, 14), put16(p + 8, 20), put16(p + 12, 12), put16(p + 14, 4), put16(p + 16, 8);
    put32(p + 20, 14);
    put32(p + 24, 16);
    put32(p + 28, static_cast<uint32_t>(kVersion));
    put64(p + 32, rows);
    meta.insert(meta.end(), s.vector.begin(), s.vector.end());
    std::vector<size_t> field_at(s.columns.size());
    for (size_t i = 0; i < s.columns.size(); ++i) {
        field_at[i] = meta.size() + s.columns[i].values_field;
        meta.insert(meta.end(), s.columns[i].piece.begin(), s.columns[i].piece.end());
    }
    for (size_t i = 0; i < s.columns.size(); ++i) {
        const size_t at = meta.size();
        meta.resize(at + 56);
        const size_t size = build_array_piece(meta.data() + at, s.columns[i], sizes[i].start, rows,
                                              s.columns[i].null_count > 0 ? bitmap_size : 0, sizes[i].offsets,
                                              sizes[i].values);
        meta.resize(at + size);
        put32(meta.data() + field_at[i], static_cast<uint32_t>(at + 16 - field_at[i]));
    }
    if (!write_all(f, meta.data(), meta.size())) return 207;
    unsigned char tail[8];
    put32(tail, static_cast<uint32_t>(meta.size()));
    std::memcpy(tail + 4, kMagic, 4);
    if (!write_all(f, tail, 8)) return 200;
    if (fobj_flush(f) != 0 || (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0) return 200;
    return 0;
}

}  // namespace

int32_t feather_open_output(Environment *env) {
    int32_t rc;
    try {
        rc = open_writer(env);
    } catch (const std::bad_alloc &) {
        raise_fatal_error(env, "Memory allocation error, the thansfer will be cancelled.", "");
    }
    if (rc == 0) return 0;
    report_module_error(env, kModuleErrorOutput, rc, kModuleErrorDictionary, 0);
    return rc;
}

int32_t feather_write_record(Environment *env) {
    FeatherWriterState *s = writer_state(env);
    int32_t rc = 116;
    if (s != nullptr) {
        try {
            rc = add_record(env, *s);
        } catch (const std::bad_alloc &) {
            raise_fatal_error(env, "Memory allocation error, the thansfer will be cancelled.", "");
        }
    }
    if (rc == 0) return 0;
    report_module_error(env, kModuleErrorOutput, rc, kModuleErrorData, 0);
    return -1;
}

int32_t feather_close_output(Environment *env) {
    FeatherWriterState *s = writer_state(env);
    if (s == nullptr) return 0;
    int32_t rc;
    try {
        rc = write_file(env, *s);
    } catch (const std::bad_alloc &) {
        rc = 110;
    }
    env->transfer.output_state.reset();
    if (rc == 0) return 0;
    mark_output_incomplete(env);
    report_module_error(env, kModuleErrorOutput, rc, kModuleErrorDictionary, 0);
    return rc;
}

}  // namespace kr
