// The Statistica 7+ reader's state and its string operations, shared by the dictionary and the
// string parts of the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/module_state.h"

namespace kr {

struct Encoder;
struct Environment;
struct FileObject;
struct Variable;

namespace sta {

// Module error codes of the reader.
enum ReadError : int32_t {
    kErrShort = 2,            // header, section count or section record short
    kErrDataArea = 3,         // the data area does not fit the file
    kErrLengthShort = 4,      // a 16-bit or 32-bit string length short
    kErrTextShort = 5,        // a string's bytes short, or a negative length
    kErrLengthByte = 6,       // a short string's length byte missing
    kErrCaseShort = 7,
    kErrSeekBack = 8,
    kErrKindBlock = 10,
    kErrMissingRecord = 11,
    kErrLabelValue = 12,
    kErrLabelTextY = 13,
    kErrLabelTextN = 14,
    kErrLabelDescriptionY = 15,
    kErrLabelDescriptionN = 16,
    kErrPropertyHead = 17,
    kErrVariableTail = 18,
    kErrVariablePrefix = 19,
    kErrTypeBlock = 20,
    kErrKind0Skip = 21,
    kErrKind1Skip1 = 22,
    kErrKind1Skip2 = 23,
    kErrKind1Skip3 = 24,
    kErrKind1Length = 31,
    kErrPropertyPrefix = 32,
    kErrPropertyField = 33,
    kErrPropertySkip = 34,
    kErrSkipLong = 36,
    kErrSkipLengthByte = 37,
    kErrSkipLength16 = 38,
    kErrSkipSeek = 39,
    kErrSkipLabelValue = 40,
    kErrNotStatistica = 201,
    kErrNoVariables = 202,
    kErrNoCases = 203,
    kErrNoRecordLength = 204,
    kErrPropertyName = 205,
    kErrPropertyValue = 206,
    kErrPropertyNode = 207,
    kErrPropertyFill = 208,
    kErrTypeCode = 302,
    kErrMissingType = 303,
    kErrKind = 304,
    kErrCaseType = 305,
    kErrFieldsTooWide = 306,  // the case name and the fields do not fit the record
    kErrTooManyLabels = 307,  // more value labels than a variable can hold
    kErrSectionRange = 309,
    kErrWideDecoder = 311,
    kErrReopenCharset = 313,
    kErrReopenCp1252 = 314,
    kErrAuxEncoder = 315,
    kErrEmptyName = 317,
};

// One variable of the file (the case-name column not counted).
struct Statistica7VarEntry {
    Variable *variable = nullptr;
    uint32_t file_type = 0;     // the type code of the file (kFileDouble ... kFileByte)
    uint32_t field_width = 0;   // bytes of its field in a case
    double missing_code = 0;    // from the missing-data record
    uint32_t format_type = 0;   // given by the fifth section: 0 none, 7 date, 8 time, 9 datetime
};

// An auxiliary input encoder for one character set named by rich text.
struct AuxCharset {
    int32_t charset = -1;  // -1 free
    std::string encoding;
};

// Where the strings of one dictionary text go: its plain text and the encoder that converts it.
struct DecodedText {
    const char *text = "";
    int32_t length = 0;
    Encoder *encoder = nullptr;
};

struct Statistica7InputState : ModuleState {
    FileObject *file = nullptr;
    int64_t file_length = 0;
    uint32_t variable_count = 0;
    uint32_t case_count = 0;
    uint32_t record_length = 0;
    uint32_t case_name_length = 0;
    int64_t data_start = 0;
    int64_t data_size = 0;
    uint32_t current_case = 1;  // 1-based number of the next case
    uint32_t saved_case = 1;
    bool rewind_pending = false;  // the seek back to the first case failed; try again first
    std::vector<Statistica7VarEntry> vars;
    // Texts of the dictionary: the raw bytes of a string and the plain text of rich text.
    std::vector<char> text;
    std::string decoded;
    std::string field;  // a case's text field as plain text (capacity kept between cases)
    std::vector<unsigned char> record;
    AuxCharset aux[2];
    int32_t aux_count = 0;
    bool wide_decoder_open = false;
};

// Strings of the dictionary (codes above). A short string (long_form false) or a long one into
// s.text, NUL-terminated, trailing blanks cut; *length its length.
int32_t sta_read_string(Statistica7InputState &s, int32_t *length, bool long_form);
// The same length rules, the bytes skipped.
int32_t sta_skip_string(Statistica7InputState &s, bool long_form);
// A wide string (UTF-16LE) converted to UTF-8 into out; -1 when it converts to nothing.
int32_t sta_read_wide_string(Environment *env, Statistica7InputState &s, std::string &out);
// The plain text of the string in s.text (rich text parsed into s.decoded) and the encoder its
// character set chooses; *code becomes non-zero when an auxiliary encoder cannot be opened.
DecodedText sta_decode_string(Environment *env, Statistica7InputState &s, int32_t length, int32_t *code);
// The auxiliary entry holding a character set, or null.
AuxCharset *sta_find_aux_encoder(Statistica7InputState &s, int32_t charset);

// Bytes of the file: an exact read, and a skip that stays within the file.
bool read_exact(Statistica7InputState &s, void *destination, int64_t n);
bool skip_exact(Statistica7InputState &s, int64_t n);

}  // namespace sta
}  // namespace kr
