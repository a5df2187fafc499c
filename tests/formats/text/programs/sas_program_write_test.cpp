// The SAS program output and the programs written beside fixed-column data when the files close,
// checked as whole texts: the DATA step with its statements, the PROC FORMAT text, the fixed
// data, hostile labels kept literal, and the failures that leave no file behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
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
#include "formats/sas_library/sas_proc_format.h"
#include "formats/text/programs/program_writer.h"
#include "korrapin.h"
#include "platform/date_names.h"
#include "platform/dates.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/test_writer.h"
#include "support/writer_fixture.h"
#include "support/xpt_builder.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocation hooks (its allocator_interface.h, which gcc does not ship).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
#endif

namespace kr::test {
namespace {

// Output format ids. 39 to 41 write a program with its data beside it; 47 writes fixed-column data
// and adds the SAS, SPSS and Stata programs when the files close.
constexpr int kSas = 40;
constexpr int kFixedAll = 47;
constexpr int kSps = 39;
constexpr int kDo = 41;

using kr::test::read_file;

bool exists(const std::string &path) { return std::filesystem::exists(path); }

// The year is handed over as a count from 1900: 1999 becomes 99.
double date_of(int month, int day, int year) {
    double d = 0;
    date_from_mdy(month, day, year - 1900, &d);
    return d;
}

// Scripted columns and rows are turned into a dictionary by install(); labels and missing values
// are then set on the variables by index. A test may call install() again for a further output,
// and has to set its labels anew after it.
struct SasProgramTest : WriterFixture {
    std::string base = dir.file("x");
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }

    // Adds to the scripted columns, so a column stays for every later install() until the input is
    // reset.
    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = 0) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    // Index 0 is the first variable of the dictionary. Past the end the result is null, which the
    // helpers below do not expect.
    Variable *var(int i) {
        Variable *v = env->transfer.variables;
        while (v != nullptr && i-- > 0) v = v->next;
        return v;
    }
    void label(int i, const std::string &text) {
        var(i)->label = mem_strdup(env, text.c_str());
        var(i)->label_length = static_cast<uint32_t>(text.size());
    }
    // The array holds the ordinary labels first and then the "coded" labels of missing values. The
    // two counts split it: with five entries and coded = 3, label_count is 2 and entries 2 to 4
    // get a missing_code.
    void labels(int i, std::vector<std::pair<double, std::string>> list, uint32_t coded = 0) {
        Variable *v = var(i);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, list.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(list.size() - coded);
        v->missing_label_count = coded;
        for (size_t k = 0; k < list.size(); ++k) {
            v->labels[k].value = list[k].first;
            v->labels[k].label = mem_strdup(env, list[k].second.c_str());
            v->labels[k].label_length = static_cast<int32_t>(list[k].second.size());
            if (k >= list.size() - coded) v->labels[k].missing_code = static_cast<uint32_t>(list[k].first);
        }
        env->transfer.value_labels_present = 1;
    }
    // For string variables: the labelled value is a text with its own length instead of a number.
    // None of the entries is a missing value, so label_count covers the whole list.
    void string_labels(int i, std::vector<std::pair<std::string, std::string>> list) {
        Variable *v = var(i);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, list.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(list.size());
        for (size_t k = 0; k < list.size(); ++k) {
            v->labels[k].value_text = mem_strdup(env, list[k].first.c_str());
            v->labels[k].value_length = static_cast<int32_t>(list[k].first.size());
            v->labels[k].label = mem_strdup(env, list[k].second.c_str());
            v->labels[k].label_length = static_cast<int32_t>(list[k].second.size());
        }
        env->transfer.value_labels_present = 1;
    }
    // One slot holds a single value or an open range. A closed range needs two neighbouring slots
    // of kind kMissingRangeLow, the lower bound first.
    void missing(int i, int slot, uint8_t kind, double value) {
        var(i)->missing_kind[slot] = kind;
        var(i)->missing_value[slot] = value;
    }
    void install() {
        // Sets the scripted input back to its first row, so that the same rows can be transferred
        // again by a later output in the same test.
        input.next = 0;
        input.calls = 0;
        install_scripted_input(env, &input);
        KR_SetOption(handle, kOptProgPreserveWidths, 1, nullptr);
    }
    // Opens, transfers and closes.
    void run(int id, const std::string &path) {
        // ASSERT_EQ leaves only the function it stands in, and works only in one that returns
        // void. That is why this step is apart from write(), which returns the text.
        ASSERT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << message();
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size())) << message();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
    }
    // Whatever the id, the file is named x.sas.
    std::string write(int id = kSas) {
        run(id, base + ".sas");
        return read_file(base + ".sas");
    }
};

