// Builds EViews workfiles byte by byte for tests: header, directory with extension records,
// series (plain and packed), attribute objects, labels, value maps and the page record with its
// sample, sample-pair and range objects, each present as the version of the file has them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/econometric/wf1_layout.h"

namespace kr::test {

// Turns a Wf1Spec into the complete bytes of a workfile, returned as a string. build_wf1 fixes the
// number of directory entries first, because the size of the directory decides where the body
// starts and so every absolute position stored in the file. It then appends series, value maps and
// page objects to the body, collecting one directory entry and one extension record for each, and
// joins header, directory and body at the end. Wf1Packed and the wf1_ helpers prepare the data
// area of a series, which is copied in unchanged.
struct Wf1Series {
    std::string name;
    int16_t kind = wf1::kKindDoubles;
    // Written to the series header as given and not compared with the size of data. The first
    // series also supplies the count for the sample, range and header.
    uint32_t observations = 0;
    int16_t width = 0;                  // alpha series: bytes per field
    std::vector<unsigned char> data;    // the data area as stored (plain values or a packed block)
    std::string label;                  // empty: no label reference
    std::string map_name;               // empty: no value-map name in the attribute object
    // When false, map_name and display are not written either, since both live in the attribute
    // object.
    bool attributes = true;             // an attribute object through the extension record
    uint8_t display = wf1::kDisplayDouble;
};

struct Wf1MapEntry {
    std::string text;  // value "," label
    double low = 0, high = 0;
    int16_t kind = wf1::kMapKindValue;
};

struct Wf1Map {
    std::string name;
    std::vector<Wf1MapEntry> entries;  // behind entry 0, which the builder adds
    bool empty_header = false;         // an entry count of 0
};

struct Wf1Spec {
    int32_t version = 800484;
    std::string signature = "New MicroTSP Workfile";
    int16_t old_code = 6;       // header frequency block: old code, periods per year, start year, period
    int16_t periods = 1;
    uint32_t start_year = 0, start_period = 0;
    int16_t unit = 17, multiple = 1;  // date block (from 800601)
    uint32_t custom_week = 0;
    double block_start = 0;
    // Range object.
    double range_start = -0.999999988425926, range_end = -0.9999999074074074, range_start2 = 0;
    // A negative identifiers is written but leaves index_marker and structure out of the range
    // object; from 0 on, that many empty references follow the marker.
    int16_t identifiers = -1, index_marker = 0, structure = 0, undated = 1;
    int16_t bytes_per_object = 82;
    std::vector<Wf1Series> series;
    std::vector<Wf1Map> maps;
    // These get a directory entry with size and position 0, and nothing in the body.
    std::vector<std::pair<std::string, int16_t>> others;  // entries of other kinds (no object)
    uint32_t page_trailer = 0;                           // bytes behind the page record
    bool sample_run = true;                              // the sample's byte per observation
};

namespace wf1b {

// Writes the low 16 bits, low byte first, over two bytes that must already exist: -1 becomes FF
// FF. The app functions grow the string first and then call the matching put function.
inline void put16(std::string &b, size_t at, int32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void put64(std::string &b, size_t at, uint64_t v) {
    put32(b, at, static_cast<uint32_t>(v));
    put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}
inline void putf64(std::string &b, size_t at, double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    put64(b, at, v);
}
inline void app16(std::string &b, int32_t v) {
    b.append(2, '\0');
    put16(b, b.size() - 2, v);
}
inline void app32(std::string &b, uint32_t v) {
    b.append(4, '\0');
    put32(b, b.size() - 4, v);
}
inline void appf64(std::string &b, double v) {
    b.append(8, '\0');
    putf64(b, b.size() - 8, v);
}
// A reference takes 18 bytes: the kind in 2, then size, used size, position and a zero in 4 each.
// Positions count from the start of the file, not of the body.
inline void app_ref(std::string &b, int16_t kind, uint32_t size, uint32_t used, uint32_t position) {
    app16(b, kind);
    app32(b, size);
    app32(b, used);
    app32(b, position);
    app32(b, 0);
}

}  // namespace wf1b

// Data areas.
inline std::vector<unsigned char> wf1_doubles(const std::vector<double> &v) {
    std::vector<unsigned char> out(v.size() * 8);
    for (size_t i = 0; i < v.size(); ++i) std::memcpy(out.data() + 8 * i, &v[i], 8);
    return out;
}
inline std::vector<unsigned char> wf1_singles(const std::vector<float> &v) {
    std::vector<unsigned char> out(v.size() * 4);
    for (size_t i = 0; i < v.size(); ++i) std::memcpy(out.data() + 4 * i, &v[i], 4);
    return out;
}
// Each text gets exactly width bytes. With width 4, "ab" is padded with two zeros and "abcdef" is
// cut to "abcd", which leaves no terminating zero.
inline std::vector<unsigned char> wf1_fields(const std::vector<std::string> &v, size_t width) {
    std::vector<unsigned char> out(v.size() * width, 0);
    for (size_t i = 0; i < v.size(); ++i) std::memcpy(out.data() + width * i, v[i].data(), std::min(width, v[i].size()));
    return out;
}
// Reinterprets the pattern instead of converting the number: wf1_bits(1) is the smallest subnormal
// double, not 1.0.
inline double wf1_bits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// A packed block: codes of w bits packed low bit first into 32-bit words, then the table
// (doubles, or fields of width bytes for alpha). Without a table the second word is the base.
struct Wf1Packed {
    uint32_t w = 0, r = 0;
    int8_t exponent = 0;
    bool missing_flag = false, table_flag = false;
    int32_t base = 0;
    std::vector<uint32_t> codes;
    std::vector<double> table;
    std::vector<std::string> alpha_table;
    size_t width = 0;  // alpha fields
    bool alpha = false;
    // A smaller number than needed cuts the codes short, a larger one adds zero words.
    int32_t words = -1;  // -1: as many as the codes need

