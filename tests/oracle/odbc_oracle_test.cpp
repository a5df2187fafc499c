// The command converts a table of an SQLite database through unixODBC (the SQLite3 driver of
// libsqliteodbc) into CSV, and writes a CSV file back as a new table, both checked with the sqlite3
// command. It runs the release build that scripts/setup.sh makes, which must hold the ODBC driver
// library beside libkorrapin.so, or the build under test when there is no release build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;
namespace fs = std::filesystem;

constexpr const char *kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

std::string without_cr(const std::string &s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

struct OdbcOracle : ::testing::Test {
    kr::test::TempDir dir;
    std::string tool;
    std::string env;  // the unixODBC configuration of the test, in front of each command

    void SetUp() override {
        ASSERT_TRUE(fs::exists(kSqliteDriver)) << "libsqliteodbc is required";
        ASSERT_EQ(std::system("command -v sqlite3 >/dev/null 2>&1"), 0) << "sqlite3 is required";
        const fs::path root = fs::canonical(fs::path(KR_TEST_DATA_DIR) / ".." / "..");
        const fs::path release = root / "build" / "release";
        if (fs::exists(release / "tools" / "korrapin")) {
            ASSERT_TRUE(fs::exists(release / "libkrodbc64.so")) << "the release build has no ODBC driver library";
            tool = (release / "tools" / "korrapin").string();
        } else {
            tool = KR_TOOL_PATH;
        }
        std::ofstream(dir.file("odbcinst.ini")) << "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver="
                                                << kSqliteDriver << "\n";
        std::ofstream(dir.file("odbc.ini")) << "[krtest]\nDescription=Korrapin test source\nDriver=SQLite3\nDatabase="
                                            << dir.file("test.sqlite") << "\n";
        // unixODBC and the SQLite driver keep their configuration caches for the life of the
        // process, and unload their libraries before a sanitizer build's leak check could name them.
        env = "ODBCSYSINI='" + dir.path() + "' ODBCINI='" + dir.file("odbc.ini") + "' ASAN_OPTIONS=detect_leaks=0 ";
    }

    std::string sqlite(const std::string &statements) {
        std::ofstream(dir.file("statements.sql")) << statements << "\n";
        const std::string command = "sqlite3 -csv '" + dir.file("test.sqlite") + "' < '" + dir.file("statements.sql") +
                                    "' > '" + dir.file("sqlite3.out") + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << text_of(dir.file("sqlite3.out"));
        return text_of(dir.file("sqlite3.out"));
    }
};

TEST_F(OdbcOracle, ATableConvertsToCsvAndACsvFileBecomesATable) {
    sqlite("CREATE TABLE people (id INTEGER, name TEXT, score REAL);"
           "INSERT INTO people VALUES (1, 'Zo\xC3\xAB', 1.5), (2, NULL, NULL), (3, 'it''s \"q\"', -2.25);");
    const std::string csv = dir.file("people.csv");
    ASSERT_EQ(run_logged(env + tool + " -f --from odbc -s table=people krtest '" + csv + "'", dir.file("read.log")), 0)
        << text_of(dir.file("read.log"));
    EXPECT_EQ(without_cr(text_of(csv)),
              "\"id\",\"name\",\"score\"\n1,\"Zo\xC3\xAB\",1.5\n2,,\n3,\"it's \"\"q\"\"\",-2.25\n");

    std::ofstream(dir.file("scores.csv")) << "id,score,city\n7,0.5,Oslo\n8,-3,\n";
    ASSERT_EQ(run_logged(env + tool + " --to odbc -s table=scores '" + dir.file("scores.csv") + "' krtest",
                         dir.file("write.log")),
              0)
        << text_of(dir.file("write.log"));
    EXPECT_EQ(sqlite("SELECT id, score, city FROM scores ORDER BY id;"), "7,0.5,Oslo\n8,-3.0,\"\"\n");  // an empty text stays a text
}

}  // namespace
