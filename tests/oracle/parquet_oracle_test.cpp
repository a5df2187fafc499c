// Parquet files we write, read back by DuckDB, hyparquet and apache-arrow (npm packages pinned in
// tests/oracle/parquet/package.json, installed into the build tree): CSV and PSPP-made SPSS files
// go through the korrapin command, and every reader must find the same count, types and values,
// and apache-arrow the labels and nullability of the footer's Arrow schema.
#include <gtest/gtest.h>
#include <jansson.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "korrapin.h"
#include "support/npm_oracles.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;
namespace fs = std::filesystem;

// The build tree of this test binary (build/<preset>), where the readers are installed.
const fs::path kNpmDir = kr::test::npm_oracles_dir();

using Json = std::unique_ptr<json_t, decltype(&json_decref)>;

// Flattens a JSON array into strings so that it can be compared with a literal vector. A JSON null
// becomes the text "null", and a value that is neither string nor null becomes "?", so a reader
// that hands over a bare number fails the comparison visibly. A missing key gives a null array,
// which jansson counts as length 0, so the result is empty.
std::vector<std::string> texts(const json_t *array) {
    std::vector<std::string> out;
    size_t i;
    json_t *v;
    json_array_foreach(array, i, v) out.push_back(json_is_string(v) ? json_string_value(v) : json_is_null(v) ? "null" : "?");
    return out;
}

// Each inner array goes through texts(), so a missing cell reads "null" while an empty text stays
// "". That difference carries the null checks in the tests below.
std::vector<std::vector<std::string>> rows_of(const json_t *array) {
    std::vector<std::vector<std::string>> out;
    size_t i;
    json_t *v;
    json_array_foreach(array, i, v) out.push_back(texts(v));
    return out;
}

// The footer's length, from the 8 bytes before the end of the file.
long long footer_length(const std::string &path) {
    // A Parquet file ends with a 4-byte little-endian footer length and the 4-byte magic, so the
    // length starts 8 bytes before the end. The file must hold at least those 8 bytes.
    const std::string bytes = text_of(path);
    const auto *t = reinterpret_cast<const unsigned char *>(bytes.data() + bytes.size() - 8);
    // Bytes 10 02 00 00 (hex) give 16 + 2 * 256 = 528. The top byte is widened before its shift,
    // so a value of 128 or more does not run into the sign bit of an int.
    return t[0] | t[1] << 8 | t[2] << 16 | static_cast<long long>(t[3]) << 24;
}

// jansson returns 0 for a missing key and for a value that is not an integer, so a 0 from here can
// mean either of those as well as a real zero.
long long number(const json_t *o, const char *key) { return json_integer_value(json_object_get(o, key)); }

// Fixture for the round trips: a test makes a source file, calls convert(), then read(), and
// compares what the readers report. googletest builds a new fixture object per test, so dir and
// tool_log start fresh each time; only the outcome of the reader installation is shared.
class ParquetOracle : public testing::Test {
  protected:
    // Runs once before the first test of the suite and keeps the outcome as text. SetUp then
    // asserts on it for every test: a fatal failure there stops the test body from running, and
    // the message shows in each test's report.
    static void SetUpTestSuite() { npm_failure_ = kr::test::ensure_npm_oracles(); }
    void SetUp() override { ASSERT_EQ(npm_failure_, ""); }

    // Runs the command; true when it converted.
    bool convert(const std::string &args) {
        // The arguments go into the command line as they are, so callers put their own single
        // quotes around paths. The log is read on failure too, because callers stream tool_log
        // into their assertion message; it describes the latest convert() only.
        const std::string log = dir.file("korrapin.log");
        const bool ok = run_logged(std::string(KR_TOOL_PATH) + " -f " + args, log) == 0;
        tool_log = text_of(log);
        return ok;
    }

    // What the three readers saw of a file.
    Json read(const std::string &parquet) {
        // The script's output is captured in a file and parsed as one JSON document. Anything
        // printed around that document makes json_loads fail and return null.
        const std::string out = dir.file("readers.json");
        const int rc = run_logged("node '" + (kNpmDir / "read_parquet.mjs").string() + "' '" + parquet + "'", out);
        const std::string text = text_of(out);
        json_error_t error;
        Json j(json_loads(text.c_str(), 0, &error), json_decref);
        // These are EXPECT and not ASSERT because a fatal assertion needs a function returning
        // void. The result can therefore be null, and callers check it with ASSERT_TRUE(j) before
        // use. The pointer owns the whole tree: what json_object_get returns is borrowed and valid
        // only while j lives.
        EXPECT_EQ(rc, 0) << text;
        EXPECT_NE(j.get(), nullptr) << text;
        return j;
    }

