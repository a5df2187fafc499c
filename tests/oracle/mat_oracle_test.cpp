// MAT-files from scipy (written at test time, and the files scipy ships for its own tests): our
// member list equals scipy.io.whosmat's less the kinds the reader skips, in both byte orders; the
// byte-order rewriter's files and the class-system builder's files load in scipy and matdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/environment.h"
#include "formats/matlab_r/mat_container.h"
#include "formats/registry.h"
#include "korrapin.h"
#include "support/mat_builder.h"
#include "support/mat_reverse.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// The format number given to KR_OpenInputFile by the tests that open files in process; the command
// line tool is run without it.
constexpr int kMat = 29;
// Files below this directory are looked for one by one, and the tests pass over those that do not
// exist, so only the installed ones are compared.
const char *const kScipyData = "/usr/lib/python3/dist-packages/scipy/io/matlab/tests/data";

// Asks the interpreter at this absolute path, the same one the later scripts run in. Another
// python3 found first on the PATH could have different packages and make the answer wrong for
// them.
bool have_scipy() { return std::system("/usr/bin/python3 -c 'import scipy.io' >/dev/null 2>&1") == 0; }

// Member names, or "open: <message>".
std::vector<std::string> our_members(int handle, const std::string &path) {
    // The names keep the reader's order, and callers compare whole vectors, so a member out of
    // place fails as a missing one does. The handle must already be open; one handle serves many
    // calls in turn.
    std::vector<std::string> out;
    if (KR_OpenInputFile(handle, kMat, path.c_str()) != 0) {
        const std::string message = KR_GetErrorMsg(handle);
        // A file that holds nothing but skipped kinds fails to open with this message. It becomes
        // an empty list, which is what scipy_members gives for such a file; any other failure
        // becomes one odd entry, so that its message shows up in the failed comparison.
        if (message.find("contains 0 objects available for transfer, the error code 0.") != std::string::npos) return {};
        return {"open: " + message};
    }
    // A count of zero or less never enters the loop and gives an empty list.
    const int n = KR_ReadMembers(handle);
    for (int k = 0; k < n; ++k) {
        char name[kMemberNameSize] = {};
        KR_GetMemberName(handle, k, name);
        out.emplace_back(name);
    }
    // Releases the input but keeps the environment, so that the next call can open another file on
    // the same handle.
    KR_CloseFiles(handle);
    return out;
}

// scipy's whosmat, less structs, sparse, function handles, objects, N-D arrays, opaque arrays,
// the subsystem data and empty cell arrays (no first cell to check).
std::vector<std::string> scipy_members(const TempDir &dir, const std::string &path) {
    // The script writes the names to a file of its own, apart from the log, so that a warning
    // printed by Python cannot be taken for a member name.
    const std::string script = dir.file("who.py");
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before Python starts. The shape test drops a 2x2x2 array, while an empty 0x0 double
    // stays in the list: only cell arrays are dropped for a zero dimension.
    std::ofstream(script) << "import sys, scipy.io as s\n"
                             "out = open(sys.argv[2], 'w')\n"
                             "for name, shape, cls in s.whosmat(sys.argv[1]):\n"
                             "    if cls in ('struct', 'sparse', 'function', 'object', 'opaque') or len(shape) > 2:\n"
                             "        continue\n"
                             "    if name == '__function_workspace__' or (cls == 'cell' and 0 in shape):\n"
                             "        continue\n"
                             "    print(name, file=out)\n";
    const std::string out = dir.file("who.txt");
    // The log is returned as the only entry, so a failed script makes the comparison fail with its
    // reason instead of looking like a file without members.
    if (run_logged("/usr/bin/python3 '" + script + "' '" + path + "' '" + out + "'", dir.file("who.log")) != 0)
        return {"scipy failed: " + text_of(dir.file("who.log"))};
    std::vector<std::string> names;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

// Each test gets its own directory and its own environment. Helper scripts and logs have fixed
// names in that directory and are overwritten from one call to the next, so a log must be read
// before the next command that writes it.
struct MatOracle : testing::Test {
    // Stays -1 when SetUp skips, because GTEST_SKIP returns before the environment is opened;
    // TearDown still runs then and must not close anything.
    int handle = -1;
    TempDir dir;
    void SetUp() override {
        if (!have_scipy()) GTEST_SKIP() << "python3-scipy is not installed";
        handle = KR_OpenEnvironmentEx(0);
    }
    void TearDown() override {
        if (handle >= 0) KR_CloseEnvironment(handle);
    }
    // Each member of `path` (and of its big-endian copy when `turn` is set) converted to CSV by
    // the command equals what scipy.io.loadmat reads from `path`: numbers to 15 digits, texts
    // exact, NaN as the empty field. Level 4 files (no members named) convert their matrix.
    void check_members(const std::string &path, const std::vector<std::string> &members, bool turn) {
        // The script is rewritten on each call. It always loads the original file, also when the
        // CSV came from the turned copy, so both byte orders are held to the same values.
        const std::string check = dir.file("check.py");
        // The first CSV line, the column names, is dropped and not compared. Expected rows depend
        // on the kind: a char array gives one text per row, a cell gives its first element or NaN
        // when empty, and a complex value gives two fields, so [1+2j, 3-4j] is expected as
        // 1,2,3,-4. A closing parenthesis followed by a double quote would end this raw string
        // early, so the Python code keeps to single quotes.
        std::ofstream(check) << R"(import sys, csv, math, numpy as np, scipy.io as s
mat, name, path = sys.argv[1:4]
a = s.loadmat(mat)[name]
# A one-column record whose value is missing is an empty line.
rows = [r if r else [''] for r in list(csv.reader(open(path, encoding='utf-8')))[1:]]
if a.dtype.kind == 'U':
    want = [[str(x)] for x in a.ravel()]
elif a.dtype == object:
    want = [[float('nan') if c.size == 0 else str(c.ravel()[0]) if c.dtype.kind == 'U' else float(c.ravel()[0])
             for c in r] for r in a]
elif a.dtype.kind == 'c':
    want = [[v for z in r for v in (z.real, z.imag)] for r in a]
else:
    want = [[float(v) for v in r] for r in a]
assert len(rows) == len(want), (rows, want)
for got, exp in zip(rows, want):
    assert len(got) == len(exp), (got, exp)
    for g, e in zip(got, exp):
        if isinstance(e, str):
            assert g == e, (g, e)
        elif math.isnan(e):
            assert g == '', (g, e)
        else:
            assert g != '' and math.isclose(float(g), e, rel_tol=1e-14), (g, e)
)";
        // The file as it stands comes first; the turned copy, if asked for, goes through exactly
        // the same conversions.
        std::vector<std::string> sources = {path};
        if (turn) {
            // The added name ends in .mat again, so the copy of plain.mat is plain.mat.big.mat and
            // has the same extension as its source.
            sources.push_back(path + ".big.mat");
            std::ofstream(sources.back(), std::ios::binary) << mat_reverse(text_of(path));
        }
        for (const std::string &source : sources) {
            // An ASSERT in this helper leaves only the helper: the remaining members and sources
            // are not tried, but the calling test goes on with its next file.
            for (const std::string &m : members) {
                SCOPED_TRACE(source + " " + m);
                // The name does not depend on the source, so the turned copy's CSV replaces the
                // first one; each is checked before that happens.
                const std::string csv = dir.file(m + ".csv");
                // Without `turn` the command is given no member, and the name serves only as the
                // key for loadmat and in the CSV's name. That suits Level 4 files, whose matrix
                // our reader lists as "matrix" and not by its stored name, and the Level 5 files
                // that are checked without a choice of member.
                const std::string choice = turn ? " --member " + m : std::string();
                ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f" + choice + " '" + source + "' '" + csv + "'",
                                     dir.file("tool.log")),
                          0)
                    << text_of(dir.file("tool.log"));
                // Tied to the member's name: callers use i64 for 2^53 + 1 = 9007199254740993,
                // which no double holds. The nearest is 9007199254740992, so the tool has to
                // report the rounding. The value check below still passes, as the script turns its
                // own value into a float too. An i64 member whose values all fit would fail here.
                if (m == "i64") {
                    EXPECT_NE(text_of(dir.file("tool.log")).find("rounded"), std::string::npos);
                }
                EXPECT_EQ(run_logged("/usr/bin/python3 '" + check + "' '" + path + "' " + m + " '" + csv + "'",
                                     dir.file("check.log")),
                          0)
                    << text_of(dir.file("check.log"));
            }
        }
    }
};

