// The SAS program input: hand-written DATA steps with their fixed-column data in a private folder,
// read through the exports into a dictionary and CSV text; the programs our own SAS program
// output makes read back; the refusals with their codes and sentences.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Feeds small SAS programs and fixed-column data to the reader through the exported KR_ calls and
// checks what comes out. A test writes its files into a private folder, then either stops after
// the dictionary and inspects the variable list, or converts the whole program to CSV and compares
// the bytes. The fixture hooks the environment's info callback, so notices that do not fail a read
// can be checked as well. Tests that read more than once close the files between reads, while the
// environment and the collected messages last for the whole test. The last test goes the other way
// round: it writes programs from SAV files and expects the same dictionary and data back.
constexpr int kSas = 40;
constexpr int kCsv = 18;
constexpr int kSav = 22;

using kr::test::read_file;

// GoogleTest builds a new fixture for each test, so the folder, the environment handle and the
// message list start fresh and nothing carries over between tests.
struct SasRead : testing::Test {
    TempDir dir;
    int h = -1;
    std::vector<std::string> messages;

    // Static because the environment stores a plain function pointer. The fixture travels as an
    // integer in the user data and is cast back here, so it must outlive the environment's use of
    // the callback; TearDown closes the environment before the fixture is destroyed.
    static int record(int, const char *text, int, int64_t user) {
        reinterpret_cast<SasRead *>(user)->messages.push_back(text);
        return 0;
    }
    void SetUp() override {
        h = KR_OpenEnvironmentEx(3);
        ASSERT_GE(h, 0);
        Environment *env = env_lookup(h);
        env->info_function = record;
        env->info_user_data = reinterpret_cast<int64_t>(this);
        env->info_enable = 1;
        // Sets all 32 bits of this mask, so that no kind of message under it is held back from the
        // list that logged() searches.
        env->info_categories[2] = 0xFFFFFFFFu;
    }
    void TearDown() override { KR_CloseEnvironment(h); }
    // Binary mode keeps line ends and bytes such as E9 exactly as the test spells them. The stream
    // is a temporary, closed at the end of the statement, so the file is complete before the
    // reader opens it.
    void put(const std::string &name, const std::string &text) {
        std::ofstream(dir.file(name), std::ios::binary) << text;
    }
    // Reads x.sas over x.dat: the variable count, or the export's failure.
    int read(const std::string &program, const std::string &data = "1\n") {
        // Both files are replaced on each call, so the cases of a loop cannot see each other's
        // text. The messages are not cleared.
        put("x.sas", program);
        put("x.dat", data);
        // A failed open gives -100 in place of the export's own code. A test that expects -2
        // therefore also proves that the program opened and that the dictionary read refused it.
        if (KR_OpenInputFile(h, kSas, dir.file("x.sas").c_str()) != 0) return -100;
        return KR_ReadDict(h);
    }
    // Walks the linked list of the dictionary now open and compares names with their case. Tests
    // call it again after each read instead of keeping a pointer across KR_CloseFiles.
    Variable *var(const char *name) {
        for (Variable *v = env_lookup(h)->transfer.variables; v != nullptr; v = v->next)
            if (std::strcmp(v->name, name) == 0) return v;
        return nullptr;
    }
    std::string csv(const std::string &program, const std::string &data) {
        put("x.sas", program);
        put("x.dat", data);
        const int rc = KR_TransferData(h, kSas, dir.file("x.sas").c_str(), kCsv, dir.file("x.csv").c_str());
        // A failure comes back as text in the place of the CSV, so a failed comparison prints the
        // code and message beside the expected bytes.
        if (rc < 0) return "<" + std::to_string(rc) + ": " + KR_GetErrorMsg(h) + ">";
        return read_file(dir.file("x.csv"));
    }
    // Searches all messages since the start of the test. A check placed after a loop can thus
    // match a message from one of its earlier cases.
    bool logged(const std::string &part) const {
        for (const std::string &m : messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
};

// Names x.dat, the data file that read() and csv() write beside the program.
constexpr char kFile[] = "FILENAME raw 'x.dat' ;\n";

TEST_F(SasRead, HandWrittenProgramGivesDictionaryAndData) {
    // Mixes the ways of placing a field in one INPUT: column ranges, a jump with @10, and formats
    // that continue from the running column. It also defines the value sets before the FORMAT
    // statement that attaches them; FormatSetsAndValueLabels has the opposite order.
    const std::string program = std::string("/* A survey */\n") + kFile +
                                "LIBNAME library '.' ;\n"
                                "PROC FORMAT LIBRARY = library ;\n"
                                "   VALUE sexf 1 = 'Male' 2 = \"Female\" ;\n"
                                "   VALUE $regf 'N' = 'North' 'NE' = 'North-East' ;\n"
                                "DATA library.survey ;\n"
                                "INFILE raw ;\n"
                                "INPUT id 1-3 sex 5 region $ 7-8\n"
                                "      @10 born DATE11. clock TIME8. income 8.2 ;\n"
                                "LABEL id = 'Identifier' income = 'Income' + ' (net)'\n"
                                "      sex = 'It''s the sex' ;\n"
                                "IF income = 99 OR income >= 990 THEN income = . ;\n"
                                "FORMAT sex sexf. region $regf. ;\n"
                                "RUN ;\n";
    // Columns of the first record, counted from 0: id 0-2, sex 4, region 6-7, born 9-19, clock
    // 20-27, income 28-35. The date and the time touch, so a width wrong by one spoils both.
    const std::string data =
        "  1 1 N  15-Mar-200410:30:00   12.50\n"
        " 22 2 NE 31-Dec-199923:59:59   99.00\n"
        "333 1 N  01-Jan-200000:00:01  995.00\n";
    ASSERT_EQ(read(program, data), 6) << KR_GetErrorMsg(h);
    Variable *region = var("region");
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(region->type, kTypeString);
    // SAS columns count from 1 and input_position from 0, so columns 7-8 become position 6 and
    // width 2.
    EXPECT_EQ(region->input_position, 6u);
    EXPECT_EQ(region->input_width, 2u);
    EXPECT_EQ(var("born")->type, kTypeDate);
    EXPECT_EQ(var("born")->input_position, 9u);
    EXPECT_EQ(var("clock")->type, kTypeTime);
    // No column is given for clock: born starts at 9 and takes 11 bytes, which leaves the running
    // column at 20.
    EXPECT_EQ(var("clock")->input_position, 20u);
    EXPECT_EQ(var("income")->decimals, 2);
    // The two literals joined by + become one label, and in the next check the doubled quote
    // inside a literal stands for a single one.
    EXPECT_EQ(std::string(var("income")->label), "Income (net)");
    EXPECT_EQ(std::string(var("sex")->label), "It's the sex");
    ASSERT_EQ(var("sex")->label_count, 2);
    EXPECT_EQ(std::string(var("sex")->labels[1].label), "Female");
    ASSERT_EQ(region->label_count, 2);
    EXPECT_EQ(std::string(region->labels[1].label), "North-East");
    // Each comparison joined by OR takes the next missing slot in the order written, so = 99 lands
    // in slot 0 and >= 990 in slot 1.
    EXPECT_EQ(var("income")->missing_kind[0], kMissingDiscrete);
    EXPECT_EQ(var("income")->missing_kind[1], kMissingAtOrAbove);
    EXPECT_EQ(var("income")->missing_value[1], 990);
    KR_CloseFiles(h);
    // The incomes 99 and 995 meet the IF statement and come out as empty fields, while 12.50 is
    // kept and written as 12.5.
    EXPECT_EQ(csv(program, data),
              "\"id\",\"sex\",\"region\",\"born\",\"clock\",\"income\"\r\n"
              "1,1,\"N\",3/15/2004,10:30:00,12.5\r\n"
              "22,2,\"NE\",12/31/1999,23:59:59,\r\n"
              "333,1,\"N\",1/1/2000,00:00:01,\r\n");
}

TEST_F(SasRead, InputItemsTakeTheirColumnsAndWidths) {
    // The column is the expected input_position, counted from 0. An INPUT list with several
    // variables appears once for each variable checked.
    struct Case {
        const char *input;
        const char *name;
        uint16_t type;
        uint32_t column, width;
        int decimals;
    } cases[] = {
        {"x 1-8 y $ 9-20 z 21", "x", kTypeDouble, 0, 8, 0},
        {"x 1-8 y $ 9-20 z 21", "y", kTypeString, 8, 12, 0},
        {"x 1-8 y $ 9-20 z 21", "z", kTypeDouble, 20, 1, 0},
        {"a 5-10", "a", kTypeDouble, 4, 6, 0},
        {"a 5-10 b 3.", "b", kTypeDouble, 10, 3, 0},
        {"d DATE11. t TIME.", "d", kTypeDate, 0, 11, 0},
        {"d DATE11. t TIME.", "t", kTypeTime, 11, 8, 0},
        {"d DATE.", "d", kTypeDate, 0, 11, 0},
        {"x F8.0", "x", kTypeDouble, 0, 8, 0},
        {"x F8.2", "x", kTypeDouble, 0, 8, 2},
        {"x 8.2", "x", kTypeDouble, 0, 8, 2},
        {"s $CHAR10.", "s", kTypeString, 0, 10, 0},
        {"s $10. n 2.", "n", kTypeDouble, 10, 2, 0},
        {"s$ 3-4", "s", kTypeString, 2, 2, 0},
        {"+2 x 3.", "x", kTypeDouble, 2, 3, 0},
        {"w DTIME8.", "w", kTypeDouble, 0, 8, 0},
        {"when DATETIME20.", "when", kTypeDateTime, 0, 20, 0},
    };
    // An item without columns starts where the last one ended: in "a 5-10 b 3." a covers positions
    // 4 to 9, so b starts at 10. "+2" moves the running column from 0 to 2. A date or time format
    // without a width takes a default, 11 for DATE. and 8 for TIME., and DTIME8. gives a plain
    // number.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        ASSERT_GT(read(std::string(kFile) + "INPUT " + c.input + " ;\n"), 0) << KR_GetErrorMsg(h);
        Variable *v = var(c.name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, c.type);
        EXPECT_EQ(v->input_position, c.column);
        EXPECT_EQ(v->input_width, c.width);
        EXPECT_EQ(v->decimals, c.decimals);
        KR_CloseFiles(h);
    }
    // Comes from the "t TIME." cases in the loop above, and can be checked here because the
    // messages are kept.
    EXPECT_TRUE(logged("Format width of variable [t] is not defined therefore will use default value [8]"));
    // A format name the reader does not know is no refusal: the variable is still made, and the
    // log names it in brackets.
    ASSERT_GT(read(std::string(kFile) + "INPUT x myfmt. ;\n"), 0);
    EXPECT_TRUE(logged("[x]"));
}

TEST_F(SasRead, MissingValueStatements) {
    // The kinds are written as numbers: 1 for an equal value, 2 for at or above, 3 for at or
    // below, and 4 in two neighbouring slots for the ends of a range. So "x >= 1 AND x <= 5 OR x =
    // 9" fills all three slots with 4, 4, 1 and the values 1, 5, 9.
    struct Case {
        const char *statement;
        uint8_t kinds[3];
        double values[3];
    } cases[] = {
        {"IF x = 9 THEN x = . ;", {1, 0, 0}, {9, 0, 0}},
        {"IF x >= 1 AND x <= 5 OR x = 9 THEN x = . ;", {4, 4, 1}, {1, 5, 9}},
        {"IF x >= 100 THEN x = . ;", {2, 0, 0}, {100, 0, 0}},
        {"IF x <= -3 THEN x =. ;", {3, 0, 0}, {-3, 0, 0}},
        {"if x = 98 or x = 99 then x = . ;", {1, 1, 0}, {98, 99, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.statement);
        ASSERT_EQ(read(std::string(kFile) + "INPUT x 1-3 s $ 4-6 ;\n" + c.statement + "\n"), 2) << KR_GetErrorMsg(h);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(var("x")->missing_kind[i], c.kinds[i]);
            // The value of an unused slot is not checked; a kind of 0 is what marks it as unused.
            if (c.kinds[i] != 0) {
                EXPECT_EQ(var("x")->missing_value[i], c.values[i]);
            }
        }
        KR_CloseFiles(h);
    }
    EXPECT_TRUE(logged("User defined missing values [=9] were assigned to variable [x]"));
    ASSERT_EQ(read(std::string(kFile) + "INPUT x 1-3 s $ 4-6 ;\nIF s = 'AB' THEN s = ' ' ;\n"), 2);
    char bytes[8];
    // A string's missing value lies as raw bytes in the slot that holds a number for other types,
    // so it is copied out as 8 bytes and not read as a double. 'AB' is filled up with six blanks.
    std::memcpy(bytes, &var("s")->missing_value[0], 8);
    EXPECT_EQ(std::string(bytes, 8), "AB      ");
    KR_CloseFiles(h);
    // An earlier failure shows in the log only; the last statement decides.
    ASSERT_EQ(read(std::string(kFile) + "INPUT x 1-3 y 4-6 ;\nIF x = 1 OR y = 2 THEN x = . ;\nIF y = 5 THEN y = . ;\n"), 2);
    // Statement 1 tests x and y together, which is logged and skipped over. The valid statement
    // for y follows, so the read still returns both variables.
    EXPECT_TRUE(logged("All var.names in \"IF\" statement [1] must be the same"));
    KR_CloseFiles(h);
}

TEST_F(SasRead, FormatSetsAndValueLabels) {
    // The FORMAT statements come before the sets they name, so a set can be attached only once
    // both have been read. No FORMAT names d, yet the variable d gets the set of the same name.
    const std::string program = std::string(kFile) +
                                "INPUT a 1 b 2 c 3 d 4 s $ 5 ;\n"
                                "FORMAT a b fmta. ;\n"
                                "FORMAT c fmta. s $sexf. ;\n"
                                "PROC FORMAT ;\n"
                                "VALUE fmta (fuzz=0) 1 = 'One' 2-3 = 'Few' 1e-5 = 'Tiny' -2 = 'Minus' .a = 'Refused' ;\n"
                                "VALUE $sexf 'M' = 'Male' 'F' = 'Female' ;\n"
                                "VALUE d 1 = 'Yes' ;\n"
                                "VALUE d 2 = 'No' ;\n"
                                "VALUE multi (multilabel) 1 = 'x' ;\n"
                                "VALUE unused 1 = 'x' ;\n";
    ASSERT_EQ(read(program), 5) << KR_GetErrorMsg(h);
    Variable *a = var("a");
    // Of the five entries in fmta, 1, 1e-5 and -2 count as ordinary labels. The range 2-3 is
    // dropped with a message, and .a is counted apart in missing_label_count.
    ASSERT_EQ(a->label_count, 3);
    EXPECT_EQ(a->missing_label_count, 1u);
    EXPECT_EQ(a->labels[1].value, 1e-5);
    EXPECT_EQ(a->labels[2].value, -2);
    // Labels of missing codes follow the ordinary ones in the same array, so the first of them
    // sits at index label_count, here 3. The code for .a is 2.
    EXPECT_EQ(a->labels[3].missing_code, 2u);
    // Pointers are compared, not contents: a, b and c share one label array although two FORMAT
    // statements assign it, and label_sharers chains them from a to b to c.
    EXPECT_EQ(var("b")->labels, a->labels);
    EXPECT_EQ(var("c")->labels, a->labels);
    EXPECT_EQ(a->label_sharers, var("b"));
    EXPECT_EQ(var("b")->label_sharers, var("c"));
    ASSERT_EQ(var("s")->label_count, 2);
    EXPECT_EQ(std::string(var("s")->labels[0].value_text), "M");
    // The first VALUE d wins. The second is logged and adds nothing, so the count stays 1 and the
    // label stays 'Yes'.
    ASSERT_EQ(var("d")->label_count, 1);
    EXPECT_EQ(std::string(var("d")->labels[0].label), "Yes");
    EXPECT_TRUE(logged("because Korrapin only supports conventional one-to-one value labels."));
    EXPECT_TRUE(logged("Trying to assign second set of value labels"));
    EXPECT_TRUE(logged("Option \"multilabel\" assigned to FORMAT \"multi"));
    EXPECT_TRUE(logged("Value label set [unused] is defined in the input file but not used in FORMAT statement."));
    EXPECT_TRUE(logged("has been already assigned") == false);
}

TEST_F(SasRead, RefusalsNameTheirSentences) {
    // The sentence is a part of the message, at times just its code, so the text around it may
    // change without breaking the case.
    struct Case {
        const char *program;
        const char *sentence;
    } cases[] = {
        {"FILENAME raw datafile ;\nINPUT x 1 ;\n", "The data file used by the input SAS Program file was not found."},
        {"FILENAME raw 'missing.dat' ;\nINPUT x 1 ;\n", "The data file used by the input SAS Program file was not found."},
        {"FILENAME raw 'x.dat' ;\nDATA a ;\n", "Korrapin could not parse your SAS Program File, 0 variables were found."},
        {"FILENAME raw 'x.dat' ;\nINPUT x 1 ;\nIF x > 1 THEN x = . ;\n",
         "IF statement could not be parsed since currently Korrapin supports only one type of IF statement"},
        {"FILENAME raw 'x.dat' ;\nINPUT x 1 ;\nIF x = 1 OR x = 2 OR x = 3 OR x = 4 THEN x = . ;\n",
         "only one type of IF statement"},
        {"FILENAME raw 'x.dat' ;\nINPUT x 5-3 ;\n", ") \nProcessing the dictionary of SAS program file  was stopped because of the error (604)."},
        {"FILENAME raw 'x.dat' ;\nINPUT x 1-2000000 ;\n", "error (604)"},
        {"FILENAME raw 'x.dat' ;\nINPUT x 99999999. ;\n", "error (218)"},
        {"FILENAME raw 'x.dat' ;\nINPUT x 1 s $ 2 ;\nIF s = 'ABCDEFGHI' THEN s = ' ' ;\n", "error (320)"},
        {"FILENAME raw 'x.dat' ;\nLIBNAME library '.' ;\nPROC FORMAT LIBRARY=other ;\nINPUT x 1 ;\n", "error (501)"},
        {"FILENAME raw 'x.dat' LRECL=0 ;\nINPUT x 1 ;\n", "LRECL value"},
        {"FILENAME raw 'x.dat' ;\nINPUT x 1 ;\nLABEL x = '' ;\n", "error (211)"},
    };
    // Among the limits covered: a column range that runs backwards (5-3) or is far too wide gives
    // 604, and a missing string of nine characters, one more than the 8-byte slot holds, gives
    // 320.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(read(c.program), -2);
        const std::string message = KR_GetErrorMsg(h);
        EXPECT_NE(message.find(c.sentence), std::string::npos) << message;
        // The program did open before it was refused, so its files are closed before the next case
        // writes x.sas and x.dat again.
        KR_CloseFiles(h);
    }
    // A name of 256 bytes.
    EXPECT_EQ(read(std::string(kFile) + "INPUT " + std::string(256, 'n') + " 1 ;\n"), -2);
    KR_CloseFiles(h);
}

