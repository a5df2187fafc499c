// Dates before 1900 and durations past a day through every format that holds them: files made by
// haven, pandas and PSPP are read by the korrapin command, and the files it writes from a peer's
// system file are read by the peers; both sides must show the same instants, to the millisecond
// where the format keeps it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/npm_oracles.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

// The rows of every table: a datetime, a duration and a date. 1582-10-14 12:00 lies before the
// first Gregorian day that SPSS shows as a date of its own.
const char *const kDateTimes[] = {"1899-12-29 06:00:00.000", "1850-06-15 18:30:15.250", "1700-02-28 23:59:59.000",
                                  "1582-10-14 12:00:00.000", "1900-03-01 00:00:00.000"};
const char *const kDurations[] = {"-1:00:00.000", "24:00:00.000", "36:00:00.000", "100:00:00.000", "09:30:00.250"};
const double kSeconds[] = {-3600, 86400, 129600, 360000, 34200.25};
const char *const kDates[] = {"1899-12-29", "1850-06-15", "1700-02-28", "1582-10-15", "1900-03-01"};

// The peers' files. haven keeps durations as hms (Stata has none: the .dta holds the datetime
// and the date, with yearly, monthly and weekly dates of before 1900 beside them); pandas counts
// nanoseconds and cannot hold 1582 or 1700 in its frames; PSPP writes YMDHMS and MTIME formats.
const char kMakeR[] = R"R(
library(haven)
out <- Sys.getenv("KR_OUT")
dt <- as.POSIXct(c("1899-12-29 06:00:00", "1850-06-15 18:30:15.25", "1700-02-28 23:59:59",
                   "1582-10-14 12:00:00", "1900-03-01 00:00:00"), tz = "UTC")
d <- as.Date(c("1899-12-29", "1850-06-15", "1700-02-28", "1582-10-15", "1900-03-01"))
t <- hms::hms(c(-3600, 86400, 129600, 360000, 34200.25))
frame <- data.frame(dt = dt, t = t, d = d)
write_sav(frame, file.path(out, "haven.sav"))
write_xpt(frame, file.path(out, "haven.xpt"), version = 8)
sas <- frame
attr(sas$dt, "format.sas") <- "DATETIME22.3"
attr(sas$t, "format.sas") <- "TIME12.3"
write_sas(sas, file.path(out, "haven.sas7bdat"))
y <- structure(c(1850, 1899, 1700, 1582, 1900), format.stata = "%ty")
m <- structure(c(-721, -1320, -3120, -4507, -719), format.stata = "%tm")
w <- structure(c(-4992, -5200, -13520, -19864, -3120), format.stata = "%tw")
write_dta(data.frame(dt = dt, d = d, y = y, m = m, w = w), file.path(out, "haven.dta"))
)R";

const char kMakePy[] = R"PY(
import sys, warnings
warnings.simplefilter("ignore")
import feather, pandas as pd
out = sys.argv[1]
dt = pd.to_datetime(["1899-12-29 06:00:00", "1850-06-15 18:30:15.250", "1900-03-01 00:00:00"])
frame = pd.DataFrame({"dt": dt, "d": dt.normalize()})
frame.to_stata(out + "/pandas.dta", write_index=False, convert_dates={"dt": "tc", "d": "td"})
feather.write_dataframe(frame[["dt"]], out + "/pandas.feather")
)PY";

const char kMakeSps[] = R"SPS(DATA LIST LIST /dt t d.
BEGIN DATA
10010152800 -3600 10010131200
8446876215.25 86400 8446809600
3704140799 129600 3704054400
43200 360000 86400
10015488000 34200.25 10015488000
END DATA.
FORMATS dt (YMDHMS22.2) t (MTIME10.2) d (DATE11).
)SPS";

// The CSV the command writes, with ISO patterns and milliseconds.
const char kPatterns[] =
    "-s 'datetime-fmt-write=%Y-%0m-%0d %0H:%0M:%0S.%03N' -s 'time-fmt-write=%0H:%0M:%0S.%03N' "
    "-s 'date-fmt-write=%Y-%0m-%0d'";

std::string csv_of(const std::vector<int> &rows, bool datetime, bool duration, bool date, const std::string &extra = "",
                   const std::vector<std::string> &more = {}) {
    std::string header, body;
    auto add = [](std::string &line, const std::string &field) { line += (line.empty() ? "" : ",") + field; };
    if (datetime) add(header, "\"dt\"");
    if (duration) add(header, "\"t\"");
    if (date) add(header, "\"d\"");
    if (!extra.empty()) add(header, extra);
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string line;
        if (datetime) add(line, kDateTimes[rows[i]]);
        if (duration) add(line, kDurations[rows[i]]);
        if (date) add(line, kDates[rows[i]]);
        if (i < more.size()) add(line, more[i]);
        body += line + "\n";
    }
    return header + "\n" + body;
}

