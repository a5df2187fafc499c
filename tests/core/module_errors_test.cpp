/*
 * Compares the texts composed for a failed file module, character for character, with what each
 * combination of format, direction, phase and code should give. The fixture opens an environment
 * with an input and an output path, and open_files can add in-memory file objects with names of
 * their own. compose() then sets the format id and the caller kind and runs compose_module_error
 * on a buffer that already holds text. A result is a sentence, possibly a line drawn from the
 * file's error word, and possibly hint lines that depend on the caller kind and the hint mode.
 */
#include "core/module_errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korrapin.h"
#include "platform/file_object.h"

namespace kr {
namespace {

// This and the next two are the hint lines. Each starts with its own line break because it is
// appended straight to the sentence.
const char kSupport[] = "\nPlease email a complete description of your problem to technical support.";
const char kForm[] = "\nPlease complete our help form at https://www.korrapin.org/support/help-form";
const char kLog[] = "\nPlease check log on the \"Log\" tab. since it may contain additional details.";
// From here on come the lines chosen by the error word of the file object, not by the module's
// error code.
const char kRead[] = "\nAdditional info: A read error may be caused by a truncated file or by a network problem.";
const char kWrite[] = "\nAdditional info: A write error may be caused by a full disk or a network problem.";
const char kSeek[] = "\nAdditional info: A seek error may be caused by a truncated file or by a network problem.";
const char kOpen[] =
    "\nAdditional info: An error opening a file may be because it (or its directory) does not exist or cannot be "
    "accessed to to a network or permission problem.";

// Owns the environment and both file objects. Tests may change transfer fields directly, since
// each test gets a fresh environment.
struct ModuleErrors : testing::Test {
    int handle = -1;
    Environment *env = nullptr;
    // Content of both memory files. As a member it outlives the files, which TearDown closes.
    const unsigned char byte = 0;

