// Output opening, the record loop and closing, over an input made in memory and the test writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/dictionary.h"
#include "core/option_slots.h"
#include "core/output.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "formats/sas/sas_settings.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"
#include "support/test_writer.h"

namespace kr::test {
namespace {

constexpr int kTestOutput = 18;  // delimited text: writable, no variable limit

using kr::test::read_file;

bool exists(const std::string &path) { return std::filesystem::exists(path); }

// Each test fills input first, then install() hands its address to the environment, so a later
// assignment to input changes what an installed reader sees. The writer member registers the test
// writer under three ids for as long as the fixture lives.
struct TransferTest : MessageEnv {
    TempDir dir;
    ScriptedInput input;
    WriterRegistration writer{kTestOutput, 22, 56};

    // A numeric column x and n records 1..n.
    void numbers(int n) {
        // The columns are replaced but the rows are appended. A test that calls numbers() a second
        // time therefore assigns a fresh ScriptedInput first; otherwise numbers(5) after
        // numbers(20) would leave 25 rows.
        input.columns = {{"x"}};
        for (int i = 1; i <= n; ++i) input.rows.push_back({static_cast<double>(i)});
    }
    // Closing drops the dictionary, so install() is called again before each new round of opening.
    // With known_count false the number of records is not announced, which the percentage test
    // relies on.
    void install(bool known_count = true) {
        install_scripted_input(env, &input, known_count);
        // Names keep their case, as with the option table's defaults.
        set_option(kOptVarCaseInsensitive, 2);
        set_option(kOptVarCaseSensitive, 2);
    }
    std::string out() const { return dir.file("out.txt"); }
    int open_output(int id = kTestOutput) { return KR_OpenOutFile(handle, id, out().c_str()); }
    std::string message() const { return KR_GetErrorMsg(handle); }
    // Writes straight into the slot that the option code maps to. Values set this way outlast both
    // install() and KR_CloseFiles, so a test with several rounds must set an option back itself.
    void set_option(int code, int32_t value) { env->option_slots[option_slot_index(code)] = value; }
};

// ---- Output opening ----------------------------------------------------------------------------

TEST_F(TransferTest, OpenWritesTheHeaderAndCloseFinishesTheFile) {
    input.columns = {{"id"}, {"name", 1, 6, 0}};
    input.rows = {{1.0, "ann"}, {2.5, "bo"}};
    install();
    ASSERT_EQ(open_output(), 0);
    EXPECT_EQ(env->transfer.output_open, 1);
    EXPECT_EQ(KR_TransferAllRecords(handle), 2);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    // The file is read after the close because the trailer "end 2" is written last. The header
    // holds the column names, 1.0 comes out as 1 and 2.5 keeps its fraction.
    EXPECT_EQ(read_file(out()), "id,name\n1,ann\n2.5,bo\nend 2\n");
    // The environment is ready for the next input: nothing open, no dictionary, no arenas.
    EXPECT_EQ(env->transfer.variables, nullptr);
    EXPECT_EQ(env->transfer.general_arena, nullptr);
    // A second close finds nothing open and still answers 0, so callers may close without tracking
    // whether they already did.
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

TEST_F(TransferTest, PathLengthIsCheckedBeforeAnythingChanges) {
    numbers(1);
    install();
    std::string path = dir.path() + "/";
    // Pads the name so that the whole path is exactly 259 characters, which with the terminating
    // null makes 260 bytes. That is the longest path accepted; one more character gives the
    // refusal tested below.
    path += std::string(259 - path.size(), 'p');
    ASSERT_EQ(path.size(), 259u);
    EXPECT_EQ(KR_OpenOutFile(handle, kTestOutput, path.c_str()), 0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);

    install();
    std::string longer = path + "q";
    EXPECT_EQ(KR_OpenOutFile(handle, kTestOutput, longer.c_str()), KR_ERR_PATH_TOO_LONG);
    EXPECT_EQ(message(), "Error:\tThe output path is too long (260 bytes), please shorten it to 260 bytes or use "
                         "v.8.3 short path instead.");
    // An empty output path and a null record buffer show that the refusal came before any output
    // state was set up.
    EXPECT_EQ(env->transfer.output_path[0], '\0');
    EXPECT_EQ(env->transfer.record_buffer, nullptr);
    EXPECT_FALSE(exists(longer));
}

TEST_F(TransferTest, RefusedOpensAnswerTheirCodes) {
    // No dictionary.
    EXPECT_EQ(open_output(), -1);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    // Format 21 is read-only.
    numbers(1);
    install();
    // A read-only target is refused before the output file is created, so the close has nothing to
    // delete and answers 0 rather than KR_OUTPUT_DELETED.
    EXPECT_EQ(open_output(21), -2);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_FALSE(exists(out()));
}

TEST_F(TransferTest, FormatsWithoutAWriterAreRefusedWithoutCreatingAFile) {
    numbers(3);
    for (int id : {4, 36, 85, 91, 120}) {
        install();
        EXPECT_EQ(open_output(id), KR_ERR_RECOVERY) << id;
        EXPECT_EQ(message(), "Invalid file format for writing") << id;
        // The refused open leaves no record routine behind. A transfer tried anyway must notice
        // that no output is open and answer the recovery code instead of calling through the null
        // pointer.
        EXPECT_EQ(env->transfer.write_record, nullptr);
        EXPECT_EQ(KR_TransferAllRecords(handle), KR_ERR_RECOVERY) << id;
        EXPECT_EQ(KR_CloseFiles(handle), 0) << id;
        EXPECT_FALSE(exists(out())) << id;
    }
}

TEST_F(TransferTest, CaseCountRequiredByEViewsAndDdiCodebook) {
    numbers(2);
    install();
    EXPECT_EQ(open_output(71), KR_ERR_CASE_COUNT);
    EXPECT_EQ(message(), "You must set the number of output cases when writing this kind of file - Either optimize "
                         "or use KR_InitUserDictEx()");
    // The kind of caller changes the wording of the message but not the return code. The open is
    // repeated on the same installed input, so a refusal for the case count does not use up the
    // dictionary.
    caller_kind(env) = 1;
    EXPECT_EQ(open_output(76), KR_ERR_CASE_COUNT);
    EXPECT_EQ(message(), "The output file format requires input data optimization");
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_FALSE(exists(out()));
}

TEST_F(TransferTest, VariableLimitsOfTheTargets) {
    struct Case {
        int id;
        int selected;
        int expected;  // -2 refused; otherwise the limit passed
        const char *text;
    };
    // The rows for 65 sit on both sides of its limit: 1024 columns pass and 1025 do not. The
    // others are one column over, 33 against 32 and 2048 against 2047.
    const Case cases[] = {
        {65, 1025, -2, "Too many variables for output file type\n -- The limit is 1024 variables."},
        {65, 1024, 0, ""},
        {5, 33, -2, "Too many variables for output file type\n -- The limit is 32 variables."},
        {14, 2048, -2, "Standard (Intercooled) Stata has limit of 2047 variables, you should select Stata/SE."},
    };
    for (const Case &c : cases) {
        input = ScriptedInput{};
        for (int i = 0; i < c.selected; ++i) input.columns.push_back({"v" + std::to_string(i)});
        install();
        EXPECT_EQ(open_output(c.id), c.expected) << c.id;
        // The accepted case expects an empty text although the case before it was refused, so an
        // earlier error message must not linger into the next round.
        EXPECT_EQ(message(), c.text) << c.id;
        // The count of laid-out variables is expected for refused opens as well, for example 1025
        // for the first case.
        EXPECT_EQ(env->transfer.laid_out_count, c.selected);
        EXPECT_EQ(KR_CloseFiles(handle), 0);
    }
    // Stata/SE takes them.
    input = ScriptedInput{};
    for (int i = 0; i < 2048; ++i) input.columns.push_back({"v" + std::to_string(i)});
    install();
    // The option lifts the 2047 limit: the same 2048 columns that were refused in the table above
    // are now accepted for the same format id.
    set_option(kOptWriteStataSe, 1);
    EXPECT_EQ(open_output(14), 0) << message();
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

TEST_F(TransferTest, OverwriteQuestion) {
    numbers(1);
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // it, so the old content is on disk before the open looks for an existing file.
        std::ofstream(out()) << "keep me";
    }
    struct Asked {
        int calls = 0;
        int answer = 0;
        std::string text;
    } asked;
    // A lambda used as a plain function pointer cannot capture, so the test state travels through
    // the user value as an address. Kind 1 is the overwrite question and gets the chosen answer;
    // other kinds get 1. Calls of every kind are counted.
    env->general_function = [](int kind, const char *text, int, int64_t user) {
        auto *a = reinterpret_cast<Asked *>(user);
        ++a->calls;
        a->text = text;
        return kind == 1 ? a->answer : 1;
    };
    env->general_user_data = reinterpret_cast<int64_t>(&asked);
    env->general_enable = 1;

    install();
    // An answer of 0 cancels the open. The callback was handed the output path, and the old
    // content must still be there after the close.
    EXPECT_EQ(open_output(), KR_ERR_CANCELLED);
    EXPECT_EQ(asked.calls, 1);
    EXPECT_EQ(asked.text, out());
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "keep me");

    asked.answer = 1;
    install();
    EXPECT_EQ(open_output(), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 1);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "x\n1\nend 1\n");

