// The shared string table of the Excel writers: the hash, indexes in order of first use, keys of
// text and kind, growth, and the BIFF8 form (SST, CONTINUE and EXTSST records), which is parsed
// here by the format's rules and read back through the library's xls reader inside a workbook.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "formats/sheets_db/shared_strings.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "support/biff_builder.h"
#include "support/biff_compound.h"
#include "support/file_contents.h"
#include "support/worksheet_dump.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct SharedStringsTest : WriterFixture {
    SharedStringTable *table = nullptr;
    void SetUp() override {
        WriterFixture::SetUp();
        ASSERT_EQ(mem_general_arena_create(env), 0);
        env->option_slots[kSlotEncErrorLimit] = 100;  // the option's default
        table = sst_create(env);
    }
    void TearDown() override {
        sst_destroy(table);
        WriterFixture::TearDown();
    }

    // The table's BIFF8 records as written into a file.
    Bytes biff8() {
        const std::string path = dir.file("sst.bin");
        FileObject *out = fobj_open(env, path.c_str(), "wb", 8192);
        EXPECT_NE(out, nullptr);
        try {
            EXPECT_EQ(sst_write_biff8(table, out), 0);
        } catch (const FatalError &) {
            ADD_FAILURE() << current_message(env);
        }
        EXPECT_EQ(fobj_close(out), 0);
        return test::read_file_bytes(path);
    }
};

uint16_t u16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t u32(const Bytes &b, size_t at) { return u16(b, at) | (static_cast<uint32_t>(u16(b, at + 2)) << 16); }

struct Record {
    uint16_t type;
    Bytes body;
};

std::vector<Record> records_of(const Bytes &b) {
    std::vector<Record> out;
    for (size_t at = 0; at + 4 <= b.size();) {
        const size_t n = u16(b, at + 2);
        out.push_back({u16(b, at), Bytes(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 4 + n))});
        at += 4 + n;
    }
    return out;
}

// The strings of SST and its CONTINUE records as UTF-16 units (8-bit characters widened), by the
// format's rules; any break of them fails the test.
std::vector<std::u16string> parse_sst(const std::vector<Record> &records, uint32_t *total, uint32_t *unique) {
    std::vector<std::u16string> out;
    EXPECT_EQ(records.at(0).type, 0x00FC);
    *total = u32(records[0].body, 0);
    *unique = u32(records[0].body, 4);
    size_t r = 0, at = 8;
    while (out.size() < *unique) {
        if (at == records[r].body.size()) {
            ++r, at = 0;
            if (r >= records.size() || records[r].type != 0x003C) {
                ADD_FAILURE() << "strings missing";
                return out;
            }
        }
        const Bytes &body = records[r].body;
        EXPECT_LE(at + 3, body.size()) << "a string header split at string " << out.size();
        if (at + 3 > body.size()) return out;
        uint32_t count = u16(body, at);
        bool wide = (body[at + 2] & 1) != 0;
        at += 3;
        std::u16string s;
        while (count > 0) {
            if (at == records[r].body.size()) {
                ++r;
                EXPECT_EQ(records.at(r).type, 0x003C);
                wide = (records[r].body.at(0) & 1) != 0;  // the flags byte starts every continued piece
                at = 1;
            }
            const Bytes &piece = records[r].body;
            const size_t unit = wide ? 2 : 1;
            EXPECT_EQ((piece.size() - at) % unit == 0 || (piece.size() - at) / unit >= count, true)
                << "a 16-bit character split";
            const size_t n = std::min<size_t>(count, (piece.size() - at) / unit);
            for (size_t k = 0; k < n; ++k, at += unit) s.push_back(wide ? u16(piece, at) : piece[at]);
            count -= static_cast<uint32_t>(n);
        }
        out.push_back(s);
    }
    return out;
}

std::u16string utf16_of(const std::string &utf8) {
    const Bytes b = utf16le(utf8);
    std::u16string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(static_cast<char16_t>(b[i] | (b[i + 1] << 8)));
    return s;
}

TEST_F(SharedStringsTest, HashOfAbc) {
    EXPECT_EQ(sst_hash("abc"), 165);
    EXPECT_EQ(sst_hash(""), 0);
}

TEST_F(SharedStringsTest, IndexesInOrderOfFirstUseKeyedByTextAndKind) {
    EXPECT_EQ(sst_add(table, "x", 1), 0);
    EXPECT_EQ(sst_add(table, "x", 1), 0);
    uint32_t total = 0;
    EXPECT_EQ(sst_counts(table, &total), 1);
    EXPECT_EQ(total, 2u);
    // The empty text is a blank of kind 1.
    EXPECT_EQ(sst_add(table, "", 0), 1);
    EXPECT_EQ(sst_add(table, " ", 1), 1);
    EXPECT_EQ(sst_add(table, " ", 0), 2);
    uint32_t kind = 9;
    EXPECT_STREQ(sst_entry(table, 1, &kind), " ");
    EXPECT_EQ(kind, 1u);
    EXPECT_STREQ(sst_entry(table, 3, &kind), "");
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(sst_counts(table, &total), 3);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(sst_counts(nullptr, &total), 0);
    EXPECT_EQ(total, 5u);
}

TEST_F(SharedStringsTest, The256thTextGrowsTheArrayBy255) {
    for (int i = 0; i < 255; ++i) sst_add(table, ("t" + std::to_string(i)).c_str(), 2);
    EXPECT_EQ(table->capacity, 255u);
    EXPECT_EQ(sst_add(table, "t255", 4), 255);
    EXPECT_EQ(table->capacity, 510u);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(std::string(sst_entry(table, i, nullptr)), "t" + std::to_string(i));
    EXPECT_EQ(sst_add(table, "t17", 2), 17);
}

