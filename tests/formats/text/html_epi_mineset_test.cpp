// HTML tables, Epi Info and Mineset files: the writers checked as whole texts, the readers over
// hand-made files of the layouts these programs write, their failures, and the settings the
// Mineset reader and writer change and give back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

constexpr int kCsv = 18;
constexpr int kHtml = 31;
constexpr int kEpi = 32;
constexpr int kMineset = 34;

using kr::test::read_file;

void spill(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

double date_of(int month, int day, int year) {
    double d = 0;
    date_from_mdy(month, day, year - 1900, &d);
    return d;
}

struct PeripheryTest : WriterFixture {
    std::string message() const { return KR_GetErrorMsg(handle); }

    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = 0) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    Variable *var(int i) {
        Variable *v = env->transfer.variables;
        while (v != nullptr && i-- > 0) v = v->next;
        return v;
    }
    void label(int i, const std::string &text) {
        var(i)->label = mem_strdup(env, text.c_str());
        var(i)->label_length = static_cast<uint32_t>(text.size());
    }
    void install() {
        install_scripted_input(env, &input);
        env->text_options.write_names = 1;
        KR_SetOptionStrStr(handle, "out-encoding", "UTF-8", 0);
        KR_SetOptionStrStr(handle, "enc-error-limit", "-1", 0);
    }
    // Opens, transfers and closes: the result of the transfer.
    int write(int id, const std::string &path) {
        if (KR_OpenOutFile(handle, id, path.c_str()) != 0) return -100;
        const int rc = KR_TransferAllRecords(handle);
        KR_CloseFiles(handle);
        return rc;
    }

    // Reads a file: its names, types, labels and every record as texts ("." missing).
    struct Read {
        int count = 0;
        std::vector<std::string> names, labels;
        std::vector<int> types, decimals;
        std::vector<std::vector<std::string>> rows;
    };
    const char *in_encoding = nullptr;  // the caller's input encoding for read(); null names none
    Read read(int id, const std::string &path) {
        Read r;
        KR_CloseFiles(handle);
        KR_SetOptionStrStr(handle, "enc-error-limit", "-1", 0);
        // The setting outlives the files; "system" names none.
        KR_SetOptionStrStr(handle, "in-encoding", in_encoding != nullptr ? in_encoding : "system", 0);
        if (KR_OpenInputFile(handle, id, path.c_str()) != 0) return r;
        r.count = KR_ReadDict(handle);
        if (r.count <= 0) return r;
        for (int i = 0; i < r.count; ++i) {
            r.names.emplace_back(KR_GetVarName(handle, i));
            const char *l = KR_GetVarLabel(handle, i);
            r.labels.emplace_back(l != nullptr ? l : "");
            r.types.push_back(var_at(env, i)->type);
            r.decimals.push_back(KR_GetVarNDec(handle, i));
        }
        KR_SelectAllVars(handle);
        if (KR_InitReadOnly(handle) != 0) return r;
        int rc;
        while ((rc = KR_ReadRecord(handle)) == 0) {
            std::vector<std::string> row;
            for (int i = 0; i < r.count; ++i) {
                void *value = nullptr;
                int type_class = 0;
                if (KR_GetVarData(handle, i, &value, &type_class) != 0) {
                    row.emplace_back(".");
                } else if (r.types[static_cast<size_t>(i)] == kTypeString) {
                    row.emplace_back(static_cast<const char *>(value));
                } else {
                    double d;
                    std::memcpy(&d, value, sizeof d);
                    char text[40];
                    std::snprintf(text, sizeof text, "%.15g", d);
                    row.emplace_back(text);
                }
            }
            r.rows.push_back(row);
        }
        if (rc != -1) r.count = -rc - 1000;
        KR_CloseFiles(handle);
        return r;
    }
};

// ---- HTML -----------------------------------------------------------------------------------

const char kHtmlHead[] =
    "<HTML>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
    "<TABLE BORDER=4 CELLPADDING=5 CELLSPACING=1>\n";

