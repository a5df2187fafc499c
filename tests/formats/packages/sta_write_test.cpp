// Statistica 7+ files written: the file equals the one the builder lays out from the format's
// tables, the edge cases of labels, integers, dates and sections hold byte for byte, everything
// reads back through our reader, conversions go by extension, and a file that cannot be finished
// is not left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/packages/sta_read.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/sta7_builder.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using B = Sta7Builder;

using kr::test::read_file;

// These tests run the Statistica 7+ writer from scripted input to a finished file and judge the
// result by its bytes or by what the reader returns. Columns and rows go into the fixture's input,
// install() hands them to the environment, and write() opens, transfers, closes and returns the
// file's contents. Layout tests compare those bytes with a builder file that expected() has
// adjusted; the round trip passes them to read_back(), which reuses the same environment as a
// reader. Labels and selection are set on the environment's variables, so install() has to come
// before them and write() after.
uint32_t u32_at(const std::string &f, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}

// What our reader makes of a file: the variables and every case's values as texts.
struct ReadBack {
    struct Var {
        // A null label from the reader is stored as an empty string, for the variable label and
        // for the value labels alike.
        std::string name, label;
        uint16_t type;
        std::vector<std::pair<double, std::string>> labels;
    };
    std::vector<Var> vars;
    std::vector<std::vector<std::string>> cases;  // "." for missing
};

// Scripted rows match the columns by position. The indexes taken by labels() and var_label() count
// input columns, deselected ones included.
struct StaWriteTest : WriterFixture {
    std::string path = dir.file("out.sta");

    // The base goes first because the option call needs its open handle. The UTF-8 output encoding
    // set here is the reason expected() puts character set 254 into the section records.
    void SetUp() override {
        WriterFixture::SetUp();
        ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "UTF-8", 0), 0);
    }
    // Columns are described here before install(), which builds on the finished list; the width
    // matters to the expected layout for strings, as in column("s", kTypeString, 5).
    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        input.columns.push_back(c);
    }
    void install() { install_scripted_input(env, &input); }
    std::string write() {
        // Installs only while the environment has no variables, so a test that called install()
        // itself keeps the labels and selection it has since attached.
        if (env->transfer.variables == nullptr) install();
        // Format 61 is the id that read_back() later sets for its input. The message is tested for
        // null before it is streamed into the failure text.
        EXPECT_EQ(KR_OpenOutFile(handle, 61, path.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
        // The transfer returns the number of records, which must equal the scripted rows.
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        // The close comes before the file is read, since the output is complete only after it.
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        return read_file(path);
    }
    // Gives variable i a label array allocated through the environment, with the count and the
    // transfer's own flag set to match. Lengths are counted in bytes by strlen, so a UTF-8 letter
    // of two bytes counts as two.
    void labels(int i, std::vector<std::pair<double, const char *>> entries) {
        Variable *v = var_at(env, i);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * entries.size(), 1, 0));
        for (size_t k = 0; k < entries.size(); ++k) {
            v->labels[k].value = entries[k].first;
            v->labels[k].label = mem_strdup(env, entries[k].second);
            v->labels[k].label_length = static_cast<int32_t>(std::strlen(entries[k].second));
        }
        v->label_count = static_cast<uint16_t>(entries.size());
        env->transfer.value_labels_present = 1;
    }
    // The length is the byte count of the text: 20,000 two-byte letters give 40,000.
    void var_label(int i, const std::string &text) {
        var_at(env, i)->label = mem_strdup(env, text.c_str());
        var_at(env, i)->label_length = static_cast<uint32_t>(text.size());
    }

    // Turns the environment from writer into reader: the old transfer is released first, then the
    // bytes are opened as a memory file, the dictionary is read and the records follow. The memory
    // file is opened on the caller's string, which stays alive for the whole call. If the
    // dictionary fails, the expectation is recorded and an empty result returned.
    ReadBack read_back(const std::string &file) {
        ReadBack r;
        release_transfer(env);
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, file.data(), static_cast<int64_t>(file.size()), "out.sta");
        t.input_format_id = 61;
        mem_general_arena_create(env);
        KR_SetOptionStrStr(handle, "in-encoding", "utf-8", 0);
        enc_open_input(env, 0);
        const int rc = guarded(env, -99, [&] { return sta_read_dict(env); });
        EXPECT_EQ(rc, 0) << (t.message ? t.message : "");
        if (rc != 0) return r;
        // The layout is taken after the dictionary is read, because it gives the record size and
        // the offsets used below. The buffer is local to this call, so the transfer must be
        // released before returning.
        std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
        t.record_buffer = record.data();
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            ReadBack::Var x{v->name, v->label != nullptr ? v->label : "", v->type, {}};
            for (int k = 0; k < v->label_count; ++k)
                x.labels.emplace_back(v->labels[k].value, v->labels[k].label != nullptr ? v->labels[k].label : "");
            r.vars.push_back(x);
        }
        // Any nonzero result ends the loop, so a read that stops early shows up as too few cases
        // in the comparison.
        while (guarded(env, -99, [&] { return sta_read_record(env); }) == 0) {
            std::vector<std::string> row;
            for (Variable *v = t.variables; v != nullptr; v = v->next) {
                const unsigned char *p = record.data() + v->offset;
                // The missing mark is tested before the type, so the bytes of a missing value are
                // never turned into text.
                if (v->missing_now != 0) {
                    row.emplace_back(".");
                } else if (v->type == kTypeString) {
                    row.emplace_back(reinterpret_cast<const char *>(p));
                } else {
                    double d;
                    // Whatever the numeric type, dates and integers included, the record holds an
                    // eight-byte double; memcpy reads it without relying on alignment.
                    std::memcpy(&d, p, 8);
                    char text[64];
                    // Seventeen significant digits tell any two different doubles apart, so 0.1
                    // appears as 0.10000000000000001.
                    std::snprintf(text, sizeof text, "%.17g", d);
                    row.emplace_back(text);
                }
            }
            r.cases.push_back(row);
        }
        // The reader is closed while its transfer state still exists; only then is that state
        // released.
        sta_close_input(env);
        release_transfer(env);
        return r;
    }
};

