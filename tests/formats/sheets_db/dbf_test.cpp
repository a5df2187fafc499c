// dBASE and FoxPro tables: the reader over tables built byte by byte (every layout and field
// type, damaged headers, short files), and the dBASE III and dBASE II writers checked by their
// bytes and by reading their tables back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/option_slots.h"
#include "korrapin.h"
#include "support/dbf_builder.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

using kr::test::read_file;

std::string pad(const std::string &s, size_t n) { return (s + std::string(n, ' ')).substr(0, n); }
std::string right(const std::string &s, size_t n) { return std::string(n - s.size(), ' ') + s; }

struct DbfTest : testing::Test {
    int handle = -1;
    TempDir dir;
    std::vector<std::string> messages;
    int nvars = 0;

    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        ASSERT_GE(handle, 0);
        const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
        ASSERT_EQ(KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(this), collect), 0);
    }
    void TearDown() override { KR_CloseEnvironment(handle); }
    static int collect(int, const char *text, int, int64_t user) {
        reinterpret_cast<DbfTest *>(user)->messages.emplace_back(text);
        return 0;
    }
    std::string error() const { return KR_GetErrorMsg(handle); }

    // Opens bytes as a table and reads its dictionary: the variable count or the failure.
    int open(const std::string &bytes, int id = 6) {
        const std::string path = dir.file("in.dbf");
        std::ofstream(path, std::ios::binary) << bytes;
        return open_path(path, id);
    }
    int open_path(const std::string &path, int id = 6) {
        KR_CloseFiles(handle);
        nvars = 0;
        if (KR_OpenInputFile(handle, id, path.c_str()) != 0) return -100;
        const int rc = KR_ReadDict(handle);
        if (rc > 0) nvars = rc;
        return rc;
    }
    // Every record as texts: "." for a missing value, numbers in %.10g.
    Rows rows() {
        Rows out;
        KR_SelectAllVars(handle);
        if (KR_InitReadOnly(handle) != 0) return out;
        const int n = nvars;
        while (KR_ReadRecord(handle) == 0) {
            std::vector<std::string> row;
            for (int i = 0; i < n; ++i) {
                void *value = nullptr;
                int type_class = 0;
                if (KR_GetVarData(handle, i, &value, &type_class) != 0) {
                    row.emplace_back(".");
                } else if (type_class == 2) {
                    row.emplace_back(static_cast<const char *>(value));
                } else {
                    double d;
                    std::memcpy(&d, value, sizeof d);
                    char text[40];
                    std::snprintf(text, sizeof text, "%.10g", d);
                    row.emplace_back(text);
                }
            }
            out.push_back(row);
        }
        return out;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 0; i < nvars; ++i) out.emplace_back(KR_GetVarName(handle, i));
        return out;
    }
    bool logged(const std::string &part) const {
        for (const std::string &m : messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
    int count_logged(const std::string &part) const {
        int n = 0;
        for (const std::string &m : messages) n += m.find(part) != std::string::npos;
        return n;
    }

    // Writes a CSV text as output id through the library; the transfer's result.
    int write(const std::string &csv, int id, const std::string &out, bool old_version = false) {
        const std::string in = dir.file("in.csv");
        std::ofstream(in, std::ios::binary) << csv;
        KR_CloseFiles(handle);
        KR_SetOldVersion(handle, old_version ? 1 : 0);
        return KR_TransferData(handle, 18, in.c_str(), id, out.c_str());
    }
};

// Julian day of 2024-01-31 (date value 45322).
constexpr uint32_t kJulian20240131 = 2460341;

TEST_F(DbfTest, EveryFieldTypeOfTheDbase3FamilyDecodes) {
    DbfBuilder b(0x30);  // Visual FoxPro: I, T, B (a double) and the memo fields beside the dBASE III types
    b.field("NAME", 'C', 6).field("NUM", 'N', 8, 2).field("FL", 'F', 10, 3).field("DAY", 'D', 8)
        .field("OK", 'L', 1).field("MEMO", 'M', 4).field("CNT", 'I', 4).field("WHEN", 'T', 8).field("BIN", 'B', 8)
        .backlink(263);
    b.record(pad("abc", 6) + right("-12.25", 8) + right("1e3", 10) + "20240131" + "T" + le32(7) + le32(0xFFFFFFFFu) +
             le32(2415019) + le32(43200000) + le32(0) + le32(0xC0040000u));
    b.record(std::string(6, '\0') + std::string(8, ' ') + right("****", 10) + "00000000" + "?" + "    " + le32(0) +
             le32(kJulian20240131) + le32(0) + std::string(8, ' '));
    b.record(pad("x", 6) + right("0", 8) + right("-", 10) + "        " + "n" + "    " + le32(5) + le32(0) + le32(0) +
             std::string(8, ' '), true);
    b.end_marker().raw("garbage after the end");
    ASSERT_EQ(open(b.build()), 8) << error();
    EXPECT_EQ(names(), (std::vector<std::string>{"NAME", "NUM", "FL", "DAY", "OK", "CNT", "WHEN", "BIN"}));
    EXPECT_EQ(KR_GetVarType(handle, 3), 4);  // the date class
    EXPECT_EQ(KR_GetVarType(handle, 6), 16);  // the datetime class
    EXPECT_EQ(KR_GetVarPrintWidth(handle, 1), 8);
    EXPECT_EQ(KR_GetVarNDec(handle, 1), 2);
    // 1899-12-30 12:00 reads 0.5; NUL strings, "00000000" dates, asterisks, "?" and blanks are missing.
    EXPECT_EQ(rows(), (Rows{{"abc", "-12.25", "1000", "45322", "1", "-1", "0.5", "-2.5"},
                            {".", ".", ".", ".", ".", "0", "45322", "."}}));
    EXPECT_FALSE(logged("number of records"));
}

// Byte 29 names the code page of the texts (the language driver of dBASE IV and FoxPro); a named
// input encoding wins over it, and names the code page of a table whose byte is 0.
// E9 82 are "Θé" in 437, "Úé" in 850, "é‚" in Windows Latin-1. The width holds the UTF-8 text.
TEST_F(DbfTest, TextsInTheCodePageTheLanguageDriverNames) {
    const struct {
        unsigned char driver;
        const char *in_encoding, *text;
    } cases[] = {
        {0x01, nullptr, "\xCE\x98\xC3\xA9"},        {0x02, nullptr, "\xC3\x9A\xC3\xA9"},
        {0x57, nullptr, "\xC3\xA9\xE2\x80\x9A"},   {0x03, nullptr, "\xC3\xA9\xE2\x80\x9A"},
        {0x02, "CP437", "\xCE\x98\xC3\xA9"},
        {0x00, "WINDOWS-1252", "\xC3\xA9\xE2\x80\x9A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.driver));
        DbfBuilder b(0x03);
        b.field("NAME", 'C', 2).record("\xE9\x82");
        std::string bytes = b.build();
        bytes[29] = static_cast<char>(c.driver);
        const std::string path = dir.file("cp.dbf");
        std::ofstream(path, std::ios::binary) << bytes;
        KR_CloseFiles(handle);
        if (c.in_encoding != nullptr) {
            ASSERT_EQ(KR_SetOptionStrStr(handle, "in-encoding", c.in_encoding, 0), 0);
        }
        ASSERT_EQ(KR_OpenInputFile(handle, 6, path.c_str()), 0);
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        nvars = 1;
        EXPECT_GE(KR_GetVarPrintWidth(handle, 0), 6);
        EXPECT_EQ(rows(), (Rows{{c.text}}));
    }
}

// LibreOffice writes the language driver byte 0 whatever character set it was told: its tables
// in code pages 850 and 1252 read right once in-encoding names the page, and its UTF-8 one as it
// stands. (LibreOffice's "850" puts the euro sign at 0xD5, where code page 850 has a dotless i.)
TEST_F(DbfTest, LibreOfficeTablesInTheCharacterSetTheyWereWrittenIn) {
    const struct {
        const char *file, *in_encoding, *euro;
    } cases[] = {{"lo_accents_cp850", "CP850", "\xC4\xB1"},
                 {"lo_accents_cp1252", "WINDOWS-1252", "\xE2\x82\xAC"},
                 {"lo_accents_utf8", "system", "\xE2\x82\xAC"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(KR_SetOptionStrStr(handle, "in-encoding", c.in_encoding, 0), 0);
        ASSERT_EQ(open_path(std::string(KR_TEST_DATA_DIR) + "/dbf/" + c.file + ".dbf"), 3) << error();
        EXPECT_EQ(names(), (std::vector<std::string>{"NAME", "SCORE", "DAY"}));
        EXPECT_EQ(rows(), (Rows{{"Ann\xC3\xA4 Gr\xC3\xB6\xC3\x9F" "e", "1.5", "45322"},
                                {std::string("B\xC3\xB8" "b ") + c.euro, "-2", "."},
                                {"\xC3\xA7\xC3\xA0", "3.25", "36525"}}));
        EXPECT_FALSE(logged("substituted")) << c.file;
    }
}

TEST_F(DbfTest, SkippedFieldsKeepTheirBytesAndLongTextFieldsAreCut) {
    // A dBASE III table with a memo, and a Clipper C(300): the next field starts 300 bytes later.
    DbfBuilder b(0x83);
    b.field("M", 'M', 10).field("LONG", 'C', 300).field("AFTER", 'N', 3);
    b.record(std::string(10, '1') + std::string(299, 'x') + "y" + right("42", 3));
    ASSERT_EQ(open(b.build()), 2) << error();
    EXPECT_EQ(KR_GetVarPrintWidth(handle, 0), 254);
    const Rows r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], std::string(254, 'x'));
    EXPECT_EQ(r[0][1], "42");
}

TEST_F(DbfTest, VisualFoxProNullFlagsMarkMissingValues) {
    // Two nullable fields: bit 0 for CNT, bit 1 for NAME.
    DbfBuilder b(0x30);
    b.field("CNT", 'I', 4, 0, 0x02).field("NAME", 'C', 3, 0, 0x02).field("_NULLFLAGS", '0', 1).backlink(263);
    b.record(le32(9) + "abc" + "\x01").record(le32(8) + "def" + "\x02").record(le32(7) + "ghi" + std::string(1, '\0'));
    ASSERT_EQ(open(b.build()), 2) << error();
    EXPECT_EQ(rows(), (Rows{{".", "abc"}, {"8", "."}, {"7", "ghi"}}));
}

TEST_F(DbfTest, TheRecordCountCheckWarnsOnceAndReadsEveryRecord) {
    const std::string warning =
        "Warning:The number of records, stored in the file header [100] does not correspond to the actual number of "
        "the records, stored in the file [98]. The file may be either physically damaged or truncated.";
    for (const auto &[stored, deleted, ends] : {std::tuple{98, 0, false}, {98, 1, true}, {102, 0, false}}) {
        messages.clear();
        DbfBuilder b;
        b.field("N", 'N', 3).count(100);
        for (int i = 0; i < stored; ++i) b.record(right(std::to_string(i % 1000), 3), i < deleted);
        if (ends) b.end_marker();
        ASSERT_EQ(open(b.build()), 1) << error();
        EXPECT_EQ(rows().size(), static_cast<size_t>(stored - deleted));
        EXPECT_EQ(KR_ReadRecord(handle), -1);  // the end stays the end
        EXPECT_EQ(count_logged("Warning:The number of records"), stored < 100 ? 1 : 0) << stored;
        if (stored < 100) {
            EXPECT_TRUE(logged(warning));
        }
    }
}

TEST_F(DbfTest, AFileEndingInsideARecordIsAReadError) {
    DbfBuilder b;
    b.field("S", 'C', 5).record("aaaaa").record("bbbbb").raw(" bb");
    ASSERT_EQ(open(b.build()), 1) << error();
    KR_SelectAllVars(handle);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    EXPECT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_LT(KR_ReadRecord(handle), 0);
    EXPECT_NE(error().find("ends inside record 3"), std::string::npos) << error();
}

TEST_F(DbfTest, DamagedHeadersAreRefused) {
    auto base = [] { return DbfBuilder().field("A", 'N', 4).field("B", 'C', 2); };
    const std::string ok = base().record(right("1", 4) + "xy").build();
    struct Case {
        const char *what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"header under 33 bytes", base().header_length(32).build()},
        {"record length 0", base().record_length(0).build()},
        {"record length off by one", base().record_length(8).build()},
        {"no terminator inside the header", base().no_terminator().header_length(96).raw(std::string(40, 'A')).build()},
        {"descriptors past the header length", base().header_length(70).build()},
        {"file ends inside the header", ok.substr(0, 40)},
        {"empty file", ""},
        {"dBASE II fields longer than the record", DbfBuilder(0x02).field("A", 'N', 4).record_length(3).build()},
    };
    for (const Case &c : cases) {
        EXPECT_LT(open(c.bytes), 0) << c.what;
        EXPECT_NE(error().find("Inconsistency in dBASE header"), std::string::npos) << c.what << ": " << error();
    }
    EXPECT_EQ(open(ok), 2) << error();
}

