// DDI Codebook documents read: the shapes archives publish (tests/data/ddic), the dictionary each
// gives, the records of the data file beside it, and documents that must fail with their code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

const std::string kData = KR_TEST_DATA_DIR "/ddic/";

using kr::test::read_file;

void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The input converted to CSV; the error message prefixed with "error: " when it fails.
std::string to_csv(const std::string &in, const test::TempDir &dir) {
    const std::string out = dir.file("out.csv");
    std::filesystem::remove(out);
    const int h = KR_OpenEnvironment();
    const int r = KR_TransferData(h, 76, in.c_str(), 18, out.c_str());
    std::string result = r < 0 ? "error: " + std::string(KR_GetErrorMsg(h)) : read_file(out);
    KR_CloseEnvironment(h);
    return result;
}

std::string label_of(const Variable *v) { return v->label != nullptr ? std::string(v->label, v->label_length) : ""; }

std::string value_labels_of(const Variable *v) {
    std::string s;
    for (uint32_t i = 0; i < v->label_count; ++i) {
        const ValueLabel &l = v->labels[i];
        if (!s.empty()) s += "|";
        s += v->type == kTypeString ? std::string(l.value_text, static_cast<size_t>(l.value_length))
                                    : std::to_string(l.value);
        s += "=" + std::string(l.label, static_cast<size_t>(l.label_length));
    }
    return s;
}

std::string missing_of(const Variable *v) {
    std::string s;
    // Discrete values as they are, ranges as "low..high" with an open end left empty.
    for (int i = 0; i < kMissingSlots && v->missing_kind[i] != kMissingUnused; ++i) {
        const std::string x = std::to_string(static_cast<int>(v->missing_value[i]));
        std::string one = x;
        if (v->missing_kind[i] == kMissingAtOrAbove) one = x + "..";
        if (v->missing_kind[i] == kMissingAtOrBelow) one = ".." + x;
        if (v->missing_kind[i] == kMissingRangeLow && i + 1 < kMissingSlots)
            one = x + ".." + std::to_string(static_cast<int>(v->missing_value[++i]));
        s += (s.empty() ? "" : "|") + one;
    }
    return s;
}

struct ReadDict : test::MessageEnv {
    // Opens the document and reads its dictionary: KR_ReadDict's result.
    int open(const std::string &path) {
        if (KR_OpenInputFile(handle, 76, path.c_str()) != 0) return -100;
        return KR_ReadDict(handle);
    }
    const Variable *var(int i) { return var_at(env, i); }
};

TEST_F(ReadDict, ArchiveShapesGiveTheirDictionaries) {
    struct Expected {
        const char *name;
        uint16_t type;
        int32_t width;
        uint8_t decimals;
        const char *label, *missing, *value_labels, *picture;
    };
    struct Case {
        const char *document;
        int32_t cases;
        std::vector<Expected> vars;
        std::vector<const char *> warnings;
    } cases[] = {
        {"prefixed.xml",
         3,
         {{"hhsize", kTypeDouble, 2, 0, "Household size", "98|99",
           "1.000000=One person|2.000000=Two & more|99.000000=Refused", nullptr},
          {"region", kTypeString, 12, kDecimalsNone, "Region", "", "N=North|S=South", nullptr},
          {"visit", kTypeDate, 10, kDecimalsNone, "", "", "", "YMD"},
          {"income", kTypeDouble, 9, 2, "Monthly income", "", "", nullptr}},
         {}},
        // Fewer var than varQnty; a range (two of the three slots), then the first of four items;
        // a local name that differs in case is no label.
        {"plain.xml",
         2,
         {{"q1", kTypeDouble, 3, kDecimalsNone, "Question one", "-9..-1|-99", "", nullptr},
          {"when", kTypeDateTime, 19, kDecimalsNone, "", "0..1", "", "YMDhms"}},
         {"Warning:The DDI Codebook gives 5 variables in varQnty but describes 2; every var is read.",
          "Warning:One or more missing values for the variable [q1] will be ignored because the current version of "
          "Korrapin supports up to 3 distict missing values."}},
        // The library hands every text over in UTF-8: nothing is converted twice.
        {"latin1.xml",
         2,
         {{"ville", kTypeString, 8, kDecimalsNone, "Ville o\xc3\xb9 l'enqu\xc3\xaate a eu lieu", "",
           "Li\xc3\xa8ge=La ville de Li\xc3\xa8ge", nullptr},
          {"n", kTypeString, 255, kDecimalsNone, "", "", "", nullptr}},
         {"Warning:Character variable [n] uses unrecognized format which will be ignored."}},
        // The external entity is never loaded.
        {"entity.xml", 0, {{"x", kTypeDouble, 8, kDecimalsNone, "Label []", "", "", nullptr}}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        messages.clear();
        ASSERT_EQ(open(kData + c.document), static_cast<int>(c.vars.size())) << KR_GetErrorMsg(handle);
        EXPECT_EQ(env->transfer.input_case_count, c.cases);
        for (size_t i = 0; i < c.vars.size(); ++i) {
            const Expected &e = c.vars[i];
            const Variable *v = var(static_cast<int>(i));
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v->name, e.name);
            EXPECT_EQ(v->type, e.type) << e.name;
            EXPECT_EQ(v->print_width, e.width) << e.name;
            EXPECT_EQ(v->decimals, e.decimals) << e.name;
            EXPECT_EQ(v->input_position, i);
            EXPECT_EQ(label_of(v), e.label);
            EXPECT_EQ(missing_of(v), e.missing) << e.name;
            EXPECT_EQ(value_labels_of(v), e.value_labels) << e.name;
            if (e.picture != nullptr) {
                EXPECT_STREQ(v->date_pattern, e.picture);
            }
        }
        for (const char *w : c.warnings) EXPECT_TRUE(saw(w)) << w << "\n" << all_messages();
        EXPECT_FALSE(saw_containing("TOP-SECRET")) << all_messages();
        KR_CloseFiles(handle);
    }
}

