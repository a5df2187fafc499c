// The table, timetable and dataset fixtures against independent readers: scipy.io.loadmat opens
// each file, and scipy's element reader, run over the subsystem data it returns as
// __function_workspace__, decodes every property cell; tables converted to SPSS files by the
// command keep their labels, value labels and row-time dates as PSPP reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "korrapin.h"
#include "support/mat_table_builder.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

bool have_scipy() { return std::system("/usr/bin/python3 -c 'import scipy.io' >/dev/null 2>&1") == 0; }

// Reads the subsystem data as a MAT stream of its own (a header made from its first 4 bytes) and
// walks every cell of the FileWrapper__ array; prints the number of values met.
const char *const kWorkspaceCheck = R"(import io, sys, numpy as np, scipy.io as s
from scipy.io.matlab._mio5 import MatFile5Reader
def walk(x):
    n = 1
    if isinstance(x, np.ndarray) and x.dtype == object:
        n += sum(walk(c) for c in x.ravel())
    elif isinstance(x, np.ndarray) and x.dtype.names:
        n += sum(walk(c[f]) for c in x.ravel() for f in x.dtype.names)
    return n
d = s.loadmat(sys.argv[1])
raw = d['__function_workspace__'].tobytes()
header = b'MATLAB 5.0 MAT-file, subsystem data'.ljust(116, b' ') + b'\0' * 8 + raw[0:4]
r = MatFile5Reader(io.BytesIO(header + raw[8:]))
r.mat_stream.seek(0); r.initialize_read(); r.read_file_header()
h, _ = r.read_var_header()
a = r.read_var_array(h, process=False)
wrapper = a[0, 0]['MCOS'][0]
assert wrapper['s1'] == b'MCOS' and wrapper['s2'] == b'FileWrapper__', wrapper
cells = wrapper['arr']
assert cells.dtype == object and cells.size >= 3, cells.shape
print(walk(cells))
)";

struct MatTableOracle : testing::Test {
    TempDir dir;
    void SetUp() override {
        if (!have_scipy()) GTEST_SKIP() << "python3-scipy is not installed";
    }
    std::string write(const std::string &name, const std::string &bytes) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(MatTableOracle, ScipyDecodesEveryPropertyCell) {
    std::ofstream(dir.file("fws.py")) << kWorkspaceCheck;
    for (bool big : {false, true}) {
        const std::string order = big ? "_be" : "_le";
        const std::vector<std::pair<std::string, std::string>> files = {
            {"table_v2" + order, table_file(big, 2)},         {"table_v4" + order, table_file(big, 4)},
            {"default" + order, table_file(big, 4, true)},    {"timetable_v2" + order, timetable_file(big, 2)},
            {"timetable_v4" + order, timetable_file(big, 4)}, {"tables" + order, tables_file(big, 4)},
            {"dataset" + order, dataset_file(big, true)},
        };
        for (const auto &[name, bytes] : files) {
            SCOPED_TRACE(name);
            const std::string path = write(name + ".mat", bytes);
            EXPECT_EQ(run_logged("/usr/bin/python3 '" + dir.file("fws.py") + "' '" + path + "'", dir.file("fws.log")), 0)
                << text_of(dir.file("fws.log"));
        }
    }
}

TEST_F(MatTableOracle, TablesToSavReadInPspp) {
    if (std::system("command -v pspp >/dev/null 2>&1") != 0) GTEST_SKIP() << "pspp is not installed";
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big" : "little");
        const std::string mat = write("tables.mat", tables_file(big, 4));
        const std::string tool = std::string(KR_TOOL_PATH) + " -f ";
        // Without --member the first member, the table, is converted.
        ASSERT_EQ(run_logged(tool + "'" + mat + "' '" + dir.file("out.csv") + "'", dir.file("csv.log")), 0)
            << text_of(dir.file("csv.log"));
        EXPECT_EQ(text_of(dir.file("out.csv")).substr(0, 24), "\"rownames\",\"x\",\"code\",\"n");
        for (const char *member : {"t", "tt"}) {
            ASSERT_EQ(run_logged(tool + "--member " + member + " '" + mat + "' '" + dir.file(std::string(member) + ".sav") +
                                     "'",
                                 dir.file("sav.log")),
                      0)
                << text_of(dir.file("sav.log"));
        }
        std::ofstream(dir.file("read.sps")) << "GET FILE='" << dir.file("t.sav") << "'.\nDISPLAY DICTIONARY.\n"
                                            << "GET FILE='" << dir.file("tt.sav") << "'.\nDISPLAY DICTIONARY.\n"
                                            << "LIST.\n";
        ASSERT_EQ(run_logged("pspp '" + dir.file("read.sps") + "' -o '" + dir.file("read.csv") + "'", dir.file("pspp.log")),
                  0)
            << text_of(dir.file("pspp.log"));
        const std::string out = text_of(dir.file("read.csv"));
        for (const char *want : {"x,2,The x", "grade,7,Grade", "m_1p,9,Matrix", "z_0i,12,Complex", "Grade,1,low",
                                 ",2,mid", ",3,high", "when,6,When it was", "Date,1,", "temp,2,Temperature",
                                 "01-JAN-1970 00:00:00,20.50,north", "02-JAN-1970 12:00:00,21.00,",
                                 "31-DEC-1969 18:00:00,19.25,south"})
            EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    }
}

}  // namespace
}  // namespace kr::test
