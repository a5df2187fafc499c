// The display formats a SAS or SPSS input names (COMMA10.2, DATE9., DATE11, PCT6.1, ...) as the
// SPSS, Stata and SAS writers give them: one table over the built-in formats of each, read the way
// the readers read them (SAS: the stored text, width and decimals; SPSS: the format's type code,
// width and decimals) and mapped by each writer's own routine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "formats/sas/sas_formats.h"
#include "formats/spss_stata/dta_write_internal.h"
#include "formats/spss_stata/dta_write_layout.h"
#include "formats/spss_stata/sav_common.h"

namespace kr {
namespace {

// SPSS format type codes by name, for the expectations.
const char *spss_name(int type) {
    switch (type) {
        case 3: return "COMMA";
        case 4: return "DOLLAR";
        case 5: return "F";
        case 15: return "Z";
        case 16: return "N";
        case 17: return "E";
        case 20: return "DATE";
        case 21: return "TIME";
        case 22: return "DATETIME";
        case 23: return "ADATE";
        case 24: return "JDATE";
        case 25: return "DTIME";
        case 26: return "WKDAY";
        case 27: return "MONTH";
        case 28: return "MOYR";
        case 29: return "QYR";
        case 30: return "WKYR";
        case 31: return "PCT";
        case 32: return "DOT";
        case 33: return "CCA";
        case 34: return "CCB";
        case 35: return "CCC";
        case 36: return "CCD";
        case 37: return "CCE";
        case 38: return "EDATE";
        case 39: return "SDATE";
        case 40: return "MTIME";
        case 41: return "YMDHMS";
        default: return "?";
    }
}

// A variable as the SAS readers leave it: the stored text in native_format (a date name cut by the
// classifier, which also gives the type), the whole text kept, then the display.
Variable read_as_sas(const char *text, uint16_t width, uint16_t decimals) {
    Variable v{};
    v.type = kTypeFloat;
    std::snprintf(v.native_format, sizeof v.native_format, "%s", text);
    if (const int kind = sasfmt_classify_date_format(v.native_format, nullptr); kind != 0)
        v.type = static_cast<uint16_t>(kind);
    v.native_format_full = const_cast<char *>(text);
    sasfmt_set_display(&v, text, width, decimals);
    return v;
}

// A variable as the SPSS readers leave it: the kind the format's type code gives, then the display.
Variable read_as_spss(int type, int width, int decimals) {
    Variable v{};
    v.type = kTypeDouble;
    if (type == 21 || type == 25 || type == 40) v.type = kTypeTime;
    else if (type == 22 || type == 41) v.type = kTypeDateTime;
    else if ((type >= 20 && type <= 30 && type != 26 && type != 27) || type == 38 || type == 39) v.type = kTypeDate;
    spss_display_of_format(&v, type, width, decimals);
    return v;
}

std::string spss_of(const Variable &v) {
    int type = 0, width = 0, decimals = 0;
    if (!spss_format_of_display(&v, &type, &width, &decimals)) return "-";
    std::string s = spss_name(type) + std::to_string(width);
    if (decimals > 0) s += "." + std::to_string(decimals);
    return s;
}

std::string stata_of(Variable &v, int release = dta::kRelease118) {
    DtaWriterState s;
    s.release = release;
    DtaColumn c;
    c.variable = &v;
    c.storage = v.type == kTypeDate       ? DtaStorage::date_days
                : v.type == kTypeDateTime ? DtaStorage::datetime_ms
                : v.type == kTypeTime     ? DtaStorage::time_ms
                                          : DtaStorage::float64;
    return dta_display_format(s, c);
}

std::string sas_of(const Variable &v) {
    char name[40];
    uint16_t width = 0, decimals = 0;
    if (!sasfmt_input_format(&v, name, sizeof name, &width, &decimals)) return "-";
    return std::string(name) + std::to_string(width) + "." + (decimals > 0 ? std::to_string(decimals) : "");
}

TEST(SasDisplayFormats, EachWriterGetsTheNearestFormat) {
    const struct Case {
        const char *text;  // as the file stores it
        uint16_t width, decimals;
        const char *spss, *stata, *sas;
    } cases[] = {
        // Numbers. SAS shows a percentage times 100, SPSS's PCT and Stata the value as it is: the
        // value is shown with two more decimals. E: the mantissa gets what the width leaves.
        {"COMMA", 10, 2, "COMMA10.2", "%10.2fc", "COMMA10.2"},
        {"COMMAX", 9, 1, "DOT9.1", "%9,1fc", "COMMAX9.1"},
        {"DOLLAR", 12, 2, "DOLLAR12.2", "%12.2fc", "DOLLAR12.2"},
        {"PERCENT", 8, 1, "F8.3", "%8.3f", "PERCENT8.1"},
        {"E", 10, 0, "E10.3", "%10.3e", "E10."},
        {"E", 6, 0, "E7", "%6.0e", "E6."},
        {"Z", 6, 0, "N6", "%06.0f", "Z6."},
        {"Z", 7, 2, "F7.2", "%07.2f", "Z7.2"},
        {"BEST", 12, 0, "F12.2", "%12.0g", "BEST12."},
        {"F", 8, 3, "F8.3", "%8.3f", "F8.3"},
        {"", 8, 3, "F8.3", "%8.3f", "8.3"},
        {"COMMA", 3, 2, "COMMA4.2", "%5.2fc", "COMMA3.2"},   // widened to hold the decimals
        {"DOLLAR", 60, 20, "DOLLAR40.16", "%40.16fc", "DOLLAR60.20"},  // cut to the limits
        {"COMMA10.2", 0, 0, "COMMA10.2", "%10.2fc", "COMMA10.2"},  // the text holds width and decimals
        {"ROMAN", 8, 0, "-", "%12.0g", "ROMAN8."},  // no equivalent: the writers' defaults
        {"MYFMT", 8, 0, "-", "%12.0g", "-"},        // a user format is never taken as built-in
        // Dates: four-digit years from DATE9, MMDDYY10, JULIAN7, MONYY7, YYQ6.
        {"DATE", 9, 0, "DATE11", "%td", "DATE9."},
        {"DATE9", 0, 0, "DATE11", "%td", "DATE9."},
        {"DATE", 7, 0, "DATE9", "%tdDDmonYY", "DATE7."},
        {"MMDDYY", 10, 0, "ADATE10", "%tdNN/DD/CCYY", "MMDDYY10."},
        {"MMDDYYS", 8, 0, "ADATE8", "%tdNN/DD/YY", "MMDDYYS8."},
        {"MMDDYYYY", 0, 0, "ADATE10", "%tdNN/DD/CCYY", "MMDDYY10."},
        {"DDMMYY", 10, 0, "EDATE10", "%tdDD/NN/CCYY", "DDMMYY10."},
        {"YYMMDD", 10, 0, "SDATE10", "%tdCCYY-NN-DD", "YYMMDD10."},
        {"E8601DA", 10, 0, "SDATE10", "%tdCCYY-NN-DD", "E8601DA10."},
        {"JULIAN", 7, 0, "JDATE7", "%tdCCYYJJJ", "JULIAN7."},
        {"MONYY", 7, 0, "MOYR8", "%tdMonCCYY", "MONYY7."},
        {"YYQ", 6, 0, "QYR8", "%tdCCYY!Qq", "YYQ6."},
        {"WEEKDATE", 29, 0, "-", "%tdD_m_Y", "WEEKDATE29."},
        // Datetimes and times: seconds from DATETIME16 and TIME8, fractions widen the format; the
        // Stata writer keeps its own formats of them.
        {"DATETIME", 20, 0, "DATETIME20", "%tc", "DATETIME20."},
        {"DATETIME", 13, 0, "DATETIME17", "%tc", "DATETIME13."},
        {"DATETIME", 22, 3, "DATETIME24.3", "%tc", "DATETIME22.3"},
        {"E8601DT", 19, 0, "YMDHMS19", "%tc", "E8601DT19."},
        {"TIME", 8, 0, "TIME8", "%tcHH:MM:SS", "TIME8."},
        {"TIME", 5, 0, "TIME5", "%tcHH:MM:SS", "TIME5."},
        {"TIME", 11, 2, "TIME12.2", "%tcHH:MM:SS", "TIME11.2"},
        {"HHMM", 5, 0, "TIME5", "%tcHH:MM:SS", "HHMM5."},
        {"MMSS", 5, 0, "MTIME5", "%tcHH:MM:SS", "MMSS5."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.width) + "." + std::to_string(c.decimals));
        Variable v = read_as_sas(c.text, c.width, c.decimals);
        EXPECT_EQ(spss_of(v), c.spss);
        EXPECT_EQ(stata_of(v), c.stata);
        EXPECT_EQ(sas_of(v), c.sas);
    }
}

TEST(SpssDisplayFormats, EachWriterGetsTheNearestFormat) {
    const struct Case {
        const char *what;
        int type, width, decimals;
        const char *spss, *stata, *sas;
    } cases[] = {
        // SPSS's PCT shows the value as it stands, SAS's PERCENT times 100: F shows its digits.
        {"COMMA12.2", 3, 12, 2, "COMMA12.2", "%12.2fc", "COMMA12.2"},
        {"DOLLAR10.2", 4, 10, 2, "DOLLAR10.2", "%10.2fc", "DOLLAR10.2"},
        {"DOT9.1", 32, 9, 1, "DOT9.1", "%9,1fc", "COMMAX9.1"},
        {"PCT6.1", 31, 6, 1, "PCT6.1", "%6.1f", "F6.1"},
        {"E10.3", 17, 10, 3, "E10.3", "%10.3e", "E10."},
        {"N6", 16, 6, 0, "N6", "%06.0f", "Z6."},
        // Z keeps its implied decimals in SPSS outputs, the others pad with zeros.
        {"Z8", 15, 8, 0, "Z8", "%08.0f", "Z8."},
        {"Z8.2", 15, 8, 2, "Z8.2", "%08.2f", "Z8.2"},
        // The names of weekdays and months have no equivalent beside SPSS.
        {"WKDAY9", 26, 9, 0, "WKDAY9", "%12.0g", "-"},
        {"WKDAY2", 26, 2, 0, "WKDAY2", "%12.0g", "-"},
        {"MONTH9", 27, 9, 0, "MONTH9", "%12.0g", "-"},
        {"MONTH3", 27, 3, 0, "MONTH3", "%12.0g", "-"},
        // The custom currencies show as commas elsewhere.
        {"CCA10.2", 33, 10, 2, "CCA10.2", "%10.2fc", "COMMA10.2"},
        {"CCE12.1", 37, 12, 1, "CCE12.1", "%12.1fc", "COMMA12.1"},
        // Dates with SPSS's separators where the others have them.
        {"DATE11", 20, 11, 0, "DATE11", "%tdDD-Mon-CCYY", "DATE11."},
        {"DATE9", 20, 9, 0, "DATE9", "%tdDD-Mon-YY", "DATE7."},
        {"ADATE10", 23, 10, 0, "ADATE10", "%tdNN/DD/CCYY", "MMDDYY10."},
        {"ADATE8", 23, 8, 0, "ADATE8", "%tdNN/DD/YY", "MMDDYY8."},
        {"EDATE10", 38, 10, 0, "EDATE10", "%tdDD.NN.CCYY", "DDMMYYP10."},
        {"SDATE10", 39, 10, 0, "SDATE10", "%tdCCYY/NN/DD", "YYMMDDS10."},
        {"JDATE7", 24, 7, 0, "JDATE7", "%tdCCYYJJJ", "JULIAN7."},
        {"MOYR8", 28, 8, 0, "MOYR8", "%tdMon_CCYY", "MONYY7."},
        {"QYR8", 29, 8, 0, "QYR8", "%tdq_!Q_CCYY", "YYQ6."},
        {"WKYR10", 30, 10, 0, "WKYR10", "%tdD_m_Y", "-"},  // weeks: the writers' default dates
        {"WKYR8", 30, 8, 0, "WKYR8", "%tdD_m_Y", "-"},
        // Datetimes and times; SAS has no days beside the hours of DTIME.
        {"DATETIME20", 22, 20, 0, "DATETIME20", "%tc", "DATETIME20."},
        {"DATETIME17", 22, 17, 0, "DATETIME17", "%tc", "DATETIME17."},
        {"DATETIME23.2", 22, 23, 2, "DATETIME23.2", "%tc", "DATETIME23.2"},
        {"YMDHMS19", 41, 19, 0, "YMDHMS19", "%tc", "E8601DT19."},
        {"TIME8", 21, 8, 0, "TIME8", "%tcHH:MM:SS", "TIME8."},
        {"DTIME12", 25, 12, 0, "DTIME12", "%tcHH:MM:SS", "TIME12."},
        {"MTIME5", 40, 5, 0, "MTIME5", "%tcHH:MM:SS", "MMSS5."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Variable v = read_as_spss(c.type, c.width, c.decimals);
        EXPECT_EQ(spss_of(v), c.spss);
        EXPECT_EQ(stata_of(v), c.stata);
        EXPECT_EQ(sas_of(v), c.sas);
    }
}

TEST(SasDisplayFormats, TypesAndReleasesThatCannotShowTheFormat) {
    // A number made a string, a date format on a variable that is no longer a date.
    Variable comma = read_as_sas("COMMA", 10, 2);
    comma.type = kTypeString;
    EXPECT_EQ(spss_of(comma), "-");
    EXPECT_EQ(sas_of(comma), "-");
    Variable date = read_as_sas("DATE", 9, 0);
    date.type = kTypeFloat;
    EXPECT_EQ(spss_of(date), "-");
    EXPECT_EQ(sas_of(date), "-");
    // Old Stata releases keep their date format; a text wider than the field keeps the default.
    Variable day = read_as_sas("MMDDYY", 10, 0);
    EXPECT_EQ(stata_of(day, dta::kRelease113), "%dD_m_Y");
    Variable wide = read_as_sas("COMMA", 10, 2);
    EXPECT_EQ(stata_of(wide, 104), "%12.0g");
    // Integers keep no decimals the format did not state.
    Variable best = read_as_sas("BEST", 8, 0);
    best.type = kTypeInt;
    EXPECT_EQ(spss_of(best), "F8");
}

}  // namespace
}  // namespace kr
