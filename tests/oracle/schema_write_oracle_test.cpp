// The schema, Mplus and BayesiaLab outputs against independent readers. PSPP makes a system file
// with a file label, variable labels, value labels (string values up to 16 bytes), every kind of
// user-missing value (numbers with exponents among them), dates, times, datetimes and
// attributes. The command converts it; the schema reader must find in each schema what the
// system-file reader finds in the source, and pandas must read from the data files (with the
// columns our schema names, or the names of the Mplus program) the values it reads from the
// source's own CSV.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// Scores 99 and 1000 fall into the missing range 99 THRU HI, so rows 3 and 4 show whether an
// output keeps user-missing values. "Cé" takes three bytes for two characters, which shifts the
// later columns of a fixed layout unless they are counted in bytes. The label on "sixteen
// chars!!!" tests a string value of exactly 16 bytes.
constexpr char kMakeSource[] = R"SPS(DATA LIST LIST /id (F4.0) score (F8.2) big (F8.0) name (A20) born (DATE11) clock (TIME8) stamp (DATETIME20).
BEGIN DATA
1 12.5 1 "Anna" 15-MAR-2004 10:30:00 "01-FEB-2003 04:05:06"
2 -3.25 -7 "sixteen chars!!!" 31-DEC-1999 23:59:59 "31-DEC-1999 23:59:59"
3 99 5 "Cé" 01-JAN-2000 00:00:01 "01-JAN-2000 00:00:00"
4 1000 200 "x" 01-JAN-1970 12:00:00 "29-FEB-2000 12:00:00"
END DATA.
FILE LABEL Survey of 2024.
VARIABLE LABELS id "It's the id" /score 'He said "hi"' /stamp "A time stamp".
VALUE LABELS id 1 'one' 2 "two" /name 'sixteen chars!!!' 'long value' 'Anna' 'First'.
MISSING VALUES id (LO THRU 0, 9999) score (99 THRU HI) big (1e20, -1e-5, 7).
VARIABLE ATTRIBUTE VARIABLES=id ATTRIBUTE=Source("the survey") Note("checked").
DATAFILE ATTRIBUTE ATTRIBUTE=Origin("test").
SAVE OUTFILE='src.sav'.
)SPS";

// pandas reads the data files with the layout our outputs give them and compares the values with
// its reading of the CSV made from the source.
constexpr char kScript[] = R"PY(
import re, sys
import pandas as pd
kind, folder = sys.argv[1], sys.argv[2]
src = pd.read_csv(folder + "/src.csv", keep_default_na=False, na_values=[""])
def norm(frame, dates):
    out = frame.copy()
    for c in out.columns:
        if c in dates:
            out[c] = [None if pd.isna(v) or str(v).strip() == "" else pd.to_datetime(str(v).strip()).isoformat()
                      for v in out[c]]
        elif out[c].dtype == object:
            out[c] = [None if pd.isna(v) else str(v).strip() for v in out[c]]
        else:
            out[c] = [None if pd.isna(v) else float(v) for v in out[c]]
    return out.astype(object).where(out.notna(), None).values.tolist()
if kind in ("krs", "krsdat"):
    text = open(folder + "/out." + kind, encoding="utf-8", newline="").read()
    head, _, data = text.partition("DATA\r\n") if kind == "krsdat" else (text, "", None)
    section = head.split("VARIABLES\r\n")[1].split("\r\n\r\n")[0]
    names, spans, dates = [], [], set()
    for line in section.split("\r\n"):
        m = re.match(r"   (\S+)\s+(\d+)(?:-(\d+))?", line)
        first = int(m.group(2)); last = int(m.group(3) or first)
        names.append(m.group(1)); spans.append((first - 1, last))
        if "(%" in line: dates.add(m.group(1))
    source = folder + "/out.dat" if kind == "krs" else folder + "/inline.dat"
    if kind == "krsdat":
        open(source, "w", encoding="utf-8", newline="").write(data)
    # Columns count bytes: read the bytes as Latin-1, then the texts as UTF-8 again.
    ours = pd.read_fwf(source, colspecs=spans, names=names, header=None, dtype=str, keep_default_na=False,
                       encoding="latin-1")
    ours = ours.apply(lambda c: [v.encode("latin-1").decode("utf-8") for v in c])
    ours = ours.apply(lambda c: pd.to_numeric(c, errors="ignore") if c.name not in dates and c.name != "name" else c)
    ours = ours.replace("", None)
elif kind == "krsd":
    text = open(folder + "/out.krsd", encoding="utf-8", newline="").read()
    section = text.split("VARIABLES\r\n")[1].split("\r\n\r\n")[0]
    names = [line.split()[0] for line in section.split("\r\n")]
    dates = {line.split()[0] for line in section.split("\r\n") if "(%" in line}
    ours = pd.read_csv(folder + "/out.dat", header=None, names=names)
