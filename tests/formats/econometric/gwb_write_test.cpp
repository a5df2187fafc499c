// GenStat books written: the records, their order and lengths checked against the layout (time
// stamps masked), every book read back through our reader (no other program reads books), the
// cuts with their warnings, and a book that cannot be written completely is not left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "korrapin.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using kr::test::read_file;

// One record as found in the book: at is the offset of its tag from the start of the file, and
// body leaves out the six bytes of tag and length.
struct Record {
    size_t at;
    uint16_t tag;
    std::string body;
};

// The records of a book behind its 12-byte header.
std::vector<Record> records_of(const std::string &book) {
    std::vector<Record> out;
    size_t at = 12;
    // Each record is a 2-byte tag, a 4-byte length and the body. A tail of fewer than six bytes is
    // ignored, and substr clips a body whose length runs past the end, so a wrong length shows up
    // as a short body and not as an exception.
    while (at + 6 <= book.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(book.data() + at);
        const uint32_t n = get_u32_le(p + 2);
        out.push_back({at, get_u16_le(p), book.substr(at + 6, n)});
        at += 6 + n;
    }
    return out;
}

// Neither helper checks bounds: the offset counts from the start of the body and must leave four
// or eight bytes behind it.
uint32_t u32(const std::string &s, size_t at) { return get_u32_le(s.data() + at); }
double f64(const std::string &s, size_t at) { return get_f64_le(s.data() + at); }

// A book read back through the reader: names and types, then one line per row.
std::string read_back(const std::string &path, std::string *file_label = nullptr,
                      std::vector<std::string> *labels = nullptr) {
    // The book is read in an environment of its own, so nothing the fixture set up for writing can
    // leak into the result. If the open fails, the error text is returned in place of the table
    // and appears in the failed comparison.
    const int h = KR_OpenEnvironmentEx(0);
    std::string out;
    if (KR_OpenInputFile(h, 68, path.c_str()) != 0) {
        out = std::string("error: ") + KR_GetErrorMsg(h);
        KR_CloseEnvironment(h);
        return out;
    }
    const int n = KR_ReadDict(h);
    Environment *env = env_lookup(h);
    for (int i = 0; i < n; ++i) {
        const Variable *v = var_at(env, i);
        out += std::string(i ? " " : "") + v->name + ":" + std::to_string(v->type);
        // Each variable gives one entry of its name, its label and then its value labels, for
        // example "f= 1:one 2:two 3:3".
        if (labels != nullptr) {
            std::string l = std::string(v->name) + "=" + (v->label != nullptr ? v->label : "");
            for (int k = 0; k < v->label_count; ++k) {
                char value[32];
                std::snprintf(value, sizeof value, "%.15g", v->labels[k].value);
                l += std::string(" ") + value + ":" + v->labels[k].label;
            }
            labels->push_back(l);
        }
    }
    out += "\n";
    if (file_label != nullptr) *file_label = env->transfer.file_label != nullptr ? env->transfer.file_label : "";
    KR_InitReadOnly(h);
    // Any nonzero code ends the loop, so an error in the middle of the data is seen as missing
    // rows in the returned text.
    while (KR_ReadRecord(h) == 0) {
        for (int i = 0; i < n; ++i) {
            void *value = nullptr;
            int cls = 0;
            const bool present = KR_GetVarData(h, i, &value, &cls) == 0;
            // A missing value prints as a bare dot. Strings are put in quotes, so a text of one
            // dot could not be mistaken for it.
            std::string cell = ".";
            if (present && var_at(env, i)->type == kTypeString) cell = "'" + std::string(static_cast<char *>(value)) + "'";
            else if (present) {
                char b[32];
                std::snprintf(b, sizeof b, "%.15g", *static_cast<double *>(value));
                cell = b;
            }
            out += (i ? "," : "") + cell;
        }
        out += "\n";
    }
    KR_CloseEnvironment(h);
    return out;
}

// An output object that keeps its bytes in memory, seeks, and fails its n-th write (0: none).
struct SeekableOutput {
    // Counted from 1. The counter is raised before it is compared, so 0 never matches and no write
    // fails.
    int32_t fail_at = 0;
    int32_t writes = 0;
    std::string bytes;
    int64_t position = 0;
};

// The extra area of the file object holds only a pointer. The output itself belongs to the test
// and can still be examined after the file object has been closed.
SeekableOutput *seekable(FileObject *f) { return *static_cast<SeekableOutput **>(fobj_extra(f)); }

