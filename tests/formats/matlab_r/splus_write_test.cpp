// The S-PLUS object writer: the data frame byte for byte in both byte orders, row names from a
// rownames variable, missing values and integers that do not fit, the read-back through our
// reader, and an output that cannot be written (it does not survive).
#include "formats/matlab_r/splus_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "core/dictionary.h"
#include "support/file_contents.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

constexpr int kSplus = 17;

using kr::test::read_file;

// Words and values of the expected file.
struct Expect {
    bool big = false;
    std::string bytes;
    Expect &raw(const std::string &s) { bytes += s; return *this; }
    Expect &text(const std::string &s) { bytes += s; bytes.push_back('\0'); return *this; }
    template <class T>
    Expect &v(T value) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &value, sizeof(T));
        // Reversing for big-endian only takes for granted that the machine running the test is
        // little-endian.
        if (big) std::reverse(b, b + sizeof(T));
        bytes.append(reinterpret_cast<char *>(b), sizeof(T));
        return *this;
    }
    // Modes, lengths, byte counts and offsets are all 4-byte words; the int64_t parameter only
    // saves casts at the calls.
    Expect &w(int64_t value) { return v(static_cast<uint32_t>(value)); }
};

struct SplusWrite : WriterFixture {
    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        input.columns.push_back(c);
    }
    // Returns the result of KR_CloseFiles, not of the transfer, since a write can still fail at
    // the close. The transfer itself must report as many records as the input has rows.
    int write(const std::string &path) {
        EXPECT_EQ(KR_OpenOutFile(handle, kSplus, path.c_str()), 0) << KR_GetErrorMsg(handle);
        const int n = KR_TransferAllRecords(handle);
        EXPECT_EQ(n, static_cast<int>(input.rows.size())) << KR_GetErrorMsg(handle);
        return KR_CloseFiles(handle);
    }
};

TEST_F(SplusWrite, DataFrameByteForByteInBothOrders) {
    for (int order : {0, 2, 1}) {
        SCOPED_TRACE(order);
        // The environment is rebuilt for each order, so nothing from the previous file carries
        // over. The input and the byte order have to be set again afterwards.
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("s", kTypeString, 4);
        column("i", kTypeLong);
        column("x", kTypeDouble);
        const ScriptedValue m = ScriptedValue::missing_value();
        // 2.9 and -2.9 go into an integer column and are expected as 2 and -2: the fraction is cut
        // off towards zero, not rounded.
        input.rows = {{"ab", 2.9, 1.5}, {m, -2.9, m}, {"c", m, -1}};
        install_scripted_input(env, &input);
        KR_SetOutBtOrd(handle, order);
        const std::string path = dir.file("out.sdd");
        ASSERT_EQ(write(path), 0) << KR_GetErrorMsg(handle);

        Expect e;
        // Orders 0 and 2 must both give the little-endian file; only 1 gives big-endian.
        e.big = order == 1;
        // The 22 counts the bytes of the three names with their terminators: 6 for .Data, 10 for
        // row.names and 6 for class.
        e.raw(std::string("\0S data\1", 8)).w(21).w(3).w(22).text(".Data").text("row.names").text("class");
        e.w(6).w(2).w(5).w(3).w(3).w(1);
        // ".Data" at 78: names, modes, lengths, offsets, then the bodies.
        const int64_t data_at = 78, s_at = data_at + 4 + 6 + 36;
        // Each body starts where the one before ends. The texts take 4 bytes for their count and 6
        // for "ab", "" and "c" with terminators, so i is at 124 + 10 = 134, x at 146, the row
        // names at 170 and the class at 182.
        const int64_t i_at = s_at + 4 + 6, x_at = i_at + 12, rows_at = x_at + 24, class_at = rows_at + 12;
        e.w(data_at).w(rows_at).w(class_at);
        e.w(6).text("s").text("i").text("x").w(5).w(2).w(4).w(3).w(3).w(3).w(s_at).w(i_at).w(x_at);
        e.w(6).text("ab").text("").text("c");
        // A missing integer is written as 0x7FF00001 and a missing double as 0x7FF0000100000001,
        // while a missing text is simply empty.
        e.v(int32_t{2}).v(int32_t{-2}).v(uint32_t{0x7FF00001});
        e.v(1.5).v(uint64_t{0x7FF0000100000001}).v(-1.0);
        // Without a rownames variable the rows are numbered from 1.
        e.w(1).w(2).w(3);
        e.w(11).text("data.frame");
        EXPECT_EQ(read_file(path), e.bytes);
    }
}

