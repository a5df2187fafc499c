// R workspaces and single objects made by R at test time: every form R writes lists its objects
// with their kinds, text arrives as UTF-8, ALTREP vectors equal their version-2 twins, and the
// values converted to CSV are what R itself reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "formats/matlab_r/rda_read.h"
#include "formats/registry.h"
#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

constexpr int kWorkspace = 51;
constexpr int kObject = 87;
constexpr int kDelimited = 18;

int run_r(const TempDir &dir, const std::string &script, const std::string &locale = "C.UTF-8") {
    std::ofstream(dir.file("make.R")) << script;
    return run_logged("cd '" + dir.path() + "' && LC_ALL=" + locale + " Rscript make.R", dir.file("r.log"));
}

struct Member {
    std::string name;
    int kind;
};

std::vector<Member> members(int handle, int id, const std::string &path) {
    std::vector<Member> out;
    if (KR_OpenInputFile(handle, id, path.c_str()) != 0) return {{std::string("open: ") + KR_GetErrorMsg(handle), -1}};
    Environment *env = env_lookup(handle);
    const int n = KR_ReadMembers(handle);
    for (int k = 0; k < n; ++k) {
        char name[kMemberNameSize] = {};
        KR_GetMemberName(handle, k, name);
        out.push_back({name, rda_member_kind(env, k)});
    }
    KR_CloseFiles(handle);
    return out;
}

// The first value of variable `var` of member `member` as text.
std::string first_text(int handle, const std::string &path, const char *member, int var) {
    if (KR_OpenInputFile(handle, kWorkspace, path.c_str()) != 0) return "open failed";
    std::string out = "no value";
    if (KR_SetMember(handle, member) == 0 && KR_ReadDict(handle) > var && KR_InitReadOnly(handle) == 0 &&
        KR_ReadRecord(handle) == 0) {
        void *value = nullptr;
        int cls = 0;
        if (KR_GetVarData(handle, var, &value, &cls) == 0 || cls == 0) out = static_cast<const char *>(value);
    }
    KR_CloseFiles(handle);
    return out;
}

struct RdaOracle : testing::Test {
    int handle = -1;
    TempDir dir;
    // As the front ends open theirs: every option at its default.
    void SetUp() override { handle = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS); }
    void TearDown() override { KR_CloseEnvironment(handle); }
};

// Workspaces and single objects in every form R writes, under a UTF-8 and a Latin-1 locale.
TEST_F(RdaOracle, EveryFormListsItsObjects) {
    const std::string script = R"(
suppressMessages({library(tibble); library(data.table)})
df <- data.frame(x = 1:2, s = c("caf\u00e9", NA), stringsAsFactors = FALSE)
tb <- tibble(x = 1:3)
dt <- data.table(a = c(1.5, 2))
fa <- factor(c("a", "b"))
of <- factor(c("lo", "hi"), levels = c("lo", "hi"), ordered = TRUE)
m <- matrix(1:6, nrow = 3, dimnames = list(NULL, c("p", "q")))
iv <- c(3L, 1L)
cv <- c("\u00e9t\u00e9", "b")
dv <- as.Date(c("2020-02-29", "1969-12-31"))
objs <- c("df", "tb", "dt", "fa", "of", "m", "iv", "cv", "dv")
for (v in c(2, 3)) for (a in c(FALSE, TRUE)) for (z in c(FALSE, TRUE)) {
  tag <- sprintf("v%d_%s_%s", v, if (a) "ascii" else "xdr", if (z) "gz" else "plain")
  save(list = objs, file = paste0(tag, ".rdata"), version = v, ascii = a, compress = z)
  saveRDS(df, paste0(tag, ".rds"), version = v, ascii = a, compress = z)
}
)";
    const std::vector<Member> expected = {{"df", 1}, {"tb", 1}, {"dt", 5}, {"fa", 2}, {"of", 2},
                                          {"m", 3},  {"iv", 4}, {"cv", 4}, {"dv", 4}};
    for (const char *locale : {"C.UTF-8", "de_DE"}) {
        SCOPED_TRACE(locale);
        TempDir here;
        ASSERT_EQ(run_r(here, script, locale), 0) << text_of(here.file("r.log"));
        for (int v : {2, 3})
            for (const char *form : {"xdr", "ascii"})
                for (const char *z : {"gz", "plain"}) {
                    const std::string tag = "v" + std::to_string(v) + "_" + form + "_" + z;
                    SCOPED_TRACE(tag);
                    const std::vector<Member> found = members(handle, kWorkspace, here.file(tag + ".rdata"));
                    ASSERT_EQ(found.size(), expected.size()) << (found.empty() ? "" : found[0].name);
                    for (size_t k = 0; k < expected.size(); ++k) {
                        EXPECT_EQ(found[k].name, expected[k].name);
                        EXPECT_EQ(found[k].kind, expected[k].kind) << expected[k].name;
                    }
                    EXPECT_EQ(first_text(handle, here.file(tag + ".rdata"), "cv", 0), "\xC3\xA9t\xC3\xA9");
                    EXPECT_EQ(first_text(handle, here.file(tag + ".rdata"), "df", 2), "caf\xC3\xA9");
                    const std::vector<Member> single = members(handle, kObject, here.file(tag + ".rds"));
                    ASSERT_EQ(single.size(), 1u);
                    EXPECT_EQ(single[0].name, tag);
                    EXPECT_EQ(single[0].kind, 1);
                }
    }
}

