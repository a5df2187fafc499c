// SPSS portable files against PSPP, ReadStat and R: the portable files that PSPP (EXPORT and
// pspp-convert) and ReadStat write are read as the system file they came from reads; the files we
// write open in pspp, haven, foreign and readstat and show what the system file shows; and the
// base-30 number text matches a Python port of the same double operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/option_slots.h"
#include "formats/spss_stata/por_write.h"
#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

// Upper-case names, so that ReadStat (which refuses others in portable files) can convert it.
const char kMakeSyntax[] = R"(DATA LIST LIST /ID (F4.0) SCORE (F8.2) NAME (A12) BORN (DATE11) STAMP (DATETIME20)
  DUR (TIME8) Q1 (F3) Q2 (F3) Q3 (F3) LO (F4.1) HI (F4) RNG (F5.2) CODE (A3).
BEGIN DATA
1 3.5 "ann" 01-JAN-2000 "01-JAN-2000 10:30:00" 01:30:00 1 2 3 -1 2 3 yes
2 -7 "bob" 15-MAR-1999 "02-FEB-2001 00:00:01" 00:00:10 4 5 6 4 5 6 no
3 . "" . . . 7 8 9 7 8 9 dk
4 0.142857142857143 "Long Name X" 29-FEB-1600 "31-DEC-2099 23:59:59" 100:00:00 1 1 1 0.5 99 7.25 ""
END DATA.
VARIABLE LABELS ID "Identifier" SCORE "Test Score" NAME "Name of Person".
VALUE LABELS Q1 Q2 Q3 1 "Agree" 2 "Neutral" 3 "Disagree" /NAME "ann" "Ann Smith" /LO 0.5 "Half".
MISSING VALUES ID (9, 99, 999) LO (LO THRU 0) HI (50 THRU HI) RNG (6 THRU 8) Q1 (9) CODE ("dk", "na").
DOCUMENT A document line.
EXPORT OUTFILE='%DIR%/pspp.por'.
SAVE OUTFILE='%DIR%/in.sav'.
)";

// What haven sees of a file: per column its label, value labels, missing values and values.
const char kHavenScript[] = R"R(
library(haven)
args <- commandArgs(trailingOnly = TRUE)
d <- if (grepl("por$", args[1])) read_por(args[1], user_na = TRUE) else read_sav(args[1], user_na = TRUE)
for (n in names(d)) {
  x <- d[[n]]
  cat("var", n, "label:", if (is.null(attr(x, "label", exact = TRUE))) "-" else attr(x, "label", exact = TRUE), "\n")
  l <- attr(x, "labels")
  if (!is.null(l)) cat("labels:", paste(names(l), sub(" +$", "", l), sep = "=", collapse = "|"), "\n")
  if (!is.null(attr(x, "na_values"))) cat("na_values:", attr(x, "na_values"), "\n")
  if (!is.null(attr(x, "na_range"))) cat("na_range:", attr(x, "na_range"), "\n")
  cat("class:", class(x)[1], "\n")
  v <- if (is.character(x)) sub(" +$", "", x) else if (is.numeric(x)) format(unclass(x), digits = 12) else format(x)
  cat("values:", paste(v, collapse = "|"), "\n")
}
)R";

// What foreign::read.spss sees: values, variable labels, missing values, value labels.
const char kForeignScript[] = R"R(
library(foreign)
args <- commandArgs(trailingOnly = TRUE)
d <- read.spss(args[1], to.data.frame = FALSE, use.value.labels = FALSE)
for (n in names(d)) cat("values", n, ":", paste(format(d[[n]], digits = 12), collapse = "|"), "\n")
cat("labels:", paste(names(attr(d, "variable.labels")), attr(d, "variable.labels"), collapse = "|"), "\n")
m <- attr(d, "missings")
cat("missings:", paste(names(m), sapply(m, function(x) paste(x$type, paste(x$value, collapse = ","))), collapse = "|"), "\n")
for (n in names(d)) {
  l <- attr(d[[n]], "value.labels")
  if (!is.null(l) && !is.character(d[[n]])) cat("value labels", n, ":", paste(names(l), l, sep = "=", collapse = "|"), "\n")
}
)R";

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> split(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
        if (c == ',') fields.push_back(field), field.clear();
        else field += c;
    }
    fields.push_back(field);
    return fields;
}

