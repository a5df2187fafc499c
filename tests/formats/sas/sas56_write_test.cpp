// SAS version 6 datasets written in the three styles: the bytes of the headers, descriptors,
// pointers and rows, the page size and row-space threshold, missing patterns, the member header
// patched at close, round trips through our reader under each name, and failures that leave no
// file behind.
#include "formats/sas/sas56_write.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;

// Builds the value from the highest address down, so the byte at `at` ends up lowest. The cast to
// uint8_t matters because a plain char may be signed, and a byte such as 0xF0 would then spread
// ones over the upper bits. operator[] does not check bounds, so the tests assert the file size
// before reading at fixed offsets.
uint32_t le32(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(b[at + static_cast<size_t>(i)]);
    return v;
}
uint32_t be32(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | uint8_t(b[at + static_cast<size_t>(i)]);
    return v;
}
uint32_t le16(const std::string &b, size_t at) { return uint8_t(b[at]) | (uint32_t(uint8_t(b[at + 1])) << 8); }

// One output column as the tests describe it. An empty label is not sent to the library, and a
// type of 0 leaves whatever type the library derived from type_class.
struct Col {
    std::string name;
    int type_class;
    int width;
    std::string label;
    uint16_t type = 0;  // overrides the class's type
};

// One cell, used both to write and to hold what was read back. A nonzero missing code wins over
// the other members when writing, so miss() also serves for string columns. Code 1 is ".", 4 is
// ".C" and 29 is "._".
struct Val {
    double number = 0;
    std::string text;
    int missing = 0;
    bool is_text = false;
};
Val num(double d) { return {d, "", 0, false}; }
Val txt(const std::string &s) { return {0, s, 0, true}; }
Val miss(int code) { return {0, "", code, false}; }

