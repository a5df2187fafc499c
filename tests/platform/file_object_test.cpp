/*
 * Exercises the fobj_* calls against the kinds of file object they serve: plain files, read-only
 * memory buffers, files in an environment's memory store, and an object built by hand with almost
 * no operations. Most tests open an object, hold it in an Fobj that closes it on scope exit, then
 * check three things after a call: the returned count, the position and error_bits. Those bits
 * persist between reads and writes, so many checks depend on the order of the calls before them.
 * Tests that need the close result, or a look at things after the close, work on a raw pointer
 * instead. Tests with progress, options or memory files first open an environment and set its
 * fields directly.
 */
#include "platform/file_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/environment.h"
#include "korrapin.h"
#include "platform/file_system.h"
#include "platform/memfile.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::TempDir;

// The fixed seed makes the bytes the same on every run, since the standard defines the output of
// mt19937. Only the low 8 bits of each number are kept, so values such as 0, 255 and line ends
// turn up in longer patterns.
std::vector<unsigned char> pattern_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v) b = static_cast<unsigned char>(rng());
    return v;
}

using kr::test::read_file_bytes;

// The stream is flushed and closed when it goes out of scope, so the bytes are in the file by the
// time the caller opens it.
void spit(const std::string &path, const std::vector<unsigned char> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Owns one object and closes it on destruction, dropping the result of the close. A failed open is
// harmless here, because fobj_close accepts null and returns 0. Don't copy an Fobj: both copies
// would close the same pointer. The conversion operator lets it be passed straight to the fobj_*
// functions.
struct Fobj {
    FileObject *f;
    explicit Fobj(FileObject *file) : f(file) {}
    ~Fobj() { fobj_close(f); }
    FileObject *operator->() const { return f; }
    operator FileObject *() const { return f; }
};

// ---- Plain files ------------------------------------------------------------------------------------

// Writes and reads back through every buffer size the callers use, in mixed call sizes, on a
// path with non-ASCII characters.
TEST(PlainFile, RoundTripsMixedCallSizesOnUtf8Path) {
    TempDir dir;
    const std::string path = dir.file("données-ü€😀.bin");
    const auto data = pattern_bytes(600000, 7);  // several refills of the largest buffer
    for (int32_t buffer : {0, 1, 8192, 32767}) {
        SCOPED_TRACE(buffer);
        {
            // The inner block closes the writer before the file is read back; bytes still held in
            // its buffer would otherwise be missing from the comparison.
            Fobj out(fobj_open(nullptr, path.c_str(), "wb", buffer));
            ASSERT_NE(out.f, nullptr);
            size_t at = 0, step = 0;
            // Sizes below, at and above the buffer, so that every path of the buffer is taken.
            const size_t sizes[] = {1, 3, 4, 100, 8191, 8192, 40000, 200000};
            // One round of the eight sizes is 256491 bytes, so 600000 bytes take two full rounds
            // and part of a third, whose last write is cut from 200000 to 30527. Single bytes go
            // through fobj_putc, which shares the buffer with fobj_write.
            while (at < data.size()) {
                size_t n = std::min(sizes[step++ % 8], data.size() - at);
                if (n == 1) {
                    EXPECT_EQ(fobj_putc(data[at], out), data[at]);
                } else {
                    EXPECT_EQ(fobj_write(out, data.data() + at, static_cast<int32_t>(n)), static_cast<int32_t>(n));
                }
                at += n;
            }
            EXPECT_EQ(fobj_tell64(out), static_cast<int64_t>(data.size()));
            EXPECT_EQ(out->error_bits, 0u);
        }
        EXPECT_EQ(read_file_bytes(path), data);

        Fobj in(fobj_open(nullptr, path.c_str(), "rb", buffer));
        ASSERT_NE(in.f, nullptr);
        EXPECT_STREQ(in->name, path.c_str());
        std::vector<unsigned char> back(data.size());
        size_t at = 0, step = 0;
        const size_t sizes[] = {4, 1, 7, 33000, 2, 8192, 150000};
        // The read sizes differ from the write sizes, so the two sides don't meet the buffer edges
        // at the same offsets. The position is checked after each call, since buffered read-ahead
        // must not show in fobj_tell.
        while (at < data.size()) {
            size_t n = std::min(sizes[step++ % 7], data.size() - at);
            if (n == 1) {
                back[at] = static_cast<unsigned char>(fobj_getc(in));
            } else {
                ASSERT_EQ(fobj_read(in, back.data() + at, static_cast<int32_t>(n)), static_cast<int32_t>(n));
            }
            at += n;
            ASSERT_EQ(fobj_tell(in), static_cast<int32_t>(at));
        }
        EXPECT_EQ(back, data);
        EXPECT_EQ(in->error_bits, 0u);
        // The loop stopped exactly at the end without an error bit. Only this further read, past
        // the last byte, returns -1 and sets the getc bit.
        EXPECT_EQ(fobj_getc(in), -1);
        EXPECT_EQ(in->error_bits, kFileErrorGetc);
    }
}

TEST(PlainFile, LongPathIsRefusedWithoutCreatingAnything) {
    TempDir dir;
    // 259 UTF-16 units fit, 260 do not; "é" is one unit in two bytes, "😀" two units in four.
    std::string prefix = dir.path() + "/";
    // Builds a path of exactly the wanted number of UTF-16 units. The prefix is counted in bytes,
    // which equals units while it is ASCII. With a prefix of 21 units and a two-unit fill, 119
    // fills reach 259 and one "a" makes 260.
    auto path_of_units = [&](size_t units, const std::string &fill) {
        std::string p = prefix;
        size_t have = prefix.size();
        size_t fill_units = fill == "😀" ? 2 : 1;
        while (have + fill_units <= units) p += fill, have += fill_units;
        while (have < units) p += "a", ++have;
        return p;
    };
    for (const char *fill : {"a", "é", "😀"}) {
        SCOPED_TRACE(fill);
        // The limit holds for the wrappers as well as for fobj_open, and the empty directory shows
        // that a refused "wb" left no file under a shortened name.
        std::string too_long = path_of_units(260, fill);
        EXPECT_EQ(fobj_open(nullptr, too_long.c_str(), "wb", 8192), nullptr);
        EXPECT_EQ(fopen_utf8(too_long.c_str(), "wb"), nullptr);
        EXPECT_EQ(access_utf8(too_long.c_str(), F_OK), -1);
        EXPECT_TRUE(dir.empty());
    }
    std::string fits = path_of_units(259, "a");
    FileObject *f = fobj_open(nullptr, fits.c_str(), "wb", 8192);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fobj_close(f), 0);
    EXPECT_EQ(access_utf8(fits.c_str(), F_OK), 0);
    EXPECT_EQ(remove_utf8(fits.c_str()), 0);
    // The first call removed the file, so the second finds nothing and answers -1.
    EXPECT_EQ(remove_utf8(fits.c_str()), -1);
}

