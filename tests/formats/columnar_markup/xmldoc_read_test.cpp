// XML Document files read: the layouts the root names, the inferred dictionary of row sets, the
// own layout's dictionary and rows, every refusal with its code, validation and what a hostile
// document cannot make the reader do.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;
// Binary mode keeps the bytes as given, which the cases with CR LF inside values and with
// single-byte accented letters depend on.
void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

using Options = std::vector<std::pair<const char *, const char *>>;

// One environment serves a whole test, and options set on it stay set. Tests that go through
// several documents therefore close the files between them and put back options that a later case
// relies on.
struct XmlRead : test::MessageEnv {
    test::TempDir dir;

    // The environment a caller opens, with the option table's defaults.
    void SetUp() override {
        handle = KR_OpenEnvironment();
        ASSERT_GE(handle, 0);
        env = env_lookup(handle);
        env->info_function = record;
        // The fixture's address travels as an integer in the user data, which gives the message
        // callback a way back to this object.
        env->info_user_data = reinterpret_cast<int64_t>(this);
        env->info_enable = 5;
        env->info_categories[2] = 0xFFFFFFFFu;
    }

    // A failed assertion here ends this function and not its caller, so the test is marked as
    // failed while the transfer that follows still runs.
    void set(const Options &options) {
        for (const auto &[name, value] : options) {
            // The autosense option takes its values 2 and 3 only by its numeric code.
            if (std::string(name) == "xml-autosense-doc-type" && value[0] >= '0' && value[0] <= '9')
                ASSERT_EQ(KR_SetOption(handle, kOptXmlAutosenseDocType, value[0] - '0', nullptr), 0);
            else
                ASSERT_EQ(KR_SetOptionStrStr(handle, name, value, 0), 0) << name;
        }
    }
    // The document as comma-separated text (the names line first), or "" with *message set.
    std::string to_csv(const std::string &document, const Options &options = {}, std::string *message = nullptr) {
        // Each call overwrites the same in.xml, so the schema and entity files that a test places
        // beside it keep their relative names.
        write_file(dir.file("in.xml"), document);
        set(options);
        const int r = KR_TransferData(handle, 59, dir.file("in.xml").c_str(), 18, dir.file("out.csv").c_str());
        if (message != nullptr) *message = KR_GetErrorMsg(handle);
        // A negative result gives an empty string without looking at out.csv, which may still hold
        // the text of an earlier call.
        return r < 0 ? "" : read_file(dir.file("out.csv"));
    }
    // Reads the dictionary only: the result of KR_ReadDict.
    int read_dict(const std::string &document, const Options &options = {}) {
        write_file(dir.file("in.xml"), document);
        set(options);
        // The value -100 marks a file that did not open and keeps it apart from what KR_ReadDict
        // returns. On success the input stays open, so that callers can inspect the variables
        // before KR_CloseFiles.
        if (KR_OpenInputFile(handle, 59, dir.file("in.xml").c_str()) != 0) return -100;
        return KR_ReadDict(handle);
    }
    std::string message() const { return KR_GetErrorMsg(handle); }
};

// The rows each bring one irregularity: a missing value, an empty row, and a last row with a
// string longer than its size, an unreadable date and an undeclared element. The second variable's
// value set has neither name nor num.
const std::string kOwn =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<kr_xml xmlns=\"http://korrapin.org/xml/kr_xml\" kr_code_ver_1234566=\"1234566\">\n"
    " <variables num=\"3\">\n"
    "  <variable name=\"id\" type=\"long\" type_id=\"4\"><label>Person</label>\n"
    "   <values name=\"ids\" num=\"3\"><value code=\"1.5\" label=\"one and a half\"/>"
    "<value code=\"1000000\" label=\"a million\"/><value code=\"-2\" label=\"minus two\"/></values></variable>\n"
    "  <variable name=\"s\" type=\"string\" type_id=\"1\" size=\"5\">"
    "<values><value code=\"a\" label=\"Alpha\"/></values></variable>\n"
    "  <variable name=\"d\" type=\"date\" type_id=\"7\"/>\n"
    " </variables>\n"
    " <kr_data>\n"
    "  <record_data><id>1</id><s>abc</s><d>2024-03-07</d></record_data>\n"
    "  <record_data><id>2</id><d>2024-03-08</d></record_data>\n"
    "  <record_data/>\n"
    "  <record_data><s>toolongvalue</s><d>not a date</d><extra>ignored</extra></record_data>\n"
    " </kr_data>\n"
    "</kr_xml>\n";

TEST_F(XmlRead, OwnLayoutGivesItsDictionaryAndRows) {
    // The result of reading the dictionary is the number of variables, three here.
    ASSERT_EQ(read_dict(kOwn), 3) << message();
    Variable *id = var_at(env, 0), *s = var_at(env, 1), *d = var_at(env, 2);
    EXPECT_EQ(id->type, kTypeLong);
    EXPECT_STREQ(id->label, "Person");
    ASSERT_EQ(id->label_count, 3);
    // Codes are held as floating-point numbers, so 1.5 keeps its fraction although the variable
    // itself is a long.
    EXPECT_EQ(id->labels[0].value, 1.5);
    EXPECT_EQ(id->labels[1].value, 1000000.0);
    EXPECT_EQ(id->labels[2].value, -2.0);
    EXPECT_STREQ(id->labels[1].label, "a million");
    EXPECT_EQ(s->type, kTypeString);
    EXPECT_EQ(s->print_width, 5);
    // A set without a name is read too.
    ASSERT_EQ(s->label_count, 1);
    // The code's text is taken with its stored length, so the comparison does not rely on a
    // terminating zero.
    EXPECT_EQ(std::string(s->labels[0].value_text, s->labels[0].value_length), "a");
    EXPECT_EQ(d->type, kTypeDate);
    // The dictionary read left the input open; it is closed before the same handle is used for a
    // transfer.
    KR_CloseFiles(handle);

    // The missing second variable, the empty row, the cut string and the date that does not
    // parse (missing, not 0), the element after the last variable passed over.
    EXPECT_EQ(to_csv(kOwn), "\"id\",\"s\",\"d\"\r\n1,\"abc\",3/7/2024\r\n2,,3/8/2024\r\n,,\r\n,\"toolo\",\r\n");
}

