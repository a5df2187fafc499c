// Minitab 19 worksheets and projects read: embedded arrays and data streams of numbers and
// UTF-16 texts, the column kinds and time formats, dropped and unnamed columns, members of a
// project, rewinds, and the code of every key that a damaged document lacks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "formats/packages/mtw19_layout.h"
#include "formats/packages/mtw19_read.h"
#include "korrapin.h"
#include "support/message_capture.h"
#include "support/mtw19_builder.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Seventeen significant digits are enough to tell any two different finite doubles apart, so
// comparing these strings is as strict as comparing the values. The price is that a literal may
// print with its rounding exposed: 1e300 comes out as 1.0000000000000001e+300.
std::string g17(double d) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", d);
    return b;
}

// The tests drive the reader in a fixed order: open, KR_ReadDict, then any change of selection,
// KR_InitReadOnly, and KR_ReadRecord until it answers nonzero. The helpers that walk
// env->transfer.variables need KR_ReadDict to have filled the list first.
struct Mtw19ReadTest : MessageEnv {
    TempDir dir;

    // Writes the bytes to disk and opens them as format id, 86 for a worksheet and 85 for a
    // project. Returns the code of KR_OpenInputFile unchecked, because several tests expect it to
    // fail.
    int open(const std::vector<uint8_t> &file, int id = 86) {
        // A test may call open many times and the path is the same for the same id, so the earlier
        // input is closed before its file is overwritten. Clearing the messages keeps saw() from
        // matching a line left by an earlier file.
        KR_CloseFiles(handle);
        messages.clear();
        const std::string path = dir.file(id == 86 ? "work.mwx" : "work.mpx");
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before the reader opens it. A named stream would still hold buffered
        // bytes at that point.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
        return KR_OpenInputFile(handle, id, path.c_str());
    }
    // Every record: numbers as %.17g, texts as they are, "." missing, fields joined by '|'.
    std::vector<std::string> rows(int limit = 1000) {
        // The limit is tested before the read, so rows(1) takes exactly one record and leaves the
        // position right after it. End of data and an error both end the loop, so a failed read
        // shows up as a shorter list.
        std::vector<std::string> out;
        const int vars = env->transfer.variable_count;
        while (limit-- > 0 && KR_ReadRecord(handle) == 0) out.push_back(row(vars));
        return out;
    }
    // The record as the reader left it: each slot's double or text, "." when missing.
    std::string row(int vars) {
        // vars bounds the walk from the front of the list, so row(2) on a file of three variables
        // shows the first two and ignores the third.
        std::string line;
        int i = 0;
        for (const Variable *v = env->transfer.variables; v != nullptr && i < vars; v = v->next, ++i) {
            const unsigned char *slot = env->transfer.record_buffer + v->offset;
            std::string field = ".";
            // A deselected variable prints "." just like a missing value, and its slot is not
            // looked at.
            if (v->selected && v->missing_now == 0) {
                if (v->type == kTypeString) {
                    // The slot is taken as a zero-terminated string, so padding blanks left by the
                    // reader would appear in the result and fail the comparison.
                    field = reinterpret_cast<const char *>(slot);
                } else {
                    double d = 0;
                    // Copying the eight bytes avoids assuming that the slot's offset in the record
                    // buffer is aligned for a double.
                    std::memcpy(&d, slot, 8);
                    field = g17(d);
                }
            }
            line += (i ? "|" : "") + field;
        }
        return line;
    }
    // Pairs are kept in the reader's order, so comparisons with this list check the order of the
    // attributes as well as their content.
    std::vector<std::pair<std::string, std::string>> attributes() {
        std::vector<std::pair<std::string, std::string>> out;
        int count = 0;
        EXPECT_EQ(KR_GetDatasetExtAttrCount(handle, &count), 0);
        for (int k = 0; k < count; ++k) {
            const char *name = nullptr, *text = nullptr;
            int n = 0, t = 0;
            KR_GetDatasetExtAttrName(handle, k, &name, &n);
            KR_GetDatasetExtAttrStrValue(handle, k, &text, &t);
            // Name and text are built from the returned lengths, not from a terminator.
            out.emplace_back(std::string(name, static_cast<size_t>(n)), std::string(text, static_cast<size_t>(t)));
        }
        return out;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 0; i < env->transfer.variable_count; ++i) out.emplace_back(KR_GetVarName(handle, i));
        return out;
    }
    // Walks the linked list itself, whereas names() goes by index through the public call.
    // Comparing both with lists in file order checks that the two views agree.
    std::vector<int> types() {
        std::vector<int> out;
        for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) out.push_back(v->type);
        return out;
    }
};

