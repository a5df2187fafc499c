// Minitab worksheets of versions 12 to 18 read: the stream and version of a compound file, the
// record stream of 12 and 13 (plain and in a compound file), the compressed object store of 14 to
// 18 with its UTF-16 names, labels and texts, the row decoder and rewind, and every way a file
// can be foreign or damaged, with the text the user sees.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "core/transcode_dictionary.h"
#include "platform/encoder.h"
#include "formats/packages/mtw14_read.h"
#include "formats/packages/mtw_read.h"
#include "formats/packages/mtw_state.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/mtw12_builder.h"
#include "support/temp_dir.h"

namespace kr::test {
namespace {

constexpr char kCorrupt[] = "Warning: Minitab Worksheet is corrupt!";

struct Mtw12ReadTest : MessageEnv {
    Bytes bytes;
    std::vector<unsigned char> record;
    int records = 0;

    void TearDown() override {
        mtw_set_expansion_ceiling_for_testing(0);
        close();
        MessageEnv::TearDown();
    }
    // `in_encoding`: the input encoding the caller names, when any.
    int open(const Bytes &file, bool entry_encoder = false, const char *in_encoding = nullptr) {
        close();
        messages.clear();
        if (in_encoding != nullptr) {
            EXPECT_EQ(KR_SetOptionStrStr(handle, "in-encoding", in_encoding, 0), 0);
        }
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "new.mtw");
        t.input_format_id = 37;
        std::strcpy(t.input_path, "new.mtw");
        mem_general_arena_create(env);
        if (entry_encoder) {
            EXPECT_EQ(enc_open_input(env, 0), 0);
        }
        const int r = guarded(env, -99, [&] { return mtw_read_dict(env); });
        if (r == 0) {
            const int32_t size = lay_out_record(env);
            record.assign(static_cast<size_t>(size) + 8, 0);
            t.record_buffer = record.data();
            t.record_buffer_size = size;
        }
        records = 0;
        return r;
    }
    void close() {
        mtw_close_input(env);
        fobj_close(env->transfer.input_file);
        env->transfer.input_file = nullptr;
        env->transfer.record_buffer = nullptr;
        release_transfer(env);
    }
    // One record as the fetch delivers it: texts transcoded to UTF-8.
    int next() {
        std::fill(record.begin(), record.end(), 0);
        const int r = guarded(env, -99, [&] { return mtw_read_record(env); });
        if (r == 0) enc_transcode_input_record(env, ++records);
        return r;
    }
    Variable *var(int i) { return var_at(env, i); }
    double number(int i) {
        double d = 0;
        std::memcpy(&d, record.data() + var(i)->offset, 8);
        return d;
    }
    bool missing(int i) { return var(i)->missing_now != 0; }
    std::string text(int i) { return reinterpret_cast<const char *>(record.data() + var(i)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
    std::string label(int i) { return var(i)->label != nullptr ? var(i)->label : ""; }
};

// ---- Versions 12 and 13 ----------------------------------------------------------------------

TEST_F(Mtw12ReadTest, RecordStreamPlainAndInACompoundFile) {
    Mtw12Builder b;
    b.tag = "MTB12   WIN     ";
    b.numeric("x", {1.5, mtw_missing(), -2}).label = "the x  ";
    b.text("t", 13, {"abcdefgh", "", " lead", "z"});  // slot 9: up to 8 characters
    b.columns.back().pad = ' ';
    b.numeric("", {7});  // the third column record has no name
    b.numeric("when", {45000.25}).format_class = 2;
    b.inserted.push_back({1, Mtw12Builder::other_record(7, 20)});  // display settings between columns
    b.inserted.push_back({2, Mtw12Builder::other_record(6, 6000)});  // passed by a seek
    for (bool compound : {false, true}) {
        ASSERT_EQ(open(compound ? b.compound() : b.build()), 0) << message();
        EXPECT_TRUE(saw("Info:\tReading the input file, written/exported by Minitab v.12")) << all_messages();
        auto *s = state_as<MinitabInputState>(env->transfer.input_state);
        EXPECT_EQ(s->version, 12);
        ASSERT_EQ(env->transfer.variable_count, 4);
        EXPECT_STREQ(var(0)->name, "x");
        EXPECT_EQ(label(0), "the x");
        EXPECT_EQ(var(0)->type, kTypeDouble);
        EXPECT_EQ(var(0)->print_width, 12);
        EXPECT_EQ(var(1)->type, kTypeString);
        // The slot's 13 bytes of Windows Latin-1 take up to three times as many in UTF-8.
        EXPECT_EQ(var(1)->print_width, 3 * 13);
        EXPECT_STREQ(var(2)->name, "Col3");
        EXPECT_EQ(var(3)->type, kTypeDateTime);
        EXPECT_EQ(env->transfer.input_case_count, 4);
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(number(0), 1.5);
        EXPECT_EQ(text(1), "abcdefgh");
        EXPECT_EQ(number(2), 7.0);
        EXPECT_EQ(number(3), 45000.25);
        ASSERT_EQ(next(), 0);
        EXPECT_TRUE(missing(0));
        EXPECT_TRUE(missing(1));
        EXPECT_TRUE(missing(2));
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(number(0), -2.0);
        EXPECT_EQ(text(1), " lead");
        ASSERT_EQ(next(), 0);
        EXPECT_TRUE(missing(0));
        EXPECT_EQ(text(1), "z");
        EXPECT_EQ(next(), -1);
        EXPECT_EQ(mtw_restore_position(env), 0);
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(number(0), 1.5);
    }
}

// Releases 12 and 13 name no code page: texts and labels are Windows Latin-1 unless the caller
// names the input encoding, and a column's width holds the longer UTF-8 text.
TEST_F(Mtw12ReadTest, TextsAndLabelsReadInTheWindowsCodePage) {
    const struct {
        const char *encoding;
        const char *text, *label;
    } cases[] = {
        {nullptr, "Caf\xC3\xA9 \xC3\xA9t\xC3\xA9", "\xC3\x89tiquette"},
        {"CP437", "Caf\xCE\x98 \xCE\x98t\xCE\x98", "\xE2\x95\x94tiquette"},
        // A caller who names UTF-8 gets it: the bytes it lacks are replaced.
        {"UTF-8", "Caf_ _t_", "_tiquette"},
    };
    for (const auto &c : cases)
        for (const char *tag : {"MTB12   WIN     ", "MTB13   WIN     "})
            for (const bool compound : {false, true}) {
                SCOPED_TRACE(std::string(c.encoding != nullptr ? c.encoding : "default") + " " + tag +
                             (compound ? " compound" : " plain"));
                Mtw12Builder b;
                b.tag = tag;
                // A slot of 9 bytes behind the prefix: "Caf\xE9 \xE9t\xE9" and the NUL.
                b.text("t", 13, {"Caf\xE9 \xE9t\xE9"}).label = "\xC9tiquette";
                ASSERT_EQ(open(compound ? b.compound() : b.build(), true, c.encoding), 0) << message();
                EXPECT_EQ(label(0), c.label);
                EXPECT_GE(var(0)->print_width, static_cast<int32_t>(std::strlen(c.text)));
                ASSERT_EQ(next(), 0);
                EXPECT_EQ(text(0), c.text);
            }
}

TEST_F(Mtw12ReadTest, VersionFromTheTagAndColumnsOfUnequalLength) {
    Mtw12Builder b;  // MTB13
    b.numeric("four", {1, 2, 3, 4});
    b.numeric("seven", {1, 2, 3, 4, 5, 6, 7});
    b.text("extra", 8, {"a"}).extra = {"first", "second one"};
    Mtw12Column none;
    none.kind = 0;
    none.name = "nothing";
    b.columns.insert(b.columns.begin() + 1, none);  // a kind-0 column makes no variable
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_TRUE(saw("Info:\tReading the input file, written/exported by Minitab v.13"));
    ASSERT_EQ(env->transfer.variable_count, 3);
    EXPECT_STREQ(var(2)->name, "extra");
    for (int r = 0; r < 7; ++r) {
        ASSERT_EQ(next(), 0) << r;
        EXPECT_EQ(missing(0), r >= 4) << r;
        EXPECT_EQ(number(1), r + 1.0);
    }
    EXPECT_EQ(next(), -1);
}

TEST_F(Mtw12ReadTest, LongNamesAndLabelsAreReadWhole) {
    Mtw12Builder b;
    const std::string long_name = std::string(254, 'n') + "\xC3\xA9" + "tail";
    b.numeric(long_name, {1}).label = std::string(1000, 'L');
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_EQ(std::string(var(0)->name), std::string(254, 'n'));  // cut before the split character
    EXPECT_EQ(var(0)->label_length, 1000u);
}

TEST_F(Mtw12ReadTest, ForeignAndDamagedRecordStreams) {
    Mtw12Builder good;
    good.numeric("x", {1, 2});
    good.text("t", 8, {"ab", "cd"});
    const Bytes file = good.build();
    Mtw12Builder no_header = good;
    no_header.header = false;
    Mtw12Builder bad_tag = good;
    bad_tag.tag = "MTB14   WIN     ";
    Mtw12Builder short_length = good;
    short_length.columns[0].length = 8;
    Mtw12Builder past_record = good;
    past_record.columns[0].rows = 3;  // rows x 8 beyond the record
    Mtw12Builder wide_slot = good;
    wide_slot.columns[1].value_size = 32772 + 4;
    Mtw12Builder slot_below_prefix = good;
    slot_below_prefix.columns[1].value_size = 3;
    Mtw12Builder negative_rows = good;
    negative_rows.columns[0].rows = -1;
    Mtw12Builder huge_stats = good;  // once allocated before it was checked
    huge_stats.columns[1].stats_size = 0x6c6c6c6c;
    Mtw12Builder huge_length = good;
    huge_length.columns[1].length = 1 << 30;

    const std::string not_worksheet = "Error: Data file is not a Minitab Worksheet!";
    struct Case {
        const char *name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"no header record", no_header.build(), not_worksheet},
        {"other tag", bad_tag.build(), "Not a Minitab worksheet"},
        {"text", Bytes(100, 'x'), not_worksheet},
        {"record length 8", short_length.build(), kCorrupt},
        {"rows past the record", past_record.build(), kCorrupt},
        {"slot above 32767", wide_slot.build(), kCorrupt},
        {"slot below the prefix", slot_below_prefix.build(), kCorrupt},
        {"negative rows", negative_rows.build(), kCorrupt},
        {"record past the stream", huge_length.build(), kCorrupt},
        {"statistics block past the record", huge_stats.build(), kCorrupt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(open(c.bytes), -99) << c.name;
        EXPECT_EQ(message(), c.message) << c.name;
    }
    // A cut inside any record is a read error naming the file; a cut between records is a
    // smaller worksheet.
    std::vector<size_t> boundaries = {36, 68};
    boundaries.push_back(68 + good.columns[0].record(1).size());
    for (size_t cut = 81; cut < file.size(); cut += 7) {
        if (std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end()) continue;
        EXPECT_EQ(open(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut))), -99) << cut;
        EXPECT_EQ(message(), kCorrupt) << cut;
        EXPECT_TRUE(saw_containing("new.mtw is damaged or cut short")) << cut;
    }
    ASSERT_EQ(open(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(boundaries[2]))), 0) << message();
    EXPECT_EQ(env->transfer.variable_count, 1);
}