TEST_F(MatOracle, ScipyTestFilesListAsWhosmat) {
    // Several of these hold kinds that both lists leave out, such as structs, sparse matrices and
    // function handles, so an empty list on both sides is a valid match.
    const std::vector<std::string> names = {
        "testdouble_6.1_SOL2",   "testdouble_7.4_GLNX86", "testmatrix_6.5.1_GLNX86", "testcell_6.1_SOL2",
        "testcell_7.1_GLNX86",   "testcellnest_7.4_GLNX86", "teststring_6.1_SOL2",   "teststringarray_7.4_GLNX86",
        "testcomplex_6.1_SOL2",  "testcomplex_7.4_GLNX86", "testemptycell_7.4_GLNX86", "testunicode_7.1_GLNX86",
        "teststruct_7.4_GLNX86", "testsparse_6.1_SOL2",   "testsparse_7.4_GLNX86",  "test3dmatrix_7.4_GLNX86",
        "testobject_7.4_GLNX86", "testfunc_7.4_GLNX86",   "testbool_8_WIN64",        "big_endian",
        "little_endian",         "some_functions",        "testmulti_7.4_GLNX86",    "testscalarcell_7.4_GLNX86",
        "testsimplecell",        "miutf8_array_name",     "one_by_zero_char",        "single_empty_string",
    };
    for (const std::string &n : names) {
        SCOPED_TRACE(n);
        const std::string path = std::string(kScipyData) + "/" + n + ".mat";
        // A file that this scipy package does not ship is passed over without failing the test.
        if (!std::filesystem::exists(path)) continue;
        EXPECT_EQ(our_members(handle, path), scipy_members(dir, path));
    }
}

TEST_F(MatOracle, ScipyDamagedAndRefusedFiles) {
    // `part` is looked for anywhere in the message. For malformed1 it is only the general wording
    // about an error code, so that case asks for a refusal with a code but not for a particular
    // reason.
    const struct {
        const char *name;
        const char *part;
    } cases[] = {
        {"testhdf5_7.4_GLNX86", "cannot read MATLAB 7.3 HDF5 Schema file"},
        {"corrupted_zlib_data", "is damaged or truncated"},
        {"corrupted_zlib_checksum", "is damaged or truncated"},
        {"malformed1", "the error code"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(kScipyData) + "/" + c.name + ".mat";
        if (!std::filesystem::exists(path)) continue;
        // The open itself must fail, not a later read: damage inside compressed data has to be
        // found before any member is asked for.
        EXPECT_EQ(KR_OpenInputFile(handle, kMat, path.c_str()), -1);
        EXPECT_NE(std::string(KR_GetErrorMsg(handle)).find(c.part), std::string::npos) << KR_GetErrorMsg(handle);
    }
    // The version-2 subsystem of a function workspace parses.
    const std::string path = std::string(kScipyData) + "/some_functions.mat";
    // A plain return, not a skip: the refusals above have already been checked and still count.
    if (!std::filesystem::exists(path)) return;
    ASSERT_EQ(KR_OpenInputFile(handle, kMat, path.c_str()), 0) << KR_GetErrorMsg(handle);
    // Goes past the public API to the reader's internal state, which has no accessor used here. It
    // is inspected while the file is open, before KR_CloseFiles. The checks after the null test
    // are EXPECTs, so the close is reached even when one of them fails.
    const MatlabInputState *s = mat_state(env_lookup(handle));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->subsystem_seen);
    EXPECT_EQ(s->subsystem_error, 0);
    EXPECT_EQ(s->subsystem_version, 2);
    KR_CloseFiles(handle);
}

