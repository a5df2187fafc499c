// Stata files written by R foreign (tests/data/dta, made by make_fixtures.sh there), read through
// the library's interface.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "korrapin.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

const std::string kDir = KR_TEST_DATA_DIR "/dta/";

// foreign writes the text column of a table without rows as "str0", a string of width 0; the
// same file given two rows (the doubles 1.5 and -2 appended, the count patched) reads the texts
// as missing and takes no byte of the record for them.
TEST(DtaFixtures, ForeignStringOfWidthZero) {
    const std::string zero = test::read_file(kDir + "foreign_str0.dta");
    ASSERT_GT(zero.size(), 10u);
    std::string two = zero;
    two[6] = 2;  // the row count (little-endian 32 bits)
    for (double d : {1.5, -2.0}) two.append(reinterpret_cast<const char *>(&d), sizeof d);
    const test::TempDir dir;
    const std::string path = dir.file("two.dta");
    std::ofstream(path, std::ios::binary) << two;

    for (int rows : {0, 2}) {
        SCOPED_TRACE(rows);
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 14, rows == 0 ? (kDir + "foreign_str0.dta").c_str() : path.c_str()), 0)
            << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
        EXPECT_STREQ(KR_GetVarName(h, 1), "s");
        EXPECT_EQ(KR_GetVarType(h, 1), KR_CLASS_STRING);
        EXPECT_EQ(KR_GetVarPrintWidth(h, 1), 1);
        ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
        for (double want : {1.5, -2.0}) {
            if (rows == 0) break;
            ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
            double x = 0;
            EXPECT_EQ(KR_CopyVarDataNumb(h, 0, &x), 0);
            EXPECT_EQ(x, want);
            EXPECT_EQ(KR_GetVarMissing(h, 1), 1);
        }
        EXPECT_EQ(KR_ReadRecord(h), -1);
        KR_CloseEnvironment(h);
    }
}

}  // namespace
}  // namespace kr