    // Without a callback the file is replaced without a question.
    env->general_function = nullptr;
    install();
    EXPECT_EQ(open_output(), 0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    // Still two calls, one for each open made while the callback was set, so the third open asked
    // nothing.
    EXPECT_EQ(asked.calls, 2);
    // No transfer ran in this round, so the replaced file holds just the header and a trailer with
    // a count of 0. Nothing of the earlier content remains.
    EXPECT_EQ(read_file(out()), "x\nend 0\n");
}

TEST_F(TransferTest, OpeningAgainWithoutClosingGivesUpTheEarlierOutput) {
    numbers(2);
    install();
    ASSERT_EQ(open_output(), 0);
    const std::string second = dir.file("second.txt");
    // The second open takes over while the first output is still open. No record had been read
    // yet, so both records go to the second file.
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, second.c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 2);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(second), "x\n1\n2\nend 2\n");
}

TEST_F(TransferTest, OutputFileThatCannotBeOpened) {
    numbers(1);
    install();
    // The parent directories do not exist, so creating the file fails although the path itself is
    // short enough.
    const std::string path = dir.file("no/such/dir/out.txt");
    EXPECT_EQ(KR_OpenOutFile(handle, kTestOutput, path.c_str()), KR_ERR_NO_OUTPUT);
    EXPECT_EQ(message(), "Error:\tCannot open output file: " + path +
                             ". \n\tPossible reason - requested file has <READ ONLY> attribute. \n\tProcessing will be "
                             "stopped.");
    EXPECT_EQ(KR_CloseFiles(handle), 0);

    install();
    // The leading double slash marks a network path. The return code is the same as for a local
    // path; only the advice in the message differs.
    const char *network = "//no-such-server/share/out.txt";
    EXPECT_EQ(KR_OpenOutFile(handle, kTestOutput, network), KR_ERR_NO_OUTPUT);
    EXPECT_EQ(message(), std::string("Error:\tCannot open output file: ") + network +
                             "\n\tYou are trying to save file on the network drive, please save it on your local\n\t"
                             "drive instead, or check the access rights and available space on the network\n\t"
                             "drive. Another possible reason - requested file has <READ ONLY> attribute. \n\t"
                             "Processing will be stopped.");
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

TEST_F(TransferTest, OutputEncoderThatCannotBeOpened) {
    numbers(1);
    install();
    env->transfer.output_encoding_name = const_cast<char *>("NO-SUCH-ENCODING-X");
    const int rc = open_output();
    // Either code is accepted here, but the message must quote the one that was actually returned.
    ASSERT_TRUE(rc == -10 || rc == -11) << rc;
    EXPECT_EQ(message(), "Error:\tThe output encoder  was not open, the error code  " + std::to_string(rc) +
                             "\nThe output file can not be processed, please check the log for details.");
    env->transfer.output_encoding_name = nullptr;
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_FALSE(exists(out()));
}

TEST_F(TransferTest, NumericNamesNumberTheSelectedVariables) {
    input.columns = {{"age"}, {"skip"}, {"income"}, {"city", 1, 4, 0}};
    input.rows = {{30.0, 0.0, 100.0, "Oslo"}};
    install();
    // Deselected after install() has built the dictionary and before the open, because the open
    // does the renaming. Numbers go to selected variables only, so age, income and city become V1,
    // V2 and V3 with no gap for skip.
    var_at(env, 1)->selected = 0;
    var_at(env, 2)->label = const_cast<char *>("Yearly income");
    set_option(kOptNumericNames, 1);
    ASSERT_EQ(open_output(), 0);
    EXPECT_STREQ(var_at(env, 0)->name, "V1");
    // A variable without a label receives its old name as the label, so the name is not lost. A
    // variable that already has a label keeps it, as income does below.
    EXPECT_STREQ(var_at(env, 0)->label, "age");
    EXPECT_STREQ(var_at(env, 1)->name, "skip");
    EXPECT_STREQ(var_at(env, 2)->name, "V2");
    EXPECT_STREQ(var_at(env, 2)->label, "Yearly income");
    EXPECT_STREQ(var_at(env, 3)->name, "V3");
    EXPECT_EQ(KR_TransferAllRecords(handle), 1);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "V1,V2,V3\n30,100,Oslo\nend 1\n");
}

