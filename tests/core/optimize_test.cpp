// The optimisation pre-pass: over caller-built records, and over an input file read twice.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/optimize.h"
#include "core/option_codes.h"
#include "core/sampling.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/sav_builder.h"
#include "support/temp_dir.h"
#include "support/test_reader.h"
#include "support/test_writer.h"

namespace kr::test {
namespace {

constexpr int kTestOutput = 18;
constexpr int kTestInput = 14;

using kr::test::read_file;

struct OptimizeTest : MessageEnv {
    TempDir dir;
    WriterRegistration writer{kTestOutput, 71};
    ReaderRegistration reader{kTestInput};

    void set_option(int code, int32_t value) { env->option_slots[option_slot_index(code)] = value; }
    Variable *var(int index) { return var_at(env, index); }
    std::string out() const { return dir.file("out.txt"); }
    void SetUp() override {
        MessageEnv::SetUp();
        set_option(kOptRecsToOptimize, kOptimizeAllRecords);  // the option table's default
    }

    // A caller-built dictionary of one variable of the class, and an in-memory pass over the
    // values (NAN: missing) with the flags.
    void pass_in_memory(int type_class, const std::vector<double> &values, int flags,
                        uint8_t display_style = kDisplayNone) {
        ASSERT_EQ(KR_InitUserDict(handle, 1), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 0, "x", type_class, 8, 0), 0);
        var(0)->display_style = display_style;
        ASSERT_EQ(optimize_init(handle, env, flags | kOptimizeInMemory), 0);
        for (double d : values) {
            if (std::isnan(d))
                KR_SetVarMissing(handle, 0);
            else
                KR_SetVarDouble(handle, 0, &d);
            ASSERT_EQ(KR_OptimizeRecord(handle), 0);
        }
        KR_OptimizeClose(handle);
    }
    uint16_t type_after(int type_class, const std::vector<double> &values, int flags,
                        uint8_t display_style = kDisplayNone) {
        pass_in_memory(type_class, values, flags, display_style);
        const uint16_t type = var(0)->type;
        KR_CloseFiles(handle);
        return type;
    }
    // An input file for the test reader: one numeric column x with the values 1..n.
    std::string numbers_file(int n) {
        std::string text = "x\n";
        for (int i = 1; i <= n; ++i) text += std::to_string(i) + "\n";
        const std::string path = dir.file("in.txt");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string file_with(const std::string &text) {
        const std::string path = dir.file("in.txt");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    void open_input(const std::string &path) {
        ASSERT_EQ(KR_OpenInputFile(handle, kTestInput, path.c_str()), 0);
        ASSERT_GE(KR_ReadDict(handle), 1);
        set_option(kOptVarCaseInsensitive, 2);
        set_option(kOptVarCaseSensitive, 2);
    }
};

TEST_F(OptimizeTest, WholeNumbersTakeTheSmallestIntegerKind) {
    struct Case {
        std::vector<double> values;
        uint16_t type;
    };
    const Case cases[] = {
        {{0, 1, 100}, kTypeByte},
        {{-127, 5}, kTypeByte},
        {{0, 101}, kTypeInt},
        {{-128}, kTypeInt},
        {{32740, -32768}, kTypeInt},
        {{32741}, kTypeLong},
        {{-32769}, kTypeLong},
        {{2147483620.0, -2147483647.0}, kTypeLong},
        {{2147483621.0}, kTypeDouble},
        {{-2147483648.0}, kTypeDouble},
        {{NAN, NAN}, kTypeByte},  // nothing but missing values
        {{}, kTypeByte},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        EXPECT_EQ(type_after(KR_CLASS_NUMERIC, c.values, 0), c.type);
    }
}

TEST_F(OptimizeTest, FractionsTakeFloatWhenAFloatHoldsThem) {
    struct Case {
        std::vector<double> values;
        int flags;
        uint16_t type;
    };
    const Case cases[] = {
        {{0.5, 2.25}, kOptimizeFloatTest, kTypeFloat},
        {{0.1}, kOptimizeFloatTest, kTypeDouble},
        {{0.1}, 0, kTypeFloat},
        {{123456.5}, 0, kTypeDouble},
        {{99999, -99998.5}, kOptimizeFloatTest, kTypeFloat},
        {{1.5e-37}, 0, kTypeDouble},  // the exponent is beyond a float's
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        EXPECT_EQ(type_after(KR_CLASS_NUMERIC, c.values, c.flags), c.type);
    }
}

TEST_F(OptimizeTest, ExactFloatTestAndExponent) {
    const double zero = 0, half = 0.5, tenth = 0.1, big = 1e38, huge = 1e39, tiny = 1e-37, inf = INFINITY;
    EXPECT_EQ(is_exact_float(&zero, 1), 1);
    EXPECT_EQ(is_exact_float(&half, 1), 1);
    EXPECT_EQ(is_exact_float(&tenth, 1), 0);
    EXPECT_EQ(is_exact_float(&tenth, 0), 1);
    EXPECT_EQ(double_exponent(&big), 126);
    EXPECT_EQ(is_exact_float(&big, 0), 0);
    EXPECT_EQ(is_exact_float(&huge, 0), 0);
    EXPECT_EQ(double_exponent(&tiny), -123);
    EXPECT_EQ(is_exact_float(&tiny, 0), 0);
    EXPECT_EQ(is_exact_float(&inf, 0), 0);
    EXPECT_EQ(double_exponent(&half), -1);
}

TEST_F(OptimizeTest, DatetimesWithoutTimesBecomeDatesAndWithinADayTimes) {
    EXPECT_EQ(type_after(KR_CLASS_DATETIME, {44190, 44191, 40000}, 0), kTypeDate);
    EXPECT_EQ(type_after(KR_CLASS_DATETIME, {0.25, 0.5, 0}, 0), kTypeTime);
    EXPECT_EQ(type_after(KR_CLASS_DATETIME, {44190.5, 44191}, 0), kTypeDateTime);
    // Dates and times keep their types.
    EXPECT_EQ(type_after(KR_CLASS_DATE, {44190}, 0), kTypeDate);
    EXPECT_EQ(type_after(KR_CLASS_TIME, {0.5}, 0), kTypeTime);
}

// A datetime format the input named stays, whatever the values: midnights do not make it a date,
// nor times of the first day a time. Other displays change nothing in the narrowing.
TEST_F(OptimizeTest, DatetimesKeepTheDatetimeFormatTheirInputNamed) {
    const struct {
        uint8_t style;
        std::vector<double> values;
        uint16_t type;
    } cases[] = {
        {kDisplayDateTime, {44190, 44191, 40000}, kTypeDateTime},
        {kDisplayDateTime, {0.25, 0.5}, kTypeDateTime},
        {kDisplayDateTimeIso, {44190}, kTypeDateTime},
        {kDisplayDateDayMonthName, {44190}, kTypeDate},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.style} << " " << testing::PrintToString(c.values));
        EXPECT_EQ(type_after(KR_CLASS_DATETIME, c.values, 0, c.style), c.type);
    }
}

TEST_F(OptimizeTest, ConstantsAreDroppedOnlyOverSeveralRecordsWithValues) {
    pass_in_memory(KR_CLASS_NUMERIC, {5, 5, 5}, kOptimizeDropConstants);
    EXPECT_EQ(var(0)->selected, 0);
    KR_CloseFiles(handle);
    pass_in_memory(KR_CLASS_NUMERIC, {5}, kOptimizeDropConstants);
    EXPECT_EQ(var(0)->selected, 1);
    KR_CloseFiles(handle);
    pass_in_memory(KR_CLASS_NUMERIC, {5, 6}, kOptimizeDropConstants);
    EXPECT_EQ(var(0)->selected, 1);
    KR_CloseFiles(handle);
    // Missing values are data: a variable that is all missing, or 5 and missing, stays.
    pass_in_memory(KR_CLASS_NUMERIC, {NAN, NAN, NAN}, kOptimizeDropConstants);
    EXPECT_EQ(var(0)->selected, 1);
    KR_CloseFiles(handle);
    pass_in_memory(KR_CLASS_NUMERIC, {5, NAN, 5}, kOptimizeDropConstants);
    EXPECT_EQ(var(0)->selected, 1);
    KR_CloseFiles(handle);
    // Without the flag nothing is dropped.
    pass_in_memory(KR_CLASS_NUMERIC, {5, 5, 5}, 0);
    EXPECT_EQ(var(0)->selected, 1);
}

TEST_F(OptimizeTest, MeasuredWidthsAndDecimals) {
    pass_in_memory(KR_CLASS_NUMERIC, {-12.25, 3, 1234.5}, kOptimizeMeasureWidths);
    EXPECT_EQ(var(0)->output_width, 6u);  // "-12.25" and "1234.5"
    EXPECT_EQ(var(0)->output_decimals, 2);
    EXPECT_EQ(var(0)->integer_digits, 4);
    EXPECT_EQ(var(0)->type, kTypeFloat);
    KR_CloseFiles(handle);

    // With preserve-num-widths the print width stays unless a value needs more.
    set_option(kOptPreserveNumWidths, 1);
    pass_in_memory(KR_CLASS_NUMERIC, {1, 22}, kOptimizeMeasureWidths);
    EXPECT_EQ(var(0)->output_width, 8u);
    KR_CloseFiles(handle);
    pass_in_memory(KR_CLASS_NUMERIC, {123456789.25}, kOptimizeMeasureWidths);
    EXPECT_EQ(var(0)->output_width, 12u);
    EXPECT_TRUE(saw("Warning:The numeric variable x is wider than its original width as given in the input file 8. "
                    "Its width will be set to 12"))
        << all_messages();
}

TEST_F(OptimizeTest, StringWidthsFollowTheLongestEncodedValue) {
    auto strings_pass = [&](int output_id, const std::vector<std::string> &values) {
        ASSERT_EQ(KR_InitUserDict(handle, 1), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 0, "s", KR_CLASS_STRING, 10, 0), 0);
        ASSERT_EQ(KR_MemOptimizeInit(handle, output_id, 0), 0);
        for (const auto &v : values) {
            KR_SetVarAnyFromStr(handle, 0, v.c_str());
            ASSERT_EQ(KR_OptimizeRecord(handle), 0);
        }
        KR_OptimizeClose(handle);
    };
    strings_pass(kTestOutput, {"abc", "twelve bytes", ""});
    EXPECT_EQ(var(0)->output_width, 12u);
    KR_CloseFiles(handle);
    strings_pass(kTestOutput, {"", ""});
    EXPECT_EQ(var(0)->output_width, 1u);
    KR_CloseFiles(handle);

