// The option table, option codes and the settings exports, seen through the C interface.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/option_slots.h"
#include "core/option_table.h"
#include "core/options.h"
#include "korrapin.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

// The callback below is a plain function with no pointer to the fixture, so what it hears has to
// land in a global. TearDown empties it, which keeps one test's messages from satisfying another
// test's heard().
std::vector<std::string> g_messages;

int capture(int, const char *text, int, int64_t) {
    g_messages.emplace_back(text);
    return 0;
}

// Gives each test its own open environment. The option table is different: its records are reached
// without a handle, so a test that stores values there has to put the defaults back itself.
class Options : public ::testing::Test {
protected:
    void SetUp() override { open(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS); }
    void TearDown() override {
        if (handle >= 0) KR_CloseEnvironment(handle);
        g_messages.clear();
    }
    // Can be called again inside a test to swap the environment for one with other flags. A failed
    // ASSERT leaves only this helper, not the calling test; handle is then negative, so TearDown
    // has nothing to close.
    void open(int flags) {
        if (handle >= 0) KR_CloseEnvironment(handle);
        handle = KR_OpenEnvironmentEx(flags);
        ASSERT_GE(handle, 0);
        // The pointer belongs to the current handle, so it is fetched anew after each open.
        // References taken through the old env must not be used after a second open().
        env = env_lookup(handle);
    }
    // Every message kind and category reaches capture().
    void listen() {
        env->info_function = capture;
        env->info_enable = 5;
        env->info_categories[2] = 0xFFFFFFFFu;
    }
    // A null text becomes "", because building a std::string from a null pointer is undefined. A
    // missing text and an empty one therefore look the same to the caller.
    std::string slot_text(int code) {
        const char *t = option_text(env, code);
        return t != nullptr ? t : "";
    }
    // Matches any part of a message, so a test can name the words that matter and ignore what the
    // library puts around them.
    bool heard(const std::string &part) {
        for (const std::string &m : g_messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }

    // Negative means that no environment is open; both open() and TearDown() test for this before
    // closing.
    int handle = -1;
    Environment *env = nullptr;
};

TEST_F(Options, OpeningWithFlagsThreeAppliesTheOptionDefaultsOverTheTextDefaults) {
    const TextOptions &o = env->text_options;
    EXPECT_EQ(o.line_width, 65534);
    EXPECT_EQ(o.max_columns, 256);
    EXPECT_EQ(o.lines_examined, 1000);
    EXPECT_EQ(o.century_cutoff, 30);
    EXPECT_EQ(o.detect_delimiter, 1);
    EXPECT_EQ(opt_max_string_length(env), 32767);
    EXPECT_EQ(opt_recs_to_optimize(env), kOptimizeAllRecords);
    EXPECT_EQ(option_number(env, kOptEncSubChar), '_');
    EXPECT_EQ(option_number(env, kOptEncErrorLimit), 100);
    // The slot keeps the percent-sign placeholders as written; they are not filled in when the
    // defaults are applied.
    EXPECT_EQ(slot_text(kOptWriteSasCatalogName), "%opath%/%oname%.sas7bcat");
    // var-case-cs (index 91) comes after preserve-case (index 1) and wins on code 121.
    EXPECT_EQ(opt_var_case_cs(env), 1);

    // Loading the defaults without applying them must leave the text defaults in force: 4096
    // instead of 65534 for the line width, for example. The reference o belongs to the environment
    // closed here, so the checks below go through env.
    open(KR_ENV_LOAD_OPTION_DEFAULTS);
    EXPECT_EQ(env->text_options.line_width, 4096);
    EXPECT_EQ(env->text_options.max_columns, 255);
    EXPECT_EQ(env->text_options.century_cutoff, 20);
    EXPECT_EQ(opt_max_string_length(env), 0);
    for (int i = 0; i < kOptionSlotCount; ++i) EXPECT_EQ(env->option_slots[i], 0) << i;
}

// The value passed is the name itself, so each round leaves a different current_text. That shows
// that this very call reached the record and that it does not merely hold the text of the round
// before.
TEST_F(Options, NamesReachTheirRecordsThroughAliasesAndAnyCase) {
    for (const char *name : {"write-ver", "write-version", "WRITE-OLD-VER"}) {
        ASSERT_EQ(KR_SetOptionStrStr(handle, name, name, KR_SETOPT_STORE), 0) << name;
        EXPECT_STREQ(KR_OptionGetRecord(kIdxWriteOldVer)->current_text, name);
    }
    ASSERT_EQ(KR_SetOptionStrStr(handle, "drop-keep", "save", KR_SETOPT_STORE), 0);
    EXPECT_EQ(KR_OptionGetRecord(kIdxDropKeep)->number, 1);
    // An unknown name gives -1. A null name, a null value or an index outside the table gives -3;
    // 157 is the first index past the end, as the last record is 156.
    EXPECT_EQ(KR_SetOptionStrStr(handle, "no-such-option", "Y", 0), -1);
    EXPECT_EQ(KR_SetOptionStrStr(handle, nullptr, "Y", 0), -3);
    EXPECT_EQ(KR_SetOptionStrStr(handle, "numeric-names", nullptr, 0), -3);
    EXPECT_EQ(KR_SetOptionDefineStr(handle, 157, "Y"), -3);
    EXPECT_EQ(KR_SetOptionDefineStr(handle, -1, "Y"), -3);
    // Values set with KR_SETOPT_STORE remain in the table, so the defaults are restored for
    // whichever test runs next.
    InitOptionTable();
}

// A yes/no value need not be a whole known word: "yellow" counts as yes and "never" as no. Digits
// and on/off are refused with -2.
TEST_F(Options, YesNoAndKeywordValues) {
    struct Case {
        const char *value;
        int result;
        int32_t slot;
    };
    const Case cases[] = {{"yellow", 0, 1}, {"never", 0, 0}, {"TRUE", 0, 1}, {"false", 0, 0},
                          {"1", -2, 0},     {"0", -2, 0},    {"on", -2, 0},  {"off", -2, 0}};
    for (const Case &c : cases) {
        // Starts each row from a known 0, so a refused value is seen to leave the slot alone
        // whatever the rows before it stored.
        KR_SetOption(handle, kOptNumericNames, 0, nullptr);
        EXPECT_EQ(KR_SetOptionStrStr(handle, "numeric-names", c.value, 0), c.result) << c.value;
        EXPECT_EQ(option_number(env, kOptNumericNames), c.slot) << c.value;
    }
    EXPECT_EQ(KR_SetOptionStrStr(handle, "user-miss", "FIRST", 0), 0);
    // "FIRST" is matched without regard to case and becomes 1. The refused "some" that follows
    // must return -2 and leave that 1 in place.
    EXPECT_EQ(opt_user_missing(env), 1);
    EXPECT_EQ(KR_SetOptionStrStr(handle, "user-miss", "some", 0), -2);
    EXPECT_EQ(opt_user_missing(env), 1);
    // A bad value stored nothing in the table either.
    EXPECT_EQ(KR_SetOptionStrStr(handle, "user-miss", "some", KR_SETOPT_STORE), -2);
    EXPECT_STREQ(KR_OptionGetRecord(7)->current_text, "all");

    char message[300];
    EXPECT_EQ(KR_ParseBool("maybe", message), -1);
    EXPECT_STREQ(message, "Invalid option parameter: maybe");
    // Uses the buffer that still holds the error text from the call before, so the empty string
    // checked next proves that success clears the message.
    EXPECT_EQ(KR_ParseBool("Yes", message), 1);
    EXPECT_STREQ(message, "");
}

TEST_F(Options, KeywordAndCharacterMaps) {
    struct Case {
        const char *name, *value;
        // -17, -18 and -19 select a field of text_options in the loop below; any other code is
        // read back with option_number().
        int code;
        int32_t expect;
    };
    // A character option takes either a word such as "tab" or the character itself, and "none"
    // gives 0. In recs-to-optimize a leading zero matters: "25" gives 25, but "0100" gives 0.
    const Case cases[] = {
        {"delimiter-wr", "tab", -18, '\t'},   {"delimiter-wr", "#", -18, '#'},
        {"delimiter-rd", "semicolon", -17, ';'}, {"quote-char-rd", "none", -19, 0},
        {"quote-char-rd", "'", -19, '\''},    {"ascii-nl-subst", "colon", kOptAsciiNewlineSubstitute, ':'},
        {"ascii-nl-subst", "none", kOptAsciiNewlineSubstitute, 0},
        {"recs-to-optimize", "ALL", kOptRecsToOptimize, kOptimizeAllRecords},
        {"recs-to-optimize", "0100", kOptRecsToOptimize, 0},
        {"recs-to-optimize", "25", kOptRecsToOptimize, 25},
        {"recs-to-optimize", "none", kOptRecsToOptimize, 0},
        {"quoted-nl-limit", "none", kOptQuotedNewlineLimit, 0},
        {"sybase-library", "CT", kOptSybaseLibrary, 1},
        {"r-tzone", "gmt+1", kOptRTimeZone, 13},
        {"enc-sub-char", "?", kOptEncSubChar, '?'},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(KR_SetOptionStrStr(handle, c.name, c.value, 0), 0) << c.name << "=" << c.value;
        int32_t got = c.code == -17 ? env->text_options.input_delimiter
                    : c.code == -18 ? env->text_options.output_delimiter
                    : c.code == -19 ? env->text_options.input_quote
                                    : option_number(env, c.code);
        EXPECT_EQ(got, c.expect) << c.name << "=" << c.value;
    }
    // This keyword stands for no character. It turns detection on instead, so it is checked apart
    // from the table above.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "delimiter-rd", "autosense", 0), 0);
    EXPECT_EQ(env->text_options.detect_delimiter, 1);
    // Naming the row also switches the search for it off. The line number counts from 1 here,
    // unlike the worksheet row further down.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "ascii-rd-vnames", "first-row", 0), 0);
    EXPECT_EQ(env->text_options.detect_names_line, 0);
    EXPECT_EQ(env->text_options.names_line, 1);
    // The field has the opposite sense to the option: "N" for writing names sets no_name_row to 1.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "wks-write-vnames", "N", 0), 0);
    EXPECT_EQ(env->transfer.no_name_row, 1);
    // The option counts rows from 1 and the field from 0, so "3" is kept as 2, next to a mode that
    // says how the row was chosen.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "wks-name-row", "3", 0), 0);
    EXPECT_EQ(env->transfer.worksheet_settings.name_row_mode, 2);
    EXPECT_EQ(env->transfer.worksheet_settings.name_row, 2);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "date-fmt-read", "YYYYmmdd", 0), 0);
    EXPECT_EQ(env->date_read_yyyymmdd, 1);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "log-level", "w", 0), 0);
    // The level ends up as a bit mask in the same category entry that listen() fills; "w" leaves
    // the top four bits clear.
    EXPECT_EQ(env->info_categories[2], 0x0FFFFFFFu);
}

