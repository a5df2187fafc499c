// RK values of the Excel 97 writer (the worked table, and random values that must read back
// exactly whenever an RK value is chosen) and sheet names made from output paths.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>

#include "formats/sheets_db/xls_layout.h"
#include "formats/sheets_db/xls_write_common.h"

namespace kr {
namespace {

// An RK value keeps two flags in its low bits: 1 for a value stored times 100, 2 for an integer in
// the upper 30 bits. Thus 1.23 is the high word of 123.0, 0x405EC000, plus 1, and 12345.67 is
// 1234567 * 4 + 3. 0.07 is refused because 0.07 * 100 comes out slightly above 7.
TEST(XlsRk, WorkedTable) {
    struct Case {
        double v;
        bool rk;
        uint32_t value;
    };
    const Case cases[] = {
        {5.0, true, 0x40140000},        {0.5, true, 0x3FE00000},     {123456789.0, true, 0x1D6F3456},
        {1.23, true, 0x405EC001},       {1.0 / 3.0, false, 0},       {0.07, false, 0},
        {-7.0, true, 0xC01C0000},  // a zero low word: step 1 before the integer form
        {-0.0, true, 0x80000000},
        {-123456789.0, true, static_cast<uint32_t>(-123456789 * 4 + 2)},
        {536870912.5, false, 0},
        {12345.67, true, static_cast<uint32_t>(1234567 * 4 + 3)},
    };
    for (const Case &c : cases) {
        uint32_t rk = 0;
        EXPECT_EQ(xls_rk_encode(c.v, &rk), c.rk) << c.v;
        if (c.rk) {
            EXPECT_EQ(rk, c.value) << c.v;
        }
    }
}

TEST(XlsRk, ChosenValuesReadBackExactly) {
    // The fixed seed gives the same values in each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    int chosen = 0;
    for (int i = 0; i < 200000; ++i) {
        double v;
        // Four kinds in turn: arbitrary bit patterns, hundredths from -10,000,000 to 10,000,000,
        // 32-bit integers, and 12-bit numbers scaled by powers of two.
        switch (i % 4) {
            case 0: v = std::bit_cast<double>(random()); break;
            case 1: v = static_cast<double>(static_cast<int64_t>(random() % 2000000001) - 1000000000) / 100.0; break;
            case 2: v = static_cast<double>(static_cast<int32_t>(random())); break;
            default: v = std::ldexp(static_cast<double>(random() % 4096), static_cast<int>(random() % 64) - 32); break;
        }
        uint32_t rk = 0;
        if (!xls_rk_encode(v, &rk)) continue;
        ++chosen;
        // Bits are compared, not doubles, so that -0.0 read back as 0.0 would fail.
        ASSERT_EQ(std::bit_cast<uint64_t>(xls::rk_value(rk)), std::bit_cast<uint64_t>(v)) << v;
    }
    // Each kind supplies 50,000 values, so one kind alone cannot pass this.
    EXPECT_GT(chosen, 50000);
}

TEST(XlsSheetName, FromTheOutputPath) {
    // Replacement works on bytes: the two UTF-8 bytes of one letter become two underscores. An
    // apostrophe is replaced at either end but kept inside, and a name with nothing before its
    // extension becomes sheet1.
    const std::pair<const char *, const char *> cases[] = {
        {"C:\\data\\survey 2020.xls", "survey 2020"},
        {"/tmp/a[1].xls", "a_1_"},
        {"/tmp/[1]", "_1_"},
        {"/tmp/.xls", "sheet1"},
        {"what?:*.xls", "what___"},
        {"/d/Zo\xC3\xAB.xls", "Zo__"},
        {"/d/a_sheet_name_much_longer_than_excel_allows.xls", "a_sheet_name_much_longer_than_e"},
        {"/d/'quoted'.xls", "_quoted_"},
        {"/d/it's.xls", "it's"},
        {"/d/'.xls", "_"},
    };
    for (const auto &[path, name] : cases) {
        char out[kXlsSheetNameMax + 1];
        xls_sheet_name(path, out);
        EXPECT_STREQ(out, name) << path;
    }
}

}  // namespace
}  // namespace kr
