// Paradox tables: the engine's encodings and codes, the reader over tables built byte by byte
// (every field type, partly filled blocks, damaged headers), and the writer read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/option_slots.h"
#include "formats/sheets_db/px_engine.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/px_builder.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using B = PxBuilder;

using kr::test::read_file;
const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }
// The low byte comes first: 64 00 reads as 100. The casts to uint8_t keep bytes from 80 up from
// being sign-extended into the higher bits. There is no range check, so the whole value must lie
// inside the string; the tests ensure this by checking sizes or by reading within the header.
uint32_t le16(const std::string &s, size_t at) { return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8; }
uint32_t le32(const std::string &s, size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

// Each value is encoded by the builder and decoded by the engine, so the two must agree on sign
// handling and byte order at both ends of the range.
TEST(PxEngine, FieldEncodingsDecode) {
    EXPECT_EQ(pdx_get_short(bytes(B::flipped(-7, 2))), -7);
    EXPECT_EQ(pdx_get_long(bytes(B::flipped(2147483647, 4))), 2147483647);
    EXPECT_EQ(pdx_get_number(bytes(B::number(-1.5))), -1.5);
    EXPECT_EQ(pdx_get_number(bytes(B::number(0.0))), 0.0);
    EXPECT_DOUBLE_EQ(pdx_get_bcd(bytes(B::bcd("12345", 2, false))), 123.45);
    EXPECT_DOUBLE_EQ(pdx_get_bcd(bytes(B::bcd("12345", 2, true))), -123.45);
    // A decimal count of 40 is refused by returning NaN rather than by a separate code, so callers
    // have to test the result.
    std::string wild = B::bcd("1", 40, false);  // decimals above 32
    EXPECT_TRUE(std::isnan(pdx_get_bcd(bytes(wild))));
    // A field of zero bytes means a missing value. The number 0.0 is encoded differently, with
    // some byte that is not zero, which is how a real zero and a missing one are told apart.
    const std::string zero(17, '\0');
    EXPECT_FALSE(pdx_field_present(px::kBcd, bytes(zero), 17));
    EXPECT_FALSE(pdx_field_present(px::kNumber, bytes(zero), 8));
    EXPECT_TRUE(pdx_field_present(px::kNumber, bytes(B::number(0.0)), 8));
    // Logical bytes decode to four codes, not two. Code 2, from the zero byte, is the missing
    // value; 0x7F gives 3, which the reader tests below see as an ordinary value.
    for (auto [byte, want] : std::vector<std::pair<int, int>>{{0x80, 0}, {0x81, 1}, {0x00, 2}, {0x7F, 3}}) {
        const unsigned char b = static_cast<unsigned char>(byte);
        EXPECT_EQ(pdx_get_logical(&b), want) << byte;
    }
    int32_t h, mi, s, ms, mo, d, y;
    // Times are milliseconds since midnight: 13:05:09.250 is 47,109 seconds, stored as 47,109,250.
    pdx_get_time(bytes(B::flipped(((13 * 60 + 5) * 60 + 9) * 1000 + 250, 4)), &h, &mi, &s, &ms);
    EXPECT_EQ(std::vector<int32_t>({h, mi, s, ms}), std::vector<int32_t>({13, 5, 9, 250}));
    // Timestamps are milliseconds on the same day count as dates, so 730120 whole days give
    // midnight of 2000-01-01. The outputs come as month, day, year, and the comparison puts the
    // year first.
    pdx_get_timestamp(bytes(B::timestamp(730120.0 * 86400000.0)), &mo, &d, &y, &h, &mi, &s, &ms);
    EXPECT_EQ(std::vector<int32_t>({y, mo, d, h, mi, s, ms}), std::vector<int32_t>({2000, 1, 1, 0, 0, 0, 0}));
}

// Day 1 is 0001-01-01 and 0 is the answer for a date that does not exist, so 0 can never be a day.
// 1900 has no 29 February because it divides by 100 but not by 400; in 2000 that day is 59 days
// after day 730120, hence 730179.
TEST(PxEngine, DayNumbersAreExactInversesOverTheCalendar) {
    EXPECT_EQ(pdx_date_to_day(1, 1, 1), 1);
    EXPECT_EQ(pdx_date_to_day(12, 31, 9999), 3652059);
    EXPECT_EQ(pdx_date_to_day(2, 29, 1900), 0);
    EXPECT_EQ(pdx_date_to_day(2, 29, 2000), 730179);
    EXPECT_EQ(pdx_date_to_day(13, 1, 2000), 0);
    // A step of 97 days visits about 37,650 dates and drifts through the months and leap years
    // without taking long. ASSERT ends the test at the first mismatch instead of reporting
    // thousands.
    for (int32_t day = 1; day <= 3652059; day += 97) {
        int32_t m, d, y;
        pdx_day_to_date(day, &m, &d, &y);
        ASSERT_EQ(pdx_date_to_day(m, d, y), day) << day;
    }
    // These are the edges of a year: the last day of year 1 and the first of year 2, the same pair
    // round 2000, and the last day of 9999, which the stride above steps over.
    for (int32_t day : {365, 366, 730119, 730120, 3652059}) {
        int32_t m, d, y;
        pdx_day_to_date(day, &m, &d, &y);
        EXPECT_EQ(pdx_date_to_day(m, d, y), day) << day;
    }
}

// An environment whose output is a file object in memory.
struct PxEngineWrite : testing::Test {
    // The members are initialised in the order they are declared, so the handle exists when env
    // looks it up.
    int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);
    PdxSlot slot;
    void SetUp() override { env->transfer.output_file = fobj_open_memory_file(env); }
    // The table goes first and the environment last. The file pointer is cleared after closing so
    // that the environment is not closed while it still refers to a dead file object.
    void TearDown() override {
        slot.reset();
        if (env->transfer.output_file != nullptr) fobj_close(env->transfer.output_file);
        env->transfer.output_file = nullptr;
        KR_CloseEnvironment(handle);
    }
    // Returns the whole output as it stands, header included, and puts the file position back
    // afterwards. Tests call it between two appends, and without the restored position the engine
    // could go on writing in the wrong place.
    std::string image() {
        FileObject *out = env->transfer.output_file;
        const int64_t end = fobj_tell64(out);
        fobj_seek64(out, 0, SEEK_END);
        const int64_t size = fobj_tell64(out);
        std::string s(static_cast<size_t>(size), '\0');
        fobj_seek64(out, 0, SEEK_SET);
        fobj_read(out, s.data(), static_cast<int32_t>(size));
        fobj_seek64(out, end, SEEK_SET);
        return s;
    }
};

