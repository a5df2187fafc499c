// The "Worksheet" stream a Minitab 12+ worksheet output should hold, laid out field by field from
// the format's tables (header, counts, description, display settings, column records), for the
// writer's tests to compare with what it wrote. Also the stream read back out of a written file.
#pragma once

#include <bit>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/compound_file.h"

namespace kr::test {

// Lays out the expected stream as strings: build() writes four fixed records and then one record
// per column, all from the little-endian append helpers. A column's format has to be filled
// beforehand with the result of a *_format helper, since build() copies it verbatim between the
// label and the values. read_written_worksheet() goes the other way and takes the stream out of a
// written file, so that a test can compare the two byte for byte.
struct Mtw12ExpectedColumn {
    int32_t number = 1;
    bool text = false;
    std::string name;
    std::string label;
    uint32_t slot = 0;  // texts
    char pad = '\0';    // what fills a text slot behind its value: NUL (rows known at open) or blank
    uint32_t missing = 0;
    std::vector<double> numbers;
    std::vector<std::string> texts;  // a missing text is written as an empty one
    std::string format;              // format class, block size and block (the *_format helpers)
};

struct Mtw12ExpectedStream {
    uint32_t variables = 0;
    uint32_t rows = 0;
    std::string base;      // the output's base name as the description gives it
    bool ours = false;     // caller kind not 0: product-named texts
    std::string date;      // "%d/%m/%Y"
    std::string version;   // the library's version text
    std::vector<Mtw12ExpectedColumn> columns;

    // Keeps the low 32 bits, so counts and signed values share one path: -1 becomes FF FF FF FF,
    // and 258 becomes 02 01 00 00.
    static void i32(std::string &b, int64_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>(static_cast<uint64_t>(v) >> (8 * i)));
    }
    static void u16(std::string &b, int v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    static void f64(std::string &b, double d) {
        const auto bits = std::bit_cast<uint64_t>(d);
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>(bits >> (8 * i)));
    }
    static void counted(std::string &b, const std::string &s) {
        i32(b, static_cast<int64_t>(s.size()));
        b += s;
    }
    // The length counts the 12 header bytes as well. The type 1 record has a body of 4 + 16 + 4 =
    // 24 bytes and so gives 36. The third field is the offset at which the body starts.
    static std::string record(int type, const std::string &body) {
        std::string r;
        i32(r, type);
        i32(r, 12 + static_cast<int64_t>(body.size()));
        i32(r, 12);
        return r + body;
    }
    // The size covers the block alone, not the two integers in front of it. The helpers below give
    // blocks of 31 bytes for class 3, 39 for class 1 and 43 for class 2.
    static std::string with_class(int format_class, const std::string &block) {
        std::string b;
        i32(b, format_class);
        i32(b, static_cast<int64_t>(block.size()));
        return b + block;
    }
    static std::string text_format() {
        std::string b;
        for (int v : {8, 8, 8, 0, 0}) u16(b, v);
        for (int v : {1, 0, 0}) i32(b, v);
        f64(b, 8.0);
        b.push_back('\0');
        return with_class(3, b);
    }
    static std::string numeric_format() {
        std::string b;
        for (int v : {8, 8, 8, 0, 0}) u16(b, v);
        for (int v : {1, 0, 1, 0}) i32(b, v);
        for (int v : {0, 0}) u16(b, v);
        f64(b, 8.0);
        b.push_back('\0');
        return with_class(1, b);
    }
    // Types 5 and 6 with d measured decimals (at least 1) and i integer digits.
    static std::string measured_format(int d, int i) {
        std::string b;
        // With d = 2 and i = 3, as for 123.45, the five units are 5, 6, 5, 1, 0; the six is the
        // width including the decimal point.
        for (int v : {d + i, i + 1 + d, d + i, 1, 0}) u16(b, v);
        for (int v : {0, 0, 0, 0}) i32(b, v);
        for (int v : {d, i}) u16(b, v);
        f64(b, i + 1 + d);
        b.push_back('\0');
        return with_class(1, b);
    }
    // kind 'd' date, 't' time, 'b' date and time.
    static std::string date_format(char kind) {
        std::string b;
        // Any kind other than 'd' and 't' is laid out as date and time.
        const bool date = kind == 'd', time = kind == 't';
        for (int v : date ? std::vector<int>{13, 10, 13, 1, 0} : time ? std::vector<int>{8, 5, 8, 1, 0}
                                                                     : std::vector<int>{13, 16, 13, 1, 0})
            u16(b, v);
        for (int v : {date ? 0 : 1, 0, 0}) i32(b, v);
        static const unsigned char kDate[12] = {0x4B, 0x92, 0x12, 0x04, 0, 0, 0, 0, 0x2F, 0, 0x3A, 0};
        static const unsigned char kTime[12] = {0xAA, 0xB1, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x3A, 0};
        static const unsigned char kBoth[12] = {0x4D, 0x91, 0x11, 0xA4, 0xB1, 0x02, 0, 0, 0x2F, 0, 0x3A, 0};
        // The tables hold zero bytes, so the length is given; an append that stops at a NUL would
        // shorten the block and shift what follows.
        b.append(reinterpret_cast<const char *>(date ? kDate : time ? kTime : kBoth), 12);
        f64(b, 20.0);
        b.push_back('\0');
        return with_class(2, b);
    }

