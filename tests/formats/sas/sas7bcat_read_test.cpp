// SAS format catalogs: loading in the three layouts, the header and directory checks, block
// chains, the queries (find, count, fetch under selectors), number decoding, labels, and hostile
// fields that point outside the file.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/memory.h"
#include "formats/sas/sas7bcat_layout.h"
#include "formats/sas/sas7bcat_read.h"
#include "formats/sas/sas7bdat_layout.h"
#include "formats/sas/sas7bdat_read.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/transcoder.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/sas7bcat_builder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::CatBuilder;
using test::CatFormat;

// The status callback takes no context argument, so its texts collect in this global. SetUp
// empties it, and a test that loads several catalogs clears it again wherever it compares the
// whole list.
std::vector<std::string> g_status;
void record_status(const char *text, int32_t) { g_status.emplace_back(text); }

// The fixture owns one catalog slot that the tests fill through load or directly through
// sascat_read_catalog. The reader refuses an occupied slot, so whoever reads again has to close
// first. The helpers fold a result and an error code into one integer: zero or above is the
// result, below zero is the negated code.
struct CatalogTest : test::MessageEnv {
    std::unique_ptr<SasCatalog> cat;

    void SetUp() override {
        MessageEnv::SetUp();
        mem_general_arena_create(env);
        g_status.clear();
    }
    void TearDown() override {
        // The catalog is closed while the environment still stands. The slot may already be null
        // here, since some tests close it themselves.
        sascat_close(&cat);
        MessageEnv::TearDown();
    }
    // Closing first lets a test call this in a loop. The result of that close is dropped on
    // purpose: after a refused file the slot still holds a catalog without entries, and closing
    // that answers kCatNoEntries. The argument is often a temporary, as in load(b.build()), which
    // is gone before the first query runs, so the queries cannot depend on these bytes staying
    // alive.
    int32_t load(const std::string &bytes) {
        sascat_close(&cat);
        return sascat_read_catalog_bytes(env, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                                         &cat, record_status);
    }
    // Valid indexes start at 1, so a positive answer is an index and a negative one an error: code
    // 20 comes back as -20. Passing v also links that variable to the format found.
    int32_t find(const char *name, Variable *v = nullptr) {
        int32_t index = 0;
        CatalogEntryInfo info;
        const int32_t code = sascat_find_format(env, cat.get(), name, &info, &index, v);
        return code == 0 ? index : -code;
    }
    int32_t count(int32_t index, uint8_t selector) {
        // Starting at -1 keeps a call that reports success without storing a count from passing
        // for an empty result.
        int32_t n = -1;
        const int32_t code = sascat_count_items(cat.get(), index, selector, &n);
        return code == 0 ? n : -code;
    }
    // The items of a format as "start..end=label" lines (numbers decoded).
    std::vector<std::string> items(const char *name, uint8_t selector = kSelectOneToOne) {
        const int32_t index = find(name);
        EXPECT_GT(index, 0) << name;
        // Counting comes before fetching because the fetch compares its capacity with the count
        // stored by the last sascat_count_items on that format.
        const int32_t n = count(index, selector);
        EXPECT_GE(n, 0) << name;
        // The checks above do not stop the function, so this return is needed: a negative n cast
        // to size_t would ask for an enormous vector.
        if (index <= 0 || n <= 0) return {};
        std::vector<CatalogItemRecord> r(static_cast<size_t>(n));
        EXPECT_EQ(sascat_read_items(cat.get(), index, selector, n, r.data()), 0);
        std::vector<std::string> out;
        for (const CatalogItemRecord &x : r) out.push_back(show(x));
        return out;
    }
    // Renders one record as text, such as "65..1e+300=Senior/2". A null pointer prints as "-",
    // which sets the item for all other values apart from an empty character value, printed as
    // nothing. Flags are added in decimal, and only when one is set.
    static std::string show(const CatalogItemRecord &x) {
        auto value = [&](const unsigned char *p, int32_t n) {
            if (p == nullptr) return std::string("-");
            if (x.kind_bit == 1) {
                char b[32];
                // %g keeps six significant digits, so test values need to stay within that to
                // compare exactly as text. The byte count n is not used for numbers.
                std::snprintf(b, sizeof b, "%g", sascat_decode_bytes(p));
                return std::string(b);
            }
            return std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(n));
        };
        // A label is a two-byte length in native order followed by that many bytes, without
        // relying on a terminator. memcpy avoids an unaligned read.
        uint16_t length = 0;
        std::memcpy(&length, x.label, 2);
        std::string s = value(x.start, x.start_length) + ".." + value(x.end, x.end_length) + "=" +
                        std::string(reinterpret_cast<const char *>(x.label) + 2, length);
        if (x.flags != 0) s += "/" + std::to_string(x.flags);
        return s;
    }
};

// The catalog of the examples: $SEX (F, M) and AGEGRP (0-17, 18-64, 65-HIGH).
CatBuilder sex_agegrp(int platform) {
    // The builder is returned rather than the finished bytes, so that a test can still change the
    // host, the block limit or a description before it calls build.
    CatBuilder b;
    b.platform = platform;
    b.add("SEX", true).text("F", "Female").text("M", "Male");
    // The open upper end is written as 1e300 together with flag 0x2. It is the flag, not the size
    // of the number, that makes the one-to-one selector drop this range.
    b.add("AGEGRP").range(0, 17, "Child").range(18, 64, "Adult").range(65, 1e300, "Senior", 0x2);
    return b;
}

