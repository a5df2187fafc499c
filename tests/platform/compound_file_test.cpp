/*
 * Tests reading, refusing and writing compound files, in memory except for a few path cases. The
 * reading and damage tests build an image with build_compound, sometimes patch its bytes, and open
 * it through Reader. The writing tests send a created root through sink_source into a MemorySink
 * and then open the collected bytes with the same Reader, so what the library writes is checked by
 * what it reads. The sink holds a complete file only once cfb_close_root has succeeded, so that
 * call must come before the bytes are used.
 */
#include "platform/compound_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/compound_layout.h"
#include "support/compound_builder.h"

namespace kr {
namespace {

using test::build_compound;
using test::CfbBuildOptions;
using test::CfbImage;
using test::CfbNode;
using test::cfb_storage;
using test::cfb_stream;
using test::pattern_bytes;
namespace L = cfb_layout;

// A source that writes into a growing byte vector and can be told to fail after some bytes.
struct MemorySink {
    std::vector<uint8_t> bytes;
    // May lie beyond the end of bytes after a seek; the next write then grows the vector and the
    // gap is filled with zeros.
    size_t pos = 0;
    // Highest position a write may reach. A write that would end beyond it is refused whole,
    // leaving bytes and pos as they were; the default never refuses.
    size_t fail_after = SIZE_MAX;
    // Makes only the close callback report an error, while the bytes already written stay.
    bool fail_close = false;
};

// Allocates a source whose callbacks work on the caller's sink. The tests hand the source to
// cfb_create_root_source and do not delete it themselves. The sink remains the caller's and must
// outlive the root, because closing the root still writes to it.
CompoundSource *sink_source(MemorySink *sink) {
    auto *s = new CompoundSource;
    s->file = sink;
    // Reads always fail, so a test passes only if creating a file never needs to read back what it
    // wrote. Wrapping the code in int{} makes the lambda return int whatever type the constant
    // has.
    s->read = [](CompoundSource *, void *, size_t, size_t *done) {
        if (done) *done = 0;
        return int{kCfbIoError};
    };
    s->write = [](CompoundSource *src, const void *data, size_t n) {
        auto *k = static_cast<MemorySink *>(src->file);
        // With fail_after = 10000 and pos = 9900, a write of 512 bytes would end at 10412 and
        // fails without storing its first 100 bytes.
        if (k->pos + n > k->fail_after) return int{kCfbIoError};
        // Grows the vector but never shrinks it, so going back to patch earlier bytes keeps what
        // follows them.
        if (k->bytes.size() < k->pos + n) k->bytes.resize(k->pos + n);
        std::memcpy(k->bytes.data() + k->pos, data, n);
        k->pos += n;
        return int{kCfbOk};
    };
    s->close = [](CompoundSource *src) {
        return static_cast<MemorySink *>(src->file)->fail_close ? int{kCfbIoError} : int{kCfbOk};
    };
    s->seek = [](CompoundSource *src, int64_t offset, int whence) {
        auto *k = static_cast<MemorySink *>(src->file);
        // 0 counts from the start, 1 from the current position, and any other value from the end.
        // A target before the start is refused and leaves pos alone.
        int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(k->pos) : static_cast<int64_t>(k->bytes.size());
        if (base + offset < 0) return int{kCfbIoError};
        k->pos = static_cast<size_t>(base + offset);
        return int{kCfbOk};
    };
    s->tell = [](CompoundSource *src) { return static_cast<int64_t>(static_cast<MemorySink *>(src->file)->pos); };
    s->flags = kSourceOwnsFile;
    return s;
}

// A root read from an image, closed at the end of the scope.
struct Reader {
    CompoundRoot *root = nullptr;
    // Stays null when the open fails, so tests check code before they use it.
    CompoundStorage *top = nullptr;
    int code = -1;
    // Each test declares its image before the Reader, so the bytes are destroyed only after the
    // destructor has closed the root. Keep that order, and do not pass a temporary.
    explicit Reader(const std::vector<uint8_t> &bytes) {
        code = cfb_open_root_memory(bytes.data(), bytes.size(), 0, &root);
        if (code == kCfbOk) cfb_root_storage(root, &top);
    }
    // Also runs after a failed open, when root is null; cfb_close_root ignores that.
    ~Reader() { cfb_close_root(&root); }
};

// Reads a whole stream of a storage (code through *rc).
std::vector<uint8_t> read_stream(CompoundStorage *storage, const std::u16string &name, int *rc,
                                 uint32_t chunk = 70000) {
    CompoundStream *s = nullptr;
    std::vector<uint8_t> out;
    *rc = cfb_open_stream(storage, name.c_str(), &s);
    if (*rc != kCfbOk) return out;
    std::vector<uint8_t> buf(chunk);
    for (;;) {
        // The read overwrites n with the number of bytes delivered, so the request has to be set
        // again each round.
        uint32_t n = chunk;
        int r = cfb_stream_read(s, buf.data(), &n);
        // The bytes are taken before the code is looked at, because the last read may return data
        // together with kCfbEndOfStream. With 9000 bytes and a chunk of 4096, the third read
        // brings the final 808 bytes and the end code.
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        if (r == kCfbEndOfStream) break;
        if (r != kCfbOk) {
            *rc = r;
            break;
        }
    }
    cfb_close_stream(s);
    return out;
}

// Returns the names in the order the library lists them. A listing that fails gives an empty
// vector, just like a storage without entries.
std::vector<std::u16string> list_names(CompoundStorage *storage) {
    CompoundEntry *entries = nullptr;
    uint32_t count = 0;
    std::vector<std::u16string> names;
    if (cfb_list_storage(storage, &entries, &count) != kCfbOk) return names;
    // The names are copied out before the listing that holds them is freed.
    for (uint32_t i = 0; i < count; ++i) names.emplace_back(entries[i].name, entries[i].name_units);
    cfb_free_listing(entries, count);
    return names;
}

// Writes the streams one after another into a new file and returns its bytes. The checks are
// EXPECT and not ASSERT because ASSERT returns without a value, which a function with a result
// cannot do.
std::vector<uint8_t> write_with(const std::vector<std::pair<std::u16string, std::vector<uint8_t>>> &streams,
                                uint32_t chunk = 1000) {
    MemorySink sink;
    CompoundRoot *root = nullptr;
    EXPECT_EQ(cfb_create_root_source(sink_source(&sink), &root), kCfbOk);
    CompoundStorage *top = nullptr;
    EXPECT_EQ(cfb_root_storage(root, &top), kCfbOk);
    for (const auto &[name, data] : streams) {
        CompoundStream *s = nullptr;
        EXPECT_EQ(cfb_create_stream(top, name.c_str(), &s), kCfbOk);
        // An empty stream skips this loop but is still created and closed, so it gets its
        // directory entry. For 4097 bytes in chunks of 1000, there are four full writes and one of
        // 97.
        for (size_t off = 0; off < data.size(); off += chunk) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, data.size() - off));
            EXPECT_EQ(cfb_stream_write(s, data.data() + off, &n), kCfbOk);
        }
        EXPECT_EQ(cfb_close_stream(s), kCfbOk);
    }
    EXPECT_EQ(cfb_close_root(&root), kCfbOk);
    return sink.bytes;
}

