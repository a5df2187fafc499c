/*
 * Tests the input half of a transfer: opening a file, reading its dictionary, choosing a member,
 * saving and restoring the read position, and closing. Most cases swap the reader of a format id
 * for a test reader or for a few lambdas, held in place by a ReaderRegistration object, and then
 * call the KR_ functions in their working order: open, dictionary, records or positions, close.
 * They check the return code, the message text and the fields of env->transfer, which is the state
 * these calls share. Lambdas used as reader routines capture nothing, so they get data from a case
 * and report back through static locals or the environment.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/input.h"
#include "core/option_slots.h"
#include "core/type_change.h"
#include "formats/registry.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "support/file_contents.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_reader.h"
#include "tests/support/test_writer.h"

namespace kr {
namespace {

using test::ReaderRegistration;
using test::TempDir;
using test::test_reader_state;

// Ids the test reader stands in for: a plain binary format (Stata), a container (GenStat book),
// fixed text with a layout (19), dBASE (numeric kinds refined), and a schema-described text.
constexpr int kPlainId = 14;
constexpr int kContainerId = 68;
constexpr int kCportId = 49;
constexpr int kDbaseId = 3;

// Binary mode keeps line ends and single bytes such as 0xE9 as given. The stream is a temporary
// that closes at the end of its statement, so the file is complete when the path is returned.
std::string write_file(const TempDir &dir, const std::string &name, const std::string &text) {
    std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Writes a header and twelve records, not ten: record i holds i and 10 * i, so record 10 reads 10
// and 100. The header line is four bytes long, which puts the first record at offset 4; the
// position tests rely on both numbers.
std::string ten_records() {
    std::string s = "a b\n";
    for (int i = 1; i <= 12; ++i) s += std::to_string(i) + " " + std::to_string(i * 10) + "\n";
    return s;
}

// The base fixture supplies the open handle and its environment; this one adds a scratch directory
// and the last message of the handle.
struct InputTest : test::MessageEnv {
    TempDir dir;
    std::string error() const { return KR_GetErrorMsg(handle); }
};

// ---- Opening ------------------------------------------------------------------------------

TEST_F(InputTest, PathOf259BytesIsTriedAnd260IsRefusedWithTheLength) {
    // The name is padded so that the whole path has exactly 259 bytes wherever the scratch
    // directory lies. The directory's own path must be shorter than that, or the unsigned
    // subtraction wraps.
    std::string base = dir.path() + "/";
    std::string p259 = base + std::string(259 - base.size(), 'x');
    ASSERT_EQ(p259.size(), 259u);
    // The longest path allowed passes the length check and fails only because no such file exists.
    // One byte more gets a different code and a message that gives the length.
    EXPECT_EQ(KR_OpenInputFile(handle, kPlainId, p259.c_str()), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "The file: " + p259 + " does not exist.");

    std::string p260 = p259 + "y";
    EXPECT_EQ(KR_OpenInputFile(handle, kPlainId, p260.c_str()), KR_ERR_PATH_TOO_LONG);
    EXPECT_EQ(error(),
              "Error:\tThe input path is too long (260 bytes), please shorten it to 259 bytes or use v.8.3 short "
              "path instead.");
    EXPECT_NE(std::string(env->transfer.input_path), p260);  // refused before anything was recorded
}

TEST_F(InputTest, MissingFileGivesMinusOneAndAnUnopenableOneMinusTwo) {
    std::string missing = dir.file("none.dta");
    // The missing file is found before an open is tried. The second half needs a file that does
    // exist, so that the failure can come only from the opener.
    EXPECT_EQ(KR_OpenInputFile(handle, kPlainId, missing.c_str()), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "The file: " + missing + " does not exist.");
    EXPECT_EQ(env->transfer.input_open, 0);

    // Tests run as root, where permissions stop no open: the failure is injected.
    std::string held = write_file(dir, "held.dta", "a\n1\n");
    // Stands in for an open that the system refuses: the file is there, but no file object comes
    // back.
    input_file_opener_for_testing([](Environment *, const char *, const char *, int32_t) -> FileObject * {
        return nullptr;
    });
    int rc = KR_OpenInputFile(handle, kPlainId, held.c_str());
    // Taken out before the checks, so that a failing check cannot leave the failing opener in
    // place for later tests.
    input_file_opener_for_testing(nullptr);
    EXPECT_EQ(rc, KR_ERR_BUSY);
    EXPECT_EQ(error(), "Can't open: " + held + " - It is being used by another application.");
}

TEST_F(InputTest, EncoderFailureIsReportedBeforeTheFileIsOpened) {
    std::string path = write_file(dir, "data.dta", "a\n1\n");
    // The field is a plain char pointer, hence the cast; the literal behind it must not be written
    // to. It is set back to null right after the call so the environment does not keep it.
    env->transfer.input_encoding_name = const_cast<char *>("NO-SUCH-ENCODING-ANYWHERE");
    EXPECT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), KR_ERR_ENCODER);
    env->transfer.input_encoding_name = nullptr;
    EXPECT_EQ(error(),
              "Error:\tThe input encoder  was not open, the error code  -12\nThe input file can not be processed, "
              "please check the log for details.");
    // Still null although the file exists, which shows that the encoder is set up before the file
    // is opened.
    EXPECT_EQ(env->transfer.input_file, nullptr);
    EXPECT_EQ(env->transfer.input_open, 0);
}

TEST_F(InputTest, OpeningTwiceClosesTheFirstInput) {
    // The first file has two columns and one record, the second one column and two records. The
    // counts 1 and 2 at the end can therefore come only from the second input.
    ReaderRegistration reader({kPlainId});
    std::string first = write_file(dir, "first.dta", "a b\n1 2\n");
    std::string second = write_file(dir, "second.dta", "x\n7\n8\n");
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, first.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    FileObject *first_file = env->transfer.input_file;
    ASSERT_NE(first_file, nullptr);

    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, second.c_str()), 0);
    EXPECT_EQ(env->transfer.variables, nullptr);  // the first dictionary went with its input
    EXPECT_EQ(env->transfer.dictionary_read, 0);
    EXPECT_EQ(std::string(env->transfer.input_path), second);
    EXPECT_EQ(KR_ReadDict(handle), 1);
    EXPECT_EQ(KR_GetNCases(handle), 2);
}

TEST_F(InputTest, OpeningAgainFinishesTheOutputOfTheLastTransfer) {
    ReaderRegistration reader({kPlainId});
    // The test writer adds the line "end 2" when it is closed, so the content of the output file
    // shows whether the close took place.
    test::WriterRegistration writer({18});
    std::string in = write_file(dir, "in.dta", "a b\n1 2\n3 4\n");
    std::string out = dir.file("out.txt");
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, in.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    ASSERT_EQ(KR_OpenOutFile(handle, 18, out.c_str()), 0);
    ASSERT_EQ(KR_TransferAllRecords(handle), 2);

    // No KR_CloseFiles comes before this call: the open itself has to finish the output that the
    // last transfer left open.
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, in.c_str()), 0);
    EXPECT_EQ(test::test_writer_calls().closes, 1);
    EXPECT_EQ(env->transfer.output_open, 0);
    const std::string text = test::read_file(out);
    EXPECT_EQ(text, "a,b\n1,2\n3,4\nend 2\n");
}

TEST_F(InputTest, CaseCountIsUnknownUntilAReaderSetsIt) {
    ReaderRegistration reader({kPlainId});
    std::string path = write_file(dir, "d.dta", ten_records());
    EXPECT_EQ(KR_GetNCases(handle), KR_ERR_GENERAL);
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), 0);
    // Opening alone does not count records; the number is known only once the dictionary has been
    // read.
    EXPECT_EQ(KR_GetNCases(handle), KR_ERR_GENERAL);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    EXPECT_EQ(KR_GetNCases(handle), 12);
    // Twelve records make each one worth 100 / 12, about 8.33 percent.
    EXPECT_DOUBLE_EQ(env->transfer.percent_per_case, 100.0 / 12);
    EXPECT_EQ(KR_GetNCases(handle + 1000), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_OpenInputFile(handle + 1000, kPlainId, path.c_str()), KR_ERR_BAD_HANDLE);
}

TEST_F(InputTest, WorksheetWithoutReaderReportsTheWorksheetMessage) {
    std::string book = write_file(dir, "b.xls", "not a workbook");
    EXPECT_EQ(KR_OpenInputFile(handle, 48, book.c_str()), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "Error Reading Worksheet File: " + book);
    // The kind bit 2 is set by the attempt and stays after the failure, while input_is_worksheet
    // needs an open that succeeded.
    EXPECT_EQ(env->transfer.input_kind & 2, 2);
    EXPECT_EQ(env->transfer.input_is_worksheet, 0);

    // The probe answers for a missing workbook before any reader runs.
    std::string missing = dir.file("none.xls");
    EXPECT_EQ(KR_OpenInputFile(handle, 48, missing.c_str()), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "The file: " + missing + " does not exist.");
}

TEST_F(InputTest, DatabaseWithoutDriverMessageReportsTheDefault) {
    // Works on a copy of the database format's table, so only the routines assigned here differ
    // from the registered ones.
    FormatOps ops = format_ops(24);
    ops.reader.open = [](Environment *) { return -1; };
    {
        // This registration lives only inside the block, so the silent driver is gone before the
        // one that leaves a message is installed.
        ReaderRegistration silent(24, ops);
        EXPECT_EQ(KR_OpenInputFile(handle, 24, "dsn=nothing"), KR_ERR_GENERAL);
        EXPECT_EQ(error(), "Error opening database file");
        EXPECT_EQ(env->transfer.input_kind & 1, 1);
    }

    ops.reader.open = [](Environment *e) {
        // The bounded copy keeps the text within the driver_message array. Text found there after
        // a failed open takes the place of the default message.
        copy_text_bounded(e->transfer.driver_message, "Driver: login refused", sizeof e->transfer.driver_message);
        return -1;
    };
    ReaderRegistration driver(24, ops);
    EXPECT_EQ(KR_OpenInputFile(handle, 24, "dsn=nothing"), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "Driver: login refused");
}

// An open that fails is never closed, so nothing of it may reach the next input of the
// environment: a worksheet's mark would let a string of a binary file change type, a database's
// would stop the record buffer being cleared before each record.
TEST_F(InputTest, FailedWorksheetOrDatabaseOpenLeavesNoKindOnTheNextInput) {
    std::string book = write_file(dir, "b.xls", "not a workbook");
    std::string plain = write_file(dir, "p.dta", "a b\n1 2\n");
    FormatOps refused = format_ops(24);
    refused.reader.open = [](Environment *) { return -1; };
    ReaderRegistration database(24, refused);
    // Each row gives a format id, a path that cannot be opened as that format, and the bit of
    // input_kind that the attempt sets.
    const struct {
        int id;
        const char *path;
        int32_t kind;
    } cases[] = {{48, book.c_str(), 2}, {24, "dsn=nothing", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(KR_OpenInputFile(handle, c.id, c.path), KR_ERR_GENERAL);
        // Confirms that the failed open did leave its mark; without this the check for 0 further
        // down would prove nothing.
        EXPECT_EQ(env->transfer.input_kind & c.kind, c.kind);
        ReaderRegistration reader({kPlainId});
        ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, plain.c_str()), 0);
        ASSERT_EQ(KR_ReadDict(handle), 2);
        // The whole field is compared, not just the bit of this case, so any leftover kind shows.
        EXPECT_EQ(env->transfer.input_kind, 0);
        EXPECT_EQ(env->transfer.input_is_worksheet, 0);
        // A plain binary input does not let a string variable become a double. With a worksheet's
        // mark left over, this request could be allowed.
        EXPECT_FALSE(type_request_allowed(env, kTypeString, kTypeDouble));
        EXPECT_EQ(KR_CloseFiles(handle), 0);
    }
}

// One failing first step of a container format: the code the module returns, the text it may leave
// behind, and the complete message the caller should see.
struct PreOpenCase {
    int id;
    int open_result;
    const char *module_message;  // left by the module, or null
    const char *expected;        // with @ for the path
};

TEST_F(InputTest, ContainerPreOpenFailuresNameTheFileAndTheCode) {
    // The module's text is not used alike for every id. For 49, 78 and 86 it follows the standard
    // sentence, for 91 it replaces the sentence, and for 86 its presence also drops the word
    // "file". Code 0 fails as well, because the member count is 0.
    const PreOpenCase cases[] = {
        {49, 7, nullptr, "The input SAS CPORT file @ could not be opened, the error code 7. "},
        {49, 7, "bad header", "The input SAS CPORT file @ could not be opened, the error code 7. bad header"},
        {49, 0, nullptr, "The input SAS CPORT file @ could not be opened, the error code 0. "},  // no members
        {91, 3, nullptr,
         "The input Stata Frame file @ could not be opened or it contains 0 dataset available for transfer, the "
         "error code 3.\n"},
        {91, 3, "zip damaged", "zip damaged"},
        {29, 4, nullptr,
         "The input Matlab file @ could not be opened or it contains 0 objects available for transfer, the error "
         "code 4.\n"},
        {78, 5, "x", "The input Minitab Project file @ could not be opened, the error code 5. x"},
        {86, 6, nullptr, "The input Minitab Worksheet v.19 file @ could not be opened, the error code 6. "},
        {86, 6, "y", "The input Minitab Worksheet v.19 @ could not be opened, the error code 6. y"},
        {85, 2, nullptr, "The input Minitab Project v.19 @ could not be opened, the error code 2. "},
    };
    std::string path = write_file(dir, "c.bin", "payload\n");
    // Static so that the lambda can read it without a capture; a capturing lambda would not
    // convert to a plain function pointer. It must be set before the open that calls the lambda.
    static const PreOpenCase *current = nullptr;
    for (const PreOpenCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.open_result));
        current = &c;
        FormatOps ops = format_ops(c.id);
        ops.reader.pre_open = [](Environment *e) {
            if (current->module_message != nullptr) set_message(e, current->module_message);
            return current->open_result;
        };
        ops.reader.pre_open_count = [](Environment *) { return 0; };
        // Made anew on each pass, so every case runs with the table built for its own id.
        ReaderRegistration container(c.id, ops);
        EXPECT_EQ(KR_OpenInputFile(handle, c.id, path.c_str()), KR_ERR_GENERAL);
        std::string expected = c.expected;
        // A message that consists only of the module's text has no placeholder and is compared as
        // it stands.
        if (size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, path);
        EXPECT_EQ(error(), expected);
        EXPECT_EQ(env->transfer.input_open, 1);  // the caller closes the files, as after any failure
    }
}

TEST_F(InputTest, FatalErrorDuringTheOpenAnswersMinusOneWithItsMessage) {
    FormatOps ops = format_ops(kContainerId);
    // raise_fatal_error does not come back, so the lambda has no return statement, and its result
    // type must be spelled out to fit the routine's signature. The open call that runs the routine
    // turns the error into -1.
    ops.reader.pre_open = [](Environment *e) -> int32_t { raise_fatal_error(e, "Book header damaged: %s", "x"); };
    ReaderRegistration container(kContainerId, ops);
    std::string path = write_file(dir, "b.gwb", "x");
    EXPECT_EQ(KR_OpenInputFile(handle, kContainerId, path.c_str()), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "Book header damaged: x");
}

TEST_F(InputTest, TransportPathsAreTemplatesOfTheOutputPath) {
    ReaderRegistration reader({12});
    // The file is created under the name the template should expand to: %opath% gives the output's
    // directory without a trailing slash, and %oname% gives "out", without ".sav".
    std::string path = write_file(dir, "out.xpt", "[DS]\nv\n1\n");
    copy_text_bounded(env->transfer.output_path, (dir.path() + "/out.sav").c_str(), kPathMax);
    ASSERT_EQ(KR_OpenInputFile(handle, 12, "%opath%/%oname%.xpt"), 0);
    EXPECT_EQ(std::string(env->transfer.input_path), path);

    // An expansion that grows past the limit is refused like a long path. (Opening closes the
    // previous input, and with it the paths it held.)
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    std::string long_dir = std::string(200, 'd');
    copy_text_bounded(env->transfer.output_path, ("/" + long_dir + "/" + std::string(40, 'o') + ".sav").c_str(),
                      kPathMax);
    // The template has only 27 characters, but its expansion has 201 + 1 + 40 + 1 + 40 + 4 = 287,
    // above the limit of 259. The length therefore has to be tested after the expansion; the
    // output path itself, with 246, still fits.
    EXPECT_EQ(KR_OpenInputFile(handle, 12, "%opath%/%oname%/%oname%.xpt"), KR_ERR_PATH_TOO_LONG);
    EXPECT_NE(error().find("The input path is too long ("), std::string::npos);
}

// ---- Dictionary ---------------------------------------------------------------------------

TEST_F(InputTest, ReadDictWithoutInputAnswersMinusOne) {
    // The handle is valid but has no open input, which is a general error; an unknown handle has
    // its own code.
    EXPECT_EQ(KR_ReadDict(handle), KR_ERR_GENERAL);
    EXPECT_EQ(KR_ReadDict(-5), KR_ERR_BAD_HANDLE);
}

TEST_F(InputTest, SilentModuleFailureLeavesTheDefaultMessage) {
    FormatOps ops = format_ops(kPlainId);
    // Fails without setting a message, so the caller has to supply the default one.
    ops.reader.read_dict = [](Environment *) { return -1; };
    // Does nothing useful when called; it is here so that the check below can see whether a record
    // routine was installed.
    ops.reader.read_record = [](Environment *) { return -1; };
    ReaderRegistration reader(kPlainId, ops);
    std::string path = write_file(dir, "d.dta", "a\n");
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), 0);
    EXPECT_EQ(KR_ReadDict(handle), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "Error reading dictionary, transfer will be canceled.");
    EXPECT_EQ(env->transfer.dictionary_read, 0);
    // Installed whatever the routine answered.
    EXPECT_NE(env->transfer.read_record, nullptr);

    // A module's own code is passed on as it is.
    ReaderRegistration other(kPlainId, [] {
        // The second table differs in the answer alone: -37 instead of -1 shows that a module's
        // code is not folded into the general error.
        FormatOps o = format_ops(kPlainId);
        o.reader.read_dict = [](Environment *) { return -37; };
        return o;
    }());
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), 0);
    EXPECT_EQ(KR_ReadDict(handle), -37);
}

TEST_F(InputTest, FormatWithoutReaderCannotReadADictionary) {
    std::string path = write_file(dir, "d.parquet", "PAR1");
    ASSERT_EQ(KR_OpenInputFile(handle, 90, path.c_str()), 0);  // an output-only id
    EXPECT_EQ(KR_ReadDict(handle), KR_ERR_GENERAL);
    // A readable id whose dictionary routine is missing.
    FormatOps ops = format_ops(16);
    // The rest of the table stays, so the refusal comes from the one routine that is absent and
    // not from the format id.
    ops.reader.read_dict = nullptr;
    ReaderRegistration reader(16, ops);
    ASSERT_EQ(KR_OpenInputFile(handle, 16, path.c_str()), 0);
    EXPECT_EQ(KR_ReadDict(handle), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "Error reading dictionary, transfer will be canceled.");
}

TEST_F(InputTest, FixedTextWithoutLayoutRaisesTheSchemaError) {
    std::string path = write_file(dir, "fixed.txt", "0001 abc\n");
    ASSERT_EQ(KR_OpenInputFile(handle, 19, path.c_str()), 0);
    EXPECT_EQ(KR_ReadDict(handle), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "Schema (file layout) is required to read fixed format files");

    // A reader that finds no layout is refused the same way; without a line reader it is -1.
    FormatOps ops = format_ops(19);
    // A positive answer from the routine for id 19 means that it found no layout, and it gets the
    // same schema message as having none. The -1 tried after it is an ordinary failure and gets
    // the default message.
    ops.reader.read_dict = [](Environment *) { return 1; };
    {
        ReaderRegistration reader(19, ops);
        ASSERT_EQ(KR_OpenInputFile(handle, 19, path.c_str()), 0);
        EXPECT_EQ(KR_ReadDict(handle), KR_ERR_GENERAL);
        EXPECT_EQ(error(), "Schema (file layout) is required to read fixed format files");
    }
    ops.reader.read_dict = [](Environment *) { return -1; };
    {
        ReaderRegistration reader(19, ops);
        ASSERT_EQ(KR_OpenInputFile(handle, 19, path.c_str()), 0);
        EXPECT_EQ(KR_ReadDict(handle), KR_ERR_GENERAL);
        EXPECT_EQ(error(), "Error reading dictionary, transfer will be canceled.");
    }
    // The family's front end defines the columns itself: no layout is needed.
    caller_kind(env) = 1;
    // Both replacement readers went out of scope with their blocks, so this runs the registered
    // reader of id 19. It succeeds with 0 variables, which is a valid answer and not a failure.
    ASSERT_EQ(KR_OpenInputFile(handle, 19, path.c_str()), 0);
    EXPECT_EQ(KR_ReadDict(handle), 0);
    // Set back so that the fixture's teardown meets the environment as it was set up.
    caller_kind(env) = 0;
}

TEST_F(InputTest, DictionaryIsFinishedAfterTheReader) {
    ReaderRegistration reader({kPlainId, kDbaseId});
    // The bytes C3 A9 are one non-ASCII letter in UTF-8. One such name is enough to make
    // input_names_ascii 0 for the whole dictionary, while the second file, with a and b, gives 1.
    std::string path = write_file(dir, "d.dta", "age w\xc3\xa9ight\n1 2\n");
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    // The reader's count of columns has to appear in the transfer state as well as in the return
    // value.
    EXPECT_EQ(env->transfer.dict_variable_count, 2);
    EXPECT_EQ(env->transfer.dictionary_read, 1);
    EXPECT_EQ(error(), "");
    EXPECT_EQ(env->transfer.input_names_ascii, 0);
    EXPECT_EQ(env->transfer.variables->type_class, kClassNumeric);
    EXPECT_EQ(env->transfer.variables->type, kTypeDouble);  // Stata kinds are kept

    std::string ascii = write_file(dir, "e.dbf", "a b\n1 2\n");
    ASSERT_EQ(KR_OpenInputFile(handle, kDbaseId, ascii.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    EXPECT_EQ(env->transfer.input_names_ascii, 1);
    // dBASE kinds come from width and decimals: "no decimals" (255) gives Float, and 0 decimals.
    EXPECT_EQ(env->transfer.variables->type, kTypeFloat);
    EXPECT_EQ(env->transfer.variables->decimals, 0);
}

TEST_F(InputTest, NamesReachUtf8FromTheInputEncoding) {
    ReaderRegistration reader({kPlainId});
    // In ISO-8859-1 the letter is the single byte E9; after the dictionary is read the name must
    // hold the two bytes C3 A9. The second name is plain ASCII and has to pass through unchanged.
    std::string path = write_file(dir, "latin1.dta", "w\xe9ight age\n1 2\n");
    env->transfer.input_encoding_name = const_cast<char *>("ISO-8859-1");
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    EXPECT_EQ(env->transfer.input_names_ascii, 0);
    EXPECT_STREQ(env->transfer.variables->name, "w\xc3\xa9ight");
    EXPECT_STREQ(env->transfer.variables->next->name, "age");
    env->transfer.input_encoding_name = nullptr;
}

TEST_F(InputTest, PercentPerCaseFollowsTheCaseCount) {
    struct Case {
        int32_t cases;
        // A count of 400 gives 100 / 400 = 0.25. Zero must not lead to a division by zero, and a
        // negative count, which stands for no usable number, must not give a negative percentage.
        double percent;
    } cases[] = {{0, 0}, {400, 0.25}, {-5, 0}};
    // Carries the count of the current case into the lambda, which cannot capture it.
    static int32_t count = 0;
    FormatOps ops = format_ops(kPlainId);
    ops.reader.read_dict = [](Environment *e) {
        e->transfer.input_case_count = count;
        return 0;
    };
    ReaderRegistration reader(kPlainId, ops);
    std::string path = write_file(dir, "d.dta", "");
    for (const Case &c : cases) {
        count = c.cases;
        ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), 0);
        ASSERT_EQ(KR_ReadDict(handle), 0);
        EXPECT_DOUBLE_EQ(env->transfer.percent_per_case, c.percent) << c.cases;
    }
}

TEST_F(InputTest, SasBlockNeverTurnsAFailedDictionaryIntoSuccess) {
    // Transport, CPORT and SAS datasets read user formats after their dictionary; a failed
    // dictionary is not touched at all.
    FormatOps ops = format_ops(kCportId);
    ops.reader.pre_open = nullptr;  // the one-byte file is no library: only the dictionary step counts here
    ops.reader.pre_open_count = nullptr;
    // Its own code must come out of KR_ReadDict although both SAS import options are on: the steps
    // after the dictionary may not replace a failure with their own result.
    ops.reader.read_dict = [](Environment *) { return -4; };
    ReaderRegistration reader(kCportId, ops);
    std::string path = write_file(dir, "lib.cpt", "x");
    // Writes the option slot directly; option_slot_index maps the option's code to its place in
    // the array.
    auto set_option = [&](int code, int64_t value) { env->option_slots[option_slot_index(code)] = value; };
    set_option(kOptReadSasFormats, 1);
    set_option(kOptReadSasExtAttr, 1);
    ASSERT_EQ(KR_OpenInputFile(handle, kCportId, path.c_str()), 0);
    EXPECT_EQ(KR_ReadDict(handle), -4);

    // Nothing to import (no variable names a user format, no companion is named): the dictionary
    // stands as read.
    reader.ops(kCportId).reader.read_dict = [](Environment *) { return 0; };
    // Opened anew, so the replaced routine runs on a fresh input and not on the one whose
    // dictionary failed.
    ASSERT_EQ(KR_OpenInputFile(handle, kCportId, path.c_str()), 0);
    EXPECT_EQ(KR_ReadDict(handle), 0) << error();
    set_option(kOptReadSasExtAttr, 0);

    // The nested SAS dataset read (129) never imports anything.
    set_option(kOptReadSasFormats, 1);
    // Id 129 gets its own table and registration, next to the one for the CPORT id, which stays
    // active.
    FormatOps nested = format_ops(129);
    nested.reader.read_dict = [](Environment *) { return 0; };
    ReaderRegistration inner(129, nested);
    ASSERT_EQ(KR_OpenInputFile(handle, 129, path.c_str()), 0);
    EXPECT_EQ(KR_ReadDict(handle), 0);
    set_option(kOptReadSasFormats, 0);
}

TEST_F(InputTest, DatabaseDictionaryRespectsExecuteOnly) {
    // Counts the calls of the dictionary routine. Both reads below answer -1, so only this number
    // tells a skipped routine from one that ran and failed.
    static int calls = 0;
    FormatOps ops = format_ops(24);
    ops.reader.open = [](Environment *) { return 0; };
    ops.reader.read_dict = [](Environment *e) {
        ++calls;
        copy_text_bounded(e->transfer.driver_message, "table gone", sizeof e->transfer.driver_message);
        return -1;
    };
    ops.reader.read_record = [](Environment *) { return -1; };
    ReaderRegistration driver(24, ops);
    ASSERT_EQ(KR_OpenInputFile(handle, 24, "dsn=x"), 0);
    // With this option set there is no dictionary to read, and the driver's routine must not be
    // called.
    env->option_slots[option_slot_index(kOptDbExecuteOnly)] = 1;
    EXPECT_EQ(KR_ReadDict(handle), KR_ERR_GENERAL);
    EXPECT_EQ(calls, 0);
    env->option_slots[option_slot_index(kOptDbExecuteOnly)] = 0;
    // The same open input is asked again once the option is cleared, and now the driver's own
    // message comes through.
    EXPECT_EQ(KR_ReadDict(handle), KR_ERR_GENERAL);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error(), "table gone");
    EXPECT_EQ(env->transfer.read_record, nullptr);  // rd_data only after a successful read_dict
}

// ---- Members ------------------------------------------------------------------------------

TEST_F(InputTest, MembersOfAContainerAreListedAndChosen) {
    ReaderRegistration reader({kContainerId});
    // The members differ in both counts, 2 variables and 1 case against 1 variable and 3 cases, so
    // the numbers read later show which member was current.
    std::string path = write_file(dir, "book.gwb", "[first]\na b\n1 2\n[second]\nx\n7\n8\n9\n");
    ASSERT_EQ(KR_OpenInputFile(handle, kContainerId, path.c_str()), 0);
    EXPECT_EQ(KR_FormatHasMembers(handle), 1);
    EXPECT_EQ(KR_ReadMembers(handle), 2);
    EXPECT_EQ(KR_GetNTables(handle), 2);

    // The buffer must have KR_MEMBER_NAME_SIZE bytes. It starts with known text so that a refused
    // index can be seen to leave it alone.
    char name[KR_MEMBER_NAME_SIZE] = "unchanged";
    EXPECT_EQ(KR_GetMemberName(handle, 1, name), 0);
    EXPECT_STREQ(name, "second");
    std::strcpy(name, "unchanged");
    EXPECT_NE(KR_GetMemberName(handle, 2, name), 0);  // index equal to the count
    EXPECT_STREQ(name, "unchanged");
    EXPECT_EQ(KR_GetMemberName(handle, -1, name), KR_ERR_GENERAL);
    EXPECT_EQ(KR_GetMemberName(handle, 0, nullptr), KR_ERR_GENERAL);

    EXPECT_EQ(KR_SetMember(handle, "second"), 0);
    EXPECT_EQ(KR_SetMember(handle, "third"), KR_ERR_GENERAL);  // the current member stays
    // Reads "second", which the failed request for "third" did not displace.
    EXPECT_EQ(KR_ReadDict(handle), 1);
    EXPECT_EQ(KR_GetNCases(handle), 3);

    // The table functions act on the same list as the member functions, so a choice made by one
    // holds for the other.
    EXPECT_EQ(KR_SetTable(handle, "first"), 0);
    EXPECT_EQ(KR_ReadDict(handle), 2);  // a second read calls the reader again
    EXPECT_EQ(KR_GetNCases(handle), 1);
    EXPECT_EQ(KR_SetFirstMember(handle), 0);
    // Members count from 0 in the reader's state, so the first one is index 0.
    EXPECT_EQ(test_reader_state(env)->current, 0u);
}

TEST_F(InputTest, ContainerWithoutMembersFailsItsPreOpen) {
    ReaderRegistration reader({kContainerId});
    // There is no line in brackets, so the reader finds no member, and for a container that
    // already fails the open, before any dictionary is asked for.
    std::string path = write_file(dir, "empty.gwb", "a b\n1 2\n");
    EXPECT_EQ(KR_OpenInputFile(handle, kContainerId, path.c_str()), KR_ERR_GENERAL);
}

TEST_F(InputTest, PlainInputsHaveNoMembers) {
    ReaderRegistration reader({kPlainId});
    std::string path = write_file(dir, "d.csv", "a\n1\n");
    ASSERT_EQ(KR_OpenInputFile(handle, 18, path.c_str()), 0);
    EXPECT_EQ(KR_FormatHasMembers(handle), 0);
    EXPECT_EQ(KR_FormatHasTables(handle), 0);
    EXPECT_EQ(KR_ReadMembers(handle), KR_ERR_GENERAL);
    EXPECT_EQ(KR_GetNTables(handle), KR_ERR_GENERAL);
    // Going to the first member succeeds even where there are none, so a caller can do it for any
    // input. Listing, counting and choosing by name are refused instead.
    EXPECT_EQ(KR_SetFirstMember(handle), 0);
    EXPECT_EQ(KR_SetFirstTable(handle), 0);
    char name[KR_MEMBER_NAME_SIZE];
    EXPECT_EQ(KR_GetTableName(handle, 0, name), KR_ERR_GENERAL);
    EXPECT_EQ(KR_SetMember(handle, "a"), KR_ERR_GENERAL);
    EXPECT_EQ(KR_SetFirstMember(-3), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_ReadMembers(-3), KR_ERR_BAD_HANDLE);
}

TEST_F(InputTest, MemberFormatsAnswerFromTheIdAlone) {
    const int with[] = {12, 23, 24, 25, 26, 27, 28, 29, 49, 51, 57, 58, 68, 78, 85, 88, 91};
    std::set<int> members(std::begin(with), std::end(with));
    for (int id = 0; id < 130; ++id) {
        // Only the id is set and nothing is opened, which shows that the answer does not depend on
        // a file or a reader.
        env->transfer.input_format_id = id;
        EXPECT_EQ(KR_FormatHasMembers(handle), members.count(id) ? 1 : 0) << id;
    }
    env->transfer.input_format_id = 0;
}

TEST_F(InputTest, FatalErrorOfAMemberRoutineAnswersMinusOne) {
    // Starts from the complete test reader, so the open and its member count work and only the
    // request for a name fails.
    FormatOps ops = test::test_reader_ops(kContainerId);
    ops.reader.member_name = [](Environment *e, int32_t, char *) -> int32_t {
        raise_fatal_error(e, "Directory damaged", nullptr);
    };
    ReaderRegistration reader(kContainerId, ops);
    std::string path = write_file(dir, "book.gwb", "[m]\na\n1\n");
    ASSERT_EQ(KR_OpenInputFile(handle, kContainerId, path.c_str()), 0);
    char name[KR_MEMBER_NAME_SIZE];
    EXPECT_EQ(KR_GetMemberName(handle, 0, name), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "Directory damaged");
}

// ---- Positions ----------------------------------------------------------------------------

TEST_F(InputTest, RestoreAfterTenRecordsGivesTheFirstRecordAgain) {
    ReaderRegistration reader({kPlainId});
    std::string path = write_file(dir, "d.dta", ten_records());
    EXPECT_EQ(KR_SavePosn(handle), 0);  // nothing open: nothing saved
    EXPECT_EQ(env->transfer.saved_position, 0);

    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    ASSERT_EQ(KR_SavePosn(handle), 0);
    // The dictionary step has consumed the header "a b" and its line end, four bytes, so the saved
    // position is the start of record 1.
    EXPECT_EQ(env->transfer.saved_position, 4);
    ASSERT_NE(env->transfer.read_record, nullptr);
    // Calls the installed routine directly, without a writer; each call moves one record on, and
    // the tenth leaves 10 and 100.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(env->transfer.read_record(env), 0);
    EXPECT_EQ(test_reader_state(env)->last_record, (std::vector<double>{10, 100}));
    // Set by hand, since nothing was written here, to show that restoring also starts the record
    // count again.
    env->transfer.records_written = 10;

    ASSERT_EQ(KR_RestorePosn(handle), 0);
    EXPECT_EQ(env->transfer.records_written, 0);
    ASSERT_EQ(env->transfer.read_record(env), 0);
    EXPECT_EQ(test_reader_state(env)->last_record, (std::vector<double>{1, 10}));
    ASSERT_EQ(KR_RestorePosn(handle), 0);  // any number of times
    ASSERT_EQ(env->transfer.read_record(env), 0);
    EXPECT_EQ(test_reader_state(env)->last_record, (std::vector<double>{1, 10}));
}

TEST_F(InputTest, SavedPositionsAreSixtyFourBit) {
    ReaderRegistration reader({kPlainId});
    std::string path = write_file(dir, "d.dta", ten_records());
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    // A position past 4 GiB survives the save (seeking there is fine on a sparse read).
    ASSERT_GE(fobj_seek64(env->transfer.input_file, int64_t{5} << 30, SEEK_SET), 0);
    ASSERT_EQ(KR_SavePosn(handle), 0);
    // 5 << 30 is 5368709120, more than 32 bits can hold; a position cut to 32 bits would come back
    // as 1073741824.
    EXPECT_EQ(env->transfer.saved_position, int64_t{5} << 30);
}

TEST_F(InputTest, FailedRestoreAnswersMinusOneWithAMessage) {
    FormatOps ops = test::test_reader_ops(22);
    // The value 5 is neither success nor one of the general codes, so seeing it again proves that
    // the save routine's answer is handed on unchanged.
    ops.reader.save_position = [](Environment *) { return 5; };
    ops.reader.restore_position = [](Environment *) { return -1; };
    ReaderRegistration reader(22, ops);
    std::string path = write_file(dir, "d.sav", ten_records());
    ASSERT_EQ(KR_OpenInputFile(handle, 22, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    EXPECT_EQ(KR_SavePosn(handle), 5);  // the SPSS reader's own answer
    EXPECT_EQ(KR_RestorePosn(handle), KR_ERR_GENERAL);
    // Only the presence of some text is required here, as the routine left none itself.
    EXPECT_NE(error(), "");

    // A fatal error of a restore routine is -1 with the raised message.
    reader.ops(22).reader.restore_position = [](Environment *e) -> int32_t {
        // Replaced in the registered table while the input stays open, so the next restore already
        // runs this version.
        raise_fatal_error(e, "Block index lost", nullptr);
    };
    EXPECT_EQ(KR_RestorePosn(handle), KR_ERR_GENERAL);
    EXPECT_EQ(error(), "Block index lost");
}

// For a format with its own routines the general code must neither store a file offset nor seek;
// the module is the only one to move.
TEST_F(InputTest, OwnRestoreRowsDoNotSeek) {
    static int restored = 0;
    FormatOps ops = test::test_reader_ops(61);
    ops.reader.save_position = [](Environment *) { return 0; };
    ops.reader.restore_position = [](Environment *) {
        ++restored;
        return 0;
    };
    ReaderRegistration reader(61, ops);
    std::string path = write_file(dir, "d.sta", ten_records());
    ASSERT_EQ(KR_OpenInputFile(handle, 61, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    // A marker value: a general save would overwrite it with the current offset.
    env->transfer.saved_position = 77;
    ASSERT_EQ(KR_SavePosn(handle), 0);
    EXPECT_EQ(env->transfer.saved_position, 77);  // the module keeps its own place
    int64_t before = fobj_tell64(env->transfer.input_file);
    ASSERT_EQ(KR_RestorePosn(handle), 0);
    EXPECT_EQ(restored, 1);
    // The routine moves nothing, so any change of the file position would come from the general
    // code.
    EXPECT_EQ(fobj_tell64(env->transfer.input_file), before);
}

// ---- Closing the reader -------------------------------------------------------------------

TEST_F(InputTest, ClosingKeepsErrorCountersAndReleasesTheReader) {
    ReaderRegistration reader({kPlainId});
    std::string path = write_file(dir, "d.dta", ten_records());
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    // Planted values of two error fields. A close has to leave them readable for the caller, while
    // the file, the reader's state, the variables and the arena are released.
    env->transfer.encoding_error_counts[3] = 9;
    env->transfer.last_module_error = 412;
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(env->transfer.input_file, nullptr);
    EXPECT_EQ(env->transfer.input_state, nullptr);
    EXPECT_EQ(env->transfer.variables, nullptr);
    EXPECT_EQ(env->transfer.input_open, 0);
    EXPECT_EQ(env->transfer.general_arena, nullptr);
    EXPECT_EQ(env->transfer.encoding_error_counts[3], 9u);
    EXPECT_EQ(env->transfer.last_module_error, 412);

    // This call with 1 does clear the error fields, unlike the close before it.
    ResetEnvironmentState(env, 1);
    EXPECT_EQ(env->transfer.encoding_error_counts[3], 0u);
    EXPECT_EQ(env->transfer.last_module_error, 0);

    // Opening again starts from a clean error state.
    env->transfer.last_module_error = 5;
    ASSERT_EQ(KR_OpenInputFile(handle, kPlainId, path.c_str()), 0);
    // An error left from earlier work must not look like one of the new input.
    EXPECT_EQ(env->transfer.last_module_error, 0);
}

TEST_F(InputTest, ReaderCloseRunsForWorksheetsAndClearsTheMark) {
    // Counts the calls of the close routine, which must run exactly once for the worksheet.
    static int closed = 0;
    FormatOps ops = format_ops(48);
    ops.reader.open = [](Environment *) { return 0; };
    ops.reader.close = [](Environment *) {
        ++closed;
        return 0;
    };
    ReaderRegistration reader(48, ops);
    std::string path = write_file(dir, "b.xls", "cells");
    ASSERT_EQ(KR_OpenInputFile(handle, 48, path.c_str()), 0);
    EXPECT_EQ(env->transfer.input_is_worksheet, 1);
    // Calls the internal step directly, so the checks see the state right after the input is
    // closed, without the rest of KR_CloseFiles.
    close_input(env);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(env->transfer.input_is_worksheet, 0);
}

}  // namespace
}  // namespace kr
