// Layouts of the Excel binary records (BIFF2 to BIFF8) that the readers and writers touch.
//
// Every record is a 4-byte header, type (u16) and body length (u16), then the body; integers are
// little-endian and doubles IEEE binary64. BIFF3 and later give many BIFF2 types 0x02 (or 0x04,
// 0x08) in the high byte (0x0209 is BOF); the reader classifies by the low byte. A cell starts
// with row (u16) and column (u16), then its format: three attribute bytes in BIFF2 (a 7-byte cell
// header), an XF index (u16) later (6 bytes). BIFF8 texts carry a character count, a flags byte
// (bit 0: 16-bit characters, UTF-16LE; else 8-bit, ISO-8859-1), and the characters; older
// versions store bytes of the workbook's code page.
#pragma once

#include <cstdint>
#include <cstring>

namespace kr::xls {

// Low bytes of the record types.
constexpr uint8_t kDimensions = 0x00;
constexpr uint8_t kBlank = 0x01;
constexpr uint8_t kInteger = 0x02;  // BIFF2
constexpr uint8_t kNumber = 0x03;
constexpr uint8_t kLabel = 0x04;
constexpr uint8_t kBoolErr = 0x05;
constexpr uint8_t kFormula = 0x06;
constexpr uint8_t kString = 0x07;
constexpr uint8_t kRow = 0x08;
constexpr uint8_t kBof = 0x09;
constexpr uint8_t kEof = 0x0A;
constexpr uint8_t kPassword = 0x13;
constexpr uint8_t kExternSheet = 0x17;
constexpr uint8_t kName = 0x18;
constexpr uint8_t kFormat = 0x1E;  // 0x001E BIFF2/3, 0x041E BIFF4 on
constexpr uint8_t k1904 = 0x22;
constexpr uint8_t kColWidth = 0x24;  // BIFF2
constexpr uint8_t kFilePass = 0x2F;
constexpr uint8_t kContinue = 0x3C;
constexpr uint8_t kCodePage = 0x42;
constexpr uint8_t kXf2 = 0x43;  // BIFF2-4
constexpr uint8_t kDefColWidth = 0x55;
constexpr uint8_t kObj = 0x5D;
constexpr uint8_t kColInfo = 0x7D;
constexpr uint8_t kRk = 0x7E;
constexpr uint8_t kBoundSheet = 0x85;
constexpr uint8_t kMulRk = 0xBD;
constexpr uint8_t kMulBlank = 0xBE;
constexpr uint8_t kXf = 0xE0;  // BIFF5/8
constexpr uint8_t kSst = 0xFC;
constexpr uint8_t kLabelSst = 0xFD;

// Full types the reader tests as such.
constexpr uint16_t kTypeSst = 0x00FC;
constexpr uint16_t kTypeContinue = 0x003C;
constexpr uint16_t kTypeFormula4 = 0x0406;
constexpr uint16_t kTypeMulRk = 0x00BD;
constexpr uint16_t kTypeMulBlank = 0x00BE;
constexpr uint16_t kTypeRk = 0x007E;
constexpr uint16_t kTypeBlank = 0x0001;

// BOF substream types.
constexpr uint16_t kBofGlobals = 0x0005;
constexpr uint16_t kBofWorksheet = 0x0010;
constexpr uint16_t kBofChart = 0x0020;

// BOOLERR error code of #N/A.
constexpr uint8_t kErrorNa = 0x2A;

// CODEPAGE 1200: UTF-16 (the encoding is left as it is).
constexpr uint16_t kCodePageUtf16 = 1200;

inline uint16_t u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t u32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline double f64(const uint8_t *p) {
    uint64_t bits = static_cast<uint64_t>(u32(p)) | (static_cast<uint64_t>(u32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// An RK value: bit 0 divides by 100; bit 1 marks a signed 30-bit integer in bits 2-31 (an
// arithmetic shift by 2), else bits 2-31 are the high 30 bits of a double.
inline double rk_value(uint32_t rk) {
    double d;
    if (rk & 2u) {
        d = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&d, &bits, sizeof d);
    }
    return (rk & 1u) ? d / 100.0 : d;
}

}  // namespace kr::xls
