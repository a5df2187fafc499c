// The record readers of delimited text. The delimited reader takes the fields of a line in order,
// one per variable; the indexed reader gives every variable the field of its own index. Both fill
// the record buffer: a double for numbers, dates and times, a NUL-terminated UTF-8 text for
// strings, and the missing code of the value in Variable::missing_now.
#include <climits>
#include <cstring>

#include "core/dictionary.h"
#include "core/dictionary_accessors.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/option_slots.h"
#include "formats/columnar_markup/ddi_services.h"
#include "formats/text/delim_common.h"
#include "formats/text/delim_parallel.h"
#include "formats/text/delimited.h"
#include "formats/text/line_reader.h"
#include "formats/text/mineset.h"
#include "formats/text/text_cut.h"
#include "formats/text/text_parse.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/text_input_stream.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

constexpr int32_t kDelimitedId = 18;
constexpr int32_t kDdiId = 66;
constexpr int32_t kDdiCodebookId = 76;
constexpr int32_t kSchemaDelimitedId = 55;
constexpr int32_t kMinesetId = 34;

enum BlankRows : int32_t { kBlankStop = 0, kBlankSkip = 1, kBlankUse = 2 };

// The serial reader's target: the record buffer and the variables themselves.
RecordTarget env_target(Environment *env) {
    const TransferState &t = env->transfer;
    return RecordTarget{t.variables, t.input_format_id, t.record_buffer, nullptr, nullptr};
}

unsigned char *slot_of(const RecordTarget &target, const Variable *v) { return target.buffer + v->offset; }

void set_string_length(const RecordTarget &target, Variable *v, int32_t number, uint32_t length) {
    if (target.lengths != nullptr) target.lengths[number] = length;
    else v->string_length = length;
}

void set_missing(const RecordTarget &target, Variable *v, int32_t number, uint16_t code) {
    if (target.missing != nullptr) target.missing[number] = code;
    else v->missing_now = code;
    unsigned char *slot = slot_of(target, v);
    if (v->type == kTypeString) {
        slot[0] = '\0';
        set_string_length(target, v, number, 0);
    } else {
        const double zero = 0;
        std::memcpy(slot, &zero, sizeof zero);
    }
}

void store_double(const RecordTarget &target, const Variable *v, double value) {
    std::memcpy(slot_of(target, v), &value, sizeof value);
}

bool is_missing_text(Environment *env, const char *field) {
    return field[0] == '\0' || na_list_match(&env->na_strings, field);
}

// The field of a variable (number: its position in the list) by the variable's type: a text kept
// to the variable's width, numbers, dates and times. False when a worker's target met a text to
// cut: its report belongs to the caller's thread.
bool read_value(Environment *env, const RecordTarget &target, Variable *v, int32_t number, const char *field,
                bool indexed) {
    const int32_t id = target.format_id;
    if (v->type == kTypeString) {
        const int32_t copied = txt_copy_bounded(reinterpret_cast<char *>(slot_of(target, v)), field,
                                                static_cast<int32_t>(v->storage_width));
        // Only the delimited text's own scan infers widths; other dictionaries declare them.
        if (field[copied] != '\0') [[unlikely]] {
            if (target.missing != nullptr) return false;
            txt_report_cut_text(env, v, number, !indexed && id == kDelimitedId ? WidthSource::inferred : WidthSource::declared);
        }
        set_string_length(target, v, number, static_cast<uint32_t>(copied));
        return true;
    }
    if (v->type >= kTypeDate && v->type <= kTypeDateTime) {
        double value = 0;
        int rc;
        if (indexed || id == kSchemaDelimitedId) {
            rc = txt_parse_var_date(env, v, field, &value);
        } else {
            int32_t kind = v->type;
            rc = id == kDdiId ? txt_parse_date(env, &value, field, kDateTextNulTerminated, &kind, ddi_var_date_pattern(v))
                              : txt_parse_date_field(env, &value, field, kDateTextNulTerminated, &kind);
        }
        // The scan takes ISO 8601 datetimes whatever the patterns say; so does the reader. A date
        // alone in a column of datetimes (which the scan typed datetime for it) is its midnight,
        // read with the date pattern the scan read it with.
        if (rc != 0 && !indexed && id != kSchemaDelimitedId && v->type == kTypeDateTime) [[unlikely]] {
            int32_t date_kind = kTypeDate;
            if (txt_parse_iso_datetime(field, &value) ||
                (id != kDdiId && txt_parse_date_field(env, &value, field, kDateTextNulTerminated, &date_kind) == 0))
                rc = 0;
        }
        if (rc != 0) {
            set_missing(target, v, number, static_cast<uint16_t>(special_missing_code(field)));
            return true;
        }
        store_double(target, v, value);
        return true;
    }
    // The number parser stops at the field's NUL, so the field needs no measuring; most fields
    // are of the short form it reads first, here without the calls.
    int32_t missing = 0, decimals = 0, digits = 0, status = 0;
    double value;
    if (!txt_parse_short_number(env->text_options, field, INT32_MAX, &value, &decimals, &digits))
        value = txt_parse_number(env, field, INT32_MAX, &missing, &decimals, &digits, &status);
    // A DDI missing code is missing too; a field that is no number stays missing.
    if (!indexed && (id == kDdiId || id == kDdiCodebookId) && missing == 0 && ddi_is_missing_value(env, v, value))
        missing = kMissingSystem;
    if (missing != 0) {
        // Inf and -Inf, as pandas, R and DuckDB write an infinity, are values.
        if (double infinity; missing == kMissingSystem && txt_parse_infinity(field, &infinity)) [[unlikely]] {
            store_double(target, v, infinity);
            return true;
        }
        set_missing(target, v, number, static_cast<uint16_t>(missing));
        return true;
    }
    store_double(target, v, value);
    return true;
}

