// OpenDocument spreadsheets written: the package's entries, typed cells and the text of
// paragraphs, the heading rows, read back by our reader; the record limit and the outputs that
// cannot be made leave no file behind.
#include <gtest/gtest.h>
#include <unzip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/file_contents.h"
#include "support/temp_dir.h"
#include "tests/support/ods_builder.h"

namespace kr {
namespace {

using test::ods_cell;
using test::ods_float;
using test::ods_p;
using test::ods_row;
using test::ods_string;
using test::ods_table;
using test::ods_typed;

using kr::test::read_file;

// The arguments pass through the shell, which is why a test may put single quotes round an option
// that holds a backslash, and why paths go in unquoted and must hold no blanks. The result is the
// raw status of std::system, not an exit code, so the tests compare it with 0 and nothing else.
// Standard output and error both land in the log.
int run(const std::string &arguments, const std::string &log = "/dev/null") {
    return std::system((std::string(KR_TOOL_PATH) + " --force " + arguments + " >" + log + " 2>&1").c_str());
}

// In a zip, method 0 means stored and 8 deflated; -1 is neither, so an entry that was not filled
// in cannot pass for a stored one.
struct Entry {
    std::string name;
    int method = -1;
    std::string data;
};

// Entries come back in the order of the zip's directory, so a test can ask which one is first or
// last. A package that does not open gives an empty vector, not a failure; a caller that indexes
// the result relies on the tool having succeeded.
std::vector<Entry> entries_of(const std::string &path) {
    std::vector<Entry> out;
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) return out;
    // The walk ends on the end-of-list code and on an error alike, so a damaged directory shows up
    // as too few entries.
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        Entry e{name, static_cast<int>(info.compression_method), {}};
        if (unzOpenCurrentFile(zip) == UNZ_OK) {
            char buffer[65536];
            // The count outlives the loop on purpose: 0 means the entry ended normally, while a
            // negative value is a read or inflate error that the check after the loop reports.
            int n;
            while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0) e.data.append(buffer, static_cast<size_t>(n));
            EXPECT_EQ(n, 0) << name;
            // Closing an entry that was read to its end is where minizip compares the CRC, so this
            // check also covers the integrity of the data.
            EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name;
        }
        // An entry that could not be opened is still added, with empty data, which keeps the
        // positions of the others.
        out.push_back(std::move(e));
    }
    unzClose(zip);
    return out;
}

