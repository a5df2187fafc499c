// gretl data files (.gdt): an XML document with the root element gretldata, stored plain or
// gzip-compressed. Cross-section, time-series and panel datasets are read; the writer writes
// cross-sections.
//
//   <gretldata version="1.2" name="cs" frequency="1" startobs="1" endobs="3" type="cross-section">
//   <description>...</description>
//   <variables count="2">
//   <variable name="x" label="..."/>
//   </variables>
//   <observations count="3" labels="true">
//   <obs label="Ann">1.5 NA </obs>
//   </observations>
//   <string-tables><valstrings owner="d" count="2">"male" "female" </valstrings></string-tables>
//   </gretldata>
//
// Values are blank-separated numbers written with "." as the decimal point, "NA" for a missing
// one. A string-valued series stores the codes 1..n of its string table.
//
// The observations of a time series are dated by the root's frequency and startobs alone (the
// obs elements carry no dates unless the dataset has markers): frequency 1 annual ("1999"), 10
// decennial ("1990", years 10 apart), 4 quarterly ("1990:2"), 12 monthly ("2001:11"), 5, 6 and 7
// daily ("2020-01-02"; 5 leaves out Saturdays and Sundays, 6 Sundays) and 52 weekly (the date
// of each week). Any other frequency, "special:N" among them, is undated: gretl labels the
// observations major:minor, the minor part counting 1..N with as many digits as N has, or by
// number when startobs has no ":". A panel (type "stacked-time-series") stores unit after unit,
// frequency periods each, startobs "1:1"; "stacked-cross-section" stores period after period,
// frequency units each. gretl stores no unit or period series of its own for them.
#pragma once

#include <cstddef>

namespace kr::gdt {

// Observation markers keep this many bytes (gretl's own limit).
constexpr size_t kMarkerBytes = 15;
// Written names: a letter, then letters, digits or '_', at most this many bytes.
constexpr size_t kNameBytes = 31;
// Texts written into the document keep at most this many characters.
constexpr size_t kTextChars = 1023;
// The counts rewritten at close have this many digits.
constexpr int kCountDigits = 8;
constexpr long long kCountLimit = 100000000;  // 10^8 records no longer fit

// The dataset types a document may name.
inline constexpr const char *kDatasetTypes[] = {"time-series",         "cross-section", "stacked-cross-section",
                                                "stacked-time-series", "stacked-cross-section",
                                                "panel-vars",          "special-time-series"};
constexpr int kTimeSeries = 0;
constexpr int kCrossSection = 1;
constexpr int kStackedCrossSection = 2;
constexpr int kStackedTimeSeries = 3;
constexpr int kPanelVars = 5;
constexpr int kSpecialTimeSeries = 6;

}  // namespace kr::gdt
