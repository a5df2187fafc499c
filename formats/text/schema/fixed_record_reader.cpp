/*
 * Cuts fixed-column records out of text lines and stores them in the record buffer. For each
 * selected variable, in list order, the reader moves forward to the variable's line, cuts its
 * field from the shared line buffer and converts it to a number, a string or a date value. The
 * value goes to the variable's slot, the missing code to missing_now. Lines are not revisited, so
 * a variable whose line lies behind the current one is cut from the current line. The variable
 * list, the line width and the input file must be set before the first record is read.
 */
#include "formats/text/schema/fixed_record_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "core/value_labels.h"
#include "formats/text/line_reader.h"
#include "formats/text/text_parse.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"

namespace kr {

namespace {

constexpr int32_t kDateFieldMax = 255;

// Copies the bytes instead of writing through a double pointer, so the slot may lie at any offset
// of the record buffer.
void store_number(unsigned char *slot, double value) { std::memcpy(slot, &value, sizeof value); }

// The lines of one record, read forward into the line buffer.
class RecordLines {
public:
    RecordLines(Environment *env, char *buffer) : env_(env), buffer_(buffer) {}
    // The next line; with skip_empty, empty lines are passed over. 1, or the reader's result.
    int next(bool skip_empty) {
        for (;;) {
            const int rc = txt_read_record_bytes(env_, buffer_, &length_);
            if (rc == -1) return -1;
            // A skipped empty line leaves index_ alone, so the next line with text takes its place
            // in the record.
            if (rc == 1 && skip_empty && length_ == 0) continue;
            // A line that was too long is counted as well, but the end of the input is not. After
            // a failure index() + 1 is therefore the number of the long line, or the count of
            // lines that were read.
            ++index_;
            return rc;
        }
    }
    int32_t index() const { return index_; }
    int32_t length() const { return length_; }

private:
    Environment *env_;
    char *buffer_;
    int32_t length_ = 0;
    int32_t index_ = -1;
};

// The record ended on a line that did not fit, or the input ended inside it.
int32_t record_failed(Environment *env, int rc, const RecordLines &lines, int32_t lines_per_case) {
    const int record = static_cast<int>(env->transfer.records_read) + 1;
    if (rc == -1) {
        // No line of this record was taken. Empty lines passed over before the end leave the index
        // at -1 too, so blank lines after the last record do not count as a broken record.
        if (lines.index() < 0) return -1;  // between records: the end of the data
        raise_fatal_errorf(env, "Error:\tThe fixed-column data end inside record %d, after %d of its %d lines.", record,
                           lines.index() + 1, lines_per_case);
    }
    format_message(env->transfer.message_buffer, sizeof env->transfer.message_buffer,
                   "Error:\tLine %d of record %d is longer than the line width of %d bytes.", lines.index() + 1,
                   record, env->text_options.line_width);
    // The message points into the transfer's own buffer, so it stays valid after this function has
    // returned.
    env->transfer.message = env->transfer.message_buffer;
    return rc;
}

void read_field(Environment *env, Variable *v, const char *line, int32_t length, int32_t width) {
    unsigned char *slot = env->transfer.record_buffer + v->offset;
    const int64_t column = v->input_position;
    // The field starts behind the end of the line. The slot is still overwritten, with 0 or an
    // empty string, so that no value of the previous record stays in it.
    if (column >= length) {
        v->missing_now = kMissingSystem;
        if (v->type == kTypeString) slot[0] = 0;
        else store_number(slot, 0);
        return;
    }
    // The line buffer is blank-filled to the line width: a field reaches at most its end.
    const char *field = line + column;
    // With a line width of 80, a field at column 70 and 20 bytes wide yields 10 bytes.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(v->input_width, width - column));
    if (v->type >= kTypeByte && v->type <= kTypeDouble) {
        double value = 0;
        int32_t code = txt_parse_number_field(env, field, n, static_cast<int32_t>(v->implied_decimals), &value);
        if (code != 0) value = 0;
        store_number(slot, value);
        // A user-missing value stays in the record with the code of a missing value.
        if (code == 0 && sch_is_user_missing(env, v, value)) code = kMissingSystem;
        v->missing_now = static_cast<uint16_t>(code);
        return;
    }
    if (v->type == kTypeString) {
        char *out = reinterpret_cast<char *>(slot);
        const int64_t room = v->storage_width;
        if (room <= 0) {
            v->missing_now = kMissingSystem;
            return;
        }
        // One byte of the room is kept for the terminating NUL, so a slot of 9 bytes takes at most
        // 8 bytes of text.
        int32_t copied = static_cast<int32_t>(std::min<int64_t>(n, room - 1));
        std::memcpy(out, field, static_cast<size_t>(copied));
        out[copied] = '\0';
        if (copied > 0 && copied < n) {
            // Cut between whole characters when the record's room ends inside one.
            int cut = 0;
            const ptrdiff_t kept = utf8_truncate_bytes(out, copied + 1, &cut);
            if (kept >= 0) copied = static_cast<int32_t>(kept);
        }
        // For caller kind 1 trailing blanks are data, and a blank field is a valid string. For the
        // others they are trimmed, and a field of blanks becomes empty and so missing.
        if (caller_kind(env) != 1)
            while (copied > 0 && out[copied - 1] == ' ') out[--copied] = '\0';
        v->missing_now = copied == 0 ? kMissingSystem : kMissingNone;
        return;
    }
    double value = 0;
    const int32_t code = sch_convert_date_field(env, v, &value, field, n);
    store_number(slot, value);
    v->missing_now = static_cast<uint16_t>(code);
}

}  // namespace

int32_t sch_is_user_missing(Environment *env, const Variable *v, double x) {
    const int32_t mode = opt_user_missing(env);
    if (mode == kUserMissNone) return 0;
    // Under the "first" setting the loop looks at slot 0 alone. A range starting there still finds
    // its high bound, because that is read from slot 1 directly.
    const int slots = mode == kUserMissFirst ? 1 : kMissingSlots;
    for (int i = 0; i < slots; ++i) {
        const double value = v->missing_value[i];
        switch (v->missing_kind[i]) {
        case kMissingDiscrete:
            if (std::fabs(value - x) < 1e-6) return 1;
            break;
        case kMissingAtOrAbove:
            if (x >= value) return 1;
            break;
        case kMissingAtOrBelow:
            if (x <= value) return 1;
            break;
        case kMissingRangeLow:
            if (i + 1 < kMissingSlots) {
                // With the bounds 5 and 9, 7 is missing. For 3 the test fails and the slot holding
                // 9 is skipped; tested by itself as "at or below 9", it would make 3 missing.
                if (value <= x && x <= v->missing_value[i + 1]) return 1;
                ++i;  // the high bound is not a slot of its own
            }
            break;
        case kMissingBelow:
            if (x < value) return 1;
            break;
        case kMissingAbove:
            if (x > value) return 1;
            break;
        default:
            break;
        }
    }
    return 0;
}

int32_t sch_convert_date_field(Environment *env, const Variable *v, double *destination, const char *field,
                               int32_t length) {
    char text[kDateFieldMax + 1];
    const int32_t n = std::clamp<int32_t>(length, 0, kDateFieldMax);
    std::memcpy(text, field, static_cast<size_t>(n));
    text[n] = '\0';
    double value = 0;
    if (txt_parse_var_date(env, v, text, &value) == 0) {
        *destination = value;
        return 0;
    }
    *destination = 0.0;
    // Measured again with strlen because the field may contain a NUL byte, which ends the text
    // before n.
    int32_t end = static_cast<int32_t>(std::strlen(text));
    while (end > 0 && text[end - 1] == ' ') text[--end] = '\0';
    return special_missing_code(text);
}

int32_t sch_read_fixed_record(Environment *env) {
    TransferState &t = env->transfer;
    TextIoState &io = t.text_io;
    const int32_t width = env->text_options.line_width;
    if (width < 1) return -1;
    // The buffer grows when the line width does and otherwise stays as it is; the extra byte lies
    // beyond the widest line.
    if (io.line.size() < static_cast<size_t>(width) + 1) io.line.assign(static_cast<size_t>(width) + 1, ' ');
    char *line = io.line.data();

    // Callers that set no line count get it from the highest line of the variables, selected or
    // not: a highest input_line of 2 gives 3 lines. The result is stored, so later records skip
    // this step.
    if (io.lines_per_case <= 0) {
        int32_t highest = 0;
        for (const Variable *v = t.variables; v != nullptr; v = v->next) highest = std::max<int32_t>(highest, v->input_line);
        io.lines_per_case = highest + 1;
    }
    const int32_t lines_per_case = io.lines_per_case;

    RecordLines lines(env, line);
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        while (lines.index() < static_cast<int32_t>(v->input_line)) {
            const int rc = lines.next(true);
            if (rc != 1) return record_failed(env, rc, lines, lines_per_case);
        }
        // Before the first line the variable reads as if from an empty line.
        read_field(env, v, line, lines.index() >= 0 ? lines.length() : 0, width);
    }
    // Reads the rest of the record so that the next one starts on its own first line. Empty lines
    // count here: with 3 lines per case and the last selected variable on the first line, the next
    // two lines are consumed whatever they hold.
    while (lines.index() + 1 < lines_per_case) {
        const int rc = lines.next(false);
        if (rc != 1) return record_failed(env, rc, lines, lines_per_case);
    }
    return 0;
}

