// R's serialization format: the byte source (plain, gzip, bzip2 or xz), the three stream forms, the item
// grammar with its reference table, ALTREP items of R's own classes and byte code.
#include "formats/matlab_r/r_serialize.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "core/environment.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

// R's NA_real_: a NaN whose low word is 1954.
double r_na_real() {
    // The exponent bits are all ones and the fraction is not zero, which makes a NaN; the low word
    // 0x7A2 is 1954. The value is built as bits and copied with memcpy because no numeric literal
    // carries this payload.
    const uint64_t bits = 0x7FF00000000007A2ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Looks at the low word alone, so an NA whose quiet bit was set on the way (0x7FF80000000007A2)
// still counts. The isnan test is needed because an ordinary number can have 1954 in its low word
// too. A plain quiet NaN has a different payload and answers false.
bool is_r_na(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return std::isnan(d) && (bits & 0xFFFFFFFFu) == 1954;
}

// A failure inside the parse; caught once by rda_parse_stream.
struct RParseFailure {
    // An rcode value; rda_parse_stream returns it as its own result.
    int32_t code;
};

// Leaves the whole recursive descent at once, so callers need no error path of their own.
// Unwinding runs the DepthGuard destructors; the nodes made so far stay with the parser.
[[noreturn]] void fail(int32_t code) { throw RParseFailure{code}; }

}  // namespace

// The bytes of the file, decompressed when R saved it with gzip, bzip2 or xz (streams one after
// another, as each of them allows). Reads are served from one output buffer.
struct RParser::Source {
    // Borrowed: the destructor below frees the decoder's state and leaves the file open.
    FileObject *file = nullptr;
    RCompression kind = RCompression::none;
    z_stream z{};
    bz_stream bz{};
    lzma_stream xz = LZMA_STREAM_INIT;
    bool ready = false;      // the decoder of `kind` is initialised
    bool stream_end = false; // the decoder reached the end of a stream
    bool input_end = false;  // the file has no more bytes
    // Compressed input. The decoders keep pointers into this buffer between calls, so it may be
    // refilled only when their avail_in is 0, and must not be resized after the constructor.
    std::vector<unsigned char> in;
    // Plain bytes ready for reading; the unread part runs from pos up to len.
    std::vector<unsigned char> out;
    size_t pos = 0;
    size_t len = 0;
    // Set once nothing more can be produced, by the end of the data or by damage. fill then
    // answers false at every later call, but bytes already in `out` are still served, since getc
    // and read look at pos and len first.
    bool ended = false;

    // Uncompressed files are read straight into the 256 KB `out`; the 64 KB `in` is allocated only
    // for a compressed one. A decoder that cannot start is reported as bad_alloc, and as the throw
    // leaves the constructor, the destructor does not run on the half-built object.
    Source(FileObject *f, RCompression compression) : file(f), kind(compression) {
        out.resize(1 << 18);
        if (kind == RCompression::none) return;
        in.resize(1 << 16);
        switch (kind) {
            case RCompression::gzip:
                // 15 is the largest window zlib knows; adding 32 makes it detect a gzip or zlib
                // header by itself. Without the 32 it would expect a bare zlib header and refuse a
                // gzip one.
                if (inflateInit2(&z, 15 + 32) != Z_OK) throw std::bad_alloc();
                break;
            case RCompression::bzip2:
                if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) throw std::bad_alloc();
                break;
            case RCompression::xz:
                // Concatenated streams read as one. R's strongest preset needs a 64 MB dictionary;
                // a header asking for more than 256 MB (a few bytes can ask for 1.5 GB) fails.
                if (lzma_stream_decoder(&xz, uint64_t{1} << 28, LZMA_CONCATENATED) != LZMA_OK) throw std::bad_alloc();
                break;
            case RCompression::none: break;
        }
        ready = true;
    }
    // Ends a decoder only when `ready` says one is live. fill_bzip2 clears the flag when its
    // restart fails, which keeps the already ended stream from being ended a second time here.
    ~Source() {
        if (!ready) return;
        if (kind == RCompression::gzip) inflateEnd(&z);
        else if (kind == RCompression::bzip2) BZ2_bzDecompressEnd(&bz);
        else if (kind == RCompression::xz) lzma_end(&xz);
    }
    // The decoder structures own memory through raw pointers; a copy would release the same state
    // twice.
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    // Reads more of the file into `in`; false at its end.
    bool refill(const unsigned char *&next, size_t &avail) {
        // Overwrites `in` from its start, so the earlier input must be used up. A read error
        // (negative count) is treated like the end of the file. On false, next and avail are left
        // as the caller set them.
        const int32_t n = fobj_read(file, in.data(), static_cast<int32_t>(in.size()));
        if (n <= 0) {
            input_end = true;
            return false;
        }
        next = in.data();
        avail = static_cast<size_t>(n);
        return true;
    }

    // Called when everything in `out` has been read. Starts again at index 0 and answers true only
    // with at least one byte in `out`, which is what lets getc index it right after the call.
    bool fill() {
        pos = len = 0;
        if (ended) return false;
        switch (kind) {
            case RCompression::none: {
                const int32_t n = fobj_read(file, out.data(), static_cast<int32_t>(out.size()));
                if (n <= 0) {
                    ended = true;
                    return false;
                }
                len = static_cast<size_t>(n);
                return true;
            }
            case RCompression::gzip: return fill_gzip();
            case RCompression::bzip2: return fill_bzip2();
            case RCompression::xz: return fill_xz();
        }
        return false;
    }

    // Loops because inflate can use up input without giving output, for instance while it is still
    // inside a gzip header. A round without output asks for more input instead of reporting the
    // end.
    bool fill_gzip() {
        while (len == 0) {
            // Input is renewed before stream_end is looked at, so the test of next_in[0] below has
            // a byte to read even when the previous member ended exactly at the end of the buffer.
            if (z.avail_in == 0) {
                const unsigned char *next = nullptr;
                size_t avail = 0;
                if (!refill(next, avail)) {
                    ended = true;
                    return false;
                }
                z.next_in = const_cast<unsigned char *>(next);
                z.avail_in = static_cast<uInt>(avail);
            }
            if (stream_end) {
                // Another gzip member follows; anything else after the first member ends the data.
                if (z.next_in[0] != 0x1F) {
                    ended = true;
                    return false;
                }
                // Keeps the window memory and leaves next_in where it is, at the header of the
                // next member.
                inflateReset(&z);
                stream_end = false;
            }
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            len = out.size() - z.avail_out;
            if (r == Z_STREAM_END) {
                stream_end = true;
            } else if (r != Z_OK && r != Z_BUF_ERROR) {
                // Damaged data: what was decoded before the error is still handed out, and the
                // next fill reports the end. A parse that needs more then stops with kTruncated.
                ended = true;
                return len > 0;
            } else if (r == Z_BUF_ERROR && len == 0 && z.avail_in != 0) {
                // No output although input is left means that inflate cannot move on, and without
                // this exit the loop would spin. With avail_in at 0 the same code only means that
                // more input is wanted, so that case goes round again.
                ended = true;
                return false;
            }
        }
        return true;
    }

    // Same plan as fill_gzip: renew the input, restart the decoder if a stream has ended, decode,
    // repeat until there is output. When input runs short bzlib answers BZ_OK, so a round without
    // progress simply fetches more.
    bool fill_bzip2() {
        while (len == 0) {
            if (bz.avail_in == 0) {
                const unsigned char *next = nullptr;
                size_t avail = 0;
                if (!refill(next, avail)) {
                    ended = true;
                    return false;
                }
                bz.next_in = reinterpret_cast<char *>(const_cast<unsigned char *>(next));
                bz.avail_in = static_cast<unsigned>(avail);
            }
            if (stream_end) {
                // Another bzip2 stream follows; anything else ends the data.
                if (bz.next_in[0] != 'B') {
                    ended = true;
                    return false;
                }
                // bzlib has no reset call, so the decoder is ended and opened anew. next_in and
                // avail_in are the caller's fields and survive this, which is why decoding goes on
                // at the 'B' just checked. `ready` follows the result for the destructor's sake.
                BZ2_bzDecompressEnd(&bz);
                ready = BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK;
                if (!ready) {
                    ended = true;
                    return false;
                }
                stream_end = false;
            }
            bz.next_out = reinterpret_cast<char *>(out.data());
            bz.avail_out = static_cast<unsigned>(out.size());
            const int r = BZ2_bzDecompress(&bz);
            len = out.size() - bz.avail_out;
            if (r == BZ_STREAM_END) {
                stream_end = true;
            } else if (r != BZ_OK) {
                ended = true;
                return len > 0;
            }
        }
        return true;
    }

    // liblzma goes from one stream to the next by itself here, so there is no restart step. Unlike
    // the other two, this loop keeps calling the decoder after the file has ended, until it has
    // given out what it still holds.
    bool fill_xz() {
        while (len == 0) {
            if (xz.avail_in == 0 && !input_end) {
                const unsigned char *next = nullptr;
                size_t avail = 0;
                if (refill(next, avail)) {
                    xz.next_in = next;
                    xz.avail_in = avail;
                }
            }
            xz.next_out = out.data();
            xz.avail_out = out.size();
            // With LZMA_CONCATENATED the decoder cannot know whether another stream follows, so it
            // reports LZMA_STREAM_END only after being told by LZMA_FINISH that no input is left.
            const lzma_ret r = lzma_code(&xz, input_end ? LZMA_FINISH : LZMA_RUN);
            len = out.size() - xz.avail_out;
            // The regular end and a real error are handled alike: the bytes of this round are
            // delivered first. LZMA_BUF_ERROR is left out because it only says that this call made
            // no progress.
            if (r == LZMA_STREAM_END || (r != LZMA_OK && r != LZMA_BUF_ERROR)) {
                ended = true;
                return len > 0;
            }
            // The file ended inside a stream. liblzma may answer the first call without progress
            // with LZMA_OK and only the next one with LZMA_BUF_ERROR, so the loop can pass here
            // once before it stops.
            if (len == 0 && input_end && xz.avail_in == 0 && r == LZMA_BUF_ERROR) {
                ended = true;
                return false;
            }
        }
        return true;
    }

    // Gives 0 to 255, or -1 at the end. `out` holds unsigned bytes, so a data byte 0xFF comes back
    // as 255 and cannot be mistaken for the end.
    int getc() {
        if (pos == len && !fill()) return -1;
        return out[pos++];
    }

    // Answers how many bytes were delivered, which is less than n only when the data ended;
    // callers compare the two. A request may span several fills, and pos then stands right after
    // the last byte taken.
    size_t read(void *destination, size_t n) {
        auto *d = static_cast<unsigned char *>(destination);
        size_t done = 0;
        while (done < n) {
            if (pos == len && !fill()) break;
            const size_t step = std::min(n - done, len - pos);
            std::memcpy(d + done, out.data() + pos, step);
            pos += step;
            done += step;
        }
        return done;
    }
};

