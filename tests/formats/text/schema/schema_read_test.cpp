// The schema language as input: hand-written schemas with their data files, read through the
// exports (dictionary fields, messages, records converted to CSV).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "formats/text/delimited.h"
#include "formats/text/schema/fixed_record_reader.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;

// Fixture for schemas written by hand. read() and convert() put the schema text into the temp
// directory and go through the exports. Handle and environment come from the base fixture and stay
// the same within a test, so a second read() runs in the environment the first one left, with its
// collected messages still there unless the test clears them.
struct SchemaInput : test::MessageEnv {
    test::TempDir dir;

    void write(const std::string &name, const std::string &text) {
        // The stream is a temporary, closed and flushed at the end of this statement, so the next
        // call already finds the whole file. Binary mode keeps "\n" and bytes such as 0xE9 as
        // given, and the string's own length lets NUL bytes through.
        std::ofstream(dir.file(name), std::ios::binary) << text;
    }
    // Opens the schema and reads its dictionary: the variable count or the failure.
    int read(const std::string &schema, int id = 46, const std::string &name = "s.krs") {
        // Without a FILE statement the reader looks for the schema's name with ".dat", which is
        // why the tests put their data into "s.dat" before they call this.
        write(name, schema);
        int rc = KR_OpenInputFile(handle, id, dir.file(name).c_str());
        // A failed open is returned unchanged, so the caller sees one negative number whichever of
        // the two steps failed. error() gives the text.
        if (rc != 0) return rc;
        return KR_ReadDict(handle);
    }
    std::string error() { return KR_GetErrorMsg(handle); }
    Variable *var(int i) { return var_at(env, i); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // Follows the linked list, so the names come in dictionary order; an empty dictionary
        // gives an empty vector.
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) out.emplace_back(v->name);
        return out;
    }
    // Converts the schema to CSV: the CSV text, or "failed: " and the message.
    std::string convert(const std::string &schema, int id = 46, const std::string &name = "s.krs") {
        write(name, schema);
        const std::string out = dir.file("out.csv");
        const int rc = KR_TransferData(handle, id, dir.file(name).c_str(), 18, out.c_str());
        // The result of a transfer is its record count, for example 2 for two rows, so zero and
        // above counts as success.
        if (rc < 0) return "failed: " + error();
        return read_file(out);
    }
};

// ---- Dictionaries ---------------------------------------------------------------------------------