TEST_F(Mtw19ReadTest, EmbeddedColumnsKindsAndEdgeCases) {
    const double missing = std::bit_cast<double>(mtw19::kMissingBits);
    // nextafter gives the adjacent double in the direction of 2e30. It must be read as an ordinary
    // number, which shows that missing is recognised by an exact match and not by a range or a
    // tolerance.
    const double next = std::nextafter(missing, 2e30);
    Mtw19Sheet s;
    s.creator = "Ann";
    s.comment = "a note";
    s.columns = {
        // JSON integers and reals, null; the bits of the missing value and the double after it.
        Mtw19Column::numeric("x", "[1, 2.5, null]", 3),
        Mtw19Column::numeric("short", "[7, 8]", 2),
        Mtw19Column::numeric("miss", "[" + g17(missing) + ", " + g17(next) + "]", 2),
        Mtw19Column::numeric("", "[4, 5, 6]", 3),
        Mtw19Column::numeric("", "[]", 0),  // unnamed and empty: dropped, the next takes its place
        Mtw19Column::text("t", R"(["ann", "   ", "  x"])", 3, 3),
        Mtw19Column::text("blank", R"(["", "caf\u00e9"])", 2, 2),
        Mtw19Column::time("tm", "[0.25, 0.5, 0.75]", 3, "[46314155, 0, 3801088]"),
        Mtw19Column::time("dt", "[45000.5, 1, 2]", 3, "[0, 180914, 3801135]"),
        Mtw19Column::time("el", "[1.5, 30, 2]", 3, "[46313891, 0, 3801088]"),
        Mtw19Column::time("d", "[45000, 1, 2]", 3, "[2752680526, 0, 3801135]"),
    };
    s.columns[0].desc = "the x";
    // Index 4 is the second unnamed column, the one with an empty array. Its ColCt is set to 0 as
    // well, matching its lack of cells, while the unnamed column before it has three values and is
    // kept.
    s.columns[4].col_ct = 0;
    ASSERT_EQ(open(build_mwx(s)), 0) << KR_GetErrorMsg(handle);
    // Eleven columns were declared and one is dropped, which leaves ten.
    ASSERT_EQ(KR_ReadDict(handle), 10) << KR_GetErrorMsg(handle);
    // The generated name uses the column's position counted from 0, so the fourth column becomes
    // col_3. The dropped column leaves no gap: t follows it directly.
    EXPECT_EQ(names(), (std::vector<std::string>{"x", "short", "miss", "col_3", "t", "blank", "tm", "dt", "el", "d"}));
    // The plain numbers have type 6 and the texts type 1. Among the formatted columns tm gives 8,
    // dt gives 9 and d gives 7, while el, an elapsed time, stays a plain number of type 6.
    EXPECT_EQ(types(), (std::vector<int>{6, 6, 6, 6, 1, 1, 8, 9, 6, 7}));
    EXPECT_STREQ(KR_GetVarLabel(handle, 0), "the x");
    EXPECT_TRUE(saw("Info:\tUnnamed variable [3] will use the autogenerated name: [col_3]"));
    EXPECT_TRUE(saw("Info:\tUnnamed hidded variable was found in the file and will be ignored."));
    EXPECT_TRUE(saw("Info:\tDescription of the variable [x] will be used as variable label."));
    EXPECT_TRUE(saw("Info:\tVariable [tm] was detected as \"Time\""));
    EXPECT_TRUE(saw("Info:\tVariable [dt] was detected as \"Date\" variable"));
    EXPECT_TRUE(saw("Info:\tVariable [el] was detected as \"Elapsed Time\""));
    // This line must be absent: a dropped unnamed column is not reported as a hidden one.
    EXPECT_TRUE(saw("Info:\tThe worksheet [Sheet1] contains 11 variables but 0 are hidden and will be ignored.") ==
                false);
    EXPECT_EQ(attributes(), (std::vector<std::pair<std::string, std::string>>{
                                {"PROJECT_CREATOR", "Minitab"}, {"WKS_CREATOR", "Ann"}, {"WKS_COMMENT", "a note"}}));

    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{
                          "1|7|.|4|ann|.|0.25|45000.5|1.5|45000",
                          "2.5|8|" + g17(next) + "|5|.|caf\xC3\xA9|0.5|1|30|1",
                          ".|.|.|6|  x|.|0.75|2|2|2",
                      }));
    EXPECT_TRUE(saw("Info:\tVariable [t], reading embeded data from [sheets/0/sheet.json], [3] values"));
}

