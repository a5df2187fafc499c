// Gauss data sets read: the version 89 pair, version 96 and the older layout in both byte orders
// with elements of 2, 4 and 8 bytes, the missing patterns, the fatal texts of headers that cannot
// be read, and files whose rows stop early or run on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/econometric/gauss_read.h"
#include "platform/file_object.h"
#include "support/gauss_builder.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using B = GaussBuilder;
using Cell = B::Cell;

struct GaussTable {
    int32_t rc = 0;          // of the dictionary routine (-99: fatal)
    int32_t record_rc = 0;   // of the last record call (-99: fatal)
    std::string message;
    std::vector<std::string> names;
    std::vector<uint16_t> types;
    std::vector<std::vector<std::string>> rows;  // "." for missing
};

struct GaussReadTest : WriterFixture {
    void put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    // Writes the builder's files (x.dat, and x.dht for version 89) and reads them.
    GaussTable read(const B &b, const std::string &name = "x") {
        const std::string dat = dir.file(name + ".dat");
        put(dat, b.dat());
        if (b.layout == B::kV89) put(dir.file(name + ".dht"), b.dht());
        else std::remove(dir.file(name + ".dht").c_str());
        return read_path(dat);
    }

    GaussTable read_path(const std::string &path) {
        GaussTable r;
        release_transfer(env);
        TransferState &t = env->transfer;
        t.input_file = fobj_open(env, path.c_str(), "rb", 8192);
        std::snprintf(t.input_path, sizeof t.input_path, "%s", path.c_str());
        t.input_format_id = 9;
        mem_general_arena_create(env);
        r.rc = guarded(env, -99, [&] { return gauss_read_dict(env); });
        if (r.rc != 0) {
            r.message = current_message(env);
        } else {
            for (Variable *v = t.variables; v != nullptr; v = v->next) {
                r.names.emplace_back(v->name);
                r.types.push_back(v->type);
            }
            std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
            t.record_buffer = record.data();
            for (;;) {
                r.record_rc = guarded(env, -99, [&] { return gauss_read_record(env); });
                if (r.record_rc != 0) break;
                std::vector<std::string> row;
                for (Variable *v = t.variables; v != nullptr; v = v->next) {
                    if (v->missing_now != 0) {
                        row.emplace_back(".");
                    } else if (v->type == kTypeString) {
                        row.emplace_back(reinterpret_cast<const char *>(record.data() + v->offset));
                    } else {
                        double d;
                        std::memcpy(&d, record.data() + v->offset, 8);
                        char text[40];
                        std::snprintf(text, sizeof text, "%.17g", d);
                        row.emplace_back(text);
                    }
                }
                r.rows.push_back(row);
            }
            if (r.record_rc == -99) r.message = current_message(env);
            t.record_buffer = nullptr;
        }
        gauss_close_input(env);
        fobj_close(t.input_file);
        t.input_file = nullptr;
        release_transfer(env);
        return r;
    }
};

// Every layout, byte order and element size: numbers and their missing pattern, and text in
// character columns, which are never byte-reversed.
TEST_F(GaussReadTest, LayoutsByteOrdersAndElementSizes) {
    struct Case {
        B::Layout layout;
        bool big;
        uint32_t size;
        uint16_t type;
    };
    const Case cases[] = {
        {B::kV89, false, 8, kTypeDouble}, {B::kV89, false, 4, kTypeFloat}, {B::kV89, false, 2, kTypeInt},
        {B::kV96, false, 8, kTypeDouble}, {B::kV96, true, 8, kTypeDouble},  {B::kV96, false, 4, kTypeFloat},
        {B::kV96, true, 4, kTypeFloat},   {B::kV96, false, 2, kTypeInt},    {B::kV96, true, 2, kTypeInt},
        {B::kOld, false, 8, kTypeDouble}, {B::kOld, true, 8, kTypeDouble},  {B::kOld, false, 4, kTypeFloat},
        {B::kOld, true, 4, kTypeFloat},   {B::kOld, false, 2, kTypeInt},    {B::kOld, true, 2, kTypeInt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "layout " << c.layout << " big " << c.big << " size " << c.size);
        B b;
        b.layout = c.layout;
        b.big_endian = c.big;
        b.element_size = c.size;
        b.number(c.layout == B::kV89 ? "AGE" : "age");
        if (c.size == 8) b.text("name");
        b.number(c.layout == B::kV89 ? "W" : "w");
        if (c.size == 8) b.rows = {{2.5, "Ada", -1.0}, {Cell::na(), Cell::na(), 1e300}, {7.0, "12345678", Cell::na()}};
        else b.rows = {{3.0, -2.0}, {Cell::na(), 300.0}};
        const GaussTable r = read(b);
        ASSERT_EQ(r.rc, 0) << r.message;
        EXPECT_EQ(r.record_rc, -1) << r.message;
        if (c.size == 8) {
            EXPECT_EQ(r.names, (std::vector<std::string>{b.columns[0].name, "name", b.columns[2].name}));
            EXPECT_EQ(r.types, (std::vector<uint16_t>{c.type, kTypeString, c.type}));
            const std::vector<std::vector<std::string>> want = {
                {"2.5", "Ada", "-1"}, {".", ".", "1.0000000000000001e+300"}, {"7", "12345678", "."}};
            EXPECT_EQ(r.rows, want);
        } else {
            EXPECT_EQ(r.types, (std::vector<uint16_t>{c.type, c.type}));
            const std::vector<std::vector<std::string>> want = {{"3", "-2"}, {".", "300"}};
            EXPECT_EQ(r.rows, want);
        }
    }
}

