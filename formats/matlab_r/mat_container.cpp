// MAT-files: the header's choice of level, the scan of top-level elements (inflating compressed
// ones), the member directory and its exports, and the texts of every kind the file stores.
#include "formats/matlab_r/mat_container.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "formats/registry.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {

using namespace mat;

namespace {

// Bounds a decoded text in bytes. The UTF-8, UTF-16 and UTF-32 loops test it before appending a
// character, so a result may pass it by the rest of that last character; the ASCII path cuts
// exactly at it.
constexpr size_t kTextMax = 131072;
// Deflate gives at most 1032 output bytes per input byte.
constexpr uint64_t kDeflateRatio = 1032;

void info(Environment *env, const char *a, const char *b = "", const char *c = "") {
    send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", a, b, c);
}

// ---- Texts --------------------------------------------------------------------------------

}  // namespace


namespace {

// UTF-8 bytes copied whole; a byte that starts no well-formed sequence becomes U+FFFD.
void copy_utf8(const uint8_t *p, size_t n, std::string &out) {
    // Appends to out without clearing it, so callers pass it an empty string. Going through the
    // loop again for converted text also catches malformed output of a converter.
    size_t i = 0;
    while (i < n && out.size() < kTextMax) {
        if (p[i] < 0x80) {
            out += static_cast<char>(p[i++]);
            continue;
        }
        // Goes in as the number of bytes on offer, at most 4 and never past n, and comes back as
        // the length of the sequence.
        int count = static_cast<int>(std::min<size_t>(n - i, 4));
        const int32_t cp = utf8_decode_char(reinterpret_cast<const char *>(p + i), &count);
        char one[5] = {};
        if (cp > 0 && count > 0) std::memcpy(one, p + i, static_cast<size_t>(count));
        // The sequence must also validate as a whole at exactly the decoded length, tested on the
        // zero-terminated copy. On failure a single byte is skipped, so decoding picks up at the
        // very next one: bytes FF 41 give U+FFFD and then A.
        if (cp <= 0 || count <= 0 || utf8_valid_length(one) != count) {
            utf8_append_char(out, 0xFFFD);
            ++i;
            continue;
        }
        out.append(one, static_cast<size_t>(count));
        i += static_cast<size_t>(count);
    }
}

// UTF-16 units in the file's byte order; pairs of surrogates join, a lone one becomes U+FFFD.
void decode_utf16(const uint8_t *p, size_t units, int32_t swap, std::string &out) {
    for (size_t i = 0; i < units && out.size() < kTextMax; ++i) {
        // The cast to uint16_t stops sign extension; without it a unit such as 0xD83D would become
        // 0xFFFFD83D and miss the surrogate ranges below.
        uint32_t u = static_cast<uint16_t>(get_i16(p + 2 * i, swap));
        if (u == 0) break;
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const uint32_t low = static_cast<uint16_t>(get_i16(p + 2 * (i + 1), swap));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
                // i then skips the low surrogate, which would otherwise be decoded again as a lone
                // one.
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        utf8_append_char(out, u);
    }
}

// Any name containing 65001, the code page number of UTF-8, counts as well, whatever prefix it
// carries. A null name is not UTF-8.
bool is_utf8_name(const char *name) {
    return name != nullptr && (strcasecmp(name, "utf-8") == 0 || strcasecmp(name, "utf8") == 0 ||
                               std::strstr(name, "65001") != nullptr);
}

// The encoding given for the file wins over the general input encoding, and the system's character
// set is the last resort. An empty string counts as not given.
const char *input_code_set(Environment *env) {
    const TransferState &t = env->transfer;
    if (t.file_input_encoding != nullptr && t.file_input_encoding[0] != '\0') return t.file_input_encoding;
    if (t.input_encoding_name != nullptr && t.input_encoding_name[0] != '\0') return t.input_encoding_name;
    return enc_system_charset();
}

// Bytes in the input code set: ASCII and UTF-8 code sets need no converter; others go through
// auxiliary input slot 1, opened once.
int32_t decode_code_set(Environment *env, MatlabInputState &s, const uint8_t *p, size_t n, std::string &out) {
    bool ascii = true;
    // ASCII texts return before a code set is even looked up, so input whose byte texts are all
    // ASCII never opens a converter.
    for (size_t i = 0; i < n; ++i) ascii = ascii && p[i] < 0x80;
    if (ascii) {
        out.assign(reinterpret_cast<const char *>(p), std::min(n, kTextMax));
        return 0;
    }
    // Resolved at the first non-ASCII text. The flag is set before the converter opens, so a
    // failed open is not repeated: later texts go on to the has_converter test below and get the
    // same code. mat_close_input reads both flags to decide whether slot 1 has to be closed.
    if (!s.code_set_known) {
        const char *name = input_code_set(env);
        s.code_set_utf8 = is_utf8_name(name);
        s.code_set_known = true;
        if (!s.code_set_utf8 && enc_open_aux(env, kInputArea, 1, name, "UTF-8") != 0) return code::kEncoder;
    }
    if (s.code_set_utf8) {
        copy_utf8(p, n, out);
        return 0;
    }
    Encoder &e = env->transfer.input_encoders[1];
    if (!e.has_converter()) return code::kEncoder;
    // Four output bytes per input byte plus 4, capped at kTextMax: 10 bytes get 44. The buffer
    // stays in the state and only grows, so later texts reuse it.
    const size_t room = std::min(kTextMax, n * 4 + 4);
    if (s.text_room.size() < room) s.text_room.resize(room);
    int kind = 0;
    const int32_t m = enc_transcode(env, &e, p, static_cast<int32_t>(std::min(n, kTextMax)), s.text_room.data(), 0, 0,
                                    static_cast<int32_t>(room), 0, 0, 0, &kind, "Error encoding input string, ", -1, -1,
                                    &env->transfer.encoding_error_counts[0]);
    // A conversion that yields nothing leaves out empty and still returns 0, so one unreadable
    // text does not stop the scan of the file.
    if (m > 0) copy_utf8(reinterpret_cast<const uint8_t *>(s.text_room.data()), static_cast<size_t>(m), out);
    return 0;
}

// ---- File reading ---------------------------------------------------------------------------

bool read_exact(FileObject *f, uint8_t *to, uint64_t n) {
    // The length goes to fobj_read as an int32_t, while an element may count up to 4 GiB, hence
    // pieces of at most 1 GiB. A short piece fails the whole read; n = 0 succeeds without reading.
    while (n > 0) {
        const int32_t chunk = static_cast<int32_t>(std::min<uint64_t>(n, 1u << 30));
        if (fobj_read(f, to, chunk) != chunk) return false;
        to += chunk;
        n -= static_cast<uint64_t>(chunk);
    }
    return true;
}

// Leaves transfer.message pointing at message_buffer, which is how mat_open_input recognises a
// composed sentence and keeps it. k counts the top-level elements from 0.
void damaged_block(Environment *env, int k, const char *why) {
    format_message(env->transfer.message_buffer, sizeof env->transfer.message_buffer,
                   "%s%s%d%s%s%s%s", "Error:\t", "The compressed data block[", k, "] of the input file ",
                   env->transfer.input_path, " is damaged or truncated: ", why);
    env->transfer.message = env->transfer.message_buffer;
    send_message(env, kMsgErrors, "%s", env->transfer.message_buffer);
}

// One compressed element of n bytes at the file position, inflated in one streaming pass. The
// output grows up to what its inner tag announces (never above deflate's ratio); only a stream
// that ends with the element complete counts.
int32_t inflate_element(Environment *env, MatlabInputState &s, std::vector<uint8_t> &in, uint32_t n, int k,
                        std::vector<uint8_t> &out) {
    FileObject *f = env->transfer.input_file;
    char number[24];
    std::snprintf(number, sizeof number, "%d", k);
    info(env, "Data block[", number, "] will be decompressed");
    try {
        // The input buffer is shared by the whole scan and only grows, so it may be longer than
        // this element; n, not its size, says how many bytes count.
        if (in.size() < n) in.resize(n);
    } catch (const std::bad_alloc &) {
        return 31;
    }
    if (!read_exact(f, in.data(), n)) return code::kCompressedRead;

    // The largest output n bytes can inflate to, with 8 bytes to spare: 103,208 for n = 100. An
    // inner tag that announces more cannot be true, and checking against this keeps a false count
    // from driving the allocation.
    const uint64_t limit = kDeflateRatio * n + 8;
    uint64_t size = limit;  // what the inner tag announces, once 8 bytes are out
    uint64_t hard = limit;  // the most output accepted (a writer may pad the element)
    bool announced = false, too_big = false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return code::kInflateInit;
    z.next_in = in.data();
    z.avail_in = n;
    int32_t result = 0;
    try {
        // Starts at twice the input, at least 4096 bytes, but no more than hard + 1: 20,000 bytes
        // for n = 10,000. The one byte beyond hard gives inflate room to overrun, so that an
        // overlong stream shows up as total_out > hard instead of as a full buffer.
        out.assign(static_cast<size_t>(std::min<uint64_t>(hard + 1, std::max<uint64_t>(uint64_t{n} * 2, 4096))), 0);
        for (;;) {
            const size_t done = z.total_out;
            z.next_out = out.data() + done;
            // zlib counts room in a uInt, so at most 1 GiB is offered per call. Zero avail_out
            // therefore does not prove that the vector is full, and the growth step below compares
            // total_out with its size too.
            z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - done, 1u << 30));
            const int r = inflate(&z, Z_NO_FLUSH);
            // The first 8 output bytes are the inner element's own tag. A count of 56 there makes
            // size 64 and hard 71, leaving up to 7 bytes of padding. A count above the limit keeps
            // hard at the limit, and the element is rejected at the latest when the stream ends.
            if (!announced && z.total_out >= 8) {
                announced = true;
                size = 8 + static_cast<uint64_t>(static_cast<uint32_t>(get_i32(out.data() + 4, s.swap)));
                too_big = size > limit;
                hard = too_big ? limit : size + 7;
            }
            // Tested before the end of the stream, so a stream that ends properly but holds too
            // much is refused as well.
            if (z.total_out > hard) {
                damaged_block(env, k, "the stream holds more than its element");
                result = code::kCompressedRead;
                break;
            }
            if (r == Z_STREAM_END) {
                // Octave counts a character array of three or four characters, stored as a small
                // element, four bytes longer than it is: a stream short of its tag by less than
                // one 8-byte unit is taken as it is, its tag counting what the stream holds (the
                // array's own elements still have to fit).
                if (announced && !too_big && z.total_out >= 8 && z.total_out < size && size - z.total_out < 8) {
                    // With a tag counting 60 and 64 bytes inflated, size is 68 and the stream is 4
                    // short: size becomes 64 and the tag is rewritten to 56. The tag must change
                    // too, because the readers take the element's end from it.
                    size = z.total_out;
                    put_u32(static_cast<uint32_t>(size - 8), out.data() + 4, s.swap);
                }
                // A stream of fewer than 8 bytes never sets announced and fails here as well.
                if (!announced || too_big || z.total_out < size) {
                    damaged_block(env, k, "the stream ends before its element");
                    result = code::kCompressedRead;
                }
                break;
            }
            // Z_BUF_ERROR means that inflate could make no progress, not that the data are bad.
            // The two tests below tell whether input or output room ran out.
            if (r != Z_OK && r != Z_BUF_ERROR) {
                damaged_block(env, k, z.msg != nullptr ? z.msg : "invalid compressed data");
                result = code::kCompressedRead;
                break;
            }
            // With room left in the output and no input left, nothing more can come, yet the end
            // of the stream was not seen.
            if (z.avail_in == 0 && z.avail_out != 0) {
                damaged_block(env, k, "the stream is cut short");
                result = code::kCompressedRead;
                break;
            }
            // Here total_out is at most hard, so a full vector is smaller than hard + 1 and the
            // resize adds at least one byte. Doubling keeps the number of copies low.
            if (z.avail_out == 0 && z.total_out == out.size())
                out.resize(static_cast<size_t>(std::min<uint64_t>(hard + 1, uint64_t{out.size()} * 2)), 0);
        }
    } catch (const std::bad_alloc &) {
        result = code::kBufferGrow;
    }
    // Failures inside the loop and a failed allocation come through here too, so the memory
    // inflateInit took is released on all of these paths.
    inflateEnd(&z);
    if (result != 0) return result;
    // Cuts off the padding and the unused room, leaving exactly the tag and the bytes it counts.
    out.resize(static_cast<size_t>(size));
    return 0;
}