TEST_F(SasProgramTest, ProgramOfTheExampleDataset) {
    // The widths 11, 10 and 11 give the columns 1-11 and 12-21 and the record length 32.
    column("x", kTypeLong, 11);
    column("s", kTypeString, 10);
    column("d", kTypeDate, 11);
    input.rows = {{1.0, "abc", date_of(3, 15, 2004)}, {-20.0, "de fg", date_of(12, 31, 1999)}};
    install();
    // The label holds both kinds of quotes. SAS texts are written in single quotes, so the
    // apostrophe is doubled and the double quotes stay.
    label(1, "It's \"s\"");
    labels(0, {{1, "Young"}, {2, "Don't"}});
    // A single value and a range on one variable. In SAS, AND binds tighter than OR, so "x = 9 OR
    // x >= 97 AND x <= 99" needs no parentheses.
    missing(0, 0, kMissingDiscrete, 9);
    missing(0, 1, kMissingRangeLow, 97);
    missing(0, 2, kMissingRangeLow, 99);
    // PROC FORMAT has to come before the DATA step, because the FORMAT statement uses the format X
    // that it defines. The format has the variable's name in capitals.
    EXPECT_EQ(write(),
              "/* ENCODING UTF-8 */\r\n\r\n"
              "/* The following line should contain the complete path and name of your raw data file */\r\n"
              "FILENAME datafile '" + base + ".dat' ;\r\n\r\n"
              "/* The following line should contain the directory in which you wish your SAS file to be stored */\r\n"
              "libname library '" + dir.path() + "/' ;\r\n\r\n"
              "/* The following line contains the name (without the extension) for your SAS dataset */\r\n"
              "%LET dataset = x ;\r\n\r\n"
              "proc format library = library ;\r\n"
              "   value X\r\n"
              "      1 = 'Young'  \r\n"
              "      2 = 'Don''t' ;\r\n"
              "\r\n"
              "DATA library.&dataset ;\r\n"
              "INFILE datafile LRECL=32;\r\n"
              "INPUT\r\n"
              "   x  1-11                  s $ 12-21                d DATE11.             \r\n"
              " ;                       \r\n"
              "\r\nLABEL\r\n"
              "   s = 'It''s \"s\"'\r\n"
              ";\r\n"
              "\r\n /* User Missing Value Specifications */\r\n"
              " IF x = 9 OR x >= 97 AND x <= 99 THEN x =. ;\r\n"
              "\r\nFORMAT\r\n"
              "   d DATE9. ;            \r\n"
              "\r\nFORMAT\r\n"
              "   x X. ;                \r\n"
              "\r\nLENGTH\r\n"
              "   x 6 ;                 \r\n"
              "\r\n\r\n"
              "RUN ;\r\n");
    // User-missing values stay values in the data: the program makes them missing.
    EXPECT_EQ(read_file(base + ".dat"),
              "          1abc       15-Mar-2004\r\n"
              "        -20de fg     31-Dec-1999\r\n");
    // The open changes this setting so that user-missing values reach the data as values; after
    // the close it has its old value again.
    EXPECT_EQ(option_number(env, kOptUserMissing), 0);
}

TEST_F(SasProgramTest, InputItemsTakeColumnsOrInformats) {
    column("a", kTypeString, 4);
    column("b", kTypeByte, 1);
    column("c", kTypeInt, 3);
    column("t", kTypeTime, 8);
    column("dt", kTypeDateTime, 20);
    // Times are fractions of a day: 1/24 is 01:00:00, and a date plus 0.25 is six in the morning.
    input.rows = {{"ab", 7.0, 12.0, 1.0 / 24, date_of(1, 2, 2003) + 0.25}};
    install();
    // "c" is not the last variable of the dictionary, which is the case where the closing
    // semicolon gets a line of its own.
    label(2, "last");
    const std::string sas = write();
    EXPECT_EQ(sas.find("MISSING"), std::string::npos) << sas;
    // A one-column field has no range; times and datetimes are read where the pointer stands.
    EXPECT_NE(sas.find("INFILE datafile LRECL=36;\r\nINPUT\r\n"
                       "   a $ 1-4                  b  5                     c  6-8                \r\n"
                       "   t TIME.                  dt DATETIME20.         ;                       \r\n"),
              std::string::npos)
        << sas;
    // A label on a variable before the dictionary's last: a ";" line closes the statement.
    EXPECT_NE(sas.find("LABEL\r\n   c = 'last'\r\n;\r\n"), std::string::npos) << sas;
    EXPECT_NE(sas.find("FORMAT\r\n   t TIME.                  dt DATETIME20. ;      \r\n"), std::string::npos) << sas;
    // Byte and int variables get the short lengths 3 and 4; the time, the datetime and the string
    // are not named in the statement.
    EXPECT_NE(sas.find("LENGTH\r\n   b 3                      c 4 ;                 \r\n\r\n\r\nRUN ;"),
              std::string::npos)
        << sas;
    // The fields follow each other without gaps: "ab  ", "7", " 12", then eight characters of time
    // and twenty of date and time, 36 in all.
    EXPECT_EQ(read_file(base + ".dat"), "ab  7 1201:00:0002-Jan-2003 06:00:00\r\n");
}

// Lettered missing values asked for on the output side reach the data as ".A" and "._": the
// step declares the letters, without which SAS reads them as invalid data. Without them the
// fields are blank and no MISSING statement is written.
TEST_F(SasProgramTest, LetteredMissingValuesAreDeclared) {
    column("x", kTypeDouble, 4);
    column("s", kTypeString, 2);
    // The codes 2 and 29 come out as .A and ._ in the data; the third row is an ordinary number
    // for comparison.
    input.rows = {{ScriptedValue::coded(2), "a"}, {ScriptedValue::coded(29), "b"}, {1.5, "c"}};
    install();
    // Without the input widths the numeric field takes 20 columns instead of the 4 scripted, which
    // the expected data show.
    KR_SetOption(handle, kOptProgPreserveWidths, 0, nullptr);
    set_extended_missing(env, true, true);
    const std::string sas = write();
    EXPECT_NE(sas.find("DATA library.&dataset ;\r\nMISSING A B C D E F G H I J K L M N O P Q R S T U V W X Y Z _ ;\r\n"
                       "INFILE datafile"),
              std::string::npos)
        << sas;
    // A lettered missing value stands at the left of its field, while 1.5 stands at the right.
    EXPECT_EQ(read_file(base + ".dat"), ".A                  a \r\n._                  b \r\n                 1.5c \r\n");
}