TEST_F(SchemaInput, EveryStatementSetsItsFields) {
    // The file may be empty, but it must exist: reading the dictionary already looks for the data
    // file, and without one it ends with "Cannot open data file".
    write("s.dat", "");
    ASSERT_EQ(read("// a comment line\n"
                   "FILE LABEL \"Survey 2024\"\n"
                   "FILE s.dat\n"
                   "DATA LIST LRECL 80\n"
                   "  id 1-3 (I3) {Identifier}\n"
                   "  name 4-13 (A10) \\names\n"
                   "  score 14-19 (F6.2) [99,>=900,<=999]\n"
                   "  /2 born 1-10 (%m/%d/%Y)\n"
                   "  at 11-18 (HH:MM:SS)\n"
                   "  code 19-20 (B) \\codes\n"
                   "  other 21-22 \\codes\n"
                   "VARIABLE LABELS name 'Given name' SCORE \"Test score\"\n"
                   "VALUE LABELS \\names 'ann' 'Ann A.' 'bob' Bob\n"
                   "  \\codes 1 One 2 'Two too' .a 'Not asked'\n"
                   "ATTRIBUTES \\FILE origin test \\score unit points scale .\n"),
              7)
        << error();
    EXPECT_EQ(names(), (std::vector<std::string>{"id", "name", "score", "born", "at", "code", "other"}));
    struct Expect {
        int type, width, position, line, decimals;
    };
    // The last entry, "other 21-22", has no format item and becomes a float two columns wide. The
    // two decimals of the third come from F6.2 and are kept both as decimals and as implied
    // decimals.
    const Expect expect[] = {{kTypeInt, 3, 0, 0, 0},   {kTypeString, 10, 3, 0, 0}, {kTypeFloat, 6, 13, 0, 2},
                             {kTypeDate, 10, 0, 1, 0}, {kTypeTime, 8, 10, 1, 0},   {kTypeByte, 2, 18, 1, 0},
                             {kTypeFloat, 2, 20, 1, 0}};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const Variable *v = var(i);
        EXPECT_EQ(v->type, expect[i].type);
        EXPECT_EQ(v->print_width, expect[i].width);
        EXPECT_EQ(static_cast<int>(v->input_width), expect[i].width);
        EXPECT_EQ(static_cast<int>(v->input_position), expect[i].position);
        EXPECT_EQ(v->input_line, expect[i].line);
        EXPECT_EQ(v->decimals, expect[i].decimals);
        EXPECT_EQ(v->implied_decimals, expect[i].decimals);
    }
    // "/2" moves to the second line of a record, so a case takes two lines although the data file
    // here holds none.
    EXPECT_EQ(env->transfer.text_io.lines_per_case, 2);
    EXPECT_STREQ(env->transfer.file_label, "Survey 2024");
    EXPECT_STREQ(var(0)->label, "Identifier");
    EXPECT_STREQ(var(1)->label, "Given name");
    // The statement spells the name SCORE and the data list score: names are matched without
    // regard to case.
    EXPECT_STREQ(var(2)->label, "Test score");
    EXPECT_STREQ(var(3)->date_pattern, "%m/%d/%Y");
    EXPECT_STREQ(var(4)->date_pattern, "HH:MM:SS");
    // Missing values: one discrete, then the closed range over two slots.
    EXPECT_EQ(var(2)->missing_kind[0], kMissingDiscrete);
    EXPECT_EQ(var(2)->missing_value[0], 99);
    EXPECT_EQ(var(2)->missing_kind[1], kMissingRangeLow);
    EXPECT_EQ(var(2)->missing_value[1], 900);
    EXPECT_EQ(var(2)->missing_kind[2], kMissingAtOrBelow);
    EXPECT_EQ(var(2)->missing_value[2], 999);
    // String labels; one numeric set shared by two variables, in a chain, its coded label behind.
    ASSERT_EQ(var(1)->label_count, 2);
    EXPECT_EQ(std::string(var(1)->labels[0].value_text, var(1)->labels[0].value_length), "ann");
    EXPECT_STREQ(var(1)->labels[0].label, "Ann A.");
    EXPECT_STREQ(var(1)->label_set_name, "names");
    // The pointers themselves are compared: both variables refer to one label array, not to two
    // equal copies. A change made through one would show in the other.
    EXPECT_EQ(var(5)->labels, var(6)->labels);
    EXPECT_EQ(var(5)->label_sharers, var(6));
    EXPECT_EQ(var(6)->label_sharers, nullptr);
    // label_count leaves out labels of missing codes. The array holds the ordinary labels first,
    // here 1 and 2 at indexes 0 and 1, and the label of ".a" follows at index 2, counted in
    // missing_label_count.
    EXPECT_EQ(var(5)->label_count, 2);
    EXPECT_EQ(var(5)->missing_label_count, 1u);
    EXPECT_EQ(var(5)->labels[1].value, 2);
    EXPECT_STREQ(var(5)->labels[1].label, "Two too");
    EXPECT_EQ(var(5)->labels[2].missing_code, 2u);
    EXPECT_STREQ(var(5)->labels[2].label, "Not asked");
    // Attributes: the dataset's and the variable's; a value starting with '.' makes none.
    ASSERT_EQ(attr_count(env->transfer.dataset_attributes), 1);
    EXPECT_STREQ(env->transfer.dataset_attributes->label, "origin");
    EXPECT_STREQ(env->transfer.dataset_attributes->value_text, "test");
    ASSERT_EQ(attr_count(var(2)->extended_attributes), 1);
    EXPECT_STREQ(var(2)->extended_attributes->label, "unit");
    // Counts attributes of variables: "unit" is one, "origin" belongs to the dataset, and "scale
    // ." made none.
    EXPECT_EQ(env->transfer.variable_attribute_count, 1);
    EXPECT_TRUE(saw("Info:\tThe schema keyword \"FILE LABEL\" has been found and will be processed."));
    EXPECT_TRUE(saw("Info:\tReading KR Schema attribute [unit] for variable [score] as extended attribute"));
}

TEST_F(SchemaInput, LinesAndTokens) {
    write("s.dat", "");
    // The word after the data file's name is passed over, and a leading "+" or "-" does not keep a
    // keyword from being recognized. Comment lines and empty lines may stand inside a statement.
    ASSERT_EQ(read("FILE s.dat more\n"
                   "+DATA LIST\n"
                   "  a 1-2 {http://example.org/x}\n"
                   "\tb 3-4 {with \"//\" inside}\n"
                   "   // a comment line inside the statement\n"
                   "\n"
                   "  c 5-6 {Cee}(A2)\\t\n"
                   "-VARIABLE LABELS a 'one'\n"
                   "VALUE LABELS\n"
                   "  \\t 'x'\"ex\"'y  '\n"
                   "  'z' 'w'\n"),
              3)
        << error();
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
    // "//" cuts the line also inside brackets and quotes.
    EXPECT_STREQ(var(0)->label, "one");
    // The cut at "//" also removes the closing brace. The label then ends with its line, and "c"
    // on a later line is still read as the next variable.
    EXPECT_STREQ(var(1)->label, "with \"");
    EXPECT_STREQ(var(2)->label, "Cee");
    // "(A2)" follows the closing brace with no blank between them and is still read as the format.
    EXPECT_EQ(var(2)->type, kTypeString);
    // Tokens follow a closing quote without a separator; blanks before the quote are dropped; a
    // value at the end of a set has no label.
    ASSERT_EQ(var(2)->label_count, 3);
    // The five tokens pair up as x/ex, y/z and w/nothing, which gives three labels.
    EXPECT_STREQ(var(2)->labels[0].label, "ex");
    EXPECT_EQ(std::string(var(2)->labels[1].value_text), "y");
    EXPECT_STREQ(var(2)->labels[1].label, "z");
    EXPECT_EQ(var(2)->labels[2].label, nullptr);
    // A token starting with '~' ends its statement: the next word is read as a keyword.
    ASSERT_EQ(read("DATA LIST a 1-2\nVARIABLE LABELS a 'one' ~b x\n"), -1);
    EXPECT_EQ(error(), "Parse Error at line 2 - Cannot understand word: x");
}

