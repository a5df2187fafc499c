// The Paradox reader: one variable per field (memo and large-object fields give none), records
// handed out by the engine and decoded into the record buffer.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "core/transcode_dictionary.h"
#include "formats/sheets_db/px.h"
#include "formats/sheets_db/px_engine.h"
#include "platform/dates.h"
#include "platform/encoder.h"

namespace kr {

namespace {

using namespace px;

// Ties one output variable to the type, offset and size of its field in the raw record. Memo and
// large-object fields get no entry, so an index into the column list is not a field number.
struct PxColumn {
    Variable *variable = nullptr;
    uint8_t type = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

// Lives in the transfer's input state from pdx_read_dict until pdx_close_input resets it; reading
// and rewinding need both it and its table.
struct PxReaderState : ModuleState {
    PdxSlot table;
    std::vector<PxColumn> columns;
    // Counts from 1 and names the record about to be read; it serves only the error message in
    // pdx_read_record.
    uint32_t record_number = 0;
};

// Null until pdx_read_dict has made the state, and null again after pdx_close_input.
PxReaderState *state_of(Environment *env) { return state_as<PxReaderState>(env->transfer.input_state); }

struct TypeRow {
    uint16_t type;
    int32_t width;
    uint8_t decimals;
};

// The variable type, print width and decimals of a field type; false for types outside the table.
bool type_row(uint8_t code, TypeRow *row) {
    // Alpha and blob types are sorted out by pdx_read_dict before it asks here, so a false result
    // ends there as an unsupported type.
    switch (code) {
        case kDate: *row = {kTypeDate, 8, 0}; return true;
        case kShort: *row = {kTypeInt, 6, 0}; return true;
        case kLong: *row = {kTypeLong, 0, 0}; return true;
        case kCurrency:
        case kNumber: *row = {kTypeFloat, 9, 2}; return true;
        case kLogical: *row = {kTypeInt, 0, 0}; return true;
        case kTime: *row = {kTypeTime, 10, 0}; return true;
        case kTimestamp: *row = {kTypeDateTime, 8, 0}; return true;
        case kAutoincrement: *row = {kTypeLong, 2, 0}; return true;
        case kBcd: *row = {kTypeFloat, 10, 17}; return true;
        default: return false;
    }
}

void put_number(unsigned char *slot, Variable *v, double x) {
    // Copied bytewise because the slot is a plain byte pointer into the record buffer, with no
    // promise of alignment for a double.
    std::memcpy(slot, &x, sizeof x);
    v->missing_now = kMissingNone;
}

void put_date(unsigned char *slot, Variable *v, const DateParts &parts) {
    double x = 0;
    // A date that fails to convert writes nothing, so the variable keeps the missing mark decode
    // gave it.
    if (date_parts_to_exact_value(parts, &x) == 0) put_number(slot, v, x);
}

void decode(Environment *env, const PxColumn &c, const unsigned char *record, unsigned char *slot) {
    Variable *v = c.variable;
    const unsigned char *p = record + c.offset;
    // Starts as missing; only a branch that stores a value clears the mark, so every early return
    // below leaves the variable missing.
    v->missing_now = kMissingSystem;
    // An all-zero field is empty. A stored zero differs from it, because the first byte is XORed
    // with 0x80: a short 0 is 80 00, while an empty short is 00 00.
    if (!pdx_field_present(c.type, p, c.size)) {
        // The slot still gets a terminator, so that text of an earlier record does not show
        // through.
        if (c.type == kAlpha && record_string_room(env, v) > 0) slot[0] = '\0';
        return;
    }
    DateParts parts;
    switch (c.type) {
        case kAlpha: {
            const uint32_t room = record_string_room(env, v);
            if (room == 0) return;
            // A full alpha field may carry no NUL, so the scan stops at the field size, and at
            // room - 1 to keep a byte for the terminator. With size 10 and room 8, at most 7 bytes
            // are copied and the NUL lands at slot[7] or before.
            const size_t n = strnlen(reinterpret_cast<const char *>(p), std::min<size_t>(c.size, room - 1));
            std::memcpy(slot, p, n);
            slot[n] = '\0';
            v->missing_now = kMissingNone;
            return;
        }
        case kDate:
            pdx_get_date(p, &parts.month, &parts.day, &parts.year);
            // The engine counts months from 1 and DateParts from 0, so January goes from 1 to 0.
            --parts.month;
            parts.flags = kDatePresent;
            put_date(slot, v, parts);
            return;
        case kShort: put_number(slot, v, pdx_get_short(p)); return;
        case kLong:
        case kAutoincrement: put_number(slot, v, pdx_get_long(p)); return;
        case kCurrency:
        case kNumber: {
            const double x = pdx_get_number(p);
            // Infinities and NaN are left missing.
            if (std::isfinite(x)) put_number(slot, v, x);
            return;
        }
        case kLogical: {
            const int b = pdx_get_logical(p);
            // The result 2 stands for no usable logical value and stays missing.
            if (b != 2) put_number(slot, v, b);
            return;
        }
        case kBcd: {
            const double x = pdx_get_bcd(p);
            // NaN comes back when the field's decimal count is above 32.
            if (!std::isnan(x)) put_number(slot, v, x);
            return;
        }
        case kTime:
            pdx_get_time(p, &parts.hour, &parts.minute, &parts.second, &parts.millisecond);
            // An hour of 24 or more is no time of day and stays missing.
            if (parts.hour > 23) return;
            parts.flags = kTimePresent;
            put_date(slot, v, parts);
            return;
        case kTimestamp:
            pdx_get_timestamp(p, &parts.month, &parts.day, &parts.year, &parts.hour, &parts.minute, &parts.second,
                              &parts.millisecond);
            --parts.month;
            parts.flags = kDatePresent | kTimePresent;
            put_date(slot, v, parts);
            return;
        default: return;
    }
}

// The texts of the table are read in the code page its header names, unless the caller named
// another input encoding than the system's (the option's default, which a Paradox table, having
// no UTF-8 code page, never means). A header without one (tables of Paradox 3 and older, whose
// header has no such field, and tables that leave it 0) is read in code page 437: the DOS code
// page of the "ascii" language driver, the Borland engine's default for Paradox tables. A code
// page the system cannot convert leaves the input encoding as it was.
void use_code_page(Environment *env, uint32_t code_page) {
    TransferState &t = env->transfer;
    if (code_page == 0) code_page = 437;
    const char *asked = t.input_encoding_name;
    // A null or empty name counts as no request; the comparison ignores case.
    if (asked != nullptr && asked[0] != '\0' && strcasecmp(asked, enc_system_charset()) != 0) return;
    char name[16];
    std::snprintf(name, sizeof name, "CP%u", code_page);
    // Opened only to learn whether the conversion exists, before any setting changes, and closed
    // at once.
    void *probe = enc_iconv_open("UTF-8", name);
    if (probe == kConverterFailed) return;
    enc_iconv_close(probe);
    t.file_input_encoding = mem_strdup(env, name);
    enc_open_input(env, ENC_FROM_MODULE);
}

}  // namespace

// Opens the table, checks it, then builds the variable list and the column list that
// pdx_read_record decodes by.
int32_t pdx_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    if (state_of(env) != nullptr)
        raise_fatal_error(env, "Wrong sequence of functions, table descriptor for existed DB is already allocated ",
                          nullptr);
    PxReaderState &s = make_state<PxReaderState>(t.input_state);
    if (pdx_table_open(env, s.table) != kOk)
        raise_fatal_error(env, "Paradox file (%s) could not be opened. Only existed .db can be processed",
                          t.input_path);
    PdxTableInfo info;
    if (pdx_table_info(s.table.get(), &info) != kOk) raise_fatal_error(env, "Paradox table info could not be read", nullptr);
    if (info.password) raise_fatal_error(env, "Paradox table is password protected", nullptr);
    // Must come before the field loop, whose string widths depend on whether an input converter is
    // open.
    use_code_page(env, info.code_page);
    // One variable is made per field, blobs included; the loop unlinks the blob ones.
    if (info.fields > 0) var_list_alloc(env, static_cast<int32_t>(info.fields));
    // The case count is signed, so a header count of 3000000000 is capped at 2147483647.
    t.input_case_count = static_cast<int32_t>(std::min<uint32_t>(info.records, INT32_MAX));