// Two CSV texts of the same dataset, field by field: numbers within 1e-13 relative (PSPP writes
// eleven base-30 digits), other fields equal; the columns in `skip` are not compared.
void expect_same_csv(const std::string &expected, const std::string &actual, const std::vector<size_t> &skip = {}) {
    const auto want = lines_of(expected), got = lines_of(actual);
    ASSERT_EQ(want.size(), got.size()) << actual;
    for (size_t i = 0; i < want.size(); ++i) {
        const auto a = split(want[i]), b = split(got[i]);
        ASSERT_EQ(a.size(), b.size()) << got[i];
        for (size_t k = 0; k < a.size(); ++k) {
            if (std::find(skip.begin(), skip.end(), k) != skip.end() || a[k] == b[k]) continue;
            char *end_a = nullptr, *end_b = nullptr;
            const double x = std::strtod(a[k].c_str(), &end_a), y = std::strtod(b[k].c_str(), &end_b);
            EXPECT_TRUE(*end_a == '\0' && *end_b == '\0' && !a[k].empty() && std::fabs(x - y) <= std::fabs(x) * 1e-13)
                << "line " << i << " field " << k << ": " << a[k] << " / " << b[k];
        }
    }
}

class PorOracle : public testing::Test {
  protected:
    kr::test::TempDir dir;

    void SetUp() override {
        std::ofstream(dir.file("make.sps")) << replace_all(kMakeSyntax, "%DIR%", dir.path());
        ASSERT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("make.log")), 0)
            << "PSPP is required\n" << text_of(dir.file("make.log"));
    }
    std::string in(const char *name) const { return dir.file(name); }

    // Converts through the library with user-missing values read as values.
    void convert(int from, const std::string &input, int to, const std::string &output) {
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_GE(h, 0);
        KR_SetOption(h, kr::kOptUserMissing, 2, nullptr);
        // Labels keep their case.
        KR_SetOption(h, kr::kOptVarCaseInsensitive, 2, nullptr);
        KR_SetOption(h, kr::kOptVarCaseSensitive, 2, nullptr);
        ASSERT_GE(KR_TransferData(h, from, input.c_str(), to, output.c_str()), 0) << KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
    }
    std::string run_r(const char *script, const std::string &file) {
        std::ofstream(dir.file("script.R")) << script;
        const std::string log = file + ".R.txt";
        EXPECT_EQ(run_logged("Rscript '" + dir.file("script.R") + "' '" + file + "'", log), 0) << text_of(log);
        return text_of(log);
    }
};

TEST_F(PorOracle, FilesOfPsppAndReadStatReadAsTheirSystemFile) {
    ASSERT_EQ(run_logged("pspp-convert '" + in("in.sav") + "' '" + in("conv.por") + "'", in("conv.log")), 0)
        << text_of(in("conv.log"));
    ASSERT_EQ(run_logged("readstat '" + in("in.sav") + "' '" + in("rs.por") + "'", in("rs.log")), 0)
        << text_of(in("rs.log"));
    convert(22, in("in.sav"), 18, in("in.csv"));
    const std::string expected = text_of(in("in.csv"));
    for (const char *name : {"pspp.por", "conv.por", "rs.por"}) {
        SCOPED_TRACE(name);
        const std::string csv = in(name) + std::string(".csv");
        convert(13, in(name), 18, csv);
        // ReadStat writes dates, times and datetimes as plain numbers.
        const bool readstat = std::string(name) == "rs.por";
        expect_same_csv(expected, text_of(csv), readstat ? std::vector<size_t>{3, 4, 5} : std::vector<size_t>{});
    }
    // A copy with LF line ends and the trailing blanks of its lines stripped reads the same.
    std::string stripped;
    for (std::string line : lines_of(text_of(in("pspp.por")))) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        stripped += line + "\n";
    }
    std::ofstream(in("stripped.por"), std::ios::binary) << stripped;
    convert(13, in("stripped.por"), 18, in("stripped.csv"));
    EXPECT_EQ(text_of(in("stripped.csv")), text_of(in("pspp.por.csv")));
}