TEST_F(TransferTest, RecordStringsReachTheWriterInTheOutputEncoding) {
    input.columns = {{"name", 1, 8, 0}};
    // The two escaped bytes are one letter in UTF-8. In ISO-8859-1 the same letter is the single
    // byte C5, which is what the file must contain; the plain ASCII row comes through unchanged.
    input.rows = {{"\xC3\x85se"}, {"plain"}};
    install();
    env->transfer.output_encoding_name = const_cast<char *>("ISO-8859-1");
    ASSERT_EQ(open_output(), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 2);
    env->transfer.output_encoding_name = nullptr;
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "name\n\xC5se\nplain\nend 2\n");
}

TEST_F(TransferTest, FailedWriterOpenGivesMinusFourAndNoFile) {
    numbers(2);
    install();
    test_writer_script().open_result = -9;
    // The writer's own result of -9 is not passed on; the caller sees the same code as for a
    // missing case count. The close then reports a deletion, and the file must be gone afterwards.
    EXPECT_EQ(open_output(22), KR_ERR_CASE_COUNT);
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    EXPECT_FALSE(exists(out()));
}

struct SasOutputTest : TransferTest {
    WriterRegistration sas{38};
    // Call it after install(), since the labels belong to the installed dictionary and go away
    // with the close. A failed ASSERT here returns from this helper only; the calling test carries
    // on.
    void label_first_value() {
        ASSERT_EQ(KR_SetNValueLabels(handle, 0, 1), 0);
        ASSERT_EQ(KR_SetValueLabelExt(handle, 0, 1.0, nullptr, "one"), 0);
    }
};