// The last row counts lines of the file, as the scan counts them.
bool past_last_row(const Environment *env) {
    const TextIoState &r = env->transfer.text_io;
    const int32_t last = env->text_options.last_row;
    return last > 0 && r.line_counter + r.first_row_given - 1 > last;
}

void all_missing(Environment *env) {
    const RecordTarget target = env_target(env);
    int32_t number = -1;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        ++number;
        if (v->selected) set_missing(target, v, number, kMissingSystem);
    }
}

// A line in which the text stream replaced bytes counts once, as the kind of text it holds. After
// a pre-pass the transfer reads the same lines again and does not count them twice.
void count_substitution(Environment *env, EncCounter which) {
    const Encoder *e = enc_slot(env, kInputArea, 0);
    if (e != nullptr && (e->flags & ENC_PREPASS)) return;
    ++env->transfer.encoding_error_counts[which];
}

}  // namespace

int delim_next_line(Environment *env, char **line, int32_t *length) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    const char *text = nullptr;
    uint32_t n = 0;
    const int ahead = r.ahead ? delim_ahead_line(env, &text, &n) : 0;
    if (ahead < 0) return -1;
    if (ahead == 0) {
        if (!r.stream || tstream_read_line(r.stream.get(), &text, &n) != 1) return -1;
        r.line_substituted = r.stream->line_substituted != 0;
    }
    // The end of the file met while reading the last line is no short read of a record.
    if (t.input_file != nullptr) t.input_file->error_bits &= ~(kFileErrorGetc | kFileErrorRead);
    if (t.progress.callback != nullptr) progress_add(&t.progress, static_cast<int32_t>(n));
    *length = static_cast<int32_t>(n);
    // A line a worker parsed already is not split again: its reader only looks at its length.
    if (ahead > 0 && delim_take_decoded(env) != nullptr) {
        *line = const_cast<char *>(text);
        return 1;
    }
    if (r.work.size() < static_cast<size_t>(n) + 1) r.work.resize(static_cast<size_t>(n) + 1);
    std::memcpy(r.work.data(), text, n);
    r.work[n] = '\0';
    *line = r.work.data();
    return 1;
}

namespace {

// The clearing the fetch left to this reader (see TransferState::record_cleared_by).
inline void clear_due_record(TransferState &t) {
    if (t.record_clear_due == 0) return;
    t.record_clear_due = 0;
    std::memset(t.record_buffer, 0, static_cast<size_t>(t.record_buffer_size));
}

int32_t read_delimited_record(Environment *env) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    const TextOptions &o = env->text_options;
    if (!r.reading_started) {
        r.line_counter = 0;
        r.reading_started = 1;
    }
    r.prepared_line = nullptr;
    // A record the workers parsed may have stayed in its batch (see delim_parallel.h); the fetch
    // cleared the record buffer since, and whatever this call does other than hand out the next
    // such record sees the variables as that record left them.
    if (r.ahead) delim_retire_pending(env);
    const bool labels_row = option_flag(env, kOptAsciiVarLabels2ndRow);
    char *line = nullptr;
    int32_t length = 0;
    for (;;) {
        ++r.line_counter;
        if (t.input_format_id == kSchemaDelimitedId && t.input_file != nullptr && fobj_tell64(t.input_file) == 0) {
            send_message(env, kMsgInfo, "%s%s%s", "Info:\t", "Reading ASCII/Text Delimited file ", t.input_path);
            if (int rc = txt_check_data_bom(env, &r.stream); rc != 0) return rc < -1 ? rc : -2;
        }
        if (delim_next_line(env, &line, &length) < 0) {
            clear_due_record(t);
            delim_settle(env);
            return -1;
        }
        const bool names = o.names_line > 0 && r.line_counter == o.names_line;
        const bool labels = labels_row && r.line_counter == o.names_line + 1;
        if (r.line_substituted)
            count_substitution(env, names ? kCountInputNames : labels ? kCountInputVarLabels : kCountInputRecords);
        if (names || labels) continue;
        if (past_last_row(env)) {
            clear_due_record(t);
            delim_settle(env);
            return -1;
        }
        if (length == 0) {
            clear_due_record(t);
            delim_settle(env);
            const int32_t blank = option_number(env, kOptAsciiBlankRows);
            if (blank == kBlankSkip) continue;
            if (blank == kBlankUse) {
                all_missing(env);
                return 0;
            }
            return -1;
        }
        break;
    }
    if (const DecodedRecord *decoded = delim_take_decoded(env)) {
        delim_apply_decoded(env, *decoded);
        return 0;
    }
    clear_due_record(t);
    delim_settle(env);
    txt_parse_delimited_line(env, line, length, env_target(env));
    return 0;
}

}  // namespace

