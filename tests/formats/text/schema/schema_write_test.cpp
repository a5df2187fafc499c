// The schema outputs (fixed with a data file, fixed with the records after DATA, delimited), the
// Mplus program and the BayesiaLab side files: whole texts for the format's cases, read-back of
// the schemas through the schema reader, hostile texts, and the settings and files a transfer
// must leave as it found them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "platform/date_names.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

// Format ids for the open calls. The first three are also the ids under which the schema reader
// takes these files back.
constexpr int kFixed = 46;
constexpr int kInline = 53;
constexpr int kDelimited = 55;
constexpr int kMplus = 64;
constexpr int kBayes = 77;

using kr::test::read_file;

double date_of(int month, int day, int year) {
    double d = 0;
    // date_from_mdy counts years from 1900, so 2004 goes in as 104. The result is a number of
    // days, 36526 for 1 January 2000, and a fraction added to it is the time of day.
    date_from_mdy(month, day, year - 1900, &d);
    return d;
}

const char *extension(int id) {
    switch (id) {
        case kFixed: return ".krs";
        case kInline: return ".krsdat";
        case kDelimited: return ".krsd";
        case kMplus: return ".inp";
        // BayesiaLab comes here: its main output is a CSV file, with the side files next to it.
        default: return ".csv";
    }
}

// Fixture for the outputs. A test describes its input with column() and input.rows, calls
// install() to make the dictionary, and then adds labels, missing values and attributes. That
// order matters, because the helpers reach into variables that do not exist before install().
// write() runs the transfer and returns the main file.
struct SchemaWriteTest : WriterFixture {
    // The output path without its extension: path() adds the one of the format, and the data file
    // is this name with ".dat".
    std::string base = dir.file("x");
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }

    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = 0) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    Variable *var(int i) { return var_at(env, i); }
    void label(int i, const std::string &text) {
        var(i)->label = mem_strdup(env, text.c_str());
        // The length is stored beside the text, so a label set by hand has to supply both.
        var(i)->label_length = static_cast<uint32_t>(text.size());
    }
    // Numeric labels; the last `coded` entries are labels of the missing codes their values give.
    void labels(int i, std::vector<std::pair<double, std::string>> list, uint32_t coded = 0) {
        Variable *v = var(i);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, list.size() * sizeof(ValueLabel), 1, 0));
        // Same layout as the reader makes: ordinary labels first, coded ones behind and counted
        // apart. Three entries with coded = 2 give label_count 1, and the entries at 1 and 2 get a
        // missing code.
        v->label_count = static_cast<uint16_t>(list.size() - coded);
        v->missing_label_count = coded;
        for (size_t k = 0; k < list.size(); ++k) {
            v->labels[k].value = list[k].first;
            v->labels[k].label = mem_strdup(env, list[k].second.c_str());
            v->labels[k].label_length = static_cast<int32_t>(list[k].second.size());
            if (k >= list.size() - coded) v->labels[k].missing_code = static_cast<uint32_t>(list[k].first);
        }
        // The labels bypass the scripted input, so the transfer has to be told here that there are
        // any.
        env->transfer.value_labels_present = 1;
    }
    void string_labels(int i, std::vector<std::pair<std::string, std::string>> list) {
        Variable *v = var(i);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, list.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(list.size());
        for (size_t k = 0; k < list.size(); ++k) {
            v->labels[k].value_text = mem_strdup(env, list[k].first.c_str());
            // Values are kept with a length. It counts bytes, not characters.
            v->labels[k].value_length = static_cast<int32_t>(list[k].first.size());
            v->labels[k].label = mem_strdup(env, list[k].second.c_str());
            v->labels[k].label_length = static_cast<int32_t>(list[k].second.size());
        }
        env->transfer.value_labels_present = 1;
    }
    void share(int from, int to, const char *set_name = nullptr) {
        // Copies the pointer and the counts as they are at this moment, so the labels have to be
        // set first. Both variables then use one array, linked from the first to the second as the
        // reader links them.
        var(to)->labels = var(from)->labels;
        var(to)->label_count = var(from)->label_count;
        var(to)->missing_label_count = var(from)->missing_label_count;
        var(from)->label_sharers = var(to);
        if (set_name != nullptr) var(from)->label_set_name = var(to)->label_set_name = mem_strdup(env, set_name);
    }
    void missing(int i, int slot, uint8_t kind, double value) {
        // Slots run from 0 to 2. The kinds are those the reader stores, so 5 and 6 may be given as
        // plain numbers.
        var(i)->missing_kind[slot] = kind;
        var(i)->missing_value[slot] = value;
    }
    void file_label(const std::string &text) { env->transfer.file_label = mem_strdup(env, text.c_str()); }
    void install() {
        install_scripted_input(env, &input);
        // Keeps the declared widths as field widths. Tests that need the writer's own widths call
        // install_scripted_input themselves and leave this option alone.
        KR_SetOption(handle, kOptProgPreserveWidths, 1, nullptr);
    }
    std::string path(int id) const { return base + extension(id); }
    // Opens, transfers and closes; the text of the output file.
    std::string write(int id) {
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot stand in
        // a function that returns a string.
        EXPECT_EQ(KR_OpenOutFile(handle, id, path(id).c_str()), 0) << message();
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size())) << message();
        // The text is read after the close, when the files are complete.
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
        return read_file(path(id));
    }
};