    Variable *v = t.variables;
    for (uint32_t i = 0; i < info.fields && v != nullptr; ++i) {
        PdxField f;
        if (pdx_field_info(s.table.get(), i, &f) != kOk)
            raise_fatal_error(env, "Error during obtaining information about table field", nullptr);
        // Fetched first, because v may no longer be usable once it is unlinked.
        Variable *next = v->next;
        if (is_blob(f.type)) {
            var_list_unlink(env, v);
            v = next;
            continue;
        }
        // The initial row serves alpha fields: a string as wide as the declared size. Other types
        // must be found in the table.
        TypeRow row{kTypeString, f.size, 0};
        if (f.type != kAlpha && !type_row(f.type, &row)) raise_fatal_error_alias(env, "Unsupported variable type", nullptr);
        const size_t n = strnlen(f.name, kNameMax);
        if (n > 0) {
            var_set_name(env, v, f.name, n);
        } else {
            // Numbered by place in the table, skipped blobs included: an unnamed third field
            // becomes V3 even if the first was a memo.
            const std::string made = "V" + std::to_string(i + 1);
            var_set_name(env, v, made.c_str(), made.size());
            v->flags |= kVarNameMadeUp;
        }
        // The field name is also kept as label if the option asks for it, or if it has a space and
        // exceeds 8 bytes: "Unit Price" (10) gets one, "Unit No" (7) does not.
        if (option_flag(env, kOptNumericNames) || (std::memchr(f.name, ' ', n) != nullptr && n > 8))
            enc_set_var_label(env, v, f.name, static_cast<int32_t>(n));
        v->type = row.type;
        v->print_width = row.width;
        // An alpha field counts the code page's bytes; converted to UTF-8 a character takes up to three.
        if (row.type == kTypeString && t.input_encoders[0].has_converter())
            v->print_width = static_cast<int32_t>(std::min<int64_t>(int64_t{row.width} * 3, INT32_MAX));
        v->decimals = row.decimals;
        v->native_type = f.type;
        v->input_position = f.offset;
        v->input_width = f.size;
        // The field's offset in the table record is kept apart from the variable's own offset,
        // which places the value in the output buffer.
        s.columns.push_back({v, f.type, f.offset, f.size});
        v = next;
    }
    s.record_number = 1;
    return 0;
}

// Returns 0 for a record and -1 after the last; any other engine code is fatal.
int32_t pdx_read_record(Environment *env) {
    TransferState &t = env->transfer;
    PxReaderState *s = state_of(env);
    if (s == nullptr || s->table == nullptr) raise_fatal_error(env, "Internal error during processing Paradox file", nullptr);
    const unsigned char *record = nullptr;
    const int rc = pdx_record_next(s->table.get(), &record);
    if (rc == kNoMoreRecords) return -1;
    if (rc != kOk)
        raise_fatal_errorf(env, "Error during reading records from Paradox table [%.259s]: record %u lies outside the file.",
                           t.input_path, s->record_number);
    // Without a buffer the record is still consumed and counted, just not decoded.
    if (unsigned char *buffer = t.record_buffer) {
        for (const PxColumn &c : s->columns)
            if (c.variable->selected) decode(env, c, record, buffer + c.variable->offset);
    }
    ++s->record_number;
    return 0;
}

int32_t pdx_restore_position(Environment *env) {
    PxReaderState *s = state_of(env);
    if (s == nullptr || s->table == nullptr) raise_fatal_error(env, "Internal error during processing Paradox file", nullptr);
    // Reset along with the engine's position, so that error messages name the right record on a
    // second pass.
    s->record_number = 1;
    return pdx_table_rewind(s->table.get());
}

int32_t pdx_close_input(Environment *env) {
    PxReaderState *s = state_of(env);
    if (s == nullptr) raise_fatal_error(env, "Internal error during processing Paradox file", nullptr);
    // The code is saved before the reset below, which ends the state that s points to.
    const int rc = pdx_table_close(s->table);
    env->transfer.input_state.reset();
    return rc;
}

}  // namespace kr
