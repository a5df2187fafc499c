// SAS datasets of versions 5 and 6: recognition, the three dictionaries and their records.
//
// Recognition looks at the first 256 bytes. The version 7-9 signature (bytes 12-21) hands the
// file to that reader. Otherwise the host name in the header tells the platform family and what
// the header says of itself (page size, header length, byte order); a header with no known host
// name is tried as a version 5 VAX/VMS header. The release text then tells layout 2 (6.03-6.06)
// from layout 3 (6.07 and later), whose header shape must agree with what the host name says.
#include "formats/sas/sas56_read.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/format_registry.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/sas/sas56_layout.h"
#include "formats/sas/sas7bdat_read.h"
#include "formats/sas/sas_formats.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/foreign_float.h"

namespace kr {

namespace {

using namespace sas56;

// Module error codes of the flat layouts (the composer's sentences are those of format 52).
enum FlatError : int32_t {
    kErrNoContext = 19,
    kErrBadHeader = 13,  // a version 5 header whose counts are zero or inconsistent
    kErrV5Number = 10,
    kErrV5String = 11,
    kErrV5Type = 12,
    kErrSeek = 14,
    kErrFieldPlace = 15,  // a variable outside the record
    kErrShortRecord = 38,
    kErrShortCounts = 49,
    kErrNoVariables = 70,
    kErrNoRecordLength = 71,
    kErrNoRecords = 72,
    kErrShortDescriptor = 73,
    kErrV603Type = 74,
    kErrV603Number = 76,
    kErrV603String = 77,
};

enum HostClass : int {
    kHostHpux = 1,
    kHostUnix = 2,
    kHostWindows = 4,
    kHostIbmPc = 8,
    kHostMac = 16,
    kHostVmsAxp = 32,
    kHostVms = 64,
    kHostVax5 = 128,
};

struct Column {
    Variable *variable = nullptr;
    uint32_t offset = 0, width = 0;
    bool numeric = true;
};

// Both flat layouts and the paged one keep their state here; `layout` says which is open.
struct SasV6Reader final : ModuleState {
    FileObject *file = nullptr;
    int layout = 0;  // 1 version 5, 2 6.03-6.06, 3 6.07+
    int64_t file_size = 0;
    uint32_t record_length = 0;
    uint64_t records = 0;
    std::vector<Column> columns;
    std::vector<uint8_t> record;

    // Flat layouts.
    uint64_t records_left = 0;
    int64_t first_record = 0;
    uint64_t physical = 0;  // records read from the file, deleted ones included

    // Layout 3.
    int host = 0;
    bool big_endian = false, unix_shape = false, wide = false, indexed = false;
    uint8_t alignment = 1;
    uint32_t page_size = 0, header_length = 0;
    uint64_t page_count = 0;
    const Offsets *o = &kOffsets[0];
    uint32_t type_byte = kPageTypePc;
    std::vector<uint8_t> page;
    uint64_t page_number = 0;  // the page in the buffer, from 1
    uint64_t records_read = 0;
    uint32_t left_on_page = 0;
    size_t pointer = 0;  // the next record in the page
    uint32_t index_page = 0, index_entry = 0, index_first = 0, index_per_page = 0;
    uint64_t saved_page = 0;
    uint32_t saved_left = 0;
    size_t saved_pointer = 0;
    char version[41] = {};

