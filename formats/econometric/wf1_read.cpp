// EViews workfiles: the header, the object directory, value maps, series attributes, the page
// record and every numeric and alpha series are read during the dictionary step. Each reference
// read from the file is checked against the file's size before anything is allocated or read, so
// a hostile count or position ends with a module error instead of a huge allocation. Records are
// then assembled from memory by indexing; the record path neither reads nor allocates.
#include "formats/econometric/wf1_read.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/transcode_dictionary.h"
#include "formats/econometric/wf1_calendar.h"
#include "formats/econometric/wf1_layout.h"
#include "platform/dates.h"
#include "platform/file_object.h"

namespace kr {
namespace {

using namespace wf1;

// Module codes.
constexpr int32_t kErrRangeShort = 1;
// These codes leave the helpers either as a thrown Failure or as the return value of text_of_ref
// and text_at, where 0 means success. No code may therefore be 0.
constexpr int32_t kErrTextRefShort = 203, kErrTextShort = 205;
constexpr int32_t kErrAttributeShort = 209, kErrDisplayShort = 215, kErrExtensionShort = 216;
constexpr int32_t kErrDirBytes = 210, kErrDirCount = 211, kErrDirFirst = 212, kErrDirLast = 213, kErrEntry = 214;
constexpr int32_t kErrSeriesData = 217, kErrSeriesHeader = 218, kErrHeader = 219, kErrPage = 220;
constexpr int32_t kErrSeekDirectory = 260, kErrSeekObject = 263;
constexpr int32_t kErrNotText = 302, kErrTextLong = 303;
constexpr int32_t kErrAttributeKind = 309, kErrNoSeries = 311, kErrSeriesKind = 312, kErrSignature = 313;
constexpr int32_t kErrStorage = 314, kErrNoState = 315, kErrPageSmall = 316;
constexpr int32_t kErrPage56 = 321, kErrPage4 = 322, kErrPage3 = 323;
constexpr int32_t kErrPageName = 325, kErrComment = 326, kErrSample = 327, kErrFileName = 328;
constexpr int32_t kErrObservations = 329, kErrFrequency = 332, kErrBytesPerObject = 336;
constexpr int32_t kTagValueLabels = 7001;
// Decoded bytes a packed series may reach: this many times the file's size, or at least the floor.
constexpr uint64_t kPackedGrowth = 64;
// The floor is 8,388,608 bytes, or 1,048,576 doubles. A file has to be larger than 131,072 bytes
// before 64 times its size exceeds the floor.
constexpr uint64_t kPackedFloor = uint64_t{8} << 20;

// How a variable's values are stored for the record routine.
enum Storage : int { kStoreText = 1, kStoreSingle = 5, kStoreDouble = 6, kStoreDateStart = 100, kStoreDateEnd };

// Carries a module code out of nested parsing. It is caught in read_page_object, which may replace
// the code, and in wf1_read_dict, which reports it. The record routine has no handler, so nothing
// on that path may throw it.
struct Failure {
    int32_t code;
};
[[noreturn]] void fail(int32_t code) { throw Failure{code}; }

// The two lengths serve different readers: texts are read by size, series data by used, and the
// attribute object compares both to see whether a map name follows.
struct Reference {
    int16_t kind = 0;
    uint32_t size = 0, used = 0, position = 0;
};

Reference parse_ref(const unsigned char *p) {
    return {get_i16(p + kRefKind), get_u32(p + kRefSizeOff), get_u32(p + kRefUsed), get_u32(p + kRefPosition)};
}

// by_text tells which key counts: value_text when it is set, value when it is not. One map may
// hold both sorts, and set_labels picks those that suit the variable.
struct Label {
    double value = 0;
    std::string value_text;  // a label of an alpha series
    std::string label;
    bool by_text = false;
};

struct Map {
    std::string name;
    std::vector<Label> labels;
};

// Filled in stages: the directory entry gives name, reference and label position, the extension
// record gives display code and map, and load_series gives width, storage and data. Numeric values
// end up in raw when the series is plain and in decoded when it is packed.
struct Series {
    std::string name;
    Reference ref;
    uint32_t label_position = 0;
    uint32_t attribute_position = 0;
    uint8_t display = 0;
    // An index into the state's maps, with -1 for none. An index stays valid while the vector
    // grows, which a pointer would not.
    int map = -1;
    uint32_t width = 0;       // bytes per value
    Storage storage = kStoreDouble;
    bool date = false, datetime = false;
    std::vector<unsigned char> raw;  // plain data, or decoded fields of a packed alpha series
    std::vector<double> decoded;     // a packed numeric series
};

struct RangeRecord {
    bool present = false;
    double start = 0, end = 0;
    uint32_t observations = 0;
    // An identifiers value of -1 stands for a range without an identifier block; decide_structure
    // relies on the negative default.
    int16_t identifiers = -1, index_marker = 0, structure = 0, undated = 0;
    double start2 = 0;
};

// Lives in the transfer's input_state from wf1_read_dict until wf1_close_input. The file pointer
// is borrowed from the transfer and is not closed here. vars and var_series run in parallel, so an
// element added to one needs its partner in the other.
struct Wf1ReaderState : ModuleState {
    FileObject *file = nullptr;
    int64_t file_size = 0;
    int32_t version = 0;
    int32_t unit = 0, multiple = 1, code = 0;
    bool custom_week = false;
    std::vector<Map> maps;
    std::vector<Series> series;
    uint32_t page_position = 0, page_size = 0;
    bool has_page = false;
    RangeRecord range;
    bool dated = false;
    bool date_vars = false;
    uint32_t observations = 0, remaining = 0;
    bool observations_set = false;
    // DayNumbers of period starts. first_start stays fixed after the dictionary step so that
    // rewind can begin again from it; the other two move with each record.
    double first_start = 0, current_start = 0, next_start = 0;
    PeriodClock clock;
    std::vector<Variable *> vars;
    std::vector<int> var_series;  // index into series, or -1 for the generated dates
};

// Some missing markers are ordinary finite numbers, such as 1e-37, so they are compared bit by
// bit. A value that differs from a marker in its last bit is kept as data.
bool is_missing(double v) {
    if (!std::isfinite(v)) return true;  // every NaN and both infinities
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (uint64_t p : kNaPatterns)
        if (bits == p) return true;
    return false;
}

// A marker stored as a single loses its low bits: widened back, 1e-37 reads 0x3841039D40000000 and
// no longer equals the double's 0x3841039D428A8B8F. It therefore needs its own pattern.
bool is_missing_single(float f) {
    const double d = f;
    if (!std::isfinite(d)) return true;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits == kNaSingleWidened;
}

// ---- File access: every read is bounded by the file -----------------------------------------

bool read_at(Wf1ReaderState &s, uint64_t position, void *out, uint64_t n) {
    // The remaining length is found by subtraction, since position + n could wrap around. With a
    // file of 1000 bytes, 20 bytes at position 990 are refused because only 10 remain.
    if (position > static_cast<uint64_t>(s.file_size) || n > static_cast<uint64_t>(s.file_size) - position) return false;
    if (n == 0) return true;
    if (fobj_seek64(s.file, static_cast<int64_t>(position), SEEK_SET) != static_cast<int64_t>(position)) return false;
    auto *p = static_cast<unsigned char *>(out);
    while (n > 0) {
        // fobj_read takes a signed 32-bit count, so longer reads go in steps of at most 1 GiB. A
        // step that comes back short makes the whole read fail, and the buffer may then be partly
        // filled.
        const auto step = static_cast<int32_t>(std::min<uint64_t>(n, 1u << 30));
        if (fobj_read(s.file, p, step) != step) return false;
        p += step;
        n -= static_cast<uint64_t>(step);
    }
    return true;
}

// The same test as in read_at without touching the file, for use before an allocation or to pass
// over bytes. With n = 0 it checks the position alone, and the very end of the file is accepted.
bool fits(const Wf1ReaderState &s, uint64_t position, uint64_t n) {
    return position <= static_cast<uint64_t>(s.file_size) && n <= static_cast<uint64_t>(s.file_size) - position;
}

// A text through a reference: the reference's kind, size and position; kind 0 is the empty text.
// 0, or the module code.
int32_t text_of_ref(Wf1ReaderState &s, const Reference &r, std::string &out, bool second_kind) {
    out.clear();
    if (r.kind == kKindNone) return 0;
    if (r.kind != kKindText && !(second_kind && r.kind == kKindText2)) return kErrNotText;
    // The size comes from the file, so it is limited to 32768 before the string is allocated.
    if (r.size > static_cast<uint32_t>(kTextCapacity)) return kErrTextLong;
    std::string text(r.size, '\0');
    if (!read_at(s, r.position, text.data(), r.size)) return kErrTextShort;
    // The stored size counts the NUL, so the text is cut at the first NUL. A text that contains
    // none keeps all its bytes, because std::string supplies its own terminator.
    text.resize(std::strlen(text.c_str()));
    out = std::move(text);
    return 0;
}

// A text through the reference that stands at position.
int32_t text_at(Wf1ReaderState &s, uint64_t position, std::string &out, bool second_kind = false) {
    unsigned char b[kRefSize];
    if (!read_at(s, position, b, kRefSize)) return kErrTextRefShort;
    return text_of_ref(s, parse_ref(b), out, second_kind);
}

// A name may fill all 32 bytes and have no NUL, so the scan stops at the end of the field.
std::string name_of(const unsigned char *entry) {
    const char *p = reinterpret_cast<const char *>(entry + kEntryName);
    return std::string(p, strnlen(p, kEntryNameSize));
}

void trim_right(std::string &t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
}

// ---- Header and frequency --------------------------------------------------------------------

void read_header(Environment *env, Wf1ReaderState &s, unsigned char *h) {
    // read_at gives no partial result, so a file below 180 bytes fails here. Its length alone
    // picks the code: 100 bytes end with 219, 10 bytes with 313.
    if (!read_at(s, 0, h, kHeaderReadSize)) {
        // A short file is not a workfile when its first bytes say so.
        fail(s.file_size >= 22 ? kErrHeader : kErrSignature);
    }
    // sizeof counts the NUL, so a longer text that merely starts with a signature does not match.
    const bool signed_ok = std::memcmp(h, kSignature, sizeof kSignature) == 0 ||
                           std::memcmp(h, kSignatureAlt, sizeof kSignatureAlt) == 0;
    if (!signed_ok) fail(kErrSignature);
    // Major 8 and minor 484 give 800484. The sum is made in 64 bits because a 16-bit major times
    // 100000 can exceed int32_t; the clamp then keeps such values beyond the version limits tested
    // below.
    const int64_t version = int64_t{get_i16(h + kOffMajor)} * 100000 + get_i16(h + kOffMinor);
    s.version = static_cast<int32_t>(std::clamp<int64_t>(version, INT32_MIN, INT32_MAX));
    if (s.version < kVersionFirst) {
        send_message(env, kMsgErrors, "Error:\tReading EViews v.5 file");
        fail(kErrSignature);
    }
    if (s.version > kVersionLast) {
        send_message(env, kMsgErrors, "Error:\tReading EViews v.9 file");
        fail(kErrSignature);
    }
    if (s.version < kVersionPageRange)
        send_message(env, kMsgWarnings,
                     "Warning:Reading EViews v.6 file, the workfile will be transferred as Unstructured / Undated");
    else if (s.version < kVersion7)
        send_message(env, kMsgInfo, "Info:\tReading EViews v.6 file");
    else if (s.version < kVersion8)
        send_message(env, kMsgInfo, "Info:\tReading EViews v.7 file");
    else
        send_message(env, kMsgInfo, "Info:\tReading EViews v.8 file");
}

void decide_frequency(Environment *env, Wf1ReaderState &s, const unsigned char *h) {
    s.code = wf1_code_of_old_code(get_i16(h + kOffFrequencyBlock));
    Frequency f = wf1_unit_of_code(s.code);
    s.unit = f.unit;
    s.multiple = f.multiple;
    // From 800601 the date block overrides what the old code gave. It takes 32 bytes from offset
    // 148 and so ends exactly at the 180 bytes read_header has fetched.
    if (s.version >= kVersionDateBlocks) {
        const unsigned char *d = h + kOffDateBlock;
        s.unit = get_i16(d + 8);
        s.multiple = get_i16(d + 10);
        s.code = wf1_code_of_unit(s.unit, s.multiple);
        s.custom_week = get_u32(d + 20) != 0;
    }
    // These units pass unchanged. Of the rest, 11 and 12 are handled below, and any other, for
    // example 7 or 13, ends the read with code 332.
    if ((s.unit >= 1 && s.unit <= 6) || (s.unit >= 8 && s.unit <= 10) || s.unit == kUnitInteger) return;
    if (s.unit == 11) {
        if (s.custom_week) {
            send_message(env, kMsgWarnings,
                         "Warning:\"Daily - custom week\" frequency is not supported therefore the file will be "
                         "transferred as Unstructured / Undated");
            // Only the unit is replaced; code and multiple keep their values. The later steps test
            // the unit, and 150 keeps decide_structure from marking the file as dated.
            s.unit = kUnitUndated;
        }
        return;
    }
    if (s.unit == 12) {
        send_message(env, kMsgWarnings,
                     "Warning:\"Intraday\" frequency is not supported therefore the file will be transferred as "
                     "Unstructured / Undated");
        s.unit = kUnitUndated;
        return;
    }
    fail(kErrFrequency);
}

// ---- Value maps ------------------------------------------------------------------------------

// Reads the map's entries; a failure inside ends the map only, keeping what was read.
void read_map(Environment *env, Wf1ReaderState &s, Map &m, const Reference &r) {
    if (r.position < 1) return;
    unsigned char b[kMapEntrySize];
    if (!read_at(s, r.position, b, 4)) return;
    const uint32_t n = get_u32(b);
    if (n < 1) {
        send_message(env, kMsgWarnings, "%s<%s>%s", "Warning:", m.name.c_str(),
                     " value label set is empty and will be ignored");
        return;
    }
    // The entries must lie in the file before any is read.
    if (!fits(s, uint64_t{r.position} + 4, uint64_t{n} * kMapEntrySize)) return;
    uint64_t at = uint64_t{r.position} + 4 + kMapEntrySize;  // entry 0 is passed over
    std::string text;
    for (uint32_t i = 1; i < n; ++i, at += kMapEntrySize) {
        if (!read_at(s, at, b, kMapEntrySize)) return;
        if (text_of_ref(s, parse_ref(b), text, false) != 0) return;
        const size_t sep = text.find(kMapSeparator);
        if (sep == std::string::npos) return;
        // The separator is three characters long. In the text 5","Low it is found at index 1, so
        // the label starts at index 4 and reads Low.
        std::string label = text.substr(sep + 3);
        const double low = get_f64(b + kMapLow);
        const int16_t kind = get_i16(b + kMapKind);
        if (kind == kMapKindRange) {
            send_message(env, kMsgWarnings, "%s<%s> - %s%s%s", "Warning:", m.name.c_str(), "value label \"",
                         label.c_str(), "\" will be ignored because only \"one to one\" (not range) is supported");
            continue;
        }
        if (kind == kMapKindNoValue) continue;
        if (text == kMapNaText) continue;  // the writer's entry for NA, not a label of 0
        trim_right(label);
        if (kind == kMapKindPlaceholder) {
            // Labels an alpha series by the text in front of the separator.
            Label l;
            l.by_text = true;
            l.value_text = text.substr(0, sep);
            l.label = std::move(label);
            m.labels.push_back(std::move(l));
            continue;
        }
        // A one-to-one entry is keyed by its low value alone. If that value is a missing marker,
        // the label is dropped, since records deliver missing values as a state and not as a
        // number it could match.
        if (is_missing(low)) {
            send_message(env, kMsgWarnings, "%s<%s> - %s%s%s", "Warning:", m.name.c_str(), "value label \"",
                         label.c_str(), "\" assigned to the missing value will be ignored");
            send_message(env, kMsgWarnings, "%s<%s> - %s", "Warning:", m.name.c_str(),
                         "blank value labels will be ignored");
            continue;
        }
        Label l;
        l.value = low;
        l.label = std::move(label);
        m.labels.push_back(std::move(l));
    }
}

// ---- Directory -------------------------------------------------------------------------------

void read_directory(Environment *env, Wf1ReaderState &s, const unsigned char *h) {
    // Works in two passes: the first sorts the entries into maps, series and the page record, the
    // second reads the extension records that run parallel to them. Maps are linked in the second
    // pass because a series may stand before its map in the directory.
    const uint64_t dir = get_u32(h + kOffDirectoryPosition);
    unsigned char d[kDirectoryHeaderSize];
    // A position beyond the file gets its own code, 260. The four fields are then read one at a
    // time so that the code shows which of them is cut off.
    if (!fits(s, dir, 0)) fail(kErrSeekDirectory);
    if (!read_at(s, dir, d, 4)) fail(kErrDirFirst);
    if (!read_at(s, dir + 4, d + 4, 4)) fail(kErrDirCount);
    if (!read_at(s, dir + 8, d + 8, 2)) fail(kErrDirBytes);
    if (!read_at(s, dir + 10, d + 10, 2)) fail(kErrDirLast);
    const uint32_t count = get_u32(d + 4);
    const int16_t bytes_per_object = get_i16(d + 8);
    const uint64_t entries = dir + kDirectoryHeaderSize;
    // Entry count times the entry size must lie in the file before the table is made.
    if (!fits(s, entries, uint64_t{count} * kEntrySize)) fail(kErrEntry);

    bool skipped_c = false, skipped_resid = false;
    unsigned char e[kEntrySize];
    // Links an entry's index to its series, with -1 for entries that are something else. The
    // second pass needs it because skipped entries still have an extension record. The check above
    // keeps count within what the file can hold, and so bounds this allocation too.
    std::vector<int> entry_series(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
        if (!read_at(s, entries + uint64_t{i} * kEntrySize, e, kEntrySize)) fail(kErrEntry);
        const Reference r = parse_ref(e);
        const std::string name = name_of(e);
        switch (r.kind) {
            case kKindSingles:
            case kKindDoubles:
            case kKindPacked:
            case kKindAlpha:
            case kKindValueMap:
            case kKindPackedAlpha: {
                // The first C and the first RESID are left out, and a second object with either
                // name is kept. The name is tested before the kind, so a value map called C would
                // use up the skip as well.
                if (name == "C" && !skipped_c) {
                    skipped_c = true;
                    break;
                }
                if (name == "RESID" && !skipped_resid) {
                    skipped_resid = true;
                    break;
                }
                if (e[kEntryName] == 0 && e[kEntryName + 1] == 0) break;
                if (r.kind == kKindValueMap) {
                    Map m;
                    m.name = name;
                    // The map is kept even when it ends up with no labels; the search by name
                    // below passes over such maps.
                    read_map(env, s, m, r);
                    s.maps.push_back(std::move(m));
                    break;
                }
                Series se;
                se.name = name;
                se.ref = r;
                se.label_position = get_u32(e + kEntryLabel);
                entry_series[i] = static_cast<int>(s.series.size());
                s.series.push_back(std::move(se));
                break;
            }
            case kKindPage:
                // With several page entries the last one counts. The minimum size of 62 checked
                // below also guarantees the four bytes read_page takes from the start of the
                // record.
                s.page_position = r.position;
                s.page_size = r.size;
                s.has_page = true;
                if (r.size < kPageMinSize) fail(kErrPageSmall);
                break;
            case kKindNone: break;
            default:
                send_message(env, kMsgInfo, "Info:\tObject %s was skipped since only numeric and alpha series are supported",
                             name.c_str());
                break;
        }
    }

    if (s.version <= kVersionExtensions) return;
    // The stored size is tested but not used for stepping; the stride comes from the version. An
    // entry alone takes 70 bytes, so 71 is the least that leaves anything behind it.
    if (bytes_per_object < kMinBytesPerObject) fail(kErrBytesPerObject);
    // The stride is 12 bytes, or 54 from version 800992. Only the first 12 are read in either
    // case, but a wrong stride would shift every record after the first.
    const uint64_t extension = kExtensionSize + (s.version >= kVersionLongExtension ? kExtensionTail : 0);
    const uint64_t first = entries + uint64_t{count} * kEntrySize;
    if (!fits(s, first, uint64_t{count} * extension)) fail(kErrExtensionShort);
    unsigned char x[kExtensionSize];
    std::string map_name;
    for (uint32_t i = 0; i < count; ++i) {
        if (!read_at(s, first + uint64_t{i} * extension, x, kExtensionSize)) fail(kErrExtensionShort);
        if (entry_series[i] < 0) continue;
        Series &se = s.series[static_cast<size_t>(entry_series[i])];
        se.attribute_position = get_u32(x + 8);
        // Without an attribute object the display code stays 0 and no map is set, so a double
        // series becomes a plain number.
        if (se.attribute_position == 0) continue;
        unsigned char a[kRefSize];
        if (!read_at(s, se.attribute_position, a, kRefSize)) fail(kErrAttributeShort);
        const Reference ar = parse_ref(a);
        if (ar.kind != kKindAttributes) fail(kErrAttributeKind);
        unsigned char block[kDisplayBlockSize];
        if (!read_at(s, ar.position, block, kDisplayBlockSize)) fail(kErrDisplayShort);
        se.display = block[0];
        // A map name is read only when size exceeds used by more than the 16-byte display block.
        // Size 53 with used 0 leaves 37 and goes on; a difference of 16 leaves 0 and stops here.
        if (int64_t{ar.size} - int64_t{ar.used} - kDisplayBlockSize < 1) continue;
        const int32_t code = text_at(s, uint64_t{ar.position} + kDisplayBlockSize, map_name);
        if (code != 0) fail(code);
        if (map_name.empty()) continue;
        bool found = false;
        for (size_t m = 0; m < s.maps.size() && !found; ++m) {
            // Names must match exactly, and the first map that has labels wins.
            if (s.maps[m].labels.empty() || s.maps[m].name != map_name) continue;
            se.map = static_cast<int>(m);
            found = true;
        }
        // A missing map costs the series its labels, not its data.
        if (!found)
            send_message(env, kMsgInfo,
                         "Info:\tObject %s refers to the VALMAP %s but it cannot be found in the input file.",
                         se.name.c_str(), map_name.c_str());
    }
}

// ---- Page record -----------------------------------------------------------------------------

void read_sample(Environment *env, Wf1ReaderState &s, const Reference &r) {
    send_message(env, kMsgInfo, "Info:\tParsing Sample object");
    if (r.position < 1) fail(kErrBytesPerObject);
    unsigned char b[kRefSize + 24 + kFrequencyBlockSize];
    // The buffer covers 60 bytes: an 18-byte text reference, 24 bytes of numbers and an 18-byte
    // frequency block.
    if (!read_at(s, r.position, b, sizeof b)) fail(kErrPage);
    std::string text;
    const int32_t code = text_of_ref(s, parse_ref(b), text, true);
    if (code != 0) fail(code);
    const uint32_t skip = get_u32(b + kRefSize);
    // Used for the message alone; the number of records comes from the series headers.
    const uint32_t obs = get_u32(b + kRefSize + 16);
    // At position 1000 with a skip of 8, a version 800700 file needs 1000 + 60 + 8 + 32 = 1100
    // bytes. The sum is 64-bit because skip is an unchecked 32-bit value from the file.
    uint64_t end = uint64_t{r.position} + sizeof b + skip;
    if (s.version >= kVersionDateBlocks) end += kDateBlockSize;
    if (!fits(s, 0, end)) fail(kErrPage);
    if (s.unit != kUnitUndated)
        send_message(env, kMsgInfo, "Info:\tSample range: %s -- %d obs", text.c_str(), static_cast<int>(obs));
}

// Keeps nothing: it checks that the text and the blocks behind it lie in the file, and reports the
// text.
void read_sample_pair(Environment *env, Wf1ReaderState &s, const Reference &r) {
    if (r.position < 1) fail(kErrBytesPerObject);
    unsigned char b[kRefSize + 4 + kFrequencyBlockSize];
    if (!read_at(s, r.position, b, sizeof b)) fail(kErrPage);
    std::string text;
    const int32_t code = text_of_ref(s, parse_ref(b), text, true);
    if (code != 0) fail(code);
    if (s.version >= kVersionDateBlocks && !fits(s, uint64_t{r.position} + sizeof b, kDateBlockSize)) fail(kErrPage);
    if (s.unit != kUnitUndated) send_message(env, kMsgInfo, "Info:\tSample range pairs : %s", text.c_str());
}

void read_range(Environment *env, Wf1ReaderState &s, const Reference &r) {
    send_message(env, kMsgInfo, "Info:\tParsing Range object");
    RangeRecord &g = s.range;
    g = RangeRecord{};
    // Set before anything is read, so a range without a usable position still counts as present,
    // with its defaults. For a dated unit decide_structure then takes the file as dated,
    // period_start finds no start, and read_dict falls back to undated with a warning.
    g.present = true;
    if (r.position < 1) return;
    uint64_t at = r.position;
    unsigned char b[40];
    // A record too short for these 22 bytes is tolerated and leaves the defaults in place, whereas
    // a shortage in any later field is an error.
    if (!read_at(s, at, b, 22)) return;  // the first three fields and the identifier count
    g.start = get_f64(b);
    g.end = get_f64(b + 8);
    g.observations = get_u32(b + 16);
    at += 20;
    if (!read_at(s, at, b, 2)) fail(kErrRangeShort);
    g.identifiers = get_i16(b);
    at += 2;
    // A negative count means that none of the fields in this block are stored. Reading them anyway
    // would shift the undated flags and the second start date behind them.
    if (g.identifiers >= 0) {
        if (!read_at(s, at, b, 2)) fail(kErrRangeShort);
        g.index_marker = get_i16(b);
        at += 2;
        for (int16_t i = 0; i < g.identifiers; ++i) {
            if (!read_at(s, at, b, kRefSize)) fail(kErrRangeShort);
            const Reference ir = parse_ref(b);
            at += kRefSize;
            // Text identifiers carry four more bytes behind their reference, other kinds do not.
            // The position has to follow this difference for the next reference to be found.
            if (ir.kind == kKindText || ir.kind == kKindText2) {
                std::string text;
                const int32_t code = text_of_ref(s, ir, text, true);
                if (code != 0) fail(code);
                if (!fits(s, at, 4)) fail(kErrRangeShort);
                at += 4;
            }
        }
        if (s.version >= kVersionStructure) {
            if (!read_at(s, at, b, 2)) fail(kErrRangeShort);
            g.structure = get_i16(b);
            at += 2;
        } else {
            g.structure = 1;
        }
        if (s.version >= kVersionRangeReals) {
            if (!fits(s, at, 18)) fail(kErrRangeShort);
            at += 18;
        }
    }
    if (s.version >= kVersionUndated) {
        if (!read_at(s, at, b, 2)) fail(kErrRangeShort);
        g.undated = get_i16(b);
        at += 2;
        // The later flag replaces the earlier one, so from 800605 only the second value decides.
        if (s.version >= kVersionUndated2) {
            if (!read_at(s, at, b, 2)) fail(kErrRangeShort);
            g.undated = get_i16(b);
            at += 2;
        }
    }
    if (s.version >= kVersionRangeStart2) {
        if (!read_at(s, at, b, 34)) fail(kErrRangeShort);
        g.start2 = get_f64(b);
    }
    int32_t d1, m1, d2, m2;
    // An undated range starts just below day 0 and splits into whole day -1, so the test for d1 >=
    // 0 keeps it from being printed as a date. The added 1 below turns file days into DayNumbers.
    if (wf1_split_day(g.start, &d1, &m1) && wf1_split_day(g.end, &d2, &m2) && d1 >= 0 && d2 >= 0 &&
        s.unit != kUnitUndated) {
        char a[24], z[24];
        wf1_format_day(d1 + 1, a, sizeof a);
        wf1_format_day(d2 + 1, z, sizeof z);
        send_message(env, kMsgInfo, "Info:\tRange: %s-%s -- %d obs", a, z, static_cast<int>(g.observations));
    }
}

// Dispatches one page reference by its kind. A sample pair in a version before 800470 and kinds
// not listed are passed over without an error.
void read_page_object(Environment *env, Wf1ReaderState &s, const unsigned char *p, int32_t code_on_fail) {
    const Reference r = parse_ref(p);
    try {
        switch (r.kind) {
            case kKindSample: read_sample(env, s, r); break;
            case kKindRange: read_range(env, s, r); break;
            case kKindSamplePair:
                if (s.version >= kVersionSamplePair) read_sample_pair(env, s, r);
                break;
            case kKindText:
            case kKindText2: {
                std::string text;
                const int32_t code = text_of_ref(s, r, text, true);
                if (code != 0) fail(code);
                break;
            }
            default: break;
        }
    } catch (const Failure &f) {
        // With a nonzero code_on_fail the caller's code hides the inner one: a fault in the page's
        // first object is reported as 327, while the last two objects pass 0 and keep their own
        // codes.
        fail(code_on_fail != 0 ? code_on_fail : f.code);
    }
}

void read_page(Environment *env, Wf1ReaderState &s) {
    // Without a page no range is read, so decide_structure leaves the file undated while the
    // series are still transferred.
    if (!s.has_page) return;
    // The record gets a buffer of its own size, bounded by the file.
    if (!fits(s, s.page_position, s.page_size)) fail(kErrPage);
    std::vector<unsigned char> page(s.page_size);
    if (!read_at(s, s.page_position, page.data(), page.size())) fail(kErrPage);
    // A single byte behind the page record is accepted; two or more are taken as a sign of further
    // pages.
    if (static_cast<uint64_t>(s.file_size) - s.page_position - s.page_size > 1)
        send_message(env, kMsgWarnings,
                     "Warning:The input file contains more than 1 page, the current version of Korrapin can transfer "
                     "only the first page");
    const uint64_t size = page.size();
    const uint64_t m = get_u32(page.data());
    // The record opens with a count and that many 32-bit words; a count of 3 puts the first
    // reference at offset 16. The product is 64-bit, and has tests p <= size first because p may
    // already lie beyond the record and the subtraction would wrap.
    uint64_t p = 4 + m * 4;
    auto has = [&](uint64_t bytes) { return p <= size && bytes <= size - p; };
    if (!has(kRefSize)) fail(kErrSample);
    read_page_object(env, s, page.data() + p, kErrSample);
    p += kRefSize;
    std::string text;
    if (!has(kRefSize)) fail(kErrFileName);
    if (text_of_ref(s, parse_ref(page.data() + p), text, true) != 0) fail(kErrFileName);
    if (!text.empty()) send_message(env, kMsgInfo, "Info:\tFilename: %s", text.c_str());
    p += kRefSize;
    if (!has(kRefSize)) fail(kErrPage3);
    if (text_of_ref(s, parse_ref(page.data() + p), text, true) != 0) fail(kErrComment);
    if (!text.empty()) send_message(env, kMsgInfo, "Info:\tFile comments: %s", text.c_str());
    p += kRefSize;
    // Older versions end after the comments reference. A range in the last two references is then
    // not looked for, and decide_structure treats such files as undated in any case.
    if (s.version < kVersionPageRange) return;
    if (!has(kRefSize)) fail(kErrPage4);
    if (text_of_ref(s, parse_ref(page.data() + p), text, true) != 0) fail(kErrPageName);
    if (!text.empty()) send_message(env, kMsgInfo, "Info:\tPage name: %s", text.c_str());
    p += kRefSize;
    if (!has(2 * kRefSize)) fail(kErrPage56);
    read_page_object(env, s, page.data() + p, 0);
    read_page_object(env, s, page.data() + p + kRefSize, 0);
}

// Marks the file as dated only when the range is regular and not flagged undated. Indexed and
// irregular files return earlier, because their periods cannot be produced by stepping a clock.
void decide_structure(Environment *env, Wf1ReaderState &s) {
    s.dated = false;
    const RangeRecord &g = s.range;
    if (s.version < kVersionPageRange || !g.present) return;
    if (g.identifiers >= 0 && (s.version < kVersionStructure || g.structure > 0)) {
        if (g.index_marker < 0)
            send_message(env, kMsgInfo, "Info:\tReading indexed EViews workfile");
        else
            send_message(env, kMsgInfo, "Info:\tReading irregular EViews workfile");
        if (s.unit != kUnitInteger)
            send_message(env, kMsgInfo, "Info:\tUsed date frequency: %s",
                         s.unit == kUnitUndated ? "Undefined" : wf1_code_name(s.code));
        else if (s.code != kCodeUndefined)
            send_message(env, kMsgInfo, "Info:\tUsed date frequency: Integer Date");
        return;
    }
    // A negative flag beside identifiers gets this far and leaves the file undated without a
    // message.
    if (g.structure != 0) return;
    if (g.undated >= 1 || s.unit == kUnitUndated) {
        send_message(env, kMsgInfo, "Info:\tReading unstructured/undated EViews workfile");
        return;
    }
    const char *name = wf1_unit_message_name(s.unit, s.code);
    send_message(env, kMsgInfo, "Info:\tReading dated - regular [%s] frequency EViews workfile", name ? name : "");
    // Integer dates (unit 17) arrive here too; build_variables later leaves out the date variables
    // for them.
    s.dated = true;
}

// The first period's start (a DayNumber), or false when the range gives none.
bool period_start(const Wf1ReaderState &s, double *start) {
    // Either start will do, and 0 or a negative value counts as not given. File day 693593 becomes
    // DayNumber 693594.
    const double s1 = s.range.start, s2 = s.version >= kVersionRangeStart2 ? s.range.start2 : 0;
    int32_t whole, ms;
    if (s1 > 0 && s2 > 0) {
        // Two starts that disagree give no basis for choosing, so the caller falls back to
        // undated.
        if (s1 != s2) return false;
        *start = s2 + 1;
    } else if (s1 > 0) {
        *start = s1 + 1;
    } else if (s2 > 0) {
        *start = s2 + 1;
    } else {
        return false;
    }
    // Bounds the day before it is later cast to a 32-bit day number.
    if (!wf1_split_day(*start - 1, &whole, &ms)) return false;
    *start = std::floor(*start);
    return true;
}

// ---- Series data -----------------------------------------------------------------------------

double power_of_ten(int e) { return std::pow(10.0, static_cast<double>(e < 0 ? -e : e)); }

// Decodes a packed block into values (numeric) or fields of width bytes (alpha). False when the
// block does not hold what its observations need.
bool decode_packed(Series &se, uint32_t observations, bool alpha) {
    const std::vector<unsigned char> &b = se.raw;
    if (b.size() < kPackedHeaderSize) return false;
    const uint32_t control = get_u32(b.data());
    // The low byte is signed, so 0xFE is exponent -2. A control word of 0x008500FE means exponent
    // -2, codes of 5 bits and run counts of 2 codes.
    const int exponent = static_cast<int8_t>(control & 0xFF);
    const uint32_t w = (control >> kPackedWidthShift) & kPackedFieldMask;
    const uint32_t r = (control >> kPackedRunShift) & kPackedFieldMask;
    const bool missing_flag = !alpha && (control & kPackedMissingFlag) != 0;
    // Alpha codes are always table indexes, since a text cannot be computed from a base.
    const bool table = alpha || (control & kPackedTableFlag) != 0;
    // The field can hold up to 63, but a code is kept in 32 bits and the mask below is formed by a
    // 32-bit shift.
    if (w > kPackedMaxWidth) return false;
    // This word has two meanings: the signed base of the numbers without a table, and the length
    // of the code area in 32-bit words with one.
    const uint32_t word_field = get_u32(b.data() + 4);
    const auto base = static_cast<int32_t>(word_field);
    uint64_t code_bytes = b.size() - kPackedHeaderSize;
    const unsigned char *table_at = nullptr;
    uint64_t table_size = 0;
    const uint64_t entry = alpha ? se.width : 8;
    if (table) {
        // In a numeric block of 48 bytes with a word count of 2, the codes take bytes 8 to 15, the
        // table starts at 16 and holds (48 - 8 - 8) / 8 = 4 entries. A partial entry at the end is
        // not counted.
        if (uint64_t{word_field} * 4 > code_bytes) return false;
        code_bytes = uint64_t{word_field} * 4;
        table_at = b.data() + kPackedHeaderSize + code_bytes;
        table_size = entry == 0 ? 0 : (b.size() - kPackedHeaderSize - code_bytes) / entry;
    }
    const double scale = power_of_ten(exponent);
    // Negative exponents divide, because 0.01 has no exact binary form while 100 has: base 120 and
    // code 5 with exponent -2 give 125 / 100 = 1.25.
    auto scaled = [&](double v) { return exponent >= 0 ? v * scale : v / scale; };
    const double missing = std::numeric_limits<double>::quiet_NaN();

    std::vector<double> values;
    std::vector<unsigned char> fields;
    if (alpha)
        fields.assign(uint64_t{observations} * se.width, 0);
    else
        values.assign(observations, 0.0);
    auto put_entry = [&](uint64_t at, uint64_t index) {
        if (alpha)
            std::memcpy(fields.data() + at * se.width, table_at + index * entry, se.width);
        else
            values[at] = get_f64(table_at + index * 8);
    };

    // A width of 0 means there are no codes: all observations share table entry 0, the scaled base
    // or the missing value. A few bytes can thus stand for a long series.
    if (w == 0) {
        if (table) {
            if (table_size < 1) return false;
            for (uint64_t i = 0; i < observations; ++i) put_entry(i, 0);
        } else {
            const double v = missing_flag ? missing : scaled(static_cast<double>(base));
            std::fill(values.begin(), values.end(), v);
        }
    } else {
        const uint64_t total_bits = code_bytes * 8;
        const unsigned char *codes = b.data() + kPackedHeaderSize;
        uint64_t bit = 0;
        auto next_code = [&](uint32_t &code) {
            // The limit is the end of the code area, so a code is never pieced together from table
            // bytes.
            if (bit + w > total_bits) return false;
            uint64_t v = 0;
            // Codes are packed from the lowest bit of the first byte upward and may cross byte
            // borders. With a width of 5, the bytes 0x41 0x00 give the codes 1 and 2.
            for (uint32_t k = 0; k < w; ++k, ++bit)
                v |= uint64_t{(codes[bit >> 3] >> (bit & 7)) & 1u} << k;
            code = static_cast<uint32_t>(v);
            return true;
        };
        // Width 32 is separate because shifting a 32-bit value by 32 is undefined.
        const uint32_t all_ones = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
        // When runs are in use they claim the highest code, and missing moves one down. For 5 bits
        // that is 31 for a run and 30 for missing; without runs, missing is 31.
        const uint32_t missing_code = r > 0 ? all_ones - 1 : all_ones;
        uint64_t at = 0;
        bool have_last = false;
        uint64_t last_index = 0;
        // A run that comes before any code repeats the scaled base when there is no table.
        double last_value = scaled(static_cast<double>(base));
        while (at < observations) {
            uint32_t code;
            if (!next_code(code)) return false;
            if (r > 0 && code == all_ones) {
                // The count follows in r codes, lowest part first: with a width of 5, the parts 3
                // and 1 give 3 + (1 << 5) = 35 repeats of the last value.
                uint64_t count = 0;
                bool huge = false;
                for (uint32_t k = 0; k < r; ++k) {
                    uint32_t part;
                    if (!next_code(part)) return false;
                    const uint64_t shift = uint64_t{k} * w;
                    // Zero parts add nothing at any shift, so high zeros do not mark the count as
                    // huge. The later parts are still read, because their bits must be consumed.
                    if (part == 0) continue;
                    // With up to 63 parts the shift can pass 64 bits. A part that does not fit
                    // means a count beyond any possible length, and it is cut to what is left.
                    if (shift >= 64 || (shift > 0 && (uint64_t{part} >> (64 - shift)) != 0))
                        huge = true;
                    else
                        count |= uint64_t{part} << shift;
                }
                // A run never fills past the last observation.
                const uint64_t left = observations - at;
                if (huge || count > left) count = left;
                for (uint64_t i = 0; i < count; ++i, ++at) {
                    if (alpha) {
                        if (have_last) put_entry(at, last_index);  // else the empty text
                    } else if (table && have_last) {
                        put_entry(at, last_index);
                    } else {
                        values[at] = last_value;
                    }
                }
                // A count of 0 writes nothing, yet the loop still ends, since each pass uses up
                // code bits and next_code fails when they run out.
                continue;
            }
            if (table) {
                // The index comes from the file, so this test keeps put_entry within the table.
                if (code >= table_size) return false;
                put_entry(at, code);
                have_last = true;
                last_index = code;
                if (!alpha) last_value = values[at];
            } else if (missing_flag && code == missing_code) {
                values[at] = missing;
                last_value = missing;
            } else {
                // Base and code are added as doubles, which hold both exactly; a 32-bit sum could
                // overflow.
                values[at] = scaled(static_cast<double>(base) + static_cast<double>(code));
                last_value = values[at];
            }
            ++at;
        }
    }
    // b, codes and table_at all refer to se.raw, so it must not be replaced or cleared before
    // decoding has finished.
    if (alpha)
        se.raw = std::move(fields);
    else {
        se.decoded = std::move(values);
        se.raw.clear();
        se.raw.shrink_to_fit();
    }
    return true;
}

// Names the series in a message and then throws, so callers need no return after it.
void series_error(Environment *env, const Series &se, int32_t code) {
    send_message(env, kMsgErrors, "Error:\tThe data of the series \"%s\" could not be read.", se.name.c_str());
    fail(code);
}

void load_series(Environment *env, Wf1ReaderState &s, Series &se) {
    unsigned char h[kSeriesHeaderSize];
    if (!read_at(s, se.ref.position, h, kSeriesHeaderSize)) fail(kErrSeriesHeader);
    const uint32_t observations = get_u32(h);
    // The stored width matters for alpha series alone; numeric widths follow from the object's
    // kind.
    const int16_t width = get_i16(h + kSeriesWidth);
    // The count is later passed on as a signed 32-bit case count.
    if (observations > static_cast<uint32_t>(INT32_MAX)) series_error(env, se, kErrSeriesData);
    const bool packed = se.ref.kind == kKindPacked || se.ref.kind == kKindPackedAlpha;
    const bool alpha = se.ref.kind == kKindAlpha || se.ref.kind == kKindPackedAlpha;
    switch (se.ref.kind) {
        case kKindSingles: se.width = 4; se.storage = kStoreSingle; break;
        case kKindDoubles:
        case kKindPacked: se.width = 8; se.storage = kStoreDouble; break;
        case kKindAlpha:
        case kKindPackedAlpha:
            if (width < 1) series_error(env, se, kErrSeriesData);
            se.width = static_cast<uint32_t>(width);
            se.storage = kStoreText;
            break;
        default: fail(kErrSeriesKind);
    }
    const uint64_t data_at = uint64_t{se.ref.position} + kSeriesHeaderSize;
    if (!fits(s, data_at, se.ref.used)) series_error(env, se, kErrSeriesData);
    // Plain data may be longer than the observations need, but not shorter. The surplus is not
    // read.
    if (!packed && uint64_t{observations} * se.width > se.ref.used) series_error(env, se, kErrSeriesData);
    se.raw.resize(packed ? se.ref.used : uint64_t{observations} * se.width);
    if (!read_at(s, data_at, se.raw.data(), se.raw.size())) series_error(env, se, kErrSeriesData);
    // A packed block can stand for far more values than its bytes (a constant or long runs); its
    // decoded size is bounded by the file so that a few hostile bytes cannot claim gigabytes.
    if (packed && uint64_t{observations} * se.width > std::max<uint64_t>(kPackedFloor, uint64_t(s.file_size) * kPackedGrowth))
        series_error(env, se, kErrSeriesData);
    if (packed) {
        if (alpha)
            send_message(env, kMsgInfo, "Info:\tReading compressed alpha series \"%s\"", se.name.c_str());
        else
            send_message(env, kMsgInfo, "Info:\tReading compressed numeric series \"%s\"", se.name.c_str());
        if (!decode_packed(se, observations, alpha)) series_error(env, se, kErrSeriesData);
    }
    // The first series sets the number of records and the others must agree. The record routine
    // uses one row number for all series without checking it against each buffer, so it depends on
    // this.
    if (!s.observations_set) {
        s.observations = observations;
        s.observations_set = true;
    } else if (observations != s.observations) {
        fail(kErrObservations);
    }
    // Only doubles can become dates. A single with a date display code stays a number and is not
    // converted.
    se.date = se.storage == kStoreDouble && se.display >= kDisplayDateFirst && se.display <= kDisplayDateLast;
    se.datetime =
        se.storage == kStoreDouble && se.display >= kDisplayDateTimeFirst && se.display <= kDisplayDateTimeLast;
}

void set_labels(Environment *env, Variable *v, const Map &m, bool alpha) {
    size_t n = 0;
    // Counts the labels of the matching sort first, so that the array has exactly n elements and
    // the loop below fills each one.
    for (const Label &l : m.labels) n += l.by_text == alpha ? 1 : 0;
    // label_count is 16 bits wide; a larger set is left out as a whole rather than cut.
    if (n == 0 || n > UINT16_MAX) return;
    auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * n, 1, kTagValueLabels));
    size_t i = 0;
    for (const Label &l : m.labels) {
        if (l.by_text != alpha) continue;
        ValueLabel &vl = labels[i++];
        if (alpha) {
            vl.value_text = mem_strndup(env, l.value_text.data(), l.value_text.size());
            vl.value_length = static_cast<int32_t>(l.value_text.size());
        } else {
            vl.value = l.value;
        }
        vl.label = mem_strndup(env, l.label.data(), l.label.size());
        vl.label_length = static_cast<int32_t>(l.label.size());
    }
    v->labels = labels;
    v->label_count = static_cast<uint16_t>(n);
    v->label_set_name = mem_strndup(env, m.name.data(), m.name.size());
    env->transfer.value_labels_present = 1;
}

