// The S-PLUS object reader through the exports: headers of both versions, word sizes and byte
// orders, every object kind the reader turns into a dataset, missing values, and hostile files.
#include "formats/matlab_r/splus_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "support/message_capture.h"
#include "support/splus_builder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::SObj;
using test::SPlusBuilder;

// Format id given to KR_OpenInputFile by open(). The writer's tests pass the same number to
// KR_OpenOutFile.
constexpr int kSplus = 17;

// One value as the exports returned it, in a form that can be compared and printed. num() leaves
// the text empty and txt() leaves the number 0, so the comparison needs no separate kind field.
// The price is that num(0) and txt("") compare equal.
struct Cell {
    bool missing = false;
    double number = 0;
    std::string text;
    bool operator==(const Cell &o) const {
        // Two missing cells are equal whatever else they hold. A NaN handed back as an ordinary
        // value equals nothing, not even itself, so a reader that failed to mark it missing would
        // fail the row comparison.
        return missing == o.missing && (missing || (text == o.text && number == o.number));
    }
};
Cell num(double v) { return Cell{false, v, ""}; }
Cell txt(const std::string &s) { return Cell{false, 0, s}; }
const Cell kNA{true, 0, ""};
// Found by GoogleTest when a Rows comparison fails, so that the cells print readably. A cell with
// empty text prints its number.
std::ostream &operator<<(std::ostream &o, const Cell &c) {
    if (c.missing) return o << "<NA>";
    if (!c.text.empty()) return o << '"' << c.text << '"';
    return o << c.number;
}
using Rows = std::vector<std::vector<Cell>>;

// The shapes every fixture is built in: version 3 (4-byte words in both orders, 8-byte words
// big-endian) and version 4 (both word sizes, both orders).
struct Shape {
    int version, word;
    bool big;
};
// Seven of the eight combinations. Version 3 with 8-byte words appears in big-endian order only.
const Shape kShapes[] = {{3, 4, false}, {3, 4, true}, {3, 8, true},  {4, 4, false},
                         {4, 4, true},  {4, 8, false}, {4, 8, true}};

// Drives the reader through the public exports on one handle. A test calls read() first, then
// names(), type() and records(), and closes the files before it reads the next object on the same
// handle.
struct SplusRead : test::MessageEnv {
    test::TempDir dir;
    int open(const std::string &bytes) {
        const std::string path = dir.file("object");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the reader opens the path. Each call overwrites the same file.
        std::ofstream(path, std::ios::binary) << bytes;
        return KR_OpenInputFile(handle, kSplus, path.c_str());
    }
    std::string error() const { return KR_GetErrorMsg(handle); }
    // Relies on KR_GetVarName answering with an empty string for the first index past the last
    // variable. That is the only stop condition, so a variable with an empty name would cut the
    // list short.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 0; KR_GetVarName(handle, i)[0] != '\0'; ++i) out.emplace_back(KR_GetVarName(handle, i));
        return out;
    }
    int type(int i) { return var_at(env, i)->type; }
    // Reads until KR_ReadRecord gives anything but 0, so an error in the middle shows up as too
    // few rows rather than as a failure here. If the read cannot be started the result is empty.
    Rows records() {
        Rows out;
        if (KR_InitReadOnly(handle) != 0) return out;
        const int n = static_cast<int>(names().size());
        while (KR_ReadRecord(handle) == 0) {
            std::vector<Cell> row;
            for (int i = 0; i < n; ++i) {
                void *value = nullptr;
                int cls = 0;
                // State 1 means missing, and then the value is not looked at. Otherwise class 2 is
                // a pointer to text and any other class a pointer to a double, also for integer
                // and logical variables. The value is copied into a Cell before the next call.
                const int state = KR_GetVarData(handle, i, &value, &cls);
                if (state == 1) row.push_back(kNA);
                else if (cls == 2) row.push_back(txt(static_cast<const char *>(value)));
                else row.push_back(num(*static_cast<double *>(value)));
            }
            out.push_back(row);
        }
        return out;
    }
    // Opens and reads the dictionary; the variable count.
    int read(const std::string &bytes) {
        // -100 keeps a failed open apart from the -1 that the refusal tests expect of KR_ReadDict.
        if (open(bytes) != 0) return -100;
        return KR_ReadDict(handle);
    }
    bool saw(const std::string &part) const {
        for (const auto &m : messages)
            if (m.text.find(part) != std::string::npos) return true;
        return false;
    }
    // Start of the expected message, up to the code and the full stop. Callers cut the real
    // message to this length, so whatever follows the code is not compared.
    std::string dict_error(int code) const {
        return "S-PLUS object " + dir.file("object") +
               " \nReading S-PLUS object (dictionary error) was stopped because of the error (" +
               std::to_string(code) + ").";
    }
};

