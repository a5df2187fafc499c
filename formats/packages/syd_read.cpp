// Reading SYSTAT files: the layout guess, the dictionaries of old, v.8-11 and v.12-13 files, the
// byte reader over plain or LZW-coded content, and the records of every layout.
#include "formats/packages/syd_read.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/syd_layout.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace syd;

// Module codes; 100 to 300 get the hint that the file may be damaged.
constexpr int32_t kErrNotRectangular = 5;
constexpr int32_t kErrEncoder = 6;
constexpr int32_t kErrVariableKind = 7;
constexpr int32_t kErrCountsDisagree = 11;
constexpr int32_t kErrLabelLength = 20;
constexpr int32_t kErrLabelSetIndex = 22;
constexpr int32_t kErrNoState = 38;
constexpr int32_t kErrLeadByte = 51;
constexpr int32_t kErrTrailByte = 52;
constexpr int32_t kErrEndInRecord = 53;
constexpr int32_t kErrHeadMagic = 59;
constexpr int32_t kErrHeadLength = 57;
constexpr int32_t kErrHeadA = 63;
constexpr int32_t kErrHeadB = 62;
constexpr int32_t kErrHeadTrail = 61;
constexpr int32_t kErrHeadC = 60;
constexpr int32_t kErrHeadKind = 58;
constexpr int32_t kErrFirstTrail = 100;
constexpr int32_t kErrLayout = 103;
constexpr int32_t kErrRegainStart = 104;
constexpr int32_t kErrSeekStart = 105;
constexpr int32_t kErrTell = 106;
constexpr int32_t kErrEmptyRecord = 107;
constexpr int32_t kErrSeekBack = 108;
constexpr int32_t kErrTellEnd = 109;
constexpr int32_t kErrSeekEnd = 110;
constexpr int32_t kErrHeaderBlock = 114;
constexpr int32_t kErrShortFile = 115;
constexpr int32_t kErrVariableEntry = 116;
constexpr int32_t kErrSkipData = 117;
constexpr int32_t kErrShortRead = 122;
constexpr int32_t kErrValueText = 123;
constexpr int32_t kErrLabelSetCount = 124;
constexpr int32_t kErrFirstRecord = 125;
constexpr int32_t kErrNotSystat = 126;
constexpr int32_t kErrValueCount = 129;
constexpr int32_t kErrLabelSet = 130;
constexpr int32_t kErrLabelHead = 131;
constexpr int32_t kErrLabelText = 132;
constexpr int32_t kErrLabelFlag = 133;
// Codes of this reader beyond the historic ones.
constexpr int32_t kErrContentShort = 134;  // the content ends before what is still to be read
constexpr int32_t kErrBadCode = 135;       // a code above the next code, a chain past the stack
constexpr int32_t kErrTableFull = 136;     // a new entry past 137 x 256
constexpr int32_t kErrCodeWidth = 137;     // a code wider than 32 bits
constexpr int32_t kErrContentLength = 138;  // a declared content length below 0
constexpr int32_t kErrCounts = 139;        // a count larger than the content can hold

constexpr int32_t kTagValueLabels = 2321;

// Format names of date and time display formats.
constexpr const char *kV8Dates[] = {"mm/dd/yyyy", "dd-mmm-yyyy", "dd.mm.yyyy"};
constexpr const char *kV8Times[] = {"hh:mm", "hh:mm:ss", "hh:mm tt", "hh:mm:ss tt"};
constexpr const char *kV12Times[] = {"hh:mm tt", "HH:mm", "hh:mm:ss tt", "HH:mm:ss"};
constexpr const char *kV12DateTimes[] = {"dd-MMM-yyyy hh:mm:ss tt"};
constexpr const char *kV12Dates[] = {"MM/dd/yyyy", "dd-MMM-yyyy", "dd.MM.yyyy"};

// Compares whole names without regard to case. The length is checked first because strncasecmp
// over the name's length alone would let a shorter name match the start of a longer entry: "hh:mm"
// (5) would pass for "hh:mm tt" (8).
template <size_t N>
bool match_name(const char *const (&table)[N], const char *name, size_t length) {
    for (const char *entry : table)
        if (std::strlen(entry) == length && strncasecmp(entry, name, length) == 0) return true;
    return false;
}

// Everything the reader keeps between calls. The dictionary functions fill it, mark_data_start
// remembers where the records begin, and the record functions work from its counters. Plain files
// use the file position together with content_at; coded ones use the decoder and block in coded,
// with snapshot as the point to return to.
struct SystatInputState : ModuleState {
    int64_t file_size = 0;
    bool v12 = false;
    bool compressed = false;
    int16_t c = 0;
    // Bytes of a stored number: 8, or 4 in old and v.8-11 files whose variable record does not end
    // in 2. The v.12-13 code leaves it at 8, and its numbers are doubles.
    uint32_t value_size = 8;
    // File offset just behind the last closing '$' line of a v.8-11 file. 0 means there is no
    // block to read, either because the layout has none or because its length did not divide into
    // lines.
    int64_t block_end = 0;
    int64_t numeric_count = 0;
    int64_t string_count = 0;
    int32_t record_length = 0;
    // Scratch space with two lives: while a v.12-13 dictionary is read it holds the header block
    // and the variable entries, later it holds one record. It is resized at the change, so a
    // pointer taken before does not survive it.
    std::vector<unsigned char> work;
    int64_t record_counter = 0;  // old and v.8-11: records delivered in this pass
    int64_t data_start = 0;
    // v.12-13.
    int64_t cases = 0;
    // Cases still to deliver in this pass. Equal to cases means that no record has been read yet,
    // and the next read first rewinds to the data start.
    int64_t remaining = 0;
    int64_t variable_total = 0;
    uint32_t string_width = 0;
    // The variables in file order, so that label sets and format items can reach them by their
    // zero-based index.
    std::vector<Variable *> table;
    int64_t content_total = 0;  // bytes of the content stream
    int64_t content_at = 0;     // content bytes taken so far
    // Compressed files: the decoder, its current output block and what is left to decode.
    struct Coded {
        std::unique_ptr<LzwDecoder> decoder;
        std::vector<unsigned char> block;
        uint32_t block_at = 0;
        uint32_t block_length = 0;
        // Whole blocks still to be decoded; tail is the shorter block after them. Both count down
        // to 0 as the declared length is used up.
        int64_t full_blocks = 0;
        uint32_t tail = 0;
        // This offset and file_at are set just before the snapshot is taken. While decoding goes
        // on, the running position is the content_at of the enclosing state, not this one.
        int64_t content_at = 0;
        int64_t file_at = 0;
        // A deep copy, written out because the unique_ptr forbids the implicit one. The copy needs
        // a decoder of its own: sharing it would let later decoding move the remembered point as
        // well.
        Coded copy() const {
            Coded c;
            if (decoder) c.decoder = std::make_unique<LzwDecoder>(*decoder);
            c.block = block;
            c.block_at = block_at;
            c.block_length = block_length;
            c.full_blocks = full_blocks;
            c.tail = tail;
            c.content_at = content_at;
            c.file_at = file_at;
            return c;
        }
    };
    // Decoded length that a compressed file declares in its bytes 9 to 16. It fixes the block size
    // and how many blocks are expected.
    int64_t content_length = 0;
    uint32_t block_size = 0;
    Coded coded;
    Coded snapshot;
    bool has_snapshot = false;

    int64_t content_left() const { return content_total - content_at; }
};

SystatInputState *state_of(Environment *env) { return state_as<SystatInputState>(env->transfer.input_state); }

