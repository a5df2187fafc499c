// SYSTAT files (.sys, .syd, .syz): the layouts, their constants and the LZW decoder of the
// compressed v.12-13 files.
//
// Old rectangular and v.8-11 files are framed records behind the byte 'K': a record of n <= 128
// bytes is n, the bytes, n; a longer one is n / 128 chunks of 129, 128 bytes, 129 and, when
// n mod 128 is not 0, a last chunk framed by n mod 128. The byte 130 ends the file. The first
// record (a, b, c) tells the layout by c: above 0 an old file (the record is already the variable
// record), 0 a v.8-11 file with its comment and format block of 72-byte lines, -3 or -4 a v.12-13
// file, -103 or -104 the same LZW-coded. A v.12-13 file has one framed record and then its
// content stream (plain from offset 9, or coded from offset 17 behind its decoded length).
// Every number is little-endian.
#pragma once

#include <cstdint>
#include <vector>

namespace kr {

struct Environment;
struct FileObject;

namespace syd {

constexpr unsigned char kMagic = 'K';
constexpr unsigned char kEndByte = 130;
constexpr unsigned char kLongChunk = 129;
constexpr int32_t kChunk = 128;

// v.8-11 comment and format lines.
constexpr int32_t kLineSize = 72;
constexpr int32_t kFramedLineSize = kLineSize + 2;
constexpr int32_t kNameRecordSize = 12;
constexpr int32_t kStringSize = 12;
constexpr int64_t kFirstRecordEnd = 9;  // 'K' and the framed 6-byte first record

// Format block item tags.
constexpr int32_t kTagLabel = 4;
constexpr int32_t kTagFormatName = 5;
constexpr int32_t kTagWidth = 8;
constexpr int32_t kTagDecimals = 9;
constexpr int32_t kTagDate = 12;
constexpr int32_t kTagEnd = 36;

// Missing values, as the stored bytes read little-endian.
constexpr uint64_t kMissingDouble = 0xC76812F9CF7920E3ull;  // -1.0e36
constexpr uint32_t kMissingSingle = 0xFB4097CEu;            // -1.0e36 as a single
constexpr uint64_t kMissingV12 = 0xFE37E43C8800759Cull;     // -1.0e300

// v.12-13 content stream.
constexpr int32_t kHeaderBlockSize = 3126;
constexpr int32_t kHeadKind = 0;
constexpr int32_t kHeadCases = 4;
constexpr int32_t kHeadVariables = 12;
constexpr int32_t kHeadComment = 20;
constexpr int32_t kHeadCommentSize = 2048;
constexpr int32_t kHeadStringUnits = 2069;
constexpr int32_t kHeadVariablesAgain = 3118;
constexpr int32_t kEntrySize = 4646;
constexpr int32_t kEntryName = 30;
constexpr int32_t kEntryNameSize = 512;
constexpr int32_t kEntryComment = 542;
constexpr int32_t kEntryLabel = 1566;
constexpr int32_t kEntryTextSize = 1024;
constexpr int32_t kEntryKind = 4638;
constexpr int32_t kNumericTail = 133;
constexpr int32_t kStringTail = 130;
constexpr int32_t kFormatNameBytes = 128;
constexpr int64_t kCodedStart = 17;

// The LZW coding of compressed v.12-13 files: codes packed most significant bit first, 0-255
// literal bytes, 256 the end, 257 one bit wider from here, 258 an empty table, 259 and above the
// table's strings. The decoder keeps its whole state in itself, so that it can stop after any
// byte, go on later, and be copied to restart at a remembered point.
constexpr uint32_t kCodeEnd = 256;
constexpr uint32_t kCodeWiden = 257;
constexpr uint32_t kCodeReset = 258;
constexpr uint32_t kFirstEntry = 259;
constexpr uint32_t kTableChunks = 137;
constexpr uint32_t kTableSize = kTableChunks * 256;
constexpr uint32_t kStackSize = 35024;
constexpr int32_t kInputBufferSize = 32000;
constexpr uint32_t kMaxBlockSize = 131072;
constexpr uint32_t kMaxCodeWidth = 32;

// What a decode call met besides bytes.
enum class LzwStatus : uint8_t {
    ok,          // n bytes, or fewer at the end code
    dry,         // the coded stream ended before the end code
    bad_code,    // a code above the next code, or a string without a previous one
    table_full,  // a new entry past the table
    too_wide,    // a code width past 32 bits
};

struct LzwDecoder {
    struct Entry {
        uint32_t prefix;
        unsigned char suffix;
    };
    std::vector<Entry> table;
    std::vector<unsigned char> stack;
    std::vector<unsigned char> input;
    int64_t input_count = 0;   // coded bytes in the input buffer
    int64_t input_index = 0;   // next byte of the input buffer
    int64_t coded_read = 0;    // coded bytes read from the file so far
    int64_t coded_total = 0;   // coded bytes in the file (file size - 17)
    uint32_t depth = 0;
    uint64_t pending = 0;       // coded bits read but not yet taken, in the low pending_bits
    uint32_t pending_bits = 0;
    uint32_t phase = 0;
    uint32_t next_code = kFirstEntry;
    uint32_t width = 9;
    uint32_t code = 0;
    uint32_t previous = 0;
    uint32_t first_byte = 0;
    LzwStatus status = LzwStatus::ok;
    bool ended = false;  // the end code was read

    explicit LzwDecoder(int64_t coded_bytes = 0);
    // Decodes up to n bytes into out from the coded stream of file; fewer only at the end code or
    // on a failure (status then tells which).
    uint32_t decode(FileObject *file, unsigned char *out, uint32_t n);

  private:
    int next_byte(FileObject *file);
    bool read_code(FileObject *file, uint32_t w, uint32_t &out);
    bool unwind(uint32_t k);
};

// The decoder's output block for a decoded length: the largest power of two not above it, at
// least 32 and at most 131072.
uint32_t lzw_block_size(int64_t decoded_length);

}  // namespace syd
}  // namespace kr
