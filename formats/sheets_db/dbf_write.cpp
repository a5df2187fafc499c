// The dBASE III and dBASE II writers (see dbf.h and dbf_layout.h). The fields are laid out here;
// the records are built by the fixed-width record writer with its dBASE flag set, so the
// deletion flag stays blank, numbers are right-aligned and dates are eight digits.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include <strings.h>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/optimize.h"
#include "core/output.h"
#include "core/utilities.h"
#include "formats/sheets_db/dbf.h"
#include "formats/sheets_db/dbf_layout.h"
#include "formats/sheets_db/fixed_record.h"
#include "platform/encoder.h"
#include "platform/encoding_names.h"
#include "platform/file_object.h"

namespace kr {

namespace {

using namespace dbf;

constexpr int kV3NameLength = 10;
constexpr int kV2NameLength = 8;
constexpr int32_t kDbase5OutputId = 5;

bool is_number_type(int type) { return type >= kTypeByte && type <= kTypeDouble; }
bool is_time_kind(int type) { return type == kTypeTime || type == kTypeDateTime; }

void put_u16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put_u32(unsigned char *p, uint32_t v) {
    put_u16(p, v);
    put_u16(p + 2, v >> 16);
}

// Today as the headers keep it: year modulo 100, month 1 to 12, day.
void put_today(unsigned char *p) {
    int month = 0, day = 0, year = 0;
    today_mdy(&month, &day, &year);
    p[0] = static_cast<unsigned char>(year % 100);
    p[1] = static_cast<unsigned char>(month + 1);
    p[2] = static_cast<unsigned char>(day);
}

// The field name of a descriptor: the first `keep` characters of the output name, upper-cased,
// zero-filled to 11 bytes.
void put_name(unsigned char *p, const Variable *v, size_t keep) {
    std::memset(p, 0, kNameSize);
    const size_t n = std::min<size_t>(strnlen(v->name, v->name_length), keep);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(v->name[i])));
}

void prepare_names(Environment *env, uint8_t length) {
    make_output_names_for_writer(env, length, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 1);
}

// A width a time or datetime text needs, as one field byte holds it. Durations take their sign
// and all their hours, so a time field is as wide as the longest the pre-pass saw; without a pass
// a longer text is cut at the field, with a warning.
int32_t time_width(Environment *env, const Variable *v, int32_t position) {
    const int width = v->type == kTypeTime ? time_output_width(env, position) : date_output_width(env, v->type);
    return std::clamp(width, 1, kStringMax);
}

int32_t decimals_of(const Variable *v) { return v->decimals == kDecimalsNone ? 0 : v->decimals; }

// Keeps the decimals a number field declares inside its width (one place for the point and one
// for an integer digit), as readers expect of an N field.
int32_t fit_decimals(int32_t decimals, int32_t width) { return std::clamp(decimals, 0, std::max(width - 2, 0)); }

// The width and decimals of a dBASE III number field from what the pass saw: room for the most
// characters before the point and the most decimals of any value's shortest fixed-point text, so
// that each value is written whole and readers that go by the declared decimals get it back. A
// field wider than a dBASE number field may be keeps fewer decimals (values are rounded to them,
// with a warning as they are written).
// Values whose integer part no field holds are left blank whatever the decimals; they do not take
// the decimals of the others: those keep up to half the field.
void fit_measured_number(const VariableStatistics &st, int32_t widest_number, int32_t *width, int32_t *decimals) {
    const int32_t before = std::max(st.fixed_integer_width, 1);
    *decimals = st.fixed_decimals;
    *width = before + (*decimals > 0 ? *decimals + 1 : 0);
    if (*width > widest_number) {
        *width = widest_number;
        *decimals = before >= widest_number ? std::min(*decimals, widest_number / 2 - 1)
                                            : std::max(widest_number - before - 1, 0);
    }
}

