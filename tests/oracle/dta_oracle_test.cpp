// Stata datasets written by pandas and by R (haven) are read as those programs read them: names,
// labels, value labels, lettered missing values, dates and strLs, compared value for value with
// pandas' read_stata; the files also convert to CSV and to an SPSS file in one call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "tests/support/oracle_files.h"
#include "tests/support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

// Keeps one dump item on one line with tabs free to part the fields. The backslash must be doubled
// too, or a text holding a backslash and a "t" would look like an escaped tab: a tab becomes \t,
// while those two characters become \\t.
std::string escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// What the reader found, one item per line, for the checking script.
std::string dump(const std::string &path, const char *encoding, std::string &error, const char *member = nullptr) {
    // Leaves error untouched on success. On failure it fills error and returns an empty string,
    // since nothing is added to out before the reader is ready.
    const int h = KR_OpenEnvironment();
    // A null encoding sets no option and leaves the choice to the reader. The option is set before
    // the file is opened and its texts are read.
    if (encoding != nullptr) KR_SetOptionStrStr(h, "in-encoding", encoding, 0);
    std::string out;
    // With a member name the path is opened as type 91, an archive, and the member is chosen
    // before its dictionary is read; without one it is a plain type 14 file. The steps depend on
    // one another in this order, and the chain stops at the first that fails. KR_ReadDict fails
    // only below zero, the other calls on anything but zero.
    if (KR_OpenInputFile(h, member != nullptr ? 91 : 14, path.c_str()) != 0 ||
        (member != nullptr && KR_SetMember(h, member) != 0) || KR_ReadDict(h) < 0 || KR_InitReadOnly(h) != 0) {
        // The message is fetched while the handle is still open, and the handle is closed on this
        // path as well.
        error = KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        return out;
    }
    // The dump looks at the reader's own state instead of going through the public calls. These
    // pointers belong to the open environment, so everything needed is copied into out before it
    // is closed.
    kr::Environment *env = kr::env_lookup(h);
    const kr::TransferState &t = env->transfer;
    if (t.file_label != nullptr) out += "label\t" + escape(t.file_label) + "\n";
    for (const kr::LabelNode *a = t.dataset_attributes; a != nullptr; a = a->next)
        out += "attr\t_dta\t" + escape(a->label) + "\t" + escape(a->value_text) + "\n";
    const int n = t.variable_count;
    for (int i = 0; i < n; ++i) {
        const kr::Variable *v = kr::var_at(env, i);
        // The type is written as its number, and a variable without a label gets an empty last
        // field, so a "var" line has the same four fields either way.
        out += "var\t" + escape(v->name) + "\t" + std::to_string(v->type) + "\t" +
               escape(v->label != nullptr ? v->label : "") + "\n";
        // Labels of numbers and labels of missing codes share one array, so the loop runs over the
        // sum of both counts. missing_code tells the two kinds apart.
        for (uint32_t k = 0; k < uint32_t{v->label_count} + v->missing_label_count; ++k) {
            const kr::ValueLabel &l = v->labels[k];
            char value[64];
            // A labelled missing code is written as its text, such as ".a", and a labelled number
            // without decimals, so 5.0 becomes "5". Stata attaches value labels to whole numbers
            // only, so no fraction is lost.
            if (l.missing_code != 0) std::snprintf(value, sizeof value, "%s", kr::missing_code_text(l.missing_code, true));
            else std::snprintf(value, sizeof value, "%.0f", l.value);
            out += "vl\t" + escape(v->name) + "\t" + value + "\t" + escape(l.label) + "\n";
        }
        for (const kr::LabelNode *a = v->extended_attributes; a != nullptr; a = a->next)
            out += "attr\t" + escape(v->name) + "\t" + escape(a->label) + "\t" + escape(a->value_text) + "\n";
    }
    // Rows are counted from 0, as in a pandas index: the third record of a file appears as "row",
    // 2. Any result other than 0 ends the loop.
    for (int row = 0; KR_ReadRecord(h) == 0; ++row) {
        for (int i = 0; i < n; ++i) {
            const kr::Variable *v = kr::var_at(env, i);
            const unsigned char *slot = t.record_buffer + v->offset;
            std::string kind, text;
            // missing_now describes the record just read and is asked before the slot, so a
            // missing value is reported by its code whatever the slot holds. This goes for strings
            // as well as numbers.
            if (v->missing_now != 0) {
                kind = "missing";
                text = kr::missing_code_text(v->missing_now, true);
            } else if (v->type == kr::kTypeString) {
                kind = "string";
                // The text is taken up to its first zero byte, so this relies on the reader ending
                // strings with one.
                text = reinterpret_cast<const char *>(slot);
            } else {
                double d;
                // The slot is an offset into a byte buffer and need not be aligned for a double,
                // so the bytes are copied instead of read through a cast pointer.
                std::memcpy(&d, slot, 8);
                char number[64];
                // Seventeen significant digits are enough to get the same double back: 0.1 is
                // written as 0.10000000000000001. Fewer digits could hide a difference of the last
                // bits or invent one.
                std::snprintf(number, sizeof number, "%.17g", d);
                kind = "number";
                text = number;
            }
            out += "row\t" + std::to_string(row) + "\t" + escape(v->name) + "\t" + kind + "\t" + escape(text) + "\n";
        }
    }
    KR_CloseEnvironment(h);
    return out;
}

