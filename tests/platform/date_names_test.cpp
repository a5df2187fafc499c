/*
 * Checks how an environment's date names and patterns are set, formatted, parsed and loaded from a
 * locale. Each fixture test opens a fresh environment and works on it both through the public KR_
 * calls, which take the handle, and through the Environment struct behind it, so a test can change
 * an option or a name and then see its effect in formatted or parsed text. Locale tests must turn
 * the option slot on and set LC_ALL before calling date_names_init, because the names are read at
 * that moment. The names then stay in the environment after LC_ALL is restored.
 */
#include "platform/date_names.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/environment.h"
#include "core/options.h"
#include "korrapin.h"
#include "platform/date_format.h"
#include "platform/date_parse.h"

namespace kr {
namespace {

// Option code 172, use-localized-dates.
constexpr int kUseLocalizedDatesSlot = 124;

// Gives each test its own environment, so changed names, patterns and options do not reach the
// next test. handle_ and env_ refer to the same environment: writes through env_ are seen by calls
// that take handle_.
class DateNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This form opens with localized dates off, so tests start from the built-in names
        // whatever locale the machine uses. KR_OpenEnvironment, used in
        // OptionDefaultsReachThePatterns, starts with them on.
        handle_ = KR_OpenEnvironmentEx(0);
        // A fatal failure here skips the test body, so no test runs with a null env_. gtest still
        // calls TearDown, which then passes on the negative handle.
        ASSERT_GE(handle_, 0);
        env_ = env_lookup(handle_);
    }
    void TearDown() override { KR_CloseEnvironment(handle_); }

    std::string format(double value, const char *pattern) {
        char buffer[128];
        const int n = KR_FormatIDate(handle_, value, pattern, buffer, sizeof buffer);
        // The result is the text length without the terminator. A failure becomes "<fail>", so
        // that it cannot be mistaken for a legitimately empty text.
        return n < 0 ? "<fail>" : std::string(buffer, static_cast<size_t>(n));
    }

    int handle_ = -1;
    Environment *env_ = nullptr;
};

TEST_F(DateNamesTest, BuiltInNamesWithoutLocalizedDates) {
    EXPECT_EQ(env_->date_names.builtin_names, 1u);
    EXPECT_EQ(env_->date_names.english_lengths, 1u);
    EXPECT_EQ(date_names_are_default(env_), 1);
    // Values count days: 45292 is 2024-01-01, 366 days later 45658 is 2025-01-01, and 358 more
    // give 46016, 25 December 2025.
    EXPECT_EQ(format(46016, "%A %d %B %Y"), "Thursday 25 December 2025");
    EXPECT_EQ(format(46016, nullptr), "12/25/2025");
    double v = 0;
    EXPECT_EQ(KR_HRF_ToIDate(handle_, "MDY", "Dec 25 2025", &v), 0);
    EXPECT_EQ(v, 46016.0);
    EXPECT_EQ(KR_HRF_ToIDate(handle_, "MDY", "December 25 2025", &v), 0);
    EXPECT_EQ(v, 46016.0);
}

