// IBM doubles cut out of a SAS transport file that R haven writes, compared with the values haven
// reads back from the same file, and our IBM encoding of those values compared with haven's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/foreign_float.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

namespace fs = std::filesystem;

// One numeric column: fixed edge values, tagged missing values and random doubles across the
// IBM range. (The top of the range stays out: haven writes 2^252 - 2^207 as its overflow pattern
// 7F FF FF FF FF FF FF FF and reads that back as infinity.) For every row the script prints haven's reading as C99 hexadecimal (exact) or the
// missing value's tag (empty for the plain "."), one row per line.
const char kScript[] = R"R(
library(haven)
set.seed(20261226)
n <- 400
random <- (runif(n) * 2 - 1) * 10^runif(n, -70, 70)
x <- c(1, -118.625, 0.5, 0.1, 1/3, -2, 16, 2^-260, -2^-260, pi, 1e-78, 123456789,
       NA, tagged_na("A"), tagged_na("M"), tagged_na("Z"), tagged_na("_"), random)
write_xpt(data.frame(x = x), file.path(Sys.getenv("KR_OUT"), "numbers.xpt"), version = 5)
y <- read_xpt(file.path(Sys.getenv("KR_OUT"), "numbers.xpt"))$x
tag <- na_tag(y)
out <- ifelse(is.na(y), paste0("NA ", ifelse(is.na(tag), "", toupper(tag))), sprintf("%a", y))
writeLines(out, file.path(Sys.getenv("KR_OUT"), "values.txt"))
)R";

using kr::test::read_file_bytes;

TEST(SasTransportOracle, HavenNumbersConvertToTheValuesHavenReads) {
    kr::test::TempDir dir;
    const fs::path script = fs::path(dir.path()) / "write.R";
    std::ofstream(script) << kScript;
    const std::string command =
        "KR_OUT='" + dir.path() + "' Rscript --vanilla '" + script.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "R with haven is needed: " << command;

    const std::vector<uint8_t> file = read_file_bytes(fs::path(dir.path()) / "numbers.xpt");
    std::vector<std::string> expected;
    {
        std::ifstream in(fs::path(dir.path()) / "values.txt");
        for (std::string line; std::getline(in, line);) expected.push_back(line);
    }
    ASSERT_EQ(expected.size(), 417u);

    // The observations start at the 80-byte record after the OBS header record; one variable
    // of 8 bytes gives one IBM double per row.
    const char marker[] = "HEADER RECORD*******OBS     HEADER RECORD!!!!!!!";
    auto at = std::search(file.begin(), file.end(), marker, marker + std::strlen(marker));
    ASSERT_NE(at, file.end());
    const size_t data = static_cast<size_t>(at - file.begin()) + 80;
    ASSERT_GE(file.size(), data + 8 * expected.size());

    for (size_t i = 0; i < expected.size(); ++i) {
        const uint8_t *ibm = file.data() + data + 8 * i;
        uint8_t field[8], native[8];
        std::memcpy(field, ibm, 8);
        ASSERT_EQ(fp_convert_double(field, kFloatIbm, native, kFloatNative), 0);
        const double ours = get_f64_le(native);
        const std::string &want = expected[i];
        if (want.rfind("NA", 0) == 0) {
            const uint8_t code = want.size() > 3 ? static_cast<uint8_t>(want[3]) : '.';
            EXPECT_TRUE(std::isnan(ours)) << "row " << i;
            EXPECT_EQ(ibm[0], code) << "row " << i;
            EXPECT_EQ(native[5], static_cast<uint8_t>(~code)) << "row " << i;
        } else {
            EXPECT_EQ(ours, std::strtod(want.c_str(), nullptr)) << "row " << i << " haven: " << want;
        }
        // Our IBM form of the value must be the bytes haven wrote.
        uint8_t back[8];
        ASSERT_EQ(fp_convert_double(native, kFloatNative, back, kFloatIbm), 0);
        EXPECT_EQ(std::memcmp(back, ibm, 8), 0) << "row " << i;
    }
}

}  // namespace
}  // namespace kr
