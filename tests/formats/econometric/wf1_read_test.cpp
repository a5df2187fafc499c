// EViews workfiles read: versions, series kinds, missing values, packed blocks, value maps, the
// calendar of dated workfiles, and files that must end with a clear error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "formats/econometric/wf1_calendar.h"
#include "formats/econometric/wf1_read.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"
#include "support/wf1_builder.h"

namespace kr {
namespace {

using test::Wf1Map;
using test::Wf1Packed;
using test::Wf1Series;
using test::Wf1Spec;

using kr::test::read_file;

// The observation count comes from the vector, so count and data agree. Tests that need them to
// disagree change the returned struct afterwards, as the short data case does when it cuts the
// bytes.
Wf1Series doubles(const std::string &name, const std::vector<double> &v) {
    Wf1Series s;
    s.name = name;
    s.observations = static_cast<uint32_t>(v.size());
    s.data = test::wf1_doubles(v);
    return s;
}

// The observation count is passed apart from the block because runs and constants let a few codes
// stand for many values. Giving a count that the codes cannot fill is how the refusal tests build
// their broken series. The block itself decides between the alpha and the numeric packed kind.
Wf1Series packed(const std::string &name, uint32_t observations, const Wf1Packed &p) {
    Wf1Series s;
    s.name = name;
    s.kind = p.alpha ? wf1::kKindPackedAlpha : wf1::kKindPacked;
    s.observations = observations;
    s.width = static_cast<int16_t>(p.width);
    s.data = p.bytes();
    return s;
}

// Fixture with two ways into the reader. to_csv() runs a whole transfer and returns its text,
// which suits tests of values and messages. open() followed by KR_ReadRecord() and number() goes
// record by record, for tests that need raw doubles, variable types or repositioning.
struct Wf1Read : test::MessageEnv {
    test::TempDir dir;

    // Converts the workfile to CSV: the text, or "error: " and the message.
    std::string to_csv(const std::string &bytes) {
        const std::string in = dir.file("in.wf1"), out = dir.file("out.csv");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the transfer opens the file.
        std::ofstream(in, std::ios::binary) << bytes;
        // The same output path is used by each conversion of a test. Without the removal, a result
        // left by an earlier call would break the existence check below or be mistaken for the new
        // one.
        std::filesystem::remove(out);
        const int r = KR_TransferData(handle, 70, in.c_str(), 18, out.c_str());
        if (r < 0) {
            // A failed transfer must leave no partial output behind. Since this sits in the
            // helper, it is checked for each failing file in these tests, including the truncated
            // ones.
            EXPECT_FALSE(std::filesystem::exists(out));
            return "error: " + std::string(KR_GetErrorMsg(handle));
        }
        return read_file(out);
    }
    std::string to_csv(const Wf1Spec &spec) { return to_csv(test::build_wf1(spec)); }

