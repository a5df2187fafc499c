// Texts that outgrow their string's width on the way into a system file (windows-1252 text
// becoming UTF-8): they keep the width, are cut before the character the width would split, and
// each string reports its first cut once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korrapin.h"
#include "support/file_contents.h"
#include "support/sav_builder.h"
#include "support/sav_file_view.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

int record_warning(int, const char *text, int, int64_t user) {
    if (std::string(text).rfind("Warning:", 0) == 0)
        reinterpret_cast<std::vector<std::string> *>(user)->push_back(text);
    return 0;
}

TEST(SavWriteCut, LongerTextsKeepTheWidthAndWholeCharactersAndAreReportedOnce) {
    const struct {
        const char *name;
        int32_t width;
        std::vector<std::string> texts;     // windows-1252, one per case
        std::vector<std::string> units;     // the unit written for each case
        const char *warning;                // expected, or nullptr; in the order of the first cuts
    } cases[] = {
        // The euro sign takes three bytes and would be split after its first two.
        {"e", 4, {"ab\x80x", "ab", "\x80\x80"}, {"ab      ", "ab      ", "\xe2\x82\xac     "},
         "Warning:Texts of the variable e are longer than its width of 4 bytes; they are cut (the first in record 1)."},
        // e-acute takes two bytes: the cut falls before it, first in the second case.
        {"w", 4, {"abcd", "caf\xe9", "th\xe9\xe9"}, {"abcd    ", "caf     ", "th\xc3\xa9    "},
         "Warning:Texts of the variable w are longer than its width of 4 bytes; they are cut (the first in record 2)."},
        // Grown but still within the width: as it is, without a warning.
        {"n", 8, {"na\xefve", "x", ""}, {"na\xc3\xafve  ", "x       ", ""}, nullptr},
    };
    test::TempDir dir;
    test::SavBuilder b;
    b.compression = test::SavBuilder::kBytecode;
    b.code_page = 1252;
    b.encoding = "windows-1252";
    for (const auto &c : cases) b.string(c.name, c.width);
    for (size_t r = 0; r < 3; ++r) {
        std::vector<test::SavValue> row;
        for (const auto &c : cases) row.emplace_back(c.texts[r]);
        b.cases.push_back(row);
    }
    const std::string in = dir.file("in.sav"), out = dir.file("out.sav");
    std::ofstream(in, std::ios::binary) << b.build();

    std::vector<std::string> warnings;
    const int h = KR_OpenEnvironment();
    const uint32_t categories[4] = {0, 0, 0xFFFFFFFFu, 0};
    ASSERT_EQ(KR_SetInfoCallback(h, 1, categories, 0, reinterpret_cast<int64_t>(&warnings), record_warning), 0);
    ASSERT_EQ(KR_TransferData(h, 22, in.c_str(), 22, out.c_str()), 3) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);

    const test::SavFileView f(test::read_file_bytes(out));
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.variables.size(), 3u);
    std::vector<std::string> expected_warnings;
    size_t unit = 0;
    for (size_t r = 0; r < 3; ++r) {
        for (const auto &c : cases) {
            ASSERT_LT(unit, f.units.size());
            const auto &u = f.units[unit++];
            EXPECT_EQ(u.code == 254 ? "" : u.raw, c.units[r]) << c.name << " case " << r + 1;
        }
    }
    for (const auto &c : cases)
        if (c.warning != nullptr) expected_warnings.push_back(c.warning);
    EXPECT_EQ(warnings, expected_warnings);
}

}  // namespace
}  // namespace kr
