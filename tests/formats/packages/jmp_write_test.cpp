// JMP tables written: every table reads back through our reader (no other program reads JMP),
// the bytes of the header, the properties, the offset table and the cells are checked where they
// hold the format's edge cases, integers that do not fit their cells become doubles, and a table
// that cannot be written completely is not left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/packages/jmp_read.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/failing_output.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using kr::test::read_file;

std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
uint32_t get_be16(const std::string &s, size_t at) {
    return (static_cast<uint8_t>(s.at(at)) << 8) | static_cast<uint8_t>(s.at(at + 1));
}
uint32_t get_be32(const std::string &s, size_t at) { return (get_be16(s, at) << 16) | get_be16(s, at + 2); }

// A table read back through the reader, in an environment of its own.
struct ReadBack {
    int handle = -1;
    Environment *env = nullptr;
    std::string bytes;
    std::vector<unsigned char> record;
    std::string message;

    explicit ReadBack(const std::string &file, bool custom_properties = false) : bytes(file) {
        handle = KR_OpenEnvironmentEx(0);
        env = env_lookup(handle);
        env->option_slots[option_slot_index(kOptJmpCustomProperties)] = custom_properties ? 1 : 0;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "back.jmp");
        t.input_format_id = 60;
        std::strcpy(t.input_path, "back.jmp");
        mem_general_arena_create(env);
        if (guarded(env, -99, [&] { return jmp_read_dict(env); }) != 0) {
            message = t.message != nullptr ? t.message : "?";
            return;
        }
        const int32_t size = guarded(env, -99, [&] { return lay_out_record(env); });
        record.assign(static_cast<size_t>(std::max(size, 0)) + 8, 0);
        t.record_buffer = record.data();
    }
    ~ReadBack() { KR_CloseEnvironment(handle); }
    bool ok() const { return message.empty(); }
    bool next() { return guarded(env, -99, [&] { return jmp_read_record(env); }) == 0; }
    Variable *var(int i) { return var_at(env, i); }
    double number(int i) {
        double d;
        std::memcpy(&d, record.data() + var(i)->offset, 8);
        return d;
    }
    std::string text(int i) { return reinterpret_cast<const char *>(record.data() + var(i)->offset); }
    bool missing(int i) { return var(i)->missing_now != 0; }
    std::string label(int i) { return var(i)->label != nullptr ? var(i)->label : ""; }
    int count() const { return env->transfer.variable_count; }
};

struct JmpWriteTest : WriterFixture {
    std::string path = dir.file("out.jmp");

    void SetUp() override {
        WriterFixture::SetUp();
        env->option_slots[option_slot_index(kOptJmpLabels)] = 1;
    }
    void column(const std::string &name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = 0;
        input.columns.push_back(c);
    }
    // Dictionary extras go in between: install, then change, then write.
    void install() {
        install_scripted_input(env, &input);
        env->transfer.value_labels_present = 1;
    }
    std::string write(int id = 60, int expected_close = 0) {
        EXPECT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        EXPECT_EQ(KR_CloseFiles(handle), expected_close) << KR_GetErrorMsg(handle);
        return read_file(path);
    }
    void labels(int index, std::vector<std::pair<double, const char *>> entries) {
        Variable *v = var_at(env, index);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, entries.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            v->labels[i].value = entries[i].first;
            v->labels[i].label = mem_strdup(env, entries[i].second);
            v->labels[i].label_length = static_cast<int32_t>(std::strlen(entries[i].second));
        }
    }
    void text_labels(int index, std::vector<std::pair<const char *, const char *>> entries) {
        Variable *v = var_at(env, index);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, entries.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            v->labels[i].value_text = mem_strdup(env, entries[i].first);
            v->labels[i].value_length = static_cast<int32_t>(std::strlen(entries[i].first));
            v->labels[i].label = mem_strdup(env, entries[i].second);
            v->labels[i].label_length = static_cast<int32_t>(std::strlen(entries[i].second));
        }
    }
    void label(int index, const std::string &text) {
        Variable *v = var_at(env, index);
        v->label = mem_strdup(env, text.c_str());
        v->label_length = static_cast<uint32_t>(text.size());
    }
};

