// The driver layer against a stand-in driver library (tests/support/db_stub_driver.cc): loading
// by folder, data sources, tables as members, failed opens, the transfer roles and the release
// order, with no database behind them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/transfer.h"
#include "formats/sheets_db/db_driver.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/message_capture.h"

namespace kr {
namespace {

using kr::test::read_file;

// Splits text at newlines and drops one trailing carriage return from each line, so CRLF and LF
// files compare equal. Blank lines are kept, a final newline adds no extra element, and empty text
// gives an empty vector: "a\r\n\r\nb\n" becomes "a", "", "b".
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

struct DbDriverTest : test::MessageEnv {
    std::string dir;
    std::string trace_path;

    // The trace variable and the driver folder are in place before the base class sets up. A
    // failed ASSERT returns from here at once, so the base setup is then skipped.
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kr_db_stub_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        trace_path = dir + "/trace";
        setenv("KR_STUB_TRACE", trace_path.c_str(), 1);
        ASSERT_EQ(KR_SetDriverFolder(KR_DB_STUB_DIR), 0);
        MessageEnv::SetUp();
    }
    // Runs in the reverse order of SetUp: the base class closes down while the trace folder still
    // exists. The driver folder is set without a handle, so it has to be reset here or it would
    // carry over into the next test.
    void TearDown() override {
        MessageEnv::TearDown();
        KR_SetDriverFolder(nullptr);
        unsetenv("KR_STUB_TRACE");
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Reads the file afresh on each call and returns what has been traced since the test began, so
    // a test that loops sees the lines of its earlier rounds too.
    std::vector<std::string> trace() const { return lines_of(read_file(trace_path)); }
    // The source goes in twice, as connection parameter 3 of the input side (1) and as the path of
    // the open. FailedOpensExplainThemselves passes the two separately because there they differ.
    int open_source(const char *source, int id = 24) {
        KR_DBSetParm(handle, 1, 3, source);
        return KR_OpenInputFile(handle, id, source);
    }
};

TEST_F(DbDriverTest, WithoutTheLibraryEveryKindFailsToLoad) {
    ASSERT_EQ(KR_SetDriverFolder(dir.c_str()), 0);  // a folder without driver libraries
    struct Case {
        int id;
        const char *library;
    };
    for (const Case &c : {Case{24, "KRODBC64"}, Case{23, "KRODBC64"}, Case{58, "KRODBC64"}, Case{25, "KRDBD32.DLL"},
                          Case{28, "KRDBD32.DLL"}, Case{42, "KRDBORA.DLL"}, Case{43, "KRDBSQLS.DLL"},
                          Case{44, "KRDB2.DLL"}, Case{45, "KRDBSYB.DLL"}}) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(KR_OpenInputFile(handle, c.id, "source"), -1);
        // The whole text is compared, so nothing may follow the last colon: id 25 must give
        // exactly "Cannot load library: KRDBD32.DLL:".
        EXPECT_EQ(std::string(KR_GetErrorMsg(handle)), std::string("Cannot load library: ") + c.library + ":");
        KR_CloseFiles(handle);
    }
    EXPECT_EQ(KR_DBReadSources(handle, 24), -1);
    EXPECT_EQ(KR_DBReadSources(handle, 23), -1);

    // The output opens below get a dictionary of one variable first. They report a failed load as
    // KR_ERR_DRIVER_LOAD, where the input side is expected to return -1.
    ASSERT_EQ(KR_InitUserDict(handle, 1), 0);
    ASSERT_EQ(KR_AddUserVar(handle, 0, "x", 1, 8, 0), 0);
    for (int id : {24, 25, 42, 45}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(KR_OpenOutFile(handle, id, "source"), KR_ERR_DRIVER_LOAD);
    }
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("Cannot load library: "), std::string::npos);
    // The folder must be absolute: a relative one would depend on the working directory.
    EXPECT_EQ(KR_SetDriverFolder("relative/dir"), -1);
}

TEST_F(DbDriverTest, DataSourcesComeFromTheLibrary) {
    // Id 23 lists no sources even with the library present, and the library is not asked: the
    // trace at the end holds only the two calls made for id 24.
    EXPECT_EQ(KR_DBReadSources(handle, 23), -1);
    EXPECT_EQ(KR_DBReadSources(handle, 24), 2);
    char name[KR_DB_SOURCE_TEXT_SIZE], description[KR_DB_SOURCE_TEXT_SIZE];
    ASSERT_EQ(KR_DBGetSource(handle, 0, name, description), 0);
    EXPECT_STREQ(name, "stubsource");
    EXPECT_STREQ(description, "Stub driver");
    ASSERT_EQ(KR_DBGetSource(handle, 1, name, description), 0);
    EXPECT_STREQ(name, "second");
    EXPECT_STREQ(description, "");
    // Two sources give the indexes 0 and 1. An index past them must also clear the name, which
    // still holds "second" from the call before.
    EXPECT_EQ(KR_DBGetSource(handle, 2, name, description), -1);
    EXPECT_STREQ(name, "");
    // The output side keeps a list of its own.
    EXPECT_EQ(KR_DBReadSourcesEx(handle, 24, 2), 2);
    EXPECT_EQ(KR_DBGetSourceEx(handle, 0, name, description, 2), 0);
    EXPECT_EQ(trace(), (std::vector<std::string>{"get_data_sources 1", "get_data_sources 2"}));
}