TEST_F(PeripheryTest, HtmlTableCellsMissingValuesDatesAndEscapes) {
    column("x", kTypeDouble);
    column("s", kTypeString, 20);
    column("d", kTypeDate, 10);
    input.rows = {{1.5, "abc", date_of(3, 15, 2004)},
                  {ScriptedValue::missing_value(), "", ScriptedValue::missing_value()},
                  {-2e20, "<b>&\"x\"", date_of(1, 2, 2003)}};
    install();
    const std::string path = dir.file("t.html");
    ASSERT_EQ(write(kHtml, path), 3) << message();
    EXPECT_EQ(read_file(path), std::string(kHtmlHead) +
                               "<TR ALIGN=RIGHT> <TH> x<TH ALIGN=LEFT> s<TH> d<BR></TD>\n"
                               "<TR ALIGN=RIGHT> <TD> 1.5<TD ALIGN=LEFT> abc<TD> 3/15/2004 <BR></TD>\n"
                               "<TR ALIGN=RIGHT> <TD> &nbsp; <TD> &nbsp;<TD> &nbsp; <BR></TD>\n"
                               "<TR ALIGN=RIGHT> <TD> -2e+20<TD ALIGN=LEFT> &lt;b&gt;&amp;&quot;x&quot;<TD> 1/02/2003 "
                               "<BR></TD>\n"
                               "</TABLE>\n</HTML>\n");
}

TEST_F(PeripheryTest, HtmlRowsBreakOnceALineHoldsMoreThan80Characters) {
    for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}) column(name, kTypeDouble);
    input.rows = {std::vector<ScriptedValue>(12, ScriptedValue(123456.5))};
    install();
    env->text_options.write_names = 0;
    const std::string path = dir.file("wide.html");
    ASSERT_EQ(write(kHtml, path), 1) << message();
    // "<TR ALIGN=RIGHT> " is 17 characters and every cell 13: the sixth cell would start past 80,
    // and the continuation line's six characters count toward the next break.
    const std::string cell = "<TD> 123456.5";
    std::string five;
    for (int i = 0; i < 5; ++i) five += cell;
    const std::string six = five + cell;
    EXPECT_EQ(read_file(path), std::string(kHtmlHead) + "<TR ALIGN=RIGHT> " + five + "\n     " + six + "\n     " + cell +
                               "<BR></TD>\n</TABLE>\n</HTML>\n");
}

TEST_F(PeripheryTest, HtmlTableWithoutRecordsStillHasItsHeaderRow) {
    column("x", kTypeDouble);
    column("s", kTypeString, 4);
    install();
    const std::string path = dir.file("empty.html");
    ASSERT_EQ(write(kHtml, path), 0) << message();
    EXPECT_EQ(read_file(path), std::string(kHtmlHead) + "<TR ALIGN=RIGHT> <TH> x<TH ALIGN=LEFT> s<BR></TD>\n"
                                                    "</TABLE>\n</HTML>\n");
}

// ---- Dates without text, in every text writer of this family ----------------------------------