TEST_F(SharedStringsTest, EightThousandStringsAcrossContinueRecords) {
    std::vector<std::string> texts;
    for (int i = 0; i < 8000; ++i) {
        std::string t = i % 3 == 0 ? "s" : i % 3 == 1 ? "Zo\xC3\xAB" : "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
        t += std::to_string(i);
        if (i % 997 == 0) t += std::string(5000 + i % 7, 'a' + i % 26);  // long ones run over records
        texts.push_back(t);
    }
    for (const std::string &t : texts) sst_add(table, t.c_str(), static_cast<uint32_t>(t.size()));
    sst_add(table, texts[5].c_str(), static_cast<uint32_t>(texts[5].size()));
    const std::vector<Record> records = records_of(biff8());
    ASSERT_GT(records.size(), 3u);
    for (const Record &r : records) EXPECT_LE(r.body.size(), 8224u);
    uint32_t total = 0, unique = 0;
    const std::vector<std::u16string> parsed = parse_sst(records, &total, &unique);
    EXPECT_EQ(total, 8001u);
    EXPECT_EQ(unique, 8000u);
    ASSERT_EQ(parsed.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(parsed[i], utf16_of(texts[i])) << i;
    // Full records are full: every record before the last SST piece holds 8,224 bytes but for a
    // string header or a 16-bit character that did not fit.
    for (size_t i = 0; i + 2 < records.size(); ++i) EXPECT_GE(records[i].body.size(), 8224u - 4) << i;

    const Record &ext = records.back();
    EXPECT_EQ(ext.type, 0x00FF);
    const uint16_t per_bucket = u16(ext.body, 0);
    EXPECT_EQ(per_bucket, 16);  // 8000 / 8 x 12 + 6 would not fit a record
    EXPECT_EQ(ext.body.size(), 2u + 8u * (8000u / 16u));
    EXPECT_EQ(u32(ext.body, 2), 12u);  // the first string: behind the record header and the counts
    EXPECT_EQ(u16(ext.body, 6), 12u);
}

// Readers decode the characters of each record on their own: a character outside the BMP that
// met a record's end would leave half a surrogate pair on either side (xlrd stops at it, Gnumeric
// drops the rest of the text). With a lead of one to four ASCII letters one of the texts meets
// each record end at an odd unit.
TEST_F(SharedStringsTest, CharactersOutsideTheBmpStayWholeInTheirRecord) {
    std::string emoji;
    for (int i = 0; i < 9000; ++i) emoji += "\xF0\x9F\x98\x80";
    std::vector<std::string> texts;
    for (int lead = 1; lead <= 4; ++lead) texts.push_back(std::string(static_cast<size_t>(lead), 'x') + emoji);
    for (const std::string &t : texts) sst_add(table, t.c_str(), static_cast<uint32_t>(t.size()));
    const std::vector<Record> records = records_of(biff8());
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        const Bytes &b = records[i].body;
        ASSERT_GE(b.size(), 2u);
        const uint16_t last = u16(b, b.size() - 2);
        EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "record " << i << " ends inside a surrogate pair";
    }
    uint32_t total = 0, unique = 0;
    const std::vector<std::u16string> parsed = parse_sst(records, &total, &unique);
    ASSERT_EQ(parsed.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(parsed[i], utf16_of(texts[i])) << i;
}

TEST_F(SharedStringsTest, ExtsstOfTwentyStrings) {
    for (int i = 0; i < 20; ++i) sst_add(table, std::to_string(i).c_str(), 1);
    const std::vector<Record> records = records_of(biff8());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].type, 0x00FF);
    EXPECT_EQ(records[1].body.size(), 18u);
    EXPECT_EQ(u16(records[1].body, 0), 8);
    // The second bucket begins at string 8: behind the record header, the two counts and eight
    // strings of 5 bytes (header and one 16-bit digit), in the file and in its record alike.
    EXPECT_EQ(u32(records[1].body, 10), 52u);
    EXPECT_EQ(u16(records[1].body, 14), 52u);
}

TEST_F(SharedStringsTest, ReadBackThroughTheXlsReader) {
    std::vector<std::string> texts = {"name"};
    for (int i = 1; i < 8000; ++i) texts.push_back((i % 2 ? "Zo\xC3\xAB " : "\xE6\x97\xA5 ") + std::to_string(i));
    texts[4000] += std::string(9000, 'q');
    for (const std::string &t : texts) sst_add(table, t.c_str(), static_cast<uint32_t>(t.size()));
    const Bytes sst = biff8();

    BiffBuilder globals(8);
    globals.bytes.insert(globals.bytes.end(), sst.begin(), sst.end());
    BiffBuilder sheet(8);
    sheet.dimensions(static_cast<uint32_t>(texts.size()), 1);
    for (uint32_t i = 0; i < texts.size(); ++i) sheet.labelsst(static_cast<uint16_t>(i), 0, i);
    const std::string path = dir.file("sst.xls");
    const Bytes workbook = wrap_compound(build_workbook(8, globals, {{"Sheet1", sheet}}));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(workbook.data()),
                                                static_cast<std::streamsize>(workbook.size()));
    const WorksheetDump d = dump_worksheet(48, path);
    ASSERT_EQ(d.names, std::vector<std::string>{"name"});
    ASSERT_EQ(d.rows.size(), texts.size() - 1);
    for (size_t i = 1; i < texts.size(); ++i) EXPECT_EQ(d.rows[i - 1][0], "S:" + texts[i]) << i;
}

}  // namespace
}  // namespace kr::test
