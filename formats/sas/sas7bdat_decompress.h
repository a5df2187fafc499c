// The two row compressions of SAS 7-9 datasets. Each fills a row buffer of row length bytes from a
// compressed row; the output starts zeroed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

// Error codes: one per command group of each method.
enum SasDecompressError : int32_t {
    kRdcShortFill = 55,
    kRdcLongFill = 57,
    kRdcLongPattern = 59,
    kRdcShortPattern = 61,
    kRleFillBlanksOrZeros = 63,  // 0xE0-0xFF
    kRleFill40 = 64,             // 0xD0-0xDF
    kRleFillByte = 65,           // 0xC0-0xCF
    kRleCopy = 66,               // 0x80-0xBF
    kRleLongFill = 67,           // 0x40-0x7F
    kRleLongCopy = 68,           // 0x00-0x3F
};

// Run-length compression ("SASYZCRL"): 0 or the failing group's code.
int32_t SasRleDecompress(const uint8_t *source, size_t source_length, uint8_t *row, size_t row_length);
// Ross Data Compression ("SASYZCR2"): 0 or the failing item's code.
int32_t SasRdcDecompress(const uint8_t *source, size_t source_length, uint8_t *row, size_t row_length);

}  // namespace kr
