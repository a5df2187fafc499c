// The reader of dBASE and FoxPro tables (see dbf.h and dbf_layout.h).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "core/utilities.h"
#include "formats/sheets_db/dbf.h"
#include "formats/sheets_db/dbf_layout.h"
#include "formats/sheets_db/fixed_record.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

namespace kr {

namespace {

using namespace dbf;

// One field of the file record that yields a variable.
struct DbfField {
    Variable *variable = nullptr;
    uint32_t position = 0;  // first byte in the file record (the deletion flag is byte 0)
    uint32_t length = 0;    // bytes in the file record
    char letter = 0;
    int32_t null_bit = -1;  // Visual FoxPro: the field's bit in _NULLFLAGS, -1 none
};

struct DbfReaderState : ModuleState {
    std::vector<DbfField> fields;
    std::vector<unsigned char> record;  // record length + 4
    uint32_t record_length = 0;
    uint32_t header_count = 0;  // the record count the header states
    uint32_t records_seen = 0;  // records read from the file, deleted ones included
    int64_t null_flags_at = -1;  // position of _NULLFLAGS in the record, -1 none
    uint32_t null_flags_length = 0;
    bool count_warned = false;
    bool ended = false;
};

DbfReaderState *state_of(Environment *env) { return state_as<DbfReaderState>(env->transfer.input_state); }

[[noreturn]] void inconsistent(Environment *env) { raise_fatal_error(env, "Inconsistency in dBASE header", nullptr); }

uint16_t u16_at(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32_at(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t u64_at(const unsigned char *p) { return u32_at(p) | uint64_t{u32_at(p + 4)} << 32; }

// A field descriptor as the reader takes it.
struct Descriptor {
    char name[kNameSize + 1] = {};
    char letter = 0;
    uint32_t length = 0;
    uint8_t decimals = 0;
    bool nullable = false;
    int type = 0;
};

// The variable type of a field letter: 0 for letters whose bytes are kept without a variable,
// -1 for letters the reader refuses. Visual FoxPro's B is an 8-byte double (dBASE's is the block
// number of a binary memo); its Y, the currency, an 8-byte integer of ten-thousandths.
int type_of_letter(char letter, bool visual_foxpro, uint32_t length) {
    switch (letter) {
        case 'C': return kTypeString;
        case 'N':
        case 'F': return kTypeFloat;
        case 'D': return kTypeDate;
        case 'I': return kTypeLong;
        case 'L': return kTypeByte;
        case 'T': return kTypeDateTime;
        case 'Y': return length == 8 ? kTypeFloat : -1;
        case 'B': return visual_foxpro && length == 8 ? kTypeFloat : 0;
        case '0':
        case 'G':
        case 'M':
        case 'P': return 0;
        default: return -1;
    }
}

// Makes the variables of the fields kept, in descriptor order.
void make_variables(Environment *env, DbfReaderState &s, const std::vector<Descriptor> &kept) {
    var_list_alloc(env, static_cast<int32_t>(kept.size()));
    Variable *v = env->transfer.variables;
    for (size_t i = 0; i < kept.size() && v != nullptr; ++i, v = v->next) {
        const Descriptor &d = kept[i];
        DbfField &f = s.fields[i];
        f.variable = v;
        const size_t n = strnlen(d.name, kNameSize);
        if (n > 0) {
            var_set_name(env, v, d.name, n);
        } else {
            const std::string made = "V" + std::to_string(i + 1);
            var_set_name(env, v, made.c_str(), made.size());
            v->flags |= kVarNameMadeUp;
        }
        v->type = static_cast<uint16_t>(d.type);
        v->input_width = f.length;
        v->input_position = f.position;
        v->native_type = static_cast<uint16_t>(static_cast<unsigned char>(d.letter));
        if (d.letter == 'C') {
            v->print_width = static_cast<int32_t>(std::min<uint32_t>(f.length, kStringMax));
            // The length counts the code page's bytes; in UTF-8 a character takes up to three.
            if (env->transfer.input_encoders[0].has_converter())
                v->print_width = static_cast<int32_t>(std::min<int64_t>(int64_t{v->print_width} * 3, kStringMax));
            v->decimals = 0;
        } else if (d.letter == 'Y' || d.letter == 'B') {
            // Binary numbers: the widths their values take as text.
            v->print_width = 20;
            v->decimals = d.letter == 'Y' ? 4 : d.decimals == kDecimalsNone ? 254 : d.decimals;
        } else {
            v->print_width = static_cast<int32_t>(d.length);
            v->decimals = d.decimals == kDecimalsNone ? 254 : d.decimals;
        }
    }
}

// The encoding name of a language driver byte's code page, or null for 0 and the ids not listed.
const char *language_driver_code_page(unsigned char id, char (&name)[16]) {
    for (const LanguageDriver &d : kLanguageDrivers) {
        if (d.id != id) continue;
        if (d.code_page == kMacintoshCodePage) return "MACINTOSH";
        std::memcpy(name, "CP", 2);
        *std::to_chars(name + 2, name + sizeof name - 1, d.code_page).ptr = '\0';
        return name;
    }
    return nullptr;
}

// Texts are read in the code page the language driver names, unless the caller names the input
// encoding. A table naming none is read as UTF-8 (checked, bad bytes replaced and counted): the
// peers disagree on such tables (code page 850, Latin-1, ASCII), and today's writers, LibreOffice
// among them, write UTF-8 under a zero byte.
void use_language_driver(Environment *env, unsigned char id) {
    TransferState &t = env->transfer;
    char buffer[16];
    const char *name = language_driver_code_page(id, buffer);
    if (name == nullptr || (t.input_encoding_name != nullptr && t.input_encoding_name[0] != '\0')) return;
    t.file_input_encoding = mem_strdup(env, name);
    if (enc_open_input(env, ENC_FROM_MODULE) != 0)
        raise_fatal_error(env, "The input encoder for the code page of the dBASE file could not be opened", nullptr);
}

int read_dbase3(Environment *env, DbfReaderState &s, int version) {
    TransferState &t = env->transfer;
    FileObject *in = t.input_file;
    unsigned char header[kHeaderSize];
    header[0] = static_cast<unsigned char>(version);
    if (fobj_read(in, header + 1, kHeaderSize - 1) != kHeaderSize - 1) inconsistent(env);
    s.header_count = u32_at(header + kRecordCountAt);
    const uint32_t header_length = u16_at(header + kHeaderLengthAt);
    s.record_length = u16_at(header + kRecordLengthAt);
    if (header_length < kHeaderSize + 1 || s.record_length == 0) inconsistent(env);
    use_language_driver(env, header[kLanguageDriverAt]);

    // Descriptors lie inside the header, and the terminator before its end.
    const bool visual_foxpro = version >= kVersionVisualFoxProFirst && version <= kVersionVisualFoxProLast;
    std::vector<Descriptor> kept;
    uint32_t total = 1;  // the deletion flag
    uint32_t at = kHeaderSize;
    int32_t nullable_count = 0;
    for (;;) {
        if (at >= header_length) inconsistent(env);
        const int first = fobj_getc(in);
        if (first < 0) inconsistent(env);
        if (first == kHeaderEnd) break;
        if (at + kDescriptorSize > header_length) inconsistent(env);
        unsigned char d[kDescriptorSize];
        d[0] = static_cast<unsigned char>(first);
        if (fobj_read(in, d + 1, kDescriptorSize - 1) != kDescriptorSize - 1) inconsistent(env);
        at += kDescriptorSize;

        Descriptor desc;
        std::memcpy(desc.name, d, kNameSize);
        desc.letter = static_cast<char>(d[kTypeAt]);
        const uint32_t length = d[kLengthAt];
        desc.decimals = d[kDecimalsAt];
        // Text fields take the decimal count as the high byte of their length.
        desc.length = desc.letter == 'C' ? length + 256u * desc.decimals : length;
        const int type = type_of_letter(desc.letter, visual_foxpro, desc.length);
        if (type < 0) {
            send_message(env, kMsgErrors, "%s%.11s%s%c%s%u%s", "Error:\tThe dBASE field [", desc.name,
                         "] has the type ", desc.letter >= 0x20 && desc.letter < 0x7f ? desc.letter : '?',
                         " and the length ", desc.length, ", which are not read");
            return -1;
        }
        desc.type = type;
        desc.nullable = visual_foxpro && (d[kFlagsAt] & kFlagNullable) != 0;

        DbfField field;
        field.position = total;
        field.length = desc.length;
        field.letter = desc.letter;
        if (desc.nullable) field.null_bit = nullable_count++;
        total += desc.length;
        if (desc.letter == '0' && visual_foxpro && std::memcmp(desc.name, "_NULLFLAGS", 10) == 0) {
            s.null_flags_at = field.position;
            s.null_flags_length = field.length;
        }
        if (type == 0) continue;
        s.fields.push_back(field);
        kept.push_back(desc);
    }
    if (total != s.record_length) inconsistent(env);
    // Null bits past the _NULLFLAGS field (or without one) are never looked up.
    for (DbfField &f : s.fields)
        if (f.null_bit >= 0 && (s.null_flags_at < 0 || uint32_t(f.null_bit) / 8 >= s.null_flags_length)) f.null_bit = -1;
    if (fobj_seek(in, static_cast<int32_t>(header_length), SEEK_SET) != 0) inconsistent(env);
    make_variables(env, s, kept);
    return 0;
}

int read_dbase2(Environment *env, DbfReaderState &s) {
    TransferState &t = env->transfer;
    FileObject *in = t.input_file;
    unsigned char header[kV2DataStart];
    header[0] = kVersionDbase2;
    if (fobj_read(in, header + 1, kV2DataStart - 1) != kV2DataStart - 1) inconsistent(env);
    s.header_count = u16_at(header + kV2RecordCountAt);
    s.record_length = u16_at(header + kV2RecordLengthAt);
    if (s.record_length == 0) inconsistent(env);
    std::vector<Descriptor> kept;
    uint32_t total = 1;
    for (int slot = 0; slot < kV2Slots; ++slot) {
        const unsigned char *d = header + kV2SlotsAt + slot * kV2SlotSize;
        if (d[0] == kHeaderEnd) break;
        Descriptor desc;
        std::memcpy(desc.name, d, kV2NameRead);
        desc.letter = static_cast<char>(d[kV2TypeAt]);
        if (desc.letter != 'C' && desc.letter != 'N' && desc.letter != 'L') return -1;
        desc.type = desc.letter == 'C' ? kTypeString : kTypeFloat;
        desc.length = d[kV2LengthAt];
        desc.decimals = d[kV2DecimalsAt];
        DbfField field;
        field.position = total;
        field.length = desc.length;
        field.letter = desc.letter;
        total += desc.length;
        s.fields.push_back(field);
        kept.push_back(desc);
    }
    if (total != s.record_length) inconsistent(env);
    make_variables(env, s, kept);
    // dBASE II numbers and logicals are both floating values.
    for (DbfField &f : s.fields)
        if (f.letter != 'C') f.variable->type = kTypeFloat;
    return 0;
}

void warn_count(Environment *env, DbfReaderState &s) {
    if (s.count_warned || s.records_seen >= s.header_count) return;
    s.count_warned = true;
    send_message(env, kMsgWarnings,
                 "Warning:The number of records, stored in the file header [%u] does not correspond to the actual "
                 "number of the records, stored in the file [%u]. The file may be either physically damaged or "
                 "truncated.",
                 s.header_count, s.records_seen);
}

int32_t end_of_data(Environment *env, DbfReaderState &s) {
    warn_count(env, s);
    s.ended = true;
    return -1;
}

void put_number(unsigned char *slot, Variable *v, double x) {
    std::memcpy(slot, &x, sizeof x);
    v->missing_now = kMissingNone;
}

void decode_field(Environment *env, const DbfReaderState &s, const DbfField &f, const unsigned char *record,
                  unsigned char *slot) {
    Variable *v = f.variable;
    const unsigned char *p = record + f.position;
    v->missing_now = kMissingSystem;
    if (f.null_bit >= 0) {
        const unsigned char flags = record[s.null_flags_at + f.null_bit / 8];
        if ((flags >> (f.null_bit % 8) & 1) != 0) {
            if (f.letter == 'C' && record_string_room(env, v) > 0) slot[0] = '\0';
            return;
        }
    }
    switch (f.letter) {
        case 'C': {
            const uint32_t room = record_string_room(env, v);
            if (room == 0) return;
            size_t n = strnlen(reinterpret_cast<const char *>(p), std::min<size_t>({f.length, size_t{kStringMax}, room - 1}));
            while (n > 0 && p[n - 1] == ' ') --n;
            std::memcpy(slot, p, n);
            slot[n] = '\0';
            v->missing_now = n == 0 ? kMissingSystem : kMissingNone;
            return;
        }
        case 'N':
        case 'F': {
            double x = 0;
            if (dbf_parse_number(reinterpret_cast<const char *>(p), static_cast<int32_t>(f.length), &x) == 0)
                put_number(slot, v, x);
            return;
        }
        case 'D': {
            char text[9] = {};
            std::memcpy(text, p, std::min<uint32_t>(f.length, 8));
            double x = 0;
            if (yyyymmdd_to_date(text, &x) == 0) put_number(slot, v, x);
            return;
        }
        case 'I':
            if (f.length >= 4) put_number(slot, v, static_cast<int32_t>(u32_at(p)));
            return;
        case 'Y':
        case 'B': {
            // Blanks where the 8 bytes should be (a record appended by a text tool) hold no value.
            const uint64_t bits = u64_at(p);
            if (bits == 0x2020202020202020u) return;
            if (f.letter == 'Y') {
                put_number(slot, v, static_cast<double>(static_cast<int64_t>(bits)) / 10000.0);
                return;
            }
            double x;
            std::memcpy(&x, &bits, sizeof x);
            if (!std::isnan(x)) put_number(slot, v, x);
            return;
        }
        case 'L':
            if (f.length == 0) return;
            switch (p[0]) {
                case 'F': case 'N': case 'f': case 'n': put_number(slot, v, 0); return;
                case 'T': case 'Y': case 't': case 'y': put_number(slot, v, 1); return;
                default: return;
            }
        case 'T': {
            if (f.length < 8) return;
            const uint32_t day = u32_at(p);
            const uint32_t ms = u32_at(p + 4);
            // An empty datetime is stored as zeros (or blanks): no value.
            if ((day == 0 && ms == 0) || (day == 0x20202020u && ms == 0x20202020u)) return;
            put_number(slot, v, date_value_from_day_time(day - kJulianDayOfDateZero, ms, kMillisecondsPerDay));
            return;
        }
        default: return;
    }
}

}  // namespace

int32_t dbf_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    DbfReaderState &s = make_state<DbfReaderState>(t.input_state);
    const int first = fobj_getc(t.input_file);
    if (first < 0) inconsistent(env);
    const int rc = (first & kVersionMask) == kVersionDbase2 ? read_dbase2(env, s) : read_dbase3(env, s, first);
    if (rc != 0) return -1;  // a field type outside the table
    t.input_case_count = static_cast<int32_t>(std::min<uint32_t>(s.header_count, std::numeric_limits<int32_t>::max()));
    t.input_case_count_stated = 1;
    s.record.assign(size_t{s.record_length} + 4, 0);
    return 0;
}

int32_t dbf_read_record(Environment *env) {
    TransferState &t = env->transfer;
    DbfReaderState *s = state_of(env);
    if (s == nullptr || s->ended) return -1;
    const int32_t length = static_cast<int32_t>(s->record_length);
    for (;;) {
        const int32_t got = fobj_read(t.input_file, s->record.data(), length);
        if (got <= 0) return end_of_data(env, *s);
        if (s->record[0] == kEndOfData) return end_of_data(env, *s);
        if (got != length)
            raise_fatal_errorf(env, "Error reading the dBASE file [%.259s]: the file ends inside record %u.",
                               t.input_path, s->records_seen + 1);
        ++s->records_seen;
        if (s->record[0] != kDeleted) break;
    }
    unsigned char *buffer = t.record_buffer;
    if (buffer == nullptr) return 0;
    for (const DbfField &f : s->fields) {
        if (!f.variable->selected) continue;
        decode_field(env, *s, f, s->record.data(), buffer + f.variable->offset);
    }
    return 0;
}

int32_t dbf_restore_position(Environment *env) {
    // The core puts the file back where the records start: reading starts over, and the
    // record-count warning, once sent, is not sent again. The short read that found the end of
    // the file is no failure of the next reading.
    if (DbfReaderState *s = state_of(env)) {
        s->ended = false;
        s->records_seen = 0;
    }
    if (FileObject *in = env->transfer.input_file) in->error_bits &= ~(kFileErrorRead | kFileErrorGetc);
    return 0;
}

}  // namespace kr