// A date past the year 9999 has no text, nor has a duration too long for its fixed column: the
// HTML, Mineset and fixed-column writers leave the value out as they always did and say so once
// per variable, naming the first record, as the delimited writer does.
TEST_F(PeripheryTest, DatesWithoutTextAreReportedOncePerVariable) {
    constexpr int kFixed = 19;
    const double far = date_of(1, 1, 2000) + 10000 * 365.2425;
    struct Case {
        int id;
        const char *file;
        const char *written_as;
        std::vector<std::string> expected;  // "variable record" of each warning, in order
        const char *row_two;                // the second record in the data as written
    };
    const Case cases[] = {
        {kHtml, "t.html", "empty cells", {"d 2", "s 3"}, "<TD> 2<TD>  <TD> 06:00:00 <TD> 1/02/2003 00:00:00 <BR></TD>"},
        {kMineset, "t", "missing values (\"?\")", {"d 2", "s 3"}, "2\t?\t06:00:00\t2003-01-02T00:00:00\r\n"},
        // The fixed column of a time holds eight characters: 100 hours do not fit.
        {kFixed, "t.txt", "blank fields", {"d 2", "t 3", "s 3"}, "\r\n          2          06:00:0001/02/2003 00:00:00\r\n          3    "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        input = ScriptedInput{};
        messages.clear();
        column("n", kTypeLong);
        column("d", kTypeDate, 10);
        column("t", kTypeTime, 8);
        column("s", kTypeDateTime, 19);
        const double day = date_of(1, 2, 2003);
        input.rows = {{1.0, day, 0.25, day}, {2.0, far, 0.25, day}, {3.0, far, 100 / 24.0, far}, {4.0, far, 0.25, far}};
        install();
        ASSERT_EQ(write(c.id, dir.file(c.file)), 4) << message();
        std::vector<std::string> said;
        for (const std::string &m : messages) {
            if (m.find("outside the years 1 to 9999") == std::string::npos) continue;
            EXPECT_NE(m.find(std::string("written as ") + c.written_as + " (the first in record"), std::string::npos)
                << m;
            const size_t name = m.find("variable ") + 9;
            const size_t record = m.find("record ") + 7;
            said.push_back(m.substr(name, m.find(' ', name) - name) + " " + m.substr(record, m.rfind(')') - record));
        }
        EXPECT_EQ(said, c.expected);
        const std::string data = read_file(dir.file(c.id == kMineset ? "t.data" : c.file));
        EXPECT_NE(data.find(c.row_two), std::string::npos) << data;
    }
}

// ---- Epi Info ---------------------------------------------------------------------------------

TEST_F(PeripheryTest, EpiInfoDescriptorsRecordsAndTheirReadBack) {
    column("age", kTypeLong, 11);
    column("w", kTypeFloat, 8, 2);
    column("name", kTypeString, 6);
    column("seen", kTypeDate, 10);
    input.rows = {{42.0, 61.25, "Ann", date_of(3, 5, 2004)},
                  {ScriptedValue::missing_value(), -0.5, "Bo Li", ScriptedValue::missing_value()}};
    install();
    label(0, "Age in years");
    const std::string path = dir.file("s.rec");
    ASSERT_EQ(write(kEpi, path), 2) << message();
    EXPECT_EQ(read_file(path),
              "4 1\r\n"
              " AGE           1   1  14  12   1   6  11  15 Age in years\r\n"
              " W             1   2  14  12   2 102  16  15 W\r\n"
              " NAME          1   3  14  12   3   1   6  15 NAME\r\n"
              " SEEN          1   4  14  12   4   2  10  15 SEEN\r\n"
              "         42           61.25Ann   3/5/2004  !\r\n"
              "                       -0.5Bo Li           !\r\n");

    const Read r = read(kEpi, path);
    ASSERT_EQ(r.count, 4) << message();
    EXPECT_EQ(r.names, (std::vector<std::string>{"AGE", "W", "NAME", "SEEN"}));
    EXPECT_EQ(r.labels[0], "Age in years");
    EXPECT_EQ(r.types, (std::vector<int>{kTypeLong, kTypeFloat, kTypeString, kTypeDate}));
    EXPECT_EQ(r.decimals[1], 2);
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0], (std::vector<std::string>{"42", "61.25", "Ann", std::to_string(static_cast<int>(date_of(3, 5, 2004)))}));
    EXPECT_EQ(r.rows[1], (std::vector<std::string>{".", "-0.5", "Bo Li", "."}));
}

