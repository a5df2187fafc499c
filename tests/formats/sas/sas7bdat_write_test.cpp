// SAS 7-9 datasets written: the bytes of the header and of a row for each platform style, round
// trips through the reader in every style, the dictionary's packing across pages and subheaders,
// and the failures that leave no file behind.
#include "formats/sas/sas7bdat_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "formats/sas/sas7bdat_write_layout.h"
#include "formats/sas/sas_settings.h"
#include "korrapin.h"
#include "platform/byte_order.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;

// A column of a caller-built dataset; type overrides the type the class gives (0: keep).
struct Col {
    // Goes to KR_AddUserVar as it is. The reader is expected to give the same spelling back, lower
    // case included.
    std::string name;
    int type_class;  // KR_CLASS_*
    // Handed on as the variable's width. For strings it is bytes of text; a numeric column whose
    // type is overridden is stored in the width of that type instead, so a kTypeByte column
    // declared with 8 still takes 3 bytes.
    int width;
    std::string label;
    uint16_t type = 0;
};

// A value of a row: a number, a text, or a missing code.
struct Val {
    // When a Val is written, the missing code is looked at first, then is_text, and the number is
    // used only if neither applies.
    double number = 0;
    std::string text;
    // 0 means a value is present. 1 is the plain missing value, 2 to 27 are the letters .A to .Z,
    // and 29 is "._".
    int missing = 0;
    bool is_text = false;
};
// The three helpers fill Val by position, so their lists must follow the field order number, text,
// missing, is_text.
Val num(double d) { return {d, "", 0, false}; }
Val txt(const std::string &s) { return {0, s, 0, true}; }
Val miss(int code) { return {0, "", code, false}; }

// Holds one environment for its whole life. The handle is closed only in the destructor, so a test
// can still ask KR_GetErrorMsg why write() failed after it has returned.
struct Writer {
    int handle = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    ~Writer() { KR_CloseEnvironment(handle); }
    Environment *env() const { return env_lookup(handle); }

    // Writes the dataset; the result of KR_OpenOutFile, else of the first failing record, else
    // of KR_CloseFiles.
    int write(int id, const std::string &path, const std::vector<Col> &cols, const std::vector<std::vector<Val>> &rows,
              int style) {
        // A negative style leaves the current setting alone. Style 3 is passed as 0x103 and style
        // 10 as 0x10A; the result is not looked at here, so a bad style shows up as a failure of
        // the steps below.
        if (style >= 0) KR_SetSasStyle(handle, 0x100 | style);
        // The dictionary gets its size before variables are added by index. The -100 is this
        // helper's own value and marks a failure before a file was opened.
        if (KR_InitUserDict(handle, static_cast<int>(cols.size())) != 0) return -100;
        for (size_t i = 0; i < cols.size(); ++i) {
            const int index = static_cast<int>(i);
            KR_AddUserVar(handle, index, cols[i].name.c_str(), cols[i].type_class, cols[i].width, 0);
            if (!cols[i].label.empty()) KR_SetVarLabel(handle, index, cols[i].label.c_str());
            // The override is put straight into the Variable, after KR_AddUserVar has set it up
            // from the class and before KR_OpenOutFile, so the file is laid out with the
            // overridden type.
            if (cols[i].type != 0) var_at(env(), index)->type = cols[i].type;
        }
        if (int rc = KR_OpenOutFile(handle, id, path.c_str()); rc != 0) {
            // Closing after a failed open ends the output; its result is dropped so that the
            // caller sees the first error.
            KR_CloseFiles(handle);
            return rc;
        }
        for (const auto &row : rows) {
            // The position in the row is the variable index, so a row must not be longer than
            // cols. A shorter row leaves the remaining variables untouched by this loop.
            for (size_t i = 0; i < row.size(); ++i) {
                const int index = static_cast<int>(i);
                // The missing code is tested before is_text because miss() leaves is_text false
                // even for string columns; such a value must not go on to KR_SetVarDouble.
                if (row[i].missing != 0)
                    KR_SetVarMissingExt(handle, index, row[i].missing);
                else if (row[i].is_text)
                    KR_SetVarData(handle, index, row[i].text.c_str());
                else
                    KR_SetVarDouble(handle, index, &row[i].number);
            }
            // Stops at the first record that fails, so later rows cannot replace the error the
            // test wants to see.
            if (int rc = KR_WriteRecord(handle); rc != 0) {
                KR_CloseFiles(handle);
                return rc;
            }
        }
        // The result of the close counts too: a failure that shows only when the file is finished
        // still reaches the test.
        return KR_CloseFiles(handle);
    }
};

