// The OSIRIS reader. The dictionary is a deck of 80-byte records written on an IBM mainframe:
// a first record holding the big-endian integer 1, then records whose first byte (in EBCDIC)
// names their kind:
//
//   T  a variable, or a group of response variables: type, multiple-response flag, label,
//      start column, width, implied decimals, number of responses, two missing-data codes;
//   C  one code label of the variable before it: the code at 14 (as wide as the variable), the
//      label in the 55 bytes from 15;
//   L  up to four code labels: 14-byte entries at 12, 26, 40 and 54, each a 3-byte code and an
//      8-byte label;
//   K  a continuation of an L record (other K records are ignored).
//
// Every T record gives the variables V<n> (or V<n>R<r> for its responses); the labels that follow
// it belong to all of them. The data file beside the dictionary has one fixed-length record per
// case, each perhaps followed by LF or CR LF; its fields are texts at the variables' columns, in
// EBCDIC or in ASCII, which the first numeric field of the first record tells.
//
// Missing-data code 1 is a missing value; code 2 makes every value at or above it missing when it
// is above 0, else every value at or below it.
#include "formats/econometric/osiris_read.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "core/value_labels.h"
#include "formats/econometric/ebcdic_table.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr int32_t kRecordSize = 80;
constexpr int32_t kMaxResponses = 32;

// T record fields.
constexpr size_t kTypeAt = 4;           // 1 character, else numeric
constexpr size_t kMultipleAt = 5;       // non-zero: names V<n>R<r>
constexpr size_t kLabelAt = 6;
constexpr size_t kLabelSize = 23;
constexpr size_t kStartAt = 30;         // u16, from 1
constexpr size_t kWidthAt = 32;         // u16
constexpr size_t kDecimalsAt = 34;      // u8
constexpr size_t kResponsesAt = 35;     // u16
constexpr size_t kMissing1At = 40;
constexpr size_t kMissing2At = 47;
constexpr size_t kMissingSize = 7;
// C records.
constexpr size_t kCodeAt = 14;
constexpr size_t kCodeLabelAt = 15;
constexpr size_t kCodeLabelSize = 55;
// L records.
constexpr size_t kEntriesAt[] = {12, 26, 40, 54};
constexpr size_t kEntryCodeSize = 3;
constexpr size_t kEntryLabelSize = 8;

struct OsirisColumn {
    Variable *variable = nullptr;
    bool character = false;
    uint32_t start = 0;  // 0-based
    uint32_t width = 0;
    uint32_t decimals = 0;
    bool has_code1 = false, has_code2 = false;
    double code1 = 0, code2 = 0;
    int code2_slot = 1;  // the user-missing slot of code 2: 0 when there is no code 1
};

struct OsirisReaderState : ModuleState {
    std::vector<OsirisColumn> columns;
    uint32_t data_length = 0;    // the largest end column
    uint32_t record_length = 0;  // with the line end
    int32_t ascii = 0;
    std::vector<unsigned char> record;
    std::vector<char> scratch;  // one field, translated
    int64_t records_read = 0;
    int64_t saved_records_read = 0;
};

OsirisReaderState *state_of(Environment *env) { return state_as<OsirisReaderState>(env->transfer.input_state); }

// Copies n bytes, translated unless ascii, and cuts trailing blanks. Answers the length kept.
size_t osiris_text(const unsigned char *bytes, size_t n, bool ascii, char *out) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(ascii ? bytes[i] : EbcdicAsciiTable[bytes[i]]);
    while (n > 0 && out[n - 1] == ' ') --n;
    return n;
}

// A numeric field: false when it holds no digit. Implied decimals divide a value written without
// a period.
bool osiris_number(const unsigned char *bytes, size_t n, uint32_t decimals, bool ascii, char *scratch, double *out) {
    const size_t length = osiris_text(bytes, n, ascii, scratch);
    size_t i = 0;
    while (i < length && scratch[i] == ' ') ++i;
    if (i < length && scratch[i] == '+') ++i;
    const size_t from = i;
    if (i < length && scratch[i] == '-') ++i;
    int digits = 0, periods = 0;
    for (; i < length; ++i) {
        if (scratch[i] >= '0' && scratch[i] <= '9') ++digits;
        else if (scratch[i] == '.' && periods == 0) ++periods;
        else break;
    }
    if (digits == 0) return false;
    double value = 0;
    if (periods == 0 && digits <= 15) {
        // Up to 15 digits an integer is exact as a double: no need for the general conversion.
        int64_t whole = 0;
        for (size_t k = from; k < i; ++k)
            if (scratch[k] != '-') whole = whole * 10 + (scratch[k] - '0');
        value = static_cast<double>(scratch[from] == '-' ? -whole : whole);
    } else {
        const auto result = std::from_chars(scratch + from, scratch + i, value);
        if (result.ec != std::errc()) value = 0;
    }
    if (decimals != 0 && periods == 0) {
        static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
        value /= decimals <= 10 ? kPowers[decimals] : std::pow(10.0, static_cast<double>(std::min<uint32_t>(decimals, 300)));
    }
    *out = value;
    return true;
}

