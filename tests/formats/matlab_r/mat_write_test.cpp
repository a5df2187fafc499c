// The MAT writers: the Level 5 dataset file byte for byte (built here from the layout, not by the
// writer's own helpers) for a table of columns, ids 56 and 79 against each other, the size bound,
// outputs that fail (none of them survives); the Level 4 matrix byte for byte and read back by
// our reader.
#include "formats/matlab_r/mat_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/option_slots.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

// Id 29 serves two purposes here: it writes the Level 4 matrix, and it is also the input id under
// which both kinds of file are opened for reading back.
constexpr int kLevel4 = 29, kMat7 = 56, kMat2016 = 79;
// The expected headers spell this moment out as a literal 24-character text, so changing the
// number means changing those literals too.
constexpr int64_t kClock = 1699000000;  // Fri Nov  3 08:26:40 2023 UTC

using kr::test::read_file;

// Existence is asked by path rather than through the library, so a check after a failed transfer
// sees what is really left on disk.
bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// ---- Expected bytes ----------------------------------------------------------------------------

std::string u32(uint32_t v) {
    // Shifting out the low byte first gives little-endian order on any host: 280 is 0x118 and
    // becomes 18 01 00 00.
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k) s[static_cast<size_t>(k)] = static_cast<char>(v >> (8 * k));
    return s;
}
std::string f64(double d) {
    // The bytes are copied in the host's own order, unlike u32, so the expected doubles are
    // little-endian only where the host is.
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
}
std::string f32(float f) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &f, 4);
    return s;
}
// A NaN compares unequal even to itself, so missing numbers are checked as bytes. The sign bit is
// set as well (FF F8 at the high end), which a writer emitting the positive quiet NaN would not
// match. The explicit length is needed because the literal begins with zero bytes.
const std::string kNaN64("\x00\x00\x00\x00\x00\x00\xF8\xFF", 8);
const std::string kNaN32("\x00\x00\xC0\xFF", 4);

std::string zeros(size_t n) { return std::string(n, '\0'); }
std::string tag(uint32_t type, uint32_t count) { return u32(type) + u32(count); }
// The outer remainder keeps a full length unchanged: 10 bytes get 6 zeros, while 16 bytes get none
// instead of 8 more.
std::string padded(const std::string &s) { return s + zeros((8 - s.size() % 8) % 8); }
// A subelement: the small form for 1 to 4 bytes.
std::string sub(uint32_t type, const std::string &data) {
    // The byte count goes into the upper half of the type word and the data fills the other four
    // bytes, so the whole element takes 8 bytes. For "ab" in UTF-16 the word is 4 << 16 | 17 and
    // no filler is needed. Empty data falls through to the normal tag with count 0.
    if (!data.empty() && data.size() <= 4) return u32(static_cast<uint32_t>(data.size()) << 16 | type) + data + zeros(4 - data.size());
    return tag(type, static_cast<uint32_t>(data.size())) + padded(data);
}
// An array with flags, dimensions and an empty name.
std::string array(uint32_t cls, uint32_t rows, uint32_t cols, const std::string &content) {
    // Flags and dimensions take 16 bytes each and the empty name 8, so the body is 40 bytes plus
    // the content. The outer count leaves out its own 8-byte tag. Content is not padded here, so
    // callers must pass elements that already end on an 8-byte boundary.
    const std::string body = tag(6, 8) + u32(cls) + u32(0) + tag(5, 8) + u32(rows) + u32(cols) + tag(1, 0) + content;
    return tag(14, static_cast<uint32_t>(body.size())) + body;
}
// UTF-16LE of ASCII or of the code points given.
std::string utf16(const std::u16string &s) {
    std::string out;
    // The low byte goes first. A code point outside the basic plane is already two char16_t units
    // in the literal, so it comes out as four bytes without special handling.
    for (char16_t c : s) out += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return out;
}
// The column count is in UTF-16 units, not characters: x followed by one emoji is 1 x 3. An empty
// text is 1 x 0 with element type 17, which keeps it distinct from a missing text.
std::string chars(const std::u16string &s) {
    return array(4, 1, static_cast<uint32_t>(s.size()), s.empty() ? tag(17, 0) : sub(17, utf16(s)));
}
// A missing text is 0 x 0 with element type 4, so it differs from the empty text in both its
// dimensions and its data tag.
const std::string kMissingText = array(4, 0, 0, tag(4, 0));
std::string doubles(const std::vector<std::string> &values) {
    std::string data;
    for (const std::string &v : values) data += v;
    // The normal tag is used whatever the length, so a column without records is a bare tag with
    // count 0.
    return array(6, static_cast<uint32_t>(values.size()), 1, tag(9, static_cast<uint32_t>(data.size())) + padded(data));
}
std::string singles(const std::vector<std::string> &values) {
    std::string data;
    for (const std::string &v : values) data += v;
    // Numeric data does not take the small form here, even when it is 4 bytes long. The count
    // covers the values without the filler: three singles are counted as 12 bytes and followed by
    // 4 zeros.
    return array(7, static_cast<uint32_t>(values.size()), 1, tag(7, static_cast<uint32_t>(data.size())) + padded(data));
}
std::string cells(uint32_t rows, const std::vector<std::string> &items) {
    std::string all;
    for (const std::string &i : items) all += i;
    // The row count is passed separately from the items, and nothing here checks that they agree.
    // Each item must be a complete array element.
    return array(1, rows, 1, all);
}