// R reads back the CSV made from its own data frame and finds the same values.
TEST_F(RdaOracle, ValuesConvertedToCsvAreWhatRReads) {
    ASSERT_EQ(run_r(dir, R"(
set.seed(7)
n <- 200
df <- data.frame(i = c(NA, .Machine$integer.max, -5L, sample.int(1000, n - 3)),
                 d = c(NA, 1/3, -1e300, rnorm(n - 3) * 1e6),
                 l = c(NA, TRUE, FALSE, rep(TRUE, n - 3)),
                 s = c(NA, "", "a \"q\", b", rep("x\u00e9", n - 3)),
                 dt = as.Date("1970-01-01") + c(NA, -25568, 0, sample(-40000:40000, n - 3)),
                 ct = as.POSIXct("2001-02-03 04:05:06", tz = "UTC") + c(NA, 0, 1, seq_len(n - 3) * 3600),
                 stringsAsFactors = FALSE)
saveRDS(df, "df.rds")
)"),
              0)
        << text_of(dir.file("r.log"));
    ASSERT_EQ(KR_TransferData(handle, kObject, dir.file("df.rds").c_str(), kDelimited, dir.file("df.csv").c_str()),
              200)
        << KR_GetErrorMsg(handle);
    ASSERT_EQ(run_r(dir, R"(
df <- readRDS("df.rds")
csv <- read.csv("df.csv", stringsAsFactors = FALSE, na.strings = "", encoding = "UTF-8")
stopifnot(identical(names(csv), c("rownames", names(df))))
stopifnot(identical(csv$rownames, seq_len(nrow(df))))
stopifnot(isTRUE(all.equal(csv$i, df$i)))
stopifnot(isTRUE(all.equal(csv$d, df$d, tolerance = 1e-14)))
stopifnot(identical(csv$l, as.integer(df$l)))
s <- df$s; s[s == ""] <- NA
stopifnot(identical(csv$s, s))
stopifnot(identical(as.Date(csv$dt, "%m/%d/%Y"), df$dt))
ct <- as.POSIXct(csv$ct, format = "%m/%d/%Y %H:%M:%S", tz = "UTC")
stopifnot(isTRUE(all.equal(as.numeric(ct), as.numeric(df$ct))))
cat("same\n")
)"),
              0)
        << text_of(dir.file("r.log")) << text_of(dir.file("df.csv")).substr(0, 600);
}