    uint16_t u16(const uint8_t *p) const { return static_cast<uint16_t>(get_i16(p, big_endian ? 1 : 0)); }
    uint32_t u32(const uint8_t *p) const { return static_cast<uint32_t>(get_i32(p, big_endian ? 1 : 0)); }
};

SasV6Reader *reader_of(Environment *env) { return state_as<SasV6Reader>(env->transfer.input_state); }

bool extension_is(const Environment *env, std::string_view wanted) {
    const std::string_view ext = split_extension(env->transfer.input_path);
    if (ext.size() != wanted.size()) return false;
    for (size_t i = 0; i < ext.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(ext[i])) != wanted[i]) return false;
    return true;
}

bool text_at(const uint8_t *p, const char *text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// A blank-padded field without its trailing blanks (and without anything from a zero byte on).
std::string field_text(const uint8_t *p, size_t n) {
    size_t end = 0;
    while (end < n && p[end] != 0) ++end;
    while (end > 0 && p[end - 1] == ' ') --end;
    return std::string(reinterpret_cast<const char *>(p), end);
}

// The decimal number at the start of a text ("6.08.04" reads 6.08); 0 when none.
double leading_number(const std::string &text) {
    size_t n = 0;
    bool dot = false;
    while (n < text.size() && (std::isdigit(static_cast<unsigned char>(text[n])) || (text[n] == '.' && !dot))) {
        dot = dot || text[n] == '.';
        ++n;
    }
    double value = 0;
    std::from_chars(text.data(), text.data() + n, value);
    return value;
}

// ---- Host tests --------------------------------------------------------------------------------

struct HostFacts {
    int host = 0;
    bool big_endian = false;
    uint32_t page_size = 0, header_length = 0;
    double release = 0;
};

constexpr const char *kOtherUnix[] = {"386 ABI ", "88K BCS ", "AIX     ", "CONVEX  ", "DEC OSF1", "DG UX   ",
                                      "HP-UX   ", "MIPS ABI", "Solaris ", "SunOS   "};
constexpr const char *kWindows[] = {"OS2     ", "WIN     ", "WIN_32S ", "WIN_40  ", "WIN_95  ",
                                    "WIN_NT  ", "WIN_NTSV", "PCX     "};

bool is_alpha(const uint8_t *h) { return text_at(h + kOffAlpha, "Alpha") || text_at(h + kOffAlpha, "Comp"); }

// The Unix and Macintosh hosts: byte 110 the byte order, the page size at 112 and the header
// length at 128 (144 in the 64-bit layout).
void unix_facts(const uint8_t *h, HostFacts &f) {
    f.big_endian = h[kOffByteOrder] == 0;
    const int32_t swap = f.big_endian ? 1 : 0;
    f.page_size = static_cast<uint32_t>(get_i32(h + kOffUnixPageSize, swap));
    f.header_length = static_cast<uint32_t>(get_i32(h + (is_alpha(h) ? kOffHeaderLength64 : kOffHeaderLength32), swap));
}

std::string host_name(const uint8_t *p) { return field_text(p, 8); }

// 0 and the facts of a known host (class 128 for a version 5 header), or the failing test's code.
int32_t host_tests(Environment *env, const uint8_t *h, HostFacts &f) {
    const uint8_t *unix_host = h + kOffUnixHost, *pc = h + kOffPcHost, *vms = h + kOffVmsHost;
    if (text_at(unix_host, "HPUX    ") || text_at(unix_host, "DEV     ")) {
        f.host = kHostHpux;
        send_message(env, kMsgInfo, "%sReading SAS HPUX/DEV dataset", "Info:\t");
        unix_facts(h, f);
        return 0;
    }
    for (const char *name : kOtherUnix)
        if (text_at(unix_host, name)) {
            f.host = kHostUnix;
            send_message(env, kMsgInfo, "%sReading SAS %s dataset", "Info:\t", host_name(unix_host).c_str());
            unix_facts(h, f);
            return 0;
        }
    for (const char *name : kWindows)
        if (text_at(pc, name)) {
            f.host = kHostWindows;
            send_message(env, kMsgInfo, "%sReading SAS WIN/OS2/PCX dataset", "Info:\t");
            f.page_size = get_u32_le(h + kOffPcPageSize);
            f.header_length = kPcHeaderLength;
            return 0;
        }
    if (text_at(pc, "IBMPC   ") && text_at(h + kOffPcHost2, "DOS     ")) {
        f.host = kHostIbmPc;
        send_message(env, kMsgInfo, "%sReading SAS IBMPC/DOS dataset", "Info:\t");
        f.page_size = 4096;
        f.header_length = 0;
        return 0;
    }
    if (text_at(pc, "MAC_M68 ") || text_at(pc, "MAC_MPP ")) {
        f.host = kHostMac;
        send_message(env, kMsgInfo, "%sReading SAS %s dataset", "Info:\t", host_name(pc).c_str());
        unix_facts(h, f);
        return 0;
    }
    const bool axp = text_at(vms, "VMS_AXP ");
    if (axp || text_at(vms, "VMS     ") || text_at(vms, "VMS_VAX ")) {
        f.host = axp ? kHostVmsAxp : kHostVms;
        if (axp)
            send_message(env, kMsgInfo, "%sReading SAS VMS_AXP dataset", "Info:\t");
        else
            send_message(env, kMsgInfo, "%sReading SAS VMS/VMS_VAX dataset", "Info:\t");
        f.page_size = get_u32_le(h + kOffVmsPageSize);
        f.header_length = kVmsHeaderLength;
        return 0;
    }
    // The version 5 header of VAX/VMS.
    if (get_u32_le(h + kV5OffWord0) != 100) return 6;
    if (get_u32_le(h + kV5OffWord4) != 160) return 5;
    if (!text_at(h + kV5OffSas, "SAS     ")) return 4;
    if (!text_at(h + kV5OffData, "DATA    ")) return 3;
    auto kind_ok = [&](uint32_t at) { return h[at] == 0 || text_at(h + at, "DATA    ") || text_at(h + at, "COPY    "); };
    if (!kind_ok(kV5OffKind1)) return 9;
    if (!kind_ok(kV5OffKind2)) return 8;
    if (!text_at(h + kV5OffDisk, "DISK")) return 7;
    if (!text_at(h + kV5OffVms, "VMS     ")) return 2;
    const std::string release = field_text(h + kV5OffRelease, 8);
    const double r = leading_number(release);
    const bool known = (r > 5.16 - 0.0001 && r < 5.16 + 0.0001) || (r > 5.18 - 0.0001 && r < 5.18 + 0.0001);
    if (!known && !(r == 0 && release.rfind("SASIOV5", 0) == 0)) return 1;
    f.host = kHostVax5;
    f.release = r;
    if (r == 0)
        send_message(env, kMsgInfo, "%sReading SAS VAX VMS v.5 dataset", "Info:\t");
    else
        send_message(env, kMsgInfo, "%sReading SAS VAX VMS v.%g dataset", "Info:\t", r);
    return 0;
}

// ---- Flat layouts (1 and 2) ------------------------------------------------------------------

int32_t flat_fail(Environment *env, int32_t code, uint32_t phase) {
    // The sentences of these layouts are those of format 52.
    env->transfer.input_format_id = 52;
    env->transfer.input_state.reset();
    report_module_error(env, kModuleErrorInput, code, phase, 0);
    return -1;
}

void warn_numbering(Environment *env, int place, const Variable *v, int logical) {
    if (place != logical)
        send_message(env, kMsgWarnings,
                     "%s physical numbering[%d] of column [%s] differs from the logical one[%d], stored in the file. "
                     "The input dataset can be sorted",
                     "Warning:", place, v->name, logical);
}

// Name, label and format of a layout 1 or 2 descriptor; the type by the format name.
void describe(Environment *env, Variable *v, const uint8_t *d, bool numeric, uint32_t width) {
    const std::string name = field_text(d + kDescName, 8);
    var_set_name(env, v, name.c_str(), name.size());
    v->type = numeric ? kTypeDouble : kTypeString;
    std::string format = field_text(d + kDescFormat, 8);
    if (!format.empty()) {
        copy_field_trim(v->native_format, format.data(), std::min<size_t>(format.size(), kNativeFormatMax));
        if (numeric) {
            const int kind = sasfmt_classify_date_format(v->native_format, nullptr);
            if (kind != 0) v->type = static_cast<uint16_t>(kind);
        }
    }
    v->native_type = v->type;
    v->input_width = width;
    v->print_width = static_cast<int32_t>(width);
    v->decimals = kDecimalsNone;
    const std::string label = field_text(d + kDescLabel, 40);
    if (!label.empty()) enc_set_var_label(env, v, label.data(), static_cast<int32_t>(label.size()));
}

// Layout 1: the header's counts, then one 136-byte descriptor per variable.
int32_t read_v5_dictionary(Environment *env, SasV6Reader &s) {
    TransferState &t = env->transfer;
    uint8_t h[kV5HeaderSize];
    if (fobj_seek64(s.file, 0, SEEK_SET) != 0 || fobj_read(s.file, h, sizeof h) != static_cast<int32_t>(sizeof h))
        return kErrBadHeader;
    const uint32_t count = get_u32_le(h + kV5OffVariables), records = get_u32_le(h + kV5OffRecords);
    const uint32_t desc_length = get_u32_le(h + kV5OffDescLength), first = get_u32_le(h + kV5OffFirstRecord);
    s.record_length = get_u32_le(h + kV5OffRecordLength);
    if (count == 0 || records == 0 || desc_length != kV5DescriptorSize || first == 0 || s.record_length == 0)
        return kErrBadHeader;
    // Every descriptor inside the file, the records where the header says they start.
    const uint64_t descriptors_end = kV5HeaderSize + uint64_t{count} * kV5DescriptorSize;
    if (descriptors_end > static_cast<uint64_t>(s.file_size) || first != descriptors_end) return kErrBadHeader;
    if (s.record_length > s.file_size) return kErrBadHeader;
    s.records = records;
    var_list_alloc(env, static_cast<int32_t>(count));
    t.input_case_count = static_cast<int32_t>(std::min<uint32_t>(records, INT32_MAX));
    uint64_t offset = 0;
    int place = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        uint8_t d[kV5DescriptorSize];
        if (fobj_read(s.file, d, sizeof d) != static_cast<int32_t>(sizeof d)) return kErrBadHeader;
        const uint16_t type = get_u16_le(d + kDescType), width = get_u16_le(d + kDescWidth);
        if (type == 1 && width != 8) return kErrV5Number;
        if (type == 2 && (width < 1 || width > 200)) return kErrV5String;
        if (type != 1 && type != 2) return kErrV5Type;
        describe(env, v, d, type == 1, width);
        warn_numbering(env, ++place, v, get_u16_le(d + kDescNumber));
        s.columns.push_back({v, static_cast<uint32_t>(offset), width, type == 1});
        offset += width;
    }
    if (offset > s.record_length) return kErrFieldPlace;
    s.record.assign(size_t{s.record_length} + 1, 0);
    if (fobj_tell64(s.file) != first) return kErrSeek;
    s.first_record = first;
    s.records_left = s.records;
    return 0;
}

// Layout 2: the counts at 122, then 106-byte descriptors.
int32_t read_v603_dictionary(Environment *env, SasV6Reader &s) {
    TransferState &t = env->transfer;
    uint8_t c[kV603CountsBlock];
    if (fobj_seek64(s.file, kV603OffCounts, SEEK_SET) != kV603OffCounts) return kErrSeek;
    if (fobj_read(s.file, c, sizeof c) != static_cast<int32_t>(sizeof c)) return kErrShortCounts;
    const uint16_t count = get_u16_le(c);
    s.record_length = get_u16_le(c + 2);
    const uint32_t records = get_u32_le(c + 4);
    if (count == 0) return kErrNoVariables;
    if (s.record_length == 0) return kErrNoRecordLength;
    if (records == 0) return kErrNoRecords;
    if (kV603OffDescriptors + uint64_t{count} * kV603DescriptorSize > static_cast<uint64_t>(s.file_size))
        return kErrShortDescriptor;
    s.records = records;
    var_list_alloc(env, count);
    t.input_case_count = static_cast<int32_t>(std::min<uint32_t>(records, INT32_MAX));
    uint64_t offset = kV603DeletionWord;
    int place = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        uint8_t d[kV603DescriptorSize];
        if (fobj_read(s.file, d, sizeof d) != static_cast<int32_t>(sizeof d)) return kErrShortDescriptor;
        const uint16_t type = get_u16_le(d + kDescType), width = get_u16_le(d + kDescWidth);
        if (type == 1 && (width < 3 || width > 8)) return kErrV603Number;
        if (type == 2 && (width < 1 || width > 200)) return kErrV603String;
        if (type != 1 && type != 2) return kErrV603Type;
        describe(env, v, d, type == 1, width);
        warn_numbering(env, ++place, v, get_u16_le(d + kDescNumber));
        s.columns.push_back({v, static_cast<uint32_t>(offset), width, type == 1});
        offset += width;
    }
    if (offset > s.record_length) return kErrFieldPlace;
    s.record.assign(size_t{s.record_length} + 1, 0);
    s.first_record = fobj_tell64(s.file);
    if (s.first_record < 0) return kErrSeek;
    s.records_left = s.records;
    return 0;
}