void sch_open_data_encoder(Environment *env) {
    TransferState &t = env->transfer;
    if (enc_open_input(env, ENC_FROM_MODULE | ENC_KEEP_INPUT_NAMES | ENC_LABEL_IS_UTF8) != 0)
        raise_fatal_error(env, "Error:\tThe input encoder for the data file could not be opened.", nullptr);
    // Without a converter the bytes are stored as they stand and the widths fit already. With one,
    // only print_width grows, from 10 to 30 for instance; input_width goes on counting bytes of
    // the file.
    if (!t.input_encoders[0].has_converter()) return;
    // Columns count the data file's bytes; converted, a character takes up to three.
    for (Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->type == kTypeString)
            v->print_width = static_cast<int32_t>(std::min<int64_t>(int64_t{std::max(v->print_width, 0)} * 3, INT32_MAX));
}

int32_t sch_read_bytes_or_line(Environment *env, char **buffer, int32_t *count) {
    if (*count > 0) {
        FileObject *f = env->transfer.input_file;
        if (f == nullptr) return -1;
        // Clears what earlier reads left behind, so that the test in the loop reports a failure of
        // this read. Bytes stored before a failure stay in the buffer.
        f->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
        for (int32_t i = 0; i < *count; ++i) {
            const int32_t c = fobj_getc(f);
            if ((f->error_bits & (kFileErrorGetc | kFileErrorRead)) != 0) return -1;
            (*buffer)[i] = static_cast<char>(c);
        }
        return 0;
    }
    return txt_read_line(env, buffer, count);
}

}  // namespace kr
