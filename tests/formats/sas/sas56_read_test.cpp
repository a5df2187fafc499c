// SAS datasets of versions 5 and 6 read from bytes the builder makes: every layout and header
// shape with its values and missing codes, NAME records over two pages, records after index
// entries, the indexed arrangement, deleted records, rewinding, the hand-off of 7-9 datasets and
// the exact texts of every refusal.
#include "formats/sas/sas56_read.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/sas/sas56_layout.h"
#include "formats/sas/sas7bdat_read.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/sas56_builder.h"
#include "support/sas7bdat_builder.h"

namespace kr {
namespace {

using test::Sas56Builder;
using test::Sas56Missing;

// The fixture reads datasets from memory through the dictionary call and the function pointers it
// installs. One open replaces the one before, so a test can go through many files without a reset
// of its own.
struct Sas56Test : test::MessageEnv {
    // Backs the memory file for as long as a dataset is open. Its contents may be replaced only
    // after the transfer that points into it has been released.
    std::string bytes;
    std::vector<unsigned char> record;

    // The path is more than a label: its extension and the format id take part in choosing the
    // reader, so tests vary them on equal bytes.
    int open(const Sas56Builder &b, const std::string &path = "test.sd2", int id = 20) {
        return open_bytes(b.build(), path, id);
    }
    int open_bytes(std::string file, const std::string &path = "test.sd2", int id = 20) {
        // Releasing comes first, since the file object of the previous open was made on the old
        // contents of bytes, and assigning the new file can free that memory.
        release_transfer(env);
        messages.clear();
        bytes = std::move(file);
        TransferState &t = env->transfer;
        // The pointer is taken after the move, from the member and not from the parameter, which
        // no longer holds the file.
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), path.c_str());
        t.input_format_id = id;
        std::snprintf(t.input_path, sizeof t.input_path, "%s", path.c_str());
        mem_general_arena_create(env);
        // A refusal comes back as -1 and a fatal error as -99. Several texts are checked with one
        // or the other, so the difference counts.
        const int result = guarded(env, -99, [&] { return sas6_read_dict(env); });
        // The record is laid out here and not at the first read, and only when there is a
        // dictionary to lay out.
        if (result == 0) lay_out();
        return result;
    }
    void lay_out() {
        // Selection precedes the layout, which works from the variable list, and the buffer is
        // attached last, when the vector has its final size.
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t size = lay_out_record(env);
        record.assign(static_cast<size_t>(size) + 8, 0);
        env->transfer.record_buffer = record.data();
    }
    int next() {
        std::fill(record.begin(), record.end(), 0);
        // Reads through the pointer the dictionary call stored, so the same helper serves the old
        // layouts and datasets handed over to the 7-9 reader.
        return guarded(env, -99, [&] { return env->transfer.read_record(env); });
    }
    Variable *var(int index) { return var_at(env, index); }
    // Takes eight bytes as a double whatever the column type says. In layout 3 X is typed
    // kTypeFloat and still reads as a double, and numbers stored in three bytes arrive widened.
    double number(int index) {
        double d = 0;
        std::memcpy(&d, record.data() + var(index)->offset, 8);
        return d;
    }
    // Reads up to the first zero byte, which is there because next() clears the buffer before each
    // record.
    std::string text(int index) { return reinterpret_cast<const char *>(record.data() + var(index)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
    // The format id after the open, which may differ from the one passed in, as the reader moves
    // the input to the format it finds.
    int id() const { return env->transfer.input_format_id; }
    // Picks the rewind by the id the input ended up with: 52 for the flat layouts, 38 for datasets
    // of versions 7-9, the paged version 6 reader otherwise. Using the id given to open() would
    // pick the wrong one after a hand-off.
    int restore() {
        const int id = env->transfer.input_format_id;
        return id == 52 ? sas6_restore_position_v5(env) : id == 38 ? sas7_restore_position(env) : sas6_restore_position(env);
    }
};

// Numbers of 8 and 3 bytes, a string, a date, a datetime and a time, with labels and missing values.
Sas56Builder sample(int layout) {
    // Layouts 1 and 2 are the flat ones, opened as format 52; layout 3 is the paged one of format
    // 20.
    Sas56Builder b;
    b.layout = layout;
    // Layout 1 refuses numbers shorter than 8 bytes, so the short column exists in layouts 2 and 3
    // alone.
    const uint32_t small = layout == 1 ? 8 : 3;
    b.column("X", true, 8, "BEST", "The x").column("SMALL", true, small).column("NAME", false, 12, "", "Name");
    b.column("D", true, 8, layout == 3 ? "MMDDYY" : "DATE").column("DT", true, 8, "DATETIME").column("T", true, 8, "TIME");
    // Width and decimals are set for all layouts, but expect_sample checks them for layout 3 only.
    b.columns[0].format_width = 12;
    b.columns[0].format_decimals = 2;
    // Plain values whose results are exact: day 0 becomes 21916, 129600 seconds are a day and a
    // half and become 21917.5, and 43200 seconds become 0.5.
    b.row({1.5, 100.0, std::string("alpha"), 0.0, 129600.0, 43200.0});
    if (layout == 1)
        b.row({-7.0, 2.0, std::string(""), 1.0, 0.0, 3600.0});
    else
        b.row({Sas56Missing{2}, Sas56Missing{27}, std::string(""), Sas56Missing{1}, Sas56Missing{5}, 3600.0});
    // The two blanks at the end of the name are padding that the reader drops, while the one
    // between the letters has to stay. Missing codes stand in the row above for layouts 2 and 3: 1
    // for the plain one, 2 for .A, 5 for .D and 27 for .Z.
    b.row({-2.25e10, 7.0, std::string("a b  "), 22645.0, 0.0, 0.0});
    return b;
}

void expect_sample(Sas56Test &t, int layout, const std::string &where) {
    // Names the case in each failure below. A failed ASSERT leaves just this function, so the
    // calling test goes on with its next case.
    SCOPED_TRACE(where);
    ASSERT_EQ(t.env->transfer.variable_count, 6);
    EXPECT_STREQ(t.var(0)->name, "X");
    // The format of X has two decimals, and in layout 3 that goes with kTypeFloat; the flat
    // layouts report kTypeDouble.
    EXPECT_EQ(t.var(0)->type, layout == 3 ? kTypeFloat : kTypeDouble);
    EXPECT_STREQ(t.var(0)->native_format, "BEST");
    EXPECT_STREQ(t.var(0)->label, "The x");
    EXPECT_EQ(t.var(2)->type, kTypeString);
    EXPECT_EQ(t.var(2)->print_width, 12);
    EXPECT_EQ(t.var(3)->type, kTypeDate);
    EXPECT_EQ(t.var(4)->type, kTypeDateTime);
    EXPECT_EQ(t.var(5)->type, kTypeTime);
    EXPECT_EQ(t.env->transfer.input_case_count, 3);
    if (layout == 3) {
        EXPECT_EQ(t.var(0)->decimals, 2);
        EXPECT_EQ(t.var(0)->column_format_info1, 12);
    }

    // The second pass repeats the checks after a restore, which has to bring back the first record
    // and also clear missing marks left from the second one.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(t.next(), 0) << t.message();
        EXPECT_EQ(t.number(0), 1.5);
        EXPECT_EQ(t.number(1), 100.0);
        EXPECT_EQ(t.text(2), "alpha");
        EXPECT_EQ(t.number(3), 21916.0);
        EXPECT_EQ(t.number(4), 21917.5);
        EXPECT_EQ(t.number(5), 0.5);
        // The marks live on the variables and outlast a record, so in the second pass a stale one
        // would show here.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(t.var(i)->missing_now, kMissingNone) << i;

        ASSERT_EQ(t.next(), 0) << t.message();
        // Layout 1 has ordinary numbers in this row, as its sample carries no coded missing
        // values.
        if (layout == 1) {
            EXPECT_EQ(t.number(0), -7.0);
            EXPECT_EQ(t.number(3), 21917.0);
        } else {
            EXPECT_EQ(t.var(0)->missing_now, 2);   // .A
            EXPECT_EQ(t.var(1)->missing_now, 27);  // .Z in three bytes
            EXPECT_EQ(t.var(3)->missing_now, kMissingSystem);
            EXPECT_EQ(t.var(4)->missing_now, 5);
        }
        EXPECT_EQ(t.text(2), "");
        // 1/24 has no exact binary form, so this comparison allows a few units in the last place
        // where the others demand equality.
        EXPECT_DOUBLE_EQ(t.number(5), 1.0 / 24.0);

        ASSERT_EQ(t.next(), 0) << t.message();
        EXPECT_EQ(t.number(0), -2.25e10);
        // The trailing blanks are gone and the inner one is kept.
        EXPECT_EQ(t.text(2), "a b");
        EXPECT_EQ(t.number(3), 21916.0 + 22645.0);
        // The restore follows an end of data, not a position in the middle, so the end state must
        // be undone as well.
        EXPECT_EQ(t.next(), -1);
        ASSERT_EQ(t.restore(), 0);
    }
}

TEST_F(Sas56Test, FlatLayoutsReadWithTheirValuesAndRewind) {
    // Format 52 stays 52 for both flat layouts, the older one and the one with short numbers and
    // missing codes.
    for (int layout : {1, 2}) {
        ASSERT_EQ(open(sample(layout), "old.ssd", 52), 0) << message();
        EXPECT_EQ(id(), 52);
        expect_sample(*this, layout, "layout " + std::to_string(layout));
        EXPECT_EQ(sas6_close_input(env), 0);
    }
    // Opened as format 20, a flat dataset moves the input to 52.
    ASSERT_EQ(open(sample(2), "old.sd2", 20), 0) << message();
    // The id changes during the dictionary read. Callers that keep the old value would rewind or
    // close with the wrong function, which is why restore() asks the transfer each time.
    EXPECT_EQ(id(), 52);
    EXPECT_TRUE(saw("Info:\tReading SAS IBMPC/DOS dataset"));
}

TEST_F(Sas56Test, EveryHeaderShapeAndPageSizeReads) {
    struct Case {
        Sas56Builder::Shape shape;
        bool big;
        uint32_t page_size;
        const char *path;
        // A null pointer means that the message is not checked. The alpha shape shows why: the
        // same bytes are announced as DEC OSF1 under .ssd01, while the .ssd04 case leaves the text
        // open.
        const char *info;
    };
    const Case cases[] = {
        {Sas56Builder::kPc, false, 8192, "a.sd2", "Info:\tReading SAS WIN/OS2/PCX dataset"},
        {Sas56Builder::kPc, false, 4096, "a.sd2", "Info:\tReading SAS WIN/OS2/PCX dataset"},
        {Sas56Builder::kUnix, true, 8192, "a.ssd01", "Info:\tReading SAS SunOS dataset"},
        // Big-endian 4096 reads 1048576 as a little-endian number and 66,048 lies in the
        // little-endian range: byte 110 decides.
        {Sas56Builder::kUnix, true, 4096, "a.ssd01", "Info:\tReading SAS SunOS dataset"},
        {Sas56Builder::kUnix, true, 66048, "a.ssd01", "Info:\tReading SAS SunOS dataset"},
        {Sas56Builder::kUnix, false, 8192, "a.ssd01", "Info:\tReading SAS SunOS dataset"},
        {Sas56Builder::kAlpha, false, 8192, "a.ssd04", nullptr},
        {Sas56Builder::kAlpha, false, 8192, "a.ssd01", "Info:\tReading SAS DEC OSF1 dataset"},
    };
    for (const Case &c : cases) {
        // Every case holds the same columns and rows, so a difference in the results can come only
        // from header shape, byte order or page size.
        Sas56Builder b = sample(3);
        b.shape = c.shape;
        b.big_endian = c.big;
        b.page_size = c.page_size;
        const std::string where = std::string(c.path) + " " + std::to_string(c.page_size) + (c.big ? " big" : "");
        ASSERT_EQ(open(b, c.path), 0) << where << " " << message();
        // Paged datasets keep the id they were opened with, in contrast to the flat ones.
        EXPECT_EQ(id(), 20);
        if (c.info != nullptr) {
            EXPECT_TRUE(saw(c.info)) << where << all_messages();
        }
        expect_sample(*this, 3, where);
        EXPECT_EQ(sas6_close_input(env), 0);
    }
}

TEST_F(Sas56Test, NameRecordsOverTwoPagesAndRecordsAfterIndexEntries) {
    for (auto shape : {Sas56Builder::kPc, Sas56Builder::kAlpha})
        for (uint8_t alignment : {1, 5, 3})
            for (uint32_t names_on_page1 : {2u, 1000u}) {
                Sas56Builder b = sample(3);
                b.shape = shape;
                // The sample has six columns. With 2 the NAME records split into two and four over
                // two pages; with 1000 they all fit on the first.
                b.names_on_page1 = names_on_page1;
                // Two of the three records share the page with the NAME records and the third goes
                // elsewhere, so the reader has to cross from one kind of page to the other.
                b.rows_on_name_page = 2;
                b.alignment = alignment;
                // The one-byte shifts are tied to particular alignments, so the three values stand
                // for three placements: as expected, the member header later, the names earlier.
                b.member_one_byte_later = alignment == 5;
                b.names_one_byte_earlier = alignment == 3;
                const std::string where = std::to_string(shape) + " align " + std::to_string(alignment) + " names " +
                                          std::to_string(names_on_page1);
                ASSERT_EQ(open(b, shape == Sas56Builder::kAlpha ? "a.ssd04" : "a.sd2"), 0) << where << " " << message();
                expect_sample(*this, 3, where);
            }
}

TEST_F(Sas56Test, IndexedArrangementFindsEachRecordByItsEntry) {
    // Record length 396 on pages of 8192: F = 8164 / 408 = 20 records on the pages after the
    // first data page, which is page 3 (the NAME records take two pages) with E = 10 from entry 5.
    Sas56Builder b;
    b.shape = Sas56Builder::kUnix;
    b.big_endian = true;
    b.indexed = true;
    b.names_on_page1 = 1;
    b.index_first_entry = 5;
    b.index_first_rows = 10;
    // 8 bytes for the number and 388 for the string make the record length of 396 on which the
    // counts in this test rest.
    b.column("N", true).column("S", false, 388);
    // The 45 records spread as 10 on page 3, 20 on page 4 and 15 on page 5, so the first, a full
    // and a partly filled data page are read.
    for (int i = 1; i <= 45; ++i) b.row({double(i), "row " + std::to_string(i)});
    // One flag per record, counted from 0 here and from 1 in the warning.
    b.deleted.assign(45, false);
    b.deleted[11] = true;  // record 12
    const std::string file = b.build();
    // Record 10 is entry 14 of page 3, 11 entry 1 of page 4, 31 entry 1 of page 5.
    const uint32_t h = b.unix_header_length, p = 8192;
    // Index entries are 12 bytes long and begin 16 bytes into the page. The four offset bytes are
    // joined with the high one first, and the casts to uint8_t keep bytes from 128 up from turning
    // negative.
    auto entry_offset = [&](uint32_t page, uint32_t entry) {
        const size_t at = h + (page - 1) * size_t{p} + 16 + 12 * (entry - 1);
        return (uint32_t(uint8_t(file[at])) << 24) | (uint32_t(uint8_t(file[at + 1])) << 16) |
               (uint32_t(uint8_t(file[at + 2])) << 8) | uint8_t(file[at + 3]);
    };
    // Records fill a page from its end while the entries grow from its start. The tenth on page 3
    // lies at 8192 - 3960 = 4232, the first on pages 4 and 5 at 7796. Checking the builder here
    // keeps a mistake in it from looking like one in the reader.
    EXPECT_EQ(entry_offset(3, 14), p - 10 * 396);
    EXPECT_EQ(entry_offset(4, 1), p - 396);
    EXPECT_EQ(entry_offset(5, 1), p - 396);

    ASSERT_EQ(open_bytes(file, "a.ssd01"), 0) << message();
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<int> seen;
        while (next() == 0) {
            seen.push_back(static_cast<int>(number(0)));
            EXPECT_EQ(text(1), "row " + std::to_string(seen.back()));
        }
        // The deleted record is passed over without an empty result, so 44 of the 45 arrive and
        // reading goes on to the end.
        ASSERT_EQ(seen.size(), 44u) << message();
        EXPECT_EQ(seen[9], 10);
        EXPECT_EQ(seen[10], 11);
        // Position 11 holds record 13: the numbering of the records that follow is not shifted by
        // the one left out.
        EXPECT_EQ(seen[11], 13);
        EXPECT_EQ(seen.back(), 45);
        // Messages are cleared by an open and not by a rewind, so in the second pass this line may
        // be satisfied by the warning of the first.
        EXPECT_TRUE(saw("Warning:record[12] was skipped because it was marked as deleted"));
        ASSERT_EQ(restore(), 0);
    }

