// Writes a MATLAB table of ROWS x 20 columns with the tests' builder for bench/mat_to_csv.sh:
// thirteen double columns, three categorical columns, two cell columns of texts and two string
// columns, laid out as MATLAB saves a table (uncompressed, little-endian).
//   mat_table OUT ROWS
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/mat_table_builder.h"

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const int32_t rows = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
    using namespace kr::test;
    // The column loops only gather encoded bytes and names; nothing reaches the disk before the
    // last statement, so the whole table is held in memory.
    const MatBuilder b(false);
    const MatValues mv{b};
    McosObjects o(b, 4);
    std::vector<std::string> columns;
    std::vector<std::u16string> names;
    for (int c = 0; c < 13; ++c) {
        std::vector<double> v(static_cast<size_t>(rows));
        // The product is taken in 64 bits because 32 would overflow from r = 271182 on. Dividing
        // by 7.0 leaves long fractions: row 1 of the first column is 7919 / 7.0 = 1131.2857...,
        // and every value stays below 142858.
        for (int32_t r = 0; r < rows; ++r) v[static_cast<size_t>(r)] = static_cast<double>((int64_t{r} * 7919 + c * 104729) % 1000003) / 7.0;
        columns.push_back(b.matrix("", rows, 1, v));
        names.push_back(u"d" + std::u16string(1, static_cast<char16_t>(u'a' + c)));
    }
    for (int c = 0; c < 3; ++c) {
        std::vector<uint8_t> codes(static_cast<size_t>(rows));
        // Each column starts one code later than the one before: row 0 holds 0, 1 and 2 in the
        // three columns, and the codes repeat every five rows.
        for (int32_t r = 0; r < rows; ++r) codes[static_cast<size_t>(r)] = static_cast<uint8_t>((r + c) % 5);
        const uint32_t cat = o.object("categorical",
                                      {{"codes", b.array(9, {rows, 1}, "", b.values<uint8_t>(2, codes))},
                                       {"categoryNames", mv.texts({u"none", u"low", u"mid", u"high", u"top"}, false)}},
                                      false);
        columns.push_back(o.ref(cat));
        names.push_back(u"g" + std::u16string(1, static_cast<char16_t>(u'a' + c)));
    }
    for (int c = 0; c < 2; ++c) {
        std::string body;
        for (int32_t r = 0; r < rows; ++r) {
            const std::string t = "row " + std::to_string(r % 9973);
            // The encoded texts stand back to back, one per row, to match the {rows, 1} given to
            // the array below. Texts repeat after 9973 rows.
            body += mv.text(std::u16string(t.begin(), t.end()));
        }
        columns.push_back(b.array(1, {rows, 1}, "", body));
        names.push_back(u"t" + std::u16string(1, static_cast<char16_t>(u'a' + c)));
    }
    for (int c = 0; c < 2; ++c) {
        std::vector<std::u16string> texts(static_cast<size_t>(rows));
        for (int32_t r = 0; r < rows; ++r) {
            const std::string t = "string " + std::to_string((r * 31 + c) % 100000);
            texts[static_cast<size_t>(r)] = std::u16string(t.begin(), t.end());
        }
        // Unlike the cell columns, a string column is one object that holds the texts of all rows.
        columns.push_back(o.ref(o.object("string", {{"any", mv.strings(texts)}}, true)));
        names.push_back(u"s" + std::u16string(1, static_cast<char16_t>(u'a' + c)));
    }
    // Made last because its data cell takes the finished bytes of the columns. The two 20s must
    // equal the sum of the loops, 13 + 3 + 2 + 2.
    const uint32_t t = o.object("table",
                                {{"data", mv.cell(1, 20, columns)},
                                 {"ndims", mv.num(2)},
                                 {"nrows", mv.num(rows)},
                                 {"rownames", mv.cell(0, 0, {})},
                                 {"nvars", mv.num(20)},
                                 {"varnames", mv.texts(names)},
                                 {"props", mv.structure({{"Description", mv.text(u"bench")}})}},
                                false);
    // The variable "t" is only a reference to the table object; the objects themselves follow in
    // the subsystem.
    std::ofstream(argv[1], std::ios::binary) << b.header() + b.reference("t", "table", t, o.class_of(t)) + b.subsystem(o.m);
    return 0;
}