// Numbers read from option texts saturate at the 32-bit range, and what a handler works out from
// them stays in range (a row of "-444..." once wrapped round to the highest row).
TEST_F(Options, NumbersFromTextsAtTheEdgesOfTheRange) {
    const std::string huge(60, '4');
    struct Case {
        const char *value;
        int32_t row;
    };
    // The handler subtracts one to get a row counted from 0, so "1" gives 0 and "0" gives -1. At
    // the bottom the subtraction has to stop: "-2147483648" stays INT32_MIN, and "-2147483649" is
    // first brought up to that value and then stays there too.
    const Case rows[] = {{"1", 0},          {"0", -1},          {"2147483647", 2147483646},
                         {"-2147483648", INT32_MIN}, {"-2147483649", INT32_MIN}};
    for (const Case &c : rows) {
        ASSERT_EQ(KR_SetOptionStrStr(handle, "wks-name-row", c.value, 0), 0) << c.value;
        EXPECT_EQ(env->transfer.worksheet_settings.name_row, c.row) << c.value;
    }
    // Sixty digits are far past 64 bits as well, so the limit must act while the digits are read.
    // The row then ends at INT32_MAX minus one, because of the step from 1-based to 0-based, while
    // recs-to-optimize keeps INT32_MAX itself.
    for (const std::string &value : {"-" + huge, "+" + huge, huge}) {
        ASSERT_EQ(KR_SetOptionStrStr(handle, "wks-name-row", value.c_str(), KR_SETOPT_STORE), 0);
        EXPECT_EQ(env->transfer.worksheet_settings.name_row, value[0] == '-' ? INT32_MIN : 2147483646);
        ASSERT_EQ(KR_SetOptionStrStr(handle, "recs-to-optimize", value.c_str(), 0), 0);
        EXPECT_EQ(option_number(env, kOptRecsToOptimize), value[0] == '-' ? INT32_MIN : INT32_MAX);
    }
    // Every option's handler takes the extremes (the sanitizers of the test build stop a wrap).
    for (int i = 0; i < KR_OPTION_COUNT; ++i)
        for (const char *value : {"-2147483648", "2147483647", "-99999999999999999999", "99999999999999999999"})
            EXPECT_LE(KR_SetOptionDefineStr(handle, i, value), 0) << KR_OptionGetRecord(i)->name << "=" << value;
    InitOptionTable();
}

