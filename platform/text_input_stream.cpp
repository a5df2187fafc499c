/*
 * Reads text in a marked Unicode encoding or in one that a converter knows, and hands it out as
 * lines of UTF-8. Opening with an encoding name looks for a byte order mark, which settles unit
 * size, byte order and the start of the text; without a mark the stream opens a converter of its
 * own. Bytes then pass through the decoder and the line loop into the stream's line buffer, and
 * from there, converted where needed, to the caller. Decoder and loop share small lookahead fields
 * in the stream, so moving the file must clear them too. Unquoted line ends can also be found in
 * raw blocks: take the settings, cut a block at a whole line, split it, and send back the lines
 * that need conversion. The C functions at the end offer the reader over a caller's FILE.
 */
#include "platform/text_input_stream.h"

#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

// Line buffers double from here, so twelve doublings reach kMaxLineCapacity exactly: 16384 * 4096
// = 64 << 20.
constexpr uint32_t kInitialLineCapacity = 16384;
// hand_out_line wants 4 * n + 8 bytes for a line of n, so this first buffer serves lines of up to
// 16382 bytes before it is replaced.
constexpr uint32_t kOwnUtf8Capacity = 65536;
// A line that grows beyond this (a file without line ends, or an unmatched quote) is refused
// before it exhausts memory.
constexpr uint32_t kMaxLineCapacity = 64u << 20;

constexpr int kCtrlZ = 26;

// A name with this number anywhere in it, such as "CP65001", is opened as "utf-8" by tstream_open.
bool contains_65001(const char *s) { return s != nullptr && std::strstr(s, "65001") != nullptr; }

// The mark wins over the name the caller gave. The message is sent only when the two differ,
// ignoring case: a stream opened as "utf-8" that carries the UTF-8 mark keeps its own name and
// stays quiet.
void set_detected(Environment *env, TextInputStream *s, const char *name, const char *message) {
    s->flags |= kStreamHasBom;
    if (s->encoding == nullptr || ::strcasecmp(s->encoding, name) != 0) {
        s->encoding = name;
        send_message(env, kMsgInfo, "%s", message);
    }
}

// The marks and what they decide, shared by the file and memory variants. next(i) answers byte i of
// the text or -1 at its end; memory says which message texts and which FF FE rule apply.
template <class Next>
int detect_marks(Environment *env, TextInputStream *s, Next next, bool memory) {
    // Only two bytes are asked for at first. The file variant reads on demand, so the third and
    // fourth are fetched only when the first two leave the answer open.
    const int b0 = next(0), b1 = next(1);
    if (b0 == 0xEF) {
        if (b1 != 0xBB) return -418;
        s->unit_size = 1, s->byte_order = 2, s->data_start = 3;
        set_detected(env, s, "UTF-8",
                     memory ? "Info:\tBOM (Byte Order Mark) was detected, the used encoding is UTF-8."
                            : "Info:\tBOM (Byte Order Mark) was detected, the file encoding is UTF-8.");
        return 0;
    }
    if (b0 == 0xFF) {
        if (b1 != 0xFE) return -420;
        const int b2 = next(2);
        if (b2 < 0) return -419;
        // FF FE begins both little-endian marks, and the third byte tells them apart in a file: FF
        // FE 41 gives UTF-16LE with the text at offset 2, FF FE 00 gives UTF-32LE with the text at
        // offset 4. In memory the answer is UTF-16LE whatever follows.
        if (b2 != 0 || memory) {
            s->unit_size = 2, s->byte_order = 2, s->data_start = 2;
            set_detected(env, s, "UTF-16LE",
                         memory ? "Info:\tBOM (Byte Order Mark) was detected, the used encoding is UTF-16LE."
                                : "Info:\tBOM (Byte Order Mark) was detected, the file encoding is UTF-16LE.");
        } else {
            s->unit_size = 4, s->byte_order = 2, s->data_start = 4;
            set_detected(env, s, "UTF-32LE", "Info:\tBOM (Byte Order Mark) was detected, the file encoding is UTF-32LE.");
        }
        return 0;
    }
    if (b0 == 0xFE) {
        if (b1 != 0xFF) return -421;
        s->unit_size = 2, s->byte_order = 1, s->data_start = 2;
        set_detected(env, s, "UTF-16BE",
                     memory ? "Info:\tBOM (Byte Order Mark) was detected, the used encoding is UTF-16BE."
                            : "Info:\tBOM (Byte Order Mark) was detected, the file encoding is UTF-16BE.");
        return 0;
    }
    if (b0 == 0 && b1 == 0) {
        const int b2 = next(2);
        if (b2 < 0) return -422;
        if (b2 != 0xFE) return -434;
        const int b3 = next(3);
        if (b3 < 0) return -1;
        if (b3 != 0xFF) return -423;
        s->unit_size = 4, s->byte_order = 1, s->data_start = 4;
        set_detected(env, s, "UTF-32BE",
                     memory ? "Info:\tBOM was detected, the used encoding is UTF-32BE."
                            : "Info:\tBOM was detected, the file encoding is UTF-32BE.");
        return 0;
    }
    if (env->transfer.optimize_state != nullptr && (env->transfer.input_encoders[0].flags & ENC_PREPASS))
        send_message(env, kMsgInfo, "%sBOM (Byte Order Mark) was not detected, the user defined / system default encoding will be used.",
                     "Info:\t");
    return 0;
}

// ---- Bytes of the file, decoded --------------------------------------------------------------

// Positions the file; a successful move forgets an earlier end of file.
void reposition(FileObject *f, int64_t offset) {
    if (fobj_seek64(f, offset, SEEK_SET) >= 0) f->error_bits &= kFileIncompleteOutput;
}

// The end of the file is read off these sticky bits, not off a returned value. They stay set until
// reposition() clears them, so a stream that has ended keeps answering -1.
bool at_end(const FileObject *f) { return (f->error_bits & (kFileErrorGetc | kFileErrorRead)) != 0; }

