// SAS format catalogs written: the layout as byte checks, the limits, and every catalog read back
// through the catalog reader with the labels sent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/sas/sas7bcat_read.h"
#include "formats/sas/sas7bcat_write.h"
#include "formats/sas/sas_settings.h"
#include "platform/byte_order.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

// Label sets described as texts: numbers ("1", ".A" for a lettered missing value) or strings.
struct Set {
    std::string name;  // with "$" for a character format
    std::vector<std::pair<std::string, std::string>> labels;  // value, label
};

// Encodes label sets to bytes, loads those bytes into cat and lists what the reader finds, so a
// test can compare what went in with what came back. The ValueLabel records hold bare pointers;
// the fixture owns the texts and arrays behind them until it is destroyed.
struct WriteTest : test::MessageEnv {
    // A deque leaves its elements in place when one is added at the end. In a vector, regrowth
    // would move short strings, whose characters lie inside the string object, and leave the kept
    // pointers dangling.
    std::deque<std::string> texts;  // owns the label and value texts
    // One array per labels_of call. Its address must hold while more sets are added, because
    // catalog entries and variables point into it.
    std::deque<std::vector<ValueLabel>> arrays;
    std::unique_ptr<SasCatalog> cat;

    void SetUp() override {
        MessageEnv::SetUp();
        mem_general_arena_create(env);
    }
    void TearDown() override {
        sascat_close(&cat);
        MessageEnv::TearDown();
    }
    char *keep(const std::string &s) { return texts.emplace_back(s).data(); }
    // The "$" in the set's name, not the look of a value, decides whether values are text. The
    // array is full before it is returned, so the addresses of its elements stay good.
    std::vector<ValueLabel> &labels_of(const Set &s) {
        std::vector<ValueLabel> &a = arrays.emplace_back();
        for (const auto &[value, label] : s.labels) {
            ValueLabel l{};
            if (s.name[0] == '$') {
                l.value_text = keep(value);
                l.value_length = static_cast<int32_t>(value.size());
            } else if (value.size() == 2 && value[0] == '.') {
                // .A gives 'A' - 'A' + 2 = 2 and .Z gives 27. A two-character text with a leading
                // dot lands here, so a fraction has to be written with its zero, as 0.5.
                l.missing_code = static_cast<uint32_t>(value[1] - 'A' + 2);
            } else {
                l.value = std::stod(value);
            }
            l.label = keep(label);
            l.label_length = static_cast<int32_t>(label.size());
            a.push_back(l);
        }
        return a;
    }
    int32_t encode(const std::vector<Set> &sets, bool w64, std::string *file) {
        std::vector<CatalogFormatEntry> entries;
        for (const Set &s : sets) {
            CatalogFormatEntry e;
            e.string = s.name[0] == '$';
            e.name = s.name;
            // The loop variable is a reference, so the address taken is that of the element in
            // arrays; a copy would die with each pass.
            for (const ValueLabel &l : labels_of(s)) e.labels.push_back(&l);
            entries.push_back(std::move(e));
        }
        return sascat_encode_catalog(env, std::move(entries), w64, "formats", 0x1234567, file);
    }
    // The labels the reader gives for a format, as "value=label" texts.
    std::vector<std::pair<std::string, std::string>> read_back(const std::string &name) {
        std::vector<std::pair<std::string, std::string>> out;
        int32_t index = 0, n = 0;
        // An unknown name comes back as the pair "missing" and name, so a comparison with the
        // expected labels prints which format was not found.
        if (sascat_find_format(env, cat.get(), name.c_str(), nullptr, &index, nullptr) != 0) return {{"missing", name}};
        EXPECT_EQ(sascat_count_items(cat.get(), index, kSelectOneToOne, &n), 0) << name;
        // At least one record, so that data() points at real storage even for a format with no
        // items.
        std::vector<CatalogItemRecord> r(static_cast<size_t>(std::max(n, 1)));
        EXPECT_EQ(sascat_read_items(cat.get(), index, kSelectOneToOne, n, r.data()), 0) << name;
        for (int32_t i = 0; i < n; ++i) {
            const CatalogItemRecord &x = r[static_cast<size_t>(i)];
            std::string value;
            if (x.kind_bit == 1) {
                const double v = sascat_decode_bytes(x.start);
                if (std::isnan(v)) {
                    // A lettered missing value decodes to a NaN and keeps its letter in the third
                    // byte: .A is stored as 00 00 41 FF and so on, and 41 is 'A'.
                    value = std::string(".") + static_cast<char>(x.start[2]);
                } else {
                    std::ostringstream s;
                    // The stream prints six significant digits, so test values must be short
                    // enough to come back as the same text.
                    s << v;
                    value = s.str();
                }
            } else {
                value.assign(reinterpret_cast<const char *>(x.start), static_cast<size_t>(x.start_length));
            }
            // A label starts with its length in two little-endian bytes; the text follows.
            out.emplace_back(value, std::string(reinterpret_cast<const char *>(x.label) + 2, get_u16_le(x.label)));
        }
        return out;
    }
    int32_t load(const std::string &file) {
        // Tests load several catalogs in a row, so the previous one is closed before cat is filled
        // again.
        sascat_close(&cat);
        return sascat_read_catalog_bytes(env, reinterpret_cast<const unsigned char *>(file.data()), file.size(), &cat,
                                         nullptr);
    }
};