// The stream is a temporary and closes at the end of the statement, so the bytes are on disk
// before the tool is started on the file.
void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The input package goes through the tool to a second package, whose raw XML is checked, and then
// both packages go to CSV, where they must agree. The XML checks pin the form of the output, the
// CSV comparison its meaning.
TEST(OdsWrite, TypedCellsTextAndHeadingsReadBackEqual) {
    test::TempDir dir;
    const std::string names = ods_row(ods_string("s") + ods_string("n") + ods_string("d") + ods_string("dt") +
                                      ods_string("t"));
    const std::string labels = ods_row(ods_string("a text") + ods_cell("") + ods_string("the day"));
    // The typed cells carry the text "x", while the output is expected to show texts such as
    // 2024-12-31 and 13:45:30. Those can come from the value attributes alone, so a reader that
    // took the displayed text would fail here.
    const std::string rows =
        ods_row(ods_string("a &lt;&amp;&gt; b") + ods_float("1.5") + ods_typed("date", "date-value", "2024-12-31", "x") +
                ods_typed("date", "date-value", "2021-06-01T08:00:00", "x") +
                ods_typed("time", "time-value", "PT13H45M30S", "x")) +
        // Missing values keep the later cells in their columns.
        ods_row(ods_cell("") + ods_cell("") + ods_cell("") + ods_cell("") +
                ods_typed("time", "time-value", "PT36H", "x")) +
        ods_row(ods_cell("{o}:value-type=\"string\"", ods_p(" lead  two<{x}:tab/>tab") + ods_p("second")) +
                ods_float("-0.25") + ods_typed("date", "date-value", "1899-12-29", "x") +
                ods_typed("date", "date-value", "1899-12-29T06:00:00", "x") +
                ods_typed("time", "time-value", "PT0S", "x"));
    write_bytes(dir.file("in.ods"), test::ods_package(ods_table("In", names + labels + rows)));
    // Line breaks are kept as line feeds (by default a line break reads as a blank).
    const std::string keep_breaks = "-s 'Excel-newline-str=\\n' ";
    ASSERT_EQ(run(keep_breaks + "-s wks-read-var-labs=y -s wks-write-var-labs=y " + dir.file("in.ods") + " " +
                      dir.file("out.ods"),
                  dir.file("log.txt")),
              0)
        << read_file(dir.file("log.txt"));

    const std::vector<Entry> entries = entries_of(dir.file("out.ods"));
    // This stops the test before entries[0] and entries[4] are used on a shorter list.
    ASSERT_EQ(entries.size(), 5u);
    // mimetype first and stored, as ODF packaging asks.
    EXPECT_EQ(entries[0].name, "mimetype");
    EXPECT_EQ(entries[0].method, 0);
    EXPECT_EQ(entries[0].data, "application/vnd.oasis.opendocument.spreadsheet");
    EXPECT_EQ(entries[4].name, "content.xml");
    EXPECT_EQ(entries[4].method, 8);
    const std::string &c = entries[4].data;
    // With a start position of 0, rfind can match at the very beginning or not at all, which makes
    // it a prefix test.
    EXPECT_EQ(c.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<office:document-content "
                      "xmlns:office=",
                      0),
              0u);
    // Each fragment is searched for by itself, so their order in the document is not checked.
    // Durations are not wrapped at a day: PT36H is written as PT36H00M00.000S. A blank that XML
    // readers would collapse becomes a text:s element, so " lead  two" needs one for the leading
    // blank and one for the second of the pair.
    for (const char *part :
         {"<table:table table:name=\"data\" table:style-name=\"ta1\" table:print=\"false\">",
          "<table:table-column table:style-name=\"datecw\" table:default-cell-style-name=\"CST_DATE\"/>",
          "<table:table-row table:style-name=\"ro1\"><table:table-cell office:value-type=\"string\"><text:p>s</text:p>",
          "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a text</text:p></table:table-cell>"
          "<table:table-cell/>",
          "<text:p>a &lt;&amp;&gt; b</text:p>",
          "<table:table-cell office:value-type=\"float\" office:value=\"1.5\"><text:p>1.5</text:p>",
          "office:value-type=\"date\" office:date-value=\"2024-12-31\"><text:p>2024-12-31</text:p>",
          "office:date-value=\"2021-06-01T08:00:00\"><text:p>2021-06-01 08:00:00</text:p>",
          "office:value-type=\"time\" office:time-value=\"PT13H45M30.000S\"><text:p>13:45:30</text:p>",
          "<table:table-row table:style-name=\"ro1\"><table:table-cell/><table:table-cell/><table:table-cell/>"
          "<table:table-cell/><table:table-cell office:value-type=\"time\" office:time-value=\"PT36H00M00.000S\">",
          "<text:p><text:s/>lead <text:s/>two<text:tab/>tab</text:p><text:p>second</text:p>",
          "office:date-value=\"1899-12-29T06:00:00\""})
        EXPECT_TRUE(contains(c, part)) << part;

    // The variable labels row has to be read as labels in both conversions; otherwise it would
    // count as a record of texts and change the column types.
    ASSERT_EQ(run(keep_breaks + "-s wks-read-var-labs=y " + dir.file("out.ods") + " " + dir.file("back.csv")), 0);
    ASSERT_EQ(run(keep_breaks + "-s wks-read-var-labs=y " + dir.file("in.ods") + " " + dir.file("direct.csv")), 0);
    EXPECT_EQ(read_file(dir.file("back.csv")), read_file(dir.file("direct.csv")));
    // Equal files could still share the same mistake, so the text with its two kinds of white
    // space and its line feed is also compared with a literal.
    EXPECT_TRUE(contains(read_file(dir.file("back.csv")), "\" lead  two\ttab\nsecond\""))
        << read_file(dir.file("back.csv"));
}

// The last input line holds two empty fields and so gives a record in which both the number and
// the text are missing.
TEST(OdsWrite, NamesRowWhateverVnamesSaysAndNoLabelsRowWithoutLabels) {
    test::TempDir dir;
    std::ofstream(dir.file("in.csv")) << "a,b\n1,x\n,\n";
    ASSERT_EQ(run("-s wks-write-vnames=n -s wks-write-var-labs=y " + dir.file("in.csv") + " " + dir.file("o.ods")), 0);
    // The string is copied because the vector returned by entries_of is gone at the end of the
    // statement. The last entry is content.xml, as the first test establishes.
    const std::string c = entries_of(dir.file("o.ods")).back().data;
    EXPECT_TRUE(contains(c, "<table:table-row table:style-name=\"ro1\"><table:table-cell office:value-type=\"string\">"
                            "<text:p>a</text:p></table:table-cell>"));
    // An empty string is an empty cell, never a string cell with an empty paragraph.
    EXPECT_TRUE(contains(c, "<table:table-row table:style-name=\"ro1\"><table:table-cell/><table:table-cell/>"
                            "</table:table-row></table:table>"))
        << c;
    // The names row and the data rows seen here carry a style name, while the labels row in the
    // first test is written without one. A bare row tag followed by a cell would therefore be a
    // labels row.
    EXPECT_FALSE(contains(c, "<table:table-row><"));
}