// Version 3 stores compact sequences, deferred strings and wrapped (sorted) vectors as ALTREP
// items; each converts exactly as its version-2 twin.
TEST_F(RdaOracle, AltrepVectorsEqualTheirVersion2Twins) {
    ASSERT_EQ(run_r(dir, R"(
n <- 5000
df <- data.frame(id = 1:n, s = as.character(1:n), r = sort(c(1e5, 123456, 1/3, 1e-4, runif(n - 4))),
                 big = (2^31):(2^31 + n - 1), stringsAsFactors = FALSE)
df$t <- as.character(df$r)
df$w <- sort(c(n:1))
for (v in 2:3) saveRDS(df, sprintf("alt%d.rds", v), version = v)
x <- seq_len(10)
save(x, df, file = "alt3.rdata")
)"),
              0)
        << text_of(dir.file("r.log"));
    for (int v : {2, 3}) {
        const std::string in = dir.file("alt" + std::to_string(v) + ".rds");
        const std::string out = dir.file("alt" + std::to_string(v) + ".csv");
        ASSERT_EQ(KR_TransferData(handle, kObject, in.c_str(), kDelimited, out.c_str()), 5000) << KR_GetErrorMsg(handle);
    }
    const std::string v2 = text_of(dir.file("alt2.csv"));
    EXPECT_FALSE(v2.empty());
    EXPECT_EQ(text_of(dir.file("alt3.csv")), v2);
    EXPECT_NE(v2.find(",\"1e+05\""), std::string::npos) << v2.substr(0, 400);
    const std::vector<Member> found = members(handle, kWorkspace, dir.file("alt3.rdata"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "x");
}

// A save.image() workspace with byte code, a model fit, a formula, an environment and a
// function of a package lists only its data.
TEST_F(RdaOracle, WorkspaceImageListsOnlyData) {
    ASSERT_EQ(run_r(dir, R"(
fun <- compiler::cmpfun(function(x) { y <- x + 1; if (y > 2) y else -y })
fit <- lm(mpg ~ wt + factor(cyl), data = mtcars)
fo <- y ~ x + z
en <- new.env(); assign("k", 1:3, envir = en)
med <- stats::median
d1 <- data.frame(a = 1:3)
d2 <- data.frame(b = c("x", "y"))
fac <- factor(c("u", "v", "u"))
srt <- sort(c(3.5, 1, 2))
save.image("image.rdata")
)"),
              0)
        << text_of(dir.file("r.log"));
    const std::vector<Member> found = members(handle, kWorkspace, dir.file("image.rdata"));
    std::vector<std::string> names;
    for (const auto &m : found) names.push_back(m.name);
    std::sort(names.begin(), names.end());  // R writes them in its environment's order
    EXPECT_EQ(names, (std::vector<std::string>{"d1", "d2", "fac", "srt"}));
}

// The command takes the first object of a workspace, --member another, and lists the objects
// when the one asked for is not there.
TEST_F(RdaOracle, CommandConvertsWorkspaceMembers) {
    ASSERT_EQ(run_r(dir, R"(
df1 <- data.frame(a = 1:2); df2 <- data.frame(b = c("p", "q"))
save(df1, df2, file = "ws.rdata")
)"),
              0);
    const std::string tool = KR_TOOL_PATH;
    ASSERT_EQ(run_logged(tool + " -f '" + dir.file("ws.rdata") + "' '" + dir.file("first.csv") + "'", dir.file("1.log")), 0)
        << text_of(dir.file("1.log"));
    EXPECT_EQ(text_of(dir.file("first.csv")), "\"rownames\",\"a\"\r\n1,1\r\n2,2\r\n");
    ASSERT_EQ(run_logged(tool + " -f '" + dir.file("ws.rdata") + "' '" + dir.file("second.csv") + "' --member df2",
                         dir.file("2.log")),
              0);
    EXPECT_EQ(text_of(dir.file("second.csv")), "\"rownames\",\"b\"\r\n1,\"p\"\r\n2,\"q\"\r\n");
    EXPECT_NE(run_logged(tool + " -f '" + dir.file("ws.rdata") + "' '" + dir.file("none.csv") + "' --member nosuch",
                         dir.file("3.log")),
              0);
    EXPECT_NE(text_of(dir.file("3.log")).find("'df1', 'df2'"), std::string::npos) << text_of(dir.file("3.log"));
}

// Without a member named, a workspace converts its first data frame, whatever objects come
// before it, and says which objects are passed over; one whose first object is a data frame says
// so too. A list column that holds no single values is left out with a word, the rest read.
TEST_F(RdaOracle, WorkspaceConvertsItsFirstDataFrame) {
    ASSERT_EQ(run_r(dir, R"(
x <- 1:3; f <- factor("a"); df <- data.frame(a = 1:2); df$m <- list(1:2, "x"); df2 <- data.frame(b = 3)
save(x, f, df, df2, file = "mixed.rdata"); save(df2, x, file = "frame_first.rdata"); save(x, file = "one.rdata")
)"),
              0)
        << text_of(dir.file("r.log"));
    const std::string tool = KR_TOOL_PATH;
    const struct {
        const char *file;
        const char *csv;
        const char *warning;  // "" for none
    } cases[] = {
        {"mixed", "\"rownames\",\"a\"\r\n1,1\r\n2,2\r\n",
         "several objects: \"df\", its first data frame, is converted; \"x\", \"f\", \"df2\" are not"},
        {"frame_first", "\"rownames\",\"b\"\r\n1,3\r\n", "several objects: \"df2\" is converted; \"x\" is not"},
        {"one", "\"x\"\r\n1\r\n2\r\n3\r\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string in = dir.file(std::string(c.file) + ".rdata");
        const std::string out = dir.file(std::string(c.file) + ".csv");
        const std::string log = dir.file(std::string(c.file) + ".log");
        ASSERT_EQ(run_logged(tool + " -f '" + in + "' '" + out + "'", log), 0) << text_of(log);
        EXPECT_EQ(text_of(out), c.csv);
        if (c.warning[0] != '\0') EXPECT_NE(text_of(log).find(c.warning), std::string::npos) << text_of(log);
        else EXPECT_EQ(text_of(log).find("several objects"), std::string::npos) << text_of(log);
        // The library's one-call transfer takes the same member.
        ASSERT_GE(KR_TransferData(handle, kWorkspace, in.c_str(), kDelimited, out.c_str()), 0) << KR_GetErrorMsg(handle);
        EXPECT_EQ(text_of(out), c.csv);
    }
    EXPECT_NE(text_of(dir.file("mixed.log")).find("Variable [m] is a list whose elements are not single numbers or texts"),
              std::string::npos);
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

// POSIXct columns in a zone of the database read as the wall clock R shows; UTC, no zone and
// an unknown zone read as UTC; POSIXlt and integer-stored dates as R shows them.
TEST_F(RdaOracle, DatetimesReadAsRShowsThem) {
    ASSERT_EQ(run_r(dir, R"(
t <- as.POSIXct(c("2021-07-01 13:00:00", "2021-01-15 13:00:05", NA, "1890-03-01 06:00:00",
                  "2050-07-01 13:00:00", "1899-12-29 06:00:00"), tz = "Europe/Oslo")
df <- data.frame(oslo = t, utc = as.POSIXct(format(t), tz = "UTC"), none = t, lt = as.POSIXlt(t), ny = t)
attr(df$none, "tzone") <- NULL
attr(df$ny, "tzone") <- "America/New_York"
df$bad <- df$utc; attr(df$bad, "tzone") <- "Mars/Base"
df$d <- structure(c(0L, 1L, NA, -1L, 100L, -25570L), class = "Date")
saveRDS(df, "tz.rds")
)"),
              0)
        << text_of(dir.file("r.log"));
    ASSERT_EQ(KR_TransferData(handle, kObject, dir.file("tz.rds").c_str(), kDelimited, dir.file("tz.csv").c_str()), 6)
        << KR_GetErrorMsg(handle);
    ASSERT_EQ(run_r(dir, R"(
df <- readRDS("tz.rds")
csv <- read.csv("tz.csv", stringsAsFactors = FALSE, na.strings = "")
shown <- function(x) format(x, "%Y-%m-%d %H:%M:%S", tz = if (is.null(attr(x, "tzone"))) "UTC" else attr(x, "tzone"))
for (v in c("oslo", "utc", "none", "ny")) {
  ours <- format(as.POSIXct(csv[[v]], format = "%m/%d/%Y %H:%M:%S", tz = "UTC"), "%Y-%m-%d %H:%M:%S")
  if (!identical(ours, shown(df[[v]]))) stop(v, ": ", paste(ours, collapse = " | "), " vs ", paste(shown(df[[v]]), collapse = " | "))
}
lt <- format(as.POSIXct(csv$lt, format = "%m/%d/%Y %H:%M:%S", tz = "UTC"), "%Y-%m-%d %H:%M:%S")
stopifnot(identical(lt, format(df$lt, "%Y-%m-%d %H:%M:%S")))
bad <- format(as.POSIXct(csv$bad, format = "%m/%d/%Y %H:%M:%S", tz = "UTC"), "%Y-%m-%d %H:%M:%S")
stopifnot(identical(bad, format(df$bad, "%Y-%m-%d %H:%M:%S", tz = "UTC")))
stopifnot(identical(as.numeric(as.Date(csv$d, "%m/%d/%Y")), as.numeric(df$d)))
cat("same\n")
)"),
              0)
        << text_of(dir.file("r.log")) << text_of(dir.file("tz.csv"));
}

// A matrix column of a data frame gives a variable per matrix column, named and valued as R's
// write.csv shows them (only its first column came, silently).
TEST_F(RdaOracle, MatrixColumnsGiveAVariableEach) {
    ASSERT_EQ(run_r(dir, R"(
df <- data.frame(id = 1:3)
df$m <- matrix(c(1.5, 2, NA, 4, 5, 6), 3)
df$named <- matrix(c("a", "b", "c", "d", "e", NA), 3, dimnames = list(NULL, c("left", "right")))
df$one <- matrix(7:9, 3)
df$after <- c(TRUE, NA, FALSE)
attr(df$m, "label") <- "Measures"
saveRDS(df, "m.rds")
write.csv(df, "r.csv", row.names = FALSE, na = "")
)"),
              0)
        << text_of(dir.file("r.log"));
    ASSERT_EQ(KR_TransferData(handle, kObject, dir.file("m.rds").c_str(), kDelimited, dir.file("m.csv").c_str()), 3)
        << KR_GetErrorMsg(handle);
    ASSERT_EQ(run_r(dir, R"(
r <- read.csv("r.csv", stringsAsFactors = FALSE, na.strings = "")
ours <- read.csv("m.csv", stringsAsFactors = FALSE, na.strings = "")[-1]
r$after <- as.integer(r$after)
if (!identical(names(ours), names(r))) stop(paste(names(ours), collapse = " "))
if (!isTRUE(all.equal(ours, r, check.attributes = FALSE))) stop("values")
cat("same\n")
)"),
              0)
        << text_of(dir.file("r.log")) << text_of(dir.file("m.csv"));
    ASSERT_EQ(KR_OpenInputFile(handle, kObject, dir.file("m.rds").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 8);
    EXPECT_STREQ(KR_GetVarLabel(handle, 3), "Measures");
    KR_CloseFiles(handle);
}

// A POSIXlt's seconds keep their fraction, as a POSIXct's do (to the millisecond R shows).
TEST_F(RdaOracle, PosixltSecondsKeepTheirFraction) {
    ASSERT_EQ(run_r(dir, R"(
t <- c("2021-05-06 07:08:09.25", NA, "1969-12-31 23:59:59.5", "1900-02-28 00:00:00.125")
df <- data.frame(id = 1:4)
df$lt <- as.POSIXlt(t, tz = "America/New_York")
df$ct <- as.POSIXct(t, tz = "America/New_York")
saveRDS(df, "lt.rds")
)"),
              0)
        << text_of(dir.file("r.log"));
    ASSERT_EQ(KR_TransferData(handle, kObject, dir.file("lt.rds").c_str(), kDelimited, dir.file("lt.csv").c_str()), 4)
        << KR_GetErrorMsg(handle);
    ASSERT_EQ(run_r(dir, R"(
df <- readRDS("lt.rds")
csv <- read.csv("lt.csv", stringsAsFactors = FALSE, na.strings = "")
op <- options(digits.secs = 3)
ours <- format(as.POSIXct(csv$lt, format = "%m/%d/%Y %H:%M:%OS", tz = "UTC"), "%Y-%m-%d %H:%M:%OS3")
if (!identical(ours, format(df$lt, "%Y-%m-%d %H:%M:%OS3"))) stop(paste(ours, collapse = " | "))
stopifnot(identical(csv$lt, csv$ct))
cat("same\n")
)"),
              0)
        << text_of(dir.file("r.log")) << text_of(dir.file("lt.csv"));
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

// Labelled data in the styles of haven, foreign and readstata13, converted to SPSS system files:
// haven reads back the values, variable labels and value labels the R objects carry.
TEST_F(RdaOracle, LabelledDataReachSpssFiles) {
    ASSERT_EQ(run_r(dir, R"(
suppressMessages({library(haven); library(foreign); library(readstata13)})
df <- data.frame(age = c(20L, 35L, NA), sex = c(1, 2, 1), wt = c(1.5, 2.25, NA))
df$sex <- labelled(df$sex, c(Male = 1, Female = 2), label = "Sex")
attr(df$age, "label") <- "Age"
df$q <- labelled_spss(c(1, 9, 2), c(Yes = 1, No = 2, Refused = 9), na_values = 9, label = "Question")
df$old <- structure(c(3, 4, 5), label = "Old style", class = "labelled")
df$txt <- labelled(c("a", "b", "a"), c(First = "a", Second = "b"), label = "Text")
df$na_set <- labelled(c(1, 2, 1), c(One = 1, Unknown = NA))
saveRDS(df, "haven.rds")
write_sav(df[, c("age", "sex", "wt")], "in.sav")
saveRDS(read_sav("in.sav"), "read_sav.rds")
saveRDS(read_sav("in.sav", user_na = TRUE), "read_sav_na.rds")
write_dta(df[, c("age", "sex", "wt")], "in.dta", version = 12)
saveRDS(read_dta("in.dta"), "read_dta.rds")
saveRDS(read.dta("in.dta"), "foreign_factors.rds")
saveRDS(read.dta("in.dta", convert.factors = FALSE), "foreign_codes.rds")
suppressWarnings(saveRDS(read.dta13("in.dta", nonint.factors = TRUE), "readstata13.rds"))
)"),
              0)
        << text_of(dir.file("r.log"));
    const char *objects[] = {"haven", "read_sav", "read_sav_na", "read_dta", "foreign_factors", "foreign_codes",
                             "readstata13"};
    for (const char *name : objects) {
        const std::string in = dir.file(std::string(name) + ".rds");
        const std::string out = dir.file(std::string(name) + ".sav");
        EXPECT_EQ(KR_TransferData(handle, kObject, in.c_str(), 22, out.c_str()), 3) << name << KR_GetErrorMsg(handle);
    }
    ASSERT_EQ(run_r(dir, R"(
suppressMessages(library(haven))
# What each column should carry: its values as numbers, its variable label and value labels.
expect <- function(df, i) {
  x <- df[[i]]
  lab <- attr(x, "label", exact = TRUE)
  vl <- attr(df, "var.labels"); if (!is.null(vl) && nzchar(vl[i])) lab <- vl[i]
  labels <- attr(x, "labels", exact = TRUE)
  if (is.factor(x)) labels <- setNames(seq_along(levels(x)), levels(x))
  sets <- attr(df, "val.labels"); tab <- attr(df, "label.table")
  if (!is.null(sets) && nzchar(sets[i])) labels <- tab[[sets[i]]]
  if (any(is.na(labels))) labels <- NULL  # a set holding a missing value gives none
  list(values = plain(x), label = lab, labels = labels)
}
plain <- function(x) if (is.character(unclass(x))) as.character(unclass(x)) else as.numeric(unclass(x))
norm <- function(l) if (is.null(l)) NULL else setNames(plain(l), names(l))
for (name in c("haven", "read_sav", "read_sav_na", "read_dta", "foreign_factors", "foreign_codes", "readstata13")) {
  df <- readRDS(paste0(name, ".rds"))
  sav <- read_sav(paste0(name, ".sav"), user_na = TRUE)
  stopifnot(identical(names(sav), c("rownames", names(df))))
  for (i in seq_along(df)) {
    e <- expect(df, i)
    got <- sav[[i + 1]]
    where <- paste(name, names(df)[i])
    if (!isTRUE(all.equal(plain(got), e$values, check.attributes = FALSE))) stop(where, ": values")
    if (!identical(attr(got, "label", exact = TRUE), e$label)) stop(where, ": label ", attr(got, "label"))
    if (!identical(attr(got, "na_values", exact = TRUE), attr(df[[i]], "na_values", exact = TRUE)))
      stop(where, ": missing values")
    gl <- attr(got, "labels", exact = TRUE)
    if (is.null(e$labels)) { if (!is.null(gl)) stop(where, ": labels where none") }
    else if (!identical(norm(gl), norm(e$labels))) stop(where, ": value labels")
  }
}
cat("same\n")
)"),
              0)
        << text_of(dir.file("r.log"));
}

int collect_message(int, const char *text, int, int64_t user_data) {
    reinterpret_cast<std::vector<std::string> *>(user_data)->emplace_back(text);
    return 0;
}

// haven's SPSS missing values (na_values, na_range with an open or closed end) are declared in
// SPSS outputs and keep their values there; elsewhere they read as missing unless user-miss is
// none. More than SPSS holds keeps the first, with a word.
TEST_F(RdaOracle, HavenMissingValuesReachSpssFiles) {
    ASSERT_EQ(run_r(dir, R"(
suppressMessages(library(haven))
df <- data.frame(id = 1:4)
df$two <- labelled_spss(c(1, 8, 9, NA), c(Yes = 1, DK = 8), na_values = c(8, 9))
df$high <- labelled_spss(c(1, 95, 99, 3), c(Low = 1), na_range = c(90, Inf))
df$both <- labelled_spss(c(-5, 0, 2, 3), c(Zero = 0), na_values = 0, na_range = c(-Inf, -1))
df$closed <- labelled_spss(c(10, 20, 30, 40), na_range = c(15, 25))
df$many <- labelled_spss(c(7, 8, 9, 10), na_values = c(7, 8, 9, 10))
saveRDS(df, "miss.rds")
)"),
              0)
        << text_of(dir.file("r.log"));
    std::vector<std::string> messages;
    const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
    KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(&messages), collect_message);
    const std::string in = dir.file("miss.rds"), sav = dir.file("miss.sav");
    ASSERT_EQ(KR_TransferData(handle, kObject, in.c_str(), 22, sav.c_str()), 4) << KR_GetErrorMsg(handle);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string &m) { return m.find("[many] has more user-missing") != std::string::npos; }),
              1);
    ASSERT_EQ(run_r(dir, R"(
suppressMessages(library(haven))
df <- readRDS("miss.rds")
sav <- read_sav("miss.sav", user_na = TRUE)
for (n in c("two", "high", "both", "closed")) {
  if (!isTRUE(all.equal(as.numeric(unclass(sav[[n]])), as.numeric(unclass(df[[n]]))))) stop(n, ": values")
  for (a in c("na_values", "na_range"))
    if (!identical(attr(sav[[n]], a, exact = TRUE), attr(df[[n]], a, exact = TRUE))) stop(n, ": ", a)
}
if (!identical(attr(sav$many, "na_values"), c(7, 8, 9))) stop("many")
cat("same
")
)"),
              0)
        << text_of(dir.file("r.log"));
    // As SPSS files read: the declared values are missing, or values with user-miss none.
    const std::string csv = dir.file("miss.csv");
    ASSERT_EQ(KR_TransferData(handle, kObject, in.c_str(), kDelimited, csv.c_str()), 4) << KR_GetErrorMsg(handle);
    EXPECT_EQ(text_of(csv), "\"rownames\",\"id\",\"two\",\"high\",\"both\",\"closed\",\"many\"\r\n"
                            "1,1,1,1,,10,\r\n2,2,,,,,\r\n3,3,,,2,30,\r\n4,4,,3,3,40,10\r\n");
    ASSERT_EQ(KR_SetOptionStrStr(handle, "user-miss", "none", 0), 0);
    ASSERT_EQ(KR_TransferData(handle, kObject, in.c_str(), kDelimited, csv.c_str()), 4) << KR_GetErrorMsg(handle);
    EXPECT_EQ(text_of(csv), "\"rownames\",\"id\",\"two\",\"high\",\"both\",\"closed\",\"many\"\r\n"
                            "1,1,1,1,-5,10,7\r\n2,2,8,95,0,20,8\r\n3,3,9,99,2,30,9\r\n4,4,,3,3,40,10\r\n");
}

// Label sets that cannot be kept (one holding a missing value or a missing label, labels on a
// date column) are left out with a word, not silently.
TEST_F(RdaOracle, DroppedLabelSetsAreNamed) {
    ASSERT_EQ(run_r(dir, R"(
suppressMessages(library(haven))
df <- data.frame(id = 1:3)
df$na_value <- labelled(c(1, 2, 1), c(One = 1, Unknown = NA))
df$na_text <- labelled(c("a", "b", "a"), setNames(c("a", NA), c("First", "Second")))
df$day <- as.Date(c("2020-01-01", "2020-01-02", NA))
attr(df$day, "labels") <- c(start = as.Date("2020-01-01"))
saveRDS(df, "dropped.rds")
)"),
              0)
        << text_of(dir.file("r.log"));
    std::vector<std::string> messages;
    const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
    KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(&messages), collect_message);
    const std::string out = dir.file("dropped.sav");
    EXPECT_EQ(KR_TransferData(handle, kObject, dir.file("dropped.rds").c_str(), 22, out.c_str()), 3)
        << KR_GetErrorMsg(handle);
    const std::string texts[] = {
        "Warning:The current version of KR does not support missing numeric value values therefore all value labels "
        "assigned to variable 'na_value' will be ignored.",
        "Warning:The current version of KR does not support missing character value values therefore all value labels "
        "assigned to variable 'na_text' will be ignored.",
        "Warning:Value labels of the date variable 'day' are not read.",
    };
    for (const std::string &t : texts)
        EXPECT_NE(std::find(messages.begin(), messages.end(), t), messages.end()) << t;
}

// Texts longer than a string variable holds (32,767 bytes) are cut on a character boundary, with
// one warning per variable naming it and the row; shorter texts of the same column arrive whole.
TEST_F(RdaOracle, OverLongTextsAreCutWithAWarning) {
    ASSERT_EQ(run_r(dir, R"(
df <- data.frame(id = 1:3, stringsAsFactors = FALSE)
df$ascii <- c("short", strrep("x", 40000), strrep("y", 50000))
df$wide <- c(strrep("\u00e9", 20000), "z", "")
saveRDS(df, "long.rds")
)"),
              0)
        << text_of(dir.file("r.log"));
    std::vector<std::string> messages;
    const uint32_t categories[4] = {0, 0, 0x3FFFFFFFu, 0};
    KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(&messages), collect_message);
    ASSERT_EQ(KR_OpenInputFile(handle, kObject, dir.file("long.rds").c_str()), 0) << KR_GetErrorMsg(handle);
    // The row names, id and the two texts.
    ASSERT_EQ(KR_ReadDict(handle), 4) << KR_GetErrorMsg(handle);
    EXPECT_STREQ(KR_GetVarName(handle, 2), "ascii");
    ASSERT_EQ(KR_InitReadOnly(handle), 0) << KR_GetErrorMsg(handle);
    std::vector<std::vector<std::string>> rows;
    while (KR_ReadRecord(handle) == 0) {
        std::vector<std::string> row;
        for (int v = 2; v < 4; ++v) {
            void *value = nullptr;
            int cls = 0;
            KR_GetVarData(handle, v, &value, &cls);
            row.emplace_back(static_cast<const char *>(value));
        }
        rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 3u);
    std::string e;
    for (int k = 0; k < 16383; ++k) e += "\xC3\xA9";
    EXPECT_EQ(rows[0], (std::vector<std::string>{"short", e}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{std::string(32767, 'x'), "z"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{std::string(32767, 'y'), ""}));
    const std::string texts[] = {
        "Warning: Trimming 7233 bytes from the end of over-limit text - row: 2 - variable: ascii (its width is 32767 "
        "bytes).",
        "Warning: Trimming 7234 bytes from the end of over-limit text - row: 1 - variable: wide (its width is 32767 "
        "bytes).",
    };
    for (const std::string &t : texts)
        EXPECT_EQ(std::count(messages.begin(), messages.end(), t), 1) << t;
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string &m) { return m.find("Trimming") != std::string::npos; }),
              2);
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