// Reads the next record of a flat layout into the record buffer: 0, or the short-read code.
int32_t next_flat_record(SasV6Reader &s) {
    if (fobj_read(s.file, s.record.data(), static_cast<int32_t>(s.record_length)) !=
        static_cast<int32_t>(s.record_length))
        return kErrShortRecord;
    --s.records_left;
    ++s.physical;
    return 0;
}

// A short record: the composer's sentence, then where the data stopped.
int32_t flat_read_fail(Environment *env, SasV6Reader &s) {
    TransferState &t = env->transfer;
    const unsigned long long read = s.physical, total = s.records;
    report_module_error(env, kModuleErrorInput, kErrShortRecord, kModuleErrorData, 0);
    const size_t used = strnlen(t.message_buffer, sizeof t.message_buffer);
    std::snprintf(t.message_buffer + used, sizeof t.message_buffer - used,
                  "\nThe data of %s ended after record %llu of %llu.", t.input_path, read, total);
    return -2;
}

void store_flat_string(const Column &c, const uint8_t *field, unsigned char *record) {
    Variable *v = c.variable;
    const size_t room = static_cast<size_t>(std::max(v->print_width, 0));
    copy_field_trim(reinterpret_cast<char *>(record + v->offset), reinterpret_cast<const char *>(field),
                    std::min<size_t>(c.width, room));
    v->missing_now = kMissingNone;
}