    // A record too long for one entry per page leaves no room to divide by.
    std::string bad = file;
    // The member header is the last 280 bytes of page 1, and the record length lies 140 bytes into
    // it.
    const size_t member = h + p - 280 + 140;
    // With its 12-byte entry, a record of 8170 bytes needs 8182, but a page has room for 8164. The
    // records per page come to 0, which has to be refused before it is used as a divisor.
    bad[member] = 0, bad[member + 1] = 0, bad[member + 2] = 0x1F, bad[member + 3] = char(0xEA);  // 8170
    EXPECT_EQ(open_bytes(bad, "a.ssd01"), -99);
    EXPECT_EQ(message(), "Index entries do not fit a page - Format error reading SAS file - Version 6.11.00");
}

TEST_F(Sas56Test, DeletedRecordsOfTheFlatLayoutAreSkippedWithAWarning) {
    Sas56Builder b;
    b.layout = 2;
    b.column("N", true, 4).column("S", false, 3);
    for (int i = 1; i <= 5; ++i) b.row({double(i), "r" + std::to_string(i)});
    // The flag sits on the third record, so reading must go on behind a deleted one as well as
    // before it.
    b.deleted = {false, false, true, false, false};
    ASSERT_EQ(open(b, "x.ssd", 52), 0) << message();
    // The case count is taken from the header and includes the deleted record; the number of
    // records delivered is 4.
    EXPECT_EQ(env->transfer.input_case_count, 5);
    std::vector<int> seen;
    while (next() == 0) seen.push_back(static_cast<int>(number(0)));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 5}));
    int warnings = 0;
    // Counts the warnings to make sure that the skip is reported once, which saw() alone could not
    // tell from a repeated message.
    for (const auto &m : messages) warnings += m.text.find("was skipped because") != std::string::npos;
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(saw("Warning:record[3] was skipped because it was marked as deleted"));
}