// The sizes sit on both sides of the 64-byte mini sector and of 4096 bytes, below which the format
// keeps a stream in the mini stream, with an empty stream and a long one besides.
const size_t kSizes[] = {0, 1, 63, 64, 65, 4095, 4096, 4097, 100000};

// ---------------------------------------------------------------------------------------------
// Reading

class ReadBothVersions : public testing::TestWithParam<int> {};

// The second argument of pattern_bytes differs from stream to stream, and the check repeats the
// one used for building, so data taken from the wrong stream can be noticed.
TEST_P(ReadBothVersions, StreamsOfEverySizeInRootAndStorages) {
    std::vector<CfbNode> root;
    for (size_t i = 0; i < std::size(kSizes); ++i)
        root.push_back(cfb_stream(u"S" + std::u16string(1, u'a' + static_cast<char16_t>(i)),
                                  pattern_bytes(kSizes[i], static_cast<uint32_t>(i))));
    root.push_back(cfb_storage(u"Inner", {cfb_stream(u"Deep", pattern_bytes(5000, 77)),
                                          cfb_storage(u"Empty", {}), cfb_stream(u"Tiny", pattern_bytes(3, 78))}));
    CfbBuildOptions options;
    options.major = GetParam();
    CfbImage img = build_compound(root, options);
    Reader r(img.bytes);
    ASSERT_EQ(r.code, kCfbOk) << cfb_code_text(r.code);
    for (size_t i = 0; i < std::size(kSizes); ++i) {
        int rc = 0;
        auto got = read_stream(r.top, u"S" + std::u16string(1, u'a' + static_cast<char16_t>(i)), &rc);
        EXPECT_EQ(rc, kCfbOk) << kSizes[i];
        EXPECT_EQ(got, pattern_bytes(kSizes[i], static_cast<uint32_t>(i))) << kSizes[i];
    }
    CompoundStorage *inner = nullptr;
    ASSERT_EQ(cfb_open_storage(r.top, u"inner", &inner), kCfbOk);  // names compare without case
    // The format orders names by length first and by upper-cased characters second, so Empty, with
    // five letters, follows Deep and Tiny.
    EXPECT_EQ(list_names(inner), (std::vector<std::u16string>{u"Deep", u"Tiny", u"Empty"}));
    int rc = 0;
    EXPECT_EQ(read_stream(inner, u"Deep", &rc), pattern_bytes(5000, 77));
    EXPECT_EQ(read_stream(inner, u"TINY", &rc), pattern_bytes(3, 78));
    CompoundStorage *empty = nullptr;
    ASSERT_EQ(cfb_open_storage(inner, u"Empty", &empty), kCfbOk);
    EXPECT_TRUE(list_names(empty).empty());
    EXPECT_EQ(cfb_close_storage(empty), kCfbOk);
    EXPECT_EQ(cfb_close_storage(inner), kCfbOk);
}

// Version 3 uses 512-byte sectors and version 4 uses 4096-byte ones, so the same streams end at
// different places within their sectors.
INSTANTIATE_TEST_SUITE_P(Versions, ReadBothVersions, testing::Values(3, 4));

TEST(CompoundRead, ListingGivesNamesTypesAndSizesInNameOrder) {
    CfbImage img = build_compound({cfb_stream(u"Workbook", pattern_bytes(5000)), cfb_storage(u"_VBA_PROJECT_CUR", {}),
                                   cfb_stream(u"\x05SummaryInformation", pattern_bytes(200))});
    Reader r(img.bytes);
    ASSERT_EQ(r.code, kCfbOk);
    CompoundEntry *entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(cfb_list_storage(r.top, &entries, &count), kCfbOk);
    ASSERT_EQ(count, 3u);
    // Building the string from the bare pointer also requires each listed name to be
    // null-terminated. The expected order follows the name lengths 8, 16 and 19.
    EXPECT_EQ(std::u16string(entries[0].name), u"Workbook");
    EXPECT_EQ(entries[0].type, kCfbEntryStream);
    EXPECT_EQ(entries[0].size, 5000u);
    EXPECT_EQ(std::u16string(entries[1].name), u"_VBA_PROJECT_CUR");
    EXPECT_EQ(entries[1].type, kCfbEntryStorage);
    EXPECT_EQ(std::u16string(entries[2].name), u"\x05SummaryInformation");
    EXPECT_EQ(entries[2].size, 200u);
    cfb_free_listing(entries, count);
}

