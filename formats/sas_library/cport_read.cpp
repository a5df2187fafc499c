// SAS CPORT libraries: the coded byte stream, the library header, the member scan and its
// directory, and the datasets read as inputs.
//
// The stream. Plain libraries are read straight from the file. Compressed ones go through a
// buffer of coded bytes; the raw position counts the coded bytes taken, and it is what every saved
// place of the reader (member headers, a dataset's first observation, catalog entries) holds, so
// that a seek in a compressed library resets the decoder and refills from the file. A run whose
// expansion reaches past the bytes asked for fills the request and keeps its rest for the next.
//
// The scan. Each member starts with an 80-byte header. A dataset runs to its "End of Data"
// record; a catalog's entries are stepped over one by one. A catalog that cannot be stepped over
// (or one with no entries) is left out with a warning and the scan reads a member header again
// just after its header; a library whose last dataset is cut before its "End of Data" keeps the
// dataset listed, and reading its records then fails with the record error.
//
// Bounds. Every section length comes from a control record: it is checked against what the rest
// of the file can decode to before anything is read or allocated; an observation section may be
// at most the observation length + 80 bytes and every NAME field must lie inside its section and
// every value inside the observation.
#include "formats/sas_library/cport_read.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/name_conversion.h"
#include "core/transcode_dictionary.h"
#include "formats/registry.h"
#include "formats/sas/sas_formats.h"
#include "formats/sas_library/cport_catalog.h"
#include "formats/sas_library/cport_layout.h"
#include "formats/sas_library/cport_state.h"
#include "platform/encoder.h"
#include "platform/encoding_names.h"
#include "platform/file_object.h"
#include "platform/foreign_float.h"

namespace kr {

using namespace cport;

namespace {

// Input format id that cport_catalog_option compares with env->transfer.input_format_id before it
// answers any catalog request.
constexpr int32_t kCportInput = 49;
// Appended to the record error text only when caller_kind(env) is nonzero; otherwise record_error
// puts an empty string there.
constexpr char kHelpFormAddress[] = "https://www.korrapin.org/support/help-form";
// Set by both cport_read_dict and cport_dataset_count, so a library of catalogs alone gives the
// same explanation whichever is called first.
constexpr char kNoDatasets[] = "Error:\tThe SAS CPORT library holds no dataset to transfer (only format catalogs).";

// Module error codes of the container and the datasets.
enum : int32_t {
    // The codes start at 3, which leaves 0 for success and lets scan_dataset use 1 for "the file
    // ended first" without clashing with a stream error it passes on.
    kErrNoState = 3,
    kErrSeekData = 4,
    kErrSeekEnd = 5,
    kErrShortRefill = 6,
    kErrNoD = 9,
    kErrRelease = 10,
    kErrNoVc = 11,
    kErrNoCc = 12,
    kErrNoRl = 13,
    kErrNoVariables = 14,
    kErrNoObservations = 15,
    kErrNoLength = 16,
    kErrNotControl = 18,
    kErrNoL = 20,
    kErrNoEndOfData = 21,  // the record after the last observation is not "End of Data"
    kErrNameField = 22,    // a NAME field past its section, or a value outside the observation
    kErrCount = 23,
    kErrNoVariablesSection = 24,
    kErrNoName = 25,
    kErrEmptyName = 26,
    kErrTypeFlags = 27,
    kErrNoObservationsSection = 29,
    kErrObservationTooLong = 30,
    kErrNotObservation = 31,
    kErrShortRead = 32,
    kErrFirstRecord = 33,
    kErrRewind = 34,
    kErrNoSize = 36,
    kErrNoMemory = 47,
    kErrOldRelease = 48,
    kErrNoEntries = 50,
    kErrNoInput = 62,
    kErrNoPosition = 72,
    kErrNoDirectory = 73,
    kErrNoDataset = 74,
    kErrHeaderAtZero = 75,
    kErrMemberKind = 77,
    kErrNoNameGiven = 78,
    kErrTransport = 79,
    kErrNotCport = 80,
    kErrOtherSection = 90,
};

// Compares without the terminating zero, so p must have at least strlen(text) readable bytes. Text
// longer than the prefix still matches.
bool starts_with(const uint8_t *p, const char *text) { return std::memcmp(p, text, std::strlen(text)) == 0; }

// Cuts trailing blanks and zero bytes only; leading blanks stay in the result, and an all-blank
// field gives an empty string.
std::string field_text(const uint8_t *p, size_t n) {
    return std::string(reinterpret_cast<const char *>(p), trimmed_length(p, n));
}

// ---- The stream -----------------------------------------------------------------------------

int32_t refill(CportState &s) {
    // Two positions are kept apart: refill_from is the file offset of the next block, raw counts
    // the coded bytes already consumed. After the first refill of a long library refill_from is 80
    // + 8192 = 8272 while raw is still 80. The file must already stand at refill_from, because no
    // seek is made here; cport_reset_stream sets both together.
    const int64_t left = s.file_size - s.refill_from;
    const size_t want = static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(left, 0), int64_t(s.coded.size())));
    // At the end of the file this must be an error and not an empty success, or decode would go on
    // with a buffer that holds no bytes.
    if (want == 0) return kErrShortRefill;
    if (fobj_read(s.file, s.coded.data(), static_cast<int32_t>(want)) != static_cast<int32_t>(want))
        return kErrShortRefill;
    // The new block replaces the old one, so this may be called only when every buffered byte has
    // been taken (coded_at == coded_fill), as decode does.
    s.refill_from += static_cast<int64_t>(want);
    s.coded_at = 0;
    s.coded_fill = want;
    return 0;
}