const Set kSex{"$SEX", {{"F", "Female"}, {"M", "Male"}}};
// The values are out of order. The writer sorts them with missing values first, so they read back
// as .A, -1.5, 0, 1, 2.
const Set kAge{"AGEGRP", {{"2", "two"}, {"1", "one"}, {".A", "Not asked"}, {"0", "zero"}, {"-1.5", "minus"}}};

// Pages count from 1 behind a 1024-byte header: page 1 starts at 1024, page 4 at 1024 + 3 * 4096 =
// 13312. Page 0 is not a valid argument, since page - 1 would wrap.
size_t page_at(uint32_t page) { return 1024 + size_t{page - 1} * 4096; }

TEST_F(WriteTest, RoundTripsThroughTheReader) {
    std::vector<Set> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({(i % 3 == 0 ? "$C" : "N") + std::to_string(i), {{std::to_string(i), "label " + std::to_string(i)}}});
    Set big{"BIG", {}};
    // By the estimate tested further down, this entry takes 300 * 56 + 122 + 300 * 31 = 26222
    // bytes, more than six pages, so its items and labels have to be joined again across pages.
    for (int i = 0; i < 300; ++i) big.labels.push_back({std::to_string(i), std::string(30, 'a' + i % 26)});
    // The value has exactly 16 bytes and the label 4053, the largest of each that the writer
    // accepts.
    Set longest{"$LONGEST", {{"sixteen chars ok", std::string(4053, 'x')}}};
    // The literal is split before the e because a hex escape takes in every hex digit that follows
    // it, and \x9fe does not fit a char.
    Set long_name{"A_VERY_LONG_NAME_OF_A_FORMAT", {{"1", "one"}, {"2", "Gr\xc3\xbc\xc3\x9f" "e"}}};
    const std::vector<std::vector<Set>> cases = {
        {kSex}, {kSex, kAge}, {big, kSex}, {longest, long_name}, many,
    };
    for (bool w64 : {false, true}) {
        for (const std::vector<Set> &sets : cases) {
            SCOPED_TRACE(std::to_string(sets.size()) + (w64 ? " formats, 64-bit" : " formats, 32-bit"));
            std::string file;
            ASSERT_EQ(encode(sets, w64, &file), 0);
            ASSERT_EQ(load(file), 0);
            EXPECT_EQ(sascat_entry_count(cat.get()), static_cast<int32_t>(sets.size()));
            for (const Set &s : sets) {
                auto want = s.labels;
                if (s.name == "AGEGRP") want = {{".A", "Not asked"}, {"-1.5", "minus"}, {"0", "zero"}, {"1", "one"}, {"2", "two"}};
                // Character values sort as text. The N and $C sets hold one label each, so sorting
                // changes nothing there.
                if (s.name == "$SEX" || s.name[0] == 'N' || s.name[1] == 'C') std::sort(want.begin(), want.end());
                // Compared as numbers, since text order would put "10" before "2".
                if (s.name == "BIG")
                    std::sort(want.begin(), want.end(), [](auto &a, auto &b) { return std::stod(a.first) < std::stod(b.first); });
                EXPECT_EQ(read_back(s.name), want) << s.name;
            }
        }
    }
}