TEST_F(Sas56Test, VersionFiveSpecialsAndNumbering) {
    Sas56Builder b;
    b.layout = 1;
    // The text in the release field selects the announcement: this one gives "v.5", while "5.16"
    // further down gives "v.5.16".
    b.release = "SASIOV5X";
    b.column("A", true).column("B", true, 8, "DATE");
    // The logical numbers are the reverse of the stored order, which brings a warning for column
    // A.
    b.columns[0].logical_number = 2;
    b.columns[1].logical_number = 1;
    b.row({0.0, 0.0});
    std::string file = b.build();
    // FF FF FF FF FF FF FE FF reads as 0.
    const size_t first = 260 + 2 * 136;
    for (int i = 0; i < 8; ++i) file[first + i] = char(0xFF);
    // The seventh byte makes the pattern; eight bytes of FF alone would be a different value.
    file[first + 6] = char(0xFE);
    ASSERT_EQ(open_bytes(file, "v5.ssd", 52), 0) << message();
    EXPECT_TRUE(saw("Info:\tReading SAS VAX VMS v.5 dataset"));
    EXPECT_TRUE(saw("Warning: physical numbering[1] of column [A] differs from the logical one[2], stored in the file. "
                    "The input dataset can be sorted"));
    ASSERT_EQ(next(), 0);
    // A keeps its place as the first variable and B, a date of 0, comes second as 21916. The
    // warning about the numbering does not reorder the columns.
    EXPECT_EQ(number(0), 0.0);
    EXPECT_EQ(number(1), 21916.0);
    EXPECT_EQ(next(), -1);

    b.release = "5.16";
    ASSERT_EQ(open(b, "v5.ssd", 52), 0) << message();
    EXPECT_TRUE(saw("Info:\tReading SAS VAX VMS v.5.16 dataset"));
}