// The same 600 characters are kept at three lengths depending on the route: 499 when set by name,
// 511 when set by index and all 600 when stored in the table. All three calls reach the same slot,
// index 4 being read-fmt-name.
TEST_F(Options, TextValuesAreCutByNameAndByIndexButStoredWhole) {
    const std::string long_value(600, 'p');
    ASSERT_EQ(KR_SetOptionStrStr(handle, "read-fmt-name", long_value.c_str(), 0), 0);
    EXPECT_EQ(slot_text(kOptReadFormatName).size(), 499u);
    ASSERT_EQ(KR_SetOptionDefineStr(handle, 4, long_value.c_str()), 0);
    EXPECT_EQ(slot_text(kOptReadFormatName).size(), 511u);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "read-fmt-name", long_value.c_str(), KR_SETOPT_STORE), 0);
    EXPECT_EQ(slot_text(kOptReadFormatName).size(), 600u);
    // For this record the stored text is found in values, which is also where the default
    // reappears after InitOptionTable(). The tests of write-old-ver read current_text instead.
    EXPECT_EQ(std::strlen(KR_OptionGetRecord(4)->values), 600u);
    InitOptionTable();
    EXPECT_STREQ(KR_OptionGetRecord(4)->values, "%ipath%/sas_fmts.sas7bdat");
}