// Builds the components in the order .Data, .Names, row.names, class. With with_rows false the
// row_names argument is ignored and that component is left out altogether, which is not the same
// as an empty one.
SObj data_frame(std::vector<SObj> columns, std::vector<std::string> names, SObj row_names, bool with_rows = true) {
    std::vector<SObj> parts;
    parts.push_back(test::s_list(std::move(columns)).named(".Data"));
    parts.push_back(test::s_texts(std::move(names)).named(".Names"));
    if (with_rows) parts.push_back(row_names.named("row.names"));
    parts.push_back(test::s_texts({"data.frame"}).named("class"));
    return test::s_struct("data.frame", std::move(parts));
}

// The class name goes in twice, as the class of the structure and as its "class" component. Codes
// count from 1, so code 2 with the levels lo and hi means hi.
SObj factor(std::vector<int64_t> codes, std::vector<std::string> levels, const std::string &cls = "factor") {
    return test::s_struct(cls, {test::s_ints(std::move(codes)).named(".Data"),
                                test::s_texts(std::move(levels)).named(".Label"),
                                test::s_texts({cls}).named("class")});
}

TEST_F(SplusRead, DataFrameInEveryShape) {
    for (const Shape &sh : kShapes) {
        SCOPED_TRACE(testing::Message() << "v" << sh.version << " w" << sh.word << (sh.big ? " big" : " little"));
        SPlusBuilder b(sh.version, sh.word, sh.big);
        // Each kind of column carries its own missing value: NaN for the doubles, 0x7FF00001 for
        // integers, logicals and factor codes, and both the empty text and "NA" for the texts.
        const SObj df = data_frame(
            {test::s_doubles({1.5, NAN, -2}), test::s_ints({-5, 0x7FF00001, 7}), test::s_texts({"a", "", "NA"}),
             test::s_ints({1, 0, 0x7FF00001}, 1), factor({2, 1, 0x7FF00001}, {"lo", "hi"})},
            {"x", "i", "s", "l", "f"}, test::s_texts({"r1", "r2", "r3"}));
        // Six variables come from five columns, because the row names are put in front as variable
        // 0. The indexes below are therefore one higher than the column's place in the frame.
        ASSERT_EQ(read(b.file(df)), 6) << error();
        EXPECT_EQ(names(), (std::vector<std::string>{"rownames", "x", "i", "s", "l", "f"}));
        EXPECT_EQ(type(1), 6);
        EXPECT_EQ(type(2), 4);
        EXPECT_EQ(type(4), 3);
        EXPECT_EQ(type(5), 4);
        // The factor stays numeric here, with its levels attached as value labels; labels[1]
        // belongs to code 2.
        ASSERT_EQ(var_at(env, 5)->label_count, 2);
        EXPECT_STREQ(var_at(env, 5)->labels[1].label, "hi");
        // The second row shows the difference between zero and missing: the logical 0 stays a
        // value, while the NaN, the integer 0x7FF00001 and the empty text beside it are missing.
        EXPECT_EQ(records(), (Rows{{txt("r1"), num(1.5), num(-5), txt("a"), num(1), num(2)},
                                   {txt("r2"), kNA, kNA, kNA, num(0), num(1)},
                                   {txt("r3"), num(-2), num(7), kNA, kNA, kNA}}));
        KR_CloseFiles(handle);
    }
}