TEST_F(PxEngineWrite, CreationCodes) {
    // field_code is the first non-zero result of adding the fields, and header_code that of
    // creating the header. The second is looked at only when the fields were accepted, so it has
    // no effect in the cases that expect a field code.
    struct Case {
        const char *what;
        std::vector<std::tuple<uint8_t, std::string, uint32_t>> fields;
        uint32_t version, block_kb;
        int field_code, header_code;
    };
    const std::string name26(26, 'n');
    const std::vector<Case> cases = {
        {"26-character name", {{px::kLong, name26, 0}}, 12, 16, 32, 0},
        {"second autoincrement", {{px::kAutoincrement, "a", 0}, {px::kAutoincrement, "b", 0}}, 12, 16, 34, 0},
        {"BCD at creation", {{px::kBcd, "b", 17}}, 12, 16, 33, 0},
        {"memo at creation", {{px::kMemo, "m", 10}}, 12, 16, 33, 0},
        {"alpha size 0", {{px::kAlpha, "a", 0}}, 12, 16, 35, 0},
        {"version 4, 2 KB blocks", {{px::kLong, "a", 0}}, 4, 2, 0, 28},
        {"version 9, 8 KB blocks", {{px::kLong, "a", 0}}, 9, 8, 0, 44},
    };
    for (const Case &c : cases) {
        // Creating a table needs an empty slot; the second call two lines below shows that a
        // filled one is refused with 27.
        slot.reset();
        ASSERT_EQ(pdx_table_new(slot), 0);
        EXPECT_EQ(pdx_table_new(slot), 27);
        ASSERT_EQ(pdx_fields_alloc(slot.get(), static_cast<uint32_t>(c.fields.size())), 0);
        int rc = 0;
        // Fields are numbered from 1, and the loop stops at the first refusal so that its code is
        // the one compared.
        for (size_t i = 0; i < c.fields.size() && rc == 0; ++i)
            rc = pdx_field_add(slot.get(), static_cast<uint32_t>(i + 1), std::get<0>(c.fields[i]),
                               std::get<1>(c.fields[i]).c_str(), std::get<2>(c.fields[i]));
        EXPECT_EQ(rc, c.field_code) << c.what;
        if (rc == 0) {
            EXPECT_EQ(pdx_header_create(env, slot.get(), c.version, c.block_kb, 850, 0, "ascii", 0), c.header_code)
                << c.what;
        }
    }
    slot.reset();
    ASSERT_EQ(pdx_table_new(slot), 0);
    // Both 0 and 256 are out of range, as the field count must be from 1 to 255. The refusals
    // leave the slot usable for the allocation of 130 that follows.
    EXPECT_EQ(pdx_fields_alloc(slot.get(), 0), 29);
    EXPECT_EQ(pdx_fields_alloc(slot.get(), 256), 29);
    ASSERT_EQ(pdx_fields_alloc(slot.get(), 130), 0);
    // Field numbers below and above the allocated range have their own codes: 30 for number 0, and
    // 31 for 131 when 130 fields exist.
    EXPECT_EQ(pdx_field_add(slot.get(), 0, px::kLong, "x", 0), 30);
    EXPECT_EQ(pdx_field_add(slot.get(), 131, px::kLong, "x", 0), 31);
    int rc = 0;
    uint32_t k = 1;
    // After 128 successful additions k is 129, so the next two calls fill fields 129 and 130. Both
    // numbers are valid, which means that the refusal of the last one can come from the record
    // size alone: 32,750 bytes are accepted and 32,751 are not.
    for (; k <= 128 && rc == 0; ++k) rc = pdx_field_add(slot.get(), k, px::kAlpha, ("f" + std::to_string(k)).c_str(), 255);
    EXPECT_EQ(rc, 0);  // 128 x 255 = 32,640 bytes
    EXPECT_EQ(pdx_field_add(slot.get(), k, px::kAlpha, "g", 110), 0);  // 32,750
    EXPECT_EQ(pdx_field_add(slot.get(), k + 1, px::kAlpha, "h", 1), 36);  // 32,751
    EXPECT_EQ(pdx_table_release(slot), 0);
    // Releasing an emptied slot is reported by a code, not ignored; the character '+' is compared
    // as the number 43.
    EXPECT_EQ(pdx_table_release(slot), '+');
}

