// The ODBC driver library over an SQLite data source made for each test: odbcinst.ini and odbc.ini
// in a temporary folder (ODBCSYSINI, ODBCINI), the SQLite3 driver of libsqliteodbc, and the file
// checked with the sqlite3 command. The tests skip when the library was not built (no unixODBC
// headers), or the SQLite driver or the sqlite3 command is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/transfer.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/message_capture.h"

// unixODBC and the SQLite driver keep some memory for the life of the process (their
// configuration caches); it is theirs, not a leak of this library.
extern "C" const char *__lsan_default_suppressions() { return "leak:libodbc\nleak:libodbcinst\nleak:libsqlite3odbc\n"; }

namespace kr {
namespace {

constexpr const char *kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

using kr::test::read_file;

std::string without_cr(std::string s) {
    std::string out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

bool file_exists(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

bool sqlite3_available() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

// The configuration folder of the process: unixODBC reads its files once, so every test of the
// process uses the same folder and makes a fresh database file in it.
const std::string &config_folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/kr_odbc_XXXXXX";
        const char *made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "");
    }();
    return folder;
}

struct OdbcSqliteTest : test::MessageEnv {
    std::string dir;
    std::string db;

    static void TearDownTestSuite() {
        if (!config_folder().empty()) std::system(("rm -rf '" + config_folder() + "'").c_str());
    }

    void SetUp() override {
        if (std::string(KR_ODBC_DRIVER_DIR).empty()) GTEST_SKIP() << "the ODBC driver library is not built";
        if (!file_exists(kSqliteDriver) || !sqlite3_available()) GTEST_SKIP() << "libsqliteodbc or sqlite3 missing";
        // Kept loaded for the life of the process (unixODBC loads and unloads them), so that what
        // they keep is still named at exit.
        dlopen(kSqliteDriver, RTLD_NOW | RTLD_NODELETE);
        dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
        dir = config_folder();
        ASSERT_FALSE(dir.empty());
        std::system(("rm -f '" + dir + "'/*").c_str());
        db = dir + "/test.sqlite";
        std::ofstream(dir + "/odbcinst.ini") << "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" << kSqliteDriver
                                             << "\n";
        std::ofstream(dir + "/odbc.ini") << "[krtest]\nDescription=Korrapin test source\nDriver=SQLite3\nDatabase="
                                         << db << "\n";
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
        sql("CREATE TABLE people (id INTEGER, name TEXT, score REAL, born DATE, ok BOOLEAN);"
            "INSERT INTO people VALUES (1, 'Zo\xC3\xAB', 1.5, '2001-02-03', 1), (2, NULL, NULL, NULL, 0),"
            " (3, 'it''s \"q\"; --', -2.25, '1999-12-31', NULL);"
            "CREATE TABLE \"odd \"\"name\"\" t\" (a INTEGER); INSERT INTO \"odd \"\"name\"\" t\" VALUES (7);");
        ASSERT_EQ(KR_SetDriverFolder(KR_ODBC_DRIVER_DIR), 0);
        MessageEnv::SetUp();
    }
    void TearDown() override {
        if (dir.empty()) return;
        MessageEnv::TearDown();
        KR_SetDriverFolder(nullptr);
    }

    // Runs SQL through the sqlite3 command and answers what it printed (CSV, no header).
    std::string sql(const std::string &statements) {
        const std::string file = dir + "/statements.sql";
        std::ofstream(file) << statements << "\n";
        const std::string out = dir + "/sqlite3.out";
        const int rc = std::system(("sqlite3 -csv '" + db + "' < '" + file + "' > '" + out + "' 2>&1").c_str());
        EXPECT_EQ(rc, 0) << read_file(out);
        return read_file(out);
    }

    int open_source(const char *table = nullptr) {
        if (table != nullptr) KR_DBSetParm(handle, 1, 5, table);
        return KR_OpenInputFile(handle, 24, "krtest");
    }

    std::string to_csv() {
        const std::string csv = dir + "/out.csv";
        std::remove(csv.c_str());
        EXPECT_EQ(KR_OpenOutFile(handle, 18, csv.c_str()), 0) << KR_GetErrorMsg(handle);
        KR_TransferAllRecords(handle);
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        return without_cr(read_file(csv));
    }

    // A caller-built dictionary of three variables named to break naive SQL text.
    void hostile_dictionary() {
        ASSERT_EQ(KR_InitUserDict(handle, 3), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 0, "x y", 1, 8, 0), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 1, "q\"z", 2, 20, 0), 0);
        ASSERT_EQ(KR_AddUserVar(handle, 2, "a;DROP TABLE t;--", 2, 20, 0), 0);
    }
    void write_row(const double *x, const char *a, const char *b) {
        if (x != nullptr) KR_SetVarData(handle, 0, x);
        else KR_SetVarMissing(handle, 0);
        KR_SetVarData(handle, 1, a);
        KR_SetVarData(handle, 2, b);
        ASSERT_EQ(KR_WriteRecord(handle), 0) << KR_GetErrorMsg(handle);
    }
};

