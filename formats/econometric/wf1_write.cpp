// EViews workfiles written: an undated workfile with one page.
//
// File order: the 148-byte header, the object directory (a 30-byte header, one 70-byte entry and
// one 12-byte extension record per object), the coefficient vector "C", the residual series
// "RESID", one series per selected variable, a value map per labelled variable and the page block
// (sample, names, sample pairs, range, page record). Each series object is its 22-byte header, its
// data area and its attribute object. The open writes everything but the data areas, which it
// passes over; the directory and the header go last, once every position is known.
//
// The open runs its layout twice: first only counting bytes, so that a workfile beyond the 2 GB
// its u32 positions and the signed seek allow is refused before anything is written, then
// writing. Records fill one column per series; every 1,000 observations (or at the last one)
// each column goes to its data area with one seek and one write. A transfer that stops short is
// completed by the close: its unfinished block is written and the observations that never came
// are NA.
#include "formats/econometric/wf1_write.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <strings.h>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/shared_routines.h"
#include "core/transcode_dictionary.h"
#include "formats/econometric/wf1_calendar.h"
#include "formats/econometric/wf1_layout.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/number_text.h"

namespace kr {
namespace {

using namespace wf1;

// Module codes.
constexpr int32_t kErrContext = 501, kErrPageMemory = 502, kErrPositions = 507, kErrColumn = 513;
constexpr int32_t kErrNaBlock = 514, kErrMapMemory = 515, kErrBuildMemory = 516;
constexpr int32_t kErrPage = 701, kErrSeriesHeader = 702, kErrHeader = 703, kErrExtensions = 704;
constexpr int32_t kErrDirectory = 705, kErrAttributes = 706, kErrValueMap = 707;
constexpr int32_t kErrSeekFirst = 708, kErrSeekOverC = 709, kErrSeekOverText = 710, kErrSeekOverNumbers = 711;
constexpr int32_t kErrSeekC = 712, kErrWriteC = 713, kErrSeekResid = 714, kErrWriteResid = 715;
constexpr int32_t kErrSeekText = 716, kErrWriteText = 717, kErrSeekNumbers = 718, kErrWriteNumbers = 719;
constexpr int32_t kErrNoObservations = 720;
constexpr int32_t kErrBeyondObservations = 721;  // a record after the announced number of observations
constexpr int32_t kErrTooLarge = 722;            // the layout would pass 2 GB

constexpr uint32_t kRowsPerBlock = 1000;
constexpr uint32_t kEmptyEntries = 5;
constexpr int kMapNameMax = 31;       // characters of an object name
constexpr int kMapNameTail = 28;      // characters of a set name behind "VL_"
constexpr int32_t kAlphaWidthMax = 32767;  // the series header's width is an i16
constexpr size_t kOnesChunk = 65536;

struct Failure {
    int32_t code;
};
[[noreturn]] void fail(int32_t code) { throw Failure{code}; }

// One series of the file: "C", "RESID" or a selected variable.
struct SeriesObject {
    std::string name;
    Variable *variable = nullptr;  // null for "C" and "RESID"
    int16_t kind = kKindDoubles;
    uint32_t observations = 0;
    uint32_t width = 8;        // bytes per observation in the file
    uint64_t header_at = 0;    // the 22-byte series header
    uint64_t data_at = 0;
    uint64_t attribute_at = 0;  // the kind-55 reference
    uint64_t label_at = 0;      // the label's text reference, 0 when none
    int map = -1;               // the map its attribute names
    uint8_t display = kDisplayDouble;
    bool date = false;          // date or datetime: DateValue + 693593
    uint32_t room = 0;          // strings: the record's bytes for the value
    bool cut_warned = false;    // strings: a value longer than the width was reported
    std::vector<unsigned char> rows;  // one block of values
};

struct MapObject {
    std::string name;
    const Variable *owner = nullptr;
    uint64_t at = 0;  // the map header
    uint32_t size = 0;
};

struct Wf1WriterContext : ModuleState {
    FileObject *file = nullptr;
    uint32_t observations = 0;
    uint32_t rows_per_block = 0;
    uint32_t row = 0;      // rows of the current block
    uint32_t written = 0;  // records written
    uint32_t created = 0;
    bool started = false;
    bool utf8 = true;
    std::vector<SeriesObject> series;  // "C", "RESID", then the variables
    std::vector<MapObject> maps;
    uint64_t page_at = 0;
    uint32_t page_size = 0;
    std::vector<unsigned char> na_block;
    std::vector<unsigned char> build;
};

// ---- Names -----------------------------------------------------------------------------------

std::string upper(std::string text) {
    KR_Utf8ChangeCase(text.data(), 0);
    return text;
}

// At most n UTF-8 characters of text.
std::string_view first_chars(std::string_view text, size_t n) {
    size_t at = 0;
    for (size_t k = 0; at < text.size() && k < n; ++k) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

// At most n bytes of text, ending before a UTF-8 character the cut would split. Readers take a
// text of at most 32,768 bytes with its NUL.
std::string_view cut_text(std::string_view text, size_t n) {
    if (text.size() <= n) return text;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// EViews names are case-insensitive, so object names are kept unique by their upper case.
struct NameSet {
    std::vector<std::string> taken;  // upper-cased
    bool has(const std::string &name) const {
        const std::string u = upper(name);
        return std::find(taken.begin(), taken.end(), u) != taken.end();
    }
    void add(const std::string &name) { taken.push_back(upper(name)); }
    // name itself when free, else name cut to leave room for "_k" within 31 characters, with the
    // first k from 1 that is free.
    std::string unique(const std::string &name) const {
        if (!has(name)) return name;
        for (int k = 1;; ++k) {
            const std::string suffix = "_" + std::to_string(k);
            const std::string candidate =
                std::string(first_chars(name, static_cast<size_t>(kMapNameMax) - suffix.size())) + suffix;
            if (!has(candidate)) return candidate;
        }
    }
};

bool is_reserved_name(const Variable *v) {
    static constexpr const char *kReserved[] = {"SERIES", "ALPHA", "IMPORT", "C", "RESID"};
    for (const char *word : kReserved) {
        const auto n = static_cast<int>(std::strlen(word));
        if (v->name_length == n && keyword_ncmp(word, v->name, n) == 0) return true;
    }
    return false;
}

// The map name of a labelled variable: its set name, or else its output name, kept when it
// begins with "VL_" (the test respects case) and prefixed with "VL_" otherwise; upper-cased.
std::string map_name_of(const Variable *v) {
    const char *set = v->label_set_name;
    const std::string_view base = set != nullptr && set[0] != '\0' ? std::string_view(set) : std::string_view(v->name);
    std::string name = base.substr(0, 3) == "VL_" ? std::string(first_chars(base, kMapNameMax))
                                                  : "VL_" + std::string(first_chars(base, kMapNameTail));
    return upper(std::move(name));
}

bool has_labels(const Variable *v) { return v->label_count > 0 && v->labels != nullptr; }

// ---- The file --------------------------------------------------------------------------------

// Writes the layout at the running position, or only counts its bytes.
struct Sink {
    FileObject *file = nullptr;  // null: counting only
    uint64_t at = 0;

    void put(const void *bytes, size_t n, int32_t code) {
        if (file != nullptr && n > 0 &&
            fobj_write(file, bytes, static_cast<int32_t>(n)) != static_cast<int32_t>(n))
            fail(code);
        at += n;
    }
    void put(const std::vector<unsigned char> &b, int32_t code) { put(b.data(), b.size(), code); }
    // Moves over n bytes left unwritten (they read as zeros).
    void pass_over(uint64_t n, int32_t code) {
        at += n;
        if (at > kLargestWorkfile) fail(kErrTooLarge);
        if (file != nullptr && fobj_seek64(file, static_cast<int64_t>(at), SEEK_SET) != static_cast<int64_t>(at))
            fail(code);
    }
};

uint32_t u32_of(uint64_t v) { return static_cast<uint32_t>(v); }

// Appends little-endian fields to a build buffer.
struct Builder {
    std::vector<unsigned char> &b;
    void u8(uint8_t v) { b.push_back(v); }
    void i16(int16_t v) {
        unsigned char p[2];
        put_i16(p, v);
        b.insert(b.end(), p, p + 2);
    }
    void u32(uint32_t v) {
        unsigned char p[4];
        put_u32(p, v);
        b.insert(b.end(), p, p + 4);
    }
    void bits(uint64_t v) {
        unsigned char p[8];
        put_u64(p, v);
        b.insert(b.end(), p, p + 8);
    }
    void f64(double v) {
        unsigned char p[8];
        put_f64(p, v);
        b.insert(b.end(), p, p + 8);
    }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void text(std::string_view t) {
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
    }
    void ref(int16_t kind, uint64_t size, uint64_t used, uint64_t position) {
        i16(kind);
        u32(u32_of(size));
        u32(u32_of(used));
        u32(u32_of(position));
        u32(0);
    }
    // A reference to a text of n bytes with its NUL.
    void text_ref(int16_t kind, uint64_t n, uint64_t position) { ref(kind, n, n, position); }
    void frequency_block() {
        i16(kOldCodeUndated);
        i16(1);
        i16(0);
        u32(1);
        u32(0);
        u32(0);
    }
};

void series_header(Builder &w, uint32_t observations, uint32_t width) {
    w.u32(observations);
    w.u32(1);
    w.u32(0);
    w.u32(0);
    w.u32(observations);
    w.i16(static_cast<int16_t>(width));
}

uint8_t display_code(const Variable *v) {
    switch (v->type) {
        case kTypeString:
        case kTypeDate: return kDisplayString;
        case kTypeByte: return kDisplayByte;
        case kTypeInt:
        case kTypeLong: return kDisplayInteger;
        case kTypeTime: return kDisplayTimeWritten;
        case kTypeDateTime: return kDisplayDateTimeWritten;
        default: return kDisplayDouble;  // doubles and singles, written as doubles
    }
}

// The series object of index i: header, data area passed over, attribute object and label.
void write_series(Wf1WriterContext &c, Sink &out, size_t i) {
    SeriesObject &s = c.series[i];
    std::vector<unsigned char> &b = c.build;
    b.clear();
    Builder w{b};
    s.header_at = out.at;
    series_header(w, s.observations, s.kind == kKindAlpha ? s.width : 0);
    out.put(b, kErrSeriesHeader);
    s.data_at = out.at;
    const int32_t over = i == 0 ? kErrSeekOverC : s.kind == kKindAlpha ? kErrSeekOverText : kErrSeekOverNumbers;
    out.pass_over(uint64_t{s.observations} * s.width, over);

    b.clear();
    const uint64_t start = out.at;
    const std::string *map = s.map >= 0 ? &c.maps[static_cast<size_t>(s.map)].name : nullptr;
    if (map != nullptr) w.text(*map);
    const uint64_t display_at = start + b.size();
    w.u8(s.display);
    w.u8(0);
    w.i16(25);
    w.u8(50);
    w.u8(128);
    w.u8(120);
    w.u8(0);
    w.i16(-1);
    w.i16(258);
    w.u8(8);
    w.u8(s.kind == kKindAlpha ? 1 : 0);
    w.i16(0);
    if (i >= 1) {
        if (map != nullptr)
            w.text_ref(kKindText, map->size() + 1, start);
        else
            w.ref(kKindText, 0, 0, 0);
        w.u8(0);
    }
    s.attribute_at = start + b.size();
    w.ref(kKindAttributes, i == 0 ? kDisplayBlockSize : kAttributeSizeWithMap, 0, display_at);
    const Variable *v = s.variable;
    if (v != nullptr && v->label != nullptr && v->label_length >= 1) {
        const uint64_t text_at = start + b.size();
        const std::string label(
            cut_text(std::string(kLabelPrefix) + std::string(v->label, v->label_length), kTextCapacity - 1));
        w.text(label);
        s.label_at = start + b.size();
        w.text_ref(kKindText, label.size() + 1, text_at);
    }
    out.put(b, kErrAttributes);
}

// A value map: its texts, then the header and its entries, written in one piece.
void write_map(Wf1WriterContext &c, Sink &out, MapObject &m) {
    const Variable *v = m.owner;
    const bool text = v->type == kTypeString;
    std::vector<unsigned char> &b = c.build;
    b.clear();
    Builder w{b};
    const uint64_t p = out.at;
    w.text(kMapSeparator);
    w.text(kMapNaText);
    std::vector<std::pair<uint64_t, uint64_t>> texts;  // position and size of each label's text
    texts.reserve(v->label_count);
    char number[kNumberTextSize];
    for (uint16_t k = 0; k < v->label_count; ++k) {
        const ValueLabel &l = v->labels[k];
        const uint64_t at = p + b.size();
        std::string entry;
        if (text) {
            if (l.value_text != nullptr) entry.assign(l.value_text, static_cast<size_t>(std::max(l.value_length, 0)));
        } else {
            entry.assign(number, static_cast<size_t>(format_double(number, l.value)));
        }
        entry += kMapSeparator;
        if (l.label != nullptr) entry.append(l.label, static_cast<size_t>(std::max(l.label_length, 0)));
        w.text(cut_text(entry, kTextCapacity - 1));
        texts.emplace_back(at, p + b.size() - at);
    }
    m.at = p + b.size();
    w.u32(uint32_t{v->label_count} + 2);
    w.text_ref(kKindText, sizeof kMapSeparator, p);
    w.bits(kMapPlaceholderBits);
    w.bits(kMapPlaceholderBits);
    w.i16(kMapKindPlaceholder);
    w.text_ref(kKindText, sizeof kMapNaText, p + sizeof kMapSeparator);
    w.f64(0);
    w.f64(0);
    w.i16(kMapKindValue);
    for (uint16_t k = 0; k < v->label_count; ++k) {
        w.text_ref(kKindText, texts[k].second, texts[k].first);
        if (text) {
            w.bits(kMapPlaceholderBits);
            w.bits(kMapPlaceholderBits);
            w.i16(kMapKindPlaceholder);
        } else {
            w.f64(v->labels[k].value);
            w.f64(v->labels[k].value);
            w.i16(kMapKindValue);
        }
    }
    m.size = u32_of(p + b.size() - m.at);
    out.put(b, kErrValueMap);
}

std::string_view base_and_extension(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view base_name(std::string_view path) {
    std::string_view name = base_and_extension(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// The page block: sample text, sample object, file name, page name, "@ALL", sample pairs, range
// and the page record that points at them.
void write_page(Environment *env, Wf1WriterContext &c, Sink &out) {
    const uint32_t n = c.observations;
    std::vector<unsigned char> &b = c.build;
    b.clear();
    Builder w{b};
    const uint64_t q = out.at;
    const std::string sample = "1 " + std::to_string(n);
    w.text(sample);
    const uint64_t sample_at = q + b.size();
    w.text_ref(kKindText, sample.size() + 1, q);
    for (uint32_t v : {n, 0u, 0u, 0u, n, 0u}) w.u32(v);
    w.frequency_block();
    out.put(b, kErrPage);
    // One byte of 1 per observation.
    {
        const std::vector<unsigned char> ones(std::min<size_t>(n, kOnesChunk), 1);
        for (uint64_t left = n; left > 0;) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(left, ones.size()));
            out.put(ones.data(), step, kErrPage);
            left -= step;
        }
    }
    const std::string_view path(env->transfer.output_path);
    const std::string_view file_name = base_and_extension(path), page_name = base_name(path);
    b.clear();
    const uint64_t r = out.at;
    const uint64_t file_name_at = r;
    w.text(file_name);
    const uint64_t page_name_at = r + b.size();
    w.text(page_name);
    const uint64_t all_at = r + b.size();
    w.text(kAllText);
    const uint64_t pair_at = r + b.size();
    w.text_ref(kKindText2, sizeof kAllText, all_at);
    w.u32(n);
    w.frequency_block();
    const uint64_t range_at = r + b.size();
    w.bits(kRangeStartBits);
    w.bits(kRangeEndBits);
    w.u32(n);
    w.i16(-1);
    w.i16(1);
    c.page_at = r + b.size();
    const auto m = static_cast<uint32_t>(c.series.size() - 2 + c.maps.size() + 2);
    w.u32(m);
    for (uint32_t k = 1; k <= m; ++k) w.u32(k);
    w.ref(kKindSample, kSampleObjectFixed + uint64_t{n}, 0, sample_at);
    w.text_ref(kKindText, file_name.size() + 1, file_name_at);
    w.ref(kKindNone, 0, 0, 0);
    w.text_ref(kKindText, all_at + sizeof kAllText - page_name_at, page_name_at);
    w.ref(kKindSamplePair, kSamplePairSize, 0, pair_at);
    w.ref(kKindRange, kRangeSize, 0, range_at);
    c.page_size = u32_of(r + b.size() - c.page_at);
    out.put(b, kErrPage);
}

void entry(Builder &w, const Wf1WriterContext &c, int16_t kind, uint64_t size, uint64_t used, uint64_t position,
           const std::string &name, uint64_t label_at) {
    w.ref(kind, size, used, position);
    unsigned char field[kEntryNameSize] = {};
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), kEntryNameSize - 1));
    w.b.insert(w.b.end(), field, field + kEntryNameSize);
    w.u32(u32_of(label_at));
    w.u32(c.created);
    for (int16_t k : kEntryConstants) w.i16(k);
    w.u32(kEntryLastWord);
}

// The header and the directory, at the start of the file.
void write_directory(Wf1WriterContext &c, Sink &out) {
    const auto entries = static_cast<uint32_t>(c.series.size() + c.maps.size() + 1 + kEmptyEntries);
    const uint32_t directory_size = kDirectoryHeaderSize + uint32_t{kBytesPerObjectWritten} * entries;
    std::vector<unsigned char> &b = c.build;
    b.assign(kHeaderWriteSize, 0);
    std::memcpy(b.data(), kSignature, sizeof kSignature);
    put_i16(&b[kOffMajor], 8);
    put_i16(&b[kOffMinor], 484);
    put_u32(&b[42], 0xFFFFFFFFu);
    put_i16(&b[46], 33);
    put_i16(&b[kOffDirectoryRef + kRefKind], kKindDirectory);
    put_u32(&b[kOffDirectoryRef + kRefSizeOff], directory_size);
    put_u32(&b[kOffDirectoryPosition], kHeaderWriteSize);
    put_u32(&b[kOffObjectCount], static_cast<uint32_t>(c.series.size() - 2 + c.maps.size() + 3));
    put_u32(&b[kOffCreated], c.created);
    {
        std::vector<unsigned char> f;
        Builder{f}.frequency_block();
        std::memcpy(&b[kOffFrequencyBlock], f.data(), f.size());
    }
    // The whole count, not only its low 16 bits: readers take the observations from here.
    put_u32(&b[kOffObservationsLow], c.observations);

    if (c.file != nullptr && fobj_seek64(c.file, 0, SEEK_SET) != 0) fail(kErrHeader);
    out.at = 0;
    out.put(b, kErrHeader);

    b.clear();
    Builder w{b};
    w.u32(1);
    w.u32(entries);
    w.i16(kBytesPerObjectWritten);
    w.zeros(20);
    for (size_t i = 0; i < c.series.size(); ++i) {
        const SeriesObject &s = c.series[i];
        const uint64_t data = uint64_t{s.observations} * s.width;
        entry(w, c, s.kind, data + kSeriesHeaderSize, data, s.header_at, s.name, s.label_at);
    }
    for (const MapObject &m : c.maps) entry(w, c, kKindValueMap, m.size, 0, m.at, m.name, 0);
    entry(w, c, kKindPage, c.page_size, 0, c.page_at, std::string(), 0);
    w.zeros(size_t{kEntrySize} * kEmptyEntries);
    out.put(b, kErrDirectory);

    b.clear();
    for (const SeriesObject &s : c.series) {
        w.u32(0);
        w.u32(0);
        w.u32(u32_of(s.attribute_at));
    }
    w.zeros(size_t{kExtensionSize} * (c.maps.size() + 1 + kEmptyEntries));
    out.put(b, kErrExtensions);
}

uint64_t directory_size(const Wf1WriterContext &c) {
    return kDirectoryHeaderSize + uint64_t{kBytesPerObjectWritten} * (c.series.size() + c.maps.size() + 1 + kEmptyEntries);
}

// Every object behind the directory; with a counting sink only the positions move.
void write_objects(Environment *env, Wf1WriterContext &c, Sink &out) {
    out.at = 0;
    out.pass_over(kHeaderWriteSize + directory_size(c), kErrSeekFirst);
    for (size_t i = 0; i < c.series.size(); ++i) write_series(c, out, i);
    try {
        for (MapObject &m : c.maps) write_map(c, out, m);
    } catch (const std::bad_alloc &) {
        fail(kErrMapMemory);
    }
    try {
        write_page(env, c, out);
    } catch (const std::bad_alloc &) {
        fail(kErrPageMemory);
    }
    if (out.at > kLargestWorkfile) fail(kErrTooLarge);
}

// ---- Opening -----------------------------------------------------------------------------------

// Renames the reserved names, makes the series and the maps.
void plan(Environment *env, Wf1WriterContext &c) {
    TransferState &t = env->transfer;
    NameSet names;
    names.add("C");
    names.add("RESID");
    for (const Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected && !is_reserved_name(v)) names.add(v->name);

    SeriesObject coefficients;
    coefficients.name = "C";
    coefficients.kind = kKindCoefficients;
    coefficients.observations = kCoefficientObservations;
    c.series.push_back(std::move(coefficients));
    SeriesObject resid;
    resid.name = "RESID";
    resid.observations = c.observations;
    c.series.push_back(std::move(resid));

    int position = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++position) {
        if (!v->selected) continue;
        if (is_reserved_name(v)) {
            const std::string name = names.unique("VARIABLE_" + std::to_string(position));
            names.add(name);
            var_set_name(env, v, name.c_str(), name.size());
        }
        SeriesObject s;
        s.name.assign(v->name, strnlen(v->name, kEntryNameSize - 1));
        s.variable = v;
        s.observations = c.observations;
        s.display = display_code(v);
        if (v->type == kTypeString) {
            s.kind = kKindAlpha;
            // The declared width, or the longest text the pre-pass measured when that is more
            // (a text reader's width is a guess from its first lines).
            const int64_t width = std::max<int64_t>(v->print_width, v->output_width);
            s.width = static_cast<uint32_t>(std::clamp<int64_t>(width, 1, kAlphaWidthMax));
            s.room = record_string_room(env, v);
        } else {
            s.date = v->type == kTypeDate || v->type == kTypeDateTime;
        }
        c.series.push_back(std::move(s));
    }