// scipy writes every kind of array at test time, plain, compressed and in Level 4; the rewriter
// turns the Level 5 files big-endian, and scipy and matdump read them as the originals.
TEST_F(MatOracle, ScipyWrittenFilesInBothByteOrders) {
    // The script saves under relative names, so it is run from inside the test's directory.
    const std::string script = dir.file("make.py");
    std::ofstream(script) << R"(import numpy as np, scipy.io as s, scipy.sparse as sp
d = dict(
  dbl=np.array([[1.5, np.nan], [3.0, 4.0]]), sgl=np.array([[1.5]], dtype=np.float32),
  i8=np.array([[-1, 2]], dtype=np.int8), u8=np.array([[255]], dtype=np.uint8),
  i16=np.array([[-300]], dtype=np.int16), u16=np.array([[65535]], dtype=np.uint16),
  i32=np.array([[-70000]], dtype=np.int32), u32=np.array([[4000000000]], dtype=np.uint32),
  i64=np.array([[2**53 + 1]], dtype=np.int64), u64=np.array([[2**63]], dtype=np.uint64),
  lg=np.array([[True, False]]), txt=np.array(['k\u00e9y', 'abc']),
  cel=np.array([[1.0, 'two']], dtype=object), st={'a': 1.0, 'b': 'x'},
  spm=sp.csc_matrix(np.eye(3)), cpx=np.array([[1+2j, 3-4j]]), cube=np.zeros((2, 2, 2)),
  empty=np.zeros((0, 0)))
s.savemat('plain.mat', d, format='5')
s.savemat('packed.mat', d, format='5', do_compression=True)
s.savemat('four.mat', {'m': np.array([[1.0, 2.0], [3.0, 4.0]])}, format='4')
)";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && /usr/bin/python3 make.py", dir.file("make.log")), 0)
        << text_of(dir.file("make.log"));
    for (const char *name : {"plain.mat", "packed.mat"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        // Taken once from the original file and used for both byte orders, so the turned copy
        // cannot be excused by scipy reading it differently.
        const std::vector<std::string> expected = scipy_members(dir, path);
        EXPECT_EQ(our_members(handle, path), expected);
        const std::string big = dir.file(std::string("big_") + name);
        std::ofstream(big, std::ios::binary) << mat_reverse(text_of(path));
        EXPECT_EQ(our_members(handle, big), expected);
        // scipy reads the turned file as the original.
        const std::string check = dir.file("same.py");
        // Compares printed forms because dbl holds a NaN, which is unequal to itself; the arrays
        // are small enough for numpy to print them in full. Keys starting with two underscores are
        // loadmat's notes on the file, not arrays. A member lost in turning raises a KeyError and
        // fails the run.
        std::ofstream(check) << "import sys, numpy as np, scipy.io as s\n"
                                "a = s.loadmat(sys.argv[1]); b = s.loadmat(sys.argv[2])\n"
                                "for k in a:\n"
                                "    if k.startswith('__'): continue\n"
                                "    assert str(a[k]) == str(b[k]), k\n";
        EXPECT_EQ(run_logged("/usr/bin/python3 '" + check + "' '" + path + "' '" + big + "'", dir.file("same.log")), 0)
            << text_of(dir.file("same.log"));
        // Only the exit status counts here: matdump has to get through the whole file, and its
        // output is kept just to explain a failure.
        EXPECT_EQ(run_logged("matdump '" + big + "'", dir.file("matdump.log")), 0) << text_of(dir.file("matdump.log"));
    }
    // The script stored this matrix as m; our reader lists a Level 4 matrix under the fixed name
    // "matrix".
    EXPECT_EQ(our_members(handle, dir.file("four.mat")), std::vector<std::string>{"matrix"});
}

// The class-system builder writes what scipy takes for a MAT-file with an object and its
// subsystem data (scipy gives an opaque object its name, type system and class as s0, s1, s2).
TEST_F(MatOracle, McosBuilderFilesLoadInScipy) {
    // The byte order is given to the builder once and must hold for the whole file, so the array
    // put in m.cells is made by the same builder as the header, the reference and the subsystem.
    for (bool big : {false, true}) {
        const MatBuilder b(big);
        MatBuilder::Mcos m;
        m.names = {"string", "any"};
        m.classes = {{0, 1}};
        m.blocks2 = {{{2, 1, 0}}};
        m.objects = {{1, 1, 0, 1}};
        m.cells = {b.array(15, {1, 7}, "", b.values<uint64_t>(13, {1, 2, 1, 1, 1, 0x00620061}))};
        const std::string file = b.header() + b.reference("s", "string", 1) + b.subsystem(m);
        const std::string path = dir.file(big ? "obj_be.mat" : "obj_le.mat");
        std::ofstream(path, std::ios::binary) << file;
        // The shell sees this code in double quotes, so Python's strings and the path use single
        // ones. The search runs over every loaded value, without relying on the key scipy picks
        // for the object. The dtype tests come first in the `and` chain, because the dictionary
        // also holds values without fields, on which v['s0'] would raise.
        EXPECT_EQ(run_logged("/usr/bin/python3 -c \"import scipy.io as s; d = s.loadmat('" + path +
                                 "'); assert any(getattr(v, 'dtype', None) is not None and v.dtype.names and v['s0'][0] == b's' and v['s2'][0] == b'string' for v in d.values())\"",
                             dir.file("load.log")),
                  0)
            << text_of(dir.file("load.log"));
        // Only the object is a member; the subsystem data that describes it must not be listed.
        EXPECT_EQ(our_members(handle, path), std::vector<std::string>{"s"});
    }
}