TEST_F(OdbcSqliteTest, TheSourceIsListed) {
    const int n = KR_DBReadSources(handle, 24);
    ASSERT_GE(n, 1);
    bool found = false;
    for (int i = 0; i < n; ++i) {
        char name[KR_DB_SOURCE_TEXT_SIZE], description[KR_DB_SOURCE_TEXT_SIZE];
        ASSERT_EQ(KR_DBGetSource(handle, i, name, description), 0);
        if (std::string(name) == "krtest") {
            found = true;
            EXPECT_STREQ(description, "SQLite3");
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(OdbcSqliteTest, TablesAreMembersWithTheirCase) {
    ASSERT_EQ(open_source(), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_ReadMembers(handle), 2);
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        char name[KR_MEMBER_NAME_SIZE];
        ASSERT_EQ(KR_GetMemberName(handle, i, name), 0);
        names.push_back(name);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "odd \"name\" t"), names.end());
    // sqliteodbc reports identifier case 3 (sensitive).
    EXPECT_EQ(KR_SetMember(handle, "PEOPLE"), -1);
    EXPECT_EQ(KR_SetMember(handle, "odd \"name\" t"), 0);
    ASSERT_EQ(KR_ReadDict(handle), 1);
    EXPECT_EQ(to_csv(), "\"a\"\n7\n");
    char info[KR_INFO_TEXT_SIZE] = {};
    int number = 0;
    // The environment keeps its block after the close: the DBMS name is still known.
    ASSERT_EQ(KR_GetDatasetInfo(handle, 126, &number, info), 0);
    EXPECT_STREQ(info, "SQLite");
}

TEST_F(OdbcSqliteTest, ATableConvertsWithItsNullsDatesAndTexts) {
    ASSERT_EQ(open_source("people"), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_ReadDict(handle), 5);
    EXPECT_EQ(to_csv(),
              "\"id\",\"name\",\"score\",\"born\",\"ok\"\n"
              "1,\"Zo\xC3\xAB\",1.5,2/03/2001,1\n"
              "2,,,,0\n"
              "3,\"it's \"\"q\"\"; --\",-2.25,12/31/1999,\n");
    // The same values as sqlite3 prints them.
    EXPECT_EQ(sql("SELECT id, name, score, ok FROM people;"),
              "1,\"Zo\xC3\xAB\",1.5,1\n2,,,0\n3,\"it's \"\"q\"\"; --\",-2.25,\n");
}

TEST_F(OdbcSqliteTest, AQueryIsRead) {
    KR_DBSetParm(handle, 1, 6, "SELECT name, id * 10 AS tens FROM people WHERE id <> 2 ORDER BY id DESC");
    ASSERT_EQ(open_source(), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    EXPECT_EQ(to_csv(), "\"name\",\"tens\"\n\"it's \"\"q\"\"; --\",30\n\"Zo\xC3\xAB\",10\n");
}

TEST_F(OdbcSqliteTest, HostileNamesAndValuesMakeOneTableAndChangeNothingElse) {
    hostile_dictionary();
    KR_DBSetParm(handle, 2, 5, "t");
    ASSERT_EQ(KR_OpenOutFile(handle, 24, "krtest"), 0) << KR_GetErrorMsg(handle);
    const double one = 1.5;
    write_row(&one, "it's \"q\"; --", "Zo\xC3\xAB");
    write_row(nullptr, "');DROP TABLE t;--", "x");
    ASSERT_EQ(KR_CloseFiles(handle), 0) << KR_GetErrorMsg(handle);
    EXPECT_EQ(sql(".headers on\nSELECT * FROM t;"),
              "\"x y\",\"q\"\"z\",\"a;DROP TABLE t;--\"\n"
              "1.5,\"it's \"\"q\"\"; --\",\"Zo\xC3\xAB\"\n"
              ",\"');DROP TABLE t;--\",x\n");
    EXPECT_EQ(sql("SELECT count(*) FROM people; SELECT name FROM sqlite_master ORDER BY name;"),
              "3\n\"odd \"\"name\"\" t\"\npeople\nt\n");
}

TEST_F(OdbcSqliteTest, AnExistingTableIsAppendedToOnlyWhenAsked) {
    sql("CREATE TABLE t (\"x y\" REAL, \"q\"\"z\" TEXT, \"a;DROP TABLE t;--\" TEXT); INSERT INTO t VALUES (9, 'old', 'row');");
    hostile_dictionary();
    KR_DBSetParm(handle, 2, 5, "t");
    EXPECT_LT(KR_OpenOutFile(handle, 24, "krtest"), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("already exists"), std::string::npos) << KR_GetErrorMsg(handle);
    KR_CloseFiles(handle);
    EXPECT_EQ(sql("SELECT count(*) FROM t;"), "1\n");

    ASSERT_EQ(KR_SetOptionStrStr(handle, "db-table-append", "Y", 0), 0);
    hostile_dictionary();
    ASSERT_EQ(KR_OpenOutFile(handle, 24, "krtest"), 0) << KR_GetErrorMsg(handle);
    const double two = 2;
    write_row(&two, "new", "row");
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(sql("SELECT * FROM t;"), "9.0,old,row\n2.0,new,row\n");
}

TEST_F(OdbcSqliteTest, AFailedTransferLeavesNoTable) {
    hostile_dictionary();
    KR_DBSetParm(handle, 2, 5, "t");
    ASSERT_EQ(KR_OpenOutFile(handle, 24, "krtest"), 0) << KR_GetErrorMsg(handle);
    const double one = 1;
    write_row(&one, "a", "b");
    mark_output_incomplete(env);  // what a failed transfer does
    KR_CloseFiles(handle);
    EXPECT_EQ(sql("SELECT name FROM sqlite_master ORDER BY name;"), "\"odd \"\"name\"\" t\"\npeople\n");
}

TEST_F(OdbcSqliteTest, SecretsReachNoLogMessageOrGetter) {
    const std::string marker = "S3cretMark";
    const std::string log = dir + "/krdb.log";
    ASSERT_EQ(KR_SetOptionStrStr(handle, "db-log-level", "calls", 0), 0);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "db-log-file", log.c_str(), 0), 0);
    KR_DBSetParm(handle, 1, 1, "someone");
    KR_DBSetParm(handle, 1, 2, marker.c_str());
    ASSERT_EQ(open_source("people"), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_ReadDict(handle), 5);
    to_csv();

    // A missing source, connected through a connection string that carries the marker.
    KR_DBSetParm(handle, 1, 4, ("DSN=nosuch;UID=u;PWD=" + marker + ";").c_str());
    EXPECT_EQ(KR_OpenInputFile(handle, 24, "nosuch"), -1);
    const std::string failure = KR_GetErrorMsg(handle);
    EXPECT_EQ(failure.rfind("Data source name not found", 0), 0u) << failure;
    KR_CloseFiles(handle);

    EXPECT_EQ(KR_DBGetParm(handle, 1, 2), nullptr);
    EXPECT_EQ(KR_DBGetParm(handle, 1, 4), nullptr);
    const std::string logged = read_file(log);
    EXPECT_NE(logged.find("SQLDriverConnectW"), std::string::npos);
    EXPECT_EQ(logged.find(marker), std::string::npos) << logged;
    EXPECT_EQ(failure.find(marker), std::string::npos);
    EXPECT_EQ(all_messages().find(marker), std::string::npos) << all_messages();
}