elif kind == "inp":
    text = open(folder + "/out.inp", encoding="utf-8", newline="").read()
    block = text.split("Names are")[1].split("Missing are")[0]
    names = block.replace(";", " ").split()
    ours = pd.read_csv(folder + "/out.dat", header=None, na_values=".", names=names)
    src = src[[c for c in src.columns if c in ("id", "score", "big")]]
    ours = ours[["id", "score", "big"]]
    dates = set()
else:
    ours = pd.read_csv(folder + "/bayes.csv", na_values=".")
    dates = {"born", "clock", "stamp"}
    ours["clock"] = ["1970-01-01 " + v for v in ours["clock"]]
    src = src.copy()
if "clock" in dates:
    src["clock"] = ["1970-01-01 " + v for v in src["clock"]]
    if kind != "bayes":
        ours["clock"] = ["1970-01-01 " + str(v).strip() for v in ours["clock"]]
a, b = norm(src, dates), norm(ours, dates)
print("same" if a == b and list(src.columns) == list(ours.columns) else "source:\n%s\nours:\n%s\n%s" % (a, b, list(ours.columns)))
)PY";

// Every variable as the readers found it: name, class, label, missing values, value labels and
// attributes, then the file label and the dataset's attributes.
std::string describe(int handle) {
    // The dictionary is read straight from the library's environment, so the handle must still be
    // open and KR_ReadDict must have succeeded. The result is a separate string that stays valid
    // after the handle is closed.
    Environment *env = env_lookup(handle);
    std::string out;
    // Serves the attribute lists of the variables and of the dataset alike; an attribute without a
    // value prints as its name and an equals sign.
    auto attributes = [&](const LabelNode *a) {
        for (; a != nullptr; a = a->next) out += std::string(" @") + a->label + "=" + (a->value_text ? a->value_text : "");
    };
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        out += v->name;
        // Relies on the order of the type constants: after strings are taken out, whatever is not
        // above kTypeDouble counts as a number. Numeric types are not told apart, so two readers
        // may pick different ones for the same column and still agree.
        out += v->type == kTypeString ? " string" : v->type <= kTypeDouble ? " number" : v->type == kTypeDate ? " date"
               : v->type == kTypeTime                                      ? " time"
                                                                           : " datetime";
        out += std::string(" {") + (v->label != nullptr ? v->label : "") + "}";
        // The slots fill from the front, and a kind of 0 ends the list. Printing the kind beside
        // the value keeps a range apart from a single value; big's -1e-5 shows as -0.000010.
        for (int i = 0; i < kMissingSlots && v->missing_kind[i] != 0; ++i)
            out += " [" + std::to_string(v->missing_kind[i]) + ":" + std::to_string(v->missing_value[i]) + "]";
        // One array holds the labels of both counts, so the loop runs over their sum; a variable
        // without labels has a null array.
        for (uint32_t i = 0; v->labels != nullptr && i < v->label_count + v->missing_label_count; ++i) {
            const ValueLabel &l = v->labels[i];
            out += " <";
            // The text is taken by its stored length and not up to a terminator.
            out += v->type == kTypeString ? std::string(l.value_text, static_cast<size_t>(l.value_length))
                                          : std::to_string(l.value);
            out += "=" + std::string(l.label != nullptr ? l.label : "") + ">";
        }
        attributes(v->extended_attributes);
        out += "\n";
    }
    // A null label and an empty one print the same, so the readers need not agree on which of the
    // two they store.
    out += std::string("label {") + (env->transfer.file_label != nullptr ? env->transfer.file_label : "") + "}";
    attributes(env->transfer.dataset_attributes);
    return out + "\n";
}

// dir has to stay the first member, because log and src are initialised from it in declaration
// order. The commands share one log path, so its text is read before the next command runs.
struct SchemaWriteOracle : testing::Test {
    TempDir dir;
    std::string log = dir.file("log.txt");
    std::string src = dir.file("src.sav");

