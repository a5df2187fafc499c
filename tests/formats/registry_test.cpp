/*
 * Looks up format operations by id, in and out of range, and checks flag bits of a few ids. A
 * second group puts counting objects into the state slots of a transfer and watches the count to
 * see when each object is destroyed.
 */
#include "formats/registry.h"

#include <gtest/gtest.h>

#include "core/module_state.h"
#include "korrapin.h"

namespace kr {
namespace {

TEST(FormatOpsTable, IdsOutsideTheTableHaveNoRoutines) {
    // One id below the range, the first past its end and one far beyond; each must still give a
    // usable entry, with null routines and no flags.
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

namespace kr {
namespace {

// The counter belongs to the caller and must outlive the state, since the destructor writes to it.
struct CountingState : ModuleState {
    explicit CountingState(int *alive) : alive(alive) { ++*alive; }
    ~CountingState() override { --*alive; }
    int *alive;
    int records = 0;
};

TEST(ModuleState, SlotOwnsTheStateUntilTheTransferIsReleased) {
    int alive = 0;
    int h = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(h);
    EXPECT_EQ(state_as<CountingState>(env->transfer.input_state), nullptr);
    CountingState &s = make_state<CountingState>(env->transfer.input_state, &alive);
    s.records = 3;
    EXPECT_EQ(state_as<CountingState>(env->transfer.input_state)->records, 3);
    make_state<CountingState>(env->transfer.output_state, &alive);
    EXPECT_EQ(alive, 2);
    // One is built and one destroyed, so the count stays 2; s refers to the destroyed one from
    // here on.
    make_state<CountingState>(env->transfer.input_state, &alive);  // replaces the earlier state
    EXPECT_EQ(alive, 2);
    release_transfer(env);
    EXPECT_EQ(alive, 0);
    // Fills the slot again so that closing the environment has a state to destroy.
    make_state<CountingState>(env->transfer.input_state, &alive);
    KR_CloseEnvironment(h);
    EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace kr
