// A damaged system file never converts as a shorter dataset: the transfer fails, names the file
// and the case, and leaves no output behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cfloat>
#include <string>
#include <vector>

#include "core/option_slots.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/sav_builder.h"
#include "support/sav_file_view.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;

TEST(SavTransfer, DamagedDataFailsTheTransferAndLeavesNoOutput) {
    test::TempDir dir;
    const std::string plain = read_file(KR_TEST_DATA_DIR "/sav/pspp_plain.sav");
    std::string zlib = read_file(KR_TEST_DATA_DIR "/sav/pspp_zlib.zsav");
    ASSERT_FALSE(plain.empty());
    // The zlib stream of the first block starts 24 bytes behind the end record and its filler.
    const size_t end = zlib.find(std::string("\xe7\x03\x00\x00\x00\x00\x00\x00", 8));
    ASSERT_NE(end, std::string::npos);
    zlib[end + 8 + 24 + 6] ^= 0x5A;
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {{"cut.sav", plain.substr(0, plain.size() - 100)}, {"damaged.zsav", zlib}};
    for (const auto &c : cases) {
        const std::string in = dir.file(c.name), out = dir.file(std::string(c.name) + ".out.sav");
        std::ofstream(in, std::ios::binary) << c.bytes;
        const int h = KR_OpenEnvironmentEx(0);
        EXPECT_EQ(KR_TransferData(h, 22, in.c_str(), 22, out.c_str()), -1) << c.name;
        const std::string message = KR_GetErrorMsg(h);
        EXPECT_NE(message.find("SPSS dataset (" + in + ")\nReading records from the dataset was stopped"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("case "), std::string::npos) << message;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
        KR_CloseEnvironment(h);
    }
}

TEST(SavTransfer, TheCommandConvertsASystemFileToCsv) {
    test::TempDir dir;
    const std::string out = dir.file("survey.csv");
    const std::string command = std::string(KR_TOOL_PATH) + " '" + KR_TEST_DATA_DIR "/sav/pspp_zlib.zsav' '" + out +
                                "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string csv = read_file(out);
    EXPECT_EQ(csv.substr(0, csv.find('\n') + 1),
              "\"id\",\"name\",\"score\",\"born\",\"tm\",\"stamp\",\"RangeVariable\",\"lo\",\"hi\",\"both\","
              "\"wide\",\"mid\"\r\n");  // the names line always ends with CR LF
    EXPECT_NE(csv.find("1,\"Anna\",12.5,1/1/2000,10:30:00,1/1/2000 12:00:00,1,1,1,1,\"abc1\",\"mid Anna\""),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\"" + std::string(300, 'x') + "yz\""), std::string::npos);
}

