// R data frames written as R's serialization format.
//
// The stream. Every item starts with a 32-bit flags word: the type in bits 0-7, 0x100 when the
// item is an object (it has a class), 0x200 when an attribute pair list follows it, 0x400 when a
// tag follows (pair-list cells); a character string (CHARSXP, type 9) carries its encoding in the
// levels (bits 12 and up; 8 is UTF-8, so 0x8009 marks a UTF-8 string). Vectors are the flags
// word, the length and the elements; pair lists are cells (1026: the flags, a symbol as the tag,
// the value) ended by NILVALUE (254). In XDR streams words and doubles are big-endian; in the
// ASCII stream each is a decimal text on its own line, NA is "NA", and a string's bytes follow
// its length on one line with \\, \n, \r, \t and \" escaped and every byte up to 32 or from 127
// written as a three-digit octal escape, as R's save(ascii = TRUE) writes them.
//
// The files. A workspace (save()) is the magic "RDX2\n", "RDX3\n" or "RDA2\n", the format line
// ("X\n" XDR, "A\n" ASCII), the header (version; the writer's R version; the oldest R that reads
// it; version 3 adds the native encoding's name) and a pair list of named objects; a single
// object (saveRDS()) has no magic and no list. XDR files are gzip-compressed.
//
// The data frame is a generic vector of columns, in one of two layouts: haven's tibble (class
// tbl_df, columns with label, haven_labelled class and labels attributes) or a plain data.frame
// with the attributes of the readstata13 package (val.labels, var.labels, label.table). Row
// names are R's compact automatic form c(NA, -n) in both.
//
// The column store. Values are appended, column by column, to chains of 248-byte blocks while
// the records arrive: 4-byte integers (integer kinds and day counts), 8-byte doubles, strings as
// a 2-byte length and their bytes, which may run on into the next blocks. A number never straddles
// two blocks, nor does a length. At close each column is written and its blocks released one by
// one, so memory falls while the file is written.
#include "formats/matlab_r/rda_write.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/output_staging.h"
#include "core/transcode_dictionary.h"
#include "core/transfer.h"
#include "core/value_labels.h"
#include "formats/matlab_r/rda_layout.h"
#include "formats/matlab_r/rda_settings.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "platform/file_object.h"
#include "platform/file_system.h"
#include "platform/string_util.h"

