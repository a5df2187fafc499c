// RATS databases: the reader over files built block by block (frequencies joined on one daily
// calendar, excluded series, damaged files, undated series), and the writer read back by the
// reader (the frequency found from the date reference, leading and trailing missing values, the
// options' start date, undated series without a date variable, names and labels, the layout of
// the blocks, its failures).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "support/file_contents.h"
#include "support/rats_builder.h"
#include "support/scripted_input.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

// Tests both directions through the library's public calls: the reader over images built in
// memory, and the writer fed from scripted columns, whose files are read back or checked at fixed
// offsets. read() turns a file into names, labels and lines of text and reports a failure in the
// records as a negative count; read_bytes() stores an image on disk for it, and write() runs a
// whole transfer. The writer tests that loop over cases tear the fixture down and set it up again
// each time, then clear the input and fill it before writing.
constexpr int kRats = 63;

// date_from_mdy takes the month first and counts years from 1900, so 2011 is passed as 111.
double day(int year, int month, int d) {
    double v = 0;
    date_from_mdy(month, d, year - 1900, &v);
    return v;
}

// The inverse of day(): the year comes back counted from 1900, so 111 prints as 2011.
std::string iso(double value) {
    int32_t m = 0, d = 0, y = 0;
    date_to_mdy(value, &m, &d, &y);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y + 1900, m, d);
    return text;
}

using kr::test::read_file;

// As a double this is a finite number of about 9.2e18 and not a NaN, so std::isnan does not find
// it. It is built from its bits to be exact.
const double kNa = std::bit_cast<double>(0x43DFFFC000000002ull);

struct RatsTest : WriterFixture {
    std::string message() const { return KR_GetErrorMsg(handle); }

    // Reads a file: "freq" (when it is the first variable) as ISO dates, the series as %g or "."
    // for missing; one line per record.
    struct Read {
        // The result of KR_ReadDict, or 0 when the file did not open. If the records end with a
        // code other than -1 it becomes -1000 - rc, so a code of 3 gives -1003.
        int count = 0;
        // One entry for each variable, deselected ones included; the rows leave those out.
        std::vector<std::string> names, labels;
        std::vector<std::string> rows;
    };
    // Runs the calls in order (open, dictionary, selection, KR_InitReadOnly, records) and returns
    // what it has at the first failure. When KR_InitReadOnly refuses, the count stays positive and
    // there are no rows.
    Read read(const std::string &path, const std::vector<int> &deselect = {}) {
        Read r;
        // An earlier read() returns with its input still open, so it is closed here before the
        // next open.
        KR_CloseFiles(handle);
        if (KR_OpenInputFile(handle, kRats, path.c_str()) != 0) return r;
        r.count = KR_ReadDict(handle);
        if (r.count <= 0) return r;
        for (int i = 0; i < r.count; ++i) {
            r.names.emplace_back(KR_GetVarName(handle, i));
            const char *l = KR_GetVarLabel(handle, i);
            r.labels.emplace_back(l != nullptr ? l : "");
        }
        KR_SelectAllVars(handle);
        for (int i : deselect) KR_SetVarSelect(handle, i, 0);
        if (KR_InitReadOnly(handle) != 0) return r;
        int rc;
        while ((rc = KR_ReadRecord(handle)) == 0) {
            std::string line;
            for (int i = 0; i < r.count; ++i) {
                if (std::find(deselect.begin(), deselect.end(), i) != deselect.end()) continue;
                void *value = nullptr;
                int type_class = 0;
                // Every field adds at least a ".", so an empty line means that no field has been
                // written yet and no blank is needed.
                if (!line.empty()) line += ' ';
                if (KR_GetVarData(handle, i, &value, &type_class) != 0) {
                    line += ".";
                    continue;
                }
                double d;
                std::memcpy(&d, value, sizeof d);
                // Only a first variable named "freq" is a date; in a file of undated series the
                // first variable is an ordinary number.
                if (i == 0 && r.names[0] == "freq") {
                    line += iso(d);
                } else {
                    char text[40];
                    std::snprintf(text, sizeof text, "%.15g", d);
                    line += text;
                }
            }
            r.rows.push_back(line);
            // Keeps a reader that never reports the end from filling memory.
            if (r.rows.size() > 5000) break;
        }
        // A stop at the row limit leaves rc at 0, and the second condition keeps that from being
        // counted as a reader failure.
        if (rc != -1 && r.rows.size() <= 5000) r.count = -1000 - rc;
        return r;
    }
    Read read_bytes(const std::vector<uint8_t> &bytes, const std::vector<int> &deselect = {}) {
        // The file keeps this name after the call, and the rewind test opens it again.
        const std::string path = dir.file("in.rat");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return read(path, deselect);
    }