TEST_F(Sas56Test, FlatLayoutRefusalsCarryTheirSentences) {
    const std::string v5 = "Korrapin could not parse your v.5 SAS VAX VMS dataset";
    struct Case {
        int layout;
        // Type 1 is a number and 2 a string. 3 in layout 1 and 7 in layout 2 are kinds the reader
        // does not take.
        uint16_t type;
        uint32_t width;
        std::string expected;
    };
    const Case cases[] = {
        {1, 1, 4, v5 + ", the width of numberic variable is less than 8 bytes."},
        {1, 2, 201, v5 + ", the width of string variable is more than than 200 bytes."},
        {1, 3, 8, v5 + " since it contaisn unssuported variable."},
        {2, 1, 2, "SAS VAX VMS dataset (x.ssd) \nProcessing the dataset dictionary was stopped because of the error (76)."},
        {2, 2, 0, "SAS VAX VMS dataset (x.ssd) \nProcessing the dataset dictionary was stopped because of the error (77)."},
        {2, 7, 8, "SAS VAX VMS dataset (x.ssd) \nProcessing the dataset dictionary was stopped because of the error (74)."},
    };
    for (const Case &c : cases) {
        Sas56Builder b;
        b.layout = c.layout;
        b.column("A", true, c.width);
        // The builder derives a type from the numeric flag, so the wanted one is written over it
        // afterwards, while the width stays as given.
        b.columns[0].type = c.type;
        b.row({1.0});
        EXPECT_EQ(open(b, "x.ssd", 52), -1);
        // Just the beginning is compared, since the message may go on with text that this test
        // does not fix.
        EXPECT_EQ(message().substr(0, c.expected.size()), c.expected) << c.layout << " " << c.type;
    }
    // A version 5 header whose counts are zero is an error, not an empty dictionary.
    Sas56Builder empty;
    empty.layout = 1;
    empty.column("A", true);
    EXPECT_EQ(open(empty, "x.ssd", 52), -1);
    EXPECT_EQ(message(), "SAS VAX VMS dataset (x.ssd) \nProcessing the dataset dictionary was stopped because of the error (13).");
    // A header of unknown structure, opened as format 20.
    std::string file = sample(1).build();
    // Four bytes of an otherwise good version 5 header are replaced, which is enough for the
    // structure to be unknown.
    std::memcpy(file.data() + 64, "TAPE", 4);
    EXPECT_EQ(open_bytes(file, "x.sd2", 20), -1);
    // The id has already moved to 52 when the refusal comes, so after a failed open it may differ
    // from the one asked for.
    EXPECT_EQ(id(), 52);
    EXPECT_EQ(message().rfind(v5 + ", because it uses unknown internal structure.", 0), 0u) << message();
}

