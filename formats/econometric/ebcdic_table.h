// EBCDIC to ASCII: the texts of files written on IBM mainframes (SAS datasets of MVS, OSIRIS
// dictionaries) go through one fixed, one-to-one 256-byte table.
#pragma once

#include <cstdint>

namespace kr {

// Indexed by the EBCDIC byte. Close to code page 037 but not equal to it: it also maps 4A, 5F and 6A
// to "[", "^" and "|", and gives 4F "!", 5A "]", B0 D8, BA E2 and BB E3.
extern const uint8_t EbcdicAsciiTable[256];

// Translates the first n bytes in place; n of 0 or below does nothing.
void ebcdic_to_ascii(unsigned char *bytes, long n);
inline void ebcdic_to_ascii(char *bytes, long n) { ebcdic_to_ascii(reinterpret_cast<unsigned char *>(bytes), n); }

}  // namespace kr
