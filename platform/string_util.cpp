#include "platform/string_util.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/environment.h"

namespace kr {

namespace {

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

uint8_t ascii_upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// Length of the well-formed UTF-8 character at p with available bytes, or -1.
int utf8_well_formed_length(const char *p, size_t available) {
    const int n = utf8_seq_len(p);
    if (n < 1 || n > 4) return -1;
    int count = available > 4 ? 4 : static_cast<int>(available);
    const int32_t c = utf8_decode_char(p, &count);
    if (c < 0 || count != n) return -1;
    static constexpr int32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return -1;
    return n;
}

constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table[i] = static_cast<uint16_t>(crc);
    }
    return table;
}
constexpr std::array<uint16_t, 256> kCrc16Table = make_crc16_table();

// Numeric option codes 0 (write-sas-fmts) and 159 (write-sas-cat); codes 64 and above live in
// slot code - 48.
constexpr int kSlotWriteSasFormats = 0;
constexpr int kSlotWriteSasCatalog = 159 - 48;

}  // namespace

// ---- UTF-8 ----------------------------------------------------------------------------------

int utf8_seq_len(const char *lead) {
    if (lead == nullptr) return -1;
    const uint8_t b = static_cast<uint8_t>(*lead);
    if (b < 0x80) return 1;
    if (is_continuation(b) || b == 0xFF) return -1;
    int n = 2;
    for (uint8_t mask = 0x20; (b & mask) != 0; mask >>= 1) ++n;
    return n;
}

int32_t utf8_decode_char(const char *p, int *count) {
    if (count == nullptr) return -1;
    const int available = *count;
    *count = 0;
    if (p == nullptr || available < 1) return -1;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(p);
    int n;
    int32_t c;
    if (b[0] < 0x80) {
        *count = 1;
        return b[0];
    } else if (b[0] < 0xE0) {
        n = 2;
        c = b[0] & 0x1F;
    } else if (b[0] < 0xF0) {
        n = 3;
        c = b[0] & 0x0F;
    } else if (b[0] < 0xF8) {
        n = 4;
        c = b[0] & 0x07;
    } else {
        return -1;
    }
    if (available < n) return -1;
    for (int i = 1; i < n; ++i) {
        if (!is_continuation(b[i])) return -1;
        c = (c << 6) | (b[i] & 0x3F);
    }
    *count = n;
    return c;
}

ptrdiff_t utf8_valid_length(const char *text) {
    if (text == nullptr) return 0;
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length;) {
        const int n = utf8_well_formed_length(text + i, length - i);
        if (n < 0) return -1;
        i += static_cast<size_t>(n);
    }
    return static_cast<ptrdiff_t>(length);
}

ptrdiff_t utf8_truncate_bytes(char *text, ptrdiff_t maximum, int *cut) {
    if (cut != nullptr) *cut = 0;
    if (text == nullptr) return 0;
    if (maximum < 1) return -1;
    const size_t length = std::strlen(text);
    const size_t limit = static_cast<size_t>(maximum);
    size_t i = 0;
    while (i < length) {
        const int n = utf8_well_formed_length(text + i, length - i);
        if (n < 0) return -1;
        if (i + static_cast<size_t>(n) >= limit) {
            text[i] = '\0';
            if (cut != nullptr) *cut = 1;
            return static_cast<ptrdiff_t>(i);
        }
        i += static_cast<size_t>(n);
    }
    return static_cast<ptrdiff_t>(length);
}

int is_ascii_string(const char *text) {
    if (text == nullptr) return 1;
    for (const char *p = text; *p != '\0'; ++p)
        if (static_cast<uint8_t>(*p) >= 0x80) return 0;
    return 1;
}

// ---- Blanks ---------------------------------------------------------------------------------

size_t trim_trailing_blanks(char *text) {
    if (text == nullptr || *text == '\0') return 0;
    size_t n = std::strlen(text);
    while (n > 1 && text[n - 1] == ' ') --n;
    text[n] = '\0';
    return n;
}

size_t trim_blanks(char *text) {
    if (text == nullptr) return 0;
    size_t first = 0;
    while (text[first] == ' ') ++first;
    size_t n = std::strlen(text + first);
    while (n > 0 && text[first + n - 1] == ' ') --n;
    if (first > 0) std::memmove(text, text + first, n);
    text[n] = '\0';
    return n;
}

