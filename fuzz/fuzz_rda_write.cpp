// The R writers over random dictionaries and values: the bytes choose the output form (ASCII
// workspace, XDR workspaces of versions 2 and 3, single object) and its options, up to 10
// variables of every type with labels, value labels and attributes, and the records. The file
// is read back by the R reader, which must find the same variables, labels, value labels and
// values. A failed transfer must leave no file. Never a crash, a hang or a write outside a buffer.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"

namespace {

struct Input : kr::fuzz::ByteReader {
    // Text of at most `most` bytes from an alphabet of letters, blanks, escapes and a two-byte
    // UTF-8 letter.
    std::string text(size_t most) {
        static const char *const kPieces[] = {"a", "b", "Z", " ", "\\", "\"", "\n", "\t", "9", ".", "\xC3\xA9", "NA"};
        const size_t n = byte() % (most + 1);
        std::string s;
        // The byte drawn counts pieces, not bytes: two of the pieces are two bytes long, so n
        // pieces can make up to 2n bytes. A piece is added whole or not at all, so the limit never
        // cuts the UTF-8 letter in half.
        for (size_t k = 0; k < n && at < size; ++k) {
            const char *piece = kPieces[byte() % 12];
            if (s.size() + std::strlen(piece) > most) break;
            s += piece;
        }
        return s;
    }
};

// What one record put into one variable.
struct Value {
    bool missing = false;
    uint16_t code = 0;  // the missing code
    double number = 0;
    std::string text;
};

// Points at the Input on the stack of LLVMFuzzerTestOneInput, so it holds only while that call
// runs. read_record receives nothing but the environment, so the bytes, the row count and the rows
// kept for comparison reach it through these globals.
Input *g_input = nullptr;
int g_rows = 0;
// One Value per variable in dictionary order, so row[c] belongs to written[c] in check_back. The
// rows outlive a run and must be cleared before the next one.
std::vector<std::vector<Value>> g_written;

// Installed as the transfer's record source: it fills the record buffer for the writer and keeps a
// copy of the same row for check_back. Returns 0 for a record and -1 at the end.
int32_t read_record(kr::Environment *env) {
    Input &in = *g_input;
    // The end of the input is tested only between rows, so a row once begun is filled for all
    // variables. This must come before the row is added, or check_back would expect a record that
    // was not delivered.
    if (g_rows-- <= 0 || in.at >= in.size) return -1;
    std::vector<Value> &row = g_written.emplace_back();
    for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        Value &value = row.emplace_back();
        const uint8_t code = in.byte();
        value.missing = code >= 220;
        // Codes run from 1 to 28: byte 224 gives 1 + 0 = 1, byte 220 gives 1 + 24 = 25. The slot
        // is filled below even for a missing value, so the writer has to go by missing_now and not
        // by the slot.
        v->missing_now = value.missing ? static_cast<uint16_t>(1 + code % 28) : 0;
        value.code = v->missing_now;
        unsigned char *slot = env->transfer.record_buffer + v->offset;
        if (v->type == kr::kTypeString) {
            // At most print_width bytes, so with its terminating zero the text needs print_width +
            // 1 bytes in the slot.
            value.text = in.text(static_cast<size_t>(v->print_width));
            std::memcpy(slot, value.text.data(), value.text.size());
            slot[value.text.size()] = 0;
            continue;
        }
        double d;
        const uint8_t kind = in.byte();
        if (v->type >= kr::kTypeDate) {
            // A signed day offset plus zero to three quarters of a day: dates and date-times fall
            // between 21788 and 22043.75, times between -128 and 127.75, so negative clock times
            // occur too.
            d = (v->type == kr::kTypeTime ? 0 : 21916) + static_cast<int8_t>(in.byte()) + (kind & 3) * 0.25;
        } else if (kind & 1) {
            // The factor 1e8 takes values past the 32-bit range (22 gives 2.2e9), and the half
            // gives integer columns a fraction to drop.
            d = static_cast<int8_t>(in.byte()) * ((kind & 2) ? 1e8 : 1.0) + ((kind & 4) ? 0.5 : 0);
        } else {
            // Eight raw bytes can form any double, NaN, the infinities and denormals included.
            uint64_t bits = 0;
            for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(in.byte()) << (8 * k);
            std::memcpy(&d, &bits, 8);
        }
        value.number = d;
        std::memcpy(slot, &d, 8);
    }
    return 0;
}