const char kPandasWriter[] = R"PY(
import sys, datetime as dt
import numpy as np, pandas as pd
out = sys.argv[1]
n = 6
base = pd.DataFrame({
    "id": np.arange(1, n + 1, dtype=np.int32),
    "small": pd.Series([1, -3, 100, 0, 5, 7], dtype=np.int8),
    "mid": pd.Series([300, -300, 0, 1, 2, 32000], dtype=np.int16),
    "ratio": pd.Series([0.5, -1.25, np.nan, 3.0, 1e-3, 2.5], dtype=np.float32),
    "amount": [1.5, np.nan, -2.25, 1e100, 0.0, 123456.789],
    "city": ["Oslo", "Bergen", "", "Troms\u00f8", "Z\u00fcrich", "x"],
    "day": pd.to_datetime(["2020-01-31", "1959-12-24", None, "1960-01-01", "2000-02-29", "1900-03-01"]),
    "stamp": pd.to_datetime(["2020-01-31 10:30:15.250", "1959-12-24 23:59:59", None, "1960-01-01", "2038-01-19 03:14:07", "1972-07-01"]),
})
for unit in ["tw", "tm", "tq", "th", "ty"]:
    base[unit] = pd.to_datetime(["2020-01-01", "1959-01-01", "1960-01-01", "1999-07-01", "2001-10-01", "1960-04-01"])
dates = {"day": "td", "stamp": "tc", "tw": "tw", "tm": "tm", "tq": "tq", "th": "th", "ty": "ty"}
labels = {"small": {1: "one", 5: "five"}, "mid": {0: "zero"}}
varlabels = {"id": "Identifier", "city": "City of birth", "amount": "Amount paid"}
ascii = base.copy()
ascii["city"] = ["Oslo", "Bergen", "", "Tromso", "Zurich", "x"]
for version in [114, 117, 118, 119]:
    frame = base if version >= 118 else base.copy()
    kw = dict(write_index=False, convert_dates=dates, variable_labels=varlabels, data_label="Pandas data",
              version=version, value_labels=labels)
    frame.to_stata("%s/pandas_%d.dta" % (out, version), **kw)
    ascii.to_stata("%s/pandas_%d_msf.dta" % (out, version), byteorder=">", **kw)
for version in [117, 118, 119]:
    s = pd.DataFrame({"k": [1, 2, 3, 4], "note": ["a long note " * 30, "", "short", "a long note " * 30]})
    s.to_stata("%s/pandas_strl_%d.dta" % (out, version), write_index=False, version=version, convert_strl=["note"])
)PY";

// The six values of xv are 1, 2, .a, .z, a plain missing value and 3, and only .a has a label
// among the missing ones. The long text has 200 characters in the older versions, whose fixed
// strings hold at most 244, and 3000 from version 13 on. The loop must run upwards, since df keeps
// the longer text once it is set.
const char kHavenWriter[] = R"R(
suppressMessages(library(haven))
out <- commandArgs(trailingOnly = TRUE)[1]
x <- labelled(c(1, 2, tagged_na("a"), tagged_na("z"), NA, 3), c(one = 1, two = 2, "not asked" = tagged_na("a")),
              label = "With tagged missing values")
