// The optimisation pre-pass.
//
// The thresholds of the integer kinds stop short of the types' limits (byte up to 100, int up to
// 32740, long up to 2147483620) because the writers of typed formats reserve the top of each
// range for their missing-value codes. Floats hold fractions within +-99999, where six or seven
// significant digits still show every decimal a caller expects to see.
#include "core/optimize.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "core/sampling.h"
#include "core/transcode_dictionary.h"
#include "formats/registry.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/number_text.h"
#include "platform/text_input_stream.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

constexpr int32_t kTagOptimizeState = 3301;
constexpr int32_t kTagStatistics = 3302;
constexpr int32_t kUserMissingNone = 2;
// The bits of 2^52 and of infinity, below which (in magnitude) a double may have a fraction, and
// above which it is a NaN.
constexpr uint64_t kTwoTo52Bits = 0x4330000000000000ull;
constexpr uint64_t kInfinityBits = 0x7FF0000000000000ull;

// Outputs whose string lengths are counted in 2-byte units (database tables).
bool counts_wide_units(int id) { return id == 23 || id == 24 || id == 58; }
// Outputs that keep a total of the encoded string bytes per variable.
bool totals_string_bytes(int id) { return id == 80 || id == 37; }
// Fixed-width outputs, which need the formatted numeric widths.
bool is_fixed_width_output(int id) {
    switch (id) {
        case 6: case 8: case 32: case 39: case 40: case 41: case 46: case 47: case 53: case 55:
            return true;
        default:
            return false;
    }
}
bool is_numeric_kind(uint16_t type) { return type >= kTypeByte && type <= kTypeDouble; }

OptimizeState *state_of(Environment *env) { return env->transfer.optimize_state; }

// Variables whose type the caller chose, or that an earlier pass chose, keep it unless asked.
bool skipped(const OptimizeState &s, const Variable *v) {
    if (s.all_variables) return false;
    return (v->flags & kVarTypeRequested) != 0 || (v->optimize_flags & kVarOptimized) != 0;
}

void set_prepass_counting(Environment *env, bool suppress) {
    for (int area : {kInputArea, kOutputArea}) {
        if (Encoder *e = enc_slot(env, area, 0)) {
            if (suppress)
                e->flags |= ENC_PREPASS;
            else
                e->flags &= ~ENC_PREPASS;
        }
    }
}

// The row filter's sampling functions start again from their seed, so that every pass over the
// data draws the same sample.
void reseed_sampling(Environment *env) {
    if (env->transfer.filter_uses_sampling) sampling_reseed();
}

void examine_string(Environment *env, OptimizeState &s, Variable *v, VariableStatistics &st, int number,
                    int *failed) {
    TransferState &t = env->transfer;
    char *field = reinterpret_cast<char *>(t.record_buffer + v->offset);
    const uint32_t limit = v->storage_width > 0 ? v->storage_width - 1 : 0;
    // The fetch has just measured the text of a string it checked (and left as it was).
    const RecordStringList *list = t.record_strings;
    const bool measured = list != nullptr && list->measured_record == t.records_read && v->missing_now == 0;
    const auto length =
        static_cast<int32_t>(measured ? std::min(v->string_length, limit) : strnlen(field, limit));
    if (length == 0) return;
    const uint32_t before = t.output_encoders[0].transliterated;
    const int32_t n = enc_encode_output_string(env, field, length, s.records_examined, number);
    if (n < 0) {
        *failed = 1;
        return;
    }
    // The pass converts the texts the transfer then writes as they are: it says what changed.
    if (t.output_encoders[0].transliterated != before) [[unlikely]]
        enc_report_record_look_alikes(env, v, number);
    if (totals_string_bytes(t.output_format_id)) v->string_byte_total += static_cast<uint64_t>(n);
    if (n > 0) st.values_counted += 1;
    if (n > st.maximum) st.maximum = n;
}

void examine_number(Environment *env, const OptimizeState &s, const Variable *v, VariableStatistics &st) {
    const TransferState &t = env->transfer;
    if (v->missing_now != 0) {
        if (extended_missing_output(env) && st.missing_kind == 0)
            st.missing_kind = v->missing_now == kMissingSystem ? 1 : 2;
        return;
    }
    double d;
    std::memcpy(&d, t.record_buffer + v->offset, sizeof d);
    if (st.values_counted == 0) {
        st.minimum = d;
        st.maximum = d;
    } else {
        if (d < st.minimum) st.minimum = d;
        if (d > st.maximum) st.maximum = d;
    }
    st.values_counted += 1;
    if (s.measure_widths) {
        char text[kNumberTextSize];
        int decimals = 0;
        const int length = format_double_digits(text, d, &decimals);
        const int digits = decimals > 0 ? length - decimals - 1 : length;
        if (length > st.widest_text) st.widest_text = length;
        if (decimals > st.most_decimals) st.most_decimals = decimals;
        if (digits > st.most_integer_digits) st.most_integer_digits = digits;
        if (std::isfinite(d)) {
            // The shortest fixed-point text of a double has at most 309 digits before the point
            // and 1074 after it.
            char fixed[1100];
            const auto r = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed);
            if (r.ec == std::errc()) {
                const auto n = static_cast<int32_t>(r.ptr - fixed);
                const char *point = static_cast<const char *>(std::memchr(fixed, '.', static_cast<size_t>(n)));
                const int32_t before = point != nullptr ? static_cast<int32_t>(point - fixed) : n;
                const int32_t after = point != nullptr ? n - before - 1 : 0;
                if (before > st.fixed_integer_width) st.fixed_integer_width = before;
                if (after > st.fixed_decimals) st.fixed_decimals = after;
            }
        }
    }
    // The whole part by truncation; beyond 2^52 every double is whole already. A NaN is never
    // equal to its whole part, so it counts as a fraction (and then as no float).
    const double whole = std::fabs(d) < 4503599627370496.0 ? static_cast<double>(static_cast<int64_t>(d)) : d;
    const bool fraction = d != whole;
    if (fraction) {
        st.has_fraction = 1;
        if (!st.not_float_exact && !is_exact_float(&d, s.float_test)) st.not_float_exact = 1;
    }
    if (v->type >= kTypeDate) {
        if (fraction) st.date_time_parts |= kSawTimePart;
        if (whole != 0) st.date_time_parts |= kSawDayPart;
    }
}

