// Triple-S surveys read: languages as members, fixed and comma-separated data, multiple
// responses, value-label sets, data-file discovery and documents that must fail clearly.
#include <gtest/gtest.h>

#include <cstring>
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

const std::string kData = KR_TEST_DATA_DIR "/sss/";

using kr::test::read_file;

void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The input converted to CSV; the error message prefixed with "error: " when it fails.
std::string to_csv(const test::TempDir &dir, const std::string &in) {
    const std::string out = dir.file("out.csv");
    std::filesystem::remove(out);
    const int h = KR_OpenEnvironmentEx(0);
    const int r = KR_TransferData(h, 57, in.c_str(), 18, out.c_str());
    std::string result = r < 0 ? "error: " + std::string(KR_GetErrorMsg(h)) : read_file(out);
    KR_CloseEnvironment(h);
    return result;
}

// A document of one record whose variables are `variables`.
std::string document(const std::string &record_attributes, const std::string &variables,
                     const std::string &sss_attributes = " version=\"2.0\"") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sss" + sss_attributes + ">\n<survey><name>s</name>\n<record ident=\"A\"" +
           record_attributes + ">\n" + variables + "</record>\n</survey>\n</sss>\n";
}

std::string variable(int ident, const char *type, const char *name, const std::string &inner) {
    return "<variable ident=\"" + std::to_string(ident) + "\" type=\"" + type + "\"><name>" + name + "</name>" + inner +
           "</variable>\n";
}

TEST(SssRead, FixedSurveyReadsInEachLanguage) {
    test::TempDir dir;
    const std::string csv = to_csv(dir, kData + "survey.xml");
    EXPECT_EQ(csv,
              "\"id\",\"q1\",\"q5_r1\",\"q5_r2\",\"q5_r3\",\"q6_r1\",\"q6_r2\",\"q6_r3\",\"q6_r4\",\"amt\",\"name\","
              "\"ok\",\"d\",\"t\",\"q2\"\r\n"
              "1,1,1,2,,1,0,0,4,12.5,\"Anne\",1,1/31/2024,13:45:00,1\r\n"
              "2,2,,,10,0,2,0,0,-3,\"Bob\",0,,,2\r\n"
              "3,,,,,,,,,,,,,,\r\n");

    struct Case {
        const char *mode;
        const char *id_label, *q1_label, *yes;
    } cases[] = {
        {nullptr, "Respondent", "Satisfied overall", "Yes"},
        {"EN", "Respondent", "Satisfied overall", "Yes"},
        {"FR", "R\xc3\xa9pondant", "Satisfait", "Oui"},
    };
    for (const Case &c : cases) {
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 57, (kData + "survey.xml").c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadMembers(h), 3);
        char name[160] = {};
        ASSERT_EQ(KR_GetMemberName(h, 0, name), 0);
        EXPECT_STREQ(name, "Default");
        ASSERT_EQ(KR_GetMemberName(h, 2, name), 0);
        EXPECT_STREQ(name, "FR");
        EXPECT_NE(KR_GetMemberName(h, 3, name), 0);
        EXPECT_NE(KR_SetMember(h, "fr"), 0);
        if (c.mode != nullptr) {
            ASSERT_EQ(KR_SetMember(h, c.mode), 0);
        }
        ASSERT_GT(KR_ReadDict(h), 0) << KR_GetErrorMsg(h);
        Environment *env = env_lookup(h);
        ASSERT_EQ(env->transfer.variable_count, 15);
        const Variable *id = var_at(env, 0), *q1 = var_at(env, 1), *q5 = var_at(env, 2), *q6 = var_at(env, 5),
                       *q2 = var_at(env, 14), *name_var = var_at(env, 10);
        ASSERT_NE(id->label, nullptr);
        EXPECT_STREQ(id->label, c.id_label);
        EXPECT_STREQ(q1->label, c.q1_label);
        EXPECT_STREQ(q5->label, "Brand - Response 1");
        EXPECT_STREQ(q6->label, "brand - response 1");
        EXPECT_EQ(q1->type, kTypeLong);
        EXPECT_EQ(q5->type, kTypeInt);
        EXPECT_EQ(name_var->type, kTypeString);
        EXPECT_EQ(name_var->print_width, 8);
        ASSERT_EQ(q1->label_count, 3);
        EXPECT_STREQ(q1->labels[0].label, c.yes);
        // The empty value takes its code as its label.
        EXPECT_STREQ(q1->labels[2].label, "3");
        // Equal codes and labels share a set; the three responses of Q5 share theirs.
        ASSERT_NE(q1->label_set_name, nullptr);
        EXPECT_STRCASEEQ(q1->label_set_name, "VLABA");
        EXPECT_STRCASEEQ(q2->label_set_name, "VLABA");
        EXPECT_STRCASEEQ(q5->label_set_name, "VLABB");
        EXPECT_STRCASEEQ(var_at(env, 4)->label_set_name, "VLABB");
        EXPECT_STRCASEEQ(q6->label_set_name, "VLABC");
        KR_CloseEnvironment(h);
    }
}

