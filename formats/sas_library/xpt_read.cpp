// SAS transport files, versions 5 and 8: the member scan, the dictionary of the selected member
// and its observations.
//
// Both versions are listed once when the input opens: every member's descriptor, NAMESTR and
// label records are decoded, and the extent of its data is fixed. Where the data ends:
// - version 8 with a count in its "OBSV8" header: after that many observations;
// - version 5, and version 8 whose header counts 0 while bytes follow (R haven and the readstat
//   command write 30 zeros there): at the next header record or the end of the file. The number
//   of observations is then derived at open: observations that are all blank and lie wholly
//   inside the blank tail of the member's last 80-byte record are the padding, and a numeric
//   field that starts with three blanks ends the data as well.
// A file that ends inside an observation holding non-blank bytes, or before a version-8 count is
// reached, is a read error naming the file and the record, never an early end.
#include "formats/sas_library/xpt_read.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/registry.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas_library/xpt_layout.h"
#include "platform/file_object.h"
#include "platform/foreign_float.h"

namespace kr {

namespace {

using namespace xpt;

// Module error codes of the data phase, and of a dictionary this reader refuses.
constexpr int32_t kErrDataSeek = -146;
constexpr int32_t kErrShortRead = -186;
constexpr int32_t kErrNamestr = -187;  // a NAMESTR length of 0, a number wider than 8, a field past the record

struct Namestr {
    int16_t type = 0, hash = 0, number = 0;
    uint16_t length = 0;
    char name[9] = {}, label[41] = {}, format[9] = {}, informat[9] = {}, long_name[33] = {};
    int16_t format_width = 0, format_decimals = 0, justify = 0, informat_width = 0, informat_decimals = 0;
    int16_t label_length = 0;
    int32_t position = 0;
};

struct LabelRecord {
    uint16_t number = 0;
    // The name, format and informat keep at most kLabelTextMax bytes; the label is kept whole (SAS
    // labels reach 256 bytes, and other writers go past it), bounded by its 16-bit length.
    std::string name, label, format, informat;
};

struct Member {
    std::string name;
    std::string label;  // the dataset label of the descriptor's second record
    std::vector<Namestr> namestrs;
    std::vector<LabelRecord> labels;
    uint64_t record_length = 0;
    int64_t data_offset = 0, data_end = 0;
    int64_t count = 0;         // observations to deliver
    bool count_known = false;  // a version-8 count: no padding tests apply
    bool truncated = false;    // the data ends inside an observation holding non-blank bytes
    bool bad_namestr = false;  // the dictionary is refused (kErrNamestr)
    bool has_data = false;     // version 8: the "OBSV8" header was reached
};

struct XptReader final : ModuleState {
    FileObject *file = nullptr;
    int version = 5;
    int64_t file_size = 0;
    std::vector<Member> members;
    size_t selected = 0;
    // Records.
    std::vector<uint8_t> record;
    std::vector<uint32_t> field_offsets;  // per variable of the selected member, back to back
    int64_t index = 0;
    bool at_end = false;
    bool seek_needed = true;
};

XptReader *reader_of(Environment *env) { return state_as<XptReader>(env->transfer.input_state); }

bool read_exact(FileObject *f, void *destination, size_t n) {
    return n == 0 || fobj_read(f, destination, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

// A successful seek also forgets the end-of-file marks an earlier read past the end left.
bool seek_to(FileObject *f, int64_t position) {
    if (fobj_seek64(f, position, SEEK_SET) != position) return false;
    f->error_bits &= ~(kFileErrorRead | kFileErrorGetc | kFileErrorSeek);
    return true;
}

int64_t round_up(int64_t position) { return (position + 79) / 80 * 80; }

// The second record of a member's descriptor: its dataset label (40 bytes) at byte 32.
constexpr size_t kDatasetLabelAt = 32;

void text_field(char *destination, const uint8_t *source, size_t n) {
    copy_field_trim(destination, reinterpret_cast<const char *>(source), n);
}

Namestr decode_namestr(const uint8_t *p, bool long_fields) {
    Namestr n;
    n.type = get16(p + kNsType);
    n.hash = get16(p + kNsHash);
    n.length = getu16(p + kNsLength);
    n.number = get16(p + kNsNumber);
    text_field(n.name, p + kNsName, 8);
    text_field(n.label, p + kNsLabel, 40);
    text_field(n.format, p + kNsFormat, 8);
    n.format_width = get16(p + kNsFormatWidth);
    n.format_decimals = get16(p + kNsFormatDecimals);
    n.justify = get16(p + kNsJustify);
    text_field(n.informat, p + kNsInformat, 8);
    n.informat_width = get16(p + kNsInformatWidth);
    n.informat_decimals = get16(p + kNsInformatDecimals);
    n.position = get32(p + kNsPosition);
    if (long_fields) {
        text_field(n.long_name, p + kNsLongName, 32);
        n.label_length = get16(p + kNsLabelLength);
    }
    return n;
}

// Reads count NAMESTR records of size bytes from the current position; false when the bytes are
// not there. Lengths are checked here (0, a number wider than 8) and the record length summed.
bool read_namestrs(XptReader &s, Member &m, int64_t count, size_t size, bool long_fields) {
    const int64_t here = fobj_tell64(s.file);
    if (count < 0 || here < 0 || count > (s.file_size - here) / static_cast<int64_t>(size)) return false;
    m.namestrs.reserve(static_cast<size_t>(count));
    uint8_t buffer[kNamestrSize] = {};
    for (int64_t i = 0; i < count; ++i) {
        if (!read_exact(s.file, buffer, size)) return false;
        Namestr n = decode_namestr(buffer, long_fields);
        if (n.length == 0 || n.length > kFieldMax || (n.type == 1 && n.length > 8)) m.bad_namestr = true;
        m.record_length += n.length;
        m.namestrs.push_back(n);
    }
    // The fields lie back to back; a stated position must still fall inside the observation.
    for (const Namestr &n : m.namestrs)
        if (n.position < 0 || uint64_t(n.position) + n.length > m.record_length) m.bad_namestr = true;
    return true;
}

// The derived count of a member whose data runs from data_offset to data_end (see the top of
// the file); marks a non-blank incomplete observation at the end.
bool derive_count(XptReader &s, Member &m) {
    m.count = 0;
    const int64_t extent = m.data_end - m.data_offset;
    if (extent <= 0 || m.record_length == 0) return true;
    const int64_t length = static_cast<int64_t>(m.record_length);
    const int64_t whole = extent / length;
    // The blank tail of the last 80-byte record.
    const int64_t last = m.data_offset + (extent - 1) / 80 * 80;
    uint8_t tail[kRecord];
    const size_t n = static_cast<size_t>(m.data_end - last);
    if (!seek_to(s.file, last) || !read_exact(s.file, tail, n)) return false;
    size_t kept = n;
    while (kept > 0 && tail[kept - 1] == ' ') --kept;
    const int64_t tail_start = last + static_cast<int64_t>(kept);
    const int64_t before_tail = (tail_start - m.data_offset + length - 1) / length;
    m.count = std::min(whole, before_tail);
    // Bytes after the last whole observation: padding only when blank.
    int64_t from = m.data_offset + whole * length;
    if (from < m.data_end) {
        uint8_t chunk[4096];
        if (!seek_to(s.file, from)) return false;
        while (from < m.data_end && !m.truncated) {
            const size_t step = static_cast<size_t>(std::min<int64_t>(m.data_end - from, sizeof chunk));
            if (!read_exact(s.file, chunk, step)) return false;
            for (size_t i = 0; i < step; ++i)
                if (chunk[i] != ' ') m.truncated = true;
            from += static_cast<int64_t>(step);
        }
    }
    return true;
}

// ---- Version 5 ------------------------------------------------------------------------------

int32_t open_v5(XptReader &s) {
    uint8_t r[kRecord];
    if (!seek_to(s.file, 80)) return 0;
    int64_t position = 80;
    Member *open_data = nullptr;  // the member whose data the scan is in
    // Records are read in sequence; the scan seeks only after a member's NAMESTR records.
    while (read_exact(s.file, r, kRecord)) {
        position += 80;
        if (std::memcmp(r, "HEADER ", 7) != 0) continue;
        if (open_data != nullptr) open_data->data_end = position - 80;
        open_data = nullptr;
        if (classify_v5(r) != kKindMember) continue;
        Member m;
        if (!read_exact(s.file, r, kRecord) || classify_v5(r) != kKindDescriptor) return -1;
        if (!read_exact(s.file, r, kRecord)) return -1;
        char name[9];
        text_field(name, r + 8, 8);
        m.name = name;
        if (!read_exact(s.file, r, kRecord)) return -1;
        char label[41];
        text_field(label, r + kDatasetLabelAt, 40);
        m.label = label;
        if (!read_exact(s.file, r, kRecord) || classify_v5(r) != kKindNamestr) return -1;
        const int64_t count = tail_number(r + 54, 4);
        if (!read_namestrs(s, m, count, kNamestrSize, false)) return -1;
        position = round_up(fobj_tell64(s.file));
        // The "OBS" header; without it the member has no data.
        m.data_offset = m.data_end = position;
        s.members.push_back(std::move(m));
        if (!seek_to(s.file, position)) break;
        if (!read_exact(s.file, r, kRecord)) break;
        if (classify_v5(r) == kKindObs) {
            position += 80;
            open_data = &s.members.back();
            open_data->data_offset = position;
            open_data->data_end = s.file_size;
        } else if (!seek_to(s.file, position)) {
            break;
        }
    }
    for (Member &m : s.members)
        if (!derive_count(s, m)) return -1;
    return static_cast<int32_t>(std::min<size_t>(s.members.size(), INT32_MAX));
}

// ---- Version 8 ------------------------------------------------------------------------------

bool read_labels(XptReader &s, Member &m, int64_t count, bool v9) {
    const size_t head = v9 ? 10 : 6;
    for (int64_t i = 0; i < count; ++i) {
        uint8_t h[10];
        if (!read_exact(s.file, h, head)) return false;
        LabelRecord l;
        l.number = getu16(h);
        const size_t lengths[4] = {getu16(h + 2), getu16(h + 4), v9 ? getu16(h + 6) : size_t{0},
                                   v9 ? getu16(h + 8) : size_t{0}};
        std::string *texts[4] = {&l.name, &l.label, &l.format, &l.informat};
        const int64_t here = fobj_tell64(s.file);
        if (here < 0 || static_cast<int64_t>(lengths[0] + lengths[1] + lengths[2] + lengths[3]) > s.file_size - here)
            return false;
        for (int k = 0; k < 4; ++k) {
            std::string bytes(lengths[k], '\0');
            if (!read_exact(s.file, bytes.data(), bytes.size())) return false;
            if (k != 1) bytes.resize(std::min(bytes.size(), kLabelTextMax));
            *texts[k] = std::move(bytes);
        }
        // A record for a variable the member does not have is dropped.
        if (l.number >= 1 && l.number <= m.namestrs.size()) m.labels.push_back(std::move(l));
    }
    return true;
}

// Where the data of a member without a count ends: the first record after it that is a
// version-8 header, or the end of the file.
int64_t find_next_header(XptReader &s, int64_t from) {
    uint8_t r[kRecord];
    if (!seek_to(s.file, from)) return s.file_size;
    for (int64_t p = from; p + 80 <= s.file_size; p += 80) {
        if (!read_exact(s.file, r, kRecord)) break;
        if (classify_v8(r) != kKindNone) return p;
    }
    return s.file_size;
}

void scan_v8(XptReader &s) {
    uint8_t r[kRecord];
    int64_t position = 80;
    // The two library records follow the "LIBV8" header (nothing uses them).
    if (!seek_to(s.file, 80) || !read_exact(s.file, r, kRecord) || !read_exact(s.file, r, kRecord)) return;
    position = 240;
    size_t namestr_size = kNamestrSize;
    Member *m = nullptr;
    while (position + 80 <= s.file_size) {
        if (!seek_to(s.file, position) || !read_exact(s.file, r, kRecord)) return;
        position += 80;
        bool middle_ok = true;
        const Kind kind = classify_v8(r, &middle_ok);
        if (!middle_ok) return;
        switch (kind) {
            case kKindMemberV8: {
                const int64_t a = tail_number(r + 64, 4), b = tail_number(r + 74, 4);
                if (a != 160 || (b != 140 && b != 136)) return;
                namestr_size = static_cast<size_t>(b);
                s.members.emplace_back();
                m = &s.members.back();
                break;
            }
            case kKindDescriptorV8: {
                if (m == nullptr || !read_exact(s.file, r, kRecord)) return;
                char name[33];
                text_field(name, r + 8, 32);
                m->name = name;
                if (!read_exact(s.file, r, kRecord)) return;
                char label[41];
                text_field(label, r + kDatasetLabelAt, 40);
                m->label = label;
                position += 160;
                break;
            }
            case kKindNamestrV8: {
                if (m == nullptr || !m->namestrs.empty()) return;
                if (!read_namestrs(s, *m, tail_number(r + 52, 6), namestr_size, true)) return;
                position = round_up(fobj_tell64(s.file));
                break;
            }
            case kKindLabelV8:
            case kKindLabelV9: {
                if (m == nullptr) return;
                if (!read_labels(s, *m, tail_number(r + 48, 5), kind == kKindLabelV9)) return;
                position = round_up(fobj_tell64(s.file));
                break;
            }
            case kKindObsV8: {
                if (m == nullptr) return;
                const int64_t count = r[64] == ' ' || r[64] == 0 ? tail_number(r + 53, 10) : tail_number(r + 62, 10);
                m->data_offset = position;
                m->has_data = true;
                if (count > 0) {
                    m->count = count;
                    m->count_known = true;
                    const int64_t length = static_cast<int64_t>(m->record_length);
                    if (length > 0 && count > (s.file_size - position) / length) return;  // ends early: read errors
                    position = round_up(position + count * length);
                } else {
                    m->data_end = find_next_header(s, position);
                    if (!derive_count(s, *m)) return;
                    position = m->data_end;
                }
                if (position >= s.file_size) return;
                m = nullptr;
                break;
            }
            default: break;
        }
    }
}

// The members listed up to the end of the scan, or up to its first failure; one whose "OBSV8"
// header was never reached is incomplete and left out.
void open_v8(XptReader &s) {
    scan_v8(s);
    std::erase_if(s.members, [](const Member &m) { return !m.has_data; });
}

// ---- Dictionary -------------------------------------------------------------------------------

void log_format(Environment *env, const char *kind, const std::string &text, const char *name) {
    send_message(env, kMsgInfo, "%s%s[%s]%s[%s]", "Info:\t", kind, text.c_str(), " assigned to the variable ", name);
}

// The format of a version-8 variable: a long format text of its label record, cut at its last
// period, or the NAMESTR's name. Empty when none.
std::string v8_format(Environment *env, const Member &m, size_t i, const Namestr &n, const char *name) {
    if (n.format_width <= 0 && n.format[0] == '\0') return {};
    for (const LabelRecord &l : m.labels) {
        if (l.number != i + 1 || l.format.empty() || l.format[0] == '\0') continue;
        log_format(env, "Found long format ", l.format, name);
        const size_t period = l.format.rfind('.');
        if (period == std::string::npos || period == 0) {
            send_message(env, kMsgWarnings, "%s%s[%s]%s[%s]%s", "Warning:", "Format ", l.format.c_str(),
                         " assigned to the variable ", name,
                         " could not be parsed and will be excluded from the trasnfer.");
            return {};
        }
        std::string cut = l.format.substr(0, period);
        // The width goes too (the NAMESTR record holds it): the name alone is what a format
        // catalog knows. SAS names never end in a digit; a width without a name stays.
        size_t name_end = cut.size();
        while (name_end > 0 && cut[name_end - 1] >= '0' && cut[name_end - 1] <= '9') --name_end;
        if (name_end > 0) cut.resize(name_end);
        if (cut.size() > 32) {
            send_message(env, kMsgWarnings, "%s%s[%s]%s[%s]%s", "Warning:", "Format ", l.format.c_str(),
                         " assigned to the variable ", name,
                         " will be truncated to 32 characters and excluded from the trasnfer.");
            cut.resize(32);
        }
        return cut;
    }
    log_format(env, "Found short format ", n.format, name);
    return n.format;
}

const LabelRecord *label_record(const Member &m, size_t i, size_t *cursor) {
    for (size_t k = 0; k < m.labels.size(); ++k) {
        const size_t at = (*cursor + k) % m.labels.size();
        if (m.labels[at].number == i + 1) {
            *cursor = at;
            return &m.labels[at];
        }
    }
    return nullptr;
}

int32_t read_dictionary(Environment *env, XptReader &s) {
    TransferState &t = env->transfer;
    if (s.selected >= s.members.size()) raise_fatal_error(env, "Member name invalid: %s", "");
    const Member &m = s.members[s.selected];
    if (m.bad_namestr) {
        report_module_error(env, kModuleErrorInput, kErrNamestr, kModuleErrorDictionary, 0);
        return -1;
    }
    const size_t count = m.namestrs.size();
    if (!m.label.empty()) t.file_label = mem_strndup(env, m.label.data(), m.label.size());
    var_list_alloc(env, static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
    t.input_case_count = static_cast<int32_t>(std::min<int64_t>(m.count, INT32_MAX));
    s.field_offsets.assign(count, 0);
    uint32_t offset = 0;
    size_t cursor = 0;
    Variable *v = t.variables;
    for (size_t i = 0; i < count && v != nullptr; ++i, v = v->next) {
        const Namestr &n = m.namestrs[i];
        s.field_offsets[i] = offset;
        var_set_name(env, v, s.version == 8 && n.long_name[0] != '\0' ? n.long_name : n.name);
        v->type = n.type == 1 ? kTypeFloat : kTypeString;
        std::string format;
        if (s.version == 8)
            format = v8_format(env, m, i, n, v->name);
        else
            format = n.format;
        if (!format.empty()) {
            copy_field_trim(v->native_format, format.data(), std::min<size_t>(format.size(), kNativeFormatMax));
            v->native_format_full = mem_strndup(env, format.data(), format.size());
            if (v->type != kTypeString) {
                const int kind = sasfmt_classify_date_format(v->native_format, nullptr);
                if (kind != 0) v->type = static_cast<uint16_t>(kind);
            }
        }
        v->native_type = v->type;
        v->input_position = n.position >= 0 ? static_cast<uint32_t>(n.position) : offset;
        v->input_width = n.length;
        v->print_width = n.length;
        v->column_format_info1 = static_cast<uint16_t>(n.format_width);
        v->column_format_info2 = static_cast<uint16_t>(n.format_decimals);
        const bool stated = !format.empty() || n.format_width > 0;
        v->decimals = stated ? static_cast<uint8_t>(std::min(n.format_decimals & 0xFF, 254)) : kDecimalsNone;
        if (stated)
            sasfmt_set_display(v, v->native_format_full != nullptr ? v->native_format_full : v->native_format,
                               static_cast<uint16_t>(std::max<int16_t>(n.format_width, 0)),
                               static_cast<uint16_t>(std::max<int16_t>(n.format_decimals, 0)));
        // Labels: version 5 the 40-byte label; version 8 a longer one from its label record.
        if (s.version == 5) {
            if (n.label[0] != '\0') enc_set_var_label(env, v, n.label, static_cast<int32_t>(std::strlen(n.label)));
        } else if (!m.labels.empty() || n.label_length > 0) {
            const LabelRecord *l = n.label_length > 40 ? label_record(m, i, &cursor) : nullptr;
            if (l != nullptr && !l->label.empty())
                enc_set_var_label(env, v, l->label.data(), static_cast<int32_t>(l->label.size()));
            else if (n.label[0] != '\0')
                enc_set_var_label(env, v, n.label, static_cast<int32_t>(std::strlen(n.label)));
        }
        offset += n.length;
    }
    // An observation longer than the whole file cannot be read: no buffer for it (the first
    // record then fails as a short read).
    s.record.assign(m.record_length <= static_cast<uint64_t>(s.file_size) ? static_cast<size_t>(m.record_length) : 0, 0);
    s.index = 0;
    s.at_end = false;
    s.seek_needed = true;
    return 0;
}

// ---- Records ------------------------------------------------------------------------------------

int32_t fail(Environment *env, XptReader &s, int32_t code) {
    const Member &m = s.members[s.selected];
    report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 0);
    TransferState &t = env->transfer;
    const size_t used = strnlen(t.message_buffer, sizeof t.message_buffer);
    std::snprintf(t.message_buffer + used, sizeof t.message_buffer - used,
                  "\nThe data of %s ended in observation %lld of member %s.", t.input_path,
                  static_cast<long long>(s.index + 1), m.name.c_str());
    s.at_end = true;
    return -2;
}

// Decodes the current observation into the record buffer; false at a numeric field of three
// blanks where the data has no count (the padding after the last observation).
bool store_record(Environment *env, XptReader &s, const Member &m) {
    unsigned char *record = env->transfer.record_buffer;
    Variable *v = env->transfer.variables;
    for (size_t i = 0; i < m.namestrs.size() && v != nullptr; ++i, v = v->next) {
        const Namestr &n = m.namestrs[i];
        const uint8_t *field = s.record.data() + s.field_offsets[i];
        if (n.type != 1) {
            if (!v->selected || record == nullptr) continue;
            const size_t room = static_cast<size_t>(std::max(v->print_width, 0));
            char *text = reinterpret_cast<char *>(record + v->offset);
            copy_field_trim(text, reinterpret_cast<const char *>(field), std::min<size_t>(n.length, room));
            // Version 5 has no empty text: it is the missing value.
            v->missing_now = s.version == 5 && text[0] == '\0' ? kMissingSystem : kMissingNone;
            continue;
        }
        const uint8_t code = missing_code(field, n.length);
        if (code == 255 && !m.count_known) return false;
        if (!v->selected || record == nullptr) continue;
        if (code != 0 && code != 255) {
            v->missing_now = code;
            continue;
        }
        uint8_t bytes[8] = {};
        std::memcpy(bytes, field, n.length);
        double value = std::bit_cast<double>(ibm_to_ieee_bits(bytes));
        if (v->type >= kTypeDate) value = sas_date_to_internal(value, v);
        std::memcpy(record + v->offset, &value, sizeof value);
        v->missing_now = kMissingNone;
    }
    return true;
}

}  // namespace

int32_t xpt_open_input(Environment *env) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    uint8_t first[kRecord];
    if (f == nullptr || !seek_to(f, 0) || !read_exact(f, first, kRecord))
        raise_fatal_error(env, "File is not a SAS TRANSPORT file", nullptr);
    const Kind kind = classify_v5(first);
    if (kind != kKindLibrary && kind != kKindLibraryV8) raise_fatal_error(env, "File is not a SAS TRANSPORT file", nullptr);
    auto &s = make_state<XptReader>(t.input_state);
    s.file = f;
    s.file_size = fobj_length64(f);
    if (s.file_size < 0) s.file_size = 0;
    int32_t result;
    if (kind == kKindLibraryV8) {
        s.version = 8;
        t.input_format_id = 88;
        open_v8(s);
        result = static_cast<int32_t>(std::min<size_t>(s.members.size(), INT32_MAX));
    } else {
        s.version = 5;
        result = open_v5(s);
    }
    s.selected = 0;
    // The scan read up to the end of the file; a successful seek clears the end-of-file mark.
    seek_to(f, 80);
    return result;
}

int32_t xpt_pre_open(Environment *env) {
    const int32_t n = xpt_open_input(env);
    if (n > 0) return 0;
    if (n < 0)
        set_message(env, "Error:\tThe member list of the SAS Transport file is damaged: a member header is not "
                         "followed by its descriptor and NAMESTR headers.");
    else
        set_message(env, "Error:\tThe SAS Transport file holds no member.");
    return n < 0 ? n : -1;
}

int32_t xpt_member_count(Environment *env) {
    XptReader *s = reader_of(env);
    return s != nullptr ? static_cast<int32_t>(std::min<size_t>(s->members.size(), INT32_MAX)) : -1;
}

int32_t xpt_get_member_name(Environment *env, int32_t index, char *buffer) {
    XptReader *s = reader_of(env);
    const int32_t outside = s != nullptr && s->version == 8 ? -299 : -1;
    if (buffer != nullptr && s != nullptr && s->version == 8) buffer[0] = '\0';
    if (s == nullptr || buffer == nullptr || index < 0 || static_cast<size_t>(index) >= s->members.size())
        return outside;
    const std::string &name = s->members[static_cast<size_t>(index)].name;
    const size_t n = std::min<size_t>(name.size(), kMemberNameSize - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return 0;
}

int32_t xpt_set_member(Environment *env, const char *name) {
    XptReader *s = reader_of(env);
    if (s == nullptr) return -1;
    const int32_t missing = s->version == 8 ? -298 : -1;
    s->selected = 0;
    if (name == nullptr) return missing;
    for (size_t i = 0; i < s->members.size(); ++i) {
        const std::string &m = s->members[i].name;
        if (m.size() == std::strlen(name) &&
            std::equal(m.begin(), m.end(), name, [](char a, char b) { return upper(a) == upper(b); })) {
            s->selected = i;
            return 0;
        }
    }
    return missing;
}

int32_t xpt_set_first_member(Environment *env) {
    if (XptReader *s = reader_of(env)) s->selected = 0;
    return 0;
}

int32_t xpt_read_dict(Environment *env) {
    XptReader *s = reader_of(env);
    if (s == nullptr || s->members.empty()) {
        if (xpt_open_input(env) < 1) return -2;
        s = reader_of(env);
        s->selected = 0;
    }
    const int32_t result = read_dictionary(env, *s);
    if (result == 0) env->transfer.read_record = xpt_read_record;
    return result;
}

int32_t xpt_read_record(Environment *env) {
    XptReader *s = reader_of(env);
    if (s == nullptr || s->selected >= s->members.size()) return -1;
    const Member &m = s->members[s->selected];
    if (s->at_end || m.namestrs.empty()) return -1;
    if (s->index >= m.count) {
        if (m.truncated) return fail(env, *s, kErrShortRead);
        if (s->version == 8) {
            s->index = 0;
            s->seek_needed = true;
        } else {
            s->at_end = true;
        }
        return -1;
    }
    if (s->seek_needed) {
        if (!seek_to(s->file, m.data_offset)) return fail(env, *s, kErrDataSeek);
        s->seek_needed = false;
    }
    if (s->record.size() != m.record_length || !read_exact(s->file, s->record.data(), s->record.size()))
        return fail(env, *s, kErrShortRead);
    if (!store_record(env, *s, m)) {
        s->at_end = true;
        return -1;
    }
    ++s->index;
    return 0;
}

int32_t xpt_restore_position(Environment *env) {
    if (XptReader *s = reader_of(env)) {
        s->index = 0;
        s->at_end = false;
        s->seek_needed = true;
    }
    return 0;
}

int32_t xpt_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