TEST_F(SchemaInput, RangesGroupsAndWidths) {
    write("s.dat", "");
    // Five names share columns 1-10, ten share 11-30 and two share 31-39, so 5 + 10 + 2 = 17
    // variables. A "to" in small letters works too, and item01 to item10 keep their leading zero.
    // item10 comes out of both ranges and both are kept.
    ASSERT_EQ(read("DATA LIST item8 TO item12 1-10 item01 to item10 11-30 p q 31-39\n"), 17) << error();
    EXPECT_EQ(names(), (std::vector<std::string>{"item8", "item9", "item10", "item11", "item12", "item01", "item02",
                                                 "item03", "item04", "item05", "item06", "item07", "item08", "item09",
                                                 "item10", "p", "q"}));
    EXPECT_EQ(var(0)->print_width, 2);
    // The fifth name of the group starts after four fields of width 2: 4 * 2 = 8.
    EXPECT_EQ(var(4)->input_position, 8u);
    EXPECT_EQ(var(5)->input_position, 10u);
    EXPECT_EQ(var(15)->print_width, 4);  // (39 - 31 + 1) / 2
    EXPECT_EQ(var(15)->input_position, 30u);
    // Starts at 30 + 4. The division dropped a remainder, so column 39 belongs to neither p nor q.
    EXPECT_EQ(var(16)->input_position, 34u);
}

TEST_F(SchemaInput, FormatItems) {
    write("s.dat", "");
    // Date and time patterns are told apart by their parts: a date alone, a time alone, or both
    // together. (QQ2) is not a known format; it is reported, and e becomes a float like j, which
    // has no format at all.
    ASSERT_EQ(read("DATA LIST a 1-20 (S20) b 21-40 (A20) c 41-48 (F8.2) d 49-58 (%Y-%m-%d) e 59-60 (QQ2)\n"
                   " f 61-68 (%H:%M) g 69-88 (%m/%d/%Y %H:%M) h 89 (D12.3) i 90-92 (L) j 93-95\n"),
              10)
        << error();
    const int types[] = {kTypeTime, kTypeString,   kTypeFloat,  kTypeDate, kTypeFloat,
                         kTypeTime, kTypeDateTime, kTypeDouble, kTypeLong, kTypeFloat};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(var(i)->type, types[i]) << i;
    EXPECT_EQ(var(2)->implied_decimals, 2);
    EXPECT_EQ(var(7)->print_width, 12);  // a single column: the format's width
    EXPECT_TRUE(saw_containing("(QQ2)"));
    EXPECT_TRUE(saw("Info:\t Width of variable [h] is defined by the format with [12]."));
    // S20 and columns 1-20 agree, so the warning about differing widths must not appear.
    EXPECT_TRUE(saw("Warning: The format width [20] for variable [a] does not match the column offsets  [1-20], "
                    "width[20]   and will be ignored.") == false);
}