    // A map per labelled variable; variables that share a set (the same labels, or a later user
    // of a set already written) name the map of its first variable.
    for (size_t i = 2; i < c.series.size(); ++i) {
        SeriesObject &s = c.series[i];
        const Variable *v = s.variable;
        if (!has_labels(v)) continue;
        for (size_t m = 0; m < c.maps.size() && s.map < 0; ++m) {
            const Variable *o = c.maps[m].owner;
            const bool same_set = v->label_mark >= 2 && o->label_set_name != nullptr && v->label_set_name != nullptr &&
                                  std::strcmp(o->label_set_name, v->label_set_name) == 0;
            if ((o->labels == v->labels || same_set) && (o->type == kTypeString) == (v->type == kTypeString))
                s.map = static_cast<int>(m);
        }
        if (s.map >= 0) continue;
        MapObject m;
        m.owner = v;
        m.name = names.unique(map_name_of(v));
        names.add(m.name);
        s.map = static_cast<int>(c.maps.size());
        c.maps.push_back(std::move(m));
    }
}

int32_t open_output(Environment *env, Wf1WriterContext &c) {
    TransferState &t = env->transfer;
    c.file = t.output_file;
    const double cases = t.cases_accepted;
    if (!(cases >= 1)) return kErrNoObservations;
    if (cases > static_cast<double>(kLargestWorkfile)) {
        send_message(env, kMsgErrors,
                     "Error:\tAn EViews workfile of %.0f observations would be larger than the 2 GB a workfile can "
                     "hold.",
                     cases);
        return kErrTooLarge;
    }
    c.observations = static_cast<uint32_t>(cases);
    c.rows_per_block = std::min(c.observations, kRowsPerBlock);
    c.created = static_cast<uint32_t>(std::time(nullptr));

    try {
        plan(env, c);
    } catch (const std::bad_alloc &) {
        return kErrPositions;
    }
    // The layout is counted first: nothing is written for a workfile that cannot be held.
    Sink count;
    try {
        write_objects(env, c, count);
    } catch (const Failure &f) {
        if (f.code == kErrTooLarge)
            send_message(env, kMsgErrors,
                         "Error:\tAn EViews workfile of %u observations of these variables would be larger than the 2 "
                         "GB a workfile can hold.",
                         c.observations);
        return f.code;
    } catch (const std::bad_alloc &) {
        return kErrBuildMemory;
    }
    if (c.file == nullptr) return kErrSeekFirst;

    try {
        c.na_block.resize(size_t{c.rows_per_block} * 8);
        for (uint32_t k = 0; k < c.rows_per_block; ++k) put_u64(&c.na_block[size_t{k} * 8], kNaWritten);
    } catch (const std::bad_alloc &) {
        return kErrNaBlock;
    }
    try {
        for (size_t i = 2; i < c.series.size(); ++i) c.series[i].rows.assign(size_t{c.rows_per_block} * c.series[i].width, 0);
    } catch (const std::bad_alloc &) {
        return kErrColumn;
    }
    Sink out{c.file, 0};
    try {
        write_objects(env, c, out);
        write_directory(c, out);
    } catch (const Failure &f) {
        return f.code;
    } catch (const std::bad_alloc &) {
        return kErrBuildMemory;
    }
    c.build.clear();
    c.build.shrink_to_fit();
    return 0;
}

// ---- Records -----------------------------------------------------------------------------------

bool output_is_utf8(Environment *env) {
    const Encoder *e = enc_slot(env, kOutputArea, 0);
    if (e == nullptr || !e->has_converter() || e->to_name == nullptr) return true;
    return strncasecmp(e->to_name, "UTF-8", 5) == 0 || strncasecmp(e->to_name, "UTF8", 4) == 0;
}

// One seek and one write: 0, or the code of the step that failed.
int32_t write_at(FileObject *f, uint64_t at, const void *bytes, size_t n, int32_t seek_code, int32_t write_code) {
    if (fobj_seek64(f, static_cast<int64_t>(at), SEEK_SET) != static_cast<int64_t>(at)) return seek_code;
    if (fobj_write(f, bytes, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) return write_code;
    return 0;
}

// Writes rows first .. first + n - 1 of every series from the columns: 0 or the module code.
int32_t write_block(Wf1WriterContext &c, uint32_t first, uint32_t n) {
    FileObject *f = c.file;
    if (int32_t code = write_at(f, c.series[1].data_at + uint64_t{first} * 8, c.na_block.data(), size_t{n} * 8,
                                kErrSeekResid, kErrWriteResid))
        return code;
    for (size_t i = 2; i < c.series.size(); ++i) {
        const SeriesObject &s = c.series[i];
        const bool text = s.kind == kKindAlpha;
        if (int32_t code = write_at(f, s.data_at + uint64_t{first} * s.width, s.rows.data(), size_t{n} * s.width,
                                    text ? kErrSeekText : kErrSeekNumbers, text ? kErrWriteText : kErrWriteNumbers))
            return code;
    }
    return 0;
}

// The current block to the file, its string columns cleared.
int32_t flush_block(Wf1WriterContext &c) {
    const uint32_t n = c.row;
    if (int32_t code = write_block(c, c.written - n, n); code != 0) return code;
    for (size_t i = 2; i < c.series.size(); ++i) {
        SeriesObject &s = c.series[i];
        if (s.kind == kKindAlpha) std::memset(s.rows.data(), 0, size_t{n} * s.width);
    }
    c.row = 0;
    return 0;
}

// True when a text was cut at the series' width.
bool put_value(Wf1WriterContext &c, SeriesObject &s, const unsigned char *record, uint32_t row) {
    const Variable *v = s.variable;
    unsigned char *cell = s.rows.data() + size_t{row} * s.width;
    const unsigned char *slot = record + v->offset;
    if (s.kind == kKindAlpha) {
        if (v->missing_now != kMissingNone || s.room == 0) return false;  // the row stays zero bytes
        size_t n = strnlen(reinterpret_cast<const char *>(slot), s.room);
        const bool cut = n > s.width;
        if (cut) {
            // Cut at the width, before a character the width would split.
            n = s.width;
            if (c.utf8)
                while (n > 0 && (slot[n] & 0xC0) == 0x80) --n;
        }
        std::memcpy(cell, slot, n);
        return cut;
    }
    if (v->missing_now != kMissingNone) {
        put_u64(cell, kNaWritten);
        return false;
    }
    double value;
    std::memcpy(&value, slot, 8);
    if (s.date) value = wf1_date_value_to_day(value);
    put_f64(cell, value);
    return false;
}

}  // namespace

int32_t wf1_open_output(Environment *env) {
    TransferState &t = env->transfer;
    int32_t code = 0;
    try {
        Wf1WriterContext &c = make_state<Wf1WriterContext>(t.output_state);
        code = open_output(env, c);
    } catch (const std::bad_alloc &) {
        code = kErrContext;
    }
    if (code != 0) {
        t.output_state.reset();
        report_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, 0);
    }
    return code;
}