TEST_F(SasOutputTest, FileNamesAreLowerCasedOutsideTheWindowsStyles) {
    numbers(1);
    install();
    const std::string upper = dir.file("OUT.SAS7BDAT");
    ASSERT_EQ(KR_OpenOutFile(handle, 38, upper.c_str()), 0);
    // Only the file name is lower-cased; the directory part must stay as given, or the path would
    // point elsewhere on a case-sensitive file system.
    EXPECT_STREQ(env->transfer.output_path, dir.file("out.sas7bdat").c_str());
    EXPECT_TRUE(saw("Warning: The filename of the output SAS dataset will be changed to lowercase due to SAS "
                    "requirements (Usage Note 8592)"));
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(exists(dir.file("out.sas7bdat")));

    messages.clear();
    install();
    // Bit 4 of the output kind selects a Windows style, in which the name keeps its case. It is
    // set after install() and before the open, which is where the name is decided.
    env->transfer.output_kind |= 1 << 4;
    ASSERT_EQ(KR_OpenOutFile(handle, 38, upper.c_str()), 0);
    EXPECT_STREQ(env->transfer.output_path, upper.c_str());
    EXPECT_FALSE(saw_containing("lowercase"));
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

TEST_F(SasOutputTest, CatalogOfValueLabels) {
    numbers(1);
    const std::string path = dir.file("out.sas7bdat");
    // Set once, before the first install(), and left on through all the rounds below, which differ
    // in labels, catalog style and the failure option.
    set_option(kOptWriteSasCatalog, 1);

    // Without value labels nothing is written, and the dataset opens.
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 38, path.c_str()), 0);
    EXPECT_TRUE(saw("Warning:You requested Korrapin to write SAS Catalog file (" + dir.file("out.sas7bcat") +
                    ") but since the input file does not contains any value labels the file was not written."));
    EXPECT_EQ(KR_CloseFiles(handle), 0);

    // With labels a catalog that cannot be written (not in a Windows style) stops the dataset,
    // unless the failure is allowed.
    const int32_t style = g_sas_catalog_style;
    g_sas_catalog_style = 2;
    // The round before left a dataset at this path. Without removing it, the later check that no
    // dataset exists could not tell a refused open from an old file.
    std::filesystem::remove(path);
    install();
    label_first_value();
    EXPECT_EQ(KR_OpenOutFile(handle, 38, path.c_str()), KR_ERR_SAS_CATALOG);
    EXPECT_EQ(message(), "Error:\tThe current version of Korrapin only supports writing Windows 32 bit and 64 bit SAS "
                         "catalogs");
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_FALSE(exists(path));

    install();
    label_first_value();
    set_option(kOptWriteSasCatalogFailure, 1);
    // With the failure option on, the same unwritable style gives a warning instead of an error:
    // the dataset is written, and no catalog appears beside it.
    EXPECT_EQ(KR_OpenOutFile(handle, 38, path.c_str()), 0);
    EXPECT_TRUE(saw("Warning:The output SAS dataset will not contain any value labels because writing SAS catalog "
                    "failed."));
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(exists(path));
    EXPECT_FALSE(exists(dir.file("out.sas7bcat")));
    EXPECT_EQ(option_number(env, kOptWriteSasCatalog), 1);  // the setting itself is kept

    // In the Windows 32-bit style the catalog is written beside the dataset.
    g_sas_catalog_style = 1;
    std::filesystem::remove(path);
    install();
    label_first_value();
    // The option from the round before would still be on and would turn a failed catalog into a
    // success. Switched off, a result of 0 means that the catalog was written.
    set_option(kOptWriteSasCatalogFailure, 0);
    EXPECT_EQ(KR_OpenOutFile(handle, 38, path.c_str()), 0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(exists(path));
    EXPECT_TRUE(exists(dir.file("out.sas7bcat")));
    g_sas_catalog_style = style;
}