    set_option(kOptPreserveStrWidths, 1);
    strings_pass(23, {"twelve bytes"});  // a database output counts 2-byte units
    EXPECT_EQ(var(0)->output_width, 20u);
    KR_CloseFiles(handle);
    strings_pass(kTestOutput, {"twelve bytes"});
    EXPECT_EQ(var(0)->output_width, 12u);
    EXPECT_TRUE(saw("Warning:The Variable s is too wide in the output encoding to preserve its input width of 10. "
                    "Its width will be set to 12"))
        << all_messages();
    strings_pass(kTestOutput, {"short"});
    EXPECT_EQ(var(0)->output_width, 10u);
}

TEST_F(OptimizeTest, CallerBuiltDatasetIsOptimisedThenWritten) {
    ASSERT_EQ(KR_InitUserDict(handle, 2), 0);
    ASSERT_EQ(KR_AddUserVar(handle, 0, "n", KR_CLASS_NUMERIC, 8, 0), 0);
    ASSERT_EQ(KR_AddUserVar(handle, 1, "s", KR_CLASS_STRING, 20, 0), 0);
    set_option(kOptVarCaseInsensitive, 2);
    set_option(kOptVarCaseSensitive, 2);
    const std::vector<std::pair<const char *, const char *>> rows = {{"1", "a"}, {"70", "bcd"}, {"3", "ef"}};
    ASSERT_EQ(KR_MemOptimizeInit(handle, 71, 0), 0);
    for (const auto &[n, s] : rows) {
        KR_SetVarAnyFromStr(handle, 0, n);
        KR_SetVarAnyFromStr(handle, 1, s);
        ASSERT_EQ(KR_OptimizeRecord(handle), 0);
    }
    KR_OptimizeClose(handle);
    EXPECT_EQ(var(0)->type, kTypeByte);
    EXPECT_EQ(var(1)->output_width, 3u);
    // The pass counted the cases, which format 71 needs before it opens.
    EXPECT_EQ(env->transfer.cases_accepted, 3.0);
    ASSERT_EQ(KR_OpenOutFile(handle, 71, out().c_str()), 0);
    for (const auto &[n, s] : rows) {
        KR_SetVarAnyFromStr(handle, 0, n);
        KR_SetVarAnyFromStr(handle, 1, s);
        ASSERT_EQ(KR_WriteRecord(handle), 0);
    }
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    // Format 71 writes its names in capitals.
    EXPECT_EQ(read_file(out()), "N,S\n1,a\n70,bcd\n3,ef\nend 3\n");
}

