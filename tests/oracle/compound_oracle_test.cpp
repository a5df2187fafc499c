// Compound files against python3-olefile: workbooks that gnumeric writes are listed and their
// streams copied out byte for byte, and files this library writes open in olefile with the same
// streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/compound_file.h"
#include "platform/compound_stream.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

// Runs the command through the shell and returns what it prints on standard output. A non-zero
// exit status is a non-fatal failure that shows the command and its output, and the text is still
// returned. If popen fails the result is empty.
std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose waits for the command to end, so files it writes are complete once this function
    // returns. Reading to the end of the output first keeps the command from blocking on a full
    // pipe.
    int status = pclose(p);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return out;
}

using kr::test::read_file_bytes;

// olefile's view of a file: one line "path<TAB>size" per stream, the bytes of the n-th stream
// written to dir/n.bin.
const char kDumpScript[] = R"PY(
import olefile, sys
ole = olefile.OleFileIO(sys.argv[1])
for n, entry in enumerate(ole.listdir(streams=True, storages=False)):
    name = '/'.join(entry)
    data = ole.openstream(name).read()
    open('%s/%d.bin' % (sys.argv[2], n), 'wb').write(data)
    print('%s\t%d' % (name, len(data)))
)PY";

struct OleStream {
    std::string name;
    std::vector<uint8_t> data;
};

// Pairs the n-th printed line with n.bin, using the number of streams collected so far as n. The
// bytes are loaded at once because the next call with the same directory writes the same file
// names again. Paths go to the shell in single quotes, so they must not contain one.
std::vector<OleStream> olefile_dump(const test::TempDir &dir, const std::string &file) {
    std::string script = dir.path() + "/dump.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it.
    std::ofstream(script) << kDumpScript;
    std::string out = run("/usr/bin/python3 '" + script + "' '" + file + "' '" + dir.path() + "'");
    std::vector<OleStream> streams;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        OleStream s{line.substr(0, tab), read_file_bytes(dir.path() + "/" + std::to_string(streams.size()) + ".bin")};
        EXPECT_EQ(s.data.size(), std::stoul(line.substr(tab + 1)));
        streams.push_back(std::move(s));
    }
    return streams;
}

// Widens char by char without decoding, so it is right for ASCII names only; ascii8 narrows under
// the same limit.
std::u16string ascii16(const std::string &s) { return std::u16string(s.begin(), s.end()); }
std::string ascii8(const char16_t *s, uint32_t n) { return std::string(s, s + n); }

// Reads a whole stream in pieces of up to 8192 bytes. *rc ends as kCfbOk when the stream opened
// and was read to its end, otherwise it holds the code that stopped it.
std::vector<uint8_t> read_ours(CompoundStorage *top, const std::string &name, int *rc) {
    CompoundStream *s = nullptr;
    std::vector<uint8_t> out;
    *rc = cfb_open_stream(top, ascii16(name).c_str(), &s);
    if (*rc != kCfbOk) return out;
    std::vector<uint8_t> buf(8192);
    for (;;) {
        // The count goes in as the room in the buffer and comes back as the bytes delivered, so it
        // is set again for every call. The bytes are appended before the code is looked at, so
        // data that arrives together with the end of the stream is kept.
        uint32_t n = static_cast<uint32_t>(buf.size());
        int r = cfb_stream_read(s, buf.data(), &n);
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        if (r != kCfbOk) {
            if (r != kCfbEndOfStream) *rc = r;
            break;
        }
    }
    cfb_close_stream(s);
    return out;
}