int32_t raw_byte(TextInputStream *s) {
    int32_t c = fobj_getc(s->file);
    return at_end(s->file) ? -1 : c;
}

// Assembles one unit of unit_size bytes, or answers -1 at the end. Byte order 2 puts the first
// byte lowest, any other order puts it highest: 41 00 is 0x0041 under order 2 and 0x4100
// otherwise. A unit cut short by the end of the file is dropped.
int32_t read_unit(TextInputStream *s) {
    if (s->lookahead_unit >= 0) {
        int32_t u = s->lookahead_unit;
        s->lookahead_unit = -1;
        return u;
    }
    uint32_t u = 0;
    for (uint32_t i = 0; i < s->unit_size; ++i) {
        int32_t b = raw_byte(s);
        if (b < 0) return -1;
        u = s->byte_order == 2 ? u | (static_cast<uint32_t>(b) << (8 * i)) : (u << 8) | static_cast<uint32_t>(b);
    }
    // Without the cap a UTF-32 unit of 0x80000000 or more would turn negative and pass for the end
    // of the text. Capped, it is still above 0x10FFFF, so next_byte sends it to bad_unit.
    return u > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(u);  // beyond Unicode either way
}

// The substitute for text that cannot be converted; ASCII, so that it is valid UTF-8 itself.
unsigned char substitute_byte(const Environment *env) {
    // Zero, negative and non-ASCII settings fall back to the underscore.
    const int64_t c = env->option_slots[kSlotEncSubChar];
    return c > 0 && c < 128 ? static_cast<unsigned char>(c) : '_';
}

// A UTF-16 unit without its partner or a UTF-32 unit beyond Unicode: an encoding error under the
// environment's policy. Answers the substitute character.
uint32_t bad_unit(TextInputStream *s) {
    Environment *env = s->env;
    // A reference into the environment: the count runs down across all streams that share it, not
    // per stream or per line.
    int64_t &budget = env->option_slots[kSlotEncErrorLimit];
    const int64_t before = budget;
    const char *what = "Invalid UTF-16 or UTF-32 character in the text input, line ";
    char message[96];
    std::snprintf(message, sizeof message, "%s%u,", what, s->line_number);
    if (env->option_slots[kSlotEncErrors] != 1) enc_report_error(env, kEncStopped, message, nullptr, -1, before);
    if (budget == 0) enc_report_error(env, kEncBudgetSpent, message, nullptr, -1, before);
    // A positive budget of 2 drops to 1 at the first bad unit, which is substituted, and to 0 at
    // the second, which is reported as spent. A negative budget means no limit: it only moves
    // further from zero, and stops at INT32_MIN so that it keeps a 32-bit value.
    if (budget > 0) --budget;
    else if (budget < 0 && budget > INT32_MIN) --budget;
    if (budget == 0) enc_report_error(env, kEncBudgetSpent, message, nullptr, -1, before);
    enc_report_error(env, kEncSubstituted, message, nullptr, -1, before);
    s->line_substituted = 1;
    return substitute_byte(env);
}

// The next byte of the text as UTF-8, or -1 at the end.
int32_t next_byte(TextInputStream *s) {
    // Text of one-byte units is passed on undecoded, in whatever encoding it has; hand_out_line
    // converts the finished line. Wider units are turned into UTF-8 here, character by character.
    if (s->unit_size == 1) {
        if (s->pushed_byte >= 0) {
            int32_t c = s->pushed_byte;
            s->pushed_byte = -1;
            return c;
        }
        return raw_byte(s);
    }
    // The rest of a character already encoded goes out before the next unit is read.
    if (s->pending_index < s->pending_count) return s->pending[s->pending_index++];
    int32_t u = read_unit(s);
    if (u < 0) return -1;
    uint32_t cp = static_cast<uint32_t>(u);
    if (s->unit_size == 2 && cp >= 0xD800 && cp <= 0xDFFF) {
        if (cp <= 0xDBFF) {
            int32_t low = read_unit(s);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins a surrogate pair. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600, which leaves as the four bytes F0 9F 98 80.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
            } else {
                // The unit after a lone high surrogate is a character in its own right. It waits
                // in lookahead_unit and is the next one read_unit answers, so only the broken unit
                // is substituted.
                if (low >= 0) s->lookahead_unit = low;
                cp = bad_unit(s);
            }
        } else {
            cp = bad_unit(s);
        }
    } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = bad_unit(s);
    }
    s->pending_count = static_cast<uint32_t>(utf8_encode_char(s->pending, cp, 8));
    // The first byte is returned at once, so reading goes on at index 1.
    s->pending_index = 1;
    return s->pending[0];
}

// Takes back the byte that next_byte has just answered; there is room for one. For wider units it
// restarts the pending character, which is right only because the callers push back the first byte
// of a character: they look ahead just after a backslash or a CR, each a whole character. The end
// of the text, -1, is ignored.
void push_back(TextInputStream *s, int32_t c) {
    if (c < 0) return;
    if (s->unit_size == 1) s->pushed_byte = c;
    else s->pending_index = 0;
}

void store(TextInputStream *s, uint32_t &length, int32_t c) {
    if (c == 0) return;
    // Grows while one byte is still free, so that length stays below the capacity and
    // hand_out_line can write the closing NUL at line[n]. NUL bytes of the text are dropped above,
    // so the line holds no early terminator.
    if (length + 1 >= s->line_capacity) {
        uint32_t bigger = s->line_capacity * 2;
        // A null p comes from the size limit as well as from a failed realloc. In both cases
        // s->line still points to the old block, which tstream_close can free.
        auto *p = bigger <= kMaxLineCapacity ? static_cast<unsigned char *>(std::realloc(s->line, bigger)) : nullptr;
        if (p == nullptr) raise_fatal_error(s->env, "Out of memory for ASCII linebuffer - Check for unescaped quotes", nullptr);
        s->line = p;
        s->line_capacity = bigger;
    }
    s->line[length++] = static_cast<unsigned char>(c);
}

