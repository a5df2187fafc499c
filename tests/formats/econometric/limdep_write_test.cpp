// LIMDEP/NLOGIT projects written: the bytes equal the builder's layout, the header words for 2
// variables and 10 records, names and values read back, missing values and a real -999, text
// variables left out, and outputs that cannot be written leave no file.
#include <gtest/gtest.h>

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
#include "formats/econometric/limdep_read.h"
#include "formats/econometric/limdep_write.h"
#include "korrapin.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/limdep_builder.h"
#include "support/sav_builder.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using kr::test::read_file;

// Sends scripted rows through the writer to a file on disk, then checks the bytes directly,
// against an image laid out separately, or by giving them back to the LIMDEP reader. The columns
// and input.rows have to be filled before write(), which installs the input and then opens,
// transfers and closes in one go. read_back() works in the same environment, so it releases the
// transfer state left by the write before it starts and its own state when it ends. The command
// test stands apart from the fixture and runs the tool on files in its own directory.
struct LimdepWriteTest : WriterFixture {
    std::string path = dir.file("out.lpj");

    void column(const char *name, uint16_t type) { input.columns.push_back({name, type, 8, 2}); }
    std::string write() {
        install_scripted_input(env, &input);
        EXPECT_EQ(KR_OpenOutFile(handle, 33, path.c_str()), 0) << current_message(env);
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        // The bytes are taken only after KR_CloseFiles, so a test compares the finished file.
        return read_file(path);
    }
    // Element 0 of the result is the list of names and each later element is one record as text,
    // with "." for a missing value. The reader's functions are called directly here, so the method
    // itself sets the memory-backed input, the format id and the arena before the dictionary is
    // read.
    std::vector<std::vector<std::string>> read_back(const std::string &bytes) {
        std::vector<std::vector<std::string>> out;
        release_transfer(env);
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "p.lpj");
        t.input_format_id = 33;
        mem_general_arena_create(env);
        EXPECT_EQ(guarded(env, -99, [&] { return lpj_read_dict(env); }), 0) << current_message(env);
        std::vector<std::string> names;
        for (Variable *v = t.variables; v != nullptr; v = v->next) names.emplace_back(v->name);
        out.push_back(names);
        std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
        t.record_buffer = record.data();
        // Any nonzero code ends the loop, a raised error (-99) as well as the normal end, so a
        // failure in the data shows only as rows missing from the caller's comparison.
        while (guarded(env, -99, [&] { return lpj_read_record(env); }) == 0) {
            std::vector<std::string> row;
            for (Variable *v = t.variables; v != nullptr; v = v->next) {
                double d;
                std::memcpy(&d, record.data() + v->offset, 8);
                char text[40];
                std::snprintf(text, sizeof text, "%.17g", d);
                row.emplace_back(v->missing_now != 0 ? "." : text);
            }
            out.push_back(row);
        }
        // The buffer is a local vector that dies on return, so the environment must not keep a
        // pointer to it.
        t.record_buffer = nullptr;
        lpj_close_input(env);
        release_transfer(env);
        return out;
    }
};

// 2 variables and 10 records: 15, 2, 30 and 10 at offsets 4-16, two words 0x3FFFFFFF before the
// data, and the whole file as the builder lays it out.
TEST_F(LimdepWriteTest, HeaderWordsAndTheWholeLayout) {
    column("x", kTypeDouble);
    column("y", kTypeLong);
    LimdepBuilder b;
    b.names = {"X", "Y"};
    for (int i = 0; i < 10; ++i) {
        input.rows.push_back({i + 0.5, static_cast<double>(i)});
        b.rows.push_back({i + 0.5, static_cast<double>(i)});
    }
    const std::string file = write();
    // The last term is the data: 10 records x 2 variables x 8 bytes = 160. The 8 before it are the
    // two words checked below.
    ASSERT_EQ(file.size(), 2277 + 16 + 4 + 8 + 160u);
    EXPECT_EQ(get_i32_le(file.data()), -61);
    EXPECT_EQ(get_i32_le(file.data() + 4), 15);
    EXPECT_EQ(get_i32_le(file.data() + 8), 2);
    EXPECT_EQ(get_i32_le(file.data() + 12), 30);
    EXPECT_EQ(get_i32_le(file.data() + 16), 10);
    // 2297 is 2277 + 16 + 4; the two words fill 2297 to 2304 and the values start at 2305.
    EXPECT_EQ(get_u32_le(file.data() + 2297), 0x3FFFFFFFu);
    EXPECT_EQ(get_u32_le(file.data() + 2301), 0x3FFFFFFFu);
    EXPECT_EQ(file, b.build());
}