TEST_F(DbDriverTest, TablesAreMembersComparedByTheKindWord) {
    for (const char *kind : {"3", "0"}) {
        SCOPED_TRACE(kind);
        KR_DBSetParm(handle, 1, 0, kind);
        ASSERT_EQ(open_source("stubsource"), 0);
        ASSERT_EQ(KR_ReadMembers(handle), 2);
        char name[KR_MEMBER_NAME_SIZE];
        ASSERT_EQ(KR_GetMemberName(handle, 1, name), 0);
        EXPECT_STREQ(name, "people");
        EXPECT_EQ(KR_GetMemberName(handle, 2, name), -1);
        // The lookup ignores case under both kind words and returns the name as the table spells
        // it, quoted and with its schema.
        EXPECT_STREQ(KR_GetQualifiedTname(handle, "PEOPLE"), "\"main\".\"people\"");
        // Kind word 3: names keep their case.
        EXPECT_EQ(KR_SetMember(handle, "PEOPLE"), std::string(kind) == "3" ? -1 : 0);
        // The exact spelling is accepted under both kind words. This selection decides which table
        // KR_ReadDict reads, hence "read_dict people" in the trace.
        EXPECT_EQ(KR_SetMember(handle, "people"), 0);
        ASSERT_GT(KR_ReadDict(handle), 0);
        KR_CloseFiles(handle);
    }
    EXPECT_EQ(trace(), (std::vector<std::string>{"open_db stubsource", "read_dict people", "closer",
                                                 "open_db stubsource", "read_dict people", "closer"}));
}

TEST_F(DbDriverTest, FailedOpensExplainThemselves) {
    struct Case {
        int id;
        const char *source;
        const char *path;
        const char *message;
    };
    const std::string missing = dir + "/missing.mdb";
    const std::string mdb = dir + "/present.mdb";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the opens. "missing.mdb" is never created, which lets ids 23 and 58 cover an absent and an
    // existing file with the same wording.
    std::ofstream(mdb) << "x";
    // The cases hold bare pointers into these strings, so they need names that outlive the loop.
    const std::string no_file = "Cannot open Access File: " + missing;
    const std::string failed_file = "Cannot open Access File: " + mdb;
    // A message from the driver itself wins ("fail-msg"); without one the text depends on the id.
    // Id 42 fails earlier, while loading its library, so its source is never tried.
    for (const Case &c : {Case{24, "fail-msg", "fail-msg", "stub: login refused"},
                          Case{24, "fail", "fail", "Cannot open ODBC datasource: fail"},
                          Case{23, "fail", missing.c_str(), no_file.c_str()},
                          Case{58, "fail", mdb.c_str(), failed_file.c_str()},
                          Case{25, "fail", "x.db", "Error connecting to Database source"},
                          Case{42, "fail", "orcl", "Cannot load library: KRDBORA.DLL:"}}) {
        SCOPED_TRACE(c.message);
        KR_DBSetParm(handle, 1, 3, c.source);
        EXPECT_EQ(KR_OpenInputFile(handle, c.id, c.path), -1);
        EXPECT_STREQ(KR_GetErrorMsg(handle), c.message);
        KR_CloseFiles(handle);
    }
}

TEST_F(DbDriverTest, AMissingTableFailsTheOpenInsteadOfReadingAnother) {
    KR_DBSetParm(handle, 1, 5, "nosuch");
    EXPECT_EQ(open_source("stubsource"), -1);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "The table nosuch was not found in the data source.");
    KR_CloseFiles(handle);
    // The same handle is used again after the failed open. Naming the table by parameter is enough
    // here: the dictionary is read without listing or selecting members.
    KR_DBSetParm(handle, 1, 5, "Orders");
    ASSERT_EQ(open_source("stubsource"), 0);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    EXPECT_EQ(trace().back(), "read_dict Orders");
}

