// SYSTAT files beside R's foreign::read.systat: SYSTAT's own Iris.syd and HillRace.SYD (shipped
// by the package) convert to the values R shows, and R reads our v.8-11 outputs back with equal
// names and values, texts in their own case and in the Windows code page.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

int run_r(const TempDir &dir, const std::string &script) {
    std::ofstream(dir.file("check.R")) << script;
    return run_logged("cd '" + dir.path() + "' && LC_ALL=C.UTF-8 Rscript check.R", dir.file("r.log"));
}

int run_tool(const std::string &arguments, const std::string &log) {
    return run_logged(std::string(KR_TOOL_PATH) + " --force " + arguments, log);
}

// R compares a SYSTAT file with our CSV of it: names (a string's "$" dropped), strings with
// trailing blanks cut (NA as empty), numbers (NA as missing).
const char *kCompare = R"(
library(foreign)
compare <- function(syd, csv) {
  s <- read.systat(syd, to.data.frame = FALSE)
  names(s) <- sub("\\$$", "", names(s))
  k <- read.csv(csv, stringsAsFactors = FALSE, na.strings = "", check.names = FALSE,
                colClasses = ifelse(sapply(s, is.character), "character", "numeric"))
  if (!identical(names(s), names(k))) stop(paste("names", paste(names(s), collapse=","), "|", paste(names(k), collapse=",")))
  for (n in names(s)) {
    a <- s[[n]]; b <- k[[n]]
    if (is.character(a)) {
      a <- ifelse(is.na(a), "", sub(" +$", "", a)); b <- ifelse(is.na(b), "", b)
      if (!identical(a, b)) stop(paste("strings of", n))
    } else if (!isTRUE(all.equal(a, b, tolerance = 1e-12))) stop(paste("numbers of", n))
  }
  cat("same", syd, "\n")
}
)";

TEST(SydOracle, SystatOwnFilesReadAsRShowsThem) {
    TempDir dir;
    ASSERT_EQ(run_r(dir, "f <- system.file('files', package = 'foreign'); "
                         "file.copy(file.path(f, c('Iris.syd', 'HillRace.SYD')), '.')"),
              0)
        << text_of(dir.file("r.log"));
    std::string script = kCompare;
    for (const char *name : {"Iris.syd", "HillRace.SYD"}) {
        const std::string csv = std::string(name) + ".csv";
        ASSERT_EQ(run_tool(dir.file(name) + " " + dir.file(csv), dir.file("tool.log")), 0)
            << text_of(dir.file("tool.log"));
        script += "compare('" + std::string(name) + "', '" + csv + "')\n";
    }
    ASSERT_EQ(run_r(dir, script), 0) << text_of(dir.file("r.log"));

    // HillRace's format block gives its numbers 0, 2 and 0 decimals.
    const int handle = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(handle, 16, dir.file("HillRace.SYD").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 4) << KR_GetErrorMsg(handle);
    Environment *env = env_lookup(handle);
    EXPECT_STREQ(var_at(env, 0)->name, "RACE");
    EXPECT_EQ(var_at(env, 1)->decimals, 0);
    EXPECT_EQ(var_at(env, 2)->decimals, 2);
    EXPECT_EQ(var_at(env, 3)->decimals, 0);
    KR_CloseFiles(handle);
    KR_CloseEnvironment(handle);
}

TEST(SydOracle, RReadsOurOutputs) {
    TempDir dir;
    std::string script = kCompare;
    // 16, 17 and 300 numbers: one chunk, a chunk and 8 bytes (with the strings), many chunks.
    for (int n : {16, 17, 300}) {
        std::ofstream csv(dir.file("in" + std::to_string(n) + ".csv"));
        for (int i = 0; i < n; ++i) csv << "v" << i << ",";
        csv << "name,blank\n";
        for (int r = 0; r < 5; ++r) {
            for (int i = 0; i < n; ++i) {
                if ((r + i) % 7 == 3)
                    csv << ",";
                else
                    csv << (r * 1000 + i) * 0.125 - 3 << ",";
            }
            csv << (r % 2 ? "SOME TEXT" : "X") << ",\n";
        }
        csv.close();
        const std::string base = std::to_string(n);
        ASSERT_EQ(run_tool(dir.file("in" + base + ".csv") + " " + dir.file("out" + base + ".syd"), dir.file("tool.log")),
                  0)
            << text_of(dir.file("tool.log"));
        // Our reader reads the file back; R compares that with the file itself.
        ASSERT_EQ(run_tool(dir.file("out" + base + ".syd") + " " + dir.file("back" + base + ".csv"), dir.file("tool.log")),
                  0)
            << text_of(dir.file("tool.log"));
        script += "compare('out" + base + ".syd', 'back" + base + ".csv')\n";
        // And the values are those of the input (names upper-cased).
        script += "s <- read.systat('out" + base + ".syd', to.data.frame = FALSE); i <- read.csv('in" + base +
                  ".csv'); stopifnot(all.equal(unname(unlist(s[1:" + base + "])), unname(unlist(i[1:" + base +
                  "]))), identical(names(s)[" + base + "+1], 'NAME$'), all(is.na(s[['BLANK$']]) | "
                  "trimws(s[['BLANK$']]) == ''))\n";
    }
    ASSERT_EQ(run_r(dir, script), 0) << text_of(dir.file("r.log"));
}

// Texts keep their case and reach the file in Windows Latin-1, the code page the reader takes
// such files in: R, told that code page, shows the input's texts (cut to 12 bytes), and so does
// our reader.
TEST(SydOracle, TextsKeepTheirCaseInTheWindowsCodePage) {
    TempDir dir;
    std::ofstream(dir.file("in.csv")) << "label,code,x\n"
                                         "Anna Größe xyz,ab,1.5\n"
                                         "€uro ñ,,-2\n"
                                         "lower case,Mixed,\n";
    ASSERT_EQ(run_tool(dir.file("in.csv") + " " + dir.file("t.syd"), dir.file("tool.log")), 0)
        << text_of(dir.file("tool.log"));
    ASSERT_EQ(run_tool(dir.file("t.syd") + " " + dir.file("back.csv"), dir.file("tool.log")), 0)
        << text_of(dir.file("tool.log"));
    EXPECT_EQ(text_of(dir.file("back.csv")),
              "\"LABEL\",\"CODE\",\"X\"\r\n\"Anna Größe x\",\"ab\",1.5\r\n\"€uro ñ\",\"\",-2\r\n"
              "\"lower case\",\"Mixed\",\r\n");
    ASSERT_EQ(run_r(dir, "library(foreign); s <- read.systat('t.syd', to.data.frame = FALSE)\n"
                         "txt <- function(v) ifelse(is.na(v), '', sub(' +$', '', iconv(v, 'CP1252', 'UTF-8')))\n"
                         "stopifnot(identical(names(s), c('LABEL$', 'CODE$', 'X')),\n"
                         "  identical(txt(s[['LABEL$']]), c('Anna Größe x', '€uro ñ', 'lower case')),\n"
                         "  identical(txt(s[['CODE$']]), c('ab', '', 'Mixed')),\n"
                         "  identical(s$X, c(1.5, -2, NA)))\n"),
              0)
        << text_of(dir.file("r.log"));
}

}  // namespace
}  // namespace kr::test
