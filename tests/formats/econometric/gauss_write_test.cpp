// Gauss data sets written: version 96 and the version 89 pair read back through our reader and
// through an independent parse of the layout, names follow each version's rules and stay unique,
// row counts are right after close, and a failed output leaves neither file.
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
#include "core/output_staging.h"
#include "core/record_layout.h"
#include "formats/econometric/gauss_read.h"
#include "korrapin.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"
#include "support/failing_output.h"
#include "support/file_contents.h"
#include "support/sav_builder.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using kr::test::read_file;

// Only standard output reaches the pipe, so a caller that wants error text adds 2>&1 to its
// command. The exit status is dropped and a failed popen gives an empty string, so a command that
// did not work shows up only through what the caller expects of the text or of the files.
std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// A test fills input through column and input.rows, write sends it through the public KR_ calls
// into path, and read_back opens the same path with the Gauss reader. Both directions share
// env->transfer, so one has to be released before the other starts.
struct GaussWriteTest : WriterFixture {
    std::string path = dir.file("out.dat");

    // Columns are appended, so a test that wants a second set of them clears input.columns first.
    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        input.columns.push_back(c);
    }
    // True only when the open succeeds and the record count returned equals the number of scripted
    // rows. The close comes before that comparison because the output gets its final name and its
    // row count there.
    bool write(int v96, bool known_count = true) {
        // The scripted input is rewound so that one test can write the same rows twice, as the
        // independent parse does for both versions.
        input.next = 0;
        input.calls = 0;
        install_scripted_input(env, &input, known_count);
        KR_SetGauss96(handle, v96);
        if (KR_OpenOutFile(handle, 9, path.c_str()) != 0) {
            ADD_FAILURE() << current_message(env);
            return false;
        }
        const int n = KR_TransferAllRecords(handle);
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        return n == static_cast<int>(input.rows.size());
    }

    // Our reader over the files written: names, then rows ("." missing).
    std::vector<std::vector<std::string>> read_back() {
        // The first element holds the names and the rest hold one row each, so got[1] is the first
        // record. The result is empty when the dictionary cannot be read, which is why callers
        // check for that before they index it.
        std::vector<std::vector<std::string>> out;
        release_transfer(env);
        TransferState &t = env->transfer;
        t.input_file = fobj_open(env, path.c_str(), "rb", 8192);
        std::snprintf(t.input_path, sizeof t.input_path, "%s", path.c_str());
        t.input_format_id = 9;
        mem_general_arena_create(env);
        const int rc = guarded(env, -99, [&] { return gauss_read_dict(env); });
        EXPECT_EQ(rc, 0) << current_message(env);
        if (rc != 0) return out;
        std::vector<std::string> names;
        for (Variable *v = t.variables; v != nullptr; v = v->next) names.emplace_back(v->name);
        out.push_back(names);
        // The record length and the variables' offsets exist only once the dictionary is read. The
        // 8 spare bytes keep the 8-byte copy below inside the buffer even when the last field is a
        // string shorter than that.
        std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
        t.record_buffer = record.data();
        // The end of the data (-1) and a fatal stop (-99) both end the loop, so a damaged file
        // appears to the caller as missing rows.
        while (guarded(env, -99, [&] { return gauss_read_record(env); }) == 0) {
            std::vector<std::string> row;
            for (Variable *v = t.variables; v != nullptr; v = v->next) {
                char text[40];
                double d;
                // The copy is made for strings too; the text formed from it is then simply not
                // used. memcpy avoids reading a double through a pointer that may not be aligned
                // for it.
                std::memcpy(&d, record.data() + v->offset, 8);
                std::snprintf(text, sizeof text, "%.17g", d);
                row.emplace_back(v->missing_now != 0         ? "."
                                 : v->type == kTypeString ? reinterpret_cast<const char *>(record.data() + v->offset)
                                                          : text);
            }
            out.push_back(row);
        }
        // The buffer belongs to a local vector, so the pointer is cleared before the state is
        // released and the vector goes away.
        t.record_buffer = nullptr;
        gauss_close_input(env);
        fobj_close(t.input_file);
        t.input_file = nullptr;
        release_transfer(env);
        return out;
    }

    // One column for each kind of value the writer treats differently, with names that need
    // changing: a leading digit and a blank. In the second row everything but 1st is missing. Day
    // 45322 is expected back as the text 20240131 and 0.75 of a day as 18:00:00, both exactly 8
    // characters, while the date with time stays the number 45322.5.
    void typical_input() {
        const ScriptedValue na = ScriptedValue::missing_value();
        column("x", kTypeDouble);
        column("1st", kTypeLong);
        column("first name", kTypeString);
        column("day", kTypeDate);
        column("clock", kTypeTime);
        column("stamp", kTypeDateTime);
        input.rows = {{1.5, 3.0, "Ada", 45322.0, 0.75, 45322.5}, {na, -7.0, na, na, na, na}};
    }
};