// One dictionary of every kind, through both ids, the old-version setting, both jmp-labels values
// and both caller kinds: everything the reader can see comes back equal.
TEST_F(JmpWriteTest, EveryKindReadsBackThroughTheReader) {
    struct Case {
        int id;
        bool old_version, jmp_labels;
        int caller;
    } cases[] = {{60, false, true, 0}, {35, false, false, 1}, {60, true, true, 1}, {35, true, false, 0}};
    const ScriptedValue na = ScriptedValue::missing_value();
    const std::string twenty = "abcdefghijklmnopqrst";
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " old " << c.old_version << " labels " << c.jmp_labels);
        TearDown();
        SetUp();
        messages.clear();
        input = ScriptedInput{};
        env->option_slots[option_slot_index(kOptJmpLabels)] = c.jmp_labels ? 1 : 0;
        KR_SetOption(handle, 9, c.caller, nullptr);
        column("s", kTypeString, 12);
        column("b", kTypeByte, 4);
        column("i", kTypeInt, 6);
        column("l", kTypeLong, 11);
        column("x", kTypeDouble, 10);
        column("d", kTypeDate, 10);
        column("t", kTypeTime, 8);
        column("dt", kTypeDateTime, 20);
        input.rows = {{"hello", -5.0, 300.0, 70000.0, 1.5, 1462.5, 0.25, 45000.75},
                      {na, na, na, na, na, na, na, na},
                      {"\xC3\xA9t\xC3\xA9", 127.0, -32768.0, -2147483648.0, -1e300, 1462.0, 0.0, 1.0}};
        install();
        label(0, "Who answered");
        label(4, "Score \xE2\x82\xAC");
        labels(1, {{-5, "low"}, {127, "high"}});
        text_labels(0, {{twenty.c_str(), "long value"}, {"hello", "greeting"}});
        KR_SetOldVersion(handle, c.old_version ? 1 : 0);
        const std::string file = write(c.id);
        EXPECT_EQ(file.substr(0, 8), std::string("\0\0\xFF\xFF\0\0\0\x03", 8));

        ReadBack back(file);
        ASSERT_TRUE(back.ok()) << back.message;
        ASSERT_EQ(back.count(), 8);
        const char *names[] = {"s", "b", "i", "l", "x", "d", "t", "dt"};
        const uint16_t types[] = {kTypeString, kTypeByte, kTypeInt, kTypeLong, kTypeDouble, kTypeDate, kTypeTime,
                                  kTypeDateTime};
        for (int i = 0; i < 8; ++i) {
            EXPECT_STREQ(back.var(i)->name, names[i]);
            const bool integer = i >= 1 && i <= 3;
            EXPECT_EQ(back.var(i)->type, integer && c.old_version ? uint16_t{kTypeDouble} : types[i]) << names[i];
        }
        EXPECT_EQ(back.label(0), "Who answered");
        EXPECT_EQ(back.label(4), "Score \xE2\x82\xAC");
        if (c.old_version) {
            EXPECT_EQ(back.var(1)->label_count, 0);
            EXPECT_EQ(back.var(0)->label_count, 0);
        } else {
            ASSERT_EQ(back.var(1)->label_count, 2);
            EXPECT_EQ(back.var(1)->labels[1].value, 127);
            EXPECT_STREQ(back.var(1)->labels[1].label, "high");
            ASSERT_EQ(back.var(0)->label_count, 2);
            EXPECT_EQ(std::string(back.var(0)->labels[0].value_text), twenty.substr(0, 16));
            EXPECT_STREQ(back.var(0)->labels[0].label, "long value");
            EXPECT_STREQ(back.var(0)->labels[1].value_text, "hello");
        }
        ASSERT_TRUE(back.next());
        EXPECT_EQ(back.text(0), "hello");
        EXPECT_EQ(back.number(1), -5);
        EXPECT_EQ(back.number(2), 300);
        EXPECT_EQ(back.number(3), 70000);
        EXPECT_EQ(back.number(4), 1.5);
        EXPECT_EQ(back.number(5), 1462.5);
        EXPECT_EQ(back.number(6), 0.25);
        EXPECT_EQ(back.number(7), 45000.75);
        ASSERT_TRUE(back.next());
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(back.missing(i)) << names[i];
        ASSERT_TRUE(back.next());
        EXPECT_EQ(back.text(0), "\xC3\xA9t\xC3\xA9");
        EXPECT_EQ(back.number(1), 127);
        EXPECT_EQ(back.number(2), -32768);
        EXPECT_EQ(back.number(3), -2147483648.0);
        EXPECT_EQ(back.number(4), -1e300);
        EXPECT_EQ(back.number(5), 1462);
        EXPECT_EQ(back.number(6), 0);
        EXPECT_FALSE(back.missing(6));
        EXPECT_EQ(back.number(7), 1);
        EXPECT_FALSE(back.next());

        // The note of the table, and the property that tells that value labels are shown.
        const std::string note = c.caller == 0 ? std::string("Written by JMP\0", 15)
                                               : std::string(" Table written by Korrapin Ver.") + KR_GetDLLVersion() + '\0';
        EXPECT_NE(file.find(be16(1) + be32(static_cast<uint32_t>(note.size())) + note), std::string::npos);
        const bool switch_on = c.jmp_labels && !c.old_version;
        EXPECT_EQ(file.find(be16(11) + be32(2) + be16(4)) != std::string::npos, switch_on);
    }
}