// Produces exactly n decoded bytes or an error. Each pass does one of three things: drains a
// pending run, copies literals, or takes an escape pair. State left in s (run_left, coded_at, raw)
// lets the next call continue at the following decoded byte, even in the middle of a run.
int32_t decode(CportState &s, uint8_t *out, size_t n) {
    size_t done = 0;
    while (done < n) {
        // A pending run comes before any new coded byte. With the pair 0xBC 0x4E the run is 78 + 2
        // = 80 zero bytes; a request for 44 takes 44 of them and leaves run_left at 36 for the
        // next call. The raw position does not move here, since the pair was counted when it was
        // read.
        if (s.run_left > 0) {
            const size_t k = std::min(s.run_left, n - done);
            std::memset(out + done, s.run_value, k);
            s.run_left -= k;
            done += k;
            continue;
        }
        if (s.coded_at == s.coded_fill)
            if (const int32_t e = refill(s)) return e;
        // Literal bytes up to the next escape, in one copy.
        const uint8_t *from = s.coded.data() + s.coded_at;
        // Limited both by the buffered bytes and by the room left in the request, so the search
        // for an escape never looks at bytes this call may not take.
        const size_t avail = std::min(s.coded_fill - s.coded_at, n - done);
        const void *escape = std::memchr(from, kEscape, avail);
        const size_t literal = escape != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(escape) - from) : avail;
        // An escape as the very first byte gives a literal length of 0 and falls through to the
        // pair below; otherwise the literals are taken and the loop meets the escape on its next
        // pass.
        if (literal > 0) {
            std::memcpy(out + done, from, literal);
            done += literal;
            s.coded_at += literal;
            s.raw += static_cast<int64_t>(literal);
            continue;
        }
        // An escape and the byte after it (which may lie in the next refill).
        ++s.coded_at;
        ++s.raw;
        // When the escape was the last buffered byte, its second byte is the first of the next
        // block. If the file ends between the two, the refill error is returned.
        if (s.coded_at == s.coded_fill)
            if (const int32_t e = refill(s)) return e;
        const uint8_t c = s.coded[s.coded_at++];
        ++s.raw;
        // A zero after the escape stands for one literal 0xBC. This is written straight away and
        // never becomes a run, so run_left stays 0.
        if (c == 0) {
            out[done++] = kEscape;
        } else {
            // Only the run is recorded; the next pass writes it. For c = 200 that is 200 - 126 =
            // 74 blanks, for c = 10 it is 12 zero bytes. The shortest runs are 3 bytes, for c = 1
            // and c = 129.
            s.run_left = run_length(c);
            s.run_value = run_byte(c);
        }
    }
    return 0;
}

}  // namespace

// The state owns entry_index, so it must not be freed anywhere else while the pointer is still
// set.
CportState::~CportState() { name_hash_free(entry_index); }

// The entry points below test the result for null, because they can be called before an open or
// after a close.
CportState *cport_state(Environment *env) { return state_as<CportState>(env->transfer.input_state); }

// Moves the stream to a position in the file, counted in coded bytes for a compressed library. The
// pending run is dropped, so the position must lie between two coded units: one taken while
// run_left was above 0 would lose the rest of that run.
bool cport_reset_stream(CportState &s, int64_t position) {
    s.coded_at = s.coded_fill = 0;
    s.run_left = 0;
    s.raw = position;
    s.refill_from = position;
    // A position equal to the file size is accepted; the next read then reports the end. The
    // decoder fields are already reset when false is returned, so no old buffered bytes can be
    // decoded after a failed seek.
    if (position < 0 || position > s.file_size) return false;
    if (fobj_seek64(s.file, position, SEEK_SET) != position) return false;
    // Error flags left by an earlier short read are cleared, so that reading can resume after the
    // scan ran into the end of the file.
    s.file->error_bits &= ~(kFileErrorRead | kFileErrorGetc | kFileErrorSeek);
    return true;
}

// Reads n decoded bytes from either kind of library. The buffer is zeroed first, so after a
// failure in a compressed library the part that was not reached holds zeros and not stale data. A
// short read is always an error, with kErrShortRead for plain files and kErrShortRefill for coded
// ones.
int32_t cport_read(CportState &s, uint8_t *buffer, size_t n) {
    std::memset(buffer, 0, n);
    if (n == 0) return 0;
    if (s.compressed) return decode(s, buffer, n);
    if (n > INT32_MAX || fobj_read(s.file, buffer, static_cast<int32_t>(n)) != static_cast<int32_t>(n))
        return kErrShortRead;
    return 0;
}

// Steps over n decoded bytes; zero or a negative count does nothing. The count is checked against
// what the rest of the file can hold before the stream moves.
int32_t cport_skip(CportState &s, int64_t n) {
    if (n <= 0) return 0;
    if (n > cport_bytes_left(s)) return cport_short_code(s);
    if (!s.compressed) {
        const int64_t here = fobj_tell64(s.file);
        if (here < 0 || here + n > s.file_size || fobj_seek64(s.file, here + n, SEEK_SET) != here + n)
            return kErrShortRead;
        return 0;
    }
    // Run-length coding gives no way to compute where the decoded offset lies in the file, so a
    // compressed library is decoded piece by piece into a scratch buffer that is thrown away.
    uint8_t chunk[1024];
    while (n > 0) {
        const size_t step = static_cast<size_t>(std::min<int64_t>(n, sizeof chunk));
        if (const int32_t e = decode(s, chunk, step)) return e;
        n -= static_cast<int64_t>(step);
    }
    return 0;
}

// For a plain library the file's own position is the truth and s.raw is not kept up to date, so
// callers must come here and not read s.raw.
int64_t cport_raw_position(const CportState &s) { return s.compressed ? s.raw : fobj_tell64(s.file); }

// The exact rest of a plain file, but only an upper bound for a compressed one. The densest pair
// (c = 128) turns 2 coded bytes into 130, which is 65 per byte: 100 coded bytes left can give at
// most 6500, plus the pending run. It can therefore reject impossible lengths but cannot prove
// that a possible one is really there.
int64_t cport_bytes_left(const CportState &s) {
    const int64_t left = std::max<int64_t>(s.file_size - cport_raw_position(s), 0);
    // A coded pair gives at most 129 bytes.
    return s.compressed ? left * 65 + static_cast<int64_t>(s.run_left) : left;
}