// Only the write with number fail_at fails, and later ones succeed again. The writer therefore has
// to notice the short count or the error bit, as the output does not stay broken.
int32_t seekable_write(FileObject *f, const void *source, int32_t count) {
    SeekableOutput &s = *seekable(f);
    if (++s.writes == s.fail_at) {
        f->error_bits |= kFileErrorWrite;
        return 0;
    }
    const size_t at = static_cast<size_t>(s.position);
    // The buffer grows only when the write passes its end, and a gap left by a seek is filled with
    // zeros. Going back to fill in a length overwrites in place: 4 bytes at position 8 of a
    // 100-byte book leave it at 100 bytes.
    if (s.bytes.size() < at + static_cast<size_t>(count)) s.bytes.resize(at + static_cast<size_t>(count));
    s.bytes.replace(at, static_cast<size_t>(count), static_cast<const char *>(source), static_cast<size_t>(count));
    s.position += count;
    return count;
}
// Goes through seekable_write so that single bytes are counted, and can fail, like block writes.
int32_t seekable_putc(int byte, FileObject *f) {
    const unsigned char b = static_cast<unsigned char>(byte);
    return seekable_write(f, &b, 1) == 1 ? b : -1;
}
int64_t seekable_seek64(FileObject *f, int64_t offset, int whence) {
    SeekableOutput &s = *seekable(f);
    const int64_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? static_cast<int64_t>(s.bytes.size()) : 0;
    // A target before the start is refused and the position stays; a target beyond the end is
    // accepted, and the next write fills the gap.
    if (base + offset < 0) return -1;
    s.position = base + offset;
    return s.position;
}
int64_t seekable_tell64(FileObject *f) { return seekable(f)->position; }
int64_t seekable_length64(FileObject *f) { return static_cast<int64_t>(seekable(f)->bytes.size()); }
int32_t seekable_tell(FileObject *f) { return static_cast<int32_t>(seekable_tell64(f)); }

// The table is filled by position, so the entries must stay in the order in which FileOps declares
// them.
constexpr FileOps kSeekableOps = {nullptr,         nullptr,          seekable_tell,      nullptr,
                                  seekable_putc,   seekable_write,   seekable_seek64,    seekable_tell64,
                                  seekable_length64, nullptr,        nullptr};

// A test adds columns and rows first, then calls install, and only then labels or label, because
// those two look up variables that must already be in the environment. write comes last.
struct GwbWriteTest : WriterFixture {
    std::string path = dir.file("out.gwb");

    void column(const std::string &name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = 0;
        input.columns.push_back(c);
    }
    void install() {
        install_scripted_input(env, &input);
        env->transfer.value_labels_present = 1;
    }
    // The file is read only after KR_CloseFiles, since the book is put together during the close
    // and not while records are transferred.
    std::string write() {
        EXPECT_EQ(KR_OpenOutFile(handle, 68, path.c_str()), 0) << KR_GetErrorMsg(handle);
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        KR_CloseFiles(handle);
        return read_file(path);
    }
    // The array and its texts are allocated through the environment, not owned by the test.
    // Entries keep the order given, so a test can hand them over unsorted.
    void labels(int index, std::vector<std::pair<double, std::string>> entries) {
        Variable *v = var_at(env, index);
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, entries.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            v->labels[i].value = entries[i].first;
            v->labels[i].label = mem_strdup(env, entries[i].second.c_str());
            v->labels[i].label_length = static_cast<int32_t>(entries[i].second.size());
        }
    }
    // The length is in bytes, so an accented letter in UTF-8 counts as two.
    void label(int index, const std::string &text) {
        Variable *v = var_at(env, index);
        v->label = mem_strdup(env, text.c_str());
        v->label_length = static_cast<uint32_t>(text.size());
    }
    // The dictionary of the layout test: a string, an unselected number, a factor, dates, a time,
    // a number with a label and a date-time.
    void layout_input() {
        // Columns are emptied and the row cursor is set back because the failure test calls this
        // once for every run; otherwise the columns would pile up.
        input.columns.clear();
        input.next = 0;
        column("s", kTypeString, 200);
        column("skip", kTypeDouble);
        column("f", kTypeDouble);
        column("d", kTypeDate);
        column("t", kTypeTime);
        column("x", kTypeDouble);
        column("dt", kTypeDateTime);
        const ScriptedValue m = ScriptedValue::missing_value();
        // The dates lie on both sides of 60, where the stored number changes, and one date-time is
        // 60 exactly. The factor column holds a 3 that has no label, and every selected column
        // except s has a missing value; s has an empty string instead.
        input.rows = {{"ab", 9.0, 1.0, 16.0, 0.5, 1.5, 16.25},
                      {"", 9.0, 3.0, 45292.0, 0.25, m, 45292.5},
                      {"c", 9.0, m, m, m, -2.0, 59.5},
                      {"ab", 9.0, 2.0, 61.0, 1.0, 0.0, 60.0}};
        install();
        // The column stays in the input rows with its 9.0 but must not reach the book, which
        // therefore has six columns and not seven.
        var_at(env, 1)->selected = 0;
        labels(2, {{2, "two"}, {1, "one"}});
        label(5, "Ex label");
        env->transfer.file_label = mem_strdup(env, "Book label  ");
    }
};

