// The SPSS system file writer, checked on the bytes it writes: header, variable records, value
// labels, extension records and the bytecode of the cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/sav_file_view.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

// Each test fills `input` with columns and rows, then calls install() so that the variables exist
// in `env`. Only after that can var() reach them to add labels, attributes or missing values.
// write() then runs the whole transfer, so whatever shapes the dictionary has to be set before it.
struct SavWriteTest : WriterFixture {
    std::string path = dir.file("out.sav");

    // Appends to the columns already in `input`, so a test that loops must reset `input` first.
    // The default kDecimalsNone stands for "no decimals stated", which differs from a stated 0.
    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = kDecimalsNone) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    // The rows are complete before this call in each test; later changes go to the variables, not
    // to `input`.
    void install() { install_scripted_input(env, &input); }
    Variable *var(int i) { return var_at(env, i); }

    // The text is duplicated with the environment's allocator, so callers may pass a temporary.
    // The length is kept apart in bytes, not characters, and this is what the cutting tests count
    // in.
    void label(Variable *v, const char *text) {
        v->label = mem_strdup(env, text);
        v->label_length = static_cast<uint32_t>(std::strlen(text));
    }
    // Gives the variable a new label array from the environment's memory. The count is held in 16
    // bits, and the labels keep the order in which they are listed.
    void number_labels(Variable *v, std::vector<std::pair<double, std::string>> labels) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, labels.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            v->labels[i].value = labels[i].first;
            v->labels[i].label = mem_strdup(env, labels[i].second.c_str());
            v->labels[i].label_length = static_cast<int32_t>(labels[i].second.size());
        }
    }
    // Here the key is a text with a byte length of its own, so it may be longer or shorter than
    // the variable's width; the subtype 21 test uses both.
    void string_labels(Variable *v, std::vector<std::pair<std::string, std::string>> labels) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, labels.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            v->labels[i].value_text = mem_strdup(env, labels[i].first.c_str());
            v->labels[i].value_length = static_cast<int32_t>(labels[i].first.size());
            v->labels[i].label = mem_strdup(env, labels[i].second.c_str());
            v->labels[i].label_length = static_cast<int32_t>(labels[i].second.size());
        }
    }
    void attribute(Variable *v, const char *name, const char *text) {
        attr_add_text(env, &v->extended_attributes, name, text, kAttrVariableKind);
    }

    // Writes the scripted rows as format 22 and answers the file's bytes.
    SavFileView write() {
        // The stored message may be null, and a null char pointer must not be streamed, hence the
        // empty text in its place.
        EXPECT_EQ(KR_OpenOutFile(handle, 22, path.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
        const int n = KR_TransferAllRecords(handle);
        // EXPECT_ is needed here because the ASSERT_ macros return without a value, which a
        // function returning a SavFileView cannot do. After a failed step the function goes on,
        // and the tests check f.error before they look at the contents.
        EXPECT_EQ(n, static_cast<int>(input.rows.size()));
        // The file is read back only after closing, since output may still be on its way to the
        // disk until then.
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        return SavFileView(test::read_file_bytes(path));
    }
};

TEST_F(SavWriteTest, DefaultFileHasHeaderDictionaryAndCases) {
    column("age", kTypeDouble);
    column("name", kTypeString, 10);
    input.rows = {{1.0, "ann"}, {2.5, "bob"}};
    install();
    label(var(0), "Age in years");
    number_labels(var(0), {{1, "one"}, {2, "two"}});
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    // The view also holds the raw bytes, so the magic text is checked without the parser in
    // between.
    EXPECT_EQ(std::string(f.bytes.begin(), f.bytes.begin() + 4), "$FL2");
    EXPECT_EQ(f.product.substr(0, 20), "@(#) Written by SPSS");
    EXPECT_EQ(f.product.find_first_not_of(' ', 20), std::string::npos);
    EXPECT_EQ(f.layout_code, 2);
    EXPECT_FALSE(f.swapped);
    EXPECT_EQ(f.compression, 1);
    EXPECT_EQ(f.case_size, 3);  // one unit for the number, two for the string
    EXPECT_EQ(f.case_count, 2);
    EXPECT_EQ(f.bias, 100.0);
    ASSERT_EQ(f.variables.size(), 3u);
    EXPECT_EQ(f.variables[0].name, "AGE     ");
    EXPECT_EQ(f.variables[0].label, "Age in years");
    // A print format packs type, width and decimals into one byte each: 0x050802 is type 5 (F),
    // width 8, decimals 2. The string's 0x010A00 below is type 1 (A), width 10.
    EXPECT_EQ(f.variables[0].print, 0x050802u);  // F8.2: a double without decimals gets 2
    EXPECT_EQ(f.variables[1].type, 10);
    EXPECT_EQ(f.variables[1].print, 0x010A00u);
    // A string of 10 bytes needs two units of 8. Its second unit has a variable record of type -1,
    // which is why two columns give three records.
    EXPECT_EQ(f.variables[2].type, -1);
    ASSERT_EQ(f.label_sets.size(), 1u);
    EXPECT_EQ(f.label_sets[0].labels[1].second, "two");
    // The indexes count variable records from 1, continuation records included.
    EXPECT_EQ(f.label_sets[0].indexes, std::vector<int32_t>{1});
    // Version 16: machine integers, long names, display parameters and the encoding.
    std::vector<int32_t> subtypes;
    for (const auto &e : f.extensions) subtypes.push_back(e.subtype);
    EXPECT_EQ(subtypes, (std::vector<int32_t>{3, 13, 11, 20}));
    // The seventh integer is the byte order: 2 here, 1 in the reversed file further down. The last
    // is the code page 65001, which is UTF-8 and must agree with the name in extension 20.
    EXPECT_EQ(f.ints(*f.extension(3)), (std::vector<int32_t>{16, 0, 0, 720, 1, 1, 2, 65001}));
    EXPECT_EQ(f.extension(13)->data, "AGE=age\tNAME=name");
    EXPECT_EQ(f.extension(20)->data, "UTF-8");
    // 1 -> code 101; "ann" -> 253 and a blank unit; 2.5 -> 253; "bob" ...; end.
    EXPECT_EQ(f.codes, (std::vector<int>{101, 253, 254, 253, 253, 254, 252, 0}));
}

// The codes of the numbers, in the order of the file's units.
std::vector<int> unit_codes(const SavFileView &f) {
    // f.codes also holds the end code and the zeros that fill the last block; the units leave
    // these out, so tests can list exactly one code per value or string piece.
    std::vector<int> out;
    for (const auto &u : f.units) out.push_back(u.code);
    return out;
}

TEST_F(SavWriteTest, NumbersTakeTheCodeTableAndNaNIsSystemMissing) {
    column("x", kTypeDouble);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A whole number n from -99 to 151 is written as code n + 100, so -99 gives 1 and 151 gives
    // 251. One step further on either side would collide with 0 (filler) and 252 (end), so -100
    // and 152 take code 253 with 8 raw bytes, as does the fraction 2.5. Both NaN and a missing
    // value become 255.
    input.rows = {{0.0}, {-99.0}, {151.0}, {152.0}, {-100.0}, {2.5}, {nan}, {-0.0}, {ScriptedValue::missing_value()}};
    install();
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    // Code 100 reads back as +0: a negative zero keeps its sign in its own 8 bytes.
    EXPECT_EQ(unit_codes(f), (std::vector<int>{100, 1, 251, 253, 253, 253, 255, 253, 255}));
    EXPECT_TRUE(std::signbit(f.units[7].number(false)));
    EXPECT_EQ(f.units[3].number(false), 152.0);
    EXPECT_EQ(f.units[4].number(false), -100.0);
    EXPECT_EQ(f.units[5].number(false), 2.5);
    // Nine codes: the first block holds eight, the ninth opens the next, which the end code closes.
    EXPECT_EQ(f.codes.size(), 16u);
    // Indexes 0 to 8 are the nine values, so the end code stands at index 9 and six zeros fill the
    // block up to 16.
    EXPECT_EQ(f.codes[9], 252);
}

TEST_F(SavWriteTest, EndCodeFillsTheLastBlock) {
    struct Case {
        int numbers;
        std::vector<int> tail;  // the codes from the last block on
    };
    // Codes come in blocks of eight. Seven numbers leave one place, which the end code takes;
    // eight fill their block, so the end code opens another with seven zeros behind it; three
    // leave room for the end code and four zeros.
    const std::vector<Case> cases = {
        {7, {101, 101, 101, 101, 101, 101, 101, 252}},
        {8, {252, 0, 0, 0, 0, 0, 0, 0}},
        {3, {101, 101, 101, 252, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.numbers);
        SetUp();
        // column() only appends, so without the reset the second case would have 7 + 8 columns
        // instead of 8.
        input = ScriptedInput{};
        std::vector<ScriptedValue> row;
        for (int i = 0; i < c.numbers; ++i) {
            column(("v" + std::to_string(i)).c_str(), kTypeDouble);
            row.emplace_back(1.0);
        }
        input.rows = {row};
        install();
        const SavFileView f = write();
        ASSERT_EQ(f.error, "");
        // The code list is made of whole blocks, so its last eight entries are the last block.
        EXPECT_EQ(std::vector<int>(f.codes.end() - 8, f.codes.end()), c.tail);
        TearDown();
    }
    // The loop ends with the fixture torn down. gtest runs TearDown() once more after the body,
    // and this call gives it something to undo.
    SetUp();
}

// The cases' bytecode goes to the file many blocks at a time; blocks of every size (compressed
// codes only, or up to eight raw units) must come out whole and in order across those writes.
TEST_F(SavWriteTest, ManyCasesKeepEveryUnitInOrder) {
    column("x", kTypeDouble);
    column("n", kTypeDouble);
    column("s", kTypeString, 12);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr int kRows = 6000;
    std::vector<int> want;
    for (int i = 0; i < kRows; ++i) {
        // Rows divisible by 3 carry NaN (code 255, no raw bytes). In the others the added 0.5
        // rules out a table code, so the value needs its 8 bytes. Together with the other columns
        // this varies the number of raw units from block to block.
        const bool raw = i % 3 != 0;
        // The text has at most 8 bytes up to row 1428 ("text9996") and 9 from row 1429
        // ("text10003"). The second unit of the string is therefore blank in the early rows and
        // holds one digit in the later ones.
        const std::string text = i % 5 == 0 ? std::string() : "text" + std::to_string(i * 7);
        input.rows.push_back({raw ? i + 0.5 : ScriptedValue(nan), static_cast<double>(i % 200), text.c_str()});
        want.push_back(raw ? 253 : 255);
        // The values 0 to 151 fit the code table, 152 to 199 do not: row 151 gives 251, row 152
        // gives 253.
        want.push_back(i % 200 <= 151 ? i % 200 + 100 : 253);
        want.push_back(text.empty() ? 254 : 253);
        want.push_back(text.size() > 8 ? 253 : 254);
    }
    install();
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(unit_codes(f), want);
    size_t u = 0;
    // Each row has four units: one for x, one for n and two for the 12 bytes of s. Only raw units
    // are compared here, since the list of codes above has already settled the others.
    for (int i = 0; i < kRows; ++i, u += 4) {
        if (i % 3 != 0) {
            ASSERT_EQ(f.units[u].number(false), i + 0.5) << i;
        }
        if (i % 200 > 151) {
            ASSERT_EQ(f.units[u + 1].number(false), i % 200) << i;
        }
        if (i % 5 != 0) {
            std::string text = "text" + std::to_string(i * 7);
            text.resize(16, ' ');
            // A unit with code 254 stands for eight blanks that are not stored, so they are put
            // back before the comparison with the text padded to 16 bytes.
            ASSERT_EQ(f.units[u + 2].raw + (f.units[u + 3].code == 253 ? f.units[u + 3].raw : "        "), text) << i;
        }
    }
}

TEST_F(SavWriteTest, StringsGoOutAsUnitsOfTextOrBlanks) {
    column("s", kTypeString, 16);
    column("e", kTypeString, 8);
    input.rows = {{"AB", ""}};
    install();
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    // "AB" fills the first unit and is padded with blanks there. The second unit of s and the
    // empty e are blank throughout, so each is just code 254.
    EXPECT_EQ(unit_codes(f), (std::vector<int>{253, 254, 254}));
    EXPECT_EQ(f.units[0].raw, "AB      ");
}

TEST_F(SavWriteTest, DatesAndTimesAreSecondsSince1582) {
    column("d", kTypeDate, 10);
    column("t", kTypeTime, 8);
    column("dt", kTypeDateTime, 20);
    // Dates come in as days counted from 1899-12-30, with the time of day as a fraction; 36526 is
    // 2000-01-01.
    input.rows = {{36526.0, 0.5, 36526.25}, {-0.5, 4.5, 0.0}};
    install();
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(unit_codes(f), (std::vector<int>{253, 253, 253, 253, 253, 253}));
    // Day 0 of the input lies 115859 days after the start of the file's calendar: (36526 + 115859)
    // * 86400 = 13166064000. Times get no such offset, so 0.5 is simply 43200.
    EXPECT_EQ(f.units[0].number(false), 13166064000.0);
    EXPECT_EQ(f.units[1].number(false), 43200.0);
    EXPECT_EQ(f.units[2].number(false), 13166064000.0 + 21600.0);
    // The fraction of a negative date counts forward from its day. A plain multiplication would
    // give 115858.5 days, noon of the day before.
    EXPECT_EQ(f.units[3].number(false), 115859.0 * 86400.0 + 43200.0);  // -0.5 is noon of 1899-12-30
    EXPECT_EQ(f.units[4].number(false), 4.5 * 86400.0);  // a duration keeps its days
    EXPECT_EQ(f.units[5].number(false), 115859.0 * 86400.0);
    // DATE and TIME at least 12 wide, DATETIME keeps its 20.
    EXPECT_EQ(f.variables[0].print >> 8, 0x140Cu);
    EXPECT_EQ(f.variables[1].print >> 8, 0x150Cu);
    EXPECT_EQ(f.variables[2].print >> 8, 0x1614u);
    // Display widths of dates are 20, right aligned.
    EXPECT_EQ(f.ints(*f.extension(11)), (std::vector<int32_t>{3, 20, 1, 3, 20, 1, 3, 20, 1}));
}

TEST_F(SavWriteTest, ThreeHundredByteStringBecomesTwoSegments) {
    column("comment", kTypeString, 300);
    column("n", kTypeDouble);
    std::string value(290, 'x');
    // The digits at the end make the last bytes distinguishable, so a loss or shift at the cut
    // between the segments shows up.
    value += "0123456789";
    input.rows = {{value.c_str(), 5.0}};
    install();
    label(var(0), "Remarks");
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    // 255 and 31 continuations, 48 and 5 continuations, the number.
    ASSERT_EQ(f.variables.size(), 32u + 6u + 1u);
    EXPECT_EQ(f.variables[0].type, 255);
    EXPECT_EQ(f.variables[0].name, "COMMENT ");
    EXPECT_EQ(f.variables[0].print, 0x01FF00u);
    // The first segment takes 255 of the 300 bytes. The 45 left are rounded up to a multiple of 8,
    // giving a width of 48 and six records.
    EXPECT_EQ(f.variables[32].type, 48);
    EXPECT_EQ(f.variables[32].print, 0x013000u);
    EXPECT_NE(f.variables[32].name, f.variables[0].name);
    EXPECT_EQ(f.case_size, 32 + 6 + 1);
    // The length 15 is passed because the data contains a zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(f.extension(14)->data, std::string("COMMENT=00300\0\t", 15));
    EXPECT_EQ(f.extension(13)->data, "COMMENT=comment\tN=n");
    // Subtype 11: one triple per segment and the number.
    EXPECT_EQ(f.extension(11)->count, 9);
    // The value: 255 bytes in the first segment (and a blank), 45 in the second.
    std::string first, second;
    for (size_t i = 0; i < 32; ++i) first += f.units[i].code == 253 ? f.units[i].raw : std::string(8, ' ');
    for (size_t i = 32; i < 38; ++i) second += f.units[i].code == 253 ? f.units[i].raw : std::string(8, ' ');
    // 255 bytes occupy 32 units, or 256 bytes. The last byte of the 32nd unit is filler and not
    // part of the value, so the second segment goes on with byte 256 of the text.
    EXPECT_EQ(first, value.substr(0, 255) + " ");
    EXPECT_EQ(second, value.substr(255) + "   ");
    EXPECT_EQ(f.units[38].code, 105);
}

TEST_F(SavWriteTest, OldVersionCutsWhatItCannotHold) {
    KR_SetOption(handle, kOptOutputVersion, 11, nullptr);
    column("long", kTypeString, 300);
    column("code", kTypeDouble);
    column("tag", kTypeString, 20);
    // The values are shorter than their columns; the cuts checked below come from the declared
    // widths and the label lengths.
    input.rows = {{std::string(200, 'a').c_str(), 1.0, "x"}};
    install();
    number_labels(var(1), {{1, std::string(80, 'L')}});
    string_labels(var(2), {{"x", "ex"}});
    label(var(1), std::string(130, 'v').c_str());
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.variables[0].type, 255);
    EXPECT_TRUE(logged("The width of the variable long was truncated to 255 bytes, since this is the max. string "
                       "length, supported by SPSS. The output file can be invalid.11"));
    EXPECT_TRUE(logged("Variable TAG has lost the assigned value lables since SPSS 11 does not allow labeling string "
                       "variables, wider than 8 bytes."));
    // Only the set of "code" remains, as "tag" is 20 bytes wide and loses its labels. For this
    // version the value label is cut from 80 to 60 bytes and the variable label from 130 to 120.
    ASSERT_EQ(f.label_sets.size(), 1u);
    EXPECT_EQ(f.label_sets[0].labels[0].second, std::string(60, 'L'));
    // Index 32 is "code": the string before it, cut to 255 bytes, has 32 records.
    EXPECT_EQ(f.variables[32].label, std::string(120, 'v'));
    EXPECT_EQ(f.extension(3), nullptr);
    EXPECT_EQ(f.extension(11), nullptr);
    EXPECT_EQ(f.extension(20), nullptr);
    EXPECT_EQ(f.extension(21), nullptr);
    // Of the extension records checked here, only the long names remain for version 11.
    ASSERT_NE(f.extension(13), nullptr);
}

TEST_F(SavWriteTest, LabelsOfLongStringsGoToSubtype21) {
    column("tag", kTypeString, 40);
    input.rows = {{"short"}};
    install();
    const std::string long_value(50, 'q');
    // One key is longer than the 40 bytes of the variable and one is shorter, so both cutting and
    // padding are covered.
    string_labels(var(0), {{long_value, "too long"}, {std::string(30, 'w'), "thirty"}});
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    // The ordinary label records hold values of 8 bytes, so a string 40 bytes wide has to use
    // subtype 21 alone.
    EXPECT_TRUE(f.label_sets.empty());
    ASSERT_NE(f.extension(21), nullptr);
    const std::string &d = f.extension(21)->data;
    std::string expected;
    // Appends the four bytes as they lie in memory, so the expected data is in the byte order of
    // the machine running the test.
    auto i32 = [&](int32_t v) { expected.append(reinterpret_cast<const char *>(&v), 4); };
    // The record holds the name with its length, the variable's width and the number of labels.
    // Then each label has the value's length and bytes, followed by the label's length and bytes.
    // Both values are stored with length 40: the 50 letters are cut, the 30 are filled with 10
    // blanks.
    i32(3), expected += "tag", i32(40), i32(2);
    i32(40), expected += std::string(40, 'q'), i32(8), expected += "too long";
    i32(40), expected += std::string(30, 'w') + std::string(10, ' '), i32(6), expected += "thirty";
    EXPECT_EQ(d, expected);
    EXPECT_TRUE(logged("The length of value of the value label, assigned to the variable [TAG]will be truncated because "
                       "it exceedes the width of the column (40) bytes."));
}

// Decimals that a file's format stated stay, 0 included; the floating kinds get 2 only where no
// input gave any: none stated, or the 0 of delimited text and of a caller-built dictionary. The
// width then makes room for a digit and the point (F3 with 2 decimals showed 2 as "2.0").
TEST_F(SavWriteTest, StatedDecimalsStayAndOnlyMissingOnesBecomeTwo) {
    // The prints follow the order of the columns. For "code", F3 with two decimals would leave no
    // room for a digit, so 0x050300 becomes 0x050402. "count" is an integer type and keeps its 0
    // in all three cases. The last case shares its input format with the first, so the transfer
    // mode alone makes the difference.
    const struct {
        const char *source;
        int32_t input_id, transfer_mode;
        std::vector<uint32_t> prints;
    } cases[] = {
        {"a file's formats", 50, 0, {0x050400, 0x050300, 0x050802, 0x050803, 0x050600}},
        {"delimited text", 18, 0, {0x050402, 0x050402, 0x050802, 0x050803, 0x050600}},
        {"caller-built", 50, 2, {0x050402, 0x050402, 0x050802, 0x050803, 0x050600}},
    };
    for (const auto &c : cases) {
        input = ScriptedInput{};
        column("id", kTypeDouble, 4, 0);
        column("code", kTypeFloat, 3, 0);
        column("amount", kTypeDouble, 8, kDecimalsNone);
        column("rate", kTypeDouble, 8, 3);
        column("count", kTypeLong, 6, 0);
        input.rows = {{1.0, 2.0, 3.5, 0.125, 7.0}};
        install();
        env->transfer.input_format_id = c.input_id;
        env->transfer.transfer_mode = c.transfer_mode;
        const SavFileView f = write();
        ASSERT_EQ(f.error, "") << c.source;
        std::vector<uint32_t> prints;
        for (const auto &v : f.variables) prints.push_back(v.print);
        EXPECT_EQ(prints, c.prints) << c.source;
        // Without the file of the previous case on the disk, a failed open cannot go unnoticed by
        // reading old results.
        std::remove(path.c_str());
    }
}

TEST_F(SavWriteTest, ReversedByteOrderReversesNumbersButNotText) {
    // Has to be set before write() opens the output file.
    KR_SetOutBtOrd(handle, 1);
    column("x", kTypeDouble);
    column("s", kTypeString, 8);
    input.rows = {{1000.5, "abc"}};
    install();
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    EXPECT_TRUE(f.swapped);
    // Readers accept only the codes 2 and 3: the file carries 2 in its own (reversed) order.
    EXPECT_EQ(std::vector<unsigned char>(f.bytes.begin() + 64, f.bytes.begin() + 68),
              (std::vector<unsigned char>{0, 0, 0, 2}));
    EXPECT_EQ(f.case_count, 1);
    // The argument true makes the view reverse the 8 bytes before reading the number. Text has no
    // byte order, so the raw unit below is compared as it is.
    EXPECT_EQ(f.units[0].number(true), 1000.5);
    EXPECT_EQ(f.units[1].raw, "abc     ");
    EXPECT_EQ(f.ints(*f.extension(3))[6], 1);  // big-endian integers
    EXPECT_EQ(f.variables[0].print, 0x050802u);
}

TEST_F(SavWriteTest, AttributesBecomeCustomAttributes) {
    column("age", kTypeDouble);
    column("w", kTypeDouble);
    input.rows = {{1.0, 2.0}};
    install();
    attribute(var(0), "unit", "years");
    attribute(var(0), "source", "survey");
    attribute(var(1), "unit", "kg");
    // In these records a quote and a line break end each value, so a text with a line break of its
    // own is left out and only reported.
    attribute(var(1), "note", "two\nlines");
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    ASSERT_NE(f.extension(17), nullptr);
    // The list names each attribute once with an @ in front, in order of first appearance: "unit"
    // belongs to both variables but is listed a single time.
    EXPECT_EQ(f.extension(17)->data,
              "$VariableView2('name'\n'type'\n'width'\n'decimals'\n'label'\n'values'\n'missing'\n'columns'\n"
              "'alignment'\n'measure'\n'role'\n'@unit'\n'@source'\n)");
    // Each variable's entry is its long name, a colon and its attributes, closed by a slash. The
    // writer adds $@Role to both entries although no test code asked for it.
    EXPECT_EQ(f.extension(18)->data,
              "age:unit('years'\n)source('survey'\n)$@Role('0'\n)/w:unit('kg'\n)$@Role('0'\n)/");
    EXPECT_TRUE(logged("Storing extended attribute (unit) for variable [AGE] as custom attribute"));
    EXPECT_TRUE(logged("The extended attribute (note) of the variable [W] was not written"));
}

// The dataset's attributes (when asked for) go to subtype 17 behind the variable view's list, or alone when no
// variable has attributes (subtype 18 is then not written).
TEST_F(SavWriteTest, DatasetAttributesBecomeDataFileAttributes) {
    for (const bool with_variable_attributes : {false, true}) {
        SCOPED_TRACE(with_variable_attributes);
        // The second pass needs a fresh environment: the old one is torn down first, then `input`
        // and the messages are emptied, so that columns and log lines of the first pass do not
        // count in the second.
        if (with_variable_attributes) {
            TearDown();
            input = ScriptedInput{};
            messages.clear();
            SetUp();
            path = dir.file("with_variable_attributes.sav");
        }
        column("age", kTypeDouble);
        input.rows = {{1.0}};
        install();
        env->option_slots[option_slot_index(kOptWriteExtAttr)] = 1;  // dataset attributes travel on request
        attr_add_text(env, &env->transfer.dataset_attributes, "origin", "survey 2020", kAttrDatasetKind);
        // "$Sys" and "two lines" (a blank in the name) are refused and reported, while the
        // attributes before and after them still go out. The number 3 is written as the text '3'.
        attr_add_text(env, &env->transfer.dataset_attributes, "$Sys", "x", kAttrDatasetKind);
        attr_add_text(env, &env->transfer.dataset_attributes, "two lines", "a", kAttrDatasetKind);
        attr_add_number(env, &env->transfer.dataset_attributes, "version", 3, kAttrDatasetKind);
        if (with_variable_attributes) attribute(var(0), "unit", "years");
        const SavFileView f = write();
        ASSERT_EQ(f.error, "");
        ASSERT_NE(f.extension(17), nullptr);
        const std::string own = "origin('survey 2020'\n)version('3'\n)";
        if (with_variable_attributes) {
            // The dataset's attributes follow directly on the closing bracket of the variable
            // view's list, without a separator.
            EXPECT_EQ(f.extension(17)->data,
                      "$VariableView2('name'\n'type'\n'width'\n'decimals'\n'label'\n'values'\n'missing'\n'columns'\n"
                      "'alignment'\n'measure'\n'role'\n'@unit'\n)" +
                          own);
            ASSERT_NE(f.extension(18), nullptr);
        } else {
            EXPECT_EQ(f.extension(17)->data, own);
            EXPECT_EQ(f.extension(18), nullptr);
        }
        EXPECT_TRUE(logged("The data file attribute ($Sys) was not written"));
        EXPECT_TRUE(logged("The data file attribute (two lines) was not written"));
        EXPECT_FALSE(logged("global extended attributes will be ignored"));
    }
}

TEST_F(SavWriteTest, LongNamesEndWithATabWhenTheLastVariableIsNotWritten) {
    column("first", kTypeDouble);
    column("second", kTypeDouble);
    column("third", kTypeDouble);
    input.rows = {{1.0, 2.0, 3.0}};
    install();
    // The tab is left out only after the last variable of the dictionary. "third" is that variable
    // but is not written, so the tab behind "second" stays. Its value leaves no unit either.
    var(2)->selected = 0;
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.extension(13)->data, "FIRST=first\tSECOND=second\t");
    EXPECT_EQ(unit_codes(f), (std::vector<int>{101, 102}));
}