// A time field wider than TIME. reads (durations of 100 hours and more, negative ones: the first
// pass measures them) names its width in the informat, so that the last digit of the seconds is
// read; the program reads back as the transport file it came from.
TEST(SasProgramCommand, WideTimeFieldsNameTheirWidth) {
    test::TempDir dir;
    test::XptMember m;
    test::XptVar t;
    t.name = "t";
    t.format = "TIME";
    t.format_width = 8;
    test::XptVar n;
    n.name = "n";
    m.vars = {t, n};
    // The times are in seconds. 360059 is 100:00:59, nine characters where TIME8 has eight; -3600
    // is minus one hour, and 45296 is 12:34:56.
    m.rows = {{test::ibm(100 * 3600.0 + 59), test::ibm(1)}, {test::ibm(-3600), test::ibm(2)},
              {test::ibm(45296), test::ibm(3)}};
    std::ofstream(dir.file("in.xpt"), std::ios::binary) << test::XptBuilder(8).member(m).build();
    const std::string tool = std::string(KR_TOOL_PATH) + " --force ";
    // The tool's output goes to a file that is shown when a command fails.
    const std::string quiet = " >'" + dir.file("log") + "' 2>&1";
    ASSERT_EQ(std::system((tool + "--to sas-dat '" + dir.file("in.xpt") + "' '" + dir.file("p.sas") + "'" + quiet).c_str()),
              0)
        << read_file(dir.file("log"));
    const std::string sas = read_file(dir.file("p.sas"));
    // The field takes ten columns, so the informat says TIME10. and "n" follows in column 11.
    EXPECT_NE(sas.find("   t TIME10.                n  11"), std::string::npos) << sas;
    // Nine characters of time and a blank fill the first field, and the 1 is the value of "n".
    EXPECT_EQ(read_file(dir.file("p.dat")).substr(0, 11), "100:00:59 1");
    // The program is now the input: the tool reads p.sas with the data beside it and writes them
    // as CSV.
    ASSERT_EQ(std::system((tool + "'" + dir.file("p.sas") + "' '" + dir.file("back.csv") + "'" + quiet).c_str()), 0)
        << read_file(dir.file("log"));
    ASSERT_EQ(std::system((tool + "'" + dir.file("in.xpt") + "' '" + dir.file("direct.csv") + "'" + quiet).c_str()), 0);
    // The round trip is compared with a direct conversion of the transport file, so a digit lost
    // in either the program or the data would show.
    EXPECT_EQ(read_file(dir.file("back.csv")), read_file(dir.file("direct.csv")));
    // Both files could agree and still lack the long duration, so its text is looked for as well.
    EXPECT_NE(read_file(dir.file("back.csv")).find("100:00:59"), std::string::npos) << read_file(dir.file("back.csv"));
}

