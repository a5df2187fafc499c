// The RATS writer. Every selected number becomes a series; all series share one frequency and
// start, taken from a date variable of the dataset (the date reference, whose successive dates
// decide the frequency) or from the options. Values wait in chunks of 31, one data block each, and
// the file is written whole at close: the header, then per series its directory block and its
// data blocks. Missing values before a series' first value move its start; missing values after
// it are the NA code, and those at its end are left out.
//
// A dataset of numbers without a date variable, where the first one was to be the reference and
// no frequency is set, gives undated series (scheme 0): observation k of every series is record
// k, so missing values before a series' first value are NA codes too. Their periods field is 1
// and their start 1 January of year 1, which gretl shows as observations 1, 2, ...
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "formats/econometric/rats.h"
#include "formats/econometric/rats_layout.h"
#include "platform/byte_order.h"
#include "platform/date_names.h"
#include "platform/date_parse.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace rats;

// Codes passed to fail(); report_module_error or compose_module_error turns them into text through
// the module error dictionary, so the numbers must agree with that dictionary.
enum WriteError : int32_t {
    kErrSlotInUse = 25,
    kErrNoState = 27,
    kErrNoStateAtClose = 28,
    kErrFrequency = 31,
    kErrDateMissing = 35,
    kErrNoFrequency = 36,
    kErrOtherFrequency = 37,
    kErrAnnualStart = 43,
    kErrFrequencyUndated = 44,
    kErrStartDate = 45,
    kErrStartParts = 46,
    kErrStartValue = 47,
    kErrWrite = 60,
};

// The values index kFrequencyNames here and kSchemes and kPeriods in rats_close_output, and the
// order matters too: close tests a range from kBusinessDaily to kAnnual and treats everything up
// to kMonthly as having a start day number. A new or moved value has to be carried through all of
// these.
enum Frequency : int32_t { kAutosense, kBusinessDaily, kWeekly, kMonthly, kQuarterly, kAnnual };
constexpr const char *kFrequencyNames[] = {"autosense", "daily", "weekly", "monthly", "quarterly", "annually"};
// These are the values of the kOptRatsDateVar option, which is stored unchecked in
// RatsWriterState::mode. Their numbers therefore have to stay as the option defines them.
enum DateVarMode : int32_t { kFirstDateVar, kNamedDateVar, kNoDateVar };

struct RatsValueChunk {
    std::array<double, kValuesPerBlock> values;
};

// Values of one variable in record order. Each chunk except the last is full, which is what lets
// at() find a value by division alone. For the date reference only variable and stored are used;
// its dates are not kept.
struct RatsSeriesBuffer {
    Variable *variable = nullptr;
    std::vector<std::unique_ptr<RatsValueChunk>> chunks;
    // Starting at "full" makes the first add() allocate a chunk without a special case for an
    // empty vector.
    int32_t in_last = kValuesPerBlock;  // values in the last chunk; full forces a new chunk
    // Counts stored NA codes as well as numbers, but not the leading missing values. Close trims
    // its own copy of the count, not this field.
    int64_t stored = 0;
    int64_t leading = 0;  // missing values before the first present one, not stored
    bool present = false;

    void add(double value) {
        if (in_last == kValuesPerBlock) {
            chunks.push_back(std::make_unique<RatsValueChunk>());
            in_last = 0;
        }
        chunks.back()->values[static_cast<size_t>(in_last++)] = value;
        ++stored;
    }
    // Needs 0 <= i < stored; nothing is checked here. With 31 values a chunk, at(40) reads chunk
    // 1, slot 9.
    double at(int64_t i) const {
        return chunks[static_cast<size_t>(i / kValuesPerBlock)]->values[static_cast<size_t>(i % kValuesPerBlock)];
    }
};

// Lives in the transfer's output_state slot from open to close. The Variable pointers in it are
// borrowed from the transfer's variable list, which has to outlive it.
struct RatsWriterState : ModuleState {
    std::vector<RatsSeriesBuffer> series;
    RatsSeriesBuffer date;  // the date reference, when there is one
    bool has_date = false;
    bool undated = false;  // no date reference and no frequency: the series are undated
    int32_t mode = kFirstDateVar;
    int32_t frequency = kAutosense;
    double start = 0;          // the common start (integer DateValue)
    double previous_date = 0;  // the date reference's last value
    bool failed = false;       // a record failed: close writes nothing (the output goes)
};

