// Delimited outputs in European settings read by their peers: semicolons or tabs, decimal commas,
// day-first dates, UTF-8 and windows-1252. LibreOffice (a German import, saved as a workbook and
// read with openpyxl), Gnumeric (in a German locale), R's read.csv2 and pandas must find numbers
// as numbers with their values, dates as dates, the umlauts of the names and texts, and the texts
// with the separator and doubled quotes whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "korrapin.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kData = std::string(KR_TEST_DATA_DIR) + "/csv/";

// Arguments: the file, its Python encoding, its separator, the peers to ask (letters: p pandas,
// r R, l LibreOffice, g Gnumeric), LibreOffice's charset token, a scratch folder.
const char kCheck[] = R"PY(
import datetime, os, subprocess, sys
path, encoding, sep, peers, charset, scratch = sys.argv[1:7]
names = ['id', 'Größe', 'Stadt', 'Datum']
numbers = [1234.5, -0.25, None, 1000000.0]
texts = ['Zürich', 'a;b', 'say "hi"', 'line1 line2']
days = [datetime.date(2024, 1, 31), datetime.date(1999, 12, 1), datetime.date(2000, 2, 29), None]
failed = []

def expect(peer, got_names, got_numbers, got_texts, got_days=None):
    if list(got_names) != names: failed.append('%s names %r' % (peer, list(got_names)))
    if list(got_numbers) != numbers: failed.append('%s numbers %r' % (peer, list(got_numbers)))
    if list(got_texts) != texts: failed.append('%s texts %r' % (peer, list(got_texts)))
    if got_days is not None and list(got_days) != days: failed.append('%s dates %r' % (peer, list(got_days)))

def workbook_rows(book):
    import openpyxl
    rows = list(openpyxl.load_workbook(book).active.iter_rows(values_only=True))
    day = lambda v: v.date() if isinstance(v, datetime.datetime) else v
    number = lambda v: float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else v
    return rows[0], [number(r[1]) for r in rows[1:]], [r[2] for r in rows[1:]], [day(r[3]) for r in rows[1:]]

if 'p' in peers:
    import pandas as pd
    d = pd.read_csv(path, sep=sep, decimal=',', encoding=encoding)
    expect('pandas', d.columns, [None if pd.isna(x) else float(x) for x in d['Größe']], d['Stadt'],
           [None if pd.isna(x) else x.date() for x in pd.to_datetime(d['Datum'], format='%d.%m.%Y')])
if 'r' in peers:
    r = subprocess.run(['Rscript', '-e', 'x <- read.csv2(commandArgs(TRUE)[1], sep = commandArgs(TRUE)[2], '
                        'fileEncoding = commandArgs(TRUE)[3], check.names = FALSE); stopifnot(is.numeric(x[[2]])); '
                        'writeLines(enc2utf8(c(names(x), sprintf("%.17g", x[[2]]), x[[3]])))', path, sep,
                        encoding], capture_output=True, check=True)
    lines = r.stdout.decode('utf-8').splitlines()
    expect('R', lines[:4], [None if v == 'NA' else float(v) for v in lines[4:8]], lines[8:12])
if 'l' in peers:
    profile = os.path.join(scratch, 'profile')
    os.makedirs(os.path.join(profile, 'user'), exist_ok=True)
    with open(os.path.join(profile, 'user', 'registrymodifications.xcu'), 'w') as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
                'xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
                '<item oor:path="/org.openoffice.Setup/L10N"><prop oor:name="ooSetupSystemLocale" oor:op="fuse">'
                '<value>de-DE</value></prop></item></oor:items>\n')
    token = {'\t': '9', ';': '59'}[sep]
    subprocess.run(['soffice', '-env:UserInstallation=file://' + profile, '--headless',
                    '--infilter=Text - txt - csv (StarCalc):%s,34,%s,1,,1031' % (token, charset),
                    '--convert-to', 'xlsx', '--outdir', scratch, path], check=True, capture_output=True)
    expect('LibreOffice', *workbook_rows(os.path.join(scratch, os.path.splitext(os.path.basename(path))[0] + '.xlsx')))
if 'g' in peers:
    book = os.path.join(scratch, 'gnumeric.xlsx')
    subprocess.run(['ssconvert', '-E', encoding, '-I', 'Gnumeric_stf:stf_csvtab', path, book], check=True,
                   capture_output=True, env=dict(os.environ, LC_ALL='de_DE.utf8'))
    expect('Gnumeric', *workbook_rows(book))
sys.exit('\n'.join(failed) or None)
)PY";

// Converts the LibreOffice-made fixture (read with its German settings) into OUTPUT with the
// delimiter and the encoding; the records written, or -1.
int convert(const std::string &output, const char *delimiter, const char *encoding) {
    const int h = KR_OpenEnvironment();
    if (h < 0) return -1;
    const char *options[][2] = {{"decimal-point", ","},   {"thousands-sep", "."},          {"date-fmt-read", "DMY"},
                                {"delimiter-wr", delimiter}, {"date-fmt-write", "%0d.%0m.%Y"}, {"out-encoding", encoding}};
    for (const auto &o : options)
        if (KR_SetOptionStrStr(h, o[0], o[1], 0) != 0) return -1;
    const int records = KR_TransferData(h, 18, (kData + "libreoffice_de_semicolon_utf8.csv").c_str(), 18, output.c_str());
    KR_CloseEnvironment(h);
    return records;
}

int check(const kr::test::TempDir &dir, const std::string &file, const char *encoding, const char *sep,
          const char *peers, const char *charset) {
    std::ofstream(dir.file("check.py")) << kCheck;
    const std::string command = "/usr/bin/python3 -W ignore '" + dir.file("check.py") + "' '" + file + "' " + encoding + " '" +
                                sep + "' " + peers + " " + charset + " '" + dir.path() + "'";
    return std::system(command.c_str());
}

TEST(DelimEuropeanOracle, SemicolonsAndDecimalCommasReadByLibreOfficeRAndPandas) {
    const struct {
        const char *encoding, *python, *charset;
    } cases[] = {{"UTF-8", "utf-8", "76"}, {"windows-1252", "cp1252", "1"}};
    for (const auto &c : cases) {
        kr::test::TempDir dir;
        const std::string out = dir.file("ours.csv");
        ASSERT_EQ(convert(out, "semicolon", c.encoding), 4) << c.encoding;
        EXPECT_EQ(check(dir, out, c.python, ";", "prl", c.charset), 0)
            << c.encoding << ": pandas, R and LibreOffice are required";
    }
}

TEST(DelimEuropeanOracle, TabsAndDecimalCommasReadByGnumericLibreOfficeAndPandas) {
    kr::test::TempDir dir;
    const std::string out = dir.file("ours.txt");
    ASSERT_EQ(convert(out, "tab", "windows-1252"), 4);
    EXPECT_EQ(check(dir, out, "cp1252", "\t", "plg", "1"), 0) << "pandas, LibreOffice and Gnumeric are required";
}

}  // namespace
