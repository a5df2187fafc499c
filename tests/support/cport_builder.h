// Builds SAS CPORT libraries byte by byte for the reader's tests: the library header of any
// release, datasets (header, description, NAME records in the long or short layout, observations
// given as raw fields, the "End of Data" record) and format catalogs (object and format headers,
// range and label records), plain or run-length coded with the 0xBC escape. from_xpt() takes a
// dataset's variables and IBM values from a version-5 transport file (as R haven writes it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "platform/foreign_float.h"

namespace kr::test {

// Test code describes a library as plain structs, hands them to a builder and gets back the file
// image as one string. The builder keeps datasets and catalogs in the order they were added, then
// writes an 80-byte library header, the bytes of each member and any extra tail, and encodes the
// whole when compression is on. The release string given at construction steers the record layouts
// of both member kinds, so it is the one piece of state they share. Counts and offsets set to -1
// are worked out from the contents; other values are written as given, even if they contradict the
// contents.
struct CportVar {
    std::string name;
    bool numeric = true;
    uint16_t length = 8;
    std::string label, format, informat;
    // An explicit position replaces the offset in both the NAME record and the observation, but
    // the running offset still advances by length. With lengths 8, 8, 3 and the second variable
    // placed at 0, the third still defaults to 16.
    int32_t position = -1;  // -1: the running offset
    int32_t flags = -1;     // type flags; -1: 0x100 numeric, 0x200 character
};

// Everything here is turned into bytes by dataset_bytes(). The stated counts change only the
// header, so a header can claim 5 observations while two rows follow.
struct CportDataset {
    std::string name = "DATA";
    std::vector<CportVar> vars;
    // Fields are bytes already in file form, so numbers must come from cport_ibm() or
    // cport_missing(). Row entries match vars by index; surplus entries are ignored.
    std::vector<std::vector<std::string>> rows;  // raw fields, padded to each variable's length
    std::string description;
    std::string encoding;  // the SAS short encoding name (4 characters at most)
    std::string release;   // 3 characters; empty: by the library release
    std::string cc = "CC";
    int64_t stated_observations = -1;  // -1: the rows
    int64_t stated_variables = -1;
    bool end_of_data = true;
    // The control record ahead of each NAME section counts these extra records too, so the section
    // stays consistent with its stated size.
    int32_t name_section_extra = 0;  // 80-byte records added to each NAME section
};

// The kind decides which members are used: start and end for 1, start_text for 10, both texts for
// other values. Labels are numbered from 0 in the order of CportFormat::labels, so label 0 is the
// first one.
struct CportRangeDef {
    int kind = 1;  // 1 numeric, 10 one character value, 11 a character range
    uint16_t flags = 0;
    uint32_t label = 0;
    double start = 0, end = 0;
    std::string start_text, end_text;
};

// A different header_name makes the object record and the format header disagree on the name. For
// character formats the "$" is added when writing, so names are given without it.
struct CportFormat {
    std::string name;
    bool character = false;
    std::string type = "FORMAT";
    std::string header_name;  // the format header's name; empty: the entry name
    std::vector<CportRangeDef> ranges;
    std::vector<std::string> labels;
};

// With write_entries off, only the 80-byte catalog header is written, yet its entry count still
// comes from formats or stated_entries.
struct CportCatalogDef {
    std::string name = "FORMATS";
    std::vector<CportFormat> formats;
    int64_t stated_entries = -1;  // -1: the formats
    std::string release;
    bool write_entries = true;
};

// Copies the bits of the double into big-endian order by shifting, so the result does not depend
// on the host's byte order, then converts them to the 8-byte IBM form that numeric fields and
// range bounds carry.
inline std::string cport_ibm(double d) {
    uint8_t be[8], out[8];
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    ieee_be_to_ibm(be, out);
    return std::string(reinterpret_cast<char *>(out), 8);
}
// A missing value is its marker character followed by seven zero bytes: '.' gives 2E 00 00 00 00
// 00 00 00.
inline std::string cport_missing(char marker) { return std::string(1, marker) + std::string(7, '\0'); }

// Calls chain, and members are copied in, so a definition may be changed and added again. Nothing
// is encoded until decoded() or build(), both const, which can be called repeatedly and between
// additions.
class CportBuilder {
  public:
    explicit CportBuilder(std::string release = "9.4", bool compressed = false)
        : release_(std::move(release)), compressed_(compressed) {}
    CportBuilder &dataset(const CportDataset &d) {
        members_.emplace_back(d);
        return *this;
    }
    CportBuilder &catalog(const CportCatalogDef &c) {
        members_.emplace_back(c);
        return *this;
    }
    // Raw decoded bytes appended after the members.
    CportBuilder &tail(const std::string &bytes) {
        tail_ += bytes;
        return *this;
    }

