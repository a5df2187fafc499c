// The Parquet writer: one row group in memory, written as one PLAIN data page per column when it
// is full, and the footer with the Parquet schema, the row groups' places and the Arrow schema at
// close.
//
// Values: strings are UTF-8 whatever the output encoding (the output encoder passes record strings
// through unchanged); numbers follow the column's kind (byte: INT32 annotated INT_8; int and long:
// INT32; float: FLOAT; double: DOUBLE) when the caller chose the kind or a pre-pass over every
// record proved it holds each value (a float exactly), and are DOUBLE otherwise: a kind read off
// the input's display format, or chosen from the first records only, would cut later values;
// dates are INT32 days since 1970-01-01 (DATE); times INT32 milliseconds of the day (TIME_MILLIS
// with the Arrow time style, unannotated otherwise) when every value lies within a day, else
// INT64 elapsed milliseconds, signed, without annotation (a TIME holds no duration of a day or
// more, nor a negative one; readers refuse such values);
// datetimes INT64 milliseconds since 1970 (TIMESTAMP_MILLIS) or, with the Spark and Impala
// styles, INT96: nanoseconds of the day (u64), then the Julian day (u32).
//
// Every missing number, system or lettered, is a null. A string is a null when it is user-missing;
// an empty string (which the readers hand over as system-missing) is an empty value. A number its
// column's type cannot hold (outside -128..127 for INT_8, outside the 32-bit range for the other
// INT32 columns, not finite) is a null too, with one warning per column.
//
// Row groups: R records or about B bytes. With parquet-rg-rec set, R is that number and B = R x W
// (W the record's data width); otherwise B comes from parquet-rg-size (kilobytes) and R from B.
// The running size of a group starts at 32 bytes a column and grows by each value's width (a
// string's length, 1 for a null); a group is written before a record once it holds R rows or
// the running size plus W reaches B.
//
// Pages: a compressed group's pages are encoded and compressed on a few threads of the writer's
// own, one column at a time each, and written in column order by the caller's thread: the bytes
// are those of one thread.
#include "formats/columnar_markup/parquet_write.h"

#include <pthread.h>
#include <snappy.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/optimize.h"
#include "core/option_slots.h"
#include "core/transfer.h"
#include "formats/columnar_markup/arrow_schema.h"
#include "formats/columnar_markup/column_names.h"
#include "formats/columnar_markup/parquet_layout.h"
#include "formats/columnar_markup/thrift_compact.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"

namespace kr {

using namespace parquet;

namespace {

// Module error codes.
constexpr int32_t kErrSlotInUse = 101;
constexpr int32_t kErrNoWriteState = 105;
constexpr int32_t kErrNoCloseState = 106;
constexpr int32_t kErrTimeType = 111;
constexpr int32_t kErrFieldObject = 127;
constexpr int32_t kErrBadType = 303;
constexpr int32_t kErrGzipInit = 309;
constexpr int32_t kErrCompression = 311;
constexpr int32_t kErrGroupTooSmall = 312;
constexpr int32_t kErrGroupNoRecord = 313;
constexpr int32_t kErrGroupNoRecord2 = 314;
constexpr int32_t kErrGroupNoRecord3 = 315;
constexpr int32_t kErrGroupTooLarge = 316;
constexpr int32_t kErrCodec = 317;
constexpr int32_t kErrStringTooLong = 318;
constexpr int32_t kErrCompressedSize = 319;
constexpr int32_t kErrFooterWrite = 401;
constexpr int32_t kErrTailWrite = 403;
constexpr int32_t kErrCreatedByWrite = 404;
constexpr int32_t kErrLevelWrite = 405;
constexpr int32_t kErrValuesWrite = 406;
constexpr int32_t kErrPageHeaderWrite = 407;
constexpr int32_t kErrHeadWrite = 408;
constexpr int32_t kErrBodyWrite = 410;
constexpr int32_t kErrFooterEncode = 501;
constexpr int32_t kErrDataPageHeader = 536;
constexpr int32_t kErrPageHeader = 537;
constexpr int32_t kErrPageOutOfMemory = -1;  // an allocation failed on a pool thread

// What a column's values are, for the per-record switch.
enum class ValueKind : uint8_t { int8, int32, float32, float64, date, time, elapsed, datetime64, datetime96, text };

// One page written: where it starts and its sizes, for the footer.
struct ChunkRecord {
    int64_t offset;
    uint32_t header_length;
    uint32_t body_size;    // before compression
    uint32_t stored_size;  // as written
    uint32_t rows;
};

struct ParquetColumn {
    Variable *variable = nullptr;
    int32_t position = 0;  // in the variable list, unselected ones counted
    ValueKind kind = ValueKind::float64;
    int32_t physical = kPhysicalDouble;
    int32_t converted = kNoConvertedType;
    uint32_t string_limit = 0;  // strings: the longest value in bytes
    std::vector<unsigned char> values;  // PLAIN values of the group's non-null rows
    size_t used = 0;
    std::vector<unsigned char> levels;  // one byte a row: 1 a value, 0 a null
    uint64_t nulls_written = 0;
    bool range_warned = false;
    std::vector<ChunkRecord> chunks;
    ArrowFieldObject arrow;
    // The group's page, encoded (on any thread) before it is written: the stored body, or the
    // level part when pages are not compressed.
    std::vector<unsigned char> page;
    size_t page_levels = 0;
    uint64_t page_body = 0;
    size_t page_stored = 0;
    int32_t page_rc = 0;
};

// The deflate stream of gzip pages, made at the first page and reset for each one after.
struct PageDeflater {
    z_stream stream{};
    bool ready = false;
    PageDeflater() = default;
    PageDeflater(const PageDeflater &) = delete;
    PageDeflater &operator=(const PageDeflater &) = delete;
    ~PageDeflater() {
        if (ready) deflateEnd(&stream);
    }
};

// What one thread needs to encode pages: the level part, the body of a snappy page, the deflater.
struct PageScratch {
    std::vector<unsigned char> level_part;
    std::vector<unsigned char> staging;
    PageDeflater deflater;
};

struct ParquetWriterState;

// Threads that compress the pages of a group beside the caller's thread (lane 0). The caller's
// thread waits for the group's columns, not for the threads: on a busy machine a thread woken for
// the group may get a processor only after the others did all the work.
struct PagePool {
    ParquetWriterState *state = nullptr;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    uint64_t generation = 0;  // one a group
    bool stopping = false;
    // The next column to take, and the columns of the group encoded. A thread that takes a
    // column has seen the group complete (the reset of next releases it); the caller's thread
    // sees every page once done reaches the column count.
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};

