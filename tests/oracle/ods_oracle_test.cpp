// OpenDocument spreadsheets against independent programs: files written by python3-odf, pandas,
// LibreOffice and Gnumeric read with the names and values that pandas.read_excel(engine="odf")
// finds in them; the cells pandas misreads (paragraphs, durations of a day or more, dates before
// 1677) compared with LibreOffice's delimited export; and our output read back by pandas,
// LibreOffice and Gnumeric with the values our reader finds in it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "korrapin.h"
#include "tests/support/oracle_files.h"
#include "tests/support/temp_dir.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The first line holds the names ("S:" each), then one line per row: "N:" and the number, "S:"
// and the text, or "E" for an empty cell. Dates are days from 1899-12-30, times parts of a day,
// booleans their text. Arguments: file, sheet.
const char kPandas[] = R"PY(
import sys, math, datetime, warnings, numpy, pandas
warnings.simplefilter("ignore")
d = pandas.read_excel(sys.argv[1], sheet_name=int(sys.argv[2]) if sys.argv[2].isdigit() else sys.argv[2], engine="odf")
epoch = pandas.Timestamp("1899-12-30")
print("\t".join("S:" + str(c) for c in d.columns))
for row in d.itertuples(index=False):
    out = []
    for x in row:
        if x is None or x is pandas.NaT or (isinstance(x, float) and math.isnan(x)):
            out.append("E")
        elif isinstance(x, (pandas.Timestamp, datetime.datetime, numpy.datetime64)):
            out.append("N:%.17g" % ((pandas.Timestamp(x) - epoch) / pandas.Timedelta(days=1)))
        elif isinstance(x, datetime.time):
            out.append("N:%.17g" % ((x.hour * 3600 + x.minute * 60 + x.second + x.microsecond / 1e6) / 86400.0))
        elif isinstance(x, (bool, numpy.bool_)):
            out.append("S:TRUE" if x else "S:FALSE")
        elif isinstance(x, (int, float, numpy.integer, numpy.floating)):
            out.append("N:%.17g" % float(x))
        else:
            out.append("S:" + str(x))
    print("\t".join(out))
)PY";

struct Dump {
    std::vector<std::string> names;
    std::vector<int> classes;
    Rows rows;
};

// Our side in the same notation. Dates before the epoch are given as the peers count them: the
// library's DateValue keeps the time of day forward from the day's midnight with the sign of the
// whole value (1899-12-29 06:00 is -1.25), the peers count on (-0.75).
// newline: the Excel-newline-str setting, when given.
Dump dump(const std::string &path, int page, const char *newline = nullptr) {
    Dump o;
    const int h = KR_OpenEnvironment();
    if (newline != nullptr) KR_SetOptionStrStr(h, "Excel-newline-str", newline, 0);
    EXPECT_EQ(KR_OpenInputFile(h, 65, path.c_str()), 0) << KR_GetErrorMsg(h);
    KR_SetWksPage(h, page);
    const int n = KR_ReadDict(h);
    EXPECT_GT(n, 0) << path << ": " << KR_GetErrorMsg(h);
    for (int i = 0; i < n; ++i) {
        o.names.push_back(KR_GetVarName(h, i));
        o.classes.push_back(KR_GetVarType(h, i));
    }
    EXPECT_EQ(KR_InitReadOnlyEx(h), 0);
    while (KR_ReadRecord(h) == 0) {
        std::vector<std::string> row;
        for (int i = 0; i < n; ++i) {
            void *value = nullptr;
            int type_class = 0;
            if (KR_GetVarMissing(h, i) > 0 || KR_GetVarData(h, i, &value, &type_class) != 0) {
                row.push_back("E");
            } else if (type_class == 2) {
                const char *text = static_cast<const char *>(value);
                row.push_back(text[0] == '\0' ? "E" : std::string("S:") + text);
            } else {
                double d;
                std::memcpy(&d, value, sizeof d);
                const bool dated = o.classes[static_cast<size_t>(i)] == 4 || o.classes[static_cast<size_t>(i)] == 16;
                if (dated && d < 0) d = std::trunc(d) + (std::trunc(d) - d);
                char text[64];
                std::snprintf(text, sizeof text, "N:%.17g", d);
                row.push_back(text);
            }
        }
        o.rows.push_back(row);
    }
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    return o;
}