TEST_F(OdbcSqliteTest, TheCommandReadsAndWritesSources) {
    const std::string csv = dir + "/people.csv";
    auto run = [](const std::string &args) {
        // unixODBC keeps memory in modules it unloads; leak checks cannot name them in the command.
        return std::system(("ASAN_OPTIONS=detect_leaks=0 " + std::string(KR_TOOL_PATH) + " " + args + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(run("--from odbc krtest '" + csv + "' -s table=people"), 0);
    EXPECT_EQ(without_cr(read_file(csv)).substr(0, 34), "\"id\",\"name\",\"score\",\"born\",\"ok\"\n1,");
    // Stata output needs a first pass over the rows: the rows are read again from the first.
    const std::string dta = dir + "/people.dta", back = dir + "/back.csv";
    ASSERT_EQ(run("--from odbc krtest '" + dta + "' -s table=people"), 0);
    ASSERT_EQ(run("'" + dta + "' '" + back + "'"), 0);
    const std::string rows = read_file(back);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 4) << rows;
    ASSERT_EQ(run("'" + csv + "' --to odbc krtest -s table=copy"), 0);
    // A missing string is written as an empty one (odbc-null-strings N), a missing number as NULL.
    EXPECT_EQ(sql("SELECT id, name, typeof(score) FROM copy;"),
              "1,\"Zo\xC3\xAB\",real\n2,\"\",null\n3,\"it's \"\"q\"\"; --\",real\n");
}

}  // namespace
}  // namespace kr