// Owns one environment for its lifetime and gathers the library's messages. The callback keeps
// this object's address as an integer, and the destructor closes the handle, so a Writer must stay
// where it was built and not be copied.
struct Writer {
    int handle = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    std::vector<std::string> messages;
    Writer() {
        const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
        KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(this), collect);
    }
    ~Writer() { KR_CloseEnvironment(handle); }
    static int collect(int, const char *text, int, int64_t user) {
        reinterpret_cast<Writer *>(user)->messages.emplace_back(text);
        return 0;
    }
    bool logged(const std::string &part) const {
        for (const std::string &m : messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
    Environment *env() const { return env_lookup(handle); }

    // Runs the library's sequence in order: style, dictionary, variables, open, rows, close.
    // Returns the first nonzero code, or -100 when the dictionary cannot be set up. The last page
    // and the patched headers go out at close, so the result of KR_CloseFiles is part of the
    // answer and 0 from the rows alone proves nothing.
    int write(const std::string &path, const std::vector<Col> &cols, const std::vector<std::vector<Val>> &rows,
              int style) {
        // A style of 0 skips the call and leaves the environment's default.
        if (style > 0) KR_SetSasStyle(handle, style);
        if (KR_InitUserDict(handle, static_cast<int>(cols.size())) != 0) return -100;
        for (size_t i = 0; i < cols.size(); ++i) {
            const int index = static_cast<int>(i);
            KR_AddUserVar(handle, index, cols[i].name.c_str(), cols[i].type_class, cols[i].width, 0);
            if (!cols[i].label.empty()) KR_SetVarLabel(handle, index, cols[i].label.c_str());
            // The type is set directly on the variable, after KR_AddUserVar has created it and
            // before the file is opened. With kTypeByte the Windows style then stores the number
            // in 3 bytes.
            if (cols[i].type != 0) var_at(env(), index)->type = cols[i].type;
        }
        if (int rc = KR_OpenOutFile(handle, 20, path.c_str()); rc != 0) {
            // Files are closed on failure too, but the first error is the one returned and the
            // result of this close is dropped.
            KR_CloseFiles(handle);
            return rc;
        }
        for (const auto &row : rows) {
            for (size_t i = 0; i < row.size(); ++i) {
                const int index = static_cast<int>(i);
                if (row[i].missing != 0)
                    KR_SetVarMissingExt(handle, index, row[i].missing);
                else if (row[i].is_text)
                    KR_SetVarData(handle, index, row[i].text.c_str());
                else
                    KR_SetVarDouble(handle, index, &row[i].number);
            }
            if (int rc = KR_WriteRecord(handle); rc != 0) {
                KR_CloseFiles(handle);
                return rc;
            }
        }
        return KR_CloseFiles(handle);
    }
};

// What one reading pass found. dict holds the result of KR_ReadDict, the number of variables on
// success, and stays -1 if the file could not be opened.
struct Read {
    int dict = -1;
    int id = -1;
    std::vector<std::string> names, labels, formats;
    std::vector<uint16_t> types, format_widths;
    std::vector<std::vector<Val>> rows;
    int rows_after_rewind = 0;
};

// Reads a file in a fresh environment that knows nothing of the writer's style: just the path and
// the format id are passed in. Rows are gathered once, then the position is restored and they are
// counted again, which shows that a second pass starts from the first row.
Read read_back(const std::string &path, int id) {
    Read r;
    const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    KR_SetOption(h, kOptUserMissing, 2, nullptr);
    if (KR_OpenInputFile(h, id, path.c_str()) == 0) r.dict = KR_ReadDict(h);
    Environment *e = env_lookup(h);
    r.id = e->transfer.input_format_id;
    // Variables are marked as selected before KR_InitReadOnly, the call that starts the reading of
    // rows.
    for (Variable *v = e->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
    if (r.dict > 0 && KR_InitReadOnly(h) == 0) {
        for (Variable *v = e->transfer.variables; v != nullptr; v = v->next) {
            r.names.emplace_back(v->name);
            r.labels.emplace_back(v->label != nullptr ? v->label : "");
            r.formats.emplace_back(v->native_format);
            r.types.push_back(v->type);
            r.format_widths.push_back(v->column_format_info1);
        }
        // Any nonzero code ends the loop, so a read error looks like the end of the data here. The
        // callers notice it by comparing the number of rows.
        while (KR_ReadRecord(h) == 0) {
            std::vector<Val> row;
            for (Variable *v = e->transfer.variables; v != nullptr; v = v->next) {
                const unsigned char *p = e->transfer.record_buffer + v->offset;
                Val value;
                value.missing = v->missing_now;
                if (v->type == kTypeString) {
                    value.is_text = true;
                    value.text = reinterpret_cast<const char *>(p);
                } else {
                    // The field may lie at an unaligned offset in the record buffer, so its 8
                    // bytes are copied instead of being read through a double pointer. For a
                    // missing value the number means nothing and the tests look at the missing
                    // code.
                    std::memcpy(&value.number, p, 8);
                }
                row.push_back(value);
            }
            r.rows.push_back(row);
        }
        if (KR_RestorePosn(h) == 0)
            while (KR_ReadRecord(h) == 0) ++r.rows_after_rewind;
    }
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    return r;
}

// The traits that move the expected bytes: big selects big-endian numbers, wide selects the layout
// with larger headers, descriptors and pointers, and header is the number of bytes before page 1.
struct StyleCase {
    int style;
    const char *extension;
    bool big, wide;
    uint32_t header;
};
// UnixStylesWidenNumbersAndEvenStrings takes entries 1 and 2 by index, so the Windows style has to
// stay first.
constexpr StyleCase kStyles[] = {{1, "sd2", false, false, 256}, {2, "ssd01", true, false, 8192}, {4, "ssd04", false, true, 8192}};

TEST(Sas6Write, EveryStyleReadsBackUnderEachName) {
    test::TempDir dir;
    // The last name has 16 characters and must come back as its first 8 in capitals, "A_VERY_L".
    // The string width of 9 is odd, and "nine char" fills it exactly.
    const std::vector<Col> cols = {{"x", KR_CLASS_NUMERIC, 8, "The x"},
                                   {"name", KR_CLASS_STRING, 9, "Name"},
                                   {"born", KR_CLASS_DATE, 10, ""},
                                   {"tm", KR_CLASS_TIME, 8, ""},
                                   {"stamp", KR_CLASS_DATETIME, 20, ""},
                                   {"small", KR_CLASS_NUMERIC, 3, "", kTypeByte},
                                   {"a_very_long_name", KR_CLASS_NUMERIC, 8, ""}};
    std::vector<std::vector<Val>> rows = {
        {num(1.5), txt("abc"), num(36526.0), num(0.4375), num(36526.5), num(-7), num(1)},
        {miss(1), miss(1), miss(1), miss(2), miss(27), miss(29), miss(4)},
        {num(-2.25e10), txt("nine char"), num(21916.0), num(0.5), num(21917.25), num(100), num(0)},
    };
    // With these there are 403 rows, more than one page holds, so reading has to cross page
    // boundaries. i % 100 keeps the byte column between 0 and 99.
    for (int i = 0; i < 400; ++i) rows.push_back({num(i), txt("r" + std::to_string(i)), num(i), num(0), num(i), num(i % 100), num(i)});
    for (const StyleCase &st : kStyles) {
        Writer w;
        const std::string path = dir.file(std::string("out.") + st.extension);
        ASSERT_EQ(w.write(path, cols, rows, st.style), 0) << KR_GetErrorMsg(w.handle);
        const std::string bytes = read_file(path);
        // Checked first because the subtraction below is unsigned and would wrap for a file
        // shorter than its header.
        ASSERT_GE(bytes.size(), st.header + 8192u);
        EXPECT_EQ((bytes.size() - st.header) % 8192, 0u);
        // The same bytes are read under a name whose extension says nothing of the style, and as
        // .ssd with format id 52. The reader therefore has to find byte order and layout in the
        // file itself. The temporary streams are closed at the end of their statements, before
        // read_back opens the files.
        const std::string neutral = dir.file("neutral.dat"), old = dir.file("out.ssd");
        std::ofstream(neutral, std::ios::binary) << bytes;
        std::ofstream(old, std::ios::binary) << bytes;
        for (const auto &[where, id] : {std::pair{path, 20}, std::pair{neutral, 20}, std::pair{old, 52}}) {
            SCOPED_TRACE(std::to_string(st.style) + " " + where);
            const Read r = read_back(where, id);
            ASSERT_EQ(r.dict, 7);
            EXPECT_EQ(r.id, id);
            EXPECT_EQ(r.names, (std::vector<std::string>{"X", "NAME", "BORN", "TM", "STAMP", "SMALL", "A_VERY_L"}));
            EXPECT_EQ(r.labels[0], "The x");
            EXPECT_EQ(r.labels[1], "Name");
            EXPECT_EQ(r.formats[2], "MMDDYY");
            EXPECT_EQ(r.formats[3], "TIME");
            EXPECT_EQ(r.formats[4], "DATETIME");
            EXPECT_EQ(r.format_widths[2], 10);
            // Time and datetime columns come back with width 18, although they were declared with
            // 8 and 20, while the date keeps its 10.
            EXPECT_EQ(r.format_widths[3], 18);
            EXPECT_EQ(r.format_widths[4], 18);
            EXPECT_EQ(r.types[2], kTypeDate);
            EXPECT_EQ(r.types[3], kTypeTime);
            EXPECT_EQ(r.types[4], kTypeDateTime);
            ASSERT_EQ(r.rows.size(), rows.size());
            EXPECT_EQ(r.rows_after_rewind, static_cast<int>(rows.size()));
            const auto &a = r.rows[0];
            EXPECT_EQ(a[0].number, 1.5);
            EXPECT_EQ(a[1].text, "abc");
            EXPECT_EQ(a[2].number, 36526.0);
            // SAS keeps times and datetimes in seconds, so these values are converted on the way
            // out and back and may differ in the last bits. Plain numbers and whole dates are
            // compared exactly.
            EXPECT_DOUBLE_EQ(a[3].number, 0.4375);
            EXPECT_DOUBLE_EQ(a[4].number, 36526.5);
            EXPECT_EQ(a[5].number, -7.0);
            const auto &b = r.rows[1];
            EXPECT_EQ(b[0].missing, 1);
            // A missing string is stored as blanks and comes back as empty text, so the text is
            // checked and not a missing code.
            EXPECT_EQ(b[1].text, "");
            EXPECT_EQ(b[2].missing, 1);
            EXPECT_EQ(b[3].missing, 2);
            EXPECT_EQ(b[4].missing, 27);
            EXPECT_EQ(b[5].missing, 1);  // "._" is written as "."
            EXPECT_EQ(b[6].missing, 4);
            EXPECT_EQ(r.rows[2][1].text, "nine char");
            EXPECT_EQ(r.rows[2][0].number, -2.25e10);
            EXPECT_DOUBLE_EQ(r.rows[2][4].number, 21917.25);
            EXPECT_EQ(r.rows.back()[0].number, 399.0);
            EXPECT_EQ(r.rows.back()[1].text, "r399");
        }
    }
}

// One number of type 2 and a string of output width 10: offsets 0 and 3, row length 13, pages of
// 8192 and a row-space threshold of 128, so that page 1 holds 576 rows after its descriptors.
TEST(Sas6Write, WindowsStyleBytes) {
    test::TempDir dir;
    const std::string path = dir.file("b.sd2");
    std::vector<std::vector<Val>> rows;
    for (int i = 0; i < 577; ++i) rows.push_back({num(i == 0 ? 2.0 : 1), txt(i == 0 ? "ten chars!" : "x")});
    Writer w;
    ASSERT_EQ(w.write(path, {{"n", KR_CLASS_NUMERIC, 3, "", kTypeByte}, {"s", KR_CLASS_STRING, 10, ""}}, rows, 1), 0);
    const std::string b = read_file(path);
    ASSERT_EQ(b.size(), 256u + 2 * 8192);
    EXPECT_EQ(b.substr(0, 32), std::string("SAS     6.08.04 WIN      3.10   "));
    EXPECT_EQ(b.substr(64, 8), "KORRAPIN");
    EXPECT_EQ(le32(b, 92), 8192u);
    EXPECT_EQ(le32(b, 116), 2u);  // pages, patched at close
    // The member header fills the last 280 bytes of page 1, and the descriptors are stacked
    // downwards from it.
    const size_t page1 = 256, member = page1 + 8192 - 280;
    EXPECT_EQ(b.substr(member, 4), "XOEH");
    EXPECT_EQ(le32(b, member + 8), 2u);
    EXPECT_EQ(le32(b, member + 140), 13u);
    EXPECT_EQ(le32(b, member + 144), 577u);
    EXPECT_EQ(le32(b, member + 152), 8192u);
    EXPECT_EQ(le32(b, member + 156), 576u);
    // From here to offset 188 the values come in pairs, a page and a block on it counted from 1.
    // Page 1 holds two blocks for the member header, two descriptors and the end mark, so the last
    // descriptor is block 4 and the first row block 6. The last row is block 1 of page 2.
    EXPECT_EQ(le32(b, member + 168), 1u);  // last page of descriptors
    EXPECT_EQ(le16(b, member + 172), 4u);  // V + 2
    EXPECT_EQ(le32(b, member + 176), 1u);  // first page with rows
    EXPECT_EQ(le16(b, member + 180), 6u);  // V + 4
    EXPECT_EQ(le32(b, member + 184), 2u);
    EXPECT_EQ(le16(b, member + 188), 1u);
    EXPECT_EQ(uint8_t(b[member + 251]), 5u);  // X = 6 even
    EXPECT_EQ(b.substr(member + 232, 10), "NONE    EL");
    EXPECT_EQ(b.substr(member + 80, 8), "DATASTEP");
    // Page 1 header: blocks (2 descriptors + 576 rows + 3), both kinds, the fixed words.
    EXPECT_EQ(le16(b, page1 + 8), 581u);
    EXPECT_EQ(uint8_t(b[page1 + 11]), 2u);
    // A pointer takes 12 bytes and begins with an offset and a length. The member header is
    // described as two blocks, 160 bytes at 8032 and 120 bytes at 7912, together its 280 bytes.
    // The length of the second one is at page1 + 32.
    EXPECT_EQ(le32(b, page1 + 16), 8192u - 160);
    EXPECT_EQ(le32(b, page1 + 20), 160u);
    EXPECT_EQ(le32(b, page1 + 28), 8192u - 280);
    // Descriptors below the member header and their pointers from 32: full form, the last
    // again, the end mark, zeros to a multiple of 8.
    const size_t d1 = member - 112, d2 = member - 224;
    EXPECT_EQ(b.substr(d1, 12), std::string("NAMEN       "));
    EXPECT_EQ(b[d1 + 12], 1);
    // Offset 64 of a descriptor holds the column's position in the row and 68 its length: 0 and 3
    // for the number, then 3 and 10 for the string.
    EXPECT_EQ(le32(b, d1 + 64), 0u);
    EXPECT_EQ(le16(b, d1 + 68), 3u);
    EXPECT_EQ(le16(b, d1 + 70), 1u);
    EXPECT_EQ(b.substr(d1 + 84, 8), "        ");
    EXPECT_EQ(b[d2 + 12], 2);
    EXPECT_EQ(le32(b, d2 + 64), 3u);
    EXPECT_EQ(le16(b, d2 + 68), 10u);
    EXPECT_EQ(le32(b, page1 + 32), 120u);
    EXPECT_EQ(le32(b, page1 + 40), 8192u - 280 - 112);
    EXPECT_EQ(le32(b, page1 + 44), 112u);
    EXPECT_EQ(le32(b, page1 + 52), 8192u - 280 - 224);
    EXPECT_EQ(le32(b, page1 + 56), 112u);
    // The repeated pointer at 64 is followed by the end mark up to 76, and zeros fill the space to
    // 80, where the rows begin.
    EXPECT_EQ(le32(b, page1 + 64), 8192u - 280 - 224);
    EXPECT_EQ(b.substr(page1 + 68, 8), std::string("\0\0\0\0\1\0\0\0", 8));
    // The first row at 80: the three leading bytes of 2.0, then the text.
    EXPECT_EQ(b.substr(page1 + 80, 13), std::string("\x00\x00\x40", 3) + "ten chars!");
    // Page 2: one row from 16.
    EXPECT_EQ(le16(b, page1 + 8192 + 8), 1u);
    EXPECT_EQ(uint8_t(b[page1 + 8192 + 11]), 1u);
    // 1.0 is 0x3FF0000000000000, so its three most significant bytes in little-endian order are 00
    // F0 3F. The explicit length keeps the leading zero byte in the string. The text is padded
    // with blanks to 10.
    EXPECT_EQ(b.substr(page1 + 8192 + 16, 13), std::string("\x00\xF0\x3F", 3) + "x         ");
}

// The same kind of columns as in the Windows test, but here the byte number takes a full 8 bytes
// and the string of 11 grows to 12, giving rows of 20 bytes.
TEST(Sas6Write, UnixStylesWidenNumbersAndEvenStrings) {
    test::TempDir dir;
    for (const StyleCase &st : {kStyles[1], kStyles[2]}) {
        const std::string path = dir.file(std::string("u.") + st.extension);
        Writer w;
        ASSERT_EQ(w.write(path, {{"n", KR_CLASS_NUMERIC, 3, "", kTypeByte}, {"s", KR_CLASS_STRING, 11, ""}},
                          {{num(2.0), txt("eleven char")}}, st.style),
                  0);
        const std::string b = read_file(path);
        ASSERT_EQ(b.size(), 8192u + 8192);
        auto u32 = [&](size_t at) { return st.big ? be32(b, at) : le32(b, at); };
        EXPECT_EQ(b.substr(32, 8), st.wide ? "DEC OSF1" : "SunOS   ");
        EXPECT_EQ(uint8_t(b[110]), st.wide ? 1u : 0u);
        EXPECT_EQ(u32(112), 8192u);
        EXPECT_EQ(u32(st.wide ? 144 : 128), 8192u);
        EXPECT_EQ(u32(st.wide ? 120 : 116), 1u);
        // Sizes of the member header and of one descriptor. The wide layout has larger ones, so
        // offsets inside them differ as well and are chosen by st.wide below.
        const uint32_t m = st.wide ? 416 : 280, d = st.wide ? 144 : 112;
        const size_t member = 8192 + 8192 - m;
        EXPECT_EQ(u32(member + (st.wide ? 192 : 140)), 20u);  // 8 + 12
        EXPECT_EQ(uint8_t(b[member + (st.wide ? 387 : 251)]), st.wide ? 1u : 5u);  // X = V + 4 = 6
        const size_t d2 = member - 2 * d;
        const size_t width = d2 + (st.wide ? 80 : 68);
        EXPECT_EQ(st.big ? (uint8_t(b[width]) << 8 | uint8_t(b[width + 1])) : le16(b, width), 12u);
        // The row: 2.0 in 8 bytes, in the style's order.
        const size_t page1 = 8192;
        // The sum repeats the layout of page 1 for two columns: three pointer steps, the end mark
        // and the padding. It gives 80 in the narrow layout and 144 in the wide one. A different
        // number of columns would move the rows.
        const size_t row = page1 + (st.wide ? 56 + 24 * 3 + 16 : 32 + 12 * 3 + 8 + 4);
        // 2.0 is 0x4000000000000000, so its one nonzero byte comes first in big-endian order and
        // last in little-endian order.
        const std::string two = st.big ? std::string("\x40\0\0\0\0\0\0\0", 8) : std::string("\0\0\0\0\0\0\0\x40", 8);
        EXPECT_EQ(b.substr(row, 8), two);
        EXPECT_EQ(b.substr(row + 8, 12), "eleven char ");
    }
}

TEST(Sas6Write, MissingPatternsLongStringsAndEmptyDatasets) {
    test::TempDir dir;
    // ".C" and "._" in each form: byte 5 of the little-endian pattern, 192 - 4 and 255 - 4 for
    // ".C" (code 4), so that ".A" is 0xBE / 0xFD and ".Z" 0xA5 / 0xE4 as the reader decodes them.
    for (const StyleCase &st : kStyles) {
        const std::string path = dir.file(std::string("m.") + st.extension);
        Writer w;
        ASSERT_EQ(w.write(path, {{"a", KR_CLASS_NUMERIC, 8, ""}, {"b", KR_CLASS_NUMERIC, 8, ""}}, {{miss(4), miss(29)}},
                          st.style),
                  0);
        const std::string b = read_file(path);
        const size_t page1 = st.header;
        const size_t row = page1 + (st.wide ? 56 + 24 * 3 + 16 : 32 + 12 * 3 + 8 + 4);
        // Byte 5 of a little-endian double is byte 2 of a big-endian one, as 7 - 5 = 2.
        auto tag = [&](size_t field) { return uint8_t(b[row + field + (st.big ? 2 : 5)]); };
        const bool windows = st.style == 1;
        EXPECT_EQ(tag(0), windows ? 0xBC : 0xFB) << st.style;
        // "._" does not follow the subtraction used for the letters, which would give 0xA3 and
        // 0xE2 for code 29. It gets the pattern of ".", in line with the round trip above, where
        // code 29 comes back as 1.
        EXPECT_EQ(tag(8), windows ? 0xD1 : 0xFE) << st.style;
    }
    // A string of 301 bytes keeps 200, with a warning naming it.
    {
        Writer w;
        const std::string path = dir.file("long.sd2");
        // The cut to 200 bytes is not an error: the write still returns 0, and the warning is the
        // sign that text was lost.
        ASSERT_EQ(w.write(path, {{"longtext", KR_CLASS_STRING, 301, ""}}, {{txt(std::string(301, 'q'))}}, 1), 0);
        EXPECT_TRUE(w.logged("longtext")) << (w.messages.empty() ? "" : w.messages.back());
        const Read r = read_back(path, 20);
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][0].text, std::string(200, 'q'));
    }
    // No rows: page 1 alone, written at close, a page count of 1 and no records.
    for (const StyleCase &st : kStyles) {
        Writer w;
        const std::string path = dir.file(std::string("empty.") + st.extension);
        ASSERT_EQ(w.write(path, {{"a", KR_CLASS_NUMERIC, 8, ""}}, {}, st.style), 0);
        const std::string b = read_file(path);
        ASSERT_EQ(b.size(), st.header + 8192u);
        auto u32 = [&](size_t at) { return st.big ? be32(b, at) : le32(b, at); };
        EXPECT_EQ(u32(st.wide ? 120 : 116), 1u);
        const size_t member = st.header + 8192 - (st.wide ? 416 : 280);
        EXPECT_EQ(u32(member + (st.wide ? 200 : 144)), 0u);
        const Read r = read_back(path, 20);
        // The descriptor is written even without rows, so the reader still finds the one variable.
        EXPECT_EQ(r.dict, 1);
        EXPECT_TRUE(r.rows.empty());
    }
}

