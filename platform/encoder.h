// Encoders: the character-set conversions held in the environment.
//
// Text inside the library is UTF-8. The input encoder turns the input file's text into UTF-8, the
// output encoder turns UTF-8 into the output file's encoding, and auxiliary encoders serve modules
// that need a second or third conversion. The environment holds thirteen slots in one row: five of
// the input area (slot 0 the input encoder), four of the output area (slot 0 the output encoder) and
// four auxiliary ones. A slot is named by area (1 input, 2 output, other values auxiliary) and an
// index counted from the area's first slot; an index past its area's end names a slot of the next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

struct Environment;

// Encoder flag bits.
enum : uint32_t {
    ENC_SINGLE_BYTE = 0x1,               // name found in the single-byte table
    ENC_MULTIBYTE = 0x2,                 // found in the East-Asian table
    ENC_UNICODE = 0x4,                   // Unicode table; the transcoder reads the source as UTF-8
    ENC_DEFAULT = 0x8,                   // the name was "CHAR"
    ENC_KEEP_BLANKS = 0x10,              // input record strings keep their trailing blanks
    ENC_NO_CONVERTER = 0x20,             // the text needs no conversion here
    ENC_KEEP_INPUT_NAMES = 0x40,         // input names are not transcoded at dictionary time
    ENC_KEEP_OUT_VAR_LABELS = 0x100,     // output variable labels are not transcoded
    ENC_KEEP_OUT_VALUE_LABELS = 0x200,   // output value labels are not transcoded
    ENC_KEEP_RECORDS = 0x400,            // with ENC_NO_CONVERTER: input record strings kept as read
    ENC_KEEP_OUT_RECORDS = 0x800,        // output record strings are not encoded before writing
    ENC_DEFER_VAR_LABELS = 0x1000,       // input variable labels transcoded after dictionary reading
    ENC_DEFER_VALUE_LABELS = 0x2000,     // input value labels transcoded after dictionary reading
    ENC_FROM_MODULE = 0x4000,            // the open was asked for by a format module
    ENC_FROM_ENTRY = 0x8000,             // the open was asked for by a file-opening export
    ENC_UTF16_TARGET = 0x10000,          // output target is UTF-16
    ENC_UTF16_SOURCE = 0x20000,          // input text ends at the first zero 16-bit unit
    ENC_UTF32_SOURCE = 0x40000,          // input text ends at the first zero 32-bit unit
    ENC_PREPASS = 0x80000,               // the optimisation pre-pass is reading records
    ENC_FIXED_BUFFER = 0x100000,         // conversions go through the fixed-buffer routine
    ENC_INPUT_AREA = 0x200000,           // the slot is in the input area
    ENC_OUTPUT_AREA = 0x400000,          // the slot is in the output area
    ENC_PASS_THROUGH = 0x800000,         // text is copied unconverted although a converter is open
    ENC_RECORD_STRING = 0x2000000,       // one record string is being transcoded
    ENC_QUIET = 0x4000000,               // budget restored and nothing reported after each call
    ENC_NO_INFO = 0x8000000,             // no information messages about the input encoding
    ENC_WIDE_UNITS = 0x10000000,         // fewer than 4 bytes of output room counts as truncation
    ENC_LABEL_IS_UTF8 = 0x20000000,      // the input file label is already UTF-8
    ENC_FOR_PREPASS = 0x80000000u,       // output encoder opened for the pre-pass (wording only)
};

// A converter handle value that marks a failed open.
inline void *const kConverterFailed = reinterpret_cast<void *>(~uintptr_t{0});

