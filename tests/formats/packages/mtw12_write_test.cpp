// Minitab 12+ worksheets written: the one stream "Worksheet" equals the stream laid out from the
// format's tables, with the rows known at open or not, our reader reads every output back, and an
// output that cannot be completed is deleted with the failure reported.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/failing_output.h"
#include "support/file_contents.h"
#include "support/mtw12_write_layout.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

const double kMissing = std::bit_cast<double>(0x462F2A2831AE5ED5ull);

struct Mtw12WriteTest : WriterFixture {
    std::string path = dir.file("sheet.mtw");

    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = kDecimalsNone;
        input.columns.push_back(c);
    }
    // Writes the scripted input; `adjust` runs on the dictionary before the output opens (where
    // a test stands for the pre-pass: its case count, widths and decimals).
    WrittenWorksheet write(const std::function<void()> &adjust = {}) {
        install_scripted_input(env, &input);
        if (adjust) adjust();
        EXPECT_EQ(KR_OpenOutFile(handle, 81, path.c_str()), 0) << KR_GetErrorMsg(handle);
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        EXPECT_EQ(KR_CloseFiles(handle), 0) << KR_GetErrorMsg(handle);
        return read_written_worksheet(path);
    }
    // The expected stream with the date of the write: today's, unless the day turned during it.
    static std::string expected(Mtw12ExpectedStream &e, const std::string &written, const std::string &before) {
        e.version = KR_GetDLLVersion();
        e.date = before;
        if (e.build() != written) e.date = local_date_text();
        return e.build();
    }
};

const ScriptedValue na = ScriptedValue::missing_value();

// Rows not known at open: texts in slots of the longest value + 1, padded with blanks; every
// kind of column with its format block; caller kind 0.
TEST_F(Mtw12WriteTest, GrowingBuffersGiveTheLayoutByteForByte) {
    column("x", kTypeDouble);
    column("who", kTypeString, 20);
    column("day", kTypeDate, 10);
    column("at", kTypeTime);
    column("stamp", kTypeDateTime, 20);
    input.rows = {{1.5, "abc", 45000.0, 0.25, 45000.5},
                  {na, na, na, na, na},
                  {-2.0, "seventy", 1.0, 0.75, 46000.125}};
    const std::string today = local_date_text();
    const WrittenWorksheet w = write([&] { KR_SetVarLabel(handle, 0, "The x"); });
    ASSERT_EQ(w.names, std::vector<std::u16string>{u"Worksheet"});

    Mtw12ExpectedStream e;
    e.variables = 5;
    e.rows = 3;
    e.base = "sheet";
    e.columns = {
        {1, false, "x", "The x", 0, 0, 1, {1.5, kMissing, -2.0}, {}, Mtw12ExpectedStream::numeric_format()},
        {2, true, "who", "", 8, ' ', 1, {}, {"abc", "", "seventy"}, Mtw12ExpectedStream::text_format()},
        {3, false, "day", "", 0, 0, 1, {45000.0, kMissing, 1.0}, {}, Mtw12ExpectedStream::date_format('d')},
        {4, false, "at", "", 0, 0, 1, {0.25, kMissing, 0.75}, {}, Mtw12ExpectedStream::date_format('t')},
        {5, false, "stamp", "", 0, 0, 1, {45000.5, kMissing, 46000.125}, {}, Mtw12ExpectedStream::date_format('b')},
    };
    EXPECT_EQ(w.stream, expected(e, w.stream, today));
}

