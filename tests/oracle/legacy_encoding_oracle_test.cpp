// Texts in the code pages older programs wrote, through the korrapin command and back into the
// peers: every output holds only bytes valid in its own encoding.
//   - every peer-made file of tests/data that converts gives CSV that is valid UTF-8;
//   - a pandas Stata 114 file (Windows Latin-1) becomes a .sav that haven reads with its texts;
//     with enc-errors=stop a byte Windows Latin-1 lacks stops the conversion and leaves no file;
//   - Stata 13 and 12 outputs read back right in pandas, haven, readstata13 and foreign;
//   - a portable file made from a .sav with accented names opens in pspp-convert and foreign;
//   - an SPSS program with a Windows Latin-1 data file reads as PSPP reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/transcoder.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

std::string korrapin(const std::string &arguments) { return std::string(KR_TOOL_PATH) + " --force " + arguments; }

bool valid_utf8(const std::string &text) {
    return utf8_first_invalid(reinterpret_cast<const unsigned char *>(text.data()), static_cast<int32_t>(text.size())) ==
           static_cast<int32_t>(text.size());
}

TEST(LegacyEncodingOracle, EveryPeerMadeFileConvertsToValidUtf8) {
    test::TempDir dir;
    int converted = 0;
    std::string invalid;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(KR_TEST_DATA_DIR)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        const std::string ext = entry.path().extension().string();
        // The scripts that made the files, and data files read only beside their programs.
        if (ext == ".py" || ext == ".R" || ext == ".sh" || ext == ".md" || ext == ".txt" || ext == ".dat" ||
            ext == ".asc")
            continue;
        const std::string out = dir.file("out.csv");
        std::filesystem::remove(out);
        if (test::run_logged(korrapin("'" + path + "' '" + out + "'"), dir.file("log")) != 0) continue;
        ++converted;
        if (!valid_utf8(test::text_of(out))) invalid += path + " ";
    }
    EXPECT_GT(converted, 20);
    EXPECT_EQ(invalid, "");
}

TEST(LegacyEncodingOracle, PandasStata114BecomesASavHavenReads) {
    test::TempDir dir;
    const std::string dta = dir.file("s.dta"), sav = dir.file("s.sav");
    ASSERT_EQ(test::run_logged("/usr/bin/python3 -c \"import pandas as pd; pd.DataFrame({'name': ['Gr\\u00e9', "
                               "'caf\\u00e9']}).to_stata('" + dta + "', version=114, write_index=False, "
                               "variable_labels={'name': '\\u00c9tiquette'})\"",
                               dir.file("log")),
              0)
        << test::text_of(dir.file("log"));
    ASSERT_EQ(test::run_logged(korrapin("'" + dta + "' '" + sav + "'"), dir.file("log")), 0)
        << test::text_of(dir.file("log"));
    ASSERT_EQ(test::run_logged("Rscript -e 'd <- haven::read_sav(\"" + sav + "\"); cat(d$name, attr(d$name, \"label\"), "
                               "sep=\"|\")'",
                               dir.file("haven")),
              0)
        << test::text_of(dir.file("haven"));
    EXPECT_EQ(test::text_of(dir.file("haven")), "Gr\xC3\xA9|caf\xC3\xA9|\xC3\x89tiquette");

    // 0x81 has no character in Windows Latin-1.
    std::string bytes = test::text_of(dta);
    const size_t at = bytes.find("caf\xE9");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = '\x81';
    std::ofstream(dir.file("bad.dta"), std::ios::binary) << bytes;
    const std::string stopped = dir.file("stopped.sav");
    EXPECT_NE(test::run_logged(korrapin("-s enc-errors=stop '" + dir.file("bad.dta") + "' '" + stopped + "'"),
                               dir.file("log")),
              0);
    EXPECT_NE(test::text_of(dir.file("log")).find("An encoding error has been encountered"), std::string::npos)
        << test::text_of(dir.file("log"));
    EXPECT_FALSE(std::filesystem::exists(stopped));
}