TEST_F(PorOracle, OurFilesOpenInEveryReader) {
    convert(22, in("in.sav"), 13, in("ours.por"));
    // PSPP: no warning, and the dictionary and the data of the system file (but for the time
    // format, which these files carry as TIME5).
    const char *variables = "ID SCORE NAME BORN STAMP Q1 TO CODE";
    for (const char *kind : {"ours", "in"}) {
        const std::string open = std::string(kind) == std::string("ours") ? "IMPORT FILE='" + in("ours.por") + "'."
                                                                          : "GET FILE='" + in("in.sav") + "'.";
        std::ofstream(dir.file(std::string(kind) + ".sps"))
            << open << "\nDISPLAY DICTIONARY /VARIABLES=" << variables << ".\nLIST /VARIABLES=" << variables
            << ".\n";
        ASSERT_EQ(run_logged("pspp '" + dir.file(std::string(kind) + ".sps") + "'", dir.file(std::string(kind) + ".txt")),
                  0)
            << text_of(dir.file(std::string(kind) + ".txt"));
    }
    const std::string pspp = text_of(dir.file("ours.txt"));
    EXPECT_EQ(pspp.find("arning"), std::string::npos) << pspp;
    EXPECT_EQ(pspp, text_of(dir.file("in.txt")));
    EXPECT_NE(pspp.find("Name of Person"), std::string::npos);

    // pspp-convert: the values of the system file, shown in their print formats (the time's
    // column, TIME5 here, differs).
    ASSERT_EQ(run_logged("pspp-convert '" + in("ours.por") + "' '" + in("ours_p.csv") + "'", in("ours_p.log")), 0)
        << text_of(in("ours_p.log"));
    ASSERT_EQ(run_logged("pspp-convert '" + in("in.sav") + "' '" + in("in_p.csv") + "'", in("in_p.log")), 0);
    expect_same_csv(text_of(in("in_p.csv")), text_of(in("ours_p.csv")), {5});

    // haven: the same labels, value labels, missing values and values, times included.
    EXPECT_EQ(run_r(kHavenScript, in("ours.por")), run_r(kHavenScript, in("in.sav")));

    // foreign: the same values, variable labels, missing values and value labels of numbers.
    auto foreign_view = [&](const std::string &file, bool missings) {
        std::string kept;
        for (const std::string &line : lines_of(run_r(kForeignScript, file)))
            if (missings ? line.rfind("missings:", 0) == 0 : line.rfind("values", 0) == 0 || line.rfind("labels:", 0) == 0)
                kept += line + "\n";
        return kept;
    };
    const std::string foreign = foreign_view(in("ours.por"), true);
    EXPECT_NE(foreign.find("missings: ID three 9,99,999"), std::string::npos) << foreign;
    EXPECT_EQ(foreign_view(in("ours.por"), false), foreign_view(in("in.sav"), false));
    // foreign reads the missing values of a portable file's strings past their end (those of
    // PSPP's EXPORT alike: "dk      na      " for "dk"), so for CODE only their count is compared.
    const std::string sav_missings = foreign_view(in("in.sav"), true);
    const size_t code = foreign.find("|CODE two dk"), sav_code = sav_missings.find("|CODE two dk");
    ASSERT_NE(code, std::string::npos) << foreign;
    ASSERT_NE(sav_code, std::string::npos) << sav_missings;
    EXPECT_EQ(foreign.substr(0, code), sav_missings.substr(0, sav_code));

    // readstat: the same values.
    ASSERT_EQ(run_logged("readstat '" + in("ours.por") + "' '" + in("ours_rs.csv") + "'", in("ours_rs.log")), 0)
        << text_of(in("ours_rs.log"));
    ASSERT_EQ(run_logged("readstat '" + in("in.sav") + "' '" + in("in_rs.csv") + "'", in("in_rs.log")), 0);
    EXPECT_EQ(text_of(in("ours_rs.csv")), text_of(in("in_rs.csv")));

    // And our own reader, back to a system file whose values are those of the first.
    convert(13, in("ours.por"), 22, in("back.sav"));
    convert(22, in("in.sav"), 18, in("in.csv"));
    convert(22, in("back.sav"), 18, in("back.csv"));
    expect_same_csv(text_of(in("in.csv")), text_of(in("back.csv")));
}