// Appends count bytes at once, growing the line as store() would byte by byte.
void store_run(TextInputStream *s, uint32_t &length, const unsigned char *bytes, uint32_t count) {
    while (length + count + 1 >= s->line_capacity) {
        uint32_t bigger = s->line_capacity * 2;
        auto *p = bigger <= kMaxLineCapacity ? static_cast<unsigned char *>(std::realloc(s->line, bigger)) : nullptr;
        if (p == nullptr) raise_fatal_error(s->env, "Out of memory for ASCII linebuffer - Check for unescaped quotes", nullptr);
        s->line = p;
        s->line_capacity = bigger;
    }
    std::memcpy(s->line + length, bytes, count);
    length += count;
}

// Bytes the line loop must look at one by one; the quote and the statement end are tested apart.
constexpr auto kLoopBytes = [] {
    struct Table {
        bool special[256] = {};
    } t;
    for (int c : {0, int{'\n'}, int{'\r'}, int{'\\'}, kCtrlZ}) t.special[c] = true;
    return t;
}();

// The set bits of a block's quote mask; a line holds few quotes, and without the processor's
// popcount instruction the builtin is a library call.
inline uint32_t bit_count(unsigned bits) {
    uint32_t n = 0;
    // Each turn clears the lowest set bit, so the number of turns is the number of set bits: 1011
    // becomes 1010, 1000, 0 and gives 3.
    for (; bits != 0; bits &= bits - 1) ++n;
    return n;
}

// The run of ordinary bytes of byte-oriented text that waits in the file's window: bytes that the
// line loop would only store, or, for the stream's quote, store and count. Answers its length;
// *high says whether one of them is above 127 and *quotes how many are the quote (a quote that is
// also one of the loop's special bytes, or the statement end, ends the run instead; a quote beyond
// one byte never matches a byte).
uint32_t ordinary_run(const TextInputStream *s, bool *high, uint32_t *quotes) {
    *quotes = 0;
    const FileObject *f = s->file;
    // A pushed-back byte comes before the bytes in the window. While one waits the run is empty,
    // the loop takes that byte through next_byte, and runs resume after it.
    if (s->unit_size != 1 || s->pushed_byte >= 0 || at_end(f)) return 0;
    const unsigned char *p = f->read_pos, *e = f->read_end;
    if (p == nullptr || p >= e) return 0;
    const bool statements = s->statement_mode != 0;
    // Quotes may lie inside a run because in_quotes is consulted only at a line end, and a line
    // end stops the run. Their number, and so the parity, is all the caller needs.
    const bool counted = s->quote != 0 && s->quote < 256 && !kLoopBytes.special[s->quote] &&
                         !(statements && s->quote == ';');
    // Without a quote to count, the NUL stands in: it ends the run before it could be counted.
    const unsigned char quote = counted ? static_cast<unsigned char>(s->quote) : 0;
    unsigned seen = 0;
    uint32_t count = 0;
    const unsigned char *q = p;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a compare per special byte (the statement end outside statement
    // mode tests NUL again).
    const __m128i specials[] = {
        _mm_setzero_si128(),
        _mm_set1_epi8('\n'),
        _mm_set1_epi8('\r'),
        _mm_set1_epi8('\\'),
        _mm_set1_epi8(static_cast<char>(kCtrlZ)),
        _mm_set1_epi8(statements ? ';' : '\0'),
    };
    const __m128i quote_bytes = _mm_set1_epi8(static_cast<char>(quote));
    while (e - q >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
        __m128i hits = _mm_cmpeq_epi8(bytes, specials[0]);
        for (size_t k = 1; k < std::size(specials); ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, specials[k]));
        const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(hits));
        // movemask gathers the top bit of each byte, so applied to the text itself it marks the
        // bytes above 127.
        const unsigned high_bits = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        const unsigned quote_bits = quote != 0 ? static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote_bytes))) : 0u;
        if (found != 0) {
            const int before = __builtin_ctz(found);
            // Only the bytes ahead of the first hit belong to the run. With found = 101000 in
            // binary, before is 3 and below is 111, so high bytes and quotes from the hit onwards
            // are left out.
            const unsigned below = (1u << before) - 1;
            if ((high_bits & below) != 0) seen |= 0x80u;
            count += bit_count(quote_bits & below);
            q += before;
            e = q;  // the loop below stops at once
            break;
        }
        if (high_bits != 0) seen |= 0x80u;
        count += bit_count(quote_bits);
        q += 16;
    }
#endif
    for (; q < e; ++q) {
        const unsigned c = *q;
        if (kLoopBytes.special[c] || (statements && c == ';')) break;
        count += quote != 0 && c == quote ? 1u : 0u;
        seen |= c;
    }
    // Only ever set, not cleared, so that the flag adds up over the several runs of one line; the
    // caller starts it at false. It may stem from a byte behind the cut below, which still belongs
    // to the same line, since a run holds no line end.
    if (seen & 0x80u) *high = true;
    auto run = static_cast<size_t>(q - p);
    if (run > (1u << 20)) {
        // The run is cut: only its quotes count.
        run = 1u << 20;
        count = 0;
        for (size_t i = 0; i < run; ++i) count += quote != 0 && p[i] == quote ? 1u : 0u;
    }
    *quotes = count;
    return static_cast<uint32_t>(run);
}

// Opens auxiliary input encoder 1 for the stream's text on the first line read.
void ensure_line_encoder(TextInputStream *s) {
    Environment *env = s->env;
    TransferState &t = env->transfer;
    Encoder &aux = t.input_encoders[1];
    if (aux.converter == nullptr) {
        // A stream without a name of its own reads in the input encoder's encoding, else the
        // caller's or the system's.
        const char *from = s->encoding;
        if (from == nullptr) from = t.input_encoders[0].from_name;
        if (from == nullptr) from = t.input_encoding_name;
        if (from == nullptr) from = "CHAR";
        if (enc_open_aux(env, kInputArea, 1, from, "UTF-8") != 0)
            raise_fatal_errorf(env,
                               "Required data transcoding from \"%s\" to \"UTF-8\" in not supported by the current version "
                               "of Korrapin",
                               from);
        t.input_encoders[0].flags |= ENC_PASS_THROUGH;
        aux.flags |= ENC_FIXED_BUFFER;
    }
    if (s->converter == nullptr && aux.has_converter()) {
        s->converter = aux.converter;
        // Marks the converter as the environment's, so that tstream_close leaves it open for other
        // users.
        s->flags |= kStreamBorrowedConverter;
    }
}

