// The output record of the fixed-width writers (fixed-column text, dBASE and FoxPro tables, the
// data files of the program and schema outputs): the record being built, its length and the
// switch between the current and the older dBASE layouts. Whoever lays out the columns sets the
// length and sizes the record; the record writer only fills and writes it.
#pragma once

#include <cstdint>
#include <vector>

namespace kr {

struct FixedRecordArea {
    std::vector<char> record;    // record_length + 4 bytes once laid out
    uint32_t record_length = 0;  // the sum of the field widths (dBASE: with the deletion flag)
    uint32_t old_version = 0;    // the older dBASE III layout: narrower number texts
    // dBASE: per variable of the list, the kFieldWarned* warnings given, so that each comes once.
    std::vector<uint8_t> warned;
};

constexpr uint8_t kFieldWarnedRounded = 1;  // a number had more decimals than its field
constexpr uint8_t kFieldWarnedTooWide = 2;  // a number did not fit its field
constexpr uint8_t kFieldWarnedCut = 4;      // a text was longer than its field

}  // namespace kr
