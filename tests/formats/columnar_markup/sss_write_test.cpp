// Triple-S surveys written: the document and the data file beside it for comma-separated (57)
// and fixed (89) data, their exact bytes, and the read-back through our reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;

// Binary mode matters here: the tests compare exact bytes, and a text-mode stream on Windows would
// turn LF into CR LF. The temporary stream closes at the end of the statement, so the data are on
// disk before a transfer opens the file.
void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// Runs one conversion in an environment of its own, so neither options nor an error text carry
// over from one call to the next. On success the tests expect the number of records moved
// (kSurveyData has three rows, hence 3), and a negative number on failure.
int transfer(int in_id, const std::string &in, int out_id, const std::string &out, std::string *message = nullptr) {
    const int h = KR_OpenEnvironment();
    const int r = KR_TransferData(h, in_id, in.c_str(), out_id, out.c_str());
    // The text is copied into the caller's string before the environment that supplied it is
    // closed.
    if (message != nullptr) *message = KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    return r;
}

// A comma-separated survey whose strings hold commas and quotes, with labels, codes, a date and
// a time.
const std::string kSurvey =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sss version=\"2.0\"><survey><record ident=\"A\" format=\"csv\">\n"
    "<variable ident=\"1\" type=\"single\"><name>Q1</name><label>Fish &amp; &lt;chips&gt; \"x\"</label>"
    "<position start=\"1\"/><values><value code=\"1\">Yes &amp; more</value><value code=\"2\">No</value>"
    "</values></variable>\n"
    "<variable ident=\"2\" type=\"character\"><name>S</name><size>12</size><position start=\"2\"/></variable>\n"
    "<variable ident=\"3\" type=\"quantity\"><name>X</name><position start=\"3\"/></variable>\n"
    "<variable ident=\"4\" type=\"date\"><name>D</name><position start=\"4\"/></variable>\n"
    "<variable ident=\"5\" type=\"time\"><name>T</name><position start=\"5\"/></variable>\n"
    "</record></survey></sss>\n";
// Row 1 is filled throughout, row 2 lacks its date and time, and row 3 has nothing but those two.
// Doubled quotes stand for one quote, so the second string reads say "hi".
const std::string kSurveyData = "1,\"a,b\",1.25,20240131,134500\n2,\"say \"\"hi\"\"\",-3,,\n,,,19991231,000000\n";