// Internal to this writer: the three entry points catch it and turn it into a return value or, at
// close, a fatal error.
struct RatsFailure {
    int32_t code;
};

// Call it only below a try block that catches RatsFailure. Close calls close_fails directly when
// there is no state, because it is not yet inside its try.
[[noreturn]] void fail(int32_t code) { throw RatsFailure{code}; }

RatsWriterState *state_of(Environment *env) { return state_as<RatsWriterState>(env->transfer.output_state); }

double na_code() { return std::bit_cast<double>(kNaBits); }

bool month_end(DayNumber day) { return date_month_end(day) == day; }

// Whether b lies `months` after a: by the calendar (the day clamped to the month's length), or
// with both days the last of their months.
bool months_apart(DayNumber a, DayNumber b, int32_t months) {
    // With clamping, 31 January and 28 February of a common year are one month apart.
    if (date_add_to_day(a, 0, months, 0, 0) == b) return true;
    // Covers the step the calendar test misses: 28 February plus a month is 28 March, not 31
    // March. Counting from the first of the month and then taking that month's end gives 31 March.
    return month_end(a) && month_end(b) && date_month_end(date_add_to_day(date_month_start(a), 0, months, 0, 0)) == b;
}

// The frequency two successive dates of the reference show (kAutosense for none).
int32_t detect_frequency(double earlier, double later) {
    const double span = later - earlier;
    // Written as negated comparisons so that a NaN is refused too. The bound comes before the
    // casts because converting a double that does not fit the integer type is undefined.
    if (!(std::fabs(earlier) < 3e6) || !(std::fabs(later) < 3e6)) return kAutosense;
    const DayNumber a = static_cast<DayNumber>(earlier) + kEpochDayNumber;
    const DayNumber b = static_cast<DayNumber>(later) + kEpochDayNumber;
    // One bound for each date is enough for an ascending pair. A descending pair may get past
    // this, but its negative span fails each test below.
    if (a < kFirstDayNumber || b > kLastDayNumber) return kAutosense;
    // Seven days can be no other supported step, so the weekday does not matter here.
    if (span == 7) return kWeekly;
    const int32_t weekday = a % 7;  // 0 Sunday
    // Only Monday to Friday count: a one-day step must begin on Monday to Thursday, and a
    // three-day step must be Friday to Monday. A skipped weekday, such as Tuesday to Thursday,
    // gives a span of 2 and no frequency.
    if (span == 1 || span == 3) {
        const bool monday_to_thursday = weekday >= 1 && weekday <= 4;
        return (span == 1 && monday_to_thursday) || (span == 3 && weekday == 5) ? kBusinessDaily : kAutosense;
    }
    // The span limits sit just above the longest month (31 days) and the longest quarter (92
    // days). Equal dates have span 0 and descending ones a negative span, so both end as
    // kAutosense.
    if (span > 0 && span < 32 && months_apart(a, b, 1)) return kMonthly;
    if (span > 0 && span < 94 && months_apart(a, b, 3)) return kQuarterly;
    // No upper limit is needed, since months_apart accepts only the exact day or month end a year
    // later.
    if (span > 0 && months_apart(a, b, 12)) return kAnnual;
    return kAutosense;
}

// The start of a series whose first `leading` records were missing.
DayNumber series_start(DayNumber start, int32_t frequency, int64_t leading) {
    // The cap keeps the products below, such as 3 * n, within 32 bits. A start moved too far is
    // left to the range check in rats_close_output.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(leading, 4000000));
    switch (frequency) {
        case kBusinessDaily: {
            int64_t day = start;
            const int64_t weekday = day % 7;  // a weekend start moves to the next Monday
            if (weekday == 6) day += 2;
            else if (weekday == 0) day += 1;
            // Counting from Monday lets whole weeks and the rest be split by 5. From a Wednesday
            // (position 2) with 4 leading values the total is 6: back to Monday, one week on, one
            // day on, which is the next Tuesday, four working days later.
            const int64_t position = (day + 6) % 7;  // 0 Monday
            const int64_t total = position + n;
            return static_cast<DayNumber>(day - position + 7 * (total / 5) + total % 5);
        }
        case kWeekly: return static_cast<DayNumber>(std::min<int64_t>(start + 7ll * n, INT32_MAX));
        // The whole distance is added in one step from the common start, so a clamped day does not
        // stick: 31 January plus 2 months is 31 March, although plus 1 month is the end of
        // February.
        case kMonthly: return date_add_to_day(start, 0, n, 0, 0);
        case kQuarterly: return n > INT32_MAX / 3 ? -1 : date_add_to_day(start, 0, 3 * n, 0, 0);
        default: return date_add_to_day(start, n, 0, 0, 0);
    }
}