// ---- Whole texts ------------------------------------------------------------------------------

TEST_F(SchemaWriteTest, FixedSchemaAndItsDataFile) {
    column("id", kTypeByte, 1);
    column("name", kTypeString, 6);
    column("score", kTypeDouble, 6, 1);
    column("born", kTypeDate, 10);
    // Three dates and numbers of different length show the padding: strings fill up on the right,
    // numbers on the left, so -1 takes the last two of its six columns.
    input.rows = {{1.0, "Ann", 12.5, date_of(3, 5, 2004)}, {2.0, "Bob", -1.0, date_of(12, 31, 1999)}};
    install();
    file_label("Survey 2024");
    label(0, "Identifier");
    labels(0, {{1, "one"}, {2, "two"}});
    string_labels(1, {{"Ann", "First"}});
    missing(2, 0, kMissingDiscrete, 99);
    // The two range kinds together form one closed range, written as ">=1e+20,<=2e+20" behind the
    // discrete 99.
    missing(2, 1, kMissingRangeLow, 1e20);
    missing(2, 2, kMissingAtOrBelow, 2e20);
    attr_add_text(env, &var(0)->extended_attributes, "unit", "count of items", kAttrVariableKind);
    attr_add_text(env, &env->transfer.dataset_attributes, "origin", "test", kAttrDatasetKind);
    // Without this option the attributes set above would not be asked for in the schema.
    KR_SetOption(handle, kOptWriteExtAttr, 1, nullptr);
    const std::string krs = write(kFixed);
    // A one-column field is written as "1", not "1-1". The date of width 10 gets eleven columns,
    // 14-24, and the spare one is the blank at the end of the data lines. String values stand in
    // single quotes, labels in double ones, and a text without blanks needs none in the
    // attributes.
    EXPECT_EQ(krs,
              "ENCODING UTF-8\r\n\r\n"
              "// The following line should contain the complete path and name of your raw data file\r\n\r\n"
              "FILE " + base + ".dat\r\n\r\n"
              "\r\n"
              "FILE LABEL \"Survey 2024\"\r\n"
              "VARIABLES\r\n"
              "   id              1\t\t{Identifier} \t\\id\r\n"
              "   name            2-7   (A)\t\\name\r\n"
              "   score           8-13 \t[99,>=1e+20,<=2e+20] \r\n"
              "   born            14-24  (%m/%d/%Y)\r\n"
              "\r\n"
              "VALUE LABELS\r\n"
              "  \\id\t\t\t// Identifier\r\n"
              "     1 \"one\"\r\n"
              "     2 \"two\"\r\n"
              "\r\n"
              "  \\name\r\n"
              "     'Ann' \"First\"\r\n"
              "\r\n\r\n"
              "ATTRIBUTES\r\n"
              "  \\FILE\r\n"
              "     origin         test           \r\n"
              "  \\id\r\n"
              "     unit           \"count of items\" \r\n"
              "\r\n"
              "\r\n")
        << krs;
    EXPECT_EQ(read_file(base + ".dat"),
              "1Ann     12.503/05/2004 \r\n"
              "2Bob       -112/31/1999 \r\n");
}

TEST_F(SchemaWriteTest, InlineDataFollowTheStatementData) {
    column("d", kTypeDate, 10);
    column("t", kTypeDateTime, 20);
    // Half a day added to the date makes it noon, which is the 12:00:00 in the data below.
    input.rows = {{date_of(3, 5, 2004), date_of(1, 2, 2003) + 0.5}};
    install_scripted_input(env, &input);
    // Line end 2 is a plain "\n", in the schema part as well as in the records after DATA.
    KR_SetOption(handle, kOptLineEnd, 2, nullptr);
    const std::string text = write(kInline);
    // The data hold zero-padded dates; the schema's pattern reads them without the zeros.
    EXPECT_EQ(text,
              "ENCODING UTF-8\n\n\n\nVARIABLES\n"
              "   d               1-11  (%m/%d/%Y)\n"
              "   t               12-31  (%m/%d/%Y %H:%M:%S)\n"
              "DATA\n"
              "03/05/2004 01/02/2003 12:00:00 \n")
        << text;
    // The records are in the schema file itself, so no second file may appear.
    EXPECT_FALSE(std::filesystem::exists(base + ".dat"));
    // The patterns were for this transfer only.
    EXPECT_EQ(env->date_patterns[kOutputPatternSlot], nullptr);
}

