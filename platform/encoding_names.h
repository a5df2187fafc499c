// Encoding names: the three tables of accepted names (single-byte, East-Asian, Unicode), their SAS
// encoding ids and short names, the classification of a name before an encoder is opened, and the
// names under which glibc's iconv knows some of them.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;

struct EncodingNameRow {
    const char *name;        // the converter library's name; null ends the table
    int16_t sas_id;          // -1: SAS has none
    const char *short_name;  // SAS short encoding name, or null
};

struct EncodingNameTable {
    const EncodingNameRow *rows;
    int count;            // rows before the ending row
    uint32_t class_bit;   // ENC_SINGLE_BYTE, ENC_MULTIBYTE or ENC_UNICODE
};

// Searched in this order.
extern const EncodingNameTable kSingleByteEncodings;
extern const EncodingNameTable kEastAsianEncodings;
extern const EncodingNameTable kUnicodeEncodings;

// Index of the first row whose name (ignoring case), id or short name (ignoring case; rows
// without one are skipped) matches, or -1.
int enc_table_find_name(const char *name, const EncodingNameTable &table);
int enc_table_find_id(int32_t id, const EncodingNameTable &table);
int enc_table_find_short(const char *short_name, const EncodingNameTable &table);

// Adds the class bit of the first table holding name to *flags and stores its SAS id (when sas_id
// is given); "CHAR" sets *flags to exactly ENC_DEFAULT and the id to 0. 1 known, 0 unknown (logged;
// the caller reports the error).
int enc_classify(Environment *env, const char *name, uint32_t *flags, int32_t *sas_id);
// The accepted spelling of name: the system code set for "CHAR"/"system", "utf-8" for utf-8, else
// the first matching row's own spelling; null when unknown.
const char *enc_canonical_name(const char *name);
// Encoding name of a SAS id / short name; *found is 0 for the default ("CHAR") and unknown ones
// (then the name is empty).
const char *enc_name_from_sas_code(int32_t id, int *found);
const char *enc_name_from_sas_name(const char *short_name, int *found);

// The name to hand to glibc's iconv_open for an accepted name: glibc knows some table names only
// under another spelling. Names without an alias come back unchanged. A "//..." suffix is kept.
// out must hold at least 80 bytes; returns out or name.
const char *enc_iconv_alias(const char *name, char *out, int out_size);

// The DOS or Windows code page an encoding name states ("CP1252", "windows-1252", "IBM850",
// "850"; a "//..." suffix ignored), 65001 for UTF-8, or 0 when the name states none. Files that
// record a code page (BIFF worksheets, Paradox headers) name their texts' encoding this way.
uint32_t enc_code_page_of(const char *name);

}  // namespace kr