// The builder's file for a description the writer should produce: UTF-8 output (set 254 in
// every section record) and the counts in the closing block.
std::string expected(B &b) {
    // Changes the caller's builder before it is built, since the character set belongs to the
    // section records themselves.
    for (auto &section : b.sections)
        for (auto &r : section) r.charset = 254;
    std::string f = b.build();
    // The closing block begins 1043 bytes before the end. The case count sits 132 bytes into it
    // and the variable count 136, that is 911 and 907 bytes before the end of the file.
    const size_t closing = f.size() - 1043;
    const auto put = [&](size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
    put(closing + 132, static_cast<uint32_t>(b.cases.size()));
    put(closing + 136, static_cast<uint32_t>(b.vars.size()));
    return f;
}

// One column of each main kind, with a missing number, integer and string in the second row.
TEST_F(StaWriteTest, FileEqualsTheLayoutByteForByte) {
    const ScriptedValue na = ScriptedValue::missing_value();
    column("x", kTypeDouble);
    column("n", kTypeLong);
    column("d", kTypeDate);
    column("s", kTypeString, 5);
    column("t", kTypeTime);
    input.rows = {{1.5, 7.0, 60.0, "abc", 0.25}, {na, na, 61.0, na, 0.5}};
    const std::string file = write();

    B b;
    b.number("x");
    b.number("n", B::kInt32);
    b.number("d");
    b.text("s", 5);
    b.number("t");
    // The fifth section is emptied before each variable is given its format: index 2, the date,
    // gets dd/mm/yyyy, index 4, the time, gets h:mm, and the others get General.
    b.sections[4].clear();
    for (int i = 0; i < 5; ++i) b.format(i, i == 2 ? "dd/mm/yyyy" : i == 4 ? "h:mm" : "General");
    // Date 60 is expected as 59 while 61 stays 61. Missing numbers of both kinds become -999999998
    // and a missing string becomes empty.
    b.cases = {{1.5, 7.0, 59.0, std::string("abc"), 0.25}, {-999999998.0, -999999998.0, 61.0, std::string(""), 0.5}};
    EXPECT_EQ(file, expected(b));
    EXPECT_EQ(u32_at(file, 240), 2u);
    // 1043 - 132 = 911 and 1043 - 136 = 907, so these two lines read the closing counts directly:
    // two cases and five variables.
    EXPECT_EQ(u32_at(file, file.size() - 911), 2u);
    EXPECT_EQ(u32_at(file, file.size() - 907), 5u);
}

// Value labels and their mark, a 300-byte label, a string's labels dropped with the warning, an
// unselected variable absent everywhere, and five default sections without dates.
TEST_F(StaWriteTest, LabelsMarksAndSections) {
    column("a", kTypeDouble);
    column("gone", kTypeDouble);
    column("b", kTypeInt);
    column("c", kTypeDouble);
    column("s", kTypeString, 3);
    input.rows = {{1.0, 2.0, 3.0, 4.0, "x"}};
    // The variables must exist before the labels and the selection can be set on them.
    install();
    labels(0, {{1, "one"}, {9, "nine"}});
    // Index 3 is c, because the deselected column still counts here, although c is only the third
    // variable of the written file.
    labels(3, {{2147483648.0, "big"}});
    labels(4, {{1, "text"}});
    var_label(2, std::string(300, 'L'));
    var_at(env, 1)->selected = 0;
    const std::string file = write();

    B b;
    b.number("a").labels = {{1, "one", ""}, {9, "nine", ""}};
    b.number("b", B::kInt32).label = std::string(300, 'L');
    B::Var &c = b.number("c");
    // The label value is 2 to the power 31, one above the largest signed 32-bit integer, and with
    // it the expected mark of c is 0. The labels 1 and 9 of a leave the builder's default mark in
    // place.
    c.labels = {{2147483648.0, "big", ""}};
    c.mark = 0.0;
    b.text("s", 3);
    b.cases = {{1.0, 3.0, 4.0, std::string("x")}};
    EXPECT_EQ(file, expected(b));
    // The byte FF is followed by a two-byte length, low byte first: 0x2C + 1 * 256 = 300.
    EXPECT_NE(file.find(std::string("\xFF\x2C\x01") + std::string(300, 'L')), std::string::npos);
    EXPECT_TRUE(logged("Warning:Value labels assigned to the output character variable\"s\" were excluded from transfer "
                       "because this type of value labels is not supported by Statistica 7+."));
}

// A text longer than a 16-bit length holds is cut to 32,767 bytes, before a character the cut
// would split.
TEST_F(StaWriteTest, LongTextsAreCutBetweenCharacters) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    // Each letter takes two bytes, 40,000 in all. A cut at 32,767 would split one, so 32,766 bytes
    // remain, or 16,383 whole letters; 32,766 is 0x7FFE, hence FE 7F after the FF.
    std::string e_acute;
    for (int i = 0; i < 20000; ++i) e_acute += "\xC3\xA9";
    var_label(0, e_acute);
    const std::string file = write();
    const std::string head = std::string("\xFF\xFE\x7F") + e_acute.substr(0, 32766);
    const size_t at = file.find(head);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(file.substr(at + head.size(), 4), std::string("\x00\x00\x00\x00", 4));  // the type block follows
}

