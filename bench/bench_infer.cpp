// Per-field cost of the delimited scan's type inference: one field folded into a column, over the
// kinds of field a CSV file holds (the look-ahead runs this on every field of its lines).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "formats/text/delimited.h"
#include "korrapin.h"

namespace {

struct Fields {
    const char *name;
    std::vector<std::string> texts;
};

// The position of a set in this list is the benchmark's argument, so a set added here also needs
// the DenseRange at the registration extended.
const std::vector<Fields> &field_sets() {
    static const std::vector<Fields> sets = [] {
        std::vector<Fields> s;
        Fields decimals{"decimals", {}}, integers{"integers", {}}, exponents{"exponents", {}}, dates{"dates", {}},
            times{"datetimes", {}}, texts{"texts", {}};
        for (int i = 0; i < 1000; ++i) {
            // For i = 5 the sets receive "-17815.15", "485", "-6.5e-06", "6/6/1955", "6/6/1955
            // 5:15" and "name 5".
            decimals.texts.push_back(std::to_string(i * 37 - 18000) + "." + std::to_string(10 + i % 90));
            integers.texts.push_back(std::to_string(i * 97));
            exponents.texts.push_back("-" + std::to_string(1 + i % 9) + "." + std::to_string(i % 100) + "e-0" +
                                      std::to_string(1 + i % 9));
            dates.texts.push_back(std::to_string(1 + i % 12) + "/" + std::to_string(1 + i % 28) + "/" +
                                  std::to_string(1950 + i % 70));
            // Reuses the date pushed just before, so this line has to stay after the one that
            // fills dates.
            times.texts.push_back(dates.texts.back() + " " + std::to_string(i % 24) + ":" + std::to_string(10 + i % 50));
            texts.texts.push_back("name " + std::to_string(i));
        }
        s = {decimals, integers, exponents, dates, times, texts};
        return s;
    }();
    return sets;
}

void BM_InferColumn(benchmark::State &state) {
    const Fields &fields = field_sets()[static_cast<size_t>(state.range(0))];
    // Puts the name of the set beside the result, which would otherwise show only the index.
    state.SetLabel(fields.name);
    const int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    for (auto _ : state) {
        for (const std::string &f : fields.texts) {
            // A new zeroed variable for every field means that no type inferred from an earlier
            // field carries over. Each call is thus timed as the first field of a column, and the
            // zeroing is part of the cost.
            kr::Variable v{};
            kr::txt_infer_column(env, &v, 1, f.c_str(), 0);
            benchmark::DoNotOptimize(v.type);
        }
    }
    // One iteration handles the 1,000 texts of a single set, so the item rate is fields per
    // second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fields.texts.size()));
    KR_CloseEnvironment(handle);
}
BENCHMARK(BM_InferColumn)->DenseRange(0, 5);

}  // namespace