TEST_F(GwbWriteTest, RecordsFollowTheLayout) {
    layout_input();
    const std::string book = write();
    ASSERT_GT(book.size(), 74u);
    EXPECT_EQ(book.substr(0, 12), std::string("GWB\1DBB\0\1\0\1\0", 12));
    const std::vector<Record> r = records_of(book);
    std::vector<uint16_t> tags;
    for (const Record &x : r) tags.push_back(x.tag);
    const std::vector<uint16_t> expected = {1,  3,   4,  5,  6,  16, 18,  29,  19,                   // book and sheet
                                            64, 82,  117, 65,                                        // s
                                            64, 96,  97, 98, 117, 65,                                // f
                                            64, 81,  117, 65, 64, 81, 117, 65,                       // d, t
                                            64, 81,  113, 117, 65, 64, 81, 117, 65,                  // x, dt
                                            24, 25,  17, 2};
    // Everything below picks records by their index in this list, so a different order has to stop
    // the test here.
    ASSERT_EQ(tags, expected);
    // Book record: 1 and the total length; sheet table 74; the sheet record there.
    EXPECT_EQ(r[0].body.size(), 8u);
    EXPECT_EQ(u32(r[0].body, 0), 1u);
    EXPECT_EQ(u32(r[0].body, 4), book.size());
    EXPECT_EQ(u32(r[1].body, 0), 74u);
    for (int i : {2, 7}) EXPECT_EQ(r[static_cast<size_t>(i)].body.size(), 8u);  // time stamps, masked
    EXPECT_EQ(r[3].body, std::string(8, '\0'));
    EXPECT_EQ(r[4].body, std::string(4, '\0'));
    // The offset follows from the records before it: 12 for the header, then 14, 10, 14, 14 and 10
    // bytes, each including its six bytes of tag and length, which makes 74.
    EXPECT_EQ(r[5].at, 74u);
    const std::string &sheet = r[5].body;
    ASSERT_EQ(sheet.size(), 3u + 22);  // the name "out"
    EXPECT_EQ(sheet[0], 1);
    EXPECT_EQ(u32(sheet, 1), 6u);  // the selected columns
    EXPECT_EQ(u32(sheet, 5), 4u);
    // The same eight bytes stand for a missing value in the number columns, as in the third row of
    // d below.
    EXPECT_EQ(sheet.substr(9, 8), "\x33\x74\xAC\x3C\x1F\x7B\xAC\xFF");
    EXPECT_EQ(sheet.substr(17, 4), std::string("\0\0\1\0", 4));
    EXPECT_EQ(sheet.substr(21), "\3out");
    EXPECT_EQ(r[8].body, std::string("\3out\0", 5));
    // The column table points at each column record.
    ASSERT_EQ(r[6].body.size(), 24u);
    std::vector<size_t> columns;
    for (const Record &x : r)
        if (x.tag == 64) columns.push_back(x.at);
    for (size_t k = 0; k < columns.size(); ++k) EXPECT_EQ(u32(r[6].body, 4 * k), columns[k]) << k;

    // s: type 3, text of width 10 at most; lengths 2, 0, 1, 2; body 5 + rows + bytes.
    EXPECT_EQ(r[9].body, std::string("\3\4\0\0\0\1s\4\x0a\0\1\0\0\0", 14));
    // Four bytes of row count and one byte with the declared width 200 (0xC8), then a length byte
    // and the text for each row. The empty string is a length of 0 with no text.
    EXPECT_EQ(r[10].body, std::string("\4\0\0\0\xC8\2ab\0\1c\2ab", 5 + 4 + 5));
    // f: levels 1, 2 and the value 3 met in the data; codes 1, 3, 0, 2 in two bits each.
    EXPECT_EQ(r[13].body, std::string("\2\4\0\0\0\1f\4\x08\0\1\0\0\0", 14));
    // The last byte packs the codes with the first row in the lowest bits: 1 + 3*4 + 0*16 + 2*64 =
    // 141 = 0x8D. Before it stand 4 rows, 3 levels and 2 bits per code; code 0 is the missing
    // value.
    EXPECT_EQ(r[14].body, std::string("\4\0\0\0\3\0\0\0\2\x8D", 10));
    ASSERT_EQ(r[15].body.size(), 5u + 24);
    EXPECT_EQ(u32(r[15].body, 0), 3u);
    EXPECT_EQ(r[15].body[4], 1);
    EXPECT_EQ(f64(r[15].body, 5), 1);
    // Levels are doubles from offset 5 on, so the third is at 5 + 2*8 = 21. They are sorted,
    // although the labels were given as 2, 1.
    EXPECT_EQ(f64(r[15].body, 21), 3);
    // The level without a label gets its number as text. The escape \001 ends after three octal
    // digits, so the 3 behind it is the character and not part of the length.
    EXPECT_EQ(r[16].body, std::string("\3\0\0\0\3\3one\3two\0013", 5 + 3 + 7));
    // d: dates below 60 one lower; t: times as they are; dt: date-times like dates.
    EXPECT_EQ(r[19].body, std::string("\4\4\0\0\0\1d\5\x08\0\x18\0\0\0", 14));
    // Row k is at 4 + 8*k. The date 16 is stored as 15, while 45292 and 61 are stored unchanged.
    EXPECT_EQ(f64(r[20].body, 4), 15);
    EXPECT_EQ(f64(r[20].body, 12), 45292);
    EXPECT_EQ(r[20].body.substr(20, 8), "\x33\x74\xAC\x3C\x1F\x7B\xAC\xFF");
    EXPECT_EQ(f64(r[20].body, 28), 61);
    EXPECT_EQ(r[23].body[10], 36);
    EXPECT_EQ(f64(r[24].body, 4), 0.5);
    EXPECT_EQ(f64(r[24].body, 28), 1);
    EXPECT_EQ(r[29].body, std::string("\x08" "Ex label"));
    // The same field as body[10] for d and t, one byte further on because the name dt has two
    // letters.
    EXPECT_EQ(r[32].body[11], 33);
    EXPECT_EQ(f64(r[33].body, 4), 15.25);
    EXPECT_EQ(f64(r[33].body, 20), 58.5);
    // 60 itself is not lowered while 59.5 becomes 58.5, which fixes the boundary.
    EXPECT_EQ(f64(r[33].body, 28), 60);
    // The book label without its trailing blanks; then 25, 17, 2.
    EXPECT_EQ(r[36].body, std::string("\1\0\0\0\x0a\0\0\0Book label", 18));
    EXPECT_EQ(r[37].body, std::string(8, '\0'));
}

