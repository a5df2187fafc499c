#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "support/file_contents.h"
#include "support/sas7bcat_builder.h"
#include "support/sav_builder.h"
#include "support/temp_dir.h"
#include "support/xlsx_builder.h"
#include "support/xpt_builder.h"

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

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) f.push_back(line.substr(start, tab - start));
    f.push_back(line.substr(start));
    return f;
}

TEST(KorrapinTool, OptionsListsGroupsKindsDefaultsAndAllowedValues) {
    ToolRun r = run_tool("options");
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.lines.size(), 116u);  // heading and the 115 options that are not hidden
    EXPECT_EQ(fields(r.lines[0]), (std::vector<std::string>{"index", "name", "group", "kind", "output", "default",
                                                             "current", "allowed"}));
    EXPECT_EQ(fields(r.lines[1]), (std::vector<std::string>{"0", "write-old-ver", "0x0", "text", "yes", "N", "N",
                                                             "Y|N|version number"}));
    bool saw_delimiter = false;
    for (const std::string &line : r.lines) {
        std::vector<std::string> f = fields(line);
        ASSERT_EQ(f.size(), 8u) << line;
        if (f[1] == "delimiter-rd") {
            saw_delimiter = true;
            EXPECT_EQ(f[2], "0x3");
            EXPECT_EQ(f[3], "keyword|char");
            EXPECT_EQ(f[7], "autosense|comma|tab|space|semicolon|vertbar|a character");
        }
        EXPECT_NE(f[1], "preserve-case");  // hidden
    }
    EXPECT_TRUE(saw_delimiter);
    EXPECT_EQ(run_tool("options --all").lines.size(), 158u);
}

TEST(KorrapinTool, SettingsReachTheOptionTable) {
    ToolRun r = run_tool("-s max-lines=9 -s USER-MISS=first -s write-ver=Y options");
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> current;
    for (const std::string &line : r.lines) {
        std::vector<std::string> f = fields(line);
        if (f[1] == "write-old-ver" || f[1] == "max-lines" || f[1] == "user-miss") current.push_back(f[1] + "=" + f[6]);
    }
    EXPECT_EQ(current, (std::vector<std::string>{"write-old-ver=Y", "user-miss=first", "max-lines=9"}));

    struct Case {
        const char *arguments, *message;
    };
    for (const Case &c : {Case{"-s no-such=1 options", "korrapin: unknown option 'no-such'"},
                          Case{"-s user-miss=some options", "korrapin: invalid value 'some' for option 'user-miss'"},
                          Case{"-s =1 options", "korrapin: option setting '=1' is not name=value"},
                          Case{"-s", "korrapin: -s needs name=value"}}) {
        ToolRun bad = run_tool(c.arguments);
        EXPECT_NE(bad.status, 0) << c.arguments;
        ASSERT_FALSE(bad.lines.empty()) << c.arguments;
        EXPECT_EQ(bad.lines[0], c.message);
    }
}

}  // namespace

namespace {

bool has_line(const ToolRun &r, const std::string &line) {
    for (const auto &l : r.lines)
        if (l == line) return true;
    return false;
}

int exit_code(const ToolRun &r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

TEST(KorrapinTool, HelpDocumentsTheConversion) {
    ToolRun r = run_tool("--help");
    EXPECT_EQ(r.status, 0);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], "usage: korrapin [options] INPUT OUTPUT   convert INPUT into OUTPUT");
    for (const char *option : {"  --from NAME", "  --to NAME", "  -f, --force", "  --member NAME"}) {
        bool found = false;
        for (const auto &l : r.lines) found = found || l.rfind(option, 0) == 0;
        EXPECT_TRUE(found) << option;
    }
}