// Rows known at open (the pre-pass's count): texts in slots of the output width + 1, padded with
// NUL bytes; measured decimals in the numeric format; caller kind 1; a 40-character base name.
TEST_F(Mtw12WriteTest, KnownRowsGiveTheLayoutByteForByte) {
    path = dir.file("abcdefghijklmnopqrstuvwxyz0123456789ABCD.mtw");
    KR_SetOption(handle, 9, 1, nullptr);
    column("amount", kTypeDouble, 12);
    column("plain", kTypeFloat);
    column("name", kTypeString, 30);
    input.rows = {{123.25, 1.0, "abcdefghij"}, {na, 2.5, na}, {0.5, 3.0, "x"}};
    const std::string today = local_date_text();
    const WrittenWorksheet w = write([&] {
        env->transfer.cases_accepted = 3;
        Variable *amount = var_at(env, 0);
        amount->output_decimals = 2;
        amount->integer_digits = 3;
        var_at(env, 2)->output_width = 10;
    });
    ASSERT_EQ(w.names, std::vector<std::u16string>{u"Worksheet"});

    Mtw12ExpectedStream e;
    e.variables = 3;
    e.rows = 3;
    e.base = "abcdefghijklmnopqrstuvwxyz012345";
    e.ours = true;
    e.columns = {
        {1, false, "amount", "", 0, 0, 1, {123.25, kMissing, 0.5}, {}, Mtw12ExpectedStream::measured_format(2, 3)},
        {2, false, "plain", "", 0, 0, 0, {1.0, 2.5, 3.0}, {}, Mtw12ExpectedStream::numeric_format()},
        {3, true, "name", "", 11, '\0', 1, {}, {"abcdefghij", "", "x"}, Mtw12ExpectedStream::text_format()},
    };
    EXPECT_EQ(w.stream, expected(e, w.stream, today));
    // The measured block as the format's example gives it: 5, 6, 5, 1, 0, 0, 0, 0, 0, 2, 3, 6.0.
    EXPECT_EQ(Mtw12ExpectedStream::measured_format(2, 3).substr(8, 10), std::string("\5\0\6\0\5\0\1\0\0\0", 10));
}

// Deselected variables keep their numbers; a count announced at open that differs from the rows
// that came: the buffers grow past it, and fewer rows write only those.
TEST_F(Mtw12WriteTest, ColumnNumbersAndRowsThatDifferFromTheCount) {
    struct Case {
        double counted;
        size_t rows;
    } cases[] = {{0, 3}, {5, 3}, {2, 40}, {1000, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.counted);
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("a", kTypeDouble);
        column("b", kTypeDouble);
        column("c", kTypeString, 4);
        Mtw12ExpectedColumn b{2, false, "b", "", 0, 0, 0, {}, {}, Mtw12ExpectedStream::numeric_format()};
        Mtw12ExpectedColumn t{3, true, "c", "", c.counted > 0 ? 5u : 3u, c.counted > 0 ? '\0' : ' ', 0, {}, {},
                              Mtw12ExpectedStream::text_format()};
        for (size_t r = 0; r < c.rows; ++r) {
            input.rows.push_back({0.0, static_cast<double>(r), r % 2 ? "pq" : "q"});
            b.numbers.push_back(static_cast<double>(r));
            t.texts.push_back(r % 2 ? "pq" : "q");
        }
        if (c.counted == 0 && c.rows == 0) t.slot = 1;
        const std::string today = local_date_text();
        const WrittenWorksheet w = write([&] {
            var_at(env, 0)->selected = 0;
            env->transfer.cases_accepted = c.counted;
        });
        Mtw12ExpectedStream e;
        e.variables = 3;
        e.rows = static_cast<uint32_t>(c.rows);
        e.base = "sheet";
        e.columns = {b, t};
        EXPECT_EQ(w.stream, expected(e, w.stream, today));
    }
}

using kr::test::read_file;

// ---- Read back by our reader ------------------------------------------------------------------

struct ReadBack {
    std::vector<std::string> names, labels;
    std::vector<int> classes;
    std::vector<std::string> rows;  // values joined by '|', "." for missing
};