// Constructor and destructor are defined in this file because `source` can only be created and
// destroyed where Source is a complete type.
RParser::RParser() = default;

RParser::~RParser() {
    // Both null and the marker kConverterFailed mean that there is no open converter to close.
    if (native_converter != nullptr && native_converter != kConverterFailed) enc_iconv_close(native_converter);
}

namespace {

// ---- Values of the three forms ---------------------------------------------------------------

class Reader {
public:
    // Needs p.source, so rda_detect_format must have run before. The reader holds references only:
    // the form, the pushed-back character and the source position live in the parser, and p.form
    // has to be set before the first value is read.
    explicit Reader(RParser &p) : p_(p), src_(*p.source) {}

    // Goes to the source directly and so would miss a pushed-back character. That cannot happen,
    // as characters() pushes back only in the ASCII form and the binary forms are the ones that
    // read whole bytes.
    void bytes(void *destination, size_t n) {
        if (src_.read(destination, n) != n) fail(rcode::kTruncated);
    }

    int getc() {
        if (p_.pushed_back >= 0) {
            const int c = p_.pushed_back;
            p_.pushed_back = -1;
            return c;
        }
        return src_.getc();
    }
    // There is one slot, so a second call before the next getc would lose the first character.
    void ungetc(int c) { p_.pushed_back = c; }

    // The blank and the codes 9 to 13: tab, line feed, vertical tab, form feed and carriage
    // return. Independent of the locale, unlike std::isspace.
    static bool is_space(int c) { return c == ' ' || (c >= 9 && c <= 13); }

    // One ASCII word: separators skipped, then characters up to the next separator (consumed).
    // Characters past the limit are dropped. The end of the stream inside the tree is an error,
    // also right behind a word: R ends every word with a line feed, so a word the end of the data
    // cuts off may be a shorter word than the one written.
    size_t word(char *buffer, size_t limit) {
        int c = getc();
        while (c >= 0 && is_space(c)) c = getc();
        if (c < 0) fail(rcode::kTruncated);
        size_t n = 0;
        while (c >= 0 && !is_space(c)) {
            // The buffer must have room for limit + 1 bytes because of the closing NUL. Reading
            // goes on past the limit, so the stream stands behind the whole word even when its
            // text was cut.
            if (n < limit) buffer[n++] = static_cast<char>(c);
            c = getc();
        }
        if (c < 0) fail(rcode::kTruncated);
        buffer[n] = '\0';
        return n;
    }