TEST_F(SchemaWriteTest, DatesOfALongPatternKeepTheirWholeText) {
    column("d", kTypeDate, 10);
    column("x", kTypeByte, 1);
    input.rows = {{date_of(9, 27, 2026), 1.0}, {date_of(5, 1, 2000), 2.0}};
    install_scripted_input(env, &input);
    // A pattern with the month's full name, so the texts differ in length from one date to the
    // next.
    const char pattern[] = "%d %B %Y";
    // Set in the writing environment alone. The environment that reads back has to get the pattern
    // from the schema.
    date_set_setting(env, kDateOutputPattern, 0, pattern, static_cast<int>(std::strlen(pattern)));
    const std::string krs = write(kFixed);
    // Seventeen columns is the length of "27 September 2026": two digits, the longest English
    // month name, four digits and two blanks. Without the width option x gets four columns, 18-21.
    EXPECT_NE(krs.find("   d               1-17  (%d %B %Y)\r\n   x               18-21 \r\n"), std::string::npos) << krs;
    EXPECT_EQ(read_file(base + ".dat"), "27 September 2026   1\r\n1 May 2000          2\r\n");
    // A second environment, so nothing set for the writing can help the reading.
    const int in = KR_OpenEnvironment();
    const std::string csv = dir.file("back.csv");
    EXPECT_EQ(KR_TransferData(in, kFixed, path(kFixed).c_str(), 18, csv.c_str()), 2) << KR_GetErrorMsg(in);
    KR_CloseEnvironment(in);
    // The dates come back in the CSV writer's usual form, which shows that they were read as dates
    // and not copied as text.
    EXPECT_EQ(read_file(csv), "\"d\",\"x\"\r\n9/27/2026,1\r\n5/1/2000,2\r\n");
}

TEST_F(SchemaWriteTest, DelimitedSchemaWithFieldNumbersAndLabelColumns) {
    column("a", kTypeDouble, 4);
    column("s", kTypeString, 5);
    // Width 0 stands for no declared width and is written as "(F)".
    column("b", kTypeDouble, 0);
    input.rows = {{1.0, "x,y", 2.0}, {3.0, "z", ScriptedValue::missing_value()}};
    install();
    // The longer label has nine characters, counting its two double quotes, which gives the label
    // column its width, A9.
    labels(0, {{1, "one"}, {3, "three \"3\""}});
    label(0, "first");
    // Adds a column with the label's text for a variable that has labels: a_L, written as the
    // fourth field behind the three variables.
    KR_SetOption(handle, kOptSchemaWriteLabels, 1, nullptr);
    KR_SetOption(handle, kOptSchemaVarNumbers, 1, nullptr);
    KR_SetOption(handle, kOptCodeOmitHeader, 1, nullptr);
    // Asks for semicolons, but the schema output uses commas and says so in its FORMAT statement.
    // The setting itself must survive the transfer, as the last check shows.
    KR_SetOption(handle, 18, ';', nullptr);
    const std::string krsd = write(kDelimited);
    EXPECT_EQ(krsd,
              "ENCODING UTF-8\r\n\r\n"
              "FILE " + base + ".dat\r\n\r\n"
              "FORMAT delimited commas\r\n"
              "\r\n"
              "VARIABLES\r\n"
              "   a              \t   1\t (F4)\t{first} \t\\a\r\n"
              "   s              \t   2\t (A5)\r\n"
              "   b              \t   3\t (F)\r\n"
              "   a_L            \t   4\t (A9)\t{first} \r\n"
              "\r\n"
              "VALUE LABELS\r\n"
              "  \\a\t\t\t// first\r\n"
              "     1 'one'\r\n"
              "     3 'three \"3\"'\r\n"
              "\r\n\r\n"
              "\r\n")
        << krsd;
    // "x,y" is quoted because it holds the delimiter, the missing number leaves an empty field,
    // and the quotes inside a label are doubled.
    EXPECT_EQ(read_file(base + ".dat"), "1,\"x,y\",2,\"one\"\r\n3,\"z\",,\"three \"\"3\"\"\"\r\n");
    EXPECT_EQ(env->text_options.output_delimiter, ';');
}