TEST(DdicRead, RecordsComeFromTheDataFileBeside) {
    test::TempDir dir;
    struct Case {
        const char *document, *csv;
    } cases[] = {
        // The data file named by a URI with directories is looked for beside the document; "NA"
        // in a number field (no number) and absent fields are missing.
        {"prefixed.xml",
         "\"hhsize\",\"region\",\"visit\",\"income\"\r\n3,\"N\",3/1/2019,1250.5\r\n99,\"S\",3/2/2019,\r\n"
         "1,\"North-West\",,\r\n"},
        {"plain.xml", "\"q1\",\"when\"\r\n5,3/1/2019 10:20:30\r\n-99,\r\n"},
        // The data file is in the charset fileType names.
        {"latin1.xml", "\"ville\",\"n\"\r\n\"Li\xc3\xa8ge\",\"7\"\r\n\"Mons\",\"8\"\r\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(to_csv(kData + c.document, dir), c.csv) << c.document;
}

// A minimal codebook around the given dataDscr content and fileDscr.
std::string codebook(const std::string &vars, const std::string &file_dscr = "",
                     const std::string &root = "<codeBook version=\"2.5\">") {
    return "<?xml version=\"1.0\"?>\n" + root + file_dscr + "<dataDscr>" + vars + "</dataDscr></codeBook>\n";
}

TEST(DdicRead, BadDocumentsFailWithTheirCodes) {
    test::TempDir dir;
    const std::string var = "<var name=\"a\"><varFormat type=\"numeric\"/></var>";
    const std::string good = codebook(var);
    struct Case {
        std::string document;
        const char *message;  // the start of the message
    } cases[] = {
        {"", "Not a valid DDI Codebook file."},
        {"<?xml version=\"1.0\"?>\n<!-- nothing -->\n", "error"},
        {good.substr(0, good.size() / 2), "DDI Codebook"},   // cut short
        {good + "<extra/>", "DDI Codebook"},                // not well formed
        {"<catalog version=\"1\"/>", "DDI Codebook"},
        {codebook(var, "", "<codeBook>"), "DDI Codebook"},
        {codebook("<var name=\"a\"><location/></var>"), "DDI Codebook"},
        {codebook("<var name=\"a\"><location width=\"0\"/><varFormat type=\"character\"/></var>"), "DDI Codebook"},
        {codebook("<var name=\"a\"><location width=\"32768\"/><varFormat type=\"character\"/></var>"), "DDI Codebook"},
        {codebook("<var name=\"a\"><varFormat type=\"text\"/></var>"), "DDI Codebook"},
        {codebook(var, "<fileDscr><fileTxt><dimensns><caseQnty/></dimensns></fileTxt></fileDscr>"), "DDI Codebook"},
        {codebook(var, "<fileDscr><fileTxt><dimensns><varQnty></varQnty></dimensns></fileTxt></fileDscr>"),
         "DDI Codebook"},
    };
    const int codes[] = {5, 6, 6, 6, 4, 8, 10, 10, 10, 12, 14, 15};
    write_file(dir.file("d.dat"), "1\n");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].document);
        write_file(dir.file("d.xml"), cases[i].document);
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, 76, dir.file("d.xml").c_str()), 0);
        EXPECT_LT(KR_ReadDict(h), 0);
        EXPECT_EQ(env_lookup(h)->transfer.last_module_error, codes[i]);
        const std::string message = KR_GetErrorMsg(h);
        if (codes[i] == 5) {
            EXPECT_EQ(message.rfind(cases[i].message, 0), 0u) << message;
        } else {
            EXPECT_NE(message.find("Reading DDI Codebook (dictionary error) was stopped because of the error (" +
                                   std::to_string(codes[i])),
                      std::string::npos)
                << message;
        }
        KR_CloseEnvironment(h);
    }
    // The well-formed variant reads.
    write_file(dir.file("d.xml"), good);
    EXPECT_EQ(to_csv(dir.file("d.xml"), dir), "\"a\"\r\n1\r\n");
}