TEST(PlainFile, ErrorBitsAfterReadsAndSeeks) {
    TempDir dir;
    const std::string path = dir.file("ten");
    spit(path, pattern_bytes(10, 1));
    Fobj f(fobj_open(nullptr, path.c_str(), "rb", 32767));
    ASSERT_NE(f.f, nullptr);
    unsigned char buf[16];

    // A zero or negative count is a no-op: it returns 0 and sets no bit, unlike a read that runs
    // into the end.
    EXPECT_EQ(fobj_read(f, buf, 0), 0);
    EXPECT_EQ(fobj_read(f, buf, -5), 0);
    EXPECT_EQ(f->error_bits, 0u);

    // For a plain file a short read sets the read bit even though 10 bytes were delivered. A
    // memory buffer behaves differently and sets it only when nothing was copied.
    EXPECT_EQ(fobj_read(f, buf, 16), 10);
    EXPECT_EQ(f->error_bits, kFileErrorRead);

    // A failed seek leaves exactly bit 8; the incomplete-output mark survives every seek.
    f->error_bits |= kFileIncompleteOutput | kFileErrorGetc;
    EXPECT_NE(fobj_seek(f, -20, SEEK_CUR), 0);
    EXPECT_EQ(f->error_bits, kFileErrorSeek | kFileIncompleteOutput);
    // The refused seek would have gone to 10 - 20 = -10; the position stays at 10. The unknown
    // whence value 7 is refused too.
    EXPECT_EQ(fobj_tell(f), 10);
    EXPECT_NE(fobj_seek(f, 0, 7), 0);
    // A successful seek clears the seek and getc bits that were set before it. From the end, 10 -
    // 2 gives 8, and one step forward gives 9, the last byte.
    EXPECT_EQ(fobj_seek(f, 3, SEEK_SET), 0);
    EXPECT_EQ(f->error_bits, kFileIncompleteOutput);
    EXPECT_EQ(fobj_getc(f), buf[3]);
    EXPECT_EQ(fobj_seek(f, -2, SEEK_END), 0);
    EXPECT_EQ(fobj_tell(f), 8);
    EXPECT_EQ(fobj_seek(f, 1, SEEK_CUR), 0);
    EXPECT_EQ(fobj_getc(f), buf[9]);
    // fobj_seek64 returns the new position or -1, whereas fobj_seek returns 0 on success, so the
    // two results can't be tested the same way.
    EXPECT_EQ(fobj_seek64(f, -1, SEEK_SET), -1);
    EXPECT_EQ(f->error_bits & kFileErrorSeek, kFileErrorSeek);

    // Writing to a file opened for reading fails with the write bit, then writes nothing.
    f->error_bits = 0;
    EXPECT_EQ(fobj_write(f, buf, 4), 0);
    EXPECT_EQ(f->error_bits, kFileErrorWrite);
    EXPECT_EQ(fobj_putc('x', f), -1);
    EXPECT_EQ(f->error_bits, kFileErrorWrite | kFileErrorPutc);
}

