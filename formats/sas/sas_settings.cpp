#include "formats/sas/sas_settings.h"

#include <cstring>

#include "core/environment.h"

namespace kr {

int32_t g_sas_output_style = 0;
int32_t g_sas_catalog_style = 0;

void SasOutputStyle(Environment *, int32_t style) {
    g_sas_output_style = style == 0 ? 1 : style;
    g_sas_catalog_style = g_sas_output_style;
}

void sas6_set_style(Environment *env, int32_t style) {
    bool known = style == 1 || style == 2 || style == 4;
    env->transfer.sas6_style = known ? style : 0;
    env->transfer.sas6_style_set = known ? 1 : 0;
}

namespace {

struct SasDateFormat {
    const char *name;
    int kind;
};

// SAS formats that write dates, times and datetimes.
constexpr SasDateFormat kSasDateFormats[] = {
    {"DATE", 7},      {"DAY", 7},        {"DDMMYY", 7},    {"DDMMYYB", 7},   {"DDMMYYC", 7},
    {"DDMMYYD", 7},   {"DDMMYYN", 7},    {"DDMMYYP", 7},   {"DDMMYYS", 7},   {"DOWNAME", 7},
    {"E8601DA", 7},   {"B8601DA", 7},    {"JULDAY", 7},    {"JULIAN", 7},    {"MMDDYY", 7},
    {"MMDDYYB", 7},   {"MMDDYYC", 7},    {"MMDDYYD", 7},   {"MMDDYYN", 7},   {"MMDDYYP", 7},
    {"MMDDYYS", 7},   {"MMYY", 7},       {"MMYYC", 7},     {"MMYYD", 7},     {"MMYYN", 7},
    {"MMYYP", 7},     {"MMYYS", 7},      {"MONNAME", 7},   {"MONTH", 7},     {"MONYY", 7},
    {"NENGO", 7},     {"NLDATE", 7},     {"NLDATEW", 7},   {"QTR", 7},       {"QTRR", 7},
    {"WEEKDATE", 7},  {"WEEKDATX", 7},   {"WEEKDAY", 7},   {"WORDDATE", 7},  {"WORDDATX", 7},
    {"YEAR", 7},      {"YYMM", 7},       {"YYMMC", 7},     {"YYMMD", 7},     {"YYMMN", 7},
    {"YYMMP", 7},     {"YYMMS", 7},      {"YYMMDD", 7},    {"YYMMDDB", 7},   {"YYMMDDC", 7},
    {"YYMMDDD", 7},   {"YYMMDDN", 7},    {"YYMMDDP", 7},   {"YYMMDDS", 7},   {"YYMON", 7},
    {"YYQ", 7},       {"YYQC", 7},       {"YYQD", 7},      {"YYQN", 7},      {"YYQP", 7},
    {"YYQS", 7},      {"YYQR", 7},       {"EURDFDE", 7},   {"EURDFDD", 7},   {"MINGUO", 7},
    {"TIME", 8},      {"HHMM", 8},       {"HOUR", 8},      {"MMSS", 8},      {"TOD", 8},
    {"TIMEAMPM", 8},  {"E8601TM", 8},    {"B8601TM", 8},   {"NLTIME", 8},    {"NLTIMAP", 8},
    {"DATETIME", 9},  {"DATEAMPM", 9},   {"DTDATE", 9},    {"E8601DT", 9},   {"B8601DT", 9},
    {"MDYAMPM", 9},   {"NLDATM", 9},     {"NLDATMAP", 9},  {"DTMONYY", 9},   {"DTYEAR", 9},
    {"DTYYQC", 9},    {"DTWKDATX", 9},
};

}  // namespace

int sasfmt_classify_date_format(const char *name, int32_t *width) {
    if (name == nullptr) return 0;
    // The name is the letters (and digits inside names such as E8601DA) before a trailing width.
    char upper[33];
    size_t n = std::strlen(name);
    size_t end = n;
    while (end > 0 && (name[end - 1] == '.' || (name[end - 1] >= '0' && name[end - 1] <= '9'))) --end;
    // Names such as E8601DA end in letters, so the cut never eats into them; the width digits
    // are those between the letters and the first '.'.
    if (end == 0 || end > 32) return 0;
    for (size_t i = 0; i < end; ++i) {
        char c = name[i];
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    upper[end] = '\0';
    if (width != nullptr) {
        int32_t w = 0;
        for (size_t i = end; i < n && name[i] >= '0' && name[i] <= '9' && w < 100000; ++i) w = w * 10 + (name[i] - '0');
        *width = w;
    }
    for (const SasDateFormat &f : kSasDateFormats)
        if (std::strcmp(f.name, upper) == 0) return f.kind;
    return 0;
}

}  // namespace kr
