// gretl data files written: the exact document, the row-label choices, names gretl accepts, and
// documents our reader reads back equal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;

// The command goes through the shell, so an argument with spaces or other special characters must
// bring its own quotes. Both output streams end in the log, and a later run with the same log path
// replaces its text. The result is the status from std::system, which the tests compare only with
// 0.
int run(const std::string &arguments, const std::string &log = "/dev/null") {
    return std::system((std::string(KR_TOOL_PATH) + " --force -v " + arguments + " >" + log + " 2>&1").c_str());
}

// Neither column is text, so no row labels are written: labels is "false" and each obs text starts
// with a space. The empty cell of the second row comes out as NA, 1e20 as 1e+20, and the three
// rows as 00000003 in both endobs and the observation count. The name attribute is the output's
// file name without its extension.
TEST(GdtWrite, NumbersGiveTheExactDocumentWithCountsRewritten) {
    test::TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(dir.file("in.csv")) << "a,b\n1.5,2\n,1e20\n-3,0.1\n";
    ASSERT_EQ(run(dir.file("in.csv") + " " + dir.file("two.gdt")), 0);
    EXPECT_EQ(read_file(dir.file("two.gdt")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE gretldata SYSTEM \"gretldata.dtd\">\n"
              "<gretldata version=\"1.2\" name=\"two\" frequency=\"1\" startobs=\"1\" endobs=\"00000003\" "
              "type=\"cross-section\">\n<variables count=\"00000002\">\n<variable name=\"a\"/>\n"
              "<variable name=\"b\"/>\n</variables>\n<observations count=\"00000003\" labels=\"false\">\n"
              "<obs> 1.5 2</obs>\n<obs> NA 1e+20</obs>\n<obs> -3 0.1</obs>\n</observations>\n</gretldata>\n");
}

// Numbers keep every bit: 15 digits where they read back as the value, else 16 or 17 (the 15-digit
// text of the largest double reads as more than any double, and gretl refused the file).
TEST(GdtWrite, NumbersReadBackWithAllTheirBits) {
    test::TempDir dir;
    // The first two are the largest double and its negative. 0.30000000000000004 and
    // 123456789.12345679 lose bits at 15 digits, while 5e-324, the smallest positive double,
    // survives them as 4.94065645841247e-324.
    const std::string values = "1.7976931348623157e+308\n-1.7976931348623157e+308\n0.30000000000000004\n5e-324\n"
                               "0.1\n123456789.12345679\n1e+20\n";
    std::ofstream(dir.file("in.csv")) << "x\n" << values;
    ASSERT_EQ(run(dir.file("in.csv") + " " + dir.file("exact.gdt")), 0);
    const std::string doc = read_file(dir.file("exact.gdt"));
    EXPECT_NE(doc.find("<obs> 1.7976931348623157e+308</obs>\n<obs> -1.7976931348623157e+308</obs>\n"
                       "<obs> 0.30000000000000004</obs>\n<obs> 4.94065645841247e-324</obs>\n<obs> 0.1</obs>\n"
                       "<obs> 123456789.12345679</obs>\n<obs> 1e+20</obs>\n"),
              std::string::npos)
        << doc;
    ASSERT_EQ(run(dir.file("exact.gdt") + " " + dir.file("back.csv")), 0);
    // The wanted texts are the written ones, not those of the input: 5e-324 comes back as
    // 4.94065645841247e-324, another spelling of the same double.
    std::string want = "\"x\"\r\n";
    for (const char *v : {"1.7976931348623157e+308", "-1.7976931348623157e+308", "0.30000000000000004",
                          "4.94065645841247e-324", "0.1", "123456789.12345679", "1e+20"})
        want += std::string(v) + "\r\n";
    EXPECT_EQ(read_file(dir.file("back.csv")), want);
}

TEST(GdtWrite, RowLabelsNamesAndTextsReadBackEqual) {
    test::TempDir dir;
    // The two long names have 40 and 41 characters and share the first 40, so cut to 31 they would
    // be equal. The second gives up two more characters for its suffix: 29 n's and _1 make 31
    // again.
    const std::string long_name(40, 'n');
    // The text column id becomes the row labels. Its first value has 20 characters, more than the
    // 15 a label keeps, and its second holds an angle bracket, an ampersand and a quote, which
    // must be escaped in an XML attribute.
    std::ofstream(dir.file("in.csv")) << "id,_x,data,a.b," << long_name << "," << long_name
                                      << "x,note\nabcdefghijklmnopqrst,1,2,3,4,5,p\n\"a<&\"\"\",,,,,,q\n";
    ASSERT_EQ(run(dir.file("in.csv") + " " + dir.file("o.gdt"), dir.file("log.txt")), 0);
    const std::string doc = read_file(dir.file("o.gdt"));
    // The text variable beside the row labels is a string-valued series: codes in the
    // observations, its texts in the string tables.
    EXPECT_NE(doc.find("<obs label=\"abcdefghijklmno\">1 2 3 4 5 1</obs>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<obs label=\"a&lt;&amp;&quot;\">NA NA NA NA NA 2</obs>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<variable name=\"note\"\n discrete=\"true\"/>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("</observations>\n<string-tables count=\"1\">\n<valstrings owner=\"note\" count=\"2\">\"p\" \"q\" "
                       "</valstrings>\n</string-tables>\n</gretldata>\n"),
              std::string::npos)
        << doc;
    const std::string log = read_file(dir.file("log.txt"));
    EXPECT_NE(log.find("Row label [1] was truncated to 15 characters"), std::string::npos) << log;
    ASSERT_EQ(run(dir.file("o.gdt") + " " + dir.file("back.csv")), 0);
    // The name id is not kept, because row labels come back as obs. The leading underscore gains a
    // v, the dot turns into an underscore, and data gets a suffix.
    EXPECT_EQ(read_file(dir.file("back.csv")),
              "\"obs\",\"v_x\",\"data_1\",\"a_b\",\"" + long_name.substr(0, 31) + "\",\"" + long_name.substr(0, 29) +
                  "_1\",\"note\"\r\n\"abcdefghijklmno\",1,2,3,4,5,\"p\"\r\n\"a<&\"\"\",,,,,,\"q\"\r\n");

    // Characters XML 1.0 forbids are dropped, with a warning.
    std::ofstream(dir.file("ctl.csv")) << "name,x\na\001b,1\n";
    ASSERT_EQ(run(dir.file("ctl.csv") + " " + dir.file("ctl.gdt"), dir.file("log.txt")), 0);
    // An octal escape ends after three digits, so the input is a, character 1 and b. The label
    // closes up to ab, with nothing put in place of the dropped character.
    EXPECT_NE(read_file(dir.file("ctl.gdt")).find("<obs label=\"ab\">1</obs>"), std::string::npos);
    EXPECT_NE(read_file(dir.file("log.txt")).find("Control characters were dropped"), std::string::npos);

    // A date row label goes through the output date pattern.
    std::ofstream(dir.file("dates.csv")) << "day,x\n01/05/2001,1\n12/31/1999,2\n";
    // With no text column in the input, the date column supplies the labels.
    ASSERT_EQ(run(dir.file("dates.csv") + " " + dir.file("dates.gdt")), 0);
    EXPECT_NE(read_file(dir.file("dates.gdt")).find("<obs label=\"1/5/2001\">1</obs>"), std::string::npos)
        << read_file(dir.file("dates.gdt"));
}

TEST(GdtWrite, SystemFileByExtension) {
    test::TempDir dir;
    // No option names a format, so the file extensions alone must select the reader and the
    // writer.
    ASSERT_EQ(run(std::string(KR_TEST_DATA_DIR) + "/sav/pspp_plain.sav " + dir.file("survey.gdt")), 0);
    const std::string doc = read_file(dir.file("survey.gdt"));
    EXPECT_NE(doc.find("<variable name=\"id\"\nlabel=\"Identifier\"/>\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<obs label=\"Anna\">1 12.5 "), std::string::npos) << doc;
    ASSERT_EQ(run(dir.file("survey.gdt") + " " + dir.file("survey.csv")), 0);
    // Only the start of the header is compared, which leaves the later columns of the survey open.
    // If the output were shorter, substr would return what there is and the comparison would fail
    // without throwing.
    const std::string header = "\"obs\",\"id\",\"score\",\"born\",";
    EXPECT_EQ(read_file(dir.file("survey.csv")).substr(0, header.size()), header);
}

TEST(GdtWrite, RowLabelOptions) {
    test::TempDir dir;
    // One name is a prefix of the other, which exposes matching by prefix: nam must find neither
    // column, and namex must not settle for name. The values ann and p show which column the
    // labels came from.
    std::ofstream(dir.file("in.csv")) << "name,namex,x\nann,p,1\n";
    const std::string dict = "Writing GRETL  file (dictionary error) was stopped because of the error (104).";
    // A null label means that no row label is expected, either because none was asked for or
    // because the run fails. The message must be in the log in both outcomes.
    struct Case {
        const char *options, *label, *message;
    } cases[] = {
        {"-s gretl-row-label-var=none", nullptr, "Row labels will not be present in the output gretl file"},
        {"-s gretl-row-label-var=specified -s gretl-row-label-var-name=namex", "p",
         "The variable [namex] will be used as row labels"},
        {"-s gretl-row-label-var=specified -s gretl-row-label-var-name=nam", nullptr,
         "The user defined variable name [nam] was not found in the input gretl file"},
        {"-s gretl-row-label-var=specified -s 'gretl-row-label-var-name=  '", nullptr,
         "The name of the variable that will be used as row labels is not defined"},
    };
    for (const Case &c : cases) {
        const std::string out = dir.file("o.gdt");
        // An output left by the previous case would spoil the check that a failing run creates no
        // file.
        std::filesystem::remove(out);
        const int r = run(std::string(c.options) + " " + dir.file("in.csv") + " " + out, dir.file("log.txt"));
        const std::string log = read_file(dir.file("log.txt"));
        EXPECT_NE(log.find(c.message), std::string::npos) << c.options << "\n" << log;
        // The expected outcome is taken from the wording of the message: "was not found" and "is
        // not defined" mean failure, while "will not be present" only reports a choice. A new case
        // must fit this wording or it is checked in the wrong branch.
        const bool fails = std::string(c.message).find("not") != std::string::npos &&
                           std::string(c.message).find("will not") == std::string::npos;
        if (fails) {
            EXPECT_NE(r, 0) << c.options;
            EXPECT_NE(log.find(dict), std::string::npos) << log;
            EXPECT_FALSE(std::filesystem::exists(out)) << c.options;
        } else {
            ASSERT_EQ(r, 0) << c.options;
            const std::string doc = read_file(out);
            // The text variables that are not row labels are string series (code 1 each).
            EXPECT_NE(doc.find(c.label ? std::string("<obs label=\"") + c.label + "\">1 1</obs>" : "<obs> 1 1 1</obs>"),
                      std::string::npos)
                << doc;
        }
    }
}

}  // namespace
}  // namespace kr
