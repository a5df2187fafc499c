// The Stata dataset writer, checked on the bytes it writes: the release each setting chooses, the
// tagged header, map and sections, the classic header and dictionary, records with their missing
// codes and dates, strLs, labels and notes, value-label tables, and the failures that must leave
// no file behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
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
#include "platform/byte_order.h"
#include "platform/file_object.h"
#include "formats/spss_stata/dta_write_internal.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using Bytes = std::vector<unsigned char>;

struct DtaWriteTest : WriterFixture {
    std::string path = dir.file("out.dta");
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }

    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = 0;
        input.columns.push_back(c);
    }
    void install() { install_scripted_input(env, &input); }
    Variable *var(int i) { return var_at(env, i); }
    void version(int v) { KR_SetOption(handle, kOptOutputVersion, v, nullptr); }

    void label(Variable *v, const std::string &text) {
        v->label = mem_strdup(env, text.c_str());
        v->label_length = static_cast<uint32_t>(text.size());
    }
    void number_labels(Variable *v, std::vector<std::pair<double, std::string>> labels, uint32_t coded = 0) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, labels.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(labels.size() - coded);
        v->missing_label_count = coded;
        for (size_t i = 0; i < labels.size(); ++i) {
            v->labels[i].value = labels[i].first;
            v->labels[i].label = mem_strdup(env, labels[i].second.c_str());
            v->labels[i].label_length = static_cast<int32_t>(labels[i].second.size());
            // Coded entries come last; their "value" holds the missing code here.
            if (i >= labels.size() - coded) v->labels[i].missing_code = static_cast<uint32_t>(labels[i].first);
        }
    }

    // Writes the scripted rows as format 14 and answers the file's bytes.
    Bytes write() {
        EXPECT_EQ(KR_OpenOutFile(handle, 14, path.c_str()), 0) << message();
        const int n = KR_TransferAllRecords(handle);
        EXPECT_EQ(n, static_cast<int>(input.rows.size())) << message();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
        return test::read_file_bytes(path);
    }
    // Opens and transfers, expecting the transfer to fail; answers its message.
    std::string write_failing() {
        std::string text;
        std::filesystem::remove(path);  // a failure leaves a previous file as it was
        if (KR_OpenOutFile(handle, 14, path.c_str()) != 0) {
            text = message();
        } else {
            EXPECT_LT(KR_TransferAllRecords(handle), 0);
            text = message();
        }
        KR_CloseFiles(handle);
        EXPECT_FALSE(std::filesystem::exists(path)) << "an incomplete output was left";
        return text;
    }
};

std::string text_at(const Bytes &b, size_t at, size_t n) {
    return at + n <= b.size() ? std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n)) : "";
}
// The NUL-terminated text of a field.
std::string field(const Bytes &b, size_t at, size_t width) {
    std::string s = text_at(b, at, width);
    return s.substr(0, s.find('\0'));
}
size_t find(const Bytes &b, const std::string &what, size_t from = 0) {
    const Bytes w(what.begin(), what.end());
    auto it = std::search(b.begin() + static_cast<long>(from), b.end(), w.begin(), w.end());
    return it == b.end() ? std::string::npos : static_cast<size_t>(it - b.begin());
}
uint64_t u64(const Bytes &b, size_t at) { return get_u64_le(b.data() + at); }
uint32_t u32(const Bytes &b, size_t at) { return get_u32_le(b.data() + at); }
uint16_t u16(const Bytes &b, size_t at) { return get_u16_le(b.data() + at); }

// Where the first byte after a start tag lies.
size_t after(const Bytes &b, const std::string &tag) {
    const size_t at = find(b, "<" + tag + ">");
    return at == std::string::npos ? at : at + tag.size() + 2;
}

// The release of a written file: its first byte, or the digits of a tagged header.
int release_of(const Bytes &b) {
    if (b.empty()) return -1;
    if (b[0] != '<') return b[0];
    return std::stoi(text_at(b, after(b, "release"), 3));
}

