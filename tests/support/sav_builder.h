// Builds SPSS system files in memory from a readable description, for the reader's tests and the
// fuzz seeds: variables (numbers, strings, very long strings), value labels, documents, extension
// records and cases, in either byte order, plain, bytecode-compressed or in zlib blocks.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kr::test {

struct SavValue {
    std::variant<double, std::string> v;
    SavValue(double d) : v(d) {}
    SavValue(int i) : v(static_cast<double>(i)) {}
    SavValue(const char *s) : v(std::string(s)) {}
    SavValue(std::string s) : v(std::move(s)) {}
    bool is_text() const { return v.index() == 1; }
};

// The system-missing value as files store it.
double sav_sysmis();

struct SavBuilder {
    enum Compression { kNone = 0, kBytecode = 1, kZlib = 2 };

    bool big_endian = false;
    Compression compression = kNone;
    int32_t case_count = -2;  // -2: the number of cases given; other values are written as they are
    bool end_code = true;     // bytecode: 252 after the last case
    int32_t zlib_block_size = 0x3FF000;
    std::string product = "@(#) SPSS DATA FILE test builder";
    std::string file_label;

    struct Var {
        std::string name;  // the short name (8 bytes at most)
        int32_t width = 0; // 0 numeric, else bytes; above 255 a very long string
        int format_type = 5, format_width = 8, format_decimals = 2;
        std::string label;
        int32_t missing_count = 0;             // 0..3, -2 range, -3 range plus one
        std::vector<SavValue> missing;         // numbers, or 8-byte texts for strings
        std::string long_name;                 // written in subtype 13 when set
    };
    std::vector<Var> vars;

    struct LabelSet {
        std::vector<std::pair<SavValue, std::string>> labels;
        std::vector<int> variables;  // indexes into vars
    };
    std::vector<LabelSet> label_sets;
    std::vector<std::string> documents;

    struct Extension {
        int32_t subtype, size, count;
        std::string bytes;
    };
    std::vector<Extension> extensions;  // written after the automatic ones
    std::vector<Extension> early_extensions;  // written before subtypes 13 and 14, where SPSS puts subtype 11
    int32_t version_major = 0;          // >0: a machine-integer record with this version
    int32_t code_page = 65001;
    std::string encoding;               // non-empty: a subtype-20 record
    bool write_long_names = true;       // subtype 13 when any variable has a long name
    std::string very_long_text;         // non-empty: replaces the subtype-14 text made from vars

    std::vector<std::vector<SavValue>> cases;

    // Helpers that add a variable and return it (valid until the next one is added).
    Var &numeric(const std::string &name, int format_type = 5, int width = 8, int decimals = 2);
    Var &string(const std::string &name, int32_t width);

    // Text of subtype 18 or 21 records and the like are given raw through `extensions`; these
    // helpers encode integers in the file's order for hand-made records.
    std::string i32(int32_t v) const;

    std::string build() const;

    // The number of 8-byte units of the file's dictionary (segments included).
    int32_t units_of(int index) const;
};

}  // namespace kr::test