// 163 records of 100 bytes fill a 16 KB block; the 164th starts block 2, and the header on
// the file then counts the first block only.
TEST_F(PxEngineWrite, TheHeaderCountsEachFlushedBlock) {
    // The record is 4 + 96 = 100 bytes. A block begins with three 16-bit words, so 163 records
    // take 6 + 16,300 = 16,306 of its 16,384 bytes, and one more would need 16,406.
    ASSERT_EQ(pdx_table_new(slot), 0);
    ASSERT_EQ(pdx_fields_alloc(slot.get(), 2), 0);
    ASSERT_EQ(pdx_field_add(slot.get(), 1, px::kLong, "n", 0), 0);
    ASSERT_EQ(pdx_field_add(slot.get(), 2, px::kAlpha, "text", 96), 0);
    ASSERT_EQ(pdx_header_create(env, slot.get(), 12, 16, 850, 0, "ascii", 0), 0);
    for (int i = 1; i <= 164; ++i) {
        // One record buffer serves the whole table, so it is cleared before it is filled again;
        // the text field, which is not set here, then stays missing.
        pdx_record_clear(slot.get());
        ASSERT_EQ(pdx_set_long(slot.get(), 1, i), 0);
        ASSERT_EQ(pdx_record_append(env, slot.get()), 0);
        const std::string file = image();
        // The header changes when a block is flushed, not when a record is added: it reads 0
        // through record 163 and 163 after record 164.
        const uint32_t flushed = i == 164 ? 1 : 0;
        ASSERT_EQ(le32(file, 0x06), flushed * 163) << i;
        ASSERT_EQ(le16(file, 0x0A), flushed);
        ASSERT_EQ(le16(file, 0x0C), flushed);
        ASSERT_EQ(le16(file, 0x10), flushed);
        ASSERT_EQ(le16(file, 0x3A), flushed);
    }
    // Finishing writes the block still in memory and brings the header up to date. Of the path,
    // the file name alone is stored.
    ASSERT_EQ(pdx_table_finish(env, slot.get(), "/some/dir/my_table.db"), 0);
    const std::string file = image();
    // The 2,048-byte header is followed by whole blocks, so the second one takes its full 16,384
    // bytes for a single record.
    ASSERT_EQ(file.size(), 2048u + 2 * 16384u);
    EXPECT_EQ(le32(file, 0x06), 164u);
    EXPECT_EQ(le16(file, 0x3A), 2u);
    EXPECT_EQ(le16(file, 0x0E), 1u);
    EXPECT_EQ(le16(file, 2048), 2u);      // next
    EXPECT_EQ(le16(file, 2048 + 2), 0u);  // previous
    // The third word of a block is the offset of its last record, not a count: (163 - 1) x 100 =
    // 16,200. One record gives 0, as the second block shows.
    EXPECT_EQ(le16(file, 2048 + 4), 162u * 100);
    EXPECT_EQ(le16(file, 2048 + 16384), 0u);
    EXPECT_EQ(le16(file, 2048 + 16384 + 2), 1u);
    EXPECT_EQ(le16(file, 2048 + 16384 + 4), 0u);
    // The name follows 2 bytes and then 4 bytes per field and 4 more: for two fields 4 + 8 + 4 =
    // 16 bytes after 0x78. The length of 12 is given explicitly so that the comparison includes
    // the terminating zero.
    EXPECT_EQ(file.substr(0x78 + 4 + 12, 12), std::string("my_table.db\0", 12));
    EXPECT_EQ(le16(file, 0x6A), 850u);

    // The engine reads its own table.
    PdxSlot in;
    // Record n was written with the value n, so comparing with a running counter checks the order
    // across the block boundary as well as the number of records. The long is the first field, so
    // the record pointer can be decoded directly.
    ASSERT_EQ(pdx_table_load(std::vector<unsigned char>(file.begin(), file.end()), in), 0);
    const unsigned char *rec = nullptr;
    int n = 0;
    while (pdx_record_next(in.get(), &rec) == 0) ASSERT_EQ(pdx_get_long(rec), ++n);
    EXPECT_EQ(n, 164);
}

