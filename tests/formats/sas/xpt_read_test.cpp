// The SAS transport reader over files of the byte builder: members, the NAMESTR fields, the end
// of the data in both versions, label records, missing values and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/registry.h"
#include "formats/sas_library/xpt_layout.h"
#include "formats/sas_library/xpt_read.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"
#include "support/xpt_builder.h"

namespace kr {
namespace {

using test::ibm;
using test::missing;
using test::XptBuilder;
using test::XptMember;
using test::XptVar;

XptVar num(const std::string &name, const std::string &format = "", int16_t width = 0, int16_t decimals = 0) {
    XptVar v;
    v.name = name;
    v.format = format;
    v.format_width = width;
    v.format_decimals = decimals;
    return v;
}
XptVar chr(const std::string &name, uint16_t length) {
    XptVar v;
    v.name = name;
    v.numeric = false;
    v.length = length;
    return v;
}

struct XptRead : test::MessageEnv {
    std::string bytes;
    std::vector<unsigned char> record;

    // Lists the members and reads the first one's dictionary: the dictionary's result, -98 when
    // the open listed nothing, -99 after a fatal error.
    int open(const std::string &file, const char *member = nullptr, bool select_all = true) {
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "test.xpt");
        t.input_format_id = 12;
        std::strcpy(t.input_path, "test.xpt");
        mem_general_arena_create(env);
        const int n = guarded(env, -99, [&] { return xpt_open_input(env); });
        if (n < 1) return n == -99 ? -99 : -98;
        if (member != nullptr) xpt_set_member(env, member);
        const int r = guarded(env, -99, [&] { return xpt_read_dict(env); });
        if (r == 0) {
            for (Variable *v = t.variables; v != nullptr; v = v->next) v->selected = select_all ? 1 : v->selected;
        }
        return r;
    }
    void reset() {
        TearDown();
        messages.clear();
        record.clear();
        SetUp();
    }
    void lay_out() {
        const int32_t size = lay_out_record(env);
        record.assign(static_cast<size_t>(size) + 8, 0);
        env->transfer.record_buffer = record.data();
    }
    int next() {
        if (record.empty()) lay_out();
        std::fill(record.begin(), record.end(), 0);
        return guarded(env, -99, [&] { return xpt_read_record(env); });
    }
    // Every remaining record as text: numbers with %g, missing codes as ".A" and so on, strings in
    // quotes, the fields joined by "|"; then the end code.
    std::string rows() {
        std::string out;
        int r;
        while ((r = next()) == 0) {
            std::string line;
            for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
                if (!v->selected) continue;
                if (!line.empty()) line += "|";
                if (v->missing_now != 0) {
                    line += missing_code_text(v->missing_now);
                } else if (v->type == kTypeString) {
                    line += "'" + std::string(reinterpret_cast<const char *>(record.data() + v->offset)) + "'";
                } else {
                    double d;
                    std::memcpy(&d, record.data() + v->offset, 8);
                    char b[40];
                    std::snprintf(b, sizeof b, "%.15g", d);
                    line += b;
                }
            }
            out += line + "\n";
        }
        return out + "end " + std::to_string(r);
    }
    Variable *var(int i) { return var_at(env, i); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
    bool logged(const std::string &part) const {
        for (const auto &m : messages)
            if (m.text.find(part) != std::string::npos) return true;
        return false;
    }
};

XptMember member(const std::string &name, std::vector<XptVar> vars, std::vector<std::vector<std::string>> rows) {
    XptMember m;
    m.name = name;
    m.vars = std::move(vars);
    m.rows = std::move(rows);
    return m;
}

TEST_F(XptRead, TwoVersionFiveMembersAreListedAndChosenByName) {
    XptBuilder b(5);
    b.member(member("FIRST", {num("X"), chr("S", 3)}, {{ibm(1), "ab"}, {ibm(2), "cd"}}));
    b.member(member("SECOND", {num("Y"), num("Z")}, {{ibm(10), ibm(20)}, {ibm(-1.5), missing('.')}, {ibm(3), missing('Z')}}));
    ASSERT_EQ(open(b.build(), "second"), 0);
    EXPECT_EQ(xpt_member_count(env), 2);
    char name[kMemberNameSize];
    ASSERT_EQ(xpt_get_member_name(env, 1, name), 0);
    EXPECT_STREQ(name, "SECOND");
    EXPECT_EQ(xpt_get_member_name(env, 2, name), -1);
    EXPECT_STREQ(var(0)->name, "Y");
    EXPECT_EQ(rows(), "10|20\n-1.5|.\n3|.Z\nend -1");
    // The first member's records stop at the second member's header.
    reset();
    ASSERT_EQ(open(b.build()), 0);
    EXPECT_EQ(rows(), "1|'ab'\n2|'cd'\nend -1");
    // A name the file lacks selects the first member.
    EXPECT_EQ(xpt_set_member(env, "THIRD"), -1);
}

TEST_F(XptRead, VersionEightMemberNamesAndTheirLimits) {
    XptBuilder b(8);
    XptMember m = member("a_member_name_of_32_characters_x", {num("value")}, {{ibm(4)}});
    b.member(m);
    ASSERT_EQ(open(b.build()), 0);
    EXPECT_EQ(env->transfer.input_format_id, 88);
    char name[kMemberNameSize] = "junk";
    ASSERT_EQ(xpt_get_member_name(env, 0, name), 0);
    EXPECT_STREQ(name, "a_member_name_of_32_characters_x");
    EXPECT_EQ(xpt_get_member_name(env, 1, name), -299);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(xpt_set_member(env, "nope"), -298);
    EXPECT_STREQ(var(0)->name, "value");
}

TEST_F(XptRead, NotATransportFile) {
    EXPECT_EQ(open(std::string(80, 'x')), -99);
    EXPECT_EQ(message(), "File is not a SAS TRANSPORT file");
    reset();
    EXPECT_EQ(open("HEADER RECORD"), -99);
}

TEST_F(XptRead, NumericFieldsAndMissingCodes) {
    struct Case {
        std::string field;
        uint8_t code;
    } cases[] = {
        {std::string("\x41\x10\x00", 3), 0},  // 1.0 cut to 3 bytes
        {missing('.'), 1},
        {missing('A'), 2},
        {missing('Z'), 27},
        {missing('_'), 29},
        {std::string("\xFF") + std::string(7, '\0'), 1},
        {std::string("A\0\0\0\0\0\0\1", 8), 0},  // a non-zero byte later: a number
        {"   " + std::string(5, '\0'), 255},
    };
    for (const Case &c : cases)
        EXPECT_EQ(xpt::missing_code(reinterpret_cast<const uint8_t *>(c.field.data()), c.field.size()), c.code);

    XptVar three = num("X");
    three.length = 3;
    XptBuilder b(5);
    b.member(member("M", {three}, {{std::string("\x41\x10\x00", 3)}, {std::string("\x42\x01\x00", 3)}}));
    ASSERT_EQ(open(b.build()), 0);
    EXPECT_EQ(rows(), "1\n1\nend -1");
}

TEST_F(XptRead, VersionFivePaddingIsNoData) {
    // One-byte strings "a", "", "": the blank tail of the last record is padding (1 row); 30-byte
    // strings give 3 rows, the blank ones missing.
    struct Case {
        uint16_t length;
        const char *expected;
    } cases[] = {{1, "'a'\nend -1"}, {30, "'a'\n.\n.\nend -1"}};
    for (const Case &c : cases) {
        reset();
        XptBuilder b(5);
        b.member(member("M", {chr("S", c.length)}, {{"a"}, {""}, {""}}));
        ASSERT_EQ(open(b.build()), 0);
        EXPECT_EQ(rows(), c.expected) << c.length;
    }
    // A numeric field of three blanks at the start of a record ends the data.
    reset();
    XptBuilder b(5);
    std::string file = b.member(member("M", {num("X"), num("Y")}, {{ibm(1), ibm(2)}})).build();
    file.replace(file.size() - 80 + 32, 16, ibm(7) + ibm(8));  // after an observation of blanks
    ASSERT_EQ(open(file), 0);
    EXPECT_EQ(rows(), "1|2\nend -1");
}

TEST_F(XptRead, TruncatedDataIsAReadError) {
    // Version 5: the file ends inside an observation holding non-blank bytes.
    XptBuilder b(5);
    std::string file = b.member(member("M", {chr("S", 50)}, {{"first"}, {"second"}})).build();
    file.resize(file.size() - 80 + 10);  // 40 bytes of the second observation are left
    ASSERT_EQ(open(file), 0);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(next(), -2);
    EXPECT_NE(message().find("SAS Transport file"), std::string::npos) << message();
    EXPECT_NE(message().find("test.xpt"), std::string::npos) << message();
    EXPECT_NE(message().find("observation 2"), std::string::npos) << message();
    // Version 8: the count is not reached.
    reset();
    XptBuilder b8(8);
    XptMember m = member("M", {num("X")}, {{ibm(1)}, {ibm(2)}});
    m.obs_count = 3;
    m.pad = false;
    ASSERT_EQ(open(b8.member(m).build()), 0);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(next(), -2);
    EXPECT_NE(message().find("(-186)"), std::string::npos) << message();
    // A count of long observations far beyond the file: a read error, no buffer of their size.
    reset();
    XptMember wide = member("M", {chr("a", 32767), chr("b", 32767)}, {});
    wide.obs_count = 100000;
    ASSERT_EQ(open(XptBuilder(8).member(wide).build()), 0);
    EXPECT_EQ(next(), -2);
}

TEST_F(XptRead, VersionEightCounts) {
    // 0 with no data: no records; 30 zeros with data after it (haven, readstat): counted at open,
    // the padding left out; a known count keeps a value whose first bytes are blanks.
    {
        XptBuilder b(8);
        ASSERT_EQ(open(b.member(member("M", {num("X")}, {})).build()), 0);
        EXPECT_EQ(rows(), "end -1");
    }
    {
        reset();
        XptMember m = member("M", {chr("S", 1), chr("T", 2)}, {{"a", "bc"}, {"", ""}, {"d", ""}});
        m.obs_count = -2;
        ASSERT_EQ(open(XptBuilder(8).member(m).build()), 0);
        EXPECT_EQ(env->transfer.input_case_count, 3);
        EXPECT_EQ(rows(), "'a'|'bc'\n''|''\n'd'|''\nend -1");
    }
    {
        reset();
        XptMember m = member("M", {num("X")}, {{"   \x01"}, {ibm(2)}});
        ASSERT_EQ(open(XptBuilder(8).member(m).build()), 0);
        EXPECT_EQ(next(), 0);
        EXPECT_EQ(var(0)->missing_now, 0);
        EXPECT_EQ(next(), 0);
        EXPECT_EQ(next(), -1);
    }
    {
        // Unpadded data (readstat copying a transport file), unknown count.
        reset();
        XptMember m = member("M", {num("X"), chr("S", 3)}, {{ibm(1), "x"}, {ibm(2), "y"}});
        m.obs_count = -2;
        m.pad = false;
        ASSERT_EQ(open(XptBuilder(8).member(m).build()), 0);
        EXPECT_EQ(rows(), "1|'x'\n2|'y'\nend -1");
    }
}

// The dataset label of the member's descriptor is the file's label, in both versions.
TEST_F(XptRead, TheMemberLabelIsTheFileLabel) {
    for (int version : {5, 8}) {
        SCOPED_TRACE(version);
        reset();
        XptMember m = member("M", {num("a")}, {{ibm(1)}});
        m.label = "Survey of 2024, wave 2";
        ASSERT_EQ(open(XptBuilder(version).member(m).build()), 0);
        ASSERT_NE(env->transfer.file_label, nullptr);
        EXPECT_STREQ(env->transfer.file_label, "Survey of 2024, wave 2");
    }
}

TEST_F(XptRead, VersionEightLabelsAndLongFormats) {
    const std::string label41(41, 'L');
    XptVar a = num("a");
    a.label = label41;
    XptVar b = num("b");
    b.label = label41;  // its label record is missing below
    XptVar c = num("c", "DATETIME", 20);
    c.long_format = "DATETIME20.";
    XptVar d = num("d", "LONGFORM", 14);
    d.long_format = "LONGFORMATNAME";  // no period: no format
    // A long user format keeps its name without the width (a catalog knows it by the name).
    XptVar e = num("e", "LONGFORM", 12);
    e.long_format = "LONGFORMATNAME12.3";
    XptVar f = num("f", "", 8);
    f.long_format = "8.";  // a width without a name stays as it is
    XptMember m = member("M", {a, b, c, d, e, f}, {{ibm(1), ibm(2), ibm(0), ibm(3), ibm(4), ibm(5)}});
    // Drop b's record: the builder writes records for a, b, c, d; write them without b.
    {
        XptMember without_b = m;
        without_b.vars[1].label = label41.substr(0, 40);
        without_b.vars[1].label_length = 41;
        ASSERT_EQ(open(XptBuilder(8).member(without_b).build()), 0);
    }
    EXPECT_EQ(std::string(var(0)->label), label41);
    EXPECT_EQ(std::string(var(1)->label), label41.substr(0, 40));
    EXPECT_EQ(var(2)->type, kTypeDateTime);
    EXPECT_STREQ(var(2)->native_format, "DATETIME");
    EXPECT_EQ(var(3)->native_format[0], '\0');
    EXPECT_EQ(var(3)->type, kTypeFloat);
    EXPECT_STREQ(var(4)->native_format_full, "LONGFORMATNAME");
    EXPECT_STREQ(var(5)->native_format_full, "8");
    EXPECT_TRUE(logged("Found long format [DATETIME20.] assigned to the variable [c]"));
    EXPECT_TRUE(logged("Warning:Format [LONGFORMATNAME] assigned to the variable [d] could not be parsed and will be "
                       "excluded from the trasnfer."));
    EXPECT_EQ(rows(), "1|2|21916|3|4|5\nend -1");
}

// SAS labels reach 256 bytes and other writers go past that: a label record's label is kept whole,
// in "LABELV8" records and in "LABELV9" ones (a long format beside it).
TEST_F(XptRead, VersionEightLabelsPastTwoHundredFiftyFiveBytesStayWhole) {
    const std::string label256 = std::string(254, 'x') + "\xC3\xA9";
    const std::string label400(400, 'y');
    XptVar a = num("a");
    a.label = label256;
    XptVar b = num("b");
    b.label = label400;
    for (bool v9 : {false, true}) {
        reset();
        XptVar c = num("c", "DATETIME", 20);
        if (v9) c.long_format = "DATETIME20.";
        ASSERT_EQ(open(XptBuilder(8).member(member("M", {a, b, c}, {{ibm(1), ibm(2), ibm(3)}})).build()), 0) << v9;
        EXPECT_EQ(std::string(var(0)->label), label256) << v9;
        EXPECT_EQ(std::string(var(1)->label), label400) << v9;
        EXPECT_EQ(rows(), "1|2|21916.0000347222\nend -1") << v9;  // 3 seconds past 1960 as a datetime
    }
}

TEST_F(XptRead, FormatsGiveKindsAndDecimals) {
    XptVar s = chr("s", 4);
    XptMember m = member("M", {num("n", "F", 8, 2), num("plain"), num("best", "BEST", 12), num("d", "DATE", 9),
                               num("t", "TIME", 8), s},
                         {{ibm(1.25), ibm(2), ibm(3), ibm(1), ibm(3600), "abcd"}});
    for (int version : {5, 8}) {
        reset();
        ASSERT_EQ(open(XptBuilder(version).member(m).build()), 0) << version;
        EXPECT_EQ(var(0)->decimals, 2);
        EXPECT_EQ(var(1)->decimals, kDecimalsNone);
        EXPECT_EQ(var(2)->decimals, 0);
        EXPECT_EQ(var(3)->type, kTypeDate);
        EXPECT_EQ(var(4)->type, kTypeTime);
        EXPECT_EQ(var(5)->type, kTypeString);
        EXPECT_EQ(var(5)->print_width, 4);
        EXPECT_EQ(rows(), "1.25|2|3|21917|0.0416666666666667|'abcd'\nend -1") << version;
    }
}

TEST_F(XptRead, ASkippedVariableKeepsItsField) {
    XptMember m = member("M", {num("a"), chr("b", 5), num("c")}, {{ibm(1), "xxxxx", ibm(3)}, {ibm(4), "", ibm(6)}});
    for (int version : {5, 8}) {
        reset();
        ASSERT_EQ(open(XptBuilder(version).member(m).build(), nullptr, false), 0);
        var(0)->selected = 1;
        var(2)->selected = 1;
        EXPECT_EQ(rows(), "1|3\n4|6\nend -1") << version;
        // Back to the first observation.
        ASSERT_EQ(xpt_restore_position(env), 0);
        EXPECT_EQ(rows(), "1|3\n4|6\nend -1") << version;
    }
}

TEST_F(XptRead, EmptyTextsByVersion) {
    XptMember m = member("M", {chr("s", 4), num("x")}, {{"", ibm(1)}});
    ASSERT_EQ(open(XptBuilder(5).member(m).build()), 0);
    EXPECT_EQ(rows(), ".|1\nend -1");
    reset();
    ASSERT_EQ(open(XptBuilder(8).member(m).build()), 0);
    EXPECT_EQ(rows(), "''|1\nend -1");
}

TEST_F(XptRead, DamagedDictionaries) {
    // A NAMESTR length of 0, a number wider than 8, a position past the observation.
    struct Case {
        uint16_t length;
        bool numeric;
        int32_t position;
    } cases[] = {{0, false, -1}, {9, true, -1}, {8, true, 100}};
    for (const Case &c : cases) {
        for (int version : {5, 8}) {
            reset();
            XptVar v = num("x");
            v.length = c.length;
            v.numeric = c.numeric;
            v.position = c.position;
            EXPECT_EQ(open(XptBuilder(version).member(member("M", {v}, {})).build()), -1) << c.length;
            EXPECT_NE(message().find("SAS Transport file"), std::string::npos) << message();
        }
    }
    // A variable count far beyond the file: the version-5 list is damaged, version 8 lists nothing.
    for (int version : {5, 8}) {
        reset();
        std::string file = XptBuilder(version).member(member("M", {num("x")}, {{ibm(1)}})).build();
        const size_t at = file.find(version == 5 ? "NAMESTR" : "NAMSTV8");
        file.replace(at - 20 + 48, 10, "0000999999");
        EXPECT_EQ(open(file), -98) << version;
    }
    // A version-5 member header without its descriptor header.
    reset();
    std::string file = XptBuilder(5).member(member("M", {num("x")}, {{ibm(1)}})).build();
    file.replace(file.find("DSCRPTR"), 7, "XXXXXXX");
    EXPECT_EQ(open(file), -98);
}

TEST(XptMembers, TheApiListsAndSelectsMembers) {
    test::TempDir dir;
    XptBuilder b(5);
    b.member(member("FIRST", {num("X")}, {{ibm(1)}}));
    b.member(member("SECOND", {num("Y"), num("Z")}, {{ibm(2), ibm(3)}}));
    const std::string path = dir.file("two.xpt");
    std::ofstream(path, std::ios::binary) << b.build();
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 12, path.c_str()), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_ReadMembers(h), 2);
    ASSERT_EQ(KR_SetMember(h, "second"), 0);
    EXPECT_EQ(KR_ReadDict(h), 2);
    EXPECT_STREQ(KR_GetVarName(h, 1), "Z");
    KR_CloseFiles(h);
    // Not a transport file: the open fails with the reader's message.
    const std::string other = dir.file("other.xpt");
    std::ofstream(other, std::ios::binary) << std::string(200, 'z');
    EXPECT_EQ(KR_OpenInputFile(h, 12, other.c_str()), -1);
    EXPECT_NE(std::string(KR_GetErrorMsg(h)).find("File is not a SAS TRANSPORT file"), std::string::npos);
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr
