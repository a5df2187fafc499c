// DDI 3 documents with delimited data read: the hand-written survey in tests/data/ddi3 and edits
// of it that each show one rule of the walk (where the data file is, the names line, shared and
// unshared code schemes, missing codes, empty elements) or one refusal with its message.
#include <gtest/gtest.h>
#include <strings.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "formats/columnar_markup/ddi_services.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

const std::string kData = KR_TEST_DATA_DIR "/ddi3/";

using kr::test::read_file;

void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

using Edits = std::vector<std::pair<std::string, std::string>>;

// The fixtures copied into a private folder, where edits of them can be written.
struct Fixtures {
    test::TempDir dir;
    Fixtures() {
        // The documents and data files; the schema folder beside them stays where it is.
        for (const auto &entry : std::filesystem::directory_iterator(kData))
            if (entry.is_regular_file())
                std::filesystem::copy_file(entry.path(), dir.file(entry.path().filename().string()));
    }
    // survey.xml with the first occurrence of each text replaced, written as name.
    std::string edit(const std::string &name, const Edits &edits) const {
        std::string text = read_file(kData + "survey.xml");
        for (const auto &[from, to] : edits) {
            const size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        write_file(dir.file(name), text);
        return dir.file(name);
    }
};

// The document converted to CSV, or "error: " and the message.
std::string to_csv(const test::TempDir &dir, const std::string &in, const char *user_miss = nullptr) {
    const std::string out = dir.file("out.csv");
    std::filesystem::remove(out);
    // (with the option defaults, whose encoding-error budget lets a converter run)
    const int h = KR_OpenEnvironment();
    if (user_miss != nullptr) {
        EXPECT_EQ(KR_SetOptionStrStr(h, "user-miss", user_miss, 0), 0);
    }
    const int r = KR_TransferData(h, 66, in.c_str(), 18, out.c_str());
    std::string result = r < 0 ? "error: " + std::string(KR_GetErrorMsg(h)) : read_file(out);
    KR_CloseEnvironment(h);
    return result;
}

const char kNames[] = "\"id\",\"name\",\"q1\",\"q2\",\"when\",\"amount\"\r\n";

TEST(Ddi3Read, SurveyDictionaryAndSharedCodes) {
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 66, (kData + "survey.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 6) << KR_GetErrorMsg(h);
    Environment *env = env_lookup(h);
    struct Expected {
        const char *name;
        uint16_t type;
        const char *label;
        uint32_t width;
    } expected[] = {
        {"id", kTypeLong, "Respondent", 0},      {"name", kTypeString, "Name, as given", 10},
        {"q1", kTypeLong, "First question", 0},  {"q2", kTypeLong, nullptr, 0},
        {"when", kTypeDate, nullptr, 0},         {"amount", kTypeDouble, nullptr, 0},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Variable *v = var_at(env, static_cast<int64_t>(i));
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->name, expected[i].name);
        EXPECT_EQ(v->type, expected[i].type) << v->name;
        if (expected[i].label != nullptr) EXPECT_STREQ(v->label, expected[i].label);
        else EXPECT_EQ(v->label, nullptr);
        if (v->type == kTypeString) {
            EXPECT_EQ(v->input_width, expected[i].width);
        }
    }
    EXPECT_EQ(var_at(env, 5)->decimals, 2);
    EXPECT_EQ(var_at(env, 0)->decimals, kDecimalsNone);
    // q1 and q2 share one array, in the set LABA, chained in dictionary order.
    const Variable *q1 = var_at(env, 2), *q2 = var_at(env, 3);
    ASSERT_EQ(q1->label_count, 4);
    EXPECT_EQ(q1->labels, q2->labels);
    // (tag names follow the name-case options, so only the letters are compared)
    EXPECT_EQ(strcasecmp(q1->label_set_name, "LABA"), 0) << q1->label_set_name;
    EXPECT_EQ(q1->label_set_name, q2->label_set_name);
    EXPECT_EQ(q1->label_sharers, q2);
    EXPECT_EQ(q2->label_sharers, nullptr);
    EXPECT_EQ(q1->labels[1].value, 2);
    EXPECT_STREQ(q1->labels[1].label, "No & never");
    EXPECT_STREQ(q1->labels[2].label, "Don't know");
    const auto *missing = static_cast<const DdiMissingValues *>(q1->module_data[0]);
    ASSERT_NE(missing, nullptr);
    ASSERT_EQ(missing->count, 2u);
    EXPECT_EQ(missing->values[0], 8);
    EXPECT_EQ(missing->values[1], 9);
    EXPECT_EQ(KR_AreValueLabelsPresent(h), 1);
    KR_CloseEnvironment(h);
}

// user-miss all: every missing code of the scheme is missing; first: only the first (8); none:
// no code is.
TEST(Ddi3Read, MissingCodesFollowUserMiss) {
    Fixtures f;
    const std::string in = f.dir.file("survey.xml");
    struct Case {
        const char *user_miss;
        const char *rows;
    } cases[] = {
        {"all", "1,\"Anne, A.\",1,2,1/31/2024,12.5\r\n2,\"Bob\",,,12/31/1999,-3\r\n3,,,1,,\r\n"},
        {"first", "1,\"Anne, A.\",1,2,1/31/2024,12.5\r\n2,\"Bob\",,9,12/31/1999,-3\r\n3,,9,1,,\r\n"},
        {"none", "1,\"Anne, A.\",1,2,1/31/2024,12.5\r\n2,\"Bob\",8,9,12/31/1999,-3\r\n3,,9,1,,\r\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(to_csv(f.dir, in, c.user_miss), kNames + std::string(c.rows)) << c.user_miss;
}

// One table of edits of the survey: each gives its CSV (the names and the first record), or its
// message.
TEST(Ddi3Read, EditsOfTheSurvey) {
    Fixtures f;
    const std::string first = std::string(kNames) + "1,\"Anne, A.\",1,2,1/31/2024,12.5\r\n";
    const std::string the_uri = ">survey.dat<";
    struct Case {
        const char *what;
        Edits edits;
        std::string expected;  // the CSV's start, or "error: " and the whole message
    } cases[] = {
        // The data file is always the URI's file name in the document's folder.
        {"file URI with a full path", {{the_uri, ">file:///nowhere/at/all/survey.dat<"}}, first},
        {"file URI through localhost", {{the_uri, ">file://localhost/C:/data/survey.dat<"}}, first},
        {"a Windows path", {{the_uri, ">C:\\data\\survey.dat<"}}, first},
        {"a names line", {{"namesOnFirstRow=\"false\"", "namesOnFirstRow=\"true\""}, {the_uri, ">names_row.dat<"}},
         first},
        {"the document's delimiter",
         {{"<p:DefaultDelimiter>,<", "<p:DefaultDelimiter>;<"}, {the_uri, ">semicolons.dat<"}},
         std::string(kNames) + "1,\"x\",1,2,1/31/2024,0.5\r\n"},
        // The data file is read in the document's character set.
        {"a Latin-1 data file",
         {{"<p:CharacterSet>UTF-8<", "<p:CharacterSet>ISO-8859-1<"}, {the_uri, ">latin1.dat<"}},
         std::string(kNames) + "1,\"Jos\xC3\xA9\",1,2,1/31/2024,12.5\r\n"},
        // An empty r:Label gives an empty label, and the element after it goes unexamined.
        {"an empty element", {{"<r:Label>Respondent</r:Label>", "<r:Label/><r:Label>Other</r:Label>"}}, first},
        // A scheme and a category without id are found by empty references.
        {"schemes and categories without id",
         {{"<l:CodeScheme id=\"codes-yn\"", "<l:CodeScheme"},
          {"<l:Category id=\"cat-yes\"", "<l:Category"},
          {"<r:ID>cat-yes</r:ID>", "<r:ID></r:ID>"},
          {"<r:ID>codes-yn</r:ID>", "<r:ID></r:ID>"},
          {"<r:ID>codes-yn</r:ID>", "<r:ID></r:ID>"}},
         first},
        {"fixed columns", {{"<p:Format>Delimited</p:Format>", "<p:Format>Fixed</p:Format>"}},
         "error: Sorry only delimited data are supported now; Fixed is illegal."},
        {"an unknown link", {{"<l:Variable id=\"v-q2\"", "<l:Variable id=\"v-q3\""}},
         "error: Missing unresolved link to variable id: v-q3"},
        {"an unknown date type", {{"type=\"date\"", "type=\"Year\""}}, "error: Unsupported date type: Year"},
        {"an unknown category", {{"<r:ID>cat-no</r:ID>", "<r:ID>cat-maybe</r:ID>"}},
         "error: Cannot find label for Code ID: cat-maybe"},
        {"an unknown code scheme", {{"<r:ID>codes-yn</r:ID>", "<r:ID>codes-xx</r:ID>"}},
         "error: Cannot find CodeScheme for Variable Referenece ID: codes-xx"},
        {"no data file", {{the_uri, ">missing.dat<"}}, "error: Cannot open data file: " + f.dir.file("missing.dat")},
        {"a URI naming a folder", {{the_uri, ">file:///tmp/<"}}, "error: Cannot open data file: " + f.dir.path() + "/"},
        {"a data item without variable",
         {{"</p:RecordLayout>", "<p:DataItem><p:VariableReference><r:ID>v-extra</r:ID></p:VariableReference>"
                                "</p:DataItem></p:RecordLayout>"}},
         "error: The DDI data item v-extra has no l:Variable."},
        {"a variable without name", {{"<l:VariableName>when</l:VariableName>", ""}},
         "error: The DDI data item v-when has no variable name."},
        {"a variable without representation", {{"<l:DateTimeRepresentation type=\"date\"/>", ""}},
         "error: The DDI data item v-when has no representation."},
        {"broken XML", {{"</ddi:DDIInstance>", "</ddi:Other>"}}, "error: XML error reading DDI File"},
    };
    for (const Case &c : cases) {
        const std::string csv = to_csv(f.dir, f.edit("edit.xml", c.edits));
        if (c.expected.rfind("error: ", 0) == 0) EXPECT_EQ(csv, c.expected) << c.what;
        else EXPECT_EQ(csv.substr(0, std::min(csv.size(), c.expected.size())), c.expected) << c.what;
    }
}

// Labels of the edited documents: an empty tag's label is empty, the next label is not read.
TEST(Ddi3Read, AnEmptyLabelSkipsTheNextElement) {
    Fixtures f;
    const std::string in = f.edit("empty.xml", {{"<r:Label>Respondent</r:Label>", "<r:Label/><r:Label>Other</r:Label>"}});
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 66, in.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 6) << KR_GetErrorMsg(h);
    const Variable *id = var_at(env_lookup(h), 0);
    EXPECT_TRUE(id->label == nullptr || id->label[0] == '\0') << id->label;
    KR_CloseEnvironment(h);
}

// A string coded variable without a width takes the longest value of its column; an unshared
// scheme's set is named after its variable.
TEST(Ddi3Read, CodedStringsTakeTheirWidthFromTheData) {
    Fixtures f;
    std::string text = read_file(kData + "survey.xml");
    text.replace(text.find("<p:StorageFormat>integer</p:StorageFormat><p:ArrayPosition>2"), 42,
                 "<p:StorageFormat>string</p:StorageFormat>");
    text.replace(text.find("<r:ID>codes-yn</r:ID>"), 21, "<r:ID>codes-s</r:ID>");
    text.replace(text.find("<l:CodeScheme id=\"codes-yn\""), 0,
                 "<l:CodeScheme id=\"codes-s\"><l:Code><l:CategoryReference><r:ID>cat-yes</r:ID>"
                 "</l:CategoryReference><l:Value>1</l:Value></l:Code></l:CodeScheme>\n");
    write_file(f.dir.file("strings.xml"), text);
    write_file(f.dir.file("survey.dat"), "1,a,1,2,,\n2,b,long text here,1,,\n");
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 66, f.dir.file("strings.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 6) << KR_GetErrorMsg(h);
    const Variable *q1 = var_at(env_lookup(h), 2);
    EXPECT_EQ(q1->type, kTypeString);
    EXPECT_EQ(q1->input_width, 14u);
    ASSERT_EQ(q1->label_count, 1);
    EXPECT_EQ(std::string(q1->labels[0].value_text, static_cast<size_t>(q1->labels[0].value_length)), "1");
    EXPECT_STREQ(q1->label_set_name, "q1");
    KR_CloseEnvironment(h);
    EXPECT_EQ(to_csv(f.dir, f.dir.file("strings.xml")),
              std::string(kNames) + "1,\"a\",\"1\",2,,\r\n2,\"b\",\"long text here\",1,,\r\n");
}

// The external entity is never loaded: its file's text appears nowhere.
TEST(Ddi3Read, ExternalEntitiesAreNotRead) {
    Fixtures f;
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 66, f.dir.file("external_entity.xml").c_str()), 0);
    const int n = KR_ReadDict(h);
    if (n == 1) {
        const Variable *x = var_at(env_lookup(h), 0);
        EXPECT_TRUE(x->label == nullptr || std::string(x->label).find("SECRET") == std::string::npos) << x->label;
    } else {
        EXPECT_LT(n, 0);
    }
    KR_CloseEnvironment(h);
    EXPECT_EQ(to_csv(f.dir, f.dir.file("external_entity.xml")).find("SECRET"), std::string::npos);
}

TEST(Ddi3Read, DocumentsThatDescribeNothingReadableAreRefused) {
    Fixtures f;
    EXPECT_EQ(to_csv(f.dir, f.dir.file("variable_first.xml")), "error: Missing unresolved link to variable id: v-x");
    EXPECT_EQ(to_csv(f.dir, f.dir.file("no_variables.xml")),
              "error: The input XML file you are trying to read is not a valid DDI XML file since it contains 0 "
              "variables");
}

// Reading twice (the optimisation pass, then the transfer) gives the same records, and the
// caller's delimiter comes back when the input closes.
TEST(Ddi3Read, RewindAndSettingsComeBack) {
    Fixtures f;
    std::string text = read_file(kData + "survey.xml");
    text.replace(text.find("<p:DefaultDelimiter>,<"), 22, "<p:DefaultDelimiter>;<");
    text.replace(text.find("namesOnFirstRow=\"false\""), 23, "namesOnFirstRow=\"true\"");
    write_file(f.dir.file("semi.xml"), text);
    write_file(f.dir.file("survey.dat"), "id;name;q1;q2;when;amount\n1;x;1;2;2024-01-31;0.5\n2;y;2;1;;\n");
    const int h = KR_OpenEnvironmentEx(0);
    const char before = env_lookup(h)->text_options.input_delimiter;
    ASSERT_EQ(KR_OpenInputFile(h, 66, f.dir.file("semi.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 6) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_SavePosn(h), 0);
    ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
    for (int pass = 0; pass < 2; ++pass) {
        int records = 0;
        while (KR_ReadRecord(h) == 0) ++records;
        EXPECT_EQ(records, 2) << pass;
        EXPECT_EQ(KR_RestorePosn(h), 0);
    }
    KR_CloseFiles(h);
    EXPECT_EQ(env_lookup(h)->text_options.input_delimiter, before);
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
