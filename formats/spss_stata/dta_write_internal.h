// What the parts of the Stata writer share: the writer state, the per-variable plan that the
// dictionary writer makes for the record writer, the strL collection and the output primitives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/module_state.h"
#include "formats/spss_stata/dta_write_layout.h"

namespace kr {

struct Environment;
struct Variable;

// How one selected variable is stored in a record.
enum class DtaStorage : uint8_t {
    byte,
    int16,
    int32,
    float32,
    float64,
    date_days,      // a date as a long count of days
    date_text,      // a date as the 8-byte text mm/dd/yy (release 104)
    time_ms,        // a time of day as a long count of milliseconds (from 114)
    time_ms_wide,   // the same as a double, for durations past a long's 24.8 days (from 114)
    time_days,      // a time as a double fraction of a day (below 114)
    datetime_ms,    // a datetime as a double count of milliseconds (from 114)
    datetime_days,  // a datetime as a double count of days (below 114)
    fixed_string,
    strl,
};
constexpr size_t kDtaStorageKinds = static_cast<size_t>(DtaStorage::strl) + 1;

struct DtaColumn {
    Variable *variable = nullptr;
    DtaStorage storage = DtaStorage::float64;
    uint32_t offset = 0;  // of the value in the record buffer
    uint32_t room = 0;    // bytes of the record buffer that belong to the value
    uint32_t width = 0;   // bytes in the file's record
    uint32_t number = 0;  // 1-based among the selected variables (the v of strL references)
    uint32_t position = 0;  // of the value in the file's record
    uint16_t tagged_type = 0;
    bool letters_warned = false;  // a lettered missing value met where the release has none
    bool beyond_warned = false;   // a value above Stata's largest double or infinite met
    // Stored as a long, int or byte: the type's first missing value and its smallest value.
    int32_t first_missing = 0;
    int32_t low = 0;
};

// Long strings of tagged files, each distinct text once, in the order they were first met.
class StrlCollection {
  public:
    struct Entry {
        uint32_t v;
        uint32_t o;
        uint32_t length;  // bytes of the text, without its NUL
        uint32_t block;   // where the text lies
        uint64_t at;
    };

    const std::vector<Entry> &entries() const { return entries_; }
    const char *text(const Entry &e) const { return blocks_[e.block].get() + e.at; }

  private:
    friend bool strl_collection_add(StrlCollection &collection, const char *text, uint32_t length, uint32_t &o,
                                    uint32_t &v);
    void grow();

    std::vector<Entry> entries_;
    // Open addressing over entry indexes + 1 (0 empty), sized to a power of two.
    std::vector<uint32_t> slots_;
    std::vector<uint64_t> slot_hashes_;
    // Texts, in blocks that never move once written.
    std::vector<std::unique_ptr<char[]>> blocks_;
    uint64_t block_used_ = 0;
    uint64_t block_size_ = 0;
};

// An empty text gives (0, 0) and false. Otherwise, when an equal text was added before, its
// (v, o) is returned with true; else the text is added under the caller's (v, o) and false is
// returned.
bool strl_collection_add(StrlCollection &collection, const char *text, uint32_t length, uint32_t &o, uint32_t &v);

// The offsets of the tagged sections (the map) and where the observation count lies; both are
// written again at close.
struct DtaSectionMap {
    uint64_t offsets[dta::kMapEntries] = {};
    uint64_t n_position = 0;
};

struct DtaWriterState : ModuleState {
    int release = 0;
    bool se = false;         // the SE layout: long strings and many variables
    bool version9 = false;   // written for Stata 9 or later: 244-byte strings, long label texts
    int32_t most_labels = 0;  // the most value labels of one variable
    int32_t byte_missing = dta::kByteMissing;
    int32_t int_missing = dta::kIntMissing;
    int32_t long_missing = dta::kLongMissing;
    uint64_t double_missing = dta::kDoubleMissingBits;
    bool long_label = false;  // a variable label did not fit its field (written in full as a note)
    std::vector<bool> label_cut;  // per column: its label was cut
    // Value-label set names as the file writes them, by the set's own name: below release 118 a
    // set name obeys the variable-name rule (ASCII), so a set named in other characters is
    // renamed, once for all the variables that share it.
    std::unordered_map<std::string, std::string> set_names;

    std::vector<DtaColumn> columns;
    std::vector<unsigned char> record;  // one observation as the file holds it
    // Every column has a value in the record and a storage the common path writes (no date
    // text).
    bool plain_columns = false;
    // The columns of each storage (indexes into columns, in column order), which the common path
    // writes a storage at a time.
    std::array<std::vector<uint32_t>, kDtaStorageKinds> by_storage;

    // Bytes written so far: the position of the next one.
    uint64_t position = 0;
    DtaSectionMap map;
    StrlCollection strls;
};

DtaWriterState *dta_writer_state(Environment *env);

// ---- Dictionary pieces both layouts write (dta_write.cpp) --------------------------------------

// Cleans a name before the length and class rules apply ("1st var" becomes "_1st_var").
void dta_sanitize_name(Environment *env, Variable *v);
// Names, value labels the file cannot hold and the plan of the columns, for the tagged layout.
void dta_prepare_tagged_dictionary(Environment *env, DtaWriterState &s);
std::string dta_display_format(const DtaWriterState &s, const DtaColumn &c);
// The value-label name field of every column; the largest label count goes into the state.
void dta_write_label_names(Environment *env, DtaWriterState &s);

// ---- Output primitives (little-endian; every byte counted in the state's position) -----------

void dta_put(Environment *env, const void *bytes, size_t count);
void dta_put_u8(Environment *env, uint8_t value);
void dta_put_u16(Environment *env, uint16_t value);
void dta_put_u32(Environment *env, uint32_t value);
void dta_put_u64(Environment *env, uint64_t value);
void dta_put_zeros(Environment *env, size_t count);
// The first `keep` bytes of text (fewer when it is shorter), then NUL bytes up to width.
void dta_put_field(Environment *env, const char *text, size_t keep, size_t width);
// "<name>" or "</name>", with the map entry recorded at the "<" when entry >= 0.
void dta_put_tag(Environment *env, const char *name, bool end = false, int entry = -1);
// True when the output file object reports a failed write.
bool dta_output_failed(Environment *env);

// ---- Labels, characteristics and value-label tables --------------------------------------------

void dta_write_labels_and_characteristics(Environment *env);
void dta_write_characteristic(Environment *env, const char *variable_name, const char *name, const char *text);
void dta_write_note(Environment *env, const char *variable_name, const char *text, int32_t &counter);
int32_t dta_write_value_labels(Environment *env);
// Whole UTF-8 characters of text (at most max_chars, stopping at an invalid sequence), then NUL
// bytes up to width. *cut tells whether characters were left out. Answers the text bytes written.
int32_t dta_write_utf8_field(Environment *env, const char *text, int32_t max_chars, int32_t width, bool *cut);
// The label-set name a variable's value labels travel under, or its output name.
const char *dta_label_name(Environment *env, const Variable *v);

// ---- Tagged layout -----------------------------------------------------------------------------

void dta_open_tagged_output(Environment *env);
void dta_close_tagged_output(Environment *env);

}  // namespace kr
