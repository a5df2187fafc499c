// The SPSS program input: hand-written programs with their fixed-column data in a private folder,
// read through the exports into a dictionary and CSV text; the programs our own writer makes read
// back; the refusals with their codes and sentences.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Runs SPSS programs through the exported calls and checks the dictionary, the converted data, the
// log and the error messages. A test writes x.sps, and mostly x.dat, into a private folder, then
// reads the dictionary alone or converts the program to CSV. The environment's info callback
// collects messages in the fixture, because some statements are logged rather than refused. Files
// are closed between reads in one test, but options and messages stay in force until changed or
// cleared. The closing tests write programs from CSV and SAV sources and read them back.
constexpr int kSps = 39;
constexpr int kCsv = 18;
constexpr int kSav = 22;

using kr::test::read_file;

// Each test has its own instance, and with it an empty folder, a new environment and an empty
// message list.
struct SpsRead : testing::Test {
    TempDir dir;
    int h = -1;
    std::vector<std::string> messages;

    // The environment calls this with the fixture's address as an integer, set in SetUp. It must
    // be static to fit a plain function pointer.
    static int record(int, const char *text, int, int64_t user) {
        reinterpret_cast<SpsRead *>(user)->messages.push_back(text);
        return 0;
    }
    void SetUp() override {
        h = KR_OpenEnvironmentEx(3);
        ASSERT_GE(h, 0);
        Environment *env = env_lookup(h);
        env->info_function = record;
        env->info_user_data = reinterpret_cast<int64_t>(this);
        env->info_enable = 1;
        env->info_categories[2] = 0xFFFFFFFFu;
    }
    void TearDown() override { KR_CloseEnvironment(h); }
    void put(const std::string &name, const std::string &text) {
        std::ofstream(dir.file(name), std::ios::binary) << text;
    }
    // Reads x.sps: the variable count, or the export's failure.
    int read(const std::string &program, const std::string &data = "") {
        put("x.sps", program);
        // Empty data writes nothing and leaves an x.dat from an earlier call in place, which a
        // test may rely on to read the same data under another program.
        if (!data.empty()) put("x.dat", data);
        // -100 stands for a program that did not open, whatever code the export gave.
        if (KR_OpenInputFile(h, kSps, dir.file("x.sps").c_str()) != 0) return -100;
        return KR_ReadDict(h);
    }
    Variable *var(const char *name) {
        for (Variable *v = env_lookup(h)->transfer.variables; v != nullptr; v = v->next)
            if (std::strcmp(v->name, name) == 0) return v;
        return nullptr;
    }
    // Joins the names in dictionary order with single blanks, so one comparison checks the count,
    // the order and the numbered names made from a TO range.
    std::string names() {
        std::string out;
        for (Variable *v = env_lookup(h)->transfer.variables; v != nullptr; v = v->next)
            out += std::string(out.empty() ? "" : " ") + v->name;
        return out;
    }
    // The program converted to CSV, or "<rc: message>".
    std::string csv(const std::string &program, const std::string &data) {
        put("x.sps", program);
        put("x.dat", data);
        const int rc = KR_TransferData(h, kSps, dir.file("x.sps").c_str(), kCsv, dir.file("x.csv").c_str());
        // A refused conversion is returned as text, so a test can search it for the message or see
        // it in a failed comparison.
        if (rc < 0) return "<" + std::to_string(rc) + ": " + KR_GetErrorMsg(h) + ">";
        return read_file(dir.file("x.csv"));
    }
    bool logged(const std::string &part) const {
        for (const std::string &m : messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(SpsRead, HandWrittenProgramGivesDictionaryAndData) {
    // Each case takes two lines, after one header line that SKIP=1 passes over. x01 TO x03 share
    // columns 12-17, two for each, and FILE LABEL must not be taken for a FILE HANDLE although it
    // starts with the same word.
    const std::string program =
        "* A survey.\n"
        "FILE HANDLE DATA / NAME='x.dat' / LRECL=40 .\n"
        "FILE LABEL 'not a handle'.\n"
        "DATA LIST FILE=DATA RECORDS=2 SKIP=1\n"
        " /1 id 1-3 name 4-11 (A) x01 TO x03 12-17 amt 18-23 (2)\n"
        " /2 d 1-11 (DATE) t 13-20 (TIME) .\n"
        "VAR LABELS id 'Identifier' name 'Full' + ' name' .\n"
        "VALUE LABELS x01 TO x03 1 'low' 2 'high' / name 'bob' 'Bob' .\n"
        "FORMATS amt (F8.2) .\n"
        "MISSING VALUES id (LO THRU 0, 999) name ('none') x01 (1,2,3).\n";
    // In the first case the text 010203 splits into 1, 2 and 3. amt has no decimal point in the
    // data: its (2) places one, so 001250 reads as 12.5.
    const std::string data =
        "header line\n"
        "  1bob     010203001250\n01-JAN-2020 12:30:15\n"
        "999none    112233123456\n15-MAR-1999 01:02:03\n";
    ASSERT_EQ(read(program, data), 8) << KR_GetErrorMsg(h);
    EXPECT_EQ(names(), "id name x01 x02 x03 amt d t");
    Variable *x2 = var("x02");
    ASSERT_NE(x2, nullptr);
    // The range starts at column 12, position 11. x02 is its second variable of width 2, so it
    // lies at 11 + 2 = 13.
    EXPECT_EQ(x2->input_position, 13u);
    EXPECT_EQ(x2->input_width, 2u);
    EXPECT_EQ(x2->label_count, 2);
    EXPECT_STREQ(var("name")->label, "Full name");
    EXPECT_EQ(var("name")->type, kTypeString);
    EXPECT_EQ(var("name")->labels[0].value_length, 3);
    EXPECT_EQ(var("d")->type, kTypeDate);
    // Lines within a case count from 0, so the fields of record 2 have input_line 1, and their
    // columns start again from the left.
    EXPECT_EQ(var("d")->input_line, 1);
    EXPECT_EQ(var("t")->type, kTypeTime);
    EXPECT_EQ(var("amt")->implied_decimals, 2);
    EXPECT_EQ(var("amt")->print_width, 8);
    Variable *id = var("id");
    // LO THRU 0 has no lower end and takes a single slot of the at-or-below kind, which leaves
    // slot 1 for 999.
    EXPECT_EQ(id->missing_kind[0], kMissingAtOrBelow);
    EXPECT_EQ(id->missing_value[0], 0);
    EXPECT_EQ(id->missing_kind[1], kMissingDiscrete);
    EXPECT_EQ(id->missing_value[1], 999);
    Variable *x1 = var("x01");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(x1->missing_kind[i], kMissingDiscrete);
        EXPECT_EQ(x1->missing_value[i], i + 1);
    }
    char none[8];
    // A string's missing value is stored as 8 bytes filled up with blanks in the place of a
    // number, so it is copied out byte by byte.
    std::memcpy(none, &var("name")->missing_value[0], 8);
    EXPECT_EQ(std::string(none, 8), "none    ");
    KR_CloseFiles(h);

    // x01 is empty in the first row because 1 is one of its missing values; x02 and x03 have none
    // and keep 2 and 3. The id 999 is empty too, but the string 'none' is written out although it
    // is declared missing.
    EXPECT_EQ(csv(program, data),
              "\"id\",\"name\",\"x01\",\"x02\",\"x03\",\"amt\",\"d\",\"t\"\r\n"
              "1,\"bob\",,2,3,12.5,1/1/2020,12:30:15\r\n"
              ",\"none\",11,22,33,1234.56,3/15/1999,01:02:03\r\n");
}

TEST_F(SpsRead, ColumnsOfRangesSingleColumnsAndFormatItems) {
    // A single column moves the running column past it; range variable i lies at
    // start - 1 + i * width; a format-only item follows the last field.
    ASSERT_EQ(read("DATA LIST FILE='x.dat' /a 1 x1 TO x2 2-5 b (F2) c (A3).\n", "1223345abc\n"), 5);
    struct Want {
        const char *name;
        uint32_t column, width;
    };
    // In the record 1223345abc this gives a = 1, x1 = 22, x2 = 33, b = 45 and c = abc, with no
    // byte left over or read twice.
    for (const Want &w : {Want{"a", 0, 1}, Want{"x1", 1, 2}, Want{"x2", 3, 2}, Want{"b", 5, 2}, Want{"c", 7, 3}}) {
        Variable *v = var(w.name);
        ASSERT_NE(v, nullptr) << w.name;
        EXPECT_EQ(v->input_position, w.column) << w.name;
        EXPECT_EQ(v->input_width, w.width) << w.name;
    }
    EXPECT_EQ(var("c")->type, kTypeString);
}

TEST_F(SpsRead, RecordGroupsWithAndWithoutNumbers) {
    for (const char *groups : {"/1 a 1-2 /2 b 1-2", "/ a 1-2 / b 1-2"}) {
        ASSERT_EQ(read(std::string("DATA LIST FILE='x.dat' RECORDS=2 ") + groups + ".\n", "11\n22\n"), 2) << groups;
        EXPECT_EQ(var("a")->input_line, 0);
        EXPECT_EQ(var("b")->input_line, 1);
        KR_CloseFiles(h);
    }
}

TEST_F(SpsRead, SkipAppliesAgainAfterRestore) {
    put("x.sps", "DATA LIST FILE='x.dat' SKIP=2 /a 1-2.\n");
    put("x.dat", "hh\nhh\n10\n20\n");
    ASSERT_EQ(KR_OpenInputFile(h, kSps, dir.file("x.sps").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 1);
    ASSERT_EQ(KR_SelectAllVars(h), 0);
    ASSERT_EQ(KR_InitReadOnly(h), 0);
    // Saved before any record is read, so restoring goes back to the start of the data, where the
    // two header lines must be passed over again.
    ASSERT_EQ(KR_SavePosn(h), 0);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> seen;
        while (KR_ReadRecord(h) == 0) {
            void *value = nullptr;
            int cls = 0;
            ASSERT_EQ(KR_GetVarData(h, 0, &value, &cls), 0);
            ASSERT_NE(value, nullptr);
            // The pointer leads to a value held by the library, so the number is copied out before
            // the next record is read.
            seen.push_back(*static_cast<double *>(value));
        }
        // If the skip were not repeated, the second pass would take the two "hh" lines as cases
        // and give more than 10 and 20.
        EXPECT_EQ(seen, (std::vector<double>{10, 20})) << "pass " << pass;
        ASSERT_EQ(KR_RestorePosn(h), 0);
    }
}

TEST_F(SpsRead, DataFileFoundBesideTheProgramWithBackslashesAndOtherCase) {
    // Differs in case from the name in the program, which also has a backslash. csv() writes an
    // x.dat holding "x", so the 7 in the result can come only from this file. The handle is
    // defined as "in" and used as "IN", so handle names ignore case.
    put("Data.DAT", "7\n");
    EXPECT_EQ(csv("FILE HANDLE in / NAME='.\\data.dat'.\nDATA LIST FILE=IN /a 1.\n", "x"), "\"a\"\r\n7\r\n");
}

TEST_F(SpsRead, ProgramInUtf8WithDataInAnotherEncoding) {
    // A variable named s is no part of a "VAR LABELS" keyword. The data strings are read in the
    // data file's encoding, as PSPP reads them.
    EXPECT_EQ(csv("FILE HANDLE d / NAME='x.dat' / ENCODING='windows-1252'.\nDATA LIST FILE=d /s 1-4 (A).\n"
                  "VARIABLE LABELS s 'Caf\xC3\xA9'.\n",
                  "caf\xE9\n"),
              "\"s\"\r\n\"caf\xC3\xA9\"\r\n");
    // Passes no data, so the x.dat that csv() wrote just above is used again.
    ASSERT_EQ(read("FILE HANDLE d / NAME='x.dat' / ENCODING='windows-1252'.\nDATA LIST FILE=d /s 1-4 (A).\n"
                   "VARIABLE LABELS s 'Caf\xC3\xA9'.\n"),
              1);
    // ENCODING covers the data file alone: the label is already UTF-8 and must keep its bytes,
    // while the data byte E9 was converted to C3 A9 above.
    EXPECT_STREQ(var("s")->label, "Caf\xC3\xA9");
}

TEST_F(SpsRead, LabelSetsAndShortStringValues) {
    // Set once on the environment and still in force for all three reads below, as the set names
    // they check show.
    ASSERT_EQ(KR_SetOption(h, kOptPreserveLabelSets, 1, nullptr), 0);
    ASSERT_EQ(read("DATA LIST FILE='x.dat' /a 1 b 2 s 3-30 (A).\n"
                   "VALUE LABELS a b 1 'one' / s 'abcdefghijklmnopqrstuvwxyz' 'long' .\n"
                   "VALUE LABELS s 'x' 'ex' / a b 2 'two' .\n",
                   "12x\n"),
              3);
    // Groups are counted across statements: the second statement's are C and D.
    EXPECT_STREQ(var("a")->label_set_name, "VLABD");
    EXPECT_STREQ(var("b")->label_set_name, "VLABD");
    // The two groups for a and b get a name made from a letter, but the set of the long string is
    // named after its variable.
    EXPECT_STREQ(var("s")->label_set_name, "s");
    KR_CloseFiles(h);
    ASSERT_EQ(read("DATA LIST FILE='x.dat' /s 1-30 (A).\nVALUE LABELS s 'abcdefghijklmnopqrstuvwxyz' 'long' .\n", "x\n"), 1);
    // The value of 26 letters is cut to its first 16 bytes; the read goes through.
    EXPECT_EQ(var("s")->labels[0].value_length, 16);
    KR_CloseFiles(h);
    ASSERT_EQ(read("DATA LIST FILE='x.dat' /a 1 b 2.\nVALUE LABELS a b 1 'one'.\n", "12\n"), 2);
    // The letters start again with each program, so its single group is A. The two variables share
    // one set, which the chain from a to b shows.
    EXPECT_STREQ(var("a")->label_set_name, "VLABA");
    EXPECT_EQ(var("a")->label_sharers, var("b"));
}

TEST_F(SpsRead, MissingValueForms) {
    // Both ends of a closed range carry kMissingRangeLow, the upper one as well; the slot order
    // tells them apart. A range therefore uses two of the three slots, and one value fits beside
    // it, as in "1 THRU 2, 9". Commas and blanks both separate values.
    struct Case {
        const char *list;
        uint8_t kinds[3];
        double values[3];
    } cases[] = {
        {"1 THRU 5", {kMissingRangeLow, kMissingRangeLow, 0}, {1, 5, 0}},
        {"LO THRU 5", {kMissingAtOrBelow, 0, 0}, {5, 0, 0}},
        {"7 THRU HI", {kMissingAtOrAbove, 0, 0}, {7, 0, 0}},
        {"-9, -8 -7", {kMissingDiscrete, kMissingDiscrete, kMissingDiscrete}, {-9, -8, -7}},
        {"1 THRU 2, 9", {kMissingRangeLow, kMissingRangeLow, kMissingDiscrete}, {1, 2, 9}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(read(std::string("DATA LIST FILE='x.dat' /a 1-2.\nMISSING VALUES a (") + c.list + ").\n", "1\n"), 1)
            << c.list << ": " << KR_GetErrorMsg(h);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(var("a")->missing_kind[i], c.kinds[i]) << c.list << " slot " << i;
            // Unused slots are checked too and must hold 0.
            EXPECT_EQ(var("a")->missing_value[i], c.values[i]) << c.list << " slot " << i;
        }
        KR_CloseFiles(h);
    }
    // An empty list does not clear what an earlier statement set: the 9 stays, and the log says
    // so.
    ASSERT_EQ(read("DATA LIST FILE='x.dat' /a 1-2.\nMISSING VALUES a (9).\nMISSING VALUES a ().\n", "1\n"), 1);
    EXPECT_EQ(var("a")->missing_value[0], 9);
    EXPECT_TRUE(logged("does not support clearing missing values"));
}

TEST_F(SpsRead, RefusalsNameTheirCode) {
    struct Case {
        const char *program;
        const char *message;  // part of the composed message, or of a logged line
    } cases[] = {
        {"DATA LIST FREE FILE='x.dat' /a b.\n", "(343)"},
        {"DATA LIST FILE='x.dat' /.\n", "does not contain data available for transfer, please chech the log"},
        {"DATA LIST /a 1.\n", "does not contain a reference to a data file. please chech the log"},
        {"FILE HANDLE h / NAME='x.dat'.\nDATA LIST /a 1.\n", "does not contain a reference to a data file"},
        {"FILE HANDLE h / NAME='x.dat'.\nDATA LIST FILE=other /a 1.\n", "(348)"},
        {"FILE HANDLE h / NAME='x.dat' / LRECL=4.\nDATA LIST FILE=h /a 3-5.\n", "statement  is incorrect."},
        {"DATA LIST FILE='x.dat' /a 1.\nVALUE LABELS nosuch 1 'x'.\n", "(205)"},
        {"DATA LIST FILE='x.dat' /a 1.\nVARIABLE LABELS a.\n", "(217)"},
        {"DATA LIST FILE='x.dat' /a 5-3.\n", "(282)"},
        {"DATA LIST FILE='x.dat' /x1 TO x999999999 1-9.\n", "(288)"},
        {"DATA LIST FILE='x.dat' BOGUS /a 1.\n", "(213)"},
        {"DATA LIST FILE='gone.dat' /a 1.\n", "The data file used by the input SPSS Program file was not found."},
        {"DATA LIST FILE='x.dat' /a 1.\nMISSING VALUES a (1 2 3 4).\n", "(361)"},
    };
    // The cases include a column range past the LRECL of 4, a reversed range, a TO range with far
    // more variables than its nine columns, and four missing values where there are three slots.
    for (const Case &c : cases) {
        messages.clear();
        // x.dat is written for each case, so a refusal has its cause in the program. The case with
        // gone.dat is the one that names a file not there.
        const int rc = read(c.program, "1\n");
        EXPECT_LT(rc, 0) << c.program;
        const std::string message = KR_GetErrorMsg(h);
        EXPECT_TRUE(message.find(c.message) != std::string::npos) << c.program << "\n" << message;
        KR_CloseFiles(h);
    }
    messages.clear();
    // The result is ignored because the loop has already checked the code. The messages are
    // cleared first, so the sentence must come from this read.
    read("DATA LIST FILE='x.dat' /a 1.\nVALUE LABELS nosuch 1 'x'.\n", "1\n");
    EXPECT_TRUE(logged("Variable [nosuch] mentioned in the var. list could not be found in the dictionary defined in "
                       "\"DATA LIST/ INPUT\" statement."));
}

TEST_F(SpsRead, DataCutInsideACaseNamesTheCase) {
    const std::string out = csv("DATA LIST FILE='x.dat' RECORDS=2 /1 a 1 /2 b 1.\n", "1\n2\n3\n");
    EXPECT_NE(out.find("record 2"), std::string::npos) << out;
}

TEST_F(SpsRead, OurOwnProgramsReadBack) {
    // A program written by the SPSS program output from a CSV source.
    put("src.csv", "n,s,d\n1.5,abc,01/02/2003\n-2,\"it's\",12/31/1999\n");
    Environment *env = env_lookup(h);
    (void)env;
    ASSERT_GE(KR_TransferData(h, kCsv, dir.file("src.csv").c_str(), kSps, dir.file("out.sps").c_str()), 0)
        << KR_GetErrorMsg(h);
    ASSERT_GE(KR_TransferData(h, kSps, dir.file("out.sps").c_str(), kCsv, dir.file("back.csv").c_str()), 0)
        << KR_GetErrorMsg(h) << "\n" << read_file(dir.file("out.sps"));
    // Compared with fixed text and not with src.csv, because the CSV output has its own spelling:
    // strings and names are quoted, lines end in CRLF, and 01/02/2003 loses its leading zeros.
    EXPECT_EQ(read_file(dir.file("back.csv")), "\"n\",\"s\",\"d\"\r\n1.5,\"abc\",1/2/2003\r\n-2,\"it's\",12/31/1999\r\n")
        << read_file(dir.file("out.sps"));
}

// Names, kinds, labels, value labels and user-missing values of a dictionary, a line a variable.
std::string dictionary_of(int h) {
    std::ostringstream out;
    for (Variable *v = env_lookup(h)->transfer.variables; v != nullptr; v = v->next) {
        // Numeric types print as one word, since a program gives the columns and decimals of a
        // number but not the storage type it had in the source file.
        const bool number = v->type >= kTypeByte && v->type <= kTypeDouble;
        out << v->name << " " << (number ? "number" : var_type_name(v->type)) << " ["
            << (v->label != nullptr ? std::string(v->label, v->label_length) : "") << "]";
        // The program output leaves out the value labels of strings wider than 8 bytes.
        if (v->type != kTypeString || v->print_width <= 8) out << " labels " << v->label_count;
        for (int i = 0; i < kMissingSlots; ++i)
            if (v->missing_kind[i] != 0) {
                out << " m" << int(v->missing_kind[i]) << "=";
                if (v->type == kTypeString) {
                    char bytes[8];
                    std::memcpy(bytes, &v->missing_value[i], 8);
                    std::string text(bytes, 8);
                    // Drops the blanks that fill the 8 bytes. For a value of blanks alone, npos +
                    // 1 wraps to 0 and the result is ''.
                    out << "'" << text.substr(0, text.find_last_not_of(' ') + 1) << "'";
                } else {
                    out << v->missing_value[i];
                }
            }
        out << "\n";
    }
    return out.str();
}

TEST_F(SpsRead, PeerFilesReadBackThroughTheirPrograms) {
    for (const char *name : {"pspp_plain.sav", "haven_missing.sav", "haven_none.sav"}) {
        SCOPED_TRACE(name);
        const std::string source = std::string(KR_TEST_DATA_DIR "/sav/") + name;
        ASSERT_EQ(KR_OpenInputFile(h, kSav, source.c_str()), 0);
        ASSERT_GT(KR_ReadDict(h), 0);
        // Turned into text before the files are closed, to be compared after the same environment
        // has read the program.
        const std::string expected = dictionary_of(h);
        KR_CloseFiles(h);
        // The direct conversion is the yardstick: b.csv, made by way of the program, has to match
        // it byte for byte.
        ASSERT_GE(KR_TransferData(h, kSav, source.c_str(), kCsv, dir.file("a.csv").c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_GE(KR_TransferData(h, kSav, source.c_str(), kSps, dir.file("p.sps").c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_OpenInputFile(h, kSps, dir.file("p.sps").c_str()), 0);
        ASSERT_GT(KR_ReadDict(h), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(dictionary_of(h), expected) << read_file(dir.file("p.sps"));
        KR_CloseFiles(h);
        ASSERT_GE(KR_TransferData(h, kSps, dir.file("p.sps").c_str(), kCsv, dir.file("b.csv").c_str()), 0)
            << KR_GetErrorMsg(h);
        EXPECT_EQ(read_file(dir.file("b.csv")), read_file(dir.file("a.csv"))) << read_file(dir.file("p.sps"));
    }
}

}  // namespace
}  // namespace kr::test