    // Picks the NAME record layout and the size of the format header. Leading blanks are skipped;
    // "V." followed by anything is long, and otherwise the number must be at least 9, so "9.4" is
    // long and "8.2" is short. A blank release is short.
    bool long_layout() const {
        size_t i = release_.find_first_not_of(' ');
        if (i == std::string::npos) return false;
        if ((release_[i] == 'V' || release_[i] == 'v') && release_[i + 1] == '.') return true;
        return std::atof(release_.c_str() + i) >= 9;
    }
    bool v_release() const {
        size_t i = release_.find_first_not_of(' ');
        return i != std::string::npos && (release_[i] == 'V' || release_[i] == 'v');
    }
    // Affects label records only: from here on they may span several 80-byte records. The small
    // margin keeps decimal rounding from excluding 9.4 itself, and every release starting with V
    // counts as later.
    bool from_94() const { return v_release() || std::atof(release_.c_str()) >= 9.4 - 1e-9; }

    // The decoded stream: library header and members.
    std::string decoded() const {
        // The release takes 10 bytes after the 32-byte title, and the second text() call fills the
        // header up to 80 with blanks.
        std::string out = text("LIB CONTROL", 32) + text(release_, 10);
        out = text(out, 80);
        for (const auto &m : members_) {
            if (const auto *d = std::get_if<CportDataset>(&m))
                out += dataset_bytes(*d);
            else
                out += catalog_bytes(std::get<CportCatalogDef>(m));
        }
        return out + tail_;
    }

    std::string build() const {
        const std::string d = decoded();
        if (!compressed_) return d;
        // This marker is exactly 80 bytes and stays uncoded; only what follows it goes through
        // compress().
        return std::string("**COMPRESSED** **COMPRESSED** **COMPRESSED** **COMPRESSED** **COMPRESSED********") +
               compress(d);
    }

    // The 0xBC coding: runs of 3 to 130 zero bytes and 3 to 129 blanks, the escape byte doubled
    // as 0xBC 0x00, every other byte as itself.
    static std::string compress(const std::string &d) {
        std::string out;
        for (size_t i = 0; i < d.size();) {
            const char c = d[i];
            size_t n = 1;
            // The caps keep the count byte unambiguous. Zero runs map to 1..128 (3 gives 1, 130
            // gives 128) and blank runs to 129..255 (3 gives 129, 129 gives 255), leaving 0 free
            // for the literal escape byte. Longer runs are split by the outer loop.
            const size_t cap = c == '\0' ? 130 : 129;
            while (i + n < d.size() && d[i + n] == c && n < cap) ++n;
            // A run of one or two is written as plain bytes, since the escape pair takes two bytes
            // itself.
            if ((c == '\0' || c == ' ') && n >= 3) {
                out += static_cast<char>(0xBC);
                out += static_cast<char>(c == '\0' ? n - 2 : n + 126);
                i += n;
                continue;
            }
            if (static_cast<uint8_t>(c) == 0xBC) {
                out += static_cast<char>(0xBC);
                out += '\0';
            } else {
                out += c;
            }
            ++i;
        }
        return out;
    }

