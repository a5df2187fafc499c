// SAS user formats imported as value labels: the sources (catalogs, CNTLOUT datasets in transport
// files, CPORT libraries, list files), the policies for missing and broken sources and the labels
// each route attaches.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "tests/support/cport_builder.h"
#include "tests/support/message_capture.h"
#include "tests/support/sas7bcat_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xpt_builder.h"

namespace kr {
namespace {

using test::CatBuilder;
using test::XptBuilder;
using test::XptMember;
using test::XptVar;

// Makes the folders first, since the tests use paths below Testcases/expt that the temporary
// directory does not have yet. Binary mode keeps the bytes as given, which the list files with LF
// and CR LF depend on.
void write_file(const std::string &path, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Describes a transport variable. Within the tests the fixture's member of the same name hides
// this function, and var(name) there looks up a variable in the dictionary.
XptVar var(const char *name, bool numeric, const char *format, uint16_t length = 8) {
    XptVar v;
    v.name = name;
    v.numeric = numeric;
    v.length = length;
    v.format = format;
    return v;
}

// The dataset of the examples: SEX and SEX2 ($SEX), AGE (AGEGRP), Q (YESNO), X (BEST, built in).
std::string parent_dataset() {
    XptMember m;
    m.name = "DATA";
    // Four of the five variables name a user format, under three different names. The messages
    // below speak of 4 required formats, which agrees with SEX, SEX2, AGE and Q.
    m.vars = {var("SEX", false, "$SEX"), var("SEX2", false, "$SEX"), var("AGE", true, "AGEGRP"), var("Q", true, "YESNO"),
              var("X", true, "BEST")};
    m.rows = {{"M", "F", test::ibm(30), test::ibm(1), test::ibm(2)}};
    return XptBuilder(5).member(m).build();
}

// One format for each outcome: SEX maps single texts and is taken whole; AGEGRP holds three ranges
// and no single value, so nothing of it can become a value label; YESNO adds a lettered missing
// value to two ordinary ones.
CatBuilder example_catalog() {
    CatBuilder b;
    b.add("SEX", true).text("F", "Female").text("M", "Male");
    b.add("AGEGRP").range(-1e300, 17, "Child", 0x1).range(18, 64, "Adult", 0x4).range(65, 1e300, "Senior", 0x2);
    b.add("YESNO").value(1, "Yes").value(2, "No").missing_value(2, "Not asked");
    return b;
}

// A CNTLOUT row in the standard 21-column layout.
std::vector<std::string> cntlout_row(const std::string &fmt, const std::string &start, const std::string &end,
                                     const std::string &label, const std::string &type, const std::string &hlo = "") {
    std::vector<std::string> row(21, "");
    row[0] = fmt, row[1] = start, row[2] = end, row[3] = label, row[13] = type, row[16] = hlo;
    // The fifteen columns not given as text are numbers and need a zero in the transport file's
    // own number form. The list must match the choice of text columns in cntlout_transport.
    for (int i : {4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 17, 18, 19, 20}) row[static_cast<size_t>(i)] = test::ibm(0);
    return row;
}

// Builds a transport file with one dataset under the given member name, which is what the reader
// looks for. The rows must come from cntlout_row, as the columns are matched by position.
std::string cntlout_transport(const std::string &member, const std::vector<std::vector<std::string>> &rows) {
    XptMember m;
    m.name = member;
    const char *names[21] = {"FMTNAME", "START",  "END",    "LABEL",  "MIN",    "MAX",     "DEFAULT",
                             "LENGTH",  "FUZZ",   "PREFIX", "MULT",   "FILL",   "NOEDIT",  "TYPE",
                             "SEXCL",   "EEXCL",  "HLO",    "DECSEP", "DIG3SEP", "DATATYPE", "LANGUAGE"};
    for (int i = 0; i < 21; ++i) {
        // FMTNAME, START, END, LABEL, TYPE and HLO are texts, 24 bytes wide and LABEL 40; the
        // other columns are numbers of 8 bytes.
        const bool text = i <= 3 || i == 13 || i == 16;
        m.vars.push_back(var(names[i], !text, "", static_cast<uint16_t>(text ? (i == 3 ? 40 : 24) : 8)));
    }
    m.rows = rows;
    return XptBuilder(5).member(m).build();
}

// Starts with both policies lenient and the import on, so a test that wants a refusal switches a
// policy off itself. The source has to be set before read(), because the formats are imported
// within KR_ReadDict.
struct FormatImport : test::MessageEnv {
    test::TempDir dir;
    std::string data_path;

    void SetUp() override {
        MessageEnv::SetUp();
        // The mixed case of the paths is of use: it shows which messages quote a path in lower
        // case and which leave it as given.
        data_path = dir.file("Testcases/expt/Data.xpt");
        write_file(data_path, parent_dataset());
        env->info_categories[0] = 1;  // cat-error-ok
        env->info_categories[1] = 1;  // cat-absence-ok
        KR_SetOption(handle, kOptReadSasFormats, 1, nullptr);
    }
    void source(const std::string &path) { KR_SetOption(handle, kOptReadFormatName, 0, path.c_str()); }
    // Gives the number of variables, or -1 when the import stops the reading. The opening is
    // expected to succeed in either case.
    int read() {
        EXPECT_EQ(KR_OpenInputFile(handle, 12, data_path.c_str()), 0) << KR_GetErrorMsg(handle);
        return KR_ReadDict(handle);
    }
    Variable *var(const char *name) { return var_find_by_name(env, name); }
    // Messages about a source that was found quote its path in lower case, so the expected text is
    // lowered too. Messages about a file that cannot be found keep the path as it was set and are
    // compared without this.
    std::string lower(std::string s) const {
        for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // Cuts the text by its stored length and does not look for a terminator.
    static std::string value_text(const ValueLabel &l) { return std::string(l.value_text, static_cast<size_t>(l.value_length)); }
};

TEST_F(FormatImport, CatalogGivesOneToOneLabelsSharedByFormatName) {
    const std::string cat = dir.file("Testcases/expt/Formats.SAS7BCAT");
    write_file(cat, example_catalog().build());
    source(cat);
    ASSERT_EQ(read(), 5) << KR_GetErrorMsg(handle) << all_messages();

    Variable *sex = var("SEX"), *sex2 = var("SEX2"), *q = var("Q"), *age = var("AGE");
    ASSERT_EQ(sex->label_count, 2);
    EXPECT_EQ(value_text(sex->labels[0]), "F");
    EXPECT_STREQ(sex->labels[1].label, "Male");
    // The marks number the variables that share a format: 1 for the first, which links to the next
    // through label_sharers, and 2 for the second.
    EXPECT_EQ(sex->label_mark, 1);
    EXPECT_EQ(sex2->label_mark, 2);
    EXPECT_EQ(sex->label_sharers, sex2);
    // Lettered missing values follow the ordinary labels once the dictionary is read.
    ASSERT_EQ(q->label_count, 2);
    // label_count leaves the missing values out. With two ordinary labels and one missing, the
    // lettered one stands at labels[2], beyond label_count but within the same array.
    ASSERT_EQ(q->missing_label_count, 1u);
    EXPECT_EQ(q->labels[0].value, 1);
    EXPECT_EQ(q->labels[2].missing_code, 2u);
    EXPECT_STREQ(q->labels[2].label, "Not asked");
    // All three items of AGEGRP are ranges, so AGE ends with no labels at all and its format is
    // the one the message counts as not found.
    EXPECT_EQ(age->labels, nullptr);
    const std::string shown = lower(cat);
    EXPECT_TRUE(saw("Error:\tOnly 3 out of 4 required formats were found in the input catalog:\n\t" + shown +
                    "\n\tProcessing will be continued but without ignored/missing user defined formats required by the "
                    "input file."))
        << all_messages();
    EXPECT_TRUE(saw("Warning:SAS catalog:<AGEGRP> contains 3 ignored items because only one to one mapping is supported. "));
    // The closing message of success must not appear once a format was left out, even though the
    // reading goes on.
    EXPECT_TRUE(saw("Info:\tSAS catalog " + shown + " was processed without errors") == false);
}

// The policy matrix: what each setting does with a missing source and with missing formats.
TEST_F(FormatImport, PolicyMatrix) {
    // The catalog exists but can never satisfy AGEGRP, so each case that reads it meets a missing
    // format. The other path is not written at all.
    const std::string cat = dir.file("Testcases/expt/formats.sas7bcat");
    write_file(cat, example_catalog().build());
    const std::string missing = dir.file("Testcases/expt/none.sas7bcat");
    struct Case {
        const char *name;
        bool present;
        bool absence_ok, error_ok;
        int read_fmts;
        int dict;           // KR_ReadDict's result
        std::string text;   // in the error message (dict < 0) or among the messages
    };
    // Each policy covers its own failure: with the absent file refused, cat-error-ok does not
    // help, and with formats missing, cat-absence-ok does not. In the last case both the catalog
    // and the strict setting are there, yet the reading succeeds because the import is off.
    const std::vector<Case> cases = {
        {"absent, accepted", false, true, true, 1, 5, "Error:\tCannot find format file: " + missing},
        {"absent, refused", false, false, true, 1, -1,
         "\n\tCannot open file: " + missing + ", this version of kr does\nnot work without catalog, if it was set."},
        {"formats missing, refused", true, true, false, 1, -1,
         "\n\tOnly 3 out of 4 required formats were found in the input catalog:\n\t" + lower(cat) + "\n\tProcessing will be stopped."},
        {"read-sas-fmts 0 reads nothing", true, true, false, 0, 5, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Messages gather over the whole test, so without this a text from an earlier case could
        // satisfy a later one.
        messages.clear();
        env->info_categories[1] = c.absence_ok;
        env->info_categories[0] = c.error_ok;
        KR_SetOption(handle, kOptReadSasFormats, c.read_fmts, nullptr);
        source(c.present ? cat : missing);
        const int r = read();
        EXPECT_EQ(r, c.dict) << KR_GetErrorMsg(handle);
        // A refusal is compared with the whole error message, an accepted fault with a part of one
        // of the messages. A case without a text checks the result alone.
        if (c.dict < 0) {
            EXPECT_EQ(std::string(KR_GetErrorMsg(handle)), c.text);
        } else if (!c.text.empty()) {
            EXPECT_TRUE(saw_containing(c.text)) << all_messages();
        }
        // Needed before the next case opens the same input on the same handle.
        KR_CloseFiles(handle);
    }
}

// A catalog this reader cannot read (here a header class byte no catalog of ours has) is given
// up under cat-error-ok, the data going on without labels; without it the conversion fails.
TEST_F(FormatImport, UnreadableCatalogIsGivenUpUnderCatErrorOk) {
    const std::string cat = dir.file("Testcases/expt/odd.sas7bcat");
    std::string bytes = example_catalog().build();
    // Guards the write to byte 35 below: a shorter catalog ends the test here.
    ASSERT_GT(bytes.size(), 36u);
    bytes[35] = 0x22;
    write_file(cat, bytes);
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        messages.clear();
        env->info_categories[0] = ok;
        source(cat);
        const int r = read();
        if (ok) {
            EXPECT_EQ(r, 5) << KR_GetErrorMsg(handle);
            // Under the lenient setting the sentence arrives as a message and the reading gives
            // all five variables. Under the strict one the same sentence is the error of the
            // handle.
            EXPECT_TRUE(saw_containing("was processed with error (31 );")) << all_messages();
            EXPECT_TRUE(saw_containing("Processing will be continued without user defined formats")) << all_messages();
            EXPECT_EQ(var("SEX")->labels, nullptr);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("was processed with error (31 );"), std::string::npos);
        }
        KR_CloseFiles(handle);
    }
}

// The two flags of code 1 take the first byte of the text: 1 on, anything else off; a text of one
// byte is read no further.
TEST_F(FormatImport, CatalogFlagsTakeTheTextsFirstByte) {
    // The fixture starts with both flags on, so the first text alone would prove nothing. The
    // later texts turn them off, "Y" among them, and the last one must turn them on again.
    for (const auto &[text, on] : std::vector<std::pair<const char *, uint32_t>>{{"\1", 1}, {"", 0}, {"Y", 0}, {"\1\1", 1}}) {
        EXPECT_EQ(KR_SetDictOption(handle, 1, 2, text), 0);
        EXPECT_EQ(KR_SetDictOption(handle, 1, 3, text), 0);
        // The numbers cross over: option 2 of code 1 sets entry 1, the absence policy, and option
        // 3 sets entry 0, the error policy.
        EXPECT_EQ(env->info_categories[1], on);
        EXPECT_EQ(env->info_categories[0], on);
    }
}

// Code 4 runs the import after the dictionary; with read-sas-fmts 0 it asks the general callback.
TEST_F(FormatImport, DictOptionFourAsksTheCallback) {
    const std::string cat = dir.file("Testcases/expt/formats.sas7bcat");
    write_file(cat, example_catalog().build());
    source(cat);
    // Only the import is switched off. The source stays set, and code 4 reads from it later
    // without the dictionary being read again.
    KR_SetOption(handle, kOptReadSasFormats, 0, nullptr);
    ASSERT_EQ(read(), 5);
    EXPECT_EQ(var("SEX")->labels, nullptr);
    EXPECT_EQ(KR_SetDictOption(handle, 4, 0, nullptr), 0);  // no callback: nothing read
    EXPECT_EQ(var("SEX")->labels, nullptr);
    // Static, because a lambda passed as a plain function pointer can capture nothing. It is
    // cleared as it would keep its content if the test ran twice in one process.
    static std::vector<int> kinds;
    kinds.clear();
    KR_SetCallbackFunc(handle, 3, 0, [](int kind, const char *, int, int64_t) {
        kinds.push_back(kind);
        // The answer 1 lets the import go on. It is asked for once, with kind 5, and the labels of
        // SEX are there afterwards.
        return 1;
    });
    EXPECT_EQ(KR_SetDictOption(handle, 4, 0, nullptr), 0) << KR_GetErrorMsg(handle);
    EXPECT_EQ(kinds, std::vector<int>{5});
    EXPECT_EQ(var("SEX")->label_count, 2);
}

// The rows mix what is kept with what is dropped. SEX keeps three texts. AGEGRP loses the range
// 1-5 and the OTHER row and keeps 6. YESNO keeps 1, 0 and the missing value .A, and loses the row
// of type P.
TEST_F(FormatImport, CntloutTransportRoute) {
    const std::string fmts = dir.file("Testcases/expt/Sas_Fmts.XPT");
    write_file(fmts, cntlout_transport("SAS_FMTS", {
                                                      cntlout_row("SEX", "F", "F", "Female", "C"),
                                                      cntlout_row("SEX", "M", "M", "Male", "C"),
                                                      cntlout_row("SEX", "\"Q\"", "\"Q\"", "Quoted", "C"),
                                                      cntlout_row("AGEGRP", "1", "5", "Range", "N"),
                                                      cntlout_row("AGEGRP", "6", "6", "Six", "N"),
                                                      cntlout_row("AGEGRP", "**OTHER**", "**OTHER**", "Other", "N", "O"),
                                                      cntlout_row("YESNO", ".A", ".A", "Not asked", "N"),
                                                      cntlout_row("YESNO", "1", "1", "Yes", "N"),
                                                      cntlout_row("YESNO", "0", "0", "No", "N"),
                                                      cntlout_row("YESNO", "9", "9", "Pic", "P"),
                                                  }));
    source(fmts);
    ASSERT_EQ(read(), 5) << KR_GetErrorMsg(handle) << all_messages();
    Variable *sex = var("SEX"), *sex2 = var("SEX2"), *q = var("Q"), *age = var("AGE");
    ASSERT_EQ(sex->label_count, 3);
    // On this route both variables point to the same array, whereas the CPORT catalog gives each
    // its own.
    EXPECT_EQ(sex->labels, sex2->labels);  // one shared array
    EXPECT_EQ(sex2->label_mark, 2);
    EXPECT_EQ(value_text(sex->labels[2]), "\"Q\"");  // quotes kept
    ASSERT_EQ(age->label_count, 1);
    EXPECT_EQ(age->labels[0].value, 6);
    ASSERT_EQ(q->label_count, 2);  // 0 is a value, not a missing value; .A comes last
    // The sum is 1 for the values 0 and 1 in either order, so the test does not fix which comes
    // first.
    EXPECT_EQ(q->labels[0].value + q->labels[1].value, 1);
    EXPECT_EQ(q->labels[0].missing_code + q->labels[1].missing_code, 0u);
    // .A gets code 2, the same code that the catalog route gives for its lettered value.
    EXPECT_EQ(q->labels[2].missing_code, 2u);
    EXPECT_TRUE(saw("Warning:<AGEGRP> - value label \"Range\" assigned to the range [1-5] will be ignored"));
    EXPECT_TRUE(saw("Warning:<AGEGRP> - value label \"Other\" assigned to [**OTHER**-**OTHER**] will be ignored"));
    EXPECT_TRUE(saw("Warning:<YESNO> - value label \"Pic\" assigned to variables other than Numeric or Character types "
                    "will be ignored"));
    // No member was named, so SAS_FMTS is taken and the message says that this is the default.
    EXPECT_TRUE(saw("Info:\tDataset " + lower(fmts) + "/SAS_FMTS (name by default) will be processed."))
        << all_messages();
}

// Both policies are lenient here and still the reading fails: neither of them covers a transport
// file that exists but lacks the expected dataset.
TEST_F(FormatImport, CntloutMemberMissingIsNamed) {
    const std::string fmts = dir.file("Testcases/expt/fmts.xpt");
    write_file(fmts, cntlout_transport("OTHER", {cntlout_row("SEX", "F", "F", "Female", "C")}));
    source(fmts);
    EXPECT_EQ(read(), -1);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "The requested member-dataset [SAS_FMTS] is invalid.");
}

// List files: LF and CR LF lines, empty lines skipped, a later source satisfying what an earlier lacked.
TEST_F(FormatImport, ListFileReadsEverySourceInOrder) {
    // Neither catalog is enough alone: the first has SEX, the second YESNO and AGEGRP. Each format
    // is one-to-one, so together they satisfy all the variables.
    CatBuilder first;
    first.add("SEX", true).text("F", "Female").text("M", "Male");
    CatBuilder second;
    second.add("YESNO").value(1, "Yes");
    second.add("AGEGRP").value(30, "Thirty");
    const std::string a = dir.file("Testcases/expt/a.sas7bcat"), b = dir.file("Testcases/expt/b.sas7bcat");
    write_file(a, first.build());
    write_file(b, second.build());
    for (const char *eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
        messages.clear();
        const std::string list = dir.file("Testcases/expt/fmts.loc");
        // The doubled line end between the two paths makes the empty line, and it takes the same
        // form as the others in each round.
        write_file(list, a + eol + eol + b + eol);
        source(list);
        // Set inside the loop before each read. It stays off for the overlong line after the loop
        // as well.
        env->info_categories[0] = 0;  // cat-error-ok off: a format missing from one file only is no error
        ASSERT_EQ(read(), 5) << KR_GetErrorMsg(handle) << all_messages();
        EXPECT_EQ(var("SEX")->label_count, 2);
        EXPECT_EQ(var("Q")->label_count, 1);
        EXPECT_EQ(var("AGE")->label_count, 1);
        EXPECT_FALSE(saw_containing("Processing will be stopped"));
        KR_CloseFiles(handle);
    }
    // A line longer than a path ends the list with the read error.
    const std::string list = dir.file("Testcases/expt/long.loc");
    write_file(list, std::string(400, 'x') + "\n");
    source(list);
    // The reading fails although cat-absence-ok is still on, so a broken list is not treated like
    // a source that is absent.
    EXPECT_EQ(read(), -1);
    EXPECT_TRUE(saw("Error:\t\n\tError of reading of the file  " + list +
                    "\n\tcontaining the list of files with user defined formats.\n\t"));
}

// Neither default file exists. Since the absence is accepted, all five variables are read, and the
// name that was tried can be seen from the message alone.
TEST_F(FormatImport, DefaultSourcesBesideTheInput) {
    KR_SetOption(handle, kOptReadFormatName, 0, "");
    EXPECT_EQ(read(), 5);
    EXPECT_TRUE(saw_containing("Cannot find format file: " + dir.file("Testcases/expt/sas_fmts.xpt"))) << all_messages();
    KR_CloseFiles(handle);
    messages.clear();
    // Puts the slot back to the state without any value, which is not the same as a text given by
    // KR_SetOption: the name tried is now formats.sas7bcat and no longer sas_fmts.xpt. The mark of
    // ownership is cleared together with the value, so that the two agree.
    env->option_slots[option_slot_index(kOptReadFormatName)] = 0;
    env->option_slot_owned[option_slot_index(kOptReadFormatName)] = 0;
    EXPECT_EQ(read(), 5);
    EXPECT_TRUE(saw_containing("Cannot find format file: " + dir.file("Testcases/expt/formats.sas7bcat"))) << all_messages();
}

// The format catalog of a CPORT library: one-to-one ranges kept, an OTHER range left out, a
// second variable of the same format linked behind the first with its own array.
TEST_F(FormatImport, CportCatalogRoute) {
    test::CportCatalogDef catalog;
    test::CportFormat sex;
    sex.name = "SEX";
    sex.character = true;
    // The third number picks the label: the range for "M" has 1 and gets "Male". The two texts at
    // the end are the bounds, equal here, which makes the range one-to-one.
    sex.ranges = {{10, 0, 0, 0, 0, "F", "F"}, {10, 0, 1, 0, 0, "M", "M"}};
    sex.labels = {"Female", "Male"};
    test::CportFormat agegrp;
    agegrp.name = "AGEGRP";
    // A numeric format has its bounds in the two numbers before the texts: 30 to 30 is a single
    // value and is kept. The second range carries 0x4 and is the OTHER range, which is dropped
    // with a warning.
    agegrp.ranges = {{1, 0, 0, 30, 30, "", ""}, {1, 0x4, 1, 0, 0, "", ""}};
    agegrp.labels = {"Thirty", "Other"};
    catalog.formats = {sex, agegrp};
    const std::string lib = dir.file("Testcases/expt/Lib.STC");
    write_file(lib, test::CportBuilder().catalog(catalog).build());
    source(lib);
    ASSERT_EQ(read(), 5) << KR_GetErrorMsg(handle) << all_messages();
    Variable *sex_var = var("SEX"), *sex2 = var("SEX2"), *age = var("AGE");
    ASSERT_EQ(sex_var->label_count, 2);
    EXPECT_EQ(value_text(sex_var->labels[1]), "M");
    EXPECT_STREQ(sex_var->labels[1].label, "Male");
    EXPECT_EQ(sex2->label_mark, 2);
    // Linked through label_sharers as on the catalog route, yet with arrays of their own: a change
    // to the labels of one variable would not reach the other through the pointer.
    EXPECT_EQ(sex_var->label_sharers, sex2);
    EXPECT_NE(sex_var->labels, sex2->labels);
    // One label of the two is left, and that is enough for AGEGRP to count as found. The format
    // still missing in the message below is YESNO.
    ASSERT_EQ(age->label_count, 1);
    EXPECT_EQ(age->labels[0].value, 30);
    EXPECT_TRUE(saw("Warning:Format<AGEGRP> - value label \"Other\" will be ignored because only one to one mapping is "
                    "supported."))
        << all_messages();
    // YESNO is nowhere: the sentence of the nested environment is quoted.
    EXPECT_TRUE(saw("Error:\tOnly 3 out of 4 required formats were found in the input SAS CPORT catalog:\n\t" + lower(lib) +
                    "/FORMATS\n\tProcessing will be continued but without ignored/missing user defined formats required "
                    "by the input file."));
}

// With udf-dat-member set, a CPORT library is read for its CNTLOUT dataset.
TEST_F(FormatImport, CportCntloutDataset) {
    test::CportDataset d;
    d.name = "MYFMTS";
    const char *names[21] = {"FMTNAME", "START", "END",  "LABEL", "MIN",    "MAX",     "DEFAULT",  "LENGTH", "FUZZ",  "PREFIX", "MULT",
                             "FILL",    "NOEDIT", "TYPE", "SEXCL", "EEXCL", "HLO",     "DECSEP",  "DIG3SEP", "DATATYPE", "LANGUAGE"};
    // The same column layout as in cntlout_transport, apart from LABEL, which is 24 bytes wide
    // here like the other texts.
    for (int i = 0; i < 21; ++i) {
        const bool text = i <= 3 || i == 13 || i == 16;
        test::CportVar v;
        v.name = names[i];
        v.numeric = !text;
        v.length = static_cast<uint16_t>(text ? 24 : 8);
        d.vars.push_back(v);
    }
    auto row = [](const char *fmt, const char *start, const char *label, const char *type) {
        // All 21 cells start as a numeric zero, then the six text columns are overwritten. START
        // also serves as END, so each row is a single value and none is refused as a range.
        std::vector<std::string> r(21, test::cport_ibm(0));
        r[0] = fmt, r[1] = start, r[2] = start, r[3] = label, r[13] = type, r[16] = "";
        return r;
    };
    // AGEGRP is left out on purpose of the count: the reading still gives five variables because
    // the fixture accepts missing formats.
    d.rows = {row("SEX", "F", "Female", "C"), row("SEX", "M", "Male", "C"), row("YESNO", "1", "Yes", "N")};
    const std::string lib = dir.file("Testcases/expt/fmts.stc");
    write_file(lib, test::CportBuilder().dataset(d).build());
    source(lib);
    // Names the dataset to read. The message at the end therefore lacks the remark "(name by
    // default)" that the transport route shows.
    KR_SetOption(handle, kOptUdfDataMember, 0, "MYFMTS");
    ASSERT_EQ(read(), 5) << KR_GetErrorMsg(handle) << all_messages();
    EXPECT_EQ(var("SEX")->label_count, 2);
    EXPECT_EQ(var("Q")->label_count, 1);
    EXPECT_TRUE(saw("Info:\tDataset " + lower(lib) + "/MYFMTS will be processed.")) << all_messages();
}

}  // namespace
}  // namespace kr
