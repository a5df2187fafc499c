// Stata files written by R foreign and by libreadstat (tests/data/dta, made by make_fixtures.sh
// there), read through the library's interface.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
        EXPECT_EQ(KR_GetNCases(h), rows);  // a stated 0 is a count, not an unknown one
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

// libreadstat's datasets of releases 113 and 118: each numeric storage type at its extremes, then
// ".", ".a", ".c" and ".z" in every one of them (as readstata13 reads them), a label set that two
// variables share with a label of ".c", and from 118 a strL column whose texts share one block,
// with an empty text stored as a block of its NUL alone, which reads as missing like an empty
// fixed string.
TEST(DtaFixtures, ReadstatStorageTypesAndLetteredMissingValues) {
    // Per row: the five numbers (or their missing codes), the fixed string, the strL.
    struct Row {
        double numbers[5];
        int code;  // missing code of all five numbers, 0 none
        const char *text;
        bool strl_missing;
    };
    const float big = 1.5e38f;
    const Row rows[] = {
        {{100, 32740, 2147483620, big, 2936549 + 21916}, 0, "text", false},
        {{-127, -32767, -2147483647, -big, -679350 + 21916}, 0, "0123456789", false},
        {{}, 1, "", true},
        {{}, 2, "text", false},
        {{}, 4, "text", false},
        {{}, 27, "text", false},
    };
    for (const char *file : {"readstat_113.dta", "readstat_118.dta"}) {
        SCOPED_TRACE(file);
        const bool strl = std::strstr(file, "118") != nullptr;
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 14, (kDir + file).c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_GE(KR_ReadDict(h), 0) << KR_GetErrorMsg(h);
        const std::vector<int> classes = {KR_CLASS_NUMERIC, KR_CLASS_NUMERIC, KR_CLASS_NUMERIC, KR_CLASS_NUMERIC,
                                          KR_CLASS_DATE,    KR_CLASS_STRING,  KR_CLASS_STRING};
        const int n = strl ? 7 : 6;
        for (int i = 0; i < n; ++i) EXPECT_EQ(KR_GetVarType(h, i), classes[static_cast<size_t>(i)]) << i;
        EXPECT_STREQ(KR_GetVarName(h, n), "");
        EXPECT_STREQ(KR_GetVarLabel(h, 0), "Byte");
        EXPECT_EQ(KR_GetVarNDec(h, 3), 2);  // %9.2f
        for (int labelled : {0, 2}) {
            int coded = 0;
            ASSERT_EQ(KR_GetNValueLabelsExt(h, labelled, &coded), 2);
            ASSERT_EQ(coded, 1);
            std::string seen;
            for (int k = 0; k < 3; ++k) {
                int code = 0;
                char text[8];
                const char *label = nullptr;
                ASSERT_GE(KR_GetValueLabelExtMiss(h, k, &code, text, &label), 0);
                double value = 0;
                char value_text[20], label_text[40];
                if (code == 0) KR_GetValueLabelExt(h, k, &value, value_text, label_text, sizeof label_text);
                seen += (code != 0 ? std::string(text) : std::to_string(static_cast<int>(value))) + "=" + label + ";";
            }
            EXPECT_EQ(seen, "-2=minus two;7=seven;.c=tag c;") << labelled;
        }
        EXPECT_LT(KR_GetNValueLabels(h, 1), 1);
        ASSERT_EQ(KR_InitReadOnly(h), 0) << KR_GetErrorMsg(h);
        for (const Row &r : rows) {
            ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(KR_GetVarMissing(h, i), r.code) << i;
                double x = 0;
                void *value = nullptr;
                int type_class = 0;
                ASSERT_GE(KR_GetVarData(h, i, &value, &type_class), 0);
                if (r.code != 0) continue;
                std::memcpy(&x, value, sizeof x);
                EXPECT_EQ(x, r.numbers[i]) << i;
            }
            char text[64];
            KR_CopyVarDataStr(h, 5, text);
            EXPECT_STREQ(text, r.text);
            EXPECT_EQ(KR_GetVarMissing(h, 5), r.text[0] == '\0' ? 1 : 0);
            if (strl) {
                KR_CopyVarDataStr(h, 6, text);
                EXPECT_STREQ(text, r.strl_missing ? "" : "a strL text that several rows share");
                EXPECT_EQ(KR_GetVarMissing(h, 6), r.strl_missing ? 1 : 0);
            }
        }
        EXPECT_EQ(KR_ReadRecord(h), -1);
        KR_CloseEnvironment(h);
    }
}

}  // namespace
}  // namespace kr