    // One 32-bit integer in the current form. Flags, lengths, types and versions all come through
    // here, as well as the elements of ASCII integer vectors.
    int32_t integer() {
        if (p_.form == rform::kAscii) {
            char w[kRMaxWord + 1];
            const size_t n = word(w, kRMaxWord);
            // INT_MIN is R's missing integer; rda_vector_element tests for the same value.
            if (std::strcmp(w, "NA") == 0) return INT_MIN;
            // Parsed wider than the result so that a value outside 32 bits is noticed. A word that
            // is no number or does not fit gives 0: "3000000000" becomes 0 and does not wrap to a
            // negative value.
            long long v = 0;
            const auto r = std::from_chars(w, w + n, v);
            if (r.ec != std::errc() || v < INT_MIN || v > INT_MAX) return 0;
            return static_cast<int32_t>(v);
        }
        unsigned char b[4];
        bytes(b, 4);
        // XDR puts the highest byte first: 00 00 03 0D is 781. The native form is taken as
        // little-endian, where 0D 03 00 00 is the same number. The bytes are widened to unsigned
        // before the shift, as a top byte of 0x80 or more would otherwise overflow a signed int.
        if (p_.form == rform::kXdr)
            return static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                                        static_cast<uint32_t>(b[2]) << 8 | b[3]);
        return static_cast<int32_t>(static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[2]) << 16 |
                                    static_cast<uint32_t>(b[1]) << 8 | b[0]);
    }

    double real() {
        if (p_.form == rform::kAscii) {
            char w[kRMaxWord + 1];
            const size_t n = word(w, kRMaxWord);
            // NA and NaN are kept apart by their bits, because a deferred string later prints NaN
            // as text but treats NA as missing.
            if (std::strcmp(w, "NA") == 0) return r_na_real();
            if (std::strcmp(w, "NaN") == 0) return std::numeric_limits<double>::quiet_NaN();
            if (std::strcmp(w, "Inf") == 0) return std::numeric_limits<double>::infinity();
            if (std::strcmp(w, "-Inf") == 0) return -std::numeric_limits<double>::infinity();
            // save(ascii = NA) writes doubles in C's hexadecimal form ("-0x1.8p+0"), exactly.
            const char *begin = w;
            // std::from_chars takes neither a plus sign nor a "0x" prefix, so both are handled
            // here. "-0x1.8p+0" sets negative and hex, the rest "1.8p+0" parses as 1.5, and the
            // result is -1.5.
            const bool negative = *begin == '-';
            if (*begin == '+' || *begin == '-') ++begin;
            const bool hex = begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X');
            if (hex) begin += 2;
            double v = 0;
            const auto r = hex ? std::from_chars(begin, w + n, v, std::chars_format::hex)
                               : std::from_chars(begin, w + n, v);
            if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) return 0;
            return negative ? -v : v;
        }
        unsigned char b[8];
        bytes(b, 8);
        // Collected from the highest byte down, which is b[0] in XDR and b[7] in the native form.
        // memcpy then takes over the exact bits, so an NA keeps its 1954.
        uint64_t bits = 0;
        if (p_.form == rform::kXdr)
            for (int i = 0; i < 8; ++i) bits = bits << 8 | b[i];
        else
            for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // n integers or doubles: the binary forms convert whole blocks, storage grows as they arrive.
    void integers(std::vector<int32_t> &out, int64_t n) {
        // Elements are appended to whatever `out` already holds. The ASCII form has to go word by
        // word, since words differ in length.
        if (p_.form == rform::kAscii) {
            for (int64_t i = 0; i < n; ++i) out.push_back(integer());
            return;
        }
        const bool big = p_.form == rform::kXdr;
        // 8 KB on the stack. For n = 5000 the loop reads blocks of 2048, 2048 and 904 elements.
        // Since nothing is reserved for n up front, a huge declared length in a short file fails
        // in bytes() before much memory is taken.
        unsigned char block[4 * kBlock];
        while (n > 0) {
            const size_t step = static_cast<size_t>(std::min<int64_t>(n, kBlock));
            bytes(block, 4 * step);
            for (size_t k = 0; k < step; ++k) {
                const unsigned char *b = block + 4 * k;
                const uint32_t v = big ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
                                       : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
                out.push_back(static_cast<int32_t>(v));
            }
            n -= static_cast<int64_t>(step);
        }
    }
    void reals(std::vector<double> &out, int64_t n) {
        if (p_.form == rform::kAscii) {
            for (int64_t i = 0; i < n; ++i) out.push_back(real());
            return;
        }
        const bool big = p_.form == rform::kXdr;
        // 16 KB on the stack, with the same block plan as in integers().
        unsigned char block[8 * kBlock];
        while (n > 0) {
            const size_t step = static_cast<size_t>(std::min<int64_t>(n, kBlock));
            bytes(block, 8 * step);
            for (size_t k = 0; k < step; ++k) {
                const unsigned char *b = block + 8 * k;
                uint64_t bits = 0;
                if (big)
                    for (int i = 0; i < 8; ++i) bits = bits << 8 | b[i];
                else
                    for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
                double d;
                std::memcpy(&d, &bits, sizeof d);
                out.push_back(d);
            }
            n -= static_cast<int64_t>(step);
        }
    }

    // The ASCII form writes a raw byte as two hexadecimal digits, so "ff" gives 255. A word that
    // is not hexadecimal gives 0.
    uint8_t byte() {
        if (p_.form == rform::kAscii) {
            char w[3];
            word(w, 2);
            unsigned v = 0;
            const auto r = std::from_chars(w, w + std::strlen(w), v, 16);
            return r.ec == std::errc() ? static_cast<uint8_t>(v) : 0;
        }
        uint8_t b;
        bytes(&b, 1);
        return b;
    }

    // n characters of a string into out: stored bytes, or ASCII text with escapes.
    void characters(std::string &out, int64_t n) {
        // The caller's string is reused, so old text has to go first. n counts the bytes of the
        // decoded text, not the characters it takes up in the ASCII form.
        out.clear();
        if (p_.form != rform::kAscii) {
            // Grows as bytes arrive, so a huge declared length costs only what the file holds.
            char chunk[4096];
            while (n > 0) {
                const size_t step = static_cast<size_t>(std::min<int64_t>(n, sizeof chunk));
                bytes(chunk, step);
                out.append(chunk, step);
                n -= static_cast<int64_t>(step);
            }
            return;
        }
        // An empty string has no character to wait for. Going on would skip the separators and
        // take the first character of the next item.
        if (n == 0) return;
        // Skips the line feed that separates the text from its length. Text that really begins
        // with a blank is not harmed, because R writes that blank as the escape \040. The
        // character found here is the first of the n, hence the i > 0 test below.
        int c = getc();
        while (c >= 0 && is_space(c)) c = getc();
        for (int64_t i = 0; i < n; ++i) {
            if (i > 0) c = getc();
            if (c < 0) fail(rcode::kTruncated);
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            c = getc();
            if (c < 0) fail(rcode::kTruncated);
            switch (c) {
                case 'a': out.push_back('\a'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'v': out.push_back('\v'); break;
                case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                    // One to three octal digits make one byte: \351 gives 0xE9. Finding the end of
                    // a shorter escape takes one character too many, which is pushed back for the
                    // next getc. In \1018 the digits 101 give 'A' and the 8 is read again as the
                    // next character.
                    int value = c - '0';
                    int digits = 1;
                    int d = getc();
                    while (digits < 3 && d >= '0' && d <= '7') {
                        value = value * 8 + (d - '0');
                        ++digits;
                        d = getc();
                    }
                    if (d >= 0) ungetc(d);
                    out.push_back(static_cast<char>(value & 0xFF));
                    break;
                }
                // Covers the backslash and the quotes, which stand for themselves after a
                // backslash.
                default: out.push_back(static_cast<char>(c)); break;
            }
        }
    }

private:
    // Elements, not bytes, in one block of integers() and reals().
    static constexpr int64_t kBlock = 2048;
    RParser &p_;
    RParser::Source &src_;
};

// ---- Strings to UTF-8 ------------------------------------------------------------------------

void latin1_to_utf8(std::string &text) {
    // Each byte is its own code point, so a byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 =
    // 0xC3 and 0x80 | 0x29 = 0xA9. The result is at most twice as long and needs no validity check
    // afterwards.
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    text.swap(out);
}

// Ignores case, hyphens and underscores, so "UTF-8", "utf8" and "Utf_8" all match. Text in such an
// encoding needs no converter, only the validity check.
bool is_utf8_name(const std::string &name) {
    std::string n;
    for (char c : name)
        if (c != '-' && c != '_') n.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return n == "utf8";
}

// Bytes below 0x80 read the same in UTF-8 and in the encodings that extend ASCII, so to_utf8 can
// leave such text unconverted.
bool is_ascii(const std::string &text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Answers the number of bytes that became '?'.
int64_t convert_with(void *converter, std::string &text) {
    int64_t replaced = 0;
    // Room for four output bytes for each input byte, the longest UTF-8 sequence, plus four: 10
    // bytes get 44. The 32-bit counts below hold only because to_utf8 sends no text of (INT32_MAX
    // - 4) / 4 bytes or more.
    std::string out(text.size() * 4 + 4, '\0');
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text.data());
    int32_t in_left = static_cast<int32_t>(text.size());
    unsigned char *o = reinterpret_cast<unsigned char *>(out.data());
    int32_t out_left = static_cast<int32_t>(out.size());
    while (in_left > 0) {
        if (enc_iconv(converter, &in, &in_left, &o, &out_left, false) >= 0) break;
        // An unconvertible byte becomes '?' and the conversion goes on after it.
        if (out_left < 1) break;
        *o++ = '?';
        ++replaced;
        --out_left;
        ++in;
        --in_left;
        // Clears whatever state the failed sequence left in the converter, so that the byte after
        // the '?' is read as the start of a new character.
        enc_iconv(converter, nullptr, nullptr, nullptr, nullptr, true);
    }
    // out_left is the unused tail; cutting it off leaves exactly the converted bytes.
    out.resize(out.size() - static_cast<size_t>(out_left));
    text.swap(out);
    return replaced;
}

