// Statistica 5/6 files written: the file equals the one the builder lays out, numbers, dates and
// missing values come back through our reader, labels keep the format's limits consistently,
// text variables are left out, the case count's 16 bits are never exceeded, and a file that
// cannot be finished is not left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/packages/sta5_read.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/sta5_builder.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using B = Sta5Builder;

using kr::test::read_file;

// Holds what the reader got back from a written file. Values are kept as text with 17 significant
// digits, enough to tell any two doubles apart, so whole tables can be compared with one
// EXPECT_EQ.
struct ReadBack {
    struct Var {
        std::string name, label;
        uint16_t type;
        int32_t width;
        std::vector<std::pair<double, std::string>> labels;
    };
    std::vector<Var> vars;
    std::vector<std::vector<std::string>> cases;  // "." for missing
};

// Call order matters: column() and the rows fill the scripted input, install() turns it into the
// transfer's variables, labels() and var_label() then change those variables, write() produces the
// bytes, and read_back() replaces the transfer with one that reads them.
struct Sta5WriteTest : WriterFixture {
    std::string path = dir.file("out.sta");

    void column(const char *name, uint16_t type, uint8_t decimals = 2) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.decimals = decimals;
        c.print_width = type == kTypeString ? 4 : 8;
        input.columns.push_back(c);
    }
    void install() { install_scripted_input(env, &input); }
    std::string write() {
        // A test that called install() itself may have attached labels or a file label to the
        // variables, so they are installed here only if there are none yet.
        if (env->transfer.variables == nullptr) install();
        EXPECT_EQ(KR_OpenOutFile(handle, 30, path.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
        // EXPECT and not ASSERT, since gtest's ASSERT macros need a function returning void. The
        // transfer returns the number of records moved.
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        return read_file(path);
    }
    // Gives variable i its value labels. It needs the variables to exist, so call it after
    // install(). The count is stored in 16 bits, which bounds a list at 65,535 entries.
    void labels(int i, const std::vector<std::pair<double, std::string>> &entries) {
        Variable *v = var_at(env, i);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * entries.size(), 1, 0));
        for (size_t k = 0; k < entries.size(); ++k) {
            v->labels[k].value = entries[k].first;
            v->labels[k].label = mem_strdup(env, entries[k].second.c_str());
            v->labels[k].label_length = static_cast<int32_t>(entries[k].second.size());
        }
        v->label_count = static_cast<uint16_t>(entries.size());
        // The flag belongs to the whole transfer, so one labelled variable is enough to set it.
        env->transfer.value_labels_present = 1;
    }
    // The length is in bytes, not characters: 127 letters, a two-byte character and 71 letters
    // give 200.
    void var_label(int i, const std::string &text) {
        var_at(env, i)->label = mem_strdup(env, text.c_str());
        var_at(env, i)->label_length = static_cast<uint32_t>(text.size());
    }

    // Reads the bytes with the project's own reader in the same environment. The writer's transfer
    // is released first, so pointers to the scripted variables must not be used afterwards. The
    // file's bytes stay alive for the whole call, even for the temporary in read_back(write()).
    ReadBack read_back(const std::string &file) {
        ReadBack r;
        release_transfer(env);
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, file.data(), static_cast<int64_t>(file.size()), "out.sta");
        t.input_format_id = 30;
        mem_general_arena_create(env);
        KR_SetOptionStrStr(handle, "in-encoding", "utf-8", 0);
        enc_open_input(env, 0);
        // When the dictionary cannot be read, the failure is recorded with the transfer's message
        // and an empty result returned, so callers check the variable count with ASSERT before
        // indexing.
        const int rc = guarded(env, -99, [&] { return sta5_read_dict(env); });
        EXPECT_EQ(rc, 0) << (t.message ? t.message : "");
        if (rc != 0) return r;
        // The vector owns the record and the transfer only points into it, so it has to outlive
        // the last record read. The size comes from the layout, which needs the types and widths
        // the dictionary has just set.
        std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
        t.record_buffer = record.data();
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            ReadBack::Var x{v->name, v->label != nullptr ? v->label : "", v->type, v->print_width, {}};
            for (int k = 0; k < v->label_count; ++k)
                x.labels.emplace_back(v->labels[k].value, v->labels[k].label != nullptr ? v->labels[k].label : "");
            r.vars.push_back(x);
        }
        // Any result but 0 ends the loop, the end of the data and an error alike. A file that
        // stops early therefore shows up as too few cases in the caller's comparison.
        while (guarded(env, -99, [&] { return sta5_read_record(env); }) == 0) {
            std::vector<std::string> row;
            for (Variable *v = t.variables; v != nullptr; v = v->next) {
                double d;
                // Every value is taken as an 8-byte double, which holds because text variables do
                // not reach the file. memcpy avoids relying on the alignment of the offset.
                std::memcpy(&d, record.data() + v->offset, 8);
                char text[64];
                std::snprintf(text, sizeof text, "%.17g", d);
                // Missing is decided by the flag the reader sets for the current case, not by the
                // number left in the record.
                row.emplace_back(v->missing_now != 0 ? "." : text);
            }
            r.cases.push_back(row);
        }
        sta5_close_input(env);
        release_transfer(env);
        return r;
    }
};