df <- data.frame(id = 1:6, xv = x, sv = c("a", "bb", "", "dddd", "e", "f"),
                 dv = as.Date(c("2020-01-31", "1959-12-24", NA, "1960-01-01", "2000-02-29", "1900-03-01")),
                 tv = as.POSIXct(c("2020-01-31 10:30:15", "1959-12-24 23:59:59", NA, "1960-01-01 00:00:00",
                                  "2038-01-19 03:14:07", "1972-07-01 00:00:00"), tz = "UTC"),
                 txt = c(strrep("x", 200), "y", "", "z", strrep("w", 10), "v"), stringsAsFactors = FALSE)
attr(df, "label") <- "Haven data"
for (v in 8:15) {
  # From version 13 the long text is a strL.
  if (v >= 13) df$txt[1] <- strrep("x", 3000)
  write_dta(df, file.path(out, sprintf("haven_%d.dta", v)), version = v, strl_threshold = 100)
}
)R";

// Each test gets a fresh directory with the checking script in it. A test first writes its
// datasets there with another program, then calls check(), which dumps what our reader found and
// lets the script compare that with what pandas reads.
class DtaOracle : public testing::Test {
  protected:
    kr::test::TempDir dir;

    void SetUp() override {
        // The stream is a temporary, closed at the end of the statement, so the script is complete
        // on disk before a command runs it. The other scripts and the dumps are written the same
        // way for the same reason.
        std::ofstream(dir.file("check.py")) << text_of(KR_TEST_DATA_DIR "/../oracle/dta_check.py");
    }

    // The file as pandas reads it; a member of a frameset is compared with the dataset it holds.
    void check(const std::string &file, const char *encoding, const char *mode = "text",
               const char *frameset = nullptr) {
        // file is a name inside the test directory, not a full path. With a frameset the member's
        // name is the file name up to its first dot, so "sales.dta" reads member "sales" from the
        // archive, while pandas below still reads the loose sales.dta.
        std::string error;
        const std::string read = frameset != nullptr ? dump(dir.file(frameset), encoding, error, file.substr(0, file.find('.')).c_str())
                                                     : dump(dir.file(file), encoding, error);
        // A failed ASSERT leaves only this helper, so the calling test goes on with its next file.
        ASSERT_TRUE(error.empty()) << file << ": " << error;
        std::ofstream(dir.file(file + ".dump"), std::ios::binary) << read;
        const std::string log = dir.file(file + ".log");
        // The script's exit code is the verdict, and what it printed is shown only on failure.
        EXPECT_EQ(run_logged("/usr/bin/python3 '" + dir.file("check.py") + "' '" + dir.file(file) + "' '" +
                                 dir.file(file + ".dump") + "' " + mode,
                             log),
                  0)
            << text_of(log);
    }
};

TEST_F(DtaOracle, PandasFilesReadAsPandasReadsThem) {
    std::ofstream(dir.file("write.py")) << kPandasWriter;
    const std::string log = dir.file("write.log");
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("write.py") + "' '" + dir.path() + "'", log), 0)
        << text_of(log);
    for (int version : {114, 117, 118, 119}) {
        SCOPED_TRACE(version);
        // Releases before 118 hold Latin-1 text as pandas writes it.
        check("pandas_" + std::to_string(version) + ".dta", version < 118 ? "ISO-8859-1" : nullptr);
        // These files hold ASCII text only, so they need no encoding even before release 118; what
        // they test is the byte order.
        check("pandas_" + std::to_string(version) + "_msf.dta", nullptr);
    }
    for (int version : {117, 118, 119}) check("pandas_strl_" + std::to_string(version) + ".dta", nullptr);

    // One call converts a file to CSV and to an SPSS file.
    const int h = KR_OpenEnvironment();
    // A conversion returns the number of records: 6 rows in pandas_118 here and 4 in the strL file
    // below. The second call reuses the same handle.
    EXPECT_EQ(KR_TransferData(h, 14, dir.file("pandas_118.dta").c_str(), 18, dir.file("out.csv").c_str()), 6)
        << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_TransferData(h, 14, dir.file("pandas_strl_118.dta").c_str(), 22, dir.file("out.sav").c_str()), 4)
        << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    const std::string csv = text_of(dir.file("out.csv"));
    // The bytes C3 B8 are the letter ø in UTF-8, so the text must have come through unharmed. The
    // date below is 2020-01-31 in the CSV's default month/day/year form.
    EXPECT_NE(csv.find("\"Troms\xC3\xB8\""), std::string::npos) << csv;
    EXPECT_NE(csv.find("1/31/2020"), std::string::npos) << csv;
    EXPECT_TRUE(std::filesystem::file_size(dir.file("out.sav")) > 0);
}

