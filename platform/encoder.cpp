/*
 * Picks the text encodings of the input and output, opens the iconv converters for them and keeps
 * these in numbered slots of env->transfer. UTF-8 is the pivot: enc_open_input converts the file's
 * encoding to UTF-8 and enc_open_output converts UTF-8 to the target, both in slot 0 of their
 * area, while a side that is UTF-8 already may run with no converter. Each opener settles a name
 * by precedence, returns early when the slot already serves it, closes the old converter, has
 * enc_classify set the flags, and stores the names last. The enc_close functions and
 * Encoder::release undo this. The exports at the end wrap the same functions for callers that hold
 * a handle or an Environment pointer.
 */
#include "platform/encoder.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/environment.h"
#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "platform/encoding_names.h"
#include "platform/library_binding.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

// Output format ids the encoder rules name.
constexpr int kFmtLotus = 0;
// format_encodes_output repeats ids such as 23 and 24 as plain numbers, so a change of value here
// has to be carried over there by hand.
constexpr int kFmtExcel2 = 7;
constexpr int kFmtQuattro = 11;
constexpr int kFmtParadox = 10;
constexpr int kFmtStata = 14;
constexpr int kFmtMinitab = 37;
constexpr int kFmtMinitab12 = 81;
constexpr int kFmtSystat = 16;
constexpr int kFmtEpiInfo = 32;
constexpr int kFmtSpssSystem = 22;
constexpr int kFmtAccess = 23;
constexpr int kFmtDatabase = 24;
constexpr int kFmtSas7 = 38;
constexpr int kFmtSas7Alt = 62;
constexpr int kFmtAccess2007 = 58;

// forced_output_encoding is pointed at this array, so it needs static storage and that field must
// not be passed to free.
constexpr char kUtf16Le[] = "UTF-16LE";

// The dBASE and FoxPro output ids written in the dBASE III layout (id 5, dBASE II, has no
// language driver byte).
bool writes_dbase3_table(int id) { return id == 2 || id == 3 || id == 6 || id == 8; }

// A null name equals nothing, not even another null, so a slot without a name never counts as
// already open for the requested encoding.
bool same(const char *a, const char *b) { return a != nullptr && b != nullptr && ::strcasecmp(a, b) == 0; }
// A null s gives false; prefix must not be null. The prefix utf-16 matches UTF-16, UTF-16LE and
// utf-16be alike.
bool starts_with_nocase(const char *s, const char *prefix) {
    return s != nullptr && ::strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}
// Looks for the digits anywhere in the name, so 65001, CP65001 and windows-65001 are all taken as
// the Windows code page number of UTF-8.
bool contains_65001(const char *s) { return s != nullptr && std::strstr(s, "65001") != nullptr; }
// Neither word is an encoding of its own: the openers replace both by enc_system_charset().
bool is_default_name(const char *s) { return same(s, "CHAR") || same(s, "system"); }

// The slots' names are released with std::free, so they have to come from malloc, as strdup's
// copies do; a literal must not be stored in a slot directly.
char *copy_text(const char *s) { return s != nullptr ? ::strdup(s) : nullptr; }
// The old text is freed before the new one is copied, so s must not point into slot's own text.
void replace_text(char *&slot, const char *s) {
    std::free(slot);
    slot = copy_text(s);
}

// Changes A to Z alone, whatever the locale, so encoding names come out the same under every
// language setting.
std::string lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Every "windows-" in an already lower-cased name becomes "cp"; false when there was none.
bool windows_to_cp(std::string &s) {
    bool changed = false;
    // The search goes on two characters further, just behind the cp it has written:
    // windows-1252//translate becomes cp1252//translate.
    for (size_t at = s.find("windows-"); at != std::string::npos; at = s.find("windows-", at + 2)) {
        s.replace(at, 8, "cp");
        changed = true;
    }
    return changed;
}

// The target suffix of the on-encoding-error setting.
std::string with_policy_suffix(const char *name, int64_t policy) {
    // CP850 becomes CP850//IGNORE under policy 1 and CP850//TRANSLATE under policy 2; with other
    // values the name stays plain. The openers keep the suffix in the slot's to_name, so code that
    // reads to_name must expect it.
    std::string target = name;
    if (policy == 1) target += "//IGNORE";
    if (policy == 2) target += "//TRANSLATE";
    return target;
}

int encoding_policy(const Environment *env) { return static_cast<int>(env->option_slots[kSlotOnEncodingError]); }

void lib_log(Environment *env, const char *text) { send_diagnostic(env, "%s<%s>", "LIB: ", text); }

}  // namespace

// ---- Slots --------------------------------------------------------------------------------------

void Encoder::release() {
    // The converter is closed while its handle is still in the field. Every freed pointer is then
    // set to null, so a second release frees nothing twice, and the flags go too, which leaves the
    // slot as good as new.
    if (has_converter()) enc_iconv_close(converter);
    std::free(from_name);
    std::free(to_name);
    std::free(work_in);
    std::free(work_out);
    from_name = to_name = nullptr;
    work_in = work_out = nullptr;
    work_in_size = work_out_size = 0;
    converter = nullptr;
    flags = requested_flags = 0;
    transliterated = 0;
}