TEST(SssRead, CommaSeparatedDataAndItsDetection) {
    test::TempDir dir;
    const std::string vars = variable(1, "single", "A", "<position start=\"2\"/>") +
                             variable(2, "character", "B", "<size>10</size><position start=\"1\"/>") +
                             variable(3, "multiple", "M", "<position start=\"3\"/><spread subfields=\"2\" width=\"1\"/>") +
                             variable(4, "date", "D", "<position start=\"4\"/>");
    struct Case {
        const char *record, *data, *expected;
    } cases[] = {
        // Fields by their `start`, not by document order; responses share their field.
        {" format=\"csv\"", "\"x,y\",7,12,20240229\r\n", "\"b\",\"a\",\"m_r1\",\"m_r2\",\"d\"\r\n\"x,y\",7,1,2,2/29/2024\r\n"},
        // A blank line is a record of missing values; a short line leaves the rest missing.
        {" format=\"csv\"", "a,1,3,20241301\n\nb\n", "\"b\",\"a\",\"m_r1\",\"m_r2\",\"d\"\r\n\"a\",1,3,,\r\n,,,,\r\n\"b\",,,,\r\n"},
        // Without `format`: three unquoted commas on both lines (a quoted comma does not count).
        {"", "\"p,q\",1,1,\nr,2,2,\n", "\"b\",\"a\",\"m_r1\",\"m_r2\",\"d\"\r\n\"p,q\",1,1,,\r\n\"r\",2,2,,\r\n"},
        // The skip count drops lines once.
        {" format=\"csv\" skip=\"2\"", "h1\nh2\nz,5,,\n", "\"b\",\"a\",\"m_r1\",\"m_r2\",\"d\"\r\n\"z\",5,,,\r\n"},
    };
    for (const Case &c : cases) {
        write_file(dir.file("s.xml"), document(c.record, vars));
        write_file(dir.file("s.csv"), c.data);
        EXPECT_EQ(to_csv(dir, dir.file("s.xml")), c.expected) << c.data;
    }
    // ".asc" is preferred to ".csv"; `href` names another file beside the document.
    write_file(dir.file("s.xml"), document(" format=\"csv\"", vars));
    write_file(dir.file("s.asc"), "asc,1,,\n");
    EXPECT_EQ(to_csv(dir, dir.file("s.xml")), "\"b\",\"a\",\"m_r1\",\"m_r2\",\"d\"\r\n\"asc\",1,,,\r\n");
    write_file(dir.file("s.xml"), document(" format=\"csv\" href=\"data.txt\"", vars));
    write_file(dir.file("data.txt"), "href,2,,\n");
    EXPECT_EQ(to_csv(dir, dir.file("s.xml")), "\"b\",\"a\",\"m_r1\",\"m_r2\",\"d\"\r\n\"href\",2,,,\r\n");
}

TEST(SssRead, BitstringResponsesAndFixedDetection) {
    test::TempDir dir;
    const std::string vars = variable(1, "multiple", "q5a",
                                      "<position start=\"1\" finish=\"10\"/><values><value code=\"1\">a</value>"
                                      "<value code=\"8\">h</value></values>");
    // Declared fixed: ten columns give ten responses; without a format the finish gives no
    // width and the largest code (8) decides.
    write_file(dir.file("f.xml"), document(" format=\"fixed\"", vars));
    write_file(dir.file("f.asc"), "1010000013\n");
    EXPECT_EQ(to_csv(dir, dir.file("f.xml")),
              "\"q5a_r1\",\"q5a_r2\",\"q5a_r3\",\"q5a_r4\",\"q5a_r5\",\"q5a_r6\",\"q5a_r7\",\"q5a_r8\",\"q5a_r9\","
              "\"q5a_r10\"\r\n1,0,3,0,0,0,0,0,9,0\r\n");
    write_file(dir.file("f.xml"), document("", vars));
    const std::string out = to_csv(dir, dir.file("f.xml"));
    EXPECT_EQ(out.substr(0, out.find("\r\n")),
              "\"q5a_r1\",\"q5a_r2\",\"q5a_r3\",\"q5a_r4\",\"q5a_r5\",\"q5a_r6\",\"q5a_r7\",\"q5a_r8\"");
}

