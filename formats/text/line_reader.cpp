#include "formats/text/line_reader.h"

#include <strings.h>

#include <cstring>

#include "core/errors.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/text_input_stream.h"
#include "platform/transcoder.h"

namespace kr {

void TextStreamCloser::operator()(TextInputStream *stream) const { tstream_close(stream, 1); }

namespace {

// The raw capacity when the line width is 0 (a block whose settings were never made).
constexpr int32_t kRawCapacityWithoutWidth = 65355;
// A line longer than this (a file without line ends, or an unmatched quote swallowing the rest)
// is refused before it exhausts memory; four times it must fit the 32-bit line width.
constexpr size_t kRawLineLimit = 16u << 20;

// Doubles a raw line's buffer, up to the limit; a line that long is taken for a stray quote.
void grow_raw_line(Environment *env, std::vector<unsigned char> &buffer) {
    const size_t bigger = buffer.empty() ? 256 : buffer.size() * 2;
    if (bigger > kRawLineLimit)
        raise_fatal_error(env, "Out of memory for ASCII linebuffer - Check for unescaped quotes (1)", nullptr);
    try {
        buffer.resize(bigger);
    } catch (const std::bad_alloc &) {
        raise_fatal_error(env, "Out of memory for ASCII linebuffer - Check for unescaped quotes (1)", nullptr);
    }
}
constexpr int kCtrlZ = 26;

bool getc_ended(const FileObject *f, int32_t c) { return c < 0 || (f->error_bits & kFileErrorGetc) != 0; }

// The character the encoding gives the single byte 0x5C, or 0 when that byte alone does not
// convert (UTF-16 and UTF-32 need more bytes; stateful encodings may refuse it).
int32_t probe_backslash(void *converter) {
    const unsigned char byte = 0x5C;
    const unsigned char *in = &byte;
    int32_t in_left = 1;
    unsigned char out[8] = {};
    unsigned char *out_pos = out;
    int32_t out_left = sizeof out - 1;
    const int64_t r = enc_iconv(converter, &in, &in_left, &out_pos, &out_left, false);
    enc_iconv(converter, nullptr, nullptr, nullptr, nullptr, true);  // back to the initial state
    if (r < 0 || in_left != 0 || out_pos == out) return 0;
    const int length = static_cast<int>(out_pos - out);
    int count = length;
    const int32_t cp = utf8_decode_char(reinterpret_cast<const char *>(out), &count);
    return cp > 0 && count == length ? cp : 0;
}

// First use: the line encoder (auxiliary input slot 1) from the file's, the caller's or the
// system's encoding to UTF-8, and the raw-line buffer.
void open_line_encoder(Environment *env) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    Encoder &aux = t.input_encoders[1];
    const char *from = nullptr;
    if (t.file_input_encoding != nullptr && t.file_input_encoding[0] != '\0') {
        from = t.file_input_encoding;
        send_message(env, kMsgInfo, "%s%s[%s]%s", "Info:\t", "Encoding name ", from, " was obtained from the input file.");
    } else if (t.input_encoding_name != nullptr && t.input_encoding_name[0] != '\0') {
        from = t.input_encoding_name;
    } else {
        from = enc_system_charset();
    }
    if (!aux.has_converter() && enc_open_aux(env, kInputArea, 1, from, "UTF-8") != 0)
        raise_fatal_errorf(env,
                           "Required data transcoding from \"%s\" to \"UTF-8\" in not supported by the current version of "
                           "Korrapin",
                           from);
    t.input_encoders[0].flags |= ENC_PASS_THROUGH;
    aux.flags |= ENC_FIXED_BUFFER;
    const int32_t width = env->text_options.line_width;
    try {
        r.raw.resize(static_cast<size_t>(width > 0 ? width : kRawCapacityWithoutWidth));
    } catch (const std::bad_alloc &) {
        raise_fatal_errorf(env, "Some data could not be transcoded from \"%s\" to \"UTF-8\"", from);
    }
    // Where the probe fails the reader goes on without an alternative sign for the backslash; the
    // lines themselves still convert (or report their own errors).
    void *probe = nullptr;
    if (enc_open_converter(env, from, "UTF-8", &probe) == 0) {
        r.backslash_code_point = probe_backslash(probe);
        enc_iconv_close(probe);
    }
    r.line_encoder_ready = true;
}

void ensure_line_buffer(Environment *env, size_t width) {
    std::vector<char> &line = env->transfer.text_io.line;
    if (line.size() < width + 1) line.assign(width + 1, '\0');
}

}  // namespace