// A name cut to 16 bytes on a character boundary, made unique among the names already written.
std::string series_name(Environment *env, const Variable *v, std::set<std::string> &taken) {
    std::string name(v->name, v->name_length);
    if (name.size() > kNameSize) {
        send_message(env, kMsgWarnings, "Warning:The name of the variable %s will be truncated to %d characters.",
                     static_cast<const char *>(v->name), static_cast<int32_t>(kNameSize));
        // The message above prints the full name, and only then is it cut. Cutting at a plain 16
        // bytes could split a multibyte character.
        name.resize(static_cast<size_t>(utf8_fit_bytes(name.c_str(), static_cast<int32_t>(kNameSize))));
    }
    // Each try starts again from the cut name, so suffixes do not pile up: a third "gdp" becomes
    // "gdp_2", not "gdp_1_1". A 16-byte name gives up its last two bytes, or more at a character
    // boundary, to make room for "_1".
    std::string unique = name;
    for (int k = 1; taken.count(unique) != 0; ++k) {
        const std::string suffix = "_" + std::to_string(k);
        std::string base = name;
        if (base.size() + suffix.size() > kNameSize)
            base.resize(static_cast<size_t>(
                utf8_fit_bytes(base.c_str(), static_cast<int32_t>(kNameSize - suffix.size()))));
        unique = base + suffix;
    }
    // Names are taken in series order, so the first holder of a name keeps it and later ones get
    // the suffix.
    taken.insert(unique);
    return unique;
}

// Fixed-width text padded with spaces and without a terminating zero. Longer text is cut at size
// bytes wherever that falls, so callers shorten it on a character boundary first.
void put_text(unsigned char *at, size_t size, const std::string &text) {
    std::memset(at, ' ', size);
    std::memcpy(at, text.data(), std::min(size, text.size()));
}

// The way out of a close that cannot finish. The text is composed into a local buffer and the
// state released before the fatal error is raised, as nothing after that call runs.
[[noreturn]] void close_fails(Environment *env, int32_t code) {
    char composed[kMessageBufferSize];
    composed[0] = '\0';
    compose_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, composed, 0, sizeof composed);
    env->transfer.output_state.reset();
    raise_fatal_errorf(env, "%s%s%s%s%d.%s", "Error:\t", "The output RATS file [", env->transfer.output_path,
                       "] is incomplete due to the error ", code, composed);
}

// Writes at the current position, so blocks have to be passed in the order of their block numbers.
// A null file, a short write or an error bit left on the file all count as failure.
void write_block(Environment *env, const unsigned char *block) {
    FileObject *f = env->transfer.output_file;
    if (f == nullptr || fobj_write(f, block, static_cast<int32_t>(kBlock)) != static_cast<int32_t>(kBlock) ||
        (f->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0)
        fail(kErrWrite);
}

// The caller must have counted this record in s.date.stored already, since a count of 1 marks the
// first date. The time of day is dropped, so two records on the same day have span 0 and are
// refused.
void record_date(Environment *env, RatsWriterState &s, double value) {
    const double day = std::trunc(value);
    if (s.date.stored == 1) {
        s.start = day;
        DateParts p;
        date_value_to_parts(day, &p);
        send_message(env, kMsgInfo, "Info:\tThe start date defined by the variable [%s] is set to: %02d/%02d/%d",
                     static_cast<const char *>(s.date.variable->name), p.day, p.month + 1, p.year);
    } else {
        // Every pair is tested, not just the first: the first pair settles an automatic frequency,
        // and each later pair must show the same one. Dates 1 January, 1 February, 1 April give
        // monthly and then kErrOtherFrequency, as 1 February to 1 April fits no supported step.
        const int32_t found = detect_frequency(s.previous_date, day);
        if (s.frequency == kAutosense) {
            if (found == kAutosense) fail(kErrNoFrequency);
            s.frequency = found;
        } else if (found != s.frequency) {
            fail(kErrOtherFrequency);
        }
    }
    s.previous_date = day;
}

}  // namespace

