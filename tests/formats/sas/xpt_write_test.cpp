// The SAS transport writer: the bytes of both versions, checked in place, and what our reader
// reads back. Inputs are transport files of the byte builder, converted through the API.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/sas_library/xpt_layout.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/xpt_builder.h"

namespace kr {
namespace {

using test::ibm;
using test::missing;
using test::XptBuilder;
using test::XptMember;
using test::XptVar;

using kr::test::read_file;

// The defaults give an 8-byte numeric variable; a character variable passes false and its length
// in bytes. The format fields keep what XptVar gives them, so a test that needs a format sets them
// afterwards.
XptVar var(const std::string &name, bool numeric = true, uint16_t length = 8, const std::string &label = "") {
    XptVar v;
    v.name = name;
    v.numeric = numeric;
    v.length = length;
    v.label = label;
    return v;
}

// Settings for one convert() call. The deselected indexes count from 0, so {1} leaves out the
// second variable of the input.
struct Conversion {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<int> deselected;
};

// Converts the builder's file (named input_name) to format id out_id; the output's bytes, or
// "failed: " and the message.
std::string convert(const test::TempDir &dir, const std::string &input, const std::string &input_name, int out_id,
                    const Conversion &c = {}) {
    const std::string in = dir.file(input_name), out = dir.file("out.xpt");
    // The temporary stream ends with this statement, which flushes and closes the file before the
    // library opens it.
    std::ofstream(in, std::ios::binary) << input;
    // Calls that share a directory also share out.xpt. Without the removal, a conversion that
    // wrote nothing could return the bytes of the call before it.
    std::remove(out.c_str());
    const int h = KR_OpenEnvironment();
    for (const auto &[name, value] : c.options) KR_SetOptionStrStr(h, name.c_str(), value.c_str(), 0);
    std::string result;
    // The input is opened as id 12 even when the builder wrote version 8, because the reader takes
    // the version from the file itself. out_id alone sets the output version. KR_ReadDict returns
    // the number of variables, so just a negative result is a failure.
    if (KR_OpenInputFile(h, 12, in.c_str()) != 0 || KR_ReadDict(h) < 0) {
        result = std::string("failed: ") + KR_GetErrorMsg(h);
    } else {
        KR_SelectAllVars(h);
        // Deselecting has to follow KR_SelectAllVars, which would otherwise turn these variables
        // on again.
        for (int i : c.deselected) KR_SetVarSelect(h, i, 0);
        if (KR_OpenOutFile(h, out_id, out.c_str()) != 0 || KR_TransferAllRecords(h) < 0)
            result = std::string("failed: ") + KR_GetErrorMsg(h);
    }
    // The close is the left operand, so it runs after a failed conversion too. Its own failure
    // counts, as buffered output may reach the disk no earlier than this, but it does not replace
    // an earlier message.
    if (KR_CloseFiles(h) != 0 && result.empty()) result = std::string("failed: ") + KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    return result.empty() ? read_file(out) : result;
}

// Big-endian 16-bit field at a byte offset; at + 1 must lie inside s. The casts to uint8_t stop
// sign extension: the bytes 00 C8 give 200, while a signed char C8 would turn the result into -56.
int16_t be16(const std::string &s, size_t at) {
    return static_cast<int16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}
// The bytes are widened to uint32_t before the shift, so a first byte of 80 or more is not shifted
// into the sign bit of an int.
int32_t be32(const std::string &s, size_t at) {
    return static_cast<int32_t>((uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) |
                                (uint32_t(uint8_t(s[at + 2])) << 8) | uint8_t(s[at + 3]));
}

// The input is built as version 8 because its first string, 300 bytes wide, does not fit a version
// 5 field. The offsets below are counted by hand: eight 80-byte records come before the NAMESTR
// records.
TEST(XptWrite, VersionFiveBytes) {
    test::TempDir dir;
    XptMember m;
    m.vars = {var("wide", false, 300), var("narrow", false, 15), var("x", true, 8, "A label"), var("z")};
    m.rows = {{std::string(300, 'w'), "n", missing('Z'), missing('_')}, {"a", "b", ibm(1.5), ibm(-2)}};
    const std::string out = convert(dir, XptBuilder(8).member(m).build(), "my file.xpt", 12);
    // Transport files consist of 80-byte records. If the conversion failed, out holds its message,
    // which is then printed here.
    ASSERT_EQ(out.size() % 80, 0u) << out;
    EXPECT_EQ(out.substr(0, 80), "HEADER RECORD*******LIBRARY HEADER RECORD!!!!!!!" + std::string(30, '0') + "  ");
    EXPECT_EQ(out.substr(80, 40), "SAS     SAS     SASLIB  6.06    bsd4.2  ");
    EXPECT_EQ(out.substr(240, 80),
              "HEADER RECORD*******MEMBER  HEADER RECORD!!!!!!!000000000000000001600000000140  ");
    // The member name follows the version-5 name rules.
    EXPECT_EQ(out.substr(400, 32), "SAS     MY_FILE SASDATA 6.06    ");
    // The first ten digits after the exclamation marks are the variable count, here 4.
    EXPECT_EQ(out.substr(560, 80),
              "HEADER RECORD*******NAMESTR HEADER RECORD!!!!!!!000000000400000000000000000000  ");
    const size_t ns = 640;
    EXPECT_EQ(be16(out, ns + 4), 200);  // output width 300: the print width capped at 200
    // NAMESTR records follow one another every 140 bytes without padding between them, so the
    // variable with index i starts at ns + i * 140.
    EXPECT_EQ(be16(out, ns + 140 + 4), 15);
    EXPECT_EQ(out.substr(ns + 280 + 8, 8), "X       ");
    EXPECT_EQ(out.substr(ns + 280 + 16, 10), "A label   ");
    // The input gives x no format, and the writer supplies BEST12. for such a number.
    EXPECT_EQ(out.substr(ns + 280 + 56, 8), "BEST    ");
    EXPECT_EQ(be16(out, ns + 280 + 64), 12);
    // The position of x counts the widths as written: 200 for the cut string plus 15, not 300 plus
    // 15.
    EXPECT_EQ(be32(out, ns + 280 + 84), 215);
    // Version 5 leaves the end of the NAMESTR record zero; version 8 puts the long name and the
    // label length there.
    EXPECT_EQ(out.substr(ns + 280 + 88, 52), std::string(52, '\0'));
    // The NAMESTR block as a whole is rounded up to 80 bytes. Four records take 560 bytes and end
    // at 1200, already a multiple of 80, so no padding appears here.
    const size_t obs_header = (ns + 4 * 140 + 79) / 80 * 80;
    EXPECT_EQ(out.substr(obs_header + 20, 8), "OBS     ");
    const size_t data = obs_header + 80;
    EXPECT_EQ(out.substr(data, 200), std::string(200, 'w'));
    EXPECT_EQ(out.substr(data + 200, 15), "n" + std::string(14, ' '));
    EXPECT_EQ(out.substr(data + 215, 8), missing('Z'));
    EXPECT_EQ(out.substr(data + 223, 8), missing('_'));
    // One observation takes 200 + 15 + 8 + 8 = 231 bytes, and the second starts right after the
    // first, without regard to the 80-byte records.
    EXPECT_EQ(out.substr(data + 231 + 215, 8), ibm(1.5));
    // Two observations fill 462 bytes from offset 1280, so 18 blanks complete the last record at
    // 1760.
    EXPECT_EQ(out.substr(data + 2 * 231), std::string(out.size() - data - 2 * 231, ' '));
}

// A SAS input's built-in character format goes out as it came, in both versions: $CHAR20. with
// its width, $UPCASE. without one at the text's width; a format SAS does not have, none.
TEST(XptWrite, CharacterFormatsOfTheInputAreKept) {
    test::TempDir dir;
    XptMember m;
    m.vars = {var("a", false, 30), var("b", false, 6), var("c", false, 4)};
    m.vars[0].format = "$CHAR";
    m.vars[0].format_width = 20;
    m.vars[1].format = "$UPCASE";
    m.vars[2].format = "$MYFMT";
    m.rows = {{"x", "y", "z"}};
    for (int id : {12, 88}) {
        SCOPED_TRACE(id);
        const std::string out = convert(dir, XptBuilder(8).member(m).build(), "in.xpt", id);
        const size_t ns = out.find(id == 12 ? "NAMESTR HEADER" : "NAMSTV8 HEADER");
        ASSERT_NE(ns, std::string::npos) << out;
        // The name found stands 20 bytes into its header record, so going back 20 and on 80
        // reaches the first NAMESTR record.
        const size_t first = ns - 20 + 80;
        EXPECT_EQ(out.substr(first + 56, 8), "$CHAR   ");
        EXPECT_EQ(be16(out, first + 64), 20);
        EXPECT_EQ(out.substr(first + 140 + 56, 8), "$UPCASE ");
        EXPECT_EQ(be16(out, first + 140 + 64), 6);
        EXPECT_EQ(out.substr(first + 280 + 56, 8), std::string(8, ' '));
        EXPECT_EQ(be16(out, first + 280 + 64), 0);
    }
}

TEST(XptWrite, VersionEightBytesAndCount) {
    test::TempDir dir;
    XptMember m;
    // This name does not reach the output: the member is named after the input file, so "in" is
    // expected below.
    m.name = "M";
    m.vars = {var("first_long_variable_name", false, 5), var("skipped"), var("third", true, 8, std::string(60, 'L'))};
    for (int i = 0; i < 1234; ++i) m.rows.push_back({"abc", ibm(i), ibm(-i)});
    const std::string out = convert(dir, XptBuilder(8).member(m).build(), "in.xpt", 88, {{}, {1}});
    ASSERT_EQ(out.size() % 80, 0u) << out;
    EXPECT_EQ(out.substr(20, 8), "LIBV8   ");
    // The explicit length of 16 is needed because the literal contains zero bytes, at which a
    // plain conversion to std::string would stop.
    EXPECT_EQ(out.substr(80 + 24, 16), std::string("9.1     WIN\0\0\0\0\0", 16));
    // The time is expected as a fixed text rather than the moment of the run, so the output can be
    // compared byte for byte.
    EXPECT_EQ(out.substr(80 + 64, 16), "16JUN22:22:27:18");
    EXPECT_EQ(out.substr(400 + 8, 32), "in" + std::string(30, ' '));
    EXPECT_EQ(out.substr(560 + 48, 10), "0000000002");
    const size_t ns = 640;
    EXPECT_EQ(be16(out, ns + 6), 1);
    // The 8-byte field holds the start of the name and the 32-byte field at 88 the whole of it,
    // with its case kept.
    EXPECT_EQ(out.substr(ns + 8, 8), "first_lo");
    EXPECT_EQ(out.substr(ns + 88, 32), "first_long_variable_name        ");
    EXPECT_EQ(be16(out, ns + 120), 1);  // no label
    // Variables are numbered from 1 in output order. "third" becomes 2 once "skipped" is left out,
    // and its position below is 5, not 13.
    EXPECT_EQ(be16(out, ns + 140 + 6), 2);
    EXPECT_EQ(be32(out, ns + 140 + 84), 5);
    EXPECT_EQ(be16(out, ns + 140 + 120), 60);
    // One long label: one LABELV8 record.
    const size_t labels = 640 + 320;
    // Two NAMESTR records take 280 bytes, padded to 320, so the label header starts at 960. The
    // 60-byte label needs a record of its own because the NAMESTR field holds 40 bytes.
    EXPECT_EQ(out.substr(labels, 80), "HEADER RECORD*******LABELV8 HEADER RECORD!!!!!!!1" + std::string(31, ' '));
    // A LABELV8 record starts with three 16-bit numbers: the variable's output number, the name
    // length and the label length. Name and label follow without a separator, 6 + 5 + 60 = 71
    // bytes in total, padded to 80.
    EXPECT_EQ(be16(out, labels + 80), 2);
    EXPECT_EQ(be16(out, labels + 82), 5);
    EXPECT_EQ(be16(out, labels + 84), 60);
    EXPECT_EQ(out.substr(labels + 86, 65), "third" + std::string(60, 'L'));
    const size_t obs = labels + 160;
    EXPECT_EQ(out.substr(obs, 48), "HEADER RECORD*******OBSV8   HEADER RECORD!!!!!!!");
    // The count is right-aligned to end at the fifteenth column after the exclamation marks: 11
    // blanks and "1234", or 14 blanks and "0" in the test without observations.
    EXPECT_EQ(out.substr(obs + 48, 32), std::string(11, ' ') + "1234" + std::string(17, ' '));
    EXPECT_EQ(out.substr(obs + 80, 13), "abc  " + ibm(0));
    // 1234 observations of 13 bytes make 16042 bytes, which round up to 16080.
    EXPECT_EQ(out.size(), obs + 80 + (1234 * 13 + 79) / 80 * 80);
}

// With no observations the header is the last record of the file: no blank record follows it, and
// the count is written as 0.
TEST(XptWrite, VersionEightWithoutObservations) {
    test::TempDir dir;
    XptMember m;
    m.vars = {var("x")};
    const std::string out = convert(dir, XptBuilder(8).member(m).build(), "in.xpt", 88);
    ASSERT_GE(out.size(), 80u) << out;
    EXPECT_EQ(out.substr(out.size() - 80),
              "HEADER RECORD*******OBSV8   HEADER RECORD!!!!!!!" + std::string(14, ' ') + "0" + std::string(17, ' '));
}

// DDMMMYYYY has nine letters, one more than the NAMESTR format field holds, so the full text has
// to go into a label record. The option is given without a period and the writer adds it, which
// makes 12 characters.
TEST(XptWrite, LongFormatNamesGoIntoLabelV9Records) {
    test::TempDir dir;
    XptMember m;
    XptVar d = var("d", true, 8, std::string(45, 'D'));
    d.format = "DATE";
    d.format_width = 9;
    m.vars = {d};
    m.rows = {{ibm(0)}};
    const std::string out =
        convert(dir, XptBuilder(8).member(m).build(), "in.xpt", 88, {{{"sas-date-fmt", "DDMMMYYYY10"}}, {}});
    const size_t labels = 640 + 160;
    // Stops the test when the conversion failed, since substr() throws on an offset past the end
    // of a short message.
    ASSERT_GT(out.size(), labels + 80) << out;
    EXPECT_EQ(out.substr(labels + 20, 8), "LABELV9 ");
    EXPECT_EQ(be16(out, labels + 80 + 6), static_cast<int16_t>(std::string("DDMMMYYYY10.").size()));
    EXPECT_NE(out.find("d" + std::string(45, 'D') + "DDMMMYYYY10."), std::string::npos);
    // Our reader takes the long format and label back.
    const std::string back = dir.file("back.xpt");
    std::ofstream(back, std::ios::binary) << out;
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 88, back.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 1) << KR_GetErrorMsg(h);
    EXPECT_EQ(std::string(KR_GetVarLabel(h, 0)), std::string(45, 'D'));
    EXPECT_EQ(KR_GetVarType(h, 0), 4);  // the date class
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

// The long string ends in "t" so that a lost last byte shows. 1e-300 lies below the smallest
// normalized IBM number, about 5.4e-79; the test compares copies and does not state what value is
// stored for it.
TEST(XptWrite, RoundTripsThroughOurReader) {
    test::TempDir dir;
    XptMember m;
    XptVar when = var("when", true, 8, "When it happened");
    when.format = "DATETIME";
    when.format_width = 20;
    m.vars = {var("long_string_variable", false, 300, std::string(70, 'x')), var("n"), when};
    m.rows = {{std::string(299, 's') + "t", missing('A'), ibm(86400.5)},
              {"", missing('Z'), missing('.')},
              {"short", ibm(1e-300), ibm(-0.0)}};
    for (int id : {88, 12}) {
        const std::string out = convert(dir, XptBuilder(8).member(m).build(), "in.xpt", id);
        const std::string again = convert(dir, out, "again.xpt", 88);
        // The second copy has the same observations (a copy of version 8 keeps every byte of them).
        const size_t a = out.rfind("HEADER RECORD"), b = again.rfind("HEADER RECORD");
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        if (id == 88) {
            EXPECT_EQ(out.substr(a + 80), again.substr(b + 80));
        }
        // Version 8 carries the string through to its final "t". From version 5 just the first 200
        // bytes can come back, and they are all "s".
        EXPECT_NE(again.find(id == 88 ? std::string(299, 's') + "t" : std::string(200, 's')), std::string::npos);
    }
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// Runs the command-line tool through the shell, its output discarded, and returns the status of
// std::system(): 0 for success. Callers put paths in single quotes because the shell splits the
// arguments.
int run(const std::string &arguments) {
    return std::system((std::string(KR_TOOL_PATH) + " --force " + arguments + " >/dev/null 2>&1").c_str());
}

// On Linux, writes to /dev/full fail for lack of space. A small output may sit in a buffer until
// it is flushed or closed, so the tool has to notice errors there as well to return non-zero.
TEST(XptCommand, AFullDiskFailsTheConversion) {
    for (const char *to : {"sasx", "sasx8"})
        EXPECT_NE(run(std::string("--to ") + to + " '" KR_TEST_DATA_DIR "/xpt/haven_v8.xpt' /dev/full"), 0) << to;
}

// Numbers beyond the IBM range are written as the nearest IBM number, with one warning per
// variable naming its first record; numbers inside the range are not reported.
TEST(XptCommand, NumbersBeyondTheIbmRangeAreReported) {
    test::TempDir dir;
    // An IBM number reaches about 7.2e75. Column a passes that in records 2 and 3, on both sides
    // of zero, yet one warning is expected; the header row does not count as a record.
    std::ofstream(dir.file("in.csv")) << "a,b\n1,2\n1e300,3\n-1e300,4\n";
    for (const char *to : {"sasx", "sasx8"}) {
        SCOPED_TRACE(to);
        const std::string log = dir.file("log");
        // run() would discard the messages, so this command sends both output streams to the log.
        // The redirection truncates the file, which keeps the first pass's warnings out of the
        // second.
        ASSERT_EQ(std::system((std::string(KR_TOOL_PATH) + " --force --to " + to + " '" + dir.file("in.csv") + "' '" +
                               dir.file("out.xpt") + "' >'" + log + "' 2>&1")
                                  .c_str()),
                  0);
        const std::string text = read_file(log);
        // Version 5 names are upper-cased.
        const bool upper = std::string(to) == "sasx";
        const std::string warning = std::string("The variable ") + (upper ? "A" : "a") +
                                    " has values that a SAS transport number cannot hold (the first in record 2)";
        EXPECT_NE(text.find(warning), std::string::npos) << text;
        // Equal first and last positions mean a single occurrence, given that the check before has
        // found one.
        EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;
        EXPECT_EQ(text.find(std::string("The variable ") + (upper ? "B" : "b") + " has"), std::string::npos) << text;
    }
}

// A text wider than a version 5 field (200 bytes) is cut on every record with one warning naming
// the variable; a text that fits is not reported. (Version 8 fields hold 32,767 bytes, more than
// a delimited column keeps: its case is the Feather one of the oracle tests.)
TEST(XptCommand, TextsWiderThanTheFieldAreReported) {
    test::TempDir dir;
    // The column "fits" is exactly 200 bytes wide, the largest width that is not cut.
    std::ofstream(dir.file("in.csv")) << "n,wide,fits\n1," << std::string(300, 'y') << "," << std::string(200, 'z')
                                      << "\n2,b,c\n";
    const std::string log = dir.file("log");
    ASSERT_EQ(std::system((std::string(KR_TOOL_PATH) + " --force --to sasx '" + dir.file("in.csv") + "' '" +
                           dir.file("out.xpt") + "' >'" + log + "' 2>&1")
                              .c_str()),
              0);
    const std::string text = read_file(log);
    const std::string cut = "was cut to 200 bytes, the widest string a version 5 transport file stores.";
    // This warning gives the variable name as the input spells it, in lower case, although version
    // 5 stores it in capitals.
    EXPECT_NE(text.find("The width of the variable wide " + cut), std::string::npos) << text;
    // The searched text has no variable name in it, so a single occurrence also shows that "fits"
    // was not reported.
    EXPECT_EQ(text.find(cut), text.rfind(cut)) << text;
}

// The cut of a UTF-8 text goes before a character it would split (the field keeps 199 bytes and
// a blank, not the first byte of an e acute).
TEST(XptCommand, CutTextsKeepWholeCharacters) {
    test::TempDir dir;
    // The two bytes of the accented letter are bytes 200 and 201 of the text, so a plain cut at
    // 200 would keep half of it. The hex escape ends at "t" because that is no hex digit.
    std::ofstream(dir.file("in.csv")) << "n,wide\n1," << std::string(199, 'y') << "\xC3\xA9tail\n";
    ASSERT_EQ(run("--to sasx '" + dir.file("in.csv") + "' '" + dir.file("out.xpt") + "'"), 0);
    ASSERT_EQ(run("'" + dir.file("out.xpt") + "' '" + dir.file("back.csv") + "'"), 0);
    // The blank that fills byte 200 of the field is dropped on reading, so the text comes back
    // with 199 characters.
    EXPECT_EQ(read_file(dir.file("back.csv")), "\"N\",\"WIDE\"\r\n1,\"" + std::string(199, 'y') + "\"\r\n");
}

TEST(XptCommand, SystemFileToBothVersionsAndBack) {
    test::TempDir dir;
    const std::string sav = KR_TEST_DATA_DIR "/sav/pspp_plain.sav";
    // Without --to, a name ending in .xpt gives version 8, as the LIBV8 check below shows; version
    // 5 has to be asked for with sasx.
    ASSERT_EQ(run("'" + sav + "' '" + dir.file("survey.xpt") + "'"), 0);
    ASSERT_EQ(run("--to sasx '" + sav + "' '" + dir.file("survey5.xpt") + "'"), 0);
    EXPECT_EQ(read_file(dir.file("survey.xpt")).substr(20, 8), "LIBV8   ");
    EXPECT_EQ(read_file(dir.file("survey5.xpt")).substr(20, 8), "LIBRARY ");
    ASSERT_EQ(run("'" + sav + "' '" + dir.file("a.csv") + "'"), 0);
    ASSERT_EQ(run("'" + dir.file("survey.xpt") + "' '" + dir.file("b.csv") + "'"), 0);
    ASSERT_EQ(run("'" + dir.file("survey5.xpt") + "' '" + dir.file("c.csv") + "'"), 0);
    const std::string a = read_file(dir.file("a.csv")), b = read_file(dir.file("b.csv")),
                      c = read_file(dir.file("c.csv"));
    // Version 8 keeps the variable names, so the heading rows agree. The version 5 file is left
    // out of this comparison because its names are in capitals.
    EXPECT_EQ(a.substr(0, a.find('\n')), b.substr(0, b.find('\n')));
    // Version 5 keeps 200 bytes of the long string.
    const size_t b_long = b.find("\"xxx"), c_long = c.find("\"xxx");
    ASSERT_NE(b_long, std::string::npos);
    ASSERT_NE(c_long, std::string::npos);
    // Compares the two versions from the end of the heading row up to the first long string, where
    // the 200-byte limit makes them differ.
    EXPECT_EQ(b.substr(b.find('\n'), b_long - b.find('\n')), c.substr(c.find('\n'), c_long - c.find('\n')));
    // The 202 characters are the 200 kept bytes and both quotes; the closing quote shows that the
    // text ends exactly there.
    EXPECT_EQ(c.substr(c_long, 202), "\"" + std::string(200, 'x') + "\"");
}

}  // namespace
}  // namespace kr