TEST_F(CatalogTest, EveryLittleEndianClassLoadsAndAnswersTheExamples) {
    for (int platform : {1, 4, 5, 7, 8, 9, 10}) {
        SCOPED_TRACE(platform);
        // Both logs are emptied for each platform. Otherwise a message left by an earlier round
        // would satisfy the saw checks below.
        messages.clear();
        g_status.clear();
        ASSERT_EQ(load(sex_agegrp(platform).build()), 0);
        EXPECT_EQ(sascat_entry_count(cat.get()), 2);
        // Lookup ignores case, and the leading "$" asks for a character format.
        EXPECT_GT(find("$sex"), 0);
        EXPECT_EQ(items("$SEX"), (std::vector<std::string>{"F..F=Female", "M..M=Male"}));
        // The three misses differ: SEX exists but only as a character format, which gives code 20,
        // while AGEGRP asked for with "$" gives 28, the same as an unknown name. AGE shows that
        // the beginning of a longer name does not match.
        EXPECT_EQ(find("SEX"), -20);
        EXPECT_EQ(find("$AGEGRP"), -28);
        EXPECT_EQ(find("AGE"), -28);
        // Selector 0x3F leaves out the range with a special end; 0 keeps all three.
        const int32_t agegrp = find("agegrp");
        EXPECT_EQ(count(agegrp, kSelectOneToOne), 2);
        EXPECT_EQ(count(agegrp, kSelectAll), 3);
        EXPECT_EQ(items("AGEGRP", kSelectAll),
                  (std::vector<std::string>{"0..17=Child", "18..64=Adult", "65..1e+300=Senior/2"}));
        // The platform number is the 1-based row of the table, hence the subtraction.
        const std::string name = sas7::SasPlatformTable[platform - 1].name;
        EXPECT_TRUE(saw("Info:\t<Reading " + name + " SAS catalog>")) << all_messages();
        EXPECT_TRUE(saw("Info:\t<The SAS catalog was written by SAS v.9.0000M0 / WIN>"));
        EXPECT_TRUE(saw("Info:\tFound FORMATC :<SEX>"));
        EXPECT_TRUE(saw("Info:\tFound FORMAT  :<AGEGRP>"));
        EXPECT_FALSE(saw_containing("PGBITMAP"));
    }
    EXPECT_EQ(g_status.back(), "\t<STATUS>:: SAS catalog entries were disassembled successfully");
    // The list was cleared at the start of the last round, so these are the six reports of a
    // single load. Queries add none.
    EXPECT_EQ(g_status.size(), 6u);
    EXPECT_EQ(sascat_close(&cat), 0);
    EXPECT_EQ(cat, nullptr);
}

TEST_F(CatalogTest, LoadsFromAFileAndRefusesWhatCannotBeRead) {
    test::TempDir dir;
    const std::string path = dir.file("formats.sas7bcat");
    {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before it is read.
        std::ofstream(path, std::ios::binary) << sex_agegrp(1).build();
    }
    ASSERT_EQ(sascat_read_catalog(env, path.c_str(), &cat, record_status), 0);
    EXPECT_EQ(sascat_entry_count(cat.get()), 2);
    // The slot must be empty.
    EXPECT_EQ(sascat_read_catalog(env, path.c_str(), &cat, nullptr), kCatSlotInUse);
    sascat_close(&cat);

    std::ofstream(dir.file("empty.sas7bcat"), std::ios::binary).flush();
    // No close stands between these failing calls. Each must leave the slot null, or the next
    // would answer kCatSlotInUse instead of its own code. A file refused by the header checks
    // behaves differently and leaves a catalog in the slot.
    EXPECT_EQ(sascat_read_catalog(env, dir.file("empty.sas7bcat").c_str(), &cat, nullptr), kCatEmptyFile);
    EXPECT_EQ(sascat_read_catalog(env, dir.file("none.sas7bcat").c_str(), &cat, nullptr), kCatCannotOpen);
    EXPECT_EQ(sascat_read_catalog(env, "", &cat, nullptr), kCatNoPath);
    EXPECT_EQ(sascat_read_catalog(env, nullptr, &cat, nullptr), kCatNoPath);
    // A file over 256 MiB is refused before anything is read (a sparse file).
    {
        std::ofstream big(dir.file("big.sas7bcat"), std::ios::binary);
        // The limit is 268435456 bytes. Seeking to 268435457 and writing one byte gives a file of
        // 268435458 bytes, while hardly any disk is used where the file system supports holes.
        big.seekp((int64_t{256} << 20) + 1);
        big.put('\0');
    }
    g_status.clear();
    EXPECT_EQ(sascat_read_catalog(env, dir.file("big.sas7bcat").c_str(), &cat, record_status), kCatFileTooLarge);
    EXPECT_EQ(g_status, std::vector<std::string>{"\t<STATUS>:: SAS catalog reading was failed"});
    EXPECT_EQ(cat, nullptr);
}

// A byte patch of a built catalog: at a file position, the bytes to put there.
struct Patch {
    size_t at;
    std::string bytes;
};
// Works on a copy, so one built catalog serves many cases. Patches overwrite in order and keep the
// length as long as they end inside the file; a position past the end makes replace throw.
std::string patched(std::string file, const std::vector<Patch> &patches) {
    for (const Patch &p : patches) file.replace(p.at, p.bytes.size(), p.bytes);
    return file;
}
// Builds the string from two characters rather than a C string, so zero bytes survive: 306 is
// 0x0132 and becomes 32 01.
std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    put_u32_le(v, s.data());
    return s;
}