TEST_F(DbfTest, FieldTypesTheReaderDoesNotTakeFailTheDictionary) {
    for (char letter : {'V', '@', '+', 'O', 'X'}) {
        DbfBuilder b(0x30);
        b.field("A", 'N', 2).field("B", letter, 8).backlink(263);
        EXPECT_LT(open(b.build()), 0) << letter;
        EXPECT_TRUE(logged("The dBASE field [B] has the type " + std::string(1, letter))) << letter;
    }
    // A currency field is 8 bytes or nothing the reader can take.
    DbfBuilder b(0x30);
    b.field("CUR", 'Y', 4).backlink(263);
    EXPECT_LT(open(b.build()), 0);
}

TEST_F(DbfTest, VisualFoxProCurrencyAndDoubleFieldsAreNumbers) {
    const auto le64 = [](uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); };
    const auto bits = [](double x) {
        uint64_t u;
        std::memcpy(&u, &x, sizeof u);
        return u;
    };
    // Y counts ten-thousandths; B is a double in Visual FoxPro, a binary memo's block elsewhere.
    DbfBuilder b(0x30);
    b.field("CUR", 'Y', 8, 4).field("DBL", 'B', 8, 2).field("_NULLFLAGS", '0', 1).backlink(263);
    b.record(le64(12345) + le64(bits(-0.125)) + std::string(1, '\0'));
    b.record(le64(static_cast<uint64_t>(-92233720368547758)) + le64(bits(1e300)) + std::string(1, '\0'));
    b.record(le64(0) + le64(bits(std::nan(""))) + std::string(1, '\0'));
    ASSERT_EQ(open(b.build()), 2) << error();
    EXPECT_EQ(KR_GetVarNDec(handle, 0), 4);
    EXPECT_EQ(rows(), (Rows{{"1.2345", "-0.125"}, {"-9.223372037e+12", "1e+300"}, {"0", "."}}));

    DbfBuilder memo(0x8B);
    memo.field("DBL", 'B', 10).field("N", 'N', 2);
    memo.record(std::string(10, ' ') + right("7", 2));
    ASSERT_EQ(open(memo.build()), 1) << error();
    EXPECT_EQ(rows(), (Rows{{"7"}}));
}

