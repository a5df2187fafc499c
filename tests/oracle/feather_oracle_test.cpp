// Feather version 1 files against python3-feather-format: the peer's files read through the
// korrapin command with the values the peer shows, and our files read by the peer with equal
// names and values.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;
namespace fs = std::filesystem;

const std::string kPeer = (fs::path(KR_TEST_DATA_DIR).parent_path() / "oracle" / "feather" / "peer.py").string();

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

TEST_F(FeatherOracle, OurFilesReadByThePeer) {
    const std::string csv = dir.file("in.csv"), out = dir.file("out.feather");
    std::ofstream(csv) << "n,x,s\n1,0.25,ab\n-2,2.5,\n3,,xyz\n";
    run("'" KR_TOOL_PATH "' '" + csv + "' '" + out + "'");
    EXPECT_EQ(run("/usr/bin/python3 '" + kPeer + "' read '" + out + "'"),
              "n:i:1,-2,3\nx:f:0.25,2.5,None\ns:O:'ab',None,'xyz'\n");
}

}  // namespace