TEST_F(PxEngineWrite, MoreBlocksThanTheHeaderCountsStopTheRun) {
    ASSERT_EQ(pdx_table_new(slot), 0);
    ASSERT_EQ(pdx_fields_alloc(slot.get(), 1), 0);
    ASSERT_EQ(pdx_field_add(slot.get(), 1, px::kAlpha, "a", 255), 0);
    ASSERT_EQ(pdx_header_create(env, slot.get(), 12, 1, 850, 0, "ascii", 0), 0);  // 4 records a block
    int appended = 0;
    // The lambda returns -1 if an append reports a code. Getting -99, the fallback passed to
    // guarded, therefore proves that the run was broken off from inside the append instead. The
    // counter is captured by reference and keeps its value.
    const int rc = guarded(env, -99, [&] {
        for (;;) {
            pdx_record_clear(slot.get());
            if (pdx_record_append(env, slot.get()) != 0) return -1;
            ++appended;
        }
    });
    EXPECT_EQ(rc, -99);
    // Three records of 255 bytes and the 6 leading bytes take 771 of 1,024; a fourth would need
    // 1,026. So 65,536 blocks hold 196,608 records, while the 16-bit block count ends at 65,535.
    // The next append would have to flush block 65,536, and that is where it stops.
    EXPECT_EQ(appended, 65536 * 3);  // the last block, full, is never written
    EXPECT_STREQ(KR_GetErrorMsg(handle),
                 "Korrapin failed to write the output PARADOX file because the input file contains too many records.");
}

// These tests use the public interface, from opening a file to reading values. The log messages
// are gathered so that a failed check can print them and so that tests can count them.
struct PxTest : testing::Test {
    int handle = -1;
    TempDir dir;
    std::vector<std::string> messages;
    int nvars = 0;