TEST_F(CatalogTest, HeaderChecksRefuseWithTheirCodesAndKeepTheCatalogInTheSlot) {
    const std::string win32 = sex_agegrp(1).build();
    // Platform 4 loads with its default host in the first test, so the changed host name is the
    // sole reason for the refusal here.
    CatBuilder sunos = sex_agegrp(4);
    sunos.host = "SunOS";
    // Each case damages one thing in a catalog that otherwise loads, so the code names that check.
    // The 300 bytes kept by the last case still include the header length field at 196, so the
    // file fails as one whose header reaches past its end.
    struct Case {
        const char *what;
        std::string file;
        int32_t code;
    } cases[] = {
        {"byte 32", patched(win32, {{32, "\x44"}}), kCatByte32},
        {"byte 35", patched(win32, {{35, "4"}}), kCatByte35},
        {"byte 36", patched(win32, {{36, "\x21"}}), kCatByte36},
        {"byte 37", patched(win32, {{37, "\x02"}}), kCatByte37},
        {"bytes 39-40", patched(win32, {{39, le16(306)}}), kCatBytes39},
        {"host", sunos.build(), kCatUnknownHost},
        {"header length", patched(win32, {{196, le32(100)}}), kCatHeaderLength},
        {"header length past the file", patched(win32, {{196, le32(1u << 30)}}), kCatHeaderLength},
        {"page size", patched(win32, {{200, le32(0)}}), kCatPageSize},
        {"level", patched(win32, {{1024 + 24, le16(2)}}), kCatLevel},
        {"short file", win32.substr(0, 300), kCatHeaderLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.file), c.code);
        // A refused header still leaves a catalog in the slot, so a caller has to close it after a
        // failure too.
        EXPECT_NE(cat, nullptr);
    }
    // A big-endian class: 35, with the class named in the environment's message.
    messages.clear();
    g_status.clear();
    EXPECT_EQ(load(sex_agegrp(3).build()), kCatBigEndian);
    EXPECT_TRUE(saw("Info:\t<Reading HP_64 / HP_IA64 / RS600_64 / SOLARIS_64 SAS catalog>"));
    EXPECT_STREQ(env->transfer.message,
                 "Reading HP_64 / HP_IA64 / RS600_64 / SOLARIS_64 SAS catalogs is not currently supported.\n\tPlease "
                 "use SAS to export your catalog to a SAS dataset or a CPORT library.");
    EXPECT_EQ(g_status, std::vector<std::string>{"\t<STATUS>:: SAS catalog reading was failed"});
    ASSERT_NE(cat, nullptr);
    // Without entries, closing answers 16.
    EXPECT_EQ(sascat_close(&cat), kCatNoEntries);
    EXPECT_EQ(cat, nullptr);
}

// ReadStat's catalog writer (tests/data/sas7bcat): no directory, location records naming wrong
// offsets, numbers stored negated; its entries are found by walking the pages.
std::string readstat_catalog() {
    return test::read_file(KR_TEST_DATA_DIR "/sas7bcat/readstat.sas7bcat");
}

TEST_F(CatalogTest, CatalogsOfReadStatAreFoundByWalkingTheirPages) {
    const std::string bytes = readstat_catalog();
    // The size is the 1024-byte header plus four pages of 4096. The damage cases below use fixed
    // positions in this very file, so a replaced data file should stop the test here.
    ASSERT_EQ(bytes.size(), 17408u);
    ASSERT_EQ(load(bytes), 0) << all_messages();
    EXPECT_EQ(sascat_entry_count(cat.get()), 3);
    // The negative item matters most. For positive numbers a negated double and the sortable form
    // have the same bytes, 1.0 being BF F0 and six zeros in both. For -7.25 they differ, so a
    // reader treating the file as sortable would show another number only there.
    EXPECT_EQ(items("SEXFMT"),
              (std::vector<std::string>{"1..1=Male", "2..2=Female", "3.5..3.5=Other half", "-7.25..-7.25=Negative"}));
    EXPECT_EQ(items("$YN"), (std::vector<std::string>{"y..y=Yes", "n..n=No"}));
    EXPECT_EQ(find("YN"), -20);
    EXPECT_EQ(items("long_format_name_for_scores"), (std::vector<std::string>{"0..0=None", "10..10=Ten out of ten"}));
    EXPECT_TRUE(saw("Info:\tFound FORMATC :<YN>")) << all_messages();
    EXPECT_EQ(g_status.back(), "\t<STATUS>:: SAS catalog entries were disassembled successfully");

    // Damaged pages end the walk or pass the block over; nothing is read outside the page.
    const size_t page4 = 1024 + 3 * 4096, first = page4 + 16, second = first + 16 + 298;
    // Page p starts at 1024 + (p - 1) * 4096, so page 4 is at 13312 and its first block at 13328.
    // That block has a 16-byte header and 298 bytes of payload, which puts the second at 13642.
    // The last field is the number of entries when the load succeeds and the negated code when it
    // fails; damage to one block may cost just that entry (2 of 3 remain) or end the walk with
    // none.
    const struct {
        const char *what;
        size_t at;
        std::string bytes;
        int32_t entries;
    } cases[] = {
        {"a first block running past its page", first + 6, le16(4090), 0},
        {"a block too short for a header item", first + 6, le16(40), 0},
        {"more ranges than the block holds", first + 16 + 38, le32(100), 2},
        {"a name that is no SAS name", first + 16 + 8, "9SEX", 2},
        {"a label running past its entry", second + 16 + 166 + 8, le16(5000), -611},
        {"a directory count on page 1", 1024 + 20, le16(1), -606},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes;
        damaged.replace(c.at, c.bytes.size(), c.bytes);
        const int32_t code = load(damaged);
        EXPECT_EQ(code == 0 ? sascat_entry_count(cat.get()) : -code, c.entries);
    }
    // SAS's own header bytes 35, 36 and 39-40 still refuse the zero directory.
    EXPECT_EQ(load(patched(bytes, {{35, "1"}, {36, "\x22"}, {39, le16(305)}})), kCatDirectoryItems);
}