    PagePool() = default;
    PagePool(const PagePool &) = delete;
    PagePool &operator=(const PagePool &) = delete;
    ~PagePool();
    void run();
    void drain(size_t lane);
    void worker(size_t lane);
};

struct ParquetWriterState : ModuleState {
    int32_t codec = kCodecSnappy;
    bool int96 = false;
    bool time_annotated = true;
    uint32_t rows_per_group = 0;  // R
    uint32_t group_bytes = 0;     // B
    uint32_t record_width = 0;    // W
    uint64_t running_size = 0;
    size_t level_rows = 0;  // the length of every column's levels
    uint32_t rows = 0;
    bool group_open = false;
    uint64_t total_rows = 0;
    int64_t file_offset = 4;
    std::vector<ParquetColumn> columns;
    std::vector<uint32_t> group_rows;
    std::unique_ptr<RunEncoder> run_encoder;          // made for the first whole transfer
    std::vector<std::unique_ptr<PageScratch>> lanes;  // one a thread that encodes pages
    std::unique_ptr<PagePool> pool;                   // last: its threads stop first
};

ParquetWriterState *writer_state(Environment *env) { return state_as<ParquetWriterState>(env->transfer.output_state); }

void start_page_pool(Environment *env, ParquetWriterState &s);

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

inline void put_le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void put_le64(unsigned char *p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// ---- Opening -------------------------------------------------------------------------------------

bool map_type(ParquetColumn &c, const Variable *v, const ParquetWriterState &s) {
    switch (v->type) {
        case kTypeString:
            c.kind = ValueKind::text, c.physical = kPhysicalByteArray, c.converted = kConvertedUtf8;
            return true;
        case kTypeByte: c.kind = ValueKind::int8, c.physical = kPhysicalInt32, c.converted = kConvertedInt8; return true;
        case kTypeInt:
        case kTypeLong: c.kind = ValueKind::int32, c.physical = kPhysicalInt32; return true;
        case kTypeFloat: c.kind = ValueKind::float32, c.physical = kPhysicalFloat; return true;
        case kTypeDouble: c.kind = ValueKind::float64, c.physical = kPhysicalDouble; return true;
        case kTypeDate: c.kind = ValueKind::date, c.physical = kPhysicalInt32, c.converted = kConvertedDate; return true;
        case kTypeTime:
            c.kind = ValueKind::time, c.physical = kPhysicalInt32;
            if (s.time_annotated) c.converted = kConvertedTimeMillis;
            return true;
        case kTypeDateTime:
            if (s.int96) {
                c.kind = ValueKind::datetime96, c.physical = kPhysicalInt96;
            } else {
                c.kind = ValueKind::datetime64, c.physical = kPhysicalInt64, c.converted = kConvertedTimestampMillis;
            }
            return true;
        default: return false;
    }
}

ArrowColumnType arrow_type(int32_t physical) {
    switch (physical) {
        case kPhysicalInt32: return ArrowColumnType::int32;
        case kPhysicalInt64:
        case kPhysicalInt96: return ArrowColumnType::int64;
        case kPhysicalFloat: return ArrowColumnType::float32;
        case kPhysicalDouble: return ArrowColumnType::float64;
        default: return ArrowColumnType::utf8;
    }
}

// Whether the pre-pass saw a missing value (for strings an empty one) of the variable at the
// list position; without the pass every column may hold nulls.
bool prepass_saw_missing(const Environment *env, int32_t position) {
    const OptimizeState *o = env->transfer.optimize_state;
    if (o == nullptr || o->statistics == nullptr || position < 0 || position >= o->statistics_count) return true;
    return o->records_examined - o->statistics[position].values_counted != 0;
}

// Whether the pre-pass saw a time of the variable at the list position outside 0 to 24 hours.
bool prepass_saw_duration(const Environment *env, int32_t position) {
    double low = 0, high = 0;
    return optimize_value_range(env, position, &low, &high) && (low < 0 || high >= 1);
}

// The sizes of a row group from the options: 0, or the sizing code.
int32_t size_row_groups(Environment *env, ParquetWriterState &s, uint32_t n, uint32_t strings) {
    const uint32_t w = s.record_width;
    const int32_t by_records = option_number(env, kOptParquetRowGroupRecords);
    if (by_records >= 1) {
        if (static_cast<uint64_t>(by_records) * w >= 2147483647u) return kErrGroupTooLarge;
        s.rows_per_group = static_cast<uint32_t>(by_records);
        s.group_bytes = static_cast<uint32_t>(by_records) * w;
    } else {
        const uint32_t b = static_cast<uint32_t>(option_number(env, kOptParquetRowGroupSize)) * 1024u;
        const uint32_t overhead = kColumnOverhead * n;
        if (b <= overhead) return kErrGroupTooSmall;
        if (w == 0) return kErrGroupNoRecord;
        const uint32_t r1 = (b - overhead) / w;
        if (r1 == 0) return kErrGroupNoRecord;
        const uint32_t r2 = (b - overhead - r1) / w;
        if (r2 == 0) return kErrGroupNoRecord2;
        // In 64 bits: with many strings 4 bytes of length each could pass the group's room.
        const uint64_t room = static_cast<uint64_t>(r2) * w;
        if (room <= 4ull * strings) return kErrGroupNoRecord3;
        const uint64_t r = (room - 4ull * strings) / w;
        if (r == 0) return kErrGroupNoRecord3;
        s.rows_per_group = static_cast<uint32_t>(std::min<uint64_t>(r, UINT32_MAX));
        s.group_bytes = b;
    }
    send_message(env, kMsgInfo,
                 "%sWriting Parquet files using row groups containing max. %d records and max. %d bytes each.",
                 "Info:\t", static_cast<int>(s.rows_per_group), static_cast<int>(s.group_bytes));
    return 0;
}

int32_t open_writer(Environment *env) {
    TransferState &t = env->transfer;
    if (t.output_state != nullptr) return kErrSlotInUse;
    ParquetWriterState &s = make_state<ParquetWriterState>(t.output_state);

    // The time style decides how times and datetimes are stored; the two detailed options are
    // not read (their values follow from the style).
    switch (option_number(env, kOptParquetTimeType)) {
        case 0: s.int96 = false, s.time_annotated = true; break;
        case 1:
        case 2: s.int96 = true, s.time_annotated = false; break;
        default: return kErrTimeType;
    }
    switch (option_number(env, kOptParquetCompression)) {
        case 0:
            s.codec = kCodecNone;
            send_message(env, kMsgInfo, "%sWriting Parquet files without data compression.", "Info:\t");
            break;
        case 1:
            s.codec = kCodecGzip;
            send_message(env, kMsgInfo, "%sWriting Parquet files using gzip data compression.", "Info:\t");
            break;
        case 2:
            s.codec = kCodecSnappy;
            send_message(env, kMsgInfo, "%sWriting Parquet files using snappy data compression.", "Info:\t");
            break;
        default: return kErrCompression;
    }
    if (s.time_annotated)
        send_message(env, kMsgInfo,
                     "%sWriting Parquet files using INT32 with millisecond precision for TIME variables.", "Info:\t");
    else
        send_message(env, kMsgInfo, "%sWriting Parquet files using INT32 for TIME variables.", "Info:\t");

    // Parquet text is UTF-8: record strings pass the output encoder unchanged.
    t.output_encoders[0].flags |= ENC_PASS_THROUGH;
    s.record_width = static_cast<uint32_t>(std::max(t.record_text_width, 0));

    make_column_names_distinct(env);
    uint32_t n = 0, strings = 0, datetimes = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        ++n;
        if (v->type == kTypeString) ++strings;
        if (v->type == kTypeDateTime) ++datetimes;
    }
    if (datetimes > 0) {
        if (s.int96) {
            send_message(env, kMsgInfo,
                         "%sWriting Parquet files using INT96 for storing TIMESTAMP in Impala compatible format.",
                         "Info:\t");
            s.record_width += 4 * datetimes;
        } else {
            send_message(env, kMsgInfo, "%sWriting Parquet files using INT64 for storing TIMESTAMP in milliseconds.",
                         "Info:\t");
        }
    }
    if (int32_t rc = size_row_groups(env, s, n, strings); rc != 0) return rc;

    // Widths measured in another output encoding say little about the UTF-8 bytes written: any
    // character takes at most 4 of them.
    const uint32_t width_factor = t.output_encoders[0].has_converter() ? 4 : 1;
    s.columns.reserve(n);
    const uint32_t first_rows = std::min<uint32_t>(s.rows_per_group, 4096);
    int32_t position = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++position) {
        if (!v->selected) continue;
        ParquetColumn &c = s.columns.emplace_back();
        c.variable = v;
        c.position = position;
        if (!map_type(c, v, s)) return kErrBadType;
        if ((c.kind == ValueKind::int8 || c.kind == ValueKind::int32 || c.kind == ValueKind::float32) &&
            !prepass_proved_kind(env, v, position))
            c.kind = ValueKind::float64, c.physical = kPhysicalDouble, c.converted = kNoConvertedType;
        if (c.kind == ValueKind::time && prepass_saw_duration(env, position)) {
            c.kind = ValueKind::elapsed, c.physical = kPhysicalInt64, c.converted = kNoConvertedType;
            send_message(env, kMsgWarnings,
                         "%sThe time variable %s holds durations of a day or more or negative ones; it is written as "
                         "INT64 milliseconds.",
                         "Warning:", static_cast<const char *>(v->name));
        }
        if (c.kind == ValueKind::text) {
            const uint64_t width = std::max<uint64_t>(v->output_width, static_cast<uint64_t>(std::max(v->print_width, 0)));
            c.string_limit = static_cast<uint32_t>(std::min<uint64_t>(width * width_factor, UINT32_MAX));
        }
        if (c.kind == ValueKind::datetime96)
            send_message(env, kMsgWarnings,
                         "%sApache Arrow Schema variable %s  does not support INT96 datatype, it will be replaced by "
                         "INT64",
                         "Warning:", static_cast<const char *>(v->name));
        const size_t label_length = v->label != nullptr ? strnlen(v->label, v->label_length) : 0;
        if (!arrow_build_field(c.arrow, v->name, strnlen(v->name, kVarNameMax), prepass_saw_missing(env, position),
                               arrow_type(c.physical), v->label, label_length))
            return kErrFieldObject;
        // The buffers start small and grow to what a group needs; later groups reuse them.
        c.levels.assign(first_rows, 1);
        c.values.resize(static_cast<size_t>(first_rows) * 8);
    }
    s.level_rows = first_rows;

