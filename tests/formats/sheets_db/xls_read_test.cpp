// Excel BIFF2-BIFF8 workbooks read through the public API: recognition, records, texts in their
// code pages, shared strings over CONTINUE, formats and dates, the reading options and the
// messages of damaged or refused files. Fixtures are built record by record at test time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "formats/sheets_db/biff_records.h"
#include "formats/sheets_db/worksheet_file.h"
#include "formats/sheets_db/xls_layout.h"
#include "korrapin.h"
#include "tests/support/biff_builder.h"
#include "tests/support/biff_compound.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

using test::BiffBuilder;
using test::SheetSpec;

// What one read of a workbook gave, copied out of the environment so that tests can compare it
// after the handle is closed. On a failed open or dictionary only result and error are filled;
// names, types, labels and rows stay empty.
struct Table {
    // After a successful read this is the number of variables, and it bounds the loops over
    // columns. A negative value is how a failed dictionary is told apart.
    int result = 0;          // dictionary result, or the failing step's code
    // Also set when the record loop stops with a code other than -1; result then still holds the
    // variable count, so a test that expects complete rows should look at both.
    std::string error;       // the message of a failed step
    std::vector<std::string> names;
    // The values met in these tests are 1 for a number, 2 for a text and 4 for a date.
    std::vector<int> types;
    std::vector<std::string> labels;
    // Numbers and dates are printed with 15 significant digits, so a date shows as its day count,
    // such as 36526. With twice set, the rows of the second pass follow those of the first.
    std::vector<std::vector<std::string>> rows;  // "." for a missing value
};

using SetupFn = std::function<void(int)>;

// read_mode, when not negative, is set after open (0 streams the records, 2 reads the grid).
Table read_bytes(const std::vector<uint8_t> &bytes, const SetupFn &setup = {}, int id = 48, bool twice = false,
                 int read_mode = -1) {
    // The directory must outlive the environment, since the workbook inside it is read until the
    // handle is closed.
    test::TempDir dir;
    const std::string path = dir.file("book.xls");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the library opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    Table t;
    const int h = KR_OpenEnvironment();
    // Options go in before the file is opened, so they hold for recognition and the dictionary as
    // well as for the rows.
    if (setup) setup(h);
    if ((t.result = KR_OpenInputFile(h, id, path.c_str())) != 0) {
        // The message is copied into the string first, because the next line closes the
        // environment that supplied it.
        t.error = KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        return t;
    }
    // The mode has to be set between open and dictionary: reading the dictionary already types the
    // columns, and the back-ends differ in how they do that.
    if (read_mode >= 0) KR_SetWksReadMode(h, read_mode);
    t.result = KR_ReadDict(h);
    // Zero or more is a count of variables, only a negative value is an error. The open call above
    // differs: there anything but 0 is a failure.
    if (t.result < 0) {
        t.error = KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        return t;
    }
    for (int i = 0; i < t.result; ++i) {
        t.names.push_back(KR_GetVarName(h, i));
        t.types.push_back(KR_GetVarType(h, i));
        const char *label = KR_GetVarLabel(h, i);
        // A null label becomes an empty one, as a std::string cannot be built from a null pointer.
        t.labels.push_back(label != nullptr ? label : "");
    }
    EXPECT_EQ(KR_InitReadOnlyEx(h), 0);
    // The second pass checks that the position can be restored after the end was reached; it
    // appends to the same rows, so two records give four rows.
    for (int pass = 0; pass < (twice ? 2 : 1); ++pass) {
        if (pass == 1) {
            EXPECT_EQ(KR_RestorePosn(h), 0);
        }
        int rc;
        while ((rc = KR_ReadRecord(h)) == 0) {
            std::vector<std::string> row;
            for (int i = 0; i < t.result; ++i) {
                char buffer[70000];
                // Missing is asked before the type, so a missing text and a missing number both
                // come out as "." and no value is fetched for them.
                if (KR_GetVarMissing(h, i) > 0) {
                    row.push_back(".");
                } else if (t.types[static_cast<size_t>(i)] == 2) {
                    KR_CopyVarDataStr(h, i, buffer);
                    row.push_back(buffer);
                } else {
                    void *value = nullptr;
                    int type_class = 0;
                    double d = 0;
                    // The value is reached through an untyped pointer and copied as a double,
                    // which needs no cast or alignment. If the call fails, d stays 0 and the row
                    // shows "0".
                    if (KR_GetVarData(h, i, &value, &type_class) == 0) std::memcpy(&d, value, sizeof d);
                    std::snprintf(buffer, sizeof buffer, "%.15g", d);
                    row.push_back(buffer);
                }
            }
            t.rows.push_back(row);
        }
        // -1 is the normal end of the data. Any other code leaves the rows read so far in place
        // and records the message.
        if (rc != -1) t.error = KR_GetErrorMsg(h);
    }
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    return t;
}

using Rows = std::vector<std::vector<std::string>>;

// A name row and two data rows in every version's own records.
std::vector<uint8_t> small_sheet(int version) {
    // A bare worksheet stream with no globals before it, which is the form BIFF2 to BIFF4 files
    // have. The row and column numbers given to the builder count from 0.
    BiffBuilder b(version);
    b.bof(0x0010);
    if (version >= 5) b.codepage(1252);
    b.dimensions(3, 3);
    b.label(0, 0, "id").label(0, 1, "name").label(0, 2, "score");
    // BIFF2 has an integer cell record but no RK, which came with BIFF3, so the same value 1 is
    // written in the form the version knows.
    if (version == 2) b.integer(1, 0, 1);
    else b.rk(1, 0, test::rk_int(1));
    b.label(1, 1, "Ann").number(1, 2, 2.5);
    // The second id is a full NUMBER where the first was an integer or RK: both forms in one
    // column must still give a numeric column.
    b.number(2, 0, 2).label(2, 1, "Bob").number(2, 2, -7.25);
    b.eof();
    return b.bytes;
}

// BIFF2 to BIFF4 are read as single sheets, BIFF5 and BIFF8 as workbooks with a globals part. The
// latter are tried both as a bare record stream and inside a compound file, and the two must read
// alike.
TEST(XlsRead, EveryVersionReadsNamesTypesAndValues) {
    for (int version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        Table t = read_bytes(small_sheet(version));
        ASSERT_EQ(t.result, 3) << t.error;
        EXPECT_EQ(t.names, (std::vector<std::string>{"id", "name", "score"}));
        EXPECT_EQ(t.types, (std::vector<int>{1, 2, 1}));
        EXPECT_EQ(t.rows, (Rows{{"1", "Ann", "2.5"}, {"2", "Bob", "-7.25"}}));
    }
    for (int version : {5, 8}) {
        SCOPED_TRACE(version);
        BiffBuilder sheet(version);
        sheet.label(0, 0, "id").label(0, 1, "name").rk(1, 0, test::rk_int(1)).label(1, 1, "Ann");
        BiffBuilder globals(version);
        // BIFF5 texts are 8-bit and need a code page to be decoded; BIFF8 texts carry their own
        // width flag, so no page is written there.
        if (version == 5) globals.codepage(1252);
        const auto stream = test::build_workbook(version, globals, {SheetSpec{"S", sheet}});
        // The workbook stream of a compound file is named Book in BIFF5 and Workbook in BIFF8, so
        // the name has to follow the version.
        for (const auto &bytes : {stream, test::wrap_compound(stream, version == 5 ? u"Book" : u"Workbook")}) {
            Table t = read_bytes(bytes);
            ASSERT_EQ(t.result, 2) << t.error;
            EXPECT_EQ(t.names, (std::vector<std::string>{"id", "name"}));
            EXPECT_EQ(t.rows, (Rows{{"1", "Ann"}}));
        }
    }
}