    // The basis of all fixed-width text fields: the result is exactly n bytes, cut on the right or
    // filled with blanks, so the fields after it keep their offsets.
    static std::string text(const std::string &s, size_t n) {
        std::string t = s.substr(0, n);
        t.resize(n, ' ');
        return t;
    }
    // Rounds the size up to whole 80-byte records: 81 becomes 160, 80 stays 80, and an empty
    // string stays empty.
    static std::string pad80(std::string s, char with = ' ') {
        s.resize((s.size() + 79) / 80 * 80, with);
        return s;
    }
    // The fields fill 52 columns and blanks the rest. The count is of 80-byte records following,
    // not bytes.
    static std::string control(int kind, int64_t records) {
        char b[96];
        std::snprintf(b, sizeof b, "SPAN CONTROL %6d%9d%9lld%14dL", kind, 0, static_cast<long long>(records), 0);
        return text(b, 80);
    }
    // Big-endian, keeping only the low 16 bits. It overwrites in place, so the string must already
    // reach past at + 1.
    static void put16(std::string &r, size_t at, uint32_t v) {
        r[at] = static_cast<char>(v >> 8);
        r[at + 1] = static_cast<char>(v);
    }
    static void put32(std::string &r, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) r[at + i] = static_cast<char>(v >> (24 - 8 * i));
    }

    // A dataset's variables and observations from a version-5 transport file's first member.
    static CportDataset from_xpt(const std::string &x) {
        CportDataset d;
        const size_t member = 80 * 3;  // the library header and its two records
        // Skips the member's two 80-byte header records; the name is 8 bytes at offset 8 of the
        // next one.
        d.name = trim(x.substr(member + 80 * 2 + 8, 8));
        const size_t namestr_header = member + 80 * 4;
        // The variable count is four decimal digits in the header text, not a binary number.
        const size_t count = static_cast<size_t>(std::atoi(x.substr(namestr_header + 54, 4).c_str()));
        size_t at = namestr_header + 80;
        uint32_t length = 0;
        // The descriptions are 140 bytes each and packed without regard to 80-byte records, hence
        // the rounding after the loop.
        for (size_t i = 0; i < count; ++i, at += 140) {
            const std::string n = x.substr(at, 140);
            CportVar v;
            v.numeric = get16(n, 0) == 1;
            v.length = static_cast<uint16_t>(get16(n, 4));
            v.name = trim(n.substr(8, 8));
            v.label = trim(n.substr(16, 40));
            v.format = trim(n.substr(56, 8));
            v.position = static_cast<int32_t>(get32(n, 84));
            length += v.length;
            d.vars.push_back(v);
        }
        // Rounding from the start of the file works because all earlier parts are whole records.
        // Three variables end at 640 + 420 = 1060, which rounds to 1120, so observations start at
        // 1200.
        at = (at + 79) / 80 * 80 + 80;  // past the padding and the "OBS" header
        // The length test stops a file without variables from looping forever, and a partial
        // observation at the end is dropped.
        while (length > 0 && at + length <= x.size()) {
            const std::string o = x.substr(at, length);
            // Blank observations inside the file's last 80 bytes are its padding.
            if (o.find_first_not_of(' ') == std::string::npos && at >= x.size() - 80) break;
            std::vector<std::string> row;
            // Values are cut out by their stored position and stay raw IBM or text bytes, ready to
            // be written back unchanged.
            for (const CportVar &v : d.vars) row.push_back(o.substr(static_cast<size_t>(v.position), v.length));
            d.rows.push_back(row);
            at += length;
        }
        return d;
    }

  private:
    static std::string trim(std::string s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        return s;
    }
    static uint32_t get16(const std::string &s, size_t at) {
        return (uint32_t(uint8_t(s[at])) << 8) | uint8_t(s[at + 1]);
    }
    static uint32_t get32(const std::string &s, size_t at) { return (get16(s, at) << 16) | get16(s, at + 2); }

    // Maps the library release to the three-character code in member headers: "9.4" gives "901",
    // "8.2" gives "802", "6.12" gives "701", and any V release gives "304". An explicit release
    // wins and is fitted to three characters.
    std::string member_release(const std::string &given) const {
        if (!given.empty()) return text(given, 3);
        if (v_release()) return "304";
        const double r = std::atof(release_.c_str());
        return r >= 9 ? "901" : r >= 8 ? "802" : "701";
    }

