// SPSS system files made by PSPP at test time, plain, compressed and zlib-compressed, read by the
// library and compared value by value with what pspp-convert writes as CSV for the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Goes into the syntax as the LOOP bound and is also the expected count, so the file and the
// checks change together.
constexpr int kCases = 400;

// Walks each line one character at a time, tracking whether it is inside quotes. A row is one
// physical line, so a quoted line break would split it; the data generated below has none. A file
// that can't be opened gives no rows, which the callers' row-count assertions catch.
std::vector<std::vector<std::string>> read_csv(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::string field;
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted) {
                // A doubled quote inside quotes stands for one quote, so "a""b" yields a"b. This
                // has to be tested before the closing quote, and the extra ++i skips the second of
                // the pair.
                if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') field += '"', ++i;
                else if (c == '"') quoted = false;
                else field += c;
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        // No comma follows the last field, so it is added here; a line ending in a comma gets an
        // empty last field.
        fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// System files pad strings with blanks to their declared width, so trailing blanks carry no
// information. An all-blank text becomes empty.
std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST(SavOracle, ValuesMatchPsppConvert) {
    TempDir dir;
    // The columns reach different storage paths. Integers from -99 to 151 fit bytecode
    // compression's one-byte codes, and k falls on both sides of that range. A value of w is 260 +
    // 3 + 3 = 266 bytes, so it runs past the first 255-byte segment. x is system-missing in every
    // seventh case, and blank stays empty except in every fifth.
    std::ofstream(dir.file("make.sps")) << "SET SEED=20261226.\n"
                                           "INPUT PROGRAM.\n"
                                           "LOOP #i = 1 TO " << kCases << ".\n"
                                           "COMPUTE id = #i.\n"
                                           "COMPUTE x = RV.NORMAL(0, 1000).\n"
                                           "COMPUTE k = TRUNC(RV.UNIFORM(-120, 180)).\n"
                                           "COMPUTE tiny = RV.UNIFORM(0, 1) / 1000000.\n"
                                           "STRING s (A10) /w (A300) /blank (A9).\n"
                                           "COMPUTE s = CONCAT(\"v\", STRING(k, F4.0)).\n"
                                           "COMPUTE w = CONCAT(LPAD(STRING(#i, F6.0), 260, \"w\"), \"end\", "
                                           "STRING(#i, F3.0)).\n"
                                           "END CASE.\n"
                                           "END LOOP.\n"
                                           "END FILE.\n"
                                           "END INPUT PROGRAM.\n"
                                           "IF (MOD(id, 7) = 0) x = $SYSMIS.\n"
                                           "IF (MOD(id, 5) = 0) blank = \"text\".\n"
                                           "FORMATS x (F18.6) k (F6.0).\n"
                                           "SAVE OUTFILE=\"plain.sav\" /UNCOMPRESSED.\n"
                                           "SAVE OUTFILE=\"bytecode.sav\" /COMPRESSED.\n"
                                           "SAVE OUTFILE=\"zlib.zsav\" /ZCOMPRESSED.\n";
    // The syntax saves under relative names, so pspp has to run inside the temporary directory.
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && pspp make.sps >/dev/null 2>&1").c_str()), 0)
        << "pspp is required";
    for (const char *name : {"plain.sav", "bytecode.sav", "zlib.zsav"}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name), csv = dir.file(std::string(name) + ".csv");
        ASSERT_EQ(std::system(("pspp-convert '" + file + "' '" + csv + "' >/dev/null 2>&1").c_str()), 0);
        const auto rows = read_csv(csv);
        // One heading row plus the cases. Stopping here on a short CSV keeps the row index below
        // in range.
        ASSERT_EQ(rows.size(), static_cast<size_t>(kCases) + 1);

        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, file.c_str()), 0) << KR_GetErrorMsg(h);
        const int n = KR_ReadDict(h);
        // Variable i is compared with CSV column i from here on, so the counts must agree first.
        ASSERT_EQ(n, static_cast<int>(rows[0].size())) << KR_GetErrorMsg(h);
        for (int i = 0; i < n; ++i) EXPECT_EQ(KR_GetVarName(h, i), rows[0][static_cast<size_t>(i)]);
        ASSERT_EQ(KR_InitReadOnly(h), 0);
        for (int r = 1; r <= kCases; ++r) {
            ASSERT_EQ(KR_ReadRecord(h), 0) << "case " << r << ": " << KR_GetErrorMsg(h);
            for (int i = 0; i < n; ++i) {
                const std::string &want = rows[static_cast<size_t>(r)][static_cast<size_t>(i)];
                void *value = nullptr;
                int cls = 0;
                const int state = KR_GetVarData(h, i, &value, &cls);
                if (cls == KR_CLASS_STRING) {
                    // The value is read only when the state is 0; any other state counts as an
                    // empty string. Only the CSV side is trimmed, so the library has to return
                    // strings without their padding.
                    const std::string got = state == 0 ? static_cast<const char *>(value) : "";
                    EXPECT_EQ(got, trim_right(want)) << "case " << r << " variable " << i;
                } else if (trim_right(want).empty()) {
                    // A blank numeric field is pspp-convert's system-missing value, for which the
                    // library must report state 1.
                    EXPECT_EQ(state, 1) << "case " << r << " variable " << i;
                } else {
                    ASSERT_EQ(state, 0) << "case " << r << " variable " << i;
                    double got;
                    std::memcpy(&got, value, sizeof got);
                    const double expect = std::strtod(want.c_str(), nullptr);
                    // The tolerance is relative: about 1e-11 for a value of 1000, far smaller for
                    // tiny, and zero when the expected value is 0, which then has to match
                    // exactly.
                    EXPECT_NEAR(got, expect, std::fabs(expect) * 1e-14) << "case " << r << " variable " << i;
                }
            }
        }
        // One read past the last case must report the end of the data, so surplus cases fail too.
        EXPECT_EQ(KR_ReadRecord(h), -1);
        KR_CloseEnvironment(h);
    }
}