TEST_F(SplusRead, FactorsAsStringsAndCodesOutsideTheLevels) {
    // Set before the dictionary is read, since the type of the variable already depends on it: the
    // factor becomes a text variable (type 1) instead of a number with labels.
    env->option_slots[option_slot_index(kOptFactorAsString)] = 1;
    SPlusBuilder b(4, 4, false);
    const SObj df = data_frame({factor({2, 1, 3, 0x7FF00001}, {"lo", "hi"}, "ordered")}, {"f"},
                               test::s_ints({1, 2, 3, 4}));
    ASSERT_EQ(read(b.file(df)), 2) << error();
    EXPECT_EQ(type(1), 1);
    // With two levels, code 3 has no text to stand for it and reads as missing, just like the
    // missing code in row four.
    EXPECT_EQ(records(), (Rows{{num(1), txt("hi")}, {num(2), txt("lo")}, {num(3), kNA}, {num(4), kNA}}));
    KR_CloseFiles(handle);

    // A factor at the top: one variable COL_1, codes from "integer" in version 4.
    const SObj top = test::s_struct("factor", {test::s_ints({1, 2}).named(".Data"),
                                               test::s_texts({"a", "b"}).named(".Label")});
    ASSERT_EQ(read(b.file(top)), 1) << error();
    EXPECT_EQ(names(), std::vector<std::string>{"COL_1"});
    EXPECT_EQ(records(), (Rows{{txt("a")}, {txt("b")}}));
    KR_CloseFiles(handle);
    // The same bytes are read again with the option off, so the difference between texts and the
    // codes 1 and 2 comes from the option alone.
    env->option_slots[option_slot_index(kOptFactorAsString)] = 0;
    ASSERT_EQ(read(b.file(top)), 1) << error();
    EXPECT_EQ(records(), (Rows{{num(1)}, {num(2)}}));
    KR_CloseFiles(handle);
}

TEST_F(SplusRead, DataFrameColumnsAndRowNames) {
    SPlusBuilder b(3, 4, false);
    SObj complex;
    // Mode 7 is the number that the exclusion warning quotes below. Nothing but mode and length is
    // set, and the columns after it must still be read correctly.
    complex.mode = 7;
    complex.length = 2;
    // A complex column is left out; unnamed columns are named by position.
    ASSERT_EQ(read(b.file(data_frame({test::s_ints({1, 2}), complex, test::s_doubles({3, 4})}, {"", "c", ""},
                                     test::s_ints({1, 2})))),
              3)
        << error();
    // The third column becomes COL2, not COL3: the excluded column does not use up a number.
    EXPECT_EQ(names(), (std::vector<std::string>{"rownames", "COL1", "COL2"}));
    EXPECT_TRUE(saw("Variable[c] has unsupported type - 7 and will be excluded from the transfer"));
    EXPECT_TRUE(saw("Variable [1] has no name. The assigned name is COL1"));
    EXPECT_EQ(records(), (Rows{{num(1), num(1), num(3)}, {num(2), num(2), num(4)}}));
    KR_CloseFiles(handle);

    // A first column named ROWNAMES keeps its name and the row names are dropped.
    messages.clear();
    // The count is 2 and not 3, because the frame's own ROWNAMES column takes the place of the row
    // names. The comparison with "rownames" ignores case.
    ASSERT_EQ(read(b.file(data_frame({test::s_texts({"a"}), test::s_ints({5})}, {"ROWNAMES", "v"},
                                     test::s_ints({1})))),
              2);
    EXPECT_EQ(names(), (std::vector<std::string>{"ROWNAMES", "v"}));
    EXPECT_TRUE(saw("Variable \"rownames\" is aready present in the input file"));
    KR_CloseFiles(handle);

    // Without row.names: the warning, and no row-name variable.
    messages.clear();
    ASSERT_EQ(read(b.file(data_frame({test::s_ints({5})}, {"v"}, {}, false))), 1);
    EXPECT_TRUE(saw("Variable \"rownames\" is not in the input file"));
    KR_CloseFiles(handle);
}

