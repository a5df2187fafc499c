// SigmaPlot notebooks built at test time: the directory's worksheets as members (selected
// without regard to case), groups as parents, names cut at a zero byte, the dictionary read that
// fails with its message, notebooks without worksheets, foreign and damaged files, and the
// directory stream released when the files close.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <string>
#include <vector>

#include "formats/sheets_db/sigmaplot_read.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/compound_builder.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

// One directory entry to be written. Kind 1 is a worksheet, 2 a graph page and 3 a section, which
// becomes the parent of the entries after it.
struct Page {
    int16_t kind;
    std::string name;
    std::string storage;
};

// The default count lies outside 16 bits, so it cannot be mistaken for a count that a test wants
// written. Any other value goes into the stream even if it disagrees with the pages.
std::vector<uint8_t> directory_stream(const std::vector<Page> &pages, int count = 0x10000) {  // count: as listed
    std::vector<uint8_t> b;
    // Low byte first, with negative numbers in two's complement: -3 becomes FD FF.
    auto i16 = [&](int v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    // A length byte and the bare characters, without a terminator. Texts must stay under 256
    // bytes, and a zero byte inside one is kept.
    auto text = [&](const std::string &s) {
        b.push_back(static_cast<uint8_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
    };
    i16(count == 0x10000 ? static_cast<int>(pages.size()) : count);
    int number = 0;
    for (const Page &p : pages) {
        // The order of the fields is the layout that jnb_read_directory expects: kind, name,
        // running number, storage name and a closing zero word.
        i16(p.kind);
        text(p.name);
        i16(number++);
        text(p.storage);
        i16(0);
    }
    return b;
}

std::string write_notebook(TempDir &dir, const std::string &name, const std::vector<uint8_t> &stream) {
    const std::string path = dir.file(name);
    // The container holds the directory stream alone. The storages named in it, such as W1, are
    // not there, which is enough for listing and choosing members.
    const std::vector<uint8_t> bytes = build_compound({cfb_stream(u"JNBDirectory", stream)}).bytes;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The worksheets are entries 2 and 3 of the directory but members 0 and 1, since members count
// worksheets only.
const std::vector<Page> kNotebook = {
    {3, "Section 1", "S1"}, {2, "Graph Page 1", "G1"}, {1, "Data 1", "W1"}, {1, "Data 2", "W2"}};

TEST(SigmaPlotRead, WorksheetsAreMembersAndTheDictionaryFails) {
    TempDir dir;
    const std::string path = write_notebook(dir, "book.jnb", directory_stream(kNotebook));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 21, path.c_str()), 0) << KR_GetErrorMsg(h);
    ASSERT_EQ(KR_ReadMembers(h), 2);
    char name[256] = {};
    ASSERT_EQ(KR_GetMemberName(h, 0, name), 0);
    EXPECT_STREQ(name, "Data 1");
    ASSERT_EQ(KR_GetMemberName(h, 1, name), 0);
    EXPECT_STREQ(name, "Data 2");
    EXPECT_EQ(KR_GetMemberName(h, 2, name), -1);
    EXPECT_EQ(KR_SetMember(h, "data 2"), 0);
    EXPECT_EQ(KR_SetMember(h, "Graph Page 1"), -1);  // not a worksheet
    // Opening, listing and selecting all work. The refusal comes only when the dictionary is asked
    // for.
    EXPECT_EQ(KR_ReadDict(h), -1);
    EXPECT_STREQ(KR_GetErrorMsg(h), "Reading SigmaPlot worksheets is not supported");
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

// Names go through the input encoding and are cut on a whole character to the member name.
TEST(SigmaPlotRead, MemberNamesInTheInputEncoding) {
    TempDir dir;
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "\xE9";  // 100 x e-acute in Latin-1: 200 bytes of UTF-8
    const std::string path =
        write_notebook(dir, "latin.jnb", directory_stream({{1, "Caf\xE9", "W1"}, {1, long_name, "W2"}}));
    const int h = KR_OpenEnvironment();
    // The encoding is set before the open because the directory is read there, as the open
    // failures for damaged directories show.
    ASSERT_EQ(KR_SetOptionStrStr(h, "in-encoding", "ISO-8859-1", 0), 0);
    ASSERT_EQ(KR_OpenInputFile(h, 21, path.c_str()), 0) << KR_GetErrorMsg(h);
    char name[256] = {};
    ASSERT_EQ(KR_GetMemberName(h, 0, name), 0);
    EXPECT_STREQ(name, "Caf\xC3\xA9");
    // The bytes C3 89 are the capital E-acute and C3 A9 the small one, so the names differ beyond
    // ASCII case.
    EXPECT_EQ(KR_SetMember(h, "caf\xC3\x89"), -1);  // case is folded for ASCII letters only
    EXPECT_EQ(KR_SetMember(h, "cAf\xC3\xA9"), 0);
    ASSERT_EQ(KR_GetMemberName(h, 1, name), 0);
    std::string want;
    // 64 characters of two bytes each fill 128 bytes, so 36 of the 100 are dropped.
    for (int i = 0; i < 64; ++i) want += "\xC3\xA9";
    EXPECT_EQ(std::string(name), want);  // 128 bytes
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
}

TEST(SigmaPlotRead, DirectoryEntries) {
    std::vector<Page> pages = kNotebook;
    pages.push_back({3, "Section 2", "S2"});
    // The explicit length of 8 keeps the zero byte and the text behind it in the string. A plain
    // literal would end at "Cut".
    pages.push_back({1, std::string("Cut\0here", 8), "W3"});
    const std::vector<uint8_t> bytes = directory_stream(pages);
    // The directory parser is run on memory alone, without an environment or a compound file.
    FileObject *f = fobj_open_memory(nullptr, bytes.data(), static_cast<int64_t>(bytes.size()), "dir");
    ASSERT_NE(f, nullptr);
    JnbState s;
    ASSERT_EQ(jnb_read_directory(f, s), 0);
    fobj_close(f);
    ASSERT_EQ(s.entries.size(), 6u);
    EXPECT_EQ(s.worksheets, 3);
    // The selection starts at the first worksheet, given as its index among all entries and not
    // among the worksheets.
    EXPECT_EQ(s.selected, 2);
    // Each entry's parent is the nearest section before it, -1 if there is none. That holds for
    // sections as well: Section 2 has Section 1 as its parent, and the worksheet after it has
    // entry 4.
    const int parents[] = {-1, 0, 0, 0, 0, 4};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(s.entries[i].parent, parents[i]) << i;
    EXPECT_EQ(s.entries[5].name, "Cut");
    EXPECT_EQ(s.entries[3].storage, "W2");
    EXPECT_EQ(s.entries[3].number, 3);
}

TEST(SigmaPlotRead, OpenFailures) {
    TempDir dir;
    struct Case {
        std::string path;
        std::string message;
    };
    std::vector<uint8_t> cut = directory_stream(kNotebook);
    // The last five bytes are the length byte of the last storage name, its two characters and the
    // closing word, so the stream ends within its last entry.
    cut.resize(cut.size() - 5);
    const std::string plain = dir.file("plain.jnb");
    std::ofstream(plain) << "not a notebook";
    const std::string graphs = write_notebook(dir, "graphs.jnb", directory_stream({{2, "Graph Page 1", "G1"}}));
    const std::string negative = write_notebook(dir, "negative.jnb", directory_stream(kNotebook, -3));
    const std::string other = dir.file("other.jnb");
    {
        // A sound compound file that has no JNBDirectory stream.
        const std::vector<uint8_t> bytes = build_compound({cfb_stream(u"Other", {0, 0})}).bytes;
        std::ofstream(other, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string truncated = write_notebook(dir, "cut.jnb", cut);
    // A directory that can be read but yields no worksheet has its own message. Every other
    // failure names the path.
    const Case cases[] = {
        {graphs, "No worksheets in file"},
        {negative, "No worksheets in file"},
        {plain, "Cannot open sigmaplot file: " + plain},
        {other, "Cannot open sigmaplot file: " + other},
        {truncated, "Cannot open sigmaplot file: " + truncated},
    };
    for (const Case &c : cases) {
        const int h = KR_OpenEnvironment();
        EXPECT_EQ(KR_OpenInputFile(h, 21, c.path.c_str()), -1) << c.path;
        EXPECT_EQ(std::string(KR_GetErrorMsg(h)), c.message);
        KR_CloseEnvironment(h);
    }
}

// The count includes the two dot entries and the descriptor that opendir itself holds. These
// extras are the same on every call, so only the difference of two counts means something.
int open_descriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

TEST(SigmaPlotRead, ClosingReleasesTheDirectoryStream) {
    TempDir dir;
    const std::string path = write_notebook(dir, "book.jnb", directory_stream(kNotebook));
    const int h = KR_OpenEnvironment();
    // Counted after the environment is open, so that whatever it holds is in both counts.
    const int before = open_descriptors();
    // A single descriptor kept per round would add 1000 to the second count.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(KR_OpenInputFile(h, 21, path.c_str()), 0);
        KR_CloseFiles(h);
    }
    EXPECT_EQ(open_descriptors(), before);
    KR_CloseEnvironment(h);
}

}  // namespace
}  // namespace kr::test