TEST_F(SchemaInput, MissingValueItems) {
    write("s.dat", "");
    // The three slots of a variable: a kind and a value for each, with kind 0 for an unused slot.
    struct Case {
        const char *item;
        uint8_t kinds[3];
        double values[3];
    };
    // In "[1, 2,3]" the blank ends the list after its first value. ">=5,<=9" closes a range, so
    // its lower bound gets kind 4; ">=9,<=5" encloses nothing and the lower bound keeps kind 2.
    // Strict bounds have kinds of their own, 5 and 6, and a minus sign within an exponent is part
    // of the number.
    const Case cases[] = {
        {"[1,2,3]", {1, 1, 1}, {1, 2, 3}},
        {"[1, 2,3]", {1, 0, 0}, {1, 0, 0}},
        {"[>=5,<=9]", {4, 3, 0}, {5, 9, 0}},
        {"[>=9,<=5]", {2, 3, 0}, {9, 5, 0}},
        {"[<-1.5e-05,>1e+20]", {5, 6, 0}, {-1.5e-05, 1e20, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        ASSERT_EQ(read(std::string("DATA LIST x 1-5 ") + c.item + "\n"), 1) << error();
        // Unused slots are compared too. The same environment reads one case after the other, so a
        // kind or value left over from the case before would show here.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(var(0)->missing_kind[k], c.kinds[k]);
            EXPECT_EQ(var(0)->missing_value[k], c.values[k]);
        }
    }
    EXPECT_EQ(read("DATA LIST x 1-5 [1;2]\n"), -1);
    // The message quotes the item from its opening bracket up to, but without, the closing one.
    EXPECT_EQ(error(), "Schema Error at line 1 - Error in Missing Values: [1;2");
}

TEST_F(SchemaInput, GapOverlapAndWidthMessages) {
    write("s.dat", "");
    // Columns 11 and 12 lie unused between a and b, which is reported. Between b and c just column
    // 21 is free, and c and d share columns 29 and 30. These are warnings, so all four variables
    // are still returned.
    ASSERT_EQ(read("DATA LIST a 1-10 b 13-20 c 22-30 d 29-35\n"), 4) << error();
    EXPECT_TRUE(saw("Warning: There is a gap between variables  [a] and [b]."));
    EXPECT_FALSE(saw_containing("[b] and [c]"));  // a gap of one column
    EXPECT_TRUE(saw("Warning: Variables  [c] and [d] overlap."));
    EXPECT_TRUE(saw("Info:\t Width [10] of variable [a] is defined by the column offset."));
    // Where columns and format disagree the columns win: 1-10 gives width 10, whatever F4 says.
    ASSERT_EQ(read("DATA LIST a 1-10 (F4)\n"), 1) << error();
    EXPECT_TRUE(
        saw("Warning: The format width [4] for variable [a] does not match the column offsets  [1-10], "
            "width[10]   and will be ignored."));
}

TEST_F(SchemaInput, ValueLabelForms) {
    write("s.dat", "");
    // The period after 3 ends the set of n. The tag \nobody belongs to no variable, and its set is
    // passed over without a failure.
    ASSERT_EQ(read("DATA LIST n 1-2 \\n s 3-30 (A28) \\s\n"
                   "VALUE LABELS \\n 1 One . 'System' ._ Under 3 .\n"
                   " \\s 'abcdefghijklmnopqrstuvwxyz' Long\n"
                   " \\nobody 5 Five\n"),
              2)
        << error();
    const Variable *n = var(0);
    // Four labels in all: 1 and 3 are ordinary, "." and "._" are missing codes.
    ASSERT_EQ(n->label_count + n->missing_label_count, 4u);
    EXPECT_EQ(n->missing_label_count, 2u);
    // The value "." has code 1 and "._" code 29. Though written before 3, they stand behind it in
    // the array, since ordinary labels come first.
    EXPECT_EQ(n->labels[2].missing_code, 1u);
    EXPECT_STREQ(n->labels[2].label, "System");
    EXPECT_EQ(n->labels[3].missing_code, 29u);
    EXPECT_EQ(n->labels[1].value, 3);
    EXPECT_EQ(n->labels[1].label, nullptr);  // the closing period is no label
    // Label values of strings are cut to 16 bytes by default: of 26 letters, a to p remain.
    EXPECT_EQ(std::string(var(1)->labels[0].value_text), "abcdefghijklmnop");
    // A quoted value makes a string label, which a numeric variable cannot take. The error gives
    // the line of the VALUE LABELS statement.
    EXPECT_EQ(read("DATA LIST n 1-2 \\n\nVALUE LABELS \\n 'a' A\n"), -1);
    EXPECT_EQ(error(), "Schema Error at line 2 - Attempt to apply string label to numeric variable: n");
}

TEST_F(SchemaInput, LongStringLabelValuesWithTheOption) {
    write("s.dat", "");
    // With this option on, the 26 letters are kept whole instead of being cut to 16. The three
    // blanks at the end of the quoted value are dropped all the same. It has to be set before the
    // schema is read.
    KR_SetOption(handle, 95, 1, nullptr);
    ASSERT_EQ(read("DATA LIST s 1-30 (A30) \\s\nVALUE LABELS \\s 'abcdefghijklmnopqrstuvwxyz   ' Long\n"), 1);
    EXPECT_EQ(std::string(var(0)->labels[0].value_text), "abcdefghijklmnopqrstuvwxyz");
}

TEST_F(SchemaInput, ErrorsCarryTheirTexts) {
    write("s.dat", "");
    struct Case {
        const char *schema;
        const char *message;
    };
    // Messages are compared character for character, trailing blanks included. Limits are tried
    // one step beyond: 64001 for the record length and a column, and 11 for the implied decimals.
    // "a1 TO a5 1-2" shares two columns among five names, 2 / 5 = 0, so no width is left.
    // Statements that refer to variables fail when no data list came before them.
    const Case cases[] = {
        {"DATA LIST a 1-2\nBOGUS x\n", "Parse Error at line 2 - Cannot understand word: BOGUS"},
        {"FIRST a\n", "Parse Error at line 1 - Cannot understand word: FIRST"},
        {"FORMAT wide\n", "Schema Error at line 1 - Expecting format type 'fixed' or 'delimited'"},
        {"FORMAT delimited\nDATA LIST a\n", "Expecting delmiter specification after \"delimited\" keyword"},
        {"FORMAT delimited pipes\n", "Schema Error at line 1 - Do not recognize delimiter 'pipes;"},
        {"VARIABLE LABELS a b\n", "Schema Error at line 1 - Data list must preceed variable labels statement"},
        {"VALUE LABELS \\a 1 b\n", "Schema Error at line 1 - Data list must preceed value labels statement"},
        {"ATTRIBUTES \\FILE a b\n", "Schema Error at line 1 - Data list must preceed the Attribute statement"},
        {"DATA LIST a 1-2\nVARIABLE LABELS z lab\n",
         "Schema Error at line 2 - Problem in Variable Label - invalid variable name: z"},
        {"DATA LIST a 1-2\nVARIABLE LABELS a\n", "Schema Error at line 2 - Problem in Variable Label - Missing label"},
        {"DATA LIST a 1-2\nVALUE LABELS 1 one\n", "Schema Error at line 2 - Expecting a label tag starting with \\"},
        {"DATA LIST a 1-2\nATTRIBUTES \\zz a b\n", "Schema Error at line 2 - Problem in Attributes - invalid name: zz"},
        {"DATA LIST a 1-2\nATTRIBUTES \\a\n", "Schema Error at line 2 - Problem in Attribute - Missing Attribute Name"},
        {"DATA LIST a 1-2\nATTRIBUTES \\a x\n",
         "Schema Error at line 2 - Problem in Attribute - Missing Attribute Value "},
        {"DATA LIST LRECL 64001 a 1-2\n", "Invalid record length 64001"},
        {"DATA LIST a b (F2) 1-4\n",
         "Schema Error at line 1 - expecting column specification - read: b.\nIn case of variable list it should "
         "include only 2 variables."},
        {"DATA LIST a 1-2 (F2.11)\n", "Schema Error at line 1 - Implied decimal points must be in the range 1-10"},
        {"DATA LIST a1 TO a5 1-2\n", "Schema Error at line 1 - The width of the variable [a1] is  not defined."},
        {"DATA LIST a 1-64001\n", "Schema Error at line 1 - Invalid column specification: 1-64001"},
        {"DATA LIST a 5-2\n", "Schema Error at line 1 - Invalid column specification: 5-2"},
        {"DATA LIST a1 TO a99999 1-2\n", "Schema Error at line 1 - Invalid variable range: a1 TO a99999"},
        {"DATA LIST a 1-2 (A999999)\n",
         "Schema Error at line 1 - The format width must lie in the range 1-64000: (A999999"},
        {"FILE nothere.dat\nDATA LIST a 1-2\n", "Cannot open data file: nothere.dat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.schema);
        // Any negative code will do, since the text is what tells these cases apart.
        EXPECT_LT(read(c.schema), 0);
        EXPECT_EQ(error(), c.message);
    }
    const std::string long_name(300, 'n');
    EXPECT_LT(read("DATA LIST " + long_name + " 1-2\n"), 0);
    // Position 0 means that the message starts with this text; what follows the bracket is left
    // open.
    EXPECT_EQ(error().find("Schema Error at line 1 - Variable name ["), 0u);
}

// ---- Data -------------------------------------------------------------------------------------

TEST_F(SchemaInput, FixedDataWithImpliedDecimalsAndUserMissing) {
    // F6.2 turns 12345 into 123.45. 99900 becomes 999.00, so the user-missing value 999 is
    // compared after scaling, and the field comes out empty. A number with a decimal point of its
    // own, 1.5, is not scaled.
    write("s.dat",
          "  1Ann       12345 01/02/2003\n"
          "  2Bob       99900 03/15/2004\n"
          "  3Zed        1.5  12/31/1999\n");
    EXPECT_EQ(convert("DATA LIST id 1-3 name 4-13 (A10) score 14-19 (F6.2) [999] when 20-29 (%m/%d/%Y)\n"),
              "\"id\",\"name\",\"score\",\"when\"\r\n"
              "1,\"Ann\",123.45,1/02/2003\r\n"
              "2,\"Bob\",,3/15/2004\r\n"
              "3,\"Zed\",1.5,12/31/1999\r\n");
}

TEST_F(SchemaInput, RecordsOfTwoLinesAndFirstLine) {
    // FIRST LINE counts in whole cases: with two lines to a case, starting at the third skips (3 -
    // 1) * 2 = 4 lines, h1 to h4.
    write("s.dat", "h1\nh2\nh3\nh4\n 1\nA\n 2\nB\n");
    EXPECT_EQ(convert("FIRST LINE 3\nDATA LIST n 1-2 /2 s 1-2 (A2)\n"), "\"n\",\"s\"\r\n1,\"A\"\r\n2,\"B\"\r\n");
}

// The records follow the line DATA in the schema file itself, so no s.dat is written. In the
// mark's literal the text is split after \xBF because the D and A of DATA are hex digits and would
// be taken into the escape.
TEST_F(SchemaInput, InlineDataFollowDataStatement) {
    EXPECT_EQ(convert("DATA LIST a 1-2 b 3-4 (A2)\nDATA\n 1xy\n 2zw\n", 53, "s.krsdat"),
              "\"a\",\"b\"\r\n1,\"xy\"\r\n2,\"zw\"\r\n");
    // A UTF-8 byte-order mark before the schema is passed over.
    EXPECT_EQ(convert("\xEF\xBB\xBF" "DATA LIST a 1-2\nDATA\n 3\n", 53, "s.krsdat"), "\"a\"\r\n3\r\n");
}

TEST_F(SchemaInput, DelimitedAndFreeLayouts) {
    // The quotes protect the delimiter inside "fi;ve". The second line ends right after a
    // delimiter, so its third field is empty and is read as missing.
    write("s.dat", "1;two;3.5\n4;\"fi;ve\";\n");
    EXPECT_EQ(convert("FORMAT delimited semicolons\nDATA LIST a b (A10) c\n", 55, "s.krsd"),
              "\"a\",\"b\",\"c\"\r\n1,\"two\",3.5\r\n4,\"fi;ve\",\r\n");
    // Field numbers 2, 1, 3 keep the free layout; 1, 2, 3 read as delimited.
    EXPECT_EQ(convert("FORMAT free \\;\nDATA LIST b 2 (A10) a 1 c 3\n", 46, "s.krs"),
              "\"b\",\"a\",\"c\"\r\n\"two\",1,3.5\r\n\"fi;ve\",4,\r\n");
    ASSERT_EQ(read("FORMAT free \\;\nDATA LIST a 1 b 2 (A10) c 3\n", 46), 3);
    // The schema was opened as format 46, but fields numbered in their natural order switch the
    // transfer to the delimited reader, and the format id follows as 55.
    EXPECT_EQ(env->transfer.read_record, txt_read_delimited_record);
    EXPECT_EQ(env->transfer.input_format_id, 55);
    ASSERT_EQ(read("FORMAT delimited commas\nDATA LIST x1 TO x3 2\n", 55), 3);
    // The number after a range belongs to its first name: x1 is field 2, x2 field 3 and x3 field
    // 4, which is position 3 counted from 0.
    EXPECT_EQ(var(2)->input_position, 3u);
}

TEST_F(SchemaInput, DataFileResolution) {
    // The mixed case is deliberate: neither "data.dat" in FILE nor the default made from
    // "data.krs" matches it letter by letter.
    write("Data.DAT", " 7\n");
    // A path elsewhere: the file of that name in the schema's directory, found without case.
    EXPECT_EQ(convert("FILE C:\\elsewhere\\data.dat\nDATA LIST a 1-2\n"), "\"a\"\r\n7\r\n");
    EXPECT_TRUE(saw_containing("will be used for reading data."));
    // Without FILE: the schema's name with ".dat".
    EXPECT_EQ(convert("DATA LIST a 1-2\n", 46, "data.krs"), "\"a\"\r\n7\r\n");
    // Drops the messages of the conversions above, so the checks below can be met just by the
    // failing open.
    messages.clear();
    EXPECT_LT(read("FILE sub/missing.dat\nDATA LIST a 1-2\n"), 0);
    // The error repeats the name as FILE gives it, while the logged message also tells which
    // directory was searched.
    EXPECT_EQ(error(), "Cannot open data file: sub/missing.dat");
    EXPECT_TRUE(
        saw("Error:\t The data file [sub/missing.dat] defined by the user was not found in the input directory [" +
            dir.path() + "/]."));
    messages.clear();
    EXPECT_LT(read("DATA LIST a 1-2\n", 46, "none.krs"), 0);
    // No FILE statement means there is no name to repeat, so the error ends after the colon. The
    // assumed path stands in the logged message.
    EXPECT_EQ(error(), "Cannot open data file: ");
    EXPECT_TRUE(saw("Error:\t The data file [" + dir.file("none.dat") + "] assumed by default was not found."));
}

TEST_F(SchemaInput, WideByteOrderMarksAreRefused) {
    // The length 10 must be given: the text holds NUL bytes, and without it the string would end
    // at the first one. The mark stands in a literal of its own because the D after it would be
    // read as part of the hex escape.
    const std::string utf16(
        "\xFF\xFE"
        "D\0A\0T\0A\0",
        10);
    EXPECT_EQ(read(utf16, 46), -798);
    EXPECT_TRUE(
        saw("Error:\t Korrapin cannot read the Schema file because it uses UTF-16LE encoding. Please save the "
            "Schema file in UTF-8 or a multibyte encoding and repeat the transfer."));
    EXPECT_EQ(read(utf16, 55, "s.krsd"), -798);
    // Asks for no more than another result: the inline format may still fail on these bytes, but
    // not with this code.
    EXPECT_NE(read(utf16, 53, "s.krsdat"), -798);  // not probed
}

TEST_F(SchemaInput, DelimitedSchemaLeavesTheNextCsvScanAlone) {
    write("plain.csv", "name,age\nann,3\nbob,4\n");
    const std::string out = dir.file("first.csv");
    // The first conversion gives the text to compare with, made before any schema has been read in
    // this environment.
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("plain.csv").c_str(), 18, out.c_str()), 2);
    const std::string first = read_file(out);
    // "|" differs from the comma of the plain file. If the schema's delimiter stayed behind in the
    // environment, the last conversion would split "name,age" differently.
    write("s.dat", "1|2\n");
    ASSERT_EQ(convert("FORMAT delimited \\|\nDATA LIST a b\n", 55, "s.krsd"), "\"a\",\"b\"\r\n1,2\r\n");
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("plain.csv").c_str(), 18, out.c_str()), 2);
    EXPECT_EQ(read_file(out), first);
}