TEST_F(SplusRead, MatricesByDimAndByClassedComponents) {
    for (const Shape &sh : kShapes) {
        SCOPED_TRACE(testing::Message() << "v" << sh.version << " w" << sh.word << (sh.big ? " big" : " little"));
        SPlusBuilder b(sh.version, sh.word, sh.big);
        // The values are stored column by column. With the dimensions 3 and 2, the values 1 to 3
        // form column a and 4 to 6 column b, so the first record is 1 and 4.
        const SObj m = test::s_struct(
            "matrix", {test::s_doubles({1, 2, 3, 4, 5, 6}).named(".Data"), test::s_ints({3, 2}).named(".Dim"),
                       test::s_list({test::s_texts({"first", "second-long-row-name", "third"}),
                                     test::s_texts({"a", "b"})})
                           .named(".Dimnames")});
        ASSERT_EQ(read(b.file(m)), 3) << error();
        EXPECT_EQ(names(), (std::vector<std::string>{"rownames", "a", "b"}));
        // "second-long-row-name" has 20 characters, and the width follows it although it is not
        // the first name.
        EXPECT_EQ(var_at(env, 0)->print_width, 20) << "row names as wide as the longest";
        EXPECT_EQ(records(), (Rows{{txt("first"), num(1), num(4)},
                                   {txt("second-long-row-name"), num(2), num(5)},
                                   {txt("third"), num(3), num(6)}}));
        KR_CloseFiles(handle);
    }
    // Dimensions by class "integer", names by class "list", integer row names.
    SPlusBuilder b(4, 4, true);
    // No component is called .Data, .Dim or .Dimnames, so the reader has to recognise the parts by
    // their kind. The values are integers as well here, so the order of the components matters: 7
    // and 8 are the values, 1 and 2 the dimensions.
    const SObj m = test::s_struct("matrix", {test::s_ints({7, 8}).named("v"), test::s_ints({1, 2}).named("d"),
                                             test::s_list({test::s_ints({10}), test::s_texts({"p", "q"})})});
    ASSERT_EQ(read(b.file(m)), 3) << error();
    EXPECT_EQ(names(), (std::vector<std::string>{"rownames", "p", "q"}));
    EXPECT_EQ(records(), (Rows{{num(10), num(7), num(8)}}));
    KR_CloseFiles(handle);
}