TEST_F(Options, EnumerationListsOneGroupInIndexOrderWithTheStaticDefaults) {
    // Changes the current value before listing, so that the "1000" checked in the loop can only be
    // the built-in default and not the value in force.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "max-lines", "7", KR_SETOPT_STORE), 0);
    // The enumeration keeps its position between calls, and no handle is involved. A restart
    // rewinds it but delivers no record, so it returns -1 just as the end of the list does.
    EXPECT_EQ(KR_OptionGetInfo(nullptr, nullptr, nullptr, KR_OPTGROUP_RESTART), -1);
    std::vector<std::string> names;
    const char *name, *description, *default_text;
    while (KR_OptionGetInfo(&name, &description, &default_text, 3) == 0) {
        names.emplace_back(name);
        if (names.back() == "max-lines") {
            EXPECT_STREQ(default_text, "1000");
        }
        EXPECT_NE(description, nullptr);
    }
    const std::vector<std::string> expected = {
        "delimiter-rd", "ascii-rd-vnames", "num-miss-rd", "quote-char-rd", "max-lines", "decimal-point",
        "thousands-sep", "delimiter-wr", "quote-char-wr", "num-miss-wr", "write-field-names", "line-end",
        "combine-delimiters", "skip-rows", "ascii-blank-rows", "use-input-dec", "schema-var-numbers",
        "schema-wr-labs"};
    EXPECT_EQ(names, expected);
    // Asking for group -1 does not rewind: once the end is reached, calls keep failing until a
    // restart. After the restart below, -1 lists records without choosing a group.
    EXPECT_EQ(KR_OptionGetInfo(&name, nullptr, nullptr, -1), -1);  // stays at the end
    EXPECT_EQ(KR_OptionGetInfo(nullptr, nullptr, nullptr, KR_OPTGROUP_RESTART), -1);
    ASSERT_EQ(KR_OptionGetInfo(&name, &description, nullptr, -1), 0);
    EXPECT_STREQ(name, "write-old-ver");
    ASSERT_EQ(KR_OptionGetInfo(&name, &description, nullptr, -1), 0);
    EXPECT_STREQ(name, "samp-seed");  // preserve-case is hidden
    EXPECT_STREQ(description, "Seed for sampling functions [auto|#]");
    KR_OptionGetInfo(nullptr, nullptr, nullptr, KR_OPTGROUP_RESTART);
    // With further bits set above the group number 3, the listing shrinks from the 18 names above
    // to 3.
    int listed = 0;
    while (KR_OptionGetInfo(&name, nullptr, nullptr, 0x203) == 0) ++listed;
    EXPECT_EQ(listed, 3);
    // Rewinds before leaving, since a position left at the end would make the next listing come
    // back empty.
    KR_OptionGetInfo(nullptr, nullptr, nullptr, KR_OPTGROUP_RESTART);
    InitOptionTable();
}

