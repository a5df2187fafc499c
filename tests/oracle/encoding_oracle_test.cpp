// The encoders against the iconv program: the same bytes converted through KR_OpenEncoder and
// KR_EncodeData and through `iconv -f NAME -t UTF-8` (and back) must agree byte for byte, for the
// code pages that readers meet most and for names that glibc knows only through the alias map.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/environment.h"
#include "korrapin.h"
#include "core/errors.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/text_input_stream.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

// Gives the reference result: the input goes to in.bin and the program's standard output comes
// back through a pipe. Each call overwrites in.bin, so calls that share a directory must run one
// after another.
std::string run_iconv(const std::string &from, const std::string &to, const std::string &bytes, const test::TempDir &dir) {
    std::string in = dir.file("in.bin");
    FILE *f = std::fopen(in.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Closing flushes the stdio buffer; without it the command started below could find in.bin
    // empty or cut short.
    std::fclose(f);
    std::string command = "iconv -f '" + from + "' -t '" + to + "' '" + in + "'";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The pipe has been read to its end by now, so pclose only collects the exit status; iconv
    // reports input it can't convert with a nonzero one.
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

std::string ours(int handle, const char *from, const char *to, const std::string &bytes) {
    void *c = KR_OpenEncoder(handle, from, to);
    EXPECT_NE(c, nullptr) << from << " -> " << to;
    if (c == nullptr) return {};
    // Room for four output bytes per input byte plus 8, of which the last is held back from the
    // call: 4 input bytes give a buffer of 24 and a stated capacity of 23.
    std::string out(bytes.size() * 4 + 8, '\0');
    // Starts at -1 so that the check for 0 passes only if the call has stored a result here.
    int kind = -1;
    int n = KR_EncodeData(handle, c, bytes.data(), static_cast<int>(bytes.size()), out.data(),
                          static_cast<int>(out.size() - 1), &kind);
    EXPECT_EQ(kind, 0) << from;
    KR_CloseEncoder(handle, c);
    // A zero or negative count becomes an empty string, which then fails the caller's comparison
    // with iconv's text.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

TEST(EncodingOracle, ConversionsAgreeWithTheIconvProgram) {
    test::TempDir dir;
    int handle = KR_OpenEnvironmentEx(0);
    ASSERT_GE(handle, 0);
    Environment *env = env_lookup(handle);
    env->option_slots[kSlotEncErrors] = 1;
    env->option_slots[kSlotEncErrorLimit] = 100;

    // The 96 bytes from 0xA0 to 0xFF, leaving out the control codes 0x80 to 0x9F. Each takes two
    // bytes in UTF-8, so 192 come out.
    std::string all_high;
    for (int c = 0xA0; c < 0x100; ++c) all_high.push_back(static_cast<char>(c));
    // The UTF-16LE row gives its length, 4, because the zero bytes in it would otherwise end the
    // string after "A".
    struct Case {
        const char *ours;    // the name as the library's tables spell it
        const char *glibc;   // the name the iconv program takes
        std::string bytes;
    } cases[] = {
        {"ISO-8859-1", "ISO-8859-1", "\x63\x61\x66\xE9"},
        {"ISO-8859-1", "ISO-8859-1", all_high},
        {"WINDOWS-1252", "CP1252", "\x80 quote \x93x\x94 \xE9t\xE9"},
        {"ISO-8859-15", "ISO-8859-15", "\xA4 \xBC\xBD"},
        {"KOI8-R", "KOI8-R", "\xF0\xD2\xC9\xD7\xC5\xD4"},
        {"SHIFT_JIS", "SHIFT_JIS", "\x93\xFA\x96\x7B\x8C\xEA"},
        {"MACROMAN", "MACINTOSH", "\x8E\x87\xA5"},
        {"CHINESE", "GB2312", "\xD6\xD0\xCE\xC4"},
        {"UTF-16LE", "UTF-16LE", std::string("A\0\xE9\0", 4)},
    };
    // The way back starts from iconv's UTF-8, not from ours, so a fault in the first direction
    // can't hide or cause one in the second.
    for (const Case &c : cases) {
        std::string expected = run_iconv(c.glibc, "UTF-8", c.bytes, dir);
        EXPECT_EQ(ours(handle, c.ours, "UTF-8", c.bytes), expected) << c.ours;
        // And back from UTF-8.
        EXPECT_EQ(ours(handle, "UTF-8", c.ours, expected), run_iconv("UTF-8", c.glibc, expected, dir)) << c.ours;
    }
    KR_CloseEnvironment(handle);
}

// Text files with byte-order marks written by Python's codecs read as the same UTF-8 lines,
// characters outside the Basic Multilingual Plane included.
TEST(EncodingOracle, PythonWrittenMarkedFilesReadAsTheSameLines) {
    test::TempDir dir;
    // In the raw literal the backslash escapes reach Python unchanged. The first line ends in CR
    // LF and the others in LF, and binary mode keeps them so.
    const char *script = R"PY(
import codecs, sys
text = "Zo\u00eb,1\r\n\U0001F600 caf\u00e9 \u20ac\n\u4e2d\u6587 last\n"
d = sys.argv[1]
open(d + "/utf8.txt", "wb").write(codecs.BOM_UTF8 + text.encode("utf-8"))
open(d + "/utf16le.txt", "wb").write(codecs.BOM_UTF16_LE + text.encode("utf-16-le"))
open(d + "/utf16be.txt", "wb").write(codecs.BOM_UTF16_BE + text.encode("utf-16-be"))
open(d + "/utf32le.txt", "wb").write(codecs.BOM_UTF32_LE + text.encode("utf-32-le"))
open(d + "/utf32be.txt", "wb").write(codecs.BOM_UTF32_BE + text.encode("utf-32-be"))
)PY";
    std::string py = dir.file("make.py");
    FILE *f = std::fopen(py.c_str(), "w");
    std::fputs(script, f);
    // The script must be closed, and so flushed, before Python is started on it.
    std::fclose(f);
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + py + "' '" + dir.path() + "'").c_str()), 0);

    int handle = KR_OpenEnvironment();
    ASSERT_GE(handle, 0);
    Environment *env = env_lookup(handle);
    // Lines come without their terminators, CR included. U+1F600 is F0 9F 98 80 here, while the
    // UTF-16 files hold it as the surrogate pair D83D DE00.
    const std::vector<std::string> expected = {"Zo\xC3\xAB,1", "\xF0\x9F\x98\x80 caf\xC3\xA9 \xE2\x82\xAC",
                                               "\xE4\xB8\xAD\xE6\x96\x87 last"};
    for (const char *name : {"utf8.txt", "utf16le.txt", "utf16be.txt", "utf32le.txt", "utf32be.txt"}) {
        FileObject *file = fobj_open(env, dir.file(name).c_str(), "rb", 4096);
        ASSERT_NE(file, nullptr) << name;
        // None of the five files is in ISO-8859-1, so the expected lines come out only if the
        // byte-order mark overrides the encoding named here.
        TextInputStream *s = tstream_open(env, file, "ISO-8859-1", 0);
        ASSERT_NE(s, nullptr) << name;
        std::vector<std::string> got;
        for (;;) {
            const char *text = nullptr;
            uint32_t length = 0;
            int rc = guarded(env, -2, [&] { return tstream_read_line(s, &text, &length); });
            // Any result but 1 ends the loop, failure as well as end of file; a read that stops
            // early shows up as missing lines in the comparison.
            if (rc != 1) break;
            got.emplace_back(text, length);
        }
        EXPECT_EQ(got, expected) << name;
        // The stream reads through the file object, so it is closed first.
        tstream_close(s, 1);
        fobj_close(file);
    }
    KR_CloseEnvironment(handle);
}

}  // namespace
}  // namespace kr
