// Pieces of the Excel 97 writer that stand on their own: the RK form of cell numbers and the
// sheet name made from the output path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

// The RK value of v: the high word of v's IEEE pattern when its low 32 bits (and the high word's
// two lowest bits) are 0, a 30-bit integer (v x 4 + 2), or the same two forms of v x 100 (bit 0
// set). True only when decoding the RK value gives v back exactly; else the cell is a NUMBER.
bool xls_rk_encode(double v, uint32_t *rk);

constexpr size_t kXlsSheetNameMax = 31;  // characters Excel accepts in a sheet name

// The sheet name of an output path: its base name without directory and extension ("sheet1"
// when that is empty), cut to 31 bytes, every byte that is not printable ASCII or is one of
// / \ * [ ] : ? replaced by "_"; "_" when nothing is left. out holds 32 bytes.
void xls_sheet_name(const char *path, char *out);

}  // namespace kr