TEST_F(Mtw19ReadTest, StreamsOfDoublesAndTextsRewindFromTheirStart) {
    Mtw19Sheet s;
    s.rows = 4;
    // Where an array would stand, VarData holds a string: the part before "?size=" names the
    // stream entry, and the number is a declared count of values. The message checked below
    // reports 40 for le, although that column has four cells.
    s.columns = {Mtw19Column::numeric("n", R"("s1?size=4")", 4),
                 Mtw19Column::text("le", R"("s2?size=40")", 4, 5),
                 Mtw19Column::text("short", R"("s3?size=10")", 2, 2)};
    // The second and fourth texts, one empty and one of three blanks, are both expected as
    // missing, as with embedded texts.
    const std::string le = utf16_stream({u"abc", u"", u"h\u00e9llo", u"   "}, false);
    // U+1F600 lies outside the 16-bit range, so UTF-16 stores it as the two units D83D DE00. The
    // reader must join them into the single four-byte UTF-8 sequence F0 9F 98 80, expected below.
    const std::string be = utf16_stream({u"Z", u"\U0001F600"}, true);  // a surrogate pair
    const std::vector<Mtw19Entry> streams = {
        {"/sheets/0/s1", double_stream({1.5, std::bit_cast<double>(mtw19::kMissingBits), -2, 1e300}), true},
        {"/sheets/0/s2", le, false},
        {"/sheets/0/s3", be, true}};
    // Two encodings in one file stop the transfer: the third column reads alone here.
    ASSERT_EQ(open(build_mwx(s, streams)), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_ReadDict(handle), 3) << KR_GetErrorMsg(handle);
    // The selection is changed after the dictionary is read and before KR_InitReadOnly. It keeps
    // the big-endian stream out of this pass, so the third field is "." in every row.
    KR_SetVarSelect(handle, 2, 0);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(row(2), "1.5|abc");
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(row(2), ".|.");
    // A rewind in the middle starts every stream again.
    KR_RestorePosn(handle);
    EXPECT_EQ(rows(), (std::vector<std::string>{"1.5|abc|.", ".|.|.", "-2|h\xC3\xA9llo|.", "1.0000000000000001e+300|.|."}));
    // This rewind comes after the records were read to the end, unlike the first one, which came
    // after two. Both must lead back to the first record.
    KR_RestorePosn(handle);
    EXPECT_EQ(rows(1), (std::vector<std::string>{"1.5|abc|."}));
    EXPECT_TRUE(saw("Info:\tVariable [le], reading data from [s2] stream, [40] values, [" + std::to_string(le.size()) +
                    "] bytes"));
    EXPECT_TRUE(saw("Info:\tVariable [le], data stream uses [UTF-16LE] encoding"));
    KR_CloseFiles(handle);

    // The big-endian column alone.
    ASSERT_EQ(open(build_mwx(s, streams)), 0);
    ASSERT_EQ(KR_ReadDict(handle), 3);
    KR_SetVarSelect(handle, 0, 0);
    KR_SetVarSelect(handle, 1, 0);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    std::vector<std::string> got;
    while (KR_ReadRecord(handle) == 0) {
        char b[64] = {};
        // A result of 0 or less stands for missing. The buffer is zeroed for each record, so no
        // text from the previous one can show through.
        got.push_back(KR_CopyVarDataStr(handle, 2, b) > 0 ? b : ".");
    }
    // The stream has two texts but the worksheet has four rows, so the last two records are read
    // without error and the column is missing in them.
    EXPECT_EQ(got, (std::vector<std::string>{"Z", "\xF0\x9F\x98\x80", ".", "."}));
    KR_CloseFiles(handle);

    // Both encodings at once.
    ASSERT_EQ(open(build_mwx(s, streams)), 0);
    ASSERT_EQ(KR_ReadDict(handle), 3);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    // The clash appears at the first record, not at KR_InitReadOnly, so a caller must be ready for
    // an encoding error while reading rows.
    EXPECT_NE(KR_ReadRecord(handle), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle))
                  .find("Two or more character variables in the file use different character encodings -[UTF-16LE] "
                        "vs. [UTF-16BE]- the transfer will be cancelled."),
              std::string::npos)
        << KR_GetErrorMsg(handle);
}