// Descriptors over several pages: the short pointer of a later page and the alignment of the
// rows that follow the last descriptors.
TEST(Sas6Write, ManyVariablesSpreadDescriptorsOverPages) {
    test::TempDir dir;
    for (const StyleCase &st : kStyles)
        for (int count : {100, 101, 150}) {
            std::vector<Col> cols;
            std::vector<Val> row;
            for (int i = 0; i < count; ++i) {
                cols.push_back({"v" + std::to_string(i), i % 3 == 0 ? KR_CLASS_STRING : KR_CLASS_NUMERIC, 5, ""});
                row.push_back(i % 3 == 0 ? txt("s" + std::to_string(i)) : num(i));
            }
            Writer w;
            const std::string path = dir.file(std::string("many.") + st.extension);
            ASSERT_EQ(w.write(path, cols, {row, row}, st.style), 0);
            const Read r = read_back(path, 20);
            SCOPED_TRACE(std::to_string(st.style) + " " + std::to_string(count));
            ASSERT_EQ(r.dict, count);
            EXPECT_EQ(r.names.back(), "V" + std::to_string(count - 1));
            // The second of two equal rows is the one compared, so a wrong row length or start
            // would shift its values.
            ASSERT_EQ(r.rows.size(), 2u);
            for (int i = 0; i < count; ++i) {
                if (i % 3 == 0)
                    EXPECT_EQ(r.rows[1][static_cast<size_t>(i)].text, "s" + std::to_string(i));
                else
                    EXPECT_EQ(r.rows[1][static_cast<size_t>(i)].number, i);
            }
        }
}