TEST_F(XmlRead, LayoutsAreRecognisedByTheRoot) {
    // The expected text also shows the inferred types: strings are written in quotes and numbers
    // without, so 1 and "x" tell a numeric column from a string one. A value absent from a row
    // gives an empty field.
    struct Case {
        const char *what;
        std::string document;
        const char *csv;
    } cases[] = {
        {"oracle", "<ROWSET><ROW><a>1</a><b>x</b></ROW><ROW><a>2</a></ROW></ROWSET>",
         "\"a\",\"b\"\r\n1,\"x\"\r\n2,\r\n"},
        {"sas", "<TABLE><t><a>1</a><b>x</b></t><t><b>y</b></t></TABLE>", "\"a\",\"b\"\r\n1,\"x\"\r\n,\"y\"\r\n"},
        {"mssql", "<ROOT><t a=\"1\" b=\"x\"/><t/><t a=\"3\"/></ROOT>", "\"a\",\"b\"\r\n1,\"x\"\r\n,\r\n3,\r\n"},
        {"pandas elements", "<?xml version='1.0' encoding='utf-8'?>\n<data>\n  <row>\n    <a>1</a>\n    <b/>\n  </row>\n"
                            "  <row>\n    <a>2</a>\n    <b>z</b>\n  </row>\n</data>",
         "\"a\",\"b\"\r\n1,\r\n2,\"z\"\r\n"},
        {"pandas attributes", "<data><row a=\"1\" b=\"q\"/><row a=\"2\"/></data>", "\"a\",\"b\"\r\n1,\"q\"\r\n2,\r\n"},
        {"access dataroot",
         "<root xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><xsd:schema/><dataroot><T1><a>5</a></T1>"
         "<T1><a>6</a></T1></dataroot></root>",
         "\"a\"\r\n5\r\n6\r\n"},
        // TABLE rows with attributes are no SAS rows: the generic rule reads them.
        {"table of attributes", "<TABLE><r a=\"7\"/></TABLE>", "\"a\"\r\n7\r\n"},
        // Comments and text beside the rows are no values.
        {"comments", "<ROWSET><!-- c --><ROW>text<a>1</a><!-- d --></ROW></ROWSET>", "\"a\"\r\n1\r\n"},
        // A variable first met in a later row goes last.
        {"late variable", "<ROWSET><ROW><b>1</b></ROW><ROW><a>2</a><b>3</b></ROW></ROWSET>",
         "\"b\",\"a\"\r\n1,\r\n3,2\r\n"},
        // Names go by their case-insensitive hash.
        {"case", "<ROWSET><ROW><Ab>1</Ab></ROW><ROW><aB>2</aB></ROW></ROWSET>", "\"Ab\"\r\n1\r\n2\r\n"},
    };
    for (const Case &c : cases) {
        std::string why;
        // The streamed message is put together after the comparison has run, so why already holds
        // this call's error text.
        EXPECT_EQ(to_csv(c.document, {}, &why), c.csv) << c.what << ": " << why;
        KR_CloseFiles(handle);
    }
}

// A column's type has to fit the texts of all its rows. In the closing transfer dates, a time and
// datetimes share a column: the lone time 12:30:00 gets the day 12/30/1899, and 23:59:58.5+01:00
// becomes 22:59:58.5.
TEST_F(XmlRead, RowSetTypesComeFromEveryRow) {
    struct Case {
        std::vector<const char *> texts;
        uint16_t type;
        int decimals;
        // The expected width is the length of the longest text: 2.25 gives 4, and a date of ten
        // characters beside a time of eight gives 10.
        int width;
    } cases[] = {
        {{"1", "2", "3"}, kTypeLong, 0, 1},
        {{"1", "2.25", "3"}, kTypeFloat, 2, 4},
        {{"2024-01-05", "12:30:00"}, kTypeDateTime, 0, 10},
        {{"2024-01-05 10:00:00"}, kTypeDateTime, 0, 19},
        {{"2024-01-05", "2024-02-05"}, kTypeDate, 0, 10},
        {{"12:30:00"}, kTypeTime, 0, 8},
        // Dates beside numbers, in either order, keep every text as a string.
        {{"2024-01-05", "7"}, kTypeString, 0, 10},
        {{"7", "2024-01-05"}, kTypeString, 0, 10},
        {{"NA", "1"}, kTypeString, 0, 2},
        {{"abc", ""}, kTypeString, 0, 3},
    };
    for (const Case &c : cases) {
        std::string document = "<ROWSET>";
        // Each text becomes a row of its own in a single column v, so the order in the list is the
        // order in which the reader meets them.
        for (const char *t : c.texts) document += std::string("<ROW><v>") + t + "</v></ROW>";
        document += "</ROWSET>";
        ASSERT_EQ(read_dict(document), 1) << document << message();
        const Variable *v = var_at(env, 0);
        EXPECT_EQ(v->type, c.type) << document;
        // Decimals are compared for floating-point columns alone; the 0 in the other cases is not
        // checked.
        if (c.type == kTypeFloat) {
            EXPECT_EQ(v->decimals, c.decimals) << document;
        }
        EXPECT_EQ(v->print_width, c.width) << document;
        KR_CloseFiles(handle);
    }
    // Values of the inferred kinds.
    EXPECT_EQ(to_csv("<ROWSET><ROW><v>2024-01-05</v><n>1.5</n></ROW><ROW><v>12:30:00</v><n>-2</n></ROW>"
                     "<ROW><v>2024-01-05 13:45:06</v></ROW><ROW><v>2024-01-05T23:59:58.5+01:00</v></ROW></ROWSET>"),
              "\"v\",\"n\"\r\n1/5/2024 00:00:00,1.5\r\n12/30/1899 12:30:00,-2\r\n1/5/2024 13:45:06,\r\n"
              "1/5/2024 22:59:58.5,\r\n");
}

