// GenStat books read: every column kind in both byte orders and gzip-compressed, sheets as
// members through the C interface, factors of every code width, dates in both bases, and books
// that must fail with their code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "formats/econometric/gwb_read.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/gwb_builder.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

using kr::test::read_file;

// Binary mode keeps every byte as given. The temporary stream closes at the end of the statement,
// so the file is complete when the caller opens it, and earlier content of the same path is
// replaced.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// python3's gzip of a file, as one member or as two members of halves.
std::string gzip_copy(const TempDir &dir, const std::string &bytes, bool two_members) {
    write_file(dir.file("plain.gwb"), bytes);
    // The script uses single quotes only, because the command below wraps it in double quotes for
    // the shell. Members in a gzip file decompress to one continuous stream, so a reader that
    // stopped after the first would see just half of the book.
    const std::string script =
        two_members ? "import gzip,sys; d=open(sys.argv[1],'rb').read(); h=len(d)//2; "
                      "open(sys.argv[2],'wb').write(gzip.compress(d[:h])+gzip.compress(d[h:]))"
                    : "import gzip,sys; open(sys.argv[2],'wb').write(gzip.compress(open(sys.argv[1],'rb').read()))";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" " + dir.file("plain.gwb") + " " + dir.file("z.gwb");
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_file(dir.file("z.gwb"));
}

// MessageEnv supplies the handle, the environment and the captured messages. The tests write a
// book with open() and then use the C interface directly or take the whole content as text from
// dump().
struct GwbRead : MessageEnv {
    TempDir dir;
    const Variable *var(int i) { return var_at(env, i); }
    // Members are initialized in the order of declaration, so dir must stay above path, whose
    // initializer calls it.
    std::string path = dir.file("book.gwb");

    // Each call overwrites the same file and opens it on the same handle. Several tests call it
    // repeatedly without closing first, relying on the new book to take the place of the old one.
    int open(const std::string &bytes) {
        write_file(path, bytes);
        return KR_OpenInputFile(handle, 68, path.c_str());
    }
    std::string error() const { return KR_GetErrorMsg(handle); }

    // The dictionary and every row as text: "name:type" per variable, then one line per row with
    // numbers in shortest form, texts quoted and missing values as ".".
    std::string dump() {
        // Failures become part of the returned text instead of ending the test, so a caller can
        // compare good output exactly or search for the sentence of an error.
        const int n = KR_ReadDict(handle);
        if (n < 0) return "error: " + error();
        std::string out;
        for (int i = 0; i < n; ++i) out += std::string(i ? " " : "") + KR_GetVarName(handle, i) + ":" + std::to_string(var(i)->type);
        out += "\n";
        if (KR_InitReadOnly(handle) != 0) return out + "error: " + error();
        int r;
        // A result of 0 is a row and -1 the regular end. With any other result the error text
        // follows the rows already read.
        while ((r = KR_ReadRecord(handle)) == 0) {
            for (int i = 0; i < n; ++i) {
                void *value = nullptr;
                int cls = 0;
                // A nonzero result marks a missing value, and value is not looked at then.
                const bool present = KR_GetVarData(handle, i, &value, &cls) == 0;
                std::string cell = ".";
                // Text values are pointed to as characters and all other types as a double. Dates
                // and times therefore appear in the dump as plain numbers.
                if (present && var(i)->type == kTypeString) {
                    cell = "'" + std::string(static_cast<const char *>(value)) + "'";
                } else if (present) {
                    char b[32];
                    std::snprintf(b, sizeof b, "%.15g", *static_cast<double *>(value));
                    cell = b;
                }
                out += (i ? "," : "") + cell;
            }
            out += "\n";
        }
        if (r != -1) out += "error: " + error();
        return out;
    }
};

