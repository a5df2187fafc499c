// gretl data files (.gdt): an XML document with the root element gretldata, stored plain or
// gzip-compressed. Only cross-section datasets are exchanged.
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

// The dataset types a document may name; only cross-section is read.
inline constexpr const char *kDatasetTypes[] = {"time-series",         "cross-section", "stacked-cross-section",
                                                "stacked-time-series", "stacked-cross-section",
                                                "panel-vars",          "special-time-series"};
constexpr int kCrossSection = 1;

}  // namespace kr::gdt