// Objects of each kind R users save, converted to CSV: what they give, or the error they end with.
TEST_F(RdaOracle, ObjectsOfEveryKindConvert) {
    ASSERT_EQ(run_r(dir, R"(
suppressMessages({library(data.table); library(tibble)})
saveRDS(data.frame(a = c(1.5, 2), z = complex(real = 1:2, imaginary = 1), b = c(3, 4)), "complex_column.rds")
d <- data.frame(a = 1:2); d$l <- list(1, "x"); saveRDS(d, "list_column.rds")
d <- data.frame(a = 1:3); d$n <- list(1.5, NULL, 3L); d$s <- list("p", NA_character_, character(0))
d$v <- list(1:2, 3, 4); d$df <- data.frame(p = 1:3); saveRDS(d, "scalar_list_columns.rds")
saveRDS(tibble(id = 1:2, nested = list(tibble(q = 1), tibble(q = 2:3)), flag = list(TRUE, FALSE)), "tibble_list_columns.rds")
saveRDS(head(mtcars[, 1:2], 2), "row_names.rds")
saveRDS(data.table(id = 1:2, day = as.IDate(c("2020-01-01", "2021-06-30"))), "data_table.rds")
saveRDS(tibble(x = 1:3, y = c("a", "", NA)), "tibble.rds")
x <- c(a = 1.5, b = 2); attr(x, "label") <- "Named"; saveRDS(x, "named_vector.rds")
saveRDS(as.raw(c(1, 255)), "raw.rds")
saveRDS(complex(real = 1, imaginary = 2), "complex.rds")
saveRDS(matrix(c("p", "q", "r", "s", "t", "u"), 3, 2, dimnames = list(NULL, c("A", "B"))), "matrix.rds")
saveRDS(matrix(integer(0), 0, 2), "empty_matrix.rds")
saveRDS(matrix(c(1.5, 2, 3, 4, 5, 6), 3, 2, dimnames = list(c("r1", "r2", "r3"), c("a", "b"))), "row_named_matrix.rds")
saveRDS(matrix(complex(real = 1:4, imaginary = 1), 2, 2), "complex_matrix.rds")
saveRDS(factor(c("lo", "hi", NA), levels = c("lo", "hi")), "factor.rds")
saveRDS(data.frame(rownames = c("r1", "r2"), v = 1:2), "own_rownames.rds")
saveRDS(array(c(1:7, NA), c(2, 2, 2)), "array3.rds")
saveRDS(table(c("a", "b", "a")), "table.rds")
)"),
              0)
        << text_of(dir.file("r.log"));
    const struct {
        const char *file;
        const char *result;  // the CSV, or a part of the error message
    } cases[] = {
        {"complex_column", "\"rownames\",\"a\",\"b\"\r\n1,1.5,3\r\n2,2,4\r\n"},
        {"list_column", "\"rownames\",\"a\"\r\n1,1\r\n2,2\r\n"},
        {"scalar_list_columns", "\"rownames\",\"a\",\"n\",\"s\"\r\n1,1,1.5,\"p\"\r\n2,2,,\r\n3,3,3,\r\n"},
        {"tibble_list_columns", "\"rownames\",\"id\",\"flag\"\r\n1,1,1\r\n2,2,0\r\n"},
        {"row_names", "\"rownames\",\"mpg\",\"cyl\"\r\n\"Mazda RX4\",21,6\r\n\"Mazda RX4 Wag\",21,6\r\n"},
        {"data_table", "\"rownames\",\"id\",\"day\"\r\n1,1,1/1/2020\r\n2,2,6/30/2021\r\n"},
        {"tibble", "\"rownames\",\"x\",\"y\"\r\n1,1,\"a\"\r\n2,2,\r\n3,3,\r\n"},
        {"named_vector", "\"col_0\",\"col_1\"\r\n1.5,\"a\"\r\n2,\"b\"\r\n"},
        {"raw", "\"col_0\"\r\n1\r\n255\r\n"},
        {"complex", "does not support COMPLEX VECTORs."},
        {"matrix", "\"A\",\"B\"\r\n\"p\",\"s\"\r\n\"q\",\"t\"\r\n\"r\",\"u\"\r\n"},
        {"empty_matrix", "No transferable variables were found."},
        {"row_named_matrix", "\"rownames\",\"a\",\"b\"\r\n\"r1\",1.5,4\r\n\"r2\",2,5\r\n\"r3\",3,6\r\n"},
        {"complex_matrix", "No transferable variables were found."},
        {"factor", "\"col_0\"\r\n1\r\n2\r\n\r\n"},
        {"own_rownames", "\"rownames\",\"v\"\r\n\"r1\",1\r\n\"r2\",2\r\n"},
        // An array of three dimensions: a column per matrix column of each slice, as R's as.data.frame
        // gives (only the first slice came); a table() its counts with their names.
        {"array3", "\"col_0\",\"col_1\",\"col_2\",\"col_3\"\r\n1,3,5,7\r\n2,4,6,\r\n"},
        {"table", "\"rownames\",\"col_0\"\r\n\"a\",2\r\n\"b\",1\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string in = dir.file(std::string(c.file) + ".rds");
        const std::string out = dir.file(std::string(c.file) + ".csv");
        const int r = KR_TransferData(handle, kObject, in.c_str(), kDelimited, out.c_str());
        if (r >= 0) EXPECT_EQ(text_of(out), c.result);
        else EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find(c.result), std::string::npos) << KR_GetErrorMsg(handle);
    }
}