// The line is valid when utf8_fit_bytes accepts its full length; a smaller answer means a broken
// or cut sequence.
bool line_is_valid_utf8(const unsigned char *line, uint32_t length) {
    return static_cast<uint32_t>(utf8_fit_bytes(reinterpret_cast<const char *>(line), static_cast<int32_t>(length))) ==
           length;
}

}  // namespace

// ---- Opening, detection ------------------------------------------------------------------------

int tstream_detect_bom(Environment *env, TextInputStream *s, FileObject *file) {
    s->data_start = 0;
    s->unit_size = 1;
    s->pushed_byte = -1;
    s->lookahead_unit = -1;
    s->pending_count = s->pending_index = 0;
    unsigned char head[4] = {};
    int32_t have = 0;
    reposition(file, 0);
    // Raw reads are used because a short one does not by itself raise the end-of-file bits on the
    // file objects made here. Fewer than two bytes count as an empty file.
    have = fobj_read_raw(file, head, 2);
    if (have < 2) {
        if (env->transfer.input_file != nullptr) env->transfer.input_file->error_bits |= kFileErrorRead;
        return kBomEmptyFile;
    }
    auto next = [&](int i) -> int {
        while (have <= i) {
            if (fobj_read_raw(file, head + have, 1) != 1) return -1;
            ++have;
        }
        return head[i];
    };
    int rc = detect_marks(env, s, next, false);
    // Goes back over the bytes that were only looked at: to 0 when no mark was found, to 3 after
    // the UTF-8 mark.
    if (rc == 0) reposition(file, s->data_start);
    return rc;
}

// Reads nothing from a file and leaves the lookahead fields alone. It only records the unit size,
// the byte order, the start of the text and the encoding.
int tstream_detect_bom_memory(Environment *env, TextInputStream *s, const unsigned char *bytes, int32_t length) {
    s->data_start = 0;
    s->unit_size = 1;
    if (bytes == nullptr || length < 2) return kBomEmptyFile;
    auto next = [&](int i) -> int { return i < length ? bytes[i] : -1; };
    return detect_marks(env, s, next, true);
}

// On failure the answer is null and the file remains the caller's to free, since owns_file is not
// set here. Without an encoding there is no detection: the file is read from where it stands, and
// the converter is borrowed on the first line read.
TextInputStream *tstream_open(Environment *env, FileObject *file, const char *encoding, int) {
    if (env == nullptr || file == nullptr) return nullptr;
    auto *s = new (std::nothrow) TextInputStream();
    if (s == nullptr) return nullptr;
    s->file = file;
    s->env = env;
    s->line = static_cast<unsigned char *>(std::malloc(kInitialLineCapacity));
    if (s->line == nullptr) {
        delete s;
        return nullptr;
    }
    s->line_capacity = kInitialLineCapacity;
    s->nl_policy = static_cast<uint32_t>(env->option_slots[kSlotQuotedNl]);
    s->nl_limit = static_cast<uint32_t>(env->option_slots[kSlotQuotedNlLimit]);
    s->nl_substitute = static_cast<uint32_t>(env->option_slots[kSlotAsciiNlSubst]);
    if (encoding == nullptr) return s;

    // The pointer is kept, not the text. The caller's string must live as long as the stream,
    // because ensure_line_encoder and the error messages read it later.
    s->encoding = contains_65001(encoding) ? "utf-8" : encoding;
    int rc = tstream_detect_bom(env, s, file);
    if (rc != 0) {
        if (rc == kBomEmptyFile) {
            const FileObject *in = env->transfer.input_file;
            send_message(env, kMsgErrors, "%sThe input file %s  cannot be read, is the file empty?", "Error:\t",
                         in != nullptr ? in->name : "");
        } else {
            send_message(env, kMsgErrors,
                         "%sThe input file cannot be transferred because BOM (Byte Order Mark) detection failed, error code: %d.",
                         "Error:\t", rc);
        }
        tstream_close(s, 1);
        return nullptr;
    }
    // With a mark no converter is opened here. UTF-16 and UTF-32 are decoded by next_byte, and
    // marked UTF-8 needs a converter only for a line that turns out invalid, for which
    // ensure_line_encoder lends one.
    if (!(s->flags & kStreamHasBom)) {
        if (enc_open_converter(env, s->encoding, "utf-8", &s->converter) != 0) {
            tstream_close(s, 1);
            return nullptr;
        }
        s->utf8_line = static_cast<unsigned char *>(std::malloc(kOwnUtf8Capacity));
        if (s->utf8_line == nullptr) {
            tstream_close(s, 1);
            return nullptr;
        }
        s->utf8_capacity = kOwnUtf8Capacity;
    }
    return s;
}

// ---- Lines ---------------------------------------------------------------------------------------

namespace {
int hand_out_line(TextInputStream *s, uint32_t n, bool non_ascii, const char **text, uint32_t *length);
}  // namespace