void store_number(Variable *v, double value, unsigned char *record) {
    if (v->type >= kTypeDate) value = sas_date_to_internal(value, v);
    std::memcpy(record + v->offset, &value, sizeof value);
    v->missing_now = kMissingNone;
}

// ---- Layout 3 ------------------------------------------------------------------------------

[[noreturn]] void format_error(Environment *env, const SasV6Reader &s, const char *what) {
    raise_fatal_errorf(env, "%s - Format error reading SAS file - Version %s", what, s.version);
}

// Reads page n (from 1) into the page buffer; false past the file's pages or on a short read.
bool read_page(SasV6Reader &s, uint64_t n) {
    if (n < 1 || n > s.page_count) return false;
    const int64_t at = int64_t{s.header_length} + static_cast<int64_t>(n - 1) * s.page_size;
    if (fobj_seek64(s.file, at, SEEK_SET) != at) return false;
    if (fobj_read(s.file, s.page.data(), static_cast<int32_t>(s.page_size)) != static_cast<int32_t>(s.page_size))
        return false;
    s.page_number = n;
    return true;
}

void must_read_page(Environment *env, SasV6Reader &s, uint64_t n) {
    if (!read_page(s, n)) raise_fatal_error(env, "error reading file", nullptr);
}

// The shape of the header (PC or Unix, 32-bit or 64-bit words) and what it says of itself; then
// the agreement with the host tests, unless the name says DEC Unix.
int32_t read_shape(Environment *env, SasV6Reader &s, const uint8_t *h, const HostFacts &host, bool checked) {
    TransferState &t = env->transfer;
    s.unix_shape = get_u32_le(h + kOffUnixPageSize) != 0;
    if (s.unix_shape) {
        s.wide = is_alpha(h);
        s.big_endian = h[kOffByteOrder] == 0;
        s.page_size = s.u32(h + kOffUnixPageSize);
        s.header_length = s.u32(h + (s.wide ? kOffHeaderLength64 : kOffHeaderLength32));
    } else {
        // No byte-order byte in the PC shape: the page size read as a little-endian number decides.
        const uint32_t le = get_u32_le(h + kOffPcPageSize);
        s.big_endian = !(le >= kLittlePageMin && le <= kLittlePageMax);
        s.page_size = s.u32(h + kOffPcPageSize);
        s.header_length = kPcHeaderLength;
    }
    s.o = &kOffsets[s.wide ? 1 : 0];
    s.type_byte = s.wide ? kPageType64 : s.unix_shape ? kPageTypeUnix : kPageTypePc;
    if (checked) {
        int which = 0;
        if (s.header_length != host.header_length) which = 1;
        else if (s.page_size != host.page_size) which = 2;
        else if (s.big_endian != host.big_endian) which = 3;
        if (which != 0) {
            char text[kMessageBufferSize];
            std::snprintf(text, sizeof text,
                          "%sThe input file %s is either not a valid SAS v.6.X dataset or its format has not been "
                          "recognized (%d). Please contact %s for further support.",
                          "Error:\t", t.input_path, which, kSupportAddress);
            send_message(env, kMsgErrors, "%s", text);
            set_message(env, text);
            return -1;
        }
    }
    // A page holds its header and a member header; no page buffer larger than the file.
    if (s.page_size < s.o->member_size + s.o->first_pointer || s.page_size > (1u << 30) ||
        s.header_length > s.file_size || s.page_size > s.file_size - s.header_length)
        raise_fatal_error(env, "error reading file", nullptr);
    s.page_count = static_cast<uint64_t>(s.file_size - s.header_length) / s.page_size;
    s.page.assign(s.page_size, 0);
    return 0;
}

