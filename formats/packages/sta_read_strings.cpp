// Statistica 7+ strings as the reader meets them: the three length-prefixed forms, rich text, and
// the encoder each text's character set chooses. Plain texts and texts of the default set go
// through the main input encoder; every other set named by rich text gets an auxiliary input
// encoder of its own (input slots 1 and 2), at most two per file. Slot 4 decodes the UTF-16LE
// values of properties.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/environment.h"
#include "core/messages.h"
#include "formats/packages/sta_layout.h"
#include "formats/packages/sta_read_internal.h"
#include "formats/packages/sta_rtf.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr::sta {

namespace {

constexpr int kWideSlot = 4;
constexpr int32_t kWideMaxOutput = 32767;

int64_t bytes_left(const Statistica7InputState &s) {
    const int64_t at = fobj_tell64(s.file);
    if (at < 0 || at > s.file_length) return 0;
    return s.file_length - at;
}

// The length of a string's text, from the file: a short string's byte (255: a signed 16-bit
// length follows) or a long string's u32, whose low 16 bits count. Codes for a short length
// field; a negative length is never a length.
int32_t read_length(Statistica7InputState &s, bool long_form, int32_t *n, int32_t short_byte, int32_t short_16,
                    int32_t short_32) {
    unsigned char b[4];
    if (long_form) {
        if (!read_exact(s, b, 4)) return short_32;
        *n = static_cast<int16_t>(get_u32_le(b) & 0xFFFF);
        return 0;
    }
    if (!read_exact(s, b, 1)) return short_byte;
    *n = b[0];
    if (b[0] == kShortLengthEscape) {
        if (!read_exact(s, b, 2)) return short_16;
        *n = get_i16(b, 0);
    }
    return 0;
}

}  // namespace

bool read_exact(Statistica7InputState &s, void *destination, int64_t n) {
    auto *out = static_cast<unsigned char *>(destination);
    while (n > 0) {
        const auto step = static_cast<int32_t>(std::min<int64_t>(n, 1 << 30));
        if (fobj_read(s.file, out, step) != step) return false;
        out += step;
        n -= step;
    }
    return true;
}

bool skip_exact(Statistica7InputState &s, int64_t n) {
    if (n < 0 || n > bytes_left(s)) return false;
    if (n == 0) return true;
    if (n <= 512) {
        unsigned char scratch[512];
        return read_exact(s, scratch, n);
    }
    const int64_t at = fobj_tell64(s.file);
    return at >= 0 && fobj_seek64(s.file, at + n, SEEK_SET) == at + n;
}

int32_t sta_read_string(Statistica7InputState &s, int32_t *length, bool long_form) {
    *length = 0;
    s.text.assign(1, '\0');
    int32_t n = 0;
    if (int32_t code = read_length(s, long_form, &n, kErrLengthByte, kErrLengthShort, kErrLengthShort); code != 0)
        return code;
    if (n < 0) return kErrTextShort;
    // A long string's text is followed by a zero byte, which is read with it.
    const int32_t stored = long_form ? n + 1 : n;
    if (stored == 0) return 0;
    s.text.resize(static_cast<size_t>(stored) + 1);
    if (!read_exact(s, s.text.data(), stored)) {
        s.text.assign(1, '\0');
        return kErrTextShort;
    }
    s.text[static_cast<size_t>(stored)] = '\0';
    size_t used = strnlen(s.text.data(), static_cast<size_t>(stored));
    while (used > 0 && s.text[used - 1] == ' ') --used;
    s.text[used] = '\0';
    *length = static_cast<int32_t>(used);
    return 0;
}

int32_t sta_skip_string(Statistica7InputState &s, bool long_form) {
    int32_t n = 0;
    if (int32_t code = read_length(s, long_form, &n, kErrSkipLengthByte, kErrSkipLength16, kErrSkipLong); code != 0)
        return code;
    if (n < 0) return kErrTextShort;
    return skip_exact(s, long_form ? int64_t{n} + 1 : n) ? 0 : kErrSkipSeek;
}

