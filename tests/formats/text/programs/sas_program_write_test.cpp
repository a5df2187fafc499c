// The SAS program output and the programs written beside fixed-column data when the files close,
// checked as whole texts: the DATA step with its statements, the PROC FORMAT text, the fixed
// data, hostile labels kept literal, and the failures that leave no file behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/text/programs/program_writer.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "support/scripted_input.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

constexpr int kSas = 40;
constexpr int kFixedAll = 47;
constexpr int kSps = 39;
constexpr int kDo = 41;

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

double date_of(int month, int day, int year) {
    double d = 0;
    date_from_mdy(month, day, year - 1900, &d);
    return d;
}

struct SasProgramTest : WriterFixture {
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
    Variable *var(int i) {
        Variable *v = env->transfer.variables;
        while (v != nullptr && i-- > 0) v = v->next;
        return v;
    }
    void label(int i, const std::string &text) {
        var(i)->label = mem_strdup(env, text.c_str());
        var(i)->label_length = static_cast<uint32_t>(text.size());
    }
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
    void missing(int i, int slot, uint8_t kind, double value) {
        var(i)->missing_kind[slot] = kind;
        var(i)->missing_value[slot] = value;
    }
    void install() {
        input.next = 0;
        input.calls = 0;
        install_scripted_input(env, &input);
        KR_SetOption(handle, kOptProgPreserveWidths, 1, nullptr);
    }
    // Opens, transfers and closes.
    void run(int id, const std::string &path) {
        ASSERT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << message();
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size())) << message();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
    }
    std::string write(int id = kSas) {
        run(id, base + ".sas");
        return slurp(base + ".sas");
    }
};

TEST_F(SasProgramTest, ProgramOfTheExampleDataset) {
    column("x", kTypeLong, 11);
    column("s", kTypeString, 10);
    column("d", kTypeDate, 11);
    input.rows = {{1.0, "abc", date_of(3, 15, 2004)}, {-20.0, "de fg", date_of(12, 31, 1999)}};
    install();
    label(1, "It's \"s\"");
    labels(0, {{1, "Young"}, {2, "Don't"}});
    missing(0, 0, kMissingDiscrete, 9);
    missing(0, 1, kMissingRangeLow, 97);
    missing(0, 2, kMissingRangeLow, 99);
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
    EXPECT_EQ(slurp(base + ".dat"),
              "          1abc       15-Mar-2004\r\n"
              "        -20de fg     31-Dec-1999\r\n");
    EXPECT_EQ(option_number(env, kOptUserMissing), 0);
}

TEST_F(SasProgramTest, InputItemsTakeColumnsOrInformats) {
    column("a", kTypeString, 4);
    column("b", kTypeByte, 1);
    column("c", kTypeInt, 3);
    column("t", kTypeTime, 8);
    column("dt", kTypeDateTime, 20);
    input.rows = {{"ab", 7.0, 12.0, 1.0 / 24, date_of(1, 2, 2003) + 0.25}};
    install();
    label(2, "last");
    const std::string sas = write();
    // A one-column field has no range; times and datetimes are read where the pointer stands.
    EXPECT_NE(sas.find("INFILE datafile LRECL=36;\r\nINPUT\r\n"
                       "   a $ 1-4                  b  5                     c  6-8                \r\n"
                       "   t TIME.                  dt DATETIME20.         ;                       \r\n"),
              std::string::npos)
        << sas;
    // A label on a variable before the dictionary's last: a ";" line closes the statement.
    EXPECT_NE(sas.find("LABEL\r\n   c = 'last'\r\n;\r\n"), std::string::npos) << sas;
    EXPECT_NE(sas.find("FORMAT\r\n   t TIME.                  dt DATETIME20. ;      \r\n"), std::string::npos) << sas;
    EXPECT_NE(sas.find("LENGTH\r\n   b 3                      c 4 ;                 \r\n\r\n\r\nRUN ;"),
              std::string::npos)
        << sas;
    EXPECT_EQ(slurp(base + ".dat"), "ab  7 1201:00:0002-Jan-2003 06:00:00\r\n");
}

