// Drives memory-file and memory-buffer objects with a program read from the input and checks
// every answer against a plain model of the file. Small blocks put the chain logic under stress;
// the tail of the input doubles as the memory buffer's bytes and as a file name for the error
// sentences.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/module_errors.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "platform/memfile.h"

namespace {

using namespace kr;

// The loop form makes the macro a single statement, which the unbraced if/else in the getc case
// needs. The condition is evaluated once, so checks may advance a position inside it, and it stays
// active under NDEBUG.
#define CHECK(cond)                  \
    do {                             \
        if (!(cond)) __builtin_trap(); \
    } while (0)

// The expected file: its contents and one position shared by reads and writes. pos never passes
// bytes.size(), because a seek beyond the end grows bytes first.
struct Model {
    std::vector<unsigned char> bytes;
    size_t pos = 0;
};

struct Reader : kr::fuzz::ByteReader {
    // The range is -200 to 4799: 5000 wraps to -200 and 4999 gives 4799. Both 5000-byte buffers
    // rely on that upper limit; the negative values test refused lengths and backward seeks.
    int32_t small() { return static_cast<int32_t>(byte() | (byte() << 8)) % 5000 - 200; }
};

// Each step performs one operation on the object and the model and compares the answers. At most
// 200 steps of up to 4799 bytes keep the file under a million bytes, so the 32-bit tell is enough.
void run_memory_file(Environment *env, Reader &in) {
    FileObject *f = fobj_open_memory_file(env);
    CHECK(f != nullptr);
    Model m;
    std::vector<unsigned char> buffer(5000);
    for (int step = 0; step < 200 && !in.done(); ++step) {
        switch (in.byte() % 6) {
            case 0: {  // write
                int32_t n = in.small();
                // The pattern shifts with the step, so data left from an earlier write is likely
                // to show up in a later read.
                for (int32_t i = 0; i < n; ++i) buffer[static_cast<size_t>(i)] = static_cast<unsigned char>(step + i);
                int32_t wrote = fobj_write(f, buffer.data(), n);
                // Zero and negative lengths must write nothing and answer 0.
                if (n <= 0) {
                    CHECK(wrote == 0);
                    break;
                }
                CHECK(wrote == n);
                // The model grows only when the write passes its end: 30 bytes at position 90 of
                // 100 make 120, while a write inside keeps the tail.
                if (m.bytes.size() < m.pos + static_cast<size_t>(n)) m.bytes.resize(m.pos + static_cast<size_t>(n));
                std::memcpy(m.bytes.data() + m.pos, buffer.data(), static_cast<size_t>(n));
                m.pos += static_cast<size_t>(n);
                break;
            }
            case 1: {  // read
                int32_t n = in.small();
                int32_t got = fobj_read(f, buffer.data(), n);
                size_t left = m.bytes.size() - m.pos;
                // A read near the end is short, not an error: 10 bytes left and 30 wanted must
                // give 10.
                size_t want = n <= 0 ? 0 : std::min(left, static_cast<size_t>(n));
                CHECK(got == static_cast<int32_t>(want));
                CHECK(want == 0 || std::memcmp(buffer.data(), m.bytes.data() + m.pos, want) == 0);
                m.pos += want;
                break;
            }
            case 2: {  // seek
                int32_t offset = in.small();
                int whence = in.byte() % 4;
                int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(m.pos)
                                                              : static_cast<int64_t>(m.bytes.size());
                int64_t target = base + offset;
                // A whence of 3 is invalid and must be refused, as must any target before the
                // start. A refused seek leaves the model's position alone.
                bool ok = whence <= 2 && target >= 0 && (whence == 0 ? offset >= 0 : true);
                int32_t rc = fobj_seek(f, offset, whence);
                CHECK((rc == 0) == ok);
                if (ok) {
                    m.pos = static_cast<size_t>(target);
                    // Seeking past the end extends the file with zeros: position 150 in a 100-byte
                    // file makes it 150 bytes long, and later reads check the gap.
                    if (m.bytes.size() < m.pos) m.bytes.resize(m.pos);
                }
                break;
            }
            case 3: {  // getc
                int32_t c = fobj_getc(f);
                // At the end the answer is -1 and the position stays, so a stored 0xFF, returned
                // as 255, can be told apart.
                if (m.pos < m.bytes.size()) CHECK(c == m.bytes[m.pos++]);
                else CHECK(c == -1);
                break;
            }
            case 4: {  // putc
                unsigned char b = in.byte();
                CHECK(fobj_putc(b, f) == b);
                // At the end the byte is appended; elsewhere it replaces one byte and the length
                // stays.
                if (m.pos == m.bytes.size()) m.bytes.push_back(b);
                else m.bytes[m.pos] = b;
                ++m.pos;
                break;
            }
            default:
                CHECK(fobj_tell(f) == static_cast<int32_t>(m.pos));
                CHECK(fobj_length64(f) == static_cast<int64_t>(m.bytes.size()));
                break;
        }
    }
    fobj_close(f);
}

// The same comparison over a fixed block of bytes, where data itself is the model. Unlike the
// memory file it never grows, so seeks past the end must fail.
void run_memory_buffer(Reader &in, const uint8_t *data, size_t size) {
    FileObject *f = fobj_open_memory(nullptr, data, static_cast<int64_t>(size), "fuzz");
    CHECK(f != nullptr);
    size_t pos = 0;
    unsigned char buffer[5000];
    for (int step = 0; step < 200 && !in.done(); ++step) {
        switch (in.byte() % 4) {
            case 0: {
                int32_t n = in.small();
                int32_t got = fobj_read(f, buffer, n);
                size_t want = n <= 0 ? 0 : std::min(size - pos, static_cast<size_t>(n));
                CHECK(got == static_cast<int32_t>(want));
                CHECK(want == 0 || std::memcmp(buffer, data + pos, want) == 0);
                pos += want;
                break;
            }
            case 1: {
                int32_t offset = in.small();
                int whence = in.byte() % 4;
                // Whence 2 and 3 both go to the end and ignore the offset, so they always succeed
                // here.
                int64_t target = whence == 0 ? offset : whence == 1 ? static_cast<int64_t>(pos) + offset
                                                                    : static_cast<int64_t>(size);
                // The position just past the last byte is a valid target; one further is not.
                bool ok = target >= 0 && target <= static_cast<int64_t>(size);
                CHECK((fobj_seek(f, offset, whence) == 0) == ok);
                if (ok) pos = static_cast<size_t>(target);
                break;
            }
            case 2: {
                int32_t c = fobj_getc(f);
                // The end answers 255 here, not -1, the same as a stored 0xFF; only the position
                // tells them apart.
                CHECK(c == (pos < size ? data[pos++] : 255));
                break;
            }
            default:
                // The pushed-back 0 is not expected in the data: the call steps back one byte, or
                // stays at the start, and later reads must still match the original bytes.
                fobj_ungetc(f, 0);
                if (pos > 0) --pos;
                CHECK(fobj_tell64(f) == static_cast<int64_t>(pos));
                break;
        }
    }
    fobj_close(f);
}

void run_error_sentence(Environment *env, Reader &in, const uint8_t *data, size_t size) {
    // The name ends at the first NUL in the tail, or at the one added here; an empty tail gives an
    // empty name.
    std::vector<char> name(data, data + size);
    name.push_back('\0');
    unsigned char byte = 0;
    TransferState &t = env->transfer;
    t.input_file = fobj_open_memory(env, &byte, 1, name.data());
    t.output_file = fobj_open_memory(env, &byte, 1, name.data());
    t.input_format_id = t.output_format_id = in.byte() % 100;
    uint32_t direction = 1 + in.byte() % 2;
    uint32_t phase = in.byte() % 4;
    // The factor gives codes from -4799 to 200 or, times 7, from -1400 to 33593, covering both
    // signs and large values.
    int32_t code = in.small() * (in.byte() % 2 ? -1 : 7);
    caller_kind(env) = in.byte() % 3;
    char out[kMessageBufferSize];
    std::memset(out, 'x', sizeof out);
    out[sizeof out - 1] = '\0';
    compose_module_error(env, direction, code, phase, out, in.byte() % 3);
    CHECK(std::memchr(out, '\0', sizeof out) != nullptr);
    // The code must be recorded unchanged, sign included.
    CHECK(t.last_module_error == code);
    fobj_close(t.input_file);
    fobj_close(t.output_file);
    // The environment outlives this call, while byte and name do not, so no file object built on
    // them may stay in it.
    t.input_file = t.output_file = nullptr;
}

}  // namespace