// The type bytes of 3 columns are followed by 5 zero bytes, those of 8 by none, those of 9 by 7:
// the data start right behind them.
TEST_F(GaussReadTest, TypeBytesArePaddedToEight) {
    for (int n : {3, 8, 9}) {
        B b;
        std::vector<Cell> row;
        for (int i = 0; i < n; ++i) {
            b.number("c" + std::to_string(i));
            row.emplace_back(static_cast<double>(i + 1));
        }
        b.rows = {row};
        EXPECT_EQ(b.header().size(), 128 + 32 * static_cast<size_t>(n) + (static_cast<size_t>(n) + 7) / 8 * 8);
        const GaussTable r = read(b);
        ASSERT_EQ(r.rows.size(), 1u) << n;
        EXPECT_EQ(r.rows[0].back(), std::to_string(n));
    }
}

// A ".dht" with element size 8 and the names AGE and name; names end at the first blank.
TEST_F(GaussReadTest, Version89NamesGiveTheTypes) {
    B b;
    b.layout = B::kV89;
    b.number("AGE");
    b.text("name");
    b.number("X Y");
    b.rows = {{40.0, "Bo", 1.0}};
    const GaussTable r = read(b);
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.names, (std::vector<std::string>{"AGE", "name", "X"}));
    EXPECT_EQ(r.types, (std::vector<uint16_t>{kTypeDouble, kTypeString, kTypeDouble}));
    EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"40", "Bo", "1"}}));
}

TEST_F(GaussReadTest, CharacterColumnOfNarrowElementsReadsAsNumbers) {
    B b;
    b.element_size = 2;
    b.number("n");
    b.columns.push_back({"s", true});
    b.rows = {{1.0, 5.0}};
    const GaussTable r = read(b);
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_EQ(r.types, (std::vector<uint16_t>{kTypeInt, kTypeInt}));
    EXPECT_TRUE(logged("The character column s of the Gauss file has 2-byte elements; it is read as numbers."));
    EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"1", "5"}}));
}

// Headers that cannot be read stop with their texts; a ".dht" without DA DA answers -1.
TEST_F(GaussReadTest, HeaderFailures) {
    struct Case {
        const char *what;
        B b;
        std::string message;  // "" when the routine answers -1
    };
    auto make = [](auto change) {
        B b;
        b.number("x");
        b.rows = {{1.0}};
        change(b);
        return b;
    };
    std::vector<Case> cases = {
        {"v96 magic", make([](B &b) { b.magic = 0x12345678; }), "File is not a gauss file"},
        {"v96 column order", make([](B &b) { b.v96_order = 2; }), "Column order datasets are not supported"},
        {"v96 element type", make([](B &b) { b.v96_type = 1016; }), "Invalid numeric type"},
        {"old magic", make([](B &b) { b.layout = B::kOld, b.magic = 0xCACACAEE; }), "File is not a gauss file"},
        {"old element size", make([](B &b) { b.layout = B::kOld, b.element_size = 6; }), "Invalid numeric type"},
    };
    for (const Case &c : cases) {
        const GaussTable r = read(c.b);
        EXPECT_EQ(r.rc, -99) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
    }

    // No ".dht" and no single-file header: the ".dht" is named.
    put(dir.file("short.dat"), std::string(100, '\1'));
    GaussTable r = read_path(dir.file("short.dat"));
    EXPECT_EQ(r.rc, -99);
    EXPECT_EQ(r.message, "Cannot find Gauss DHT File: " + dir.file("short.dht") + ".");

    put(dir.file("bad.dat"), std::string(16, '\0'));
    put(dir.file("bad.dht"), std::string(128, 'D'));
    r = read_path(dir.file("bad.dat"));
    EXPECT_EQ(r.rc, -1);

    // Counts that the file cannot hold stop before anything is allocated for them.
    B huge = make([](B &) {});
    std::string bytes = huge.dat();
    B::set32(bytes, 84, 0x7FFFFFFF, false);
    put(dir.file("huge.dat"), bytes);
    r = read_path(dir.file("huge.dat"));
    EXPECT_EQ(r.rc, -99);
    EXPECT_EQ(r.message, "Error:\tThe Gauss header of " + dir.file("huge.dat") + " is damaged or cut short.");
}

// A row cut short, or fewer rows than the header announces, stop with the row named; more rows
// than announced are all read after one warning; a count of 0 says nothing.
TEST_F(GaussReadTest, RowsCutShortOrRunningOn) {
    B b;
    b.number("x").number("y");
    b.rows = {{1.0, 2.0}, {3.0, 4.0}};
    const std::string cut_message =
        "Error:\tThe Gauss data set " + dir.file("x.dat") + " is damaged or cut short in record 2.";

    std::string bytes = b.dat();
    bytes.resize(bytes.size() - 3);
    put(dir.file("x.dat"), bytes);
    GaussTable r = read_path(dir.file("x.dat"));
    EXPECT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.record_rc, -99);
    EXPECT_EQ(r.message, cut_message);

    B fewer = b;
    fewer.row_count = 3;
    r = read(fewer);
    EXPECT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.record_rc, -99);
    EXPECT_EQ(r.message, "Error:\tThe Gauss data set " + dir.file("x.dat") + " is damaged or cut short in record 3.");

    B more = b;
    more.row_count = 1;
    more.rows.push_back({5.0, 6.0});
    r = read(more);
    EXPECT_EQ(r.record_rc, -1);
    EXPECT_EQ(r.rows.size(), 3u);
    int warnings = 0;
    for (const std::string &m : messages) warnings += m.find("holds more rows than its header announces (1)") != std::string::npos;
    EXPECT_EQ(warnings, 1);

    B unknown = b;
    unknown.row_count = 0;
    messages.clear();
    r = read(unknown);
    EXPECT_EQ(r.record_rc, -1);
    EXPECT_EQ(r.rows.size(), 2u);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace kr::test