    std::string name_record(const CportVar &v, uint32_t position, int32_t extra) const {
        // The buffer starts larger than either layout so that the puts below stay in range; it is
        // cut to 72 or 88 bytes once the fixed fields are in.
        std::string r(200, '\0');
        r.replace(0, 4, "NAME");
        put32(r, 40, position);
        put16(r, 46, v.length);
        put16(r, 52, static_cast<uint32_t>(v.name.size()));
        put16(r, 54, static_cast<uint32_t>(v.label.size()));
        const uint32_t flags = v.flags >= 0 ? static_cast<uint32_t>(v.flags) : v.numeric ? 0x100 : 0x200;
        std::string tail;
        // In the long layout format names follow the label, each with a two-byte length; in the
        // short one they sit in fixed 8-byte fields and the flags move from 56 to 72. A long
        // record for "AGE" with no label or formats has 72 + 3 + 32 + 2 + 2 = 111 bytes, padded to
        // 160.
        if (long_layout()) {
            put16(r, 56, flags);
            r.resize(72);
            tail = v.name + v.label + std::string(32, '\0');
            std::string f(2, '\0');
            put16(f, 0, static_cast<uint32_t>(v.format.size()));
            tail += f + v.format;
            put16(f, 0, static_cast<uint32_t>(v.informat.size()));
            tail += f + v.informat;
        } else {
            r.replace(56, 8, text(v.format, 8));
            r.replace(64, 8, text(v.informat, 8));
            put16(r, 72, flags);
            r.resize(88);
            tail = v.name + v.label + std::string(4, '\0');
        }
        return pad80(r + tail, '\0') + std::string(80 * static_cast<size_t>(extra), '\0');
    }

    std::string dataset_bytes(const CportDataset &d) const {
        // The observation length is the sum of variable lengths, whatever positions are set
        // explicitly.
        uint32_t length = 0;
        for (const CportVar &v : d.vars) length += v.length;
        std::string h(320, ' ');
        h[0] = 'D';
        h.replace(1, 3, member_release(d.release));
        h.replace(12, 32, text(d.name, 32));
        char b[32];
        h.replace(44, 2, "VC");
        std::snprintf(b, sizeof b, "%5lld", static_cast<long long>(d.stated_variables >= 0 ? d.stated_variables
                                                                                           : int64_t(d.vars.size())));
        h.replace(46, 5, b);
        // Replaces exactly two bytes, so cc must have two characters; another length would shift
        // every header field after it.
        h.replace(51, 2, d.cc);
        std::snprintf(b, sizeof b, "%12lld",
                      static_cast<long long>(d.stated_observations >= 0 ? d.stated_observations : int64_t(d.rows.size())));
        h.replace(53, 12, b);
        h.replace(65, 2, "RL");
        std::snprintf(b, sizeof b, "%12u", length);
        h.replace(67, 12, b);
        std::snprintf(b, sizeof b, "%3zu", d.description.size());
        h.replace(97, 3, b);
        h.replace(144, 4, text(d.encoding, 4));
        std::string out = h;
        if (!d.description.empty()) out += pad80(d.description);
        out += control(-7, 1) + std::string(80, ' ');
        uint32_t position = 0;
        for (const CportVar &v : d.vars) {
            const uint32_t p = v.position >= 0 ? static_cast<uint32_t>(v.position) : position;
            const std::string n = name_record(v, p, d.name_section_extra);
            out += control(-1, static_cast<int64_t>(n.size() / 80)) + n;
            position += v.length;
        }
        out += control(-3, 1) + std::string(80, ' ');
        for (const auto &row : d.rows) {
            // Starts as zero bytes, so fields absent from a short row stay zero, for character
            // variables too.
            std::string o(length, '\0');
            uint32_t p = 0;
            for (size_t i = 0; i < row.size() && i < d.vars.size(); ++i) {
                const CportVar &v = d.vars[i];
                const uint32_t at = v.position >= 0 ? static_cast<uint32_t>(v.position) : p;
                std::string f = row[i].substr(0, v.length);
                // Short numeric fields are filled with zero bytes, short character fields with
                // blanks.
                f.resize(v.length, v.numeric ? '\0' : ' ');
                // A field whose explicit position would run past the observation is left out,
                // keeping the record at its computed length.
                if (at + f.size() <= o.size()) o.replace(at, f.size(), f);
                p += v.length;
            }
            o = pad80(o);
            out += control(0, static_cast<int64_t>(o.size() / 80)) + o;
        }
        if (d.end_of_data) out += text("End of Data", 80);
        return out;
    }

