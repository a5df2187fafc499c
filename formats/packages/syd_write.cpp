// SYSTAT v.8-11 files written: 'K', the first record (30, 0, 0), one closing '$' line, the
// variable record (count, 1, 2), a name record per variable and one framed record per case
// (the doubles of the numeric variables, then a 12-byte text per string, date or time variable),
// then the end byte 130. Names are upper-cased; string values keep their case. Texts are in the
// output encoding, Windows Latin-1 unless another is named, as SYSTAT for Windows wrote them.
// Labels, value labels and formats are not written.
#include "formats/packages/syd_write.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/output.h"
#include "core/record_layout.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/syd_layout.h"
#include "platform/byte_order.h"
#include "platform/date_format.h"
#include "platform/date_names.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace syd;

// The range test relies on the type codes from kTypeByte to kTypeDouble being consecutive. The
// same test picks the slot list and the '$' mark in the name record, so the two must keep agreeing
// on what counts as a number.
bool is_numeric_kind(uint16_t type) { return type >= kTypeByte && type <= kTypeDouble; }

// Built by syd_open_output and then used for every record. Name records go out in dictionary
// order, but a data record holds all of numbers first and then all of texts, each list in
// dictionary order.
struct SystatWriterState : ModuleState {
    struct Slot {
        Variable *variable;
        bool warned;  // a value was cut, or a time of day dropped
    };
    std::vector<Slot> numbers;
    std::vector<Slot> texts;
    std::vector<unsigned char> record;
    std::vector<unsigned char> framed;  // the record with its framing bytes
    bool failed = false;
    bool utf8_output = false;  // texts are cut between whole UTF-8 characters
};

// The framing of a record of n bytes into out.
void frame(const unsigned char *data, size_t n, std::vector<unsigned char> &out) {
    out.clear();
    if (n <= static_cast<size_t>(kChunk)) {
        out.push_back(static_cast<unsigned char>(n));
        out.insert(out.end(), data, data + n);
        out.push_back(static_cast<unsigned char>(n));
        return;
    }
    size_t at = 0;
    for (; n - at >= static_cast<size_t>(kChunk); at += kChunk) {
        out.push_back(kLongChunk);
        out.insert(out.end(), data + at, data + at + kChunk);
        out.push_back(kLongChunk);
    }
    if (at < n) {
        const auto rest = static_cast<unsigned char>(n - at);
        out.push_back(rest);
        out.insert(out.end(), data + at, data + n);
        out.push_back(rest);
    }
}

// A missing file, a short write and an error bit already set on the file all count as failure.
bool put(FileObject *f, const std::vector<unsigned char> &bytes) {
    return f != nullptr &&
           fobj_write(f, bytes.data(), static_cast<int32_t>(bytes.size())) == static_cast<int32_t>(bytes.size()) &&
           (f->error_bits & kFileErrorWrite) == 0;
}

bool put_framed(FileObject *f, const unsigned char *data, size_t n) {
    std::vector<unsigned char> out;
    frame(data, n, out);
    return put(f, out);
}

bool put_short_record(FileObject *f, int x, int y, int z) {
    unsigned char b[6];
    put_u16_le(static_cast<uint16_t>(x), b);
    put_u16_le(static_cast<uint16_t>(y), b + 2);
    put_u16_le(static_cast<uint16_t>(z), b + 4);
    return put_framed(f, b, 6);
}

// Changes ASCII letters only, so bytes of accented characters pass through in any encoding.
void upper(unsigned char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<unsigned char>(p[i] - 'a' + 'A');
}

// Marks both the file and the transfer incomplete and latches the state, so later calls fail
// without writing. It returns -1 for callers to pass on.
int32_t write_failed(Environment *env) {
    TransferState &t = env->transfer;
    if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput | kFileErrorWrite;
    t.output_incomplete = 1;
    if (auto *s = state_as<SystatWriterState>(t.output_state)) s->failed = true;
    return -1;
}


}  // namespace