// Answers 1 with a line, or -1 when the text ends before any byte of a line was stored; an empty
// line before the end still answers 1, with length 0. The text is NUL-terminated and lies in the
// stream's buffers, so it holds only until the next read, conversion or close.
int tstream_read_line(TextInputStream *s, const char **text, uint32_t *length) {
    Environment *env = s->env;
    ensure_line_encoder(s);

    uint32_t n = 0;
    uint32_t line_ends = 0, quotes = 0;
    bool non_ascii = false, ended_on_cr = false;
    ++s->line_number;
    s->line_substituted = 0;

    for (;;) {
        uint32_t run_quotes = 0;
        if (const uint32_t run = ordinary_run(s, &non_ascii, &run_quotes)) {
            // The run is copied out of the window before read_pos moves past it, because store_run
            // reads from that same position.
            store_run(s, n, s->file->read_pos, run);
            s->file->read_pos += run;
            quotes += run_quotes;
            // Only the parity matters: two quotes in a run leave the state as it was, three flip
            // it.
            s->in_quotes ^= run_quotes & 1u;
        }
        int32_t c = next_byte(s);
        if (c < 0) {
            // A last line without a line end is still handed out; a file that ends in a line end
            // yields no extra empty line.
            if (n == 0) return -1;
            break;
        }
        // Only a quoting stream knows escaped quotes: without quotes a backslash is a byte.
        if (c == '\\' && s->quote == '"') {
            int32_t after = next_byte(s);
            if (after == '"') {
                // The backslash is replaced by a quote and the real quote comes round again on the
                // next pass, so \" leaves as two quotes.
                push_back(s, after);
                store(s, n, '"');  // an escaped quote: stored as a doubled quote, not counted
                continue;
            }
            push_back(s, after);
        }
        // Tested before the branch for bytes above 127, so that a quote character in that range
        // flips the state too. The quote itself is stored with the text, not removed.
        if (s->quote != 0 && static_cast<uint32_t>(c) == s->quote) {
            ++quotes;
            s->in_quotes ^= 1u;
        }
        if (c >= 128) {
            non_ascii = true;
            store(s, n, c);
            continue;
        }
        if (c == 0 || c == kCtrlZ) continue;
        if (c == ';' && s->statement_mode) break;
        if (c == '\n' || c == '\r') {
            // Only LF is counted, so CR LF is one line end and a lone CR is none.
            if (c == '\n') ++line_ends;
            if (!s->in_quotes && !s->statement_mode) {
                ended_on_cr = c == '\r';
                break;
            }
            int32_t kept = s->nl_substitute != 0 ? static_cast<int32_t>(s->nl_substitute) : c;
            // A CR LF pair inside quotes (Excel's and pandas' line break in a text) is one line
            // end and takes one substitute; without a substitute both bytes stay.
            if (c == '\r' && s->nl_substitute != 0) {
                const int32_t after = next_byte(s);
                if (after == '\n') ++line_ends;
                else push_back(s, after);
            }
            // The limit holds for each line apart and only after tstream_enable_nl_limit has
            // switched it on. With a limit of 2 the third quoted LF makes line_ends 3, and the
            // message names 3 - 1 = 2. Policy 2 stops the transfer; policy 1 warns and goes on.
            if (s->nl_policy != 0 && line_ends > s->nl_limit && s->nl_check) {
                if (s->nl_policy == 2)
                    raise_fatal_errorf(env,
                                       "At or about Line %u, more than your limit of %u quoted newlines were encountered, "
                                       "transfer was stopped, the output file may be incomplete.",
                                       s->line_number, line_ends - 1);
                if (s->nl_policy == 1) {
                    env->info_categories[2] = 0x0FFFFFFFu;
                    send_message(env, kMsgWarnings,
                                 "Warning: At or about Line %u, more than your limit of %u quoted newlines were encountered.",
                                 s->line_number, line_ends - 1);
                }
            }
            store(s, n, kept);
            continue;
        }
        store(s, n, c);
    }

    // A CR ends the line at once, and an LF after it belongs to the same line end. In "a\rb" the b
    // is pushed back and opens the next line; without this look ahead, CR LF would give an extra
    // empty line.
    if (ended_on_cr) {
        int32_t after = next_byte(s);
        if (after != '\n') push_back(s, after);
    }
    // Doubled quotes inside a value add two and keep the number even, so an odd number means that
    // a quote was left open.
    if (quotes % 2 != 0)
        raise_fatal_errorf(env,
                           "One or more character variables in your file contain unmatched string quote characters "
                           "starting from the line %u. The  transfer will be canceled.",
                           s->line_number);
    while (n > 1 && s->line[n - 1] == ' ') --n;
    // The trim above stops at one byte, so a line of nothing but spaces leaves as a single space,
    // not as an empty line.
    return hand_out_line(s, n, non_ascii, text, length);
}

namespace {

// The line of n bytes in the stream's line buffer handed out. Text that is not known to be UTF-8
// already (and UTF-8 that is not valid) goes through the converter, so that only valid UTF-8
// leaves the stream.
int hand_out_line(TextInputStream *s, uint32_t n, bool non_ascii, const char **text, uint32_t *length) {
    Environment *env = s->env;
    s->line[n] = 0;
    s->line_length = n;
    // Pure ASCII is passed on untouched. Of marked text only UTF-8 can need conversion, and only
    // when invalid: the wider units were made into UTF-8 by next_byte, and converting them again
    // would garble them.
    const bool needs_conversion =
        non_ascii && (!(s->flags & kStreamHasBom) || (s->unit_size == 1 && !line_is_valid_utf8(s->line, n)));
    // Without a converter, unmarked text that happens to be valid UTF-8 is accepted as it stands;
    // anything else cannot be handed out.
    if (needs_conversion && s->converter == nullptr && !line_is_valid_utf8(s->line, n))
        raise_fatal_errorf(env, "Some data could not be transcoded from \"%s\" to \"UTF-8\" (-175).",
                           s->encoding != nullptr ? s->encoding : "");
    if (needs_conversion && s->converter != nullptr) {
        const uint64_t need = static_cast<uint64_t>(n) * 8 + 8;
        // Asks for 4 * n + 8 bytes but allocates 8 * n + 8, so that slowly growing lines do not
        // reallocate each time. A line of 100000 bytes gets 800008, which then serves lines of up
        // to 200000. The old text is not needed, hence malloc and free in place of realloc.
        if (s->utf8_capacity < static_cast<uint64_t>(n) * 4 + 8) {
            auto *p = static_cast<unsigned char *>(std::malloc(need));
            if (p == nullptr) raise_fatal_error(env, "Out of memory for ASCII linebuffer - Check for unescaped quotes", nullptr);
            std::free(s->utf8_line);
            s->utf8_line = p;
            // The cast loses nothing: n is below kMaxLineCapacity, so need is at most 64 << 23,
            // which is 2 to the power of 29.
            s->utf8_capacity = static_cast<uint32_t>(need);
        }
        int kind = 0;
        unsigned char *cell = s->utf8_line;
        // One byte of the buffer is withheld from the converter for the NUL written at
        // utf8_line[m].
        int32_t m = enc_convert_fixed(env, s->converter, s->line, static_cast<int32_t>(n), &cell,
                                      static_cast<int32_t>(s->utf8_capacity - 1), &kind, nullptr);
        // glibc passes some invalid UTF-8 through; what is left invalid counts as substituted.
        const int32_t replaced = kind < 2 && m > 0 ? utf8_replace_invalid(s->utf8_line, m, substitute_byte(env)) : 0;
        if (replaced > 0 && env->option_slots[kSlotEncErrors] != 1) kind = kEncStopped;
        if (kind >= 2)
            raise_fatal_errorf(env, "Some data could not be transcoded from \"%s\" to \"UTF-8\" (-175).",
                               s->encoding != nullptr ? s->encoding : "");
        if (kind == kEncSubstituted || replaced > 0) s->line_substituted = 1;
        s->utf8_line[m] = 0;
        *text = reinterpret_cast<const char *>(s->utf8_line);
        *length = static_cast<uint32_t>(m);
        return 1;
    }
    *text = reinterpret_cast<const char *>(s->line);
    *length = n;
    return 1;
}

}  // namespace

