#include "core/format_registry.h"

#include "core/environment.h"
#include "formats/registry.h"

namespace kr {

// Flags: 0x40 a row for reading only, 0x80 for writing only (a format offered both ways under one
// name has a row for each), 0x4000 files that may hold several datasets, 0x20 database sources.
// The other bits are carried for the caller. Order matters: lookups answer the first row that
// matches and passes the caller's exclusion mask.
const KR_FormatRecord format_registry[kFormatRecordCount] = {
    {"wk*;wr*", "123", "1-2-3", 0, 0x1006},
    {"mdb", "access", "Access", 23, 0x1061},
    {"accdb", "accdb", "Access 2007+", 58, 0x1061},
    {"txt;csv;tsv", "delim", "ASCII/Text File - Delimited", 18, 0x1004},
    {"krs", "krfixed", "ASCII/Text File - Fixed Format (KR Schema)", 46, 0x800},
    {"krsd", "krdelim", "ASCII/Text File - Delimited (KR Schema)", 55, 0x0},
    {"krsdat", "krs-dat", "ASCII/Text File - Fixed Format (KR Schema)", 53, 0x2800},
    {"fix", "fixed-all", "ASCII/Text File - Fixed Format (All Schemas)", 47, 0x2880},
    {"csv", "bayes", "BayesiaLab CSV + Classes, Nodes and States", 77, 0x84},
    {"dbf", "xbase", "dBASE", 6, 0x800},
    {"xml", "ddi", "DDI XML + Delimited Data", 66, 0x0},
    {"xml", "ddic", "DDI Codebook XML + Delimited Data", 76, 0x1000},
    {"dbf", "foxpro", "FoxPro", 8, 0x800},
    {"rec", "epi", "Epi Info", 32, 0x800},
    {"xls", "excel", "Excel", 48, 0x1006},
    {"xls", "excel2", "Excel Version 2", 7, 0x1006},
    {"xlsx", "excelx", "Excel 2007", 54, 0x1006},
    {"wf1", "eviews", "EViews v6-8", 70, 0x40},
    {"wf1", "eviews", "EViews", 71, 0x80},
    {"feather", "feather", "Feather", 80, 0x0},
    {"dat", "gauss", "Gauss", 9, 0x400},
    {"dat", "gauss89", "Gauss - v89 (PC)", 9, 0x2000},
    {"gwb", "gwb", "GenStat Book", 68, 0x4000},
    {"gdt", "gdt", "gretl", 67, 0x0},
    {"htm*", "html", "HTML Table", 31, 0x84},
    {"jmp", "jmp", "JMP Version 6+ (Unicode)", 60, 0x81},
    {"jmp", "jmp", "JMP Version 4+", 35, 0x41},
    {"jmp", "jmp3", "JMP Version 3", 35, 0x0},
    {"jmp", "jmp4", "JMP Version 4/5", 35, 0x81},
    {"json", "json", "JSON-stat", 73, 0x1040},
    {"lpj", "lpj", "LIMDEP for Windows", 33, 0x0},
    {"mat", "matlab7", "Matlab - 7 dataset (Unicode)", 56, 0x880},
    {"mat", "matlab2016", "Matlab - 2016 dataset (Unicode)", 79, 0x880},
    {"mat", "matlab", "Matlab", 29, 0x4000},
    {"schema;sch", "mineset", "Mineset", 34, 0x0},
    {"mtw", "minitab12", "Minitab 12+", 81, 0x80},
    {"mtw", "minitab", "Minitab 6-11", 37, 0x80},
    {"mpx", "mt19p", "Minitab Project v.19", 85, 0x4040},
    {"mwx", "mt19w", "Minitab Worksheet v.19", 86, 0x0},
    {"mtw", "minitab", "Minitab", 37, 0x0},
    {"mpj", "minitab", "Minitab Project", 78, 0x4040},
    {"inp", "mplus", "Mplus", 64, 0x2080},
    {"lpj", "nlogit", "NLOGIT", 33, 0x0},
    {"", "odbc", "ODBC Data Source", 24, 0x1220},
    {"ods", "od", "Open Document SS", 65, 0x2002},
    {"dct;dict", "osiris", "OSIRIS", 36, 0x40},
    {"db", "paradox", "Paradox", 10, 0x0},
    {"wq?;wb?;qpw", "quattro", "Quattro Pro", 11, 0x2},
    {"rdata", "r3b", "R Data Workspace v.3", 84, 0x80},
    {"rdata;rda", "r", "R Data Workspace", 51, 0x4000},
    {"rds", "rds", "R Single object", 87, 0x40},
    {"rds", "rds", "R Single object", 87, 0x80},
    {"rdata", "r2b", "R Data Workspace v.2", 83, 0x80},
    {"rat", "rats", "RATS", 63, 0x2000},
    {"", "splus", "S-Plus", 17, 0x0},
    {"ssd01", "sas1", "SAS Data File- HP,IBM,SGI & SUN Unix", 20, 0x2},
    {"ssd04", "sas4", "SAS Data File - Dec Unix", 20, 0x4},
    {"sd2", "sas2", "SAS Data File - Windows/OS2", 20, 0x1},
    {"sd7;sas7bdat", "sas", "SAS Data File- Versions 7-9", 38, 0x140},
    {"sd7;sas7bdat", "sas9", "SAS Data File - Version Nine", 62, 0x180},
    {"sd7;sas7bdat", "sas8", "SAS Data File - Versions 7-8", 38, 0x180},
    {"sd7;sas7bdat", "sas6", "SAS Data File - Version Six", 38, 0x180},
    {"ssd", "sas_dos", "SAS Data File - Version 5-6", 52, 0x40},
    {"xpt;tpt", "sasx", "SAS Transport File", 12, 0x4040},
    {"xpt;tpt", "sasx8", "SAS Transport File 8-9", 88, 0x40},
    {"xpt;tpt", "sasx8", "SAS Transport File 8-9", 88, 0x80},
    {"xpt;tpt", "sasx", "SAS Transport File", 12, 0x80},
    {"stc;cpt", "cport", "SAS CPORT File", 49, 0x4040},
    {"sas", "sas-dat", "SAS Program & Data File", 40, 0x880},
    {"sas", "sas-dat", "SAS Program & Data File", 40, 0x40},
    {"sav;zsav", "spss", "SPSS Data File", 22, 0x0},
    {"por", "spssp", "SPSS Portable File", 13, 0x0},
    {"sps", "spss-dat", "SPSS Program + ASCII Data", 39, 0x880},
    {"sps", "spss-dat", "SPSS Program + ASCII Data", 39, 0x40},
    {"dtas", "stata/se", "Stata Frameset", 91, 0xc440},
    {"dta", "stata/se", "Stata/SE", 14, 0x400},
    {"dta", "stata", "Stata", 14, 0x0},
    {"do", "stata-dat", "Stata Program & Data File", 41, 0x880},
    {"sta", "statistica", "Statistica Version 7+", 61, 0x0},
    {"sta", "statistica5", "Statistica Version 5/6", 30, 0x0},
    {"sys;sy*", "systat", "Systat", 16, 0x0},
    {"xml", "sss", "Triple S", 57, 0x5000},
    {"xml", "sssf", "Triple S - Fixed Format", 89, 0x880},
    {"xml", "xml", "XML Document", 59, 0x2000},
    {"parquet", "prq", "Parquet", 90, 0x80},
};

namespace {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool match_one_pattern(std::string_view pattern, std::string_view extension) {
    size_t p = 0, e = 0;
    while (p < pattern.size()) {
        char c = pattern[p];
        if (c == '*') return true;
        if (e == extension.size()) return false;
        char x = extension[e];
        if (c == '?') {
            ++p;
        } else if (p + 2 < pattern.size() && pattern[p + 1] == '-') {
            if (x < c || x > pattern[p + 2]) return false;
            p += 3;
        } else {
            if (c != ascii_lower(x)) return false;
            ++p;
        }
        ++e;
    }
    return e == extension.size();
}

}  // namespace

bool MatchExtensionPattern(std::string_view patterns, std::string_view extension) {
    for (;;) {
        size_t semi = patterns.find(';');
        if (match_one_pattern(patterns.substr(0, semi), extension)) return true;
        if (semi == std::string_view::npos) return false;
        patterns.remove_prefix(semi + 1);
    }
}

std::string_view split_extension(std::string_view path) {
    size_t start = path.find_last_of("/\\");
    start = start == std::string_view::npos ? 0 : start + 1;
    if (start == 0 && path.size() >= 2 && path[1] == ':') start = 2;
    std::string_view name = path.substr(start);
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

int FindFormatRecord(const char *text, int mode, unsigned mask) {
    if (text == nullptr || (mode != 1 && mode != 2)) return -4;
    std::string_view key = text;
    if (mode == 1) {
        if (key.size() >= 2 && key.front() == '[' && key.back() == ']') key = key.substr(1, key.size() - 2);
    } else {
        key = split_extension(key);
        if (equal_ignoring_case(key, "xml")) return -2;
    }
    bool matched = false;
    for (int i = 0; i < kFormatRecordCount; ++i) {
        const KR_FormatRecord &row = format_registry[i];
        bool hit = mode == 1 ? equal_ignoring_case(row.short_name, key) : MatchExtensionPattern(row.extensions, key);
        if (!hit) continue;
        if ((row.flags & mask) == 0) return i;
        matched = true;
    }
    return matched ? -3 : -1;
}

int format_needs_case_count(int format_id) { return format_ops(format_id).has(kFormatNeedsCaseCount) ? 1 : 0; }

}  // namespace kr

using namespace kr;

extern "C" KR_API int KR_FileInfoGetIndex(const char *text, int mode, unsigned mask) {
    return FindFormatRecord(text, mode, mask);
}

extern "C" KR_API int KR_FileInfoGetInfo(int index, const char **description, int *format_id, unsigned *flags) {
    if (index < 0) return kFormatRecordCount;
    if (index >= kFormatRecordCount) return -1;
    const KR_FormatRecord &row = format_registry[index];
    if (description != nullptr) *description = row.description;
    if (format_id != nullptr) *format_id = row.format_id;
    if (flags != nullptr) *flags = row.flags;
    return 0;
}

extern "C" KR_API const KR_FormatRecord *KR_FileInfoGetPtr(int index) {
    return index >= 0 && index < kFormatRecordCount ? &format_registry[index] : nullptr;
}

extern "C" KR_API const char *KR_GetFileDescription(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr || env->transfer.file_label == nullptr) return "";
    return env->transfer.file_label;
}
