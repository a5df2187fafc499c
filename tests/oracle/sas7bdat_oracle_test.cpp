// SAS 7-9 datasets read by us and by R haven (read_sas) and pandas (read_sas): the files of
// tests/data/sas7bdat (made by haven, readstat and SAS) and datasets of our byte builder on every
// IEEE platform, plain and compressed. Each side prints the same canonical dump: the dataset
// label, one line per variable (name, label, format, kind) and one line per row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "korrapin.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "support/haven_dump.h"
#include "support/oracle_files.h"
#include "support/sas7bdat_builder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

// haven: numbers with 15 digits, lettered missing values as NA:<tag>, dates in ISO form.
const std::string kHavenScript = R"R(
library(haven)
args <- commandArgs(trailingOnly = TRUE)
x <- read_sas(args[1])
out <- c(paste0("label\t", ifelse(is.null(attr(x, "label")), "", attr(x, "label"))))
)R" +
                                  test::haven_dump_lines(test::HavenHours::kOfTheDay);

// pandas: the values only (it drops formats of other writers' files), dates as the counts SAS
// stores; NaN and empty strings as NA.
const char kPandasScript[] = R"PY(
import sys, math
import pandas as pd
from pandas.io.sas.sas7bdat import SAS7BDATReader
with SAS7BDATReader(sys.argv[1], convert_dates=False, encoding="utf-8") as reader:
    x = reader.read()
with open(sys.argv[2], "w") as out:
    for row in x.itertuples(index=False):
        cells = []
        for v in row:
            if isinstance(v, float):
                cells.append("NA" if math.isnan(v) else "%.15g" % v)
            elif v is None or v is pd.NaT or (isinstance(v, str) and v == ""):
                cells.append("NA")
            else:
                cells.append(str(v))
        out.write("\t".join(cells) + "\n")
)PY";

// Fifteen significant digits, the precision the peer scripts print with, so that equal doubles
// give equal text.
std::string number_text(double d) {
    char b[40];
    std::snprintf(b, sizeof b, "%.15g", d);
    return b;
}

// Takes our internal date value, not a SAS count. The month is counted from 0, hence the + 1, and
// a type other than date or datetime prints as a time of day. A value that cannot be split becomes
// "invalid", which then shows up as a difference between the dumps.
std::string date_text(double value, int type) {
    DateParts p;
    if (date_value_to_parts(value, &p) != 0) return "invalid";
    char b[40];
    if (type == kTypeDate)
        std::snprintf(b, sizeof b, "%04d-%02d-%02d", p.year, p.month + 1, p.day);
    else if (type == kTypeDateTime)
        std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month + 1, p.day, p.hour, p.minute,
                      p.second);
    else
        std::snprintf(b, sizeof b, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    return b;
}

// Our dump of a file: haven's form, or pandas' (values only, dates as SAS counts).
std::string our_dump(const std::string &bytes, bool pandas) {
    const int handle = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(handle);
    TransferState &t = env->transfer;
    // The reader works on the caller's bytes in memory, and these outlive the environment, which
    // is closed before the function returns.
    t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "oracle.sas7bdat");
    t.input_format_id = 38;
    std::strcpy(t.input_path, "oracle.sas7bdat");
    mem_general_arena_create(env);
    std::ostringstream out;
    // A dictionary that cannot be read makes the whole dump one "error" text, so the comparison
    // fails with our message in view. The message is copied into out before the environment is
    // closed.
    if (guarded(env, -99, [&] { return sas7_read_dict(env); }) != 0) {
        out << "error " << (t.message != nullptr ? t.message : "");
        KR_CloseEnvironment(handle);
        return out.str();
    }
    if (!pandas) {
        out << "label\t" << (t.file_label != nullptr ? t.file_label : "") << "\n";
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            const std::string format = v->native_format_full != nullptr ? v->native_format_full : "";
            const char *kind = v->type == kTypeString ? "chr" : v->type == kTypeDate ? "date"
                               : v->type == kTypeDateTime ? "datetime" : v->type == kTypeTime ? "time" : "num";
            out << "var\t" << v->name << "\t" << (v->label != nullptr ? v->label : "") << "\t" << format << "\t" << kind
                << "\n";
        }
    }
    // The order counts: all variables are selected before lay_out_record runs, the record is sized
    // from its result, and the offsets are used only after that.
    for (Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
    std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
    t.record_buffer = record.data();
    for (;;) {
        // Cleared for each row, so that bytes left from the row before cannot be taken for part of
        // a shorter text in this one.
        std::fill(record.begin(), record.end(), 0);
        // 0 is a row and -1 the end of the data. Anything else adds an error line after the rows
        // read so far, so a failure late in the file shows as a difference too.
        const int r = guarded(env, -99, [&] { return sas7_read_record(env); });
        if (r == -1) break;
        if (r != 0) {
            out << "error " << (t.message != nullptr ? t.message : "") << "\n";
            break;
        }
        std::string line;
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            if (v != t.variables) line += "\t";
            const unsigned char *slot = record.data() + v->offset;
            if (v->type == kTypeString) {
                const std::string s = reinterpret_cast<const char *>(slot);
                line += pandas && s.empty() ? "NA" : s;
                continue;
            }
            if (v->missing_now != kMissingNone) {
                // pandas has a single missing value and haven gives no tags for dates and times,
                // so these are plain NA. The comparison with kTypeDate relies on the time and
                // datetime types not being numbered below it. Letters start at code 2: 2 gives
                // NA:a and 27 gives NA:z.
                if (pandas || v->missing_now == kMissingSystem || v->type >= kTypeDate) line += "NA";
                else if (v->missing_now == kMissingUnderscore) line += "NA:_";
                else line += std::string("NA:") + static_cast<char>('a' + v->missing_now - 2);
                continue;
            }
            double d = 0;
            // Copied bytewise, as the slot need not be aligned for a double.
            std::memcpy(&d, slot, 8);
            // The pandas script prints the stored count, so the internal value is turned back into
            // days or seconds; rounding drops any fraction that the conversion leaves.
            if (v->type >= kTypeDate && pandas) line += number_text(std::round(sas_date_from_internal(d, v)));
            else if (v->type >= kTypeDate) line += date_text(d, v->type);
            else line += number_text(d);
        }
        out << line << "\n";
    }
    KR_CloseEnvironment(handle);
    return out.str();
}