    // The PSPP-made file: labels, a user-missing value, dates from 1582 to 2038, a datetime before
    // 1899-12-30, times with milliseconds, a number too large for 32 bits, non-ASCII text.
    std::string make_sav() {
        const std::string sav = dir.file("in.sav");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before pspp opens the script. Record 3 is missing in every numeric variable but id, and
        // the 99 of record 4 is declared user-missing, so score has two missing values of
        // different kinds.
        std::ofstream(dir.file("make.sps"))
            << "DATA LIST LIST /id (F4.0) score (F8.2) name (A12) born (DATE11) stamp (DATETIME24.3) "
               "dur (TIME12.3) code (A4) big (F12.0) small (F6.0) wide (F8.0).\n"
               "BEGIN DATA\n"
               "1 3.5 \"ann\" 15-OCT-1582 \"01-JAN-2000 10:30:00.250\" 01:30:00.125 \"a\" 3000000000 1000 100000\n"
               "2 -7 \"bob\" 19-JAN-2038 \"29-DEC-1899 06:00:00\" 00:00:10 \"bb\" 5 -20000 -5\n"
               "3 . \"\" . . . \"\" . . .\n"
               "4 99 \"Tromsø\" 29-FEB-1600 \"31-DEC-2037 23:59:59.999\" 100:00:00 \"zz\" 7 5 7\n"
               "END DATA.\n"
               "VARIABLE LABELS id \"Identifier\" score \"Test score\" name \"Név\".\n"
               "MISSING VALUES score (99).\n"
               "SAVE OUTFILE='"
            << sav << "'.\n";
        // Does not stop the caller when pspp fails, since the function returns a value; the
        // conversion of the absent or partial file then fails at the caller's own assertion.
        EXPECT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("pspp.log")), 0) << text_of(dir.file("pspp.log"));
        return sav;
    }

    // Writes ids from 1 to rows, with names that cycle through "Ærø", "plain" and an empty field.
    // Row 3 is "3,,1.5,n3" and row 25 is "25,Ærø,12.5,n25". The scores are multiples of 0.5, which
    // a float holds exactly. The stream closes on return, so the file is complete when the caller
    // converts it.
    std::string make_csv(int rows) {
        const std::string csv = dir.file("data.csv");
        std::ofstream f(csv);
        f << "id,name,score,note\n";
        for (int r = 1; r <= rows; ++r)
            f << r << "," << (r % 3 == 0 ? "" : r % 3 == 1 ? "Ærø" : "plain") << "," << r * 0.5 << ",n" << r << "\n";
        return csv;
    }

    kr::test::TempDir dir;
    std::string tool_log;
    // Static because SetUpTestSuite runs without a fixture object; inline lets it be defined
    // inside the class. Empty means the readers are installed.
    static inline std::string npm_failure_;
};