// Returns the raw status of std::system, which is 0 when the shell ran and the tool exited with 0.
// Callers put paths in single quotes because the string passes through a shell.
int run(const std::string &arguments) {
    return std::system((std::string(KR_TOOL_PATH) + " --force " + arguments + " >/dev/null 2>&1").c_str());
}

TEST(Sas6Command, ConvertsByExtensionAndFailsOnAFullDisk) {
    test::TempDir dir;
    const std::string csv = dir.file("in.csv");
    std::ofstream(csv) << "id,word\n1,alpha\n2,beta\n";
    for (const StyleCase &st : kStyles) {
        const std::string out = dir.file(std::string("out.") + st.extension);
        // No format is named, so the style has to follow from the output extension. The host name
        // in the header shows which one was chosen, at offset 16 for Windows and 32 for the Unix
        // styles.
        ASSERT_EQ(run("'" + csv + "' '" + out + "'"), 0) << st.extension;
        const std::string b = read_file(out);
        ASSERT_GE(b.size(), 256u);
        EXPECT_EQ(b.substr(st.style == 1 ? 16 : 32, 8), st.style == 1 ? "WIN     " : st.wide ? "DEC OSF1" : "SunOS   ");
        const std::string back = dir.file(std::string("back_") + st.extension + ".csv");
        ASSERT_EQ(run("'" + out + "' '" + back + "'"), 0);
        const std::string text = read_file(back);
        EXPECT_NE(text.find("alpha"), std::string::npos) << text;
        EXPECT_NE(text.find("beta"), std::string::npos) << text;
    }
    // /dev/full has no extension to go by, so the format is named with --to. On Linux writes to
    // this device fail with "no space left".
    EXPECT_NE(run("--to sas2 '" + csv + "' /dev/full"), 0);
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// The last page and the patched headers are written at close: a device that takes nothing
// fails the close (one row) or the rows (many), never reporting success.
TEST(Sas6Write, AFullDiskFailsTheCloseOrTheRows) {
    // One row stays in page 1 until the close. 3000 rows of 8 bytes are 24000 bytes, about three
    // pages, so pages fill up while rows are still being added. Writer::write reports whichever
    // call fails first.
    for (size_t count : {size_t{1}, size_t{3000}}) {
        std::vector<std::vector<Val>> rows(count, std::vector<Val>{num(1)});
        Writer w;
        EXPECT_NE(w.write("/dev/full", {{"x", KR_CLASS_NUMERIC, 8, ""}}, rows, 2), 0) << count;
    }
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

TEST(Sas6Write, NumbersAndTextsInTheStyle) {
    // Style 0 stands for no call to KR_SetSasStyle and must give the same little-endian bytes as
    // style 1. Of the styles tried here, 2 is the one with big-endian numbers.
    for (const auto &[style, expected] : {std::pair{0, "\x04\x03\x02\x01\x02\x01"}, std::pair{1, "\x04\x03\x02\x01\x02\x01"},
                                          std::pair{2, "\x01\x02\x03\x04\x01\x02"}, std::pair{4, "\x04\x03\x02\x01\x02\x01"}}) {
        const int h = KR_OpenEnvironmentEx(0);
        Environment *env = env_lookup(h);
        if (style != 0) KR_SetSasStyle(h, style);
        unsigned char out[6];
        sas6_put_u32(env, out, 0x01020304u);
        sas6_put_u16(env, out + 4, 0x0102u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), std::string(expected, 6)) << style;
        KR_CloseEnvironment(h);
    }
    // The field is exactly 6 bytes with no room for a terminating zero, so the results are
    // compared with an explicit length. Longer text is cut, shorter text is padded with blanks,
    // and a null pointer gives blanks throughout.
    unsigned char text[6];
    sas6_put_text(text, "abcdefgh", 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 6), "abcdef");
    sas6_put_text(text, "ab", 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 6), "ab    ");
    sas6_put_text(text, nullptr, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), 6), "      ");
}

}  // namespace
}  // namespace kr