// `in_encoding`: the input encoding named to the reader, when not its default.
ReadBack read_back(const std::string &path, const char *in_encoding = nullptr) {
    ReadBack b;
    const int h = KR_OpenEnvironmentEx(0);
    if (in_encoding != nullptr) {
        EXPECT_EQ(KR_SetOptionStrStr(h, "in-encoding", in_encoding, 0), 0);
    }
    EXPECT_EQ(KR_OpenInputFile(h, 37, path.c_str()), 0) << KR_GetErrorMsg(h);
    const int n = KR_ReadDict(h);
    EXPECT_GE(n, 0) << KR_GetErrorMsg(h);
    for (int i = 0; i < n; ++i) {
        b.names.emplace_back(KR_GetVarName(h, i));
        b.labels.emplace_back(KR_GetVarLabel(h, i));
        b.classes.push_back(KR_GetVarType(h, i));
    }
    EXPECT_EQ(KR_InitReadOnly(h), 0);
    while (KR_ReadRecord(h) == 0) {
        std::string line;
        for (int i = 0; i < n; ++i) {
            char buffer[512] = {};
            double d = 0;
            const int numeric = KR_CopyVarDataNumb(h, i, &d);
            if (numeric == 0) std::snprintf(buffer, sizeof buffer, "%.17g", d);
            const int len = numeric == 0 ? 1 : numeric == 1 ? 0 : KR_CopyVarDataStr(h, i, buffer);
            line += (i ? "|" : "") + (len > 0 ? std::string(buffer) : std::string("."));
        }
        b.rows.push_back(line);
    }
    KR_CloseEnvironment(h);
    return b;
}

TEST_F(Mtw12WriteTest, OurReaderReadsTheOutputBack) {
    for (const double counted : {0.0, 3.0}) {
        SCOPED_TRACE(counted);
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("score", kTypeDouble);
        column("who", kTypeString, 12);
        column("born", kTypeDate, 10);
        input.rows = {{0.1, "ann", 40000.0}, {na, na, na}, {-1e300, "caf\xC3\xA9 ok", 1.0}};
        write([&] {
            KR_SetVarLabel(handle, 0, "Score of the test");
            KR_SetVarLabel(handle, 1, "Nom");
            env->transfer.cases_accepted = counted;
        });
        const ReadBack b = read_back(path);
        EXPECT_EQ(b.names, (std::vector<std::string>{"score", "who", "born"}));
        EXPECT_EQ(b.labels, (std::vector<std::string>{"Score of the test", "Nom", ""}));
        // Every date class comes back as date and time.
        EXPECT_EQ(b.classes, (std::vector<int>{KR_CLASS_NUMERIC, KR_CLASS_STRING, KR_CLASS_DATETIME}));
        ASSERT_EQ(b.rows.size(), 3u);
        EXPECT_EQ(b.rows[0].substr(0, 24), "0.10000000000000001|ann|");
        EXPECT_EQ(b.rows[1], ".|.|.");
        EXPECT_EQ(b.rows[2].substr(0, 25), "-1.0000000000000001e+300|") << b.rows[2];
        EXPECT_NE(b.rows[2].find("|caf\xC3\xA9 ok|"), std::string::npos) << b.rows[2];
    }
}

// A caller-built dictionary declares its own count: more records than declared grow the
// buffers, fewer write only the rows that came.
TEST_F(Mtw12WriteTest, CallerBuiltDictionaryWithAnotherCount) {
    for (const int declared : {2, 6}) {
        SCOPED_TRACE(declared);
        TearDown();
        SetUp();
        ASSERT_EQ(KR_InitUserDictEx(handle, 2, 81, declared), 0) << KR_GetErrorMsg(handle);
        ASSERT_EQ(KR_AddUserVar(handle, 0, "x", KR_CLASS_NUMERIC, 8, 2), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 1, "s", KR_CLASS_STRING, 6, 0), 0);
        ASSERT_EQ(KR_OpenOutFile(handle, 81, path.c_str()), 0) << KR_GetErrorMsg(handle);
        for (int r = 0; r < 4; ++r) {
            const double x = r * 1.5;
            KR_SetVarDouble(handle, 0, &x);
            KR_SetVarString(handle, 1, r == 2 ? "" : std::string(static_cast<size_t>(r + 1), 'k').c_str());
            ASSERT_EQ(KR_WriteRecord(handle), 0) << KR_GetErrorMsg(handle);
        }
        ASSERT_EQ(KR_CloseFiles(handle), 0) << KR_GetErrorMsg(handle);
        const ReadBack b = read_back(path);
        EXPECT_EQ(b.names, (std::vector<std::string>{"x", "s"}));
        EXPECT_EQ(b.rows, (std::vector<std::string>{"0|k", "1.5|kk", "3|.", "4.5|kkkk"}));
        const WrittenWorksheet w = read_written_worksheet(path);
        ASSERT_GT(w.stream.size(), 60u);
        EXPECT_EQ(w.stream.substr(36 + 16, 4), std::string("\4\0\0\0", 4));  // the counts' rows
    }
}