// A datetime with a zone is its instant in UTC (as pandas and DuckDB read it, and as the
// delimited reader does); a time column holds durations past a day or below zero, in the form
// the writers write them and in pandas' timedelta form; both in every layout.
TEST_F(XmlRead, ZonesMoveToUtcAndTimesHoldDurations) {
    // Worked through: 10:30 at +02:00 is 08:30, 23:30 at -01:30 is 01:00 the next day, and 00:30
    // at +0100 falls back to 23:30 on 29 February. Four days and 04:00:00.250 make 100 hours, and
    // minus one day plus 23:59:55 leaves five seconds below zero.
    const char *const kWant =
        "\"t\",\"dt\"\r\n25:15:00.000,2024-03-01 08:30:00\r\n-1:30:00.000,2024-03-02 01:00:00\r\n"
        "100:00:00.250,2024-02-29 23:30:00\r\n09:30:00.000,2024-03-01 10:30:00\r\n-0:00:05.000,\r\n";
    // The patterns fix the output form: three decimals for times, so 25:15:00 prints as
    // 25:15:00.000. They stay set on the environment for the second transfer.
    const Options patterns = {{"time-fmt-write", "%0H:%0M:%0S.%03N"}, {"datetime-fmt-write", "%Y-%0m-%0d %0H:%0M:%0S"}};
    const char *const rows[][2] = {{"25:15:00", "2024-03-01T10:30:00+02:00"},
                                   {"-1:30:00", "2024-03-01 23:30:00-01:30"},
                                   {"4 days 04:00:00.250", "2024-03-01T00:30:00+0100"},
                                   {"09:30:00", "2024-03-01T10:30:00Z"},
                                   {"-1 days +23:59:55", ""}};
    // The same values go into two documents: a row set, where the types must be inferred, and the
    // own layout, which declares them by type_id. Both must give the same text.
    std::string rowset = "<data>", own =
        "<kr_xml xmlns=\"http://korrapin.org/xml/kr_xml\" kr_code_ver_1234566=\"1234566\"><variables num=\"2\">"
        "<variable name=\"t\" type=\"time\" type_id=\"8\"/><variable name=\"dt\" type=\"datetime\" type_id=\"9\"/>"
        "</variables><kr_data>";
    for (const auto &r : rows) {
        rowset += std::string("<row><t>") + r[0] + "</t><dt>" + r[1] + "</dt></row>";
        own += std::string("<record_data><t>") + r[0] + "</t><dt>" + r[1] + "</dt></record_data>";
    }
    EXPECT_EQ(to_csv(rowset + "</data>", patterns), kWant);
    // Durations past a day or below zero must not push the column to a string, and the empty last
    // datetime must not change its type either.
    ASSERT_EQ(read_dict(rowset + "</data>"), 2) << message();
    EXPECT_EQ(var_at(env, 0)->type, kTypeTime);
    EXPECT_EQ(var_at(env, 1)->type, kTypeDateTime);
    KR_CloseFiles(handle);
    EXPECT_EQ(to_csv(own + "</kr_data></kr_xml>", patterns), kWant);
    // Texts near the forms that are neither stay strings.
    for (const char *t : {"1 days 24:00:00", "1 day", "- 1:00:00", "2 days 1:00", "1 days 01:00:00.",
                          "1 days 01:00:00,5", "1 days 01:00:00.5x"}) {
        // The near misses are an hour of 24 beside a day count, a day count without a time, a
        // blank after the sign, missing seconds, a bare decimal point, a decimal comma and a
        // trailing letter. Reading any as a time would alter the text.
        ASSERT_EQ(read_dict(std::string("<data><row><t>") + t + "</t></row></data>"), 1) << t << message();
        EXPECT_EQ(var_at(env, 0)->type, kTypeString) << t;
        KR_CloseFiles(handle);
    }
}

TEST_F(XmlRead, StringsAreMeasuredUpToTheirCap) {
    const std::string long_text(300, 'x');
    // With the option at 0 the 300 characters are still capped, at 255.
    ASSERT_EQ(read_dict("<ROWSET><ROW><v>" + long_text + "</v></ROW></ROWSET>", {{"max-string-length", "0"}}), 1);
    EXPECT_EQ(var_at(env, 0)->print_width, 255);
    KR_CloseFiles(handle);
    // A cap of 20 cuts the width to 20, below the length of the text.
    ASSERT_EQ(read_dict("<ROWSET><ROW><v>" + long_text + "</v></ROW></ROWSET>", {{"max-string-length", "20"}}), 1);
    EXPECT_EQ(var_at(env, 0)->print_width, 20);
}