// The bytes of a table of one two-byte integer column, whole.
TEST_F(JmpWriteTest, OneIntegerColumnByteForByte) {
    column("n", kTypeInt, 6);
    input.rows = {{7.0}, {ScriptedValue::missing_value()}};
    install();
    const std::string file = write(35);
    std::string want("\0\0\xFF\xFF", 4);
    want += be32(3) + be32(2) + be16(1) + be16(0);
    const std::string note("Written by JMP\0", 15);
    const std::string layout = be16(0) + be16(1) + std::string(10, '\0') + be16(0) + be16(57) + be16(0);
    ASSERT_EQ(layout.size(), 4u + 16u);
    const std::string items = be16(0) + be32(0) + be16(1) + be32(15) + note + be16(0xFFFF) + be32(20) + layout;
    want += be16(3) + be32(static_cast<uint32_t>(items.size())) + items;
    const size_t column_at = want.size() + 2 + 4 + 4;
    want += be16(8) + be32(static_cast<uint32_t>(column_at)) + be32(1);
    want += std::string(1, '\x01') + "n" + std::string(30, ' ');
    want += std::string("\xFE\0\x06\x06", 4) + be16(2) + be16(0) + be16(0);
    want += std::string("\0\x07\x80\x01", 4);
    EXPECT_EQ(file, want);
}

// Offset tables: 4n + 4 bytes and the integer count up to 8191 columns, none from 8192; the
// column layout is 4n + 16 bytes, in a 32-bit length also from 16380 columns on (65536 bytes).
// Every table reads back.
TEST_F(JmpWriteTest, OffsetTablesAtTheirLimits) {
    for (int n : {1, 8191, 8192, 16380}) {
        SCOPED_TRACE(n);
        TearDown();
        SetUp();
        messages.clear();
        input = ScriptedInput{};
        for (int i = 0; i < n; ++i) column("c" + std::to_string(i), i == 0 ? kTypeByte : kTypeDouble);
        input.rows.assign(1, std::vector<ScriptedValue>(static_cast<size_t>(n), ScriptedValue(1.0)));
        install();
        const std::string file = write(35);
        EXPECT_EQ(get_be16(file, 12), static_cast<uint32_t>(n));
        // Table properties: 3 items, the empty one, the note and the layout.
        EXPECT_EQ(get_be16(file, 16), 3u);
        const uint32_t total = get_be32(file, 18);
        EXPECT_EQ(total, 6u + 21u + 6u + (4u * n + 16));
        const size_t layout = 22 + 6 + 21;
        EXPECT_EQ(get_be16(file, layout), 0xFFFFu);
        EXPECT_EQ(get_be32(file, layout + 2), 4u * n + 16);
        const size_t table = 22 + total;
        if (n < 8192) {
            EXPECT_EQ(get_be16(file, table), 4u * n + 4);
            EXPECT_EQ(get_be32(file, table + 2), table + 2 + 4u * n + 4);
            EXPECT_EQ(get_be32(file, table + 2 + 4u * n), 1u);  // one integer column
        } else {
            EXPECT_EQ(get_be16(file, table), 0u);
        }
        ReadBack back(file);
        ASSERT_TRUE(back.ok()) << back.message;
        EXPECT_EQ(back.count(), n);
        ASSERT_TRUE(back.next());
        EXPECT_EQ(back.number(n - 1), 1);
        EXPECT_STREQ(back.var(n - 1)->name, ("c" + std::to_string(n - 1)).c_str());
    }
}

