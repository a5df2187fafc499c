// SAS extended attributes: the companion dataset of eight columns, read onto the dictionary and
// written beside a SAS output.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xpt_builder.h"

namespace kr {
namespace {

// One row of the companion. The members stand in the order of kNames, so a braced row reads like a
// line of the dataset, and an empty {} leaves that column missing. flags and segnum are plain
// doubles and so are written in every row.
struct AttrRow {
    std::optional<std::string> attr, column, value;
    std::optional<double> num, seglen;
    double flags = 0;
    std::optional<double> colnum;
    double segnum = 1;
};

// The order is shared by write_companion and companion_rows: the first three columns are texts,
// the other five numbers, and both functions tell them apart by i < 3.
const char *const kNames[8] = {"ATTR_NAME", "COLUMN_NAME", "CHARVALUE", "NUMVALUE", "SEGLEN", "FLAGS", "COLNUM", "SEGNUM"};

// A companion written by the attribute dataset writer, row by row as given.
void write_companion(const std::string &path, const std::vector<AttrRow> &rows) {
    // The companion is written in an environment of its own, so the fixture's handle keeps its
    // options and its messages. The helper returns void because the ASSERT macros need that.
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_GE(h, 0);
    KR_SetSasStyle(h, 0x100 | 1);
    ASSERT_EQ(KR_InitUserDict(h, 8), 0);
    // Type 2 goes with the texts and 1 with the numbers. Names get 32 bytes, CHARVALUE 256 and
    // numbers 8, so the longest segment used below, 201 characters, fits into one row.
    for (int i = 0; i < 8; ++i) KR_AddUserVar(h, i, kNames[i], i < 3 ? 2 : 1, i < 3 ? (i == 2 ? 256 : 32) : 8, 0);
    ASSERT_EQ(KR_OpenOutFile(h, 75, path.c_str()), 0) << KR_GetErrorMsg(h);
    for (const AttrRow &r : rows) {
        // Both lambdas write an empty optional as a missing value, not as an empty text or a zero.
        auto text = [&](int i, const std::optional<std::string> &s) {
            if (s) KR_SetVarData(h, i, s->c_str());
            else KR_SetVarMissing(h, i);
        };
        auto number = [&](int i, std::optional<double> d) {
            if (d) KR_SetVarData(h, i, &*d);
            else KR_SetVarMissing(h, i);
        };
        text(0, r.attr), text(1, r.column), text(2, r.value);
        number(3, r.num), number(4, r.seglen), number(5, r.flags), number(6, r.colnum), number(7, r.segnum);
        ASSERT_EQ(KR_WriteRecord(h), 0);
    }
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

// The rows of a companion as our reader gives them, each as "name|column|value|num|seglen|flags|colnum|segnum".
std::vector<std::string> companion_rows(const std::string &path) {
    std::vector<std::string> out;
    const int h = KR_OpenEnvironmentEx(0);
    // EXPECT and not ASSERT, as a function that returns a value cannot use the fatal macros.
    EXPECT_EQ(KR_OpenInputFile(h, 38, path.c_str()), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_ReadDict(h), 8) << KR_GetErrorMsg(h);
    KR_SelectAllVars(h);
    KR_InitReadOnlyEx(h);
    while (KR_ReadRecord(h) == 0) {
        std::string row;
        for (int i = 0; i < 8; ++i) {
            void *value = nullptr;
            int cls = 0;
            const int missing = KR_GetVarData(h, i, &value, &cls);
            if (i > 0) row += '|';
            // A missing value of either type becomes a dot, so each row keeps its eight fields and
            // can be compared as one string.
            if (missing != 0) row += '.';
            else if (i < 3) row += static_cast<const char *>(value);
            else {
                char b[32];
                // %g keeps six significant digits: flags of 155189248 appear as 1.55189e+08, and
                // the expected rows are written that way.
                std::snprintf(b, sizeof b, "%g", *static_cast<const double *>(value));
                row += b;
            }
        }
        out.push_back(row);
    }
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    return out;
}

// No rows are added: the attributes hang on the dictionary, and three variables are enough for a
// column number to hit, miss or run past the end.
std::string three_variables() {
    test::XptMember m;
    for (const char *n : {"A", "B", "C"}) {
        test::XptVar v;
        v.name = n;
        m.vars.push_back(v);
    }
    return test::XptBuilder(5).member(m).build();
}

// Gives the list in its linked order, so the comparisons check the order as well. The text is cut
// by value_length and not by a terminator; a null list gives an empty vector.
std::vector<std::string> names_of(const LabelNode *list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next)
        out.push_back(std::string(list->label) + "=" + std::string(list->value_text, list->value_length));
    return out;
}

// The fixture writes the input but not the companion; a test writes that first and then calls
// read(). The base SetUp must run before the options are set, because they need its handle.
// %ipath% stands for the folder of the input, which is where companion lies.
struct ExtAttrs : test::MessageEnv {
    test::TempDir dir;
    std::string data, companion;
    void SetUp() override {
        MessageEnv::SetUp();
        data = dir.file("Data.xpt");
        companion = dir.file("data.sas7bxat");
        std::ofstream(data, std::ios::binary) << three_variables();
        KR_SetOption(handle, kOptReadSasExtAttr, 1, nullptr);
        KR_SetOption(handle, kOptReadExtAttrName, 0, "%ipath%/data.sas7bxat");
    }
    // The companion is read within KR_ReadDict, so a refused attribute row shows as -1 here, while
    // the opening itself still succeeds.
    int read() {
        EXPECT_EQ(KR_OpenInputFile(handle, 12, data.c_str()), 0) << KR_GetErrorMsg(handle);
        return KR_ReadDict(handle);
    }
};

// The flags of a value held in one row: kWhole for a variable's attribute, kDataset for one of the
// dataset, which has no column name and column number 0. The rows of a value in segments carry 0.
constexpr double kWhole = 88080384, kDataset = 155189248;

TEST_F(ExtAttrs, DatasetAndVariableAttributesAttachBySegmentsToo) {
    // 300 characters, just the length the first row of the companion states. The first piece, 201
    // long, ends with the blank, so the joined value comes out right only if SEGLEN decides how
    // much of a segment is taken and its trailing blank survives.
    const std::string long_value = std::string(200, 'x') + " " + std::string(99, 'y');
    write_companion(companion, {
        {{}, {}, {}, 300.0, {}, 2097152, {}, 1},
        {"owner", {}, "me", {}, 2.0, kDataset, 0.0, 1},
        {"unit", "B", "kg", {}, 2.0, kWhole, 2.0, 1},
        {"scale", "B", {}, 1.5, {}, kWhole, 2.0, 1},
        {"long", "C", long_value.substr(0, 201), {}, 201.0, 0, 3.0, 1},
        {"long", "C", long_value.substr(201, 50), {}, 50.0, 0, 3.0, 2},
        {"long", "C", long_value.substr(251), {}, 49.0, 0, 3.0, 3},
    });
    ASSERT_EQ(read(), 3) << KR_GetErrorMsg(handle);
    EXPECT_EQ(names_of(env->transfer.dataset_attributes), std::vector<std::string>{"owner=me"});
    EXPECT_EQ(var_at(env, 0)->extended_attributes, nullptr);
    // The numeric attribute arrives as text too: NUMVALUE 1.5 becomes "1.5".
    EXPECT_EQ(names_of(var_at(env, 1)->extended_attributes), (std::vector<std::string>{"unit=kg", "scale=1.5"}));
    const LabelNode *joined = var_at(env, 2)->extended_attributes;
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(std::string(joined->value_text, joined->value_length), long_value);
    EXPECT_TRUE(saw("Info:\tReading SAS extended attributes assigned to the variable <B>, 2 were found."));
}

// Rows the attribute table refuses, each with its read code.
TEST_F(ExtAttrs, RefusedRowsEndWithTheirCodes) {
    // The length row: no name, and in NUMVALUE the longest value allowed. Leaving it out gives
    // code 93; a limit of 3 against the four characters of "kgkg" gives 94.
    const AttrRow length{{}, {}, {}, 300.0, {}, 2097152, {}, 1};
    struct Case {
        const char *name;
        std::vector<AttrRow> rows;
        int code;
    };
    // Each case spoils one thing. Column 2 is B, so the name X contradicts it; column 4 lies
    // beyond the three variables; a value whose first row has segment number 2 has no beginning.
    const std::vector<Case> cases = {
        {"name differs", {length, {"unit", "X", "kg", {}, 2.0, kWhole, 2.0, 1}}, 72},
        {"no column name", {length, {"unit", {}, "kg", {}, 2.0, kWhole, 2.0, 1}}, 74},
        {"column beyond", {length, {"unit", "D", "kg", {}, 2.0, kWhole, 4.0, 1}}, 91},
        {"segment number", {length, {"unit", "B", "kg", {}, 2.0, 0, 2.0, 5000}}, 92},
        {"no length row", {{"unit", "B", "kg", {}, 2.0, 0, 2.0, 1}}, 93},
        {"too long joined", {{{}, {}, {}, 3.0, {}, 2097152, {}, 1}, {"unit", "B", "kgkg", {}, 4.0, 0, 2.0, 1}}, 94},
        {"no first segment", {length, {"unit", "B", "kg", {}, 2.0, 0, 2.0, 2}}, 86},
    };
    // The cases share one handle and one path: the companion is overwritten each time, and the
    // files are closed at the end so that the next read() can open them again.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_companion(companion, c.rows);
        EXPECT_EQ(read(), -1);
        EXPECT_EQ(std::string(KR_GetErrorMsg(handle)),
                  "Problem with processing the file with extended SAS attributes: " + companion + ";\nError code: " +
                      std::to_string(c.code) + "\n\tProcessing will be stopped.\n");
        KR_CloseFiles(handle);
    }
    // A companion that is not there also stops the reading, but with a sentence in place of a
    // code.
    std::filesystem::remove(companion);
    EXPECT_EQ(read(), -1);
    EXPECT_EQ(std::string(KR_GetErrorMsg(handle)),
              "Problem with processing the file with extended SAS attributes: " + companion +
                  ";\nThe file was either not found or could be opened for reading.\n\tProcessing will be stopped.\n");
}

// Written at close beside a SAS output; the column number counts the written variables.
TEST_F(ExtAttrs, WrittenBesideTheOutputAndReadBack) {
    write_companion(companion, {
        {{}, {}, {}, 300.0, {}, 2097152, {}, 1},
        {"owner", {}, "me", {}, 2.0, kDataset, 0.0, 1},
        {"unit", "B", "kg", {}, 2.0, kWhole, 2.0, 1},
        {"scale", "B", {}, 1.5, {}, kWhole, 2.0, 1},
    });
    ASSERT_EQ(read(), 3) << KR_GetErrorMsg(handle);
    KR_SetSasStyle(handle, 0x100 | 1);
    // This text comes back as the FILE_LABEL row, ahead of the attributes read from the input.
    KR_SetDictOption(handle, 15, 0, "Survey 2020");
    KR_SelectAllVars(handle);
    // Must follow KR_SelectAllVars, which would select A again. Without A the output holds B and
    // C, and B moves from column 2 to column 1.
    KR_SetVarSelect(handle, 0, 0);
    KR_SetOption(handle, kOptWriteSasAttr, 1, nullptr);
    const std::string out = dir.file("out.sas7bdat");
    ASSERT_EQ(KR_OpenOutFile(handle, 38, out.c_str()), 0) << KR_GetErrorMsg(handle);
    while (KR_ReadRecord(handle) == 0) KR_WriteRecord(handle);
    KR_CloseFiles(handle);
    // The first row states the longest value: "Survey 2020" has 11 characters. The number 1.5 is
    // now a text of length 3 in CHARVALUE, with NUMVALUE missing. C has no attributes and gets no
    // row.
    const std::vector<std::string> expected = {
        ".|.|.|11|.|2.09715e+06|.|1",
        "FILE_LABEL|.|Survey 2020|.|11|1.55189e+08|0|1",
        "owner|.|me|.|2|1.55189e+08|0|1",
        "unit|b|kg|.|2|8.80804e+07|1|1",  // the output's own name of B
        "scale|b|1.5|.|3|8.80804e+07|1|1",
    };
    EXPECT_EQ(companion_rows(dir.file("out.sas7bxat")), expected);

    // Read back beside the output: the attributes land on the same variable.
    KR_SetOption(handle, kOptReadExtAttrName, 0, dir.file("out.sas7bxat").c_str());
    ASSERT_EQ(KR_OpenInputFile(handle, 38, dir.file("out.sas7bdat").c_str()), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_ReadDict(handle), 2) << KR_GetErrorMsg(handle);
    EXPECT_EQ(names_of(env->transfer.dataset_attributes), (std::vector<std::string>{"FILE_LABEL=Survey 2020", "owner=me"}));
    // Index 0 is B now, as A was not written.
    EXPECT_EQ(names_of(var_at(env, 0)->extended_attributes), (std::vector<std::string>{"unit=kg", "scale=1.5"}));
}

}  // namespace
}  // namespace kr