    start_page_pool(env, s);

    FileObject *f = t.output_file;
    if (f == nullptr || !write_all(f, kMagic, 4) || fobj_flush(f) != 0) return kErrHeadWrite;
    s.file_offset = 4;
    return 0;
}

// ---- Records -------------------------------------------------------------------------------------

[[gnu::noinline]] void grow_values(ParquetColumn &c, size_t needed) {
    c.values.resize(std::max(c.values.size() * 2, needed));
}

inline unsigned char *value_room(ParquetColumn &c, size_t n) {
    const size_t used = c.used;
    if (c.values.size() - used < n) grow_values(c, used + n);
    c.used = used + n;
    return c.values.data() + used;
}

// A number its column cannot hold: a null, and the column's one warning.
void out_of_range(Environment *env, ParquetColumn &c) {
    if (c.range_warned) return;
    c.range_warned = true;
    send_message(env, kMsgWarnings,
                 "%sThe variable %s has values that its Parquet column type cannot hold; they are written as nulls.",
                 "Warning:", static_cast<const char *>(c.variable->name));
}

// The whole milliseconds of a datetime: the day by floor above 0 and by truncation below, the time
// of day counted forward from that day's midnight, to the nearest millisecond.
inline void split_datetime(double value, double *day, double *millis) {
    double d = value > 0 ? std::floor(value) : std::trunc(value);
    double m = std::round(std::fabs(value - d) * kMillisPerDay);
    if (m >= kMillisPerDay) m -= kMillisPerDay, d += 1;
    *day = d;
    *millis = m;
}