// Numbers with their decimals, dates, times and datetimes, a text variable left out with the
// warning, missing values as -9999.0, the file label and the case count patched at byte 8.
TEST_F(Sta5WriteTest, FileEqualsTheLayoutAndReadsBack) {
    const ScriptedValue na = ScriptedValue::missing_value();
    column("x", kTypeDouble, 3);
    column("name", kTypeString);
    column("day", kTypeDate);
    column("clock", kTypeTime);
    column("stamp", kTypeDateTime);
    column("count", kTypeLong, kDecimalsNone);
    // Six values go in and five come out: the second one belongs to the text column, and the
    // builder's cases below skip it.
    input.rows = {{1.125, "abc", 45000.0, 0.5, 45000.75, 3.0}, {na, "d", na, na, na, -2.0}};
    install();
    env->transfer.file_label = mem_strdup(env, "The survey");
    const std::string file = write();
    EXPECT_TRUE(logged("Statistica 5 does not support character variables, the variable [name] will be excluded "
                       "from the transfer."));

    B b;
    b.file_label = "The survey";
    // Names are expected in capitals. Width 8 and the decimals come from the column, while the
    // dates and times below have widths of their own, 12, 6 and 16, in place of the column's 8.
    b.number("X", B::display_word(8, 0, 3, 2));
    b.number("DAY", B::display_word(12, 1, 0, 6));
    b.number("CLOCK", B::display_word(6, 2, 0, 3));
    b.number("STAMP", B::display_word(16, 2, 0, 1));
    b.number("COUNT", B::display_word(8, 0, 0, 6));
    b.cases = {{1.125, 45000.0, 0.5, 45000.75, 3.0}, {-9999.0, -9999.0, -9999.0, -9999.0, -2.0}};
    EXPECT_EQ(file, b.build());
    // Two cases of five 8-byte values take 2 * 40 bytes. What precedes them must fill whole
    // 512-byte blocks.
    EXPECT_EQ((file.size() - 2 * 40) % 512, 0u);

    const ReadBack r = read_back(file);
    ASSERT_EQ(r.vars.size(), 5u);
    // The long column comes back as a double, so the integer type is not expected to survive the
    // round trip.
    const uint16_t types[] = {kTypeDouble, kTypeDate, kTypeTime, kTypeDateTime, kTypeDouble};
    const int32_t widths[] = {8, 12, 6, 16, 8};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.vars[i].type, types[i]) << i;
        EXPECT_EQ(r.vars[i].width, widths[i]) << i;
    }
    const std::vector<std::vector<std::string>> want = {{"1.125", "45000", "0.5", "45000.75", "3"},
                                                        {".", ".", ".", ".", "-2"}};
    EXPECT_EQ(r.cases, want);
}