// ---- Members --------------------------------------------------------------------------------

void warn_unsupported(Environment *env, const std::string &name, uint32_t cls) {
    send_message(env, kMsgWarnings, "%s%s%s%s%s%s", "Warning:", "Found object [", name.c_str(),
                 "] but it will be ignored due to unsupported type (", class_name(cls), ")");
}

// The first cell of a top-level cell array must be a text, an integer or double matrix or a
// cell array itself, whole inside its parent.
bool first_cell_ok(Environment *env, MatlabInputState &s, const View &v, const ArrayHeader &h) {
    // A cell array with a zero dimension has no first cell to judge and is refused.
    if (h.elements <= 0) return false;
    Tag tag;
    if (!read_tag(v, h.data, h.end, tag) || tag.type != miMATRIX) return false;
    ArrayHeader c;
    if (read_array_header(env, s, v, h.data, h.end, c, code::kFlags, code::kDimsName) != 0) return false;
    // A nested cell array needs only to be two-dimensional; its own cells are not examined here.
    if (c.array_class == mxCELL) return c.rows >= 0;
    // An empty first cell has a header of class 0 and is refused here.
    if (c.array_class != mxCHAR && c.array_class != mxDOUBLE && (c.array_class < mxINT8 || c.array_class > mxUINT64))
        return false;
    if (c.rows < 0) return false;
    if (c.elements == 0) return true;
    Tag d;
    if (!read_tag(v, c.data, c.end, d)) return false;
    if (c.array_class == mxCHAR) {
        // Decoded only to learn whether it can be; the text itself is dropped.
        std::string text;
        return decode_text(env, s, d.type, v.data + d.data, d.count, text) == 0;
    }
    // The storage type need not match the class, since MATLAB may store a double matrix in a
    // narrower integer type. Any numeric type with a known width will do.
    return type_width(d.type) != 0 && d.type < miUTF8;
}

