// XML Document files written: the own layout and its schema, the row-set layouts, the value
// texts, the element names, and outputs that cannot be made (nothing of them is left).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "formats/columnar_markup/xmldoc_write.h"
#include "core/memory.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/sav_builder.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr {
namespace {

using kr::test::read_file;
// The stream is a temporary, so it is flushed and closed when the statement ends, and the file is
// complete before the caller starts a transfer on it. Binary mode keeps newlines as they are.
void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// An own-layout source of three variables; rows given as record_data contents.
std::string source(const std::string &variables, const std::vector<std::string> &rows) {
    // Both arguments go in unescaped, so callers write the markup themselves, as in A &amp; B. An
    // empty row string gives an empty record_data, which is a record with every value missing.
    std::string d = "<kr_xml><variables>" + variables + "</variables><kr_data>";
    for (const std::string &r : rows) d += "<record_data>" + r + "</record_data>";
    return d + "</kr_data></kr_xml>";
}
// The first variable is a long, yet one of its codes is 1.5: label codes must keep their fraction
// although data values lose theirs. The code 1000000 has to come out in plain digits, not as an
// exponent.
const std::string kThree =
    "<variable name=\"n\" type_id=\"4\"><label>A &amp; B</label><values name=\"codes\" num=\"2\">"
    "<value code=\"1.5\" label=\"half\"/><value code=\"1000000\" label=\"million\"/></values></variable>"
    "<variable name=\"s\" type_id=\"1\" size=\"6\"><values name=\"letters\" num=\"1\"><value code=\"x\" label=\"Ex\"/>"
    "</values></variable>"
    "<variable name=\"t\" type_id=\"9\"/>";

// Each test gets a new environment and directory. The messages pile up over all transfers of one
// test and are never cleared between them.
struct XmlWrite : testing::Test {
    test::TempDir dir;
    int handle = -1;
    std::vector<std::string> messages;

    // Static, because the environment calls it through a plain function pointer; the fixture comes
    // back as the integer stored in info_user_data. The text is copied into a string, so it need
    // not outlive the call.
    static int record(int, const char *text, int, int64_t user) {
        reinterpret_cast<XmlWrite *>(user)->messages.emplace_back(text);
        return 0;
    }
    void SetUp() override {
        handle = KR_OpenEnvironment();
        Environment *env = env_lookup(handle);
        env->info_function = record;
        env->info_user_data = reinterpret_cast<int64_t>(this);
        env->info_enable = 5;
        env->info_categories[2] = 0xFFFFFFFFu;
    }
    // Closing here, before the fixture is destroyed, keeps the pointer held in info_user_data
    // valid for as long as the environment exists.
    void TearDown() override { KR_CloseEnvironment(handle); }

