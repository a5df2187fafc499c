// CPORT datasets against R haven: no free program writes CPORT libraries, so R haven's write_xpt
// makes a transport file, the builder moves its variables and IBM values into CPORT libraries
// (plain and compressed, short and long layouts), and our reading of each library must show what
// haven's read_xpt shows of the transport file: names, labels, kinds, values, dates and tagged
// missing values.
#include <gtest/gtest.h>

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
#include "formats/sas_library/cport_read.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "support/cport_builder.h"
#include "support/haven_dump.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::CportBuilder;
using test::run_logged;
using test::text_of;

// Writes the transport file, then dumps haven's reading of it: a line per variable (name, label,
// kind), then the rows (numbers with 15 digits, tagged missing values as NA:<tag>, dates in ISO
// form).
const std::string kHavenScript = R"R(
library(haven)
args <- commandArgs(trailingOnly = TRUE)
df <- data.frame(id = c(1, 2.5, NA, 4, -7.25), name = c("alpha", "", "gamma", "d", "a longer text"),
                 stringsAsFactors = FALSE)
df$id[4] <- tagged_na("A")
df$m <- c(1e10, tagged_na("B"), -0.001, 0, 123456789.125)
df$d <- as.Date(c("2020-01-02", NA, "1959-12-31", "1960-01-01", "1800-03-01"))
df$dt <- as.POSIXct(c("2020-01-02 03:04:05", "1960-01-01 00:00:00", NA, "1999-12-31 23:59:59",
                      "1901-06-30 12:00:00"), tz = "UTC")
df$t <- hms::hms(c(3661, 0, 86399, NA, 43200))
attr(df$id, "label") <- "An identifier"
attr(df$name, "label") <- "Name of the thing"
write_xpt(df, args[1], version = 5, name = "ORACLE")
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
for (i in seq_len(nrow(x))) out <- c(out, paste(sapply(cells, `[`, i), collapse = "\t"))
writeLines(out, args[2], useBytes = TRUE)
)R";

// Gives one cell of a record the text the R script prints for it, so the two dumps can be compared
// as plain strings. The text is read up to its NUL, so a string field must be terminated inside
// the record.
std::string cell_text(const Variable *v, const unsigned char *record) {
    if (v->type == kTypeString) return reinterpret_cast<const char *>(record + v->offset);
    // missing_now is 0 for a present value. Codes 2 to 27 carry a tag, 2 giving "NA:a", 3 "NA:b"
    // and 27 "NA:z"; any other non-zero code is a plain NA. This must come before the number is
    // decoded, or a missing cell would be printed as a value.
    if (v->missing_now != 0)
        return v->missing_now >= 2 && v->missing_now <= 27 ? std::string("NA:") + static_cast<char>('a' + v->missing_now - 2)
                                                           : "NA";
    double d;
    // Copied bytewise, so the field's offset need not be aligned for a double.
    std::memcpy(&d, record + v->offset, 8);
    char b[48];
    // Relies on the date, datetime and time types having the highest type codes; what is neither
    // date nor datetime in this branch prints as a time.
    if (v->type >= kTypeDate) {
        DateParts p;
        // The month in DateParts counts from 0, hence the + 1 in the formats below: January is 0
        // and prints as 01.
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
    // The same 15 significant digits as the script's: 1e10 prints as 10000000000 and 123456789.125
    // in full.
    std::snprintf(b, sizeof b, "%.15g", d);
    return b;
}

// Our reading of a library's first dataset in haven's form.
std::string our_dump(const std::string &bytes) {
    const int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);
    TransferState &t = env->transfer;
    t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "oracle.stc");
    t.input_format_id = 49;
    std::strcpy(t.input_path, "oracle.stc");
    mem_general_arena_create(env);
    std::ostringstream out;
    // The dictionary is read only if the open succeeded. Either failure becomes the returned text,
    // so the comparison in the test fails showing the message; it is copied into out before the
    // environment closes.
    if (guarded(env, -99, [&] { return cport_open_input(env); }) != 0 ||
        guarded(env, -99, [&] { return cport_read_dict(env); }) != 0) {
        out << "error " << (t.message != nullptr ? t.message : "");
        KR_CloseEnvironment(handle);
        return out.str();
    }
    // Every variable is marked selected before lay_out_record computes the layout the rows are
    // read with.
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        v->selected = 1;
        const char *kind = v->type == kTypeDate       ? "date"
                           : v->type == kTypeDateTime ? "datetime"
                           : v->type == kTypeTime     ? "time"
                           : v->type == kTypeString   ? "chr"
                                                      : "num";
        // Same fields and tabs as the script's "var" lines; a variable without a label gives an
        // empty field on both sides.
        out << "var\t" << v->name << "\t" << (v->label != nullptr ? v->label : "") << "\t" << kind << "\n";
    }
    std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
    // The reader fills this one buffer on each call, so a row must be turned into text before the
    // next read.
    t.record_buffer = record.data();
    int r;
    // 0 means a row was read and -1 the end of the data; any other code adds an error line after
    // the rows already printed.
    while ((r = guarded(env, -99, [&] { return cport_read_record(env); })) == 0) {
        std::string line;
        for (Variable *v = t.variables; v != nullptr; v = v->next)
            line += (v == t.variables ? "" : "\t") + cell_text(v, record.data());
        out << line << "\n";
    }
    if (r != -1) out << "read error " << (t.message != nullptr ? t.message : "") << "\n";
    // The buffer belongs to the local vector, so the environment lets go of it before it is
    // closed.
    t.record_buffer = nullptr;
    KR_CloseEnvironment(handle);
    return out.str();
}

TEST(CportOracle, DatasetsReadAsHavenReadsTheirTransportFile) {
    test::TempDir dir;
    const std::string xpt = dir.file("haven.xpt"), dump = dir.file("haven.txt"), script = dir.file("haven.R");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Rscript starts.
    std::ofstream(script) << kHavenScript;
    ASSERT_EQ(run_logged("Rscript '" + script + "' '" + xpt + "' '" + dump + "'", dir.file("haven.log")), 0)
        << text_of(dir.file("haven.log"));
    const std::string haven = text_of(dump);
    // Proves that a tag survived haven's own writing and reading; without one, the comparison
    // would say nothing about tagged missing values.
    ASSERT_NE(haven.find("NA:a"), std::string::npos) << haven;
    const test::CportDataset dataset = CportBuilder::from_xpt(text_of(xpt));
    ASSERT_EQ(dataset.rows.size(), 5u);
    // Four libraries hold the same dataset, each release plain and compressed, and all must give
    // the one haven dump.
    for (const char *release : {"9.4", "8.2"})
        for (bool compressed : {false, true}) {
            CportBuilder b(release, compressed);
            b.dataset(dataset);
            EXPECT_EQ(our_dump(b.build()), haven) << release << (compressed ? " compressed" : " plain");
        }
}

}  // namespace
}  // namespace kr