// The MCOS reference array inside an opaque element: 0 with the numbers, or the first failed
// check's code.
int32_t read_reference(const View &v, size_t pos, size_t limit, uint32_t &object, uint32_t &cls) {
    // The data must be a 6 x 1 uint32 array of 24 bytes: four fixed words, then the object number
    // and the class number. Both outputs are written only after all checks have passed. The tags
    // are walked in order because each one's next gives the place of the following one.
    Tag m, flags, dims, name, data;
    if (!read_tag(v, pos, limit, m) || m.type != miMATRIX) return 671;
    if (!read_tag(v, m.data, m.end(), flags) || flags.type != miUINT32 || flags.count != 8) return code::kFlags;
    if (!read_tag(v, flags.next, m.end(), dims) || dims.type != miINT32) return 671;
    if (dims.count != 8) return 672;
    if (v.u32(dims.data) != 6) return 673;
    if (v.u32(dims.data + 4) != 1) return 674;
    if (!read_tag(v, dims.next, m.end(), name)) return 675;
    if (!read_tag(v, name.next, m.end(), data) || data.type != miUINT32) return 675;
    if (data.count != 24) return 676;
    if (v.u32(data.data) != 0xDD000000u) return 677;
    if (v.u32(data.data + 4) != 2) return 678;
    if (v.u32(data.data + 8) != 1) return 679;
    if (v.u32(data.data + 12) != 1) return 680;
    object = v.u32(data.data + 16);
    cls = v.u32(data.data + 20);
    return 0;
}

