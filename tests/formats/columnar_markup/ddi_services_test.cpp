/*
 * Calls the identifier generator repeatedly, checking each text's layout and collecting the texts
 * in a set to prove them distinct.
 */
#include "formats/columnar_markup/ddi_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace kr {
namespace {

// Identifiers are 36 characters, 8-4-4-4-12 lower-case hexadecimal digits, version 4, variant 10,
// and a fresh one every call.
TEST(DdiMakeUuid, WritesDistinctVersionFourTexts) {
    std::set<std::string> seen;
    for (int round = 0; round < 64; ++round) {
        char buffer[37];
        // Non-zero filler, so the length of 36 holds only if the call itself writes the terminator
        // at buffer[36].
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(ddi_make_uuid(buffer), 0);
        const std::string text(buffer);
        ASSERT_EQ(text.size(), 36u);
        for (size_t i = 0; i < text.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(text[i], '-');
            } else {
                EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))
                    << text;
            }
        }
        EXPECT_EQ(text[14], '4');
        // The top two bits of this digit are binary 10, which leaves 1000 to 1011, or 8 to b.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace kr