TEST_F(DbfTest, RecordLengthsAbove32767Read) {
    // 200 fields of 200 bytes: a record of 40,001 bytes.
    DbfBuilder b;
    std::string record;
    for (int i = 0; i < 200; ++i) {
        b.field("F" + std::to_string(i), 'C', 200);
        record += pad(std::to_string(i), 200);
    }
    b.record(record);
    ASSERT_EQ(b.natural_record_length(), 40001u);
    ASSERT_EQ(open(b.build()), 200) << error();
    const Rows r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][199], "199");
}

TEST_F(DbfTest, Dbase2TablesRead) {
    DbfBuilder b(0x02);
    b.field("NAME", 'C', 4).field("PRICE", 'N', 6, 2).field("OK", 'L', 1);
    b.record("ab  " + right("1.25", 6) + "Y").record("    " + right("", 6) + "?").end_marker();
    ASSERT_EQ(open(b.build(), 5), 3) << error();
    EXPECT_EQ(names(), (std::vector<std::string>{"NAME", "PRICE", "OK"}));
    EXPECT_EQ(KR_GetVarType(handle, 2), 1);  // numeric
    EXPECT_EQ(rows(), (Rows{{"ab", "1.25", "1"}, {".", ".", "."}}));
}

// ---- Writers ----------------------------------------------------------------------------------

