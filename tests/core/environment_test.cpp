/*
 * Drives environments through the public handle calls and inspects the records behind them with
 * env_lookup. Handles are slots in the process-wide g_environment_table, and the lowest free slot
 * is reused, so several tests expect handle 0 first and rely on earlier tests having closed what
 * they opened. The OLE state is process-wide too and is copied into environments. The last tests
 * leave files and arenas open on purpose, so that closing has to release them.
 */
#include "core/environment.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "platform/file_object.h"
#include "korrapin.h"

namespace kr {
namespace {

// The OLE state outlives any one environment, so it is reset on both sides of a test; otherwise
// the result would depend on the order of tests.
struct OleTest : testing::Test {
    void SetUp() override { KR_OLE_Init(-3); }
    void TearDown() override { KR_OLE_Init(-3); }
};

TEST_F(OleTest, ModesFollowTheStateMachine) {
    // An unknown mode answers 0 and, as the next lines show, does not get in the way of later
    // switches.
    EXPECT_EQ(KR_OLE_Init(7), 0);
    EXPECT_EQ(KR_OLE_Init(-1), 0);
    EXPECT_EQ(KR_OLE_Init(1), 1);
    EXPECT_EQ(KR_OLE_Init(1), 1);
    EXPECT_EQ(KR_OLE_Init(-1), 0);
    EXPECT_EQ(KR_OLE_Init(2), 1);
    // Mode 0 answers 1 here because the preceding call left the state on.
    EXPECT_EQ(KR_OLE_Init(0), 1);
    EXPECT_EQ(KR_OLE_Init(-2), 0);
    EXPECT_EQ(KR_OLE_Init(-3), 0);
}

TEST_F(OleTest, CopyStopsAtTheFirstFreeSlot) {
    int a = KR_OpenEnvironmentEx(0), b = KR_OpenEnvironmentEx(0), c = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(c, 2);
    // This frees slot 1 between two open environments, the gap the copy is meant to meet.
    ASSERT_EQ(KR_CloseEnvironment(b), 0);
    EXPECT_EQ(KR_OLE_Init(2), 1);
    // The copy walks the slots from 0 and ends at the empty slot 1, so environment 2 keeps its old
    // state.
    EXPECT_EQ(env_lookup(0)->ole_state, 1);
    EXPECT_EQ(env_lookup(2)->ole_state, 0);
    // A new environment copies the process state; KR_OleNoInit sets only its own.
    int d = KR_OpenEnvironmentEx(0);
    // The new environment takes the freed slot 1, which closes the gap.
    EXPECT_EQ(d, 1);
    EXPECT_EQ(env_lookup(1)->ole_state, 1);
    EXPECT_EQ(KR_OleNoInit(2), 0);
    EXPECT_EQ(env_lookup(2)->ole_state, 1);
    // Slot 3 was never opened, so the handle is refused.
    EXPECT_EQ(KR_OleNoInit(3), -99);
    EXPECT_EQ(KR_OLE_Init(-1), 0);
    EXPECT_EQ(env_lookup(0)->ole_state, 0);
    // With slots 0 to 2 filled again, the same walk now reaches environment 2.
    EXPECT_EQ(env_lookup(2)->ole_state, 0);
    for (int h : {0, 1, 2}) EXPECT_EQ(KR_CloseEnvironment(h), 0);
}

TEST(EnvironmentTable, GrowsBy255AndKeepsHandles) {
    std::vector<Environment *> records;
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(KR_OpenEnvironmentEx(0), i);
        records.push_back(env_lookup(i));
    }
    // The table starts with 255 slots, so the 256th environment, handle 255, forces one growth:
    // 255 + 255 = 510.
    EXPECT_EQ(g_environment_table.capacity, 510);
    EXPECT_EQ(g_environment_table.live_count, 256);
    for (int i = 0; i < 256; ++i) {
        // Growth must not move the records themselves, since callers may hold pointers to them.
        EXPECT_EQ(env_lookup(i), records[i]);
        EXPECT_EQ(env_to_handle(records[i]), i);
    }
    // Handle 256 lies inside the table but is empty, while 510 is the first index beyond it; both
    // give null.
    EXPECT_EQ(env_lookup(256), nullptr);
    EXPECT_EQ(env_lookup(510), nullptr);
    EXPECT_EQ(env_to_handle(nullptr), -1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(KR_CloseEnvironment(i), 0);
    // Closing the last environment frees the table, and the next open starts again at 255 slots.
    EXPECT_EQ(g_environment_table.environments, nullptr);
    EXPECT_EQ(g_environment_table.capacity, 0);
    EXPECT_EQ(KR_OpenEnvironmentEx(0), 0);
    EXPECT_EQ(g_environment_table.capacity, 255);
    EXPECT_EQ(KR_CloseEnvironment(0), 0);
}

TEST(EnvironmentTable, BusyWhileGrowing) {
    ASSERT_EQ(KR_OpenEnvironmentEx(0), 0);
    // The flag is set by hand to imitate a growth in progress. Open and close must both refuse
    // with -2 and change nothing, which is why the close after the reset still finds its
    // environment.
    g_environment_table.growing = 1;
    EXPECT_EQ(KR_OpenEnvironmentEx(0), -2);
    EXPECT_EQ(KR_CloseEnvironment(0), -2);
    g_environment_table.growing = 0;
    EXPECT_EQ(KR_CloseEnvironment(0), 0);
}

TEST(Environment, OpenWithoutFlagsLeavesTheOptionSlotsZero) {
    int h = KR_OpenEnvironmentEx(0);
    ASSERT_GE(h, 0);
    Environment *env = env_lookup(h);
    for (int i = 0; i < kOptionSlotCount; ++i) EXPECT_EQ(env->option_slots[i], 0) << i;
    EXPECT_EQ(env->unload_xml_at_close, 0);
    EXPECT_NE(env->fetch_record, nullptr);
    // A new environment starts with its current fetch function equal to the default one.
    EXPECT_EQ(env->fetch_record, env->fetch_record_default);
    EXPECT_NE(env->memory_files, nullptr);
    EXPECT_EQ(env->os_bits, sizeof(void *) == 8 ? 1 : 0);
    EXPECT_EQ(KR_CloseEnvironment(h), 0);
    // Flag value 4 is what turns on unload_xml_at_close.
    h = KR_OpenEnvironmentEx(4);
    EXPECT_EQ(env_lookup(h)->unload_xml_at_close, 1);
    EXPECT_EQ(KR_CloseEnvironment(h), 0);
}

TEST(Environment, WindowHandleAndVersion) {
    int h = KR_OpenEnvironment();
    ASSERT_GE(h, 0);
    // The value needs more than 32 bits, so a narrowing anywhere on the way would show.
    KR_SetWindowHandle(h, 0x123456789ABCLL);
    EXPECT_EQ(env_lookup(h)->window_handle, 0x123456789ABCLL);
    KR_SetWindowHandle(h + 7, 1);  // an invalid handle stores nothing and does not fail
    EXPECT_EQ(KR_CloseEnvironment(h), 0);
    // Four decimal numbers joined by dots.
    std::string v = KR_GetDLLVersion();
    int dots = 0;
    for (char c : v) {
        if (c == '.') ++dots;
        else EXPECT_TRUE(c >= '0' && c <= '9') << v;
    }
    EXPECT_EQ(dots, 3) << v;
}

TEST(Environment, ClosingReleasesFilesLeftOpen) {
    // The sanitizer's leak check sees anything left behind.
    static const char bytes[] = "a,b\n1,2\n";
    int h = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(h);
    // The size leaves out the terminating zero, giving the 8 bytes that are also written to the
    // output.
    env->transfer.input_file = fobj_open_memory(env, bytes, sizeof bytes - 1, "input");
    env->transfer.output_file = fobj_open_memory_file(env);
    ASSERT_NE(env->transfer.output_file, nullptr);
    EXPECT_EQ(fobj_write(env->transfer.output_file, bytes, 8), 8);
    release_transfer(env);
    // The pointers must be cleared after the release, because KR_CloseEnvironment releases the
    // transfer again.
    EXPECT_EQ(env->transfer.input_file, nullptr);
    EXPECT_EQ(env->transfer.output_file, nullptr);
    // A second file is left open so that closing the environment has to release it without an
    // explicit release_transfer.
    env->transfer.output_file = fobj_open_memory_file(env);
    EXPECT_EQ(KR_CloseEnvironment(h), 0);
}

TEST(Environment, ClosingFreesTheTransferArenas) {
    int h = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(h);
    ASSERT_EQ(mem_general_arena_create(env), 0);
    ASSERT_EQ(mem_var_arena_create(env, 0), 0);
    env->transfer.arenas_in_use = 1;
    // The returned pointer is dropped on purpose: the block belongs to its arena and must go when
    // the arena does.
    mem_alloc(env, 100000, 0, 1);
    EXPECT_EQ(KR_CloseEnvironment(h), 0);  // the sanitizer's leak check sees the rest
}

}  // namespace
}  // namespace kr