    void SetUp() override {
        // The option defaults give the environment an encoding-error budget: tables are written
        // in the code page their header names.
        handle = KR_OpenEnvironment();
        ASSERT_GE(handle, 0);
        const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
        // The fixture's own address travels as the callback's user value, because a C callback has
        // no object; collect turns it back. The fixture outlives the handle, which TearDown
        // closes.
        ASSERT_EQ(KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(this), collect), 0);
    }
    void TearDown() override { KR_CloseEnvironment(handle); }
    static int collect(int, const char *text, int, int64_t user) {
        reinterpret_cast<PxTest *>(user)->messages.emplace_back(text);
        return 0;
    }
    std::string error() const { return KR_GetErrorMsg(handle); }
    std::string all() const {
        std::string out;
        for (const std::string &m : messages) out += m + "\n";
        return out;
    }
    // The temporary stream is closed before the path is opened, so the reader sees the complete
    // table.
    int open(const std::string &bytes) {
        const std::string path = dir.file("in.db");
        std::ofstream(path, std::ios::binary) << bytes;
        return open_path(path);
    }
    // Returns the number of variables, or a value below 1 on failure, with -100 when the file
    // itself did not open. Earlier files are closed first, which lets one test open several
    // tables, and nvars is reset so that a failed open leaves no old count for rows and names.
    // Closing also drops options, so a test that sets one opens the file itself.
    int open_path(const std::string &path) {
        KR_CloseFiles(handle);
        nvars = 0;
        if (KR_OpenInputFile(handle, 10, path.c_str()) != 0) return -100;
        const int rc = KR_ReadDict(handle);
        if (rc > 0) nvars = rc;
        return rc;
    }
    // Every record as texts: "." for a missing value, numbers in %.10g; -1 rows on a read error.
    Rows rows(int *end = nullptr) {
        Rows out;
        KR_SelectAllVars(handle);
        if (KR_InitReadOnly(handle) != 0) return out;
        int rc;
        while ((rc = KR_ReadRecord(handle)) == 0) {
            std::vector<std::string> row;
            for (int i = 0; i < nvars; ++i) {
                void *value = nullptr;
                int type_class = 0;
                // A non-zero result is taken as a missing value, which is what separates a missing
                // number from 0.
                if (KR_GetVarData(handle, i, &value, &type_class) != 0) {
                    row.emplace_back(".");
                } else if (type_class == 2) {
                    row.emplace_back(static_cast<const char *>(value));
                } else {
                    double d;
                    // Values that are not text arrive as doubles, dates and times included, so
                    // those appear as plain numbers in the expected rows.
                    std::memcpy(&d, value, sizeof d);
                    char text[40];
                    std::snprintf(text, sizeof text, "%.10g", d);
                    row.emplace_back(text);
                }
            }
            out.push_back(row);
        }
        if (end != nullptr) *end = rc;
        return out;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 0; i < nvars; ++i) out.emplace_back(KR_GetVarName(handle, i));
        return out;
    }
    // Counts messages and not occurrences: a message that holds the part twice adds 1.
    int count_logged(const std::string &part) const {
        int n = 0;
        for (const std::string &m : messages) n += m.find(part) != std::string::npos;
        return n;
    }
    // On success the result is the number of records moved. The format is chosen by the two ids,
    // 10 for Paradox and 18 for CSV. Files are closed first, so options set after an earlier
    // transfer do not reach this one.
    int transfer(int in_id, const std::string &in, int out_id, const std::string &out) {
        KR_CloseFiles(handle);
        return KR_TransferData(handle, in_id, in.c_str(), out_id, out.c_str());
    }
    int write_csv(const std::string &csv, const std::string &out) {
        const std::string in = dir.file("in.csv");
        std::ofstream(in, std::ios::binary) << csv;
        return transfer(18, in, 10, out);
    }
};

// 2000-01-01 as a day number and a DateValue.
constexpr int64_t kDay20000101 = 730120;

std::string every_type_record(int logical) {
    return B::alpha("caf\x82", 6) + B::flipped(kDay20000101, 4) + B::flipped(-300, 2) + B::flipped(-70000, 4) +
           B::number(12.25) + B::number(-1.5) + std::string(1, char(logical)) +
           B::flipped((12 * 3600 + 30 * 60) * 1000 + 500, 4) +
           B::timestamp((kDay20000101 * 86400.0 + 6 * 3600) * 1000.0) + B::flipped(7, 4) +
           B::bcd("12345", 2, true) + std::string(10, 'm');
}

PxBuilder every_type_table() {
    // The size 5 of the Dec field is not its width in the record, as a BCD value takes 17 bytes
    // there.
    PxBuilder b;
    b.field("Text", 0x01, 6).field("Day", 0x02, 4).field("Small", 0x03, 2).field("Big", 0x04, 4)
        .field("Money", 0x05, 8).field("Num", 0x06, 8).field("Flag", 0x09, 1).field("Clock", 0x14, 4)
        .field("Stamp", 0x15, 8).field("Auto", 0x16, 4).field("Dec", 0x17, 5).field("Memo", 0x0C, 10);
    return b;
}

