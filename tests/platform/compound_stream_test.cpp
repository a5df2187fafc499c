/*
 * Drives compound file streams through the file object calls, comparing what they return with
 * bytes kept in memory. Images come from two sources: the tests write a file through the object
 * under test and read it back, or build one in memory and hand it over as a path or a malloc
 * block. Writing is sequential and the target changes when the object closes, so these tests close
 * the writer before opening a reader. The copy tests go one level higher: an option string names
 * direction, paths and stream, and both the return code and the captured standard output are
 * checked.
 */
#include "platform/compound_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korrapin.h"
#include "platform/compound_file.h"
#include "platform/file_object.h"
#include "support/compound_builder.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::build_compound;
using test::cfb_storage;
using test::cfb_stream;
using test::pattern_bytes;

using kr::test::read_file_bytes;

// The stream is a temporary, so it is flushed and closed at the end of the statement, and callers
// can open the path at once. An existing file is truncated first.
void save(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// An image in a malloc block, as fobj_open_compound_ex takes it over.
void *malloc_copy(const std::vector<uint8_t> &bytes) {
    // The caller does not free this block after passing it on. It has to come from malloc because
    // the receiver releases it, even when the open fails.
    void *p = std::malloc(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// Reads from the current position, not from the start, so a caller that has already read must seek
// back first. A read of 0 or less ends the loop: 20000 bytes take 20 full reads and one empty one.
std::vector<uint8_t> read_all(FileObject *f) {
    std::vector<uint8_t> out;
    uint8_t buf[1000];
    int32_t n;
    while ((n = fobj_read(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
}

TEST(CompoundStreamObject, WrittenStreamReadsBackThroughEveryOperation) {
    test::TempDir dir;
    std::string path = dir.file("b\xC3\xB6\xC3\xB6k \xD0\xBA.xls");  // non-ASCII paths work like any other
    auto data = pattern_bytes(20000, 4);
    // Plants a byte whose value as a signed char would be -1, the end result of fobj_getc. The
    // reader checks at offset 100 that it comes back as 255.
    data[100] = 0xFF;
    FileObject *out = fobj_open_compound_stream(path.c_str(), "Workbook", 0, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->kind, kFileKindCompoundStream);
    EXPECT_STREQ(out->name, path.c_str());
    EXPECT_EQ(fobj_write(out, data.data(), 5), 5);
    // Mixes single bytes with block writes so that both must share one position: 5 + 595 + 19400
    // gives the 20000 that fobj_tell reports below.
    for (size_t i = 5; i < 600; ++i) fobj_putc(data[i], out);
    EXPECT_EQ(fobj_write(out, data.data() + 600, 19400), 19400);
    EXPECT_EQ(fobj_tell(out), 20000);
    // The refused seek must also leave the error bits clear, since a set bit would mark the object
    // as failed although no data was lost.
    EXPECT_NE(fobj_seek(out, 0, SEEK_SET), 0);  // created streams are written in sequence
    EXPECT_EQ(out->error_bits, 0u);
    EXPECT_EQ(read_file_bytes(path).size(), 0u);  // the file takes its form when the object closes
    EXPECT_EQ(fobj_close(out), 0);

    // The stream was created as "Workbook"; opening it in lower case shows that the lookup ignores
    // case.
    FileObject *in = fobj_open_compound_stream(path.c_str(), "workbook", 1, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->open_mode, 1u);
    uint8_t buf[64];
    EXPECT_EQ(fobj_read(in, buf, 10), 10);
    EXPECT_EQ(0, std::memcmp(buf, data.data(), 10));
    EXPECT_EQ(fobj_tell(in), 10);
    EXPECT_EQ(fobj_seek(in, 100, SEEK_SET), 0);
    EXPECT_EQ(fobj_getc(in), 255);  // a 0xFF byte, not the end
    // The pushed-back byte moves the position from 101 to 100 and is read again, so the relative
    // seek of -50 starts from 101 and lands on 51.
    fobj_ungetc(in, 255);
    EXPECT_EQ(fobj_getc(in), 255);
    EXPECT_EQ(fobj_seek(in, -50, SEEK_CUR), 0);
    EXPECT_EQ(fobj_tell(in), 51);
    EXPECT_EQ(fobj_getc(in), data[51]);
    // A failed seek must not move the position: it stays at 52, just after the byte read at 51.
    EXPECT_NE(fobj_seek(in, -1000, SEEK_CUR), 0);  // before the start
    EXPECT_EQ(fobj_tell(in), 52);
    // Stands at 19997, so a request for 10 bytes yields 3. The short read sets the read bit, and
    // the fobj_getc at the end adds its own bit without clearing the first.
    EXPECT_EQ(fobj_seek(in, -3, SEEK_END), 0);
    EXPECT_EQ(fobj_read(in, buf, 10), 3);
    EXPECT_EQ(in->error_bits, kFileErrorRead);
    EXPECT_EQ(fobj_getc(in), -1);
    EXPECT_EQ(in->error_bits, kFileErrorRead | kFileErrorGetc);
    // Reaching the end is not final: after a seek back, the whole stream can be read again.
    EXPECT_EQ(fobj_seek(in, 0, SEEK_SET), 0);
    EXPECT_EQ(read_all(in), data);
    EXPECT_EQ(fobj_close(in), 0);
}

// Keeps a model position beside the object and compares both after each of 2000 mixed operations,
// so an error in buffering or seeking shows at the step that caused it.
TEST(CompoundStreamObject, ReadsAndSeeksInAnyOrderMatchTheData) {
    auto data = pattern_bytes(50000, 8);
    int32_t code = 1;
    auto image = build_compound({cfb_stream(u"S", data)}).bytes;
    FileObject *f = fobj_open_compound_ex(malloc_copy(image), static_cast<int64_t>(image.size()), nullptr, nullptr,
                                          "S", 1, nullptr, 0, &code);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(code, 0);
    // A fixed seed makes the sequence the same on every run, so a reported step number can be
    // reproduced. The arithmetic wraps in unsigned 32 bits, which is well defined.
    uint32_t x = 12345;
    int64_t pos = 0;
    std::vector<uint8_t> buf(20000);
    for (int step = 0; step < 2000; ++step) {
        x = x * 1103515245 + 12345;
        switch ((x >> 16) % 4) {
            case 0: {
                // Every 50th step may ask for up to 19999 bytes and the others for at most 299,
                // which mixes small reads with ones spanning many sectors. Both fit the 20000-byte
                // buffer.
                int32_t n = static_cast<int32_t>((x >> 8) % (step % 50 == 0 ? 20000 : 300));
                int32_t got = fobj_read(f, buf.data(), n);
                int32_t want = static_cast<int32_t>(std::min<int64_t>(n, 50000 - pos));
                ASSERT_EQ(got, want) << step;
                ASSERT_EQ(0, std::memcmp(buf.data(), data.data() + pos, static_cast<size_t>(got))) << step;
                pos += got;
                break;
            }
            case 1: {
                int32_t c = fobj_getc(f);
                // At the end the expected result is -1 and the position stays where it is, so the
                // model advances only when a byte was delivered.
                ASSERT_EQ(c, pos < 50000 ? data[static_cast<size_t>(pos)] : -1) << step;
                if (pos < 50000) ++pos;
                break;
            }
            case 2: {
                int32_t delta = static_cast<int32_t>((x >> 4) % 2000) - 1000;
                // A seek before the start fails, so the step is shortened to land on byte 0: at
                // position 300, a delta of -1000 becomes -300.
                if (pos + delta < 0) delta = static_cast<int32_t>(-pos);
                ASSERT_EQ(fobj_seek(f, delta, SEEK_CUR), 0) << step;
                pos += delta;
                break;
            }
            default: {
                // The modulus is one more than the length, which makes 50000, the end itself, a
                // valid target.
                int64_t target = (x >> 3) % 50001;
                ASSERT_EQ(fobj_seek(f, static_cast<int32_t>(target), SEEK_SET), 0);
                pos = target;
            }
        }
        ASSERT_EQ(fobj_tell(f), pos) << step;
    }
    EXPECT_EQ(fobj_close(f), 0);
}

TEST(CompoundStreamObject, SeveralStreamsThroughReopen) {
    test::TempDir dir;
    std::string path = dir.file("multi.cfb");
    FileObject *out = fobj_open_compound_stream(path.c_str(), "Workbook", 4, nullptr);
    ASSERT_NE(out, nullptr);
    // The sizes lie on both sides of 4096 bytes, below which the compound file format keeps a
    // stream in its mini stream, so both kinds of storage are written and read back.
    auto a = pattern_bytes(5000, 1), b = pattern_bytes(300, 2);
    fobj_write(out, a.data(), static_cast<int32_t>(a.size()));
    // Reopening ends the current stream and starts the next one in the same file, so a single
    // object can write several streams before the one close.
    ASSERT_EQ(fobj_reopen_stream(out, "Ünïcode", 0), 0);
    fobj_write(out, b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(fobj_reopen_stream(out, "Workbook", 0), -1);  // already taken
    // After a refused reopen the object has no stream, but it still exists and must be closed.
    // Writes to it store nothing, return 0 and set the write bit.
    EXPECT_EQ(out->stream, nullptr);
    EXPECT_EQ(fobj_write(out, b.data(), 3), 0);
    EXPECT_NE(out->error_bits & kFileErrorWrite, 0u);
    // The close still succeeds, and the reads below find both finished streams whole: the refused
    // name costs nothing already written.
    EXPECT_EQ(fobj_close(out), 0);

    FileObject *in = fobj_open_compound_stream(path.c_str(), "Ünïcode", 1, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(in), b);
    ASSERT_EQ(fobj_reopen_stream(in, "Workbook", 1), 0);
    EXPECT_EQ(read_all(in), a);
    EXPECT_EQ(fobj_reopen_stream(in, "Missing", 1), -1);
    // Without a stream there is no position, hence -1, while a read gives 0 bytes as at an end.
    EXPECT_EQ(fobj_tell(in), -1);
    uint8_t byte;
    EXPECT_EQ(fobj_read(in, &byte, 1), 0);
    EXPECT_EQ(fobj_close(in), 0);
}

TEST(CompoundStreamObject, OpensThatFailLeaveNothingBehind) {
    test::TempDir dir;
    std::string path = dir.file("x.cfb");
    EXPECT_EQ(fobj_open_compound_stream(path.c_str(), "Workbook", 1, nullptr), nullptr);  // no file
    // The compound file format allows 31 UTF-16 units in a name, so 32 is the shortest length that
    // must be refused.
    EXPECT_EQ(fobj_open_compound_stream(path.c_str(), std::string(32, 'n').c_str(), 0, nullptr), nullptr);
    EXPECT_EQ(fobj_open_compound_stream(path.c_str(), "bad/name", 0, nullptr), nullptr);
    EXPECT_EQ(fobj_open_compound_stream(path.c_str(), "\xC3(", 0, nullptr), nullptr);  // not UTF-8
    // Far beyond the limit as well, so a long name has to be refused rather than cut to fit.
    EXPECT_EQ(fobj_open_compound_stream(path.c_str(), std::string(300, 'n').c_str(), 0, nullptr), nullptr);
    // The four creating opens above failed on the name alone, and none may have put a file on disk
    // by then.
    EXPECT_TRUE(dir.empty());
    save(path, std::vector<uint8_t>(2000, 'x'));  // not a compound file
    EXPECT_EQ(fobj_open_compound_stream(path.c_str(), "Workbook", 1, nullptr), nullptr);
    // This file is a valid compound file, but its stream is called "Book"; the open must fail
    // instead of settling for another name.
    save(path, build_compound({cfb_stream(u"Book", pattern_bytes(10))}).bytes);
    EXPECT_EQ(fobj_open_compound_stream(path.c_str(), "Workbook", 1, nullptr), nullptr);
}

TEST(CompoundStreamObject, AFileIsReplacedOnlyByACompleteOne) {
    test::TempDir dir;
    std::string path = dir.file("keep.xls");
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    save(path, old);
    FileObject *out = fobj_open_compound_stream(path.c_str(), "Workbook", 0, nullptr);
    ASSERT_NE(out, nullptr);
    auto data = pattern_bytes(9000);
    fobj_write(out, data.data(), 9000);
    // All 9000 bytes have been accepted, yet the old content is still in place; the close is what
    // replaces it.
    EXPECT_EQ(read_file_bytes(path), old);
    EXPECT_EQ(fobj_close(out), 0);
    FileObject *in = fobj_open_compound_stream(path.c_str(), "Workbook", 1, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(in), data);
    fobj_close(in);
    // A wrap that fails leaves the file as it was, and nothing beside it.
    save(path, old);
    // The failing copy prints a message. Capturing it keeps it out of the test log; its text is
    // checked in the copy tests.
    testing::internal::CaptureStdout();
    EXPECT_EQ(fobj_stream_copy_option((">" + dir.file("missing") + ";" + path).c_str(), nullptr), -1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file_bytes(path), old);
    size_t files = 0;
    // Adds 1 for each regular file. The expected total of 1 is keep.xls itself, so a leftover
    // temporary file would make it 2.
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST(CompoundStreamObject, StoragePathsCodesAndRelease) {
    auto key = pattern_bytes(700, 3);
    auto image = build_compound({cfb_storage(u"Shared", {cfb_stream(u"Key", key), cfb_stream(u"Object2", pattern_bytes(5000))}),
                                 cfb_stream(u"Top", pattern_bytes(20))})
                     .bytes;
    // Starts at 99 so that the 0 expected after a successful open must have been written by the
    // call.
    int32_t code = 99, com = 0;
    FileObject *root = fobj_open_compound_ex(malloc_copy(image), static_cast<int64_t>(image.size()), nullptr, nullptr,
                                             nullptr, 1, &com, 0, &code);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(com, 1);
    EXPECT_STREQ(root->name, "");  // images carry no name
    EXPECT_NE(root->image_holder, nullptr);

    // With no image and a length of 0, the names are looked up below the given root. The codes
    // tell the failures apart: -5 for a missing storage, -6 for a missing stream.
    FileObject *k = fobj_open_compound_ex(nullptr, 0, root, "Shared", "Key", 1, nullptr, 0, &code);
    ASSERT_NE(k, nullptr);
    EXPECT_STREQ(k->name, "Shared/Key");
    EXPECT_EQ(read_all(k), key);
    EXPECT_EQ(fobj_open_compound_ex(nullptr, 0, root, "Nothing", "Key", 1, nullptr, 0, &code), nullptr);
    EXPECT_EQ(code, -5);
    EXPECT_EQ(fobj_open_compound_ex(nullptr, 0, root, "Shared", "Nothing", 1, nullptr, 0, &code), nullptr);
    EXPECT_EQ(code, -6);
    // A name too long for any stream is reported as not found, with the same -6 as a missing one.
    EXPECT_EQ(fobj_open_compound_ex(nullptr, 0, root, nullptr, std::string(128, 'x').c_str(), 1, nullptr, 0, &code),
              nullptr);
    EXPECT_EQ(code, -6);
    FileObject *top = fobj_open_compound_ex(nullptr, 0, root, nullptr, "Top", 1, nullptr, 0, &code);
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->name, "Top");

    // The root goes first; the objects opened from it keep the compound file alive.
    EXPECT_EQ(fobj_open_compound_ex(nullptr, 0, root, nullptr, nullptr, 0, nullptr, kCompoundReleaseRoot, nullptr),
              nullptr);
    EXPECT_EQ(read_all(top), pattern_bytes(20));
    // A release call returns null as its normal result, so null is no sign of failure here.
    // Releasing top must leave k usable, which the next two checks show.
    EXPECT_EQ(fobj_open_compound_ex(nullptr, 0, top, nullptr, nullptr, 0, nullptr, kCompoundReleaseStream, nullptr),
              nullptr);
    // The earlier read_all left k at its end; without this seek the comparison below would see an
    // empty result.
    EXPECT_EQ(fobj_seek(k, 0, SEEK_SET), 0);
    EXPECT_EQ(read_all(k), key);
    EXPECT_EQ(fobj_open_compound_ex(nullptr, 0, k, nullptr, nullptr, 0, nullptr, kCompoundReleaseStorage, nullptr),
              nullptr);
    EXPECT_EQ(fobj_open_compound_ex(nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, 1, nullptr), nullptr);

    // Failures: a damaged image (taken over and freed all the same), a missing path.
    std::vector<uint8_t> junk(3000, 7);
    EXPECT_EQ(fobj_open_compound_ex(malloc_copy(junk), 3000, nullptr, nullptr, nullptr, 1, nullptr, 0, &code), nullptr);
    EXPECT_EQ(code, -8);
    EXPECT_EQ(fobj_open_compound_ex("/nonexistent/file.mtw", 0, nullptr, nullptr, nullptr, 1, nullptr, 0, &code),
              nullptr);
    EXPECT_EQ(code, -4);
    // Here the image opens and "Shared" is found, and only the last lookup fails. The code must
    // name that step, -6, and the block has been handed over all the same.
    EXPECT_EQ(fobj_open_compound_ex(malloc_copy(image), static_cast<int64_t>(image.size()), nullptr, "Shared",
                                    "Nothing", 1, nullptr, 0, &code),
              nullptr);
    EXPECT_EQ(code, -6);
}

TEST(CompoundStreamObject, ListingAStorage) {
    auto image = build_compound({cfb_storage(u"Worksheets", {cfb_stream(u"Sheet\u00e9", {}), cfb_storage(u"B", {})}),
                                 cfb_stream(u"Top", {})})
                     .bytes;
    int32_t code = 0;
    FileObject *root = fobj_open_compound_ex(malloc_copy(image), static_cast<int64_t>(image.size()), nullptr,
                                             "Worksheets", nullptr, 1, nullptr, 0, &code);
    ASSERT_NE(root, nullptr);
    void *list = nullptr;
    int32_t count = -1;
    char name[32];
    // The last argument selects the action: 0 fetches, 1 frees. Freeing before a list exists is an
    // error and not a silent success.
    EXPECT_EQ(fobj_list_storage(root, &list, 0, nullptr, nullptr, 0, 1), -1);  // nothing to free
    // The first fetch builds the list and keeps it in the caller's pointer for later calls.
    // Passing no name buffer is allowed when just the count is wanted.
    ASSERT_EQ(fobj_list_storage(root, &list, 0, &count, nullptr, 0, 0), 0);
    ASSERT_EQ(count, 2);
    std::memset(name, 0, sizeof name);
    EXPECT_EQ(fobj_list_storage(root, &list, 0, &count, name, sizeof name, 0), 0);
    // B comes first although it was added second, because the compound file format orders siblings
    // by name length before comparing letters. Storages and streams share one list.
    EXPECT_STREQ(name, "B");
    EXPECT_EQ(fobj_list_storage(root, &list, 1, &count, name, sizeof name, 0), 0);
    EXPECT_STREQ(name, "Sheet\xC3\xA9");
    // The full name takes 7 bytes plus a terminator. With room for 7 the two-byte last character
    // would be split, so it is dropped whole and 5 bytes remain.
    EXPECT_EQ(fobj_list_storage(root, &list, 1, &count, name, 7, 0), 0);  // whole characters only
    EXPECT_STREQ(name, "Sheet");
    // Valid indexes are 0 and 1 here. The count itself, a larger value and a negative one must all
    // be refused.
    EXPECT_EQ(fobj_list_storage(root, &list, 2, &count, name, sizeof name, 0), -1);
    EXPECT_EQ(fobj_list_storage(root, &list, 33, &count, name, sizeof name, 0), -1);
    EXPECT_EQ(fobj_list_storage(root, &list, -1, &count, name, sizeof name, 0), -1);
    EXPECT_EQ(fobj_list_storage(root, &list, 0, &count, name, sizeof name, 2), -1);
    EXPECT_EQ(fobj_list_storage(root, &list, 0, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(fobj_list_storage(nullptr, &list, 0, &count, nullptr, 0, 0), -5);
    EXPECT_EQ(fobj_close(root), 0);
}

// The stream copy of option code 229, its messages on the standard output.
struct CopyCase {
    std::string text;  // {c} the compound path, {p} the plain path
    int32_t result;
    std::string message;
};

// Replaces every occurrence and searches again from the start, so the paths must not contain a
// placeholder themselves, or the loop would never end.
std::string fill(std::string s, const std::string &c, const std::string &p) {
    for (size_t at; (at = s.find("{c}")) != std::string::npos;) s.replace(at, 3, c);
    for (size_t at; (at = s.find("{p}")) != std::string::npos;) s.replace(at, 3, p);
    return s;
}

TEST(CompoundStreamCopy, DirectionsFieldsAndMessages) {
    test::TempDir dir;
    std::string xls = dir.file("in.xls"), plain = dir.file("out.bin"), made = dir.file("made.xls");
    auto workbook = pattern_bytes(6000, 5), other = pattern_bytes(99, 6);
    save(xls, build_compound({cfb_stream(u"Workbook", workbook), cfb_stream(u"Other", other)}).bytes);
    // Empty fields are skipped, so "<;a;;b" equals "<a;b", and fields after the stream name are
    // ignored. Without a name the stream is Workbook. Messages are compared exactly, including the
    // newline.
    const CopyCase cases[] = {
        {"", -1, "invalid parameters\n"},
        {"<{c}", -1, "invalid parameters\n"},
        {"<{c};;", -1, "invalid parameters\n"},
        {"={c};{p}", -1, "directional sign required\n"},
        {"<{c};{p}", 0, "Stream Workbook successfuly copied from {c} to {p}\n"},
        {"<;{c};;{p};Other;ignored", 0, "Stream Other successfuly copied from {c} to {p}\n"},
        {"<{c};{p};Missing", -1, "cannot open file {c}, stream Missing\n"},
        {"<{c};/nonexistent/dir/x", -1, "cannot open file /nonexistent/dir/x\n"},
    };
    for (const CopyCase &c : cases) {
        // Removes the output of the case before, so that the bytes compared after a success were
        // written by this run.
        std::remove(plain.c_str());
        testing::internal::CaptureStdout();
        int32_t rc = fobj_stream_copy_option(fill(c.text, xls, plain).c_str(), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), fill(c.message, xls, plain)) << c.text;
        EXPECT_EQ(rc, c.result) << c.text;
        if (rc == 0) {
            EXPECT_EQ(read_file_bytes(plain), c.text.find("Other") != std::string::npos ? other : workbook) << c.text;
        }
    }

    // Wrapping a plain file into a new compound file, and back.
    save(plain, workbook);
    testing::internal::CaptureStdout();
    EXPECT_EQ(fobj_stream_copy_option((">" + plain + ";" + made + ";Book").c_str(), nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "file " + plain + " successfully copied to stream Book in file " + made + "\n");
    FileObject *in = fobj_open_compound_stream(made.c_str(), "Book", 1, nullptr);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(read_all(in), workbook);
    fobj_close(in);

    std::string never = dir.file("never.xls");
    testing::internal::CaptureStdout();
    EXPECT_EQ(fobj_stream_copy_option((">" + dir.file("missing") + ";" + never).c_str(), nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cannot open file " + dir.file("missing") + "\n");
    EXPECT_FALSE(exists(never));  // no empty compound file is left
    testing::internal::CaptureStdout();
    // The source is readable this time and the destination is not. The message names Workbook
    // because the option gave no stream.
    EXPECT_EQ(fobj_stream_copy_option((">" + plain + ";/nonexistent/dir/x.xls").c_str(), nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cannot open file /nonexistent/dir/x.xls, stream Workbook\n");
}

TEST(CompoundStreamCopy, FailedWritesAreNotReportedAsCopies) {
    test::TempDir dir;
    std::string plain = dir.file("data.bin");
    save(plain, pattern_bytes(100000));
    testing::internal::CaptureStdout();
    // On Linux /dev/full can be opened but fails each write for lack of space, so the error shows
    // up after both opens have succeeded. The copy must then return -1 and print no success
    // message.
    EXPECT_EQ(fobj_stream_copy_option((">" + plain + ";/dev/full").c_str(), nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error copying\n");
    // Cleaning up after the failure must not remove or replace the device node.
    EXPECT_TRUE(exists("/dev/full"));

    std::string xls = dir.file("in.xls");
    save(xls, build_compound({cfb_stream(u"Workbook", pattern_bytes(100000))}).bytes);
    testing::internal::CaptureStdout();
    // The same for the other direction, where the plain file is the target. Buffered output may
    // report the lack of space as late as the flush or close.
    EXPECT_EQ(fobj_stream_copy_option(("<" + xls + ";/dev/full").c_str(), nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error copying\n");
    EXPECT_TRUE(exists("/dev/full"));
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// Takes the public route: the option call passes its text to the stream copy and returns that
// result, 0 or -1.
TEST(CompoundStreamCopy, OptionCode229ReachesTheCopy) {
    test::TempDir dir;
    std::string xls = dir.file("in.xls"), plain = dir.file("out.bin");
    auto workbook = test::pattern_bytes(5000, 1);
    save(xls, test::build_compound({test::cfb_stream(u"Workbook", workbook)}).bytes);
    int handle = KR_OpenEnvironmentEx(0);
    ASSERT_GE(handle, 0);
    // One capture spans both calls, so the expected text is the success message followed directly
    // by the error message.
    testing::internal::CaptureStdout();
    EXPECT_EQ(KR_SetOption(handle, 229, 0, ("<" + xls + ";" + plain).c_str()), 0);
    EXPECT_EQ(KR_SetOption(handle, 229, 0, ("?" + xls + ";" + plain).c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Stream Workbook successfuly copied from " + xls + " to " +
                                                          plain + "\ndirectional sign required\n");
    EXPECT_EQ(read_file_bytes(plain), workbook);
    EXPECT_EQ(KR_CloseEnvironment(handle), 0);
}

}  // namespace
}  // namespace kr