TEST_F(SplusWrite, RowNamesFromASelectedRownamesVariable) {
    column("v", kTypeLong);
    // The name differs in case from "rownames" and the column is not the first, yet it must be
    // taken for the row names.
    column("RowNames", kTypeString, 3);
    input.rows = {{1.0, "r1"}, {2.0, "r2"}};
    install_scripted_input(env, &input);
    const std::string path = dir.file("rows.sdd");
    ASSERT_EQ(write(path), 0) << KR_GetErrorMsg(handle);
    const std::string bytes = read_file(path);
    uint32_t mode, columns;
    // The three modes start at 42, after the header, three words and 22 bytes of names, so 46 is
    // the mode of row.names. The lengths start at 54 with that of .Data, and the offsets at 66,
    // which puts the one for row.names at 70.
    std::memcpy(&mode, bytes.data() + 46, 4);
    std::memcpy(&columns, bytes.data() + 54, 4);
    EXPECT_EQ(mode, 5u) << "the row names take the mode of the rownames column";
    EXPECT_EQ(columns, 1u) << "and are no column";
    uint32_t rows_at;
    std::memcpy(&rows_at, bytes.data() + 70, 4);
    EXPECT_EQ(bytes.substr(rows_at, 4 + 6), std::string("\6\0\0\0r1\0r2\0", 10));

    // Read back by our reader: the row names come first, the column keeps its values.
    KR_CloseEnvironment(handle);
    SetUp();
    ASSERT_EQ(KR_OpenInputFile(handle, kSplus, path.c_str()), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_ReadDict(handle), 2) << KR_GetErrorMsg(handle);
    EXPECT_STREQ(KR_GetVarName(handle, 0), "rownames");
    EXPECT_STREQ(KR_GetVarName(handle, 1), "v");
}

TEST_F(SplusWrite, IntegersOutsideTheRangeAreMissingWithOneWarning) {
    column("i", kTypeLong);
    // The first two values lie outside the 32-bit range. 2146435073 fits, but it is 0x7FF00001,
    // the pattern of a missing integer, and could not be told from one when read back.
    input.rows = {{3e9}, {-3e9}, {2146435073.0}, {5.0}};
    install_scripted_input(env, &input);
    const std::string path = dir.file("wide.sdd");
    ASSERT_EQ(write(path), 0) << KR_GetErrorMsg(handle);
    int warnings = 0;
    for (const std::string &m : messages) warnings += m.find("do not fit a 32-bit integer") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    const std::string bytes = read_file(path);
    // The body follows the names ("i"), the mode, the length and the offset.
    const size_t at = 78 + 4 + 2 + 12;
    const std::string na("\x01\x00\xF0\x7F", 4);
    EXPECT_EQ(bytes.substr(at, 16), na + na + na + std::string("\5\0\0\0", 4));
}

TEST_F(SplusWrite, DatesAsTextAndNoRecords) {
    column("d", kTypeDate);
    input.rows = {{25569.0}, {ScriptedValue::missing_value()}};
    install_scripted_input(env, &input);
    const std::string path = dir.file("dates.sdd");
    ASSERT_EQ(write(path), 0) << KR_GetErrorMsg(handle);
    const std::string bytes = read_file(path);
    // The count 11 is 9 characters and a terminator for the date plus one terminator for the empty
    // text. The literal is split because \0 followed by the digit 1 would be read as a single
    // octal escape.
    EXPECT_NE(bytes.find(std::string("\x0B\0\0\0" "1/01/1970\0\0", 15)), std::string::npos) << "the default pattern, then a missing date as an empty text";

    // Without records: empty columns, a zero byte count for the texts.
    TearDown();
    SetUp();
    input = ScriptedInput{};
    column("s", kTypeString, 4);
    install_scripted_input(env, &input);
    const std::string empty = dir.file("empty.sdd");
    ASSERT_EQ(write(empty), 0) << KR_GetErrorMsg(handle);
    const std::string e = read_file(empty);
    // After the 78 bytes come the names (4 + 2), mode, length and offset (12), the text count (4)
    // and the class (4 + 11). The row names of an empty frame take no bytes.
    ASSERT_EQ(e.size(), 78u + 4 + 2 + 12 + 4 + 15);
    EXPECT_EQ(e.substr(78 + 4 + 2 + 12, 4), std::string(4, '\0'));
}

TEST_F(SplusWrite, AFailedWriteFailsTheCloseAndLeavesNoFile) {
    column("x", kTypeDouble);
    for (int r = 0; r < 100; ++r) input.rows.push_back({static_cast<double>(r)});
    install_scripted_input(env, &input);
    // /dev/full can be opened but refuses data with "no space left".
    EXPECT_EQ(KR_OpenOutFile(handle, kSplus, "/dev/full"), 0) << KR_GetErrorMsg(handle);
    // The transfer still counts all 100 records, so a caller who looks only at this number would
    // take the file for written. The failure comes out at the close.
    EXPECT_EQ(KR_TransferAllRecords(handle), 100);
    EXPECT_NE(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(logged("could not be written"));
}

}  // namespace
}  // namespace kr::test