// The width and decimals of a dBASE III field.
void lay_out_v3(Environment *env, Variable *v, int32_t position, int32_t widest_number) {
    int32_t width = v->print_width;
    int32_t decimals = decimals_of(v);
    const VariableStatistics *st = prepass_statistics(env, position);
    if (is_number_type(v->type) && st != nullptr && (v->optimize_flags & kVarOptimized) != 0 &&
        env->transfer.optimize_state->measure_widths != 0) {
        fit_measured_number(*st, widest_number, &width, &decimals);
    } else if (v->output_width == 0) {
        dbf_field_size(env, v->type, &width, &decimals);
        if (v->type == kTypeDate) width = 8;
        if (is_time_kind(v->type)) width = time_width(env, v, position);
    } else {
        width = static_cast<int32_t>(std::min<uint32_t>(v->output_width, kStringMax));
        // The pass measures texts as the record holds them, which may be short of the widest
        // field: a text declared wider takes that field whole.
        if (v->type == kTypeString && v->print_width > kStringMax) width = kStringMax;
        if (v->type == kTypeDate) {
            width = 8;
        } else if (is_time_kind(v->type)) {
            width = time_width(env, v, position);
        } else if (is_number_type(v->type)) {
            width = std::min(width, widest_number);
        }
    }
    if (v->type == kTypeString || is_time_kind(v->type) || v->type == kTypeDate) decimals = 0;
    width = std::clamp(width, 1, v->type == kTypeString || is_time_kind(v->type) ? kStringMax : widest_number);
    v->output_width = static_cast<uint32_t>(width);
    v->decimals = static_cast<uint8_t>(is_number_type(v->type) ? fit_decimals(decimals, width) : 0);
}

char letter_v3(const Variable *v, bool old_version) {
    if (v->type == kTypeDate) return 'D';
    if (v->type == kTypeFloat || v->type == kTypeDouble) return old_version ? 'N' : 'F';
    if (is_number_type(v->type)) return 'N';
    return 'C';
}

[[noreturn]] void too_long(Environment *env, const char *what, uint64_t bytes) {
    raise_fatal_errorf(env, "The dBASE %s of %llu bytes is longer than the %u bytes the file can describe.", what,
                       static_cast<unsigned long long>(bytes), kU16Max);
}

void write_bytes(Environment *env, const void *data, size_t n) {
    FileObject *out = env->transfer.output_file;
    if (out == nullptr || fobj_write(out, data, static_cast<int32_t>(n)) != static_cast<int32_t>(n))
        raise_fatal_errorf(env, "Error writing the dBASE file [%.259s].", env->transfer.output_path);
}

// The language driver byte of the output encoding's code page: the id a reader takes the texts'
// code page from, or 0 where none names it (UTF-8 among them).
unsigned char language_driver(const Environment *env) {
    const Encoder &e = env->transfer.output_encoders[0];
    if (!e.has_converter() || (e.flags & ENC_NO_CONVERTER) != 0) return 0;
    uint32_t page = enc_code_page_of(e.to_name);
    // The Macintosh character set has a driver id but no number among the code pages' names.
    if (page == 0 && e.to_name != nullptr) {
        const size_t length = std::strcspn(e.to_name, "/");
        for (const char *name : {"MACINTOSH", "MAC", "CSMACINTOSH", "MACROMAN", "MAC-ROMAN", "X-MAC-ROMAN", "CP10000"})
            if (std::strlen(name) == length && ::strncasecmp(e.to_name, name, length) == 0) page = kMacintoshCodePage;
    }
    for (const LanguageDriver &d : kLanguageDrivers)
        if (d.code_page == page) return d.id;
    return 0;
}

// 0x1A after the records, then the number written into the header.
int32_t close_table(Environment *env, int32_t count_at, int count_size) {
    TransferState &t = env->transfer;
    FileObject *out = t.output_file;
    if (out == nullptr) return 0;
    fobj_putc(kEndOfData, out);
    unsigned char count[4];
    put_u32(count, static_cast<uint32_t>(std::max(t.records_written, 0)));
    if (fobj_seek(out, count_at, SEEK_SET) != 0) return -1;
    fobj_write(out, count, count_size);
    fobj_seek(out, 0, SEEK_END);
    return (out->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0 ? -1 : 0;
}

}  // namespace