    // Leaves src.sav, check.py and src.csv in the folder. The pandas comparisons of each test
    // measure an output against src.csv, so it has to exist before check() is called.
    void SetUp() override {
        std::ofstream(dir.file("make.sps")) << kMakeSource;
        // SAVE OUTFILE names src.sav without a folder, hence the change of directory.
        ASSERT_EQ(run_logged("cd '" + dir.path() + "' && pspp --safer make.sps", log), 0) << text_of(log);
        std::ofstream(dir.file("check.py")) << kScript;
        // The source's values as CSV, user-missing values kept as values.
        ASSERT_EQ(run_logged(tool("-s user-miss=none '" + src + "' '" + dir.file("src.csv") + "'"), log), 0)
            << text_of(log);
    }
    // Quotes the path of the command only; callers quote the file names they pass in args.
    static std::string tool(const std::string &args) { return std::string("'") + KR_TOOL_PATH + "' -f " + args; }
    // kind selects the branch of the script, and with it the names of the files that are read. As
    // the exit status is ignored, callers must compare the text with "same\n".
    std::string check(const std::string &kind) {
        run_logged("/usr/bin/python3 '" + dir.file("check.py") + "' " + kind + " '" + dir.path() + "'", log);
        return text_of(log);
    }
    // Reads with a fresh environment, so no option carries over from an earlier call. A failure
    // comes back as text starting with "failed: " and does not stop the test by itself.
    std::string dictionary(int id, const std::string &path) {
        const int h = KR_OpenEnvironment();
        std::string text;
        if (KR_OpenInputFile(h, id, path.c_str()) == 0 && KR_ReadDict(h) > 0)
            text = describe(h);
        else
            text = std::string("failed: ") + KR_GetErrorMsg(h);
        // Closing comes last, since both the dictionary and the error message are fetched through
        // the handle.
        KR_CloseEnvironment(h);
        return text;
    }
};

// krs describes fixed columns in out.dat, krsdat carries its data after a DATA line, and krsd
// describes comma-separated data, again in out.dat. Because two of them use the same data file,
// each output is checked before the next conversion.
TEST_F(SchemaWriteOracle, SchemasReadBackAsTheSourceAndPandasReadsTheirData) {
    const std::string source = dictionary(22, src);
    // Without this check, two reads that fail with the same message would compare as equal
    // dictionaries below.
    ASSERT_EQ(source.rfind("failed", 0), std::string::npos) << source;
    for (const char *ext : {"krs", "krsdat", "krsd"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.file(std::string("out.") + ext);
        // describe() prints attributes, so the schema is asked to carry them. User-missing values
        // need no option here: the schema declares them, and the data must still hold 99 and 1000
        // to match src.csv.
        ASSERT_EQ(run_logged(tool("-s write-ext-attr=Y '" + src + "' '" + out + "'"), log), 0) << text_of(log);
        // The reader is chosen by number: 46 for krs, 53 for krsdat and 55 for krsd.
        const int id = std::strcmp(ext, "krs") == 0 ? 46 : std::strcmp(ext, "krsdat") == 0 ? 53 : 55;
        EXPECT_EQ(dictionary(id, out), source) << text_of(out);
        EXPECT_EQ(check(ext), "same\n") << text_of(out);
    }
}

TEST_F(SchemaWriteOracle, MplusDataReadByItsNames) {
    // User-missing values are kept as values because src.csv was made that way; otherwise scores
    // 99 and 1000 would differ. The script compares id, score and big, and takes the column names
    // from the program's "Names are" section.
    ASSERT_EQ(run_logged(tool("-s user-miss=none '" + src + "' '" + dir.file("out.inp") + "'"), log), 0) << text_of(log);
    EXPECT_EQ(check("inp"), "same\n") << text_of(dir.file("out.inp"));
}

TEST_F(SchemaWriteOracle, BayesCsvAndSideFiles) {
    // BayesiaLab declares no missing values: the user-missing 99 arrives as missing, unless the
    // caller keeps user-missing values as values.
    ASSERT_EQ(run_logged(tool("--to bayes '" + src + "' '" + dir.file("bayes.csv") + "'"), log), 0) << text_of(log);
    // Row 3 has id 3, score 99 and big 5, so its line starts with 3,.,5, once the score is
    // missing. The leading newline ties the match to the start of a line.
    EXPECT_NE(text_of(dir.file("bayes.csv")).find("\n3,.,5,"), std::string::npos) << text_of(dir.file("bayes.csv"));
    // Writes bayes.csv again, this time with 99 and 1000 in it, as the comparison with src.csv
    // needs. The side files read below are those present after this second run.
    ASSERT_EQ(run_logged(tool("-s user-miss=none --to bayes '" + src + "' '" + dir.file("bayes.csv") + "'"), log), 0)
        << text_of(log);
    EXPECT_EQ(check("bayes"), "same\n");
    // Variables without a label, such as big and born, get no line, and the quotes inside labels
    // stay as they are.
    EXPECT_EQ(text_of(dir.file("NodeComments.txt")), "id=It's the id\nscore=He said \"hi\"\nstamp=A time stamp\n");
    // Lists id and name, the two variables that have value labels.
    EXPECT_EQ(text_of(dir.file("ClassNames.txt")), "id=ID\nname=name\n");
    // The states of id go under its class name ID, so value 1 becomes ID.1. The labels of the
    // string variable name are not listed.
    EXPECT_EQ(text_of(dir.file("StateNames.txt")), "ID.1=one\nID.2=two\n");
}

}  // namespace
}  // namespace kr::test