TEST_F(XmlRead, RowsStartAgainAfterTheEnd) {
    ASSERT_EQ(read_dict("<ROWSET><ROW><v>1</v></ROW><ROW><v>2</v></ROW></ROWSET>"), 1);
    EXPECT_EQ(KR_GetNCases(handle), 2);
    // Reading is prepared once, before the loop; the second pass below runs without another call.
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    // After the end has been reported with -1, the next read delivers the first row again. The
    // second pass fails if the reader stays at the end or starts anywhere but at row 1.
    for (int pass = 0; pass < 2; ++pass) {
        for (double expected : {1.0, 2.0}) {
            ASSERT_EQ(KR_ReadRecord(handle), 0);
            void *value = nullptr;
            int type_class = 0;
            ASSERT_EQ(KR_GetVarData(handle, 0, &value, &type_class), 0);
            // The call hands back a pointer to the value, and a column of whole numbers is still
            // read through it as a double.
            EXPECT_EQ(*static_cast<double *>(value), expected);
        }
        EXPECT_EQ(KR_ReadRecord(handle), -1);
    }
}

TEST_F(XmlRead, EachRefusalHasItsCode) {
    // A valid declaration of one variable, shared by the cases whose fault lies in the data part,
    // so that the refusal cannot come from the dictionary.
    const std::string vars = "<variables><variable name=\"a\" type_id=\"3\"/></variables>";
    struct Case {
        const char *what;
        std::string document;
        // The code expected in the message. Some cases mark the edges: type_id 0 and 10 are
        // refused, as are the sizes 0 and 32768. In the own layout a row's elements must follow
        // the declared order, so b before a gives 51 just as an undeclared name does.
        int code;
        // The autosense option forces a way of reading: 3 wants attributes and fails with 58 on
        // child elements, 2 wants children and fails with 59 on attributes, and N leaves no mode
        // for a plain document, hence 63.
        Options options;
    } cases[] = {
        {"not well formed", "<ROWSET><ROW><a>1</a></ROW>", 32, {}},
        {"truncated in a row", "<ROWSET><ROW><a>1</a></ROW><ROW><a>2</", 32, {}},
        {"no root", "<?xml version=\"1.0\"?>", 32, {}},
        {"no variables", "<kr_xml><kr_data/></kr_xml>", 35, {}},
        {"no variable", "<kr_xml><variables><x/></variables></kr_xml>", 34, {}},
        {"no name", "<kr_xml><variables><variable type_id=\"3\"/></variables></kr_xml>", 37, {}},
        {"no type_id", "<kr_xml><variables><variable name=\"a\"/></variables></kr_xml>", 38, {}},
        {"type_id 0", "<kr_xml><variables><variable name=\"a\" type_id=\"0\"/></variables></kr_xml>", 38, {}},
        {"type_id 10", "<kr_xml><variables><variable name=\"a\" type_id=\"10\"/></variables></kr_xml>", 38, {}},
        {"no size", "<kr_xml><variables><variable name=\"a\" type_id=\"1\"/></variables></kr_xml>", 43, {}},
        {"size 0", "<kr_xml><variables><variable name=\"a\" type_id=\"1\" size=\"0\"/></variables></kr_xml>", 43, {}},
        {"size too big",
         "<kr_xml><variables><variable name=\"a\" type_id=\"1\" size=\"32768\"/></variables></kr_xml>", 43, {}},
        {"not value",
         "<kr_xml><variables><variable name=\"a\" type_id=\"3\"><values name=\"n\" num=\"1\"><x/></values>"
         "</variable></variables></kr_xml>",
         41, {}},
        {"empty values",
         "<kr_xml><variables><variable name=\"a\" type_id=\"3\"><values name=\"n\" num=\"1\"/></variable>"
         "</variables></kr_xml>",
         42, {}},
        {"no num",
         "<kr_xml><variables><variable name=\"a\" type_id=\"3\"><values name=\"n\"><value code=\"1\"/></values>"
         "</variable></variables></kr_xml>",
         44, {}},
        {"num 0",
         "<kr_xml><variables><variable name=\"a\" type_id=\"3\"><values name=\"n\" num=\"0\"><value code=\"1\"/>"
         "</values></variable></variables></kr_xml>",
         45, {}},
        {"no kr_data", "<kr_xml>" + vars + "<data/></kr_xml>", 47, {}},
        {"no record_data", "<kr_xml>" + vars + "<kr_data><row/></kr_data></kr_xml>", 48, {}},
        {"mixed row", "<data><row a=\"1\"><b>2</b></row></data>", 57, {}},
        {"no attributes", "<data><row><b>2</b></row></data>", 58, {{"xml-autosense-doc-type", "3"}}},
        {"no children", "<data><row a=\"1\"/></data>", 59, {{"xml-autosense-doc-type", "2"}}},
        {"no rows", "<data/>", 60, {}},
        {"no mode", "<data><row><b>2</b></row></data>", 63, {{"xml-autosense-doc-type", "N"}}},
        {"no values", "<ROWSET><ROW/><ROW/></ROWSET>", 63, {}},
        {"unknown element", "<kr_xml>" + vars + "<kr_data><record_data><b>1</b></record_data></kr_data></kr_xml>", 51,
         {}},
        {"earlier element", "<kr_xml><variables><variable name=\"a\" type_id=\"3\"/><variable name=\"b\" type_id=\"3\"/>"
                            "<variable name=\"c\" type_id=\"3\"/></variables><kr_data><record_data><b>1</b><a>2</a></record_data></kr_data></kr_xml>",
         51, {}},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(to_csv(c.document, c.options, &why), "") << c.what;
        // The number is searched together with the parenthesis that closes it, so the same digits
        // elsewhere in the message do not count by themselves.
        EXPECT_NE(why.find(std::to_string(c.code) + ")"), std::string::npos) << c.what << ": " << why;
        KR_CloseFiles(handle);
        // The option outlives the case that set it. Without this reset the case after the one with
        // 2 would still run in that mode and could fail with another code.
        KR_SetOptionStrStr(handle, "xml-autosense-doc-type", "Y", 0);
    }
}

