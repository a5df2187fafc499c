// Builds OSIRIS dictionaries and their data files from a readable description: the first record
// (the big-endian integer 1), T records with their fields, C, L and K records and records of other
// kinds, all 80 bytes and translated to EBCDIC with the inverse of the library's table; and fixed
// records of data in EBCDIC or ASCII, with no line end, LF or CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/econometric/ebcdic_table.h"

namespace kr::test {

struct OsirisBuilder {
    // ASCII to EBCDIC: the inverse of the one-to-one table.
    static unsigned char to_ebcdic(unsigned char ascii) {
        for (int e = 0; e < 256; ++e)
            if (EbcdicAsciiTable[e] == ascii) return static_cast<unsigned char>(e);
        return 0;
    }
    static std::string ebcdic(const std::string &ascii) {
        std::string out = ascii;
        for (char &c : out) c = static_cast<char>(to_ebcdic(static_cast<unsigned char>(c)));
        return out;
    }

    struct T {
        int type = 0;  // 1 character
        bool multiple = false;
        std::string label;
        int start = 1, width = 1, decimals = 0, responses = 1;
        std::string code1, code2;  // missing-data codes as text, "" none
    };

    std::vector<std::string> records;  // 80-byte records after the first, in EBCDIC
    int32_t first = 1;

    static void put16(std::string &r, size_t at, int v) {
        r[at] = static_cast<char>(v >> 8 & 0xFF);
        r[at + 1] = static_cast<char>(v & 0xFF);
    }
    static void text_at(std::string &r, size_t at, const std::string &ascii, size_t size) {
        std::string t = ascii.substr(0, size);
        t.resize(size, ' ');
        r.replace(at, size, ebcdic(t));
    }
    static std::string blank_record(char kind) {
        std::string r = ebcdic(std::string(80, ' '));
        r[0] = static_cast<char>(to_ebcdic(static_cast<unsigned char>(kind)));
        return r;
    }

    OsirisBuilder &t(const T &v) {
        std::string r = blank_record('T');
        put16(r, 2, static_cast<int>(records.size()));
        r[4] = static_cast<char>(v.type);
        r[5] = static_cast<char>(v.multiple ? 1 : 0);
        text_at(r, 6, v.label, 23);
        put16(r, 30, v.start);
        put16(r, 32, v.width);
        r[34] = static_cast<char>(v.decimals);
        put16(r, 35, v.responses);
        text_at(r, 40, v.code1, 7);
        text_at(r, 47, v.code2, 7);
        records.push_back(r);
        return *this;
    }
    // A C record: the code text at 14 and the label from 15 (the two overlap beyond one byte).
    OsirisBuilder &c(const std::string &code, const std::string &label) {
        std::string r = blank_record('C');
        text_at(r, 15, label, 55);
        text_at(r, 14, code, std::min<size_t>(code.size(), 66));
        records.push_back(r);
        return *this;
    }
    // An L (or K) record of up to four entries of a 3-byte code and an 8-byte label.
    OsirisBuilder &l(const std::vector<std::pair<std::string, std::string>> &entries, char kind = 'L') {
        std::string r = blank_record(kind);
        const size_t at[] = {12, 26, 40, 54};
        for (size_t i = 0; i < entries.size() && i < 4; ++i) {
            text_at(r, at[i], entries[i].first, 3);
            text_at(r, at[i] + 3, entries[i].second, 8);
        }
        records.push_back(r);
        return *this;
    }
    OsirisBuilder &other(char kind) {
        records.push_back(blank_record(kind));
        return *this;
    }

    std::string dictionary() const {
        std::string out(80, '\0');
        out[0] = static_cast<char>(first >> 24 & 0xFF);
        out[1] = static_cast<char>(first >> 16 & 0xFF);
        out[2] = static_cast<char>(first >> 8 & 0xFF);
        out[3] = static_cast<char>(first & 0xFF);
        for (const std::string &r : records) out += r;
        return out;
    }

    // Data records from ASCII lines of equal length, translated unless ascii.
    static std::string data(const std::vector<std::string> &lines, bool ascii, const std::string &line_end) {
        std::string out;
        for (const std::string &l : lines) out += (ascii ? l : ebcdic(l)) + line_end;
        return out;
    }
};

}  // namespace kr::test