int32_t wf1_write_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *c = state_as<Wf1WriterContext>(t.output_state);
    int32_t code = 0;
    if (c == nullptr || t.record_buffer == nullptr) {
        code = kErrNoObservations;
    } else if (c->written >= c->observations) {
        // The file holds no room for more observations than were announced at open.
        send_message(env, kMsgErrors,
                     "Error:\tThe EViews workfile was opened for %u observations; record %u cannot be written.",
                     c->observations, c->written + 1);
        code = kErrBeyondObservations;
    } else {
        if (!c->started) {
            c->started = true;
            c->utf8 = output_is_utf8(env);
            static constexpr unsigned char kZeros[kCoefficientObservations] = {};
            const uint64_t at = c->series[0].data_at;
            if (fobj_seek64(c->file, static_cast<int64_t>(at), SEEK_SET) != static_cast<int64_t>(at))
                code = kErrSeekC;
            else if (fobj_write(c->file, kZeros, sizeof kZeros) != static_cast<int32_t>(sizeof kZeros))
                code = kErrWriteC;
        }
        if (code == 0) {
            for (size_t i = 2; i < c->series.size(); ++i) {
                SeriesObject &s = c->series[i];
                if (put_value(*c, s, t.record_buffer, c->row) && !s.cut_warned) {
                    s.cut_warned = true;
                    send_message(env, kMsgWarnings,
                                 "%sThe variable %s has texts longer than its EViews series width of %u bytes; they "
                                 "are cut.",
                                 "Warning:", static_cast<const char *>(s.variable->name), s.width);
                }
            }
            ++c->written;
            ++c->row;
            if (c->row == c->rows_per_block || c->written == c->observations) code = flush_block(*c);
        }
    }
    if (code != 0) {
        report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0);
        return -1;
    }
    return 0;
}