// The program R's foreign::write.foreign(package = "SAS") writes: list input over delimited data.
TEST_F(SasRead, ListInputIsRefused) {
    // INPUT names x, s and f with no columns and no widths, so nothing says where a field lies in
    // the record. INFILE names the data file directly, without a FILENAME statement.
    const std::string program =
        "* Written by R;\n"
        "*  write.foreign(d, \"x.dat\", \"x.sas\", package = \"SAS\") ;\n\n"
        "PROC FORMAT;\nvalue f \n     1 = \"a\" \n     2 = \"b\" \n;\n\n"
        "DATA  rdata ;\nINFILE  \"x.dat\" \n     DSD \n     LRECL= 12 ;\nINPUT\n x\n s  $ \n f\n;\nFORMAT f f. ;\nRUN;\n";
    EXPECT_EQ(read(program, "1,\"ab\",2\n"), -2);
    EXPECT_NE(std::string(KR_GetErrorMsg(h)).find("FIXED"), std::string::npos) << KR_GetErrorMsg(h);
}

TEST_F(SasRead, EncodingDecodesTheProgramAndTheData) {
    // E9 is a single byte here and is not valid UTF-8 on its own, so the label and the data come
    // out right only if both are decoded from latin1 to the two bytes C3 A9.
    const std::string program = "FILENAME raw 'x.dat' ENCODING='latin1' ;\nINPUT s $ 1-4 ;\nLABEL s = 'Caf\xe9' ;\n";
    // The data strings are read in the data file's encoding, as the labels are.
    EXPECT_EQ(csv(program, "caf\xe9\n"), "\"s\"\r\n\"caf\xc3\xa9\"\r\n");
    KR_CloseFiles(h);
    ASSERT_EQ(read(program, "caf\xe9\n"), 1);
    EXPECT_EQ(std::string(var("s")->label), "Caf\xc3\xa9");
    EXPECT_TRUE(logged("Encoding name [latin1] was obtained from [FILENAME] statement."));
    KR_CloseFiles(h);
    // An unknown name fails with the encoder's open error.
    EXPECT_LT(read("FILENAME raw 'x.dat' ENCODING=nosuch ;\nINPUT s $ 1-4 ;\n"), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(h)).find("nosuch"), std::string::npos) << KR_GetErrorMsg(h);
}

