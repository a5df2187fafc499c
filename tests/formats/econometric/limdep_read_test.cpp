// LIMDEP/NLOGIT projects read: both byte orders, the writer's layout and headers whose blocks
// must be walked by their counts, and the refusals of files that are not projects or stop early.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/econometric/limdep_read.h"
#include "platform/file_object.h"
#include "support/limdep_builder.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using B = LimdepBuilder;

// rc is the result of reading the dictionary and record_rc the code that ended the rows: -1 at the
// regular end, another value for an error. message is filled only on failure, and rows holds the
// values as text with a dot for missing.
struct LimdepTable {
    int32_t rc = 0;
    int32_t record_rc = 0;
    std::string message;
    std::vector<std::string> names;
    std::vector<uint16_t> types;
    std::vector<std::vector<std::string>> rows;
};

constexpr char kNotLimdep[] = "Not a LIMDEP file or wrong version - Try re-saving the file using LIMDEP for Windows";

// Calls the reader's own functions directly, in the order dictionary, record layout, records,
// close. The transfer state is released before and after, so one test can read many files in a
// row.
struct LimdepReadTest : WriterFixture {
    LimdepTable read(const std::string &bytes) {
        LimdepTable r;
        release_transfer(env);
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "p.lpj");
        std::snprintf(t.input_path, sizeof t.input_path, "p.lpj");
        t.input_format_id = 33;
        mem_general_arena_create(env);
        // -99 is what guarded hands back when the reader leaves through an error instead of
        // returning, which is how the refusals below are recognised.
        r.rc = guarded(env, -99, [&] { return lpj_read_dict(env); });
        if (r.rc != 0) {
            r.message = current_message(env);
        } else {
            for (Variable *v = t.variables; v != nullptr; v = v->next) {
                r.names.emplace_back(v->name);
                r.types.push_back(v->type);
            }
            // lay_out_record must run before the first record: it gives the buffer size, and the
            // rows below are picked out by the offset of each variable.
            std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
            t.record_buffer = record.data();
            for (;;) {
                r.record_rc = guarded(env, -99, [&] { return lpj_read_record(env); });
                if (r.record_rc != 0) break;
                std::vector<std::string> row;
                for (Variable *v = t.variables; v != nullptr; v = v->next) {
                    double d;
                    std::memcpy(&d, record.data() + v->offset, 8);
                    char text[40];
                    // 17 significant digits tell any two doubles apart, and 2e10 still prints as
                    // 20000000000 without an exponent.
                    std::snprintf(text, sizeof text, "%.17g", d);
                    row.emplace_back(v->missing_now != 0 ? "." : text);
                }
                r.rows.push_back(row);
            }
            if (r.record_rc != -1) r.message = current_message(env);
            // The buffer is a local vector that ends with this block, so the state must not keep
            // its address for the close and release below.
            t.record_buffer = nullptr;
        }
        lpj_close_input(env);
        release_transfer(env);
        return r;
    }

    static B small() {
        B b;
        b.names = {"INCOME", "AGE"};
        // -999 is the missing value of the format here, and it stands once in each column; the
        // test expects a dot in those places.
        b.rows = {{1.5, 30}, {-999.0, 41}, {2e10, -999.0}};
        return b;
    }
};

// The writer's layout and headers walked by their counts, in both byte orders.
TEST_F(LimdepReadTest, HeadersWalkedByTheirCounts) {
    struct Case {
        const char *what;
        void (*change)(B &);
    };
    // Each case alters counts that decide how long a part of the header is, while the names and
    // rows stay the same. A reader that relied on fixed offsets would land in the wrong place for
    // the data.
    const Case cases[] = {
        {"the writer's layout", [](B &) {}},
        {"more named scalars", [](B &b) { b.scalars = 20; }},
        {"six matrices", [](B &b) { b.matrices.push_back({30000, 2, 3}), b.matrices.push_back({31000, 4, 5}); }},
        {"six matrices, first position negative",
         [](B &b) {
             b.matrices[0][0] = -1;
             b.matrices.push_back({30000, 2, 3}), b.matrices.push_back({26700, 4, 5});
         }},
        {"matrices of 4-byte elements", [](B &b) { b.matrix_sign = 1, b.matrices[1] = {151, 3, 2}; }},
        {"two matrices only", [](B &b) { b.matrices.resize(2); }},
        {"k with a triangle", [](B &b) { b.k = -3, b.p = 4, b.q = -1; }},
        {"k without", [](B &b) { b.k = 2, b.p = 2, b.q = 5; }},
        {"r entries", [](B &b) { b.r_entries = {7, 9, 16}; }},
        {"s groups", [](B &b) { b.groups = {{{}, -1, 0}, {{5, 12}, -1, 3}, {{}, -1, 2}}; }},
        {"w entries", [](B &b) { b.w_entries = {0, 3, 10}; }},
        {"everything",
         [](B &b) {
             b.matrices.push_back({40000, 1, 2});
             b.k = 1, b.p = 3, b.q = -2;
             b.r_entries = {4};
             b.groups = {{{8}, -1, 1}};
             b.w_entries = {2};
         }},
    };
    for (const Case &c : cases) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (big ? " big-endian" : " little-endian"));
            // Built anew for every run, so the changes of one case do not carry over to the next
            // or to the other byte order.
            B b = small();
            b.big_endian = big;
            c.change(b);
            const LimdepTable r = read(b.build());
            ASSERT_EQ(r.rc, 0) << r.message;
            EXPECT_EQ(r.record_rc, -1);
            EXPECT_EQ(r.names, (std::vector<std::string>{"INCOME", "AGE"}));
            EXPECT_EQ(r.types, (std::vector<uint16_t>{kTypeDouble, kTypeDouble}));
            // The same table is expected for every case, since nothing in the changes touches the
            // data.
            const std::vector<std::vector<std::string>> want = {{"1.5", "30"}, {".", "41"}, {"20000000000", "."}};
            EXPECT_EQ(r.rows, want);
        }
    }
}