namespace {

// ---- Control records and member headers -------------------------------------------------------

int32_t read_control(CportState &s) {
    // Leaves the four control fields in the state, where section_bytes and the callers look at
    // them; the next control record overwrites them. They change only after the prefix and the
    // closing "L" have matched.
    uint8_t r[kRecord];
    if (const int32_t e = cport_read(s, r, kRecord)) return e;
    if (!starts_with(r, kSpanControl)) return kErrNotControl;
    if (r[kCtlLAt] != 'L') return kErrNoL;
    // An empty field reads as 0, and 0 is also kKindObservation, so the kind alone does not show
    // that a number was present.
    s.control_kind = field_number(r + kCtlKindAt, kCtlKindWidth);
    s.control_second = field_number(r + kCtlSecondAt, kCtlSecondWidth);
    s.control_third = field_number(r + kCtlThirdAt, kCtlThirdWidth);
    s.control_fourth = field_number(r + kCtlFourthAt, kCtlFourthWidth);
    return 0;
}

// The bytes of the section the last control record announced; a count the rest of the file
// cannot hold is a stream that ends early.
int32_t section_bytes(const CportState &s, int64_t *bytes) {
    // The field has 9 characters, so the largest count, 999,999,999 records, gives 79,999,999,920
    // bytes and the product cannot overflow 64 bits. A count of 3 gives 240 bytes.
    if (s.control_third < 0) return kErrNotControl;
    *bytes = s.control_third * 80;
    if (*bytes > cport_bytes_left(s)) return cport_short_code(s);
    return 0;
}

// Reads 80 decoded bytes in pieces and leaves the stream just after them. m.kind stays unset when
// the first byte is neither 'D' nor 'C', which scan takes as a place it cannot recover from.
int32_t read_member_header(CportState &s, CportMember &m) {
    // Taken before the read, because this is the place read_dictionary later seeks to in order to
    // read the whole 320-byte dataset header again. Offset 0 belongs to the library header, so a
    // position of 0 or less is refused.
    m.header_position = cport_raw_position(s);
    if (m.header_position <= 0) return kErrHeaderAtZero;
    uint8_t h[kRecord];
    if (const int32_t e = cport_read(s, h, kMemHeadRead)) return e;
    if (h[0] == 'D')
        m.kind = kCportDatasets;
    else if (h[0] == 'C')
        m.kind = kCportCatalogs;
    else
        return kErrMemberKind;
    m.name = field_text(h + kMemNameAt, kMemNameWidth);
    if (m.kind == kCportCatalogs) {
        // 44 + 15 = 59 bytes cover the entry count, which lies at 49 to 58; the remaining 21
        // complete the 80.
        if (const int32_t e = cport_read(s, h + kMemHeadRead, 15)) return e;
        m.entries = field_number(h + kCatEntriesAt, kCatEntriesWidth);
        // The header is read whole first, so that the scan can go on after it.
        if (const int32_t e = cport_read(s, h + kMemHeadRead + 15, 21)) return e;
        m.after_header = cport_raw_position(s);
        // Checked after after_header is set, so the scan has a place to continue from when a
        // catalog lists no entries.
        if (m.entries <= 0) return kErrNoEntries;
    } else {
        // 44 + 36 = 80 bytes, the same length as a catalog header. The rest of the 320-byte
        // dataset header is left for scan_dataset to step over.
        if (const int32_t e = cport_read(s, h + kMemHeadRead, 36)) return e;
        m.after_header = cport_raw_position(s);
    }
    return 0;
}

// ---- Release ----------------------------------------------------------------------------------

// The release of the library header's text: false below 7 or without a number.
bool parse_release(CportState &s, const uint8_t *text) {
    // One byte more than the field, so the zero at the end stops each loop below even when all 10
    // characters are digits.
    char buffer[kLibReleaseWidth + 1] = {};
    std::memcpy(buffer, text, kLibReleaseWidth);
    const char *p = buffer;
    while (*p == ' ') ++p;
    // Both a "V." prefix and a plain number are accepted. The flag is stored because read_header
    // applies a different range of member releases to "V." libraries.
    s.v_release = (p[0] == 'V' || p[0] == 'v') && p[1] == '.';
    if (s.v_release) p += 2;
    if (*p < '0' || *p > '9') return false;
    double value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0');
    // "8.2" becomes 8 + 2 * 0.1 = 8.2 and "9.04" becomes 9 + 0 * 0.1 + 4 * 0.01, about 9.04. Only
    // whole-number limits are tested below, so the rounding of the fraction does not matter.
    if (*p == '.') {
        double scale = 0.1;
        for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10) value += (*p - '0') * scale;
    }
    s.release = value;
    // A "V." release uses the long layout whatever its number is, so it must return before the
    // test against 7.
    if (s.v_release) {
        s.long_layout = true;
        return true;
    }
    if (value < 7) return false;
    // The layout chosen here fixes the offsets read_name uses: 9 and above long, 7 up to below 9
    // short.
    s.long_layout = value >= 9;
    return true;
}

// A member without a name is dropped silently, since the message would have nothing to identify it
// by.
void warn_excluded(Environment *env, const CportMember &m) {
    if (m.name.empty()) return;
    if (m.kind == kCportCatalogs)
        send_message(env, kMsgWarnings,
                     "%sThe SAS catalog %s was excluded from transfer, because it is either empty or corrupted.",
                     "Warning:", m.name.c_str());
    else
        send_message(env, kMsgWarnings,
                     "%sThe SAS dataset %s was excluded from transfer, because it is either empty or corrupted.",
                     "Warning:", m.name.c_str());
}

// ---- The scan ---------------------------------------------------------------------------------

// A dataset from its header to its "End of Data" record. 1 when the file ended first.
int32_t scan_dataset(CportState &s) {
    // Reads 80-byte records without interpreting them until one starts with "End of Data". This
    // relies on each part of a dataset being a whole number of records, counted from the end of
    // the 80-byte member header.
    uint8_t r[kRecord];
    for (;;) {
        // A plain file shows by its size that no full record is left. For a compressed one fewer
        // than 80 coded bytes may still decode to a record, so there the end shows only as a short
        // refill.
        if (s.file_size - cport_raw_position(s) < static_cast<int64_t>(kRecord) && !s.compressed) return 1;
        const int32_t e = cport_read(s, r, kRecord);
        if (e == kErrShortRead || e == kErrShortRefill) return 1;
        if (e != 0) return e;
        if (starts_with(r, kEndOfData)) return 0;
    }
}

// Steps over exactly as many objects as the header announces. The first failure ends it, and scan
// then leaves out the whole catalog, even if earlier entries were sound.
int32_t scan_catalog(Environment *env, const CportMember &m) {
    for (int64_t i = 0; i < m.entries; ++i) {
        int32_t skipped = 0;
        if (const int32_t e = cport_skip_catalog_object(env, &skipped)) return e;
    }
    return 0;
}