// Prompts go out in the output encoding as the texts do: in code page 437 (the default, named
// here as the fixture names UTF-8) both are single bytes that our reader takes back.
TEST_F(PeripheryTest, EpiInfoPromptsAndTextsInTheOutputEncoding) {
    const struct {
        const char *encoding;
        const char *descriptor_label, *record;
        const char *label_back, *text_back;
    } cases[] = {
        {"CP437", "Gr\x94\xE1" "e", "Zo\x89 ", "Gr\xC3\xB6\xC3\x9F" "e", "Zo\xC3\xAB"},
        {"UTF-8", "Gr\xC3\xB6\xC3\x9F" "e", "Zo\xC3\xAB", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.encoding);
        input = ScriptedInput{};
        column("name", kTypeString, 4);
        input.rows = {{"Zo\xC3\xAB"}};
        install();
        KR_SetOptionStrStr(handle, "out-encoding", c.encoding, 0);
        label(0, "Gr\xC3\xB6\xC3\x9F" "e");
        const std::string path = dir.file("p.rec");
        ASSERT_EQ(write(kEpi, path), 1) << message();
        EXPECT_EQ(read_file(path), std::string("1 1\r\n NAME          1   1  14  12   1   1   4  15 ") +
                                       c.descriptor_label + "\r\n" + c.record + "!\r\n");
        if (c.label_back == nullptr) continue;
        const Read r = read(kEpi, path);
        ASSERT_EQ(r.count, 1) << message();
        EXPECT_EQ(r.labels[0], c.label_back);
        EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{c.text_back}}));
    }
}

// A record spans ceil(W / 78) lines; a width that is a multiple of 78 puts its marker after the
// data of its last full line, and the next record starts on the next line.
TEST_F(PeripheryTest, EpiInfoRecordsWrapInLinesOf78) {
    for (int width : {78, 100, 156}) {
        SCOPED_TRACE(width);
        if (width != 78) {  // a fresh environment for each layout
            TearDown();
            SetUp();
        }
        input = ScriptedInput();
        column("n", kTypeByte, 2);
        column("t", kTypeString, width - 4);
        const std::string a(static_cast<size_t>(width - 4), 'a');
        const std::string b = "b" + std::string(static_cast<size_t>(width - 6), ' ') + "z";
        input.rows = {{7.0, a.c_str()}, {8.0, b.c_str()}};
        install();
        const std::string path = dir.file("w" + std::to_string(width) + ".rec");
        ASSERT_EQ(write(kEpi, path), 2) << message();
        const std::string text = read_file(path);
        const size_t lines_per_record = static_cast<size_t>((width + 77) / 78);
        size_t record_lines = 0;
        for (size_t at = 0; (at = text.find("!\r\n", at)) != std::string::npos; at += 3) ++record_lines;
        EXPECT_EQ(record_lines, 2 * lines_per_record);
        const Read r = read(kEpi, path);
        ASSERT_EQ(r.count, 2) << message();
        ASSERT_EQ(r.rows.size(), 2u);
        EXPECT_EQ(r.rows[0], (std::vector<std::string>{"7", a}));
        EXPECT_EQ(r.rows[1], (std::vector<std::string>{"8", b}));
    }
}

// A descriptor line as Epi Info lays it out: the name in columns 0-11, the type code in 32-35, the
// width in 36-39 and the prompt from 45.
std::string descriptor(const char *name, int number, int code, int width, const char *prompt) {
    char line[200];
    std::snprintf(line, sizeof line, " %-11s%4d%4d%4d%4d%4d%4d%4d%4d %s\r\n", name, 1, number, 14, 12, number, code, width,
                  15, prompt);
    return line;
}

// A file laid out as Epi Info writes one: a heading without data (width 0), a yes/no field, the
// European and year-first dates, an integer of code 12, a number with decimals, names that begin
// with digits, a prompt reaching past column 79, a deleted record and a record of blanks (every
// field missing).
const std::string kEpiFixture =
    "8 1\r\n" + descriptor("{Heading}", 1, 0, 0, "Survey of 2004") + descriptor("1ID", 2, 0, 3, "Case id") +
    descriptor("OK", 3, 5, 1, "Agreed?") + descriptor("EU", 4, 11, 8, "European date") +
    descriptor("YF", 5, 19, 8, "Year first") +
    descriptor("BIG", 6, 12, 16, "A prompt longer than the thirty-five columns of the layout") +
    descriptor("X", 7, 103, 9, "") + descriptor("CITY", 8, 1, 5, "City") +
    // ID(3) OK(1) EU(8) YF(8) BIG(16) X(9) CITY(5), then the marker
    "  1" "Y" "15/03/04" "04/03/15" "  12345678901234" "    2.125" "Oslo " "!\r\n"
    "  2" "N" "01/02/03" "03/02/01" "               1" "     -1.5" "Rome " "?\r\n" +
    std::string(50, ' ') + "!\r\n"
    "  3\r\n";