// SAS's own names of the Windows and DOS code pages, which the converter does not know, name them
// for the program's texts and the data strings alike: 80 E9 is "€é" in the Windows Latin-1 and
// Central European code pages, "ÇÚ" in code page 850.
TEST_F(SasRead, SasNamesOfCodePagesDecodeTheLabelsAndTheData) {
    // The names carry their own quotes because they are pasted into the program as they stand.
    // This covers both quote styles and a name in capitals.
    const struct {
        const char *name, *csv, *label;
    } cases[] = {
        {"'wlatin1'", "\"s\"\r\n\"\xE2\x82\xAC\xC3\xA9\"\r\n", "\xC3\xA9t\xC3\xA9"},
        {"\"WLATIN1\"", "\"s\"\r\n\"\xE2\x82\xAC\xC3\xA9\"\r\n", "\xC3\xA9t\xC3\xA9"},
        {"'pcoem850'", "\"s\"\r\n\"\xC3\x87\xC3\x9A\"\r\n", "\xC3\x9At\xC3\x9A"},
        {"'wlatin2'", "\"s\"\r\n\"\xE2\x82\xAC\xC3\xA9\"\r\n", "\xC3\xA9t\xC3\xA9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The label uses E9 twice around a plain t, so code page 850 must give another label than
        // the Windows pages do from the same bytes.
        const std::string program =
            std::string("FILENAME raw 'x.dat' ENCODING=") + c.name + " ;\nINPUT s $ 1-2 ;\nLABEL s = '\xE9t\xE9' ;\n";
        EXPECT_EQ(csv(program, "\x80\xE9\n"), c.csv);
        KR_CloseFiles(h);
        ASSERT_EQ(read(program, "\x80\xE9\n"), 1) << KR_GetErrorMsg(h);
        EXPECT_EQ(std::string(var("s")->label), c.label);
        KR_CloseFiles(h);
    }
}

TEST_F(SasRead, DataFileFoundBesideTheProgramWithBackslashesAndOtherCase) {
    // The files are written by hand because read() would create x.dat itself. Where file names are
    // case-sensitive, the name in the program then matches the file on disk only after the
    // backslash and the case are dealt with.
    put("X.DAT", "7\n");
    put("x.sas", "FILENAME raw '.\\x.Dat' ;\nINPUT n 1 ;\n");
    ASSERT_EQ(KR_OpenInputFile(h, kSas, dir.file("x.sas").c_str()), 0);
    EXPECT_EQ(KR_ReadDict(h), 1) << KR_GetErrorMsg(h);
}

TEST_F(SasRead, RestoredPositionReadsEveryRecordAgain) {
    ASSERT_EQ(read(std::string(kFile) + "INPUT n 1 ;\n", "1\n2\n3\n"), 1);
    ASSERT_EQ(KR_SelectAllVars(h), 0);
    ASSERT_EQ(KR_InitReadOnly(h), 0);
    int first = 0;
    // The position is saved after KR_InitReadOnly and before the first record, so restoring it
    // must lead back to record 1.
    ASSERT_EQ(KR_SavePosn(h), 0);
    while (KR_ReadRecord(h) == 0) ++first;
    ASSERT_EQ(KR_RestorePosn(h), 0);
    int second = 0;
    while (KR_ReadRecord(h) == 0) ++second;
    // The loops stop at any result other than 0, a failure included, so the counts are what prove
    // that all three records were read in both passes.
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 3);
}