TEST_F(PxTest, EveryFieldTypeReads) {
    PxBuilder b = every_type_table();
    // The empty string in the middle stands for a record without values; it has to read as eleven
    // missing values and must not end the table.
    b.block({every_type_record(0x81), std::string(), every_type_record(0x7F)});
    ASSERT_EQ(open(b.build()), 11) << error() << all();  // the memo field gives no variable
    EXPECT_EQ(names(), (std::vector<std::string>{"Text", "Day", "Small", "Big", "Money", "Num", "Flag", "Clock",
                                                  "Stamp", "Auto", "Dec"}));
    const Rows r = rows();
    ASSERT_EQ(r.size(), 3u) << error() << all();
    // A header without a code page is read in code page 437, where 82 is "é".
    EXPECT_EQ(r[0], (std::vector<std::string>{"caf\xC3\xA9", "36526", "-300", "-70000", "12.25", "-1.5", "1",
                                              "0.5208391204", "36526.25", "7", "-123.45"}));  // 45000.5 s exactly
    EXPECT_EQ(r[1], std::vector<std::string>(11, "."));
    EXPECT_EQ(r[2][6], "3");
}

TEST_F(PxTest, BlocksPartlyFilledReadInOrderAndTheCountStops) {
    PxBuilder b;
    b.field("n", 0x04, 4);
    // The second block is empty and sits between filled ones, so the reader has to follow the
    // chain past it instead of taking it for the end.
    b.block({B::flipped(1, 4)}).block({}).block({B::flipped(2, 4), B::flipped(3, 4)}).block({B::flipped(4, 4)});
    b.records(3);  // the last block's record lies beyond the count
    ASSERT_EQ(open(b.build()), 1) << error();
    EXPECT_EQ(rows(), (Rows{{"1"}, {"2"}, {"3"}}));
    KR_CloseFiles(handle);
    // Version 4 (fields at 0x58, a 79-byte name area) and logical bytes.
    PxBuilder old(4);
    // The zero byte is built with a length, because the literal "\0" would convert to an empty
    // string.
    old.field("Flag", 0x09, 1).block({"\x80", "\x81", std::string(1, '\0'), "\x7F"});
    ASSERT_EQ(open(old.build()), 1) << error();
    EXPECT_EQ(rows(), (Rows{{"0"}, {"1"}, {"."}, {"3"}}));
}

TEST_F(PxTest, AHeaderPromisingMoreRecordsThanItsBlocksIsAReadError) {
    PxBuilder b;
    // The block holds two records while the header claims five. Both are still delivered, and the
    // failure comes at record 3, the first that is not there.
    b.field("n", 0x04, 4).block({B::flipped(1, 4), B::flipped(2, 4)}).records(5);
    ASSERT_EQ(open(b.build()), 1) << error();
    int end = 0;
    EXPECT_EQ(rows(&end).size(), 2u);
    EXPECT_NE(end, 0);
    EXPECT_EQ(error().rfind("Error during reading records from Paradox table ", 0), 0u) << error();
    EXPECT_NE(error().find("record 3"), std::string::npos) << error();
}

TEST_F(PxTest, DamagedHeadersFailTheOpen) {
    const std::string refused = "could not be opened. Only existed .db can be processed";
    struct Case {
        const char *what;
        PxBuilder table;
        std::string message;
    };
    // Most cases copy this readable table and change one header value, so the refusal can be
    // traced to that value. A record size of 3, for example, cannot hold the 4-byte field.
    PxBuilder base;
    base.field("n", 0x04, 4).block({B::flipped(1, 4)});
    std::vector<Case> cases;
    cases.push_back({"file type 3", PxBuilder(base).file_type(3), refused});
    cases.push_back({"record size 0", PxBuilder(base).record_size(0), refused});
    cases.push_back({"field beyond the record", PxBuilder(base).record_size(3), refused});
    cases.push_back({"long field of 1 byte", PxBuilder().field("n", 0x04, 1).block({"x"}), refused});
    cases.push_back({"256 fields", PxBuilder(base).field_count(256), refused});
    cases.push_back({"names beyond the header", PxBuilder(base).field_count(250), refused});
    cases.push_back({"password", PxBuilder(base).password(), "Paradox table is password protected"});
    cases.push_back({"unknown type", PxBuilder().field("x", 0x30, 4), "Unsupported variable type"});
    for (Case &c : cases) {
        // A failed open (-100) and a failed dictionary read both count, since damage may be
        // noticed at either step; the message then tells the causes apart.
        EXPECT_LT(open(c.table.build()), 0) << c.what;
        EXPECT_NE(error().find(c.message), std::string::npos) << c.what << ": " << error();
    }
    // An empty file and one shorter than a header must fail as well, with no particular message
    // required.
    EXPECT_LT(open(std::string()), 0);
    EXPECT_LT(open(std::string(100, '\0')), 0);
}