TEST_F(PeripheryTest, EpiInfoReaderOverAHandMadeFile) {
    const std::string path = dir.file("fixture.rec");
    spill(path, kEpiFixture);
    const Read r = read(kEpi, path);
    ASSERT_EQ(r.count, 7) << message();
    EXPECT_EQ(r.names, (std::vector<std::string>{"ID", "OK", "EU", "YF", "BIG", "X", "CITY"}));
    EXPECT_EQ(r.types, (std::vector<int>{kTypeInt, kTypeByte, kTypeDate, kTypeDate, kTypeLong, kTypeFloat, kTypeString}));
    EXPECT_EQ(r.labels[4], "A prompt longer than the thirty-five columns of the layout");
    EXPECT_EQ(r.labels[5], "");
    EXPECT_EQ(r.decimals[5], 3);
    ASSERT_EQ(r.rows.size(), 3u) << "the deleted record is passed over";
    const std::string march15 = std::to_string(static_cast<int>(date_of(3, 15, 2004)));
    EXPECT_EQ(r.rows[0], (std::vector<std::string>{"1", "1", march15, march15, "12345678901234", "2.125", "Oslo"}));
    EXPECT_EQ(r.rows[1], (std::vector<std::string>{".", ".", ".", ".", ".", ".", ""}));
    EXPECT_EQ(r.rows[2], (std::vector<std::string>{"3", ".", ".", ".", ".", ".", ""}));
}

// A record whose every value is missing is written as blanks and its "!" and read back as such
// (it was passed over, so a file read back held fewer records than were written), also over two
// lines; blank lines among the records, which carry no marker, are passed over.
TEST_F(PeripheryTest, EpiInfoRecordsOfMissingValuesComeBack) {
    for (int width : {10, 100}) {
        SCOPED_TRACE(width);
        const std::string csv = dir.file("in.csv"), rec = dir.file("m.rec");
        spill(csv, "n,t\n1," + std::string(static_cast<size_t>(width), 'x') + "\n,\n3,z\n");
        ASSERT_EQ(KR_TransferData(handle, kCsv, csv.c_str(), kEpi, rec.c_str()), 3) << message();
        const Read r = read(kEpi, rec);
        ASSERT_EQ(r.rows.size(), 3u) << read_file(rec);
        EXPECT_EQ(r.rows[1], (std::vector<std::string>{".", ""}));
        EXPECT_EQ(r.rows[2], (std::vector<std::string>{"3", "z"}));
    }
    spill(dir.file("gaps.rec"), "1 1\r\n" + descriptor("N", 1, 0, 3, "N") + "  1!\r\n\r\n   \r\n  2!\r\n\r\n");
    const Read r = read(kEpi, dir.file("gaps.rec"));
    ASSERT_EQ(r.count, 1) << message();
    EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
}

// Epi Info files name no code page: their bytes are DOS code page 437 unless the caller names the
// input encoding, and a field's width holds the longer UTF-8 text.
TEST_F(PeripheryTest, EpiInfoTextsReadInTheDosCodePage) {
    const struct {
        const char *encoding;
        const char *city;
        const char *label;
    } cases[] = {
        {"ISO-8859-1", "Z\xC2\x81rich\xC2\x82", "Ville \xC2\x85"},
        {nullptr, "Z\xC3\xBCrich\xC3\xA9", "Ville \xC3\xA0"},
    };
    const std::string path = dir.file("dos.rec");
    spill(path, "1 1\r\n" + descriptor("CITY", 1, 1, 7, "Ville \x85") + "Z\x81rich\x82!\r\n");
    for (const auto &c : cases) {
        in_encoding = c.encoding;
        const Read r = read(kEpi, path);
        ASSERT_EQ(r.count, 1) << message();
        EXPECT_EQ(r.labels[0], c.label);
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][0], c.city) << (c.encoding != nullptr ? c.encoding : "default");
    }
}