TEST_F(Options, TheTableHoldsEveryRecordWithOneKindAndADefaultItAccepts) {
    for (int i = 0; i < kOptionCount; ++i) {
        const OptionRecord *rec = KR_OptionGetRecord(i);
        ASSERT_NE(rec, nullptr);
        // Masks out the flag bits that do not state a kind; exactly one of the rest may be set.
        // With two or none, the checks below could not tell how the default is to be read.
        uint32_t kinds = rec->flags & (kOptKindBool | kOptKindNumber | kOptKindText | kOptKindKeyword |
                                       kOptKindChar | kOptKindKeywordOrChar);
        EXPECT_EQ(__builtin_popcount(kinds), 1) << rec->name;
        // A keyword default has to be found in the record's own list of values, and a yes/no
        // default has to parse, or applying the defaults would fail on that record.
        if (kinds == kOptKindKeyword) {
            EXPECT_GE(KR_ListIndex(rec->values, rec->default_text), 0) << rec->name;
        }
        if (kinds == kOptKindBool) {
            EXPECT_GE(KR_ParseBool(rec->default_text, nullptr), 0) << rec->name;
        }
    }
    EXPECT_EQ(KR_OptionGetRecord(157), nullptr);
    // Pins two positions in the table. A record inserted before them would shift the bare indexes
    // that other tests rely on, such as 4, 7 and 119.
    EXPECT_STREQ(KR_OptionGetRecord(52)->name, "preseve-sas-names");
    EXPECT_STREQ(KR_OptionGetRecord(156)->name, "tmp-file-usage");
}

// An encoding name that neither a name table nor the converter knows fails the setting, and the
// stored value stays what it was; the DOS code pages are known.
TEST_F(Options, UnknownEncodingNamesFailTheSettingByName) {
    EXPECT_EQ(KR_SetOptionStrStr(handle, "in-encoding", "cp850", KR_SETOPT_STORE), 0);
    // The name is kept in the converter's spelling, not the caller's: "cp850" comes back as
    // "CP850".
    EXPECT_STREQ(env->transfer.input_encoding_name, "CP850");
    EXPECT_NE(KR_SetOptionStrStr(handle, "in-encoding", "windows-1252x", KR_SETOPT_STORE), 0);
    EXPECT_NE(KR_SetOptionStrStr(handle, "out-encoding", "no-such", 0), 0);
    // Code pages are accepted with a CP or IBM prefix in either case, or as the bare number.
    for (const char *name : {"CP437", "cp737", "IBM775", "858", "CP860", "861", "IBM863", "cp865", "869"})
        EXPECT_EQ(KR_SetOptionStrStr(handle, "in-encoding", name, 0), 0) << name;
    // "system" means no chosen encoding, which is held as a null name. Storing it also takes the
    // stored CP850 back out of the table.
    EXPECT_EQ(KR_SetOptionStrStr(handle, "in-encoding", "system", KR_SETOPT_STORE), 0);
    EXPECT_EQ(env->transfer.input_encoding_name, nullptr);
}