TEST_F(Mtw19ReadTest, TextStreamWithoutMarkIsRefusedByItsEncoding) {
    Mtw19Sheet s;
    s.rows = 1;
    s.columns = {Mtw19Column::text("t", R"("s?size=4")", 1, 2)};
    // The length 4 is given because the literal contains zero bytes: without it the string would
    // end after "ab". The stream starts with the letters themselves and has no byte order mark to
    // tell the encoding.
    ASSERT_EQ(open(build_mwx(s, {{"s", std::string("ab\0\0", 4)}})), 0);
    ASSERT_EQ(KR_ReadDict(handle), 1);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    EXPECT_NE(KR_ReadRecord(handle), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle))
                  .find("Required data transcoding from \"UNKNOWN\" to \"UTF-8\" in not supported"),
              std::string::npos)
        << KR_GetErrorMsg(handle);
}

// Three worksheets with distinct names, ids, creators and data, so that a mix-up between members
// is visible. Sales holds 0 and 10, Costs holds 1 and 10, and Notes gets a text column instead of
// a number.
std::vector<Mtw19Sheet> three_sheets() {
    std::vector<Mtw19Sheet> sheets(3);
    const char *names[3] = {"Sales", "Costs", "Notes"};
    for (int i = 0; i < 3; ++i) {
        Mtw19Sheet &s = sheets[static_cast<size_t>(i)];
        s.name = names[i];
        s.uri = "sheets/" + std::to_string(i) + "/sheet";
        s.id = "id-" + std::to_string(i);
        s.rows = 2;
        s.creator = std::string("by ") + names[i];
        s.columns = {Mtw19Column::numeric(std::string("v") + std::to_string(i), "[" + std::to_string(i) + ", 10]", 2)};
    }
    // Replaces the numeric column set in the loop. Its texts live in a separate stream entry,
    // which build_mpx adds, so an archive of these sheets made elsewhere needs that entry too.
    sheets[2].columns = {Mtw19Column::text("note", R"("notes?size=12")", 2, 3)};
    return sheets;
}

std::vector<uint8_t> build_mpx(const std::vector<Mtw19Sheet> &sheets) {
    std::vector<Mtw19Entry> entries = {{"/project_metadata.json", project_metadata(sheets, "Minitab 21", "today", "")}};
    // The uri is kept without an extension, so ".json" is added here: "sheets/1/sheet" becomes the
    // entry /sheets/1/sheet.json.
    for (const Mtw19Sheet &s : sheets) entries.push_back({"/" + s.uri + ".json", s.document(), true});
    entries.push_back({"/sheets/2/notes", utf16_stream({u"hi", u"yo"}, false), false});
    return build_mtw19_zip(entries);
}

