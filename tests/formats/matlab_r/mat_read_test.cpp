// MAT members as datasets: plain matrices, character and cell arrays, categorical, datetime and
// string objects in both byte orders; Level 4 matrices; damaged copies and their codes.
#include "formats/matlab_r/mat_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "formats/registry.h"
#include "support/mat_builder.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::MatBuilder;

constexpr int kMat = 29;
// Stands for a missing value in the Level 4 input. Expected results use kMissing instead, since
// NaN is unequal to itself.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A value as the records give it: a number, a text, or missing.
struct Cell {
    bool missing = false;
    double number = 0;
    std::string text;
    // Two missing cells are equal whatever else they hold. Numbers are compared exactly, so
    // expected values have to be ones a double holds, such as 1.5 or -4.5. A NaN that came through
    // as an ordinary number would match nothing and fail the test.
    bool operator==(const Cell &o) const {
        return missing == o.missing && (missing || (text == o.text && (number == o.number)));
    }
};
Cell num(double v) { return Cell{false, v, ""}; }
Cell txt(const std::string &s) { return Cell{false, 0, s}; }
const Cell kMissing{true, 0, ""};

// Lets a failed comparison print cells readably. A text that is empty but not missing is printed
// as its number, 0.
std::ostream &operator<<(std::ostream &o, const Cell &c) {
    if (c.missing) return o << "<missing>";
    if (!c.text.empty()) return o << '"' << c.text << '"';
    return o << c.number;
}

struct MatRead : test::MessageEnv {
    test::TempDir dir;
    // The temporary stream closes at the end of its statement, so the file is complete when the
    // reader opens it. A later call with the same name replaces the file.
    int open(const std::string &bytes, const std::string &name = "data.mat") {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return KR_OpenInputFile(handle, kMat, path.c_str());
    }
    std::string error() const { return KR_GetErrorMsg(handle); }
    // The storage kind the reader chose for a variable. The result of var_at is used unchecked, so
    // the index must belong to a variable of the dictionary just read.
    int kind(int i) { return var_at(env, i)->type; }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        // The first empty name marks the end of the variables, so no count is needed.
        for (int i = 0; KR_GetVarName(handle, i)[0] != '\0'; ++i) out.emplace_back(KR_GetVarName(handle, i));
        return out;
    }
    // Every record of the dictionary just read, row by row.
    std::vector<std::vector<Cell>> records() {
        std::vector<std::vector<Cell>> out;
        // Starts a pass over the data and needs a successful KR_ReadDict before it. A failure
        // gives an empty list, which then differs from the expected rows.
        if (KR_InitReadOnly(handle) != 0) return out;
        const int n = static_cast<int>(names().size());
        // Any non-zero result ends the loop, the end of the data as well as an error. A read that
        // breaks off early therefore shows up as missing rows.
        while (KR_ReadRecord(handle) == 0) {
            std::vector<Cell> row;
            for (int i = 0; i < n; ++i) {
                void *value = nullptr;
                int cls = 0;
                const int state = KR_GetVarData(handle, i, &value, &cls);
                // The state is looked at before the value, since a missing value has no number or
                // text to compare. Class 2 is a text and the rest are read as doubles. The value
                // is copied into the row before the next record is read.
                if (state == 1) row.push_back(kMissing);
                else if (cls == 2) row.push_back(txt(static_cast<const char *>(value)));
                else row.push_back(num(*static_cast<double *>(value)));
            }
            out.push_back(row);
        }
        return out;
    }
};

// The smallest Level 5 file: a header and one array, which is then the member read without a call
// of KR_SetMember.
std::string one(const MatBuilder &b, const std::string &array) { return b.header() + array; }

