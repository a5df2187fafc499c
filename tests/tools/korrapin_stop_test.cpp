// A conversion stopped partway by the command's environment: a stopping signal, a file-size
// limit, or a reader of its messages that went away. No file appears under the output's name, a previous file of that name stays as it was, and
// the temporary file goes with the process that wrote it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace {

using kr::test::read_file;

bool has_partial(const std::string &dir) {
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".korrapin-partial-") != std::string::npos) return true;
    return false;
}

// A delimited file large enough that converting it takes a while.
void write_large_csv(const std::string &path, int rows) {
    std::ofstream out(path);
    out << "id,city,score\n";
    for (int i = 0; i < rows; ++i) out << i << ",Tromso" << i % 97 << "," << i * 0.25 << "\n";
}

struct Stopped : testing::TestWithParam<const char *> {
    kr::test::TempDir dir;
    std::string in = dir.file("in.csv");
    std::string out = dir.file(std::string("out.") + GetParam());
};

// SIGTERM while the output is being written.
TEST_P(Stopped, BySigtermLeavesThePreviousFile) {
    write_large_csv(in, 400000);
    std::ofstream(out) << "precious";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(KR_TOOL_PATH, KR_TOOL_PATH, "-f", in.c_str(), out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The signal comes once the temporary file exists, that is while the output is written.
    bool writing = false;
    for (int i = 0; i < 2000 && !writing; ++i) {
        writing = has_partial(dir.path());
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(writing) << "the conversion ended before it was stopped";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(read_file(out), "precious");
    EXPECT_FALSE(has_partial(dir.path()));
}

// A file-size limit: the write fails, the command says so and exits with 1.
TEST_P(Stopped, ByAFileSizeLimitFailsWithAReason) {
    write_large_csv(in, 20000);
    std::ofstream(out) << "precious";
    const std::string command = "ulimit -f 64; exec " + std::string(KR_TOOL_PATH) + " -f " + in + " " + out +
                                " < /dev/null 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("korrapin: the conversion of '" + in + "' failed"), std::string::npos) << text;
    // The reason comes before that last line.
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(read_file(out), "precious");
    EXPECT_FALSE(has_partial(dir.path()));
}

// The messages piped into a reader that stops after the first line (korrapin ... 2>&1 | head -1):
// the next warning meets a closed pipe and the program dies of SIGPIPE as before, but only after
// the temporary file went. Every column holds a character windows-1252 lacks, so each of them is
// warned about, far more than the pipe holds.
TEST(StoppedByAPipe, ItsMessagesReaderGoingAwayLeavesThePreviousFile) {
    kr::test::TempDir dir;
    const std::string in = dir.file("in.csv"), out = dir.file("out.csv");
    {
        std::ofstream f(in);
        for (int c = 0; c < 3000; ++c) f << (c > 0 ? "," : "") << "v" << c;
        f << "\n";
        for (int r = 0; r < 20; ++r) {
            for (int c = 0; c < 3000; ++c) f << (c > 0 ? "," : "") << "\u0119" << r;
            f << "\n";
        }
    }
    std::ofstream(out) << "precious";
    int messages[2];
    ASSERT_EQ(pipe(messages), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(messages[1], 1);
        dup2(messages[1], 2);
        close(messages[0]);
        execl(KR_TOOL_PATH, KR_TOOL_PATH, "-f", "-s", "out-encoding=windows-1252", in.c_str(), out.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(messages[1]);
    // The first line, then the reader goes.
    std::string first;
    char c = 0;
    while (read(messages[0], &c, 1) == 1 && c != '\n') first.push_back(c);
    close(messages[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_NE(first.find("look-alikes"), std::string::npos) << first;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
    EXPECT_EQ(read_file(out), "precious");
    EXPECT_FALSE(has_partial(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Outputs, Stopped, testing::Values("csv", "sav", "dta", "xlsx", "parquet", "sas7bdat"));

}  // namespace
