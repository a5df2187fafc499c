// Stata datasets: the observations, their missing values and dates, and the strL store of tagged
// files.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/spss_stata/dta_read.h"
#include "formats/spss_stata/dta_read_internal.h"
#include "platform/byte_order.h"
#include "platform/dates.h"
#include "platform/file_object.h"

namespace kr {
namespace dta {

DtaReaderState *state_of(Environment *env) { return state_as<DtaReaderState>(env->transfer.input_state); }

namespace {

// ---- Dates -------------------------------------------------------------------------------------

constexpr int64_t days_from_1960(int y, int m, int d) {
    // Days from 1960-01-01 by the proleptic Gregorian calendar.
    auto days_from_civil = [](int64_t yy, int64_t mm, int64_t dd) {
        yy -= mm <= 2;
        const int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
        const int64_t yoe = yy - era * 400;
        const int64_t doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    return days_from_civil(y, m, d) - days_from_civil(1960, 1, 1);
}

// The days after whose end a leap second was inserted, 1972-06-30 to 2016-12-31.
constexpr int kLeapSeconds = 27;
constexpr int kLeapDays[kLeapSeconds][3] = {
    {1972, 6, 30}, {1972, 12, 31}, {1973, 12, 31}, {1974, 12, 31}, {1975, 12, 31}, {1976, 12, 31}, {1977, 12, 31},
    {1978, 12, 31}, {1979, 12, 31}, {1981, 6, 30},  {1982, 6, 30},  {1983, 6, 30},  {1985, 6, 30},  {1987, 12, 31},
    {1989, 12, 31}, {1990, 12, 31}, {1992, 6, 30},  {1993, 6, 30},  {1994, 6, 30},  {1995, 12, 31}, {1997, 6, 30},
    {1998, 12, 31}, {2005, 12, 31}, {2008, 12, 31}, {2012, 6, 30},  {2015, 6, 30},  {2016, 12, 31},
};

// Each leap second's own %tC count: the count of 23:59:60 on its day, which counts the leap
// seconds before it (the first is 394416000000).
constexpr std::array<double, kLeapSeconds> make_leap_table() {
    std::array<double, kLeapSeconds> table{};
    for (int i = 0; i < kLeapSeconds; ++i)
        table[static_cast<size_t>(i)] = static_cast<double>(
            (days_from_1960(kLeapDays[i][0], kLeapDays[i][1], kLeapDays[i][2]) + 1) * 86400000 + int64_t{i} * 1000);
    return table;
}
constexpr std::array<double, kLeapSeconds> kLeapTable = make_leap_table();
static_assert(kLeapTable[0] == 394416000000.0);

// Calendar steps are taken only within the date library's range (years 1 to 9999).
constexpr double kCalendarStepLimit = 200000;

// The stored form of a present number: 0 when it has a value, else its missing code.
uint8_t convert_date(const DtaVar &d, double &x) {
    switch (d.unit) {
        case kUnitNone: return 0;
        case kUnitMilliseconds:
        case kUnitLeapMilliseconds: {
            if (d.unit == kUnitLeapMilliseconds) {
                const auto passed = std::upper_bound(kLeapTable.begin(), kLeapTable.end(), x) - kLeapTable.begin();
                x -= 1000.0 * static_cast<double>(passed);
            }
            if (d.time_of_day) {
                // A clock time shows the time of day of the instant.
                const double days = x / kMillisecondsPerDay;
                double fraction = days - std::trunc(days);
                if (fraction < 0) fraction += 1;
                x = fraction;
            } else {
                x = date_value_from_count(x, kMillisecondsPerDay, kStataEpoch);
            }
            return 0;
        }
        case kUnitDays: x += kStataEpoch; return 0;
        default: break;
    }
    if (!(std::fabs(x) < kCalendarStepLimit)) return kMissingSystem;
    const auto n = static_cast<int32_t>(std::trunc(x));
    // Day numbers, never negative: a DateValue before 1899-12-30 is negative itself.
    constexpr DayNumber epoch = static_cast<DayNumber>(kStataEpoch) + kEpochDayNumber;
    DayNumber result = -1;
    switch (d.unit) {
        case kUnitWeeks: {
            // 52 weeks to a year, the last one longer; weeks before 1960 count back from 1960w1.
            const int32_t years = n >= 0 ? n / 52 : -((-n + 51) / 52);
            result = date_add_to_day(epoch, years, 0, 0, (n - years * 52) * 7);
            break;
        }
        case kUnitMonths: result = date_add_to_day(epoch, 0, n, 0, 0); break;
        case kUnitQuarters: result = date_add_to_day(epoch, 0, 3 * n, 0, 0); break;
        case kUnitHalfYears: result = date_add_to_day(epoch, 0, 6 * n, 0, 0); break;
        case kUnitYears: result = date_add_to_day(epoch, n - 1960, 0, 0, 0); break;
        default: break;
    }
    if (result < 0) return kMissingSystem;
    x = static_cast<double>(result - kEpochDayNumber);
    return 0;
}

// ---- strLs -------------------------------------------------------------------------------------

[[noreturn]] void strls_cut(Environment *env) {
    raise_fatal_errorf(env, "Error reading the Stata file [%.259s]: the file ends inside its %s.",
                       env->transfer.input_path, "strls");
}

[[noreturn]] void strls_range(Environment *env) {
    raise_fatal_error(env, "Error reading strls too many variables or case offset out of range", nullptr);
}

// The table entry of (v, o), or null when the pair names no strL variable and observation.
uint64_t *strl_entry(DtaReaderState &s, uint64_t v, uint64_t o) {
    if (v < 1 || v > s.vars.size() || o < 1 || o > s.cases) return nullptr;
    const DtaVar &d = s.vars[static_cast<size_t>(v - 1)];
    if (d.store != kStoreStrL) return nullptr;
    return &s.strl_table[static_cast<size_t>((o - 1) * static_cast<uint64_t>(s.strl_columns) +
                                             static_cast<uint64_t>(d.strl_column))];
}

bool binary_is_text(const char *bytes, uint32_t n) {
    if (n > 0 && bytes[n - 1] == '\0') --n;
    for (uint32_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x20 && b != '\t' && b != '\n' && b != '\r') return false;
    }
    return true;
}

// The length of the text a reference names, 0 for none or for a reference that names nothing
// (the record read reports that one). Release 119 references are tried in both layouts.
uint32_t referenced_length(DtaReaderState &s, const unsigned char *reference) {
    auto part = [&](const unsigned char *p, int n) {
        uint64_t x = 0;
        for (int i = 0; i < n; ++i) x |= uint64_t{p[s.swap ? i : n - 1 - i]} << (8 * (n - 1 - i));
        return x;
    };
    const uint64_t *entry = nullptr;
    if (s.release < kReleaseUtf8) {
        entry = strl_entry(s, byte_order_detail::load<uint32_t>(reference, s.swap),
                           byte_order_detail::load<uint32_t>(reference + 4, s.swap));
    } else {
        const int v_bytes = s.release == kReleaseBigK && !s.references_2_6 ? 3 : 2;
        entry = strl_entry(s, part(reference, v_bytes), part(reference + v_bytes, 8 - v_bytes));
        if ((entry == nullptr || *entry == 0) && v_bytes == 3) entry = strl_entry(s, part(reference, 2), part(reference + 2, 6));
    }
    if (entry == nullptr || *entry == 0) return 0;
    uint32_t length = 0;
    std::memcpy(&length, s.strl_blocks.data() + (*entry - 1), 4);
    return length;
}

// Each strL column's print width: the widest text its references name, over every record. The
// records are read in blocks from the data start; the caller positions the input again.
void widen_strl_columns(Environment *env, DtaReaderState &s) {
    std::vector<std::pair<size_t, size_t>> columns;  // (offset in the record, strL column)
    size_t offset = 0;
    for (const DtaVar &d : s.vars) {
        if (d.store == kStoreStrL) columns.emplace_back(offset, static_cast<size_t>(d.strl_column));
        offset += d.width;
    }
    std::vector<uint32_t> widest(static_cast<size_t>(s.strl_columns), 0);
    const auto record = static_cast<size_t>(s.record_length);
    if (record > 0 && s.cases > 0) {
        constexpr size_t kBlockBytes = size_t{1} << 20;
        const size_t per_block = std::max<size_t>(1, kBlockBytes / record);
        std::vector<unsigned char> block(per_block * record);
        seek_to(env, s, s.data_start);
        for (uint64_t done = 0; done < s.cases;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(per_block, s.cases - done));
            read_exact(env, s, block.data(), static_cast<int64_t>(n * record));
            for (size_t r = 0; r < n; ++r)
                for (const auto &[at, column] : columns)
                    widest[column] = std::max(widest[column], referenced_length(s, block.data() + r * record + at));
            done += n;
        }
    }
    for (DtaVar &d : s.vars)
        if (d.store == kStoreStrL)
            d.variable->print_width = std::max<int32_t>(
                d.variable->print_width, static_cast<int32_t>(std::min<uint32_t>(widest[static_cast<size_t>(d.strl_column)], INT32_MAX)));
}

}  // namespace

void read_strls(Environment *env, DtaReaderState &s) {
    // Every observation takes its record in the data section: a header that counts more than the
    // section holds is refused before the table for all of them is made.
    const uint64_t strls_at = s.map[kMapStrls];
    const uint64_t data_start = static_cast<uint64_t>(s.data_start);
    if (strls_at < data_start || (s.record_length > 0 && s.cases > (strls_at - data_start) / s.record_length) ||
        (s.file_length >= 0 && strls_at > static_cast<uint64_t>(s.file_length)))
        strls_cut(env);
    s.strl_table.assign(static_cast<size_t>(uint64_t{s.cases} * static_cast<uint64_t>(s.strl_columns)), 0);
    seek_to(env, s, static_cast<int64_t>(strls_at));
    expect_tag(env, s, kTagStrls, false);

    const int32_t option_limit = opt_max_string_length(env);
    const uint32_t limit = option_limit > 0 ? static_cast<uint32_t>(option_limit) : 32767;
    const bool long_o = s.release >= kReleaseUtf8;
    uint32_t longest = 0;
    for (;;) {
        char mark[3];
        if (fobj_read(s.file, mark, 3) != 3) strls_cut(env);
        if (std::memcmp(mark, "</s", 3) == 0) break;
        if (std::memcmp(mark, kGsoMark, 3) != 0) raise_fatal_error(env, "Problem reading stls - no \"GSO\"", nullptr);
        unsigned char head[4 + 8 + 1 + 4];
        const int32_t head_size = long_o ? 17 : 13;
        if (fobj_read(s.file, head, head_size) != head_size) strls_cut(env);
        const uint64_t v = byte_order_detail::load<uint32_t>(head, s.swap);
        const uint64_t o = long_o ? byte_order_detail::load<uint64_t>(head + 4, s.swap)
                                  : byte_order_detail::load<uint32_t>(head + 4, s.swap);
        const unsigned char kind = head[long_o ? 12 : 8];
        const uint32_t length = byte_order_detail::load<uint32_t>(head + (long_o ? 13 : 9), s.swap);
        uint64_t *entry = strl_entry(s, v, o);
        if (entry == nullptr) strls_range(env);
        if (int64_t{length} > bytes_left(s)) strls_cut(env);
        const uint32_t taken = std::min(length, limit);
        uint32_t kept = taken;
        const size_t at = s.strl_blocks.size();
        s.strl_blocks.resize(at + 4 + kept + 1);
        char *text = s.strl_blocks.data() + at + 4;
        read_exact(env, s, text, taken);
        text[kept] = '\0';
        if (kind == kGsoBinary) {
            // A binary block holds its bytes without a terminator. R's readstata13 writes every
            // strL so, texts included, and its readers and pandas take them as text: a block is
            // read as text when its bytes are text (no control character but tab, line feed and
            // carriage return; a last NUL ends it), else passed over.
            if (!binary_is_text(text, kept)) {
                s.strl_blocks.resize(at);
                skip_exact(env, s, length - taken);
                send_message(env, kMsgErrors, "%s Skipping binary strl for case: %d - variable: %d.", "Warning:",
                             static_cast<int>(o), static_cast<int>(v));
                continue;
            }
        }
        if (kept < length && long_o && kept > 0) {
            // UTF-8 text is cut before the character the limit falls in.
            uint32_t lead = kept - 1;
            while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
            const auto b = static_cast<unsigned char>(text[lead]);
            const uint32_t size = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (lead + size > kept) {
                kept = lead;
                text[kept] = '\0';
            }
        }
        // A text block counts its terminating NUL: the text is what comes before it, and that is
        // the length kept (a record takes the text up to its first NUL in any case).
        const auto text_length = static_cast<uint32_t>(strnlen(text, kept));
        std::memcpy(s.strl_blocks.data() + at, &text_length, 4);
        if (kept < length) {
            skip_exact(env, s, length - taken);
            send_message(env, kMsgErrors,
                         "%s Trimming %d bytes from the end of over-limit strl -  case: %d - variable: %d.", "Warning:",
                         static_cast<int>(length - kept), static_cast<int>(o), static_cast<int>(v));
        }
        longest = std::max(longest, text_length);
        *entry = at + 1;
    }
    // One strL column is as wide as the widest text. Of several, each is as wide as the widest
    // text its references name, which only the records tell: a reference may name a block of
    // another column (Stata and this library's writer store equal texts once).
    if (s.strl_columns > 1) {
        widen_strl_columns(env, s);
    } else {
        for (DtaVar &d : s.vars)
            if (d.store == kStoreStrL)
                d.variable->print_width = std::max<int32_t>(d.variable->print_width, static_cast<int32_t>(longest));
    }
    seek_to(env, s, s.data_start);
}

namespace {

// The text a reference names: its block, or null for none (an empty, missing string).
const char *find_strl(Environment *env, DtaReaderState &s, const unsigned char *reference, uint32_t *length) {
    uint64_t v = 0, o = 0;
    if (s.release < kReleaseUtf8) {
        v = byte_order_detail::load<uint32_t>(reference, s.swap);
        o = byte_order_detail::load<uint32_t>(reference + 4, s.swap);
    } else {
        // The first part of the 8 bytes is v, the rest o, each in the file's byte order.
        const int v_bytes = s.release == kReleaseBigK && !s.references_2_6 ? 3 : 2;
        auto part = [&](const unsigned char *p, int n) {
            uint64_t x = 0;
            for (int i = 0; i < n; ++i) x |= uint64_t{p[s.swap ? i : n - 1 - i]} << (8 * (n - 1 - i));
            return x;
        };
        v = part(reference, v_bytes);
        o = part(reference + v_bytes, 8 - v_bytes);
        if (s.release == kReleaseBigK && !s.references_2_6 && (v != 0 || o != 0) && strl_entry(s, v, o) == nullptr) {
            const uint64_t v2 = part(reference, 2), o2 = part(reference + 2, 6);
            if (const uint64_t *e = strl_entry(s, v2, o2); e != nullptr && *e != 0) {
                s.references_2_6 = true;
                send_message(env, kMsgWarnings,
                             "%s The strL references of this release 119 file have 2 + 6 bytes; it is read so.",
                             "Warning:");
                v = v2;
                o = o2;
            }
        }
    }
    if (v == 0 && o == 0) return nullptr;
    const uint64_t *entry = strl_entry(s, v, o);
    if (entry == nullptr)
        raise_fatal_error(env, "Error looking up strl value - variable or case offset is out of range", nullptr);
    if (*entry == 0) return nullptr;
    const char *block = s.strl_blocks.data() + (*entry - 1);
    std::memcpy(length, block, 4);
    return block + 4;
}

[[noreturn]] void records_cut(Environment *env, const DtaReaderState &s) {
    raise_fatal_errorf(env, "Error reading the Stata file [%.259s]: the data end inside observation %u of %u.",
                       env->transfer.input_path, s.records_read + 1, s.cases);
}

}  // namespace
}  // namespace dta