TEST_F(OptimizeTest, MemoryPassNeedsADictionary) {
    EXPECT_EQ(KR_MemOptimizeInit(handle, 18, 0), -1);
    EXPECT_EQ(KR_MemOptimizeInit(4000, 18, 0), -1);
    EXPECT_EQ(KR_OptimizeRecord(handle), -1);
    EXPECT_EQ(KR_OptimizeDo(handle, 0), -1);
    KR_OptimizeClose(handle);  // nothing to finish
    EXPECT_EQ(KR_OptimizeInit(4000, 0), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_OptimizeDo(4000, 0), KR_ERR_BAD_HANDLE);
}

TEST_F(OptimizeTest, PassOverAnInputThenTheTransferReadsTheSameRecords) {
    open_input(file_with("a b\n0 0.5\n1 2.25\n100 -3\n"));
    ASSERT_EQ(KR_OptimizeInit(handle, kOptimizeFloatTest), 0);
    EXPECT_EQ(KR_OptimizeDo(handle, 0), 3);
    KR_OptimizeClose(handle);  // the documented order finishes twice
    EXPECT_EQ(var(0)->type, kTypeByte);
    EXPECT_EQ(var(1)->type, kTypeFloat);
    EXPECT_NE(var(0)->optimize_flags & kVarOptimized, 0u);
    EXPECT_EQ(env->transfer.records_optimized, 4.0);  // three records and the end
    EXPECT_EQ(env->transfer.cases_accepted, 3.0);
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 3);
    EXPECT_EQ(env->transfer.cases_accepted, 3.0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "a,b\n0,0.5\n1,2.25\n100,-3\nend 3\n");
}