TEST_F(JmpWriteTest, MoreColumnsThanATableHoldsAreRefusedAtOpen) {
    for (int i = 0; i < 65536; ++i) column("c" + std::to_string(i), kTypeDouble);
    install();
    EXPECT_EQ(KR_OpenOutFile(handle, 60, path.c_str()), -1);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("65536 variables were selected and a table holds at most 65535"),
              std::string::npos)
        << KR_GetErrorMsg(handle);
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Names: 31 bytes for id 35; id 60 keeps 40 bytes (written whole after the length byte) and cuts a
// longer UTF-8 name between characters.
TEST_F(JmpWriteTest, NamesByFormat) {
    const std::string forty(40, 'n');
    std::string accents;
    for (int i = 0; i < 130; ++i) accents += "\xC3\xA9";
    struct Case {
        int id;
        std::string name, written;
    } cases[] = {{35, forty, forty.substr(0, 31)}, {60, forty, forty}, {60, accents, accents.substr(0, 254)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        TearDown();
        SetUp();
        messages.clear();
        input = ScriptedInput{};
        column(c.name, kTypeDouble);
        input.rows = {{2.0}};
        install();
        const std::string file = write(c.id);
        const std::string field = std::string(1, static_cast<char>(c.written.size())) + c.written +
                                  std::string(c.written.size() < 31 ? 31 - c.written.size() : 0, ' ') + '\x01';
        EXPECT_NE(file.find(field), std::string::npos);
        ReadBack back(file);
        ASSERT_TRUE(back.ok()) << back.message;
        EXPECT_EQ(std::string(back.var(0)->name), c.written);
    }
}

// One text width per column: the output width up to 255, or 255 for a width below 1; the cell
// holds a length byte, the text cut between characters and blanks.
TEST_F(JmpWriteTest, TextWidthsAndCuts) {
    std::string long_text = "a";
    for (int i = 0; i < 150; ++i) long_text += "\xC3\xA9";
    column("w300", kTypeString, 300);
    column("w0", kTypeString, 0);
    column("w3", kTypeString, 3);
    input.rows = {{long_text.c_str(), "x", "abc"}};
    install();
    // Width 0 declares no width: the core's width check would stop any text.
    env->option_slots[option_slot_index(kOptRecsToOptimize)] = kOptimizeAllRecords;
    const std::string file = write(60);
    const size_t at = file.find(std::string("w300") + std::string(27, ' '));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(file.substr(at + 31, 6), std::string("\x02\0\xFF\xFF\x01\x00", 6));  // width, format, cell 256
    const size_t w0 = file.find(std::string("w0") + std::string(29, ' '));
    ASSERT_NE(w0, std::string::npos);
    EXPECT_EQ(file.substr(w0 + 31, 6), std::string("\x02\0\xFF\xFF\x01\x00", 6));
    // 255 bytes would split the 128th character: the cell keeps 1 + 127 x 2 = 255 bytes.
    const std::string cell = std::string(1, '\xFF') + long_text.substr(0, 255);
    EXPECT_NE(file.find(cell), std::string::npos);
    ReadBack back(file);
    ASSERT_TRUE(back.ok()) << back.message;
    ASSERT_TRUE(back.next());
    EXPECT_EQ(back.text(0), long_text.substr(0, 255));
    EXPECT_EQ(back.text(1), "x");
    EXPECT_EQ(back.text(2), "abc");
    // The cut is reported once, naming the variable; the texts that fit are not.
    EXPECT_TRUE(logged("Warning:The variable w300 has texts longer than its JMP column of 255 bytes; they are cut."));
    EXPECT_FALSE(logged("The variable w0 has texts"));
    EXPECT_FALSE(logged("The variable w3 has texts"));
}

// The data of a column without properties: behind its name field, descriptor, cell width, a u16
// and the property count.
size_t cells_of(const std::string &file, const std::string &name) {
    const size_t at = file.find(std::string(1, static_cast<char>(name.size())) + name + std::string(31 - name.size(), ' '));
    return at == std::string::npos ? at : at + 32 + 4 + 2 + 2 + 2;
}

// The missing cells of doubles and two-byte integers, and dates and times as seconds, while the
// record keeps its day values.
TEST_F(JmpWriteTest, MissingCellsDatesAndTimesAsSeconds) {
    const ScriptedValue na = ScriptedValue::missing_value();
    column("x", kTypeDouble);
    column("d", kTypeDate);
    column("t", kTypeTime);
    column("i", kTypeInt);
    input.rows = {{na, 1462.5, 0.25, na}, {1.0, 1462.5, 0.25, 1.0}};
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 60, path.c_str()), 0);
    ASSERT_EQ(KR_TransferOneRecord(handle), 0);
    double kept = 0;
    std::memcpy(&kept, env->transfer.record_buffer + var_at(env, 1)->offset, 8);
    EXPECT_EQ(kept, 1462.5);
    ASSERT_EQ(KR_TransferAllRecords(handle), 2);
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    const std::string file = read_file(path);
    auto f64_at = [&](size_t at) {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<uint8_t>(file.at(at + i));
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    };
    EXPECT_EQ(file.substr(cells_of(file, "x"), 8), std::string("\xFF\xFF\xD1\0\0\0\0\0", 8));
    for (size_t row : {0, 8}) {
        EXPECT_EQ(f64_at(cells_of(file, "d") + row), 43200);
        EXPECT_EQ(f64_at(cells_of(file, "t") + row), 21600);
    }
    EXPECT_EQ(file.substr(cells_of(file, "i"), 4), std::string("\x80\x01\x00\x01", 4));
}

