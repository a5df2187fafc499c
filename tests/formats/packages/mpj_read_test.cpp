// Minitab projects read: the worksheets as members (listing, names and their cleaning,
// selection), the project's and each worksheet's attributes, the column chain through the key
// table to the column bodies, one expansion of the object store per open, and the damaged and
// foreign files that must fail with a clear message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/environment.h"
#include "formats/packages/mpj_read.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/mpj_builder.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Fixture for tests that go through the public KR_ calls on one handle. A test builds a project in
// memory, open() writes it to the temporary directory and opens it, and the helpers below turn the
// reader's answers into plain strings and vectors, so that one comparison covers a whole
// worksheet.
struct MpjReadTest : MessageEnv {
    TempDir dir;

    // Can be called repeatedly in one test: the previous input is closed before the same path is
    // overwritten, and the message list is emptied, so saw() afterwards speaks only of the latest
    // open.
    int open(const Bytes &file) {
        KR_CloseFiles(handle);
        messages.clear();
        const std::string path = dir.file("work.mpj");
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the reader opens it; a named stream would have to be closed
        // first.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
        return KR_OpenInputFile(handle, 78, path.c_str());
    }
    // A negative count from KR_ReadMembers skips the loop and gives an empty list, so a failed
    // listing looks the same here as a project without worksheets.
    std::vector<std::string> members() {
        std::vector<std::string> names;
        const int n = KR_ReadMembers(handle);
        for (int i = 0; i < n; ++i) {
            char name[KR_MEMBER_NAME_SIZE] = {};
            EXPECT_EQ(KR_GetMemberName(handle, i, name), 0);
            names.emplace_back(name);
        }
        return names;
    }
    std::vector<std::pair<std::string, std::string>> attributes() {
        std::vector<std::pair<std::string, std::string>> out;
        int count = 0;
        EXPECT_EQ(KR_GetDatasetExtAttrCount(handle, &count), 0);
        for (int k = 0; k < count; ++k) {
            const char *name = nullptr, *text = nullptr;
            int n = 0, t = 0;
            KR_GetDatasetExtAttrName(handle, k, &name, &n);
            KR_GetDatasetExtAttrStrValue(handle, k, &text, &t);
            out.emplace_back(std::string(name, static_cast<size_t>(n)), std::string(text, static_cast<size_t>(t)));
        }
        return out;
    }
    // Every record of the dictionary just read: numbers as text, strings as they are, "." missing.
    std::vector<std::string> rows(int vars) {
        // The loop stops at any nonzero result, so the end of the data and a read error are not
        // told apart. Callers compare the complete list, which shows up a read that stopped early.
        std::vector<std::string> out;
        EXPECT_EQ(KR_InitReadOnly(handle), 0);
        while (KR_ReadRecord(handle) == 0) {
            std::string line;
            for (int i = 0; i < vars; ++i) {
                char buffer[512] = {};
                double d = 0;
                const int numeric = KR_CopyVarDataNumb(handle, i, &d);
                if (numeric == 0) std::snprintf(buffer, sizeof buffer, "%g", d);
                // A result of 0 means a number was stored, 1 a missing number, and anything else
                // sends the value to the string call. The 1 chosen for a number only marks the
                // buffer as filled. An empty string gives no positive length and so prints as "."
                // too: the second record of First becomes "2|.".
                const int n = numeric == 0 ? 1 : numeric == 1 ? 0 : KR_CopyVarDataStr(handle, i, buffer);
                line += (i ? "|" : "") + (n > 0 ? std::string(buffer) : std::string("."));
            }
            out.push_back(line);
        }
        return out;
    }
    // Looks behind the public interface at the reader's own state, for the expansion counter. The
    // cast is unchecked, so call it only while a Minitab project is the open input.
    MinitabProjectState *state() { return static_cast<MinitabProjectState *>(env->transfer.input_state.get()); }
};