[[noreturn]] void fail_at(int line) {
    std::fprintf(stderr, "fuzz_rda_write: check at line %d failed\n", line);
    std::abort();
}
// A macro, so that __LINE__ is the line of the failed check and not one inside fail_at.
#define fail() fail_at(__LINE__)

// The doubles the reader takes for NA besides NaN and the infinities.
bool reader_na(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    // Exact bit patterns are compared, so the doubles next to these four still count as values.
    return !std::isfinite(x) || bits == 0x43EFFF0000000000ull || bits == 0x43DFFFC000000002ull ||
           bits == 0x43DFFC0000000000ull || bits == 0x43EFFE0000000000ull;
}

struct Written {
    uint16_t type;
    bool integer_column;  // written as R integers
    std::string label;
    std::vector<std::pair<double, std::string>> labels;
    // Set for labelled variables of any type but read only for texts; other types compare the
    // pairs in labels.
    size_t string_labels = 0;
};

// The value the reader must give for what was written, or false for missing.
bool expected_value(const Written &w, const Value &v, double &out) {
    if (v.missing) return false;
    const double x = v.number;
    switch (w.type) {
        case kr::kTypeDate:
            // The quarter days drawn for a date are lost: 21916.75 must come back as 21916.
            out = std::trunc(x);
            return true;
        case kr::kTypeTime:
        case kr::kTypeDateTime: {
            const double day = std::trunc(x);
            // Follows the value through whole seconds and back to days. A time of 0.25 is 21600
            // seconds and returns as 25569.25, because times are read back as date-times; a
            // date-time of 21916.5 is -315576000 seconds and returns as 21916.5.
            double seconds = w.type == kr::kTypeTime
                                 ? std::round(x * 86400)
                                 : std::round((day - 25569) * 86400 + std::fabs(x - day) * 86400);
            // The reader gives the clock time in the zone the file names: r-tzone's shift cancels.
            const double days = seconds / 86400 + 25569;
            const double whole = std::floor(days);
            // Below zero the integer part names the day and the fraction its clock time, counted
            // away from zero: -1.25 has the floor -2 and three quarters of a day left, so it
            // becomes -2.75. The fabs above reads the same form.
            out = whole >= 0 || days == whole ? days : whole - (days - whole);
            return true;
        }
        default:
            if (w.integer_column) {
                // Truncation is toward zero, so -1.5 is expected as -1. The range test is written
                // as a negation so that NaN, which fails both comparisons, counts as missing as
                // well.
                const double t = std::trunc(x);
                // The reader takes 2147483647 for NA too.
                if (!(t >= -2147483647.0 && t < 2147483647.0)) return false;
                out = t;
                return true;
            }
            if (reader_na(x)) return false;
            out = x;
            return true;
    }
}