TEST_F(Sas56Test, RecognitionAndLayoutThreeRefusals) {
    const std::string support = sas56::kSupportAddress;
    // Three ways to fail on bytes that are no dataset: 300 bytes have a wrong signature, 100 are
    // too few for the header, and under the extension sas7bdat the signature is blamed with -1 and
    // a sentence of its own.
    EXPECT_EQ(open_bytes(std::string(300, 'z'), "x.sd2"), -99);
    EXPECT_EQ(message(), "Not a SAS Version 6.x file");
    EXPECT_EQ(open_bytes(std::string(100, 'z'), "x.sd2"), -99);
    EXPECT_EQ(message(), "error reading file");
    EXPECT_EQ(open_bytes(std::string(300, 'z'), "x.sas7bdat"), -1);
    EXPECT_EQ(message(), "Filename extension indicates that you are reading SAS V7-9 file, but the file signature is wrong.");

    Sas56Builder old = sample(3);
    // The first release taken is 6.03, so 6.02 lies just below the limit.
    old.release = "6.02";
    EXPECT_EQ(open(old), -99);
    EXPECT_EQ(message(), "Wrong Version -- SAS versions older than 6.03 are not supported\n");

    const std::string good = sample(3).build();
    struct Patch {
        size_t at;
        std::string bytes;
        std::string expected;
    };
    // The header takes 256 bytes and page 1 8192, and the member header is the last 280 of that
    // page: it starts at byte 8168. The NAME record patched below lies in the 112 bytes before it.
    const uint32_t member = 256 + 8192 - 280;
    // The offsets hit one field at a time: the variable count at 8 and the record length at 140
    // become 0, and "CHAR" at 232 marks compression. The last patch puts a column at position 64,
    // though the six widths add up to 47 bytes.
    const Patch patches[] = {
        // The shape disagrees with the host: a Unix-shape header length, a page size read in
        // the other byte order.
        {112, std::string("\x01", 1),
         "Error:\tThe input file x.sd2 is either not a valid SAS v.6.X dataset or its format has not been recognized "
         "(1). Please contact " + support + " for further support."},
        {92, std::string("\x00\x00\x20\x00", 4),
         "Error:\tThe input file x.sd2 is either not a valid SAS v.6.X dataset or its format has not been recognized "
         "(2). Please contact " + support + " for further support."},
        {member, "XOEX", "No XOEH - Format error reading SAS file - Version 6.08.04 WIN_NT"},
        {member + 8, std::string("\0\0\0\0", 4), "No Variables - Format error reading SAS file - Version 6.08.04 WIN_NT"},
        {member + 140, std::string("\0\0\0\0", 4), "Record length < 1 - Format error reading SAS file - Version 6.08.04 WIN_NT"},
        {member + 232, "CHAR", "Compressed SAS files are not supported"},
        {member - 112, "NAMX", "Cannot find name string - Format error reading SAS file - Version 6.08.04 WIN_NT"},
        {member - 112 + 68, std::string("\x40\x00", 2),
         "Variable outside the record - Format error reading SAS file - Version 6.08.04 WIN_NT"},
    };
    for (const Patch &p : patches) {
        std::string file = good;
        // The replacement has the length of what it replaces, so the rest of the file keeps its
        // offsets.
        file.replace(p.at, p.bytes.size(), p.bytes);
        const int rc = open_bytes(file, "x.sd2");
        // Some of these refusals are fatal and give -99, others return -1. The test accepts both
        // and tells them apart by the text.
        EXPECT_LT(rc, 0) << p.expected;
        EXPECT_EQ(message(), p.expected);
        if (p.at == 112) {
            // The "not recognized" refusal is sent to the log as well as stored as the message of
            // the transfer.
            EXPECT_TRUE(saw(p.expected));
        }
    }
    // Under a DEC Unix name the host tests and their checks are left out.
    std::string renamed = good;
    // The host name is overwritten with eight bytes, the last a blank, so the field keeps its
    // size. The rest of the file is unchanged and must read as before.
    renamed.replace(16, 8, "UNKNOWN ");
    ASSERT_EQ(open_bytes(renamed, "x.ssd04"), 0) << message();
    expect_sample(*this, 3, "ssd04 without host");
}