TEST_F(DtaOracle, HavenFilesOfEveryVersion) {
    std::ofstream(dir.file("write.R")) << kHavenWriter;
    const std::string log = dir.file("write.log");
    ASSERT_EQ(run_logged("Rscript '" + dir.file("write.R") + "' '" + dir.path() + "'", log), 0) << text_of(log);
    // These are Stata's program versions, not the release numbers stored in the files; version 15
    // is the release 119 mentioned below.
    for (int version = 8; version <= 15; ++version) {
        SCOPED_TRACE(version);
        const std::string file = "haven_" + std::to_string(version) + ".dta";
        // pandas cannot read haven's release 119, whose strL references have 2 + 6 bytes.
        if (version < 15) check(file, nullptr);
        // The lettered missing values and their label, as haven wrote them.
        std::string error;
        // check() keeps its dump to itself, so the file is read again. For version 15 these
        // expectations are the only test.
        const std::string read = dump(dir.file(file), nullptr, error);
        EXPECT_NE(read.find("row\t2\txv\tmissing\t.a\n"), std::string::npos) << read;
        EXPECT_NE(read.find("row\t3\txv\tmissing\t.z\n"), std::string::npos) << read;
        EXPECT_NE(read.find("vl\txv\t.a\tnot asked\n"), std::string::npos) << read;
        EXPECT_NE(read.find("var\txv\t6\tWith tagged missing values\n"), std::string::npos) << read;
        // Must match the lengths in kHavenWriter: 200 characters as a fixed string, 3000 as a strL
        // from version 13.
        const size_t width = version >= 13 ? 3000 : 200;
        EXPECT_NE(read.find("row\t0\ttxt\tstring\t" + std::string(width, 'x') + "\n"), std::string::npos);
    }
}

// R sorts factor levels by name, so grade has hi = 1, lo = 2 and mid = 3, which is why the test
// looks for label 3 "mid". The expansion fields are set after the first two loops, so only the
// characteristics files carry them.
const char kRWriters[] = R"R(
suppressMessages(library(readstata13))
suppressMessages(library(foreign))
out <- commandArgs(trailingOnly = TRUE)[1]
df <- data.frame(id = 1:4, val = c(1.5, NA, -2, 1e10), txt = c("a", "bb", "ccc", "d"),
                 grade = factor(c("lo", "hi", "lo", "mid")), stringsAsFactors = FALSE)
for (v in c(103, 104, 105, 108, 110, 111, 113, 114, 115, 117, 118, 119))
  suppressWarnings(save.dta13(df, file.path(out, sprintf("readstata13_%d.dta", v)), version = v))
for (v in c(6, 7, 8, 10)) write.dta(df, file.path(out, sprintf("foreign_%d.dta", v)), version = v)
attr(df, "expansion.fields") <- list(c("_dta", "note1", "A dataset note"), c("_dta", "note0", "1"),
                                     c("id", "unit", "persons"))
for (v in c(117, 118, 119)) save.dta13(df, file.path(out, sprintf("characteristics_%d.dta", v)), version = v)
)R";