TEST_F(SasRead, ManyStatementsOfOneKind) {
    std::string input = "INPUT", ifs, values, formats = "FORMAT";
    std::string line;
    for (int i = 0; i < 150; ++i) {
        const std::string n = "v" + std::to_string(i);
        // Variable i is one column wide at column i + 1, so v149 reads column 150 and the data
        // line must grow by one byte in each round.
        input += " " + n + " " + std::to_string(i + 1);
        ifs += "IF " + n + " = 9 THEN " + n + " = . ;\n";
        // The number is spelled in letters because digits at the end of a format name would read
        // as a width. For i = 149, 149 / 26 = 5 and 149 % 26 = 19 give "fft".
        const std::string f = std::string("f") + char('a' + i / 26) + char('a' + i % 26);
        values += "VALUE " + f + " 1 = 'one " + std::to_string(i) + "' ;\n";
        formats += " " + n + " " + f + ".";
        line += "1";
    }
    ASSERT_EQ(read(std::string(kFile) + input + " ;\n" + ifs + formats + " ;\nPROC FORMAT ;\n" + values, line + "\n"),
              150)
        << KR_GetErrorMsg(h);
    // Checks the last variable, since a fixed limit on statements or on items in one statement
    // would lose the end of the lists first.
    Variable *last = var("v149");
    EXPECT_EQ(last->missing_kind[0], kMissingDiscrete);
    ASSERT_EQ(last->label_count, 1);
    EXPECT_EQ(std::string(last->labels[0].label), "one 149");
}

