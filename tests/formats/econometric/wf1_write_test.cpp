// EViews workfiles written: the exact bytes of a small workfile, names and map names, blocks of
// 1,000 observations, large counts, every output read back through our reader, conversions by
// the command, and failures that must leave no file.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "formats/econometric/wf1_layout.h"
#include "support/wf1_writer_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocation hooks (its allocator_interface.h, which gcc does not ship).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
#endif

namespace kr {
namespace {

using test::FailurePlan;
using test::na;
using test::num;
using test::txt;
using test::Wf1Back;
using test::Wf1Cell;
using test::Wf1Col;

// Gives two bytes, low byte first. Negative values come out in two's complement, so le16(-1) is FF
// FF.
std::string le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Splits into two le16 halves, low half first: 70000 is 0x11170 and becomes 70 11 01 00.
std::string le32(uint32_t v) { return le16(static_cast<int>(v & 0xFFFF)) + le16(static_cast<int>(v >> 16)); }
std::string bits(uint64_t v) { return le32(static_cast<uint32_t>(v)) + le32(static_cast<uint32_t>(v >> 32)); }
// Copies the bit pattern of the double instead of converting its value, so expected numbers are
// compared bit for bit with what was written.
std::string f64(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return bits(b);
}
// An 18-byte reference: kind at +0, size at +2, used bytes at +6, position at +10 and four zero
// bytes at +14. directory_of relies on the offsets +2 and +10.
std::string ref(int kind, uint32_t size, uint32_t used, uint32_t position) {
    return le16(kind) + le32(size) + le32(used) + le32(position) + le32(0);
}
// Appends the terminating zero explicitly, because a zero inside a plain literal would end the
// text when it is converted to std::string.
std::string z(const std::string &text) { return text + std::string(1, '\0'); }
// Builds the 16-byte display block that follows the data of "C" and of each series. Its length
// matters to directory_of, which adds 16 to step over it.
std::string display(int code, int alpha) {
    return std::string(1, static_cast<char>(code)) + std::string(1, '\0') + le16(25) + "\x32\x80\x78" +
           std::string(1, '\0') + le16(-1) + le16(258) + "\x08" + std::string(1, static_cast<char>(alpha)) + le16(0);
}
// The 22 bytes before a series' values: the count n at +0 and again at +16, and the width at +20.
// The small workfile uses width 0 for numbers and the text width for strings.
std::string series_header(uint32_t n, int width) { return le32(n) + le32(1) + le32(0) + le32(0) + le32(n) + le16(width); }
// An 18-byte block that the small workfile expects three times: in the file header, in the sample
// object and behind the "@ALL" reference.
std::string frequency() { return le16(6) + le16(1) + le16(0) + le32(1) + le32(0) + le32(0); }
// Kept as a bit pattern because the tests compare the stored bytes of a missing number, not its
// numeric value.
const std::string kNa = bits(0x3841039D428A8B8Full);

// Does no bounds check: the four bytes from at must lie inside b.
uint32_t u32_at(const std::string &b, size_t at) {
    return wf1::get_u32(reinterpret_cast<const unsigned char *>(b.data() + at));
}

// The objects the directory of a written workfile lists: name, kind, position, and for series the
// map their attribute object names.
struct Listed {
    std::string name;
    int kind;
    // Offset in the file of the object's first byte. For a series that is its 22-byte header, so
    // the values begin at position + 22.
    uint32_t position;
    // Stays empty when the series names no map, and also for objects whose attribute object is not
    // of the 53-byte series form.
    std::string map;
};
// Walks the file as a reader would: the entry count at 152, the 70-byte entries from 178, and
// behind all of them one 12-byte extension record per entry. Results keep the directory order,
// which lets a test address an object by index.
std::vector<Listed> directory_of(const std::string &b) {
    std::vector<Listed> out;
    const uint32_t entries = u32_at(b, 152);
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = 178 + 70 * size_t{i};
        const int kind = wf1::get_i16(reinterpret_cast<const unsigned char *>(b.data() + e));
        // Unused slots have kind 0. The small workfile has 13 slots of which 8 are filled, so five
        // are passed over here.
        if (kind == 0) continue;
        Listed l{std::string(b.c_str() + e + 18), kind, u32_at(b, e + 10), {}};
        // The extension records start after all slots, used or not, and hold the offset of the
        // attribute reference at +8. With 13 slots the first record is at 178 + 910 = 1088.
        const uint32_t attribute = u32_at(b, 178 + 70 * size_t{entries} + 12 * size_t{i} + 8);
        // Offset 0 means no attribute object. Size 53 is display block 16, map-name reference 18,
        // zero byte 1 and own reference 18. "C" has an attribute object of 16 bytes, which has no
        // room for a map name.
        if (attribute != 0 && u32_at(b, attribute + 2) == 53) {
            // Follows two positions. For G in the small workfile the attribute reference points to
            // 7659, the map-name reference lies 16 bytes on at 7675, and that one points to
            // "VL_GENDER" at 7649.
            const uint32_t map_ref = u32_at(b, attribute + 10) + 16;
            if (u32_at(b, map_ref + 2) > 0) l.map = b.c_str() + u32_at(b, map_ref + 10);
        }
        out.push_back(l);
    }
    return out;
}

struct Wf1Write : test::Wf1Writer {
    std::string error;  // the message of the last failure