// Moves ownership of the names, converter and buffers from o and leaves o empty. Whatever this
// slot held is overwritten without being freed, so it must be released first, and o must be a
// different slot: taking from itself would end with everything set to null.
void Encoder::take(Encoder &o) {
    from_name = o.from_name;
    to_name = o.to_name;
    flags = o.flags;
    converter = o.converter;
    work_in = o.work_in;
    work_in_size = o.work_in_size;
    work_out = o.work_out;
    work_out_size = o.work_out_size;
    requested_flags = o.requested_flags;
    transliterated = o.transliterated;
    o.from_name = o.to_name = nullptr;
    o.work_in = o.work_out = nullptr;
    o.work_in_size = o.work_out_size = 0;
    o.converter = nullptr;
    o.flags = o.requested_flags = 0;
    o.transliterated = 0;
}

// The three areas form one row: input slots 0 to 4, output slots 5 to 8, auxiliary slots from 9
// on. A null env or an index outside the row gives null, which callers have to test.
Encoder *enc_slot(Environment *env, int area, int index) {
    if (env == nullptr) return nullptr;
    int base = area == kInputArea ? 0 : area == kOutputArea ? 5 : 9;
    // The index is checked against the end of the whole row, not of its area, so it may run on
    // into the next one: input index 6 is output_encoders[1]. enc_close_all relies on this to
    // reach every slot.
    if (index < 0 || index >= kEncoderSlotCount - base) return nullptr;
    int slot = base + index;
    TransferState &t = env->transfer;
    if (slot < 5) return &t.input_encoders[slot];
    if (slot < 9) return &t.output_encoders[slot - 5];
    return &t.aux_encoders[slot - 9];
}

// Reports every failure as kConverterFailed and never returns null, so callers have one value to
// test. The iconv functions are bound on first use.
void *enc_iconv_open(const char *to_code, const char *from_code) {
    // A reference and not a copy: what enc_bind_iconv puts into g_xml_binding on the next line has
    // to be visible through b.
    const XmlLibraryBinding &b = g_xml_binding;
    if (b.libiconv_open == nullptr) enc_bind_iconv(nullptr);
    if (to_code == nullptr || from_code == nullptr) return kConverterFailed;
    // The error policy is applied by the library's own loop, so glibc never sees a suffix.
    std::string to = to_code, from = from_code;
    // Cuts from the first double slash on: CP850//IGNORE is opened as CP850.
    if (size_t at = to.find("//"); at != std::string::npos) to.erase(at);
    if (size_t at = from.find("//"); at != std::string::npos) from.erase(at);
    // The returned names may lie in these buffers, so both must live until libiconv_open has read
    // them.
    char to_alias[96], from_alias[96];
    const char *t = enc_iconv_alias(to.c_str(), to_alias, sizeof to_alias);
    const char *f = enc_iconv_alias(from.c_str(), from_alias, sizeof from_alias);
    void *h = b.libiconv_open(t, f);
    return h == nullptr ? kConverterFailed : h;
}

// Null and kConverterFailed are passed over, so the field of a slot that was never opened, or
// failed to open, can be handed in as it is.
void enc_iconv_close(void *converter) {
    if (converter != nullptr && converter != kConverterFailed && g_xml_binding.libiconv_close != nullptr)
        g_xml_binding.libiconv_close(converter);
}

const char *enc_system_charset() {
    const XmlLibraryBinding &b = g_xml_binding;
    return b.locale_charset != nullptr ? b.locale_charset() : locale_charset_name();
}

// For these ids enc_open_input does nothing when it is called with ENC_FROM_ENTRY; a call without
// that flag still opens the converter.
bool format_opens_input_encoder(int id) {
    switch (id) {
        case 7: case 23: case 24: case 29: case 35: case 48: case 54: case 56:
        case 60: case 65: case 66: case 76: case 79: case 85: case 86:
            return true;
        default:
            return false;
    }
}

// For these ids enc_open_output, when called with ENC_FROM_ENTRY, closes output slot 0 and returns
// 0 without choosing an encoding. A call without that flag goes through the full choice.
bool format_encodes_output(Environment *, int id) {
    switch (id) {
        case 23: case 24: case 29: case 48: case 54: case 56: case 57:
        case 59: case 66: case 67: case 76: case 79: case 86:
            return true;
        default:
            return false;
    }
}

int enc_output_char_factor(Environment *) { return 4; }