TEST_F(SavWriteTest, HeaderCountsTheCasesWritten) {
    column("i", kTypeDouble);
    column("s", kTypeString, 12);
    for (int i = 0; i < 1000; ++i) input.rows.push_back({static_cast<double>(i), "v"});
    install();
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(f.case_count, 1000);
    EXPECT_EQ(f.case_size, 3);
    // 1000 cases of three units each; blank and coded units count as well as raw ones, the end
    // code does not.
    EXPECT_EQ(f.units.size(), 3000u);
}

TEST_F(SavWriteTest, LabelsAreCutAtCharacterBoundaries) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    std::string two_byte;
    for (int i = 0; i < 150; ++i) two_byte += "\xC3\xA9";  // 300 bytes
    label(var(0), two_byte.c_str());
    std::string three_byte;
    for (int i = 0; i < 40; ++i) three_byte += "\xE2\x82\xAC";  // 120 bytes
    env->transfer.file_label = mem_strdup(env, three_byte.c_str());
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    // 256 bytes hold exactly 128 characters of two bytes, so nothing is lost beyond the limit
    // itself. The file label has 64 bytes: 21 characters of three bytes make 63, a 22nd would be
    // split, and a blank fills the last byte.
    EXPECT_EQ(f.variables[0].label, two_byte.substr(0, 256));
    EXPECT_EQ(f.file_label, three_byte.substr(0, 63) + " ");
    EXPECT_TRUE(logged("The width of the var.label assigned to the variable X was truncated to 256 bytes"));
}