TEST_F(Sas56Test, DamagedRecordsEndTheTransferWithAnError) {
    const std::string support = sas56::kSupportAddress;
    // A control character inside a string.
    Sas56Builder b = sample(3);
    // The third record carries the control character, so the two before it must still be delivered
    // and the fault appears at the record that holds it.
    std::get<std::string>(b.rows[2][2]) = "a\x07z";
    ASSERT_EQ(open(b, "x.sd2"), 0);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(next(), -2);
    EXPECT_EQ(message(), "Error:\tThe input file [x.sd2] is either truncated or physically damaged. Please contact " +
                             support + " for further support");
    // Bytes from 128 up are text.
    std::get<std::string>(b.rows[2][2]) = "caf\xE9";
    ASSERT_EQ(open(b, "x.sd2"), 0);
    // Two good records are passed over to reach the changed one.
    next(), next();
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(text(2), "caf\xE9");

    // Pages that end before the stated number of records, in each layout.
    for (int layout : {1, 2, 3}) {
        Sas56Builder more = sample(layout);
        // The header promises five records and three are there. The reader has to notice that the
        // pages run out and must not report a regular end with -1.
        more.stated_records = 5;
        const int opened = open(more, "x.ssd", layout == 3 ? 20 : 52);
        ASSERT_EQ(opened, 0) << layout << message();
        int rc = 0, n = 0;
        while ((rc = next()) == 0) ++n;
        // The three records are delivered before the error, which then names both numbers, the
        // last one read and the one stated.
        EXPECT_EQ(n, 3) << layout;
        EXPECT_EQ(rc, -2) << layout;
        EXPECT_NE(message().find("ended after record 3 of 5."), std::string::npos) << layout << " " << message();
    }
}