std::string header(const std::string &time) {
    // The fixed text is 50 bytes long and the time 24, so the line feed falls at offset 74 and the
    // zero byte at 75. A time of another length would shift everything after it.
    std::string h = "MATLAB 5.0 MAT-file, Platform: PCWIN, Created on: " + time + "\n" + std::string(1, '\0');
    h += std::string(40, ' ');
    // 76 bytes plus 40 spaces bring the text to 116, and the last 12 bytes complete the 128-byte
    // header. The 280 is the file offset at which the trailing byte array starts, which
    // expected_file checks once the object element is in place.
    return h + u32(280) + zeros(4) + std::string("\x00\x01IM", 4);
}

std::string metadata() {
    // The six numbers written next are offsets into this block, and the pieces below must end
    // exactly on them: 80, 112, 112, 160, 224 and 240. Changing the length of one piece means
    // recomputing every offset after it.
    std::string m = std::string("\x01\x01\x00\x00", 4) + u32(5);
    for (uint32_t o : {80u, 112u, 112u, 160u, 224u, 240u}) m += u32(o);
    m += zeros(8) + std::string("nobs\0nvars\0varnames\0data\0dataset\0", 33);
    // The fixed part takes 40 bytes and the names 33, so 7 zeros reach the first offset, 80. The
    // subtraction is unsigned, so the names must not grow past that offset.
    m += zeros(80 - m.size());
    m += zeros(16) + u32(0) + u32(5) + zeros(8);
    m += zeros(24) + u32(1) + zeros(8) + u32(0) + u32(1) + u32(1);
    // After 8 zero bytes come the number 4 and four triples, (1,1,0), (2,1,1), (3,1,2) and
    // (4,1,3). That makes 60 bytes, and the closing 4 zeros carry the piece from 160 to 224.
    m += zeros(8) + u32(4) + u32(1) + u32(1) + u32(0) + u32(2) + u32(1) + u32(1) + u32(3) + u32(1) + u32(2) + u32(4) +
         u32(1) + u32(3) + zeros(4);
    m += zeros(16);
    return m;
}

std::string mcos_struct(const std::string &value) {
    // A 1 x 1 struct with a single field. The name length of 5 counts the terminating zero of
    // MCOS, and three more zeros pad the name to 8 bytes. The value must be a complete element,
    // because it is appended as it stands.
    return array(2, 1, 1, u32(4u << 16 | 5) + u32(5) + tag(1, 5) + std::string("MCOS\0\0\0\0", 8) + value);
}