TEST_F(DbfTest, Dbase3OutputHasTheHeaderOtherReadersExpect) {
    const std::string out = dir.file("out.dbf");
    ASSERT_EQ(write("id,name,score\n1,ann,2.5\n2,bob,\n", 6, out), 2) << error();
    const std::string f = read_file(out);
    ASSERT_GE(f.size(), 32u * 3 + 33);
    EXPECT_EQ(f[0], '\x03');
    EXPECT_EQ(static_cast<unsigned char>(f[4]), 2);  // the record count, patched at close
    const uint32_t header = static_cast<unsigned char>(f[8]) | static_cast<unsigned char>(f[9]) << 8;
    const uint32_t record = static_cast<unsigned char>(f[10]) | static_cast<unsigned char>(f[11]) << 8;
    EXPECT_EQ(header, 32u * 3 + 33);
    EXPECT_EQ(f[header - 1], '\x0D');
    EXPECT_EQ(f.size(), header + 2 * record + 1);
    EXPECT_EQ(f.back(), '\x1A');
    EXPECT_EQ(f.substr(32, 3), std::string("ID\0", 3));
    EXPECT_EQ(f.substr(64, 5), std::string("NAME\0", 5));
    // Read back: equal names, values and missing values.
    ASSERT_EQ(open_path(out), 3) << error();
    EXPECT_EQ(names(), (std::vector<std::string>{"ID", "NAME", "SCORE"}));
    EXPECT_EQ(rows(), (Rows{{"1", "ann", "2.5"}, {"2", "bob", "."}}));
}