TEST_F(SasOutputTest, ProcFormatProgramNeedsValueLabels) {
    numbers(1);
    install();
    set_option(kOptWriteSasFormats, 1);
    ASSERT_EQ(KR_OpenOutFile(handle, 38, dir.file("out.sas7bdat").c_str()), 0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(saw("Warning:You requested Korrapin to write \"Proc Format Program\" file (" + dir.file("out.sas") +
                    ") but since the input file does not contains any value labels the file was not written."));
}

TEST(OutputPaths, ReplaceExtension) {
    // The cases cover a plain replacement, a missing extension, a dot in a directory name, a
    // backslash path with two dots where only the last part is replaced, and a leading dot, which
    // starts a name rather than an extension.
    const struct {
        const char *path;
        const char *extension;
        const char *expected;
    } cases[] = {
        {"/data/in.sav", "csv", "/data/in.csv"},
        {"/data/in", "schema", "/data/in.schema"},
        {"/da.ta/in", "csv", "/da.ta/in.csv"},
        {"C:\\data\\in.tar.gz", "csv", "C:\\data\\in.tar.csv"},
        {"/data/.profile", "csv", "/data/.profile.csv"},
    };
    for (const auto &c : cases) {
        char path[kPathMax];
        std::snprintf(path, sizeof path, "%s", c.path);
        replace_path_extension(path, sizeof path, c.extension);
        EXPECT_STREQ(path, c.expected) << c.path;
    }
    // The full result "ab.schema" needs ten bytes with its terminator. In eight bytes it is cut to
    // seven characters plus the null, so the buffer is never overrun.
    char small[8] = "ab.txt";
    replace_path_extension(small, sizeof small, "schema");
    EXPECT_STREQ(small, "ab.sche");
}

// ---- The record loop ---------------------------------------------------------------------------

TEST_F(TransferTest, SkipCountDropsTheRecordsBeforeIt) {
    for (int skip : {0, 1, 3}) {
        input = ScriptedInput{};
        numbers(5);
        install();
        set_option(kOptSkipCount, skip);
        ASSERT_EQ(open_output(), 0);
        // The option names the first record to keep, counted from 1. So 0 and 1 both keep all five
        // records, while 3 drops two and keeps 5 - (3 - 1) = 3.
        const int kept = skip <= 1 ? 5 : 5 - (skip - 1);
        EXPECT_EQ(KR_TransferAllRecords(handle), kept) << skip;
        EXPECT_EQ(env->transfer.records_read, 6.0) << skip;  // the call that reported the end too
        EXPECT_EQ(env->transfer.cases_accepted, kept) << skip;
        EXPECT_EQ(KR_CloseFiles(handle), 0);
    }
    // Each pass writes the same path, so the content checked here is from the last one, with a
    // skip count of 3.
    EXPECT_EQ(read_file(out()), "x\n3\n4\n5\nend 3\n");
}

TEST_F(TransferTest, MaximumStopsAfterThatManyReaderCalls) {
    numbers(20);
    install();
    set_option(kOptMaxRecords, 10);
    ASSERT_EQ(open_output(), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 10);
    // Exactly ten calls: the loop stops at the maximum without an eleventh call to look for the
    // end of the data.
    EXPECT_EQ(input.calls, 10);
    // Further fetches read nothing.
    EXPECT_EQ(KR_TransferOneRecord(handle), -1);
    EXPECT_EQ(input.calls, 10);
    EXPECT_EQ(KR_CloseFiles(handle), 0);

    // Dropped records count against the maximum too.
    input = ScriptedInput{};
    numbers(20);
    install();
    set_option(kOptMaxRecords, 4);
    set_option(kOptSkipCount, 3);
    ASSERT_EQ(open_output(), 0);
    // Four reader calls are allowed. Records 1 and 2 are dropped by the skip count, so 3 and 4 are
    // written and the result is 2, not 4.
    EXPECT_EQ(KR_TransferAllRecords(handle), 2);
    EXPECT_EQ(input.calls, 4);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

TEST_F(TransferTest, RowFilterWithTheMaximumAndTheSkipCount) {
    // The maximum counts reader calls: with every other record rejected, ten calls give five.
    numbers(40);
    install();
    set_option(kOptMaxRecords, 10);
    // The filter names a column, so it is parsed after install() has supplied the dictionary and
    // before the open.
    ASSERT_EQ(KR_ParseWhere(handle, "WHERE x % 2 = 0", 1), 0) << message();
    ASSERT_EQ(open_output(), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 5);
    EXPECT_EQ(input.calls, 10);
    EXPECT_EQ(env->transfer.cases_accepted, 5.0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "x\n2\n4\n6\n8\n10\nend 5\n");

    // Read-only passes count what passed the skip count, filtered or not.
    input = ScriptedInput{};
    numbers(10);
    install();
    // The maximum of 10 from the first half would still apply, so it is set back to 0, which means
    // no limit.
    set_option(kOptMaxRecords, 0);
    set_option(kOptSkipCount, 3);
    ASSERT_EQ(KR_ParseWhere(handle, "x > 6", 1), 0) << message();
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    int kept = 0;
    while (KR_ReadRecord(handle) == 0) ++kept;
    // Records 1 and 2 fall to the skip count. Of the remaining 3 to 10, the filter returns 7 to
    // 10, hence four reads, while the cases moved count all eight.
    EXPECT_EQ(kept, 4);
    EXPECT_EQ(KR_GetCasesMoved(handle), 8);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

TEST_F(TransferTest, EmptyInputAndTheEndOfTheData) {
    numbers(0);
    install();
    ASSERT_EQ(open_output(), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 0);
    // The call that finds the end of the data is counted as a read, so an empty input gives 1
    // while the number of transferred records is 0.
    EXPECT_EQ(env->transfer.records_read, 1.0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "x\nend 0\n");

    input = ScriptedInput{};
    numbers(2);
    install();
    ASSERT_EQ(open_output(), 0);
    // A request for no records answers 0 without touching the reader, so it cannot consume a
    // record or run into the end.
    EXPECT_EQ(KR_TransferNRecords(handle, 0), 0);
    EXPECT_EQ(input.calls, 0);
    EXPECT_EQ(KR_TransferOneRecord(handle), 0);
    // Five are asked for and one is left. The answer is the number actually moved; the end of the
    // data is not an error here, unlike the single-record call, which answers -1 each time it is
    // repeated.
    EXPECT_EQ(KR_TransferNRecords(handle, 5), 1);
    EXPECT_EQ(KR_TransferOneRecord(handle), -1);
    EXPECT_EQ(KR_TransferOneRecord(handle), -1);
    EXPECT_EQ(KR_GetCasesMoved(handle), 2);
    EXPECT_EQ(KR_GetCasesDropped(handle), 0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "x\n1\n2\nend 2\n");
}

TEST_F(TransferTest, TransfersNeedBothFilesOpen) {
    EXPECT_EQ(KR_TransferOneRecord(handle), KR_ERR_RECOVERY);
    EXPECT_EQ(KR_TransferNRecords(handle, 3), KR_ERR_RECOVERY);
    EXPECT_EQ(KR_TransferAllRecords(handle), KR_ERR_RECOVERY);
    numbers(1);
    install();
    // An input alone is not enough. The call is refused before the reader is asked for anything,
    // so no record is lost.
    EXPECT_EQ(KR_TransferAllRecords(handle), KR_ERR_RECOVERY);
    EXPECT_EQ(input.calls, 0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    for (auto f : {KR_TransferOneRecord, KR_TransferAllRecords, KR_GetPercentTransferred, KR_GetCasesMoved,
                   KR_GetCasesDropped, KR_CloseFiles})
        EXPECT_EQ(f(4000), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_TransferNRecords(-1, 1), KR_ERR_BAD_HANDLE);
}

TEST_F(TransferTest, PercentTransferredIsRefreshedWhenBitThreeIsSet) {
    numbers(1000);
    install();
    ASSERT_EQ(open_output(), 0);
    // The value is recomputed when the count of written records has bit 3 set (value 8), and
    // otherwise the last one is repeated. 15 has the bit and gives 1; 23 lacks it and stays at 1;
    // 24 gives 2; 999 lacks it and still shows 2; 1000 has it and gives 100. The recomputation
    // belongs to the query, not the transfer, or 999 would show a value near 99.
    const struct {
        uint32_t written;
        int percent;
    } steps[] = {{7, 0}, {8, 0}, {15, 1}, {16, 1}, {23, 1}, {24, 2}, {999, 2}, {1000, 100}};
    uint32_t done = 0;
    for (const auto &s : steps) {
        // The steps are running totals, so each transfer asks for the difference from the step
        // before, such as 15 - 8 = 7.
        EXPECT_EQ(KR_TransferNRecords(handle, s.written - done), static_cast<int>(s.written - done));
        done = s.written;
        EXPECT_EQ(KR_GetPercentTransferred(handle), s.percent) << s.written;
    }
    // Never above 100.
    env->transfer.records_written = 2008;
    EXPECT_EQ(KR_GetPercentTransferred(handle), 100);
    EXPECT_EQ(KR_CloseFiles(handle), 0);

    input = ScriptedInput{};
    numbers(10);
    install(false);
    ASSERT_EQ(open_output(), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 10);
    EXPECT_EQ(KR_GetPercentTransferred(handle), -1);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

// The three exports answer read and write failures with their own codes, and the output of a
// failed transfer does not survive the close.
TEST_F(TransferTest, FailureCodesOfTheThreeExports) {
    enum Export { one, some, all };
    struct Case {
        bool reader;  // the reader fails at its third call, else the writer at its second record
        Export which;
        int expected;
    };
    // A write failure is one lower than a read failure in each export. For the single-record call
    // a read failure gives -1, the same as the end of the data, so the result alone does not tell
    // them apart.
    const Case cases[] = {{true, one, -1},  {true, some, -2},  {true, all, -1},
                          {false, one, -2}, {false, some, -3}, {false, all, -2}};
    for (const Case &c : cases) {
        input = ScriptedInput{};
        numbers(5);
        if (c.reader) input.fail_row = 3;
        install();
        ASSERT_EQ(open_output(), 0);
        // Set after the open, so that opening is not affected, and cleared at the end of the pass,
        // because the script is shared and the next case would inherit it.
        if (!c.reader) test_writer_script().fail_record = 2;
        int rc = 0;
        if (c.which == one) {
            while ((rc = KR_TransferOneRecord(handle)) == 0) {
            }
        } else {
            rc = c.which == some ? KR_TransferNRecords(handle, 10) : KR_TransferAllRecords(handle);
        }
        EXPECT_EQ(rc, c.expected) << c.reader << c.which;
        // Only completed records count: a reader failing at its third call leaves two, a writer
        // failing at its second record leaves one.
        EXPECT_EQ(KR_GetCasesMoved(handle), c.reader ? 2 : 1);
        EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED) << c.reader << c.which;
        EXPECT_FALSE(exists(out()));
        test_writer_script().fail_record = 0;
    }
}

TEST_F(TransferTest, FatalErrorInTheWriterEndsTheTransfer) {
    struct Case {
        int which;
        int expected;
    };
    // Compared with an ordinary write failure, a fatal stop answers one lower for the counted and
    // the full transfer, -4 and -3, while the single-record call gives -2 for both.
    for (const Case c : {Case{0, -2}, Case{1, -4}, Case{2, -3}}) {
        input = ScriptedInput{};
        numbers(5);
        install();
        ASSERT_EQ(open_output(), 0);
        test_writer_script().fatal_record = 1;
        const int rc = c.which == 0   ? KR_TransferOneRecord(handle)
                       : c.which == 1 ? KR_TransferNRecords(handle, 3)
                                      : KR_TransferAllRecords(handle);
        EXPECT_EQ(rc, c.expected) << c.which;
        EXPECT_EQ(message(), "Error:\tThe test writer stopped.");
        test_writer_script().fatal_record = 0;
        EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED) << c.which;
        EXPECT_FALSE(exists(out()));
    }
}

TEST_F(TransferTest, ReadErrorSeenOnlyByTheInputFileIsFatal) {
    numbers(5);
    // Here the error shows on the input file rather than in the reader's own result, so the
    // transfer has to check the file as well; otherwise a truncated input would pass for a
    // complete one.
    input.file_error_row = 2;
    install();
    ASSERT_EQ(open_output(), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), KR_ERR_RECOVERY);
    EXPECT_EQ(message(), "An error (0x1) occurred while reading the input file\n [scripted.input]\nNormally it "
                         "happens when the file is truncated (i.e. physically damaged)  or due to an I/O error.\n"
                         "Please make sure that the input file is valid and readable.");
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    EXPECT_FALSE(exists(out()));
    EXPECT_TRUE(saw("Warning:The incomplete output file will be deleted."));
}

TEST_F(TransferTest, WriteToAFullDeviceIsFatalAndLeavesTheDevice) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    input.columns = {{"text", 1, 200, 0}};
    const std::string long_text(190, 'w');
    // About 760,000 bytes in all, far more than a write buffer is likely to hold, so the failure
    // appears during the transfer and not first at the close.
    for (int i = 0; i < 4000; ++i) input.rows.push_back({long_text.c_str()});
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, "/dev/full"), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), KR_ERR_RECOVERY);
    EXPECT_EQ(message(), "An error occurred while writing the output file\n [/dev/full]\nNormally it happens due "
                         "to an I/O error or lack of available hard drive space.");
    EXPECT_LT(KR_GetCasesMoved(handle), 4000);
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    // The close reports the output as deleted, yet a device must not be removed from the file
    // system.
    EXPECT_TRUE(exists("/dev/full"));
}