// The whole file for these name arrays and column arrays.
std::string expected_file(const std::string &time, double rows, const std::vector<std::string> &names,
                          const std::vector<std::string> &columns) {
    std::string file = header(time);
    // The object element.
    std::string object = tag(6, 8) + u32(17) + u32(0) + tag(1, 10) + "kr_dataset" + zeros(6) + u32(4u << 16 | 1) + "MCOS" +
                         tag(1, 7) + "dataset" + zeros(1);
    // The array adds 80 bytes to the 64 before it, so the object element is 152 bytes with its tag
    // and ends at 128 + 152 = 280.
    object += array(13, 6, 1, tag(6, 24) + u32(0xDD000000u) + u32(2) + u32(1) + u32(1) + u32(1) + u32(1));
    file += tag(14, static_cast<uint32_t>(object.size())) + object;
    // This checks the test's own construction: the header already names 280 as the place where the
    // next element starts, so a slip in the pieces above shows here and not as a puzzling byte
    // difference later.
    EXPECT_EQ(file.size(), 280u);

    std::string name_cells, data_cells;
    for (const std::string &n : names) name_cells += n;
    for (const std::string &c : columns) data_cells += c;
    const auto nvars = static_cast<uint32_t>(names.size());
    // Six cells in a fixed order: the metadata, an empty element, the record count, the column
    // count, the names and the data. Both counts are stored as doubles. Names and data are 1 x
    // nvars cell arrays, so their items must be in the same column order.
    std::string wrapper_cells = array(9, 240, 1, tag(2, 240) + metadata()) + tag(14, 0) +
                                array(6, 1, 1, tag(9, 8) + f64(rows)) + array(6, 1, 1, tag(9, 8) + f64(nvars)) +
                                array(1, 1, nvars, name_cells) + array(1, 1, nvars, data_cells);
    std::string opaque_body = tag(6, 8) + u32(17) + u32(0) + tag(1, 0) + u32(4u << 16 | 1) + "MCOS" + tag(1, 13) +
                              "FileWrapper__" + zeros(3) + array(1, 6, 1, wrapper_cells);
    const std::string first = mcos_struct(tag(14, static_cast<uint32_t>(opaque_body.size())) + opaque_body);
    const std::string prefix("\x00\x01IM\x00\x00\x00\x00", 8);
    const std::string second_struct = mcos_struct(tag(14, 0));
    const std::string second = array(9, 1, 88, tag(2, 88) + prefix + second_struct);
    // An empty MCOS struct is 80 bytes. With the 8-byte prefix it makes the 88 given as the
    // array's length, and 48 bytes of array header plus the data tag bring it to 144.
    EXPECT_EQ(second.size(), 144u);
    const std::string n_bytes = prefix + first + second;
    // The two structs are not elements of the file itself but the contents of one byte array,
    // which is why they carry a prefix of their own. Its length is a multiple of 8, so no padding
    // follows.
    file += array(9, 1, static_cast<uint32_t>(n_bytes.size()), tag(2, static_cast<uint32_t>(n_bytes.size())) + n_bytes);
    return file;
}

// ---- The fixture ---------------------------------------------------------------------------------

struct MatWrite : WriterFixture {
    void SetUp() override {
        WriterFixture::SetUp();
        // The clock is pinned after the base set-up, so a test that wants another clock has to set
        // it once SetUp or restart has run.
        mat5_set_clock_for_testing(kClock);
    }
    void TearDown() override {
        // The clock and the size limit are set through calls that take no handle, so they are put
        // back here to keep one test's settings out of the next.
        mat5_set_clock_for_testing(-1);
        mat5_set_size_limit_for_testing(0);
        WriterFixture::TearDown();
    }
    // Lets one test run several transfers, each from a fresh fixture. Columns, rows, the clock
    // override and the size limit are all gone afterwards, so callers set them up again after this
    // call, not before.
    void restart() {
        TearDown();
        messages.clear();
        input = ScriptedInput{};
        SetUp();
    }
    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        input.columns.push_back(c);
    }
    // The transfer from the scripted input into path; the result of closing.
    int write(int id, const std::string &path) {
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value,
        // so a failed open still runs on to the close. Tests that expect a failure call the three
        // steps themselves.
        EXPECT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << KR_GetErrorMsg(handle);
        const int n = KR_TransferAllRecords(handle);
        EXPECT_EQ(n, static_cast<int>(input.rows.size())) << KR_GetErrorMsg(handle);
        return KR_CloseFiles(handle);
    }
};

const ScriptedValue kMissing = ScriptedValue::missing_value();