    // A fresh environment, for tables of cases.
    void renew() {
        // The old handle is closed before SetUp makes the next one, and the messages are cleared
        // so that a later search cannot match a message of an earlier case.
        KR_CloseEnvironment(handle);
        messages.clear();
        SetUp();
    }
    // Like write, but copies the handle's message into error before returning, so the text can
    // still be examined after renew has closed that handle.
    int write_checked(const std::string &path, const std::vector<Wf1Col> &cols,
                      const std::vector<std::vector<Wf1Cell>> &rows, int cases) {
        const int rc = write(path, cols, rows, cases);
        error = KR_GetErrorMsg(handle);
        return rc;
    }
};

TEST_F(Wf1Write, SmallWorkfileHasTheExactBytes) {
    // One column for each layout: a number with a label, a string, a number with a named value
    // label set, and a date. The second row adds a missing number and a negative date with a time
    // of day.
    const std::vector<Wf1Col> cols = {
        {"X", KR_CLASS_NUMERIC, 8, 0, "Height"},
        {"S", KR_CLASS_STRING, 3},
        {"G", KR_CLASS_NUMERIC, 1, kTypeByte, "", {{1, "M"}}, {}, "gender"},
        {"D", KR_CLASS_DATE, 8},
    };
    const std::string path = dir.file("small.wf1");
    ASSERT_EQ(write(path, cols, {{num(1.5), txt("ab"), num(1), num(0)}, {na(), txt("xyz"), num(2), num(-2.25)}}, 2), 0)
        << KR_GetErrorMsg(handle) << all_messages();
    std::string actual = test::read_file(path);
    ASSERT_EQ(actual.size(), 8230u);

    // 4 variables and 1 map: 13 directory entries of 82 bytes behind a 30-byte header, so the
    // objects start at 148 + 1096 = 1244.
    std::string e(8230, '\0');
    // Replaces as many bytes as it inserts, so the image keeps its 8,230 bytes and later offsets
    // stay valid.
    auto put = [&](size_t at, const std::string &bytes) { e.replace(at, bytes.size(), bytes); };
    put(0, z("New MicroTSP Workfile"));
    put(34, le16(8) + le16(484));
    put(42, le32(0xFFFFFFFFu) + le16(33));
    // Directory size: 30 bytes of header plus 13 x 82 = 1,066, which is 1,096. The 82 are a
    // 70-byte entry and its 12-byte extension record.
    put(70, ref(1, 1096, 0, 148));
    put(114, le32(8));
    put(122, frequency());
    put(140, le32(2));
    put(148, le32(1) + le32(13) + le16(82));
    // Fills one 70-byte entry: reference at +0, name at +18, position of the label reference at
    // +50. The four bytes at +54 are the creation time and stay zero here to match the masking at
    // the end.
    auto entry = [&](size_t at, const std::string &r, const std::string &name, uint32_t label) {
        put(at, r);
        put(at + 18, name);
        put(at + 50, le32(label));
        put(at + 58, le16(44) + le16(608) + le16(16) + le16(1) + le32(2));
    };
    // Sizes are the 22-byte header plus the data: "C" has 22 + 751 x 8 = 6,030, a two-row number
    // 22 + 16 = 38 and the string S 22 + 2 x 3 = 28. The map and the page record have 0 as their
    // used size.
    entry(178, ref(12, 6030, 6008, 1244), "C", 0);
    entry(248, ref(11, 38, 16, 7308), "RESID", 0);
    // X is the one column with a label, so the one entry with a label position: 7512 is the
    // reference behind the 22 bytes of label text at 7490.
    entry(318, ref(11, 38, 16, 7399), "X", 7512);
    entry(388, ref(66, 28, 6, 7530), "S", 0);
    entry(458, ref(11, 38, 16, 7611), "G", 0);
    entry(528, ref(11, 38, 16, 7712), "D", 0);
    entry(598, ref(58, 112, 0, 7827), "VL_GENDER", 0);
    entry(668, ref(4, 140, 0, 8090), "", 0);
    // Extension records from 178 + 13 x 70 = 1088: the attribute references.
    for (auto [at, attribute] : std::vector<std::pair<size_t, uint32_t>>{
             {1088, 7290}, {1100, 7381}, {1112, 7472}, {1124, 7593}, {1136, 7694}, {1148, 7785}})
        put(at + 8, le32(attribute));
    // "C": 751 zeros, its 16-byte display block and a reference of size 16.
    put(1244, series_header(751, 0));
    put(7274, display(25, 0) + ref(55, 16, 0, 7274));
    // "RESID": NA throughout; an empty map-name reference, a zero byte, the attribute reference.
    put(7308, series_header(2, 0) + kNa + kNa);
    put(7346, display(25, 0) + ref(3, 0, 0, 0) + std::string(1, '\0') + ref(55, 53, 0, 7346));
    put(7399, series_header(2, 0) + f64(1.5) + kNa);
    put(7437, display(25, 0) + ref(3, 0, 0, 0) + std::string(1, '\0') + ref(55, 53, 0, 7437));
    put(7490, z("[Display Name] Height") + ref(3, 22, 22, 7490));
    // Strings lie side by side at their fixed width without terminators: "ab" is filled to three
    // bytes with a zero and "xyz" uses all three.
    put(7530, series_header(2, 3) + "ab" + std::string(1, '\0') + "xyz");
    put(7558, display(128, 1) + ref(3, 0, 0, 0) + std::string(1, '\0') + ref(55, 53, 0, 7558));
    put(7611, series_header(2, 0) + f64(1) + f64(2));
    // A series with a map writes the map's name before its display block. That moves the attribute
    // object from 7649 to 7659 and is why its own reference names 7659.
    put(7649, z("VL_GENDER") + display(35, 0) + ref(3, 10, 10, 7649) + std::string(1, '\0') + ref(55, 53, 0, 7659));
    // Day 0 is stored as 693593. In -2.25 the whole days count backwards but the fraction is a
    // time of day counted forwards: 693593 - 2 + 0.25 = 693591.25.
    put(7712, series_header(2, 0) + f64(693593) + f64(693591.25));
    put(7750, display(128, 0) + ref(3, 0, 0, 0) + std::string(1, '\0') + ref(55, 53, 0, 7750));
    // The map: its texts, then 2 + 1 entries of 36 bytes.
    put(7803, z("\",\"") + z("XXXXXXXX\",\"NA") + z("1\",\"M"));
    put(7827, le32(3) + ref(3, 4, 4, 7803) + bits(0x2B66FA286BC9DFF2ull) + bits(0x2B66FA286BC9DFF2ull) + le16(128));
    // An entry is 18 + 8 + 8 + 2 = 36 bytes: text reference, the value twice, and a width. With
    // the 4-byte count, three entries give the 112 bytes the directory states.
    put(7867, ref(3, 14, 14, 7807) + f64(0) + f64(0) + le16(8) + ref(3, 6, 6, 7821) + f64(1) + f64(1) + le16(8));
    // The page block: sample text and object (60 + 2 bytes), names, "@ALL", pairs, range, record.
    put(7939, z("1 2") + ref(3, 4, 4, 7939) + le32(2) + le32(0) + le32(0) + le32(0) + le32(2) + le32(0) + frequency() +
                  "\x01\x01");
    // The file name with its extension, the page name without it and "@ALL" follow each other, so
    // one reference of 11 bytes at 8015 covers both "small" and "@ALL".
    put(8005, z("small.wf1") + z("small") + z("@ALL") + ref(8, 5, 5, 8021) + le32(2) + frequency());
    put(8066, bits(0xBFEFFFFFF9C94579ull) + bits(0xBFEFFFFFCE4A2BC5ull) + le32(2) + le16(-1) + le16(1));
    put(8090, le32(7) + le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + le32(6) + le32(7));
    // The page record is eight 4-byte numbers and six 18-byte references, 32 + 108 = 140 bytes,
    // and ends the file at 8230. Its references point back to blocks laid down earlier.
    put(8122, ref(5, 62, 0, 7943) + ref(3, 10, 10, 8005) + ref(0, 0, 0, 0) + ref(3, 11, 11, 8015) +
                  ref(65, 40, 0, 8026) + ref(61, 24, 0, 8066));

    // The creation time, in the header and in every entry, is masked.
    EXPECT_NE(u32_at(actual, 118), 0u);
    for (size_t at : {118u, 178u + 54, 248u + 54, 318u + 54, 388u + 54, 458u + 54, 528u + 54, 598u + 54, 668u + 54})
        actual.replace(at, 4, std::string(4, '\0'));
    // Stops at the first differing byte and reports its offset, which can be looked up among the
    // positions above.
    for (size_t i = 0; i < e.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(actual[i]), static_cast<unsigned char>(e[i])) << "offset " << i;
}

TEST_F(Wf1Write, ReservedNamesAreRenamedAndMapNamesStayUnique) {
    struct Case {
        std::vector<Wf1Col> cols;
        std::vector<std::string> names;  // the series, as the directory lists them
        std::vector<std::string> maps;   // the map each series names
        std::vector<std::string> map_objects;
    };
    // Both begin with the same 28 characters and differ after them. The cases below take c_str()
    // of these strings, so they must be declared first and outlive the table.
    const std::string long_a = "abcdefghijklmnopqrstuvwxyz0123", long_b = "abcdefghijklmnopqrstuvwxyz01XY";
    // The number in a replacement name is the column's index from 0: "Import" is the seventh
    // column and becomes VARIABLE_6. Only whole names are reserved, so RESIDUAL and ALPHA2 pass.
    // Map names reach at most 31 characters here, "VL_" and 28 more; a clash gives up the last two
    // characters for "_1".
    const Case cases[] = {
        {{{"x"}, {"resid"}, {"Series"}, {"c"}, {"RESIDUAL"}, {"alpha2"}, {"Import"}},
         {"X", "VARIABLE_1", "VARIABLE_2", "VARIABLE_3", "RESIDUAL", "ALPHA2", "VARIABLE_6"},
         {"", "", "", "", "", "", ""},
         {}},
        // A renamed reserved name stays unique among the other names.
        {{{"VARIABLE_1"}, {"c"}}, {"VARIABLE_1", "VARIABLE_1_1"}, {"", ""}, {}},
        // A shared set gets one map; VL_X keeps its prefix but not the name of its series; a set
        // named vl_x is prefixed (the test respects case) and then upper-cased.
        {{{"a", KR_CLASS_NUMERIC, 8, 0, "", {{1, "m"}}, {}, "gender"},
          {"b", KR_CLASS_NUMERIC, 8, 0, "", {}, {}, nullptr, 0},
          {"VL_X", KR_CLASS_NUMERIC, 8, 0, "", {{1, "one"}}},
          {"y", KR_CLASS_NUMERIC, 8, 0, "", {{2, "two"}}, {}, "vl_x"},
          {"z", KR_CLASS_NUMERIC, 8, 0, "", {{3, "three"}}, {}, "VL_X"}},
         {"A", "B", "VL_X", "Y", "Z"},
         {"VL_GENDER", "VL_GENDER", "VL_X_1", "VL_VL_X", "VL_X_2"},
         {"VL_GENDER", "VL_X_1", "VL_VL_X", "VL_X_2"}},
        // Two sets whose first 28 characters agree.
        {{{"p", KR_CLASS_NUMERIC, 8, 0, "", {{1, "a"}}, {}, long_a.c_str()},
          {"q", KR_CLASS_NUMERIC, 8, 0, "", {{1, "b"}}, {}, long_b.c_str()}},
         {"P", "Q"},
         {"VL_ABCDEFGHIJKLMNOPQRSTUVWXYZ01", "VL_ABCDEFGHIJKLMNOPQRSTUVWXYZ_1"},
         {"VL_ABCDEFGHIJKLMNOPQRSTUVWXYZ01", "VL_ABCDEFGHIJKLMNOPQRSTUVWXYZ_1"}},
    };
    int k = 0;
    for (const Case &c : cases) {
        renew();
        const std::string path = dir.file("names" + std::to_string(k++) + ".wf1");
        // A row of ones fits every case, as all columns in the table are numeric.
        std::vector<Wf1Cell> row(c.cols.size(), num(1));
        ASSERT_EQ(write(path, c.cols, {row}, 1), 0) << KR_GetErrorMsg(handle);
        const auto listed = directory_of(test::read_file(path));
        std::vector<std::string> names, maps, objects;
        for (const Listed &l : listed) {
            // RESID is written into every workfile as a series too, so it is left out. A column
            // named "resid" still shows up, because it must have been renamed.
            if (l.kind == 11 && l.name != "RESID") {
                names.push_back(l.name);
                maps.push_back(l.map);
            }
            if (l.kind == 58) objects.push_back(l.name);
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(maps, c.maps);
        EXPECT_EQ(objects, c.map_objects);
        // Our reader links every series to its map.
        Wf1Back back(path);
        ASSERT_EQ(back.variables, static_cast<int>(c.cols.size())) << back.log;
        for (size_t i = 0; i < c.cols.size(); ++i) {
            EXPECT_EQ(back.name(static_cast<int>(i)), c.names[i]);
            // Each set in the table has a single label, so a linked series reports 1. A negative
            // result for a series without labels is raised to 0.
            EXPECT_EQ(std::max(KR_GetNValueLabels(back.handle, static_cast<int>(i)), 0), c.maps[i].empty() ? 0 : 1)
                << c.names[i];
        }
    }
}

TEST_F(Wf1Write, RecordsGoOutInBlocksOfAThousand) {
    // No failure is planned; the structure serves as a counter of seeks and writes.
    FailurePlan counts;
    watch(&counts);
    const std::vector<Wf1Col> cols = {{"S", KR_CLASS_STRING, 4}, {"X"}};
    define(cols, 2500);
    const std::string path = dir.file("blocks.wf1");
    ASSERT_EQ(KR_OpenOutFile(handle, 71, path.c_str()), 0) << KR_GetErrorMsg(handle);
    // Taken after the open, so the counts below cover what the records and the close cause and not
    // what the open did.
    const int seeks = counts.seeks, writes = counts.writes;
    for (int i = 0; i < 2500; ++i) {
        // Rows 1400 and 2400 fall into the second and third block. Their ordinary text would have
        // been "0", so a value landing in the wrong row is noticed.
        if (i == 1400)
            KR_SetVarData(handle, 0, "keep");
        else if (i == 2400)
            KR_SetVarMissing(handle, 0);
        else
            KR_SetVarData(handle, 0, std::to_string(i % 100).c_str());
        const double x = i;
        KR_SetVarDouble(handle, 1, &x);
        ASSERT_EQ(KR_WriteRecord(handle), 0) << KR_GetErrorMsg(handle);
        // After 1,000 records 1 + 3 writes are due, after 2,000 another 3, which makes 7. The last
        // 500 rows bring the total to 10 once the files are closed.
        if (i == 999 || i == 1999) {
            // A block is written when it is full: the zeros of "C" once, then RESID and each series.
            EXPECT_EQ(counts.writes - writes, (i == 999 ? 1 : 1 + 3) + 3) << i;
        }
    }
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    // One seek and one write per series and block, and one of each for "C".
    EXPECT_EQ(counts.seeks - seeks, 1 + 3 * 3);
    EXPECT_EQ(counts.writes - writes, 1 + 3 * 3);

    const std::string b = test::read_file(path);
    const auto listed = directory_of(b);
    ASSERT_EQ(listed[2].name, "S");
    // Third in the list after "C" and "RESID"; the 22 bytes skipped are the series header. With
    // width 4, row 1400 starts 5,600 bytes further on.
    const uint32_t data = listed[2].position + 22;
    EXPECT_EQ(b.substr(data + 1400 * 4, 4), "keep");
    // A missing string is stored as zero bytes over its full width. The next row must hold its own
    // text again, so nothing of the missing value carries over.
    EXPECT_EQ(b.substr(data + 2400 * 4, 4), std::string(4, '\0'));
    EXPECT_EQ(b.substr(data + 2401 * 4, 4), std::string("1") + std::string(3, '\0'));
    Wf1Back back(path);
    const auto rows = back.rows();
    ASSERT_EQ(rows.size(), 2500u);
    EXPECT_EQ(rows[1400], (std::vector<std::string>{"keep", "1400"}));
    EXPECT_EQ(rows[2400], (std::vector<std::string>{".", "2400"}));
    EXPECT_EQ(rows[2499], (std::vector<std::string>{"99", "2499"}));
}

#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
// Runs for allocations anywhere in the process, hence the atomics; relaxed order is enough for a
// plain count. It must not allocate itself, as that would run the hook again.
void count_malloc(const volatile void *, size_t) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
void ignore_free(const volatile void *) {}
#endif

TEST_F(Wf1Write, RecordsAllocateNothing) {
#if defined(__SANITIZE_ADDRESS__)
    // Static, so that repeating the test in one process does not install the hooks again. A result
    // of 0 means they were not installed.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, ignore_free);
    ASSERT_NE(installed, 0);
    {
        // Proves that the hook counts at all; otherwise the zero expected at the end would hold
        // even with hooks that never run.
        g_counting = true;
        std::vector<char> probe(1000);
        g_counting = false;
        ASSERT_GT(g_allocations.load(), 0) << "the hook counts: " << probe.size();
    }
    define({{"S", KR_CLASS_STRING, 6}, {"X"}, {"D", KR_CLASS_DATE}}, 3000);
    ASSERT_EQ(KR_OpenOutFile(handle, 71, dir.file("quiet.wf1").c_str()), 0);
    // Drops the probe's count and starts after the open, where buffers may still be allocated.
    g_allocations = 0;
    for (int i = 0; i < 3000; ++i) {
        const double x = i;
        KR_SetVarData(handle, 0, "text");
        KR_SetVarDouble(handle, 1, &x);
        KR_SetVarDouble(handle, 2, &x);
        g_counting = true;
        // Calls the module's function directly and counts around this call alone, so allocations
        // by the core or the setters do not enter. The 3,000 records fill three blocks, so full
        // blocks being written are covered as well.
        const int32_t rc = wf1_write_record(env);
        g_counting = false;
        ASSERT_EQ(rc, 0);
    }
    EXPECT_EQ(g_allocations.load(), 0);
    ASSERT_EQ(KR_CloseFiles(handle), 0);
#else
    GTEST_SKIP() << "allocations are counted through the address sanitizer's hooks";
#endif
}

TEST_F(Wf1Write, BlockEdgesReadBackEqual) {
    // A single row, one short of a block, exactly one block, one row over, and exactly two blocks,
    // where a writer could drop a last partial block or add an empty one.
    for (int n : {1, 999, 1000, 1001, 2000}) {
        renew();
        std::vector<std::vector<Wf1Cell>> rows;
        // The remainder by 1000 keeps the text within its three bytes, and i + 0.5 is exact in a
        // double, so both can be compared as text.
        for (int i = 0; i < n; ++i) rows.push_back({num(i + 0.5), txt(std::to_string(i % 1000))});
        const std::string path = dir.file("edge" + std::to_string(n) + ".wf1");
        ASSERT_EQ(write(path, {{"X"}, {"S", KR_CLASS_STRING, 3}}, rows, n), 0) << n << KR_GetErrorMsg(handle);
        // An exact count must not bring the message about missing records, even when the last
        // block is full or holds one row.
        EXPECT_FALSE(saw_containing("records were written")) << n;
        Wf1Back back(path);
        const auto got = back.rows();
        ASSERT_EQ(got.size(), static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(got[static_cast<size_t>(i)],
                      (std::vector<std::string>{std::to_string(i) + ".5", std::to_string(i % 1000)}))
                << n << " row " << i;
    }
}

TEST_F(Wf1Write, SeventyThousandObservationsKeepTheirWholeCount) {
    const std::string path = dir.file("large.wf1");
    // More than 16 bits can hold: a count cut to 16 bits would come out as 70000 - 65536 = 4464.
    define({{"X"}}, 70000);
    ASSERT_EQ(KR_OpenOutFile(handle, 71, path.c_str()), 0);
    for (int i = 0; i < 70000; ++i) {
        const double x = i * 0.5;
        KR_SetVarDouble(handle, 0, &x);
        ASSERT_EQ(KR_WriteRecord(handle), 0);
    }
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    const std::string b = test::read_file(path);
    // The count 70000 = 0x11170 in the file header, low byte first. The length 4 is given because
    // the literal contains a zero byte.
    EXPECT_EQ(b.substr(140, 4), std::string("\x70\x11\x01\x00", 4));
    for (const Listed &l : directory_of(b))
        if (l.kind == 11) {
            // Both counts in the series header are checked, for RESID as well. "C" has another
            // kind and its own 751 values, so it is not looked at.
            EXPECT_EQ(u32_at(b, l.position), 70000u) << l.name;
            EXPECT_EQ(u32_at(b, l.position + 16), 70000u) << l.name;
        }
    Wf1Back back(path);
    const auto rows = back.rows();
    ASSERT_EQ(rows.size(), 70000u);
    EXPECT_EQ(rows[69999][0], "34999.5");
}

TEST_F(Wf1Write, EveryTypeReadsBackEqual) {
    const std::vector<Wf1Col> cols = {
        {"B", KR_CLASS_NUMERIC, 3, kTypeByte, "A byte"},
        {"I", KR_CLASS_NUMERIC, 6, kTypeInt},
        {"L", KR_CLASS_NUMERIC, 10, kTypeLong},
        {"F", KR_CLASS_NUMERIC, 8, kTypeFloat},
        {"X", KR_CLASS_NUMERIC, 8, 0, "", {{1, "one"}, {-3, "minus three"}}},
        {"S", KR_CLASS_STRING, 6, 0, "Some text", {}, {{"m", "male"}, {"f", "female"}}},
        {"D", KR_CLASS_DATE},
        {"T", KR_CLASS_TIME},
        {"DT", KR_CLASS_DATETIME},
    };
    // The second row is missing in every column; na with an argument is expected back as the same
    // plain "." as na without one. The others take limits such as 32767, the time 23:59:59 as
    // 86399/86400, and the date -693593, which is stored as 0.
    const std::vector<std::vector<Wf1Cell>> rows = {
        {num(1), num(-300), num(70000), num(0.25), num(1), txt("m"), num(0), num(0.5), num(44000.75)},
        {na(), na(3), na(29), na(), na(), na(), na(), na(), na()},
        {num(-5), num(32767), num(-2e9), num(-0.125), num(2.5), txt("abcdef"), num(-2.25), num(0.999988425925926),
         num(-1.5)},
        {num(0), num(0), num(0), num(0), num(1e300), txt("f"), num(-693593), num(0), num(2958465.5)},
    };
    const std::string path = dir.file("types.wf1");
    ASSERT_EQ(write(path, cols, rows, 4), 0) << KR_GetErrorMsg(handle);
    Wf1Back back(path);
    ASSERT_EQ(back.variables, 9) << back.log;
    // "C" is skipped with the object message, "RESID" passed over in silence.
    EXPECT_NE(back.log.find("Object C was skipped"), std::string::npos) << back.log;
    EXPECT_EQ(back.log.find("RESID"), std::string::npos) << back.log;
    EXPECT_NE(back.log.find("v.6"), std::string::npos) << back.log;
    // The byte, int, long and float columns all come back as plain numbers of class 1; string,
    // date, time and datetime keep their own classes.
    const int classes[] = {1, 1, 1, 1, 1, 2, 4, 8, 16};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(back.name(i), cols[static_cast<size_t>(i)].name);
        EXPECT_EQ(KR_GetVarType(back.handle, i), classes[i]) << i;
    }
    // The prefix written with the label is not removed by the reader, so it is part of the label
    // read back.
    EXPECT_EQ(back.label(0), "[Display Name] A byte");
    EXPECT_EQ(back.label(5), "[Display Name] Some text");
    EXPECT_EQ(back.label(1), "");
    // The labels come back in the order they were given, not sorted by value.
    EXPECT_EQ(back.labels(4), (std::vector<std::string>{"1=one", "-3=minus three"}));
    EXPECT_EQ(back.labels(5), (std::vector<std::string>{"m=male", "f=female"}));
    const std::vector<std::vector<std::string>> expected = {
        {"1", "-300", "70000", "0.25", "1", "m", "0", "0.5", "44000.75"},
        {".", ".", ".", ".", ".", ".", ".", ".", "."},
        {"-5", "32767", "-2000000000", "-0.125", "2.5", "abcdef", "-2.25", "0.99998842592592596",
         "-1.5"},
        {"0", "0", "0", "0", "1.0000000000000001e+300", "f", "-693593", "0", "2958465.5"},
    };
    EXPECT_EQ(back.rows(), expected);
}

TEST_F(Wf1Write, TextsLongerThanTheirWidthAreCutBeforeACharacter) {
    // With every record optimised the core hands on texts longer than their width.
    KR_SetOption(handle, kOptRecsToOptimize, 2147483647, nullptr);
    const std::string path = dir.file("cut.wf1");
    // Width 4 counts bytes. In the first text the fourth byte is the first half of a two-byte
    // character, so the cut falls back to "abc"; the last text ends its character exactly at byte
    // 4 and stays whole.
    ASSERT_EQ(write(path, {{"S", KR_CLASS_STRING, 4}}, {{txt("abc\xC3\xA9")}, {txt("abcdef")}, {txt("ab\xC3\xA9")}}, 3),
              0)
        << KR_GetErrorMsg(handle);
    Wf1Back back(path);
    EXPECT_EQ(back.rows(), (std::vector<std::vector<std::string>>{{"abc"}, {"abcd"}, {"ab\xC3\xA9"}}));
}

TEST_F(Wf1Write, LabelsLongerThanATextCanHoldAreCut) {
    const std::string label(40000, 'x'), value_label(40000, 'y');
    const std::string path = dir.file("long.wf1");
    ASSERT_EQ(write(path, {{"X", KR_CLASS_NUMERIC, 8, 0, label, {{1, value_label}}}}, {{num(1)}}, 1), 0)
        << KR_GetErrorMsg(handle);
    Wf1Back back(path);
    ASSERT_EQ(back.variables, 1) << back.log;
    // The limit of 32,767 characters includes what the writer adds: 15 for "[Display Name] " here,
    // and in the next check 4 for the value 1 and the separator "," behind it.
    EXPECT_EQ(back.label(0), "[Display Name] " + label.substr(0, 32767 - 15));
    EXPECT_EQ(back.labels(0), (std::vector<std::string>{"1=" + value_label.substr(0, 32767 - 4)}));
}

TEST_F(Wf1Write, ShortTransfersAreCompletedWithNa) {
    const std::string path = dir.file("short.wf1");
    std::vector<std::vector<Wf1Cell>> rows;
    // 1,200 of 2,500 rows leave the second block partly filled and the third not begun, so both
    // kinds of gap must be completed.
    for (int i = 0; i < 1200; ++i) rows.push_back({num(i), txt("t")});
    // Too few records are not an error: the call succeeds, and the shortfall is reported as a
    // message.
    ASSERT_EQ(write(path, {{"X"}, {"S", KR_CLASS_STRING, 2}}, rows, 2500), 0) << KR_GetErrorMsg(handle);
    EXPECT_TRUE(saw_containing("was opened for 2500 observations but 1200 records were written")) << all_messages();
    Wf1Back back(path);
    const auto got = back.rows();
    ASSERT_EQ(got.size(), 2500u);
    EXPECT_EQ(got[1199], (std::vector<std::string>{"1199", "t"}));
    EXPECT_EQ(got[1200], (std::vector<std::string>{".", "."}));
    EXPECT_EQ(got[2499], (std::vector<std::string>{".", "."}));
}

TEST_F(Wf1Write, CountsThatCannotBeWrittenLeaveNoFile) {
    const std::string path = dir.file("none.wf1");
    // No case count: the core's refusal.
    ASSERT_EQ(KR_InitUserDictEx(handle, 1, 71, 0), -2);
    renew();
    // This way of starting the dictionary takes no count, so the refusal comes at the open instead
    // of at the start as above.
    ASSERT_EQ(KR_InitUserDict(handle, 1), 0);
    KR_AddUserVar(handle, 0, "X", 1, 8, 0);
    EXPECT_EQ(KR_OpenOutFile(handle, 71, path.c_str()), KR_ERR_CASE_COUNT);
    EXPECT_STREQ(KR_GetErrorMsg(handle),
                 "You must set the number of output cases when writing this kind of file - Either optimize or use "
                 "KR_InitUserDictEx()");
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(path));

    struct Case {
        int cases, rows;
        std::vector<Wf1Col> cols;
        std::string code;
    };
    // 70,000 rows of 32,767 bytes are 2,293,690,000 bytes, past the 2,147,483,648 of 2 GB. The
    // last case needs 8 bytes for each of 2,147,483,647 rows, a product that does not fit 32 bits
    // either. Neither needs a record to be refused.
    const Case cases[] = {
        {-1, 0, {{"X"}}, "could not be written because the input file contains 0 records"},  // below 1
        {2, 3, {{"X"}}, "(721)"},              // more records than announced
        {70000, 0, {{"S", KR_CLASS_STRING, 32767}}, "(722)"},  // beyond 2 GB
        {2147483647, 0, {{"X"}}, "(722)"},
    };
    for (const Case &c : cases) {
        renew();
        // A count below 1 is handed over as a dictionary option, not through the write helper, and
        // the refusal is expected from the open.
        if (c.cases < 1) {
            ASSERT_EQ(KR_InitUserDict(handle, 1), 0);
            KR_AddUserVar(handle, 0, "X", 1, 8, 0);
            KR_SetDictOption(handle, 16, c.cases, nullptr);
            EXPECT_LT(KR_OpenOutFile(handle, 71, path.c_str()), 0);
            error = KR_GetErrorMsg(handle);
            KR_CloseFiles(handle);
        } else {
            std::vector<std::vector<Wf1Cell>> rows(static_cast<size_t>(c.rows), {num(1)});
            EXPECT_LT(write_checked(path, c.cols, rows, c.cases), 0);
        }
        EXPECT_NE(error.find("EViews file"), std::string::npos) << error;
        EXPECT_NE(error.find(c.code), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.code;
    }
    // renew clears the messages for each case, so this looks at those of the last case alone.
    EXPECT_TRUE(saw_containing("larger than the 2 GB a workfile can hold")) << all_messages();
}

TEST_F(Wf1Write, EveryFailingSeekOrWriteLeavesNoFile) {
    // Two blocks of a string, a labelled number and its label; then a transfer that stops short,
    // which the close completes.
    const std::vector<Wf1Col> cols = {{"S", KR_CLASS_STRING, 3, 0, "", {}, {{"a", "A"}}},
                                      {"X", KR_CLASS_NUMERIC, 8, 0, "Label"}};
    std::set<int> codes;
    const std::regex code(R"(error \((7\d\d)\))");
    for (int rows : {1500, 1200}) {
        for (int step = 0; step < 2; ++step) {
            // Fails the k-th seek or write for k = 1, 2, 3 and so on. The loop has no upper bound
            // of its own and ends with the first run that needs fewer than k operations.
            for (int k = 1;; ++k) {
                renew();
                FailurePlan plan;
                (step == 0 ? plan.seek : plan.write) = k;
                watch(&plan);
                const std::string path = dir.file("fail.wf1");
                std::filesystem::remove(path);  // a failure leaves a previous file as it was
                std::vector<std::vector<Wf1Cell>> data(static_cast<size_t>(rows), {txt("a"), num(1)});
                // Always announces 1,500 observations, so the data of 1,500 rows fill the file
                // while those of 1,200 leave the rest to the close.
                const int rc = write_checked(path, cols, data, 1500);
                const int done = step == 0 ? plan.seeks : plan.writes;
                // The planned operation was never reached, so nothing failed in this run and the
                // file must be complete.
                if (done < k) {
                    // Every seek or write has failed once: the last run wrote the whole file.
                    ASSERT_EQ(rc, 0) << error;
                    ASSERT_TRUE(std::filesystem::exists(path));
                    break;
                }
                EXPECT_NE(rc, 0) << rows << " " << step << " " << k;
                EXPECT_FALSE(std::filesystem::exists(path)) << rows << " " << step << " " << k;
                // A failed write of a record is reported by the core's own sentence; the module's
                // code stays recorded.
                std::smatch m;
                const std::string text = error + all_messages();
                // The code recorded by the fixture comes first, because the reported text may be
                // the core's sentence without a number. Otherwise the code is taken from the text,
                // and having neither is a failure of the test.
                if (module_code >= 701 && module_code <= 719)
                    codes.insert(module_code);
                else if (std::regex_search(text, m, code))
                    codes.insert(std::stoi(m[1]));
                else
                    ADD_FAILURE() << "no module code: " << text;
                format_ops_override_for_testing(71, nullptr);
                counting = false;
            }
        }
    }
    std::set<int> all;
    for (int c = 701; c <= 719; ++c) all.insert(c);
    // Equality works both ways: each code from 701 to 719 must have been provoked by some failing
    // operation, and no other code may have turned up.
    EXPECT_EQ(codes, all);
}

// Runs the tool through the shell and returns the status, 0 for success. Standard output and
// errors both go to log, which each run overwrites.
int run(const std::string &arguments, const std::string &log) {
    return std::system((std::string(KR_TOOL_PATH) + " --force -v " + arguments + " >" + log + " 2>&1").c_str());
}

TEST_F(Wf1Write, TheCommandConvertsByExtensionWithItsPrePass) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(dir.file("data.csv")) << "a,b,name\n1.5,2,x\n,3,yy\n-7,1e10,\n";
    ASSERT_EQ(run(dir.file("data.csv") + " " + dir.file("data.wf1"), dir.file("log")), 0) << test::read_file(dir.file("log"));
    {
        Wf1Back back(dir.file("data.wf1"));
        ASSERT_EQ(back.variables, 3) << back.log;
        // The empty number and the empty last text both come back as ".", and 1e10 is printed in
        // full.
        EXPECT_EQ(back.rows(), (std::vector<std::vector<std::string>>{
                                   {"1.5", "2", "x"}, {".", "3", "yy"}, {"-7", "10000000000", "."}}));
    }
    // The system file's data survive the workfile: its CSV equals the direct conversion's, but for
    // the names, which the workfile upper-cases.
    const std::string sav = std::string(KR_TEST_DATA_DIR) + "/sav/pspp_plain.sav";
    ASSERT_EQ(run(sav + " " + dir.file("survey.wf1"), dir.file("log")), 0) << test::read_file(dir.file("log"));
    // Two routes to CSV, one through the workfile and one straight from the system file, so any
    // difference in the data stems from the workfile.
    ASSERT_EQ(run(dir.file("survey.wf1") + " " + dir.file("survey.csv"), dir.file("log")), 0);
    ASSERT_EQ(run(sav + " " + dir.file("direct.csv"), dir.file("log")), 0);
    std::string via = test::read_file(dir.file("survey.csv")), direct = test::read_file(dir.file("direct.csv"));
    const size_t names = direct.find('\n');
    ASSERT_NE(names, std::string::npos);
    // Changes the header line alone, leaving the data rows to be compared byte for byte. The cast
    // matters because toupper is undefined for negative char values.
    for (size_t i = 0; i < names; ++i) direct[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(direct[i])));
    EXPECT_EQ(via, direct);
    Wf1Back back(dir.file("survey.wf1"));
    EXPECT_EQ(back.label(0), "[Display Name] Identifier") << back.log;

    // A system file without records: the pre-pass finds no case, the writer says so, no file.
    ASSERT_EQ(KR_InitUserDict(handle, 1), 0);
    KR_AddUserVar(handle, 0, "x", KR_CLASS_NUMERIC, 8, 2);
    ASSERT_EQ(KR_OpenOutFile(handle, 22, dir.file("zero.sav").c_str()), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_NE(run(dir.file("zero.sav") + " " + dir.file("zero.wf1"), dir.file("log")), 0);
    EXPECT_NE(test::read_file(dir.file("log")).find("could not be written because the input file contains 0 records"),
              std::string::npos)
        << test::read_file(dir.file("log"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("zero.wf1")));
}

}  // namespace
}  // namespace kr
