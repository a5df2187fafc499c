// Transcoding Latin-1 record strings to UTF-8 against glibc's iconv on the same data.
//
// 100 MB of Latin-1 text (words with about one accented letter in eight) cut into 40-byte string
// fields. BM_TranscodeRecords converts every field in place through the environment's input
// encoder, as the record fetch does; BM_IconvPerField calls iconv directly on the same fields
// (the floor for any per-field conversion); BM_IconvWhole converts the whole buffer in one call;
// BM_IconvCommand times `iconv -f ISO-8859-1 -t UTF-8 FILE >/dev/null` on the data written to a
// file in the temporary directory.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/transcoder.h"

namespace {

constexpr size_t kTotal = 100u * 1000 * 1000;
constexpr int kField = 40;

const std::string &latin1_text() {
    static std::string text = [] {
        std::string t;
        t.reserve(kTotal);
        const char *words[] = {"caf\xE9", "na\xEFve", "stra\xDF" "e", "Z\xFCrich", "garcon", "data", "survey",
                               "r\xE9sum\xE9", "value", "label", "\xC5ngstr\xF6m", "plain"};
        unsigned seed = 12345;
        while (t.size() < kTotal) {
            seed = seed * 1103515245u + 12345u;
            t += words[(seed >> 16) % 12];
            t += ' ';
        }
        t.resize(kTotal);
        return t;
    }();
    return text;
}

struct BenchEnv {
    int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    BenchEnv() {
        env->option_slots[kr::kSlotEncErrors] = 1;
        env->option_slots[kr::kSlotEncSubChar] = '_';
        env->option_slots[kr::kSlotEncErrorLimit] = -1;
        static char name[] = "ISO-8859-1";
        env->transfer.input_encoding_name = name;
        if (kr::enc_open_input(env, 0) != 0) std::abort();
    }
    ~BenchEnv() { KR_CloseEnvironment(handle); }
};

void BM_TranscodeRecords(benchmark::State &state) {
    const std::string &text = latin1_text();
    BenchEnv b;
    kr::Encoder &e = b.env->transfer.input_encoders[0];
    unsigned char field[kField * 4 + 8];
    for (auto _ : state) {
        size_t out_bytes = 0;
        for (size_t at = 0; at + kField <= text.size(); at += kField) {
            std::memcpy(field, text.data() + at, kField);
            int kind = 0;
            int32_t n = kr::enc_transcode(b.env, &e, field, kField, field, 0, 0, 0, 1, 1, 0, &kind, nullptr, 0, 0,
                                          nullptr);
            out_bytes += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(out_bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_TranscodeRecords)->Unit(benchmark::kMillisecond);

void BM_IconvPerField(benchmark::State &state) {
    const std::string &text = latin1_text();
    iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
    char in[kField], out[kField * 4 + 8];
    for (auto _ : state) {
        size_t out_bytes = 0;
        for (size_t at = 0; at + kField <= text.size(); at += kField) {
            std::memcpy(in, text.data() + at, kField);
            char *ip = in, *op = out;
            size_t il = kField, ol = sizeof out;
            iconv(cd, &ip, &il, &op, &ol);
            out_bytes += sizeof out - ol;
        }
        benchmark::DoNotOptimize(out_bytes);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_IconvPerField)->Unit(benchmark::kMillisecond);

void BM_IconvWhole(benchmark::State &state) {
    const std::string &text = latin1_text();
    std::vector<char> out(kTotal * 2);
    iconv_t cd = iconv_open("UTF-8", "ISO-8859-1");
    for (auto _ : state) {
        char *ip = const_cast<char *>(text.data()), *op = out.data();
        size_t il = text.size(), ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(ol);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_IconvWhole)->Unit(benchmark::kMillisecond);

void BM_IconvCommand(benchmark::State &state) {
    const char *dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/korrapin-bench-latin1.txt";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(latin1_text().data(), 1, kTotal, f);
    std::fclose(f);
    std::string command = "iconv -f ISO-8859-1 -t UTF-8 '" + path + "' >/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("iconv failed");
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BM_IconvCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
