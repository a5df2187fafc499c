#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status;
    std::vector<std::string> lines;
};

ToolRun run_tool(const std::string &arguments) {
    std::string command = std::string(KR_TOOL_PATH) + " " + arguments + " 2>&1";
    ToolRun r{-1, {}};
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return r;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    r.status = pclose(p);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
}

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

TEST(KorrapinTool, FormatsListsEveryRegistryRow) {
    ToolRun r = run_tool("formats");
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 86u);  // heading and 85 rows
    EXPECT_EQ(words(r.lines[0]), (std::vector<std::string>{"index", "name", "extensions", "description", "id", "use"}));
    EXPECT_EQ(words(r.lines[1]), (std::vector<std::string>{"0", "123", "wk*;wr*", "1-2-3", "0", "read/write"}));
    std::vector<std::string> odbc = words(r.lines[1 + 43]);
    EXPECT_EQ(odbc[1], "odbc");
    EXPECT_EQ(odbc[2], "-");  // no extension
    EXPECT_EQ(odbc[odbc.size() - 2], "24");
    std::vector<std::string> prq = words(r.lines[1 + 84]);
    EXPECT_EQ(prq.front(), "84");
    EXPECT_EQ(prq[1], "prq");
    EXPECT_EQ(prq.back(), "write");
    EXPECT_EQ(words(r.lines[1 + 17]).back(), "read");  // EViews v6-8
    for (int i = 0; i < 85; ++i) EXPECT_EQ(words(r.lines[1 + i]).front(), std::to_string(i));
}

TEST(KorrapinTool, VersionAndUsage) {
    ToolRun v = run_tool("--version");
    EXPECT_EQ(v.status, 0);
    ASSERT_EQ(v.lines.size(), 1u);
    EXPECT_FALSE(v.lines[0].empty());
    ToolRun bad = run_tool("no-such-command");
    EXPECT_NE(bad.status, 0);
    ASSERT_FALSE(bad.lines.empty());
    EXPECT_EQ(bad.lines[0], "korrapin: unknown command 'no-such-command'");
}

}  // namespace