// Every member of scipy-written files (plain, compressed, Level 4, and turned big-endian)
// converted to CSV by the command equals what scipy.io.loadmat reads: numbers to 15 digits,
// texts exact, NaN as the empty field.
TEST_F(MatOracle, ConvertedMembersEqualLoadmat) {
    const std::string make = dir.file("make.py");
    // sgl is one column ending in NaN, so its last record is an empty CSV line: csv.reader gives
    // [] for it, which the check script turns into one empty field. nums and words keep each cell
    // column to one kind, since numbers and texts in neighbouring cells are refused.
    std::ofstream(make) << R"(import numpy as np, scipy.io as s
d = dict(dbl=np.array([[1.5, np.nan], [3.0, -4.25]]), sgl=np.array([[1.5], [np.nan]], dtype=np.float32),
  i8=np.array([[-1, 2]], dtype=np.int8), u16=np.array([[65535]], dtype=np.uint16),
  i32=np.array([[-70000, 5]], dtype=np.int32), lg=np.array([[True], [False]]),
  txt=np.array(['k\u00e9y', 'abc']), nums=np.array([[1.0], [2.5]], dtype=object),
  words=np.array([['one'], ['two three']], dtype=object), cpx=np.array([[1+2j, 3-4j]]),
  i64=np.array([[2**53 + 1]], dtype=np.int64))
s.savemat('plain.mat', d, format='5')
s.savemat('packed.mat', d, format='5', do_compression=True)
s.savemat('four.mat', {'m': np.array([[1.0, np.nan], [3.0, 4.5]])}, format='4')
)";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && /usr/bin/python3 make.py", dir.file("make.log")), 0)
        << text_of(dir.file("make.log"));
    // With `turn` set every member is picked by name, from the file and from its big-endian copy:
    // 11 members from 2 sources make 22 conversions for each file.
    for (const char *file : {"plain.mat", "packed.mat"})
        check_members(dir.file(file), {"dbl", "sgl", "i8", "u16", "i32", "lg", "txt", "nums", "words", "cpx", "i64"},
                      true);
    // "m" is the name loadmat knows; it is not passed to the command.
    check_members(dir.file("four.mat"), {"m"}, false);
}