// One sheet of every column kind the reader takes, two more sheets, a book label and unknown
// records everywhere.
std::string every_kind(const GwbBuilder &b) {
    GwbSheet first{"First", 4, 1, "", {}};
    // The lambda appends a finished column to the first sheet. Column order matters, since the
    // checks address variables by position: f3 is 11 and f6 is 12.
    auto column = [&](uint8_t type, const char *name, uint8_t kind, std::vector<std::pair<uint16_t, std::string>> records,
                      uint8_t subtype = 1, uint8_t base = 0) {
        GwbColumn c;
        c.type = type;
        c.name = name;
        c.format_kind = kind;
        c.subtype = subtype;
        c.base = base;
        c.records = std::move(records);
        first.columns.push_back(c);
    };
    const std::string miss = b.missing();
    // This body is put together by hand, a count of 4 and then the doubles, because the missing
    // pattern is spliced in as raw bytes for the second value.
    column(4, "num", 1, {{81, b.u32(4) + b.f64(1.5) + miss + b.f64(-2) + b.f64(1e300)}, {113, b.label("Numbers")}});
    column(1, "sci", 2, {{81, b.numbers({1, 2, 3, 4})}, {113, b.label("")}});
    column(5, "fix", 3, {{81, b.numbers({0.25, 0, -1, 7})}});
    column(6, "gen", 1, {{81, b.numbers({6, 6, 6, 6})}});
    column(3, "t82", 4, {{82, b.texts({"abc", "", "de", "x"}, 3)}});
    // Record 82 stores text lengths in one byte, so the text of 300 characters needs record 83,
    // which has four-byte lengths.
    column(33, "t83", 4, {{83, b.texts({"long", "", "text", std::string(300, 'w')}, 300, true)}});
    column(253, "w253", 4, {{82, b.texts({"p", "q", "r", "s"}, 1)}});
    // Excel's day numbers count a 29 February 1900 that never was, so values below 60 move up by
    // one: 59 becomes 60 and 15 becomes 16, while 60 and 45292 stay.
    column(4, "excel", 5, {{81, b.numbers({59, 60, 15, 45292})}}, 24, 0);
    // With base 1 the reader subtracts 109512 days: 109512.5 becomes 0.5, and 0 becomes -109512.
    column(8, "greg", 5, {{81, b.numbers({109512.5, 109512 + 45292.25, 109512, 0})}}, 33, 1);
    // Times are not shifted: 59 stays 59 here, although the same number in the excel column
    // becomes 60.
    column(4, "clock", 5, {{81, b.numbers({0.5, 0.25, 59, 1.75})}}, 36, 0);
    column(252, "custom", 5, {{81, b.numbers({1, 2, 3, 4})}}, 40, 0);
    column(2, "f3", 4,
           {{96, b.codes(3, {1, 2, 3, 0})}, {97, b.levels({10, 20, 30})}, {98, b.labels({"ten", "twenty", "thirty"})}});
    // Without a record 97 the code itself is the value, so 5, 1 and 6 are read unchanged and 0 is
    // missing. Only two of the six levels have labels.
    column(2, "f6", 1, {{96, b.codes(6, {5, 0, 1, 6})}, {98, b.labels({"one", "two"})}});
    // The number after the row count is the sheet's kind, which the test asks for once this sheet
    // is selected.
    GwbSheet second{"Sheet 2", 3, 7, "", {}};
    GwbColumn shifted;
    shifted.type = 7;
    shifted.name = "shift0";
    shifted.records = {{81, b.numbers({1, 2, 3})}};
    second.columns.push_back(shifted);
    // The column was copied into the sheet, so it can be renamed and added again with the same
    // values 1, 2, 3. Any difference in what is read then comes from the position alone: the first
    // copy starts at 2, the second at 1.
    shifted.name = "shift1";
    second.columns.push_back(shifted);
    GwbSheet third{"Third", 1, 1, "", {}};
    GwbColumn one;
    one.name = "only";
    one.records = {{81, b.numbers({42})}};
    third.columns.push_back(one);
    return b.book({first, second, third}, "Trial book");
}

// Columns follow the order in which every_kind() adds them, each name with its numeric type code.
// In the second row a dot stands for three different causes: the missing pattern in num, empty
// texts in t82 and t83, and code 0 in f6.
const std::string kFirstDump =
    "num:6 sci:6 fix:6 gen:6 t82:1 t83:1 w253:1 excel:7 greg:9 clock:8 custom:9 f3:6 f6:6\n"
    "1.5,1,0.25,6,'abc','long','p',60,0.5,0.5,2,10,5\n"
    ".,2,0,6,.,.,'q',60,45292.25,0.25,3,20,.\n"
    "-2,3,-1,6,'de','text','r',16,0,59,4,30,1\n"
    "1e+300,4,7,6,'x','" + std::string(300, 'w') + "','s',45292,-109512,1.75,5,.,6\n";