// Names made legal and upper-cased, missing values of every code as -999, a real -999 warned
// about once, dates as their day numbers, and text variables left out with the warning.
TEST_F(LimdepWriteTest, ReadsBackWithNamesAndValues) {
    // The blank becomes an underscore, the letters are upper-cased and the name is cut to 8
    // characters: INCOME_L.
    column("income level", kTypeDouble);
    column("city", kTypeString);
    column("born", kTypeDate);
    input.rows = {{1234.5, "Oslo", 45000.0},
                  {-999.0, "Bergen", ScriptedValue::missing_value()},
                  {-999.0, "", ScriptedValue::coded(3)}};
    const std::string file = write();
    EXPECT_TRUE(logged("Variable [city] has been excluded from the trasnfer because LIMDEP does not support "
                       "character variables."));
    int warnings = 0;
    // Each matching message adds 1. Two rows hold a real -999, so a warning given for each value
    // would make the sum 2.
    for (const std::string &m : messages) warnings += m.find("holds the value -999") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    // A real -999 comes back as "." just like a missing value, since both are the same number in
    // the file.
    const std::vector<std::vector<std::string>> want = {
        {"INCOME_L", "BORN"}, {"1234.5", "45000"}, {".", "."}, {".", "."}};
    EXPECT_EQ(read_back(file), want);
}

TEST_F(LimdepWriteTest, OutputsThatCannotBeWrittenLeaveNoFile) {
    // No numeric column: refused when the output opens.
    column("s", kTypeString);
    input.rows = {{"a"}};
    install_scripted_input(env, &input);
    EXPECT_NE(KR_OpenOutFile(handle, 33, path.c_str()), 0);
    EXPECT_EQ(std::string(current_message(env)),
              "Error:\tThe output has no numeric variable and LIMDEP files hold numbers only; the transfer was "
              "canceled.");
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(path));

    // No record transferred.
    release_transfer(env);
    // Clearing the input drops the text column and its row; otherwise "x" would be added beside
    // "s".
    input = {};
    column("x", kTypeDouble);
    install_scripted_input(env, &input);
    // With a numeric column the open succeeds, so the refusal and the missing file are checked
    // after the close.
    ASSERT_EQ(KR_OpenOutFile(handle, 33, path.c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 0);
    KR_CloseFiles(handle);
    EXPECT_TRUE(logged("No records were transferred, the output LIMDEP file is empty, the transfer was canceled."));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// With 900 variables the 3,335th record is refused: 900 x 3,334 cells exceed 3,000,000.
TEST_F(LimdepWriteTest, TheCellLimit) {
    for (int i = 0; i < 900; ++i) input.columns.push_back({"v" + std::to_string(i), kTypeDouble, 8, 2});
    input.rows = {std::vector<ScriptedValue>(900, ScriptedValue(1.0))};
    install_scripted_input(env, &input);
    ASSERT_EQ(KR_OpenOutFile(handle, 33, path.c_str()), 0);
    // The writer is called directly, so one scripted row serves for all the records. After 3,333
    // rows the count is 2,999,700 cells and record 3,334 is accepted; the next call finds
    // 3,000,600 and returns -1.
    for (int i = 1; i <= 3334; ++i) ASSERT_EQ(lpj_write_record(env), 0) << i;
    EXPECT_EQ(lpj_write_record(env), -1);
    EXPECT_TRUE(logged("You are trying to write 3000600 cells (900 vars * 3334 rows). The transfer was stopped"));
    KR_CloseFiles(handle);
}

TEST(LimdepCommand, ConvertsByExtension) {
    TempDir dir;
    SavBuilder b;
    b.numeric("ID", 5, 4, 0);
    b.string("CITY", 8);
    b.numeric("SCORE", 5, 8, 2);
    b.cases = {{1, "Oslo", 2.5}, {2, "Bergen", 3.25}};
    std::ofstream(dir.file("survey.sav"), std::ios::binary) << b.build();
    auto run = [](const std::string &arguments) {
        // Standard input comes from /dev/null so that the tool cannot wait for a terminal, and its
        // error output is joined to the text returned.
        const std::string command = std::string(KR_TOOL_PATH) + " " + arguments + " < /dev/null 2>&1";
        std::string out;
        if (FILE *p = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
            pclose(p);
        }
        return out;
    };
    EXPECT_NE(run(dir.file("survey.sav") + " " + dir.file("proj.lpj")).find("2 records written"), std::string::npos);
    // The second run reads what the first one wrote, so the CSV below proves both directions; CITY
    // is gone because the project between them holds numbers only.
    run(dir.file("proj.lpj") + " " + dir.file("proj.csv"));
    EXPECT_EQ(read_file(dir.file("proj.csv")), "\"ID\",\"SCORE\"\r\n1,2.5\r\n2,3.25\r\n");
}

}  // namespace
}  // namespace kr::test