double value_at(const unsigned char *p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

// What examine_number finds of a value (without measured widths), without its branches on the
// value: in a column whose values change between whole and fractional numbers, or between zero
// and others, from one record to the next, a branch on them would be guessed wrong half the time.
// The tests are made on the value's bits, and each choice of a value by a mask, so that the
// compiler has nothing to branch on. The results equal examine_number's for every value, NaNs,
// infinities and negative zero included.
inline void examine_value(VariableStatistics &st, double d, uint16_t missing, int float_test, bool extended,
                          bool dated) {
    if (missing != 0) {
        if (extended && st.missing_kind == 0) st.missing_kind = missing == kMissingSystem ? 1 : 2;
        return;
    }
    if (st.values_counted == 0) {
        st.minimum = d;
        st.maximum = d;
    } else {
        // As "if (d < minimum) minimum = d": a NaN compares false and changes nothing.
        st.minimum = d < st.minimum ? d : st.minimum;
        st.maximum = d > st.maximum ? d : st.maximum;
    }
    st.values_counted += 1;
    const uint64_t bits = std::bit_cast<uint64_t>(d);
    const uint64_t magnitude = bits & 0x7FFFFFFFFFFFFFFFull;
    const auto keep_if = [](uint64_t value, bool keep) { return std::bit_cast<double>(value & (0 - uint64_t{keep})); };
    // Below 2^52 the whole part comes from the integer conversion (of 0 for the others, which it
    // could not hold); from 2^52 every double is whole, and a NaN is a fraction.
    const bool small = magnitude < kTwoTo52Bits;
    const double whole = static_cast<double>(static_cast<int64_t>(keep_if(bits, small)));
    const bool fraction = (small & (whole != d)) | (!small & (magnitude > kInfinityBits));
    const bool whole_nonzero = !small | (whole != 0.0);
    // is_exact_float: the binary exponent within -120..124 (a zero always fits), and with the
    // float test the float conversion, only of values a float holds.
    const uint64_t biased = magnitude >> 52;
    const bool in_range = biased - (1023 - 120) < 245;
    const double narrowed = keep_if(bits, in_range);
    const bool keeps = (float_test == 0) | (static_cast<double>(static_cast<float>(narrowed)) == narrowed);
    const bool exact = (magnitude == 0) | (in_range & keeps);
    st.has_fraction |= static_cast<int32_t>(fraction);
    st.not_float_exact |= static_cast<int32_t>(fraction & !exact);
    if (dated) st.date_time_parts |= (fraction ? kSawTimePart : 0) | (whole_nonzero ? kSawDayPart : 0);
}


// examine_string for an output without a converter, where the encoded length is the byte length
// cut to the output's limit; the bytes it adds to the variable's total.
inline uint64_t examine_text(VariableStatistics &st, const unsigned char *value, uint32_t storage_width,
                             int32_t limit) {
    const auto length =
        static_cast<int32_t>(strnlen(reinterpret_cast<const char *>(value), storage_width > 0 ? storage_width - 1 : 0));
    if (length == 0) return 0;
    const int32_t n = limit > 0 && length >= limit ? limit - 1 : length;
    if (n > 0) st.values_counted += 1;
    if (n > st.maximum) st.maximum = n;
    return static_cast<uint64_t>(n);
}

// The plan of a pass over every record (see PrepassPlan), when the records reach the pass as the
// reader makes them and the measuring of strings converts nothing.
void make_plan(Environment *env, OptimizeState &s) {
    TransferState &t = env->transfer;
    if (s.measure_widths || s.statistics == nullptr || t.where_code != nullptr || opt_skip_count(env) > 1 ||
        enc_input_record_converts(env) || t.output_encoders[0].has_converter())
        return;
    int32_t count = 0;
    int32_t number = 0;
    for (Variable *v = t.variables; v != nullptr && number < s.statistics_count; v = v->next, ++number)
        if (v->selected && v->storage_width != 0 && (v->type == kTypeString || !skipped(s, v))) ++count;
    auto *slots = static_cast<PrepassSlot *>(
        mem_alloc(env, static_cast<uint64_t>(std::max(count, 1)) * sizeof(PrepassSlot), 1, kTagStatistics));
    int32_t at = 0;
    number = 0;
    for (Variable *v = t.variables; v != nullptr && number < s.statistics_count; v = v->next, ++number) {
        if (!v->selected || v->storage_width == 0) continue;
        const bool text = v->type == kTypeString;
        if (!text && skipped(s, v)) continue;
        slots[at++] = PrepassSlot{v, number, v->offset, v->storage_width, static_cast<uint8_t>(text),
                                  static_cast<uint8_t>(v->type >= kTypeDate)};
    }
    s.plan = PrepassPlan{slots, at, s.float_test, extended_missing_output(env) ? 1 : 0,
                         enc_max_string_width(t.output_format_id), totals_string_bytes(t.output_format_id) ? 1 : 0};
    s.has_plan = 1;
}

// The statistics of one variable over a run of its values in record order (present: all bits set
// for a value that is not missing), as examine_value finds them one at a time. Two values at a
// time where SSE2 is at hand: the order of the values matters only to NaNs and negative zeros
// (which of equal values a minimum keeps), so a run with either among its values is examined one
// value at a time.
void examine_run(VariableStatistics &st, const double *values, const uint64_t *present, const uint16_t *missing,
                 size_t n, size_t counted, int float_test, bool extended, bool dated) {
    if (counted < n && extended && st.missing_kind == 0) {
        for (size_t i = 0; i < n; ++i)
            if (missing[i] != 0) {
                st.missing_kind = missing[i] == kMissingSystem ? 1 : 2;
                break;
            }
    }
    if (counted == 0) return;
#if defined(__SSE2__)
    size_t i = 0;
    double first_minimum = st.minimum, first_maximum = st.maximum;
    if (st.values_counted == 0) {
        while (present[i] == 0) ++i;
        first_minimum = first_maximum = values[i];
    }
    const __m128d magnitude_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128d two_to_52 = _mm_set1_pd(4503599627370496.0);
    const __m128d float_low = _mm_set1_pd(0x1p-120);
    const __m128d float_high = _mm_set1_pd(0x1p125);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    const __m128d keep_all = _mm_castsi128_pd(_mm_set1_epi64x(-1));
    __m128d low = _mm_set1_pd(first_minimum), high = _mm_set1_pd(first_maximum);
    __m128d fractions = zero, inexact = zero, days = zero, unordered = zero, negative_zeros = zero;
    for (i &= ~size_t{1}; i + 2 <= n; i += 2) {
        const __m128d d = _mm_loadu_pd(values + i);
        const __m128d keep = _mm_castsi128_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(present + i)));
        low = _mm_or_pd(_mm_and_pd(keep, _mm_min_pd(d, low)), _mm_andnot_pd(keep, low));
        high = _mm_or_pd(_mm_and_pd(keep, _mm_max_pd(d, high)), _mm_andnot_pd(keep, high));
        const __m128d a = _mm_and_pd(d, magnitude_mask);
        // Below 2^52, a + 2^52 - 2^52 is a rounded to a whole number: a differs from it when it
        // has a fraction. From 2^52 on every double is whole.
        const __m128d small = _mm_cmplt_pd(a, two_to_52);
        const __m128d rounded = _mm_sub_pd(_mm_add_pd(a, two_to_52), two_to_52);
        const __m128d fraction = _mm_and_pd(keep, _mm_and_pd(small, _mm_cmpneq_pd(rounded, a)));
        const __m128d in_range = _mm_and_pd(_mm_cmpge_pd(a, float_low), _mm_cmplt_pd(a, float_high));
        const __m128d keeps = float_test != 0 ? _mm_cmpeq_pd(_mm_cvtps_pd(_mm_cvtpd_ps(d)), d) : keep_all;
        const __m128d is_zero = _mm_cmpeq_pd(d, zero);
        const __m128d exact = _mm_or_pd(is_zero, _mm_and_pd(in_range, keeps));
        fractions = _mm_or_pd(fractions, fraction);
        inexact = _mm_or_pd(inexact, _mm_andnot_pd(exact, fraction));
        days = _mm_or_pd(days, _mm_and_pd(keep, _mm_cmpge_pd(a, one)));
        unordered = _mm_or_pd(unordered, _mm_and_pd(keep, _mm_cmpunord_pd(d, d)));
        negative_zeros = _mm_or_pd(negative_zeros, _mm_and_pd(keep, _mm_and_pd(is_zero, d)));
    }
    // Nor may the value left over by the pairs be a NaN or a negative zero.
    const bool leftover_ordered =
        i == n || present[i] == 0 || !(std::isnan(values[i]) || (values[i] == 0 && std::signbit(values[i])));
    if (_mm_movemask_pd(unordered) == 0 && _mm_movemask_pd(negative_zeros) == 0 && leftover_ordered) {
        // The two halves of each result, then the value left over.
        alignas(16) double lows[2], highs[2];
        _mm_store_pd(lows, low);
        _mm_store_pd(highs, high);
        const int any_fraction = _mm_movemask_pd(fractions), any_inexact = _mm_movemask_pd(inexact);
        const int any_day = _mm_movemask_pd(days);
        const int32_t before = st.values_counted;
        st.minimum = lows[1] < lows[0] ? lows[1] : lows[0];
        st.maximum = highs[1] > highs[0] ? highs[1] : highs[0];
        // One value counted already, so that the last one goes through the minimum and maximum.
        st.values_counted = std::max<int32_t>(before, 1);
        if (i < n) examine_value(st, values[i], missing[i], float_test, extended, dated);
        st.values_counted = before + static_cast<int32_t>(counted);
        st.has_fraction |= static_cast<int32_t>(any_fraction != 0);
        st.not_float_exact |= static_cast<int32_t>(any_inexact != 0);
        if (dated) st.date_time_parts |= (any_fraction != 0 ? kSawTimePart : 0) | (any_day != 0 ? kSawDayPart : 0);
        return;
    }