struct Variant {
    bool big_endian;
    int gzip;  // 0 plain, 1 one member, 2 two members
};

// The fixture joins the helpers of GwbRead with a test parameter, so the same checks run for each
// variant.
struct GwbEveryKind : GwbRead, testing::WithParamInterface<Variant> {};

TEST_P(GwbEveryKind, ReadsEveryColumnKind) {
    const GwbBuilder b(GetParam().big_endian);
    std::string book = every_kind(b);
    // The compressed copy goes through plain.gwb and z.gwb, while open() writes book.gwb, so the
    // files do not get in each other's way. The reader is given the gzip bytes under the ordinary
    // extension.
    if (GetParam().gzip != 0) book = gzip_copy(dir, book, GetParam().gzip == 2);
    ASSERT_EQ(open(book), 0) << error();
    EXPECT_TRUE(saw("Info:\tThe workbook [" + path + "] contains 3 spreadsheets")) << all_messages();
    EXPECT_EQ(dump(), kFirstDump);
    EXPECT_STREQ(KR_GetVarLabel(handle, 0), "Numbers");
    EXPECT_EQ(var(1)->label, nullptr);  // an empty label record
    // The print width is that of the longest text in the column, the one of 300 characters.
    EXPECT_EQ(KR_GetVarPrintWidth(handle, 5), 300);
    ASSERT_NE(env->transfer.file_label, nullptr);
    EXPECT_STREQ(env->transfer.file_label, "Trial book");
    // Factor labels: level values from record 97, else 1, 2, ...
    const Variable *f3 = var(11), *f6 = var(12);
    // The label count must be asserted before the labels are indexed. The value 30 is the third
    // level, joined by position with the third text.
    ASSERT_EQ(f3->label_count, 3);
    EXPECT_EQ(f3->labels[2].value, 30);
    EXPECT_STREQ(f3->labels[2].label, "thirty");
    // The count follows the labels present, not the six levels, and the values are the positions 1
    // and 2.
    ASSERT_EQ(f6->label_count, 2);
    EXPECT_EQ(f6->labels[1].value, 2);
    EXPECT_STREQ(f6->labels[1].label, "two");
    EXPECT_EQ(var(0)->native_type, 4);
    EXPECT_TRUE(saw("Warning:The variable [custom] uses custom date format and will be mapped to DATE/TIME data type"));
    // The subtype picks the date pattern and the base picks the start offset: 33 with base 1 gives
    // this message, 24 with base 0 the one for excel.
    EXPECT_TRUE(saw("Info:\tThe variable [greg] uses dd-mmm-yyyy time12 GenStat date format, Gregorian start date offset"));
    EXPECT_TRUE(saw("Info:\tThe variable [excel] uses mmm-dd-yyyy GenStat date format, Excel start date offset"));
    EXPECT_TRUE(saw("Info:\tThe variable [sci] uses Scientific GenStat numeric format"));
    EXPECT_TRUE(saw("Info:\tThe variable [fix] uses Fixed GenStat numeric format"));

    // Another sheet, chosen by name: its own dictionary. Column type 7 reads shifted by its
    // position; what lies beyond its values is missing.
    ASSERT_EQ(KR_SetMember(handle, "Sheet 2"), 0);
    EXPECT_TRUE(saw("Info:\tThe spreadsheet [Sheet 2] has been selected"));
    int kind = 0;
    // The kind reported is that of the selected sheet, so 7 confirms that the selection has
    // changed and not just the message.
    EXPECT_EQ(KR_GetDatasetInfo(handle, 5, &kind, nullptr), 0);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(dump(), "shift0:6 shift1:6\n2,1\n3,2\n.,3\n");
    // Going back must give the first sheet's dictionary and all its rows again, with nothing left
    // over from the sheet read in between.
    ASSERT_EQ(KR_SetFirstMember(handle), 0);
    EXPECT_EQ(dump(), kFirstDump);
}

// Both byte orders are read plain. The single gzip member is paired with little-endian and the
// split one with big-endian, which covers each feature without running all six combinations.
INSTANTIATE_TEST_SUITE_P(Orders, GwbEveryKind,
                         testing::Values(Variant{false, 0}, Variant{true, 0}, Variant{false, 1}, Variant{true, 2}));