// A dBASE III table's texts are in the code page its language driver byte names: code page 850
// unless the caller names another, whose byte is written where one exists (none names UTF-8 or
// KOI8-R; the Macintosh character set has one). Our reader takes the texts back by the byte; dBASE II has no byte and keeps UTF-8.
TEST_F(DbfTest, TextsAreWrittenInTheCodePageTheLanguageDriverNames) {
    const struct {
        int id;
        const char *out_encoding;
        unsigned char driver;
        std::string bytes;  // "Zo\xC3\xAB" as written
        const char *in_encoding;  // to read it back, where the byte names nothing
    } cases[] = {
        {6, nullptr, 0x02, "Zo\x89", nullptr},          {8, nullptr, 0x02, "Zo\x89", nullptr},
        {2, nullptr, 0x02, "Zo\x89", nullptr},          {3, nullptr, 0x02, "Zo\x89", nullptr},
        {6, "windows-1252", 0x03, "Zo\xEB", nullptr},   {6, "CP437", 0x01, "Zo\x89", nullptr},
        {6, "CP1251", 0xC9, "Zoe", nullptr},            {6, "UTF-8", 0x00, "Zo\xC3\xAB", nullptr},
        {6, "KOI8-R", 0x00, "Zoe", "KOI8-R"},           {5, nullptr, 0x00, "Zo\xC3\xAB", nullptr},
        {6, "MACINTOSH", 0x04, "Zo\x91", nullptr},      {6, "macroman", 0x04, "Zo\x91", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + (c.out_encoding != nullptr ? c.out_encoding : "default"));
        TearDown();
        SetUp();
        ASSERT_EQ(KR_SetOptionStrStr(handle, "enc-error-limit", "-1", 0), 0);
        if (c.out_encoding != nullptr) {
            ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", c.out_encoding, 0), 0);
        }
        const std::string out = dir.file("cp.dbf");
        ASSERT_EQ(write("name,n\nZo\xC3\xAB,1\n", c.id, out), 1) << error();
        const std::string f = read_file(out);
        const size_t data = c.id == 5 ? 521 : 32u * 3 + 1;
        ASSERT_GT(f.size(), data + 1 + c.bytes.size());
        if (c.id != 5) {
            EXPECT_EQ(static_cast<unsigned char>(f[29]), c.driver);
        }
        EXPECT_EQ(f.substr(data + 1, c.bytes.size()), c.bytes);
        ASSERT_EQ(KR_SetOptionStrStr(handle, "in-encoding", c.in_encoding != nullptr ? c.in_encoding : "system", 0), 0);
        ASSERT_EQ(open_path(out, c.id), 2) << error();
        // Code pages without the letter hold its closest one.
        const std::string back = c.bytes == "Zoe" ? "Zoe" : "Zo\xC3\xAB";
        EXPECT_EQ(rows(), (Rows{{back, "1"}}));
    }
}

