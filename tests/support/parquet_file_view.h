// Reads back a Parquet file as the writer lays it out (one PLAIN data page per column chunk,
// bit-packed definition levels, no repetition levels): the footer as a Thrift tree and every
// column's values with their nulls, through the page headers and the codecs.
#pragma once

#include <snappy.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/file_contents.h"
#include "support/thrift_decode.h"

namespace kr::test {

struct ParquetPage {
    ThriftValue header;
    std::vector<unsigned char> body;  // after decompression
    uint32_t level_length = 0;
    std::vector<unsigned char> level_run;  // the run as stored: header varint and packed bits
    std::vector<int> levels;
    size_t values_at = 0;  // offset of the values in body
};

// A value of a column: absent for a null, else its PLAIN bytes (strings without their length).
using ParquetCell = std::optional<std::string>;

struct ParquetFileView {
    std::vector<unsigned char> bytes;
    ThriftValue meta;
    uint32_t footer_length = 0;
    std::string error;

    static ParquetFileView load(const std::string &path) {
        ParquetFileView v;
        v.bytes = read_file_bytes(path);
        v.parse();
        return v;
    }

    void parse() {
        if (bytes.size() < 12 || std::memcmp(bytes.data(), "PAR1", 4) != 0 ||
            std::memcmp(bytes.data() + bytes.size() - 4, "PAR1", 4) != 0) {
            error = "no PAR1 magic at both ends";
            return;
        }
        const unsigned char *t = bytes.data() + bytes.size() - 8;
        footer_length = static_cast<uint32_t>(t[0] | t[1] << 8 | t[2] << 16 | static_cast<uint32_t>(t[3]) << 24);
        if (footer_length > bytes.size() - 12) {
            error = "footer length too large";
            return;
        }
        ThriftDecoder d(bytes.data() + bytes.size() - 8 - footer_length, footer_length);
        meta = d.read_struct();
        if (!d.ok() || d.consumed() != footer_length) error = "footer does not decode to its length";
    }

    const ThriftValue &row_groups() const { return meta[4]; }
    const ThriftValue &chunk(size_t group, size_t column) const { return meta[4].elements.at(group)[1].elements.at(column); }

    // The page of a column chunk, decompressed by the chunk's codec.
    ParquetPage page(size_t group, size_t column) const {
        ParquetPage p;
        const ThriftValue &md = chunk(group, column)[3];
        const size_t at = static_cast<size_t>(md[9].number);
        ThriftDecoder d(bytes.data() + at, bytes.size() - at);
        p.header = d.read_struct();
        const size_t stored = static_cast<size_t>(p.header[3].number);
        const size_t plain = static_cast<size_t>(p.header[2].number);
        const unsigned char *body = bytes.data() + at + d.consumed();
        switch (md[4].number) {
            case 0: p.body.assign(body, body + stored); break;
            case 1: {
                std::string out;
                snappy::Uncompress(reinterpret_cast<const char *>(body), stored, &out);
                p.body.assign(out.begin(), out.end());
                break;
            }
            case 2: {
                p.body.resize(plain);
                z_stream z{};
                inflateInit2(&z, 31);
                z.next_in = const_cast<unsigned char *>(body);
                z.avail_in = static_cast<uInt>(stored);
                z.next_out = p.body.data();
                z.avail_out = static_cast<uInt>(plain);
                if (inflate(&z, Z_FINISH) != Z_STREAM_END) p.body.clear();
                inflateEnd(&z);
                break;
            }
        }
        if (p.body.size() < 4) return p;
        p.level_length = static_cast<uint32_t>(p.body[0] | p.body[1] << 8 | p.body[2] << 16 | p.body[3] << 24);
        p.level_run.assign(p.body.begin() + 4, p.body.begin() + 4 + p.level_length);
        size_t i = 0;
        uint64_t run = 0;
        for (int shift = 0; i < p.level_run.size(); shift += 7) {
            run |= static_cast<uint64_t>(p.level_run[i] & 0x7F) << shift;
            if ((p.level_run[i++] & 0x80) == 0) break;
        }
        const size_t rows = static_cast<size_t>(p.header[5][1].number);
        for (size_t r = 0; r < rows && i + r / 8 < p.level_run.size(); ++r)
            p.levels.push_back((p.level_run[i + r / 8] >> (r % 8)) & 1);
        p.values_at = 4 + p.level_length;
        return p;
    }

    // Every cell of a column over all row groups; width 0 for length-prefixed strings.
    std::vector<ParquetCell> cells(size_t column, size_t width) const {
        std::vector<ParquetCell> out;
        for (size_t g = 0; g < row_groups().elements.size(); ++g) {
            const ParquetPage p = page(g, column);
            size_t at = p.values_at;
            for (int level : p.levels) {
                if (level == 0) {
                    out.emplace_back();
                    continue;
                }
                size_t n = width;
                if (width == 0) {
                    n = p.body[at] | p.body[at + 1] << 8 | p.body[at + 2] << 16 | p.body[at + 3] << 24;
                    at += 4;
                }
                out.emplace_back(std::string(p.body.begin() + at, p.body.begin() + at + n));
                at += n;
            }
        }
        return out;
    }

    template <class T>
    static T as(const ParquetCell &c) {
        T v{};
        std::memcpy(&v, c->data(), sizeof v);
        return v;
    }
};

}  // namespace kr::test