// The NAME records, backwards from the member header and on from the end of the next pages.
void read_names(Environment *env, SasV6Reader &s, int64_t member) {
    TransferState &t = env->transfer;
    const Offsets &o = *s.o;
    const uint32_t size = o.name_size;
    int64_t end = member;  // where the next record ends
    bool found_on_page = false;
    for (Variable *v = t.variables; v != nullptr;) {
        int64_t at = end - size;
        if (at >= 0 && s.wide && s.page[static_cast<size_t>(at)] != 'N' && at > 0) --at;
        const bool here = at >= 0 && std::memcmp(s.page.data() + at, "NAME", 4) == 0;
        if (!here) {
            // The page ran out: the records go on from the end of the next page. A page that
            // holds none of them ends the list.
            if (!found_on_page) format_error(env, s, "Cannot find name string");
            must_read_page(env, s, s.page_number + 1);
            end = s.page_size;
            found_on_page = false;
            continue;
        }
        const uint8_t *n = s.page.data() + at;
        const std::string name = field_text(n + kNameName, 8);
        var_set_name(env, v, name.c_str(), name.size());
        const bool numeric = n[kNameType] == 1;
        v->type = numeric ? kTypeFloat : kTypeString;
        const std::string format = field_text(n + o.n_format, 8);
        if (!format.empty()) {
            copy_field_trim(v->native_format, format.data(), std::min<size_t>(format.size(), kNativeFormatMax));
            if (numeric) {
                const int kind = sasfmt_classify_date_format(v->native_format, nullptr);
                if (kind != 0) v->type = static_cast<uint16_t>(kind);
            }
        }
        v->native_type = v->type;
        const uint32_t offset = s.u32(n + o.n_offset), width = s.u16(n + o.n_width);
        // Every variable inside the record; numbers of 1 to 8 bytes.
        if (uint64_t{offset} + width > s.record_length || (numeric && (width < 1 || width > 8)))
            format_error(env, s, "Variable outside the record");
        v->input_width = width;
        v->print_width = static_cast<int32_t>(width);
        v->column_format_info1 = s.u16(n + o.n_format_width);
        v->column_format_info2 = s.u16(n + o.n_format_decimals);
        v->decimals = static_cast<uint8_t>(std::min(s.u16(n + o.n_format_decimals) & 0xFF, 254));
        if (n[kNameLabel] != ' ') {
            const std::string label = field_text(n + kNameLabel, 40);
            if (!label.empty()) enc_set_var_label(env, v, label.data(), static_cast<int32_t>(label.size()));
        }
        s.columns.push_back({v, offset, width, numeric});
        found_on_page = true;
        end = at;
        v = v->next;
    }
}

// The records left on the page in the buffer, bounded by what the page holds from its pointer.
uint32_t records_fitting(const SasV6Reader &s, uint32_t count) {
    if (s.pointer >= s.page_size) return 0;
    const uint64_t room = (s.page_size - s.pointer) / s.record_length;
    return static_cast<uint32_t>(std::min<uint64_t>(count, room));
}

// Where the records start after the dictionary (see the header of this file).
void find_first_data(Environment *env, SasV6Reader &s, uint32_t first_rows) {
    const Offsets &o = *s.o;
    if (s.records == 0) {
        // No records: no data page to look for.
        s.left_on_page = 0;
        s.pointer = s.page_size;
    } else if (s.page[s.type_byte] == kPageBoth) {
        // Index entries, then the records.
        size_t at = o.entries_start;
        for (;; at += o.entry_size) {
            if (at + o.entry_size > s.page_size) format_error(env, s, "No end of the index entries");
            const bool last = s.wide ? s.page[at + o.entry_flag] == 1 : s.page[at + o.entry_flag] != 0;
            if (last) break;
        }
        size_t start = at + o.entry_records;
        if (s.alignment == 5) start += 4;
        else if (s.alignment != 1) start = (start + 7) / 8 * 8;
        s.pointer = start;
    } else if (s.indexed) {
        must_read_page(env, s, s.index_page);
        s.pointer = 0;
    } else {
        must_read_page(env, s, s.page_number + 1);
        s.pointer = o.page_data;
    }
    s.left_on_page = static_cast<uint32_t>(std::min<uint64_t>(first_rows, s.records));
    if (!s.indexed && s.left_on_page > records_fitting(s, s.left_on_page))
        format_error(env, s, "Records outside the page");
    s.saved_page = s.page_number;
    s.saved_left = s.left_on_page;
    s.saved_pointer = s.pointer;
}