// Takes one file with every kind of variable through all three readers, then checks the layout of
// the file itself. Later sections reuse the vector of expected DuckDB rows where the readers'
// notations agree.
TEST_F(ParquetOracle, SavFileReadsAlikeInEveryReader) {
    const std::string sav = make_sav();
    const std::string out = dir.file("survey.parquet");
    ASSERT_TRUE(convert("'" + sav + "' '" + out + "'")) << tool_log;
    Json j = read(out);
    ASSERT_TRUE(j);
    const json_t *duck = json_object_get(j.get(), "duckdb");
    // The expected types follow the values and not the SPSS formats: id runs from 1 to 4 and fits
    // a TINYINT, while big holds 3000000000, above the 32-bit maximum of 2147483647, and becomes
    // DOUBLE. small would fit 16 bits with its -20000 but is still expected as a 32-bit INTEGER.
    EXPECT_EQ(texts(json_object_get(duck, "types")),
              (std::vector<std::string>{"id:TINYINT", "score:FLOAT", "name:VARCHAR", "born:DATE", "stamp:TIMESTAMP",
                                        "dur:BIGINT", "code:VARCHAR", "big:DOUBLE", "small:INTEGER", "wide:INTEGER"}));
    // 100 hours is no time of day: the durations go out as elapsed milliseconds, with a warning.
    EXPECT_NE(tool_log.find("The time variable dur holds durations"), std::string::npos) << tool_log;
    EXPECT_EQ(number(duck, "count"), 4);
    // Durations are in milliseconds: 01:30:00.125 is 5400.125 seconds, so 5400125, and 100:00:00
    // is 360000 seconds, so 360000000. The score of the last record is null because 99 is its
    // user-missing value.
    const std::vector<std::vector<std::string>> want = {
        {"1", "3.5", "ann", "1582-10-15", "2000-01-01 10:30:00.25", "5400125", "a", "3000000000", "1000", "100000"},
        {"2", "-7", "bob", "2038-01-19", "1899-12-29 06:00:00", "10000", "bb", "5", "-20000", "-5"},
        {"3", "null", "", "null", "null", "null", "", "null", "null", "null"},  // empty texts are texts
        {"4", "null", "Tromsø", "1600-02-29", "2037-12-31 23:59:59.999", "360000000", "zz", "7", "5", "7"},
    };
    EXPECT_EQ(rows_of(json_object_get(duck, "rows")), want);

    const json_t *hy = json_object_get(j.get(), "hyparquet");
    EXPECT_EQ(number(hy, "count"), 4);
    // Each entry is name, physical type and converted type; an empty last part means that the
    // column carries no converted type, as for the durations in dur.
    EXPECT_EQ(texts(json_object_get(hy, "columns")),
              (std::vector<std::string>{"id:INT32:INT_8", "score:FLOAT:", "name:BYTE_ARRAY:UTF8", "born:INT32:DATE",
                                        "stamp:INT64:TIMESTAMP_MILLIS", "dur:INT64:", "code:BYTE_ARRAY:UTF8",
                                        "big:DOUBLE:", "small:INT32:", "wide:INT32:"}));
    const auto hrows = rows_of(json_object_get(hy, "rows"));
    ASSERT_EQ(hrows.size(), 4u);
    // hyparquet's dates and datetimes appear as full UTC timestamps, so this row is spelled out
    // instead of being compared with want[0].
    EXPECT_EQ(hrows[0], (std::vector<std::string>{"1", "3.5", "ann", "1582-10-15T00:00:00.000Z", "2000-01-01T10:30:00.250Z",
                                                  "5400125", "a", "3000000000", "1000", "100000"}));
    EXPECT_EQ(hrows[1][4], "1899-12-29T06:00:00.000Z");
    // Record 3 has no date or datetime value, so both readers write it the same way and the DuckDB
    // expectation can be reused.
    EXPECT_EQ(hrows[2], want[2]);
    EXPECT_EQ(hrows[3][2], "Tromsø");

    // The Arrow schema: names, plain integer types for dates and times, nullability from the
    // pre-pass, labels.
    const json_t *arrow = json_object_get(j.get(), "arrow");
    ASSERT_EQ(json_array_size(arrow), 10u);
    std::vector<std::string> fields;
    size_t i;
    json_t *f;
    // A column without a label gives an empty last part. The label is tested with json_is_string
    // first, since json_string_value returns a null pointer for anything else and that must not
    // reach std::string.
    json_array_foreach(arrow, i, f) {
        const json_t *label = json_object_get(f, "label");
        fields.push_back(std::string(json_string_value(json_object_get(f, "name"))) + ":" +
                         json_string_value(json_object_get(f, "type")) + ":" +
                         (json_is_true(json_object_get(f, "nullable")) ? "null" : "not-null") + ":" +
                         (json_is_string(label) ? json_string_value(label) : ""));
    }
    // Only id, name and code have a value in every record, the empty texts of record 3 counting as
    // values, so only they are not-null here. The Parquet schema checked below still marks all ten
    // columns OPTIONAL; the tighter statement stands in the Arrow schema alone.
    EXPECT_EQ(fields, (std::vector<std::string>{"id:Int32:not-null:Identifier", "score:Float32:null:Test score",
                                                "name:Utf8:not-null:Név", "born:Int32:null:", "stamp:Int64:null:",
                                                "dur:Int64:null:", "code:Utf8:not-null:", "big:Float64:null:",
                                                "small:Int32:null:", "wide:Int32:null:"}));
    EXPECT_EQ(texts(json_object_get(j.get(), "keys")), (std::vector<std::string>{"ARROW:schema"}));

    // DuckDB's view of the footer: the schema with its converted types, and chunks that follow
    // one another from byte 4, each holding the group's rows.
    EXPECT_EQ(texts(json_object_get(duck, "schema")),
              (std::vector<std::string>{"root:::", "id:INT32:INT_8:OPTIONAL", "score:FLOAT::OPTIONAL",
                                        "name:BYTE_ARRAY:UTF8:OPTIONAL", "born:INT32:DATE:OPTIONAL",
                                        "stamp:INT64:TIMESTAMP_MILLIS:OPTIONAL", "dur:INT64::OPTIONAL",
                                        "code:BYTE_ARRAY:UTF8:OPTIONAL", "big:DOUBLE::OPTIONAL",
                                        "small:INT32::OPTIONAL", "wide:INT32::OPTIONAL"}));
    const json_t *chunks = json_object_get(duck, "chunks");
    ASSERT_EQ(json_array_size(chunks), 10u);
    // The first 4 bytes are the file's opening magic, so the first chunk starts at byte 4. In each
    // chunk, element 2 is compared with the running offset and element 3 is the length that moves
    // it on, so a gap or an overlap between two chunks fails at the later one.
    long long offset = 4;
    json_t *chunk;
    json_array_foreach(chunks, i, chunk) {
        EXPECT_EQ(json_integer_value(json_array_get(chunk, 2)), offset) << i;
        EXPECT_GT(json_integer_value(json_array_get(chunk, 4)), 0) << i;
        EXPECT_EQ(json_integer_value(json_array_get(chunk, 5)), 4) << i;
        offset += json_integer_value(json_array_get(chunk, 3));
    }
    // After the last chunk come the footer, its 4-byte length and the 4-byte closing magic. The
    // sum matches the file size only if no stray bytes lie between the data and the footer.
    EXPECT_EQ(offset + footer_length(out) + 8, static_cast<long long>(fs::file_size(out)));
}

