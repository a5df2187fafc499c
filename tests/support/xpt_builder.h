// Builds SAS transport files, versions 5 and 8, byte by byte for the reader's tests: members with
// their NAMESTR records, version-8 label records (LABELV8 or LABELV9) and observations given as
// raw fields. Each field of an observation is blank padded (character) or zero padded (numeric) to
// its variable's length; ibm() and missing() make numeric fields.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/foreign_float.h"

namespace kr::test {

// The builder runs in two stages: tests fill members with variables and raw field bytes, then
// build() makes one pass per member and appends header records, descriptor, NAMESTR block,
// optional label records and observations to one string. Everything rests on 80-byte records, so
// text() fixes the width of each part and pad80() closes each block. Version 8 and version 5 share
// that path and differ in header names, name widths and the extra records. build() changes no
// state, so it can be called again.
struct XptVar {
    std::string name;
    bool numeric = true;
    // Serves three uses: the length in the NAMESTR record, the step of the running offset and the
    // width each observation field is cut or padded to.
    uint16_t length = 8;
    std::string label;
    std::string format;
    int16_t format_width = 0, format_decimals = 0;
    int32_t position = -1;      // -1: the running offset
    int16_t label_length = -1;  // version 8; -1: the label's length, 1 without one
    // Version-8 label record: written when the label is longer than 40 or long_format is set.
    std::string long_format;
};

struct XptMember {
    std::string name = "DATA";
    std::string label;  // the dataset label of the descriptor
    std::vector<XptVar> vars;
    // One inner vector per observation, its fields in the order of vars. A short row writes fewer
    // bytes, and fields beyond vars are ignored.
    std::vector<std::vector<std::string>> rows;
    int64_t obs_count = -1;     // version 8 "OBSV8" count; -1: the rows, -2: 30 zeros (unknown)
    bool pad = true;            // pad the observations to 80
    bool label_records = true;  // version 8: write LABELV8/LABELV9 records where due
};

// The shifts put the high byte first whatever the host's byte order: 1.0 has the bits 3FF0 0000
// 0000 0000, so be starts 3F F0. The explicit length 8 keeps zero bytes in the string.
inline std::string ibm(double d) {
    uint8_t be[8], out[8];
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    ieee_be_to_ibm(be, out);
    return std::string(reinterpret_cast<char *>(out), 8);
}
inline std::string missing(char marker) { return std::string(1, marker) + std::string(7, '\0'); }

class XptBuilder {
  public:
    // Only 8 selects the version-8 layout; any other number gives version 5.
    explicit XptBuilder(int version) : version_(version) {}
    XptBuilder &member(const XptMember &m) {
        members_.push_back(m);
        return *this;
    }