int32_t dictionary_failure(Environment *env, int32_t code) {
    // The caller's -1 says only that the dictionary failed; the module code that tells why travels
    // in the report.
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 1);
    return -1;
}

// ---- The byte reader -------------------------------------------------------------------------

int32_t decoder_code(const LzwDecoder &d) {
    switch (d.status) {
        case LzwStatus::bad_code: return kErrBadCode;
        case LzwStatus::table_full: return kErrTableFull;
        case LzwStatus::too_wide: return kErrCodeWidth;
        // Takes in the dry stream and also status ok, which is what remains when the end code came
        // before the declared length was reached.
        default: return kErrContentShort;
    }
}

// The next output block of the decoder. A block that comes out shorter than the declared length
// promised (the coded stream ran dry, ended early or broke) is a failure.
int32_t fill_block(Environment *env, SystatInputState &s) {
    FileObject *file = env->transfer.input_file;
    auto &k = s.coded;
    // Emptied before decoding, so that after a failure the block offers no bytes left over from
    // the previous one.
    k.block_at = 0;
    k.block_length = 0;
    uint32_t want = 0;
    // Full blocks come first, then the tail. With 100000 decoded bytes the block size is 65536, so
    // the first call asks for 65536 bytes, the second for 34464, and a third finds nothing left
    // and fails.
    if (k.full_blocks > 0)
        want = s.block_size;
    else if (k.tail > 0)
        want = k.tail;
    else
        return kErrContentShort;
    const uint32_t got = k.decoder->decode(file, k.block.data(), want);
    if (got < want) return decoder_code(*k.decoder);
    // The count goes down only after the whole block has arrived.
    if (k.full_blocks > 0)
        --k.full_blocks;
    else
        k.tail = 0;
    k.block_length = got;
    if (k.full_blocks == 0 && k.tail == 0) {
        // The declared length is decoded: a stream cut short lacks its end code.
        unsigned char probe = 0;
        // Asking for one byte more makes the decoder read on to the end code. No byte together
        // with ended set is the normal finish; no byte without it means that the stream broke off
        // or is damaged. A byte that does come out is dropped. Running the decoder on does no harm
        // here, as no further block will be asked of it.
        if (k.decoder->decode(file, &probe, 1) == 0 && !k.decoder->ended) return decoder_code(*k.decoder);
    }
    return 0;
}

// Runs at the first read or skip of coded content. The decoder takes its bytes from wherever the
// file stands, so the seek to offset 17 has to come before the first fill_block, and nothing else
// may move the file between fills.
int32_t start_decoder(Environment *env, SystatInputState &s) {
    FileObject *file = env->transfer.input_file;
    auto &k = s.coded;
    k.decoder = std::make_unique<LzwDecoder>(s.file_size - kCodedStart);
    // lzw_block_size gives at least 32, so the divisions below never meet a zero. A content length
    // of 20000 gives blocks of 16384, hence one full block and a tail of 3616.
    s.block_size = lzw_block_size(s.content_length);
    k.block.assign(s.block_size, 0);
    k.full_blocks = s.content_length / s.block_size;
    k.tail = static_cast<uint32_t>(s.content_length % s.block_size);
    if (fobj_seek64(file, kCodedStart, SEEK_SET) != kCodedStart) return kErrSeekStart;
    k.block_at = k.block_length = 0;
    return 0;
}

// Exactly n content bytes into destination (cleared first); 0 or a module code.
int32_t read_bytes(Environment *env, SystatInputState &s, unsigned char *destination, int64_t n) {
    // A zero or negative count succeeds and leaves the destination untouched.
    if (n <= 0) return 0;
    // Bytes that a failed read does not reach are then zero instead of remains of an earlier entry
    // or record.
    std::memset(destination, 0, static_cast<size_t>(n));
    // Testing against the content length first keeps a read from running past the declared end,
    // and lets the two kinds of file report their own codes.
    if (n > s.content_left()) return s.compressed ? kErrContentShort : kErrShortRead;
    FileObject *file = env->transfer.input_file;
    if (!s.compressed) {
        // fobj_read takes a 32-bit count, so a larger request is refused rather than narrowed.
        if (n > INT32_MAX || fobj_read(file, destination, static_cast<int32_t>(n)) != n) return kErrShortRead;
        s.content_at += n;
        return 0;
    }
    auto &k = s.coded;
    if (!k.decoder) {
        if (const int32_t code = start_decoder(env, s); code != 0) return code;
    }
    int64_t done = 0;
    while (done < n) {
        // A request may span blocks. With blocks of 16384, 4000 bytes wanted at block offset 15000
        // take 1384 from this block, then the next one is decoded and gives the other 2616.
        if (k.block_at >= k.block_length) {
            if (const int32_t code = fill_block(env, s); code != 0) return code;
        }
        const int64_t step = std::min<int64_t>(n - done, k.block_length - k.block_at);
        std::memcpy(destination + done, k.block.data() + k.block_at, static_cast<size_t>(step));
        k.block_at += static_cast<uint32_t>(step);
        done += step;
    }
    // Moves on only when all n bytes were delivered; after a failure part way, content_at no
    // longer agrees with the block position and the stream has to be rewound before it is used
    // again.
    s.content_at += n;
    return 0;
}

// Passes over n content bytes: a seek in plain files, a decode through the blocks in coded ones.
int32_t skip_bytes(Environment *env, SystatInputState &s, int64_t n) {
    // The bound is checked here because a seek by itself need not notice that it went past the end
    // of the file. It also keeps the later sums within range, since n is at most what is left.
    if (n < 0 || n > s.content_left()) return kErrSkipData;
    if (n == 0) return 0;
    FileObject *file = env->transfer.input_file;
    if (!s.compressed) {
        const int64_t at = fobj_tell64(file);
        if (at < 0 || fobj_seek64(file, at + n, SEEK_SET) != at + n) return kErrSkipData;
        s.content_at += n;
        return 0;
    }
    auto &k = s.coded;
    if (!k.decoder) {
        if (const int32_t code = start_decoder(env, s); code != 0) return code;
    }
    // Coded content cannot be jumped over: the meaning of a code depends on the table built from
    // the codes before it. So the blocks are decoded as in read_bytes, only without copying them
    // out.
    int64_t done = 0;
    while (done < n) {
        if (k.block_at >= k.block_length) {
            if (const int32_t code = fill_block(env, s); code != 0) return code;
        }
        const int64_t step = std::min<int64_t>(n - done, k.block_length - k.block_at);
        k.block_at += static_cast<uint32_t>(step);
        done += step;
    }
    s.content_at += n;
    return 0;
}

// Has to be called exactly where the first record begins, before anything behind the records is
// read.
int32_t mark_data_start(Environment *env, SystatInputState &s) {
    FileObject *file = env->transfer.input_file;
    const int64_t at = fobj_tell64(file);
    if (at < 0) return kErrTell;
    s.data_start = at;
    // In a compressed file the offset from fobj_tell64 is where the decoder's last input chunk
    // ended, not where the records begin. It is of use only together with the decoder's own state,
    // its unread input bytes and the partly used block, so all of these are saved as one.
    if (s.compressed) {
        s.coded.content_at = s.content_at;
        s.coded.file_at = at;
        s.snapshot = s.coded.copy();
        s.has_snapshot = true;
    }
    return 0;
}

