/*
 * Exercises the expansion of file name templates, where keys such as %opath% and %iname% stand for
 * the directory, base name or extension of the output or input path. One overload hands its result
 * back in a string. Another rewrites the template inside the caller's buffer and must leave it as
 * it was when it returns -1, and the environment form takes both paths from the transfer state. A
 * bracketed pattern supplies a number once the plain name exists on disk, so the numbering cases
 * create real files in a temporary directory and depend on their order.
 */
#include "core/name_template.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/env_fixture.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

using test::TempDir;

// The text of getcwd is returned unconverted, so comparing it with an expanded directory relies on
// the platform separating with forward slashes.
std::string cwd_with_slashes() {
    char buffer[512];
    EXPECT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    return buffer;
}

struct ExpansionCase {
    const char *input_path;
    const char *output_path;
    const char *name_template;
    const char *expected;
    // The expected return value, which is a flag and not a count: "%opath%/%oname%.sas" fills two
    // keys and still gives 1.
    int replaced;
};

TEST(NameTemplate, KeysGiveThePartsOfThePaths) {
    // Backslashes become slashes except for a leading pair, so a \\server prefix survives. Doubled
    // separators collapse, though a leading // stays. Only the last dot starts the extension,
    // hence "survey.v2", and a name without one gives an empty extension and "noext.".
    const ExpansionCase cases[] = {
        {"", "C:\\data\\out.sav", "%opath%/%oname%.sas", "C:/data/out.sas", 1},
        {"", "C:\\data\\out.sav", "%ONAME%.%OEXT%", "out.sav", 1},
        {"/srv/in/survey.v2.sav", "", "%ipath%/%iname%_fmts.%iext%", "/srv/in/survey.v2_fmts.sav", 1},
        {"/srv/in/survey.sav", "", "%ipath /x", "/srv/in /x", 1},         // a key also ends at white space
        {"/srv/in/survey.sav", "", "\"%iname\" done", "\"survey\" done", 1},  // ... and at a quote
        {"/srv/in/survey.sav", "", "%ipath/x", "%ipath/x", 0},            // but not at a separator
        {"/srv/in/survey.sav", "", "%foo%.txt", "%foo%.txt", 0},        // unknown keys stay as written
        {"/srv/in/survey.sav", "", "a%iname%%foo%", "asurvey%foo%", 0},  // the last placeholder decides
        {"/srv/in/survey.sav", "", "100% sure", "100% sure", 0},        // "%" before a blank is text
        {"/srv/in/survey.sav", "", "[ x]", "[ x]", 0},
        {"", "\\\\server\\share\\out.sav", "%opath%\\%oname%.xpt", "\\\\server/share/out.xpt", 1},
        {"", "/a//b/out.sav", "%opath%//%oname%", "/a/b/out", 1},
        {"", "//host/share/out.sav", "%opath%/x", "//host/share/x", 1},
        {"", "C:out.sav", "%opath%|%oname%", "C:|out", 1},
        {"noext", "", "%iname%.%iext%", "noext.", 1},
    };
    for (const ExpansionCase &c : cases) {
        std::string result;
        int replaced = expand_name_template(c.input_path, c.output_path, c.name_template, result);
        EXPECT_EQ(result, c.expected) << c.name_template;
        EXPECT_EQ(replaced, c.replaced) << c.name_template;
    }
}

TEST(NameTemplate, DirectoryOfAPathWithoutOneIsTheWorkingDirectory) {
    std::string result;
    EXPECT_EQ(expand_name_template("sample.sas7bdat", "", "%ipath%/sas_fmts.sas7bdat", result), 1);
    EXPECT_EQ(result, cwd_with_slashes() + "/sas_fmts.sas7bdat");
}

