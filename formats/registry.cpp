#include "formats/registry.h"

#include <array>
#include <initializer_list>

namespace kr {

namespace {

using FormatTable = std::array<FormatOps, kFormatIdLimit>;

constexpr void mark(FormatTable &t, uint32_t flag, std::initializer_list<int> ids) {
    for (int id : ids) t[static_cast<size_t>(id)].flags |= flag;
}

constexpr FormatTable build_format_table() {
    FormatTable t{};

    // Lotus 1-2-3, Quattro Pro, the Excel generations and OpenDocument.
    mark(t, kFormatWorksheet, {0, 1, 7, 11, 15, 48, 54, 65, 82});
    // Access, ODBC and the other driver-library sources.
    mark(t, kFormatDatabase, {23, 24, 25, 26, 27, 28, 42, 43, 44, 45, 58});
    mark(t, kFormatHasMembers, {12, 23, 24, 25, 26, 27, 28, 29, 49, 51, 57, 58, 68, 78, 85, 88, 91});
    // EViews and DDI Codebook write the case count into their headers.
    mark(t, kFormatNeedsCaseCount, {71, 76});
    // Triple-S and the XML Document reader take the encoding from the XML declaration.
    mark(t, kFormatOwnEncoding, {57, 59});

    // Format modules, one block per id:
    //   t[22].reader.read_dict = sav_read_dict;  ...

    return t;
}

constexpr FormatTable kFormatTable = build_format_table();
constexpr FormatOps kNoFormat{};

}  // namespace

const FormatOps &format_ops(int id) {
    if (id < 0 || id >= kFormatIdLimit) return kNoFormat;
    return kFormatTable[static_cast<size_t>(id)];
}

}  // namespace kr