TEST_F(MatRead, PlainMatricesInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big" : "little");
        const MatBuilder b(big);
        // A 3 x 2 double matrix with NaNs of both signs; all NaNs are missing.
        const double nan_positive = std::bit_cast<double>(uint64_t{0x7FF8000000000000});
        // The sign bit is set in this one and not in the other. Both must become missing, so the
        // test for NaN may not compare against a single bit pattern.
        const double nan_matlab = std::bit_cast<double>(uint64_t{0xFFF8000000000000});
        // Values are stored column by column: the first three are col0, the last three col1. Row 2
        // takes the second and the fifth value, a NaN and 5.5.
        ASSERT_EQ(open(one(b, b.matrix("m", 3, 2, {1, nan_positive, 3, nan_matlab, 5.5, -6}))), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 2) << error();
        EXPECT_EQ(names(), (std::vector<std::string>{"col0", "col1"}));
        EXPECT_EQ(kind(0), 6);
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(1), kMissing}, {kMissing, num(5.5)}, {num(3), num(-6)}}));
        KR_CloseFiles(handle);

        // Storage types that need their kinds: narrowing writers never cut them.
        const struct {
            std::string data;
            // Each array declares class 6, double, but stores its value in a narrower or other
            // type, and the kind follows the storage. The kind must hold the type's whole range: a
            // signed byte fits kind 2, but 255 needs kind 3, 65535 is past 32767 and needs kind 4,
            // and 4000000000 is past 2147483647 and becomes a double, kind 6. The 64-bit value
            // 2^63 is a power of two, so the double holds it exactly.
            int kind;
            double value;
        } kinds[] = {
            {b.values<int8_t>(1, {-1}), 2, -1},          {b.values<uint8_t>(2, {255}), 3, 255},
            {b.values<int16_t>(3, {-300}), 3, -300},     {b.values<uint16_t>(4, {65535}), 4, 65535},
            {b.values<int32_t>(5, {-70000}), 4, -70000}, {b.values<uint32_t>(6, {4000000000u}), 6, 4e9},
            {b.values<float>(7, {1.5f}), 5, 1.5},        {b.values<int64_t>(12, {-5}), 6, -5},
            {b.values<uint64_t>(13, {uint64_t{1} << 63}), 6, 9223372036854775808.0},
        };
        for (const auto &k : kinds) {
            SCOPED_TRACE(k.kind);
            ASSERT_EQ(open(one(b, b.array(6, {1, 1}, "v", k.data))), 0) << error();
            ASSERT_EQ(KR_ReadDict(handle), 1) << error();
            EXPECT_EQ(kind(0), k.kind);
            EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(k.value)}}));
            KR_CloseFiles(handle);
        }
    }
}

TEST_F(MatRead, Int64BeyondDoublesWarnsOnce) {
    const MatBuilder b;
    // 2^53 + 1 = 9007199254740993 is the first whole number that a double cannot hold. It lies
    // halfway between two doubles and rounds to 9007199254740992.
    const int64_t big = (int64_t{1} << 53) + 1;
    ASSERT_EQ(open(one(b, b.array(14, {2, 1}, "v", b.values<int64_t>(12, {big, big})))), 0);
    ASSERT_EQ(KR_ReadDict(handle), 1) << error();
    int warnings = 0;
    // Both values are rounded but one message is expected. The count is taken before any record is
    // read, so the warning must be out once the dictionary is read.
    for (const auto &m : messages) warnings += m.text.find("rounded to the nearest double") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(records()[0][0], num(9007199254740992.0));
}

TEST_F(MatRead, ComplexMatrixGivesImaginaryColumns) {
    for (bool big : {false, true}) {
        const MatBuilder b(big);
        // The real parts of all elements come first, then the imaginary parts. The 1 x 2 matrix
        // becomes four variables, each real column followed by its imaginary one, so the record
        // reads 1, 2, 3, -4 and not 1, 3, 2, -4.
        ASSERT_EQ(open(one(b, b.array(6, {1, 2}, "z", b.doubles({1, 3}) + b.doubles({2, -4}), 0x0800))), 0);
        ASSERT_EQ(KR_ReadDict(handle), 4) << error();
        EXPECT_EQ(names(), (std::vector<std::string>{"col0", "col0_i", "col1", "col1_i"}));
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(1), num(2), num(3), num(-4)}}));
        EXPECT_TRUE(saw_containing("is complex"));
        KR_CloseFiles(handle);
    }
}