TEST_F(GwbWriteTest, ReadsBackEqual) {
    layout_input();
    write();
    std::string file_label;
    std::vector<std::string> labels;
    // The dates come back as they were given, so the reader undoes the shift below 60. The empty
    // string comes back as missing, and the unselected column is absent.
    EXPECT_EQ(read_back(path, &file_label, &labels),
              "s:1 f:6 d:7 t:8 x:6 dt:9\n"
              "'ab',1,16,0.5,1.5,16.25\n"
              ".,3,45292,0.25,.,45292.5\n"
              "'c',.,.,.,-2,59.5\n"
              "'ab',2,61,1,0,60\n");
    EXPECT_EQ(file_label, "Book label");
    EXPECT_EQ(labels, (std::vector<std::string>{"s=", "f= 1:one 2:two 3:3", "d=", "t=", "x=Ex label", "dt="}));
}

TEST_F(GwbWriteTest, CutsWidthsAndEmptyBooks) {
    // label61 has 60 characters but 61 bytes, since its last letter takes two. A plain cut at 60
    // bytes would split that letter, so 59 bytes must remain.
    const std::string label60(60, 'a'), label61 = std::string(59, 'b') + "\xC3\xA9";
    column("f", kTypeDouble);
    column("w", kTypeString, 300);
    column("x", kTypeDouble);
    input.rows = {{1.0, "wide", 5.0}, {2.0, "", 6.0}};
    install();
    labels(0, {{1, label60}, {2, label61 + "  "}});
    // 254 bytes and a two-byte letter make 256, one over the limit; the whole letter goes and 254
    // bytes are left.
    label(2, std::string(254, 'l') + "\xC3\xA9");
    ASSERT_EQ(KR_DBSetParm(handle, 2, 5, "Trial sheet"), 0);
    const std::string book = write();
    const std::vector<Record> r = records_of(book);
    EXPECT_EQ(r[5].body.substr(21), "\x0bTrial sheet");
    std::vector<std::string> labels_read;
    EXPECT_EQ(read_back(path, nullptr, &labels_read), "f:6 w:1 x:6\n1,'wide',5\n2,.,6\n");
    // A label of 60 bytes stays; one of 61 is cut before the character that would not fit.
    EXPECT_EQ(labels_read[0], "f= 1:" + label60 + " 2:" + label61.substr(0, 59));
    EXPECT_EQ(labels_read[2], "x=" + std::string(254, 'l'));
    EXPECT_EQ(messages.size() >= 2, true);
    // Counted and not merely looked for: the label of exactly 60 bytes must not cause a warning
    // too.
    int value_label_warnings = 0;
    for (const std::string &m : messages)
        value_label_warnings +=
            m == "Warning:<Variable[f]: Value label [%s] cannot be longer 60 characters and will be truncated>";
    EXPECT_EQ(value_label_warnings, 1);
    EXPECT_TRUE(logged("Warning:<Variable[x]: variable label [%s] cannot be longer 255 bytes and will be truncated>"));
    // A string wider than 255 bytes: column type 33 and 32-bit lengths.
    bool wide = false;
    for (const Record &x : r)
        if (x.tag == 83) {
            wide = true;
            // Two rows, then the width 300 (0x012C) in four bytes, and each text behind a 4-byte
            // length; the empty one is just its length of 0.
            EXPECT_EQ(x.body, std::string("\2\0\0\0\x2C\1\0\0\4\0\0\0wide\0\0\0\0", 8 + 8 + 4));
        }
    // Without this flag the loop would pass even if no record with tag 83 had been written.
    EXPECT_TRUE(wide);

    // No records: one sheet of 0 rows and empty data records; it reads back empty.
    input.rows.clear();
    input.next = 0;
    install();
    std::filesystem::remove(path);
    const std::vector<Record> empty = records_of(write());
    EXPECT_EQ(u32(empty[5].body, 5), 0u);
    for (const Record &x : empty)
        if (x.tag == 96 || x.tag == 81) {
            EXPECT_EQ(u32(x.body, 0), 0u);
        }
    EXPECT_EQ(read_back(path), "f:6 w:1 x:6\n");
    // A long sheet name is cut to 255 bytes.
    input.next = 0;
    install();
    ASSERT_EQ(KR_DBSetParm(handle, 2, 5, std::string(300, 's').c_str()), 0);
    // Cleared so that the warning looked for below can only come from this write.
    messages.clear();
    EXPECT_EQ(records_of(write())[5].body.substr(21), "\xFF" + std::string(255, 's'));
    EXPECT_TRUE(logged("Warning:The name of spreadsheet will be truncated because it cannot be longer than 255 bytes"));
}