TEST_F(DtaWriteTest, TaggedHeaderMapAndSectionsOfTheDefaultRelease) {
    column("id", kTypeByte);
    column("note", kTypeString, 40);
    input.rows = {{1.0, "a text long enough to be a strL here"}, {2.0, "a text long enough to be a strL here"},
                  {3.0, ""}};
    install();
    env->transfer.file_label = mem_strdup(env, "Survey");
    const Bytes b = write();
    ASSERT_FALSE(b.empty());
    const std::string head = "<stata_dta><header><release>118</release><byteorder>LSF</byteorder><K>";
    EXPECT_EQ(text_at(b, 0, head.size()), head);
    size_t at = head.size();
    EXPECT_EQ(u16(b, at), 2);
    EXPECT_EQ(text_at(b, at + 2, 7), "</K><N>");
    EXPECT_EQ(u64(b, at + 9), 3u);  // patched at close
    EXPECT_EQ(text_at(b, at + 17, 11), "</N><label>");
    EXPECT_EQ(u16(b, at + 28), 6);
    EXPECT_EQ(text_at(b, at + 30, 14), "Survey</label>");
    const size_t stamp = after(b, "timestamp");
    EXPECT_EQ(b[stamp], 17);

    // The map: 14 offsets, each at its tag's "<"; entry 13 is the file's size.
    const size_t map = after(b, "map");
    const char *tags[] = {"<stata_dta>", "<map>", "<variable_types>", "<varnames>", "<sortlist>", "<formats>",
                          "<value_label_names>", "<variable_labels>", "<characteristics>", "<data>", "<strls>",
                          "<value_labels>", "</stata_dta>"};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(u64(b, map + 8 * i), find(b, tags[i])) << tags[i];
    EXPECT_EQ(u64(b, map + 8 * 13), b.size());

    const size_t types = after(b, "variable_types");
    EXPECT_EQ(u16(b, types), 65530);
    EXPECT_EQ(u16(b, types + 2), 32768);  // width 40 is above the strL threshold
    const size_t names = after(b, "varnames");
    EXPECT_EQ(field(b, names, 129), "id");
    EXPECT_EQ(field(b, names + 129, 129), "note");
    EXPECT_EQ(text_at(b, names + 258, 11), "</varnames>");
    EXPECT_EQ(field(b, after(b, "formats"), 57), "%8.0g");
    EXPECT_EQ(field(b, after(b, "formats") + 57, 57), "%40s");

    // Records: byte, then (v, o) as 2 + 6 bytes; equal texts share the first reference, the
    // empty one is (0, 0).
    const size_t data = after(b, "data");
    EXPECT_EQ(b[data], 1);
    EXPECT_EQ(u64(b, data + 1), 2u | (1ull << 16));
    EXPECT_EQ(u64(b, data + 10), 2u | (1ull << 16));
    EXPECT_EQ(u64(b, data + 19), 0u);
    // One GSO block: "GSO", v, o (u64), 130, length with the NUL, the text.
    const size_t strls = after(b, "strls");
    EXPECT_EQ(text_at(b, strls, 3), "GSO");
    EXPECT_EQ(u32(b, strls + 3), 2u);
    EXPECT_EQ(u64(b, strls + 7), 1u);
    EXPECT_EQ(b[strls + 15], 130);
    EXPECT_EQ(u32(b, strls + 16), 37u);
    EXPECT_EQ(text_at(b, strls + 20, 37), std::string("a text long enough to be a strL here") + '\0');
    EXPECT_EQ(text_at(b, strls + 57, 8), "</strls>");
    EXPECT_EQ(find(b, "GSO", strls + 3), std::string::npos);
}

TEST_F(DtaWriteTest, ClassicHeaderAndDictionaryOfRelease114) {
    column("age", kTypeLong);
    column("name", kTypeString, 5);
    input.rows = {{30.0, "ann"}};
    install();
    version(10);
    label(var(0), "Age in years");
    number_labels(var(0), {{30, "thirty"}, {2, "two"}});
    const Bytes b = write();
    ASSERT_GT(b.size(), 120u);
    const unsigned char head[] = {114, 2, 1, 0, 2, 0, 1, 0, 0, 0};
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 10), Bytes(std::begin(head), std::end(head)));
    size_t at = 10 + 81 + 18;
    EXPECT_EQ(b[at], 253);
    EXPECT_EQ(b[at + 1], 5);
    at += 2;
    EXPECT_EQ(field(b, at, 33), "age");
    EXPECT_EQ(field(b, at + 33, 33), "name");
    at += 66 + 6;  // names, sort list
    EXPECT_EQ(field(b, at, 49), "%12.0g");
    EXPECT_EQ(field(b, at + 49, 49), "%5s");
    at += 98;
    EXPECT_EQ(field(b, at, 33), "age");
    EXPECT_EQ(field(b, at + 33, 33), "");
    at += 66;
    EXPECT_EQ(field(b, at, 81), "Age in years");
    at += 162;
    // No long labels, no attributes: the expansion fields end at once.
    EXPECT_EQ(Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 5)), Bytes(5, 0));
    at += 5;
    EXPECT_EQ(u32(b, at), 30u);
    EXPECT_EQ(text_at(b, at + 4, 3), "ann");
    at += 9;
    // The table: length, name, padding, n, text length, offsets, values sorted, texts.
    EXPECT_EQ(u32(b, at), 8u + 16u + 11u);
    EXPECT_EQ(field(b, at + 4, 33), "age");
    at += 40;
    EXPECT_EQ(u32(b, at), 2u);
    EXPECT_EQ(u32(b, at + 4), 11u);
    EXPECT_EQ(u32(b, at + 8), 0u);
    EXPECT_EQ(u32(b, at + 12), 4u);
    EXPECT_EQ(u32(b, at + 16), 2u);
    EXPECT_EQ(u32(b, at + 20), 30u);
    EXPECT_EQ(text_at(b, at + 24, 11), std::string("two\0thirty\0", 11));
    EXPECT_EQ(b.size(), at + 35);
}

TEST_F(DtaWriteTest, ReleaseFollowsTheVersionAndTheReleaseSetter) {
    struct Case {
        int version;       // write-old-ver slot, 0 none
        int stata_ver4;    // KR_SetStataVer4 value, -99 none
        bool se;           // write-stata-se
        int release;
        uint8_t string_type;  // the type byte of a string of width 100
    };
    const Case cases[] = {
        {0, -99, false, 118, 0},  {18, -99, true, 118, 0},  {14, -99, true, 118, 0},  {13, -99, true, 117, 0},
        {12, -99, true, 115, 100}, {11, -99, false, 114, 100}, {9, -99, false, 113, 100}, {8, -99, false, 113, 80},
        {7, -99, true, 111, 100},  {7, -99, false, 110, 207}, {6, -99, true, 108, 207},  {5, -99, true, 105, 207},
        {3, -99, true, 104, 207},  {0, 2, false, 111, 100},   {0, 0, false, 110, 207},   {0, 1, false, 108, 207},
        {0, -1, false, 105, 207},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " setter " << c.stata_ver4);
        input = ScriptedInput{};
        column("s", kTypeString, 100);
        input.rows = {{"x"}};
        install();
        version(c.version);
        KR_SetOption(handle, kOptWriteStataSe, c.se ? 1 : 0, nullptr);
        if (c.stata_ver4 != -99) KR_SetStataVer4(handle, c.stata_ver4);
        const Bytes b = write();
        EXPECT_EQ(release_of(b), c.release);
        if (c.string_type != 0) {
            const size_t types = 4 + 2 + 4 + (c.release >= 108 ? 81 : 32) + (c.release >= 105 ? 18 : 0);
            EXPECT_EQ(b.at(types), c.string_type);
        }
    }
}