// ---- Check sums and encodings ---------------------------------------------------------------

int is_printable_ascii(int32_t c) { return c >= 32 && c <= 126; }

void crc16_add_printable(int32_t c, uint16_t *crc) {
    if (crc == nullptr || !is_printable_ascii(c)) return;
    *crc = static_cast<uint16_t>((*crc << 8) ^ kCrc16Table[((*crc >> 8) ^ static_cast<unsigned>(c)) & 0xFF]);
}

ptrdiff_t base64_encode(const void *bytes, size_t count, char *buffer, size_t buffer_size) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (buffer == nullptr) return -1;
    if (count > (std::numeric_limits<size_t>::max() - 5) / 4 * 3 || buffer_size < base64_encoded_size(count)) {
        if (buffer_size > 0) buffer[0] = '\0';
        return -1;
    }
    const uint8_t *in = static_cast<const uint8_t *>(bytes);
    char *out = buffer;
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const uint32_t group = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = kAlphabet[(group >> 6) & 63];
        *out++ = kAlphabet[group & 63];
    }
    if (i < count) {
        const bool two = i + 1 < count;
        const uint32_t group = (uint32_t{in[i]} << 16) | (two ? uint32_t{in[i + 1]} << 8 : 0);
        *out++ = kAlphabet[group >> 18];
        *out++ = kAlphabet[(group >> 12) & 63];
        *out++ = two ? kAlphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
    return out - buffer;
}

// ---- Search and replace ---------------------------------------------------------------------

const char *replace_all(const char *source, char *destination, size_t destination_size, const char *search,
                        const char *replacement, size_t *count) {
    if (source == nullptr || search == nullptr || *search == '\0') return source;
    const std::string_view text(source), pattern(search);
    const std::string_view with(replacement != nullptr ? replacement : "");
    size_t at = text.find(pattern);
    if (at == std::string_view::npos) return source;

    size_t written = 0, from = 0, matches = 0;
    auto append = [&](std::string_view part) {
        if (destination == nullptr || part.size() >= destination_size - written) return false;
        std::memcpy(destination + written, part.data(), part.size());
        written += part.size();
        return true;
    };
    if (destination_size == 0) return nullptr;
    for (; at != std::string_view::npos; at = text.find(pattern, from)) {
        if (!append(text.substr(from, at - from)) || !append(with)) return nullptr;
        from = at + pattern.size();
        ++matches;
    }
    if (!append(text.substr(from))) return nullptr;
    destination[written] = '\0';
    if (count != nullptr) {
        const size_t consumed = matches * pattern.size(), added = matches * with.size();
        *count = *count + added >= consumed ? *count + added - consumed : 0;
    }
    return destination;
}

const char *find_nocase(const char *text, const char *search) {
    if (text == nullptr || search == nullptr || *search == '\0') return nullptr;
    for (const char *p = text; *p != '\0'; ++p) {
        size_t i = 0;
        while (search[i] != '\0' &&
               ascii_upper(static_cast<uint8_t>(p[i])) == ascii_upper(static_cast<uint8_t>(search[i])))
            ++i;
        if (search[i] == '\0') return p;
    }
    return nullptr;
}

char *path_base_name(const char *path, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return buffer;
    buffer[0] = '\0';
    if (path == nullptr) return buffer;
    const char *name = path;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') name += 2;
    for (const char *p = name; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char *dot = std::strrchr(name, '.');
    size_t n = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, name, n);
    buffer[n] = '\0';
    return buffer;
}

void copy_padded(const char *source, char *field, char fill, size_t width, int terminate) {
    if (field == nullptr || width == 0) return;
    const size_t n = source != nullptr ? strnlen(source, width) : 0;
    if (n < width) {
        std::memcpy(field, source, n);
        if (width - 1 > n) std::memset(field + n, fill, width - 1 - n);
        field[width - 1] = terminate == 1 ? '\0' : fill;
    } else {
        std::memcpy(field, source, width);
    }
}

// ---- Quote-aware tokens ---------------------------------------------------------------------