TEST_F(SavWriteTest, DisplayParametersFollowTypeAndWidth) {
    column("x", kTypeString, 10);
    column("n", kTypeDouble);
    column("a_rather_long_name", kTypeString, 4);  // the short name's 8 bytes count
    input.rows = {{"a", 1.0, "b"}};
    install();
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    // Without a stated measure strings are nominal and numbers scale, as SPSS and PSPP make them.
    EXPECT_EQ(f.ints(*f.extension(11)), (std::vector<int32_t>{1, 10, 0, 3, 8, 1, 1, 8, 0}));
}

TEST_F(SavWriteTest, StatedDisplayParametersGoOutAgain) {
    column("code", kTypeDouble);
    column("grade", kTypeDouble);
    column("name", kTypeString, 6);
    column("when", kTypeDate);
    column("note", kTypeString, 300);  // two segments, each with the variable's entry
    input.rows = {{1.0, 2.0, "abc", 1.0, "x"}};
    install();
    var(0)->measure = kMeasureNominal, var(0)->display_columns = 5, var(0)->alignment = kAlignedCenter;
    var(1)->measure = kMeasureOrdinal;  // width and alignment as the writer gives them
    var(2)->measure = kMeasureNominal, var(2)->display_columns = 14, var(2)->alignment = kAlignedRight;
    var(4)->measure = kMeasureOrdinal, var(4)->display_columns = 40, var(4)->alignment = kAlignedLeft;
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    // "grade" states only its measure, so width 8 and right alignment come from the writer; "when"
    // states nothing and gets 3, 20, 1. The triple 2, 40, 0 appears twice, once for each segment
    // of "note".
    EXPECT_EQ(f.ints(*f.extension(11)),
              (std::vector<int32_t>{1, 5, 2, 2, 8, 1, 1, 14, 1, 3, 20, 1, 2, 40, 0, 2, 40, 0}));
}