// Integers that their cells cannot keep (outside the range, not whole, equal to the missing code)
// turn their column into doubles, each with one message; the others stay integers.
TEST_F(JmpWriteTest, IntegersThatDoNotFitWidenTheirColumn) {
    struct Case {
        uint16_t type;
        std::vector<double> values;
    } cases[] = {{kTypeInt, {1, 40000, 2}},
                 {kTypeInt, {-32767}},
                 {kTypeByte, {3, -127}},
                 {kTypeByte, {2.5, 1}},
                 {kTypeLong, {1, 3e9}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values.back());
        TearDown();
        SetUp();
        messages.clear();
        input = ScriptedInput{};
        column("w", c.type);
        column("k", kTypeInt);
        // Enough rows before the misfit to fill several chunks.
        for (int i = 0; i < 300; ++i) input.rows.push_back({static_cast<double>(i % 100), 5.0});
        for (double d : c.values) input.rows.push_back({d, 5.0});
        input.rows.push_back({ScriptedValue::missing_value(), ScriptedValue::missing_value()});
        install();
        const std::string file = write(60);
        int widened = 0;
        for (const std::string &m : messages)
            if (m.find("Variable [w] holds values that its") != std::string::npos) ++widened;
        EXPECT_EQ(widened, 1);
        EXPECT_FALSE(logged("Variable [k]"));
        ReadBack back(file);
        ASSERT_TRUE(back.ok()) << back.message;
        EXPECT_EQ(back.var(0)->type, kTypeDouble);
        EXPECT_EQ(back.var(1)->type, kTypeInt);
        for (int i = 0; i < 300; ++i) {
            ASSERT_TRUE(back.next());
            ASSERT_EQ(back.number(0), i % 100);
        }
        for (double d : c.values) {
            ASSERT_TRUE(back.next());
            EXPECT_EQ(back.number(0), d);
            EXPECT_FALSE(back.missing(0));
            EXPECT_EQ(back.number(1), 5);
        }
        ASSERT_TRUE(back.next());
        EXPECT_TRUE(back.missing(0));
        EXPECT_TRUE(back.missing(1));
        // The offset table counts the one integer column left.
        const size_t table = 22 + get_be32(file, 18);
        EXPECT_EQ(get_be16(file, table), 12u);
        EXPECT_EQ(get_be32(file, table + 10), 1u);
    }
}