TEST_F(DbfTest, TheOlderVersionWritesOnlyNarrowNumberFields) {
    const std::string out = dir.file("old.dbf");
    ASSERT_EQ(write("a,b\n1.5,x\n-2.25,y\n", 6, out, true), 2) << error();
    const std::string f = read_file(out);
    EXPECT_EQ(f[32 + 11], 'N');
    EXPECT_LE(static_cast<unsigned char>(f[32 + 16]), 19);
    ASSERT_EQ(open_path(out), 2) << error();
    EXPECT_EQ(rows(), (Rows{{"1.5", "x"}, {"-2.25", "y"}}));
}

TEST_F(DbfTest, TheWidestTableReadsBack) {
    // 255 text fields of 254 bytes: a record of 64,771 bytes.
    std::string names_line, row;
    for (int i = 0; i < 255; ++i) {
        names_line += (i ? "," : "") + std::string("v") + std::to_string(i);
        row += (i ? "," : "") + std::string(254, static_cast<char>('a' + i % 26));
    }
    const std::string out = dir.file("wide.dbf");
    // Text in every column: the names line reads as a record too.
    ASSERT_EQ(write(names_line + "\n" + row + "\n", 8, out), 2) << error();
    ASSERT_EQ(open_path(out, 8), 255) << error();
    const Rows r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1][254], std::string(254, 'a' + 254 % 26));
}