TEST_F(SasProgramTest, PathsAndDatasetNames) {
    // The option is one to be switched on, with 0 for none; the last three members are what the
    // program must say.
    struct Case {
        const char *file;
        int option;
        const char *filename;  // the FILENAME path, the directory in front when it starts with "/"
        const char *library;
        const char *dataset;
    };
    // A blank or an apostrophe in the file name becomes an underscore in the dataset name. A
    // leading digit gets an underscore in front, and the result is cut to eight characters:
    // "1abcdefghij" gives "_1abcdef". In the path the apostrophe is kept and doubled.
    const Case cases[] = {
        {"my data.sas", 0, "/my data.dat", "/", "my_data"},
        {"1abcdefghij.sas", 0, "/1abcdefghij.dat", "/", "_1abcdef"},
        {"o'k.sas", 0, "/o''k.dat", "/", "o_k"},
        {"x.sas", kOptProgOmitPaths, "./x.dat", ".", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // A new environment for each case, so that an option set for one case does not reach the
        // next.
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("x", kTypeDouble, 4);
        input.rows = {{1.0}};
        install();
        if (c.option != 0) KR_SetOption(handle, c.option, 1, nullptr);
        const std::string path = dir.file(c.file);
        run(kSas, path);
        const std::string sas = read_file(path);
        // An expected path that starts with "/" gets the test directory in front; "./x.dat" and
        // "." are compared as they stand.
        const auto with_dir = [&](const char *p) { return p[0] == '/' ? dir.path() + p : std::string(p); };
        EXPECT_NE(sas.find("FILENAME datafile '" + with_dir(c.filename) + "' ;"), std::string::npos) << sas;
        EXPECT_NE(sas.find("libname library '" + with_dir(c.library) + "' ;"), std::string::npos) << sas;
        EXPECT_NE(sas.find("%LET dataset = " + std::string(c.dataset) + " ;"), std::string::npos) << sas;
    }
    // Without the explanatory comments the program starts with FILENAME.
    KR_SetOption(handle, kOptCodeOmitHeader, 1, nullptr);
    install();
    // The comparison is made at position 0 only, so any line before FILENAME would fail it.
    EXPECT_EQ(write().rfind("FILENAME datafile '", 0), 0u);
}

TEST_F(SasProgramTest, LabelsAndMissingValuesStayLiteral) {
    column("x", kTypeDouble, 4);
    column("s", kTypeString, 8);
    column("gone", kTypeDouble, 4);
    input.rows = {{1.0, "a", 2.0}};
    // The three runs below differ in one option. Everything else has to be set again each time,
    // because install() comes before the labels and missing values it would otherwise leave unset.
    const auto prepare = [&] {
        install();
        // Still in the dictionary but not written. Being the last variable, it tests that the
        // LABEL statement is closed by the last one written and not by the last one known.
        var(2)->selected = 0;
        // Macro references, a quote, a line end and whole SAS statements in one label. All of it
        // has to remain text inside the quotes.
        label(0, "&x %sysexec(rm -rf /) 'q'\r\nRUN; endsas;");
        // 300 letters are cut to 255.
        label(1, std::string(300, 'l'));
        missing(0, 0, kMissingDiscrete, 9);
        missing(0, 1, kMissingAtOrAbove, 90);
        char text[8] = {'n', '/', 'a', '\''};
        double as_text;
        // The text of a string's missing value lies in the bytes of the double, so it is copied
        // and not converted.
        std::memcpy(&as_text, text, sizeof as_text);
        missing(1, 0, kMissingDiscrete, as_text);
    };
    prepare();
    std::string sas = write();
    // Single quotes resolve no macro text; a line end inside a label is a blank; the label of
    // the dictionary's last variable (not selected) cannot close the statement.
    EXPECT_NE(sas.find("   x = '&x %sysexec(rm -rf /) ''q''  RUN; endsas;'\r\n"
                       "   s = '" + std::string(255, 'l') + "'\r\n;\r\n"),
              std::string::npos)
        << sas;
    EXPECT_NE(sas.find(" IF x = 9 OR x >= 90 THEN x =. ;\r\n IF s = 'n/a''' THEN s =' ';\r\n"), std::string::npos)
        << sas;

    // Only the first slot with user-miss first; no IF statement with user-miss none.
    KR_SetOption(handle, kOptUserMissing, 1, nullptr);
    // The setting was changed since the last run, and the open reads it anew.
    prepare();
    sas = write();
    EXPECT_NE(sas.find(" IF x = 9 THEN x =. ;\r\n"), std::string::npos) << sas;
    KR_SetOption(handle, kOptUserMissing, 2, nullptr);
    prepare();
    sas = write();
    // With blanks on both sides the search finds only a statement, not letters inside a label.
    EXPECT_EQ(sas.find(" IF "), std::string::npos) << sas;
}

TEST_F(SasProgramTest, OldVersionNamesAndLabels) {
    column("averylongname", kTypeDouble, 4);
    input.rows = {{1.0}};
    install();
    KR_SetOldVersion(handle, 1);
    // Under the old version the 60 letters are cut to 39. The name is put in capitals and cut to
    // eight characters.
    label(0, std::string(60, 'a'));
    const std::string sas = write();
    EXPECT_NE(sas.find("   AVERYLON = '" + std::string(39, 'a') + "' ;\r\n"), std::string::npos) << sas;
}

TEST_F(SasProgramTest, CodeCommentEnclosesTheOptionalBlocks) {
    column("x", kTypeDouble, 4);
    input.rows = {{1.0}};
    install();
    KR_SetOption(handle, kOptCodeComment, 1, nullptr);
    // A label that tries to end the surrounding comment. The program writes "* /" with a blank,
    // which changes the text a little but keeps the block closed up.
    labels(0, {{1, "one */ RUN; endsas; /*"}});
    label(0, "a label");
    missing(0, 0, kMissingDiscrete, 9);
    const std::string sas = write();
    // Nothing inside a commented block can end the comment.
    EXPECT_NE(sas.find("\r\n /* Remove this line and the one at the end of this block to include value labels. \r\n"
                       "proc format library = library ;\r\n"
                       "   value X\r\n"
                       "      1 = 'one * / RUN; endsas; /*' ;\r\n"
                       "\r\n"
                       " Remove this line to include value labels. */\r\n\r\n"
                       "DATA library.&dataset ;"),
              std::string::npos)
        << sas;
    EXPECT_NE(sas.find("\r\n /* Remove this line and the one at the end of this block to include user missing values "
                       "\r\n IF x = 9 THEN x =. ;\r\n Remove this line to include user missing values */\r\n\r\n"),
              std::string::npos)
        << sas;
    EXPECT_NE(sas.find("\r\n /* Remove this line and the one at the end of this block to include value labels \r\n"
                       "\r\nFORMAT\r\n   x X. ;                \r\n"
                       " Remove this line to include value labels */\r\n\r\n"),
              std::string::npos)
        << sas;
    // That heading is a comment of its own, and its end mark would also end the comment around the
    // block, so it must not be there.
    EXPECT_EQ(sas.find("User Missing Value Specifications"), std::string::npos);
}

TEST_F(SasProgramTest, ExtendedAttributesGoToProcDatasets) {
    column("x", kTypeDouble, 4);
    input.rows = {{1.0}};
    install();
    KR_SetOption(handle, kOptWriteExtAttr, 1, nullptr);
    // The first two attributes belong to the dataset and the next two to the variable; they go to
    // "xattr set ds" and "xattr set var x".
    attr_add_text(env, &env->transfer.dataset_attributes, "Source", "it's \"here\"", kAttrDatasetKind);
    // A name that SAS would not accept: the blank and the semicolon each become an underscore,
    // giving bad_name_. The number is written as a quoted text.
    attr_add_number(env, &env->transfer.dataset_attributes, "bad name;", 2.5, kAttrDatasetKind);
    // Single quotes keep the macro call from being run when the program is submitted.
    attr_add_text(env, &var(0)->extended_attributes, "unit", "%sysexec(x)", kAttrVariableKind);
    attr_add_text(env, &var(0)->extended_attributes, "note", "b", kAttrVariableKind);
    const std::string sas = write();
    EXPECT_NE(sas.find("\r\n\r\nproc datasets lib = library nolist;\r\nmodify x;\r\n\r\n"
                       "xattr set ds Source = 'it''s \"here\"'\r\n"
                       "\tbad_name_ = '2.5';\r\n"
                       " xattr set var x (unit = '%sysexec(x)'\r\n"
                       "\tnote = 'b');\r\n"
                       "RUN ;\r\n"),
              std::string::npos)
        << sas;
    EXPECT_TRUE(logged("Info:\t2 global extended attributes were saved in the output SAS program"));
    EXPECT_TRUE(logged("Info:\t2 extended attributes were assigned to the variable \"x\""));
}

TEST_F(SasProgramTest, RefusedDataFileAndProgramOnly) {
    column("x", kTypeDouble, 3);
    input.rows = {{1.0}, {2.0}};
    install();
    std::ofstream(base + ".dat") << "keep";
    // The callback answers 0 to the question of replacing x.dat, so the open ends with -6 and
    // leaves the file alone.
    KR_SetCallbackFunc(handle, 1, 0, [](int, const char *, int, int64_t) { return 0; });
    EXPECT_EQ(KR_OpenOutFile(handle, kSas, (base + ".sas").c_str()), -6);
    KR_CloseFiles(handle);
    EXPECT_EQ(read_file(base + ".dat"), "keep");
    EXPECT_FALSE(exists(base + ".sas"));

    // With option 64 only the program is written, and the records have nowhere to go.
    std::filesystem::remove(base + ".dat");
    // A second output in the same test: the first never got to the transfer, and the scripted rows
    // start again from the top.
    install();
    KR_SetOption(handle, kOptProgramMode, 1, nullptr);
    const std::string sas = write();
    // The program is complete to its last statement even though no data file goes with it.
    EXPECT_NE(sas.find("RUN ;"), std::string::npos);
    EXPECT_FALSE(exists(base + ".dat"));
    EXPECT_TRUE(logged("the data records are discarded"));
}

#if defined(__SANITIZE_ADDRESS__)
// The hook sees every allocation of the process, those of the test framework included. It counts
// only while this flag is up.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
// Runs inside malloc, so it must not allocate anything itself. Relaxed order is enough, because
// the counter guards no other data.
void count_malloc(const volatile void *, size_t) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
// The sanitizer takes the two hooks as a pair; frees are of no interest here.
void ignore_free(const volatile void *) {}
#endif

TEST_F(SasProgramTest, RecordsAllocateNothing) {
#if defined(__SANITIZE_ADDRESS__)
    // Static, so that the hooks are installed once in the process even when the test is repeated.
    // The function returns 0 if it could not install them.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, ignore_free);
    ASSERT_NE(installed, 0);
    column("x", kTypeDouble, 8);
    column("s", kTypeString, 10);
    column("d", kTypeDate, 11);
    input.rows = {{1.5, "abc", date_of(3, 15, 2004)}};
    install();
    for (int id : {kSas, kFixedAll}) {
        SCOPED_TRACE(id);
        const std::string path = base + (id == kSas ? ".sas" : ".fix");
        ASSERT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << message();
        // One record goes through the normal path before counting starts, so whatever is set up
        // with the first record is not counted.
        ASSERT_EQ(KR_TransferAllRecords(handle), 1);
        g_allocations = 0;
        g_counting = true;
        // Calls the writer directly and so repeats the current record without reading further
        // input. At 10000 rounds, even a buffer that grows only now and then would be noticed.
        for (int i = 0; i < 10000; ++i) ASSERT_EQ(env->transfer.write_record(env), 0);
        // Counting ends before the checks, which may allocate on their own account.
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
        // Rewinds the input and builds the dictionary again for the second output id.
        install();
    }
#else
    GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
#endif
}

// ---- Programs written at close ---------------------------------------------------------------

TEST_F(SasProgramTest, FixedAllWritesTheThreeProgramsNamingItsData) {
    // Names chosen because they are reserved in one language and free in another: SPSS reserves
    // "all" and gets all_, Stata reserves "in" and gets in_, and SAS takes both as they are.
    column("all", kTypeDouble, 4);
    column("in", kTypeString, 5);
    column("d", kTypeDate, 11);
    input.rows = {{9.0, "ab", date_of(3, 15, 2004)}};
    install();
    // The same value 9 is in the data, is declared missing and has a label, so each of the three
    // programs has to deal with it.
    missing(0, 0, kMissingDiscrete, 9);
    labels(0, {{9, "nine"}});
    const std::string data = base + ".fix";
    run(kFixedAll, data);
    // The data as the SAS program reads it, the user-missing 9 a value.
    EXPECT_EQ(read_file(data), "   9ab   15-Mar-2004\r\n");
    // None of the three was asked for by name; they are written when the fixed-column output is
    // closed.
    const std::string sas = read_file(base + ".sas"), sps = read_file(base + ".sps"), dof = read_file(base + ".do");
    EXPECT_NE(sas.find("FILENAME datafile '" + data + "' ;"), std::string::npos) << sas;
    EXPECT_NE(sas.find("      9 = 'nine' ;\r\n\r\nquit;\r\nDATA library.&dataset ;\r\nINFILE datafile LRECL=20;\r\n"
                       "INPUT\r\n   all  1-4                 in $ 5-9                 d DATE11.             \r\n"),
              std::string::npos)
        << sas;
    EXPECT_NE(sas.find(" IF all = 9 THEN all =. ;"), std::string::npos) << sas;
    // Each program converts the names as read to its own rules.
    EXPECT_NE(sps.find("NAME=\"" + data + "\""), std::string::npos) << sps;
    // Widths 4, 5 and 11 give 1-4, 5-9 and 10-20, the same layout the SAS program states with
    // LRECL=20.
    EXPECT_NE(sps.find("   all_ 1-4                 in 5-9 (A)               d 10-20 (DATE) ."), std::string::npos) << sps;
    EXPECT_NE(sps.find("  all_ (9) ."), std::string::npos) << sps;
    EXPECT_NE(dof.find("local dat_name \"" + data + "\""), std::string::npos) << dof;
    EXPECT_NE(dof.find(" replace all = .  if all == 9 ;"), std::string::npos) << dof;
    // The Stata program brings its dictionary file with it, and the renamed variable stands there.
    EXPECT_NE(read_file(base + ".dct").find("str5                                in_ "), std::string::npos) << read_file(base + ".dct");
    // The settings the programs changed come back.
    EXPECT_EQ(option_number(env, kOptUserMissing), 0);
    // The output date pattern is cleared as well after three programs have used it.
    EXPECT_EQ(env->date_patterns[kOutputPatternSlot], nullptr);
}

TEST_F(SasProgramTest, MaskAddsTheOtherProgramsWithoutTheUserHeader) {
    column("x", kTypeDouble, 4);
    column("d", kTypeDate, 11);
    column("e", kTypeDate, 11);
    input.rows = {{1.0, date_of(3, 15, 2004), date_of(4, 16, 2005)}};
    install();
    // A header file is there for each of the three languages, so a header missing from the extra
    // programs cannot be due to a missing file.
    for (const char *kind : {"do", "sas", "sps"}) std::ofstream(dir.file(std::string(kind) + ".krh")) << "* head;\n";
    const std::string header_path = dir.file("any");
    KR_SetOption(handle, kOptCodeHeaderPath, 0, header_path.c_str());
    // The bits 1 and 2 add the SAS and the SPSS program to the Stata output.
    KR_SetOption(handle, kOptExtraPrograms, 1 | 2, nullptr);
    run(kDo, base + ".do");
    const std::string sas = read_file(base + ".sas"), sps = read_file(base + ".sps"), dof = read_file(base + ".do");
    // Only the program that is the output itself gets the user's header.
    EXPECT_EQ(dof.rfind("* head;\n", 0), 0u) << dof;
    EXPECT_EQ(sas.find("* head;"), std::string::npos) << sas;
    EXPECT_EQ(sps.find("* head;"), std::string::npos) << sps;
    // Beside Stata data the dates read "15-03-2004": ten characters in an eleven-column field.
    EXPECT_NE(sas.find("FILENAME datafile '" + base + ".dat' ;"), std::string::npos) << sas;
    // DDMMYY10. reads ten characters and "+1" steps over the blank that fills the field of eleven.
    // Without the step, "e" would be read from one column too early.
    EXPECT_NE(sas.find("INPUT\r\n   x  1-4                   d DDMMYY10. +1           e DDMMYY10. +1        \r\n"),
              std::string::npos)
        << sas;
    EXPECT_EQ(read_file(base + ".dat"), "   115-03-2004 16-04-2005 \r\n");
    // The mask was for this output; code-header-path stays for the next.
    EXPECT_EQ(option_number(env, kOptExtraPrograms), 0);
    // The comparison is of the text, so the path itself has to survive, not just some value.
    EXPECT_STREQ(option_text(env, kOptCodeHeaderPath), header_path.c_str());
}

TEST_F(SasProgramTest, ExtraProgramsOnlyBesideCompleteFixedData) {
    column("x", kTypeDouble, 3);
    input.rows = {{1.0}};
    // Beside delimited text there is no layout to describe.
    install();
    // All three programs are asked for, so that none of them can be absent for want of a bit.
    KR_SetOption(handle, kOptExtraPrograms, 7, nullptr);
    run(18, base + ".csv");
    EXPECT_TRUE(logged("Extra program files are written only beside the fixed-column data of program outputs"));
    for (const char *ext : {".sas", ".sps", ".do"}) EXPECT_FALSE(exists(base + ext)) << ext;

    // A failed transfer writes none and leaves no file.
    input.rows = {{1.0}, {12345.0}};
    // 12345 does not fit into three columns, so the second record stops the transfer.
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, kFixedAll, (base + ".fix").c_str()), 0) << message();
    EXPECT_LT(KR_TransferAllRecords(handle), 0);
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    for (const char *ext : {".fix", ".sas", ".sps", ".do", ".dct"}) EXPECT_FALSE(exists(base + ext)) << ext;

    // A program that cannot be written fails the close and takes the output with it.
    input.rows = {{1.0}};
    install();
    // A directory with the name of the SPSS program makes that file impossible to create. The
    // programs are written at the close, so the open and the transfer still succeed and only the
    // close fails.
    std::filesystem::create_directory(base + ".sps");
    ASSERT_EQ(KR_OpenOutFile(handle, kFixedAll, (base + ".fix").c_str()), 0) << message();
    EXPECT_EQ(KR_TransferAllRecords(handle), 1);
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    EXPECT_TRUE(logged("Error writing extra program file: " + base + ".sps"));
    // The data and the programs that could be written are removed with the failed one. The .sps
    // name is not in the list because the directory is still there.
    for (const char *ext : {".fix", ".sas", ".do", ".dct"}) EXPECT_FALSE(exists(base + ext)) << ext;
    std::filesystem::remove(base + ".sps");

    // A program the caller will not have replaced refuses the output before anything is written.
    std::ofstream(base + ".do") << "keep";
    install();
    KR_SetCallbackFunc(handle, 1, 0, [](int, const char *, int, int64_t) { return 0; });
    // The Stata program would be written only at the close, but its name is checked at the open,
    // so a refusal costs no transfer.
    EXPECT_EQ(KR_OpenOutFile(handle, kFixedAll, (base + ".fix").c_str()), -6);
    KR_CloseFiles(handle);
    EXPECT_EQ(read_file(base + ".do"), "keep");
    for (const char *ext : {".fix", ".sas", ".sps"}) EXPECT_FALSE(exists(base + ext)) << ext;
}