// Returns to data_start, which is the end of the mark or the place tstream_mark recorded. The
// held-back bytes and units must go as well, or text from the old position would open the first
// line. The newline limit is off until it is enabled again.
void tstream_rewind(TextInputStream *s) {
    reposition(s->file, s->data_start);
    s->line_number = 0;
    s->in_quotes = 0;
    s->pending_count = s->pending_index = 0;
    s->pushed_byte = -1;
    s->lookahead_unit = -1;
    s->nl_check = 0;
}

// Makes the present position the one tstream_rewind returns to, for instance behind lines already
// read. After "a\r" in "a\rb" the file stands at 3 with b held back, so 2 is recorded.
void tstream_mark(TextInputStream *s) {
    // The position the reader has reached: the file's, less a byte held back.
    int64_t at = fobj_tell64(s->file);
    if (s->unit_size == 1 && s->pushed_byte >= 0 && at > 0) --at;
    s->data_start = at > 0 && at <= UINT32_MAX ? static_cast<uint32_t>(at) : 0;
}

// Zero means no quoting. A negative value becomes a number that no byte equals, so it has the same
// effect.
void tstream_set_quote(TextInputStream *s, int quote) { s->quote = static_cast<uint32_t>(quote); }
void tstream_enable_nl_limit(TextInputStream *s, int on) { s->nl_check = static_cast<uint32_t>(on); }

int tstream_attach_file(TextInputStream *s, FileObject *file) {
    // Set before detection, because the record must already point to the new file if detection
    // fails. Line number, quote state and converter stay as they were.
    s->file = file;
    return tstream_detect_bom(s->env, s, file);
}

// ---- Lines split elsewhere --------------------------------------------------------------------

bool tstream_can_split(const TextInputStream *s) {
    // The splitter knows bytes, quotes and the newline substitute, nothing else, so wider units,
    // statement mode and a newline policy rule it out. It also has to start between lines, with no
    // character half given out. A line end as quote is excluded because tstream_line_cut tests the
    // quote first. A pushed-back byte is no obstacle, since tstream_position allows for it.
    return s != nullptr && s->file != nullptr && s->unit_size == 1 && s->statement_mode == 0 && s->nl_policy == 0 &&
           s->in_quotes == 0 && s->lookahead_unit < 0 && s->pending_index >= s->pending_count && s->quote != '\n' &&
           s->quote != '\r' && fobj_can_read_at(s->file);
}

LineSplitSettings tstream_split_settings(TextInputStream *s) {
    // The first line read opens the line encoder; the lines split elsewhere come after it.
    ensure_line_encoder(s);
    LineSplitSettings settings;
    // A quote that fits no byte becomes -1, which no byte compares equal to.
    settings.quote = s->quote != 0 && s->quote < 256 ? static_cast<int>(s->quote) : -1;
    settings.substitute = s->nl_substitute;
    settings.marked_utf8 = (s->flags & kStreamHasBom) != 0;
    return settings;
}

// The offset of the next byte the line loop would see, and so the place from which blocks for the
// splitter have to be read.
int64_t tstream_position(TextInputStream *s) {
    int64_t at = fobj_tell64(s->file);
    if (s->unit_size == 1 && s->pushed_byte >= 0 && at > 0) --at;
    return at;
}

namespace {

// How many of bytes[0, size) are the quote byte q.
size_t count_byte(const unsigned char *bytes, size_t size, unsigned char q) {
    size_t count = 0, i = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(q));
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i));
        count += bit_count(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted))));
    }
#endif
    for (; i < size; ++i) count += bytes[i] == q ? 1 : 0;
    return count;
}

// The length of the run at p (before e) of bytes the line loop only copies: none of NUL, LF, CR,
// the backslash, the end-of-file byte and the quote (q, or -1). *high gathers whether one is
// above 127.
size_t copied_run(const unsigned char *p, const unsigned char *e, int q, bool *high) {
    const unsigned char *start = p;
    unsigned seen = 0;
#if defined(__SSE2__)
    const __m128i specials[] = {
        _mm_setzero_si128(),
        _mm_set1_epi8('\n'),
        _mm_set1_epi8('\r'),
        _mm_set1_epi8('\\'),
        _mm_set1_epi8(static_cast<char>(kCtrlZ)),
        _mm_set1_epi8(static_cast<char>(q >= 0 ? q : 0)),
    };
    while (e - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        __m128i hits = _mm_cmpeq_epi8(bytes, specials[0]);
        for (size_t k = 1; k < std::size(specials); ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, specials[k]));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(hits));
        const auto high_bits = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (found != 0) {
            const int before = __builtin_ctz(found);
            // Earlier blocks have left their high bytes in seen, so both are consulted before the
            // early return.
            if ((high_bits & ((1u << before) - 1)) != 0 || (seen & 0x80u) != 0) *high = true;
            return static_cast<size_t>(p - start) + static_cast<size_t>(before);
        }
        if (high_bits != 0) seen |= 0x80u;
        p += 16;
    }
