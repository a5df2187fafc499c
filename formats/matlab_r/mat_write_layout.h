// The Level 5 file the dataset writer makes, piece by piece (all numbers little-endian, nothing
// compressed):
//
//   0    header (128): "MATLAB 5.0 MAT-file, Platform: PCWIN, Created on: " (50 characters),
//        asctime's 24 characters of the UTC time, a line feed and a NUL, 40 blanks, the
//        subsystem offset 280 (8 bytes), the version 0x0100 and "IM".
//   128  the object element (152): opaque array "kr_dataset", type system "MCOS", class
//        "dataset", holding the reference 6 x 1 uint32 [0xDD000000, 2, 1, 1, 1, 1] (object 1
//        of class 1).
//   280  the subsystem data: an unnamed 1 x N uint8 array whose N bytes are a small MAT stream:
//          the prefix 00 01 "IM" 00 00 00 00;
//          a 1 x 1 struct with the one field "MCOS" holding an opaque FileWrapper__ object whose
//          data is a 6 x 1 cell array: the class-system metadata (240 bytes, below), an empty
//          element, nobs (double), nvars (double), varnames (1 x nvars cell of char arrays) and
//          data (1 x nvars cell of columns);
//          a second 144-byte entry: a 1 x 88 uint8 array holding the prefix and a struct whose
//          "MCOS" field is the empty element.
//
// Every array element is its tag, the array flags (miUINT32, 8 bytes: class, 0), the dimensions
// (miINT32, rows and columns; none for opaque arrays), the name (an empty one is a bare miINT8
// tag) and its content. A subelement of 1 to 4 bytes takes the small form: one word with the byte
// count in its upper and the type in its lower half, the bytes in the next 4. Every element is
// padded with zero bytes to a multiple of 8.
//
// Columns: kinds 2, 3 and 5 as single when every value is exactly a single (missing 0xFFC00000),
// else as double; kinds 4 and 6 as double (missing 0xFFF8000000000000); dates, times and
// datetimes as MATLAB day numbers (the linear day count + 693960) or, as text, a cell of char
// arrays; strings as a cell of char arrays: a value 1 x U with U UTF-16 units, the empty text
// 1 x 0 with a bare miUTF16 tag (as MATLAB and Octave write it), a missing one 0 x 0 with a bare
// miUINT16 tag. A column is rows x 1; with no record 0 x 1.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/matlab_r/mat_layout.h"

namespace kr::mat5 {

using mat::miDOUBLE;
using mat::miINT32;
using mat::miINT8;
using mat::miMATRIX;
using mat::miSINGLE;
using mat::miUINT16;
using mat::miUINT32;
using mat::miUINT8;
using mat::miUTF16;
using mat::mxCELL;
using mat::mxCHAR;
using mat::mxDOUBLE;
using mat::mxOPAQUE;
using mat::mxSINGLE;
using mat::mxSTRUCT;
using mat::mxUINT32;
using mat::mxUINT8;

constexpr char kHeaderText[] = "MATLAB 5.0 MAT-file, Platform: PCWIN, Created on: ";
static_assert(sizeof kHeaderText - 1 == 50);
constexpr uint32_t kHeaderSize = 128;
constexpr uint32_t kObjectSize = 152;
constexpr uint32_t kSubsystemOffset = kHeaderSize + kObjectSize;
constexpr uint32_t kMetadataSize = 240;
constexpr uint32_t kSecondEntrySize = 144;
constexpr uint32_t kReferenceMark = 0xDD000000u;
// The file may hold fewer bytes than this after its header (the format keeps every count in
// 32 bits, and MATLAB reads no larger v7 files).
constexpr uint64_t kSizeLimit = 2123833344u;

constexpr uint32_t kSingleMissing = 0xFFC00000u;
constexpr uint64_t kDoubleMissing = 0xFFF8000000000000ull;
constexpr double kDateNumberOffset = 693960.0;  // MATLAB's day number of 1899-12-30

// The linear day count of a DateValue (its fraction counts forward from the day's midnight,
// before 1899-12-30 too) as MATLAB's day number (datenum), which both writers write.
inline double date_number(double x) {
    if (!(x < 0) || std::isinf(x)) return x + kDateNumberOffset;
    const double day = std::trunc(x);
    return day + (day - x) + kDateNumberOffset;
}

// Fixed element sizes, tags included.
constexpr uint32_t kArrayHead = 8 + 16 + 16 + 8;  // tag, flags, dimensions, empty name
constexpr uint32_t kMetadataElement = kArrayHead + 8 + kMetadataSize;
constexpr uint32_t kEmptyElement = 8;
constexpr uint32_t kScalarElement = kArrayHead + 16;
constexpr uint32_t kStructHead = kArrayHead + 8 + 16;  // ... field name length, field names
constexpr uint32_t kOpaqueHead = 8 + 16 + 8 + 8 + 24;  // tag, flags, name, "MCOS", "FileWrapper__"

inline uint64_t pad8(uint64_t n) { return (n + 7u) & ~uint64_t{7}; }

// Little-endian element pieces appended to a byte vector.
struct Out {
    std::vector<uint8_t> &bytes;