// A text longer than its output width is cut on a whole character, with the rows known at open
// and without; in Windows Latin-1, the default, the same text is five bytes and fits.
TEST_F(Mtw12WriteTest, LongTextsAreCutOnWholeCharacters) {
    for (const int declared : {0, 1})
        for (const bool utf8 : {true, false}) {
            SCOPED_TRACE(std::to_string(declared) + (utf8 ? " UTF-8" : " default"));
            TearDown();
            SetUp();
            // Every record counted: the core leaves over-long texts to the writer.
            KR_SetOption(handle, kOptRecsToOptimize, kOptimizeAllRecords, nullptr);
            if (utf8) {
                ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "UTF-8", 0), 0);
            }
            ASSERT_EQ(KR_InitUserDictEx(handle, 1, 81, declared), 0) << KR_GetErrorMsg(handle);
            ASSERT_EQ(KR_AddUserVar(handle, 0, "s", KR_CLASS_STRING, 5, 0), 0);
            ASSERT_EQ(KR_OpenOutFile(handle, 81, path.c_str()), 0) << KR_GetErrorMsg(handle);
            KR_SetVarString(handle, 0, "abcd\xC3\xA9");
            ASSERT_EQ(KR_WriteRecord(handle), 0) << KR_GetErrorMsg(handle);
            ASSERT_EQ(KR_CloseFiles(handle), 0) << KR_GetErrorMsg(handle);
            const std::vector<std::string> want{utf8 ? "abcd" : "abcd\xC3\xA9"};
            EXPECT_EQ(read_back(path, utf8 ? "UTF-8" : nullptr).rows, want);
        }
}

// Minitab up to release 13 wrote the Windows code page and its worksheets name none: labels and
// texts go out in Windows Latin-1 (the legacy writer, release 10, as well), our reader takes them
// back so, and a character Windows Latin-1 lacks becomes the substitute, counted. (Names keep to
// the letters, digits, "_" and "$" of ASCII.)
TEST_F(Mtw12WriteTest, AccentedTextsNamesAndLabelsInTheWindowsCodePage) {
    const struct {
        int id;
        bool labels;  // the release keeps variable labels
    } cases[] = {{81, true}, {37, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        TearDown();
        SetUp();
        ASSERT_EQ(KR_SetOptionStrStr(handle, "enc-errors", "sub", 0), 0);
        ASSERT_EQ(KR_SetOptionStrStr(handle, "enc-error-limit", "-1", 0), 0);
        ASSERT_EQ(KR_InitUserDictEx(handle, 3, c.id, 2), 0) << KR_GetErrorMsg(handle);
        ASSERT_EQ(KR_AddUserVar(handle, 0, "who", KR_CLASS_STRING, 12, 0), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 1, "n", KR_CLASS_NUMERIC, 8, 0), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 2, "greek", KR_CLASS_STRING, 8, 0), 0);
        ASSERT_EQ(KR_SetVarLabel(handle, 0, "\xC3\x89tiquette"), 0);
        ASSERT_EQ(KR_OpenOutFile(handle, c.id, path.c_str()), 0) << KR_GetErrorMsg(handle);
        const struct {
            const char *text;
            double n;
            const char *greek;
        } rows[] = {{"Zo\xC3\xAB", 1, "\xCE\xB1\xCE\xB2"}, {"caf\xC3\xA9", 2, "x"}};
        for (const auto &r : rows) {
            KR_SetVarString(handle, 0, r.text);
            KR_SetVarDouble(handle, 1, &r.n);
            KR_SetVarString(handle, 2, r.greek);
            ASSERT_EQ(KR_WriteRecord(handle), 0) << KR_GetErrorMsg(handle);
        }
        int replaced = 0;
        EXPECT_EQ(KR_GetDatasetInfo(handle, 116, &replaced, nullptr), 0);
        EXPECT_EQ(replaced, 1);
        ASSERT_EQ(KR_CloseFiles(handle), 0) << KR_GetErrorMsg(handle);

        const std::string stream = c.id == 81 ? read_written_worksheet(path).stream : read_file(path);
        for (const char *cp1252 : {"caf\xE9", "Zo\xEB"}) {
            EXPECT_NE(stream.find(cp1252), std::string::npos) << cp1252;
        }
        if (c.labels) {
            EXPECT_NE(stream.find("\xC9tiquette"), std::string::npos);
        }
        EXPECT_EQ(stream.find("\xC3"), std::string::npos);
        const ReadBack b = read_back(path);
        EXPECT_EQ(b.names, (std::vector<std::string>{"who", "n", "greek"}));
        if (c.labels) {
            EXPECT_EQ(b.labels[0], "\xC3\x89tiquette");
        }
        EXPECT_EQ(b.rows, (std::vector<std::string>{"Zo\xC3\xAB|1|__", "caf\xC3\xA9|2|x"}));
    }
}