TEST_F(OptimizeTest, PassInStepsResumesWhereItStopped) {
    open_input(numbers_file(10));
    ASSERT_EQ(KR_OptimizeInitEx(handle, kTestOutput, 0), 0);
    EXPECT_EQ(KR_OptimizeDo(handle, 4), 4);
    EXPECT_EQ(KR_OptimizeDo(handle, 4), 4);
    EXPECT_EQ(KR_OptimizeDo(handle, 4), 2);
    EXPECT_EQ(env->transfer.optimize_state->records_examined, 10);
    EXPECT_EQ(KR_OptimizeDo(handle, 4), 0);  // finished
    KR_OptimizeClose(handle);
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 10);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

TEST_F(OptimizeTest, RecordsToOptimizeLimitsThePassAndTheCaseCount) {
    open_input(numbers_file(1000));
    set_option(kOptRecsToOptimize, 100);
    ASSERT_EQ(KR_OptimizeInit(handle, 0), 0);
    EXPECT_EQ(KR_OptimizeDo(handle, 0), 100);
    KR_OptimizeClose(handle);
    EXPECT_EQ(env->transfer.cases_accepted, 100.0);
    EXPECT_EQ(var(0)->type, kTypeByte);  // 1..100 only
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 1000);
    // The transfer does not count the cases again.
    EXPECT_EQ(env->transfer.cases_accepted, 100.0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
}

TEST_F(OptimizeTest, RecordsToOptimizeNoneStillFinishes) {
    open_input(file_with("a\n500\n7000\n"));
    set_option(kOptRecsToOptimize, 0);
    ASSERT_EQ(KR_OptimizeInit(handle, 0), 0);
    EXPECT_EQ(KR_OptimizeDo(handle, 0), 0);
    KR_OptimizeClose(handle);
    EXPECT_EQ(var(0)->type, kTypeByte);
    EXPECT_EQ(env->transfer.cases_accepted, 0.0);
}