int32_t wf1_close_output(Environment *env) {
    TransferState &t = env->transfer;
    auto *c = state_as<Wf1WriterContext>(t.output_state);
    if (c == nullptr) return 0;
    int32_t code = 0;
    const bool incomplete = c->file == nullptr || (c->file->error_bits & kFileIncompleteOutput) != 0;
    if (!incomplete && c->written < c->observations) {
        // A short transfer: the unfinished block, then NA for every observation that never came
        // (text observations stay empty: their areas read as zeros).
        send_message(env, kMsgWarnings,
                     "Warning:The EViews workfile was opened for %u observations but %u records were written; the "
                     "other observations are NA.",
                     c->observations, c->written);
        if (c->row > 0) code = flush_block(*c);
        for (size_t i = 2; i < c->series.size() && code == 0; ++i) {
            SeriesObject &s = c->series[i];
            if (s.kind != kKindAlpha) std::memcpy(s.rows.data(), c->na_block.data(), c->na_block.size());
        }
        for (uint32_t first = c->written; first < c->observations && code == 0;) {
            const uint32_t n = std::min(c->rows_per_block, c->observations - first);
            code = write_at(c->file, c->series[1].data_at + uint64_t{first} * 8, c->na_block.data(), size_t{n} * 8,
                            kErrSeekResid, kErrWriteResid);
            for (size_t i = 2; i < c->series.size() && code == 0; ++i) {
                const SeriesObject &s = c->series[i];
                if (s.kind != kKindAlpha)
                    code = write_at(c->file, s.data_at + uint64_t{first} * 8, s.rows.data(), size_t{n} * 8,
                                    kErrSeekNumbers, kErrWriteNumbers);
            }
            first += n;
        }
    }
    t.output_state.reset();
    if (code != 0) {
        report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0);
        return code;
    }
    return 0;
}

}  // namespace kr