    std::string label_record(uint32_t number, const std::string &label) const {
        std::string r = text("SPAN CONTROL 5", 80) + std::string(4, '\0');
        put16(r, 80, number);
        put16(r, 82, static_cast<uint32_t>(label.size()));
        // The 4 bytes of number and length share the body with the text. From 9.4 a 76-byte label
        // fits one record and a 77-byte label needs two; earlier releases have one 80-byte body.
        const size_t total = from_94() ? 80 + (label.size() + 4 + 79) / 80 * 80 : 160;
        r += label;
        r.resize(total, ' ');
        return r;
    }

    std::string catalog_bytes(const CportCatalogDef &c) const {
        // These pieces take 49 bytes; the count (10), the "MAX LRECL =" text (11) and its value
        // (10) bring the header to exactly 80.
        std::string h = text("C", 1) + member_release(c.release) + std::string(8, ' ') + text(c.name, 32) + "OC000";
        char b[32];
        std::snprintf(b, sizeof b, "%10lld",
                      static_cast<long long>(c.stated_entries >= 0 ? c.stated_entries : int64_t(c.formats.size())));
        h += b;
        h += "MAX LRECL =";
        h += "       240";
        std::string out = text(h, 80);
        if (!c.write_entries) return out;
        for (const CportFormat &f : c.formats) {
            std::string o = text("OBJECT CONTROL ", 15) + text(f.name, 32) + " " + text(f.type, 6) +
                            (f.character ? "C" : " ");
            out += text(o, 240);
            std::string fh = text("SPAN CONTROL 3", 80);
            const std::string hn = f.header_name.empty() ? f.name : f.header_name;
            // The "$" uses one of the 8 name bytes, leaving 7 for a character format's name.
            fh += f.character ? "$" + text(hn, 7) : text(hn, 8);
            // The header must reach its full size before the counts go in at 108 and 112, because
            // put16() does not extend the string.
            fh.resize(long_layout() ? 240 : 160, ' ');
            put16(fh, 108, static_cast<uint32_t>(f.ranges.size()));
            put16(fh, 112, static_cast<uint32_t>(f.labels.size()));
            out += fh;
            for (const CportRangeDef &g : f.ranges) {
                std::string r = text("SPAN CONTROL 4", 80) + std::string(80, '\0');
                put16(r, 80, static_cast<uint32_t>(g.kind));
                put16(r, 82, g.flags);
                // The label number moves with the kind: four bytes at 84 for numeric ranges, two
                // at 84 for single values, two at 86 for character ranges, and the bounds start
                // right after it.
                if (g.kind == 1) {
                    put32(r, 84, g.label);
                    r.replace(88, 8, cport_ibm(g.start));
                    r.replace(96, 8, cport_ibm(g.end));
                } else if (g.kind == 10) {
                    put16(r, 84, g.label);
                    r.replace(86, 16, text(g.start_text, 16));
                } else {
                    put16(r, 86, g.label);
                    r.replace(88, 16, text(g.start_text, 16));
                    r.replace(104, 16, text(g.end_text, 16));
                }
                out += r;
            }
            for (size_t i = 0; i < f.labels.size(); ++i) out += label_record(static_cast<uint32_t>(i), f.labels[i]);
            out += std::string(80, ' ');
        }
        return out;
    }

    std::string release_;
    bool compressed_;
    std::vector<std::variant<CportDataset, CportCatalogDef>> members_;
    std::string tail_;
};

}  // namespace kr::test