// ---- Stream choice ---------------------------------------------------------------------------

TEST_F(Mtw12ReadTest, StreamChoiceAndVersionMessages) {
    Mtw12Builder b12;
    b12.numeric("old", {1});
    Mtw14Builder b14;
    b14.numeric("new", {2});
    // "Worksheet" comes before every "WorksheetData*".
    const Bytes both = build_compound({cfb_stream(u"WorksheetData", b14.worksheet_stream()),
                                       cfb_storage(u"Compressed", {cfb_stream(u"Data", b14.data())}),
                                       cfb_stream(u"Worksheet", b12.build())})
                           .bytes;
    ASSERT_EQ(open(both), 0) << message();
    EXPECT_STREQ(var(0)->name, "old");

    const std::pair<std::u16string, int> names[] = {{u"WorksheetData", 14},   {u"WorksheetData15", 15},
                                                    {u"WorksheetData16", 16}, {u"WorksheetData17", 17},
                                                    {u"WorksheetDataPresent", 18}};
    for (const auto &[name, version] : names) {
        b14.stream = name;
        ASSERT_EQ(open(b14.build()), 0) << message();
        EXPECT_TRUE(saw("Info:\tReading the input file, written/exported by Minitab v." + std::to_string(version)));
        EXPECT_EQ(state_as<MinitabInputState>(env->transfer.input_state)->version, version);
        ASSERT_EQ(next(), 0);
        EXPECT_EQ(number(0), 2.0);
    }
    const Bytes foreign = build_compound({cfb_stream(u"Workbook", {1, 2, 3})}).bytes;
    Bytes broken(1024, 0);
    std::memcpy(broken.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    for (const Bytes &f : {foreign, broken}) {
        EXPECT_EQ(open(f), -99);
        EXPECT_EQ(message(), "Cannot open Minitab Worksheet, it seems that the file was not written by Minitab v.12-18");
    }
}

// ---- Versions 14 to 18 -----------------------------------------------------------------------

TEST_F(Mtw12ReadTest, ObjectStoreColumnsNamesLabelsAndTexts) {
    Mtw14Builder b;
    b.numeric("caf\xC3\xA9", {1.25, mtw_missing(), 3}).label = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
    b.text("t\xF0\x9F\x98\x80", 10, {"hello", "", "\xC3\xA9t\xC3\xA9", "x"});
    Mtw14Column date;
    date.type = 2;
    date.name = "d";
    date.numbers = {40000.5};
    b.columns.push_back(date);
    Mtw14Column unnamed;
    unnamed.numbers = {9};
    b.columns.push_back(unnamed);
    ASSERT_EQ(open(b.build()), 0) << message();
    ASSERT_EQ(env->transfer.variable_count, 4);
    EXPECT_STREQ(var(0)->name, "caf\xC3\xA9");
    EXPECT_EQ(label(0), "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    EXPECT_EQ(var(0)->type, kTypeDouble);
    EXPECT_STREQ(var(1)->name, "t\xF0\x9F\x98\x80");
    EXPECT_EQ(var(1)->type, kTypeString);
    EXPECT_EQ(var(1)->print_width, 20);
    EXPECT_EQ(var(2)->type, kTypeDate);
    EXPECT_EQ(var(2)->print_width, 8);
    EXPECT_STREQ(var(3)->name, "col4");
    EXPECT_TRUE(saw("Info:\tVar. name for the variable 4 is not present in the input Minitab file and will be "
                    "generated automatically"));
    EXPECT_EQ(env->transfer.input_case_count, 4);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 1.25);
    EXPECT_EQ(text(1), "hello");
    EXPECT_EQ(number(2), 40000.5);
    EXPECT_EQ(number(3), 9.0);
    ASSERT_EQ(next(), 0);
    EXPECT_TRUE(missing(0));
    EXPECT_TRUE(missing(1));
    EXPECT_TRUE(missing(2));
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(1), "\xC3\xA9t\xC3\xA9");
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(1), "x");
    EXPECT_TRUE(missing(0));
    EXPECT_EQ(next(), -1);
}