// An input without records proves nothing: its numbers keep the declared double instead of the
// byte that empty statistics would give, with a pass over everything and with a filter that
// keeps no record alike.
TEST_F(OptimizeTest, AnInputWithoutRecordsKeepsItsDeclaredTypes) {
    open_input(file_with("a b\n"));
    ASSERT_EQ(var(0)->type, kTypeDouble);
    ASSERT_EQ(KR_OptimizeInit(handle, kOptimizeFloatTest), 0);
    EXPECT_EQ(KR_OptimizeDo(handle, 0), 0);
    KR_OptimizeClose(handle);
    EXPECT_EQ(var(0)->type, kTypeDouble);
    EXPECT_EQ(var(1)->type, kTypeDouble);
    KR_CloseFiles(handle);
    // Records that were examined and all missing still narrow.
    EXPECT_EQ(type_after(KR_CLASS_NUMERIC, {NAN, NAN}, 0), kTypeByte);
}

TEST_F(OptimizeTest, CountCheckedPassKeepsItsOutputAfterTheSecondFinish) {
    // recs-to-optimize -1 reads every record, and closing checks that the transfer read as many.
    open_input(numbers_file(20));
    set_option(kOptRecsToOptimize, -1);
    ASSERT_EQ(KR_OptimizeInit(handle, 0), 0);
    EXPECT_EQ(KR_OptimizeDo(handle, 0), 20);
    KR_OptimizeClose(handle);
    EXPECT_EQ(env->transfer.records_optimized, 21.0);
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 20);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(std::filesystem::exists(out()));
}

TEST_F(OptimizeTest, TypesTheCallerSetAreKeptUnlessAllVariablesAreAsked) {
    open_input(file_with("a b\n1 2\n"));
    ASSERT_EQ(KR_SetTType(handle, 1, 5), 0);  // b: double
    ASSERT_EQ(KR_OptimizeInit(handle, 0), 0);
    EXPECT_EQ(KR_OptimizeDo(handle, 0), 1);
    KR_OptimizeClose(handle);
    EXPECT_EQ(var(0)->type, kTypeByte);
    EXPECT_EQ(var(1)->type, kTypeDouble);
    KR_CloseFiles(handle);

    open_input(file_with("a b\n1 2\n"));
    ASSERT_EQ(KR_SetTType(handle, 1, 5), 0);
    ASSERT_EQ(KR_OptimizeInit(handle, kOptimizeAllVariables), 0);
    EXPECT_EQ(KR_OptimizeDo(handle, 0), 1);
    KR_OptimizeClose(handle);
    EXPECT_EQ(var(1)->type, kTypeByte);
}

TEST_F(OptimizeTest, ReadErrorStopsThePass) {
    reader.ops(kTestInput).reader.read_record = [](Environment *e) -> int32_t {
        return e->transfer.records_read >= 2 ? -7 : 0;
    };
    open_input(numbers_file(5));
    ASSERT_EQ(KR_OptimizeInit(handle, 0), 0);
    EXPECT_EQ(KR_OptimizeDo(handle, 0), -1);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(env->transfer.optimize_state, nullptr);
}

TEST_F(OptimizeTest, SampledTransferDrawsTheSampleOfThePass) {
    // A clock seed ("auto") too: the pass keeps the seed it used for the transfer.
    for (int32_t seed : {4242, 0}) {
        SCOPED_TRACE(seed);
        g_sampling_seed = seed;
        open_input(numbers_file(300));
        ASSERT_EQ(KR_ParseWhere(handle, "samp_rand(0.3)", 1), 0);
        ASSERT_EQ(KR_OptimizeInit(handle, 0), 0);
        const int examined = KR_OptimizeDo(handle, 0);
        KR_OptimizeClose(handle);
        ASSERT_GT(examined, 0);
        ASSERT_LT(examined, 300);
        EXPECT_EQ(env->transfer.cases_accepted, examined);
        // Records 1..300 of which the pass kept some; the largest kept value sets the type.
        ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
        EXPECT_EQ(KR_TransferAllRecords(handle), examined);
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        const std::string first = read_file(out());

        // The same seed without a pass selects the same records.
        g_sampling_seed = seed == 0 ? g_sampling_seed : seed;
        open_input(numbers_file(300));
        ASSERT_EQ(KR_ParseWhere(handle, "samp_rand(0.3)", 1), 0);
        sampling_reseed();
        ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
        EXPECT_EQ(KR_TransferAllRecords(handle), examined);
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        EXPECT_EQ(read_file(out()), first);
    }
    sampling_reset_for_tests();
}