TEST_F(SavWriteTest, CallerKindNamesTheLibraryInTheProductText) {
    KR_SetOption(handle, kOptCallerKind, 1, nullptr);
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    const SavFileView f = write();
    const std::string expected = std::string("@(#) SPSS DATA FILE - Korrapin Ver. ") + KR_GetDLLVersion();
    EXPECT_EQ(f.product.substr(0, expected.size()), expected);
    EXPECT_EQ(f.product.find_first_not_of(' ', expected.size()), std::string::npos);
    EXPECT_FALSE(logged("Writing SPSS ver."));
}

TEST_F(SavWriteTest, FailedWritesAtCloseAreAnErrorNotACompleteFile) {
    column("x", kTypeDouble);
    for (int i = 0; i < 100; ++i) input.rows.push_back({static_cast<double>(i) + 0.5});
    install();
    // On Linux this device can be opened, but writes to it fail as on a full disk. The test makes
    // its calls directly because write() expects each step to succeed.
    ASSERT_EQ(KR_OpenOutFile(handle, 22, "/dev/full"), 0);
    // The result is not checked: so little output may still be buffered here, and it is the close
    // that has to report the failure.
    KR_TransferAllRecords(handle);
    EXPECT_NE(KR_CloseFiles(handle), 0);
}

TEST_F(SavWriteTest, DeclaredUserMissingValuesTravelWithTheDictionary) {
    column("three", kTypeDouble);
    column("range", kTypeDouble);
    column("above", kTypeDouble);
    column("below_and_one", kTypeDouble);
    column("day", kTypeDate, 11);
    input.rows = {{1.0, 2.0, 3.0, 4.0, 36526.0}};
    install();
    // A variable describes its missing values in numbered slots, each with a kind and a value; a
    // closed range takes two slots, its lower bound first.
    auto slot = [](Variable *v, int i, uint8_t kind, double value) {
        v->missing_kind[i] = kind;
        v->missing_value[i] = value;
    };
    slot(var(0), 0, kMissingDiscrete, 7), slot(var(0), 1, kMissingDiscrete, 8), slot(var(0), 2, kMissingDiscrete, 9);
    slot(var(1), 0, kMissingRangeLow, 90), slot(var(1), 1, kMissingRangeLow, 99);
    slot(var(2), 0, kMissingAtOrAbove, 100);
    slot(var(3), 0, kMissingAtOrBelow, -1), slot(var(3), 1, kMissingDiscrete, 5);
    slot(var(4), 0, kMissingDiscrete, 36526);
    const SavFileView f = write();
    ASSERT_EQ(f.error, "");
    // The most negative double is the system missing value in these files, so an open lower end
    // uses its neighbour towards zero.
    const double lowest = std::nextafter(-std::numeric_limits<double>::max(), 0.0);
    const double highest = std::numeric_limits<double>::max();
    EXPECT_EQ(f.variables[0].missing_count, 3);
    EXPECT_EQ(f.variables[0].missing, (std::vector<double>{7, 8, 9}));
    // The sign of the count tells the form: 3 means three single values, -2 a range, -3 a range
    // followed by one single value.
    EXPECT_EQ(f.variables[1].missing_count, -2);
    EXPECT_EQ(f.variables[1].missing, (std::vector<double>{90, 99}));
    EXPECT_EQ(f.variables[2].missing, (std::vector<double>{100, highest}));
    EXPECT_EQ(f.variables[3].missing_count, -3);
    EXPECT_EQ(f.variables[3].missing, (std::vector<double>{lowest, -1, 5}));
    // The missing value of a date is converted like the cases themselves: day 36526 becomes
    // 13166064000 seconds. Left in days, it would match no case.
    EXPECT_EQ(f.variables[4].missing, (std::vector<double>{13166064000.0}));
}

}  // namespace
}  // namespace kr::test
