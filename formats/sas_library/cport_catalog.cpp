// The format catalogs of a CPORT library: the catalog header, the entries stepped over during the
// library scan or read into the entry index, and one format's ranges and labels.
//
// Where the next entry starts. Plain libraries before release 9.4 count every label record as
// 160 bytes, so the next entry lies at the format header + its length + 160 per range and per
// label + 80. From release 9.4 on a label record is 84 bytes and the text padded so that the
// record ends 4 bytes short of a multiple of 80 (R = (L + 4 rounded up to 80) - 4 bytes after the
// 84), so the label records are stepped over one by one. Compressed libraries cannot be
// positioned by arithmetic: every record is read through the decoder.
#include "formats/sas_library/cport_catalog.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/environment.h"
#include "core/messages.h"
#include "core/name_conversion.h"
#include "core/transcode_dictionary.h"
#include "formats/sas_library/cport_layout.h"
#include "formats/sas_library/cport_state.h"
#include "platform/foreign_float.h"

namespace kr {

using namespace cport;

namespace {

// Codes handed to the caller. Codes from cport_read, cport_skip and cport_short_code are mostly
// passed through as they come, so a caller can also see values that are not listed here.
enum : int32_t {
    kErrNoState = 3,
    kErrSeekData = 4,
    kErrNoC = 9,
    kErrRelease = 10,
    kErrNoOc = 11,
    kErrNoMaxLrecl = 13,
    kErrLrecl = 16,
    kErrNotInIndex = 28,
    kErrSeekHeader = 42,
    kErrNotZero = 49,
    kErrNoEntries = 50,
    kErrNoMemory = 54,
    kErrNoPosition = 55,
    kErrNotFormat = 56,
    kErrNoObject = 57,
    kErrNoLabels = 59,
    kErrNameMismatch = 60,
    kErrTypeByte = 61,
    kErrNoSpan3 = 63,
    kErrNoSpan4 = 64,
    kErrNoSpan5 = 65,
    kErrCharacterKind = 66,
    kErrIndexInsert = 67,
    kErrIndexCreate = 68,
    kErrNumericKind = 69,
    kErrRangeKind = 70,
    kErrCharacterKind1 = 71,
    kErrNoCatalog = 76,
    kErrSpan5 = 83,
    kErrLongLabelPlain = 86,
    kErrLabelNumber = 87,  // a range names a label the format does not have
    kErrLongLabelCompressed = 88,
    kErrLabelRead = 89,
};

// p needs no NUL but must have at least as many readable bytes as text has characters; the NUL of
// text is not compared.
bool starts_with(const uint8_t *p, const char *text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// Reading and position arithmetic must both use this size: a wrong layout would shift every record
// after the format header by 80 bytes.
size_t format_header_size(const CportState &s) { return s.long_layout ? kFormatHeaderLong : kFormatHeaderShort; }

// Text of a catalog field in the working encoding, trailing blanks cut, NUL-terminated within
// room bytes.
size_t transcode_name(Environment *env, const uint8_t *field, size_t n, char *out, size_t room) {
    // A field of blanks only gives an empty text without a call of the converter. room must be at
    // least 1 for the NUL.
    const size_t kept = trimmed_length(field, n);
    out[0] = '\0';
    if (kept == 0) return 0;
    const int32_t k = enc_transcode_format_name(env, &env->transfer.input_encoders[0], field, static_cast<int32_t>(kept),
                                                out, 0, 0, static_cast<int32_t>(room - 1), 1, 1);
    // The clamp keeps the NUL inside out whatever the converter returns; a negative result becomes
    // an empty text.
    const size_t length = static_cast<size_t>(std::clamp<int32_t>(k, 0, static_cast<int32_t>(room - 1)));
    out[length] = '\0';
    return length;
}

// Takes a field of kRangeTextWidth bytes. Blanks are cut before the conversion and again after it,
// so that the converted text does not end in blanks either.
size_t transcode_value(Environment *env, const uint8_t *field, char *out, size_t room) {
    out[0] = '\0';
    const size_t kept = trimmed_length(field, kRangeTextWidth);
    if (kept == 0) return 0;
    const int32_t k = enc_transcode_value_string(env, &env->transfer.input_encoders[0], field,
                                                 static_cast<int32_t>(kept), out, 0, 0,
                                                 static_cast<int32_t>(room - 1), 1);
    size_t length = static_cast<size_t>(std::clamp<int32_t>(k, 0, static_cast<int32_t>(room - 1)));
    while (length > 0 && out[length - 1] == ' ') --length;
    out[length] = '\0';
    return length;
}

// One label record: read into label (mode 1) or skipped.
int32_t span5(CportState &s, CportLabel *label, int32_t mode, size_t *full_length = nullptr) {
    uint8_t head[kLabelHeadSize];
    if (const int32_t e = cport_read(s, head, sizeof head)) return e;
    if (!starts_with(head, "SPAN CONTROL 5")) return kErrSpan5;
    // The length is reported before the text is read, so a caller can tell that a label was longer
    // than the part kept.
    const size_t length = be16(head + kLabelLengthAt);
    if (full_length != nullptr) *full_length = length;
    // Padded size of the text: length 10 gives 80 - 4 = 76, and with the 84 bytes of the head a
    // record of 160; length 76 still gives 76, length 77 gives 156. Length 0 also takes 76 bytes.
    const int64_t rest = static_cast<int64_t>((length + 4 + 79) / 80 * 80) - 4;
    // Checked before the text is touched, so a length field larger than the rest of the stream
    // ends with the short-file code.
    if (rest > cport_bytes_left(s)) return cport_short_code(s);
    if (mode != 1) return cport_skip(s, rest);
    uint8_t text[kLabelKept + 2];
    // The sizes run 76, 156, 236, 316 and so on, so labels up to 236 bytes are read whole with
    // their padding. For longer ones the first kLabelKept bytes are read and the remainder
    // skipped, which leaves the stream behind the record in both cases.
    if (rest < 257) {
        if (cport_read(s, text, static_cast<size_t>(rest)) != 0) return kErrLabelRead;
    } else if (s.compressed) {
        if (cport_read(s, text, kLabelKept) != 0 || cport_skip(s, rest - int64_t(kLabelKept)) != 0)
            return kErrLongLabelCompressed;
    } else {
        if (cport_read(s, text, kLabelKept) != 0 || cport_skip(s, rest - int64_t(kLabelKept)) != 0)
            return kErrLongLabelPlain;
    }
    // The text is copied as it stands in the file, without the transcoding that names and range
    // texts get.
    if (label != nullptr) {
        label->number = be16(head + kLabelNumberAt);
        const size_t kept = trimmed_length(text, std::min(length, kLabelKept));
        std::memcpy(label->text, text, kept);
        label->text[kept] = '\0';
        // Counts trailing blanks, unlike text: "Yes" stored in 5 bytes gives the text "Yes" and a
        // length of 5.
        label->length = static_cast<uint16_t>(std::min(length, kLabelKept));
    }
    return 0;
}

// The two headers of one entry as read_heads leaves them. format has room for the long layout; the
// short one fills only its first part. The counts come from 16-bit fields and lie between 0 and
// 65535.
struct EntryHead {
    int64_t data_position = 0;
    uint8_t object[kObjectHeaderSize] = {};
    uint8_t format[kFormatHeaderLong] = {};
    int32_t ranges = 0, labels = 0;
};

// Steps 1 and 2 of an entry: the object header and the format header. check: the type and name
// checks of an entry that is read (not those of one stepped over in the scan).
int32_t read_heads(CportState &s, EntryHead &h, bool check) {
    if (const int32_t e = cport_read(s, h.object, kObjectHeaderSize)) return e;
    if (!starts_with(h.object, kObjectControl)) return kErrNoObject;
    // Must be taken between the two reads: this is the position of the format header, where
    // read_format later starts and from which to_next_entry computes.
    h.data_position = cport_raw_position(s);
    if (h.data_position < 0) return kErrNoPosition;
    if (check) {
        if (std::memcmp(h.object + kObjTypeAt, "FORMAT", 6) != 0) return kErrNotFormat;
        const uint8_t c = h.object[kObjTypeCharAt];
        if (c != 'C' && c != ' ') return kErrTypeByte;
    }
    if (const int32_t e = cport_read(s, h.format, format_header_size(s))) return e;
    if (!starts_with(h.format, "SPAN CONTROL 3")) return kErrNoSpan3;
    if (check) {
        const bool character = h.object[kObjTypeCharAt] == 'C';
        // For a character format the name in the format header starts one byte later than in the
        // object header, so 7 bytes are compared from there; for a numeric one 8 bytes from the
        // start. The rest of a longer name is not compared.
        const size_t n = character ? 7 : 8;
        if (std::memcmp(h.format + kFmtNameAt + (character ? 1 : 0), h.object + kObjNameAt, n) != 0)
            return kErrNameMismatch;
    }
    h.ranges = be16(h.format + kFmtRangesAt);
    h.labels = be16(h.format + kFmtLabelsAt);
    return 0;
}

// Step 4: to the start of the next entry.
int32_t to_next_entry(CportState &s, const EntryHead &h) {
    // Expects the stream right behind the format header, where read_heads leaves it; the
    // compressed branch depends on that, the plain ones reposition from data_position. On success
    // the stream stands at the next object header.
    const int64_t header = static_cast<int64_t>(format_header_size(s));
    const int64_t ranges_bytes = int64_t{h.ranges} * int64_t(kRangeSize);
    if (s.compressed) {
        if (const int32_t e = cport_skip(s, ranges_bytes)) return e;
        // Mode 1 without a label reads each text through the decoder and stores nothing.
        for (int32_t i = 0; i < h.labels; ++i)
            if (const int32_t e = span5(s, nullptr, 1)) return e;
        return cport_skip(s, int64_t(kRecord));
    }
    if (!cport_from_94(s)) {
        // Example with the short header: data_position 1000, 2 ranges and 3 labels give 1000 + 320
        // + 480 + 160 + 80 = 2040. A result equal to the file size is accepted, as the last entry
        // may end there.
        const int64_t next = h.data_position + ranges_bytes + int64_t{h.labels} * 160 + header + 80;
        if (next > s.file_size) return cport_short_code(s);
        return cport_reset_stream(s, next) ? 0 : cport_short_code(s);
    }
    // The ranges have a fixed size and are jumped over in one step; each label record has to be
    // visited for its length.
    const int64_t labels_at = h.data_position + ranges_bytes + header;
    if (labels_at > s.file_size || !cport_reset_stream(s, labels_at)) return cport_short_code(s);
    for (int32_t i = 0; i < h.labels; ++i)
        if (const int32_t e = span5(s, nullptr, 0)) return e;
    return cport_skip(s, int64_t(kRecord));
}

// Fills entry from the checked headers and moves on to the next entry. An entry without ranges is
// flagged in *excluded but still stepped over, or the next read would start in the middle of it.
int32_t read_catalog_object(Environment *env, CportState &s, CportCatalogEntry &entry, bool *excluded) {
    EntryHead h;
    if (const int32_t e = read_heads(s, h, true)) return e;
    entry = CportCatalogEntry{};
    entry.data_position = h.data_position;
    entry.character = h.object[kObjTypeCharAt] == 'C' ? 1 : 0;
    char *name = entry.name;
    if (entry.character) *name++ = '$';
    // After the "$" the name gets 33 bytes, 32 and the NUL: a character entry GENDER is stored as
    // "$GENDER". A numeric name may use the whole array.
    transcode_name(env, h.object + kObjNameAt, kObjNameWidth, name, entry.character ? 33 : sizeof entry.name);
    entry.ranges = h.ranges;
    entry.labels = h.labels;
    *excluded = h.ranges == 0;
    if (*excluded)
        send_message(env, kMsgWarnings,
                     "%sUDF[%s] stored in catalog [%s] will be excluded from the transfer since it has unsupported "
                     "specification.",
                     "Warning:", entry.name, s.catalog_name.c_str());
    // Unlike missing ranges, which only exclude the entry, missing labels end the opening of the
    // catalog with an error.
    if (h.labels <= 0) return kErrNoLabels;
    if (const int32_t e = to_next_entry(s, h)) return e;
    send_message(env, kMsgInfo, "%s<%s> :: Number of Formats:[%d], Number of Labels:[%d]", "Info:\t", entry.name,
                 static_cast<int>(h.ranges), static_cast<int>(h.labels));
    return 0;
}

// Invalidates the pointers that cport_find_entry gave out. The index is set to null because
// cport_find_entry takes a null index as no open catalog.
void release(CportState &s) {
    s.entries.clear();
    s.entries.shrink_to_fit();
    s.entries_kept = 0;
    name_hash_free(s.entry_index);
    s.entry_index = nullptr;
}

// Validates the catalog header field by field, then reads all entries into the list and the index.
// After an error in the entry loop the entries read so far stay until the next open or the
// release.
int32_t open_catalog(Environment *env, CportState &s) {
    const CportMemberList &list = s.members;
    if (list.selected_catalog < 0 || static_cast<size_t>(list.selected_catalog) >= list.catalogs.size())
        return kErrNoCatalog;
    const CportMember &m = list.catalogs[static_cast<size_t>(list.selected_catalog)];
    release(s);
    // The same state that cport_seek_stream clears, reset before the stream moves to another
    // position.
    std::fill(s.observation.begin(), s.observation.end(), 0);
    s.control_kind = s.control_second = s.control_third = s.control_fourth = 0;
    if (m.header_position < 1) return kErrNoCatalog;
    if (!cport_reset_stream(s, m.header_position)) return kErrSeekHeader;
    uint8_t h[kRecord];
    if (const int32_t e = cport_read(s, h, kRecord)) return e;
    if (h[0] != 'C') return kErrNoC;
    s.member_kind = 2;
    bool digits = false;
    const int64_t release = field_number(h + kMemReleaseAt, kMemReleaseWidth, &digits);
    // Both ends belong to the range: 301 to 450 for a library with v_release set, 701 to 901
    // otherwise.
    if (!digits || (s.v_release ? release < 301 || release > 450 : release < 701 || release > 901)) return kErrRelease;
    s.catalog_name.assign(reinterpret_cast<const char *>(h + kMemNameAt), trimmed_length(h + kMemNameAt, kMemNameWidth));
    if (!starts_with(h + kCatOcAt, "OC")) return kErrNoOc;
    if (field_number(h + kCatZeroAt, kCatZeroWidth) != 0) return kErrNotZero;
    const int64_t count = field_number(h + kCatEntriesAt, kCatEntriesWidth);
    if (count <= 0) return kErrNoEntries;
    if (!starts_with(h + kCatLreclTextAt, kMaxLrecl)) return kErrNoMaxLrecl;
    s.catalog_lrecl = field_number(h + kCatLreclAt, kCatLreclWidth);
    if (s.catalog_lrecl <= 0 || s.catalog_lrecl >= s.file_size) return kErrLrecl;
    // An entry takes at least its object header and a format header.
    const int64_t room = cport_bytes_left(s) / int64_t(kObjectHeaderSize + kFormatHeaderShort);
    try {
        // count comes from the file, so the reservation is limited by what the stream can hold:
        // with 40000 bytes left and at least 400 per entry, a count of 99999 reserves 100.
        s.entries.reserve(static_cast<size_t>(std::min(count, room)));
    } catch (const std::bad_alloc &) {
        return kErrNoMemory;
    }
    send_message(env, kMsgInfo, "%s%s :: %s (%s)", "Info:\t", "SAS CPORT catalog type",
                 s.long_layout ? "Win32/Sol64" : "Sol32", s.compressed ? "compressed" : "uncompressed");
    if (name_hash_create(&s.entry_index) != 0) return kErrIndexCreate;
    for (int64_t i = 0; i < count; ++i) {
        CportCatalogEntry entry;
        bool excluded = false;
        if (const int32_t e = read_catalog_object(env, s, entry, &excluded)) return e;
        // Excluded entries use up a turn of the loop but no slot. The index stores the slot in
        // s.entries, not the entry's number in the catalog: if the second of three is excluded,
        // the third gets slot 1.
        if (excluded) continue;
        s.entries.push_back(entry);
        const CportCatalogEntry &kept = s.entries.back();
        if (name_hash_insert_ci(s.entry_index, kept.name, std::strlen(kept.name), s.entries.size() - 1) != 0)
            return kErrIndexInsert;
        s.entries_kept = s.entries.size();
    }
    return 0;
}

// Depends on the counts in entry: ranges and labels must have room for entry.ranges and
// entry.labels records. On an error the arrays may be partly filled.
int32_t read_format(Environment *env, CportState &s, const CportCatalogEntry &entry, CportRange *ranges,
                    CportLabel *labels, int32_t *special) {
    *special = 0;
    if (!cport_reset_stream(s, entry.data_position)) return kErrSeekData;
    uint8_t header[kFormatHeaderLong];
    if (const int32_t e = cport_read(s, header, format_header_size(s))) return e;
    if (!starts_with(header, "SPAN CONTROL 3")) return kErrNoSpan3;
    int32_t count = 0;
    uint8_t r[kRangeSize];
    for (int32_t i = 0; i < entry.ranges; ++i) {
        if (const int32_t e = cport_read(s, r, kRangeSize)) return e;
        if (!starts_with(r, "SPAN CONTROL 4")) return kErrNoSpan4;
        CportRange &g = ranges[i];
        g = CportRange{};
        g.kind = be16(r + kRangeKindAt);
        g.flags = be16(r + kRangeFlagsAt);
        if (g.kind != 1 && g.kind != 10 && g.kind != 11) return kErrRangeKind;
        // Counts the ranges with at least one of the low four flag bits set, once per range
        // however many are set.
        if ((g.flags & 0xF) != 0) ++count;
        if (entry.character != 1) {
            if (g.kind != 1) return kErrNumericKind;
            // 32 bits wide here, 16 in the character kinds. A value with the top bit set turns
            // negative in the cast and is refused by the check at the end of the loop.
            g.label_number = static_cast<int32_t>(be32(r + kRange1LabelAt));
            // The bounds are stored as IBM floating point and must be converted. They pass through
            // byte arrays because r + at need not be aligned for a double.
            for (auto [at, out] : {std::pair{kRange1StartAt, &g.start_number}, std::pair{kRange1EndAt, &g.end_number}}) {
                uint8_t bytes[8], native[8];
                std::memcpy(bytes, r + at, 8);
                fp_convert_double(bytes, kFloatIbm, native, kFloatNative);
                std::memcpy(out, native, 8);
            }
        } else if (g.kind == 1) {
            return kErrCharacterKind1;
        } else if (g.kind == 10) {
            g.label_number = be16(r + kRange10LabelAt);
            transcode_value(env, r + kRange10ValueAt, g.start_text, sizeof g.start_text);
            // A single value becomes a range whose start and end are equal, so it has the same
            // shape as kind 11.
            std::memcpy(g.end_text, g.start_text, sizeof g.end_text);
        } else if (g.kind == 11) {
            g.label_number = be16(r + kRange11LabelAt);
            transcode_value(env, r + kRange11StartAt, g.start_text, sizeof g.start_text);
            transcode_value(env, r + kRange11EndAt, g.end_text, sizeof g.end_text);
        } else {
            return kErrCharacterKind;
        }
        // Label numbers count from 0: with 3 labels 0 to 2 are valid. A caller may therefore index
        // labels with label_number unchecked.
        if (g.label_number < 0 || g.label_number >= entry.labels) return kErrLabelNumber;
    }
    *special = count;
    for (int32_t i = 0; i < entry.labels; ++i) {
        CportLabel &l = labels[i];
        l = CportLabel{};
        size_t full = 0;
        int32_t e = span5(s, &l, 1, &full);
        // Here a missing label record is reported as 65; the same failure while entries are
        // stepped over stays 83.
        if (e == kErrSpan5) e = kErrNoSpan5;
        if (e != 0) return e;
        // full is needed because l.length is already capped at kLabelKept.
        if (full > kLabelKept && cport_from_94(s))
            send_message(env, kMsgWarnings, "%s%d bytes value label will be truncated to 255 bytes.", "Warning:",
                         static_cast<int>(full));
    }
    return 0;
}

}  // namespace

int32_t cport_open_catalog(Environment *env) {
    CportState *s = cport_state(env);
    if (s == nullptr) return kErrNoState;
    return open_catalog(env, *s);
}

// *out is set only on success and must not be null. It points into the entry list, so it holds
// until the catalog is opened again or released.
int32_t cport_find_entry(Environment *env, const char *name, CportCatalogEntry **out) {
    CportState *s = cport_state(env);
    if (s == nullptr || s->entry_index == nullptr) return kErrNoState;
    if (name == nullptr) return kErrNotInIndex;
    uint64_t at = 0;
    if (name_hash_lookup_ci(s->entry_index, name, std::strlen(name), &at) != kNameHashFound || at >= s->entries.size())
        return kErrNotInIndex;
    *out = &s->entries[static_cast<size_t>(at)];
    return 0;
}

// Reports no failure to the caller; cport_read_format goes to the entry's position again by itself
// and returns a code when that fails.
void cport_seek_stream(Environment *env, int64_t position) {
    CportState *s = cport_state(env);
    if (s == nullptr) return;
    std::fill(s->observation.begin(), s->observation.end(), 0);
    s->control_kind = s->control_second = s->control_third = s->control_fourth = 0;
    cport_reset_stream(*s, position);
}

int32_t cport_read_format(Environment *env, const CportCatalogEntry *entry, CportRange *ranges, CportLabel *labels,
                          int32_t *special) {
    CportState *s = cport_state(env);
    if (s == nullptr || entry == nullptr || special == nullptr) return kErrNoState;
    // A null array is accepted only where its count is 0.
    if ((entry->ranges > 0 && ranges == nullptr) || (entry->labels > 0 && labels == nullptr)) return kErrNoState;
    return read_format(env, *s, *entry, ranges, labels, special);
}

int32_t cport_release_catalog(Environment *env) {
    CportState *s = cport_state(env);
    if (s == nullptr) return kErrNoState;
    // Unlike the release at the start of open_catalog, this one is followed by giving up the work
    // and observation buffers as well.
    release(*s);
    s->work.clear();
    s->work.shrink_to_fit();
    s->observation.clear();
    s->observation.shrink_to_fit();
    return 0;
}

int32_t cport_skip_catalog_object(Environment *env, int32_t *skipped) {
    CportState *s = cport_state(env);
    if (s == nullptr) return kErrNoState;
    EntryHead h;
    if (const int32_t e = read_heads(*s, h, false)) return e;
    // Only ever set to 1, never cleared, so the caller must start it at 0; one variable can then
    // collect the answer over several entries.
    if (h.ranges == 0 && skipped != nullptr) *skipped = 1;
    if (h.labels <= 0) return kErrNoLabels;
    return to_next_entry(*s, h);
}

// Reads at the current stream position, which must be the start of a label record; anything else
// there gives 83.
int32_t cport_read_span5(Environment *env, CportLabel *label, int32_t mode) {
    CportState *s = cport_state(env);
    if (s == nullptr) return kErrNoState;
    return span5(*s, label, mode);
}

}  // namespace kr