// A factor of 70,000 levels takes 32-bit codes; every value comes back.
TEST_F(GwbWriteTest, ManyLevelsReadBack) {
    column("f", kTypeDouble);
    // 7919 shares no factor with 70000, so the values run through 0 to 69999 once each in
    // scattered order. Levels thus have to be sorted, and codes cannot simply equal row numbers.
    for (int i = 0; i < 70000; ++i) input.rows.push_back({static_cast<double>((i * 7919) % 70000)});
    install();
    // Only 0 has a label; the other 69,999 levels must be collected from the data.
    labels(0, {{0, "zero"}});
    const std::string book = write();
    for (const Record &x : records_of(book))
        if (x.tag == 96) {
            EXPECT_EQ(u32(x.body, 4), 70000u);
            EXPECT_EQ(x.body.size(), 9u + 4 * 70000);
        }
    const std::string back = read_back(path);
    std::string expected = "f:6\n";
    for (int i = 0; i < 70000; ++i) expected += std::to_string((i * 7919) % 70000) + "\n";
    EXPECT_EQ(back, expected);
}

// A failing write anywhere in the close fails it with the step's code, logs the failure and leaves
// no file.
TEST_F(GwbWriteTest, AFailedWriteLeavesNoFile) {
    layout_input();
    // Opens the output as usual, then puts the memory output in place of the file. The object
    // keeps the same path, the one checked afterwards for a file left behind.
    auto run = [&](int32_t fail_at, SeekableOutput &out) {
        input.next = 0;
        EXPECT_EQ(KR_OpenOutFile(handle, 68, path.c_str()), 0);
        TransferState &t = env->transfer;
        fobj_close(t.output_file);
        t.output_file = fobj_alloc(kFileKindMemoryFile, &kSeekableOps, path.c_str(), sizeof(SeekableOutput *));
        *static_cast<SeekableOutput **>(fobj_extra(t.output_file)) = &out;
        out.fail_at = fail_at;
        // All four records are transferred even when a write is due to fail, because the writes
        // under test happen in the close. Messages are cleared after this for the same reason.
        EXPECT_EQ(KR_TransferAllRecords(handle), 4);
        messages.clear();
        KR_CloseFiles(handle);
        layout_input();
    };
    SeekableOutput whole;
    // The run without a failure counts the writes, which gives the loop below its upper end, and
    // its bytes must form a readable book.
    run(0, whole);
    ASSERT_GT(whole.writes, 50);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before it is read back.
    std::ofstream(dir.file("whole.gwb"), std::ios::binary) << whole.bytes;
    EXPECT_EQ(read_back(dir.file("whole.gwb")).substr(0, 24), "s:1 f:6 d:7 t:8 x:6 dt:9");
    std::set<int> codes;
    for (int n = 1; n <= whole.writes; ++n) {
        SCOPED_TRACE(n);
        SeekableOutput failing;
        std::filesystem::remove(path);  // a failure leaves a previous file as it was
        run(n, failing);
        EXPECT_FALSE(std::filesystem::exists(path));
        // Stays 0 if no message matches. As 0 is not in the expected set, a failure that was not
        // logged is caught at the end.
        int code = 0;
        for (const std::string &m : messages)
            if (std::sscanf(m.c_str(), "Error:\tWriting the output file failed, error code: %d", &code) == 1) break;
        codes.insert(code);
    }
    // Compared as a whole set: every listed step must have failed at least once, and no other code
    // may appear.
    EXPECT_EQ(codes, (std::set<int>{103, 104, 105, 116, 117, 119, 120, 121, 122, 123}));
}