// Puts the reader back at the first record. Each pass over a v.12-13 file begins with it, as
// reading the dictionary leaves the file behind the label sets.
int32_t rewind_data(Environment *env, SystatInputState &s) {
    FileObject *file = env->transfer.input_file;
    if (!s.compressed) {
        if (fobj_seek64(file, s.data_start, SEEK_SET) != s.data_start) return kErrSeekStart;
        // Plain v.12-13 content starts at file offset 9, so the content position follows from the
        // file offset. With a single numeric variable the records begin at content byte 3126 +
        // 4779 + 8 + 8 = 7921, which is file offset 7930.
        if (s.v12) s.content_at = s.data_start - kFirstRecordEnd;
        return 0;
    }
    if (!s.has_snapshot) return kErrRegainStart;
    if (fobj_seek64(file, s.snapshot.file_at, SEEK_SET) != s.snapshot.file_at) return kErrSeekStart;
    // Copied, not moved, so that the snapshot can serve another pass.
    s.coded = s.snapshot.copy();
    s.content_at = s.snapshot.content_at;
    return 0;
}

// ---- Framed records --------------------------------------------------------------------------

// One framed record of exactly n data bytes. at_start tells whether the end byte 130 was met
// where the record begins (the clean end of the data).
int32_t read_framed(FileObject *file, unsigned char *destination, int32_t n, bool *at_end = nullptr) {
    // Cleared at once, so the caller may trust the flag whatever code comes back.
    if (at_end != nullptr) *at_end = false;
    auto byte = [&]() { return fobj_getc(file); };
    if (n <= kChunk) {
        // A short record carries its length in front and behind. The end byte 130 cannot be
        // mistaken for a length, because lengths here stop at 128. Meeting it sets at_end and
        // still returns kErrLeadByte, so a caller that cares about a clean end must look at the
        // flag before the code.
        const int lead = byte();
        if (lead == kEndByte && at_end != nullptr) *at_end = true;
        if (lead < 0) return kErrShortRead;
        if (lead != n) return kErrLeadByte;
        if (n > 0 && fobj_read(file, destination, n) != n) return kErrShortRead;
        const int trail = byte();
        if (trail < 0) return kErrShortRead;
        return trail == n ? 0 : kErrTrailByte;
    }
    int32_t done = 0;
    // A record of 300 bytes comes as two chunks of 128 and a last one of 44, each with a byte
    // before and after it, 306 bytes in the file. A record of 256 has no last chunk.
    for (int32_t chunk = 0; chunk < n / kChunk; ++chunk) {
        const int lead = byte();
        if (lead < 0) return kErrShortRead;
        if (lead == kEndByte) {
            // Only in front of the first chunk does 130 mean a clean end; later it cuts a record
            // in two, and at_end stays false.
            if (chunk == 0 && at_end != nullptr) *at_end = true;
            return kErrEndInRecord;
        }
        if (fobj_read(file, destination + done, kChunk) != kChunk) return kErrShortRead;
        if (byte() < 0) return kErrShortRead;
        done += kChunk;
    }
    const int32_t rest = n % kChunk;
    if (rest != 0) {
        const int lead = byte();
        if (lead < 0) return kErrShortRead;
        if (lead == kEndByte) return kErrEndInRecord;
        if (fobj_read(file, destination + done, rest) != rest) return kErrShortRead;
        if (byte() < 0) return kErrShortRead;
    }
    return 0;
}

bool is_closing_line(const unsigned char *line) {
    // The first byte is left out of the test on purpose of the rule used in guess_layout: bytes 1
    // to 71 make a closing line, and the first byte is looked at separately there.
    return std::all_of(line + 1, line + kLineSize, [](unsigned char b) { return b == '$'; });
}

// ---- The layout guess and the old and v.8-11 dictionary ---------------------------------------

int32_t guess_layout(Environment *env, SystatInputState &s, int16_t out[3]) {
    FileObject *file = env->transfer.input_file;
    // Stays 0 for an old file, which tells read_dict_v8 that there is no format block to go back
    // to.
    s.block_end = 0;
    unsigned char b[kLineSize];
    // Without the leading 'K' the file is refused either way; the further reads only decide the
    // code, by whether the file is long enough to be something else.
    if (fobj_getc(file) != kMagic) {
        fobj_getc(file);
        return fobj_read(file, b, 67) == 67 ? kErrNotSystat : kErrFirstTrail;
    }
    const int lead = fobj_getc(file);
    if (lead < 0 || fobj_read(file, b, 6) != 6) return kErrFirstRecord;
    const int16_t a = static_cast<int16_t>(get_u16_le(b));
    const int16_t second = static_cast<int16_t>(get_u16_le(b + 2));
    const int16_t c = static_cast<int16_t>(get_u16_le(b + 4));
    s.c = c;
    if (fobj_getc(file) != 6) return kErrFirstTrail;
    // In an old file this first record already holds the variable count and the value size, and
    // the file now stands at the first name record.
    if (c > 0) {
        out[0] = a;
        out[1] = second;
        out[2] = c;
        return 0;
    }
    s.v12 = false;
    if (c == -103 || c == -104 || c == -3 || c == -4) {
        // The three output numbers stay unset in this case; open_v12 goes back to the start and
        // reads the head again with its full checks.
        s.v12 = true;
        send_message(env, kMsgInfo, "%s%s", "Info:\t",
                     c < -100 ? "Korrapin assumes that the input file is the SYSTAT v.12-13 compressed file"
                              : "Korrapin assumes that the input file is the SYSTAT v.12-13 uncompressed file");
        return 0;
    }
    if (c != 0) return kErrLayout;
    send_message(env, kMsgInfo, "%s%s", "Info:\t",
                 "Korrapin assumes that the input file is the SYSTAT v.8-11 uncompressed file");
    // The comment and format block: 72-byte lines up to the last of the closing '$' lines.
    if (const int32_t code = read_framed(file, b, kLineSize); code != 0) return code;
    for (;;) {
        // b holds the line read last. Lines are passed over until a closing one is found.
        if (!is_closing_line(b)) {
            if (const int32_t code = read_framed(file, b, kLineSize); code != 0) return code;
            continue;
        }
        // One closing line may be followed by another, so the next line is read as a trial. The
        // variable record behind the block is framed by 6, not 72, so the trial fails there and
        // that ends the loop. The seek back is needed in both cases, because the trial has used up
        // bytes.
        const int64_t after = fobj_tell64(file);
        if (after < 0) return kErrTell;
        s.block_end = after;
        const int32_t code = read_framed(file, b, kLineSize);
        if (fobj_seek64(file, after, SEEK_SET) != after) return kErrSeekBack;
        if (code != 0 || b[0] != '$') break;
        if (const int32_t again = read_framed(file, b, kLineSize); again != 0) return again;
    }
    // The record behind the block has the same three numbers as the first record of an old file,
    // so both layouts go on alike from here.
    if (const int32_t code = read_framed(file, b, 6); code != 0) return code;
    out[0] = static_cast<int16_t>(get_u16_le(b));
    out[1] = static_cast<int16_t>(get_u16_le(b + 2));
    out[2] = static_cast<int16_t>(get_u16_le(b + 4));
    return 0;
}

uint16_t numeric_type(const SystatInputState &s) { return s.value_size == 8 ? kTypeDouble : kTypeFloat; }

void set_label(Environment *env, Variable *v, const unsigned char *text, int32_t n, const char *prefix,
               int number) {
    // Converts the label through the input encoder. When no text comes back the variable simply
    // stays without a label.
    char *out = nullptr;
    int kind = 0;
    const int32_t length = enc_transcode(env, &env->transfer.input_encoders[0], text, n, &out, 0, 1, 0, 0, 4, 0,
                                         &kind, prefix, number, 0, nullptr);
    if (out == nullptr) return;
    // A negative length ends the text at its first byte. The stored length is then counted afresh,
    // so a NUL inside the text also ends the label.
    out[std::max(length, 0)] = '\0';
    v->label = out;
    v->label_length = static_cast<uint32_t>(std::strlen(out));
}