class DatesDurationsOracle : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(dir.file("make.R")) << kMakeR;
        ASSERT_EQ(run_logged("KR_OUT='" + dir.path() + "' Rscript --vanilla '" + dir.file("make.R") + "'", dir.file("r.log")), 0)
            << "R with haven is needed: " << text_of(dir.file("r.log"));
        std::ofstream(dir.file("make.py")) << kMakePy;
        ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("make.py") + "' '" + dir.path() + "'", dir.file("py.log")), 0)
            << "pandas and feather-format are needed: " << text_of(dir.file("py.log"));
        std::ofstream(dir.file("make.sps")) << kMakeSps << "SAVE OUTFILE='" << dir.file("pspp.sav") << "'.\n";
        ASSERT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("pspp.log")), 0) << text_of(dir.file("pspp.log"));
    }

    // Converts with the korrapin command; the log on failure.
    std::string convert(const std::string &arguments) {
        const int rc = run_logged("'" KR_TOOL_PATH "' -f " + arguments, dir.file("tool.log"));
        return rc == 0 ? std::string() : "failed: " + text_of(dir.file("tool.log"));
    }

    std::string to_csv(const std::string &name, const std::string &options = "") {
        const std::string failure = convert(std::string(kPatterns) + " " + options + " '" + dir.file(name) + "' '" +
                                            dir.file(name + ".csv") + "'");
        if (!failure.empty()) return failure;
        std::string csv = text_of(dir.file(name + ".csv"));
        std::erase(csv, '\r');
        return csv;
    }

    kr::test::TempDir dir;
};

TEST_F(DatesDurationsOracle, PeerFilesReadAsThePeersWroteThem) {
    const std::vector<int> all = {0, 1, 2, 3, 4}, pandas = {0, 1, 4};
    struct Case {
        const char *file;
        std::string want;
    };
    const Case cases[] = {
        {"haven.sav", csv_of(all, true, true, true)},
        {"haven.xpt", csv_of(all, true, true, true)},
        {"haven.sas7bdat", csv_of(all, true, true, true)},
        {"pspp.sav", csv_of(all, true, true, true)},
        {"haven.dta", csv_of(all, true, false, true, "\"y\",\"m\",\"w\"",
                             {"1850-01-01,1899-12-01,1864-01-01", "1899-01-01,1850-01-01,1860-01-01",
                              "1700-01-01,1700-01-01,1700-01-01", "1582-01-01,1584-06-01,1578-01-01",
                              "1900-01-01,1900-02-01,1900-01-01"})},
        {"pandas.dta", csv_of(pandas, true, false, true)},
        {"pandas.feather", csv_of(pandas, true, false, false)},
    };
    for (const Case &c : cases) EXPECT_EQ(to_csv(c.file), c.want) << c.file;
}

// haven and R read what the command wrote from haven's own .sav: the instants, and the elapsed
// seconds (Stata keeps them as a %tc count, shown by haven as an instant after 1960-01-01; R files
// as a POSIXct after 1970-01-01).
const char kReadR[] = R"R(
library(haven)
out <- Sys.getenv("KR_OUT")
show <- function(name, x, stata = FALSE) {
  names(x) <- tolower(names(x))
  t <- if (stata) as.numeric(x$t) + 315619200 else as.numeric(x$t)
  cat(sprintf("%s|%s|%.3f|%s\n", name, format(x$dt, "%Y-%m-%d %H:%M:%OS3", tz = "UTC"), t,
              format(x$d, "%Y-%m-%d")), sep = "")
}
show("dta", read_dta(file.path(out, "out.dta")), TRUE)
show("sav", read_sav(file.path(out, "out.sav")))
show("por", read_por(file.path(out, "out.por")))
show("xpt", read_xpt(file.path(out, "out.xpt")))
show("sas7bdat", read_sas(file.path(out, "out.sas7bdat")))
show("sps", read_sav(file.path(out, "sps.sav")))
show("rds", readRDS(file.path(out, "out.rds")))
workspace <- new.env()
load(file.path(out, "out.rda"), envir = workspace)
show("rda", workspace$out)  # the frame takes the file's name
)R";