// The Level 5 file for a table of dictionaries and records, compared whole.
TEST_F(MatWrite, Level5FileByteForByte) {
    // Rows are given record by record, while names and data hold the expected arrays column by
    // column. A null out_encoding leaves that option untouched.
    struct Column {
        const char *name;
        uint16_t type;
    };
    struct Case {
        const char *what;
        std::vector<Column> columns;
        std::vector<std::vector<ScriptedValue>> rows;
        std::vector<std::string> names;
        std::vector<std::string> data;
        bool dates_as_text = false;
        const char *out_encoding = nullptr;
    };
    // Two cases turn on their numbers. 16777217 is 2^24 + 1, which a single cannot hold, so that
    // column becomes doubles while its neighbour stays single. Dates add 693960 to the whole day,
    // so 36526 gives 730486; before the base day the fraction still counts forward, so -1.25 is
    // day -1 plus 0.25, or 693959.25, and not 693958.75.
    const std::vector<Case> cases = {
        {"one double column: 1, missing, 3",
         {{"x", kTypeDouble}},
         {{1.0}, {kMissing}, {3.0}},
         {chars(u"x")},
         {doubles({f64(1), kNaN64, f64(3)})}},
        {"a single column of 3 records ends with 4 zero bytes",
         {{"f", kTypeFloat}},
         {{1.5}, {kMissing}, {-3.0}},
         {chars(u"f")},
         {singles({f32(1.5f), kNaN32, f32(-3.0f)})}},
        {"a two-byte column holding a value no single holds is written as doubles",
         {{"i", kTypeInt}, {"b", kTypeByte}},
         {{1.0, 7.0}, {kMissing, kMissing}, {16777217.0, -128.0}},
         {chars(u"i"), chars(u"b")},
         {doubles({f64(1), kNaN64, f64(16777217.0)}), singles({f32(7), kNaN32, f32(-128)})}},
        {"the four-byte kind is double whatever its values",
         {{"l", kTypeLong}},
         {{2.0}},
         {chars(u"l")},
         {doubles({f64(2)})}},
        {"texts: a value, the empty text, a missing value; small and normal tags",
         {{"s", kTypeString}},
         {{"ab"}, {""}, {kMissing}, {"abc"}},
         {chars(u"s")},
         {cells(4, {chars(u"ab"), chars(u""), kMissingText, chars(u"abc")})}},
        {"dates as day numbers, before 1899-12-30 too",
         {{"d", kTypeDate}, {"t", kTypeDateTime}},
         {{36526.0, -1.25}, {kMissing, 0.5}},
         {chars(u"d"), chars(u"t")},
         {doubles({f64(730486.0), kNaN64}), doubles({f64(693959.25), f64(693960.5)})}},
        {"dates as text",
         {{"d", kTypeDate}, {"t", kTypeDateTime}},
         {{36526.0, 36526.5}, {kMissing, kMissing}},
         {chars(u"d"), chars(u"t")},
         {cells(2, {chars(u"1/01/2000"), kMissingText}), cells(2, {chars(u"1/01/2000 12:00:00"), kMissingText})},
         true},
        {"non-ASCII names and texts in UTF-16, a surrogate pair included",
         {{"gr\xC3\xB6\xC3\x9F" "e", kTypeString}, {"x\xF0\x9F\x98\x80", kTypeDouble}},
         {{"\xC3\xA9t\xC3\xA9", 1.0}},
         {chars(u"gr\u00F6\u00DFe"), chars(u"x\U0001F600")},
         {cells(1, {chars(u"\u00E9t\u00E9")}), doubles({f64(1)})}},
        {"names and texts reach the file in UTF-16 whatever out-encoding says",
         {{"gr\xC3\xB6\xC3\x9F" "e", kTypeString}},
         {{"\xC3\xA9t\xC3\xA9"}},
         {chars(u"gr\u00F6\u00DFe")},
         {cells(1, {chars(u"\u00E9t\u00E9")})},
         false,
         "latin1"},
        {"no records: every column 0 x 1",
         {{"x", kTypeDouble}, {"f", kTypeFloat}, {"s", kTypeString}},
         {},
         {chars(u"x"), chars(u"f"), chars(u"s")},
         {doubles({}), singles({}), cells(0, {})}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        restart();
        for (const Column &c : k.columns) column(c.name, c.type, 20);
        input.rows = k.rows;
        install_scripted_input(env, &input);
        // The options are set after restart and before the file is opened, so each case starts
        // without the settings of the one before.
        if (k.dates_as_text) { ASSERT_EQ(KR_SetOption(handle, kOptMatlabDatetimeAsString, 1, nullptr), 0); }
        if (k.out_encoding != nullptr) { ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", k.out_encoding, 0), 0); }
        const std::string path = dir.file("out.mat");
        ASSERT_EQ(write(kMat7, path), 0) << KR_GetErrorMsg(handle);
        const std::string want = expected_file("Fri Nov  3 08:26:40 2023", static_cast<double>(k.rows.size()), k.names, k.data);
        const std::string got = read_file(path);
        // Equal sizes must be established first, because the loop indexes both strings by the
        // length of one.
        ASSERT_EQ(got.size(), want.size());
        // Comparing byte by byte gives the offset of the first difference, which can be matched
        // against the layout above. The casts make a failure print numbers from 0 to 255 instead
        // of raw characters.
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(static_cast<int>(static_cast<unsigned char>(got[i])), static_cast<int>(static_cast<unsigned char>(want[i])))
                << "first difference at byte " << i;
    }
}

// Ids 56 and 79 write the same file; only the 26 bytes of the time may differ.
TEST_F(MatWrite, BothIdsWriteTheSameFile) {
    mat5_set_clock_for_testing(-1);
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
        restart();
        // restart has just pinned the clock again through SetUp, so the override is repeated in
        // each round.
        mat5_set_clock_for_testing(-1);
        column("x", kTypeDouble);
        column("s", kTypeString, 5);
        input.rows = {{1.0, "a"}, {2.0, "bc"}};
        install_scripted_input(env, &input);
        const std::string path = dir.file(k == 0 ? "a.mat" : "b.mat");
        ASSERT_EQ(write(k == 0 ? kMat7 : kMat2016, path), 0) << KR_GetErrorMsg(handle);
        files[k] = read_file(path);
    }
    // The files are compared around the time, as the two transfers may fall in different seconds:
    // bytes 0 to 49 are the fixed text, and everything from 76 on must agree.
    ASSERT_EQ(files[0].size(), files[1].size());
    EXPECT_EQ(files[0].substr(0, 50), files[1].substr(0, 50));
    EXPECT_EQ(files[0].substr(76), files[1].substr(76));
    // The last two of the 26 skipped bytes are fixed as well, which leaves the 24 characters of
    // the time free to differ.
    EXPECT_EQ(files[0][74], '\n');
    EXPECT_EQ(files[0][75], '\0');
}

// A complex input keeps its real parts, with one warning.
TEST_F(MatWrite, ComplexInputKeepsRealParts) {
    column("x", kTypeDouble);
    column("y", kTypeDouble);
    input.rows = {{1.0, 2.0}, {3.0, 4.0}};
    install_scripted_input(env, &input);
    // The flag is raised by hand on an ordinary scripted input, before write opens the output. The
    // expected file is the one for plain real columns.
    env->transfer.complex_data = 1;
    const std::string path = dir.file("c.mat");
    ASSERT_EQ(write(kMat7, path), 0) << KR_GetErrorMsg(handle);
    const std::string want = expected_file("Fri Nov  3 08:26:40 2023", 2, {chars(u"x"), chars(u"y")},
                                           {doubles({f64(1), f64(3)}), doubles({f64(2), f64(4)})});
    EXPECT_EQ(read_file(path), want);
    int warnings = 0;
    // Each match adds one, so the total shows that the warning is given once for the transfer and
    // not once per column or record.
    for (const std::string &m : messages) warnings += m.find("complex values") != std::string::npos;
    EXPECT_EQ(warnings, 1);
}

// The size bound: a file reaching the bound after its header is refused at the record that
// reaches it, with the format's message, and no file is left; one byte more is allowed.
TEST_F(MatWrite, FileAtTheSizeBoundIsRefused) {
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}, {3.0}};
    install_scripted_input(env, &input);
    const std::string path = dir.file("big.mat");
    ASSERT_EQ(write(kMat7, path), 0);
    // The bound is derived from a file the writer has just produced, so it follows the real size.
    // The 128 header bytes are taken off because they do not count towards the limit.
    const uint64_t after_header = read_file(path).size() - 128;
    for (uint64_t limit : {after_header, after_header - 8, after_header + 1}) {
        SCOPED_TRACE(limit);
        restart();
        column("x", kTypeDouble);
        input.rows = {{1.0}, {2.0}, {3.0}};
        install_scripted_input(env, &input);
        // This must come after restart, whose TearDown sets the limit back to 0.
        mat5_set_size_limit_for_testing(limit);
        std::filesystem::remove(path);  // a failure leaves a previous file as it was
        ASSERT_EQ(KR_OpenOutFile(handle, kMat2016, path.c_str()), 0) << KR_GetErrorMsg(handle);
        const int n = KR_TransferAllRecords(handle);
        // The message is taken before closing, so that it is the one left by the transfer.
        const std::string message = KR_GetErrorMsg(handle);
        const int closed = KR_CloseFiles(handle);
        if (limit > after_header) {
            EXPECT_EQ(n, 3);
            EXPECT_EQ(closed, 0);
            EXPECT_TRUE(exists(path));
        } else {
            EXPECT_LT(n, 0);
            EXPECT_NE(message.find("Currently used Matlab v.7 format does not allow writing datasets larger than 2GB. "
                                   "The incomplete output file will be deleted."),
                      std::string::npos)
                << message;
            EXPECT_FALSE(exists(path));
        }
    }
}