TEST_F(CatalogTest, IndexedDirectoriesOfManyFormats) {
    for (int platform : {1, 9, 7}) {
        for (bool sysresr_last : {false, true}) {
            SCOPED_TRACE(std::to_string(platform) + (sysresr_last ? " SYSRESR page last" : ""));
            CatBuilder b;
            b.platform = platform;
            b.sysresr_page_last = sysresr_last;
            for (int i = 0; i < 100; ++i) b.add("F" + std::to_string(i)).value(i, "label " + std::to_string(i));
            ASSERT_EQ(load(b.build()), 0);
            // The SYSRESR item takes a place in the directory but is not an entry, so the count
            // stays 100 wherever the item stands.
            EXPECT_EQ(sascat_entry_count(cat.get()), 100);
            // Steps of 33 visit 0, 33, 66 and 99, which samples the directory from its first item
            // to its last.
            for (int i = 0; i < 100; i += 33)
                EXPECT_EQ(items(("F" + std::to_string(i)).c_str()),
                          std::vector<std::string>{std::to_string(i) + ".." + std::to_string(i) + "=label " + std::to_string(i)});
            EXPECT_GT(find("F99"), 0);
        }
    }
    // Three directory pages, the SYSRESR item met in the middle.
    CatBuilder b;
    // At 40 items a page, 100 formats fill two directory pages and run into a third.
    b.items_per_page = 40;
    b.sysresr_page_last = true;
    for (int i = 0; i < 100; ++i) b.add("N" + std::to_string(i)).value(i, "x");
    ASSERT_EQ(load(b.build()), 0);
    EXPECT_EQ(sascat_entry_count(cat.get()), 100);
    for (int i = 0; i < 100; ++i) EXPECT_GT(find(("N" + std::to_string(i)).c_str()), 0) << i;
}

TEST_F(CatalogTest, EntriesChainedOverBlocksAndPages) {
    for (int platform : {1, 9, 7}) {
        SCOPED_TRACE(platform);
        CatBuilder b;
        b.platform = platform;
        // The reference is used up before the next add, so the test does not depend on it
        // surviving a change to the builder's formats.
        CatFormat &f = b.add("MANY");
        std::vector<std::string> want;
        for (int i = 0; i < 300; ++i) {
            // The label texts alone come to 9 * 14 + 90 * 15 + 201 * 16 = 4692 bytes, more than a
            // 4096-byte page holds, so this entry has to continue on another page.
            f.value(i + 1, "Label number " + std::to_string(i + 1));
            want.push_back(std::to_string(i + 1) + ".." + std::to_string(i + 1) + "=Label number " + std::to_string(i + 1));
        }
        // A short format behind the long one shows that the chain ends where it should and the
        // next entry is still found.
        b.add("SMALL", true).text("a", "A");
        ASSERT_EQ(load(b.build()), 0);
        EXPECT_EQ(items("MANY"), want);
        EXPECT_EQ(items("$SMALL"), std::vector<std::string>{"a..a=A"});
    }
    // Small blocks on one page, but no more of them than the file has pages.
    CatBuilder b = sex_agegrp(1);
    b.block_limit = 100;
    ASSERT_EQ(load(b.build()), 0);
    EXPECT_EQ(items("$SEX"), (std::vector<std::string>{"F..F=Female", "M..M=Male"}));
    EXPECT_EQ(items("AGEGRP", kSelectAll).size(), 3u);
    // A chain of more blocks than the file has pages is refused.
    b.block_limit = 10;
    // The number of pages in the file is the bound on the blocks of a chain. It is what ends a
    // looping chain, and it also refuses a chain without a loop that is cut into too many tiny
    // blocks.
    EXPECT_EQ(load(b.build()), kCatChainTooLong);
}