// The encodings the caller names are settings of the environment: closing the files of one
// transfer (and the close that opening the next input does) keeps them for the next.
TEST_F(Options, EncodingNamesOutliveClosingTheFiles) {
    test::TempDir dir;
    const std::string in = dir.file("in.csv"), out = dir.file("out.csv");
    // Binary mode puts the single byte 0xE9 on disk unchanged. The stream is a temporary, so the
    // file is flushed and closed by the end of this statement, before the library opens it.
    std::ofstream(in, std::ios::binary) << "name,n\ncaf\xE9,1\n";
    // Reads the output afresh on each call, because every transfer writes the file again.
    const auto converted = [&] {
        std::ifstream f(out, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    ASSERT_EQ(KR_SetOptionStrStr(handle, "in-encoding", "ISO-8859-1", 0), 0);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "CP437", 0), 0);
    // Round 0 transfers straight after the settings, round 1 after an input was left open and
    // round 2 after an explicit close. The converted byte has to appear each time, so neither way
    // of closing may drop the names.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            // A read of the dictionary alone, closed by the next transfer's open.
            ASSERT_EQ(KR_OpenInputFile(handle, 18, in.c_str()), 0);
            ASSERT_EQ(KR_ReadDict(handle), 2);
        }
        if (round == 2) {
            ASSERT_EQ(KR_CloseFiles(handle), 0);
        }
        ASSERT_EQ(KR_TransferData(handle, 18, in.c_str(), 18, out.c_str()), 1) << KR_GetErrorMsg(handle);
        // "\xE9" of Latin-1 is "\x82" in code page 437.
        EXPECT_NE(converted().find("caf\x82"), std::string::npos) << converted();
    }
    EXPECT_STREQ(env->transfer.input_encoding_name, "ISO-8859-1");
    // Naming the default again ends the choice.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "in-encoding", "system", 0), 0);
    ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "system", 0), 0);
    ASSERT_EQ(KR_TransferData(handle, 18, in.c_str(), 18, out.c_str()), 1) << KR_GetErrorMsg(handle);
    // With both names cleared the code page 437 byte must be gone, which shows that the earlier
    // conversion came from the settings.
    EXPECT_EQ(converted().find("caf\x82"), std::string::npos) << converted();
}

TEST(OptionLists, ItemsAndIndexes) {
    // Room for an item of 32 characters and its terminator; the 40-character item below is cut to
    // fit.
    char buffer[33];
    // Empty items are skipped and not counted, so "a" is item 0 and "b" is item 1.
    const char *list = ",,a,,b";
    EXPECT_STREQ(KR_ListItem(list, 0, buffer), "a");
    EXPECT_STREQ(KR_ListItem(list, 1, buffer), "b");
    // Past the end the result is an empty string that does not live in the buffer. Callers must
    // use the returned pointer and not look into the buffer they passed.
    const char *none = KR_ListItem(list, 2, buffer);
    EXPECT_STREQ(none, "");
    EXPECT_NE(none, buffer);
    const std::string forty(40, 'k');
    EXPECT_EQ(std::string(KR_ListItem(forty.c_str(), 0, buffer)), std::string(32, 'k'));
    EXPECT_EQ(KR_ListIndex("all,first,none", "FIRST"), 1);
    // An item of 33 characters is not found even by its own exact text, as it is longer than the
    // 32 characters an item can have.
    EXPECT_EQ(KR_ListIndex((std::string(33, 'x') + ",y").c_str(), std::string(33, 'x').c_str()), -1);
    EXPECT_EQ(KR_ListIndex("a,b", "c"), -1);

    char *field = nullptr;
    KR_ReplaceString(&field, "one", 1);
    char *first = field;
    // Replacing a text with an equal one keeps the same allocation, so pointers to it remain good.
    // Replacing it with "" sets the field to null, and first must not be used after that.
    KR_ReplaceString(&field, "one", 1);
    EXPECT_EQ(field, first);
    KR_ReplaceString(&field, "", 1);
    EXPECT_EQ(field, nullptr);
}

// Names of database parameters go through the same call as options, in any case. Without a flag
// the value goes to side 1, and KR_SETOPT_DB_OUTPUT sends it to side 2; "db1" and "db2" are kept
// apart that way.
TEST_F(Options, DatabaseKeywordsReachTheParametersOfEitherSide) {
    EXPECT_EQ(KR_SetOptionStrStr(handle, "server", "db1", 0), 0);
    EXPECT_STREQ(KR_DBGetParm(handle, 1, 0), "db1");
    EXPECT_EQ(KR_SetOptionStrStr(handle, "Server", "db2", KR_SETOPT_DB_OUTPUT), 0);
    EXPECT_STREQ(KR_DBGetParm(handle, 2, 0), "db2");
    EXPECT_EQ(KR_SetOptionStrStr(handle, "SQL", "select 1", 0), 0);
    EXPECT_STREQ(KR_DBGetParm(handle, 1, 6), "select 1");
    EXPECT_EQ(KR_SetOptionStrStr(handle, "encoding", "no-such-encoding", 0), 0);  // the setter's -1 is not passed on
    EXPECT_EQ(LookupDbParameter("zebra"), -1);
    EXPECT_EQ(LookupDbParameter("connstr"), 4);
    EXPECT_EQ(LookupDbParameter("exec-sql"), 10);
}