const char *next_token_quoted(const char *text, const char *delimiters, TokenizerState *state) {
    if (state == nullptr) return nullptr;
    if (state->capacity == TokenizerState::kUnused) {
        state->capacity = 0;
        state->heap.release();  // never set by this code: a C caller's fill, not an allocation
        state->position = state->start = 0;
        state->at_end = 0;
    }
    if (text == nullptr || *text == '\0' || delimiters == nullptr || *delimiters == '\0') {
        state->heap.reset();
        state->capacity = 0;
        state->position = state->start = 0;
        state->at_end = 0;
        return nullptr;
    }
    if (state->at_end) return nullptr;

    auto is_delimiter = [&](char c) { return c != '\0' && std::strchr(delimiters, c) != nullptr; };
    size_t p = state->position;
    while (text[p] != '\0' && is_delimiter(text[p])) ++p;
    if (text[p] == '\0') {
        state->position = p;
        state->at_end = 1;
        return nullptr;
    }

    const size_t start = p;
    const bool quoted = text[p] == '"';
    size_t from = start, length;  // the token's text
    if (quoted) {
        // Runs to the closing quote; returned without its quotes, the walk goes on behind it.
        from = start + 1;
        const char *close = std::strchr(text + from, '"');
        length = close != nullptr ? static_cast<size_t>(close - text) - from : std::strlen(text + from);
        p = from + length;
        if (close != nullptr) ++p;
        else state->at_end = 1;
    } else {
        // Runs to a delimiter, which stays for the next call; a quote on the way quotes
        // delimiters up to the next quote, which ends the token.
        bool in_quotes = false;
        for (; text[p] != '\0'; ++p) {
            if (text[p] == '"') {
                if (in_quotes) {
                    ++p;
                    break;
                }
                in_quotes = true;
            } else if (!in_quotes && is_delimiter(text[p])) {
                break;
            }
        }
        length = p - start;
        if (text[p] == '\0') state->at_end = 1;
    }
    const size_t next = p;

    char *out = state->inline_token;
    if (length >= sizeof state->inline_token) {
        if (length >= state->capacity) {
            const size_t wanted = 2 * length;
            if (wanted > std::numeric_limits<uint32_t>::max() - 1) return nullptr;
            state->heap = std::make_unique<char[]>(wanted);
            state->capacity = static_cast<uint32_t>(wanted);
        }
        out = state->heap.get();
    }
    std::memcpy(out, text + from, length);
    out[length] = '\0';
    state->start = start;
    state->position = next;
    return out;
}

// ---- Rounding -------------------------------------------------------------------------------

double round_half_away(double value) { return std::round(value); }

int64_t round_to_i64(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (r < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

uint64_t round_up_to_multiple(uint64_t value, uint64_t m) {
    if (m == 0 || value % m == 0) return value;
    return value + (m - value % m);
}

uint64_t next_multiple_above(uint64_t value, uint64_t m) {
    if (m == 0) return value;
    return (value / m + 1) * m;
}

// ---- Missing values and output formats ------------------------------------------------------

int special_missing_code(const char *text) {
    int code = 1;
    if (text == nullptr) return code;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != '.') continue;
        const char next = p[1];
        if (next == '_') {
            code = 29;
        } else if (next != '\0' && p[2] == '\0' && ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'))) {
            code = 2 + (ascii_upper(static_cast<uint8_t>(next)) - 'A');
        }
    }
    return code;
}

int format_is_case_sensitive(int32_t format_id) {
    switch (format_id) {
        case 14: case 17: case 29: case 41: case 51: case 56: case 64: case 79:
            return 1;
        default:
            return 0;
    }
}

int output_keeps_value_labels(const Environment *env) {
    if (env == nullptr) return 0;
    switch (env->transfer.output_format_id) {
        case 13: case 14: case 17: case 22: case 30: case 35: case 39: case 40: case 41: case 46: case 47:
        case 51: case 53: case 55: case 57: case 60: case 61: case 64: case 66: case 68: case 69: case 76:
        case 77: case 89:
            return 1;
        case 20: case 38: case 62:  // SAS datasets carry them as formats or in a catalog
            return static_cast<int32_t>(env->option_slots[kSlotWriteSasFormats]) != 0 ||
                   static_cast<int32_t>(env->option_slots[kSlotWriteSasCatalog]) != 0;
        default:
            return 0;
    }
}

}  // namespace kr
