// SYSTAT v.8-11 files written: the head, the upper-case name records, the framing of records of
// every length, 12-byte strings that keep their case, in Windows Latin-1 unless another encoding
// is named, dates and times as text, and a file that cannot be written; our reader reads every
// written file back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/systat_builder.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using kr::test::read_file;

struct SydWriteTest : WriterFixture {
    std::string path = dir.file("out.syd");

    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        input.columns.push_back(c);
    }
    std::string write() {
        install_scripted_input(env, &input);
        EXPECT_EQ(KR_OpenOutFile(handle, 16, path.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        return read_file(path);
    }
};

std::string name_record(const std::string &text) { return systat::framed(text); }

TEST_F(SydWriteTest, FileEqualsTheLayout) {
    const ScriptedValue na = ScriptedValue::missing_value();
    column("x", kTypeDouble);
    column("name", kTypeString, 20);
    column("born", kTypeDate, 10);
    column("at", kTypeTime);
    column("n", kTypeInt);
    // 36525.0 is 1999-12-31 in days from 1899-12-30.
    input.rows = {{1.5, "mixed Case text here", 36525.0, 0.75, 3.0}, {na, na, na, na, na}, {-2.0, "", 36525.0, 0.0, 0.0}};
    const std::string file = write();

    std::string want = "K" + systat::short_record(30, 0, 0) + systat::framed(std::string(72, '$')) +
                       systat::short_record(5, 1, 2);
    want += name_record("       X    ") + name_record("    NAME$   ") + name_record("    BORN$   ") +
            name_record("      AT$   ") + name_record("       N    ");
    auto rec = [](const std::string &numbers, const std::string &texts) { return systat::framed(numbers + texts); };
    std::string n1, n2, n3;
    systat::putf64(n1, 1.5);
    systat::putf64(n1, 3.0);
    systat::put64(n2, systat::kMissingDouble);
    systat::put64(n2, systat::kMissingDouble);
    systat::putf64(n3, -2.0);
    systat::putf64(n3, 0.0);
    want += rec(n1, "mixed Case t19991231    18:00:00    ");
    want += rec(n2, std::string(36, ' '));
    want += rec(n3, std::string(12, ' ') + "19991231    00:00:00    ");
    want.push_back(static_cast<char>(130));
    EXPECT_EQ(file, want);
    EXPECT_TRUE(logged("Warning:The values of the variable [NAME] are cut to 12 bytes."));
}

TEST_F(SydWriteTest, CutsAtCharactersAndWarnsAboutTimesOfDay) {
    // In UTF-8 a cut never splits a character; in the default Windows Latin-1 each accented letter
    // is one byte (0xE9), so the same texts fit or are cut later.
    struct Case {
        const char *encoding;
        std::string first, third;
    };
    for (const Case &c : {Case{nullptr, "abcdefghijk\xE9", "\xE9\xE9\xE9\xE9\xE9\xE9\xE9     "},
                          Case{"UTF-8", "abcdefghijk ", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}}) {
        input = ScriptedInput{};
        messages.clear();
        column("t", kTypeString, 30);
        column("dt", kTypeDateTime, 20);
        input.rows = {{"abcdefghijk\xC3\xA9", 36525.5},
                      {"short", 36526.0},
                      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 36526.25}};
        if (c.encoding != nullptr) {
            ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", c.encoding, 0), 0);
        }
        const std::string file = write();
        // Name records end at 9 + 74 + 8 + 2 x 14; every record then holds 24 bytes framed by 24.
        const size_t data = 9 + 74 + 8 + 2 * 14;
        ASSERT_GE(file.size(), data + 3 * 26);
        EXPECT_EQ(file.substr(data + 1, 24), c.first + "19991231    ");
        EXPECT_EQ(file.substr(data + 27, 24), "short       20000101    ");
        EXPECT_EQ(file.substr(data + 53, 12), c.third);
        int warnings = 0;
        for (const std::string &m : messages) warnings += m.find("only the dates are written") != std::string::npos;
        EXPECT_EQ(warnings, 1);

        // Our reader takes the default file back as the text it was.
        ASSERT_EQ(KR_OpenInputFile(handle, 16, path.c_str()), 0);
        ASSERT_EQ(KR_ReadDict(handle), 2) << KR_GetErrorMsg(handle);
        ASSERT_EQ(KR_InitReadOnly(handle), 0);
        ASSERT_EQ(KR_ReadRecord(handle), 0);
        void *value = nullptr;
        int cls = 0;
        ASSERT_EQ(KR_GetVarData(handle, 0, &value, &cls), 0);
        if (c.encoding == nullptr) {
            EXPECT_STREQ(static_cast<const char *>(value), "abcdefghijk\xC3\xA9");
        }
        KR_CloseFiles(handle);
    }
}

TEST_F(SydWriteTest, RecordsOfEveryFramingReadBack) {
    for (int n : {16, 17, 32, 300}) {
        input = ScriptedInput{};
        std::vector<ScriptedValue> row;
        for (int i = 0; i < n; ++i) {
            input.columns.push_back({"v" + std::to_string(i), kTypeDouble, 8, 2});
            row.emplace_back(i * 0.25);
        }
        input.rows = {row, row};
        const std::string file = write();
        // 8 x n bytes: n <= 16 one chunk, else 128-byte chunks and a short one when needed.
        const size_t bytes = 8u * n;
        const size_t framed = bytes <= 128 ? bytes + 2 : bytes + 2 * ((bytes + 127) / 128);
        const size_t head = 9 + 74 + 8 + 14u * n;
        EXPECT_EQ(file.size(), head + 2 * framed + 1) << n;

        ASSERT_EQ(KR_OpenInputFile(handle, 16, path.c_str()), 0) << n;
        ASSERT_EQ(KR_ReadDict(handle), n) << KR_GetErrorMsg(handle);
        EXPECT_STREQ(var_at(env, n - 1)->name, ("V" + std::to_string(n - 1)).c_str());
        ASSERT_EQ(KR_InitReadOnly(handle), 0);
        for (int r = 0; r < 2; ++r) {
            ASSERT_EQ(KR_ReadRecord(handle), 0) << n;
            void *value = nullptr;
            int cls = 0;
            ASSERT_EQ(KR_GetVarData(handle, n - 1, &value, &cls), 0);
            EXPECT_EQ(*static_cast<double *>(value), (n - 1) * 0.25) << n;
        }
        EXPECT_NE(KR_ReadRecord(handle), 0);
        KR_CloseFiles(handle);
    }
}

TEST_F(SydWriteTest, AFileThatCannotBeWrittenIsAFailure) {
    column("x", kTypeDouble);
    for (int i = 0; i < 50000; ++i) input.rows.push_back({static_cast<double>(i)});
    install_scripted_input(env, &input);
    ASSERT_EQ(KR_OpenOutFile(handle, 16, "/dev/full"), 0);
    EXPECT_LT(KR_TransferAllRecords(handle), 50000);
    EXPECT_NE(KR_CloseFiles(handle), 0);
    // A small file fails when its end byte cannot be written.
    input.rows.resize(3);
    install_scripted_input(env, &input);
    ASSERT_EQ(KR_OpenOutFile(handle, 16, "/dev/full"), 0);
    KR_TransferAllRecords(handle);
    EXPECT_NE(KR_CloseFiles(handle), 0);
}

}  // namespace
}  // namespace kr::test