void check_back(int handle, int id, const std::string &path, const std::vector<Written> &written, bool tibble,
                bool old_na, bool dictionary_labels) {
    // The three workspace forms are all read under id 51; only the single object has its own id.
    if (KR_OpenInputFile(handle, id == 87 ? 87 : 51, path.c_str()) != 0) fail();
    if (KR_SetFirstMember(handle) != 0) fail();
    const int n = KR_ReadDict(handle);
    if (n != static_cast<int>(written.size()) + 1) fail();
    kr::Environment *env = kr::env_lookup(handle);
    kr::Variable *v = env->transfer.variables->next;  // after the row names
    for (size_t c = 0; c < written.size(); ++c) {
        const Written &w = written[c];
        // The tibble holds an integer column that meets a code .a to .z as doubles (tagged NAs).
        bool widened = false;
        // One such code in any row changes the type of the whole column, so all rows are searched
        // before the type is checked. Codes 1 and 28 leave the column integer.
        for (const std::vector<Value> &row : g_written)
            widened = widened || (tibble && w.integer_column && row[c].missing && row[c].code >= 2 && row[c].code <= 27);
        const uint16_t want = w.type == kr::kTypeString      ? kr::kTypeString
                              : widened                      ? kr::kTypeDouble
                              : w.integer_column             ? kr::kTypeLong
                              : w.type >= kr::kTypeTime      ? kr::kTypeDateTime
                              : w.type == kr::kTypeDate      ? kr::kTypeDate
                                                             : kr::kTypeDouble;
        if (v->type != want) fail();
        const std::string label = v->label != nullptr ? v->label : "";
        if (label != w.label) fail();
        // Labels on texts are expected back only from a tibble, and for them only the count is
        // compared. Numeric labels must return in their written order, with equal values and
        // texts.
        const bool labels_read = dictionary_labels && (w.type != kr::kTypeString || tibble) && w.type < kr::kTypeDate;
        const size_t count = labels_read ? (w.type == kr::kTypeString ? w.string_labels : w.labels.size()) : 0;
        if (v->label_count != count) fail();
        for (size_t k = 0; k < count && w.type != kr::kTypeString; ++k)
            if (v->labels[k].value != w.labels[k].first || w.labels[k].second != v->labels[k].label) fail();
        v = v->next;
    }
    if (KR_InitReadOnly(handle) != 0) fail();
    for (const std::vector<Value> &row : g_written) {
        if (KR_ReadRecord(handle) != 0) fail();
        kr::Variable *r = env->transfer.variables->next;
        for (size_t c = 0; c < written.size(); ++c, r = r->next) {
            const unsigned char *slot = env->transfer.record_buffer + r->offset;
            const Value &value = row[c];
            if (written[c].type == kr::kTypeString) {
                // R-old-NA writes the text "NA" for a missing text, which R reads as that text.
                std::string text = value.missing ? "" : value.text;
                if (id == 51 && old_na && text.empty()) text = "NA";
                // An empty text and a missing one cannot be told apart after reading: both must
                // come back as missing, unless "NA" was put in their place above.
                const bool gone = text.empty();
                if (gone != (r->missing_now != 0)) fail();
                if (!gone && text != reinterpret_cast<const char *>(slot)) fail();
                continue;
            }
            double want = 0;
            const bool present = expected_value(written[c], value, want);
            if (present != (r->missing_now == 0)) fail();
            double got;
            std::memcpy(&got, slot, 8);
            // The tolerance is relative above 1 and absolute below it: 1e-9 for small values,
            // about 2.6e-5 days, or two seconds, near 25569. A NaN read back fails both tests.
            if (present && !(got == want || std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want)))) fail();
        }
    }
    // One more read must report the end, so surplus records are caught too.
    if (KR_ReadRecord(handle) != -1) fail();
    KR_CloseFiles(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The control byte, the zone and the variable count take one byte each.
    if (size < 3) return 0;
    const kr::fuzz::ScratchFolder scratch("fuzz_rda_write");
    const std::string &folder = scratch.path();
    static const int ids[] = {51, 83, 84, 87};
    Input in{{data, size}};
    g_input = &in;
    g_written.clear();
    const int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const uint8_t control = in.byte();
    // The two low bits choose the form and the higher ones the options: 22 gives id 84 (22 % 4 =
    // 2), a tibble (bit 4) and the old NA (bit 16).
    const int id = ids[control % 4];
    const bool tibble = id != 51 && (control & 4) != 0;
    const bool old_na = (control & 16) != 0;
    const int zone = in.byte() % 25;
    KR_SetOption(handle, kr::kOptRTibble, tibble, nullptr);
    KR_SetOption(handle, kr::kOptRValueLabelsLabelled, (control & 8) != 0, nullptr);
    KR_SetOption(handle, kr::kOptRStringMissing, (control & 32) != 0, nullptr);
    KR_SetOption(handle, kr::kOptROldNa, old_na, nullptr);
    KR_SetOption(handle, kr::kOptWriteExtAttr, (control & 64) != 0, nullptr);
    KR_SetOption(handle, kr::kOptRTimeZone, zone, nullptr);
    KR_SetOption(handle, kr::kOptVarCaseInsensitive, 2, nullptr);
    KR_SetOption(handle, kr::kOptVarCaseSensitive, 2, nullptr);

    kr::mem_general_arena_create(env);
    const int n = 1 + in.byte() % 10;
    kr::var_list_alloc(env, n);
    std::vector<Written> written;
    bool dictionary_labels = false;
    int index = 0;
    for (kr::Variable *v = t.variables; v != nullptr; v = v->next, ++index) {
        Written &w = written.emplace_back();
        v->type = static_cast<uint16_t>(1 + in.byte() % 9);
        v->type_class = kr::var_type_class_of(v->type);
        v->print_width = v->type == kr::kTypeString ? 1 + in.byte() % 40 : 8;
        v->selected = 1;
        // The index before the underscore keeps the names distinct and not empty, whatever text
        // follows.
        kr::var_set_name(env, v, ("v" + std::to_string(index) + "_" + in.text(6)).c_str());
        w.type = v->type;
        const uint8_t extras = in.byte();
        if (extras & 1) {
            w.label = in.text(30);
            v->label = kr::mem_strdup(env, w.label.c_str());
            v->label_length = static_cast<uint32_t>(w.label.size());
        }
        if ((extras & 2) && v->type < kr::kTypeDate) {
            const int count = 1 + in.byte() % 5;
            v->labels = static_cast<kr::ValueLabel *>(kr::mem_alloc(env, sizeof(kr::ValueLabel) * count, 1, 0));
            for (int k = 0; k < count; ++k) {
                kr::ValueLabel &l = v->labels[k];
                std::string text = in.text(12);
                if (text.empty()) text = "x";
                if (v->type == kr::kTypeString) {
                    // The leading letter keeps the value from being empty, so value_length is
                    // above 0 for texts; the pair stored in w.labels below tells texts from
                    // numbers by that length.
                    const std::string value = "c" + in.text(20);
                    l.value_text = kr::mem_strdup(env, value.c_str());
                    l.value_length = static_cast<int32_t>(value.size());
                } else {
                    l.value = static_cast<int8_t>(in.byte()) + ((extras & 4) ? 0.5 : 0);
                }
                l.label = kr::mem_strdup(env, text.c_str());
                l.label_length = static_cast<int32_t>(text.size());
                w.labels.emplace_back(l.value_length == 0 ? l.value : 0, text);
            }
            v->label_count = static_cast<uint16_t>(count);
            w.string_labels = static_cast<size_t>(count);
            dictionary_labels = true;
        }
        if (extras & 16)
            kr::attr_add_text(env, &v->extended_attributes, (extras & 32) ? "class" : "unit", in.text(10).c_str(),
                              kr::kAttrVariableKind);
        const bool integer_kind = v->type >= kr::kTypeByte && v->type <= kr::kTypeLong;
        // In a tibble, labels with a half, such as 3.5, turn an integer variable into a column of
        // doubles, so its values are then expected back with their fractions.
        w.integer_column = integer_kind && !(tibble && (extras & 4) && (extras & 2) && v->labels != nullptr);
    }
    // From here the environment is set up as if an input file had been opened and its dictionary
    // read, which lets the transfer draw its rows from read_record.
    t.value_labels_present = dictionary_labels ? 1 : 0;
    t.input_format_id = 50;
    t.input_open = 1;
    t.dictionary_read = 1;
    t.dict_variable_count = n;
    t.read_record = read_record;
    g_rows = in.byte() % 12;
    std::strcpy(t.input_path, "fuzz.input");

    const std::string path = folder + (id == 87 ? "/out.rds" : "/out.rdata");
    ::unlink(path.c_str());
    if (KR_OpenOutFile(handle, id, path.c_str()) == 0) {
        const int records = KR_TransferAllRecords(handle);
        const int closed = KR_CloseFiles(handle);
        const bool exists = ::access(path.c_str(), F_OK) == 0;
        if (records >= 0 && closed == 0) {
            if (!exists) fail();
            // The same environment now reads the file, so this must follow KR_CloseFiles, which
            // ends the writing.
            check_back(handle, id, path, written, tibble, old_na, dictionary_labels);
        } else if (exists) {
            fail();  // a failed transfer left its file
        }
    } else {
        KR_CloseFiles(handle);
        if (::access(path.c_str(), F_OK) == 0) fail();
    }
    KR_CloseEnvironment(handle);
    return 0;
}
