#include "formats/spss_stata/sav_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "formats/spss_stata/sav_layout.h"

namespace kr {

namespace {

struct CodePageName {
    int32_t code;
    const char *name;
};

// Sorted by code page. Two entries differ from the names older files were read with: 1251 is
// Windows Cyrillic (ISO-8859-5 assigns Cyrillic to other bytes), and 20127 is plain US-ASCII
// (iconv knows no "US-ASCII / ASCII").
constexpr CodePageName kCodePages[] = {
    {37, "Cp037"}, {437, "Cp437"}, {500, "Cp500"}, {708, "Cp420"}, {709, "Cp420"}, {710, "Cp420"},
    {720, "Cp420"}, {737, "Cp737"}, {775, "Cp775"}, {850, "Cp850"}, {852, "Cp852"}, {855, "Cp855"},
    {857, "Cp857"}, {858, "Cp858"}, {860, "Cp860"}, {861, "Cp861"}, {862, "Cp862"}, {863, "Cp863"},
    {864, "Cp864"}, {865, "Cp865"}, {866, "Cp866"}, {869, "Cp869"}, {870, "Cp870"}, {874, "Cp874"},
    {875, "Cp875"}, {932, "Shift_JIS"}, {936, "windows-936"}, {949, "Cp949"}, {950, "Cp950"},
    {1026, "Cp1026"}, {1140, "Cp1140"}, {1141, "Cp1141"}, {1142, "Cp1142"}, {1143, "Cp1143"},
    {1144, "Cp1144"}, {1145, "Cp1145"}, {1146, "Cp1146"}, {1147, "Cp1147"}, {1148, "Cp1148"},
    {1149, "Cp1149"}, {1200, "UTF-16LE"}, {1201, "UTF-16BE"}, {1250, "windows-1250"},
    {1251, "windows-1251"}, {1252, "windows-1252"}, {1253, "windows-1253"}, {1254, "windows-1254"},
    {1255, "windows-1255"}, {1256, "windows-1256"}, {1257, "windows-1257"}, {1258, "windows-1258"},
    {10000, "MacRoman"}, {10004, "MacArabic"}, {10005, "MacHebrew"}, {10006, "MacGreek"},
    {10007, "MacCyrillic"}, {10010, "MacRomania"}, {10017, "MacUkraine"}, {10021, "MacThai"},
    {10029, "MacCentralEurope"}, {10079, "MacIceland"}, {10081, "MacTurkish"}, {10082, "MacCroatian"},
    {20000, "ISO-2022-CN-CNS"}, {20001, "Cp950"}, {20127, "US-ASCII"}, {20273, "Cp273"},
    {20277, "Cp277"}, {20278, "Cp278"}, {20280, "Cp280"}, {20284, "Cp284"}, {20285, "Cp285"},
    {20290, "Cp942"}, {20297, "Cp297"}, {20420, "Cp420"}, {20423, "Cp875"}, {20424, "Cp424"},
    {20833, "Cp970"}, {20838, "Cp874"}, {20866, "KOI8-R"}, {20871, "Cp871"}, {20880, "Cp855"},
    {20905, "Cp857"}, {20932, "EUC-JP"}, {20936, "EUC-CN"}, {21025, "Cp1025"}, {21866, "KOI8-R"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"}, {28593, "ISO-8859-3"}, {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"}, {28597, "ISO-8859-7"}, {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28605, "ISO-8859-15"}, {38598, "ISO-8859-8"}, {50222, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"}, {50227, "ISO-2022-CN-GB"}, {50229, "ISO-2022-CN-CNS"}, {50930, "Cp930"},
    {50931, "Cp942"}, {50933, "Cp933"}, {50935, "Cp935"}, {50936, "windows-936"}, {50937, "Cp937"},
    {50939, "Cp939"}, {51932, "EUC-JP"}, {51936, "EUC-CN"}, {51949, "EUC-KR"}, {51950, "EUC-TW"},
    {52936, "EUC-CN"}, {54936, "GB18030"}, {57002, "ISCII91"}, {57003, "ISCII91"}, {57004, "ISCII91"},
    {57005, "ISCII91"}, {57006, "ISCII91"}, {57007, "ISCII91"}, {57008, "ISCII91"}, {57009, "ISCII91"},
    {57010, "ISCII91"}, {57011, "ISCII91"}, {65001, "UTF-8"},
};

constexpr bool sorted_by_code() {
    for (size_t i = 1; i < std::size(kCodePages); ++i)
        if (kCodePages[i - 1].code >= kCodePages[i].code) return false;
    return true;
}
static_assert(sorted_by_code(), "the code-page table is searched by halving");

}  // namespace

const char *SpssCharsetName(Environment *, int32_t code_page) {
    const auto *end = std::end(kCodePages);
    const auto *it = std::lower_bound(std::begin(kCodePages), end, code_page,
                                      [](const CodePageName &e, int32_t c) { return e.code < c; });
    return it != end && it->code == code_page ? it->name : "CHAR";
}

}  // namespace kr