#endif
    for (size_t k = 0; k < n; ++k) examine_value(st, values[k], missing[k], float_test, false, dated);
}

// A numeric variable the pass examines, and where its statistics go.
struct NumberSlot {
    Variable *v;
    VariableStatistics *st;
    uint32_t offset;
    bool dated;  // a date, time or datetime: the day and time parts are told apart
};

}  // namespace

// The numbers of up to kRecords records, variable by variable, examined a run at a time when the
// block is full and when the pass stops (at the end of its call or of the data, or on a
// failure): the statistics are the same as examined record by record once the block is out.
class PrepassNumberBlock {
  public:
    static constexpr size_t kRecords = 64;

    void reset(std::vector<NumberSlot> slots, int float_test, bool extended) {
        slots_ = std::move(slots);
        float_test_ = float_test;
        extended_ = extended;
        values_.assign(slots_.size() * kRecords, 0.0);
        present_.assign(slots_.size() * kRecords, 0);
        missing_.assign(slots_.size() * kRecords, 0);
        counted_.assign(slots_.size(), 0);
        records_ = 0;
    }
    const std::vector<NumberSlot> &slots() const { return slots_; }

    void add(const unsigned char *record) {
        const size_t r = records_;
        for (size_t k = 0; k < slots_.size(); ++k) {
            const NumberSlot &slot = slots_[k];
            double d;
            std::memcpy(&d, record + slot.offset, sizeof d);
            const uint16_t missing = slot.v->missing_now;
            values_[k * kRecords + r] = d;
            missing_[k * kRecords + r] = missing;
            present_[k * kRecords + r] = missing == 0 ? ~uint64_t{0} : 0;
            counted_[k] += missing == 0 ? 1 : 0;
        }
        if (++records_ == kRecords) flush();
    }