TEST(PlainFile, MissingFileAndBadModeGiveNull) {
    TempDir dir;
    EXPECT_EQ(fobj_open(nullptr, dir.file("absent").c_str(), "rb", 100), nullptr);
    EXPECT_EQ(fobj_open(nullptr, dir.file("x").c_str(), "q", 100), nullptr);
    EXPECT_EQ(fobj_open(nullptr, nullptr, "rb", 100), nullptr);
    EXPECT_EQ(fobj_open(nullptr, dir.path().c_str(), "rb", 100), nullptr);
    EXPECT_TRUE(dir.empty());
}

TEST(PlainFile, WriteToFullDeviceSetsTheWriteBit) {
    for (int32_t buffer : {0, 8192}) {
        SCOPED_TRACE(buffer);
        // On Linux, /dev/full opens normally but fails each write with "no space left", which
        // gives a write error without filling a disk.
        FileObject *f = fobj_open(nullptr, "/dev/full", "wb", buffer);
        ASSERT_NE(f, nullptr);
        unsigned char block[100] = {};
        // Without a buffer the failure is visible at once as a count of 0. With 8192 bytes of
        // buffer the 100 bytes may be accepted first, so the count isn't checked and the flush
        // below brings the error out.
        int32_t n = fobj_write(f, block, 100);
        if (buffer == 0) {
            EXPECT_EQ(n, 0);
        }
        fobj_flush(f);
        EXPECT_EQ(f->error_bits & kFileErrorWrite, kFileErrorWrite);
        // Once the bit is set nothing more is written.
        EXPECT_EQ(fobj_write(f, block, 100), 0);
        EXPECT_EQ(fobj_close(f), -1);
    }
    // A failure that only shows when the buffer is written at close is still reported.
    FileObject *f = fobj_open(nullptr, "/dev/full", "wb", 8192);
    ASSERT_NE(f, nullptr);
    // The three bytes fit the buffer and are reported as written. A caller who ignores the result
    // of fobj_close would miss that they never reached the device.
    EXPECT_EQ(fobj_write(f, "abc", 3), 3);
    EXPECT_EQ(fobj_close(f), -1);
}

TEST(PlainFile, StandardStreamsAreNeverClosed) {
    FileObject *in = fobj_open(nullptr, "stdin", "rb", 32767);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->keep_open, 1u);
    fobj_close(in);
    // fcntl with F_GETFD fails on a closed descriptor, so any other answer shows that descriptor 0
    // survived the close.
    EXPECT_NE(::fcntl(0, F_GETFD), -1);

    FileObject *out = fobj_open(nullptr, "stdout", "wb", 8192);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->keep_open, 1u);
    EXPECT_EQ(fobj_close(out), 0);
    EXPECT_NE(::fcntl(1, F_GETFD), -1);
    // "stdin" opened for writing is an ordinary file name.
    TempDir dir;
    // The relative name "stdin" must land in the temporary directory. The working directory
    // belongs to the whole process, so the test moves to "/" before dir goes out of scope.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    FileObject *named = fobj_open(nullptr, "stdin", "wb", 10);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->keep_open, 0u);
    fobj_close(named);
    EXPECT_EQ(access_utf8("stdin", F_OK), 0);
    ASSERT_EQ(::chdir("/"), 0);
}