// ---- Outputs that cannot be completed ----------------------------------------------------------

TEST_F(Mtw12WriteTest, AMissingFolderFailsTheOpen) {
    column("x", kTypeDouble);
    install_scripted_input(env, &input);
    const std::string missing = dir.file("no/such/folder/out.mtw");
    EXPECT_LT(KR_OpenOutFile(handle, 81, missing.c_str()), 0);
    const std::string message = KR_GetErrorMsg(handle);
    EXPECT_NE(message.find("Minitab v.12+ file (" + missing + ")"), std::string::npos) << message;
    EXPECT_NE(message.find("because of the error (218)."), std::string::npos) << message;
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A write that fails at close, at each of the writes the close makes, deletes the output and
// reports the record it stopped in.
TEST_F(Mtw12WriteTest, AWriteFaultAtCloseDeletesTheOutput) {
    const struct {
        int32_t fail_at;
        int32_t code;
    } cases[] = {{1, 206}, {2, 204}, {3, 201}, {4, 215}, {5, 217}, {6, 211}, {7, 213}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fail_at);
        TearDown();
        SetUp();
        messages.clear();
        input = ScriptedInput{};
        column("x", kTypeDouble);
        column("s", kTypeString, 4);
        input.rows = {{1.0, "a"}, {2.0, "b"}};
        install_scripted_input(env, &input);
        ASSERT_EQ(KR_OpenOutFile(handle, 81, path.c_str()), 0) << KR_GetErrorMsg(handle);
        FailingOutput failing;
        failing.fail_at = c.fail_at;
        replace_output_file(env, &failing);
        EXPECT_EQ(KR_TransferAllRecords(handle), 2);
        EXPECT_NE(KR_CloseFiles(handle), 0);
        EXPECT_FALSE(std::filesystem::exists(path));
        const std::string sentence = "Writing worksheet (dictionary error) was stopped because of the error (" +
                                     std::to_string(c.code) + ").";
        EXPECT_TRUE(logged(sentence)) << sentence;
        EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find(sentence), std::string::npos);
    }
}

// ---- The command -------------------------------------------------------------------------------

int run(const std::string &arguments, const std::string &log) {
    return std::system((std::string(KR_TOOL_PATH) + " --force " + arguments + " >" + log + " 2>&1").c_str());
}

