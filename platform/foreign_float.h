// Doubles that are not IEEE little-endian: IBM System/370 hexadecimal doubles (SAS transport
// files, CPORT libraries, SAS datasets from mainframes) and VAX D-floating doubles (SAS datasets
// from VAX/VMS).
//
// IBM hexadecimal double, most significant byte first: the top bit of byte 0 is the sign, its
// other 7 bits an exponent of 16 biased by 64, and bytes 1-7 a 56-bit fraction F:
//     value = (-1)^sign x 0.F x 16^(exponent - 64).
// SAS writes its missing values in this form as a code byte followed by seven zero bytes ("." is
// 0x2E, "A"-"Z" 0x41-0x5A, "_" 0x5F). In IEEE they travel as a NaN whose big-endian bytes are
// FF FF, the code with all bits inverted, and five zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

// Kinds of an 8-byte number.
enum FloatKind : int {
    kFloatNative = 0,  // the host's double; the same as kFloatIeeeLittle
    kFloatIbm = 1,     // IBM System/370 hexadecimal double
    kFloatIeeeBig = 2,
    kFloatIeeeLittle = 3,
};

// Converts the 8 bytes at source from source_kind to destination_kind into destination (the two
// may be the same bytes). Returns 0, -1 for a source kind outside 0-3 or -2 for a destination kind
// outside 0-3; on failure nothing is written.
//
// From the native kind to IBM, values outside the IBM range are clamped first and the clamped
// value is also written back into the source double: magnitudes below 16^-65 become +-16^-65 and
// magnitudes from 2^252 - 2^207 (the largest IBM value a double holds) up, infinities included,
// become +-(2^252 - 2^207). Zeros and NaNs are left alone. An explicit kind 3 source is not
// clamped.
int fp_convert_double(void *source, int source_kind, void *destination, int destination_kind);

// IBM to big-endian IEEE. The conversion truncates: a fraction whose first hex digit has leading
// zero bits loses that many lowest bits. A missing value (non-zero byte 0, seven zero bytes)
// gives the missing NaN.
void ibm_to_ieee_be(const uint8_t source[8], uint8_t destination[8]);
// The same conversion as the bits of the double, for readers that keep the value as a native double.
uint64_t ibm_to_ieee_bits(const uint8_t source[8]);

// Big-endian IEEE to IBM, exactly. A NaN with FF FF in its top bytes is a missing value; other
// NaNs and magnitudes above the IBM range give the largest IBM magnitude, magnitudes below it the
// smallest (16^-65), each with the value's sign.
void ieee_be_to_ibm(const uint8_t source[8], uint8_t destination[8]);

// Converts count VAX D-floating doubles at source (four 16-bit little-endian words each, most
// significant word first) into little-endian IEEE doubles at destination, 8 bytes each; the two
// may be the same bytes. The three lowest fraction bits are dropped; a zero exponent field
// (the reserved operand included) gives 0.0.
void fp_vax_d_to_ieee(const void *source, void *destination, size_t count);

}  // namespace kr