int32_t sta_read_wide_string(Environment *env, Statistica7InputState &s, std::string &out) {
    out.clear();
    unsigned char b[4];
    if (!read_exact(s, b, 4)) return kErrLengthShort;
    const int32_t n = static_cast<int16_t>(get_u32_le(b) & 0xFFFF);
    if (n < 0) return kErrTextShort;
    if (n == 0) return 0;
    std::vector<unsigned char> bytes(static_cast<size_t>(n));
    if (!read_exact(s, bytes.data(), n)) return kErrTextShort;
    TransferState &t = env->transfer;
    if (!s.wide_decoder_open) {
        if (enc_open_aux(env, kInputArea, kWideSlot, "UTF-16LE", "UTF-8") != 0) return kErrWideDecoder;
        s.wide_decoder_open = true;
    }
    auto convert = [&](Encoder *encoder) {
        char *result = nullptr;
        int kind = kEncOk;
        const int32_t m = enc_transcode(env, encoder, bytes.data(), n, &result, 0, 1, kWideMaxOutput, 0, 1, 0, &kind,
                                        "Error encoding input string, ", -1, -1,
                                        &t.encoding_error_counts[kCountInputRecords]);
        if (result != nullptr && m > 0) out.assign(result, static_cast<size_t>(m));
    };
    convert(&t.input_encoders[kWideSlot]);
    if (out.empty()) convert(&t.input_encoders[0]);
    return out.empty() ? -1 : 0;
}

AuxCharset *sta_find_aux_encoder(Statistica7InputState &s, int32_t charset) {
    for (int i = 0; i < s.aux_count; ++i)
        if (s.aux[i].charset == charset) return &s.aux[i];
    return nullptr;
}

DecodedText sta_decode_string(Environment *env, Statistica7InputState &s, int32_t length, int32_t *code) {
    TransferState &t = env->transfer;
    DecodedText d{s.text.data(), length, &t.input_encoders[0]};
    if (*code != 0) return d;
    int32_t charset = -1, parts = -1;
    s.decoded.clear();
    if (sta_parse_rich_text(s.text.data(), static_cast<size_t>(length), s.decoded, &charset, &parts)) {
        size_t n = s.decoded.size();
        while (n > 0 && s.decoded[n - 1] == ' ') --n;
        s.decoded.resize(n);
        d.text = s.decoded.c_str();
        d.length = static_cast<int32_t>(n);
    }
    if (parts > 1)
        send_message(env, kMsgErrors, "%s%s", "Error:\t",
                     "The string consists of two or more parts using different encodings which can lead to encoding "
                     "errors.");
    if (charset == -1 || charset == 1) return d;
    if (AuxCharset *entry = sta_find_aux_encoder(s, charset)) {
        d.encoder = &t.input_encoders[1 + (entry - s.aux)];
        return d;
    }
    if (s.aux_count >= 2) {
        // No slot is left: the main encoder converts it, so that no unconverted bytes leave.
        send_message(env, kMsgErrors, "%s%s", "Error:\t",
                     "There is more than 2 different encoding in the file some strings may be corrupted due to "
                     "invalid character encoding.");
        return d;
    }
    const char *name = sta_charset_encoding(charset);
    if (name == nullptr) {
        if (t.input_encoding_name != nullptr && t.input_encoding_name[0] != '\0') {
            name = t.input_encoding_name;
            send_message(env, kMsgWarnings, "%s%s [0x%02X] %s", "Warning:", "The encoding ", charset,
                         "found in the file was not recognized, will use the user defined encoding instead.");
        } else {
            name = enc_system_charset();
            send_message(env, kMsgWarnings, "%s%s [0x%02X] %s", "Warning:", "The encoding ", charset,
                         "found in the file was not recognized, will use the current codepage/locale instead.");
        }
    }
    AuxCharset &entry = s.aux[s.aux_count];
    const int slot = s.aux_count + 1;
    if (enc_open_aux(env, kInputArea, slot, name, "UTF-8") != 0) {
        *code = kErrAuxEncoder;
        return d;
    }
    entry.charset = charset;
    entry.encoding = name;
    ++s.aux_count;
    d.encoder = &t.input_encoders[slot];
    return d;
}

}  // namespace kr::sta