// Version 96: the header words, names with their underscores, type bytes, every kind of value, and
// the row count at offset 80, which is 0 until the close.
TEST_F(GaussWriteTest, Version96ReadsBack) {
    typical_input();
    ASSERT_TRUE(write(1)) << current_message(env);
    const std::string file = read_file(path);
    EXPECT_EQ(get_u32_le(file.data() + 28), 0xABCDEF02u);
    EXPECT_EQ(get_u32_le(file.data() + 44), 1008u);
    EXPECT_EQ(get_u32_le(file.data() + 64), 1u);
    // Each column takes 33 bytes, 32 for the name and 1 for the type, and the sum is rounded up to
    // a multiple of 8: 128 + 198 = 326 becomes 328, where the rows begin.
    EXPECT_EQ(get_u32_le(file.data() + 72), (128u + 33 * 6 + 7) / 8 * 8);
    EXPECT_EQ(get_u32_le(file.data() + 80), 2u);
    EXPECT_EQ(get_u32_le(file.data() + 84), 6u);
    EXPECT_EQ(std::string(file.data() + 128 + 32, 4), "_1st");
    EXPECT_EQ(std::string(file.data() + 128 + 64, 10), "first_name");
    // The numeric columns x, 1st and stamp have type 1; the string, the date and the time have 0.
    // The last two bytes are the padding from 326 to 328. The explicit length is needed because
    // the literal contains zero bytes.
    EXPECT_EQ(std::string(file.data() + 128 + 6 * 32, 8), std::string("\1\1\0\0\0\1\0\0", 8));
    EXPECT_EQ(file.size(), 128 + 33 * 6 + 2u + 2 * 48);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.dht")));

    // A missing string comes back as empty text, not as a missing value, while a missing date or
    // time, though also stored as characters, comes back missing.
    const std::vector<std::vector<std::string>> want = {
        {"x", "_1st", "first_name", "day", "clock", "stamp"},
        {"1.5", "3", "Ada", "20240131", "18:00:00", "45322.5"},
        {".", "-7", "", ".", ".", "."},
    };
    EXPECT_EQ(read_back(), want);
}

TEST_F(GaussWriteTest, Version96HeaderHoldsZeroRowsUntilClose) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install_scripted_input(env, &input);
    KR_SetGauss96(handle, 1);
    ASSERT_EQ(KR_OpenOutFile(handle, 9, path.c_str()), 0);
    ASSERT_EQ(KR_TransferAllRecords(handle), 1);
    // Without the flush the header could still sit in the output's buffer, and the read by name
    // below would not find it.
    fobj_flush(env->transfer.output_file);
    // Until the close the data are under the output's temporary name.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(get_u32_le(read_file(staging_name_of(env, path.c_str())).data() + 80), 0u);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(get_u32_le(read_file(path).data() + 80), 1u);
}

// Version 89: the ".dht" beside the data, upper-case names for numeric columns and lower-case for
// the others, and the row count rewritten at close when the input did not know it.
TEST_F(GaussWriteTest, Version89PairReadsBack) {
    typical_input();
    ASSERT_TRUE(write(0, false)) << current_message(env);
    const std::string dht = read_file(dir.file("out.dht"));
    ASSERT_EQ(dht.size(), 128u + 6 * 8);
    EXPECT_EQ(static_cast<unsigned char>(dht[0]), 0xDA);
    EXPECT_EQ(static_cast<unsigned char>(dht[1]), 0xDA);
    EXPECT_EQ(get_u32_le(dht.data() + 2), 2u);
    EXPECT_EQ(get_u16_le(dht.data() + 6), 6u);
    // A row is 6 elements of 8 bytes, 48 in all, and the header is 128 + 6 * 8 = 176 bytes long.
    // The data file has no header of its own, so two rows make exactly 96 bytes.
    EXPECT_EQ(get_u16_le(dht.data() + 8), 48u);
    EXPECT_EQ(get_u16_le(dht.data() + 10), 176u);
    EXPECT_EQ(get_u16_le(dht.data() + 12), 8u);
    EXPECT_EQ(read_file(path).size(), 2 * 48u);

    // Case carries the type here, so the numeric 1st gets a letter in front, which can be upper
    // case, and becomes A1ST. The string column's first_name is cut to the 8 bytes of a name slot.
    const std::vector<std::vector<std::string>> want = {
        {"X", "A1ST", "first_na", "day", "clock", "STAMP"},
        {"1.5", "3", "Ada", "20240131", "18:00:00", "45322.5"},
        {".", "-7", "", ".", ".", "."},
    };
    EXPECT_EQ(read_back(), want);
}