// A file object whose writes all fail.
int32_t refuse_write(FileObject *f, const void *, int32_t) {
    // Setting the error bit and returning 0 bytes reports the failure both ways a caller may look
    // for it.
    f->error_bits |= kFileErrorWrite;
    return 0;
}
// The table is filled by position, with the write operation in the sixth slot. The other slots are
// null, so the path under test must not need them.
const FileOps kRefusingOps = {nullptr, nullptr, nullptr, nullptr, nullptr, refuse_write, nullptr, nullptr, nullptr, nullptr, nullptr};

// A header that cannot be written fails the open with 827 (id 56) or 828 (id 79), the writer gone.
TEST_F(MatWrite, HeaderWrittenShortFailsTheOpen) {
    for (int id : {kMat7, kMat2016}) {
        SCOPED_TRACE(id);
        restart();
        column("x", kTypeDouble);
        install_scripted_input(env, &input);
        TransferState &t = env->transfer;
        // The transfer state is filled in by hand and the module's open called directly, because
        // KR_OpenOutFile would create a file object of its own.
        t.output_format_id = id;
        std::strcpy(t.output_path, "refused.mat");
        t.output_file = fobj_alloc(kFileKindPlain, &kRefusingOps, "refused.mat", 0);
        ASSERT_NE(t.output_file, nullptr);
        const int32_t rc = id == kMat7 ? mat_open_output_7(env) : mat_open_output_2016(env);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(t.last_module_error, id == kMat7 ? 827 : 828);
        const std::string message = KR_GetErrorMsg(handle);
        EXPECT_NE(message.find("MATLAB file (refused.mat) \nWriting MATLAB file dictionary was stopped because of the "
                               "error (" + std::to_string(t.last_module_error) + ")."),
                  std::string::npos)
            << message;
        EXPECT_EQ(t.output_state, nullptr);
        // The object outlives the failed open, and the mark on it records that the output is
        // incomplete. With no writer state left, the close that follows answers 810.
        EXPECT_NE(t.output_file->error_bits & kFileIncompleteOutput, 0u);
        EXPECT_EQ(id == kMat7 ? mat_close_output_7(env) : mat_close_output_2016(env), 810);
        fobj_free(t.output_file);
        // The pointer is cleared once the object is freed, so the fixture's tear-down does not
        // find a dangling one.
        t.output_file = nullptr;
    }
}