TEST_F(Options, WriteOldVersionActsOnlyThroughTheOutputFormat) {
    struct Case {
        const char *value;
        int64_t access;
    };
    for (const Case &c : {Case{"Y", 3}, Case{"2000", 4}, Case{"2", 2}, Case{"5", 77}}) {
        // 77 is a marker that no accepted value produces. Finding it again for "5" shows that this
        // value leaves the version for output type 23 untouched.
        KR_SetOption(handle, kOptAccessVersion, 77, nullptr);
        ASSERT_EQ(KR_SetOptionStrStr(handle, "write-old-ver", c.value, KR_SETOPT_STORE), 0);
        KR_SetOutputOptions(handle, 23, 0);
        EXPECT_EQ(option_number(env, kOptAccessVersion), c.access) << c.value;
    }
    KR_SetOption(handle, kOptAccessVersion, 77, nullptr);
    env->transfer.old_version = 1;
    // Without KR_SETOPT_STORE the table keeps the "5" of the last round above, which a later check
    // depends on. The call itself resets old_version but does not touch the version slot, so 77
    // survives.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "write-old-ver", "Y", 0), 0);
    EXPECT_EQ(env->transfer.old_version, 0);
    EXPECT_EQ(option_number(env, kOptAccessVersion), 77);

    listen();
    // Versions are brought into the range of the output type: for 22, "1" is raised to 11 and "30"
    // lowered to 16. A text that is no number is reported and leaves the 16 standing.
    ApplyWriteOldVersion(handle, 22, "1");
    EXPECT_EQ(option_number(env, kOptOutputVersion), 11);
    EXPECT_TRUE(heard("LIB:  The SPSS ver. 11 compatible file is being written."));
    ApplyWriteOldVersion(handle, 22, "30");
    EXPECT_EQ(option_number(env, kOptOutputVersion), 16);
    ApplyWriteOldVersion(handle, 22, "bad");
    EXPECT_TRUE(heard("invalid parameter to set old version: bad"));
    EXPECT_EQ(option_number(env, kOptOutputVersion), 16);
    // The lowest version depends on the output type: the same "1" that gave 11 for type 22 gives
    // 17 here.
    ApplyWriteOldVersion(handle, 14, "1");
    EXPECT_EQ(option_number(env, kOptOutputVersion), 17);
    // Applying the table gives the stored version (5, above); the legacy bit adds SE.
    KR_SetOutputOptions(handle, 14, 0x400);
    EXPECT_EQ(option_number(env, kOptOutputVersion), 256 + 5);
    // A stored write-old-ver reaches the Stata output.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "write-old-ver", "12", KR_SETOPT_STORE), 0);
    KR_SetOutputOptions(handle, 14, 0);
    EXPECT_EQ(option_number(env, kOptOutputVersion), 12);
    KR_SetOutputOptions(handle, 47, 0x800);
    EXPECT_EQ(option_number(env, kOptProgOmitPaths), 1);
    EXPECT_EQ(option_number(env, kOptExtraPrograms), 7);
    InitOptionTable();
}

// The index decides which family of formats is accepted, so "TIME8." passes as a time format and
// fails as a date format. Case does not matter, and a refusal quotes the text together with the
// family expected.
TEST(OptionChecks, SasFormatNames) {
    char message[kSasCheckMessageSize];
    EXPECT_EQ(CheckSasFormatOption("mmddyy10.", kIdxSasDateFmt, message), 0);
    EXPECT_EQ(CheckSasFormatOption("TIME8.", kIdxSasTimeFmt, message), 0);
    EXPECT_EQ(CheckSasFormatOption("DATETIME20.", 119, message), 0);
    EXPECT_EQ(CheckSasFormatOption("TIME8.", kIdxSasDateFmt, message), -1);
    EXPECT_STREQ(message, "Error: \"TIME8.\" is not a valid SAS date format");
    EXPECT_EQ(CheckSasFormatOption("BEST12.", 119, message), -1);
    EXPECT_STREQ(message, "Error: \"BEST12.\" is not a valid SAS datetime format");
}

}  // namespace
}  // namespace kr