TEST_F(SasRead, RecordsWiderThanTheDefaultLineRead) {
    // 40000 blanks put the three digits at columns 40001-40003. The program gives no LRECL, so the
    // reader has to allow for the width by itself.
    const std::string line = std::string(40000, ' ') + "123";
    EXPECT_EQ(csv(std::string(kFile) + "INPUT x 40001-40003 ;\n", line + "\n"), "\"x\"\r\n123\r\n");
}

TEST_F(SasRead, TwoEnvironmentsReadProgramsAtOnce) {
    put("a.sas", "FILENAME raw 'a.dat' ;\nINPUT a 1 ;\nLABEL a = 'First' ;\n");
    put("a.dat", "1\n");
    put("b.sas", "FILENAME raw 'b.dat' ;\nINPUT b1 1 b2 2 ;\nIF b1 = 9 THEN b1 = . ;\n");
    put("b.dat", "12\n");
    const int other = KR_OpenEnvironmentEx(3);
    ASSERT_GE(other, 0);
    // Both programs are open before either dictionary is read, and they are read in the reverse
    // order. State shared between environments would then mix the two.
    ASSERT_EQ(KR_OpenInputFile(h, kSas, dir.file("a.sas").c_str()), 0);
    ASSERT_EQ(KR_OpenInputFile(other, kSas, dir.file("b.sas").c_str()), 0);
    EXPECT_EQ(KR_ReadDict(other), 2) << KR_GetErrorMsg(other);
    EXPECT_EQ(KR_ReadDict(h), 1) << KR_GetErrorMsg(h);
    EXPECT_STREQ(var("a")->label, "First");
    // Only b.sas has an IF statement, so a missing value here would have leaked from the other
    // environment.
    EXPECT_EQ(var("a")->missing_kind[0], 0);
    KR_CloseEnvironment(other);
}

