/*
 * Fills and changes the date names and patterns held in an Environment, and offers handle-based
 * calls for formatting, parsing and changing them. An environment's names start out pointing at
 * one shared English set; a locale name or a caller's setting then replaces single entries with
 * allocated copies, and the owner flags tell the two apart when entries are released. Locale texts
 * go from the locale's character set to UTF-8, to UTF-16 and back to UTF-8 before they reach the
 * setter that callers use too. Code that changes entries must afterwards rebuild the first-byte
 * index and the English-length flag, because picture matching relies on both.
 */
#include "platform/date_names.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/environment.h"
#include "core/option_slots.h"
#include "core/options.h"
#include "core/utilities.h"
#include "formats/text/text_settings.h"
#include "korrapin.h"
#include "platform/date_format.h"
#include "platform/date_parse.h"
#include "platform/dates.h"

namespace kr {

namespace {

// Serves both as the length bytes of the built-in months and as the yardstick of
// lengths_are_english, so it has to agree with the month texts in make_builtin_names.
constexpr uint8_t kEnglishMonthNameLengths[12] = {7, 8, 5, 5, 3, 4, 4, 6, 9, 7, 8, 8};

// The texts are string literals, so the owner flags keep their default 0 and free_owned will not
// pass them to free. The index is built before the set is returned, since date_builtin_names hands
// it out as const.
DateNames make_builtin_names() {
    static const char *const months[12] = {"January", "February", "March",     "April",   "May",      "June",
                                           "July",    "August",   "September", "October", "November", "December"};
    static const char *const abbrevs[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char *const days[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char *const day_abbrevs[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    DateNames n;
    for (int i = 0; i < 12; ++i) {
        n.month_names[i] = months[i];
        n.month_name_lengths[i] = kEnglishMonthNameLengths[i];
        n.month_abbrevs[i] = abbrevs[i];
        n.month_abbrev_lengths[i] = 3;
    }
    for (int i = 0; i < 7; ++i) {
        n.day_names[i] = days[i];
        n.day_abbrevs[i] = day_abbrevs[i];
    }
    n.am_pm[0] = "AM";
    n.am_pm[1] = "PM";
    n.am_pm_lengths[0] = n.am_pm_lengths[1] = 2;
    date_names_index(n);
    return n;
}

// Clearing the flag together with the pointer makes a second call on the same entry harmless.
void free_owned(const char *&text, uint8_t &owned) {
    if (owned) std::free(const_cast<char *>(text));
    text = nullptr;
    owned = 0;
}

// The slot, owner flag and (for kinds 6-8) length byte of a name entry.
struct NameEntry {
    const char **text;
    uint8_t *owned;
    uint8_t *length;
};

// Checks only the upper bound of index, so the caller must have refused negative values. The
// pointers in *e lead into n itself, and writing through them changes the set. On false *e is left
// unset.
bool name_entry(DateNames &n, int kind, int index, NameEntry *e) {
    switch (kind) {
        case kDateDayName:
            if (index > 6) return false;
            *e = {&n.day_names[index], &n.day_name_owned[index], nullptr};
            return true;
        case kDateDayAbbrev:
            if (index > 6) return false;
            *e = {&n.day_abbrevs[index], &n.day_abbrev_owned[index], nullptr};
            return true;
        case kDateMonthName:
            if (index > 11) return false;
            *e = {&n.month_names[index], &n.month_name_owned[index], &n.month_name_lengths[index]};
            return true;
        case kDateMonthAbbrev:
            if (index > 11) return false;
            *e = {&n.month_abbrevs[index], &n.month_abbrev_owned[index], &n.month_abbrev_lengths[index]};
            return true;
        case kDateAmPm:
            if (index > 1) return false;
            *e = {&n.am_pm[index], &n.am_pm_owned[index], &n.am_pm_lengths[index]};
            return true;
        default:
            return false;
    }
}

// Looks at the length bytes alone, not at the texts. Day names have no length byte and play no
// part. The result decides whether picture matching compares in ASCII or through the normalised
// UTF-8 comparison.
bool lengths_are_english(const DateNames &n) {
    for (int i = 0; i < 12; ++i)
        if (n.month_name_lengths[i] != kEnglishMonthNameLengths[i] || n.month_abbrev_lengths[i] != 3) return false;
    return n.am_pm_lengths[0] == 2 && n.am_pm_lengths[1] == 2;
}

// Appends the UTF-16 form of the UTF-8 text to out (capacity units, terminator included);
// false when it does not fit or the text is not valid UTF-8.
bool utf8_to_utf16_bounded(const char *text, uint16_t *out, size_t capacity) {
    size_t n = 0;
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    while (*s != 0) {
        uint32_t cp;
        int extra;
        if (*s < 0x80) {
            cp = *s;
            extra = 0;
        } else if ((*s & 0xE0) == 0xC0) {
            cp = *s & 0x1F;
            extra = 1;
        } else if ((*s & 0xF0) == 0xE0) {
            cp = *s & 0x0F;
            extra = 2;
        } else if ((*s & 0xF8) == 0xF0) {
            cp = *s & 0x07;
            extra = 3;
        } else {
            return false;
        }
        ++s;
        for (int i = 0; i < extra; ++i, ++s) {
            // A text that ends inside a sequence is caught here too: its terminator is no
            // continuation byte, so the loop cannot run past the end.
            if ((*s & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*s & 0x3F);
        }
        if (cp >= 0x10000) {
            if (cp > 0x10FFFF || n + 2 >= capacity) return false;
            // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
            // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
            cp -= 0x10000;
            out[n++] = static_cast<uint16_t>(0xD800 + (cp >> 10));
            out[n++] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            // One unit is kept back for the terminator, so a capacity of 7 takes at most six
            // units.
            if (n + 1 >= capacity) return false;
            out[n++] = static_cast<uint16_t>(cp);
        }
    }
    out[n] = 0;
    return true;
}

// Converts UTF-16 (ending at its terminator, at most max_units read) to UTF-8 in out (size
// bytes, terminator included); false when it does not fit.
bool utf16_to_utf8_bounded(const uint16_t *in, size_t max_units, char *out, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < max_units && in[i] != 0; ++i) {
        uint32_t cp = in[i];
        // The bound on i + 1 is tested before the second unit is read, so a high surrogate in the
        // last permitted unit counts as a lone one.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < max_units && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate is no character
        }
        char buf[4];
        size_t len;
        if (cp < 0x80) {
            buf[0] = static_cast<char>(cp);
            len = 1;
        } else if (cp < 0x800) {
            // Two-byte form: U+00E9 gives 0xC3 from its upper bits (3) and 0xA9 from its lower six
            // (0x29).
            buf[0] = static_cast<char>(0xC0 | (cp >> 6));
            buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 2;
        } else if (cp < 0x10000) {
            buf[0] = static_cast<char>(0xE0 | (cp >> 12));
            buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 3;
        } else {
            buf[0] = static_cast<char>(0xF0 | (cp >> 18));
            buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 4;
        }
        // Room for the terminator is kept, so 32 bytes hold at most 31 bytes of text. On this
        // return out has no terminator, and the caller must not read it as a string.
        if (n + len >= size) return false;
        std::memcpy(out + n, buf, len);
        n += len;
    }
    out[n] = 0;
    return true;
}

// Converts texts of the locale's character set to UTF-8.
class LocaleTextConverter {
public:
    explicit LocaleTextConverter(const char *codeset) {
        // With cd_ left at -1, convert passes texts through untouched. A failed iconv_open yields
        // the same value and so has the same effect.
        if (codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0) return;
        cd_ = iconv_open("UTF-8", codeset);
    }
    ~LocaleTextConverter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    // The destructor closes cd_, so a copy would close the same descriptor twice.
    LocaleTextConverter(const LocaleTextConverter &) = delete;
    LocaleTextConverter &operator=(const LocaleTextConverter &) = delete;

    // The UTF-8 form of text in out (size bytes); null when it cannot be converted.
    const char *convert(const char *text, char *out, size_t size) {
        // The result is either out or text itself, so callers must use the returned pointer and
        // not read out directly.
        if (text == nullptr) return nullptr;
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return text;  // already UTF-8 (or ASCII)
        // Puts the descriptor back in its initial state, because an earlier name may have failed
        // halfway through.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(text);
        size_t in_left = std::strlen(text);
        char *dst = out;
        // One byte is held back for the terminator, so size must be at least 1. Running out of
        // room makes iconv return -1, just as invalid input does.
        size_t out_left = size - 1;
        if (iconv(cd_, &in, &in_left, &dst, &out_left) == static_cast<size_t>(-1)) return nullptr;
        *dst = 0;
        return out;
    }

private:
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

// Stores one locale name as the platform's locale service would hand it over: in UTF-16, within
// a buffer of units (terminator included). A name that does not fit is not stored.
void store_locale_name(Environment *env, LocaleTextConverter &conv, int kind, int index, const char *text,
                       size_t units) {
    char utf8[256];
    const char *converted = conv.convert(text, utf8, sizeof utf8);
    // Returning early leaves the entry as it was; during date_names_init that is the built-in
    // English name.
    if (converted == nullptr) return;
    uint16_t wide[32];
    if (units > 32) units = 32;
    if (!utf8_to_utf16_bounded(converted, wide, units)) return;
    // The length is counted in UTF-8 bytes, as picture matching counts it, not in UTF-16 units:
    // "août" is 4 units but is stored with length 5.
    date_set_setting_wide(env, kind, index, wide, static_cast<int>(std::strlen(converted)));
}

// The short-date order of a D_FMT text: 0 month-day-year, 1 day-month-year, 2 year-month-day.
int short_date_order(const char *fmt) {
    if (fmt == nullptr) return 0;
    // These point at the first directive of each sort within fmt, so comparing the pointers
    // compares positions. In "%d.%m.%Y" they are at offsets 1, 4 and 7: the day precedes the month
    // and the result is 1.
    const char *day = nullptr;
    const char *month = nullptr;
    const char *year = nullptr;
    for (const char *p = fmt; *p != 0; ++p) {
        if (*p != '%' || p[1] == 0) continue;
        // Stepping onto the character behind '%' also consumes the second sign of "%%", so the 'd'
        // in "%%d" is not taken for a day.
        ++p;
        while (*p == 'E' || *p == 'O' || *p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#') ++p;
        switch (*p) {
            case 'd':
            case 'e':
                if (day == nullptr) day = p;
                break;
            case 'm':
            case 'b':
            case 'B':
            case 'h':
                if (month == nullptr) month = p;
                break;
            case 'y':
            case 'Y':
            case 'C':
                if (year == nullptr) year = p;
                break;
            case 'D':  // %m/%d/%y
                return 0;
            case 'F':  // %Y-%m-%d
                return 2;
            default:
                break;
        }
        // The flags may have run up to the terminator; without this break the loop's ++p would
        // step past it.
        if (*p == 0) break;
    }
    // A missing month or day does not stand in the way of year-first, but a missing year rules it
    // out.
    if (year != nullptr && (month == nullptr || year < month) && (day == nullptr || year < day)) return 2;
    if (day != nullptr && month != nullptr && day < month) return 1;
    return 0;
}

// Overwrites the pointers without freeing them and leaves the owner flags alone. Entries must have
// been released first, or allocated texts would leak and a flag still set would later send a
// literal to free.
void point_at_builtin_names(DateNames &n) {
    const DateNames &b = date_builtin_names();
    for (int i = 0; i < 12; ++i) {
        n.month_names[i] = b.month_names[i];
        n.month_name_lengths[i] = b.month_name_lengths[i];
        n.month_abbrevs[i] = b.month_abbrevs[i];
        n.month_abbrev_lengths[i] = b.month_abbrev_lengths[i];
    }
    for (int i = 0; i < 7; ++i) {
        n.day_names[i] = b.day_names[i];
        n.day_abbrevs[i] = b.day_abbrevs[i];
    }
    for (int i = 0; i < 2; ++i) {
        n.am_pm[i] = b.am_pm[i];
        n.am_pm_lengths[i] = b.am_pm_lengths[i];
    }
}

}  // namespace

// Rebuilds the bit set from nothing, so it can be called after any change. Day names are left out
// because pictures compare only months and AM/PM texts.
void date_names_index(DateNames &names) {
    auto add = [&names](const char *const *table, const uint8_t *lengths, int count) {
        for (int i = 0; i < count; ++i) {
            // Skips what picture matching skips as well: absent entries and those with length 0.
            if (table[i] == nullptr || lengths[i] == 0 || table[i][0] == '\0') continue;
            auto b = static_cast<unsigned char>(table[i][0]);
            if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
            // "January" starts with 'J' (74), lowered to 'j' (106): bit 10 of word 3 is set here
            // and bit 10 of word 2 below for the capital. A byte outside the ASCII letters sets
            // just its own bit.
            names.name_starts[b >> 5] |= uint32_t{1} << (b & 31);
            if (b >= 'a' && b <= 'z') {
                const auto upper = static_cast<unsigned char>(b - 32);
                names.name_starts[upper >> 5] |= uint32_t{1} << (upper & 31);
            }
        }
    };
    for (uint32_t &word : names.name_starts) word = 0;
    add(names.month_names, names.month_name_lengths, 12);
    add(names.month_abbrevs, names.month_abbrev_lengths, 12);
    add(names.am_pm, names.am_pm_lengths, 2);
    names.name_starts_ready = 1;
}

// Built on the first call and kept until the program ends, which is what lets environments point
// at its texts without owning them.
const DateNames &date_builtin_names() {
    static const DateNames names = make_builtin_names();
    return names;
}

bool date_use_localized_names(const Environment *env) { return opt_use_localized_dates(env); }

const DateNames *env_date_names(Environment *env) {
    // Written only when it changed: worker threads that parse dates read the names at once.
    if (env->date_names.two_digit_year_cutoff != env->text_options.century_cutoff_full)
        env->date_names.two_digit_year_cutoff = env->text_options.century_cutoff_full;
    return &env->date_names;
}

// Leaves the patterns and the two English flags as they are. Indexing the emptied set clears the
// first-byte bits, so none of them describes a freed name.
void date_free_names(Environment *env) {
    DateNames &n = env->date_names;
    for (int i = 0; i < 12; ++i) {
        free_owned(n.month_names[i], n.month_name_owned[i]);
        free_owned(n.month_abbrevs[i], n.month_abbrev_owned[i]);
        n.month_name_lengths[i] = n.month_abbrev_lengths[i] = 0;
    }
    for (int i = 0; i < 7; ++i) {
        free_owned(n.day_names[i], n.day_name_owned[i]);
        free_owned(n.day_abbrevs[i], n.day_abbrev_owned[i]);
    }
    for (int i = 0; i < 2; ++i) {
        free_owned(n.am_pm[i], n.am_pm_owned[i]);
        n.am_pm_lengths[i] = 0;
    }
    date_names_index(n);
}

int date_names_init(Environment *env) {
    DateNames &n = env->date_names;
    n.builtin_names = 1;
    n.english_lengths = 1;
    // Must come before point_at_builtin_names, which overwrites the pointers without freeing them.
    date_free_names(env);
    n.two_digit_year_cutoff = env->text_options.century_cutoff_full;
    // The built-in names come first in both cases, so that a name the locale does not supply
    // (or a machine without the locale) still leaves a complete set.
    point_at_builtin_names(n);
    if (date_use_localized_names(env)) {
        date_load_locale_names(env);
        // Cleared even when the locale could not be opened and the English names are still in
        // place; english_lengths is worked out from the actual lengths instead.
        n.builtin_names = 0;
        n.english_lengths = lengths_are_english(n) ? 1 : 0;
    }
    // Needed although date_free_names has already indexed: that pass saw an empty set, and the
    // built-in names were put in after it.
    date_names_index(n);
    return 0;
}

int date_set_setting(Environment *env, int kind, int index, const char *text, int length) {
    // name_entry and the pattern branch test only the upper bound, so negative indexes have to be
    // stopped here.
    if (index < 0) return -1;
    if (text == nullptr) text = "";
    if (kind >= kDateInputPattern && kind <= kDateCellPattern) {
        const int count = kind == kDateInputPattern ? 4 : 3;
        if (index >= count) return -1;
        // The slot is base plus index: cell pattern 2 goes to 7 + 2 = 9, the last of the ten.
        const int base = kind == kDateInputPattern   ? kInputPatternSlot
                         : kind == kDateOutputPattern ? kOutputPatternSlot
                                                      : kCellPatternSlot;
        replace_owned_string(&env->date_patterns[base + index], text, 1);
        return 0;
    }
    DateNames &n = env->date_names;
    NameEntry e;
    if (!name_entry(n, kind, index, &e)) return -1;
    // An equal text stays where it is, owned or not; anything else replaces it with a copy.
    if (*e.text == nullptr || std::strcmp(*e.text, text) != 0) {
        if (*e.owned) std::free(const_cast<char *>(*e.text));
        *e.text = dup_string(text);
        *e.owned = *e.text != nullptr ? 1 : 0;
    }
    // The length is stored even when the text was equal and stayed in place, so a call can change
    // the picture length alone. Length 0 takes the entry out of picture matching, while
    // %-patterns, which measure the text itself, still find it.
    if (e.length != nullptr) {
        *e.length = static_cast<uint8_t>(length);
        n.english_lengths = lengths_are_english(n) ? 1 : 0;
    }
    date_names_index(n);
    return 0;
}

int date_set_setting_wide(Environment *env, int kind, int index, const uint16_t *name, int length) {
    char utf8[32] = {};
    // A failed conversion may have left part of a name without a terminator, so the text is
    // emptied. A null name leaves the zeroed buffer, which is the empty text as well.
    if (name != nullptr && !utf16_to_utf8_bounded(name, 32, utf8, sizeof utf8)) utf8[0] = 0;
    return date_set_setting(env, kind, index, utf8, length);
}

int date_names_are_default(const Environment *env) { return lengths_are_english(env->date_names) ? 1 : 0; }

// LC_CTYPE is requested besides LC_TIME because CODESET, the character set of the names, belongs
// to it.
void date_load_locale_names(Environment *env) {
    // A locale object of our own: the process locale (setlocale) is the host program's business.
    locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    // Without a locale the entries and the date order stay as they were.
    if (loc == static_cast<locale_t>(nullptr)) return;
    {
        // The inner block closes the converter before the locale is freed. The texts from
        // nl_langinfo_l belong to the locale and may not be used after that; the setter keeps
        // copies.
        LocaleTextConverter conv(nl_langinfo_l(CODESET, loc));
        // The buffers of the locale service: 31 UTF-16 units for names, 7 for abbreviations.
        for (int m = 0; m < 12; ++m) {
            store_locale_name(env, conv, kDateMonthName, m, nl_langinfo_l(MON_1 + m, loc), 31);
            store_locale_name(env, conv, kDateMonthAbbrev, m, nl_langinfo_l(ABMON_1 + m, loc), 7);
        }
        for (int d = 0; d < 7; ++d) {  // DAY_1 is Sunday, as index 0 is
            store_locale_name(env, conv, kDateDayName, d, nl_langinfo_l(DAY_1 + d, loc), 31);
            store_locale_name(env, conv, kDateDayAbbrev, d, nl_langinfo_l(ABDAY_1 + d, loc), 7);
        }
        store_locale_name(env, conv, kDateAmPm, 0, nl_langinfo_l(AM_STR, loc), 31);
        store_locale_name(env, conv, kDateAmPm, 1, nl_langinfo_l(PM_STR, loc), 31);
        // short_date_order counts from 0 and the text settings receive the value plus one, so a
        // day-first "%d.%m.%Y" is passed on as 2.
        txt_set_date_order(env, short_date_order(nl_langinfo_l(D_FMT, loc)) + 1);
    }
    freelocale(loc);
}

}  // namespace kr

using namespace kr;

// Gives the text's length without its terminator, or -1 for an unusable buffer, a value with no
// calendar date, or a text that does not fit. A text of 10 characters needs a size of at least 11,
// because date_format reports 10 for a buffer of 10 but leaves out the terminator.
extern "C" KR_API int KR_FormatIDate(int handle, double value, const char *pattern, char *buffer, int size) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (buffer == nullptr || size <= 0) return -1;
    const int n = date_format(&value, pattern != nullptr ? pattern : "%x", env_date_names(env), kDateKindDate,
                              buffer, static_cast<size_t>(size));
    if (n < 0) return -1;
    if (n >= size) {  // the text and its terminator do not fit: no cut text is handed out
        buffer[0] = 0;
        return -1;
    }
    return n;
}

// A bad handle gives -999 and a null value or an unreadable text -1; *value is not written in
// these cases. A null pattern selects date_parse's default, and a pattern without '%' is read as a
// picture.
extern "C" KR_API int KR_HRF_ToIDate(int handle, const char *pattern, const char *text, double *value) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return -999;
    if (value == nullptr) return -1;
    DateParts parts;
    if (date_parse(env_date_names(env), pattern, text, &parts) != 0) return -1;
    return date_parts_to_value(parts, value);
}

// Passes length 0, so a month name, month abbreviation or AM/PM text set this way no longer takes
// part in picture matching. KR_SetDateFmtEx keeps it there when given its length in UTF-8 bytes.
extern "C" KR_API int KR_SetDateFmt(int handle, int kind, int index, const char *text) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return date_set_setting(env, kind, index, text, 0);
}

extern "C" KR_API int KR_SetDateFmtEx(int handle, int kind, int index, const char *text, int length) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return date_set_setting(env, kind, index, text, length);
}

// Needs no environment handle. With a null message the text goes into a local buffer and is
// dropped, so callers can ask for the return value alone.
extern "C" KR_API int KR_CheckSasDateFormat(const char *format_name, int option_code, char *message) {
    char scratch[kSasCheckMessageSize];
    return CheckSasFormatOption(format_name, option_code, message != nullptr ? message : scratch);
}