    // Writes the document to out (in the temporary directory); the transfer's result.
    int write(const std::string &document, const std::string &out, const char *layout = "kr",
              std::string *message = nullptr) {
        // The same input file is replaced on each call, so one test can run many documents through
        // one environment.
        write_file(dir.file("in.xml"), document);
        // The layout is set on every call because the option belongs to the environment, which a
        // test may reuse with another layout. EXPECT is used since ASSERT can only return from a
        // void function.
        EXPECT_EQ(KR_SetOptionStrStr(handle, "xml-output-type", layout, 0), 0);
        // A good transfer returns the number of records, a failed one a negative number. Format 59
        // is XML on both sides, so the reader is exercised along with the writer.
        const int r = KR_TransferData(handle, 59, dir.file("in.xml").c_str(), 59, dir.file(out).c_str());
        if (message != nullptr) *message = KR_GetErrorMsg(handle);
        return r;
    }
    bool saw(const std::string &part) const {
        for (const std::string &m : messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(XmlWrite, OwnLayoutHoldsTheDictionaryAndItsSchema) {
    // The rows cover all values present, a missing string and a wholly missing record. The second
    // date has no time, so it must be written with T00:00:00.
    const std::string in = source(kThree, {"<n>-3.7</n><s>abc</s><t>2024-03-07 14:05:09</t>", "<n>1</n><t>2024-01-01</t>", ""});
    std::string why;
    ASSERT_EQ(write(in, "data.xml", "kr", &why), 3) << why;
    const std::string doc = read_file(dir.file("data.xml"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The prefix stops before the part of the comment that varies.
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--File was written by Korrapin10 ", 0), 0u) << doc;
    EXPECT_NE(doc.find("<kr_xml xmlns=\"http://korrapin.org/xml/kr_xml\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xsi:schemaLocation=\"http://korrapin.org/xml/kr_xml data.xsd\" kr_code_ver_1234566=\"1234566\">"),
              std::string::npos)
        << doc;
    // The parts include line breaks and indentation, so a change in the nesting or spacing of the
    // output fails here too.
    for (const char *part : {
             "<variables num=\"3\">",
             "<variable name=\"n\" type=\"long\" type_id=\"4\">\n   <label>A &amp; B</label>\n   "
             "<values name=\"codes\" num=\"2\">\n    <value code=\"1.5\" label=\"half\"/>\n    "
             "<value code=\"1000000\" label=\"million\"/>",
             "<variable name=\"s\" type=\"string\" type_id=\"1\" size=\"6\">",
             "<value code=\"x\" label=\"Ex\"/>",
             "<variable name=\"t\" type=\"datetime\" type_id=\"9\"/>",
             // A long of -3.7 is -3; a datetime takes the T.
             "<record_data>\n   <n>-3</n>\n   <s>abc</s>\n   <t>2024-03-07T14:05:09</t>\n  </record_data>",
             // The missing string has no element; a record of missing values is empty.
             "<record_data>\n   <n>1</n>\n   <t>2024-01-01T00:00:00</t>\n  </record_data>\n  <record_data/>",
         })
        EXPECT_NE(doc.find(part), std::string::npos) << part << "\n" << doc;

    const std::string xsd = read_file(dir.file("data.xsd"));
    EXPECT_EQ(xsd.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--Schema was written by Korrapin10, ", 0), 0u);
    // Missing values have no element, so the schema must give each element minOccurs 0. The
    // string's size of 6 becomes its maxLength.
    for (const char *part : {
             "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"http://korrapin.org/xml/kr_xml\" "
             "xmlns=\"http://korrapin.org/xml/kr_xml\" elementFormDefault=\"qualified\">",
             "<xs:element ref=\"n\" minOccurs=\"0\"/>\n    <xs:element ref=\"s\" minOccurs=\"0\"/>",
             "<xs:element name=\"n\" type=\"xs:long\"/>",
             "<xs:element name=\"s\">\n  <xs:simpleType>\n   <xs:restriction base=\"xs:string\">\n    "
             "<xs:maxLength value=\"6\"/>",
             "<xs:element name=\"t\" type=\"xs:dateTime\"/>",
         })
        EXPECT_NE(xsd.find(part), std::string::npos) << part << "\n" << xsd;

    // Read back: the dictionary and the values.
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 59, dir.file("data.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 3) << KR_GetErrorMsg(h);
    Environment *env = env_lookup(h);
    // The variable belongs to the environment h, so everything read through this pointer has to be
    // checked before h is closed.
    const Variable *n = var_at(env, 0);
    EXPECT_STREQ(n->label, "A & B");
    ASSERT_EQ(n->label_count, 2);
    EXPECT_EQ(n->labels[0].value, 1.5);
    EXPECT_EQ(n->labels[1].value, 1e6);
    KR_CloseEnvironment(h);
}

TEST_F(XmlWrite, RowSetLayouts) {
    const std::string in = source(kThree, {"<n>7</n><s>a&lt;b</s><t>2024-03-07 14:05:09</t>", ""});
    struct Case {
        const char *layout;
        const char *out;
        std::vector<const char *> parts;
    } cases[] = {
        {"oracle", "o.xml", {"<!--Oracle xml file was written by Korrapin10 ", "<ROWSET>\n <ROW>\n  <n>7</n>\n  <s>a&lt;b</s>\n"
                                                                                "  <t>2024-03-07T14:05:09</t>\n </ROW>\n <ROW/>\n</ROWSET>\n"}},
        {"sas", "survey.xml", {"<!--SAS generic XML file was written by Korrapin10 ", "<TABLE>\n <survey>\n  <n>7</n>", "<survey/>\n</TABLE>"}},
        {"mssql", "m.xml", {"<!--MSSQL generic XML file was written by Korrapin10 ",
                            "<ROOT>\n <m n=\"7\" s=\"a&lt;b\" t=\"2024-03-07T14:05:09\"/>\n <m/>\n</ROOT>"}},
    };
    // The record element in the last two layouts comes from the output file's name: survey.xml
    // gives survey and m.xml gives m. The Oracle layout uses ROW whatever the file is called.
    for (const Case &c : cases) {
        std::string why;
        ASSERT_EQ(write(in, c.out, c.layout, &why), 2) << why;
        const std::string doc = read_file(dir.file(c.out));
        for (const char *part : c.parts) EXPECT_NE(doc.find(part), std::string::npos) << part << "\n" << doc;
        EXPECT_EQ(doc.find("<variables"), std::string::npos);
        // The last three characters of the name are exchanged, so o.xml is looked for as o.xsd.
        // These layouts write no schema beside the document.
        EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(c.out).replace(std::string(c.out).size() - 3, 3, "xsd"))));
    }
}

// A date or datetime past the year 9999 has no xs:date text: its element is left out, as a
// missing value's is, and the writer says so once per variable, naming the first record.
TEST_F(XmlWrite, DatesPastTheYear9999AreLeftOutWithOneWarningPerVariable) {
    test::SavBuilder b;
    b.numeric("ID", 5, 4, 0);
    b.numeric("WHEN", 20, 11, 0);   // DATE11
    b.numeric("STAMP", 22, 20, 0);  // DATETIME20
    // The values are seconds counted from 14 October 1582. The first is 152754 days and 28800
    // seconds, which is 2001-01-04 at 08:00:00; the second lies beyond the year 9999.
    const double year_2001 = 13197974400.0, year_12000 = 328734806400.0;
    // WHEN is out of range in records 2 and 3, STAMP only in record 3. So WHEN shows that a repeat
    // gives no second warning, and the two variables must name different first records.
    b.cases = {{1, year_2001, year_2001}, {2, year_12000, year_2001}, {3, year_12000, year_12000}};
    std::ofstream(dir.file("far.sav"), std::ios::binary) << b.build();
    ASSERT_EQ(KR_TransferData(handle, 22, dir.file("far.sav").c_str(), 59, dir.file("far.xml").c_str()), 3)
        << KR_GetErrorMsg(handle);
    std::vector<std::string> said;
    for (const std::string &m : messages)
        if (m.find("outside the years 1 to 9999") != std::string::npos) said.push_back(m);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].find("WHEN"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("written as missing values (no element) (the first in record 2)"), std::string::npos)
        << said[0];
    EXPECT_NE(said[1].find("STAMP"), std::string::npos) << said[1];
    EXPECT_NE(said[1].find("record 3)"), std::string::npos) << said[1];
    const std::string doc = read_file(dir.file("far.xml"));
    // STAMP follows ID directly: only the value out of range is dropped, and the rest of record 2
    // is kept.
    EXPECT_NE(doc.find("<ID>2</ID>\n   <STAMP>2001-01-04T08:00:00</STAMP>\n  </record_data>"), std::string::npos)
        << doc;
}

TEST_F(XmlWrite, ElementNamesAreLegalAndUnique) {
    struct Case {
        const char *given;
        const char *legal;
    } cases[] = {
        {"abc", "abc"}, {"1abc", "_1abc"}, {"a b", "a_b"}, {"x:y", "x_y"}, {"-a", "_-a"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, {"a\xff", "a_"}, {"", "_"},
    };
    // A character that is legal but not at the start, such as a digit or a hyphen, is kept behind
    // an added underscore. One that is never allowed is replaced, and so is a byte that is not
    // valid UTF-8. An empty name still gives a usable one.
    for (const Case &c : cases) EXPECT_EQ(xmldoc_legal_name(c.given), c.legal) << c.given;

    // In the own layout no variable takes the name of one of the layout's own elements, and
    // names differing only in case stay apart for the reader.
    const std::string vars = "<variable name=\"label\" type_id=\"4\"/><variable name=\"V\" type_id=\"4\"/>"
                             "<variable name=\"v\" type_id=\"4\"/>";
    ASSERT_EQ(write(source(vars, {"<label>1</label><V>2</V><v>3</v>"}), "names.xml"), 1);
    const std::string doc = read_file(dir.file("names.xml"));
    // The first of two clashing names keeps its spelling and the later one takes the suffix: V
    // stays, v becomes v_1. The suffix is applied to label although no other variable has that
    // name.
    EXPECT_NE(doc.find("<label_1>1</label_1>\n   <V>2</V>\n   <v_1>3</v_1>"), std::string::npos) << doc;
    EXPECT_TRUE(saw("The variable label is written as the element label_1."));
}

TEST_F(XmlWrite, CharactersXmlCannotHoldBecomeReplacementCharacters) {
    // No XML 1.0 document holds a control character, so the source is comma-separated text.
    write_file(dir.file("in.csv"), "s\n\"a\x01" "b\"\n");
    ASSERT_EQ(KR_SetOptionStrStr(handle, "xml-output-type", "oracle", 0), 0);
    ASSERT_GT(KR_TransferData(handle, 18, dir.file("in.csv").c_str(), 59, dir.file("c.xml").c_str()), 0)
        << KR_GetErrorMsg(handle);
    // The bytes EF BF BD are U+FFFD in UTF-8. The literal is split because b is a hex digit and
    // would otherwise be read as part of the escape before it.
    EXPECT_NE(read_file(dir.file("c.xml")).find("<Col1>a\xef\xbf\xbd" "b</Col1>"), std::string::npos) << read_file(dir.file("c.xml"));
    EXPECT_TRUE(saw("Characters that XML cannot hold were written as U+FFFD."));
}

TEST_F(XmlWrite, OutputsThatCannotBeMadeLeaveNothing) {
    const std::string in = source(kThree, {"<n>1</n>"});
    std::string why;
    // The generic layout has no record element.
    EXPECT_LT(write(in, "g.xml", "generic", &why), 0);
    EXPECT_NE(why.find("(24)"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(dir.file("g.xml")));
    // The own layout's schema would replace the output.
    EXPECT_LT(write(in, "s.xsd", "kr", &why), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("s.xsd")));
    EXPECT_TRUE(saw("would be overwritten by its own schema"));
    // A schema that cannot be written: no document either.
    std::filesystem::create_directory(dir.file("blocked.xsd"));
    // A directory already holds the schema's name, so no file can be opened there, whatever rights
    // the test runs with.
    EXPECT_LT(write(in, "blocked.xml", "kr", &why), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("blocked.xml")));
    // A document that cannot be written fails (the own layout would put its schema beside).
    for (const char *layout : {"oracle", "mssql"}) {
        write_file(dir.file("in.xml"), in);
        ASSERT_EQ(KR_SetOptionStrStr(handle, "xml-output-type", layout, 0), 0);
        // Opening /dev/full succeeds and the writes to it fail for lack of space, so the error
        // must be noticed while writing or flushing. The helper is bypassed because it puts its
        // output in the temporary directory.
        EXPECT_LT(KR_TransferData(handle, 59, dir.file("in.xml").c_str(), 59, "/dev/full"), 0) << layout;
    }
}

struct XmlWriteDictionary : test::WriterFixture {};

TEST_F(XmlWriteDictionary, UnnamedLabelSetsAndWideIntegers) {
    input.columns = {{"s", kTypeString, 4, 0}, {"big", kTypeLong, 12, 0}, {"b", kTypeByte, 4, 0}};
    // 1e10 does not fit in 32 bits and must appear with all its digits. The byte value -3.7 is cut
    // toward zero to -3.
    input.rows = {{"ab", 1e10, -3.7}, {"", test::ScriptedValue::missing_value(), 2.0}};
    test::install_scripted_input(env, &input);
    Variable *s = var_at(env, 0);
    // The label set is built by hand and given no name, which is the case under test: the element
    // must come out as a bare values tag.
    s->labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel), 1, 0));
    s->labels[0].value_text = mem_strdup(env, "ab");
    // Lengths leave out the terminating zero: 2 for ab, 7 for A and B.
    s->labels[0].value_length = 2;
    s->labels[0].label = mem_strdup(env, "A and B");
    s->labels[0].label_length = 7;
    s->label_count = 1;
    env->transfer.value_labels_present = 1;
    const std::string path = dir.file("u.xml");
    ASSERT_EQ(KR_OpenOutFile(handle, 59, path.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
    ASSERT_EQ(KR_TransferAllRecords(handle), 2);
    // The files are closed before the document is read, since its end can only be written after
    // the last record.
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    const std::string doc = read_file(path);
    EXPECT_NE(doc.find("<values>\n    <value code=\"ab\" label=\"A and B\"/>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<big>10000000000</big>\n   <b>-3</b>"), std::string::npos) << doc;
    // The reader takes a set without a name as well.
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 59, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 3) << KR_GetErrorMsg(h);
    const Variable *back = var_at(env_lookup(h), 0);
    ASSERT_EQ(back->label_count, 1);
    EXPECT_STREQ(back->labels[0].label, "A and B");
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