// The items of the format block: labels, widths, decimals, the date mark and the format names,
// which are matched once the whole block is read.
void read_format_items(Environment *env, SystatInputState &s, const std::vector<unsigned char> &run) {
    const auto size = static_cast<int64_t>(run.size());
    // Items start at byte 8; the number at byte 4 is the size of the item area behind that point.
    if (size < 8) return;
    const int64_t area = get_i32_le(run.data() + 4);
    std::vector<std::string> names(s.table.size());
    std::vector<bool> named(s.table.size(), false);
    int64_t at = 8;
    while (at - 8 < area && at + 4 <= size) {
        const int32_t tag = get_i32_le(run.data() + at);
        at += 4;
        if (tag == kTagEnd) break;
        if (at + 4 > size) break;
        const uint32_t n = get_u32_le(run.data() + at);
        at += 4;
        // The length n covers a 4-byte variable index and the data. Below 4 there is no room for
        // an index, so the item is passed over.
        if (n < 4) {
            at += n;
            continue;
        }
        // Compared in 64 bits, since n is an unsigned 32-bit number from the file and could wrap a
        // narrower sum.
        if (at + int64_t{n} > size) break;
        const int32_t index = get_i32_le(run.data() + at);
        const unsigned char *data = run.data() + at + 4;
        const uint32_t length = n - 4;
        // The position moves to the next item before this one is looked at, so skipping an item
        // below cannot stall the loop. A width item with n = 8 takes 16 bytes: tag, length, index
        // and a 4-byte width.
        at += n;
        if (length == 0 || tag < 2 || index < 0 || static_cast<size_t>(index) >= s.table.size()) continue;
        Variable *v = s.table[static_cast<size_t>(index)];
        switch (tag) {
            case kTagLabel:
                set_label(env, v, data, static_cast<int32_t>(length), "Error encoding input variable label, ",
                          index + 1);
                if (v->label != nullptr)
                    send_message(env, kMsgInfo, "%s%s[%s]%s[%s]%s", "Info:\t", "Comment ",
                                 static_cast<const char *>(v->label), " for the variable ",
                                 static_cast<const char *>(v->name), " will be used as var. label.");
                break;
            case kTagFormatName:
                // Only kept for now: whether the name matters depends on the date mark, which may
                // come later in the block.
                names[static_cast<size_t>(index)].assign(reinterpret_cast<const char *>(data), length);
                named[static_cast<size_t>(index)] = true;
                break;
            case kTagWidth:
                if (length >= 4) v->print_width = static_cast<int16_t>(get_i32_le(data));
                break;
            case kTagDecimals:
                if (length >= 4) v->decimals = static_cast<uint8_t>(get_i32_le(data));
                break;
            case kTagDate:
                if (data[0] == 'D') v->type = kTypeDate;
                break;
            default:
                break;
        }
    }
    for (size_t i = 0; i < s.table.size(); ++i) {
        Variable *v = s.table[i];
        // A format name counts only for a variable with the date mark; for others the name is
        // ignored and they stay plain numbers or strings.
        if (!named[i] || v->type != kTypeDate) continue;
        std::string &name = names[i];
        // The name is stored with its terminating NUL.
        const size_t length = name.empty() ? 0 : name.size() - 1;
        // The native format ends at the first NUL or at kNativeFormatMax. The comparison below
        // uses the full name without its last byte: "hh:mm" is stored in 6 bytes, gives a length
        // of 5 and matches the time table.
        const size_t kept = std::min<size_t>(strnlen(name.c_str(), name.size()), kNativeFormatMax);
        std::memcpy(v->native_format, name.data(), kept);
        v->native_format[kept] = '\0';
        if (match_name(kV8Dates, name.c_str(), length)) continue;
        if (match_name(kV8Times, name.c_str(), length)) {
            v->type = kTypeTime;
            continue;
        }
        send_message(env, kMsgWarnings, "%s%s \"%s\" %s \"%s\". Data will be represented as numbers.", "Warning:",
                     "Korrapin has encountered unsupported format", static_cast<const char *>(v->native_format),
                     "assigned to the variable", static_cast<const char *>(v->name));
        // The date mark had changed the type, so the numeric type is put back, in the width that
        // this file stores.
        v->type = numeric_type(s);
    }
}

// Reads the name records first, where guess_layout left the file, and then returns to offset 9 for
// the comment and format block. That block refers to variables by index, so it can be used only
// once the table is filled.
int32_t read_dict_v8(Environment *env, SystatInputState &s) {
    TransferState &t = env->transfer;
    FileObject *file = t.input_file;
    // The block must consist of whole framed lines of 74 bytes: four lines from offset 9 end at 9
    // + 296 = 305. Otherwise the block is left unread and the names and data are still used.
    if (s.block_end > 0 && (s.block_end - kFirstRecordEnd) % kFramedLineSize != 0) {
        send_message(env, kMsgInfo, "%s%s.", "Info:\t",
                     "File header reported the wrong length of the format block, file comments and date/time "
                     "formats will be ignored");
        s.block_end = 0;
    }
    int number = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++number;
        s.table.push_back(v);
        unsigned char b[kNameRecordSize];
        if (const int32_t code = read_framed(file, b, kNameRecordSize); code != 0) return code;
        // A '$' anywhere in the 12 bytes marks a string variable.
        const bool string = std::memchr(b, '$', kNameRecordSize) != nullptr;
        char name[kNameRecordSize + 1];
        size_t n = 0;
        for (unsigned char c : b) {
            if (c == ' ' || c == '\0') continue;
            // The marks are dropped from the name: "CITY$" becomes CITY as a string, and "X(1)"
            // becomes X1 as a number. Blanks and NULs go as well.
            if (string ? c == '$' : (c == '(' || c == ')')) continue;
            name[n++] = static_cast<char>(c);
        }
        name[n] = '\0';
        var_set_name(env, v, name, n);
        v->selected = 1;
        v->print_width = 12;
        if (string) {
            v->type = kTypeString;
            v->input_width = kStringSize;
            // The 12 bytes are the code page's; converted to UTF-8 a character takes up to three.
            if (t.input_encoders[0].has_converter()) v->print_width = kStringSize * 3;
            ++s.string_count;
        } else {
            v->type = numeric_type(s);
            v->decimals = 2;
            v->input_width = s.value_size;
            ++s.numeric_count;
        }
    }
    if (s.block_end <= 0) return 0;

    // The file now stands at the first record. This offset is restored at the end, because
    // mark_data_start takes the position it finds.
    const int64_t back = fobj_tell64(file);
    if (back < 0) return kErrTell;
    if (fobj_seek64(file, kFirstRecordEnd, SEEK_SET) != kFirstRecordEnd) return kErrSeekBack;
    const int64_t lines = (s.block_end - kFirstRecordEnd) / kFramedLineSize;
    std::vector<unsigned char> block;
    int32_t result = 0;
    for (int64_t i = 0; i < lines; ++i) {
        unsigned char line[kLineSize];
        result = read_framed(file, line, kLineSize);
        // Lines read before a failure are still evaluated; the code is kept and returned at the
        // end.
        if (result != 0) break;
        block.insert(block.end(), line, line + kLineSize);
    }
    std::string comment;
    bool commented = false;
    std::vector<unsigned char> run;
    for (size_t at = 0; at + kLineSize <= block.size(); at += kLineSize) {
        const unsigned char *line = block.data() + at;
        if (is_closing_line(line)) break;
        // A NUL behind the first byte tells binary items from text lines, so the comment ends at
        // the first such line.
        if (std::memchr(line + 1, '\0', kLineSize - 1) != nullptr) {
            // The format block runs from its first binary line to the closing line.
            for (size_t end = at; end + kLineSize <= block.size() && !is_closing_line(block.data() + end);
                 end += kLineSize)
                run.insert(run.end(), block.data() + end, block.data() + end + kLineSize);
            break;
        }
        if (!commented) {
            send_message(env, kMsgInfo, "%s%s.", "Info:\t", "Input SYSTAT v.8-11 file contains file comments");
            commented = true;
        }
        // Trailing blanks of the fixed 72-byte line are cut, but at least one byte stays.
        size_t n = kLineSize;
        while (n > 1 && line[n - 1] == ' ') --n;
        comment.append(reinterpret_cast<const char *>(line), n);
    }
    read_format_items(env, s, run);
    if (commented) t.file_label = mem_strndup(env, comment.data(), strnlen(comment.data(), comment.size()));
    if (fobj_seek64(file, back, SEEK_SET) != back) return kErrSeekBack;
    return result;
}