// One top-level element (tag at 0 of buffer): a member, the subsystem data or a skipped array.
int32_t take_element(Environment *env, MatlabInputState &s, MatBuffer buffer) {
    const View v = view_of(s, *buffer);
    Tag top;
    if (!read_tag(v, 0, v.size, top)) return code::kElementRead;
    // The scan has checked the outer tag already; for a compressed element this is the first look
    // at the type inside it.
    if (top.type != miMATRIX) return code::kTopLevelType;
    ArrayHeader h;
    if (const int32_t rc = read_array_header(env, s, v, 0, v.size, h, code::kFlags, code::kDimsName); rc != 0) return rc;

    if (h.array_class == mxOPAQUE) {
        // Name (already read), type system name and class name, then the reference array.
        Tag system_tag, class_tag;
        std::string system, cls;
        // An opaque element has no dimensions, and read_array_header skips them for this class, so
        // h.data already stands on the type system's name.
        if (!read_tag(v, h.data, h.end, system_tag) ||
            decode_text(env, s, system_tag.type, v.data + system_tag.data, system_tag.count, system) != 0)
            return 748;
        if (!read_tag(v, system_tag.next, h.end, class_tag) ||
            decode_text(env, s, class_tag.type, v.data + class_tag.data, class_tag.count, cls) != 0)
            return 749;
        MatlabObjectEntry e;
        e.name = h.name;
        e.array_class = mxOPAQUE;
        e.class_name = cls;
        e.end = h.end;
        // An object of another class system, or one whose reference does not check out, is left
        // out with a warning. Returning 0 lets the scan go on to the next element.
        if (system != "MCOS" || read_reference(v, class_tag.next, h.end, e.object_number, e.class_number) != 0) {
            warn_unsupported(env, h.name, mxOPAQUE);
            return 0;
        }
        e.buffer = std::move(buffer);
        // Must come before the push_back: the current size is the index the new member is about to
        // get.
        s.objects_in_file.push_back(s.members.size());
        s.members.push_back(std::move(e));
        info(env, "Found ", cls.c_str(), (" object [" + h.name + "]").c_str());
        return 0;
    }
    // The unnamed uint8 array holds the class-system data. A parse failure is kept in the state
    // instead of being returned, so the plain matrices of the file stay readable. Parsing gives
    // records to the opaque members listed so far.
    if (h.array_class == mxUINT8 && h.name.empty()) {
        s.subsystem_seen = true;
        s.subsystem_error = read_mcos_objects(env, s, buffer);
        return 0;
    }
    // Both stay at -1 unless the header has exactly two dimensions, so a 2 x 3 x 4 array ends
    // here.
    if (h.rows < 0 || h.columns < 0) {
        send_message(env, kMsgWarnings, "%s%s%s%s%s%s", "Warning:", "Found object [", h.name.c_str(), "] (",
                     class_name(h.array_class),
                     ") but it will be ignored because this is a multidimensional object that cannot be converted to "
                     "a table.");
        return 0;
    }
    const bool usable = h.array_class == mxCELL || h.array_class == mxCHAR || is_numeric_class(h.array_class);
    if (!usable || (h.array_class == mxCELL && !first_cell_ok(env, s, v, h))) {
        warn_unsupported(env, h.name, h.array_class);
        return 0;
    }
    info(env, "Found matrix [", h.name.c_str(), "]");
    MatlabObjectEntry e;
    e.name = h.name;
    e.rows = h.rows;
    e.columns = h.columns;
    e.array_class = h.array_class;
    e.complex = (h.flags & kFlagComplex) != 0;
    e.logical = (h.flags & kFlagLogical) != 0;
    e.data = h.data;
    e.end = h.end;
    e.class_name = "matrix";
    // The member takes over the bytes, so an element stays in memory after the scan. data and end
    // are offsets into the buffer, not pointers, and hold after the move.
    e.buffer = std::move(buffer);
    s.members.push_back(std::move(e));
    return 0;
}