// One array class, several encodings. The reader has to work out from the data type and the number
// of bytes whether elements are units, characters or single bytes.
TEST_F(MatRead, CharacterMatrices) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big" : "little");
        const MatBuilder b(big);
        // UTF-16 units, gathered column-major; a pair of surrogates spans two elements.
        ASSERT_EQ(open(one(b, b.chars("t", {u"k\u00e9y", u"abc", u"\U0001F600x"}))), 0);
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{txt("k\xc3\xa9y")}, {txt("abc")}, {txt("\xf0\x9f\x98\x80x")}}));
        KR_CloseFiles(handle);
        // miUTF8 holding one character per element in more bytes (scipy, matio).
        ASSERT_EQ(open(one(b, b.array(4, {1, 3}, "u", b.element(16, "k\xc3\xa9y")))), 0);
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{txt("k\xc3\xa9y")}}));
        KR_CloseFiles(handle);
        // Exactly rows x columns UTF-8 bytes (Octave): bytes gathered, then decoded per row.
        ASSERT_EQ(open(one(b, b.array(4, {2, 2}, "o", b.element(16, std::string("\xc3\x61\xa9\x62", 4))))), 0);
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{txt("\xc3\xa9")}, {txt("ab")}}));
        KR_CloseFiles(handle);
        // A character 0 makes the row missing; UTF-32 decodes by the byte order.
        ASSERT_EQ(open(one(b, b.array(4, {2, 1}, "z", b.utf32(std::u32string(U"\u00e9\0", 2))))), 0);
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{txt("\xc3\xa9")}, {kMissing}}));
        KR_CloseFiles(handle);
    }
}

TEST_F(MatRead, CellArraysOfNumbersAndTexts) {
    for (bool big : {false, true}) {
        const MatBuilder b(big);
        // The contents have different storage, a double and a 16-bit integer, and an empty 0 x 0
        // array between them. They must still make one numeric column, with the empty cell as
        // missing.
        const std::string numbers = b.array(1, {3, 1}, "n",
                                            b.matrix("", 1, 1, {1.5}) + b.array(6, {0, 0}, "", "") +
                                                b.array(6, {1, 1}, "", b.values<int16_t>(3, {-1})));
        ASSERT_EQ(open(one(b, numbers)), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(1.5)}, {kMissing}, {num(-1)}}));
        KR_CloseFiles(handle);
        // The texts differ in length and encoding. The blanks behind "one" are dropped from the
        // value.
        const std::string texts =
            b.array(1, {2, 1}, "t", b.chars("", {u"one  "}) + b.array(4, {1, 3}, "", b.latin("two", 16)));
        ASSERT_EQ(open(one(b, texts)), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(kind(0), 1);
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{txt("one")}, {txt("two")}}));
        KR_CloseFiles(handle);
        // Numbers in one column and texts in the next cannot be combined.
        const std::string mixed = b.array(1, {1, 2}, "x", b.matrix("", 1, 1, {1}) + b.chars("", {u"a"}));
        ASSERT_EQ(open(one(b, mixed)), 0) << error();
        EXPECT_EQ(KR_ReadDict(handle), -1);
        EXPECT_NE(error().find("error 1015"), std::string::npos) << error();
    }
}

// A character 0 ends a text: the characters behind it are lost, which is said once per variable
// with its first record; zeros that only pad the text's end say nothing.
TEST_F(MatRead, CellTextsCutAtACharacterZeroAreReported) {
    for (bool big : {false, true}) {
        const MatBuilder b(big);
        // The explicit lengths carry the zeros into the file. Record 1 has zeros at its end only,
        // records 2 and 3 lose "cd" and "yz", and record 4 has none.
        const std::string texts = b.array(
            1, {4, 1}, "t",
            b.chars("", {std::u16string(u"pad\0\0", 5)}) + b.chars("", {std::u16string(u"ab\0cd", 5)}) +
                b.array(4, {1, 4}, "", b.latin(std::string("x\0yz", 4), 16)) + b.chars("", {u"plain"}));
        ASSERT_EQ(open(one(b, texts)), 0) << error();
        // The count below runs over all collected messages, so the report of the first byte order
        // would be counted again in the second.
        messages.clear();
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{txt("pad")}, {txt("ab")}, {txt("x")}, {txt("plain")}}));
        // Two records are cut, but one message must come for the variable, naming record 2, the
        // first of them.
        int cut = 0;
        for (const auto &m : messages)
            if (m.text.find("character 0") != std::string::npos) {
                ++cut;
                EXPECT_NE(m.text.find("variable col0 hold"), std::string::npos) << m.text;
                EXPECT_NE(m.text.find("record 2)"), std::string::npos) << m.text;
            }
        EXPECT_EQ(cut, 1);
        KR_CloseFiles(handle);
    }
}