// An SPSS datetime shown by a date format keeps its time of day in the file: each reader must see
// the day PSPP shows, before 1970 too (those came a day late).
TEST_F(ParquetOracle, DatesWithATimeOfDayKeepTheirDay) {
    const std::string sav = dir.file("dated.sav");
    // The values are read as datetimes, and FORMATS then changes only how they are shown, so the
    // saved numbers still hold the time of day although the variable has a date format.
    std::ofstream(dir.file("dated.sps")) << "DATA LIST LIST /d (DATETIME20).\n"
                                            "BEGIN DATA\n\"31-DEC-1969 12:00:00\"\n\"01-JAN-1900 18:00:00\"\n"
                                            "\"15-OCT-1582 06:00:00\"\n\"01-JAN-1970 23:00:00\"\nEND DATA.\n"
                                            "FORMATS d (DATE11).\nSAVE OUTFILE='"
                                         << sav << "'.\n";
    ASSERT_EQ(run_logged("pspp '" + dir.file("dated.sps") + "'", dir.file("pspp.log")), 0) << text_of(dir.file("pspp.log"));
    const std::string out = dir.file("dated.parquet");
    ASSERT_TRUE(convert("'" + sav + "' '" + out + "'")) << tool_log;
    Json j = read(out);
    ASSERT_TRUE(j);
    // The day must be rounded down, not toward zero. Noon on 31 December 1969 is -0.5 days from
    // 1970: rounding down gives day -1, the right date, while cutting the fraction off gives day
    // 0, 1 January 1970. The last record, at 23:00 on that day, checks that later times are not
    // pushed forward.
    EXPECT_EQ(rows_of(json_object_get(json_object_get(j.get(), "duckdb"), "rows")),
              (std::vector<std::vector<std::string>>{{"1969-12-31"}, {"1900-01-01"}, {"1582-10-15"}, {"1970-01-01"}}));
    const auto hrows = rows_of(json_object_get(json_object_get(j.get(), "hyparquet"), "rows"));
    ASSERT_EQ(hrows.size(), 4u);
    EXPECT_EQ(hrows[0][0], "1969-12-31T00:00:00.000Z");
    EXPECT_EQ(hrows[1][0], "1900-01-01T00:00:00.000Z");
}

// A CSV heading that repeats a name: hyparquet builds each row as an object keyed by column name
// and kept one of the two columns; the repeat takes a counter and every value arrives.
TEST_F(ParquetOracle, RepeatedHeadingsKeepEveryColumn) {
    const std::string csv = dir.file("repeated.csv");
    std::ofstream(csv) << "a,a,b,a\n1,2,x,3\n4,5,y,6\n";
    const std::string out = dir.file("repeated.parquet");
    ASSERT_TRUE(convert("'" + csv + "' '" + out + "'")) << tool_log;
    EXPECT_NE(tool_log.find("The column name [a] is used by an earlier column; this column is named [a0]."), std::string::npos)
        << tool_log;
    Json j = read(out);
    ASSERT_TRUE(j);
    const json_t *hy = json_object_get(j.get(), "hyparquet");
    // The first a keeps its name and the repeats count from 0, so the headings a,a,b,a become a,
    // a0, b, a1. The column order is unchanged.
    EXPECT_EQ(texts(json_object_get(hy, "columns")),
              (std::vector<std::string>{"a:INT32:INT_8", "a0:INT32:INT_8", "b:BYTE_ARRAY:UTF8", "a1:INT32:INT_8"}));
    const std::vector<std::vector<std::string>> want = {{"1", "2", "x", "3"}, {"4", "5", "y", "6"}};
    EXPECT_EQ(rows_of(json_object_get(hy, "rows")), want);
    EXPECT_EQ(rows_of(json_object_get(json_object_get(j.get(), "duckdb"), "rows")), want);
}