TEST_F(CatalogTest, HostileFieldsEndWithACode) {
    CatBuilder b = sex_agegrp(1);
    // AGEGRP has to span several blocks for its next-block field to be in use, while SEX stays
    // small and serves the cases about a single block.
    for (int i = 0; i < 400; ++i) b.formats[1].value(100 + i, "more");  // AGEGRP chained over pages
    const std::string file = b.build();
    // The builder fills in these positions during build, so they are read after it. In a block,
    // the next page is at +0, the next offset at +4, the payload length at +6 and the payload at
    // +16. The payload opens with a header item of 106 bytes, so the first range item is at +16 +
    // 106, with its length two bytes in.
    const size_t sex_block = b.first_block[0], age_block = b.first_block[1];
    // The chain of pointers that loading follows: a directory item names its location record by
    // page at +40 and offset at +44, and the location record names the first block by page at +4
    // and offset at +8.
    const size_t sex_xlsr = b.location[0], sex_item = b.directory_item[0];
    const size_t page1 = b.page_position(1);
    const uint32_t pages = static_cast<uint32_t>((file.size() - 1024) / 4096);
    // Turns a file position back into the page number, counted from 1, and the offset in that page
    // that the pointers store. Position 5220, for example, is page 2, offset 100.
    const uint32_t age_page = static_cast<uint32_t>((age_block - 1024) / 4096 + 1);
    const uint16_t age_offset = static_cast<uint16_t>((age_block - 1024) % 4096);
    const uint32_t age_xlsr_page = static_cast<uint32_t>((b.location[1] - 1024) / 4096 + 1);
    const uint16_t age_xlsr_offset = static_cast<uint16_t>((b.location[1] - 1024) % 4096);
    // Several values look harmless alone and fail only when sizes are added. A block header at
    // 4090 starts inside the page but would end at 4106. A payload of 4070 is below the page size,
    // yet the block's own offset and its 16-byte header push the end past the page.
    struct Case {
        const char *what;
        std::vector<Patch> patches;
        int32_t code;
    } cases[] = {
        {"first block on page 0", {{sex_xlsr + 4, le32(0)}}, kCatFirstBlock},
        {"first block past the file", {{sex_xlsr + 4, le32(pages + 5)}}, kCatFirstBlock},
        {"block header past its page", {{sex_xlsr + 8, le32(4090)}}, kCatBlock},
        {"payload past its page", {{sex_block + 6, le16(4070)}}, kCatPayload},
        {"next block past the file", {{age_block, le32(pages + 9)}, {age_block + 4, le16(16)}}, kCatNextBlock},
        {"chain looping on itself", {{age_block, le32(age_page)}, {age_block + 4, le16(age_offset)}}, kCatChainTooLong},
        {"two items naming one chain", {{sex_item + 40, le32(age_xlsr_page)}, {sex_item + 44, le16(age_xlsr_offset)}},
         kCatEntryTooLong},
        {"location record past its page", {{sex_item + 44, le16(4000)}}, kCatLocation},
        {"location page outside the file", {{sex_item + 40, le32(pages + 1)}}, kCatLocation},
        {"description past its page", {{sex_xlsr + 170, le16(4000)}}, kCatLocation},
        {"directory items past the page", {{page1 + 20, le16(200)}}, kCatDirectoryItems},
        {"range item of length 0", {{sex_block + 16 + 106 + 2, le16(0)}}, kCatEmptyItem},
        {"range item past the entry", {{sex_block + 16 + 106 + 2, le16(3000)}}, kCatItemBounds},
        {"header item past the entry", {{sex_block + 16 + 2, le16(3000)}}, kCatItemBounds},
        {"label count past the entry", {{sex_block + 16 + 42, le32(0xFFFFFFFF)}}, kCatItemBounds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(patched(file, c.patches)), c.code);
        ASSERT_NE(cat, nullptr);
    }
    // The two spaces before "was" are part of the message being compared.
    EXPECT_EQ(g_status.back(), "\t<STATUS>:: SAS catalog entries disassembling  was failed");
}

TEST_F(CatalogTest, HostileIndexPages) {
    CatBuilder b;
    for (int i = 0; i < 100; ++i) b.add("F" + std::to_string(i)).value(i, "x");
    const std::string file = b.build();
    const size_t page1 = b.page_position(1);
    // The offset table of page 1 starts at +28, and this is its first offset. The page's last four
    // bytes, read into second below, hold the number of a directory page. Writing that number once
    // more at named - 4 makes one page appear twice, which the last case needs.
    const uint16_t named = get_u16_le(file.data() + page1 + 28);
    const uint32_t pages = static_cast<uint32_t>((file.size() - 1024) / 4096);
    const uint32_t second = get_u32_le(file.data() + page1 + 4092);
    struct Case {
        const char *what;
        std::vector<Patch> patches;
        int32_t code;
    } cases[] = {
        {"no directory pages", {{page1 + 20, le16(0)}}, kCatDirectoryItems},
        {"offset table past the page", {{page1 + 20, le16(3000)}}, kCatIndexOffset},
        {"offset past the page", {{page1 + 28, le16(4093)}}, kCatIndexOffset},
        {"page number outside the file", {{page1 + 4092, le32(pages + 1)}}, kCatDirectoryPage},
        {"page 1 again", {{page1 + 4092, le32(1)}}, kCatDirectoryTwice},
        {"one page twice", {{page1 + named - 4, le16(static_cast<uint16_t>(second))}}, kCatDirectoryTwice},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(patched(file, c.patches)), c.code);
    }
    EXPECT_EQ(g_status.back(), "\t<STATUS>:: SAS catalog XLCH table parsing was failed");
}