TEST(DdicRead, EdgeCasesOfTheDocument) {
    test::TempDir dir;
    struct Case {
        std::string document;
        const char *data;
        const char *csv;
    } cases[] = {
        // No dataDscr: no variables, and the data file still opens (nothing to transfer).
        {"<codeBook version=\"x\"/>", "1\n", "error"},
        // A var without a name or a format is named after its place and numeric; names lose
        // trailing blanks.
        {codebook("<var><location width=\"4\"/></var><var name=\"b  \"/>"), "7,8\n", "\"V1\",\"b\"\r\n7,8\r\n"},
        // A character variable with a date formatname is a date read with YMD; a time category
        // makes a time.
        {codebook("<var name=\"d\"><varFormat type=\"character\" formatname=\"date\"/></var>"
                  "<var name=\"t\"><varFormat type=\"character\" category=\"time\"/></var>"),
         "2024-02-29,13:45:10\n", "\"d\",\"t\"\r\n2/29/2024,13:45:10\r\n"},
        // Fields the line lacks are missing; extra fields are ignored; blank lines end nothing.
        {codebook("<var name=\"a\"/><var name=\"s\"><varFormat type=\"character\"/></var>"), "1\n2,x,9\n",
         "\"a\",\"s\"\r\n1,\r\n2,\"x\"\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        write_file(dir.file("e.xml"), c.document);
        write_file(dir.file("e.dat"), c.data);
        const std::string csv = to_csv(dir.file("e.xml"), dir);
        if (std::string(c.csv) == "error") EXPECT_EQ(csv.rfind("error: ", 0), 0u) << csv;
        else EXPECT_EQ(csv, c.csv);
    }
    // Without dataDscr the dictionary is read (empty) and the data file is opened.
    write_file(dir.file("e.xml"), "<codeBook version=\"2.5\"><fileDscr/></codeBook>");
    std::filesystem::remove(dir.file("e.dat"));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 76, dir.file("e.xml").c_str()), 0);
    EXPECT_LT(KR_ReadDict(h), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(h)).find("Error opening input data file " + dir.file("e.dat")),
              std::string::npos)
        << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
}