// With the Spark setting the datetimes must still read back as the same instants, including the
// one before 1970, and the durations stay plain milliseconds. The command must also warn about
// INT96 in its log.
TEST_F(ParquetOracle, SparkStyleStoresInt96Timestamps) {
    const std::string sav = make_sav();
    const std::string out = dir.file("spark.parquet");
    ASSERT_TRUE(convert("-s parquet-time-type=Spark '" + sav + "' '" + out + "'")) << tool_log;
    Json j = read(out);
    ASSERT_TRUE(j);
    const json_t *duck = json_object_get(j.get(), "duckdb");
    const auto types = texts(json_object_get(duck, "types"));
    // Guards the fixed positions used below: stamp is column 4 and dur is column 5 in the order of
    // make_sav().
    ASSERT_EQ(types.size(), 10u);
    EXPECT_EQ(types[4], "stamp:TIMESTAMP");
    EXPECT_EQ(types[5], "dur:BIGINT");
    const auto rows = rows_of(json_object_get(duck, "rows"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][4], "2000-01-01 10:30:00.25");
    EXPECT_EQ(rows[1][4], "1899-12-29 06:00:00");
    EXPECT_EQ(rows[0][5], "5400125");
    const auto hrows = rows_of(json_object_get(json_object_get(j.get(), "hyparquet"), "rows"));
    ASSERT_EQ(hrows.size(), 4u);
    EXPECT_EQ(hrows[1][4], "1899-12-29T06:00:00.000Z");
    EXPECT_NE(tool_log.find("does not support INT96"), std::string::npos) << tool_log;
}