    void flush() {
        if (records_ == 0) return;
        for (size_t k = 0; k < slots_.size(); ++k) {
            const NumberSlot &slot = slots_[k];
            const size_t at = k * kRecords;
            examine_run(*slot.st, &values_[at], &present_[at], &missing_[at], records_, counted_[k], float_test_,
                        extended_, slot.dated);
            counted_[k] = 0;
        }
        records_ = 0;
    }

  private:
    std::vector<NumberSlot> slots_;
    std::vector<double> values_;
    std::vector<uint64_t> present_;
    std::vector<uint16_t> missing_;
    std::vector<size_t> counted_;
    size_t records_ = 0;
    int float_test_ = 0;
    bool extended_ = false;
};

namespace {

// The smallest numeric kind that holds the values seen.
uint16_t numeric_kind_of(const VariableStatistics &st) {
    if (st.has_fraction) {
        if (!st.not_float_exact && st.maximum <= 99999 && st.minimum >= -99999) return kTypeFloat;
        return kTypeDouble;
    }
    if (st.maximum <= 100 && st.minimum >= -127) return kTypeByte;
    if (st.maximum <= 32740 && st.minimum >= -32768) return kTypeInt;
    if (st.maximum <= 2147483620.0 && st.minimum >= -2147483647.0) return kTypeLong;
    return kTypeDouble;
}

// The pass read the whole input and found no record in it.
bool no_records(const OptimizeState &s) { return s.read_to_end && s.records_examined == 0 && !s.in_memory; }

// The finishing step for one non-string variable; false when its width comes out below 1.
bool finish_number(Environment *env, const OptimizeState &s, Variable *v, const VariableStatistics &st) {
    const TransferState &t = env->transfer;
    v->optimize_flags |= kVarOptimized;
    const bool access_input = t.input_format_id == 23 || t.input_format_id == 58;
    // A datetime whose input named a datetime format (SPSS's DATETIME or YMDHMS, SAS's DATETIME.)
    // keeps it: values that all fall at midnight (or on the first day) would otherwise lose the
    // format the user gave them, and the next file with a time of day would not match.
    const bool datetime_named =
        v->display_style == kDisplayDateTime || v->display_style == kDisplayDateTimeIso;
    if (access_input || (v->type == kTypeDateTime && !datetime_named)) {
        if (st.date_time_parts == kSawDayPart) v->type = kTypeDate;
        else if (st.date_time_parts == kSawTimePart) v->type = kTypeTime;
    }
    // An input without records proves nothing of its values: its numbers keep their declared
    // types (a template's double stays a double, not the byte that empty statistics would give).
    if (is_numeric_kind(v->type) && !no_records(s)) v->type = numeric_kind_of(st);

    if (s.measure_widths) {
        // The room a missing value takes: one character, or the lettered form.
        const int32_t m = extended_missing_output(env) && is_numeric_kind(v->type) && st.missing_kind != 0
                              ? st.missing_kind
                              : 1;
        const int32_t widest = std::max(st.widest_text, m);
        if (option_flag(env, kOptPreserveNumWidths)) {
            if (widest > v->print_width) {
                v->output_width = static_cast<uint32_t>(widest);
                send_message(env, kMsgWarnings,
                             "Warning:The numeric variable %s is wider than its original width as given in the input "
                             "file %d. Its width will be set to %d",
                             v->name, v->print_width, widest);
            } else {
                v->output_width = static_cast<uint32_t>(std::max(v->print_width, 0));
            }
        } else {
            v->output_width = static_cast<uint32_t>(widest);
        }
        if (is_numeric_kind(v->type)) v->output_decimals = static_cast<uint8_t>(std::min(st.most_decimals, 255));
        v->integer_digits = st.most_integer_digits;
        if (v->output_width < 1) return false;
    }
    // A variable with one value in every record tells nothing. All-missing or partly missing
    // variables are no constants: their missing values are data.
    if (s.drop_constants && is_numeric_kind(v->type) && s.records_examined > 1 &&
        st.values_counted == s.records_examined && st.minimum == st.maximum)
        v->selected = 0;
    return true;
}

bool finish_string(Environment *env, const OptimizeState &s, Variable *v, const VariableStatistics &st) {
    const auto longest = static_cast<uint32_t>(st.maximum);
    if (option_flag(env, kOptPreserveStrWidths)) {
        if (static_cast<double>(v->print_width) >= st.maximum / s.pass_mode) {
            v->output_width = static_cast<uint32_t>(std::max(v->print_width, 0)) * static_cast<uint32_t>(s.pass_mode);
        } else {
            v->output_width = longest;
            send_message(env, kMsgWarnings,
                         "Warning:The Variable %s is too wide in the output encoding to preserve its input width of "
                         "%d. Its width will be set to %g",
                         v->name, v->print_width, st.maximum / s.pass_mode);
        }
    } else if (no_records(s) && v->print_width > 0) {
        v->output_width = static_cast<uint32_t>(v->print_width) * static_cast<uint32_t>(s.pass_mode);
    } else {
        v->output_width = longest > 0 ? longest : 1;
    }
    return !(s.measure_widths && v->output_width < 1);
}

// The records of a pass over the whole input are parsed on the reader's worker threads, as in a
// whole transfer: they still reach the statistics one at a time and in order on this thread, so
// the pass sees the same records, messages and counts as on one thread. The threads keep reading
// ahead between the calls of a pass run in chunks, and stop at the finishing step (or when the
// input closes); the input then goes back to its saved position, which drops what was read ahead.
void start_reading_ahead(Environment *env, OptimizeState &s, bool read_all) {
    if (s.parallel_tried || s.in_memory || !read_all) return;
    s.parallel_tried = 1;
    const ReaderOps &r = format_ops(env->transfer.input_format_id).reader;
    if (r.parallel_begin == nullptr || r.parallel_end == nullptr) return;
    make_plan(env, s);
    if (r.parallel_begin(env)) s.parallel_end = r.parallel_end;
    else s.has_plan = 0;
}

void stop_reading_ahead(Environment *env, OptimizeState &s) {
    if (s.parallel_end == nullptr) return;
    void (*end)(Environment *) = s.parallel_end;
    s.parallel_end = nullptr;
    // The reader brings the blocks it still holds into the pass as it stops.
    end(env);
    s.has_plan = 0;
}

}  // namespace