TEST_F(SplusRead, VectorsNamedVectorsAndDates) {
    SPlusBuilder b(4, 8, false);
    // Bare objects without a frame around them. Each must give exactly one variable of the stated
    // type and one record for each element.
    const struct {
        SObj object;
        int type;
        Rows rows;
    } cases[] = {
        {test::s_ints({-5, 0x7FF00001}), 4, {{num(-5)}, {kNA}}},
        {test::s_ints({1, 0}, 1), 3, {{num(1)}, {num(0)}}},
        {test::s_singles({1.5f, -2.0f}), 5, {{num(1.5)}, {num(-2)}}},
        // The NaNs are missing; the infinities are values (S-PLUS's 1/0), as R's read.S has them.
        {test::s_bits({0x7FF0000000000000ull, 0xFFF8000000000000ull, 0x7FF0000100000001ull,
                       0x7FFF0000000007A2ull, 0x4000000000000000ull, 0xFFF0000000000000ull}),
         6,
         {{num(INFINITY)}, {kNA}, {kNA}, {kNA}, {num(2)}, {num(-INFINITY)}}},
        {test::s_singles({INFINITY, NAN}), 5, {{num(INFINITY)}, {kNA}}},
        {test::s_texts({"a", "", "NA"}), 1, {{txt("a")}, {kNA}, {kNA}}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(read(b.file(c.object)), 1) << error();
        EXPECT_EQ(type(0), c.type);
        EXPECT_EQ(records(), c.rows);
        KR_CloseFiles(handle);
    }
    // A named vector: the names, then the values.
    const SObj named = test::s_struct("named", {test::s_doubles({1, 2}).named(".Data"),
                                                test::s_texts({"a", "b"}).named(".Names")});
    ASSERT_EQ(read(b.file(named)), 2) << error();
    EXPECT_EQ(names(), (std::vector<std::string>{"rownames", "COL_1"}));
    EXPECT_EQ(records(), (Rows{{txt("a"), num(1)}, {txt("b"), num(2)}}));
    KR_CloseFiles(handle);

    // Dates with an origin as a named vector and as a list; timeDate days and milliseconds.
    const double jan1970 = 25569;  // the day number of 1970-01-01
    // The origin is named by its parts. Here the year stands last and in the list below it stands
    // first, yet both must give 1970-01-01 as day zero.
    const SObj named_origin =
        test::s_struct("dates", {test::s_ints({0, 1}).named(".Data"),
                                 test::s_struct("named", {test::s_doubles({1, 1, 1970}).named(".Data"),
                                                          test::s_texts({"month", "day", "year"}).named(".Names")})
                                     .named("origin")});
    const SObj list_origin = test::s_struct(
        "dates", {test::s_doubles({0, 2}).named(".Data"),
                  test::s_list({test::s_ints({1970, 1, 1}), test::s_texts({"year", "month", "day"})}).named("origin")});
    // The first vector counts days and the second the milliseconds within the day. Day 0 is day
    // number 21916, which is 1960-01-01, and 43200000 ms are half a day, hence 21916.5.
    const SObj time_date =
        test::s_list({test::s_list({test::s_ints({0, 1}), test::s_ints({43200000, 0})}).named("columns")},
                     "timeDate");
    const struct {
        SObj object;
        int type;
        Rows rows;
    } dated[] = {{named_origin, 7, {{num(jan1970)}, {num(jan1970 + 1)}}},
                 {list_origin, 7, {{num(jan1970)}, {num(jan1970 + 2)}}},
                 {time_date, 9, {{num(21916.5)}, {num(21917)}}}};
    // Dates are tested as the only column of a frame without row names, so the date is variable 0.
    for (const auto &c : dated) {
        const SObj df = data_frame({c.object}, {"d"}, {}, false);
        ASSERT_EQ(read(b.file(df)), 1) << error();
        EXPECT_EQ(type(0), c.type);
        EXPECT_EQ(records(), c.rows);
        EXPECT_EQ(KR_ReadRecord(handle), -1) << "reading past the end keeps answering -1";
        KR_CloseFiles(handle);
    }
}

TEST_F(SplusRead, RefusedFilesGiveTheirCodes) {
    const std::string good = SPlusBuilder(3, 4, false).file(test::s_ints({1, 2}));
    EXPECT_EQ(read("\0S date\1" + good.substr(8)), -1);
    EXPECT_EQ(error().substr(0, 23), "Not a valid SPLUS file.");
    // Twelve bytes hold the 8-byte header and the mode word, and the length word that should
    // follow is cut off.
    EXPECT_EQ(read(good.substr(0, 12)), -1);
    EXPECT_EQ(error().substr(0, dict_error(49).size()), dict_error(49));

    SObj negative = test::s_ints({1});
    negative.length = -3;
    SObj bad_mode;
    bad_mode.mode = 1281;
    SObj null_object;
    null_object.mode = 0;
    // The block holds two characters and no NUL, although the length promises two texts, so the
    // search for the end of a text has to stop at the end of the block.
    SObj no_terminators = test::s_texts({"a", "b"});
    no_terminators.raw_block = true;
    no_terminators.raw = "ab";
    SObj huge = test::s_doubles({1});
    // 2^30 doubles would take 8 GiB where the file holds 8 bytes. The length has to be checked
    // against the file before memory is set aside for it.
    huge.length = 1 << 30;
    // Each object is damaged in one way and must end with the code beside it. The same object is
    // written in both versions, except where the version cannot express it.
    const struct {
        SObj object;
        int code;
    } cases[] = {
        {negative, 3},
        {bad_mode, 4},
        {test::s_list({null_object}), 4},
        {no_terminators, 10},
        {huge, 5},
        {data_frame({}, {}, {}, false), 28},
        {test::s_struct("data.frame", {test::s_texts({"data.frame"}).named("class")}), 29},
        {test::s_struct("factor", {test::s_texts({"a"}).named(".Label"), test::s_texts({"factor"}).named("class")}),
         44},
        {test::s_struct("factor", {test::s_ints({1}).named("integer"), test::s_texts({"factor"}).named("class")}),
         45},
        {test::s_struct("other", {test::s_texts({"x"}).named("y")}), 35},
        {test::s_struct("matrix", {test::s_doubles({1}).named(".Data"), test::s_texts({"matrix"}).named("class")}),
         41},
        {data_frame({test::s_list({test::s_ints({1})}, "timeDate")}, {"t"}, {}, false), 48},
    };
    for (const auto &c : cases) {
        for (int version : {3, 4}) {
            SCOPED_TRACE(testing::Message() << "code " << c.code << " version " << version);
            if (version == 3 && c.code == 4 && c.object.mode == 6) continue;  // no class names in version 3
            if (version == 4 && c.code == 28) continue;  // a version-4 list always names a class
            if (version == 3 && c.code == 48) continue;  // a version-3 list has no class name
            const std::string bytes = SPlusBuilder(version, 4, false).file(c.object);
            EXPECT_EQ(read(bytes), -1);
            EXPECT_EQ(error().substr(0, dict_error(c.code).size()), dict_error(c.code));
            // A refused file must not leave reader state behind in the environment, because the
            // same handle opens the next file.
            EXPECT_EQ(env->transfer.input_state, nullptr);
            KR_CloseFiles(handle);
        }
    }
}

// Offsets that lead back into an ancestor, past the end, or truncated files end with a code.
TEST_F(SplusRead, HostileOffsetsEndWithACode) {
    SPlusBuilder b(3, 4, false);
    std::string cyclic = b.file(test::s_list({test::s_list({test::s_ints({1})})}));
    // The root's only component (offset word at 8 + 8 + 4 + 2 + 8 = 30) points at the root body.
    const size_t offset_at = 8 + 8 + 4 + 2 + 4 + 4;
    // 0x10 is 16, where the root's body starts after the 8-byte header, the mode and the length.
    // Following the offset would enter the root again without end. The explicit length 4 keeps the
    // NUL bytes in the string.
    cyclic.replace(offset_at, 4, std::string("\x10\0\0\0", 4));
    EXPECT_EQ(read(cyclic), -1);
    EXPECT_NE(error().find("(5)"), std::string::npos) << error();
    std::string past = cyclic;
    // 65535 lies far beyond the end of this small file. The cyclic and the outlying offset are
    // refused with the same code.
    past.replace(offset_at, 4, std::string("\xFF\xFF\0\0", 4));
    EXPECT_EQ(read(past), -1);
    EXPECT_NE(error().find("(5)"), std::string::npos) << error();
    // A matrix of no rows and a hundred million columns makes no variables.
    const SObj wide = test::s_struct("matrix", {test::s_doubles({}).named(".Data"),
                                                test::s_ints({0, 100000000}).named(".Dim"),
                                                test::s_texts({"matrix"}).named("class")});
    EXPECT_EQ(read(b.file(wide)), -1);
    EXPECT_NE(error().find("(23)"), std::string::npos) << error();
    const std::string good = b.file(data_frame({test::s_texts({"abc", "de"})}, {"s"}, test::s_ints({1, 2})));
    // The cuts start right after the header, mode and length, and the step of 7 makes them fall at
    // varying places within words and texts. None of these prefixes may be taken for a complete
    // frame.
    for (size_t cut = 16; cut < good.size(); cut += 7) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(read(good.substr(0, cut)), -1);
        KR_CloseFiles(handle);
    }
}

}  // namespace
}  // namespace kr
