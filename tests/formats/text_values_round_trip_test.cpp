// Texts through the writers and readers of formats that keep their data as delimited text beside
// a description (Mineset, DDI Codebook): every text comes back as it was, whether it looks like a
// missing-value word, holds quote characters, backslashes, TABs or line ends, or is a "?". Times
// and datetimes keep their fractions of a second through the DDI and XML Document writers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

constexpr int kMineset = 34;
constexpr int kDdiCodebook = 76;
constexpr int kDdi3 = 66;
constexpr int kXmlDocument = 59;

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

// Seconds of a day as a time value (days).
double at(double seconds) { return seconds / 86400.0; }

struct TimeFraction : WriterFixture {};

TEST_F(TimeFraction, TimesKeepTheirFractionsOfASecond) {
    // time column (no decimals stated: digits as needed), datetime column (3 decimals), and the
    // texts written for them. Whole seconds are written as before. An XML Document writes a
    // duration outside a day in the ISO 8601 form its schema type allows (xml_time_text).
    struct Case {
        double time;
        double datetime;
        const char *time_text;
        const char *datetime_text;
        const char *xml_time_text = nullptr;
    };
    const double day = 43832;  // 2020-01-02
    const Case cases[] = {
        {at(37800), day + at(37800), "10:30:00", "2020-01-02T10:30:00"},
        {at(37800.25), day + at(37800.25), "10:30:00.25", "2020-01-02T10:30:00.250"},
        {at(37800.5), day + at(37800.5), "10:30:00.5", "2020-01-02T10:30:00.500"},
        {at(37800.125), day + at(37800.001), "10:30:00.125", "2020-01-02T10:30:00.001"},
        // Within the time bias of the next second: the next second, whole.
        {at(37800.9999), day + at(37800.9999), "10:30:01", "2020-01-02T10:30:01"},
        // Durations of a day or more keep their fraction too.
        {at(90000.75), day + at(0.75), "25:00:00.75", "2020-01-02T00:00:00.750", "P1DT1H0M0.75S"},
        // Negative durations are written with their sign.
        {at(-1.5), day + at(1.5), "-0:00:01.5", "2020-01-02T00:00:01.500", "-P0DT0H0M1.5S"},
    };
    for (const int id : {kXmlDocument, kDdiCodebook, kDdi3}) {
        SCOPED_TRACE(id);
        KR_CloseEnvironment(handle);
        SetUp();
        input = ScriptedInput();
        input.columns = {{"tm", kTypeTime, 8, kDecimalsNone}, {"dt", kTypeDateTime, 23, 3}};
        for (const Case &c : cases) input.rows.push_back({c.time, c.datetime});
        install_scripted_input(env, &input);
        env->transfer.cases_accepted = static_cast<double>(std::size(cases));
        const std::string sub = dir.file("f" + std::to_string(id));
        std::filesystem::create_directory(sub);
        const std::string path = sub + (id == kDdiCodebook ? "/t" : "/t.xml");
        KR_SetOptionStrStr(handle, "out-encoding", "UTF-8", 0);
        ASSERT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << KR_GetErrorMsg(handle);
        ASSERT_EQ(KR_TransferAllRecords(handle), static_cast<int>(std::size(cases))) << KR_GetErrorMsg(handle);
        ASSERT_EQ(KR_CloseFiles(handle), 0);
        std::string written;
        for (const auto &e : std::filesystem::directory_iterator(sub)) written += read_file(e.path().string());
        const auto time_text = [&](const Case &c, int format) {
            return format == kXmlDocument && c.xml_time_text != nullptr ? c.xml_time_text : c.time_text;
        };
        for (const Case &c : cases) {
            for (const char *text : {time_text(c, id), c.datetime_text}) {
                const std::string t = text;
                // The whole text, ended where the format ends a value.
                bool whole = false;
                for (size_t at = written.find(t); at != std::string::npos && !whole; at = written.find(t, at + 1))
                    whole = (at == 0 || std::strchr(">,\n\t", written[at - 1]) != nullptr) &&
                            std::strchr("<,\r\n\t", written[at + t.size()]) != nullptr;
                EXPECT_TRUE(whole)
                    << t << "\n" << written;
            }
        }
        // Our reader of the format gives the fractions back: an XML Document made from the
        // output holds them, their trailing zeros dropped (the reader states no decimals).
        const std::string in = id == kDdiCodebook ? path + ".xml" : path;
        const std::string back = sub + "/back.xml";
        const int h = KR_OpenEnvironment();
        const int transferred = KR_TransferData(h, id, in.c_str(), kXmlDocument, back.c_str());
        EXPECT_EQ(transferred, static_cast<int>(std::size(cases))) << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        const std::string again = read_file(back);
        for (const Case &c : cases) {
            for (std::string t : {time_text(c, kXmlDocument), c.datetime_text}) {
                // No reader takes a negative duration back, and the Codebook reader's time
                // picture reads times of day only.
                if ((c.time < 0 || (id == kDdiCodebook && c.time >= 1)) && t == time_text(c, kXmlDocument))
                    continue;
                if (t.find('.') != std::string::npos) {
                    while (t.back() == '0') t.pop_back();
                }
                EXPECT_NE(again.find(">" + t + "<"), std::string::npos) << t << "\n" << again;
            }
        }
    }
}

}  // namespace
}  // namespace kr::test