TEST_F(GwbRead, MembersThroughTheInterface) {
    const GwbBuilder b;
    // The name is 121 letters and four two-byte characters. The buffer below holds 128 bytes and
    // the terminator, and a cut at 128 would split the last character, so 121 + 6 = 127 bytes are
    // expected.
    const std::string long_name = std::string(121, 'n') + "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // 129 bytes
    GwbColumn c;
    c.name = "x";
    c.records = {{81, b.numbers({1})}};
    // The kinds 10, 11 and 12 identify the sheets later on, since their columns are all the same.
    ASSERT_EQ(open(b.book({{"Alpha  ", 1, 10, "", {c}}, {"Beta", 1, 11, "", {c}}, {long_name, 1, 12, "", {c}}})), 0)
        << error();
    EXPECT_EQ(KR_ReadMembers(handle), 3);
    char name[129];
    ASSERT_EQ(KR_GetMemberName(handle, 0, name), 0);
    // The listed name loses its trailing blanks, while the messages below show the name as stored,
    // blanks included.
    EXPECT_STREQ(name, "Alpha");
    ASSERT_EQ(KR_GetMemberName(handle, 2, name), 0);
    EXPECT_EQ(std::string(name), long_name.substr(0, 127));  // cut before the character that would not fit
    // Sheets are numbered from 0, so 3 is the first number past the end.
    EXPECT_EQ(KR_GetMemberName(handle, 3, name), 301);
    EXPECT_TRUE(saw("Error:\tThe requested spreadsheet number [3] was not found, the currently selected spreadsheet "
                    "is [Alpha  ]"));
    // Exact and case-sensitive; a name no sheet has fails and leaves the selection.
    EXPECT_NE(KR_SetMember(handle, "beta"), 0);
    EXPECT_STREQ(KR_GetErrorMsg(handle),
                 "Error:\tThe requested spreadsheet [beta] was not found, the currently selected spreadsheet is "
                 "[Alpha  ]");
    EXPECT_EQ(KR_SetMember(handle, ""), 303);
    EXPECT_TRUE(saw_containing("The requested spreadsheet [<empty>] was not found"));
    // Every listed name selects its sheet.
    for (int i : {1, 0, 2}) {
        // A listed name may differ from the stored one: Alpha has lost its blanks and the third
        // name its last character. Both must still select their sheet. Starting with 1 makes every
        // step change the selection, as sheet 0 is the current one.
        ASSERT_EQ(KR_GetMemberName(handle, i, name), 0);
        ASSERT_EQ(KR_SetMember(handle, name), 0) << i;
        int32_t kind = 0;
        ASSERT_EQ(gwb_get_sheet_kind(env, &kind), 0);
        EXPECT_EQ(kind, 10 + i);
    }
    // The full name of 129 bytes is accepted as well as its shortened listing.
    ASSERT_EQ(KR_SetMember(handle, long_name.c_str()), 0);
    EXPECT_EQ(KR_ReadDict(handle), 1);
    KR_CloseFiles(handle);
    // Without a book.
    EXPECT_EQ(KR_ReadMembers(handle), -1);
    // The kind belongs to an open book, so asking for it after the close must fail instead of
    // giving the last one.
    int kind = 0;
    EXPECT_NE(KR_GetDatasetInfo(handle, 5, &kind, nullptr), 0);
}