TEST_F(DtaOracle, ReadStata13AndForeignFilesOfEveryRelease) {
    std::ofstream(dir.file("write.R")) << kRWriters;
    const std::string log = dir.file("write.log");
    ASSERT_EQ(run_logged("Rscript '" + dir.file("write.R") + "' '" + dir.path() + "'", log), 0) << text_of(log);
    // Where pandas reads the release it judges; the other releases must read as release 105 does.
    std::string error;
    std::string reference = dump(dir.file("readstata13_105.dta"), nullptr, error);
    ASSERT_TRUE(error.empty()) << error;
    // Only the rows are kept, because the dictionary lines before them may differ between
    // releases. A dump without rows would make substr throw, which fails the test.
    reference = reference.substr(reference.find("row\t"));
    for (int release : {103, 104, 105, 108, 110, 111, 113, 114, 115, 117, 118, 119}) {
        SCOPED_TRACE(release);
        const std::string file = "readstata13_" + std::to_string(release) + ".dta";
        // These three are compared with release 105, which is itself compared with pandas in the
        // other branch, so pandas still judges them indirectly.
        if (release == 103 || release == 104 || release == 110) {
            const std::string read = dump(dir.file(file), nullptr, error);
            ASSERT_TRUE(error.empty()) << error;
            EXPECT_EQ(read.substr(read.find("row\t")), reference);
        } else {
            // pandas reads no value labels from release 108, so its comparison cannot vouch for
            // them and one is looked for here.
            if (release == 108) {
                const std::string read = dump(dir.file(file), nullptr, error);
                EXPECT_NE(read.find("vl\tgrade\t3\tmid\n"), std::string::npos) << read;
            }
            check(file, nullptr);
        }
    }
    // Characteristics arrive as extended attributes, as readstata13 lists them, without "note0".
    for (int release : {117, 118, 119}) {
        const std::string read = dump(dir.file("characteristics_" + std::to_string(release) + ".dta"), nullptr, error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_NE(read.find("attr\t_dta\tnote1\tA dataset note\n"), std::string::npos) << read;
        EXPECT_NE(read.find("attr\tid\tunit\tpersons\n"), std::string::npos) << read;
        // The search covers the whole dump, so note0 may not turn up under any variable either.
        EXPECT_EQ(read.find("note0"), std::string::npos) << read;
    }
    for (int version : {6, 7, 8, 10}) {
        SCOPED_TRACE(version);
        const std::string file = "foreign_" + std::to_string(version) + ".dta";
        // pandas reads no value labels from release 108 and does not read 110.
        const std::string read = dump(dir.file(file), nullptr, error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_NE(read.find("vl\tgrade\t3\tmid\n"), std::string::npos) << read;
        // Version 7 is the file pandas cannot read, so it rests on the label expectation above.
        if (version != 7) check(file, nullptr);
    }
}

// readstata13 writes every strL as a binary block: texts, long texts, text in the release's
// encoding (Latin-1 before 118) and an empty text (NA). R reads them back as texts, and so must
// we; a text longer than the string limit arrives cut to it on a character.
const char kStrLWriter[] = R"R(
suppressMessages(library(readstata13))
out <- commandArgs(trailingOnly = TRUE)[1]
df <- data.frame(id = 1:4, txt = c("short", strrep("x", 3000), "caf\u00e9 long", ""),
                 big = c(strrep("\u00e9", 20000), "b", "c", ""), stringsAsFactors = FALSE)
for (v in 117:119) {
  f <- file.path(out, sprintf("strl_%d.dta", v))
  save.dta13(df, f, version = v)
  x <- read.dta13(f)
  x[is.na(x)] <- ""
  writeLines(paste(x$id, x$txt, x$big, sep = "\t"), sprintf("%s.txt", f), useBytes = TRUE)
}
)R";

TEST_F(DtaOracle, ReadStata13StrLsReadAsText) {
    std::ofstream(dir.file("write.R")) << kStrLWriter;
    const std::string log = dir.file("write.log");
    // The texts contain é, and R's own listing is compared byte for byte with our UTF-8, so R has
    // to run in a UTF-8 locale.
    ASSERT_EQ(run_logged("LC_ALL=C.UTF-8 Rscript '" + dir.file("write.R") + "' '" + dir.path() + "'", log), 0)
        << text_of(log);
    for (int release : {117, 118, 119}) {
        SCOPED_TRACE(release);
        // A full path here, unlike the names given to check(), because R's listing lies beside it
        // with ".txt" added.
        const std::string file = dir.file("strl_" + std::to_string(release) + ".dta");
        std::string error;
        const std::string read = dump(file, nullptr, error);
        ASSERT_TRUE(error.empty()) << error;
        std::ifstream r(file + ".txt");
        std::string line;
        int row = 0;
        for (; std::getline(r, line); ++row) {
            // The texts hold no tabs, so the first two tabs split id, txt and big. In a line
            // starting with 3, a tab and "café long", a is 1 and txt starts at position 2.
            const size_t a = line.find('\t'), b = line.find('\t', a + 1);
            const std::string txt = line.substr(a + 1, b - a - 1);
            std::string big = line.substr(b + 1);
            // The limit counts the file's bytes: 20,000 of Latin-1 arrive whole, 40,000 of UTF-8
            // are cut to the 16,383 whole characters that 32,767 bytes hold.
            if (release >= 118 && big.size() > 32767) big.resize(32766);
            // An empty text is expected as the plain missing value ".", not as an empty string;
            // the fourth row has this in both columns.
            for (const auto &[name, text] : {std::pair{"txt", txt}, std::pair{"big", big}}) {
                const std::string want = "row\t" + std::to_string(row) + "\t" + name + "\t" +
                                         (text.empty() ? std::string("missing\t.") : "string\t" + text) + "\n";
                // Only the first 80 bytes of the expected line are shown, as big can run to tens
                // of thousands.
                EXPECT_NE(read.find(want), std::string::npos) << row << " " << name << ": " << want.substr(0, 80);
            }
        }
        // Without this count an absent or short listing from R would end the loop early and pass
        // with little or nothing compared.
        EXPECT_EQ(row, 4);
    }
}

// The archives are filled from loose .dta files that stay in the directory for pandas to read. Two
// members carry a "~" and a number after the name and one does not. The last two entries, one not
// ending in .dta and one with a path in its name, must not count as members.
const char kFramesetWriter[] = R"PY(
import sys, zipfile
import pandas as pd
out = sys.argv[1]
frames = {
    "default": pd.DataFrame({"id": [1, 2, 3], "name": ["a", "b\u00e9", ""]}),
    "sales": pd.DataFrame({"region": ["north", "south"], "amount": [1.5, float("nan")]}),
    "extra": pd.DataFrame({"flag": pd.Series([1, 0, 1, 1], dtype="int8")}),
}
for name, frame in frames.items():
    frame.to_stata("%s/%s.dta" % (out, name), write_index=False, version=118)
for kind, method in (("stored", zipfile.ZIP_STORED), ("deflated", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile("%s/frames_%s.dtas" % (out, kind), "w", method) as z:
        z.write("%s/default.dta" % out, "default~0001.dta")
        z.write("%s/sales.dta" % out, "sales~0002.dta")
        z.write("%s/extra.dta" % out, "extra.dta")
        z.write("%s/sales.dta" % out, "x.dta.bak")
        z.write("%s/sales.dta" % out, "../evil~0003.dta")
)PY";

TEST_F(DtaOracle, FramesetMembersReadAsPandasReadsThem) {
    std::ofstream(dir.file("write.py")) << kFramesetWriter;
    const std::string log = dir.file("write.log");
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("write.py") + "' '" + dir.path() + "'", log), 0)
        << text_of(log);
    for (const char *archive : {"frames_stored.dtas", "frames_deflated.dtas"}) {
        SCOPED_TRACE(archive);
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, 91, dir.file(archive).c_str()), 0) << KR_GetErrorMsg(h);
        // Three of the five entries count. The names expected below show that the "~0001" part is
        // dropped and the archive's order is kept.
        ASSERT_EQ(KR_ReadMembers(h), 3);
        char name[129];
        std::string names;
        for (int i = 0; i < 3; ++i) {
            KR_GetMemberName(h, i, name);
            names += std::string(name) + " ";
        }
        EXPECT_EQ(names, "default sales extra ");
        // This handle only lists the members; check() opens the archive anew for each one.
        KR_CloseEnvironment(h);
        for (const char *member : {"default.dta", "sales.dta", "extra.dta"}) check(member, nullptr, "text", archive);
    }
}

}  // namespace