// `.mtw` output is a 12+ worksheet, written after the pre-pass: the longest text (10 bytes) gives
// slot 11 and value size 15.
TEST(Mtw12WriteCommand, CsvToWorksheetThroughThePrePass) {
    EXPECT_GT(KR_OutputOptimizeFlags(81), 0);
    TempDir dir;
    std::ofstream(dir.file("survey.csv")) << "name,score\nabcdefghij,0.25\nbob,\n,12.5\n";
    ASSERT_EQ(run(dir.file("survey.csv") + " " + dir.file("survey.mtw"), dir.file("log")), 0)
        << read_file(dir.file("log"));
    const WrittenWorksheet w = read_written_worksheet(dir.file("survey.mtw"));
    ASSERT_EQ(w.names, std::vector<std::u16string>{u"Worksheet"});
    EXPECT_EQ(w.stream.substr(16, 8), "MTB13   ");
    const size_t name = w.stream.find(std::string("\4\0\0\0name", 8));
    ASSERT_NE(name, std::string::npos);
    EXPECT_EQ(w.stream.substr(name - 40, 4), std::string("\x0F\0\0\0", 4));  // value size 15
    const ReadBack b = read_back(dir.file("survey.mtw"));
    EXPECT_EQ(b.rows, (std::vector<std::string>{"abcdefghij|0.25", "bob|.", ".|12.5"}));
}

// Through the pre-pass as well: Greek, which Windows Latin-1 lacks, is replaced and reported once.
TEST(Mtw12WriteCommand, TextsWindowsLatin1CannotHoldAreReplacedWithTheWarning) {
    TempDir dir;
    std::ofstream(dir.file("in.csv"), std::ios::binary) << "who,greek,n\nZo\xC3\xAB,\xCE\xB1\xCE\xB2,1\ncaf\xC3\xA9,x,2\n";
    ASSERT_EQ(run(dir.file("in.csv") + " " + dir.file("out.mtw"), dir.file("log")), 0) << read_file(dir.file("log"));
    const std::string log = read_file(dir.file("log"));
    EXPECT_NE(log.find("where the output's encoding cannot hold it (names 0, labels 0, value labels 0, values 1)"),
              std::string::npos)
        << log;
    EXPECT_NE(read_written_worksheet(dir.file("out.mtw")).stream.find("Zo\xEB"), std::string::npos);
    EXPECT_EQ(read_back(dir.file("out.mtw")).rows, (std::vector<std::string>{"Zo\xC3\xAB|__|1", "caf\xC3\xA9|x|2"}));
}

// Partial optimisation counts 10 of 1,000 records: the buffers grow to hold them all.
TEST(Mtw12WriteCommand, PartialOptimisationOverAThousandRecords) {
    TempDir dir;
    {
        std::ofstream csv(dir.file("in.csv"));
        csv << "n,half,tag\n";
        for (int i = 0; i < 1000; ++i) csv << i << "," << i / 2.0 << "," << (i % 3 ? "ab" : "cd") << "\n";
    }
    ASSERT_EQ(run("-s recs-to-optimize=10 " + dir.file("in.csv") + " " + dir.file("out.mtw"), dir.file("log")), 0)
        << read_file(dir.file("log"));
    const ReadBack b = read_back(dir.file("out.mtw"));
    ASSERT_EQ(b.rows.size(), 1000u);
    EXPECT_EQ(b.rows[0], "0|0|cd");
    EXPECT_EQ(b.rows[999], "999|499.5|cd");
    EXPECT_EQ(b.rows[500], "500|250|ab");
}

TEST(Mtw12WriteCommand, AnOutputThatCannotBeWrittenIsAFailure) {
    TempDir dir;
    std::ofstream(dir.file("in.csv")) << "x\n1\n2\n";
    EXPECT_NE(run(dir.file("in.csv") + " /dev/full --to minitab12", dir.file("log")), 0) << read_file(dir.file("log"));
    EXPECT_NE(run(dir.file("in.csv") + " " + dir.file("none/out.mtw"), dir.file("log2")), 0);
    EXPECT_NE(read_file(dir.file("log2")).find("(218)"), std::string::npos) << read_file(dir.file("log2"));
}

}  // namespace
}  // namespace kr::test