struct PendingLabel {
    double value;
    std::string text;
};

struct DictionaryReader {
    Environment *env;
    OsirisReaderState &s;
    std::vector<PendingLabel> pending;
    std::vector<size_t> current;  // columns of the last T record
    bool after_t = false;
    bool last_was_l = false;
    int32_t t_count = 0;
    Variable *last = nullptr;
    char text[kRecordSize + 1] = {};

    // The pending labels go to every variable of the last T record, in one array they share.
    void flush_labels() {
        if (pending.empty()) return;
        TransferState &t = env->transfer;
        std::vector<OsirisColumn *> numeric;
        for (size_t k : current)
            if (!s.columns[k].character) numeric.push_back(&s.columns[k]);
        if (!numeric.empty() && pending.size() <= UINT16_MAX) {
            auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * pending.size(), 1, 0));
            for (size_t i = 0; i < pending.size(); ++i) {
                ValueLabel &l = labels[i];
                l.value = pending[i].value;
                char *label = nullptr;
                const int32_t n = enc_transcode_value_label(
                    env, &t.input_encoders[0], reinterpret_cast<const unsigned char *>(pending[i].text.data()),
                    static_cast<int32_t>(pending[i].text.size()), &label, 0, 1, 0, 4);
                if (label != nullptr && n > 0) {
                    label[n] = '\0';
                    l.label = label;
                    l.label_length = n;
                } else {
                    l.label = mem_strndup(env, "", 0);
                }
            }
            for (OsirisColumn *c : numeric) {
                c->variable->labels = labels;
                c->variable->label_count = static_cast<uint16_t>(pending.size());
            }
            t.value_labels_present = 1;
        }
        pending.clear();
    }

    void code_record(const unsigned char *r) {
        if (current.empty()) return;
        const OsirisColumn &c = s.columns[current.front()];
        // The code is as wide as the variable but never reaches past the record.
        const size_t width = std::min<size_t>(c.width, kRecordSize - kCodeAt);
        double value;
        if (!osiris_number(r + kCodeAt, width, 0, false, text, &value)) return;
        const size_t n = osiris_text(r + kCodeLabelAt, kCodeLabelSize, false, text);
        pending.push_back({value, std::string(text, n)});
    }

    void label_record(const unsigned char *r) {
        if (current.empty()) return;
        unsigned char ascii[kRecordSize];
        std::memcpy(ascii, r, kRecordSize);
        ebcdic_to_ascii(ascii, kRecordSize);
        for (size_t at : kEntriesAt) {
            double value;
            if (!osiris_number(ascii + at, kEntryCodeSize, 0, true, text, &value)) continue;
            const size_t n = osiris_text(ascii + at + kEntryCodeSize, kEntryLabelSize, true, text);
            if (n == 0) continue;
            pending.push_back({value, std::string(text, n)});
        }
    }

    void variable_record(const unsigned char *r) {
        TransferState &t = env->transfer;
        ++t_count;
        flush_labels();
        current.clear();
        const bool character = r[kTypeAt] == 1;
        const bool multiple = r[kMultipleAt] != 0;
        const uint32_t start = static_cast<uint16_t>(get_i16(r + kStartAt, 1));
        const auto width = static_cast<uint16_t>(get_i16(r + kWidthAt, 1));
        const uint32_t decimals = r[kDecimalsAt];
        const auto responses = static_cast<uint16_t>(get_i16(r + kResponsesAt, 1));
        if (responses > kMaxResponses) raise_fatal_error(env, "Internal error too many responses", nullptr);
        if (responses > 0 && start == 0)
            raise_fatal_errorf(env, "Error:\tThe OSIRIS dictionary %.259s gives the variable V%d the start column 0.",
                               t.input_path, static_cast<int>(t_count));
        const size_t label_length = osiris_text(r + kLabelAt, kLabelSize, false, text);
        const std::string label(text, label_length);
        OsirisColumn c;
        c.character = character;
        c.width = width;
        c.decimals = decimals;
        double code = 0;
        c.has_code1 = !character && osiris_number(r + kMissing1At, kMissingSize, decimals, false, text, &code);
        c.code1 = code;
        c.has_code2 = !character && osiris_number(r + kMissing2At, kMissingSize, decimals, false, text, &code);
        c.code2 = code;
        c.code2_slot = c.has_code1 ? 1 : 0;
        for (uint32_t k = 1; k <= responses; ++k) {
            Variable *v = last = var_list_append(env, last);
            char name[32];
            if (multiple) std::snprintf(name, sizeof name, "V%dR%u", static_cast<int>(t_count), static_cast<unsigned>(k));
            else std::snprintf(name, sizeof name, "V%d", static_cast<int>(t_count));
            var_set_name(env, v, name);
            if (character) {
                v->type = kTypeString;
                v->decimals = kDecimalsNone;
            } else if (decimals > 0) {
                // A single holds about 7 digits; wider fields keep theirs as doubles.
                v->type = width <= 7 ? kTypeFloat : kTypeDouble;
            } else {
                v->type = width < 3 ? kTypeByte : width <= 4 ? kTypeInt : width <= 9 ? kTypeLong : kTypeDouble;
            }
            if (!character) v->decimals = static_cast<uint8_t>(std::min<uint32_t>(decimals, 127));
            v->implied_decimals = static_cast<uint16_t>(decimals);
            v->print_width = width;
            v->input_width = width;
            v->native_type = r[kTypeAt];
            c.start = start - 1 + (k - 1) * width;
            v->input_position = c.start;
            if (!label.empty()) enc_set_var_label(env, v, label.c_str(), static_cast<int32_t>(label.size()));
            if (c.has_code1) {
                v->missing_value[0] = c.code1;
                v->missing_kind[0] = kMissingDiscrete;
            }
            if (c.has_code2) {
                const int slot = c.code2_slot;
                v->missing_value[slot] = c.code2;
                v->missing_kind[slot] = c.code2 > 0 ? kMissingAtOrAbove : kMissingAtOrBelow;
            }
            v->selected = 1;
            c.variable = v;
            s.data_length = std::max(s.data_length, c.start + c.width);
            current.push_back(s.columns.size());
            s.columns.push_back(c);
        }
    }

    void read_all(FileObject *f) {
        unsigned char r[kRecordSize];
        while (fobj_read(f, r, kRecordSize) == kRecordSize) {
            const char kind = static_cast<char>(EbcdicAsciiTable[r[0]]);
            const bool as_l = kind == 'L' || (kind == 'K' && last_was_l);
            if (kind == 'T') {
                variable_record(r);
                after_t = true;
            } else if (kind == 'C') {
                if (after_t) code_record(r);
            } else if (as_l) {
                if (after_t) label_record(r);
            }
            last_was_l = as_l;
        }
        flush_labels();
    }
};