TEST_F(CatalogTest, SelectorsOtherAndSeveralLabels) {
    CatBuilder b;
    CatFormat &other = b.add("OTH");
    other.value(1, "one").value(2, "two").labels.push_back("other");
    // This number counts labels from 1, so 3 is the third label, "other". The label lists of the
    // ranges count from 0.
    other.other = 3;
    CatFormat &flagged = b.add("FLAGGED");
    // The one-to-one selector drops an item that carries exactly one special flag. Flags 0x1 and
    // 0x2 go, while 0x3 has two bits set and stays.
    flagged.value(1, "low", 0x1).value(2, "high", 0x2).value(3, "both", 0x3);
    CatFormat &several = b.add("SEVERAL");
    several.labels = {"first", "second"};
    // One range with two labels yields two records with the same ends and different labels, each
    // with flag 16.
    several.ranges.push_back({1, 0, test::sascat_sortable(5), test::sascat_sortable(5), {0, 1}, false});
    CatFormat allowed = several;
    allowed.name = "ALLOWED";
    // ALLOWED differs from SEVERAL in its name and this option word alone. Without the option,
    // counting refuses an item with several labels.
    allowed.option_b = sas7bcat::kOptionSeveralLabels;
    b.formats.push_back(allowed);
    CatFormat none = allowed;
    none.name = "NONE";
    none.ranges[0].labels.clear();
    // Marks the item as having several labels although its list was just emptied, a different
    // error from the missing option.
    none.ranges[0].several = true;
    b.formats.push_back(none);
    b.add("ONLYSPECIAL").value(1, "a", 0x4).value(2, "b", 0x8);
    ASSERT_EQ(load(b.build()), 0);

    EXPECT_EQ(count(find("OTH"), kSelectAll), 3);
    EXPECT_EQ(count(find("OTH"), kSelectOneToOne), 2);
    EXPECT_EQ(items("OTH"), (std::vector<std::string>{"1..1=one", "2..2=two"}));
    EXPECT_EQ(items("OTH", kSelectAll), (std::vector<std::string>{"1..1=one", "2..2=two", "-..-=other/32"}));
    // Items with two special flags stay.
    EXPECT_EQ(items("FLAGGED"), (std::vector<std::string>{"3..3=both/3"}));
    EXPECT_EQ(count(find("SEVERAL"), kSelectAll), -kCatSeveralNotAllowed);
    EXPECT_EQ(count(find("NONE"), kSelectAll), -kCatNoSeveralLabels);
    EXPECT_EQ(items("ALLOWED", kSelectAll), (std::vector<std::string>{"5..5=first/16", "5..5=second/16"}));
    EXPECT_EQ(count(find("ALLOWED"), kSelectOneToOne), 0);
    EXPECT_EQ(count(find("ONLYSPECIAL"), kSelectOneToOne), 0);
    EXPECT_EQ(count(find("ONLYSPECIAL"), kSelectAll), 2);

    // Fetching never fills more records than its capacity, and a capacity below the stored count
    // is refused.
    const int32_t index = find("ALLOWED");
    // This call stores the count of 2 that the capacities 1 and 0 below are measured against.
    EXPECT_EQ(count(index, kSelectAll), 2);
    CatalogItemRecord r[3];
    EXPECT_EQ(sascat_read_items(cat.get(), index, kSelectAll, 1, r), kCatCapacity);
    EXPECT_EQ(sascat_read_items(cat.get(), index, kSelectAll, 0, r), kCatCapacity);
    // The last count stored for OTH was 3, from the fetch of all its items above. Counting again
    // under the narrower selector lowers it to 2, without which the capacity of 2 further down
    // would be refused.
    EXPECT_EQ(count(find("OTH"), kSelectOneToOne), 2);
    // A marker in the third record. Three items match the selector, yet the fetch must stop at two
    // and leave this one untouched.
    r[2].flags = 0x77;
    EXPECT_EQ(sascat_read_items(cat.get(), find("OTH"), kSelectAll, 2, r), 0);
    EXPECT_EQ(r[2].flags, 0x77);
    EXPECT_EQ(sascat_read_items(cat.get(), 0, kSelectAll, 3, r), kCatBadIndex);
    // The catalog has six formats, so 7 is the first index past the end, as 0 is the one before
    // the first.
    EXPECT_EQ(sascat_read_items(cat.get(), 7, kSelectAll, 3, r), kCatBadIndex);
    EXPECT_EQ(count(0, 0), -kCatBadIndex);
}

TEST_F(CatalogTest, CharacterItemKinds) {
    for (int platform : {1, 9, 7}) {
        SCOPED_TRACE(platform);
        CatBuilder b;
        b.platform = platform;
        b.add("KINDS", true)
            .text("single value", "three", 3)
            .text_range("aa", "bz", "four", 4)
            .text("A", "ten")
            .text(std::string(16, ' '), "blank")
            .text_range("cc", "dd", "eleven", 11);
        // An unknown item kind does not stop loading or counting. It comes to light when the item
        // is fetched.
        b.add("BAD", true).text("x", "y", 7);
        ASSERT_EQ(load(b.build()), 0);
        // Sixteen blanks come back as an empty value, printed as nothing before and after the
        // dots; a missing pointer would print "-" instead.
        EXPECT_EQ(items("$KINDS"), (std::vector<std::string>{"single value..single value=three", "aa..bz=four",
                                                             "A..A=ten", "..=blank", "cc..dd=eleven"}));
        EXPECT_EQ(count(find("$BAD"), kSelectAll), 1);
        CatalogItemRecord r[1];
        EXPECT_EQ(sascat_read_items(cat.get(), find("$BAD"), kSelectAll, 1, r), kCatCharItemKind);
    }
}

TEST_F(CatalogTest, SeveralLabelsOfCharacterKinds) {
    CatBuilder b;
    CatFormat &f = b.add("MULTI", true);
    f.labels = {"x", "y", "z"};
    f.option_b = sas7bcat::kOptionSeveralLabels;
    // The label numbers are deliberately out of order. The records must follow the item's own
    // list, z before x, not the order of the labels in the format.
    f.ranges.push_back({3, 0, "v3", "v3", {2, 0}, false});
    f.ranges.push_back({4, 0, "a", "b", {1, 2}, false});
    f.ranges.push_back({11, 0, "c", "d", {0, 1}, false});
    ASSERT_EQ(load(b.build()), 0);
    EXPECT_EQ(items("$MULTI", kSelectAll), (std::vector<std::string>{"v3..v3=z/16", "v3..v3=x/16", "a..b=y/16",
                                                                     "a..b=z/16", "c..d=x/16", "c..d=y/16"}));
}