// Extended attributes become custom properties, which the reader joins to the label with
// jmp-cust-prop Y; a value with a parenthesis is quoted; user-missing values give the terminator
// alone.
TEST_F(JmpWriteTest, AttributesAsCustomPropertiesAndUserMissingValues) {
    column("w", kTypeDouble);
    column("m", kTypeDouble);
    column("q", kTypeDouble);
    input.rows = {{60.0, -99.0, 1.0}};
    install();
    env->option_slots[option_slot_index(kOptUserMissing)] = 0;
    label(0, "Weight");
    attr_add_text(env, &var_at(env, 0)->extended_attributes, "Units", "kg", kAttrVariableKind);
    attr_add_text(env, &var_at(env, 2)->extended_attributes, "Note", "x (y)", kAttrVariableKind);
    {
        std::string accents;
        for (int i = 0; i < 20000; ++i) accents += "\xC3\xA9";
        attr_add_text(env, &var_at(env, 2)->extended_attributes, "Long", accents.c_str(), kAttrVariableKind);
        attr_add_text(env, &var_at(env, 2)->extended_attributes, std::string(40000, 'a').c_str(), "v", kAttrVariableKind);
    }
    Variable *m = var_at(env, 1);
    m->missing_kind[0] = kMissingDiscrete;
    m->missing_value[0] = -99;
    const std::string file = write(60);
    EXPECT_TRUE(logged("Info:\tStoring extended attributes (1) for variable [w] as custom properties"));
    EXPECT_NE(file.find(be16(7) + be32(4 + 4 + 9) + be32(9) + "Units(kg)" + be32(0xFFFFFFFF)), std::string::npos);
    EXPECT_NE(file.find(be16(7) + be32(4) + be32(0xFFFFFFFF)), std::string::npos);
    EXPECT_NE(file.find("Note(\"x (y)\")"), std::string::npos);
    // Items of at most 32767 bytes: a long value is cut before the character that would pass them,
    // a name too long for any item to 16383 bytes.
    std::string accents;
    for (int i = 0; i < 20000; ++i) accents += "\xC3\xA9";
    const std::string long_value = "Long(" + accents.substr(0, 32760) + ")";
    EXPECT_NE(file.find(be32(static_cast<uint32_t>(long_value.size())) + long_value), std::string::npos);
    const std::string long_name = std::string(16383, 'a') + "(v)";
    EXPECT_NE(file.find(be32(static_cast<uint32_t>(long_name.size())) + long_name + be32(0xFFFFFFFF)), std::string::npos);
    ReadBack joined(file, true);
    ASSERT_TRUE(joined.ok()) << joined.message;
    EXPECT_EQ(joined.label(0), "Weight;Units(kg);");
    // No missing codes are written: the reader declares none.
    EXPECT_EQ(joined.var(1)->missing_kind[0], kMissingUnused);
    ASSERT_TRUE(joined.next());
    EXPECT_EQ(joined.number(1), -99);
    ReadBack plain(file);
    ASSERT_TRUE(plain.ok()) << plain.message;
    EXPECT_EQ(plain.label(0), "Weight");
}

// An empty value label (the output's label step drops them; a caller may set one after the
// output opened) is written as one blank, with a message giving its position.
TEST_F(JmpWriteTest, AnEmptyValueLabelIsWrittenAsABlank) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 60, path.c_str()), 0);
    labels(0, {{1, "one"}, {2, ""}});
    ASSERT_EQ(KR_TransferAllRecords(handle), 1);
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(logged("Warning:<Empty user defined format will be assigned to x variable.> [2]"));
    const std::string file = read_file(path);
    EXPECT_NE(file.find(be32(6) + be32(2) + std::string("one\0 \0", 6)), std::string::npos);
}