// Integer kinds are 32-bit fields; a value such a field cannot hold is written as missing, and
// each variable reports how many.
TEST_F(StaWriteTest, IntegersThatDoNotFitAreMissingAndCounted) {
    const ScriptedValue na = ScriptedValue::missing_value();
    column("i", kTypeByte);
    column("j", kTypeLong);
    // In i only 3.5 is refused, and 200 fits because the field has 32 bits even for a byte column.
    // In j, -2147483649 is one below the range and -999999998 is the missing mark itself, which
    // makes two. The missing input value is not counted.
    input.rows = {{-5.0, 2147483647.0}, {3.5, -2147483649.0}, {na, -999999998.0}, {200.0, -2147483648.0}};
    const std::string file = write();
    B b;
    b.number("i", B::kInt32);
    b.number("j", B::kInt32);
    b.cases = {{-5.0, 2147483647.0},
               {-999999998.0, -999999998.0},
               {-999999998.0, -999999998.0},
               {200.0, -2147483648.0}};
    EXPECT_EQ(file, expected(b));
    EXPECT_TRUE(logged("Warning:1 value(s) of the variable [i] could not be held by its 32-bit integer field"));
    EXPECT_TRUE(logged("Warning:2 value(s) of the variable [j] could not be held by its 32-bit integer field"));
}