int32_t dta_read_record(Environment *env) {
    using namespace dta;
    TransferState &t = env->transfer;
    DtaReaderState *s = state_of(env);
    if (s == nullptr || s->records_read >= s->cases) return -1;
    if (s->record.size() != s->record_length) s->record.resize(static_cast<size_t>(s->record_length));
    const int32_t length = static_cast<int32_t>(s->record_length);
    if (length > 0 && fobj_read(s->file, s->record.data(), length) != length) records_cut(env, *s);
    // The last observation of a tagged file is followed by the end tag of its data: a header that
    // counts more observations than the section holds is found here, not passed as data.
    if (s->tagged && s->records_read + 1 == s->cases) {
        char end[7];
        if (fobj_read(s->file, end, 7) != 7 || std::memcmp(end, "</data>", 7) != 0)
            raise_fatal_errorf(env, "Error reading the Stata file [%.259s]: the data section does not hold %u observations.",
                               t.input_path, s->cases);
    }

    unsigned char *record = t.record_buffer;
    const unsigned char *p = s->record.data();
    for (const DtaVar &d : s->vars) {
        const unsigned char *value = p;
        p += d.width;
        Variable *v = d.variable;
        if (!v->selected || record == nullptr) continue;
        unsigned char *slot = record + v->offset;
        double x = 0;
        uint8_t code = 0;
        switch (d.store) {
            case kStoreByte: {
                const int32_t n = static_cast<int8_t>(value[0]);
                if (n >= s->byte_limit) code = static_cast<uint8_t>(n + 1 - s->byte_limit);
                x = n;
                break;
            }
            case kStoreInt: {
                const int32_t n = static_cast<int16_t>(byte_order_detail::load<uint16_t>(value, s->swap));
                if (n >= s->int_limit) code = static_cast<uint8_t>(n + 1 - s->int_limit);
                x = n;
                break;
            }
            case kStoreLong: {
                const int32_t n = static_cast<int32_t>(byte_order_detail::load<uint32_t>(value, s->swap));
                if (n >= s->long_limit) code = static_cast<uint8_t>(int64_t{n} + 1 - s->long_limit);
                x = n;
                break;
            }
            case kStoreFloat: {
                const uint32_t bits = byte_order_detail::load<uint32_t>(value, s->swap);
                const float f = std::bit_cast<float>(bits);
                if (f < 0x1p127f) {
                    x = f;
                    break;
                }
                code = kMissingSystem;
                if (s->release >= kReleaseExtendedMissing && (bits & 0xFFFF00FFu) == kFloatMissingBits) {
                    const uint32_t b = (bits >> 8) & 0xFF;
                    if (b / 8 < kExtendedMissingCount) code = static_cast<uint8_t>(b / 8 + 1);
                }
                break;
            }
            case kStoreDouble: {
                const uint64_t bits = byte_order_detail::load<uint64_t>(value, s->swap);
                x = std::bit_cast<double>(bits);
                if (x < s->double_limit) break;
                code = kMissingSystem;
                if (s->release >= kReleaseExtendedMissing && (bits & ~(uint64_t{0xFF} << 40)) == kDoubleMissingBits) {
                    const uint64_t b = (bits >> 40) & 0xFF;
                    if (b < kExtendedMissingCount) code = static_cast<uint8_t>(b + 1);
                }
                break;
            }
            case kStoreString: {
                // A string of width 0 takes no byte of the record (which may then be empty).
                const size_t room = record_string_room(env, v);
                const size_t n = room == 0 || d.width == 0
                                     ? 0
                                     : strnlen(reinterpret_cast<const char *>(value), std::min<size_t>(d.width, room - 1));
                if (room > 0) {
                    if (n > 0) std::memcpy(slot, value, n);
                    slot[n] = '\0';
                }
                v->missing_now = d.width == 0 || value[0] == '\0' ? kMissingSystem : kMissingNone;
                continue;
            }
            case kStoreStrL: {
                uint32_t text_length = 0;
                const char *text = find_strl(env, *s, value, &text_length);
                const size_t room = record_string_room(env, v);
                size_t n = 0;
                if (text != nullptr && room > 0) n = strnlen(text, std::min<size_t>(text_length, room - 1));
                if (room > 0) {
                    std::memcpy(slot, text == nullptr ? "" : text, n);
                    slot[n] = '\0';
                }
                // An empty text is missing, as in a fixed string, whether its reference is (0, 0)
                // or names a block that holds only its NUL (ReadStat writes such blocks).
                v->missing_now = text == nullptr || text_length == 0 || text[0] == '\0' ? kMissingSystem : kMissingNone;
                continue;
            }
            default: continue;
        }
        if (code == 0) code = convert_date(d, x);
        v->missing_now = code;
        if (code == 0) std::memcpy(slot, &x, sizeof x);
    }
    ++s->records_read;
    return 0;
}

int32_t dta_restore_position(Environment *env) {
    if (dta::DtaReaderState *s = dta::state_of(env)) s->records_read = 0;
    return 0;
}

}  // namespace kr