// Encodes one value of the kind into room(n), n bytes; false when it becomes a null (not finite
// or out of the column's range).
template <class Room>
inline bool encode_number(ValueKind kind, double x, uint32_t *width, Room &&room) {
    switch (kind) {
        case ValueKind::int8:
        case ValueKind::int32:
        case ValueKind::date:
        case ValueKind::time: {
            double r;
            // A date's day is the whole part of its DateValue (a time of day may come with it):
            // the shift to 1970 comes after the cut, or a date before 1970 with a time moves a day on.
            if (kind == ValueKind::date) r = std::trunc(x) - kUnixEpochDays;
            else if (kind == ValueKind::time) {
                r = std::round(duration_to_seconds(x) * 1000.0);
                // A time of day less than half a millisecond before midnight rounds to a whole
                // day, which no TIME holds: the day's last millisecond keeps it.
                if (r == kMillisPerDay && x < 1.0) r = kMillisPerDay - 1;
            }
            else r = std::trunc(x);
            // A TIME holds the milliseconds of one day.
            const double lo = kind == ValueKind::int8 ? -128.0 : kind == ValueKind::time ? 0.0 : -2147483648.0;
            const double hi = kind == ValueKind::int8   ? 127.0
                              : kind == ValueKind::time ? kMillisPerDay - 1
                                                        : 2147483647.0;
            if (!(r >= lo && r <= hi)) return false;  // NaN fails too
            put_le32(room(4), static_cast<uint32_t>(static_cast<int32_t>(r)));
            *width = 4;
            return true;
        }
        case ValueKind::float32: {
            if (std::isfinite(x) && std::fabs(x) > static_cast<double>(std::numeric_limits<float>::max())) return false;
            const float f = static_cast<float>(x);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put_le32(room(4), bits);
            *width = 4;
            return true;
        }
        case ValueKind::float64: {
            uint64_t bits;
            std::memcpy(&bits, &x, 8);
            put_le64(room(8), bits);
            *width = 8;
            return true;
        }
        case ValueKind::elapsed: {
            const double r = std::round(duration_to_seconds(x) * 1000.0);
            if (!(r >= -9.2e18 && r <= 9.2e18)) return false;  // NaN fails too
            put_le64(room(8), static_cast<uint64_t>(static_cast<int64_t>(r)));
            *width = 8;
            return true;
        }
        case ValueKind::datetime64: {
            if (!std::isfinite(x)) return false;
            double day, millis;
            split_datetime(x, &day, &millis);
            const double r = std::trunc(day * kMillisPerDay + millis - kUnixEpochMillis);
            if (!(r >= -9.2e18 && r <= 9.2e18)) return false;
            put_le64(room(8), static_cast<uint64_t>(static_cast<int64_t>(r)));
            *width = 8;
            return true;
        }
        case ValueKind::datetime96: {
            if (!std::isfinite(x)) return false;
            double day, millis;
            split_datetime(x, &day, &millis);
            const double julian = static_cast<double>(kJulianDayOfUnixEpoch) + day - kUnixEpochDays;
            if (!(julian >= 0 && julian <= 4294967295.0)) return false;
            unsigned char *p = room(12);
            put_le64(p, static_cast<uint64_t>(millis) * 1000000u);
            put_le32(p + 8, static_cast<uint32_t>(julian));
            *width = 12;
            return true;
        }
        case ValueKind::text: break;
    }
    return false;
}

// Appends one value to the column's group; false when it becomes a null.
inline bool append_number(ParquetColumn &c, double x, uint32_t *width) {
    return encode_number(c.kind, x, width, [&c](size_t n) { return value_room(c, n); });
}

// ---- Pages ---------------------------------------------------------------------------------------

// Definition levels of the group's rows: a u32 byte count, then one bit-packed run (the varint
// header (groups of 8 << 1) | 1 and the bits, least significant first). Answers the part's size.
size_t encode_levels(std::vector<unsigned char> &part, const ParquetColumn &c, uint32_t rows) {
    const uint32_t groups = (rows + 7) / 8;
    part.resize(4 + 5 + static_cast<size_t>(groups));
    unsigned char *p = part.data() + 4;
    uint64_t header = static_cast<uint64_t>(groups) * 2 + 1;
    while (header >= 0x80) *p++ = static_cast<unsigned char>(header | 0x80), header >>= 7;
    *p++ = static_cast<unsigned char>(header);
    std::memset(p, 0, groups);
    for (uint32_t i = 0; i < rows; ++i) p[i >> 3] |= static_cast<unsigned char>(c.levels[i] << (i & 7));
    const size_t run = static_cast<size_t>(p - (part.data() + 4)) + groups;
    put_le32(part.data(), static_cast<uint32_t>(run));
    return 4 + run;
}

// A page body as one gzip stream: zlib's default level and memory (the level and the memory
// decide the speed far more than the ratio on column data), one deflate stream reset per page.
// The body is the level part and the values, taken in place.
int32_t gzip_body(PageScratch &w, ParquetColumn &c) {
    z_stream &z = w.deflater.stream;
    if (!w.deflater.ready) {
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return kErrGzipInit;
        w.deflater.ready = true;
    } else if (deflateReset(&z) != Z_OK) {
        return kErrGzipInit;
    }
    // deflateBound covers one deflate call over the whole input; the slack covers two.
    const size_t room = deflateBound(&z, static_cast<uLong>(c.page_body)) + 64;
    if (c.page.size() < room) c.page.resize(room);
    z.next_out = c.page.data();
    z.avail_out = static_cast<uInt>(std::min<size_t>(room, UINT32_MAX));
    z.next_in = w.level_part.data();
    z.avail_in = static_cast<uInt>(c.page_levels);
    int rc = deflate(&z, c.used > 0 ? Z_NO_FLUSH : Z_FINISH);
    if (c.used > 0 && rc == Z_OK && z.avail_in == 0) {
        z.next_in = c.values.data();
        z.avail_in = static_cast<uInt>(c.used);
        rc = deflate(&z, Z_FINISH);
    }
    if (rc != Z_STREAM_END) return kErrCompressedSize;
    c.page_stored = static_cast<size_t>(z.total_out);
    return 0;
}

