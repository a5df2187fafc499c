// The program readers' statement scanner over sample programs in memory: statements recognised
// by keyword, followed over continuation lines, spooled with their blanks collapsed and fetched
// back; the log lines it writes; the shared lookups and token helpers.
#include "formats/text/programs/statement_scanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "platform/memfile.h"
#include "tests/support/text_fixture.h"

namespace kr {
namespace {

// Runs the statement scanner over program texts held in memory and checks what it leaves behind:
// the occurrence table, the spooled text, the callbacks and the log lines. scan() loads a text as
// the input and hands the fixture itself to the scanner as callback state, so a test sets fail_on
// and callback_result before scanning and reads completed after it. fetch() then takes statements
// back out of the same memory file store that the scan spooled into. The tests near the end call
// the shared lookups, token helpers and buffer growers directly, several with a null environment.
struct Scanner : test::TextEnv {
    MemoryFileStore store;
    std::vector<int32_t> completed;  // statement indexes, as the callback saw them
    int32_t callback_result = 0;
    // The default of -1 matches no statement index, so callbacks answer 0 until a test picks a
    // statement here.
    int32_t fail_on = -1;

    // Static because the scanner takes a plain function and a state pointer; the fixture comes
    // back through state. The index is recorded before the result is chosen, so a statement whose
    // callback fails is still listed in completed.
    static int32_t record_callback(Environment *, void *state, int32_t index) {
        auto *self = static_cast<Scanner *>(state);
        self->completed.push_back(index);
        return index == self->fail_on ? self->callback_result : 0;
    }
    void SetUp() override {
        test::TextEnv::SetUp();
        // A failed ASSERT here keeps the test body from running, so no test scans into a store
        // that was not set up.
        ASSERT_EQ(memfile_store_init(kStatementStoreBlock, kSasStatementFiles, 0, &store), 0);
    }
    void TearDown() override {
        // Shut down before the base fixture, the reverse of SetUp. A test that replaces the store
        // must leave an initialised one behind for this call.
        memfile_store_shutdown(&store);
        test::TextEnv::TearDown();
    }
    // The SAS tests pass ';' with mode 0, the SPSS test '.' with mode 1. The scanner's own result
    // is returned unchanged, so a test can look for a callback's code in it.
    int32_t scan(const std::string &program, ProgramStatementTable &table, char terminator, int32_t mode) {
        input(program, 40);
        // Inside this method the pointer is a Scanner *, exactly the type record_callback casts
        // the state back to.
        return ProgramStatementScanner(env, this, table.data(), static_cast<int32_t>(table.size()), terminator,
                                       record_callback, mode, &store);
    }
    // Occurrence n of statement s, or "<code>" when the fetch fails.
    std::string fetch(ProgramStatementTable &table, int32_t s, int32_t n) {
        // The vector starts empty and the fetch has to grow it. The string is built from the
        // returned length and not up to a NUL, so a stray NUL in the spooled text would show in a
        // comparison.
        std::vector<char> buffer;
        int32_t length = -1;
        const int32_t rc = FetchProgramStatement(env, buffer, s, table.data(), n, &length, &store);
        if (rc != 0) return "<" + std::to_string(rc) + ">";
        return std::string(buffer.data(), static_cast<size_t>(length));
    }
    void info_off() { env->info_enable = 0; }
    // Compares whole messages. An EXPECT_FALSE on it therefore holds as soon as one character of
    // the expected text differs, so those texts must follow the scanner's wording exactly.
    bool logged(const std::string &text) const {
        for (const std::string &m : messages)
            if (m == text) return true;
        return false;
    }
};

// Each literal is one program line, and the number on its right is what first_line, last_line and
// the bracketed numbers in the log are checked against. Adding or removing a row shifts all of
// those expectations below it.
const char *const kSasProgram =
    "FILENAME raw 'people.dat';\n"            // 1
    "DATA people;\n"                           // 2
    "  INFILE raw;\n"                          // 3
    "  INPUT name $ 1-10\n"                    // 4
    "        age 11-13\n"                      // 5
    "        income 14-20 ;\n"                 // 6
    "    LABEL   name  =  'Full    name'   age = \"Age\";\n"  // 7
    "IFX = 1;\n"                               // 8
    "INPUT other 1-2;\n"                       // 9
    "  x = 5; IF age > 1;\n"                   // 10
    "%let rate = 5%;\n"                        // 11
    "RUN;\n";                                  // 12

TEST_F(Scanner, SasProgramStatementsAreSpooledAndFetched) {
    SasProgramStatementTable table;
    ASSERT_EQ(scan(kSasProgram, table, ';', 0), 0);

    EXPECT_EQ(fetch(table, kSasFilename, 1), "raw 'people.dat'");
    // Three lines joined by single blanks; the terminator and the blank before it gone.
    EXPECT_EQ(fetch(table, kSasInput, 1), "name $ 1-10 age 11-13 income 14-20");
    // fetch() counts occurrences from 1 and the vector from 0, so this is the statement just
    // fetched as number 1.
    const StatementOccurrence &input = table[kSasInput].occurrences[0];
    EXPECT_EQ(input.first_line, 4u);
    EXPECT_EQ(input.last_line, 6u);
    // The raw length adds up whole lines without their line ends: indentation, keyword and
    // terminator count. Here that is 58, while the collapsed text fetched above has 34 characters.
    EXPECT_EQ(input.raw_length, 19u + 17u + 22u);
    // Leading blanks gone and every run collapsed, inside quotes too.
    EXPECT_EQ(fetch(table, kSasLabel, 1), "name = 'Full name' age = \"Age\"");
    // "IF " is compared on two characters: an assignment to IFX is taken as an IF statement.
    EXPECT_EQ(fetch(table, kSasIf, 1), "X = 1");
    EXPECT_EQ(fetch(table, kSasIf, 2), "<20207>");  // the IF in mid-line was not recognised
    // The second INPUT is refused, but counted: its slot is empty.
    EXPECT_EQ(table[kSasInput].occurrence_count, 2u);
    EXPECT_EQ(fetch(table, kSasInput, 2), "<20207>");
    // The same code comes back for slot 2, which was refused, and for 3, which lies past the
    // count. Only occurrence_count tells the two apart.
    EXPECT_EQ(fetch(table, kSasInput, 3), "<20207>");
    EXPECT_TRUE(logged("Warning:Found more than one statement [INPUT] on the line [9] - current version of SAS "
                       "Program reading engine expects to see only one statement [INPUT] in the input file"));
    EXPECT_TRUE(logged("Info:\tFound supported statement [INPUT] on the line [4] - ready to parse"));
    EXPECT_TRUE(logged("Info:\tLine [2] 'DATA people;' will not be parsed"));
    // The line is quoted with its leading blanks; collapsing applies to spooled statements, not to
    // the log.
    EXPECT_TRUE(logged("Info:\tLine [10] '  x = 5; IF age > 1;' will not be parsed"));
    // Percent signs of the program text appear doubled in the logged line: the input holds "%let
    // rate = 5%;".
    EXPECT_TRUE(logged("Info:\tLine [11] '%%let rate = 5%%;' will not be parsed"));
    EXPECT_FALSE(logged("Info:\tLine [12] 'RUN;' will not be parsed"));  // recognised, not collected
    // Every completed statement called back, in order.
    EXPECT_EQ(completed, (std::vector<int32_t>{kSasFilename, kSasInput, kSasLabel, kSasIf}));

    // The reset has to clear the counts and also give the spooled files back, which the open_files
    // check confirms.
    reset_program_statements(table.data(), static_cast<int32_t>(table.size()), &store);
    EXPECT_EQ(table[kSasInput].occurrence_count, 0u);
    EXPECT_EQ(fetch(table, kSasInput, 1), "<20207>");
    EXPECT_EQ(store.open_files, 0u);
}

// With mode 1 an empty line closes an open statement, while a line holding only blanks is a
// continuation that adds nothing. So VARIABLE LABELS runs on past its line of blanks, but VALUE
// LABELS stops at "age 1 'one'" and its next line is left without a statement.
TEST_F(Scanner, SpssEmptyLinesEndStatementsAndBlankLinesDoNot) {
    SpssProgramStatementTable table;
    const std::string program =
        "DATA LIST FILE='x.dat' /\n"
        "   name 1-10 (A)\n"
        "   age 11-13.\n"
        "VARIABLE LABELS name 'Name'\n"
        "     \n"
        "   age 'Age'.\n"
        "VALUE LABELS age 1 'one'\n"
        "\n"
        "  2 'two'.\n"
        "* a comment.\n"
        "COMPUTE x = 1.\n"
        "MISSING VALUES age (9)";
    ASSERT_EQ(scan(program, table, '.', 1), 0);
    // The dot inside 'x.dat' does not end the statement; only the one closing the third line does.
    EXPECT_EQ(fetch(table, kSpssDataList, 1), "FILE='x.dat' / name 1-10 (A) age 11-13");
    EXPECT_EQ(fetch(table, kSpssVariableLabels, 1), "name 'Name' age 'Age'");
    EXPECT_EQ(fetch(table, kSpssValueLabels, 1), "age 1 'one'");
    EXPECT_TRUE(logged("Info:\tLine [9] '  2 'two'.' will not be parsed"));
    EXPECT_TRUE(logged("Info:\tLine [10] '* a comment.' will not be parsed"));
    // COMPUTE is treated as RUN is in the SAS table: no "will not be parsed" line, and no entry in
    // completed.
    EXPECT_FALSE(logged("Info:\tLine [11] 'COMPUTE x = 1.' will not be parsed"));
    // Ended by an empty line or by the end of the file: complete, and called back.
    EXPECT_EQ(fetch(table, kSpssMissingValues, 1), "age (9)");
    EXPECT_EQ(completed, (std::vector<int32_t>{kSpssDataList, kSpssVariableLabels, kSpssValueLabels,
                                               kSpssMissingValues}));
}

// The opposite of the SPSS case. With mode 0 the empty line is passed over and "b 3-4" still joins
// the statement; the end of the input then leaves it fetchable but not called back, and the scan
// still returns 0.
TEST_F(Scanner, UnterminatedSasStatementIsKeptWithoutCallback) {
    SasProgramStatementTable table;
    ASSERT_EQ(scan("INPUT a 1-2\n\n   b 3-4", table, ';', 0), 0);
    EXPECT_EQ(fetch(table, kSasInput, 1), "a 1-2 b 3-4");
    EXPECT_TRUE(completed.empty());
    // Reaching the end of the input must not be recorded as a read error.
    EXPECT_EQ(env->transfer.input_file->error_bits & kFileErrorGetc, 0u);
}

// The callback for FILENAME returns 77. The scan stops there with that value, so the INPUT on the
// next line is never counted.
TEST_F(Scanner, CallbackResultEndsTheScan) {
    SasProgramStatementTable table;
    fail_on = kSasFilename;
    callback_result = 77;
    EXPECT_EQ(scan("FILENAME a 'x';\nINPUT a 1-2;\n", table, ';', 0), 77);
    EXPECT_EQ(table[kSasInput].occurrence_count, 0u);
}

TEST_F(Scanner, FullStoreIsReported) {
    // SetUp has already initialised the store, so it is shut down before being set up again with
    // room for a single file.
    memfile_store_shutdown(&store);
    ASSERT_EQ(memfile_store_init(kStatementStoreBlock, 1, 0, &store), 0);
    SasProgramStatementTable table;
    // The first IF takes the only file and the second finds none. The failure ends the scan but
    // leaves the first statement readable.
    EXPECT_EQ(scan("IF a = 1;\nIF b = 2;\n", table, ';', 0), kSpoolStoreFailed);
    EXPECT_EQ(fetch(table, kSasIf, 1), "a = 1");
}

TEST_F(Scanner, HostileProgramsStayBounded) {
    SasProgramStatementTable table;
    // An endless statement: every line a continuation, never terminated; NUL bytes inside; a
    // line far longer than the scanner's line width.
    const char start[] = "LABEL a = 'x\0y';\nINPUT";
    // Built from the array's size because the text holds a NUL; constructing from the pointer
    // alone would stop after "'x". The 1 taken off is the literal's own closing NUL.
    std::string program(start, sizeof start - 1);
    for (int i = 0; i < 20000; ++i) program += "\n  v" + std::to_string(i) + " 1-2";
    program += "\nLABEL " + std::string(100000, 'z') + ";\n";
    ASSERT_EQ(scan(program, table, ';', 0), 0);
    // The NUL is dropped and its neighbours close up, so 'x', NUL, 'y' comes back as 'xy'.
    EXPECT_EQ(fetch(table, kSasLabel, 1), "a = 'xy'");
    const std::string input = fetch(table, kSasInput, 1);
    EXPECT_EQ(input.substr(0, 16), "v0 1-2 v1 1-2 v2");  // the keyword's line held nothing after it
    // The long LABEL line is a continuation of the open INPUT statement, which it ends.
    EXPECT_NE(input.find("v19999 1-2 LABEL zzz"), std::string::npos);
    // The ';' after the long run of z was found and removed, although it lies far beyond the line
    // width.
    EXPECT_EQ(input.back(), 'z');
    // Keywords are not looked for while a statement is open, so only the LABEL on the first line
    // counts.
    EXPECT_EQ(table[kSasLabel].occurrence_count, 1u);
}

TEST_F(Scanner, HundredThousandStatementsScanInLinearTime) {
    auto program = [](int statements) {
        std::string text;
        for (int i = 0; i < statements; ++i) {
            // One statement in twenty is a two-line IF and the rest are RUN, so 10000 statements
            // give 500 occurrences, the last of them at i = 9980. The dot in "v = .;" must not end
            // anything, as the terminator is ';'.
            if (i % 20 == 0) text += "IF v" + std::to_string(i) + " = 1 THEN\n   v = .;\n";
            else text += "RUN;\n";
        }
        return text;
    };
    auto seconds = [&](int statements) {
        SasProgramStatementTable table;
        const std::string text = program(statements);
        // The clock starts after the text is built, and the fetch and the reset come after it
        // stops, so just the scan is measured.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(scan(text, table, ';', 0), 0);
        const auto stop = std::chrono::steady_clock::now();
        EXPECT_EQ(table[kSasIf].occurrence_count, static_cast<uint32_t>(statements / 20));
        EXPECT_EQ(fetch(table, kSasIf, statements / 20), "v" + std::to_string(statements - 20) + " = 1 THEN v = .");
        // Both runs share the fixture's store, so the files of the small run are given back before
        // the large one starts.
        reset_program_statements(table.data(), static_cast<int32_t>(table.size()), &store);
        return std::chrono::duration<double>(stop - start).count();
    };
    info_off();
    const double small = seconds(10000);
    // The bound leaves room on both sides. If the small run takes 0.01 s the limit is 0.40 s:
    // linear growth gives about 0.1 s, quadratic about 1 s.
    const double large = seconds(100000);
    // Ten times the statements: linear work is about ten times the time, quadratic a hundred.
    EXPECT_LT(large, small * 35 + 0.05) << small << " s against " << large << " s";
}

// Only the first match_length characters of a keyword are compared, without regard to case. So
// "formats" finds FORMAT, while "DATA LIS" is too short for its keyword and "VALUEfmt" lacks the
// blank that "value fmt" has.
TEST_F(Scanner, KeywordsAreMatchedOnTheirMatchLength) {
    SpssProgramStatementTable spss;
    SasProgramStatementTable sas;
    auto find = [](ProgramStatementTable &t, const char *line) {
        return find_program_statement(line, static_cast<int32_t>(std::strlen(line)), t.data(),
                                      static_cast<int32_t>(t.size()));
    };
    EXPECT_EQ(find(spss, "file label 'x'."), static_cast<int32_t>(kSpssFile));
    EXPECT_EQ(find(spss, "var labels a 'x'."), static_cast<int32_t>(kSpssVarLabel));
    EXPECT_EQ(find(spss, "* comment"), -1);
    EXPECT_EQ(find(spss, "DATA LIS"), -1);
    EXPECT_EQ(find(sas, "formats x 8.;"), static_cast<int32_t>(kSasFormat));
    EXPECT_EQ(find(sas, "VALUEfmt"), -1);
    EXPECT_EQ(find(sas, "value fmt 1='a';"), static_cast<int32_t>(kSasValue));
    // The lookup itself raises occurrence_count on a match, so calling it again for the same line
    // would count the statement twice.
    EXPECT_EQ(spss[kSpssFile].occurrence_count, 1u);
}

TEST(ProgramTokens, NumericTokens) {
    struct Case {
        const char *text;
        int32_t expected;
    };
    for (const Case &c : {Case{"12", 1}, Case{"-5", 1}, Case{".5", 1}, Case{"-", 0}, Case{"-x", 0}, Case{"a1", 0},
                          Case{"", 0}})
        EXPECT_EQ(is_numeric_token(c.text, static_cast<int32_t>(std::strlen(c.text))), c.expected) << c.text;
    // Null gives -1, which is non-zero: a caller that tests the result for mere truth would take
    // it for a number.
    EXPECT_EQ(is_numeric_token(nullptr, 3), -1);
}

TEST(ProgramTokens, JoinedStringTakesEveryPiece) {
    char token[300];
    int32_t n = 0, consumed = 0, prefix = 0, term = 0;
    const std::string text = "'one ' + 'two ' +'three '+ \"four\" rest";
    read_joined_string_token(nullptr, text.c_str(), 0, " ", " ", token, sizeof token, &n, &consumed, &prefix, &term,
                             4);
    EXPECT_EQ(std::string(token), "one two three four");
    EXPECT_EQ(n, 18);
    // Consumption stops right behind the last closing quote, at 33, and leaves " rest" to the next
    // read. The prefix comes from the first piece and the terminator from the last, hence the two
    // different quotes.
    EXPECT_EQ(consumed, static_cast<int32_t>(text.find(" rest")));
    EXPECT_EQ(prefix, '\'');
    EXPECT_EQ(term, '"');
    // A '+' before something unquoted is not a join; nor is a '+' at the end.
    read_joined_string_token(nullptr, "'a' + b", 0, " ", " ", token, sizeof token, &n, &consumed, &prefix, &term, 4);
    EXPECT_EQ(std::string(token), "a");
    // The blank and the '+' are left unread as well: 3 covers just the quoted 'a'.
    EXPECT_EQ(consumed, 3);
    read_joined_string_token(nullptr, "'a' +", 0, " ", " ", token, sizeof token, &n, &consumed, &prefix, &term, 4);
    EXPECT_EQ(std::string(token), "a");
    // Pieces beyond the buffer are cut, never written past it.
    char small[6];
    read_joined_string_token(nullptr, "'abc' + 'def' + 'ghi'", 0, " ", " ", small, sizeof small, &n, &consumed,
                             &prefix, &term, 4);
    EXPECT_EQ(std::string(small), "abcde");
    // The cut shortens only the stored text. All three pieces, 5 + 3 + 5 + 3 + 5 characters, are
    // still consumed, so reading goes on behind the whole join.
    EXPECT_EQ(consumed, 21);
}

TEST_F(Scanner, VariablesAreFoundByInputNameAndClass) {
    input("", 40);
    Variable *last = nullptr;
    const struct {
        uint16_t type;
        const char *name;
    } vars[] = {{kTypeString, "Name"}, {kTypeDouble, "AGE"}, {kTypeInt, "kids"}, {kTypeDate, "born"}};
    for (const auto &d : vars) {
        last = var_list_append(env, last);
        last->type = d.type;
        var_set_name(env, last, d.name);
    }
    Variable *out = nullptr;
    // Case is ignored but the full name must match, which is why "ag" finds nothing below.
    EXPECT_EQ(find_variable_by_name(env, "age", 3, &out, nullptr, nullptr, 0, 1), var(1));
    EXPECT_EQ(out, var(1));
    EXPECT_EQ(find_variable_by_name(env, "ag", 2, &out, nullptr, nullptr, 0, 1), nullptr);
    // Checked before the first warning call, since the plain lookup must report a miss through its
    // result alone.
    EXPECT_TRUE(messages.empty());
    // var(1) is the first variable of the list and sets the class. A double and an int go
    // together, while a string and a date are each refused beside a double.
    EXPECT_EQ(find_variable_by_name_warn(env, "KIDS", 4, &out, var(1), nullptr, 0), var(2));
    EXPECT_EQ(find_variable_by_name_warn(env, "name", 4, &out, var(1), nullptr, 0), nullptr);
    EXPECT_EQ(find_variable_by_name_warn(env, "born", 4, &out, var(1), nullptr, 0), nullptr);
    EXPECT_TRUE(logged("Warning:Variable [name] will be excluded from the var. list because it's type is different "
                       "from the type of first variable [AGE] in the var. list"));
    EXPECT_EQ(find_variable_by_name_warn(env, "zzz", 3, &out, nullptr, nullptr, 0), nullptr);
    EXPECT_TRUE(logged("Warning:Variable [zzz] mentioned in the var. list could not be found in the dictionary "
                       "defined in \"DATA LIST/ INPUT\" statement."));
    // Mode 1 takes the variable under the cursor, whatever the name.
    Variable *cursor = var(2);
    EXPECT_EQ(find_variable_by_name(env, "x", 1, &out, nullptr, &cursor, 1, 1), var(2));
    // The cursor moves on to the next variable in the list, so repeated calls hand out variables
    // by position.
    EXPECT_EQ(cursor, var(3));
}

TEST(ProgramTokens, KeywordRowsAndBuffers) {
    ProgramKeywordRow rows[3];
    rows[0].keyword = "HANDLE";
    rows[0].match_length = 6;
    rows[1].keyword = "NAME";
    rows[1].match_length = 4;
    rows[2].keyword = "LRECL";
    rows[2].match_length = 3;
    EXPECT_EQ(find_keyword_row(nullptr, rows, 3, "name=", 5), &rows[1]);
    // Three characters are enough for LRECL, so "LREC" matches; "HAND" is shorter than the six
    // that HANDLE asks for.
    EXPECT_EQ(find_keyword_row(nullptr, rows, 3, "LREC", 4), &rows[2]);
    EXPECT_EQ(find_keyword_row(nullptr, rows, 3, "HAND", 4), nullptr);

    std::vector<char> bytes;
    EXPECT_EQ(grow_byte_buffer(nullptr, bytes, 10), 0);
    // One byte more than requested is allotted.
    EXPECT_EQ(bytes.size(), 11u);
    EXPECT_EQ(grow_text_buffer(nullptr, bytes, 5), 0);
    EXPECT_EQ(bytes.size(), 11u);  // big enough: left alone
    std::vector<StatementOccurrence> slots(2);
    slots[1].text_length = 9;
    // Growing must keep the entries already there and zero the new ones, which slots 1 and 149
    // show.
    EXPECT_EQ(grow_entry_array(nullptr, slots, 150), 0);
    EXPECT_EQ(slots.size(), 150u);
    EXPECT_EQ(slots[1].text_length, 9u);
    EXPECT_EQ(slots[149].text_length, 0u);
    // A size this close to the limit has to come back as an error code and not wrap round to a
    // small allocation.
    EXPECT_EQ(grow_byte_buffer(nullptr, bytes, SIZE_MAX - 1), kGrowByteMore);
}

// Unlike INPUT, IF may be repeated. Each of the 150 gets its own slot and spooled text, and asking
// for number 151 gives the usual code for an empty place.
TEST_F(Scanner, ManyRepeatedStatementsAreAllKept) {
    SasProgramStatementTable table;
    std::string program;
    for (int i = 1; i <= 150; ++i) program += "IF v" + std::to_string(i) + " = 9 THEN v" + std::to_string(i) + " = .;\n";
    ASSERT_EQ(scan(program, table, ';', 0), 0);
    EXPECT_EQ(table[kSasIf].occurrence_count, 150u);
    EXPECT_EQ(fetch(table, kSasIf, 150), "v150 = 9 THEN v150 = .");
    EXPECT_EQ(fetch(table, kSasIf, 151), "<20207>");
}

TEST_F(Scanner, DataLinesAreSkipped) {
    input("a\nb\r\nc", 40);
    EXPECT_EQ(skip_data_lines(env, 2), 0);
    // Two lines are passed over, one ending in LF and one in CR LF, and the next character read is
    // the first of the third line.
    EXPECT_EQ(fobj_getc(env->transfer.input_file), 'c');
    input("a\nb\n", 40);
    // Only two lines exist, so asking for three ends with a code of its own instead of 0.
    EXPECT_EQ(skip_data_lines(env, 3), kSkipLinesEnded);
}

}  // namespace
}  // namespace kr
