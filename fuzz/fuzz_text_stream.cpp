// The text input stream and the transcoder over arbitrary bytes. The first byte chooses the
// encoding named at opening, the quote character, the quoted-newline policy and the error policy;
// the rest is the file. Every line handed out must be valid UTF-8 of the length reported, and a
// failure must come back as a fatal error, never a crash. Each line is then split into fields
// twice, in 16-byte blocks and byte by byte, which must give the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "korrapin.h"
#include "formats/text/text_parse.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/text_input_stream.h"
#include "platform/transcoder.h"

namespace {

const char *const kEncodings[] = {nullptr, "UTF-8", "ISO-8859-1", "SHIFT_JIS", "UTF-16LE", "CP65001", "EUC-KR", "KOI8-R"};

void check_utf8(const char *text, uint32_t length) {
    if (std::strlen(text) != length) std::abort();
    if (kr::utf8_fit_bytes(text, static_cast<int32_t>(length)) != static_cast<int32_t>(length)) std::abort();
}

// The fields of a line, their quoted flags and delimiters, each field ended by a NUL.
std::string split_fields(kr::Environment *env, const char *text, uint32_t length, bool blocks) {
    std::vector<char> line(text, text + length);
    line.push_back('\0');
    char *pos = line.data();
    char *end = line.data() + length;
    std::string out;
    while (pos < end) {
        char *field = pos;
        int32_t quoted = 0;
        bool delimited = false;
        char *next = kr::txt_next_field_ex(env, &field, &quoted, &delimited, blocks ? end : nullptr);
        if (next <= pos && !delimited) std::abort();  // every field moves forward
        pos = next;
        out += field;
        out += '\0';
        out += static_cast<char>('0' + quoted + 2 * (delimited ? 1 : 0));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    const uint8_t control = data[0];
    env->option_slots[kr::kSlotEncErrors] = (control & 0x40) ? 0 : 1;
    env->option_slots[kr::kSlotEncSubChar] = '_';
    env->option_slots[kr::kSlotEncErrorLimit] = (control & 0x80) ? 3 : -1;
    env->option_slots[kr::kSlotQuotedNl] = (control >> 3) % 3;
    env->option_slots[kr::kSlotQuotedNlLimit] = 2;
    env->option_slots[kr::kSlotAsciiNlSubst] = ' ';

    kr::FileObject *file = kr::fobj_open_memory(env, data + 1, static_cast<int64_t>(size - 1), "fuzz");
    kr::TextInputStream *s = kr::tstream_open(env, file, kEncodings[control & 7], 0);
    if (s != nullptr) {
        if (control & 0x20) kr::tstream_set_quote(s, '"');
        env->text_options.input_quote = (control & 0x20) ? '"' : '\'';
        env->text_options.input_delimiter = (control & 0x10) ? '\t' : ',';
        kr::tstream_enable_nl_limit(s, 1);
        for (int pass = 0; pass < 2; ++pass) {
            for (;;) {
                const char *text = nullptr;
                uint32_t length = 0;
                int rc = kr::guarded(env, -2, [&] { return kr::tstream_read_line(s, &text, &length); });
                if (rc != 1) break;
                check_utf8(text, length);
                if (split_fields(env, text, length, true) != split_fields(env, text, length, false)) std::abort();
            }
            kr::tstream_rewind(s);
        }
        kr::tstream_close(s, 1);
    }
    kr::fobj_close(file);

    // The same bytes as one string through the input encoder.
    kr::Encoder &e = env->transfer.input_encoders[2];
    if (kr::enc_open_aux(env, kr::kInputArea, 2, kEncodings[1 + control % 7], "UTF-8") == 0) {
        unsigned char out[256];
        int kind = 0;
        const int32_t n = size - 1 > 200 ? 200 : static_cast<int32_t>(size - 1);
        int32_t got = 0;
        int rc = kr::guarded(env, -2, [&] {
            got = kr::enc_transcode(env, &e, data + 1, n, out, 0, 0, 255, 0, 1, 0, &kind, "fuzz", 1, 1, nullptr);
            return 0;
        });
        if (rc == 0) {
            if (got < 0 || got > 255) std::abort();
            out[got] = 0;
            if (std::memchr(out, 0, static_cast<size_t>(got)) == nullptr) check_utf8(reinterpret_cast<char *>(out), got);
        }
        kr::enc_close(env, kr::kInputArea, 2);
    }
    kr::release_transfer(env);
    return 0;
}