// Builds the directory: datasets and catalogs go to separate lists in file order, so an index
// counts within its own kind. The stream ends up wherever the scan stopped, so later readers must
// seek to a stored position first.
int32_t scan(Environment *env, CportState &s) {
    CportMemberList &list = s.members;
    CportMember m;
    int32_t e = read_member_header(s, m);
    int64_t retry_from = -1;  // a member header read again after a broken member
    for (;;) {
        if (e == 0) {
            if (m.kind == kCportDatasets) {
                e = scan_dataset(s);
                // A dataset without its end record is still listed and ends the scan successfully,
                // because nothing can follow it in the file.
                if (e == 1) {
                    m.truncated = true;
                    list.datasets.push_back(m);
                    return 0;
                }
                if (e == 0) list.datasets.push_back(m);
            } else {
                e = scan_catalog(env, m);
                if (e == 0) list.catalogs.push_back(m);
            }
        }
        if (e != 0) {
            // A broken member (or a catalog without entries): left out, and a member header is
            // read again just after its header. One retry per place, so the scan moves on.
            if (m.after_header <= retry_from || m.after_header <= m.header_position || m.kind == 0) return e;
            warn_excluded(env, m);
            // Remembered so that each restart must lie further on than the last one. If a header
            // with 0 entries ends at 400, the next is read at 400 and may be retried only if it
            // ends beyond 400; this guarantees that the loop ends.
            retry_from = m.after_header;
            if (!cport_reset_stream(s, m.after_header)) return e;
            m = CportMember{};
            e = read_member_header(s, m);
            // kErrNoEntries is let through because that header was read whole and the next pass
            // can skip it. Any other failure here means no member header was found, and the scan
            // gives up with that code.
            if (e != 0 && e != kErrNoEntries) return e;
            continue;
        }
        // When 80 or fewer bytes of the file are left, the scan ends normally without trying to
        // read another member.
        if (s.file_size - cport_raw_position(s) <= static_cast<int64_t>(kRecord)) return 0;
        m = CportMember{};
        e = read_member_header(s, m);
        if (e != 0 && e != kErrNoEntries) return e;
    }
}

// ---- Datasets ---------------------------------------------------------------------------------

void clear_buffers(CportState &s) {
    // Overwrites the contents but keeps both sizes, so the buffers remain usable afterwards.
    std::fill(s.work.begin(), s.work.end(), 0);
    std::fill(s.observation.begin(), s.observation.end(), 0);
}

// Prepares for reading from saved_position again without touching the file. With positioned false,
// the next cport_read_record does the seek; read_dictionary does its own right after this call.
// The sizes of work and observation are kept, and so are the field descriptions.
void restore(CportState &s) {
    std::fill_n(s.work.begin(), std::min<size_t>(s.work.size(), kDataHeaderSize), 0);
    std::fill(s.observation.begin(), s.observation.end(), 0);
    s.control_kind = s.control_second = s.control_third = s.control_fourth = 0;
    s.observations_left = s.observations;
    s.positioned = false;
    s.coded_at = s.coded_fill = 0;
    s.run_left = 0;
    s.raw = s.saved_position;
}

// Reports the code and returns -1, the result cport_read_dict passes on. Emptying observation
// matters: cport_read_record refuses to run while it is empty, so no record can be read after a
// dictionary that failed halfway.
int32_t dict_error(Environment *env, CportState &s, int32_t code) {
    report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
    clear_buffers(s);
    s.observation.clear();
    return -1;
}

// The encoding the dataset names: logged, mapped and made the input encoding.
void take_encoding(Environment *env, const std::string &table, const uint8_t *field) {
    const std::string sas_name = field_text(field, kDsEncodingWidth);
    // A dataset that names no encoding leaves the transfer's encoding settings as they are.
    if (sas_name.empty()) return;
    TransferState &t = env->transfer;
    send_message(env, kMsgInfo, "%sThe input table %s uses the following encoding \"%s\"", "Info:\t", table.c_str(),
                 sas_name.c_str());
    int found = 0;
    const char *name = enc_name_from_sas_name(sas_name.c_str(), &found);
    if (found != 0 && name != nullptr && name[0] != '\0') {
        send_message(env, kMsgInfo,
                     "%sThe found SAS encoding \"%s\" was successfully mapped into the corresponding iconv encoding "
                     "\"%s\"",
                     "Info:\t", sas_name.c_str(), name);
        t.file_input_encoding = mem_strdup(env, name);
        std::snprintf(t.declared_encoding_text, sizeof t.declared_encoding_text, "%s", name);
    } else {
        send_message(env, kMsgInfo,
                     "%sThe found SAS encoding \"%s\" could not be mapped into the corresponding iconv encoding, the "
                     "default input encoding will be used instead",
                     "Info:\t", sas_name.c_str());
    }
    enc_open_input(env, ENC_FROM_MODULE);
}

// Reads the 320-byte header and the optional description after it, leaving the stream at the first
// control record. The two-letter tags "VC", "CC" or "RC", and "RL" are checked before the number
// behind each is used, so a shifted header fails here and not later with wild lengths.
int32_t read_header(Environment *env, CportState &s) {
    if (s.work.size() < kWorkBufferSize) s.work.resize(kWorkBufferSize);
    uint8_t *h = s.work.data();
    if (const int32_t e = cport_read(s, h, kDataHeaderSize)) return e;
    if (h[0] != 'D') return kErrNoD;
    bool digits = false;
    const int64_t release = field_number(h + kMemReleaseAt, kMemReleaseWidth, &digits);
    // Members of "V." libraries must carry 301 to 450, the others 701 to 901. The digits flag is
    // needed to tell an empty field from a number.
    if (!digits || (s.v_release ? release < 301 || release > 450 : release < 701 || release > 901)) return kErrRelease;
    s.table_name = field_text(h + kMemNameAt, kMemNameWidth);
    if (!starts_with(h + kDsVcAt, "VC")) return kErrNoVc;
    s.variables = field_number(h + kDsVarsAt, kDsVarsWidth);
    if (s.variables <= 0) return kErrNoVariables;
    if (!starts_with(h + kDsCcAt, "CC") && !starts_with(h + kDsCcAt, "RC")) return kErrNoCc;
    s.observations = field_number(h + kDsObsAt, kDsObsWidth);
    // A dataset with no observations is refused as a dictionary error, like one with no variables.
    if (s.observations <= 0) return kErrNoObservations;
    if (!starts_with(h + kDsRlAt, "RL")) return kErrNoRl;
    s.observation_length = field_number(h + kDsLengthAt, kDsLengthWidth);
    if (s.observation_length <= 0) return kErrNoLength;
    // Every variable takes at least a control record and an 80-byte NAME record, every
    // observation at least a control record and its value bytes.
    const int64_t left = cport_bytes_left(s);
    // 160 is one control record plus one 80-byte NAME record. With 1600 bytes left, 10 variables
    // pass and 11 do not. The test comes before the variable list and the field table are
    // allocated from this number.
    if (s.variables > left / 160) return kErrNoVariables;
    if (s.observation_length > left) return kErrNoLength;
    const int64_t description = field_number(h + kDsDescriptionAt, kDsDescriptionWidth);
    uint8_t encoding[kDsEncodingWidth];
    std::memcpy(encoding, h + kDsEncodingAt, sizeof encoding);
    take_encoding(env, s.table_name, encoding);
    if (description > 0) {
        // The text fills whole records: a length of 100 gives (100 + 79) / 80 = 2 records. All 160
        // bytes must be consumed to keep the stream on a record boundary, though only the first
        // 100 are used.
        const size_t records = static_cast<size_t>((description + 79) / 80);
        std::string text(records * 80, '\0');
        if (const int32_t e = cport_read(s, reinterpret_cast<uint8_t *>(text.data()), text.size())) return e;
        text.resize(trimmed_length(reinterpret_cast<const uint8_t *>(text.data()), static_cast<size_t>(description)));
        if (!text.empty()) {
            char *copy = mem_strndup(env, text.data(), text.size());
            if (copy == nullptr) return kErrNoMemory;
            env->transfer.file_label = copy;
            send_message(env, kMsgInfo, "%sThe input file description: %s", "Info:\t", copy);
        }
    }
    return 0;
}