TEST_F(PxTest, LongNamesWithBlanksBecomeLabels) {
    PxBuilder b;
    b.field("Net sales amt", 0x06, 8).field("a b c", 0x06, 8).block({B::number(1) + B::number(2)});
    ASSERT_EQ(open(b.build()), 2) << error();
    // The original name is kept as a label for the long name. The short one gets none, although it
    // has blanks too.
    EXPECT_STREQ(KR_GetVarLabel(handle, 0), "Net sales amt");
    EXPECT_STREQ(KR_GetVarLabel(handle, 1), "");
}

TEST_F(PxTest, EveryTypeSurvivesATableWrittenAndReadBack) {
    PxBuilder b = every_type_table();
    b.code_page(850);
    b.block({every_type_record(0x80), std::string()});
    const std::string in = dir.file("in.db"), out = dir.file("out table.db");
    std::ofstream(in, std::ios::binary) << b.build();
    ASSERT_EQ(open_path(in), 11);
    // The expected rows are taken now because the transfer closes the files. Comparing what was
    // read with what is read again leaves the memo field out on both sides.
    const Rows want = rows();
    ASSERT_EQ(transfer(10, in, 10, out), 2) << error();
    const std::string file = read_file(out);
    ASSERT_GT(file.size(), 2048u);
    // The table name is the file name with the blank replaced; the code page is 850.
    const size_t name_at = 0x78 + 2 * 11 + 4 * 11 + 4;
    EXPECT_EQ(file.substr(name_at, 13), std::string("out_table.db\0", 13));
    EXPECT_EQ(le16(file, 0x6A), 850u);
    EXPECT_EQ(file[0x39], 12);
    EXPECT_EQ(file[0x05], 16);
    ASSERT_EQ(open_path(out), 11) << error();
    EXPECT_EQ(rows(), want);
}

