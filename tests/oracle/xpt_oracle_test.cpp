// SAS transport files, versions 5 and 8, against independent readers and writers: files of R haven
// (write_xpt) and of the readstat command read by us as haven's read_xpt reads them; a file of two
// members read as foreign::read.xport lists them; our version-5 output read back by haven,
// foreign, pandas and readstat, our version-8 output by haven and readstat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/registry.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas_library/xpt_read.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "support/haven_dump.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"
#include "support/xpt_builder.h"

namespace kr {
namespace {

using test::ibm;
using test::missing;
using test::run_logged;
using test::text_of;

// haven: a line per variable (name, label, kind), then the rows: numbers with 15 digits, tagged
// missing values as NA:<tag>, dates in ISO form.
const std::string kHavenScript = R"R(
library(haven)
args <- commandArgs(trailingOnly = TRUE)
x <- read_xpt(args[1])
out <- c()
)R" + test::haven_cell_function(test::HavenHours::kOfTheDay) + R"R(
for (n in names(x)) {
  v <- x[[n]]
  kind <- if (inherits(v, "Date")) "date" else if (inherits(v, "POSIXct")) "datetime" else
          if (inherits(v, "hms")) "time" else if (is.character(v)) "chr" else "num"
  lab <- attr(v, "label")
  out <- c(out, paste("var", n, ifelse(is.null(lab), "", lab), kind, sep = "\t"))
}
cells <- lapply(x, cell)
if (nrow(x) > 0) for (i in seq_len(nrow(x))) out <- c(out, paste(sapply(cells, `[`, i), collapse = "\t"))
writeLines(out, args[2], useBytes = TRUE)
)R";

// foreign: every member, its name, then its rows (numbers with 15 digits, NA, strings as they are).
const char kForeignScript[] = R"R(
library(foreign)
args <- commandArgs(trailingOnly = TRUE)
x <- read.xport(args[1])
if (is.data.frame(x)) { x <- list(x); names(x) <- names(lookup.xport(args[1])) }
out <- c()
for (m in names(x)) {
  d <- x[[m]]
  out <- c(out, paste("member", m))
  if (nrow(d) > 0) for (i in seq_len(nrow(d))) {
    out <- c(out, paste(sapply(d, function(v) { e <- v[i]; if (is.na(e)) "NA" else if (is.numeric(e)) sprintf("%.15g", e) else as.character(e) }), collapse = "\t"))
  }
}
writeLines(out, args[2], useBytes = TRUE)
)R";

// pandas: the rows of a version-5 file.
const char kPandasScript[] = R"PY(
import sys, math
import pandas as pd
x = pd.read_sas(sys.argv[1], format="xport", encoding="utf-8")
with open(sys.argv[2], "w") as out:
    for row in x.itertuples(index=False):
        cells = []
        for v in row:
            if isinstance(v, float):
                cells.append("NA" if math.isnan(v) else "%.15g" % v)
            else:
                cells.append(str(v))
        out.write("\t".join(cells) + "\n")
)PY";

// haven's form: dates as texts, lettered missing values tagged; the values form (foreign, pandas):
// dates as the counts SAS stores, every missing value NA.
enum class Form { haven, values };

std::string cell_text(const Variable *v, const unsigned char *record, Form form) {
    if (v->type == kTypeString) return v->missing_now != 0 ? "" : reinterpret_cast<const char *>(record + v->offset);
    if (v->missing_now != 0) {
        if (form == Form::haven && v->missing_now >= 2 && v->missing_now <= 27)
            return std::string("NA:") + static_cast<char>('a' + v->missing_now - 2);
        return "NA";
    }
    double d;
    std::memcpy(&d, record + v->offset, 8);
    char b[48];
    if (v->type >= kTypeDate && form == Form::values) d = sas_date_from_internal(d, v);
    if (v->type >= kTypeDate && form == Form::haven) {
        DateParts p;
        if (date_value_to_parts(d, &p) != 0) return "invalid";
        if (v->type == kTypeDate)
            std::snprintf(b, sizeof b, "%04d-%02d-%02d", p.year, p.month + 1, p.day);
        else if (v->type == kTypeDateTime)
            std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month + 1, p.day, p.hour, p.minute,
                          p.second);
        else
            std::snprintf(b, sizeof b, "%02d:%02d:%02d", p.hour, p.minute, p.second);
        return b;
    }
    std::snprintf(b, sizeof b, "%.15g", d);
    return b;
}