// Recognition has three outcomes: 1 for an accepted version, 0 for data that is no workbook, which
// sets no context, and -1 for a known but refused form, which leaves a message. The heads are
// little-endian records: 09 08 10 00 00 06 05 00 is record 0x0809 with 16 bytes, version 0x0600
// and type 0x0005. The same version with a length of 10 is refused.
TEST(XlsRead, RecognitionByTheFirstRecord) {
    struct Case {
        std::vector<uint8_t> head;
        int result;  // of wks_file_open
        uint32_t version;
        // Null where no message is expected; the message is then not looked at.
        const char *fatal;
    };
    const std::vector<Case> cases = {
        {{0x09, 0x00, 0x04, 0x00, 0x02, 0x00, 0x10, 0x00}, 1, 2, nullptr},
        {{0x09, 0x02, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00, 0, 0}, 1, 3, nullptr},
        {{0x09, 0x04, 0x06, 0x00, 0x00, 0x00, 0x10, 0x00, 0, 0}, 1, 4, nullptr},
        {{0x09, 0x08, 0x08, 0x00, 0x00, 0x05, 0x05, 0x00, 0, 0, 0, 0}, 1, 5, nullptr},
        {{0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8, nullptr},
        {{0x09, 0x08, 0x0A, 0x00, 0x00, 0x06, 0x05, 0x00}, -1, 0, "Unsupported Excel Version"},
        {{0x09, 0x08, 0x10, 0x00, 0x00, 0x06, 0x20, 0x00}, -1, 0, "Only Excel worksheet documents are presently supported"},
        {{'M', 'I', 'M', 'E', '-', 'V', 'e', 'r', 's'}, -1, 0, "Excel \"Single File Web Page\" files are not supported"},
        {{'i', 'd', ',', 'n', 'a', 'm', 'e', '\n', '1'}, 0, 0, nullptr},
        {{0x09, 0x00}, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        const int h = KR_OpenEnvironmentEx(0);
        // These checks need the internal object behind the public handle, because wks_file_open is
        // below the API.
        Environment *env = env_lookup(h);
        std::unique_ptr<WorksheetContext> ctx;
        WorksheetSource source;
        // The source points straight into the case's bytes, which stay alive until the context is
        // reset at the end of the loop body.
        source.data = c.head.data();
        source.size = static_cast<int64_t>(c.head.size());
        const int r = guarded(env, -1, [&] { return wks_file_open(env, ctx, source, 1); });
        EXPECT_EQ(r, c.result);
        // The context is read only after an accepted head; for the other results there may be none
        // to look into.
        if (r == 1) {
            EXPECT_EQ(ctx->version, c.version);
        }
        if (r == 0) {
            EXPECT_EQ(ctx, nullptr);
        }
        if (c.fatal != nullptr) {
            EXPECT_STREQ(KR_GetErrorMsg(h), c.fatal);
        }
        // The context is released while the environment it was opened with still exists.
        ctx.reset();
        KR_CloseEnvironment(h);
    }
}

// The first file starts with the signature of a zip package; the second is a sound compound file
// whose only stream has another name. Both must end in a general error whose message includes the
// file name, here book.xls.
TEST(XlsRead, FilesOfOtherKindsFailWithAMessageNamingTheFile) {
    const std::vector<std::vector<uint8_t>> files = {
        {0x50, 0x4B, 0x03, 0x04, 0x14, 0, 0, 0, 8, 0},               // a zip package
        test::wrap_compound({1, 2, 3, 4, 5, 6, 7, 8}, u"Other"),  // no workbook stream
    };
    for (const auto &bytes : files) {
        Table t = read_bytes(bytes);
        EXPECT_EQ(t.result, KR_ERR_GENERAL);
        EXPECT_NE(t.error.find("book.xls"), std::string::npos) << t.error;
    }
}

// The two low bits of an RK are flags: bit 0 divides by 100, bit 1 marks a signed 30-bit integer.
// So 6 is binary 110, integer 1, and 7 is the same divided by 100, 0.01. 0xFFFFFFFE shifted right
// by two with its sign is -1. Without bit 1 the rest is the upper half of a double: 0x3FF00000 is
// 1.0, and 0x3FF00001 is that over 100.
TEST(XlsRead, RkValues) {
    EXPECT_EQ(xls::rk_value(0x00000002), 0.0);
    EXPECT_EQ(xls::rk_value(0x00000006), 1.0);
    EXPECT_EQ(xls::rk_value(0x00000007), 0.01);
    EXPECT_EQ(xls::rk_value(0xFFFFFFFE), -1.0);
    EXPECT_EQ(xls::rk_value(0x3FF00000), 1.0);  // the high bits of 1.0
    EXPECT_EQ(xls::rk_value(0x3FF00001), 0.01);
}

// An m run is minutes beside an hour or a second and a month elsewhere; elapsed-time brackets
// are times; colours, locales, quoted text and AM/PM show no date code. ("mm:ss" was once taken
// for a month and its cells read as dates at 1899-12-30; the builtin format 45 of the same code
// was a time.)
TEST(XlsRead, NumberFormatClasses) {
    // A format code with the three outputs expected of the classifier. In the table times give
    // kind 64, days 32 and codes holding both 65. Only General returns 1; "@" has the same kind 0
    // but returns 0.
    struct Case {
        const char *text;
        uint32_t kind;
        int32_t decimals;
        int32_t result;
    };
    const Case cases[] = {
        {"General", 0, 0, 1},      {"0.00%", 8, 2, 0},        {"mm:ss", 64, 0, 0},       {"[h]:mm:ss", 64, 0, 0},
        {"[mm]:ss", 64, 0, 0},     {"mm:ss.0", 64, 1, 0},     {"[ss]", 64, 0, 0},        {"h:mm AM/PM", 64, 0, 0},
        {"[$-409]h:mm:ss AM/PM", 64, 0, 0}, {"h:mm dd/mm", 65, 0, 0}, {"dd/mm", 32, 0, 0}, {"yyyy", 32, 0, 0},
        {"mmmm", 32, 0, 0},        {"#,##0;[Red]-#,##0", 16, 0, 0}, {"0.0\\ \\d", 1, 1, 0}, {"0\\ \\m", 1, 0, 0},
        {"[hh]:mm:ss", 64, 0, 0},  {"yyyy-mm-dd h:mm:ss", 65, 0, 0},
        {"m/d/yy h:mm", 65, 0, 0}, {"#,##0", 16, 0, 0},       {"0.000", 1, 3, 0},        {"0.00E+00", 2, 2, 0},
        {"$#,##0.00", 4, 2, 0},    {"yyyy\\-mm\\-dd", 32, 0, 0}, {"@", 0, 0, 0},          {"\"h\"0", 1, 0, 0},
    };
    for (const Case &c : cases) {
        // The starting values -9 and 99 appear in no case, so an output the classifier leaves
        // unwritten makes the comparison fail.
        int32_t decimals = -9;
        uint32_t kind = 99;
        EXPECT_EQ(biff_classify_number_format(c.text, &decimals, &kind), c.result) << c.text;
        EXPECT_EQ(kind, c.kind) << c.text;
        EXPECT_EQ(decimals, c.decimals) << c.text;
    }
}

// The same kind of BIFF5 label is written for each page, so the CODEPAGE record alone decides how
// its bytes are decoded: ë is byte 0xEB in 1252 but 0x91 in 10000. Page 932 also has characters of
// two bytes, where four bytes give two characters.
TEST(XlsRead, TextsOfEveryCodePageArriveAsUtf8) {
    struct Case {
        uint16_t page;
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {866, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
        {932, "\x93\xFA\x96\x7B", "日本"},
        {10000, "Zo\x91", "Zoë"},
        {1252, "Zo\xEB", "Zoë"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        BiffBuilder globals(5);
        // The page belongs to the globals and has to be known before the sheet's labels are
        // decoded.
        globals.codepage(c.page);
        BiffBuilder sheet(5);
        sheet.label(0, 0, "name").label(1, 0, c.bytes);
        Table t = read_bytes(test::build_workbook(5, globals, {SheetSpec{"S", sheet}}));
        ASSERT_EQ(t.result, 1) << t.error;
        EXPECT_EQ(t.rows, (Rows{{c.utf8}}));
    }
    // BIFF8 texts are decoded by their flags byte: 8-bit Latin-1 and 16-bit UTF-16.
    BiffBuilder sheet(8);
    // No code page is given here. The first two Zoë labels differ only in the last arguments and
    // must read the same; the third text has characters beyond Latin-1 and cannot be stored in 8
    // bits.
    sheet.label(0, 0, "name").label(1, 0, "Zoë").label(2, 0, "Zoë", 0, true).label(3, 0, "日本語");
    Table t = read_bytes(test::build_workbook(8, BiffBuilder(8), {SheetSpec{"S", sheet}}));
    EXPECT_EQ(t.rows, (Rows{{"Zoë"}, {"Zoë"}, {"日本語"}}));
}

// A string table longer than one record goes on in CONTINUE records, and a string cut between two
// of them takes up a new flags byte. The reader has to join the pieces without losing its place,
// or the strings after the cut would be wrong too.
TEST(XlsRead, SharedStringsOverContinueRecordsSwitchingWidth) {
    std::vector<std::string> texts;
    // Each seventh text, starting with number 0, ends in two Japanese characters, so the wide
    // table mixes texts with and without characters beyond Latin-1.
    for (int i = 0; i < 300; ++i) texts.push_back("text number " + std::to_string(i) + (i % 7 == 0 ? " 日本" : ""));
    for (bool wide : {false, true}) {
        BiffBuilder globals(8);
        std::vector<std::string> latin;
        // For the 8-bit table the Japanese tail is cut off: 0xE6 is the first UTF-8 byte of 日.
        // Where it is not found, find gives npos and substr keeps the whole text.
        for (const std::string &s : texts) latin.push_back(wide ? s : s.substr(0, s.find(" \xE6")));
        globals.sst(latin, wide, 997);  // pieces that split strings inside their characters
        BiffBuilder sheet(8);
        sheet.label(0, 0, "t");
        // String i is shown in row i + 1, below the name row, so the row order checks the index of
        // each string.
        for (uint16_t i = 0; i < latin.size(); ++i) sheet.labelsst(static_cast<uint16_t>(i + 1), 0, i);
        Table t = read_bytes(test::build_workbook(8, globals, {SheetSpec{"S", sheet}}));
        // The count must match before the loop indexes the rows; a short read stops here with its
        // message.
        ASSERT_EQ(t.rows.size(), latin.size()) << t.error;
        for (size_t i = 0; i < latin.size(); ++i) EXPECT_EQ(t.rows[i][0], latin[i]);
    }
    // A piece of characters whose CONTINUE switches from 8-bit to 16-bit characters.
    std::vector<uint8_t> sst = {2, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 'a', 'b'};
    // The string has 5 characters, of which the SST holds "a" and "b" in 8 bits. The leading 1 is
    // the new flags byte for 16-bit characters, followed by 0x00EB, 0x65E5 and 0x672C, low byte
    // first. Taking the 1 for text would shift the three characters by a byte.
    std::vector<uint8_t> cont = {1, 0xEB, 0x00, 0xE5, 0x65, 0x2C, 0x67};
    BiffBuilder globals(8);
    globals.record(0x00FC, sst).record(0x003C, cont);
    BiffBuilder sheet(8);
    sheet.label(0, 0, "t").labelsst(1, 0, 0);
    Table t = read_bytes(test::build_workbook(8, globals, {SheetSpec{"S", sheet}}));
    EXPECT_EQ(t.rows, (Rows{{"abë日本"}}));
}

TEST(XlsRead, CellRecordsOfEveryKind) {
    BiffBuilder globals(8);
    // Cells refer to an XF by its position: 0 is General, 1 the format 0.00, 2 the builtin date
    // format 14 and 3 the builtin percentage format 9. The order of these calls therefore fixes
    // the numbers used below.
    globals.format(164, "0.00").xf(0).xf(164).xf(14).xf(9);
    BiffBuilder sheet(8);
    sheet.label(0, 0, "a").label(0, 1, "b").label(0, 2, "c").label(0, 3, "d").label(0, 4, "e");
    // One record fills columns 0 to 2 with pairs of XF and RK: 5, then 7 which is 0.01, then
    // 36526, the serial of 2000-01-01, with the date format.
    sheet.mulrk(1, 0, {{1, test::rk_int(5)}, {0, 0x00000007}, {2, test::rk_int(36526)}});
    // Column d gets a boolean and column e an error. The boolean reads as the number 1, the error
    // as a missing value.
    sheet.boolerr(1, 3, 1, false).boolerr(1, 4, xls::kErrorNa, true);
    // The third argument picks the kind of a formula's cached result: 1 gives the boolean 1, 2 an
    // error that reads as missing, 0 a text.
    sheet.formula(2, 0, 1.5, 1).formula_special(2, 1, 1, 1).formula_special(2, 2, 2, 7);
    // A text result is not in the FORMULA record itself but in the STRING record after it, so
    // string_result has to follow its formula directly.
    sheet.formula_special(2, 3, 0, 0).string_result("txt");
    // The row has a value in its last column only and must still be returned. The cell has the
    // percentage format, yet as a number it stays 9 and is not scaled.
    sheet.mulblank(3, 0, 5).number(3, 4, 9, 3);
    Table t = read_bytes(test::build_workbook(8, globals, {SheetSpec{"S", sheet}}));
    ASSERT_EQ(t.result, 5) << t.error;
    // b holds a boolean 1 and 0.01 (numbers), c a date and an error, d a boolean and a text.
    EXPECT_EQ(t.types, (std::vector<int>{1, 1, 4, 2, 1}));
    // The boolean in column d comes out as the text "1", because the text "txt" below it makes the
    // whole column a text column.
    EXPECT_EQ(t.rows, (Rows{{"5", "0.01", "36526", "1", "."}, {"1.5", "1", ".", "txt", "."},
                            {".", ".", ".", ".", "9"}}));
}

TEST(XlsRead, DatesOf1900And1904Workbooks) {
    for (bool w1904 : {false, true}) {
        BiffBuilder globals(8);
        if (w1904) globals.date1904();
        // The only XF is number 0, the builtin date format, so the final 0 of each cell below
        // selects the date format and not General.
        globals.xf(14);
        BiffBuilder sheet(8);
        // The serials lie around Excel's 29 February 1900, a day that did not exist: serial 60
        // stands for it.
        sheet.label(0, 0, "d").number(1, 0, 0, 0).number(2, 0, 59, 0).number(3, 0, 60, 0).number(4, 0, 61, 0);
        Table t = read_bytes(test::build_workbook(8, globals, {SheetSpec{"S", sheet}}));
        ASSERT_EQ(t.result, 1) << t.error;
        // Date values count days from 1899-12-30: 1462 is 1904-01-01, 60 is 1900-02-28.
        if (w1904) {
            // The 1904 system adds 1462 days to each serial and has no false leap day: 59 becomes
            // 1521, and 60 and 61 follow without a gap.
            EXPECT_EQ(t.rows, (Rows{{"1462"}, {"1521"}, {"1522"}, {"1523"}}));
        } else {
            // Serials below 60 are one day short of a count from 1899-12-30 and gain one: 0 gives
            // 1 and 59 gives 60. Serial 60 has no day of its own and shares 60 with the day
            // before; from 61 on the serial is the count.
            EXPECT_EQ(t.rows, (Rows{{"1"}, {"60"}, {"60"}, {"61"}}));
        }
    }
}

// A date in a column of texts is the text of the day its records give: the first days of 1900
// lost a day to the serial's count (serial 59 showed 2/27/1900), and in streaming mode a 1904
// workbook's dates were four years early.
TEST(XlsRead, DatesInAColumnOfTextsShowTheirDay) {
    // Mode -1 leaves the read mode at its default and 0 streams the records. Both must give the
    // same texts, in both date systems.
    for (bool w1904 : {false, true})
        for (int mode : {-1, 0}) {
            SCOPED_TRACE(std::string(w1904 ? "1904" : "1900") + " mode " + std::to_string(mode));
            BiffBuilder globals(8);
            if (w1904) globals.date1904();
            // XF 0 is General and XF 1 the date format, so the text "x" makes the column a text
            // column while the numbers are still known as dates.
            globals.xf(0).xf(14);
            BiffBuilder sheet(8);
            sheet.label(0, 0, "d").label(1, 0, "x").number(2, 0, 0, 1).number(3, 0, 59, 1).number(4, 0, 60, 1).number(
                5, 0, 61, 1);
            Table t = read_bytes(test::build_workbook(8, globals, {SheetSpec{"S", sheet}}), {}, 48, false, mode);
            ASSERT_EQ(t.result, 1) << t.error;
            if (w1904) {
                // 1904 is a true leap year, so serial 59 is 29 February and 60 is 1 March.
                EXPECT_EQ(t.rows, (Rows{{"x"}, {"1/1/1904"}, {"2/29/1904"}, {"3/1/1904"}, {"3/2/1904"}}));
            } else {
                // Serial 0 shows as the last day of 1899, and 59 and 60 both as 28 February, as 29
                // February 1900 has no date to show.
                EXPECT_EQ(t.rows, (Rows{{"x"}, {"12/31/1899"}, {"2/28/1900"}, {"2/28/1900"}, {"3/1/1900"}}));
            }
        }
}

// A time cell in a column of texts is a duration, as a time variable is: a day or more, or a
// negative time, keeps its sign and all its hours (36 hours showed as 12:00:00).
TEST(XlsRead, TimesInAColumnOfTextsKeepTheirHoursAndSign) {
    for (int mode : {-1, 0}) {
        SCOPED_TRACE(mode);
        BiffBuilder globals(8);
        // XF 1 is the elapsed-time format and XF 2 the builtin time format 21, which has no
        // brackets. Both must show total hours.
        globals.format(164, "[h]:mm:ss").xf(0).xf(164).xf(21);
        BiffBuilder sheet(8);
        sheet.label(0, 0, "t").label(1, 0, "x").number(2, 0, 1.5, 1).number(3, 0, -0.25, 1).number(4, 0, 0.5, 2).number(
            5, 0, 2.5, 2);
        Table t = read_bytes(test::build_workbook(8, globals, {SheetSpec{"S", sheet}}), {}, 48, false, mode);
        ASSERT_EQ(t.result, 1) << t.error;
        // A serial counts days, so 1.5 is 36 hours and -0.25 is minus 6. The last value, 2.5 in
        // the format without brackets, gives 60 hours and not the 12 left after whole days.
        EXPECT_EQ(t.rows, (Rows{{"x"}, {"36:00:00"}, {"-6:00:00"}, {"12:00:00"}, {"60:00:00"}}));
    }
}

TEST(XlsRead, PaddingAfterTheLastEofEndsCleanly) {
    auto bytes = test::build_workbook(8, BiffBuilder(8), {SheetSpec{"S", BiffBuilder(8).label(0, 0, "a").number(1, 0, 1)}});
    // Read as records, the 512 zeros would be 128 headers with id 0 and length 0. They come after
    // the EOF of the last sheet and must neither add rows nor spoil the one read.
    bytes.resize(bytes.size() + 512, 0);
    Table t = read_bytes(bytes);
    EXPECT_EQ(t.rows, (Rows{{"1"}})) << t.error;
}

// The stream is laid out by hand, because a substream that is no worksheet has to lie between the
// globals and the data sheet. Reading on from the globals would meet the 99 first; the sheet list
// leads past it.
TEST(XlsRead, ChartsAndMacroSheetsHoldNoData) {
    BiffBuilder w(8);
    w.bof(0x0005);
    // The returned position is that of the sheet's offset field, which is filled in once the place
    // of the sheet is known.
    const size_t data = w.boundsheet("Data");
    w.boundsheet("Chart", 2);
    w.eof();
    w.bof(0x0020).number(0, 0, 99).eof();  // a chart substream before the data
    // This has to come before the BOF below: the size at this point is the offset at which the
    // sheet's BOF will start.
    w.patch_u32(data, static_cast<uint32_t>(w.size()));
    w.bof(0x0010).label(0, 0, "x").number(1, 0, 1).eof();
    Table t = read_bytes(w.bytes);
    EXPECT_EQ(t.rows, (Rows{{"1"}})) << t.error;
}

TEST(XlsRead, DefinedNamesAreCollected) {
    BiffBuilder globals(8);
    // The name refers to entry 0 of the EXTERNSHEET list, and that entry points to sheet 1, so the
    // range must be found on page 1, sheet B. Its rows are 2 to 7 and its columns 0 to 2, counted
    // from 0.
    globals.externsheet({1}).name_area3d("My Data", 0, 2, 7, 0, 2);
    BiffBuilder a(8), b(8);
    a.label(0, 0, "x");
    b.label(0, 0, "y");
    const auto bytes = test::build_workbook(8, globals, {SheetSpec{"A", a}, SheetSpec{"B", b}});
    const int h = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(h);
    std::unique_ptr<WorksheetContext> ctx;
    WorksheetSource source;
    // The source holds a pointer into bytes, so the vector has to stay unchanged until the context
    // is reset.
    source.data = bytes.data();
    source.size = static_cast<int64_t>(bytes.size());
    ASSERT_EQ(wks_file_open(env, ctx, source, 1), 1);
    // Both switches must be on before the first record is asked for, since names and sheets are
    // gathered while the records go by.
    ctx->collect_ranges = ctx->collect_sheets = 1;
    // The body is empty because the gathering happens inside next_record. The loop ends on a
    // failure or at either of the two end classes; without the class tests it would rely on an
    // error to stop.
    while (ctx->next_record(ctx.get()) == 0 && ctx->record_class != kRecEnd && ctx->record_class != kRecDataEnd) {
    }
    // The sizes are asserted, not just expected, because the next lines index into the vectors.
    ASSERT_EQ(ctx->ranges.size(), 1u);
    EXPECT_EQ(ctx->ranges[0].name, "My Data");
    EXPECT_EQ(ctx->ranges[0].first_page, 1u);
    EXPECT_EQ(ctx->ranges[0].first_row, 2u);
    EXPECT_EQ(ctx->ranges[0].last_row, 7u);
    EXPECT_EQ(ctx->ranges[0].last_column, 2u);
    ASSERT_EQ(ctx->sheets.size(), 2u);
    EXPECT_EQ(ctx->sheets[1].name, "B");
    ctx.reset();
    KR_CloseEnvironment(h);
}

TEST(XlsRead, MessagesOfRefusedAndDamagedFiles) {
    // Builds a one-sheet BIFF8 workbook from a function for the cells and an optional one for the
    // globals. An empty function object for g leaves the globals plain; calling it untested would
    // throw.
    auto sheet_with = [](const std::function<void(BiffBuilder &)> &cells, const std::function<void(BiffBuilder &)> &g) {
        BiffBuilder globals(8), sheet(8);
        if (g) g(globals);
        cells(sheet);
        return test::build_workbook(8, globals, {SheetSpec{"S", sheet}});
    };
    struct Case {
        std::vector<uint8_t> bytes;
        const char *message;
    };
    std::vector<uint8_t> too_long = sheet_with([](BiffBuilder &b) { b.label(0, 0, "x"); }, {});
    {
        BiffBuilder big(8);
        // The body of 8300 zeros is longer than the 8224 bytes a BIFF8 record may hold. The length
        // alone refuses the file, and the message gives the record id in hexadecimal.
        big.record(0x00E5, std::vector<uint8_t>(8300, 0));
        too_long = test::build_workbook(8, big, {SheetSpec{"S", BiffBuilder(8).label(0, 0, "x")}});
    }
    // The table announces a text of 4 characters but its SST record holds only "ab". The CONTINUE
    // then starts with 7 where the flags byte belongs, and the sheet asks for that very string.
    std::vector<uint8_t> bad_flags = sheet_with([](BiffBuilder &b) { b.label(0, 0, "x").labelsst(1, 0, 0); },
                                                [](BiffBuilder &g) {
                                                    g.record(0x00FC, {1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 'a', 'b'});
                                                    g.record(0x003C, {7, 'c', 'd'});
                                                });
    // Two cases ask for string 1 of a table given the single text "a"; the extra arguments 8224
    // and 2 of sst decide which message appears. The last case writes a NUMBER record by hand: its
    // column bytes 0 and 1 make column 256, one past the last.
    const Case cases[] = {
        {sheet_with([](BiffBuilder &b) { b.label(0, 0, "x"); }, [](BiffBuilder &g) { g.filepass(); }),
         "Cannot read password protected file"},
        {sheet_with([](BiffBuilder &b) { b.label(0, 0, "x").labelsst(1, 0, 1); },
                    [](BiffBuilder &g) { g.sst({"a"}); }),
         "Internal error - string index out of range"},
        {sheet_with([](BiffBuilder &b) { b.label(0, 0, "x").labelsst(1, 0, 1); },
                    [](BiffBuilder &g) { g.sst({"a"}, false, 8224, 2); }),
         "Requested string was not find in SST record. Processing will be stopped."},
        {bad_flags, "Internal error, during processing of SST/CONTINUE record[error code: -10]."},
        {too_long, "worksheet record e5 too long: 8300 bytes - max: 8224\n"},
        {sheet_with([](BiffBuilder &b) { b.blank(0, 0); }, {}), "Worksheet is empty"},
        {sheet_with([](BiffBuilder &b) { b.record(0x0203, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }, {}),
         "Internal Error: Column out of range"},
    };
    for (const Case &c : cases) {
        Table t = read_bytes(c.bytes);
        EXPECT_LT(t.result, 0);
        // The whole message is compared, down to the line feed that ends the one about the long
        // record.
        EXPECT_EQ(t.error, c.message);
    }
    // Column 255 ends the column range; a label alone there is still read.
    Table edge = read_bytes(sheet_with([](BiffBuilder &b) { b.label(0, 255, "x").number(1, 255, 1); }, {}));
    // The 255 empty columns to the left are dropped, so the sheet has a single variable.
    EXPECT_EQ(edge.result, 1) << edge.error;
    // A sheet of blank texts has no typed column.
    Table empty = read_bytes(sheet_with([](BiffBuilder &b) { b.label(0, 0, "   ").label(3, 2, ""); }, {}));
    // Label records holding blanks are present here, so the message differs from the one for a
    // sheet with only a BLANK record.
    EXPECT_EQ(empty.result, -1);
    EXPECT_EQ(empty.error, "The input worksheet is empty and does not contain any variables.");
}

// A file that stops between two records looks well formed up to its end. It must still fail in the
// open or the dictionary, or rows would go missing without notice.
TEST(XlsRead, ACutAtAnyRecordBoundaryIsADamagedFile) {
    BiffBuilder globals(8);
    globals.sst({"alpha", "beta"}).format(164, "0.0").xf(164);
    BiffBuilder sheet(8);
    sheet.label(0, 0, "a").label(0, 1, "b");
    // Rows 1 to 5 alternate between the two shared strings and carry their own number in column 1,
    // which gives the cuts several kinds of records to fall between.
    for (uint16_t r = 1; r < 6; ++r) sheet.labelsst(r, 0, r % 2).mulrk(r, 1, {{0, test::rk_int(r)}});
    std::vector<size_t> ends;
    const auto bytes = test::build_workbook(8, globals, {SheetSpec{"S", sheet}}, &ends);
    // The uncut file is read first; if it did not give its 5 rows, failures of the shortened ones
    // would prove nothing.
    Table whole = read_bytes(bytes);
    ASSERT_EQ(whole.rows.size(), 5u) << whole.error;
    // The last end is left out, as cutting there would leave the file whole.
    for (size_t i = 0; i + 1 < ends.size(); ++i) {
        // An extra of 0 cuts right behind a record; 3 leaves part of the next header, which is 4
        // bytes long.
        for (size_t extra : {size_t{0}, size_t{3}}) {
            const size_t cut = ends[i] + extra;
            // A cut at or past the end of the data would not shorten it.
            if (cut >= bytes.size()) continue;
            SCOPED_TRACE(cut);
            Table t = read_bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut)));
            EXPECT_LT(t.result, 0);
            EXPECT_FALSE(t.error.empty());
        }
    }
}

TEST(XlsRead, MultipleCellRecordsExpandInPlace) {
    BiffBuilder globals(8);
    globals.xf(0).xf(2);
    BiffBuilder sheet(8);
    sheet.label(0, 2, "c").label(0, 3, "d").label(0, 4, "e");
    // The record starts in column 2, so its three cells belong to columns 2 to 4. The middle one
    // stores 1.0 in the floating form of an RK, the others are integers; all must print alike.
    sheet.mulrk(1, 2, {{0, test::rk_int(1)}, {1, 0x3FF00000}, {0, test::rk_int(3)}});
    Table t = read_bytes(test::build_workbook(8, globals, {SheetSpec{"S", sheet}}));
    ASSERT_EQ(t.result, 3) << t.error;
    EXPECT_EQ(t.rows, (Rows{{"1", "1", "3"}}));
    // Columns that overrun the record's body make the file damaged.
    BiffBuilder bad(8);
    // The body gives row 1, first column 0, one cell with XF 0 and RK 6, and then 5 as the last
    // column. Columns 0 to 5 would need six cells where there is room for one.
    bad.label(0, 0, "a").record(0x00BD, {1, 0, 0, 0, 0, 0, 6, 0, 0, 0, 5, 0});
    Table d = read_bytes(test::build_workbook(8, BiffBuilder(8), {SheetSpec{"S", bad}}));
    EXPECT_LT(d.result, 0);
    EXPECT_NE(d.error.find("overrun"), std::string::npos) << d.error;
}

// The reading options over one workbook of two pages: a name row, a label row, data, an empty
// row and more data.
std::vector<uint8_t> options_book() {
    // On the first page row 4 is left out, which is the empty row the options treat differently.
    // The "." in row 3 reads as missing. The texts in row 1 make column n a text column unless
    // that row is taken as labels.
    BiffBuilder a(8), b(8);
    a.label(0, 0, "name - the name").label(0, 1, "n").label(1, 0, "label of name").label(1, 1, "label of n");
    a.label(2, 0, "x").number(2, 1, 1).label(3, 0, "y").label(3, 1, ".");
    a.label(5, 0, "z").number(5, 1, 3);
    b.label(0, 0, "name").label(0, 1, "n").label(1, 0, "w").number(1, 1, 4);
    return test::build_workbook(8, BiffBuilder(8), {SheetSpec{"First", a}, SheetSpec{"Second", b}});
}

TEST(XlsRead, ReadingOptions) {
    struct Case {
        const char *what;
        SetupFn setup;
        std::vector<std::string> names;
        Rows rows;
    };
    // The lambda copies the two pointers, not the characters. That holds because the callers pass
    // string literals, which live as long as the program.
    auto option = [](const char *name, const char *value) {
        return [=](int h) { KR_SetOptionStrStr(h, name, value, 0); };
    };
    // The rows up to the gap. The two variants below add what follows it: skip leaves the empty
    // row out, use returns it as a row of missing values.
    const Rows first = {{"label of name", "label of n"}, {"x", "1"}, {"y", "."}};
    Rows skipped = first;
    skipped.push_back({"z", "3"});
    Rows used = first;
    used.push_back({".", "."});
    used.push_back({"z", "3"});
    const std::vector<std::string> names = {"name - the name", "n"};
    // The cases without a blank-row option end at "y", so stopping is the default. A name row of 3
    // counts from 1: "x" and "1" become the names and the rows above stay data. The range runs
    // over rows 2 to 4 of column 1 counted from 0, and its empty row 4 is returned as missing.
    // When pages are joined, the name row of the second is not repeated as data.
    const Case cases[] = {
        {"blank rows stop", option("wks-blank-rows", "stop"), names, first},
        {"blank rows skip", option("wks-blank-rows", "skip"), names, skipped},
        {"blank rows use", option("wks-blank-rows", "use"), names, used},
        {"names with labels", [](int h) { KR_SetOption(h, 8, 1, nullptr); KR_SetOptionStrStr(h, "wks-blank-rows", "skip", 0); },
         {"name", "n"}, skipped},
        {"labels row",
         [](int h) { KR_SetOptionStrStr(h, "wks-read-var-labs", "y", 0); KR_SetOptionStrStr(h, "wks-blank-rows", "skip", 0); },
         names, {{"x", "1"}, {"y", "."}, {"z", "3"}}},
        {"autosense finds no names", [](int h) { KR_SetWksNameRow(h, 0, 0); },
         {"C1", "C2"}, {{"name - the name", "n"}, {"label of name", "label of n"}, {"x", "1"}, {"y", "."}}},
        {"no name row", [](int h) { KR_SetWksNameRow(h, 1, 0); },
         {"C1", "C2"}, {{"name - the name", "n"}, {"label of name", "label of n"}, {"x", "1"}, {"y", "."}}},
        {"name row 3", option("wks-name-row", "3"),
         {"x", "1"}, {{"name - the name", "n"}, {"label of name", "label of n"}, {"y", "."}}},
        {"range", [](int h) { KR_SetWksNameRow(h, 1, 0); KR_SetWksRange(h, 2, 1, 4, 1); },
         {"C2"}, {{"1"}, {"."}, {"."}}},
        {"concatenate with sheet names",
         [](int h) {
             KR_SetOptionStrStr(h, "concatenate-pages", "y", 0);
             KR_SetOptionStrStr(h, "sheet-name-var", "y", 0);
         },
         {"name - the name", "n", "SheetName"},
         {{"label of name", "label of n", "First"}, {"x", "1", "First"}, {"y", ".", "First"}, {"w", "4", "Second"}}},
    };
    const auto bytes = options_book();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Table t = read_bytes(bytes, c.setup);
        ASSERT_GT(t.result, 0) << t.error;
        EXPECT_EQ(t.names, c.names);
        EXPECT_EQ(t.rows, c.rows);
        // Only in this case is "name - the name" split at its dash into a name and a label; the
        // other cases keep it whole as the name.
        if (std::strcmp(c.what, "names with labels") == 0) {
            EXPECT_EQ(t.labels[0], "the name");
        }
        // Here row 1 gives the labels and is no longer data, which is why the expected rows begin
        // with "x".
        if (std::strcmp(c.what, "labels row") == 0) {
            EXPECT_EQ(t.labels, (std::vector<std::string>{"label of name", "label of n"}));
        }
    }
}

// One text between two numbers decides the type of the column. If it counts as missing the column
// stays numeric, type 1; if not, the whole column turns to text, type 2, and the numbers are read
// as "1" and "2". The option text NA also matches "na", so case does not matter, while "." is
// missing without any option.
TEST(XlsRead, MissingValueTexts) {
    struct Case {
        const char *text;
        SetupFn setup;
        int type;
        Rows rows;
    };
    const Case cases[] = {
        {"na", {}, 2, {{"1"}, {"na"}, {"2"}}},
        {"na", [](int h) { KR_SetOptionStrStr(h, "wks-NA-string", "NA", 0); }, 1, {{"1"}, {"."}, {"2"}}},
        {"NA", [](int h) { KR_SetOption(h, 9, 1, nullptr); }, 1, {{"1"}, {"."}, {"2"}}},
        {"#N/A", [](int h) { KR_SetOption(h, 9, 1, nullptr); }, 1, {{"1"}, {"."}, {"2"}}},
        {".", {}, 1, {{"1"}, {"."}, {"2"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        BiffBuilder sheet(8);
        sheet.label(0, 0, "v").number(1, 0, 1).label(2, 0, c.text).number(3, 0, 2);
        Table t = read_bytes(test::build_workbook(8, BiffBuilder(8), {SheetSpec{"S", sheet}}), c.setup);
        ASSERT_EQ(t.result, 1) << t.error;
        EXPECT_EQ(t.types[0], c.type);
        EXPECT_EQ(t.rows, c.rows);
    }
}

TEST(XlsRead, BlankColumnsAndTrailingColumns) {
    BiffBuilder sheet(8);
    // Column 1 is empty between two used ones, and the BLANK in column 5 lies right of the last
    // value. Neither gives a variable by default.
    sheet.label(0, 0, "a").label(0, 2, "c").number(1, 0, 1).number(1, 2, 3).blank(1, 5);
    const auto bytes = test::build_workbook(8, BiffBuilder(8), {SheetSpec{"S", sheet}});
    Table plain = read_bytes(bytes);
    EXPECT_EQ(plain.names, (std::vector<std::string>{"a", "c"}));
    // With null columns kept, the inner gap appears under the made-up name C2, with missing
    // values. The columns after c are still left out, so the BLANK does not widen the table.
    Table blanks = read_bytes(bytes, [](int h) { KR_SetWksUseNullCol(h, 1); });
    EXPECT_EQ(blanks.names, (std::vector<std::string>{"a", "C2", "c"}));
    EXPECT_EQ(blanks.rows, (Rows{{"1", ".", "3"}}));
}

// A number in a column of texts keeps every digit of its value, whatever its format shows
// (0.00 would give 1234567.89, General 15 digits); percentages keep their format's text. The same
// through the grid (read modes 2 and 1) and the streaming back-end (read mode 0).
TEST(XlsRead, MixedColumnsKeepEveryDigitOfTheirNumbers) {
    BiffBuilder globals(8);
    // XF 1 shows two decimals and XF 2 whole percentages; cells written without an XF argument
    // take the builder's default.
    globals.format(164, "0.00").format(165, "0%").xf(0).xf(164).xf(165);
    BiffBuilder sheet(8);
    sheet.label(0, 0, "m").label(1, 0, "one").number(2, 0, 2.5, 1).label(3, 0, "two").number(4, 0, 7).number(5, 0, 1234567.891, 1)
        .number(6, 0, 9007199254740992.0).number(7, 0, 0.1 + 0.2).number(8, 0, 0.125, 2);
    // 0.1 + 0.2 needs 17 digits to be told apart from 0.3, and 9007199254740992 is 2 to the power
    // 53. The percentage 0.125 is shown as 12.5% although its format has no decimals.
    const Rows expected{{"one"}, {"2.5"}, {"two"}, {"7"}, {"1234567.891"}, {"9007199254740992"}, {"0.30000000000000004"}, {"12.5%"}};
    Table t = read_bytes(test::build_workbook(8, globals, {SheetSpec{"S", sheet}}));
    ASSERT_EQ(t.result, 1) << t.error;
    EXPECT_EQ(t.types, (std::vector<int>{2}));
    EXPECT_EQ(t.rows, expected);

    const auto bytes = test::build_workbook(8, globals, {SheetSpec{"S", sheet}});
    test::TempDir dir;
    const std::string path = dir.file("mixed.xls");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    // The read above used the default mode; these two go through the public calls again with the
    // mode set between open and dictionary.
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, 48, path.c_str()), 0) << KR_GetErrorMsg(h);
        KR_SetWksReadMode(h, mode);
        ASSERT_EQ(KR_ReadDict(h), 1) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
        Rows rows;
        while (KR_ReadRecord(h) == 0) {
            char buffer[400];
            KR_CopyVarDataStr(h, 0, buffer);
            std::string text(buffer);
            // Texts are copied with blanks up to the column's width, so the padding is removed
            // before comparing. For a text of blanks only, npos + 1 is 0 and the whole string is
            // erased.
            text.erase(text.find_last_not_of(' ') + 1);
            rows.push_back({text});
        }
        EXPECT_EQ(rows, expected);
        KR_CloseEnvironment(h);
    }
}

// A column whose first data cell is a number and later cells texts is a column of texts when
// streamed (read mode 0) as through the grid (read mode 2): the texts are not lost.
TEST(XlsRead, AColumnOfANumberThenTextsStreamedKeepsTheTexts) {
    BiffBuilder sheet(8);
    sheet.label(0, 0, "m").label(0, 1, "n").number(1, 0, 1).number(1, 1, 10).label(2, 0, "two").number(2, 1, 20)
        .number(3, 0, 3.5).number(3, 1, 30);
    const auto bytes = test::build_workbook(8, BiffBuilder(8), {SheetSpec{"S", sheet}});
    test::TempDir dir;
    const std::string path = dir.file("number_then_text.xls");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    // The grid and the streaming reader must agree, although the number comes first and the text
    // "two" only in the second data row.
    for (const int mode : {2, 0}) {
        SCOPED_TRACE(mode);
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, 48, path.c_str()), 0) << KR_GetErrorMsg(h);
        KR_SetWksReadMode(h, mode);
        ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
        Rows rows;
        while (KR_ReadRecord(h) == 0) {
            std::vector<std::string> row;
            for (int k = 0; k < 2; ++k) {
                char buffer[400];
                KR_CopyVarDataStr(h, k, buffer);
                std::string text(buffer);
                text.erase(text.find_last_not_of(' ') + 1);
                // Column n stays numeric and its values may be padded on the left, so blanks are
                // removed at both ends here.
                text.erase(0, text.find_first_not_of(' '));
                row.push_back(text);
            }
            rows.push_back(row);
        }
        EXPECT_EQ(rows, (Rows{{"1", "10"}, {"two", "20"}, {"3.5", "30"}}));
        KR_CloseEnvironment(h);
    }
}