// The text of a character string in UTF-8, chosen by its encoding flags: Latin-1 and UTF-8
// marks say what they hold; unmarked text is in the writer's native encoding (version 3, when
// the option asks for it) or in the user's input encoding.
void to_utf8(RParser &p, std::string &text, int32_t levels) {
    // The marks for UTF-8, ASCII and bytes are tested first and win over a Latin-1 mark. Plain
    // ASCII text takes this way whatever its mark says, so the converter is not opened for it.
    if ((levels & (kRLevelUtf8 | kRLevelAscii | kRLevelBytes)) != 0 || is_ascii(text)) {
        // fall through to the validity check
    } else if ((levels & kRLevelLatin1) != 0) {
        latin1_to_utf8(text);
        return;
    } else {
        const std::string &from = p.unknown_encoding;
        // (Texts too long for the converter's 32-bit counts are only checked below.)
        if (!from.empty() && !is_utf8_name(from) && text.size() < (INT32_MAX - 4) / 4) {
            // The flag is set before the attempt, so an encoding that cannot be opened is tried
            // once and not again for every string. After a failure the pointer stays unset, and
            // unmarked strings go to the validity check below.
            if (!p.native_converter_tried) {
                p.native_converter_tried = true;
                void *c = nullptr;
                if (enc_open_converter(p.env, from.c_str(), "UTF-8", &c) == 0) p.native_converter = c;
            }
            if (p.native_converter != nullptr) {
                p.invalid_bytes += convert_with(p.native_converter, text);
                return;
            }
        }
    }
    // Works on the text's own buffer and replaces bytes one for one, so the length stays the same.
    // The count adds up over the whole file in p.invalid_bytes.
    p.invalid_bytes +=
        utf8_replace_invalid(reinterpret_cast<unsigned char *>(text.data()), static_cast<int32_t>(text.size()), '?');
}

// ---- Items ----------------------------------------------------------------------------------

class ItemReader {
public:
    explicit ItemReader(RParser &p) : p_(p), in_(p) {}

    // A null result is a normal answer: R's NULL, the special environments, and objects whose
    // content is read but not kept. Callers must test for it.
    RNode *item() { return item_from(in_.integer()); }

    RParser &parser() { return p_; }
    Reader &input() { return in_; }

private:
    RParser &p_;
    Reader in_;

    // Counts the nested calls of item_from and the byte code readers, so a file that nests too
    // deeply ends with kTooDeep before it exhausts the stack. The destructor counts back down on a
    // normal return and on unwinding.
    struct DepthGuard {
        RParser &p;
        explicit DepthGuard(RParser &parser) : p(parser) {
            if (++p.depth > kRMaxDepth) fail(rcode::kTooDeep);
        }
        ~DepthGuard() { --p.depth; }
    };

    // The parser owns the nodes; the tree and the reference table hold plain pointers to them.
    // p_.nodes must therefore keep its elements in place while it grows, since nodes are added
    // while earlier ones are still being filled.
    RNode *node(int32_t type) {
        p_.nodes.emplace_back();
        RNode *n = &p_.nodes.back();
        n->type = type;
        return n;
    }

    // A later reference names an object by its position in this table, so objects must be added in
    // exactly the order in which the writer numbered them. One too many or too few shifts every
    // reference after it.
    void add_reference(RNode *n) { p_.references.push_back(n); }

    RNode *lookup(uint32_t flags) {
        // A small index is packed above the type byte: flags 0x3FF >> 8 gives 3. Zero there means
        // that the index follows as an integer of its own. Numbering starts at 1, hence index - 1
        // below.
        int64_t index = static_cast<int64_t>(flags >> 8);
        if (index == 0) index = in_.integer();
        if (index < 1 || index > static_cast<int64_t>(p_.references.size())) fail(rcode::kBadReference);
        return p_.references[static_cast<size_t>(index - 1)];
    }

    // A vector length: -1 announces a long vector (two more integers), which is refused.
    int64_t length() {
        const int32_t n = in_.integer();
        if (n == -1) fail(rcode::kLongVector);
        if (n < 0) fail(rcode::kBadLength);
        return n;
    }

    // The types stored as a cell: optional attributes, optional tag, car and cdr.
    static bool is_cell_type(int32_t t) {
        return t == rtype::kPairList || t == rtype::kClosure || t == rtype::kPromise || t == rtype::kLanguage ||
               t == rtype::kDots;
    }