// Written as i + m <= n because n - m would wrap round for a needle longer than the buffer. The
// bytes need no terminating zero.
bool contains_ci(const uint8_t *p, size_t n, const char *needle) {
    const size_t m = std::strlen(needle);
    for (size_t i = 0; i + m <= n; ++i)
        if (strncasecmp(reinterpret_cast<const char *>(p + i), needle, m) == 0) return true;
    return false;
}

// At the top of the loop pos and the file position both stand on a tag. Any code other than 0 ends
// the scan and fails the open, while an unsupported array is merely skipped by take_element.
int32_t scan_level5(Environment *env, MatlabInputState &s) {
    FileObject *f = env->transfer.input_file;
    if (fobj_seek64(f, 128, SEEK_SET) != 128) return 306;
    std::vector<uint8_t> compressed;
    int64_t pos = 128;
    int k = 0;
    while (pos < s.file_size) {
        uint8_t tag[8];
        const int64_t left = s.file_size - pos;
        if (left < 8) {
            // Some writers pad the file's end with zero bytes.
            if (!read_exact(f, tag, static_cast<uint64_t>(left))) return code::kTagRead;
            if (std::all_of(tag, tag + left, [](uint8_t b) { return b == 0; })) break;
            return code::kTagRead;
        }
        if (!read_exact(f, tag, 8)) return code::kTagRead;
        const uint32_t type = static_cast<uint32_t>(get_i32(tag, s.swap));
        const uint32_t announced = static_cast<uint32_t>(get_i32(tag + 4, s.swap));
        if (type != miMATRIX && type != miCOMPRESSED) return code::kTopLevelType;
        uint32_t n = announced;
        // The last element may fall short of its tag by less than one 8-byte unit (Octave's
        // character arrays of three or four characters): it is taken as the file holds it.
        if (type == miMATRIX && static_cast<uint64_t>(n) > static_cast<uint64_t>(left - 8) &&
            static_cast<uint64_t>(n) - static_cast<uint64_t>(left - 8) < 8) {
            // A tag counting 64 with 60 bytes left after it becomes 60. The copy of the tag in
            // memory is rewritten as well, since it goes to the front of the element's buffer and
            // the readers rely on its count.
            n = static_cast<uint32_t>(left - 8);
            put_u32(n, tag + 4, s.swap);
        }
        if (static_cast<uint64_t>(n) > static_cast<uint64_t>(left - 8)) return code::kElementRead;
        // A new vector for each element, because the member made from it keeps the buffer.
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        int64_t next = pos + 8 + n;
        if (type == miCOMPRESSED) {
            if (const int32_t rc = inflate_element(env, s, compressed, n, k, *bytes); rc != 0) return rc;
        } else {
            try {
                bytes->resize(static_cast<size_t>(n) + 8);
            } catch (const std::bad_alloc &) {
                return code::kElementAlloc;
            }
            // The tag goes in front of the data so that take_element finds one at offset 0, just
            // as an inflated element begins with its inner tag.
            std::memcpy(bytes->data(), tag, 8);
            if (!read_exact(f, bytes->data() + 8, n)) return code::kElementRead;
            // Uncompressed elements are padded to 8 bytes: n = 13 moves on by 8 + 16. The last one
            // may lack its padding, hence the cap at the file's size. Compressed elements follow
            // each other without padding.
            next = std::min<int64_t>(pos + 8 + ((int64_t{n} + 7) & ~int64_t{7}), s.file_size);
        }
        if (const int32_t rc = take_element(env, s, std::move(bytes)); rc != 0) return rc;
        // Reading has left the file at pos + 8 + n, so a seek is needed only to pass over padding.
        if (next != pos + 8 + static_cast<int64_t>(n) && fobj_seek64(f, next, SEEK_SET) != next) return 306;
        pos = next;
        ++k;
    }
    return 0;
}