TEST(PlainFile, WrappedStreamsStayOpen) {
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    FileObject *f = fobj_wrap_stream(stream, "caller");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "caller");
    // After the three bytes are written, the seek to 1 and fobj_getc give 'b'. The pushed-back 'q'
    // is then delivered in its place, but the stream's own content is not changed.
    EXPECT_EQ(fobj_write(f, "abc", 3), 3);
    EXPECT_EQ(fobj_seek(f, 1, SEEK_SET), 0);
    EXPECT_EQ(fobj_getc(f), 'b');
    fobj_ungetc(f, 'q');
    EXPECT_EQ(fobj_getc(f), 'q');
    EXPECT_EQ(fobj_close(f), 0);
    EXPECT_EQ(std::fseek(stream, 0, SEEK_SET), 0);  // still the caller's, still open
    EXPECT_EQ(std::fgetc(stream), 'a');
    std::fclose(stream);
    EXPECT_EQ(fobj_wrap_stream(nullptr, "x"), nullptr);
}

TEST(PlainFile, ReadAndWriteOnOneObject) {
    TempDir dir;
    const std::string path = dir.file("rw");
    // The 16-byte buffer is smaller than the 36 bytes of text, so the data can't all sit in the
    // buffer while reads and writes alternate.
    Fobj f(fobj_open(nullptr, path.c_str(), "w+b", 16));
    ASSERT_NE(f.f, nullptr);
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
    ASSERT_EQ(fobj_write(f, text.data(), 36), 36);
    ASSERT_EQ(fobj_seek(f, 10, SEEK_SET), 0);
    char buf[8] = {};
    // Reading at 10 gives "abc" and leaves the position at 13. The write that follows, with no
    // seek between, must replace "de" at 13 and 14, not land wherever read-ahead left the
    // underlying file. Reading then goes on at 15 with "fg".
    ASSERT_EQ(fobj_read(f, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // Patch a header-like spot in the middle, then continue reading behind it.
    ASSERT_EQ(fobj_write(f, "XY", 2), 2);
    EXPECT_EQ(fobj_tell(f), 15);
    ASSERT_EQ(fobj_read(f, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "fg");
    EXPECT_EQ(fobj_length64(f), 36);
    // The object is still open, so its buffer has to be written out before the file is read by
    // another route.
    fobj_flush(f);
    auto bytes = read_file_bytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789abcXYfghijklmnopqrstuvwxyz");
}

TEST(PlainFile, PositionsAboveTwoGigabytesStayExact) {
    TempDir dir;
    const std::string path = dir.file("sparse");
    // 3221225477, which is above the largest 32-bit signed value, 2147483647. Seeking there before
    // writing leaves a hole, so the file need not take up 3 GB on file systems with sparse files.
    const int64_t far = (int64_t{3} << 30) + 5;
    {
        Fobj f(fobj_open(nullptr, path.c_str(), "wb", 8192));
        ASSERT_NE(f.f, nullptr);
        ASSERT_EQ(fobj_seek64(f, far, SEEK_SET), far);
        ASSERT_EQ(fobj_write(f, "tail", 4), 4);
        EXPECT_EQ(fobj_tell(f), -1);  // the 32-bit tell has no answer here
        EXPECT_EQ(fobj_tell64(f), far + 4);
        EXPECT_EQ(fobj_length64(f), far + 4);
    }
    int env_handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(env_handle);
    ASSERT_NE(env, nullptr);
    // Set before the open, because the object receives its own progress block there. The one read
    // below asks for 8 bytes, well under the threshold of 100, so no callback is due and none is
    // set.
    env->transfer.progress.flag = 1;
    env->transfer.progress.threshold = 100;
    {
        Fobj f(fobj_open(env, path.c_str(), "rb", 32767));
        ASSERT_NE(f.f, nullptr);
        EXPECT_EQ(f->progress.flag, 1);  // the size probe cannot tell the size: progress is on
        EXPECT_EQ(fobj_length64(f), far + 4);
        ASSERT_EQ(fobj_seek64(f, far, SEEK_SET), far);
        char buf[8] = {};
        EXPECT_EQ(fobj_read(f, buf, 8), 4);
        EXPECT_EQ(std::string(buf, 4), "tail");
        // The 32-bit seek can still reach the end, since only its offset has to fit in 32 bits; it
        // is the 32-bit tell that can't express the result.
        EXPECT_EQ(fobj_seek(f, 0, SEEK_END), 0);
        EXPECT_EQ(fobj_tell(f), -1);
    }
    KR_CloseEnvironment(env_handle);
}

int64_t g_progress_calls = 0;
int64_t g_progress_last = 0;
// The callback receives nothing but the total, so it reports to the test through globals.
void record_progress(int64_t total) {
    ++g_progress_calls;
    g_progress_last = total;
}

TEST(PlainFile, LargeInputsFeedTheProgressBlockWithRequestedCounts) {
    TempDir dir;
    const std::string small = dir.file("small"), large = dir.file("large");
    spit(small, pattern_bytes(1000, 2));
    {
        int fd = ::open(large.c_str(), O_CREAT | O_WRONLY, 0600);
        // Extends the file to one byte over 16 MiB without writing data. An object opened on it
        // for reading has progress on, while the 1000-byte input and the output file have it off
        // under the same settings.
        ASSERT_EQ(::ftruncate(fd, 16777217), 0);
        ::close(fd);
    }
    int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);
    env->transfer.progress.callback = record_progress;
    env->transfer.progress.flag = 1;
    env->transfer.progress.threshold = 1000;

    Fobj s(fobj_open(env, small.c_str(), "rb", 100));
    EXPECT_EQ(s->progress.flag, 0);
    Fobj w(fobj_open(env, dir.file("out").c_str(), "wb", 100));
    EXPECT_EQ(w->progress.flag, 0);

    Fobj f(fobj_open(env, large.c_str(), "rb", 32767));
    ASSERT_EQ(f->progress.flag, 1);
    g_progress_calls = 0;
    char buf[600];
    fobj_read(f, buf, 600);  // pending 600
    EXPECT_EQ(g_progress_calls, 0);
    fobj_read(f, buf, 600);  // pending 1200 > 1000: callback with the running total
    EXPECT_EQ(g_progress_calls, 1);
    EXPECT_EQ(g_progress_last, 1200);
    // 16777217 - 10 = 16777207, so only 10 bytes are left for the next read.
    ASSERT_EQ(fobj_seek64(f, -10, SEEK_END), 16777207);
    EXPECT_EQ(fobj_read(f, buf, 600), 10);  // the requested count is what counts
    // Pending is 600 from the short read plus 500 here, 1100 in all, which passes 1000. The
    // callback gets the running total 1200 + 1100 = 2300 and pending returns to 0.
    fobj_read(f, buf, 500);
    EXPECT_EQ(g_progress_calls, 2);
    EXPECT_EQ(g_progress_last, 2300);
    EXPECT_EQ(f->progress.pending, 0u);
    KR_CloseEnvironment(handle);
}

TEST(PlainFile, UngetcYieldsThePushedByte) {
    TempDir dir;
    const std::string path = dir.file("u");
    spit(path, {'a', 'b', 'c'});
    Fobj f(fobj_open(nullptr, path.c_str(), "rb", 32767));
    EXPECT_EQ(fobj_getc(f), 'a');
    fobj_ungetc(f, 'z');
    EXPECT_EQ(fobj_getc(f), 'z');
    EXPECT_EQ(fobj_getc(f), 'b');
    // Three bytes were delivered, but the push-back took one step back, so the position is 2. The
    // pushed 'z' replaced 'a' for a single read.
    EXPECT_EQ(fobj_tell(f), 2);
    // Right after a seek there is no buffered byte; ungetc still steps back one byte.
    ASSERT_EQ(fobj_seek64(f, 2, SEEK_SET), 2);
    fobj_ungetc(f, 'b');
    EXPECT_EQ(fobj_getc(f), 'b');
    EXPECT_EQ(fobj_getc(f), 'c');
}

// ---- Memory buffers ----------------------------------------------------------------------------------

TEST(MemoryBuffer, ReadsStopAtTheEndAndGetcAnswers255) {
    const auto data = pattern_bytes(10, 3);
    Fobj f(fobj_open_memory(nullptr, data.data(), 10, "member"));
    ASSERT_NE(f.f, nullptr);
    EXPECT_EQ(f->kind, kFileKindMemoryBuffer);
    EXPECT_STREQ(f->name, "member");
    ASSERT_EQ(fobj_seek(f, 8, SEEK_SET), 0);
    unsigned char buf[8];
    EXPECT_EQ(fobj_read(f, buf, 5), 2);
    EXPECT_EQ(f->error_bits, 0u);  // a short read that copied bytes sets no bit
    EXPECT_EQ(buf[0], data[8]);
    EXPECT_EQ(fobj_tell(f), 10);
    EXPECT_EQ(fobj_read(f, buf, 5), 0);
    EXPECT_EQ(f->error_bits, kFileErrorRead);
    // At the end a memory buffer answers 255, not the -1 of the other kinds. Since 255 is also a
    // valid byte, a caller can tell the two apart only by the getc bit.
    EXPECT_EQ(fobj_getc(f), 255);
    EXPECT_EQ(f->error_bits, kFileErrorRead | kFileErrorGetc);
    // No writing into the caller's bytes.
    EXPECT_EQ(fobj_write(f, buf, 1), 0);
    EXPECT_EQ(fobj_putc(1, f), -1);
}

TEST(MemoryBuffer, SeeksOutsideTheBufferFailWithoutMoving) {
    const auto data = pattern_bytes(10, 4);
    Fobj f(fobj_open_memory(nullptr, data.data(), 10, nullptr));
    EXPECT_STREQ(f->name, "");
    // The cases form a chain: each starts where the previous one left the position. Offset 10,
    // just past the last byte, is allowed and 11 is not. Whence 2 with offset 3 lands on the end
    // at 10, and so does the unlisted whence 9, instead of failing.
    struct Case {
        int32_t offset;
        int whence;
        int32_t result;
        int32_t position;
    } cases[] = {
        {4, SEEK_SET, 0, 4}, {-5, SEEK_CUR, -1, 4}, {-4, SEEK_CUR, 0, 0}, {11, SEEK_SET, -1, 0},
        {10, SEEK_SET, 0, 10}, {-1, SEEK_SET, -1, 10}, {3, 2, 0, 10}, {3, 9, 0, 10}, {INT32_MIN, SEEK_CUR, -1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        // Starting each case with the read bit set shows that a seek clears it whether it succeeds
        // or fails, while the incomplete-output mark stays.
        f->error_bits = kFileIncompleteOutput | kFileErrorRead;
        EXPECT_EQ(fobj_seek(f, c.offset, c.whence), c.result);
        EXPECT_EQ(fobj_tell(f), c.position);
        EXPECT_EQ(f->error_bits, kFileIncompleteOutput | (c.result == 0 ? 0u : kFileErrorSeek));
    }
    EXPECT_EQ(fobj_seek64(f, 3, SEEK_SET), 3);
    // The byte passed here is not stored, as the buffer belongs to the caller. The call only steps
    // from 3 back to 2, and the next read gives the original data[2].
    fobj_ungetc(f, 0);
    EXPECT_EQ(fobj_tell64(f), 2);
    EXPECT_EQ(fobj_getc(f), data[2]);
    EXPECT_EQ(fobj_length64(f), 10);
}

TEST(MemoryBuffer, EmptyBufferReadsNothing) {
    Fobj f(fobj_open_memory(nullptr, nullptr, 0, "none"));
    ASSERT_NE(f.f, nullptr);
    unsigned char b;
    EXPECT_EQ(fobj_read(f, &b, 1), 0);
    EXPECT_EQ(f->error_bits, kFileErrorRead);
    // A null pointer is accepted only together with a size of 0; a negative size is refused even
    // with a valid pointer.
    EXPECT_EQ(fobj_open_memory(nullptr, nullptr, 5, "bad"), nullptr);
    EXPECT_EQ(fobj_open_memory(nullptr, &b, -1, "bad"), nullptr);
}

// ---- Shared routines -------------------------------------------------------------------------------

struct EnvFixture : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        env = env_lookup(handle);
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override { KR_CloseEnvironment(handle); }
    // Moves the position: the object is rewound, read through and left at its end, so a test that
    // goes on using it must seek first.
    std::string contents(FileObject *f) {
        int64_t n = fobj_length64(f);
        std::string s(static_cast<size_t>(n), '\0');
        fobj_seek(f, 0, SEEK_SET);
        fobj_read(f, s.data(), static_cast<int32_t>(n));
        return s;
    }
};

using SharedRoutines = EnvFixture;

TEST_F(SharedRoutines, SwappedWritesReverseOnlyBelowSixteenBytes) {
    Fobj f(fobj_open_memory_file(env));
    ASSERT_NE(f.f, nullptr);
    const unsigned char four[4] = {1, 2, 3, 4};
    unsigned char sixteen[16];
    for (int i = 0; i < 16; ++i) sixteen[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(fobj_write_swapped(f, four, 4, 1), 4);
    EXPECT_EQ(fobj_write_swapped(f, four, 4, 0), 4);
    // The swap flag is set here too, yet 16 bytes are written in their original order. The file
    // now holds 4 + 4 + 16 = 24 bytes.
    EXPECT_EQ(fobj_write_swapped(f, sixteen, 16, 1), 16);
    std::string s = contents(f);
    ASSERT_EQ(s.size(), 24u);
    EXPECT_EQ(s.substr(0, 8), std::string("\4\3\2\1\1\2\3\4", 8));
    EXPECT_EQ(s.substr(8), std::string(reinterpret_cast<char *>(sixteen), 16));

    fobj_seek(f, 0, SEEK_SET);
    unsigned char back[4];
    EXPECT_EQ(fobj_read_swapped(f, back, 4, 1), 4);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[3], 4);
    // A short read still reverses all n bytes of the destination.
    fobj_seek(f, 22, SEEK_SET);
    unsigned char tail[4] = {0, 0, 0, 0};
    // Only the bytes 14 and 15 remain at offset 22. They fill tail as 14, 15, 0, 0, and reversing
    // all four gives 0, 0, 15, 14.
    EXPECT_EQ(fobj_read_swapped(f, tail, 4, 1), 2);
    EXPECT_EQ(tail[3], 14);
    EXPECT_EQ(tail[2], 15);
}

TEST_F(SharedRoutines, NewlinesFollowTheLineEndOption) {
    // The slot index is the option number less 48, here 24.
    constexpr int kLineEndSlot = 72 - 48;
    struct Case {
        int64_t value;
        const char *expected;
    } cases[] = {{0, "\r\n\r\n"}, {1, "\r\n\r\n"}, {2, "\n\n"}};
    for (const Case &c : cases) {
        env->option_slots[kLineEndSlot] = c.value;
        Fobj f(fobj_open_memory_file(env));
        fobj_put_newlines(f, env, 2);
        EXPECT_EQ(contents(f), c.expected);
    }
}

TEST_F(SharedRoutines, CopiesBetweenKinds) {
    const auto data = pattern_bytes(70000, 5);
    Fobj source(fobj_open_memory(env, data.data(), static_cast<int64_t>(data.size()), "src"));
    Fobj all(fobj_open_memory_file(env));
    fobj_read(source, nullptr, 0);
    ASSERT_EQ(fobj_seek(source, 100, SEEK_SET), 0);
    EXPECT_EQ(fobj_copy_all(source, all), 0);  // from the start, whatever the position
    EXPECT_EQ(contents(all), std::string(data.begin(), data.end()));

    Fobj part(fobj_open_memory_file(env));
    fobj_seek(source, 1000, SEEK_SET);
    // Unlike fobj_copy_all, this copies from the current position: 1025 bytes from 1000 end at
    // 2025.
    EXPECT_EQ(fobj_copy_blocks(source, part, 1025), 0);
    EXPECT_EQ(contents(part), std::string(data.begin() + 1000, data.begin() + 2025));
    fobj_seek(source, -10, SEEK_END);
    EXPECT_EQ(fobj_copy_blocks(source, part, 11), -1);  // one byte more than is left

    Fobj whole(fobj_open_memory_file(env));
    fobj_seek(source, 0, SEEK_END);
    EXPECT_EQ(fobj_copy_whole(source, whole), 0);
    // fobj_copy_whole starts from the beginning although the source stood at its end, and it
    // leaves the source rewound.
    EXPECT_EQ(fobj_tell(source), 0);
    EXPECT_EQ(contents(whole), std::string(data.begin(), data.end()));

    // A destination that fails stops the copy.
    Fobj full(fobj_open(nullptr, "/dev/full", "wb", 0));
    EXPECT_EQ(fobj_copy_all(source, full), -1);
}

TEST_F(SharedRoutines, MemoryFileObjectsMapToTheStore) {
    Fobj f(fobj_open_memory_file(env));
    ASSERT_NE(f.f, nullptr);
    EXPECT_EQ(f->kind, kFileKindMemoryFile);
    EXPECT_STREQ(f->name, "");
    // Copied out now because the object can't be read after the close, and the handle is needed to
    // ask the store about the deleted file.
    uint32_t handle = f->memfile_handle;
    EXPECT_EQ(fobj_write(f, "abcdefghij", 10), 10);
    // Offset 10 - 3 = 7 holds 'h'. Reading it moves to 8, two steps back give 6, and seven more
    // would give -1, which is refused.
    EXPECT_EQ(fobj_seek(f, -3, SEEK_END), 0);
    EXPECT_EQ(fobj_getc(f), 'h');
    EXPECT_EQ(fobj_seek(f, -2, SEEK_CUR), 0);
    EXPECT_EQ(fobj_tell(f), 6);
    EXPECT_NE(fobj_seek(f, -7, SEEK_CUR), 0);
    EXPECT_EQ(fobj_seek(f, 2, SEEK_END), 0);  // forward past the end grows the file with zeros
    EXPECT_EQ(fobj_length64(f), 12);
    EXPECT_EQ(fobj_getc(f), -1);
    EXPECT_EQ(f->error_bits & kFileErrorGetc, kFileErrorGetc);
    fobj_ungetc(f, 0);
    EXPECT_EQ(fobj_tell(f), 11);
    // The push-back moved from 12 to 11, so '!' overwrites the second of the two zeros that the
    // seek added, and the length stays 12.
    EXPECT_EQ(fobj_putc('!', f), '!');
    EXPECT_EQ(contents(f), std::string("abcdefghij\0!", 12));
    // Closing the object deletes its file from the store.
    fobj_close(f.f);
    // Stops the destructor from closing the same object again; it then closes null, which does
    // nothing.
    f.f = nullptr;
    EXPECT_EQ(memfile_tell(env->memory_files, handle), -1);
    EXPECT_EQ(memfile_last_error(env->memory_files), 7);
}

TEST_F(SharedRoutines, MemoryFileSeekBeforeTheStartDoesNotMove) {
    Fobj f(fobj_open_memory_file(env));
    ASSERT_EQ(fobj_write(f, "0123456789", 10), 10);
    ASSERT_EQ(fobj_seek(f, 4, SEEK_SET), 0);
    EXPECT_NE(fobj_seek(f, -11, SEEK_END), 0);
    EXPECT_NE(fobj_seek(f, -5, SEEK_CUR), 0);
    EXPECT_EQ(fobj_tell(f), 4);
    EXPECT_EQ(fobj_getc(f), '4');
}

TEST_F(SharedRoutines, MemoryFileBytesByteByByteAcrossBlocks) {
    Fobj f(fobj_open_memory_file(env));
    const auto data = pattern_bytes(10000, 9);  // crosses two 4096-byte blocks
    for (unsigned char b : data) ASSERT_EQ(fobj_putc(b, f), b);
    EXPECT_EQ(fobj_tell(f), 10000);
    EXPECT_EQ(fobj_length64(f), 10000);
    EXPECT_EQ(memfile_size(env->memory_files, f->memfile_handle), 10000);
    // Overwrite in the middle, then read everything back a byte at a time.
    ASSERT_EQ(fobj_seek(f, 4090, SEEK_SET), 0);
    for (int i = 0; i < 12; ++i) fobj_putc('x', f);
    ASSERT_EQ(fobj_seek(f, 0, SEEK_SET), 0);
    for (size_t i = 0; i < data.size(); ++i) {
        int expected = (i >= 4090 && i < 4102) ? 'x' : data[i];
        ASSERT_EQ(fobj_getc(f), expected) << i;
    }
    EXPECT_EQ(fobj_getc(f), -1);
    EXPECT_EQ(fobj_tell(f), 10000);
}

TEST(FileObjectAlloc, ExtraRoomAndNameLiveInTheBlock) {
    static int closes = 0;
    // Ten empty slots, with only the last one, close, filled in. The lambda captures nothing, so
    // it converts to a plain function pointer, and the counter has to be static for it to reach.
    static const FileOps ops = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, [](FileObject *) -> int32_t {
                                    ++closes;
                                    return 0;
                                }};
    FileObject *f = fobj_alloc(kFileKindCompoundStream, &ops, "book.xls/Workbook", 40);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "book.xls/Workbook");
    auto *extra = static_cast<unsigned char *>(fobj_extra(f));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(extra) % 16, 0u);
    std::memset(extra, 0xAB, 40);
    // Every missing slot answers failure with its bit instead of crashing.
    unsigned char b;
    EXPECT_EQ(fobj_read(f, &b, 1), 0);
    EXPECT_EQ(fobj_getc(f), -1);
    EXPECT_EQ(fobj_write(f, &b, 1), 0);
    EXPECT_EQ(fobj_putc(1, f), -1);
    // Checked before the seeks below, because a seek changes the error bits.
    EXPECT_EQ(f->error_bits, kFileErrorRead | kFileErrorGetc | kFileErrorWrite | kFileErrorPutc);
    EXPECT_EQ(fobj_seek(f, 0, SEEK_SET), -1);
    EXPECT_EQ(fobj_tell(f), -1);
    EXPECT_EQ(fobj_seek64(f, 0, SEEK_SET), -1);
    EXPECT_EQ(fobj_tell64(f), -1);
    EXPECT_EQ(fobj_length64(f), -1);
    EXPECT_EQ(fobj_read_raw(f, &b, 1), 0);
    EXPECT_EQ(fobj_close(f), 0);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(fobj_close(nullptr), 0);
    EXPECT_EQ(fobj_open_substorage_stub(u"Storage", nullptr, nullptr, nullptr, nullptr), -1);
}

}  // namespace
}  // namespace kr