// Encodes the group's page of one column into the column's page: the stored body or, without a
// codec, the level part (the values follow it from the column). It touches only the column and
// the scratch, so the columns of a group may go through it on several threads at once.
int32_t encode_page(int32_t codec, PageScratch &w, ParquetColumn &c, uint32_t rows) {
    std::vector<unsigned char> &levels = codec == kCodecNone ? c.page : w.level_part;
    c.page_levels = encode_levels(levels, c, rows);
    c.page_body = c.page_levels + c.used;
    c.page_stored = static_cast<size_t>(c.page_body);
    if (c.page_body > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return kErrPageHeader;
    const size_t body = static_cast<size_t>(c.page_body);
    if (codec == kCodecNone) return 0;
    if (codec == kCodecSnappy) {
        w.staging.resize(body);
        std::memcpy(w.staging.data(), w.level_part.data(), c.page_levels);
        if (c.used > 0) std::memcpy(w.staging.data() + c.page_levels, c.values.data(), c.used);
        c.page.resize(snappy::MaxCompressedLength(body));
        snappy::RawCompress(reinterpret_cast<const char *>(w.staging.data()), body,
                            reinterpret_cast<char *>(c.page.data()), &c.page_stored);
        if (c.page_stored > c.page.size()) return kErrCompressedSize;
    } else if (codec == kCodecGzip) {
        if (int32_t rc = gzip_body(w, c); rc != 0) return rc;
    } else {
        return kErrCodec;
    }
    if (c.page_stored > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return kErrPageHeader;
    return 0;
}

// Writes the encoded page of one column and records it for the footer.
int32_t write_page(Environment *env, ParquetWriterState &s, ParquetColumn &c) {
    FileObject *f = env->transfer.output_file;
    const uint32_t rows = s.rows;
    unsigned char header[64];
    ThriftCompactEncoder e(header, sizeof header);
    e.i32_field(page_header::kType, kPageTypeData);
    e.i32_field(page_header::kUncompressedSize, static_cast<int32_t>(c.page_body));
    e.i32_field(page_header::kCompressedSize, static_cast<int32_t>(c.page_stored));
    const int16_t outer = e.begin_struct_field(page_header::kDataPageHeader);
    e.i32_field(data_page_header::kNumValues, static_cast<int32_t>(rows));
    e.i32_field(data_page_header::kEncoding, kEncodingPlain);
    e.i32_field(data_page_header::kDefinitionLevelEncoding, kEncodingRle);
    e.i32_field(data_page_header::kRepetitionLevelEncoding, kEncodingRle);
    if (e.end_struct(outer) < 0) return kErrDataPageHeader;
    if (e.stop() < 0) return kErrPageHeader;

    c.chunks.push_back({s.file_offset, static_cast<uint32_t>(e.size()), static_cast<uint32_t>(c.page_body),
                        static_cast<uint32_t>(c.page_stored), rows});
    if (!write_all(f, header, e.size())) return kErrPageHeaderWrite;
    if (s.codec == kCodecNone) {
        if (!write_all(f, c.page.data(), c.page_levels)) return kErrLevelWrite;
        if (c.used > 0 && !write_all(f, c.values.data(), c.used)) return kErrValuesWrite;
    } else if (!write_all(f, c.page.data(), c.page_stored)) {
        return kErrBodyWrite;
    }
    s.file_offset += static_cast<int64_t>(e.size() + c.page_stored);
    c.used = 0;
    return 0;
}

// The caller's thread and the pool's take the group's columns in turn, each compressing whole
// pages with a scratch of its own; the pages are then written in column order on the caller's
// thread, so the file is the one a single thread writes.
void PagePool::drain(size_t lane) {
    ParquetWriterState &s = *state;
    PageScratch &w = *s.lanes[lane];
    const size_t count = s.columns.size();
    for (size_t i; (i = next.fetch_add(1, std::memory_order_acq_rel)) < count;) {
        ParquetColumn &c = s.columns[i];
        try {
            c.page_rc = encode_page(s.codec, w, c, s.rows);
        } catch (const std::bad_alloc &) {
            c.page_rc = kErrPageOutOfMemory;
        }
        if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            std::lock_guard<std::mutex> lock(mutex);
            idle.notify_one();
        }
    }
}

void PagePool::worker(size_t lane) {
    pthread_setname_np(pthread_self(), "kr-parquet-page");
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
        }
        drain(lane);
    }
}

void PagePool::run() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        done.store(0, std::memory_order_relaxed);
        next.store(0, std::memory_order_release);
        ++generation;
    }
    wake.notify_all();
    drain(0);
    const size_t count = state->columns.size();
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [&] { return done.load(std::memory_order_acquire) == count; });
}

PagePool::~PagePool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread &t : threads) t.join();
}

// Pool threads for the pages when pages are compressed and more than one thread may run: one
// fewer than the threads allowed, and no more than the columns need. None when a thread cannot
// be started; the pages are then compressed on the caller's thread alone.
void start_page_pool(Environment *env, ParquetWriterState &s) {
    s.lanes.push_back(std::make_unique<PageScratch>());
    if (s.codec == kCodecNone) return;
    const size_t allowed = static_cast<size_t>(std::max(transfer_thread_count(env), 1));
    const size_t lanes = std::min(allowed, s.columns.size());
    if (lanes <= 1) return;
    const size_t extra = lanes - 1;
    auto pool = std::make_unique<PagePool>();
    pool->state = &s;
    for (size_t i = 1; i <= extra; ++i) s.lanes.push_back(std::make_unique<PageScratch>());
    try {
        for (size_t i = 1; i <= extra; ++i) pool->threads.emplace_back(&PagePool::worker, pool.get(), i);
    } catch (const std::system_error &) {
        return;  // the pool's destructor stops the threads started
    }
    s.pool = std::move(pool);
}

int32_t flush_group(Environment *env, ParquetWriterState &s) {
    if (s.pool) {
        s.pool->run();
        for (ParquetColumn &c : s.columns) {
            if (c.page_rc == kErrPageOutOfMemory) throw std::bad_alloc();
            if (c.page_rc != 0) return c.page_rc;
            if (int32_t rc = write_page(env, s, c); rc != 0) return rc;
        }
    } else {
        for (ParquetColumn &c : s.columns) {
            if (int32_t rc = encode_page(s.codec, *s.lanes[0], c, s.rows); rc != 0) return rc;
            if (int32_t rc = write_page(env, s, c); rc != 0) return rc;
        }
    }
    s.group_rows.push_back(s.rows);
    s.rows = 0;
    s.group_open = false;
    return 0;
}

