// Caller-built dictionaries and records written through the test writer, and caller-defined
// fixed-column inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/dictionary.h"
#include "core/option_slots.h"
#include "core/user_dict.h"
#include "formats/registry.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"
#include "support/test_writer.h"

namespace kr::test {
namespace {

// Both fixture and tests use this id for the test writer, whose output is plain enough to compare
// whole: a header of names, comma-separated rows, a dot for a missing value and a closing "end"
// line with the record count.
constexpr int kTestOutput = 18;

using kr::test::read_file;

// MessageEnv supplies handle and env for one open environment. Tests act through the KR_ calls on
// handle and then look straight into env->transfer to see what the calls stored. Id 71 is
// registered beside kTestOutput because one test opens an output that needs its case count in
// advance.
struct UserDictTest : MessageEnv {
    TempDir dir;
    WriterRegistration writer{kTestOutput, 71};

    std::string out() const { return dir.file("out.txt"); }
    // Writes the slot directly instead of going through KR_SetOption; option codes are not slot
    // numbers, so the code has to be mapped first.
    void set_option(int code, int32_t value) { env->option_slots[option_slot_index(code)] = value; }
    Variable *var(int index) { return var_at(env, index); }
    // id (numeric), name (string of 8), when (date).
    void three_variables() {
        // A failed ASSERT in a helper returns from the helper only, so the calling test would run
        // on with an incomplete dictionary.
        ASSERT_EQ(KR_InitUserDict(handle, 3), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 0, "id", KR_CLASS_NUMERIC, 8, 2), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 1, "name", KR_CLASS_STRING, 8, 0), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 2, "when", KR_CLASS_DATE, 10, 0), 0);
        set_option(kOptVarCaseInsensitive, 2);
        set_option(kOptVarCaseSensitive, 2);
    }
    // Needs an open output, since record_buffer is null until KR_OpenOutFile. The copy through
    // memcpy avoids reading a double through a byte pointer at an offset that may not be aligned
    // for it.
    double number(int index) {
        double d;
        std::memcpy(&d, env->transfer.record_buffer + var(index)->offset, sizeof d);
        return d;
    }
    // Reads up to the terminating NUL, which the setters keep inside the variable's storage_width.
    std::string text(int index) {
        return reinterpret_cast<const char *>(env->transfer.record_buffer + var(index)->offset);
    }
};

TEST_F(UserDictTest, InitChecksTheCaseCountOfFormatsThatNeedIt) {
    // For ids 71 and 76 a count of 0 is refused just like a negative one, with -2 rather than the
    // -1 used for a bad variable count.
    EXPECT_EQ(KR_InitUserDictEx(handle, 2, 71, 0), -2);
    EXPECT_EQ(KR_InitUserDictEx(handle, 2, 76, -5), -2);
    KR_CloseFiles(handle);
    EXPECT_EQ(KR_InitUserDictEx(handle, 2, 71, 100), 0);
    EXPECT_EQ(env->transfer.cases_accepted, 100.0);
    EXPECT_EQ(env->transfer.output_format_id, 71);
    EXPECT_EQ(env->transfer.transfer_mode, 2);
    // Both counts are complete before any variable is added: init creates the slots, and
    // KR_AddUserVar only fills them by index.
    EXPECT_EQ(env->transfer.variable_count, 2);
    EXPECT_EQ(env->transfer.dict_variable_count, 2);
    // Other formats need no count; -1 leaves the id for KR_OpenOutFile.
    KR_CloseFiles(handle);
    EXPECT_EQ(KR_InitUserDictEx(handle, 1, 18, 0), 0);
    KR_CloseFiles(handle);
    EXPECT_EQ(KR_InitUserDict(handle, 1), 0);
    EXPECT_EQ(env->transfer.output_format_id, 0);
    // Counts the library cannot hold, and bad handles.
    EXPECT_EQ(KR_InitUserDict(handle, -1), -1);
    // One above the limit, the smallest count that must be refused for its size.
    EXPECT_EQ(KR_InitUserDict(handle, kUserDictMaxVariables + 1), -1);
    // 4000 is not an open handle. All four entry points report that with KR_ERR_BAD_HANDLE instead
    // of their own -1 or -2.
    EXPECT_EQ(KR_InitUserDictEx(4000, 1, -1, 0), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_AddUserVar(4000, 0, "a", 1, 8, 0), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_WriteRecord(4000), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_DefineAsciiVar(4000, 0, "a", 1, 8, 0, 0, 0), KR_ERR_BAD_HANDLE);
}