    void column(const char *name, uint16_t type) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = 10;
        input.columns.push_back(c);
    }
    // Returns the number of records transferred, or -100 when the output could not be opened. The
    // result of the close is not returned, so callers look at message() and at the file for a
    // failure that appears there.
    int write(const std::string &path) {
        install_scripted_input(env, &input);
        if (KR_OpenOutFile(handle, kRats, path.c_str()) != 0) return -100;
        const int rc = KR_TransferAllRecords(handle);
        KR_CloseFiles(handle);
        return rc;
    }
};

// With scheme 2, periods is the number of periods in a year (12, 4 or 1), and for quarterly series
// the month argument holds the quarter: 2 stands for April. The cases below use scheme 4 with 7
// for weekly and scheme 3 with 5 for business days.
RatsSeriesSpec series(const char *name, int16_t scheme, int32_t periods, int16_t y, int16_t m, int16_t d,
                      std::vector<double> values) {
    RatsSeriesSpec s;
    s.name = name;
    s.scheme = scheme;
    s.periods = periods;
    s.year = y;
    s.month = m;
    s.day = d;
    s.values = std::move(values);
    return s;
}

TEST_F(RatsTest, FrequenciesOnTheDailyCalendar) {
    struct Case {
        const char *name;
        std::vector<RatsSeriesSpec> series;
        // In the mixed case the daily series starts on Thursday 27 January 2011, skips the weekend
        // and reaches 1 February with its fourth value, where it shares a row with the second
        // monthly value. 1 January is a Saturday and still has its row. In the last case February
        // and March have no value to show, so the rows go from January to April.
        std::vector<std::string> rows;
    } cases[] = {
        {"monthly from March, the day field ignored",
         {series("m", 2, 12, 2011, 3, 17, {1, 2, 3})},
         {"2011-03-01 1", "2011-04-01 2", "2011-05-01 3"}},
        {"quarterly from the second quarter",
         {series("q", 2, 4, 2011, 2, 0, {1, 2})},
         {"2011-04-01 1", "2011-07-01 2"}},
        {"annual", {series("a", 2, 1, 1999, 1, 0, {5, 6})}, {"1999-01-01 5", "2000-01-01 6"}},
        {"weekly", {series("w", 4, 7, 2011, 1, 5, {1, 2})}, {"2011-01-05 1", "2011-01-12 2"}},
        {"business daily from a Thursday",
         {series("b", 3, 5, 2011, 1, 6, {1, 2, 3, 4})},
         {"2011-01-06 1", "2011-01-07 2", "2011-01-10 3", "2011-01-11 4"}},
        {"monthly and business daily: weekend month starts too",
         {series("m", 2, 12, 2011, 1, 0, {10, 20}), series("b", 3, 5, 2011, 1, 27, {1, 2, 3, 4, 5})},
         {"2011-01-01 10 .", "2011-01-27 . 1", "2011-01-28 . 2", "2011-01-31 . 3", "2011-02-01 20 4",
          "2011-02-02 . 5"}},
        {"NaN days give no record; the NA code is missing",
         {series("x", 2, 12, 2011, 1, 0, {1, std::nan(""), kNa, 4})},
         {"2011-01-01 1", "2011-04-01 4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RatsFileSpec spec;
        spec.series = c.series;
        const Read r = read_bytes(build_rats(spec));
        // The extra variable is "freq", the date placed before the series.
        ASSERT_EQ(r.count, static_cast<int>(c.series.size()) + 1) << message();
        EXPECT_EQ(r.names[0], "freq");
        EXPECT_EQ(r.rows, c.rows);
    }
}

TEST_F(RatsTest, ChainsOf31ValuesDeselectionAndRewind) {
    std::vector<double> values;
    // 62 values fill two data blocks of 31 exactly.
    for (int i = 1; i <= 62; ++i) values.push_back(i);
    RatsFileSpec spec;
    spec.series = {series("long", 2, 12, 2000, 1, 0, values), series("late", 2, 12, 2010, 1, 0, {7, 8})};
    const std::vector<uint8_t> bytes = build_rats(spec);
    Read r = read_bytes(bytes);
    ASSERT_EQ(r.count, 3) << message();
    // 62 months of the long series and 2 of the late one; the months between them, March 2005 to
    // December 2009, give no record.
    ASSERT_EQ(r.rows.size(), 64u);
    EXPECT_EQ(r.rows[62], "2010-01-01 . 7");
    // Row 31 holds value 32, the first of the second block: 31 months after January 2000 is August
    // 2002.
    EXPECT_EQ(r.rows[31], "2002-08-01 32 .");
    EXPECT_EQ(r.rows[61], "2005-02-01 62 .");
    // Deselecting the long series narrows the calendar to the other one.
    r = read_bytes(bytes, {1});
    EXPECT_EQ(r.rows, (std::vector<std::string>{"2010-01-01 7", "2010-02-01 8"}));
    // The date alone has no record.
    r = read_bytes(bytes, {1, 2});
    EXPECT_TRUE(r.rows.empty());
    // A rewind delivers the same records again.
    KR_CloseFiles(handle);
    ASSERT_EQ(KR_OpenInputFile(handle, kRats, dir.file("in.rat").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 3);
    KR_SelectAllVars(handle);
    // The position is saved before the first record is read, so restoring it starts the count
    // again from the first.
    ASSERT_EQ(KR_SavePosn(handle), 0);
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    int first = 0, second = 0;
    while (KR_ReadRecord(handle) == 0) ++first;
    ASSERT_EQ(KR_RestorePosn(handle), 0);
    while (KR_ReadRecord(handle) == 0) ++second;
    EXPECT_EQ(first, 64);
    EXPECT_EQ(second, 64);
}

TEST_F(RatsTest, ExcludedSeriesAndDamagedFiles) {
    RatsFileSpec spec;
    spec.series = {series("odd", 2, 6, 2011, 1, 0, {1, 2}), series("ok", 2, 12, 2011, 1, 0, {3})};
    Read r = read_bytes(build_rats(spec));
    // Six periods a year is not accepted, so "freq" and "ok" are left.
    ASSERT_EQ(r.count, 2) << message();
    EXPECT_TRUE(logged("The time series odd will be excluded from the analysis since it does not use standard "
                       "frequency."));

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *error;
    };
    // Builds a valid image from its own copy of the description and lets the caller overwrite
    // bytes in it, so each case differs from a readable file only by its change.
    auto with = [](RatsFileSpec s, auto change) {
        std::vector<uint8_t> b = build_rats(s);
        change(b);
        return b;
    };
    RatsFileSpec one;
    one.series = {series("x", 2, 12, 2011, 1, 0, {1, 2, 3})};
    RatsFileSpec two;
    two.series = {series("x", 2, 12, 2011, 1, 0, {1, 2}), series("y", 2, 12, 2011, 1, 0, {1, 2})};
    RatsFileSpec irregular;
    irregular.series = {series("i", 1, 0, 2011, 1, 0, {1})};
    // Blocks are 256 bytes and numbered from 1, so block 2, the first series' directory, starts at
    // 256 and its data block, number 3, at 512. "Directory revisited" writes 2 into block 2, which
    // makes it follow itself.
    const Case cases[] = {
        {"RAT3", with(one, [](auto &b) { b[3] = '3'; }), "error (51)"},
        {"RAS4", with(one, [](auto &b) { b[2] = 'S'; }), "The input file is not a valid RATS file."},
        {"no series", with(one, [](auto &b) { rats_put32(b, 6, 0); }), "error (3)"},
        {"panel", with(one, [](auto &b) { rats_put16(b, 256 + 36, 1); }), "only the objects with linear structure"},
        {"structure 3", with(one, [](auto &b) { rats_put16(b, 256 + 36, 3); }), "LINEAR, PANEL and INTRADAY"},
        {"scheme 6", with(one, [](auto &b) { rats_put16(b, 256 + 42, 6); }), "UNDATEDCLASS"},
        {"all excluded", build_rats(irregular), "does not support time series suitable for transfer."},
        {"directory revisited", with(two, [](auto &b) { rats_put32(b, 256 + 4, 2); }), "error (63)"},
        {"data chain revisited",
         with(one, [](auto &b) {
             // A count of 40 does not fit in one block of 31, so the reader has to follow the link
             // to the next block; that link is 3, the block's own number.
             rats_put32(b, 56 + 256, 40);
             rats_put32(b, 512 + 4, 3);
         }),
         "error (62)"},
        {"truncated", with(one, [](auto &b) { b.resize(600); }), "error (103)"},
        {"count beyond the file", with(one, [](auto &b) { rats_put32(b, 256 + 56, 100000); }), "error (62)"},
        {"quarter 5", with(one, [](auto &b) {
             // With 4 periods a year the month field is read as a quarter, and 5 is past the last
             // one.
             rats_put32(b, 256 + 44, 4);
             rats_put16(b, 256 + 52, 5);
         }), "One or more date objects could not be processed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        r = read_bytes(c.bytes);
        // The count is negative whether the dictionary or a later record failed, because read()
        // turns a record error into a negative count too.
        EXPECT_TRUE(r.count < 0) << r.count;
        EXPECT_NE(message().find(c.error), std::string::npos) << message();
    }
}

// A file of undated series only is read by observation, without "freq"; undated series beside
// dated ones are left out.
TEST_F(RatsTest, UndatedSeriesReadByObservation) {
    RatsFileSpec spec;
    spec.series = {series("u", 0, 1, 1, 1, 1, {1, kNa, 3}), series("v", 0, 0, 0, 0, 0, {5, 6, 7, 8, kNa})};
    Read r = read_bytes(build_rats(spec));
    ASSERT_EQ(r.count, 2) << message();
    EXPECT_EQ(r.names, (std::vector<std::string>{"u", "v"}));
    // The shorter series is missing after its third value. The last row is kept although both
    // series are missing there, unlike a month without values in a dated file.
    EXPECT_EQ(r.rows, (std::vector<std::string>{"1 5", ". 6", "3 7", ". 8", ". ."}));
    EXPECT_EQ(read_bytes(build_rats(spec), {0}).rows, (std::vector<std::string>{"5", "6", "7", "8", "."}));

    // One dated series is enough to change how the file is read: "freq" appears and both undated
    // series are dropped.
    spec.series.push_back(series("m", 2, 12, 2011, 1, 0, {10, 20}));
    r = read_bytes(build_rats(spec));
    ASSERT_EQ(r.count, 2) << message();
    EXPECT_EQ(r.names, (std::vector<std::string>{"freq", "m"}));
    EXPECT_EQ(r.rows, (std::vector<std::string>{"2011-01-01 10", "2011-02-01 20"}));
    for (const char *name : {"u", "v"})
        EXPECT_TRUE(logged(std::string("The time series ") + name +
                           " will be excluded from the analysis since it contains undated data."));
}

// Without a date variable (a plain table: the first column is a number or a text) the series are
// written undated, record k being observation k of each; a date reference named explicitly still
// has to be a date.
TEST_F(RatsTest, NoDateVariableGivesUndatedSeries) {
    column("x", kTypeDouble);
    column("name", kTypeString);
    column("y", kTypeDouble);
    const ScriptedValue na = ScriptedValue::missing_value();
    // In each number column the fourth value is missing and is cut off, leaving 3. The missing
    // first value of "x" has to stay, because the position in an undated series is the observation
    // number.
    input.rows = {{na, "a", 10.0}, {2.5, "b", na}, {3.5, "c", 30.0}, {na, "d", na}};
    const std::string path = dir.file("undated.rat");
    // The transfer counts the 4 input records, although each series keeps 3 values.
    ASSERT_EQ(write(path), 4) << message();
    EXPECT_TRUE(logged("No date or datetime variable was found; the RATS series are written undated."));
    EXPECT_FALSE(logged("start date was adjusted"));
    const std::string b = read_file(path);
    // One header block, then a directory block and a data block for each of the two series; the
    // directories are therefore at 256 and 768.
    ASSERT_EQ(b.size(), 5u * 256);
    // Each character goes through uint8_t first, since a plain char may be negative and would
    // spread its sign bits over the high byte.
    auto i16 = [&](size_t at) { return static_cast<int>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8); };
    for (size_t directory : {256u, 768u}) {
        EXPECT_EQ(i16(directory + 42), 0) << directory;  // scheme: undated
        EXPECT_EQ(i16(directory + 44), 1);               // periods
        EXPECT_EQ(i16(directory + 50), 1);               // start: 1 January of year 1
        EXPECT_EQ(i16(directory + 52), 1);
        EXPECT_EQ(i16(directory + 54), 1);
        EXPECT_EQ(i16(directory + 32), 0);               // no start day number
        EXPECT_EQ(i16(directory + 56), 3);               // the trailing missing value left out
    }
    const Read r = read(path);
    ASSERT_EQ(r.count, 2) << message();
    EXPECT_EQ(r.names, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r.rows, (std::vector<std::string>{". 10", "2.5 .", "3.5 30"}));

    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> options;
    } failing[] = {
        {"a number named as the date reference", {{"rats-date-var", "specified"}, {"rats-date-var-name", "x"}}},
        {"no name for the date reference", {{"rats-date-var", "specified"}}},
        {"texts only: no series", {}},
    };
    for (const Case &c : failing) {
        SCOPED_TRACE(c.name);
        // Options and messages of one case must not reach the next, so each runs in a fresh
        // fixture. The input is cleared separately.
        TearDown();
        SetUp();
        input = ScriptedInput();
        // The case without options is the one with texts only; the other two need a number column
        // named "x".
        if (c.options.empty()) {
            column("s", kTypeString);
            input.rows = {{"a"}, {"b"}};
        } else {
            column("x", kTypeDouble);
            input.rows = {{1.0}, {2.0}};
        }
        for (const auto &[option, value] : c.options) KR_SetOptionStrStr(handle, option, value, 0);
        write(dir.file("bad.rat"));
        EXPECT_NE(message().find("unsupported frequency was requested"), std::string::npos) << message();
        EXPECT_FALSE(std::filesystem::exists(dir.file("bad.rat")));
    }
}

// A frequency asked for while no date variable is there to start from is refused with the way
// out named, under either way of choosing the date variable (the series were dated 1899-12-30).
TEST_F(RatsTest, FrequencyWithoutADateVariableIsRefused) {
    const std::vector<std::pair<const char *, const char *>> choices[] = {
        {{"rats-var-date-freq", "monthly"}},
        {{"rats-var-date-freq", "annual"}, {"rats-date-var", "specified"}, {"rats-date-var-name", "x"}},
    };
    for (const auto &options : choices) {
        SCOPED_TRACE(options.size());
        TearDown();
        SetUp();
        input = ScriptedInput();
        column("x", kTypeDouble);
        input.rows = {{1.0}, {2.0}};
        for (const auto &[option, value] : options) KR_SetOptionStrStr(handle, option, value, 0);
        // The return value is not used: the message and the absence of the file decide.
        write(dir.file("bad.rat"));
        EXPECT_NE(message().find("date frequency was requested without a date variable"), std::string::npos)
            << message();
        EXPECT_FALSE(std::filesystem::exists(dir.file("bad.rat")));
    }
}

TEST_F(RatsTest, WrittenSeriesReadBackWithTheirDatesLabelsAndMissingValues) {
    column("when", kTypeDate);
    column("gdp", kTypeDouble);
    column("a_name_of_twenty_chars", kTypeDouble);
    column("a_name_of_twenty_else", kTypeDouble);
    column("note", kTypeString);
    const ScriptedValue na = ScriptedValue::missing_value();
    input.rows = {{day(2011, 1, 31), na, 1.0, 5.0, "a"},
                  {day(2011, 2, 28), 2.0, na, 6.0, "b"},
                  {day(2011, 3, 31), 3.0, 3.0, ScriptedValue::coded(3), "c"},
                  {day(2011, 4, 30), na, 4.0, na, "d"}};
    const std::string path = dir.file("out.rat");
    // write() is not used here because the label has to be set between installing the input and
    // opening the output.
    install_scripted_input(env, &input);
    Variable *gdp = var_at(env, 1);
    gdp->label = mem_strdup(env, "Gross domestic product");
    // The length of the text in characters, the same 22 that are compared in the file at the end.
    gdp->label_length = 22;
    ASSERT_EQ(KR_OpenOutFile(handle, kRats, path.c_str()), 0) << message();
    ASSERT_EQ(KR_TransferAllRecords(handle), 4) << message();
    ASSERT_EQ(KR_CloseFiles(handle), 0) << message();
    EXPECT_TRUE(logged("The variable note will be excluded from the transfer"));
    EXPECT_TRUE(logged("TS [gdp], the first missing value has been excluded from the transfer"));
    // "gdp" is missing, 2, 3, missing. Both ends are cut, so its series starts in February and
    // holds 2 values.
    EXPECT_TRUE(logged("TS [gdp], the last missing value has been excluded from the transfer, the total number of "
                       "records is 2."));
    EXPECT_TRUE(logged("The date frequency [DD/MM/YYYY] used for writing the output file is set to: \"monthly\"."));

    const Read r = read(path);
    ASSERT_EQ(r.count, 4) << message();
    // Names are cut to 16 characters. The two long ones would then be equal, so the second keeps
    // 14 and takes "_1".
    EXPECT_EQ(r.names, (std::vector<std::string>{"freq", "gdp", "a_name_of_twenty", "a_name_of_twen_1"}));
    // Month-end dates come back as the first day of their month, and the value with missing code 3
    // comes back as a plain missing one.
    EXPECT_EQ(r.rows, (std::vector<std::string>{"2011-01-01 . 1 5", "2011-02-01 2 . 6", "2011-03-01 3 3 .",
                                                "2011-04-01 . 4 ."}));
    EXPECT_EQ(r.labels[1], "Gross domestic product");
    const std::string bytes = read_file(path);
    // The directory at 256 belongs to "gdp", because the date column is not written as a series of
    // its own.
    EXPECT_EQ(bytes.substr(256 + 86, 22), "Gross domestic product");
}

TEST_F(RatsTest, FrequencyOfTheDateReference) {
    struct Case {
        // The first two dates decide. Friday 7 to Monday 10 January 2011 counts as daily because
        // the days are business days, while Saturday 8 to Sunday 9 is refused although the dates
        // are one day apart. The end of January to the end of February is a month despite its 28
        // days.
        double a, b;
        const char *frequency;  // null: error 36
    } cases[] = {
        {day(2011, 1, 3), day(2011, 1, 4), "daily"},     {day(2011, 1, 7), day(2011, 1, 10), "daily"},
        {day(2011, 1, 5), day(2011, 1, 12), "weekly"},   {day(2011, 1, 31), day(2011, 2, 28), "monthly"},
        {day(2011, 2, 28), day(2011, 3, 31), "monthly"}, {day(2011, 1, 15), day(2011, 4, 15), "quarterly"},
        {day(2011, 9, 30), day(2011, 12, 31), "quarterly"}, {day(2011, 1, 1), day(2012, 1, 1), "annually"},
        {day(2011, 1, 1), day(2011, 1, 3), nullptr},     {day(2011, 1, 8), day(2011, 1, 9), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(iso(c.a) + " " + iso(c.b));
        TearDown();
        SetUp();
        input = ScriptedInput();
        column("d", kTypeDate);
        column("x", kTypeDouble);
        input.rows = {{c.a, 1.0}, {c.b, 2.0}};
        std::filesystem::remove(dir.file("f.rat"));  // a failure leaves a previous file as it was
        const int rc = write(dir.file("f.rat"));
        if (c.frequency != nullptr) {
            EXPECT_EQ(rc, 2) << message();
            EXPECT_TRUE(logged(std::string("is set to: \"") + c.frequency + "\".")) << testing::PrintToString(messages);
        } else {
            EXPECT_LT(rc, 0);
            EXPECT_TRUE(logged("must contain valid and sorted data"));
            EXPECT_FALSE(std::filesystem::exists(dir.file("f.rat")));
        }
    }
}

TEST_F(RatsTest, WriterFailuresLeaveNoFile) {
    struct Case {
        const char *name;
        // In the first case the opening two dates give a monthly frequency and the third goes back
        // to January, so the fault cannot be seen before the third record. A single date leaves no
        // interval to find a frequency from.
        std::vector<std::vector<ScriptedValue>> rows;
        const char *error;
    } cases[] = {
        {"out of order", {{day(2011, 1, 1), 1.0}, {day(2011, 2, 1), 2.0}, {day(2011, 1, 1), 3.0}}, "error (37)"},
        {"missing date", {{day(2011, 1, 1), 1.0}, {ScriptedValue::missing_value(), 2.0}}, "error (35)"},
        {"annual from March", {{day(2011, 3, 1), 1.0}, {day(2012, 3, 1), 2.0}}, "incomplete due to the error 43."},
        {"one date", {{day(2011, 3, 1), 1.0}}, "unsupported frequency was requested"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        input = ScriptedInput();
        column("d", kTypeDate);
        column("x", kTypeDouble);
        input.rows = c.rows;
        write(dir.file("bad.rat"));
        EXPECT_NE(message().find(c.error), std::string::npos) << message();
        EXPECT_FALSE(std::filesystem::exists(dir.file("bad.rat")));
    }
}

TEST_F(RatsTest, StartDateAndFrequencyFromTheOptions) {
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}};
    KR_SetOptionStrStr(handle, "rats-date-var", "none", 0);
    KR_SetOptionStrStr(handle, "rats-date-freq", "quarterly", 0);
    // The day comes first: this is 1 April and gives quarter 2. Read with the month first it would
    // be 4 January, quarter 1.
    KR_SetOptionStrStr(handle, "rats-start-date", "01/04/2011", 0);
    const std::string path = dir.file("q.rat");
    ASSERT_EQ(write(path), 2) << message();
    const std::string b = read_file(path);
    // Header, directory and one data block.
    ASSERT_EQ(b.size(), 3u * 256);
    auto i16 = [&](size_t at) { return static_cast<int>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8); };
    EXPECT_EQ(b.substr(0, 4), "RAT4");
    EXPECT_EQ(i16(256 + 42), 2);
    EXPECT_EQ(i16(256 + 44), 4);
    EXPECT_EQ(i16(256 + 50), 2011);
    // The quarter, not the month, is stored in this field.
    EXPECT_EQ(i16(256 + 52), 2);
    EXPECT_EQ(i16(256 + 32), 0);
    const Read r = read(path);
    EXPECT_EQ(r.rows, (std::vector<std::string>{"2011-04-01 1", "2011-07-01 2"}));
}