TEST_F(PeripheryTest, EpiInfoFailures) {
    struct Case {
        const char *name;
        std::string file;
        const char *error;
    } cases[] = {
        {"code 4", "1 1\r\n" + descriptor("A", 1, 4, 3, "A"), "unrecognized type in epi-info file"},
        {"code 20", "1 1\r\n" + descriptor("A", 1, 20, 3, "A"), "unrecognized type in epi-info file"},
        {"no field", "0 1\r\n", "counts no field"},
        {"only headings", "1 1\r\n" + descriptor("A", 1, 1, 0, "A"), "describes no field that holds data"},
        {"negative width", "1 1\r\n" + descriptor("A", 1, 1, -12, "A"), "outside 0 to 32,767"},
        {"cut short", "1 1\r\n" + descriptor("A", 1, 1, 100, "A") + std::string(78, 'x') + "!\r\n",
         "ends inside a record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.rec");
        spill(path, c.file);
        const Read r = read(kEpi, path);
        EXPECT_TRUE(r.count < 0 || r.count < -999) << r.count;
        EXPECT_NE(message().find(c.error), std::string::npos) << message();
    }
    // A header that counts more descriptors than follow takes those that do (the lines after
    // them are descriptors too, of no width), and reserves nothing for the rest.
    spill(dir.file("more.rec"), "2000000000 1\r\n" + descriptor("A", 1, 1, 2, "A") + "hi!\r\n");
    const Read r = read(kEpi, dir.file("more.rec"));
    ASSERT_EQ(r.count, 1) << message();
    EXPECT_TRUE(r.rows.empty());
}

TEST_F(PeripheryTest, EpiInfoNumbersWiderThanTheirFieldsAreBlankWithOneWarning) {
    column("n", kTypeByte, 2);
    column("m", kTypeByte, 2);
    input.rows = {{12345.0, 1.0}, {-1234.0, 2.0}, {5.0, 3.0}};
    install();
    const std::string path = dir.file("wide.rec");
    ASSERT_EQ(write(kEpi, path), 3) << message();
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\r\n       1!\r\n       2!\r\n   5   3!\r\n"), std::string::npos) << text;
    EXPECT_TRUE(logged("2 values of the variable N need more than its 4 characters")) << testing::PrintToString(messages);
    EXPECT_FALSE(logged("variable M"));
}

// A 16-character number field holds what its 12-digit text cannot: the shortest exact text of a
// 15- or 16-digit integer or of the smallest numbers. What neither text fits is left blank.
TEST_F(PeripheryTest, EpiInfoNumbersTooLongForTwelveDigitsKeepTheirExactText) {
    column("x", kTypeDouble, 16, 2);
    column("i", kTypeByte, 2);
    input.rows = {{123456789012345.0, 1.0}, {-900719925474099.0, 2.0}, {9007199254740992.0, 3.0}, {5e-324, 4.0},
                  {1.5, 5.0}, {-9007199254740992.0, 6.0}, {1.7976931348623157e308, 7.0}, {-1.2345678901234e-7, 8.0}};
    install();
    const std::string path = dir.file("exact.rec");
    ASSERT_EQ(write(kEpi, path), 8) << message();
    const std::string text = read_file(path);
    const size_t at = text.find("\r\n", text.find(" I ")) + 2;
    EXPECT_EQ(text.substr(at), " 123456789012345   1!\r\n-900719925474099   2!\r\n9007199254740992   3!\r\n"
                               "          5e-324   4!\r\n             1.5   5!\r\n                   6!\r\n"
                               "                   7!\r\n                   8!\r\n");
    EXPECT_TRUE(logged("3 values of the variable X need more than its 16 characters")) << testing::PrintToString(messages);
    const Read r = read(kEpi, path);
    ASSERT_EQ(r.rows.size(), 8u) << message();
    EXPECT_EQ(r.rows[0][0], "123456789012345");
    EXPECT_EQ(r.rows[1][0], "-900719925474099");
    EXPECT_EQ(r.rows[3][0], "4.94065645841247e-324");
    EXPECT_EQ(r.rows[5][0], ".");
}