TEST_F(DtaWriteTest, MissingCodesByTypeAndRelease) {
    column("b", kTypeByte);
    column("l", kTypeLong);
    column("f", kTypeFloat);
    column("d", kTypeDouble);
    input.rows = {{ScriptedValue::coded(27), ScriptedValue::coded(3), ScriptedValue::coded(2), ScriptedValue::coded(2)},
                  {ScriptedValue::missing_value(), ScriptedValue::coded(29), 0.5, ScriptedValue::missing_value()}};
    install();
    version(8);  // release 113
    Bytes b = write();
    size_t at = b.size() - 2 * 17;  // no value labels: the records end the file
    EXPECT_EQ(b[at], 127);                        // .z
    EXPECT_EQ(u32(b, at + 1), 2147483623u);       // .b
    EXPECT_EQ(u32(b, at + 5), 0x7F000000u + 0x800u);  // .a
    EXPECT_EQ(u64(b, at + 9), 0x7FE0000000000000ull + (1ull << 40));
    at += 17;
    EXPECT_EQ(b[at], 101);
    EXPECT_EQ(u32(b, at + 1), 2147483621u);  // "._" is written as "."
    EXPECT_EQ(std::bit_cast<float>(u32(b, at + 5)), 0.5f);
    EXPECT_EQ(u64(b, at + 9), 0x7FE0000000000000ull);

    // Release 110 has no lettered codes: "." with a warning naming the variable.
    input.next = 0;
    install();
    version(7);
    b = write();
    at = b.size() - 2 * 17;
    EXPECT_EQ(b[at], 127);
    EXPECT_EQ(u32(b, at + 1), 2147483647u);
    EXPECT_EQ(u32(b, at + 5), 0x7F000000u);
    EXPECT_EQ(u64(b, at + 9), 0x7FE0000000000000ull);
    EXPECT_TRUE(logged("extended missing values (.a-.z): those of the variable b are written as system missing"));
}