TEST_F(DbfTest, TablesTheHeaderCannotDescribeAreRefusedWithoutAFile) {
    // Id 3 has no variable limit: 300 text fields of 254 bytes give a record of 76,201 bytes.
    std::string names_line, row;
    for (int i = 0; i < 300; ++i) {
        names_line += (i ? "," : "") + std::string("v") + std::to_string(i);
        row += (i ? "," : "") + std::string(254, 'z');
    }
    const std::string out = dir.file("long.dbf");
    EXPECT_LT(write(names_line + "\n" + row + "\n", 3, out), 0);
    EXPECT_NE(error().find("record of 76201 bytes"), std::string::npos) << error();
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(DbfTest, VariableLimitsOfEachOutput) {
    struct Case {
        int id;
        bool old_version;
        int variables;
        int limit;
    };
    for (const Case &c : {Case{5, false, 33, 32}, {6, false, 256, 255}, {8, false, 256, 255}, {6, true, 129, 128}}) {
        std::string names_line, row;
        for (int i = 0; i < c.variables; ++i) {
            names_line += (i ? "," : "") + std::string("v") + std::to_string(i);
            row += (i ? "," : "") + std::string("1");
        }
        const std::string out = dir.file("limit.dbf");
        EXPECT_LT(write(names_line + "\n" + row + "\n", c.id, out, c.old_version), 0) << c.id;
        EXPECT_NE(error().find("Too many variables for output file type\n -- The limit is " + std::to_string(c.limit) +
                               " variables."),
                  std::string::npos)
            << c.id << ": " << error();
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// The documented dBASE II header: the update date as month, day, year; 32 field slots, the 0x0D
// after the last used one; records from byte 521 (more variables are refused: see
// VariableLimitsOfEachOutput).
TEST_F(DbfTest, Dbase2OutputLayout) {
    for (int fields : {3, 32}) {
        std::string names_line, row;
        for (int i = 0; i < fields; ++i) {
            names_line += (i ? "," : "") + std::string("variable") + std::to_string(i);
            row += (i ? "," : "") + std::to_string(i);
        }
        const std::string out = dir.file("two.dbf");
        ASSERT_EQ(write(names_line + "\n" + row + "\n" + row + "\n", 5, out), 2) << error();
        const std::string f = read_file(out);
        ASSERT_GT(f.size(), 521u);
        EXPECT_EQ(f[0], '\x02');
        EXPECT_EQ(static_cast<unsigned char>(f[1]), 2);
        EXPECT_EQ(f[2], '\0');
        const std::time_t now = std::time(nullptr);
        std::tm today{};
        localtime_r(&now, &today);
        EXPECT_EQ(static_cast<unsigned char>(f[3]), today.tm_mon + 1);
        EXPECT_EQ(static_cast<unsigned char>(f[4]), today.tm_mday);
        EXPECT_EQ(static_cast<unsigned char>(f[5]), today.tm_year % 100);
        const int kept = fields;
        // The record: the deletion flag and one field of each kept variable.
        const uint32_t record = static_cast<unsigned char>(f[6]) | static_cast<unsigned char>(f[7]) << 8;
        EXPECT_EQ(f.size(), 521 + 2 * record + 1);
        const size_t end = 8 + 16 * static_cast<size_t>(kept);
        EXPECT_EQ(f[end], '\x0D') << fields;
        EXPECT_EQ(f.substr(end + 1, 521 - end - 1), std::string(521 - end - 1, '\0'));
        EXPECT_EQ(f[521], ' ');  // the first record's deletion flag
        EXPECT_EQ(f.back(), '\x1A');
        ASSERT_EQ(open_path(out, 5), kept) << error();
        const std::vector<std::string> n = names();
        // Names are unique within the eight characters dBASE II keeps.
        for (size_t i = 1; i < n.size(); ++i) EXPECT_NE(n[i], n[i - 1]);
        const Rows r = rows();
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].back(), std::to_string(kept - 1));
    }
}

// dBASE II fields take the dBASE III sizes: the numbers read back with their decimals, a date
// as its 8-character text.
TEST_F(DbfTest, Dbase2FieldsHoldTheirValues) {
    const std::string out = dir.file("values2.dbf");
    ASSERT_EQ(write("x,name\n0.125,ann\n1.5,bob\n-7,\n", 5, out), 3) << error();
    ASSERT_EQ(open_path(out, 5), 2) << error();
    EXPECT_EQ(rows(), (Rows{{"0.125", "ann"}, {"1.5", "bob"}, {"-7", "."}}));
}

TEST_F(DbfTest, Dbase2RefusesItsRecord65536) {
    std::string csv = "n\n";
    for (int i = 0; i < 65536; ++i) csv += "1\n";
    const std::string out = dir.file("many.dbf");
    EXPECT_LT(write(csv, 5, out), 0);
    EXPECT_NE(error().find("at most 65535 records"), std::string::npos) << error();
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(write(csv.substr(0, csv.size() - 2), 5, out), 65535) << error();
}

TEST_F(DbfTest, AFailedWriteIsReported) {
    EXPECT_LT(write("a\n1\n", 6, "/dev/full"), 0);
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

TEST_F(DbfTest, MeasuredWidthsSizeTheNumberFields) {
    // After the optimisation pass, numbers take the widths their values need; a number whose
    // integer part and decimals pass the widest field gets the widest field and the decimals
    // that leave room for its integer part and the point (123456789012345678.5 is the double
    // 123456789012345680, 18 digits).
    const std::string in = dir.file("m_in.dbf"), out = dir.file("m.dbf");
    DbfBuilder b;
    b.field("SMALL", 'N', 10).field("BIG", 'N', 24, 2).field("TEXT", 'C', 10);
    b.record(right("7", 10) + right("123456789012345678.5", 24) + pad("ab", 10));
    b.record(right("-12", 10) + right("1.25", 24) + pad("abcd", 10));
    std::ofstream(in, std::ios::binary) << b.build();
    ASSERT_EQ(KR_OpenInputFile(handle, 6, in.c_str()), 0) << error();
    ASSERT_EQ(KR_ReadDict(handle), 3) << error();
    KR_SelectAllVars(handle);
    KR_SetOption(handle, kOptVarCaseInsensitive, 2, nullptr);
    KR_SetOption(handle, kOptVarCaseSensitive, 2, nullptr);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "recs-to-optimize", "all", 0), 0);
    ASSERT_EQ(KR_OptimizeInitEx(handle, 6, 4), 0) << error();
    ASSERT_GE(KR_OptimizeDo(handle, 4096), 0) << error();
    KR_OptimizeClose(handle);
    ASSERT_EQ(KR_OpenOutFile(handle, 6, out.c_str()), 0) << error();
    EXPECT_EQ(KR_TransferAllRecords(handle), 2) << error();
    EXPECT_EQ(KR_CloseFiles(handle), 0) << error();
    const std::string f = read_file(out);
    ASSERT_GT(f.size(), 32u * 4);
    auto width = [&](int field) { return static_cast<unsigned char>(f[32 + 32 * field + 16]); };
    auto decimals = [&](int field) { return static_cast<unsigned char>(f[32 + 32 * field + 17]); };
    EXPECT_EQ(width(0), 3);
    EXPECT_EQ(decimals(0), 0);
    EXPECT_EQ(width(1), 20);
    EXPECT_EQ(decimals(1), 1);
    EXPECT_EQ(width(2), 4);
    nvars = 0;
    ASSERT_EQ(open_path(out), 3) << error();
    const Rows r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1][0], "-12");
    // The field keeps one decimal: 1.25 is rounded to it (with a warning), never written with
    // more decimals than the field declares.
    EXPECT_EQ(r[1][1], "1.2");
}

}  // namespace
}  // namespace kr::test