TEST_F(Mtw12ReadTest, LongLabelUnequalColumnsAndRewind) {
    Mtw14Builder b;
    std::vector<double> ten, twelve;
    for (int i = 0; i < 10; ++i) ten.push_back(i);
    for (int i = 0; i < 12; ++i) twelve.push_back(100 + i);
    b.numeric("ten", ten).label = std::string(300, 'a');
    std::vector<std::string> texts;
    for (int i = 0; i < 12; ++i) texts.push_back("v" + std::to_string(i));
    b.text("twelve", 4, texts);
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_TRUE(saw("Warning:The label assigned to the variable [ten] will be truncated to 256 bytes."));
    EXPECT_EQ(label(0), std::string(256, 'a'));
    EXPECT_EQ(env->transfer.input_case_count, 12);
    for (int r = 0; r < 5; ++r) ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(1), "v4");
    EXPECT_EQ(mtw_restore_position(env), 0);
    for (int r = 0; r < 12; ++r) {
        ASSERT_EQ(next(), 0) << r;
        EXPECT_EQ(missing(0), r >= 10) << r;
        if (r < 10) {
            EXPECT_EQ(number(0), r);
        }
        EXPECT_EQ(text(1), "v" + std::to_string(r));
    }
    EXPECT_EQ(next(), -1);
}

