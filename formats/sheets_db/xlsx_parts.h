// The fixed parts of the Excel 2007 packages the writer makes, in the order they are written
// after the worksheet.
#pragma once

#include <cstddef>

namespace kr {

struct XlsxPart {
    const char *name;  // the zip entry
    const char *text;
    size_t size;       // bytes of text
};

constexpr int kXlsxFixedPartCount = 8;

// The eight parts: [Content_Types].xml, _rels/.rels, docProps/core.xml, docProps/app.xml,
// xl/workbook.xml, xl/styles.xml, xl/_rels/workbook.xml.rels, xl/theme/theme1.xml.
const XlsxPart *xlsx_fixed_parts();

}  // namespace kr