// Restores a resource limit when it goes.
struct Limit {
    int resource;
    rlimit saved{};
    Limit(int r, rlim_t soft) : resource(r) {
        getrlimit(r, &saved);
        // The hard limit is carried over unchanged and just the soft one is lowered, so the
        // destructor can raise it again without special rights.
        rlimit l = saved;
        l.rlim_cur = soft;
        setrlimit(r, &l);
    }
    ~Limit() { setrlimit(resource, &saved); }
};

// A write that fails at close (a file-size limit) fails closing and leaves no file, for every id.
TEST_F(MatWrite, FailedWriteAtCloseLeavesNoFile) {
    // Passing the file-size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with an error that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int id : {kLevel4, kMat7, kMat2016}) {
        SCOPED_TRACE(id);
        restart();
        column("x", kTypeDouble);
        column("s", kTypeString, 30);
        // The number column alone takes 3000 * 8 = 24000 bytes, more than the 16384 allowed below,
        // so the limit is also hit by the Level 4 matrix, which drops the texts.
        for (int r = 0; r < 3000; ++r) input.rows.push_back({r * 0.5, "text of the record"});
        install_scripted_input(env, &input);
        const std::string path = dir.file("short.mat");
        ASSERT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << KR_GetErrorMsg(handle);
        ASSERT_EQ(KR_TransferAllRecords(handle), 3000) << KR_GetErrorMsg(handle);
        int rc;
        {
            // The limit covers the whole process, so it is held for the close alone and lifted at
            // the end of this block, before the test framework has anything to write.
            Limit size(RLIMIT_FSIZE, 16384);
            rc = KR_CloseFiles(handle);
        }
        EXPECT_NE(rc, 0);
        EXPECT_FALSE(exists(path));
        if (id != kLevel4) { EXPECT_TRUE(logged("(820)")); }
    }
}

// A date that cannot be written as text fails its record with 825; the writer is gone, so its
// close answers 810, and no file is left.
TEST_F(MatWrite, UnformattableDateFailsTheRecord) {
    column("d", kTypeDate);
    // The bad date stands second, so the failure comes after one record has already been accepted.
    // The option below matters: without it dates are written as day numbers and no text is
    // formatted.
    input.rows = {{36526.0}, {1e12}, {36527.0}};
    install_scripted_input(env, &input);
    ASSERT_EQ(KR_SetOption(handle, kOptMatlabDatetimeAsString, 1, nullptr), 0);
    const std::string path = dir.file("date.mat");
    ASSERT_EQ(KR_OpenOutFile(handle, kMat7, path.c_str()), 0);
    EXPECT_LT(KR_TransferAllRecords(handle), 0);
    const std::string message = KR_GetErrorMsg(handle);
    EXPECT_NE(message.find("Writing MATLAB file (data error) was stopped because of the error (825)."), std::string::npos)
        << message;
    EXPECT_EQ(env->transfer.output_state, nullptr);
    // The module's close is called directly first, to show its answer when the writer is gone.
    // KR_CloseFiles then ends the transfer, and the file is looked for after that.
    EXPECT_EQ(mat_close_output_7(env), 810);
    KR_CloseFiles(handle);
    EXPECT_FALSE(exists(path));
}