int32_t open_state(Environment *env, MatlabInputState &s) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    if (f == nullptr) return 3;
    s.file_size = fobj_length64(f);
    if (s.file_size < 0) return 308;
    if (fobj_seek64(f, 0, SEEK_SET) != 0) return 307;
    if (s.file_size < 20) return code::kTooShort;
    uint8_t h[132] = {};
    // The 128-byte header and the type word of the first tag. A shorter file leaves the rest of h
    // zero, and the tests on got keep the marker and version from being judged on those zeros.
    const size_t got = static_cast<size_t>(std::min<int64_t>(s.file_size, 132));
    if (!read_exact(f, h, got)) return code::kTooShort;

    const bool marked = got >= 128 && ((h[126] == 'I' && h[127] == 'M') || (h[126] == 'M' && h[127] == 'I'));
    s.swap = got >= 128 && h[126] == 'I' && h[127] == 'M' ? 0 : 1;
    // Built from single bytes, so the machine's own byte order plays no part: 00 01 before IM and
    // 01 00 before MI both give 0x0100.
    const uint16_t version = s.swap ? static_cast<uint16_t>(h[124] << 8 | h[125]) : static_cast<uint16_t>(h[125] << 8 | h[124]);
    const bool matlab_text = std::memcmp(h, "MATLAB", 6) == 0;
    // Must precede the Level 5 test, whose failure would send such a file to the Level 4 branch.
    if (contains_ci(h, got, "MATLAB 7.3 MAT-file,") || (marked && matlab_text && version == 0x0200)) {
        format_message(t.message_buffer, sizeof t.message_buffer, "%s%s%s%s", "Error:\t",
                       "Current version of Korrapin cannot read MATLAB 7.3 HDF5 Schema file [", t.input_path, "]");
        t.message = t.message_buffer;
        return code::kHdf5;
    }
    // Whatever fails this test is taken for Level 4. No elements are scanned then, so members
    // stays empty and the functions below answer from the level4 flag. swap is reset because
    // without an IM marker it was set to 1 above.
    if (!(got >= 132 && std::memcmp(h, "MATLAB 5.0 MAT-file", 19) == 0 && marked && version == 0x0100)) {
        info(env, "Parsing MATLAB 4.0 v.4 file: ", t.input_path);
        s.level4 = true;
        s.swap = 0;
        return 0;
    }
    info(env, "Parsing MATLAB 5.0 v.6-7 file: ", t.input_path);
    // Judged by the first element alone and used here for the message; scan_level5 looks at the
    // type of each element itself.
    s.compressed_file = get_i32(h + 128, s.swap) == static_cast<int32_t>(miCOMPRESSED);
    info(env, s.compressed_file ? "Reading compressed Matlab  file" : "Reading uncompressed Matlab  file");
    return scan_level5(env, s);
}

