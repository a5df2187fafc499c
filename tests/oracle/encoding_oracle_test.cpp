// The encoders against the iconv program: the same bytes converted through KR_OpenEncoder and
// KR_EncodeData and through `iconv -f NAME -t UTF-8` (and back) must agree byte for byte, for the
// code pages that readers meet most and for names that glibc knows only through the alias map.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/environment.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

std::string run_iconv(const std::string &from, const std::string &to, const std::string &bytes, const test::TempDir &dir) {
    std::string in = dir.file("in.bin");
    FILE *f = std::fopen(in.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    std::string command = "iconv -f '" + from + "' -t '" + to + "' '" + in + "'";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

std::string ours(int handle, const char *from, const char *to, const std::string &bytes) {
    void *c = KR_OpenEncoder(handle, from, to);
    EXPECT_NE(c, nullptr) << from << " -> " << to;
    if (c == nullptr) return {};
    std::string out(bytes.size() * 4 + 8, '\0');
    int kind = -1;
    int n = KR_EncodeData(handle, c, bytes.data(), static_cast<int>(bytes.size()), out.data(),
                          static_cast<int>(out.size() - 1), &kind);
    EXPECT_EQ(kind, 0) << from;
    KR_CloseEncoder(handle, c);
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

    std::string all_high;
    for (int c = 0xA0; c < 0x100; ++c) all_high.push_back(static_cast<char>(c));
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
    for (const Case &c : cases) {
        std::string expected = run_iconv(c.glibc, "UTF-8", c.bytes, dir);
        EXPECT_EQ(ours(handle, c.ours, "UTF-8", c.bytes), expected) << c.ours;
        // And back from UTF-8.
        EXPECT_EQ(ours(handle, "UTF-8", c.ours, expected), run_iconv("UTF-8", c.glibc, expected, dir)) << c.ours;
    }
    KR_CloseEnvironment(handle);
}

}  // namespace
}  // namespace kr