void start_group(ParquetWriterState &s) {
    s.rows = 0;
    s.running_size = static_cast<uint64_t>(kColumnOverhead) * s.columns.size();
    s.group_open = true;
}

int32_t add_record(Environment *env, ParquetWriterState &s) {
    if (!s.group_open) {
        start_group(s);
    } else if (s.rows >= s.rows_per_group || s.running_size + s.record_width >= s.group_bytes) {
        if (int32_t rc = flush_group(env, s); rc != 0) return rc;
        start_group(s);
    }
    const unsigned char *record = env->transfer.record_buffer;
    const uint32_t row = s.rows;
    // Every column's levels have the same length: they grow together, never past a group.
    if (row >= s.level_rows) {
        const size_t grown = std::min<size_t>(s.rows_per_group, std::max<size_t>(s.level_rows * 2, row + 1));
        for (ParquetColumn &c : s.columns) c.levels.resize(grown);
        s.level_rows = grown;
    }
    // The running size in a local: the value stores go through byte pointers, which would make
    // the compiler store and reload a member after each of them.
    uint64_t running = s.running_size;
    for (ParquetColumn &c : s.columns) {
        const Variable *v = c.variable;
        const uint16_t missing = v->missing_now;
        bool present = false;
        if (c.kind == ValueKind::float64) {
            // The common case first: a double is stored as it is.
            if (missing == kMissingNone) {
                uint64_t bits;
                std::memcpy(&bits, record + v->offset, sizeof bits);
                put_le64(value_room(c, 8), bits);
                running += 8;
                present = true;
            }
        } else if (c.kind == ValueKind::text) {
            if (missing == kMissingNone || missing == kMissingSystem) {
                const char *text = reinterpret_cast<const char *>(record + v->offset);
                const size_t length = missing == kMissingNone ? strnlen(text, v->storage_width) : 0;
                if (length > c.string_limit) {
                    s.running_size = running;
                    return kErrStringTooLong;
                }
                unsigned char *p = value_room(c, 4 + length);
                put_le32(p, static_cast<uint32_t>(length));
                if (length > 0) std::memcpy(p + 4, text, length);
                running += length;
                present = true;
            }
        } else if (missing == kMissingNone) {
            double x;
            std::memcpy(&x, record + v->offset, sizeof x);
            uint32_t width = 0;
            present = append_number(c, x, &width);
            if (present) running += width;
            else out_of_range(env, c);
        }
        c.levels[row] = present ? 1 : 0;
        if (!present) {
            ++c.nulls_written;
            running += 1;
        }
    }
    s.running_size = running;
    ++s.rows;
    ++s.total_rows;
    return 0;
}

// ---- Runs of records ------------------------------------------------------------------------------
//
// The reader's workers encode each batch of records as add_record would, column by column (see
// core/record_run.h); a record whose value would warn or fail (a number its column cannot hold,
// a string too long) is marked to go record by record, so that its message comes in its place.
// The caller's thread splices a run's bytes and levels into the group.

// What the workers read of a column: copied when the encoder is made, so that they never read the
// variables the caller's thread writes.
struct RunColumn {
    ValueKind kind;
    int32_t position;
    uint32_t offset;
    uint32_t storage_width;
    uint32_t string_limit;
};

class ParquetRunEncoder final : public RunEncoder {
public:
    explicit ParquetRunEncoder(const std::vector<ParquetColumn> &columns) {
        columns_.reserve(columns.size());
        for (const ParquetColumn &c : columns)
            columns_.push_back({c.kind, c.position, c.variable->offset, c.variable->storage_width, c.string_limit});
    }

    // Column by column, each column's kind decided once: the values of a column land back to back.
    void encode(const unsigned char *images, size_t record_size, const uint16_t *missing, size_t variable_count,
                const uint8_t *parsed, size_t count, RunPiece &piece) const override {
        piece.ok = false;
        const size_t n = columns_.size();
        piece.values.resize(n);
        piece.ends.resize(n * count);
        piece.levels.resize(n * count);
        piece.widths.assign(count, 0);
        piece.single.resize(count);
        piece.count = count;
        if (count == 0) {  // a batch that met the end at once: its arrays may be null
            piece.ok = true;
            return;
        }
        // A record the workers could not parse goes record by record; its columns hold nulls here.
        for (size_t j = 0; j < count; ++j) piece.single[j] = parsed[j] == 0 ? 1 : 0;
        uint32_t *widths = piece.widths.data();
        uint8_t *single = piece.single.data();
        for (size_t k = 0; k < n; ++k) {
            const RunColumn &c = columns_[k];
            std::vector<unsigned char> &values = piece.values[k];
            uint8_t *levels = piece.levels.data() + k * count;
            uint32_t *ends = piece.ends.data() + k * count;
            const uint16_t *codes = missing + c.position;
            const unsigned char *field = images + c.offset;
            size_t used = 0;
            if (c.kind == ValueKind::text) {
                for (size_t j = 0; j < count; ++j) {
                    const uint16_t code = codes[j * variable_count];
                    bool present = false;
                    if (parsed[j] != 0 && (code == kMissingNone || code == kMissingSystem)) {
                        const char *text = reinterpret_cast<const char *>(field + j * record_size);
                        const size_t length = code == kMissingNone ? strnlen(text, c.storage_width) : 0;
                        if (length > c.string_limit) {
                            single[j] = 1;  // the failure belongs to this record
                        } else {
                            if (values.size() - used < 4 + length)
                                values.resize(std::max(values.size() * 2, used + 4 + length));
                            unsigned char *p = values.data() + used;
                            put_le32(p, static_cast<uint32_t>(length));
                            if (length > 0) std::memcpy(p + 4, text, length);
                            used += 4 + length;
                            // A record of a batch is at most a megabyte wide: no sum overflows.
                            widths[j] += static_cast<uint32_t>(length);
                            present = true;
                        }
                    }
                    levels[j] = present ? 1 : 0;
                    if (!present) widths[j] += 1;
                    ends[j] = static_cast<uint32_t>(used);
                }
            } else {
                // At most 12 bytes a value: room for all of them first.
                if (values.size() < count * 12) values.resize(count * 12);
                unsigned char *base = values.data();
                const ValueKind kind = c.kind;
                for (size_t j = 0; j < count; ++j) {
                    const uint16_t code = codes[j * variable_count];
                    bool present = false;
                    if (parsed[j] != 0 && code == kMissingNone) {
                        double x;
                        std::memcpy(&x, field + j * record_size, sizeof x);
                        uint32_t w = 0;
                        if (kind == ValueKind::float64) {
                            uint64_t bits;
                            std::memcpy(&bits, &x, 8);
                            put_le64(base + used, bits);
                            w = 8;
                            present = true;
                        } else {
                            present = encode_number(kind, x, &w, [base, &used](size_t) { return base + used; });
                        }
                        if (present) used += w, widths[j] += w;
                        else single[j] = 1;  // its column's warning belongs to this record
                    }
                    levels[j] = present ? 1 : 0;
                    if (!present) widths[j] += 1;
                    ends[j] = static_cast<uint32_t>(used);
                }
            }
            if (used > UINT32_MAX) return;
        }
        piece.ok = true;
    }

private:
    std::vector<RunColumn> columns_;
};