TEST(KorrapinTool, FormatsThatCannotBeChosenAreUsageErrors) {
    const struct {
        const char *arguments;
        const char *line;
    } cases[] = {
        {"in.zzz out.csv", "korrapin: cannot tell the format of 'in.zzz' from its extension; name it with --from"},
        {"in.csv out.zzz", "korrapin: cannot tell the format of 'out.zzz' from its extension; name it with --to"},
        {"--from nosuch in.csv out.csv", "korrapin: unknown format 'nosuch' (see 'korrapin formats')"},
        {"--from prq in.x out.csv", "korrapin: the format of input 'prq' cannot be read"},
        {"in.csv out.xml", "korrapin: several formats use the extension of 'out.xml'; name the output format with --to"},
        {"--from csv --to 123 --bogus in out", "korrapin: unknown option '--bogus'"},
    };
    for (const auto &c : cases) {
        ToolRun r = run_tool(c.arguments);
        EXPECT_EQ(exit_code(r), 2) << c.arguments;
        EXPECT_TRUE(has_line(r, c.line)) << c.arguments << "\n" << (r.lines.empty() ? "" : r.lines[0]);
    }
}

TEST(KorrapinTool, FailedConversionExitsWithTheLibraryMessage) {
    ToolRun r = run_tool("/nonexistent/in.csv /nonexistent/out.csv");
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(has_line(r, "korrapin: the conversion of '/nonexistent/in.csv' failed (-1)"));
    EXPECT_GE(r.lines.size(), 2u);
}

using kr::test::read_file;

// A small SPSS system file converted into another one: the formats come from the extensions.
struct ToolConversion : testing::Test {
    kr::test::TempDir dir;
    std::string in = dir.file("in.sav");
    std::string out = dir.file("out.sav");
    void SetUp() override {
        kr::test::SavBuilder b;
        b.numeric("ID", 5, 4, 0);
        b.string("CITY", 8);
        b.cases = {{1, "Oslo"}, {2, "Bergen"}};
        std::ofstream(in, std::ios::binary) << b.build();
    }
};

