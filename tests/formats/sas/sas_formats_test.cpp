/*
 * Pins how SAS format names are recognised, how SAS dates turn into internal day numbers and back,
 * which format a variable gets on output, how paths, labels and format names are made fit for SAS,
 * and how EBCDIC bytes are translated. Stateless routines are called directly with literals or a
 * zeroed Variable. The others run on a fixture whose variables are added first and then reached by
 * index through at(), while handle and env lead to the same options. Options, messages and
 * variable fields persist within one test, so the order of its steps is part of what it checks.
 */
#include "formats/sas/sas_formats.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/option_slots.h"
#include "formats/econometric/ebcdic_table.h"
#include "formats/sas/sas_output_format.h"
#include "formats/sas_library/sas_naming.h"
#include "korrapin.h"
#include "tests/support/dictionary_fixture.h"

namespace kr {
namespace {

// ---- Format names -------------------------------------------------------------------------

TEST(SasFormatNames, ClassifyCases) {
    // Kind 7 is a date, 8 a time, 9 a datetime and 0 no date format at all. The width starts at -1
    // in the loop, so a -1 here proves that a refused name writes no width, while MINUTE's 0 is a
    // written value.
    struct Case {
        const char *name;
        int kind;
        int32_t width;  // -1: left untouched
        const char *text_after;
    } cases[] = {
        {"DATE9", 7, 9, "DATE"},
        {"date", 7, 7, "date"},              // lower case classifies and keeps its text
        {"date9", 7, 9, "date"},
        {"MMDDYY10", 7, 10, "MMDDYY"},
        {"MMDDYYYY", 7, 10, "MMDDYY"},       // the four-digit-year spelling
        {"MMDDYYYY8", 7, 10, "MMDDYY"},      // ... is ten wide whatever is written
        {"mmddyyyy", 7, 10, "mmddyyyy"},     // only the upper-case spelling is rewritten
        {"EURDFDD", 7, 10, "EURDFDD"},       // second table only
        {"MINUTE", 8, 0, "MINUTE"},          // a time format without a default width
        {"DTDATE", 9, 7, "DTDATE"},          // the date of a datetime value
        {"DATETIME", 9, 16, "DATETIME"},     // the first table's width wins
        // Width and decimals as some writers store the name in the file.
        {"DATETIME20.3", 9, 20, "DATETIME"},
        {"TIME12.3", 8, 12, "TIME"},
        {"E8601DT23.3", 9, 23, "E8601DT"},
        {"TIME8.", 8, 8, "TIME"},
        {"BEST12.2", 0, -1, "BEST12.2"},
        {"123", 0, -1, "123"},
        {"", 0, -1, ""},
        {"TIME1234567", 8, 1234567, "TIME"},
        {"TIME12345678", 0, -1, "TIME12345678"},  // a width of more than seven digits is none
        {"BEST12", 0, -1, "BEST12"},
        {"E8601DA", 7, 10, "E8601DA"},        // digits inside the name are no width
        {"E8601DT26", 9, 26, "E8601DT"},
    };
    for (const Case &c : cases) {
        // Each case needs a writable copy because the classifier cuts the width off in place:
        // "DATETIME20.3" becomes "DATETIME" and 20, with the decimals dropped. The cut puts a
        // terminator into the buffer without changing name.size(), hence the comparison through
        // c_str().
        std::string name = c.name;
        int32_t width = -1;
        EXPECT_EQ(sasfmt_classify_date_format(name.data(), &width), c.kind) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_STREQ(name.c_str(), c.text_after) << c.name;
    }
    // Names of 64 bytes or more are no format; 63 bytes are looked up (and not found).
    std::string long_name = "DATE" + std::string(60, 'X');
    EXPECT_EQ(sasfmt_classify_date_format(long_name.data(), nullptr), 0);
    long_name.resize(63);
    EXPECT_EQ(sasfmt_classify_date_format(long_name.data(), nullptr), 0);
    EXPECT_EQ(sasfmt_classify_date_format(nullptr, nullptr), 0);
    // The written form with its period leaves the text alone.
    int32_t width = 0;
    // A string literal can be passed here, unlike to the function above, which needs a buffer it
    // may shorten.
    EXPECT_EQ(sasfmt_classify_written_format("mmddyy10.", &width), 7);
    EXPECT_EQ(width, 10);
    EXPECT_EQ(sasfmt_classify_written_format("DATETIME20.3", &width), 9);
    EXPECT_EQ(width, 20);
}

TEST(SasFormatNames, NumericAndCharacterNames) {
    int32_t cls = 0;
    // The result says whether the name was found, and the class comes back through the pointer.
    // Digits are not stripped as they are for dates, so BEST12 is unknown although BEST, in either
    // case, has class 1.
    EXPECT_EQ(sasfmt_numeric_format_class("BEST12", &cls), 0);  // whole names only
    EXPECT_EQ(sasfmt_numeric_format_class("best", &cls), 1);
    EXPECT_EQ(cls, 1);
    EXPECT_EQ(sasfmt_numeric_format_class("S370FZDU", &cls), 1);
    EXPECT_EQ(cls, 2);
    EXPECT_EQ(sasfmt_numeric_format_class("", &cls), 0);
    // Here the result is an error code, the reverse of the lookup above: 0 means the name is
    // known.
    EXPECT_EQ(sasfmt_check_numeric_format(nullptr, "Z", &cls), 0);
    EXPECT_EQ(sasfmt_check_numeric_format(nullptr, "BEST12", &cls), kSasFormatUnknown);
    EXPECT_EQ(sasfmt_is_char_format("$char", 0), 1);
    EXPECT_EQ(sasfmt_is_char_format("$UPCASE", 0), 1);
    EXPECT_EQ(sasfmt_is_char_format("$CHAR12", 0), 0);
    EXPECT_EQ(sasfmt_is_char_format("", 0), 0);
}

TEST(SasFormatNames, BuiltinTestGoesByTheVariableType) {
    // Four kinds of result are told apart: 2 for a missing or empty name, 0 for a name that is not
    // built in for this variable, 1 for a built-in number or character format, and the kind, here
    // 7, for a date variable.
    Variable v{};
    EXPECT_EQ(sasfmt_is_builtin_format(nullptr, &v, nullptr, nullptr), 2);
    EXPECT_EQ(sasfmt_is_builtin_format(nullptr, &v, "", nullptr), 2);
    v.type = kTypeString;
    std::strcpy(v.native_format, "$HEX");
    EXPECT_EQ(sasfmt_is_builtin_format(nullptr, &v, v.native_format, nullptr), 1);
    // Only the type changes between these two calls, so the 0 comes from testing a character
    // format against a number.
    v.type = kTypeDouble;
    EXPECT_EQ(sasfmt_is_builtin_format(nullptr, &v, v.native_format, nullptr), 0);
    std::strcpy(v.native_format, "COMMA");
    EXPECT_EQ(sasfmt_is_builtin_format(nullptr, &v, v.native_format, nullptr), 1);
    v.type = kTypeDate;
    std::strcpy(v.native_format, "YYMMDD10");
    int32_t width = 0;
    // The variable's own native_format is the buffer handed in, so the call strips the 10 from the
    // variable itself. A caller that still needs the full text must copy it beforehand.
    EXPECT_EQ(sasfmt_is_builtin_format(nullptr, &v, v.native_format, &width), 7);
    EXPECT_EQ(width, 10);
    EXPECT_STREQ(v.native_format, "YYMMDD");
}

// Every row of both tables, as kind digit, name and default width; a name in both tables takes
// the first one's row.
struct TableRow {
    std::string name;
    int kind;
    // A 0 means that the format has no default width; the tests below expect such a row to
    // classify but to be refused where a width is needed.
    int32_t width;
};

// Reads blank-separated triples until one fails to parse. A malformed triple therefore ends the
// list early, and the rows after it would go untested without an error.
std::vector<TableRow> parse_rows(const char *text) {
    std::vector<TableRow> rows;
    std::istringstream in(text);
    std::string name;
    int kind = 0, width = 0;
    while (in >> kind >> name >> width) rows.push_back({name, kind, width});
    return rows;
}

// Built once and returned by reference, so each walk sees the rows in the same order. The
// adjoining string pieces are joined with nothing between them, so each piece but the last must
// end in a blank: without it the width 8 and the next row's kind 7 would read as 87.
const std::vector<TableRow> &all_rows() {
    static const std::vector<TableRow> rows = parse_rows(
        // first table
        "7 B8601DA 10 7 DATE 7 7 DAY 2 7 DDMMYB 8 7 DDMMYY 8 7 DDMMYYBC 8 7 DDMMYYBD 8 7 DDMMYYBN 8 7 DDMMYYBP 8 "
        "7 DDMMYYBS 8 7 DOWNAME 9 7 E8601DA 10 7 IS8601DA 10 7 JULDAY 3 7 JULIAN 5 7 MMDDYY 8 7 MMDDYYB 8 "
        "7 MMDDYYC 8 7 MMDDYYD 8 7 MMDDYYN 8 7 MMDDYYP 8 7 MMDDYYS 8 7 MMYYC 7 7 MMYYD 7 7 MMYYN 7 7 MMYYP 7 "
        "7 MMYYS 7 7 MONNAME 9 7 MONTH 2 7 MONYY 5 7 QTR 1 7 QTRR 3 7 WEEKDAT 29 7 WEEKDATE 29 7 WEEKDAY 1 "
        "7 WORDDATE 18 7 WORDDATX 18 7 YEAR 4 7 YYMM 7 7 YYMMC 7 7 YYMMD 7 7 YYMMDD 8 7 YYMMDDB 8 7 YYMMDDC 8 "
        "7 YYMMDDD 8 7 YYMMDDN 8 7 YYMMDDP 8 7 YYMMDDS 8 7 YYMMN 7 7 YYMMP 7 7 YYMMS 7 7 YYMON 7 7 YYQ 6 "
        "7 YYQC 6 7 YYQD 6 7 YYQN 6 7 YYQP 6 7 YYQS 6 "
        "8 B8601LZ 14 8 B8601TM 8 8 B8601TZ 14 9 DTDATE 7 8 E8601LZ 14 8 E8601TM 8 8 E8601TZ 14 8 HHMM 5 "
        "8 HOUR 2 8 IS8601LZ 14 8 IS8601TM 8 8 IS8601TZ 14 8 MMSS 5 8 TIME 8 8 TIMEAMPM 11 8 TOD 8 "
        "9 B8601DN 10 9 B8601DT 19 9 B8601DZ 26 9 DATEAMPM 19 9 DATETIME 16 9 DTMONYY 5 9 DTWKDAT 29 9 DTYEAR 4 "
        "9 DTYYQC 4 9 E8601DN 10 9 E8601DT 19 9 E8601DZ 26 9 IS8601DN 10 9 IS8601DT 19 9 IS8601DZ 26 "
        "9 MDYAMPM 19 "
        // second table only
        "7 DATEJUL 0 7 DDMMMYY 8 7 DDMMMYYYY 0 7 DDMMYYB 8 7 DDMMYYC 8 7 DDMMYYD 8 7 DDMMYYN 8 7 DDMMYYP 8 "
        "7 DDMMYYS 8 7 DHMS 0 7 EURDFDD 10 7 EURDFDE 7 7 EURDFDN 1 7 EURDFDWN 13 7 EURDFMN 9 7 EURDFMY 5 "
        "7 EURDFWDX 40 7 EURDFWKX 38 7 HMS 0 7 MDY 0 7 MINGUO 8 7 MMDDYYYY 10 7 MMYY 7 7 NENGO 10 7 PDJULG 0 "
        "7 PDJULI 4 7 SYSDATE 0 7 WEEKDATX 29 7 YYQR 6 7 YYQRC 8 7 YYQRD 8 7 YYQRN 8 7 YYQRP 8 7 YYQRS 8 "
        "8 MINUTE 0 8 SECOND 0 8 SYSTIME 0 8 TIMEPART 0 9 DTWKDATX 29 9 EURDFDT 16");
    return rows;
}

TEST(SasFormatNames, EveryTableRowClassifiesAndChecks) {
    for (const TableRow &row : all_rows()) {
        for (bool lower : {false, true}) {
            std::string name = row.name;
            if (lower)
                for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Kept because the classifier may shorten name; the later checks must start from the
            // full text again.
            const std::string before = name;
            int32_t width = -1;
            EXPECT_EQ(sasfmt_classify_date_format(name.data(), &width), row.kind) << name;
            EXPECT_EQ(width, row.name == "MMDDYYYY" ? 10 : row.width) << name;
            // Only the upper-case MMDDYYYY is rewritten when no width was written.
            EXPECT_STREQ(name.c_str(), !lower && row.name == "MMDDYYYY" ? "MMDDYY" : before.c_str());

            // Stricter than classifying: DATEJUL has kind 7 but width 0, so it gets
            // kSasFormatNoKind here, while DATE with width 7 passes.
            std::string checked = before;
            EXPECT_EQ(sasfmt_check_date_format(nullptr, checked.data(), &width), row.width > 0 ? 0 : kSasFormatNoKind)
                << before;
            // The option check of the C interface: right for its own kind, wrong for the others.
            for (int code : {117, 118, 119}) {
                // Code 117 asks for a date, 118 for a time and 119 for a datetime. The default
                // width plays no part: MINUTE passes under 118 although the check above refuses
                // it.
                const int expected_kind = code == 117 ? 7 : code == 118 ? 8 : 9;
                EXPECT_EQ(KR_CheckSasDateFormat(before.c_str(), code, nullptr), expected_kind == row.kind ? 0 : -1)
                    << before << " " << code;
            }
        }
    }
}

// Adds nothing to the fixture; it gives the tests a suite name of their own.
struct SasVarInfoTest : test::DictionaryFixture {};

TEST_F(SasVarInfoTest, EveryTableRowThroughSetVarInfo) {
    // The kind digit doubles as the variable's type code, so each format is set on a variable of
    // its own kind. The second loop relies on variable i having been made from row i.
    for (const TableRow &row : all_rows()) add(static_cast<uint16_t>(row.kind), row.name.c_str());
    int i = 0;
    for (const TableRow &row : all_rows()) {
        const int result = KR_SetVarInfo(handle, i, KR_VARINFO_FORMAT_NAME, 0, row.name.c_str());
        if (row.width > 0) {
            EXPECT_EQ(result, 0) << row.name;
            // MMDDYYYY is stored as MMDDYY with width 10, and that width is what keeps the year at
            // four digits.
            EXPECT_STREQ(at(i)->user_format_name, row.name == "MMDDYYYY" ? "MMDDYY" : row.name.c_str());
            EXPECT_EQ(at(i)->user_format_width, row.width) << row.name;
        } else {
            EXPECT_EQ(result, -17) << row.name;  // no width of its own: refused with the warning
        }
        ++i;
    }
    // With a width written after it, every date format is accepted.
    add(kTypeTime, "minute");
    // After the loop, i is the index of the variable just added. MINUTE alone was refused above
    // for its width of 0; the written 5 supplies what the table lacks.
    EXPECT_EQ(KR_SetVarInfo(handle, i, KR_VARINFO_FORMAT_NAME, 0, "MINUTE5."), 0);
    EXPECT_STREQ(at(i)->user_format_name, "MINUTE");
    EXPECT_EQ(at(i)->user_format_width, 5);
}

// ---- Dates --------------------------------------------------------------------------------

TEST(SasDates, ConversionsBothWays) {
    // SAS counts days from 1960-01-01 for dates and seconds for datetimes and times. The internal
    // value is in days, with 1960-01-01 at 21916. So the datetime 129600 gives 129600 / 86400 +
    // 21916 = 21917.5, and the time 43200 gives 0.5 with no offset added.
    struct Case {
        uint16_t type;
        double sas;
        double internal;
    } cases[] = {
        {kTypeDate, 0, 21916.0},
        {kTypeDate, -21915, 1.0},           // 1899-12-31
        {kTypeDate, 22645, 44561.0},        // 2022-01-01
        {kTypeDateTime, 129600, 21917.5},   // 1.5 days after 1960-01-01
        {kTypeDateTime, -43200, 21915.5},
        {kTypeDateTime, -21918.0 * 86400 + 21600, -2.25},  // 1899-12-28 06:00
        {kTypeTime, 43200, 0.5},
        {kTypeTime, 0, 0.0},
    };
    // Before internal day 0 the fraction still counts forward from midnight but carries the sign
    // of the day: 1899-12-28 is day -2 and 06:00 is 0.25, which makes -2.25 and not -1.75. Each
    // row runs both ways, so the inverse must undo this form as well. The tolerance covers the
    // rounding when day fractions become seconds again.
    for (const Case &c : cases) {
        Variable v{};
        v.type = c.type;
        v.native_type = c.type;
        EXPECT_DOUBLE_EQ(sas_date_to_internal(c.sas, &v), c.internal) << c.sas;
        EXPECT_NEAR(sas_date_from_internal(c.internal, &v), c.sas, 1e-6) << c.sas;
    }
    // The signed day-and-fraction form of datetimes must not be applied here: -3600 seconds is
    // plainly -1/24, and 90000 seconds is 25/24 with no wrap at a day.
    Variable time{};
    time.type = time.native_type = kTypeTime;
    // A time is elapsed time: negative and longer than a day it stays whole.
    EXPECT_DOUBLE_EQ(sas_date_to_internal(-3600, &time), -1.0 / 24.0);
    EXPECT_DOUBLE_EQ(sas_date_to_internal(90000, &time), 25.0 / 24.0);
    EXPECT_DOUBLE_EQ(sas_date_from_internal(-1.0 / 24.0, &time), -3600);
    EXPECT_DOUBLE_EQ(sas_date_from_internal(100.0 / 24.0, &time), 360000);
    // A datetime stored for a variable read as a date or a time keeps day and fraction.
    Variable date_of_datetime{};
    date_of_datetime.type = kTypeDate;
    // native_type decides the unit of the stored number, here seconds, so the value is divided by
    // 86400 even though the variable is read as a date.
    date_of_datetime.native_type = kTypeDateTime;
    EXPECT_DOUBLE_EQ(sas_date_to_internal(129600, &date_of_datetime), 21917.5);
    // Plain numbers and mixed kinds pass unchanged.
    Variable plain{};
    plain.type = kTypeDouble;
    EXPECT_EQ(sas_date_to_internal(5.25, &plain), 5.25);
    EXPECT_EQ(sas_date_from_internal(5.25, &plain), 5.25);
    Variable time_of_date{};
    time_of_date.type = kTypeTime;
    time_of_date.native_type = kTypeDate;
    EXPECT_EQ(sas_date_to_internal(3.0, &time_of_date), 3.0);
}

TEST(SasDates, CopyFieldTrim) {
    char out[8];
    copy_field_trim(out, "AB  ", 4);
    EXPECT_STREQ(out, "AB");
    copy_field_trim(out, "    ", 4);
    EXPECT_STREQ(out, "");
    // Filling the buffer first proves that a length of 0 still writes a terminator; otherwise the
    // x bytes would remain.
    std::memset(out, 'x', sizeof out);
    copy_field_trim(out, "ABCD", 0);
    EXPECT_STREQ(out, "");
    // Bytes of value 0 are copied; a tab is no blank; only n bytes are read.
    const char field[4] = {'A', '\0', 'B', '\t'};
    // Compared with memcmp because a string comparison would stop at the zero byte in second
    // place. The buffer needs one byte more than n for the terminator checked below.
    copy_field_trim(out, field, 4);
    EXPECT_EQ(std::memcmp(out, field, 4), 0);
    EXPECT_EQ(out[4], '\0');
}

// ---- Output formats -----------------------------------------------------------------------

struct SasOutputFormatTest : test::DictionaryFixture {
    // A failed ASSERT leaves this helper but not the calling test, which then goes on with the
    // option as it was.
    void set_text(int code, const char *text) { ASSERT_EQ(KR_SetOption(handle, code, 0, text), 0); }
    // The name buffer is filled beforehand, so a returned "untouched" means that no format was
    // assigned; the tests pair it with a width of 0.
    std::string assign(int index, uint16_t *width) {
        char name[kSasFormatNameBuffer] = "untouched";
        *width = sas_assign_output_format(env, at(index), name, sizeof name);
        return name;
    }
    // Compares whole texts, and looks through all messages kept since the last clear, not just
    // those of the latest call.
    bool saw(const std::string &text) const {
        for (const auto &m : messages)
            if (m == text) return true;
        return false;
    }
};

TEST_F(SasOutputFormatTest, DatesTimesAndDatetimesUnderTheOptions) {
    add(kTypeDate, "d").add(kTypeTime, "t").add(kTypeDateTime, "dt").add(kTypeDouble, "x").add(kTypeString, "s");
    uint16_t width = 0;
    // Without option texts: the fallback names and widths.
    EXPECT_EQ(assign(0, &width), "MMDDYY");
    EXPECT_EQ(width, 8);
    EXPECT_EQ(assign(1, &width), "TIME");
    EXPECT_EQ(width, 8);
    EXPECT_EQ(assign(2, &width), "DATETIME");
    EXPECT_EQ(width, 18);
    EXPECT_TRUE(saw("Info:\tAssigning to var[dt] default format [DATETIME], default width: 18"));
    EXPECT_EQ(assign(3, &width), "untouched");
    EXPECT_EQ(width, 0);
    EXPECT_EQ(assign(4, &width), "untouched");
    EXPECT_EQ(width, 0);

    // An option text that is recognised brings the width from the table, even where its name
    // equals the fallback's. DATETIME therefore drops from 18 to 16.
    set_text(kOptSasDateFormat, "MMDDYY");
    set_text(kOptSasTimeFormat, "TIME");
    set_text(kOptSasDatetimeFormat, "DATETIME");
    EXPECT_EQ(assign(2, &width), "DATETIME");
    EXPECT_EQ(width, 16);  // the table's width
    EXPECT_TRUE(saw("Info:\tFormat [DATETIME] was assigned to the var[dt], default width is 16."));
    EXPECT_EQ(assign(1, &width), "TIME");
    EXPECT_EQ(width, 8);

    set_text(kOptSasDateFormat, "DATE9");
    EXPECT_EQ(assign(0, &width), "DATE");
    EXPECT_EQ(width, 9);

    // Variable d already took the fallback once above, so old messages must go before the search
    // can prove that this call reports both the refusal and the fallback.
    messages.clear();
    set_text(kOptSasDateFormat, "XYZ");
    EXPECT_EQ(assign(0, &width), "MMDDYY");
    EXPECT_EQ(width, 8);
    EXPECT_TRUE(saw("Warning:The user defined format [XYZ] could not be assigned to the var[d] because its name was "
                    "not recognized."));
    EXPECT_TRUE(saw("Info:\tAssigning to var[d] default format [MMDDYY], default width: 8"));
    char name[kSasFormatNameBuffer];
    int32_t w = 0;
    // The result separates a text that was given but not recognised (-1) from no text at all (0).
    EXPECT_EQ(sas_default_date_format(env, at(0), "XYZ", "MMDDYY", 8, name, sizeof name, &w), -1);
    EXPECT_EQ(sas_default_date_format(env, at(0), nullptr, "MMDDYY", 8, name, sizeof name, &w), 0);
}

TEST_F(SasOutputFormatTest, TheInputsOwnBuiltInFormatUnlessTheCallerChoseAnother) {
    add(kTypeDouble, "x").add(kTypeDate, "d").add(kTypeDouble, "u");
    sasfmt_set_display(at(0), "COMMA", 10, 2);
    std::strcpy(at(0)->native_format, "COMMA");
    std::strcpy(at(1)->native_format, "MMDDYY");
    sasfmt_set_display(at(1), "MMDDYY", 10, 0);
    std::strcpy(at(2)->native_format, "MYFMT");
    sasfmt_set_display(at(2), "MYFMT", 8, 0);  // a user format: never written without its catalog
    // Decimals start at a value that none of these formats has, so a call that fails to write them
    // shows up in the joined text below.
    uint16_t width = 0, decimals = UINT16_MAX;
    char name[kSasFormatNameBuffer] = "";
    width = sas_assign_output_format(env, at(0), name, sizeof name, &decimals);
    EXPECT_EQ(std::string(name) + std::to_string(width) + "." + std::to_string(decimals), "COMMA10.2");
    EXPECT_TRUE(saw("Info:\tAssigning to var[x] the input's format [COMMA], width: 10, decimals: 2"));
    EXPECT_EQ(assign(1, &width), "MMDDYY");
    EXPECT_EQ(width, 10);
    EXPECT_EQ(assign(2, &width), "untouched");
    // The option's own default leaves the input's format; another date format replaces it.
    set_text(kOptSasDateFormat, "mmddyy");
    // The comparison with the default ignores case. The width tells the two sources apart: 10
    // comes from the input's display format, whereas the option's MMDDYY would bring 8.
    EXPECT_EQ(assign(1, &width), "MMDDYY");
    EXPECT_EQ(width, 10);
    set_text(kOptSasDateFormat, "DATE9");
    EXPECT_EQ(assign(1, &width), "DATE");
    EXPECT_EQ(width, 9);
    // A caller's format name for a number comes first.
    ASSERT_EQ(KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_NAME, 0, "DOLLAR"), 0);
    // Variable x still carries COMMA from its input, so this shows that the name set by the caller
    // wins over it.
    EXPECT_EQ(assign(0, &width), "DOLLAR");
}

TEST_F(SasOutputFormatTest, OwnFormatNamesOfNumbers) {
    add(kTypeDouble, "x").add(kTypeDouble, "y");
    ASSERT_EQ(KR_SetVarInfo(handle, 0, KR_VARINFO_FORMAT_NAME, 0, "COMMA"), 0);
    uint16_t width = 0;
    EXPECT_EQ(assign(0, &width), "COMMA");
    EXPECT_EQ(width, 5);  // the length of the name
    EXPECT_TRUE(saw("Info:\tAssigning to var[x] format [COMMA], default width: 5"));
    // The width is set before the name and must survive it. As DOLLAR has six letters, a result of
    // 12 can't come from the length of the name.
    ASSERT_EQ(KR_SetVarInfo(handle, 1, KR_VARINFO_FORMAT_WIDTH, 12, nullptr), 0);
    ASSERT_EQ(KR_SetVarInfo(handle, 1, KR_VARINFO_FORMAT_NAME, 0, "DOLLAR"), 0);
    EXPECT_EQ(assign(1, &width), "DOLLAR");
    EXPECT_EQ(width, 12);
    EXPECT_TRUE(saw("Info:\tAssigning to var[y] format [DOLLAR], user defined width: 12"));
}

TEST_F(SasOutputFormatTest, LabelledVariablesUnderTheCatalogOption) {
    add(kTypeString, "s", 20).add(kTypeDouble, "n");
    Variable *s = at(0), *n = at(1);
    set_labels(s, {{0, "a label"}});
    set_labels(n, {{1, "one"}});
    s->label_set_name = mem_strdup(env, "SFMT");
    // The width for a string is the larger of its own width and its widest label: 20 against 12
    // gives 20, and once the label grows to 30 the result is 30.
    s->output_width = 20;
    s->widest_label = 12;
    n->label_set_name = mem_strdup(env, "NFMT");
    n->widest_label = 0;
    uint16_t width = 0;
    // Without the catalog option the labels give no format.
    EXPECT_EQ(assign(0, &width), "untouched");
    EXPECT_EQ(width, 0);
    set_option(kOptWriteSasCatalog, 1);
    env->transfer.output_format_id = 38;
    EXPECT_EQ(assign(0, &width), "$SFMT");
    EXPECT_EQ(width, 20);  // the string is wider than its labels
    // The dollar sign belongs to the assigned name alone; the variable keeps the bare one. This
    // field stays set for the rest of the test, yet the later calls must still give no format.
    EXPECT_STREQ(s->user_format_name, "SFMT");
    s->widest_label = 30;
    EXPECT_EQ(assign(0, &width), "$SFMT");
    EXPECT_EQ(width, 30);
    EXPECT_EQ(assign(1, &width), "NFMT");
    EXPECT_EQ(width, 0);
    // A width of 0 does not stop the assignment: NFMT is still returned, and the warning is the
    // sole sign of trouble.
    EXPECT_TRUE(saw("Warning:The user defined format assigned to the var[n] may be transferred incorrectly because "
                    "its max. length is set to 0."));
    // Transport outputs get no user format; a failed catalog none either.
    for (int id : {12, 88}) {
        env->transfer.output_format_id = id;
        EXPECT_EQ(assign(0, &width), "untouched");
        EXPECT_EQ(width, 0);
    }
    // The output id goes back to one that just produced a format, so the module error is the one
    // remaining reason for the refusal.
    env->transfer.output_format_id = 38;
    env->transfer.last_module_error = 5;
    EXPECT_EQ(assign(0, &width), "untouched");
    EXPECT_EQ(width, 0);
}

// ---- Naming routines ----------------------------------------------------------------------

TEST(SasNaming, PathsQuotesAndLabels) {
    // The directory keeps its case while the file name is lowered. Just the last extension is
    // replaced, so A.B.sd7 becomes a.b plus the new one. The new extension may come with or
    // without its period, the prefix goes in front of the file name, and a backslash also ends a
    // directory.
    EXPECT_EQ(sas_derive_output_path("/Data/Out/Survey.SAS7BDAT", ".sas", nullptr), "/Data/Out/survey.sas");
    EXPECT_EQ(sas_derive_output_path("Survey.sav", "sas7bcat", "fmt_"), "fmt_survey.sas7bcat");
    EXPECT_EQ(sas_derive_output_path("C:\\Work\\A.B.sd7", ".sas7bxat", nullptr), "C:\\Work\\a.b.sas7bxat");

    char text[16] = "say \"hi\"";
    EXPECT_TRUE(sas_quote_string(text, sizeof text));
    EXPECT_STREQ(text, "say \"\"hi\"\"");
    char tight[8] = "a\"b\"cd";
    // The text has six characters. The first doubling makes seven, which with the terminator fills
    // all eight bytes; the second would need nine. The text is then cut before that quote, so a
    // false result means that the tail is lost.
    EXPECT_FALSE(sas_quote_string(tight, sizeof tight));  // the second doubling does not fit
    EXPECT_STREQ(tight, "a\"\"b");

    char out[16] = "keep";
    // A null label writes nothing, not even a terminator, so the caller's buffer must already hold
    // something valid.
    sas_escape_label(nullptr, 10, out);
    EXPECT_STREQ(out, "keep");
    sas_escape_label("Don't know", 40, out);
    EXPECT_STREQ(out, "Don''t know");
    // The limit stops before a doubled quote or a UTF-8 character it would split; control
    // characters become blanks.
    const struct {
        const char *text;
        // Counts output bytes without the terminator. The doubled quote takes two, so abc'def
        // needs a limit of 5 to get past it, and at 4 the result ends after abc. The two-byte
        // character after ab likewise needs 4.
        size_t limit;
        const char *expected;
    } cuts[] = {
        {"abc'def", 4, "abc"},
        {"abc'def", 5, "abc''"},
        {"ab\xc3\xa4x", 3, "ab"},
        {"ab\xc3\xa4x", 4, "ab\xc3\xa4"},
        {"a\nb\tc", 10, "a b c"},
    };
    for (const auto &c : cuts) {
        char cut[16];
        sas_escape_label(c.text, c.limit, cut);
        EXPECT_STREQ(cut, c.expected) << c.text << " " << c.limit;
    }
    EXPECT_EQ(ends_with_digit("Q1"), 1);
    EXPECT_EQ(ends_with_digit("Q"), 0);
    EXPECT_EQ(ends_with_digit(""), 0);
}

struct SasNamingTest : test::DictionaryFixture {};

TEST_F(SasNamingTest, LibraryDirectoryAndUserFormatNames) {
    std::string extension;
    EXPECT_EQ(sas_library_directory(env, "/data/out/x.sas7bdat", &extension), "/data/out/");
    EXPECT_EQ(extension, ".sas7bdat");
    // A bare file name yields an absolute directory that ends in a slash, the same shape as a path
    // taken from the name. The "." returned under kOptProgOmitPaths has no slash, so code that
    // appends a file name must allow for both.
    const std::string cwd = sas_library_directory(env, "x.sas7bdat", nullptr);
    EXPECT_EQ(cwd.back(), '/');
    EXPECT_EQ(cwd.front(), '/');
    set_option(kOptProgOmitPaths, 1);
    EXPECT_EQ(sas_library_directory(env, "/data/out/x.sas7bdat", nullptr), ".");

    add(kTypeString, "s").add(kTypeDouble, "n");
    char out[40] = "untouched";
    sas_user_format_name(env, at(1), out, sizeof out);
    EXPECT_STREQ(out, "untouched");  // no set name
    at(0)->label_set_name = mem_strdup(env, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    sas_user_format_name(env, at(0), out, sizeof out);
    // The set name has 36 characters and is cut to 31, that is 26 letters and five digits. The
    // dollar sign is put in front after the cut, so the returned name can reach 32 characters and
    // needs 33 bytes.
    EXPECT_STREQ(at(0)->user_format_name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    EXPECT_STREQ(out, "$ABCDEFGHIJKLMNOPQRSTUVWXYZ01234");
    // Six bytes hold the dollar sign, four letters and the terminator; a short buffer shortens the
    // returned name.
    char small[6];
    sas_user_format_name(env, at(0), small, sizeof small);
    EXPECT_STREQ(small, "$ABCD");
}

TEST_F(SasNamingTest, MangledFormatNamesAreLegalAndUnique) {
    add(kTypeDouble, "q1").add(kTypeDouble, "age").add(kTypeDouble, "Age").add(kTypeDouble, "\xc3\xa4")
        .add(kTypeDouble, "nolabels").add(kTypeDouble, "sharer");
    // Variable 4 is left out so that one variable has no labels; it must end up without a set
    // name.
    for (int i : {0, 1, 2, 3, 5}) set_labels(at(i), {{1, "one"}});
    at(1)->label_set_name = mem_strdup(env, "AGEFMT");
    at(5)->label_mark = 2;  // a later variable of a shared set
    sas_mangle_format_names(env);
    EXPECT_STREQ(at(0)->label_set_name, "Q1F");  // a digit at the end would read as a width
    EXPECT_STREQ(at(1)->label_set_name, "AGEFMT");
    ASSERT_NE(at(2)->label_set_name, nullptr);
    // The name comes from the variable in upper case. No suffix is needed, because variable 1,
    // whose name differs just in case, keeps its given AGEFMT and leaves AGE free.
    EXPECT_STREQ(at(2)->label_set_name, "AGE");
    EXPECT_STREQ(at(3)->label_set_name, "COL_3F");  // by its position: the name is not ASCII
    EXPECT_EQ(at(4)->label_set_name, nullptr);
    EXPECT_EQ(at(5)->label_set_name, nullptr);
}

// ---- EBCDIC -------------------------------------------------------------------------------

TEST(Ebcdic, TranslationAndTable) {
    unsigned char text[] = {0xC1, 0xC2, 0xC3, 0xF1, 0xF2, 0xF3, 0x40, 0x4B};
    ebcdic_to_ascii(text, sizeof text);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), sizeof text), "ABC123 .");
    // Lengths of 0 and below must change nothing. A second translation would show: the table has
    // no duplicate values and 0xC1 already maps to 'A', so the byte now holding 'A' would become
    // something else.
    ebcdic_to_ascii(text, 0);
    ebcdic_to_ascii(text, -5);
    EXPECT_EQ(text[0], 'A');