TEST_F(SasProgramTest, PathsAndDatasetNames) {
    struct Case {
        const char *file;
        int option;
        const char *filename;  // the FILENAME path, the directory in front when it starts with "/"
        const char *library;
        const char *dataset;
    };
    const Case cases[] = {
        {"my data.sas", 0, "/my data.dat", "/", "my_data"},
        {"1abcdefghij.sas", 0, "/1abcdefghij.dat", "/", "_1abcdef"},
        {"o'k.sas", 0, "/o''k.dat", "/", "o_k"},
        {"x.sas", kOptProgOmitPaths, "./x.dat", ".", "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("x", kTypeDouble, 4);
        input.rows = {{1.0}};
        install();
        if (c.option != 0) KR_SetOption(handle, c.option, 1, nullptr);
        const std::string path = dir.file(c.file);
        run(kSas, path);
        const std::string sas = slurp(path);
        const auto with_dir = [&](const char *p) { return p[0] == '/' ? dir.path() + p : std::string(p); };
        EXPECT_NE(sas.find("FILENAME datafile '" + with_dir(c.filename) + "' ;"), std::string::npos) << sas;
        EXPECT_NE(sas.find("libname library '" + with_dir(c.library) + "' ;"), std::string::npos) << sas;
        EXPECT_NE(sas.find("%LET dataset = " + std::string(c.dataset) + " ;"), std::string::npos) << sas;
    }
    // Without the explanatory comments the program starts with FILENAME.
    KR_SetOption(handle, kOptCodeOmitHeader, 1, nullptr);
    install();
    EXPECT_EQ(write().rfind("FILENAME datafile '", 0), 0u);
}

TEST_F(SasProgramTest, LabelsAndMissingValuesStayLiteral) {
    column("x", kTypeDouble, 4);
    column("s", kTypeString, 8);
    column("gone", kTypeDouble, 4);
    input.rows = {{1.0, "a", 2.0}};
    const auto prepare = [&] {
        install();
        var(2)->selected = 0;
        label(0, "&x %sysexec(rm -rf /) 'q'\r\nRUN; endsas;");
        label(1, std::string(300, 'l'));
        missing(0, 0, kMissingDiscrete, 9);
        missing(0, 1, kMissingAtOrAbove, 90);
        char text[8] = {'n', '/', 'a', '\''};
        double as_text;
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
    prepare();
    sas = write();
    EXPECT_NE(sas.find(" IF x = 9 THEN x =. ;\r\n"), std::string::npos) << sas;
    KR_SetOption(handle, kOptUserMissing, 2, nullptr);
    prepare();
    sas = write();
    EXPECT_EQ(sas.find(" IF "), std::string::npos) << sas;
}

TEST_F(SasProgramTest, OldVersionNamesAndLabels) {
    column("averylongname", kTypeDouble, 4);
    input.rows = {{1.0}};
    install();
    KR_SetOldVersion(handle, 1);
    label(0, std::string(60, 'a'));
    const std::string sas = write();
    EXPECT_NE(sas.find("   AVERYLON = '" + std::string(39, 'a') + "' ;\r\n"), std::string::npos) << sas;
}

TEST_F(SasProgramTest, CodeCommentEnclosesTheOptionalBlocks) {
    column("x", kTypeDouble, 4);
    input.rows = {{1.0}};
    install();
    KR_SetOption(handle, kOptCodeComment, 1, nullptr);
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
    EXPECT_EQ(sas.find("User Missing Value Specifications"), std::string::npos);
}

TEST_F(SasProgramTest, ExtendedAttributesGoToProcDatasets) {
    column("x", kTypeDouble, 4);
    input.rows = {{1.0}};
    install();
    KR_SetOption(handle, kOptWriteExtAttr, 1, nullptr);
    attr_add_text(env, &env->transfer.dataset_attributes, "Source", "it's \"here\"", kAttrDatasetKind);
    attr_add_number(env, &env->transfer.dataset_attributes, "bad name;", 2.5, kAttrDatasetKind);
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
    KR_SetCallbackFunc(handle, 1, 0, [](int, const char *, int, int64_t) { return 0; });
    EXPECT_EQ(KR_OpenOutFile(handle, kSas, (base + ".sas").c_str()), -6);
    KR_CloseFiles(handle);
    EXPECT_EQ(slurp(base + ".dat"), "keep");
    EXPECT_FALSE(exists(base + ".sas"));

    // With option 64 only the program is written, and the records have nowhere to go.
    std::filesystem::remove(base + ".dat");
    install();
    KR_SetOption(handle, kOptProgramMode, 1, nullptr);
    const std::string sas = write();
    EXPECT_NE(sas.find("RUN ;"), std::string::npos);
    EXPECT_FALSE(exists(base + ".dat"));
    EXPECT_TRUE(logged("the data records are discarded"));
}

}  // namespace
}  // namespace kr::test
