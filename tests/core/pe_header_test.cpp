/*
 * Builds small PE images in memory, one per row of a table, and checks the result code and the
 * machine type that pe_machine_type gives for each.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/platform_checks.h"
#include "platform/file_object.h"
#include "support/pe_image.h"

namespace kr {
namespace {

// The header check over memory buffers, the kind the fuzz target uses.
TEST(PeHeader, ChecksEveryOffsetAgainstTheLength) {
    // The signature takes 4 bytes and the machine field 2. A header at 0x1FA therefore ends
    // exactly at size 0x200 and is accepted, while one at 0x1FB would need 0x201 bytes and gives
    // 205.
    struct Case {
        const char *name;
        test::PeImage image;
        int expected;
        unsigned machine;
    } cases[] = {
        {"x64", {}, 1, 0x8664},
        {"x86", {.machine = 0x14C}, 0, 0x14C},
        {"other machine", {.machine = 0x1C4}, 207, 0x1C4},
        {"no signature", {.signature = false}, 206, 0},
        {"no MZ", {.mz = false}, 204, 0},
        {"empty", {.size = 0}, 204, 0},
        {"header cut", {.size = 63}, 205, 0},
        {"offset past the end", {.pe_offset = 0x7FFFFFFF}, 205, 0},
        {"offset wraps 32 bits", {.pe_offset = 0xFFFFFFFC}, 205, 0},
        {"machine field cut", {.pe_offset = 0x1FB, .size = 0x200}, 205, 0},
        {"header at the very end", {.pe_offset = 0x1FA, .size = 0x200}, 1, 0x8664},
        {"header inside the first 64 bytes", {.pe_offset = 8, .size = 64}, 1, 0x8664},
    };
    for (const Case &c : cases) {
        std::string bytes = test::build_pe(c.image);
        FileObject *f = fobj_open_memory(nullptr, bytes.data(), static_cast<int64_t>(bytes.size()), c.name);
        ASSERT_NE(f, nullptr);
        // Starts at 99 so that the 0 expected in rows without a readable machine field has to be
        // written by the call.
        unsigned machine = 99;
        EXPECT_EQ(pe_machine_type(f, &machine), c.expected) << c.name;
        EXPECT_EQ(machine, c.machine) << c.name;
        fobj_close(f);
    }
}

}  // namespace
}  // namespace kr