// Octave's -v6, -v7 (compressed) and -v4 files, and the Level 5 ones turned big-endian: the
// members are scipy's less the skipped kinds, and each converts to what loadmat reads.
TEST_F(MatOracle, OctaveFilesConvertAsLoadmatReads) {
    if (std::system("command -v octave >/dev/null 2>&1") != 0) GTEST_SKIP() << "octave is not installed";
    // The script is passed in double quotes to the shell, so its own strings use single quotes.
    // Octave counts characters in bytes: the accented letter takes two, so the first row of txt is
    // 4 long and 'abc ' needs its blank to match. m is set after the first two saves, which write
    // all variables, and so is only in o4.mat.
    const std::string script =
        "dbl=[1.5 NaN; 3 -4.25]; na=[NA 1]; sgl=single([1.5; NaN]); i8=int8([-1 2]); u16=uint16(65535); "
        "i32=int32([-70000 5]); lg=[true; false]; txt=['k\xc3\xa9y';'abc ']; nums={1.5; 2}; "
        "words={'one'; 'two three'}; cpx=[1+2i 3-4i]; st.a=1; sp=sparse(eye(3)); cube=zeros(2,2,2); "
        "save('-v6','o6.mat'); save('-v7','o7.mat'); m=[1 2; 3 NaN]; save('-v4','o4.mat','m');";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && octave --no-gui --quiet --norc --eval \"" + script + "\"",
                         dir.file("octave.log")),
              0)
        << text_of(dir.file("octave.log"));
    // In the order in which the reader must list them, without st, sp and cube. The list is fixed
    // here besides the comparison with scipy, so that a member missing from both sides is still
    // noticed.
    const std::vector<std::string> members = {"cpx", "dbl", "i32", "i8", "lg", "na", "nums", "sgl", "txt", "u16", "words"};
    // scipy reads Octave's character elements (UTF-8 bytes, one per element) one byte per
    // character; Octave's own load is the oracle for the text.
    std::vector<std::string> numbers = members;
    // The erase needs "txt" to be in the list, as erasing the end iterator is undefined. Despite
    // its name the rest still includes words, a cell column of texts.
    numbers.erase(std::find(numbers.begin(), numbers.end(), "txt"));
    for (const char *file : {"o6.mat", "o7.mat"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(our_members(handle, dir.file(file)), scipy_members(dir, dir.file(file)));
        EXPECT_EQ(our_members(handle, dir.file(file)), members);
        check_members(dir.file(file), numbers, true);
        // Octave prints each row between double quotes, in the form our CSV gives a text. Rows are
        // written at full width, so the blank that pads the second one must be in our output as
        // well: "abc " and not "abc".
        std::ofstream(dir.file("show.m")) << "load('" << file << "');\n"
                                             "f = fopen('octave.txt', 'w');\n"
                                             "for r = 1:rows(txt)\n  fprintf(f, '\"%s\"\\n', txt(r, :));\nend\n"
                                             "fclose(f);\n";
        ASSERT_EQ(run_logged("cd '" + dir.path() + "' && octave --no-gui --quiet --norc show.m", dir.file("octave.log")),
                  0)
            << text_of(dir.file("octave.log"));
        ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f --member txt '" + dir.file(file) + "' '" +
                                 dir.file("txt.csv") + "'",
                             dir.file("tool.log")),
                  0);
        std::string ours = text_of(dir.file("txt.csv"));
        // Our CSV ends its lines with CR LF and Octave's file with LF alone, so the CRs are taken
        // out before the two are compared.
        ours.erase(std::remove(ours.begin(), ours.end(), '\r'), ours.end());
        EXPECT_EQ(ours, "\"col0\"\n" + text_of(dir.file("octave.txt")));
    }
    EXPECT_EQ(our_members(handle, dir.file("o4.mat")), std::vector<std::string>{"matrix"});
    check_members(dir.file("o4.mat"), {"m"}, false);
}

// A cell column of empty texts only ('' is an empty char array, which says nothing of its kind)
// takes the kind of the cells beside it: Octave's {'', 'a'} is two text columns, not numbers
// beside texts (which were refused); numbers keep refusing texts beside them.
TEST_F(MatOracle, CellColumnsOfEmptyTextsTakeTheirNeighboursKind) {
    if (std::system("command -v octave >/dev/null 2>&1") != 0) GTEST_SKIP() << "octave is not installed";
    const std::string script = "r1 = {'', 'a'; '', 'b'}; r2 = {'a', ''; 'b', ''}; r3 = {'', 1; '', 2}; "
                               "r4 = {1, 'a'}; save('-v7', 'cells.mat');";
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && octave --no-gui --quiet --norc --eval \"" + script + "\"",
                         dir.file("octave.log")),
              0)
        << text_of(dir.file("octave.log"));
    // In r1 and r2 the empty texts sit in a text column, in r3 beside numbers; in each the cell
    // comes out as an empty, unquoted field. r4 puts the number 1 next to 'a', which no choice of
    // kind can join.
    const struct {
        const char *member;
        const char *csv;  // empty: refused
    } cases[] = {
        {"r1", "\"col0\",\"col1\"\n,\"a\"\n,\"b\"\n"},
        {"r2", "\"col0\",\"col1\"\n\"a\",\n\"b\",\n"},
        {"r3", "\"col0\",\"col1\"\n,1\n,2\n"},
        {"r4", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.member);
        const std::string csv = dir.file(std::string(c.member) + ".csv");
        // The status is kept and not asserted at once, because for r4 a failure is the right
        // outcome.
        const int rc = run_logged(std::string(KR_TOOL_PATH) + " -f --member " + c.member + " '" + dir.file("cells.mat") +
                                      "' '" + csv + "'",
                                  dir.file("tool.log"));
        // For a refused member the exit status alone is not enough: the message must name the
        // mixed types, so a failure for some other reason, such as an unknown member, does not
        // pass.
        if (c.csv[0] == '\0') {
            EXPECT_NE(rc, 0);
            EXPECT_NE(text_of(dir.file("tool.log")).find("different data types"), std::string::npos)
                << text_of(dir.file("tool.log"));
            continue;
        }
        ASSERT_EQ(rc, 0) << text_of(dir.file("tool.log"));
        std::string ours = text_of(csv);
        ours.erase(std::remove(ours.begin(), ours.end(), '\r'), ours.end());
        EXPECT_EQ(ours, c.csv);
    }
}