// Inf and -Inf are values in R: a data frame R saves (binary, ASCII, workspace) keeps them
// through our reader into an .rds R reads back, NA and NaN missing; an infinite date is missing.
TEST_F(RdaOracle, InfinitiesAreValues) {
    ASSERT_EQ(run_r(dir, R"(
d <- data.frame(x = c(1.5, Inf, -Inf, NA, NaN), day = as.Date(c(0, Inf, 1, NA, -Inf), origin = "1970-01-01"))
saveRDS(d, "inf.rds"); saveRDS(d, "inf_ascii.rds", ascii = TRUE); save(d, file = "inf.RData")
)"),
              0)
        << text_of(dir.file("r.log"));
    for (const char *file : {"inf.rds", "inf_ascii.rds", "inf.RData"}) {
        SCOPED_TRACE(file);
        const std::string in = dir.file(file), out = dir.file("back.rds");
        const int id = std::string(file).ends_with(".rds") ? kObject : kWorkspace;
        ASSERT_GE(KR_TransferData(handle, id, in.c_str(), kObject, out.c_str()), 0) << KR_GetErrorMsg(handle);
        ASSERT_EQ(run_r(dir, "d <- readRDS('back.rds'); cat(format(unclass(d$x)), '|', format(d$day), '\\n')\n"), 0)
            << text_of(dir.file("r.log"));
        EXPECT_EQ(text_of(dir.file("r.log")), " 1.5  Inf -Inf   NA   NA | 1970-01-01 NA 1970-01-02 NA NA \n");
    }
}

