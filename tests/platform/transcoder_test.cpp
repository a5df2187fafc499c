#include "platform/transcoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/memory.h"
#include "support/message_capture.h"

namespace kr {
namespace {

std::string bytes(const unsigned char *p, int n) { return std::string(reinterpret_cast<const char *>(p), n); }

struct Transcoder : test::MessageEnv {
    Encoder &in_slot() { return env->transfer.input_encoders[1]; }
    Encoder &out_slot() { return env->transfer.output_encoders[1]; }

    struct Result {
        int rc = -1;
        int kind = -1;
        std::string text;
        std::string fatal;  // the message when a fatal error ended the call
    };
    // Converts text with encoder into a buffer of 64 bytes (or max bytes when given).
    Result run(Encoder &e, const std::string &text, int max = 0, int trim = 0) {
        Result r;
        unsigned char out[512];
        std::memset(out, 0x7F, sizeof out);
        int rc = guarded(env, -1000, [&] {
            return enc_transcode(env, &e, reinterpret_cast<const unsigned char *>(text.data()),
                                 static_cast<int32_t>(text.size()), out, 0, 0, max, trim, 1, 0, &r.kind,
                                 "Error in test text, more", 3, 7, &env->transfer.encoding_error_counts[0]);
        });
        r.rc = rc;
        if (rc == -1000) r.fatal = KR_GetErrorMsg(handle);
        else r.text = bytes(out, rc);
        return r;
    }
    int64_t budget() const { return env->option_slots[kSlotEncErrorLimit]; }
};

TEST_F(Transcoder, Latin1ToUtf8) {
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "ISO-8859-1", "UTF-8"), 0);
    auto r = run(in_slot(), "\x63\x61\x66\xE9");
    EXPECT_EQ(r.rc, 5);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.text, "caf\xC3\xA9");
    EXPECT_EQ(env->transfer.encoding_error_counts[0], 0u);
}

TEST_F(Transcoder, SubstitutionReportsTheBytesAndTheData) {
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "US-ASCII", "UTF-8"), 0);
    auto r = run(in_slot(), "\x63\x61\x66\xE9");
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.text, "caf_");
    EXPECT_EQ(budget(), 99);
    EXPECT_EQ(env->transfer.encoding_error_counts[0], 1u);
    EXPECT_TRUE(saw("Error:\tVariable [3] Record [7] - Error in test text, more 1 bytes were substituted with '_'"))
        << all_messages();
    EXPECT_TRUE(saw("Info:\tData (first 64 bytes):  0x63('c') 0x61('a') 0x66('f') 0xE9('\xE9')")) << all_messages();
}

TEST_F(Transcoder, StopModeCutsTheMessageAtItsFirstComma) {
    env->option_slots[kSlotEncErrors] = 0;
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "US-ASCII", "UTF-8"), 0);
    auto r = run(in_slot(), "caf\xE9");
    EXPECT_EQ(r.fatal,
              "An encoding error has been encountered, execution will be stopped. Please check your encoding options.");
    EXPECT_TRUE(saw("Error:\tVariable [3] Record [7] - Error in test text")) << all_messages();
    EXPECT_TRUE(saw_containing("Data (first 64 bytes)"));
    EXPECT_EQ(budget(), 100);
}

struct BudgetCase {
    int64_t limit;
    const char *text;
    const char *fatal;  // null: converts
    const char *result;
    int64_t budget_after;
};

TEST_F(Transcoder, ErrorBudget) {
    const BudgetCase cases[] = {
        {2, "a\xE9" "b\xE9" "c\xE9", "The number of encoding errors exceeded the user-defined limit, execution will be stopped",
         nullptr, 0},
        // A spent budget fails at the next error, never on clean text.
        {0, "abc", nullptr, "abc", 0},
        {0, "ab\xE9", "The number of encoding errors exceeded the user-defined limit, execution will be stopped", nullptr, 0},
        {-1, "\xE9\xE9\xE9\xE9\xE9\xE9", nullptr, "______", -7},
        {3, "\xE9\xE9", nullptr, "__", 1},
    };
    for (const auto &c : cases) {
        env->option_slots[kSlotEncErrorLimit] = c.limit;
        ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "US-ASCII", "UTF-8"), 0);
        auto r = run(in_slot(), c.text);
        if (c.fatal != nullptr) {
            EXPECT_EQ(r.fatal, c.fatal) << c.limit;
        } else {
            EXPECT_EQ(r.fatal, "") << c.limit;
            EXPECT_EQ(r.text, c.result) << c.limit;
        }
        EXPECT_EQ(budget(), c.budget_after) << c.limit;
    }
}