size_t write_run(ParquetWriterState &s, const RecordRun &run) {
    const RunPiece &piece = *run.piece;
    const size_t n = s.columns.size();
    if (!s.group_open || !piece.ok || piece.values.size() != n || run.from + run.count > piece.count) return 0;
    // The records before the first that would start a new group, as add_record decides it.
    uint64_t running = s.running_size;
    size_t taken = 0;
    for (; taken < run.count; ++taken) {
        if (s.rows + taken >= s.rows_per_group || running + s.record_width >= s.group_bytes) break;
        running += piece.widths[run.from + taken];
    }
    if (taken == 0) return 0;
    const size_t row = s.rows;
    if (row + taken > s.level_rows) {
        const size_t grown = std::min<size_t>(s.rows_per_group, std::max<size_t>(s.level_rows * 2, row + taken));
        for (ParquetColumn &c : s.columns) c.levels.resize(grown);
        s.level_rows = grown;
    }
    const size_t count = piece.count;
    for (size_t k = 0; k < n; ++k) {
        ParquetColumn &c = s.columns[k];
        const uint32_t *ends = piece.ends.data() + k * count;
        const size_t start = run.from == 0 ? 0 : ends[run.from - 1];
        const size_t stop = ends[run.from + taken - 1];
        if (stop > start) std::memcpy(value_room(c, stop - start), piece.values[k].data() + start, stop - start);
        const uint8_t *levels = piece.levels.data() + k * count + run.from;
        std::memcpy(c.levels.data() + row, levels, taken);
        size_t present = 0;
        for (size_t j = 0; j < taken; ++j) present += levels[j];
        c.nulls_written += taken - present;
    }
    s.running_size = running;
    s.rows += static_cast<uint32_t>(taken);
    s.total_rows += taken;
    return taken;
}

// ---- The footer ----------------------------------------------------------------------------------

void encode_footer(Environment *env, ParquetWriterState &s, ThriftCompactEncoder &e, const std::string &arrow) {
    e.i32_field(file_meta::kVersion, 1);
    e.field_header(kThriftList, file_meta::kSchema);
    e.list_header(kThriftStruct, static_cast<uint32_t>(s.columns.size() + 1));
    int16_t outer = e.begin_struct_element();
    e.string_field(schema_element::kName, "root", 4);
    e.i32_field(schema_element::kNumChildren, static_cast<int32_t>(s.columns.size()));
    e.end_struct(outer);
    for (const ParquetColumn &c : s.columns) {
        outer = e.begin_struct_element();
        e.i32_field(schema_element::kType, c.physical);
        e.i32_field(schema_element::kRepetitionType, kRepetitionOptional);
        e.string_field(schema_element::kName, c.variable->name, strnlen(c.variable->name, kVarNameMax));
        if (c.converted != kNoConvertedType) e.i32_field(schema_element::kConvertedType, c.converted);
        e.end_struct(outer);
    }
    e.i64_field(file_meta::kNumRows, static_cast<int64_t>(s.total_rows));
    e.field_header(kThriftList, file_meta::kRowGroups);
    e.list_header(kThriftStruct, static_cast<uint32_t>(s.group_rows.size()));
    for (size_t g = 0; g < s.group_rows.size(); ++g) {
        const int16_t group = e.begin_struct_element();
        e.field_header(kThriftList, row_group::kColumns);
        e.list_header(kThriftStruct, static_cast<uint32_t>(s.columns.size()));
        int64_t total_byte_size = 0;
        for (const ParquetColumn &c : s.columns) {
            const ChunkRecord &k = c.chunks[g];
            total_byte_size += k.body_size;
            const int16_t chunk = e.begin_struct_element();
            e.i64_field(column_chunk::kFileOffset, k.offset);
            const int16_t meta = e.begin_struct_field(column_chunk::kMetaData);
            e.i32_field(column_meta::kType, c.physical);
            e.field_header(kThriftList, column_meta::kEncodings);
            e.list_header(kThriftI32, 2);
            e.i32_element(kEncodingPlain);
            e.i32_element(kEncodingRle);
            e.field_header(kThriftList, column_meta::kPathInSchema);
            e.list_header(kThriftString, 1);
            e.string_element(c.variable->name, strnlen(c.variable->name, kVarNameMax));
            e.i32_field(column_meta::kCodec, s.codec);
            e.i64_field(column_meta::kNumValues, k.rows);
            e.i64_field(column_meta::kTotalUncompressedSize, static_cast<int64_t>(k.header_length) + k.body_size);
            e.i64_field(column_meta::kTotalCompressedSize, static_cast<int64_t>(k.header_length) + k.stored_size);
            e.i64_field(column_meta::kDataPageOffset, k.offset);
            e.end_struct(meta);
            e.end_struct(chunk);
        }
        e.i64_field(row_group::kTotalByteSize, total_byte_size);
        e.i64_field(row_group::kNumRows, s.group_rows[g]);
        e.end_struct(group);
    }
    // The dataset's extended attributes, then the Arrow schema.
    const LabelNode *attributes = env->transfer.dataset_attributes;
    e.field_header(kThriftList, file_meta::kKeyValueMetadata);
    e.list_header(kThriftStruct, static_cast<uint32_t>(attr_count(attributes) + 1));
    for (const LabelNode *a = attributes; a != nullptr; a = a->next) {
        const int16_t kv = e.begin_struct_element();
        const char *name = a->label != nullptr ? a->label : "";
        const char *value = a->value_text != nullptr ? a->value_text : "";
        e.string_field(key_value::kKey, name, std::strlen(name));
        e.string_field(key_value::kValue, value, a->value_length > 0 ? a->value_length : std::strlen(value));
        e.end_struct(kv);
    }
    const int16_t kv = e.begin_struct_element();
    e.string_field(key_value::kKey, "ARROW:schema", 12);
    e.string_field(key_value::kValue, arrow.data(), arrow.size());
    e.end_struct(kv);
    char created_by[64];
    std::snprintf(created_by, sizeof created_by, "parquet writer v.%s", KR_GetDLLVersion());
    e.string_field(file_meta::kCreatedBy, created_by);
    e.stop();
}