// save() and saveRDS() compress with gzip, bzip2 (usethis::use_data's default) or xz (CRAN's
// resaving of package data): each converts to the CSV of its gzip twin; a file cut short ends
// with an error and no output.
TEST_F(RdaOracle, Bzip2AndXzFilesReadAsTheirGzipTwins) {
    ASSERT_EQ(run_r(dir, R"(
df <- data.frame(x = c(1.5, NA, -2), s = c("caf\u00e9", NA, "b"), f = factor(c("lo", "hi", "lo")),
                 stringsAsFactors = FALSE)
big <- data.frame(n = seq_len(20000), t = rep(c("alpha", "beta"), 10000))
for (z in c("gzip", "bzip2", "xz")) {
  saveRDS(df, paste0("df_", z, ".rds"), compress = z)
  save(df, big, file = paste0("ws_", z, ".rda"), compress = z)
  save(df, file = paste0("ws2_", z, ".rda"), compress = z, version = 2)
}
)"),
              0)
        << text_of(dir.file("r.log"));
    const auto convert = [&](const std::string &file, const char *member) {
        const std::string out = dir.file("out.csv");
        std::remove(out.c_str());
        const std::string options = member != nullptr ? std::string(" --member ") + member : std::string();
        if (run_logged(std::string(KR_TOOL_PATH) + " -f" + options + " '" + dir.file(file) + "' '" + out + "'",
                       dir.file("tool.log")) != 0)
            return "failed: " + text_of(dir.file("tool.log"));
        return text_of(out);
    };
    for (const char *z : {"bzip2", "xz"}) {
        SCOPED_TRACE(z);
        const std::string tag = z;
        EXPECT_EQ(convert("df_" + tag + ".rds", nullptr), convert("df_gzip.rds", nullptr));
        for (const char *member : {"df", "big"})
            EXPECT_EQ(convert("ws_" + tag + ".rda", member), convert("ws_gzip.rda", member));
        EXPECT_EQ(convert("ws2_" + tag + ".rda", "df"), convert("ws2_gzip.rda", "df"));
        // Cut short within the big frame.
        const std::string whole = text_of(dir.file("ws_" + tag + ".rda"));
        std::ofstream(dir.file("cut.rda"), std::ios::binary) << whole.substr(0, whole.size() * 2 / 3);
        const std::string out = dir.file("cut.csv");
        EXPECT_NE(run_logged(std::string(KR_TOOL_PATH) + " -f --member big '" + dir.file("cut.rda") + "' '" + out + "'",
                             dir.file("tool.log")),
                  0);
        EXPECT_FALSE(std::ifstream(out).good()) << text_of(dir.file("tool.log"));
    }
    EXPECT_NE(convert("df_gzip.rds", nullptr).find("\"caf\xC3\xA9\""), std::string::npos);
}