// ---- The Proc Format program ------------------------------------------------------------------

struct ProcFormatTest : SasProgramTest {
    // The text for flags with the output id given, from the dictionary installed.
    std::string text(int flags, int id = 38) {
        // No output is opened: the id and the path are set by hand, since the text depends on
        // both. From the path come the library directory and the dataset name x.
        env->transfer.output_format_id = id;
        std::snprintf(env->transfer.output_path, sizeof env->transfer.output_path, "%s", (base + ".sas7bdat").c_str());
        ProgramText out;
        out.line_end = "\n";
        sas_write_proc_format_text(env, out, flags);
        return out.text;
    }
};

TEST_F(ProcFormatTest, ValueBlocksAndDatasetsStep) {
    column("AGE", kTypeDouble, 4);
    column("Q1", kTypeDouble, 4);
    column("name", kTypeString, 20);
    column("plain", kTypeDouble, 4);
    input.rows = {{1.0, 1.0, "x", 1.0}};
    install();
    // The last three entries are missing values and are written as ., .C and ._ after the ordinary
    // ones. The empty label of the last one becomes a single blank.
    labels(0, {{1, "Young"}, {2, "Old"}, {kMissingSystem, "none"}, {kMissingLetterA + 2, "c"}, {kMissingUnderscore, ""}},
           3);
    labels(1, {{1, "Don't know"}});
    // The first pair has an apostrophe in both value and label, to be doubled in each. The second
    // value has 20 letters and is cut to 16 unless long values are asked for.
    string_labels(2, {{"O'Neil", "the O'Neils"}, {"abcdefghijklmnopqrst", "long"}});
    label(1, "Question */ one");
    KR_SetOption(handle, kOptPreserveLabelSets, 0, nullptr);
    // A SAS format name may not end in a digit, so Q1 gets an F. Formats for strings start with a
    // dollar sign.
    EXPECT_EQ(text(kProcFormatStep | kProcDatasetsStep),
              "\n\nlibname library '" + dir.path() + "/' ;\n\n"
              "proc format library = library ;\n"
              "   value AGE\n"
              "      1 = 'Young'  \n"
              "      2 = 'Old'  \n"
              "     . = 'none'  \n"
              "     .C = 'c'  \n"
              "     ._ = ' ' ;\n"
              "   value Q1F /* Question * / one */\n"
              "      1 = 'Don''t know' ;\n"
              "   value $NAME\n"
              "     'O''Neil' = 'the O''Neils'  \n"
              "     'abcdefghijklmnop' = 'long' ;\n"
              "\n"
              "proc datasets library = library ;\n"
              "modify x;\n"
              "   format       AGE AGE.;\n"
              "   format        Q1 Q1F.;\n"
              "   format      name $NAME.;\n"
              "quit;\n");
    // The SAS program's own form: no LIBNAME, no quit for its own output id, the long-values
    // setting keeps whole strings.
    KR_SetOption(handle, kOptFullWidthLabelValues, 1, nullptr);
    // Clears the format names, so that the second call has to make them again instead of finding
    // any set earlier.
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->user_format_name = nullptr;
    // This time the id is that of the SAS program, in which the block is followed by the DATA step
    // and needs no quit.
    const std::string embedded = text(kProcFormatStep | kProcFormatNoLibname, kSas);
    EXPECT_EQ(embedded.rfind("proc format library = library ;\n", 0), 0u) << embedded;
    EXPECT_NE(embedded.find("     'abcdefghijklmnopqrst' = 'long' ;\n\n"), std::string::npos) << embedded;
    EXPECT_EQ(embedded.find("quit;"), std::string::npos) << embedded;
}

