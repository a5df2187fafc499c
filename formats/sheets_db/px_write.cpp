// The Paradox writer: one field per selected variable in a version-12 table with 16 KB blocks.
// A value its field cannot hold is written as an empty field, and a text longer than its alpha
// field is cut to it; either is reported once per variable and never fails the record. Texts are
// written in the output encoding; the header names it when it is a DOS or Windows code page.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/output.h"
#include "core/transcode_dictionary.h"
#include "formats/sheets_db/px.h"
#include "formats/sheets_db/px_engine.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/encoding_names.h"

namespace kr {

namespace {

using namespace px;

constexpr uint32_t kVersion = 12;
constexpr uint32_t kBlockKb = 16;
constexpr uint32_t kDefaultCodePage = 850;

// What one field needs for the whole run: its source variable, its field type and size, its name,
// and two flags that limit each kind of warning to one per variable. The name array starts zeroed,
// and the copy in pdx_open_output adds no terminator, so kNameMax must stay below 32.
struct PxSpec {
    Variable *variable = nullptr;
    uint8_t type = 0;
    uint32_t size = 0;
    char name[32] = {};
    bool value_warned = false;
    bool text_warned = false;
};

// Made by pdx_open_output, used for each record by pdx_write_record and destroyed by
// pdx_close_output. The order of specs is the field order: the spec at index i describes field i +
// 1, so it must not change once the fields have been added.
struct PxWriterState : ModuleState {
    PdxSlot table;
    uint32_t record_number = 0;
    std::string table_path;
    std::vector<PxSpec> specs;
};

// Callers test the result for null, which is how calls out of order are noticed.
PxWriterState *state_of(Environment *env) { return state_as<PxWriterState>(env->transfer.output_state); }

// The code page the header states: the DOS or Windows code page the caller named as output
// encoding, else 850.
uint32_t header_code_page(Environment *env) {
    // A result of 65001, the Windows number for UTF-8, is treated like 0, so the header then
    // states 850.
    const uint32_t page = enc_code_page_of(env->transfer.output_encoding_name);
    return page != 0 && page != 65001 ? page : kDefaultCodePage;
}

// The output path with every character of its file name (the extension kept) that is not a
// letter or digit replaced by "_".
std::string table_path_of(const char *path) {
    std::string out(path);
    const size_t slash = out.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The last dot may belong to a directory, as in "/a.b/file"; it then lies before the start of
    // the name, and the whole name counts as having no extension. Earlier dots in the name are
    // replaced: "/out/my data.v2.db" becomes "/out/my_data_v2.db".
    size_t end = out.find_last_of('.');
    if (end == std::string::npos || end < start) end = out.size();
    for (size_t i = start; i < end; ++i)
        if (!std::isalnum(static_cast<unsigned char>(out[i]))) out[i] = '_';
    return out;
}

// Fills only the type and size; false means the variable's type has no Paradox field. An alpha
// size is held to 255 bytes, so a measured width of 300 gives 255, and a negative print width
// counts as 0.
bool spec_of(const Variable *v, PxSpec *spec) {
    switch (v->type) {
        case kTypeString:
            spec->type = kAlpha;
            // The measured width when the records were measured, else the print width.
            spec->size = std::min<uint32_t>(
                v->output_width != 0 ? v->output_width : static_cast<uint32_t>(std::max(v->print_width, 0)), 255);
            return true;
        case kTypeByte:
        case kTypeInt: spec->type = kShort; spec->size = 2; return true;
        case kTypeLong: spec->type = kLong; spec->size = 4; return true;
        case kTypeFloat:
        case kTypeDouble: spec->type = kNumber; spec->size = 8; return true;
        case kTypeDate: spec->type = kDate; spec->size = 4; return true;
        case kTypeTime: spec->type = kTime; spec->size = 4; return true;
        case kTypeDateTime: spec->type = kTimestamp; spec->size = 8; return true;
        default: return false;
    }
}

// Only reports. The field is empty because pdx_write_record clears the record before any field is
// set.
void refuse_value(Environment *env, PxSpec &spec) {
    if (spec.value_warned) return;
    spec.value_warned = true;
    send_message(env, kMsgWarnings,
                 "Warning:A value of variable <%s> does not fit its Paradox field; such values are written as empty "
                 "fields.",
                 spec.name);
}

// Sets one field from the record buffer; a refused value leaves it empty.
void set_field(Environment *env, ParadoxTable *table, PxSpec &spec, uint32_t number, const unsigned char *slot) {
    if (spec.type == kAlpha) {
        const char *text = reinterpret_cast<const char *>(slot);
        // The length is bounded by the variable's room in the record, so a text that fills its
        // slot without a terminating zero is not read past its end.
        size_t n = strnlen(text, record_string_room(env, spec.variable));
        if (n > spec.size) {
            n = enc_output_prefix(env, text, n, spec.size);
            if (!spec.text_warned) {
                spec.text_warned = true;
                send_message(env, kMsgWarnings,
                             "Warning:Texts of variable <%s> longer than its Paradox field of %u bytes are cut to it.",
                             spec.name, spec.size);
            }
        }
        pdx_set_alpha(table, number, text, n);
        return;
    }
    // Anything but text is read from the buffer as a double, whatever the variable's own type;
    // memcpy avoids relying on the slot's alignment.
    double x;
    std::memcpy(&x, slot, sizeof x);
    int rc = kOk;
    DateParts parts;
    // Each type that spec_of can assign needs a case here, since an unknown one leaves the field
    // empty without a warning.
    switch (spec.type) {
        case kShort: {
            const double i = std::trunc(x);
            // Written as a negated comparison so that NaN is refused too. Truncation comes first:
            // 32767.9 is stored as 32767, while 32768 and -32768 are both refused.
            if (!(std::fabs(i) <= 32767)) return refuse_value(env, spec);
            rc = pdx_set_short(table, number, static_cast<int16_t>(i));
            break;
        }
        case kLong: {
            const double i = std::trunc(x);
            // The same test as for short fields. The range check must precede the cast, because
            // converting an out-of-range double to an integer is undefined.
            if (!(std::fabs(i) <= 2147483647.0)) return refuse_value(env, spec);
            rc = pdx_set_long(table, number, static_cast<int32_t>(i));
            break;
        }
        case kNumber:
            if (!std::isfinite(x)) return refuse_value(env, spec);
            rc = pdx_set_number(table, number, x);
            break;
        case kDate:
            // A nonzero result means the value has no calendar parts. Months in the parts count
            // from 0, hence the + 1 in the call below.
            if (date_value_to_parts(x, &parts) != 0) return refuse_value(env, spec);
            rc = pdx_set_date(table, number, parts.month + 1, parts.day, parts.year);
            break;
        case kTime:
            // A Paradox time is a time of day: a negative duration or one of a day or more does
            // not fit.
            if (!(x >= 0 && x < 1) || date_value_to_parts(x, &parts) != 0) return refuse_value(env, spec);
            rc = pdx_set_time(table, number, parts.hour, parts.minute, parts.second, parts.millisecond);
            break;
        case kTimestamp:
            if (date_value_to_parts(x, &parts) != 0) return refuse_value(env, spec);
            rc = pdx_set_timestamp(table, number, parts.month + 1, parts.day, parts.year, parts.hour, parts.minute,
                                   parts.second, parts.millisecond);
            break;
        default: return;
    }
    // A value that passed the checks above can still be turned down by the setter, and is reported
    // the same way.
    if (rc != kOk) refuse_value(env, spec);
}

}  // namespace

int32_t pdx_open_output(Environment *env) {
    TransferState &t = env->transfer;
    // Must run before the loop below copies the variable names into the specs.
    make_output_names_for_writer(env, 11, "0-9_A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 0);
    const std::string table_path = table_path_of(t.output_path);
    if (state_of(env) != nullptr)
        raise_fatal_error(env,
                          "Wrong sequence of functions, table descriptor for newly created DB is already allocated ",
                          nullptr);
    PxWriterState &s = make_state<PxWriterState>(t.output_state);
    s.table_path = table_path;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        PxSpec spec;
        spec.variable = v;
        std::memcpy(spec.name, v->name, std::min<size_t>(strnlen(v->name, v->name_length), kNameMax));
        if (!spec_of(v, &spec)) raise_fatal_error(env, "Variable <%s> was not added in to newly created DB file", spec.name);
        s.specs.push_back(spec);
    }
    if (s.specs.empty()) raise_fatal_error(env, "Zero fields were prepared to be written in newly created DB", nullptr);
    const uint32_t code_page = header_code_page(env);
    s.record_number = 1;
    if (pdx_table_new(s.table) != kOk) raise_fatal_error(env, "Necessary memory was not allocated", nullptr);
    if (pdx_fields_alloc(s.table.get(), static_cast<uint32_t>(s.specs.size())) != kOk)
        raise_fatal_error(env, "Error during creation of new header in DB file", nullptr);
    // Field numbers start at 1. All fields are added before the header is created from the table.
    for (size_t i = 0; i < s.specs.size(); ++i) {
        const PxSpec &spec = s.specs[i];
        if (pdx_field_add(s.table.get(), static_cast<uint32_t>(i + 1), spec.type, spec.name, spec.size) != kOk)
            raise_fatal_error(env, "Variable <%s> was not added in to newly created DB file", spec.name);
    }
    if (pdx_header_create(env, s.table.get(), kVersion, kBlockKb, code_page, 0, "ascii", 0) != kOk)
        raise_fatal_error(env, "Error during creation of new header in DB file", nullptr);
    return 0;
}

int32_t pdx_write_record(Environment *env) {
    TransferState &t = env->transfer;
    PxWriterState *s = state_of(env);
    // The code below uses these pointers unchecked, so it relies on raise_fatal_error not
    // returning.
    if (s == nullptr || s->table == nullptr || t.record_buffer == nullptr)
        raise_fatal_error(env,
                          "Wrong sequence of functions, table descriptor for newly created DB was not allocated in "
                          "advance",
                          nullptr);
    ParadoxTable *table = s->table.get();
    // Without this, a missing or refused value would keep what the previous record held.
    pdx_record_clear(table);
    uint32_t number = 0;
    for (PxSpec &spec : s->specs) {
        // Counted before the missing test, so that a skipped field does not shift the numbers of
        // those after it.
        ++number;
        if (spec.variable->missing_now != kMissingNone) continue;
        set_field(env, table, spec, number, t.record_buffer + spec.variable->offset);
    }
    ++s->record_number;
    // A failed append is returned as -1 rather than raised, leaving the caller to stop.
    return pdx_record_append(env, table) == kOk ? 0 : -1;
}

int32_t pdx_close_output(Environment *env) {
    PxWriterState *s = state_of(env);
    if (s == nullptr)
        raise_fatal_error(env, "Internal error during processing Paradox file, storage was not allocated", nullptr);
    // The result is kept until the end, so the table is released and the state dropped even when
    // finishing fails.
    const int rc = pdx_table_finish(env, s->table.get(), s->table_path.c_str());
    if (pdx_table_release(s->table) != kOk) raise_fatal_error(env, "Error closing Paradox file", nullptr);
    // Destroys the state s points to, including the path, so it must come last. Afterwards
    // pdx_open_output can start a new table.
    env->transfer.output_state.reset();
    return rc;
}

}  // namespace kr
