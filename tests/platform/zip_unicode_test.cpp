/*
 * Tests searching the entries of an in-memory zip archive by name, and mapping UTF-8 text into a
 * buffer that the caller supplies. The zip tests share one fixed set of entries and check two
 * things after a call: its return code and which entry is left current. That position is state
 * inside the handle, so the order of calls within a test matters. The mapping tests take
 * utf8proc's own allocating function as the reference and add the limits of a fixed buffer.
 */
#include "platform/zip_unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "support/zip_builder.h"

namespace kr {
namespace {

using test::MemoryZip;

// The order of entries matters: the tests expect the first match in this order. One name uses a
// backslash, and the last is 300 + 8 = 308 bytes long.
MemoryZip frameset() {
    return MemoryZip(test::build_zip({{"frameset.dtas", "a"},
                                      {"frames/one.dta", "b"},
                                      {"frames\\two.dta", "c"},
                                      {"docProps/core.xml", "d"},
                                      {std::string(300, 'n') + "deep.bin", "e"}}));
}

TEST(ZipSearch, LocatesAnEntryContainingAText) {
    MemoryZip zip = frameset();
    ASSERT_NE(zip.handle, nullptr);
    // The match may lie anywhere in the name, and the 0 starts the search at the first entry.
    EXPECT_EQ(unz_locate_containing(zip.handle, ".xml", 0), kUnzOk);
    EXPECT_EQ(zip.current(), "docProps/core.xml");
    EXPECT_EQ(unz_locate_containing(zip.handle, "dta", 0), kUnzOk);  // the first one that matches
    EXPECT_EQ(zip.current(), "frameset.dtas");
    // Names longer than 255 bytes are searched in full.
    EXPECT_EQ(unz_locate_containing(zip.handle, "deep", 0), kUnzOk);
    EXPECT_EQ(zip.current().size(), 308u);
}

TEST(ZipSearch, FailuresLeaveTheCurrentEntry) {
    MemoryZip zip = frameset();
    // Makes a known entry current, so that a failed search that moved the position would show.
    ASSERT_EQ(unz_locate_containing(zip.handle, "one.dta", 0), kUnzOk);
    EXPECT_EQ(unz_locate_containing(zip.handle, "absent", 0), kUnzEndOfList);
    EXPECT_EQ(zip.current(), "frames/one.dta");
    // The text searched for is limited to 255 bytes, although names may be longer. The last entry
    // does contain 256 n's, so the refusal comes from the length and not from a missing match.
    const std::string long_text(256, 'n');
    EXPECT_EQ(unz_locate_containing(zip.handle, long_text.c_str(), 0), kUnzParamError);
    EXPECT_EQ(unz_locate_containing(zip.handle, std::string(255, 'n').c_str(), 0), kUnzOk);
    EXPECT_EQ(unz_locate_containing(zip.handle, "one.dta", 0), kUnzOk);
    EXPECT_EQ(unz_locate_containing(zip.handle, nullptr, 0), kUnzParamError);
    EXPECT_EQ(unz_locate_containing(nullptr, "x", 0), kUnzParamError);
    EXPECT_EQ(zip.current(), "frames/one.dta");

}

TEST(ZipSearch, WalksTheEntriesContainingAText) {
    MemoryZip zip = frameset();
    std::vector<std::string> found;
    std::string name;
    // 0 starts at the first entry and 1 continues after the current one, so nothing in the loop
    // may move the position.
    for (int rc = unz_find_containing(zip.handle, ".dta", &name, 0); rc == kUnzOk;
         rc = unz_find_containing(zip.handle, ".dta", &name, 1))
        found.push_back(name);
    EXPECT_EQ(found, (std::vector<std::string>{"frameset.dtas", "frames/one.dta", "frames\\two.dta"}));
    EXPECT_EQ(zip.current(), "frames\\two.dta");  // the last match stays current

    // From the last entry there is nothing next.
    ASSERT_EQ(unz_locate_containing(zip.handle, "deep", 0), kUnzOk);
    name = "unchanged";
    // Nearly every name contains "e", so the end of the list here can come only from the position.
    // The output name must stay as it was.
    EXPECT_EQ(unz_find_containing(zip.handle, "e", &name, 1), kUnzEndOfList);
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(zip.current().size(), 308u);
}

TEST(ZipSearch, LocatesWithEitherSeparator) {
    MemoryZip zip = frameset();
    // The last argument picks the separator that a second try converts to: 1 gives "/", 0 gives
    // "\".
    EXPECT_EQ(zip_locate_file_any_sep(zip.handle, "frames/one.dta", 0, 1), kUnzOk);
    EXPECT_EQ(zip.current(), "frames/one.dta");
    EXPECT_EQ(zip_locate_file_any_sep(zip.handle, "frames\\one.dta", 0, 1), kUnzOk);  // "\" to "/"
    EXPECT_EQ(zip.current(), "frames/one.dta");
    EXPECT_EQ(zip_locate_file_any_sep(zip.handle, "frames/two.dta", 0, 0), kUnzOk);  // "/" to "\"
    EXPECT_EQ(zip.current(), "frames\\two.dta");
    // Converting to "/" changes nothing in this name, so the entry stored with a backslash is not
    // found.
    EXPECT_EQ(zip_locate_file_any_sep(zip.handle, "frames/two.dta", 0, 1), kUnzEndOfList);
    EXPECT_EQ(zip_locate_file_any_sep(zip.handle, "FRAMES/ONE.DTA", 2, 1), kUnzOk);  // case-insensitive
    EXPECT_EQ(zip_locate_file_any_sep(zip.handle, "FRAMES/ONE.DTA", 1, 1), kUnzEndOfList);
}

constexpr utf8proc_option_t kCompareOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                                   UTF8PROC_CASEFOLD);

TEST(Utf8Map, NeedsFourBytesPerCodePointPlusOne) {
    // 1 + 4 + 8 + 1024, the values of the four flags.
    static_assert(kCompareOptions == 1037);
    alignas(4) char buffer[64];
    const char *ten = "ABCDEFGHIJ";
    // Ten code points need 10 * 4 + 1 = 41 bytes of working room, though the result takes 11 with
    // its terminator.
    EXPECT_EQ(utf8_map_into(ten, 0, buffer, 40, kCompareOptions), UTF8PROC_ERROR_NOMEM);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(utf8_map_into(ten, 0, buffer, 41, kCompareOptions), 10);
    EXPECT_STREQ(buffer, "abcdefghij");
}

TEST(Utf8Map, MapsLikeUtf8procMap) {
    // Covers a folding that expands, a ligature, a combining accent, a compatibility character,
    // empty text and plain case. The literals are split where a following "e" would be read as
    // part of the hex escape.
    const char *cases[] = {"Stra\xC3\x9F" "e", "\xEF\xAC\x81" "le", "Caf" "e\xCC\x81", "\xE2\x84\xAB", "", "MiXeD"};
    for (const char *text : cases) {
        utf8proc_uint8_t *expected = nullptr;
        // The length of 0 is ignored because the options include UTF8PROC_NULLTERM.
        const utf8proc_ssize_t n =
            utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(text), 0, &expected, kCompareOptions);
        ASSERT_GE(n, 0);
        alignas(4) char buffer[256];
        for (size_t skew : {0, 1, 3}) {  // a caller's buffer need not be aligned
            EXPECT_EQ(utf8_map_into(text, 0, buffer + skew, sizeof buffer - skew, kCompareOptions), n);
            EXPECT_STREQ(buffer + skew, reinterpret_cast<char *>(expected)) << text;
        }
        // utf8proc_map allocates the result with malloc, so the test must free it.
        std::free(expected);
    }
    alignas(4) char buffer[64];
    EXPECT_LT(utf8_map_into("bad \xC3", 0, buffer, sizeof buffer, kCompareOptions), 0);
    // Without UTF8PROC_NULLTERM the length counts, so three of the six bytes are mapped.
    EXPECT_EQ(utf8_map_into("abcdef", 3, buffer, sizeof buffer, UTF8PROC_CASEFOLD), 3);
    EXPECT_STREQ(buffer, "abc");
}

TEST(Utf8Map, AppliesACustomMappingFirst) {
    auto x_to_y = [](utf8proc_int32_t c, void *data) -> utf8proc_int32_t {
        ++*static_cast<int *>(data);
        return c == 'X' ? 'Y' : c;
    };
    int calls = 0;
    alignas(4) char buffer[64];
    EXPECT_EQ(utf8_map_custom_into("aXb", 0, buffer, sizeof buffer, kCompareOptions, x_to_y, &calls), 3);
    // X becomes Y and is then folded to y. Had folding come first, the mapping would have seen x
    // and left it alone.
    EXPECT_STREQ(buffer, "ayb");
    EXPECT_GT(calls, 0);
}

}  // namespace
}  // namespace kr