// Our reading of a member in haven's form (with_dictionary) or foreign's (rows only).
std::string our_dump(const std::string &bytes, const char *member, Form form) {
    const bool with_dictionary = form == Form::haven;
    const int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);
    TransferState &t = env->transfer;
    t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "oracle.xpt");
    t.input_format_id = 12;
    std::strcpy(t.input_path, "oracle.xpt");
    mem_general_arena_create(env);
    std::ostringstream out;
    if (guarded(env, -99, [&] { return xpt_open_input(env); }) < 1) {
        KR_CloseEnvironment(handle);
        return "no members";
    }
    if (member != nullptr) xpt_set_member(env, member);
    if (guarded(env, -99, [&] { return xpt_read_dict(env); }) != 0) {
        out << "error " << (t.message != nullptr ? t.message : "");
        KR_CloseEnvironment(handle);
        return out.str();
    }
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        v->selected = 1;
        if (!with_dictionary) continue;
        const char *kind = v->type == kTypeDate       ? "date"
                           : v->type == kTypeDateTime ? "datetime"
                           : v->type == kTypeTime     ? "time"
                           : v->type == kTypeString   ? "chr"
                                                      : "num";
        out << "var\t" << v->name << "\t" << (v->label != nullptr ? v->label : "") << "\t" << kind << "\n";
    }
    std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
    t.record_buffer = record.data();
    int r;
    while ((r = guarded(env, -99, [&] { return xpt_read_record(env); })) == 0) {
        std::string line;
        for (Variable *v = t.variables; v != nullptr; v = v->next) line += (line.empty() && v == t.variables ? "" : "\t") + cell_text(v, record.data(), form);
        out << line << "\n";
    }
    if (r != -1) out << "read error " << (t.message != nullptr ? t.message : "") << "\n";
    t.record_buffer = nullptr;
    KR_CloseEnvironment(handle);
    return out.str();
}

struct XptOracle : testing::Test {
    test::TempDir dir;
    std::string script(const char *name, const char *text) {
        const std::string path = dir.file(name);
        std::ofstream(path) << text;
        return path;
    }
    std::string haven(const std::string &file) {
        const std::string out = dir.file("haven.txt");
        std::remove(out.c_str());
        EXPECT_EQ(run_logged("Rscript '" + script("haven.R", kHavenScript.c_str()) + "' '" + file + "' '" + out + "'",
                             dir.file("haven.log")),
                  0)
            << text_of(dir.file("haven.log"));
        return text_of(out);
    }
    std::string foreign(const std::string &file) {
        const std::string out = dir.file("foreign.txt");
        std::remove(out.c_str());
        EXPECT_EQ(run_logged("Rscript '" + script("foreign.R", kForeignScript) + "' '" + file + "' '" + out + "'",
                             dir.file("foreign.log")),
                  0)
            << text_of(dir.file("foreign.log"));
        return text_of(out);
    }
    std::string korrapin(const std::string &arguments) {
        return std::to_string(std::system((std::string(KR_TOOL_PATH) + " --force " + arguments + " >" +
                                           dir.file("korrapin.log") + " 2>&1")
                                              .c_str()));
    }
};