// Stata reads a double above its largest (just under 2^1023) and an infinity as a missing code:
// such values are written as "." with one warning per variable; the extremes Stata holds stay.
TEST_F(DtaWriteTest, DoublesBeyondStatasLargestAreSystemMissingWithAWarning) {
    const double largest = 0x1.fffffffffffffp+1022;
    const double lowest = -std::numeric_limits<double>::max();
    const double inf = std::numeric_limits<double>::infinity();
    column("d", kTypeDouble);
    column("k", kTypeDouble);
    input.rows = {{largest, lowest}, {1e308, 1.0}, {inf, 2.0}, {-inf, 3.0}};
    install();
    const Bytes b = write();
    const size_t data = after(b, "data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(std::bit_cast<double>(u64(b, data)), largest);
    EXPECT_EQ(std::bit_cast<double>(u64(b, data + 8)), lowest);
    for (size_t r = 1; r < 4; ++r) {
        EXPECT_EQ(u64(b, data + 16 * r), 0x7FE0000000000000ull) << r;
        EXPECT_EQ(std::bit_cast<double>(u64(b, data + 16 * r + 8)), static_cast<double>(r));
    }
    const auto said = std::count_if(messages.begin(), messages.end(), [](const std::string &m) {
        return m.find("above Stata's largest number") != std::string::npos;
    });
    EXPECT_EQ(said, 1);
    EXPECT_TRUE(logged("The variable d holds values above Stata's largest number (8.988e+307) or infinite ones, the "
                       "first in observation 2: they are written as system missing."));
}

// Floats likewise: Stata reads every float from 2^127 up as a missing code. A column the pre-pass
// made a float from the records it sampled can meet larger values later: they are written as "."
// with one warning that names the first observation; the largest float Stata holds and the lowest
// stay, in release 113 too (the classic layout).
TEST_F(DtaWriteTest, FloatsBeyondStatasLargestAreSystemMissingWithAWarning) {
    const std::string csv = dir.file("in.csv");
    std::ofstream(csv) << "f,k\n0.5,0.25\n1.70141173319e38,-3.4028234663852886e38\n1e39,1\n"
                          "3.4028234663852886e38,2\n-1e39,3\n1.7014118e38,4\n";
    for (const int v : {0, 8}) {
        SCOPED_TRACE(v);
        messages.clear();
        ASSERT_EQ(KR_OpenInputFile(handle, 18, csv.c_str()), 0) << message();
        ASSERT_GE(KR_ReadDict(handle), 0) << message();
        KR_SelectAllVars(handle);
        KR_SetOption(handle, kOptRecsToOptimize, 1, nullptr);
        ASSERT_EQ(KR_OptimizeInitEx(handle, 14, 1), 0);
        ASSERT_GE(KR_OptimizeDo(handle, 0), 0);
        KR_OptimizeClose(handle);
        if (v != 0) version(v);
        ASSERT_EQ(KR_OpenOutFile(handle, 14, path.c_str()), 0) << message();
        EXPECT_EQ(KR_TransferAllRecords(handle), 6) << message();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
        const Bytes b = test::read_file_bytes(path);
        const size_t data = v == 0 ? after(b, "data") : b.size() - 8 * 6;
        ASSERT_NE(data, std::string::npos);
        if (v == 0) {
            EXPECT_EQ(u16(b, after(b, "variable_types")), 65527);
            EXPECT_EQ(u16(b, after(b, "variable_types") + 2), 65527);
        }
        EXPECT_EQ(std::bit_cast<float>(u32(b, data)), 0.5f);
        EXPECT_EQ(std::bit_cast<float>(u32(b, data + 8)), 0x1.fffffep+126f);
        EXPECT_EQ(std::bit_cast<float>(u32(b, data + 12)), -std::numeric_limits<float>::max());
        for (size_t r = 2; r < 6; ++r) {
            EXPECT_EQ(u32(b, data + 8 * r), 0x7F000000u) << r;
            EXPECT_EQ(std::bit_cast<float>(u32(b, data + 8 * r + 4)), static_cast<float>(r - 1)) << r;
        }
        const auto said = std::count_if(messages.begin(), messages.end(), [](const std::string &m) {
            return m.find("above Stata's largest") != std::string::npos;
        });
        EXPECT_EQ(said, 1);
        EXPECT_TRUE(logged("The variable f holds values above Stata's largest float (1.701e+38) or infinite ones, the "
                           "first in observation 3: they are written as system missing."));
    }
}

// A time is a duration: past 24.8 days its milliseconds no longer fit a long. With the pre-pass
// such a column is written as a double of milliseconds (the same %tc display), in the tagged and
// the classic layout; a column of shorter times stays a long.
TEST_F(DtaWriteTest, TimesPastALongsRangeAreWrittenAsDoubles) {
    for (const int v : {0, 12}) {
        SCOPED_TRACE(v);
        input = {};
        column("long", kTypeTime);
        column("short", kTypeTime);
        input.rows = {{1.0 / 24, 0.5}, {700.0 / 24, 0.25}, {-700.0 / 24, ScriptedValue::missing_value()}};
        install();
        KR_SetOption(handle, kOptRecsToOptimize, kOptimizeAllRecords, nullptr);
        ASSERT_EQ(KR_OptimizeInitEx(handle, 14, 1), 0) << message();
        ASSERT_GE(KR_OptimizeDo(handle, 0), 0) << message();
        KR_OptimizeClose(handle);
        input.next = 0;  // the pass read the scripted rows
        if (v != 0) version(v);
        const Bytes b = write();
        const size_t data = v == 0 ? after(b, "data") : b.size() - 12 * 3;
        if (v == 0) {
            EXPECT_EQ(u16(b, after(b, "variable_types")), 65526);
            EXPECT_EQ(u16(b, after(b, "variable_types") + 2), 65528);
            EXPECT_EQ(field(b, after(b, "formats"), 57), "%tcHH:MM:SS");
        }
        EXPECT_EQ(std::bit_cast<double>(u64(b, data)), 3600000.0);
        EXPECT_EQ(u32(b, data + 8), 43200000u);
        EXPECT_EQ(std::bit_cast<double>(u64(b, data + 12)), 2520000000.0);
        EXPECT_EQ(std::bit_cast<double>(u64(b, data + 24)), -2520000000.0);
        EXPECT_EQ(u32(b, data + 32), 2147483621u);
    }
}

TEST_F(DtaWriteTest, DatesTimesAndDatetimes) {
    column("d", kTypeDate);
    column("t", kTypeTime);
    column("dt", kTypeDateTime);
    // 1960-01-01 and 1959-12-31; 06:00 and 12:00:00.5; 1960-01-02 00:00:01.
    input.rows = {{21916.0, 0.25, 21917.0 + 1.0 / 86400}, {21915.0, 0.5 + 0.5 / 86400, ScriptedValue::missing_value()}};
    install();
    Bytes b = write();
    size_t data = after(b, "data");
    EXPECT_EQ(static_cast<int32_t>(u32(b, data)), 0);
    EXPECT_EQ(u32(b, data + 4), 21600000u);
    EXPECT_DOUBLE_EQ(std::bit_cast<double>(u64(b, data + 8)), 86401000.0);
    EXPECT_EQ(static_cast<int32_t>(u32(b, data + 16)), -1);
    EXPECT_EQ(u32(b, data + 20), 43200500u);
    EXPECT_EQ(u64(b, data + 24), 0x7FE0000000000000ull);
    const size_t formats = after(b, "formats");
    EXPECT_EQ(field(b, formats, 57), "%tdD_m_Y");
    EXPECT_EQ(field(b, formats + 57, 57), "%tcHH:MM:SS");
    EXPECT_EQ(field(b, formats + 114, 57), "%tc");

    // Release 104: the date as text, the time and the datetime as doubles counting days.
    input.next = 0;
    install();
    version(3);
    b = write();
    const size_t rec = b.size() - 2 * 24;
    EXPECT_EQ(text_at(b, rec, 8), " 1/01/60");
    EXPECT_DOUBLE_EQ(std::bit_cast<double>(u64(b, rec + 8)), 0.25);
    EXPECT_NEAR(std::bit_cast<double>(u64(b, rec + 16)), 1.0 + 1.0 / 86400, 1e-9);
    EXPECT_EQ(b[10 + 32], 127 + 8);
}

TEST_F(DtaWriteTest, LongLabelBecomesANoteAndAttributesCharacteristics) {
    column("q", kTypeByte);
    input.rows = {{1.0}};
    install();
    const std::string long_label(100, 'x');
    label(var(0), long_label);
    attr_add_text(env, &var(0)->extended_attributes, "unit", "it`s points", kAttrVariableKind);
    attr_add_text(env, &var(0)->extended_attributes, "note9", "it`s a note", kAttrVariableKind);
    const Bytes b = write();
    EXPECT_EQ(field(b, after(b, "variable_labels"), 321), std::string(80, 'x'));
    // <ch>, u32 length, owner (129), name (129), text and NUL.
    size_t at = after(b, "characteristics");
    std::vector<std::pair<std::string, std::string>> found;
    while (text_at(b, at, 4) == "<ch>") {
        const uint32_t length = u32(b, at + 4);
        EXPECT_EQ(field(b, at + 8, 129), "q");
        found.emplace_back(field(b, at + 137, 129), field(b, at + 266, length - 258));
        at += 8 + length + 5;
    }
    EXPECT_EQ(text_at(b, at, 18), "</characteristics>");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"note1", long_label}, {"unit", "it`s points"}, {"note2", "it's a note"}, {"note0", "2"}};
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(logged("back quotes were replaced by single quotes in the notes assigned to the variable [q]"));
}