TEST_F(SchemaWriteTest, MissingValuesFollowTheUserMissSetting) {
    struct Case {
        int user_miss;
        int map;
        const char *part;
    };
    // Setting 0 writes all three values, 1 just the first and 2 none. Mapping user-missing values
    // also leaves none to declare, even under setting 0.
    const Case cases[] = {{0, 0, "\t[1,2,3] "}, {1, 0, "\t[1] "}, {2, 0, "\t "}, {0, 1, "\t "}};
    for (const Case &c : cases) {
        // The tens digit shows the user-missing setting and the last digit the mapping, so the
        // four cases trace as 0, 10, 20 and 1.
        SCOPED_TRACE(c.user_miss * 10 + c.map);
        // Options and dictionary live in the environment, so each case starts with a new one and
        // an empty input.
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("x", kTypeDouble, 4);
        column("lo", kTypeDouble, 4);
        column("s", kTypeString, 4);
        input.rows = {{1.0, 2.0, "a"}};
        install();
        missing(0, 0, kMissingDiscrete, 1);
        missing(0, 1, kMissingDiscrete, 2);
        missing(0, 2, kMissingDiscrete, 3);
        missing(1, 0, 5, -1);  // below and above: the language's own kinds
        missing(1, 1, 6, 1000);
        // A missing value for a string, which the format cannot declare: it is left out with a
        // warning, in all four cases.
        missing(2, 0, kMissingDiscrete, 0);
        KR_SetOption(handle, kOptUserMissing, c.user_miss, nullptr);
        KR_SetOption(handle, kOptMapUserMissing, c.map, nullptr);
        const std::string krs = write(kFixed);
        // The text goes on to the line end, so nothing else may follow the list of missing values.
        EXPECT_NE(krs.find("   x               1-4  " + std::string(c.part) + "\r\n"), std::string::npos) << krs;
        if (c.user_miss == 0 && c.map == 0) {
            EXPECT_NE(krs.find("   lo              5-8  \t[<-1,>1000] \r\n"), std::string::npos) << krs;
        }
        EXPECT_TRUE(logged("does not support user defined missing values for character variables.  Missing values "
                           "for variable [s] will be ignored."));
        // The data keep the values; the setting is back after the close.
        EXPECT_EQ(option_number(env, kOptUserMissing), c.user_miss);
    }
}

TEST_F(SchemaWriteTest, LabelSetsTagsAndMissingCodeLabels) {
    for (bool keep : {true, false}) {
        for (bool extended : {true, false}) {
            SCOPED_TRACE(keep * 10 + extended);
            TearDown();
            SetUp();
            messages.clear();
            input = ScriptedInput{};
            column("a", kTypeByte, 1);
            column("b", kTypeByte, 1);
            column("c", kTypeByte, 1);
            column("s", kTypeString, 20);
            input.rows = {{1.0, 2.0, 3.0, "x"}};
            install();
            // One ordinary label and two for missing codes; the 2 at the end marks the last two
            // entries as coded.
            labels(0, {{1, "one"}, {kMissingLetterA, "dk"}, {kMissingUnderscore, "under"}}, 2);
            share(0, 1, "yesno");
            // A set with nothing but a missing-code label: label_count is 0. It can be written
            // just when extended missing values are on.
            labels(2, {{kMissingSystem, "sys"}}, 1);
            string_labels(3, {{"abcdefghijklmnopqrstuvwxyz", "alphabet"}});
            label(1, "bee");
            KR_SetOption(handle, kOptPreserveLabelSets, keep ? 1 : 0, nullptr);
            // Turns on the lettered codes: ".a", "._" and "." then appear in the label sets.
            if (extended) KR_SetNaString(handle, 2, "extended");
            const std::string krs = write(kFixed);
            // With label sets preserved, both variables point to the one tag \yesno. Otherwise
            // each has a tag made from its own name, and the set is written twice.
            const std::string a = keep ? "yesno" : "a", b = keep ? "yesno" : "b";
            EXPECT_NE(krs.find("   a               1\t\t\\" + a + "\r\n   b               2\t\t{bee} \t\\" + b + "\r\n"),
                      std::string::npos)
                << krs;
            // c holds only a missing-code label: tagged only with extended missing values.
            EXPECT_NE(krs.find(extended ? "   c               3\t\t\\c\r\n" : "   c               3\t\r\n"),
                      std::string::npos)
                << krs;
            std::string sets = "  \\" + a + "\r\n     1 \"one\"\r\n";
            if (extended) sets += "     .a \"dk\"\r\n     ._ \"under\"\r\n";
            if (!keep) {
                sets += "\r\n  \\b\t\t\t// bee\r\n     1 \"one\"\r\n";
                if (extended) sets += "     .a \"dk\"\r\n     ._ \"under\"\r\n";
            }
            // Without extended values the set of c is dropped, but an empty line remains in its
            // place.
            sets += extended ? "\r\n  \\c\r\n     . \"sys\"\r\n" : "\r\n";
            // The value of 26 letters is written with its first 16, a to p, the same length at
            // which the reader cuts by default.
            sets += "\r\n  \\s\r\n     'abcdefghijklmnop' \"alphabet\"\r\n";
            EXPECT_NE(krs.find("VALUE LABELS\r\n" + sets + "\r\n\r\n"), std::string::npos) << krs;
            EXPECT_EQ(logged("Value label set [c] assigned to variable [c] will be ignored since it contains only "
                             "value labels assigned to missing values"),
                      !extended);
            // The reader takes the lettered codes back (system missing and "._" it passes over).
            const int in = KR_OpenEnvironment();
            ASSERT_EQ(KR_OpenInputFile(in, kFixed, path(kFixed).c_str()), 0) << KR_GetErrorMsg(in);
            ASSERT_EQ(KR_ReadDict(in), 4) << KR_GetErrorMsg(in);
            const Variable *back = var_at(env_lookup(in), 1);
            EXPECT_EQ(back->label_count, 1);
            // With extended values b gets both lettered labels back behind the ordinary one;
            // without them they were never written.
            ASSERT_EQ(back->missing_label_count, extended ? 2u : 0u);
            if (extended) {
                EXPECT_EQ(back->labels[1].missing_code, kMissingLetterA);
                EXPECT_STREQ(back->labels[1].label, "dk");
            }
            KR_CloseEnvironment(in);
        }
    }
}

