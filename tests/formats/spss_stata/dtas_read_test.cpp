// Stata framesets through the C interface: the member list, the choice of a member, reading it
// twice, the failures of the opening and of a classic member, and no extraction left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korrapin.h"
#include "support/dta_builder.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace kr::test {
namespace {

// Small Stata datasets are built in memory, zipped, written to a scratch folder and read back
// through the KR_ calls. Each dataset holds one int16 variable with the values 10, 20, 30 and so
// on, so the variable name and the row count show which member was really read. The fixture points
// TMPDIR at a folder of its own, which makes extracted files visible: that folder has to be empty
// again after KR_CloseFiles. Calls go in the order open, choose a member, read the dictionary,
// read records, close, and one handle serves several such rounds.
std::string member(const std::string &variable, int rows, int release = 118) {
    DtaBuilder b;
    b.release = release;
    b.var(DtaType::int16, variable);
    for (int i = 1; i <= rows; ++i) b.record({b.i16(i * 10)});
    return b.build();
}

struct Frameset : MessageEnv {
    TempDir dir;
    TempDir temp;  // the temporary directory of the extraction
    std::string old_tmpdir;

    // TMPDIR has to name the private folder before a test reads a member; otherwise the extraction
    // would land elsewhere and the checks on temp would prove nothing.
    void SetUp() override {
        MessageEnv::SetUp();
        if (const char *t = std::getenv("TMPDIR")) old_tmpdir = t;
        setenv("TMPDIR", temp.path().c_str(), 1);
    }
    // An empty old_tmpdir means the variable was unset or blank before the test, and both cases
    // end as unset. The base class tears down first, while TMPDIR still names the private folder.
    void TearDown() override {
        MessageEnv::TearDown();
        if (old_tmpdir.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", old_tmpdir.c_str(), 1);
    }
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // The loop runs one step past the count on purpose. The buffer starts as "junk", so a call
    // that returns 0 without writing a name is noticed, at the extra index too.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        const int n = KR_ReadMembers(handle);
        for (int i = 0; i <= n; ++i) {
            char name[129] = "junk";
            EXPECT_EQ(KR_GetMemberName(handle, i, name), 0);
            if (i < n) out.push_back(name);
            else EXPECT_STREQ(name, "");  // the index of the count names nothing
        }
        return out;
    }
    // Reading stops at the first non-zero return, be it the end or a failure; callers compare the
    // whole list, so a reading that broke off early shows up as missing values.
    std::vector<double> column() {
        std::vector<double> values;
        while (KR_ReadRecord(handle) == 0) {
            double d = 0;
            KR_CopyVarDataNumb(handle, 0, &d);
            values.push_back(d);
        }
        return values;
    }
};

TEST_F(Frameset, MembersAreListedChosenByWholeNameAndReadTwice) {
    const std::string path =
        write("frames.dtas", build_zip({{"default~0001.dta", member("a", 2)},
                                        {"s~0004.dta", member("short", 1)},
                                        {"sales~0002.dta", member("revenue", 3)},
                                        {"extra.dta", member("e", 1)},
                                        {"x.dta.bak", member("bak", 1)},
                                        {"../evil~0003.dta", member("evil", 1)},
                                        {"dir/inner~0005.dta", member("inner", 1)}}));
    ASSERT_EQ(KR_OpenInputFile(handle, 91, path.c_str()), 0) << KR_GetErrorMsg(handle);
    // Four of the seven entries count as members, in archive order and not by the number after the
    // tilde: s~0004 stays ahead of sales~0002. The .bak file and the two entries with a folder in
    // their path are left out.
    EXPECT_EQ(names(), (std::vector<std::string>{"default", "s", "sales", "extra"}));
    EXPECT_TRUE(saw("Warning: The dataset name [extra.dta] does not match Stata Frameset naming rules and will be "
                    "used as is."))
        << all_messages();
    EXPECT_TRUE(saw_containing("[../evil~0003.dta] holds a folder")) << all_messages();

    // "s" comes earlier in the list and is a prefix of "sales", so a match on the beginning alone
    // could pick the wrong member; the variable name "revenue" proves the right one.
    ASSERT_EQ(KR_SetMember(handle, "sales"), 0);
    ASSERT_EQ(KR_ReadDict(handle), 1) << KR_GetErrorMsg(handle);
    EXPECT_STREQ(KR_GetVarName(handle, 0), "revenue");
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    // The position is saved before the first record, so restoring it after the end gives all three
    // rows again.
    ASSERT_EQ(KR_SavePosn(handle), 0);
    EXPECT_EQ(column(), (std::vector<double>{10, 20, 30}));
    ASSERT_EQ(KR_RestorePosn(handle), 0) << KR_GetErrorMsg(handle);
    EXPECT_EQ(column(), (std::vector<double>{10, 20, 30}));
    EXPECT_TRUE(saw_containing("Start reading uncompressed Stata dataset sales.dat")) << all_messages();
    // The extracted copy stays on disk after both readings; closing the files is what removes it.
    EXPECT_FALSE(temp.empty());
    KR_CloseFiles(handle);
    EXPECT_TRUE(temp.empty());

    // Without a choice the first member is read.
    ASSERT_EQ(KR_OpenInputFile(handle, 91, path.c_str()), 0);
    // The earlier choice of "sales" does not outlive the close: the same handle now reads variable
    // "a" of the first member.
    ASSERT_EQ(KR_ReadDict(handle), 1) << KR_GetErrorMsg(handle);
    EXPECT_STREQ(KR_GetVarName(handle, 0), "a");
    KR_CloseFiles(handle);
    EXPECT_TRUE(temp.empty());
}

TEST_F(Frameset, FailuresOfTheArchiveAndOfAClassicMember) {
    const std::string classic = write("classic.dtas", build_zip({{"old~0001.dta", member("x", 1, 114)}}));
    // Opening succeeds although the member is of release 114; its content is first judged when the
    // dictionary is read.
    ASSERT_EQ(KR_OpenInputFile(handle, 91, classic.c_str()), 0);
    EXPECT_LT(KR_ReadDict(handle), 0);
    EXPECT_STREQ(KR_GetErrorMsg(handle), "Marker: <stata_dta> was not properly located");
    KR_CloseFiles(handle);
    EXPECT_TRUE(temp.empty());

    const std::string none = write("none.dtas", build_zip({{"readme.txt", "text"}}));
    // Code 0 goes with an archive that could be listed but held no dataset, whereas the junk file
    // below gives code 60.
    EXPECT_EQ(KR_OpenInputFile(handle, 91, none.c_str()), KR_ERR_GENERAL);
    EXPECT_EQ(std::string(KR_GetErrorMsg(handle)),
              "The input Stata Frame file " + none +
                  " could not be opened or it contains 0 dataset available for transfer, the error code 0.\n");
    const std::string junk = write("junk.dtas", std::vector<uint8_t>(100, 'x'));
    // This opening follows a failed one on the same handle with no close between them.
    EXPECT_EQ(KR_OpenInputFile(handle, 91, junk.c_str()), KR_ERR_GENERAL);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("the error code 60."), std::string::npos);
    KR_CloseFiles(handle);

    // A member cut inside the archive fails its extraction and leaves nothing behind.
    std::vector<uint8_t> cut = build_zip({{"cut~0001.dta", member("x", 50)}});
    cut[200] ^= 0xFF;  // inside the stored data: the CRC no longer matches
    const std::string damaged = write("damaged.dtas", cut);
    // The damage lies in the member's data and not in the archive's listing, so the opening passes
    // and the error waits for the extraction in KR_ReadDict.
    ASSERT_EQ(KR_OpenInputFile(handle, 91, damaged.c_str()), 0);
    EXPECT_LT(KR_ReadDict(handle), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find("could not be extracted, the error code 53"), std::string::npos)
        << KR_GetErrorMsg(handle);
    KR_CloseFiles(handle);
    EXPECT_TRUE(temp.empty());
}

}  // namespace
}  // namespace kr::test