TEST(NameTemplate, NumberingFindsTheFirstFreeName) {
    TempDir dir;
    std::string out = dir.file("out.sav");
    std::string name_template = "%opath%/%oname%[_%d].log";
    std::string result;
    EXPECT_EQ(expand_name_template("", out.c_str(), name_template.c_str(), result), 1);
    EXPECT_EQ(result, dir.file("out.log"));
    // The temporary stream closes at the end of the statement, so out.log exists before the next
    // expansion, which must then move on to _1.
    std::ofstream(dir.file("out.log")) << "x";
    expand_name_template("", out.c_str(), name_template.c_str(), result);
    EXPECT_EQ(result, dir.file("out_1.log"));
    std::ofstream(dir.file("out_1.log")) << "x";
    expand_name_template("", out.c_str(), name_template.c_str(), result);
    EXPECT_EQ(result, dir.file("out_2.log"));

    // Widths, zero padding and hexadecimal are allowed; anything else is not a numbering pattern.
    expand_name_template("", out.c_str(), "%opath%/out[-%03d].log", result);
    EXPECT_EQ(result, dir.file("out-001.log"));
    std::string numbered;
    std::string base = dir.file("out.log");
    // The second argument is where the number goes: size minus 4 is just before ".log". Since
    // out.log is taken, 1 is tried and "-%03d" yields "-001".
    EXPECT_EQ(unique_numbered_name(base, base.size() - 4, "-%03d", numbered), 0);
    EXPECT_EQ(numbered, dir.file("out-001.log"));
    const std::pair<const char *, const char *> formats[] = {
        {"%X", "out1.log"},      {"%-3d|", "out1  |.log"}, {"%+d", "out+1.log"},   {"% d", "out 1.log"},
        {"%#x", "out0x1.log"},   {"%.3u", "out001.log"},   {"%5.3i", "out  001.log"}, {"%05d", "out00001.log"},
        {"%%%d", "out%1.log"},
    };
    for (const auto &[pattern, expected] : formats) {
        EXPECT_EQ(unique_numbered_name(base, base.size() - 4, pattern, numbered), 0) << pattern;
        EXPECT_EQ(numbered, dir.file(expected)) << pattern;
    }
    for (const char *bad : {"%s", "%n", "%d%d", "%100d", "%+888888888888d", "_%.99999999999d", "%ld", "%", "_%.999d"}) {
        // A refused pattern still sets the result to the base name, here a file that exists, so
        // callers have to look at the return value.
        EXPECT_EQ(unique_numbered_name(base, base.size() - 4, bad, numbered), -1) << bad;
        EXPECT_EQ(numbered, base) << bad;
    }
}

TEST(NameTemplate, InPlaceExpansionRefusesLongResults) {
    char buffer[300];
    std::string out = "/" + std::string(200, 'd') + "/" + std::string(40, 'o') + ".sav";
    std::strcpy(buffer, "%opath%/%oname%.sas");
    EXPECT_EQ(expand_name_template("", out.c_str(), buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), out.substr(0, out.size() - 4) + ".sas");

    // 201 + 1 + 40 + 1 + 40 + 4 = 287 bytes: refused, the buffer as it was.
    std::strcpy(buffer, "%opath%/%oname%/%oname%.sas");
    // The 300-byte buffer could hold these 287 bytes, so the refusal comes from the length limit
    // and not from the buffer size.
    EXPECT_EQ(expand_name_template("", out.c_str(), buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "%opath%/%oname%/%oname%.sas");

    // Exactly 259 bytes fit; 260 do not.
    std::string dir259 = "/" + std::string(254, 'x');  // + "/a.b" = 259
    std::strcpy(buffer, "%opath%/a.b");
    std::string out259 = dir259 + "/q.sav";
    EXPECT_EQ(expand_name_template("", out259.c_str(), buffer, sizeof buffer), 1);
    EXPECT_EQ(std::strlen(buffer), 259u);
    // The directory alone is 255 bytes, so "/ab.c" brings the total to 260.
    std::strcpy(buffer, "%opath%/ab.c");
    EXPECT_EQ(expand_name_template("", out259.c_str(), buffer, sizeof buffer), -1);

    // A small buffer is never overrun.
    char small[8] = "%oname%";
    EXPECT_EQ(expand_name_template("", "/x/longname.sav", small, sizeof small), -1);
    EXPECT_STREQ(small, "%oname%");
}

using NameTemplateEnv = EnvTest;

TEST_F(NameTemplateEnv, EnvironmentFormUsesTheTransferPaths) {
    std::strcpy(env->transfer.input_path, "/in/data.por");
    std::strcpy(env->transfer.output_path, "/out/result.dta");
    // Mixing the keys shows that each path is consulted separately: directory and extension come
    // from the input, the base name from the output.
    char buffer[kPathMax] = "%ipath%/%oname%.%iext%";
    EXPECT_EQ(expand_name_template_env(env, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/in/result.por");

    std::string part;
    path_part("/in/data.por", "/out/result.dta", kPartOutputExtension, part);
    EXPECT_EQ(part, "dta");
    // Keys are passed without percent signs and in either case. Here 0 means found and 1 unknown,
    // unlike the expansion's return values.
    EXPECT_EQ(key_value("/in/data.por", "", "INAME", part), 0);
    EXPECT_EQ(part, "data");
    EXPECT_EQ(key_value("/in/data.por", "", "name", part), 1);
}

}  // namespace
}  // namespace kr