TEST_F(DbDriverTest, RowsReachAnOutputAndTheLibraryIsReleasedAfterItsClose) {
    ASSERT_EQ(open_source("stubsource"), 0);
    ASSERT_EQ(KR_ReadMembers(handle), 2);
    KR_SetFirstMember(handle);
    ASSERT_EQ(KR_ReadDict(handle), 2);
    EXPECT_STREQ(KR_GetVarName(handle, 1), "name");
    // Record strings arrive in wide characters: the input encoder reads UTF-16LE.
    EXPECT_TRUE(saw("LIB: <Input file defined input encoding [UTF-16LE]will be used>")) << all_messages();
    char info[KR_INFO_TEXT_SIZE] = {};
    int number = 0;
    ASSERT_EQ(KR_GetDatasetInfo(handle, 126, &number, info), 0);
    EXPECT_STREQ(info, "StubDB");
    ASSERT_EQ(KR_GetDatasetInfo(handle, 127, &number, info), 0);
    EXPECT_STREQ(info, "1.0");

    const std::string csv = dir + "/out.csv";
    ASSERT_EQ(KR_OpenOutFile(handle, 18, csv.c_str()), 0);
    EXPECT_EQ(KR_TransferAllRecords(handle), 2);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    // The second record has both values missing and so becomes a lone comma. The name's last
    // letter, U+00EB, leaves as the UTF-8 bytes C3 AB.
    EXPECT_EQ(lines_of(read_file(csv)), (std::vector<std::string>{"\"id\",\"name\"", "1,\"Zo\xC3\xAB\"", ","}));
    // KR_CloseFiles ends the reader ("closer") but keeps the library loaded. The environment has
    // to be closed before the trace is compared, or the "release" line would not be there yet.
    KR_CloseEnvironment(handle);
    handle = KR_OpenEnvironmentEx(0);  // for TearDown
    EXPECT_EQ(trace(), (std::vector<std::string>{"open_db stubsource", "read_dict Orders", "closer", "release"}));

    int other = KR_OpenEnvironmentEx(0);
    // A new environment has no open source, so the database name that was available above is
    // refused.
    EXPECT_EQ(KR_GetDatasetInfo(other, 126, &number, info), -8);
    KR_CloseEnvironment(other);
}

TEST_F(DbDriverTest, AnOutputTableIsWrittenThroughTheLibrary) {
    ASSERT_EQ(KR_InitUserDict(handle, 2), 0);
    ASSERT_EQ(KR_AddUserVar(handle, 0, "n", 1, 8, 0), 0);
    ASSERT_EQ(KR_AddUserVar(handle, 1, "s", 2, 12, 0), 0);
    // The first argument after the handle picks the side: 2 is the output, 1 the input. Parameter
    // 5 is the table name, set before the open because the open already creates the table ("wdict
    // target").
    KR_DBSetParm(handle, 2, 5, "target");
    ASSERT_EQ(KR_OpenOutFile(handle, 24, "stubsource"), 0);
    EXPECT_TRUE(saw_containing("the default encoding (UTF-16LE) has been set for writing to the output database"))
        << all_messages();
    double x = 7;
    KR_SetVarData(handle, 0, &x);
    KR_SetVarData(handle, 1, "abc");
    ASSERT_EQ(KR_WriteRecord(handle), 0);
    // Marking a variable missing replaces the value set for the record before, so the second row
    // arrives as NULL NULL and not as 7 and "abc" again.
    KR_SetVarMissing(handle, 0);
    KR_SetVarMissing(handle, 1);
    ASSERT_EQ(KR_WriteRecord(handle), 0);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(trace(), (std::vector<std::string>{"wdict target n:6 s:1 wide", "wcase 7 abc", "wcase NULL NULL",
                                                 "closew commit"}));
    // The caller's general-callback data stays the caller's.
    EXPECT_EQ(env->general_user_data, 0);
}

TEST_F(DbDriverTest, ARefusedTableFailsTheOpenWithTheDriverMessage) {
    ASSERT_EQ(KR_InitUserDict(handle, 1), 0);
    ASSERT_EQ(KR_AddUserVar(handle, 0, "n", 1, 8, 0), 0);
    KR_DBSetParm(handle, 2, 5, "refuse");
    EXPECT_LT(KR_OpenOutFile(handle, 24, "stubsource"), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("stub: table refused"), std::string::npos);
    KR_CloseFiles(handle);
    // A refused table leaves nothing to finish: even after KR_CloseFiles the trace has no row,
    // commit or rollback.
    EXPECT_EQ(trace(), (std::vector<std::string>{"wdict refuse"}));
}

TEST_F(DbDriverTest, AFailedTransferRollsBack) {
    ASSERT_EQ(KR_InitUserDict(handle, 1), 0);
    ASSERT_EQ(KR_AddUserVar(handle, 0, "n", 1, 8, 0), 0);
    KR_DBSetParm(handle, 2, 5, "target");
    const std::string same_name = dir + "/stubsource";
    std::ofstream(same_name) << "keep";
    ASSERT_EQ(KR_OpenOutFile(handle, 24, same_name.c_str()), 0);
    double x = 1;
    KR_SetVarData(handle, 0, &x);
    ASSERT_EQ(KR_WriteRecord(handle), 0);
    // Has to come before KR_CloseFiles, which picks the ending: with this mark it rolls back,
    // while the same steps without it end in "closew commit", as in
    // AnOutputTableIsWrittenThroughTheLibrary.
    mark_output_incomplete(env);  // what a failed transfer does
    KR_CloseFiles(handle);
    EXPECT_EQ(trace().back(), "closew rollback");
    // A file of the source's name is no output of this transfer.
    EXPECT_EQ(read_file(same_name), "keep");
}

}  // namespace
}  // namespace kr