#endif
    for (; p < e; ++p) {
        const unsigned c = *p;
        // Finishes the tail of fewer than 16 bytes, or does all the work without SSE2. With q at
        // -1 the second test does not match.
        if (kLoopBytes.special[c] || static_cast<int>(c) == q) break;
        seen |= c;
    }
    if (seen & 0x80u) *high = true;
    return static_cast<size_t>(p - start);
}

}  // namespace

// Answers how many leading bytes hold whole lines, 0 if there is no certain end. The block must
// start at a line start outside quotes. In a LF "b LF c the one quote gives parity 1, so the LF at
// 4 is inside quotes; passing the quote at 2 makes it 0, and the LF at 1 gives the answer 2.
// Scanning backwards finds the last end without recording the earlier ones.
size_t tstream_line_cut(const LineSplitSettings &s, const unsigned char *bytes, size_t size) {
    const int q = s.quote;
    // in_quotes before byte i is the parity of the quotes before it; from the end backwards.
    size_t parity = q >= 0 ? count_byte(bytes, size, static_cast<unsigned char>(q)) & 1u : 0;
    for (size_t i = size; i-- > 0;) {
        const unsigned char c = bytes[i];
        if (static_cast<int>(c) == q) {
            parity ^= 1u;
            continue;
        }
        if (parity != 0) continue;
        if (c == '\n') return i + 1;
        // A CR ends its line and takes an LF after it: the next byte must be known.
        if (c == '\r' && i + 1 < size && bytes[i + 1] != '\n') return i + 1;
    }
    return 0;
}

// The text buffer must hold size + 1 bytes: no byte grows, each line's NUL takes the place of its
// line end, and only a last line without one adds a byte. "a  \r\nb" becomes a NUL b NUL, with
// calls for offset 0 length 1 and offset 2 length 1, and the answer 4.
size_t tstream_split_lines(const LineSplitSettings &s, const unsigned char *bytes, size_t size, char *text,
                           void (*line)(void *context, uint32_t offset, uint32_t length, bool convert), void *context) {
    const int q = s.quote;
    const bool escapes = q == '"';
    const uint32_t substitute = s.substitute;
    const bool marked_utf8 = s.marked_utf8;
    char *const first = text;
    char *out = first;
    size_t i = 0;
    while (i < size) {
        char *const start = out;
        // Each line starts outside quotes, which is why a block has to be cut by tstream_line_cut
        // before it comes here.
        bool non_ascii = false, in_quotes = false, ended = false;
        while (i < size) {
            if (const size_t run = copied_run(bytes + i, bytes + size, q, &non_ascii)) {
                std::memcpy(out, bytes + i, run);
                out += run;
                i += run;
                if (i == size) break;
            }
            const unsigned char c = bytes[i++];
            // The same result as in tstream_read_line: the backslash turns into a quote and the
            // quote behind it is handled on the next pass, where it flips the state.
            if (c == '\\' && escapes && i < size && bytes[i] == '"') {
                *out++ = '"';  // an escaped quote: the quote after it still counts
                continue;
            }
            if (static_cast<int>(c) == q) in_quotes = !in_quotes;
            if (c >= 128) {
                non_ascii = true;
                *out++ = static_cast<char>(c);
                continue;
            }
            if (c == 0 || c == kCtrlZ) continue;
            if (c == '\n' || c == '\r') {
                if (!in_quotes) {
                    // An LF is swallowed only if it lies in this block. tstream_line_cut therefore
                    // does not cut behind a CR that is the last byte, or the LF would open the
                    // next block as an empty line.
                    if (c == '\r' && i < size && bytes[i] == '\n') ++i;
                    ended = true;
                    break;
                }
                // With a substitute, CR LF inside quotes takes one; without, the CR is stored here
                // and the LF on the next pass.
                if (c == '\r' && substitute != 0 && i < size && bytes[i] == '\n') ++i;
                *out++ = static_cast<char>(substitute != 0 ? substitute : c);
                continue;
            }
            *out++ = static_cast<char>(c);
        }
        // The end of the bytes without a line end is the end of the file: no line without text.
        if (!ended && out == start) break;
        while (out - start > 1 && out[-1] == ' ') --out;
        const auto n = static_cast<uint32_t>(out - start);
        // The rule of hand_out_line, but only noted: no converter is touched here, and the
        // receiver passes flagged lines to tstream_convert_line.
        const bool convert = non_ascii && (!marked_utf8 || !line_is_valid_utf8(reinterpret_cast<unsigned char *>(start), n));
        *out++ = '\0';
        line(context, static_cast<uint32_t>(start - first), n, convert);
    }
    return static_cast<size_t>(out - first);
}

// Takes a line that tstream_split_lines flagged, already trimmed and free of NUL bytes. It reuses
// the buffers of tstream_read_line, so the text of an earlier line is lost.
int tstream_convert_line(TextInputStream *s, const unsigned char *bytes, uint32_t length, const char **text,
                         uint32_t *length_out) {
    ensure_line_encoder(s);
    s->line_substituted = 0;
    uint32_t n = 0;
    store_run(s, n, bytes, length);
    return hand_out_line(s, n, true, text, length_out);
}

// Returns to line-by-line reading behind lines that were split elsewhere. line_number is that of
// the last line done, since the next read adds one first. Unlike tstream_rewind it leaves the
// newline limit as it is.
void tstream_resume_at(TextInputStream *s, int64_t offset, uint32_t line_number) {
    reposition(s->file, offset);
    s->line_number = line_number;
    s->in_quotes = 0;
    s->pending_count = s->pending_index = 0;
    s->pushed_byte = -1;
    s->lookahead_unit = -1;
}