TEST_F(DateNamesTest, FormatIntoASmallBufferGivesAnEmptyText) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // The text "25 December 2025" needs 17 bytes with its terminator. On failure the buffer is
    // emptied rather than left with a cut-off text or the old '#' bytes.
    EXPECT_EQ(KR_FormatIDate(handle_, 46016, "%d %B %Y", buffer, 8), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(KR_FormatIDate(handle_, 46016, "%Y%0m%0d", buffer, 9), 8);  // exactly fits
    EXPECT_STREQ(buffer, "20251225");
    // Eight characters need a ninth byte for the terminator, so a size of 8 fails where 9 was
    // enough.
    EXPECT_EQ(KR_FormatIDate(handle_, 46016, "%Y%0m%0d", buffer, 8), -1);
    EXPECT_STREQ(buffer, "");
    std::memset(buffer, '#', sizeof buffer);
    // Day 3000000 lies past the year 9999. The buffer was refilled with '#' first, so the empty
    // text must come from this call.
    EXPECT_EQ(KR_FormatIDate(handle_, 3000000, nullptr, buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(KR_FormatIDate(handle_, 46016, nullptr, nullptr, 8), -1);
    EXPECT_EQ(KR_FormatIDate(handle_, 46016, nullptr, buffer, 0), -1);
    EXPECT_EQ(KR_FormatIDate(-1, 46016, nullptr, buffer, sizeof buffer), KR_ERR_BAD_HANDLE);
}

TEST_F(DateNamesTest, ParseThroughTheEnvironment) {
    double v = -5;
    EXPECT_EQ(KR_HRF_ToIDate(handle_, nullptr, "12/25/2024", &v), 0);
    EXPECT_EQ(v, 45651.0);
    v = -5;
    // Text that does not match the pattern leaves the result untouched, unlike the matched but
    // impossible date below, which overwrites it.
    EXPECT_EQ(KR_HRF_ToIDate(handle_, nullptr, "hello", &v), -1);
    EXPECT_EQ(v, -5.0);
    EXPECT_EQ(KR_HRF_ToIDate(handle_, "%Y-%m-%d", "2024-02-30", &v), -1);
    EXPECT_EQ(v, 0.0);  // an invalid day of the month stores 0.0
    EXPECT_EQ(KR_HRF_ToIDate(-1, nullptr, "12/25/2024", &v), -999);
    EXPECT_EQ(KR_HRF_ToIDate(handle_, nullptr, "12/25/2024", nullptr), -1);
    EXPECT_EQ(KR_HRF_ToIDate(handle_, nullptr, nullptr, &v), -1);

    // The two-digit-year cutoff comes from the text settings.
    env_->text_options.century_cutoff_full = 30;
    // With a cutoff of 30, two-digit years below 30 fall in the 2000s and those from 30 on in the
    // 1900s: 29 gives 2029, 30 gives 1930.
    EXPECT_EQ(KR_HRF_ToIDate(handle_, nullptr, "1/1/29", &v), 0);
    EXPECT_EQ(v, 47119.0);  // 2029-01-01
    EXPECT_EQ(KR_HRF_ToIDate(handle_, nullptr, "1/1/30", &v), 0);
    EXPECT_EQ(v, 10959.0);  // 1930-01-01
}

TEST_F(DateNamesTest, SettingNamesAndPatterns) {
    // KR_SetDateFmt takes no length and stores 0 as the length byte. Formatting still uses the
    // text, but pictures such as "MDY" match names by that length and pass this entry over.
    EXPECT_EQ(KR_SetDateFmt(handle_, 6, 0, "Jan."), 0);
    EXPECT_EQ(format(45292, "%B"), "Jan.");  // 2024-01-01
    EXPECT_EQ(env_->date_names.month_name_lengths[0], 0);
    EXPECT_EQ(env_->date_names.english_lengths, 0u);
    EXPECT_EQ(date_names_are_default(env_), 0);
    double v = 0;
    EXPECT_EQ(KR_HRF_ToIDate(handle_, "MDY", "Jan. 15 2024", &v), 0);  // still found as "Jan"
    // Now neither the full name nor the abbreviation for January has a length, so the letters
    // count as separators and 15 is read as the month. The Ex call below supplies the length 4 and
    // the name is found again.
    EXPECT_EQ(KR_SetDateFmt(handle_, 7, 0, "Jan."), 0);
    EXPECT_EQ(KR_HRF_ToIDate(handle_, "MDY", "Jan. 15 2024", &v), -1);  // 15 is no month
    EXPECT_EQ(KR_SetDateFmtEx(handle_, 7, 0, "Jan.", 4), 0);
    EXPECT_EQ(KR_HRF_ToIDate(handle_, "MDY", "jan. 15 2024", &v), 0);
    EXPECT_EQ(v, 45306.0);

    // Setting the built-in text again keeps it as it is: nothing owned, nothing to free.
    EXPECT_EQ(KR_SetDateFmtEx(handle_, 6, 1, "February", 8), 0);
    EXPECT_EQ(env_->date_names.month_name_owned[1], 0);
    // The pointer itself is compared, not just the text: the entry must still share the built-in
    // string.
    EXPECT_EQ(env_->date_names.month_names[1], date_builtin_names().month_names[1]);

    // An empty text leaves the entry absent.
    EXPECT_EQ(KR_SetDateFmt(handle_, 8, 1, ""), 0);
    EXPECT_EQ(env_->date_names.am_pm[1], nullptr);
    EXPECT_EQ(format(45292.75, "%I%p"), "6");
    EXPECT_EQ(KR_HRF_ToIDate(handle_, "%H %p", "6 PM", &v), -1);
    EXPECT_EQ(KR_SetDateFmt(handle_, 4, 0, nullptr), 0);
    EXPECT_EQ(env_->date_names.day_names[0], nullptr);

    // Bad kinds and indexes change nothing.
    const int bad[][2] = {{1, 4}, {2, 3}, {3, 3}, {4, 7}, {5, 7}, {6, 12}, {7, 12}, {8, 2}, {9, 0}, {0, 0}, {1, -1}};
    // The first eight pairs are each one past the last valid index of their kind. The others try
    // unknown kinds and a negative index.
    for (const auto &b : bad) EXPECT_EQ(KR_SetDateFmt(handle_, b[0], b[1], "x"), -1) << b[0] << "/" << b[1];
    EXPECT_EQ(KR_SetDateFmt(-1, 1, 0, "x"), KR_ERR_BAD_HANDLE);
    EXPECT_EQ(KR_SetDateFmtEx(-1, 1, 0, "x", 1), KR_ERR_BAD_HANDLE);

    // Patterns: input 0-3, output 0-2, cell 0-2 in one array.
    EXPECT_EQ(KR_SetDateFmt(handle_, 1, 3, "%Y"), 0);
    EXPECT_EQ(KR_SetDateFmt(handle_, 2, 1, "%H"), 0);
    EXPECT_EQ(KR_SetDateFmt(handle_, 3, 2, "%c"), 0);
    EXPECT_STREQ(env_->date_patterns[3], "%Y");
    // Outputs follow the four inputs, so output 1 is slot 4 + 1 = 5. Cells follow the three
    // outputs, so cell 2 is slot 4 + 3 + 2 = 9.
    EXPECT_STREQ(env_->date_patterns[5], "%H");
    EXPECT_STREQ(env_->date_patterns[9], "%c");
    const char *kept = env_->date_patterns[5];
    EXPECT_EQ(KR_SetDateFmt(handle_, 2, 1, "%H"), 0);
    EXPECT_EQ(env_->date_patterns[5], kept);  // an equal text is left in place
    EXPECT_EQ(KR_SetDateFmt(handle_, 2, 1, ""), 0);
    EXPECT_EQ(env_->date_patterns[5], nullptr);
}

// Pictures pass over texts whose first byte starts no name; a name set later, starting with a
// byte no built-in name starts with (here a separator), must still be found, and a name taken
// away no longer.
TEST_F(DateNamesTest, PicturesFindNamesSetWithAnyFirstByte) {
    // This points at the environment's live names, so the changes made below through the handle
    // are seen without fetching it again.
    const DateNames *names = env_date_names(env_);
    DateParts p;
    // Without the name the text is 5/20/20 and separators.
    ASSERT_EQ(date_parse(names, "MDY", "#an 5 2020", &p), 0);
    // Months count from 0, so 4 is May and 0 is January. Days count from 1.
    EXPECT_EQ(p.month, 4);
    EXPECT_EQ(KR_SetDateFmtEx(handle_, kDateMonthAbbrev, 0, "#an", 3), 0);
    // "#an" is as long as "Jan", so the flag for English lengths stays set even though the text is
    // no longer English.
    EXPECT_EQ(names->english_lengths, 1u);
    ASSERT_EQ(date_parse(names, "MDY", "#an 5 2020", &p), 0);
    EXPECT_EQ(p.month, 0);
    EXPECT_EQ(p.day, 5);
    EXPECT_EQ(KR_SetDateFmtEx(handle_, kDateAmPm, 1, "*M", 2), 0);
    ASSERT_EQ(date_parse(names, "MDYhm", "1/2/2020 3:04 *M", &p), 0);
    // The replaced PM text moves 3:04 to 15:04. Were it not recognised, the hour would stay 3.
    EXPECT_EQ(p.hour, 15);
    EXPECT_EQ(date_parse(names, "MDY", "Jan 5 2020", &p), 0);  // the other names still match
    EXPECT_EQ(KR_SetDateFmtEx(handle_, kDateMonthAbbrev, 0, "Jan", 3), 0);
    // With "Jan" back in place, "#an" is only separators again and the text reads as 5/20/20,
    // which is May.
    ASSERT_EQ(date_parse(names, "MDY", "#an 5 2020", &p), 0);
    EXPECT_EQ(p.month, 4);
    ASSERT_EQ(date_parse(names, "MDY", "jan 5 2020", &p), 0);
    EXPECT_EQ(p.month, 0);
    // Names built by hand, without the index, are compared in full.
    DateNames by_hand;
    for (int i = 0; i < 12; ++i) {
        by_hand.month_abbrevs[i] = date_builtin_names().month_abbrevs[i];
        by_hand.month_abbrev_lengths[i] = 3;
        by_hand.month_names[i] = date_builtin_names().month_names[i];
        by_hand.month_name_lengths[i] = date_builtin_names().month_name_lengths[i];
    }
    by_hand.am_pm_lengths[0] = by_hand.am_pm_lengths[1] = 2;
    by_hand.month_abbrevs[1] = "%eb";
    ASSERT_EQ(date_parse(&by_hand, "MDY", "%eb 5 2020", &p), 0);
    // February proves that "%eb" was matched as a name. Passed over as separators, the text would
    // give month 4.
    EXPECT_EQ(p.month, 1);
}

TEST_F(DateNamesTest, WideNamesAreBoundedTo32Bytes) {
    // Wide names are UTF-16 and are stored as UTF-8. 0xE4 becomes the two bytes C3 A4, so four
    // letters give a length of 5.
    const uint16_t maerz[] = {'M', 0xE4, 'r', 'z', 0};
    EXPECT_EQ(date_set_setting_wide(env_, kDateMonthName, 2, maerz, 5), 0);
    EXPECT_STREQ(env_->date_names.month_names[2], "M\xC3\xA4rz");
    EXPECT_EQ(env_->date_names.month_name_lengths[2], 5);
    uint16_t long_name[33];
    for (int i = 0; i < 32; ++i) long_name[i] = 0x0416;  // 32 x 'Ж': 64 bytes of UTF-8
    long_name[32] = 0;
    // A name that is too long still answers 0. Callers cannot tell from the result that the entry
    // is now absent.
    EXPECT_EQ(date_set_setting_wide(env_, kDateMonthName, 3, long_name, 64), 0);
    EXPECT_EQ(env_->date_names.month_names[3], nullptr);  // did not fit: stored empty
    const uint16_t clef[] = {0xD834, 0xDD1E, 0};  // U+1D11E, a surrogate pair
    EXPECT_EQ(date_set_setting_wide(env_, kDateDayName, 0, clef, 4), 0);
    // The two surrogates must be joined into one code point before encoding, which gives four
    // bytes. Encoded one by one they would give six bytes of invalid UTF-8.
    EXPECT_STREQ(env_->date_names.day_names[0], "\xF0\x9D\x84\x9E");
    EXPECT_EQ(date_set_setting_wide(env_, 9, 0, clef, 4), -1);
}

TEST_F(DateNamesTest, ReinitialisingFreesOwnedNames) {
    EXPECT_EQ(KR_SetDateFmtEx(handle_, 6, 0, "Janvier", 7), 0);
    EXPECT_EQ(env_->date_names.month_name_owned[0], 1);
    // Initialising again drops the environment's own copy and returns to the shared built-in text.
    // The checks see only the text and the flag; a copy that was not freed would show only under a
    // leak checker.
    EXPECT_EQ(date_names_init(env_), 0);
    EXPECT_STREQ(env_->date_names.month_names[0], "January");
    EXPECT_EQ(env_->date_names.month_name_owned[0], 0);
    EXPECT_EQ(env_->date_names.builtin_names, 1u);
}

// Skips a test whose locale is missing on a developer's machine; CI generates the locales
// (scripts/test.sh), so there a missing locale is a failure.
#define REQUIRE_LOCALE(name, codeset)                                                   \
    do {                                                                                \
        if (!LocaleScope::available(name, codeset)) {                                   \
            if (std::getenv("CI") != nullptr) FAIL() << "locale " name " is not installed"; \
            GTEST_SKIP() << "locale " name " is not installed";                         \
        }                                                                               \
    } while (0)

// Sets LC_ALL for the scope, which date_load_locale_names reads.
class LocaleScope {
public:
    explicit LocaleScope(const char *name) {
        // The old value is copied because the pointer from getenv may no longer be valid after
        // setenv. LC_ALL belongs to the whole process, so scopes must not overlap between threads.
        if (const char *old = std::getenv("LC_ALL")) old_ = old;
        setenv("LC_ALL", name, 1);
    }
    ~LocaleScope() {
        // A variable that was unset is removed again rather than set to an empty text.
        if (old_) setenv("LC_ALL", old_->c_str(), 1);
        else unsetenv("LC_ALL");
    }
    // Whether the locale exists with the given character set.
    static bool available(const char *name, const char *codeset) {
        // LC_CTYPE is needed as well as LC_TIME, because the CODESET queried below belongs to it.
        locale_t loc = newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
        if (loc == static_cast<locale_t>(nullptr)) return false;
        // The comparison must come before freelocale, since the returned string may belong to the
        // locale. A locale that exists with another character set counts as unavailable.
        const bool ok = std::strcmp(nl_langinfo_l(CODESET, loc), codeset) == 0;
        freelocale(loc);
        return ok;
    }

private:
    std::optional<std::string> old_;
};

TEST_F(DateNamesTest, GermanLocaleNamesInUtf8) {
    // This must stand in the test body itself, as FAIL and GTEST_SKIP return from the function
    // they are expanded in.
    REQUIRE_LOCALE("de_DE.UTF-8", "UTF-8");
    env_->option_slots[kUseLocalizedDatesSlot] = 1;
    {
        LocaleScope scope("de_DE.UTF-8");
        ASSERT_EQ(date_names_init(env_), 0);
    }
    // A reference, not a copy: the last check reads it after a second date_names_init and expects
    // the new names.
    const DateNames &n = env_->date_names;
    EXPECT_EQ(n.builtin_names, 0u);
    EXPECT_EQ(n.english_lengths, 0u);
    EXPECT_STREQ(n.month_names[2], "M\xC3\xA4rz");
    EXPECT_EQ(n.month_name_lengths[2], 5);  // bytes of the UTF-8 text
    EXPECT_STREQ(n.day_names[0], "Sonntag");
    EXPECT_EQ(n.month_name_owned[2], 1);
    // Day-month-year, as "%d.%m.%Y" orders it.
    const uint8_t dmy[4] = {2, 2, 1, 0};
    EXPECT_EQ(std::memcmp(env_->text_options.date_order, dmy, 4), 0);
    EXPECT_EQ(format(46016, "%A, %d. %B %Y"), "Donnerstag, 25. Dezember 2025");
    EXPECT_EQ(format(45721, "%d. %B"), "5. M\xC3\xA4rz");  // 2025-03-05
    double v = 0;
    EXPECT_EQ(KR_HRF_ToIDate(handle_, "DMY", "5. m\xC3\xA4rz 2025", &v), 0);
    EXPECT_EQ(v, 45721.0);
    // The capital Ä is C3 84 and the small one C3 A4, so this matches only if case folding goes
    // beyond ASCII.
    EXPECT_EQ(KR_HRF_ToIDate(handle_, "%d. %B %Y", "5. M\xC3\x84RZ 2025", &v), 0);
    EXPECT_EQ(v, 45721.0);
    // Back to the built-in names once the option is off.
    env_->option_slots[kUseLocalizedDatesSlot] = 0;
    ASSERT_EQ(date_names_init(env_), 0);
    EXPECT_STREQ(n.month_names[2], "March");
}

TEST_F(DateNamesTest, Latin1LocaleNamesAreConvertedToUtf8) {
    // Debian names the Latin-1 German locale "de_DE".
    REQUIRE_LOCALE("de_DE", "ISO-8859-1");
    env_->option_slots[kUseLocalizedDatesSlot] = 1;
    {
        LocaleScope scope("de_DE");
        ASSERT_EQ(date_names_init(env_), 0);
    }
    // In Latin-1 the ä is the single byte E4. The length of 5 shows that it is taken after the
    // conversion, not from the four bytes of the locale's text.
    EXPECT_STREQ(env_->date_names.month_names[2], "M\xC3\xA4rz");
    EXPECT_EQ(env_->date_names.month_name_lengths[2], 5);
}

TEST_F(DateNamesTest, CLocaleGivesTheEnglishNames) {
    env_->option_slots[kUseLocalizedDatesSlot] = 1;
    {
        LocaleScope scope("C");
        ASSERT_EQ(date_names_init(env_), 0);
    }
    // The two flags are independent: the names now come from a locale, so builtin_names is 0, yet
    // their lengths equal the English ones.
    EXPECT_EQ(env_->date_names.builtin_names, 0u);
    EXPECT_EQ(env_->date_names.english_lengths, 1u);
    EXPECT_EQ(format(46016, "%A %d %B %Y %p"), "Thursday 25 December 2025 AM");
    const uint8_t mdy[4] = {1, 2, 0, 1};
    EXPECT_EQ(std::memcmp(env_->text_options.date_order, mdy, 4), 0);
}

TEST_F(DateNamesTest, ControlCommandFollowsTheOption) {
    EXPECT_EQ(KR_SetDateFmtEx(handle_, 6, 0, "Janvier", 7), 0);
    EXPECT_EQ(KR_Control(handle_, 15, 0, 0), 0);  // built-in names with the option off: kept
    // Unlike a direct date_names_init, which would bring back "January", the command leaves a name
    // set by the caller alone here.
    EXPECT_STREQ(env_->date_names.month_names[0], "Janvier");
    env_->option_slots[kUseLocalizedDatesSlot] = 1;
    {
        LocaleScope scope("C");
        EXPECT_EQ(KR_Control(handle_, 15, 0, 0), 0);
    }
    EXPECT_EQ(env_->date_names.builtin_names, 0u);
    EXPECT_STREQ(env_->date_names.month_names[0], "January");
    env_->option_slots[kUseLocalizedDatesSlot] = 0;
    // The option is off but locale names are loaded, so this time the command does go back to the
    // built-in names.
    EXPECT_EQ(KR_Control(handle_, 15, 0, 0), 0);
    EXPECT_EQ(env_->date_names.builtin_names, 1u);
}

TEST_F(DateNamesTest, OptionDefaultsReachThePatterns) {
    const int h = KR_OpenEnvironment();
    ASSERT_GE(h, 0);
    Environment *env = env_lookup(h);
    EXPECT_EQ(date_use_localized_names(env), true);  // use-localized-dates defaults to "Y"
    EXPECT_EQ(KR_CheckSasDateFormat("mmddyy10.", 117, nullptr), 0);
    // The message buffer is optional: with null only the result code tells of the failure.
    EXPECT_EQ(KR_CheckSasDateFormat("TIME8.", 117, nullptr), -1);
    char message[kSasCheckMessageSize];
    EXPECT_EQ(KR_CheckSasDateFormat("TIME8.", 117, message), -1);
    EXPECT_STREQ(message, "Error: \"TIME8.\" is not a valid SAS date format");
    KR_CloseEnvironment(h);
}

TEST_F(DateNamesTest, MissingLocaleKeepsTheBuiltInNames) {
    env_->option_slots[kUseLocalizedDatesSlot] = 1;
    {
        LocaleScope scope("xx_NOWHERE.UTF-8");
        // A locale that cannot be opened is not an error for the caller: initialisation answers 0
        // and the English names are in place.
        ASSERT_EQ(date_names_init(env_), 0);
    }
    EXPECT_STREQ(env_->date_names.month_names[11], "December");
    EXPECT_EQ(format(46016, "%B"), "December");
}

}  // namespace
}  // namespace kr
