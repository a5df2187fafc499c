// The reader's state, shared by the dictionary, extension-record and case parts of the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "core/module_state.h"
#include "formats/spss_stata/sav_layout.h"

namespace kr {

struct Environment;
struct FileObject;
struct Variable;

namespace sav {

// Module error codes of the reader.
enum ReadError : int32_t {
    kErrValueLabels = 1,
    kErrRecordType = 3,
    kErrVeryLongEntry = 4,
    kErrVeryLongWidth = 8,
    kErrSegmentsMissing = 10,
    kErrLastSegment = 11,
    kErrSegmentUnits = 12,
    kErrMachineIntegers = 16,
    kErrEncodingCount = 17,
    kErrLongNameStore = 18,
    kErrLongLabelsTwice = 19,
    kErrLongLabelsCount = 20,
    kErrLongLabelsShort = 21,
    kErrLongNamesCount = 22,
    kErrLongNamesShort = 23,
    kErrVeryLongShort = 24,
    kErrPcSpss = 25,
    kErrEncrypted = 26,
    kErrNotSystemFile = 28,
    kErrAttrValue = 29,
    kErrAttrName = 30,
    kErrAttrRecord = 31,
    kErrAttrColon = 32,
    kErrAttrArrayEnd = 33,
    kErrAttrArrayNext = 34,
    kErrBlockBuffers = 64,
    kErrNoMemory = 66,
    kErrNoReader = 67,
    kErrZlibPosition = 86,
    kErrBlockRead = 87,
    kErrHeaderShort = 92,
    kErrVariableRecord = 93,
    kErrShortData = 94,
    kErrZlibTrailer = 95,  // the zsav header or trailer does not describe the file
    kErrBlockData = 96,    // a zlib block is damaged or does not continue the stream
    kErrExtensionSeek = 106,
    kErrExtensionShort = 107,
};

// One variable of the file in dictionary order, with what the case decoder needs.
struct SavVar {
    Variable *variable = nullptr;
    uint32_t first_unit = 0;  // 1-based position of its first 8-byte unit in the case
    uint32_t units = 0;       // 8-byte units in the case (all segments of a very long string)
    char short_name[kShortNameSize + 1] = {};
    bool very_long = false;   // merged from segments: the value is joined from 256-byte groups
    // The user-missing values as the file states them: for dates and times in seconds, which the
    // cases are compared with, while the variable holds them as day values.
    double file_missing[kMissingSlots] = {};
};

// One parsed custom attribute of subtype 18.
struct SavAttribute {
    std::string owner;  // the variable named by the entry; set on an entry's first attribute only
    std::string name;
    std::string value;
    uint32_t flags = 0;  // kAttrArray, kAttrSystem
    bool used = false;
};
constexpr uint32_t kAttrArray = 1;
constexpr uint32_t kAttrSystem = 2;

// Where the decoder stands between two cases: the file offset, the cases read, and inside
// bytecode the command block and its next code (a case may end in the middle of a block).
struct SavPlace {
    int64_t position = 0;
    int32_t records = 0;
    uint64_t block = 0;
    int32_t next_code = kCommandBlockSize;
};

// The variables of a case as the fast decoder walks them, made once for a run of cases over
// variables that do not change meanwhile (a thread's copies): what each takes from the units, and
// the units each compression code stands for in the file's byte order.
struct CasePlan {
    enum Kind : uint8_t {
        kNumber,   // a selected number without user-missing values, dates or times
        kString,   // a selected string that is not very long
        kSkip,     // not selected: its units are passed over
        kGeneral,  // the rest, finished as decoding unit by unit finishes them
    };
    struct Step {
        Variable *variable;
        uint32_t units;
        uint32_t offset;  // in the record
        uint32_t width;   // a string's bytes taken from its units
        uint32_t index;   // in the variables
        Kind kind;
    };
    std::vector<Step> steps;
    uint32_t units = 0;  // a case's units
    unsigned char code_units[256][8] = {};
    bool usable = false;
};
// Cases read ahead on a thread of their own (sav_read_ahead.cpp).
struct SavAhead;
struct SavAheadCloser {
    void operator()(SavAhead *ahead) const;
};

// Aligned to cache lines: while a thread reads ahead it writes the decoder's fields for every
// case, and no object of the caller's thread may share their lines.
struct alignas(64) SavReaderState : ModuleState {
    ~SavReaderState() override;

    FileObject *file = nullptr;
    int64_t file_length = -1;  // -1 when the file object cannot tell
    int32_t swap = 0;
    int32_t compression = 0;
    bool zlib_file = false;
    bool float_info_read = false;
    int32_t read_error = 0;
    int32_t command_index = kCommandBlockSize;
    unsigned char sysmis[8] = {};  // file byte order
    unsigned char highest[8] = {};
    unsigned char lowest[8] = {};
    unsigned char command_block[kCommandBlockSize] = {};
    int32_t records_read = 0;
    SavPlace saved;  // the place of the position saved last, which restoring brings back
    uint32_t label_set_counter = 0;
    int32_t version_major = 0;
    int32_t character_code = 0;