TEST_F(OptimizeTest, DroppedConstantsLeaveTheOutputRecord) {
    open_input(file_with("a b\n5 1\n5 2\n5 3\n"));
    ASSERT_EQ(KR_OptimizeInit(handle, kOptimizeDropConstants), 0);
    EXPECT_EQ(KR_OptimizeDo(handle, 0), 3);
    KR_OptimizeClose(handle);
    EXPECT_EQ(var(0)->selected, 0);
    ASSERT_EQ(KR_OpenOutFile(handle, kTestOutput, out().c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 3);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(out()), "b\n1\n2\n3\nend 3\n");
}

// The pass over an input examines its variables through a list gathered once per call, without
// branches on the values; the pass over caller-built records walks the variable list. Both must
// see the same of every value: NaNs first and later, infinities, signed zeros, the edges of the
// whole numbers a double holds, values a float cannot hold, and the day and time parts of
// datetimes.
TEST_F(OptimizeTest, PassOverAnInputSeesWhatThePassOverRecordsSees) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
    struct Column {
        int type_class;
        std::vector<double> values;
    };
    const std::vector<Column> columns = {
        {KR_CLASS_NUMERIC, {nan, 1, 2, 3, 4, 5}},
        {KR_CLASS_NUMERIC, {1, nan, -5, 7.5, 2, 3}},
        {KR_CLASS_NUMERIC, {inf, -inf, 0.5, 1, 2, 3}},
        {KR_CLASS_NUMERIC, {-0.0, 0.0, 4503599627370496.0, 4503599627370497.0, 9007199254740993.0, -4503599627370495.5}},
        {KR_CLASS_NUMERIC, {0.1, 0.25, 1e39, 1e-39, 3.4e38, -0.5}},
        {KR_CLASS_NUMERIC, {1.5e-37, 2, 3, 0.75, 5e-324, 16777217.0}},
        {KR_CLASS_NUMERIC, {99999.5, -99999.5, 0.5, 1, 2, 3}},
        {KR_CLASS_NUMERIC, {0.5, 1.5, nan, 2.5, inf, 3.5}},
        {KR_CLASS_NUMERIC, {-0.0, 0.0, -0.0, 0.0, -0.0, 0.0}},  // the first zero stays, sign and all
        {KR_CLASS_NUMERIC, {0.0, -0.0, 0.0, -0.0, 0.0, -0.0}},
        {KR_CLASS_DATETIME, {44190.5, 44191, 0, 0.25, -1.5, 2}},
        {KR_CLASS_DATETIME, {44190, 0, 1, 2, 3, 4}},
        {KR_CLASS_DATETIME, {0.5, 0.25, 0.75, 0.125, nan, 0.5}},
    };
    const size_t rows = columns[0].values.size();
    std::string text;
    for (size_t c = 0; c < columns.size(); ++c) text += (c ? " v" : "v") + std::to_string(c);
    text += "\n";
    for (size_t r = 0; r < rows; ++r) {
        for (size_t c = 0; c < columns.size(); ++c) {
            char number[64];
            const auto end = std::to_chars(number, number + sizeof number, columns[c].values[r]).ptr;
            text += (c ? " " : "") + std::string(number, end);
        }
        text += "\n";
    }
    for (const int flags : {0, int{kOptimizeFloatTest}}) {
        SCOPED_TRACE(flags);
        // The pass over the input file.
        std::vector<VariableStatistics> over_input;
        std::vector<uint16_t> input_types;
        open_input(file_with(text));
        for (size_t c = 0; c < columns.size(); ++c)
            if (columns[c].type_class == KR_CLASS_DATETIME) var(static_cast<int>(c))->type = kTypeDateTime;
        ASSERT_EQ(KR_OptimizeInit(handle, flags), 0);
        EXPECT_EQ(KR_OptimizeDo(handle, 2), 2);  // in two calls, each gathering its list
        EXPECT_EQ(KR_OptimizeDo(handle, 0), static_cast<int>(rows) - 2);
        for (size_t c = 0; c < columns.size(); ++c) {
            const VariableStatistics *st = prepass_statistics(env, static_cast<int32_t>(c));
            ASSERT_NE(st, nullptr);
            over_input.push_back(*st);
            input_types.push_back(var(static_cast<int>(c))->type);
        }
        KR_OptimizeClose(handle);
        KR_CloseFiles(handle);

        // The pass over the same values built by the caller.
        ASSERT_EQ(KR_InitUserDict(handle, static_cast<int>(columns.size())), 0);
        for (size_t c = 0; c < columns.size(); ++c)
            ASSERT_EQ(KR_AddUserVar(handle, static_cast<int>(c), ("v" + std::to_string(c)).c_str(),
                                    columns[c].type_class, 8, 0),
                      0);
        ASSERT_EQ(optimize_init(handle, env, flags | kOptimizeInMemory), 0);
        for (size_t r = 0; r < rows; ++r) {
            for (size_t c = 0; c < columns.size(); ++c) KR_SetVarDouble(handle, static_cast<int>(c), &columns[c].values[r]);
            ASSERT_EQ(KR_OptimizeRecord(handle), 0);
        }
        KR_OptimizeClose(handle);
        for (size_t c = 0; c < columns.size(); ++c) {
            SCOPED_TRACE("column " + std::to_string(c));
            const VariableStatistics *st = prepass_statistics(env, static_cast<int32_t>(c));
            ASSERT_NE(st, nullptr);
            const VariableStatistics &a = over_input[c];
            EXPECT_EQ(std::memcmp(&a.minimum, &st->minimum, sizeof(double)), 0) << a.minimum << " " << st->minimum;
            EXPECT_EQ(std::memcmp(&a.maximum, &st->maximum, sizeof(double)), 0) << a.maximum << " " << st->maximum;
            EXPECT_EQ(a.has_fraction, st->has_fraction);
            EXPECT_EQ(a.not_float_exact, st->not_float_exact);
            EXPECT_EQ(a.date_time_parts, st->date_time_parts);
            EXPECT_EQ(a.values_counted, st->values_counted);
            EXPECT_EQ(input_types[c], var(static_cast<int>(c))->type);
        }
        KR_CloseFiles(handle);
    }
}