// Member names reach callers cut to their buffer, at a character boundary.
void copy_name(char *buffer, const std::string &name) {
    // The caller's buffer must hold kMemberNameSize bytes, one of them for the terminating zero.
    size_t n = std::min<size_t>(name.size(), kMemberNameSize - 1);
    if (n < name.size()) n = static_cast<size_t>(utf8_fit_bytes(name.c_str(), static_cast<int32_t>(n)));
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
}

}  // namespace

namespace mat {

int32_t decode_text(Environment *env, MatlabInputState &s, uint32_t type, const uint8_t *bytes, size_t count,
                    std::string &out) {
    // Both results are reset first, so an empty element gives an empty text with no cut reported.
    out.clear();
    s.text_cut_at_zero = false;
    // Whether anything but zeros follows the character 0 that ends the text.
    const auto cut_at = [&](size_t zero, size_t unit) {
        // A, 0, B sets the flag; A, 0, 0 does not, as zero padding loses nothing. An incomplete
        // unit at the end is ignored: with 7 bytes of UTF-16 the search stops at byte 6.
        s.text_cut_at_zero = zero < count && std::any_of(bytes + zero, bytes + count - count % unit,
                                                         [](uint8_t b) { return b != 0; });
    };
    switch (type) {
        case miINT8:
        case miUINT8: {
            const size_t n = static_cast<size_t>(std::find(bytes, bytes + count, 0) - bytes);
            cut_at(n, 1);
            return decode_code_set(env, s, bytes, n, out);
        }
        case miUTF8: {
            const size_t n = static_cast<size_t>(std::find(bytes, bytes + count, 0) - bytes);
            cut_at(n, 1);
            copy_utf8(bytes, n, out);
            return 0;
        }
        case miINT16:
        case miUINT16:
        case miUTF16: {
            // A zero unit has both bytes zero in either byte order, so no swapping is needed to
            // find it.
            size_t zero = 0;
            while (zero + 2 <= count && (bytes[zero] | bytes[zero + 1]) != 0) zero += 2;
            cut_at(zero, 2);
            decode_utf16(bytes, count / 2, s.swap, out);
            return 0;
        }
        case miUTF32: {
            size_t i = 0;
            for (; i + 4 <= count && out.size() < kTextMax; i += 4) {
                const uint32_t u = static_cast<uint32_t>(get_i32(bytes + i, s.swap));
                if (u == 0) break;
                utf8_append_char(out, u);
            }
            if (i + 4 <= count) cut_at(i, 4);
            return 0;
        }
        default:
            return code::kTextType;
    }
}

int32_t read_array_header(Environment *env, MatlabInputState &s, const View &v, size_t pos, size_t limit,
                          ArrayHeader &out, int32_t flags_code, int32_t dims_code) {
    // Resetting matters because rows and columns keep their -1 for opaque elements and for arrays
    // that do not have exactly two dimensions.
    out = ArrayHeader{};
    Tag m;
    if (!read_tag(v, pos, limit, m) || m.type != miMATRIX) return flags_code;
    out.end = m.end();
    if (m.count == 0) {
        out.rows = out.columns = 0;
        out.data = out.end;
        return 0;
    }
    Tag flags;
    if (!read_tag(v, m.data, out.end, flags) || flags.type != miUINT32 || flags.count != 8) return flags_code;
    out.flags = v.u32(flags.data);
    out.flags2 = v.u32(flags.data + 4);
    // The low byte is the class; the complex and logical flags are tested in the bits of
    // out.flags.
    out.array_class = out.flags & 0xFFu;
    size_t at = flags.next;
    if (out.array_class != mxOPAQUE) {
        Tag dims;
        if (!read_tag(v, at, out.end, dims) || (dims.type != miINT32 && dims.type != miUINT32) || dims.count < 8 ||
            dims.count % 4 != 0)
            return dims_code;
        int64_t product = 1;
        for (size_t i = 0; i < dims.count / 4; ++i) {
            const int32_t d = v.i32(dims.data + 4 * i);
            if (d < 0) return dims_code;
            // Tested before multiplying, so the product never passes 2^62. A zero dimension skips
            // the division and makes the product 0. Dimensions 3, 4, 2 give 24 elements with rows
            // and columns still -1.
            if (d != 0 && product > (int64_t{1} << 62) / d) return dims_code;
            product *= d;
        }
        out.elements = product;
        if (dims.count == 8) {
            out.rows = v.i32(dims.data);
            out.columns = v.i32(dims.data + 4);
        }
        at = dims.next;
    }
    Tag name;
    if (!read_tag(v, at, out.end, name)) return dims_code;
    if (decode_text(env, s, name.type, v.data + name.data, name.count, out.name) != 0) return dims_code;
    out.data = name.next;
    return 0;
}

}  // namespace mat