TEST_F(Mtw19ReadTest, ProjectWorksheetsAreMembers) {
    ASSERT_EQ(open(build_mpx(three_sheets()), 85), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_ReadMembers(handle), 3);
    char name[KR_MEMBER_NAME_SIZE] = {};
    ASSERT_EQ(KR_GetMemberName(handle, 1, name), 0);
    EXPECT_STREQ(name, "Costs");
    // Member indexes run from 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(mtw19_get_member_name(env, 3, name), -1);
    // Names are matched with case: "costs" is not found although "Costs" exists. The failed choice
    // leaves the default in place, as the next KR_ReadDict shows by giving v0.
    EXPECT_EQ(KR_SetMember(handle, "costs"), -1);
    EXPECT_EQ(mtw19_set_member(env, nullptr), -494);

    // The first worksheet unless another is chosen.
    ASSERT_EQ(KR_ReadDict(handle), 1) << KR_GetErrorMsg(handle);
    EXPECT_EQ(names(), (std::vector<std::string>{"v0"}));
    // Choosing a member does not replace the variables by itself. KR_ReadDict has to run again,
    // and KR_InitReadOnly after it, before rows of the new worksheet can be read.
    ASSERT_EQ(KR_SetMember(handle, "Notes"), 0);
    ASSERT_EQ(KR_ReadDict(handle), 1) << KR_GetErrorMsg(handle);
    EXPECT_EQ(names(), (std::vector<std::string>{"note"}));
    // The project's attributes stay; the worksheet's are those of the last one read.
    EXPECT_EQ(attributes(), (std::vector<std::pair<std::string, std::string>>{
                                {"PROJECT_CREATOR", "Minitab 21"}, {"PROJECT_DATE", "today"}, {"WKS_CREATOR", "by Notes"}}));
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"hi", "yo"}));
    // Moving to another member also works after the previous one was read to its end, and
    // backwards in the list.
    ASSERT_EQ(KR_SetMember(handle, "Costs"), 0);
    ASSERT_EQ(KR_ReadDict(handle), 1) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"1", "10"}));
    KR_CloseFiles(handle);
    // With the file closed, the module's functions are called directly on env. Each has its own
    // code for a call without an open document, so the code alone tells which step was called too
    // early.
    EXPECT_EQ(mtw19_member_count(env), -298);
    EXPECT_EQ(mtw19_get_member_name(env, 0, name), -297);
    EXPECT_EQ(mtw19_set_member(env, "x"), -296);
    EXPECT_EQ(mtw19_read_dict(env), -171);
    EXPECT_EQ(mtw19_read_columns(env, 0), -293);
}

// One key of a valid file changed or removed, and the code its step answers.
struct KeyCase {
    const char *document;  // "meta" (the metadata), "sheet" or "project"
    // Keys separated by slashes, with a number standing for an array index: Data/Columns/0/VarId
    // is the VarId of the first column.
    const char *path;
    const char *value;  // null: the key is removed
    // Compared with last_module_error, not with what the KR_ call returns.
    int code;
    bool rows;  // the code comes from reading the rows
};