// What our reader finds in a file.
struct Read {
    // Stays -1 when the file cannot be opened. Otherwise it is what KR_ReadDict returned, which
    // the tests compare with the number of columns.
    int dict = -1;
    // Names, labels, formats, types and the values of each row run in the order of the variable
    // list, so one column index serves them all.
    std::vector<std::string> names, labels, formats;
    std::vector<uint16_t> types;
    std::string file_label;
    std::vector<std::vector<Val>> rows;
};

// Reads through an environment of its own, so nothing set on the writer's handle takes part.
// Failures are not reported here but leave dict or the vectors at their initial state, which is
// why callers check dict and the row count before they index.
Read read_back(const std::string &path) {
    Read r;
    const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    KR_SetOption(h, kOptUserMissing, 2, nullptr);
    // Input id 62 is used for whatever was written, including release 8 files made with id 38. The
    // dictionary is read only after a successful open.
    if (KR_OpenInputFile(h, 62, path.c_str()) == 0) r.dict = KR_ReadDict(h);
    Environment *e = env_lookup(h);
    // Every variable is marked as selected after the dictionary is known and before
    // KR_InitReadOnly starts the reading of rows.
    for (Variable *v = e->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
    // A file with columns but no rows still passes this test and fills the names and labels; only
    // rows stays empty.
    if (r.dict > 0 && KR_InitReadOnly(h) == 0) {
        // The label may be null, and a std::string must not be assigned from a null pointer.
        if (e->transfer.file_label != nullptr) r.file_label = e->transfer.file_label;
        for (Variable *v = e->transfer.variables; v != nullptr; v = v->next) {
            r.names.emplace_back(v->name);
            r.labels.emplace_back(v->label != nullptr ? v->label : "");
            r.formats.emplace_back(v->native_format);
            r.types.push_back(v->type);
        }
        // Any nonzero result ends the loop, the end of the data as well as an error. A file that
        // breaks off early therefore shows as too few rows.
        while (KR_ReadRecord(h) == 0) {
            std::vector<Val> row;
            for (Variable *v = e->transfer.variables; v != nullptr; v = v->next) {
                // Each variable has its place in the shared record buffer, and the value is copied
                // out before the next KR_ReadRecord call.
                const unsigned char *p = e->transfer.record_buffer + v->offset;
                Val value;
                value.missing = v->missing_now;
                if (v->type == kTypeString) {
                    value.is_text = true;
                    // Built from a C string: the text ends at the first zero byte, so the buffer
                    // must hold one after the value.
                    value.text = reinterpret_cast<const char *>(p);
                } else {
                    // Whatever is not a string is taken as an 8-byte double, including columns
                    // stored in 3 bytes in the file. The copy by memcpy makes no demand on the
                    // alignment of the offset.
                    std::memcpy(&value.number, p, 8);
                }
                row.push_back(value);
            }
            r.rows.push_back(row);
        }
    }
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    return r;
}

// What a style is expected to look like in the file, stated here apart from the writer's own table
// so that the two can disagree in a test.
struct Style {
    int style;
    bool big, wide, windows;
    // Extra bytes, 0 or 4, by which header fields from the release text on are shifted. Wide
    // styles add a further 4 to those fields, so the release at 216 moves to 224 in style 7 and
    // stays at 216 in style 4.
    uint32_t a1;
};
// Kept in the order of the style numbers without gaps, because tests find a style at index style -
// 1.
constexpr Style kAllStyles[] = {{1, false, false, true, 0}, {2, true, false, false, 4}, {3, true, true, false, 4},
                                {4, false, false, false, 0}, {5, false, false, true, 4}, {6, false, false, true, 0},
                                {7, false, true, false, 4},  {8, false, false, false, 4}, {9, false, false, false, 4}};

// ---- Round trips through the reader ---------------------------------------------------------

TEST(Sas7Write, EveryStyleAndReleaseReadsBackWithItsValuesMissingCodesAndDictionary) {
    test::TempDir dir;
    // 2000-01-01 as a date, 10:30 as a time, 2000-01-01 12:00:00 as a datetime (days since 1899-12-30).
    const std::vector<Col> cols = {{"x", KR_CLASS_NUMERIC, 8, "The x"},
                                   {"name", KR_CLASS_STRING, 10, "Name"},
                                   {"born", KR_CLASS_DATE, 10, ""},
                                   {"tm", KR_CLASS_TIME, 8, ""},
                                   {"stamp", KR_CLASS_DATETIME, 20, ""},
                                   {"small", KR_CLASS_NUMERIC, 3, "", kTypeByte}};
    // The second row takes codes from the plain missing value to "._". The third has a text that
    // fills its 10 bytes exactly and the date 21916, which is 1960-01-01 and so day 0 in SAS.
    const std::vector<std::vector<Val>> rows = {
        {num(1.5), txt("abc"), num(36526.0), num(0.4375), num(36526.5), num(-7)},
        {miss(1), miss(1), miss(1), miss(2), miss(27), miss(29)},
        {num(-2.25e10), txt("ten chars!"), num(21916.0), num(0.5), num(21917.25), num(100)},
    };
    for (int id : {38, 62}) {
        for (const Style &st : kAllStyles) {
            SCOPED_TRACE("id " + std::to_string(id) + " style " + std::to_string(st.style));
            Writer w;
            const std::string path = dir.file("rt" + std::to_string(st.style) + ".sas7bdat");
            ASSERT_EQ(w.write(id, path, cols, rows, st.style), 0) << KR_GetErrorMsg(w.handle);
            const std::string bytes = read_file(path);
            EXPECT_EQ(bytes[32], st.wide ? 0x33 : 0x22);
            EXPECT_EQ(bytes[37], st.big ? 0 : 1);
            // Example: style 3 is wide with a1 of 4, so the release stands at 216 + 4 + 4 = 224.
            EXPECT_EQ(bytes.substr(216 + st.a1 + (st.wide ? 4 : 0), 8), id == 38 ? "8.0000M0" : "9.0000M0");
            const Read r = read_back(path);
            ASSERT_EQ(r.dict, 6);
            EXPECT_EQ(r.names, (std::vector<std::string>{"x", "name", "born", "tm", "stamp", "small"}));
            EXPECT_EQ(r.labels[0], "The x");
            EXPECT_EQ(r.labels[1], "Name");
            // No format was set on these columns, so the names follow from the column classes and
            // the default options.
            EXPECT_EQ(r.formats[2], "MMDDYY");
            EXPECT_EQ(r.formats[3], "TIME");
            EXPECT_EQ(r.formats[4], "DATETIME");
            EXPECT_EQ(r.types[2], kTypeDate);
            EXPECT_EQ(r.types[3], kTypeTime);
            EXPECT_EQ(r.types[4], kTypeDateTime);
            ASSERT_EQ(r.rows.size(), 3u);
            for (size_t i = 0; i < rows.size(); ++i) {
                for (size_t c = 0; c < cols.size(); ++c) {
                    SCOPED_TRACE("row " + std::to_string(i) + " column " + std::to_string(c));
                    const Val &want = rows[i][c], &got = r.rows[i][c];
                    if (want.missing != 0) {
                        // A missing string is blank.
                        EXPECT_EQ(got.missing, c == 1 ? 1 : want.missing);
                    } else if (want.is_text) {
                        EXPECT_EQ(got.text, want.text);
                    } else {
                        EXPECT_EQ(got.missing, 0);
                        // The bound is relative above 1 and absolute below: 1e-9 for 0.4375, but
                        // 22.5 for -2.25e10. Dates and times are converted to SAS units and back,
                        // so exact equality is not asked for.
                        EXPECT_NEAR(got.number, want.number, 1e-9 * std::max(1.0, std::fabs(want.number)));
                    }
                }
            }
        }
    }
}

// Many columns with long labels: the texts go on in further text subheaders and the column
// subheaders over several pages; a 20,000-byte row gets pages of its own size.
TEST(Sas7Write, LargeDictionariesAndWideRowsSpanPagesAndTextSubheaders) {
    test::TempDir dir;
    struct Case {
        int columns;
        int string_width;
        int style;
    };
    // The first three cases make the dictionary large, with 40,000 columns at most; the last two
    // make the row large, with strings of 20,000 bytes.
    for (const Case &c : {Case{100, 8, 1}, Case{5000, 8, 3}, Case{40000, 8, 2}, Case{1, 20000, 7}, Case{2, 20000, 4}}) {
        SCOPED_TRACE(std::to_string(c.columns) + " columns, style " + std::to_string(c.style));
        std::vector<Col> cols;
        std::vector<Val> row;
        for (int i = 0; i < c.columns; ++i) {
            // With width 8 numbers and texts alternate, odd columns being text; with the wide
            // width all columns are text.
            const bool text = i % 2 == 1 || c.string_width > 8;
            // The label is 300 letters followed by the column number, so it is over the limit in
            // every column and the number is the part that gets cut off.
            cols.push_back({"v" + std::to_string(i), text ? KR_CLASS_STRING : KR_CLASS_NUMERIC, text ? c.string_width : 8,
                            std::string(300, static_cast<char>('a' + i % 26)) + std::to_string(i)});
            // The text always fits: at width 8 it has 2 letters and up to 5 digits, 7 bytes for
            // column 39999. The numbers are multiples of 1.25 and exact as doubles, so they can be
            // compared with EXPECT_EQ.
            row.push_back(text ? txt(std::string(static_cast<size_t>(std::min(c.string_width, 50) - 6), 'q') + std::to_string(i))
                               : num(i * 1.25));
        }
        // Without rows the dictionary pages are the whole file.
        Writer empty;
        const std::string none = dir.file("none.sas7bdat");
        ASSERT_EQ(empty.write(62, none, cols, {}, c.style), 0) << KR_GetErrorMsg(empty.handle);
        EXPECT_EQ(read_back(none).dict, c.columns);
        EXPECT_TRUE(read_back(none).rows.empty());
        Writer w;
        const std::string path = dir.file("big.sas7bdat");
        ASSERT_EQ(w.write(62, path, cols, {row, row}, c.style), 0) << KR_GetErrorMsg(w.handle);
        const Read r = read_back(path);
        ASSERT_EQ(r.dict, c.columns);
        ASSERT_EQ(r.rows.size(), 2u);
        // Looks at roughly a hundred columns spread over the dictionary, every 51st of 5000. The
        // max keeps the step at 1 for small counts, where the division gives 0 and the loop would
        // not advance.
        for (int i = 0; i < c.columns; i += std::max(1, c.columns / 97)) {
            EXPECT_EQ(r.names[i], cols[i].name);
            // Labels are kept to 300 bytes.
            EXPECT_EQ(r.labels[i], cols[i].label.substr(0, 300));
            // The second row is compared, so the distance between rows has to be right and not
            // just the start of the data.
            if (row[i].is_text)
                EXPECT_EQ(r.rows[1][i].text, row[i].text);
            else
                EXPECT_EQ(r.rows[1][i].number, row[i].number);
        }
    }
}

// Rows that fill page 1 exactly and go on to pages of their own; zero rows and one row.
TEST(Sas7Write, RowCountsAroundThePageEdgesReadBack) {
    test::TempDir dir;
    const std::vector<Col> cols = {{"n", KR_CLASS_NUMERIC, 8, ""}, {"s", KR_CLASS_STRING, 5, ""}};
    for (int count : {0, 1, 2, 200, 201, 202, 1000, 5000}) {
        SCOPED_TRACE(count);
        std::vector<std::vector<Val>> rows;
        // The number tells rows apart; the text has at most 3 digits and fits the 5-byte column.
        for (int i = 0; i < count; ++i) rows.push_back({num(i), txt(std::to_string(i % 1000))});
        Writer w;
        const std::string path = dir.file("rows.sas7bdat");
        ASSERT_EQ(w.write(62, path, cols, rows, 1), 0) << KR_GetErrorMsg(w.handle);
        const Read r = read_back(path);
        ASSERT_EQ(r.dict, 2);
        ASSERT_EQ(r.rows.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            // ASSERT stops at the first wrong row. With EXPECT, one shifted row would report
            // thousands of failures.
            ASSERT_EQ(r.rows[i][0].number, i);
            ASSERT_EQ(r.rows[i][1].text, std::to_string(i % 1000));
        }
        const std::string bytes = read_file(path);
        // Style 1 is little-endian and has no shifted fields, so the page size is at 200 and the
        // page count at 204. The file must be the 1024-byte header plus exactly that many pages.
        const uint32_t page_size = get_u32_le(bytes.data() + 200);
        EXPECT_EQ(bytes.size(), 1024 + size_t{get_u32_le(bytes.data() + 204)} * page_size);
        // Few rows: one page holding subheaders and rows.
        if (count > 0 && count <= 200) {
            EXPECT_EQ(bytes.size(), 1024 + size_t{page_size});
            EXPECT_EQ(get_u16_le(bytes.data() + 1024 + 16), count == 0 ? 0 : 512);
        }
    }
}

// ---- Bytes ----------------------------------------------------------------------------------

// The first row of a single-page dataset: after the pointer array, at the next multiple of 8.
std::string first_row(const std::string &bytes, bool big, bool wide, size_t length) {
    const size_t page = 1024;
    // The number of subheader pointers stands 4 bytes after the leading part of the page header,
    // which is 16 bytes in narrow files and 32 in wide ones.
    const size_t count_at = page + (wide ? 36 : 20);
    // The bytes are made unsigned before the shift; a plain char may be signed, and a byte of 0x80
    // or more would spread its sign over the result.
    const uint16_t count = big ? static_cast<uint16_t>((static_cast<unsigned char>(bytes[count_at]) << 8) |
                                                       static_cast<unsigned char>(bytes[count_at + 1]))
                               : get_u16_le(bytes.data() + count_at);
    // The page header takes 24 or 40 bytes and each pointer 12 or 24. Five pointers in a narrow
    // file end at 24 + 60 = 84, and the row starts at 88; in a wide file the sum is a multiple of
    // 8 already.
    size_t at = (wide ? 40 : 24) + size_t{count} * (wide ? 24 : 12);
    at = (at + 7) / 8 * 8;
    return bytes.substr(page + at, length);
}

TEST(Sas7Write, NumbersAndMissingValuesTakeTheStylesBytes) {
    test::TempDir dir;
    struct Case {
        int style;
        uint16_t type;  // kTypeByte: 3 bytes; kTypeDouble: 8
        Val value;
        // Built with an explicit length because the patterns contain zero bytes. The length also
        // says how many bytes of the row are compared.
        std::string bytes;
    };
    // The double 1.0 is 3F F0 followed by six zero bytes; three bytes keep the most significant
    // end, turned round for little-endian. Outside the Windows family the marker byte is 255 minus
    // the code, so 1 gives FE, 3 gives FC and 27 gives E4, with FF for "._". In the Windows family
    // it is the complement of the character: BE for 'A'.
    const Case cases[] = {
        {4, kTypeByte, num(1.0), std::string("\x00\xF0\x3F", 3)},
        {2, kTypeByte, num(1.0), std::string("\x3F\xF0\x00", 3)},
        {3, kTypeByte, num(1.0), std::string("\x3F\xF0\x00", 3)},
        {1, kTypeDouble, miss(1), std::string("\x00\x00\x00\x00\x00\xD1\xFF\xFF", 8)},
        {4, kTypeDouble, miss(1), std::string("\x00\x00\x00\x00\x00\xFE\xFF\xFF", 8)},
        {2, kTypeDouble, miss(1), std::string("\xFF\xFF\xFE\x00\x00\x00\x00\x00", 8)},
        {4, kTypeByte, miss(3), std::string("\xFC\xFF\xFF", 3)},
        // "._" is the complement of '_' in the Windows family (peers read 0xD2 as ".").
        {1, kTypeDouble, miss(29), std::string("\x00\x00\x00\x00\x00\xA0\xFF\xFF", 8)},
        {4, kTypeDouble, miss(29), std::string("\x00\x00\x00\x00\x00\xFF\xFF\xFF", 8)},
        {5, kTypeDouble, miss(2), std::string("\x00\x00\x00\x00\x00\xBE\xFF\xFF", 8)},
        {7, kTypeDouble, miss(27), std::string("\x00\x00\x00\x00\x00\xE4\xFF\xFF", 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + " bytes " + std::to_string(c.bytes.size()));
        Writer w;
        const std::string path = dir.file("n.sas7bdat");
        ASSERT_EQ(w.write(62, path, {{"x", KR_CLASS_NUMERIC, 8, "", c.type}}, {{c.value}}, c.style), 0);
        const Style &st = kAllStyles[c.style - 1];
        EXPECT_EQ(first_row(read_file(path), st.big, st.wide, c.bytes.size()), c.bytes);
    }
}

TEST(Sas7Write, DatesTimesAndTextsAreWrittenInSasUnits) {
    test::TempDir dir;
    Writer w;
    const std::string path = dir.file("d.sas7bdat");
    ASSERT_EQ(w.write(62, path,
                      {{"d", KR_CLASS_DATE, 10, ""}, {"t", KR_CLASS_TIME, 8, ""}, {"dt", KR_CLASS_DATETIME, 20, ""},
                       {"s", KR_CLASS_STRING, 5, ""}, {"m", KR_CLASS_STRING, 5, ""}},
                      {{num(21916.0), num(0.5), num(21917.25), txt("abc"), miss(1)}}, 1),
              0);
    // The row is three doubles and two strings of 5 bytes, 34 bytes in all.
    const std::string row = first_row(read_file(path), false, false, 34);
    // 21916 is 1960-01-01, SAS day 0. Half a day is 43,200 seconds, and 21917.25 lies 1.25 days
    // after the start, 108,000 seconds.
    EXPECT_EQ(get_f64_le(row.data()), 0.0);
    EXPECT_EQ(get_f64_le(row.data() + 8), 43200.0);
    EXPECT_EQ(get_f64_le(row.data() + 16), 108000.0);
    // Ten bytes are compared: "abc" padded with two blanks, then the missing string as five
    // blanks.
    EXPECT_EQ(row.substr(24), "abc       ");
}

TEST(Sas7Write, HeaderNamesTheDatasetAndItsPlatform) {
    test::TempDir dir;
    for (const Style &st : kAllStyles) {
        SCOPED_TRACE(st.style);
        Writer w;
        const std::string path = dir.file("a.sas7bdat");
        ASSERT_EQ(w.write(62, path, {{"x", KR_CLASS_NUMERIC, 8, ""}}, {}, st.style), 0);
        const std::string h = read_file(path).substr(0, 1024);
        // The writer's own table supplies the expected marks, so these checks show that the right
        // entry reaches the right offsets, not that the table's values are right.
        const sas7w::SasStyle &s = sas7w::kStyles[st.style - 1];
        EXPECT_EQ(h.substr(0, 32), std::string(reinterpret_cast<const char *>(sas7w::kMagic), 32));
        EXPECT_EQ(static_cast<uint8_t>(h[35]), s.byte35);
        EXPECT_EQ(static_cast<uint8_t>(h[36]), s.byte36);
        EXPECT_EQ(h.substr(39, 2), std::string(reinterpret_cast<const char *>(s.bytes39), 2));
        // Thirteen bytes of the header, from 28 to 40, are repeated at 52.
        EXPECT_EQ(h.substr(52, 13), h.substr(28, 13));
        EXPECT_EQ(h.substr(65, 4), std::string(reinterpret_cast<const char *>(s.bytes65), 4));
        EXPECT_EQ(h.substr(72, 4), std::string(reinterpret_cast<const char *>(s.bytes72), 4));
        EXPECT_EQ(h.substr(84, 8), "SAS FILE");
        // The dataset name comes from the file's base name in upper case, padded with blanks to 64
        // bytes.
        EXPECT_EQ(h.substr(92, 64), "A" + std::string(63, ' '));
        EXPECT_EQ(h.substr(156, 8), "DATA    ");
        const size_t a2 = st.wide ? 4 : 0;
        EXPECT_EQ(h.substr(224 + st.a1 + a2, 4), std::string("WIN\0", 4));
        // The stamps and the page-signature base: the library's own fixed constants.
        const uint32_t stamp = get_u32_le(h.data() + 288 + st.a1 + a2);
        // Both stamps are read little-endian in every style and the relation holds in that order,
        // unlike the value at 320, which follows the byte order of the style and has to be swapped
        // for big-endian files.
        EXPECT_EQ(get_u32_le(h.data() + 292 + st.a1 + a2), stamp ^ 0x5A3C96E1u);
        const uint32_t base = get_u32_le(h.data() + 320 + st.a1 + a2);
        EXPECT_EQ(st.big ? __builtin_bswap32(base) : base, 0x4B52A5C1u);
        const Read r = read_back(path);
        EXPECT_EQ(r.file_label, "Written by SAS");
    }
}

TEST(Sas7Write, DatasetLabelAndNameFollowTheOptions) {
    test::TempDir dir;
    struct Case {
        const char *option;  // write-file-label; null: unset
        std::string want;
    };
    // "no" writes no label and "de" the default one, which is also what an unset option gives;
    // other text is taken as the label itself.
    for (const Case &c : {Case{"no", ""}, Case{"de", "Written by SAS"}, Case{"My data", "My data"},
                          Case{nullptr, "Written by SAS"}}) {
        Writer w;
        if (c.option != nullptr) KR_SetOption(w.handle, kOptWriteFileLabel, 0, c.option);
        const std::string path = dir.file("l.sas7bdat");
        ASSERT_EQ(w.write(62, path, {{"x", KR_CLASS_NUMERIC, 8, ""}}, {{num(1)}}, 1), 0);
        EXPECT_EQ(read_back(path).file_label, c.want) << (c.option ? c.option : "unset");
    }
    // A 300-byte label is cut to 256 bytes; a base name of 70 characters to 62.
    Writer w;
    KR_SetOption(w.handle, kOptWriteFileLabel, 0, std::string(300, 'L').c_str());
    const std::string path = dir.file(std::string(70, 'n') + ".sas7bdat");
    ASSERT_EQ(w.write(62, path, {{"x", KR_CLASS_NUMERIC, 8, ""}}, {{num(1)}}, 1), 0);
    const std::string bytes = read_file(path);
    // The field keeps its 64 bytes, so a name cut to 62 is followed by two blanks.
    EXPECT_EQ(bytes.substr(92, 64), std::string(62, 'N') + "  ");
    EXPECT_EQ(read_back(path).file_label, std::string(256, 'L'));
}

// ---- Failures -------------------------------------------------------------------------------

TEST(Sas7Write, FailuresGiveTheirSentenceAndLeaveNoFile) {
    test::TempDir dir;
    {
        // A style outside 1-9.
        Writer w;
        const std::string path = dir.file("bad.sas7bdat");
        EXPECT_NE(w.write(62, path, {{"x", KR_CLASS_NUMERIC, 8, ""}}, {{num(1)}}, 10), 0);
        // Only a part of the message is compared, so text around the sentence may change without
        // breaking the test.
        EXPECT_NE(std::string(KR_GetErrorMsg(w.handle)).find("Writing dataset (dictionary error) was stopped because of the error (9)."),
                  std::string::npos)
            << KR_GetErrorMsg(w.handle);
        EXPECT_FALSE(std::filesystem::exists(path));
        // The style is the process's: later outputs get a valid one again.
        KR_SetSasStyle(w.handle, 0x101);
    }
    {
        // Release 8 holds 32,767 variables.
        std::vector<Col> cols;
        // One more than the limit. The pop_back below brings the same columns down to exactly
        // 32,767, which must succeed at the same path.
        for (int i = 0; i < 32768; ++i) cols.push_back({"v" + std::to_string(i), KR_CLASS_NUMERIC, 8, ""});
        Writer w;
        const std::string path = dir.file("wide.sas7bdat");
        EXPECT_NE(w.write(38, path, cols, {}, 1), 0);
        EXPECT_NE(std::string(KR_GetErrorMsg(w.handle))
                      .find("The SAS dataset v8 can not contain more than 32767 variables, please use SAS v9 instead."),
                  std::string::npos)
            << KR_GetErrorMsg(w.handle);
        EXPECT_FALSE(std::filesystem::exists(path));
        cols.pop_back();
        Writer w2;
        EXPECT_EQ(w2.write(38, path, cols, {}, 1), 0) << KR_GetErrorMsg(w2.handle);
        EXPECT_EQ(read_back(path).dict, 32767);
    }
    {
        // Release 8 pages stay below 1 MiB: rows of 33 strings of 32,767 bytes need more.
        std::vector<Col> cols;
        // 33 strings make a row of 1,081,311 bytes, above the 1,048,576 of 1 MiB; 32 of them would
        // give 1,048,544. The failure comes without a single row, so the layout alone decides it.
        for (int i = 0; i < 33; ++i) cols.push_back({"s" + std::to_string(i), KR_CLASS_STRING, 32767, ""});
        Writer w;
        const std::string path = dir.file("huge.sas7bdat");
        EXPECT_NE(w.write(38, path, cols, {}, 1), 0);
        EXPECT_NE(std::string(KR_GetErrorMsg(w.handle)).find("was stopped because of the error (19)."), std::string::npos)
            << KR_GetErrorMsg(w.handle);
        EXPECT_FALSE(std::filesystem::exists(path));
        Writer w9;
        // The same columns go through with id 62, this time with a row to read back.
        EXPECT_EQ(w9.write(62, path, cols, {std::vector<Val>(33, txt("v"))}, 1), 0) << KR_GetErrorMsg(w9.handle);
        EXPECT_EQ(read_back(path).rows.size(), 1u);
    }
    {
        // A device that refuses every page: the data sentence, and the device survives.
        std::vector<std::vector<Val>> rows(3000, std::vector<Val>{num(1)});
        Writer w;
        // On Linux, writes to /dev/full fail for lack of space while the open itself works, so the
        // error comes from writing and not from opening.
        EXPECT_NE(w.write(62, "/dev/full", {{"x", KR_CLASS_NUMERIC, 8, ""}}, rows, 1), 0);
        const std::string message = KR_GetErrorMsg(w.handle);
        EXPECT_NE(message.find("SAS dataset (/dev/full"), std::string::npos) << message;
    }
}

TEST(Sas7Write, WideStringsAreCutWithAWarning) {
    test::TempDir dir;
    Writer w;
    const std::string path = dir.file("s.sas7bdat");
    // The return of 0 is part of the check: cutting 33,000 bytes to 32,767 does not make the write
    // fail.
    ASSERT_EQ(w.write(62, path, {{"s", KR_CLASS_STRING, 40000, ""}}, {{txt(std::string(33000, 'z'))}}, 1), 0)
        << KR_GetErrorMsg(w.handle);
    const Read r = read_back(path);
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0].text, std::string(32767, 'z'));
    // In UTF-8 the cut goes before a character it would split.
    Writer u;
    // The three-byte character starts at the last byte that would fit, number 32,767. Keeping that
    // byte would leave a broken character, so the text ends after 32,766.
    ASSERT_EQ(u.write(62, path, {{"s", KR_CLASS_STRING, 40000, ""}},
                      {{txt(std::string(32766, 'z') + "\xE2\x82\xAC" + std::string(100, 'z'))}}, 1),
              0)
        << KR_GetErrorMsg(u.handle);
    const Read cut = read_back(path);
    ASSERT_EQ(cut.rows.size(), 1u);
    EXPECT_EQ(cut.rows[0][0].text, std::string(32766, 'z'));
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// Extended attributes: a dataset that carries them is written in the release 9.4 form (a release
// 8 dataset stays 8.0000M0); the attribute dataset itself (id 75) has its own magic and member type.
TEST(Sas7WriteModes, AttributesChooseTheReleaseAndTheAttributeDatasetItsMarks) {
    test::TempDir dir;
    for (int id : {62, 38}) {
        // Works on the handle directly because KR_TransferData copies a whole file by itself;
        // there are no columns or rows to build through Writer.
        const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
        KR_SetSasStyle(h, 0x101);
        KR_SetOption(h, kOptWriteSasAttr, 1, nullptr);
        KR_SetOption(h, kOptUserMissing, 2, nullptr);
        const std::string out = dir.file("attr.sas7bdat");
        // The system file gives variable id the attributes Source and Note.
        EXPECT_EQ(KR_TransferData(h, 22, KR_TEST_DATA_DIR "/sav/pspp_plain.sav", id, out.c_str()), 3) << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        const std::string bytes = read_file(out);
        // Checked first because substr throws when it starts beyond the end of the string, as it
        // would for an empty file.
        ASSERT_GT(bytes.size(), 1024u);
        EXPECT_EQ(bytes.substr(216, 8), id == 62 ? "9.4000M0" : "8.0000M0");
        EXPECT_EQ(read_back(out).rows.size(), 3u);
    }
    Writer w;
    const std::string path = dir.file("x.sas7bxat");
    ASSERT_EQ(w.write(75, path, {{"x", KR_CLASS_NUMERIC, 8, ""}}, {{num(1)}}, 1), 0) << KR_GetErrorMsg(w.handle);
    const std::string bytes = read_file(path);
    // This byte lies within the 32-byte magic at the start of the file, so that magic is not the
    // one of an ordinary dataset.
    EXPECT_EQ(static_cast<uint8_t>(bytes[15]), 0x6F);
    EXPECT_EQ(bytes.substr(156, 8), "EXTATTR ");
    EXPECT_EQ(bytes.substr(216, 8), "9.4000M0");
    // The page-signature base differs as well: ordinary datasets carry 0x4B52A5C1 here.
    EXPECT_EQ(get_u32_le(bytes.data() + 320), 0x4B52A6C3u);
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// The date format follows sas-date-fmt; an own format name keeps its width; the helpers the
// catalog writer shares.
TEST(Sas7WriteFormats, DateOptionAndOwnFormatsReachTheFile) {
    test::TempDir dir;
    Writer w;
    KR_SetOption(w.handle, kOptSasDateFormat, 0, "DATE9");
    const std::string path = dir.file("f.sas7bdat");
    // Spelled out call by call instead of through Writer::write, since the format name has to be
    // set after the variable exists and before the file is opened.
    ASSERT_EQ(KR_InitUserDict(w.handle, 2), 0);
    KR_AddUserVar(w.handle, 0, "d", KR_CLASS_DATE, 10, 0);
    KR_AddUserVar(w.handle, 1, "c", KR_CLASS_NUMERIC, 8, 0);
    KR_SetVarInfo(w.handle, 1, KR_VARINFO_FORMAT_NAME, 0, "COMMA");
    KR_SetSasStyle(w.handle, 0x101);
    ASSERT_EQ(KR_OpenOutFile(w.handle, 62, path.c_str()), 0) << KR_GetErrorMsg(w.handle);
    ASSERT_EQ(KR_WriteRecord(w.handle), 0);
    ASSERT_EQ(KR_CloseFiles(w.handle), 0);
    const Read r = read_back(path);
    ASSERT_EQ(r.dict, 2);
    // The reader gives the name without its width: DATE9 is split into DATE and 9, and the width
    // is looked for in the raw bytes below.
    EXPECT_EQ(r.formats[0], "DATE");
    EXPECT_EQ(r.formats[1], "COMMA");
    // Widths as the format-and-label subheaders hold them: DATE9 and COMMA5.
    const std::string bytes = read_file(path);
    // The pattern is the four-byte subheader mark, eight zero bytes and the width as a
    // little-endian 16-bit number. The lengths are explicit because a zero byte would end a C
    // string early.
    EXPECT_NE(bytes.find(std::string("\xFE\xFB\xFF\xFF", 4) + std::string(8, '\0') + std::string("\x09\x00", 2)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\xFE\xFB\xFF\xFF", 4) + std::string(8, '\0') + std::string("\x05\x00", 2)), std::string::npos);

    void *block = nullptr;
    // The fill is not zero, so memory that merely happened to be cleared would not pass, and the
    // last of the 16 bytes is the one checked. The caller owns the block and releases it with
    // free.
    ASSERT_EQ(sas7_alloc_filled(nullptr, &block, 16, 0xAB), 0);
    EXPECT_EQ(static_cast<unsigned char *>(block)[15], 0xAB);
    std::free(block);
    unsigned char now[8];
    EXPECT_GT(get_f64_le(sas_datetime_now(now)), 2.0e9);  // seconds since 1960: after 2023
}

}  // namespace
}  // namespace kr