TEST_F(DatesDurationsOracle, FilesWeWriteReadInThePeers) {
    const std::string sav = "'" + dir.file("haven.sav") + "' ";
    for (const char *out : {"out.dta", "out.sav", "out.por", "out.xpt", "out.sas7bdat", "out.rds", "out.rda"})
        ASSERT_EQ(convert(sav + "'" + dir.file(out) + "'"), "") << out;
    // The SPSS program with its data: PSPP runs it and saves what it read.
    ASSERT_EQ(convert("--to spss-dat " + sav + "'" + dir.file("out.sps") + "'"), "");
    std::string program = text_of(dir.file("out.sps"));
    const size_t save = program.rfind("SAVE OUTFILE=");
    ASSERT_NE(save, std::string::npos) << program;
    program = program.substr(0, save) + "SAVE OUTFILE='" + dir.file("sps.sav") + "'.\n";
    std::ofstream(dir.file("run.sps")) << program;
    ASSERT_EQ(run_logged("pspp '" + dir.file("run.sps") + "'", dir.file("run.log")), 0) << text_of(dir.file("run.log"));

    std::ofstream(dir.file("read.R")) << kReadR;
    ASSERT_EQ(run_logged("KR_OUT='" + dir.path() + "' Rscript --vanilla '" + dir.file("read.R") + "'", dir.file("read.log")), 0)
        << text_of(dir.file("read.log"));
    std::istringstream lines(text_of(dir.file("read.log")));
    std::string line;
    int seen = 0;
    for (const char *name : {"dta", "sav", "por", "xpt", "sas7bdat", "sps", "rds", "rda"}) {
        for (int r = 0; r < 5; ++r) {
            ASSERT_TRUE(std::getline(lines, line)) << name;
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.3f", kSeconds[r]);
            std::string want = std::string(name) + "|" + kDateTimes[r] + "|" + seconds + "|" + kDates[r];
            // The program's data hold whole seconds, and PSPP reads no datetime text before
            // 1582-10-15.
            if (std::string(name) == "sps")
                want = std::string(name) + "|" + (r == 3 ? std::string("NA") : std::string(kDateTimes[r]).substr(0, 19) + ".000") +
                       "|" + std::to_string(static_cast<long long>(kSeconds[r])) + ".000|" + kDates[r];
            EXPECT_EQ(line, want);
            ++seen;
        }
    }
    EXPECT_EQ(seen, 40);
}

// Feather keeps the instants to the millisecond and DuckDB reads every column of the Parquet file,
// durations past a day as elapsed milliseconds.
const char kReadFeather[] = R"PY(
import sys, warnings
warnings.simplefilter("ignore")
import feather
frame = feather.read_dataframe(sys.argv[1])
# The peer takes the stored count for nanoseconds whatever unit the file names: the count is shown.
print(",".join(str(v.value) for v in frame["dt"].tolist()))
)PY";

TEST_F(DatesDurationsOracle, FeatherAndParquetKeepTheInstantsAndDurations) {
    const std::string sav = "'" + dir.file("haven.sav") + "' ";
    ASSERT_EQ(convert("--keep dt " + sav + "'" + dir.file("out.feather") + "'"), "");
    std::ofstream(dir.file("read_feather.py")) << kReadFeather;
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("read_feather.py") + "' '" + dir.file("out.feather") + "'",
                         dir.file("feather.log")),
              0)
        << text_of(dir.file("feather.log"));
    // Milliseconds since 1970 of the five instants. (An earlier writer cut each to its second,
    // 1850-06-15 18:30:15.250 to 18:30:15, and this test expected it: the fraction is kept now.)
    EXPECT_EQ(text_of(dir.file("feather.log")),
              "-2209226400000,-3772502984750,-8515238401000,-12219336000000,-2203891200000\n");

    ASSERT_EQ(convert(sav + "'" + dir.file("out.parquet") + "'"), "");
    EXPECT_NE(text_of(dir.file("tool.log")).find("The time variable t holds durations"), std::string::npos);
    // The npm packages of the Parquet oracle tests, in the build tree (installed once, under a
    // lock, by whichever test comes first).
    ASSERT_EQ(kr::test::ensure_npm_oracles(), "");
    const std::string modules = kr::test::npm_oracles_dir().string();
    std::ofstream(dir.file("duck.mjs"))
        << "import { DuckDBInstance } from '" << modules << "/node_modules/@duckdb/node-api/lib/index.js';\n"
        << "const db = await DuckDBInstance.create(':memory:', { threads: '1' });\n"
           "const c = await db.connect();\n"
           "const r = await c.runAndReadAll(`SELECT * FROM read_parquet('"
        << dir.file("out.parquet")
        << "')`);\n"
           "for (const row of r.getRowsJson()) console.log(row.map(String).join('|'));\n";
    ASSERT_EQ(run_logged("node '" + dir.file("duck.mjs") + "'", dir.file("duck.log")), 0) << text_of(dir.file("duck.log"));
    std::string want;
    for (int r = 0; r < 5; ++r) {
        std::string instant = kDateTimes[r];
        // DuckDB writes no zero fraction and only the digits a fraction needs.
        if (instant.ends_with(".000")) instant.resize(instant.size() - 4);
        else if (instant.ends_with("0")) instant.pop_back();
        want += instant + "|" + std::to_string(static_cast<long long>(kSeconds[r] * 1000)) + "|" + kDates[r] + "\n";
    }
    EXPECT_EQ(text_of(dir.file("duck.log")), want);
}

}  // namespace