    // Opens the workfile for reading records one by one.
    void open(const Wf1Spec &spec, int variables) {
        // Must run before number() and the KR_ReadRecord() loops. A failed ASSERT returns from
        // this helper only, so the calling test carries on with its next statement.
        const std::string path = dir.file("open.wf1");
        std::ofstream(path, std::ios::binary) << test::build_wf1(spec);
        ASSERT_EQ(KR_OpenInputFile(handle, 70, path.c_str()), 0);
        ASSERT_EQ(KR_ReadDict(handle), variables) << KR_GetErrorMsg(handle) << all_messages();
        // Saves the place before the first record, which KR_RestorePosn() returns to in the rewind
        // test.
        ASSERT_EQ(KR_SavePosn(handle), 0);
        ASSERT_EQ(KR_InitReadOnly(handle), 0) << KR_GetErrorMsg(handle);
    }
    // The value of variable i in the current record; NaN when missing.
    double number(int i) {
        void *value = nullptr;
        int cls = -1;
        // A failed call and a null value both become NaN, so a test that expects a missing value
        // cannot tell them apart. The bytes are taken as a double, so use this for numeric and
        // date variables only.
        if (KR_GetVarData(handle, i, &value, &cls) != 0 || value == nullptr) return std::nan("");
        double d;
        std::memcpy(&d, value, sizeof d);
        return d;
    }
};

TEST_F(Wf1Read, EveryVersionReadsDoublesSinglesAndAlpha) {
    // The versions lie on both sides of the limits tested further down: 800450 for the calendar,
    // 800512 for v.7 and 800768 for v.8.
    for (int32_t version : {800300, 800450, 800484, 800601, 800768, 800992}) {
        Wf1Spec spec;
        spec.version = version;
        spec.series.push_back(doubles("X", {1.5, -2, 1e10}));
        Wf1Series y;
        y.name = "Y";
        y.kind = wf1::kKindSingles;
        y.observations = 3;
        // The middle value, 1e-37f, stands for a missing single: the expected second row is "-2,,"
        // with nothing for y. The empty alpha field beside it is also written as nothing, without
        // quotes.
        y.data = test::wf1_singles({0.25f, 1e-37f, -3.0f});
        y.label = "[Display Name] single";
        spec.series.push_back(y);
        Wf1Series a;
        a.name = "NAME";
        a.kind = wf1::kKindAlpha;
        a.observations = 3;
        a.width = 4;
        a.data = test::wf1_fields({"ab", "", "wxyz"}, 4);
        a.display = wf1::kDisplayString;
        spec.series.push_back(a);
        // Drops the messages of the previous version, so that a match below can only come from
        // this one.
        messages.clear();
        EXPECT_EQ(to_csv(spec), "\"x\",\"y\",\"name\"\r\n1.5,0.25,\"ab\"\r\n-2,,\r\n1e+10,-3,\"wxyz\"\r\n")
            << version << all_messages();
        // Repeats the reader's mapping of versions to product numbers: 800484 gives 6, 800601
        // gives 7, and 800768 and 800992 give 8.
        const char *v = version < 800512 ? "6" : version < 800768 ? "7" : "8";
        if (version < 800450)
            EXPECT_TRUE(saw("Warning:Reading EViews v.6 file, the workfile will be transferred as Unstructured / Undated"));
        else
            EXPECT_TRUE(saw("Info:\tReading EViews v." + std::string(v) + " file")) << version;
    }
}

// Renders a CSV column as one line: the values after the heading joined by '|'.
std::string column(const std::string &csv) {
    // Error texts pass through unchanged, so callers can compare or search the result without
    // first asking whether the conversion worked.
    if (csv.rfind("error: ", 0) == 0) return csv;
    std::string out;
    // A flag is needed because testing for an empty string would lose leading missing values.
    // Three missing rows must give "||", and after the first of them the text is still empty.
    bool first = true;
    size_t at = csv.find("\r\n");
    // Each round starts at the line end before a row, and the line end that closes the text stops
    // the loop. For "x", 1, an empty row and 3 the result is "1||3". Rows with several columns
    // keep their commas, which the dated tests rely on.
    while (at != std::string::npos && at + 2 < csv.size()) {
        const size_t end = csv.find("\r\n", at + 2);
        if (!first) out += '|';
        first = false;
        out += csv.substr(at + 2, end - at - 2);
        at = end;
    }
    return out;
}

TEST_F(Wf1Read, PackedBlocksDecodeRunsTablesAndMissingCodes) {
    // These bits are positive infinity, which in a value table must read as missing.
    const double na = test::wf1_bits(0x7FF0000000000000ull);
    struct Case {
        const char *what;
        Wf1Packed p;
        uint32_t observations;
        const char *expected;
    };
    // The arguments are the code width in bits, the number of codes that hold a run count, the
    // decimal exponent, the missing flag, the base and the codes. A plain code stands for (base +
    // code) * 10^exponent.
    auto block = [](uint32_t w, uint32_t r, int8_t e, bool missing, int32_t base, std::vector<uint32_t> codes) {
        Wf1Packed p;
        p.w = w;
        p.r = r;
        p.exponent = e;
        p.missing_flag = missing;
        p.base = base;
        p.codes = std::move(codes);
        return p;
    };
    Wf1Packed table = block(2, 0, 0, false, 0, {0, 1, 2, 1});
    table.table_flag = true;
    table.table = {1.5, 2.5, na};
    Wf1Packed alpha = block(2, 0, 0, false, 0, {1, 0, 2});
    alpha.alpha = true;
    alpha.width = 3;
    alpha.alpha_table = {"lo", "hi", "xyz"};
    // With w = 2 the code 3 announces a run. The first run has a count of 2 and no value before
    // it, giving two empty strings; code 0 then gives "lo", and the last run repeats it once.
    Wf1Packed alpha_run = block(2, 1, 0, false, 0, {3, 2, 0, 3, 1});
    alpha_run.alpha = true;
    alpha_run.width = 3;
    alpha_run.alpha_table = {"lo"};
    Wf1Packed wide = block(32, 0, 0, false, -5, {0, 7});
    // The first case, traced: code 0 gives (10 + 0) * 0.1 = 1 and code 3 gives 1.3. Code 15, all
    // ones in 4 bits, starts a run whose count takes two codes, low one first: 2, 0 means 2 more
    // times. With runs in use the missing code moves down to 14. Code 5 gives 1.5, and the last
    // run asks for 255 repeats but stops at the eighth observation.
    const Case cases[] = {
        {"runs, a missing code and a run cut at the end", block(4, 2, -1, true, 10, {0, 3, 15, 2, 0, 14, 5, 15, 15, 15}),
         8, "1|1.3|1.3|1.3||1.5|1.5|1.5"},
        {"a leading run repeats the base", block(4, 1, 0, false, 7, {15, 2, 1}), 3, "7|7|8"},
        {"a run count of 0 adds nothing", block(3, 1, 0, false, 0, {1, 7, 0, 2}), 2, "1|2"},
        {"without runs the all-ones code is the missing code", block(2, 0, 1, true, 0, {1, 3, 2}), 3, "10||20"},
        {"without the missing flag the all-ones code is a value", block(2, 0, 0, false, 0, {3}), 1, "3"},
        {"w = 0 with the missing flag", block(0, 0, 0, true, 0, {}), 3, "||"},
        {"w = 0 is a constant", block(0, 0, 2, false, 7, {}), 2, "700|700"},
        {"w = 32 takes whole words", wide, 2, "-5|2"},
        {"a table", table, 4, "1.5|2.5||2.5"},
        {"an alpha table", alpha, 3, "\"hi\"|\"lo\"|\"xyz\""},
        {"an alpha run before any value is empty", alpha_run, 4, "||\"lo\"|\"lo\""},
    };
    for (const Case &c : cases) {
        Wf1Spec spec;
        spec.series.push_back(packed("P", c.observations, c.p));
        EXPECT_EQ(column(to_csv(spec)), c.expected) << c.what << "\n" << all_messages();
    }
}

TEST_F(Wf1Read, PackedBlocksThatDoNotHoldTheirObservationsAreRefused) {
    // Two codes without runs cannot fill the nine observations claimed below.
    Wf1Packed short_codes;
    short_codes.w = 8;
    short_codes.codes = {1, 2};
    // Code 3 points past a table that has a single entry.
    Wf1Packed bad_index;
    bad_index.w = 2;
    bad_index.table_flag = true;
    bad_index.codes = {0, 3};
    bad_index.table = {1.0};
    // One bit more than the widest code allowed; w = 32 is read in the test above.
    Wf1Packed too_wide;
    too_wide.w = 33;
    too_wide.codes = {0};
    Wf1Packed constant;  // a few bytes claiming 16M observations: more than the file can stand for
    for (const auto &[p, observations] : std::vector<std::pair<Wf1Packed, uint32_t>>{
             {short_codes, 9}, {bad_index, 2}, {too_wide, 1}, {constant, 1u << 24}}) {
        Wf1Spec spec;
        spec.sample_run = false;
        spec.series.push_back(packed("BROKEN", observations, p));
        messages.clear();
        const std::string r = to_csv(spec);
        // All four blocks must end with the same error code, and a message must name the series so
        // that the user can find it.
        EXPECT_NE(r.find("(217)"), std::string::npos) << r;
        EXPECT_TRUE(saw_containing("\"BROKEN\"")) << all_messages();
    }
}

// The file's day number (0001-01-01 = 0) of a date.
double file_day(int year, int month, int day) {
    // DateParts counts months from 0, hence the subtraction. date_parts_to_day() gives 0001-01-01
    // the number 1 where the file has 0, hence the 1.0 taken off at the end.
    DateParts parts;
    parts.year = year;
    parts.month = month - 1;
    parts.day = day;
    return date_parts_to_day(parts) - 1.0;
}

Wf1Spec dated(int32_t version, int16_t old_code, int16_t unit, int16_t multiple, double start, uint32_t n) {
    Wf1Spec spec;
    spec.version = version;
    spec.old_code = old_code;
    spec.unit = unit;
    spec.multiple = multiple;
    spec.range_start = start;
    // The range end is left at the start although n observations follow, so the periods expected
    // by the tests come from stepping through the observations and not from the end of the range.
    spec.range_end = start;
    // The second start is filled only from 800600 on. When it differs from the first one, such a
    // workfile is read as undated, which a later test uses.
    spec.range_start2 = version >= 800600 ? start : 0;
    spec.undated = 0;
    std::vector<double> v;
    // The values 1 to n number the rows, so a lost or repeated period shows up next to its dates.
    for (uint32_t i = 0; i < n; ++i) v.push_back(i + 1);
    spec.series.push_back(doubles("X", v));
    return spec;
}

// A dated workfile gains two variables in front of its series, the start of the period and the
// start of the next one. The rows are therefore start, end and X.
TEST_F(Wf1Read, DatedWorkfilesStepThroughTheirPeriods) {
    struct Case {
        int32_t version;
        int16_t old_code, unit, multiple;
        int y, m, d;
        uint32_t n;
        const char *expected;
    };
    // Cases below 800600 choose the frequency by the old code, later ones by unit and multiple.
    // Each period starts where the one before ended, so a month end is not restored: 2000-01-31
    // steps to 02-29 and then to 03-29. A multiple of 5 on years leads from 2000 to 2005. In a
    // five-day week, Friday 2021-01-08 ends on Monday 2021-01-11.
    const Case cases[] = {
        {800484, 0, 0, 0, 1990, 1, 1, 2, "1990-01-01,1991-01-01,1|1991-01-01,1992-01-01,2"},
        {800484, 1, 0, 0, 1990, 1, 1, 2, "1990-01-01,1990-04-01,1|1990-04-01,1990-07-01,2"},
        {800768, 0, 3, 1, 1990, 1, 1, 2, "1990-01-01,1990-04-01,1|1990-04-01,1990-07-01,2"},
        {800601, 0, 4, 1, 2000, 1, 31, 3, "2000-01-31,2000-02-29,1|2000-02-29,2000-03-29,2|2000-03-29,2000-04-29,3"},
        {800992, 0, 1, 5, 2000, 6, 1, 1, "2000-06-01,2005-06-01,1"},
        {800601, 0, 5, 1, 2001, 3, 16, 2, "2001-03-16,2001-04-01,1|2001-04-01,2001-04-16,2"},
        {800601, 0, 5, 1, 2001, 3, 5, 2, "2001-03-05,2001-03-01,1|2001-03-01,2001-03-16,2"},
        {800601, 0, 6, 1, 2001, 1, 11, 3, "2001-01-11,2001-01-21,1|2001-01-21,2001-02-01,2|2001-02-01,2001-02-11,3"},
        {800484, 3, 0, 0, 2020, 1, 6, 2, "2020-01-06,2020-01-13,1|2020-01-13,2020-01-20,2"},
        {800601, 0, 8, 1, 2020, 1, 6, 2, "2020-01-06,2020-01-20,1|2020-01-20,2020-02-03,2"},
        {800484, 4, 0, 0, 2021, 1, 4, 6,
         "2021-01-04,2021-01-05,1|2021-01-05,2021-01-06,2|2021-01-06,2021-01-07,3|2021-01-07,2021-01-08,4|"
         "2021-01-08,2021-01-11,5|2021-01-11,2021-01-12,6"},
        // A five-day week that starts on a Thursday still skips the weekend.
        {800484, 4, 0, 0, 2021, 1, 7, 4,
         "2021-01-07,2021-01-08,1|2021-01-08,2021-01-11,2|2021-01-11,2021-01-12,3|2021-01-12,2021-01-13,4"},
        {800601, 0, 11, 1, 2021, 12, 31, 2, "2021-12-31,2022-01-01,1|2022-01-01,2022-01-02,2"},
        {800601, 0, 2, 1, 2021, 1, 1, 2, "2021-01-01,2021-07-01,1|2021-07-01,2022-01-01,2"},
    };
    for (const Case &c : cases) {
        const Wf1Spec spec = dated(c.version, c.old_code, c.unit, c.multiple, file_day(c.y, c.m, c.d), c.n);
        messages.clear();
        // The delimited writer shows dates as m/dd/yyyy.
        const std::string expected =
            std::regex_replace(c.expected, std::regex(R"((\d{4})-0?(\d{1,2})-(\d{2}))"), "$2/$3/$1");
        // The pattern drops a leading zero from the month but keeps both digits of the day, so
        // 2000-02-29 becomes 2/29/2000.
        EXPECT_EQ(column(to_csv(spec)), expected) << c.version << " " << c.old_code << " " << c.unit << "\n"
                                                    << all_messages();
    }
    // The message names the frequency; the start is written month first.
    EXPECT_TRUE(saw("Info:\tReading dated - regular [\"Semi-annual\"] frequency EViews workfile")) << all_messages();
    // The messages were cleared at the top of each round, so only those of the last case,
    // semi-annual from 2021-01-01, are left here.
    EXPECT_TRUE(saw("Info:\tStart date of the used date range: 01/01/2021"));
}

TEST_F(Wf1Read, ValueMapsLabelsAndPassedOverObjects) {
    Wf1Spec spec;
    Wf1Series sex = doubles("SEX", {1, 2});
    sex.label = "[Display Name] Sex of person";
    sex.map_name = "SEXMAP";
    Wf1Series code;
    code.name = "CODE";
    code.kind = wf1::kKindAlpha;
    code.observations = 2;
    code.width = 2;
    code.data = test::wf1_fields({"a", "b"}, 2);
    code.display = wf1::kDisplayString;
    code.map_name = "TXTMAP";
    Wf1Series broken = doubles("B", {1, 2});
    broken.map_name = "BROKEN";
    Wf1Series lost = doubles("LOST", {1, 2});
    lost.map_name = "NOMAP";
    // Seven series go in and five variables come out: the first "C" and "RESID" are passed over.
    // SEX, CODE, B, LOST and the second "C" keep their order, giving the indexes 0 to 4 used
    // below.
    spec.series = {doubles("C", {0, 0}), doubles("RESID", {0, 0}), sex, code, broken, lost, doubles("C", {5, 6})};
    const double placeholder = test::wf1_bits(wf1::kMapPlaceholderBits);
    // Each entry joins value and label with the separator "," between quotes, followed by the low
    // and high bounds. Only "1" and "2" can label a numeric series one to one. The others are a
    // filler, a range from 3 to 5, a missing value, a blank entry and one matched by text.
    Wf1Map sexmap{"SEXMAP",
                  {{"1\",\"Male  ", 1, 1, 8},
                   {"XXXXXXXX\",\"NA", 0, 0, 8},
                   {"3\",\"range", 3, 5, 6},
                   {"NA\",\"missing", test::wf1_bits(wf1::kNaWritten), 0, 8},
                   {"x\",\"none", 0, 0, 80},
                   {"abc\",\"by text", placeholder, placeholder, 128},
                   {"2\",\"Female", 2, 2, 8}},
                  false};
    // The same placeholder bounds that ruled out "abc" for the numeric series are right here: an
    // alpha series is matched by the text before the separator.
    Wf1Map txtmap{"TXTMAP", {{"a\",\"Alpha", placeholder, placeholder, 128}}, false};
    // The entry without a separator ends the map. "one" before it is kept, while "three" after it
    // is lost although it is well formed.
    Wf1Map brokenmap{"BROKEN", {{"1\",\"one", 1, 1, 8}, {"no separator", 2, 2, 8}, {"3\",\"three", 3, 3, 8}}, false};
    Wf1Map empty{"EMPTY", {}, true};
    spec.maps = {sexmap, txtmap, brokenmap, empty};
    spec.others = {{"EQ1", 44}};
    const std::string path = dir.file("maps.wf1");
    std::ofstream(path, std::ios::binary) << test::build_wf1(spec);

    ASSERT_EQ(KR_OpenInputFile(handle, 70, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(handle), 5) << KR_GetErrorMsg(handle) << all_messages();
    const Variable *v = var_at(env, 0);
    EXPECT_STREQ(v->name, "SEX");
    ASSERT_NE(v->label, nullptr);
    EXPECT_STREQ(v->label, "[Display Name] Sex of person");
    ASSERT_EQ(v->label_count, 2);
    EXPECT_EQ(v->labels[0].value, 1);
    // The label was stored as "Male" with two blanks after it; they are trimmed.
    EXPECT_STREQ(v->labels[0].label, "Male");
    EXPECT_EQ(v->labels[1].value, 2);
    EXPECT_STREQ(v->labels[1].label, "Female");
    EXPECT_STREQ(v->label_set_name, "sexmap");  // set names are made legal
    const Variable *c = var_at(env, 1);
    ASSERT_EQ(c->label_count, 1);
    // The text is built from its stored length, so the check does not depend on a terminating NUL.
    EXPECT_EQ(std::string(c->labels[0].value_text, static_cast<size_t>(c->labels[0].value_length)), "a");
    EXPECT_STREQ(c->labels[0].label, "Alpha");
    const Variable *b = var_at(env, 2);
    ASSERT_EQ(b->label_count, 1);
    EXPECT_STREQ(b->labels[0].label, "one");
    // A series whose map is not in the file is still read, only without labels.
    EXPECT_EQ(var_at(env, 3)->label_count, 0);
    EXPECT_STREQ(var_at(env, 4)->name, "C");  // the second "C" is an ordinary series
    for (const char *m : {"Warning:<SEXMAP> - value label \"range\" will be ignored because only \"one to one\" (not "
                          "range) is supported",
                          "Warning:<SEXMAP> - value label \"missing\" assigned to the missing value will be ignored",
                          "Warning:<SEXMAP> - blank value labels will be ignored",
                          "Warning:<EMPTY> value label set is empty and will be ignored",
                          "Info:\tObject LOST refers to the VALMAP NOMAP but it cannot be found in the input file.",
                          "Info:\tObject EQ1 was skipped since only numeric and alpha series are supported"})
        EXPECT_TRUE(saw(m)) << m << "\n" << all_messages();
}

TEST_F(Wf1Read, DatesOfDateSeriesAndDatesBeforeTheEpoch) {
    // Day 693593 is the epoch, 1899-12-30. The values -3 and 3652059 lie just outside the calendar
    // on either side, the latter being the day after 9999-12-31, and must read as missing.
    Wf1Series d = doubles("D", {693593, 693591.25, file_day(2024, 2, 29) + 0.5, -3, 3652059, 693593.5});
    d.display = 120;
    // Holds six values like D, because series of unequal length are refused.
    Wf1Series t = doubles("T", {693591.25, 700000.75, 1, 2, 3, 4});
    t.display = 150;
    Wf1Spec spec;
    spec.series = {d, t};
    open(spec, 2);
    EXPECT_EQ(var_at(env, 0)->type, kTypeDate);
    EXPECT_EQ(var_at(env, 1)->type, kTypeDateTime);
    std::vector<double> seen;
    while (KR_ReadRecord(handle) == 0) seen.push_back(number(0));
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0], 0);
    // Before the epoch the whole days are negative but the time of day still counts away from
    // zero. Day 693591 is -2 and 06:00 adds 0.25 to the size, giving -2.25; a plain subtraction
    // would give -1.75.
    EXPECT_EQ(seen[1], -2.25);  // 1899-12-28 06:00
    EXPECT_EQ(seen[2], file_day(2024, 2, 29) + 0.5 - 693593);
    EXPECT_TRUE(std::isnan(seen[3]));
    EXPECT_TRUE(std::isnan(seen[4]));
    EXPECT_EQ(seen[5], 0.5);
}

TEST_F(Wf1Read, RewindStartsAgainAtTheFirstPeriod) {
    const Wf1Spec spec = dated(800601, 0, 3, 1, file_day(1990, 1, 1), 3);
    open(spec, 3);
    // Variable 0 is the start of the period, which the reader computes and does not take from a
    // series.
    auto start = [&] { return number(0); };
    const double q1 = file_day(1990, 1, 1) - 693593;
    EXPECT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(start(), q1);
    EXPECT_EQ(KR_ReadRecord(handle), 0);
    // Two records have been read, so the calendar has moved on. Going back must reset it along
    // with the data; otherwise the next record would show a later quarter.
    EXPECT_EQ(KR_RestorePosn(handle), 0);
    EXPECT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(start(), q1);
    EXPECT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(KR_ReadRecord(handle), 0);
    EXPECT_EQ(KR_ReadRecord(handle), -1);
    EXPECT_EQ(KR_ReadRecord(handle), 0);  // the pass rewound itself
    EXPECT_EQ(start(), q1);
}

// Two outcomes are covered. Some frequencies lose their dates but keep the data, so the rows hold
// X alone, while others stop the transfer. A null message marks the second kind.
TEST_F(Wf1Read, FrequenciesThatReadUndatedOrStop) {
    struct Case {
        int16_t unit, multiple;
        uint32_t custom_week;
        double start2;
        const char *message;
        const char *expected;
    };
    const double day = file_day(1990, 1, 1);
    const Case cases[] = {
        {12, 2, 0, day, "Warning:\"Intraday\" frequency is not supported therefore the file will be transferred as "
                         "Unstructured / Undated", "1|2"},
        {11, 1, 1, day, "Warning:\"Daily - custom week\" frequency is not supported therefore the file will be "
                         "transferred as Unstructured / Undated", "1|2"},
        {4, 1, 0, day + 3, "Warning:The workfile's range has no start date, the workfile will be transferred as "
                            "Unstructured / Undated", "1|2"},
        {13, 1, 0, day, nullptr, "error: "},
        {14, 30, 0, day, nullptr, "error: "},
    };
    for (const Case &c : cases) {
        Wf1Spec spec = dated(800601, 0, c.unit, c.multiple, day, 2);
        spec.custom_week = c.custom_week;
        // Set after dated() because that helper copies the first start into this field. The case
        // with day + 3 makes the two differ, which counts as having no start date.
        spec.range_start2 = c.start2;
        messages.clear();
        const std::string got = column(to_csv(spec));
        if (c.message == nullptr) {
            EXPECT_NE(got.find("could not be read because it uses unsupported date frequency."), std::string::npos);
        } else {
            EXPECT_EQ(got, c.expected) << c.unit;
            EXPECT_TRUE(saw(c.message)) << all_messages();
        }
    }
}

TEST_F(Wf1Read, FilesThatEndWithAClearError) {
    static constexpr char kSignatureSentence[] =
        "could not be opened because Korrapin didn't recognized its signature. At the moment only EViews v.6-8 files "
        "are supported.";
    struct Case {
        // The code is a piece of text looked for in the returned error, either a number in
        // brackets or part of a sentence. The message is one that must also have been reported, or
        // null when there is none to check.
        const char *what;
        std::string bytes;
        const char *code;
        const char *message;
    };
    Wf1Spec base;
    base.series.push_back(doubles("X", {1, 2}));
    Wf1Spec v9 = base;
    v9.version = 801024;
    Wf1Spec v5 = base;
    v5.version = 800255;
    Wf1Spec other = base;
    other.signature = "EViews File V01";
    Wf1Spec unequal = base;
    unequal.series.push_back(doubles("Y", {1, 2, 3}));
    Wf1Spec none;
    none.others = {{"EQ", 44}};
    Wf1Spec narrow = base;
    narrow.bytes_per_object = 70;
    Wf1Spec short_data = base;
    // Two doubles need 16 bytes, so one byte is missing from the last observation.
    short_data.series[0].data.resize(15);
    std::string overflow = test::build_wf1(base);
    // The low byte comes first: 0x6C69 is 27753. The file must be turned away as v.9, not wrap
    // round to a number that looks supported.
    overflow[wf1::kOffMajor] = 0x69;  // major 27753: the version does not fit 32 bits
    overflow[wf1::kOffMajor + 1] = 0x6C;
    std::string no_nul = test::build_wf1(base);
    no_nul[21] = 'x';
    const Case cases[] = {
        {"v.9", test::build_wf1(v9), kSignatureSentence, "Error:\tReading EViews v.9 file"},
        {"v.5", test::build_wf1(v5), kSignatureSentence, "Error:\tReading EViews v.5 file"},
        {"a major number whose version overflows", overflow, kSignatureSentence, "Error:\tReading EViews v.9 file"},
        {"signature without its NUL", no_nul, kSignatureSentence, nullptr},
        {"series of unequal length", test::build_wf1(unequal), "(329)", nullptr},
        {"no series", test::build_wf1(none), "contains only unsupported objects", nullptr},
        {"bytes per object below 71", test::build_wf1(narrow), "(336)", nullptr},
        {"data shorter than the observations", test::build_wf1(short_data), "(217)", nullptr},
        {"a header alone", test::build_wf1(base).substr(0, 180), "(214)", nullptr},
    };
    for (const Case &c : cases) {
        messages.clear();
        const std::string got = to_csv(c.bytes);
        EXPECT_NE(got.find(c.code), std::string::npos) << c.what << ": " << got;
        if (c.message != nullptr) {
            EXPECT_TRUE(saw(c.message)) << c.what << "\n" << all_messages();
        }
    }
    // The other signature text is accepted as well, so this file reads normally and stands apart
    // from the failing cases.
    EXPECT_EQ(column(to_csv(test::build_wf1(other))), "1|2");
    const std::string sentence = to_csv(test::build_wf1(none));
    EXPECT_NE(sentence.find("could not be transferred because it contains only unsupported objects. The current "
                            "version of Korrapin can read only numeric and characters series."),
              std::string::npos)
        << sentence;
    // Every cut of a sound file ends with an error or a result, never a crash.
    const std::string whole = test::build_wf1(unequal);
    // The results are not compared, but to_csv() still checks that a failed cut leaves no output
    // file. The two series of unequal length keep the whole file from being a valid one, so the
    // cuts also run through the second series.
    for (size_t n = 0; n < whole.size(); n += 7) (void)to_csv(whole.substr(0, n));
}

TEST(Wf1Calendar, CodesUnitsAndDaySplits) {
    EXPECT_EQ(wf1::wf1_code_of_old_code(6), 39);
    // An old code outside the known ones gives the same answer as code 6 and is not an error.
    EXPECT_EQ(wf1::wf1_code_of_old_code(99), 39);
    EXPECT_EQ(wf1::wf1_code_of_unit(4, 1), 13);
    EXPECT_EQ(wf1::wf1_code_of_unit(12, 2), 25);
    EXPECT_EQ(wf1::wf1_code_of_unit(7, 1), 150);
    EXPECT_EQ(wf1::wf1_unit_of_code(40).unit, 0);
    int32_t whole, ms;
    EXPECT_TRUE(wf1::wf1_split_day(693593.5, &whole, &ms));
    EXPECT_EQ(whole, 693593);
    // Half a day is 86400000 / 2 milliseconds.
    EXPECT_EQ(ms, 43200000);
    EXPECT_FALSE(wf1::wf1_split_day(std::nan(""), &whole, &ms));
    // 3652058 is 9999-12-31, the last day that can be split.
    EXPECT_FALSE(wf1::wf1_split_day(3652059, &whole, &ms));
    char text[24];
    // The formatter counts 0001-01-01 as day 1, so the file's day number is raised by one.
    wf1::wf1_format_day(static_cast<int32_t>(file_day(1990, 3, 1)) + 1, text, sizeof text);
    EXPECT_STREQ(text, "03/01/1990");
}

TEST_F(Wf1Read, LaterPagesAreLeftWithAWarningAndRecordsNeedAState) {
    Wf1Spec spec;
    spec.series.push_back(doubles("X", {1, 2}));
    spec.page_trailer = 40;
    // The extra page must not disturb the first one: its two values arrive and the rest is only
    // reported.
    EXPECT_EQ(column(to_csv(spec)), "1|2");
    EXPECT_TRUE(saw("Warning:The input file contains more than 1 page, the current version of Korrapin can transfer "
                    "only the first page"));
    // Takes the reader's state away and calls the reader directly, to check that it reports an
    // error when there is no open input to work on.
    env->transfer.input_state.reset();
    EXPECT_EQ(wf1_read_record(env), -2);  // never a positive answer, which would count as a record
    EXPECT_EQ(env->transfer.last_module_error, 315);
}
}  // namespace
}  // namespace kr