TEST_F(TransferTest, FinalFlushFailureDeletesTheOutput) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    numbers(3);
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, "/dev/full"), 0);
    // Three short rows never reach the device during the loop, so the transfer succeeds. The
    // failed write shows up when the close flushes the buffer, which is why callers must check the
    // close result too.
    EXPECT_EQ(KR_TransferAllRecords(handle), 3);  // still in the buffer
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    EXPECT_TRUE(saw_containing("An error occurred while writing the output file\n [/dev/full]"));
}

TEST_F(TransferTest, CloseResultOfMatlabLevelFiveIsUsed) {
    numbers(2);
    install();
    ASSERT_EQ(open_output(56), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 2);
    // Every record went through without an error, so the non-zero close result is the sole reason
    // for the deletion.
    test_writer_script().close_result = 7;
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    EXPECT_FALSE(exists(out()));
}

TEST_F(TransferTest, OptimisedTransferMustReadAsManyRecordsAsItsPass) {
    struct Case {
        int input_id;
        int32_t recs_to_optimize;
        int32_t disable;
        int expected;
    };
    // Only a pass over every record (-1) is compared, never for worksheet inputs or when disabled.
    const Case cases[] = {{50, -1, 0, KR_OUTPUT_DELETED}, {50, kOptimizeAllRecords, 0, 0}, {50, 100, 0, 0},
                          {50, -1, 1, 0},                 {48, -1, 0, 0}};
    // Its address merely serves as a non-null optimisation state. It is put in place after the
    // transfer, just before the close that makes the comparison.
    int pass_marker = 0;
    for (const Case &c : cases) {
        messages.clear();
        input = ScriptedInput{};
        numbers(3);
        install();
        env->transfer.input_format_id = c.input_id;
        set_option(kOptRecsToOptimize, c.recs_to_optimize);
        set_option(kOptDisableOptRecCount, c.disable);
        ASSERT_EQ(open_output(), 0);
        EXPECT_EQ(KR_TransferAllRecords(handle), 3);
        env->transfer.optimize_state = reinterpret_cast<OptimizeState *>(&pass_marker);
        env->transfer.records_optimized = 7;
        EXPECT_EQ(KR_CloseFiles(handle), c.expected) << c.input_id << " " << c.recs_to_optimize;
        EXPECT_EQ(exists(out()), c.expected == 0);
        // Three records are transferred but the message speaks of 4, because the reader call that
        // found the end is included in the count.
        EXPECT_EQ(saw("The number of records read from the input file during optimization (7) did not compare to "
                      "the number of the input records (4) obtained from the input file during data transfer. The "
                      "output file will be deleted."),
                  c.expected != 0);
    }
}