TEST_F(ProcFormatTest, FormatNames) {
    struct Case {
        const char *what;
        int option;      // set to 1 (0: none)
        bool old_version;
        const char *expected;
    };
    // SAS names ignore case, so "Age" collides with "age" and gets an A. A name with letters
    // outside ASCII is replaced by a letter for its place: the third column becomes C, the fourth
    // $D. With numeric-names each format name ends in F, and Q1F is the same in all cases.
    const Case cases[] = {
        {"names and column letters", 0, false,
         "   value AGE\n   value Q1F\n   value C\n   value $D\n   value AGEA\n"},
        {"numeric-names", kOptNumericNames, false,
         "   value AGEF\n   value Q1F\n   value CF\n   value $DF\n   value AGEFA\n"},
        {"old version", 0, true,
         "   value AGE\n   value Q1F\n   value C\n   value $D\n   value AGEA\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("age", kTypeDouble, 4);
        column("Q1", kTypeDouble, 4);
        column("\xc3\xa4", kTypeDouble, 4);
        column("\xc3\xb6s", kTypeString, 4);
        column("Age", kTypeDouble, 4);
        input.rows = {{1.0, 1.0, 1.0, "a", 1.0}};
        install();
        // Index 3 is the string column, which needs labels on texts and gets them in the next
        // step.
        for (int i : {0, 1, 2, 4}) labels(i, {{1, std::string(50, 'l')}});
        string_labels(3, {{"a", "A"}});
        if (c.option != 0) KR_SetOption(handle, c.option, 1, nullptr);
        if (c.old_version) KR_SetOldVersion(handle, 1);
        std::string blocks;
        const std::string all = text(kProcFormatStep);
        // Gathers the "value" lines and leaves out the labels between them, so the comparison is
        // about the names alone.
        for (size_t at = all.find("   value"); at != std::string::npos; at = all.find("   value", at + 1))
            blocks += all.substr(at, all.find('\n', at) - at + 1);
        EXPECT_EQ(blocks, c.expected) << all;
        // Labels are cut at 40 bytes under the old version, else at 256.
        EXPECT_NE(all.find("= '" + std::string(c.old_version ? 40 : 50, 'l') + "'"), std::string::npos) << all;
        EXPECT_TRUE(logged("Tag assigned to var. [\xc3\xa4] has encoding, different from UTF-8 and will be substituted by "
                           "autogenerated name [C]"));
    }
    // Old-version names have at most 8 characters.
    column("averylongname", kTypeDouble, 4);
    // The input was not emptied, so the new column is the sixth, index 5, and the row needs six
    // values.
    input.rows = {{1.0, 1.0, 1.0, "a", 1.0, 1.0}};
    install();
    KR_SetOldVersion(handle, 1);
    labels(5, {{1, "x"}});
    EXPECT_NE(text(kProcFormatStep).find("   value AVERYLON\n"), std::string::npos);
}

TEST_F(ProcFormatTest, SharedSetsAreWrittenOnceWhenKept) {
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("a", kTypeDouble, 4);
        column("b", kTypeDouble, 4);
        input.rows = {{1.0, 2.0}};
        install();
        labels(0, {{1, "one"}});
        // The second variable uses the array of the first, which in turn links to it as a sharer.
        var(1)->labels = var(0)->labels;
        var(1)->label_count = 1;
        var(0)->label_sharers = var(1);
        KR_SetOption(handle, kOptPreserveLabelSets, keep ? 1 : 0, nullptr);
        const std::string all = text(kProcFormatStep | kProcDatasetsStep);
        // With sets kept there is a single block, and both variables are given the format A.
        // Otherwise B is a copy of it under its own name.
        EXPECT_NE(all.find(keep ? "   value A\n      1 = 'one' ;\n\nproc datasets"
                                : "   value A\n      1 = 'one' ;\n   value B\n      1 = 'one' ;\n\nproc datasets"),
                  std::string::npos)
            << all;
        EXPECT_NE(all.find(keep ? "   format         a A.;\n   format         b A.;\n"
                                : "   format         a A.;\n   format         b B.;\n"),
                  std::string::npos)
            << all;
        if (keep) {
            // The sharer is told the name of the set it uses, although no block was written for
            // it.
            EXPECT_STREQ(var(1)->label_set_name, "A");
        }
    }
}