// ---- Hostile texts ----------------------------------------------------------------------------

TEST_F(SchemaWriteTest, TextsThatWouldBreakTheSchemaReadBackAsOneText) {
    column("x", kTypeDouble, 4);
    // LRECL is a word of the data list statement, so a variable of that name would be taken for
    // the record length. It is written as lrecl_.
    column("lrecl", kTypeDouble, 4);
    column("s", kTypeString, 8);
    input.rows = {{1.0, 2.0, "it's"}};
    install();
    // A line break inside a label would let the rest be read as statements, here FILE and DATA.
    // The breaks become blanks, two for "\r\n" and one for "\n".
    label(0, "line one\r\nFILE other.dat\nDATA");
    // "//" would cut the line, also inside braces, so it is written as "/ /". The closing brace
    // would end the label early and becomes a parenthesis.
    label(1, "see http://example.com {x}");
    // A label with both kinds of quotes fits into neither, so its apostrophe becomes a backquote.
    // One that starts with a backslash would look like a tag and gets a blank in front, and one of
    // blanks alone is written as "null".
    labels(0, {{1, "both ' and \""}, {2, ".5 of it"}, {3, "\\tag"}, {4, "  "}});
    // Values are treated differently from labels: an altered value would no longer match its data,
    // so "it's" and "a//b" are left out with their labels, and "ok" alone remains.
    string_labels(2, {{"it's", "apostrophe"}, {"a//b", "slashes"}, {"ok", "kept"}});
    file_label("\"quoted\" and not");
    // A token that starts with "~" ends its statement, so the value gets a blank in front. It is
    // still there when read back.
    attr_add_text(env, &var(0)->extended_attributes, "note", "~ends", kAttrVariableKind);
    // An attribute whose name starts with a period is not written, so "note" has no successor
    // after reading back.
    attr_add_text(env, &var(0)->extended_attributes, ".skip", "x", kAttrVariableKind);
    const std::string krs = write(kFixed);
    EXPECT_NE(krs.find("{line one  FILE other.dat DATA} "), std::string::npos) << krs;
    // Both changes can be seen here: the renamed variable, and the label with its slashes parted
    // and its inner brace replaced.
    EXPECT_NE(krs.find("   lrecl_          5-8  \t{see http:/ /example.com {x)} "), std::string::npos) << krs;
    // The user is told about changed or dropped texts, under the variable's output name.
    EXPECT_TRUE(logged("variable [x] holds"));
    EXPECT_TRUE(logged("variable [lrecl_] holds"));
    EXPECT_TRUE(logged("variable [s] holds"));

    // The reader sees the same variables, each text whole.
    const int in = KR_OpenEnvironmentEx(0);
    ASSERT_GE(in, 0);
    Environment *back = env_lookup(in);
    back->option_slots[kSlotEncErrors] = 1;
    back->option_slots[kSlotEncSubChar] = '_';
    back->option_slots[kSlotEncErrorLimit] = 100;
    ASSERT_EQ(KR_OpenInputFile(in, kFixed, path(kFixed).c_str()), 0) << KR_GetErrorMsg(in);
    ASSERT_EQ(KR_ReadDict(in), 3) << KR_GetErrorMsg(in);
    EXPECT_STREQ(back->transfer.file_label, "\"quoted\" and not");
    EXPECT_STREQ(var_at(back, 0)->label, "line one  FILE other.dat DATA");
    EXPECT_STREQ(var_at(back, 1)->name, "lrecl_");
    EXPECT_STREQ(var_at(back, 1)->label, "see http:/ /example.com {x)");
    const Variable *x = var_at(back, 0);
    ASSERT_EQ(x->label_count, 4);
    EXPECT_STREQ(x->labels[0].label, "both ` and \"");
    EXPECT_STREQ(x->labels[1].label, ".5 of it");
    EXPECT_STREQ(x->labels[2].label, " \\tag");
    EXPECT_STREQ(x->labels[3].label, "null");
    const Variable *s = var_at(back, 2);
    ASSERT_EQ(s->label_count, 1);
    EXPECT_EQ(std::string(s->labels[0].value_text, s->labels[0].value_length), "ok");
    ASSERT_NE(x->extended_attributes, nullptr);
    EXPECT_STREQ(x->extended_attributes->value_text, " ~ends");
    EXPECT_EQ(x->extended_attributes->next, nullptr);
    KR_CloseEnvironment(in);
}