// A system file converted into another keeps its user-missing codes as values: the new file
// declares them, so its readers treat them as missing exactly as before. A system-missing value
// after a user-missing one stays system missing. map-user-miss asks for the codes instead.
TEST(SavTransfer, UserMissingValuesKeepTheirCodesInAnotherSystemFile) {
    test::TempDir dir;
    test::SavBuilder b;
    b.compression = test::SavBuilder::kBytecode;
    const double day = 13166064000.0;  // 2000-01-01
    {
        auto &v = b.numeric("q1", 5, 3, 0);
        v.missing_count = 3, v.missing = {97, 98, 99};
    }
    {
        auto &v = b.numeric("r", 5, 4, 0);
        v.missing_count = -2, v.missing = {-9, -1};
    }
    {
        auto &v = b.numeric("inc", 5, 9, 2);
        v.missing_count = -3, v.missing = {-DBL_MAX, -1, 9999};
    }
    {
        auto &v = b.numeric("born", 20, 11, 0);
        v.missing_count = 1, v.missing = {day};
    }
    const double sysmis = test::sav_sysmis();
    b.cases = {{1, 5, 100.5, day + 86400},
               {97, -9, -1, day},
               {98, sysmis, 9999, sysmis},
               {sysmis, 12, -250.25, day - 86400},
               {99, -1, 20, day}};
    const std::string in = dir.file("in.sav");
    std::ofstream(in, std::ios::binary) << b.build();

    // Each unit as text: "." for system missing.
    auto values_of = [](const test::SavFileView &f) {
        std::vector<std::string> out;
        for (const auto &u : f.units) {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", u.number(false));
            out.push_back(u.code == 255 ? "." : text);
        }
        return out;
    };
    const std::vector<std::string> kept = {"1",  "5", "100.5", "13166150400", "97", "-9", "-1",     "13166064000",
                                           "98", ".", "9999",  ".",           ".",  "12", "-250.25", "13165977600",
                                           "99", "-1", "20",   "13166064000"};
    const std::vector<std::string> mapped = {"1", "5", "100.5", "13166150400", ".", ".", ".",       ".",
                                             ".", ".", ".",     ".",           ".", "12", ".",       "13165977600",
                                             ".", ".", "20",    "."};
    const struct {
        const char *name;
        int user_miss, map_user_miss;
        const std::vector<std::string> &values;
    } cases[] = {{"all", 0, 0, kept}, {"first", 1, 0, kept}, {"none", 2, 0, kept}, {"mapped", 0, 1, mapped}};
    for (const auto &c : cases) {
        const std::string out = dir.file(std::string(c.name) + ".sav");
        const int h = KR_OpenEnvironmentEx(0);
        KR_SetOption(h, kOptUserMissing, c.user_miss, nullptr);
        KR_SetOption(h, kOptMapUserMissing, c.map_user_miss, nullptr);
        EXPECT_EQ(KR_TransferData(h, 22, in.c_str(), 22, out.c_str()), 5) << c.name << ": " << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        const std::string bytes = read_file(out);
        const test::SavFileView f(std::vector<unsigned char>(bytes.begin(), bytes.end()));
        ASSERT_EQ(f.error, "") << c.name;
        EXPECT_EQ(values_of(f), c.values) << c.name;
        ASSERT_EQ(f.variables.size(), 4u);
        EXPECT_EQ(f.variables[0].missing, (std::vector<double>{97, 98, 99})) << c.name;
        EXPECT_EQ(f.variables[1].missing, (std::vector<double>{-9, -1})) << c.name;
        EXPECT_EQ(f.variables[2].missing_count, -3) << c.name;
        EXPECT_EQ(f.variables[2].missing[1], -1) << c.name;
        EXPECT_EQ(f.variables[2].missing[2], 9999) << c.name;
        EXPECT_EQ(f.variables[3].missing, (std::vector<double>{day})) << c.name;  // seconds, as in the input
        // Formats the input stated keep their decimals.
        EXPECT_EQ(f.variables[0].print, 0x050300u) << c.name;
        EXPECT_EQ(f.variables[2].print, 0x050902u) << c.name;
    }
}