// Both layouts checked by an independent parse of the bytes.
TEST_F(GaussWriteTest, LayoutsAgreeWithAnIndependentParse) {
    column("a", kTypeDouble);
    column("s", kTypeString);
    input.rows = {{2.25, "xy"}, {ScriptedValue::missing_value(), "z"}};
    // The script shares no code with the library, so a mistake made alike by writer and reader
    // would still show. It prints the row count, the names and each row, joined by bars. For
    // version 89 it takes the type from the case of a name's first letter, as there are no type
    // bytes.
    const std::string script = R"PY(
import struct, sys
dat = open(sys.argv[1], 'rb').read()
if sys.argv[2] == '96':
    rows, cols = struct.unpack_from('<II', dat, 80)
    hlen = struct.unpack_from('<I', dat, 72)[0]
    names = [dat[128 + 32 * i:160 + 32 * i].rstrip(b'\0').decode() for i in range(cols)]
    types = list(dat[128 + 32 * cols:128 + 33 * cols])
    body = dat[hlen:]
else:
    dht = open(sys.argv[1][:-4] + '.dht', 'rb').read()
    assert dht[:2] == b'\xda\xda'
    rows, cols = struct.unpack_from('<IH', dht, 2)
    names = [dht[128 + 8 * i:136 + 8 * i].rstrip(b'\0').decode() for i in range(cols)]
    types = [1 if n[0].isupper() else 0 for n in names]
    body = dat
out = [str(rows), ' '.join(names)]
for r in range(rows):
    cells = []
    for c in range(cols):
        e = body[(r * cols + c) * 8:(r * cols + c + 1) * 8]
        if e == b'\0\0\0\0\xff\xff\xff\x7f': cells.append('.')
        elif types[c]: cells.append(repr(struct.unpack('<d', e)[0]))
        else: cells.append(e.rstrip(b'\0').decode())
    out.append(' '.join(cells))
print('|'.join(out))
)PY";
    const std::string script_path = dir.file("parse.py");
    std::ofstream(script_path) << script;
    ASSERT_TRUE(write(1));
    EXPECT_EQ(run("/usr/bin/python3 " + script_path + " " + path + " 96"), "2|a s|2.25 xy|. z\n");
    // The first output is removed so that the second parse cannot succeed on the version 96 file
    // if the next write produces nothing.
    release_transfer(env);
    std::filesystem::remove(path);
    ASSERT_TRUE(write(0));
    EXPECT_EQ(run("/usr/bin/python3 " + script_path + " " + path + " 89"), "2|A s|2.25 xy|. z\n");
}

// Strings beyond 8 bytes are cut between characters, with one warning per variable.
TEST_F(GaussWriteTest, LongStringsAreCutOnCharacterBoundaries) {
    column("s", kTypeString, 20);
    column("t", kTypeString, 20);
    // The two bytes of the accented letter are the 8th and 9th, so a cut at 8 would split it and
    // the value ends after abcdefg. Both values of s are too long but only one of t, and each
    // variable still warns once.
    input.rows = {{"abcdefg\xC3\xA9z", "short"}, {"0123456789", "also long text"}};
    ASSERT_TRUE(write(1));
    int s_warnings = 0, t_warnings = 0;
    for (const std::string &m : messages) {
        s_warnings += m.find("variable s are longer than the 8 bytes") != std::string::npos;
        t_warnings += m.find("variable t are longer than the 8 bytes") != std::string::npos;
    }
    EXPECT_EQ(s_warnings, 1);
    EXPECT_EQ(t_warnings, 1);
    const std::vector<std::vector<std::string>> want = {{"s", "t"}, {"abcdefg", "short"}, {"01234567", "also lon"}};
    EXPECT_EQ(read_back(), want);
}

// Names that the rules make equal stay apart, without regard to case.
TEST_F(GaussWriteTest, NamesStayUnique) {
    // All three become a_b when case is ignored. The first keeps the name, the later ones get a
    // number and keep their own case: a_b1 and A_B2.
    column("a b", kTypeDouble);
    column("a_b", kTypeDouble);
    column("A.B", kTypeDouble);
    input.rows = {{1.0, 2.0, 3.0}};
    ASSERT_TRUE(write(1));
    auto got = read_back();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], (std::vector<std::string>{"a_b", "a_b1", "A_B2"}));
    EXPECT_EQ(got[1], (std::vector<std::string>{"1", "2", "3"}));

    release_transfer(env);
    std::filesystem::remove(path);
    input.columns.clear();
    column("ab", kTypeDouble);
    column("AB", kTypeDouble);
    // Cut to 8 bytes, both long names become LONGNAME, and ab and AB meet as AB since numeric
    // names are upper case. The test asks only that the four results differ, not how they are told
    // apart.
    column("longname1", kTypeDouble);
    column("LONGNAME2", kTypeDouble);
    input.rows = {{1.0, 2.0, 3.0, 4.0}};
    ASSERT_TRUE(write(0));
    got = read_back();
    ASSERT_FALSE(got.empty());
    std::vector<std::string> lower;
    for (std::string n : got[0]) {
        // The cast to unsigned char matters because tolower is undefined for negative values other
        // than EOF.
        for (char &c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        lower.push_back(n);
    }
    for (size_t i = 0; i < lower.size(); ++i)
        for (size_t j = i + 1; j < lower.size(); ++j) EXPECT_NE(lower[i], lower[j]) << got[0][i];
}

