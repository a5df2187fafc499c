// Stata datasets and framesets end to end: the one-call transfer to CSV and to an SPSS file, the
// korrapin command, and a cut file that fails the transfer without leaving an output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "korrapin.h"
#include "support/dta_builder.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace kr::test {
namespace {

using kr::test::read_file;

DtaBuilder survey(int release) {
    DtaBuilder b;
    b.release = release;
    b.var(DtaType::int16, "id")
        .var(DtaType::str, "name", "%9s", 6)
        .var(DtaType::float64, "born", "%td")
        .var(DtaType::float64, "score", "%9.2f");
    b.record({b.i16(1), b.str("Anna", 6), b.f64(14610), b.f64(12.5)})
        .record({b.i16(2), b.str("Bo", 6), b.f64_bits(0x7FE0010000000000ull), b.f64(-3.25)});
    return b;
}

TEST(DtaTransfer, OneCallToCsvAndToSav) {
    TempDir dir;
    for (int release : {105, 114, 118}) {
        const std::string in = dir.file("survey" + std::to_string(release) + ".dta");
        std::ofstream(in, std::ios::binary) << survey(release).build();
        const int h = KR_OpenEnvironmentEx(0);
        EXPECT_EQ(KR_TransferData(h, 14, in.c_str(), 18, dir.file("out.csv").c_str()), 2) << KR_GetErrorMsg(h);
        const std::string csv = read_file(dir.file("out.csv"));
        EXPECT_NE(csv.find("/2000,12.5\r\n"), std::string::npos) << release << csv;
        EXPECT_NE(csv.find("2,\"Bo\",,-3.25"), std::string::npos) << release << csv;
        EXPECT_EQ(KR_TransferData(h, 14, in.c_str(), 22, dir.file("out.sav").c_str()), 2) << KR_GetErrorMsg(h);
        EXPECT_GT(std::filesystem::file_size(dir.file("out.sav")), 0u);
        KR_CloseEnvironment(h);
    }
}

// Releases before 118 name no encoding and hold Windows Latin-1 (as Stata, pandas, haven and
// readstata13 read them); from 118 on the texts are UTF-8. A caller's in-encoding wins.
TEST(DtaTransfer, OlderReleasesReadAsWindowsLatin1) {
    TempDir dir;
    const struct {
        int release;
        const char *stored;
        const char *encoding;  // null: none named
        const char *csv;
    } cases[] = {
        {114, "Zo\xEB\x80", nullptr, "\"Zo\xC3\xAB\xE2\x82\xAC\""},
        {105, "caf\xE9", nullptr, "\"caf\xC3\xA9\""},
        {118, "caf\xC3\xA9", nullptr, "\"caf\xC3\xA9\""},
        {114, "caf\x82", "CP437", "\"caf\xC3\xA9\""},
    };
    for (const auto &c : cases) {
        DtaBuilder b;
        b.release = c.release;
        b.var(DtaType::str, "name", "%9s", 6);
        b.record({b.str(c.stored, 6)});
        const std::string in = dir.file("w.dta"), out = dir.file("w.csv");
        std::ofstream(in, std::ios::binary) << b.build();
        std::filesystem::remove(out);
        const int h = KR_OpenEnvironmentEx(0);
        if (c.encoding != nullptr) KR_SetOption(h, 25, 0, c.encoding);
        EXPECT_EQ(KR_TransferData(h, 14, in.c_str(), 18, out.c_str()), 1) << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        EXPECT_NE(read_file(out).find(c.csv), std::string::npos) << c.release << read_file(out);
    }
}

// Stata 13 and older are written in Windows Latin-1; what it cannot hold becomes "_", counted once
// in the command's warning whether the pre-pass converted the texts (115) or the writer does (117).
TEST(DtaTransfer, OlderReleasesWrittenInWindowsLatin1) {
    TempDir dir;
    std::ofstream(dir.file("u.csv"), std::ios::binary)
        << "name,n\ncaf\xC3\xA9 \xE2\x82\xAC \xCE\xB1,1\n\xCE\xB1\xCE\xB2\xCE\xB3,2\nplain,3\n";
    const std::string warning = "korrapin: warning: text was replaced where the output's encoding cannot hold it "
                                "(names 0, labels 0, value labels 0, values 2)";
    for (const char *version : {"13", "12"}) {
        const std::string out = dir.file(std::string("w") + version + ".dta"), log = dir.file("log");
        const std::string command = std::string(KR_TOOL_PATH) + " -s write-old-ver=" + version + " '" +
                                    dir.file("u.csv") + "' '" + out + "' >'" + log + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << version;
        EXPECT_NE(read_file(out).find("caf\xE9 \x80 _"), std::string::npos) << version;
        EXPECT_NE(read_file(out).find("___"), std::string::npos) << version;
        const std::string text = read_file(log);
        const size_t first = text.find(warning);
        EXPECT_NE(first, std::string::npos) << version << text;
        EXPECT_EQ(text.find("text was replaced", first + warning.size()), std::string::npos) << version << text;
    }
}

// A %tc or %tC column whose values all fall at midnight (or are missing) is still a datetime: the
// type pre-pass must not narrow it to a date in a Stata or an SPSS output.
TEST(DtaTransfer, ADatetimeAtMidnightStaysADatetime) {
    TempDir dir;
    constexpr double kDay = 86400000.0;
    for (const char *format : {"%tc", "%tC", "%tcDDmonCCYY"}) {
        SCOPED_TRACE(format);
        DtaBuilder b;
        b.release = 118;
        b.var(DtaType::float64, "stamp", format).var(DtaType::float64, "day", "%td");
        b.record({b.f64(0), b.f64(0)}).record({b.f64(21915 * kDay), b.f64(21915)});
        b.record({b.f64_bits(0x7FE0000000000000ull), b.f64(1)});
        const std::string in = dir.file("in.dta");
        std::ofstream(in, std::ios::binary) << b.build();
        for (const auto &[id, name] : {std::pair{14, "out.dta"}, std::pair{22, "out.sav"}}) {
            SCOPED_TRACE(name);
            // The command runs the writers' pre-pass, which measures the values.
            const std::string out = dir.file(name);
            const std::string command =
                std::string(KR_TOOL_PATH) + " --force '" + in + "' '" + out + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            const int h = KR_OpenEnvironmentEx(0);
            ASSERT_EQ(KR_OpenInputFile(h, id, out.c_str()), 0) << KR_GetErrorMsg(h);
            ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
            EXPECT_EQ(KR_GetVarType(h, 0), 16);  // a datetime
            EXPECT_EQ(KR_GetVarType(h, 1), 4);   // a date
            KR_CloseEnvironment(h);
        }
    }
}

TEST(DtaTransfer, ACutFileFailsAndLeavesNoOutput) {
    TempDir dir;
    std::string bytes = survey(114).build();
    bytes.resize(bytes.size() - 5);
    const std::string in = dir.file("cut.dta"), out = dir.file("cut.csv");
    std::ofstream(in, std::ios::binary) << bytes;
    const int h = KR_OpenEnvironmentEx(0);
    EXPECT_LT(KR_TransferData(h, 14, in.c_str(), 18, out.c_str()), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(h)).find("the data end inside observation 2 of 2"), std::string::npos)
        << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(DtaTransfer, TheCommandConvertsADatasetTheFirstFrameAndAChosenOne) {
    TempDir dir;
    std::ofstream(dir.file("survey.dta"), std::ios::binary) << survey(118).build();
    const std::string first = survey(118).build();
    DtaBuilder other;
    other.var(DtaType::byte, "other");
    other.record({other.i8(1)});
    const std::vector<uint8_t> zip = build_zip({{"default~0001.dta", first}, {"more~0002.dta", other.build()}});
    std::ofstream(dir.file("frames.dtas"), std::ios::binary)
        .write(reinterpret_cast<const char *>(zip.data()), static_cast<std::streamsize>(zip.size()));
    for (const char *input : {"survey.dta", "frames.dtas"}) {
        const std::string out = dir.file(std::string(input) + ".csv");
        const std::string command =
            std::string(KR_TOOL_PATH) + " '" + dir.file(input) + "' '" + out + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << input;
        EXPECT_NE(read_file(out).find("/2000,12.5\r\n"), std::string::npos) << read_file(out);
    }

    // --member chooses a frame by its name; any other name fails and lists the frames.
    const std::string out = dir.file("more.csv"), log = dir.file("more.log");
    const std::string base = std::string(KR_TOOL_PATH) + " --force --member ";
    ASSERT_EQ(std::system((base + "more '" + dir.file("frames.dtas") + "' '" + out + "' >'" + log +
                           "' 2>&1").c_str()),
              0)
        << read_file(log);
    EXPECT_EQ(read_file(out), "\"other\"\r\n1\r\n");
    EXPECT_NE(std::system((base + "more~0002.dta '" + dir.file("frames.dtas") + "' '" + dir.file("absent.csv") +
                           "' >'" + log + "' 2>&1").c_str()),
              0);
    EXPECT_NE(read_file(log).find("the members found: 'default', 'more'"), std::string::npos) << read_file(log);
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.csv")));
}

}  // namespace
}  // namespace kr::test