// The dataset file through our own reader: equal names, numbers and texts, dates as MATLAB day
// numbers, the empty text as missing.
TEST_F(MatWrite, DatasetReadsBackThroughOurReader) {
    column("x", kTypeDouble);
    column("s", kTypeString, 8);
    column("d", kTypeDate);
    input.rows = {{1.5, "ab", 36526.0}, {kMissing, "", kMissing}, {-3.0, "caf\xC3\xA9", -1.0}};
    install_scripted_input(env, &input);
    const std::string path = dir.file("back.mat");
    ASSERT_EQ(write(kMat7, path), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_OpenInputFile(handle, kLevel4, path.c_str()), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_SetFirstMember(handle), 0);
    ASSERT_EQ(KR_ReadDict(handle), 3) << KR_GetErrorMsg(handle);
    const char *names[] = {"x", "s", "d"};
    Variable *v = env->transfer.variables;
    for (const char *name : names) {
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v->name, name);
        v = v->next;
    }
    ASSERT_EQ(KR_InitReadOnly(handle), 0);
    // NAN and nullptr stand for values that must come back missing. The second record was written
    // with an empty text, which reads back as missing too. The date -1.0 returns as 693960 - 1 =
    // 693959.
    const struct {
        double x;
        const char *s;
        double d;
    } want[] = {{1.5, "ab", 730486.0}, {NAN, nullptr, NAN}, {-3.0, "caf\xC3\xA9", 693959.0}};
    for (const auto &w : want) {
        ASSERT_EQ(KR_ReadRecord(handle), 0);
        Variable *x = env->transfer.variables, *s = x->next, *d = s->next;
        const unsigned char *record = env->transfer.record_buffer;
        double got;
        EXPECT_EQ(x->missing_now != 0, std::isnan(w.x));
        // The value is copied out because its offset in the record need not be aligned for a
        // double. It is compared only where a number is expected.
        std::memcpy(&got, record + x->offset, 8);
        if (!std::isnan(w.x)) { EXPECT_EQ(got, w.x); }
        EXPECT_EQ(s->missing_now != 0, w.s == nullptr);
        if (w.s != nullptr) { EXPECT_STREQ(reinterpret_cast<const char *>(record + s->offset), w.s); }
        EXPECT_EQ(d->missing_now != 0, std::isnan(w.d));
        std::memcpy(&got, record + d->offset, 8);
        if (!std::isnan(w.d)) { EXPECT_EQ(got, w.d); }
    }
    EXPECT_EQ(KR_ReadRecord(handle), -1);
    KR_CloseFiles(handle);
}

// ---- Level 4 -------------------------------------------------------------------------------------

std::string level4(uint32_t rows, uint32_t cols, bool complex, const std::string &data) {
    // The name length of 5 counts the terminating zero, so the header is 20 + 5 = 25 bytes and the
    // numbers follow directly, with no padding. Data is laid out column by column.
    return zeros(4) + u32(rows) + u32(cols) + u32(complex ? 1 : 0) + u32(5) + std::string("data\0", 5) + data;
}