TEST_F(DtaWriteTest, ValueLabelTablesSortedSharedAndCoded) {
    column("a", kTypeByte);
    column("b", kTypeByte);
    input.rows = {{1.0, 2.0}};
    install();
    KR_SetOption(handle, kOptPreserveLabelSets, 1, nullptr);
    number_labels(var(0), {{9, "nine"}, {1, "one"}, {3, "Refused"}}, 1);  // .b "Refused"
    var(1)->labels = var(0)->labels;
    var(1)->label_count = var(0)->label_count;
    var(1)->missing_label_count = var(0)->missing_label_count;
    var(0)->label_set_name = mem_strdup(env, "yesno");
    var(1)->label_set_name = mem_strdup(env, "yesno");
    const Bytes b = write();
    const size_t names = after(b, "value_label_names");
    EXPECT_EQ(field(b, names, 129), "yesno");
    EXPECT_EQ(field(b, names + 129, 129), "yesno");
    const size_t lbl = after(b, "lbl");
    EXPECT_EQ(field(b, lbl + 4, 129), "yesno");
    const size_t n_at = lbl + 4 + 129 + 3;
    ASSERT_EQ(u32(b, n_at), 3u);
    EXPECT_EQ(u32(b, n_at + 4 + 4 * 4), 1u);
    EXPECT_EQ(u32(b, n_at + 4 + 4 * 5), 9u);
    EXPECT_EQ(u32(b, n_at + 4 + 4 * 6), 2147483623u);
    EXPECT_EQ(text_at(b, n_at + 32, 18), std::string("one\0nine\0Refused\0", 17) + "<");
    EXPECT_EQ(find(b, "<lbl>", lbl), std::string::npos);  // one table for the shared set
}

// Below release 118 a value-label set name follows the variable-name rule (ASCII only), and
// every variable of the set still names the one table written; from 118 the name stays UTF-8.
TEST_F(DtaWriteTest, SetNamesFollowTheNameRuleOfTheRelease) {
    const std::string set = "sj\xc3\xa5" "f\xc3\xb8r";
    const struct {
        int version;
        int release;
        size_t name_field;
    } cases[] = {{13, 117, 33}, {14, 118, 129}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.release);
        input = ScriptedInput{};
        column("a", kTypeByte);
        column("b", kTypeByte);
        column("c", kTypeByte);
        input.rows = {{1.0, 2.0, 1.0}};
        install();
        version(c.version);
        KR_SetOption(handle, kOptPreserveLabelSets, 1, nullptr);
        for (int i = 0; i < 3; ++i) number_labels(var(i), {{1, "one"}, {2, "two"}});
        var(0)->label_set_name = mem_strdup(env, set.c_str());
        var(1)->label_set_name = mem_strdup(env, set.c_str());
        var(2)->label_set_name = mem_strdup(env, "other");
        const Bytes b = write();
        ASSERT_EQ(release_of(b), c.release);
        const size_t names = after(b, "value_label_names");
        const std::string first = field(b, names, c.name_field);
        EXPECT_EQ(field(b, names + c.name_field, c.name_field), first);
        EXPECT_EQ(field(b, names + 2 * c.name_field, c.name_field), "other");
        if (c.release < 118) {
            EXPECT_FALSE(first.empty());
            for (const char ch : first) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u) << first;
        } else {
            EXPECT_EQ(first, set);
        }
        // One table for the shared set, under the name its variables give.
        const size_t lbl = after(b, "lbl");
        EXPECT_EQ(field(b, lbl + 4, c.name_field), first);
        const size_t second = find(b, "<lbl>", lbl);
        ASSERT_NE(second, std::string::npos);
        EXPECT_EQ(field(b, second + 5 + 4, c.name_field), "other");
        EXPECT_EQ(find(b, "<lbl>", second + 5), std::string::npos);
    }
}

TEST_F(DtaWriteTest, FloatThatAFloatCannotHoldFailsWithoutThePrePass) {
    column("f", kTypeFloat);
    input.rows = {{0.5}, {0.1}};
    install();
    EXPECT_EQ(write_failing(),
              " The data in variable, f, can not be represented in a float.\nPlease enable optimizaiton and have "
              "Korrapin chose appropriate types for your variables.");
    // The family's front end (caller kind 2) gets the one-line variant.
    input.next = 0;
    install();
    KR_SetOption(handle, kOptCallerKind, 2, nullptr);
    EXPECT_EQ(write_failing(),
              ": The data in variable, f, can not be represented in a float.  Please enable optimizaiton and have "
              "Korrapin chose appropriate types for your variables.");
}