int32_t txt_read_delimited_record(Environment *env) {
    TransferState &t = env->transfer;
    if (t.record_clear_due == 0) return read_delimited_record(env);
    // A record a worker parsed replaces the whole buffer, which needs no clearing first; any
    // other way out clears it as the fetch would have.
    int32_t rc;
    try {
        rc = read_delimited_record(env);
    } catch (...) {
        clear_due_record(t);
        throw;
    }
    clear_due_record(t);
    return rc;
}

bool txt_parse_delimited_line(Environment *env, char *line, int32_t length, const RecordTarget &target) {
    const TextOptions &o = env->text_options;
    if (option_number(env, kOptCombineDelimiters) != 0) length = txt_combine_delimiters(env, line, length);

    FieldWalker walker(env, line, length);
    char *field;
    int32_t quoted;
    for (int32_t skip = o.first_column - 1; skip > 0 && walker.next(&field, &quoted); --skip) {
    }
    int32_t number = -1;
    for (Variable *v = target.variables; v != nullptr; v = v->next) {
        ++number;
        if (target.missing != nullptr) target.missing[number] = 0;
        else v->missing_now = 0;
        if (!walker.next(&field, &quoted)) {
            if (v->selected) set_missing(target, v, number, kMissingSystem);
            continue;
        }
        if (!v->selected) continue;
        if (is_missing_text(env, field)) {
            set_missing(target, v, number, kMissingSystem);
            continue;
        }
        // Mineset escapes its texts' TABs, line ends and backslashes (the field is the line's own).
        if (target.format_id == kMinesetId && v->type == kTypeString) mineset_unescape(field);
        if (!read_value(env, target, v, number, field, false)) return false;
    }
    return true;
}

int32_t txt_read_indexed_record(Environment *env) {
    TransferState &t = env->transfer;
    TextIoState &r = t.text_io;
    if (r.fields.empty()) {
        const size_t count = t.variable_count > 0 ? static_cast<size_t>(t.variable_count) : 1;
        r.fields.assign(count * 4, nullptr);
    }
    if (!r.reading_started) {
        r.line_counter = 0;
        r.lines_taken = 0;
        r.reading_started = 1;
    }
    // DDI Codebook data are comma-separated records whose quoted texts may hold line ends, as
    // the delimited writer leaves them.
    const bool records_span_lines = t.input_format_id == kDdiCodebookId;
    char *line = nullptr;
    int32_t length = 0;
    size_t found = 0;
    for (;;) {
        ++r.line_counter;
        std::fill(r.fields.begin(), r.fields.end(), nullptr);
        if (t.records_read == 0 && !r.bom_checked) {
            r.bom_checked = true;
            if (int rc = txt_check_data_bom(env, nullptr); rc != 0) return rc < -1 ? rc : -2;
        }
        if ((records_span_lines ? txt_read_record_line(env, &line, &length) : txt_read_line(env, &line, &length)) < 0)
            return -1;
        if (past_last_row(env)) return -1;
        if (length == 0) {
            const int32_t blank = option_number(env, kOptAsciiBlankRows);
            if (blank == kBlankSkip) continue;
            if (blank != kBlankUse) return -1;
        }
        break;
    }
    FieldWalker walker(env, line, length);
    char *field;
    int32_t quoted;
    while (walker.next(&field, &quoted)) {
        if (found == r.fields.size()) r.fields.resize(r.fields.size() * 4, nullptr);
        r.fields[found++] = field;
    }
    const RecordTarget target = env_target(env);
    int32_t number = -1;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        ++number;
        if (!v->selected) continue;
        v->missing_now = 0;
        const size_t k = v->input_position;
        if (k >= r.fields.size()) raise_fatal_error(env, "offset for variable: %s is too large for data", v->name);
        const char *value = k < found ? r.fields[k] : nullptr;
        if (value == nullptr || is_missing_text(env, value)) {
            set_missing(target, v, number, kMissingSystem);
            continue;
        }
        read_value(env, target, v, number, value, true);
    }
    return 0;
}

// ---- Format 18, reader side -------------------------------------------------------------------

int32_t delim_read_dict(Environment *env) {
    if (txt_open_reader(env) == nullptr) return -1;
    return txt_scan_delimited_dict(env);
}

int32_t delim_restore_position(Environment *env) {
    TextIoState &r = env->transfer.text_io;
    if (!r.stream) return -1;
    delim_drop_ahead(env);
    tstream_rewind(r.stream.get());
    r.reading_started = 0;
    return 0;
}

int32_t delim_close_input(Environment *env) {
    TextIoState &r = env->transfer.text_io;
    txt_restore_scan_settings(env);
    delim_drop_ahead(env);
    r.stream.reset();
    return 0;
}

}  // namespace kr