    std::string build() const {
        std::string s;
        {
            std::string body;
            i32(body, 0);
            body += "MTB13   WIN     ";
            body.append(4, '\0');
            s += record(1, body);
        }
        {
            std::string body;
            i32(body, variables);
            i32(body, rows);
            i32(body, static_cast<int64_t>(variables) * rows);
            body.append(8, '\0');
            s += record(5, body);
        }
        {
            std::string body;
            // The extension is added here and again in the last text, so base must come without
            // it.
            counted(body, base + ".mtw ***");
            if (ours) counted(body, "Korrapin");
            else i32(body, 0);
            counted(body, date);
            counted(body, ours ? base + ".mtw worksheet written by Korrapin Ver. " + version : "Written by Minitab");
            s += record(6, body);
        }
        {
            std::string body;
            for (int v : {1, 1, 0, 1, 1, 1, 1, 8, 0, 2, 10, 10}) i32(body, v);
            counted(body, "Arial");
            counted(body, "Arial");
            counted(body, "*");
            for (int v : {0, 1, 1, 1, 1}) i32(body, v);
            f64(body, 8.0);
            i32(body, 1);
            s += record(7, body);
        }
        for (const Mtw12ExpectedColumn &c : columns) {
            // Each text value carries a 4-byte length in front of its slot, so a slot of 20 gives
            // a value size of 24.
            const int64_t value_size = c.text ? c.slot + 4 : 8;
            std::string d;
            i32(d, c.number);
            i32(d, c.text ? 2 : 1);
            i32(d, value_size);
            i32(d, rows);
            i32(d, 28);
            const int64_t size = c.text ? 0 : 8;
            // These seven integers are the 28 bytes announced just before. The row count comes
            // from the stream, not from the column's vectors, so the caller has to supply as many
            // values as rows.
            for (int64_t v : {int64_t{rows}, int64_t{c.missing}, size, int64_t{0}, size, int64_t{0}, int64_t{0}})
                i32(d, v);
            counted(d, c.name);
            counted(d, c.label);
            d += c.format;
            std::string values;
            if (c.text) {
                for (const std::string &t : c.texts) {
                    i32(values, c.slot);
                    std::string slot = t;
                    // Resizing both pads and cuts, and the last byte then becomes NUL, so a slot
                    // of 8 holds at most 7 bytes of text. "ab" in a slot of 5 with blank padding
                    // gives a, b, two blanks, NUL. The slot must be at least 1, because back()
                    // needs a character.
                    slot.resize(c.slot, c.pad);
                    slot.back() = '\0';
                    values += slot;
                }
            } else {
                for (double x : c.numbers) f64(values, x);
            }
            // record() doesn't fit here, because the third field must point past the description
            // to the values. A numeric column "C1" with no label and numeric_format() has 105
            // description bytes: the offset is 117, and with 3 rows the length is 141.
            std::string r;
            i32(r, 3);
            i32(r, 12 + static_cast<int64_t>(d.size() + values.size()));
            i32(r, 12 + static_cast<int64_t>(d.size()));
            s += r + d + values;
        }
        return s;
    }
};

// Reads the clock at the call, so it equals a written date only if both fall on the same local
// day.
inline std::string local_date_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[32];
    return std::string(day, std::strftime(day, sizeof day, "%d/%m/%Y", &local));
}

// The names of the root's children and the bytes of its stream "Worksheet" ("" when the file
// is no compound file or lacks the stream).
struct WrittenWorksheet {
    std::vector<std::u16string> names;
    std::string stream;
};

// Each step that fails leaves the result as filled so far: with no root both fields stay empty,
// while a missing stream still leaves the names for the test to look at.
inline WrittenWorksheet read_written_worksheet(const std::string &path) {
    WrittenWorksheet w;
    CompoundRoot *root = nullptr;
    if (cfb_open_root_file(path.c_str(), 0, &root) != kCfbOk) return w;
    CompoundStorage *storage = nullptr;
    CompoundEntry *entries = nullptr;
    uint32_t count = 0;
    if (cfb_root_storage(root, &storage) == kCfbOk && cfb_list_storage(storage, &entries, &count) == kCfbOk) {
        // The names are copied with their explicit unit counts before the listing that holds them
        // is freed.
        for (uint32_t i = 0; i < count; ++i) w.names.emplace_back(entries[i].name, entries[i].name_units);
        cfb_free_listing(entries, count);
        CompoundStream *stream = nullptr;
        if (cfb_open_stream(storage, u"Worksheet", &stream) == kCfbOk) {
            w.stream.resize(cfb_stream_size(stream));
            // n goes in as the buffer size and comes back as the number of bytes read, to which
            // the string is then cut.
            uint32_t n = static_cast<uint32_t>(w.stream.size());
            cfb_stream_read(stream, w.stream.data(), &n);
            w.stream.resize(n);
            cfb_close_stream(stream);
        }
    }
    cfb_close_root(&root);
    return w;
}

}  // namespace kr::test