int32_t dbf_write_header(Environment *env) {
    TransferState &t = env->transfer;
    FixedRecordArea &area = t.fixed_output;
    area.old_version = t.old_version != 0 ? 1 : 0;
    const int32_t widest_number = area.old_version != 0 ? 19 : 20;
    prepare_names(env, kV3NameLength);

    std::vector<Variable *> fields;
    uint64_t record_length = 1;  // the deletion flag
    int32_t position = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++position) {
        if (!v->selected) continue;
        lay_out_v3(env, v, position, widest_number);
        v->output_position = static_cast<uint32_t>(std::min<uint64_t>(record_length, UINT32_MAX));
        record_length += v->output_width;
        fields.push_back(v);
    }
    const uint64_t header_length = uint64_t{kDescriptorSize} * fields.size() + kHeaderSize + 1;
    // Both lengths are 16-bit in the header: a table they cannot describe is refused whole.
    if (header_length > kU16Max) too_long(env, "header", header_length);
    if (record_length > kU16Max) too_long(env, "record", record_length);

    std::vector<unsigned char> header(header_length, 0);
    header[0] = kVersionDbase3;
    put_today(header.data() + 1);
    header[kLanguageDriverAt] = language_driver(env);
    put_u16(header.data() + kHeaderLengthAt, static_cast<uint32_t>(header_length));
    put_u16(header.data() + kRecordLengthAt, static_cast<uint32_t>(record_length));
    unsigned char *d = header.data() + kHeaderSize;
    for (const Variable *v : fields) {
        put_name(d, v, kV3NameLength);
        d[kTypeAt] = static_cast<unsigned char>(letter_v3(v, area.old_version != 0));
        d[kLengthAt] = static_cast<unsigned char>(v->output_width);
        d[kDecimalsAt] = v->decimals;
        d += kDescriptorSize;
    }
    *d = kHeaderEnd;
    write_bytes(env, header.data(), header.size());

    area.record_length = static_cast<uint32_t>(record_length);
    fixed_reserve_record(env);
    area.warned.assign(static_cast<size_t>(std::max(t.variable_count, 0)), 0);
    return 0;
}

constexpr int32_t kV2WidestNumber = 20;

int32_t dbf_write_header_v2(Environment *env) {
    TransferState &t = env->transfer;
    FixedRecordArea &area = t.fixed_output;
    area.old_version = 0;
    // dBASE II keeps 8 characters of a name: names are made unique at that length.
    prepare_names(env, kV2NameLength);

    unsigned char header[kV2DataStart] = {};
    header[0] = kVersionDbase2;
    // dBASE II stores the date of the last update as month, day, year (dBASE III as year first).
    put_today(header + 3);
    const unsigned char year = header[3];
    header[3] = header[4];
    header[4] = header[5];
    header[5] = year;
    uint32_t record_length = 1;
    int slot = 0;
    int32_t position = -1;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++position;
        if (!v->selected) continue;
        // The fields of dBASE III, measured by the pre-pass when it ran: C, N of at most 20
        // characters, dates as 8-character texts.
        lay_out_v3(env, v, position, kV2WidestNumber);
        const int32_t width = static_cast<int32_t>(v->output_width);
        v->output_position = record_length;
        record_length += v->output_width;
        // The core refuses more variables than the 32 slots before the output opens.
        if (slot < kV2Slots) {
            unsigned char *d = header + kV2SlotsAt + slot * kV2SlotSize;
            put_name(d, v, kV2NameLength);
            d[kV2TypeAt] = is_number_type(v->type) ? 'N' : 'C';
            d[kV2LengthAt] = static_cast<unsigned char>(width);
            d[kV2DecimalsAt] = v->decimals;
            ++slot;
        }
    }
    header[kV2SlotsAt + slot * kV2SlotSize] = kHeaderEnd;
    if (record_length > kU16Max) too_long(env, "record", record_length);
    put_u16(header + kV2RecordLengthAt, record_length);
    write_bytes(env, header, sizeof header);

    area.record_length = record_length;
    fixed_reserve_record(env);
    area.warned.assign(static_cast<size_t>(std::max(t.variable_count, 0)), 0);
    return 0;
}

int32_t dbf_write_record(Environment *env) {
    TransferState &t = env->transfer;
    // The dBASE II record count is 16 bits: a table never holds more than it can count.
    if (t.output_format_id == kDbase5OutputId && t.records_written >= static_cast<int32_t>(kU16Max))
        raise_fatal_errorf(env, "A dBASE II table holds at most %u records; the output [%.259s] is not written.",
                           kU16Max, t.output_path);
    return fixed_build_record(env, 1);
}

int32_t dbf_close_output(Environment *env) { return close_table(env, kRecordCountAt, 4); }

int32_t dbf_close_output_v2(Environment *env) { return close_table(env, kV2RecordCountAt, 2); }

}  // namespace kr