// A system file's display formats reach another system file: the print and write formats come
// out as the input stated them (a DATETIME without seconds, a duration in days and a percentage
// included), and a format of a narrower kind stays within the limits of SPSS readers.
TEST(SavTransfer, DisplayFormatsArriveInAnotherSystemFile) {
    test::TempDir dir;
    const struct {
        const char *name;
        int type, width, decimals;
        uint32_t expected;  // type, width and decimals as a format word
    } cases[] = {
        {"fixed", 5, 8, 2, 0x050802},      {"comma", 3, 12, 1, 0x030C01},   {"dollar", 4, 14, 2, 0x040E02},
        {"dot", 32, 12, 1, 0x200C01},      {"pct", 31, 8, 1, 0x1F0801},     {"sci", 17, 10, 3, 0x110A03},
        {"zeros", 16, 6, 0, 0x100600},     {"date11", 20, 11, 0, 0x140B00}, {"date9", 20, 9, 0, 0x140900},
        {"adate10", 23, 10, 0, 0x170A00},  {"adate8", 23, 8, 0, 0x170800},  {"edate", 38, 10, 0, 0x260A00},
        {"sdate", 39, 10, 0, 0x270A00},    {"jdate", 24, 7, 0, 0x180700},   {"moyr", 28, 8, 0, 0x1C0800},
        {"qyr", 29, 8, 0, 0x1D0800},       {"dt20", 22, 20, 0, 0x161400},   {"dt17", 22, 17, 0, 0x161100},
        {"dt23", 22, 23, 2, 0x161702},     {"ymdhms", 41, 19, 0, 0x291300}, {"time8", 21, 8, 0, 0x150800},
        {"time5", 21, 5, 0, 0x150500},     {"dtime", 25, 12, 0, 0x190C00},  {"mtime", 40, 5, 0, 0x280500},
        {"wkday9", 26, 9, 0, 0x1A0900},    {"wkday2", 26, 2, 0, 0x1A0200},  {"month9", 27, 9, 0, 0x1B0900},
        {"month3", 27, 3, 0, 0x1B0300},    {"zoned", 15, 8, 0, 0x0F0800},   {"zoned2", 15, 8, 2, 0x0F0802},
        {"wkyr10", 30, 10, 0, 0x1E0A00},   {"wkyr8", 30, 8, 0, 0x1E0800},   {"cca", 33, 10, 2, 0x210A02},
        {"ccc", 35, 9, 0, 0x230900},       {"cce", 37, 12, 1, 0x250C01},
    };
    test::SavBuilder b;
    std::vector<test::SavValue> row;
    for (const auto &c : cases) {
        b.numeric(c.name, c.type, c.width, c.decimals);
        row.push_back(13166064000.0);
    }
    b.cases = {row};
    const std::string in = dir.file("formats.sav"), out = dir.file("formats.out.sav");
    std::ofstream(in, std::ios::binary) << b.build();
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_TransferData(h, 22, in.c_str(), 22, out.c_str()), 1) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    const std::string bytes = read_file(out);
    const test::SavFileView f(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.variables.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(f.variables[i].print, cases[i].expected) << cases[i].name << std::hex << " " << f.variables[i].print;
        EXPECT_EQ(f.variables[i].write, cases[i].expected) << cases[i].name;
    }
}

// The discrete missing values of a string of up to 8 bytes travel in its variable record as
// 8-byte texts padded with blanks; wider strings and numbers keep what they had.
TEST(SavTransfer, StringMissingValuesArriveInAnotherSystemFile) {
    test::TempDir dir;
    test::SavBuilder b;
    b.compression = test::SavBuilder::kBytecode;
    {
        auto &v = b.string("code", 4);
        v.missing_count = 2, v.missing = {"na      ", std::string("zz\0\0\0\0\0\0", 8)};
    }
    {
        auto &v = b.string("full", 8);
        v.missing_count = 3, v.missing = {"abcdefgh", "x       ", "yy      "};
    }
    {
        auto &v = b.numeric("x", 5, 4, 0);
        v.missing_count = 1, v.missing = {2};
    }
    b.string("wide", 12);
    b.cases = {{"na", "abcdefgh", 1, "abc"}, {"ab", "q", 2, "xyz"}};
    const std::string in = dir.file("in.sav"), out = dir.file("out.sav");
    std::ofstream(in, std::ios::binary) << b.build();
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_TransferData(h, 22, in.c_str(), 22, out.c_str()), 2) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    const std::string bytes = read_file(out);
    const test::SavFileView f(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    ASSERT_EQ(f.error, "");
    auto texts = [](const std::vector<double> &values) {
        std::vector<std::string> out;
        for (double d : values) out.emplace_back(reinterpret_cast<const char *>(&d), 8);
        return out;
    };
    ASSERT_EQ(f.variables.size(), 5u);  // wide takes a continuation record
    EXPECT_EQ(f.variables[0].missing_count, 2);
    EXPECT_EQ(texts(f.variables[0].missing), (std::vector<std::string>{"na      ", "zz      "}));
    EXPECT_EQ(texts(f.variables[1].missing), (std::vector<std::string>{"abcdefgh", "x       ", "yy      "}));
    EXPECT_EQ(f.variables[2].missing, (std::vector<double>{2}));
    EXPECT_EQ(f.variables[3].missing_count, 0);
    EXPECT_EQ(f.variables[4].missing_count, 0);
}

}  // namespace
}  // namespace kr