// bit64's integer64 keeps each integer in a double's bits: a column of them arrives as the
// integers (beyond 2^53 rounded, with a warning), NA missing; -5 is no NaN and the NA no -0.
TEST_F(RdaOracle, Integer64ColumnsArriveAsTheirIntegers) {
    ASSERT_EQ(run_r(dir, R"(
d <- data.frame(b = bit64::as.integer64(c("9007199254740993", NA, "-5", "123456789012")), x = 1:4)
saveRDS(d, "i64.rds"); save(d, file = "i64.RData")
)"),
              0)
        << text_of(dir.file("r.log"));
    for (const char *file : {"i64.rds", "i64.RData"}) {
        SCOPED_TRACE(file);
        const std::string out = dir.file("back.rds");
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f '" + dir.file(file) + "' '" + out + "'", dir.file("tool.log")),
                  0)
            << text_of(dir.file("tool.log"));
        EXPECT_NE(text_of(dir.file("tool.log")).find("Variable [b] holds 64-bit integers that are rounded to the nearest"),
                  std::string::npos)
            << text_of(dir.file("tool.log"));
        ASSERT_EQ(run_r(dir, "d <- readRDS('back.rds'); cat(format(unclass(d$b), digits = 17), sep = '|')\n"), 0)
            << text_of(dir.file("r.log"));
        EXPECT_EQ(text_of(dir.file("r.log")), "9007199254740992|              NA|              -5|    123456789012");
    }
}