int double_exponent(const double *value) {
    uint64_t bits;
    std::memcpy(&bits, value, sizeof bits);
    return static_cast<int>((bits >> 52) & 0x7FF) - 1023;
}

int is_exact_float(const double *value, int float_test) {
    const double d = *value;
    if (d == 0) return 1;
    const int e = double_exponent(value);
    if (e < -120 || e >= 125) return 0;
    if (!float_test) return 1;
    return static_cast<double>(static_cast<float>(d)) == d ? 1 : 0;
}

const VariableStatistics *prepass_statistics(const Environment *env, int32_t position) {
    const OptimizeState *s = env->transfer.optimize_state;
    if (s == nullptr || !s->finished || s->statistics == nullptr || position < 0 || position >= s->statistics_count)
        return nullptr;
    return &s->statistics[position];
}

bool prepass_proved_kind(const Environment *env, const Variable *v, int32_t position) {
    if ((v->flags & kVarTypeRequested) != 0) return true;
    const OptimizeState *s = env->transfer.optimize_state;
    if (s == nullptr || !s->finished || !s->read_to_end || s->statistics == nullptr) return false;
    if (position < 0 || position >= s->statistics_count || (v->optimize_flags & kVarOptimized) == 0) return false;
    if (v->type != kTypeFloat) return true;
    return s->float_test != 0 && s->statistics[position].not_float_exact == 0;
}

