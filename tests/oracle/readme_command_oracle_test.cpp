// The README's first command, run as it stands (less its set-up step) over the shipped sample:
// PSPP must find the interview dates of the SPSS file it writes to be dates, not texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

namespace fs = std::filesystem;

// The arguments of the README's first korrapin command: the text after the program's path on the
// first line of the first shell block, up to its comment.
std::string first_command_arguments(const fs::path &readme) {
    std::istringstream in(text_of(readme.string()));
    const std::string program = "build/release/tools/korrapin ";
    bool in_block = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```sh", 0) == 0) {
            in_block = true;
            continue;
        }
        if (!in_block) continue;
        const size_t at = line.find(program);
        if (at == std::string::npos) return "";
        std::string arguments = line.substr(at + program.size());
        arguments = arguments.substr(0, arguments.find('#'));
        while (!arguments.empty() && arguments.back() == ' ') arguments.pop_back();
        return arguments;
    }
    return "";
}

TEST(ReadmeCommandOracle, FirstCommandWritesInterviewDatesThatPsppShowsAsDates) {
    const fs::path root = fs::canonical(fs::path(KR_TEST_DATA_DIR) / ".." / "..");
    const std::string arguments = first_command_arguments(root / "README.md");
    ASSERT_NE(arguments.find("samples/survey.csv survey.sav"), std::string::npos) << arguments;

    // The command runs where the README runs it from: a folder with the samples beside it.
    kr::test::TempDir dir;
    fs::create_directory_symlink(root / "samples", fs::path(dir.path()) / "samples");
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && " + KR_TOOL_PATH + " " + arguments, dir.file("convert.log")), 0)
        << text_of(dir.file("convert.log"));

    // The format, and the values taken apart by PSPP's date functions, which work on numbers only.
    std::ofstream(dir.file("show.sps")) << "GET FILE='" << dir.file("survey.sav") << "'.\n"
                                        << "DISPLAY DICTIONARY /VARIABLES=interview_date.\n"
                                        << "COMPUTE y = XDATE.YEAR(interview_date).\n"
                                        << "COMPUTE m = XDATE.MONTH(interview_date).\n"
                                        << "COMPUTE d = XDATE.MDAY(interview_date).\n"
                                        << "FORMATS y (F4.0) m d (F2.0).\n"
                                        << "LIST /VARIABLES=id interview_date y m d /CASES=FROM 1 TO 2.\n";
    ASSERT_EQ(run_logged("pspp -O format=csv -o '" + dir.file("show.csv") + "' '" + dir.file("show.sps") + "'",
                         dir.file("show.log")),
              0)
        << "PSPP is required\n" << text_of(dir.file("show.log"));
    const std::string shown = text_of(dir.file("show.csv"));
    // A date is a scale variable, as SPSS and PSPP make new ones.
    EXPECT_NE(shown.find("interview_date,8,Scale,Input,20,Right,DATE12,DATE12"), std::string::npos) << shown;
    // survey.csv: 1 ... 2024-01-30 and 2 ... 2024-10-22.
    EXPECT_NE(shown.find("1,30-JAN-2024,2024,1,30"), std::string::npos) << shown;
    EXPECT_NE(shown.find("2,22-OCT-2024,2024,10,22"), std::string::npos) << shown;
    EXPECT_EQ(text_of(dir.file("show.log")).find("arning"), std::string::npos) << text_of(dir.file("show.log"));
}

}  // namespace