TEST_F(TransferTest, DeletionIsReportedAsALibraryDiagnostic) {
    numbers(2);
    install();
    ASSERT_EQ(open_output(), 0);
    // Marks the output incomplete by hand, without any failed write, so the close deletes it on
    // the strength of this bit.
    env->transfer.output_file->error_bits |= kFileIncompleteOutput;
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    bool diagnostic = false;
    for (const auto &m : messages)
        diagnostic = diagnostic || (m.kind == 4 && m.text == "LIB: Incomplete output file was deleted from the disk.");
    EXPECT_TRUE(diagnostic) << all_messages();
}

TEST_F(TransferTest, WritersThatWriteAtCloseAreAnnounced) {
    // Registered for this test alone; the registration ends with the scope.
    WriterRegistration genstat{68};
    numbers(2);
    install();
    ASSERT_EQ(open_output(68), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 2);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    bool announced = false;
    for (const auto &m : messages)
        announced = announced || (m.category == 2 && m.text == "Info:\tWriting data to the output file " + out() + ".");
    EXPECT_TRUE(announced) << all_messages();
    EXPECT_EQ(test_writer_calls().closes, 1);
}

TEST_F(TransferTest, ReadOnlyPassRunsNoWriterClose) {
    numbers(2);
    install();
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    // The id and the open flag are forced to look like a real output with a registered writer, so
    // that the read-only mode is what must hold the writer's close back.
    env->transfer.output_format_id = kTestOutput;
    env->transfer.output_open = 1;
    while (KR_ReadRecord(handle) == 0) {
    }
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(test_writer_calls().closes, 0);
}