// Chooses the date reference and the series, then settles the start and frequency as far as the
// options allow. With a date reference, the start and any automatic frequency come later, from
// record_date. Returns 0, or -1 after reporting the error.
int32_t rats_open_output(Environment *env) {
    TransferState &t = env->transfer;
    try {
        // Tested before make_state is given the slot, so a state already there is left alone.
        if (t.output_state != nullptr) fail(kErrSlotInUse);
        RatsWriterState &s = make_state<RatsWriterState>(t.output_state);
        s.mode = option_number(env, kOptRatsDateVar);
        const char *wanted = option_text(env, kOptRatsDateVarName);
        // A null, empty or "none" option means no name was given, and then kNamedDateVar matches
        // nothing.
        const bool named = wanted != nullptr && wanted[0] != '\0' && std::strcmp(wanted, "none") != 0;
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            if (!v->selected) continue;
            const bool dated = v->type == kTypeDate || v->type == kTypeDateTime;
            bool reference = false;
            // The first match wins. Date variables that are not chosen go on to the numeric type
            // test below like any other variable.
            if (dated && !s.has_date) {
                if (s.mode == kFirstDateVar) {
                    send_message(env, kMsgInfo,
                                 "Info:\tFirst found input date variable [%s] will be used as the date reference "
                                 "variable.",
                                 static_cast<const char *>(v->name));
                    reference = true;
                } else if (s.mode == kNamedDateVar && named && std::strcmp(wanted, v->name) == 0) {
                    send_message(env, kMsgInfo,
                                 "Info:\tThe user requested to use the input variable [%s] as the date reference "
                                 "variable.",
                                 static_cast<const char *>(v->name));
                    reference = true;
                }
            }
            if (reference) {
                s.has_date = true;
                s.date.variable = v;
            } else if (v->type >= kTypeByte && v->type <= kTypeDouble) {
                RatsSeriesBuffer b;
                b.variable = v;
                s.series.push_back(std::move(b));
            } else {
                send_message(env, kMsgWarnings,
                             "Warning:The variable %s will be excluded from the transfer because only numeric data "
                             "types can be used in RATS time series.",
                             static_cast<const char *>(v->name));
            }
        }
        if (s.mode == kNoDateVar) {
            // The option counts from 0 without an automatic choice, so 1 is added to reach the
            // enum: 0 becomes kBusinessDaily and 4 becomes kAnnual. Numbers outside the range are
            // clamped.
            s.frequency = std::clamp(option_number(env, kOptRatsDateFreq), 0, 4) + 1;
            const char *text = option_text(env, kOptRatsStartDate);
            DateParts p{};
            if (text == nullptr || date_parse(env_date_names(env), "[%d[/]%m[/]%y]", text, &p) != 0) fail(kErrStartDate);
            send_message(env, kMsgInfo,
                         "Info:\tThe output RATS file will use the user-defined frequency set to \"%s\", the start "
                         "date [DD/MM/YYYY] is set to: %s",
                         kFrequencyNames[s.frequency], text);
            double value = 0;
            // The parts go to a date value and back, so a date that either conversion refuses
            // stops the transfer at open. The value is cut to a whole day afterwards.
            if (date_parts_to_value(p, &value) != 0) fail(kErrStartValue);
            if (date_value_to_parts(value, &p) != 0) fail(kErrStartParts);
            s.start = std::trunc(value);
        } else {
            // This option does have an automatic choice, so its numbers match the enum without a
            // shift.
            s.frequency = std::clamp(option_number(env, kOptRatsVarDateFreq), 0, 5);
            // A frequency asked for without a date variable has no start to count from.
            if (!s.has_date && s.frequency != kAutosense) fail(kErrFrequencyUndated);
            // Applies only to the first-date mode. A named reference that was not found leaves
            // undated false and the frequency automatic, and close then stops with kErrFrequency.
            s.undated = s.mode == kFirstDateVar && !s.has_date && s.frequency == kAutosense && !s.series.empty();
            if (s.undated)
                send_message(env, kMsgWarnings,
                             "Warning:No date or datetime variable was found; the RATS series are written undated.");
        }
        return 0;
    } catch (const RatsFailure &e) {
        report_module_error(env, kModuleErrorOutput, e.code, kModuleErrorDictionary, 0);
        return -1;
    }
}