namespace kr {

namespace {

// Module codes (the sentences are in core/module_errors.cpp).
namespace wcode {
constexpr int32_t kNoContext = 20;
constexpr int32_t kSlotTaken = 23;
constexpr int32_t kNoBlock = 87;
constexpr int32_t kNoWriter = 157;
constexpr int32_t kFlushShort = 124;
constexpr int32_t kFlushNoFile = 125;
constexpr int32_t kFinalFlushShort = 126;
constexpr int32_t kFinalFlushNoFile = 127;
constexpr int32_t kGzipOpen = 140;
constexpr int32_t kNoStaging = 169;
}  // namespace wcode

constexpr int kAsciiWorkspace = 51;
constexpr int kXdrWorkspace2 = 83;
constexpr int kXdrWorkspace3 = 84;
constexpr int kSingleObject = 87;

constexpr uint32_t kBlockPayload = 248;
constexpr uint32_t kMaxString = 32767;
constexpr uint16_t kMissingLength = 0xFFFF;
constexpr uint16_t kUtf8Mark = 0x8000;  // the length word of a string that is UTF-8 and not ASCII
constexpr size_t kStagingSize = 1 << 17;
constexpr int kGzipBuffer = 131072;
constexpr int32_t kNaInteger = INT_MIN;
constexpr uint64_t kNaRealBits = 0x7FF00000000007A2ull;  // R's NA_real_: a NaN whose low word is 1954
constexpr double kDaysTo1970 = 25569.0;                  // DateValue of 1970-01-01

// Flags words.
constexpr int32_t kNodeWithTag = rtype::kPairList | kRFlagTag;
constexpr int32_t kCharNative = rtype::kChar;
constexpr int32_t kCharUtf8 = rtype::kChar | (kRLevelUtf8 << 12);
constexpr int32_t kCharSymbolAscii = rtype::kChar | (1 << 12);
constexpr int32_t kObjectBits = kRFlagObject | kRFlagAttributes;

// Header words: the writer's R version and the oldest R that reads the stream.
constexpr int32_t kWriterR221 = 0x20201;
constexpr int32_t kReaderR140 = 0x10400;
constexpr int32_t kWriterR371 = 0x30701;
constexpr int32_t kR350 = 0x30500;

// Attribute names R gives a meaning of its own: written as extended attributes they would break
// the column or the frame.
constexpr const char *kReservedAttributes[] = {"names", "class", "row.names", "dim",   "dimnames",
                                               "levels", "tsp",  "label",     "labels", "tzone"};

// What a column's values are stored as and written as.
enum class ColumnKind : uint8_t { integer, real, days, time, datetime, text };

struct RDataBlock {
    RDataBlock *next = nullptr;
    uint32_t used = 0;
    unsigned char payload[kBlockPayload];
};

struct RDataColumn {
    Variable *variable = nullptr;
    ColumnKind kind = ColumnKind::real;
    RDataBlock *first = nullptr;
    RDataBlock *current = nullptr;
    uint32_t block_count = 0;
    bool has_labels = false;       // the variable has ordinary value labels
    bool integer_labels = false;   // an integer column whose labels are all 32-bit integers
    bool user_missing = false;     // tibble layout: haven's labelled_spss with na_values / na_range
    int32_t tagged_labels = 0;     // tibble layout: labels of the missing codes .a to .z
    bool widened = false;          // an integer column written as doubles (it met a code .a to .z)
    bool range_warned = false;
};

// haven's tagged NA of a missing code .a to .z (codes 2 to 27): R's NA with the letter in the byte
// above its low word, as read_dta and read_sas give them.
bool lettered(uint32_t code) { return code >= kMissingLetterA && code <= kMissingLetterZ; }
double tagged_na(uint32_t code) {
    return std::bit_cast<double>(kNaRealBits | uint64_t{'a' + (code - kMissingLetterA)} << 32);
}

// 0 plain ASCII, 1 well-formed UTF-8 that is not ASCII, 2 anything else.
int utf8_class(const unsigned char *p, size_t n) {
    int result = 0;
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        result = 1;
        size_t len = 0;
        uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1Fu;
        else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0Fu;
        else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07u;
        else return 2;
        if (n - i < len) return 2;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return 2;
            cp = cp << 6 | (p[i + k] & 0x3Fu);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return 2;
        i += len;
    }
    return result;
}

// The longest start of the text of at most `limit` bytes that ends between characters (for text
// that is UTF-8; other text is cut at the limit).
size_t cut_at_character(const char *text, size_t length, size_t limit) {
    if (length <= limit) return length;
    size_t at = limit;
    if (utf8_class(reinterpret_cast<const unsigned char *>(text), length) == 1)
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

struct RDataWriter : ModuleState {
    int32_t id = 0;
    bool xdr = false;
    bool tibble = false;
    bool dictionary_labels = false;  // some selected variable has value labels
    bool label_flag = false;         // some selected variable has a variable label
    std::string object_name;         // empty: the output file's base name
    uint32_t records = 0;
    int32_t zone_hours = 0;          // tibble layout: hours east of UTC of r-tzone
    std::vector<RDataColumn> columns;

    ~RDataWriter() override {
        for (RDataColumn &c : columns) release(c);
    }
    static void release(RDataColumn &c) {
        for (RDataBlock *b = c.first; b != nullptr;) {
            RDataBlock *next = b->next;
            delete b;
            b = next;
        }
        c.first = c.current = nullptr;
    }
};

RDataWriter *writer_of(Environment *env) { return dynamic_cast<RDataWriter *>(env->transfer.output_state.get()); }

// ---- The column store ------------------------------------------------------------------------------

RDataBlock *new_block(RDataColumn &c) {
    auto *b = new (std::nothrow) RDataBlock;
    if (b == nullptr) return nullptr;
    if (c.current != nullptr) c.current->next = b;
    else c.first = b;
    c.current = b;
    ++c.block_count;
    return b;
}

bool put_fixed(RDataColumn &c, const void *value, uint32_t n) {
    RDataBlock *b = c.current;
    if (b == nullptr || b->used + n > kBlockPayload) {
        b = new_block(c);
        if (b == nullptr) return false;
    }
    std::memcpy(b->payload + b->used, value, n);
    b->used += n;
    return true;
}

bool put_string(RDataColumn &c, const char *text, uint32_t length, uint16_t head) {
    RDataBlock *b = c.current;
    if (b == nullptr || b->used + 2 >= kBlockPayload) {
        b = new_block(c);
        if (b == nullptr) return false;
    }
    b->payload[b->used] = static_cast<unsigned char>(head & 0xFF);
    b->payload[b->used + 1] = static_cast<unsigned char>(head >> 8);
    b->used += 2;
    while (length > 0) {
        if (b->used == kBlockPayload) {
            b = new_block(c);
            if (b == nullptr) return false;
        }
        const uint32_t n = std::min(length, kBlockPayload - b->used);
        std::memcpy(b->payload + b->used, text, n);
        b->used += n;
        text += n;
        length -= n;
    }
    return true;
}

// An integer column becomes a double column: its 32-bit values so far are copied as doubles
// (NA as NA_real_). False when memory runs out; the column is then as it was.
bool widen_to_real(RDataColumn &c) {
    RDataColumn wide;
    bool ok = true;
    for (const RDataBlock *b = c.first; b != nullptr && ok; b = b->next)
        for (uint32_t at = 0; at + 4 <= b->used && ok; at += 4) {
            int32_t n;
            std::memcpy(&n, b->payload + at, 4);
            const double x = n == kNaInteger ? std::bit_cast<double>(kNaRealBits) : static_cast<double>(n);
            ok = put_fixed(wide, &x, 8);
        }
    if (ok && wide.first == nullptr) ok = new_block(wide) != nullptr;
    if (!ok) {
        RDataWriter::release(wide);
        return false;
    }
    RDataWriter::release(c);
    c.first = wide.first;
    c.current = wide.current;
    c.block_count = wide.block_count;
    c.kind = ColumnKind::real;
    c.widened = true;
    return true;
}

// Reads a column's values back in order, releasing each block once it has been read.
class ColumnCursor {
public:
    explicit ColumnCursor(RDataColumn &c) : column_(c), block_(c.first) {}
    ~ColumnCursor() { RDataWriter::release(column_); }
    ColumnCursor(const ColumnCursor &) = delete;
    ColumnCursor &operator=(const ColumnCursor &) = delete;

    void fixed(void *out, uint32_t n) {
        ready();
        if (block_ == nullptr) {
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, block_->payload + at_, n);
        at_ += n;
    }
    // A string into text; false for the missing string. utf8 is set from its mark.
    bool string(std::string &text, bool &utf8) {
        text.clear();
        utf8 = false;
        ready();
        if (block_ == nullptr) return false;
        const uint16_t head = static_cast<uint16_t>(block_->payload[at_] | block_->payload[at_ + 1] << 8);
        at_ += 2;
        if (head == kMissingLength) return false;
        utf8 = (head & kUtf8Mark) != 0;
        uint32_t length = head & ~kUtf8Mark;
        while (length > 0) {
            ready();
            if (block_ == nullptr) break;
            const uint32_t n = std::min(length, block_->used - at_);
            text.append(reinterpret_cast<const char *>(block_->payload + at_), n);
            at_ += n;
            length -= n;
        }
        return true;
    }

private:
    // Moves past a block whose bytes have all been read.
    void ready() {
        while (block_ != nullptr && at_ >= block_->used) {
            RDataBlock *next = block_->next;
            delete block_;
            column_.first = block_ = next;
            if (next == nullptr) column_.current = nullptr;
            at_ = 0;
        }
    }
    RDataColumn &column_;
    RDataBlock *block_;
    uint32_t at_ = 0;
};

// ---- The output stream ------------------------------------------------------------------------------

// Items go through a staging buffer into the gzip file (XDR) or the output file object (ASCII).
// The first failure is kept in `error`; every later write is skipped.
class RStream {
public:
    bool ascii = false;
    gzFile gz = nullptr;
    FileObject *file = nullptr;
    uint32_t error = 0;

    bool allocate() {
        try {
            buffer_.resize(kStagingSize);
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

    void flush(bool final) {
        if (used_ > 0 && error == 0) {
            if (gz != nullptr) {
                if (gzwrite(gz, buffer_.data(), static_cast<unsigned>(used_)) != static_cast<int>(used_))
                    error |= final ? wcode::kFinalFlushShort : wcode::kFlushShort;
            } else if (file != nullptr) {
                if (fobj_write(file, buffer_.data(), static_cast<int32_t>(used_)) != static_cast<int32_t>(used_) ||
                    (file->error_bits & (kFileErrorWrite | kFileErrorPutc)) != 0)
                    error |= final ? wcode::kFinalFlushShort : wcode::kFlushShort;
            } else {
                error |= final ? wcode::kFinalFlushNoFile : wcode::kFlushNoFile;
            }
        }
        used_ = 0;
    }

    void bytes(const void *data, size_t n) {
        const auto *p = static_cast<const unsigned char *>(data);
        while (n > 0 && error == 0) {
            const size_t k = std::min(n, buffer_.size() - used_);
            std::memcpy(buffer_.data() + used_, p, k);
            used_ += k;
            p += k;
            n -= k;
            if (used_ == buffer_.size()) flush(false);
        }
    }
    void text(std::string_view s) { bytes(s.data(), s.size()); }

    void word(int32_t w) {
        if (ascii) {
            char line[16];
            if (w == kNaInteger) return text("NA\n");
            char *end = std::to_chars(line, line + sizeof line - 1, w).ptr;
            *end++ = '\n';
            return bytes(line, static_cast<size_t>(end - line));
        }
        const uint32_t u = static_cast<uint32_t>(w);
        const unsigned char be[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                                     static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
        bytes(be, 4);
    }

    void real(double x) {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        if (ascii) {
            if (std::isnan(x)) return text((bits & 0xFFFFFFFFu) == 1954 ? "NA\n" : "NaN\n");
            if (std::isinf(x)) return text(x > 0 ? "Inf\n" : "-Inf\n");
            // The shortest text that reads back as the same double.
            char line[40];
            char *end = std::to_chars(line, line + sizeof line - 1, x).ptr;
            *end++ = '\n';
            return bytes(line, static_cast<size_t>(end - line));
        }
        unsigned char be[8];
        for (int i = 0; i < 8; ++i) be[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
        bytes(be, 8);
    }

    // A CHARSXP: the flags word, the length and the bytes (ASCII: escaped, on their own line).
    void charsxp(int32_t flags, const char *s, size_t n) {
        word(flags);
        word(static_cast<int32_t>(n));
        if (!ascii) return bytes(s, n);
        char escaped[8];
        const char *run = s;
        for (size_t i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(s[i]);
            const char *named = b == '\n' ? "\\n" : b == '\r' ? "\\r" : b == '\t' ? "\\t" : b == '\\' ? "\\\\"
                                : b == '"' ? "\\\"" : nullptr;
            if (named == nullptr && b > 32 && b < 127) continue;
            bytes(run, static_cast<size_t>(s + i - run));
            if (named != nullptr) {
                text(named);
            } else {
                escaped[0] = '\\';
                escaped[1] = static_cast<char>('0' + (b >> 6));
                escaped[2] = static_cast<char>('0' + ((b >> 3) & 7));
                escaped[3] = static_cast<char>('0' + (b & 7));
                bytes(escaped, 4);
            }
            run = s + i + 1;
        }
        bytes(run, static_cast<size_t>(s + n - run));
        text("\n");
    }
    void na_string() {
        word(kCharNative);
        word(-1);
    }

private:
    std::vector<unsigned char> buffer_;
    size_t used_ = 0;
};

// ---- The file layout ---------------------------------------------------------------------------------

// How a text's CHARSXP is marked: never (fixed texts), or as UTF-8 when it is UTF-8 and not ASCII.
enum class Mark : uint8_t { native, by_content };

class Assembler {
public:
    Assembler(Environment *env, RDataWriter &w, RStream &out) : env_(env), w_(w), out_(out) {}

    void write() {
        header();
        const std::string name = object_name();
        if (w_.id == kAsciiWorkspace) {
            tag(".Traceback");
            out_.word(rtype::kNilValue);
        }
        if (w_.id != kSingleObject) tag(name);
        out_.word(rtype::kList | kObjectBits);
        out_.word(static_cast<int32_t>(w_.columns.size()));
        for (RDataColumn &c : w_.columns) {
            column(c);
            send_trace(env_, "Var[%s] was put in the file.", static_cast<const char *>(c.variable->name));
        }
        if (w_.tibble) tibble_attributes();
        else frame_attributes();
    }

private:
    Environment *env_;
    RDataWriter &w_;
    RStream &out_;
    std::string scratch_;

    void header() {
        const bool v3 = w_.id == kXdrWorkspace3 || w_.id == kSingleObject;
        switch (w_.id) {
            case kAsciiWorkspace: out_.text("RDA2\nA\n"); break;
            case kXdrWorkspace2: out_.text("RDX2\nX\n"); break;
            case kXdrWorkspace3: out_.text("RDX3\nX\n"); break;
            default: out_.text("X\n"); break;
        }
        out_.word(v3 ? 3 : 2);
        if (!v3) {
            out_.word(kWriterR221);
            out_.word(kReaderR140);
            return;
        }
        out_.word(w_.tibble ? kWriterR371 : kR350);
        out_.word(kR350);
        const std::string encoding = native_encoding();
        out_.word(static_cast<int32_t>(encoding.size()));
        out_.text(encoding);
    }

    // The output encoding's name as the encoder holds it, without its error-policy suffix; the
    // record strings are in it. Without a converter they are UTF-8.
    std::string native_encoding() const {
        const Encoder &e = env_->transfer.output_encoders[0];
        if (!e.has_converter() || e.to_name == nullptr) return "UTF-8";
        std::string name = e.to_name;
        if (const size_t cut = name.find("//"); cut != std::string::npos) name.resize(cut);
        return name.empty() ? "UTF-8" : name;
    }

    std::string object_name() const {
        if (!w_.object_name.empty()) return w_.object_name;
        char base[kPathMax];
        path_base_name(env_->transfer.output_path, base, sizeof base);
        return base[0] != '\0' ? base : "data";
    }

    // ---- Items

    void chars(std::string_view s, Mark mark) {
        const bool utf8 = mark == Mark::by_content &&
                          utf8_class(reinterpret_cast<const unsigned char *>(s.data()), s.size()) == 1;
        out_.charsxp(utf8 ? kCharUtf8 : kCharNative, s.data(), s.size());
    }
    void tag(std::string_view name) {
        out_.word(kNodeWithTag);
        out_.word(rtype::kSymbol);
        out_.charsxp(out_.ascii ? kCharSymbolAscii : kCharNative, name.data(), name.size());
    }
    void strings(std::initializer_list<const char *> texts) {
        out_.word(rtype::kString);
        out_.word(static_cast<int32_t>(texts.size()));
        for (const char *t : texts) chars(t, Mark::native);
    }
    void one_string(std::string_view text, Mark mark) {
        out_.word(rtype::kString);
        out_.word(1);
        chars(text, mark);
    }
    void names_vector() {
        out_.word(rtype::kString);
        out_.word(static_cast<int32_t>(w_.columns.size()));
        for (const RDataColumn &c : w_.columns) chars(c.variable->name, Mark::by_content);
    }
    void compact_row_names() {
        tag("row.names");
        out_.word(rtype::kInteger);
        out_.word(2);
        out_.word(kNaInteger);
        out_.word(-static_cast<int32_t>(w_.records));
    }
    void written_by() {
        if (caller_kind(env_) == 0) return;
        tag("written.by");
        one_string(std::string("Korrapin v.") + KR_GetDLLVersion(), Mark::by_content);
    }

    // ---- Columns

    bool typed_attributes(const RDataColumn &c) const {
        return w_.tibble && (c.kind == ColumnKind::integer || c.kind == ColumnKind::real || c.kind == ColumnKind::text);
    }

    void column(RDataColumn &c) {
        const bool dated = c.kind == ColumnKind::days || c.kind == ColumnKind::time || c.kind == ColumnKind::datetime;
        const bool tibble_attrs = typed_attributes(c);
        int32_t flags = c.kind == ColumnKind::text      ? rtype::kString
                        : c.kind == ColumnKind::integer ? rtype::kInteger
                                                        : rtype::kDouble;
        // A class makes the vector an object; a label alone only gives it attributes.
        if (dated || (tibble_attrs && (w_.dictionary_labels || c.user_missing))) flags |= kObjectBits;
        else if (tibble_attrs) flags |= kRFlagAttributes;
        out_.word(flags);
        out_.word(static_cast<int32_t>(w_.records));
        values(c);
        if (dated) {
            tag("class");
            if (c.kind == ColumnKind::days) {
                strings({"Date"});
            } else {
                strings({"POSIXct", "POSIXt"});
                tag("tzone");
                one_string(zone_name(), Mark::native);
            }
            // haven keeps a date's variable label as it keeps any other's.
            const Variable *v = c.variable;
            if (w_.tibble && v->label != nullptr && v->label[0] != '\0') {
                tag("label");
                one_string(v->label, Mark::by_content);
            }
            out_.word(rtype::kNilValue);
        } else if (tibble_attrs) {
            haven_attributes(c);
        }
    }

    // The zone of time and datetime columns: GMT in the data.frame layout; in the tibble layout the
    // Etc zone of r-tzone, whose names count hours west (GMT-5 is Etc/GMT+5).
    std::string zone_name() const {
        if (!w_.tibble) return "GMT";
        if (w_.zone_hours == 0) return "Etc/GMT";
        return std::string("Etc/GMT") + (w_.zone_hours > 0 ? "-" : "+") + std::to_string(std::abs(w_.zone_hours));
    }

    void values(RDataColumn &c) {
        ColumnCursor cursor(c);
        const bool string_na = w_.id == kAsciiWorkspace || option_number(env_, kOptRStringMissing) == 1;
        // The tibble layout's POSIXct values are instants: the clock values are in r-tzone's zone.
        const double shift = w_.tibble ? -3600.0 * w_.zone_hours : 0.0;
        for (uint32_t r = 0; r < w_.records && out_.error == 0; ++r) {
            switch (c.kind) {
                case ColumnKind::integer: {
                    int32_t v;
                    cursor.fixed(&v, 4);
                    out_.word(v);
                    break;
                }
                case ColumnKind::days: {
                    int32_t v;
                    cursor.fixed(&v, 4);
                    if (v == kNaInteger) real_na();
                    else out_.real(v);
                    break;
                }
                case ColumnKind::real: {
                    double v;
                    cursor.fixed(&v, 8);
                    out_.real(v);
                    break;
                }
                case ColumnKind::time:
                case ColumnKind::datetime: {
                    double v;
                    cursor.fixed(&v, 8);
                    if (is_na(v)) {
                        real_na();
                    } else if (c.kind == ColumnKind::time) {
                        // The elapsed seconds as an instant after 1970-01-01 00:00, to the
                        // millisecond.
                        out_.real(std::round(duration_to_seconds(v) * 1000.0) / 1000.0 + shift);
                    } else {
                        // Seconds since 1970 to the nearest millisecond.
                        const double seconds = date_value_to_seconds(v, kDaysTo1970);
                        out_.real(std::round(seconds * 1000.0) / 1000.0 + shift);
                    }
                    break;
                }
                case ColumnKind::text: {
                    bool utf8 = false;
                    if (cursor.string(scratch_, utf8)) out_.charsxp(utf8 ? kCharUtf8 : kCharNative, scratch_.data(), scratch_.size());
                    else if (string_na) out_.na_string();
                    else out_.charsxp(kCharNative, "", 0);
                    break;
                }
            }
        }
    }

    static bool is_na(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return bits == kNaRealBits;
    }
    void real_na() {
        double na;
        std::memcpy(&na, &kNaRealBits, sizeof na);
        out_.real(na);
    }

    // The label texts of a variable's ordinary value labels, as a names attribute, and its end.
    void label_names(const RDataColumn &c, int32_t n) {
        const Variable *v = c.variable;
        tag("names");
        out_.word(rtype::kString);
        out_.word(n + (c.kind == ColumnKind::real ? c.tagged_labels : 0));
        for (int32_t i = 0; i < n; ++i) {
            const ValueLabel &l = v->labels[i];
            chars(l.label != nullptr ? l.label : "", Mark::by_content);
        }
        for (uint32_t i = 0; c.kind == ColumnKind::real && c.tagged_labels > 0 && i < v->missing_label_count; ++i) {
            const ValueLabel &l = v->labels[v->label_count + i];
            if (lettered(l.missing_code)) chars(l.label != nullptr ? l.label : "", Mark::by_content);
        }
        out_.word(rtype::kNilValue);
    }

    // A named vector of a variable's value labels: the values (as integers, doubles or texts) with
    // the label texts as names.
    void labelled_values(const RDataColumn &c, bool integers) {
        const Variable *v = c.variable;
        const int32_t n = c.has_labels ? v->label_count : 0;
        if (c.kind == ColumnKind::text) {
            out_.word(rtype::kString | kRFlagAttributes);
            out_.word(n);
            for (int32_t i = 0; i < n; ++i) {
                const ValueLabel &l = v->labels[i];
                const char *text = l.value_text != nullptr ? l.value_text : "";
                const size_t length = l.value_text != nullptr ? static_cast<size_t>(l.value_length) : 0;
                const size_t kept = vlab_cut_value_text(env_, text, length);
                chars(std::string_view(text, cut_at_character(text, length, kept)), Mark::by_content);
            }
        } else if (integers) {
            out_.word(rtype::kInteger | kRFlagAttributes);
            out_.word(n);
            for (int32_t i = 0; i < n; ++i) out_.word(static_cast<int32_t>(v->labels[i].value));
        } else {
            out_.word(rtype::kDouble | kRFlagAttributes);
            out_.word(n + c.tagged_labels);
            for (int32_t i = 0; i < n; ++i) out_.real(v->labels[i].value);
            for (uint32_t i = 0; c.tagged_labels > 0 && i < v->missing_label_count; ++i)
                if (const uint32_t code = v->labels[v->label_count + i].missing_code; lettered(code))
                    out_.real(tagged_na(code));
        }
        label_names(c, n);
    }

    void haven_attributes(const RDataColumn &c) {
        const Variable *v = c.variable;
        tag("label");
        one_string(v->label != nullptr ? v->label : "", Mark::by_content);
        if (c.user_missing) {
            // haven's labelled_spss: the user-missing values stay in the column as values, and
            // na_values and na_range declare them missing (haven's zap_missing, as_factor and
            // write_sav know them).
            tag("class");
            strings({"haven_labelled_spss", "haven_labelled", "vctrs_vctr", "double"});
            if (c.has_labels || c.tagged_labels > 0) {
                tag("labels");
                labelled_values(c, false);
            }
            missing_values(v);
        } else if (w_.dictionary_labels) {
            tag("class");
            const char *storage = c.kind == ColumnKind::text ? "character" : c.kind == ColumnKind::integer ? "integer" : "double";
            strings({"haven_labelled", "vctrs_vctr", storage});
            tag("labels");
            labelled_values(c, c.kind == ColumnKind::integer);
        }
        if (option_flag(env_, kOptWriteExtAttr)) {
            const int32_t n = extended_attributes(v->extended_attributes, v->name);
            if (n == 1)
                send_message(env_, kMsgInfo, "%s%d extended attribute was assigned to variable [%s].", "Info:\t",
                             static_cast<int>(n), static_cast<const char *>(v->name));
            else if (n > 1)
                send_message(env_, kMsgInfo, "%s%d extended attributes were assigned to variable [%s].", "Info:\t",
                             static_cast<int>(n), static_cast<const char *>(v->name));
        }
        out_.word(rtype::kNilValue);
    }

    // The variable's user-missing values as haven keeps them: the discrete ones in na_values, a
    // range (an open end infinite) in na_range.
    void missing_values(const Variable *v) {
        std::vector<double> discrete;
        bool range = false;
        double low = 0, high = 0;
        for (int i = 0; i < kMissingSlots; ++i) {
            const double x = v->missing_value[i];
            switch (v->missing_kind[i]) {
                case kMissingDiscrete: discrete.push_back(x); break;
                case kMissingAtOrAbove: range = true, low = x, high = HUGE_VAL; break;
                case kMissingAtOrBelow: range = true, low = -HUGE_VAL, high = x; break;
                case kMissingRangeLow:
                    if (i + 1 < kMissingSlots) range = true, low = x, high = v->missing_value[++i];
                    break;
                default: break;
            }
        }
        if (!discrete.empty()) {
            tag("na_values");
            out_.word(rtype::kDouble);
            out_.word(static_cast<int32_t>(discrete.size()));
            for (double x : discrete) out_.real(x);
        }
        if (range) {
            tag("na_range");
            out_.word(rtype::kDouble);
            out_.word(2);
            out_.real(low);
            out_.real(high);
        }
    }

    // One node per attribute (its text as a one-element character vector); names that R uses
    // itself, and names already written, are left out with a warning. Answers the nodes written.
    int32_t extended_attributes(const LabelNode *head, const char *owner) {
        int32_t written = 0;
        std::vector<std::string_view> seen;
        for (const LabelNode *a = head; a != nullptr; a = a->next) {
            const std::string_view name = a->label != nullptr ? a->label : "";
            const bool reserved = std::any_of(std::begin(kReservedAttributes), std::end(kReservedAttributes),
                                              [&](const char *r) { return name == r; }) ||
                                  (owner == nullptr && name == "written.by");
            if (name.empty() || reserved || std::find(seen.begin(), seen.end(), name) != seen.end()) {
                if (owner != nullptr)
                    send_message(env_, kMsgWarnings,
                                 "%sThe extended attribute [%s] of variable [%s] was not written: R gives that name a "
                                 "meaning of its own, or it was written already.",
                                 "Warning:", a->label != nullptr ? a->label : "", owner);
                else
                    send_message(env_, kMsgWarnings,
                                 "%sThe extended attribute [%s] of the dataset was not written: R gives that name a "
                                 "meaning of its own, or it was written already.",
                                 "Warning:", a->label != nullptr ? a->label : "");
                continue;
            }
            seen.push_back(name);
            tag(name);
            one_string(a->value_text != nullptr ? a->value_text : "", Mark::by_content);
            ++written;
        }
        return written;
    }

    // ---- The frame's attributes

    void tibble_attributes() {
        tag("class");
        strings({"tbl_df", "tbl", "data.frame"});
        compact_row_names();
        tag("names");
        names_vector();
        written_by();
        if (option_flag(env_, kOptWriteExtAttr)) {
            const int32_t n = extended_attributes(env_->transfer.dataset_attributes, nullptr);
            if (n == 1)
                send_message(env_, kMsgInfo, "%s%d global extended attribute was written to the output file.",
                             "Info:\t", static_cast<int>(n));
            else if (n > 1)
                send_message(env_, kMsgInfo, "%s%d global extended attributes were written to the output file.",
                             "Info:\t", static_cast<int>(n));
        }
        out_.word(rtype::kNilValue);  // the frame's attributes
        out_.word(rtype::kNilValue);  // the workspace list
    }

    void frame_attributes() {
        const bool readstata13 = option_flag(env_, kOptRValueLabelsLabelled);
        tag("names");
        names_vector();
        written_by();
        if (w_.xdr) send_trace(env_, "Attribute[names] was stored in the file.");
        else send_trace(env_, "Attribute[names] was put in the file.");
        if (w_.dictionary_labels) {
            if (readstata13)
                send_message(env_, kMsgInfo, "%s%s", "Info:\t", "Writing readstata13 v.0.10.0 compatible R data frame.");
            tag("val.labels");
            out_.word(rtype::kString);
            out_.word(static_cast<int32_t>(w_.columns.size()));
            for (const RDataColumn &c : w_.columns) {
                if (!c.has_labels) {
                    chars("", Mark::native);
                } else if (readstata13) {
                    chars(c.variable->name, Mark::by_content);
                } else {
                    const bool lower = c.variable->name[0] >= 'a' && c.variable->name[0] <= 'z';
                    chars(std::string(lower ? "vl_" : "VL_") + c.variable->name, Mark::by_content);
                }
            }
        }
        if (w_.label_flag) {
            tag("var.labels");
            out_.word(rtype::kString);
            out_.word(static_cast<int32_t>(w_.columns.size()));
            for (const RDataColumn &c : w_.columns) {
                const Variable *v = c.variable;
                chars(v->label != nullptr ? v->label : "", Mark::by_content);
            }
            send_trace(env_, "Attribute[var.labels] was put in the file.");
        }
        compact_row_names();
        tag("class");
        strings({"data.frame"});
        send_trace(env_, "Attribute[row.names] was put in the file.");
        if (w_.dictionary_labels) {
            tag("label.table");
            out_.word(rtype::kList | kRFlagAttributes);
            if (readstata13) {
                int32_t labelled = 0;
                for (const RDataColumn &c : w_.columns) labelled += c.has_labels ? 1 : 0;
                out_.word(labelled);
                for (const RDataColumn &c : w_.columns)
                    if (c.has_labels) labelled_values(c, false);
                tag("names");
                out_.word(rtype::kString);
                out_.word(labelled);
                for (const RDataColumn &c : w_.columns)
                    if (c.has_labels) chars(c.variable->name, Mark::by_content);
            } else {
                out_.word(static_cast<int32_t>(w_.columns.size()));
                for (const RDataColumn &c : w_.columns) {
                    if (c.has_labels) labelled_values(c, false);
                    else out_.word(rtype::kNilValue);
                }
            }
            if (w_.xdr) send_trace(env_, "Attribute[val.names] was put in the file.");
            else send_trace(env_, "Attribute[label.table] was put in the file.");
        }
        // They close what is still open: the label table's attributes, the frame's attributes and
        // the workspace list; R reads no further.
        for (int k = 0; k < 7; ++k) out_.word(rtype::kNilValue);
    }
};

// ---- Opening and records -------------------------------------------------------------------------------

int32_t open_writer(Environment *env) {
    TransferState &t = env->transfer;
    if (t.output_state != nullptr) return wcode::kSlotTaken;
    RDataWriter *w = new (std::nothrow) RDataWriter;
    if (w == nullptr) return wcode::kNoWriter;
    t.output_state.reset(w);
    w->id = t.output_format_id;
    w->xdr = w->id != kAsciiWorkspace;
    w->tibble = w->xdr && option_flag(env, kOptRTibble);
    w->zone_hours = option_number(env, kOptRTimeZone) - 12;
    if (w->zone_hours < -12 || w->zone_hours > 12) w->zone_hours = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected && v->label_count > 0 && v->labels != nullptr) w->dictionary_labels = t.value_labels_present != 0;

    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        RDataColumn c;
        c.variable = v;
        c.has_labels = w->dictionary_labels && v->label_count > 0 && v->labels != nullptr;
        switch (v->type) {
            case kTypeString: c.kind = ColumnKind::text; break;
            case kTypeByte:
            case kTypeInt:
            case kTypeLong: c.kind = ColumnKind::integer; break;
            case kTypeDate: c.kind = ColumnKind::days; break;
            case kTypeTime: c.kind = ColumnKind::time; break;
            case kTypeDateTime: c.kind = ColumnKind::datetime; break;
            default: c.kind = ColumnKind::real; break;
        }
        // Numbers with user-missing values become haven's labelled_spss, and numbers with labels
        // of the missing codes .a to .z labelled doubles with tagged NAs: both hold doubles.
        const bool number = c.kind == ColumnKind::integer || c.kind == ColumnKind::real;
        c.user_missing = w->tibble && number && v->missing_kind[0] != kMissingUnused;
        if (w->tibble && number && t.value_labels_present != 0 && v->labels != nullptr)
            for (uint32_t i = 0; i < v->missing_label_count; ++i)
                if (lettered(v->labels[v->label_count + i].missing_code)) ++c.tagged_labels;
        if (c.tagged_labels > 0) w->dictionary_labels = true;
        if (c.user_missing || c.tagged_labels > 0) c.kind = ColumnKind::real;
        // haven labels an integer column with integer values only: a set with another value makes
        // the column (and its labels) doubles.
        if (w->tibble && c.kind == ColumnKind::integer && c.has_labels)
            for (uint16_t i = 0; i < v->label_count; ++i) {
                const double x = v->labels[i].value;
                if (!(x == std::trunc(x) && x >= -2147483647.0 && x <= 2147483647.0)) c.kind = ColumnKind::real;
            }
        if (v->label != nullptr && v->label[0] != '\0') w->label_flag = true;
        w->columns.push_back(c);
        if (new_block(w->columns.back()) == nullptr) return wcode::kNoBlock;
    }
    return 0;
}

void warn_range(Environment *env, RDataColumn &c) {
    if (c.range_warned) return;
    c.range_warned = true;
    send_message(env, kMsgWarnings,
                 "%sThe variable [%s] has values that an R integer cannot hold; they are written as NA.", "Warning:",
                 static_cast<const char *>(c.variable->name));
}

// A present number as the 32-bit integer R stores; NA (with one warning) when it has none.
int32_t to_integer(Environment *env, RDataColumn &c, double x) {
    const double r = std::trunc(x);
    if (r >= -2147483647.0 && r <= 2147483647.0) return static_cast<int32_t>(r);
    warn_range(env, c);
    return kNaInteger;
}

int32_t add_record(Environment *env, RDataWriter &w) {
    TransferState &t = env->transfer;
    const unsigned char *record = t.record_buffer;
    if (record == nullptr || w.records == UINT32_MAX || w.records >= static_cast<uint32_t>(INT32_MAX))
        return wcode::kNoContext;
    ++w.records;
    const bool old_na = w.id == kAsciiWorkspace && option_flag(env, kOptROldNa);
    for (RDataColumn &c : w.columns) {
        Variable *v = c.variable;
        const unsigned char *slot = record + v->offset;
        bool missing = v->missing_now != kMissingNone;
        bool ok = true;
        if (c.kind == ColumnKind::text) {
            const char *text = reinterpret_cast<const char *>(slot);
            size_t length = missing ? 0 : strnlen(text, record_string_room(env, v));
            if (length == 0) missing = true;
            if (missing && old_na) {
                text = "NA";
                length = 2;
                missing = false;
            }
            if (missing) {
                ok = put_string(c, nullptr, 0, kMissingLength);
            } else {
                if (length > kMaxString) {
                    length = cut_at_character(text, length, kMaxString);
                    send_message(env, kMsgWarnings, "%s<Variable[%s]:Record[%d] - output string was truncated to %d bytes>",
                                 "Warning:", static_cast<const char *>(v->name), static_cast<int>(w.records),
                                 static_cast<int>(length));
                }
                const bool utf8 = utf8_class(reinterpret_cast<const unsigned char *>(text), length) == 1;
                ok = put_string(c, text, static_cast<uint32_t>(length),
                                static_cast<uint16_t>(length | (utf8 ? kUtf8Mark : 0)));
            }
        } else {
            double x;
            std::memcpy(&x, slot, sizeof x);
            // A missing code .a to .z in an integer column of the tibble: only a double holds
            // haven's tagged NA (read_dta gives doubles), so the column becomes one.
            if (c.kind == ColumnKind::integer && missing && w.tibble && lettered(v->missing_now) && !widen_to_real(c))
                return wcode::kNoBlock;
            if (c.kind == ColumnKind::integer || c.kind == ColumnKind::days) {
                int32_t n = kNaInteger;
                if (!missing) n = to_integer(env, c, c.kind == ColumnKind::days ? std::trunc(x) - kDaysTo1970 : x);
                ok = put_fixed(c, &n, 4);
            } else {
                // A user-missing value its reader kept stays a value that na_values declares; the
                // missing codes .a to .z become haven's tagged NAs.
                if (missing && !(c.user_missing && kept_user_missing_value(env, v, slot, &x)))
                    x = w.tibble && lettered(v->missing_now) ? tagged_na(v->missing_now) : std::bit_cast<double>(kNaRealBits);
                // A widened integer column keeps the integers its first values were.
                if (!missing && c.widened) {
                    const int32_t n = to_integer(env, c, x);
                    x = n == kNaInteger ? std::bit_cast<double>(kNaRealBits) : static_cast<double>(n);
                }
                ok = put_fixed(c, &x, 8);
            }
        }
        if (!ok) return wcode::kNoBlock;
    }
    return 0;
}

// ---- Close -------------------------------------------------------------------------------------

// Removes the output, but only a regular file (an output path may name a device).
void remove_output(const char *path) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode)) remove_utf8(path);
}

// The XDR streams: the core's file object gives way to a gzip stream on the same file.
uint32_t write_xdr(Environment *env, RDataWriter &w, RStream &out) {
    TransferState &t = env->transfer;
    const int fd = fobj_descriptor(t.output_file);
    int copy = -1;
    if (t.output_file != nullptr) {
        fobj_flush(t.output_file);
        if (fd >= 0) copy = dup(fd);
        fobj_close(t.output_file);
        t.output_file = nullptr;
    }
    if (copy >= 0) {
        out.gz = gzdopen(copy, "wb6");
        if (out.gz == nullptr) close(copy);
    } else if (fd < 0) {
        const std::string path = staging_file_name(env, t.output_path);
        if (!path.empty()) out.gz = gzopen(path.c_str(), "wb6");
    }
    if (out.gz == nullptr) return wcode::kGzipOpen;
    // The gzip stream is closed however the writing ends (memory can run out on the way).
    struct Closer {
        RStream &out;
        ~Closer() {
            if (out.gz != nullptr) gzclose(out.gz);
        }
    } closer{out};
    gzbuffer(out.gz, kGzipBuffer);
    Assembler(env, w, out).write();
    out.flush(true);
    if (gzclose(out.gz) != Z_OK) out.error |= wcode::kFinalFlushShort;
    out.gz = nullptr;
    return out.error;
}

uint32_t write_ascii(Environment *env, RDataWriter &w, RStream &out) {
    out.ascii = true;
    out.file = env->transfer.output_file;
    Assembler(env, w, out).write();
    out.flush(true);
    if (out.error == 0 && out.file != nullptr && fobj_flush(out.file) != 0) out.error |= wcode::kFinalFlushShort;
    return out.error;
}

uint32_t write_file(Environment *env, RDataWriter &w) {
    RStream out;
    if (!out.allocate()) return wcode::kNoStaging;
    return w.xdr ? write_xdr(env, w, out) : write_ascii(env, w, out);
}

}  // namespace

