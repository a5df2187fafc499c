// Output names and record strings at output opening and on the per-record path.
//
// BM_ConvertOutputNames converts 10,000 names, each base name appearing ten times, to the SAS
// version-5 rules, so that nine names in ten need suffixes found through the name table;
// `ns/name` is the time per name. BM_InputRecordStrings transcodes the 20 string fields (40
// Latin-1 bytes each) of 100,000 records to UTF-8 in place, as the fetch step does after each
// read; BM_OutputRecordWidths runs the write step's width check over the same record without an
// output converter. `ns/record` is the time per record.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/name_conversion.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "core/transcode_dictionary.h"
#include "korrapin.h"
#include "platform/encoder.h"

namespace {

constexpr int kNames = 10000;
constexpr int kStringFields = 20;
constexpr int kFieldWidth = 40;
constexpr int kRecords = 100000;

// Holds an environment with its arena and encoding options ready for use. The handle is
// initialised before env, which depends on it, and the options are set in the constructor, before
// a benchmark opens a converter or touches a record.
struct BenchEnv {
    int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    BenchEnv() {
        if (env == nullptr || kr::mem_general_arena_create(env) != 0) std::abort();
        env->option_slots[kr::kSlotEncErrors] = 1;
        env->option_slots[kr::kSlotEncSubChar] = '_';
        env->option_slots[kr::kSlotEncErrorLimit] = -1;
        env->option_slots[kr::option_slot_index(kr::kOptRecsToOptimize)] = 0;
    }
    ~BenchEnv() { KR_CloseEnvironment(handle); }

    // Appends the string variables, then lays out the record and allocates a buffer of the size
    // returned. It must run before fill_record, which relies on both the offsets and the buffer.
    void strings(int count, int width) {
        kr::Variable *last = nullptr;
        for (int i = 0; i < count; ++i) {
            last = kr::var_list_append(env, last);
            last->type = kr::kTypeString;
            last->print_width = width;
            last->selected = 1;
            char name[16];
            std::snprintf(name, sizeof name, "s%d", i);
            kr::var_set_name(env, last, name);
        }
        const int32_t size = kr::lay_out_record(env);
        env->transfer.record_buffer = static_cast<unsigned char *>(kr::mem_alloc(env, static_cast<uint32_t>(size), 1, 0));
        env->transfer.record_buffer_size = size;
    }
    // Copies the text with its terminator into every variable without checking the length, so the
    // text must be shorter than the space laid out for each field.
    void fill_record(const char *text) {
        for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next)
            std::memcpy(env->transfer.record_buffer + v->offset, text, std::strlen(text) + 1);
    }
};

void BM_ConvertOutputNames(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Converting changes the dictionary, so each iteration needs a new one. It is on the heap
        // so that both building and deleting it can happen while the timer is paused; a local
        // object would be destroyed after timing had resumed.
        auto *b = new BenchEnv;
        kr::Variable *last = nullptr;
        for (int i = 0; i < kNames; ++i) {
            last = kr::var_list_append(b->env, last);
            last->type = kr::kTypeDouble;
            last->selected = 1;
            char name[32];
            // The remainder repeats each name every 1,000 variables: indexes 3, 1003 and so on up
            // to 9003 are all "measure_3".
            std::snprintf(name, sizeof name, "measure_%d", i % (kNames / 10));
            kr::var_set_name(b->env, last, name);
        }
        state.ResumeTiming();
        if (kr::sas_convert_names_v5(b->env) != 0) state.SkipWithError("conversion failed");
        state.PauseTiming();
        delete b;
        state.ResumeTiming();
    }
    // The library multiplies the value by the iterations, divides by the time and inverts. The
    // factor 1e-9 makes the result nanoseconds: at 2 ms an iteration, 1e-5 / 0.002 = 0.005, which
    // inverts to 200 ns a name.
    state.counters["ns/name"] = benchmark::Counter(static_cast<double>(kNames) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertOutputNames)->Unit(benchmark::kMillisecond);

void BM_InputRecordStrings(benchmark::State &state) {
    BenchEnv b;
    static char latin1[] = "ISO-8859-1";
    // The name points to a static array that the environment does not own. It is needed for
    // opening the converter and is cleared right after that.
    b.env->transfer.input_encoding_name = latin1;
    if (kr::enc_open_input(b.env, 0) != 0) std::abort();
    b.env->transfer.input_encoding_name = nullptr;
    b.strings(kStringFields, kFieldWidth);
    // The five accented letters take one byte each in Latin-1 and two in UTF-8, so each field
    // grows by 5 bytes. When editing, note that a hex digit straight after an escape would be read
    // as part of it.
    const std::string text = "Caf\xE9 na\xEFve Z\xFCrich r\xE9sum\xE9 plain text";  // 36 bytes
    for (auto _ : state) {
        for (int r = 0; r < kRecords; ++r) {
            // The fields are refilled for every record because the transcoding overwrites them;
            // without this the second pass would be fed UTF-8 as if it were Latin-1. The copying
            // is therefore part of the measured time.
            b.fill_record(text.c_str());
            kr::enc_transcode_input_record(b.env, r + 1);
        }
        benchmark::DoNotOptimize(b.env->transfer.record_buffer[0]);
    }
    state.counters["ns/record"] = benchmark::Counter(static_cast<double>(kRecords) * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_InputRecordStrings)->Unit(benchmark::kMillisecond);

void BM_OutputRecordWidths(benchmark::State &state) {
    BenchEnv b;
    b.strings(kStringFields, kFieldWidth);
    // 37 characters and a terminator fit the width of 40. The record is filled once, so unlike in
    // BM_InputRecordStrings no copying is timed.
    b.fill_record("plain text that fits its output width");
    for (auto _ : state) {
        for (int r = 0; r < kRecords; ++r) kr::enc_encode_output_record(b.env, r + 1);
        // Reading a length back from the first variable gives the loop a visible result.
        benchmark::DoNotOptimize(b.env->transfer.variables->string_length);
    }
    state.counters["ns/record"] = benchmark::Counter(static_cast<double>(kRecords) * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_OutputRecordWidths)->Unit(benchmark::kMillisecond);

}  // namespace
