// R's own load() and readRDS() over the R outputs of the korrapin command: every form and layout
// gives exactly the frame R builds from the same values; R data comes back identical; SPSS and
// Stata files give what haven and readstata13 show of them; native strings are converted from
// the encoding the header names. The R scripts are in tests/oracle/rda_write/.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

const std::string kScripts = KR_TEST_DATA_DIR "/../oracle/rda_write/";

struct RdaWriteOracle : testing::Test {
    TempDir dir;
    std::string log = dir.file("log.txt");

    int r(const std::string &script, const std::string &args) {
        return run_logged("cd '" + dir.path() + "' && LC_ALL=C.UTF-8 Rscript '" + kScripts + script + "' " + args, log);
    }
    int korrapin(const std::string &args) {
        return run_logged("cd '" + dir.path() + "' && '" KR_TOOL_PATH "' -f " + args, log);
    }
};

// Each output form and layout, under the options that change it, against the frame frames.R
// builds; the ASCII workspace and the version-2 data.frame with NA strings give the same frame.
TEST_F(RdaWriteOracle, EveryFormAndLayoutIsTheFrameRBuilds) {
    ASSERT_EQ(r("frames.R", "make ."), 0) << text_of(log);
    const struct {
        const char *options;
        const char *output;
        const char *expect;  // form, layout, value labels, missing strings, hours east
    } cases[] = {
        {"", "a51y.rda", "ascii frame Y NA 0"},
        {"-s r-vlabs-labelled=N -s R-old-NA=Y", "a51n.rda", "ascii frame N oldNA 0"},
        {"--to r2b", "a83t.rdata", "xdr tibble Y blank 0"},
        {"--to r2b -s r-tibble=N -s r-string-missing=NA", "a83f.rdata", "xdr frame Y NA 0"},
        {"-s r-string-missing=NA -s r-tzone=GMT-5", "a84t.rdata", "xdr tibble Y NA -5"},
        {"-s r-tibble=N -s r-vlabs-labelled=N -s write-ext-attr=Y", "a84f.rdata", "xdr frame N blank 0"},
        {"-s r-tzone=GMT+12 -s write-ext-attr=Y", "a87t.rds", "xdr tibble Y blank 12"},
        {"-s r-tibble=N -s r-string-missing=NA", "a87f.rds", "xdr frame Y NA 0"},
    };
    std::string outputs;
    for (const auto &c : cases) {
        ASSERT_EQ(korrapin(std::string("--drop rownames ") + c.options + " src.rds " + c.output), 0)
            << c.output << "\n" << text_of(log);
        outputs += std::string(c.output) + " " + c.expect + "\n";
    }
    std::ofstream(dir.file("outputs.txt")) << outputs;
    EXPECT_EQ(r("frames.R", "check ."), 0) << text_of(log);
}

// R to korrapin to R: a tibble of labelled integer, double and character columns with NA and an
// unlabelled Date column comes back identical; the POSIXct column keeps its instants.
TEST_F(RdaWriteOracle, RDataComesBackIdentical) {
    ASSERT_EQ(r("frames.R", "make ."), 0) << text_of(log);
    for (const char *output : {"back.rds", "back.rdata"}) {
        SCOPED_TRACE(output);
        ASSERT_EQ(korrapin(std::string("--drop rownames -s r-string-missing=NA src.rds ") + output), 0) << text_of(log);
        EXPECT_EQ(r("frames.R", std::string("same . ") + output), 0) << text_of(log);
    }
}