// Class-system objects: categorical (codes and names), datetime (fmt, tz) and string arrays.
struct Objects {
    // The description is kept apart from the finished bytes, so a test can change a cell or a
    // block before the subsystem is built. The references in refs stay valid, since they hold just
    // object and class numbers.
    MatBuilder::Mcos mcos;
    std::string refs;
};

Objects sample_objects(const MatBuilder &b) {
    Objects o;
    MatBuilder::Mcos &m = o.mcos;
    // 1 categorical 2 codes 3 categoryNames 4 datetime 5 data 6 fmt 7 tz 8 string 9 any
    m.names = {"categorical", "codes", "categoryNames", "datetime", "data", "fmt", "tz", "string", "any"};
    m.classes = {{0, 1}, {0, 4}, {0, 8}};
    // Block 1 serves the categorical: codes in cell 0, names in cell 1. Block 2 serves the
    // datetime: data, format and time zone in cells 2, 3 and 4.
    m.blocks4 = {{{2, 1, 0}, {3, 1, 1}}, {{5, 1, 2}, {6, 1, 3}, {7, 1, 4}}};
    m.blocks2 = {{{9, 1, 5}}};
    // Objects 1 and 2 take region-4 blocks 1 and 2; object 3, the string, takes region-2 block 1,
    // whose "any" property is cell 5.
    m.objects = {{1, 0, 1, 1}, {2, 0, 2, 2}, {3, 1, 0, 3}};
    const std::u16string texts = u"lohi";
    // Days from 1970: -25569.75 (1899-12-29 06:00) and 25000.5 (2038-06-13 12:00).
    const double day = 86400000.0;
    // Of the codes 1, 0, 2, 3 only 1 and 2 have a name in the next cell. In the string array the
    // seventh word holds three 16-bit units from its low end upwards: 0061, d83d, de00; its top 16
    // bits are unused.
    m.cells = {
        b.array(9, {4, 1}, "", b.values<uint8_t>(2, {1, 0, 2, 3})),
        b.array(1, {2, 1}, "", b.chars("", {u"lo"}) + b.chars("", {u"high"})),
        b.matrix("", 2, 1, {-25569.75 * day, 25000.5 * day}),
        b.chars("", {u"yyyy-MM-dd"}),
        b.chars("", {u"Europe/Berlin"}),
        // Strings: 2 x 1, lengths 0 and 3: "" and "a" + U+1F600 as a surrogate pair.
        b.array(15, {1, 7}, "", b.values<uint64_t>(13, {1, 2, 2, 1, 0, 3, 0x0000de00d83d0061ull})),
    };
    o.refs = b.reference("cat", "categorical", 1) + b.reference("when", "datetime", 2, 2) +
             b.reference("str", "string", 3, 3);
    return o;
}