TEST_F(Mtw19ReadTest, EachKeyAnswersItsCode) {
    // Column 0 is numeric, 1 is text and 2 is a time, and the paths depend on that order.
    // Different faults can share a code: MaxRows_DEP answers -435 when absent and when -3, but 0
    // has its own code, -381. An embedded array shorter than its CellCt is an error, so "[1]" for
    // three cells gives -490, whereas a column with a smaller CellCt is simply filled with
    // missing.
    const KeyCase cases[] = {
        {"meta", "Worksheet", nullptr, -488, false},
        {"meta", "Worksheet/Name", nullptr, -485, false},
        {"meta", "Worksheet/Name", "1", -482, false},
        {"meta", "Worksheet/Uri", nullptr, -484, false},
        {"meta", "Worksheet/Creator", nullptr, -699, false},
        {"meta", "Worksheet/Date", "2", -698, false},
        {"meta", "Worksheet/Comments", nullptr, -695, false},
        {"project", "Worksheets", nullptr, -488, false},
        {"project", "Worksheets/Items", nullptr, -487, false},
        {"project", "Worksheets/Items", "[]", -496, false},
        {"project", "Worksheets/Items/0", "5", -486, false},
        {"project", "Worksheets/Items/0/Id", nullptr, -481, false},
        {"project", "Worksheets/Items/0/Id", "7", -480, false},
        {"project", "Worksheets/Items/0/Id", "\"other\"", -475, false},
        {"sheet", "Creator", nullptr, -699, false},
        {"sheet", "Date", nullptr, -697, false},
        {"sheet", "Comment", "3", -397, false},
        {"sheet", "Data", nullptr, -478, false},
        {"sheet", "MaxColumns_DEP", nullptr, -434, false},
        {"sheet", "MaxColumns_DEP", "0", -382, false},
        {"sheet", "MaxRows_DEP", nullptr, -435, false},
        {"sheet", "MaxRows_DEP", "0", -381, false},
        {"sheet", "MaxRows_DEP", "-3", -435, false},
        {"sheet", "Data/WorksheetId_DEP", nullptr, -477, false},
        {"sheet", "Data/WorksheetId_DEP", "1", -476, false},
        {"sheet", "Data/Columns", nullptr, -474, false},
        {"sheet", "Data/Columns", "[]", -495, false},
        {"sheet", "Data/Columns/0", "1", -473, false},
        {"sheet", "Data/Columns/0/VarId", nullptr, -472, false},
        {"sheet", "Data/Columns/0/VarId/VarId", nullptr, -471, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody", nullptr, -469, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/Name", nullptr, -468, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/Name", "2", -467, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/Desc", nullptr, -466, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/Desc", "[]", -465, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData", nullptr, -464, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody", nullptr, -463, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/CellCt", nullptr, -462, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/CellCt", "4", -433, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/CellCt", "2.5", -462, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/ColCt", nullptr, -461, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/CharCt", nullptr, -459, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/HasTextData", nullptr, -458, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/Format", nullptr, -457, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/Format/Value/ClassId", nullptr, -444, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/Format/Value/ClassId", "20", -450, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/Format/Value/Subtype", nullptr, -448, false},
        {"sheet", "Data/Columns/0/WorksheetVarBody/Format/Value/NumDecPlaces", nullptr, -449, false},
        {"sheet", "Data/Columns/2/WorksheetVarBody/Format/Value/TimeFmt14_DEP", nullptr, -479, false},
        {"sheet", "Data/Columns/2/WorksheetVarBody/Format/Value/TimeFmt14_DEP", "[]", -500, false},
        // Rows.
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/NumericData", "[1, \"2\", 3]", -490, true},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/NumericData", "[1]", -490, true},
        {"sheet", "Data/Columns/1/WorksheetVarBody/VarData/VarDataBody/TextData", "[\"a\", 5, \"c\"]", -492, true},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/NumericData", "5", -383, true},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/NumericData", "\"num\"", -386, true},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/NumericData", "\"?size=3\"", -386, true},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/NumericData", "\"none?size=3\"", -384, true},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/NumericData", "\"one?size=3\"", -385, true},
        {"sheet", "Data/Columns/0/WorksheetVarBody/VarData/VarDataBody/NumericData", "\"two?size=3\"", -385, true},
        {"sheet", "Data/Columns/1/WorksheetVarBody/VarData/VarDataBody/TextData", "true", -389, true},
        {"sheet", "Data/Columns/1/WorksheetVarBody/VarData/VarDataBody/TextData", "\"txt\"", -388, true},
        {"sheet", "Data/Columns/1/WorksheetVarBody/VarData/VarDataBody/TextData", "\"txt?size=0\"", -392, true},
        {"sheet", "Data/Columns/1/WorksheetVarBody/VarData/VarDataBody/TextData", "\"none?size=9\"", -391, true},
        {"sheet", "Data/Columns/1/WorksheetVarBody/VarData/VarDataBody/TextData", "\"one?size=9\"", -387, true},
        {"sheet", "Data/Columns/1/WorksheetVarBody/VarData/VarDataBody/TextData", "\"open?size=9\"", -387, true},
        {"sheet", "Data/Columns/1/WorksheetVarBody/VarData/VarDataBody/TextData", "\"bad?size=9\"", -418, true},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(std::string(c.document) + " " + c.path + " = " + (c.value ? c.value : "(removed)"));
        std::vector<Mtw19Sheet> sheets(1);
        Mtw19Sheet &s = sheets[0];
        s.columns = {Mtw19Column::numeric("n", "[1, 2, 3]", 3), Mtw19Column::text("t", R"(["a", "b", "c"])", 3, 1),
                     Mtw19Column::time("tm", "[0.1, 0.2, 0.3]", 3, "[46314155, 0, 3801088]")};
        // All three documents are made valid first, so the one change below is the only damage in
        // the archive.
        std::string meta = worksheet_metadata(s), sheet = s.document(), project = project_metadata(sheets);
        // A reference, so the assignment that follows alters meta, sheet or project itself and the
        // entries built later pick it up.
        std::string &target = std::string(c.document) == "meta" ? meta : std::string(c.document) == "sheet" ? sheet : project;
        target = json_change(target, c.path, c.value);
        const bool is_project = std::string(c.document) == "project";
        // Streams for the last cases; the others do not refer to them. "one" is a single byte, too
        // short for a double or a mark. "two" holds one double where three are needed, so it fails
        // after a good first record. "open" has a little-endian mark and the letter a but no
        // terminator, and "bad" begins with EF 00, which is not a UTF-16 mark.
        const std::vector<Mtw19Entry> streams = {{"one", "x"},
                                                 {"two", double_stream({1})},
                                                 {"open", std::string("\xFF\xFE\x61\x00", 4)},
                                                 {"bad", std::string("\xEF\x00\x61\x00", 4)}};
        std::vector<Mtw19Entry> entries = {
            {is_project ? "project_metadata.json" : "sheet_metadata.json", is_project ? project : meta},
            {"sheets/0/sheet.json", sheet}};
        entries.insert(entries.end(), streams.begin(), streams.end());
        const int opened = open(build_mtw19_zip(entries), is_project ? 85 : 86);
        int code = 0;
        // The code is taken from the first step that fails: open for the metadata, KR_ReadDict for
        // the worksheet document, and the rows for the cell data.
        if (opened != 0) {
            code = env->transfer.last_module_error;
            EXPECT_NE(std::string(KR_GetErrorMsg(handle))
                          .find(is_project ? "The input Minitab Project v.19 " : "The input Minitab Worksheet v.19 "),
                      std::string::npos)
                << KR_GetErrorMsg(handle);
        } else if (KR_ReadDict(handle) < 0) {
            code = env->transfer.last_module_error;
        } else {
            // A case that is not marked rows should have failed in an earlier step, so reaching
            // this branch is itself an error.
            EXPECT_TRUE(c.rows);
            EXPECT_EQ(KR_InitReadOnly(handle), 0);
            int r = 0;
            // Stops at the first nonzero answer, which may come after good records. The bound of
            // five keeps a reader that never reports an end from looping forever.
            for (int n = 0; n < 5 && (r = KR_ReadRecord(handle)) == 0; ++n) {
            }
            code = env->transfer.last_module_error;
        }
        EXPECT_EQ(code, c.code) << KR_GetErrorMsg(handle);
    }
}