// One NAME record into the variable.
int32_t read_name(Environment *env, CportState &s, Variable *v, CportState::Field &f) {
    // The control record just read must be the one that announced this NAME section, because its
    // third number gives the size. On success the whole section has been consumed and the next
    // control record follows.
    int64_t bytes = 0;
    if (const int32_t e = section_bytes(s, &bytes)) return e;
    // The work buffer, or one sized from the control record when the section is longer.
    if (static_cast<size_t>(bytes) > s.work.size()) s.work.resize(static_cast<size_t>(bytes));
    uint8_t *r = s.work.data();
    if (const int32_t e = cport_read(s, r, static_cast<size_t>(bytes))) return e;
    const size_t size = static_cast<size_t>(bytes);
    if (size < 5 || std::memcmp(r, "NAME\0", 5) != 0) return kErrNoName;
    // Ensures that the fixed part is present before any of it is read: 72 bytes in the long
    // layout, 88 in the short one.
    if (size < (s.long_layout ? kNameLongNameAt : kNameShortNameAt)) return kErrNameField;
    const uint32_t position = be32(r + kNamePositionAt);
    const uint16_t length = be16(r + kNameLengthAt);
    const size_t name_length = be16(r + kNameNameLengthAt), label_length = be16(r + kNameLabelLengthAt);
    const uint16_t flags = be16(r + (s.long_layout ? kNameLongFlagsAt : kNameShortFlagsAt));
    // The character flag is tested first, so it wins when both bits are set; a record with neither
    // is refused.
    if ((flags & kFlagCharacter) != 0)
        v->type = kTypeString;
    else if ((flags & kFlagNumeric) != 0)
        v->type = kTypeDouble;
    else
        return kErrTypeFlags;
    if (name_length == 0) return kErrEmptyName;
    size_t at = s.long_layout ? kNameLongNameAt : kNameShortNameAt;
    // Both lengths come from the file and can each be up to 65535, so their sum is compared with
    // the section before any pointer into it is formed.
    if (at + name_length + label_length > size) return kErrNameField;
    const uint8_t *name = r + at, *label = r + at + name_length;
    at += name_length + label_length;
    std::string format;
    // Here the format follows the label. With a name of 4 and a label of 6 bytes, at is 72 + 10 =
    // 82, the format length lies at 82 + 32 = 114 and the format starts at 116. The bounds test
    // with "+ 2" also covers the informat length that comes after the format.
    if (s.long_layout) {
        at += kNameAfterLabelLong;
        if (at + 2 > size) return kErrNameField;
        const size_t format_length = be16(r + at);
        at += 2;
        if (at + format_length + 2 > size) return kErrNameField;
        format.assign(reinterpret_cast<const char *>(r + at), trimmed_length(r + at, format_length));
        at += format_length;
        const size_t informat_length = be16(r + at);  // the informat is read and dropped
        if (at + 2 + informat_length > size) return kErrNameField;
    } else {
        // The short layout keeps the format name in a fixed 8-byte field, and its name and label
        // start at 88.
        format = field_text(r + kNameShortFormatAt, 8);
    }
    // The value inside the observation; numbers of at most 8 bytes.
    if (length == 0 || uint64_t{position} + length > static_cast<uint64_t>(s.observation_length) ||
        (v->type != kTypeString && length > 8))
        return kErrNameField;
    // The numeric flag is kept in the field because v->type may become a date type below, while
    // the stored bytes stay a number. The position and length were checked above, so
    // cport_read_record uses them without testing again.
    f.position = position;
    f.length = length;
    f.numeric = v->type != kTypeString;
    v->input_position = position;
    v->input_width = length;
    v->print_width = length;
    v->decimals = kDecimalsNone;
    if (!format.empty()) {
        // The SAS format name, at most 32 bytes; the variable's short form holds 31 of them.
        constexpr int32_t kFormatMax = 32;
        char converted[kFormatMax + 1] = {};
        const int32_t n = enc_transcode_format_name(env, &env->transfer.input_encoders[0],
                                                    reinterpret_cast<const unsigned char *>(format.data()),
                                                    static_cast<int32_t>(format.size()), converted, 0, 0, kFormatMax,
                                                    1, 1);
        // The result is used as a length, so it is clamped to 0 through 32 before it indexes the
        // buffer, which has one extra byte for the zero.
        converted[std::clamp<int32_t>(n, 0, kFormatMax)] = '\0';
        v->native_format_full = mem_strdup(env, converted);
        copy_field_trim(v->native_format, converted, std::min<size_t>(std::strlen(converted), kNativeFormatMax));
        // Only numeric variables are classified: a nonzero result replaces the type, and
        // cport_read_record then converts the value from a SAS date. A character variable keeps
        // its type whatever its format is called.
        if (v->type != kTypeString) {
            const int kind = sasfmt_classify_date_format(v->native_format, nullptr);
            if (kind != 0) v->type = static_cast<uint16_t>(kind);
        }
    }
    if (label_length > 0) enc_set_var_label(env, v, reinterpret_cast<const char *>(label), static_cast<int32_t>(label_length));
    var_set_name(env, v, reinterpret_cast<const char *>(name), std::min<size_t>(name_length, kVarNameMax));
    // Copied last, so that it holds the date type when the format gave one.
    v->native_type = v->type;
    return 0;
}