// U+FFFE and U+FFFF are valid UTF-8 but no XML 1.0 characters, like the C0 controls: each is a
// blank, so that content.xml stays well-formed; characters beside them are kept whole.
TEST(OdsWrite, CharactersXmlCannotHoldAreBlanks) {
    test::TempDir dir;
    // The literal is split after \x01 because a hex escape takes as many digits as follow, and the
    // letter b is one. EF BF BE and EF BF BF are the two forbidden characters; EF BF BD, U+FFFD,
    // differs in its last byte alone and is legal, so it must survive.
    std::ofstream(dir.file("in.csv")) << "n,s\n1,\"a\xEF\xBF\xBE\x01" "b\xEF\xBF\xBF \xC3\xA9\xEF\xBF\xBD\xE6\x97\xA5\"\n";
    ASSERT_EQ(run(dir.file("in.csv") + " " + dir.file("o.ods")), 0);
    const std::string c = entries_of(dir.file("o.ods")).back().data;
    // U+FFFE and the control between a and b give two blanks, written as a plain one and a text:s.
    // After b, U+FFFF and the real blank give two more.
    EXPECT_TRUE(contains(c, "<text:p>a <text:s/>b <text:s/>\xC3\xA9\xEF\xBF\xBD\xE6\x97\xA5</text:p>")) << c;
    ASSERT_EQ(run(dir.file("o.ods") + " " + dir.file("back.csv")), 0);
    EXPECT_TRUE(contains(read_file(dir.file("back.csv")), "1,\"a  b  \xC3\xA9\xEF\xBF\xBD\xE6\x97\xA5\""))
        << read_file(dir.file("back.csv"));
}

TEST(OdsWrite, RecordLimitAndOutputsThatCannotBeMadeLeaveNoFile) {
    test::TempDir dir;
    {
        // The inner scope closes the stream, so the file is complete before the tool reads it.
        std::ofstream csv(dir.file("limit.csv"));
        csv << "n\n";
        for (int i = 1; i <= 65538; ++i) csv << i << "\n";
    }
    {
        std::ofstream csv(dir.file("fits.csv"));
        csv << "n\n";
        for (int i = 1; i <= 65537; ++i) csv << i << "\n";
    }
    // The 65,537th record is still written; the 65,538th is refused.
    ASSERT_EQ(run(dir.file("fits.csv") + " " + dir.file("fits.ods")), 0);
    // The value of a record equals its number, so finding 65537 proves that the last record
    // arrived.
    EXPECT_TRUE(contains(entries_of(dir.file("fits.ods")).back().data, "office:value=\"65537\""));
    EXPECT_NE(run(dir.file("limit.csv") + " " + dir.file("limit.ods"), dir.file("log.txt")), 0);
    EXPECT_TRUE(contains(read_file(dir.file("log.txt")), "Open Office record limit (65,536 rows) has been exceeded"))
        << read_file(dir.file("log.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("limit.ods")));

    std::ofstream(dir.file("in.csv")) << "a\n1\n";
    // A path that cannot be removed (a folder that holds a file) is in use.
    std::filesystem::create_directory(dir.file("busy.ods"));
    // The file inside makes the folder non-empty, and a plain remove fails on such a folder even
    // though run passes --force.
    std::ofstream(dir.file("busy.ods") + "/keep") << "x";
    EXPECT_NE(run(dir.file("in.csv") + " " + dir.file("busy.ods"), dir.file("log.txt")), 0);
    EXPECT_TRUE(contains(read_file(dir.file("log.txt")), "File: " + dir.file("busy.ods") + " is in use"))
        << read_file(dir.file("log.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("busy.ods") + "/keep"));

    // A device that takes no bytes: the template cannot be written, and the device stays.
    EXPECT_NE(run("--to od " + dir.file("in.csv") + " /dev/full", dir.file("log.txt")), 0);
    EXPECT_TRUE(contains(read_file(dir.file("log.txt")), "Error writing Open Document File"))
        << read_file(dir.file("log.txt"));
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

}  // namespace
}  // namespace kr