namespace {

// quote 0: a line ends at LF, CR or CR LF. Otherwise those bytes inside quote characters belong to
// the line (a comma-separated record whose quoted field holds line breaks), kept as they stand.
int read_raw(Environment *env, std::vector<unsigned char> &buffer, int32_t *length, int32_t quote) {
    FileObject *f = env->transfer.input_file;
    if (f == nullptr) return -1;
    f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
    size_t n = 0;
    bool any = false;
    bool quoted = false;
    for (;;) {
        int32_t c = fobj_getc(f);
        if (getc_ended(f, c)) {
            f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
            if (!any) return -1;
            break;
        }
        any = true;
        if (c == 0) continue;
        if (quote != 0 && c == quote) quoted = !quoted;
        if (c == '\n' && !quoted) break;
        if (c == '\r' && !quoted) {
            int32_t next = fobj_getc(f);
            if (getc_ended(f, next)) f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
            else if (next != '\n') fobj_ungetc(f, next);
            break;
        }
        if (n + 1 >= buffer.size()) grow_raw_line(env, buffer);
        buffer[n++] = static_cast<unsigned char>(c);
    }
    while (n > 1 && buffer[n - 1] == ' ') --n;
    if (buffer.empty()) buffer.resize(1);
    buffer[n] = 0;
    *length = static_cast<int32_t>(n);
    return 1;
}

// The fields of a delimited record as the field splitter reads them (formats/text/text_parse.cpp):
// a quote opens a quoted field only where a field starts (after blanks), and inside one a quote
// closes it only when blanks and then the delimiter or the line end follow; a doubled quote is a
// quote of the text and any other quote a character of it. A line end inside a quoted field is
// part of the field, replaced by substitute (kept as it stands when 0), and the record goes on
// with the next line. *joined counts the line ends taken so; first_line, the record's first
// line, names it when its quote never closes.
enum class FieldScan { start, unquoted, quoted, after_quote, after_quote_blanks };

int read_raw_record(Environment *env, std::vector<unsigned char> &buffer, int32_t *length, char delimiter,
                    char quote, int32_t substitute, int64_t first_line, int32_t *joined) {
    FileObject *f = env->transfer.input_file;
    *joined = 0;
    if (f == nullptr) return -1;
    f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
    const auto d = static_cast<unsigned char>(delimiter), q = static_cast<unsigned char>(quote);
    auto blank = [d](int32_t c) { return d != ' ' && (c == ' ' || (c == '\t' && d != '\t')); };
    size_t n = 0;
    bool any = false;
    FieldScan state = FieldScan::start;
    for (;;) {
        int32_t c = fobj_getc(f);
        if (getc_ended(f, c)) {
            f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
            if (!any) return -1;
            break;
        }
        any = true;
        if (c == 0) continue;
        if (c == '\n' || c == '\r') {
            if (state != FieldScan::quoted) {
                if (c == '\r') {
                    int32_t next = fobj_getc(f);
                    if (getc_ended(f, next)) f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
                    else if (next != '\n') fobj_ungetc(f, next);
                }
                break;
            }
            if (c == '\r' && substitute != 0) {
                // CR LF inside quotes is one line end and takes one substitute.
                const int32_t next = fobj_getc(f);
                if (getc_ended(f, next)) f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
                else if (next == '\n') c = '\n';
                else fobj_ungetc(f, next);
            }
            if (c == '\n') ++*joined;
            if (substitute != 0) c = substitute;
        } else if (c == d) {
            if (state != FieldScan::quoted) state = FieldScan::start;
        } else if (c == q) {
            switch (state) {
                case FieldScan::start: state = FieldScan::quoted; break;
                case FieldScan::quoted: state = FieldScan::after_quote; break;
                case FieldScan::after_quote: state = FieldScan::quoted; break;  // a doubled quote
                case FieldScan::after_quote_blanks: state = FieldScan::after_quote; break;
                case FieldScan::unquoted: break;
            }
        } else if (blank(c)) {
            if (state == FieldScan::after_quote) state = FieldScan::after_quote_blanks;
        } else if (state == FieldScan::start) {
            state = FieldScan::unquoted;
        } else if (state == FieldScan::after_quote || state == FieldScan::after_quote_blanks) {
            state = FieldScan::quoted;  // the quote was a character of the text
        }
        if (n + 1 >= buffer.size()) grow_raw_line(env, buffer);
        buffer[n++] = static_cast<unsigned char>(c);
    }
    // A quoted field that took a line end and never closed swallowed the lines after it: its
    // opening quote was a stray one, and the records it took cannot be told apart again.
    if (state == FieldScan::quoted && *joined > 0)
        raise_fatal_errorf(env,
                           "One or more character variables in your file contain unmatched string quote characters "
                           "starting from the line %lld. The  transfer will be canceled.",
                           static_cast<long long>(first_line));
    while (n > 1 && buffer[n - 1] == ' ') --n;
    if (buffer.empty()) buffer.resize(1);
    buffer[n] = 0;
    *length = static_cast<int32_t>(n);
    return 1;
}

}  // namespace