TEST_F(Transcoder, TransliterationBeforeSubstitution) {
    ASSERT_EQ(enc_open_aux(env, kOutputArea, 1, "utf-8", "ISO-8859-1"), 0);
    auto r = run(out_slot(), "5 \xE2\x82\xAC caf\xC3\xA9");
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.text, "5 EUR caf\xE9");
    EXPECT_EQ(budget(), 100);
    // A check mark has no entry: one substitute for the whole character.
    r = run(out_slot(), "ok \xE2\x9C\x93");
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.text, "ok _");
    EXPECT_EQ(budget(), 99);
    // Output-side reports carry no data dump.
    EXPECT_FALSE(saw_containing("Data (first 64 bytes)"));
}

TEST_F(Transcoder, ZeroLengthTransliterationsDropTheCharacter) {
    ASSERT_EQ(enc_open_aux(env, kOutputArea, 1, "utf-8", "US-ASCII"), 0);
    auto r = run(out_slot(), "a\xE2\x80\x8B" "b\xE2\x80\xAE" "c \xC3\x84rger \xE2\x84\xA2");
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.text, "abc Aerger [TM]");
}

// Regression: glibc's UTF-8 decoder passes lead bytes beyond U+10FFFF through unchanged.
TEST_F(Transcoder, Utf8BeyondUnicodeFromGlibcIsSubstituted) {
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "UTF-8", "UTF-8"), 0);
    auto r = run(in_slot(), "ok \xF5\x91\x9E\x9D!");
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.text, "ok ____!");
    EXPECT_EQ(budget(), 96);
    env->option_slots[kSlotEncErrors] = 0;
    r = run(in_slot(), "\xF5\x91\x9E\x9D");
    EXPECT_EQ(r.fatal,
              "An encoding error has been encountered, execution will be stopped. Please check your encoding options.");
}

TEST_F(Transcoder, TruncationAtTheMaximum) {
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "ISO-8859-1", "UTF-8"), 0);
    auto r = run(in_slot(), std::string(300, 'n'), 255);
    EXPECT_EQ(r.kind, 5);
    EXPECT_EQ(r.rc, 255);
    EXPECT_TRUE(saw("LIB: The transcoded string was truncated from 300 to 255 bytes.")) << all_messages();
    // A two-byte character that would not fit whole is not split.
    r = run(in_slot(), "ab\xE9", 3);
    EXPECT_EQ(r.kind, 5);
    EXPECT_EQ(r.text, "ab");
}

TEST_F(Transcoder, Utf16SourceEndsAtTheFirstZeroUnit) {
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "UTF-16LE", "UTF-8"), 0);
    in_slot().flags |= ENC_UTF16_SOURCE;
    auto r = run(in_slot(), std::string("A\0\0\0B\0", 6));
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.text, "A");
}

TEST_F(Transcoder, BlankValuesTrimToEmptyAndClearTheField) {
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "ISO-8859-1", "UTF-8"), 0);
    unsigned char out[16];
    std::memset(out, 'x', sizeof out);
    int kind = -1;
    int n = enc_transcode(env, &in_slot(), reinterpret_cast<const unsigned char *>("    "), 4, out, 0, 0, 0, 1, 1, 0,
                          &kind, nullptr, 0, 0, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(bytes(out, 9), std::string(8, '\0') + "x");
    // A field of three bytes is cleared only within its room.
    std::memset(out, 'x', sizeof out);
    n = enc_transcode(env, &in_slot(), reinterpret_cast<const unsigned char *>("  "), 2, out, 0, 0, 3, 1, 1, 0, &kind,
                      nullptr, 0, 0, nullptr);
    EXPECT_EQ(bytes(out, 4), std::string(3, '\0') + "x");
}