    std::vector<SavVar> vars;
    uint32_t total_units = 0;
    std::string long_names_text;     // subtype 13, applied at the end of the dictionary
    bool has_long_names = false;
    std::string long_labels_text;    // subtype 21
    bool has_long_labels = false;
    std::string long_missing_text;   // subtype 22
    bool has_long_missing = false;
    // Final names (upper-cased) to their variables, made by the long names.
    std::unordered_map<std::string, Variable *> long_name_table;
    std::vector<SavAttribute> attributes;

    // Case decoding.
    std::vector<unsigned char> work;  // the units of the widest variable
    std::vector<char> joined;         // a joined very long string

    // zlib files.
    int64_t trailer_position = 0;  // file position right after the trailer's block count
    int64_t ztrailer_offset = 0;
    int64_t data_start = 0;        // first byte behind the zsav header
    uint32_t block_size = 0;
    uint32_t block_count = 0;
    uint32_t block_index = 0;
    int64_t inflated_total = 0;     // uncompressed bytes delivered by the blocks so far
    std::vector<unsigned char> compressed;
    std::vector<unsigned char> inflated;
    uint32_t available = 0;
    uint32_t position = 0;
    z_stream stream{};
    bool stream_open = false;

    // A whole transfer on one thread decodes through a plan of the variables made at its start.
    std::unique_ptr<CasePlan> plan;

    // Cases read ahead for a whole transfer, until handed out; last, so that its thread stops
    // before anything it uses goes.
    alignas(64) std::unique_ptr<SavAhead, SavAheadCloser> ahead;

    bool has_length() const { return file_length >= 0; }
};

// Reading helpers (the file's byte order).
int64_t bytes_left(SavReaderState &s);
bool read_bytes(SavReaderState &s, void *destination, int64_t n);
bool read_i32(SavReaderState &s, int32_t &value);
bool skip_bytes(SavReaderState &s, int64_t n);

// Extension records (subtype and the rest after the record type 7).
int32_t sav_read_extension(Environment *env, SavReaderState &s);
int32_t sav_apply_long_names(Environment *env, SavReaderState &s);
int32_t sav_read_long_string_labels(Environment *env, SavReaderState &s);
void sav_read_long_string_missing(Environment *env, SavReaderState &s);
int32_t sav_attach_attributes(Environment *env, SavReaderState &s);
void sav_set_encoding_name(Environment *env, const char *name);
// Names the encoding of a file whose dictionary named none, once all its records are read.
void sav_settle_encoding(Environment *env, const SavReaderState &s);
std::string upper_ascii(const char *text, size_t length);

// Case decoding.
void sav_reset_decoder(SavReaderState &s);

// What the case decoder takes from the transfer and its options: the case count the header
// promised (0: unknown), the user-missing mode and whether missing codes are lettered.
struct CaseRules {
    int32_t expected = 0;
    int32_t user_missing = 0;
    bool lettered = false;
};
CaseRules sav_case_rules(const Environment *env);
// The outcomes of sav_decode_case besides a module error code (positive).
constexpr int32_t kCaseRecord = 0;
constexpr int32_t kCaseEnd = -1;
// Decodes the next case into record (null: only the missing codes), with each variable's missing
// code in missing[index in vars]; the variables are only read. kCaseRecord, kCaseEnd, or the
// module error that ends the data (also kept in read_error).
int32_t sav_decode_case(const CaseRules &rules, SavReaderState &s, const std::vector<SavVar> &vars,
                        unsigned char *record, uint16_t *missing);
void sav_plan_cases(const SavReaderState &s, const std::vector<SavVar> &vars, CasePlan &plan);
// sav_decode_case through the plan made for vars: a case that lies inside the bytes at hand is
// decoded from them without checks per unit, any other unit by unit. The same results, record
// bytes, missing codes and reader state as sav_decode_case.
int32_t sav_decode_case_planned(const CaseRules &rules, SavReaderState &s, const std::vector<SavVar> &vars,
                                const CasePlan &plan, unsigned char *record, uint16_t *missing);
// The bytes of the record that decoding a whole case writes for the variable: its 8-byte value,
// or a string's text and terminator padded with zeros; no bytes for a variable not selected.
// False when the length changes from case to case (a very long string).
bool sav_case_span(const SavVar &e, uint32_t *offset, uint32_t *length);
// The failure of a case: the module error composed into the message, naming the case. -2.
int32_t sav_case_failure(Environment *env, SavReaderState &s, int32_t code);

// The reader's side of reading ahead: true with *result when a case read ahead (or the end or
// failure met there) was handed out, false when nothing is queued (decode here). Messages and
// progress reports kept with the case are delivered first.
bool sav_ahead_next(Environment *env, SavReaderState &s, int32_t *result);
// The place after the last case handed out (the thread, if it still reads, stops first).
SavPlace sav_ahead_position(SavReaderState &s);

}  // namespace sav
}  // namespace kr