void build_variables(Environment *env, Wf1ReaderState &s) {
    if (s.series.empty()) fail(kErrNoSeries);
    for (Series &se : s.series) load_series(env, s, se);
    // Must follow decide_structure and the start date check, since both can change dated. The
    // record routine relies on this flag to move the clock.
    s.date_vars = s.dated && s.unit != kUnitInteger;
    const size_t count = s.series.size() + (s.date_vars ? 2 : 0);
    // The count must match the calls to var_at below: the two date variables, if there are any,
    // and then one variable per series in directory order.
    var_list_alloc(env, static_cast<int32_t>(count));
    int64_t index = 0;
    if (s.date_vars) {
        for (int k = 0; k < 2; ++k) {
            Variable *v = var_at(env, index++);
            var_set_name(env, v, k == 0 ? "date_start" : "date_end");
            v->type = kTypeDate;
            v->selected = 1;
            v->input_width = 8;
            v->print_width = 8;
            v->native_type = static_cast<uint16_t>(k == 0 ? kStoreDateStart : kStoreDateEnd);
            s.vars.push_back(v);
            // Gives -1 for date_start and -2 for date_end. The record routine tells the two apart
            // by these values, and any negative index means there is no series behind the
            // variable.
            s.var_series.push_back(-1 - k);
        }
    }
    std::string label;
    for (size_t i = 0; i < s.series.size(); ++i) {
        Series &se = s.series[i];
        Variable *v = var_at(env, index++);
        var_set_name(env, v, se.name.c_str(), se.name.size());
        v->selected = 1;
        v->input_width = se.width;
        v->print_width = static_cast<int32_t>(se.width);
        v->native_type = static_cast<uint16_t>(se.storage);
        switch (se.storage) {
            case kStoreText: v->type = kTypeString; break;
            case kStoreSingle: v->type = kTypeFloat; break;
            default:
                // A date or datetime is converted for each record through the flags in Series. A
                // time has no flag, so its stored value goes into the record unchanged.
                v->type = se.date       ? kTypeDate
                          : se.datetime ? kTypeDateTime
                          : (se.display >= kDisplayTimeFirst && se.display <= kDisplayTimeLast) ? kTypeTime
                                                                                               : kTypeDouble;
                break;
        }
        if (se.map >= 0) set_labels(env, v, s.maps[static_cast<size_t>(se.map)], se.storage == kStoreText);
        if (se.label_position != 0) {
            const int32_t code = text_at(s, se.label_position, label);
            // Unlike a bad value map, an unreadable variable label ends the whole read.
            if (code != 0) fail(code);
            if (!label.empty()) enc_set_var_label(env, v, label.c_str(), static_cast<int32_t>(label.size()));
        }
        s.vars.push_back(v);
        s.var_series.push_back(static_cast<int>(i));
    }
    env->transfer.input_case_count = static_cast<int32_t>(s.observations);
}