int optimize_init(int handle, Environment *env, int32_t flags) {
    TransferState &t = env->transfer;
    int result = guarded(env, KR_ERR_GENERAL, [&] {
        if (mem_general_arena_create(env) != 0)
            raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", "");
        void *memory = mem_alloc(env, sizeof(OptimizeState), 1, kTagOptimizeState);
        OptimizeState *s = new (memory) OptimizeState{};
        t.optimize_state = s;
        s->float_test = (flags & kOptimizeFloatTest) != 0;
        s->drop_constants = (flags & kOptimizeDropConstants) != 0;
        s->measure_widths = (flags & kOptimizeMeasureWidths) != 0;
        s->all_variables = (flags & kOptimizeAllVariables) != 0;
        s->in_memory = (flags & kOptimizeInMemory) != 0;
        s->pass_mode = counts_wide_units(t.output_format_id) ? 2 : 1;
        if (s->measure_widths) send_diagnostic(env, "LIB: Optimization pass will calculate formatted numeric widths");

        s->saved_fetch_record = env->fetch_record;
        env->fetch_record = env->fetch_record_default;
        if (s->measure_widths) {
            s->saved_user_missing = opt_user_missing(env);
            // The pass sees user-missing values as the values they are.
            if (!option_flag(env, kOptMapUserMissing) || t.output_format_id == 39)
                env->option_slots[option_slot_index(kOptUserMissing)] = kUserMissingNone;
        }
        s->records_examined = 0;
        // String lengths are measured in the output encoding; without a converter they are
        // measured in bytes.
        enc_open_output(env, ENC_FROM_ENTRY | ENC_FOR_PREPASS);
        t.cases_accepted = 0.0;
        s->saved_transfer_mode = t.transfer_mode;
        set_prepass_counting(env, false);
        reseed_sampling(env);

        if (s->in_memory) {
            const int32_t size = lay_out_record(env);
            t.record_buffer = static_cast<unsigned char *>(mem_alloc(env, static_cast<uint64_t>(size), 1, -1));
        } else {
            if (KR_InitReadOnlyEx(handle) != 0) return KR_ERR_GENERAL;
            // A pass whose position cannot be brought back would leave the transfer reading
            // elsewhere.
            if (KR_SavePosn(handle) != 0) return KR_ERR_GENERAL;
        }
        const int32_t count = std::max(t.variable_count, 0);
        s->statistics = static_cast<VariableStatistics *>(
            mem_alloc(env, static_cast<uint64_t>(count) * sizeof(VariableStatistics), 1, kTagStatistics));
        s->statistics_count = count;
        return 0;
    });
    return result;
}

int optimize_record(Environment *env) {
    OptimizeState *s = state_of(env);
    TransferState &t = env->transfer;
    if (s == nullptr || s->finished || s->statistics == nullptr || t.record_buffer == nullptr) return -1;
    int number = 0;
    int failed = 0;
    for (Variable *v = t.variables; v != nullptr && number < s->statistics_count; v = v->next) {
        VariableStatistics &st = s->statistics[number];
        ++number;
        if (!v->selected || v->storage_width == 0) continue;
        if (v->type == kTypeString) {
            examine_string(env, *s, v, st, number, &failed);
            if (failed) return -1;
        } else if (!skipped(*s, v)) {
            examine_number(env, *s, v, st);
        }
    }
    return 0;
}

namespace {

// The variables a call of the pass examines, gathered once per call: the record loop then walks
// no list links and tests no flags. A record's strings are examined first, in list order, and its
// numbers then go to the block; a string that cannot be encoded stops the record where the list
// walk would have, after the numbers before it in the list.
struct TextSlot {
    Variable *v;
    VariableStatistics *st;
    int32_t list_number;     // 1-based list position, for the encoder's reports
    size_t numbers_before;   // the numbers before it in the list
};

struct PassPlan {
    std::vector<TextSlot> texts;
    PrepassNumberBlock numbers;
    // The numbers still in the block are examined however the call ends.
    ~PassPlan() { numbers.flush(); }
};

// False when the pass measures widths (examine_number's own path) or nothing can be gathered.
bool gather_pass_slots(Environment *env, OptimizeState &s, PassPlan &plan) {
    if (s.measure_widths || s.statistics == nullptr) return false;
    int32_t number = 0;
    std::vector<NumberSlot> numbers;
    for (Variable *v = env->transfer.variables; v != nullptr && number < s.statistics_count; v = v->next) {
        VariableStatistics &st = s.statistics[number];
        ++number;
        if (!v->selected || v->storage_width == 0) continue;
        if (v->type == kTypeString)
            plan.texts.push_back(TextSlot{v, &st, number, numbers.size()});
        else if (!skipped(s, v))
            numbers.push_back(NumberSlot{v, &st, v->offset, v->type >= kTypeDate});
    }
    plan.numbers.reset(std::move(numbers), s.float_test, extended_missing_output(env));
    return true;
}

int optimize_record_slots(Environment *env, OptimizeState &s, PassPlan &plan) {
    TransferState &t = env->transfer;
    if (s.finished || t.record_buffer == nullptr) return -1;
    const unsigned char *record = t.record_buffer;
    for (const TextSlot &slot : plan.texts) {
        int failed = 0;
        examine_string(env, s, slot.v, *slot.st, slot.list_number, &failed);
        if (failed) {
            plan.numbers.flush();
            const bool extended = extended_missing_output(env);
            for (size_t k = 0; k < slot.numbers_before; ++k) {
                const NumberSlot &n = plan.numbers.slots()[k];
                double d;
                std::memcpy(&d, record + n.offset, sizeof d);
                examine_value(*n.st, d, n.v->missing_now, s.float_test, extended, n.dated);
            }
            return -1;
        }
    }
    plan.numbers.add(record);
    return 0;
}

}  // namespace

