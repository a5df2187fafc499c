// A wide dictionary: 100,000 variables with 10 value labels each, built the way readers build
// it, laid out, walked by index the way callers loop over the accessors, and looked up by name.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "korrapin.h"

namespace {

using namespace kr;

constexpr int kVariables = 100000;
constexpr int kLabelsPerVariable = 10;

// The member order matters: handle is initialised before env, which is looked up from it. The
// arena is created in the constructor, before build() asks for label memory, and closing the
// environment is the only clean-up done here.
struct WideDictionary {
    int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);

    WideDictionary() { mem_general_arena_create(env); }
    ~WideDictionary() { KR_CloseEnvironment(handle); }

    void build() {
        Variable *last = nullptr;
        char name[32];
        for (int i = 0; i < kVariables; ++i) {
            // The variable returned by one call is handed to the next as the current end of the
            // list; null starts the list.
            last = var_list_append(env, last);
            std::snprintf(name, sizeof name, "Var%06d", i);
            var_set_name(env, last, name);
            // Indexes 0, 4, 8 and so on become strings of width 20, which gives 25,000 strings
            // among 75,000 numbers.
            last->type = i % 4 == 0 ? kTypeString : kTypeDouble;
            last->print_width = i % 4 == 0 ? 20 : 8;
            last->selected = 1;
            last->labels = static_cast<ValueLabel *>(mem_alloc(env, kLabelsPerVariable * sizeof(ValueLabel), 1, 0));
            last->label_count = kLabelsPerVariable;
            for (int k = 0; k < kLabelsPerVariable; ++k) {
                last->labels[k].value = k;
                last->labels[k].label = mem_strdup(env, "a value label");
                // Counts the characters of "a value label" without the terminator, so it must
                // change together with the text.
                last->labels[k].label_length = 13;
            }
        }
    }
};

// The dictionary lives inside the loop, so its building and the closing of its environment are
// timed along with the layout and the lookups.
void BM_BuildLayOutAndFindByName(benchmark::State &state) {
    for (auto _ : state) {
        WideDictionary d;
        d.build();
        benchmark::DoNotOptimize(lay_out_record(d.env));
        char name[32];
        int found = 0;
        for (int i = 0; i < kVariables; i += 7) {
            // The names were stored as "Var..." and are asked for as "VAR...", so a lookup
            // succeeds only if it ignores case.
            std::snprintf(name, sizeof name, "VAR%06d", i);
            found += var_find_by_name(d.env, name) != nullptr;
        }
        // Steps of 7 from 0 to 99,995 make 14,286 lookups, which is 100,000 / 7 rounded up.
        if (found != (kVariables + 6) / 7) state.SkipWithError("a name was not found");
    }
}
BENCHMARK(BM_BuildLayOutAndFindByName)->Unit(benchmark::kMillisecond);

// The dictionary is built once, outside the loop, so only the calls by handle and index and the
// strlen over each nine-character name are timed.
void BM_LoopOverIndexes(benchmark::State &state) {
    WideDictionary d;
    d.build();
    for (auto _ : state) {
        size_t total = 0;
        for (int i = 0; i < kVariables; ++i) total += std::strlen(KR_GetVarName(d.handle, i));
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_LoopOverIndexes)->Unit(benchmark::kMillisecond);

}  // namespace
