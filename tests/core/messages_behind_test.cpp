// A caller that asks for data traces while worker threads write behind the reader hears of every
// value read; what the transfer keeps of them until their records go out must not grow with the
// rows. The SAS 7-9 reader traces every value; its rows go to CSV and to an SPSS system file, both
// written behind it on worker threads.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "korrapin.h"
#include "support/sas7bdat_builder.h"
#include "support/temp_dir.h"

// The live heap bytes: the sanitizers' count in their builds, else the allocator's.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

size_t heap_bytes() {
    if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
    return mallinfo2().uordblks;
}

constexpr int kRows = 20000;
constexpr int kColumns = 20;

// The heap at two rows of the data traces, well apart, and how many traces came.
struct Heard {
    size_t traces = 0;
    size_t at_early = 0, at_late = 0;
};

int listen(int, const char *text, int category, int64_t user) {
    auto *h = reinterpret_cast<Heard *>(user);
    if ((static_cast<unsigned>(category) & KR_CAT_DATA) == 0) return 0;
    ++h->traces;
    const char *mark = std::strstr(text, "Current record: > [");
    if (mark == nullptr) return 0;
    const int row = std::atoi(mark + std::strlen("Current record: > ["));
    if (row == kRows / 4) h->at_early = heap_bytes();
    if (row == kRows - 100) h->at_late = heap_bytes();
    return 0;
}

TEST(MessagesBehind, DataTracesWithWorkersKeepTheHeapFlat) {
    kr::test::TempDir dir;
    kr::test::Sas7Builder b;
    for (int c = 0; c < kColumns; ++c) b.column("v" + std::to_string(c), true);
    for (int r = 0; r < kRows; ++r) {
        std::vector<kr::test::Sas7Value> row;
        for (int c = 0; c < kColumns; ++c) row.emplace_back(static_cast<double>(r * kColumns + c) + 0.5);
        b.row(std::move(row));
    }
    const std::string in = dir.file("in.sas7bdat");
    std::ofstream(in, std::ios::binary) << b.build();

    const struct {
        int id;
        const char *name;
    } outputs[] = {{18, "out.csv"}, {22, "out.sav"}};
    for (const auto &o : outputs) {
        SCOPED_TRACE(o.name);
        const int handle = KR_OpenEnvironment();
        ASSERT_GE(handle, 0);
        KR_SetWorkerCount(handle, 4);
        Heard heard;
        const uint32_t categories[4] = {1, 1, KR_CAT_ERRORS | KR_CAT_WARNINGS | KR_CAT_DATA, 0};
        ASSERT_EQ(KR_SetInfoCallback(handle, 1, categories, 0, reinterpret_cast<int64_t>(&heard), listen), 0);
        EXPECT_EQ(KR_TransferData(handle, 38, in.c_str(), o.id, dir.file(o.name).c_str()), kRows)
            << KR_GetErrorMsg(handle);
        KR_CloseEnvironment(handle);
        // A row and its values, every one of them heard.
        EXPECT_EQ(heard.traces, static_cast<size_t>(kRows) * (kColumns + 1));
        ASSERT_GT(heard.at_early, 0u);
        ASSERT_GT(heard.at_late, 0u);
        // Kept whole, 15,000 rows' traces would hold some 30 MB more.
        EXPECT_LT(heard.at_late, heard.at_early + (size_t{8} << 20)) << heard.at_early << " " << heard.at_late;
    }
}

}  // namespace