TEST(CompoundRead, PiecesSeeksAndTheEnd) {
    auto data = pattern_bytes(9000, 5);
    CfbImage img = build_compound({cfb_stream(u"Big", data), cfb_stream(u"Small", pattern_bytes(300, 6))});
    Reader r(img.bytes);
    ASSERT_EQ(r.code, kCfbOk);
    // 511, 512 and 513 make reads fall just short of, on and just past a sector boundary; 1 and 7
    // need many calls within a single sector.
    for (uint32_t chunk : {1u, 7u, 64u, 511u, 512u, 513u, 4096u}) {
        int rc = 0;
        EXPECT_EQ(read_stream(r.top, u"Big", &rc, chunk), data) << chunk;
    }
    CompoundStream *s = nullptr;
    ASSERT_EQ(cfb_open_stream(r.top, u"Big", &s), kCfbOk);
    EXPECT_EQ(cfb_stream_size(s), 9000u);
    uint8_t buf[600];
    uint32_t n = 0;
    EXPECT_EQ(cfb_stream_seek(s, 8990, 0), kCfbOk);
    n = 600;
    EXPECT_EQ(cfb_stream_read(s, buf, &n), kCfbEndOfStream);  // short read at the end
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 8990, 10));
    n = 1;
    EXPECT_EQ(cfb_stream_read(s, buf, &n), kCfbEndOfStream);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(cfb_stream_seek(s, -1000, 2), kCfbOk);
    EXPECT_EQ(cfb_stream_tell(s), 8000);
    // From 8000 this goes back to 7500, and the read of 600 bytes that follows leaves the position
    // at 8100.
    EXPECT_EQ(cfb_stream_seek(s, -500, 1), kCfbOk);
    n = 600;
    EXPECT_EQ(cfb_stream_read(s, buf, &n), kCfbOk);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 7500, 600));
    // Before the start is refused and leaves the position.
    EXPECT_NE(cfb_stream_seek(s, -1, 0), kCfbOk);
    // 9000 back from 8100 would land at -900.
    EXPECT_NE(cfb_stream_seek(s, -9000, 1), kCfbOk);
    EXPECT_NE(cfb_stream_seek(s, 0, 3), kCfbOk);
    // Still 7500 + 600, so none of the three refused seeks moved the position.
    EXPECT_EQ(cfb_stream_tell(s), 8100);
    // Beyond the end is allowed and reads nothing.
    EXPECT_EQ(cfb_stream_seek(s, 20000, 0), kCfbOk);
    n = 4;
    EXPECT_EQ(cfb_stream_read(s, buf, &n), kCfbEndOfStream);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(cfb_close_stream(s), kCfbOk);
    EXPECT_EQ(cfb_stream_tell(nullptr), -1);
}

// One pair of output pointers serves all the calls, and the last check shows that no failed call
// left a stream behind in s.
TEST(CompoundRead, NamesThatAreMissingOrInvalid) {
    CfbImage img = build_compound({cfb_stream(u"Book", pattern_bytes(10)), cfb_storage(u"Store", {})});
    Reader r(img.bytes);
    ASSERT_EQ(r.code, kCfbOk);
    CompoundStream *s = nullptr;
    CompoundStorage *st = nullptr;
    EXPECT_EQ(cfb_open_stream(r.top, u"Workbook", &s), kCfbNotFound);
    EXPECT_EQ(cfb_open_stream(r.top, u"Store", &s), kCfbNotFound);  // a storage is not a stream
    EXPECT_EQ(cfb_open_storage(r.top, u"Book", &st), kCfbNotFound);
    // A directory entry has room for 32 UTF-16 units including the terminator, so 31 is the
    // longest name and 32 is refused before any lookup.
    EXPECT_EQ(cfb_open_stream(r.top, std::u16string(32, u'x').c_str(), &s), kCfbInvalidName);
    EXPECT_EQ(cfb_open_stream(r.top, u"", &s), kCfbInvalidName);
    EXPECT_EQ(cfb_create_stream(r.top, u"New", &s), kCfbAccessDenied);
    EXPECT_EQ(s, nullptr);
}

