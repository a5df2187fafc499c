// SAS transport files, versions 5 and 8: the bytes both the reader and the writer agree on.
//
// A transport file is a sequence of 80-byte records. Header records name what follows them
// ("HEADER RECORD*******" + kind + "HEADER RECORD!!!!!!!" + a kind-specific tail); everything
// between two headers (descriptor records, 140-byte NAMESTR records, label records, observations)
// is one byte stream padded with blanks to the next multiple of 80 bytes of the file. Binary
// integers are big-endian; numbers are IBM System/370 hexadecimal doubles, possibly cut to their
// leading bytes; a missing number is one marker byte ('.', 'A'-'Z', '_') and zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kr::xpt {

constexpr size_t kRecord = 80;
constexpr size_t kNamestrSize = 140;
constexpr size_t kNamestrSizeVax = 136;  // VAX/VMS writers; the same fields, fewer reserved bytes
constexpr uint32_t kFieldMax = 32767;    // the longest value a NAMESTR length may state
constexpr size_t kLabelTextMax = 255;    // kept bytes of each text of a label record

constexpr char kHeaderStart[] = "HEADER RECORD*******";  // positions 0-19
constexpr char kHeaderMiddle[] = "HEADER RECORD!!!!!!!";  // positions 28-47
constexpr char kZeroTail[] = "000000000000000000000000000000  ";
constexpr char kMemberTail[] = "000000000000000001600000000140  ";
constexpr char kFixedTime[] = "16JUN22:22:27:18";  // the version-8 writer's time fields but one

enum Kind : int {
    kKindNone = 0,
    kKindLibrary,
    kKindMember,
    kKindDescriptor,
    kKindNamestr,
    kKindObs,
    kKindLibraryV8,
    kKindMemberV8,
    kKindDescriptorV8,
    kKindNamestrV8,
    kKindLabelV8,
    kKindLabelV9,
    kKindObsV8,
};

struct KindName {
    Kind kind;
    const char *text;
};
constexpr KindName kKindNames[] = {
    {kKindLibrary, "LIBRARY"},   {kKindMember, "MEMBER"},        {kKindDescriptor, "DSCRPTR"},
    {kKindNamestr, "NAMESTR"},   {kKindObs, "OBS"},              {kKindLibraryV8, "LIBV8"},
    {kKindMemberV8, "MEMBV8"},   {kKindDescriptorV8, "DSCPTV8"}, {kKindNamestrV8, "NAMSTV8"},
    {kKindLabelV8, "LABELV8"},   {kKindLabelV9, "LABELV9"},      {kKindObsV8, "OBSV8"},
};

inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Version 5: "HEADER RECORD" first, the kind matched by prefix at position 20 (the version-5 kinds
// and "LIBV8" only).
inline Kind classify_v5(const uint8_t *r) {
    if (std::memcmp(r, kHeaderStart, 13) != 0) return kKindNone;
    for (const KindName &k : kKindNames) {
        if (k.kind > kKindLibraryV8) break;
        if (std::memcmp(r + 20, k.text, std::strlen(k.text)) == 0) return k.kind;
    }
    return kKindNone;
}

// Version 8: both fixed texts compared without regard to case (after a first byte 'H'), the kind
// at 20-27 with its trailing blanks cut of exactly one kind's length. middle_ok tells apart a bad
// second text (which ends a scan) from a record that is no header at all.
inline Kind classify_v8(const uint8_t *r, bool *middle_ok = nullptr) {
    if (middle_ok != nullptr) *middle_ok = true;
    if (r[0] != 'H') return kKindNone;
    for (size_t i = 1; i < 20; ++i)
        if (upper(static_cast<char>(r[i])) != kHeaderStart[i]) return kKindNone;
    for (size_t i = 0; i < 20; ++i)
        if (upper(static_cast<char>(r[28 + i])) != kHeaderMiddle[i]) {
            if (middle_ok != nullptr) *middle_ok = false;
            return kKindNone;
        }
    size_t n = 8;
    while (n > 0 && r[20 + n - 1] == ' ') --n;
    for (const KindName &k : kKindNames) {
        if (std::strlen(k.text) != n) continue;
        size_t i = 0;
        while (i < n && upper(static_cast<char>(r[20 + i])) == k.text[i]) ++i;
        if (i == n) return k.kind;
    }
    return kKindNone;
}

// Decimal text in a tail: leading blanks skipped, stops at the first non-digit; empty reads 0.
inline int64_t tail_number(const uint8_t *p, size_t n) {
    size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    int64_t value = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        if (value > (INT64_MAX - 9) / 10) break;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

// NAMESTR field offsets.
constexpr size_t kNsType = 0, kNsHash = 2, kNsLength = 4, kNsNumber = 6, kNsName = 8, kNsLabel = 16,
                 kNsFormat = 56, kNsFormatWidth = 64, kNsFormatDecimals = 66, kNsJustify = 68, kNsFiller = 70,
                 kNsInformat = 72, kNsInformatWidth = 80, kNsInformatDecimals = 82, kNsPosition = 84,
                 kNsLongName = 88, kNsLabelLength = 120;

inline int16_t get16(const uint8_t *p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
inline uint16_t getu16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline int32_t get32(const uint8_t *p) {
    return static_cast<int32_t>((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]);
}
inline void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The missing code of a numeric field: 0 a value, 1 '.' (or 0xFF), 2-27 'A'-'Z', 29 '_', each
// only when the rest of the field is zero bytes; 255 for three leading blanks (the padding after
// the last observation).
inline uint8_t missing_code(const uint8_t *field, size_t length) {
    const uint8_t c = field[0];
    const bool marker = c == '_' || c == '.' || (c >= 'A' && c <= 'Z') || c == 0xFF;
    if (!marker) return length >= 3 && field[0] == ' ' && field[1] == ' ' && field[2] == ' ' ? 255 : 0;
    for (size_t i = 1; i < length; ++i)
        if (field[i] != 0) return 0;
    if (c == '.' || c == 0xFF) return 1;
    if (c == '_') return 29;
    return static_cast<uint8_t>(c - 63);
}

// The marker byte of a missing code: '.' for 1, 'A'-'Z' for 2-27, '_' for 29, '.' otherwise.
inline uint8_t missing_marker(unsigned code) {
    if (code >= 2 && code <= 27) return static_cast<uint8_t>(code + 63);
    if (code == 29) return '_';
    return '.';
}

}  // namespace kr::xpt