// The standard's language form: languages="EN FR" on the survey, texts marked xml:lang; each
// language is a member, as each mode is.
TEST(SssRead, LanguagesFormGivesAMemberPerLanguage) {
    test::TempDir dir;
    const std::string vars =
        variable(1, "single", "A",
                 "<label>Satisfied<text xml:lang=\"FR\">Satisfait</text></label><position start=\"1\" finish=\"1\"/>"
                 "<values><value code=\"1\">Yes<text xml:lang=\"FR\">Oui</text></value></values>");
    write_file(dir.file("l.xml"), document(" format=\"fixed\"", vars, " version=\"2.0\" languages=\"EN FR\""));
    write_file(dir.file("l.asc"), "1\n");
    const struct {
        const char *member, *label, *yes;
    } cases[] = {{nullptr, "Satisfied", "Yes"}, {"EN", "Satisfied", "Yes"}, {"FR", "Satisfait", "Oui"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member != nullptr ? c.member : "first");
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 57, dir.file("l.xml").c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadMembers(h), 3);
        char name[160] = {};
        ASSERT_EQ(KR_GetMemberName(h, 2, name), 0);
        EXPECT_STREQ(name, "FR");
        if (c.member != nullptr) {
            ASSERT_EQ(KR_SetMember(h, c.member), 0);
        }
        ASSERT_EQ(KR_ReadDict(h), 1) << KR_GetErrorMsg(h);
        Environment *env = env_lookup(h);
        const Variable *a = var_at(env, 0);
        ASSERT_NE(a->label, nullptr);
        EXPECT_STREQ(a->label, c.label);
        ASSERT_EQ(a->label_count, 1);
        EXPECT_STREQ(a->labels[0].label, c.yes);
        KR_CloseEnvironment(h);
    }
}

TEST(SssRead, BadDocumentsEndWithTheirSentences) {
    test::TempDir dir;
    const std::string one = variable(1, "single", "A", "<position start=\"1\" finish=\"1\"/>");
    struct Case {
        std::string text;
        int code;
    } cases[] = {
        {document("", variable(0, "single", "A", "")), 14},
        {document("", variable(1, "bogus", "A", "")), 16},
        {document("", "<variable ident=\"1\" type=\"single\" use=\"x\"/>"), 17},
        {document("", "<variable ident=\"1\" type=\"single\" format=\"x\"/>"), 18},
        {document(" format=\"tab\"", one), 10},
        {"<?xml version=\"1.0\"?><sss><survey><record ident=\"1\">" + one + "</record></survey></sss>", 8},
        {document("", one, " modes=\" 1x\""), 50},
        {"<?xml version=\"1.0\"?><a><b/><c/><d/><e/><f/><g/><h/><i/><sss/></a>", 64},
        // A document that ends, or breaks, inside its first record.
        {"<?xml version=\"1.0\"?><sss><survey><record ident=\"A\">" + one, 63},
        {"<?xml version=\"1.0\"?><sss><survey><record ident=\"A\">" + one + "</survey>", -1},
        // Comma-separated entries with equal starts, or a start below 1; a start past the count.
        {document(" format=\"csv\"", variable(1, "single", "A", "<position start=\"1\"/>") +
                                        variable(2, "single", "B", "<position start=\"1\"/>")),
         42},
        {document(" format=\"csv\"", variable(1, "single", "A", "<position start=\"0\"/>")), 42},
        {document(" format=\"csv\"", variable(1, "single", "A", "<position start=\"2\"/>")), 55},
        {document(" format=\"fixed\"", variable(1, "single", "A", "<position start=\"5\" finish=\"2\"/>")), 42},
        {document(" format=\"fixed\"", variable(1, "multiple", "M", "<position start=\"1\" finish=\"1\"/><x subfields=\"40000\"/>")),
         42},
        {document(" format=\"fixed\"", variable(1, "multiple", "M", "<values><value code=\"99999\">x</value></values>")), 42},
    };
    write_file(dir.file("b.asc"), "1\n");
    for (const Case &c : cases) {
        write_file(dir.file("b.xml"), c.text);
        // The sentence names the document, or the data file once that is open.
        const std::string sentence = " \nReading Triple-S  file (dictionary error) was stopped because of the error (" +
                                     std::to_string(c.code) + ").";
        const std::string got = to_csv(dir, dir.file("b.xml"));
        const bool named = got.rfind("error: Triple-S dataset " + dir.file("b.xml") + sentence, 0) == 0 ||
                           got.rfind("error: Triple-S dataset " + dir.file("b.asc") + sentence, 0) == 0;
        EXPECT_TRUE(named) << got << "\n" << c.text;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv")));
    }
}