int32_t read_v6_dictionary(Environment *env, SasV6Reader &s, const uint8_t *h, const HostFacts &host, bool checked) {
    TransferState &t = env->transfer;
    const std::string version = field_text(h + kOffRelease, 40);
    std::snprintf(s.version, sizeof s.version, "%s", version.c_str());
    if (read_shape(env, s, h, host, checked) != 0) return -1;
    must_read_page(env, s, 1);
    const Offsets &o = *s.o;
    int64_t member = s.u32(s.page.data() + o.member_pointer);
    if (member >= s.page_size) format_error(env, s, "No XOEH");
    if (s.page[static_cast<size_t>(member)] != 'X') ++member;
    if (member + o.member_size > s.page_size) format_error(env, s, "No XOEH");
    const uint8_t *m = s.page.data() + member;
    if (!text_at(m, "XOEH")) format_error(env, s, "No XOEH");

    const int32_t count = static_cast<int32_t>(s.u32(m + o.m_variables));
    if (count < 1) format_error(env, s, "No Variables");
    const uint32_t first_rows = s.u32(m + o.m_first_rows);
    const int32_t length = static_cast<int32_t>(s.u32(m + o.m_record_length));
    if (length < 1) format_error(env, s, "Record length < 1");
    s.record_length = static_cast<uint32_t>(length);
    if (s.record_length > s.page_size - o.page_data) format_error(env, s, "Record length exceeds the page size");
    s.records = s.u32(m + o.m_records);
    t.input_case_count = static_cast<int32_t>(std::min<uint64_t>(s.records, INT32_MAX));
    if (!text_at(m + o.m_compression, "NONE")) raise_fatal_error(env, "Compressed SAS files are not supported", nullptr);
    s.alignment = m[o.m_alignment];
    if (s.host == kHostUnix && m[o.m_indexed] == 'R') {
        s.indexed = true;
        s.index_page = s.u32(m + o.m_first_data_page);
        s.index_entry = s.u16(m + o.m_first_entry);
        s.index_first = first_rows;
        s.index_per_page = (s.page_size - kIndexPageOverhead) / (s.record_length + kIndexEntry);
        if (s.index_per_page == 0 || s.index_page < 1) format_error(env, s, "Index entries do not fit a page");
    }
    // A NAME record per variable: no more variables than the file has room for.
    if (static_cast<uint64_t>(count) > static_cast<uint64_t>(s.file_size) / o.name_size)
        format_error(env, s, "Cannot find name string");
    var_list_alloc(env, count);
    read_names(env, s, member);
    find_first_data(env, s, first_rows);
    return 0;
}

// The error of a damaged or short record of layout 3, logged and set as the message.
int32_t v6_damaged(Environment *env, const SasV6Reader &s, bool with_support) {
    TransferState &t = env->transfer;
    char text[kMessageBufferSize];
    if (with_support)
        std::snprintf(text, sizeof text,
                      "%sThe input file [%s] is either truncated or physically damaged. Please contact %s for further "
                      "support",
                      "Error:\t", t.input_path, kSupportAddress);
    else
        std::snprintf(text, sizeof text,
                      "%sThe input file [%s] is either truncated or physically damaged.\nThe data of %s ended after "
                      "record %llu of %llu.",
                      "Error:\t", t.input_path, t.input_path, static_cast<unsigned long long>(s.records_read),
                      static_cast<unsigned long long>(s.records));
    send_message(env, kMsgErrors, "%s", text);
    set_message(env, text);
    return -2;
}

// The record's bytes in the page, for the indexed arrangement: null for a deleted record, and
// *damaged when its page or entry is not where the file says.
const uint8_t *indexed_record(Environment *env, SasV6Reader &s, uint64_t n, bool *damaged) {
    *damaged = true;
    uint64_t page = 0, entry = 0;
    const uint64_t e = s.index_first, f = s.index_per_page;
    if (n <= e) {
        page = s.index_page;
        entry = n + s.index_entry - 1;
    } else {
        const uint64_t k = (n - e - 1) / f;
        page = s.index_page + 1 + k;
        entry = n - e - f * k;
    }
    if (page != s.page_number && !read_page(s, page)) return nullptr;
    const uint64_t at = kIndexStart + (entry - 1) * kIndexEntry;
    if (entry < 1 || at + kIndexEntry > s.page_size) return nullptr;
    const uint32_t offset = s.u32(s.page.data() + at);
    if (uint64_t{offset} + s.record_length > s.page_size) return nullptr;
    *damaged = false;
    if (s.u32(s.page.data() + at + kIndexDeletion) != 0) {
        send_message(env, kMsgWarnings, "%srecord[%d] was skipped because it was marked as deleted", "Warning:",
                     static_cast<int>(n));
        return nullptr;
    }
    return s.page.data() + offset;
}