TEST_F(SchemaInput, NoOptIsToldOnceAndAnswered) {
    write("s.dat", "");
    // The keyword stands twice, before and after the data list. Neither place is an error, nor is
    // the word behind the second one.
    ASSERT_EQ(read("NO-OPT\nDATA LIST a 1-2\nNO-OPT again\n"), 1);
    // Starts at a value the query does not give, so the check below proves that it was written.
    int flag = -1;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 134, &flag, nullptr), 0);
    EXPECT_EQ(flag, 1);
    int told = 0;
    // Counted rather than looked up with saw(), which cannot tell one message from two.
    for (const auto &m : messages)
        told += m.text == "Info:\tThe schema keyword \"NO-OPT\" has been found, optimization will be turned off.";
    EXPECT_EQ(told, 1);
}

TEST_F(SchemaInput, Latin1SchemaWithEncoding) {
    // One byte for the accented letter, so the digit is in column 6, where the schema puts n.
    write("s.dat", "caf\xE9 1\n");
    ASSERT_EQ(read("ENCODING ISO-8859-1\nDATA LIST w 1-4 (A4) \\w n 6 {N\xE9}\nVARIABLE LABELS w 'Th\xE9'\n"
                   "VALUE LABELS \\w 'caf\xE9' 'Caf\xE9 cr\xE8me'\n"),
              2)
        << error();
    // The text is converted when read: the single byte 0xE9 arrives in the dictionary as the two
    // bytes 0xC3 0xA9.
    EXPECT_STREQ(var(0)->label, "Th\xC3\xA9");
    EXPECT_STREQ(var(1)->label, "N\xC3\xA9");  // the line right after ENCODING
    EXPECT_STREQ(var(0)->labels[0].label, "Caf\xC3\xA9 cr\xC3\xA8me");
    // Closes the input before its data file is written anew.
    KR_CloseFiles(handle);
    // A field of five bytes: the UTF-8 text needs room for its two-byte character.
    write("s.dat", "caf\xE9  1\n");
    EXPECT_EQ(convert("ENCODING ISO-8859-1\nDATA LIST w 1-5 (A5) n 7\n"), "\"w\",\"n\"\r\n\"caf\xC3\xA9\",1\r\n");
}

