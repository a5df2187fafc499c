// Compound-file streams through file objects, the way the workbook readers and writers use them.
//
// BM_CompoundWrite writes a 100 MB stream in 100-byte writes and closes the file (which writes the
// allocation tables and directory); BM_CompoundReadFourBytes and BM_CompoundGetc read the stream
// back in 4-byte reads and byte by byte; BM_CompoundOpen opens the file and its stream.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/compound_stream.h"
#include "platform/file_object.h"

namespace {

constexpr int64_t kStreamSize = 100 * 1000 * 1000;
const char kPath[] = "/tmp/korrapin-bench-compound.xls";

void write_file() {
    kr::FileObject *f = kr::fobj_open_compound_stream(kPath, "Workbook", 0, nullptr);
    if (f == nullptr) std::abort();
    unsigned char record[100];
    for (int i = 0; i < 100; ++i) record[i] = static_cast<unsigned char>(i * 37);
    for (int64_t done = 0; done < kStreamSize; done += sizeof record) kr::fobj_write(f, record, sizeof record);
    if (kr::fobj_close(f) != 0) std::abort();
}

const char *bench_file() {
    static bool made = [] {
        write_file();
        std::atexit([] { std::remove(kPath); });
        return true;
    }();
    (void)made;
    return kPath;
}

void BM_CompoundWrite(benchmark::State &state) {
    for (auto _ : state) write_file();
    state.SetBytesProcessed(state.iterations() * kStreamSize);
}
BENCHMARK(BM_CompoundWrite)->Unit(benchmark::kMillisecond);

void BM_CompoundReadFourBytes(benchmark::State &state) {
    const char *path = bench_file();
    for (auto _ : state) {
        kr::FileObject *f = kr::fobj_open_compound_stream(path, "Workbook", 1, nullptr);
        uint32_t sum = 0;
        unsigned char v[4];
        while (kr::fobj_read(f, v, 4) == 4) sum += v[0] + v[3];
        benchmark::DoNotOptimize(sum);
        kr::fobj_close(f);
    }
    state.SetBytesProcessed(state.iterations() * kStreamSize);
}
BENCHMARK(BM_CompoundReadFourBytes)->Unit(benchmark::kMillisecond);

void BM_CompoundGetc(benchmark::State &state) {
    const char *path = bench_file();
    for (auto _ : state) {
        kr::FileObject *f = kr::fobj_open_compound_stream(path, "Workbook", 1, nullptr);
        uint32_t sum = 0;
        for (int c; (c = kr::fobj_getc(f)) >= 0;) sum += static_cast<uint32_t>(c);
        benchmark::DoNotOptimize(sum);
        kr::fobj_close(f);
    }
    state.SetBytesProcessed(state.iterations() * kStreamSize);
}
BENCHMARK(BM_CompoundGetc)->Unit(benchmark::kMillisecond);

void BM_CompoundOpen(benchmark::State &state) {
    const char *path = bench_file();
    for (auto _ : state) {
        kr::FileObject *f = kr::fobj_open_compound_stream(path, "Workbook", 1, nullptr);
        benchmark::DoNotOptimize(f);
        kr::fobj_close(f);
    }
}
BENCHMARK(BM_CompoundOpen)->Unit(benchmark::kMillisecond);

}  // namespace