TEST_F(ProcFormatTest, NamesThatAreNoSasNamesBecomeNameLiterals) {
    // A SAS output that keeps its input's names (preseve-sas-names) may hold any text.
    column("a b;run", kTypeDouble, 4);
    // An apostrophe has to be doubled even inside a name literal: 'it''s'n.
    column("it's", kTypeDouble, 4);
    input.rows = {{1.0, 2.0}};
    install();
    labels(0, {{1, "one"}});
    labels(1, {{2, "two"}});
    const std::string all = text(kProcFormatStep | kProcDatasetsStep);
    EXPECT_NE(all.find("   value A_B_RUN\n"), std::string::npos) << all;
    // The variable must be called by its exact name, hence the literal. The format may have any
    // valid name, so its odd characters simply become underscores.
    EXPECT_NE(all.find("   format 'a b;run'n A_B_RUN.;\n   format  'it''s'n IT_S.;\n"), std::string::npos) << all;
}

TEST_F(ProcFormatTest, ProgramBesideASasDatasetAtTheExpandedPath) {
    // Makes output id 38 available for the length of this test; both later outputs use it too.
    WriterRegistration sas{38};
    column("AGE", kTypeDouble, 4);
    input.rows = {{1.0}};
    install();
    labels(0, {{1, "Young"}, {2, "Old"}});
    KR_SetOption(handle, kOptWriteSasFormats, 1, nullptr);
    // %opath% stands for the directory of the output and %oname% for its name without extension,
    // so Survey.sas7bdat leads to fmt_survey.sas.
    KR_SetOption(handle, kOptWriteFormatName, 0, "%opath%/fmt_%oname%.sas");
    run(38, dir.file("Survey.sas7bdat"));
    // The dataset's file name is lower-cased, and the template names the program after it.
    const std::string program = dir.file("fmt_survey.sas");
    EXPECT_TRUE(logged("Info:\t\"Proc Format Program\" file was written to " + program + "."));
    // The libname line points to the directory of the dataset, and "modify" names it in lower
    // case, as the file is named on disk.
    EXPECT_EQ(read_file(program),
              "/* ENCODING UTF-8 */\r\n\r\n"
              "\r\n\r\nlibname library '" + dir.path() + "/' ;\r\n\r\n"
              "proc format library = library ;\r\n"
              "   value AGE\r\n"
              "      1 = 'Young'  \r\n"
              "      2 = 'Old' ;\r\n"
              "\r\n"
              "proc datasets library = library ;\r\n"
              "modify survey;\r\n"
              "   format       AGE AGE.;\r\n"
              "quit;\r\n");

    // Without the template: beside the dataset, the file name in lower case; without value
    // labels a warning and no file.
    KR_SetOption(handle, kOptWriteFormatName, 0, "");
    // The rows have to be served again and the labels set again before the next output.
    install();
    labels(0, {{1, "Young"}});
    run(38, dir.file("Two.sas7bdat"));
    EXPECT_TRUE(exists(dir.file("two.sas")));
    // No labels are set after this install(), so there is nothing to write a format from.
    install();
    run(38, dir.file("Three.sas7bdat"));
    EXPECT_TRUE(logged("Warning:You requested Korrapin to write \"Proc Format Program\" file (" + dir.file("three.sas") +
                       ") but since the input file does not contains any value labels the file was not written."));
    // The warning names the file that was asked for, and that file must not exist, not even empty.
    EXPECT_FALSE(exists(dir.file("three.sas")));
}

}  // namespace
}  // namespace kr::test