TEST_F(SchemaInput, Latin1DelimitedDataAndStringsWithoutWidth) {
    write("s.dat", "caf\xE9,1\n");
    EXPECT_EQ(convert("ENCODING ISO-8859-1\nFORMAT delimited commas\nDATA LIST w (A) n {N\xE9}\n", 55, "s.krsd"),
              "\"w\",\"n\"\r\n\"caf\xC3\xA9\",1\r\n");
    // Read again just for the dictionary, which convert() does not show.
    ASSERT_EQ(read("ENCODING ISO-8859-1\nFORMAT delimited commas\nDATA LIST w (A) n {N\xE9}\n", 55, "s.krsd"), 2);
    // "(A)" gives no width, so the variable is set to 255.
    EXPECT_EQ(var(0)->print_width, 255);
    EXPECT_STREQ(var(1)->label, "N\xC3\xA9");
    KR_CloseFiles(handle);
    // Forty characters come through whole, so a string without a width is not cut to some short
    // default.
    write("s.dat", std::string(40, 'x') + ",1\n");
    EXPECT_EQ(convert("FORMAT delimited commas\nDATA LIST w (A) n\n", 55, "s.krsd"),
              "\"w\",\"n\"\r\n\"" + std::string(40, 'x') + "\",1\r\n");
}