// ---- Mineset ----------------------------------------------------------------------------------

TEST_F(PeripheryTest, MinesetSchemaCasesReadWithTheirData) {
    struct Case {
        const char *name;
        std::string schema;
        std::string data;
        std::vector<std::string> names;
        std::vector<int> types;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"backquotes, fixedString, file ignored",
         "input {\n\tfile elsewhere.data;\n\tint `age`;\n\tfixedString(20) `name`;\n}\n",
         "31\tAnn Lee\r\n?\t?\r\n",
         {"age", "name"},
         {kTypeLong, kTypeString},
         {{"31", "Ann Lee"}, {".", "."}}},
        {"comma separator, prefix keywords",
         "input {\noptions separator ',';\ninteger a;\ndouble b; string x\nstring c\ndate when;\n}\nint after;\n",
         "1,2.5,x,2004-03-15 10:20:30\n?,?,?,?\n",
         {"a", "b", "c", "when"},
         {kTypeLong, kTypeDouble, kTypeString, kTypeDateTime},
         {{"1", "2.5", "x", ""}, {".", ".", ".", "."}}},  // the datetime is checked below
        {"tab separator written as \\t", "input {\noptions separator '\\t';\nfloat f;\n}\n", "0.5\n", {"f"},
         {kTypeFloat}, {{"0.5"}}},
        // Quotes are characters of the text; backslashes escape TAB, LF, backslash and "?".
        {"quotes and escapes", "input {\nstring `a`;\nstring `b`;\nstring `c`;\n}\n",
         "5' 10\"\t\"x\"\t\\?\r\nsay \"\t\\\\t\\n\\d\ta\\tb\\\r\n",
         {"a", "b", "c"},
         {kTypeString, kTypeString, kTypeString},
         {{"5' 10\"", "\"x\"", "?"}, {"say \"", "\\t\n\\d", "a\tb\\"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spill(dir.file("m.schema"), c.schema);
        spill(dir.file("m.data"), c.data);
        const Read r = read(kMineset, dir.file("m.schema"));
        ASSERT_EQ(r.count, static_cast<int>(c.names.size())) << message();
        EXPECT_EQ(r.names, c.names);
        EXPECT_EQ(r.types, c.types);
        ASSERT_EQ(r.rows.size(), c.rows.size());
        for (size_t i = 0; i < c.rows.size(); ++i)
            for (size_t k = 0; k < c.rows[i].size(); ++k)
                if (!c.rows[i][k].empty()) {
                    EXPECT_EQ(r.rows[i][k], c.rows[i][k]) << i << "," << k;
                }
    }
}

TEST_F(PeripheryTest, MinesetDateTimesAndTheDataFileFoundWithoutCase) {
    spill(dir.file("d.schema"), "input {\ndate `t`;\n}\n");
    spill(dir.file("D.DATA"), "2004-03-15T10:20:30\n2004-03-16\n");
    const Read r = read(kMineset, dir.file("d.schema"));
    ASSERT_EQ(r.count, 1) << message();
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_NEAR(std::stod(r.rows[0][0]), date_of(3, 15, 2004) + (10 * 3600 + 20 * 60 + 30) / 86400.0, 1e-7);
    EXPECT_EQ(r.rows[1][0], std::to_string(static_cast<int>(date_of(3, 16, 2004))));
}

TEST_F(PeripheryTest, MinesetSchemaFailures) {
    struct Case {
        const char *name;
        std::string schema;
        const char *error;
    } cases[] = {
        {"array", "input {\nfloat[3] x;\n}\n", "Arrays not supported"},
        {"enum", "input {\nenum colour;\n}\n", "Feature not supported: enum"},
        {"width 0", "input {\nfixedString(0) a;\n}\n", "line 2: the width of fixedString(0) lies outside 1 to"},
        {"huge width", "input {\nint b;\nfixedString(99999999999) a;\n}\n", "line 3"},
        {"long line", "input {\nint " + std::string(300, 'x') + ";\n}\n", "line 2: the line is longer than 255 bytes"},
        {"no field", "input {\n}\n", "declares no field"},
        {"no data", "input {\nint a;\n}\n", "Cannot open data file: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("bad") + std::to_string(&c - cases) + ".schema");
        spill(path, c.schema);
        const Read r = read(kMineset, path);
        EXPECT_LE(r.count, 0);
        EXPECT_NE(message().find(c.error), std::string::npos) << message();
    }
}

TEST_F(PeripheryTest, MinesetWriterSchemaAndData) {
    column("n", kTypeLong);
    column("s", kTypeString, 12);
    column("when", kTypeDate, 10);
    column("x", kTypeDouble);
    input.rows = {{1.0, "a\tb", date_of(3, 15, 2004), 2.5},
                  {ScriptedValue::missing_value(), "l1\r\nl2\nl3\r", ScriptedValue::missing_value(), -1e-7}};
    install();
    ASSERT_EQ(write(kMineset, dir.file("out")), 2) << message();
    EXPECT_EQ(read_file(dir.file("out.schema")),
              "input   {\n\tfile \"out.data\";\n\n\tint `n`;\n\tstring `s`;\n\tdate `when`;\n\tdouble `x`;\n\t}\n"
              "#\n# history section, to permit drill-through\n#\n"
              "history {\n\tpreferences {\n\t\tdont_include_nulls, use_binary_files\n\t}\n"
              "\tdatafile {\n\t\tlocalserver\n\t\t\"out.schema\"\n\t}\t\n\ttransformations {\n\t} \n}\n"
              "# end of history section\n");
    EXPECT_EQ(read_file(dir.file("out.data")), "1\ta\\tb\t2004-03-15T00:00:00\t2.5\r\n?\tl1\\nl2\\nl3\\n\t?\t-1e-07\r\n");
    // The output date patterns are the caller's again.
    EXPECT_EQ(env->date_patterns[4], nullptr);

    // A TAB written as \t reads back as a TAB, every line end as LF.
    const Read r = read(kMineset, dir.file("out.schema"));
    ASSERT_EQ(r.count, 4) << message();
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0][1], "a\tb");
    EXPECT_EQ(r.rows[1][1], "l1\nl2\nl3\n");
}

TEST_F(PeripheryTest, MinesetOutputPaths) {
    column("n", kTypeLong);
    input.rows = {{1.0}};
    struct Case {
        const char *given, *schema, *data;
    } cases[] = {{"a", "a.schema", "a.data"}, {"b.schema", "b.schema", "b.data"}, {"c.txt", "c.txt", "c.data"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        input.next = 0;
        install();
        ASSERT_EQ(write(kMineset, dir.file(c.given)), 1) << message();
        EXPECT_TRUE(std::filesystem::exists(dir.file(c.schema)));
        EXPECT_EQ(read_file(dir.file(c.data)), "1\r\n");
    }
}

// The reader's "?", datetime pattern, names line and delimiter do not reach the next input.
TEST_F(PeripheryTest, MinesetSettingsDoNotCarryOverToTheNextTextInput) {
    spill(dir.file("m.schema"), "input {\noptions separator ';';\nstring `a`;\n}\n");
    spill(dir.file("m.data"), "?\n");
    ASSERT_EQ(read(kMineset, dir.file("m.schema")).count, 1) << message();
    KR_CloseFiles(handle);
    spill(dir.file("next.csv"), "q,r\n?,1\n");
    ASSERT_EQ(KR_TransferData(handle, kCsv, dir.file("next.csv").c_str(), kCsv, dir.file("next_out.csv").c_str()), 1)
        << message();
    EXPECT_EQ(read_file(dir.file("next_out.csv")), "\"q\",\"r\"\r\n\"?\",1\r\n");
}

}  // namespace
}  // namespace kr::test
