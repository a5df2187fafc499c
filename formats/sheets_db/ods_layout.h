// OpenDocument spreadsheet packages: the facts that the reader and the writer share.
//
// A package is a zip archive. Its entry "mimetype" (first, stored, no extra field) holds the media
// type; META-INF/manifest.xml lists the entries; content.xml holds the document body, where each
// table:table of office:spreadsheet is one sheet:
//   table:table table:name            a sheet
//     table:table-column               column styles (not data)
//     table:table-row                  a row; table:number-rows-repeated copies it
//       table:table-cell               a cell; table:number-columns-repeated copies it
//         office:value-type            float percentage currency date time boolean string
//         office:value                 the number of float, percentage and currency cells
//         office:date-value            ISO 8601 date or date and time ("2021-06-01T08:00:00")
//         office:time-value            ISO 8601 duration ("PT13H45M30S")
//         text:p                       the displayed text, one element per line
//       table:covered-table-cell       the hidden part of a merged cell: takes its column
// Writers store blank stretches as repeats: LibreOffice ends a sheet with one empty row repeated
// about a million times and a row with an empty cell repeated up to the last column. Elements
// and attributes are told apart by namespace name and local name; the prefixes are the writer's
// choice.
#pragma once

#include <cstdint>

namespace kr {

inline constexpr char kOdsOfficeNs[] = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr char kOdsTableNs[] = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr char kOdsTextNs[] = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
// LibreOffice's extension namespace: its calcext:value-type "error" marks a formula whose result
// is an error, written as a string cell that holds the error's text.
inline constexpr char kOdsCalcExtNs[] = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";
inline constexpr char kOdsMediaType[] = "application/vnd.oasis.opendocument.spreadsheet";
inline constexpr char kOdsContentEntry[] = "content.xml";

// A row holds at most this many columns; cells beyond are dropped.
inline constexpr int32_t kOdsColumnLimit = 1024;
// Rows of a sheet, repeats included, beyond which nothing is stored.
inline constexpr int32_t kOdsRowLimit = 1048576;
// The writer's limit of data records.
inline constexpr uint32_t kOdsRecordLimit = 65536;

}  // namespace kr