TEST_F(DtaWriteTest, IntegersOutsideTheirTypeFailNamingVariableAndObservation) {
    struct Case {
        uint16_t type;
        double value;
        int version;
    };
    const Case cases[] = {{kTypeByte, 101, 0}, {kTypeByte, -128, 0},    {kTypeInt, 32741, 0},
                          {kTypeLong, 2147483621.0, 0}, {kTypeByte, 127, 7}, {kTypeInt, 40000, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        input = ScriptedInput{};
        column("n", c.type);
        input.rows = {{1.0}, {c.value}};
        install();
        version(c.version);
        const std::string text = write_failing();
        EXPECT_NE(text.find("of the variable n in observation 2 is outside the range"), std::string::npos) << text;
    }
    // The largest values that stay values.
    input = ScriptedInput{};
    column("b", kTypeByte);
    column("i", kTypeInt);
    input.rows = {{100.0, 32740.0}, {-127.0, -32767.0}};
    install();
    version(0);
    const Bytes b = write();
    const size_t data = after(b, "data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(b[data], 100);
    EXPECT_EQ(u16(b, data + 1), 32740);
    EXPECT_EQ(static_cast<int8_t>(b[data + 3]), -127);
}

// Within one observation, what the columns say comes in column order: a warning of a column
// before a failing one is said, one after it is not; a NaN that is no missing value is written
// as "." in every numeric storage.
TEST_F(DtaWriteTest, WarningsAndFailuresOfAnObservationComeInColumnOrder) {
    struct Case {
        bool letter_first;
        bool warned;
    };
    for (const Case &c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.letter_first);
        input = ScriptedInput{};
        messages.clear();
        column(c.letter_first ? "a" : "n", kTypeByte);
        column(c.letter_first ? "n" : "a", kTypeByte);
        const ScriptedValue letter = ScriptedValue::coded(3), outside = 500.0;
        input.rows = {{1.0, 2.0}, {c.letter_first ? letter : outside, c.letter_first ? outside : letter}};
        install();
        version(7);  // release 110: no lettered missing values
        const std::string text = write_failing();
        EXPECT_NE(text.find("of the variable n in observation 2 is outside the range"), std::string::npos) << text;
        EXPECT_EQ(logged("those of the variable a are written as system missing"), c.warned);
    }

    input = ScriptedInput{};
    column("b", kTypeByte);
    column("f", kTypeFloat);
    column("d", kTypeDouble);
    column("dt", kTypeDateTime);
    column("dd", kTypeDate);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    input.rows = {{nan, nan, nan, nan, nan}};
    install();
    version(0);
    const Bytes b = write();
    const size_t data = after(b, "data");
    ASSERT_NE(data, std::string::npos);
    EXPECT_EQ(b[data], 101);
    EXPECT_EQ(u32(b, data + 1), 0x7F000000u);
    EXPECT_EQ(u64(b, data + 5), 0x7FE0000000000000ull);
    EXPECT_EQ(u64(b, data + 13), 0x7FE0000000000000ull);
    EXPECT_EQ(u32(b, data + 21), 2147483621u);
}

TEST_F(DtaWriteTest, AFullDiskFailsTheTransferAndLeavesNoFile) {
    column("x", kTypeDouble);
    for (int i = 0; i < 5000; ++i) input.rows.push_back({static_cast<double>(i)});
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 14, "/dev/full"), 0) << message();
    const int n = KR_TransferAllRecords(handle);
    const int closed = KR_CloseFiles(handle);
    EXPECT_TRUE(n < 0 || closed != 0);
    EXPECT_NE(message().find("Disk Full?"), std::string::npos) << message();
}

TEST_F(DtaWriteTest, NamesStringsAndWarningsOfOlderReleases) {
    column("1st var", kTypeByte);
    column("wide", kTypeString, 300);
    input.rows = {{1.0, "y"}};
    install();
    label(var(0), std::string(100, 'z'));
    KR_SetStataVer4(handle, 0);  // release 110 without SE
    const Bytes b = write();
    EXPECT_EQ(b[0], 110);
    const size_t types = 10 + 81 + 18;
    EXPECT_EQ(b[types + 1], 127 + 80);
    EXPECT_EQ(field(b, types + 2, 33), "_1st_var");
    EXPECT_TRUE(logged("The variable wide is 300 bytes wide; Stata release 110 holds strings of at most 80 bytes"));
    EXPECT_TRUE(logged("The label of the variable _1st_var was cut to 80 bytes"));
}

// Without any setting the output is UTF-8: labels, value labels and texts keep their characters.
TEST_F(DtaWriteTest, DefaultReleaseKeepsUtf8Texts) {
    column("place", kTypeString, 10);
    column("n", kTypeByte);
    input.rows = {{"Troms\xc3\xb8", 1.0}};
    install();
    label(var(1), "\xc3\x85se \xe2\x82\xac");
    number_labels(var(1), {{1, "Troms\xc3\xb8"}});
    env->transfer.file_label = mem_strdup(env, "Sm\xc3\xb8rrebr\xc3\xb8" "d");
    const Bytes b = write();
    EXPECT_EQ(text_at(b, after(b, "label"), 2 + 13), std::string("\x0c\x00Sm\xc3\xb8rrebr\xc3\xb8" "d<", 15));
    EXPECT_EQ(field(b, after(b, "variable_labels") + 321, 321), "\xc3\x85se \xe2\x82\xac");
    EXPECT_EQ(field(b, after(b, "data"), 10), "Troms\xc3\xb8");
    EXPECT_NE(find(b, std::string("Troms\xc3\xb8") + '\0' + "</lbl>"), std::string::npos);
}