TEST_F(MatRead, ObjectsBecomeVariables) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big" : "little");
        const MatBuilder b(big);
        Objects o = sample_objects(b);
        if (big) {
            // The string array's units are 16-bit numbers packed in 64-bit words: in a big-endian
            // file the text follows the words' own byte order.
            o.mcos.cells[5] = b.array(15, {1, 7}, "", b.values<uint64_t>(13, {1, 2, 2, 1, 0, 3, 0x0061d83dde000000ull}));
        }
        const std::string file = b.header() + o.refs + b.subsystem(o.mcos);
        ASSERT_EQ(open(file), 0) << error();
        // The three objects are read in turn from one open file, so each KR_SetMember has to
        // replace the dictionary of the member before it.
        ASSERT_EQ(KR_SetMember(handle, "cat"), 0);
        ASSERT_EQ(KR_ReadDict(handle), 2) << error();
        EXPECT_EQ(names(), (std::vector<std::string>{"Codes", "CategoricalNames"}));
        // Code 0 means no category and code 3 lies past the two names. Both give a missing code as
        // well as a missing name.
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{
                                 {num(1), txt("lo")}, {kMissing, kMissing}, {num(2), txt("high")}, {kMissing, kMissing}}));

        ASSERT_EQ(KR_SetMember(handle, "when"), 0);
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(kind(0), 9);
        // The result counts days from 1899-12-30, which is 25569 days before 1970. The second date
        // is a plain sum, 50569.5. The first lies before that day: the sum is -0.75, which is day
        // -1 at 06:00, and it is written as -1 with the time of day .25 behind it, so -1.25.
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(-1.25)}, {num(25000.5 + 25569)}}));
        int count = 0;
        ASSERT_EQ(KR_GetDatasetExtAttrCount(handle, &count), 0);
        std::vector<std::string> attrs;
        for (int k = 0; k < count; ++k) {
            const char *name = nullptr, *text = nullptr;
            int length = 0;
            KR_GetDatasetExtAttrName(handle, k, &name, &length);
            KR_GetDatasetExtAttrStrValue(handle, k, &text, &length);
            attrs.push_back(std::string(name) + "=" + text);
        }
        // Format and time zone have no place in the records, so they are passed on as attributes
        // of the dataset, the format first.
        EXPECT_EQ(attrs, (std::vector<std::string>{"DATETIME FORMAT=yyyy-MM-dd", "TIMEZONE=Europe/Berlin"}));

        ASSERT_EQ(KR_SetMember(handle, "str"), 0);
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        // The string of length 0 becomes a missing value, not an empty text. In the second, three
        // units give two characters, as the last two are a surrogate pair.
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{kMissing}, {txt("a\xf0\x9f\x98\x80")}}));
        KR_CloseFiles(handle);
    }
}

// Damaged copies of the objects and arrays: each gives its code.
TEST_F(MatRead, DamagedMembersGiveTheirCodes) {
    const MatBuilder b;
    struct Case {
        std::string name;
        // Changes the description before the file is built, so the container around the damage
        // stays well formed and the check inside the member has to find it.
        std::function<void(Objects &)> change;
        int code;
    };
    // For the categorical: no codes property (418), no names (419), names in a 2 x 2 cell array
    // (730), nine codes declared but one stored (416). For the datetime: data of class single
    // (405), a number as time zone (401). For the string: data that is not 64-bit words (1011), an
    // altered first word (1007), an altered number of dimensions (1006), a dimension of 0 (1005),
    // a length of 99 without the text (1008), and the data under a name other than "any" (1002).
    const std::vector<Case> cases = {
        {"cat", [](Objects &o) { o.mcos.blocks4[0] = {{3, 1, 1}}; }, 418},
        {"cat", [](Objects &o) { o.mcos.blocks4[0] = {{2, 1, 0}}; }, 419},
        {"cat", [&](Objects &o) {
             const std::string a = b.chars("", {u"a"});
             o.mcos.cells[1] = b.array(1, {2, 2}, "", a + a + a + a);
         },
         730},
        {"cat", [&](Objects &o) { o.mcos.cells[0] = b.array(9, {9, 1}, "", b.values<uint8_t>(2, {1})); }, 416},
        {"when", [&](Objects &o) { o.mcos.cells[2] = b.array(7, {1, 1}, "", b.values<float>(7, {1.0f})); }, 405},
        {"when", [&](Objects &o) { o.mcos.cells[4] = b.matrix("", 1, 1, {1}); }, 401},
        {"str", [&](Objects &o) { o.mcos.cells[5] = b.matrix("", 1, 1, {1}); }, 1011},
        {"str", [&](Objects &o) { o.mcos.cells[5] = b.array(15, {1, 4}, "", b.values<uint64_t>(13, {2, 2, 1, 1})); },
         1007},
        {"str", [&](Objects &o) { o.mcos.cells[5] = b.array(15, {1, 4}, "", b.values<uint64_t>(13, {1, 3, 1, 1})); },
         1006},
        {"str", [&](Objects &o) { o.mcos.cells[5] = b.array(15, {1, 4}, "", b.values<uint64_t>(13, {1, 2, 0, 1})); },
         1005},
        {"str", [&](Objects &o) { o.mcos.cells[5] = b.array(15, {1, 5}, "", b.values<uint64_t>(13, {1, 2, 1, 1, 99})); },
         1008},
        {"str", [](Objects &o) { o.mcos.blocks2[0] = {{5, 1, 5}}; }, 1002},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // A new sample for each case, so that no change carries over into the next.
        Objects o = sample_objects(b);
        c.change(o);
        ASSERT_EQ(open(b.header() + o.refs + b.subsystem(o.mcos)), 0) << error();
        ASSERT_EQ(KR_SetMember(handle, c.name.c_str()), 0);
        EXPECT_EQ(KR_ReadDict(handle), -1);
        // The export reports each failure as -1; the code that tells them apart is kept in the
        // environment.
        EXPECT_EQ(env->transfer.last_module_error, c.code) << error();
        KR_CloseFiles(handle);
    }
    // Plain arrays whose values do not fit their element.
    const std::string short_data = b.array(6, {4, 1}, "m", b.doubles({1, 2}));
    ASSERT_EQ(open(one(b, short_data)), 0);
    EXPECT_EQ(KR_ReadDict(handle), -1);
    EXPECT_EQ(env->transfer.last_module_error, 518);
    // No rows and two billion columns: nothing to hold, no variables made.
    ASSERT_EQ(open(one(b, b.array(6, {0, INT32_MAX}, "wide", b.doubles({})))), 0);
    EXPECT_EQ(KR_ReadDict(handle), -1);
    EXPECT_EQ(env->transfer.last_module_error, 518);
    ASSERT_EQ(open(one(b, b.array(6, {0, 0}, "e", ""))), 0);
    EXPECT_EQ(KR_ReadDict(handle), -1);
    EXPECT_EQ(env->transfer.last_module_error, 520);
    EXPECT_TRUE(saw("Error:\tThe matrix  \"e\" could not be parsed due to unsupported type or it is empty"));
}

