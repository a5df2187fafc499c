// Fixed-column text: the dictionary step of format 19 (the layout file beside the data) and the
// record reader that serves it and the columns callers define with KR_DefineAsciiVar.
//
// A record may span several lines: every field names the line of the record it lies on (0 the
// first) and its byte column and width in that line. Empty lines between records are passed
// over, and a field beyond the end of its line is missing, never an error.
#include "formats/text/fixed_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "formats/text/delimited.h"
#include "formats/text/layout_file.h"
#include "formats/text/line_reader.h"
#include "formats/text/text_cut.h"
#include "formats/text/text_parse.h"
#include "platform/file_object.h"

namespace kr {

namespace {

// Option code 12: records of this many bytes without line ends (0: lines).
constexpr int kOptFixedRecordLength = 12;
constexpr int32_t kBlankRowsUse = 2;

// The reader's own buffer for records without line ends; lines come from the line reader.
struct FixedReaderState : ModuleState {
    std::vector<char> record;
};

void store_number(unsigned char *slot, double value) { std::memcpy(slot, &value, sizeof value); }

class RecordLines {
public:
    explicit RecordLines(Environment *env) : env_(env) {
        if (option_number(env, kOptFixedRecordLength) > 0) {
            TransferState &t = env->transfer;
            FixedReaderState *s = state_as<FixedReaderState>(t.input_state);
            if (s == nullptr) s = &make_state<FixedReaderState>(t.input_state);
            const size_t room = static_cast<size_t>(std::max(env->text_options.line_width, 1)) + 1;
            if (s->record.size() < room) s->record.resize(room);
            record_ = s->record.data();
        }
    }
    // The next line that is not empty: 1, or the reader's negative result at the end.
    int next() {
        for (;;) {
            int rc;
            if (record_ != nullptr) {
                rc = txt_read_record_bytes(env_, record_, &length_);
                line_ = record_;
            } else {
                rc = txt_read_line(env_, &line_, &length_);
            }
            if (rc != 1) return rc;
            if (length_ > 0) {
                ++index_;
                return 1;
            }
        }
    }
    int32_t index() const { return index_; }
    const char *line() const { return line_; }
    int32_t length() const { return length_; }

private:
    Environment *env_;
    char *record_ = nullptr;
    char *line_ = nullptr;
    int32_t length_ = 0;
    int32_t index_ = -1;
};

// Whether the bytes of a field behind its copy hold more than the blanks the copy drops anyway.
bool text_left_behind(Environment *env, const char *rest, int32_t n) {
    if (caller_kind(env) == 1) return n > 0 && rest[0] != '\0';
    for (int32_t i = 0; i < n && rest[i] != '\0'; ++i)
        if (rest[i] != ' ') return true;
    return false;
}

// Fills one selected variable (number: its position in the list) from its field of the current
// line: true when a value was read.
bool read_field(Environment *env, Variable *v, int32_t number, const char *line, int32_t length) {
    unsigned char *slot = env->transfer.record_buffer + v->offset;
    const int64_t column = v->input_position;
    const bool is_string = v->type == kTypeString;
    if (column >= length) {
        v->missing_now = kMissingSystem;
        if (is_string) slot[0] = 0;
        else store_number(slot, 0);
        return false;
    }
    const char *field = line + column;
    // The field ends with its line, whatever width the layout gives it.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(v->input_width, length - column));
    if (v->type >= kTypeByte && v->type <= kTypeDouble) {
        double value = 0;
        const int32_t code = txt_parse_number_field(env, field, n, v->implied_decimals, &value);
        store_number(slot, code == 0 ? value : 0);
        v->missing_now = static_cast<uint16_t>(code);
        return code == 0;
    }
    if (is_string) {
        char *out = reinterpret_cast<char *>(slot);
        const int32_t room = static_cast<int32_t>(std::min<int64_t>(v->storage_width, INT32_MAX - 1));
        if (room <= 0) {
            v->missing_now = kMissingSystem;
            return false;
        }
        int32_t copied = txt_copy_bounded(out, field, std::min(n, room - 1) + 1);
        if (n > room - 1 && text_left_behind(env, field + copied, n - copied)) [[unlikely]]
            txt_report_cut_text(env, v, number, WidthSource::declared);
        if (caller_kind(env) != 1)
            while (copied > 0 && out[copied - 1] == ' ') out[--copied] = '\0';
        v->missing_now = copied == 0 ? kMissingSystem : 0;
        return copied != 0;
    }
    // Dates, times and datetimes: the parser reads the print width.
    double value = 0;
    int failed;
    const int32_t width = static_cast<int32_t>(std::min<int64_t>(std::max(v->print_width, 0), length - column));
    if (v->date_pattern != nullptr) {
        char text[256];
        txt_copy_bounded(text, field, std::min<int32_t>(width, sizeof text - 1) + 1);
        failed = txt_parse_var_date(env, v, text, &value);
    } else {
        int32_t kind = v->type;
        failed = txt_parse_date_field(env, &value, field, width, &kind);
    }
    store_number(slot, failed == 0 ? value : 0);
    v->missing_now = failed == 0 ? 0 : kMissingSystem;
    return failed == 0;
}

}  // namespace

int32_t fixed_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    if (txt_open_reader(env) == nullptr) return -1;
    const int found = txt_read_schema(env, t.input_path);
    // The records are read line by line from the start of the data.
    t.text_io.stream.reset();
    fobj_seek64(t.input_file, 0, SEEK_SET);
    txt_check_data_bom(env, nullptr);
    return found == 0 ? 0 : 1;
}

int32_t txt_read_fixed_record(Environment *env) {
    TransferState &t = env->transfer;
    uint16_t last_line = 0;
    for (const Variable *v = t.variables; v != nullptr; v = v->next) last_line = std::max(last_line, v->input_line);
    for (;;) {
        RecordLines lines(env);
        int fields = 0;
        int rc = 1;
        int32_t number = -1;
        for (Variable *v = t.variables; v != nullptr && rc == 1; v = v->next) {
            ++number;
            while (rc == 1 && lines.index() < v->input_line) rc = lines.next();
            if (rc != 1) break;
            if (v->selected && read_field(env, v, number, lines.line(), lines.length())) ++fields;
        }
        while (rc == 1 && lines.index() < last_line) rc = lines.next();
        if (rc != 1) {
            if (rc == -1 && lines.index() >= 0) {
                // Some lines of a record, but not all: the file was cut.
                raise_fatal_errorf(env, "Error:\tThe fixed-format data end inside record %d, after %d of its %d lines.",
                                   static_cast<int>(t.records_read) + 1, lines.index() + 1, last_line + 1);
            }
            if (rc < -1 && (t.message == nullptr || t.message[0] == '\0'))
                set_message(env, "Error:\tA fixed-format record is longer than the line width.");
            return rc;
        }
        if (fields > 0 || option_number(env, kOptAsciiBlankRows) == kBlankRowsUse) return 0;
    }
}

int32_t fixed_close_input(Environment *env) {
    env->transfer.text_io.stream.reset();
    return 0;
}

}  // namespace kr