// The missing values of a string travel both ways: PSPP's portable file gives a system file that
// declares them as PSPP's own system file does, and ours declares them for PSPP too.
TEST_F(PorOracle, StringMissingValuesTravelBothWays) {
    convert(13, in("pspp.por"), 22, in("from_por.sav"));
    convert(22, in("in.sav"), 13, in("ours.por"));
    auto missing_of_name = [&](const std::string &open, const char *tag) {
        const std::string sps = dir.file(std::string(tag) + ".sps"), csv = dir.file(std::string(tag) + ".csv");
        std::ofstream(sps) << open << "\nDISPLAY DICTIONARY /VARIABLES=CODE.\n";
        EXPECT_EQ(run_logged("pspp -O format=csv -o '" + csv + "' '" + sps + "'", csv + ".log"), 0) << text_of(csv + ".log");
        for (const std::string &line : lines_of(text_of(csv)))
            if (line.rfind("CODE,", 0) == 0) return line.substr(line.rfind(",A3,") + 4);
        return std::string("no CODE in: ") + text_of(csv);
    };
    const std::string want = missing_of_name("GET FILE='" + in("in.sav") + "'.", "in");
    EXPECT_EQ(want, "\"\"\"dk \"\"; \"\"na \"\"\"");
    EXPECT_EQ(missing_of_name("GET FILE='" + in("from_por.sav") + "'.", "from_por"), want);
    EXPECT_EQ(missing_of_name("IMPORT FILE='" + in("ours.por") + "'.", "ours"), want);
}

// Numbers below 1/30 (0.001, 1e-20) are written as whole digits with a lowered exponent, as PSPP
// writes them: ReadStat and haven refused the whole file over a fraction followed by a negative
// exponent. Every reader finds the values of the system file (ReadStat's own arithmetic keeps
// about ten decimal digits of -1e-300).
TEST(PorSmallNumbersOracle, HavenAndReadStatReadNumbersBelowAThirtieth) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("make.R")) << "haven::write_sav(data.frame(X = c(0.001, 1e-20, -1e-300, 1/60, 0.5, 2, "
                                         "-0.0001234)), commandArgs(TRUE)[1])\n";
    ASSERT_EQ(run_logged("Rscript --vanilla '" + dir.file("make.R") + "' '" + dir.file("in.sav") + "'",
                         dir.file("make.log")),
              0)
        << text_of(dir.file("make.log"));
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_GE(KR_TransferData(h, 22, dir.file("in.sav").c_str(), 13, dir.file("out.por").c_str()), 0)
        << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    std::ofstream(dir.file("check.R"))
        << "a <- haven::read_sav(commandArgs(TRUE)[1])$X\nb <- haven::read_por(commandArgs(TRUE)[2])$X\n"
           "cat(length(b), all(abs(a - b) <= abs(a) * 1e-9), '\\n')\n";
    ASSERT_EQ(run_logged("Rscript --vanilla '" + dir.file("check.R") + "' '" + dir.file("in.sav") + "' '" +
                             dir.file("out.por") + "'",
                         dir.file("check.txt")),
              0)
        << text_of(dir.file("check.txt"));
    EXPECT_EQ(text_of(dir.file("check.txt")), "7 TRUE \n");
    ASSERT_EQ(run_logged("readstat '" + dir.file("out.por") + "' '" + dir.file("rs.csv") + "'", dir.file("rs.log")), 0)
        << text_of(dir.file("rs.log"));
    EXPECT_NE(text_of(dir.file("rs.log")).find("Converted 1 variables and 7 rows"), std::string::npos)
        << text_of(dir.file("rs.log"));
}