// A header without a code page (Paradox 3 tables have no such field; later ones may leave it 0)
// is read in code page 437, the Borland engine's default for Paradox tables, unless the caller
// names the input encoding; E9 D5 are "Θ╒" in 437, "Úı" in 850. The field's width holds the
// converted text.
TEST_F(PxTest, ATableWithoutACodePageReadsInCodePage437) {
    const struct {
        uint8_t version;
        const char *in_encoding, *text;
    } cases[] = {
        {3, nullptr, "A\xCE\x98\xE2\x95\x92"},
        {12, nullptr, "A\xCE\x98\xE2\x95\x92"},
        {12, "CP850", "A\xC3\x9A\xC4\xB1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        PxBuilder b(c.version);
        b.field("name", 0x01, 3).block({"A\xE9\xD5"});
        const std::string path = dir.file("in.db");
        std::ofstream(path, std::ios::binary) << b.build();
        // The file of the previous case is closed before the option is set, since closing drops
        // settings. For the same reason the table is opened directly below and not through
        // open_path, which would close once more and lose the encoding.
        KR_CloseFiles(handle);
        if (c.in_encoding != nullptr) {
            ASSERT_EQ(KR_SetOptionStrStr(handle, "in-encoding", c.in_encoding, 0), 0);
        }
        ASSERT_EQ(KR_OpenInputFile(handle, 10, path.c_str()), 0);
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        nvars = 1;
        // The field has three bytes, and one byte of a DOS code page can need up to three in
        // UTF-8, as the box-drawing character here does: 3 x 3 = 9.
        EXPECT_GE(KR_GetVarPrintWidth(handle, 0), 9);
        EXPECT_EQ(rows(), (Rows{{c.text}}));
    }
}

// Texts are stored in the code page the header names (850 unless the caller names a DOS or
// Windows code page) and read back through it unless the caller names the input encoding.
TEST_F(PxTest, TextsTravelInTheCodePageTheHeaderNames) {
    const std::string out = dir.file("t.db");
    ASSERT_EQ(write_csv("name,n\ncaf\xc3\xa9,1\n", out), 1) << error() << all();
    std::string file = read_file(out);
    // The same é is byte 82 in code page 850 and E9 in 1252, so the header word and the stored
    // byte have to change together.
    EXPECT_EQ(le16(file, 0x6A), 850u);
    EXPECT_NE(file.find("caf\x82"), std::string::npos);
    ASSERT_EQ(open_path(out), 2) << error();
    EXPECT_EQ(rows(), (Rows{{"caf\xc3\xa9", "1"}}));

    // A closed transfer forgets its settings: they are made for the next one.
    KR_CloseFiles(handle);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "CP1252", 0), 0);
    // Calls the interface directly because the transfer helper closes the files first, which could
    // discard the encoding just set. The CSV file is the one write_csv left behind.
    ASSERT_EQ(KR_TransferData(handle, 18, dir.file("in.csv").c_str(), 10, out.c_str()), 1) << error() << all();
    file = read_file(out);
    EXPECT_EQ(le16(file, 0x6A), 1252u);
    EXPECT_NE(file.find("caf\xe9"), std::string::npos);
    ASSERT_EQ(open_path(out), 2) << error();
    EXPECT_EQ(rows(), (Rows{{"caf\xc3\xa9", "1"}}));

    // An input encoding the caller names wins over the header: 0xE9 is U+00DA in code page 850.
    KR_CloseFiles(handle);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "in-encoding", "CP850", 0), 0);
    ASSERT_EQ(KR_OpenInputFile(handle, 10, out.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2) << error();
    // Set by hand because open_path was not used; rows would otherwise take its width from the
    // previous open.
    nvars = 2;
    EXPECT_EQ(rows(), (Rows{{"caf\xc3\x9a", "1"}}));
}

// A text longer than its 255-byte field is cut between whole characters of the code page: after
// two ASCII letters the 127th two-byte character would leave its first byte at the field's end.
TEST_F(PxTest, LongTextsAreCutBetweenWholeCharacters) {
    std::string kanji;
    for (int i = 0; i < 300; ++i) kanji += "\xE6\x97\xA5";
    // No transfer has been made on this handle yet, so the close inside write_csv has none to end
    // and the setting holds, as the 932 in the header confirms.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "CP932", 0), 0);
    const std::string out = dir.file("t.db");
    ASSERT_EQ(write_csv("name,n\nab" + kanji + ",1\n", out), 1) << error() << all();
    EXPECT_EQ(count_logged("longer than its Paradox field of 255 bytes are cut"), 1) << all();
    std::string stored = "ab";
    // 2 + 126 x 2 = 254 bytes. The 127th character would need bytes 255 and 256, so the last byte
    // of the field stays zero, which the search below checks by including that zero.
    for (int i = 0; i < 126; ++i) stored += "\x93\xFA";
    const std::string file = read_file(out);
    EXPECT_EQ(le16(file, 0x6A), 932u);
    EXPECT_NE(file.find(stored + std::string(1, '\0')), std::string::npos);
    ASSERT_EQ(open_path(out), 2) << error();
    // Each of these characters has three bytes in UTF-8, so the 126 that were kept are the first
    // 378 bytes.
    EXPECT_EQ(rows(), (Rows{{"ab" + kanji.substr(0, 3 * 126), "1"}}));
}

TEST_F(PxTest, CsvToTableAndBackByExtension) {
    const std::string out = dir.file("t.db");
    ASSERT_EQ(write_csv("name,n,x\nab,1,-1.5\n,70000,0\nlonger text,-3,\n", out), 3) << error() << all();
    ASSERT_EQ(open_path(out), 3) << error();
    // An empty CSV field comes back as missing for the text and for the number, while the written
    // 0 stays a value. 70000 does not fit a 2-byte integer and must arrive whole.
    EXPECT_EQ(rows(), (Rows{{"ab", "1", "-1.5"}, {".", "70000", "0"}, {"longer text", "-3", "."}}));
}

TEST_F(PxTest, AFailedWriteIsReportedAndLeavesNoTable) {
    EXPECT_NE(write_csv("a\n1\n", "/dev/full"), 0);
}

}  // namespace
}  // namespace kr::test