    std::string build() const {
        std::string out;
        const bool v8 = version_ == 8;
        out += header(v8 ? "LIBV8" : "LIBRARY", zeros());
        // Five 8-byte texts and 24 blanks make 64 bytes, so the first date fills the first record
        // to 80 and the second date opens the next one.
        std::string lib = text("SAS", 8) + text("SAS", 8) + text("SASLIB", 8) + text(v8 ? "9.1" : "6.06", 8) +
                          text("bsd4.2", 8) + std::string(24, ' ') + "05MAR24:09:07:00" + "05MAR24:09:07:00";
        out += text(lib, 160);
        for (const XptMember &m : members_) {
            // The 140 near the end of the tail is the NAMESTR record size, which must agree with
            // the length of r below.
            out += header(v8 ? "MEMBV8" : "MEMBER", "000000000000000001600000000140  ");
            out += header(v8 ? "DSCPTV8" : "DSCRPTR", zeros());
            std::string d = text("SAS", 8) + text(m.name, v8 ? 32 : 8) + text("SASDATA", 8) + text("6.06", 8) +
                            text("bsd4.2", 8);
            // Version 5 has 40 bytes here and version 8 already 64, because of its 32-byte name.
            // Filling to 64 puts the dates at the same place in both.
            d = text(d, 64) + "05MAR24:09:07:00" + "05MAR24:09:07:00";
            d = text(d, 112) + text(m.label, 40);  // the second record's bytes 32 to 71
            out += text(d, 160);
            char tail[40];
            if (v8)
                std::snprintf(tail, sizeof tail, "%010zu00000000000000000000  ", m.vars.size());
            else
                std::snprintf(tail, sizeof tail, "000000%04zu00000000000000000000  ", m.vars.size());
            out += header(v8 ? "NAMSTV8" : "NAMESTR", tail);
            std::string ns;
            int32_t position = 0;
            int number = 0;
            std::vector<std::string> labels;
            bool long_format = false;
            for (const XptVar &v : m.vars) {
                // Each replace() below puts in exactly as many bytes as it takes out, so the
                // record stays 140 long and the later offsets hold.
                std::string r(140, '\0');
                if (!v8) std::memset(r.data(), ' ', 88);
                put16(r, 0, v.numeric ? 1 : 2);
                put16(r, 2, 0);
                put16(r, 4, v.length);
                put16(r, 6, static_cast<uint16_t>(++number));
                r.replace(8, 8, text(v.name, 8));
                r.replace(16, 40, text(v.label, 40));
                r.replace(56, 8, text(v.format, 8));
                put16(r, 64, static_cast<uint16_t>(v.format_width));
                put16(r, 66, static_cast<uint16_t>(v.format_decimals));
                r.replace(72, 8, text("", 8));
                // An explicit position affects this record alone; the running offset still grows
                // by the length. Lengths 8, 4 and 8 give the default positions 0, 8 and 12.
                const int32_t p = v.position >= 0 ? v.position : position;
                for (int i = 0; i < 4; ++i) r[84 + i] = static_cast<char>(p >> (24 - 8 * i));
                if (v8) {
                    r.replace(88, 32, text(v.name, 32));
                    // The declared length may exceed the 40 bytes of label stored above: a label
                    // of 50 characters writes 50 here and its first 40 characters at offset 16.
                    const int16_t ll = v.label_length >= 0 ? v.label_length
                                                           : static_cast<int16_t>(v.label.empty() ? 1 : v.label.size());
                    put16(r, 120, static_cast<uint16_t>(ll));
                }
                position += v.length;
                ns += r;
                // One long format switches the whole member to LABELV9, so this must be known
                // before any label record is written.
                if (!v.long_format.empty()) long_format = true;
            }
            // The records are padded as one block, not singly: three variables take 420 bytes and
            // are filled to 480.
            out += pad80(ns);
            if (v8 && m.label_records) {
                std::string records;
                int count = 0;
                number = 0;
                for (const XptVar &v : m.vars) {
                    ++number;
                    // The number has already advanced, so a record names the variable's place
                    // among all of them: if only the third needs one, count is 1 and number is 3.
                    if (v.label.size() <= 40 && v.long_format.empty()) continue;
                    ++count;
                    // The head holds three 16-bit numbers, or five with long formats, of which the
                    // last stays zero. Name and label follow at full length, without padding.
                    std::string r(long_format ? 10 : 6, '\0');
                    put16(r, 0, static_cast<uint16_t>(number));
                    put16(r, 2, static_cast<uint16_t>(v.name.size()));
                    put16(r, 4, static_cast<uint16_t>(v.label.size()));
                    if (long_format) put16(r, 6, static_cast<uint16_t>(v.long_format.size()));
                    records += r + v.name + v.label + (long_format ? v.long_format : "");
                }
                if (count > 0) {
                    out += header(long_format ? "LABELV9" : "LABELV8", text(std::to_string(count), 32));
                    out += pad80(records);
                }
            }
            if (v8) {
                char t[40];
                // Both forms fill the 32-byte tail. For two rows the count is 14 blanks and a 2,
                // then 17 blanks.
                if (m.obs_count == -2)
                    std::snprintf(t, sizeof t, "%s", zeros().c_str());
                else
                    std::snprintf(t, sizeof t, "%15lld%17s",
                                  static_cast<long long>(m.obs_count >= 0 ? m.obs_count : int64_t(m.rows.size())), "");
                out += header("OBSV8", t);
            } else {
                out += header("OBS", zeros());
            }
            std::string data;
            for (const auto &row : m.rows)
                for (size_t i = 0; i < row.size() && i < m.vars.size(); ++i) {
                    // An 8-byte number cut to a shorter length keeps its leading bytes, where
                    // sign, exponent and high digits are.
                    std::string f = row[i].substr(0, m.vars[i].length);
                    f.resize(m.vars[i].length, m.vars[i].numeric ? '\0' : ' ');
                    data += f;
                }
            // Observations run on across record boundaries and only their end is filled: three
            // rows of 30 bytes make 90, padded to 160. Without padding, a following member's
            // header would not start on a boundary unless the data happens to end on one.
            out += m.pad ? pad80(data) : data;
        }
        return out;
    }

    static std::string text(const std::string &s, size_t n) {
        std::string t = s.substr(0, n);
        t.resize(n, ' ');
        return t;
    }
    static std::string zeros() { return std::string(30, '0') + "  "; }
    // The parts are 20, 8, 20 and 32 bytes, exactly one 80-byte record.
    static std::string header(const std::string &kind, const std::string &tail) {
        return "HEADER RECORD*******" + text(kind, 8) + "HEADER RECORD!!!!!!!" + text(tail, 32);
    }
    // Rounds up to whole records: 81 bytes become 160, while 80 and 0 stay as they are.
    static std::string pad80(std::string s) {
        s.resize((s.size() + 79) / 80 * 80, ' ');
        return s;
    }

  private:
    // High byte first, as the format wants: 300 is stored as 01 2C. Both bytes must already exist
    // in r.
    static void put16(std::string &r, size_t at, uint16_t v) {
        r[at] = static_cast<char>(v >> 8);
        r[at + 1] = static_cast<char>(v);
    }
    int version_;
    std::vector<XptMember> members_;
};

}  // namespace kr::test