// The number text as a Python port of the same double operations writes it.
const char kPythonPort[] = R"PY(
import sys
D = "0123456789ABCDEFGHIJKLMNOPQRST"
up = [30.0]
for k in range(1, 8):
    up.append(up[-1] * up[-1])
down = [1.0 / u for u in up]
half = 15.0 / 590490000000000.0

def scale_down(x):
    e = 0
    x += 1e-15
    for k in range(7, -1, -1):
        if x >= up[k]:
            x /= up[k]
            e += 1 << k
    return x, e

def integer(v):
    m, d = abs(v), ""
    while True:
        d = D[m % 30] + d
        m //= 30
        if m == 0:
            break
    return ("-" if v < 0 else "") + d + "/"

def number(v):
    if v == 0:
        return "0/"
    out = ""
    if v < 0:
        out, v = "-", -v
    x, e = v, 0
    if x >= 30:
        x, e = scale_down(x)
    elif x < 0.99999999999999:
        for k in range(7, -1, -1):
            if x < down[k]:
                x *= up[k]
                e -= 1 << k
        x *= 30
        e -= 1
    x += half
    if x >= 30:
        x, f = scale_down(x)
        e += f
    digits = []
    for i in range(10):
        d = min(max(int(x), 0), 29)
        digits.append(d)
        x = (x - d) * 30
    n = 10
    while n > 1 and digits[n - 1] == 0:
        n -= 1
    if 0 <= e <= 8:
        out += D[digits[0]]
        point = False
        for i in range(1, n):
            if not point and e == 0:
                out += "."
                point = True
            out += D[digits[i]]
            if not point:
                e -= 1
    elif e > 8:
        out += D[digits[0]] + ("." if n > 1 else "") + "".join(D[d] for d in digits[1:n])
    elif e == -1:
        out += "." + "".join(D[d] for d in digits[:n])
        e = 0
    else:
        out += "".join(D[d] for d in digits[:n])
        e += 1 - n
    return out + ("/" if e == 0 else ("+" if e > 0 else "") + integer(e))

for line in open(sys.argv[1]):
    print(number(float.fromhex(line.strip())))
)PY";

TEST(PorNumberOracle, TextMatchesAPythonPort) {
    kr::test::TempDir dir;
    std::mt19937_64 random(1582);
    std::vector<double> values = {1, 30, 45, 0.5, -45, 29.999999999999999 * 27000, 0.99999999999999,
                                  0.999999999999995, 1e-300, 5e-324, 1.7976931348623157e308, 590490000000000.0,
                                  13166064000.0, 1 / 7.0, -1e15, 1e-15};
    for (int i = 0; i < 100000; ++i) {
        const double mantissa = std::uniform_real_distribution<double>(-30, 30)(random);
        const int exponent = std::uniform_int_distribution<int>(-1020, 1020)(random);
        values.push_back(i % 3 == 0 ? std::round(mantissa * 1e6) : std::ldexp(mantissa, exponent));
    }
    std::ofstream hex(dir.file("values.txt"));
    std::string expected;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        char text[64];
        std::snprintf(text, sizeof text, "%a\n", v);
        hex << text;
        char number[kr::por::kNumberTextSize];
        expected.append(number, kr::por::format_number(v, number));
        expected += '\n';
    }
    hex.close();
    std::ofstream(dir.file("port.py")) << kPythonPort;
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + dir.file("port.py") + "' '" + dir.file("values.txt") + "'",
                         dir.file("port.txt")),
              0)
        << text_of(dir.file("port.txt")).substr(0, 2000);
    const auto want = lines_of(expected), got = lines_of(text_of(dir.file("port.txt")));
    ASSERT_EQ(want.size(), got.size());
    int differences = 0;
    for (size_t i = 0; i < want.size() && differences < 10; ++i)
        if (want[i] != got[i]) {
            ++differences;
            ADD_FAILURE() << values[i] << ": " << want[i] << " / python " << got[i];
        }
}

}  // namespace