    std::set<int> seen(std::begin(EbcdicAsciiTable), std::end(EbcdicAsciiTable));
    EXPECT_EQ(seen.size(), 256u);  // a permutation of 0-255

    // Against glibc's code page 037: where that gives ASCII, the table agrees except at five codes,
    // and it maps three codes to ASCII that 037 maps beyond it.
    iconv_t cd = iconv_open("ISO-8859-1", "IBM037");
    // ISO-8859-1 is the target because its byte values equal the character codes, so a result can
    // be compared with a table entry directly.
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::vector<int> differ_in_ascii, ascii_only_here;
    for (int b = 0; b < 256; ++b) {
        // iconv moves the pointers and counts the lengths down, so they are set up afresh for each
        // byte. Both code pages use one byte per character, so one byte of output is enough.
        char in = static_cast<char>(b), out = 0;
        char *ip = &in, *op = &out;
        size_t il = 1, ol = 1;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
        const int theirs = static_cast<unsigned char>(out);
        if (theirs < 0x80 && theirs != EbcdicAsciiTable[b]) differ_in_ascii.push_back(b);
        if (theirs >= 0x80 && EbcdicAsciiTable[b] < 0x80) ascii_only_here.push_back(b);
    }
    iconv_close(cd);
    // The loop runs upwards through the byte values, so the lists come out ascending and the
    // expected ones must be written in that order.
    EXPECT_EQ(differ_in_ascii, (std::vector<int>{0x4F, 0x5A, 0xB0, 0xBA, 0xBB}));
    EXPECT_EQ(ascii_only_here, (std::vector<int>{0x4A, 0x5F, 0x6A}));
    EXPECT_EQ(EbcdicAsciiTable[0x4F], '!');
    EXPECT_EQ(EbcdicAsciiTable[0x5A], ']');
    EXPECT_EQ(EbcdicAsciiTable[0xB0], 0xD8);
    EXPECT_EQ(EbcdicAsciiTable[0xBA], 0xE2);
    EXPECT_EQ(EbcdicAsciiTable[0xBB], 0xE3);
}

}  // namespace
}  // namespace kr