// Names, kinds, labels, value labels and user-missing values of a dictionary, a line a variable.
std::string dictionary_of(int h) {
    std::ostringstream out;
    for (Variable *v = env_lookup(h)->transfer.variables; v != nullptr; v = v->next) {
        // Numeric types are all printed as "number", because a column read from a program comes
        // back as a double whatever width the source file stored.
        const bool number = v->type >= kTypeByte && v->type <= kTypeDouble;
        out << v->name << " " << (number ? "number" : var_type_name(v->type)) << " ["
            << (v->label != nullptr ? std::string(v->label, v->label_length) : "") << "]";
        // Labels of missing codes are included in the count, but the loop below prints just the
        // ordinary ones.
        out << " labels " << v->label_count + v->missing_label_count;
        // String values are cut to 16 bytes by the program output.
        for (uint32_t i = 0; i < v->label_count; ++i)
            out << (v->type == kTypeString ? std::string(v->labels[i].value_text, v->labels[i].value_length).substr(0, 16)
                                           : std::to_string(v->labels[i].value))
                << "=" << v->labels[i].label << ";";
        for (int i = 0; i < kMissingSlots; ++i)
            if (v->missing_kind[i] != 0) {
                out << " m" << int(v->missing_kind[i]) << "=";
                if (v->type == kTypeString) {
                    char bytes[8];
                    std::memcpy(bytes, &v->missing_value[i], 8);
                    std::string text(bytes, 8);
                    // Cuts the blanks that fill the 8 bytes, so "AB" and six blanks print as 'AB'.
                    // With nothing but blanks the search gives npos, which plus 1 wraps to 0, and
                    // the text is empty.
                    out << "'" << text.substr(0, text.find_last_not_of(' ') + 1) << "'";
                } else {
                    out << v->missing_value[i];
                }
            }
        out << "\n";
    }
    return out.str();
}