// Returns how many bytes of text fit into limit without cutting a character in two; text that fits
// is returned whole. The result can be smaller than limit by the bytes of the character that would
// be split.
size_t enc_output_prefix(Environment *env, const char *text, size_t length, size_t limit) {
    if (length <= limit) return length;
    size_t n = limit;
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(text[i]) < 0x80;
    // With no high bit set in the first limit bytes the cut stays at limit, and no converter has
    // to be opened for plain text.
    if (ascii) return n;
    const Encoder &e = env->transfer.output_encoders[0];
    const char *name = e.has_converter() && e.to_name != nullptr ? e.to_name : "UTF-8";
    // text[n] is the first byte left out, and it exists because length exceeds limit here. While
    // it is a continuation byte (10xxxxxx) the cut lies inside a character and moves back. For the
    // bytes 61 C3 A9 and limit 2, text[2] is A9, so n drops to 1; text[1] is C3, a lead byte, and
    // 1 is returned.
    if (strncasecmp(name, "UTF-8", 5) == 0 || strncasecmp(name, "UTF8", 4) == 0) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    }
    // Other encodings: the converter stops in front of a character the prefix holds only the
    // first bytes of, and reports the rest as incomplete.
    void *converter = enc_iconv_open("UTF-32LE", name);
    // A name iconv does not know leaves the cut at limit, since there is nothing to find character
    // borders with.
    if (converter == kConverterFailed) return n;
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
    auto in_left = static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
    unsigned char buffer[1024];
    // The converted text is thrown away; only the input position matters. E2BIG just means that
    // the 1024 bytes (256 UTF-32 characters) are full, so the output starts over at the front of
    // buffer and the conversion continues where it stopped.
    for (;;) {
        unsigned char *out = buffer;
        int32_t out_left = sizeof buffer;
        errno = 0;
        if (enc_iconv(converter, &in, &in_left, &out, &out_left, false) >= 0 || errno != E2BIG) break;
    }
    // EINVAL is iconv's answer to an incomplete character at the end, and in_left counts its
    // bytes. With limit 5 and a two-byte character starting at offset 4, one byte is left over and
    // n becomes 4. After any other outcome the cut stays at limit.
    if (errno == EINVAL && in_left > 0) n -= static_cast<size_t>(in_left);
    enc_iconv_close(converter);
    return n;
}

// ---- Opening and closing ------------------------------------------------------------------------

int enc_close(Environment *env, int area, int index) {
    // Returns 0 even when there is no such slot, so closing needs no check by the caller.
    Encoder *e = enc_slot(env, area, index);
    if (e == nullptr) return 0;
    if (!e->has_converter()) {
        // A slot can hold names without a converter, as UTF-8 does. They have to go, because the
        // openers take a matching name as proof that the slot is ready. Flags and work buffers
        // stay here, unlike in release().
        std::free(e->from_name);
        std::free(e->to_name);
        e->from_name = e->to_name = nullptr;
        return 0;
    }
    e->release();
    return 0;
}

bool enc_input_named_by_caller(const Environment *env) {
    // The option's default ("system") leaves the name empty; any name given, UTF-8 included, is a choice.
    const char *asked = env->transfer.input_encoding_name;
    return asked != nullptr && asked[0] != '\0';
}

// Opens the input with a code page found in the file, unless the user named an encoding.
// enc_open_input prefers file_input_encoding to input_encoding_name, so the field must be left
// alone for the user's choice to win: with CP1251 asked for and CP1252 in the file, the CP1252 is
// not recorded.
int enc_open_input_code_page(Environment *env, const char *code_page, uint32_t requested) {
    TransferState &t = env->transfer;
    if (!enc_input_named_by_caller(env)) t.file_input_encoding = mem_strdup(env, code_page);
    return enc_open_input(env, requested | ENC_FROM_MODULE);
}

int enc_close_input(Environment *env) { return enc_close(env, kInputArea, 0); }
int enc_close_output(Environment *env) { return enc_close(env, kOutputArea, 0); }

void enc_close_all(Environment *env) {
    // Input indexes from 0 to the end of the row reach the output and auxiliary slots as well.
    // release() is called directly because enc_close would keep the buffers and flags of a slot
    // without a converter.
    for (int i = 0; i < kEncoderSlotCount; ++i) {
        if (Encoder *e = enc_slot(env, kInputArea, i)) e->release();
    }
}

// Gives back the work buffers only; the converter and names stay, so the slot remains open. Any
// area but the input counts as output, and the auxiliary slots are reached from output index 4 on.
int enc_free_buffers(Environment *env, int area, int index) {
    Encoder *e = enc_slot(env, area == kInputArea ? kInputArea : kOutputArea, index);
    if (e == nullptr) return 0;
    std::free(e->work_in);
    std::free(e->work_out);
    e->work_in = e->work_out = nullptr;
    e->work_in_size = e->work_out_size = 0;
    return 0;
}

