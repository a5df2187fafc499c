// What the two halves of the SPSS system file writer share: the writer state, the output
// primitives and the per-variable plan that the dictionary writer makes for the record writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/module_state.h"

namespace kr {

struct Environment;
struct FileObject;
struct Variable;

// On-disk constants of the writer side.
namespace sav_out {

constexpr int kHeaderSize = 176;
constexpr int kProductSize = 60;
constexpr int kDateTimeOffset = 92;  // 9 bytes of date, 8 of time
constexpr int kFileLabelOffset = 109;
constexpr int kFileLabelSize = 64;
constexpr int kCaseSizeOffset = 68;
constexpr int kCaseCountOffset = 80;
constexpr int32_t kLayoutCode = 2;

constexpr int32_t kRecVariable = 2;
constexpr int32_t kRecValueLabels = 3;
constexpr int32_t kRecLabelVariables = 4;
constexpr int32_t kRecExtension = 7;
constexpr int32_t kRecEnd = 999;

constexpr int32_t kExtMachineIntegers = 3;
constexpr int32_t kExtDisplay = 11;
constexpr int32_t kExtLongNames = 13;
constexpr int32_t kExtVeryLongStrings = 14;
constexpr int32_t kExtFileAttributes = 17;
constexpr int32_t kExtVariableAttributes = 18;
constexpr int32_t kExtEncoding = 20;
constexpr int32_t kExtLongStringLabels = 21;

// Format types of the print and write format words.
constexpr int kFormatA = 1;
constexpr int kFormatF = 5;
constexpr int kFormatDate = 20;
constexpr int kFormatTime = 21;
constexpr int kFormatDateTime = 22;

constexpr int32_t kSegmentWidth = 255;
constexpr int32_t kSegmentBytes = 256;  // 255 bytes of value and one of padding: 32 units

// Bytecode: blocks of 8 codes, each followed by the 8-byte units of its 253 codes. Codes 1..251
// stand for the integers -99..151 (code - bias).
constexpr int kBlockCodes = 8;
constexpr unsigned char kCodeEnd = 252;
constexpr unsigned char kCodeRaw = 253;
constexpr unsigned char kCodeBlanks = 254;
constexpr unsigned char kCodeSysmis = 255;
constexpr double kBias = 100.0;

// Dates: seconds from 14 October 1582, which lies 115859 days before the library's day 0.
constexpr double kSecondsPerDay = 86400.0;
constexpr double kDaysBeforeDayZero = 115859.0;

}  // namespace sav_out

// One item of a case, in the order the record writer emits them.
struct SavCaseItem {
    enum Kind : uint8_t { number, date, string, segment } kind;
    bool last_segment = false;   // segment: the last of its variable
    const Variable *variable;    // the variable (its missing flag and name)
    uint32_t offset;             // byte offset of the value (or the segment's share) in the record
    uint32_t room;               // bytes of the record behind offset that belong to the value
    uint32_t units;              // 8-byte units written for the item
    uint16_t type;               // date kinds: the variable type
};

struct SavWriterState : ModuleState {
    int32_t swap = 0;
    int32_t version = 16;
    // The command block: 8 codes, then the units of its 253 codes.
    unsigned char block[sav_out::kBlockCodes * 9] = {};
    int32_t code_count = 0;
    int32_t block_bytes = sav_out::kBlockCodes;  // the write position inside block
    int32_t nominal_case_size = 0;
    int32_t named_records = 0;
    bool ended = false;
    // One length byte and the name per selected variable, in dictionary order.
    std::string long_names;
    std::vector<SavCaseItem> items;
};

SavWriterState *sav_writer_state(Environment *env);

// Output primitives: integers and numbers in the file's byte order, text as it is.
void sav_put_i32(Environment *env, int32_t value);
void sav_put_f64(Environment *env, double value);
void sav_put_bytes(Environment *env, const void *bytes, size_t count);
void sav_put_name8(Environment *env, const char *name, size_t length);

// The output width of a string: its output width, or its print width when that is 0.
uint32_t sav_string_width(const Variable *v);
// Selected variables in dictionary order, with the last selected variable of the dictionary.
bool sav_is_last_variable(Environment *env, const Variable *v);

// Extension records. Each answers 0 or the module error code.
int32_t sav_write_attributes(Environment *env);
int32_t sav_write_long_names(Environment *env, const std::string &long_names);
int32_t sav_write_display(Environment *env);
int32_t sav_write_long_string_labels(Environment *env, const std::string &long_names);
int32_t sav_write_very_long_strings(Environment *env);
// True when a selected string wider than 8 bytes has ordinary labels.
bool sav_has_long_string_labels(Environment *env);

}  // namespace kr