// ---- Files and settings -----------------------------------------------------------------------

TEST_F(SchemaWriteTest, WithoutTheDataFileTheSchemaStandsAlone) {
    column("x", kTypeDouble, 3);
    input.rows = {{1.0}, {2.0}};
    install();
    // Asks for the schema alone. The transfer still runs through both records and counts them, as
    // write() checks.
    KR_SetOption(handle, kOptProgramMode, 1, nullptr);
    const std::string krs = write(kFixed);
    // The layout is written in full, although no data file goes with it.
    EXPECT_NE(krs.find("VARIABLES\r\n   x               1-3  \r\n"), std::string::npos) << krs;
    EXPECT_FALSE(std::filesystem::exists(base + ".dat"));
    EXPECT_TRUE(logged("the data records are discarded"));
}

TEST_F(SchemaWriteTest, DataPathWithABlankIsQuotedAndReadsBack) {
    // The directory must exist before the output is opened, and base must point into it before
    // write() builds its paths.
    std::filesystem::create_directory(dir.file("my dir"));
    base = dir.file("my dir/x");
    column("x", kTypeDouble, 3);
    input.rows = {{1.0}, {2.0}};
    install();
    const std::string krs = write(kFixed);
    // A blank would end the file name for the reader, so the path is quoted. The read-back below
    // shows that the reader takes the quotes off again.
    EXPECT_NE(krs.find("FILE \"" + base + ".dat\"\r\n"), std::string::npos) << krs;
    const int in = KR_OpenEnvironment();
    const std::string csv = dir.file("back.csv");
    EXPECT_EQ(KR_TransferData(in, kFixed, path(kFixed).c_str(), 18, csv.c_str()), 2) << KR_GetErrorMsg(in);
    KR_CloseEnvironment(in);
    EXPECT_EQ(read_file(csv), "\"x\"\r\n1\r\n2\r\n");
}

TEST_F(SchemaWriteTest, OptionsShapeTheHeadAndTheFields) {
    column("x", kTypeDouble, 3);
    input.rows = {{1.0}};
    install();
    // The data file is named relative to the schema, "./x.dat", in place of its full path.
    KR_SetOption(handle, kOptProgOmitPaths, 1, nullptr);
    KR_SetOption(handle, kOptSchemaVarNumbers, 0, nullptr);
    const std::string krsd = write(kDelimited);
    // The comment line about the raw data file is there again, since the option that drops the
    // head is not set here.
    EXPECT_NE(krsd.find("raw data file\r\n\r\nFILE ./x.dat\r\n\r\nFORMAT delimited commas\r\n"), std::string::npos)
        << krsd;
    EXPECT_NE(krsd.find("VARIABLES\r\n   x              \t (F3)\r\n"), std::string::npos) << krsd;
}

TEST_F(SchemaWriteTest, RefusedDataFileFailsTheOpenAndKeepsTheFile) {
    for (int id : {kFixed, kDelimited, kMplus}) {
        SCOPED_TRACE(id);
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("x", kTypeDouble, 3);
        input.rows = {{1.0}};
        install();
        // An existing file in the place of the data file; the stream closes it within this
        // statement.
        std::ofstream(base + ".dat") << "keep";
        // Answers 0, a refusal, to whatever is asked. The lambda captures nothing, so it can be
        // passed as a plain function pointer.
        KR_SetCallbackFunc(handle, 1, 0, [](int, const char *, int, int64_t) { return 0; });
        EXPECT_EQ(KR_OpenOutFile(handle, id, path(id).c_str()), -6);
        KR_CloseFiles(handle);
        EXPECT_EQ(read_file(base + ".dat"), "keep");
        // The refusal comes while the output is being opened, so no schema may be left without its
        // data.
        EXPECT_FALSE(std::filesystem::exists(path(id)));
    }
}

TEST_F(SchemaWriteTest, FailedTransferRemovesSchemaAndData) {
    column("x", kTypeDouble, 3);
    // The second value has five digits and the field three columns, so the transfer fails after
    // one good record, when both files have already been started.
    input.rows = {{1.0}, {12345.0}};
    install();
    // Done step by step, because write() expects a transfer that succeeds.
    ASSERT_EQ(KR_OpenOutFile(handle, kFixed, path(kFixed).c_str()), 0) << message();
    EXPECT_LT(KR_TransferAllRecords(handle), 0);
    // The close reports with a code of its own that it has removed the output.
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    EXPECT_FALSE(std::filesystem::exists(path(kFixed)));
    EXPECT_FALSE(std::filesystem::exists(base + ".dat"));
}

// ---- Mplus ------------------------------------------------------------------------------------