// Sets next_start and leaves current_start alone, because the record routine begins by moving
// next_start into current_start.
void rewind(Wf1ReaderState &s) {
    s.remaining = s.observations;
    s.next_start = s.first_start;
}

// The order is fixed by what each step needs: the frequency needs the header, the page is located
// by the directory, its range decides the structure, and only then is it known whether date
// variables are built.
int32_t read_dict(Environment *env, Wf1ReaderState &s) {
    s.file = env->transfer.input_file;
    if (s.file == nullptr) return kErrHeader;
    s.file_size = fobj_length64(s.file);
    if (s.file_size < 0) return kErrSeekObject;
    if (s.file_size > INT32_MAX) return kErrSignature;  // workfiles are limited to 2 GB
    unsigned char header[kHeaderReadSize];
    read_header(env, s, header);
    decide_frequency(env, s, header);
    read_directory(env, s, header);
    read_page(env, s);
    decide_structure(env, s);
    // Has to run before build_variables, which turns dated into two variables. Integer dates are
    // exempt because they use no calendar start.
    if (s.dated && s.unit != kUnitInteger && !period_start(s, &s.first_start)) {
        send_message(env, kMsgWarnings,
                     "Warning:The workfile's range has no start date, the workfile will be transferred as "
                     "Unstructured / Undated");
        s.dated = false;
    }
    build_variables(env, s);
    s.clock.unit = s.unit;
    s.clock.multiple = s.multiple;
    rewind(s);
    if (s.date_vars) {
        char text[24];
        wf1_format_day(static_cast<int32_t>(s.first_start), text, sizeof text);
        send_message(env, kMsgInfo, "Info:\tStart date of the used date range: %s", text);
    }
    return 0;
}

}  // namespace