Rows parse(const std::string &text) {
    Rows rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            row.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

// Two values agree when equal, when numbers lie within a millisecond's part of a day (peers
// round times), or when our text of a mixed column is the peer's number.
bool agree(const std::string &ours, const std::string &peer) {
    if (ours == peer) return true;
    if (peer.rfind("N:", 0) != 0) return false;
    const double p = std::strtod(peer.c_str() + 2, nullptr);
    if (ours.rfind("N:", 0) == 0) return std::fabs(std::strtod(ours.c_str() + 2, nullptr) - p) < 1e-8;
    char *end = nullptr;
    const double o = std::strtod(ours.c_str() + 2, &end);
    return ours.rfind("S:", 0) == 0 && end != ours.c_str() + 2 && *end == '\0' && o == p;
}

void compare(const Dump &ours, const Rows &peer, const std::string &what) {
    ASSERT_FALSE(peer.empty()) << what;
    ASSERT_EQ(peer[0].size(), ours.names.size()) << what;
    for (size_t c = 0; c < ours.names.size(); ++c) EXPECT_EQ("S:" + ours.names[c], peer[0][c]) << what;
    ASSERT_EQ(peer.size() - 1, ours.rows.size()) << what;
    for (size_t r = 0; r < ours.rows.size(); ++r)
        for (size_t c = 0; c < ours.names.size(); ++c) {
            const std::string p = c < peer[r + 1].size() ? peer[r + 1][c] : "E";
            EXPECT_TRUE(agree(ours.rows[r][c], p))
                << what << " row " << r << " column " << ours.names[c] << ": ours " << ours.rows[r][c] << ", peer " << p;
        }
}

Rows pandas_rows(kr::test::TempDir &dir, const std::string &path, const std::string &sheet) {
    std::ofstream(dir.file("dump.py")) << kPandas;
    const std::string command = "/usr/bin/python3 '" + dir.file("dump.py") + "' '" + path + "' '" + sheet + "'";
    EXPECT_EQ(kr::test::run_logged(command, dir.file("pandas.txt")), 0) << kr::test::text_of(dir.file("pandas.txt"));
    return parse(kr::test::text_of(dir.file("pandas.txt")));
}

std::string data_path(const char *file) { return std::string(KR_TEST_DATA_DIR) + "/ods/" + file; }

TEST(OdsOracle, PeerFilesReadAsPandasReadsThem) {
    struct Fixture {
        const char *file, *sheet;
    };
    const Fixture fixtures[] = {{"odfpy.ods", "Data"},           {"pandas.ods", "Frame"},
                                {"libreoffice.ods", "Data"},     {"gnumeric.ods", "Data"},
                                {"libreoffice_csv.ods", "0"},     {"gnumeric_csv.ods", "0"}};
    kr::test::TempDir dir;
    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.file);
        compare(dump(data_path(f.file), 0), pandas_rows(dir, data_path(f.file), f.sheet), f.file);
    }
}

TEST(OdsOracle, CellsPandasMisreadsAgreeWithLibreOfficesExport) {
    kr::test::TempDir dir;
    const std::string command = "soffice --headless -env:UserInstallation=file://" + dir.file("profile") +
                                " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,"
                                "false,2' --outdir '" +
                                dir.file("csv") + "' '" + data_path("odfpy.ods") + "'";
    ASSERT_EQ(kr::test::run_logged(command, dir.file("soffice.txt")), 0) << kr::test::text_of(dir.file("soffice.txt"));
    const std::string csv = kr::test::text_of(dir.file("csv/odfpy-Peers.csv"));
    // Several paragraphs are one text with line feeds; durations of a day and more and dates
    // before 1677 are numbers of days.
    EXPECT_EQ(csv, "text,dur,old\n\"one\ntwo\",1.5,-91308\nabc,4.1875,-0.75\n");
    // Line breaks read as line feeds with the setting that asks for them (by default each is one
    // blank, as in Excel workbooks).
    const Dump ours = dump(data_path("odfpy.ods"), 1, "\\n");
    ASSERT_EQ(ours.rows.size(), 2u);
    EXPECT_EQ(ours.rows[0], (std::vector<std::string>{"S:one\ntwo", "N:1.5", "N:-91308"}));
    // LibreOffice drops the tab and the line break; we keep them.
    EXPECT_EQ(ours.rows[1], (std::vector<std::string>{"S:a\tb\nc", "N:4.1875", "N:-0.75"}));
    const Dump blanks = dump(data_path("odfpy.ods"), 1);
    ASSERT_EQ(blanks.rows.size(), 2u);
    EXPECT_EQ(blanks.rows[0][0], "S:one two");
    EXPECT_EQ(blanks.rows[1][0], "S:a\tb c");
}

