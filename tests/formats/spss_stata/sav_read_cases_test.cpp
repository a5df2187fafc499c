// The cases of SPSS system files: plain, bytecode-compressed and zlib blocks, in both byte
// orders; missing values, dates, very long strings, the end of the data and a second reading.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/option_slots.h"
#include "core/value_labels.h"
#include "support/sav_reader_fixture.h"

namespace kr::test {
namespace {

// The parameter of the SavCases tests: each of them runs once for each of the six layouts listed
// at the instantiation, so an expected result has to hold for both byte orders and all three kinds
// of storage unless the test looks at GetParam() itself.
struct Layout {
    bool big_endian;
    SavBuilder::Compression compression;
};

// A test adds variables and cases to builder() and passes the result to open_and_lay_out();
// options that shape the reading go into env before that call. Each next() then decodes one case
// into the variables: 0 is a case, -1 the end of the data, -2 a read error.
struct SavCases : SavReaderTest, testing::WithParamInterface<Layout> {
    SavBuilder builder() {
        SavBuilder b;
        b.big_endian = GetParam().big_endian;
        b.compression = GetParam().compression;
        b.zlib_block_size = 64;  // many small blocks: units and command blocks cross their ends
        return b;
    }
    // Returns void because ASSERT_EQ leaves the function with a bare return; lay_out() runs only
    // when the open succeeded.
    void open_and_lay_out(const SavBuilder &b) {
        ASSERT_EQ(open(b), 0) << message();
        lay_out();
    }
};

TEST_P(SavCases, NumbersStringsDatesAndMissing) {
    SavBuilder b = builder();
    b.numeric("N", 5, 8, 2);
    b.string("S", 11);
    b.numeric("D", 20, 11, 0);
    b.numeric("T", 21, 8, 0);
    b.numeric("DT", 22, 20, 0);
    b.string("LONG", 600);
    b.numeric("LAST");
    const std::string abc600 = "abc";
    const std::string full(600, 'x');
    // The numbers -99 and 151 are the smallest and largest that fit a one-byte code, while 2.5 and
    // 1e10 need 8 bytes of their own. The z after 255 y's sits just past the widest ordinary
    // string, so a byte lost or doubled where the pieces of a very long string meet would show.
    b.cases = {
        {1, "hello", 13166064000.0, 3600.0, 13166064000.0 + 43200, abc600, -99},
        {2.5, "  lead", 0.0, 0.0, 43200.0, full, 151},
        {sav_sysmis(), " \t ", sav_sysmis(), sav_sysmis(), sav_sysmis(), "", 1e10},
        {100, "12345678901", 86400.0 * 200000, 90000.0, 86400.0, std::string(255, 'y') + "z", 0},
    };
    open_and_lay_out(b);
    EXPECT_EQ(env->transfer.input_case_count, 4);

    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(number(0), 1.0);
    EXPECT_EQ(text(1), "hello");
    // Seconds since 1582-10-14 become days on another origin: 13166064000 / 86400 = 152385, less
    // 115859 gives 36526.
    EXPECT_DOUBLE_EQ(number(2), 36526.0);
    EXPECT_DOUBLE_EQ(number(3), 3600.0 / 86400.0);
    EXPECT_DOUBLE_EQ(number(4), 36526.5);
    EXPECT_EQ(text(5), "abc");
    EXPECT_EQ(number(6), -99.0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(var(i)->missing_now, 0) << i;

    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(number(0), 2.5);
    EXPECT_EQ(text(1), "  lead");
    EXPECT_EQ(var(2)->missing_now, kMissingSystem);  // a date of 0 seconds
    EXPECT_EQ(var(3)->missing_now, 0);               // a time of 0 is midnight
    EXPECT_EQ(number(3), 0.0);
    EXPECT_EQ(var(4)->missing_now, 0);  // noon of the origin's own day, 1582-10-14
    // Below zero the day and its fraction are not simply added: day 0 becomes -115859 and the half
    // day goes away from zero, giving -115859.5, where a plain sum would give -115858.5.
    EXPECT_DOUBLE_EQ(number(4), -115859.5);
    EXPECT_EQ(text(5), full);
    EXPECT_EQ(number(6), 151.0);

    ASSERT_EQ(next(), 0) << message();
    // Strings count as well: the one of blanks and a tab (1) and the empty one (5) are system
    // missing, just like the numbers stored as the system-missing value.
    for (int i : {0, 1, 2, 3, 4, 5}) EXPECT_EQ(var(i)->missing_now, kMissingSystem) << i;
    EXPECT_EQ(number(6), 1e10);

    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(number(0), 100.0);
    EXPECT_EQ(text(1), "12345678901");
    // A time longer than a day is not wrapped: 90000 seconds stay 1.0417 days.
    EXPECT_DOUBLE_EQ(number(3), 90000.0 / 86400.0);
    EXPECT_EQ(text(5), std::string(255, 'y') + "z");
    EXPECT_EQ(number(6), 0.0);

    EXPECT_EQ(next(), -1);
    // Asking again after the end must give the end again, not an error or a stale case.
    EXPECT_EQ(next(), -1);
}

// Bytecode has a code for +0 only: a negative zero is stored in its own 8 bytes and reads back
// with its sign, in every layout.
TEST_P(SavCases, NegativeZeroKeepsItsSign) {
    SavBuilder b = builder();
    b.numeric("X");
    b.cases = {{0.0}, {-0.0}};
    open_and_lay_out(b);
    ASSERT_EQ(next(), 0) << message();
    EXPECT_FALSE(std::signbit(number(0)));
    ASSERT_EQ(next(), 0) << message();
    EXPECT_EQ(number(0), 0.0);
    // The sign needs its own check, since -0.0 == 0.0 lets the comparison above pass for either
    // zero.
    EXPECT_TRUE(std::signbit(number(0)));
}

TEST_P(SavCases, UserMissingValues) {
    SavBuilder b = builder();
    auto &d = b.numeric("DISC");
    d.missing_count = 2;
    d.missing = {8.0, 9.0};
    auto &r = b.numeric("RANGE");
    // A negative count declares a range from the first two values, and -3 adds the third as a
    // single value: here 1 to 5, and 9. So 3 and 5 are missing, 9 matches the single value and 6
    // is valid.
    r.missing_count = -3;
    r.missing = {1.0, 5.0, 9.0};
    auto &low = b.numeric("LOW");
    low.missing_count = -2;
    // A range open at the bottom, with its upper end included: -1 and 0 are missing, 0.5 is not.
    low.missing = {-DBL_MAX, 0.0};
    // The expected codes are 1 whichever declared value matched. Single values match with a small
    // tolerance: 9.0000005 counts as 9, but 9.00001 does not and keeps its value.
    const struct {
        double disc, range, low;
        int disc_code, range_code, low_code;
    } rows[] = {
        {9.0000005, 3, -1, 1, 1, 1},
        {9.00001, 9, 0, 0, 1, 1},
        {8, 6, 0.5, 1, 0, 0},
        {7, 5, 1, 0, 1, 0},
    };
    for (const auto &row : rows) b.cases.push_back({row.disc, row.range, row.low});
    open_and_lay_out(b);
    for (const auto &row : rows) {
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(var(0)->missing_now, row.disc_code) << row.disc;
        EXPECT_EQ(var(1)->missing_now, row.range_code) << row.range;
        EXPECT_EQ(var(2)->missing_now, row.low_code) << row.low;
        // The number is compared only for a valid value; the test makes no demand on what a
        // missing one leaves behind.
        if (row.disc_code == 0) {
            EXPECT_EQ(number(0), row.disc);
        }
    }
}

TEST_P(SavCases, UserMissFirstTestsOnlyTheFirstSlot) {
    SavBuilder b = builder();
    auto &d = b.numeric("DISC");
    d.missing_count = 2;
    d.missing = {8.0, 9.0};
    b.cases = {{9}, {8}};
    // With this setting 9, the second declared value, is read as an ordinary number, and only 8 is
    // still reported missing.
    env->option_slots[option_slot_index(kOptUserMissing)] = kUserMissFirst;
    open_and_lay_out(b);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(var(0)->missing_now, 0);
    EXPECT_EQ(number(0), 9.0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(var(0)->missing_now, 1);
}

TEST_P(SavCases, LetteredCodesWithMapUserMiss) {
    SavBuilder b = builder();
    auto &d = b.numeric("DISC");
    d.missing_count = 2;
    d.missing = {8.0, 9.0};
    b.cases = {{9}, {8}, {7}};
    env->option_slots[option_slot_index(kOptMapUserMissing)] = 1;
    open_and_lay_out(b);
    // With mapping on, the code tells which declared value matched: slot 0 gives 2 and slot 1
    // gives 3, so 8 reads as 2 and 9 as 3 instead of the common code 1. The codes are already in
    // place after the layout, before any case is read.
    ASSERT_EQ(var(0)->missing_code[1], 3);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(var(0)->missing_now, 3);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(var(0)->missing_now, 2);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(var(0)->missing_now, 0);
}

TEST_P(SavCases, HeaderCountGovernsAndUnknownCountReadsToTheEnd) {
    SavBuilder b = builder();
    b.numeric("X");
    for (int i = 0; i < 12; ++i) b.cases.push_back({i * 1.5});
    // The file holds two cases more than the header states, so the end after ten comes from the
    // count and not from the data.
    b.case_count = 10;
    open_and_lay_out(b);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(next(), 0) << i;
        EXPECT_EQ(number(0), i * 1.5);
    }
    EXPECT_EQ(next(), -1);

    b.case_count = -1;
    // A second file in the same test needs a new environment: the old handle is closed first, and
    // SetUp() renews handle and env before anything uses them.
    KR_CloseEnvironment(handle);
    SetUp();
    open_and_lay_out(b);
    // An unknown count is shown as 0, so 0 here does not mean an empty file.
    EXPECT_EQ(env->transfer.input_case_count, 0);
    int n = 0;
    while (next() == 0) ++n;
    EXPECT_EQ(n, 12);
    EXPECT_EQ(next(), -1);
}

TEST_P(SavCases, FewerCasesThanTheHeaderPromisesIsAReadError) {
    SavBuilder b = builder();
    b.numeric("X");
    b.cases = {{1}, {2}};
    b.case_count = 3;
    open_and_lay_out(b);
    ASSERT_EQ(next(), 0);
    ASSERT_EQ(next(), 0);
    // The data ends where the header still promises a case, so the result is -2 and not the normal
    // end -1. The message counts cases from 1 and names the one that could not be read.
    EXPECT_EQ(next(), -2);
    EXPECT_NE(message().find("SPSS dataset (test.sav)\nReading records from the dataset was stopped because of the "
                             "error (94)."),
              std::string::npos)
        << message();
    EXPECT_NE(message().find("case 3"), std::string::npos) << message();
}

TEST_P(SavCases, SaveAndRestoreReadTheCasesAgain) {
    SavBuilder b = builder();
    b.numeric("X");
    b.string("S", 20);
    for (int i = 0; i < 30; ++i) b.cases.push_back({i * 2.25, "row " + std::to_string(i)});
    open_and_lay_out(b);
    // Saved before the first case, which works in every layout, zlib blocks included.
    ASSERT_EQ(sav_save_position(env), 0);
    const int64_t saved = env->transfer.saved_position;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(next(), 0) << pass << " " << i;
            EXPECT_EQ(number(0), i * 2.25);
            EXPECT_EQ(text(1), "row " + std::to_string(i));
        }
        EXPECT_EQ(next(), -1);
        ASSERT_EQ(sav_restore_position(env), 0);
        // Restoring takes two steps: sav_restore_position() brings back the reader's state, and
        // the caller moves the file to the saved offset. With only one of them, state and bytes
        // would not match.
        ASSERT_EQ(fobj_seek64(env->transfer.input_file, saved, SEEK_SET), saved);
    }
}

// A position saved between two cases (inside a command block, for bytecode) comes back with its
// block and its count of cases, and the end of the file met before does not stop the reading
// again: for a count the header states and for data that just ends at the end of the file.
TEST_P(SavCases, APositionSavedBetweenCasesComesBack) {
    const bool zlib = GetParam().compression == SavBuilder::kZlib;
    for (int32_t count : {30, -1}) {
        SCOPED_TRACE(count);
        SavBuilder b = builder();
        b.numeric("X");
        b.string("S", 20);  // four units a case: every other case ends inside a command block
        for (int i = 0; i < 30; ++i) b.cases.push_back({i * 2.25, "row " + std::to_string(i)});
        b.case_count = count;
        // Without the end code the data stops at the end of the file, so a count of -1 has to find
        // the end there.
        b.end_code = false;
        KR_CloseEnvironment(handle);
        SetUp();
        open_and_lay_out(b);
        // Expects the reader to stand at case `first` already, and checks every case from there to
        // the end.
        auto read_from = [&](int first) {
            for (int i = first; i < 30; ++i) {
                ASSERT_EQ(next(), 0) << i;
                EXPECT_EQ(number(0), i * 2.25) << i;
                EXPECT_EQ(text(1), "row " + std::to_string(i));
            }
            EXPECT_EQ(next(), -1);
        };
        auto restore = [&](int64_t position) {
            ASSERT_EQ(sav_restore_position(env), 0);
            ASSERT_EQ(fobj_seek64(env->transfer.input_file, position, SEEK_SET), position);
        };
        ASSERT_EQ(sav_save_position(env), 0);
        // Seven cases of four units are 28 codes: three full command blocks of eight and half of
        // the fourth. The save that follows therefore falls inside a block.
        for (int i = 0; i < 7; ++i) ASSERT_EQ(next(), 0);
        // Compressed files in zlib blocks keep only the position before the first case.
        EXPECT_EQ(sav_save_position(env), zlib ? 86 : 0);
        // The refused save leaves the earlier position in place, so a zlib file starts again at
        // case 0 and the others at case 7.
        const int first = zlib ? 0 : 7;
        const int64_t saved = env->transfer.saved_position;
        // Reading goes on to the end before anything is restored: the save must not disturb the
        // running read, and the restore must then clear the end already met.
        read_from(7);
        for (int pass = 0; pass < 2; ++pass) {
            restore(saved);
            read_from(first);
        }
    }
}

std::string layout_name(const testing::TestParamInfo<Layout> &info) {
    static const char *const kinds[] = {"plain", "bytecode", "zlib"};
    // The compression value is used as the index, so the names must keep the order of the
    // enumerators. GoogleTest needs a distinct name for each layout, made of letters, digits and
    // underscores.
    return std::string(info.param.big_endian ? "reversed_" : "native_") + kinds[info.param.compression];
}

INSTANTIATE_TEST_SUITE_P(Layouts, SavCases,
                         testing::Values(Layout{false, SavBuilder::kNone}, Layout{true, SavBuilder::kNone},
                                         Layout{false, SavBuilder::kBytecode}, Layout{true, SavBuilder::kBytecode},
                                         Layout{false, SavBuilder::kZlib}, Layout{true, SavBuilder::kZlib}),
                         layout_name);

// ---- Bytecode details ----------------------------------------------------------------------

struct SavBytecode : SavReaderTest {
    // A compressed file with one numeric variable whose case stream is given raw.
    std::string file(const std::string &stream, int32_t cases) {
        SavBuilder b;
        b.compression = SavBuilder::kBytecode;
        b.numeric("X");
        b.case_count = cases;
        // No cases and no end code are written, so the raw stream appended below is the whole of
        // the data, starting right behind the dictionary.
        b.end_code = false;
        return b.build() + stream;
    }
};

TEST_F(SavBytecode, CodesStandForNumbersAndTheEndCodeEndsTheData) {
    // A code from 1 to 251 stands for itself less 100: 0x01 is -99, 0xfb is 151, 0x64 is 0. The
    // 0x00 is passed over without making a case, 0xff is system missing and 0xfc ends the data.
    // The length is given because the string would otherwise stop at its first zero byte.
    const std::string stream("\x01\xfb\x64\x00\xff\xfc\x00\x00", 8);
    ASSERT_EQ(open(file(stream, -1)), 0);
    lay_out();
    const double expect[] = {-99, 151, 0};
    for (double e : expect) {
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(number(0), e);
    }
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(var(0)->missing_now, kMissingSystem);
    EXPECT_EQ(next(), -1);
}

TEST_F(SavBytecode, DataUnitsFollowTheirBlock) {
    double a = 2.75, c = -1e300;
    // Each 0xfd takes the next 8 bytes behind the block, while 0x65 is 101 - 100 = 1 and takes
    // none. So the second 0xfd must get the second appended number, not the third.
    std::string stream("\xfd\x65\xfd\x00\x00\x00\x00\x00", 8);
    stream.append(reinterpret_cast<const char *>(&a), 8);
    stream.append(reinterpret_cast<const char *>(&c), 8);
    ASSERT_EQ(open(file(stream, 3)), 0);
    lay_out();
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 2.75);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 1.0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), -1e300);
    EXPECT_EQ(next(), -1);
}