TEST_F(XptOracle, FilesOfHavenAndReadstatReadAsHavenReadsThem) {
    const std::string make = dir.file("make.R");
    std::ofstream(make) << R"R(
library(haven)
setwd(commandArgs(trailingOnly = TRUE)[1])
df <- data.frame(id = c(1, 2.5, NA, -1e-300, 1e70), s = c("alpha", "", "gamma", "  lead", "x"), stringsAsFactors = FALSE)
df$d <- as.Date(c("2020-01-02", NA, "1959-12-31", "1900-03-01", "2099-12-31"))
df$dt <- as.POSIXct(c("2020-01-02 03:04:05", "1960-01-01 00:00:00", NA, "1970-06-30 23:59:59", "1899-12-31 12:00:00"), tz = "UTC")
df$t <- hms::hms(c(3661, 0, 86399, NA, 45296))
df$wide <- c(strrep("w", 300), "", "b", "c", "d")
attr(df$id, "label") <- "An identifier"
attr(df$s, "label") <- paste(rep("long label", 6), collapse = " ")
names(df)[6] <- "a_rather_long_variable_name_32ch"
write_xpt(df[, 1:5], "v5.xpt", version = 5, name = "FIVE")
write_xpt(df, "v8.xpt", version = 8, name = "eight_with_long_name")
write_xpt(df[0, ], "empty8.xpt", version = 8)
# A format name longer than 8 goes into a LABELV9 record without its period.
small <- data.frame(m = c(1, 2), s = c("a", "b"), stringsAsFactors = FALSE)
attr(small$m, "format.sas") <- "LONGFORMATNAME"
write_xpt(small, "longformat8.xpt", version = 8)
)R";
    ASSERT_EQ(run_logged("Rscript '" + make + "' '" + dir.path() + "'", dir.file("make.log")), 0)
        << text_of(dir.file("make.log"));
    ASSERT_EQ(run_logged("readstat '" + dir.file("v8.xpt") + "' '" + dir.file("copy8.xpt") + "'", dir.file("rs.log")), 0);
    ASSERT_EQ(run_logged("readstat '" KR_TEST_DATA_DIR "/sav/pspp_plain.sav' '" + dir.file("sav8.xpt") + "'",
                         dir.file("rs2.log")),
              0);
    for (const char *name : {"v5.xpt", "v8.xpt", "empty8.xpt", "longformat8.xpt", "copy8.xpt", "sav8.xpt"}) {
        const std::string file = dir.file(name);
        EXPECT_EQ(our_dump(text_of(file), nullptr, Form::haven), haven(file)) << name;
    }
    // The transport files kept beside their script in the tests' data.
    for (const char *name : {"haven_v5.xpt", "haven_v8.xpt", "readstat_v8.xpt"}) {
        const std::string file = std::string(KR_TEST_DATA_DIR "/xpt/") + name;
        EXPECT_EQ(our_dump(text_of(file), nullptr, Form::haven), haven(file)) << name;
    }
}

TEST_F(XptOracle, TwoMembersReadAsForeignListsThem) {
    const std::string file = KR_TEST_DATA_DIR "/xpt/two_members_v5.xpt";
    const std::string bytes = text_of(file);
    const std::string ours = "member FIRST\n" + our_dump(bytes, "first", Form::values) + "member OTHER\n" +
                             our_dump(bytes, "other", Form::values);
    // foreign shows empty strings of version 5 as "", as we deliver missing strings.
    EXPECT_EQ(ours, foreign(file));
    // The command chooses the member.
    ASSERT_EQ(korrapin("--member other '" + file + "' '" + dir.file("other.csv") + "'"), "0")
        << text_of(dir.file("korrapin.log"));
    EXPECT_EQ(text_of(dir.file("other.csv")), "\"k\",\"v\"\r\n\"x\",10\r\n\"yy\",20\r\n");
}

// Our outputs: a builder file with tagged missing values .A-.Z, tiny and huge numbers, dates.
std::string tagged_input() {
    test::XptMember m;
    m.name = "TAGS";
    test::XptVar n;
    n.name = "num";
    test::XptVar s;
    s.name = "text";
    s.numeric = false;
    s.length = 6;
    test::XptVar d;
    d.name = "day";
    d.format = "DATE";
    d.format_width = 9;
    m.vars = {n, s, d};
    for (int i = 0; i < 26; ++i)
        m.rows.push_back({missing(static_cast<char>('A' + i)), "r" + std::to_string(i), ibm(i * 1000.0)});
    m.rows.push_back({ibm(0.1), "tenth", missing('.')});
    m.rows.push_back({ibm(-123456789.125), "neg", ibm(-3653)});
    m.rows.push_back({ibm(1e70), "huge", ibm(0)});
    return test::XptBuilder(8).member(m).build();
}