TEST(OdsOracle, OurOutputReadsBackInPandasLibreOfficeAndGnumeric) {
    kr::test::TempDir dir;
    const std::string out = dir.file("out.ods");
    // A typed sheet with missing values and texts with blanks, then one with mixed columns.
    ASSERT_EQ(kr::test::run_logged(std::string(KR_TOOL_PATH) + " --force '" + data_path("libreoffice_csv.ods") +
                                       "' '" + out + "'",
                                   dir.file("korrapin.txt")),
              0)
        << kr::test::text_of(dir.file("korrapin.txt"));
    const Dump ours = dump(out, 0);
    // Our reader finds in our file what it found in LibreOffice's.
    const Dump original = dump(data_path("libreoffice_csv.ods"), 0);
    EXPECT_EQ(ours.names, original.names);
    EXPECT_EQ(ours.classes, original.classes);
    EXPECT_EQ(ours.rows.size(), original.rows.size());
    for (size_t r = 0; r < std::min(ours.rows.size(), original.rows.size()); ++r)
        for (size_t c = 0; c < ours.names.size(); ++c)
            EXPECT_TRUE(agree(ours.rows[r][c], original.rows[r][c])) << r << " " << ours.names[c];

    compare(ours, pandas_rows(dir, out, "data"), "pandas");

    const std::string lo = "soffice --headless -env:UserInstallation=file://" + dir.file("profile") +
                           " --convert-to 'ods:calc8' --outdir '" + dir.file("lo") + "' '" + out + "'";
    ASSERT_EQ(kr::test::run_logged(lo, dir.file("soffice.txt")), 0) << kr::test::text_of(dir.file("soffice.txt"));
    // (pandas reads LibreOffice's times from their shown text, which our time style shows without
    // seconds, so LibreOffice's file is read by our reader only.)
    const Dump lo_ours = dump(dir.file("lo/out.ods"), 0);
    EXPECT_EQ(lo_ours.rows, ours.rows);

    const std::string gn = "ssconvert --export-type=Gnumeric_OpenCalc:odf '" + out + "' '" + dir.file("gn.ods") + "'";
    ASSERT_EQ(kr::test::run_logged(gn, dir.file("ssconvert.txt")), 0) << kr::test::text_of(dir.file("ssconvert.txt"));
    const Dump gn_ours = dump(dir.file("gn.ods"), 0);
    EXPECT_EQ(gn_ours.names, ours.names);
    ASSERT_EQ(gn_ours.rows.size(), ours.rows.size());
    for (size_t r = 0; r < ours.rows.size(); ++r)
        for (size_t c = 0; c < ours.names.size(); ++c)
            EXPECT_TRUE(agree(gn_ours.rows[r][c], ours.rows[r][c])) << "Gnumeric " << r << " " << ours.names[c];
}

// U+FFFE and U+FFFF are valid UTF-8 but no XML characters: written as they stand they made
// content.xml malformed and pandas lost the cell. They are blanks, as the controls are.
TEST(OdsOracle, NoncharactersAndControlsReadAsBlanksInPandas) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("in.csv")) << "n,s\n1,\"a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\x01" "d\"\n2,plain\n";
    const std::string out = dir.file("out.ods");
    ASSERT_EQ(kr::test::run_logged(std::string(KR_TOOL_PATH) + " --force '" + dir.file("in.csv") + "' '" + out + "'",
                                   dir.file("korrapin.txt")),
              0)
        << kr::test::text_of(dir.file("korrapin.txt"));
    const Rows peer = pandas_rows(dir, out, "data");
    ASSERT_EQ(peer.size(), 3u);
    EXPECT_EQ(peer[1], (std::vector<std::string>{"N:1", "S:a b c d"}));
    EXPECT_EQ(peer[2], (std::vector<std::string>{"N:2", "S:plain"}));
    EXPECT_EQ(kr::test::text_of(dir.file("pandas.txt")).find("SAX"), std::string::npos);
}

// Numbers keep every digit: pandas reads back the very doubles of the source.
TEST(OdsOracle, NumbersKeepEveryDigit) {
    kr::test::TempDir dir;
    const char *values[] = {"9007199254740992", "0.1", "0.3333333333333333", "1e+300", "123456789.12345678",
                            "2.5e-08", "-1234.5678901234567"};
    {
        std::ofstream csv(dir.file("in.csv"));
        csv << "x\n";
        for (const char *v : values) csv << v << "\n";
    }
    const std::string out = dir.file("digits.ods");
    ASSERT_EQ(kr::test::run_logged(std::string(KR_TOOL_PATH) + " --force '" + dir.file("in.csv") + "' '" + out + "'",
                                   dir.file("korrapin.txt")),
              0)
        << kr::test::text_of(dir.file("korrapin.txt"));
    const Rows peer = pandas_rows(dir, out, "data");
    ASSERT_EQ(peer.size(), std::size(values) + 1);
    for (size_t i = 0; i < std::size(values); ++i) {
        char want[40];
        std::snprintf(want, sizeof want, "N:%.17g", std::strtod(values[i], nullptr));
        EXPECT_EQ(peer[i + 1][0], want) << values[i];
    }
}

}  // namespace