    // Reads the rest of an item whose flags word the caller has already taken. The low 8 bits are
    // the type, single bits above it announce attributes and a tag, and the levels start at bit
    // 12: 0x00040009 is type 9 with levels 0x40.
    RNode *item_from(int32_t flags_word) {
        DepthGuard guard(p_);
        const uint32_t flags = static_cast<uint32_t>(flags_word);
        const int32_t type = static_cast<int32_t>(flags & 0xFF);
        const int32_t levels = flags_word >> 12;
        const bool has_attributes = (flags & kRFlagAttributes) != 0;

        // Cells go first because their attributes stand before their contents, while the other
        // types have them after the value.
        if (is_cell_type(type)) return cells(flags_word);

        RNode *result = nullptr;
        switch (type) {
            case rtype::kNilValue:
            case rtype::kEmptyEnvironment:
            case rtype::kBaseEnvironment:
            case rtype::kGlobalEnvironment:
            case rtype::kUnboundValue:
            case rtype::kMissingArgument:
            case rtype::kBaseNamespace:
            case rtype::kNil:
                return nullptr;
            case rtype::kReference:
                return lookup(flags);
            case rtype::kPersistentName:
                fail(rcode::kPersistentName);
            case rtype::kPackage:
                fail(rcode::kPackageEnvironment);
            case rtype::kClassReference:
                send_message(p_.env, kMsgErrors, "%s%s[0x%X] %s", "Error:\t",
                             "This version of Korrapin cannot read R class reference (", type, ")");
                fail(rcode::kClassReference);
            case rtype::kGenericReference:
                send_message(p_.env, kMsgErrors, "%s%s[0x%X] %s", "Error:\t",
                             "This version of Korrapin cannot read R generic function reference (", type, ")");
                fail(rcode::kGenericReference);
            case rtype::kSymbol: {
                // A symbol is represented by its name node itself, so tags and class names can be
                // compared through `text`. A null name is replaced with an empty node, which keeps
                // its place in the reference table.
                RNode *name = item();
                if (name == nullptr) name = node(rtype::kChar);
                add_reference(name);
                return name;
            }
            case rtype::kNamespace: {
                // This integer is read only to move past it. The namespace becomes a string vector
                // with a node for each element (not packed), and is entered in the reference table
                // once its strings are read.
                in_.integer();
                const int64_t n = length();
                RNode *ns = node(rtype::kString);
                for (int64_t i = 0; i < n; ++i) ns->items.push_back(item());
                ns->length = n;
                add_reference(ns);
                return ns;
            }
            case rtype::kEnvironment: {
                in_.integer();  // locked
                RNode *e = node(rtype::kEnvironment);
                // Entered before its contents are read, because they may refer back to it: a
                // function in the frame has this environment as its enclosure. Entered later, such
                // a reference would hit a wrong entry or fail with kBadReference.
                add_reference(e);
                e->enclosure = item();
                e->frame = item();
                e->tag = item();  // hash table
                // For an environment the attributes are always written, whatever the flags say.
                // Hence the return from here, past the attribute step at the end.
                e->attributes = item();
                return e;
            }
            case rtype::kExternalPointer: {
                // The node exists only to hold a place in the reference table. `result` stays
                // null, so the attributes are still read below but attached to nothing.
                RNode *e = node(rtype::kExternalPointer);
                add_reference(e);
                item();  // protected value
                item();  // tag
                break;
            }
            case rtype::kWeakReference: {
                RNode *e = node(rtype::kWeakReference);
                add_reference(e);
                break;
            }
            case rtype::kSpecial:
            case rtype::kBuiltin:
                skip_name();
                break;
            case rtype::kChar:
                return character_string(levels);  // character strings carry no attributes
            case rtype::kLogical:
            case rtype::kInteger: {
                const int64_t n = length();
                result = node(type);
                in_.integers(result->ints, n);
                result->length = n;
                break;
            }
            case rtype::kDouble: {
                const int64_t n = length();
                result = node(type);
                in_.reals(result->doubles, n);
                result->length = n;
                break;
            }
            case rtype::kComplex: {
                const int64_t n = length();
                result = node(type);
                // The two halves are read past and only the length is kept, so rda_vector_element
                // answers "not present" for complex vectors.
                for (int64_t i = 0; i < n; ++i) {
                    in_.real();
                    in_.real();
                }
                result->length = n;
                break;
            }
            case rtype::kRaw: {
                const int64_t n = length();
                result = node(type);
                for (int64_t i = 0; i < n; ++i) result->bytes.push_back(in_.byte());
                result->length = n;
                break;
            }
            case rtype::kString: {
                const int64_t n = length();
                result = node(type);
                // Says that the elements lie in `text` and `ends`, not in `items`;
                // rda_vector_element picks its way of reading by this flag.
                result->packed = true;
                string_elements(*result, n);
                result->length = n;
                break;
            }
            case rtype::kList:
            case rtype::kExpression: {
                const int64_t n = length();
                result = node(type);
                for (int64_t i = 0; i < n; ++i) result->items.push_back(item());
                result->length = n;
                break;
            }
            case rtype::kByteCode: {
                // The number of shared expressions. Nothing from the byte code is kept, so no
                // table is set up for them and the count is only checked.
                const int32_t reps = in_.integer();
                if (reps < 0) fail(rcode::kBadLength);
                byte_code_block();
                break;
            }
            case rtype::kS4:
                // An S4 object has no value of its own; its slots are its attributes, read below.
                result = node(type);
                break;
            case rtype::kAltrep:
                return altrep();
            case rtype::kAttrPairList:
            case rtype::kAttrLanguage:
            case rtype::kByteCodeRepDef:
            case rtype::kByteCodeRepRef:
                // These belong inside byte code only.
                send_message(p_.env, kMsgErrors, "%s%s[0x%X] %s", "Warning:", "Unknown type of object", type,
                             "was found");
                fail(rcode::kHeader);
            default:
                send_message(p_.env, kMsgErrors, "%s%s[0x%X] %s", "Warning:", "Unknown type of object", type,
                             "was found");
                return nullptr;
        }
        if (has_attributes) {
            // The attributes must be read even when there is no node to attach them to; otherwise
            // the next item would start in the middle of them.
            RNode *a = item();
            if (result != nullptr) result->attributes = a;
        }
        return result;
    }

    [[gnu::noinline]] RNode *character_string(int32_t levels) {
        const int32_t n = in_.integer();
        RNode *s = node(rtype::kChar);
        s->levels = levels;
        // Length -1 marks NA and is not the same as an empty string, which has length 0. No text
        // follows.
        if (n == -1) {
            s->na_string = true;
            return s;
        }
        if (n < 0) fail(rcode::kBadLength);
        in_.characters(s->text, n);
        to_utf8(p_, s->text, levels);
        // The length in UTF-8 bytes after conversion, which can differ from the length in the
        // file.
        s->length = static_cast<int64_t>(s->text.size());
        return s;
    }

    // The name of a special or builtin function, read and dropped.
    [[gnu::noinline]] void skip_name() {
        // This function and the other noinline ones stay out of item_from, so their locals do not
        // add to a stack frame that is repeated at each level of nesting.
        const int64_t n = length();
        std::string name;
        in_.characters(name, n);
    }

    // The elements of a string vector into the node's text: character strings are read in
    // place; anything else R would not write there is read as an item and kept as its text.
    [[gnu::noinline]] void string_elements(RNode &vector, int64_t n) {
        // One string reused for all elements, so that its memory is not allocated anew each time.
        std::string element;
        for (int64_t i = 0; i < n; ++i) {
            const int32_t flags_word = in_.integer();
            const int32_t type = static_cast<int32_t>(static_cast<uint32_t>(flags_word) & 0xFF);
            bool na = false;
            if (type == rtype::kChar) {
                const int32_t count = in_.integer();
                if (count == -1) {
                    na = true;
                    element.clear();
                } else {
                    if (count < 0) fail(rcode::kBadLength);
                    in_.characters(element, count);
                    to_utf8(p_, element, flags_word >> 12);
                }
            } else {
                const RNode *other = item_from(flags_word);
                na = other == nullptr || other->type != rtype::kChar || other->na_string;
                element = na ? std::string() : other->text;
            }
            // The texts are joined, each closed by a NUL, and `ends` holds the offset of that NUL
            // with bit 63 as the NA mark. "ab", NA, "c" give the text ab\0\0c\0 and the ends 2, 3
            // with the mark, and 5. An element starts one past the previous end.
            vector.text += element;
            const uint64_t end = vector.text.size();
            vector.text.push_back('\0');
            vector.ends.push_back(na ? end | (uint64_t{1} << 63) : end);
        }
    }

    // A pair list (and the closures, promises, language objects and dots of the same layout),
    // read cell by cell: each cdr that is again a cell continues the loop instead of nesting.
    RNode *cells(int32_t flags_word) {
        RNode *first = nullptr;
        RNode *previous = nullptr;
        for (;;) {
            const uint32_t flags = static_cast<uint32_t>(flags_word);
            RNode *cell = node(static_cast<int32_t>(flags & 0xFF));
            // The order is fixed by the format: attributes, tag, car, then the flags word of the
            // cdr. A part whose flag is not set is absent from the stream and must not be read.
            if ((flags & kRFlagAttributes) != 0) cell->attributes = item();
            if ((flags & kRFlagTag) != 0) cell->tag = item();
            cell->car = item();
            if (previous != nullptr) previous->cdr = cell;
            else first = cell;
            previous = cell;
            // The next cell's flags word is read here and not through item(), so a list of any
            // length stays at one level of depth. Only attributes, tags and cars nest.
            const int32_t next = in_.integer();
            if (is_cell_type(static_cast<int32_t>(static_cast<uint32_t>(next) & 0xFF))) {
                flags_word = next;
                continue;
            }
            // Normally R's NULL, which ends the list with a null cdr; a dotted pair ends in some
            // other object.
            cell->cdr = item_from(next);
            return first;
        }
    }

    // ---- Byte code: read to its end, nothing kept ---------------------------------------------

    [[gnu::noinline]] void byte_code_block() {
        DepthGuard guard(p_);
        // The code vector is an ordinary integer vector item. The constants follow: a count, then
        // for each one a type and its content.
        item();  // the code vector
        const int32_t n = in_.integer();
        if (n < 0) fail(rcode::kBadLength);
        for (int32_t i = 0; i < n; ++i) {
            // For a nested byte code or a language object the type word replaces the flags word.
            // For the rest it is only announced here, and item() then reads a full item with flags
            // of its own.
            const int32_t type = in_.integer();
            if (type == rtype::kByteCode) byte_code_block();
            else if (is_language_type(type)) byte_code_language(type);
            else item();
        }
    }

