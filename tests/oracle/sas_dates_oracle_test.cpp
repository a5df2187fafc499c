// SAS day and second counts written by R haven into a SAS transport file and read back by haven,
// compared as calendar dates and times with our conversion of the same counts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/dictionary.h"
#include "formats/sas/sas_formats.h"
#include "platform/dates.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

// Fixed edge counts and random ones; each row prints the three counts as haven stored them and
// haven's reading of the date, the datetime (UTC) and the time of day.
const char kScript[] = R"R(
library(haven)
set.seed(20261227)
n <- 300
days <- c(0, -1, 1, 59, 60, -21914, -21915, 14609, 14610, 22645, -109573, 2932896,
          round(runif(n, -109000, 2900000)))
secs <- c(0, 1, 59, 3599, 43200, 86399, 86398, 3600, 7200, 45296, 1, 2, round(runif(n, 0, 86399)))
frame <- data.frame(
  d = as.Date(days, origin = "1960-01-01"),
  dt = as.POSIXct(days * 86400 + secs, origin = "1960-01-01", tz = "UTC"),
  t = hms::hms(secs))
path <- file.path(Sys.getenv("KR_OUT"), "dates.xpt")
write_xpt(frame, path, version = 8)
back <- read_xpt(path)
out <- sprintf("%.0f %.0f %.0f %s %s %s", days, secs, as.numeric(back$dt) + 315619200,
               format(back$d, "%Y-%m-%d"), format(back$dt, "%Y-%m-%d %H:%M:%S", tz = "UTC"),
               format(as.POSIXct(as.numeric(back$t), origin = "1970-01-01", tz = "UTC"), "%H:%M:%S"))
writeLines(out, file.path(Sys.getenv("KR_OUT"), "dates.txt"))
)R";

std::string as_text(double value, bool date, bool time) {
    DateParts p;
    if (date_value_to_parts(value, &p) != 0) return "invalid";
    char out[40];
    if (date && time)
        std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month + 1, p.day, p.hour, p.minute,
                      p.second);
    else if (date)
        std::snprintf(out, sizeof out, "%04d-%02d-%02d", p.year, p.month + 1, p.day);
    else
        std::snprintf(out, sizeof out, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    return out;
}

TEST(SasDatesOracle, HavenCountsGiveTheDatesHavenReads) {
    kr::test::TempDir dir;
    const fs::path script = fs::path(dir.path()) / "dates.R";
    std::ofstream(script) << kScript;
    const std::string command =
        "KR_OUT='" + dir.path() + "' Rscript --vanilla '" + script.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "R with haven is needed: " << command;

    Variable date{}, datetime{}, time{};
    date.type = date.native_type = kTypeDate;
    datetime.type = datetime.native_type = kTypeDateTime;
    time.type = time.native_type = kTypeTime;
    std::ifstream in(fs::path(dir.path()) / "dates.txt");
    int rows = 0;
    for (std::string line; std::getline(in, line); ++rows) {
        double days = 0, secs = 0, stored = 0;
        char d[16], dt_day[16], dt_time[16], t[16];
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %lf %15s %15s %15s %15s", &days, &secs, &stored, d, dt_day,
                              dt_time, t),
                  7)
            << line;
        const double seconds = days * 86400 + secs;
        EXPECT_EQ(stored, seconds) << line;  // haven stored the SAS count
        EXPECT_EQ(as_text(sas_date_to_internal(days, &date), true, false), d) << line;
        EXPECT_EQ(as_text(sas_date_to_internal(seconds, &datetime), true, true), std::string(dt_day) + " " + dt_time)
            << line;
        EXPECT_EQ(as_text(sas_date_to_internal(secs, &time), false, true), t) << line;
        // And back to the counts.
        EXPECT_DOUBLE_EQ(sas_date_from_internal(sas_date_to_internal(days, &date), &date),
                         days);
        EXPECT_NEAR(sas_date_from_internal(sas_date_to_internal(seconds, &datetime), &datetime), seconds, 1e-3);
    }
    EXPECT_EQ(rows, 312);
}

}  // namespace
}  // namespace kr