// Files that are not projects, counts out of range and skips that leave the file or go back.
TEST_F(LimdepReadTest, Refusals) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string message;
    };
    auto make = [](void (*change)(B &)) {
        B b = small();
        change(b);
        return b.build();
    };
    std::string first_bytes = small().build();
    first_bytes[0] = static_cast<char>(0xC4);
    std::string ends = small().build();
    // 1000 bytes end before the s count, which lies at 1216, so the reader runs out in the middle
    // of the header.
    ends.resize(1000);
    // The counts are refused for different reasons: above a limit, negative, or leading outside
    // the file. 100000 by 100000 is 10,000,000,000 elements, more than 32 bits can hold, so the
    // size has to be worked out in a wider type.
    const Case cases[] = {
        {"another first integer", first_bytes, kNotLimdep},
        {"big-endian marker wrong", make([](B &b) { b.big_endian = true, b.marker = -62; }), kNotLimdep},
        {"scalars above 10000", make([](B &b) { b.scalars = 10001; }), kNotLimdep},
        {"p of 0 skips backwards", make([](B &b) { b.k = 1, b.p = 0; }), kNotLimdep},
        {"a matrix larger than the file", make([](B &b) { b.matrices[2] = {22651, 100000, 100000}; }), kNotLimdep},
        {"negative matrix size", make([](B &b) { b.matrices[2] = {22651, -1, 5}; }), kNotLimdep},
        {"the header ends early", ends, kNotLimdep},
        {"no variables", make([](B &b) { b.variables_in_description = 0; }),
         "The input LIMDEP file is empty, the transfer was canceled."},
        {"more names than the file holds", make([](B &b) { b.variables_in_description = 1 << 28; }), kNotLimdep},
    };
    for (const Case &c : cases) {
        const LimdepTable r = read(c.bytes);
        if (c.message.empty()) {
            EXPECT_EQ(r.rc, 0) << c.what << ": " << r.message;
        } else {
            EXPECT_EQ(r.rc, -99) << c.what;
            EXPECT_EQ(r.message, c.message) << c.what;
        }
    }
    // A negative count read as it stands: s of -1.
    std::string negative = small().build();
    // The sum of the parts before s, 1216 in the unchanged small project. It holds only while the
    // builder's defaults stay as they are.
    const size_t s_at = 256 + 4 + 48 + 32 + 784 + 4 + 4 + 84;
    // Four bytes of 0xFF are -1 in either byte order.
    negative[s_at] = negative[s_at + 1] = negative[s_at + 2] = negative[s_at + 3] = static_cast<char>(0xFF);
    EXPECT_EQ(read(negative).message, kNotLimdep);
}

TEST_F(LimdepReadTest, RowsCutShortFailWithTheFormatsSentence) {
    std::string bytes = small().build();
    // Takes away half of the last 8-byte value. The header is still whole, so the dictionary reads
    // well and the error comes only with the third row, after two good ones.
    bytes.resize(bytes.size() - 4);
    const LimdepTable r = read(bytes);
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.record_rc, -2);
    // Searched for within the message, so text around the sentence does not matter.
    EXPECT_NE(r.message.find("The input LIMDEP file is shorter than it should be and most likely is physically "
                             "damaged or truncated."),
              std::string::npos)
        << r.message;
}

}  // namespace
}  // namespace kr::test