// Reads the selected dataset's description in a fixed order: header, the kind -7 section
// (skipped), one kind -1 section per variable, then the kind -3 section (skipped). It ends at the
// control record of the first observation.
int32_t read_dictionary(Environment *env, CportState &s) {
    TransferState &t = env->transfer;
    if (!s.has_directory) return kErrNoState;
    const CportMemberList &list = s.members;
    if (list.selected_dataset < 0 || static_cast<size_t>(list.selected_dataset) >= list.datasets.size())
        return kErrNoDataset;
    const CportMember &m = list.datasets[static_cast<size_t>(list.selected_dataset)];
    if (m.header_position <= 0) return kErrNoDataset;
    // Only provisional: it is replaced below by the place of the first observation once everything
    // before that has been read.
    s.saved_position = m.header_position;
    s.observations = 0;
    restore(s);
    if (!cport_reset_stream(s, m.header_position)) return kErrSeekData;
    s.member_kind = kCportDatasets;
    if (const int32_t e = read_header(env, s)) return e;
    if (const int32_t e = read_control(s)) return e;
    if (s.control_kind != kKindVariables) return kErrNoVariablesSection;
    int64_t bytes = 0;
    if (const int32_t e = section_bytes(s, &bytes)) return e;
    if (const int32_t e = cport_skip(s, bytes)) return e;

    // The count for the transfer is cut to what 32 bits hold, while s.observations keeps the full
    // number that controls the reading.
    t.input_case_count = static_cast<int32_t>(std::min<int64_t>(s.observations, INT32_MAX));
    var_list_alloc(env, static_cast<int32_t>(s.variables));
    // fields and the variable list are filled in step, entry i for the i-th variable;
    // cport_read_record walks them together and depends on this.
    s.fields.assign(static_cast<size_t>(s.variables), {});
    int64_t count = 0;
    Variable *v = t.variables;
    for (;;) {
        // The loop must read one record too many to learn that the NAME sections are over. That
        // record's kind and count stay in the state and are used after the loop.
        if (const int32_t e = read_control(s)) return e;
        if (s.control_kind == kKindOther) return kErrOtherSection;
        if (s.control_kind != kKindName) break;
        // Stops before a NAME section beyond the declared count would write outside fields; the
        // test after the loop catches too few.
        if (count >= s.variables || v == nullptr) return kErrCount;
        if (const int32_t e = read_name(env, s, v, s.fields[static_cast<size_t>(count)])) return e;
        ++count;
        v = v->next;
    }
    if (count != s.variables) return kErrCount;
    if (s.control_kind != kKindObservations) return kErrNoObservationsSection;
    if (const int32_t e = section_bytes(s, &bytes)) return e;
    if (const int32_t e = cport_skip(s, bytes)) return e;
    // Up to 80 bytes more than the observation, because a section is a whole number of records. An
    // observation of 100 bytes arrives as 2 records, 160 bytes, which fits in 180.
    s.observation.assign(static_cast<size_t>(s.observation_length) + 80, 0);
    s.observations_left = s.observations;
    // Taken after the skip, so a restored position goes straight to the first observation and the
    // dictionary need not be read again.
    s.saved_position = cport_raw_position(s);
    if (s.saved_position < 0) return kErrNoPosition;
    s.positioned = true;
    return 0;
}

// Builds the message and blocks further reading: with observations_left at 0 later calls return
// -1. cport_restore_position sets the count again. The result -2 tells a failure from the -1 of a
// normal end.
int32_t record_error(Environment *env, CportState &s, int32_t code) {
    TransferState &t = env->transfer;
    const char *closing = caller_kind(env) != 0 ? ")\nplease try again orcomplete our help form at "
                                                : ")\nplease try again or email a complete description of your problem "
                                                  "to technical support.";
    std::snprintf(t.message_buffer, sizeof t.message_buffer, "%s%s%s%d%s%s", "SAS Transport file (", t.input_path,
                  ")\nReading records from the file was stopped because of the error (", static_cast<int>(code),
                  closing, caller_kind(env) != 0 ? kHelpFormAddress : "");
    t.message = t.message_buffer;
    t.last_module_error = code;
    clear_buffers(s);
    s.observations_left = 0;
    s.positioned = false;
    return -2;
}

// The value of a numeric field: its bytes extended with zero bytes, converted from IBM, with its
// missing code.
double number_of(Environment *env, const uint8_t *field, uint32_t length, uint16_t *missing) {
    // The field is big-endian, so its first bytes carry the sign, exponent and leading fraction,
    // and zeros at the end restore a shortened number. length may be at most 8, which read_name
    // enforces for numeric fields.
    uint8_t bytes[8] = {};
    std::memcpy(bytes, field, length);
    uint8_t native[8];
    fp_convert_double(bytes, kFloatIbm, native, kFloatNative);
    double value;
    std::memcpy(&value, native, sizeof value);
    *missing = cport_missing_code(env, value, length);
    // A field under 3 bytes is never missing: a marker and zero bytes are the number 0.
    if (*missing == 0 && std::isnan(value)) value = 0;
    return value;
}

}  // namespace

// ---- The interface ----------------------------------------------------------------------------