TEST_F(SavBytecode, ARawUnitCutShortIsAReadError) {
    std::string stream("\xfd\xfd\x00\x00\x00\x00\x00\x00", 8);
    // The first unit is complete and gives a case; the second has 3 of its 8 bytes. Even with an
    // unknown count that is an error and not the end of the data.
    stream += std::string(8, '\0') + "abc";
    ASSERT_EQ(open(file(stream, -1)), 0);
    lay_out();
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(next(), -2);
    EXPECT_NE(message().find("error (94)"), std::string::npos) << message();
}

// ---- Damaged zlib files --------------------------------------------------------------------

struct SavZlib : SavReaderTest {
    SavBuilder builder() {
        SavBuilder b;
        b.compression = SavBuilder::kZlib;
        b.zlib_block_size = 40;
        b.numeric("X");
        b.string("S", 16);
        for (int i = 0; i < 20; ++i) b.cases.push_back({i + 0.5, "value " + std::to_string(i)});
        return b;
    }
    // The file offset of the trailer and of block i's descriptor.
    static int64_t trailer(const std::string &f, size_t zheader) {
        int64_t v;
        // The second 8-byte field of the zlib header holds the trailer's offset; memcpy because
        // the position need not be aligned for an int64_t.
        std::memcpy(&v, f.data() + zheader + 8, 8);
        return v;
    }
    size_t zheader_of(const SavBuilder &) {
        // Behind the dictionary: the 999 record and its filler.
        const size_t at = bytes.find(std::string("\xe7\x03\x00\x00\x00\x00\x00\x00", 8));
        return at + 8;
    }
    int read_all() {
        int n = 0, r;
        while ((r = next()) == 0) ++n;
        // Returns the number of cases after a normal end and the error code otherwise, so one
        // expected value covers both: 20 or -2.
        return r == -1 ? n : r;
    }
};