// scipy's own MATLAB files: the big-endian Level 4 files of MATLAB 4.2c, and Level 5 files of
// MATLAB 6.1 (big-endian), 6.5 and 7.x (compressed), convert as loadmat reads them.
TEST_F(MatOracle, ScipyMatlabFilesConvertAsLoadmat) {
    // Each file is paired with the variable to load from it. The command gets no member name, so
    // for a file with several variables the one given here has to be the one it converts by
    // default.
    const struct {
        const char *file;
        const char *name;
    } files[] = {
        {"testdouble_4.2c_SOL2", "testdouble"},   {"testmatrix_4.2c_SOL2", "testmatrix"},
        {"testminus_4.2c_SOL2", "testminus"},     {"testmulti_4.2c_SOL2", "a"},
        {"testvec_4_GLNX86", "fit_params"},       {"testdouble_6.1_SOL2", "testdouble"},
        {"testmatrix_7.4_GLNX86", "testmatrix"},  {"testminus_6.5.1_GLNX86", "testminus"},
        {"testcomplex_6.1_SOL2", "testcomplex"},  {"testcomplex_7.4_GLNX86", "testcomplex"},
        {"testemptycell_7.4_GLNX86", "testemptycell"}, {"teststringarray_6.1_SOL2", "teststringarray"},
        {"teststringarray_7.4_GLNX86", "teststringarray"}, {"testunicode_7.4_GLNX86", "testunicode"},
        {"testbool_8_WIN64", "testbools"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.file);
        const std::string path = std::string(kScipyData) + "/" + f.file + ".mat";
        // Converted only as shipped, without a turned copy: the list already has files from
        // big-endian and little-endian machines.
        if (std::filesystem::exists(path)) check_members(path, {f.name}, false);
    }
    // Sparse Level 4 matrices are refused.
    const std::string sparse = std::string(kScipyData) + "/testsparse_4.2c_SOL2.mat";
    if (std::filesystem::exists(sparse)) {
        // The command must both fail and say why; a CSV written from the sparse matrix's raw
        // triplets would otherwise look like a success.
        EXPECT_NE(run_logged(std::string(KR_TOOL_PATH) + " -f '" + sparse + "' '" + dir.file("s.csv") + "'",
                             dir.file("tool.log")),
                  0);
        EXPECT_NE(text_of(dir.file("tool.log")).find("Only Full Numeric Matrices are supported"), std::string::npos);
    }
}

// A member converted to an SPSS system file reads back in PSPP.
TEST_F(MatOracle, MemberToSavReadsInPspp) {
    if (std::system("command -v pspp-convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "pspp is not installed";
    const std::string path = dir.file("x.mat");
    // y is saved beside x so that the file has two members and --member has something to choose.
    ASSERT_EQ(run_logged("cd '" + dir.path() + "' && /usr/bin/python3 -c \"import numpy as np, scipy.io as s; "
                         "s.savemat('x.mat', {'x': np.array([[1.5, -2], [3, np.nan]]), 'y': np.array(['ab'])})\"",
                         dir.file("make.log")),
              0);
    const std::string sav = dir.file("x.sav");
    ASSERT_EQ(run_logged(std::string(KR_TOOL_PATH) + " -f --member x '" + path + "' '" + sav + "'", dir.file("tool.log")),
              0)
        << text_of(dir.file("tool.log"));
    ASSERT_EQ(run_logged("pspp-convert '" + sav + "' '" + dir.file("back.csv") + "'", dir.file("pspp.log")), 0)
        << text_of(dir.file("pspp.log"));
    // Looks for fragments and not whole lines, so that PSPP's number formatting does not matter.
    // The names show that the columns came over, and 1.5 and -2 stand for a fraction and a
    // negative value; the missing value is not checked.
    const std::string back = text_of(dir.file("back.csv"));
    EXPECT_NE(back.find("col0,col1"), std::string::npos) << back;
    EXPECT_NE(back.find("1.5"), std::string::npos) << back;
    EXPECT_NE(back.find("-2"), std::string::npos) << back;
}

}  // namespace
}  // namespace kr::test