// The next record of the pages: its bytes, or null at the end (*code -1) or on damage (-2).
const uint8_t *next_v6_record(Environment *env, SasV6Reader &s, int32_t *code) {
    for (;;) {
        if (s.records_read >= s.records) {
            *code = -1;
            return nullptr;
        }
        if (s.indexed) {
            bool damaged = false;
            const uint8_t *r = indexed_record(env, s, ++s.records_read, &damaged);
            if (r != nullptr) return r;
            if (damaged) {
                --s.records_read;
                *code = v6_damaged(env, s, false);
                return nullptr;
            }
            continue;  // deleted: counts against the records
        }
        while (s.left_on_page == 0) {
            if (!read_page(s, s.page_number + 1)) {
                *code = v6_damaged(env, s, false);
                return nullptr;
            }
            s.pointer = s.o->page_data;
            s.left_on_page = records_fitting(s, s.u16(s.page.data() + s.o->page_count));
        }
        --s.left_on_page;
        ++s.records_read;
        const uint8_t *r = s.page.data() + s.pointer;
        s.pointer += s.record_length;
        return r;
    }
}

void v6_rewind(Environment *env, SasV6Reader &s) {
    s.records_read = 0;
    if (s.page_number != s.saved_page) must_read_page(env, s, s.saved_page);
    s.left_on_page = s.saved_left;
    s.pointer = s.saved_pointer;
}

// ---- Recognition ---------------------------------------------------------------------------

bool sas7_signature(const uint8_t *h) {
    static const uint8_t a[10] = {0xC2, 0xEA, 0x81, 0x60, 0xB3, 0x14, 0x11, 0xCF, 0xBD, 0x92};
    static const uint8_t b[10] = {0xC2, 0xEA, 0x81, 0x6F, 0xB3, 0x14, 0x11, 0xCF, 0xBD, 0x92};
    static const uint8_t zero[10] = {};
    return std::memcmp(h + 12, a, 10) == 0 || std::memcmp(h + 12, b, 10) == 0 || std::memcmp(h + 12, zero, 10) == 0;
}

// A version 7-9 dataset: read by that reader under its own id, with the input encoder opened
// again for the encoding the file names.
int32_t hand_to_sas7(Environment *env) {
    TransferState &t = env->transfer;
    t.input_state.reset();
    if (fobj_seek64(t.input_file, 0, SEEK_SET) != 0) raise_fatal_error(env, "error reading file", nullptr);
    t.input_format_id = 38;
    enc_close_input(env);
    const int32_t result = sas7_read_dict(env);
    if (result == 0 && enc_open_input(env, ENC_DEFER_VAR_LABELS | ENC_DEFER_VALUE_LABELS | ENC_FROM_MODULE) != 0) {
        set_message(env,
                    "Error:\tThe input encoder  was not open, the error code  -12\nThe input file can not be "
                    "processed, please check the log for details.");
        return -1;
    }
    return result;
}

int32_t recognise(Environment *env) {
    TransferState &t = env->transfer;
    uint8_t h[kProbeSize];
    if (t.input_file == nullptr) return -1;
    if (fobj_seek64(t.input_file, 0, SEEK_SET) != 0 ||
        fobj_read(t.input_file, h, sizeof h) != static_cast<int32_t>(sizeof h))
        raise_fatal_error(env, "error reading file", nullptr);
    if (sas7_signature(h)) return hand_to_sas7(env);
    if (extension_is(env, "sas7bdat")) {
        set_message(env,
                    "Filename extension indicates that you are reading SAS V7-9 file, but the file signature is wrong.");
        return -1;
    }
    HostFacts host;
    const bool checked = !extension_is(env, "ssd04");
    if (checked) {
        if (int32_t code = host_tests(env, h, host); code != 0) {
            // Neither a version 6 header nor the words of a version 5 one.
            if ((code == 5 || code == 6) && !text_at(h, "SAS") && get_u32_le(h) != 100)
                raise_fatal_error(env, "Not a SAS Version 6.x file", nullptr);
            return flat_fail(env, code, kModuleErrorDictionary);
        }
    }
    auto &s = make_state<SasV6Reader>(t.input_state);
    s.file = t.input_file;
    s.host = host.host;
    s.file_size = fobj_length64(s.file);
    if (s.file_size < 0) raise_fatal_error(env, "error reading file", nullptr);
    if (host.host == kHostVax5) {
        s.layout = 1;
        t.input_format_id = 52;
        if (int32_t code = read_v5_dictionary(env, s); code != 0) return flat_fail(env, code, kModuleErrorDictionary);
        t.read_record = sas5_read_record;
        return 0;
    }
    if (!text_at(h, "SAS")) raise_fatal_error(env, "Not a SAS Version 6.x file", nullptr);
    const double release = leading_number(field_text(h + kOffRelease, 8));
    if (release < 6.03 - 1e-9)
        raise_fatal_error(env, "Wrong Version -- SAS versions older than 6.03 are not supported\n", nullptr);
    if (release < 6.07 - 1e-9) {
        s.layout = 2;
        t.input_format_id = 52;
        if (int32_t code = read_v603_dictionary(env, s); code != 0) return flat_fail(env, code, kModuleErrorDictionary);
        t.read_record = sas603_read_record;
        return 0;
    }
    s.layout = 3;
    if (read_v6_dictionary(env, s, h, host, checked) != 0) {
        t.input_state.reset();
        return -1;
    }
    t.read_record = sas6_read_record;
    return 0;
}

}  // namespace