// 31 and 32 records (one block of a column exactly, and one value more), a missing value, a date
// as MATLAB's day number (1900-01-01, DateValue 2.0, is datenum 693962; the day before
// 1899-12-30 at 06:00, DateValue -1.25, is 693959.25), texts dropped with a warning each, and
// no records.
TEST_F(MatWrite, Level4MatrixByteForByte) {
    for (int rows : {31, 32, 0}) {
        SCOPED_TRACE(rows);
        restart();
        column("x", kTypeDouble);
        column("s", kTypeString, 4);
        column("d", kTypeDate);
        std::string x, d;
        for (int r = 0; r < rows; ++r) {
            if (r == 1) {
                input.rows.push_back({kMissing, "m", kMissing});
                x += kNaN64;
                d += kNaN64;
            } else {
                // Record 2 carries the date before the base day: -1.25 must become 693959.25. The
                // others follow 2.0 + r, so record 3 is 5.0 and becomes 693965.
                const double day = r == 2 ? -1.25 : 2.0 + r;
                input.rows.push_back({r * 1.5, "t", day});
                x += f64(r * 1.5);
                d += f64(r == 2 ? 693959.25 : 693962.0 + r);
            }
        }
        install_scripted_input(env, &input);
        const std::string path = dir.file("l4.mat");
        ASSERT_EQ(write(kLevel4, path), 0) << KR_GetErrorMsg(handle);
        // Two columns are expected although three were given, because the text column is dropped.
        // All of x comes before all of d, which also holds across the block boundary at 32
        // records.
        EXPECT_EQ(read_file(path), level4(static_cast<uint32_t>(rows), 2, false, x + d));
        EXPECT_TRUE(logged("Warning:Variable [s] was skipped, because Matlab matrix does not support this data type."));
        if (rows == 0) continue;
        // Our reader reads the matrix back: the date as its day number, the missing value missing.
        ASSERT_EQ(KR_OpenInputFile(handle, kLevel4, path.c_str()), 0) << KR_GetErrorMsg(handle);
        ASSERT_EQ(KR_SetFirstMember(handle), 0);
        ASSERT_EQ(KR_ReadDict(handle), 2) << KR_GetErrorMsg(handle);
        ASSERT_EQ(KR_InitReadOnly(handle), 0);
        for (int r = 0; r < rows; ++r) {
            ASSERT_EQ(KR_ReadRecord(handle), 0) << r;
            // The text column never reached the file, so the date directly follows x in the
            // variable list.
            Variable *cx = env->transfer.variables, *cd = cx->next;
            double vx, vd;
            std::memcpy(&vx, env->transfer.record_buffer + cx->offset, 8);
            std::memcpy(&vd, env->transfer.record_buffer + cd->offset, 8);
            EXPECT_EQ(cx->missing_now != 0, r == 1);
            if (r != 1) {
                EXPECT_EQ(vx, r * 1.5);
                EXPECT_EQ(vd, r == 2 ? 693959.25 : 693962.0 + r);
            }
        }
        EXPECT_EQ(KR_ReadRecord(handle), -1);
        KR_CloseFiles(handle);
    }
}

int32_t complex_read(Environment *env) {
    // The row lives across calls because the function is handed nothing but the environment. It
    // returns to 0 at the end of the data, so a later transfer would start afresh.
    static int row = 0;
    TransferState &t = env->transfer;
    if (t.records_read >= 2) {
        row = 0;
        return -1;
    }
    int k = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++k) {
        // Every value is distinct, so a swapped row, column or part shows up: column 1, row 1
        // gives 11 and -11.5. The extra half keeps the first imaginary part from being zero like
        // its real part.
        const double re = 10.0 * k + row, im = -(10.0 * k + row) - 0.5;
        std::memcpy(t.record_buffer + v->offset, &re, 8);
        // A complex value takes 16 bytes in the record, the imaginary part 8 bytes after the real
        // one.
        std::memcpy(t.record_buffer + v->offset + 8, &im, 8);
        v->missing_now = 0;
    }
    ++row;
    return 0;
}

// A complex input: imagf 1, every imaginary column after all real ones.
TEST_F(MatWrite, Level4ComplexMatrix) {
    column("a", kTypeDouble);
    column("b", kTypeDouble);
    install_scripted_input(env, &input);
    env->transfer.complex_data = 1;
    // The reader is replaced after the scripted input is installed, and input.rows stays empty.
    // That rules out write, which would expect a count of 0 records instead of 2.
    env->transfer.read_record = complex_read;
    const std::string path = dir.file("c4.mat");
    ASSERT_EQ(KR_OpenOutFile(handle, kLevel4, path.c_str()), 0) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_TransferAllRecords(handle), 2) << KR_GetErrorMsg(handle);
    ASSERT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(read_file(path),
              level4(2, 2, true, f64(0) + f64(1) + f64(10) + f64(11) + f64(-0.5) + f64(-1.5) + f64(-10.5) + f64(-11.5)));
}

// Only strings selected: the open stops with its message and no file is left.
TEST_F(MatWrite, Level4WithoutNumbersIsRefused) {
    column("s", kTypeString, 4);
    column("t", kTypeString, 4);
    input.rows = {{"a", "b"}};
    install_scripted_input(env, &input);
    const std::string path = dir.file("none.mat");
    // The refusal comes at the open, before any record is read, because after dropping both texts
    // there is no column left to write.
    EXPECT_EQ(KR_OpenOutFile(handle, kLevel4, path.c_str()), -3);
    EXPECT_EQ(std::string(KR_GetErrorMsg(handle)),
              "All string variables were excluded from the transfer (Matlab matrix), the empty file can not be "
              "transferred.");
    KR_CloseFiles(handle);
    EXPECT_FALSE(exists(path));
    // The warning is checked for the second column, which shows that the skipping went on past the
    // first one before the open gave up.
    EXPECT_TRUE(logged("Warning:Variable [t] was skipped, because Matlab matrix does not support this data type."));
}

}  // namespace
}  // namespace kr::test