TEST_F(MatRead, CallerKindTwoKeepsTheReaderAfterAFailure) {
    const MatBuilder b;
    ASSERT_EQ(open(b.header() + b.array(6, {0, 0}, "e", "") + b.matrix("ok", 1, 1, {7})), 0);
    // Set after the open and before the failing read, since the setting decides what a failed
    // KR_ReadDict does with the reader.
    caller_kind(env) = 2;
    // No member has been chosen, so the first one is read: the empty matrix "e".
    EXPECT_EQ(KR_ReadDict(handle), -1);
    ASSERT_EQ(KR_SetMember(handle, "ok"), 0) << "the reader stays open";
    ASSERT_EQ(KR_ReadDict(handle), 1) << error();
    EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(7)}}));
    // Going back to the start needs no new KR_ReadDict; records() starts the pass again with
    // KR_InitReadOnly.
    ASSERT_EQ(KR_RestorePosn(handle), 0);
    EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(7)}})) << "a second pass reads the same";
}

// ---- Level 4 ----

TEST_F(MatRead, Level4Matrices) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big" : "little");
        const MatBuilder b(big);
        // The thousands digit of a Level 4 type number tells the byte order: 0 for little-endian,
        // 1 for big-endian.
        const int m = big ? 1000 : 0;
        std::string values;
        // Again column by column: 1 and NaN are col1, 3 and -4.5 are col2. The names start at 1
        // here, while those of Level 5 matrices start at 0.
        for (double v : {1.0, kNaN, 3.0, -4.5}) values += b.put(v);
        ASSERT_EQ(open(test::mat4_matrix(big, m, "x", 2, 2, values)), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 2) << error();
        EXPECT_EQ(names(), (std::vector<std::string>{"col1", "col2"}));
        EXPECT_EQ(kind(0), 6);
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(1), num(3)}, {kMissing, num(-4.5)}}));
        ASSERT_EQ(KR_RestorePosn(handle), 0);
        EXPECT_EQ(records().size(), 2u) << "the columns load again";
        KR_CloseFiles(handle);

        // Precisions by the published type number: P in the tens.
        const struct {
            int p;
            std::string data;
            int kind;
            double value;
        } precisions[] = {{1, b.put(1.5f), 5, 1.5},
                          {2, b.put(int32_t{-70000}), 4, -70000},
                          {3, b.put(int16_t{-2}), 3, -2},
                          {4, b.put(uint16_t{65535}), 4, 65535},
                          {5, std::string(1, '\xfe'), 3, 254}};
        for (const auto &p : precisions) {
            SCOPED_TRACE(p.p);
            // The type number is put together digit by digit: a big-endian matrix of 16-bit
            // integers is 1000 + 10 x 3 = 1030. The kinds match those of the same storage types in
            // Level 5, such as 3 for an unsigned byte, shown by 254.
            ASSERT_EQ(open(test::mat4_matrix(big, m + 10 * p.p, "x", 1, 1, p.data)), 0) << error();
            ASSERT_EQ(KR_ReadDict(handle), 1) << error();
            EXPECT_EQ(kind(0), p.kind);
            EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(p.value)}}));
            KR_CloseFiles(handle);
        }
    }
}