// The pass over a whole input takes its numbers a block of records at a time, two values at a
// time where it can; it must see what the pass over caller-built records sees of the same values,
// one at a time, however the blocks fall: a system file of 300 cases (several blocks and a part
// of one, examined in two calls) whose columns hold missing values in many blocks, a NaN, a
// negative zero and values a float cannot hold in one block only, infinities and numbers beyond
// 2^52, and datetimes with and without a time of day.
TEST_F(OptimizeTest, BlocksOfAnInputSeeWhatRecordByRecordSees) {
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    struct Column {
        const char *name;
        int format;  // 5 F, 22 DATETIME
        double (*value)(int i);
    };
    const std::vector<Column> columns = {
        {"WHOLE", 5, [](int i) { return i * 3.0 - 400; }},
        {"HALVES", 5, [](int i) { return i * 0.5 - 20; }},
        {"THIRDS", 5, [](int i) { return i / 3.0; }},
        {"GAPS", 5, [](int i) { return i % 5 == 0 ? sav_sysmis() : i; }},
        {"NANONCE", 5, [](int i) { return i == 150 ? kNaN : i % 7 == 0 ? sav_sysmis() : i * 0.25; }},
        // The least value first as -0 (the second of a pair), then as +0 (the first of the next).
        {"NEGZERO", 5, [](int i) { return i == 71 ? -0.0 : i == 72 ? 0.0 : i + 1.0; }},
        {"FLOATOUT", 5, [](int i) { return i == 199 ? 1e39 : i == 250 ? 1e-39 : i * 0.125; }},
        {"HUGE", 5, [](int i) { return i % 50 == 0 ? 9007199254740993.0 : i == 77 ? -INFINITY : -i * 1.5; }},
        {"NANFIRST", 5, [](int i) { return i == 0 ? kNaN : i; }},
        {"NONE", 5, [](int) { return sav_sysmis(); }},
        {"STAMP", 22, [](int i) { return 13166064000.0 + i * 3600.0; }},
        {"DAYS", 22, [](int i) { return i % 3 == 0 ? sav_sysmis() : 13166064000.0 + i * 86400.0; }},
        {"TIMES", 22, [](int i) { return (i % 24) * 3600.0 + 0.5; }},
    };
    constexpr int kRows = 300;
    SavBuilder b;  // uncompressed: bytecode would keep -0 as the code of 0
    for (const Column &c : columns) b.numeric(c.name, c.format, c.format == 22 ? 20 : 8, c.format == 22 ? 0 : 2);
    for (int i = 0; i < kRows; ++i) {
        std::vector<SavValue> row;
        for (const Column &c : columns) row.emplace_back(c.value(i));
        b.cases.push_back(row);
    }
    const std::string path = dir.file("blocks.sav");
    std::ofstream(path, std::ios::binary) << b.build();
    constexpr int kSav = 22;

    for (const int flags : {0, int{kOptimizeFloatTest}}) {
        SCOPED_TRACE(flags);
        // The pass over the file, in two calls.
        ASSERT_EQ(KR_OpenInputFile(handle, kSav, path.c_str()), 0);
        ASSERT_EQ(KR_ReadDict(handle), static_cast<int>(columns.size()));
        ASSERT_EQ(KR_OptimizeInit(handle, flags), 0);
        EXPECT_EQ(KR_OptimizeDo(handle, 100), 100);
        EXPECT_EQ(KR_OptimizeDo(handle, 0), kRows - 100);
        std::vector<VariableStatistics> over_input;
        for (size_t c = 0; c < columns.size(); ++c) {
            const VariableStatistics *st = prepass_statistics(env, static_cast<int32_t>(c));
            ASSERT_NE(st, nullptr);
            over_input.push_back(*st);
        }
        KR_OptimizeClose(handle);
        KR_CloseFiles(handle);

        // The values as the reader gives them, record by record.
        ASSERT_EQ(KR_OpenInputFile(handle, kSav, path.c_str()), 0);
        ASSERT_EQ(KR_ReadDict(handle), static_cast<int>(columns.size()));
        ASSERT_EQ(KR_InitReadOnlyEx(handle), 0);
        std::vector<std::vector<std::pair<double, bool>>> rows;
        while (KR_ReadRecord(handle) == 0) {
            std::vector<std::pair<double, bool>> row;
            for (size_t c = 0; c < columns.size(); ++c) {
                void *value = nullptr;
                int type_class = 0;
                const int missing = KR_GetVarData(handle, static_cast<int>(c), &value, &type_class);
                double d = 0;
                if (value != nullptr) std::memcpy(&d, value, sizeof d);
                row.emplace_back(d, missing == 1);
            }
            rows.push_back(row);
        }
        ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
        KR_CloseFiles(handle);

        // The pass over the same values built by the caller.
        ASSERT_EQ(KR_InitUserDict(handle, static_cast<int>(columns.size())), 0);
        for (size_t c = 0; c < columns.size(); ++c)
            ASSERT_EQ(KR_AddUserVar(handle, static_cast<int>(c), columns[c].name,
                                    columns[c].format == 22 ? KR_CLASS_DATETIME : KR_CLASS_NUMERIC, 8, 0),
                      0);
        ASSERT_EQ(optimize_init(handle, env, flags | kOptimizeInMemory), 0);
        for (const auto &row : rows) {
            for (size_t c = 0; c < columns.size(); ++c) {
                if (row[c].second)
                    KR_SetVarMissing(handle, static_cast<int>(c));
                else
                    KR_SetVarDouble(handle, static_cast<int>(c), &row[c].first);
            }
            ASSERT_EQ(KR_OptimizeRecord(handle), 0);
        }
        KR_OptimizeClose(handle);
        for (size_t c = 0; c < columns.size(); ++c) {
            SCOPED_TRACE(columns[c].name);
            const VariableStatistics *st = prepass_statistics(env, static_cast<int32_t>(c));
            ASSERT_NE(st, nullptr);
            const VariableStatistics &a = over_input[c];
            EXPECT_EQ(a.values_counted, st->values_counted);
            if (a.values_counted > 0) {
                EXPECT_EQ(std::memcmp(&a.minimum, &st->minimum, sizeof(double)), 0) << a.minimum << " " << st->minimum;
                EXPECT_EQ(std::memcmp(&a.maximum, &st->maximum, sizeof(double)), 0) << a.maximum << " " << st->maximum;
            }
            EXPECT_EQ(a.has_fraction, st->has_fraction);
            EXPECT_EQ(a.not_float_exact, st->not_float_exact);
            EXPECT_EQ(a.date_time_parts, st->date_time_parts);
        }
        KR_CloseFiles(handle);
    }
}

}  // namespace
}  // namespace kr::test