// Adds one record to every series. The position in a buffer stands for the date, so each series
// must take a value, an NA code or a leading count from each record. Returns 0, or -2 after an
// error.
int32_t rats_write_record(Environment *env) {
    RatsWriterState *s = state_of(env);
    try {
        // Once a record has failed, later ones are refused here before any buffer changes.
        if (s == nullptr || s->failed) fail(kErrNoState);
        const unsigned char *buffer = env->transfer.record_buffer;
        if (s->has_date) {
            const Variable *v = s->date.variable;
            if (v->missing_now != 0) {
                send_message(env, kMsgErrors, "Error:\tThe date reference variable [%s] cannot have missing values.",
                             static_cast<const char *>(v->name));
                fail(kErrDateMissing);
            }
            double value;
            // The variable's place in the record is read as a double whatever its declared type,
            // and memcpy makes no demand on the alignment of the offset.
            std::memcpy(&value, buffer + v->offset, sizeof value);
            // Must come before record_date, which recognises the first record by this count being
            // 1.
            ++s->date.stored;
            try {
                record_date(env, *s, value);
            } catch (const RatsFailure &) {
                // Adds the variable's name to the report, then rethrows so that the outer handler
                // marks the state as failed and reports the code.
                send_message(env, kMsgErrors,
                             "Error:\tThe date reference variable [%s] must contain valid and sorted data, described "
                             "by one of the supported frequencies. Korrapin cannot determine the used frequency.",
                             static_cast<const char *>(v->name));
                throw;
            }
        }
        for (RatsSeriesBuffer &b : s->series) {
            const Variable *v = b.variable;
            // Every missing code is missing: a lettered code must not reach the file as a number.
            if (v->missing_now != 0) {
                // After the first present value a gap has to be stored, or later values would
                // slide to earlier dates. Before it, counting is enough, because series_start
                // moves the start by that many periods.
                if (b.present || s->undated) b.add(na_code());
                else ++b.leading;
                continue;
            }
            double value;
            std::memcpy(&value, buffer + v->offset, sizeof value);
            // A NaN not flagged as missing is stored as the NA code but still marks the series as
            // present, so one at the start does not move the start date. At the end it is trimmed
            // like other NA codes.
            if (std::isnan(value)) value = na_code();
            b.add(value);
            b.present = true;
        }
        return 0;
    } catch (const RatsFailure &e) {
        if (s != nullptr) s->failed = true;
        report_module_error(env, kModuleErrorOutput, e.code, kModuleErrorData, 0);
        return -2;
    }
}