TEST_F(GwbRead, FactorsOfEveryCodeWidth) {
    for (const bool big : {false, true}) {
        const GwbBuilder b(big);
        // The counts lie on both sides of 2, 4, 8 and 16 bits. As code 0 means missing, 3 levels
        // need the codes 0 to 3 and fit in 2 bits, while 4 levels need one code more than that.
        for (const uint32_t levels : {3u, 4u, 15u, 16u, 255u, 256u, 300u, 70000u}) {
            for (const bool with_levels : {false, true}) {
                SCOPED_TRACE(std::to_string(levels) + (with_levels ? " with levels" : "") + (big ? " big" : ""));
                // These are the lowest code, the highest, a missing one, one from the middle and
                // 2. For 300 levels they are 1, 300, 0, 151 and 2.
                const std::vector<uint32_t> codes = {1, levels, 0, levels / 2 + 1, 2};
                GwbColumn c;
                c.type = 2;
                c.name = "f";
                c.records = {{96, b.codes(levels, codes)}};
                std::vector<double> values;
                if (with_levels) {
                    // Level values start at 1000, so they cannot be mistaken for the codes
                    // themselves.
                    for (uint32_t i = 0; i < levels; ++i) values.push_back(1000.0 + i);
                    c.records.push_back({97, b.levels(values)});
                }
                c.records.push_back({98, b.labels({"first", "second"})});
                if (levels == 300) {
                    // 16-bit codes are little-endian in either order: 258 as 02 01.
                    EXPECT_NE(c.records[0].second.find(std::string("\x02\x01", 2)), std::string::npos);
                }
                ASSERT_EQ(open(b.book({{"S", 5, 1, "", {c}}})), 0) << error();
                std::string expected = "f:6\n";
                // Code k stands for level value 999 + k if there is a level record, else for k.
                // With 300 levels the codes 1, 300 and 151 give 1000, 1299 and 1150.
                for (uint32_t code : codes)
                    expected += code == 0 ? ".\n" : std::to_string(with_levels ? 999 + code : code) + "\n";
                EXPECT_EQ(dump(), expected);
                ASSERT_EQ(var(0)->label_count, 2);
                // A label takes the value of its level, so the second is 1001 with level values
                // and 2 without.
                EXPECT_EQ(var(0)->labels[1].value, with_levels ? 1001 : 2);
            }
        }
    }
}

TEST_F(GwbRead, MissingPatternIsComparedByteForByte) {
    for (const bool big : {false, true}) {
        const GwbBuilder b(big);
        GwbColumn c;
        c.name = "x";
        c.records = {{81, b.numbers({-1e307, -999, 1})}};
        // An empty pattern in the sheet leaves the default, under which -1e307 is missing and -999
        // is an ordinary number.
        ASSERT_EQ(open(b.book({{"S", 3, 1, "", {c}}})), 0) << error();
        EXPECT_EQ(dump(), "x:6\n.\n-999\n1\n");
        // A pattern given by the sheet replaces the default rather than adding to it: now -999 is
        // missing and -1e307 is a number. It is built with b.f64 so that its bytes follow the
        // order of the book.
        ASSERT_EQ(open(b.book({{"S", 3, 1, b.f64(-999), {c}}})), 0) << error();
        EXPECT_EQ(dump(), "x:6\n-1e+307\n.\n1\n");
    }
}

// A sheet that claims more rows than its columns hold gives only the rows they hold.
TEST_F(GwbRead, RowCountBoundedByTheColumns) {
    const GwbBuilder b;
    GwbColumn c;
    c.name = "x";
    c.records = {{81, b.numbers({1, 2})}};
    GwbColumn t;
    t.type = 3;
    t.format_kind = 4;
    t.name = "s";
    t.records = {{82, b.texts({"a"}, 1)}};
    // The claimed count is beyond a signed 32-bit integer. The longest column decides, so there
    // are two rows, and the text column, with only one value, is missing in the second.
    ASSERT_EQ(open(b.book({{"S", 4000000000u, 1, "", {c, t}}})), 0) << error();
    EXPECT_EQ(dump(), "x:6 s:1\n1,'a'\n2,.\n");
}

