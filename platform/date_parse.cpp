#include "platform/date_parse.h"

#include <cstring>

#include "platform/date_names.h"
#include "platform/utf8_case.h"

namespace kr {

namespace {

// Digit runs are read to their end but their value stops growing here, so that a 30-digit
// field can never overflow; no date field comes near it.
constexpr int32_t kNumberCap = 999999999;
// Groups nest at most this deep; a deeper pattern does not match.
constexpr int kMaxGroupDepth = 32;
// A field longer than this is no name.
constexpr size_t kMaxNameField = 255;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_word_end(char c) {
    return c == 0 || is_space(c) || c == '/' || c == '-' || c == '.' || c == ',' || is_digit(c);
}

int32_t to_number(const char *p, size_t n) {
    int32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (v <= kNumberCap / 10) v = v * 10 + (p[i] - '0');
        else v = kNumberCap;
    }
    return v;
}

// The milliseconds of the n digits behind a seconds field's point: a decimal fraction of the
// second (".5" is 500 ms, ".05" 50 ms); digits past the third (microseconds, as pandas and
// DuckDB write them) are dropped.
int32_t fraction_milliseconds(const char *p, size_t n) {
    const size_t kept = n < 3 ? n : 3;
    int32_t ms = to_number(p, kept);
    for (size_t i = kept; i < 3; ++i) ms *= 10;
    return ms;
}

bool all_digits(const char *p, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (!is_digit(p[i])) return false;
    return true;
}

int32_t two_digit_year(int32_t value, int32_t cutoff) {
    if (value >= 100) return value;
    return value >= cutoff ? value + 1900 : value + 2000;
}

// The index of the first entry of table equal to the field under the normalised comparison;
// -1 when none is. Absent entries match nothing.
int lookup_name(const char *const *table, int count, const char *field, size_t length) {
    if (length == 0 || length > kMaxNameField) return -1;
    for (int i = 0; i < count; ++i) {
        const char *entry = table[i];
        if (entry != nullptr && utf8_compare_normalised(field, length, entry, std::strlen(entry)) == 0) return i;
    }
    return -1;
}

// Moves past one pattern element that begins with '%' (the directive and its width).
const char *skip_directive(const char *p) {
    ++p;  // '%'
    if (*p == ':') {
        ++p;
        if (*p != 0) ++p;
    } else if (*p == '$') {
        ++p;
    } else {
        while (is_digit(*p)) ++p;
    }
    if (*p != 0) ++p;
    return p;
}

// The pattern position after the bracket that closes the group whose content starts at p, or
// null when the group is never closed.
const char *skip_group(const char *p) {
    int depth = 1;
    while (*p != 0) {
        if (*p == '%') {
            p = skip_directive(p);
            continue;
        }
        if (*p == '[') ++depth;
        if (*p == ']' && --depth == 0) return p + 1;
        ++p;
    }
    return nullptr;
}

class PercentParser {
public:
    PercentParser(const DateNames &names, DateParseState &state) : names_(names), st_(state) {}