TEST_F(CatalogTest, LabelNumbersBeyondTheLabels) {
    CatBuilder b;
    // Number 5 points past the single label. Loading accepts it, and the fetch is where it is
    // refused.
    b.add("BADLABEL").value(1, "a").ranges[0].labels = {5};
    CatFormat &other = b.add("BADOTHER").value(1, "a");
    other.other = 4;
    CatFormat &several = b.add("BADCOUNT").value(1, "a");
    // The option has to be set, or counting would stop at the check for it and never reach the
    // label count.
    several.option_b = sas7bcat::kOptionSeveralLabels;
    const std::string file = b.build();
    const size_t item = b.first_block[2] + 16 + 106;
    // The patch turns the plain range into one with several labels by setting bit 0x10, then
    // claims 1000 of them. Counting needs that number, as each label is one record, so here the
    // count fails as well as the fetch.
    ASSERT_EQ(load(patched(file, {{item + 7, "\x10"}, {item + 10, le32(1000)}})), 0);
    CatalogItemRecord r[4];
    EXPECT_EQ(sascat_read_items(cat.get(), find("BADLABEL"), kSelectAll, 4, r), kCatLabelNumber);
    EXPECT_EQ(sascat_read_items(cat.get(), find("BADOTHER"), kSelectAll, 4, r), kCatOtherNumber);
    EXPECT_EQ(count(find("BADCOUNT"), kSelectAll), -kCatLabelCount);
    EXPECT_EQ(sascat_read_items(cat.get(), find("BADCOUNT"), kSelectAll, 4, r), kCatLabelCount);
}

TEST_F(CatalogTest, EntryKindsThatAreNotTaken) {
    CatBuilder b;
    CatFormat &picture = b.add("PIC");
    picture.kind = 3;
    picture.value(1, "x");
    CatFormat &odd = b.add("ODD");
    odd.kind = 7;
    odd.value(1, "x");
    ASSERT_EQ(load(b.build()), 0);
    EXPECT_EQ(find("PIC"), -kCatNotNumericOrChar);
    // The indexes are given directly, in the order the formats were added, because find refuses
    // the format and returns no index.
    EXPECT_EQ(count(1, kSelectAll), -kCatNotNumericOrChar);
    EXPECT_EQ(count(2, kSelectAll), -kCatOtherKind);
    EXPECT_EQ(sascat_kind_bit(0), 0);
    EXPECT_EQ(sascat_kind_bit(31), 0);
    EXPECT_EQ(sascat_kind_bit(11), 4);
    EXPECT_EQ(sascat_kind_bit(30), 16);
    EXPECT_EQ(sascat_kind_bit(12), 255);
}

TEST_F(CatalogTest, SortableNumbersAndMissingValues) {
    // The sortable form makes numbers compare as plain bytes, high byte first. From zero up the
    // sign bit is set, so 1.0 changes from 3F F0 to BF F0; below zero all bits are inverted, so
    // -1.0 changes from BF F0 00... to 40 0F FF.... The explicit length 8 keeps the zero bytes in
    // the strings.
    struct Case {
        std::string stored;
        double value;
    } cases[] = {
        {std::string("\xbf\xf0\0\0\0\0\0\0", 8), 1.0},
        {std::string("\x80\0\0\0\0\0\0\0", 8), 0.0},
        {std::string("\x40\x0f\xff\xff\xff\xff\xff\xff", 8), -1.0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sascat_decode_bytes(reinterpret_cast<const unsigned char *>(c.stored.data())), c.value);
        EXPECT_EQ(test::sascat_sortable(c.value), c.stored);
    }
    // Exact comparison is right, because the conversion only rearranges bits and loses none.
    // 1e-310 and its negative are subnormal doubles.
    for (double v : {-1.5, 1e-300, -1e300, 123456.789, -1e-310, 1e-310})
        EXPECT_EQ(sascat_decode_bytes(reinterpret_cast<const unsigned char *>(test::sascat_sortable(v).data())), v);
    // Missing values decode to NaNs that classify by their byte 5.
    struct Missing {
        int code;
    } missing[] = {{1}, {2}, {3}, {27}, {29}};
    for (const Missing &m : missing) {
        const double v = sascat_decode_bytes(reinterpret_cast<const unsigned char *>(test::sascat_missing(m.code).data()));
        unsigned char le[8];
        // Little-endian order moves the third stored byte to index 5, where the classifier looks.
        // For code 3 it is stored as 0x42 and inverted to 0xBD by decoding.
        put_f64_le(v, le);
        EXPECT_EQ(sas_classify_missing(le, 8, 0), m.code);
    }
    // A .B label comes back as its stored bytes.
    CatBuilder b;
    // Code 3 is the missing value .B, which is why the stored bytes checked below have 0x42, the
    // letter B, in third place. Records keep the bytes undecoded, so a missing value can still be
    // told from a number.
    b.add("MISS").missing_value(3, "Not asked").value(2, "two");
    ASSERT_EQ(load(b.build()), 0);
    CatalogItemRecord r[2];
    ASSERT_EQ(count(find("MISS"), 0), 2);
    ASSERT_EQ(sascat_read_items(cat.get(), find("MISS"), 0, 2, r), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r[0].start), 8), std::string("\0\0\x42\xff\xff\xff\xff\xff", 8));
}