// Books that must fail: at the open with their code, or at the dictionary or a record with the
// module's sentence naming the code.
TEST_F(GwbRead, DamagedBooksFailWithTheirCode) {
    const GwbBuilder b;
    GwbColumn c;
    c.name = "x";
    c.records = {{81, b.numbers({1, 2})}};
    // The edits below work at fixed byte offsets in this book: the version is at 10 and 11, and
    // the first record starts at 12.
    const std::string good = b.book({{"S", 2, 1, "", {c}}}, "", false);
    // The undamaged book must open, or the failures below would prove nothing about the damage.
    ASSERT_EQ(open(good), 0) << error();
    // The book has one column x in a sheet of two rows, so a case has to state only the records,
    // the type and the format kind that make it fail.
    auto with_column = [&](std::vector<std::pair<uint16_t, std::string>> records, uint8_t type = 4, uint8_t kind = 1) {
        GwbColumn d;
        d.name = "x";
        d.type = type;
        d.format_kind = kind;
        d.records = std::move(records);
        return b.book({{"S", 2, 1, "", {d}}}, "", false);
    };
    std::string no_signature = good;
    no_signature[3] = 2;
    std::string version0 = good, version2 = good, negative = good;
    // The version is stored with its low byte first, so 2 and 0 make version 2, and clearing byte
    // 11 keeps the value small.
    version0[10] = 0;
    version2[10] = 2;
    version0[11] = version2[11] = 0;
    std::string minus = good;
    // Two bytes of FF are -1 as a signed number. It is refused with 201 like version 2, not with
    // 202 like version 0.
    minus[10] = minus[11] = '\xFF';
    // A record is a 16-bit number, a 32-bit length and the body, which puts this length at 12 + 2
    // = 14. With the top bit set it is negative as a signed value.
    negative.replace(14, 4, b.u32(0x80000000u));  // record 1's length
    const std::string only_header = good.substr(0, 12) + b.record(1, b.u32(1) + b.u32(0));

    // The code depends on where the damage shows. A sheet table that claims 400 bytes but has four
    // gives 106, an empty one 205, and an entry pointing to offset 9999, past the end, gives 104.
    struct OpenCase {
        const char *what;
        std::string bytes;
        int code;
    } opens[] = {
        {"short header", good.substr(0, 5), 103},
        {"no signature", no_signature, 203},
        {"version 0", version0, 202},
        {"version 2", version2, 201},
        {"version -1", minus, 201},
        {"negative length", negative, 106},
        {"no sheet table", only_header, 104},
        {"empty sheet table", good.substr(0, 12) + b.record(1, b.u32(1) + b.u32(0)) + b.record(3, ""), 205},
        {"sheet table cut short", good.substr(0, 12) + b.record(1, b.u32(1) + b.u32(0)) + b.u16(3) + b.u32(400) + "abcd", 106},
        {"sheet beyond the end", good.substr(0, 12) + b.record(1, b.u32(1) + b.u32(0)) + b.record(3, b.u32(9999)), 104},
    };
    for (const OpenCase &k : opens) {
        SCOPED_TRACE(k.what);
        // The open returns -1 whatever the cause, so only the message can tell the codes apart.
        EXPECT_EQ(open(k.bytes), -1);
        EXPECT_EQ(error(), "Error:\tThe input GenStat book " + path + " could not be opened, the error code " +
                               std::to_string(k.code) + ".");
    }

    // The flag byte after the count is 0 here. The three level values that follow are complete, so
    // the flag alone causes the failure.
    const std::string levels_flag0 = b.u32(3) + b.u8(0) + b.f64(1) + b.f64(2) + b.f64(3);
    // Bodies must match their counts exactly: one extra byte after two levels gives 206, and after
    // two numbers 210. in_records selects the wording, because a code above the levels is noticed
    // only when its row is read.
    struct DictCase {
        const char *what;
        std::string bytes;
        int code;
        bool in_records;
    } dicts[] = {
        {"format kind 9", with_column({{81, b.numbers({1, 2})}}, 4, 9), 204, false},
        {"level flag", with_column({{96, b.codes(3, {1, 2})}, {97, levels_flag0}}, 2), 207, false},
        {"level count", with_column({{96, b.codes(3, {1, 2})}, {97, b.levels({1, 2}) + "x"}}, 2), 206, false},
        {"label longer than its maximum", with_column({{96, b.codes(3, {1, 2})}, {98, b.u32(1) + b.u8(2) + b.label("abc")}}, 2), 208, false},
        {"label past the body", with_column({{96, b.codes(3, {1, 2})}, {98, b.u32(2) + b.u8(9) + b.label("abc")}}, 2), 208, false},
        {"number count", with_column({{81, b.numbers({1, 2}) + "x"}}), 210, false},
        {"text past the body", with_column({{82, b.u32(2) + b.u8(3) + b.label("ab") + b.u8(9) + "x"}}, 3, 4), 210, false},
        {"long text past the body", with_column({{83, b.u32(1) + b.u32(3) + b.u32(5) + "ab"}}, 33, 4), 210, false},
        {"codes shorter than their rows", with_column({{96, b.u32(9) + b.u32(20) + b.u8(2) + "abcd"}}, 2), 210, false},
        {"no end of column", good.substr(0, good.size() - 12), 104, false},
        {"code above the levels", with_column({{96, b.codes(3, {3, 1}) }, {97, b.levels({1, 2})}}, 2), 212, true},
    };
    for (const DictCase &k : dicts) {
        SCOPED_TRACE(k.what);
        // The open does not look into the column records, so these books must open and fail later,
        // inside dump().
        ASSERT_EQ(open(k.bytes), 0) << error();
        const std::string out = dump();
        const std::string sentence = std::string("Error:\tReading GenStat book ") + path +
                                     (k.in_records ? " (data error)" : " (dictionary error)") +
                                     " was stopped because of the error (" + std::to_string(k.code) + ").";
        // The sentence is searched for, not compared with the whole text, because a row error
        // comes after the dictionary line in the dump.
        EXPECT_NE(out.find("error: " + sentence), std::string::npos) << out;
    }
}