TEST(CompoundRead, FatBeyondTheHeaderThroughDifatSectors) {
    for (int major : {3, 4}) {
        CfbBuildOptions options;
        options.major = major;
        // The header lists 109 FAT sectors, and a 512-byte DIFAT sector lists 127 more plus the
        // link to the next. Of 241 FAT sectors, 132 are left after the header, which fill one
        // DIFAT sector and put 5 in a second. In version 4, 112 leaves 3 for one sector.
        options.min_fat_sectors = major == 3 ? 109 + 127 + 5 : 112;  // two DIFAT sectors in version 3
        CfbImage img = build_compound({cfb_stream(u"Data", pattern_bytes(20000, 3))}, options);
        ASSERT_FALSE(img.difat_sectors.empty());
        Reader r(img.bytes);
        ASSERT_EQ(r.code, kCfbOk) << major;
        int rc = 0;
        EXPECT_EQ(read_stream(r.top, u"Data", &rc), pattern_bytes(20000, 3));
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile files: each damage is refused, when opening the root or the stream it touches.

struct Damage {
    const char *what;
    std::function<void(CfbImage &)> apply;
    bool at_open;  // refused when opening the root, else when opening stream "Big" / "Small"
    // Used only when at_open is false; it names the stream whose opening must fail.
    const char16_t *stream = u"Big";
};

TEST(CompoundHostile, DamageIsRefused) {
    // The directory tree is checked as a whole when the root is opened, so a bad link in any entry
    // refuses the file. The chain of a stream is followed only when that stream is opened, so
    // damage there must leave the root usable.
    const Damage cases[] = {
        {"signature", [](CfbImage &i) { i.bytes[0] = 0; }, true},
        {"byte order", [](CfbImage &i) { i.bytes[28] = 0xFF; }, true},
        {"version", [](CfbImage &i) { i.bytes[26] = 5; }, true},
        {"sector shift", [](CfbImage &i) { i.bytes[30] = 10; }, true},
        {"mini sector shift", [](CfbImage &i) { i.bytes[32] = 7; }, true},
        {"header only", [](CfbImage &i) { i.bytes.resize(512); }, true},
        {"shorter than a header", [](CfbImage &i) { i.bytes.resize(100); }, true},
        {"FAT sector count beyond the file", [](CfbImage &i) { i.set_header32(L::header::kFatSectorCount, 100000); },
         true},
        {"FAT sector number beyond the file", [](CfbImage &i) { i.set_header32(L::header::kDifat, 5000); }, true},
        {"no FAT sector", [](CfbImage &i) { i.set_header32(L::header::kFatSectorCount, 0); }, true},
        {"directory beyond the file", [](CfbImage &i) { i.set_header32(L::header::kFirstDirectorySector, 77777); },
         true},
        {"directory chain loops", [](CfbImage &i) { i.set_fat(i.dir_sectors.back(), i.dir_sectors.front()); }, true},
        {"root entry of another type", [](CfbImage &i) { i.dir_entry(0)[L::dirent::kType] = L::kTypeStorage; }, true},
        {"child link out of range", [](CfbImage &i) { i.set_dir32(0, L::dirent::kChild, 999); }, true},
        {"sibling link to itself", [](CfbImage &i) {
             // A walk along left links would stay on this entry forever.
             uint32_t e = i.entry["Small"];
             i.set_dir32(e, L::dirent::kLeftSibling, e);
         }, true},
        {"sibling link back to the root", [](CfbImage &i) { i.set_dir32(i.entry["Small"], L::dirent::kRightSibling, 0); },
         true},
        {"storage child back up the tree", [](CfbImage &i) {
             // The root's child is the top of the tree that contains Store itself, so going down
             // into Store would lead back to Store.
             i.set_dir32(i.entry["Store"], L::dirent::kChild, i.dir_entry(0)[L::dirent::kChild]);
         }, true},
        {"link to an unused entry", [](CfbImage &i) { i.dir_entry(i.entry["Small"])[L::dirent::kType] = 0; }, true},
        {"over-long name", [](CfbImage &i) { i.set_dir16(i.entry["Small"], L::dirent::kNameLength, 66); }, true},
        {"odd name length", [](CfbImage &i) { i.set_dir16(i.entry["Small"], L::dirent::kNameLength, 7); }, true},
        {"stream chain loops", [](CfbImage &i) {
             // 6000 bytes take twelve 512-byte sectors, f to f + 11. Sector f + 3 now leads back
             // to f + 1, so the chain circles through three sectors and never reaches its end.
             uint32_t f = i.first_sector["Big"];
             i.set_fat(f + 3, f + 1);
         }, false},
        {"stream chain ends early", [](CfbImage &i) { i.set_fat(i.first_sector["Big"] + 2, L::kEndOfChain); }, false},
        {"stream sector beyond the file", [](CfbImage &i) { i.set_fat(i.first_sector["Big"], 0x00FFFFF0); }, false},
        {"stream chain through a free marker", [](CfbImage &i) { i.set_fat(i.first_sector["Big"], L::kFreeSector); },
         false},
        {"stream larger than the file", [](CfbImage &i) { i.set_dir32(i.entry["Big"], L::dirent::kSize, 0x7FFFFFF0); },
         false},
        {"stream start beyond the file", [](CfbImage &i) { i.set_dir32(i.entry["Big"], L::dirent::kStartSector, 1u << 30); },
         false},
        {"file ends inside the last stream sector", [](CfbImage &i) {
             // The stream's last sector becomes one the file holds only 100 bytes of.
             auto partial = static_cast<uint32_t>(i.bytes.size() / 512 - 1);
             // The header fills the first 512 bytes, so sector k starts at 512 * (k + 1). A file
             // of N * 512 bytes therefore ends with sector N - 2, and N - 1 is the first number
             // past the end, which these 100 bytes begin.
             i.bytes.resize(i.bytes.size() + 100);
             // The new sector replaces f + 11, the twelfth. The first eleven hold 5632 bytes, so
             // 368 are still needed from a sector that has only 100.
             i.set_fat(i.first_sector["Big"] + 10, partial);
             // Ending the chain here keeps its length correct, so the missing bytes are the only
             // damage.
             i.set_fat(partial, L::kEndOfChain);
         }, false},
        {"mini chain loops", [](CfbImage &i) {
             // Small (300 bytes) takes mini sectors 0-4; make 2 lead back to 0.
             uint64_t off = i.sector_offset(i.mini_fat_first);
             // Mini FAT entries are 4 bytes wide, so entry 2 is at bytes 8 to 11. Small owns the
             // first entries because it is the only stream here under 4096 bytes; adding another
             // small stream before it would move them.
             i.bytes[off + 8] = 0;
             i.bytes[off + 9] = i.bytes[off + 10] = i.bytes[off + 11] = 0;
         }, false, u"Small"},
        {"mini sector beyond the mini stream", [](CfbImage &i) {
             // Mini sector 4000 would start at byte 256000, while 300 bytes of content need just
             // 320 bytes of mini stream.
             i.set_dir32(i.entry["Small"], L::dirent::kStartSector, 4000);
         }, false, u"Small"},
        {"mini stream longer than its chain", [](CfbImage &i) { i.set_dir32(0, L::dirent::kSize, 2000); },
         false, u"Small"},
        {"mini FAT chain loops", [](CfbImage &i) { i.set_fat(i.mini_fat_first, i.mini_fat_first); }, false, u"Small"},
    };
    for (const Damage &d : cases) {
        // The image is built anew for each case, so no damage carries over into the next.
        CfbImage img = build_compound({cfb_stream(u"Big", pattern_bytes(6000)), cfb_stream(u"Small", pattern_bytes(300)),
                                       cfb_stream(u"Tail", pattern_bytes(5000)), cfb_storage(u"Store", {})});
        d.apply(img);
        Reader r(img.bytes);
        if (d.at_open) {
            EXPECT_EQ(r.code, kCfbBadFile) << d.what;
            continue;
        }
        // The root has to open here, or the case would not show that the damage is found at the
        // stream.
        ASSERT_EQ(r.code, kCfbOk) << d.what;
        CompoundStream *s = nullptr;
        EXPECT_EQ(cfb_open_stream(r.top, d.stream, &s), kCfbBadFile) << d.what;
        EXPECT_EQ(s, nullptr) << d.what;
    }
}

// Version 4 gives stream sizes in 64 bits: a size near 2^64 once rounded up to a handful of
// sectors, and reading the stream then spun at the end of its extents.
TEST(CompoundHostile, Version4SizesNearTheTopOfTheRange) {
    CfbBuildOptions options;
    options.major = 4;
    // Adding 4095 to the first size to round it up wraps to 4094, which is no sectors at all. The
    // second is the largest multiple of 4096 and the third the lowest value that turns negative as
    // a signed 64-bit number.
    for (const uint64_t size : {~uint64_t{0}, ~uint64_t{0} - 4095, uint64_t{1} << 63}) {
        CfbImage img = build_compound({cfb_stream(u"Big", pattern_bytes(6000))}, options);
        img.set_dir32(img.entry["Big"], L::dirent::kSize, static_cast<uint32_t>(size));
        // The size is stored little-endian, so its upper half goes 4 bytes after the lower one.
        img.set_dir32(img.entry["Big"], L::dirent::kSize + 4, static_cast<uint32_t>(size >> 32));
        Reader r(img.bytes);
        ASSERT_EQ(r.code, kCfbOk);
        CompoundStream *s = nullptr;
        EXPECT_EQ(cfb_open_stream(r.top, u"Big", &s), kCfbBadFile) << size;
        EXPECT_EQ(s, nullptr);
    }
}

TEST(CompoundHostile, DifatChainThatLoops) {
    CfbBuildOptions options;
    // 381 FAT sectors beyond the header's 109 fill exactly three DIFAT sectors of 127 entries
    // each.
    options.min_fat_sectors = 109 + 127 * 3;
    CfbImage img = build_compound({cfb_stream(u"Data", pattern_bytes(10))}, options);
    ASSERT_EQ(img.difat_sectors.size(), 3u);
    // Entry 127, at byte 508 of a DIFAT sector, is the link to the next one. Pointing the second
    // sector back at the first makes the reader go round these two and never arrive at the third.
    uint64_t last_entry = img.sector_offset(img.difat_sectors[1]) + 4 * 127;
    for (int b = 0; b < 4; ++b) img.bytes[last_entry + b] = static_cast<uint8_t>(img.difat_sectors[0] >> (8 * b));
    Reader r(img.bytes);
    EXPECT_EQ(r.code, kCfbBadFile);
}

TEST(CompoundHostile, DeepDegenerateTreeNeedsNoRecursion) {
    // 3000 streams chained through left links only: a legal if unbalanced tree.
    std::vector<CfbNode> nodes;
    for (int i = 0; i < 3000; ++i) nodes.push_back(cfb_stream(u"N" + std::u16string(1, static_cast<char16_t>(0x100 + i)), {}));
    CfbImage img = build_compound(nodes);
    const uint32_t n = 3000;
    // Entry 0 is the root and the streams follow as entries 1 to 3000. The last one becomes the
    // top, each left link goes down by one, and entry 1 ends the path, so the tree is 3000 levels
    // deep.
    img.set_dir32(0, L::dirent::kChild, n);
    for (uint32_t e = 1; e <= n; ++e) {
        img.set_dir32(e, L::dirent::kLeftSibling, e > 1 ? e - 1 : L::kNoStream);
        img.set_dir32(e, L::dirent::kRightSibling, L::kNoStream);
    }
    Reader r(img.bytes);
    ASSERT_EQ(r.code, kCfbOk);
    EXPECT_EQ(list_names(r.top).size(), 3000u);
}

TEST(CompoundHostile, EveryTruncationFailsCleanly) {
    CfbImage img = build_compound({cfb_stream(u"Big", pattern_bytes(6000)), cfb_stream(u"Small", pattern_bytes(300)),
                                   cfb_storage(u"Store", {cfb_stream(u"X", pattern_bytes(5000))})});
    const auto full = img.bytes;
    // 61 shares no factor with 512, so the cuts move through different positions within a sector.
    // The first cut leaves an empty file, and the full length is not among them.
    for (size_t cut = 0; cut < full.size(); cut += 61) {
        std::vector<uint8_t> bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        Reader r(bytes);
        if (r.code != kCfbOk) {
            // A file that is cut short counts as damaged; any other error code fails the test.
            EXPECT_EQ(r.code, kCfbBadFile) << cut;
            continue;
        }
        // Whatever opens gives either the right bytes or an error, never wrong bytes.
        for (auto [name, size] : {std::pair{u"Big", 6000}, std::pair{u"Small", 300}}) {
            int rc = 0;
            auto got = read_stream(r.top, name, &rc);
            if (rc == kCfbOk) {
                EXPECT_EQ(got, pattern_bytes(size)) << cut;
            } else {
                EXPECT_EQ(rc, kCfbBadFile) << cut;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(CompoundWrite, StreamsOfEverySizeReadBack) {
    std::vector<std::pair<std::u16string, std::vector<uint8_t>>> all;
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 1 << 20};
    for (size_t i = 0; i < std::size(sizes); ++i) {
        std::u16string name = u"Stream" + std::u16string(1, u'A' + static_cast<char16_t>(i));
        auto data = pattern_bytes(sizes[i], static_cast<uint32_t>(i));
        all.emplace_back(name, data);
        // One stream alone, then written in chunks that do and do not meet sector ends.
        for (uint32_t chunk : {1u, 512u, 1000u, 70000u}) {
            // Byte-sized writes of the 1 MiB stream would take over a million calls, so that
            // pairing is left out.
            if (sizes[i] > 100000 && chunk == 1) continue;
            auto bytes = write_with({{name, data}}, chunk);
            Reader r(bytes);
            ASSERT_EQ(r.code, kCfbOk) << sizes[i];
            int rc = 0;
            EXPECT_EQ(read_stream(r.top, name, &rc), data) << sizes[i] << " in " << chunk;
            // The file must be a whole number of 512-byte sectors, even when the last stream only
            // partly fills its own.
            EXPECT_EQ(bytes.size() % 512, 0u);
        }
    }
    // Writing all the streams into one file makes the three below 4096 bytes share the mini
    // stream, which the files with a single stream do not test.
    auto bytes = write_with(all);
    Reader r(bytes);
    ASSERT_EQ(r.code, kCfbOk);
    EXPECT_EQ(list_names(r.top).size(), all.size());
    for (const auto &[name, data] : all) {
        int rc = 0;
        EXPECT_EQ(read_stream(r.top, name, &rc), data);
    }
}

// Checks the written directory tree: sorted in the format's name order, no red node with a red
// child, the same number of black nodes on every path.
int check_tree(CfbImage &img, uint32_t node, const std::u16string *lo, const std::u16string *hi,
               std::vector<std::u16string> &names, std::vector<std::u16string> &seen) {
    // A missing child counts as one black node, so an empty tree has height 1.
    if (node == L::kNoStream) return 1;
    const uint8_t *p = img.dir_entry(node);
    // The length field counts bytes and includes the terminator: S12 is stored with 8, and 8 / 2 -
    // 1 gives 3 units.
    std::u16string name(reinterpret_cast<const char16_t *>(p), (p[64] | p[65] << 8) / 2 - 1);
    auto less = [](const std::u16string &a, const std::u16string &b) {
        // The shorter name comes first whatever its letters, so S9 precedes S10; only names of
        // equal length are compared by character.
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;  // the test names are upper-case ASCII
    };
    // The bounds come down from all ancestors, not just the parent, so a name on the wrong side of
    // a distant ancestor is found too. Null means there is no bound on that side.
    if (lo) {
        EXPECT_TRUE(less(*lo, name));
    }
    if (hi) {
        EXPECT_TRUE(less(name, *hi));
    }
    uint32_t left = L::get32(p + L::dirent::kLeftSibling), right = L::get32(p + L::dirent::kRightSibling);
    bool red = p[L::dirent::kColor] == L::kColorRed;
    for (uint32_t c : {left, right}) {
        if (red && c != L::kNoStream) {
            EXPECT_EQ(img.dir_entry(c)[L::dirent::kColor], L::kColorBlack);
        }
    }
    int bl = check_tree(img, left, lo, &name, names, seen);
    // Adding the name between the two subtrees puts seen in sorted order.
    seen.push_back(name);
    int br = check_tree(img, right, &name, hi, names, seen);
    EXPECT_EQ(bl, br);
    // Both sides must have the same height, so the left one stands for both, plus one if this node
    // is black.
    return bl + (red ? 0 : 1);
}

TEST(CompoundWrite, DirectoryIsAValidRedBlackTree) {
    // 1, 3, 7 and 255 fill every level of a tree, while the other counts leave the lowest level
    // incomplete, where the colouring has to even out the paths.
    for (size_t n : {1u, 2u, 3u, 6u, 7u, 8u, 100u, 255u, 300u}) {
        std::vector<std::pair<std::u16string, std::vector<uint8_t>>> streams;
        std::vector<std::u16string> names;
        for (size_t i = 0; i < n; ++i) {
            std::u16string name = u"S";
            // The digits are appended from the lowest up: i = 1 gives 7919 % 1000 + 1 = 920 and
            // the name S029. The streams are thus created out of name order. As 7919 and 1000
            // share no factor, different i below 1000 give different names.
            for (size_t v = i * 7919 % 1000 + 1; v > 0; v /= 10) name += static_cast<char16_t>(u'0' + v % 10);
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            names.push_back(name);
            streams.emplace_back(name, pattern_bytes(i % 3 == 0 ? 5000 : 10, static_cast<uint32_t>(i)));
        }
        CfbImage img;
        img.bytes = write_with(streams);
        // This image does not come from build_compound, so its directory sectors are listed by
        // hand. A 512-byte sector holds four entries and the root takes one of them: 8 names make
        // 9 entries and, rounded up, 3 sectors.
        uint32_t first_dir = L::get32(&img.bytes[L::header::kFirstDirectorySector]);
        // The directory is contiguous in files this library writes.
        for (uint32_t s = 0; s < (names.size() + 1 + 3) / 4; ++s) img.dir_sectors.push_back(first_dir + s);
        std::vector<std::u16string> seen;
        // The walk starts at the root's child, because the root entry itself is not part of the
        // name tree.
        check_tree(img, L::get32(img.dir_entry(0) + L::dirent::kChild), nullptr, nullptr, names, seen);
        EXPECT_EQ(seen.size(), names.size()) << n;
        EXPECT_EQ(img.dir_entry(0)[L::dirent::kColor], L::kColorBlack);
    }
}

TEST(CompoundWrite, LargeFileUsesDifatSectors) {
    // 110 FAT sectors cover 14080 sectors: a 7.5 MB stream needs more than the header's 109.
    auto data = pattern_bytes(7500000, 9);
    auto bytes = write_with({{u"Workbook", data}}, 65536);
    // 7500000 bytes fill 14649 sectors, and at 128 entries per FAT sector these alone need 115.
    // The few beyond the header's 109 fit into a single DIFAT sector.
    EXPECT_GT(L::get32(&bytes[L::header::kFatSectorCount]), 109u);
    EXPECT_EQ(L::get32(&bytes[L::header::kDifatSectorCount]), 1u);
    Reader r(bytes);
    ASSERT_EQ(r.code, kCfbOk);
    int rc = 0;
    EXPECT_EQ(read_stream(r.top, u"Workbook", &rc), data);
}

TEST(CompoundWrite, InterleavedStreamsAndStreamsLeftOpen) {
    MemorySink sink;
    CompoundRoot *root = nullptr;
    ASSERT_EQ(cfb_create_root_source(sink_source(&sink), &root), kCfbOk);
    CompoundStorage *top = nullptr;
    ASSERT_EQ(cfb_root_storage(root, &top), kCfbOk);
    CompoundStream *a = nullptr, *b = nullptr;
    ASSERT_EQ(cfb_create_stream(top, u"A", &a), kCfbOk);
    ASSERT_EQ(cfb_create_stream(top, u"B", &b), kCfbOk);
    auto da = pattern_bytes(20000, 1), db = pattern_bytes(13000, 2);
    // Pieces of 700 bytes do not end on sector boundaries, so each stream has to keep its own
    // unfinished sector while the other one is written.
    for (size_t off = 0; off < 20000; off += 700) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(700, 20000 - off));
        ASSERT_EQ(cfb_stream_write(a, da.data() + off, &n), kCfbOk);
        // B is complete after 19 pieces, the last of 400 bytes; from then on only A grows.
        if (off < 13000) {
            n = static_cast<uint32_t>(std::min<size_t>(700, 13000 - off));
            ASSERT_EQ(cfb_stream_write(b, db.data() + off, &n), kCfbOk);
        }
    }
    EXPECT_EQ(cfb_stream_tell(a), 20000);
    ASSERT_EQ(cfb_close_root(&root), kCfbOk);  // closes both streams
    // The root pointer is cleared by the close. The pointers a and b are not, and must not be used
    // or closed after this.
    EXPECT_EQ(root, nullptr);
    Reader r(sink.bytes);
    ASSERT_EQ(r.code, kCfbOk);
    int rc = 0;
    EXPECT_EQ(read_stream(r.top, u"A", &rc), da);
    EXPECT_EQ(read_stream(r.top, u"B", &rc), db);
}

TEST(CompoundWrite, RulesOfCreatedRoots) {
    MemorySink sink;
    CompoundRoot *root = nullptr;
    ASSERT_EQ(cfb_create_root_source(sink_source(&sink), &root), kCfbOk);
    CompoundStorage *top = nullptr;
    ASSERT_EQ(cfb_root_storage(root, &top), kCfbOk);
    CompoundStream *s = nullptr, *t = nullptr;
    ASSERT_EQ(cfb_create_stream(top, std::u16string(31, u'n').c_str(), &s), kCfbOk);
    EXPECT_EQ(cfb_create_stream(top, std::u16string(32, u'm').c_str(), &t), kCfbInvalidName);
    // The name differs from the first only in case, and names are compared without case.
    EXPECT_EQ(cfb_create_stream(top, std::u16string(31, u'N').c_str(), &t), kCfbInvalidName);  // taken
    for (const char16_t *bad : {u"", u"a/b", u"a\\b", u"a:b", u"a!b"})
        EXPECT_EQ(cfb_create_stream(top, bad, &t), kCfbInvalidName);
    uint8_t byte = 7;
    uint32_t n = 1;
    ASSERT_EQ(cfb_stream_write(s, &byte, &n), kCfbOk);
    EXPECT_EQ(cfb_stream_seek(s, 0, 0), kCfbAccessDenied);  // created streams are written in sequence
    // Even a seek that would not move is refused.
    EXPECT_EQ(cfb_stream_seek(s, 0, 1), kCfbAccessDenied);
    EXPECT_EQ(cfb_stream_tell(s), 1);
    n = 1;
    EXPECT_EQ(cfb_stream_read(s, &byte, &n), kCfbAccessDenied);
    // A refused read also clears the count, so a caller that looks only at n sees no data.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(cfb_open_stream(top, std::u16string(31, u'n').c_str(), &t), kCfbAccessDenied);
    CompoundEntry *entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(cfb_list_storage(top, &entries, &count), kCfbOk);
    ASSERT_EQ(count, 1u);
    // The listing already shows the bytes written so far, while the stream is still open.
    EXPECT_EQ(entries[0].size, 1u);
    cfb_free_listing(entries, count);
    EXPECT_TRUE(sink.bytes.empty());  // nothing of the file exists before the root is closed
    ASSERT_EQ(cfb_close_root(&root), kCfbOk);
    Reader r(sink.bytes);
    ASSERT_EQ(r.code, kCfbOk);
    int rc = 0;
    EXPECT_EQ(read_stream(r.top, std::u16string(31, u'n'), &rc), std::vector<uint8_t>{7});
    EXPECT_EQ(cfb_close_root(&root), kCfbOk);  // null is ignored
}

TEST(CompoundWrite, FailedWritesAreReported) {
    struct Case {
        size_t fail_after;
        bool fail_close;
        size_t size;
    };
    // The first case runs out of room in the middle of a long stream. The next two refuse every
    // byte, once for a stream in the mini stream and once for one with its own sectors. In the
    // last, all writes succeed and just the close fails.
    const Case cases[] = {{10000, false, 50000}, {0, false, 100}, {0, false, 5000}, {SIZE_MAX, true, 10}};
    for (const Case &c : cases) {
        MemorySink sink;
        sink.fail_after = c.fail_after;
        sink.fail_close = c.fail_close;
        CompoundRoot *root = nullptr;
        ASSERT_EQ(cfb_create_root_source(sink_source(&sink), &root), kCfbOk);
        CompoundStorage *top = nullptr;
        cfb_root_storage(root, &top);
        CompoundStream *s = nullptr;
        ASSERT_EQ(cfb_create_stream(top, u"Workbook", &s), kCfbOk);
        auto data = pattern_bytes(c.size);
        int failures = 0;
        for (size_t off = 0; off < data.size(); off += 1000) {
            uint32_t n = static_cast<uint32_t>(std::min<size_t>(1000, data.size() - off));
            if (cfb_stream_write(s, data.data() + off, &n) != kCfbOk) {
                ++failures;
                EXPECT_EQ(n, 0u);
            }
        }
        // Only the long stream has to fail while it is being written. The short ones may be held
        // back until the root is closed, so their error need not show earlier.
        if (c.fail_after == 10000) {
            EXPECT_GT(failures, 0);
        }
        // The close must report the error even if a write has done so already; a caller that
        // checks nothing but the close still learns that the file is incomplete.
        EXPECT_EQ(cfb_close_root(&root), kCfbIoError) << c.fail_after << " " << c.size;
    }
}

TEST(CompoundFiles, PathsThatCannotBeOpened) {
    CompoundRoot *root = nullptr;
    EXPECT_EQ(kit_open_file_source("/nonexistent/dir/x.xls", "rb"), nullptr);
    EXPECT_EQ(cfb_open_root_file("/nonexistent/dir/x.xls", 0, &root), kCfbIoError);
    EXPECT_EQ(cfb_create_root_file("/nonexistent/dir/x.xls", 1, &root), kCfbIoError);
    EXPECT_EQ(root, nullptr);
    // /dev/full takes the file and fails on writing: the close reports it and the device stays.
    ASSERT_EQ(cfb_create_root_file("/dev/full", 1, &root), kCfbOk);
    CompoundStorage *top = nullptr;
    cfb_root_storage(root, &top);
    CompoundStream *s = nullptr;
    ASSERT_EQ(cfb_create_stream(top, u"Workbook", &s), kCfbOk);
    auto data = pattern_bytes(100000);
    uint32_t n = static_cast<uint32_t>(data.size());
    // The result is ignored because the data may still be buffered at this point; only the close
    // has to report the failure.
    cfb_stream_write(s, data.data(), &n);
    EXPECT_NE(cfb_close_root(&root), kCfbOk);
    // A close that deleted its failed output by path would have removed the device, and this open
    // would then fail.
    FILE *f = fopen("/dev/full", "rb");
    EXPECT_NE(f, nullptr);
    if (f) fclose(f);
}

TEST(CompoundFiles, EmptyAndZeroLengthImages) {
    CompoundRoot *root = nullptr;
    EXPECT_EQ(cfb_open_root_memory(nullptr, 0, 0, &root), kCfbBadFile);
    // Long enough to hold a header, so the refusal comes from the contents and not from the
    // length.
    std::vector<uint8_t> zeros(4096, 0);
    EXPECT_EQ(cfb_open_root_memory(zeros.data(), zeros.size(), 0, &root), kCfbBadFile);
    EXPECT_EQ(root, nullptr);
    // A written file without streams is valid and lists nothing.
    auto bytes = write_with({});
    // The directory then holds the root entry without a child, which has to open like any other
    // file.
    Reader r(bytes);
    ASSERT_EQ(r.code, kCfbOk);
    EXPECT_TRUE(list_names(r.top).empty());
}

}  // namespace
}  // namespace kr