TEST_F(SchemaWriteTest, MplusProgramAndData) {
    // The strings name and s cannot go into the program or its data and are missing from both.
    // averylongname is cut to eight characters.
    column("age", kTypeByte, 3);
    column("name", kTypeString, 8);
    column("born", kTypeDate, 10);
    column("averylongname", kTypeDouble, 8);
    column("s", kTypeString, 4);
    input.rows = {{30.0, "Ann", date_of(1, 1, 2000), 1.5, "a"},
                  {ScriptedValue::missing_value(), "Bob", date_of(1, 2, 2000), ScriptedValue::missing_value(), "b"}};
    install();
    label(0, "Age\nin years");
    labels(0, {{1, "one"}, {2, "two"}});
    // The shared label set is listed once, under age, and not repeated under averylon.
    share(0, 3);
    // Longer than a comment line may be: of the 100 characters, 80 - 4 - 11 = 65 are written.
    label(3, std::string(100, 'x'));
    const std::string inp = write(kMplus);
    EXPECT_EQ(inp,
              "Title:\r\n"
              "Mplus file written by Korrapin\r\n\r\n"
              "!  The following variables were converted:\r\n"
              "!    age : Age in years\r\n"
              "!        1: one\r\n"
              "!        2: two\r\n"
              "!    born : \r\n"
              "!    averylon : " + std::string(80 - 4 - 11, 'x') + "\r\n"
              "\r\n"
              "Data:\r\n"
              "   File is " + base + ".dat ;\r\n\r\n"
              "Variable:\r\n"
              "   Names are     age         born        averylon      ;         \r\n"
              "   Missing are . ;\r\n\r\n"
              "Analysis:\r\n"
              "   Type = basic;\r\n")
        << inp;
    // Dates go out as day numbers, 36526 for 1 January 2000, and missing numbers as the "." that
    // the program declares.
    EXPECT_EQ(read_file(base + ".dat"), "30,36526,1.5\r\n.,36527,.\r\n");
}

TEST_F(SchemaWriteTest, MplusOfStringsOnlyWritesEmptyLines) {
    column("s", kTypeString, 4);
    // Two records with nothing that can be written: they still give two lines, so the number of
    // lines stays the number of records.
    input.rows = {{"a"}, {"b"}};
    install();
    KR_SetOption(handle, kOptLineEnd, 2, nullptr);
    const std::string inp = write(kMplus);
    EXPECT_NE(inp.find("Variable:\n   Names are       ;         \n   Missing are . ;\n"), std::string::npos) << inp;
    EXPECT_EQ(read_file(base + ".dat"), "\n\n");
}

// Mplus has no infinity: an infinity is a missing value, never an empty field or a lone "-"
// that shifts or breaks the comma-separated record.
TEST_F(SchemaWriteTest, MplusWritesInfinitiesAsMissing) {
    column("a", kTypeDouble, 8);
    column("b", kTypeDouble, 8);
    // Both signs of infinity and a NaN with its sign set, each followed by an ordinary number, so
    // that a shifted field would show.
    input.rows = {{HUGE_VAL, 1.0}, {-HUGE_VAL, 2.0}, {-std::nan(""), 3.0}};
    install();
    write(kMplus);
    EXPECT_EQ(read_file(base + ".dat"), ".,1\r\n.,2\r\n.,3\r\n");
}

// Mplus names are ASCII letters, digits and underscores: a name beyond ASCII is converted, and
// the comments name the variables as the Names list does, in the output encoding.
TEST_F(SchemaWriteTest, MplusNamesAreAsciiInTheCommentsToo) {
    column("\xC3\xA2ge", kTypeByte, 2);
    column("x", kTypeByte, 2);
    input.rows = {{30.0, 1.0}};
    install();
    label(0, "Age");
    // In this encoding the accented letter would be one byte, 0xE2. The check for bytes below 0x80
    // therefore proves that the name was changed, not just recoded.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "windows-1252", 0), 0);
    const std::string inp = write(kMplus);
    for (const char c : inp) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << inp;
    const size_t names = inp.find("Names are     ");
    ASSERT_NE(names, std::string::npos) << inp;
    // The label "Names are" and its blanks take 14 characters; the name runs from there to the
    // next blank. How the letter is converted is left open, as long as the comments use the same
    // name.
    const std::string name = inp.substr(names + 14, inp.find(' ', names + 14) - names - 14);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(inp.find("!    " + name + " : Age\r\n"), std::string::npos) << inp;
}

// Mplus reads its program, and BayesiaLab its side files, in the encoding of the data beside
// them: labels go out in the output encoding, not as UTF-8.
struct LabelEncodingTest : SchemaWriteTest {
    void SetUp() override {
        // The base must come first: it makes the environment that the calls below fill.
        SchemaWriteTest::SetUp();
        column("x", kTypeByte, 1);
        column("s", kTypeString, 6);
        input.rows = {{1.0, "caf\xC3\xA9"}};
        install();
        // The literal is split because the "e" after \xA9 is a hex digit and would be taken into
        // the escape.
        label(0, "\xC3\x82ge en ann\xC3\xA9" "es");
        labels(0, {{1, "\xC3\x89valu\xC3\xA9"}});
        // The labels above are held as UTF-8 and are converted when they are written, so the
        // encoding may be set after them.
        ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "windows-1252", 0), 0);
    }
};