TEST_F(XptOracle, OurVersionFiveOutputReadsBackEverywhere) {
    const std::string in = dir.file("tags.xpt"), out = dir.file("out5.xpt");
    std::ofstream(in, std::ios::binary) << tagged_input();
    ASSERT_EQ(korrapin("--to sasx '" + in + "' '" + out + "'"), "0") << text_of(dir.file("korrapin.log"));
    const std::string bytes = text_of(out);
    EXPECT_EQ(our_dump(bytes, nullptr, Form::haven), haven(out));
    // foreign and pandas read lettered missing values as NA and dates as SAS day counts.
    const std::string counts = our_dump(bytes, nullptr, Form::values);
    EXPECT_EQ("member TAGS\n" + counts, foreign(out));
    const std::string pandas = dir.file("pandas.txt");
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + script("p.py", kPandasScript) + "' '" + out + "' '" + pandas + "'",
                         dir.file("pandas.log")),
              0)
        << text_of(dir.file("pandas.log"));
    // pandas reads an IBM zero as 16^-65.
    std::string from_pandas = text_of(pandas);
    for (size_t at; (at = from_pandas.find("5.39760534693403e-79")) != std::string::npos;) from_pandas.replace(at, 20, "0");
    EXPECT_EQ(from_pandas, counts);
    // readstat reads it (its copies turn lettered missing values into infinities, so only its
    // reading is checked).
    ASSERT_EQ(run_logged("readstat '" + out + "' '" + dir.file("rs.csv") + "'", dir.file("rs.log")), 0)
        << text_of(dir.file("rs.log"));
    const std::string csv = text_of(dir.file("rs.csv"));
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 30) << csv;
    EXPECT_NE(csv.find("-123456789.125"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"tenth\""), std::string::npos) << csv;
}

TEST_F(XptOracle, OurVersionEightOutputReadsBackInHavenAndReadstat) {
    const std::string make = dir.file("make.R");
    std::ofstream(make) << R"R(
library(haven)
setwd(commandArgs(trailingOnly = TRUE)[1])
df <- data.frame(a_rather_long_variable_name_32ch = c(1, NA, 3), s = c(strrep("z", 300), "", "short"), stringsAsFactors = FALSE)
df$when <- as.POSIXct(c("2001-02-03 04:05:06", NA, "1960-01-01 00:00:01"), tz = "UTC")
attr(df$s, "label") <- paste(rep("A label that is longer than forty bytes.", 3), collapse = " ")
write_sav(df, "in.sav")
)R";
    ASSERT_EQ(run_logged("Rscript '" + make + "' '" + dir.path() + "'", dir.file("make.log")), 0)
        << text_of(dir.file("make.log"));
    const std::string out = dir.file("out8.xpt");
    ASSERT_EQ(korrapin("'" + dir.file("in.sav") + "' '" + out + "'"), "0") << text_of(dir.file("korrapin.log"));
    const std::string ours = our_dump(text_of(out), nullptr, Form::haven);
    EXPECT_EQ(ours, haven(out));
    EXPECT_NE(ours.find(std::string(300, 'z')), std::string::npos);
    EXPECT_NE(ours.find("var\ta_rather_long_variable_name_32ch"), std::string::npos) << ours;
    ASSERT_EQ(run_logged("readstat '" + out + "' '" + dir.file("rs.xpt") + "'", dir.file("rs.log")), 0)
        << text_of(dir.file("rs.log"));
    EXPECT_EQ(our_dump(text_of(dir.file("rs.xpt")), nullptr, Form::haven), haven(dir.file("rs.xpt")));
    // The command reads it back: an empty text of version 8 stays an empty text.
    ASSERT_EQ(korrapin("'" + out + "' '" + dir.file("a.csv") + "'"), "0");
    EXPECT_NE(text_of(dir.file("a.csv")).find("\r\n,\"\",\r\n3,\"short\",1/1/1960 00:00:01\r\n"), std::string::npos)
        << text_of(dir.file("a.csv"));
}

}  // namespace
}  // namespace kr