TEST_F(WriteTest, TheLayoutOfTwoFormats) {
    std::string f;
    ASSERT_EQ(encode({kSex, {"AGEGRP", {{"1", "one"}, {"0", "zero"}, {".A", "A"}}}}, false, &f), 0);
    ASSERT_EQ(f.size(), 1024u + 4 * 4096);
    // Header size, page size and page count have to agree with the file size just checked: 1024 +
    // 4 * 4096 = 17408.
    EXPECT_EQ(get_u32_le(f.data() + 196), 1024u);
    EXPECT_EQ(get_u32_le(f.data() + 200), 4096u);
    EXPECT_EQ(get_u32_le(f.data() + 204), 4u);
    EXPECT_EQ(f.substr(216, 8), "9.0000M0");
    // The explicit length keeps the zero byte in the expected text; without it the string would
    // end at "WIN".
    EXPECT_EQ(f.substr(224, 4), std::string("WIN\0", 4));
    // The name "formats" given by encode is stored in upper case and padded with a blank to eight
    // bytes.
    EXPECT_EQ(f.substr(92, 8), "FORMATS ");
    const size_t p1 = page_at(1);
    EXPECT_EQ(get_u16_le(f.data() + p1 + 18), 5);
    EXPECT_EQ(get_u16_le(f.data() + p1 + 20), 3);
    EXPECT_EQ(get_u16_le(f.data() + p1 + 22), 3912);
    // The type names in the directory stand 52 bytes apart and are packed against the page end:
    // 3940, 3992, 4044, and 4044 + 52 = 4096. Their number matches the 3 at offset 20.
    EXPECT_EQ(f.substr(p1 + 3940, 8), "SYSRESR ");
    EXPECT_EQ(f.substr(p1 + 3992, 8), "FORMATC ");
    EXPECT_EQ(f.substr(p1 + 4044, 8), "FORMAT  ");
    EXPECT_EQ(f.substr(page_at(2) + 16, 4), "XLCH");
    EXPECT_EQ(f.substr(page_at(2) + 856, 4), "XLSR");
    EXPECT_EQ(get_u32_le(f.data() + page_at(2) + 296), 4u);
    // The $SEX block: 16 + 106 + 2 x 30 + 17 + 15 = 214 bytes, allocated 255.
    const size_t sex = page_at(4) + 16;
    // The stored length leaves out the block's own 16-byte header: 214 - 16 = 198.
    EXPECT_EQ(get_u16_le(f.data() + sex + 6), 198);
    EXPECT_EQ(get_u16_le(f.data() + sex + 14), 255);
    EXPECT_EQ(get_u16_le(f.data() + sex + 16 + 26), 11);
    EXPECT_EQ(get_u16_le(f.data() + sex + 16 + 30), 40);
    EXPECT_EQ(get_u32_le(f.data() + sex + 16 + 66), 32u);
    EXPECT_EQ(get_u32_le(f.data() + sex + 16 + 70), 48u);
    // AGEGRP after it: .A, 0, 1 as their sortable bytes.
    const size_t age = page_at(4) + 16 + 255;
    const size_t items = age + 16 + 106;
    // Items are 46 bytes each, sorted by value, and their bytes compare in numeric order: .A
    // starts with 00, zero with 80, and 1.0, which is 3F F0 as a big-endian double, gets its sign
    // bit set and becomes BF F0.
    EXPECT_EQ(f.substr(items + 14, 8), std::string("\0\0\x41\xff\xff\xff\xff\xff", 8));
    EXPECT_EQ(f.substr(items + 46 + 14, 8), std::string("\x80\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(f.substr(items + 92 + 14, 8), std::string("\xbf\xf0\0\0\0\0\0\0", 8));
    // The single value 1 is stored twice in its item, at 14 and again at 22.
    EXPECT_EQ(f.substr(items + 92 + 22, 8), std::string("\xbf\xf0\0\0\0\0\0\0", 8));
}

TEST_F(WriteTest, EntriesTakeTheBytesTheirEstimatesSay) {
    // The size estimate of an entry with labels L1..LC: FORMATC 40C + 122 (48C + 142 in the 64-bit
    // layout), FORMAT 56C + 122 (64C + 142), plus the sum of (Li + 1), plus 32 for a name longer
    // than 8 characters (with its "$"); the first block carries it less its 16-byte header.
    struct Case {
        Set set;
        bool w64;
        size_t estimate;
    } cases[] = {
        {{"$SEX", {{"F", "Female"}, {"M", "Male"}}}, false, 40 * 2 + 122 + 7 + 5},
        {{"$SEX", {{"F", "Female"}, {"M", "Male"}}}, true, 48 * 2 + 142 + 7 + 5},
        {{"$SEVENCH", {{"F", "Female"}}}, false, 40 + 122 + 7},
        {{"$EIGHTCHR", {{"F", "Female"}}}, false, 40 + 122 + 7 + 32},
        {{"EIGHTCHR", {{"1", "one"}, {"2", ""}}}, false, 56 * 2 + 122 + 4 + 1},
        {{"NINECHARS", {{"1", "one"}}}, true, 64 + 142 + 4 + 32},
        {{"AGE", {{".A", "Not asked"}, {"3", "three"}}}, true, 64 * 2 + 142 + 10 + 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.set.name + (c.w64 ? " 64-bit" : " 32-bit"));
        std::string f;
        ASSERT_EQ(encode({c.set}, c.w64, &f), 0);
        const size_t block = page_at(4) + 16;
        EXPECT_EQ(get_u16_le(f.data() + block + 6) + 16u, c.estimate);
        // Space is given in units of 255 bytes: 214 bytes take one unit, while the last case, 128
        // + 142 + 16 = 286, takes (286 + 254) / 255 = 2 units, or 510.
        EXPECT_EQ(get_u16_le(f.data() + block + 14), (c.estimate + 254) / 255 * 255);
    }
}

TEST_F(WriteTest, LocationPagesAndTheIndexedDirectory) {
    auto sets = [](int n) {
        std::vector<Set> v;
        for (int i = 0; i < n; ++i) v.push_back({"F" + std::to_string(100 + i), {{"1", "x"}}});
        return v;
    };
    std::string f;
    ASSERT_EQ(encode(sets(14), false, &f), 0);
    EXPECT_EQ(get_u32_le(f.data() + page_at(2) + 308), 2u);
    EXPECT_EQ(get_u32_le(f.data() + page_at(2) + 312), 4036u);
    EXPECT_EQ(get_u32_le(f.data() + page_at(4) + 16 + 8), 4u);  // the first block is on page 4
    ASSERT_EQ(encode(sets(15), false, &f), 0);
    // A fifteenth format needs one more XLSR page, which becomes page 4 and pushes the first block
    // to page 5.
    EXPECT_EQ(f.substr(page_at(4) + 16, 4), "XLSR");
    EXPECT_EQ(get_u32_le(f.data() + page_at(5) + 16 + 8), 5u);
    ASSERT_EQ(encode(sets(78), false, &f), 0);
    // The last two pages hold the directory. The first of them has names from offset 92 to 4044 in
    // steps of 52, which makes 77: SYSRESR and 76 formats. Of the 78 formats, two are left for the
    // last page.
    const uint32_t pages = get_u32_le(f.data() + 204);
    EXPECT_EQ(f.substr(page_at(pages - 1) + 92, 8), "SYSRESR ");
    EXPECT_EQ(get_u16_le(f.data() + page_at(pages) + 20), 2);
    EXPECT_EQ(f.substr(page_at(pages) + 3992, 8), "FORMAT  ");
    EXPECT_EQ(f.substr(page_at(pages) + 4044, 8), "FORMAT  ");
    ASSERT_EQ(load(f), 0);
    EXPECT_EQ(sascat_entry_count(cat.get()), 78);
    for (int i = 0; i < 78; ++i) EXPECT_EQ(read_back("F" + std::to_string(100 + i)).size(), 1u) << i;
    // 7839 formats are still accepted, named F100 to F7938; one more is refused.
    std::vector<Set> most = sets(7839);
    ASSERT_EQ(encode(most, true, &f), 0);
    ASSERT_EQ(load(f), 0);
    EXPECT_EQ(sascat_entry_count(cat.get()), 7839);
    EXPECT_EQ(read_back("F7938").size(), 1u);
    most.push_back({"F9999", {{"1", "x"}}});
    EXPECT_EQ(encode(most, false, &f), kCatWriteTooMany);
    // Long names fill the index sooner: an index that cannot name every directory page is refused.
    std::vector<Set> named;
    // 7800 is below the count just accepted, so the refusal comes from the length of the names.
    // The trailing i keeps them unique.
    for (int i = 0; i < 7800; ++i) named.push_back({"FORMAT_NAME_OF_THIRTY_TWO_CHARS" + std::to_string(i % 10) + std::to_string(i), {{"1", "x"}}});
    EXPECT_EQ(encode(named, false, &f), kCatWriteTooMany);
}

TEST_F(WriteTest, ValuesAndLabelsThatDoNotFit) {
    std::string f;
    // One byte over the 16 that a character value may have; the last check of this test shows that
    // 16 still pass.
    EXPECT_EQ(encode({{"$S", {{std::string(17, 'v'), "x"}}}}, false, &f), kCatWriteLongValue);
    EXPECT_TRUE(saw("Error:\tWriting SAS catalog was stopped, the format [$S] contains 1 or more value value that is "
                    "longer 16 bytes"));
    // One byte over the longest label accepted, the 4053 bytes that RoundTripsThroughTheReader
    // writes.
    EXPECT_EQ(encode({{"N", {{"1", std::string(4054, 'x')}}}}, false, &f), kCatWriteLongLabel);
    EXPECT_TRUE(saw("Error:\tWriting SAS catalog was stopped, the format [N] contains 1 or more value labels longer "
                    "than 4096 bytes"));
    EXPECT_EQ(encode({{"$S", {{std::string(16, 'v'), "x"}}}}, false, &f), 0);
}

TEST_F(WriteTest, WritesTheDictionarysSetsToAFile) {
    test::TempDir dir;
    const std::string path = dir.file("out.sas7bcat");
    ASSERT_EQ(var_list_alloc(env, 3), 0);
    Variable *s = env->transfer.variables, *a = s->next, *b = a->next;
    // The "$" here only tells labels_of to make text values. The catalog takes its names from
    // label_set_name, and "sex" still comes back as $SEX.
    const Set sets[] = {{"$sex", {{"M", "Male"}, {"F", "Female"}}}, {"age", {{"1", "one"}}}};
    var_set_name(env, s, "sex");
    s->type = kTypeString;
    var_set_name(env, a, "age");
    a->type = kTypeDouble;
    var_set_name(env, b, "age2");
    b->type = kTypeDouble;
    for (Variable *v : {s, a, b}) v->selected = 1;
    std::vector<ValueLabel> &sl = labels_of(sets[0]);
    s->labels = sl.data();
    s->label_count = 2;
    s->label_set_name = keep("sex");
    std::vector<ValueLabel> &al = labels_of(sets[1]);
    // age and age2 share one array and one set name and are linked as sharers, so three labelled
    // variables give two catalog entries.
    a->labels = b->labels = al.data();
    a->label_count = b->label_count = 1;
    a->label_set_name = b->label_set_name = keep("agefmt");
    a->label_mark = 1, b->label_mark = 2;
    a->label_sharers = b;
    env->option_slots[option_slot_index(kOptWriteSasCatalogVlabDescr)] = 1;
    // The style is a global, so its value is kept here and put back by the last line for the tests
    // that follow.
    const int32_t style = g_sas_catalog_style;
    // A style the writer does not support is turned down before a file is created, which the empty
    // directory shows.
    g_sas_catalog_style = 2;
    EXPECT_EQ(sascat_write_catalog(env, path.c_str()), kCatWriteStyle);
    EXPECT_TRUE(saw("Error:\tThe current version of Korrapin only supports writing Windows 32 bit and 64 bit SAS catalogs"));
    EXPECT_TRUE(dir.empty());
    for (int which : {1, 5}) {
        g_sas_catalog_style = which;
        // Emptied so that the Info text found below comes from this pass and not from the one
        // before.
        messages.clear();
        ASSERT_EQ(sascat_write_catalog(env, path.c_str()), 0) << all_messages();
        EXPECT_TRUE(saw("Info:\tNum. format [AGEFMT] (1 value labels) was processed") ||
                    saw("Info:\tNum. format [agefmt] (1 value labels) was processed"))
            << all_messages();
        ASSERT_EQ(load(test::read_file(path)), 0);
        EXPECT_EQ(sascat_entry_count(cat.get()), 2);
        EXPECT_EQ(read_back("$SEX"), (std::vector<std::pair<std::string, std::string>>{{"F", "Female"}, {"M", "Male"}}));
        EXPECT_EQ(read_back("AGEFMT"), (std::vector<std::pair<std::string, std::string>>{{"1", "one"}}));
        // The shared set has no description; the string one names its variable.
        CatalogEntryInfo info;
        int32_t index = 0;
        // Lower-case names find the entries that were read back above as AGEFMT and $SEX.
        ASSERT_EQ(sascat_find_format(env, cat.get(), "agefmt", &info, &index, nullptr), 0);
        EXPECT_EQ(info.description, nullptr);
        ASSERT_EQ(sascat_find_format(env, cat.get(), "$sex", &info, &index, nullptr), 0);
        ASSERT_NE(info.description, nullptr);
        // Like a label, the description starts with a two-byte length, which is skipped here.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.description) + 2, 3), "sex");
    }
    // The dictionary keeps its order of labels.
    EXPECT_STREQ(s->labels[0].value_text, "M");
    // A catalog that cannot be created.
    EXPECT_EQ(sascat_write_catalog(env, dir.file("no/such/dir.sas7bcat").c_str()), kCatWriteCreate);
    EXPECT_STREQ(env->transfer.message, ("Error:\tWriting SAS catalog [" + dir.file("no/such/dir.sas7bcat") +
                                         "] was stopped, the error -206, the incomplete file will be deleted").c_str());
    g_sas_catalog_style = style;
}

}  // namespace
}  // namespace kr