TEST_F(ToolConversion, ConvertsByExtension) {
    ToolRun r = run_tool(in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_TRUE(has_line(r, "korrapin: 2 records written to " + out));
    EXPECT_GT(std::filesystem::file_size(out), 0u);
    // The same by short names, whatever the extensions say.
    const std::string other = dir.file("copy.data");
    r = run_tool("--from spss --to spss " + in + " " + other + " < /dev/null");
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_TRUE(has_line(r, "korrapin: 2 records written to " + other));
}

TEST_F(ToolConversion, ExistingOutputIsReplacedOnlyWithForce) {
    std::ofstream(out) << "precious";
    ToolRun r = run_tool(in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(has_line(r, "korrapin: '" + out + "' exists and was not replaced (use --force to replace it)"));
    EXPECT_EQ(read_file(out), "precious");
    r = run_tool("--force " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_NE(read_file(out), "precious");
}

TEST_F(ToolConversion, DamagedInputFailsWithTheLibraryMessageAndNoOutput) {
    const std::string bytes = read_file(in);
    std::ofstream(in, std::ios::binary) << bytes.substr(0, bytes.size() - 3);
    ToolRun r = run_tool(in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(has_line(r, "korrapin: the conversion of '" + in + "' failed (-1)"));
    EXPECT_GE(r.lines.size(), 2u);  // the library's message comes first
    EXPECT_FALSE(std::filesystem::exists(out));
}

// The variables of an SPSS system file, by name, through the library.
std::vector<std::string> sav_variables(const std::string &path) {
    std::vector<std::string> names;
    const int h = KR_OpenEnvironment();
    if (KR_OpenInputFile(h, 22, path.c_str()) == 0) {
        const int n = KR_ReadDict(h);
        for (int i = 0; i < n; ++i) names.emplace_back(KR_GetVarName(h, i));
    }
    KR_CloseEnvironment(h);
    return names;
}

TEST_F(ToolConversion, KeepAndDropChooseTheVariablesWritten) {
    ToolRun r = run_tool("--keep city " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_TRUE(has_line(r, "korrapin: 2 records written to " + out));
    EXPECT_EQ(sav_variables(out), (std::vector<std::string>{"CITY"}));

    r = run_tool("--force --drop CITY " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_EQ(sav_variables(out), (std::vector<std::string>{"ID"}));

    // Lists apply in order: the first starts afresh, the later ones change what it chose.
    r = run_tool("--force --keep 'id,city' --drop id " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_EQ(sav_variables(out), (std::vector<std::string>{"CITY"}));

    const std::string names = dir.file("names.txt");
    std::ofstream(names) << "// the ones to keep\nID\n";
    r = run_tool("--force --keep @" + names + " " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_EQ(sav_variables(out), (std::vector<std::string>{"ID"}));
}

TEST_F(ToolConversion, BadKeepListsFailWithoutOutput) {
    // An unknown name is a warning; a list that leaves nothing to write is an error.
    ToolRun r = run_tool("--keep nope " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(has_line(r, "Warning: Bad variable: nope in Keep/Drop processing"));
    EXPECT_TRUE(has_line(r, "korrapin: no variable is left to write"));
    EXPECT_FALSE(has_line(r, "0 variables were kept"));
    EXPECT_FALSE(std::filesystem::exists(out));

    r = run_tool("-s dk-coninue=N --keep 'ID nope' " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(has_line(r, "Bad variable: nope in Keep/Drop processing"));
    EXPECT_FALSE(std::filesystem::exists(out));

    r = run_tool("--keep @" + dir.file("missing.txt") + " " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(has_line(r, "Cannot open variable name file: " + dir.file("missing.txt")));
    EXPECT_FALSE(std::filesystem::exists(out));

    r = run_tool("--keep");
    EXPECT_EQ(exit_code(r), 2);
}

TEST_F(ToolConversion, WhereWritesOnlyTheRecordsThatPass) {
    ToolRun r = run_tool("--where 'ID = 2' --drop CITY " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_TRUE(has_line(r, "korrapin: 1 record written to " + out));
    EXPECT_EQ(sav_variables(out), (std::vector<std::string>{"ID"}));

    r = run_tool("--force --where 'ID > 5' " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 0);
    EXPECT_TRUE(has_line(r, "korrapin: 0 records written to " + out));

    std::filesystem::remove(out);
    r = run_tool("--where 'nosuch = 1' " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 1);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0].rfind("Error in Expression", 0), 0u) << r.lines[0];
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace

namespace {

// Options that act per output format, such as the older SPSS version, reach the writer when set
// with -s on the command line.
TEST_F(ToolConversion, OutputOptionsSetOnTheCommandLineReachTheWriter) {
    ToolRun r = run_tool("-v --force " + in + " " + out + " < /dev/null");
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_TRUE(has_line(r, "Info:\tWriting SPSS ver. 16 file has started"));
    r = run_tool("-v -s write-old-ver=Y --force " + in + " " + out + " < /dev/null");
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_TRUE(has_line(r, "Info:\tWriting SPSS ver. 11 file has started"));
}

}  // namespace

namespace {

// ---- Encodings --------------------------------------------------------------------------------

ToolRun run_harness(const std::string &setup, const std::string &arguments);

// Lines as the delimited writer ends them (CR LF).
std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A CSV file in Latin-1 read as the default UTF-8: the bytes that are not UTF-8 are replaced, and
// the command says so once, with the counts per kind of text and the option that names the
// encoding. Named, the same file converts exactly and without a word.
TEST(KorrapinToolEncodings, ReplacedTextIsCountedInOneWarning) {
    kr::test::TempDir dir;
    const std::string in = dir.file("latin1.csv"), out = dir.file("out.csv");
    std::ofstream(in, std::ios::binary) << "id,n\xe4me,city\n1,Jos\xe9,Z\xfcrich\n2,Anna,Oslo\n3,Bj\xf6rn,Malm\xf6\n";

    ToolRun r = run_tool(in + " " + out + " < /dev/null");
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_EQ(read_file(out), crlf("\"id\",\"n_me\",\"city\"\n1,\"Jos_\",\"Z_rich\"\n2,\"Anna\",\"Oslo\"\n3,\"Bj_rn\",\"Malm_\"\n"));
    int warnings = 0;
    for (const std::string &line : r.lines) warnings += line.rfind("korrapin: warning:", 0) == 0;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(has_line(r, "korrapin: warning: text was replaced where it is not valid in the input's encoding "
                            "(names 1, labels 0, value labels 0, values 2); name the input's encoding with -s "
                            "in-encoding=NAME. With -s enc-errors=stop the conversion stops at such text instead."));

    // A writer's pre-pass reads the lines twice; they count once.
    std::string warning;
    for (const std::string &line : r.lines)
        if (line.rfind("korrapin: warning:", 0) == 0) warning = line;
    ToolRun twice = run_harness("+writer=90:5", in + " " + dir.file("out.parquet"));
    ASSERT_EQ(exit_code(twice), 0);
    EXPECT_TRUE(has_line(twice, warning));

    r = run_tool("--force -s in-encoding=ISO-8859-1 " + in + " " + out + " < /dev/null");
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"korrapin: 3 records written to " + out}));
    EXPECT_EQ(read_file(out),
              crlf("\"id\",\"n\xc3\xa4me\",\"city\"\n1,\"Jos\xc3\xa9\",\"Z\xc3\xbcrich\"\n2,\"Anna\",\"Oslo\"\n"
                   "3,\"Bj\xc3\xb6rn\",\"Malm\xc3\xb6\"\n"));

    // Asked to stop, the conversion fails with the library's message and leaves no output.
    std::filesystem::remove(out);
    r = run_tool("-s enc-errors=stop " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(has_line(r, "Some data could not be transcoded from \"UTF-8\" to \"UTF-8\" (-175)."));
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A second line of variable labels counts as labels.
TEST(KorrapinToolEncodings, ReplacedLabelsCountAsLabels) {
    kr::test::TempDir dir;
    const std::string in = dir.file("labels.csv"), out = dir.file("out.csv");
    std::ofstream(in, std::ios::binary) << "id,city\nIdent,St\xe4" "dt\n1,Z\xfcrich\n2,Oslo\n";
    ToolRun r = run_tool("-s ascii-var-labs-2nd-row=Y " + in + " " + out + " < /dev/null");
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_TRUE(has_line(r, "korrapin: warning: text was replaced where it is not valid in the input's encoding "
                            "(names 0, labels 1, value labels 0, values 1); name the input's encoding with -s "
                            "in-encoding=NAME. With -s enc-errors=stop the conversion stops at such text instead."));
}

// Text that the output's encoding cannot hold is counted on the output side, with its own advice.
TEST(KorrapinToolEncodings, TextTheOutputCannotHoldIsCountedToo) {
    kr::test::TempDir dir;
    const std::string in = dir.file("in.csv"), out = dir.file("out.csv");
    std::ofstream(in, std::ios::binary) << "id,t\n1,ok \xe2\x9c\x93\n2,plain\n";
    ToolRun r = run_tool("-s out-encoding=US-ASCII " + in + " " + out + " < /dev/null");
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_EQ(read_file(out), crlf("\"id\",\"t\"\n1,\"ok _\"\n2,\"plain\"\n"));
    EXPECT_TRUE(has_line(r, "korrapin: warning: text was replaced where the output's encoding cannot hold it (names 0, "
                            "labels 0, value labels 0, values 1); choose another with -s out-encoding=NAME. With -s "
                            "enc-errors=stop the conversion stops at such text instead."));
}

// ---- The command over test formats --------------------------------------------------------------

// The command with test formats in place of table rows (tests/tools/harness/): setup is the
// harness's "+reader=ID" and "+writer=ID:PREPASS" words.
ToolRun run_harness(const std::string &setup, const std::string &arguments) {
    std::string command = std::string(KR_HARNESS_PATH) + " " + setup + " " + arguments + " < /dev/null 2>&1";
    ToolRun r{-1, {}};
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return r;
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    r.status = pclose(p);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) r.lines.push_back(line);
    return r;
}

// The lines the harness's writer printed, without their "harness: " mark.
std::vector<std::string> harness_lines(const ToolRun &r) {
    std::vector<std::string> out;
    for (const std::string &line : r.lines)
        if (line.rfind("harness: ", 0) == 0) out.push_back(line.substr(9));
    return out;
}

// A GenStat book (id 68, a container) read by the test reader: a line "[name]" starts a member.
struct ToolMembers : testing::Test {
    kr::test::TempDir dir;
    std::string in = dir.file("book.gwb");
    std::string out = dir.file("out.csv");
    void SetUp() override { std::ofstream(in) << "[first]\na b\n1 2\n[second]\nx\n7\n8\n9\n"; }
};

TEST_F(ToolMembers, MemberChoosesTheDatasetConverted) {
    ToolRun r = run_harness("+reader=68", in + " " + out);
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_EQ(read_file(out), crlf("\"a\",\"b\"\n1,2\n"));

    for (const char *name : {"first", "second"}) {
        r = run_harness("+reader=68", std::string("--force --member ") + name + " " + in + " " + out);
        ASSERT_EQ(exit_code(r), 0) << name;
        EXPECT_EQ(read_file(out), crlf(name == std::string("first") ? "\"a\",\"b\"\n1,2\n" : "\"x\"\n7\n8\n9\n"));
    }
    // With the other steps of the command: the selection applies to the member chosen.
    r = run_harness("+reader=68", "--force --member second --where 'x > 7' " + in + " " + out);
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_EQ(read_file(out), crlf("\"x\"\n8\n9\n"));
}

TEST_F(ToolMembers, UnknownMemberFailsWithTheMembersFound) {
    ToolRun r = run_harness("+reader=68", "--member third " + in + " " + out);
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(has_line(r, "korrapin: '" + in + "' has no member 'third'; the members found: 'first', 'second'"));
    EXPECT_TRUE(has_line(r, "korrapin: the conversion of '" + in + "' failed (-1)"));
    EXPECT_FALSE(has_line(r, "Error: No Message Available."));
    EXPECT_FALSE(std::filesystem::exists(out));

    // An input of a single dataset has no member to choose.
    const std::string csv = dir.file("plain.csv");
    std::ofstream(csv) << "a\n1\n";
    r = run_tool("--member first " + csv + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(has_line(r, "korrapin: '" + csv + "' holds a single dataset; --member applies to inputs with several"));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(exit_code(run_tool("--member")), 2);
}

// A writer whose row asks for the pre-pass gets what the pass measured: the float test (a is
// float-exact, b is not) and the widths and decimals; the pass and the transfer read the same
// records, the row filter included. Without flags no pass runs.
TEST(KorrapinToolPrepass, RunsForTheWritersThatAskForIt) {
    kr::test::TempDir dir;
    const std::string in = dir.file("in.csv"), out = dir.file("out.parquet");
    std::ofstream(in) << "a,b,s\n1.5,0.1,x\n-2.25,2,hello\n3,30,hi\n";
    const std::string records = "a,b,s\n1.5,0.1,x\n-2.25,2,hello\n3,30,hi\nend 3\n";

    ToolRun r = run_harness("+writer=90:5", in + " " + out);  // float test and widths
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_EQ(harness_lines(r), (std::vector<std::string>{"optimized 4", "output version 0", "variable a 5 5 2",
                                                           "variable b 6 3 1", "variable s 1 5 0"}));
    EXPECT_EQ(read_file(out), records);

    r = run_harness("+writer=90:5", "--force --where 'a > 0' " + in + " " + out);
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_EQ(harness_lines(r), (std::vector<std::string>{"optimized 4", "output version 0", "variable a 5 3 1",
                                                           "variable b 6 3 1", "variable s 1 2 0"}));
    EXPECT_EQ(read_file(out), "a,b,s\n1.5,0.1,x\n3,30,hi\nend 2\n");

    r = run_harness("+writer=90", "--force " + in + " " + out);
    ASSERT_EQ(exit_code(r), 0);
    EXPECT_EQ(harness_lines(r), (std::vector<std::string>{"optimized 0", "output version 0", "variable a 5 0 0",
                                                           "variable b 5 0 0", "variable s 1 5 0"}));
    EXPECT_EQ(read_file(out), records);
}

// recs-to-optimize none leaves the writers' pre-pass out, so their widths and types come from the
// dictionary: read over no records, the pass would make every string one byte wide and every number
// a byte, and the transfer would stop at the first longer text.
TEST(KorrapinToolRows, NoOptimisationWritesTheDictionaryWidths) {
    kr::test::TempDir dir;
    const std::string in = dir.file("in.csv");
    std::ofstream(in) << "s,n\nabcd,1000\nxy,2.5\n";
    for (const char *to : {"dta", "sas7bdat", "sav"}) {
        SCOPED_TRACE(to);
        const std::string out = dir.file(std::string("out.") + to), back = dir.file(std::string(to) + ".csv");
        for (const char *none : {"none", "0"}) {
            ToolRun r = run_tool(std::string("--force -s recs-to-optimize=") + none + " " + in + " " + out);
            ASSERT_EQ(exit_code(r), 0) << none << ": " << (r.lines.empty() ? "" : r.lines.front());
            ASSERT_EQ(exit_code(run_tool("--force " + out + " " + back)), 0) << none;
            EXPECT_EQ(read_file(back), "\"s\",\"n\"\r\n\"abcd\",1000\r\n\"xy\",2.5\r\n") << none;
        }
    }
}

// The flags of the registry row the user chose reach the option they set: Stata/SE and Stata are
// one format id whose rows differ only in the flag that asks for the SE version.
TEST(KorrapinToolRows, TheChosenRowsFlagsReachTheWriter) {
    kr::test::TempDir dir;
    const std::string in = dir.file("in.csv"), out = dir.file("out.dta");
    std::ofstream(in) << "a\n1\n";
    const struct {
        const char *choice;
        const char *version;
    } cases[] = {{"--to stata/se", "output version 274"}, {"--to stata", "output version 18"},
                 {"", "output version 274"}};  // by extension: the first row of .dta, Stata/SE
    // The low byte is the Stata version write-old-ver gave (18 by default); 256 is the SE flag.
    for (const auto &c : cases) {
        ToolRun r = run_harness("+writer=14", std::string("--force ") + c.choice + " " + in + " " + out);
        ASSERT_EQ(exit_code(r), 0) << c.choice;
        const std::vector<std::string> lines = harness_lines(r);
        ASSERT_GE(lines.size(), 2u) << c.choice;
        EXPECT_EQ(lines[1], c.version) << c.choice;
    }
}

}  // namespace

namespace {

// The command asks for the messages it prints and nothing more (a reader formats a data trace for
// every value), and keeps the catalog flags that cat-error-ok and cat-absence-ok set, which share
// the message settings.
TEST(KorrapinToolMessages, TheCommandAsksForWhatItPrintsAndKeepsTheCatalogFlags) {
    kr::test::TempDir dir;
    const std::string in = dir.file("in.csv"), out = dir.file("out.parquet");
    std::ofstream(in) << "a\n1\n";
    const struct {
        const char *arguments;
        const char *line;
    } cases[] = {
        {"", "messages 1 1 FFFFFFF"},  // errors and warnings; both flags on by default
        {"-v", "messages 1 1 3FFFFFFF"},
        {"--trace-data", "messages 1 1 CFFFFFFF"},
        {"-v --trace-data", "messages 1 1 FFFFFFFF"},
        {"-s cat-absence-ok=N", "messages 1 0 FFFFFFF"},
        {"-s cat-error-ok=N", "messages 0 1 FFFFFFF"},
        {"-s cat-error-ok=N -s cat-absence-ok=N -s cat-absence-ok=Y", "messages 0 1 FFFFFFF"},
        // The message level set as an option: errors only, warnings too, information too.
        {"-s log-level=e", "messages 1 1 F"},
        {"-s log-level=w", "messages 1 1 FFFFFFF"},
        {"-s log-level=v", "messages 1 1 3FFFFFFF"},
        {"-s log-level=e --trace-data", "messages 1 1 C000000F"},
    };
    for (const auto &c : cases) {
        ToolRun r = run_harness("+writer=90 +messages", std::string("--force ") + c.arguments + " " + in + " " + out);
        ASSERT_EQ(exit_code(r), 0) << c.arguments;
        const std::vector<std::string> lines = harness_lines(r);
        ASSERT_FALSE(lines.empty()) << c.arguments;
        EXPECT_EQ(lines[0], c.line) << c.arguments;
    }
}

// The flags reach the catalog loader: a missing catalog stops the conversion only with
// cat-absence-ok=N, a catalog without one of the formats only with cat-error-ok=N.
TEST(KorrapinToolMessages, CatalogFlagsReachTheFormatLoader) {
    kr::test::TempDir dir;
    kr::test::XptMember m;
    m.name = "DATA";
    kr::test::XptVar q;
    q.name = "Q";
    q.format = "YESNO";
    kr::test::XptVar age = q;
    age.name = "AGE";
    age.format = "AGEGRP";
    m.vars = {q, age};
    m.rows = {{kr::test::ibm(1), kr::test::ibm(30)}};
    const std::string in = dir.file("in.xpt"), out = dir.file("out.csv"), cat = dir.file("formats.sas7bcat");
    std::ofstream(in, std::ios::binary) << kr::test::XptBuilder(5).member(m).build();
    kr::test::CatBuilder b;
    b.add("YESNO").value(1, "Yes").value(2, "No");  // AGEGRP is not there
    std::ofstream(cat, std::ios::binary) << b.build();
    const std::string missing = dir.file("none.sas7bcat");
    const struct {
        std::string arguments;
        int status;
    } cases[] = {
        {"-s read-fmt-name=" + missing, 0},
        {"-s read-fmt-name=" + missing + " -s cat-absence-ok=N", 1},
        {"-s read-fmt-name=" + missing + " -s cat-absence-ok=Y", 0},
        {"-s read-fmt-name=" + cat, 0},
        {"-s read-fmt-name=" + cat + " -s cat-error-ok=N", 1},
        {"-s read-fmt-name=" + cat + " -s cat-error-ok=Y", 0},
    };
    for (const auto &c : cases) {
        std::filesystem::remove(out);
        ToolRun r = run_tool("--force -s read-sas-fmts=Y " + c.arguments + " " + in + " " + out + " < /dev/null");
        EXPECT_EQ(exit_code(r), c.status) << c.arguments << "\n" << (r.lines.empty() ? "" : r.lines.back());
        EXPECT_EQ(std::filesystem::exists(out), c.status == 0) << c.arguments;
    }
}

}  // namespace

namespace {

// A short name that several rows share takes the row of the file's extension: "minitab" names
// the worksheet (.mtw) and the project (.mpj). The project reader is the test reader here; the
// worksheet reader would refuse its text.
TEST(KorrapinToolRows, ASharedShortNameTakesTheRowOfTheExtension) {
    kr::test::TempDir dir;
    const std::string in = dir.file("book.mpj"), out = dir.file("out.csv");
    std::ofstream(in) << "[first]\na b\n1 2\n";
    ToolRun r = run_harness("+reader=78", "--from minitab " + in + " " + out);
    ASSERT_EQ(exit_code(r), 0) << (r.lines.empty() ? "" : r.lines.back());
    EXPECT_EQ(read_file(out), crlf("\"a\",\"b\"\n1,2\n"));
    // Any other extension keeps the name's first row.
    std::filesystem::rename(in, dir.file("book.dat"));
    r = run_harness("+reader=78", "--force --from minitab " + dir.file("book.dat") + " " + out);
    EXPECT_EQ(exit_code(r), 1);
}

}  // namespace

namespace {

// A workbook's sheets are its datasets: --member names one (case aside); an unknown name fails
// with the sheets found.
TEST(KorrapinToolMembers, MemberChoosesAWorkbooksSheet) {
    using kr::test::xc;
    using kr::test::xrow;
    kr::test::TempDir dir;
    std::vector<kr::test::XlsxSheet> sheets;
    for (const char *name : {"First", "Second", "Third"})
        sheets.push_back({name, xrow(1, xc("A1", std::string("n_") + name, "inlineStr")) +
                                    xrow(2, xc("A2", std::to_string(std::strlen(name))))});
    const std::vector<uint8_t> bytes = kr::test::XlsxBuilder(sheets).bytes();
    const std::string in = dir.file("book.xlsx"), out = dir.file("out.csv");
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
    const struct {
        const char *member;
        const char *csv;
    } cases[] = {{"", "\"n_First\"\n5\n"}, {"second", "\"n_Second\"\n6\n"}, {"Third", "\"n_Third\"\n5\n"}};
    for (const auto &c : cases) {
        const std::string member = c.member[0] != '\0' ? std::string("--member ") + c.member + " " : "";
        ToolRun r = run_tool("--force " + member + in + " " + out + " < /dev/null");
        ASSERT_EQ(exit_code(r), 0) << c.member << "\n" << (r.lines.empty() ? "" : r.lines.back());
        EXPECT_EQ(read_file(out), crlf(c.csv)) << c.member;
    }
    std::filesystem::remove(out);
    ToolRun r = run_tool("--member Fourth " + in + " " + out + " < /dev/null");
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_TRUE(has_line(r, "korrapin: '" + in + "' has no sheet 'Fourth'; the sheets found: 'First', 'Second', 'Third'"));
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
