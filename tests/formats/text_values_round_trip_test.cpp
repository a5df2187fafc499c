// Texts through the writers and readers of formats that keep their data as delimited text beside
// a description (Mineset, DDI Codebook): every text comes back as it was, whether it looks like a
// missing-value word, holds quote characters, backslashes, TABs or line ends, or is a "?".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/scripted_input.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

constexpr int kMineset = 34;
constexpr int kDdiCodebook = 76;

struct TextRoundTrip : WriterFixture {
    // Writes one string column of the texts (and a number beside it) in format id, then reads the
    // file back: the texts, "<missing>" for a missing one, or the error message.
    std::vector<std::string> round_trip(int id, const std::string &path, const std::vector<std::string> &texts) {
        input = ScriptedInput();
        input.columns = {{"n", kTypeLong, 8, 0}, {"s", kTypeString, 40, 0}};
        double n = 0;
        for (const std::string &t : texts) input.rows.push_back({++n, t.c_str()});
        install_scripted_input(env, &input);
        env->transfer.cases_accepted = static_cast<double>(texts.size());  // as a pre-pass counts them
        KR_SetOptionStrStr(handle, "out-encoding", "UTF-8", 0);
        if (KR_OpenOutFile(handle, id, path.c_str()) != 0) return {"open: " + std::string(KR_GetErrorMsg(handle))};
        const int written = KR_TransferAllRecords(handle);
        KR_CloseFiles(handle);
        if (written != static_cast<int>(texts.size())) return {"write: " + std::string(KR_GetErrorMsg(handle))};

        std::vector<std::string> back;
        KR_SetOptionStrStr(handle, "enc-error-limit", "-1", 0);
        const std::string in = id == kMineset ? path + ".schema" : path + ".xml";
        if (KR_OpenInputFile(handle, id, in.c_str()) != 0 || KR_ReadDict(handle) < 0 ||
            KR_SelectAllVars(handle) < 0 || KR_InitReadOnly(handle) != 0)
            return {"read: " + std::string(KR_GetErrorMsg(handle))};
        int rc;
        while ((rc = KR_ReadRecord(handle)) == 0) {
            void *value = nullptr;
            int type_class = 0;
            back.emplace_back(KR_GetVarData(handle, 1, &value, &type_class) != 0 ? "<missing>"
                                                                                  : static_cast<const char *>(value));
        }
        if (rc != -1) back.push_back("read record: " + std::string(KR_GetErrorMsg(handle)));
        KR_CloseFiles(handle);
        return back;
    }
};

TEST_F(TextRoundTrip, EveryTextComesBack) {
    const std::vector<std::string> texts = {
        "NA", "Na", "na", "He said \"hi\"", "5' 10\"", "\"", "'quoted'", "?", "??", "a\\b", "x\\ty", "C:\\new\\",
        "a\\\"b", "tab\there", "caf\xc3\xa9",
    };
    EXPECT_EQ(round_trip(kDdiCodebook, dir.file("ddic"), texts), texts);
    // Mineset escapes line ends too; a DDI Codebook data line ends at every line end.
    std::vector<std::string> mineset = texts;
    mineset.insert(mineset.end(), {"two\nlines", "cr\rlf"});
    const std::vector<std::string> read = round_trip(kMineset, dir.file("mineset"), mineset);
    mineset.back() = "cr\nlf";
    EXPECT_EQ(read, mineset);
}

}  // namespace
}  // namespace kr::test
