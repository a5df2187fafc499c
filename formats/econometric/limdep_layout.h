// LIMDEP/NLOGIT project files (format 33, ".lpj"): a project header (named scalars, matrices and
// other blocks LIMDEP keeps with a project) followed by the data area, one row of 8-byte doubles
// per observation. Integers are signed 32-bit, names 8 bytes padded with blanks, and the missing
// value is -999.0. The writer writes little-endian; a reader tells the byte order from the first
// integer, -61 (bytes C3 FF FF FF little-endian, FF FF FF C3 big-endian).
//
// The header as this library writes it (C variables, N rows):
//
//   0     -61, ((C + 1) x N) / C, C, (C + 1) x N, N
//   20    14 named scalars: the count, the double 12345678.0, then 14 x (name, 0.0)
//   256   -4 matrices of doubles: 4 descriptors (position, rows, columns), 4 one-element bodies
//   340   "SIGMA", 194 zero integers; 1124: 0, 0; 1132: 7 x (0.0, 0); 1216: 222 zero integers
//   2104  the data description: N, C, N, C, C, 0, 1
//   2132  800, 0, 129 zero bytes, 800, 0
//   2277  the 8-byte names; then 3500 and N / 30 + 2 words 0x3FFFFFFF; then the data
//
// A reader walks the blocks by their counts instead, since LIMDEP's own projects hold more.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr::limdep {

constexpr int32_t kMarker = -61;
constexpr double kMissing = -999.0;
constexpr int64_t kCountLimit = 10000;  // a block count beyond it is not a LIMDEP file
constexpr size_t kNameSize = 8;
constexpr int64_t kCellLimit = 3000000;

constexpr const char *kScalarNames[] = {"SSQRD", "RSQRD", "S",     "SUMSQDEV", "RHO",   "DEGFRDM", "SY",
                                        "YBAR",  "KREG",  "NREG",  "LOGL",     "LMDA",  "THETA",   "EXITCODE"};
constexpr int32_t kMatrixPositions[] = {1, 151, 22651, 26651};
constexpr uint32_t kRowMark = 0x3FFFFFFFu;

constexpr size_t kDataDescriptionAt = 2104;
constexpr size_t kNamesAt = 2277;

}  // namespace kr::limdep