TEST_F(Mtw19ReadTest, SlotsHoldTheLongestTextAndAllDroppedColumnsAreNoWorksheet) {
    // An embedded text longer than its CharCt keeps every byte; a streamed one is cut to 3 bytes
    // per unit of the CharCt, on a whole character.
    Mtw19Sheet s;
    s.rows = 2;
    s.columns = {Mtw19Column::text("e", R"(["a much longer text", "b"])", 2, 2),
                 Mtw19Column::text("st", R"("st?size=20")", 2, 2)};
    ASSERT_EQ(open(build_mwx(s, {{"st", utf16_stream({u"abcde\u00e9", u"ok"}, false)}})), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    // The first text of e has 18 bytes and is kept whole despite a CharCt of 2. For st the limit
    // is 2 * 3 = 6 bytes: "abcde" takes 5 and é needs 2 more, which makes 7, so é is left out
    // entirely and not split after its first byte.
    EXPECT_EQ(rows(), (std::vector<std::string>{"a much longer text|abcde", "b|ok"}));

    // Only unnamed empty columns: nothing to read.
    Mtw19Column empty = Mtw19Column::numeric("", "[]", 0);
    empty.col_ct = 0;
    s.columns = {empty, empty};
    ASSERT_EQ(open(build_mwx(s)), 0);
    EXPECT_LT(KR_ReadDict(handle), 0);
    // The same code as for an empty Columns array: what counts is whether a column is left after
    // dropping, not how many were declared.
    EXPECT_EQ(env->transfer.last_module_error, -495);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle))
                  .find("Reading of Minitab Worksheet has been stopped since it does not contain any variables "
                        "available for transfer."),
              std::string::npos)
        << KR_GetErrorMsg(handle);
}