// A difftime counts its "units": every unit arrives as seconds (as hms columns do), so that a
// duration of 1.5 hours is 5400 in R's own reading of our .rds, not 1.5; NA stays missing.
TEST_F(RdaOracle, DifftimeUnitsArriveAsSeconds) {
    ASSERT_EQ(run_r(dir, R"(
u <- c("secs", "mins", "hours", "days", "weeks")
d <- as.data.frame(lapply(setNames(u, u), function(x) as.difftime(c(1.5, NA, -2), units = x)))
d$hms <- hms::hms(c(90, NA, -1))
saveRDS(d, "dt.rds")
)"),
              0)
        << text_of(dir.file("r.log"));
    const std::string in = dir.file("dt.rds"), out = dir.file("back.rds");
    ASSERT_GE(KR_TransferData(handle, kObject, in.c_str(), kObject, out.c_str()), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(run_r(dir, "d <- readRDS('back.rds'); for (n in names(d)[-1]) cat(n, unclass(d[[n]]), '\\n')\n"), 0)
        << text_of(dir.file("r.log"));
    EXPECT_EQ(text_of(dir.file("r.log")),
              "secs 1.5 NA -2 \n"
              "mins 90 NA -120 \n"
              "hours 5400 NA -7200 \n"
              "days 129600 NA -172800 \n"
              "weeks 907200 NA -1209600 \n"
              "hms 90 NA -1 \n");
}

// A text R marks as UTF-8 that holds bytes of no UTF-8 character (as rawToChar makes them) reads
// with '?' for each such byte, and a warning says how many there were; valid texts stay silent.
TEST_F(RdaOracle, InvalidUtf8BytesAreReportedAsReplaced) {
    ASSERT_EQ(run_r(dir, R"(
bad <- rawToChar(as.raw(c(0x61, 0xff, 0xfe, 0x62))); Encoding(bad) <- "UTF-8"
saveRDS(data.frame(s = c(bad, "caf\u00e9"), stringsAsFactors = FALSE), "bad.rds")
saveRDS(data.frame(s = c("ok", "caf\u00e9"), stringsAsFactors = FALSE), "good.rds")
)"),
              0)
        << text_of(dir.file("r.log"));
    for (const auto &[file, warned] : {std::pair{"bad.rds", true}, std::pair{"good.rds", false}}) {
        SCOPED_TRACE(file);
        const std::string out = dir.file("out.csv");
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f '" + dir.file(file) + "' '" + out + "'", dir.file("tool.log")),
                  0)
            << text_of(dir.file("tool.log"));
        EXPECT_EQ(text_of(dir.file("tool.log")).find("were read as '?': 2") != std::string::npos, warned)
            << text_of(dir.file("tool.log"));
        EXPECT_NE(text_of(out).find(warned ? "\"a??b\"" : "\"ok\""), std::string::npos) << text_of(out);
    }
}

}  // namespace
}  // namespace kr::test

namespace kr::test {
namespace {

// The two letters "NA" are a text in R (Namibia's country code); only R's NA string is missing,
// in every form R writes (XDR, native binary, ASCII with decimal or hexadecimal doubles; versions
// 2 and 3; plain or compressed), factor levels included. Our R outputs give R the same back:
// "NA" as "NA", the NA string as NA.
TEST_F(RdaOracle, TextNaIsAValueInEveryForm) {
    ASSERT_EQ(run_r(dir, R"(
df <- data.frame(cc = c("NA", NA, "DE", "na"), f = factor(c("NA", "x", NA, "x")), d = c(1.5, -0.1, NA, 1e-300),
                 stringsAsFactors = FALSE)
cv <- c("NA", NA)
files <- character(0)
for (v in 2:3) for (z in c("none", "gzip", "bzip2", "xz")) {
  zip <- if (z == "none") FALSE else z
  for (a in c("xdr", "ascii", "hex")) {
    ascii <- switch(a, xdr = FALSE, ascii = TRUE, hex = NA)
    tag <- sprintf("v%d_%s_%s", v, a, z)
    saveRDS(df, paste0(tag, ".rds"), version = v, ascii = ascii, compress = zip)
    save(df, cv, file = paste0(tag, ".rdata"), version = v, ascii = ascii, compress = zip)
    files <- c(files, paste0(tag, ".rds"), paste0(tag, ".rdata"))
  }
  tag <- sprintf("v%d_native_%s", v, z)
  con <- switch(z, none = file(paste0(tag, ".rds"), "wb"), gzip = gzfile(paste0(tag, ".rds"), "wb"),
                bzip2 = bzfile(paste0(tag, ".rds"), "wb"), xz = xzfile(paste0(tag, ".rds"), "wb"))
  serialize(df, con, xdr = FALSE, version = v)
  close(con)
  files <- c(files, paste0(tag, ".rds"))
}
writeLines(files, "files.txt")
)"),
              0)
        << text_of(dir.file("r.log"));
    const std::string expected = "\"rownames\",\"cc\",\"f\",\"d\"\r\n1,\"NA\",1,1.5\r\n2,,2,-0.1\r\n3,\"DE\",,\r\n"
                                 "4,\"na\",2,1e-300\r\n";
    std::ifstream list(dir.file("files.txt"));
    int files = 0;
    for (std::string file; std::getline(list, file); ++files) {
        SCOPED_TRACE(file);
        const int id = file.ends_with(".rds") ? kObject : kWorkspace;
        const std::string in = dir.file(file), out = dir.file("out.csv");
        ASSERT_EQ(KR_TransferData(handle, id, in.c_str(), kDelimited, out.c_str()), 4) << KR_GetErrorMsg(handle);
        EXPECT_EQ(text_of(out), expected);
        if (id == kWorkspace) {
            EXPECT_EQ(first_text(handle, in, "cv", 0), "NA");
        }
    }
    EXPECT_EQ(files, 56);
    const std::string tool = KR_TOOL_PATH;
    const std::string src = dir.file("v3_xdr_none.rds");
    for (const char *out : {"default.rds", "na.rds", "na.rdata", "ascii.rda", "levels.rds"}) {
        const std::string options = std::string(out) == "levels.rds" ? "-s factor-as-string=Y -s r-string-missing=NA"
                                    : std::string(out) == "default.rds" ? ""
                                                                        : "-s r-string-missing=NA";
        ASSERT_EQ(run_logged(tool + " -f " + options + " '" + src + "' '" + dir.file(out) + "'", dir.file("tool.log")), 0)
            << text_of(dir.file("tool.log"));
    }
    ASSERT_EQ(run_r(dir, R"(
obj <- function(f) if (grepl("rds$", f)) readRDS(f) else { e <- new.env(); load(f, e); get(ls(e)[1], e) }
same <- function(f, want) {
  got <- as.character(unclass(obj(f)$cc))
  if (!identical(got, want)) stop(f, ": ", paste(got, collapse = "|"))
}
same("default.rds", c("NA", "", "DE", "na"))
for (f in c("na.rds", "na.rdata", "ascii.rda")) same(f, c("NA", NA, "DE", "na"))
l <- obj("levels.rds")$f
if (!identical(as.character(unclass(l)), c("NA", "x", NA, "x"))) stop("levels: ", paste(l, collapse = "|"))
if (!identical(names(attr(obj("na.rds")$f, "labels")), c("NA", "x"))) stop("labels")
cat("same\n")
)"),
              0)
        << text_of(dir.file("r.log"));
}

}  // namespace
}  // namespace kr::test