// The common starting point, which tests alter before building. It mixes a missing number, an
// empty text, a non-ASCII text and partly empty descriptions, so each of these is covered by the
// ordinary read. Work through the reference first ends before the second sheet() call, so nothing
// here relies on that reference staying valid when a sheet is added.
MpjBuilder two_worksheets() {
    MpjBuilder b;
    b.description = std::vector<std::string>{"Minitab 17", "", ""};
    MpjWorksheet &first = b.sheet("First.MTW");
    first.numeric("x", {1.5, 2, mtw_missing()});
    first.text("who", 6, {"ann", "", "caf\xC3\xA9"});
    first.info = std::vector<std::string>{"Ann", "2/3/2021", ""};
    MpjWorksheet &second = b.sheet("Second");
    second.numeric("y", {10, 20});
    second.info = std::vector<std::string>{"", "", "a note"};
    return b;
}

TEST_F(MpjReadTest, WorksheetsAreMembersReadOneAfterAnother) {
    ASSERT_EQ(open(two_worksheets().build()), 0) << KR_GetErrorMsg(handle);
    EXPECT_EQ(members(), (std::vector<std::string>{"First", "Second"}));
    EXPECT_TRUE(saw("Warning:The original Minitab worksheet name [First.MTW] has been changed to [First]"));
    EXPECT_TRUE(saw("Info:\tMinitab File extended attributes (1) were found and parsed."));

    // The second worksheet, then the first: one expansion, each its own variables and texts.
    ASSERT_EQ(KR_SetMember(handle, "Second"), 0);
    ASSERT_EQ(KR_ReadDict(handle), 1) << KR_GetErrorMsg(handle);
    EXPECT_STREQ(KR_GetVarName(handle, 0), "y");
    EXPECT_EQ(rows(1), (std::vector<std::string>{"10", "20"}));
    // The project's attributes come before the worksheet's own. Empty texts yield no attribute: of
    // the three info entries of Second only the last is filled, so only the comment appears.
    EXPECT_EQ(attributes(), (std::vector<std::pair<std::string, std::string>>{{"CREATOR", "Minitab 17"},
                                                                               {"WORKSHEET_COMMENT", "a note"}}));

    ASSERT_EQ(KR_SetMember(handle, "First"), 0);
    // Emptied so that the worksheet attribute message checked below must come from this dictionary
    // read and not from the one for Second.
    messages.clear();
    ASSERT_EQ(KR_ReadDict(handle), 2) << KR_GetErrorMsg(handle);
    EXPECT_STREQ(KR_GetVarName(handle, 0), "x");
    EXPECT_STREQ(KR_GetVarName(handle, 1), "who");
    EXPECT_EQ(rows(2), (std::vector<std::string>{"1.5|ann", "2|.", ".|caf\xC3\xA9"}));
    EXPECT_EQ(attributes(), (std::vector<std::pair<std::string, std::string>>{
                                {"CREATOR", "Minitab 17"}, {"WORKSHEET_CREATOR", "Ann"}, {"WORKSHEET_DATE", "2/3/2021"}}));
    EXPECT_TRUE(saw("Info:\tMinitab Worksheet extended attributes (2) were found and parsed."));
    // Still one after two dictionaries and two full passes over the data: switching worksheets
    // must reuse the expanded store.
    EXPECT_EQ(state()->expansions, 1);
}

TEST_F(MpjReadTest, MemberSelectionAndNames) {
    MpjBuilder b = two_worksheets();
    const std::string long_name = std::string(127, 'n') + "\xC3\xA9" + std::string(71, 'z');  // 200 bytes
    b.sheet(long_name).numeric("z", {1});
    ASSERT_EQ(open(b.build()), 0) << KR_GetErrorMsg(handle);
    char name[KR_MEMBER_NAME_SIZE] = {};
    // 128 bytes would end inside the two-byte character: the name is cut before it.
    ASSERT_EQ(KR_GetMemberName(handle, 2, name), 0);
    EXPECT_EQ(std::string(name), std::string(127, 'n'));
    // Three worksheets have the indexes 0 to 2, so 3 is the first one out of range.
    EXPECT_EQ(mtw_project_get_member_name(env, 3, name), -1);
    EXPECT_EQ(mtw_project_set_member(env, nullptr), -198);

    ASSERT_EQ(KR_SetMember(handle, "Second"), 0);
    EXPECT_EQ(KR_SetMember(handle, "first"), -1);  // names are compared exactly
    // The refused selection must leave the earlier one in force, which is why the dictionary is
    // still that of Second.
    ASSERT_EQ(KR_ReadDict(handle), 1);
    EXPECT_STREQ(KR_GetVarName(handle, 0), "y");

    KR_CloseFiles(handle);
    // With the project closed, each entry point answers with a code of its own. They are called
    // directly with env, so these exact codes are checked without the KR_ layer between.
    EXPECT_EQ(mtw_project_member_count(env), -169);
    EXPECT_EQ(mtw_project_get_member_name(env, 0, name), -170);
    EXPECT_EQ(mtw_project_set_member(env, "x"), -168);
    EXPECT_EQ(mtw_project_read_dict(env), -171);
}