TEST_F(SchemaInput, JapaneseEncodingsTakeTheirTagCharacters) {
    write("s.dat", "");
    // Under SHIFT_JIS the byte 0x5C reads as a yen sign, under CP932 as a backslash.
    for (const char *encoding : {"SHIFT_JIS", "CP932"}) {
        SCOPED_TRACE(encoding);
        ASSERT_EQ(read(std::string("ENCODING ") + encoding +
                       "\nDATA LIST a 1-2 \x5C"
                       "t\nVALUE LABELS \x5C"
                       "t 1 one\n"),
                  1)
            << error();
        // The byte 0x5C introduced the tag in both encodings and is not part of the stored name.
        // Had it been read as an ordinary character, data list and label set would not have met
        // under this tag.
        EXPECT_STREQ(var(0)->label_set_name, "t");
        EXPECT_EQ(var(0)->label_count, 1);
    }
}

TEST_F(SchemaInput, TheCommandConverts) {
    write("s.dat", " 1 2\n");
    // Three ways to the same records: s.krs finds s.dat by its own name, d.krsd names its file in
    // FILE, and i.krsdat carries its records after DATA.
    write("s.krs", "DATA LIST a 1-2 b 3-4\n");
    write("d.krsd", "FORMAT delimited commas\nFILE s.csvdata\nDATA LIST a b\n");
    write("s.csvdata", "1,2\n");
    write("i.krsdat", "DATA LIST a 1-2 b 3-4\nDATA\n 1 2\n");
    for (const char *name : {"s.krs", "d.krsd", "i.krsdat"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file(std::string(name) + ".csv");
        // No format is given, so the tool has to tell it from the extensions. Its output is thrown
        // away; the exit status and the file are what count.
        const std::string command = std::string(KR_TOOL_PATH) + " " + dir.file(name) + " " + out + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(read_file(out), "\"a\",\"b\"\r\n1,2\r\n");
    }
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// Reads every record of the open input through the read-only exports: the first variable's
// values, as numbers.
std::vector<double> first_values(int handle) {
    std::vector<double> out;
    // The loop ends at any nonzero result, be it the end of the data or an error. Callers
    // therefore compare the whole list, which would come out short after an error.
    while (KR_ReadRecord(handle) == 0) {
        void *value = nullptr;
        int type_class = -1;
        const int missing = KR_GetVarData(handle, 0, &value, &type_class);
        // A missing value is entered as -1, which no test file here contains, so a wrongly read
        // header line would show in the list.
        out.push_back(missing == 0 ? *static_cast<double *>(value) : -1);
    }
    return out;
}

TEST_F(SchemaInput, RestoredPositionSkipsTheFirstLinesAgain) {
    struct Case {
        const char *schema;
        int id;
        const char *data;
    };
    // In all four layouts one line lies before the records. The third names field 2 before field
    // 1, which keeps the free reader, and its first variable is b. In the fourth the line to skip
    // is the one after DATA, and s.dat stays empty.
    const Case cases[] = {
        {"FIRST LINE 2\nDATA LIST a 1-2\n", 46, "hh\n 1\n 2\n"},
        {"FIRST LINE 2\nFORMAT delimited commas\nDATA LIST a\n", 55, "h\n1\n2\n"},
        {"FIRST LINE 2\nFORMAT free commas\nDATA LIST b 2 a 1\n", 55, "h,h\n1,1\n2,2\n"},
        {"FIRST LINE 2\nDATA LIST a 1-2\nDATA\nhh\n 1\n 2\n", 53, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.schema);
        write("s.dat", c.data);
        ASSERT_GT(read(c.schema, c.id), 0) << error();
        KR_SelectAllVars(handle);
        ASSERT_EQ(KR_InitReadOnly(handle), 0) << error();
        // Saved before the first record is read, so restoring has to lead back to record one,
        // behind the skipped line, and not to the top of the file.
        ASSERT_EQ(KR_SavePosn(handle), 0);
        EXPECT_EQ(first_values(handle), (std::vector<double>{1, 2}));
        ASSERT_EQ(KR_RestorePosn(handle), 0) << error();
        // The same list again: "hh" read as a record would add a leading entry, and a position too
        // far on would lose the 1.
        EXPECT_EQ(first_values(handle), (std::vector<double>{1, 2}));
        // The next pass rewrites s.dat, so this pass must let go of it first.
        KR_CloseFiles(handle);
    }
}

}  // namespace
}  // namespace kr
