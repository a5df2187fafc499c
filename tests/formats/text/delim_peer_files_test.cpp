// Delimited texts as pandas, R, LibreOffice and Gnumeric write them in European settings
// (semicolons, decimal commas, day-first dates, windows-1252, Latin-1, UTF-16 and UTF-8 with a
// byte order mark, tabs, CR LF line ends and a last line without one), made by
// tests/data/csv/make_fixtures.sh. Read with the options a user names for them, every file gives
// the same records; the comma-separated output shows the types (texts quoted, numbers and dates
// not).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "korrapin.h"
#include "tests/support/temp_dir.h"

namespace {

using Options = std::vector<std::pair<const char *, const char *>>;

const std::string kData = std::string(KR_TEST_DATA_DIR) + "/csv/";

// The records every fixture holds, as the delimited writer puts them (line-end unix).
const char kRecords[] =
    "\"id\",\"Gr\xC3\xB6\xC3\x9F" "e\",\"Stadt\",\"Datum\"\n"
    "1,1234.5,\"Z\xC3\xBCrich\",1/31/2024\n"
    "2,-0.25,\"a;b\",12/1/1999\n"
    "3,,\"say \"\"hi\"\"\",2/29/2000\n"
    "4,1000000,\"line1 line2\",\n";

// Converts the fixture to comma-separated UTF-8 with the options; the output's text, or the
// library's message.
std::string convert(const std::string &file, const Options &options, int expected_records = 4) {
    kr::test::TempDir dir;
    const int h = KR_OpenEnvironment();
    if (h < 0) return "no environment";
    for (const auto &[name, value] : options)
        if (KR_SetOptionStrStr(h, name, value, 0) != 0) return std::string("option ") + name;
    KR_SetOptionStrStr(h, "line-end", "unix", 0);
    const std::string out = dir.file("out.csv");
    const int records = KR_TransferData(h, 18, (kData + file).c_str(), 18, out.c_str());
    std::string result = records == expected_records ? "" : std::string("records ") + std::to_string(records) + ": " + KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    std::ifstream in(out, std::ios::binary);
    return result + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(DelimPeerFiles, EveryPeerFileGivesTheSameRecords) {
    const Options european = {{"decimal-point", ","}, {"thousands-sep", "."}, {"date-fmt-read", "DMY"}};
    Options european_1252 = european;
    european_1252.emplace_back("in-encoding", "windows-1252");
    const Options r = {{"decimal-point", ","}, {"thousands-sep", "."}, {"date-fmt-read", "YMD"}, {"num-miss-rd", "NA"}};
    Options r_latin1 = r;
    r_latin1.emplace_back("in-encoding", "ISO-8859-1");
    const struct {
        const char *file;
        Options options;
    } cases[] = {
        {"libreoffice_de_semicolon_utf8.csv", european},
        {"libreoffice_de_semicolon_cp1252.csv", european_1252},
        {"libreoffice_de_tab_utf16.txt", european},  // UTF-16 LE with its byte order mark
        {"pandas_semicolon_bom.csv", european},      // UTF-8 with a byte order mark, dd/mm/yyyy
        {"pandas_semicolon_cp1252.csv", european_1252},
        {"pandas_tab_utf16.txt", {{"date-fmt-read", "YMD"}}},
        {"pandas_tab_crlf_unterminated.txt", {{"date-fmt-read", "YMD"}}},
        {"r_write_csv2.csv", r},  // NA for missing values, 1e+06 for a million
        {"r_write_table_tab_latin1.txt", r_latin1},
    };
    for (const auto &c : cases) EXPECT_EQ(convert(c.file, c.options), kRecords) << c.file;
}

// Read with the default punctuation (a point, thousands separated by commas), a decimal comma's
// 1234,5 is a text: the column keeps what the file says instead of numbers a thousand or ten
// times too large (12345, -25).
TEST(DelimPeerFiles, DecimalCommasUnderTheDefaultPunctuationStayTexts) {
    for (const char *file : {"libreoffice_de_semicolon_utf8.csv", "r_write_csv2.csv", "pandas_semicolon_bom.csv"}) {
        const std::string text = convert(file, {});
        EXPECT_NE(text.find("1,\"1234,5\",\"Z\xC3\xBCrich\","), std::string::npos) << file << "\n" << text;
        EXPECT_NE(text.find("2,\"-0,25\","), std::string::npos) << file << "\n" << text;
    }
}

// Gnumeric quotes every field (its automatic quoting leaves "a;b" bare beside semicolons) and
// writes a negative number with U+2212 in front: LibreOffice, pandas and R read that column as
// texts, and so does the library; with quotes-force-strings off the other columns keep their kinds.
TEST(DelimPeerFiles, GnumericsMinusSignMakesTexts) {
    const std::string text = convert("gnumeric_de_semicolon.csv", {{"decimal-point", ","},
                                                                    {"thousands-sep", "."},
                                                                    {"date-fmt-read", "DMY"},
                                                                    {"quotes-force-strings", "N"}});
    EXPECT_NE(text.find("\n2,\"\xE2\x88\x92" "0,25\",\"a;b\",12/1/1999\n"), std::string::npos) << text;
}

// R's write.table names every column but the row names', so its names line is one field short:
// R and pandas read the first column as the row names and the names as those of the columns
// after it. A name holding a quote goes out with the quote doubled, as R wrote it.
TEST(DelimPeerFiles, RowNamesWithoutANameShiftTheNames) {
    EXPECT_EQ(convert("r_write_table_row_names.csv", {{"num-miss-rd", "NA"}}, 3),
              "\"Col1\",\"id\",\"say \"\"hi\"\"\",\"n\"\n"
              "\"r1\",1,\"x\",1.5\n"
              "\"r2\",2,\"a,b\",\n"
              "\"r3\",3,,-2\n");
}

// Octave, numpy and MATLAB write NaN for a value that is not a number: a missing value of a
// numeric column, as pandas and R read it, never a reason to read the column as texts.
TEST(DelimPeerFiles, NaNIsAMissingNumber) {
    EXPECT_EQ(convert("octave_csvwrite_nan.csv", {}, 3),
              "\"Col1\",\"Col2\",\"Col3\"\n1,,0.25\n2,Inf,\n3,-Inf,1e-300\n");
}

}  // namespace