// One environment serves all inputs, so whatever a run swaps in must be put back before the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    Environment *env = kr::env_lookup(handle);
    if (env == nullptr) return 0;
    // A store of its own with 16-byte blocks, so that every few bytes cross a block boundary.
    static kr::MemoryFileStore small_blocks;
    // The static store keeps its blocks between inputs; the magic number shows whether it has been
    // set up already.
    if (small_blocks.magic != kr::kMemoryFileStoreMagic) kr::memfile_store_init(16, 4, 0, &small_blocks);

    // With 1000 bytes, 600 are the program and 400 the tail; with 600 or fewer the tail is empty.
    // The reader is bounded to the program and cannot eat into the tail.
    size_t program = std::min<size_t>(size, 600);
    Reader in{{data, program}};
    const uint8_t *tail = data + program;
    size_t tail_size = size - program;

    kr::MemoryFileStore *saved = env->memory_files;
    // The low bit of the first byte picks the store. run_memory_file opens and closes its file
    // while that store is in place, and the saved one returns right after.
    env->memory_files = (in.byte() & 1) ? &small_blocks : saved;
    run_memory_file(env, in);
    env->memory_files = saved;
    // The reader carries on where the memory file stopped; if the program is used up, this loop
    // makes no steps.
    run_memory_buffer(in, tail, tail_size);
    run_error_sentence(env, in, tail, tail_size);
    return 0;
}