    Out &u32(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
        return *this;
    }
    Out &raw(const void *p, size_t n) {
        const size_t at = bytes.size();
        bytes.resize(at + n);
        if (n > 0) std::memcpy(bytes.data() + at, p, n);
        return *this;
    }
    Out &zeros(size_t n) {
        bytes.resize(bytes.size() + n, 0);
        return *this;
    }
    Out &tag(uint32_t type, uint32_t count) { return u32(type).u32(count); }
    Out &flags(uint32_t array_class) { return tag(miUINT32, 8).u32(array_class).u32(0); }
    Out &dims(uint32_t rows, uint32_t columns) { return tag(miINT32, 8).u32(rows).u32(columns); }
    Out &empty_name() { return tag(miINT8, 0); }
    // A complete subelement: the small form for 1 to 4 bytes, else the tag, the bytes and padding.
    Out &subelement(uint32_t type, const void *p, uint32_t n) {
        if (n >= 1 && n <= 4) {
            u32(n << 16 | type).raw(p, n);
            return zeros(4 - n);
        }
        tag(type, n).raw(p, n);
        return zeros(static_cast<size_t>(pad8(n) - n));
    }
    // An array's tag, flags, dimensions and empty name, for content of `content` bytes.
    Out &array(uint32_t array_class, uint32_t rows, uint32_t columns, uint64_t content) {
        return tag(miMATRIX, static_cast<uint32_t>(40 + content)).flags(array_class).dims(rows, columns).empty_name();
    }
};

// Bytes of a complete subelement of n data bytes.
inline uint64_t subelement_size(uint64_t n) { return n >= 1 && n <= 4 ? 8 : 8 + pad8(n); }

// The class-system metadata of the one dataset object: names nobs, nvars, varnames, data,
// dataset; class 1 "dataset"; object 1 with its properties in region-4 block 1, each property of
// type 1 whose value v selects cell v + 2 (nobs cell 2 ... data cell 5).
inline void metadata(Out &o) {
    o.raw("\x01\x01\x00\x00", 4).u32(5);
    for (uint32_t offset : {80u, 112u, 112u, 160u, 224u, 240u}) o.u32(offset);
    o.zeros(8);
    static const char kNames[] = "nobs\0nvars\0varnames\0data\0dataset";  // with the final NUL: 33 bytes
    o.raw(kNames, sizeof kNames).zeros(80 - 40 - sizeof kNames);
    o.zeros(16).u32(0).u32(5).zeros(8);                        // region 1: class 1
    o.zeros(24).u32(1).zeros(8).u32(0).u32(1).u32(1);          // region 3: object 1
    o.zeros(8).u32(4);                                         // region 4: block 1
    for (uint32_t p = 0; p < 4; ++p) o.u32(p + 1).u32(1).u32(p);
    o.zeros(4).zeros(16);                                      // region 5
}

// The 1 x 1 struct with the field "MCOS", without its field value, for a value of `value` bytes.
inline void struct_head(Out &o, uint64_t value) {
    o.array(mxSTRUCT, 1, 1, 24 + value);
    o.u32(4u << 16 | miINT32).u32(5);
    o.subelement(miINT8, "MCOS", 5);
}

// The subsystem prefix: version 0x0100, "IM", 4 zero bytes.
inline void prefix(Out &o) { o.raw("\x00\x01IM\x00\x00\x00\x00", 8); }

// The closing 144-byte entry.
inline void second_entry(Out &o) {
    o.array(mxUINT8, 1, 88, 8 + 88);
    o.tag(miUINT8, 88);
    prefix(o);
    struct_head(o, kEmptyElement);
    o.tag(miMATRIX, 0);
}

}  // namespace kr::mat5