TEST_F(MpjReadTest, FortyWorksheetsAreAllListed) {
    MpjBuilder b;
    // Each worksheet holds its own index as its single value, so reading 39 from W39 proves that
    // the name led to the right data and not just to some worksheet.
    for (int i = 0; i < 40; ++i) b.sheet("W" + std::to_string(i)).numeric("v", {double(i)});
    ASSERT_EQ(open(b.build()), 0) << KR_GetErrorMsg(handle);
    const std::vector<std::string> names = members();
    ASSERT_EQ(names.size(), 40u);
    ASSERT_EQ(KR_SetMember(handle, "W39"), 0);
    ASSERT_EQ(KR_ReadDict(handle), 1) << KR_GetErrorMsg(handle);
    EXPECT_EQ(rows(1), (std::vector<std::string>{"39"}));
}

struct OpenCase {
    const char *what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; a case must
    // carry its values in its own body.
    void (*change)(MpjBuilder &);
    int result;                  // of the open
    // Compared only when the open succeeds; failing cases leave it empty.
    std::vector<std::string> names;
    const char *message;         // a message seen, or the error text of a failed open
};

TEST_F(MpjReadTest, OpenEdgeCases) {
    // The name cases mark the limits of the cleaning: the extension goes only when it ends the
    // name, apart from a blank and asterisks, and stays when nothing would remain without it. The
    // 300-unit name is cut to a full 128 bytes, since no multi-byte character straddles the limit.
    const OpenCase cases[] = {
        {"no UI/Description", [](MpjBuilder &b) { b.description.reset(); }, 0, {"First", "Second"},
         "Info:\tMinitab File extended attributes were not found."},
        {"an empty date", [](MpjBuilder &b) { b.description = std::vector<std::string>{"me", "", "c"}; }, 0,
         {"First", "Second"}, "Info:\tMinitab File extended attributes (2) were found and parsed."},
        {"a name with a blank and three asterisks", [](MpjBuilder &b) { b.sheets[1].name = "Data.MTW ***"; }, 0,
         {"First", "Data"}, "Warning:The original Minitab worksheet name [Data.MTW ***] has been changed to [Data]"},
        {".mtw followed by more", [](MpjBuilder &b) { b.sheets[1].name = "Data.mtw2"; }, 0, {"First", "Data.mtw2"},
         nullptr},
        {"a name of .mtw alone", [](MpjBuilder &b) { b.sheets[1].name = ".mtw"; }, 0, {"First", ".mtw"}, nullptr},
        // A longer text is passed whole in a data stream (the items behind it are read in place) and
        // ends the reading of the project's attributes.
        {"a worksheet name of 300 units", [](MpjBuilder &b) { b.sheets[1].name = std::string(300, 'w'); }, 0,
         {"First", std::string(128, 'w')}, nullptr},
        {"a creator of 300 units",
         [](MpjBuilder &b) { b.description = std::vector<std::string>{std::string(300, 'c'), "d", "e"}; }, 0,
         {"First", "Second"}, "Info:\tMinitab File extended attributes were not found."},
        {"a third stream", [](MpjBuilder &b) { b.sheets[1].extra.push_back(cfb_stream(u"Other", {1})); }, -1, {},
         "Error:\tOnly Minitab Project files v.14 and newer are supported. Transfer has been canceled."},
        {"more column references than the stream holds", [](MpjBuilder &b) { b.sheets[1].column_count = 1000000; },
         -1, {}, "The input Minitab Project file"},
        {"a data stream cut in its blocks", [](MpjBuilder &b) { b.sheets[0].data_cut = 60; }, -1, {},
         "The input Minitab Project file"},
        {"no worksheet", [](MpjBuilder &b) { b.sheets.clear(); }, -1, {}, "The input Minitab Project file"},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Built afresh for every case, so that one change cannot carry over into the next.
        MpjBuilder b = two_worksheets();
        c.change(b);
        const int r = open(b.build());
        // Every nonzero result counts as -1, so the table does not fix the exact error code of an
        // open.
        EXPECT_EQ(r == 0 ? 0 : -1, c.result) << KR_GetErrorMsg(handle);
        if (r == 0) {
            EXPECT_EQ(members(), c.names);
        }
        if (c.message != nullptr) {
            // The expected text may be a logged message or part of the error text, so a case can
            // give just the beginning of a longer error.
            EXPECT_TRUE(saw(c.message) || std::string(KR_GetErrorMsg(handle)).find(c.message) != std::string::npos)
                << all_messages() << KR_GetErrorMsg(handle);
        }
        if (r != 0) {
            EXPECT_LE(KR_ReadMembers(handle), 0);  // no project left, or none listed
        }
    }
}

