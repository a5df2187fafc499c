// Feather version 1 files against python3-feather-format: the peer's files read through the
// korrapin command with the values the peer shows, and our files read by the peer with equal
// names and values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;
namespace fs = std::filesystem;

const fs::path kOracleDir = fs::path(KR_TEST_DATA_DIR).parent_path() / "oracle";
const std::string kPeer = (kOracleDir / "feather" / "peer.py").string();
// The npm packages of the Parquet oracle tests (apache-arrow among them), in the build tree.
const fs::path kNpmDir = fs::path(KR_TOOL_PATH).parent_path().parent_path() / "npm-oracles";

struct FeatherOracle : testing::Test {
    kr::test::TempDir dir;
    std::string run(const std::string &command) {
        const std::string log = dir.file("log.txt");
        EXPECT_EQ(run_logged(command, log), 0) << command << "\n" << text_of(log);
        return text_of(log);
    }
};

TEST_F(FeatherOracle, PeerFilesReadWithThePeersValues) {
    const std::string in = dir.file("peer.feather"), out = dir.file("peer.csv");
    run("/usr/bin/python3 '" + kPeer + "' write '" + in + "'");
    run("'" KR_TOOL_PATH "' '" + in + "' '" + out + "'");
    std::string csv = text_of(out);
    std::erase(csv, '\r');
    EXPECT_EQ(csv,
              "\"i8\",\"u32\",\"i64\",\"f\",\"b\",\"s\",\"c\",\"c2\",\"ts\",\"tz\"\n"
              "-1,4000000000,1099511627776,1.5,1,\"ab\",\"x\",\"x\",1/2/1970 00:00:00,1/1/1970 23:00:00\n"
              "2,1,-5,,0,\"\",\"\",\"y\",5/6/2020 07:08:09,5/6/2020 05:08:09\n"
              "3,2,0,2,1,\"\",\"y\",\"x\",,12/31/1999 23:00:00\n");
}

// A column the peer wrote with an empty name is named by its number, so that outputs that need a
// name take it (SPSS and Stata outputs failed on the empty name); PSPP reads the system file.
TEST_F(FeatherOracle, UnnamedColumnIsNamedByItsNumber) {
    const std::string in = dir.file("unnamed.feather"), sav = dir.file("unnamed.sav");
    run("/usr/bin/python3 '" + kPeer + "' write_unnamed '" + in + "'");
    run("'" KR_TOOL_PATH "' '" + in + "' '" + sav + "'");
    std::ofstream(dir.file("show.sps")) << "GET FILE='" << sav << "'.\nLIST.\n";
    EXPECT_NE(run("pspp -O format=csv '" + dir.file("show.sps") + "'").find("Col1,b\n1,x\n2,y\n"), std::string::npos);
}

// 64-bit integers arrive as doubles: a column holding one a double cannot keep (2^53 + 1, 2^64 - 1)
// is rounded with a warning naming it; one whose every value is a double (2^53, -2^62) is silent.
TEST_F(FeatherOracle, Int64ColumnsBeyondDoublesWarn) {
    const std::string in = dir.file("int64.feather"), out = dir.file("int64.csv");
    run("/usr/bin/python3 '" + kPeer + "' write_int64 '" + in + "'");
    const std::string log = run("'" KR_TOOL_PATH "' '" + in + "' '" + out + "'");
    for (const auto &[name, warned] : {std::pair{"big", true}, std::pair{"ubig", true}, std::pair{"exact", false}})
        EXPECT_EQ(log.find(std::string("Variable [") + name + "] holds 64-bit integers that are rounded") !=
                      std::string::npos,
                  warned)
            << name << "\n" << log;
    std::string csv = text_of(out);
    std::erase(csv, '\r');
    EXPECT_EQ(csv, "\"big\",\"ubig\",\"exact\"\n9007199254740992,1.8446744073709552e+19,9007199254740992\n"
                   "-5,1,-4.611686018427388e+18\n0,2,7\n");
}

// The peer keeps texts of any length: one of 40,000 bytes reaches SAS files cut to the 32,767 bytes
// a SAS string holds, with a warning naming the variable (the transport writer cut it silently);
// haven reads the cut text.
TEST_F(FeatherOracle, LongTextsAreCutForSasWithAWarning) {
    const std::string in = dir.file("long.feather");
    run("/usr/bin/python3 '" + kPeer + "' write_long '" + in + "'");
    for (const char *out : {"long.xpt", "long.sas7bdat"}) {
        SCOPED_TRACE(out);
        const std::string log = run("'" KR_TOOL_PATH "' --force '" + in + "' '" + dir.file(out) + "'");
        EXPECT_NE(log.find("The width of the variable s was cut to 32767 bytes, the widest string SAS stores."),
                  std::string::npos)
            << log;
        const std::string read = std::string(out).ends_with(".xpt") ? "read_xpt" : "read_sas";
        EXPECT_EQ(run("Rscript -e 'x <- haven::" + read + "(\"" + dir.file(out) +
                      "\"); cat(nchar(x$s, type = \"bytes\"), substr(x$s[1], 32767, 32767), x$n)'"),
                  "32767 0 2 x 1 2 3");
    }
}