TEST_F(CatalogTest, LabelsEmptyAndTranscoded) {
    CatBuilder b;
    b.add("EMPTY").value(1, "");
    // The single byte E4 becomes the two bytes C3 A4, so the length in front of a label has to be
    // that of the transcoded text.
    b.add("LATIN", true).text("m", "M\xe4nner");
    ASSERT_EQ(load(b.build()), 0);
    EXPECT_EQ(items("EMPTY"), std::vector<std::string>{"1..1="});
    EXPECT_TRUE(saw("Info:\t<The value label has 0 length>"));
    std::string name = "ISO-8859-1";
    env->transfer.input_encoding_name = name.data();
    // The encoding is opened after the catalog was loaded and still takes effect, because labels
    // are transcoded when they are fetched.
    ASSERT_EQ(enc_open_input(env, 0), 0);
    // The field points into a local string, so it is cleared before that string goes away.
    env->transfer.input_encoding_name = nullptr;
    EXPECT_EQ(items("$LATIN"), std::vector<std::string>{"m..m=M\xc3\xa4nner"});
}

TEST_F(CatalogTest, LabelsThatCannotBeTranscoded) {
    // Bytes that the input encoding lacks, dropped by the "ignore" policy, leave nothing: a numeric
    // single-label item ends the fetch with 369, any other item keeps an empty label.
    CatBuilder b;
    b.add("NUM").value(1, "\xff\xfe").value(2, "two");
    b.add("CHR", true).text("a", "\xff").text("b", "bee");
    ASSERT_EQ(load(b.build()), 0);
    env->option_slots[kSlotOnEncodingError] = 1;
    std::string name = "ASCII";
    env->transfer.input_encoding_name = name.data();
    ASSERT_EQ(enc_open_input(env, 0), 0);
    env->transfer.input_encoding_name = nullptr;
    // The error counter accumulates, so the check compares it with its value before the fetch.
    const uint32_t before = env->transfer.encoding_error_counts[kCountInputValueLabels];
    CatalogItemRecord r[2];
    ASSERT_EQ(count(find("NUM"), 0), 2);
    // The second item, "two", is plain ASCII, but the failure of the first ends the whole fetch.
    EXPECT_EQ(sascat_read_items(cat.get(), find("NUM"), 0, 2, r), kCatLabelEncoding);
    EXPECT_TRUE(saw("Error:\tOne or more value labels could not be transcoded due to encoding errors."));
    EXPECT_GT(env->transfer.encoding_error_counts[kCountInputValueLabels], before);
    EXPECT_EQ(items("$CHR", 0), (std::vector<std::string>{"a..a=", "b..b=bee"}));
}

TEST_F(CatalogTest, VariablesSharingAFormat) {
    ASSERT_EQ(load(sex_agegrp(1).build()), 0);
    Variable first{}, second{};
    const int32_t index = find("$sex", &first);
    EXPECT_EQ(find("$SEX", &second), index);
    // A variable keeps the name as it was asked for, not as the catalog spells it.
    EXPECT_STREQ(first.label_set_name, "$sex");
    EXPECT_STREQ(second.label_set_name, "$SEX");
    EXPECT_EQ(first.label_mark, 1);
    EXPECT_EQ(second.label_mark, 2);
    // Variables that use the same format form a list in the order they were linked. The first
    // points to the second, the last to null, and the marks count up from 1.
    EXPECT_EQ(first.label_sharers, &second);
    EXPECT_EQ(second.label_sharers, nullptr);
    CatalogEntryInfo info;
    int32_t found = 0;
    // A null variable makes this a plain lookup that links nothing.
    ASSERT_EQ(sascat_find_format(env, cat.get(), "AGEGRP", &info, &found, nullptr), 0);
    EXPECT_EQ(info.kind_bit, 1);
    EXPECT_EQ(info.name_length, 6);
    EXPECT_EQ(info.fuzz, 1e-12);
    EXPECT_EQ(info.widths[1], 40);
    EXPECT_EQ(info.description, nullptr);
}

TEST_F(CatalogTest, DescriptionsAndWindows64OptionWords) {
    // Windows 64-bit catalogs as the writer lays them out: option word A reads 0 and B 256 or 512,
    // so several labels are not allowed there.
    CatBuilder b = sex_agegrp(9);
    b.formats[0].description = "Sex of the respondent";
    ASSERT_EQ(load(b.build()), 0);
    CatalogEntryInfo info;
    int32_t index = 0;
    ASSERT_EQ(sascat_find_format(env, cat.get(), "$SEX", &info, &index, nullptr), 0);
    EXPECT_EQ(info.options, 0);
    ASSERT_NE(info.description, nullptr);
    // A description is stored like a label: a two-byte length, 21 here, and then the text. A
    // format without one gives a null pointer.
    EXPECT_EQ(get_u16_le(info.description), 21);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.description) + 2, 21), "Sex of the respondent");
    // The index counts from 1 and is used here unshifted.
    EXPECT_EQ(cat->entries[static_cast<size_t>(index)].header.option_b, 256u);
    // The narrow layout's option word A is 1.
    ASSERT_EQ(load(sex_agegrp(1).build()), 0);
    // The load above closed the catalog that info and index came from, so both are fetched anew
    // before they are read.
    ASSERT_EQ(sascat_find_format(env, cat.get(), "$SEX", &info, &index, nullptr), 0);
    // The reported options are not the raw word: the stored 1 comes out as 4.
    EXPECT_EQ(info.options, 4);
}

}  // namespace
}  // namespace kr
