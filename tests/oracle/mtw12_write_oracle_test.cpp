// Minitab 12+ worksheets against python3-olefile: the compound file holds exactly one stream,
// "Worksheet", whose bytes equal the stream laid out from the format's tables, with and without
// the pre-pass and for both caller kinds.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "korrapin.h"
#include "support/mtw12_write_layout.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// olefile's listing of the streams, one line each, then the bytes of "Worksheet" into a file.
const char kDumpScript[] = R"PY(
import olefile, sys
ole = olefile.OleFileIO(sys.argv[1])
for entry in ole.listdir(streams=True, storages=True):
    print('/'.join(entry))
open(sys.argv[2], 'wb').write(ole.openstream('Worksheet').read())
)PY";

// The CSV read, the first variable deselected, the pre-pass run when asked, the worksheet written.
void write_worksheet(const std::string &csv, const std::string &out, bool prepass, int caller) {
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_GE(h, 0);
    ASSERT_EQ(KR_OpenInputFile(h, 18, csv.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadDict(h), 3) << KR_GetErrorMsg(h);
    KR_SelectAllVars(h);
    KR_SetVarSelect(h, 0, 0);
    if (prepass) {
        ASSERT_EQ(KR_SetOptionStrStr(h, "recs-to-optimize", "-1", 0), 0);
        ASSERT_EQ(KR_OptimizeInitEx(h, 81, KR_OutputOptimizeFlags(81)), 0) << KR_GetErrorMsg(h);
        ASSERT_GE(KR_OptimizeDo(h, 0), 0) << KR_GetErrorMsg(h);
        KR_OptimizeClose(h);
    }
    KR_SetOption(h, 9, caller, nullptr);
    ASSERT_EQ(KR_OpenOutFile(h, 81, out.c_str()), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_TransferAllRecords(h), 3) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_CloseFiles(h), 0) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
}

TEST(Mtw12WriteOracle, OlefileFindsTheOneWorksheetStream) {
    TempDir dir;
    const std::string csv = dir.file("in.csv");
    std::ofstream(csv) << "id,name,tag\n1,abcdefghij,seventy\n2,bob,ab\n3,c,x\n";
    const std::string script = dir.file("dump.py");
    std::ofstream(script) << kDumpScript;
    const std::string base = "a_forty_character_worksheet_name_1234567";  // 40 characters
    ASSERT_EQ(base.size(), 40u);

    for (const bool prepass : {false, true}) {
        for (const int caller : {0, 1}) {
            SCOPED_TRACE(std::to_string(prepass) + "/" + std::to_string(caller));
            const std::string out = dir.file(base + ".mtw");
            const std::string today = local_date_text();
            write_worksheet(csv, out, prepass, caller);
            const std::string log = dir.file("log");
            ASSERT_EQ(run_logged("/usr/bin/python3 '" + script + "' '" + out + "' '" + dir.file("ws.bin") + "'", log), 0)
                << text_of(log);
            EXPECT_EQ(text_of(log), "Worksheet\n");
            const std::string stream = text_of(dir.file("ws.bin"));

            Mtw12ExpectedStream e;
            e.variables = 3;
            e.rows = 3;
            e.base = base.substr(0, 32);
            e.ours = caller != 0;
            e.version = KR_GetDLLVersion();
            // Known rows: slots of the measured width + 1, NUL-padded; else of the longest + 1,
            // blank-padded.
            const char pad = prepass ? '\0' : ' ';
            e.columns = {
                {2, true, "name", "", 11, pad, 0, {}, {"abcdefghij", "bob", "c"}, Mtw12ExpectedStream::text_format()},
                {3, true, "tag", "", 8, pad, 0, {}, {"seventy", "ab", "x"}, Mtw12ExpectedStream::text_format()},
            };
            e.date = today;
            if (e.build() != stream) e.date = local_date_text();
            EXPECT_EQ(stream, e.build());
        }
    }
}

}  // namespace
}  // namespace kr::test