// Times of day, each style: Arrow's TIME_MILLIS reads as DuckDB's TIME, Spark's and Impala's plain
// INT32 as milliseconds; datetimes on both sides of 1970 (INT96 keeps its day and nanoseconds
// apart) and a string of 150 two-byte characters in a 300-byte variable.
TEST_F(ParquetOracle, TimesOfDayInEachStyle) {
    const std::string sav = dir.file("times.sav");
    std::string accents;
    // 150 times the two bytes of "é" make 300 bytes, which fill the A300 variable exactly.
    for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";
    std::ofstream(dir.file("times.sps"))
        << "DATA LIST LIST /clock (TIME8) fine (TIME11.2) stamp (DATETIME20) text (A300).\n"
           "BEGIN DATA\n"
           "\"00:00:00\" \"23:59:59.99\" \"01-JAN-1970 00:00:00\" \""
        << accents
        << "\"\n"
           "\"12:34:56\" \"00:00:00.01\" \"31-DEC-1969 23:59:59\" \"y\"\n"
           "\"23:59:59\" . . \"\"\n"
           "END DATA.\nSAVE OUTFILE='"
        << sav << "'.\n";
    ASSERT_EQ(run_logged("pspp '" + dir.file("times.sps") + "'", dir.file("pspp.log")), 0) << text_of(dir.file("pspp.log"));
    // What one time style must give: the type and the three values of clock, the three values of
    // fine, and hyparquet's view of the clock column. The datetime and text checks in the loop are
    // the same for every style.
    struct Case {
        const char *style;
        const char *clock_type;
        std::vector<std::string> clock, fine;
        const char *hyparquet_clock;
    };
    // As milliseconds since midnight, 12:34:56 is 12 * 3600 + 34 * 60 + 56 = 45296 seconds, so
    // 45296000. The hundredths of fine must survive: 23:59:59.99 is 86399990 and 00:00:00.01 is
    // 10.
    const Case cases[] = {
        {"Arrow", "clock:TIME", {"00:00:00", "12:34:56", "23:59:59"}, {"23:59:59.99", "00:00:00.01", "null"}, "clock:INT32:TIME_MILLIS"},
        {"Spark", "clock:INTEGER", {"0", "45296000", "86399000"}, {"86399990", "10", "null"}, "clock:INT32:"},
        {"Impala", "clock:INTEGER", {"0", "45296000", "86399000"}, {"86399990", "10", "null"}, "clock:INT32:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        const std::string out = dir.file(std::string(c.style) + ".parquet");
        ASSERT_TRUE(convert("-s parquet-time-type=" + std::string(c.style) + " '" + sav + "' '" + out + "'")) << tool_log;
        Json j = read(out);
        ASSERT_TRUE(j);
        const json_t *duck = json_object_get(j.get(), "duckdb");
        const auto types = texts(json_object_get(duck, "types"));
        ASSERT_EQ(types.size(), 4u);
        EXPECT_EQ(types[0], c.clock_type);
        EXPECT_EQ(types[2], "stamp:TIMESTAMP");
        const auto rows = rows_of(json_object_get(duck, "rows"));
        ASSERT_EQ(rows.size(), 3u);
        for (size_t r = 0; r < 3; ++r) {
            EXPECT_EQ(rows[r][0], c.clock[r]) << r;
            EXPECT_EQ(rows[r][1], c.fine[r]) << r;
        }
        EXPECT_EQ(rows[0][2], "1970-01-01 00:00:00");
        EXPECT_EQ(rows[1][2], "1969-12-31 23:59:59");
        EXPECT_EQ(rows[2][2], "null");
        // size() counts bytes, so 300 means that all 150 characters arrived; a limit applied in
        // characters or a cut at some shorter byte length would show here.
        EXPECT_EQ(rows[0][3].size(), 300u);
        const json_t *hy = json_object_get(j.get(), "hyparquet");
        EXPECT_EQ(texts(json_object_get(hy, "columns"))[0], c.hyparquet_clock);
        const auto hrows = rows_of(json_object_get(hy, "rows"));
        ASSERT_EQ(hrows.size(), 3u);
        EXPECT_EQ(hrows[1][2], "1969-12-31T23:59:59.000Z");
        EXPECT_EQ(hrows[0][3], rows[0][3]);
    }
}

// The types the delimited scan infers decide every value: numbers of every form (exponents with
// their signs among them), dates, times, datetimes, and texts that look like numbers or dates or
// are names with a digit must come out as DuckDB reads the same CSV, type class and cell.
TEST_F(ParquetOracle, CsvColumnsReadAsDuckDbReadsTheCsv) {
    const char *exponents[] = {"-5.05e-4", "-12.5e-3", "1.5", "-1.5e-07", "3", "-5.0e-4", "5e-4", "-5e-4", "1e+20", "2.5E3"};
    const char *markers[] = {"a1", "r1", "US1", "x10", "Alice", "f6"};
    const char *lookalikes[] = {"1.5.3", "v1.5", "1/2", "1-2", "13/01/2020", "--5", "1e5e5", "-5.05e-4x"};
    const std::string csv = dir.file("forms.csv");
    {
        // The enclosing block ends the stream's life, so the file is flushed and closed before the
        // command reads it.
        std::ofstream f(csv);
        f << "id,dec,expo,whole,day,stamp,clock,marker,lookalike\n";
        char line[256];
        for (int r = 0; r < 40; ++r) {
            // dec starts as an empty string because rows with r % 9 == 4 skip the formatting below
            // and must write an empty field.
            char dec[16] = "", day[16], clock[16];
            if (r % 9 != 4) std::snprintf(dec, sizeof dec, "%.2f", r * 37.5 - 700);
            // The day runs from 13 to 27: above 12, so it cannot be taken for a month, and low
            // enough to exist in every month. The first row gives 1/13/1990. The clock stays
            // within valid hours, minutes and seconds through the remainders; r = 39 gives
            // 15:33:27.
            std::snprintf(day, sizeof day, "%d/%d/%d", 1 + r % 12, 13 + r % 15, 1990 + r);
            std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", r % 24, r * 7 % 60, r * 13 % 60);
            // The three lists have 10, 6 and 8 entries, so over 40 rows every form appears, in
            // varying company. stamp is built from the same day and clock text as the two columns
            // beside it.
            std::snprintf(line, sizeof line, "%d,%s,%s,%d,%s,%s %s,%s,%s,%s\n", r + 1, dec,
                          r % 11 == 5 ? "" : exponents[r % 10], r * 1000 - 15000, day, day, clock, clock,
                          markers[r % 6], lookalikes[r % 8]);
            f << line;
        }
    }
    const std::string out = dir.file("forms.parquet");
    ASSERT_TRUE(convert("'" + csv + "' '" + out + "'")) << tool_log;
    const std::string log = dir.file("duckdb.json");
    // DuckDB guesses no timestamp of this form: the one format it is told.
    const int rc = run_logged("node '" + (kNpmDir / "csv_against_parquet.mjs").string() + "' '" + csv + "' '" + out +
                                  "' '%m/%d/%Y %H:%M:%S'",
                              log);
    const std::string text = text_of(log);
    ASSERT_EQ(rc, 0) << text;
    json_error_t error;
    Json j(json_loads(text.c_str(), 0, &error), json_decref);
    ASSERT_TRUE(j) << text;
    // Both sides must report this one list. Numeric columns are named only "number", so the width
    // chosen for the Parquet column does not count as a difference; the values do.
    const std::vector<std::string> want = {
        "id:number", "dec:number", "expo:number", "whole:number", "day:DATE",
        "stamp:TIMESTAMP", "clock:TIME", "marker:VARCHAR", "lookalike:VARCHAR"};
    EXPECT_EQ(texts(json_object_get(j.get(), "csv")), want);
    EXPECT_EQ(texts(json_object_get(j.get(), "parquet")), want);
    // The difference is checked in both directions, so that neither a value lost on the way to
    // Parquet nor one that appears only there goes unnoticed.
    EXPECT_EQ(number(j.get(), "only_csv"), 0);
    EXPECT_EQ(number(j.get(), "only_parquet"), 0);
}

// Converts the same 25 records under each setting and expects identical types and rows every time;
// only the codec and the number of row groups may change. Each case writes over the same output
// path, so its read() has to come before the next convert().
TEST_F(ParquetOracle, CsvEachCodecAndRowGroupSize) {
    const std::string csv = make_csv(25);
    struct Case {
        std::string settings;
        const char *codec;
        long long groups;  // 0: more than one
    };
    // The latin1 case must still give "Ærø" in the rows below, so the requested output encoding
    // may not alter the stored text. With parquet-rg-rec=3 the expected count is 25, as many
    // groups as records, and not the 9 that three records a group would give.
    const Case cases[] = {
        {"", "SNAPPY", 1},
        {"-s parquet-compression=gzip", "GZIP", 1},
        {"-s parquet-compression=none -s out-encoding=latin1", "UNCOMPRESSED", 1},
        {"-s parquet-rg-rec=3", "SNAPPY", 25},
        {"-s parquet-rg-rec=10", "SNAPPY", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        const std::string out = dir.file("data.parquet");
        ASSERT_TRUE(convert(c.settings + " '" + csv + "' '" + out + "'")) << tool_log;
        Json j = read(out);
        ASSERT_TRUE(j);
        const json_t *duck = json_object_get(j.get(), "duckdb");
        EXPECT_EQ(number(duck, "count"), 25);
        EXPECT_EQ(texts(json_object_get(duck, "codecs")), std::vector<std::string>{c.codec});
        if (c.groups > 0) {
            EXPECT_EQ(number(duck, "row_groups"), c.groups);
        } else {
            // Three groups or more are required: 25 records at 10 a group would fill two and leave
            // 5 for a third.
            EXPECT_GT(number(duck, "row_groups"), 2);
        }
        EXPECT_EQ(texts(json_object_get(duck, "types")),
                  (std::vector<std::string>{"id:TINYINT", "name:VARCHAR", "score:FLOAT", "note:VARCHAR"}));
        const auto rows = rows_of(json_object_get(duck, "rows"));
        ASSERT_EQ(rows.size(), 25u);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "Ærø", "0.5", "n1"}));
        EXPECT_EQ(rows[2], (std::vector<std::string>{"3", "", "1.5", "n3"}));  // an empty text is a text
        EXPECT_EQ(rows[24], (std::vector<std::string>{"25", "Ærø", "12.5", "n25"}));
        // None of the four columns is a date or a time, so the two readers' texts can be compared
        // directly.
        EXPECT_EQ(rows_of(json_object_get(json_object_get(j.get(), "hyparquet"), "rows")), rows);
    }
}