TEST_F(MatRead, Level4ComplexSlotsHoldBothParts) {
    const MatBuilder b;
    // The four values are both real parts, then both imaginary parts. The matrix gives two
    // variables, not four as in Level 5: each slot holds a pair.
    ASSERT_EQ(open(test::mat4_matrix(false, 0, "z", 1, 2, b.put(1.0) + b.put(2.0), b.put(-1.0) + b.put(kNaN))), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2) << error();
    ASSERT_EQ(KR_InitReadOnly(handle), 0) << error();
    ASSERT_EQ(KR_ReadRecord(handle), 0);
    Variable *first = env->transfer.variables;
    double real, imag;
    // Read straight from the record buffer, because the imaginary part lies 8 bytes behind the
    // real one in the same slot.
    std::memcpy(&real, env->transfer.record_buffer + first->offset, 8);
    std::memcpy(&imag, env->transfer.record_buffer + first->offset + 8, 8);
    EXPECT_EQ(real, 1.0);
    EXPECT_EQ(imag, -1.0);
    // The second element has the real part 2 and a NaN as imaginary part, and that is enough to
    // make it missing.
    EXPECT_EQ(first->next->missing_now, kMissingSystem) << "missing when either part is";
    EXPECT_TRUE(saw_containing("outputs other than a MATLAB Level 4 file keep their real parts only"));
}

TEST_F(MatRead, Level4Refusals) {
    const MatBuilder b;
    const struct {
        std::string file;
        // Part of the expected message, searched for in the whole text. Several cases share one
        // message, so the trace alone does not tell them apart.
        std::string message;
    } cases[] = {
        {test::mat4_matrix(false, 2, "s", 1, 1, b.put(1.0)), "Only Full Numeric Matrices are supported"},
        {test::mat4_matrix(false, 1002, "s", 1, 1, b.put(1.0)), "Only Full Numeric Matrices are supported"},
        {b.i32(0x00060000) + test::mat4_matrix(false, 0, "x", 1, 1, b.put(1.0)).substr(4),
         "invalid type - corrupted file"},
        {b.i32(0x00000004 | 0x0A000000) + test::mat4_matrix(false, 0, "x", 1, 1, b.put(1.0)).substr(4),
         "Unsupported Numeric Type"},
        {test::mat4_matrix(false, 0, "x", 0, 1, ""), "Input file contains 0 records"},
        {test::mat4_matrix(false, 0, "x", 1, 0, b.put(1.0)), "Input file contains 0 variables"},
        {test::mat4_matrix(false, 0, "x", 2, 2, b.put(1.0)), "The input file is either truncated or corrupted"},
        {std::string("ABCD") + std::string(40, 'x'), "The input file is either truncated or corrupted"},
        // Rows x columns past 2^64 must not wrap around the size check.
        {test::mat4_matrix(false, 0, "x", INT32_MIN, INT32_MIN, b.put(1.0)),
         "The input file is either truncated or corrupted"},
    };
    // The open accepts all of these files; the refusal comes when the dictionary is read. The 2 x
    // 2 case needs 32 bytes of data and has 8. In the last case both dimensions are -2^31: their
    // product is 2^62, and at 8 bytes a value that makes 2^65, which is 0 in 64-bit arithmetic and
    // would pass a simple size comparison.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_EQ(open(c.file), 0) << error();
        EXPECT_EQ(KR_ReadDict(handle), -1);
        EXPECT_NE(error().find(c.message), std::string::npos) << error();
        KR_CloseFiles(handle);
    }
}

}  // namespace
}  // namespace kr