// Converts the survey straight to comma-separated text for reference, then writes it as a survey
// in both forms, reads that back and expects the same text. A loss in either the writer or the
// reader therefore shows up as a difference.
TEST(SssWrite, BothDataFormsReadBackAsTheyWereWritten) {
    test::TempDir dir;
    write_file(dir.file("in.xml"), kSurvey);
    write_file(dir.file("in.csv"), kSurveyData);
    ASSERT_EQ(transfer(57, dir.file("in.xml"), 18, dir.file("in_out.csv")), 3);
    const std::string expected = read_file(dir.file("in_out.csv"));
    // The date 20240131 comes out as 1/31/2024 and the time 134500 as 13:45:00. Missing numbers,
    // dates and times stay empty fields.
    EXPECT_EQ(expected,
              "\"Q1\",\"S\",\"X\",\"D\",\"T\"\r\n1,\"a,b\",1.25,1/31/2024,13:45:00\r\n2,\"say \"\"hi\"\"\",-3,,\r\n"
              ",,,12/31/1999,00:00:00\r\n");
    struct Case {
        int id;
        // The exact data file expected, or null for the fixed form, which is checked by fragments
        // instead. In the comma-separated form records end in CR LF, and the empty string of row 3
        // is written as "" while the missing numbers beside it stay bare.
        const char *data;
    } cases[] = {
        {57, "1,\"a,b\",1.25,20240131,134500\r\n2,\"say \"\"hi\"\"\",-3,,\r\n,\"\",,19991231,000000\r\n"},
        {89, nullptr},
    };
    // Both cases write to the same survey.sss and survey.asc, so the second run has to replace
    // what the first one left.
    for (const Case &c : cases) {
        std::string message;
        ASSERT_EQ(transfer(57, dir.file("in.xml"), c.id, dir.file("survey.sss"), &message), 3) << message;
        // The data file takes the document's name with the extension .asc.
        ASSERT_TRUE(std::filesystem::exists(dir.file("survey.asc")));
        const std::string document = read_file(dir.file("survey.sss"));
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a prefix test.
        EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--DOCTYPE sss PUBLIC ", 0), 0u);
        EXPECT_NE(document.find("\n<sss version=\"2.0\">\n<date>"), std::string::npos);
        EXPECT_NE(document.find("<origin>Korrapin Triple-S v2.0</origin>\n<survey>\n<name>survey</name>\n"),
                  std::string::npos);
        // The quotes around x were plain characters in the input; the writer escapes them as well
        // as the ampersand and the angle brackets.
        EXPECT_NE(document.find("<label>Fish &amp; &lt;chips&gt; &quot;x&quot;</label>"), std::string::npos);
        EXPECT_NE(document.find("<value code=\"1\">Yes &amp; more</value>"), std::string::npos);
        if (c.data != nullptr) {
            EXPECT_NE(document.find("<record ident=\"A\" format=\"csv\">\n"), std::string::npos);
            EXPECT_NE(document.find("<position start=\"2\" />\n<size>12</size>"), std::string::npos);
            EXPECT_EQ(read_file(dir.file("survey.asc")), c.data);
        } else {
            EXPECT_NE(document.find("<record ident=\"A\" format=\"fixed\">\n"), std::string::npos);
            // A date takes 8 columns (YYYYMMDD), a time 6 (HHMMSS).
            const std::string data = read_file(dir.file("survey.asc"));
            // Fixed columns have no separator, so a date and the time after it run together:
            // 20240131 and 134500 give fourteen digits in a row.
            EXPECT_NE(data.find("20240131134500"), std::string::npos) << data;
            EXPECT_NE(data.find("19991231000000"), std::string::npos) << data;
        }
        // The read goes through 57 for both forms, so whether the data are comma-separated or
        // fixed has to come from the document just written.
        ASSERT_EQ(transfer(57, dir.file("survey.sss"), 18, dir.file("back.csv"), &message), 3) << message;
        EXPECT_EQ(read_file(dir.file("back.csv")), expected) << c.id;

        // The comma-separated text carries no labels, so the dictionary is read a second time to
        // see that they survived the escaping and unescaping.
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, 57, dir.file("survey.sss").c_str()), 0);
        ASSERT_GT(KR_ReadDict(h), 0);
        const Variable *q1 = var_at(env_lookup(h), 0);
        EXPECT_STREQ(q1->label, "Fish & <chips> \"x\"");
        ASSERT_EQ(q1->label_count, 2);
        EXPECT_STREQ(q1->labels[0].label, "Yes & more");
        KR_CloseEnvironment(h);
    }
}

// A quoted field may hold line breaks (LF or CR LF); the record goes on past them, both when our
// own comma-separated data are read back and when a survey's data file comes from elsewhere.
TEST(SssWrite, LineBreaksInsideQuotedFieldsStayInTheirField) {
    test::TempDir dir;
    write_file(dir.file("in.xml"), kSurvey);
    // The input mixes its line ends on purpose: LF and CR LF inside quotes, LF after the first two
    // records and CR LF after the last. The field plain has no quotes.
    write_file(dir.file("in.csv"), "1,\"two\nlines  \",1,,\n2,\"cr\r\nlf\",2,20240131,\n3,plain,3,,\r\n");
    std::string message;
    ASSERT_EQ(transfer(57, dir.file("in.xml"), 57, dir.file("survey.sss"), &message), 3) << message;
    // Breaks inside fields keep their own bytes and the blanks after lines stay, while the record
    // ends all become CR LF. The string plain gains quotes.
    EXPECT_EQ(read_file(dir.file("survey.asc")),
              "1,\"two\nlines  \",1,,\r\n2,\"cr\r\nlf\",2,20240131,\r\n3,\"plain\",3,,\r\n");
    // Converting the written survey once more must change nothing, which shows that the writer's
    // own quoting is read back exactly.
    ASSERT_EQ(transfer(57, dir.file("survey.sss"), 57, dir.file("again.sss"), &message), 3) << message;
    EXPECT_EQ(read_file(dir.file("again.asc")), read_file(dir.file("survey.asc")));
}