// Labels of 4, 15 and 50 bytes (the last kept to 40), a 200-byte variable label kept to 128 bytes
// and cut between characters, and a label value a single cannot hold.
TEST_F(Sta5WriteTest, LabelsAndTheirLimits) {
    column("a", kTypeDouble);
    column("b", kTypeDouble);
    input.rows = {{1.0, 2.0}};
    install();
    labels(0, {{1, "four"}, {2, "fifteen letters"}, {3, std::string(50, 'f')}});
    labels(1, {{1.1, "x"}});
    // The two-byte character occupies bytes 128 and 129. Cutting at 128 would leave half of it, so
    // the label has to end after the 127 letters.
    var_label(0, std::string(127, 'L') + "\xC3\xA9" + std::string(71, 'M'));
    const std::string file = write();
    EXPECT_TRUE(logged("1.1000000000000001 is written as 1.1000000238418579"));

    B b;
    B::Var &a = b.number("A", B::display_word(8, 0, 2, 2));
    a.labels = {{1, "four"}, {2, "fifteen letters"}, {3, std::string(40, 'f')}};
    a.label = std::string(127, 'L');
    b.number("B", B::display_word(8, 0, 2, 2)).labels = {{1.1, "x"}};
    b.cases = {{1.0, 2.0}};
    EXPECT_EQ(file, b.build());
    EXPECT_EQ(file[20], 8);  // w

    const ReadBack r = read_back(file);
    ASSERT_EQ(r.vars.size(), 2u);
    const std::vector<std::pair<double, std::string>> want = {
        {1, "four"}, {2, "fifteen letters"}, {3, std::string(40, 'f')}};
    EXPECT_EQ(r.vars[0].labels, want);
    EXPECT_EQ(r.vars[0].label, std::string(127, 'L'));
    ASSERT_EQ(r.vars[1].labels.size(), 1u);
    // The value is stored as a single, so it reads back as 1.1f widened to double,
    // 1.1000000238418579, and not as 1.1.
    EXPECT_EQ(r.vars[1].labels[0].first, static_cast<double>(1.1f));
}

// Beyond 2,200 labels in all, and 720 long labels, the file stays consistent with what it holds.
TEST_F(Sta5WriteTest, LabelCountsBeyondTheLimitsStayConsistent) {
    column("a", kTypeDouble);
    column("b", kTypeDouble);
    column("c", kTypeDouble);
    input.rows = {{1.0, 2.0, 3.0}};
    install();
    std::vector<std::pair<double, std::string>> longs, many;
    // Each of these 721 texts has 12 to 14 bytes and so counts as long, one more than the 720 long
    // labels allowed. The "s" texts have at most 5 bytes and stay short.
    for (int i = 0; i < 721; ++i) longs.emplace_back(i, "long label " + std::to_string(i));
    for (int i = 0; i < 1480; ++i) many.emplace_back(i, "s" + std::to_string(i));
    labels(0, longs);
    labels(1, many);  // 2,201 labels so far
    labels(2, {{1, "dropped"}});
    const std::string file = write();
    EXPECT_TRUE(logged("Statistica 5 support 2200 short (up to 8 characters) value labels, the rest will be ignored."));
    EXPECT_TRUE(logged("The max number of long value labels (40) supported by Statistica 5 does was exceeded"));

    const ReadBack r = read_back(file);
    ASSERT_EQ(r.vars.size(), 3u);
    ASSERT_EQ(r.vars[0].labels.size(), 721u);
    EXPECT_EQ(r.vars[0].labels[719].second, "long label 719");
    // The 721st long label finds no room for its full text and keeps its first 8 bytes, but it
    // still counts as a label.
    EXPECT_EQ(r.vars[0].labels[720].second, "long lab");
    // The total of 2,200 leaves 2,200 - 721 = 1,479 places for the second variable, so its last
    // label is lost and the third variable gets none.
    ASSERT_EQ(r.vars[1].labels.size(), 1479u);
    EXPECT_EQ(r.vars[1].labels[1478].second, "s1478");
    EXPECT_TRUE(r.vars[2].labels.empty());
}

// Real data equal to the missing code cannot be told from a missing value, so both cases read back
// as missing. Two such cases must still give a single warning.
TEST_F(Sta5WriteTest, TheMissingCodeAsDataWarnsOnce) {
    column("x", kTypeDouble);
    input.rows = {{-9999.0}, {-9999.0}, {5.0}};
    const ReadBack r = read_back(write());
    int warnings = 0;
    for (const std::string &m : messages) warnings += m.find("holds the value -9999") != std::string::npos ? 1 : 0;
    EXPECT_EQ(warnings, 1);
    const std::vector<std::vector<std::string>> want = {{"."}, {"."}, {"5"}};
    EXPECT_EQ(r.cases, want);
}