// A table whose writing fails at any of its writes fails the close, names the file and leaves
// nothing on the disk.
TEST_F(JmpWriteTest, AFailedWriteFailsTheCloseAndLeavesNoFile) {
    column("s", kTypeString, 300);
    column("x", kTypeDouble);
    for (int i = 0; i < 40; ++i) input.rows.push_back({"text", static_cast<double>(i)});
    install();
    FailingOutput counted;
    ASSERT_EQ(KR_OpenOutFile(handle, 60, path.c_str()), 0);
    replace_output_file(env, &counted);
    ASSERT_EQ(KR_TransferAllRecords(handle), 40);
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    ASSERT_GT(counted.writes, 10);
    ReadBack whole(counted.bytes);
    EXPECT_TRUE(whole.ok()) << whole.message;
    for (int n = 1; n <= counted.writes; ++n) {
        SCOPED_TRACE(n);
        input.next = 0;
        install();
        FailingOutput failing;
        failing.fail_at = n;
        std::filesystem::remove(path);  // a failure leaves a previous file as it was
        ASSERT_EQ(KR_OpenOutFile(handle, 60, path.c_str()), 0);
        // The output is written under a temporary name until the files close well.
        ASSERT_FALSE(std::filesystem::exists(path));
        replace_output_file(env, &failing);
        ASSERT_EQ(KR_TransferAllRecords(handle), 40);
        EXPECT_NE(KR_CloseFiles(handle), 0);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("JMP table " + path), std::string::npos)
            << KR_GetErrorMsg(handle);
    }
}

TEST_F(JmpWriteTest, AFullDiskFailsTheClose) {
    column("x", kTypeDouble);
    for (int i = 0; i < 3000; ++i) input.rows.push_back({static_cast<double>(i)});
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 35, "/dev/full"), 0);
    KR_TransferAllRecords(handle);
    EXPECT_NE(KR_CloseFiles(handle), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("Writing JMP table (data error) was stopped because of the error (5)"),
              std::string::npos)
        << KR_GetErrorMsg(handle);
}

int run(const std::string &arguments, const std::string &log) {
    return std::system((std::string(KR_TOOL_PATH) + " --force " + arguments + " >" + log + " 2>&1").c_str());
}

// Through the command: .sav to .jmp by extension, CSV to a JMP 3 table (integers as doubles) by
// name, and both back to CSV.
TEST(JmpCommand, ConvertsByExtensionAndName) {
    TempDir dir;
    std::ofstream(dir.file("survey.csv")) << "name,score,born,n\nann,0.1,2001-01-05,3\nbob,,1999-12-31,40000\n";
    const std::string log = dir.file("log");
    ASSERT_EQ(run("-s date-fmt-read=YMD " + dir.file("survey.csv") + " " + dir.file("survey.sav"), log), 0)
        << read_file(log);
    ASSERT_EQ(run(dir.file("survey.sav") + " " + dir.file("survey.jmp"), log), 0) << read_file(log);
    ASSERT_EQ(run(dir.file("survey.jmp") + " " + dir.file("back.csv"), log), 0) << read_file(log);
    const std::string back = read_file(dir.file("back.csv"));
    EXPECT_NE(back.find("\"ann\",0.1,1/5/2001,3"), std::string::npos) << back;
    EXPECT_NE(back.find("\"bob\",,12/31/1999,40000"), std::string::npos) << back;

    ASSERT_EQ(run("-s date-fmt-read=YMD " + dir.file("survey.csv") + " " + dir.file("v3.jmp") + " --to jmp3", log), 0)
        << read_file(log);
    const std::string v3 = read_file(dir.file("v3.jmp"));
    ASSERT_GT(v3.size(), 26u);
    EXPECT_EQ(get_be16(v3, 16), 3u);  // no encoding property
    ReadBack table(v3);
    ASSERT_TRUE(table.ok()) << table.message;
    EXPECT_EQ(table.var(3)->type, kTypeDouble);  // the integers of a JMP 3 table are doubles
    ASSERT_TRUE(table.next());
    ASSERT_TRUE(table.next());
    EXPECT_EQ(table.number(3), 40000);
    EXPECT_EQ(table.text(0), "bob");
}

}  // namespace
}  // namespace kr::test