TEST(LegacyEncodingOracle, OlderStataReleasesReadBackInThePeers) {
    test::TempDir dir;
    std::ofstream(dir.file("u.csv"), std::ios::binary) << "name,greek,n\ncaf\xC3\xA9,\xCE\xB1\xCE\xB2,1\nZo\xC3\xAB,x,2\n";
    for (const char *version : {"13", "12"}) {
        const std::string dta = dir.file(std::string("v") + version + ".dta");
        ASSERT_EQ(test::run_logged(korrapin("-s write-old-ver=" + std::string(version) + " '" + dir.file("u.csv") +
                                            "' '" + dta + "'"),
                                   dir.file("log")),
                  0);
        // Greek has no place in Windows Latin-1: it is replaced, with the warning, in both releases.
        EXPECT_NE(test::text_of(dir.file("log")).find("where the output's encoding cannot hold it (names 0, labels 0, "
                                                      "value labels 0, values 1)"),
                  std::string::npos)
            << version << test::text_of(dir.file("log"));
        ASSERT_EQ(test::run_logged("/usr/bin/python3 -c \"import pandas as pd; d = pd.read_stata('" + dta +
                                       "'); print('|'.join(d['name']) + '|' + d['greek'][0])\"",
                                   dir.file("pandas")),
                  0)
            << test::text_of(dir.file("pandas"));
        EXPECT_EQ(test::text_of(dir.file("pandas")), "caf\xC3\xA9|Zo\xC3\xAB|__\n") << version;
        ASSERT_EQ(test::run_logged("Rscript -e 'cat(haven::read_dta(\"" + dta + "\")$name, sep=\"|\")'",
                                   dir.file("haven")),
                  0);
        EXPECT_EQ(test::text_of(dir.file("haven")), "caf\xC3\xA9|Zo\xC3\xAB") << version;
        ASSERT_EQ(test::run_logged("Rscript -e 'cat(readstata13::read.dta13(\"" + dta + "\")$name, sep=\"|\")'",
                                   dir.file("rs13")),
                  0);
        EXPECT_NE(test::text_of(dir.file("rs13")).find("caf\xC3\xA9|Zo\xC3\xAB"), std::string::npos) << version;
    }
    // foreign reads releases up to 115 and gives the file's bytes, marked as Latin-1.
    ASSERT_EQ(test::run_logged("Rscript -e 'x <- foreign::read.dta(\"" + dir.file("v12.dta") +
                                   "\")$name; Encoding(x) <- \"latin1\"; cat(enc2utf8(x), sep=\"|\")'",
                               dir.file("foreign")),
              0)
        << test::text_of(dir.file("foreign"));
    EXPECT_EQ(test::text_of(dir.file("foreign")), "caf\xC3\xA9|Zo\xC3\xAB");
}

TEST(LegacyEncodingOracle, APortableFileFromAccentedNamesOpensInThePeers) {
    test::TempDir dir;
    std::ofstream(dir.file("a.csv"), std::ios::binary) << "\xC3\xBCn\xC3\xAF,caf\xC3\xA9,plain\n1,2,3\n";
    ASSERT_EQ(test::run_logged(korrapin("'" + dir.file("a.csv") + "' '" + dir.file("a.sav") + "'"), dir.file("log")), 0);
    ASSERT_EQ(test::run_logged(korrapin("'" + dir.file("a.sav") + "' '" + dir.file("a.por") + "'"), dir.file("log")), 0);
    EXPECT_NE(test::text_of(dir.file("log")).find("was changed to"), std::string::npos) << test::text_of(dir.file("log"));
    ASSERT_EQ(test::run_logged("pspp-convert '" + dir.file("a.por") + "' '" + dir.file("p.csv") + "'", dir.file("pspp")), 0)
        << test::text_of(dir.file("pspp"));
    EXPECT_NE(test::text_of(dir.file("p.csv")).find("PLAIN\n1,2,3"), std::string::npos) << test::text_of(dir.file("p.csv"));
    ASSERT_EQ(test::run_logged("Rscript -e 'd <- foreign::read.spss(\"" + dir.file("a.por") +
                                   "\", to.data.frame=TRUE); cat(unlist(d), sep=\",\")'",
                               dir.file("foreign")),
              0)
        << test::text_of(dir.file("foreign"));
    EXPECT_EQ(test::text_of(dir.file("foreign")), "1,2,3");
}

TEST(LegacyEncodingOracle, AnSpssProgramWithAWindowsLatin1DataFileReadsAsPsppReadsIt) {
    test::TempDir dir;
    std::ofstream(dir.file("d.dat"), std::ios::binary) << "Zo\xEB   12\ncaf\xE9  34\n";
    std::ofstream(dir.file("p.sps"), std::ios::binary)
        << "FILE HANDLE DATA / NAME=\"" << dir.file("d.dat") << "\" / ENCODING=\"WINDOWS-1252\" / LRECL=9 .\n"
        << "DATA LIST FILE=DATA /name 1-6 (A) num 7-8 .\nVARIABLE LABELS name \"Pr\xC3\xA9nom\".\nEXECUTE.\n";
    ASSERT_EQ(test::run_logged(korrapin("'" + dir.file("p.sps") + "' '" + dir.file("ours.csv") + "'"), dir.file("log")), 0)
        << test::text_of(dir.file("log"));
    EXPECT_EQ(test::text_of(dir.file("ours.csv")), "\"name\",\"num\"\r\n\"Zo\xC3\xAB\",12\r\n\"caf\xC3\xA9\",34\r\n");
    std::ofstream(dir.file("run.sps"), std::ios::binary)
        << "INCLUDE FILE=\"" << dir.file("p.sps") << "\".\nSAVE TRANSLATE /OUTFILE=\"" << dir.file("pspp.csv")
        << "\" /TYPE=CSV /REPLACE /FIELDNAMES.\n";
    ASSERT_EQ(test::run_logged("pspp '" + dir.file("run.sps") + "'", dir.file("pspp")), 0) << test::text_of(dir.file("pspp"));
    EXPECT_EQ(test::text_of(dir.file("pspp.csv")), "name,num\nZo\xC3\xAB,12\ncaf\xC3\xA9,34\n");
}

}  // namespace
}  // namespace kr