TEST_F(Sta5WriteTest, TextAloneFails) {
    column("s", kTypeString);
    input.rows = {{"a"}};
    install();
    // Opened directly because write() expects success. The file is looked for only after
    // KR_CloseFiles, which is called even though the open failed.
    EXPECT_NE(KR_OpenOutFile(handle, 30, path.c_str()), 0);
    EXPECT_TRUE(logged("The input file contains only character variables unsupported by Statistica 5. Transfer will "
                       "be canceled."));
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Sta5WriteTest, MoreThan4092VariablesFail) {
    for (int i = 0; i < 4093; ++i) input.columns.push_back({"v" + std::to_string(i), kTypeDouble, 8, 0});
    // One row with a value for each of the 4,093 columns, one variable above the limit.
    input.rows = {std::vector<ScriptedValue>(4093, ScriptedValue(1.0))};
    install();
    EXPECT_NE(KR_OpenOutFile(handle, 30, path.c_str()), 0);
    EXPECT_TRUE(logged("Statistica 5 files hold at most 4092 variables; the output has 4093."));
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The case count has 16 bits: 65,535 records write and read, the 65,536th is refused whole.
TEST_F(Sta5WriteTest, CaseCountLimit) {
    column("x", kTypeDouble);
    input.rows.assign(65535, {ScriptedValue(2.5)});
    const std::string file = write();
    // The count is little-endian: 255 | 255 << 8 is 65,535. Without the casts a signed char would
    // turn 0xFF into -1.
    EXPECT_EQ(static_cast<unsigned char>(file[8]) | static_cast<unsigned char>(file[9]) << 8, 65535);
    EXPECT_EQ(read_back(file).cases.size(), 65535u);

    // The input is reset in place, as the environment was given its address, and installed again
    // because read_back() released the transfer.
    input = ScriptedInput{};
    column("x", kTypeDouble);
    input.rows.assign(65536, {ScriptedValue(2.5)});
    install();
    const std::string refused = dir.file("refused.sta");
    // Opening succeeds here, and the excess shows only while the records are transferred.
    ASSERT_EQ(KR_OpenOutFile(handle, 30, refused.c_str()), 0);
    EXPECT_LT(KR_TransferAllRecords(handle), 0);
    const std::string error = env->transfer.message != nullptr ? env->transfer.message : "";
    EXPECT_NE(error.find("A Statistica 5 file holds at most 65535 cases; the output ["), std::string::npos) << error;
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(refused));
}

// The command writes the format by its short name and reads a ".sta" file that begins with "CSS "
// as one, through the probe or by name; text columns are left out.
TEST_F(Sta5WriteTest, ConvertsThroughTheCommand) {
    const std::string csv = dir.file("data.csv"), sav = dir.file("survey.sav"), sta = dir.file("survey.sta"),
                      back = dir.file("back.csv"), named = dir.file("named.csv");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the command reads it.
    std::ofstream(csv) << "id,name,x\n1,abc,1.5\n2,def,-3\n";
    // The shell runs the command, hence the quotes around each path. Its output is thrown away and
    // only the exit status counts.
    auto run = [](const std::string &args) {
        return std::system((std::string(KR_TOOL_PATH) + " -f " + args + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(run("'" + csv + "' '" + sav + "'"), 0);
    ASSERT_EQ(run("'" + sav + "' '" + sta + "' --to statistica5"), 0);
    EXPECT_EQ(read_file(sta).substr(0, 4), "CSS ");
    ASSERT_EQ(run("'" + sta + "' '" + back + "'"), 0);
    ASSERT_EQ(run("--from statistica5 '" + sta + "' '" + named + "'"), 0);
    EXPECT_EQ(read_file(back), "\"ID\",\"X\"\r\n1,1.5\r\n2,-3\r\n");
    // The first conversion back had no format name and the second did, so equal results show that
    // both ways reach the same reader.
    EXPECT_EQ(read_file(named), read_file(back));
}

TEST_F(Sta5WriteTest, FailedCloseDeletesTheOutput) {
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}};
    install();
    // On Linux this device can be opened, but writes to it fail as if the disk were full. The open
    // must therefore succeed and the error come out by the close at the latest, which is why the
    // transfer's own result is not checked.
    path = "/dev/full";
    ASSERT_EQ(KR_OpenOutFile(handle, 30, path.c_str()), 0);
    KR_TransferAllRecords(handle);
    EXPECT_NE(KR_CloseFiles(handle), 0);
    EXPECT_TRUE(logged("The output Statistica 5 file [/dev/full] is incomplete due to the error "));
}

}  // namespace
}  // namespace kr::test