// Everything released is set to null or zero, so with a free_record other than 1 the emptied
// record can stay in the caller's hands. A file the stream does not own is left alone.
void tstream_close(TextInputStream *s, int free_record) {
    if (s == nullptr) return;
    std::free(s->line);
    std::free(s->utf8_line);
    s->line = s->utf8_line = nullptr;
    s->line_capacity = s->utf8_capacity = 0;
    if (!(s->flags & kStreamBorrowedConverter)) enc_iconv_close(s->converter);
    s->converter = nullptr;
    if (s->owns_file) fobj_free(s->file), s->file = nullptr;
    if (free_record == 1) delete s;
}

// ---- File objects over a caller's C stream --------------------------------------------------------

namespace {

FILE *stdio_of(FileObject *f) { return *static_cast<FILE **>(fobj_extra(f)); }

int32_t stdio_read(FileObject *f, void *d, int32_t n) {
    size_t got = n > 0 ? std::fread(d, 1, static_cast<size_t>(n), stdio_of(f)) : 0;
    // A short read marks the end, whereas stdio_read_raw leaves the bits alone so that detection
    // can probe a short file.
    if (static_cast<int32_t>(got) < n) f->error_bits |= kFileErrorRead;
    return static_cast<int32_t>(got);
}
int32_t stdio_read_raw(FileObject *f, void *d, int32_t n) {
    return n > 0 ? static_cast<int32_t>(std::fread(d, 1, static_cast<size_t>(n), stdio_of(f))) : 0;
}
int32_t stdio_getc(FileObject *f) {
    int c = std::fgetc(stdio_of(f));
    // This bit is what raw_byte looks at to tell the end of the file from a byte.
    if (c == EOF) f->error_bits |= kFileErrorGetc;
    return c;
}
int64_t stdio_seek64(FileObject *f, int64_t offset, int whence) {
    if (::fseeko(stdio_of(f), offset, whence) != 0) {
        f->error_bits = kFileErrorSeek;
        return -1;
    }
    // A successful move drops the end-of-file state, so reading can start again after the end was
    // reached.
    f->error_bits = 0;
    return ::ftello(stdio_of(f));
}
int32_t stdio_seek(FileObject *f, int32_t offset, int whence) { return stdio_seek64(f, offset, whence) < 0 ? -1 : 0; }
int64_t stdio_tell64(FileObject *f) { return ::ftello(stdio_of(f)); }
int32_t stdio_tell(FileObject *f) {
    int64_t at = stdio_tell64(f);
    // A position that does not fit 32 bits is answered as -1 rather than cut; stdio_tell64 gives
    // the full value.
    return at >= 0 && at <= INT32_MAX ? static_cast<int32_t>(at) : -1;
}
int32_t stdio_close(FileObject *) { return 0; }  // the stream stays the caller's

// The entries go by position and must follow the order of the members of FileOps.
const FileOps kCallerStreamOps = {stdio_read, stdio_seek, stdio_tell, stdio_getc, nullptr, nullptr,
                                  stdio_seek64, stdio_tell64, nullptr, stdio_read_raw, stdio_close};

FileObject *wrap_stream(FILE *file) {
    FileObject *f = fobj_alloc(kFileKindPlain, &kCallerStreamOps, "", sizeof(FILE *));
    // The extra space holds only the pointer. The FILE must stay open for as long as the stream
    // uses this object.
    if (f != nullptr) *static_cast<FILE **>(fobj_extra(f)) = file;
    return f;
}

}  // namespace

}  // namespace kr

using namespace kr;

// Answers null on failure, and in either case the FILE is still the caller's to close: only the
// wrapper around it is freed.
extern "C" KR_API void *KR_LineReaderOpen(int handle, FILE *file, const char *encoding, int flags) {
    Environment *env = env_lookup(handle);
    if (env == nullptr || file == nullptr) return nullptr;
    FileObject *f = wrap_stream(file);
    if (f == nullptr) return nullptr;
    TextInputStream *s = nullptr;
    guarded(env, -1, [&] {
        s = tstream_open(env, f, encoding, flags);
        return 0;
    });
    if (s == nullptr) {
        fobj_free(f);
        return nullptr;
    }
    // Set only now that opening has succeeded. Were it set earlier, the cleanup inside
    // tstream_open would free the wrapper and the failure branch above would free it again.
    s->owns_file = 1;
    return s;
}

// Answers 1 with a line and -1 at the end of the text or for a null argument; the text has the
// short life described at tstream_read_line.
extern "C" KR_API int KR_LineReaderReadLine(void *stream, const char **text, uint32_t *length) {
    auto *s = static_cast<TextInputStream *>(stream);
    if (s == nullptr || text == nullptr || length == nullptr) return -1;
    return guarded(s->env, -1, [&] { return tstream_read_line(s, text, length); });
}

// A null stream is accepted, since tstream_close returns at once for it.
extern "C" KR_API void KR_LineReaderClose(void *stream) { tstream_close(static_cast<TextInputStream *>(stream), 1); }

extern "C" KR_API void KR_LineReaderRewind(void *stream) {
    if (stream != nullptr) tstream_rewind(static_cast<TextInputStream *>(stream));
}

extern "C" KR_API int KR_LineReaderAttachFile(void *stream, FILE *file) {
    auto *s = static_cast<TextInputStream *>(stream);
    if (s == nullptr || file == nullptr) return -1;
    // The new wrapper is made before the old one is freed, so if that fails the stream keeps its
    // present file. From there on the stream owns the new wrapper even if detection answers an
    // error, and tstream_close frees it.
    FileObject *f = wrap_stream(file);
    if (f == nullptr) return -1;
    if (s->owns_file) fobj_free(s->file);
    s->owns_file = 1;
    return guarded(s->env, -1, [&] { return tstream_attach_file(s, f); });
}