int32_t sas6_read_dict(Environment *env) {
    // The record routine is the found layout's, installed once its dictionary is read.
    env->transfer.read_record = nullptr;
    return recognise(env);
}

int32_t sas5_read_record(Environment *env) {
    SasV6Reader *sp = reader_of(env);
    if (sp == nullptr || sp->layout != 1) return -1;
    SasV6Reader &s = *sp;
    if (s.records_left == 0) return -1;
    if (next_flat_record(s) != 0) return flat_read_fail(env, s);
    unsigned char *record = env->transfer.record_buffer;
    if (record == nullptr) return 0;
    for (const Column &c : s.columns) {
        Variable *v = c.variable;
        if (!v->selected) continue;
        const uint8_t *field = s.record.data() + c.offset;
        if (!c.numeric) {
            store_flat_string(c, field, record);
            continue;
        }
        static const uint8_t kZero[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF};
        double value = 0;
        if (std::memcmp(field, kZero, 8) != 0) {
            uint8_t le[8];
            fp_vax_d_to_ieee(field, le, 1);
            value = get_f64_le(le);
        }
        store_number(v, value, record);
    }
    return 0;
}

int32_t sas603_read_record(Environment *env) {
    SasV6Reader *sp = reader_of(env);
    if (sp == nullptr || sp->layout != 2) return -1;
    SasV6Reader &s = *sp;
    for (;;) {
        if (s.records_left == 0) return -1;
        if (next_flat_record(s) != 0) return flat_read_fail(env, s);
        if (get_u32_le(s.record.data()) == 0) break;
        send_message(env, kMsgWarnings, "%srecord[%d] was skipped because it was marked as deleted", "Warning:",
                     static_cast<int>(s.physical));
    }
    unsigned char *record = env->transfer.record_buffer;
    if (record == nullptr) return 0;
    for (const Column &c : s.columns) {
        Variable *v = c.variable;
        if (!v->selected) continue;
        const uint8_t *field = s.record.data() + c.offset;
        if (!c.numeric) {
            store_flat_string(c, field, record);
            continue;
        }
        uint8_t le[8] = {};
        std::memcpy(le + 8 - c.width, field, c.width);
        const uint8_t code = sas_classify_missing(le, c.width, 0);
        if (code != kMissingNone) {
            v->missing_now = code;
            continue;
        }
        store_number(v, get_f64_le(le), record);
    }
    return 0;
}

int32_t sas6_read_record(Environment *env) {
    SasV6Reader *sp = reader_of(env);
    if (sp == nullptr || sp->layout != 3) return -1;
    SasV6Reader &s = *sp;
    int32_t code = 0;
    const uint8_t *r = next_v6_record(env, s, &code);
    if (r == nullptr) return code;
    unsigned char *record = env->transfer.record_buffer;
    if (record == nullptr) return 0;
    for (const Column &c : s.columns) {
        Variable *v = c.variable;
        if (!v->selected) continue;
        const uint8_t *field = r + c.offset;
        if (!c.numeric) {
            // From the last byte back: trailing blanks left out, zero bytes skipped; a control
            // character means the record is not what the dictionary describes.
            const size_t room = std::min<size_t>(c.width, static_cast<size_t>(std::max(v->print_width, 0)));
            char *text = reinterpret_cast<char *>(record + v->offset);
            std::memset(text, 0, room + 1);
            size_t end = room;
            while (end > 0 && (field[end - 1] == ' ' || field[end - 1] == 0)) --end;
            for (size_t i = end; i-- > 0;) {
                const uint8_t b = field[i];
                if (b == 0) continue;
                if (b < 32 || b == 127) return v6_damaged(env, s, true);
                text[i] = static_cast<char>(b);
            }
            v->missing_now = kMissingNone;
            continue;
        }
        uint8_t le[8] = {};
        for (uint32_t i = 0; i < c.width; ++i) le[s.big_endian ? 7 - i : 8 - c.width + i] = field[i];
        if (c.width >= 3 && le[7] == 0xFF && le[6] == 0xFF) {
            const unsigned tag = le[5];
            uint8_t missing = kMissingSystem;
            if (s.unix_shape && tag >= 228 && tag <= 253) missing = static_cast<uint8_t>(255 - tag);
            if (!s.unix_shape && tag >= 165 && tag <= 190) missing = static_cast<uint8_t>(192 - tag);
            v->missing_now = missing;
            continue;
        }
        store_number(v, get_f64_le(le), record);
    }
    return 0;
}

int32_t sas6_restore_position_v5(Environment *env) {
    SasV6Reader *s = reader_of(env);
    if (s == nullptr) return kErrNoContext;
    // A 6.07+ dataset opened as format 52 keeps that id.
    if (s->layout == 3) return sas6_restore_position(env);
    s->records_left = s->records;
    s->physical = 0;
    if (fobj_seek64(s->file, s->first_record, SEEK_SET) != s->first_record) return -1;
    return 0;
}

int32_t sas6_restore_position(Environment *env) {
    SasV6Reader *s = reader_of(env);
    if (s == nullptr) return kErrNoContext;
    if (s->layout != 3) return sas6_restore_position_v5(env);
    v6_rewind(env, *s);
    return 0;
}

int32_t sas6_close_input(Environment *env) {
    if (reader_of(env) == nullptr) return kErrNoContext;
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