// A schema that takes rows of one integer element.
const char kSchema[] =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"ROWSET\"><xs:complexType><xs:sequence><xs:element name=\"ROW\" maxOccurs=\"unbounded\">"
    "<xs:complexType><xs:sequence><xs:element name=\"v\" type=\"xs:byte\"/></xs:sequence></xs:complexType>"
    "</xs:element></xs:sequence></xs:complexType></xs:element></xs:schema>";

// Builds a row set that names its own schema. The attribute is the one for schemas without a
// target namespace, which fits the unprefixed ROWSET. Under kSchema the element v is an xs:byte,
// from -128 to 127, so 12 is valid and 300 is not.
std::string rowset_with_hint(const std::string &hint, const char *value) {
    return "<ROWSET xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"" + hint +
           "\"><ROW><v>" + value + "</v></ROW></ROWSET>";
}

// The steps build on each other, because an option set in one transfer still holds in the next;
// moving a step changes what it tests.
TEST_F(XmlRead, ValidationErrorsFailOnlyWhenTheyAreNotIgnored) {
    write_file(dir.file("in.xsd"), kSchema);
    const std::string invalid = rowset_with_hint("in.xsd", "300");
    // Ignored (the default): reported, and the document is read.
    EXPECT_EQ(to_csv(invalid), "\"v\"\r\n300\r\n");
    // Ignoring an error does not silence it: the validation error still arrives as a message
    // although the row was delivered.
    EXPECT_TRUE(saw_containing("Error:\t")) << all_messages();
    KR_CloseFiles(handle);
    std::string why;
    // From here on document errors count, and the setting stays for the rest of the test.
    EXPECT_EQ(to_csv(invalid, {{"xml-ignore-doc-errors", "N"}}, &why), "");
    EXPECT_NE(why.find("The document is not valid."), std::string::npos) << why;
    KR_CloseFiles(handle);
    // A valid document with both ignore options off reads in full.
    EXPECT_EQ(to_csv(rowset_with_hint("in.xsd", "12"), {{"xml-ignore-schema-errors", "N"}}), "\"v\"\r\n12\r\n");
    KR_CloseFiles(handle);
    // The external schema is the document's name with ".xsd" beside it.
    EXPECT_EQ(to_csv("<ROWSET><ROW><v>300</v></ROW></ROWSET>", {{"xml-use-external-schema", "Y"}}, &why), "");
    // This document has no hint, so the 300 can be rejected only through in.xsd, found by the name
    // of in.xml.
    EXPECT_NE(why.find("The scheme is not valid."), std::string::npos) << why;
    KR_CloseFiles(handle);
    // With the file gone the same option asks for a schema that does not exist, which has its own
    // code, 54.
    std::remove(dir.file("in.xsd").c_str());
    EXPECT_EQ(to_csv("<ROWSET><ROW><v>1</v></ROW></ROWSET>", {{"xml-use-external-schema", "Y"}}, &why), "");
    EXPECT_NE(why.find("54)"), std::string::npos) << why;
    KR_CloseFiles(handle);
    // A hint to a schema that is not there: a warning, unless schema errors count.
    EXPECT_EQ(to_csv(rowset_with_hint("missing.xsd", "1"), {{"xml-use-external-schema", "N"}, {"xml-ignore-schema-errors", "Y"}}, &why),
              "\"v\"\r\n1\r\n")
        << why;
    KR_CloseFiles(handle);
    // The external schema was switched off one step earlier, so the missing hinted file alone
    // causes this failure, with code 53.
    EXPECT_EQ(to_csv(rowset_with_hint("missing.xsd", "1"), {{"xml-ignore-schema-errors", "N"}}, &why), "");
    EXPECT_NE(why.find("53)"), std::string::npos) << why;
}

TEST_F(XmlRead, HintsOutsideTheDocumentsDirectoryAreNotFollowed) {
    // The schema lies beside the document and would reject 300. As document errors count below,
    // reading the 300 anyway shows that it was not applied through any of these hints.
    write_file(dir.file("in.xsd"), kSchema);
    for (const char *hint : {"../in.xsd", "/etc/passwd", "file:///etc/passwd", "sub/../../x.xsd", "a%2e%2e/x.xsd"}) {
        // Messages collect over the whole test, so they are cleared to make each hint produce its
        // own warning.
        messages.clear();
        EXPECT_EQ(to_csv(rowset_with_hint(hint, "300"), {{"xml-ignore-doc-errors", "N"}}), "\"v\"\r\n300\r\n") << hint;
        EXPECT_TRUE(saw_containing("is not a file beside the document")) << hint << all_messages();
        KR_CloseFiles(handle);
    }
}

