// The RATS reader. Series of different frequencies and starts are joined on a daily calendar:
// a record is a day on which at least one selected series has an observation, dated by the first
// variable "freq", with every other series missing that day. The series are merged in date order,
// each with a cursor over its own chain of data blocks, read one block at a time as the calendar
// reaches it; a day on which every value is NaN (or the writer's NA code) gives no record.
//
// Dates follow the directory's scheme and periods: per year (monthly, quarterly, annual; the
// series starts on the first of its month, the quarter field naming the quarter), business days
// (Monday to Friday) and weeks. Undated series (scheme 0) are left out beside dated ones; a file
// of undated series only is read by observation: record k holds observation k of every series
// (missing past a series' end), without "freq", and the start fields are not used. Every chain the file names is bounded by the file: a block number
// lies inside it, no block is visited twice, and a series announces no more values than its
// blocks can hold.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/econometric/rats.h"
#include "formats/econometric/rats_layout.h"
#include "platform/byte_order.h"
#include "platform/dates.h"
#include "platform/file_object.h"

namespace kr {

namespace {

using namespace rats;

enum ReadError : int32_t {
    kErrNoSeries = 3,
    kErrNoState = 11,
    kErrNoSupported = 10,
    kErrStructure = 14,
    kErrScheme = 15,
    kErrNotLinear = 16,
    kErrBadDate = 48,
    kErrNotRats = 50,
    kErrVersion = 51,
    kErrDataChain = 62,
    kErrDirectoryChain = 63,
    kErrHeaderRead = 100,
    kErrDirectoryRead = 101,
    kErrDataRead = 103,
    kErrDataSeek = 112,
    kErrDirectorySeek = 113,
};

struct RatsFailure {
    int32_t code;
};

[[noreturn]] void fail(int32_t code) { throw RatsFailure{code}; }

enum BlockMark : uint8_t { kUnseen = 0, kDirectoryBlock = 1, kDataBlock = 2 };

struct RatsSeriesRecord {
    std::string name;
    std::string label;  // comment line 1
    int32_t observations = 0;
    int32_t first_data = 0;
    int32_t scheme = 0;
    int32_t periods = 0;
    int32_t start_year = 0, start_month = 0, start_day = 0;
    Variable *variable = nullptr;

