// Fixed-column text: layout files read and written, records read through a layout or the
// caller's columns, records written at the layout's columns, and whole conversions through files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/option_slots.h"
#include "core/output_staging.h"
#include "formats/sheets_db/fixed_record.h"
#include "formats/text/fixed_text.h"
#include "formats/text/layout_file.h"
#include "formats/text/text_settings.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "tests/support/scripted_input.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_fixture.h"

namespace kr {
namespace {

// Checks fixed-column text in both directions, first in memory and then through files and the
// public calls. A reading test supplies data with input(), has read_layout() turn a layout text
// into variables, adjusts those if needed, calls lay_out() to place them in the record buffer, and
// collects the values with records(). That order matters, because the buffer is arranged from the
// variables as they stand at lay_out(). FixedLayoutWrite reuses the same environment for a
// dictionary made by hand and the layouts and records written from it. The tests on files cover
// what needs real names: finding the layout, staging and clean-up.
struct FixedText : test::TextEnv {
    // The layout read over the prepared variables, as the dictionary step of format 19 reads it.
    int read_layout(const std::string &layout) {
        // The results tell the failures apart: -2 for a reader that did not open, -3 for an error
        // raised inside guarded(), and otherwise what layout_read returned, such as -1 for a
        // layout without fields.
        if (txt_open_reader(env) == nullptr) return -2;
        // The stream reads the string's own memory, hence the cast; mode "rb" never writes to it,
        // and it is closed before the string can go away.
        std::FILE *f = fmemopen(const_cast<char *>(layout.data()), layout.size(), "rb");
        int rc = guarded(env, -3, [&] { return layout_read(env, f); });
        std::fclose(f);
        // Drops the reader's stream and rewinds the file, so that records() starts at the first
        // byte of the data.
        env->transfer.text_io.stream.reset();
        fobj_seek64(env->transfer.input_file, 0, SEEK_SET);
        return rc;
    }
    // Reads every record: each as the texts of its selected values ("." for a missing value).
    std::vector<std::string> records() {
        std::vector<std::string> out;
        // The bound keeps a reader that never reports its end from hanging the test.
        for (int guard = 0; guard < 100; ++guard) {
            // A normal end comes back as -1; -9 means that reading raised an error.
            int rc = guarded(env, -9, [&] { return txt_read_fixed_record(env); });
            if (rc != 0) {
                last_rc = rc;
                break;
            }
            std::string line;
            int i = 0;
            // The index advances for unselected variables as well, because text(i) and number(i)
            // count along the whole list.
            for (Variable *v = env->transfer.variables; v != nullptr; v = v->next, ++i) {
                if (!v->selected) continue;
                // The bar depends on the line having text already, so an empty first value leaves
                // no bar: "" and "b" give "b", not "|b".
                if (!line.empty()) line += "|";
                if (v->missing_now != 0) line += ".";
                else if (v->type == kTypeString) line += text(i);
                else {
                    std::ostringstream s;
                    // Streams print six significant digits by default, enough for the values
                    // compared here but not for a time of day.
                    s << number(i);
                    line += s.str();
                }
            }
            out.push_back(line);
        }
        return out;
    }
    // Result of the read that ended records(): -1 at the end of the data, -9 after a raised error.
    int last_rc = 0;
};

TEST_F(FixedText, LayoutFieldsPlaceNumbersAndStrings) {
    input("  12Smith     \r\n");
    // A field line gives name, type, width, decimals and a start column counted from 0. ID takes
    // columns 0 to 3 and NAME the ten from 4, whose trailing blanks are dropped.
    ASSERT_EQ(read_layout("[people]\r\nFiletype=Fixed\r\nCharSet=ascii\r\nField1=ID,Number,4,0,0\r\n"
                          "Field2=NAME,Char,10,0,4\r\n"),
              0);
    ASSERT_EQ(names(), (std::vector<std::string>{"ID", "NAME"}));
    EXPECT_EQ(types(), (std::vector<int>{kTypeInt, kTypeString}));
    EXPECT_EQ(widths(), (std::vector<int>{4, 10}));
    lay_out();
    EXPECT_EQ(records(), (std::vector<std::string>{"12|Smith"}));
    EXPECT_EQ(last_rc, -1);
}

TEST_F(FixedText, DecimalsAreImpliedOnlyWithoutAPoint) {
    // With two decimals declared, 001234 has no point and is divided by 100 to give 12.34; 12.345
    // has its own point and keeps all three of its decimals.
    input("001234\n12.345\n");
    ASSERT_EQ(read_layout("Field1=AMT,Float,6,2,0\n"), 0);
    lay_out();
    EXPECT_EQ(records(), (std::vector<std::string>{"12.34", "12.345"}));
}

TEST(LayoutChars, CharacterTexts) {
    struct Case {
        const char *text;
        // Digits are a character code, so "44" is a comma and "9" a tab, not the digit 9. "\b"
        // means a blank rather than a backspace, as does an empty text, and an escape that is not
        // known gives the null character.
        char c;
    } cases[] = {{"44", ','}, {"\\t", '\t'}, {"", ' '}, {"\\b", ' '}, {"\\0", '\0'}, {"\\x", '\0'}, {";", ';'}, {"9", '\t'}};
    for (const Case &c : cases) EXPECT_EQ(txt_parse_schema_char(c.text), c.c) << c.text;
    // Room for a two-character escape and its terminator.
    char out[3];
    // The opposite direction: a blank goes out as "\b", which stays visible in the file and reads
    // back as a blank, while a comma is written as itself and not as 44.
    const char written[][3] = {"\\0", "\\b", "\\t", ","};
    const char chars[] = {'\0', '\b', '\t', ','};
    for (int i = 0; i < 4; ++i) {
        txt_schema_char_text(chars[i], out);
        EXPECT_STREQ(out, written[i]);
    }
}

TEST(LayoutTypes, WordsWithoutCaseAndEverythingElseAString) {
    struct Case {
        const char *word;
        // Type 1 is the string type, and unknown words fall back to it. "double" and "integer" are
        // among those, so a layout using them yields text, not numbers.
        int type;
    } cases[] = {{"Char", 1},  {"DATE", 7},  {"float", 5},     {"LongInt", 4}, {"number", 3},
                 {"time", 8}, {"TimeStamp", 9}, {"double", 1}, {"integer", 1}, {"", 1}};
    for (const Case &c : cases) EXPECT_EQ(txt_schema_type(c.word), c.type) << c.word;
}

TEST_F(FixedText, SettingsKeysMatchByPrefixAndWithoutCase) {
    input("x\n");
    // Keys may be shortened but not lengthened: "SEP" sets the separator, while "Date-Formats"
    // leaves the pattern of the line before untouched. "Delim" names the quote, not the separator,
    // and "\0" switches it off. Field9 is the sole field and becomes the first variable, so its
    // number does not reserve a place.
    ASSERT_EQ(read_layout("  SEP = 44\nDelim=\\0\nnames=In-file\nDec=,\nDate-Punct=-\n"
                          "Date-Format=%d.%m.%Y\nDate-Formats=%Y\nField9 = A , Char , 1 , 0 , 0\n"),
              0);
    // A reference, so the checks after the later read_layout() calls see the new settings.
    const TextOptions &o = env->text_options;
    EXPECT_EQ(o.input_delimiter, ',');
    EXPECT_EQ(o.input_quote, '\0');
    EXPECT_EQ(o.names_line, 1);
    EXPECT_EQ(o.decimal_point, ',');
    EXPECT_EQ(o.date_separator, '-');
    // The layout's punctuation is taken, yet the flag stays down.
    EXPECT_FALSE(o.date_separator_set);
    EXPECT_STREQ(env->date_patterns[kInputPatternSlot], "%d.%m.%Y");
    EXPECT_EQ(names(), (std::vector<std::string>{"A"}));
    // The later of two lines with the same key wins, so the tab checked below comes from the
    // escape. The field line also shows that decimals and position may be left out.
    ASSERT_EQ(read_layout("Separator=\t\nSeparator=\\t\nNames=no\nField1=A,Char,1\n"), 0);
    EXPECT_EQ(o.input_delimiter, '\t');
    EXPECT_EQ(o.names_line, 0);
    // An empty value means a blank, replacing the tab of the layout before.
    ASSERT_EQ(read_layout("Separator=\nField1=A,Char,1\n"), 0);
    EXPECT_EQ(o.input_delimiter, ' ');
}

TEST_F(FixedText, ALayoutWithoutFieldsOrWithABadDateOrderFails) {
    input("x\n");
    // The two failures arrive differently: a layout without fields is a plain -1, whereas a bad
    // date order raises an error, which guarded() turns into -3 and which leaves its text in the
    // message.
    EXPECT_EQ(read_layout("[x]\nFiletype=Fixed\nCharSet=ascii\n"), -1);
    EXPECT_EQ(read_layout("Date-Order=YDM\nField1=A,Char,1,0,0\n"), -3);
    EXPECT_STREQ(env->transfer.message, "Invalid date order YDM");
}

TEST_F(FixedText, MoreFieldLinesThanPreparedVariablesAddVariables) {
    input("abcdef\n");
    // Four field lines follow, twice this number; C and D must still get variables and values.
    env->text_options.max_columns = 2;
    ASSERT_EQ(read_layout("Field1=A,Char,1,0,0\nField2=B,Char,1,0,1\nField3=C,Char,1,0,2\nField4=D,Char,3,0,3\n"), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C", "D"}));
    lay_out();
    EXPECT_EQ(records(), (std::vector<std::string>{"a|b|c|def"}));
}

TEST_F(FixedText, FieldsEndWithTheirLine) {
    // The second record's line stops inside NAME and before CODE: NAME keeps what is there and
    // nothing of the longer line before it, CODE is missing.
    input("  12Smithson  77\n   3Li\n");
    // The second line has six characters: ID uses 0 to 3, NAME gets those at 4 and 5, and CODE at
    // 14 lies past the end. If the field were not cleared, NAME would show "Liithson", mixed with
    // the record before.
    ASSERT_EQ(read_layout("Field1=ID,Number,4,0,0\nField2=NAME,Char,10,0,4\nField3=CODE,Number,2,0,14\n"), 0);
    lay_out();
    EXPECT_EQ(records(), (std::vector<std::string>{"12|Smithson|77", "3|Li|."}));
}

TEST_F(FixedText, MultiLineRecordsAndBlankLines) {
    // Record lines come from the caller's columns here (the layout file has no line field): the
    // second line holds only an unselected variable, yet both lines belong to each record.
    input("A1\n\nzz\n\n\nB2\nyy\n");
    ASSERT_EQ(read_layout("Field1=L,Char,1,0,0\nField2=N,Number,1,0,1\nField3=U,Char,2,0,0\n"), 0);
    // Lines within a record count from 0, so U sits on the second. This has to be set before
    // lay_out().
    var(2)->input_line = 1;
    lay_out();
    // U still claims its line when unselected. Were it ignored, "zz" would be read as a record of
    // its own and add "z|." to the result.
    var(2)->selected = 0;
    EXPECT_EQ(records(), (std::vector<std::string>{"A|1", "B|2"}));
    EXPECT_EQ(last_rc, -1);
}

TEST_F(FixedText, RecordsWithoutValuesAreDroppedUnlessBlankRowsAreUsed) {
    // The first line is blank and "--" is no number, so both leave N missing and are dropped; 12
    // remains.
    input("  \n12\n--\n");
    ASSERT_EQ(read_layout("Field1=N,Number,2,0,0\n"), 0);
    lay_out();
    EXPECT_EQ(records(), (std::vector<std::string>{"12"}));
    // The first pass used up the data, so input and layout are set up again before the option
    // changes.
    input("12\n--\n");
    ASSERT_EQ(read_layout("Field1=N,Number,2,0,0\n"), 0);
    lay_out();
    // The option takes effect even after lay_out(), since it is consulted when records are read:
    // "--" now stays as a record with a missing value.
    ASSERT_EQ(KR_SetOption(handle, kOptAsciiBlankRows, 2, nullptr), 0);
    EXPECT_EQ(records(), (std::vector<std::string>{"12", "."}));
}

TEST_F(FixedText, ACutMultiLineRecordIsAnError) {
    // The data stop after B2, the first of the second record's two lines. The complete record is
    // still delivered, and the cut one must raise an error instead of passing for a normal end,
    // which would give -1.
    input("A1\nxx\nB2\n");
    ASSERT_EQ(read_layout("Field1=L,Char,1,0,0\nField2=U,Char,2,0,0\n"), 0);
    var(1)->input_line = 1;
    lay_out();
    EXPECT_EQ(records(), (std::vector<std::string>{"A|xx"}));
    EXPECT_EQ(last_rc, -9);
    EXPECT_NE(std::string(env->transfer.message).find("end inside record"), std::string::npos)
        << env->transfer.message;
}

TEST_F(FixedText, StringsKeepTrailingBlanksForTheFrontEnd) {
    input("ab  |\n");
    ASSERT_EQ(read_layout("Field1=S,Char,4,0,0\n"), 0);
    lay_out();
    // With caller kind 1 the field keeps its full four characters; without it the string would
    // come back as "ab", as "Smith" does in the first test.
    caller_kind(env) = 1;
    EXPECT_EQ(records(), (std::vector<std::string>{"ab  "}));
}

TEST_F(FixedText, DatesReadWithTheLayoutsPattern) {
    input("03/15/2004|10:20:30\n");
    ASSERT_EQ(read_layout("Date-Format=%m/%d/%Y\nField1=D,Date,10,0,0\nField2=T,Time,8,0,11\n"), 0);
    lay_out();
    // Reads the one record directly, because records() would round the values to six digits.
    ASSERT_EQ(guarded(env, -9, [&] { return txt_read_fixed_record(env); }), 0);
    EXPECT_EQ(missing(0), 0);
    // Dates are day counts: 38061 days lead from 30 December 1899 to 15 March 2004. Times are
    // fractions of a day, here 37230 seconds of 86400, about 0.4309.
    EXPECT_DOUBLE_EQ(number(0), 38061);
    EXPECT_NEAR(number(1), (10 * 3600 + 20 * 60 + 30) / 86400.0, 1e-6);
}

// ---- Writing ------------------------------------------------------------------------------------

struct FixedLayoutWrite : FixedText {
    std::string layout_text(int id) {
        char *data = nullptr;
        size_t size = 0;
        std::FILE *f = open_memstream(&data, &size);
        EXPECT_EQ(layout_write(env, f, "sales", id), 0);
        // The memory stream sets the pointer and size for good when it is closed, so the string is
        // built after this. The buffer comes from malloc and is the caller's to free.
        std::fclose(f);
        std::string out(data, size);
        std::free(data);
        return out;
    }
    // X asks for a print width of 8 but is written 20 wide in the layouts below, while S and D
    // keep theirs. Columns therefore cannot be worked out from print_width alone.
    void dictionary() {
        input("");
        var_list_alloc(env, 3);
        const struct {
            const char *name;
            int type, width, decimals;
        } vars[] = {{"X", kTypeFloat, 8, 2}, {"S", kTypeString, 8, 0}, {"D", kTypeDate, 10, 0}};
        for (int i = 0; i < 3; ++i) {
            var_set_name(env, var(i), vars[i].name);
            var(i)->type = static_cast<uint16_t>(vars[i].type);
            var(i)->print_width = vars[i].width;
            var(i)->decimals = static_cast<uint8_t>(vars[i].decimals);
        }
        lay_out();
    }
};

TEST_F(FixedLayoutWrite, FixedOutputFieldLinesCarryTheColumns) {
    dictionary();
    env->transfer.output_format_id = 19;
    // Needs the variables and the output format set above.
    fixed_set_widths(env);
    // Each start is the sum of the widths before it: X at 0, S at 20, D at 20 + 8 = 28, and the
    // record ends at 28 + 10 = 38.
    EXPECT_EQ(layout_text(19),
              "[sales]\r\nFiletype=Fixed\r\nDate-Format=%m/%d/%y\r\nTime-Format=%H:%M:%S\r\n"
              "DateTime-Format=%m/%d/%y %H:%M:%S\r\nCharSet=ascii\r\nField1=X,Float,20,2,0\r\n"
              "Field2=S,Char,8,0,20\r\nField3=D,Date,10,0,28\r\n");
    // The layout in force is the one the file describes.
    EXPECT_EQ(env->transfer.fixed_output.record_length, 38u);
    EXPECT_EQ(var(2)->output_position, 28u);
}

TEST_F(FixedLayoutWrite, DelimitedOutputNamesItsSeparatorQuoteAndNamesLine) {
    dictionary();
    // In the text written, this character goes under Separator and the quote under Delimiter.
    // Field lines of delimited output carry no start column, since the separator decides where a
    // value begins.
    env->text_options.input_delimiter = '\t';
    env->text_options.input_quote = '"';
    env->text_options.write_names = 0;
    env->text_options.date_separator_set = 1;
    env->text_options.date_separator = '.';
    // Order 2 appears as DMY, on a Date-Order line in place of the patterns that the fixed layout
    // carries.
    txt_set_date_order(env, 2);
    EXPECT_EQ(layout_text(18),
              "[sales]\r\nFiletype=Varying\r\nDelimiter=\"\r\nSeparator=\\t\r\nNames=not-in-file\r\n"
              "Date-Order=DMY\r\nDate-Punctuation=.\r\nDec-Point=.\r\nCharSet=ascii\r\n"
              "Field1=X,Float,20,2\r\nField2=S,Char,8,0\r\nField3=D,Date,10,0\r\n");
}

TEST_F(FixedLayoutWrite, RecordsFollowTheLayoutWritten) {
    dictionary();
    output(19);
    fixed_set_widths(env);
    // The text is not looked at; the call is made so that the record below is written after a
    // layout, whose columns it must match.
    layout_text(19);
    double x = 1.25, d = 38061;
    // Values are copied as bytes to the variable's offset, which avoids relying on the buffer
    // being aligned for a double.
    std::memcpy(env->transfer.record_buffer + var(0)->offset, &x, 8);
    std::strcpy(reinterpret_cast<char *>(env->transfer.record_buffer + var(1)->offset), "abc");
    std::memcpy(env->transfer.record_buffer + var(2)->offset, &d, 8);
    ASSERT_EQ(txt_write_fixed_record(env), 0);
    // 1.25 is right-aligned in 20 columns, "abc" is padded on the right to 8, and the date fills
    // 10, with a four-digit year although the layout's pattern says %y.
    EXPECT_EQ(written(), "                1.25abc     03/15/2004\r\n");
}

// ---- Files --------------------------------------------------------------------------------------

using kr::test::read_file;
void spit(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

TEST(FixedTextFiles, AMissingLayoutIsRequired) {
    test::TempDir dir;
    spit(dir.file("data.txt"), "12\n");
    int h = KR_OpenEnvironment();
    // Opening succeeds without a layout; its absence is reported when the dictionary is read.
    ASSERT_EQ(KR_OpenInputFile(h, 19, dir.file("data.txt").c_str()), 0);
    EXPECT_LT(KR_ReadDict(h), 0);
    EXPECT_STREQ(KR_GetErrorMsg(h), "Schema (file layout) is required to read fixed format files");
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

TEST(FixedTextFiles, LayoutFoundInEitherCaseAndTheDataConvertBack) {
    test::TempDir dir;
    // AMT is declared four wide, but both lines end after three characters of it, and the values
    // carry their own point, so the two declared decimals do not scale them.
    spit(dir.file("in.dat"), "  12Smith     1.5\r\n   7Li        .25\r\n");
    // The layout is found under a lower-case extension, while the one written below gets an
    // upper-case one.
    spit(dir.file("in.sch"), "[in]\r\nFiletype=Fixed\r\nField1=ID,Number,4,0,0\r\nField2=NAME,Char,10,0,4\r\n"
                             "Field3=AMT,Float,4,2,14\r\n");
    int h = KR_OpenEnvironment();
    // Asks for a layout beside the data, so it must come before the transfer.
    KR_TxtWriteSchema(h, 1);
    ASSERT_EQ(KR_TransferData(h, 19, dir.file("in.dat").c_str(), 19, dir.file("out.txt").c_str()), 2)
        << KR_GetErrorMsg(h);
    EXPECT_EQ(read_file(dir.file("out.txt")),
              "    12Smith                      1.5\r\n     7Li                        0.25\r\n");
    // Widths are those of the output, not of the input: ID grows from 4 to 6 and AMT from 4 to 20,
    // which moves NAME to 6 and AMT to 16.
    EXPECT_EQ(read_file(dir.file("out.SCH")),
              "[out]\r\nFiletype=Fixed\r\nDate-Format=MDY\r\nTime-Format=hms\r\n"
              "DateTime-Format=MDYhms\r\nCharSet=ascii\r\nField1=ID,Float,6,0,0\r\n"
              "Field2=NAME,Char,10,0,6\r\nField3=AMT,Float,20,2,16\r\n");
    // The written pair reads back as the same values.
    ASSERT_EQ(KR_TransferData(h, 19, dir.file("out.txt").c_str(), 18, dir.file("back.csv").c_str()), 2)
        << KR_GetErrorMsg(h);
    EXPECT_EQ(read_file(dir.file("back.csv")), "\"ID\",\"NAME\",\"AMT\"\r\n12,\"Smith\",1.5\r\n7,\"Li\",0.25\r\n");
    KR_CloseEnvironment(h);
}

// A failed transfer leaves neither the data nor the layout written beside them; a finished one
// keeps both. The failures are a read error in the middle of the records and a full disk under
// the output's last block, written at close.
TEST(FixedTextFiles, AFailedTransferDeletesTheLayoutWithTheData) {
    enum Failure { none, read_error, disk_full };
    for (const Failure failure : {none, read_error, disk_full}) {
        test::TempDir dir;
        int h = KR_OpenEnvironment();
        Environment *env = env_lookup(h);
        test::ScriptedInput input;
        input.columns = {{"ID"}, {"NAME", 1, 6, 0}};
        for (int i = 1; i <= 5; ++i) input.rows.push_back({static_cast<double>(i), "name"});
        // The error strikes at the third of five rows, when output is already under way.
        if (failure == read_error) input.file_error_row = 3;
        test::install_scripted_input(env, &input);
        KR_TxtWriteSchema(h, 1);
        const std::string data = dir.file("out.txt"), layout = dir.file("out.SCH");
        ASSERT_EQ(KR_OpenOutFile(h, 19, data.c_str()), 0) << KR_GetErrorMsg(h);
        // Both are written under temporary names until the data are whole.
        ASSERT_TRUE(std::filesystem::exists(staging_name_of(env, layout.c_str())));
        ASSERT_FALSE(std::filesystem::exists(layout));
        if (failure == disk_full) {
            // The output's descriptor now writes to a device that is always full.
            const int full = ::open("/dev/full", O_WRONLY);
            ASSERT_GE(full, 0);
            // Puts the full device under the descriptor number that the output object already
            // holds, so its later writes fail without the object knowing of the change. The extra
            // descriptor can then be closed.
            ASSERT_GE(::dup2(full, env->transfer.output_file->plain.fd), 0);
            ::close(full);
        }
        const int moved = KR_TransferAllRecords(h);
        // With a full disk all five records still count as moved, because they fit in the output's
        // buffer; the failure appears when closing flushes it.
        EXPECT_EQ(moved, failure == read_error ? KR_ERR_RECOVERY : 5) << failure;
        // Both failures end in KR_OUTPUT_DELETED, so a caller who looks only at the record count
        // would miss the full disk.
        EXPECT_EQ(KR_CloseFiles(h), failure == none ? 0 : KR_OUTPUT_DELETED) << failure;
        EXPECT_EQ(std::filesystem::exists(data), failure == none) << failure;
        EXPECT_EQ(std::filesystem::exists(layout), failure == none) << failure;
        KR_CloseEnvironment(h);
    }
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

TEST_F(FixedText, LetteredMissingValuesKeepTheirCodesWhenAsked) {
    // Each record also holds a value: a record of missing values alone counts as blank.
    input(".b1\n._2\n.Z3\n 74\n");
    // N takes two characters and K the third, so ".b1" is a lettered missing value beside a 1.
    ASSERT_EQ(read_layout("Field1=N,Number,2,0,0\nField2=K,Number,1,0,2\n"), 0);
    lay_out();
    KR_SetNaString(handle, 1, "extended");
    std::vector<int> codes;
    while (guarded(env, -9, [&] { return txt_read_fixed_record(env); }) == 0) codes.push_back(missing(0));
    // Letters count from .a as 2, in either case: .b is 3 and .Z is 27. The underscore has 29, and
    // 0 marks a value that is present.
    EXPECT_EQ(codes, (std::vector<int>{3, 29, 27, 0}));
}

TEST(FixedTextFiles, ALayoutFileThatCannotBeWrittenFailsTheOutput) {
    test::TempDir dir;
    std::ofstream(dir.file("in.csv"), std::ios::binary) << "a\r\n1\r\n";
    // The layout file's name is taken by a directory.
    std::filesystem::create_directory(dir.file("out.SCH"));
    // The input itself is good, so the negative result can come only from the layout; data without
    // the layout needed to read them must not be left behind.
    int h = KR_OpenEnvironment();
    KR_TxtWriteSchema(h, 1);
    EXPECT_LT(KR_TransferData(h, 18, dir.file("in.csv").c_str(), 19, dir.file("out.txt").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt")));
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// The family's front end (caller kind 1) describes the columns itself: the file the layout file
// describes reads the same through KR_DefineAsciiVar.
TEST(FixedTextFiles, CallerDefinedColumnsReadTheSameFile) {
    test::TempDir dir;
    std::ofstream(dir.file("in.dat"), std::ios::binary) << "  12Smith     1234\r\n\r\n   7Li        0025\r\n";
    int h = KR_OpenEnvironment();
    // There is no layout file in this directory; the columns come from the calls below, made
    // between opening the file and KR_ReadDict.
    ASSERT_EQ(KR_SetOption(h, kOptCallerKind, 1, nullptr), 0);
    ASSERT_EQ(KR_OpenInputFile(h, 19, dir.file("in.dat").c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_DefineAsciiVar(h, 0, "ID", 1, 4, 0, 0, 0), 0);
    ASSERT_EQ(KR_DefineAsciiVar(h, 1, "NAME", 2, 10, 0, 0, 4), 0);
    // The arguments after the name start with 1 for a number or 2 for a string, then the width;
    // the last is the start column from 0. The -2 implies two decimals, so 1234 reads as 12.34 and
    // 0025 as 0.25.
    ASSERT_EQ(KR_DefineAsciiVar(h, 2, "AMT", 1, 4, -2, 0, 14), 0);
    // Index -1 without a name ends the list of columns.
    ASSERT_EQ(KR_DefineAsciiVar(h, -1, nullptr, 0, 0, 0, 0, 0), 0);
    ASSERT_GE(KR_ReadDict(h), 0) << KR_GetErrorMsg(h);
    KR_SelectAllVars(h);
    ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
    std::vector<std::string> rows;
    // The empty line between the two records is skipped, so the loop runs twice.
    while (KR_ReadRecord(h) == 0) {
        double id = 0, amount = 0;
        void *name = nullptr;
        int cls = 0;
        EXPECT_EQ(KR_CopyVarDataNumb(h, 0, &id), 0);
        EXPECT_EQ(KR_GetVarData(h, 1, &name, &cls), 0);
        EXPECT_EQ(KR_CopyVarDataNumb(h, 2, &amount), 0);
        std::ostringstream row;
        // The text is copied into the row before the next KR_ReadRecord.
        row << id << "|" << static_cast<const char *>(name) << "|" << amount;
        rows.push_back(row.str());
    }
    // The front end keeps the strings' trailing blanks.
    EXPECT_EQ(rows, (std::vector<std::string>{"12|Smith     |12.34", "7|Li        |0.25"}));
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