int32_t write_footer(Environment *env, ParquetWriterState &s) {
    // The Arrow schema, with every column that received a null marked nullable whatever the
    // pre-pass saw (it may have read fewer records than the transfer). The pass counts empty
    // strings as missing, but they are values: a text column is nullable when it got a null.
    std::vector<ArrowFieldObject> fields;
    fields.reserve(s.columns.size());
    for (ParquetColumn &c : s.columns) {
        if (c.nulls_written > 0 || c.kind == ValueKind::text) c.arrow.set_nullable(c.nulls_written > 0);
        fields.push_back(std::move(c.arrow));
    }
    std::vector<unsigned char> message;
    arrow_schema_message(fields, message);
    std::string arrow(base64_encoded_size(message.size()), '\0');
    const ptrdiff_t encoded = base64_encode(message.data(), message.size(), arrow.data(), arrow.size());
    if (encoded < 0) return kErrFooterEncode;
    arrow.resize(static_cast<size_t>(encoded));

    if (env->transfer.dataset_attributes != nullptr) send_trace(env, "Storing extended attributes as global extended attributes");

    size_t estimate = 1454 + arrow.size() + 16 * s.group_rows.size();
    for (const ParquetColumn &c : s.columns) estimate += (strnlen(c.variable->name, kVarNameMax) * 2 + 80) * (1 + s.group_rows.size());
    for (const LabelNode *a = env->transfer.dataset_attributes; a != nullptr; a = a->next)
        estimate += 16 + (a->label != nullptr ? std::strlen(a->label) : 0) +
                    (a->value_text != nullptr ? std::max<size_t>(a->value_length, std::strlen(a->value_text)) : 0);
    std::vector<unsigned char> footer;
    for (;;) {
        footer.resize(estimate);
        ThriftCompactEncoder e(footer.data(), footer.size());
        encode_footer(env, s, e, arrow);
        if (e.error() == 0) {
            footer.resize(e.size());
            break;
        }
        if (e.size() + 64 < estimate / 2 || estimate > (size_t{1} << 32)) return kErrFooterEncode;
        estimate *= 2;
    }
    FileObject *f = env->transfer.output_file;
    if (f == nullptr || !write_all(f, footer.data(), footer.size())) return kErrFooterWrite;
    unsigned char tail[8];
    put_le32(tail, static_cast<uint32_t>(footer.size()));
    std::memcpy(tail + 4, kMagic, 4);
    if (!write_all(f, tail, 8)) return kErrTailWrite;
    if (fobj_flush(f) != 0 || (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0) return kErrCreatedByWrite;
    return 0;
}

int32_t fail_close(Environment *env, int32_t code) {
    mark_output_incomplete(env);
    send_message(env, kMsgErrors, "%sWriting the output file failed, error code: %d", "Error:\t", code);
    return code;
}

}  // namespace

int32_t parquet_open_output(Environment *env) {
    int32_t rc;
    try {
        rc = open_writer(env);
    } catch (const std::bad_alloc &) {
        rc = 110;
    }
    if (rc == 0) return 0;
    report_module_error(env, kModuleErrorOutput, rc, kModuleErrorDictionary, 0);
    return -1;
}

int32_t parquet_write_record(Environment *env) {
    ParquetWriterState *s = writer_state(env);
    int32_t rc = kErrNoWriteState;
    if (s != nullptr) {
        try {
            rc = add_record(env, *s);
        } catch (const std::bad_alloc &) {
            raise_fatal_error(env, "Memory allocation error, the thansfer will be cancelled.", "");
        }
    }
    if (rc == 0) return 0;
    report_module_error(env, kModuleErrorOutput, rc, kModuleErrorData, 0);
    return -2;
}

const RunEncoder *parquet_run_encoder(Environment *env) {
    // Only for this writer's own transfer: the output slot holds its state then.
    if (env->transfer.write_record != parquet_write_record) return nullptr;
    ParquetWriterState *s = writer_state(env);
    if (s == nullptr || s->columns.empty()) return nullptr;
    try {
        if (!s->run_encoder) s->run_encoder = std::make_unique<ParquetRunEncoder>(s->columns);
    } catch (const std::bad_alloc &) {
        return nullptr;  // records one at a time
    }
    return s->run_encoder.get();
}

size_t parquet_write_run(Environment *env, const RecordRun &run) {
    ParquetWriterState *s = writer_state(env);
    if (s == nullptr) return 0;
    try {
        return write_run(*s, run);
    } catch (const std::bad_alloc &) {
        raise_fatal_error(env, "Memory allocation error, the thansfer will be cancelled.", "");
    }
}

int32_t parquet_close_output(Environment *env) {
    ParquetWriterState *s = writer_state(env);
    if (s == nullptr) return fail_close(env, kErrNoCloseState);
    int32_t rc = 0;
    try {
        if (s->group_open) rc = flush_group(env, *s);
        if (rc == 0) {
            const int groups = static_cast<int>(s->group_rows.size());
            if (groups == 1)
                send_message(env, kMsgInfo, "%sOutput Parquet file contains %d row group", "Info:\t", groups);
            else
                send_message(env, kMsgInfo, "%sOutput Parquet file contains %d row groups", "Info:\t", groups);
            send_message(env, kMsgInfo, "%sWriting file metadata and schema information", "Info:\t");
            rc = write_footer(env, *s);
        }
    } catch (const std::bad_alloc &) {
        rc = 126;
    }
    env->transfer.output_state.reset();
    return rc == 0 ? 0 : fail_close(env, rc);
}

}  // namespace kr