TEST_F(SasRead, PeerFilesReadBackThroughOurPrograms) {
    for (const char *name : {"pspp_plain.sav", "haven_missing.sav", "haven_none.sav"}) {
        SCOPED_TRACE(name);
        const std::string source = std::string(KR_TEST_DATA_DIR "/sav/") + name;
        ASSERT_EQ(KR_OpenInputFile(h, kSav, source.c_str()), 0);
        ASSERT_GT(KR_ReadDict(h), 0);
        // Kept as text because KR_CloseFiles follows and the program is then read into the same
        // environment.
        const std::string expected = dictionary_of(h);
        KR_CloseFiles(h);
        // a.csv comes straight from the SAV file and b.csv from the program written for it, so any
        // difference between them arose in writing or reading the program.
        ASSERT_GE(KR_TransferData(h, kSav, source.c_str(), kCsv, dir.file("a.csv").c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_GE(KR_TransferData(h, kSav, source.c_str(), kSas, dir.file("p.sas").c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_OpenInputFile(h, kSas, dir.file("p.sas").c_str()), 0);
        ASSERT_GT(KR_ReadDict(h), 0) << KR_GetErrorMsg(h);
        EXPECT_EQ(dictionary_of(h), expected) << read_file(dir.file("p.sas"));
        KR_CloseFiles(h);
        ASSERT_GE(KR_TransferData(h, kSas, dir.file("p.sas").c_str(), kCsv, dir.file("b.csv").c_str()), 0)
            << KR_GetErrorMsg(h);
        EXPECT_EQ(read_file(dir.file("b.csv")), read_file(dir.file("a.csv"))) << read_file(dir.file("p.sas"));
    }
}

}  // namespace
}  // namespace kr::test