// A ".dht" that cannot be created, and a data write that fails: neither file is left behind.
TEST_F(GaussWriteTest, FailedOutputsLeaveNoFile) {
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}};
    install_scripted_input(env, &input);
    KR_SetGauss96(handle, 0);
    // A directory of the same name keeps the ".dht" from being created. It is removed again before
    // the loop, which needs that name free for version 89.
    std::filesystem::create_directory(dir.file("out.dht"));
    EXPECT_NE(KR_OpenOutFile(handle, 9, path.c_str()), 0);
    EXPECT_EQ(std::string(current_message(env)), "Unable to open Gauss .DHT file: " + dir.file("out.dht"));
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove(dir.file("out.dht"));

    for (int v96 : {0, 1}) {
        release_transfer(env);
        install_scripted_input(env, &input);
        KR_SetGauss96(handle, v96);
        ASSERT_EQ(KR_OpenOutFile(handle, 9, path.c_str()), 0);
        FailingOutput failing;
        failing.fail_at = 1;
        // The output is exchanged after a successful open, so the failure falls in the transfer.
        // The object lives for one pass of the loop only, so the close has to come before the pass
        // ends.
        replace_output_file(env, &failing);
        EXPECT_LT(KR_TransferAllRecords(handle), 0);
        KR_CloseFiles(handle);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.dht"))) << v96;
        EXPECT_FALSE(std::filesystem::exists(path)) << v96;
    }
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

// The command chooses the layout by the row the user named and by write-old-ver, the option last.
TEST(GaussCommand, ConvertsByExtensionAndVersion) {
    // This test runs the built tool as a separate process, so it needs only a directory and an
    // input file, not the writer fixture.
    TempDir dir;
    SavBuilder b;
    b.numeric("ID", 5, 4, 0);
    b.string("CITY", 8);
    b.cases = {{1, "Oslo"}, {2, "Bergen"}};
    std::ofstream(dir.file("in.sav"), std::ios::binary) << b.build();
    const std::string tool = std::string(KR_TOOL_PATH) + " ";
    auto convert = [&](const std::string &arguments) {
        // Input from /dev/null keeps the tool from waiting for an answer, and 2>&1 brings its
        // messages into the captured text.
        return run(tool + arguments + " < /dev/null 2>&1");
    };

    EXPECT_NE(convert(dir.file("in.sav") + " " + dir.file("a.dat")).find("2 records written"), std::string::npos);
    EXPECT_EQ(get_u32_le(read_file(dir.file("a.dat")).data() + 28), 0xABCDEF02u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.dht")));

    convert("--to gauss89 " + dir.file("in.sav") + " " + dir.file("b.dat"));
    // The numeric ID stays upper case and the string CITY turns lower case, each padded with zeros
    // to 8 bytes. Two rows of two 8-byte elements give the 32 bytes of data.
    EXPECT_EQ(read_file(dir.file("b.dht")).substr(128), std::string("ID\0\0\0\0\0\0city\0\0\0\0", 16));
    EXPECT_EQ(read_file(dir.file("b.dat")).size(), 32u);

    convert("-s write-old-ver=Y " + dir.file("in.sav") + " " + dir.file("c.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("c.dht")));
    // The two settings disagree on purpose: the option's 96 wins over gauss89, so no ".dht"
    // appears.
    convert("--to gauss89 -s write-old-ver=96 " + dir.file("in.sav") + " " + dir.file("d.dat"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("d.dht")));

    // One file of each version is converted back through the tool. The text is lower-cased first,
    // so the comparison does not depend on case.
    for (const char *from : {"a", "b"}) {
        const std::string csv = dir.file(std::string(from) + ".csv");
        convert(dir.file(std::string(from) + ".dat") + " " + csv);
        std::string text = read_file(csv);
        for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(text.find("1,\"oslo\""), std::string::npos) << text;
        EXPECT_NE(text.find("2,\"bergen\""), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace kr::test