// On Linux /dev/full can be opened, but writes to it fail for lack of space, so this goes through
// the real file functions and not the memory output.
TEST_F(GwbWriteTest, AFullDiskFailsTheClose) {
    column("x", kTypeDouble);
    for (int i = 0; i < 5000; ++i) input.rows.push_back({static_cast<double>(i)});
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 68, "/dev/full"), 0);
    KR_TransferAllRecords(handle);
    KR_CloseFiles(handle);
    EXPECT_TRUE(logged("Error:\tWriting the output file failed, error code: ")) << messages.size();
}

// Returns the status from the shell, 0 on success. Arguments are not quoted, so paths must not
// contain blanks.
int run(const std::string &arguments) {
    return std::system((std::string(KR_TOOL_PATH) + " --force " + arguments + " >/dev/null 2>&1").c_str());
}

// A system file to a book and back, by extension, reads as the system file itself does.
TEST(GwbWriteTool, SystemFileThroughABook) {
    // The CSV made directly from the system file is the reference. Whatever the CSV writer does to
    // values happens on both sides, so a difference must come from the way through the book.
    TempDir dir;
    const std::string sav = std::string(KR_TEST_DATA_DIR) + "/sav/pspp_plain.sav";
    ASSERT_EQ(run(sav + " " + dir.file("survey.gwb")), 0);
    ASSERT_EQ(run(dir.file("survey.gwb") + " " + dir.file("book.csv")), 0);
    ASSERT_EQ(run(sav + " " + dir.file("direct.csv")), 0);
    EXPECT_EQ(read_file(dir.file("book.csv")), read_file(dir.file("direct.csv")));
}

}  // namespace
}  // namespace kr::test