TEST_F(Sas56Test, VersionSevenToNineDatasetsGoToTheirReader) {
    test::Sas7Builder b;
    b.column("x", true).column("s", false, 4);
    b.row({2.5, std::string("abc")});
    for (const char *path : {"x.sd2", "x.ssd"}) {
        ASSERT_EQ(open_bytes(b.build(), path, 20), 0) << message();
        // Both extensions lead to format 38, so the contents decide and not the name or the id
        // passed in.
        EXPECT_EQ(id(), 38);
        // Works without a change in the helper, because the dictionary call has installed the read
        // function of the other reader.
        ASSERT_EQ(next(), 0) << message();
        EXPECT_EQ(number(0), 2.5);
        EXPECT_EQ(text(1), "abc");
        EXPECT_EQ(next(), -1);
        // The input now belongs to the 7-9 reader and is closed by its function, not by
        // sas6_close_input.
        sas7_close_input(env);
    }
}

// A file haven wrote, under the names of the old formats, through the library's exports.
TEST(Sas56Files, HavenDatasetUnderOldNamesReadsAsVersionSevenToNine) {
    const std::string bytes = test::read_file(KR_TEST_DATA_DIR "/sas7bdat/haven.sas7bdat");
    ASSERT_FALSE(bytes.empty());
    const std::string dir = testing::TempDir();
    for (const char *name : {"haven.sd2", "haven.ssd"}) {
        // The directory is shared and not emptied by the framework, so the copy is removed at the
        // end of the loop.
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
        // The id follows the extension, 20 for sd2 and 52 for ssd, so the hand-off is tested from
        // both formats.
        ASSERT_EQ(KR_OpenInputFile(h, std::string(name).ends_with("sd2") ? 20 : 52, path.c_str()), 0);
        EXPECT_EQ(KR_ReadDict(h), 6) << KR_GetErrorMsg(h);
        // The exports work with a handle; the lookup gives the environment behind it, whose
        // variables and buffer are examined directly.
        Environment *e = env_lookup(h);
        EXPECT_EQ(e->transfer.input_format_id, 38);
        EXPECT_STREQ(var_at(e, 0)->label, "Identifier");
        // Columns are selected before KR_InitReadOnly, which prepares the reading of records.
        for (Variable *v = e->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
        ASSERT_EQ(KR_InitReadOnly(h), 0);
        int n = 0;
        while (KR_ReadRecord(h) == 0) ++n;
        EXPECT_EQ(n, 5);
        EXPECT_EQ(KR_RestorePosn(h), 0);
        // After the rewind the first record must come again, which the identifier 1 confirms.
        EXPECT_EQ(KR_ReadRecord(h), 0);
        double id = 0;
        std::memcpy(&id, e->transfer.record_buffer + var_at(e, 0)->offset, 8);
        EXPECT_EQ(id, 1.0);
        KR_CloseFiles(h);
        KR_CloseEnvironment(h);
        std::remove(path.c_str());
    }
}

}  // namespace
}  // namespace kr