// With the pre-pass the types fit the values: a fraction a float holds stays a float, and an
// integer down to -32768 (below Stata's int) becomes a long.
TEST_F(DtaWriteTest, PrePassTypesHoldTheirValues) {
    const std::string csv = dir.file("in.csv");
    std::ofstream(csv) << "x,f,b\n-32768,0.5,1\n1,0.25,100\n";
    ASSERT_EQ(KR_OpenInputFile(handle, 18, csv.c_str()), 0) << message();
    ASSERT_GE(KR_ReadDict(handle), 0) << message();
    KR_SelectAllVars(handle);
    KR_SetOption(handle, kOptRecsToOptimize, kOptimizeAllRecords, nullptr);
    ASSERT_EQ(KR_OptimizeInitEx(handle, 14, 1), 0);
    ASSERT_GE(KR_OptimizeDo(handle, 0), 0);
    KR_OptimizeClose(handle);
    ASSERT_EQ(KR_OpenOutFile(handle, 14, path.c_str()), 0) << message();
    EXPECT_EQ(KR_TransferAllRecords(handle), 2) << message();
    EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
    const Bytes b = test::read_file_bytes(path);
    const size_t types = after(b, "variable_types");
    ASSERT_NE(types, std::string::npos);
    EXPECT_EQ(u16(b, types), 65528);
    EXPECT_EQ(u16(b, types + 2), 65527);
    EXPECT_EQ(u16(b, types + 4), 65530);
    const size_t data = after(b, "data");
    EXPECT_EQ(static_cast<int32_t>(u32(b, data)), -32768);
    EXPECT_EQ(std::bit_cast<float>(u32(b, data + 4)), 0.5f);
    EXPECT_EQ(b[data + 8], 1);
}

// Fractions in integer storages are cut toward zero, down to just above the type's smallest
// value less one, as the records of a strL column hold them: the strL's references follow the
// columns' numbers and the observation of a text's first use.
TEST_F(DtaWriteTest, IntegersAreCutTowardZeroBesideStrLs) {
    column("b", kTypeByte);
    column("i", kTypeInt);
    column("l", kTypeLong);
    column("s", kTypeString, 40);
    column("d", kTypeDouble);
    column("t", kTypeString, 4);
    const ScriptedValue missing = ScriptedValue::missing_value();
    input.rows = {{-127.9, 32740.99, -2147483647.5, "shared", 1.5, "ab"},
                  {100.9, -32767.5, 5.0, "shared", missing, ""},
                  {-0.5, missing, 2147483620.25, "other", -0.0, "abcd"}};
    install();
    const Bytes b = write();
    ASSERT_EQ(u16(b, after(b, "variable_types") + 6), 32768);  // s is a strL
    size_t at = after(b, "data");
    ASSERT_NE(at, std::string::npos);
    struct Row {
        int8_t b;
        int16_t i;
        int32_t l;
        uint32_t o;
        uint64_t d;
        const char *t;
    };
    const Row rows[] = {{-127, 32740, -2147483647, 1, std::bit_cast<uint64_t>(1.5), "ab"},
                        {100, -32767, 5, 1, 0x7FE0000000000000ull, ""},
                        {0, 32741, 2147483620, 3, std::bit_cast<uint64_t>(-0.0), "abcd"}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.o);
        EXPECT_EQ(static_cast<int8_t>(b[at]), r.b);
        EXPECT_EQ(static_cast<int16_t>(u16(b, at + 1)), r.i);
        EXPECT_EQ(static_cast<int32_t>(u32(b, at + 3)), r.l);
        EXPECT_EQ(u64(b, at + 7), 4u | (uint64_t{r.o} << 16));
        EXPECT_EQ(u64(b, at + 15), r.d);
        EXPECT_EQ(field(b, at + 23, 4), r.t);
        at += 27;
    }
    EXPECT_EQ(text_at(b, at, 7), "</data>");
}

int64_t refuse_seek(FileObject *, int64_t, int) { return -1; }