int txt_read_raw_line(Environment *env, std::vector<unsigned char> &buffer, int32_t *length) {
    return read_raw(env, buffer, length, 0);
}

int txt_read_raw_quoted_line(Environment *env, std::vector<unsigned char> &buffer, int32_t *length, int32_t quote) {
    return read_raw(env, buffer, length, quote);
}

namespace {

// The raw line of raw_length bytes in r.raw, transcoded into the environment's line buffer.
void transcode_line(Environment *env, int32_t raw_length, char **line, int32_t *length) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    TextOptions &o = env->text_options;
    if (o.line_width < 0) o.line_width = 0;
    if (raw_length > 0) {
        r.line_may_grow = 1;
        // Room for the worst growth of transcoding: four bytes of UTF-8 per input byte.
        const int64_t needed = static_cast<int64_t>(raw_length) * 4;
        if (needed > o.line_width) o.line_width = static_cast<int32_t>(needed);
    }
    ensure_line_buffer(env, static_cast<size_t>(o.line_width));

    int32_t n = 0;
    if (raw_length > 0) {
        int kind = 0;
        unsigned char *cell = reinterpret_cast<unsigned char *>(r.line.data());
        n = enc_transcode(env, &t.input_encoders[1], r.raw.data(), raw_length, &cell, 0, 0, o.line_width, 0, 0, 0,
                          &kind, "Error encoding input string, ", 0, static_cast<int>(r.line_counter),
                          &t.encoding_error_counts[kCountInputRecords]);
        if (kind > 1) {
            const char *from = t.input_encoders[1].from_name != nullptr ? t.input_encoders[1].from_name : "";
            raise_fatal_errorf(env, "Some data could not be transcoded from \"%s\" to \"UTF-8\" (-175).", from);
        }
        if (n < 0) n = 0;
        if (n > o.line_width) n = o.line_width;
    }
    r.line[static_cast<size_t>(n)] = '\0';
    *line = r.line.data();
    *length = n;
}

}  // namespace