// Runs every class through both ways of building a variable. They differ: a numeric is a double
// when added to a user dictionary but a float as a fixed column, and time and datetime are
// accepted only by KR_AddUserVar.
TEST_F(UserDictTest, EveryTypeClassHasItsStorageType) {
    // A type of 0 beside a result of -1 is a filler that is never compared.
    struct Case {
        int type_class;
        int add_result;
        uint16_t add_type;
        int define_result;
        uint16_t define_type;
    };
    const Case cases[] = {
        {KR_CLASS_NUMERIC, 0, kTypeDouble, 0, kTypeFloat},
        {KR_CLASS_STRING, 0, kTypeString, 0, kTypeString},
        {KR_CLASS_DATE, 0, kTypeDate, 0, kTypeDate},
        {KR_CLASS_TIME, 0, kTypeTime, -1, 0},
        {KR_CLASS_DATETIME, 0, kTypeDateTime, -1, 0},
        {3, -1, 0, -1, 0},
        {0, -1, 0, -1, 0},
        {32, -1, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type_class);
        ASSERT_EQ(KR_InitUserDict(handle, 1), 0);
        EXPECT_EQ(KR_AddUserVar(handle, 0, "v", c.type_class, 6, 2), c.add_result);
        if (c.add_result == 0) {
            EXPECT_EQ(var(0)->type, c.add_type);
        }
        // A refused class was stored with the name all the same.
        EXPECT_EQ(var(0)->type_class, c.type_class);
        EXPECT_STREQ(var(0)->name, "v");
        // Drops the added variable, so that the next call starts its own dictionary.
        // KR_DefineAsciiVar needs no KR_InitUserDict before it.
        KR_CloseFiles(handle);
        EXPECT_EQ(KR_DefineAsciiVar(handle, 0, "f", c.type_class, 6, 2, 0, 0), c.define_result);
        if (c.define_result == 0) {
            EXPECT_EQ(var(0)->type, c.define_type);
        }
        KR_CloseFiles(handle);
    }
}

TEST_F(UserDictTest, AddUserVarFillsWidthsDecimalsAndCutsLongNames) {
    ASSERT_EQ(KR_InitUserDict(handle, 3), 0);
    EXPECT_EQ(KR_AddUserVar(handle, 0, "s", KR_CLASS_STRING, 12, 5), 0);
    // The 5 decimals passed for a string are dropped, while the numeric variable below keeps its
    // 3.
    EXPECT_EQ(var(0)->decimals, 0);
    // One width argument feeds three fields: print, output and input width.
    EXPECT_EQ(var(0)->print_width, 12);
    EXPECT_EQ(var(0)->output_width, 12u);
    EXPECT_EQ(var(0)->input_width, 12u);
    EXPECT_EQ(var(0)->selected, 1);
    EXPECT_EQ(KR_AddUserVar(handle, 1, "n", KR_CLASS_NUMERIC, 9, 3), 0);
    EXPECT_EQ(var(1)->decimals, 3);
    const std::string long_name(300, 'x');
    EXPECT_EQ(KR_AddUserVar(handle, 2, long_name.c_str(), KR_CLASS_NUMERIC, 8, 0), 0);
    // 300 characters are cut to 254, and name_length follows the cut name, not the one passed in.
    EXPECT_EQ(std::string(var(2)->name), std::string(254, 'x'));
    EXPECT_EQ(var(2)->name_length, 254);
    // With three variables the valid indexes are 0 to 2, so 3 is the first one past the end; the
    // dictionary does not grow.
    EXPECT_EQ(KR_AddUserVar(handle, 3, "past", KR_CLASS_NUMERIC, 8, 0), -1);
    EXPECT_EQ(KR_AddUserVar(handle, -1, "before", KR_CLASS_NUMERIC, 8, 0), -1);
    // A negative width counts as none rather than wrapping around.
    EXPECT_EQ(KR_AddUserVar(handle, 1, "n", KR_CLASS_NUMERIC, -4, 0), 0);
    EXPECT_EQ(var(1)->output_width, 0u);
}