// Decides the data file's encoding from the first numeric field that is not blank in the first
// record (blanks of either code skipped), and its line end from the bytes behind the record.
void osiris_probe_data(FileObject *f, OsirisReaderState &s) {
    std::vector<unsigned char> head(static_cast<size_t>(s.data_length) + 2);
    const int32_t got = std::max(fobj_read(f, head.data(), static_cast<int32_t>(head.size())), 0);
    fobj_seek64(f, 0, SEEK_SET);
    // A file of one record reads short here; that is no error of its data.
    f->error_bits &= ~kFileErrorRead;
    const auto length = static_cast<int64_t>(s.data_length);
    if (got < length) return;
    int decided = -1;
    for (const OsirisColumn &c : s.columns) {
        if (c.character || decided >= 0) continue;
        for (uint32_t i = 0; i < c.width; ++i) {
            const unsigned char b = head[c.start + i];
            if (b == ' ' || b == 0x40) continue;
            decided = (b >= '0' && b <= '9') || b == '-' || b == '+' || b == '.' ? 1 : 0;
            break;
        }
    }
    s.ascii = decided == 1 ? 1 : 0;
    if (got > length && head[s.data_length] == '\n') s.record_length = s.data_length + 1;
    else if (got > length + 1 && head[s.data_length + 1] == '\n') s.record_length = s.data_length + 2;
}

[[noreturn]] void cut_short(Environment *env, int64_t record) {
    raise_fatal_errorf(env, "Error:\tThe OSIRIS data file %.259s is damaged or cut short in record %lld.",
                       env->transfer.input_path, static_cast<long long>(record));
}

}  // namespace