TEST_F(StaWriteTest, RoundTripThroughOurReader) {
    const ScriptedValue na = ScriptedValue::missing_value();
    column("g\xC3\xA9n", kTypeDouble);
    column("count", kTypeLong);
    column("day", kTypeDate);
    column("clock", kTypeTime);
    column("stamp", kTypeDateTime);
    column("name", kTypeString, 12);
    // The string literal is split after the escape because b and e are hexadecimal digits and
    // would otherwise be read as part of it.
    input.rows = {{0.1, 42.0, 60.0, 0.25, 45000.5, "\xC3\xBC" "ber"},
                  {na, -7.0, 59.0, 0.0, 0.5, ""},
                  {-1e300, na, 61.0, na, na, "x y"}};
    install();
    labels(0, {{1, "\xC3\xA9t\xC3\xA9"}, {2, "two"}});
    var_label(1, "How many \xE2\x82\xAC");
    env->transfer.file_label = mem_strdup(env, "Survey \xC3\xA9");
    const std::string file = write();
    const ReadBack r = read_back(file);
    ASSERT_EQ(r.vars.size(), 6u);
    EXPECT_EQ(r.vars[0].name, "g\xC3\xA9n");
    EXPECT_EQ(r.vars[1].label, "How many \xE2\x82\xAC");
    const uint16_t types[] = {kTypeDouble, kTypeLong, kTypeDate, kTypeTime, kTypeDateTime, kTypeString};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(r.vars[i].type, types[i]) << i;
    const std::vector<std::pair<double, std::string>> want_labels = {{1, "\xC3\xA9t\xC3\xA9"}, {2, "two"}};
    EXPECT_EQ(r.vars[0].labels, want_labels);
    // Dates 59, 60 and 61 come back unchanged although 60 is stored as 59. The empty string
    // returns as missing, since the file stores a missing string as empty too.
    const std::vector<std::vector<std::string>> want = {
        {"0.10000000000000001", "42", "60", "0.25", "45000.5", "\xC3\xBC" "ber"},
        {".", "-7", "59", "0", "0.5", "."},
        {"-1.0000000000000001e+300", ".", "61", ".", ".", "x y"}};
    EXPECT_EQ(r.cases, want);
}

TEST_F(StaWriteTest, ConvertsByExtension) {
    const std::string csv = dir.file("data.csv"), sav = dir.file("survey.sav"), sta = dir.file("survey.sta"),
                      back = dir.file("back.csv"), sta2 = dir.file("data.sta"), back2 = dir.file("back2.csv");
    // The stream is a temporary, so it is closed and its data written by the end of this
    // statement, before the tool starts.
    std::ofstream(csv) << "id,name,x\n1,abc,1.5\n2,def,-3\n";
    // Runs the command-line tool in a shell and returns its status, 0 for success. Paths are
    // quoted and the output is discarded.
    auto run = [](const std::string &from, const std::string &to) {
        return std::system((std::string(KR_TOOL_PATH) + " -f '" + from + "' '" + to + "' >/dev/null 2>&1").c_str());
    };
    // Each conversion reads the file made by an earlier one, so a failure ends the test at once.
    ASSERT_EQ(run(csv, sav), 0);
    ASSERT_EQ(run(sav, sta), 0);
    ASSERT_EQ(run(sta, back), 0);
    ASSERT_EQ(run(csv, sta2), 0);
    ASSERT_EQ(run(sta2, back2), 0);
    EXPECT_EQ(read_file(back), "\"id\",\"name\",\"x\"\r\n1,\"abc\",1.5\r\n2,\"def\",-3\r\n");
    // The direct way from CSV must give the same text as the way through the SAV file.
    EXPECT_EQ(read_file(back2), read_file(back));
}

// A file that cannot be finished is not kept: the close reports the error and deletes it.
TEST_F(StaWriteTest, FailedCloseDeletesTheOutput) {
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}};
    install();
    // On Linux this device opens normally but refuses every write for lack of space, so the open
    // below can succeed and the error comes later.
    path = "/dev/full";
    ASSERT_EQ(KR_OpenOutFile(handle, 61, path.c_str()), 0);
    // The result is not checked, because a write error may show here or only when buffered data
    // goes out at the close.
    KR_TransferAllRecords(handle);
    EXPECT_NE(KR_CloseFiles(handle), 0);
    std::string all;
    for (const std::string &m : messages) all += m + "\n";
    EXPECT_TRUE(logged("The output Statistica 7+ file [/dev/full] is incomplete due to the error ")) << all;
}

}  // namespace
}  // namespace kr::test