// ---- v.12-13 ---------------------------------------------------------------------------------

// Bytes of a UTF-16LE text within n bytes: up to its first NUL unit.
int32_t utf16_bytes(const unsigned char *p, int32_t n) {
    // Steps by whole units, so a single zero byte, as in the high half of a Latin letter, does not
    // end the text. The bytes 41 00 42 00 00 00 give 4. An odd last byte is left out.
    int32_t i = 0;
    while (i + 1 < n && (p[i] != 0 || p[i + 1] != 0)) i += 2;
    return i;
}

// A UTF-16LE text converted to UTF-8 in the general arena ("" when empty).
std::string from_utf16(Environment *env, const unsigned char *p, int32_t n, const char *prefix, int number) {
    // An empty result can mean an empty text or a failed conversion; callers treat both as no
    // text.
    const int32_t bytes = utf16_bytes(p, n);
    if (bytes == 0) return {};
    char *out = nullptr;
    int kind = 0;
    const int32_t length = enc_transcode(env, &env->transfer.input_encoders[0], p, bytes, &out, 0, 1, 0, 0, 4, 0,
                                         &kind, prefix, number, 0, nullptr);
    if (out == nullptr || length <= 0) return {};
    return std::string(out, strnlen(out, static_cast<size_t>(length)));
}

// Cuts a UTF-8 text to at most limit bytes, on a character boundary.
void cut_utf8(std::string &text, size_t limit) {
    if (text.size() <= limit) return;
    // text[n] is the first byte to be dropped. While it is a continuation byte the cut would split
    // a character, so it moves back to the lead byte. The bytes 61 C3 A9 with a limit of 2 are cut
    // to 61 alone.
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    text.resize(n);
}

int32_t read_v12_head(Environment *env, SystatInputState &s) {
    FileObject *file = env->transfer.input_file;
    // 9 bytes for the magic and the framed first record, and 8 more that hold the decoded length
    // in a compressed file or the start of the content in a plain one.
    unsigned char b[kCodedStart];
    if (fobj_seek64(file, 0, SEEK_SET) != 0 || fobj_read(file, b, kCodedStart) != kCodedStart) return -2;
    if (b[0] != kMagic) return kErrHeadMagic;
    if (b[1] != 6) return kErrHeadLength;
    const auto a = static_cast<int16_t>(get_u16_le(b + 2));
    if (a < 0 || a > 30) return kErrHeadA;
    const auto second = static_cast<int16_t>(get_u16_le(b + 4));
    if (second < 0 || second > 2) return kErrHeadB;
    const auto c = static_cast<int16_t>(get_u16_le(b + 6));
    if (b[8] != 6) return kErrHeadTrail;
    if (c != 0 && c != -3 && c != -4 && c != -103 && c != -104) return kErrHeadC;
    s.c = c;
    s.compressed = c == -103 || c == -104;
    // In a plain file the content begins here with the kind of the file. In a coded one these
    // bytes belong to the length, so the kind is not known until the header block has been
    // decoded.
    if (!s.compressed && get_u16_le(b + 9) > 6) return kErrHeadKind;
    if (s.compressed) {
        s.content_length = static_cast<int64_t>(get_u64_le(b + 9));
        // The length is read as unsigned and turned into a signed number; from 2^63 upward it
        // comes out negative and is refused before anything is sized by it.
        if (s.content_length < 0) return kErrContentLength;
        s.content_total = s.content_length;
    } else {
        s.content_total = s.file_size - kFirstRecordEnd;
    }
    s.content_at = 0;
    // A plain file is read on from here. For a coded one start_decoder makes its own seek.
    if (fobj_seek64(file, kFirstRecordEnd, SEEK_SET) != kFirstRecordEnd) return kErrSeekBack;
    return 0;
}

int32_t read_v12_variable(Environment *env, SystatInputState &s, Variable *v, int number) {
    // The entry and then its tail go into the same buffer. Name, label and kind must therefore be
    // taken out before the tail is read over the start of the entry.
    unsigned char *e = s.work.data();
    if (const int32_t code = read_bytes(env, s, e, kEntrySize); code != 0) return kErrVariableEntry;
    std::string name = from_utf16(env, e + kEntryName, kEntryNameSize, "Error encoding input variable name, ", number);
    cut_utf8(name, kVarNameMax);
    std::string label =
        from_utf16(env, e + kEntryLabel, kEntryTextSize, "Error encoding input variable label, ", number);
    // The longer comment stands in for the label only when the label is empty, and the user is
    // told so.
    if (label.empty()) {
        label = from_utf16(env, e + kEntryComment, kEntryTextSize, "Error encoding input variable label, ", number);
        if (!label.empty())
            send_message(env, kMsgInfo, "%s%s[%s]%s[%s]%s", "Info:\t", "Comment ", label.c_str(), " for the variable ",
                         name.c_str(), " will be used as var. label.");
    }
    const unsigned char kind = e[kEntryKind];
    v->selected = 1;
    if (kind == 1) {
        v->type = kTypeDouble;
        v->print_width = 8;
        v->input_width = 8;
        v->decimals = 0;
        ++s.numeric_count;
    } else if (kind == 2) {
        v->type = kTypeString;
        v->print_width = static_cast<int32_t>(s.string_width);
        v->input_width = s.string_width;
        ++s.string_count;
        // String names carry a closing '$' in the file. It is taken off unless it is the whole
        // name.
        if (name.size() > 1 && name.back() == '$') name.pop_back();
    } else {
        return kErrVariableKind;
    }
    var_set_name(env, v, name.c_str(), name.size());
    if (!label.empty()) {
        v->label = mem_strndup(env, label.data(), label.size());
        v->label_length = static_cast<uint32_t>(label.size());
    }
    // The tail has to be read even where nothing in it is used, or the next entry would start at
    // the wrong byte. A string entry takes 4646 + 130 bytes, a numeric one 4646 + 133.
    if (kind == 2) return read_bytes(env, s, e, kStringTail);
    if (const int32_t code = read_bytes(env, s, e, kNumericTail); code != 0) return code;
    std::string format =
        from_utf16(env, e, kFormatNameBytes, "Error encoding input variable format, ", number);
    cut_utf8(format, 32);
    // The type was set to double above, so a variable without a format, or with one not in the
    // tables, is delivered as a plain number.
    if (format.empty()) return 0;
    const size_t kept = std::min<size_t>(format.size(), kNativeFormatMax);
    std::memcpy(v->native_format, format.data(), kept);
    v->native_format[kept] = '\0';
    if (match_name(kV12Times, format.c_str(), format.size()))
        v->type = kTypeTime;
    else if (match_name(kV12DateTimes, format.c_str(), format.size()))
        v->type = kTypeDateTime;
    else if (match_name(kV12Dates, format.c_str(), format.size()))
        v->type = kTypeDate;
    else
        send_message(env, kMsgWarnings, "%s%s \"%s\" %s \"%s\". Data will be represented as numbers.", "Warning:",
                     "Korrapin has encountered unsupported format", format.c_str(), "assigned to the variable",
                     static_cast<const char *>(v->name));
    return 0;
}