// A string of the widest width: PSPP splits it into 255-byte segments, and every byte of the
// value comes back, as pspp-convert gives it, from every compression.
TEST(SavOracle, WidestStringReadsWhole) {
    TempDir dir;
    // The pieces add up to the full width: 4 + 8190 + 8192 + 8192 + 8189 = 32767. The m2 piece is
    // padded with blanks, so whole segments are blank inside the value and must not be trimmed
    // away. The last byte is not a blank, so trimming the end leaves the full length. The second
    // case is the opposite, a short text followed by padding.
    std::ofstream(dir.file("make.sps"))
        << "DATA LIST LIST /id (F4.0).\n"
           "BEGIN DATA\n1\n2\nEND DATA.\n"
           "STRING big (A32767).\n"
           "COMPUTE big = CONCAT(\"head\", LPAD(\"m1\", 8190, \"ab\"), LPAD(\"m2\", 8192), "
           "LPAD(\"m3\", 8192, \"cd\"), LPAD(\"tail\", 8189, \"e\")).\n"
           "IF (id = 2) big = \"short\".\n"
           "SAVE OUTFILE=\"plain.sav\" /UNCOMPRESSED.\n"
           "SAVE OUTFILE=\"bytecode.sav\" /COMPRESSED.\n"
           "SAVE OUTFILE=\"zlib.zsav\" /ZCOMPRESSED.\n";
    ASSERT_EQ(std::system(("cd '" + dir.path() + "' && pspp make.sps >/dev/null 2>&1").c_str()), 0)
        << "pspp is required";
    for (const char *name : {"plain.sav", "bytecode.sav", "zlib.zsav"}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name), csv = dir.file(std::string(name) + ".csv");
        ASSERT_EQ(std::system(("pspp-convert '" + file + "' '" + csv + "' >/dev/null 2>&1").c_str()), 0);
        const auto rows = read_csv(csv);
        ASSERT_EQ(rows.size(), 3u);
        // Confirms that the reference itself is whole before the library is measured against it.
        ASSERT_EQ(trim_right(rows[1][1]).size(), 32767u);
        const int h = KR_OpenEnvironmentEx(0);
        ASSERT_EQ(KR_OpenInputFile(h, 22, file.c_str()), 0) << KR_GetErrorMsg(h);
        // Two variables, id and big: the segments must not appear as variables of their own.
        ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
        EXPECT_EQ(KR_GetVarPrintWidth(h, 1), 32767);
        ASSERT_EQ(KR_InitReadOnly(h), 0);
        for (size_t r = 1; r <= 2; ++r) {
            ASSERT_EQ(KR_ReadRecord(h), 0) << KR_GetErrorMsg(h);
            void *value = nullptr;
            int cls = 0;
            ASSERT_EQ(KR_GetVarData(h, 1, &value, &cls), 0);
            const std::string got = static_cast<const char *>(value);
            // Comparing inside EXPECT_TRUE keeps a failure from printing two 32767-byte strings;
            // the length is reported instead.
            EXPECT_TRUE(got == trim_right(rows[r][1])) << "case " << r << ": " << got.size() << " bytes";
        }
        KR_CloseEnvironment(h);

        // Written again, the string keeps its width and every byte for PSPP.
        const std::string copy = dir.file(std::string(name) + ".copy.sav"), copy_csv = copy + ".csv";
        ASSERT_EQ(std::system((std::string(KR_TOOL_PATH) + " -f '" + file + "' '" + copy + "' >/dev/null 2>&1").c_str()), 0);
        ASSERT_EQ(std::system(("pspp-convert '" + copy + "' '" + copy_csv + "' >/dev/null 2>&1").c_str()), 0);
        const auto copied = read_csv(copy_csv);
        ASSERT_EQ(copied.size(), 3u);
        // The copy is held against the CSV of the original file, so a loss in either the tool's
        // reading or its writing shows up here.
        for (size_t r = 1; r <= 2; ++r) EXPECT_TRUE(trim_right(copied[r][1]) == trim_right(rows[r][1])) << "case " << r;
    }
}

}  // namespace
}  // namespace kr::test