// A data file that starts with a byte-order mark, read twice: by the pre-pass and by the transfer.
TEST(DdicRead, AByteOrderMarkIsPassedAgainAfterThePrePass) {
    test::TempDir dir;
    write_file(dir.file("b.xml"), codebook("<var name=\"a\"/><var name=\"s\"><varFormat type=\"character\"/></var>"));
    write_file(dir.file("b.dat"), "\xef\xbb\xbf" "1,x\n2,y\n");
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 76, dir.file("b.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 2);
    KR_SelectAllVars(h);
    ASSERT_EQ(KR_OptimizeInitEx(h, 18, 1), 0);
    EXPECT_EQ(KR_OptimizeDo(h, 100), 2);
    KR_OptimizeClose(h);
    ASSERT_EQ(KR_OpenOutFile(h, 18, dir.file("b.csv").c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(h), 2);
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    EXPECT_EQ(read_file(dir.file("b.csv")), "\"a\",\"s\"\r\n1,\"x\"\r\n2,\"y\"\r\n");
}

// A quoted text of the data file may hold line ends (the delimited writer leaves them in): the
// record goes on over the next line, and the line end reads as ascii-nl-subst gives it, as in
// delimited text. Quotes count only as the field splitter reads them, so a quote inside an
// unquoted field or before a blank in a quoted one joins nothing.
TEST(DdicRead, QuotedTextsSpanningLinesReadWhole) {
    test::TempDir dir;
    write_file(dir.file("m.xml"),
               codebook("<var name=\"id\"/><var name=\"note\"><varFormat type=\"character\"/></var><var name=\"x\"/>"));
    const std::string header = "\"id\",\"note\",\"x\"\r\n";
    struct Case {
        const char *what, *subst;
        std::string data, csv;
    } cases[] = {
        {"LF", nullptr, "1,\"two\nlines\",5\n2,plain,6\n", "1,\"two lines\",5\r\n2,\"plain\",6\r\n"},
        // CR LF is one line end, one substitute.
        {"CR LF", nullptr, "1,\"a\r\nb\",5\r\n2,\"\r\n\",6\r\n", "1,\"a b\",5\r\n2,\" \",6\r\n"},
        {"several", nullptr, "1,\"a\n\nb\nc\",5\n2,\"d\ne\",6\n", "1,\"a  b c\",5\r\n2,\"d e\",6\r\n"},
        {"kept", "none", "1,\"a\nb\",5\n", "1,\"a\nb\",5\r\n"},
        {"vertical bar", "vertbar", "1,\"a\nb\",5\n", "1,\"a|b\",5\r\n"},
        {"doubled quotes", nullptr, "1,\"say \"\"hi\nthere\"\"\",5\n2,\"\"\"\",6\n",
         "1,\"say \"\"hi there\"\"\",5\r\n2,\"\"\"\",6\r\n"},
        {"quote after a blank", nullptr, "1, \"lead\nblank\"  ,5\n", "1,\"lead blank\",5\r\n"},
        {"quotes that join nothing", nullptr, "1,12\" pipe,5\n2,\"C:\\\",6\n3,\"a\\\"b\",7\n",
         "1,\"12\"\" pipe\",5\r\n2,\"C:\\\",6\r\n3,\"a\\\"\"b\",7\r\n"},
        // An unclosed quote on the last line takes no line end: the field runs to its end.
        {"unclosed at the end", nullptr, "1,\"ok\",5\n2,\"open,6", "1,\"ok\",5\r\n2,\"open,6\",\r\n"},
        {"stray quote", nullptr, "1,\"ok\",5\n2,\"stray,6\n3,x,7\n",
         "error: One or more character variables in your file contain unmatched string quote characters starting "
         "from the line 2. The  transfer will be canceled."},
    };
    for (const Case &c : cases) {
        write_file(dir.file("m.dat"), c.data);
        std::filesystem::remove(dir.file("out.csv"));
        const int h = KR_OpenEnvironment();
        if (c.subst != nullptr) {
            ASSERT_EQ(KR_SetOptionStrStr(h, "ascii-nl-subst", c.subst, 0), 0);
        }
        const int r = KR_TransferData(h, 76, dir.file("m.xml").c_str(), 18, dir.file("out.csv").c_str());
        const std::string got = r < 0 ? "error: " + std::string(KR_GetErrorMsg(h)) : read_file(dir.file("out.csv"));
        KR_CloseEnvironment(h);
        if (r < 0) {
            EXPECT_NE(got.find(c.csv), std::string::npos) << c.what << "\n" << got;
            EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv"))) << c.what;
        } else {
            EXPECT_EQ(got, header + c.csv) << c.what;
        }
    }

    // After a pre-pass the records are read again from the first line, and a record of several
    // lines is still one record.
    write_file(dir.file("m.dat"), "1,\"a\nb\",5\n2,\"c\nd\",6\n");
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 76, dir.file("m.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 3);
    KR_SelectAllVars(h);
    ASSERT_EQ(KR_OptimizeInitEx(h, 18, 1), 0);
    EXPECT_EQ(KR_OptimizeDo(h, 100), 2);
    KR_OptimizeClose(h);
    ASSERT_EQ(KR_OpenOutFile(h, 18, dir.file("p.csv").c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(h), 2);
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    EXPECT_EQ(read_file(dir.file("p.csv")), header + "1,\"a b\",5\r\n2,\"c d\",6\r\n");
}

// A text with a line end written to DDI Codebook reads back whole: a record, not two.
TEST(DdicRead, TextWithALineEndSurvivesTheRoundTrip) {
    test::TempDir dir;
    write_file(dir.file("in.csv"), "id,note,x\n1,\"two\nlines\",5\n2,\"say \"\"hi\"\"\",6\n3,plain,7\n");
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_SetOptionStrStr(h, "ascii-nl-subst", "none", 0), 0);
    ASSERT_EQ(KR_OpenInputFile(h, 18, dir.file("in.csv").c_str()), 0);
    ASSERT_GT(KR_ReadDict(h), 0);
    KR_SelectAllVars(h);
    ASSERT_EQ(KR_OptimizeInitEx(h, 76, 1), 0);
    EXPECT_EQ(KR_OptimizeDo(h, 100), 3);
    KR_OptimizeClose(h);
    ASSERT_EQ(KR_OpenOutFile(h, 76, dir.file("o.xml").c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(h), 3);
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    ASSERT_NE(read_file(dir.file("o.dat")).find("\"two\nlines\""), std::string::npos) << read_file(dir.file("o.dat"));
    const int back = KR_OpenEnvironment();
    ASSERT_EQ(KR_SetOptionStrStr(back, "ascii-nl-subst", "none", 0), 0);
    ASSERT_GE(KR_TransferData(back, 76, dir.file("o.xml").c_str(), 18, dir.file("back.csv").c_str()), 0)
        << KR_GetErrorMsg(back);
    KR_CloseEnvironment(back);
    EXPECT_EQ(read_file(dir.file("back.csv")),
              "\"id\",\"note\",\"x\"\r\n1,\"two\nlines\",5\r\n2,\"say \"\"hi\"\"\",6\r\n3,\"plain\",7\r\n");
}

// Names are cut to 254 bytes at a whole character.
TEST_F(ReadDict, LongNamesAreCutAtAWholeCharacter) {
    test::TempDir dir;
    std::string name;
    for (int i = 0; i < 100; ++i) name += "\xe2\x82\xac";  // 3 bytes each
    write_file(dir.file("n.xml"), codebook("<var name=\"" + name + "\"/>"));
    write_file(dir.file("n.dat"), "1\n");
    ASSERT_EQ(open(dir.file("n.xml")), 1) << KR_GetErrorMsg(handle);
    EXPECT_EQ(std::string(var(0)->name), name.substr(0, 252));
}

TEST_F(ReadDict, TheAsciiDateOptionGivesTheTextDatePatterns) {
    test::TempDir dir;
    write_file(dir.file("o.xml"), codebook("<var name=\"d\"><varFormat type=\"character\" formatname=\"Date\"/></var>"));
    write_file(dir.file("o.dat"), "31.01.2024\n");
    ASSERT_EQ(KR_SetOptionStrStr(handle, "ddic-use-ascii-date-fmt", "Y", 0), 0);
    ASSERT_EQ(KR_SetDateFmt(handle, 1, 0, "%0d.%0m.%Y"), 0);
    ASSERT_EQ(open(dir.file("o.xml")), 1) << KR_GetErrorMsg(handle);
    EXPECT_STREQ(var(0)->date_pattern, "%0d.%0m.%Y");
}

TEST_F(ReadDict, CaseCountsBeyondThirtyTwoBitsStayUnknown) {
    test::TempDir dir;
    write_file(dir.file("c.xml"),
               codebook("<var name=\"a\"/>",
                        "<fileDscr><fileTxt><dimensns><caseQnty>4294967296</caseQnty><varQnty>1</varQnty></dimensns>"
                        "</fileTxt></fileDscr>"));
    write_file(dir.file("c.dat"), "1\n");
    ASSERT_EQ(open(dir.file("c.xml")), 1) << KR_GetErrorMsg(handle);
    EXPECT_EQ(env->transfer.input_case_count, 0);
    EXPECT_TRUE(saw("Warning:The number of cases [4294967296] given by the DDI Codebook is not used.")) << all_messages();
}


// Seconds of the numbers or times of each record's first variable (NaN when missing).
std::vector<double> first_values(int h) {
    std::vector<double> out;
    KR_SelectAllVars(h);
    if (KR_InitReadOnlyEx(h) != 0) return out;
    while (KR_ReadRecord(h) == 0) {
        void *value = nullptr;
        int type_class = 0;
        double days = NAN;
        if (KR_GetVarData(h, 0, &value, &type_class) == 0) std::memcpy(&days, value, sizeof days);
        out.push_back(std::round(days * 86400 * 1000) / 1000);
    }
    return out;
}

// Time variables hold durations: past a day, below zero, with hours of any number of digits, as
// the writer writes them and peers' programs show them; a time of day reads as before.
TEST(DdicRead, DurationsReadAndRoundTrip) {
    test::TempDir dir;
    const std::vector<double> seconds = {90900, 360000, -5400, -5.25, 34200, 129600, 0.5, 3600000000.0};
    write_file(dir.file("t.xml"),
               codebook("<var name=\"t\"><location width=\"8\"/><varFormat type=\"character\" category=\"date\" "
                        "schema=\"other\" formatname=\"Time\">Time8</varFormat></var>"));
    write_file(dir.file("t.dat"), "25:15:00\n100:00:00\n-1:30:00\n-00:00:05.250\n09:30:00\n36:00\n00:00:00.5\n"
                                  "1000000:00:00\n");
    int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 76, dir.file("t.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 1) << KR_GetErrorMsg(h);
    EXPECT_EQ(first_values(h), seconds);
    KR_CloseEnvironment(h);

    // Texts that are no duration stay missing.
    write_file(dir.file("t.dat"), "25:60:00\n-\n24:00:00x\n-1:5:00\n1234567890:00:00\n");
    h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 76, dir.file("t.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 1);
    for (double v : first_values(h)) EXPECT_TRUE(std::isnan(v)) << v;
    KR_CloseEnvironment(h);

    // Written by the DDI Codebook writer and read back: the same seconds.
    h = KR_OpenEnvironment();
    ASSERT_EQ(KR_InitUserDictEx(h, 1, 76, static_cast<int>(seconds.size())), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_AddUserVar(h, 0, "t", 8, 0, 0), 0);
    ASSERT_EQ(KR_OpenOutFile(h, 76, dir.file("w.xml").c_str()), 0) << KR_GetErrorMsg(h);
    for (double s : seconds) {
        const double days = s / 86400;
        KR_SetVarDouble(h, 0, &days);
        ASSERT_EQ(KR_WriteRecord(h), 0) << KR_GetErrorMsg(h);
    }
    ASSERT_EQ(KR_CloseFiles(h), 0) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    EXPECT_EQ(read_file(dir.file("w.dat")).substr(0, 33), "25:15:00\r\n100:00:00\r\n-1:30:00\r\n-0");
    // The document, written once the data is, declares the widest text the data file holds (a
    // million hours), not the eight characters of a time of day.
    const std::string doc = read_file(dir.file("w.xml"));
    EXPECT_NE(doc.find("<ddi:location width=\"13\"/>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("formatname=\"Time\">Time13</ddi:varFormat>"), std::string::npos) << doc;
    h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 76, dir.file("w.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 1) << KR_GetErrorMsg(h);
    EXPECT_EQ(first_values(h), seconds);
    KR_CloseEnvironment(h);
}
}  // namespace

// Blank codes and labels wherever the parser's read chunks end: the document's texts are read
// trimmed, so a blank one is an empty one, and no category or label is lost whichever blanks the
// parser takes for indentation. Many variables, indented by varying amounts, put the blank
// values at every offset of a chunk.
TEST_F(ReadDict, BlankCodesAndLabelsSurviveReadChunkBoundaries) {
    test::TempDir dir;
    std::string vars;
    constexpr int kVars = 1500;
    for (int i = 0; i < kVars; ++i) {
        const std::string pad = "\n" + std::string(static_cast<size_t>(i % 7), '\t');
        vars += pad + "<var name=\"v" + std::to_string(i) + "\">" + pad + "\t<labl> </labl>" + pad +
                "\t<catgry>" + pad + "\t\t<catValu> </catValu>" + pad + "\t\t<labl>  </labl>" + pad + "\t</catgry>" +
                pad + "\t<varFormat type=\"character\"/>" + pad + "</var>";
    }
    write_file(dir.file("b.xml"), codebook(vars));
    write_file(dir.file("b.dat"), "\n");
    ASSERT_EQ(open(dir.file("b.xml")), kVars) << KR_GetErrorMsg(handle);
    for (int i = 0; i < kVars; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(label_of(var(i)), "");
        EXPECT_EQ(value_labels_of(var(i)), "=");
    }
}

}  // namespace kr