// The smallest label entry: 8 count bytes, a value-text length, a label length with one unit
// and the flag byte.
constexpr int64_t kLabelEntryMin = 8 + 4 + 4 + 2 + 1;

// Reads one label set completely, also when it is dropped, because the next set follows directly.
// The 13 bytes of its head are the variable index (4), the kind (1) and the number of entries (8).
int32_t read_v12_label_set(Environment *env, SystatInputState &s) {
    unsigned char head[13];
    if (const int32_t code = read_bytes(env, s, head, 13); code != 0) return kErrLabelSet;
    const int32_t index = get_i32_le(head);
    const bool numeric_set = head[4] == 1;
    const auto count = static_cast<int64_t>(get_u64_le(head + 5));
    if (index < 0 || index >= s.variable_total) return kErrLabelSetIndex;
    // The count is held against the content before memory is taken for it. With 190 bytes left
    // there can be at most 10 entries of 19 bytes.
    if (count < 0 || count > s.content_left() / kLabelEntryMin) return kErrLabelSet;
    Variable *v = s.table[static_cast<size_t>(index)];
    // A set whose kind does not fit its variable is read and dropped: its values would be read
    // as the other kind.
    const bool fits = numeric_set == (v->type != kTypeString);
    // label_count is a 16-bit field, so at most 65535 labels are stored; entries beyond that are
    // still read and then passed over.
    const int64_t room = std::min<int64_t>(count, UINT16_MAX);
    auto *labels = static_cast<ValueLabel *>(
        mem_alloc(env, sizeof(ValueLabel) * static_cast<uint64_t>(std::max<int64_t>(room, 1)), 1, kTagValueLabels));
    int64_t kept = 0;
    bool reported = false;
    // Starts as true for a set that does not fit, which silences the message for single entries
    // inside it.
    bool wrong_type = !fits;
    int32_t result = 0;
    std::vector<unsigned char> text;
    // Says once per set that labels were simplified, however many entries are concerned.
    auto one_to_one = [&]() {
        if (reported) return;
        reported = true;
        send_message(env, kMsgWarnings, "%s%s[%s] %s", "Warning:", "Some value label for the variable",
                     static_cast<const char *>(v->name),
                     "have been ignored, because Korrapin supports only \"one-to-one\" type of value labels.");
    };
    for (int64_t i = 0; i < count; ++i) {
        result = 0;
        unsigned char b[8];
        if (read_bytes(env, s, b, 8) != 0) return kErrLabelHead;
        int64_t m = numeric_set ? static_cast<int64_t>(get_u64_le(b)) : 1;
        // The division keeps (m - 1) * 8 from overflowing and leaves room for the 4-byte text
        // length that must follow the values.
        if (numeric_set && (m < 1 || m > (s.content_left() - 4) / 8)) return kErrValueCount;
        // One label for several values is kept for the first value: with m = 3, 8 bytes are read
        // and 16 skipped.
        if (m >= 2) one_to_one();
        double value = 0;
        if (numeric_set) {
            if (read_bytes(env, s, b, 8) != 0 || skip_bytes(env, s, (m - 1) * 8) != 0) return kErrValueCount;
            value = get_f64_le(b);
        }
        if (read_bytes(env, s, b, 4) != 0) return kErrValueCount;
        const int32_t t_units = get_i32_le(b);
        if (t_units < 0 || int64_t{t_units} * 2 > s.content_left()) return kErrValueText;
        // Once the array is full kept equals room, and the index is held at the last element so
        // that the reference stays valid. The test on kept further down prevents a write through
        // it then.
        ValueLabel &entry = labels[std::min<int64_t>(kept, room - 1 < 0 ? 0 : room - 1)];
        char *value_text = nullptr;
        int32_t value_length = 0;
        if (t_units > 0) {
            text.resize(static_cast<size_t>(t_units) * 2);
            if (read_bytes(env, s, text.data(), static_cast<int64_t>(text.size())) != 0) return kErrValueText;
            const std::string converted = from_utf16(env, text.data(), static_cast<int32_t>(text.size()),
                                                     "Error encoding input value value, ", index + 1);
            // In a numeric set the entry's value is the double read above; a text beside it is
            // reported once and not stored.
            if (numeric_set) {
                if (!converted.empty() && !wrong_type) {
                    wrong_type = true;
                    send_message(env, kMsgWarnings, "%s%s[%s] %s", "Warning:", "Value label for the variable",
                                 static_cast<const char *>(v->name), "has wrong type.");
                }
            } else {
                value_text = mem_strndup(env, converted.data(), converted.size());
                value_length = static_cast<int32_t>(converted.size());
            }
        }
        if (read_bytes(env, s, b, 4) != 0) return kErrLabelHead;
        const int32_t l_units = get_i32_le(b);
        if (l_units <= 0) {
            result = kErrLabelLength;
            continue;
        }
        if (int64_t{l_units} * 2 > s.content_left()) return kErrLabelText;
        text.resize(static_cast<size_t>(l_units) * 2);
        if (read_bytes(env, s, text.data(), static_cast<int64_t>(text.size())) != 0) return kErrLabelText;
        const std::string label = from_utf16(env, text.data(), static_cast<int32_t>(text.size()),
                                             "Error encoding input value label, ", index + 1);
        unsigned char flag = 0;
        if (read_bytes(env, s, &flag, 1) != 0) return kErrLabelFlag;
        // An entry with the flag set does not label a single value and is left out. The flag is
        // the last byte of an entry, so the stream stands at the next one.
        if (flag != 0) {
            one_to_one();
            continue;
        }
        // Nothing may leave the loop body before the whole entry has been read, which is why this
        // test comes so late.
        if (!fits || kept >= room) continue;
        if (numeric_set) {
            entry.value = value;
            entry.value_length = 0;
        } else {
            entry.value_text = value_text != nullptr ? value_text : mem_strndup(env, "", 0);
            entry.value_length = value_length;
        }
        entry.label = mem_strndup(env, label.data(), label.size());
        entry.label_length = static_cast<int32_t>(label.size());
        ++kept;
    }
    if (!fits) {
        if (!wrong_type || numeric_set)
            send_message(env, kMsgWarnings, "%s%s[%s] %s", "Warning:", "Value label for the variable",
                         static_cast<const char *>(v->name), "has wrong type.");
        return result;
    }
    v->labels = labels;
    // The cast loses nothing, as kept cannot exceed room, which is at most 65535.
    v->label_count = static_cast<uint16_t>(kept);
    v->missing_label_count = 0;
    if (kept > 0) v->label_set_name = intern_name(env, v->name);
    return result;
}