// A row that fails part-way (here on its factor code) leaves the text cursors in step: the row
// fails again when asked again, and after a rewind every text is where it belongs.
TEST_F(GwbRead, RegressionTextCursorAfterFailedRow) {
    const GwbBuilder b;
    GwbColumn t;
    t.type = 3;
    t.format_kind = 4;
    t.name = "s";
    t.records = {{82, b.texts({"one", "two", "three"}, 5)}};
    GwbColumn f;
    f.type = 2;
    f.name = "f";
    // There are only two level values, so code 3 makes the second row fail. The text column comes
    // first, so its text in that row has been reached before the factor fails.
    f.records = {{96, b.codes(3, {1, 3, 1})}, {97, b.levels({1, 2})}};
    ASSERT_EQ(open(b.book({{"S", 3, 1, "", {t, f}}})), 0) << error();
    ASSERT_EQ(KR_ReadDict(handle), 2);
    // The position is saved before reading starts, so restoring it later leads back to the first
    // row.
    ASSERT_EQ(KR_SavePosn(handle), 0);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    char text[16];
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    // A cursor that moved with every failed attempt would run past the three texts within these
    // four tries.
    for (int again = 0; again < 4; ++again) EXPECT_EQ(KR_ReadRecord(handle), -2);
    ASSERT_EQ(KR_RestorePosn(handle), 0);
    // The first row must read again with its own text, which shows that the restore resets the
    // text cursor as well as the row number.
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    KR_CopyVarDataStr(handle, 0, text);
    EXPECT_STREQ(text, "one");
}

// Columns whose records overlap would be read twice: refused.
TEST_F(GwbRead, OverlappingColumnsAreRefused) {
    const GwbBuilder b;
    GwbColumn c;
    c.name = "x";
    c.records = {{81, b.numbers({1})}};
    std::string book = b.book({{"S", 1, 1, "", {c, c}}}, "", false);
    // The second column table slot takes the first one's offset.
    const size_t table = book.find(b.u16(18) + b.u32(8)) + 6;
    book.replace(table + 4, 4, book.substr(table, 4));
    // The overlap is not noticed at the open. The columns are compared when the dictionary is
    // read, and dump() then returns the error with code 215.
    ASSERT_EQ(open(book), 0) << error();
    EXPECT_NE(dump().find("because of the error (215)."), std::string::npos);
}

TEST(GwbReadTool, SheetByMemberOption) {
    TempDir dir;
    const GwbBuilder b;
    GwbColumn c;
    c.name = "x";
    c.records = {{81, b.numbers({1, 2})}};
    // The second sheet differs in column name, row count and value, so the CSV shows beyond doubt
    // which sheet was converted.
    GwbColumn s = c;
    s.name = "y";
    s.records = {{81, b.numbers({7})}};
    write_file(dir.file("book.gwb"), b.book({{"Sheet 1", 2, 1, "", {c}}, {"Sheet 2", 1, 1, "", {s}}}));
    // The escaped quotes keep the sheet name, which contains a blank, together as one shell
    // argument.
    const std::string command = std::string(KR_TOOL_PATH) + " --force " + dir.file("book.gwb") + " " +
                                dir.file("book.csv") + " --member \"Sheet 2\" >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(read_file(dir.file("book.csv")), "\"y\"\r\n7\r\n");
}

}  // namespace
}  // namespace kr::test