// Column a has a gap and is dropped, while b, the next one, has none. If the missing-value
// findings were matched to output columns by position without allowing for the drop, b would
// wrongly be marked nullable.
TEST_F(ParquetOracle, NullabilityFollowsThePrepassPastDroppedVariables) {
    const std::string csv = dir.file("gaps.csv");
    std::ofstream(csv) << "a,b,c,d\n,1,,4\n2,2,x,5\n3,3,y,6\n";
    const std::string out = dir.file("gaps.parquet");
    ASSERT_TRUE(convert("--drop a '" + csv + "' '" + out + "'")) << tool_log;
    Json j = read(out);
    ASSERT_TRUE(j);
    std::vector<std::string> nullable;
    size_t i;
    json_t *f;
    // A nullable column gets a "?" after its name, so the plain names expected below state that
    // none of the three is nullable.
    json_array_foreach(json_object_get(j.get(), "arrow"), i, f) nullable.push_back(
        std::string(json_string_value(json_object_get(f, "name"))) + (json_is_true(json_object_get(f, "nullable")) ? "?" : ""));
    EXPECT_EQ(nullable, (std::vector<std::string>{"b", "c", "d"}));  // c's empty text is a value
    EXPECT_EQ(rows_of(json_object_get(json_object_get(j.get(), "duckdb"), "rows")),
              (std::vector<std::vector<std::string>>{{"1", "", "4"}, {"2", "x", "5"}, {"3", "y", "6"}}));
}

