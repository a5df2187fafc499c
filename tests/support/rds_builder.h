// Builds R serialization streams for tests, in the XDR, ASCII or native form: the single-object
// and workspace prefixes, the header and items written one call at a time.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kr::test {

// The bytes as one gzip member.
inline std::string gzip_bytes(const std::string &raw) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(raw.size() + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The bytes as one bzip2 stream (save(compress = "bzip2")).
inline std::string bzip2_bytes(const std::string &raw) {
    std::string out(raw.size() + raw.size() / 100 + 1024, '\0');
    unsigned length = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char *>(raw.data()), static_cast<unsigned>(raw.size()), 9,
                             0, 0);
    out.resize(length);
    return out;
}

// The bytes as one xz stream (save(compress = "xz")).
inline std::string xz_bytes(const std::string &raw) {
    std::string out(lzma_stream_buffer_bound(raw.size()), '\0');
    size_t length = 0;
    lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t *>(raw.data()), raw.size(),
                            reinterpret_cast<uint8_t *>(out.data()), &length, out.size());
    out.resize(length);
    return out;
}

// R's NA_real_ (a NaN with the low word 1954), as R writes it.
inline double r_na_real() {
    const uint64_t bits = 0x7FF00000000007A2ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

class RdsBuilder {
  public:
    enum class Form { xdr, ascii, native };
    explicit RdsBuilder(Form form = Form::xdr) : form_(form) {}

    std::string bytes;

    // "X\n" / "A\n" / "B\n" and the header of a single object.
    RdsBuilder &object_header(int version = 3, const std::string &encoding = "UTF-8") {
        bytes += form_ == Form::ascii ? "A\n" : form_ == Form::native ? "B\n" : "X\n";
        return header(version, encoding);
    }
    // The magic and format line of a workspace and the header.
    RdsBuilder &workspace_header(int version = 3, const std::string &encoding = "UTF-8") {
        if (form_ == Form::ascii) bytes += version == 3 ? "RDA3\nA\n" : "RDA2\nA\n";
        else if (form_ == Form::native) bytes += "RDX2\nB\n";
        else bytes += version == 3 ? "RDX3\nX\n" : "RDX2\nX\n";
        return header(version, encoding);
    }
    RdsBuilder &header(int version, const std::string &encoding) {
        i(version).i(0x040202).i(0x020300);
        if (version == 3) {
            i(static_cast<int32_t>(encoding.size()));
            if (form_ == Form::ascii) bytes += encoding + "\n";
            else bytes += encoding;
        }
        return *this;
    }

    RdsBuilder &i(int32_t v) {
        if (form_ == Form::ascii) {
            if (v == INT_MIN) bytes += "NA\n";
            else bytes += std::to_string(v) + "\n";
        } else {
            unsigned char b[4];
            for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * (3 - k)));
            if (form_ == Form::native) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
            bytes.append(reinterpret_cast<char *>(b), 4);
        }
        return *this;
    }
    RdsBuilder &d(double v) {
        if (form_ == Form::ascii) {
            char text[40];
            if (std::isnan(v)) std::snprintf(text, sizeof text, "NA");
            else if (std::isinf(v)) std::snprintf(text, sizeof text, v > 0 ? "Inf" : "-Inf");
            else std::snprintf(text, sizeof text, "%.16g", v);
            bytes += std::string(text) + "\n";
        } else {
            uint64_t bits;
            std::memcpy(&bits, &v, 8);
            unsigned char b[8];
            for (int k = 0; k < 8; ++k)
                b[k] = static_cast<unsigned char>(bits >> (8 * (form_ == Form::native ? k : 7 - k)));
            bytes.append(reinterpret_cast<char *>(b), 8);
        }
        return *this;
    }
    // Raw text into the stream (ASCII words, hand-made escapes).
    RdsBuilder &word(const std::string &text) {
        bytes += text + "\n";
        return *this;
    }

    // A flags word: type, has-attributes, has-tag, levels.
    RdsBuilder &flags(int type, bool attributes = false, bool tag = false, int levels = 0, bool object = false) {
        return i(type | (object ? 1 << 8 : 0) | (attributes ? 1 << 9 : 0) | (tag ? 1 << 10 : 0) | levels << 12);
    }
    RdsBuilder &nil() { return i(254); }

    // A character string with encoding levels (UTF-8 by default; 0 for the native encoding).
    RdsBuilder &str(const std::string &text, int levels = 8) {
        flags(9, false, false, levels);
        i(static_cast<int32_t>(text.size()));
        if (form_ == Form::ascii) {
            std::string escaped;
            for (unsigned char c : text) {
                if (c <= 32 || c >= 127 || c == '\\' || c == '"') {
                    char o[8];
                    std::snprintf(o, sizeof o, "\\%03o", c);
                    escaped += o;
                } else {
                    escaped += static_cast<char>(c);
                }
            }
            bytes += escaped + "\n";
        } else {
            bytes += text;
        }
        return *this;
    }
    RdsBuilder &na_string() { return flags(9).i(-1); }
    // A symbol: flags 1 and its name (a first use; later uses go through ref()).
    RdsBuilder &sym(const std::string &name) { return flags(1).str(name, 64); }
    RdsBuilder &ref(int index) { return i(255 | index << 8); }

    RdsBuilder &ints(const std::vector<int32_t> &v, bool attributes = false, int type = 13) {
        flags(type, attributes).i(static_cast<int32_t>(v.size()));
        for (int32_t x : v) i(x);
        return *this;
    }
    RdsBuilder &reals(const std::vector<double> &v, bool attributes = false) {
        flags(14, attributes).i(static_cast<int32_t>(v.size()));
        for (double x : v) d(x);
        return *this;
    }
    RdsBuilder &strings(const std::vector<std::string> &v, bool attributes = false) {
        flags(16, attributes).i(static_cast<int32_t>(v.size()));
        for (const auto &s : v) str(s);
        return *this;
    }
    // One attribute cell: flags 2 with a tag; the value follows; then the next cell or nil().
    RdsBuilder &attribute(const std::string &name) { return flags(2, false, true).sym(name); }
    RdsBuilder &attribute_ref(int symbol) { return flags(2, false, true).ref(symbol); }
    // The class attribute as the last cell of an attribute list.
    RdsBuilder &class_attribute(const std::vector<std::string> &classes) {
        attribute("class");
        strings(classes);
        return nil();
    }

  private:
    Form form_;
};

}  // namespace kr::test
