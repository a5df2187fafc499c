// The Parquet writer's pages encoded on one thread and on several: the input of
// fuzz_parquet_write (options, dictionary, records) written once with one worker and once with
// four, each in an environment of its own, must give the same results at every step, the same
// messages in the same order and the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/parquet_write_input.h"
#include "korrapin.h"

namespace {

struct Run {
    fuzz_parquet::Written written;
    std::vector<std::string> messages;
    bool operator==(const Run &) const = default;
};

int keep_message(int kind, const char *text, int category, int64_t user) {
    reinterpret_cast<Run *>(user)->messages.push_back(std::to_string(kind) + "/" + std::to_string(category) + "/" +
                                                      text);
    return 0;
}

Run write_with(int workers, const uint8_t *data, size_t size) {
    Run r;
    const int handle = KR_OpenEnvironmentEx(0);
    KR_SetWorkerCount(handle, workers);
    const uint32_t categories[4] = {0, 0, 0xFFFFFFFFu, 0};
    KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(&r), keep_message);
    r.written = fuzz_parquet::write(handle, data, size);
    KR_CloseEnvironment(handle);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Run one = write_with(1, data, size);
    if (!(write_with(4, data, size) == one)) std::abort();
    return 0;
}