// Returns 0 when input slot 0 is ready or the call has nothing to do, and -1 after an error
// message when the encoding is not supported or cannot be opened.
int enc_open_input(Environment *env, uint32_t requested) {
    TransferState &t = env->transfer;
    Encoder &e = t.input_encoders[0];

    if (requested & ENC_FROM_ENTRY) {
        lib_log(env, "Input file encoder is allocated from entrypoint.");
        if (format_opens_input_encoder(t.input_format_id)) return 0;
    }
    if (requested & ENC_FROM_MODULE) lib_log(env, "Input file encoder is re-allocated allocated from module.");

    std::string name;
    bool is_default = false, from_file = false;
    // The file's own encoding comes before the user's, and the system charset is used when neither
    // is set. name is a copy, so the fields may be cleared further down.
    if (t.file_input_encoding != nullptr) {
        name = t.file_input_encoding;
        from_file = true;
        send_diagnostic(env, "%s<%s [%s]%s>", "LIB: ", "Input file defined input encoding", name.c_str(),
                    "will be used");
    } else if (t.input_encoding_name != nullptr) {
        name = t.input_encoding_name;
        send_diagnostic(env, "%s<%s [%s]%s>", "LIB: ", "User defined input encoding", name.c_str(),
                    "will be used");
    } else {
        name = enc_system_charset();
        is_default = true;
        send_diagnostic(env, "%s<%s [%s]%s>", "LIB: ", "Default input encoding", name.c_str(),
                    "will be used");
    }
    if (contains_65001(name.c_str())) name = "utf-8";
    // A file or user name of CHAR or system ends up here as the default too, and the message below
    // then speaks of the default encoding.
    if (is_default_name(name.c_str())) {
        name = enc_system_charset();
        is_default = true;
    }

    // The two origin bits say who is calling, not what is wanted. Leaving them out of the
    // comparison lets a module's call reuse the converter that the entry point opened with the
    // same name and options.
    const uint32_t asked = requested & ~(ENC_FROM_ENTRY | ENC_FROM_MODULE);
    if (e.from_name != nullptr && same(e.from_name, name.c_str()) &&
        (e.requested_flags & ~(ENC_FROM_ENTRY | ENC_FROM_MODULE)) == asked)
        return 0;

    // enc_close leaves the converter field untouched when has_converter() is false, so the field
    // is set to null here as well, which also clears a kConverterFailed from an earlier attempt.
    // The file's encoding is forgotten with the old converter: a later opening has to be told it
    // again.
    if (e.converter != nullptr) {
        enc_close_input(env);
        e.converter = nullptr;
        t.file_input_encoding = nullptr;
    }
    // Assigned and not added, so class bits that enc_classify set for the previous name do not
    // carry over to this one.
    e.flags = requested | ENC_INPUT_AREA;
    e.requested_flags = requested;

    // ENC_NO_INFO silences these two notices only; errors are still reported.
    if (!(requested & ENC_NO_INFO)) {
        if (is_default)
            send_message(env, kMsgInfo, "%s%s[%s]%s", "Info:\t", "Default encoding ", name.c_str(),
                        " will be used for conversion of the input file.");
        else if (from_file)
            send_message(env, kMsgInfo, "%s%s[%s]%s", "Info:\t", "Encoding name ", name.c_str(),
                        " was obtained from the input file.");
    }

    // UTF-8 input is passed through, so the converter stays null. from_name is stored all the
    // same, which lets the next identical call return early.
    if (same(name.c_str(), "utf-8")) {
        e.flags |= ENC_NO_CONVERTER | ENC_UNICODE;
        replace_text(e.from_name, "UTF-8");
        lib_log(env, "Input file encoding  is UFT-8, no conversion will be done, no converter will be opened");
        return 0;
    }
    if (starts_with_nocase(name.c_str(), "utf-16")) e.flags |= ENC_UTF16_SOURCE;
    if (starts_with_nocase(name.c_str(), "utf-32")) e.flags |= ENC_UTF32_SOURCE;

    // Adds the bits for the kind of encoding to e.flags; an unknown name ends here, before iconv
    // is asked. The null pointer stands where the output side asks for a SAS encoding id.
    if (!enc_classify(env, name.c_str(), &e.flags, nullptr)) {
        send_message(env, kMsgErrors, "%s%s\"%s\"%s", "Error:\t", "Requested encoding ", name.c_str(),
                    " is not supported by this version of Korrapin");
        return -1;
    }

    std::string target = with_policy_suffix("UTF-8", encoding_policy(env));
    e.converter = enc_iconv_open(target.c_str(), name.c_str());
    if (e.converter == kConverterFailed) {
        target = lower(target);
        std::string copy = lower(name);
        // A second try for iconv libraries that know cp1252 but not windows-1252. name is changed
        // along with it, so the messages and from_name show the name that was really tried. A name
        // without windows- is not tried again.
        if (windows_to_cp(copy)) {
            name = copy;
            e.converter = enc_iconv_open(target.c_str(), name.c_str());
        }
    }
    if (e.converter == kConverterFailed) {
        send_message(env, kMsgErrors, "%s%s%s%s", "Error:\t", "Input file encoding ", name.c_str(),
                    " could not be set");
        return -1;
    }
    // Stored only once the converter is open, because a matching from_name makes the next call
    // return early as if all were ready.
    replace_text(e.from_name, name.c_str());
    replace_text(e.to_name, target.c_str());
    send_diagnostic(env, "%s<%s:[%s] %s>", "LIB: ", "Input file encoding", name.c_str(), "will be used");
    return 0;
}