// Follows the content stream in order: header block, variable entries, their count, 8 bytes per
// variable, the records, and the label sets behind them. To reach the labels it passes over all
// records, so the first record read has to rewind.
int32_t read_dict_v12(Environment *env, SystatInputState &s) {
    TransferState &t = env->transfer;
    s.work.assign(kEntrySize, 0);
    unsigned char *h = s.work.data();
    if (read_bytes(env, s, h, kHeaderBlockSize) != 0) return kErrHeaderBlock;
    const uint16_t kind = get_u16_le(h + kHeadKind);
    // Only kind 1 holds cases by variables. Kinds 2 to 6 are named to the user and refused, any
    // other is refused without a name.
    if (kind != 1) {
        static constexpr const char *kKinds[] = {"The input file is a SSCP file.",
                                                 "The input file is a Covariance file.",
                                                 "The input file is a Correlation file.",
                                                 "The input file is a Dissimilarity file.",
                                                 "The input file is a Similarity file."};
        if (kind >= 2 && kind <= 6) send_message(env, kMsgWarnings, "%s%s", "Warning:", kKinds[kind - 2]);
        return kErrNotRectangular;
    }
    s.cases = static_cast<int64_t>(get_u64_le(h + kHeadCases));
    s.variable_total = static_cast<int64_t>(get_u64_le(h + kHeadVariables));
    const auto again = static_cast<int64_t>(get_u64_le(h + kHeadVariablesAgain));
    // Every variable takes an entry of at least 4776 bytes.
    constexpr int64_t kEntryMin = kEntrySize + kStringTail;
    // The counts are bounded here before the list is allocated and before they enter products.
    // With 9700 bytes left at most 2 variables are possible, since 9700 / 4776 is 2.
    if (s.cases < 0 || s.cases > INT32_MAX || s.variable_total < 0 ||
        s.variable_total > s.content_left() / kEntryMin)
        return kErrCounts;
    // Marks the pass as not begun.
    s.remaining = s.cases;
    if (h[kHeadComment] != 0 || h[kHeadComment + 1] != 0) {
        const std::string comment = from_utf16(env, h + kHeadComment, kHeadCommentSize,
                                               "Error encoding input file label, ", 0);
        // from_utf16 has already made the text UTF-8, and the flag records that.
        t.input_encoders[0].flags |= ENC_LABEL_IS_UTF8;
        t.file_label = mem_strndup(env, comment.data(), comment.size());
        send_message(env, kMsgInfo, "%s%s.", "Info:\t", "Input SYSTAT file contains file comments");
    }
    // Bytes of every string field: a fixed 512 in the -3 and -103 layouts, otherwise two per unit
    // and two for the closing NUL. 12 units give 26 bytes, and the largest count of 255 gives 512
    // again.
    s.string_width = s.c == -3 || s.c == -103 ? 512u : 2u * h[kHeadStringUnits] + 2u;
    t.input_case_count = static_cast<int32_t>(s.cases);
    var_list_alloc(env, static_cast<int32_t>(s.variable_total));
    s.table.clear();
    int number = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++number;
        if (const int32_t code = read_v12_variable(env, s, v, number); code != 0) return code;
        s.table.push_back(v);
    }
    unsigned char b[8];
    if (read_bytes(env, s, b, 8) != 0) return kErrHeaderBlock;
    const auto count = static_cast<int64_t>(get_u64_le(b));
    // The number of variables stands in the file three times. A difference means that the entries
    // were not read in step with the stream.
    if (count != s.variable_total || again != s.variable_total) return kErrCountsDisagree;
    if (skip_bytes(env, s, 8 * s.variable_total) != 0) return 12;
    // The mark must be set between the 8-byte items and the skip over the records; in a coded file
    // there is no other way back to this point than the snapshot.
    if (const int32_t code = mark_data_start(env, s); code != 0) return code;
    const int64_t length = s.string_count * s.string_width + s.numeric_count * 8;
    if (length < 1 || length > INT32_MAX - 64) return kErrEmptyRecord;
    s.record_length = static_cast<int32_t>(length);
    // Dividing avoids a product that could overflow, and proves that length * cases fits into what
    // is left. With 1000 bytes left and 30 cases a record may have up to 33 bytes.
    if (s.cases > 0 && length > s.content_left() / s.cases) return kErrSkipData;
    // In a compressed file this decodes the records once just to reach the label sets; the first
    // pass decodes them again from the snapshot.
    if (skip_bytes(env, s, length * s.cases) != 0) return kErrSkipData;
    if (read_bytes(env, s, b, 8) != 0) return kErrLabelSetCount;
    const auto sets = static_cast<int64_t>(get_u64_le(b));
    // Each set has at least its 13-byte head.
    if (sets < 0 || sets > s.content_left() / 13) return kErrLabelSetCount;
    if (sets > 0) t.value_labels_present = 1;
    for (int64_t i = 0; i < sets; ++i)
        if (const int32_t code = read_v12_label_set(env, s); code != 0) return code;
    // The dictionary is done with the buffer, which now becomes the record buffer.
    s.work.assign(static_cast<size_t>(s.record_length), 0);
    return 0;
}

int32_t open_v12(Environment *env, int64_t file_size) {
    TransferState &t = env->transfer;
    // The state is made anew here, so the flag and the file size have to be set again; the size
    // comes in by value for that reason.
    auto &s = make_state<SystatInputState>(t.input_state);
    s.v12 = true;
    s.file_size = file_size;
    if (const int32_t code = read_v12_head(env, s); code != 0) return dictionary_failure(env, code);
    t.file_input_encoding = mem_strndup(env, "UTF-16LE", 8);
    // Names are converted here; the core must not convert them again.
    if (enc_open_input(env, ENC_FROM_MODULE | ENC_KEEP_INPUT_NAMES) != 0) return dictionary_failure(env, kErrEncoder);
    // A plain file must at least be longer than one variable entry. A compressed file can be small
    // and still decode to more, so the test leaves it out.
    if (!s.compressed && s.file_size < kEntrySize) return dictionary_failure(env, kErrShortFile);
    if (const int32_t code = read_dict_v12(env, s); code != 0) return dictionary_failure(env, code);
    t.variable_count = static_cast<int32_t>(s.variable_total);
    return 0;
}

// ---- Records ---------------------------------------------------------------------------------

int32_t record_failure(Environment *env, int32_t code, int64_t record) {
    // Record numbers count from 1. The -2 returned below tells damage from the -1 that marks the
    // end of the data.
    send_message(env, kMsgErrors, "Error:\tThe SYSTAT file %s is damaged or cut short in record %lld.",
                 static_cast<const char *>(env->transfer.input_path), static_cast<long long>(record));
    report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 1);
    return -2;
}

void put_number(unsigned char *record, Variable *v, double value, bool missing) {
    v->missing_now = missing ? 1 : 0;
    // A missing value leaves the earlier bytes in the field, so missing_now alone says that there
    // is no value. Eight bytes are written even for a float variable, whose value was widened
    // before.
    if (!missing) std::memcpy(record + v->offset, &value, 8);
}