// The observation count is patched at close: a patch that cannot be made fails the transfer and
// leaves no file, in both layouts.
TEST_F(DtaWriteTest, AFailedPatchLeavesNoFile) {
    for (int v : {0, 10}) {
        SCOPED_TRACE(v);
        input = ScriptedInput{};
        column("x", kTypeByte);
        input.rows = {{1.0}, {2.0}};
        install();
        version(v);
        ASSERT_EQ(KR_OpenOutFile(handle, 14, path.c_str()), 0) << message();
        FileObject *f = env->transfer.output_file;
        static FileOps ops;
        ops = *f->ops;
        ops.seek64 = refuse_seek;
        f->ops = &ops;
        EXPECT_EQ(KR_TransferAllRecords(handle), 2);
        EXPECT_NE(KR_CloseFiles(handle), 0);
        EXPECT_EQ(message(), "Cannot seek to beginning of file to write number of observations");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

// Strings become strLs at the threshold (32 when unset) and always above 2044 bytes.
TEST_F(DtaWriteTest, StrLThreshold) {
    struct Case {
        int threshold;
        int32_t width;
        uint16_t type;
    };
    const Case cases[] = {{0, 31, 31}, {0, 32, 32768}, {3000, 2044, 2044}, {3000, 2045, 32768}, {5, 4, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        input = ScriptedInput{};
        column("s", kTypeString, c.width);
        input.rows = {{"x"}};
        install();
        KR_SetOption(handle, kOptStataStrLThreshold, c.threshold, nullptr);
        const Bytes b = write();
        EXPECT_EQ(u16(b, after(b, "variable_types")), c.type);
    }
}

// Release 117: 81-byte label fields and 33-byte characteristic names; the data label after a
// one-byte length, cut to 80 bytes.
TEST_F(DtaWriteTest, Release117LabelsAndNotes) {
    column("q", kTypeByte);
    input.rows = {{1.0}};
    install();
    version(13);
    const std::string long_label(100, 'y');
    label(var(0), long_label);
    env->transfer.file_label = mem_strdup(env, std::string(100, 'f').c_str());
    const Bytes b = write();
    EXPECT_EQ(release_of(b), 117);
    const size_t data_label = after(b, "label");
    EXPECT_EQ(b[data_label], 80);
    EXPECT_EQ(text_at(b, data_label + 1 + 80, 8), "</label>");
    EXPECT_EQ(field(b, after(b, "variable_labels"), 81), std::string(80, 'y'));
    EXPECT_EQ(text_at(b, after(b, "variable_labels") + 81, 18), "</variable_labels>");
    const size_t ch = after(b, "characteristics");
    ASSERT_EQ(text_at(b, ch, 4), "<ch>");
    EXPECT_EQ(u32(b, ch + 4), 100u + 67u);
    EXPECT_EQ(field(b, ch + 8, 33), "q");
    EXPECT_EQ(field(b, ch + 41, 33), "note1");
    EXPECT_EQ(field(b, ch + 74, 101), long_label);
    EXPECT_EQ(u32(b, after(b, "N")), 1u);  // a u32 in 117
    EXPECT_EQ(text_at(b, after(b, "N") + 4, 4), "</N>");
}

// A characteristic keeps 65263 bytes; in UTF-8 releases texts end after their last whole
// character, valid or not.
TEST_F(DtaWriteTest, CharacteristicAndLabelTextsAreCut) {
    column("q", kTypeByte);
    input.rows = {{1.0}};
    install();
    attr_add_text(env, &var(0)->extended_attributes, "long", std::string(70000, 'c').c_str(), kAttrVariableKind);
    number_labels(var(0), {{1, "ab\xc3"}});
    const Bytes b = write();
    const size_t ch = after(b, "characteristics");
    EXPECT_EQ(u32(b, ch + 4), 65263u + 259u);
    EXPECT_TRUE(logged("The characteristic long of q was cut to 65263 bytes"));
    EXPECT_NE(find(b, std::string("ab") + '\0' + "</lbl>"), std::string::npos);
}

// Releases before 108: u16 n, the name in 9 bytes and a padding byte, n 2-byte values, n 8-byte
// texts; lettered missing values and string variables get no entries.
TEST_F(DtaWriteTest, OldFormValueLabelTables) {
    column("n", kTypeByte);
    column("s", kTypeString, 4);
    input.rows = {{1.0, "a"}};
    install();
    version(5);
    number_labels(var(0), {{7, "seven"}, {-2, "a label of twelve"}, {2, "Refused"}}, 1);
    var(1)->labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel), 1, 0));
    var(1)->labels[0].value_text = mem_strdup(env, "a");
    var(1)->labels[0].value_length = 1;
    var(1)->labels[0].label = mem_strdup(env, "letter");
    var(1)->labels[0].label_length = 6;
    var(1)->label_count = 1;
    const Bytes b = write();
    const size_t table = b.size() - (2 + 10 + 2 * 2 + 2 * 8);
    EXPECT_EQ(u16(b, table), 2);
    EXPECT_EQ(field(b, table + 2, 9), "n");
    EXPECT_EQ(u16(b, table + 12), 7);
    EXPECT_EQ(static_cast<int16_t>(u16(b, table + 14)), -2);
    EXPECT_EQ(text_at(b, table + 16, 16), std::string("seven\0\0\0a label ", 16));
}

// A classic release holds at most 32767 variables; the open says so and leaves no file.
TEST_F(DtaWriteTest, ClassicReleasesRefuseMoreThan32767Variables) {
    for (int i = 0; i < 32768; ++i) input.columns.push_back({"v" + std::to_string(i), kTypeByte, 8, 0});
    install();
    version(12);
    KR_SetOption(handle, kOptWriteStataSe, 1, nullptr);
    EXPECT_NE(write_failing().find("Stata release 115 holds at most 32767 variables; 32768 are selected"),
              std::string::npos);
}

// 2047 variables without the SE layout: KR_SetStataVer4 2 lifts the limit (release 111); Stata 6
// and older never had the SE layout.
TEST_F(DtaWriteTest, VariableLimitOfTheStandardLayout) {
    const std::string limit = "Standard (Intercooled) Stata has limit of 2047 variables, you should select Stata/SE.";
    auto wide = [&] {
        input = ScriptedInput{};
        for (int i = 0; i < 2048; ++i) input.columns.push_back({"v" + std::to_string(i), kTypeByte, 8, 0});
        input.rows = {std::vector<ScriptedValue>(2048, ScriptedValue(1.0))};
        install();
    };
    wide();
    EXPECT_EQ(write_failing(), limit);
    wide();
    KR_SetStataVer4(handle, 2);
    EXPECT_EQ(release_of(write()), 111);
    wide();
    version(6);
    KR_SetOption(handle, kOptWriteStataSe, 1, nullptr);
    EXPECT_EQ(write_failing(), limit);
}

// The strL collection keeps the first (v, o) of every distinct text, however many there are.
TEST(StrlCollectionTest, EqualTextsShareTheirFirstReference) {
    StrlCollection c;
    for (uint32_t i = 1; i <= 5000; ++i) {
        const std::string text = "text " + std::to_string(i % 2500);
        uint32_t v = 3, o = i;
        EXPECT_EQ(strl_collection_add(c, text.data(), static_cast<uint32_t>(text.size()), o, v), i > 2500);
        EXPECT_EQ(v, 3u);
        EXPECT_EQ(o, i > 2500 ? i - 2500 : i);
    }
    ASSERT_EQ(c.entries().size(), 2500u);
    EXPECT_EQ(std::string(c.text(c.entries()[9]), c.entries()[9].length), "text 10");
    uint32_t v = 3, o = 9;
    EXPECT_FALSE(strl_collection_add(c, "", 0, o, v));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(o, 0u);
}

}  // namespace
}  // namespace kr::test