int optimize_finish(int handle, Environment *env) {
    OptimizeState *s = state_of(env);
    TransferState &t = env->transfer;
    if (s == nullptr) return KR_ERR_GENERAL;
    // The documented order finishes the pass in KR_OptimizeDo and again in KR_OptimizeClose; the
    // first finish has already chosen the types, brought the input back and reset the counts.
    if (s->finished) return 0;
    stop_reading_ahead(env, *s);
    int number = 0;
    bool dropped = false;
    for (Variable *v = t.variables; v != nullptr && number < s->statistics_count; v = v->next) {
        const VariableStatistics &st = s->statistics[number];
        ++number;
        if (!v->selected) continue;
        bool ok;
        if (v->type == kTypeString) {
            ok = finish_string(env, *s, v, st);
        } else {
            if (skipped(*s, v)) continue;
            ok = finish_number(env, *s, v, st);
            dropped = dropped || !v->selected;
        }
        if (!ok) {
            set_message(env, "Please contact Ombrevale for support.");
            return KR_ERR_GENERAL;
        }
    }
    s->finished = 1;
    if (s->measure_widths) env->option_slots[option_slot_index(kOptUserMissing)] = s->saved_user_missing;
    t.records_optimized = t.records_read;
    int result = 0;
    if (!s->in_memory) {
        if (KR_RestorePosn(handle) != 0) result = KR_ERR_GENERAL;
        else if (t.text_io.stream) tstream_rewind(t.text_io.stream.get());
    }
    env->fetch_record = s->saved_fetch_record;
    t.transfer_mode = s->saved_transfer_mode;
    t.records_written = 0;
    t.records_read = 0;
    // Deselected variables leave the record: the output lays it out again for what is left.
    if (dropped) {
        t.record_buffer = nullptr;
        t.record_buffer_size = 0;
    }
    reseed_sampling(env);
    return result;
}

int optimize_run(int handle, Environment *env, int32_t limit, int32_t *done) {
    OptimizeState *s = state_of(env);
    TransferState &t = env->transfer;
    if (s == nullptr) return KR_ERR_GENERAL;
    if (s->finished) {
        if (done != nullptr) *done = 1;
        return 0;
    }
    // "all" is stored as the largest number; a negative count also reads everything, and closing
    // then checks that the transfer read as many records as the pass did.
    const int32_t r = opt_recs_to_optimize(env);
    const bool read_all = r < 0 || r == kOptimizeAllRecords;
    start_reading_ahead(env, *s, read_all);
    // Gathered at the call's first record, when the reading has laid out the record.
    PassPlan plan;
    // Blocks of records a reader's workers examined come into the statistics after the numbers
    // still gathered here, which came before them.
    s->pending_numbers = &plan.numbers;
    const struct PendingEnd {
        OptimizeState *s;
        ~PendingEnd() { s->pending_numbers = nullptr; }
    } pending_end{s};
    int planned = -1;
    const RecordStringScope strings(env);
    int32_t count = 0;
    for (;;) {
        int rc = -1;
        s->record_in_block = 0;
        if (read_all || static_cast<double>(r) > t.cases_accepted) {
            rc = KR_ReadRecord(handle);
            if (rc == -1) s->read_to_end = 1;
        }
        const bool end = rc == -1 || (!read_all && r > 0 && t.cases_accepted > r);
        const bool in_block = s->record_in_block != 0;
        s->record_in_block = 0;
        if (end) {
            if (done != nullptr) {
                *done = 1;
                // The transfer reads the records again without counting them, so the number of
                // cases stays the one the pass found.
                set_prepass_counting(env, true);
                if (Encoder *e = enc_slot(env, kOutputArea, 0)) {
                    e->flags &= ~ENC_FOR_PREPASS;
                    // Replaced characters are counted and reported once, by the pass that converts
                    // them. A pass that held no converter (a writer that opens its own, such as
                    // Stata 117 in Windows Latin-1) reported none, so the transfer must.
                    if (!e->has_converter()) e->flags &= ~ENC_PREPASS;
                }
            }
            plan.numbers.flush();
            const int f = optimize_finish(handle, env);
            return f != 0 ? f : count;
        }
        if (rc < -1) {
            if (done != nullptr) *done = 1;
            return KR_ERR_GENERAL;
        }
        if (!in_block) {
            if (planned < 0) planned = gather_pass_slots(env, *s, plan) ? 1 : 0;
            if ((planned != 0 ? optimize_record_slots(env, *s, plan) : optimize_record(env)) != 0)
                return KR_ERR_GENERAL;
        }
        s->records_examined += 1;
        ++count;
        if (limit != 0 && count == limit) return count;
    }
}

void PrepassBlock::start(const PrepassPlan &plan) {
    statistics.assign(static_cast<size_t>(plan.slot_count), VariableStatistics{});
    string_bytes.assign(static_cast<size_t>(plan.slot_count), 0);
    records = 0;
    exact = true;
}

void PrepassBlock::add(const PrepassPlan &plan, const unsigned char *image, const uint16_t *missing) {
    for (int32_t i = 0; i < plan.slot_count; ++i) {
        const PrepassSlot &slot = plan.slots[i];
        VariableStatistics &st = statistics[static_cast<size_t>(i)];
        if (slot.text) {
            string_bytes[static_cast<size_t>(i)] += examine_text(st, image + slot.offset, slot.storage_width, plan.string_limit);
            continue;
        }
        const uint16_t code = missing[slot.number];
        if (code == 0) {
            double d;
            std::memcpy(&d, image + slot.offset, sizeof d);
            if (d != d) exact = false;
        }
        examine_value(st, value_at(image + slot.offset), code, plan.float_test, plan.extended != 0, slot.dated != 0);
    }
    ++records;
}

const PrepassPlan *prepass_plan(const Environment *env) {
    const OptimizeState *s = env->transfer.optimize_state;
    return s != nullptr && s->has_plan && !s->finished ? &s->plan : nullptr;
}