TEST_F(XmlRead, NoRequestLeavesForANetworkHint) {
    // A real listening socket on the loopback address stands in for a remote server, so a request
    // would be seen whichever way the reader made it.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one; getsockname below reads it back for
    // the address in the hint.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Listening before the transfers lets the system queue a connection by itself, so an attempt
    // is kept until accept looks for it afterwards.
    ASSERT_EQ(listen(listener, 4), 0);
    // getsockname takes the room available through this variable, so it needs the structure's size
    // before the call.
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/in.xsd";
    // The hint itself, and a local schema that imports from the address.
    write_file(dir.file("importer.xsd"),
               "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation=\"" + url +
                   "\"/><xs:element name=\"ROWSET\"/></xs:schema>");
    // The first hint names the address directly. The second names a local file that may be opened,
    // and whose include would then lead to the network.
    for (const std::string &hint : {url, std::string("importer.xsd")}) {
        // The converted text does not matter here; what counts is whether a connection was made.
        to_csv(rowset_with_hint(hint, "1"));
        KR_CloseFiles(handle);
    }
    // The socket is made non-blocking first, because accept would otherwise wait forever in the
    // expected case, where nothing has connected.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a request reached the listener";
    close(listener);
}

TEST_F(XmlRead, ExternalEntitiesAreNotLoaded) {
    write_file(dir.file("secret.txt"), "SECRET");
    // The second file declares an entity rather than holding plain text, so loading it as a
    // parameter entity or external subset would make the reference to s yield the word.
    write_file(dir.file("secret.dtd"), "<!ENTITY s \"SECRET\">");
    write_file(dir.file("in.xsd"), kSchema);
    const std::string file = "file://" + dir.file("secret.txt");
    // This root names the valid schema, so its document goes through the validating parse as well
    // as the reading one.
    const std::string hinted = "<ROWSET xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                               "xsi:noNamespaceSchemaLocation=\"in.xsd\">";
    struct Case {
        const char *what;
        std::string document;
    } cases[] = {
        {"general entity", "<!DOCTYPE ROWSET [<!ENTITY e SYSTEM \"" + file + "\">]>\n<ROWSET><ROW><v>x&e;</v></ROW></ROWSET>"},
        {"general entity, relative", "<!DOCTYPE ROWSET [<!ENTITY e SYSTEM \"secret.txt\">]><ROWSET><ROW><v>x&e;</v></ROW></ROWSET>"},
        {"parameter entity", "<!DOCTYPE ROWSET [<!ENTITY % p SYSTEM \"secret.dtd\"> %p;]><ROWSET><ROW><v>x&s;</v></ROW></ROWSET>"},
        {"external subset", "<!DOCTYPE ROWSET SYSTEM \"secret.dtd\"><ROWSET><ROW><v>x&s;</v></ROW></ROWSET>"},
        // The validating parse takes no more from outside than the reading one.
        {"validated", "<!DOCTYPE ROWSET [<!ENTITY e SYSTEM \"" + file + "\">]>\n" + hinted + "<ROW><v>x&e;</v></ROW></ROWSET>"},
    };
    for (const Case &c : cases) {
        messages.clear();
        const std::string csv = to_csv("<?xml version=\"1.0\"?>\n" + c.document);
        // The word must appear neither in the output nor in a message, since an error text could
        // quote the loaded content too.
        EXPECT_EQ(csv.find("SECRET"), std::string::npos) << c.what << csv;
        EXPECT_FALSE(saw_containing("SECRET")) << c.what << all_messages();
        // Covers the first two cases, where the entity is declared in the document but its content
        // lies outside: the reference adds nothing, and the x before it remains.
        if (std::string(c.what).starts_with("general")) {
            EXPECT_EQ(csv, "\"v\"\r\n\"x\"\r\n") << c.what;
        }
        KR_CloseFiles(handle);
    }
}

// Entities the document declares itself read as their texts, as other XML readers give them.
TEST_F(XmlRead, EntitiesTheDocumentDeclaresAreReplaced) {
    // The entities cover plain text, a reference to another entity, markup, and character
    // references, where 233 is the letter é, two bytes in UTF-8.
    const std::string dtd = "<?xml version=\"1.0\"?>\n<!DOCTYPE ROWSET [<!ENTITY co \"ACME Corp\">"
                            "<!ENTITY full \"&co; Ltd\"><!ENTITY marked \"<i>x</i>\"><!ENTITY ch \"&#233;t&#233;\">]>\n";
    struct Case {
        const char *what, *rows, *csv;
    } cases[] = {
        {"in a text", "<ROW><v>&co; Ltd</v></ROW>", "\"v\"\r\n\"ACME Corp Ltd\"\r\n"},
        {"nested", "<ROW><v>&full;</v><n>1</n></ROW>", "\"v\",\"n\"\r\n\"ACME Corp Ltd\",1\r\n"},
        {"in attributes", "<ROW v=\"&co;\" w=\"&full;\"/>", "\"v\",\"w\"\r\n\"ACME Corp\",\"ACME Corp Ltd\"\r\n"},
        {"with markup", "<ROW><v>&marked;</v></ROW>", "\"v\"\r\n\"x\"\r\n"},
        {"character references", "<ROW><v>&ch; &amp; &lt;</v></ROW>", "\"v\"\r\n\"\xc3\xa9t\xc3\xa9 & <\"\r\n"},
    };
    for (const Case &c : cases) {
        std::string why;
        // The output encoding is set to UTF-8 so that the accented letters can be compared byte by
        // byte.
        EXPECT_EQ(to_csv(dtd + "<ROWSET>" + c.rows + "</ROWSET>", {{"out-encoding", "UTF-8"}}, &why), c.csv)
            << c.what << ": " << why;
        KR_CloseFiles(handle);
    }
}