// Indexes and values are valid for the variables here, so the absent record is the only reason for
// the setters to do nothing.
TEST_F(UserDictTest, SettersAndWriteBeforeTheOutputOpensDoNothing) {
    three_variables();
    const double d = 4;
    // No record exists yet: nothing may be written anywhere.
    KR_SetVarDouble(handle, 0, &d);
    KR_SetVarData(handle, 0, &d);
    KR_SetVarString(handle, 1, "abc");
    KR_SetVarAnyFromStr(handle, 1, "abc");
    KR_SetVarMissing(handle, 0);
    KR_SetVarMissingExt(handle, 0, 3);
    EXPECT_EQ(env->transfer.record_buffer, nullptr);
    // -2 tells a caller that no output is open, distinct from the -5 and -1 that a failing writer
    // gives.
    EXPECT_EQ(KR_WriteRecord(handle), -2);
}

// Follows four records through one cycle: setters change the record buffer and the missing_now
// marks, KR_WriteRecord passes them to the writer and then resets both. The file is compared only
// at the end, so every step above must match its row there.
TEST_F(UserDictTest, RecordsAreFilledWrittenAndClearedAfterEachWrite) {
    three_variables();
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);

    const double one = 1.5;
    KR_SetVarDouble(handle, 0, &one);
    KR_SetVarString(handle, 1, "ann");
    KR_SetVarAnyFromStr(handle, 2, "12/25/2020");
    EXPECT_EQ(KR_WriteRecord(handle), 0);
    // Every value of the next record is 0 or empty, and present.
    EXPECT_EQ(number(0), 0.0);
    EXPECT_EQ(text(1), "");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(var(i)->missing_now, 0) << i;

    // Only the leading number counts, so "12kg" gives 12.
    KR_SetVarAnyFromStr(handle, 0, "12kg");
    KR_SetVarString(handle, 1, "");              // empty: missing
    KR_SetVarAnyFromStr(handle, 2, "no date");  // unreadable: missing
    EXPECT_EQ(number(0), 12.0);
    EXPECT_EQ(var(1)->missing_now, kMissingSystem);
    EXPECT_EQ(var(2)->missing_now, kMissingSystem);
    EXPECT_EQ(KR_WriteRecord(handle), 0);

    KR_SetVarAnyFromStr(handle, 0, "kg");  // no leading number: 0
    // The same empty text means different things to the two setters: KR_SetVarString marks the
    // variable missing, KR_SetVarAnyFromStr stores a present empty string.
    KR_SetVarAnyFromStr(handle, 1, "");    // an empty string value, present
    KR_SetVarMissingExt(handle, 2, 3);     // .B
    EXPECT_EQ(var(1)->missing_now, 0);
    EXPECT_EQ(var(2)->missing_now, 3);
    // With .B as 3 the letters end at .Z with 27, so 28 is the first number past them. Neither 28
    // nor 0 disturbs the 3 already set.
    KR_SetVarMissingExt(handle, 2, 28);    // no missing code: ignored
    KR_SetVarMissingExt(handle, 2, 0);
    EXPECT_EQ(var(2)->missing_now, 3);
    EXPECT_EQ(KR_WriteRecord(handle), 0);

    // Strings are cut to their room; numbers written through SetVarData; bad indexes ignored.
    const std::string wide(500, 'w');
    KR_SetVarString(handle, 1, wide.c_str());
    // One byte of the storage is kept for the terminating NUL.
    EXPECT_EQ(text(1).size(), var(1)->storage_width - 1);
    KR_SetVarString(handle, 1, "bo");
    const double seven = 7;
    // The pointer passed to KR_SetVarData must fit the variable's type: a double for variable 0,
    // characters for variable 1.
    KR_SetVarData(handle, 0, &seven);
    KR_SetVarData(handle, 1, "cy");
    KR_SetVarDouble(handle, 1, &seven);  // a string takes no double
    // 3 is one past the last variable and -1 one before the first; both calls must leave the
    // record as it is.
    KR_SetVarDouble(handle, 3, &seven);
    KR_SetVarMissing(handle, -1);
    KR_SetVarMissing(handle, 2);
    EXPECT_EQ(text(1), "cy");
    EXPECT_EQ(KR_WriteRecord(handle), 0);

    EXPECT_EQ(KR_GetCasesMoved(handle), 4);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    // The date of 2020-12-25 is day 44190 after 1899-12-30.
    EXPECT_EQ(read_file(out()), "id,name,when\n1.5,ann,44190\n12,.,.\n0,,.\n7,cy,.\nend 4\n");
}