// Streaming types the columns from the first rows; the rest of the sheet must still lose
// nothing: a text far below numbers, a column whose first cell lies below the typing rows, texts
// longer than the column is wide and numbers in a column of short texts arrive whole, as through
// the grid.
TEST(XlsRead, StreamingLosesNoValueBelowTheTypingRows) {
    struct Case {
        const char *what;
        // The function receives both builders, because one case needs its own string table in the
        // globals while the others write only cells.
        std::function<void(BiffBuilder &, BiffBuilder &)> fill;  // the globals and the sheet
        std::vector<int> types;
        // The expected rows are built by a function, as several of them are computed in loops.
        std::function<Rows(void)> expected;
    };
    // The lambdas of one case capture this by reference, so it has to be declared before the table
    // and outlive the loop over it.
    const std::string long_text(1000, 'x');
    const std::vector<Case> cases{
        {"a text 550 rows below numbers",
         [](BiffBuilder &, BiffBuilder &b) {
             b.label(0, 0, "n");
             // One text in row 550 among 599 numbers must turn the column into texts, so that even
             // the numbers read long before it are compared as texts.
             for (uint16_t r = 1; r <= 600; ++r)
                 if (r == 550) b.label(r, 0, "n/a");
                 else b.number(r, 0, r * 1.5);
             },
         {2},
         [] {
             Rows rows;
             for (int r = 1; r <= 600; ++r) {
                 char text[32];
                 // The values go up to 900 in steps of 1.5, so the six digits of %g print them
                 // exactly, as in 898.5.
                 std::snprintf(text, sizeof text, "%g", r * 1.5);
                 rows.push_back({r == 550 ? "n/a" : text});
             }
             return rows;
         }},
        {"a column without a name whose first cell is in row 31",
         [](BiffBuilder &, BiffBuilder &b) {
             b.label(0, 0, "a");
             for (uint16_t r = 1; r <= 40; ++r) {
                 b.number(r, 0, r);
                 // Column 1 has no name and only two cells, the first far below the name row. It
                 // must still become a numeric variable, with "." in the other 38 rows.
                 if (r == 30 || r == 35) b.number(r, 1, r == 30 ? 7.25 : 8);
             }
         },
         {1, 1},
         [] {
             Rows rows;
             for (int r = 1; r <= 40; ++r)
                 rows.push_back({std::to_string(r), r == 30 ? "7.25" : r == 35 ? "8" : "."});
             return rows;
         }},
        {"a text of 1,000 bytes in a column of default width",
         [&](BiffBuilder &globals, BiffBuilder &b) {
             // The long text is a shared string, so the cell holds only an index and its length
             // shows up when the string is fetched.
             globals.codepage(1200).sst({"t", "short", long_text});
             b.labelsst(0, 0, 0).labelsst(1, 0, 1).labelsst(2, 0, 2);
         },
         {2},
         [&] { return Rows{{"short"}, {long_text}}; }},
        {"numbers of 17 digits in a column of one-letter texts",
         [](BiffBuilder &, BiffBuilder &b) {
             b.label(0, 0, "t");
             for (uint16_t r = 1; r <= 40; ++r) b.label(r, 0, "y");
             // These two numbers need about 20 characters where the 40 texts before them needed
             // one, so a width taken from those texts would cut them.
             b.number(41, 0, 0.1 + 0.2).number(42, 0, -1234567.8901234567);
         },
         {2},
         [] {
             // Forty rows, each with the single cell "y".
             Rows rows(40, {"y"});
             rows.push_back({"0.30000000000000004"});
             rows.push_back({"-1234567.8901234567"});
             return rows;
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        BiffBuilder globals(8), sheet(8);
        k.fill(globals, sheet);
        const auto bytes = test::build_workbook(8, globals, {SheetSpec{"S", sheet}});
        for (const int mode : {2, 0}) {
            SCOPED_TRACE(mode);
            Table t = read_bytes(bytes, {}, 48, false, mode);
            EXPECT_EQ(t.result, static_cast<int>(k.types.size())) << t.error;
            EXPECT_EQ(t.types, k.types);
            // Trailing blanks only fill the column's width, which may differ between the two
            // modes, so they are left out of the comparison.
            for (auto &row : t.rows)
                for (std::string &text : row) text.erase(text.find_last_not_of(' ') + 1);
            EXPECT_EQ(t.rows, k.expected());
        }
    }
}

// The rows of the second pass must equal those of the first, in the same order, even though the
// restore comes after the end of the data was reached.
TEST(XlsRead, RestoringThePositionReadsEveryRecordAgain) {
    Table t = read_bytes(small_sheet(4), {}, 48, true);
    EXPECT_EQ(t.rows, (Rows{{"1", "Ann", "2.5"}, {"2", "Bob", "-7.25"}, {"1", "Ann", "2.5"}, {"2", "Bob", "-7.25"}}));
}

TEST(XlsRead, NumbersAsTextFollowTheDecimalsOfTheColumnsFormat) {
    BiffBuilder globals(8);
    globals.format(164, "0.000").xf(0).xf(164);
    BiffBuilder sheet(8);
    sheet.label(0, 0, "fixed").label(0, 1, "general").number(1, 0, 2.5, 1).number(1, 1, 2.5, 0);
    const auto bytes = test::build_workbook(8, globals, {SheetSpec{"S", sheet}});
    test::TempDir dir;
    const std::string path = dir.file("f.xls");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 48, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 2);
    ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
    ASSERT_EQ(KR_ReadRecord(h), 0);
    char buffer[400];
    KR_CopyVarDataStr(h, 0, buffer);
    // The column's format 0.000 gives three decimals, set to the right in a field of 9 characters:
    // four blanks and "2.500".
    EXPECT_STREQ(buffer, "    2.500");
    KR_CopyVarDataStr(h, 1, buffer);
    // A General number starts at the left and is followed by blanks. Only the first four
    // characters are compared, so the width of the field is left open.
    EXPECT_EQ(std::string(buffer).substr(0, 4), "2.5 ");
    KR_CloseEnvironment(h);
}

// Cells are placed by their row and column numbers and not by their order in the file: here b is
// written before a, and a cell of row 2 before those of row 1.
TEST(XlsRead, CellsOutOfColumnAndRowOrderAreKept) {
    BiffBuilder sheet(8);
    sheet.label(0, 1, "b").label(0, 0, "a").number(2, 0, 3).number(1, 1, 2).number(1, 0, 1).number(2, 1, 4);
    Table t = read_bytes(test::build_workbook(8, BiffBuilder(8), {SheetSpec{"S", sheet}}));
    EXPECT_EQ(t.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(t.rows, (Rows{{"1", "2"}, {"3", "4"}}));
}


// Texts longer than a record's room, as Gnumeric writes them: a LABEL (BIFF7) or a formula's
// STRING result (BIFF7, BIFF8) runs on into CONTINUE records; the BIFF8 STRING is cut within a
// UTF-16 character with no flags byte after the cut. Read whole in both read modes, and again
// after the position is restored.
TEST(XlsRead, TextsContinuedPastTheirRecordReadWhole) {
    std::string numbers;
    // 600 numbered pieces of 5 characters give 3000 characters, and each piece differs, so a piece
    // lost or doubled at a cut shows up.
    for (int i = 1; i <= 600; ++i) {
        char part[8];
        std::snprintf(part, sizeof part, "%04d-", i);
        numbers += part;
    }
    std::string abe, digits;
    // 4500 characters in 6000 bytes of UTF-8. As 16-bit characters they take 9000 bytes, more than
    // the 8224 of one BIFF8 record.
    for (int i = 0; i < 1500; ++i) abe += "ab\xC3\xA9";
    for (int i = 0; i < 600; ++i) digits += "0123456789";
    const Rows expected = {{numbers, abe, digits, "1"}, {"short", "xxx", "yy", "2"}};
    for (const char *file : {"continued_text_gnumeric_biff7.xls", "continued_text_gnumeric_biff8.xls"})
        for (int mode : {-1, 0}) {
            SCOPED_TRACE(std::string(file) + " mode " + std::to_string(mode));
            std::ifstream in(std::string(KR_TEST_DATA_DIR) + "/xls/" + file, std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A fixture that cannot be opened gives an empty vector, which is caught here and not
            // reported as a reading error.
            ASSERT_FALSE(bytes.empty());
            Table t = read_bytes(bytes, {}, 48, true, mode);
            ASSERT_EQ(t.result, 4) << t.error;
            EXPECT_EQ(t.names, (std::vector<std::string>{"t", "f", "g", "n"}));
            ASSERT_EQ(t.rows.size(), 4u) << t.error;
            for (size_t r = 0; r < 4; ++r) {
                // The file has two data rows and is read twice, so rows 2 and 3 must repeat rows 0
                // and 1. The short second row shows that the reader found its place again after
                // the long texts.
                EXPECT_EQ(t.rows[r], expected[r % 2]) << "row " << r;
            }
        }
}

// The Excel form of a continued text: each CONTINUE starts with the flags byte of its
// characters, which may change width from one to the next; a text whose CONTINUE is missing is
// a damaged file, not a cut text.
TEST(XlsRead, ContinuedTextsWithFlagsBytesAndDamagedOnes) {
    // Makes the body of a LABEL in column 0: row, column, XF 0x0F and the character count, each in
    // two bytes with the low one first, then the flags byte and the characters that fit. The count
    // covers the whole text, not just this part.
    auto label_record = [](uint16_t row, uint16_t count, const std::vector<uint8_t> &first) {
        std::vector<uint8_t> b = {static_cast<uint8_t>(row), 0, 0, 0, 0x0F, 0, static_cast<uint8_t>(count & 0xFF),
                                  static_cast<uint8_t>(count >> 8)};
        b.insert(b.end(), first.begin(), first.end());
        return b;
    };
    // The two files differ only in the CONTINUE records. Without them the next label follows while
    // 4 of the 6 characters are still owed.
    auto sheet = [&](bool with_continue) {
        BiffBuilder b(8);
        b.label(0, 0, "v");
        // 6 characters: "ab" compressed in the LABEL, "\xE9\x65E5" in UTF-16, then "cd" compressed.
        b.record(0x0204, label_record(1, 6, {0x00, 'a', 'b'}));
        if (with_continue) {
            b.record(0x003C, {0x01, 0xE9, 0x00, 0xE5, 0x65});
            b.record(0x003C, {0x00, 'c', 'd'});
        }
        b.label(2, 0, "after");
        return test::build_workbook(8, BiffBuilder(8), {SheetSpec{"S", b}});
    };
    for (int mode : {-1, 0}) {
        SCOPED_TRACE(mode);
        Table t = read_bytes(sheet(true), {}, 48, false, mode);
        ASSERT_EQ(t.result, 1) << t.error;
        // The row after the long text must be intact too, which proves that the CONTINUE records
        // were used up by the text.
        EXPECT_EQ(t.rows, (Rows{{"ab\xC3\xA9\xE6\x97\xA5" "cd"}, {"after"}}));
        Table bad = read_bytes(sheet(false), {}, 48, false, mode);
        // Only the message is checked, so the failure may come while the dictionary or the rows
        // are read.
        EXPECT_NE(bad.error.find("a text runs past the end of its record"), std::string::npos) << bad.error;
    }
}

// Cells of rich text read whole: LibreOffice keeps them in the string table, Gnumeric writes
// RSTRING records (a label with formatting runs after its text), in BIFF8 and BIFF5 alike; a
// line break of the text is a blank, or the text Excel-newline-str names, as in xlsx, in both
// read modes.
TEST(XlsRead, RichTextCellsOfEveryWriterReadWhole) {
    struct Case {
        // The two-character sequences backslash n and backslash r in a setting stand for the
        // control characters. The word blanks, in either case, means the same as no setting; other
        // settings are inserted as they are.
        const char *setting;  // null: not set
        const char *text;
    };
    const Case cases[] = {
        {nullptr, "xyz second"},
        {"blanks", "xyz second"},
        {"BLANKS", "xyz second"},
        {"\\n", "xyz\nsecond"},
        {" | ", "xyz | second"},
        {"\\r\\n", "xyz\r\nsecond"},
        {"<br/>", "xyz<br/>second"},
    };
    for (const char *file : {"rich_text_libreoffice.xls", "rich_text_gnumeric_biff8.xls", "rich_text_gnumeric_biff5.xls"})
        for (const Case &k : cases)
            for (int mode : {-1, 0}) {
                SCOPED_TRACE(std::string(file) + " " + (k.setting != nullptr ? k.setting : "unset") + " mode " +
                             std::to_string(mode));
                std::ifstream in(std::string(KR_TEST_DATA_DIR) + "/xls/" + file, std::ios::binary);
                const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                ASSERT_FALSE(bytes.empty());
                // The setting is applied before the file is opened. The lambda refers to the
                // loop's case, which is fine because read_bytes calls it before it returns.
                const SetupFn setup = [&](int h) {
                    if (k.setting != nullptr) KR_SetOptionStrStr(h, "Excel-newline-str", k.setting, 0);
                };
                Table t = read_bytes(bytes, setup, 48, false, mode);
                ASSERT_EQ(t.result, 2) << t.error;
                EXPECT_EQ(t.names, (std::vector<std::string>{"s", "n"}));
                // The first row has no line break, so its text must be the same under each
                // setting.
                EXPECT_EQ(t.rows, (Rows{{"abcdef", "1"}, {k.text, "2"}}));
            }
}
}  // namespace
}  // namespace kr