namespace kr {
namespace {

// Through the exports: every layout read, rewound and read again, one of them as the nested
// read of a user-format import (id 129) in a second environment while the first input is open.
TEST(Sas56Files, EveryLayoutThroughTheExportsRewindsAndNests) {
    // The files are built from the same sample, so one set of expected values serves all layouts.
    // What differs is the format id and the way records are stored.
    const std::string dir = testing::TempDir();
    struct Case {
        const char *name;
        int id;
        Sas56Builder builder;
    };
    std::vector<Case> cases;
    cases.push_back({"v5.ssd", 52, sample(1)});
    cases.push_back({"v603.ssd", 52, sample(2)});
    cases.push_back({"pc.sd2", 20, sample(3)});
    Sas56Builder indexed = sample(3);
    indexed.shape = Sas56Builder::kUnix;
    indexed.indexed = true;
    // Two of the three records lie on the first data page and the third on the next, so the
    // indexed reading has to change pages.
    indexed.index_first_rows = 2;
    // Here the file is opened under id 129 and not 20, the way a nested import does it.
    cases.push_back({"indexed.ssd01", 129, indexed});
    Sas56Builder alpha = sample(3);
    alpha.shape = Sas56Builder::kAlpha;
    cases.push_back({"alpha.ssd04", 20, alpha});

    // The first input stays open while each case is read in an environment of its own.
    const std::string outer_path = dir + "/outer.sd2";
    std::ofstream(outer_path, std::ios::binary) << sample(3).build();
    const int outer = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
    ASSERT_EQ(KR_OpenInputFile(outer, 20, outer_path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(outer), 6) << KR_GetErrorMsg(outer);
    for (Variable *v = env_lookup(outer)->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
    ASSERT_EQ(KR_InitReadOnly(outer), 0);
    // One record is read before the other files are opened, which puts the outer input in the
    // middle of its data. A reader keeping its state outside the environment would lose that
    // place.
    ASSERT_EQ(KR_ReadRecord(outer), 0);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.builder.build();
        const int h = KR_OpenEnvironmentEx(KR_ENV_LOAD_OPTION_DEFAULTS | KR_ENV_APPLY_OPTIONS);
        // Each case has an environment of its own, so two inputs are open at this point and
        // neither may touch the position of the other.
        ASSERT_EQ(KR_OpenInputFile(h, c.id, path.c_str()), 0);
        ASSERT_EQ(KR_ReadDict(h), 6) << KR_GetErrorMsg(h);
        Environment *e = env_lookup(h);
        for (Variable *v = e->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
        ASSERT_EQ(KR_InitReadOnly(h), 0);
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<double> first;
            while (KR_ReadRecord(h) == 0) {
                double x = 0;
                std::memcpy(&x, e->transfer.record_buffer + var_at(e, 0)->offset, 8);
                // A missing X is entered as -1, because the number in the buffer means nothing
                // then. The second record is missing in layouts 2 and 3 and -7 in layout 1, so
                // only the first and third are compared.
                first.push_back(var_at(e, 0)->missing_now == 0 ? x : -1);
            }
            ASSERT_EQ(first.size(), 3u) << pass << " " << KR_GetErrorMsg(h);
            EXPECT_EQ(first[0], 1.5);
            EXPECT_EQ(first[2], -2.25e10);
            // Runs after both passes, so a rewind is also tried on an input that has been rewound
            // before.
            ASSERT_EQ(KR_RestorePosn(h), 0) << KR_GetErrorMsg(h);
        }
        KR_CloseFiles(h);
        KR_CloseEnvironment(h);
    }
    // The outer input goes on where it was.
    ASSERT_EQ(KR_ReadRecord(outer), 0);
    // The second record has X missing with code 2, while the first has 1.5 and no mark. The value
    // shows that the outer input went on to its second record and was neither rewound nor moved by
    // the reads in between.
    EXPECT_EQ(env_lookup(outer)->transfer.variables->missing_now, 2);
    KR_CloseFiles(outer);
    KR_CloseEnvironment(outer);
}

}  // namespace
}  // namespace kr