int txt_read_line(Environment *env, char **line, int32_t *length) {
    TextIoState &r = env->transfer.text_io;
    if (!r.line_encoder_ready) open_line_encoder(env);
    int32_t raw_length = 0;
    if (txt_read_raw_line(env, r.raw, &raw_length) < 0) return -1;
    transcode_line(env, raw_length, line, length);
    return 1;
}

int txt_read_record_line(Environment *env, char **line, int32_t *length) {
    TextIoState &r = env->transfer.text_io;
    if (!r.line_encoder_ready) open_line_encoder(env);
    const TextOptions &o = env->text_options;
    const auto substitute = static_cast<int32_t>(env->option_slots[kSlotAsciiNlSubst]);
    int32_t raw_length = 0, joined = 0;
    if (read_raw_record(env, r.raw, &raw_length, o.input_delimiter, o.input_quote, substitute, r.lines_taken + 1,
                        &joined) < 0)
        return -1;
    r.lines_taken += 1 + joined;
    transcode_line(env, raw_length, line, length);
    return 1;
}

int txt_read_record_bytes(Environment *env, char *buffer, int32_t *length) {
    FileObject *f = env->transfer.input_file;
    const int32_t width = env->text_options.line_width;
    if (f == nullptr || width < 1) return -1;
    std::memset(buffer, ' ', static_cast<size_t>(width));
    // Without a record length a record is a line: bytes past the line width make it too long
    // (the rest of the line is passed over), never the start of a next record.
    int32_t record = option_number(env, 12);
    const bool fixed_length = record > 0;
    if (!fixed_length) record = INT32_MAX;
    f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
    int32_t position = 0;
    bool any = false;
    int result = 1;
    while (position < record) {
        int32_t c = fobj_getc(f);
        if (getc_ended(f, c)) {
            f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
            if (!any) return -1;
            break;
        }
        any = true;
        if (c == '\n') break;
        if (c == '\r' || c == kCtrlZ) continue;
        if (position >= width) {
            // The byte does not fit the line width; the rest of the record is passed over.
            result = -3;
            if (fixed_length) ++position;
            continue;
        }
        if (c != 0) buffer[position] = static_cast<char>(c);
        ++position;
    }
    *length = position > width ? width : position;
    return result;
}

int txt_check_data_bom(Environment *env, TextStreamPtr *slot) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    if (f == nullptr) return -1;
    TextStreamPtr probe(tstream_open(env, f, nullptr, 0));
    if (!probe) return -1;
    tstream_set_quote(probe.get(), env->text_options.input_quote);
    const Encoder &aux = t.input_encoders[1];
    const char *declared = aux.has_converter() && aux.from_name != nullptr ? aux.from_name : "UNKNOWN";
    int rc = tstream_detect_bom(env, probe.get(), f);
    if (rc != 0) {
        send_message(env, kMsgErrors,
                     "%sThe input data file cannot be transferred because BOM (Byte Order Mark) detection failed, error "
                     "code: %d. Is your file empty?",
                     "Error:\t", rc);
        return rc;
    }
    const bool prepass = t.optimize_state != nullptr && (t.input_encoders[0].flags & ENC_PREPASS);
    if (aux.has_converter() && (probe->flags & kStreamHasBom) && probe->encoding != nullptr &&
        ::strcasecmp(probe->encoding, declared) != 0 && !prepass)
        send_message(env, kMsgWarnings,
                     "%sThe encoding (%s) set by the schema file does not correspond with the actual encoding (%s) of the "
                     "input data file declared by its BOM (Byte Order Mark).",
                     "Warning:", declared, probe->encoding);
    if (slot != nullptr && *slot) {
        const uint32_t saved = (*slot)->data_start;
        if (saved > probe->data_start) probe->data_start = saved;
        probe->quote = (*slot)->quote;
        *slot = std::move(probe);
    }
    return 0;
}

}  // namespace kr