#include "support/sav_builder.h"

namespace kr::test {
namespace {

// A time field holds the text of a duration with its sign and all its hours. With the pre-pass
// the field is as wide as the longest of them (1000 h and -100 h pass the nine characters a time
// of day needs); without it a longer text is cut at the field, with a warning.
TEST_F(DbfTest, TimeFieldsHoldLongAndNegativeDurations) {
    const std::string in = dir.file("t.sav"), out = dir.file("t.dbf");
    SavBuilder b;
    b.numeric("t", 21, 10, 0);
    b.cases = {{3600000.0}, {-360000.0}, {34200.0}};
    std::ofstream(in, std::ios::binary) << b.build();
    for (const bool pass : {true, false}) {
        SCOPED_TRACE(pass);
        messages.clear();
        KR_CloseFiles(handle);
        ASSERT_EQ(KR_OpenInputFile(handle, 22, in.c_str()), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        KR_SelectAllVars(handle);
        if (pass) {
            ASSERT_EQ(KR_SetOptionStrStr(handle, "recs-to-optimize", "all", 0), 0);
            ASSERT_EQ(KR_OptimizeInitEx(handle, 6, 4), 0) << error();
            ASSERT_GE(KR_OptimizeDo(handle, 4096), 0) << error();
            KR_OptimizeClose(handle);
        }
        ASSERT_EQ(KR_OpenOutFile(handle, 6, out.c_str()), 0) << error();
        EXPECT_EQ(KR_TransferAllRecords(handle), 3) << error();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << error();
        const bool cut = logged("longer than its dBASE field");
        EXPECT_EQ(cut, !pass);
        nvars = 0;
        ASSERT_EQ(open_path(out), 1) << error();
        const Rows r = rows();
        ASSERT_EQ(r.size(), 3u);
        if (pass) EXPECT_EQ(r, (Rows{{"1000:00:00"}, {"-100:00:00"}, {"09:30:00"}}));
        else EXPECT_EQ(r[2][0], "09:30:00");
    }
}

}  // namespace
}  // namespace kr::test