TEST_F(MpjReadTest, DictionaryFailuresAndEmptyWorksheets) {
    {
        MpjBuilder b = two_worksheets();
        // The open succeeds although an object is missing, because the columns are followed only
        // when the dictionary is read. No member is selected, so that read takes the first
        // worksheet.
        b.missing_ids.insert(MpjBuilder::column_id(1));
        ASSERT_EQ(open(b.build()), 0);
        EXPECT_LT(KR_ReadDict(handle), 0);
        EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("error code -200"), std::string::npos)
            << KR_GetErrorMsg(handle);
        // The other worksheet reads; the store is not expanded again.
        ASSERT_EQ(KR_SetMember(handle, "Second"), 0);
        ASSERT_EQ(KR_ReadDict(handle), 1) << KR_GetErrorMsg(handle);
        EXPECT_EQ(state()->expansions, 1);
    }
    {
        MpjBuilder b = two_worksheets();
        // A missing column body is reported with a different code from the missing column object
        // above.
        b.missing_ids.insert(MpjBuilder::body_id(0));
        ASSERT_EQ(open(b.build()), 0);
        EXPECT_LT(KR_ReadDict(handle), 0);
        EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("error code -199"), std::string::npos);
    }
    {
        MpjBuilder b = two_worksheets();
        b.sheets[0].columns.clear();
        b.sheets[0].info.reset();
        ASSERT_EQ(open(b.build()), 0);
        // Zero variables is a valid answer for a worksheet without columns; only a negative result
        // is a failure.
        EXPECT_EQ(KR_ReadDict(handle), 0) << KR_GetErrorMsg(handle);
        EXPECT_TRUE(saw("Info:\tMinitab Worksheet extended attributes were not found."));
    }
}

// The command converts the first worksheet, or the one --member names.
TEST(MpjCommand, ConvertsTheFirstOrTheNamedWorksheet) {
    TempDir dir;
    const std::string in = dir.file("work.mpj"), out = dir.file("work.csv");
    const Bytes file = two_worksheets().build();
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(file.data()),
                                              static_cast<std::streamsize>(file.size()));
    auto run = [&](const std::string &options) {
        // The options are joined directly to the input path, so a nonempty string must end in a
        // blank. Error output is merged into the pipe to appear in the failure text.
        const std::string command = std::string(KR_TOOL_PATH) + " --force " + options + in + " " + out + " 2>&1";
        FILE *p = popen(command.c_str(), "r");
        if (p == nullptr) return std::string("popen failed");
        char buffer[4096];
        std::string said;
        // Reads to the end of the output before pclose, so the command is not held up by a full
        // pipe.
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) said.append(buffer, n);
        if (pclose(p) != 0) return "failed: " + said;
        return test::read_file(out);
    };
    // A missing number and an empty text both become an empty field. The next run writes to the
    // same output file, so its result also shows that this one was replaced.
    EXPECT_EQ(run(""), "\"x\",\"who\"\r\n1.5,\"ann\"\r\n2,\r\n,\"caf\xC3\xA9\"\r\n");
    EXPECT_EQ(run("--member Second "), "\"y\"\r\n10\r\n20\r\n");
}

}  // namespace
}  // namespace kr::test