TEST_F(Mtw12ReadTest, DamagedObjectStores) {
    Mtw14Builder good;
    good.numeric("x", {1, 2});
    good.text("t", 5, {"ab", "cd"});
    auto with = [&](auto change) {
        Mtw14Builder b = good;
        change(b);
        return b.build();
    };
    struct Case {
        const char *name;
        Bytes bytes;
        int32_t code;
    } cases[] = {
        {"8-byte compressed stream", with([](Mtw14Builder &b) { b.data_stream = Bytes(8, 0); }), -92},
        {"cut compressed stream", with([](Mtw14Builder &b) {
             Bytes d = b.data();
             d.resize(d.size() / 2);
             b.data_stream = d;
         }), -143},
        {"no Compressed storage", with([](Mtw14Builder &b) { b.compressed = false; }), -5},
        {"no Key", with([](Mtw14Builder &b) { b.key = false; }), -6},
        {"empty Key", with([](Mtw14Builder &b) { b.key_bytes.clear(); }), -93},
        {"more columns than objects", with([](Mtw14Builder &b) { b.column_count = 3; }), kMtwColumnCountPastObjects},
        {"fourth block past the stream", with([](Mtw14Builder &b) { b.fourth_block = 1000; }), -103},
        {"fourth block below its head", with([](Mtw14Builder &b) { b.fourth_block = 3; }), -103},
        {"data type 4", with([](Mtw14Builder &b) { b.columns[0].type = 4; }), -192},
        {"text width 0", with([](Mtw14Builder &b) { b.columns[1].width = 0; }), -196},
        {"name past the object", with([](Mtw14Builder &b) { b.columns[0].name_units = 100000; }), -108},
        {"doubles past the object", with([](Mtw14Builder &b) { b.columns[0].count = 1000; }), kMtwDataPastStream},
        {"text size past the object", with([](Mtw14Builder &b) { b.columns[1].text_size = 1 << 20; }), kMtwDataPastStream},
        {"block below its head", with([](Mtw14Builder &b) { b.columns[0].block_length = 8; }), -58},
        {"object missing", with([](Mtw14Builder &b) {
             b.extra_shared.push_back(cfb_stream(u"Object9", {1}));
             b.column_count = 3;
         }), -6},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(open(c.bytes), -1) << c.name;
        EXPECT_EQ(env->transfer.last_module_error, c.code) << c.name << " " << message();
        EXPECT_NE(message().find("new.mtw could not be read, the error code " + std::to_string(c.code)), std::string::npos)
            << c.name << " " << message();
        EXPECT_EQ(env->transfer.input_state, nullptr) << c.name;
    }
}