int32_t cport_open_input(Environment *env) {
    // Recognises the library, reads its release and builds the member directory. Failures before
    // the release check only return their code; a wrong kind of file or an old release is also
    // reported as a module error.
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    if (f == nullptr) return kErrNoInput;
    CportState &s = make_state<CportState>(t.input_state);
    s.file = f;
    if (fobj_seek64(f, 0, SEEK_END) < 0) return kErrSeekEnd;
    s.file_size = fobj_tell64(f);
    if (s.file_size < 0) return kErrNoSize;
    if (fobj_seek64(f, 0, SEEK_SET) != 0) return kErrRewind;
    // A library smaller than 8192 bytes gets a buffer of its own size. One byte is the minimum, so
    // the buffer is not empty even for an empty file.
    s.coded.assign(static_cast<size_t>(std::min<int64_t>(s.file_size, kDecodeBufferSize)), 0);
    if (s.coded.empty()) s.coded.resize(1);
    s.work.assign(kWorkBufferSize, 0);
    uint8_t h[kRecord];
    // These 80 bytes are read directly from the file because they are plain in both kinds of
    // library, and nothing is known about compression yet.
    if (fobj_read(f, h, kRecord) != static_cast<int32_t>(kRecord)) return kErrFirstRecord;
    // Must be set before the first decoded read: the coded bytes start just after the banner and
    // the file already stands there.
    s.raw = s.refill_from = static_cast<int64_t>(kRecord);
    int32_t code = 0;
    if (std::memcmp(h, kBanner, kRecord) == 0) {
        s.compressed = true;
        // h now receives the decoded library header in place of the banner, so the checks below
        // work the same way for both kinds.
        if (const int32_t e = cport_read(s, h, kRecord)) return e;
    }
    if (!starts_with(h, kLibraryControl))
        code = starts_with(h, kTransportStart) ? kErrTransport : kErrNotCport;
    else if (!parse_release(s, h + kLibReleaseAt))
        code = kErrOldRelease;
    if (code != 0) {
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
        return code;
    }
    CportMemberList &list = s.members;
    list.file_size = s.file_size;
    list.compressed = s.compressed;
    list.release = s.release;
    s.has_directory = true;
    const int32_t e = scan(env, s);
    // The first dataset and the first catalog are selected even if the scan returned an error, so
    // members listed before the failure keep a valid selection.
    if (!list.datasets.empty()) list.selected_dataset = 0;
    if (!list.catalogs.empty()) list.selected_catalog = 0;
    return e;
}

// Works for plain libraries too, since cport_read chooses the path; buffer must hold n bytes, and
// it is zeroed before reading.
int32_t cport_decompress(Environment *env, uint8_t *buffer, size_t n) {
    CportState *s = cport_state(env);
    if (s == nullptr) return kErrNoState;
    return cport_read(*s, buffer, n);
}

// The fields read are left in the state and are not returned; a positive result is an error code.
int32_t cport_read_control(Environment *env) {
    CportState *s = cport_state(env);
    return s != nullptr ? read_control(*s) : kErrNoState;
}

// *out is written only on success. For a compressed library the result counts coded bytes, so it
// cannot be compared with decoded lengths.
int32_t cport_position(Environment *env, int64_t *out) {
    CportState *s = cport_state(env);
    if (s == nullptr) return kErrNoState;
    const int64_t p = cport_raw_position(*s);
    if (p < 0) return kErrNoPosition;
    *out = p;
    return 0;
}

// Without a state the counts are 0; an unknown kind gives -1.
int32_t cport_member_count(Environment *env, int32_t kind) {
    CportState *s = cport_state(env);
    const size_t datasets = s != nullptr ? s->members.datasets.size() : 0;
    const size_t catalogs = s != nullptr ? s->members.catalogs.size() : 0;
    size_t n;
    switch (kind) {
        case kCportDatasets: n = datasets; break;
        case kCportCatalogs: n = catalogs; break;
        case kCportBoth: n = datasets + catalogs; break;
        default: return -1;
    }
    return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
}

// Selects by index within one kind and returns -1 for an index outside the list, leaving the old
// selection in place. Nothing is read here; a selected dataset takes effect at the next
// cport_read_dict.
int32_t cport_set_first_member(Environment *env, int32_t index, int32_t kind) {
    CportState *s = cport_state(env);
    if (s == nullptr || index < 0) return -1;
    CportMemberList &list = s->members;
    if (kind == kCportDatasets && static_cast<size_t>(index) < list.datasets.size()) {
        list.selected_dataset = index;
        return 0;
    }
    if (kind == kCportCatalogs && static_cast<size_t>(index) < list.catalogs.size()) {
        list.selected_catalog = index;
        return 0;
    }
    return -1;
}

// The name must match exactly, including case, and of members with the same name the first one
// wins. A missing directory or name gives a positive code, an unknown name or kind gives -1.
int32_t cport_set_member(Environment *env, const char *name, int32_t kind) {
    CportState *s = cport_state(env);
    if (s == nullptr || !s->has_directory) return kErrNoDirectory;
    if (name == nullptr) return kErrNoNameGiven;
    CportMemberList &list = s->members;
    if (kind != kCportDatasets && kind != kCportCatalogs) return -1;
    const auto &members = kind == kCportDatasets ? list.datasets : list.catalogs;
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i].name == name) {
            (kind == kCportDatasets ? list.selected_dataset : list.selected_catalog) = static_cast<int32_t>(i);
            return 0;
        }
    return -1;
}

// The buffer needs 33 bytes: a name of up to 32 and the terminating zero. It is left unchanged
// when the call fails.
int32_t cport_get_member_name(Environment *env, int32_t kind, int32_t index, char *buffer) {
    CportState *s = cport_state(env);
    if (s == nullptr || !s->has_directory) return kErrNoDirectory;
    if (buffer == nullptr || index < 0 || (kind != kCportDatasets && kind != kCportCatalogs)) return -1;
    const auto &members = kind == kCportDatasets ? s->members.datasets : s->members.catalogs;
    if (static_cast<size_t>(index) >= members.size()) return -1;
    const std::string &n = members[static_cast<size_t>(index)].name;
    const size_t k = std::min<size_t>(n.size(), kMemNameWidth);
    std::memcpy(buffer, n.data(), k);
    buffer[k] = '\0';
    return 0;
}

// Goes back to the first observation once a dictionary has been read. The seek itself is put off
// until the next cport_read_record, so a seek error shows up there and not here.
int32_t cport_restore_position(Environment *env) {
    CportState *s = cport_state(env);
    if (s == nullptr) return kErrNoState;
    if (env->transfer.input_file == nullptr) return kErrRewind;
    restore(*s);
    return 0;
}

// Ends the life of the state, so pointers obtained from cport_state must not be used afterwards.
// The input file is not closed here.
int32_t cport_close_input(Environment *env) {
    if (CportState *s = cport_state(env)) clear_buffers(*s);
    env->transfer.input_state.reset();
    return 0;
}