TEST_F(Mtw19ReadTest, DamagedArchivesFailTheOpen) {
    Mtw19Sheet s;
    s.columns = {Mtw19Column::numeric("n", "[1]", 1)};
    // Not a zip, no metadata entry, metadata that does not parse.
    EXPECT_NE(open({'P', 'K', 3, 4, 0}), 0);
    EXPECT_EQ(env->transfer.last_module_error, -394);
    // A readable archive without the metadata entry answers the same code as bytes that are no
    // archive.
    EXPECT_NE(open(build_mtw19_zip({{"other.json", "{}"}})), 0);
    EXPECT_EQ(env->transfer.last_module_error, -394);
    EXPECT_NE(open(build_mtw19_zip({{"sheet_metadata.json", "{\"Worksheet\":"}})), 0);
    EXPECT_EQ(env->transfer.last_module_error, -489);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("The input Minitab Worksheet v.19 "), std::string::npos);
    // A document that does not parse fails the dictionary step.
    ASSERT_EQ(open(build_mtw19_zip({{"sheet_metadata.json", worksheet_metadata(s)}, {"sheets/0/sheet.json", "[1,"}})), 0);
    // The open succeeded because it does not parse the worksheet document, so damage there stays
    // unnoticed until the dictionary is read.
    EXPECT_LT(KR_ReadDict(handle), 0);
    EXPECT_EQ(env->transfer.last_module_error, -489);
    // A declared size above the ceiling is refused before anything is reserved for it.
    mtw19_set_entry_ceiling_for_testing(200);
    // The open still passes with a ceiling of 200 bytes, and the worksheet document is the entry
    // that exceeds it, so the refusal comes from KR_ReadDict with its own code.
    ASSERT_EQ(open(build_mwx(s)), 0) << KR_GetErrorMsg(handle);
    EXPECT_LT(KR_ReadDict(handle), 0);
    EXPECT_EQ(env->transfer.last_module_error, -398);
    // The ceiling is set without an environment, so it would outlast this test. Passing 0 ends the
    // override for the tests that follow.
    mtw19_set_entry_ceiling_for_testing(0);
}

TEST_F(Mtw19ReadTest, DeclaredSizeBeyondWhatDeflateCanGiveIsRefused) {
    Mtw19Sheet s;
    s.columns = {Mtw19Column::numeric("n", "[1]", 1)};
    std::vector<uint8_t> zip = build_mwx(s);
    // The central directory's uncompressed size of every entry, raised to 2 GB.
    for (size_t i = 0; i + 46 <= zip.size(); ++i) {
        // These four bytes are the signature of a central directory header, whose fixed part is 46
        // bytes long. The loop bound keeps the whole header inside the buffer, so the writes up to
        // i + 27 are in range.
        if (zip[i] == 0x50 && zip[i + 1] == 0x4B && zip[i + 2] == 1 && zip[i + 3] == 2) {
            // The uncompressed size is at offset 24, little-endian: 00 00 00 80 reads as
            // 0x80000000, or 2147483648 bytes. Deflate expands at most about 1032 to 1, so such an
            // entry would need some 2 MB of compressed data, far more than this small archive
            // holds.
            zip[i + 24] = 0;
            zip[i + 25] = 0;
            zip[i + 26] = 0;
            zip[i + 27] = 0x80;
        }
    }
    EXPECT_NE(open(zip), 0);
    // Every directory entry was altered, the metadata included, so the open itself fails, with the
    // code used for an unreadable archive and not the -398 of the ceiling.
    EXPECT_EQ(env->transfer.last_module_error, -394);
}

}  // namespace
}  // namespace kr::test