void prepass_examine_image(Environment *env, const unsigned char *image, const uint16_t *missing) {
    OptimizeState *s = state_of(env);
    if (s == nullptr || !s->has_plan) return;
    if (s->pending_numbers != nullptr) s->pending_numbers->flush();
    const PrepassPlan &plan = s->plan;
    for (int32_t i = 0; i < plan.slot_count; ++i) {
        const PrepassSlot &slot = plan.slots[i];
        VariableStatistics &st = s->statistics[slot.number];
        if (slot.text) {
            const uint64_t n = examine_text(st, image + slot.offset, slot.storage_width, plan.string_limit);
            if (plan.totals_bytes) slot.variable->string_byte_total += n;
        } else {
            examine_value(st, value_at(image + slot.offset), missing[slot.number], plan.float_test, plan.extended != 0,
                          slot.dated != 0);
        }
    }
}

void prepass_merge_block(Environment *env, const PrepassBlock &block) {
    OptimizeState *s = state_of(env);
    if (s == nullptr || !s->has_plan) return;
    if (s->pending_numbers != nullptr) s->pending_numbers->flush();
    const PrepassPlan &plan = s->plan;
    for (int32_t i = 0; i < plan.slot_count; ++i) {
        const PrepassSlot &slot = plan.slots[i];
        const VariableStatistics &b = block.statistics[static_cast<size_t>(i)];
        VariableStatistics &st = s->statistics[slot.number];
        if (slot.text) {
            if (plan.totals_bytes) slot.variable->string_byte_total += block.string_bytes[static_cast<size_t>(i)];
            st.values_counted += b.values_counted;
            if (b.maximum > st.maximum) st.maximum = b.maximum;
            continue;
        }
        // The block holds no NaN: its extremes compare as its values would have, one by one.
        if (b.values_counted > 0) {
            if (st.values_counted == 0) {
                st.minimum = b.minimum;
                st.maximum = b.maximum;
            } else {
                st.minimum = b.minimum < st.minimum ? b.minimum : st.minimum;
                st.maximum = b.maximum > st.maximum ? b.maximum : st.maximum;
            }
        }
        st.values_counted += b.values_counted;
        st.has_fraction |= b.has_fraction;
        st.not_float_exact |= b.not_float_exact;
        st.date_time_parts |= b.date_time_parts;
        if (st.missing_kind == 0) st.missing_kind = b.missing_kind;
    }
}

bool optimize_value_range(const Environment *env, int32_t position, double *minimum, double *maximum) {
    const OptimizeState *o = env->transfer.optimize_state;
    if (o == nullptr || o->statistics == nullptr || position < 0 || position >= o->statistics_count) return false;
    const VariableStatistics &st = o->statistics[position];
    if (st.values_counted <= 0) return false;
    *minimum = st.minimum;
    *maximum = st.maximum;
    return true;
}

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_OptimizeInitIntEx(int handle, int flags) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return optimize_init(handle, env, flags);
}

extern "C" KR_API int KR_OptimizeInit(int handle, int flags) { return KR_OptimizeInitIntEx(handle, flags); }

extern "C" KR_API int KR_OptimizeInitExInt(int handle, int output_format_id, int flags) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    env->transfer.output_format_id = output_format_id;
    return optimize_init(handle, env, flags);
}

extern "C" KR_API int KR_OptimizeInitEx(int handle, int output_format_id, int flags) {
    return KR_OptimizeInitExInt(handle, output_format_id, flags);
}

extern "C" KR_API int KR_MemOptimizeInit(int handle, int output_format_id, int flags) {
    Environment *env = env_lookup(handle);
    if (env == nullptr || env->transfer.variables == nullptr) return KR_ERR_GENERAL;
    env->transfer.output_format_id = output_format_id;
    if (is_fixed_width_output(output_format_id)) flags |= kOptimizeMeasureWidths;
    optimize_init(handle, env, flags | kOptimizeFloatTest | kOptimizeInMemory);
    return 0;
}

extern "C" KR_API int KR_OptimizeDo(int handle, int limit) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    int32_t done = 0;
    return guarded(env, KR_ERR_GENERAL, [&] { return optimize_run(handle, env, limit, &done); });
}

extern "C" KR_API int KR_OptimizeRecord(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return guarded(env, KR_ERR_GENERAL, [&] {
        if (optimize_record(env) != 0) return KR_ERR_GENERAL;
        env->transfer.optimize_state->records_examined += 1;
        // Caller-built records are counted here: no read counts them.
        env->transfer.cases_accepted += 1;
        return 0;
    });
}

extern "C" KR_API void KR_OptimizeClose(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return;
    guarded(env, KR_ERR_GENERAL, [&] { return optimize_finish(handle, env); });
    TransferState &t = env->transfer;
    if (caller_kind(env) == 0 && t.input_open == 0 && t.record_buffer != nullptr) {
        std::memset(t.record_buffer, 0, static_cast<size_t>(t.record_buffer_size));
        for (Variable *v = t.variables; v != nullptr; v = v->next) v->missing_now = 0;
    }
}

extern "C" KR_API int KR_OutputOptimizeFlags(int output_format_id) {
    if (output_format_id < 0 || output_format_id >= kFormatIdLimit) return KR_ERR_GENERAL;
    const WriterOps &w = format_ops(output_format_id).writer;
    return w.writable ? w.prepass_flags : KR_ERR_GENERAL;
}
