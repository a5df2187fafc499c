// SAS 7-9 datasets and transport files of R haven (write_sas, write_xpt versions 5 and 8) and of
// the readstat command at their edges: long names, labels, display formats with widths and
// decimals, dates before 1582 and after 9000, durations past a day, lettered missing values,
// texts beyond ASCII and of thousands of bytes, no rows, many columns. We must read them as haven
// reads them; and what we write from them must read in haven as the source does.
#include <gtest/gtest.h>

#include <cctype>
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
#include "formats/sas/sas7bdat_read.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas_library/xpt_read.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "support/haven_dump.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::run_logged;
using test::text_of;

// The peer's files: every edge in one dataset, cut to what each transport version holds.
const char kMakeScript[] = R"R(
library(haven)
setwd(commandArgs(trailingOnly = TRUE)[1])
n <- 30
df <- data.frame(id = c(1:28, 1.5, -0.25))
df$tagged <- c(tagged_na(c(LETTERS[1:25], "_")), 3.25, NA, 7, 8)
df$a_long_variable_name_of_32_chars <- seq_len(n) * 1000.5
df$d <- as.Date(c("1582-10-15", "1700-02-28", "1959-12-31", "9999-12-31", "1960-01-01", rep("2024-02-29", 24), NA))
df$dt <- as.POSIXct(c("1800-01-01 00:00:00", "2300-06-30 12:34:56", "1959-12-31 23:59:59", NA,
                      rep("2001-09-09 01:46:40", 26)), tz = "UTC")
df$t <- hms::hms(c(0, 86399, 90000, NA, 360000, rep(45296, 25)))
df$money <- c(1234567.891, -5, NA, rep(0.01, 27))
df$comma <- c(1e9, 12.345, rep(NA, 28))
df$best <- c(pi, 1/3, 1e-10, 1e15, -2^-40, rep(2, 25))
df$s <- c("caf\u00e9 \u00fc \u20ac", "", "  lead", "trail  ", rep("x", 26))
df$long <- c(strrep("L", 5000), strrep("\u00e9", 1000), paste0(strrep("a", 199), "\u00e9"), rep("", 27))
attr(df$id, "label") <- "Identifier"
attr(df$tagged, "label") <- "Lettered missing values, \u00fcmlaut"
attr(df$a_long_variable_name_of_32_chars, "label") <- paste(rep("A label past 256 bytes.", 12), collapse = " ")
attr(df$d, "format.sas") <- "DATE9"
attr(df$dt, "format.sas") <- "DATETIME20"
attr(df$t, "format.sas") <- "TIME8"
attr(df$money, "format.sas") <- "DOLLAR12.2"
attr(df$comma, "format.sas") <- "COMMA12.2"
attr(df$best, "format.sas") <- "BEST12"
attr(df$s, "format.sas") <- "$CHAR20"
# No rows, with the columns' labels and formats.
none <- function(x) { e <- x[0, ]; for (n in names(x)) attributes(e[[n]]) <- attributes(x[[n]]); e }
write_sas(df, "edges.sas7bdat")
write_sas(none(df), "norows.sas7bdat")
df8 <- df
df8$long <- c(strrep("L", 300), strrep("\u00e9", 150), df$long[3:n])
write_xpt(df8, "edges8.xpt", version = 8, name = "edges_long_member")
write_xpt(none(df8), "norows8.xpt", version = 8)
df5 <- df8[, c("id", "tagged", "d", "dt", "t", "money", "comma", "best", "s", "long")]
df5$long <- c(strrep("L", 200), strrep("\u00e9", 100), paste0(strrep("a", 198), "\u00e9"), df$long[4:n])
attr(df5$id, "label") <- "Identifier, forty bytes of label at most"
write_xpt(df5, "edges5.xpt", version = 5, name = "EDGES")
write_xpt(none(df5), "norows5.xpt", version = 5)
wide <- as.data.frame(setNames(lapply(1:1500, function(i) c(i, i + 0.5, NA)), sprintf("column_number_%04d", 1:1500)))
wide$txt <- c("a", "b", "c")
write_sas(wide, "wide.sas7bdat")
write_xpt(wide, "wide8.xpt", version = 8)
write_sav(df[, c("id", "a_long_variable_name_of_32_chars", "d", "dt", "money", "s")], "forreadstat.sav")
)R";

// haven: the dataset label and size, one line per variable (name, label, SAS format, kind), one
// per row; numbers with 15 digits, lettered missing values as NA:<tag>, dates in ISO form, times
// as hours past 24.
const std::string kHavenScript = R"R(
library(haven)
args <- commandArgs(trailingOnly = TRUE)
f <- args[1]
x <- if (grepl("xpt$", f)) read_xpt(f) else read_sas(f)
lab <- attr(x, "label")
out <- c(paste0("label\t", ifelse(is.null(lab), "", lab)), paste0("dim\t", nrow(x), "\t", ncol(x)))
)R" +
                                  test::haven_dump_lines(test::HavenHours::kPastADay);

