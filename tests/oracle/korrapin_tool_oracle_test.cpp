// The korrapin command converts a dataset that R haven writes, and haven reads the same values
// back from our output: the whole road (input, dictionary, transfer, output) judged by an
// independent reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::text_of;

namespace fs = std::filesystem;

// Writes in.sav with numbers (fractions, negatives, a missing value) and strings (empty, UTF-8),
// then, when called again with KR_STEP=read, prints both files as CSV of their values.
const char kScript[] = R"R(
library(haven)
out <- Sys.getenv("KR_OUT")
if (Sys.getenv("KR_STEP") == "write") {
  d <- data.frame(id = c(1, 2, 3, 4), score = c(2.5, NA, -7.25, 1e10),
                  city = c("Oslo", "Bergen", "", "Tromsø"), stringsAsFactors = FALSE)
  write_sav(d, file.path(out, "in.sav"))
} else {
  for (f in c("in.sav", "out.sav")) {
    d <- as.data.frame(read_sav(file.path(out, f)))
    write.csv(d, file.path(out, paste0(f, ".csv")), row.names = FALSE)
  }
}
)R";

TEST(KorrapinToolOracle, HavenReadsTheValuesOfAConvertedSpssFile) {
    kr::test::TempDir dir;
    const fs::path script = fs::path(dir.path()) / "road.R";
    std::ofstream(script) << kScript;
    const std::string r = "KR_OUT='" + dir.path() + "' Rscript --vanilla '" + script.string() + "'";
    ASSERT_EQ(std::system(("KR_STEP=write " + r + " >/dev/null 2>&1").c_str()), 0) << "R with haven is required";

    const std::string convert = std::string(KR_TOOL_PATH) + " '" + (fs::path(dir.path()) / "in.sav").string() + "' '" +
                                (fs::path(dir.path()) / "out.sav").string() + "' < /dev/null > /dev/null 2>&1";
    ASSERT_EQ(std::system(convert.c_str()), 0);

    ASSERT_EQ(std::system(("KR_STEP=read " + r + " >/dev/null 2>&1").c_str()), 0);
    const std::string expected = text_of(fs::path(dir.path()) / "in.sav.csv");
    ASSERT_NE(expected.find("\"Troms"), std::string::npos) << expected;
    EXPECT_EQ(text_of(fs::path(dir.path()) / "out.sav.csv"), expected);
}

}  // namespace