TEST(SssRead, DataFilesOutsideTheDocumentsFolderAreRefused) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    write_file(dir.file("secret.csv"), "1\n");
    const std::string one = variable(1, "single", "A", "<position start=\"1\"/>");
    for (const char *href : {"../secret.csv", "/etc/passwd", "file:///etc/passwd", "a/../../secret.csv"}) {
        write_file(dir.file("sub/s.xml"), document(std::string(" format=\"csv\" href=\"") + href + "\"", one));
        EXPECT_EQ(to_csv(dir, dir.file("sub/s.xml")).rfind("error: Cannot open data file: ", 0), 0u) << href;
    }
    write_file(dir.file("sub/s.xml"), document(" format=\"csv\"", one));
    EXPECT_EQ(to_csv(dir, dir.file("sub/s.xml")).rfind("error: Cannot open data file: ", 0), 0u);
}

// Triple-S 3.0 states the data file's encoding on the record; a UTF-8 document may describe
// Windows Latin-1 data. UTF-8 data is checked: a byte that is not UTF-8 is an encoding error.
TEST(SssRead, TheRecordStatesTheDataEncoding) {
    test::TempDir dir;
    const std::string vars = variable(1, "character", "S", "<position start=\"1\" finish=\"6\"/>") +
                             variable(2, "single", "N", "<position start=\"7\" finish=\"7\"/>");
    const struct {
        const char *attribute;
        const char *data;
        const char *csv;
    } cases[] = {
        {" encoding=\"Windows-1252\"", "Zo\xeb\x80  7\n", "\"s\",\"n\"\r\n\"Zo\xc3\xab\xe2\x82\xac\",7\r\n"},
        // An environment without the option table stops at the first encoding error.
        {"", "Zo\xeb   7\n",
         "error: An encoding error has been encountered, execution will be stopped. Please check your encoding options."},
    };
    for (const auto &c : cases) {
        write_file(dir.file("w.xml"), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sss version=\"3.0\"><survey>"
                                                  "<record ident=\"A\" format=\"fixed\"") +
                                          c.attribute + ">" + vars + "</record></survey></sss>\n");
        write_file(dir.file("w.asc"), c.data);
        EXPECT_EQ(to_csv(dir, dir.file("w.xml")), c.csv) << c.attribute;
    }
}

TEST(SssRead, Latin1DocumentAndData) {
    test::TempDir dir;
    write_file(dir.file("l.xml"),
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<sss><survey><record ident=\"A\" format=\"fixed\">" +
                   variable(1, "character", "S", "<label>Caf\xe9</label><position start=\"1\" finish=\"6\"/>") +
                   variable(2, "single", "N", "<position start=\"7\" finish=\"7\"/>") + "</record></survey></sss>\n");
    // A Latin-1 "é" is one column: N stands in the seventh byte.
    write_file(dir.file("l.asc"), "\xe9t\xe9   7\n");
    EXPECT_EQ(to_csv(dir, dir.file("l.xml")), "\"s\",\"n\"\r\n\"\xc3\xa9t\xc3\xa9\",7\r\n");
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 57, dir.file("l.xml").c_str()), 0);
    ASSERT_GT(KR_ReadDict(h), 0);
    EXPECT_STREQ(var_at(env_lookup(h), 0)->label, "Caf\xc3\xa9");
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// Dates (YYYYMMDD) and times of day (HHMMSS) read exactly: whole days, before 1900 too, and a
// time that is its seconds over 86400 with nothing added, so that 09:30:00 written as seconds is
// 34200 again. A field that names no date or time is missing.
TEST(SssRead, DatesAndTimesReadExactly) {
    test::TempDir dir;
    const std::string vars = variable(1, "date", "D", "<position start=\"1\" finish=\"8\"/>") +
                             variable(2, "time", "T", "<position start=\"9\" finish=\"14\"/>");
    write_file(dir.file("s.xml"), document(" format=\"fixed\"", vars));
    struct Case {
        const char *line;
        double date, seconds;  // -1e9: missing
    } cases[] = {
        {"18500615093000", -18095, 34200},
        {"18991229000001", -1, 1},
        {"15821015235959", -115858, 86399},
        {"00010101120000", -693593, 43200},
        {"29991231240000", 401768, 86400},
        {"20230229126000", -1e9, -1e9},
        {"2023-1-1 1:2:3", -1e9, -1e9},
    };
    std::string data;
    for (const Case &c : cases) data += std::string(c.line) + "\n";
    write_file(dir.file("s.asc"), data);
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 57, dir.file("s.xml").c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
    KR_SelectAllVars(h);
    ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
    auto value = [&](int index) {
        void *p = nullptr;
        int type_class = 0;
        if (KR_GetVarData(h, index, &p, &type_class) != 0) return -1e9;
        double d = 0;
        std::memcpy(&d, p, sizeof d);
        return d;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(value(0), c.date);
        EXPECT_EQ(value(1), c.seconds < -1e8 ? c.seconds : c.seconds / 86400);
        if (c.seconds >= 0) {
            EXPECT_EQ(value(1) * 86400, c.seconds);
        }
    }
    EXPECT_NE(KR_ReadRecord(h), 0);
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
