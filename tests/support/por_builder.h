// Builds SPSS portable files as text for the reader's tests: the header, records made of
// base-30 integers, numbers given as their text, and strings; then the stream cut into lines of
// 80 characters with CR LF, with LF alone, or with the trailing blanks of each line stripped.
#pragma once

#include <cstdint>
#include <string>

namespace kr::test {

class PorBuilder {
  public:
    enum class Lines { crlf, lf, stripped_crlf, stripped_lf, none };

    // The header as PSPP writes it; `prefix` goes first (a shifted or foreign start).
    explicit PorBuilder(const std::string &prefix = "") {
        stream_ = prefix;
        for (int i = 0; i < 5; ++i) stream_ += pad("ASCII SPSS PORT FILE", 40);
        std::string table(256, '0');
        const std::string used = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz .<(+|&[]!$*);^-/|,%_>?`:$@'=\"";
        table.replace(64, used.size(), used);
        stream_ += table;
        stream_ += "SPSSPORTA";
        str("20261227").str("123456");
    }

    static std::string pad(const std::string &s, size_t n) { return s + std::string(n > s.size() ? n - s.size() : 0, ' '); }

    // The base-30 text of an integer with its '/'.
    static std::string b30(int64_t v) {
        std::string digits;
        uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        do {
            const int d = static_cast<int>(m % 30);
            digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
            m /= 30;
        } while (m > 0);
        return (v < 0 ? "-" : "") + digits + "/";
    }

    PorBuilder &raw(const std::string &text) {
        stream_ += text;
        return *this;
    }
    PorBuilder &tag(char c) { return raw(std::string(1, c)); }
    PorBuilder &integer(int64_t v) { return raw(b30(v)); }
    PorBuilder &str(const std::string &s) { return integer(static_cast<int64_t>(s.size())).raw(s); }

    // Records.
    PorBuilder &product(const std::string &s = "TEST") { return tag('1').str(s); }
    PorBuilder &count(int64_t n) { return tag('4').integer(n); }
    PorBuilder &precision(int64_t n = 11) { return tag('5').integer(n); }
    // A numeric variable with its write format (type, width, decimals) as print format too.
    PorBuilder &number(const std::string &name, int type = 5, int width = 8, int decimals = 2) {
        tag('7').integer(0).str(name);
        for (int i = 0; i < 2; ++i) integer(type).integer(width).integer(decimals);
        return *this;
    }
    PorBuilder &string(const std::string &name, int width) {
        tag('7').integer(width).str(name);
        for (int i = 0; i < 2; ++i) integer(1).integer(width).integer(0);
        return *this;
    }
    PorBuilder &data() { return tag('F'); }
    PorBuilder &end() { return tag('Z'); }

    const std::string &stream() const { return stream_; }

    // The stream as a file. The last line is filled with 'Z' unless lines is `none`.
    std::string build(Lines lines = Lines::crlf) const {
        if (lines == Lines::none) return stream_;
        std::string s = stream_;
        if (s.size() % 80 != 0) s += std::string(80 - s.size() % 80, 'Z');
        const bool lf = lines == Lines::lf || lines == Lines::stripped_lf;
        const bool strip = lines == Lines::stripped_crlf || lines == Lines::stripped_lf;
        std::string out;
        for (size_t at = 0; at < s.size(); at += 80) {
            std::string line = s.substr(at, 80);
            if (strip)
                while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line;
            out += lf ? "\n" : "\r\n";
        }
        return out;
    }

  private:
    std::string stream_;
};

}  // namespace kr::test
