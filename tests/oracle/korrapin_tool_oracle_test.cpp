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

namespace {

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

struct Workdir {
    fs::path path;
    Workdir() {
        path = fs::temp_directory_path() / ("kr_tool_oracle_" + std::to_string(getpid()));
        fs::create_directories(path);
    }
    ~Workdir() { fs::remove_all(path); }
};

std::string text_of(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(KorrapinToolOracle, HavenReadsTheValuesOfAConvertedSpssFile) {
    Workdir dir;
    const fs::path script = dir.path / "road.R";
    std::ofstream(script) << kScript;
    const std::string r = "KR_OUT='" + dir.path.string() + "' Rscript --vanilla '" + script.string() + "'";
    ASSERT_EQ(std::system(("KR_STEP=write " + r + " >/dev/null 2>&1").c_str()), 0) << "R with haven is required";

    const std::string convert = std::string(KR_TOOL_PATH) + " '" + (dir.path / "in.sav").string() + "' '" +
                                (dir.path / "out.sav").string() + "' < /dev/null > /dev/null 2>&1";
    ASSERT_EQ(std::system(convert.c_str()), 0);

    ASSERT_EQ(std::system(("KR_STEP=read " + r + " >/dev/null 2>&1").c_str()), 0);
    const std::string expected = text_of(dir.path / "in.sav.csv");
    ASSERT_NE(expected.find("\"Troms"), std::string::npos) << expected;
    EXPECT_EQ(text_of(dir.path / "out.sav.csv"), expected);
}

}  // namespace