// Null when no input state is set, and also when the state is of another type.
MatlabInputState *mat_state(Environment *env) {
    return dynamic_cast<MatlabInputState *>(env->transfer.input_state.get());
}

int32_t mat_open_input(Environment *env) {
    TransferState &t = env->transfer;
    // A repeated open keeps the existing state and does not scan the file again.
    if (mat_state(env) != nullptr) return 0;
    auto owned = std::make_unique<MatlabInputState>();
    const int32_t rc = open_state(env, *owned);
    if (rc != 0) {
        // Keeps a sentence composed during this open and drops any other message, so that an old
        // text is not shown with the new code.
        if (rc != code::kHdf5 && t.message != t.message_buffer) t.message = nullptr;
        return rc;
    }
    // The state is handed over only after a complete scan; after a failure the other functions
    // still find none.
    t.input_state = std::move(owned);
    return 0;
}

int32_t mat_member_count(Environment *env) {
    const MatlabInputState *s = mat_state(env);
    if (s == nullptr) return code::kMemberCountNoState;
    return s->level4 ? 1 : static_cast<int32_t>(s->members.size());
}

int32_t mat_get_member_name(Environment *env, int32_t index, char *buffer) {
    const MatlabInputState *s = mat_state(env);
    if (s == nullptr) return code::kMemberNameNoState;
    if (s->level4) {
        copy_name(buffer, "matrix");
        return 0;
    }
    // An index out of range gives -1, while a member that exists without a name gives a module
    // code.
    if (index < 0 || index >= static_cast<int32_t>(s->members.size())) return -1;
    const MatlabObjectEntry &e = s->members[static_cast<size_t>(index)];
    if (e.name.empty()) return code::kNoName;
    copy_name(buffer, e.name);
    return 0;
}

int32_t mat_set_member(Environment *env, const char *name) {
    MatlabInputState *s = mat_state(env);
    if (s == nullptr) return code::kSetMemberNoState;
    if (s->level4) {
        s->selected = 0;
        return 0;
    }
    if (name == nullptr) {
        format_message(env->transfer.message_buffer, sizeof env->transfer.message_buffer, "%s%d",
                       "Empty object names are not allowed, error: ", code::kEmptyName);
        env->transfer.message = env->transfer.message_buffer;
        return code::kEmptyName;
    }
    // The match is exact, case included, and the first of several equal names wins. If none
    // matches, the earlier selection stands.
    for (size_t i = 0; i < s->members.size(); ++i) {
        if (s->members[i].name != name) continue;
        s->selected = static_cast<int32_t>(i);
        return 0;
    }
    return -1;
}

int32_t mat_get_object_class(Environment *env, int32_t index, char *buffer) {
    const MatlabInputState *s = mat_state(env);
    if (s == nullptr) return code::kClassNoState;
    if (buffer == nullptr) return 772;
    if (buffer[0] != '\0') {
        // Copied out first because the answer overwrites the same buffer. The bounded length also
        // copes with a name that fills the buffer without a terminating zero.
        const std::string wanted(buffer, strnlen(buffer, kMemberNameSize - 1));
        for (const MatlabObjectEntry &e : s->members)
            if (e.name == wanted) {
                copy_name(buffer, e.class_name);
                return 0;
            }
        copy_name(buffer, "object");
        return 0;
    }
    if (index != -1) return 772;
    if (s->level4) {
        copy_name(buffer, "matrix");
        return 0;
    }
    if (s->selected < 0) return 772;
    // selected starts at 0, so a file without members ends here instead of reading past the list.
    if (s->selected >= static_cast<int32_t>(s->members.size())) return 771;
    copy_name(buffer, s->members[static_cast<size_t>(s->selected)].class_name);
    return 0;
}

int32_t mat_restore_position(Environment *env) {
    if (env->transfer.input_file == nullptr) return 3;
    MatlabInputState *s = mat_state(env);
    if (s == nullptr) return code::kNoState;
    return mat_restore_records(env, *s);
}

int32_t mat_close_input(Environment *env) {
    MatlabInputState *s = mat_state(env);
    if (s == nullptr) return 0;
    // Must come before the reset, since both flags live in the state. A second close finds no
    // state and returns 0.
    if (s->code_set_known && !s->code_set_utf8) enc_close(env, kInputArea, 1);
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