// A worksheet stream or a column object that ends early fails with the code of the item it
// ended in.
TEST_F(Mtw12ReadTest, CutStreamsAndObjectsNameTheirItem) {
    const std::pair<size_t, int32_t> stream_cuts[] = {{20, -54}, {30, -55}, {33, -56}, {40, -57}, {50, -58},
                                                      {60, -106}, {70, -105}, {80, -104}, {90, -103}, {109, -102}};
    for (const auto &[cut, code] : stream_cuts) {
        Mtw14Builder b;
        b.numeric("x", {1, 2});
        b.worksheet_cut = cut;
        EXPECT_EQ(open(b.build()), -1) << cut;
        EXPECT_EQ(env->transfer.last_module_error, code) << cut << " " << message();
    }
    // Offsets in the object of a numeric column named "x" without label: the name at 28, the
    // label length at 42, the type at 46, the block at 50 (24 bytes), items 9 to 14 from 74, the
    // one byte at 118, the count at 119, the doubles at 123. A text column has one byte more.
    const std::pair<size_t, int32_t> object_cuts[] = {
        {0, -94},    {10, -108},  {29, -108},  {44, -108},  {48, -108},  {54, -109},  {70, -58},  {80, -109},
        {98, -113},  {104, -118}, {108, -117}, {112, -116}, {116, -115}, {118, -60},  {121, -108}, {130, kMtwDataPastStream}};
    for (const auto &[cut, code] : object_cuts) {
        Mtw14Builder b;
        b.numeric("x", {1, 2});
        b.object_cut = cut;
        EXPECT_EQ(open(b.build()), -1) << cut;
        EXPECT_EQ(env->transfer.last_module_error, code) << cut << " " << message();
    }
    Mtw14Builder text;
    text.text("x", 3, {"a"});
    text.object_cut = 118;
    EXPECT_EQ(open(text.build()), -1);
    EXPECT_EQ(env->transfer.last_module_error, -59) << message();
}

