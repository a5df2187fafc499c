// The optimisation pre-pass: before an output opens, the data is read once to find for every
// selected variable the smallest storage type that holds its values (byte, int, long, float,
// double; date or time for datetimes without the other part), the widths and decimals its values
// need, and the number of cases. The pass reads the input in read-only mode between a saved and a
// restored input position, so the transfer reads the same records again; for caller-built records
// the caller hands each record to the pass itself.
//
// Exports (korrapin.h): KR_OptimizeInit, KR_OptimizeInitIntEx, KR_OptimizeInitEx,
// KR_OptimizeInitExInt, KR_MemOptimizeInit, KR_OptimizeDo, KR_OptimizeRecord, KR_OptimizeClose.
#pragma once

#include <cstdint>
#include <vector>

#include "core/environment.h"

namespace kr {

// Flags of the init exports.
enum OptimizeFlag : int32_t {
    kOptimizeFloatTest = 1,      // a fraction counts as float only when a 4-byte float keeps it
    kOptimizeDropConstants = 2,  // a numeric variable with one value in every record is deselected
    kOptimizeMeasureWidths = 4,  // formatted numeric widths and decimals are measured
    kOptimizeAllVariables = 8,   // also variables whose type the caller set or that were optimised
    kOptimizeInMemory = 16,      // records come from the caller (caller-built records)
};

// Bits of VariableStatistics::date_time_parts.
constexpr int32_t kSawDayPart = 1;
constexpr int32_t kSawTimePart = 2;

// What the pass saw of one variable.
struct VariableStatistics {
    double minimum;
    double maximum;            // strings: the longest encoded length
    int32_t has_fraction;
    int32_t not_float_exact;
    int32_t widest_text;       // the longest shortest-form text of a value
    int32_t most_decimals;
    int32_t most_integer_digits;
    int32_t date_time_parts;   // kSawDayPart, kSawTimePart
    int32_t values_counted;
    int32_t missing_kind;      // 0 none, 1 system missing seen, 2 a lettered missing value seen
    // With measured widths: the most decimals and the most characters before the point (sign
    // included) of the shortest fixed-point text that reads back as each value, for outputs
    // whose fields hold numbers in fixed-point text and no exponent.
    int32_t fixed_decimals;
    int32_t fixed_integer_width;
};

// A pass over every record of an input whose reader parses on worker threads may leave the
// statistics of whole blocks of records to those threads: the plan names the variables the pass
// examines and where their values lie in a record image, a block gathers over consecutive records
// of a worker, and the reader brings each block into the pass in the records' order: merged when
// the pass took every record of the block and nothing else between them, else record by record.
// The plan exists only where a record reaches the pass as its reader made it (no row filter, no
// skipped records, no string conversion on the way or in the measuring).
struct PrepassSlot {
    Variable *variable;   // the caller's thread only (the string byte totals)
    int32_t number;       // list position: the statistics and missing code index
    uint32_t offset;
    uint32_t storage_width;
    uint8_t text;
    uint8_t dated;
};

struct PrepassPlan {
    const PrepassSlot *slots;
    int32_t slot_count;
    int32_t float_test;
    int32_t extended;      // lettered missing values are told from system missing
    int32_t string_limit;  // the output's string width limit (0: none)
    int32_t totals_bytes;  // the output keeps the strings' byte totals
};

// What a worker gathered over consecutive records, one entry per slot of the plan. A NaN makes
// the block inexact: merged after other records, it would not give what the order gives.
struct PrepassBlock {
    std::vector<VariableStatistics> statistics;
    std::vector<uint64_t> string_bytes;
    uint32_t records = 0;
    bool exact = true;
    void start(const PrepassPlan &plan);
    void add(const PrepassPlan &plan, const unsigned char *image, const uint16_t *missing);
};

// The current pass's plan, or null when its records go through the pass one by one.
const PrepassPlan *prepass_plan(const Environment *env);
// Examines a record image (the record just read) in the pass.
void prepass_examine_image(Environment *env, const unsigned char *image, const uint16_t *missing);
// Adds a block's statistics to the pass, after the records examined so far.
void prepass_merge_block(Environment *env, const PrepassBlock &block);

class PrepassNumberBlock;

// The pass's state, one per environment in optimize_state (general arena, so it lives until the
// files close).
struct OptimizeState {
    int32_t float_test;
    int32_t drop_constants;
    int32_t records_examined;
    int32_t measure_widths;
    int32_t saved_user_missing;
    int32_t all_variables;
    int32_t in_memory;
    int32_t pass_mode;  // 2 for database outputs, whose string lengths count 2-byte units; else 1
    VariableStatistics *statistics;  // one per variable of the list, in list order
    int32_t statistics_count;
    int32_t saved_transfer_mode;
    RecordRoutine saved_fetch_record;
    int32_t finished;  // the finishing step ran: a second one changes nothing
    int32_t read_to_end;  // the pass read every record of the input, not the first ones only
    // A pass over every record reads ahead on the reader's worker threads where the reader has
    // them, from its first read to the finishing step (across the calls of a chunked pass); the
    // stop of those threads, or null when they did not start.
    int32_t parallel_tried;
    void (*parallel_end)(Environment *env);
    PrepassPlan plan;  // slot_count 0 without one
    int32_t has_plan;
    // Set by the reader when the statistics of the record it just read come with the record's
    // block; cleared before each read.
    int32_t record_in_block;
    // The numbers the pass gathered and has not yet examined, while a call runs.
    PrepassNumberBlock *pending_numbers;
};

// 0, or -1 when the read-only start or the position save failed.
int optimize_init(int handle, Environment *env, int32_t flags);
// Examines up to limit records (0: all); done, when given, is set at the end of the pass. The
// records examined in this call, -1 on a failure, or the finishing step's failure.
int optimize_run(int handle, Environment *env, int32_t limit, int32_t *done);
// Adds the current record to the statistics: 0, or -1 when a string cannot be encoded.
int optimize_record(Environment *env);
// Chooses types and widths from the statistics and returns the input to its saved position: 0 or
// -1. Runs once; later calls answer 0.
int optimize_finish(int handle, Environment *env);
// 1 when the value fits a 4-byte float: its binary exponent within -120..124 (zero always
// fits), and with float_test the value survives the round trip through a float unchanged.
int is_exact_float(const double *value, int float_test);
// True when the numeric kind of the variable (at its list position) is known to hold its values:
// the caller chose the kind, or a finished pass over every record of the input chose it (and for
// a float, tested that a 4-byte float keeps each value exactly). A kind taken from the input's
// display format alone, or from the first records only, proves nothing of the values: an output
// that stores the kind in fewer bytes than a double may do so only when this answers true.
bool prepass_proved_kind(const Environment *env, const Variable *v, int32_t position);

// The smallest and largest value the pre-pass saw of the variable at the list position; false
// when the pass did not run or saw no value.
bool optimize_value_range(const Environment *env, int32_t position, double *minimum, double *maximum);
// What a finished pass saw of the variable at the list position, or null without one.
const VariableStatistics *prepass_statistics(const Environment *env, int32_t position);
// The unbiased binary exponent of the value as a double stores it (-1023 for zero and subnormals,
// 1024 for infinities and NaNs).
int double_exponent(const double *value);

}  // namespace kr