    // One sequence of pattern elements up to end (NUL for the whole pattern, ']' for a group).
    bool sequence(const char *&pat, const char *&txt, char end, int depth) {
        for (;;) {
            const char c = *pat;
            if (c == end) {
                if (c != 0) ++pat;
                return true;
            }
            if (c == 0) return false;  // a group that is never closed
            if (c == '[') {
                if (depth >= kMaxGroupDepth) return false;
                ++pat;
                const char *group = pat;
                const DateParseState saved = st_;
                const char *t = txt;
                if (sequence(pat, t, ']', depth + 1)) {
                    txt = t;
                } else {
                    st_ = saved;
                    pat = skip_group(group);
                    if (pat == nullptr) return false;
                }
                continue;
            }
            if (is_space(c)) {
                ++pat;
                continue;
            }
            while (is_space(*txt)) ++txt;
            if (c != '%') {
                if (*txt != c) return false;
                ++txt;
                ++pat;
                continue;
            }
            const char next = pat[1];
            if (next == '%' || next == '[' || next == ']') {
                if (*txt != next) return false;
                ++txt;
                pat += 2;
                continue;
            }
            if (!directive(pat, txt)) return false;
        }
    }

private:
    // One directive at pat ('%', an optional width, the letter), read from txt.
    bool directive(const char *&pat, const char *&txt) {
        const char *p = pat + 1;
        const char *field = txt;
        size_t length = 0;
        bool explicit_width = false;
        if (*p == ':') {
            const char stop = p[1];
            if (stop == 0) return false;
            const char *found = std::strchr(txt, stop);
            if (found == nullptr) return false;
            length = static_cast<size_t>(found - txt);
            explicit_width = true;
            p += 2;
        } else if (*p == '$') {
            length = std::strlen(txt);
            explicit_width = true;
            ++p;
        } else if (is_digit(*p)) {
            size_t width = 0;
            while (is_digit(*p)) {
                if (width < 100000) width = width * 10 + static_cast<size_t>(*p - '0');
                ++p;
            }
            if (width != 0) {
                if (strnlen(txt, width) < width) return false;
                length = width;
                explicit_width = true;
            }
        }
        const char letter = *p;
        if (letter == 0) return false;
        pat = p + 1;

        bool numeric = false;
        switch (letter) {
            case 'H':
            case 'M':
            case 'N':
            case 'S':
            case 'Y':
            case 'd':
            case 'n':
            case 'y':
                if (explicit_width) {
                    if (!all_digits(field, length)) return false;
                } else {
                    while (is_digit(field[length])) ++length;
                    if (length == 0) return false;
                }
                numeric = true;
                break;
            case 'A':
            case 'a':
            case 'B':
            case 'b':
            case 'm':
                if (explicit_width) {
                    numeric = is_digit(field[0]) && length > 0;
                    if (numeric && !all_digits(field, length)) return false;
                } else if (is_digit(field[0])) {
                    while (is_digit(field[length])) ++length;
                    numeric = true;
                } else {
                    while (!is_word_end(field[length])) ++length;
                }
                break;
            case 'Z':
            case 'p':
                if (!explicit_width)
                    while (field[length] != 0 && !is_space(field[length])) ++length;
                break;
            case 'c':
                if (!explicit_width) {
                    if (field[0] == 0) return false;
                    length = 1;
                }
                break;
            case 'w':
                length = 0;
                while (field[length] != 0 && !is_space(field[length])) ++length;
                txt = field + length;
                return true;
            default:
                return false;
        }
        txt = field + length;
        const int32_t value = numeric ? to_number(field, length) : 0;

        switch (letter) {
            case 'Y':
                st_.year = value;
                ++st_.date_found;
                return true;
            case 'y':
                st_.year = two_digit_year(value, names_.two_digit_year_cutoff);
                ++st_.date_found;
                return true;
            case 'm':
            case 'B':
            case 'b': {
                if (numeric) {
                    if (letter == 'b') return false;  // abbreviations are words only
                    st_.month = value;
                    return true;
                }
                int i = letter == 'b' ? -1 : lookup_name(names_.month_names, 12, field, length);
                if (i < 0) i = lookup_name(names_.month_abbrevs, 12, field, length);
                if (i < 0) return false;
                st_.month = i + 1;
                return true;
            }
            case 'd':
                st_.day = value;
                ++st_.date_found;
                return true;
            case 'H':
                st_.hour = value;
                ++st_.time_found;
                return true;
            case 'M':
                st_.minute = value;
                ++st_.time_found;
                return true;
            case 'S':
                st_.second = value;
                ++st_.time_found;
                return true;
            case 'N':
                // The digits are a decimal fraction of the second: ".5" is 500 ms.
                st_.millisecond = length == 1 ? value * 100 : length == 2 ? value * 10 : value;
                ++st_.time_found;
                return true;
            case 'n':
                st_.millisecond = value;
                ++st_.time_found;
                return true;
            case 'p': {
                const int i = lookup_name(names_.am_pm, 2, field, length);
                if (i < 0) return false;
                apply_am_pm(st_, i);
                return true;
            }
            case 'A':
                return !numeric && lookup_name(names_.day_names, 7, field, length) >= 0;
            case 'a':
                return !numeric && lookup_name(names_.day_abbrevs, 7, field, length) >= 0;
            default:  // %Z, %c: skipped
                return true;
        }
    }

public:
    static void apply_am_pm(DateParseState &st, int which) {
        if (which == 1) {
            if (st.hour < 12) st.hour += 12;
        } else if (st.hour == 12) {
            st.hour = 0;
        }
    }

private:
    const DateNames &names_;
    DateParseState &st_;
};

// ---- Pictures --------------------------------------------------------------------------------

struct PictureElement {
    char letter = 0;
    int width = 0;    // 0: none
    int length = 0;   // default length of a digit run
    int century = 0;  // 0: none
};

enum class NameKind { none, month, am_pm };

struct NameMatch {
    NameKind kind = NameKind::none;
    int index = 0;
    size_t length = 0;
};

char lower_ascii_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool ascii_prefix_equal(const char *text, const char *entry, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char a = text[i];
        char b = entry[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// The entry of a table that stands at text (remaining bytes left), compared over its length byte.
bool picture_entry_at(const DateNames &names, const char *const *table, const uint8_t *lengths, int count,
                      const char *text, size_t remaining, int *index, size_t *length) {
    for (int i = 0; i < count; ++i) {
        const char *entry = table[i];
        if (entry == nullptr || lengths[i] == 0) continue;
        // English names compare byte for byte, so the first byte alone turns most entries away
        // (a date's separators meet every entry of the tables).
        if (names.english_lengths && lower_ascii_byte(entry[0]) != lower_ascii_byte(text[0])) continue;
        size_t n = lengths[i];
        const size_t entry_length = std::strlen(entry);
        if (n > entry_length) n = entry_length;  // a length byte never reaches past the entry
        if (n == 0 || n > remaining) continue;
        const bool equal = names.english_lengths ? ascii_prefix_equal(text, entry, n)
                                                 : utf8_compare_normalised(text, n, entry, entry_length) == 0;
        if (equal) {
            *index = i;
            *length = n;
            return true;
        }
    }
    return false;
}

NameMatch picture_name_at(const DateNames &names, const char *text, size_t remaining) {
    NameMatch m;
    // Most calls meet a separator or a digit, which no English-length name starts with.
    if (names.english_lengths && names.name_starts_ready) {
        const auto b = static_cast<unsigned char>(text[0]);
        if (((names.name_starts[b >> 5] >> (b & 31)) & 1) == 0) return m;
    }
    if (picture_entry_at(names, names.month_names, names.month_name_lengths, 12, text, remaining, &m.index,
                         &m.length) ||
        picture_entry_at(names, names.month_abbrevs, names.month_abbrev_lengths, 12, text, remaining, &m.index,
                         &m.length))
        m.kind = NameKind::month;
    else if (picture_entry_at(names, names.am_pm, names.am_pm_lengths, 2, text, remaining, &m.index, &m.length))
        m.kind = NameKind::am_pm;
    return m;
}

bool picture_field_letter(char c) {
    return c == 'D' || c == 'M' || c == 'Y' || c == 'h' || c == 'm' || c == 's' || c == 'H' || c == 'S' ||
           c == 'y' || c == '#';
}

// Stores a number read for a picture element, with its range check.
void store_picture_number(DateParseState &st, const PictureElement &el, int32_t value, int32_t cutoff) {
    auto check = [](bool ok, int32_t &found, int32_t &errors) { ++(ok ? found : errors); };
    switch (el.letter) {
        case 'D':
            check(value >= 1 && value <= 31, st.date_found, st.date_errors);
            if (value >= 1 && value <= 31) st.day = value;
            break;
        case 'M':
            check(value >= 1 && value <= 12, st.date_found, st.date_errors);
            if (value >= 1 && value <= 12) st.month = value;
            break;
        case 'Y':
            st.year = el.century != 0 ? value + el.century * 100 : two_digit_year(value, cutoff);
            ++st.date_found;
            break;
        case 'h':
            check(value <= 23, st.time_found, st.time_errors);
            if (value <= 23) st.hour = value;
            break;
        case 'm':
            check(value <= 59, st.time_found, st.time_errors);
            if (value <= 59) st.minute = value;
            break;
        case 's':
            check(value <= 59, st.time_found, st.time_errors);
            if (value <= 59) st.second = value;
            break;
        default:  // '#'
            break;
    }
}


constexpr int kMaxPictureElements = 8;

// The elements of a picture: blanks dropped, then at most its first 8 characters read as
// elements, each an optional count of at most two digits and its letter. A blank text is refused
// before the elements are looked at.
int read_picture(const char *picture, bool blank_text, PictureElement (&elements)[kMaxPictureElements], int *count) {
    char compact[30];  // 31 or more characters besides blanks are too many
    size_t compact_length = 0;
    for (const char *p = picture; *p != 0; ++p) {
        if (*p == ' ' || *p == '\t') continue;
        if (compact_length == sizeof compact) return kPictureTooLong;
        compact[compact_length++] = *p;
    }
    if (blank_text) return kPictureBlankText;
    *count = 0;
    const size_t read = compact_length < kMaxPictureElements ? compact_length : kMaxPictureElements;
    for (size_t i = 0; i < read;) {
        int number = 0;
        size_t digits = 0;
        while (i < read && is_digit(compact[i])) {
            number = number * 10 + (compact[i++] - '0');
            if (++digits > 2) return kPictureCountTooLong;
        }
        if (i == read) return kPictureBadCount;  // digits are always followed by their letter here
        const char letter = compact[i++];
        if (!picture_field_letter(letter)) return kPictureBadCharacter;
        PictureElement &el = elements[(*count)++];
        el.letter = letter;
        el.length = letter == 'Y' ? 4 : 2;
        if (letter == 'Y' && number > 10) {
            el.century = number;
            el.width = 2;
        } else {
            el.width = number;
        }
    }
    return kPictureOk;
}

// ---- Guessing ------------------------------------------------------------------------------

bool is_letter_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;  // a UTF-8 name's bytes too
}

bool is_month_name(const DateNames &names, const char *field, size_t length) {
    return lookup_name(names.month_names, 12, field, length) >= 0 ||
           lookup_name(names.month_abbrevs, 12, field, length) >= 0;
}

bool is_am_pm(const DateNames &names, const char *field, size_t length) {
    return lookup_name(names.am_pm, 2, field, length) >= 0;
}

// What every guessed date text meets, whatever its pattern: it begins with a digit or a letter,
// and each run of letters in it is a whole month or day name or abbreviation, an AM/PM text, or
// the 'T' between the date and the time of an ISO text. A letter run that is none of these
// ("a1", "US1", the 'e' of "-5.05e-4") makes the text no date.
bool words_fit(const DateNames &names, const char *text, size_t end) {
    if (end == 0 || !(is_digit(text[0]) || is_letter_byte(text[0]))) return false;
    for (size_t i = 0; i < end;) {
        if (!is_letter_byte(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < end && is_letter_byte(text[j])) ++j;
        const char *word = text + i;
        const size_t n = j - i;
        const bool iso_t = n == 1 && (word[0] == 'T' || word[0] == 't') && i > 0 && is_digit(text[i - 1]) &&
                           j < end && is_digit(text[j]);
        if (!iso_t && !is_month_name(names, word, n) && !is_am_pm(names, word, n) &&
            lookup_name(names.day_names, 7, word, n) < 0 && lookup_name(names.day_abbrevs, 7, word, n) < 0)
            return false;
        i = j;
    }
    return true;
}

enum class FieldGroup { date, time, other };

FieldGroup group_of(char letter) {
    switch (letter) {
        case 'D':
        case 'M':
        case 'Y': return FieldGroup::date;
        case 'h':
        case 'm':
        case 's': return FieldGroup::time;
        default: return FieldGroup::other;
    }
}

// The characters between two fields of a guessed text. Date fields are parted by one '/', '-'
// or '.', or by blanks (a comma before them allowed: "Jan 5, 2020"), the same way throughout
// (*mark keeps the first kind); a date and its time by blanks or a 'T'; time fields by ':'.
bool separator_fits(const char *s, size_t n, FieldGroup before, FieldGroup after, char *mark) {
    if (before == FieldGroup::other || after == FieldGroup::other) return true;
    if (n == 0) return false;
    auto blanks_from = [&](size_t i) {
        for (; i < n; ++i)
            if (s[i] != ' ') return false;
        return true;
    };
    if (before == FieldGroup::date && after == FieldGroup::date) {
        char kind;
        if (n == 1 && (s[0] == '/' || s[0] == '-' || s[0] == '.')) kind = s[0];
        else if (blanks_from(s[0] == ',' ? 1 : 0)) kind = ' ';
        else return false;
        if (*mark != 0 && *mark != kind) return false;
        *mark = kind;
        return true;
    }
    if (before == FieldGroup::time && after == FieldGroup::time) return n == 1 && s[0] == ':';
    if (before == FieldGroup::date && n == 1 && (s[0] == 'T' || s[0] == 't')) return true;
    return blanks_from(0);
}

// A run of digits read for a field of a guessed text: a month 1-12 and a day 1-31 of one or two
// digits, a year of two or four (or the width the picture gives), hours to 23, minutes and
// seconds to 59.
bool digits_fit(const PictureElement &el, size_t n, int32_t value) {
    switch (el.letter) {
        case 'M': return n <= 2 && value >= 1 && value <= 12;
        case 'D': return n <= 2 && value >= 1 && value <= 31;
        case 'Y': return el.width != 0 || n == 2 || n == 4;
        case 'h': return n <= 2 && value <= 23;
        case 'm':
        case 's': return n <= 2 && value <= 59;
        default: return n <= 2;  // '#': no more than the picture parser passes over
    }
}

// Fields that a guessed text may leave out at its end: the seconds and ignored fields.
bool rest_optional(const PictureElement *elements, int from, int count) {
    for (int k = from; k < count; ++k)
        if (elements[k].letter != 's' && elements[k].letter != '#') return false;
    return true;
}

// The whole text read by the picture's fields in order, each field one run of digits (a part of
// one where the picture gives a width) or, for the month, a whole month name, with the
// separators of separator_fits between them; after the last field only an AM/PM text.
bool picture_guess(const DateNames &names, const PictureElement *elements, int count, const char *text,
                   size_t end, DateParseState &st) {
    size_t pos = 0;
    char mark = 0;
    bool hour = false;
    bool inside_run = false;  // the field before stopped inside a run of digits, at its width
    for (int e = 0; e < count; ++e) {
        const PictureElement &el = elements[e];
        if (el.letter == 'H' || el.letter == 'S' || el.letter == 'y') return true;  // the rest is theirs
        if (e > 0 && !inside_run) {
            const size_t start = pos;
            while (pos < end && !is_digit(text[pos]) && !is_letter_byte(text[pos])) ++pos;
            const FieldGroup before = group_of(elements[e - 1].letter), after = group_of(el.letter);
            if (before == FieldGroup::date && after == FieldGroup::time && pos == start && pos + 1 < end &&
                (text[pos] == 'T' || text[pos] == 't') && is_digit(text[pos + 1]))
                ++pos;
            if (!separator_fits(text + start, pos - start, before, after, &mark)) {
                if (!rest_optional(elements, e, count)) return false;
                pos = start;  // "10:30 PM" for hms: the seconds are left out
                break;
            }
        }
        if (pos == end) {
            if (!rest_optional(elements, e, count)) return false;
            break;
        }
        if (is_digit(text[pos])) {
            size_t run = 0;
            while (pos + run < end && is_digit(text[pos + run])) ++run;
            const size_t take = el.width != 0 ? static_cast<size_t>(el.width) : run;
            if (take > run || !digits_fit(el, take, to_number(text + pos, take))) return false;
            // In range, the field goes where the picture parser puts it.
            store_picture_number(st, el, to_number(text + pos, take), names.two_digit_year_cutoff);
            pos += take;
            inside_run = take < run;
            if (el.letter == 's' && !inside_run && pos + 1 < end && text[pos] == '.' && is_digit(text[pos + 1])) {
                size_t k = 1;
                while (pos + k < end && is_digit(text[pos + k])) ++k;
                st.millisecond = fraction_milliseconds(text + pos + 1, k - 1);  // as the picture parser
                pos += k;
            }
            hour = hour || el.letter == 'h';
        } else {
            size_t n = 0;
            while (pos + n < end && is_letter_byte(text[pos + n])) ++n;
            if (n == 0) return false;
            // A name is the month, or passed over by '#'; the picture parser takes other words
            // for separators. The name is matched as that parser matches it, over the whole word.
            if (el.letter != 'M' && el.letter != '#') return false;
            const NameMatch m = picture_name_at(names, text + pos, end - pos);
            if (m.kind != NameKind::month || m.length != n) return false;
            if (el.letter == 'M') {
                st.month = m.index + 1;
                ++st.date_found;
            }
            pos += n;
            inside_run = false;
        }
    }
    while (pos < end && text[pos] == ' ') ++pos;
    if (pos < end && hour) {
        size_t n = 0;
        while (pos + n < end && is_letter_byte(text[pos + n])) ++n;
        const NameMatch m = picture_name_at(names, text + pos, end - pos);
        if (m.kind != NameKind::am_pm || m.length != n) return false;
        PercentParser::apply_am_pm(st, m.index);
        pos += n;
        while (pos < end && text[pos] == ' ') ++pos;
    }
    return pos == end;
}

}  // namespace

bool date_parse_percent(const DateNames &names, const char *pattern, const char *text, DateParseState *state) {
    if (pattern == nullptr || text == nullptr) return false;
    PercentParser parser(names, *state);
    const char *pat = pattern;
    const char *txt = text;
    if (!parser.sequence(pat, txt, 0, 0)) return false;
    while (is_space(*txt)) ++txt;
    return *txt == 0;
}

int date_parse_picture(const DateNames &names, const char *picture, const char *text, DateParseState *state) {
    if (picture == nullptr || text == nullptr) return kPictureNullArgument;
    size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    PictureElement elements[kMaxPictureElements];
    int count = 0;
    const int rc = read_picture(picture, end == 0, elements, &count);
    if (rc != kPictureOk) return rc;

    DateParseState &st = *state;
    size_t pos = 0;
    int e = 0;
    while (pos < end) {
        if (e == count) {
            // Past the last element only an AM/PM text still counts ("MDYhm" on "1/2/2020 3:04 PM").
            const NameMatch m = picture_name_at(names, text + pos, end - pos);
            if (m.kind == NameKind::am_pm) PercentParser::apply_am_pm(st, m.index);
            pos += m.kind != NameKind::none ? m.length : 1;
            continue;
        }
        const PictureElement &el = elements[e];
        if (el.letter == 'H' || el.letter == 'S' || el.letter == 'y') {
            pos = end;  // these letters take the rest of the text without storing it
            break;
        }
        if (is_digit(text[pos])) {
            const size_t limit = el.width != 0 ? static_cast<size_t>(el.width)
                                 : el.letter == 's' ? end
                                                    : static_cast<size_t>(el.length);
            size_t n = 0;
            while (pos + n < end && n < limit && is_digit(text[pos + n])) ++n;
            store_picture_number(st, el, to_number(text + pos, n), names.two_digit_year_cutoff);
            pos += n;
            if (el.letter == 's' && pos + 1 < end && text[pos] == '.' && is_digit(text[pos + 1])) {
                // A decimal fraction of the second: "15.5" is 15 s and 500 ms.
                size_t k = 1;
                while (pos + k < end && is_digit(text[pos + k])) ++k;
                st.millisecond = fraction_milliseconds(text + pos + 1, k - 1);
                pos += k;
            }
            ++e;
            continue;
        }
        const NameMatch m = picture_name_at(names, text + pos, end - pos);
        if (m.kind == NameKind::month) {
            if (el.letter == 'D' || el.letter == 'M') {
                st.month = m.index + 1;
                ++st.date_found;
            } else if (el.letter != '#') {
                return kPictureMonthNameMisplaced;
            }
            pos += m.length;
            ++e;
            continue;
        }
        if (m.kind == NameKind::am_pm) {
            if (el.letter == 'D' || el.letter == 'M') return kPictureAmPmMisplaced;
            PercentParser::apply_am_pm(st, m.index);
            pos += m.length;
            if (el.letter == '#') ++e;
            continue;
        }
        ++pos;  // a separator
    }
    return kPictureOk;
}

namespace {

// The parts of a parse, and 0 when a date or a time was found without errors.
int parts_of(const DateParseState &st, DateParts *parts) {
    parts->year = st.year;
    parts->month = st.month - 1;
    parts->day = st.day;
    parts->hour = st.hour;
    parts->minute = st.minute;
    parts->second = st.second;
    parts->millisecond = st.millisecond;
    if (st.time_found > 0 && st.time_errors == 0) parts->flags |= kTimePresent;
    if (st.date_found > 0 && st.date_errors == 0) parts->flags |= kDatePresent;
    return parts->flags != 0 ? 0 : -1;
}

}  // namespace

int date_parse(const DateNames *names, const char *pattern, const char *text, DateParts *parts) {
    if (text == nullptr || parts == nullptr) return -1;
    *parts = DateParts{};
    if (names == nullptr) names = &date_builtin_names();
    if (pattern == nullptr) pattern = kDefaultDatePattern;
    DateParseState st;
    if (std::strchr(pattern, '%') != nullptr) {
        if (!date_parse_percent(*names, pattern, text, &st)) return -1;
    } else {
        if (date_parse_picture(*names, pattern, text, &st) != kPictureOk || st.date_errors > 0) return -1;
    }
    return parts_of(st, parts);
}

bool date_words_fit(const DateNames *names, const char *text) {
    if (text == nullptr) return false;
    if (names == nullptr) names = &date_builtin_names();
    while (*text == ' ' || *text == '\t') ++text;
    size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return words_fit(*names, text, end);
}

int date_guess(const DateNames *names, const char *pattern, const char *text, DateParts *parts) {
    if (text == nullptr || parts == nullptr) return -1;
    *parts = DateParts{};
    if (names == nullptr) names = &date_builtin_names();
    if (pattern == nullptr) pattern = kDefaultDatePattern;
    while (*text == ' ' || *text == '\t') ++text;
    size_t end = std::strlen(text);
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    if (!words_fit(*names, text, end)) return -1;
    DateParseState st;
    if (std::strchr(pattern, '%') != nullptr) {
        // The %-parser matches the whole text itself; it reads minutes and seconds of any size.
        if (!date_parse_percent(*names, pattern, text, &st) || st.minute > 59 || st.second > 59) return -1;
    } else {
        PictureElement elements[kMaxPictureElements];
        int count = 0;
        if (read_picture(pattern, false, elements, &count) != kPictureOk ||
            !picture_guess(*names, elements, count, text, end, st))
            return -1;
    }
    return parts_of(st, parts);
}

}  // namespace kr
