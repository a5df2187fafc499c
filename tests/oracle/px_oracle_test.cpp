// Paradox tables against pxlib: a small C program on pxlib (px_dump.c, compiled here) reads our
// tables with the names, types, sizes, record counts and values we wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/px_builder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::PxBuilder;

// The macro must expand to a string literal: the compiler joins it to the relative path, which
// climbs out of the data directory to the C source.
const std::string kDump = KR_TEST_DATA_DIR "/../oracle/px_dump.c";

// Quotes a path for the shell; the text must hold no single quote itself, as that would end the
// quoting early.
std::string q(const std::string &s) { return "'" + s + "'"; }

// The arguments reach the shell as they are, so callers wrap each path in q().
int korrapin(const std::string &arguments, const std::string &log) {
    return test::run_logged(std::string(KR_TOOL_PATH) + " --force " + arguments, log);
}

// gtest makes a fresh fixture for each test, so each one compiles px_dump into its own temporary
// directory.
struct PxOracle : testing::Test {
    test::TempDir dir;
    std::string dump_tool;
    void SetUp() override {
        dump_tool = dir.file("px_dump");
        // -lpx follows the source because linkers may resolve symbols from left to right. A failed
        // assertion here keeps the test body from running without the tool.
        ASSERT_EQ(test::run_logged("cc -o " + q(dump_tool) + " " + q(kDump) + " -lpx", dir.file("cc.log")), 0)
            << test::text_of(dir.file("cc.log"));
    }
    // Returns what px_dump printed, read back from its log. EXPECT is used since ASSERT needs a
    // function returning void.
    std::string dump(const std::string &table) {
        EXPECT_EQ(test::run_logged(q(dump_tool) + " " + q(table), dir.file("dump")), 0) << table;
        return test::text_of(dir.file("dump"));
    }
};

TEST_F(PxOracle, EveryWrittenTypeReadsInPxlib) {
    using B = PxBuilder;
    const int64_t first = 1, last = 3652059;
    PxBuilder b;
    b.code_page(850);
    // Type codes are hexadecimal here but decimal in the dump: 0x14 comes back as 20 and 0x15 as
    // 21.
    b.field("Text", 0x01, 6).field("Day", 0x02, 4).field("Small", 0x03, 2).field("Big", 0x04, 4)
        .field("Num", 0x06, 8).field("Clock", 0x14, 4).field("Stamp", 0x15, 8);
    // Each record joins its values in field order at the declared widths, 6+4+2+4+8+4+8 = 36
    // bytes. A timestamp is the day number times 86400000 plus the milliseconds of the day: 730120
    // and 45296789 give 63082413296789. The zeros in the second record must come back as 0, not as
    // the "." of a null.
    b.block({B::alpha("caf\x82", 6) + B::flipped(first, 4) + B::flipped(-300, 2) + B::flipped(-70000, 4) +
                 B::number(-1.5) + B::flipped(45296789, 4) + B::timestamp(730120.0 * 86400000.0 + 45296789.0),
             B::alpha("x", 6) + B::flipped(last, 4) + B::flipped(1, 2) + B::flipped(1, 4) + B::number(0) +
                 B::flipped(0, 4) + B::timestamp(730120.0 * 86400000.0)});
    const std::string in = dir.file("in.db"), out = dir.file("out.db");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool opens it.
    std::ofstream(in, std::ios::binary) << b.build();
    ASSERT_EQ(korrapin(q(in) + " " + q(out), dir.file("log")), 0) << test::text_of(dir.file("log"));
    // The text field is as wide as its longest value.
    EXPECT_EQ(dump(out),
              "Text\t1\t4\nDay\t2\t4\nSmall\t3\t2\nBig\t4\t4\nNum\t6\t8\nClock\t20\t4\nStamp\t21\t8\nrecords\t2\n"
              "caf\x82\t1\t-300\t-70000\t-1.5\t45296789\t63082413296789\n"
              "x\t3652059\t1\t1\t0\t0\t63082368000000\n");
}

TEST_F(PxOracle, AHundredThousandRecordsCount) {
    const std::string csv = dir.file("big.csv"), out = dir.file("big.db");
    {
        // The inner block closes the stream, flushing the last rows before the conversion starts.
        std::ofstream s(csv);
        s << "id,name,x\n";
        // Default stream precision is six significant digits, just enough for the longest half,
        // 49999.5.
        for (int i = 1; i <= 100000; ++i) s << i << ",row" << i << "," << i * 0.5 << "\n";
    }
    ASSERT_EQ(korrapin(q(csv) + " " + q(out), dir.file("log")), 0) << test::text_of(dir.file("log"));
    const std::string text = dump(out);
    EXPECT_NE(text.find("records\t100000\n"), std::string::npos);
    // The leading newline ties the match to a whole line, so the last record must have all three
    // values right.
    EXPECT_NE(text.find("\n100000\trow100000\t50000\n"), std::string::npos) << text.substr(text.size() - 200);
}

// Gnumeric's Paradox export (gnumeric-plugins-extra) takes a CSV whose header cells give each
// field's name, type and size; it writes code page 1252. Its tables read with the values it was
// given, every type it writes included.
TEST(PxGnumeric, ExportedTablesReadWithTheirValues) {
    test::TempDir dir;
    const std::string csv = dir.file("g.csv"), table = dir.file("g.db"), back = dir.file("back.csv");
    // The header cells are quoted because they contain commas. The text goes in as UTF-8 and is
    // expected back as UTF-8, although the table between holds another encoding.
    std::ofstream(csv, std::ios::binary)
        << "\"Text,A,10\",\"Small,S,2\",\"Int,I,4\",\"Num,N,8\",\"Money,$,8\",\"Flag,L,1\",\"Day,D,4\","
           "\"Clock,T,4\",\"Stamp,@,8\",\"Auto,+,4\",\"Bcd,#,2\"\n"
           "caf\xC3\xA9,-300,-70000,-1.5,12.25,1,2000-01-31,13:45:10,2000-01-31 13:45:10,1,123.45\n"
           "xyz,1,70000,0,0,0,1999-12-31,00:00:00,1999-12-31 00:00:00,2,0\n";
    ASSERT_EQ(test::run_logged("ssconvert -T Gnumeric_paradox:paradox " + q(csv) + " " + q(table), dir.file("ss.log")),
              0)
        << test::text_of(dir.file("ss.log"));
    ASSERT_EQ(korrapin(q(table) + " " + q(back), dir.file("log")), 0) << test::text_of(dir.file("log"));
    // Zeros and midnight in the second row must appear as values, not as empty cells.
    EXPECT_EQ(test::text_of(back),
              "\"Text\",\"Small\",\"Int\",\"Num\",\"Money\",\"Flag\",\"Day\",\"Clock\",\"Stamp\",\"Auto\",\"Bcd\"\r\n"
              "\"caf\xC3\xA9\",-300,-70000,-1.5,12.25,1,1/31/2000,13:45:10,1/31/2000 13:45:10,1,123.45\r\n"
              "\"xyz\",1,70000,0,0,0,12/31/1999,00:00:00,12/31/1999 00:00:00,2,0\r\n");
}

}  // namespace
}  // namespace kr