TEST_F(Transcoder, AllocatedResultsAndPlainCopies) {
    ASSERT_EQ(mem_general_arena_create(env), 0);
    char *text = nullptr;
    int kind = -1;
    // A null encoder copies.
    unsigned char input[] = "hello  ";  // trimmed in place
    int n = enc_transcode(env, nullptr, input, 7, &text, 2, 1, 0, 1, 1, 0, &kind, nullptr, 0, 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(n, 5);
    EXPECT_STREQ(text + 2, "hello");
    // A UTF-8 input without converter never hands out a broken character.
    Encoder utf8;
    utf8.flags = ENC_UNICODE | ENC_NO_CONVERTER;
    unsigned char out[16];
    n = enc_transcode(env, &utf8, reinterpret_cast<const unsigned char *>("ab\xC3\xA9"), 4, out, 0, 0, 3, 0, 1, 0, &kind,
                      nullptr, 0, 0, nullptr);
    EXPECT_EQ(n, 2);
}

TEST_F(Transcoder, QuietEncodersRestoreTheBudget) {
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "US-ASCII", "UTF-8"), 0);
    in_slot().flags |= ENC_QUIET;
    messages.clear();
    auto r = run(in_slot(), "\xE9\xE9");
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.text, "__");
    EXPECT_EQ(budget(), 100);
    EXPECT_TRUE(messages.empty()) << all_messages();
}

TEST_F(Transcoder, FixedBufferConversion) {
    void *c = KR_OpenEncoder(handle, "US-ASCII", "UTF-8");
    ASSERT_NE(c, nullptr);
    char out[8];
    int kind = -1;
    EXPECT_EQ(KR_EncodeData(handle, c, "ab\xE9z", 4, out, 7, &kind), 4);
    EXPECT_EQ(kind, 1);
    EXPECT_STREQ(out, "ab_z");
    // The room runs out: the result is cut and terminated inside the buffer.
    EXPECT_EQ(KR_EncodeData(handle, c, "abcdefghijk", 11, out, 7, &kind), 7);
    EXPECT_EQ(kind, 5);
    EXPECT_STREQ(out, "abcdefg");
    env->option_slots[kSlotEncErrorLimit] = 0;
    EXPECT_EQ(KR_EncodeData(handle, c, "abc", 3, out, 7, &kind), 0);
    EXPECT_EQ(kind, 3);
    KR_CloseEncoder(handle, c);
}

TEST_F(Transcoder, LenientNamePieces) {
    ASSERT_EQ(enc_open_aux(env, kOutputArea, 1, "utf-8", "US-ASCII"), 0);
    const unsigned char *in = reinterpret_cast<const unsigned char *>("Gr\xC3\xB6\xC3\x9F" "e");
    unsigned char buf[32];
    unsigned char *out = buf;
    int32_t in_count = 7, out_count = 32;
    EXPECT_EQ(enc_convert_chunk(env, &out_slot(), &in, &out, &in_count, &out_count, true), 7);
    EXPECT_EQ(bytes(buf, 7), "Groesse");
    EXPECT_EQ(in_count, 0);
    EXPECT_EQ(out_count, 25);
    // A character without an ASCII form fails the piece and leaves the policy as it was.
    in = reinterpret_cast<const unsigned char *>("\xE2\x9C\x93");
    in_count = 3;
    EXPECT_EQ(enc_convert_chunk(env, &out_slot(), &in, &out, &in_count, &out_count, true), -1);
    EXPECT_EQ(budget(), 100);
    EXPECT_EQ(env->option_slots[kSlotEncErrors], 1);
    // Without a target only whole characters are measured.
    in = reinterpret_cast<const unsigned char *>("ab\xC3\xA9");
    in_count = 4;
    out_count = 3;
    EXPECT_EQ(enc_convert_chunk(env, nullptr, &in, &out, &in_count, &out_count, false), 0);
    EXPECT_EQ(in_count, 2);
    EXPECT_EQ(out_count, 1);
}

