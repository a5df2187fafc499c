// Lotus 1-2-3 and Quattro files read by Gnumeric (ssconvert) and LibreOffice: the fixtures our
// builder makes, so that the builder's layouts are the ones those programs know, and our own
// WK1 and WQ1 outputs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "korrapin.h"
#include "tests/support/lotus_builder.h"
#include "tests/support/oracle_files.h"
#include "tests/support/temp_dir.h"

namespace {

using kr::test::LotusBuilder;

void save(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The CSV Gnumeric makes of a file (plugin: an importer to force, or empty).
std::string gnumeric_csv(kr::test::TempDir &dir, const std::string &path, const std::string &plugin = "") {
    const std::string csv = path + ".gn.csv";
    const std::string command = "ssconvert " + (plugin.empty() ? "" : "-I " + plugin + " ") + "'" + path + "' '" + csv + "'";
    EXPECT_EQ(kr::test::run_logged(command, dir.file("ssconvert.txt")), 0) << kr::test::text_of(dir.file("ssconvert.txt"));
    return kr::test::text_of(csv);
}

// The CSV LibreOffice makes of the first sheet of each file, by file name.
void libreoffice_csv(kr::test::TempDir &dir, const std::vector<std::string> &paths) {
    std::string command = "soffice --headless -env:UserInstallation=file://" + dir.file("profile") +
                          " --convert-to csv --outdir '" + dir.file("lo") + "'";
    for (const std::string &p : paths) command += " '" + p + "'";
    ASSERT_EQ(kr::test::run_logged(command, dir.file("soffice.txt")), 0) << kr::test::text_of(dir.file("soffice.txt"));
}

std::string lo_text(kr::test::TempDir &dir, const std::string &stem) { return kr::test::text_of(dir.file("lo/" + stem + ".csv")); }


TEST(LotusOracle, BuilderFixturesReadInGnumericAndLibreOffice) {
    kr::test::TempDir dir;
    LotusBuilder wk1;
    wk1.bof(0x0404).range(1, 2).label(0, 0, "id").label(0, 1, "x").integer(1, 0, -5).number(1, 1, 2.5);
    wk1.integer(2, 0, 7).number(2, 1, 0.25).eof();
    LotusBuilder wq1(LotusBuilder::kWq1);
    wq1.bof(0x5120).range(1, 1).label(0, 0, "a").label(1, 0, "x").label(0, 1, "b").number(1, 1, 3).eof();
    auto wk3 = [](uint16_t version) {
        LotusBuilder b(LotusBuilder::kWk3);
        b.wk3_bof(version, 1, 2, 1);
        for (uint8_t sheet = 0; sheet < 3; ++sheet)
            b.wk3_label(0, sheet, 0, "n").wk3_number(1, sheet, 0, 0.5 + sheet).wk3_small(1, sheet, 1, 0x0013);
        return b.eof().bytes;
    };
    LotusBuilder qpw(LotusBuilder::kQpw);
    qpw.bof(0x1001).range(1, 1, 0).qpw_page();
    qpw.label(0, 0, "id").integer(1, 0, -7).label(0, 1, "v").number(1, 1, 1.5).eof();

    save(dir.file("a.wk1"), wk1.bytes);
    save(dir.file("b.wq1"), wq1.bytes);
    save(dir.file("c.wk3"), wk3(0x1000));
    save(dir.file("d.wk4"), wk3(0x1002));
    save(dir.file("e.wb1"), qpw.bytes);

    EXPECT_EQ(gnumeric_csv(dir, dir.file("a.wk1")), "id,x\n-5,2.5\n7,0.25\n");
    EXPECT_EQ(gnumeric_csv(dir, dir.file("c.wk3"), "Gnumeric_lotus:lotus"), "n,\n0.5,500\n");
    EXPECT_EQ(gnumeric_csv(dir, dir.file("d.wk4")), "n,\n0.5,500\n");
    EXPECT_EQ(gnumeric_csv(dir, dir.file("e.wb1")), "id,v\n65529,1.5\n");  // Gnumeric reads integers unsigned

    libreoffice_csv(dir, {dir.file("a.wk1"), dir.file("b.wq1"), dir.file("d.wk4"), dir.file("e.wb1")});
    EXPECT_EQ(lo_text(dir, "a"), "id,x\n-5,2.5\n7,0.25\n");
    EXPECT_EQ(lo_text(dir, "b"), "a,b\nx,3\n");
    EXPECT_EQ(lo_text(dir, "d"), "n,\n0.5,500\n");
    EXPECT_EQ(lo_text(dir, "e"), "id,v\n-7,1.5\n");
}

// Formulas with their cached results (numbers, and a text in the STRING record after its
// formula), dates, times and percentages by their format bytes, an empty label and a 300-byte
// label, read by our reader, Gnumeric and LibreOffice. The values agree; the shown forms differ:
// the special format 7 is a time for LibreOffice and a date and time for Gnumeric and for us,
// format 11 a time for LibreOffice and for us (with the date, as its column holds dates) and
// a plain number for Gnumeric, and Gnumeric computes the text formula, getting #NUM!.
TEST(LotusOracle, FormulaResultsAndFormattedNumbersReadAsGnumericAndLibreOfficeReadThem) {
    kr::test::TempDir dir;
    LotusBuilder b;
    b.bof(0x0404).range(3, 3).label(0, 0, "f").label(0, 1, "d").label(0, 2, "p").label(0, 3, "s");
    b.constant_formula(1, 0, 3.5).number(1, 1, 43861, 0xF2).number(1, 2, 0.25, 0xB1).text_formula(1, 3, "abc");
    b.constant_formula(2, 0, -7).number(2, 1, 61, 0xF7).number(2, 2, 1.5, 0xB0).label(2, 3, std::string(300, 'x'));
    b.constant_formula(3, 0, 1e10, 0x82).number(3, 1, 0.75, 0xFB).number(3, 2, 2, 0xB2).label(3, 3, "");
    const std::string wk1 = dir.file("f.wk1"), back = dir.file("back.csv"), x300(300, 'x');
    save(wk1, b.eof().bytes);
    ASSERT_EQ(kr::test::run_logged(std::string(KR_TOOL_PATH) + " --force '" + wk1 + "' '" + back + "'",
                                   dir.file("korrapin.txt")),
              0)
        << kr::test::text_of(dir.file("korrapin.txt"));
    EXPECT_EQ(kr::test::text_of(back), "\"f\",\"d\",\"p\",\"s\"\r\n3.5,1/31/2020 00:00:00,0.25,\"abc\"\r\n"
                                       "-7,3/1/1900 00:00:00,1.5,\"" + x300 + "\"\r\n"
                                       "10000000000,12/31/1899 18:00:00,2,\r\n");
    EXPECT_EQ(gnumeric_csv(dir, wk1), "f,d,p,s\n3.5,2020/01/31,0.25,#NUM!\n-7,\"1900/03/01 00:00:00\",1.5," + x300 +
                                          "\n10000000000,0.75,2,\n");
    const std::string command = "soffice --headless -env:UserInstallation=file://" + dir.file("profile") +
                                " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false' --outdir '" +
                                dir.file("lo") + "' '" + wk1 + "'";
    ASSERT_EQ(kr::test::run_logged(command, dir.file("soffice.txt")), 0) << kr::test::text_of(dir.file("soffice.txt"));
    EXPECT_EQ(lo_text(dir, "f"), "f,d,p,s\n3.5,01/31/2020,25%,abc\n-7,12:00:00 AM,150%," + x300 +
                                     "\n10000000000,06:00:00 PM,200%,\n");
}

// A WK1 sheet as wide as the format allows (256 columns) and one of 20,000 rows, past the 8,192
// rows of 1-2-3 Release 2 that both programs read: every cell arrives in all three readers.
TEST(LotusOracle, TheWidestSheetAndALongOneReadWholeInEveryReader) {
    kr::test::TempDir dir;
    LotusBuilder wide;
    wide.bof(0x0404).range(255, 2);
    for (uint16_t c = 0; c < 256; ++c) wide.label(0, c, "c" + std::to_string(c));
    for (uint16_t r = 1; r <= 2; ++r)
        for (uint16_t c = 0; c < 256; ++c) wide.number(r, c, r * 1000 + c);
    constexpr uint16_t kRows = 20000;
    LotusBuilder tall;
    tall.bof(0x0404).range(1, kRows).label(0, 0, "id").label(0, 1, "s");
    for (uint16_t r = 1; r <= kRows; ++r) tall.number(r, 0, r).label(r, 1, "t" + std::to_string(r));
    const std::string w = dir.file("wide.wk1"), t = dir.file("tall.wk1");
    save(w, wide.eof().bytes);
    save(t, tall.eof().bytes);
    // The peers' CSV, and ours (quoted names and texts, CR LF).
    std::string wide_csv = "c0", tall_csv = "id,s\n", our_wide = "\"c0\"", our_tall = "\"id\",\"s\"\r\n";
    for (int c = 1; c < 256; ++c) {
        wide_csv += ",c" + std::to_string(c);
        our_wide += ",\"c" + std::to_string(c) + "\"";
    }
    for (int r = 1; r <= 2; ++r)
        for (int c = 0; c < 256; ++c) {
            wide_csv += (c == 0 ? "\n" : ",") + std::to_string(r * 1000 + c);
            our_wide += (c == 0 ? "\r\n" : ",") + std::to_string(r * 1000 + c);
        }
    wide_csv += "\n";
    our_wide += "\r\n";
    for (int r = 1; r <= kRows; ++r) {
        tall_csv += std::to_string(r) + ",t" + std::to_string(r) + "\n";
        our_tall += std::to_string(r) + ",\"t" + std::to_string(r) + "\"\r\n";
    }
    EXPECT_EQ(gnumeric_csv(dir, w), wide_csv);
    EXPECT_EQ(gnumeric_csv(dir, t), tall_csv);
    libreoffice_csv(dir, {w, t});
    EXPECT_EQ(lo_text(dir, "wide"), wide_csv);
    EXPECT_EQ(lo_text(dir, "tall"), tall_csv);
    for (const auto &[path, expected] : {std::pair{w, our_wide}, std::pair{t, our_tall}}) {
        const std::string back = dir.file("back.csv");
        ASSERT_EQ(kr::test::run_logged(std::string(KR_TOOL_PATH) + " --force '" + path + "' '" + back + "'",
                                       dir.file("korrapin.txt")),
                  0)
            << kr::test::text_of(dir.file("korrapin.txt"));
        EXPECT_EQ(kr::test::text_of(back), expected) << path;
    }
}

TEST(LotusOracle, OurWk1AndWq1OutputsReadInGnumericAndLibreOffice) {
    kr::test::TempDir dir;
    const std::string csv = dir.file("in.csv");
    std::ofstream(csv) << "id,name,score\n1,Ann,2.5\n2,Bob,\n3,Cy,-7.25\n";
    for (const char *out : {"lotus.wk1", "quattro.wq1"})
        ASSERT_EQ(kr::test::run_logged(std::string(KR_TOOL_PATH) + " --force '" + csv + "' '" + dir.file(out) + "'",
                                       dir.file("korrapin.txt")),
                  0)
            << kr::test::text_of(dir.file("korrapin.txt"));
    const std::string expected = "id,name,score\n1,Ann,2.5\n2,Bob,\n3,Cy,-7.25\n";
    EXPECT_EQ(gnumeric_csv(dir, dir.file("lotus.wk1")), expected);
    libreoffice_csv(dir, {dir.file("lotus.wk1"), dir.file("quattro.wq1")});
    EXPECT_EQ(lo_text(dir, "lotus"), expected);
    EXPECT_EQ(lo_text(dir, "quattro"), expected);
}

// A WK1 or WQ1 file names no code page; ours hold their texts in the code page Gnumeric and
// LibreOffice read them in: 850 for a WK1, 437 for a WQ1 (which Gnumeric does not read).
// LibreOffice is asked for a UTF-8 CSV. The euro sign, which neither code page has, is written as
// "EUR". Our reader takes the files back in the same code pages.
TEST(LotusOracle, OurWk1AndWq1TextsInTheirDosCodePagesReadInGnumericAndLibreOffice) {
    kr::test::TempDir dir;
    const std::string csv = dir.file("in.csv"), wk1 = dir.file("accents.wk1"), wq1 = dir.file("accents_q.wq1");
    std::ofstream(csv) << "name,n\nZo\xC3\xAB,1\ncaf\xC3\xA9,2\n\xC3\x85ngstr\xC3\xB6m-\xE2\x82\xAC,3\n";
    const std::string tool = std::string(KR_TOOL_PATH) + " --force ";
    for (const std::string &out : {wk1, wq1})
        ASSERT_EQ(kr::test::run_logged(tool + "'" + csv + "' '" + out + "'", dir.file("korrapin.txt")), 0)
            << kr::test::text_of(dir.file("korrapin.txt"));
    const std::string expected = "name,n\nZo\xC3\xAB,1\ncaf\xC3\xA9,2\n\xC3\x85ngstr\xC3\xB6m-EUR,3\n";
    EXPECT_EQ(gnumeric_csv(dir, wk1), expected);
    const std::string command = "soffice --headless -env:UserInstallation=file://" + dir.file("profile") +
                                " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir '" + dir.file("lo") +
                                "' '" + wk1 + "' '" + wq1 + "'";
    ASSERT_EQ(kr::test::run_logged(command, dir.file("soffice.txt")), 0) << kr::test::text_of(dir.file("soffice.txt"));
    EXPECT_EQ(lo_text(dir, "accents"), expected);
    EXPECT_EQ(lo_text(dir, "accents_q"), expected);
    for (const std::string &in : {wk1, wq1}) {
        const std::string back = dir.file("back.csv");
        ASSERT_EQ(kr::test::run_logged(tool + "'" + in + "' '" + back + "'", dir.file("back.txt")), 0)
            << kr::test::text_of(dir.file("back.txt"));
        EXPECT_EQ(kr::test::text_of(back), "\"name\",\"n\"\r\n\"Zo\xC3\xAB\",1\r\n\"caf\xC3\xA9\",2\r\n\"\xC3\x85ngstr\xC3\xB6m-EUR\",3\r\n")
            << in;
    }
}

}  // namespace

namespace {

// Our 1-2-3 and Quattro outputs with dates on both sides of 1900-03-01 and before 1899-12-30,
// times, empty cells and a 300-byte text, read by LibreOffice (the cells' values, not as shown),
// by Gnumeric (1-2-3 only; it shows these time cells as day fractions) and by our reader. Lotus
// day numbers below 1 count on as above (-1 is 1899-12-30): both programs read them so. A
// Quattro label holds 255 bytes; the longer text is cut with a warning. A ".qpw" name gets a
// Quattro worksheet, which LibreOffice and our reader read as such. LibreOffice keeps the column
// widths.
TEST(LotusOracle, OurDatesTimesEmptyCellsAndLongTextsReadInGnumericLibreOfficeAndOurReader) {
    kr::test::TempDir dir;
    const std::string csv = dir.file("in.csv"), long_text(300, 'x');
    std::ofstream(csv) << "d,t,n,s\n1899-12-28,10:30:00,1,Ann\n1899-12-30,00:00:01,,\"<\"\"&'>\"\n"
                          "1899-12-31,23:59:59,2.5,\n1900-01-01,,-7.25,Zo\xC3\xAB\n1900-03-01,12:00:00,1e20,"
                       << long_text << "\n1850-06-15,00:00:00,0.1,x\n";
    const std::string tool = std::string(KR_TOOL_PATH) + " --force -s date-fmt-read=YMD ";
    const std::vector<std::string> stems = {"l_wk1", "l_wks", "q_wq1", "q_wb1", "q_qpw"};
    const std::vector<std::string> extensions = {"wk1", "wks", "wq1", "wb1", "qpw"};
    std::vector<std::string> paths;
    for (size_t k = 0; k < stems.size(); ++k) {
        paths.push_back(dir.file(stems[k] + "." + extensions[k]));
        ASSERT_EQ(kr::test::run_logged(tool + "'" + csv + "' '" + paths.back() + "'", dir.file("korrapin.txt")), 0)
            << kr::test::text_of(dir.file("korrapin.txt"));
        const std::string log = kr::test::text_of(dir.file("korrapin.txt"));
        EXPECT_EQ(log.find("The variable s has texts longer than the 255 bytes of a Quattro label; they are cut.") !=
                      std::string::npos,
                  stems[k][0] == 'q')
            << stems[k] << ": " << log;
    }
    auto table = [&](const std::string &rows, const std::string &text) {
        std::string out = rows;
        out.replace(out.find("LONG"), 4, text);
        return out;
    };
    const std::string lo_rows =
        "d,t,n,s\n12/28/1899,10:30:00 AM,1,Ann\n12/30/1899,12:00:01 AM,,\"<\"\"&'>\"\n12/31/1899,11:59:59 PM,2.5,\n"
        "01/01/1900,,-7.25,Zo\xC3\xAB\n03/01/1900,12:00:00 PM,1E+020,LONG\n06/15/1850,12:00:00 AM,0.1,x\n";
    const std::string command = "soffice --headless -env:UserInstallation=file://" + dir.file("profile") +
                                " --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false' --outdir '" +
                                dir.file("lo") + "'";
    std::string all = command;
    for (const std::string &p : paths) all += " '" + p + "'";
    ASSERT_EQ(kr::test::run_logged(all, dir.file("soffice.txt")), 0) << kr::test::text_of(dir.file("soffice.txt"));
    for (const std::string &stem : stems)
        EXPECT_EQ(lo_text(dir, stem), table(lo_rows, stem[0] == 'q' ? long_text.substr(0, 255) : long_text)) << stem;
    // The column widths in characters (11 for dates and times, 7 for the numbers, as the file's
    // COLW1 records give them) are LibreOffice's too, at its 1/9 inch per character.
    ASSERT_EQ(kr::test::run_logged("soffice --headless -env:UserInstallation=file://" + dir.file("profile") +
                                       " --convert-to fods --outdir '" + dir.file("lo") + "' '" + paths[0] + "'",
                                   dir.file("soffice.txt")),
              0)
        << kr::test::text_of(dir.file("soffice.txt"));
    const std::string fods = kr::test::text_of(dir.file("lo/l_wk1.fods"));
    EXPECT_NE(fods.find("column-width=\"1.222in\""), std::string::npos) << fods;
    EXPECT_NE(fods.find("column-width=\"0.778in\""), std::string::npos) << fods;

    const std::string gnumeric_rows =
        "d,t,n,s\n1899/12/28,0.4375,1,Ann\n1899/12/30,1.1574074074074073499E-05,,\"<\"\"&'>\"\n"
        "1899/12/31,0.9999884259259259611,2.5,\n1900/01/01,,-7.25,Zo\xC3\xAB\n1900/03/01,0.5,100000000000000000000,LONG\n"
        "1850/06/15,0,0.10000000000000000555,x\n";
    for (size_t k : {0u, 1u}) EXPECT_EQ(gnumeric_csv(dir, paths[k]), table(gnumeric_rows, long_text)) << stems[k];

    const std::string our_rows =
        "\"d\",\"t\",\"n\",\"s\"\r\n12/28/1899,10:30:00,1,\"Ann\"\r\n12/30/1899,00:00:01,,\"<\"\"&'>\"\r\n"
        "12/31/1899,23:59:59,2.5,\r\n1/1/1900,,-7.25,\"Zo\xC3\xAB\"\r\n3/1/1900,12:00:00,1e+20,\"LONG\"\r\n"
        "6/15/1850,00:00:00,0.1,\"x\"\r\n";
    for (size_t k = 0; k < paths.size(); ++k) {
        const std::string back = dir.file("back.csv");
        ASSERT_EQ(kr::test::run_logged(std::string(KR_TOOL_PATH) + " --force '" + paths[k] + "' '" + back + "'",
                                       dir.file("back.txt")),
                  0)
            << stems[k] << ": " << kr::test::text_of(dir.file("back.txt"));
        EXPECT_EQ(kr::test::text_of(back), table(our_rows, stems[k][0] == 'q' ? long_text.substr(0, 255) : long_text))
            << stems[k];
    }
}

}  // namespace