// Repeatable pseudo-random bytes from a 32-bit xorshift. A zero state would stay zero for ever;
// the + 1 makes seed 0 start from 1, whose first step gives 270369 (0x42021) and so the byte 0x21.
std::vector<uint8_t> bytes_of(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

TEST(CompoundOracle, GnumericWorkbooksMatchOlefile) {
    test::TempDir dir;
    // A few cells keep the Workbook stream in the mini stream; many rows put it in sectors.
    for (int rows : {3, 2000}) {
        std::string csv = dir.path() + "/sheet" + std::to_string(rows) + ".csv";
        std::string xls = dir.path() + "/sheet" + std::to_string(rows) + ".xls";
        {
            std::ofstream out(csv);
            out << "id,name,value\n";
            for (int i = 0; i < rows; ++i) out << i << ",name " << i << "," << i * 1.5 << "\n";
        }
        // 2>&1 puts the converter's error output into the text that run shows on failure, since
        // popen captures standard output only.
        run("ssconvert -T Gnumeric_Excel:excel_biff8 '" + csv + "' '" + xls + "' 2>&1");
        auto expected = olefile_dump(dir, xls);
        ASSERT_FALSE(expected.empty());

        CompoundRoot *root = nullptr;
        ASSERT_EQ(cfb_open_root_file(xls.c_str(), 0, &root), kCfbOk);
        CompoundStorage *top = nullptr;
        ASSERT_EQ(cfb_root_storage(root, &top), kCfbOk);
        CompoundEntry *entries = nullptr;
        uint32_t count = 0;
        ASSERT_EQ(cfb_list_storage(top, &entries, &count), kCfbOk);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < count; ++i) names.push_back(ascii8(entries[i].name, entries[i].name_units));
        cfb_free_listing(entries, count);
        ASSERT_EQ(names.size(), expected.size());
        bool workbook = false;
        for (const OleStream &s : expected) {
            EXPECT_NE(std::find(names.begin(), names.end(), s.name), names.end()) << s.name;
            int rc = 0;
            EXPECT_EQ(read_ours(top, s.name, &rc), s.data) << s.name;
            EXPECT_EQ(rc, kCfbOk);
            workbook |= s.name == "Workbook";
        }
        EXPECT_TRUE(workbook);
        // 4096 bytes is the format's limit below which a stream lives in the mini stream. This
        // makes sure the 2000-row workbook really covers the ordinary sectors.
        if (rows > 1000) {
            for (const OleStream &s : expected) {
                if (s.name == "Workbook") {
                    EXPECT_GE(s.data.size(), 4096u);
                }
            }
        }
        EXPECT_EQ(cfb_close_root(&root), kCfbOk);

        // The stream copy of option code 229 gives the same Workbook bytes.
        std::string copied = dir.path() + "/workbook" + std::to_string(rows) + ".bin";
        testing::internal::CaptureStdout();
        EXPECT_EQ(fobj_stream_copy_option(("<" + xls + ";" + copied).c_str(), nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Stream Workbook successfuly copied from " + xls + " to " + copied + "\n");
        for (const OleStream &s : expected) {
            if (s.name == "Workbook") {
                EXPECT_EQ(read_file_bytes(copied), s.data);
            }
        }
    }
}

TEST(CompoundOracle, WrittenFilesOpenInOlefile) {
    test::TempDir dir;
    // 4095 is the largest size kept in the mini stream and 4096 the smallest kept in ordinary
    // sectors; 4097 runs one byte past a multiple of the sector size.
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 1 << 20};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
    for (size_t i = 0; i < std::size(sizes); ++i)
        all.emplace_back("Stream" + std::to_string(sizes[i]), bytes_of(sizes[i], static_cast<unsigned>(i)));
    // One file per size, then one file with all of them, then one large enough to need DIFAT
    // sectors (more than 109 FAT sectors).
    std::vector<std::vector<std::pair<std::string, std::vector<uint8_t>>>> files;
    for (const auto &s : all) files.push_back({s});
    files.push_back(all);
    // With 512-byte sectors, 7500000 bytes take 14649 sectors. One FAT sector maps 128 of them, so
    // 115 FAT sectors are needed, more than the 109 the header can list.
    files.push_back({{"Workbook", bytes_of(7500000, 99)}, {"Small", bytes_of(100, 98)}});
    int number = 0;
    for (const auto &streams : files) {
        std::string path = dir.path() + "/written" + std::to_string(number++) + ".cfb";
        CompoundRoot *root = nullptr;
        ASSERT_EQ(cfb_create_root_file(path.c_str(), 1, &root), kCfbOk);
        CompoundStorage *top = nullptr;
        ASSERT_EQ(cfb_root_storage(root, &top), kCfbOk);
        for (const auto &[name, data] : streams) {
            CompoundStream *s = nullptr;
            ASSERT_EQ(cfb_create_stream(top, ascii16(name).c_str(), &s), kCfbOk);
            // Pieces of 3000 bytes do not line up with sectors, so writes cross their borders:
            // 4096 bytes go out as 3000 and 1096. The empty stream gets no write at all, only a
            // create and a close.
            for (size_t off = 0; off < data.size(); off += 3000) {
                uint32_t n = static_cast<uint32_t>(std::min<size_t>(3000, data.size() - off));
                ASSERT_EQ(cfb_stream_write(s, data.data() + off, &n), kCfbOk);
            }
            ASSERT_EQ(cfb_close_stream(s), kCfbOk);
        }
        ASSERT_EQ(cfb_close_root(&root), kCfbOk);

        auto got = olefile_dump(dir, path);
        ASSERT_EQ(got.size(), streams.size()) << path;
        for (const auto &[name, data] : streams) {
            // Looked up by name, because olefile lists streams in directory order, which need not
            // be the order they were created in.
            auto it = std::find_if(got.begin(), got.end(), [&](const OleStream &o) { return o.name == name; });
            ASSERT_NE(it, got.end()) << name;
            EXPECT_EQ(it->data, data) << name;
        }
    }

    // A plain file wrapped by the stream copy of option code 229.
    std::string plain = dir.path() + "/plain.bin", wrapped = dir.path() + "/wrapped.xls";
    auto data = bytes_of(300000, 11);
    std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                 static_cast<std::streamsize>(data.size()));
    testing::internal::CaptureStdout();
    EXPECT_EQ(fobj_stream_copy_option((">" + plain + ";" + wrapped).c_str(), nullptr), 0);
    // The message is dropped here, but the call is still needed to end the capture and give
    // standard output back.
    testing::internal::GetCapturedStdout();
    auto got = olefile_dump(dir, wrapped);
    // The wrapped file must hold exactly one stream, named Workbook whatever the plain file is
    // called, with the plain file's bytes unchanged.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "Workbook");
    EXPECT_EQ(got[0].data, data);
}

}  // namespace
}  // namespace kr