TEST_F(Transcoder, OutputStringsOfThePrepass) {
    char s[32] = "abc";
    EXPECT_EQ(enc_encode_output_string(env, s, 0, 1, 1), 3);
    env->transfer.output_format_id = 5;
    std::string long_text(300, 'x');
    std::vector<char> buf(long_text.begin(), long_text.end());
    buf.push_back('\0');
    EXPECT_EQ(enc_encode_output_string(env, buf.data(), 0, 1, 1), 253);
    env->transfer.output_format_id = 0;
    char name[] = "ISO-8859-1";
    env->transfer.output_encoding_name = name;
    ASSERT_EQ(enc_open_output(env, 0), 0);
    char text[32] = "caf\xC3\xA9";
    EXPECT_EQ(enc_encode_output_string(env, text, 0, 1, 1), 4);  // measured; the encoded form stays in work_out
    EXPECT_EQ(bytes(env->transfer.output_encoders[0].work_out, 4), "caf\xE9");
    env->option_slots[kSlotEncErrors] = 0;
    char bad[32] = "\xE2\x9C\x93";
    EXPECT_EQ(enc_encode_output_string(env, bad, 0, 2, 3), -1);
}

TEST_F(Transcoder, IgnorePolicySkipsWhatCannotBeConverted) {
    env->option_slots[kSlotOnEncodingError] = 1;
    char name[] = "US-ASCII";
    env->transfer.input_encoding_name = name;
    ASSERT_EQ(enc_open_input(env, 0), 0);
    auto r = run(env->transfer.input_encoders[0], "a\xE9" "b\xE9");
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.text, "ab");
    EXPECT_EQ(budget(), 98);
}

TEST_F(Transcoder, Utf16Targets) {
    ASSERT_EQ(enc_open_aux(env, kOutputArea, 1, "utf-8", "UTF-16LE"), 0);
    out_slot().flags |= ENC_UTF16_TARGET;
    auto r = run(out_slot(), "a\xF0");  // a broken character: the substitute and a zero byte
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.text, std::string("a\0_\0", 4));
    ASSERT_EQ(enc_open_aux(env, kOutputArea, 1, "utf-8", "UTF-16BE"), 0);
    out_slot().flags |= ENC_UTF16_TARGET;
    r = run(out_slot(), "a\xF0");
    EXPECT_EQ(r.fatal, "Transfer will be canceled due to unrecoverable encoding error(s) caused by the chosen incorrect "
                       "input file encoding.");
}

TEST_F(Transcoder, RecordStringsOfThePrepassAreNotReported) {
    char name[] = "US-ASCII";
    env->transfer.input_encoding_name = name;
    ASSERT_EQ(enc_open_input(env, 0), 0);
    Encoder &e = env->transfer.input_encoders[0];
    e.flags |= ENC_PREPASS | ENC_RECORD_STRING;
    auto r = run(e, "x\xE9");
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.text, "x_");
    EXPECT_EQ(env->transfer.encoding_error_counts[0], 0u);
    EXPECT_FALSE(saw_containing("substituted"));
}

TEST_F(Transcoder, TheOrdinalTranscodeExport) {
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "ISO-8859-1", "UTF-8"), 0);
    char out[16] = {};
    uint32_t counter = 0;
    EXPECT_EQ(KR_TranscodeEx(env, &in_slot(), "\xE9t\xE9  ", 5, out, 0, 15, 1, 1, "label, ", 1, 0, &counter), 5);
    EXPECT_STREQ(out, "\xC3\xA9t\xC3\xA9");
    env->option_slots[kSlotEncErrorLimit] = 0;
    EXPECT_EQ(KR_TranscodeEx(env, &in_slot(), "abc", 3, out, 0, 15, 0, 1, "label, ", 1, 0, &counter), 3);
    EXPECT_EQ(counter, 0u);
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "US-ASCII", "UTF-8"), 0);
    EXPECT_EQ(KR_TranscodeEx(env, &in_slot(), "ab\xE9", 3, out, 0, 15, 0, 1, "label, ", 1, 0, &counter), -1);
    EXPECT_EQ(counter, 1u);
    EXPECT_STREQ(KR_GetErrorMsg(handle),
                 "The number of encoding errors exceeded the user-defined limit, execution will be stopped");
}

TEST(TranscoderHelpers, HexDump) {
    unsigned char data[70];
    for (int i = 0; i < 70; ++i) data[i] = static_cast<unsigned char>('A' + i % 26);
    char text[kEncDumpSize];
    EXPECT_EQ(std::strlen(enc_hex_dump(data, text, 70)), 640u);
    EXPECT_STREQ(enc_hex_dump(data, text, 0), "[not available]");
    EXPECT_STREQ(enc_hex_dump(data, text, 2), " 0x41('A') 0x42('B')");
}