int32_t read_record_v12(Environment *env, SystatInputState &s) {
    TransferState &t = env->transfer;
    // At the end the counter is set back, so the call after the -1 starts a new pass. A file
    // without cases gives -1 on each call.
    if (s.remaining <= 0) {
        s.remaining = s.cases;
        return -1;
    }
    if (s.remaining == s.cases) {
        if (rewind_data(env, s) != 0) return record_failure(env, kErrRegainStart, 1);
    }
    // Taken before the counter goes down, so the first case is number 1.
    const int64_t number = s.cases - s.remaining + 1;
    --s.remaining;
    unsigned char *r = s.work.data();
    if (const int32_t code = read_bytes(env, s, r, s.record_length); code != 0) {
        // After a failure a later call begins again at the first case instead of reading on from a
        // broken position.
        s.remaining = s.cases;
        return record_failure(env, code, number);
    }
    const unsigned char *p = r;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (v->type == kTypeString) {
            if (v->selected) {
                unsigned char *field = t.record_buffer + v->offset;
                const uint32_t room = record_string_room(env, v);
                // Two bytes are kept back for the UTF-16 NUL, and the even count keeps units
                // whole. A field of 26 bytes with room for 20 copies 18. The text stays UTF-16LE
                // here.
                const uint32_t n = room >= 2 ? std::min<uint32_t>(v->input_width, room - 2) & ~1u : 0;
                std::memcpy(field, p, n);
                if (room >= 2) field[n] = field[n + 1] = 0;
                // A string that begins with a NUL unit is empty and counts as missing.
                v->missing_now = p[0] == 0 && p[1] == 0 ? 1 : 0;
            }
            // The source moves on for unselected variables too, since fields lie in variable order
            // without gaps.
            p += s.string_width;
            continue;
        }
        if (v->selected) {
            const uint64_t bits = get_u64_le(p);
            double value = std::bit_cast<double>(bits);
            // Dates with or without a time are moved by one day: a stored 1.0 becomes 2.0. Pure
            // times stay as they are.
            if (v->type == kTypeDate || v->type == kTypeDateTime) value += 1.0;
            // Missing is decided on the stored bits, which the shift of the value has not touched.
            put_number(t.record_buffer, v, value, bits == kMissingV12);
        }
        p += 8;
    }
    return 0;
}

}  // namespace

int32_t syd_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    FileObject *file = t.input_file;
    // Stays 0 until a count has been read and checked, so a failed dictionary does not show
    // variables.
    t.variable_count = 0;
    if (file == nullptr) return dictionary_failure(env, 46);
    auto &s = make_state<SystatInputState>(t.input_state);
    // The size is found by going to the end, and the position is then restored because
    // guess_layout expects the 'K' at the point where the caller left the file.
    const int64_t at = fobj_tell64(file);
    if (at < 0) return dictionary_failure(env, kErrTell);
    if (fobj_seek64(file, 0, SEEK_END) < 0) return dictionary_failure(env, kErrSeekEnd);
    s.file_size = fobj_tell64(file);
    if (s.file_size < 0) return dictionary_failure(env, kErrTellEnd);
    if (fobj_seek64(file, at, SEEK_SET) != at) return dictionary_failure(env, kErrSeekBack);

    int16_t head[3] = {};
    if (const int32_t code = guess_layout(env, s, head); code != 0) return dictionary_failure(env, code);
    if (s.v12) return open_v12(env, s.file_size);

    // The third number of the variable record is 2 for doubles; with any other value the numbers
    // are taken as singles.
    s.value_size = head[2] == 2 ? 8 : 4;
    // Files before version 12 name no code page: SYSTAT for Windows wrote the Windows one.
    if (enc_open_input_code_page(env, "CP1252", 0) != 0) return dictionary_failure(env, kErrEncoder);
    // Every variable takes a 14-byte name record.
    if (head[0] < 1 || head[0] > (s.file_size - fobj_tell64(file)) / (kNameRecordSize + 2))
        return dictionary_failure(env, kErrEmptyRecord);
    t.variable_count = head[0];
    var_list_alloc(env, head[0]);
    if (const int32_t code = read_dict_v8(env, s); code != 0) return dictionary_failure(env, code);
    const int64_t length = s.numeric_count * s.value_size + s.string_count * kStringSize;
    if (length < 1) return dictionary_failure(env, kErrEmptyRecord);
    // The cast is within range: the count comes from a 16-bit number, so at most 32767 variables
    // of 12 bytes make 393204.
    s.record_length = static_cast<int32_t>(length);
    // read_dict_v8 leaves the file at the first record, and nothing may be read between the two
    // calls.
    if (const int32_t code = mark_data_start(env, s); code != 0) return dictionary_failure(env, code);
    s.work.assign(static_cast<size_t>(length) + 56, 0);
    return 0;
}

int32_t syd_read_record(Environment *env) {
    TransferState &t = env->transfer;
    SystatInputState *s = state_of(env);
    if (s == nullptr) return record_failure(env, kErrNoState, 0);
    if (s->v12) return read_record_v12(env, *s);
    FileObject *file = t.input_file;
    if (s->record_counter == 0 && fobj_seek64(file, s->data_start, SEEK_SET) != s->data_start) return -1;
    bool at_end = false;
    if (const int32_t code = read_framed(file, s->work.data(), s->record_length, &at_end); code != 0) {
        const int64_t number = s->record_counter + 1;
        // Set to 0 at the end of the data as well as after damage, so the next call seeks back to
        // the first record.
        s->record_counter = 0;
        // Only the end byte where a record begins ends the data; anything else is damage.
        if (at_end) return -1;
        return record_failure(env, code, number);
    }
    ++s->record_counter;
    // In these layouts the numbers of a record come first and the strings after them, whatever the
    // order of the variables. For double, string, double the numbers are at 0 and 16 bytes are
    // taken by them, the string is at 16 and the record has 28 bytes. Hence two pointers, each
    // moved only by its own kind.
    const unsigned char *numbers = s->work.data();
    const unsigned char *strings = numbers + s->numeric_count * s->value_size;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (v->type == kTypeString) {
            if (v->selected) {
                unsigned char *field = t.record_buffer + v->offset;
                size_t n = kStringSize;
                while (n > 0 && (strings[n - 1] == ' ' || strings[n - 1] == '\0')) --n;
                // Trailing blanks and NULs are gone by now; a NUL inside the text ends it too.
                n = strnlen(reinterpret_cast<const char *>(strings), n);
                // A single point stands for an empty string. Strings are delivered as empty, not
                // as missing.
                if (n == 1 && strings[0] == '.') n = 0;
                const uint32_t room = record_string_room(env, v);
                // One byte of the field is kept for the closing NUL, and with no room at all
                // nothing is written.
                n = std::min<size_t>(n, room > 0 ? room - 1 : 0);
                std::memcpy(field, strings, n);
                if (room > 0) field[n] = '\0';
                v->string_length = static_cast<uint32_t>(n);
                v->missing_now = 0;
            }
            strings += kStringSize;
            continue;
        }
        if (v->selected) {
            double value = 0;
            bool missing = false;
            if (s->value_size == 4) {
                const uint32_t bits = get_u32_le(numbers);
                // The bits are compared before the single is widened, as the pattern is defined
                // for the stored 4 bytes.
                missing = bits == kMissingSingle;
                value = static_cast<double>(std::bit_cast<float>(bits));
            } else {
                const uint64_t bits = get_u64_le(numbers);
                missing = bits == kMissingDouble;
                value = std::bit_cast<double>(bits);
            }
            // Dates count from 1899-12-31 in the file; times are durations.
            if (v->type == kTypeDate) value += 1.0;
            put_number(t.record_buffer, v, value, missing);
        }
        // Also for unselected variables, or the following numbers would be taken from the wrong
        // place.
        numbers += s->value_size;
    }
    return 0;
}

int32_t syd_restore_position(Environment *env) {
    SystatInputState *s = state_of(env);
    if (env->transfer.input_file == nullptr) return -112;
    if (s == nullptr) return -38;
    if (!s->v12) return 0;
    std::fill(s->work.begin(), s->work.end(), 0);
    // Makes the next record call rewind; the file itself is not moved here.
    s->remaining = s->cases;
    return 0;
}

int32_t syd_close_input(Environment *env) {
    // Releases the decoder, its block and the snapshot along with the state.
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
