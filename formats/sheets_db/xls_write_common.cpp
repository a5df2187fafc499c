// RK values (BIFF's 30-bit cell numbers) and sheet names of the Excel 97 writer.
#include "formats/sheets_db/xls_write_common.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "formats/sheets_db/xls_layout.h"

namespace kr {

namespace {

constexpr double kRkIntegerLimit = 536870912.0;  // 2^29: the 30-bit signed range

// The candidate of the four steps, before the check that it decodes to v.
bool rk_candidate(double v, uint32_t *rk) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    if ((bits & 0xFFFFFFFFu) == 0 && ((bits >> 32) & 3u) == 0) {
        *rk = static_cast<uint32_t>(bits >> 32);
        return true;
    }
    if (std::nearbyint(v) == v && v >= -kRkIntegerLimit && v <= kRkIntegerLimit) {
        *rk = static_cast<uint32_t>(static_cast<int32_t>(v) * 4 + 2);
        return v < kRkIntegerLimit;  // 2^29 itself has no 30-bit form
    }
    const double p = v * 100.0;
    bits = std::bit_cast<uint64_t>(p);
    if ((bits & 0xFFFFFFFFu) != 0) ++bits;
    if ((bits & 0xFFFFFFFFu) == 0 && ((bits >> 32) & 3u) == 0) {
        *rk = static_cast<uint32_t>(bits >> 32) | 1u;
        return true;
    }
    if (std::nearbyint(p) == p && p >= -kRkIntegerLimit && p < kRkIntegerLimit) {
        *rk = static_cast<uint32_t>(static_cast<int32_t>(p) * 4 + 3);
        return true;
    }
    return false;
}

bool unsafe_in_name(unsigned char c) {
    return c < 0x20 || c > 0x7E || std::strchr("/\\*[]:?", c) != nullptr;
}

}  // namespace

bool xls_rk_encode(double v, uint32_t *rk) {
    uint32_t candidate = 0;
    if (!std::isfinite(v) || !rk_candidate(v, &candidate)) return false;
    // Only an RK value that reads back as the very same double is used.
    if (std::bit_cast<uint64_t>(xls::rk_value(candidate)) != std::bit_cast<uint64_t>(v)) return false;
    *rk = candidate;
    return true;
}

void xls_sheet_name(const char *path, char *out) {
    const char *base = path != nullptr ? path : "";
    for (const char *p = base; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    size_t n = std::strlen(base);
    if (const char *dot = std::strrchr(base, '.')) n = static_cast<size_t>(dot - base);
    if (n == 0) {
        base = "sheet1";
        n = 6;
    }
    if (n > kXlsSheetNameMax) n = kXlsSheetNameMax;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(base[i]);
        out[i] = unsafe_in_name(c) ? '_' : static_cast<char>(c);
    }
    // Excel refuses a sheet name that begins or ends with an apostrophe.
    if (out[0] == '\'') out[0] = '_';
    if (out[n - 1] == '\'') out[n - 1] = '_';
    out[n] = '\0';
}

}  // namespace kr