TEST_F(TransferTest, ReaderCloseRunsAfterAWriterCloseFailed) {
    // Static because the lambda below must convert to a plain function pointer and so cannot
    // capture a local. It is set to 0 again on each run, since a static is initialised only once
    // when tests are repeated in one process.
    static int reader_closes = 0;
    reader_closes = 0;
    FormatOps reader_ops;
    reader_ops.reader.close = [](Environment *) {
        ++reader_closes;
        return 0;
    };
    ReaderRegistration reader(50, reader_ops);
    numbers(2);
    install();
    ASSERT_EQ(open_output(), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 2);
    // The writer's close fails fatally, but the reader's close must still run exactly once, or the
    // input side would keep its resources.
    test_writer_script().close_fatal = true;
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    EXPECT_EQ(reader_closes, 1);
    EXPECT_TRUE(saw("Error:\tThe test writer could not finish."));
    EXPECT_FALSE(exists(out()));
}

TEST_F(TransferTest, ModuleErrorSkipsTheWriterClose) {
    numbers(2);
    install();
    ASSERT_EQ(open_output(), 0);
    // Imitates a module that failed earlier and left its message waiting. The close must skip the
    // writer, deliver that message, and still delete the output because the incomplete bit is set
    // below.
    env->transfer.last_module_error = -30;
    std::snprintf(env->transfer.message_buffer, sizeof env->transfer.message_buffer, "Error:\tmodule failed");
    env->transfer.message = env->transfer.message_buffer;
    env->transfer.output_file->error_bits |= kFileIncompleteOutput;
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    EXPECT_EQ(test_writer_calls().closes, 0);
    EXPECT_TRUE(saw("Error:\tmodule failed"));
    EXPECT_FALSE(exists(out()));
    // The module error stays for the caller to read; counters and last error survive the reset.
    EXPECT_EQ(env->transfer.last_module_error, -30);
}

}  // namespace
}  // namespace kr::test