// Returns -2 with a message when the library holds no dataset, and -1 for a missing state or a
// failed dictionary. The record reader is installed only on success.
int32_t cport_read_dict(Environment *env) {
    CportState *s = cport_state(env);
    if (s != nullptr && s->members.datasets.empty()) {
        set_message(env, kNoDatasets);
        return -2;
    }
    if (s == nullptr) {
        report_module_error(env, kModuleErrorInput, kErrNoState, kModuleErrorDictionary, 0);
        return -1;
    }
    if (const int32_t e = read_dictionary(env, *s)) return dict_error(env, *s, e);
    env->transfer.read_record = cport_read_record;
    return 0;
}

// Delivers one observation into the record buffer. It returns 0 for a record, -1 when none is left
// or no dictionary was read, and -2 after an error.
int32_t cport_read_record(Environment *env) {
    CportState *s = cport_state(env);
    if (s == nullptr || s->fields.empty() || s->observation.empty()) return -1;
    if (s->observations_left <= 0) return -1;
    // Seeks only after a restored position; normally the stream already stands at the next
    // observation's control record.
    if (!s->positioned) {
        if (!cport_reset_stream(*s, s->saved_position)) return record_error(env, *s, kErrSeekData);
        s->positioned = true;
    }
    int32_t e = read_control(*s);
    if (e != 0) return record_error(env, *s, e);
    if (s->control_kind != kKindObservation) return record_error(env, *s, kErrNotObservation);
    int64_t bytes = 0;
    // Checked before the read because it is the only limit protecting the observation buffer. For
    // a length of 100, 2 records (160 bytes) pass and 3 (240) exceed 180.
    if (s->control_third < 0 || s->control_third * 80 > s->observation_length + 80)
        return record_error(env, *s, kErrObservationTooLong);
    bytes = s->control_third * 80;
    if ((e = cport_read(*s, s->observation.data(), static_cast<size_t>(bytes))) != 0) return record_error(env, *s, e);
    // A section shorter than the observation leaves no bytes of the one before it.
    if (bytes < s->observation_length)
        std::memset(s->observation.data() + bytes, 0, static_cast<size_t>(s->observation_length - bytes));
    --s->observations_left;
    // After the last observation the member must end with its "End of Data" record.
    if (s->observations_left == 0) {
        // Read together with the last observation, so a library cut just there fails with an error
        // and the last record is not delivered as if all were complete.
        uint8_t r[kRecord];
        if ((e = cport_read(*s, r, kRecord)) != 0) return record_error(env, *s, e);
        if (!starts_with(r, kEndOfData)) return record_error(env, *s, kErrNoEndOfData);
    }
    unsigned char *record = env->transfer.record_buffer;
    Variable *v = env->transfer.variables;
    for (size_t i = 0; i < s->fields.size() && v != nullptr; ++i, v = v->next) {
        // Skipped variables still advance i and v together, which keeps each field matched with
        // its own variable.
        if (!v->selected || record == nullptr) continue;
        const CportState::Field &f = s->fields[i];
        const uint8_t *field = s->observation.data() + f.position;
        if (!f.numeric) {
            // The copy is limited by the smaller of the field length and the variable's current
            // width; a negative width counts as 0.
            const size_t room = static_cast<size_t>(std::max(v->print_width, 0));
            copy_field_trim(reinterpret_cast<char *>(record + v->offset), reinterpret_cast<const char *>(field),
                            std::min<size_t>(f.length, room));
            v->missing_now = kMissingNone;
            continue;
        }
        uint16_t missing = 0;
        double value = number_of(env, field, f.length, &missing);
        v->missing_now = missing;
        // For a missing number the slot in the record buffer is not written, so a consumer must
        // look at missing_now before using the value.
        if (missing != 0) continue;
        if (v->type >= kTypeDate) value = sas_date_to_internal(value, v);
        // Copied bytewise because v->offset need not be aligned for a double.
        std::memcpy(record + v->offset, &value, sizeof value);
    }
    return 0;
}

// Reads the missing kind from a byte of the converted value, in the host's byte order. Values from
// 165 to 190 map downwards to codes 27 to 2: 190 gives 192 - 190 = 2 and 165 gives 27. 160 gives
// the underscore code, and other non-finite values count as the system missing value. Finite
// numbers and fields under 3 bytes give no code.
uint8_t cport_missing_code(Environment *, double value, uint32_t length) {
    if (length < 3 || std::isfinite(value)) return kMissingNone;
    uint8_t bytes[8];
    std::memcpy(bytes, &value, sizeof bytes);
    const uint8_t b = bytes[5];
    if (b >= 165 && b <= 190) return static_cast<uint8_t>(192 - b);
    if (b == 160) return kMissingUnderscore;
    return kMissingSystem;
}

int32_t cport_pre_open(Environment *env) { return cport_open_input(env); }
// Counts datasets and catalogs together, unlike cport_dataset_count.
int32_t cport_listed_count(Environment *env) { return cport_member_count(env, kCportBoth); }

// A library of catalogs alone lists no member to convert; the message says why.
int32_t cport_dataset_count(Environment *env) {
    const int32_t n = cport_member_count(env, kCportDatasets);
    if (n == 0) set_message(env, kNoDatasets);
    return n;
}
// Same needs as cport_get_member_name: index counts datasets only and buffer must hold 33 bytes.
int32_t cport_dataset_name(Environment *env, int32_t index, char *buffer) {
    return cport_get_member_name(env, kCportDatasets, index, buffer);
}
int32_t cport_set_dataset(Environment *env, const char *name) { return cport_set_member(env, name, kCportDatasets); }
// Returns -1 when the library has no dataset.
int32_t cport_set_first_dataset(Environment *env) { return cport_set_first_member(env, 0, kCportDatasets); }

// Dispatches the catalog requests by number. For code 7 number is the index and text receives the
// name (33 bytes needed); for code 8 text is the name to select. Another input format or an
// unknown code gives 0, the same value as success or a count of none.
int32_t cport_catalog_option(Environment *env, int32_t code, int32_t number, char *text) {
    if (env->transfer.input_format_id != kCportInput) return 0;
    switch (code) {
        case 5: return cport_member_count(env, kCportCatalogs);
        case 6: return cport_set_first_member(env, 0, kCportCatalogs);
        case 7: return cport_get_member_name(env, kCportCatalogs, number, text);
        case 8: return cport_set_member(env, text, kCportCatalogs);
        default: return 0;
    }
}

}  // namespace kr