// Runs one script on one file and returns what it wrote to the path given as its second argument.
// Script, output and log are named after the case, so a run that fails cannot pick up the output
// of another case. A failing command is recorded with its log but does not stop the test; callers
// check for an empty result.
std::string run_peer(const test::TempDir &dir, const char *script, const char *program, const std::string &file,
                     const std::string &name) {
    // "Rscript --vanilla" starts with R and gets .R; "/usr/bin/python3" starts with a slash and
    // gets .py.
    const std::string script_path = dir.file(name + (program[0] == 'R' ? ".R" : ".py"));
    std::ofstream(script_path) << script;
    const std::string out = dir.file(name + ".out");
    const std::string command = std::string(program) + " '" + script_path + "' '" + file + "' '" + out + "'";
    EXPECT_EQ(test::run_logged(command, dir.file(name + ".log")), 0)
        << command << "\n" << test::text_of(dir.file(name + ".log"));
    return test::text_of(out);
}

const char *const kFixtures[] = {
    "haven.sas7bdat",           "readstat_from_pspp.sas7bdat", "readstat_32_plain.sas7bdat",
    "readstat_32_rle.sas7bdat", "readstat_64_plain.sas7bdat",  "readstat_64_rle.sas7bdat",
    "iris.sas7bdat",            "readstat_label_past_256.sas7bdat",
};

TEST(Sas7bdatOracle, FixturesReadAsHavenReadsThem) {
    test::TempDir dir;
    for (const char *name : kFixtures) {
        const std::string path = std::string(KR_TEST_DATA_DIR) + "/sas7bdat/" + name;
        const std::string ours = our_dump(test::text_of(path), false);
        const std::string theirs = run_peer(dir, kHavenScript.c_str(), "Rscript --vanilla", path, name);
        ASSERT_FALSE(theirs.empty()) << name;
        EXPECT_EQ(ours, theirs) << name;
    }
}

TEST(Sas7bdatOracle, FixturesReadAsPandasReadsThem) {
    test::TempDir dir;
    for (const char *name : kFixtures) {
        const std::string path = std::string(KR_TEST_DATA_DIR) + "/sas7bdat/" + name;
        const std::string theirs = run_peer(dir, kPandasScript, "/usr/bin/python3", path, name);
        // The pandas dump has no header, so a file without rows gives an empty text on our side.
        // Without this check a peer that printed nothing would agree with it.
        ASSERT_FALSE(theirs.empty()) << name;
        EXPECT_EQ(our_dump(test::text_of(path), true), theirs) << name;
    }
}

TEST(Sas7bdatOracle, BuiltDatasetsOfEveryIeeePlatformReadAsPandasReadsThem) {
    test::TempDir dir;
    // Nine platforms by three compressions make 27 datasets, each from a new builder so that
    // columns and rows do not pile up.
    for (int platform : {1, 2, 3, 4, 5, 7, 8, 9, 10})
        for (int compression : {0, 1, 2}) {
            test::Sas7Builder b;
            b.platform = platform;
            b.compression = compression;
            // The three-byte number keeps 13 significant bits, so its values must be short in
            // binary: i * 256 goes up to 30464 and needs 7.
            b.column("n", true, 8, "BEST").column("three", true, 3).column("s", false, 20, "$CHAR", "A string");
            b.column("d", true, 8, "DATE").column("dt", true, 8, "DATETIME");
            // Row 4 has a missing n and the text "4"; row 5 has -52.75 and "text  5", whose inner
            // blanks must survive. The days run from -3000 to 8543, on both sides of 1960.
            for (int i = 0; i < 120; ++i)
                b.row({i % 9 == 4 ? test::Sas7Value(test::Sas7Missing{1}) : test::Sas7Value(i * 1.5 - 60.25),
                       double(i * 256), std::string(i % 4 == 0 ? "" : "text  ") + std::to_string(i),
                       double(i * 97 - 3000), double(i) * 86400.0 * 13 + 3601});
            const std::string file = dir.file("built.sas7bdat");
            std::ofstream(file, std::ios::binary) << b.build();
            const std::string name = "built_" + std::to_string(platform) + "_" + std::to_string(compression);
            const std::string theirs = run_peer(dir, kPandasScript, "/usr/bin/python3", file, name);
            ASSERT_FALSE(theirs.empty()) << name;
            // build() is called a second time here, so it must give the same bytes as those
            // written to the file.
            EXPECT_EQ(our_dump(b.build(), true), theirs) << name;
        }
}

}  // namespace
}  // namespace kr