// A value of mixed content (texts between elements) reads as its texts in document order, as
// XPath's string() gives it, in row sets and in the labels of the own layout.
TEST_F(XmlRead, MixedContentReadsInDocumentOrder) {
    // In the nested case the pieces a to g alternate between the value's own text and its children
    // at two levels. Collecting own text first and child text afterwards would give another order
    // than abcdefg.
    struct Case {
        const char *what;
        std::string document;
        const char *csv;
    } cases[] = {
        {"text after a child", "<ROWSET><ROW><v><i>x</i>y</v></ROW></ROWSET>", "\"v\"\r\n\"xy\"\r\n"},
        {"around a child", "<ROWSET><ROW><v>a<i>x</i>b</v></ROW></ROWSET>", "\"v\"\r\n\"axb\"\r\n"},
        {"nested", "<ROWSET><ROW><v>a<b>b</b>c<i>d<u>e</u>f</i>g</v><n>1</n></ROW></ROWSET>",
         "\"v\",\"n\"\r\n\"abcdefg\",1\r\n"},
        {"cdata and an entity", "<ROWSET><ROW><v><i>1</i><![CDATA[<2>]]><i>3</i>&amp;4</v></ROW></ROWSET>",
         "\"v\"\r\n\"1<2>3&4\"\r\n"},
        {"own layout label",
         "<kr_xml><variables><variable name=\"s\" type_id=\"1\" size=\"4\"><label><b>B</b>ig <i>I</i>dea</label>"
         "</variable></variables><kr_data><record_data><s>x</s></record_data></kr_data></kr_xml>",
         "\"s\"\r\n\"x\"\r\n"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(to_csv(c.document, {}, &why), c.csv) << c.what << ": " << why;
        KR_CloseFiles(handle);
        // The converted text shows no labels, so this case passes above whatever the label holds;
        // the dictionary is read again to check it.
        if (std::string(c.what) == "own layout label") {
            ASSERT_GT(read_dict(c.document), 0) << message();
            ASSERT_NE(env->transfer.variables, nullptr);
            EXPECT_STREQ(env->transfer.variables->label, "Big Idea");
            KR_CloseFiles(handle);
        }
    }
}

// Blanks alone in a leaf element are its value; blanks beside child elements are indentation.
// The library's own guess (NOBLANKS) looked at the bytes it held, so a value of blanks that met
// the end of a read chunk was dropped: the long document puts such values at every offset.
TEST_F(XmlRead, BlankValuesSurviveAndIndentationDoesNot) {
    // In the mixed case v has nothing but blanks around its child, and they are dropped to leave
    // x. The element w has real text of its own, so its blanks stay, the last one included. In the
    // row set a value of a line break and two blanks is kept, while 2 between blanks still reads
    // as a number.
    struct Case {
        const char *what;
        std::string document;
        const char *csv;
    } cases[] = {
        {"row set", "<ROWSET>\n <ROW>\n  <a> </a>\n  <b>1</b>\n </ROW>\n <ROW>\r\n\t<a>\n  </a><b> 2 </b></ROW>\n</ROWSET>",
         "\"a\",\"b\"\r\n\" \",1\r\n\"\n  \",2\r\n"},
        {"own layout",
         "<kr_xml>\n <variables>\n  <variable name=\"s\" type_id=\"1\" size=\"3\"/>\n </variables>\n <kr_data>\n"
         "  <record_data>\n   <s>   </s>\n  </record_data>\n  <record_data>\n  </record_data>\n </kr_data>\n</kr_xml>\n",
         "\"s\"\r\n\"   \"\r\n\r\n"},
        {"attributes", "<ROOT>\n <r a=\" \" b=\"1\"/>\n</ROOT>", "\"a\",\"b\"\r\n\" \",1\r\n"},
        {"mixed content", "<ROWSET><ROW>\n <v>\n  <i>x</i>\n </v>\n <w>a <i>b</i> <i>c</i> </w>\n</ROW></ROWSET>",
         "\"v\",\"w\"\r\n\"x\",\"a b c \"\r\n"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(to_csv(c.document, {}, &why), c.csv) << c.what << ": " << why;
        KR_CloseFiles(handle);
    }

    // The expected text grows in step with the document, one line for each row.
    std::string document = "<?xml version=\"1.0\"?>\n<ROWSET>\n", want = "\"a\",\"n\"\r\n";
    for (int i = 0; i < 1500; ++i) {
        // The lengths run from 1 to 97 and repeat, so the rows differ in size and their values
        // shift against the boundaries at which the input is read. The row number in n shows where
        // a mismatch begins.
        const std::string blanks(static_cast<size_t>(1 + i % 97), ' ');
        document += "  <ROW>\n    <a>" + blanks + "</a>\n    <n>" + std::to_string(i) + "</n>\n  </ROW>\n";
        want += "\"" + blanks + "\"," + std::to_string(i) + "\r\n";
    }
    document += "</ROWSET>\n";
    EXPECT_EQ(to_csv(document), want);
}

// Entities that grow a document beyond the XML library's limits fail it as a whole.
TEST_F(XmlRead, EntityAmplificationFailsTheDocument) {
    // Ten names are chained: l0 is a text of three characters and each further one refers ten
    // times to the one before. Expanding l9 would give a thousand million copies, about three
    // thousand million characters from a short document.
    std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE ROWSET [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><ROWSET><ROW><v>&l9;</v></ROW></ROWSET>";
    // The second document has no nesting: 20000 references to a text of 100000 characters, two
    // thousand million characters in all. It is there so that a limit on depth alone would not
    // pass the test.
    std::string quadratic = "<?xml version=\"1.0\"?>\n<!DOCTYPE ROWSET [<!ENTITY a \"" + std::string(100000, 'x') +
                            "\">]><ROWSET><ROW><v>";
    for (int k = 0; k < 20000; ++k) quadratic += "&a;";
    quadratic += "</v></ROW></ROWSET>";
    for (const std::string *document : {&laughs, &quadratic}) {
        std::string why;
        // The result must be an empty text rather than a shortened value, with 32, the code that
        // malformed documents give too.
        EXPECT_EQ(to_csv(*document, {}, &why), "");
        EXPECT_NE(why.find("32)"), std::string::npos) << why;
        KR_CloseFiles(handle);
    }
}

// Oracle SQL Developer writes every value as a COLUMN element naming its column in NAME; other
// programs write field elements with a name attribute.
TEST_F(XmlRead, ColumnsNamedByAnAttributeOfARepeatedElement) {
    // A COLUMN element gives its column the name in NAME, even where a row holds a single one and
    // where the first row is empty. The lone city element and the elements a and b of different
    // names show the opposite: there the attribute is passed over.
    struct Case {
        const char *what;
        std::string document;
        const char *csv;
    } cases[] = {
        {"SQL Developer",
         "<?xml version='1.0'  encoding='UTF-8' ?>\n<RESULTS>\n\t<ROW>\n"
         "\t\t<COLUMN NAME=\"EMPNO\"><![CDATA[7369]]></COLUMN>\n\t\t<COLUMN NAME=\"ENAME\"><![CDATA[SMITH]]></COLUMN>\n"
         "\t\t<COLUMN NAME=\"SAL\"><![CDATA[800.5]]></COLUMN>\n\t</ROW>\n\t<ROW>\n"
         "\t\t<COLUMN NAME=\"EMPNO\"><![CDATA[7499]]></COLUMN>\n\t\t<COLUMN NAME=\"ENAME\"><![CDATA[ALLEN & CO]]></COLUMN>\n"
         "\t\t<COLUMN NAME=\"SAL\"></COLUMN>\n\t</ROW>\n</RESULTS>\n",
         "\"EMPNO\",\"ENAME\",\"SAL\"\r\n7369,\"SMITH\",800.5\r\n7499,\"ALLEN & CO\",\r\n"},
        {"row set", "<ROWSET><ROW/><ROW><COLUMN NAME=\"EMPNO\">7369</COLUMN><COLUMN NAME=\"DEPTNO\">20</COLUMN></ROW></ROWSET>",
         "\"EMPNO\",\"DEPTNO\"\r\n,\r\n7369,20\r\n"},
        {"one column", "<RESULTS><ROW><COLUMN NAME=\"N\">1</COLUMN></ROW><ROW><COLUMN NAME=\"N\">2</COLUMN></ROW></RESULTS>",
         "\"N\"\r\n1\r\n2\r\n"},
        {"field elements", "<data><r><field name=\"a\">1</field><field name=\"b\">x</field></r></data>",
         "\"a\",\"b\"\r\n1,\"x\"\r\n"},
        // A lone element with a name attribute is a column of its own name.
        {"lone element", "<data><r><city name=\"Paris\">75</city></r></data>", "\"city\"\r\n75\r\n"},
        // Elements of different names keep them.
        {"mixed", "<data><r><a name=\"x\">1</a><b name=\"y\">2</b></r></data>", "\"a\",\"b\"\r\n1,2\r\n"},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(to_csv(c.document, {}, &why), c.csv) << c.what << ": " << why;
        // Several COLUMN elements in a row are different columns, so the warning about repeated
        // names must not appear for them.
        EXPECT_FALSE(saw_containing("more than one value")) << c.what;
        KR_CloseFiles(handle);
    }
}

TEST_F(XmlRead, NamesRepeatedInARowAreNamedInAWarning) {
    // The names phone and Phone differ in case alone and count as one, so the first row holds two
    // names twice: the values 1 and 2 for phone, 3 and 4 for fax.
    const std::string document = "<ROWSET><ROW><id>1</id><phone>1</phone><Phone>2</Phone><fax>3</fax><fax>4</fax></ROW>"
                                 "<ROW><id>2</id><phone>5</phone></ROW></ROWSET>";
    // The later value wins, 2 and 4, and the column keeps the spelling met first. The second row
    // has no fax and leaves the field empty.
    EXPECT_EQ(to_csv(document), "\"id\",\"phone\",\"fax\"\r\n1,2,4\r\n2,5,\r\n");
    // One warning lists both names, each in brackets and once, in the order of their columns.
    EXPECT_TRUE(saw_containing("Warning:A row holds more than one value named [phone], [fax]; only the last value of "
                               "each name in a row is read."))
        << all_messages();
}

TEST_F(XmlRead, TextsArriveInUtf8WhateverTheDocumentsEncoding) {
    // In ISO-8859-1 the letter é is the single byte E9; it has to come out as the two bytes C3 A9.
    // Bytes passed through unchanged would not be valid UTF-8.
    EXPECT_EQ(to_csv("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ROWSET><ROW><v>\xe9t\xe9</v></ROW></ROWSET>",
                     {{"out-encoding", "UTF-8"}}),
              "\"v\"\r\n\"\xc3\xa9t\xc3\xa9\"\r\n");
}

}  // namespace
}  // namespace kr