struct Encoder {
    char *from_name = nullptr;  // owned
    char *to_name = nullptr;    // owned; carries "//IGNORE" / "//TRANSLATE" per the error policy
    uint32_t flags = 0;
    void *converter = nullptr;  // null none, kConverterFailed the last open failed, else open
    unsigned char *work_in = nullptr;
    int32_t work_in_size = 0;
    unsigned char *work_out = nullptr;
    int32_t work_out_size = 0;
    // The flags the opener was asked for, without the bits the library adds; the input opener keeps
    // an equal encoder by comparing these.
    uint32_t requested_flags = 0;
    // Characters the target lacks that the conversions so far wrote as look-alikes from the
    // transliteration table ("e" for "\u0119"); only ever raised, for callers that report them.
    uint32_t transliterated = 0;

    Encoder() = default;
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;
    Encoder(Encoder &&other) noexcept { take(other); }
    Encoder &operator=(Encoder &&other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~Encoder() { release(); }

    bool has_converter() const { return converter != nullptr && converter != kConverterFailed; }
    // Closes the converter and frees buffers and names; the slot becomes empty.
    void release();

private:
    void take(Encoder &other);
};

constexpr int kEncoderSlotCount = 13;
constexpr int kInputArea = 1;
constexpr int kOutputArea = 2;
constexpr int kAuxArea = 3;

// Option slots the encoding layer reads (option code c >= 64 lives in slot c - 48).
constexpr int kSlotWriteOldVersion = 29;     // write-old-ver: output file version
constexpr int kSlotSasOutputCodePage = 37;   // sas-output-code-page: SAS id of SAS outputs
constexpr int kSlotOnEncodingError = 66;     // on-encoding-error: 0 stop, 1 ignore, 2 translate
constexpr int kSlotEncErrors = 75;           // enc-errors: 1 sub, else stop
constexpr int kSlotEncSubChar = 76;          // enc-sub-char: the substitute byte
constexpr int kSlotEncErrorLimit = 77;       // enc-error-limit: the remaining error budget
constexpr int kSlotQuotedNl = 121;           // quoted-nl: 0 process, 1 warn, 2 stop
constexpr int kSlotQuotedNlLimit = 122;      // quoted-nl-limit
constexpr int kSlotAsciiNlSubst = 123;       // ascii-nl-subst: the substitute byte, 0 none

// The slot of (area, index), or null when it lies outside the row.
Encoder *enc_slot(Environment *env, int area, int index);

int enc_open_input(Environment *env, uint32_t requested);
int enc_open_output(Environment *env, uint32_t requested);
int enc_open_aux(Environment *env, int area, int index, const char *from_name, const char *to_name);
int enc_close(Environment *env, int area, int index);
int enc_close_input(Environment *env);
int enc_close_output(Environment *env);
// Closes every slot of the row (closing files).
void enc_close_all(Environment *env);
int enc_free_buffers(Environment *env, int area, int index);
// The system's code set name.
const char *enc_system_charset();
// Whether the caller named an input encoding: when not, a reader whose file names no code page
// reads in the one its programs wrote.
bool enc_input_named_by_caller(const Environment *env);
// Opens the input encoder from a module whose file names no code page: in `code_page` unless the
// caller named the input encoding. 0, or the opener's failure.
int enc_open_input_code_page(Environment *env, const char *code_page, uint32_t requested);
bool format_opens_input_encoder(int input_format_id);
bool format_encodes_output(Environment *env, int output_format_id);
int enc_output_char_factor(Environment *env);
// The bytes of text (length bytes in the output encoding) that a field of limit bytes keeps: at
// most limit, ending on a whole character of the output encoding, so that a cut text never ends
// in the first bytes of a character (readers stop at them or read another character).
size_t enc_output_prefix(Environment *env, const char *text, size_t length, size_t limit);
// Opens a converter owned by the caller; 0 with *converter set, or -1 with it left null.
int enc_open_converter(Environment *env, const char *from_name, const char *to_name, void **converter);

// iconv_open through the binding with glibc's spellings of the names and without a "//..." suffix
// (the library's own loop applies the error policy); kConverterFailed on failure.
void *enc_iconv_open(const char *to_code, const char *from_code);
void enc_iconv_close(void *converter);

}  // namespace kr