TEST_F(RatsTest, BlocksOf31Values) {
    // 31 values fill one data block exactly, and 32 need a second one for a single value.
    for (int n : {31, 32}) {
        SCOPED_TRACE(n);
        TearDown();
        SetUp();
        input = ScriptedInput();
        column("x", kTypeDouble);
        for (int i = 0; i < n; ++i) input.rows.push_back({static_cast<double>(i + 1)});
        KR_SetOptionStrStr(handle, "rats-date-var", "none", 0);
        KR_SetOptionStrStr(handle, "rats-date-freq", "monthly", 0);
        KR_SetOptionStrStr(handle, "rats-start-date", "01/01/2011", 0);
        const std::string path = dir.file("n.rat");
        ASSERT_EQ(write(path), n) << message();
        const std::string b = read_file(path);
        const std::vector<uint8_t> bytes(b.begin(), b.end());
        // Two blocks for the header and the directory, plus the count divided by 31 and rounded
        // up: (31 + 30) / 31 = 1 and (32 + 30) / 31 = 2.
        ASSERT_EQ(bytes.size(), static_cast<size_t>(2 + (n + 30) / 31) * 256);
        // The header holds the number just after the last block: 4 for three blocks, 5 for four.
        EXPECT_EQ(rats_get32(bytes, 22), static_cast<int32_t>(bytes.size() / 256) + 1);
        EXPECT_EQ(rats_get32(bytes, 512 + 0), 0);
        if (n == 32) {
            // The first data block, number 3, links forward to 4, and block 4 links back to 3. The
            // 0 checked above is the back link of the first block, which has none before it.
            EXPECT_EQ(rats_get32(bytes, 512 + 4), 4);
            EXPECT_EQ(rats_get32(bytes, 768 + 0), 3);
            // "zero" starts at 1, so the check below passes only if zero bytes were copied from
            // the file.
            double last = 0, zero = 1;
            // Values start 8 bytes into the block, after the two links. The second block holds
            // only value 32, and the slot after it is filled with zeros.
            std::memcpy(&last, bytes.data() + 768 + 8, 8);
            std::memcpy(&zero, bytes.data() + 768 + 16, 8);
            EXPECT_EQ(last, 32.0);
            EXPECT_EQ(zero, 0.0);
        }
        EXPECT_EQ(read(path).rows.size(), static_cast<size_t>(n));
    }
}

}  // namespace
}  // namespace kr::test
