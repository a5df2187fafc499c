// The Quattro Pro 9 and SigmaPlot test files against python3-olefile: the compound files the
// builders make hold exactly the one stream each reader opens, with the bytes laid out.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

// The oracle tests link none of the unit tests' support sources; the compound-file builder is
// compiled into this one test.
#include "support/compound_builder.cpp"  // NOLINT(bugprone-suspicious-include)
#include "support/oracle_files.h"
#include "support/qpw_builder.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

const char kDumpScript[] = R"PY(
import olefile, sys
ole = olefile.OleFileIO(sys.argv[1])
for entry in ole.listdir(streams=True, storages=True):
    print('/'.join(entry))
open(sys.argv[3], 'wb').write(ole.openstream(sys.argv[2]).read())
)PY";

void check(const std::string &stream_name, const std::vector<uint8_t> &stream, const std::vector<uint8_t> &file) {
    TempDir dir;
    const std::string path = dir.file("book.bin"), script = dir.file("dump.py"), log = dir.file("log"),
                      out = dir.file("stream.bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    std::ofstream(script) << kDumpScript;
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + script + "' '" + path + "' " + stream_name + " '" + out + "'", log), 0)
        << text_of(log);
    EXPECT_EQ(text_of(log), stream_name + "\n");
    EXPECT_EQ(text_of(out), std::string(stream.begin(), stream.end()));
}

TEST(QpwBuilderOracle, OlefileReadsTheStreamBack) {
    // Large enough to lie in regular sectors rather than the mini stream.
    QpwBook book;
    book.styles = {0, 18, 6, 3};
    book.strings = {{"alpha", false}, {"skip", true}, {"2024.5", false}};
    for (int i = 0; i < 300; ++i) {
        QpwSheet s;
        s.number = static_cast<uint16_t>(i);
        s.name = i % 2 == 0 ? "S" + std::to_string(i) : "";
        QpwColumn c;
        c.blocks.push_back({{qpw_series(2, 1, static_cast<uint32_t>(i), 1)}});
        s.columns = {c};
        book.sheets.push_back(s);
    }
    const std::vector<uint8_t> stream = qpw_stream(book);
    ASSERT_GT(stream.size(), 4096u);
    check("NativeContent_MAIN", stream, qpw_compound(stream));

    QpwBook small;
    small.styles = {0};
    QpwSheet s;
    QpwColumn c;
    c.blocks.push_back({{qpw_int(7)}});
    s.columns = {c};
    small.sheets = {s};
    const std::vector<uint8_t> mini = qpw_stream(small);
    check("NativeContent_MAIN", mini, qpw_compound(mini));
}

TEST(QpwBuilderOracle, OlefileReadsTheNotebookDirectory) {
    const std::vector<uint8_t> directory = {1, 0, 1, 0, 6, 'D', 'a', 't', 'a', ' ', '1', 0, 0, 2, 'W', '1', 0, 0};
    check("JNBDirectory", directory, build_compound({cfb_stream(u"JNBDirectory", directory)}).bytes);
}

}  // namespace
}  // namespace kr::test