// Turns a returned code or a thrown Failure into one reported module error and -2. The record
// routine is installed only after success.
int32_t wf1_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    auto &s = make_state<Wf1ReaderState>(t.input_state);
    int32_t code = 0;
    try {
        code = read_dict(env, s);
    } catch (const Failure &f) {
        code = f.code;
    }
    if (code != 0) {
        // Drops the half-filled state, so a later record call would find none and report that
        // instead of using it.
        wf1_close_input(env);
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 0);
        return -2;
    }
    t.read_record = wf1_read_record;
    return 0;
}

int32_t wf1_read_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<Wf1ReaderState>(t.input_state);
    if (s == nullptr) {
        report_module_error(env, kModuleErrorInput, kErrNoState, kModuleErrorData, 0);
        return -2;
    }
    // The end of the data returns -1 and rewinds at once, so another call would start again at the
    // first record.
    if (s->remaining == 0) {
        rewind(*s);
        return -1;
    }
    const uint64_t row = s->observations - s->remaining;
    if (s->date_vars) {
        // The clock moves once per record, whether or not the date variables are selected.
        // date_end is the start of the following period: a quarter that starts on January 1 shows
        // April 1.
        s->current_start = s->next_start;
        s->next_start = s->clock.next(s->current_start);
    }
    unsigned char *record = t.record_buffer;
    bool failed = false;
    for (size_t i = 0; i < s->vars.size(); ++i) {
        Variable *v = s->vars[i];
        v->missing_now = kMissingNone;
        if (!v->selected || record == nullptr) continue;
        unsigned char *slot = record + v->offset;
        double value = 0;
        bool missing = false;
        const int k = s->var_series[i];
        if (k < 0) {
            const double day = k == -1 ? s->current_start : s->next_start;
            value = day - kEpochDayNumber;
            // The clock answers 0 when it cannot step, and that shows as a missing date.
            missing = day <= 0;
        } else {
            const Series &se = s->series[static_cast<size_t>(k)];
            switch (se.storage) {
                case kStoreText: {
                    const unsigned char *field = se.raw.data() + row * se.width;
                    const uint32_t room = record_string_room(env, v);
                    if (room == 0) continue;
                    // An empty text counts as missing, so an alpha series has no separate empty
                    // value.
                    if (field[0] == 0) {
                        slot[0] = 0;
                        v->missing_now = kMissingSystem;
                        continue;
                    }
                    // Strings may fill their whole field; the record keeps room for the NUL.
                    const size_t n = std::min<size_t>(strnlen(reinterpret_cast<const char *>(field), se.width), room - 1);
                    std::memcpy(slot, field, n);
                    slot[n] = 0;
                    continue;
                }
                case kStoreSingle: {
                    const float f = get_f32(se.raw.data() + row * 4);
                    missing = is_missing_single(f);
                    value = f;
                    break;
                }
                case kStoreDouble: {
                    value = se.decoded.empty() ? get_f64(se.raw.data() + row * 8) : se.decoded[row];
                    missing = is_missing(value);
                    // The missing test comes first because it needs the stored bits. A number that
                    // passes it but lies outside the calendar becomes missing as well.
                    if (!missing && (se.date || se.datetime)) {
                        double date;
                        if (!wf1_day_to_date_value(value, &date))
                            missing = true;
                        else
                            value = date;
                    }
                    break;
                }
                default: failed = true; continue;
            }
        }
        // The slot receives 0, so missing_now is what separates a missing value from a real 0.
        if (missing) {
            value = 0;
            v->missing_now = kMissingSystem;
        }
        std::memcpy(slot, &value, sizeof value);
    }
    // The row is used up even when a storage type was not recognised; the error is returned after
    // the other variables have been filled.
    --s->remaining;
    if (failed) {
        report_module_error(env, kModuleErrorInput, kErrStorage, kModuleErrorData, 0);
        return -2;
    }
    return 0;
}

// Goes back to the first record without reading the file, because the values are already in
// memory. Without a state it does nothing and still returns 0.
int32_t wf1_restore_position(Environment *env) {
    auto *s = state_as<Wf1ReaderState>(env->transfer.input_state);
    if (s != nullptr) rewind(*s);
    return 0;
}

// Destroys the state together with its maps and series data. The input file itself stays open,
// since the state only borrowed it.
int32_t wf1_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