// Variables hold texts up to a zero byte: a peer's text or level holding one is cut there, with one
// warning per variable naming the first record (the cut was silent); texts without one are quiet.
TEST_F(FeatherOracle, TextsWithZeroBytesAreCutWithAWarning) {
    const std::string in = dir.file("nul.feather"), out = dir.file("nul.csv");
    run("/usr/bin/python3 '" + kPeer + "' write_nul '" + in + "'");
    const std::string log = run("'" KR_TOOL_PATH "' '" + in + "' '" + out + "'");
    for (const auto &[name, record] : {std::pair{"s", "2"}, std::pair{"c", "1"}, std::pair{"fine", ""}}) {
        const std::string warning = std::string("The text of the variable ") + name + " in record ";
        EXPECT_EQ(log.find(warning) != std::string::npos, record[0] != '\0') << name << "\n" << log;
        if (record[0] != '\0') {
            EXPECT_NE(log.find(warning + record + " holds a zero byte"), std::string::npos) << log;
            EXPECT_EQ(log.find(warning), log.rfind(warning)) << log;
        }
    }
    std::string csv = text_of(out);
    std::erase(csv, '\r');
    EXPECT_EQ(csv, "\"s\",\"c\",\"fine\"\n\"ok\",\"x\",\"p\"\n\"a\",\"z\",\"q\"\n\"\",\"x\",\"\"\n\"c\",\"\",\"r\"\n");
}

TEST_F(FeatherOracle, OurFilesReadByThePeer) {
    const std::string csv = dir.file("in.csv"), out = dir.file("out.feather");
    std::ofstream(csv) << "n,x,s\n1,0.25,ab\n-2,2.5,\n3,,xyz\n";
    run("'" KR_TOOL_PATH "' '" + csv + "' '" + out + "'");
    EXPECT_EQ(run("/usr/bin/python3 '" + kPeer + "' read '" + out + "'"),
              "n:i:1,-2,3\nx:f:0.25,2.5,None\ns:O:'ab',None,'xyz'\n");
}

// A CSV heading that repeats a name: the peer builds its data frame by column name and kept one
// of the two; the repeat takes a counter.
TEST_F(FeatherOracle, RepeatedHeadingsKeepEveryColumn) {
    const std::string csv = dir.file("in.csv"), out = dir.file("repeated.feather");
    std::ofstream(csv) << "n,n\n1,2\n3,4\n";
    run("'" KR_TOOL_PATH "' '" + csv + "' '" + out + "'");
    EXPECT_EQ(run("/usr/bin/python3 '" + kPeer + "' read '" + out + "'"), "n:i:1,3\nn0:i:2,4\n");
}

// A pass that counted no record gives an empty table with its columns, not a demand for the
// pass, each column of the type the input declared (x is no whole number); the peer reads it.
TEST_F(FeatherOracle, NoRecordsGiveAnEmptyTable) {
    const std::string csv = dir.file("in.csv"), out = dir.file("empty.feather");
    std::ofstream(csv) << "n,x,s\n1,0.25,ab\n-2,2.5,\n";
    run("'" KR_TOOL_PATH "' --where 'n > 100' '" + csv + "' '" + out + "'");
    EXPECT_EQ(run("/usr/bin/python3 '" + kPeer + "' read '" + out + "'"), "n:i:\nx:f:\ns:O:\n");
}

// Arrow IPC files from apache-arrow: the file form ("ARROW1") is refused with its own message, the
// stream form as an unknown signature.
TEST_F(FeatherOracle, ArrowIpcFilesAreRefused) {
    std::error_code ignored;
    fs::create_directories(kNpmDir, ignored);
    for (const char *name : {"package.json", "package-lock.json"}) {
        const fs::path staged = kNpmDir / (std::string(name) + ".tmp" + std::to_string(::getpid()));
        fs::copy_file(kOracleDir / "parquet" / name, staged, fs::copy_options::overwrite_existing, ignored);
        fs::rename(staged, kNpmDir / name, ignored);
    }
    const fs::path script = kNpmDir / ("write_arrow" + std::to_string(::getpid()) + ".mjs");
    fs::copy_file(kOracleDir / "feather" / "write_arrow.mjs", script, fs::copy_options::overwrite_existing, ignored);
    run("cd '" + kNpmDir.string() +
        "' && flock .npm.lock sh -c '[ -f node_modules/apache-arrow/package.json ] || npm install --no-audit --no-fund'");
    const std::string file = dir.file("ipc.feather"), stream = dir.file("stream.feather");
    run("node '" + script.string() + "' '" + file + "' '" + stream + "'");
    fs::remove(script, ignored);
    const std::string log = dir.file("k.txt");
    EXPECT_NE(run_logged("'" KR_TOOL_PATH "' '" + file + "' '" + dir.file("a.csv") + "'", log), 0);
    EXPECT_NE(text_of(log).find("Reading Feather v.2 file written by Arrow R package or a compatible one is not supported."),
              std::string::npos)
        << text_of(log);
    EXPECT_NE(run_logged("'" KR_TOOL_PATH "' '" + stream + "' '" + dir.file("b.csv") + "'", log), 0);
    EXPECT_NE(text_of(log).find("The signature of the input file was not recognzied."), std::string::npos) << text_of(log);
    EXPECT_FALSE(fs::exists(dir.file("a.csv")) && fs::file_size(dir.file("a.csv")) > 0);
}

}  // namespace
