// Reading through file objects against the system's own copy loop.
//
// BM_ReadFourBytes reads a 200 MB file in 4-byte reads, the access pattern of the binary readers;
// BM_Cat times `cat FILE >/dev/null` on the same file for comparison. Both run from the page
// cache after a first warm-up pass. KORRAPIN_BENCH_FILE names an existing file to use instead.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "korrapin.h"
#include "platform/file_object.h"

namespace {

constexpr int64_t kFileSize = 200 * 1000 * 1000;

// The path is settled once per process. A file named by the environment variable is returned
// before anything is created or registered for removal, so it is neither overwritten nor deleted.
const std::string &bench_file() {
    static std::string path = [] {
        if (const char *given = std::getenv("KORRAPIN_BENCH_FILE")) return std::string(given);
        std::string p = "/tmp/korrapin-bench-files.bin";
        int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        std::vector<unsigned char> block(1 << 20);
        // The multiplication comes before the shift, and the cast keeps the low eight bits: i = 1
        // gives 2654435761 >> 13 = 324027, stored as 187.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
        for (int64_t done = 0; done < kFileSize;) {
            // The size is not a multiple of the 1 MiB block: 190 full blocks make 199,229,440
            // bytes, and the last write is cut to 770,560.
            size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), kFileSize - done));
            // This also catches a failed open, because writing to descriptor -1 returns -1.
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) std::abort();
            done += static_cast<int64_t>(n);
        }
        ::close(fd);
        // atexit takes a plain function pointer, so the lambda cannot capture p and has to repeat
        // the path. Keep both literals the same.
        std::atexit([] { std::remove("/tmp/korrapin-bench-files.bin"); });
        return p;
    }();
    return path;
}

// Each registered argument goes to fobj_open as its last parameter, so the same reads are timed
// with 32767, 131072 and 1048576.
void BM_ReadFourBytes(benchmark::State &state) {
    const std::string &path = bench_file();
    int64_t bytes = 0;
    for (auto _ : state) {
        kr::FileObject *f = kr::fobj_open(nullptr, path.c_str(), "rb", static_cast<int32_t>(state.range(0)));
        uint32_t sum = 0;
        unsigned char word[4];
        // A short read ends the loop, so one to three bytes left at the end of a file are not
        // added to the sum.
        while (kr::fobj_read(f, word, 4) == 4) {
            uint32_t v;
            // memcpy avoids the alignment and aliasing trouble of reading the byte array through a
            // uint32_t pointer.
            std::memcpy(&v, word, 4);
            sum += v;
        }
        // The position has to be taken before the close, which ends the use of f. Adding it up
        // bases the rate on the bytes really passed over.
        bytes += kr::fobj_tell64(f);
        kr::fobj_close(f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadFourBytes)->Arg(32767)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetcAll(benchmark::State &state) {
    const std::string &path = bench_file();
    int64_t bytes = 0;
    for (auto _ : state) {
        kr::FileObject *f = kr::fobj_open(nullptr, path.c_str(), "rb", 32767);
        uint32_t sum = 0;
        // A negative result ends the loop, so c must stay a signed int; in an unsigned variable
        // the test would never fail.
        for (int c; (c = kr::fobj_getc(f)) >= 0;) sum += static_cast<uint32_t>(c);
        bytes += kr::fobj_tell64(f);
        kr::fobj_close(f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_GetcAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Cat(benchmark::State &state) {
    // The quotes keep blanks and most special characters in the path away from the shell. A path
    // that holds a single quote itself would end them early.
    const std::string command = "cat '" + bench_file() + "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
// cat runs in a child process, whose work the CPU time of this process does not include, so
// wall-clock time is the figure that counts. It includes starting the shell.
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteFourBytes(benchmark::State &state) {
    const std::string path = "/tmp/korrapin-bench-files-out.bin";
    for (auto _ : state) {
        kr::FileObject *f = kr::fobj_open(nullptr, path.c_str(), "wb", 8192);
        const unsigned char word[4] = {1, 2, 3, 4};
        // 200,000,000 / 40 is 5,000,000 writes of 4 bytes, or 20,000,000 bytes an iteration. That
        // is the kFileSize / 10 reported below, so the two divisors must change together.
        for (int64_t i = 0; i < kFileSize / 40; ++i) kr::fobj_write(f, word, 4);
        kr::fobj_close(f);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kFileSize / 10));
}
BENCHMARK(BM_WriteFourBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {
// The same reads over bytes already in memory: the cost of the calls alone.
void BM_ReadFourBytesMemory(benchmark::State &state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count, and 200 MB would otherwise be filled again each time.
    static std::vector<unsigned char> data(kFileSize, 7);
    for (auto _ : state) {
        kr::FileObject *f = kr::fobj_open_memory(nullptr, data.data(), kFileSize, "memory");
        uint32_t sum = 0;
        unsigned char word[4];
        while (kr::fobj_read(f, word, 4) == 4) {
            uint32_t v;
            std::memcpy(&v, word, 4);
            sum += v;
        }
        kr::fobj_close(f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}
BENCHMARK(BM_ReadFourBytesMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

namespace {
// Writers that build a stream in a memory file before they know its size.
void BM_MemoryFileWriteFourBytes(benchmark::State &state) {
    // The memory file is opened on an environment, which therefore stays open until the last file
    // is closed after the loop.
    int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    constexpr int64_t kCalls = 5000000;
    for (auto _ : state) {
        kr::FileObject *f = kr::fobj_open_memory_file(env);
        const unsigned char word[4] = {1, 2, 3, 4};
        for (int64_t i = 0; i < kCalls; ++i) kr::fobj_write(f, word, 4);
        // The final position is marked as used, which also keeps the query itself in the timed
        // work.
        benchmark::DoNotOptimize(kr::fobj_tell64(f));
        kr::fobj_close(f);
    }
    KR_CloseEnvironment(handle);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCalls * 4);
}
BENCHMARK(BM_MemoryFileWriteFourBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