TEST(SssWrite, FixedColumnsFollowTheWidths) {
    test::TempDir dir;
    write_file(dir.file("in.xml"),
               "<?xml version=\"1.0\"?><sss><survey><record ident=\"A\" format=\"fixed\">"
               "<variable ident=\"1\" type=\"single\"><name>N</name><position start=\"1\" finish=\"3\"/></variable>"
               "<variable ident=\"2\" type=\"character\"><name>S</name><position start=\"4\" finish=\"13\"/></variable>"
               "</record></survey></sss>");
    // Both rows end before column 13, where the string's field finishes. In the second, each
    // accented letter takes two bytes, so the text fills columns 4 to 8.
    write_file(dir.file("in.asc"), "  7abc\n123\xc3\xa9t\xc3\xa9\n");
    std::string message;
    ASSERT_EQ(transfer(57, dir.file("in.xml"), 89, dir.file("out.xml"), &message), 2) << message;
    const std::string document = read_file(dir.file("out.xml"));
    // The number occupied columns 1 to 3 in the input but is given 1 to 10 here, so the input's
    // finish is not carried over. A variable without a label still gets an empty label element.
    EXPECT_NE(document.find("<name>N</name>\n<label></label>\n<position start=\"1\" finish=\"10\" />"), std::string::npos)
        << document;
    const std::string data = read_file(dir.file("out.asc"));
    // Reading back shows that positions in the document and padding in the data agree: 7 loses its
    // leading blanks and the two-byte letters come through whole.
    ASSERT_EQ(transfer(57, dir.file("out.xml"), 18, dir.file("back.csv"), &message), 2) << message;
    EXPECT_EQ(read_file(dir.file("back.csv")), "\"N\",\"S\"\r\n7,\"abc\"\r\n123,\"\xc3\xa9t\xc3\xa9\"\r\n") << data;
}

TEST(SssWrite, AnOutputNamedLikeItsDataFileIsRefused) {
    test::TempDir dir;
    write_file(dir.file("in.xml"), kSurvey);
    write_file(dir.file("in.csv"), kSurveyData);
    std::string message;
    // The data file for survey.asc would be survey.asc itself, so document and data would share
    // one file. The transfer is refused and leaves nothing under that name.
    EXPECT_LT(transfer(57, dir.file("in.xml"), 57, dir.file("survey.asc"), &message), 0);
    EXPECT_EQ(message.rfind("Cannot open data file: ", 0), 0u) << message;
    EXPECT_FALSE(std::filesystem::exists(dir.file("survey.asc")));
    // A data file that cannot be opened fails the output.
    std::filesystem::create_directory(dir.file("taken.asc"));
    // A directory already holds the name taken.asc, so the data file cannot be opened. The
    // document must not be left behind without its data.
    EXPECT_LT(transfer(57, dir.file("in.xml"), 89, dir.file("taken.xml"), &message), 0);
    EXPECT_EQ(message.rfind("Cannot open data file: ", 0), 0u) << message;
    EXPECT_FALSE(std::filesystem::exists(dir.file("taken.xml")));
}

TEST(SssWrite, StringValueLabelsAreLeftOutWithAWarning) {
    test::TempDir dir;
    write_file(dir.file("in.xml"),
               "<?xml version=\"1.0\"?><sss><survey><record ident=\"A\" format=\"csv\">"
               "<variable ident=\"1\" type=\"single\" format=\"literal\"><name>L</name><size>2</size>"
               "<position start=\"1\"/><values><value code=\"ab\">Alpha</value></values></variable>"
               "</record></survey></sss>");
    write_file(dir.file("in.csv"), "ab\n");
    std::string message;
    // Dropping the labels does not fail the transfer: the single record is still written and
    // counted.
    ASSERT_EQ(transfer(57, dir.file("in.xml"), 57, dir.file("out.xml"), &message), 1) << message;
    const std::string document = read_file(dir.file("out.xml"));
    EXPECT_EQ(document.find("<values>"), std::string::npos);
    // Without its values the variable is no longer of type single; it is written as a character
    // variable, and the data keep the code ab itself.
    EXPECT_NE(document.find("<variable ident=\"1\" type=\"character\">"), std::string::npos);
    EXPECT_EQ(read_file(dir.file("out.asc")), "\"ab\"\r\n");
}

}  // namespace
}  // namespace kr