    // Types with a layout of their own inside byte code, including the definition of a shared
    // expression and the reference to one.
    static bool is_language_type(int32_t t) {
        return t == rtype::kPairList || t == rtype::kLanguage || t == rtype::kAttrPairList ||
               t == rtype::kAttrLanguage || t == rtype::kByteCodeRepDef || t == rtype::kByteCodeRepRef;
    }

    void byte_code_language(int32_t type) {
        DepthGuard guard(p_);
        // The cdr chain is followed in a loop; only cars nest.
        for (;;) {
            if (type == rtype::kByteCodeRepRef) {
                // The number of a shared expression read earlier. As none is kept, reading past
                // the number is enough.
                in_.integer();
                return;
            }
            if (!is_language_type(type)) {
                // The type word has been used up already; the object itself follows as a complete
                // item.
                item();
                return;
            }
            if (type == rtype::kByteCodeRepDef) {
                // A definition wraps a cell: first its number, then the real type of the cell,
                // which the lines below go on with.
                in_.integer();  // slot
                type = in_.integer();
            }
            if (type == rtype::kAttrPairList || type == rtype::kAttrLanguage) item();
            item();  // tag
            const int32_t car_type = in_.integer();
            byte_code_language_car(car_type);
            type = in_.integer();  // the cdr
        }
    }

    void byte_code_language_car(int32_t type) {
        if (is_language_type(type)) byte_code_language(type);
        else item();
    }

    // ---- ALTREP ------------------------------------------------------------------------------

    static const char *symbol_text(const RNode *n) {
        // Never null, so the result can go straight into a std::string. Anything but a character
        // node gives "", which matches no known class or package name.
        return n != nullptr && n->type == rtype::kChar ? n->text.c_str() : "";
    }

    [[gnu::noinline]] [[noreturn]] void altrep_refused(const char *class_name, int32_t code) {
        // Two messages, the advice for the user and the name of the class, before the parse is
        // given up. It does not return, which is why altrep() can go on without an else.
        send_message(p_.env, kMsgErrors, "%s%s[0x%X] %s", "Warning:", "R ALTREP object ", rtype::kAltrep,
                     "could not be parsed.\nThe current version of Korrapin does not support reading R ALTREP "
                     "objects.\nYou have to resave the input R file using \"version=2\" option and repeat the "
                     "transfer.");
        send_message(p_.env, kMsgErrors, "%s%s%s", "Error:\t", "Unsupported ALTREP class: ", class_name);
        fail(code);
    }

    // The car of a real cell, or null for anything else, so a malformed state ends in the callers'
    // null checks.
    static const RNode *list_car(const RNode *cell) {
        return cell != nullptr && is_cell_type(cell->type) ? cell->car : nullptr;
    }

    static bool sequence_state(const RNode *state, double &n, double &start, double &step) {
        // A compact sequence is stored as three doubles: length, first value and step. 1:10 is 10,
        // 1, 1.
        if (state == nullptr || state->type != rtype::kDouble || state->doubles.size() != 3) return false;
        n = state->doubles[0];
        start = state->doubles[1];
        step = state->doubles[2];
        // All three must be finite and the length between 0 and INT_MAX before they are used;
        // converting a NaN or a huge double to an integer would be undefined.
        return std::isfinite(n) && std::isfinite(start) && std::isfinite(step) && n >= 0 && n <= INT_MAX;
    }

    // An ALTREP item: class information (class symbol, package symbol, type), state, attributes.
    [[gnu::noinline]] RNode *altrep() {
        // All three parts are read before anything is judged, and in this order, as the stream has
        // them one after another.
        RNode *info = item();
        const std::string class_name = symbol_text(list_car(info));
        const RNode *package_cell = info != nullptr ? info->cdr : nullptr;
        const std::string package = symbol_text(list_car(package_cell));
        RNode *state = item();
        RNode *attributes = item();
        if (package != "base") altrep_refused(class_name.c_str(), rcode::kAltrepClass);

        RNode *result = nullptr;
        if (class_name == "compact_intseq" || class_name == "compact_realseq") {
            double n, start, step;
            if (!sequence_state(state, n, start, step)) fail(rcode::kBadLength);
            const bool is_int = class_name == "compact_intseq";
            // A sequence runs in one direction, so checking its first and last value covers all
            // between them. The element access can then convert each value to int32_t, and none
            // equals INT_MIN, which would read as missing.
            if (is_int && (std::fabs(start) > INT_MAX || std::fabs(start + step * (n - 1)) > INT_MAX))
                fail(rcode::kBadLength);
            result = node(is_int ? rtype::kInteger : rtype::kDouble);
            result->compact = is_int ? RCompact::int_sequence : RCompact::real_sequence;
            result->seq_start = start;
            result->seq_step = step;
            // The sequence is not expanded. `ints` and `doubles` stay empty, and
            // rda_vector_element works out each value from start and step.
            result->length = static_cast<int64_t>(n);
        } else if (class_name == "deferred_string") {
            // The state is a single cell: its car is the numeric vector and its cdr is directly
            // the integer with the scipen setting. The texts are made only when an element is
            // asked for.
            const RNode *arg = list_car(state);
            const RNode *scipen = state != nullptr && is_cell_type(state->type) ? state->cdr : nullptr;
            if (arg == nullptr || (arg->type != rtype::kInteger && arg->type != rtype::kDouble))
                fail(rcode::kBadLength);
            result = node(rtype::kString);
            result->compact = RCompact::deferred_string;
            // Points to a node owned by the parser. It may itself be a compact sequence, as in
            // as.character(1:10); element access goes through rda_vector_element and handles both.
            result->deferred = const_cast<RNode *>(arg);
            if (scipen != nullptr && scipen->type == rtype::kInteger && !scipen->ints.empty())
                result->scipen = scipen->ints[0];
            result->length = arg->length;
        } else if (class_name.rfind("wrap_", 0) == 0) {
            static const char *const kWraps[] = {"wrap_integer", "wrap_real",   "wrap_logical", "wrap_complex",
                                                 "wrap_string",  "wrap_raw",    "wrap_list"};
            // Only wrappers of plain vectors are accepted by name; another class that merely
            // begins with "wrap_" is refused like any unknown one.
            bool known = false;
            for (const char *w : kWraps) known = known || class_name == w;
            if (!known) altrep_refused(class_name.c_str(), rcode::kAltrepClass);
            // The wrapper is a view of the vector it wraps (owned by the state alone), which takes
            // the wrapper's attributes.
            result = const_cast<RNode *>(list_car(state));
            if (result == nullptr || result->type == rtype::kChar) fail(rcode::kBadLength);
        } else {
            altrep_refused(class_name.c_str(), rcode::kAltrepClass);
        }
        // Replaces the attributes also when these are null. For a wrapper that means the wrapped
        // vector's own attributes no longer count.
        result->attributes = attributes;
        return result;
    }
};

}  // namespace

// ---- Magic and header ---------------------------------------------------------------------------

