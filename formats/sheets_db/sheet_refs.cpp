// Column letters and value-label lookups (see sheet_refs.h).
#include "formats/sheets_db/sheet_refs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "platform/library_binding.h"
#include "platform/number_text.h"

namespace kr {

namespace {

// Three letters end at ZZZ, column 18,277.
constexpr int32_t kColumnLimit = 18278;

// Bytes outside A to Z, those of UTF-8 multibyte characters included, pass unchanged, so only
// ASCII case is folded.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Returns the number of letters, or -1 with out untouched. The buffer needs 4 bytes for three
// letters and the terminator.
int col_letters(int32_t column, char *out) {
    if (out == nullptr || column < 0 || column >= kColumnLimit) return -1;
    int n = 0;
    if (column < 26) {
        out[n++] = static_cast<char>('A' + column);
    } else if (column <= 701) {
        out[n++] = static_cast<char>('A' - 1 + column / 26);
        out[n++] = static_cast<char>('A' + column % 26);
    } else {
        // The first two digits count from column 26 because leading letters have no zero: 702
        // gives 676 / 676 = 1, then 0 and 0, which is "AAA".
        out[n++] = static_cast<char>('A' - 1 + (column - 26) / 676);
        out[n++] = static_cast<char>('A' + ((column - 26) % 676) / 26);
        out[n++] = static_cast<char>('A' + (column % 676) % 26);
    }
    out[n] = '\0';
    return n;
}

// A null pointer is caught here because a string_view must not be built from one.
int col_from_letters(const char *text, int *count) {
    if (text == nullptr) {
        if (count != nullptr) *count = 0;
        return -1;
    }
    return col_from_letters(std::string_view(text), count);
}

// Skips leading blanks, which count leaves out, and stops after three letters or at the first
// non-letter. What follows is left for the caller to check.
int col_from_letters(std::string_view text, int *count) {
    if (count != nullptr) *count = 0;
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    int values[3];
    int n = 0;
    while (n < 3 && at + static_cast<size_t>(n) < text.size()) {
        char ch = text[at + static_cast<size_t>(n)];
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (ch < 'A' || ch > 'Z') break;
        values[n++] = ch - 'A';
    }
    if (n == 0) return -1;
    if (count != nullptr) *count = n;
    if (n == 1) return values[0];
    if (n == 2) return (values[0] + 1) * 26 + values[1];
    // The inverse of col_letters: "AAA" gives 676 + 26 + 0 = 702.
    return (values[0] + 1) * 676 + (values[1] + 1) * 26 + values[2];
}

// Both outputs are 0-based and written only on success. Text after the digits is ignored, so
// "B7:C9" gives column 1 and row 6.
int parse_cell_ref(const char *text, int32_t *column, int32_t *row) {
    int letters = 0;
    const int col = col_from_letters(text, &letters);
    if (col < 0) return -1;
    while (*text == ' ' || *text == '\t') ++text;
    const char *p = text + letters;
    if (*p < '0' || *p > '9') return -1;
    // The loop ends as soon as the number passes 1048576, so a long run of digits cannot overflow
    // it.
    int64_t number = 0;
    while (*p >= '0' && *p <= '9' && number <= 1048576) number = number * 10 + (*p++ - '0');
    if (number < 1 || number > 1048576) return -1;
    *column = col;
    *row = static_cast<int32_t>(number - 1);
    return 0;
}

// The row is printed as passed, while parse_cell_ref returns one less than the number it reads:
// column 1 and row 7 give "B7". The buffer needs 15 bytes, 3 for letters and 12 for the longest
// int32_t with its terminator.
void cell_ref_text(int32_t column, int32_t row, char *out) {
    const int n = col_letters(column, out);
    if (n < 0) {
        out[0] = '\0';
        return;
    }
    std::snprintf(out + n, 12, "%d", row);
}

int32_t vlab_longest_label(const Variable *v) {
    int32_t longest = 0;
    if (v->labels == nullptr) return 0;
    for (uint32_t i = 0; i < v->label_count; ++i)
        if (v->labels[i].label_length > longest) longest = v->labels[i].label_length;
    return longest;
}

// On return *out points either at the variable's own label or into buffer, so buffer must live as
// long as *out is used.
void vlab_label_for_number(const Variable *v, double value, const char **out, char *buffer) {
    if (v->labels != nullptr) {
        for (uint32_t i = 0; i < v->label_count; ++i) {
            const ValueLabel &l = v->labels[i];
            // A value_length of 0 marks a numeric value here; vlab_label_for_string takes only
            // entries with a positive one.
            if (l.value_length == 0 && l.value == value && l.label != nullptr) {
                *out = l.label;
                return;
            }
        }
    }
    format_double(buffer, value);
    *out = buffer;
}

// Without a match *out stays the text itself. Lengths must be equal and the first byte identical;
// the other bytes ignore ASCII case, so "Yes" matches "YES" but not "yes".
void vlab_label_for_string(const Variable *v, const char *text, const char **out) {
    *out = text;
    if (v->labels == nullptr || text == nullptr) return;
    const size_t length = std::strlen(text);
    for (uint32_t i = 0; i < v->label_count; ++i) {
        const ValueLabel &l = v->labels[i];
        if (l.value_text == nullptr || l.label == nullptr || l.value_length <= 0) continue;
        const size_t n = static_cast<size_t>(l.value_length);
        if (n != length || l.value_text[0] != text[0]) continue;
        bool same = true;
        for (size_t k = 1; k < n && same; ++k) same = lower_ascii(l.value_text[k]) == lower_ascii(text[k]);
        if (same) {
            *out = l.label;
            return;
        }
    }
}

// Changes a day count with 1899-12-30 as 0 into the format's serial, in place. 1900-01-01 goes
// from 2 to 1 in both branches; from 61, 1900-03-01, values stay as they are.
void wks_date_shift(const Environment *env, double *value) {
    switch (env->transfer.output_format_id) {
        case 0: case 1: case 11: case 15:
            // Lotus day numbers go on below day 1 as they count above it: 0 is 1899-12-31, -1
            // 1899-12-30, as Gnumeric and LibreOffice read them.
            if (*value < 0) *value = date_value_to_count(*value, 1.0, 0.0) - 1.0;
            else if (*value < 61.0) *value -= 1.0;
            break;
        case 7: case 48: case 54:
            // Excel's day 1 is 1900-01-01 and it counts a 1900-02-29, so the days from 1899-12-31
            // to 1900-02-28 go one lower; 1899-12-30 has no day of its own and stays 0 (with its
            // hours), as LibreOffice and openpyxl write and read it: lowered it would fall on
            // 1899-12-29, whose serial -1 is.
            if (*value < 0) *value = date_value_to_count(*value, 1.0, 0.0);
            else if (*value >= 1.0 && *value < 61.0) *value -= 1.0;
            break;
        default:
            break;
    }
}

int wks_duration_decimals(const Variable *v) {
    return v->decimals == kDecimalsNone ? 0 : std::min<int>(v->decimals, 3);
}

// The string returned belongs to the caller and goes back through release.
unsigned char *xml_attr_fetch(void *reader, const char *name) {
    using GetAttribute = unsigned char *(*)(void *, const unsigned char *);
    auto get = reinterpret_cast<GetAttribute>(g_xml_binding.entries[kXml_xmlTextReaderGetAttribute]);
    if (get == nullptr || reader == nullptr || name == nullptr) return nullptr;
    return get(reader, reinterpret_cast<const unsigned char *>(name));
}

namespace {
void release(unsigned char *value) {
    if (value != nullptr && g_xml_binding.mem_free != nullptr) g_xml_binding.mem_free(value);
}
}  // namespace

char *xml_attr_dup(Environment *env, void *reader, const char *name) {
    unsigned char *value = xml_attr_fetch(reader, name);
    if (value == nullptr) return nullptr;
    char *copy = mem_strdup(env, reinterpret_cast<const char *>(value));
    release(value);
    return copy;
}

// Returns 0 in either case, so a missing attribute and an empty one look alike. The buffer needs
// 255 bytes.
int xml_attr_copy(void *reader, const char *name, char *buffer) {
    buffer[0] = '\0';
    unsigned char *value = xml_attr_fetch(reader, name);
    if (value == nullptr) return 0;
    size_t n = std::strlen(reinterpret_cast<const char *>(value));
    if (n > 254) {
        // value[n] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
        // back, so a character at bytes 253 to 255 is left out whole.
        n = 254;
        while (n > 0 && (value[n] & 0xC0) == 0x80) --n;
    }
    std::memcpy(buffer, value, n);
    buffer[n] = '\0';
    release(value);
    return 0;
}

}  // namespace kr