TEST(TranscoderHelpers, Utf8Routines) {
    EXPECT_EQ(utf8_fit_bytes("ab\xC3\xA9", 3), 2);
    EXPECT_EQ(utf8_fit_bytes("ab\xC3\xA9", 4), 4);
    EXPECT_EQ(utf8_fit_bytes(nullptr, 4), 0);
    EXPECT_EQ(utf8_fit_bytes("a\xC0\x80", 3), 1);      // overlong
    EXPECT_EQ(utf8_fit_bytes("a\xED\xA0\x80", 4), 1);  // surrogate
    // Eight bytes at a time: the terminator, a character or a bad byte at every place of a word,
    // in the first word and further on, and the limit inside a word or a character.
    for (size_t at = 0; at < 20; ++at) {
        SCOPED_TRACE(at);
        std::string text(24, 'a');
        text[at] = '\0';
        EXPECT_EQ(utf8_fit_bytes(text.c_str(), 24), static_cast<int32_t>(at));
        EXPECT_EQ(utf8_fit_bytes(text.c_str(), static_cast<int32_t>(at / 2)), static_cast<int32_t>(at / 2));
        std::string wide(24, 'a');
        wide.replace(at, 2, "\xC3\xA9");
        wide[22] = '\0';
        EXPECT_EQ(utf8_fit_bytes(wide.c_str(), 24), 22);
        EXPECT_EQ(utf8_fit_bytes(wide.c_str(), static_cast<int32_t>(at + 1)), static_cast<int32_t>(at));
        std::string bad = wide;
        bad[at + 1] = 'b';  // a lead byte without its continuation
        EXPECT_EQ(utf8_fit_bytes(bad.c_str(), 24), static_cast<int32_t>(at));
        std::string high(24, 'a');
        high[at] = '\x80';  // a continuation without a lead byte
        high[at + 1] = '\0';
        EXPECT_EQ(utf8_fit_bytes(high.c_str(), 24), static_cast<int32_t>(at));
    }
    EXPECT_EQ(utf8_char_count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4);
    EXPECT_EQ(utf8_char_count("a\xE9"), -1);
    EXPECT_EQ(utf8_char_count(nullptr), -1);
    unsigned char out[8];
    EXPECT_EQ(utf8_encode_char(out, 0x20AC, 2), -1);
    EXPECT_EQ(utf8_encode_char(out, 0x20AC, 3), 3);
    EXPECT_EQ(bytes(out, 3), "\xE2\x82\xAC");
    EXPECT_EQ(utf8_encode_char(out, 0x1F600, 4), 4);
    EXPECT_EQ(utf8_encode_char(out, 0xD800, 4), -1);
    EXPECT_EQ(utf8_encode_char(out, 0x110000, 8), -1);
    // Appended to a text: every length at its edges, and U+FFFD for what no UTF-8 holds.
    const struct {
        uint32_t code_point;
        std::string utf8;
    } appended[] = {
        {0, std::string(1, '\0')}, {0x7F, "\x7F"},  {0x80, "\xC2\x80"},  {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},   {0xFFFF, "\xEF\xBF\xBF"},           {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, "\xEF\xBF\xBD"},     {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},      {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto &c : appended) {
        std::string text = "x";
        utf8_append_char(text, c.code_point);
        EXPECT_EQ(text, "x" + c.utf8) << std::hex << c.code_point;
    }
    int len = 0;
    EXPECT_EQ(utf8_next_char(reinterpret_cast<const unsigned char *>("\xC3\xA9"), 2, &len), 0xE9);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(utf8_next_char(reinterpret_cast<const unsigned char *>("\xC3"), 1, &len), -1);
    EXPECT_EQ(len, 0);
    char s[] = "a\xC3\xA9z";
    EXPECT_EQ(utf8_truncate_chars(s, 2), 3);
    EXPECT_STREQ(s, "a\xC3\xA9");
    char bad[] = "a\xFFz";
    EXPECT_EQ(utf8_truncate_chars(bad, 1), -1);
}

TEST(TranscoderHelpers, TranslitTableIsSortedAndHoldsTheKnownEntries) {
    for (int i = 1; i < kTranslitCount; ++i) ASSERT_LT(kTranslitTable[i - 1].code_point, kTranslitTable[i].code_point);
    struct Known {
        uint32_t cp;
        const char *text;
    };
    for (const Known &k : {Known{0xA0, " "}, Known{0xA3, "GBP"}, Known{0xA9, "(c)"}, Known{0xBD, " 1/2"},
                           Known{0xC4, "Ae"}, Known{0xDF, "ss"}, Known{0xE9, "e"}, Known{0x2014, "--"},
                           Known{0x2026, "..."}, Known{0x2030, " 0/00"}, Known{0x20AC, "EUR"}, Known{0x2122, "[TM]"},
                           Known{0x2190, "<-"}, Known{0x2460, "(1)"}, Known{0x2500, "-"}, Known{0x250C, "+"},
                           Known{0xFB01, "fi"}, Known{0x21B, ""}, Known{0x200A, ""}, Known{0x202E, ""}}) {
        const TranslitEntry *e = translit_find(k.cp);
        ASSERT_NE(e, nullptr) << std::hex << k.cp;
        EXPECT_EQ(std::string(e->replacement, e->length), k.text) << std::hex << k.cp;
    }
    EXPECT_EQ(translit_find(0x2713), nullptr);
    for (int i = 0; i < kTranslitCount; ++i) {
        const TranslitEntry &e = kTranslitTable[i];
        ASSERT_LE(e.length, 7);
        for (int j = 0; j < e.length; ++j) ASSERT_TRUE(e.replacement[j] >= 32 && e.replacement[j] < 127);
    }
}

// UTF-8 read as UTF-8 has no converter, yet its text is checked like any other conversion: an
// invalid byte is replaced and counted, or stops the conversion.
struct Utf8CheckCase {
    const char *text;
    int kind;
    const char *result;  // null: the conversion stops
    uint32_t counted;
};

TEST_F(Transcoder, Utf8WithoutAConverterIsStillChecked) {
    const Utf8CheckCase cases[] = {
        {"plain ascii text longer than eight", kEncOk, "plain ascii text longer than eight", 0},
        {"caf\xC3\xA9 \xE2\x82\xAC", kEncOk, "caf\xC3\xA9 \xE2\x82\xAC", 0},
        {"Zo\xEB and more ascii after it", kEncSubstituted, "Zo_ and more ascii after it", 1},
        {"abcdefgh\xC3", kEncSubstituted, "abcdefgh_", 1},           // a cut character at the end
        {"\xED\xA0\x80x", kEncSubstituted, "___x", 1},              // a surrogate
        {"\xC0\xAF", kEncSubstituted, "__", 1},                     // an overlong form
    };
    for (const auto &c : cases) {
        Encoder &e = in_slot();
        e.release();
        e.flags = ENC_INPUT_AREA | ENC_NO_CONVERTER | ENC_UNICODE;
        env->transfer.encoding_error_counts[0] = 0;
        auto r = run(e, c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text;
        EXPECT_EQ(r.text, c.result) << c.text;
        EXPECT_EQ(env->transfer.encoding_error_counts[0], c.counted) << c.text;
    }
    env->option_slots[kSlotEncErrors] = 0;
    auto r = run(in_slot(), "Zo\xEB");
    EXPECT_EQ(r.fatal,
              "An encoding error has been encountered, execution will be stopped. Please check your encoding options.");
}

TEST(Utf8FirstInvalid, FindsTheFirstBadByteAcrossTheAsciiBlocks) {
    const struct {
        std::string text;
        int32_t at;
    } cases[] = {{"", 0}, {"abcdefghijklmnop", 16}, {"abcdefghijklmno\xFF", 15}, {"\xC3\xA9" "abcdefgh\x80", 10},
                 {std::string("ab\0cd", 5), 5}};
    for (const auto &c : cases)
        EXPECT_EQ(utf8_first_invalid(reinterpret_cast<const unsigned char *>(c.text.data()),
                                     static_cast<int32_t>(c.text.size())),
                  c.at)
            << c.text;
}

}  // namespace
}  // namespace kr