int32_t syd_open_output(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<SystatWriterState>(t.output_state);
    count_selected_by_kind(env);
    // The registry row of id 16 asks the core for no name step, so names are prepared here, before
    // the name records below print them.
    make_output_names_for_writer(env, 8, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 1);
    FileObject *f = t.output_file;
    int32_t selected = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        ++selected;
        (is_numeric_kind(v->type) ? s.numbers : s.texts).push_back({v, false});
    }
    std::vector<unsigned char> head{kMagic};
    // From here on ok stops all writing at the first failure, so no later piece follows a gap.
    bool ok = put(f, head) && put_short_record(f, 30, 0, 0);
    std::vector<unsigned char> line(kLineSize, '$');
    ok = ok && put_framed(f, line.data(), line.size()) && put_short_record(f, selected, 1, 2);
    for (Variable *v = t.variables; ok && v != nullptr; v = v->next) {
        if (!v->selected) continue;
        char name[kNameRecordSize + 1];
        // Both patterns give 12 characters with the name right-aligned in the first eight: a
        // numeric "age" becomes five blanks, AGE and four blanks, while a string has '$' in the
        // ninth place.
        std::snprintf(name, sizeof name, is_numeric_kind(v->type) ? "%8.8s    " : "%8.8s$   ", v->name);
        upper(reinterpret_cast<unsigned char *>(name), kNameRecordSize);
        ok = put_framed(f, reinterpret_cast<const unsigned char *>(name), kNameRecordSize);
    }
    // The size is fixed here and syd_write_record fills the buffer without checking it. Two
    // numbers and one 12-byte text take 2 * 8 + 12 = 28 bytes.
    s.record.assign(s.numbers.size() * 8 + s.texts.size() * kStringSize, 0);
    s.utf8_output = enc_output_is_utf8(t.output_encoders[0]);
    // A failure still returns 0; it comes out as -1 from the next record or from the close, whose
    // result the registry marks as used.
    if (!ok) write_failed(env);
    return 0;
}

int32_t syd_write_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<SystatWriterState>(t.output_state);
    if (s == nullptr || s->failed) return write_failed(env);
    unsigned char *p = s->record.data();
    for (const auto &slot : s->numbers) {
        const Variable *v = slot.variable;
        if (v->missing_now != 0) {
            // Stored as a bit pattern, never passing through a double.
            put_u64_le(kMissingDouble, p);
        } else {
            double d;
            // Each numeric type is read as an 8-byte double, whatever its declared kind; the copy
            // needs no alignment.
            std::memcpy(&d, t.record_buffer + v->offset, 8);
            put_f64_le(d, p);
        }
        p += 8;
    }
    const DateNames *names = env_date_names(env);
    for (auto &slot : s->texts) {
        const Variable *v = slot.variable;
        const unsigned char *value = t.record_buffer + v->offset;
        char text[64];
        // With n left at 0, a missing value becomes a field of blanks, the same as an empty
        // string.
        const char *from = text;
        size_t n = 0;
        if (v->missing_now == 0) {
            if (v->type == kTypeString) {
                from = reinterpret_cast<const char *>(value);
                // The search for the terminator stops at the room of the field, as a full value
                // may have none.
                const size_t length = strnlen(from, record_string_room(env, v));
                // In UTF-8, eleven ASCII letters and a two-byte character make 13 bytes; the cut
                // falls back to 11 and one blank fills the field.
                n = static_cast<size_t>(utf8_cut_length(from, static_cast<int32_t>(length), kStringSize,
                                                        s->utf8_output));
                if (n < length && !slot.warned) {
                    slot.warned = true;
                    send_message(env, kMsgWarnings, "%s%s[%s]%s", "Warning:", "The values of the variable ",
                                 static_cast<const char *>(v->name), " are cut to 12 bytes.");
                }
            } else {
                double d;
                std::memcpy(&d, value, 8);
                const bool time = v->type == kTypeTime;
                const int k = date_format(&d, time ? "%0H:%0M:%0S" : "%Y%0m%0d", names,
                                          time ? kDateKindDuration : kDateKindDate, text, sizeof text);
                // A value that cannot be formatted gives blanks.
                n = k > 0 ? std::min<size_t>(static_cast<size_t>(k), kStringSize) : 0;
                // A fractional part is a time of day, which the date pattern leaves out. The
                // warning comes once per variable.
                if (v->type == kTypeDateTime && k > 0 && d != std::floor(d) && !slot.warned) {
                    slot.warned = true;
                    send_message(env, kMsgWarnings, "%s%s[%s]%s", "Warning:", "The variable ",
                                 static_cast<const char *>(v->name),
                                 " holds dates with times of day: only the dates are written.");
                }
            }
        }
        std::memcpy(p, from, n);
        // n is at most kStringSize on every path above, so the padding length cannot go below
        // zero.
        std::memset(p + n, ' ', kStringSize - n);
        p += kStringSize;
    }
    // framed is kept in the state so its memory is reused from record to record.
    frame(s->record.data(), s->record.size(), s->framed);
    if (!put(t.output_file, s->framed)) return write_failed(env);
    return 0;
}

int32_t syd_close_output(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<SystatWriterState>(t.output_state);
    // Without a state no output was opened, so there is nothing to finish.
    if (s == nullptr) return 0;
    if (s->failed) return write_failed(env);
    const std::vector<unsigned char> end{kEndByte};
    // The end byte goes out unframed. The flush brings out errors of buffered writes while they
    // can still fail the close.
    if (!put(t.output_file, end) || fobj_flush(t.output_file) != 0) return write_failed(env);
    return 0;
}

}  // namespace kr
