// Row filters end to end against R: haven writes an SPSS file of 200 records, the korrapin
// command converts it with --where into another SPSS file, and R reads that file back and compares
// its records with what subset() keeps of the original for the equivalent condition. Filters join
// their comparisons with only & or only |; subset() drops the records whose condition is NA, so
// where the language counts a missing value as less than every number the R side says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace kr {
namespace {

struct FilterPair {
    const char *ours;
    const char *r;
};

const FilterPair kFilters[] = {
    {"x = 1, 2, 3", "x %in% c(1, 2, 3)"},
    {"x <> 1, 2", "!(x %in% c(1, 2))"},
    {"x > 3 & y < 5", "x > 3 & y < 5"},
    {"x < 0 | y >= 9", "is.na(x) | x < 0 | y >= 9"},
    {"x = NA", "is.na(x)"},
    {"name = 'a*'", "toupper(substr(name, 1, 1)) == 'A'"},
    {"name = 'sm?th*', 'zed'", "grepl('^(sm.th.*|zed)$', name, ignore.case = TRUE)"},
    {"length(name) = 3", "nchar(name) == 3"},
    {"x % 3 = 1", "!is.na(x) & x - 3 * trunc(x / 3) == 1"},
    {"year(born) = 103 & month(born) = 2", "format(born, '%Y') == '2003' & format(born, '%m') == '02'"},
    {"dayofweek(born) = 1", "format(born, '%w') == '0'"},
    {"born >= [3/1/2003] & born < [4/1/2003]", "born >= as.Date('2003-03-01') & born < as.Date('2003-04-01')"},
    {"_rownum <= 10 | _rownum > 195", "id <= 10 | id > 195"},
};

const char kMakeScript[] = R"R(
suppressMessages(library(haven))
set.seed(3)
n <- 200
d <- data.frame(id = 1:n, x = sample(c(-5:20, NA), n, TRUE), y = round(runif(n, 0, 10), 2),
                name = sample(c("Anna", "abe", "Bob", "carl", "Ada", "smith", "Smythe", "zed"), n, TRUE),
                stringsAsFactors = FALSE)
d$born <- as.Date("2002-12-01") + 3 * (0:(n - 1))
write_sav(d, commandArgs(TRUE)[1])
)R";

// For each condition k: the ids subset() keeps, then the ids of the converted file out_k.sav.
const char kCompareScript[] = R"R(
suppressMessages(library(haven))
args <- commandArgs(TRUE)
d <- as.data.frame(zap_formats(read_sav(args[1])))
conditions <- readLines(args[2])
for (k in seq_along(conditions)) {
    kept <- d[with(d, eval(parse(text = conditions[k]))) %in% TRUE, ]
    cat(paste(kept$id, collapse = ","), "\n", sep = "")
    out <- read_sav(file.path(args[3], paste0("out_", k, ".sav")))
    cat(paste(as.numeric(out$id), collapse = ","), "\n", sep = "")
}
)R";

std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command << "\n" << out;
    return out;
}

TEST(WhereSavOracle, ConvertedFilesHoldTheRecordsSubsetKeeps) {
    test::TempDir dir;
    std::ofstream(dir.file("make.R")) << kMakeScript;
    std::ofstream(dir.file("compare.R")) << kCompareScript;
    {
        std::ofstream conditions(dir.file("conditions.txt"));
        for (const FilterPair &f : kFilters) conditions << f.r << '\n';
    }
    const std::string input = dir.file("in.sav");
    run("Rscript '" + dir.file("make.R") + "' '" + input + "' 2>&1");

    int k = 0;
    for (const FilterPair &f : kFilters) {
        ++k;
        const std::string output = dir.file("out_" + std::to_string(k) + ".sav");
        run(std::string("'") + KR_TOOL_PATH + "' --force --where \"" + f.ours + "\" '" + input + "' '" + output +
            "' 2>&1");
    }
    std::istringstream lines(run("Rscript '" + dir.file("compare.R") + "' '" + input + "' '" +
                                 dir.file("conditions.txt") + "' '" + dir.path() + "' 2>&1"));
    for (const FilterPair &f : kFilters) {
        std::string theirs, ours;
        std::getline(lines, theirs);
        std::getline(lines, ours);
        EXPECT_EQ(ours, theirs) << f.ours << "  <->  " << f.r;
        EXPECT_FALSE(ours.empty()) << f.ours;
    }
}

}  // namespace
}  // namespace kr
