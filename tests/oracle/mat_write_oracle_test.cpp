// MAT outputs read by independent programs: a PSPP-written .sav converted by the korrapin command
// to the Level 5 dataset file and to the Level 4 matrix. scipy finds the one opaque object and,
// with its own element reader over the subsystem bytes, every property and column; Octave loads
// both files and matdump reads them without an error. The dataset file read back by our own
// reader is a separate test that skips while the reader cannot read dataset objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

const char kSyntax[] = R"SPS(DATA LIST LIST /id (F4.0) x (F8.3) s (A10) d (DATE11) big (F12.0).
BEGIN DATA
1 1.5 "ab" 01-JAN-2000 123456789
2 . "" 29-DEC-1899 .
3 -2.25 "héllo" . -7
END DATA.
SAVE OUTFILE='survey.sav'.
)SPS";

// The Level 5 file: the opaque object, then the subsystem data through scipy's element reader.
// Prints "ok" or what differs.
const char kCheckLevel5[] = R"PY(
import io, math, sys
import numpy as np
import scipy.io as sio
from scipy.io.matlab._mio5 import MatFile5Reader

m = sio.loadmat(sys.argv[1])
objects = [k for k in m if not k.startswith('__')]
assert len(objects) == 1, objects
o = m[objects[0]][0]
assert (o['s0'], o['s1'], o['s2']) == (b'kr_dataset', b'MCOS', b'dataset'), o
assert o['arr'].ravel().tolist() == [0xDD000000, 2, 1, 1, 1, 1], o['arr']

ws = m['__function_workspace__'].tobytes()
assert ws[:8] == b'\x00\x01IM\x00\x00\x00\x00', ws[:8]
r = MatFile5Reader(io.BytesIO(ws), byte_order='<', chars_as_strings=False, struct_as_record=True)
r.mat_stream.seek(8)
r.initialize_read()
header, _ = r.read_var_header()
top = r.read_var_array(header, process=False)
wrapper = top[0, 0]['MCOS'][0]
assert (wrapper['s1'], wrapper['s2']) == (b'MCOS', b'FileWrapper__'), wrapper
cells = wrapper['arr'].ravel()
assert cells.size == 6, cells.size
assert cells[0].size == 240 and cells[1].size == 0, (cells[0].shape, cells[1].shape)
nobs, nvars = float(cells[2][0, 0]), float(cells[3][0, 0])
names = [''.join(n.ravel()) for n in cells[4].ravel()]
data = cells[5].ravel()

def text(c):
    return ''.join(c.ravel())

expected = {
    'id': [1, 2, 3],
    'x': [1.5, None, -2.25],
    's': ['ab', '', 'h\u00e9llo'],
    'd': [730486.0, 693959.0, None],
    'big': [123456789.0, None, -7.0],
}
problems = []
if (nobs, nvars) != (3.0, 5.0):
    problems.append('nobs/nvars %r %r' % (nobs, nvars))
if names != list(expected):
    problems.append('names %r' % names)
for name, column in zip(names, data):
    want = expected.get(name)
    if column.dtype == object:
        got = [text(c) for c in column.ravel()]
    else:
        got = [None if math.isnan(v) else float(v) for v in column.ravel()]
    if got != want:
        problems.append('%s: %r (%s) != %r' % (name, got, column.dtype, want))
print('\n'.join(problems) if problems else 'ok')
)PY";

const char kCheckLevel4[] = R"PY(
import sys, math
import scipy.io as sio
m = sio.loadmat(sys.argv[1])
data = m['data']
want = [[1, 1.5, 730486, 123456789], [2, None, 693959, None], [3, -2.25, None, -7]]
got = [[None if math.isnan(v) else float(v) for v in row] for row in data]
print('ok' if got == want else 'got %r' % got)
)PY";

struct MatWriteOracle : testing::Test {
    TempDir dir;
    std::string tool = KR_TOOL_PATH;

