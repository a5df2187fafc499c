#include "formats/registry.h"

#include <gtest/gtest.h>

namespace kr {
namespace {

TEST(FormatOpsTable, IdsOutsideTheTableHaveNoRoutines) {
    for (int id : {-1, kFormatIdLimit, 1 << 30}) {
        const FormatOps &ops = format_ops(id);
        EXPECT_EQ(ops.reader.read_dict, nullptr);
        EXPECT_EQ(ops.writer.open, nullptr);
        EXPECT_EQ(ops.flags, 0u);
    }
}

TEST(FormatOpsTable, PerIdFlags) {
    EXPECT_TRUE(format_ops(54).has(kFormatWorksheet));
    EXPECT_TRUE(format_ops(24).has(kFormatDatabase));
    EXPECT_TRUE(format_ops(91).has(kFormatHasMembers));
    EXPECT_TRUE(format_ops(71).has(kFormatNeedsCaseCount));
    EXPECT_FALSE(format_ops(22).has(kFormatHasMembers));
    EXPECT_FALSE(format_ops(21).has(kFormatHasMembers));  // SigmaPlot counts members but does not offer them
}

}  // namespace
}  // namespace kr