TEST_F(LabelEncodingTest, MplusProgram) {
    const std::string inp = write(kMplus);
    // One byte for each accented letter, in the variable's label and in the value's.
    EXPECT_NE(inp.find("!    x : \xC2ge en ann\xE9" "es\r\n!        1: \xC9" "valu\xE9\r\n"), std::string::npos) << inp;
}

TEST_F(LabelEncodingTest, BayesSideFiles) {
    EXPECT_EQ(write(kBayes), "\"x\",\"s\"\r\n1,\"caf\xE9\"\r\n");
    // The side files have fixed names in the directory of the CSV file. Their lines end with a
    // plain "\n", while the CSV has "\r\n".
    EXPECT_EQ(read_file(dir.file("NodeComments.txt")), "x=\xC2ge en ann\xE9" "es\n");
    EXPECT_EQ(read_file(dir.file("StateNames.txt")), "x.1=\xC9" "valu\xE9\n");
}

// ---- BayesiaLab -------------------------------------------------------------------------------

TEST_F(SchemaWriteTest, BayesSideFilesCarryTheOutputNames) {
    column("sex", kTypeByte, 1);
    column("grp", kTypeByte, 1);
    column("name", kTypeString, 6);
    column("x", kTypeDouble, 4);
    input.rows = {{1.0, 2.0, "Ann", 0.5}, {2.0, 1.0, "Bob", ScriptedValue::missing_value()}};
    install();
    label(0, "Sex of\rperson");
    // The last entry labels a missing code. It gets no line in StateNames.txt, which lists the two
    // ordinary values.
    labels(0, {{1, "male"}, {2, "female"}, {kMissingLetterA, "refused"}}, 1);
    // Two variables with one named set: ClassNames.txt gives both the name sexlab, and
    // StateNames.txt lists its states once.
    share(0, 1, "sexlab");
    // The string variable's set has no name of its own, so the class is called after the variable.
    // Its labels do not go into StateNames.txt.
    string_labels(2, {{"Ann", "first"}});
    KR_SetOption(handle, kOptUserMissing, 1, nullptr);
    // Turns the header off, yet the output below has one: BayesiaLab needs the names, so the
    // writer sets this for its own run and puts the 0 back afterwards.
    KR_TxtWriteVnames(handle, 0);
    const std::string csv = write(kBayes);
    // The missing number is written as ".", a text that must not stay behind for later CSV files;
    // the last check looks for that.
    EXPECT_EQ(csv, "\"sex\",\"grp\",\"name\",\"x\"\r\n1,2,\"Ann\",0.5\r\n2,1,\"Bob\",.\r\n");
    EXPECT_EQ(read_file(dir.file("NodeComments.txt")), "sex=Sex of person\n");
    EXPECT_EQ(read_file(dir.file("ClassNames.txt")), "sex=sexlab\ngrp=sexlab\nname=name\n");
    EXPECT_EQ(read_file(dir.file("StateNames.txt")), "sexlab.1=male\nsexlab.2=female\n");
    // The next CSV of the environment has its own settings again.
    EXPECT_EQ(option_number(env, kOptUserMissing), 1);
    EXPECT_EQ(env->text_options.write_names, 0);
    EXPECT_EQ(env->output_na_text[0], '\0');
}

TEST_F(SchemaWriteTest, BayesWithoutLabelsWritesOnlyTheData) {
    column("x", kTypeByte, 1);
    input.rows = {{1.0}};
    install();
    EXPECT_EQ(write(kBayes), "\"x\"\r\n1\r\n");
    // Counts the directory's entries: the CSV file is the one there, so not even empty side files
    // were made.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(SchemaWriteTest, BayesAsksBeforeReplacingASideFile) {
    column("x", kTypeByte, 1);
    input.rows = {{1.0}};
    install();
    label(0, "new");
    std::ofstream(dir.file("NodeComments.txt")) << "old";
    // Static, because a lambda that serves as a plain function pointer cannot capture. It is
    // cleared in case the test runs more than once in a process.
    static std::vector<std::string> asked;
    asked.clear();
    KR_SetCallbackFunc(handle, 1, 0, [](int kind, const char *text, int, int64_t) {
        // Notes the path of each question of kind 1 and refuses by returning 0.
        if (kind == 1) asked.emplace_back(text);
        return 0;
    });
    // write() expects success throughout: a refused side file does not make the transfer fail.
    write(kBayes);
    // One question in all: the CSV file did not exist before, so there was nothing to ask about
    // it.
    EXPECT_EQ(asked, std::vector<std::string>{dir.file("NodeComments.txt")});
    EXPECT_EQ(read_file(dir.file("NodeComments.txt")), "old");
    // x has a variable label but no value labels, so there is no class to name.
    EXPECT_FALSE(std::filesystem::exists(dir.file("ClassNames.txt")));
}

}  // namespace
}  // namespace kr::test