    void SetUp() override {
        std::ofstream(dir.file("survey.sps")) << kSyntax;
        ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp survey.sps", dir.file("pspp.log")), 0)
            << text_of(dir.file("pspp.log"));
    }
    int convert(const std::string &options, const std::string &from, const std::string &to) {
        return run_logged(tool + " " + options + " '" + dir.file(from) + "' '" + dir.file(to) + "'", dir.file(to + ".log"));
    }
    std::string python(const char *script, const std::string &file) {
        std::ofstream(dir.file("check.py")) << script;
        run_logged("/usr/bin/python3 '" + dir.file("check.py") + "' '" + dir.file(file) + "'", dir.file("check.log"));
        return text_of(dir.file("check.log"));
    }
    // Octave loads the file and prints the marker; the exit code is 0.
    void octave_loads(const std::string &file, const std::string &show) {
        const int rc = run_logged("octave --no-gui --no-window-system -q --eval \"x = load('" + dir.file(file) + "'); " +
                                      show + " disp('loaded');\"",
                                  dir.file("octave.log"));
        const std::string log = text_of(dir.file("octave.log"));
        EXPECT_EQ(rc, 0) << log;
        EXPECT_NE(log.find("loaded"), std::string::npos) << log;
    }
    void matdump_reads(const std::string &file) {
        const int rc = run_logged("matdump -d '" + dir.file(file) + "'", dir.file("matdump.log"));
        const std::string log = text_of(dir.file("matdump.log"));
        EXPECT_EQ(rc, 0) << log;
        EXPECT_EQ(log.find("rror"), std::string::npos) << log;
    }
};

TEST_F(MatWriteOracle, DatasetFileReadsInScipyOctaveAndMatdump) {
    for (const char *to : {"", "--to matlab2016"}) {
        SCOPED_TRACE(to);
        const std::string out = std::string(to).empty() ? "survey7.mat" : "survey2016.mat";
        ASSERT_EQ(convert(to, "survey.sav", out), 0) << text_of(dir.file(out + ".log"));
        EXPECT_EQ(python(kCheckLevel5, out), "ok\n");
        octave_loads(out, "");
        matdump_reads(out);
    }
}

TEST_F(MatWriteOracle, Level4MatrixReadsInScipyOctaveAndMatdump) {
    ASSERT_EQ(convert("--to matlab", "survey.sav", "level4.mat"), 0) << text_of(dir.file("level4.mat.log"));
    EXPECT_NE(text_of(dir.file("level4.mat.log")).find("Variable [s] was skipped"), std::string::npos);
    EXPECT_EQ(python(kCheckLevel4, "level4.mat"), "ok\n");
    // Dates are MATLAB day numbers, as in the dataset file: datestr shows the days.
    octave_loads("level4.mat", "assert(size(x.data), [3 4]); assert(x.data(1, 3), 730486); assert(isnan(x.data(2, 2))); "
                               "assert(datestr(x.data(1:2, 3), 'yyyy-mm-dd'), ['2000-01-01'; '1899-12-29']);");
    matdump_reads("level4.mat");
    const std::string dump = text_of(dir.file("matdump.log"));
    EXPECT_NE(dump.find("730486"), std::string::npos) << dump;
}

// The dataset file back through our own reader equals the .sav's own CSV but for the dates, which
// come back as MATLAB day numbers.
TEST_F(MatWriteOracle, DatasetFileReadsBackThroughOurReader) {
    ASSERT_EQ(convert("", "survey.sav", "survey.mat"), 0) << text_of(dir.file("survey.mat.log"));
    ASSERT_EQ(convert("", "survey.sav", "direct.csv"), 0) << text_of(dir.file("direct.csv.log"));
    ASSERT_EQ(convert("", "survey.mat", "back.csv"), 0) << text_of(dir.file("back.csv.log"));
    std::ofstream(dir.file("compare.py")) << R"PY(
import sys
import pandas as pd
a = pd.read_csv(sys.argv[1], keep_default_na=False, na_values=[''])
b = pd.read_csv(sys.argv[2], keep_default_na=False, na_values=[''])
try:
    pd.testing.assert_frame_equal(a.drop(columns=['d']), b.drop(columns=['d']), check_dtype=False)
    days = [None if pd.isna(v) else float(v) for v in b['d']]
    print('ok' if days == [730486.0, 693959.0, None] else 'dates %r' % days)
except AssertionError as e:
    print(str(e)[:600])
)PY";
    run_logged("/usr/bin/python3 '" + dir.file("compare.py") + "' '" + dir.file("direct.csv") + "' '" + dir.file("back.csv") +
                   "'",
               dir.file("compare.log"));
    EXPECT_EQ(text_of(dir.file("compare.log")), "ok\n");
}

}  // namespace
}  // namespace kr::test