std::string cell_text(const Variable *v, const unsigned char *record) {
    if (v->type == kTypeString) return v->missing_now != 0 ? "" : reinterpret_cast<const char *>(record + v->offset);
    if (v->missing_now != kMissingNone) {
        if (v->missing_now == kMissingSystem || v->type >= kTypeDate) return "NA";
        if (v->missing_now == kMissingUnderscore) return "NA:_";
        return std::string("NA:") + static_cast<char>('a' + v->missing_now - 2);
    }
    double d;
    std::memcpy(&d, record + v->offset, 8);
    char b[64];
    if (v->type >= kTypeDate) {
        DateParts p;
        if (date_value_to_parts(d, &p) != 0) return "invalid";
        if (v->type == kTypeDate)
            std::snprintf(b, sizeof b, "%04d-%02d-%02d", p.year, p.month + 1, p.day);
        else if (v->type == kTypeDateTime)
            std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month + 1, p.day, p.hour, p.minute,
                          p.second);
        else {
            const long long seconds = std::llround(sas_date_from_internal(d, v));
            std::snprintf(b, sizeof b, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
        }
        return b;
    }
    std::snprintf(b, sizeof b, "%.15g", d);
    return b;
}

// Our reading in haven's form; transport files by their extension.
std::string our_dump(const std::string &path) {
    const std::string bytes = text_of(path);
    const bool xpt = path.ends_with(".xpt");
    const int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);
    TransferState &t = env->transfer;
    t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "oracle");
    t.input_format_id = xpt ? 12 : 38;
    std::strcpy(t.input_path, xpt ? "oracle.xpt" : "oracle.sas7bdat");
    mem_general_arena_create(env);
    std::ostringstream out;
    const int dict = guarded(env, -99, [&] {
        if (!xpt) return sas7_read_dict(env);
        if (xpt_open_input(env) < 1) return -1;
        return xpt_read_dict(env);
    });
    if (dict != 0) {
        out << "error " << (t.message != nullptr ? t.message : "");
        KR_CloseEnvironment(handle);
        return out.str();
    }
    int count = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) ++count;
    out << "label\t" << (t.file_label != nullptr ? t.file_label : "") << "\n";
    std::ostringstream vars;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        v->selected = 1;
        const char *kind = v->type == kTypeString ? "chr" : v->type == kTypeDate ? "date"
                           : v->type == kTypeDateTime ? "datetime" : v->type == kTypeTime ? "time" : "num";
        // The format as haven shows it: of a transport file the name, width and decimals; of a
        // dataset (of the 32-bit layouts written here) the name alone.
        std::string format = v->native_format_full != nullptr ? v->native_format_full : "";
        if (xpt && v->column_format_info1 > 0) format += std::to_string(v->column_format_info1);
        if (xpt && v->column_format_info2 > 0) format += "." + std::to_string(v->column_format_info2);
        vars << "var\t" << v->name << "\t" << (v->label != nullptr ? v->label : "") << "\t" << format << "\t" << kind
             << "\n";
    }
    std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
    t.record_buffer = record.data();
    std::ostringstream rows;
    int n = 0, r;
    for (;;) {
        std::fill(record.begin(), record.end(), 0);
        r = guarded(env, -99, [&] { return xpt ? xpt_read_record(env) : sas7_read_record(env); });
        if (r != 0) break;
        ++n;
        std::string line;
        for (Variable *v = t.variables; v != nullptr; v = v->next)
            line += (v == t.variables ? "" : "\t") + cell_text(v, record.data());
        rows << line << "\n";
    }
    if (r != -1) rows << "read error " << (t.message != nullptr ? t.message : "") << "\n";
    out << "dim\t" << n << "\t" << count << "\n" << vars.str() << rows.str();
    t.record_buffer = nullptr;
    KR_CloseEnvironment(handle);
    return out.str();
}

