/*
 * Exercises the opening, reuse and closing of character converters held in the encoder slots of
 * env->transfer. A typical test sets the encoding names, format id and option slots first, calls
 * an open function, then reads back the slot's names, flags and converter together with the
 * messages that were captured. Those settings are read at the time of the open call, so they must
 * be in place before it. Slots and messages carry over from one open to the next within a test,
 * which some tests rely on and others undo by closing, releasing or clearing.
 */
#include "platform/encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/memory.h"
#include "platform/library_binding.h"
#include "support/message_capture.h"

namespace kr {
namespace {

// Both accessors return references into env, so they show the current state after each reopening.
// Index 0 is the slot that enc_open_input and enc_open_output fill.
struct Encoders : test::MessageEnv {
    Encoder &input() { return env->transfer.input_encoders[0]; }
    Encoder &output() { return env->transfer.output_encoders[0]; }
};

TEST_F(Encoders, OpenEncoderConvertsLatin1LikeIconv) {
    void *c = KR_OpenEncoder(handle, "ISO-8859-1", "UTF-8");
    ASSERT_NE(c, nullptr);
    const char in[] = "\x63\x61\x66\xE9";
    char out[16];
    int kind = -1;
    // The capacity passed is one less than the array, which leaves room for the terminating zero.
    int n = KR_EncodeData(handle, c, in, 4, out, 15, &kind);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(kind, 0);
    // The byte E9 becomes the two bytes C3 A9, so 4 bytes in give 5 out. Comparing 6 bytes
    // includes the terminating zero, which the returned length does not count.
    EXPECT_EQ(std::string(out, 6), std::string("caf\xC3\xA9\0", 6));
    EXPECT_EQ(KR_CloseEncoder(handle, c), 0);
}

TEST_F(Encoders, OpenEncoderRefusals) {
    EXPECT_EQ(KR_OpenEncoder(-1, "ISO-8859-1", "UTF-8"), nullptr);
    EXPECT_EQ(KR_OpenEncoder(handle, nullptr, "UTF-8"), nullptr);
    EXPECT_EQ(KR_OpenEncoder(handle, "klingon-8", "UTF-8"), nullptr);
    EXPECT_TRUE(saw("Error:\tAuxiliary input encoder for klingon-8/UTF-8 converter could not be opened."));
    EXPECT_EQ(KR_CloseEncoder(handle, nullptr), -1);
    // The pointer 1 is only a non-null marker, so the handle is the sole reason for refusal. The
    // handle must be rejected before the pointer is followed, or the test would crash.
    EXPECT_EQ(KR_CloseEncoder(12345, reinterpret_cast<void *>(1)), -1);
    char out[8];
    int kind;
    EXPECT_EQ(KR_EncodeData(handle, nullptr, "a", 1, out, 7, &kind), -1);
    EXPECT_EQ(KR_EncodeData(-5, reinterpret_cast<void *>(1), "a", 1, out, 7, &kind), -1);
}

TEST_F(Encoders, OpenEncoderWithTheSystemNames) {
    const std::string sys = enc_system_charset();
    void *c = KR_OpenEncoder(handle, "SYSTEM", "UTF-8");
    ASSERT_NE(c, nullptr);
    KR_CloseEncoder(handle, c);
    EXPECT_TRUE(saw("Info:\tDefault input  encoding [" + sys + "] will be used"));
    c = KR_OpenEncoder(handle, "ISO-8859-1", "system");
    ASSERT_NE(c, nullptr);
    KR_CloseEncoder(handle, c);
    EXPECT_TRUE(saw("Info:\tDefault output encoding [" + sys + "] will be used"));
}

// Three opens in a row take away the preferred source each time: the name found in the file wins
// over the caller's, and the system charset is used when both are null.
TEST_F(Encoders, InputEncoderChoiceOrderIsFileThenCallerThenSystem) {
    char user[] = "LATIN1";
    char file[] = "CP1252";
    env->transfer.input_encoding_name = user;
    env->transfer.file_input_encoding = file;
    ASSERT_EQ(enc_open_input(env, ENC_FROM_MODULE), 0);
    EXPECT_TRUE(saw("LIB: <Input file encoder is re-allocated allocated from module.>"));
    EXPECT_TRUE(saw("LIB: <Input file defined input encoding [CP1252]will be used>"));
    EXPECT_TRUE(saw("Info:\tEncoding name [CP1252] was obtained from the input file."));
    EXPECT_TRUE(saw("LIB: <Input file encoding:[CP1252] will be used>"));
    EXPECT_STREQ(input().from_name, "CP1252");
    EXPECT_STREQ(input().to_name, "UTF-8");
    EXPECT_EQ(input().flags & (ENC_INPUT_AREA | ENC_SINGLE_BYTE), ENC_INPUT_AREA | ENC_SINGLE_BYTE);

    env->transfer.file_input_encoding = nullptr;
    // Without clearing, the Info lines of the first open would still be there and the check below
    // that no Info line appears would fail.
    messages.clear();
    ASSERT_EQ(enc_open_input(env, ENC_FROM_MODULE), 0);
    EXPECT_TRUE(saw("LIB: <User defined input encoding [LATIN1]will be used>"));
    EXPECT_STREQ(input().from_name, "LATIN1");
    EXPECT_FALSE(saw_containing("Info:"));  // a caller's choice is not announced

    env->transfer.input_encoding_name = nullptr;
    messages.clear();
    ASSERT_EQ(enc_open_input(env, ENC_FROM_MODULE), 0);
    const std::string sys = enc_system_charset();
    EXPECT_TRUE(saw("LIB: <Default input encoding [" + sys + "]will be used>"));
    EXPECT_TRUE(saw("Info:\tDefault encoding [" + sys + "] will be used for conversion of the input file."));
}

// 65001 is the Windows code page number of UTF-8. As the input side converts to UTF-8 anyway, the
// slot gets its name and flags but no converter, so a null converter here is a success.
TEST_F(Encoders, InputNamesWith65001AreUtf8WithoutConverter) {
    char name[] = "CP65001";
    env->transfer.input_encoding_name = name;
    ASSERT_EQ(enc_open_input(env, 0), 0);
    EXPECT_STREQ(input().from_name, "UTF-8");
    EXPECT_EQ(input().converter, nullptr);
    EXPECT_EQ(input().flags & (ENC_NO_CONVERTER | ENC_UNICODE), ENC_NO_CONVERTER | ENC_UNICODE);
    EXPECT_TRUE(saw("LIB: <Input file encoding  is UFT-8, no conversion will be done, no converter will be opened>"));
}

TEST_F(Encoders, FromEntryLeavesFormatsThatOpenTheirOwn) {
    env->transfer.input_format_id = 7;
    // A return of 0 does not mean that an encoder exists: for this format the call from the entry
    // point succeeds and leaves the slot empty.
    ASSERT_EQ(enc_open_input(env, ENC_FROM_ENTRY), 0);
    EXPECT_TRUE(saw("LIB: <Input file encoder is allocated from entrypoint.>"));
    EXPECT_EQ(input().from_name, nullptr);
}

TEST_F(Encoders, UnknownInputEncodingIsAnError) {
    char name[] = "klingon";
    env->transfer.input_encoding_name = name;
    EXPECT_EQ(enc_open_input(env, 0), -1);
    EXPECT_TRUE(saw("Error:\tRequested encoding \"klingon\" is not supported by this version of Korrapin"));
}

// A converter library that knows the Windows code pages only as cpNNNN.
void *(*g_real_open)(const char *, const char *) = nullptr;
void *open_without_windows_names(const char *to, const char *from) {
    // Returns the same failure value as the real function, so the caller cannot tell the stub from
    // a library that lacks the name.
    if (strcasestr(to, "windows-") || strcasestr(from, "windows-")) return kConverterFailed;
    return g_real_open(to, from);
}

TEST_F(Encoders, WindowsNamesFallBackToCp) {
    // The binding is global and outlives this test. The real function is saved first because the
    // stub forwards all other names to it.
    g_real_open = g_xml_binding.libiconv_open;
    g_xml_binding.libiconv_open = open_without_windows_names;
    char name[] = "Windows-1252";
    env->transfer.input_encoding_name = name;
    int rc = enc_open_input(env, 0);
    env->option_slots[kSlotOnEncodingError] = 0;
    char out_name[] = "WINDOWS-1250";
    env->transfer.output_encoding_name = out_name;
    int rc_out = enc_open_output(env, 0);
    // The real function goes back before any ASSERT, since a failing ASSERT leaves the test at
    // once and the stub would stay in place for later tests. This is why both results are kept in
    // variables and checked afterwards.
    g_xml_binding.libiconv_open = g_real_open;
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(input().from_name, "cp1252");
    EXPECT_STREQ(input().to_name, "utf-8");
    ASSERT_EQ(rc_out, 0);
    EXPECT_STREQ(output().to_name, "windows-1250");  // never the cp form
    // The stub refuses every name containing "windows-", so an open converter means that another
    // spelling was used for opening. The input slot records that spelling, the output slot keeps
    // the requested one.
    EXPECT_TRUE(output().has_converter());
}

TEST_F(Encoders, ErrorPolicyShowsInTheTargetName) {
    char name[] = "LATIN1";
    env->transfer.input_encoding_name = name;
    env->option_slots[kSlotOnEncodingError] = 1;
    ASSERT_EQ(enc_open_input(env, 0), 0);
    // The policy is added as a suffix to the target of the conversion, which is where iconv looks
    // for it. For input the target is UTF-8, for output it is the user's encoding.
    EXPECT_STREQ(input().to_name, "UTF-8//IGNORE");
    env->option_slots[kSlotOnEncodingError] = 2;
    env->transfer.output_encoding_name = name;
    ASSERT_EQ(enc_open_output(env, 0), 0);
    EXPECT_STREQ(output().to_name, "LATIN1//TRANSLATE");
    EXPECT_STREQ(output().from_name, "utf-8");
    EXPECT_TRUE(output().has_converter());
}

TEST_F(Encoders, ParquetOutputIgnoresTheUserEncodingAndKeepsTheEncoder) {
    char name[] = "LATIN1";
    env->transfer.output_encoding_name = name;
    env->transfer.output_format_id = 90;
    ASSERT_EQ(enc_open_output(env, ENC_FROM_ENTRY), 0);
    EXPECT_TRUE(saw("Info:\tThe user defined encoding will be ignored, the output file will be written in UTF-8 encoding."));
    EXPECT_STREQ(output().to_name, "UTF-8");
    EXPECT_EQ(output().converter, nullptr);
    EXPECT_EQ(output().flags & (ENC_NO_CONVERTER | ENC_UNICODE | ENC_OUTPUT_AREA),
              ENC_NO_CONVERTER | ENC_UNICODE | ENC_OUTPUT_AREA);
    // The origin of the call differs from the first open, yet the existing encoder is reused.
    ASSERT_EQ(enc_open_output(env, ENC_FROM_MODULE), 0);
    EXPECT_TRUE(saw("LIB: <The required encoder has been already allocated, let's use it:[utf-8]>"));
}

TEST_F(Encoders, TripleSOutputOpensOnlyFromTheModule) {
    char name[] = "LATIN1";
    env->transfer.output_encoding_name = name;
    env->transfer.output_format_id = 57;
    ASSERT_EQ(enc_open_output(env, ENC_FROM_ENTRY), 0);
    EXPECT_EQ(output().to_name, nullptr);
    ASSERT_EQ(enc_open_output(env, ENC_FROM_MODULE), 0);
    // The requested LATIN1 is dropped for this format: the slot is set to UTF-8 and needs no
    // converter.
    EXPECT_STREQ(output().to_name, "UTF-8");
    EXPECT_EQ(output().converter, nullptr);
}

TEST_F(Encoders, SasOutputs) {
    char utf16[] = "UTF-16LE";
    env->transfer.output_encoding_name = utf16;
    env->transfer.output_format_id = 38;
    ASSERT_EQ(enc_open_output(env, 0), 0);
    // 20 is the id that the name tables give to UTF-16LE. The text itself is still written as
    // UTF-8, hence no converter.
    EXPECT_EQ(env->option_slots[kSlotSasOutputCodePage], 20);
    EXPECT_EQ(output().converter, nullptr);
    EXPECT_STREQ(output().to_name, "UTF-8");

    // Closing first makes the next open start from an empty slot.
    enc_close_output(env);
    char koi[] = "KOI8-R";
    env->transfer.output_encoding_name = koi;
    ASSERT_EQ(enc_open_output(env, 0), 0);
    // KOI8-R is a known encoding without an id of its own, so the code page option becomes 0 and a
    // warning is given, but the conversion still takes place.
    EXPECT_EQ(env->option_slots[kSlotSasOutputCodePage], 0);
    EXPECT_TRUE(output().has_converter());
    EXPECT_TRUE(saw("Warning:There is no appropriate SAS encoding that corresponds to KOI8-R.\n\tThe output SAS dataset "
                    "will be marked as one using system default encoding,\n\twith all character data presented in "
                    "KOI8-R encoding."));
}

TEST_F(Encoders, AccessOutputDefaultsToUtf16Session) {
    env->transfer.output_format_id = 58;
    ASSERT_EQ(enc_open_output(env, 0), 0);
    // No output name was set, so the open call itself chooses one and stores it in env. Here
    // UTF-16LE does get a converter, unlike in the test before.
    EXPECT_STREQ(env->transfer.forced_output_encoding, "UTF-16LE");
    EXPECT_TRUE(saw("Info:\tSession encoding was not defined, the default encoding (UTF-16LE) has been set for "
                    "writing to the output database"));
    EXPECT_NE(output().flags & ENC_UTF16_TARGET, 0u);
    EXPECT_TRUE(output().has_converter());
}

TEST_F(Encoders, SpssAndStataVersionsForceUtf8) {
    char name[] = "LATIN1";
    env->transfer.output_encoding_name = name;
    // utf8 tells whether the LATIN1 request is overridden. Version 0 counts as a current version.
    // The check cannot be a single threshold: for format 14 the version 14 gives UTF-8, while
    // 0x10C, which is 268, does not.
    struct Case {
        int format;
        int64_t version;
        bool utf8;
    } cases[] = {{22, 0, true}, {22, 16, true}, {22, 15, false}, {14, 14, true}, {14, 0x10C, false}, {14, 0x10E, true}};
    for (const Case &c : cases) {
        // Each round starts from a released transfer, so an encoder left by the previous case
        // cannot be taken for this one's. The name and format are set again after the release.
        release_transfer(env);
        env->transfer.output_encoding_name = name;
        env->transfer.output_format_id = c.format;
        env->option_slots[kSlotWriteOldVersion] = c.version;
        ASSERT_EQ(enc_open_output(env, 0), 0);
        EXPECT_EQ(output().converter == nullptr, c.utf8) << c.format << " " << c.version;
    }
    // Stata 13 from the file-opening export: the writer opens its own encoder.
    release_transfer(env);
    env->transfer.output_encoding_name = name;
    env->transfer.output_format_id = 14;
    env->option_slots[kSlotWriteOldVersion] = 13;
    ASSERT_EQ(enc_open_output(env, ENC_FROM_ENTRY), 0);
    EXPECT_EQ(output().to_name, nullptr);
}

TEST_F(Encoders, EqualInputEncoderIsKept) {
    char name[] = "LATIN1";
    env->transfer.input_encoding_name = name;
    ASSERT_EQ(enc_open_input(env, ENC_FROM_ENTRY), 0);
    void *first = input().converter;
    ASSERT_EQ(enc_open_input(env, ENC_FROM_MODULE), 0);
    // The same pointer proves that the encoder was kept: the origin flags are not part of the
    // comparison, while ENC_KEEP_INPUT_NAMES is.
    EXPECT_EQ(input().converter, first);
    ASSERT_EQ(enc_open_input(env, ENC_FROM_MODULE | ENC_KEEP_INPUT_NAMES), 0);  // other flags: reopened
    // The flag is checked and not the pointer, because a newly opened converter may receive the
    // address of the one just closed.
    EXPECT_NE(input().flags & ENC_KEEP_INPUT_NAMES, 0u);
    EXPECT_TRUE(input().has_converter());
}

TEST_F(Encoders, UnopenableOutputEncoding) {
    char name[] = "VPS";
    env->transfer.output_encoding_name = name;
    // VPS is a listed name for which glibc has no converter. The result is -2, different from the
    // -1 that an unknown name gives on the input side.
    EXPECT_EQ(enc_open_output(env, 0), -2);
    EXPECT_TRUE(saw("Error:\tOutput file encoding VPS could not be set."));
}

TEST_F(Encoders, SlotsAcrossAreasAndTheOrdinalExports) {
    // An index may run past its own area into the next one. Input has 5 slots, output 4 and
    // auxiliary 4, so input index 5 is the first output slot and output index 4 the first
    // auxiliary one. From the input area the last valid index is 12, so 13 gives null, as does a
    // negative index.
    EXPECT_EQ(enc_slot(env, kInputArea, 5), &env->transfer.output_encoders[0]);
    EXPECT_EQ(enc_slot(env, kOutputArea, 4), &env->transfer.aux_encoders[0]);
    EXPECT_EQ(enc_slot(env, kAuxArea, 3), &env->transfer.aux_encoders[3]);
    EXPECT_EQ(enc_slot(env, kInputArea, 13), nullptr);
    EXPECT_EQ(enc_slot(env, kAuxArea, 4), nullptr);
    EXPECT_EQ(enc_slot(env, kInputArea, -1), nullptr);

    // Area 1 is input and area 2 is output, as the messages show.
    ASSERT_EQ(KR_OpenEncoderEx(env, 1, 0, 2, "LATIN1", "UTF-8"), 0);
    Encoder &slot2 = env->transfer.input_encoders[2];
    EXPECT_NE(slot2.flags & ENC_INPUT_AREA, 0u);
    EXPECT_STREQ(slot2.from_name, "LATIN1");
    EXPECT_TRUE(saw("LIB: <Auxiliary input encoder[2] for LATIN1/UTF-8 converter was opened.>"));
    EXPECT_EQ(KR_OpenEncoderEx(env, 1, 0, 40, "LATIN1", "UTF-8"), -1);
    EXPECT_EQ(KR_OpenEncoderEx(env, 2, 0, 1, "klingon", "UTF-8"), -1);
    EXPECT_TRUE(saw("Error:\tAuxiliary output encoder for klingon/UTF-8 converter could not be open."));

    EXPECT_EQ(KR_CloseEncoderEx(env, 1, 2), 0);
    EXPECT_EQ(slot2.flags, 0u);
    EXPECT_EQ(slot2.from_name, nullptr);
    // Closing is lenient where opening is not: an empty slot or an index out of range still
    // returns 0.
    EXPECT_EQ(KR_CloseEncoderEx(env, 1, 3), 0);  // an empty slot
    EXPECT_EQ(KR_CloseEncoderEx(env, 2, 99), 0);
}

TEST_F(Encoders, OrdinalExportsForDriverLibraries) {
    ASSERT_EQ(mem_general_arena_create(env), 0);
    void *block = KR_PoolAlloc(env, 64, 1, 3);
    ASSERT_NE(block, nullptr);
    // Reads the last of the 64 requested bytes, which must be zero.
    EXPECT_EQ(static_cast<unsigned char *>(block)[63], 0);
    void *first = KR_NewVariable(env, nullptr);
    ASSERT_NE(first, nullptr);
    void *second = KR_NewVariable(env, first);
    ASSERT_NE(second, nullptr);
    // The second variable was added after the first, so the head of the list must not move.
    EXPECT_EQ(env->transfer.variables, first);
    EXPECT_EQ(KR_PoolAlloc(nullptr, 8, 0, 1), nullptr);
}

TEST_F(Encoders, AuxiliaryOutputFromUtf8IsUnicode) {
    ASSERT_EQ(enc_open_aux(env, kOutputArea, 1, "utf-8", "LATIN1"), 0);
    // The flags are compared whole, without a mask. The class comes from the UTF-8 source; LATIN1
    // as the target would have given ENC_SINGLE_BYTE.
    EXPECT_EQ(env->transfer.output_encoders[1].flags, ENC_OUTPUT_AREA | ENC_UNICODE);
    ASSERT_EQ(enc_open_aux(env, kInputArea, 1, "CHAR", "UTF-8"), 0);
    EXPECT_TRUE(saw("Info:\tDefault input encoding [" + std::string(enc_system_charset()) +
                    "] will be used for the auixliary input encoder[1]."));
}

}  // namespace
}  // namespace kr