// The ids run from 1 to 5, so the condition keeps no record. The conversion must still succeed and
// leave a file that both readers can open, with all four columns and no row group.
TEST_F(ParquetOracle, NoRecordsGiveAnEmptyTableWithItsColumns) {
    const std::string csv = make_csv(5);
    const std::string out = dir.file("empty.parquet");
    ASSERT_TRUE(convert("--where 'id > 100' '" + csv + "' '" + out + "'")) << tool_log;
    Json j = read(out);
    ASSERT_TRUE(j);
    const json_t *duck = json_object_get(j.get(), "duckdb");
    EXPECT_EQ(number(duck, "count"), 0);
    EXPECT_EQ(number(duck, "row_groups"), 0);
    EXPECT_EQ(json_array_size(json_object_get(duck, "types")), 4u);
    EXPECT_EQ(number(json_object_get(j.get(), "hyparquet"), "count"), 0);
}

// Numbers with decimals are FLOAT only when a pass over every record proved a float holds each:
// the one-call transfer runs no pass, and a pass over the first records proves nothing of the
// later ones. Both readers must get back every digit, and an empty text stays an empty text.
TEST_F(ParquetOracle, DecimalsKeepEveryDigitWithoutAFullPrepass) {
    // The display format F8.2 does not round what is saved. A float would turn 3.141592653589793
    // into about 3.1415927, so the first value tells the two types apart.
    const std::string sav = dir.file("pi.sav");
    std::ofstream(dir.file("pi.sps")) << "DATA LIST LIST /x (F8.2) t (A8).\n"
                                         "BEGIN DATA\n3.141592653589793 \"pi\"\n1000000000000000 \"\"\n0.5 \"half\"\n"
                                         "END DATA.\nSAVE OUTFILE='"
                                      << sav << "'.\n";
    ASSERT_EQ(run_logged("pspp '" + dir.file("pi.sps") + "'", dir.file("pspp.log")), 0) << text_of(dir.file("pspp.log"));
    const std::string one_call = dir.file("one_call.parquet");
    const int h = KR_OpenEnvironment();
    ASSERT_GE(h, 0);
    // This path calls the library directly instead of the command, and returns the number of
    // records transferred, 3 here.
    EXPECT_EQ(KR_TransferData(h, 22, sav.c_str(), 90, one_call.c_str()), 3) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);

    const std::string csv = dir.file("late.csv");
    {
        std::ofstream f(csv);
        f << "id,x\n";
        // Only row 150 needs a double; 0.5 and 1.25 are exact in a float. A pass over the first
        // 100 records therefore sees nothing that rules out FLOAT, which is the case that the
        // sampled file tests.
        for (int r = 1; r <= 150; ++r) f << r << "," << (r == 150 ? "3.141592653589793" : r % 2 ? "0.5" : "1.25") << "\n";
    }
    const std::string sampled = dir.file("sampled.parquet");
    ASSERT_TRUE(convert("-s recs-to-optimize=100 '" + csv + "' '" + sampled + "'")) << tool_log;
    const std::string whole = dir.file("whole.parquet");
    ASSERT_TRUE(convert("'" + csv + "' '" + whole + "'")) << tool_log;

    struct Case {
        std::string path;
        std::string type;
        std::vector<std::string> first, last;
    };
    const Case cases[] = {
        {one_call, "x:DOUBLE", {"3.141592653589793", "pi"}, {"0.5", "half"}},
        {sampled, "x:DOUBLE", {"1", "0.5"}, {"150", "3.141592653589793"}},
        {whole, "x:DOUBLE", {"1", "0.5"}, {"150", "3.141592653589793"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        Json j = read(c.path);
        ASSERT_TRUE(j);
        const json_t *duck = json_object_get(j.get(), "duckdb");
        const auto types = texts(json_object_get(duck, "types"));
        // Looked up by name and type because x is the first column of the SPSS file but the second
        // of the CSV file.
        EXPECT_NE(std::find(types.begin(), types.end(), c.type), types.end());
        const auto rows = rows_of(json_object_get(duck, "rows"));
        // front(), back() and rows[1] below need these rows to exist, so a short result ends the
        // test here.
        ASSERT_GE(rows.size(), 3u);
        EXPECT_EQ(rows.front(), c.first);
        EXPECT_EQ(rows.back(), c.last);
        EXPECT_EQ(rows_of(json_object_get(json_object_get(j.get(), "hyparquet"), "rows")), rows);
        if (c.path == one_call) {
            // Near 1000000000000000 neighbouring floats lie 67108864 apart and none equals this
            // number, so it too comes back whole only from a double. The second cell is the empty
            // text, which must not turn into "null".
            EXPECT_EQ(rows[1], (std::vector<std::string>{"1000000000000000", ""}));
        }
    }
}

}  // namespace