// Strings in the output encoding are marked native, and R converts them from the encoding named
// in the version-3 header.
TEST_F(RdaWriteOracle, NativeStringsAreConvertedByTheirEncoding) {
    ASSERT_EQ(r("frames.R", "make ."), 0) << text_of(log);
    ASSERT_EQ(korrapin("--drop rownames -s r-string-missing=NA -s out-encoding=CP1252 src.rds cp.rds"), 0)
        << text_of(log);
    std::ofstream(dir.file("cp.R")) << "x <- readRDS('cp.rds')\n"
                                       "stopifnot(identical(x$s[3], 'caf\\u00e9 \\\\\"\\n'))\n"
                                       "stopifnot(identical(attr(x$x, 'label'), 'Gr\\u00f6\\u00dfe'))\n";
    EXPECT_EQ(run_logged("cd '" + dir.path() + "' && LC_ALL=C.UTF-8 Rscript cp.R", log), 0) << text_of(log);
}

// A .sav that haven writes (value labels, user-missing values, dates, datetimes, times, long and
// UTF-8 text) as a single object: readRDS gives what read_sav shows, as_factor works, and
// write_sav of it reads in PSPP as haven's own round trip does (times apart, which come back
// as datetimes).
TEST_F(RdaWriteOracle, SpssFileAsHavenShowsIt) {
    ASSERT_EQ(r("peers.R", "sav-make ."), 0) << text_of(log);
    ASSERT_EQ(korrapin("x.sav x.rds"), 0) << text_of(log);
    ASSERT_EQ(r("peers.R", "sav-check ."), 0) << text_of(log);
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp-convert ref.sav ref.csv && pspp-convert back.sav back.csv", log),
              0)
        << text_of(log);
    EXPECT_EQ(r("peers.R", "csv-same ref.csv back.csv t"), 0) << text_of(log);
}

// A Stata file as a data.frame workspace: val.labels, var.labels and label.table as read.dta13
// shows them.
TEST_F(RdaWriteOracle, StataFileAsReadstata13ShowsIt) {
    ASSERT_EQ(r("peers.R", "dta-make ."), 0) << text_of(log);
    ASSERT_EQ(korrapin("-s r-tibble=N x.dta x.rdata"), 0) << text_of(log);
    EXPECT_EQ(r("peers.R", "dta-check ."), 0) << text_of(log);
}

// haven's tagged NAs (Stata's .a to .z) and their labels, both ways: a .dta haven writes gives
// an .rds whose tags and labels are read_dta's; an .rds of read_dta's frame gives a .dta that
// read_dta reads with the same tags and labels. Untagged NA stays NA.
TEST_F(RdaWriteOracle, TaggedMissingValuesTravelBothWays) {
    std::ofstream(dir.file("make.R"))
        << "suppressMessages(library(haven))\n"
           "q <- labelled(c(1, 2, tagged_na('a'), NA, tagged_na('z')), label = 'Question',\n"
           "  c(yes = 1, no = 2, refused = tagged_na('a'), 'not asked' = tagged_na('z')))\n"
           "write_dta(data.frame(q = q, p = c(tagged_na('b'), 0.5, NA, 1, 2)), 'x.dta')\n"
           "saveRDS(read_dta('x.dta'), 'x.rds')\n";
    std::ofstream(dir.file("check.R"))
        << "suppressMessages(library(haven))\n"
           "a <- read_dta('x.dta')\n"
           "for (b in list(readRDS('back.rds'), read_dta('back.dta'))) for (v in c('q', 'p')) {\n"
           "  stopifnot(identical(na_tag(a[[v]]), na_tag(b[[v]])), identical(as.numeric(a[[v]]), as.numeric(b[[v]])))\n"
           "  la <- attr(a[[v]], 'labels'); lb <- attr(b[[v]], 'labels')  # none, or an empty set\n"
           "  stopifnot(identical(as.numeric(la), as.numeric(lb)), identical(as.character(names(la)), as.character(names(lb))))\n"
           "  stopifnot(identical(na_tag(as.numeric(la)), na_tag(as.numeric(lb))))\n"
           "}\n";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && LC_ALL=C.UTF-8 Rscript make.R", log), 0) << text_of(log);
    ASSERT_EQ(korrapin("x.dta back.rds"), 0) << text_of(log);
    ASSERT_EQ(korrapin("--drop rownames x.rds back.dta"), 0) << text_of(log);
    EXPECT_EQ(run_logged("cd '" + dir.path() + "' && LC_ALL=C.UTF-8 Rscript check.R", log), 0) << text_of(log);
}