TEST_F(UserDictTest, CallerKindOrAnOpenInputKeepsTheRecordAfterWriting) {
    three_variables();
    // With caller_kind set, KR_WriteRecord does not reset the record, so the second write below
    // repeats the first without any setter call.
    caller_kind(env) = 1;
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
    KR_SetVarAnyFromStr(handle, 0, "5");
    KR_SetVarMissing(handle, 1);
    EXPECT_EQ(KR_WriteRecord(handle), 0);
    EXPECT_EQ(number(0), 5.0);
    EXPECT_EQ(var(1)->missing_now, kMissingSystem);
    EXPECT_EQ(KR_WriteRecord(handle), 0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    // The date was never set and goes out as 0, not as a dot: a new record starts with present
    // zeros.
    EXPECT_EQ(read_file(out()), "id,name,when\n5,.,0\n5,.,0\nend 2\n");
}

// The count of 2 given at init is what lets format 71 open. It is not enforced afterwards: one
// record is written and the close still returns 0.
TEST_F(UserDictTest, CaseCountGivenAtInitOpensFormatsThatNeedIt) {
    ASSERT_EQ(KR_InitUserDictEx(handle, 1, 71, 2), 0);
    ASSERT_EQ(KR_AddUserVar(handle, 0, "x", KR_CLASS_NUMERIC, 8, 0), 0);
    ASSERT_EQ(KR_OpenOutFile(handle, 71, out().c_str()), 0);
    EXPECT_EQ(KR_WriteRecord(handle), 0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

TEST_F(UserDictTest, WriterFailuresAreReportedAndLeaveNoOutput) {
    three_variables();
    // The script goes by record number: the first record succeeds, the second is refused and the
    // third fails fatally.
    test_writer_script().fail_record = 2;
    test_writer_script().fatal_record = 3;
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
    EXPECT_EQ(KR_WriteRecord(handle), 0);
    // A refused record does not end the transfer; the next write still reaches the writer and
    // brings back its fatal error.
    EXPECT_EQ(KR_WriteRecord(handle), -5);
    EXPECT_EQ(KR_WriteRecord(handle), -1);  // the writer's fatal error
    // The first record was written properly, yet the close removes the whole file and says so in
    // its result.
    EXPECT_EQ(KR_CloseFiles(handle), KR_OUTPUT_DELETED);
    EXPECT_FALSE(std::filesystem::exists(out()));
}

TEST_F(UserDictTest, DefineAsciiVarChecksWidthsAgainstTheStringLimit) {
    // With the option at 0 the limit is 255, so 256 is refused and 255 accepted.
    set_option(kOptMaxStringLength, 0);
    EXPECT_EQ(KR_DefineAsciiVar(handle, 0, "a", KR_CLASS_STRING, 256, 0, 0, 0), -2);
    EXPECT_EQ(env->transfer.variables, nullptr);  // a refused column leaves nothing behind
    EXPECT_EQ(KR_DefineAsciiVar(handle, 0, "a", KR_CLASS_STRING, 255, 0, 0, 0), 0);
    // The last three arguments are decimals, line and position. Here the line is negative, below
    // it the width; both give -2.
    EXPECT_EQ(KR_DefineAsciiVar(handle, 1, "b", KR_CLASS_NUMERIC, 8, 0, -1, 0), -2);
    EXPECT_EQ(KR_DefineAsciiVar(handle, 1, "b", KR_CLASS_NUMERIC, -8, 0, 0, 0), -2);
    set_option(kOptMaxStringLength, 1000);
    EXPECT_EQ(KR_DefineAsciiVar(handle, 1, "b", KR_CLASS_STRING, 1000, 0, 0, 300), 0);
    EXPECT_EQ(KR_DefineAsciiVar(handle, 2, "c", KR_CLASS_STRING, 1001, 0, 0, 0), -2);
    // Two refusals at index 1 and one at index 2 added nothing, so only the accepted "a" and the
    // long "b" are counted.
    EXPECT_EQ(env->transfer.dict_variable_count, 2);
    EXPECT_EQ(env->transfer.variable_count, 2);
}

TEST_F(UserDictTest, DefineAsciiVarLaysOutColumnsAndEndsWithTheLineBuffer) {
    ReaderRegistration reader({19});
    // Converted to a plain function pointer so that it can be compared below; the test never reads
    // a record.
    int32_t (*fixed_reader)(Environment *) = [](Environment *) -> int32_t { return -1; };
    reader.ops(19).reader.read_record = fixed_reader;

    // Negative decimals mean digits without a written point: -2 becomes implied_decimals 2 and
    // leaves decimals at 0.
    EXPECT_EQ(KR_DefineAsciiVar(handle, 0, "id", KR_CLASS_NUMERIC, 4, -2, 0, 0), 0);
    EXPECT_EQ(KR_DefineAsciiVar(handle, 1, "name", KR_CLASS_STRING, 10, 0, 0, 4), 0);
    EXPECT_EQ(KR_DefineAsciiVar(handle, 2, "day", KR_CLASS_DATE, 8, 3, 1, 2), 0);
    Variable *id = var(0), *name = var(1), *day = var(2);
    // Stops the test before the pointers are followed if the last column was not stored.
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(id->implied_decimals, 2);
    EXPECT_EQ(id->decimals, 0);
    EXPECT_EQ(id->input_width, 4u);
    EXPECT_EQ(name->input_position, 4u);
    EXPECT_EQ(day->input_line, 1);
    EXPECT_EQ(day->input_position, 2u);
    EXPECT_EQ(day->decimals, 3);
    EXPECT_EQ(day->print_width, 8);
    EXPECT_TRUE(id->selected && name->selected && day->selected);
    EXPECT_EQ(env->transfer.dictionary_read, 1);
    EXPECT_EQ(env->transfer.dict_variable_count, 3);

    // Index -1 ends the definition; the other arguments carry nothing.
    EXPECT_EQ(KR_DefineAsciiVar(handle, -1, nullptr, 0, 0, 0, 0, 0), 0);
    // The buffer reaches at least 256 bytes past the rightmost column start. That is "name" at 4,
    // and its 10 bytes fit within the reserve, hence 260.
    EXPECT_EQ(env->transfer.fixed_line_buffer_size, 4 + 256);
    EXPECT_NE(env->transfer.fixed_line_buffer, nullptr);
    EXPECT_EQ(env->text_options.line_width, 4 + 256);
    // No input was opened in this test, so the definition itself installs the read function
    // registered for format 19.
    EXPECT_EQ(env->transfer.read_record, fixed_reader);
    EXPECT_EQ(env->transfer.fixed_max_column, 0);

    // A new definition replaces the old one; a column wider than the reserve sizes the buffer.
    set_option(kOptMaxStringLength, 5000);
    // Index 0 starts a new dictionary, which drops the three columns above; id, name and day must
    // not be used from here on.
    EXPECT_EQ(KR_DefineAsciiVar(handle, 0, "wide", KR_CLASS_STRING, 4000, 0, 0, 100), 0);
    EXPECT_EQ(env->transfer.variable_count, 1);
    EXPECT_EQ(env->transfer.dict_variable_count, 1);
    EXPECT_STREQ(var(0)->name, "wide");
    EXPECT_EQ(KR_DefineAsciiVar(handle, -1, nullptr, 0, 0, 0, 0, 0), 0);
    // Start 100 plus width 4000 plus one byte. The reserve alone would give only 356.
    EXPECT_EQ(env->transfer.fixed_line_buffer_size, 4101);
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

// Through the delimited text writer and reader (format 18) and back.
struct UserDictCsvTest : MessageEnv {
    TempDir dir;
};

TEST_F(UserDictCsvTest, CallerBuiltDatasetWrittenToCsvReadsBackEqual) {
    const std::string path = dir.file("built.csv");
    struct Row {
        const char *id;
        const char *name;
        bool name_missing;
    };
    // Chosen for what CSV can spoil: a comma inside a name, a fraction, a negative number beside
    // an empty name, and a number with an exponent.
    const Row rows[] = {{"1", "ann", false}, {"2.5", "bo, jr", false}, {"-40", "", true}, {"1e6", "cy", false}};
    ASSERT_EQ(KR_InitUserDict(handle, 2), 0);
    ASSERT_EQ(KR_AddUserVar(handle, 0, "id", KR_CLASS_NUMERIC, 10, 2), 0);
    ASSERT_EQ(KR_AddUserVar(handle, 1, "name", KR_CLASS_STRING, 12, 0), 0);
    ASSERT_EQ(KR_OpenOutFile(handle, 18, path.c_str()), 0) << KR_GetErrorMsg(handle);
    for (const Row &r : rows) {
        KR_SetVarAnyFromStr(handle, 0, r.id);
        KR_SetVarString(handle, 1, r.name);
        ASSERT_EQ(KR_WriteRecord(handle), 0);
    }
    ASSERT_EQ(KR_CloseFiles(handle), 0);

    ASSERT_EQ(KR_OpenInputFile(handle, 18, path.c_str()), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_ReadDict(handle), 2) << KR_GetErrorMsg(handle);
    // Unselected variables have no value to read.
    double unread = 0;
    EXPECT_EQ(KR_CopyVarDataNumb(handle, 0, &unread), -1);
    // Selection has to come before KR_InitReadOnly and the first read, because only selected
    // variables receive values.
    ASSERT_EQ(KR_SelectAllVars(handle), 0);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        ASSERT_EQ(KR_ReadRecord(handle), 0);
        double d = 0;
        EXPECT_EQ(KR_CopyVarDataNumb(handle, 0, &d), 0);
        // Exact comparison is possible because 1, 2.5, -40 and 1e6 all have exact binary forms.
        EXPECT_EQ(d, std::strtod(r.id, nullptr));
        char text[64] = {};
        EXPECT_GE(KR_CopyVarDataStr(handle, 1, text), 0);
        // The empty name was stored as missing and reads back as an empty text, so the third row
        // compares equal too.
        EXPECT_STREQ(text, r.name);
    }
    EXPECT_EQ(KR_ReadRecord(handle), -1);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

// Covers the reading side of KR_DefineAsciiVar with the library's own reader for format 19.
struct AsciiVarReadTest : MessageEnv {
    TempDir dir;
};

TEST_F(AsciiVarReadTest, CallerDefinedColumnsReadFixedText) {
    const std::string path = dir.file("data.txt");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path, std::ios::binary) << "0012ann  \n0345bo   \n";
    ASSERT_EQ(KR_OpenInputFile(handle, 19, path.c_str()), 0) << KR_GetErrorMsg(handle);
    // One implied decimal: "0012" reads as 1.2 and "0345" as 34.5.
    ASSERT_EQ(KR_DefineAsciiVar(handle, 0, "n", KR_CLASS_NUMERIC, 4, -1, 0, 0), 0);
    ASSERT_EQ(KR_DefineAsciiVar(handle, 1, "s", KR_CLASS_STRING, 5, 0, 0, 4), 0);
    // Must follow the last column and precede KR_InitReadOnly. It takes the place of KR_ReadDict,
    // since the caller has supplied the dictionary.
    ASSERT_EQ(KR_DefineAsciiVar(handle, -1, nullptr, 0, 0, 0, 0, 0), 0);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    const std::pair<double, const char *> expected[] = {{1.2, "ann"}, {34.5, "bo"}};
    for (const auto &[n, s] : expected) {
        ASSERT_EQ(KR_ReadRecord(handle), 0) << KR_GetErrorMsg(handle);
        double d = 0;
        EXPECT_EQ(KR_CopyVarDataNumb(handle, 0, &d), 0);
        // 1.2 has no exact binary form, so a few units in the last place are allowed.
        EXPECT_DOUBLE_EQ(d, n);
        char text[64] = {};
        EXPECT_GE(KR_CopyVarDataStr(handle, 1, text), 0);
        // The column is five bytes wide, "ann" and two blanks; the blanks are gone from the value.
        EXPECT_STREQ(text, s);
    }
    EXPECT_EQ(KR_ReadRecord(handle), -1);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

}  // namespace
}  // namespace kr::test
