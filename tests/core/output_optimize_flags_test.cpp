// The pre-pass flags of an output format, as callers of the C interface learn them.
#include <gtest/gtest.h>

#include "core/optimize.h"
#include "formats/registry.h"
#include "korrapin.h"

namespace kr {
namespace {

TEST(OutputOptimizeFlags, AnswerTheWriterRowsFlags) {
    EXPECT_EQ(KR_OutputOptimizeFlags(18), 0);   // delimited text: no pass
    EXPECT_EQ(KR_OutputOptimizeFlags(22), 0);   // SPSS
    EXPECT_EQ(KR_OutputOptimizeFlags(70), -1);  // EViews 6-8 is only read
    for (int id : {-1, kFormatIdLimit, 100000}) EXPECT_EQ(KR_OutputOptimizeFlags(id), -1) << id;

    FormatOps row = format_ops(90);
    row.writer.writable = true;
    row.writer.prepass_flags = kOptimizeFloatTest | kOptimizeMeasureWidths;
    format_ops_override_for_testing(90, &row);
    EXPECT_EQ(KR_OutputOptimizeFlags(90), 5);
    format_ops_override_for_testing(90, nullptr);
}

}  // namespace
}  // namespace kr