    std::vector<unsigned char> bytes() const {
        const uint64_t bits = uint64_t{w} * codes.size();
        // Rounds up to whole words: 7 codes of 5 bits are 35 bits, and (35 + 31) / 32 gives 2
        // words.
        const uint32_t need = static_cast<uint32_t>((bits + 31) / 32);
        const uint32_t n = words < 0 ? need : static_cast<uint32_t>(words);
        // Sized for the larger of the two counts, so that packing every code stays within the
        // vector even when fewer words are written out.
        std::vector<uint32_t> packed(std::max(n, need), 0);
        uint64_t bit = 0;
        // The bit position runs on across codes, so a code may straddle two words. Codes 1 and 2
        // with w = 3 give 1 + (2 << 3) = 17. The test k < 32 avoids shifting a 32-bit code too far
        // when w is larger; those bits stay zero.
        for (uint32_t c : codes)
            for (uint32_t k = 0; k < w; ++k, ++bit)
                if (k < 32 && ((c >> k) & 1u)) packed[bit / 32] |= 1u << (bit % 32);
        // An alpha block stores the word count in its second word even when table_flag is off;
        // only a block that is neither alpha nor flagged stores the base there.
        const bool has_table = alpha || table_flag;
        std::string b;
        // The exponent goes through uint8_t so that a negative one fills only the low byte:
        // exponent -2 with w = 5 and r = 0 gives 0x000500FE. Without the cast its sign bits would
        // cover the other fields. w has bits 16 to 21 before it runs into r.
        uint32_t control = static_cast<uint8_t>(exponent) | (w << 16) | (r << 22);
        if (missing_flag) control |= 1u << 31;
        if (table_flag) control |= 1u << 30;
        wf1b::app32(b, control);
        wf1b::app32(b, has_table ? n : static_cast<uint32_t>(base));
        for (uint32_t i = 0; i < n; ++i) wf1b::app32(b, packed[i]);
        for (double d : table) wf1b::appf64(b, d);
        for (const std::string &t : alpha_table) {
            std::string f(width, '\0');
            std::memcpy(f.data(), t.data(), std::min(width, t.size()));
            b += f;
        }
        return {b.begin(), b.end()};
    }
};

inline std::string build_wf1(const Wf1Spec &spec) {
    using namespace wf1b;
    const int32_t v = spec.version;
    // The 1 is the page entry. The count must equal the number of add_entry calls below, or
    // body_at and all positions derived from it are off.
    const uint32_t entries = static_cast<uint32_t>(spec.series.size() + spec.maps.size() + spec.others.size() + 1);
    const uint32_t ext = wf1::kExtensionSize + (v >= wf1::kVersionLongExtension ? wf1::kExtensionTail : 0);
    // The difference of 32 bytes is the length of one date block, which newer headers carry as
    // well.
    const uint32_t dir = v >= wf1::kVersionDateBlocks ? 180 : 148;
    const uint32_t body_at = dir + wf1::kDirectoryHeaderSize + entries * (wf1::kEntrySize + ext);

    std::string body;
    // The absolute position of the next body byte. Take it immediately before appending the object
    // it is meant for.
    auto here = [&] { return static_cast<uint32_t>(body_at + body.size()); };
    auto add_text = [&](const std::string &t) {
        const uint32_t at = here();
        body += t;
        body += '\0';
        return at;
    };
    // A text and the reference to it; the reference's position.
    auto add_text_ref = [&](const std::string &t, int16_t kind = wf1::kKindText) {
        const uint32_t text = add_text(t);
        const uint32_t at = here();
        app_ref(body, kind, static_cast<uint32_t>(t.size() + 1), static_cast<uint32_t>(t.size() + 1), text);
        return at;
    };

    std::string entry_bytes, ext_bytes;
    // Appends to two strings in step, so the n-th extension record belongs to the n-th entry.
    // Names longer than kEntryNameSize are cut, shorter ones padded with zeros.
    auto add_entry = [&](int16_t kind, uint32_t size, uint32_t used, uint32_t position, const std::string &name,
                         uint32_t label, uint32_t attribute) {
        std::string e;
        app_ref(e, kind, size, used, position);
        std::string n(wf1::kEntryNameSize, '\0');
        std::memcpy(n.data(), name.data(), std::min<size_t>(name.size(), wf1::kEntryNameSize));
        e += n;
        app32(e, label);
        app32(e, 0);
        app16(e, 44);
        app16(e, 608);
        app16(e, 16);
        app16(e, 1);
        app32(e, 2);
        entry_bytes += e;
        std::string x;
        app32(x, 0);
        app32(x, 0);
        app32(x, attribute);
        // The three words above take 12 bytes, and this adds the tail that versions with long
        // extensions have. Together they must come to ext bytes, the length body_at was computed
        // with.
        x.append(ext - wf1::kExtensionSize, '\0');
        ext_bytes += x;
    };

    for (const Wf1Series &s : spec.series) {
        const uint32_t at = here();
        app32(body, s.observations);
        app32(body, 1);
        app32(body, 0);
        app32(body, 0);
        app32(body, s.observations);
        app16(body, s.width);
        body.append(s.data.begin(), s.data.end());
        const auto used = static_cast<uint32_t>(s.data.size());
        // The entry stores the position of the reference, which in turn points to the text; 0
        // stands for no label.
        const uint32_t label = s.label.empty() ? 0 : add_text_ref(s.label);
        uint32_t attribute = 0;
        if (s.attributes) {
            uint32_t map_text = 0;
            // The map name goes in before the display block because the block and the reference to
            // the name have to be adjacent: they form one attribute object.
            if (!s.map_name.empty()) map_text = add_text(s.map_name);
            const uint32_t block = here();
            std::string d(wf1::kDisplayBlockSize, '\0');
            d[0] = static_cast<char>(s.display);
            put16(d, 2, 25);
            d[4] = 50;
            d[5] = static_cast<char>(128);
            d[6] = 120;
            put16(d, 8, -1);
            put16(d, 10, 258);
            d[12] = 8;
            d[13] = s.kind == wf1::kKindAlpha || s.kind == wf1::kKindPackedAlpha ? 1 : 0;
            body += d;
            uint32_t size = wf1::kDisplayBlockSize;
            if (!s.map_name.empty()) {
                const auto n = static_cast<uint32_t>(s.map_name.size() + 1);
                app_ref(body, wf1::kKindText, n, n, map_text);
                body += '\0';
                // Must cover the display block, the 18-byte reference and the single zero byte
                // just written.
                size = wf1::kAttributeSizeWithMap;
            }
            // The extension record points to this reference, and the reference points to the
            // block.
            attribute = here();
            app_ref(body, wf1::kKindAttributes, size, 0, block);
        }
        add_entry(s.kind, used + wf1::kSeriesHeaderSize, used, at, s.name, label, attribute);
    }

    for (const Wf1Map &m : spec.maps) {
        std::vector<uint32_t> texts;
        // Three characters and the terminating zero, hence the size of 4 in the reference of entry
        // 0.
        const uint32_t first = add_text("\",\"");
        // All texts are written before the map itself, so that its entries of 18 + 8 + 8 + 2 = 36
        // bytes follow each other without gaps.
        for (const Wf1MapEntry &e : m.entries) texts.push_back(add_text(e.text));
        const uint32_t at = here();
        const auto n = static_cast<uint32_t>(m.entries.size() + 1);
        // With empty_header only the count becomes 0: the entries still follow, and the directory
        // entry still gives the full size.
        app32(body, m.empty_header ? 0 : n);
        app_ref(body, wf1::kKindText, 4, 4, first);
        appf64(body, wf1_bits(wf1::kMapPlaceholderBits));
        appf64(body, wf1_bits(wf1::kMapPlaceholderBits));
        app16(body, wf1::kMapKindPlaceholder);
        for (size_t i = 0; i < m.entries.size(); ++i) {
            const Wf1MapEntry &e = m.entries[i];
            const auto size = static_cast<uint32_t>(e.text.size() + 1);
            app_ref(body, wf1::kKindText, size, size, texts[i]);
            appf64(body, e.low);
            appf64(body, e.high);
            app16(body, e.kind);
        }
        add_entry(wf1::kKindValueMap, 4 + n * wf1::kMapEntrySize, 0, at, m.name, 0, 0);
    }
    for (const auto &[name, kind] : spec.others) add_entry(kind, 0, 0, 0, name, 0, 0);

    // Page objects.
    const uint32_t obs = spec.series.empty() ? 0 : spec.series.front().observations;
    auto freq_block = [&](std::string &b) {
        app16(b, spec.old_code);
        app16(b, spec.periods);
        app16(b, 0);
        app32(b, spec.start_year);
        app32(b, spec.start_period);
        app32(b, 0);
    };
    auto date_block = [&](std::string &b) {
        appf64(b, spec.block_start);
        app16(b, spec.unit);
        app16(b, spec.multiple);
        app32(b, 0);
        app32(b, 0);
        app32(b, spec.custom_week);
        app32(b, 0);
        app32(b, 0);
    };
    const std::string sample_text = "1 " + std::to_string(obs);
    const uint32_t sample_text_at = add_text(sample_text);
    const uint32_t sample_at = here();
    app_ref(body, wf1::kKindText, static_cast<uint32_t>(sample_text.size() + 1),
            static_cast<uint32_t>(sample_text.size() + 1), sample_text_at);
    // Without a sample run the stored length is 0 and no bytes follow, while the observation count
    // further on keeps its value.
    const uint32_t run = spec.sample_run ? obs : 0;
    for (uint32_t x : {run, 0u, 0u, 0u, obs, 0u}) app32(body, x);
    freq_block(body);
    body.append(run, '\x01');
    if (v >= wf1::kVersionDateBlocks) date_block(body);
    // Measured rather than computed, since the size depends on the run and on whether the version
    // has a date block. The pair, range and page sizes are taken the same way.
    const uint32_t sample_size = here() - sample_at;
    const uint32_t file_name = add_text("built.wf1");
    const uint32_t page_name = add_text("built");
    const uint32_t all = add_text("@ALL");
    // The sample pair and the range are put in the body for every version, but a page record older
    // than kVersionPageRange has no references to them.
    const uint32_t pair_at = here();
    app_ref(body, wf1::kKindText2, 5, 5, all);
    app32(body, obs);
    freq_block(body);
    if (v >= wf1::kVersionDateBlocks) date_block(body);
    const uint32_t pair_size = here() - pair_at;
    const uint32_t range_at = here();
    appf64(body, spec.range_start);
    appf64(body, spec.range_end);
    app32(body, obs);
    app16(body, spec.identifiers);
    if (spec.identifiers >= 0) {
        app16(body, spec.index_marker);
        for (int i = 0; i < spec.identifiers; ++i) app_ref(body, 0, 0, 0, 0);
        if (v >= wf1::kVersionStructure) app16(body, spec.structure);
        if (v >= wf1::kVersionRangeReals) body.append(18, '\0');
    }
    if (v >= wf1::kVersionUndated) app16(body, spec.undated);
    if (v >= wf1::kVersionUndated2) app16(body, spec.undated);
    if (v >= wf1::kVersionRangeStart2) {
        appf64(body, spec.range_start2);
        body.append(26, '\0');
    }
    const uint32_t range_size = here() - range_at;

    const uint32_t page_at = here();
    // The page lists all entries but itself, numbered from 1. With one series and one map, entries
    // is 3 and the record starts with 2, 1, 2.
    app32(body, entries - 1);
    for (uint32_t i = 1; i < entries; ++i) app32(body, i);
    app_ref(body, wf1::kKindSample, sample_size, 0, sample_at);
    app_ref(body, wf1::kKindText, 10, 10, file_name);
    app_ref(body, 0, 0, 0, 0);
    if (v >= wf1::kVersionPageRange) {
        app_ref(body, wf1::kKindText, 6, 6, page_name);
        app_ref(body, wf1::kKindSamplePair, pair_size, 0, pair_at);
        app_ref(body, wf1::kKindRange, range_size, 0, range_at);
    }
    const uint32_t page_size = here() - page_at;
    // Appended after page_size is taken, so the trailer lies behind the record and is not counted
    // in it.
    body.append(spec.page_trailer, '\0');
    // Comes last because the list in the page record leaves out the highest entry number.
    add_entry(wf1::kKindPage, page_size, 0, page_at, "Untitled", 0, 0);

    std::string h(dir, '\0');
    // Copies the terminating zero along when it fits; a signature of 32 or more characters fills
    // the field without one.
    std::memcpy(h.data(), spec.signature.data(), std::min<size_t>(spec.signature.size() + 1, 32));
    // Version 800484 is stored as major 8 and minor 484.
    put16(h, wf1::kOffMajor, v / 100000);
    put16(h, wf1::kOffMinor, v % 100000);
    put32(h, 42, 0xFFFFFFFFu);
    put16(h, 46, 33);
    put16(h, 70, wf1::kKindDirectory);
    put32(h, 72, wf1::kDirectoryHeaderSize + entries * (wf1::kEntrySize + ext));
    put32(h, wf1::kOffDirectoryPosition, dir);
    put32(h, wf1::kOffObjectCount, entries + 2);
    {
        std::string f;
        freq_block(f);
        // Replaces exactly as many bytes as the block has, so the header keeps its length and
        // later offsets stay valid.
        h.replace(wf1::kOffFrequencyBlock, f.size(), f);
    }
    // Only the low 16 bits fit here: 70000 observations are stored as 4464. The sample and range
    // objects hold the full count.
    put16(h, wf1::kOffObservationsLow, static_cast<int32_t>(obs & 0xFFFF));
    if (v >= wf1::kVersionDateBlocks) {
        std::string d;
        date_block(d);
        h.replace(wf1::kOffDateBlock, d.size(), d);
    }
    std::string d;
    app32(d, 1);
    app32(d, entries);
    app16(d, spec.bytes_per_object);
    app16(d, 0);
    d.append(18, '\0');
    // All entries come first, then all extension records, then the body. This order and the
    // lengths of the parts are what body_at assumed.
    std::string file = h + d + entry_bytes + ext_bytes + body;
    // Small workfiles are filled up with zeros to the length of the header read; no stored
    // position changes.
    if (file.size() < static_cast<size_t>(wf1::kHeaderReadSize)) file.resize(wf1::kHeaderReadSize, '\0');
    return file;
}

}  // namespace kr::test