TEST_F(Mtw12ReadTest, DamagedEntriesStopTheTransferAtTheirRow) {
    Mtw14Builder b;
    b.text("t", 5, {"ab", "cd"});
    b.columns[0].entry_length = 10;  // below the entry's 16-byte head
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_EQ(next(), -99);
    EXPECT_NE(message().find("variable [t] in row 1"), std::string::npos) << message();
    Mtw14Builder past;
    past.numeric("x", {1});
    past.columns[0].rows = 2;  // a second row the data do not hold
    ASSERT_EQ(open(past.build()), 0) << message();
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(next(), -99);
    EXPECT_NE(message().find("variable [x] in row 2"), std::string::npos) << message();
}

TEST_F(Mtw12ReadTest, ExpansionCeiling) {
    Mtw14Builder b;
    b.numeric("x", std::vector<double>(20000, 1.0));
    mtw_set_expansion_ceiling_for_testing(64 * 1024);
    EXPECT_EQ(open(b.build()), -1);
    EXPECT_EQ(env->transfer.last_module_error, -143);
    mtw_set_expansion_ceiling_for_testing(0);
    ASSERT_EQ(open(b.build()), 0) << message();
    EXPECT_EQ(env->transfer.input_case_count, 20000);
    EXPECT_EQ(mtw_expansion_ceiling(1), uint64_t{64} << 20);
    EXPECT_EQ(mtw_expansion_ceiling(uint64_t{1} << 40), uint64_t{INT32_MAX});
}

// ---- The command ---------------------------------------------------------------------------

TEST(Mtw12Command, ConvertsByTheExtension) {
    TempDir dir;
    Mtw12Builder b13;
    b13.numeric("x", {1.5, 2});
    b13.text("t", 8, {"ab", "cd"});
    Mtw14Builder b16;
    b16.numeric("x", {1.5, 2});
    b16.text("t", 4, {"ab", "c\xC3\xA9"});
    const std::pair<std::string, Bytes> files[] = {{"sheet13.mtw", b13.compound()}, {"sheet16.mtw", b16.build()}};
    for (const auto &[name, data] : files) {
        const std::string in = dir.file(name), out = dir.file(name + ".csv");
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                  static_cast<std::streamsize>(data.size()));
        const std::string command = std::string(KR_TOOL_PATH) + " --force '" + in + "' '" + out + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << name;
        const std::string all = test::read_file(out);
        const std::string second = name == "sheet13.mtw" ? "cd" : "c\xC3\xA9";
        EXPECT_NE(all.find("1.5"), std::string::npos) << all;
        EXPECT_NE(all.find(second), std::string::npos) << name << ": " << all;
    }
    // Texts of versions 12 and 13 are Windows Latin-1 unless the caller names the input encoding.
    const struct {
        const char *option;
        const char *name_and_text;
    } cases[] = {{"", "Zo\xC3\xAB"}, {"-s in-encoding=CP1252 ", "Zo\xC3\xAB"}, {"-s in-encoding=CP437 ", "Zo\xCE\xB4"}};
    for (const auto &c : cases)
        for (const char *tag : {"MTB12   WIN     ", "MTB13   WIN     "}) {
            SCOPED_TRACE(std::string(c.option) + tag);
            Mtw12Builder cp;
            cp.tag = tag;
            cp.text("Zo\xEB", 12, {"Zo\xEB"});
            const Bytes data = cp.compound();
            const std::string in = dir.file("cp1252.mtw"), out = dir.file("cp1252.csv");
            std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char *>(data.data()),
                                                      static_cast<std::streamsize>(data.size()));
            const std::string command =
                std::string(KR_TOOL_PATH) + " --force " + c.option + "'" + in + "' '" + out + "' > /dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            const std::string all = test::read_file(out);
            EXPECT_EQ(all, "\"" + std::string(c.name_and_text) + "\"\r\n\"" + c.name_and_text + "\"\r\n");
        }
}

}  // namespace
}  // namespace kr::test
