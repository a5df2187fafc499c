// Minitab 19 worksheets against Python's zipfile and json (no Minitab runs here): the files
// Python made read by the command, and our own worksheets checked key by key and value by value
// against the text they were converted from.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

const std::string kData = KR_TEST_DATA_DIR "/mtw19/";
const std::string kCheck = KR_TEST_DATA_DIR "/../oracle/mtw19_check.py";

std::string q(const std::string &s) { return "'" + s + "'"; }

int korrapin(const std::string &arguments, const std::string &log) {
    return test::run_logged(std::string(KR_TOOL_PATH) + " --force " + arguments, log);
}

// The text of a CSV file with its line ends as LF.
std::string lines_of(const std::string &path) {
    std::string s = test::text_of(path), out;
    for (char c : s)
        if (c != '\r') out += c;
    return out;
}

std::string check(const std::string &mwx, const std::string &csv, const std::string &creator,
                  const std::string &comments, const std::string &log) {
    test::run_logged("/usr/bin/python3 " + q(kCheck) + " " + q(mwx) + " " + q(csv) + " " + q(creator) + " " +
                         q(comments),
                     log);
    std::string out = test::text_of(log);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(Mtw19Oracle, PythonMadeFilesConvertByTheirExtensions) {
    test::TempDir dir;
    const std::string csv = dir.file("sheet.csv"), log = dir.file("log");
    ASSERT_EQ(korrapin(q(kData + "sheet.mwx") + " " + q(csv), log), 0) << test::text_of(log);
    EXPECT_EQ(lines_of(csv),
              "\"id\",\"score\",\"city\",\"note\",\"when\"\n"
              "1,10.5,\"Oslo\",\"ok\",3/15/2023 12:00:00\n"
              "2,,\"K\xC3\xB8ln\",,3/16/2023 06:00:00\n"
              "3,-3.25,,\"  late\",\n"
              "4,10000000000,\"S\xC3\xA3o Paulo\",,3/18/2023 00:00:00\n");
    const std::string book = dir.file("book.csv");
    ASSERT_EQ(korrapin(q(kData + "book.mpx") + " " + q(book) + " --member Costs", log), 0) << test::text_of(log);
    EXPECT_EQ(lines_of(book), "\"cost\"\n7\n8.5\n");
    ASSERT_EQ(korrapin(q(kData + "book.mpx") + " " + q(book), log), 0) << test::text_of(log);
    EXPECT_EQ(lines_of(book), "\"region\",\"amount\"\n\"north\",100\n\"south\",250.5\n\"east\",75\n");
}

TEST(Mtw19Oracle, OurWorksheetsReadInPython) {
    test::TempDir dir;
    const std::string csv = dir.file("survey.csv"), mwx = dir.file("survey.mwx"), log = dir.file("log");
    std::ofstream(csv) << "id,price,who,label\n"
                          "1,123456789.123456789,ann,x\n"
                          "2,,\xC3\xA9mile,\n"
                          "3,-0.5,,long text here\n";
    ASSERT_EQ(korrapin(q(csv) + " " + q(mwx), log), 0) << test::text_of(log);
    const std::string back = dir.file("back.csv");
    ASSERT_EQ(korrapin(q(mwx) + " " + q(back), log), 0) << test::text_of(log);
    EXPECT_EQ(check(mwx, csv, "Written by Minitab", "", dir.file("check")), "ok");
    // The output encoding asked for does not change the file: it is UTF-8.
    ASSERT_EQ(korrapin("-s out-encoding=CP1252 " + q(csv) + " " + q(mwx), log), 0) << test::text_of(log);
    EXPECT_EQ(check(mwx, csv, "Written by Minitab", "", dir.file("check")), "ok");
}

}  // namespace
}  // namespace kr