TEST_F(SavZlib, SavePositionOnlyBeforeTheFirstCase) {
    ASSERT_EQ(open(builder()), 0);
    lay_out();
    ASSERT_EQ(next(), 0);
    // One case has been read, so the save that succeeds before the first case is now refused with
    // 86.
    EXPECT_EQ(sav_save_position(env), 86);
    EXPECT_TRUE(saw("Error:\tSince you are reading the compressed SPSS file you can save only the possition of the "
                    "data block."));
}

TEST_F(SavZlib, DamagedBlocksAndTrailersEndWithErrors) {
    const SavBuilder b = builder();
    const std::string good = b.build();
    // zheader_of() searches the fixture's bytes, so they must hold the file before it is called.
    bytes = good;
    const size_t zheader = zheader_of(b);
    const int64_t ztrailer = trailer(good, zheader);
    // The trailer has 24 fixed bytes, with the block size at 16 and the block count at 20. The
    // descriptors follow: compressed offset at 8, uncompressed size at 16, compressed size at 20.
    const size_t first = static_cast<size_t>(ztrailer) + 24;
    // Takes the file by value and returns the changed copy, so `good` stays intact for the next
    // entry.
    auto patch32 = [](std::string f, size_t at, int32_t v) {
        std::memcpy(f.data() + at, &v, 4);
        return f;
    };
    auto patch64 = [](std::string f, size_t at, int64_t v) {
        std::memcpy(f.data() + at, &v, 8);
        return f;
    };
    std::string corrupt = good;
    corrupt[zheader + 24 + 4] ^= 0x55;  // inside the first zlib stream
    // A bad header, trailer or cut descriptor table fails while the dictionary is read (-1). Wrong
    // sizes or offsets within a descriptor, or a damaged stream, pass that stage and fail only
    // when the cases are read (-2).
    const struct {
        const char *what;
        std::string file;
        int dict, data;  // expected results: dictionary, then reading all cases
    } cases[] = {
        {"intact", good, 0, 20},
        {"uncompressed size above the block size", patch32(good, first + 16, 4096), 0, -2},
        {"uncompressed size smaller than the stream", patch32(good, first + 16, 8), 0, -2},
        {"compressed size past the trailer", patch32(good, first + 20, 1 << 20), 0, -2},
        {"compressed offset before the data", patch64(good, first + 8, 10), 0, -2},
        {"damaged stream", corrupt, 0, -2},
        {"trailer offset past the end", patch64(good, zheader + 8, 1 << 30), -1, 0},
        {"zheader offset wrong", patch64(good, zheader, 3), -1, 0},
        {"block count beyond the trailer", patch32(good, static_cast<size_t>(ztrailer) + 20, 1000), -1, 0},
        {"block size zero", patch32(good, static_cast<size_t>(ztrailer) + 16, 0), -1, 0},
        {"trailer cut", good.substr(0, static_cast<size_t>(ztrailer) + 30), -1, 0},
        {"last descriptor cut", good.substr(0, good.size() - 10), -1, 0},
    };
    for (const auto &c : cases) {
        SetUp();
        ASSERT_EQ(open(c.file), c.dict) << c.what << ": " << message();
        // The layout and the cases are tried only for a file whose dictionary was accepted; for
        // the others `data` is not looked at.
        if (c.dict == 0) {
            lay_out();
            EXPECT_EQ(read_all(), c.data) << c.what << ": " << message();
        }
        KR_CloseEnvironment(handle);
    }
    // The loop closed its last handle, so this gives the fixture a live environment again when the
    // test body ends.
    SetUp();
}

}  // namespace
}  // namespace kr::test