int32_t rda_open_output(Environment *env) {
    const int32_t code = open_writer(env);
    if (code == 0) return 0;
    if (code != wcode::kSlotTaken) env->transfer.output_state.reset();
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, 0);
    return -1;
}

int32_t rda_write_record(Environment *env) {
    RDataWriter *w = writer_of(env);
    const int32_t code = w == nullptr ? wcode::kNoContext : add_record(env, *w);
    if (code == 0) return 0;
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0);
    return -2;
}

int32_t rda_close_output(Environment *env) {
    TransferState &t = env->transfer;
    RDataWriter *w = writer_of(env);
    uint32_t code = wcode::kNoContext;
    const bool failed_transfer = t.output_file != nullptr && (t.output_file->error_bits & kFileIncompleteOutput) != 0;
    if (w != nullptr && ((w->id == kAsciiWorkspace && t.r_output_flag != 0) || failed_transfer)) {
        // Asked to write nothing, or the transfer failed: the file stays as the core opened it,
        // and the core deletes it when it is incomplete.
        code = 0;
    } else if (w != nullptr) {
        try {
            code = write_file(env, *w);
        } catch (const std::bad_alloc &) {
            code = wcode::kNoStaging;
        }
    }
    t.output_state.reset();
    if (code == 0) return 0;
    send_message(env, kMsgErrors, "%sWriting the output file failed, error code: %d", "Error:\t", static_cast<int>(code));
    // The XDR close has put the core's file object away: its file goes by path.
    if (t.output_file != nullptr) mark_output_incomplete(env);
    else remove_output(staging_name_of(env, t.output_path).c_str());
    return static_cast<int32_t>(code);
}

int rda_set_object_name(Environment *env, const char *name) {
    RDataWriter *w = writer_of(env);
    if (w == nullptr) return -1;
    w->object_name.clear();
    if (name == nullptr || name[0] == '\0') return 0;
    // R refuses names longer than 10000 bytes.
    const size_t length = strnlen(name, 10001);
    if (length > 10000) return -1;
    try {
        w->object_name.assign(name, length);
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

}  // namespace kr