int32_t rda_detect_format(RParser &p) {
    // The raw first bytes: gzip, or another compression R can write.
    unsigned char raw[6] = {};
    // Only a look ahead: the file goes back to its start because the source must see the signature
    // bytes again, as the decoders need them.
    const int32_t got = fobj_read(p.file, raw, 6);
    fobj_seek64(p.file, 0, SEEK_SET);
    p.gzip = got >= 2 && raw[0] == 0x1F && raw[1] == 0x8B;
    static const unsigned char kXz[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
    RCompression compression = p.gzip ? RCompression::gzip : RCompression::none;
    if (got >= 3 && std::memcmp(raw, "BZh", 3) == 0) compression = RCompression::bzip2;
    else if (got >= 6 && std::memcmp(raw, kXz, 6) == 0) compression = RCompression::xz;
    p.source = std::make_unique<RParser::Source>(p.file, compression);

    // A bzip2 or xz stream that gives too little (damaged, or cut short) is no R file.
    const bool other = compression == RCompression::bzip2 || compression == RCompression::xz;
    // Two bytes first, since the single-object forms have a signature of just two. Reading five at
    // once would swallow the start of the version number, which rda_parse_stream expects next.
    char m[5] = {};
    size_t n = p.source->read(m, 2);
    if (n < 2) return p.magic = other ? rmagic::kUnknown : n > 0 ? rmagic::kShort : rmagic::kEmpty;
    if (m[0] == 'X' && m[1] == '\n') return p.magic = rmagic::kXdrObject;
    if (m[0] == 'A' && (m[1] == '\n' || m[1] == '\r')) return p.magic = rmagic::kAsciiObject;
    if (m[0] == 'B' && m[1] == '\n') return p.magic = rmagic::kNativeObject;
    n = p.source->read(m + 2, 3);
    if (n < 3) return p.magic = other ? rmagic::kUnknown : n > 0 ? rmagic::kShort : rmagic::kEmpty;
    static const struct {
        const char *text;
        int32_t code;
    } kMagic[] = {{"RDA1\n", rmagic::kAscii1}, {"RDB1\n", rmagic::kNative1}, {"RDX1\n", rmagic::kXdr1},
                  {"RDA2\n", rmagic::kAscii2}, {"RDB2\n", rmagic::kNative2}, {"RDX2\n", rmagic::kXdr2},
                  {"RDA3\n", rmagic::kAscii3}, {"RDX3\n", rmagic::kXdr3}};
    for (const auto &k : kMagic)
        if (std::memcmp(m, k.text, 5) == 0) return p.magic = k.code;
    // Looks like a workspace but matches none of the signatures above, such as "RDB3\n".
    if (m[0] == 'R' && m[1] == 'D') return p.magic = rmagic::kOtherRd;
    return p.magic = rmagic::kUnknown;
}

namespace {

// The two-byte format line of a workspace: the letter must match the magic's form ('B' gives
// the native form); a line feed before 'A' is one more byte.
int32_t read_format_line(RParser &p) {
    // Usually "X\n", "A\n" or "B\n". When the letter does not fit the signature, the answer is
    // still 0 but p.form stays untouched; the caller's test for kNone turns that into kHeader.
    char line[2];
    if (p.source->read(line, 2) != 2) return rcode::kTruncated;
    const bool ascii_magic = p.magic == rmagic::kAscii2 || p.magic == rmagic::kAscii3;
    const bool xdr_magic = p.magic == rmagic::kXdr2 || p.magic == rmagic::kXdr3;
    switch (line[0]) {
        case 'A':
            if (ascii_magic) p.form = rform::kAscii;
            return 0;
        case 'X':
            if (xdr_magic) p.form = rform::kXdr;
            return 0;
        case 'B':
            p.form = rform::kNative;
            return 0;
        case '\n':
            if (line[1] == 'A') {
                char extra;
                if (p.source->read(&extra, 1) != 1) return rcode::kTruncated;
                p.form = rform::kAscii;
                return 0;
            }
            return rcode::kFormatLine;
        default:
            return rcode::kFormatLine;
    }
}

}  // namespace

// Runs after rda_detect_format, which sets p.magic and leaves the source right behind the
// signature. All failures below arrive here and become return codes, so no parse failure leaves
// this function as an exception. p.root is set only on success.
int32_t rda_parse_stream(RParser &p) {
    try {
        if (p.magic == rmagic::kXdrObject) p.form = rform::kXdr;
        else if (p.magic == rmagic::kAsciiObject) p.form = rform::kAscii;
        else if (p.magic == rmagic::kNativeObject) p.form = rform::kNative;
        else if (const int32_t r = read_format_line(p); r != 0) return r;
        // Also where the version 1 signatures end when the letter is 'A' or 'X': read_format_line
        // accepts those letters only for versions 2 and 3.
        if (p.form == rform::kNone) return rcode::kHeader;

        ItemReader items(p);
        Reader &in = items.input();
        p.version = in.integer();
        in.integer();  // writer's R version
        in.integer();  // oldest R version that reads the stream
        if (p.version != 2 && p.version != 3) return rcode::kHeader;
        if (p.version == 3) {
            int32_t n;
            // A stream cut off within the encoding name is reported as kEncodingName and not as
            // kTruncated, hence the inner catch blocks.
            try {
                n = in.integer();
            } catch (const RParseFailure &) {
                return rcode::kEncodingName;
            }
            if (n < 0 || n > kRMaxEncodingName) return rcode::kEncodingName;
            std::string name;
            if (p.form == rform::kAscii) {
                // Written as a word in the ASCII form.
                char w[kRMaxEncodingName + 1];
                try {
                    in.word(w, static_cast<size_t>(kRMaxEncodingName));
                } catch (const RParseFailure &) {
                    return rcode::kEncodingName;
                }
                name = w;
                // word() stops storing at its limit and ends at a blank, so a name that disagrees
                // with its declared length shows up here.
                if (static_cast<int32_t>(name.size()) != n) return rcode::kEncodingName;
            } else {
                name.resize(static_cast<size_t>(n));
                if (p.source->read(name.data(), name.size()) != name.size()) return rcode::kEncodingName;
            }
            p.native_encoding = name;
        }
        // Unmarked strings: the writer's native encoding when the file names one and the option
        // asks for it, else the user's input encoding (or the system's).
        const TransferState &t = p.env->transfer;
        // Has to be settled before the first item is read: to_utf8 consults unknown_encoding for
        // every unmarked string, and the converter is opened once from the name found then.
        const bool use_native = option_flag(p.env, kOptRFileEncodingForUnknown);
        if (use_native && !p.native_encoding.empty()) p.unknown_encoding = p.native_encoding;
        else if (t.input_encoding_name != nullptr && t.input_encoding_name[0] != '\0')
            p.unknown_encoding = t.input_encoding_name;
        else p.unknown_encoding = enc_system_charset();
        // These two names stand for whatever the system uses, so they are resolved to a real name
        // before a converter is opened with it.
        if (p.unknown_encoding == "system" || p.unknown_encoding == "CHAR") p.unknown_encoding = enc_system_charset();

        p.root = items.item();
        return 0;
    } catch (const RParseFailure &f) {
        return f.code;
    } catch (const std::bad_alloc &) {
        // A declared length can ask for more than there is memory for; growing a vector or string
        // then throws one of these two exceptions.
        return rcode::kNoMemory;
    } catch (const std::length_error &) {
        return rcode::kNoMemory;
    }
}

// ---- Element access ---------------------------------------------------------------------------

int64_t rda_vector_length(const RNode *node) { return node != nullptr ? node->length : 0; }

namespace {

// R's count of significant digits for printing with `digits` digits: the value scaled in long
// double to a whole number of `digits` digits, rounded, less its trailing zeros. Also the power
// of ten of the first digit.
int significant_digits(double value, int digits, int &kpower) {
    // For 1234.5 and 15 digits: log10 gives 3, kp is 3 - 15 + 1 = -11, and scaled is
    // 123450000000000. Its ten trailing zeros leave 5 digits, and kpower is -11 + 14 = 3. The
    // value must be finite and not zero.
    const long double r = std::fabs(static_cast<long double>(value));
    int kp = static_cast<int>(std::floor(std::log10(static_cast<double>(r)))) - digits + 1;
    long double scaled = r;
    if (kp > 0) scaled /= std::pow(10.0L, kp);
    else if (kp < 0) scaled *= std::pow(10.0L, -kp);
    // log10 can round up to the next whole number just below a power of ten. scaled is then one
    // digit short, which this step puts right.
    if (scaled < std::pow(10.0L, digits - 1)) {
        scaled *= 10.0L;
        --kp;
    }
    double alpha = static_cast<double>(std::nearbyint(scaled));
    int nsig = digits;
    for (int j = 1; j <= digits; ++j) {
        alpha /= 10.0;
        if (alpha == std::floor(alpha)) --nsig;
        else break;
    }
    // Reached when rounding carried into a new digit. 0.9999999999999999 scales to
    // 999999999999999.9 and rounds to 10^15, so all 15 divisions come out whole. The answer is
    // then one digit, one power higher: "1".
    if (nsig == 0 && digits > 0) {
        nsig = 1;
        kp += 1;
    }
    kpower = kp + digits - 1;
    return nsig;
}

}  // namespace

// The buffer must hold 32 bytes. Answers the length of the text. An NA would print as "NaN" here,
// so the caller has to sort it out first.
int rda_format_double(double value, int scipen, char *buffer) {
    if (std::isnan(value)) return std::snprintf(buffer, 32, "%s", "NaN");
    if (std::isinf(value)) return std::snprintf(buffer, 32, "%s", value > 0 ? "Inf" : "-Inf");
    // Zero has no logarithm, so it must not reach significant_digits.
    if (value == 0) return std::snprintf(buffer, 32, "%s", "0");
    // As R chooses: 15 significant digits at most, fixed notation unless the scientific one is
    // narrower (by more than scipen).
    int kpower = 0;
    const int nsig = significant_digits(value, 15, kpower);
    const int negative = value < 0 ? 1 : 0;
    // The digits, a point if there is more than one, and the exponent: "e+05" takes 4 characters,
    // "e+100" takes 5.
    const int sci_width = negative + (nsig > 1 ? nsig + 1 : nsig) + (std::abs(kpower) >= 100 ? 5 : 4);
    const int left = kpower >= 0 ? kpower + 1 : 1;
    const int right = std::max(0, nsig - kpower - 1);
    const int fixed_width = negative + left + (right > 0 ? right + 1 : 0);
    // 100000 needs 6 characters fixed and 5 as "1e+05", so with scipen 0 it prints as 1e+05;
    // 123456 has 6 against 11 and stays fixed. The limit of 32 leaves room for the closing NUL
    // when a large scipen would force a very long fixed text.
    if (fixed_width <= sci_width + scipen && fixed_width < 32)
        return std::snprintf(buffer, 32, "%.*f", right, value);
    return std::snprintf(buffer, 32, "%.*e", nsig - 1, value);
}

// An element that cannot be given (null node, index out of range, a type without elements) comes
// back as the default RElement, not present. scratch must hold 32 bytes; the text of a deferred
// string points into it and lasts until the next call that uses the same buffer.
RElement rda_vector_element(const RNode *node, int64_t index, char *scratch) {
    RElement e;
    if (node == nullptr || index < 0 || index >= node->length) return e;
    switch (node->type) {
        case rtype::kLogical:
        case rtype::kInteger: {
            if (node->compact == RCompact::int_sequence) {
                e.integer = static_cast<int32_t>(node->seq_start + node->seq_step * static_cast<double>(index));
            } else {
                // `length` passed the test above, but the storage is checked on its own before it
                // is indexed.
                if (static_cast<size_t>(index) >= node->ints.size()) return e;
                e.integer = node->ints[static_cast<size_t>(index)];
            }
            e.present = true;
            e.number = e.integer;
            e.missing = e.integer == INT_MIN;
            return e;
        }
        case rtype::kDouble: {
            if (node->compact == RCompact::real_sequence) {
                e.number = node->seq_start + node->seq_step * static_cast<double>(index);
            } else {
                if (static_cast<size_t>(index) >= node->doubles.size()) return e;
                e.number = node->doubles[static_cast<size_t>(index)];
            }
            e.present = true;
            // NA and NaN are missing; Inf and -Inf are values (dates and times check their own).
            e.missing = std::isnan(e.number);
            return e;
        }
        case rtype::kRaw:
            if (static_cast<size_t>(index) >= node->bytes.size()) return e;
            e.present = true;
            e.byte = node->bytes[static_cast<size_t>(index)];
            e.number = e.byte;
            return e;
        case rtype::kString: {
            if (node->compact == RCompact::deferred_string) {
                const RElement v = rda_vector_element(node->deferred, index, scratch);
                if (!v.present) return e;
                e.present = true;
                // In a numeric source, only R's NA makes the string missing; a plain NaN becomes
                // the text "NaN". An integer source has just the one missing value.
                if (v.missing && (node->deferred->type != rtype::kDouble || is_r_na(v.number))) {
                    e.missing = true;
                    e.text = "";
                    return e;
                }
                e.text = scratch;
                // An integer takes at most 11 characters, so 32 are plenty.
                e.text_length = node->deferred->type == rtype::kInteger
                                    ? std::snprintf(scratch, 32, "%d", v.integer)
                                    : rda_format_double(v.number, node->scipen, scratch);
                return e;
            }
            if (node->packed) {
                if (static_cast<size_t>(index) >= node->ends.size()) return e;
                constexpr uint64_t kNa = uint64_t{1} << 63;
                const uint64_t end = node->ends[static_cast<size_t>(index)] & ~kNa;
                // The NA mark is taken off the previous end as well, or the start would be far
                // outside the text. The + 1 steps over that element's NUL; the first element
                // starts at 0.
                const uint64_t start = index > 0 ? (node->ends[static_cast<size_t>(index - 1)] & ~kNa) + 1 : 0;
                e.present = true;
                e.text = node->text.c_str() + start;
                e.text_length = static_cast<int32_t>(std::min<uint64_t>(end - start, INT32_MAX));
                // An empty string counts as missing just like NA; the mark in bit 63 tells them
                // apart only inside `ends`.
                e.missing = (node->ends[static_cast<size_t>(index)] & kNa) != 0 || end == start;
                return e;
            }
            // String vectors that are not packed, such as a namespace, keep a node for each
            // element.
            if (static_cast<size_t>(index) >= node->items.size()) return e;
            const RNode *s = node->items[static_cast<size_t>(index)];
            if (s == nullptr || s->type != rtype::kChar) return e;
            e.present = true;
            e.text = s->text.c_str();
            e.text_length = static_cast<int32_t>(std::min<size_t>(s->text.size(), INT32_MAX));
            e.missing = s->na_string || s->text.empty();
            return e;
        }
        default:
            return e;
    }
}

// ---- Attributes -------------------------------------------------------------------------------

namespace {

// Answers the whole cell and not its value, so the caller can tell an attribute that holds R's
// NULL from one that is absent. Names are compared exactly, and the first match wins.
const RNode *find_in_pairlist(const RNode *list, const char *name) {
    for (const RNode *cell = list; cell != nullptr; cell = cell->cdr) {
        if (cell->type != rtype::kPairList) return nullptr;
        if (cell->tag != nullptr && cell->tag->type == rtype::kChar && cell->tag->text == name) return cell;
    }
    return nullptr;
}

}  // namespace

const RNode *rda_find_attribute(const RNode *node, const char *name) {
    // A workspace cell finds the attributes of the object it carries; the walk ends after a
    // bounded number of steps because every car is a node made earlier in a tree read once.
    for (int steps = 0; node != nullptr && steps < 2; ++steps) {
        // The first step looks at the node itself, the second at its car. The node's own
        // attributes therefore come before those of the object it carries.
        if (node->attributes != nullptr)
            if (const RNode *cell = find_in_pairlist(node->attributes, name)) return cell;
        node = node->car;
    }
    return nullptr;
}

// Null both when the attribute is absent and when its value is R's NULL; use rda_find_attribute
// where the difference matters.
const RNode *rda_attribute_value(const RNode *node, const char *name) {
    const RNode *cell = rda_find_attribute(node, name);
    return cell != nullptr ? cell->car : nullptr;
}

}  // namespace kr