    // The calendar: the first day and the step state after the first step.
    DayNumber start = 0;
    int32_t position = 0;  // business days: 0 Monday to 4 Friday (a weekend start counts on)
    // The delivery cursor: the observation to deliver next and its day.
    int32_t delivered = 0;
    DayNumber next = 0;
    // The data chain: the block in the buffer, the values left in it, the next slot.
    unsigned char block[kBlock] = {};
    int32_t block_number = 0;
    int32_t left_in_block = 0;
    int32_t slot = 0;
    int32_t values_read = 0;
    bool backward = false;
};

struct RatsReaderState : ModuleState {
    std::vector<RatsSeriesRecord> series;  // the supported series, in directory order
    std::vector<uint8_t> marks;            // BlockMark by block number
    int32_t file_blocks = 0;
    int32_t announced = 0;
    bool calendar_ready = false;
    bool undated = false;  // every series read is undated: records are observations
    std::vector<RatsSeriesRecord *> active;  // the selected series
};

RatsReaderState *state_of(Environment *env) { return state_as<RatsReaderState>(env->transfer.input_state); }

void read_block(Environment *env, const RatsReaderState &s, int32_t number, unsigned char *out, int32_t seek_error,
                int32_t read_error) {
    if (number < 1 || number > s.file_blocks) fail(read_error);
    FileObject *f = env->transfer.input_file;
    if (fobj_seek64(f, static_cast<int64_t>(number - 1) * static_cast<int64_t>(kBlock), SEEK_SET) < 0) fail(seek_error);
    if (fobj_read(f, out, static_cast<int32_t>(kBlock)) != static_cast<int32_t>(kBlock)) fail(read_error);
}

int16_t i16_at(const unsigned char *b, size_t at) { return static_cast<int16_t>(get_u16_le(b + at)); }

// The day of observation k (from 0) of a series.
int64_t day_of(const RatsSeriesRecord &r, int64_t k) {
    switch (r.scheme) {
        case kSchemePerYear: {
            if (k > INT32_MAX / 12) return -1;
            return date_add_to_day(r.start, 0, static_cast<int32_t>(k * (12 / r.periods)), 0, 0);
        }
        case kSchemeDaily: return r.start + 7 * k;
        default: {
            if (k == 0) return r.start;
            // The first step: one day from Monday to Thursday, three from Friday (or a weekend);
            // then whole weeks of five business days.
            const int64_t first = r.position < 4 ? r.start + 1 : r.start + 3;
            const int64_t at = r.position < 4 ? r.position + 1 : 0;
            const int64_t total = at + (k - 1);
            return first - at + 7 * (total / 5) + total % 5;
        }
    }
}

bool in_calendar(int64_t day) { return day >= kFirstDayNumber && day <= kLastDayNumber; }

// Each value needs its block: a series cannot announce more than the file holds.
void check_observations(const RatsReaderState &s, const RatsSeriesRecord &r) {
    const int64_t blocks = (static_cast<int64_t>(r.observations) + kValuesPerBlock - 1) / kValuesPerBlock;
    if (blocks > s.file_blocks) fail(kErrDataChain);
}

// The start of a series and the bounds of its values in the file.
void prepare_series(RatsReaderState &s, RatsSeriesRecord &r) {
    check_observations(s, r);
    if (s.undated) return;
    DateParts p;
    p.year = r.start_year;
    p.day = 1;
    if (r.scheme == kSchemePerYear) {
        if (r.periods == 12) {
            p.month = r.start_month - 1;
        } else if (r.periods == 4) {
            if (r.start_month < 1 || r.start_month > 4) fail(kErrBadDate);
            p.month = 3 * r.start_month - 3;
        } else {
            p.month = 0;
        }
    } else {
        p.month = r.start_month - 1;
        p.day = r.start_day;
    }
    if (p.year < 1 || p.month < 0 || p.month > 11 || p.day < 1 || p.day > date_month_length(p.year, p.month))
        fail(kErrBadDate);
    r.start = date_parts_to_day(p);
    if (!in_calendar(r.start)) fail(kErrBadDate);
    r.position = static_cast<int32_t>((r.start + 6) % 7);  // days since Monday (day numbers: 0 is Sunday)
    if (r.observations > 0 && !in_calendar(day_of(r, r.observations - 1))) fail(kErrBadDate);
}

void reset_cursor(RatsSeriesRecord &r) {
    r.delivered = 0;
    r.next = r.start;
    r.block_number = 0;
    r.left_in_block = 0;
    r.slot = 0;
    r.values_read = 0;
    r.backward = false;
}

void set_up_calendar(Environment *env, RatsReaderState &s) {
    s.active.clear();
    for (RatsSeriesRecord &r : s.series) {
        if (r.variable == nullptr || !r.variable->selected) continue;
        prepare_series(s, r);
        reset_cursor(r);
        s.active.push_back(&r);
    }
    for (uint8_t &m : s.marks)
        if (m == kDataBlock) m = kUnseen;
    (void)env;
    s.calendar_ready = true;
}

double next_value(Environment *env, RatsReaderState &s, RatsSeriesRecord &r) {
    if (r.left_in_block == 0) {
        int32_t number;
        if (r.values_read == 0) {
            number = r.first_data;
        } else {
            const int32_t forward = get_i32_le(r.block + kForwardLinkAt);
            if (forward > 0 && !r.backward) {
                number = forward;
            } else {
                r.backward = true;
                number = get_i32_le(r.block + kBackLinkAt);
                if (number < 1) fail(kErrDataChain);
            }
        }
        if (number < 1 || number > s.file_blocks) fail(kErrDataRead);
        if (s.marks[static_cast<size_t>(number)] != kUnseen) fail(kErrDataChain);
        s.marks[static_cast<size_t>(number)] = kDataBlock;
        read_block(env, s, number, r.block, kErrDataSeek, kErrDataRead);
        r.block_number = number;
        r.left_in_block = std::min(kValuesPerBlock, r.observations - r.values_read);
        r.slot = 0;
    }
    const double value = get_f64_le(r.block + kValuesAt + 8 * static_cast<size_t>(r.slot));
    ++r.slot;
    --r.left_in_block;
    ++r.values_read;
    return value;
}

bool is_missing(double value) { return std::isnan(value) || std::bit_cast<uint64_t>(value) == kNaBits; }

void store(Environment *env, const Variable *v, double value) {
    std::memcpy(env->transfer.record_buffer + v->offset, &value, sizeof value);
}

// Undated series: one record per observation, up to the longest series; a record of missing
// values only is still a record, since its position is all that identifies it.
int32_t deliver_observation(Environment *env, RatsReaderState &s) {
    bool more = false;
    for (const RatsSeriesRecord *r : s.active) more = more || r->delivered < r->observations;
    if (!more) return -1;
    for (RatsSeriesRecord *r : s.active) {
        Variable *v = r->variable;
        if (r->delivered < r->observations) {
            const double value = next_value(env, s, *r);
            ++r->delivered;
            if (!is_missing(value)) {
                v->missing_now = 0;
                store(env, v, value);
                continue;
            }
        }
        v->missing_now = kMissingSystem;
        store(env, v, 0);
    }
    return 0;
}

int32_t deliver(Environment *env, RatsReaderState &s) {
    if (s.undated) return deliver_observation(env, s);
    TransferState &t = env->transfer;
    for (;;) {
        int64_t day = INT64_MAX;
        for (const RatsSeriesRecord *r : s.active)
            if (r->delivered < r->observations) day = std::min<int64_t>(day, r->next);
        if (day == INT64_MAX) return -1;
        bool present = false;
        for (RatsSeriesRecord *r : s.active) {
            Variable *v = r->variable;
            if (r->delivered < r->observations && r->next == day) {
                const double value = next_value(env, s, *r);
                ++r->delivered;
                if (r->delivered < r->observations) r->next = static_cast<DayNumber>(day_of(*r, r->delivered));
                if (!is_missing(value)) {
                    v->missing_now = 0;
                    store(env, v, value);
                    present = true;
                    continue;
                }
            }
            v->missing_now = kMissingSystem;
            store(env, v, 0);
        }
        if (!present) continue;
        Variable *date = t.variables;
        if (date != nullptr && date->selected) {
            date->missing_now = 0;
            store(env, date, static_cast<double>(day - kEpochDayNumber));
        }
        return 0;
    }
}

void read_directory(Environment *env, RatsReaderState &s) {
    TransferState &t = env->transfer;
    const int64_t length = fobj_length64(t.input_file);
    s.file_blocks = static_cast<int32_t>(std::clamp<int64_t>(length / static_cast<int64_t>(kBlock), 0, INT32_MAX - 1));
    s.marks.assign(static_cast<size_t>(s.file_blocks) + 1, kUnseen);

    unsigned char header[kBlock];
    if (s.file_blocks < 1) fail(kErrHeaderRead);
    read_block(env, s, 1, header, kErrHeaderRead, kErrHeaderRead);
    if (std::memcmp(header + kMagicAt, "RAT", 3) != 0) fail(kErrNotRats);
    if (header[kMagicAt + 3] != '4') fail(kErrVersion);
    s.announced = get_i32_le(header + kSeriesCountAt);
    if (s.announced < 1) fail(kErrNoSeries);
    if (s.announced >= s.file_blocks) fail(kErrDirectoryChain);  // every series needs a block of its own
    s.marks[1] = kDirectoryBlock;

    int32_t next = get_i32_le(header + kFirstDirectoryAt);
    bool backward = false;
    unsigned char d[kBlock];
    std::vector<RatsSeriesRecord> undated;
    for (int32_t i = 0; i < s.announced; ++i) {
        if (next < 1 || next > s.file_blocks) fail(kErrDirectoryRead);
        if (s.marks[static_cast<size_t>(next)] != kUnseen) fail(kErrDirectoryChain);
        s.marks[static_cast<size_t>(next)] = kDirectoryBlock;
        read_block(env, s, next, d, kErrDirectorySeek, kErrDirectoryRead);
        const int32_t forward = get_i32_le(d + kForwardLinkAt);
        const int32_t back = get_i32_le(d + kBackLinkAt);
        if (i + 1 < s.announced) {
            if (!backward && forward >= 1) {
                next = forward;
            } else {
                backward = true;
                if (back < 1) fail(kErrDirectoryChain);
                next = back;
            }
        }

        RatsSeriesRecord r;
        std::string name(reinterpret_cast<const char *>(d + kNameAt), kNameSize);
        name.resize(strnlen(name.c_str(), kNameSize));
        while (name.size() > 1 && name.back() == ' ') name.pop_back();
        r.name = name;
        const int16_t structure = i16_at(d, kStructureAt);
        if (structure < 0 || structure > 2) fail(kErrStructure);
        if (structure != 0) fail(kErrNotLinear);
        r.scheme = i16_at(d, kSchemeAt);
        if (r.scheme < 0 || r.scheme > 5) fail(kErrScheme);
        r.periods = static_cast<int16_t>(get_u16_le(d + kPeriodsAt));
        r.start_year = i16_at(d, kStartYearAt);
        r.start_month = i16_at(d, kStartMonthAt);
        r.start_day = i16_at(d, kStartDayAt);
        r.observations = std::max(get_i32_le(d + kObservationsAt), 0);
        r.first_data = get_i32_le(d + kFirstDataAt);
        if (i16_at(d, kCommentCountAt) >= 1) {
            std::string comment(reinterpret_cast<const char *>(d + kCommentAt), kCommentSize);
            comment.resize(strnlen(comment.c_str(), kCommentSize));
            while (!comment.empty() && comment.back() == ' ') comment.pop_back();
            r.label = comment;
        }
        const bool dated = r.scheme >= kSchemePerYear && r.scheme <= kSchemeDaily;
        const bool standard = (r.scheme == kSchemePerYear && (r.periods == 1 || r.periods == 4 || r.periods == 12)) ||
                              (r.scheme == kSchemePerWeek && r.periods == 5) ||
                              (r.scheme == kSchemeDaily && r.periods == 7);
        if (r.scheme == kSchemeUndated) {
            undated.push_back(std::move(r));
            continue;
        }
        if (!dated) {
            send_message(env, kMsgWarnings,
                         "Warning:The time series %s will be excluded from the analysis since it contains undated "
                         "data.",
                         r.name.c_str());
            continue;
        }
        if (!standard) {
            send_message(env, kMsgWarnings,
                         "Warning:The time series %s will be excluded from the analysis since it does not use "
                         "standard frequency.",
                         r.name.c_str());
            continue;
        }
        s.series.push_back(std::move(r));
    }
    if (s.series.empty() && !undated.empty()) {
        s.undated = true;
        s.series = std::move(undated);
        send_message(env, kMsgInfo, "Info:\tThe time series of the input file are undated: each record is an observation.");
    }
    for (const RatsSeriesRecord &r : undated)
        send_message(env, kMsgWarnings,
                     "Warning:The time series %s will be excluded from the analysis since it contains undated data.",
                     r.name.c_str());
    if (s.series.empty()) fail(kErrNoSupported);
    send_message(env, kMsgInfo, "Info:\tThe input file contains %d time series, %d of them are supported",
                 s.announced, static_cast<int32_t>(s.series.size()));

    var_list_alloc(env, static_cast<int32_t>(s.series.size()) + (s.undated ? 0 : 1));
    Variable *v = t.variables;
    if (!s.undated) {
        var_set_name(env, v, "freq");
        v->type = kTypeDate;
        v->print_width = 10;
        v->input_width = 8;
        v->selected = 1;
        v = v->next;
    }
    for (RatsSeriesRecord &r : s.series) {
        var_set_name(env, v, r.name.c_str(), r.name.size());
        if (!r.label.empty()) enc_set_var_label(env, v, r.label.c_str(), static_cast<int32_t>(r.label.size()));
        v->type = kTypeDouble;
        v->native_type = kTypeDouble;
        v->print_width = 17;
        v->input_width = 8;
        v->decimals = kDecimalsNone;
        v->selected = 1;
        r.variable = v;
        v = v->next;
    }
}

}  // namespace

int32_t rats_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    try {
        if (t.input_state != nullptr) fail(6);
        RatsReaderState &s = make_state<RatsReaderState>(t.input_state);
        read_directory(env, s);
        return 0;
    } catch (const RatsFailure &e) {
        report_module_error(env, kModuleErrorInput, e.code, kModuleErrorDictionary, 0);
        return -1;
    }
}

int32_t rats_read_record(Environment *env) {
    RatsReaderState *s = state_of(env);
    try {
        if (s == nullptr) fail(kErrNoState);
        if (!s->calendar_ready) set_up_calendar(env, *s);
        return deliver(env, *s);
    } catch (const RatsFailure &e) {
        report_module_error(env, kModuleErrorInput, e.code, kModuleErrorData, 0);
        return -2;
    }
}

int32_t rats_restore_position(Environment *env) {
    RatsReaderState *s = state_of(env);
    if (s == nullptr) return kErrNoState;
    s->calendar_ready = false;
    return 0;
}

int32_t rats_close_input(Environment *env) {
    if (state_of(env) == nullptr) return kErrNoState;
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