std::string osiris_data_path(const char *dictionary_path) {
    std::string p = dictionary_path != nullptr ? dictionary_path : "";
    const size_t slash = p.find_last_of("/\\");
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = p.find_last_of('.');
    if (dot != std::string::npos && dot > base) p.resize(dot);
    const std::string data = p + ".data";
    return ::access(data.c_str(), R_OK) == 0 ? data : p + ".dat";
}

int32_t osiris_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    OsirisReaderState &s = make_state<OsirisReaderState>(t.input_state);
    FileObject *dictionary = t.input_file;
    unsigned char first[kRecordSize];
    if (dictionary == nullptr || fobj_read(dictionary, first, kRecordSize) != kRecordSize || get_i32(first, 1) != 1)
        return -1;
    DictionaryReader reader{env, s, {}, {}, false, false, 0, nullptr, {}};
    var_list_alloc(env, 0);
    reader.read_all(dictionary);
    if (option_flag(env, kOptMapUserMissing)) vlab_assign_missing_codes(env);

    const std::string path = osiris_data_path(t.input_path);
    fobj_close(dictionary);
    t.input_file = fobj_open(env, path.c_str(), "rb", 8192);
    if (t.input_file == nullptr) raise_fatal_error(env, "Cannot open data file: %s", path.c_str());
    std::snprintf(t.input_path, sizeof t.input_path, "%s", path.c_str());

    s.record_length = s.data_length;
    uint32_t widest = 0;
    for (const OsirisColumn &c : s.columns) widest = std::max(widest, c.width);
    s.scratch.assign(static_cast<size_t>(widest) + 1, 0);
    osiris_probe_data(t.input_file, s);
    s.record.assign(static_cast<size_t>(s.record_length) + 8, 0);
    return t.variable_count;
}

int32_t osiris_read_record(Environment *env) {
    TransferState &t = env->transfer;
    OsirisReaderState *s = state_of(env);
    if (s == nullptr || t.input_file == nullptr || s->record_length == 0) return -1;
    const int32_t got = fobj_read(t.input_file, s->record.data(), static_cast<int32_t>(s->record_length));
    if (got <= 0) return -1;
    if (got != static_cast<int32_t>(s->record_length)) {
        // The last record may lack its line end; a lone line end is no record.
        const bool only_line_end = std::all_of(s->record.data(), s->record.data() + got,
                                               [](unsigned char b) { return b == '\n' || b == '\r'; });
        if (only_line_end) return -1;
        if (got < static_cast<int32_t>(s->data_length)) cut_short(env, s->records_read + 1);
        t.input_file->error_bits &= ~kFileErrorRead;
    }
    ++s->records_read;
    const bool ascii = s->ascii != 0;
    const int32_t user_missing = opt_user_missing(env);
    const bool lettered = option_flag(env, kOptMapUserMissing);
    unsigned char *record = t.record_buffer;
    for (const OsirisColumn &c : s->columns) {
        Variable *v = c.variable;
        if (!v->selected) continue;
        const unsigned char *field = s->record.data() + c.start;
        if (c.character) {
            const size_t n = osiris_text(field, c.width, ascii, reinterpret_cast<char *>(record + v->offset));
            record[v->offset + n] = '\0';
            v->missing_now = kMissingNone;
            continue;
        }
        double value;
        if (!osiris_number(field, c.width, c.decimals, ascii, s->scratch.data(), &value)) {
            v->missing_now = kMissingSystem;
            continue;
        }
        int slot = -1;
        if (user_missing != kUserMissNone) {
            if (c.has_code1 && value == c.code1) slot = 0;
            else if (c.has_code2 && (c.code2 > 0 ? value >= c.code2 : value <= c.code2)) slot = c.code2_slot;
            // user-miss "first": the first user-missing value alone.
            if (user_missing == kUserMissFirst && slot > 0) slot = -1;
        }
        if (slot >= 0) {
            // osiris_missing_code: the lettered code under map-user-miss, else system missing.
            const uint8_t code = v->missing_code[slot];
            v->missing_now = lettered && code != 0 ? code : kMissingSystem;
            continue;
        }
        v->missing_now = kMissingNone;
        std::memcpy(record + v->offset, &value, sizeof value);
    }
    return 0;
}

int32_t osiris_save_position(Environment *env) {
    if (OsirisReaderState *s = state_of(env)) s->saved_records_read = s->records_read;
    return 0;
}

int32_t osiris_restore_position(Environment *env) {
    if (OsirisReaderState *s = state_of(env)) s->records_read = s->saved_records_read;
    return 0;
}

int32_t osiris_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