// Stata's .a to .z in byte, int and long columns (our .dta writer stores whole numbers so), with
// and without value labels: the tibble holds them as read_dta does, tagged NAs in doubles (they
// were written as integer NAs, the letters lost).
TEST_F(RdaWriteOracle, LetteredMissingValuesOfIntegerColumnsStayTagged) {
    std::ofstream(dir.file("make.R"))
        << "suppressMessages(library(haven))\n"
           "write_dta(data.frame(b = c(1, tagged_na('a'), 3, NA), w = c(1000, -5, 2, tagged_na('z')),\n"
           "  l = c(100000, tagged_na('b'), NA, 1), lab = labelled(c(1, tagged_na('c'), 2, 1), c(yes = 1, no = 2))), 'x.dta')\n";
    std::ofstream(dir.file("check.R"))
        << "suppressMessages(library(haven))\n"
           "a <- read_dta('int.dta'); b <- readRDS('back.rds')\n"
           "for (v in names(a)) {\n"
           "  if (!is.double(b[[v]]) || !identical(na_tag(a[[v]]), na_tag(b[[v]]))) stop(v, ': ', paste(na_tag(b[[v]]), collapse = ' '))\n"
           "  if (!identical(as.numeric(a[[v]]), as.numeric(b[[v]]))) stop(v, ': values')\n"
           "}\n"
           "stopifnot(identical(attr(a$lab, 'labels'), attr(b$lab, 'labels')))\n";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && LC_ALL=C.UTF-8 Rscript make.R", log), 0) << text_of(log);
    ASSERT_EQ(korrapin("x.dta int.dta"), 0) << text_of(log);
    ASSERT_EQ(korrapin("int.dta back.rds"), 0) << text_of(log);
    EXPECT_EQ(run_logged("cd '" + dir.path() + "' && LC_ALL=C.UTF-8 Rscript check.R", log), 0) << text_of(log);
    // The Stata types the test relies on: byte, int, long and byte.
    const std::string dta = text_of(dir.file("int.dta"));
    const size_t at = dta.find("<variable_types>");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(dta.substr(at + 16, 8), std::string("\xFA\xFF\xF9\xFF\xF8\xFF\xFA\xFF", 8));
}

// Extended attributes of a PSPP file become column attributes; the names R reserves are left out.
TEST_F(RdaWriteOracle, ExtendedAttributesBecomeColumnAttributes) {
    std::ofstream(dir.file("attr.sps")) << "DATA LIST LIST /x (F8.2) s (A8).\nBEGIN DATA\n1.5 abc\n2 def\nEND DATA.\n"
                                           "VARIABLE ATTRIBUTE VARIABLES=x ATTRIBUTE=Note('hello') class('bad').\n"
                                           "SAVE OUTFILE='attr.sav'.\n";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp attr.sps", log), 0) << text_of(log);
    ASSERT_EQ(korrapin("-s write-ext-attr=Y attr.sav attr.rds"), 0) << text_of(log);
    EXPECT_NE(text_of(log).find("The extended attribute [class] of variable [x] was not written"), std::string::npos);
    std::ofstream(dir.file("check.R")) << "b <- readRDS('attr.rds')\n"
                                          "stopifnot(identical(attr(b$x, 'Note'), 'hello'), is.null(attr(b$x, 'class')))\n"
                                          "stopifnot(identical(b$x, structure(c(1.5, 2), label = '', Note = 'hello')))\n";
    EXPECT_EQ(run_logged("cd '" + dir.path() + "' && LC_ALL=C.UTF-8 Rscript check.R", log), 0) << text_of(log);
}

}  // namespace
}  // namespace kr::test