struct SasPeerEdges : testing::Test {
    static test::TempDir *dir;
    static void SetUpTestSuite() {
        dir = new test::TempDir;
        const std::string make = dir->file("make.R");
        std::ofstream(make) << kMakeScript;
        ASSERT_EQ(run_logged("Rscript --vanilla '" + make + "' '" + dir->path() + "'", dir->file("make.log")), 0)
            << text_of(dir->file("make.log"));
        std::ofstream(dir->file("haven.R")) << kHavenScript;
    }
    static void TearDownTestSuite() {
        if (std::getenv("KR_KEEP") != nullptr) return;
        delete dir;
        dir = nullptr;
    }
    std::string haven(const std::string &file) {
        const std::string out = file + ".haven";
        std::remove(out.c_str());
        EXPECT_EQ(run_logged("Rscript --vanilla '" + dir->file("haven.R") + "' '" + file + "' '" + out + "'",
                             dir->file("haven.log")),
                  0)
            << file << "\n" << text_of(dir->file("haven.log"));
        return text_of(out);
    }
    int korrapin(const std::string &arguments) {
        return std::system(
            (std::string(KR_TOOL_PATH) + " --force " + arguments + " >" + dir->file("korrapin.log") + " 2>&1").c_str());
    }
};
test::TempDir *SasPeerEdges::dir = nullptr;

TEST_F(SasPeerEdges, PeerFilesReadAsHavenReadsThem) {
    ASSERT_EQ(run_logged("readstat '" + dir->file("forreadstat.sav") + "' '" + dir->file("readstat.sas7bdat") + "'",
                         dir->file("rs1.log")),
              0);
    ASSERT_EQ(run_logged("readstat '" + dir->file("forreadstat.sav") + "' '" + dir->file("readstat.xpt") + "'",
                         dir->file("rs2.log")),
              0);
    for (const char *name : {"edges.sas7bdat", "norows.sas7bdat", "wide.sas7bdat", "edges8.xpt", "norows8.xpt",
                             "edges5.xpt", "norows5.xpt", "wide8.xpt", "readstat.sas7bdat", "readstat.xpt"}) {
        const std::string file = dir->file(name);
        const std::string ours = our_dump(file);
        std::ofstream(file + ".ours") << ours;
        EXPECT_EQ(ours, haven(file)) << name;
    }
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// What we write from the peer's files reads in haven as the source does: SAS 7-9 and transport
// version 8 hold every edge; version 5 the files of version 5. Compared without what the formats
// may change by design: the case of names (version 5 writes them in capitals), the widths of
// display formats (haven shows them for some layouts only), BEST, the default display of numbers,
// which a transport output names; trailing blanks of texts, which SAS pads with; the dataset label
// an output without one gets.
std::string comparable(const std::string &dump) {
    std::istringstream in(dump);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.starts_with("label\t")) continue;
        std::vector<std::string> cells;
        for (size_t at = 0;;) {
            const size_t tab = line.find('\t', at);
            cells.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        if (cells[0] == "var" && cells.size() == 5) {
            for (char &c : cells[1]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string &format = cells[3];
            while (!format.empty() && (std::isdigit(static_cast<unsigned char>(format.back())) || format.back() == '.'))
                format.pop_back();
            if (format == "BEST") format.clear();
        } else {
            for (std::string &c : cells)
                while (!c.empty() && c.back() == ' ') c.pop_back();
        }
        for (size_t i = 0; i < cells.size(); ++i) out += (i == 0 ? "" : "\t") + cells[i];
        out += "\n";
    }
    return out;
}

TEST_F(SasPeerEdges, OurOutputsReadInHavenAsTheSourceDoes) {
    struct Case {
        const char *source, *to, *output;
    };
    const Case cases[] = {
        {"edges.sas7bdat", "sas9", "a.sas7bdat"},  {"edges.sas7bdat", "sasx8", "b.xpt"},
        {"edges8.xpt", "sasx8", "c.xpt"},          {"edges8.xpt", "sas9", "d.sas7bdat"},
        {"edges5.xpt", "sasx", "e.xpt"},           {"edges5.xpt", "sas9", "f.sas7bdat"},
        {"norows.sas7bdat", "sas9", "g.sas7bdat"}, {"norows5.xpt", "sasx", "h.xpt"},
        {"wide.sas7bdat", "sas9", "i.sas7bdat"},   {"wide8.xpt", "sasx8", "j.xpt"},
    };
    for (const Case &c : cases) {
        const std::string out = dir->file(c.output);
        ASSERT_EQ(korrapin(std::string("--to ") + c.to + " '" + dir->file(c.source) + "' '" + out + "'"), 0)
            << c.source << " " << c.to << "\n" << text_of(dir->file("korrapin.log"));
        const std::string theirs = haven(out);
        const std::string source = comparable(haven(dir->file(c.source)));
        std::ofstream(out + ".cmp") << comparable(theirs) << "====\n" << source;
        EXPECT_EQ(comparable(theirs), source) << c.source << " -> " << c.to;
        // And we read our output as haven does, formats and all.
        const std::string ours = our_dump(out);
        std::ofstream(out + ".ours") << ours;
        EXPECT_EQ(ours, theirs) << c.output;
    }
}

}  // namespace
}  // namespace kr