    void SetUp() override {
        handle = KR_OpenEnvironmentEx(0);
        env = env_lookup(handle);
        ASSERT_NE(env, nullptr);
        // The paths differ from the file object names in.dat and out.dat on purpose of comparison:
        // the expected text then shows which of the two sources a name was taken from.
        std::strcpy(env->transfer.input_path, "C:/data/in.path");
        std::strcpy(env->transfer.output_path, "C:/data/out.path");
    }
    void TearDown() override {
        // Closed before the environment, with the pointers cleared so that KR_CloseEnvironment
        // finds no closed file. Tests that never call open_files arrive here without file objects,
        // so fobj_close has to accept null.
        fobj_close(env->transfer.input_file);
        fobj_close(env->transfer.output_file);
        env->transfer.input_file = env->transfer.output_file = nullptr;
        KR_CloseEnvironment(handle);
    }
    // Call it at most once per test: a second call would overwrite both pointers without closing
    // the first pair of files.
    void open_files(const char *in_name = "in.dat", const char *out_name = "out.dat") {
        env->transfer.input_file = fobj_open_memory(env, &byte, 1, in_name);
        env->transfer.output_file = fobj_open_memory(env, &byte, 1, out_name);
    }
    // Direction 1 is the input and 2 the output. The result is returned as a string because the
    // buffer is local.
    std::string compose(int32_t format, uint32_t direction, uint32_t phase, int32_t code, int64_t kind = 0,
                        int32_t hint_mode = 1) {
        // Only the id on the side of the error is set; the other keeps the value left by an
        // earlier call.
        if (direction == 1) env->transfer.input_format_id = format;
        else env->transfer.output_format_id = format;
        caller_kind(env) = kind;
        char buffer[kMessageBufferSize];
        // Text left in place shows that the composer wrote no sentence, which an empty buffer
        // could not tell apart from an empty sentence.
        std::strcpy(buffer, "previous text");
        compose_module_error(env, direction, code, phase, buffer, hint_mode);
        // The code is recorded on every call, including those where the format has no text for it.
        EXPECT_EQ(env->transfer.last_module_error, code);
        return buffer;
    }
};

// One expected message. The sentence and its hints are kept apart so that the same row can be
// checked with hints on and off.
struct Row {
    int32_t format;
    uint32_t direction, phase;
    int32_t code;
    int64_t caller;
    const char *expected;  // before the hint lines
    // An empty string marks a row where even hint mode 1 adds nothing, such as code 26 of format
    // 22, whose sentence already tells the user what to do.
    const char *hints;     // the hint lines expected with hint mode 1
    // Defaults to false, so ordinary rows can leave it out.
    bool forced = false;   // the row turns the support hint on whatever the caller asked
};

TEST_F(ModuleErrors, SentencesByFormatDirectionPhaseAndCode) {
    open_files();
    // Code and phase choose the sentence together: code 829 of format 79 has its own text in phase
    // 2, but in phase 1 it falls into the general sentence with the number. File names normally
    // come from the file objects, yet the rows for format 85 with code -5 and for format 61 show
    // the opening path although both objects exist. Spacing, brackets and spelling are part of the
    // comparison, so a change to a composed text needs the same change here.
    const Row rows[] = {
        {22, 1, 1, 99, 0, "SPSS dataset (in.dat) \nProcessing SPSS dataset dictionary was stopped because of the error (99).",
         kSupport},
        {22, 1, 2, 7, 0, "SPSS dataset (in.dat)\nReading records from the dataset was stopped because of the error (7).",
         kSupport},
        {22, 2, 2, 3, 0, "SPSS dataset (out.dat) \nWriting data to SPSS file was stopped because of the error (3).",
         kSupport},
        {22, 1, 1, 26, 1,
         "SPSS dataset (in.dat) \nSorry, reading ecnrypted SPSS files is not supported.\nTo be able to read the file in "
         "Korrapin you will need to save it (using SPSS) as an unencrypted SPSS dataset first.",
         ""},
        {7, 1, 1, 12, 0, "Excel file in.dat\nReading Excel file (dictionary error) was stopped because of the error 12).",
         kSupport},
        {48, 1, 2, 12, 0,
         "Excel filein.dat \nReading Excel file  (data error) was stopped because of the error (12).", kSupport},
        {88, 1, 2, 4, 0,
         "SAS Transport file in.dat \nReading SAS Transport file  file (data error) was stopped because of the error (4).",
         kSupport},
        {16, 1, 1, 150, 0,
         "SYSTAT file (in.dat) \nProcessing SYSTAT file dictionary was stopped because of the error (150). A possible "
         "reason can be that the input file is physically damaged. We suggest you should open it in SYSTAT and navigate "
         "to the last data record, variable to double check that the file is valid and contains at least 1 variable "
         "and 1 record.",
         kSupport},
        {16, 1, 1, 99, 0, "SYSTAT file (in.dat) \nProcessing SYSTAT file dictionary was stopped because of the error (99).",
         kSupport},
        {16, 1, 1, 60, 0, "Current version of Korrapin reads only SYSYAT files v.8 - v.13", ""},
        {29, 1, 1, 518, 0,
         "Current version of Korrapin can only read either matrices or datasets. Please check the log for additional "
         "details, error 518",
         ""},
        {56, 1, 1, 517, 0,
         "Current version of Korrapin can only read either numeric matrices or matrices including cells containing "
         "character vectors, error 517",
         ""},
        {79, 2, 2, 829, 0,
         "Currently used Matlab v.7 format does not allow writing datasets larger than 2GB. The incomplete output file "
         "will be deleted.",
         ""},
        {79, 2, 1, 829, 0, "MATLAB file (out.dat) \nWriting MATLAB file dictionary was stopped because of the error (829).",
         kSupport},
        {29, 2, 3, 5, 0, "MATLAB file (out.dat)\nWriting MATLAB file (data error) was stopped because of the error (5).",
         kSupport},
        {29, 1, 1, 781, 1,
         "The input file seems to be written by a newer version of MATLAB but uses either UTF-16 or UTF-32 encoding, "
         "error 781",
         kForm, true},
        {85, 1, 1, -382, 0, "Reading of Minitab Worksheet has been stopped since it does not contain any variables "
                            "available for transfer.", ""},
        {86, 1, 1, -495, 0, "Reading of Minitab Worksheet has been stopped since it does not contain any variables "
                            "available for transfer.", ""},
        {85, 1, 2, -381, 0, "Reading of Minitab Worksheet has been stopped since the file is empty.", ""},
        {85, 1, 1, -697, 0, "Reading of Minitab Worksheet/Project file has been stopped was one or more general "
                            "properties were not found.", ""},
        {85, 1, 1, -5, 0, "Minitab Worksheet/Project file v.19+(C:/data/in.path) \nReading file dictionary was stopped "
                          "because of the error (-5).", kSupport},
        {86, 2, 2, -398, 0, "All records after 10000000 will be excluded from the transfer because Minitab supports only "
                            "worksheets with up to 10000000 records.", ""},
        {61, 2, 1, 4, 0, "STATISTICA v.7+ file (C:/data/out.path \nWriting file (dictionary error) was stopped because "
                         "of the error (4).", kSupport},
        {38, 1, 1, 11, 2, "The SAS dataset in.dat is password protected and cannot be opened in Korrapin.\nPlease remove "
                          "the password using SAS and repeat the failed transfer.", kLog},
        {62, 1, 1, 80, 0, "SAS dataset (in.dat) \nProcessing sas dataset dictionary was stopped because of the error (80).",
         kSupport, true},
        {38, 1, 2, 57, 0, " The error 57 occurred while reading the compressed (Ross Data Compression) SAS dataset in.dat. "
                          "You can use SAS to uncompress the file in question and repeat the transfer. Please contact us "
                          "for further support.", ""},
        {63, 2, 2, 37, 0, "RATS file (out.dat)\nWrititng RATS file (data error) was stopped because of the error (37).",
         ""},
        {63, 1, 1, 37, 0, " RATS file (in.dat) \nProcessing RATS file dictionary was stopped because of the error (37).",
         kSupport},
        {67, 1, 1, 302, 0, "GRETL file  in.dat could not be opened because \nit names a dataset type that is not one "
                           "of gretl's.\n", ""},
        {71, 2, 1, 720, 0, "EViews file  out.dat could not be written because the input file contains 0 records.\n", ""},
        {51, 1, 1, 160, 0, " RData file (in.dat)\nReading RData file dictionary was stopped because there is not enough "
                           "available memory, the transfer will be canceled, error:160.", ""},
        {83, 2, 2, 151, 0, " RData file (out.dat)\nWriting RData file dictionary was stopped because there is not enough "
                           "available memory, the transfer will be canceled.151).", kSupport},
        // Output errors name the output.
        {80, 2, 2, 9, 0, "Feather file (out.dat) \nWriting Feather file (data error) was stopped because of the error (9).",
         kSupport},
        {80, 1, 2, 9, 0, "Feather file (in.dat)\nReading records from the input file was stopped because of the error (9).",
         kSupport},
        {80, 1, 1, 281, 0, "At present time KR does not read Feather files longer than 2 GB (error 281).", ""},
        {30, 1, 1, -5, 0, "The file you are trying to read\n[in.dat]\nwas not written by Statistica 5, the transfer will "
                          "be canceled.", ""},
        {59, 1, 1, 3, 0, "XML Documentin.dat\nReading XML Document (dictionary error) was stopped because of the error 3).",
         kSupport},
        {90, 2, 1, 316, 0, "Parquet file  out.dat could not be written because the user defined number of records in one "
                           "row group is too big and has to be decreased.\n", ""},
        {52, 1, 1, 10, 0, "Korrapin could not parse your v.5 SAS VAX VMS dataset, the width of numberic variable is less "
                          "than 8 bytes.", kSupport, true},
    };
    for (const Row &r : rows) {
        // Names the failing row, since all rows share the same expectations.
        SCOPED_TRACE(testing::Message() << r.format << "/" << r.direction << "/" << r.phase << "/" << r.code);
        std::string got = compose(r.format, r.direction, r.phase, r.code, r.caller);
        std::string hints = r.hints;
        if (r.caller == 2 && hints == kSupport) hints = std::string(kForm) + kLog;
        EXPECT_EQ(got, r.expected + hints);
        // Without the support hint asked for only the log line can remain.
        std::string quiet = compose(r.format, r.direction, r.phase, r.code, r.caller, 0);
        std::string log_only = (r.caller == 2 && std::string(r.hints) != "") ? kLog : "";
        // The password row (format 38, code 11) has caller kind 2 and keeps its log line in mode
        // 0. A forced row such as format 62, code 80 keeps all its hints, and the others shrink to
        // the bare sentence.
        EXPECT_EQ(quiet, r.expected + (r.forced ? hints : log_only));
    }
}

TEST_F(ModuleErrors, HintsFollowTheCallerKind) {
    open_files();
    const std::string base =
        "SPSS dataset (in.dat) \nProcessing SPSS dataset dictionary was stopped because of the error (99).";
    // With hint mode 1, kind 0 gets the support line, kind 1 the form line, and kind 2 the form
    // line followed by the log line.
    EXPECT_EQ(compose(22, 1, 1, 99, 0), base + kSupport);
    EXPECT_EQ(compose(22, 1, 1, 99, 1), base + kForm);
    EXPECT_EQ(compose(22, 1, 1, 99, 2), base + kForm + kLog);
    // Hint mode 2 drops the form line for caller kind 2 but keeps the log line.
    EXPECT_EQ(compose(22, 1, 1, 99, 2, 2), base + kLog);
    // "both hints" turns the support hint on even when the caller did not ask.
    EXPECT_EQ(compose(52, 1, 1, 3, 0, 0),
              std::string("Korrapin could not parse your v.5 SAS VAX VMS dataset, because it uses unknown internal "
                          "structure.") + kSupport);
}

TEST_F(ModuleErrors, ErrorWordsAddTheirLineOnlyForExactValues) {
    open_files();
    const std::string base =
        "SPSS dataset (in.dat) \nProcessing SPSS dataset dictionary was stopped because of the error (1).";
    // The error word is compared as a whole, not bit by bit. 1 and 2 each give the read line, but
    // 3, which has both bits, gives none; likewise 24 = 8 + 16 gives neither the seek nor the
    // write line.
    struct Word {
        uint32_t bits;
        const char *line;
    } words[] = {{0, ""}, {1, kRead}, {2, kRead}, {3, ""}, {4, kWrite}, {16, kWrite}, {8, kSeek}, {32, kOpen}, {24, ""}};
    for (const Word &w : words) {
        SCOPED_TRACE(w.bits);
        env->transfer.input_file->error_bits = w.bits;
        // Hint mode 0 and caller kind 0 keep the hint lines away, so whatever follows the sentence
        // comes from the error word.
        EXPECT_EQ(compose(22, 1, 1, 1, 0, 0), base + w.line);
        EXPECT_EQ(env->transfer.input_file->error_bits, w.bits);  // an input error never marks a file
    }
}

TEST_F(ModuleErrors, OutputErrorsMarkTheOutputIncomplete) {
    open_files();
    env->transfer.output_file->error_bits = kFileErrorWrite;
    std::string got = compose(22, 2, 2, 5, 0, 0);
    EXPECT_EQ(got, std::string("SPSS dataset (out.dat) \nWriting data to SPSS file was stopped because of the error (5).") +
                       kWrite);
    // The incomplete mark is added to the word and the write bit stays, so the cause can still be
    // read from the file afterwards.
    EXPECT_EQ(env->transfer.output_file->error_bits, kFileErrorWrite | kFileIncompleteOutput);
    // An output error leaves the input object alone.
    EXPECT_EQ(env->transfer.input_file->error_bits, 0u);

    // Formats without texts keep the buffer's text and still mark the output.
    env->transfer.output_file->error_bits = 0;
    EXPECT_EQ(compose(4, 2, 1, 17, 0, 0), "previous text");
    EXPECT_EQ(env->transfer.output_file->error_bits, kFileIncompleteOutput);
    // The hint does not depend on a sentence: it is appended to whatever text the buffer held.
    EXPECT_EQ(compose(4, 2, 1, 17, 0, 1), std::string("previous text") + kSupport);
    // A direction and phase a format has no text for behaves the same.
    EXPECT_EQ(compose(16, 2, 1, 17, 0, 0), "previous text");
    EXPECT_EQ(compose(22, 1, 5, 17, 0, 0), "previous text");
}

TEST_F(ModuleErrors, NamesWithoutFileObjects) {
    // Program-file readers without an input object show the bare middle text.
    EXPECT_EQ(compose(39, 1, 1, 8, 0, 0),
              ") \nProcessing the dictionary of SPSS syntax file  was stopped because of the error (8).");
    EXPECT_EQ(compose(52, 1, 2, 8, 0, 0),
              ")\nReading records from the input dataset was stopped because of the error (8).");
    // Others fall back to the path given at opening.
    EXPECT_EQ(compose(22, 2, 1, 8, 0, 0), "SPSS dataset (C:/data/out.path) \nWriting SPSS dataset was stopped because "
                                          "of the error (8).");
    EXPECT_EQ(compose(35, 1, 1, 25, 0, 0),
              "JMP table C:/data/in.path\nReading JMP table (dictionary error) was stopped because the file has wrong "
              "version.");
}

TEST_F(ModuleErrors, InsertedTextsAreNeverReadAsPlaceholders) {
    // The name is full of conversion marks. They must come out unchanged, which would fail if a
    // text with the name already inserted were used as a format again.
    open_files("odd %s %d %e name");
    char encoding[] = "x-%d-enc";
    env->transfer.file_input_encoding = encoding;
    EXPECT_EQ(compose(35, 1, 1, 23, 0, 0),
              "JMP table odd %s %d %e name\nReading JMP table (dictionary error) was stopped because the used file "
              "encoding \"x-%d-enc\" is not supported.");
    // The pointer refers to a local array, so it must be cleared before the test ends and TearDown
    // closes the environment. A missing encoding then shows as empty quotes.
    env->transfer.file_input_encoding = nullptr;
    EXPECT_EQ(compose(35, 1, 1, 23, 0, 0),
              "JMP table odd %s %d %e name\nReading JMP table (dictionary error) was stopped because the used file "
              "encoding \"\" is not supported.");
}

TEST_F(ModuleErrors, LongNamesAreCutAtTheBuffer) {
    // Long enough that the sentence no longer fits the message buffer, so the hint lines asked for
    // with mode 1 have no room either.
    std::string name(3000, 'n');
    open_files(name.c_str(), name.c_str());
    std::string got = compose(22, 2, 1, 1, 2, 1);
    // The last byte is kept for the terminator.
    EXPECT_EQ(got.size(), static_cast<size_t>(kMessageBufferSize - 1));
    EXPECT_EQ(got.substr(0, 14), "SPSS dataset (");
    // Cutting the text does not keep the output from being marked incomplete.
    EXPECT_EQ(env->transfer.output_file->error_bits, kFileIncompleteOutput);

    char small[8] = "abc";
    // compose() always passes a full-size buffer, so the format id is set by hand here.
    env->transfer.input_format_id = 22;
    compose_module_error(env, 1, 42, 1, small, 1, sizeof small);
    // 8 bytes hold 7 characters and the terminator, and the cut falls inside the word dataset.
    EXPECT_STREQ(small, "SPSS da");
    // With a null buffer of size 0 there is nowhere to write, but the code is still recorded.
    compose_module_error(env, 1, 43, 1, nullptr, 1, 0);
    EXPECT_EQ(env->transfer.last_module_error, 43);
}

TEST_F(ModuleErrors, ReportPointsTheMessageAtTheBuffer) {
    open_files();
    env->transfer.input_format_id = 17;
    // Takes direction, code, phase and hint mode but no buffer: the text goes to the environment's
    // own message_buffer.
    report_module_error(env, kModuleErrorInput, 50, kModuleErrorDictionary, 1);
    EXPECT_EQ(env->transfer.message, env->transfer.message_buffer);
    // Hint mode 1 adds nothing here, because this sentence is one of those that stand without a
    // hint.
    EXPECT_EQ(std::string(env->transfer.message_buffer), "Not a valid SPLUS file.");
    // The public call reads through the message pointer, so the caller sees the composed text
    // without a further step.
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Not a valid SPLUS file.");
}

}  // namespace
}  // namespace kr