// Lays out all block numbers first, then writes the blocks strictly in that order, so links can
// point forward to blocks not yet written. Any failure in this work ends in close_fails.
int32_t rats_close_output(Environment *env) {
    RatsWriterState *s = state_of(env);
    if (s == nullptr) close_fails(env, kErrNoStateAtClose);
    if (s->failed) {
        env->transfer.output_state.reset();
        return 0;  // the transfer failed already and its output is deleted
    }
    try {
        // Both tables are indexed by Frequency. Entry 0 only fills the place of kAutosense;
        // undated series take their values separately below.
        static constexpr int16_t kSchemes[] = {0, kSchemePerWeek, kSchemeDaily, kSchemePerYear, kSchemePerYear,
                                               kSchemePerYear};
        static constexpr int32_t kPeriods[] = {0, 5, 7, 12, 4, 1};
        // A date reference with fewer than two records never settles an automatic frequency, and
        // the transfer stops here.
        if (!s->undated && (s->frequency < kBusinessDaily || s->frequency > kAnnual)) fail(kErrFrequency);
        if (s->mode != kNoDateVar && !s->undated)
            send_message(env, kMsgInfo,
                         "Info:\tThe date frequency [DD/MM/YYYY] used for writing the output file is set to: \"%s\".",
                         kFrequencyNames[s->frequency]);

        // Block numbers: the header, then per series its directory and ceil(values / 31) blocks (at
        // least one), the trailing missing values left out first.
        std::vector<int64_t> kept(s->series.size());
        int64_t blocks = 1;
        for (size_t i = 0; i < s->series.size(); ++i) {
            const RatsSeriesBuffer &b = s->series[i];
            // Trimming compares bit patterns, so it does not depend on how the NA code compares as
            // a number. It stops at one value, so an undated series of nothing but NA codes keeps
            // one; a dated series without values has n = 0.
            int64_t n = b.stored;
            while (n > 1 && std::bit_cast<uint64_t>(b.at(n - 1)) == kNaBits) --n;
            kept[i] = n;
            // One directory block plus the data blocks: 62 values take 1 + 2 blocks, 63 take 1 +
            // 3, and an empty series takes 1 + 1.
            blocks += 1 + std::max<int64_t>(1, (n + kValuesPerBlock - 1) / kValuesPerBlock);
        }
        // Block numbers are written as 32-bit integers, and blocks + 1 must fit as well. This is
        // checked before anything is written.
        if (blocks >= INT32_MAX) fail(kErrWrite);

        unsigned char block[kBlock] = {};
        std::memcpy(block + kMagicAt, "RAT4", 4);
        put_i32_le(static_cast<int32_t>(s->series.size()), block + kSeriesCountAt);
        // Blocks are numbered from 1, the header being block 1. Series of 40 and 10 values give
        // directories 2 and 5, data blocks 3, 4 and 6, and next free block 7.
        put_i32_le(static_cast<int32_t>(blocks + 1), block + kNextFreeAt);
        put_i32_le(2, block + kFirstDirectoryAt);
        // Repeats the counting to find where the last directory falls; with no series it stays 0.
        int64_t last_directory = 0, at = 2;
        for (size_t i = 0; i < s->series.size(); ++i) {
            last_directory = at;
            at += 1 + std::max<int64_t>(1, (kept[i] + kValuesPerBlock - 1) / kValuesPerBlock);
        }
        put_i32_le(static_cast<int32_t>(last_directory), block + kLastDirectoryAt);
        if (env->transfer.output_file == nullptr || fobj_seek64(env->transfer.output_file, 0, SEEK_SET) < 0)
            fail(53);
        write_block(env, block);

        std::set<std::string> taken;
        int64_t directory = 2, previous = 0;
        // From here dates are day numbers: the start option or first date counts from the epoch,
        // and the constant shifts it.
        const DayNumber common = static_cast<DayNumber>(s->start) + kEpochDayNumber;
        for (size_t i = 0; i < s->series.size(); ++i) {
            RatsSeriesBuffer &b = s->series[i];
            const Variable *v = b.variable;
            const int64_t n = kept[i];
            // The block is reused, so clearing it keeps the previous block's contents out. Fields
            // not set below, such as the comment of a series without a label, stay zero.
            std::memset(block, 0, sizeof block);
            put_text(block + kNameAt, kNameSize, series_name(env, v, taken));

            // A series without any present value keeps the common start, however many missing
            // values were counted.
            DayNumber start = b.present ? series_start(common, s->frequency, b.leading) : common;
            if (s->undated) start = kFirstDayNumber;
            DateParts p;
            if (start < kFirstDayNumber || date_day_to_parts(start, &p) != 0) fail(kErrFrequency);
            // DateParts months count from 0, so January is 0. Annual steps move only the year, so
            // the month comes from the common start.
            if (s->frequency == kAnnual && p.month != 0) {
                send_message(env, kMsgErrors,
                             "Error:\tThe annual period must start from the first month of the year (January), "
                             "transfer will be canceled.");
                fail(kErrAnnualStart);
            }
            if (b.leading == 1)
                send_message(env, kMsgInfo,
                             "Info:\tTS [%s], the first missing value has been excluded from the transfer, the start "
                             "date was adjusted accordingly.",
                             static_cast<const char *>(v->name));
            else if (b.leading > 1)
                send_message(env, kMsgInfo,
                             "Info:\tTS [%s], first %d missing values have been excluded from the transfer, the start "
                             "date was adjusted accordingly.",
                             static_cast<const char *>(v->name), static_cast<int32_t>(std::min<int64_t>(b.leading, INT32_MAX)));
            const int64_t trimmed = b.stored - n;
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
            if (trimmed >= 2)
                send_message(env, kMsgInfo,
                             "Info:\tTS [%s], last %d missing values have been excluded from the transfer, the total "
                             "number of records is %d.",
                             static_cast<const char *>(v->name), static_cast<int32_t>(trimmed), count);
            else if (trimmed == 1)
                send_message(env, kMsgInfo,
                             "Info:\tTS [%s], the last missing value has been excluded from the transfer, the total "
                             "number of records is %d.",
                             static_cast<const char *>(v->name), count);
            else
                send_message(env, kMsgInfo, "Info:\tTS [%s] the total number of records is %d.",
                             static_cast<const char *>(v->name), count);

            put_u16_le(static_cast<uint16_t>(s->undated ? kSchemeUndated : kSchemes[s->frequency]), block + kSchemeAt);
            put_i32_le(s->undated ? 1 : kPeriods[s->frequency], block + kPeriodsAt);
            put_u16_le(static_cast<uint16_t>(p.year), block + kStartYearAt);
            // For quarterly data the month field holds the quarter: August is month 7, and 7 / 3 +
            // 1 gives 3.
            const int32_t month_field = s->frequency == kQuarterly ? p.month / 3 + 1
                                        : s->frequency == kAnnual  ? 1
                                                                   : p.month + 1;
            put_u16_le(static_cast<uint16_t>(month_field), block + kStartMonthAt);
            put_u16_le(static_cast<uint16_t>(p.day), block + kStartDayAt);
            put_i32_le(count, block + kObservationsAt);
            // Quarterly, annual and undated series leave this field zero.
            if (!s->undated && s->frequency <= kMonthly) put_i32_le(start, block + kStartDayNumberAt);
            if (v->label != nullptr && v->label_length > 0) {
                std::string label(v->label, v->label_length);
                if (label.size() > kCommentSize) {
                    send_message(env, kMsgErrors, "Error:\tThe var. label %s will be truncated to %d characters.",
                                 static_cast<const char *>(v->name), static_cast<int32_t>(kCommentSize));
                    label.resize(static_cast<size_t>(utf8_fit_bytes(label.c_str(), static_cast<int32_t>(kCommentSize))));
                }
                put_text(block + kCommentAt, kCommentSize, label);
                // The second comment line is filled with spaces, while the count says that one
                // line is in use.
                put_text(block + kCommentAt + kCommentSize, kCommentSize, "");
                put_u16_le(1, block + kCommentCountAt);
            }
            // Must give the same number as the counting passes above, or the links and the header
            // would point at the wrong blocks.
            const int64_t data_blocks = std::max<int64_t>(1, (n + kValuesPerBlock - 1) / kValuesPerBlock);
            const int64_t first = directory + 1;
            // Directories form a chain with 0 at both ends. The forward link is the block after
            // this series' data: with 40 values in blocks 3 and 4, it is 5.
            put_i32_le(static_cast<int32_t>(previous), block + kBackLinkAt);
            put_i32_le(i + 1 < s->series.size() ? static_cast<int32_t>(first + data_blocks) : 0, block + kForwardLinkAt);
            put_i32_le(static_cast<int32_t>(first), block + kFirstDataAt);
            write_block(env, block);

            for (int64_t k = 0; k < data_blocks; ++k) {
                const int64_t number = first + k;
                const int64_t from = k * kValuesPerBlock;
                // For 40 values the blocks hold 31 and 9. The lower limit serves an empty series,
                // whose single block holds none.
                const int64_t here = std::clamp<int64_t>(n - from, 0, kValuesPerBlock);
                std::memset(block, 0, sizeof block);
                const bool last = k + 1 == data_blocks;
                // The first block, a middle one and a full last one link to the block after them;
                // past the end of the file that is no block, and gretl refuses such a link.
                int64_t forward = k == 0 || !last || here == kValuesPerBlock ? number + 1 : 0;
                // One series of 31 values makes 3 blocks; its full data block 3 would link to
                // block 4, so the link becomes 0.
                if (forward > blocks) forward = 0;
                put_i32_le(k == 0 ? 0 : static_cast<int32_t>(number - 1), block + kBackLinkAt);
                put_i32_le(static_cast<int32_t>(forward), block + kForwardLinkAt);
                // Places after the last value stay zero from the memset; the observation count in
                // the directory tells where the data ends.
                for (int64_t j = 0; j < here; ++j) put_f64_le(b.at(from + j), block + kValuesAt + 8 * static_cast<size_t>(j));
                write_block(env, block);
            }
            // Frees each series once it is written, so memory falls as the file grows. at() must
            // not be called on this series afterwards.
            b.chunks.clear();
            previous = directory;
            directory = first + data_blocks;
        }
    } catch (const RatsFailure &e) {
        close_fails(env, e.code);
    }
    env->transfer.output_state.reset();
    return 0;
}

}  // namespace kr