namespace {

// The session encoding of database outputs. The driver block's own parameters belong to the
// database layer; without a block the default (UTF-16LE) applies.
void choose_database_encoding(Environment *env) {
    TransferState &t = env->transfer;
    // A forced encoding is kept only together with a driver block; without one it is replaced by
    // UTF-16LE as well.
    if (env->output_driver != nullptr && t.forced_output_encoding != nullptr) {
        send_message(env, kMsgInfo, "%s%s[%s]%s", "Info:\t", "User has set the session encoding ",
                    t.forced_output_encoding, "to write to the output database.");
        return;
    }
    t.forced_output_encoding = const_cast<char *>(kUtf16Le);
    send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "Session encoding was not defined, the default encoding (",
                kUtf16Le, ") has been set for writing to the output database");
}

// Most of these ids are also in format_encodes_output, so a call with ENC_FROM_ENTRY returns
// before UTF-8 is forced for them. The exceptions 60, 84, 89 and 90 are forced on every call.
bool forces_utf8_output(int id) {
    switch (id) {
        case 60: case 59: case 57: case 48: case 54: case 66: case 67: case 76: case 89: case 84: case 86: case 90:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Returns 0 when output slot 0 is ready or not needed, -1 when the encoding is not supported and
// -2 when iconv cannot open a converter for it.
int enc_open_output(Environment *env, uint32_t requested) {
    TransferState &t = env->transfer;
    Encoder &e = t.output_encoders[0];
    const int id = t.output_format_id;
    const int64_t old_version = env->option_slots[kSlotWriteOldVersion];

    if (requested & ENC_FROM_ENTRY) {
        lib_log(env, "Output file encoder is allocated from entrypoint.");
        if (format_encodes_output(env, id)) {
            enc_close_output(env);
            return 0;
        }
        if (id == kFmtStata && old_version != 0 && (old_version & 0xff) == 13) {
            enc_close_output(env);
            return 0;
        }
    }
    if (requested & ENC_FROM_MODULE) lib_log(env, "Output file encoder is re-allocated allocated from module.");

    if (id == kFmtAccess || id == kFmtAccess2007 || id == kFmtDatabase) choose_database_encoding(env);
    if (forces_utf8_output(id)) {
        t.forced_output_encoding = const_cast<char *>("utf-8");
        if (requested & ENC_FOR_PREPASS)
            send_message(env, kMsgInfo, "%sThe output user defined encoding will be ignored, optimization uses UTF-8 output encoding.", "Info:\t");
        else
            send_message(env, kMsgInfo, "%sThe user defined encoding will be ignored, the output file will be written in UTF-8 encoding.", "Info:\t");
    }
    // For Stata only the low byte of old_version counts: 14 or more means UTF-8, and 0 does so
    // when stata_release is 0 too. With 13 nothing is forced here, and the choice below falls to
    // the user's name or WINDOWS-1252. SPSS files use UTF-8 from version 16 on and when no old
    // version is asked for.
    if ((id == kFmtSpssSystem && (old_version == 0 || old_version >= 16)) ||
        (id == kFmtStata && ((old_version & 0xff) >= 14 || ((old_version & 0xff) == 0 && t.stata_release == 0))))
        t.forced_output_encoding = const_cast<char *>("utf-8");

    std::string name;
    bool is_default = false;
    // The order of the branches is the precedence: a forced encoding, the Paradox rule, the user's
    // name, the format's own default, the system charset. Paradox stands before the user's name
    // because it has to override a request for UTF-8.
    if (t.forced_output_encoding != nullptr) {
        name = t.forced_output_encoding;
    } else if (id == kFmtParadox && (t.output_encoding_name == nullptr || contains_65001(t.output_encoding_name) ||
                                     same(t.output_encoding_name, "utf-8"))) {
        // A Paradox header names the DOS or Windows code page of its texts and has none for
        // UTF-8: without such a code page the header says 850 and the texts are converted to it.
        name = "CP850";
    } else if (t.output_encoding_name != nullptr) {
        name = t.output_encoding_name;
    } else if (id == kFmtStata) {
        // Stata 13 and older name no encoding: their readers (Stata, pandas, haven, readstata13,
        // foreign) take the texts as Windows Latin-1.
        name = "WINDOWS-1252";
    } else if (id == kFmtLotus) {
        // A WK1 file names no code page: Gnumeric and LibreOffice read its texts as DOS code page 850.
        name = "CP850";
    } else if (id == kFmtQuattro) {
        // Nor does a WQ1 file: Quattro for DOS wrote code page 437, and LibreOffice reads it so.
        name = "CP437";
    } else if (id == kFmtExcel2) {
        // An Excel 2 worksheet names its code page in a CODEPAGE record, but Gnumeric reads every
        // BIFF2 text as Windows Latin-1 and LibreOffice knows no UTF-8 code page in BIFF2.
        name = "WINDOWS-1252";
    } else if (writes_dbase3_table(id)) {
        // A dBASE table names its code page in the language driver byte, which has no value for
        // UTF-8: code page 850 is the one every reader takes (dbfread, python dbf and Gnumeric
        // by the byte, LibreOffice whatever the byte says).
        name = "CP850";
    } else if (id == kFmtMinitab || id == kFmtMinitab12) {
        // Minitab worksheets up to release 13 name no code page: Minitab for Windows wrote, and
        // reads, the Windows one.
        name = "WINDOWS-1252";
    } else if (id == kFmtEpiInfo) {
        // Epi Info data files name no code page: Epi Info for DOS wrote code page 437, and the
        // reader takes such files as it (a field's width then counts characters and bytes alike).
        name = "CP437";
    } else if (id == kFmtSystat) {
        // Nor do SYSTAT files before version 12: SYSTAT for Windows wrote the Windows code page,
        // and the reader takes such files as it.
        name = "WINDOWS-1252";
    } else {
        name = enc_system_charset();
        is_default = true;
    }
    if (contains_65001(name.c_str())) name = "utf-8";
    send_diagnostic(env, "%s<%s%s> encoding", "LIB: ", "Output file encoder [0] will use ", name.c_str());
    // A user who names system gets the system charset for any format not forced above, Paradox
    // included, since a name that is set keeps the format defaults from being reached.
    if (is_default_name(name.c_str())) {
        name = enc_system_charset();
        is_default = true;
    }
    send_diagnostic(env, "%s<%s%s> encoding", "LIB: ", "Output file encoder [1] will use ", name.c_str());

    // Only the name is compared here, not the requested bits as on the input side, so a call that
    // differs in its bits alone keeps the open encoder and its flags.
    if (e.to_name != nullptr && same(e.to_name, name.c_str())) {
        send_diagnostic(env, "%s<%s:[%s]>", "LIB: ", "The required encoder has been already allocated, let's use it",
                    name.c_str());
        return 0;
    }
    // Closing an open converter clears the flags as well. A slot that served UTF-8 has no
    // converter and skips this, so its old bits are still there for the mask below to remove.
    if (e.converter != nullptr) enc_close_output(env);
    if (is_default)
        send_message(env, kMsgInfo, "%s%s[%s]%s", "Info:\t", "Default encoding ", name.c_str(),
                    " will be used for conversion of the output file.");

    // Requested bits accumulate over reopenings, but the bits that describe the previous name
    // (its class, no converter, UTF-16 target) would misdescribe the new one.
    e.flags &= ~(ENC_SINGLE_BYTE | ENC_MULTIBYTE | ENC_UNICODE | ENC_DEFAULT | ENC_NO_CONVERTER | ENC_UTF16_TARGET);
    e.flags |= ENC_OUTPUT_AREA | requested;
    e.requested_flags = requested;
    const bool sas = id == kFmtSas7 || id == kFmtSas7Alt;
    // A SAS output in UTF-8 must not return yet: enc_classify still has to supply the encoding id
    // that the dataset is marked with.
    if (same(name.c_str(), "utf-8") && !sas) {
        e.flags |= ENC_NO_CONVERTER | ENC_UNICODE;
        replace_text(e.to_name, "UTF-8");
        return 0;
    }
    if (starts_with_nocase(name.c_str(), "utf-16")) e.flags |= ENC_UTF16_TARGET;

    int32_t sas_id = -1;
    if (!enc_classify(env, name.c_str(), &e.flags, &sas_id)) {
        send_message(env, kMsgErrors, "%s%s\"%s\"%s", "Error:\t", "Requested encoding ", name.c_str(),
                    " is not supported by this version of Korrapin");
        return -1;
    }
    if (sas) {
        // Not fatal: the dataset is marked with id 0 and the text is still written in the
        // requested encoding, which the warning tells the user.
        if (sas_id == -1) {
            send_message(env, kMsgWarnings, "%s%s%s%s%s%s", "Warning:",
                        "There is no appropriate SAS encoding that corresponds to ", name.c_str(),
                        ".\n\tThe output SAS dataset will be marked as one using system default encoding,\n\twith all "
                        "character data presented in ",
                        name.c_str(), " encoding.");
            sas_id = 0;
        }
        env->option_slots[kSlotSasOutputCodePage] = sas_id;
        // A SAS output whose encoding is classed as Unicode is written in UTF-8 instead, whatever
        // form was asked for. The id stored just before is still the one found for the requested
        // name.
        if (e.flags & ENC_UNICODE) name = "UTF-8";
        if (same(name.c_str(), "utf-8")) {
            // The dataset is written in UTF-8: nothing to convert.
            e.flags |= ENC_NO_CONVERTER | ENC_UNICODE;
            // The bit was set from the requested name, UTF-16LE for instance, and would be wrong
            // now that the text stays UTF-8.
            e.flags &= ~ENC_UTF16_TARGET;
            replace_text(e.to_name, "UTF-8");
            return 0;
        }
    }

    std::string target = with_policy_suffix(name.c_str(), encoding_policy(env));
    e.converter = enc_iconv_open(target.c_str(), "utf-8");
    if (e.converter == kConverterFailed) {
        target = lower(target);
        std::string cp = target;
        // Only the open call sees the cp form; to_name later receives the lower-case windows-
        // form. With no policy suffix that still matches the user's windows-1252 on the next call,
        // so the converter is reused.
        if (windows_to_cp(cp)) e.converter = enc_iconv_open(cp.c_str(), "utf-8");
    }
    if (e.converter == kConverterFailed) {
        send_message(env, kMsgErrors, "%s%s%s%s", "Error:\t", "Output file encoding ", name.c_str(),
                    " could not be set.");
        return -2;
    }
    send_diagnostic(env, "%s<%s:[%s] %s>", "LIB: ", "Output file encoding", name.c_str(), "will be used.");
    replace_text(e.to_name, target.c_str());
    replace_text(e.from_name, "utf-8");
    // On an output slot this bit goes with the UTF-8 source and not with the target, as in
    // enc_open_aux: an output to CP850 carries it too.
    e.flags |= ENC_UNICODE;
    return 0;
}

// Opens a converter between two named encodings in any slot and returns 0 or -1. It does not look
// for a matching open converter: one already in the slot is released and opened anew.
int enc_open_aux(Environment *env, int area, int index, const char *from_name, const char *to_name) {
    Encoder *e = enc_slot(env, area, index);
    if (e == nullptr || from_name == nullptr || to_name == nullptr) return -1;
    // Which area the slot really lies in decides the flags (an index past its area names the next).
    const int flat = (area == kInputArea ? 0 : area == kOutputArea ? 5 : 9) + index;
    // Output index 4 lies at position 9 and is thus an auxiliary slot, which gets neither area
    // flag. The messages below still follow the area the caller named.
    const int real_area = flat < 5 ? kInputArea : flat < 9 ? kOutputArea : kAuxArea;
    if (e->has_converter()) e->release();
    if (real_area == kInputArea) e->flags |= ENC_INPUT_AREA;
    else if (real_area == kOutputArea) e->flags = ENC_OUTPUT_AREA;

    const char *side = area == kInputArea ? " will be used for the auixliary input encoder"
                                          : " will be used for the auixliary output encoder";
    std::string from = contains_65001(from_name) ? "utf-8" : from_name;
    std::string to = contains_65001(to_name) ? "utf-8" : to_name;
    if (is_default_name(from.c_str())) {
        from = enc_system_charset();
        send_message(env, kMsgInfo, "%s%s[%s]%s[%d].", "Info:\t", "Default input encoding ", from.c_str(), side,
                    index);
    }
    if (is_default_name(to.c_str())) {
        to = enc_system_charset();
        send_message(env, kMsgInfo, "%s%s[%s]%s[%d].", "Info:\t", "Default output encoding ", to.c_str(), side,
                    index);
    }
    // No policy suffix is added here, unlike in slot 0, so to_name holds the plain name.
    e->converter = enc_iconv_open(to.c_str(), from.c_str());
    const char *who = area == kInputArea ? "Auxiliary input encoder for " : "Auxiliary output encoder for ";
    if (e->converter == kConverterFailed) {
        send_message(env, kMsgErrors, "%s%s%s/%s%s", "Error:\t", who, from.c_str(), to.c_str(),
                    " converter could not be open.");
        return -1;
    }
    if (!from.empty()) replace_text(e->from_name, from.c_str());
    if (!to.empty()) replace_text(e->to_name, to.c_str());
    send_diagnostic(env, "%s<%s%d%s%s/%s%s>", "LIB: ",
                area == kInputArea ? "Auxiliary input encoder[" : "Auxiliary output encoder[", index, "] for ", from.c_str(),
                to.c_str(), " converter was opened.");
    if (real_area != kInputArea && same(e->from_name, "utf-8")) e->flags |= ENC_UNICODE;
    return 0;
}

int enc_open_converter(Environment *env, const char *from_name, const char *to_name, void **converter) {
    *converter = nullptr;
    // The result was set to null before this check, so converter itself must not be null, and
    // after any -1 the caller finds null there rather than kConverterFailed. On success the caller
    // owns the converter and ends it with enc_iconv_close; no slot keeps track of it.
    if (env == nullptr || from_name == nullptr || to_name == nullptr) return -1;
    std::string from = from_name, to = to_name;
    if (is_default_name(from_name)) {
        from = enc_system_charset();
        send_message(env, kMsgInfo, "%s%s[%s]%s", "Info:\t", "Default input  encoding ", from.c_str(),
                    " will be used");
    }
    if (is_default_name(to_name)) {
        to = enc_system_charset();
        send_message(env, kMsgInfo, "%s%s[%s]%s", "Info:\t", "Default output encoding ", to.c_str(),
                    " will be used");
    }
    void *h = enc_iconv_open(to.c_str(), from.c_str());
    if (h == kConverterFailed) {
        send_message(env, kMsgErrors, "%s%s%s/%s%s", "Error:\t", "Auxiliary input encoder for ", from.c_str(),
                    to.c_str(), " converter could not be opened.");
        return -1;
    }
    *converter = h;
    return 0;
}

}  // namespace kr

using namespace kr;

// ---- Exports ------------------------------------------------------------------------------------

extern "C" KR_API void *KR_OpenEncoder(int handle, const char *from_name, const char *to_name) {
    // The return code of enc_open_converter can be dropped because a failed opening leaves
    // converter null, which is what the caller gets.
    Environment *env = env_lookup(handle);
    if (env == nullptr || from_name == nullptr || to_name == nullptr) return nullptr;
    void *converter = nullptr;
    enc_open_converter(env, from_name, to_name, &converter);
    return converter;
}

extern "C" KR_API int KR_CloseEncoder(int handle, void *converter) {
    // The handle is only checked for existence. The converter is not tied to it, and the caller
    // must not use or close the converter again afterwards.
    if (env_lookup(handle) == nullptr || converter == nullptr) return -1;
    enc_iconv_close(converter);
    return 0;
}

extern "C" KR_API int KR_EncodeData(int handle, void *converter, const char *input, int input_length, char *output,
                                    int output_size, int *error_kind) {
    Environment *env = env_lookup(handle);
    if (env == nullptr || converter == nullptr || input == nullptr || output == nullptr || error_kind == nullptr)
        return -1;
    *error_kind = 0;
    // enc_convert_fixed takes the address of the output pointer, so it is given a local copy.
    unsigned char *cell = reinterpret_cast<unsigned char *>(output);
    return guarded(env, -1, [&] {
        return enc_convert_fixed(env, converter, reinterpret_cast<const unsigned char *>(input), input_length, &cell,
                                 output_size, error_kind, nullptr);
    });
}

// This export and those after it take the Environment pointer itself, where the ones above take a
// handle that env_lookup resolves. Only null is tested, so the caller must pass a live
// Environment.
extern "C" KR_API void *KR_PoolAlloc(void *environment, uint32_t size, int zero_fill, int32_t tag) {
    auto *env = static_cast<Environment *>(environment);
    if (env == nullptr) return nullptr;
    void *memory = nullptr;
    guarded(env, -1, [&] {
        // The result leaves the callback through memory, which stays null if mem_alloc does not
        // return normally.
        memory = mem_alloc(env, size, zero_fill, tag);
        return 0;
    });
    return memory;
}

extern "C" KR_API void *KR_NewVariable(void *environment, void *previous) {
    auto *env = static_cast<Environment *>(environment);
    if (env == nullptr) return nullptr;
    Variable *v = nullptr;
    guarded(env, -1, [&] {
        v = var_list_append(env, static_cast<Variable *>(previous));
        return 0;
    });
    return v;
}

extern "C" KR_API int KR_OpenEncoderEx(void *environment, int direction, uint32_t flags, int index,
                                       const char *from_name, const char *to_name) {
    auto *env = static_cast<Environment *>(environment);
    if (env == nullptr) return -1;
    return guarded(env, -1, [&] {
        // Index 0 is the main encoder: direction 1 opens the input, any other value the output,
        // and the two names are not read because the encoding comes from the settings in env. For
        // other indexes direction is passed on as the area, the names are required and flags is
        // not used.
        if (index == 0) return direction == 1 ? enc_open_input(env, flags) : enc_open_output(env, flags);
        return enc_open_aux(env, direction, index, from_name, to_name);
    });
}

extern "C" KR_API int KR_TranscodeEx(void *environment, void *encoder, const char *input, int length, void *output,
                                     int allocate, int max_output, int trim, int growth, const char *error_prefix,
                                     int variable_number, int record_number, uint32_t *error_counter) {
    auto *env = static_cast<Environment *>(environment);
    if (env == nullptr) return -1;
    // Only a place for enc_transcode to write to; the value is not handed on to the caller.
    int kind = 0;
    return guarded(env, -1, [&] {
        // encoder has to be an Encoder slot, not the bare converter that KR_OpenEncoder returns.
        return enc_transcode(env, static_cast<Encoder *>(encoder), reinterpret_cast<const unsigned char *>(input), length,
                             output, 0, allocate, max_output, trim, growth, 0, &kind, error_prefix, variable_number,
                             record_number, error_counter);
    });
}

// Mirrors KR_OpenEncoderEx in how direction and index choose the slot, but a null environment
// gives 0 here and not -1: there is nothing to close.
extern "C" KR_API int KR_CloseEncoderEx(void *environment, int direction, int index) {
    auto *env = static_cast<Environment *>(environment);
    if (env == nullptr) return 0;
    if (index == 0) return direction == 1 ? enc_close_input(env) : enc_close_output(env);
    return enc_close(env, direction, index);
}
