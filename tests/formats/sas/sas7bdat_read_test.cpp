/*
 * Checks the reader of SAS datasets from the raw file bytes up to the public interface.
 * Sas7Builder makes a file image in memory, sometimes with bytes changed or cut off; the fixture
 * opens it, lays out the record and then fetches rows one at a time. The order matters: the
 * dictionary has to be read before the record can be laid out, and the record buffer must be in
 * place before a row is read. Different platforms and layouts are held against one shared sample,
 * so they must give the same values. Missing-value tags and the two decompressors are also tested
 * directly, without a file.
 */
#include "formats/sas/sas7bdat_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/sas/sas7bdat_decompress.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/sas7bdat_builder.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::Sas7Builder;
using test::Sas7Missing;

// Keeps the memory behind the open dataset. The file image and the record buffer are handed to the
// environment as bare pointers, so neither member may be resized or replaced while rows are read.
struct Sas7Test : test::MessageEnv {
    std::string bytes;
    std::vector<unsigned char> record;

    int open(const Sas7Builder &b) { return open_bytes(b.build()); }
    // Returns 0 with the record laid out, -1 when the reader refuses the file, and -99 when it
    // stops with a fatal error that guarded catches.
    int open_bytes(std::string file) {
        // The earlier transfer is released before bytes is replaced, since its input file was
        // opened over the old image.
        release_transfer(env);
        bytes = std::move(file);
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "test.sas7bdat");
        t.input_format_id = 38;
        // This name appears in the error texts that the tests compare.
        std::strcpy(t.input_path, "test.sas7bdat");
        mem_general_arena_create(env);
        const int result = guarded(env, -99, [&] { return sas7_read_dict(env); });
        if (result == 0) lay_out();
        return result;
    }
    // Marks every variable as selected and lets lay_out_record give out the offsets at which
    // number() and text() later read.
    void lay_out() {
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t size = lay_out_record(env);
        // The eight spare bytes are zeros, so text() meets a terminator even if a string runs to
        // the end of the record.
        record.assign(static_cast<size_t>(size) + 8, 0);
        // Set after assign, which may move the vector's storage.
        env->transfer.record_buffer = record.data();
    }
    // Gives 0 for a row, -1 at the end of the data, -2 for a failed read and -99 for a fatal
    // error. The record is zeroed first, so no value of the previous row can pass for a new one.
    int next() {
        std::fill(record.begin(), record.end(), 0);
        return guarded(env, -99, [&] { return sas7_read_record(env); });
    }
    Variable *var(int index) { return var_at(env, index); }
    // Reads a full double whatever the column's stored width, because the reader widens a 3-byte
    // number to 8 bytes. memcpy works at any alignment of the offset.
    double number(int index) {
        double d = 0;
        std::memcpy(&d, record.data() + var(index)->offset, 8);
        return d;
    }
    std::string text(int index) { return reinterpret_cast<const char *>(record.data() + var(index)->offset); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
    // Compares the whole text, so the expected string needs the prefix and the tab as well.
    bool saw(const std::string &t) const {
        for (const auto &m : messages)
            if (m.text == t) return true;
        return false;
    }
};

// One dataset of every kind of column: numbers (8 and 3 bytes), a string, a date, a datetime
// and a time, with labels, formats and missing values of each kind.
Sas7Builder sample(int platform) {
    Sas7Builder b;
    b.platform = platform;
    b.dataset_label = "Sample data";
    b.column("x", true, 8, "BEST", "The x").column("small", true, 3).column("name", false, 12, "$CHAR", "Name");
    b.column("d", true, 8, "DATE").column("dt", true, 8, "DATETIME").column("t", true, 8, "TIME");
    // Only the first column states a width and decimals; expect_sample checks that a column
    // without a format gets kDecimalsNone.
    b.columns[0].format_width = 12;
    b.columns[0].format_decimals = 2;
    // Dates are stored as days since 1 January 1960, datetimes as seconds since then, and times as
    // seconds. 129600 seconds are 1.5 days and 43200 are half a day.
    b.row({1.5, 100.0, std::string("alpha"), 0.0, 129600.0, 43200.0});
    // Missing codes are 1 for the plain missing value, 2 for .A up to 27 for .Z, and 29 for "._".
    b.row({Sas7Missing{2}, Sas7Missing{27}, std::string(""), Sas7Missing{1}, Sas7Missing{29}, -3600.0});
    b.row({-2.25e10, 7.0, std::string("a b  "), 22645.0, 0.0, 0.0});
    return b;
}

// Reads all three rows, so it needs a freshly opened dataset. A failed ASSERT leaves only this
// function, and the calling test goes on. The text in where also picks the expected value for
// platform 6, so its wording matters.
void expect_sample(Sas7Test &t, const std::string &where) {
    SCOPED_TRACE(where);
    ASSERT_EQ(t.env->transfer.variable_count, 6);
    EXPECT_STREQ(t.var(0)->name, "x");
    EXPECT_EQ(t.var(0)->type, kTypeFloat);
    EXPECT_STREQ(t.var(0)->native_format, "BEST");
    EXPECT_EQ(t.var(0)->decimals, 2);
    EXPECT_EQ(t.var(0)->column_format_info1, 12);
    EXPECT_EQ(t.var(0)->column_format_info2, 2);
    EXPECT_STREQ(t.var(0)->label, "The x");
    EXPECT_EQ(t.var(1)->decimals, kDecimalsNone);  // no format stated
    EXPECT_EQ(t.var(2)->type, kTypeString);
    EXPECT_EQ(t.var(2)->print_width, 12);
    EXPECT_EQ(t.var(3)->type, kTypeDate);
    EXPECT_EQ(t.var(4)->type, kTypeDateTime);
    EXPECT_EQ(t.var(5)->type, kTypeTime);
    EXPECT_STREQ(t.env->transfer.file_label, "Sample data");
    EXPECT_EQ(t.env->transfer.input_case_count, 3);

    ASSERT_EQ(t.next(), 0) << t.message();
    EXPECT_EQ(t.number(0), 1.5);
    EXPECT_EQ(t.number(1), 100.0);
    EXPECT_EQ(t.text(2), "alpha");
    // Dates come out as days since 30 December 1899, where 1 January 1960 is day 21916. The
    // datetime becomes 21916 + 129600 / 86400 = 21917.5, and the time 43200 / 86400 = 0.5.
    EXPECT_EQ(t.number(3), 21916.0);
    EXPECT_EQ(t.number(4), 21917.5);
    EXPECT_EQ(t.number(5), 0.5);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t.var(i)->missing_now, kMissingNone) << i;

    ASSERT_EQ(t.next(), 0) << t.message();
    EXPECT_EQ(t.var(0)->missing_now, 2);   // .A
    EXPECT_EQ(t.var(1)->missing_now, 27);  // .Z in three bytes
    EXPECT_EQ(t.var(2)->missing_now, kMissingSystem);  // an empty string
    EXPECT_EQ(t.var(3)->missing_now, kMissingSystem);
    // MVS files know no "._".
    EXPECT_EQ(t.var(4)->missing_now, where == "platform 6" ? kMissingSystem : kMissingUnderscore);
    EXPECT_DOUBLE_EQ(t.number(5), -1.0 / 24.0);  // a time is elapsed time: -1 h stays negative

    ASSERT_EQ(t.next(), 0) << t.message();
    EXPECT_EQ(t.number(0), -2.25e10);
    // Blanks at the end are cut as padding, while the one inside stays.
    EXPECT_EQ(t.text(2), "a b");
    EXPECT_EQ(t.number(3), 21916.0 + 22645.0);
    EXPECT_EQ(t.next(), -1);
}

TEST_F(Sas7Test, EveryPlatformReadsTheSameDataset) {
    for (int platform = 1; platform <= 10; ++platform) {
        ASSERT_EQ(open(sample(platform)), 0) << platform << " " << message();
        expect_sample(*this, "platform " + std::to_string(platform));
        sas7_close_input(env);
    }
}

TEST_F(Sas7Test, FilesOfOtherWritersReadInEveryLayout) {
    // With platform 0 the builder takes the word width and the byte order from the two unlisted
    // fields, which gives four layouts to read.
    for (int width : {4, 8})
        for (bool big : {false, true}) {
            Sas7Builder b = sample(0);
            b.unlisted_width = width;
            b.unlisted_big_endian = big;
            b.first_page_zero = true;
            ASSERT_EQ(open(b), 0) << width << big << " " << message();
            expect_sample(*this, "width " + std::to_string(width) + (big ? " big" : " little"));
            sas7_close_input(env);
        }
}

TEST_F(Sas7Test, CompressedRowsInBothMethodsWithDeletedRows) {
    // Method 1 is RLE and method 2 is RDC, as the messages checked below say.
    for (int method : {1, 2})
        for (int platform : {0, 3, 9}) {
            Sas7Builder b;
            b.platform = platform;
            b.first_page_zero = platform == 0;
            b.compression = method;
            b.column("n", true).column("s", false, 40);
            // The number at the end of each text tells the rows apart. The runs of blanks,
            // including the padding up to 40 bytes, are what the compression shortens.
            for (int i = 0; i < 300; ++i) b.row({double(i), std::string(i % 3 == 0 ? "" : "text with    blanks ") + std::to_string(i)});
            b.deleted.assign(300, false);
            // The first row, one inside and the last row are deleted, so skipping is tested at
            // both ends of the data.
            b.deleted[0] = b.deleted[7] = b.deleted[299] = true;
            ASSERT_EQ(open(b), 0) << message();
            EXPECT_EQ(sas7_compression_kind(env), method);
            EXPECT_TRUE(saw(method == 1 ? "Info:\tThe input SAS dataset uses RLE compression."
                                        : "Info:\tThe input SAS dataset uses RDC compression."));
            EXPECT_TRUE(saw("Info:\tThe input SAS dataset contains 300 physical records but 3 are marked as deleted "
                            "and will be excluded from the transfer."));
            std::vector<int> seen;
            // The value of n is the row's original number, so the list shows which rows were left
            // out.
            while (next() == 0) {
                seen.push_back(static_cast<int>(number(0)));
                const int i = seen.back();
                EXPECT_EQ(text(1), (i % 3 == 0 ? "" : "text with    blanks ") + std::to_string(i));
            }
            ASSERT_EQ(seen.size(), 297u) << method << " " << platform << " " << message();
            EXPECT_EQ(seen.front(), 1);
            // Rows 1 to 6 take places 0 to 5; with row 7 deleted, place 6 holds row 8.
            EXPECT_EQ(seen[6], 8);
            EXPECT_EQ(seen.back(), 298);
            sas7_close_input(env);
        }
}

TEST_F(Sas7Test, DeletionBitmapsOnDataAndMixPages) {
    // With 5, the first five rows lie on the mix page together with the subheaders; with 0, the
    // rows are on data pages alone.
    for (uint32_t mix : {0u, 5u}) {
        Sas7Builder b;
        b.platform = 1;
        b.mix_rows = mix;
        b.column("n", true).column("s", false, 5);
        for (int i = 0; i < 200; ++i) b.row({double(i), std::string("r") + std::to_string(i)});
        b.deleted.assign(200, false);
        // With five mix rows, rows 1 and 4 are deleted on the mix page and the others on data
        // pages. The kept rows begin 0, 2, 3, 5, hence the values expected at places 1 and 3.
        for (int i : {1, 4, 9, 100, 199}) b.deleted[i] = true;
        ASSERT_EQ(open(b), 0) << message();
        std::vector<int> seen;
        while (next() == 0) seen.push_back(static_cast<int>(number(0)));
        ASSERT_EQ(seen.size(), 195u) << mix << " " << message();
        EXPECT_EQ(seen[0], 0);
        EXPECT_EQ(seen[1], 2);
        EXPECT_EQ(seen[3], 5);
        EXPECT_EQ(seen.back(), 198);
        sas7_close_input(env);
    }
}

TEST_F(Sas7Test, MixPageRowsWithoutFlagStartOnAMultipleOfEight) {
    // 32-bit layout with 6 subheaders: the pointers end at 24 + 6 * 12 = 96 (a multiple of 8), with
    // the rows of a mix page right behind them; with 5 + 3 columns the end is 24 + 11 * 12 = 156,
    // and the rows start at 160.
    for (int columns : {1, 6}) {
        Sas7Builder b;
        b.platform = 1;
        b.mix_rows = 3;
        for (int k = 0; k < columns; ++k) b.column("c" + std::to_string(k), true);
        // All cells of a row hold the same number, so the check needs no column arithmetic. A
        // start 4 bytes too early, at 156 instead of 160, would still show, because each value
        // would be joined from halves of two doubles.
        for (int i = 0; i < 3; ++i) b.row(std::vector<test::Sas7Value>(columns, double(i + 10)));
        ASSERT_EQ(open(b), 0) << message();
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(next(), 0) << message();
            EXPECT_EQ(number(columns - 1), i + 10);
        }
        EXPECT_EQ(next(), -1);
        sas7_close_input(env);
    }
}

TEST_F(Sas7Test, RestartsAfterTheLastRowAndOnRestore) {
    ASSERT_EQ(open(sample(7)), 0);
    ASSERT_EQ(next(), 0);
    ASSERT_EQ(next(), 0);
    // Restoring goes back to the first row, not to the place where reading stood.
    EXPECT_EQ(sas7_restore_position(env), 0);
    ASSERT_EQ(next(), 0);
    EXPECT_EQ(number(0), 1.5);
    ASSERT_EQ(next(), 0);
    ASSERT_EQ(next(), 0);
    // The end is reported by a single -1, after which reading begins anew. A loop must therefore
    // stop at the first nonzero result, or it reads the data a second time.
    EXPECT_EQ(next(), -1);  // once
    ASSERT_EQ(next(), 0);   // then the first row again
    EXPECT_EQ(number(0), 1.5);
}

TEST_F(Sas7Test, DataTracesOnlyWhenAsked) {
    ASSERT_EQ(open(sample(1)), 0);
    // The two top bits of this word switch the Data messages; here every other bit is set and
    // these two are clear.
    env->info_categories[2] = ~0xC0000000u;
    ASSERT_EQ(next(), 0);
    // With a start position of 0, rfind can match only at the beginning, so this asks whether the
    // text starts with "Data:".
    for (const auto &m : messages) EXPECT_NE(m.text.rfind("Data:", 0), 0u) << m.text;
    env->info_categories[2] |= 0xC0000000u;
    messages.clear();
    ASSERT_EQ(next(), 0);
    // The row read without traces counts too, so the first traced record is number 2.
    EXPECT_TRUE(saw("Data:\t< Current record: > [2]"));
    EXPECT_TRUE(saw("Data:\t<x> [1]: <.> = <The x>"));
    // The trace shows the stored value, -3600 seconds, and not the -1/24 day that goes into the
    // record. A column without a label prints NULL, and column numbers start at 1.
    EXPECT_TRUE(saw("Data:\t<t> [6]: <-003.600000E+03> = <NULL>"));
    ASSERT_EQ(next(), 0);
    EXPECT_TRUE(saw("Data:\t<name> [3]: <a b> = <Name>"));
}

TEST_F(Sas7Test, DictionaryErrorsWithTheirSentences) {
    {
        Sas7Builder b = sample(9);
        b.password = true;
        EXPECT_EQ(open(b), -1);
        EXPECT_NE(message().find("The SAS dataset test.sas7bdat is password protected and cannot be opened in "
                                 "Korrapin.\nPlease remove the password using SAS and repeat the failed transfer."),
                  std::string::npos)
            << message();
    }
    {
        Sas7Builder b = sample(7);
        // Platform 7 states no page count, so the size itself has to come out as the header plus
        // whole pages.
        b.trailing_bytes = "x";  // not a whole number of pages
        EXPECT_EQ(open(b), -1);
        EXPECT_NE(message().find("The SAS dataset test.sas7bdat is either longer or shorter than it should be."),
                  std::string::npos)
            << message();
    }
    {
        Sas7Builder b = sample(7);
        // Only the type text differs from a readable sample, so error 12 comes from this field.
        b.file_type = "VIEW    ";
        EXPECT_EQ(open(b), -1);
        EXPECT_NE(message().find("SAS dataset (test.sas7bdat) \nProcessing sas dataset dictionary was stopped because "
                                 "of the error (12)."),
                  std::string::npos)
            << message();
    }
    {
        // 500 bytes do not even fill the 1024-byte header, so reading fails before any page is
        // reached.
        EXPECT_EQ(open_bytes(sample(7).build().substr(0, 500)), -1);  // a header cut short
        EXPECT_NE(message().find("error (10)"), std::string::npos) << message();
    }
}

TEST_F(Sas7Test, WindowsFilesLongerThanTheirPagesWarn) {
    // The header counts the pages on WINDOWS_32 and WINDOWS_64; other platforms have no count.
    for (int platform : {1, 9, 7}) {
        Sas7Builder b = sample(platform);
        // Counted on an image without the extra bytes, because the warning has to name the pages
        // the header states.
        const size_t pages = (b.build().size() - 1024) / 4096;
        b.trailing_bytes = std::string(4096 + 10, '\0');  // one whole page more and a cut one
        messages.clear();
        const int result = open(b);
        if (platform == 7) {
            // With no count to compare against, the surplus cannot be told from damage, and the
            // file is refused instead of drawing a warning.
            EXPECT_EQ(result, -1);
            continue;
        }
        ASSERT_EQ(result, 0) << message();
        EXPECT_TRUE(saw("Warning:According to the file header information, the file should contain " +
                        std::to_string(pages) + " pages but it's longer than needed."));
        // The surplus page adds nothing: the sample still ends after its three rows.
        expect_sample(*this, "longer");
        sas7_close_input(env);
        b.stated_page_count = 5;  // more than the file holds
        EXPECT_EQ(open(b), -1);
    }
}

TEST_F(Sas7Test, UnpairedCompressionBytesAreRefused) {
    Sas7Builder b = sample(7);
    b.compression = 1;
    std::string file = b.build();
    // The first row pointer of page 2 (64-bit layout: pointers from 40, the byte at 16) gets the
    // bits 0 and 1, which no pointer with bits 1 and 2 pairs.
    file[1024 + 4096 + 40 + 16] = 3;
    EXPECT_EQ(open_bytes(file), -1);
    EXPECT_NE(message().find("error (84)"), std::string::npos) << message();
}

TEST_F(Sas7Test, UnknownCompressionIsFatal) {
    Sas7Builder b = sample(7);
    b.compression = 1;
    b.compression_name = "SASYZCRX";
    // The result is -99 and not -1 because this error leaves the reader by the fatal path that
    // guarded catches.
    EXPECT_EQ(open(b), -99);
    EXPECT_EQ(message(), "Type of compression has not been identified correctly: test.sas7bdat");
}

TEST_F(Sas7Test, CutFilesFailWithTheRowWhereTheDataEnded) {
    Sas7Builder b;
    b.platform = 7;
    b.column("n", true);
    for (int i = 0; i < 1000; ++i) b.row({double(i)});
    std::string file = b.build();
    // The header counts 1000 rows; drop the last data page and restate the size.
    ASSERT_EQ(open_bytes(file.substr(0, file.size() - 4096)), 0) << message();
    int rows = 0, result = 0;
    while ((result = next()) == 0) ++rows;
    // -2 tells data that broke off from the -1 of a normal end. By then rows holds the number of
    // rows delivered, which the message has to repeat.
    EXPECT_EQ(result, -2);
    EXPECT_LT(rows, 1000);
    EXPECT_NE(message().find("Reading records from the dataset was stopped because of the error (53)."),
              std::string::npos)
        << message();
    EXPECT_NE(message().find("The data of test.sas7bdat ended after row " + std::to_string(rows) + " of 1000."),
              std::string::npos)
        << message();
}

TEST_F(Sas7Test, PagesTooSmallForTheirHeaderAreRefused) {
    std::string file = sample(4).build();  // a1 = 0: the page size at 200
    file[200] = 2;  // little-endian: 2 bytes
    file[201] = file[202] = file[203] = 0;
    EXPECT_EQ(open_bytes(file), -1);
    EXPECT_NE(message().find("error (13)"), std::string::npos) << message();
}

TEST_F(Sas7Test, ColumnsOutsideTheRowAreRefused) {
    Sas7Builder b;
    b.platform = 7;
    b.column("wide", true, 9);  // numbers are 1 to 8 bytes
    b.row({0.0});
    // The width is checked with the dictionary, so no row with a 9-byte number is ever decoded
    // into the 8 bytes of a double.
    EXPECT_EQ(open(b), -1);
    EXPECT_NE(message().find("error (90)"), std::string::npos) << message();
}

TEST(Sas7Missing, TagsOfEveryFamily) {
    struct Case {
        // The tag is a complement. In family 0, 255 - 0xBE = 0x41 is 'A' and gives code 2. Family
        // 1 uses EBCDIC letters: 0xD1 is J, the tenth, and gives 11. In family 2, 255 - 0xFD = 2
        // is the code itself, and 0xFF gives 29. Family 3 accepts both the ASCII and the plain
        // code form.
        uint8_t tag;
        int family;
        uint32_t width;
        int code;
    } cases[] = {
        {0xBE, 0, 8, 2},  {0xA5, 0, 8, 27}, {0xD2, 0, 8, 29}, {0x00, 0, 8, 1}, {0xA0, 0, 8, 29},
        {0xFD, 2, 8, 2},  {0xE4, 2, 8, 27}, {0xFF, 2, 8, 29}, {0xA0, 2, 8, 1}, {0xBE, 2, 8, 1},
        {0xBE, 3, 8, 2},  {0xFD, 3, 8, 2},  {0xA0, 3, 8, 29}, {0xFF, 3, 8, 29}, {0xD1, 3, 8, 1},
        {255 - 0xC1, 1, 8, 2}, {255 - 0xE9, 1, 8, 27}, {255 - 0xD1, 1, 8, 11}, {255 - 0x4B, 1, 8, 1},
        {0xBE, 0, 2, 0},  // too narrow to hold a missing value
    };
    for (const Case &c : cases) {
        // The number is little-endian: FF FF in the two top bytes makes it a NaN, and the tag is
        // the third byte from the top. A number stored in two bytes has no room for a tag, so the
        // last case expects 0.
        unsigned char v[8] = {0, 0, 0, 0, 0, c.tag, 0xFF, 0xFF};
        EXPECT_EQ(sas_classify_missing(v, c.width, c.family), c.code) << int(c.tag) << " " << c.family;
    }
    // These bytes are the double 100.0, or 0x4059000000000000, which is not a missing value.
    unsigned char ordinary[8] = {0, 0, 0, 0, 0, 0, 0x59, 0x40};
    EXPECT_EQ(sas_classify_missing(ordinary, 8, 0), 0);
    int index = -1;
    // A known code gives 0 and its index, while a zero code and an unknown one are told apart by
    // the results 3 and 4.
    EXPECT_EQ(sas_platform_index(0x1291, &index), 0);
    EXPECT_EQ(index, 9);
    EXPECT_EQ(sas_platform_index(0, &index), 3);
    EXPECT_EQ(sas_platform_index(0x1234, &index), 4);
}

TEST(Sas7Decompress, RleCommands) {
    struct Case {
        // The high half of the command byte picks the action and the low half adds to the count.
        // 0xC3 0x41 repeats 'A' 3 + 3 = 6 times, 0x82 copies 2 + 1 = 3 bytes, 0xE1 writes 1 + 2 =
        // 3 blanks, and 0x40 0x02 0x2A repeats '*' 0 * 256 + 2 + 18 = 20 times.
        std::vector<uint8_t> in;
        std::string out;
        int32_t result;
    } cases[] = {
        {{0xC3, 0x41}, "AAAAAA", 0},
        {{0xE1}, "   ", 0},
        {{0x82, 'x', 'y', 'z'}, "xyz", 0},
        {{0x40, 0x02, 0x2A}, std::string(20, '*'), 0},
        {{0x50, 0x00}, std::string(17, '@'), 0},
        {{0x70, 0x01}, std::string(18, '\0'), 0},
        {{0xD0}, "@@", 0},
        {{0xF1}, std::string(3, '\0'), 0},
        {{0xC3}, "", kRleFillByte},      // its byte is missing
        {{0x84, 'a'}, "", kRleCopy},     // copies past the input
        {{0xCF, 'a'}, "", kRleFillByte},  // 18 bytes into a row of 6
        {{0x00, 0x00}, "", kRleLongCopy},
    };
    for (const Case &c : cases) {
        // A good command gets a row of exactly its output's size. A failing one gets six bytes,
        // which the 15 + 3 = 18 bytes of 0xCF overrun.
        std::vector<uint8_t> row(c.result == 0 ? c.out.size() : 6);
        EXPECT_EQ(SasRleDecompress(c.in.data(), c.in.size(), row.data(), row.size()), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(row.begin(), row.end()), c.out);
        }
    }
    // 0x20-0x3F belong to the long copy as well (another reader takes 0x2n as "copy n + 96"):
    // 0x20 0x00 copies (32 * 256 + 0) + 64 bytes.
    std::vector<uint8_t> long_copy = {0x20, 0x00};
    // The bytes vary with their position, so the check of the last one shows that the copy kept
    // its place over all 8256 bytes.
    for (int i = 0; i < 8256; ++i) long_copy.push_back(static_cast<uint8_t>(i * 7));
    std::vector<uint8_t> wide(8256);
    EXPECT_EQ(SasRleDecompress(long_copy.data(), long_copy.size(), wide.data(), wide.size()), 0);
    EXPECT_EQ(wide[8255], static_cast<uint8_t>(8255 * 7));
    // The same command with 98 bytes behind it instead of 8256 must fail and not read past the
    // input.
    EXPECT_EQ(SasRleDecompress(long_copy.data(), 100, wide.data(), wide.size()), kRleLongCopy);
    // An empty row takes nothing.
    const uint8_t fill[] = {0xC3, 0x41};
    EXPECT_EQ(SasRleDecompress(fill, sizeof fill, nullptr, 0), kRleFillByte);
    // The two methods differ here: RLE refuses a fill that has no room, while RDC returns 0 for an
    // empty row.
    EXPECT_EQ(SasRdcDecompress(fill, sizeof fill, nullptr, 0), 0);
    // A long copy: ((c & 0x3F) * 256 + next) + 64 bytes.
    std::vector<uint8_t> in = {0x00, 0x01};
    for (int i = 0; i < 65; ++i) in.push_back(static_cast<uint8_t>(i));
    std::vector<uint8_t> row(65);
    EXPECT_EQ(SasRleDecompress(in.data(), in.size(), row.data(), row.size()), 0);
    EXPECT_EQ(row[64], 64);
}

TEST(Sas7Decompress, RdcItems) {
    // RDC data starts with two control bytes whose 16 bits are used from the highest down: a 0
    // takes one literal byte, a 1 takes an item. Here all 16 are literals.
    std::vector<uint8_t> literals = {0x00, 0x00};
    for (int i = 0; i < 16; ++i) literals.push_back(static_cast<uint8_t>('a' + i));
    std::vector<uint8_t> row(16);
    EXPECT_EQ(SasRdcDecompress(literals.data(), literals.size(), row.data(), row.size()), 0);
    EXPECT_EQ(std::string(row.begin(), row.end()), "abcdefghijklmnop");

    // 0x80 sets the first control bit, so an item comes first: 0x05 is a short fill of 5 + 3 = 8
    // bytes.
    const std::vector<uint8_t> fill = {0x80, 0x00, 0x05, 0x2A};
    row.assign(8, 0);
    EXPECT_EQ(SasRdcDecompress(fill.data(), fill.size(), row.data(), row.size()), 0);
    EXPECT_EQ(std::string(row.begin(), row.end()), std::string(8, '*'));

    // Three literals, then a short pattern of 4 bytes from 3 back (n 0, next 0): it overlaps its output.
    const std::vector<uint8_t> pattern = {0x10, 0x00, 'a', 'b', 'c', 0x40, 0x00};
    row.assign(7, 0);
    EXPECT_EQ(SasRdcDecompress(pattern.data(), pattern.size(), row.data(), row.size()), 0);
    EXPECT_EQ(std::string(row.begin(), row.end()), "abcabca");

    const std::vector<uint8_t> long_fill = {0x80, 0x00, 0x11, 0x00, 'z'};  // 1 + 0 + 19 = 20
    row.assign(20, 0);
    EXPECT_EQ(SasRdcDecompress(long_fill.data(), long_fill.size(), row.data(), row.size()), 0);
    EXPECT_EQ(row[19], 'z');
    // The fill of 20 bytes is refused when the row has only 10, and not cut to fit.
    row.assign(10, 0);
    EXPECT_EQ(SasRdcDecompress(long_fill.data(), long_fill.size(), row.data(), row.size()), kRdcLongFill);

    const std::vector<uint8_t> before_start = {0x80, 0x00, 0x30, 0x00};  // a pattern with nothing behind it
    EXPECT_EQ(SasRdcDecompress(before_start.data(), before_start.size(), row.data(), row.size()), kRdcShortPattern);
    // 0x40 sets the second control bit, so 'q' is written before the pattern. Reaching back 3
    // bytes from there would read in front of the row.
    const std::vector<uint8_t> long_pattern = {0x40, 0x00, 'q', 0x20, 0x00, 0x00};  // offset 3 from 1 byte
    EXPECT_EQ(SasRdcDecompress(long_pattern.data(), long_pattern.size(), row.data(), row.size()), kRdcLongPattern);
    const std::vector<uint8_t> short_fill_over = {0x80, 0x00, 0x0F, 'x'};  // 18 into 10
    EXPECT_EQ(SasRdcDecompress(short_fill_over.data(), short_fill_over.size(), row.data(), row.size()), kRdcShortFill);
    // A literal past the end of the row ends it quietly.
    row.assign(2, 0);
    // Two of the sixteen literals fit, and the result is still 0, unlike that of a fill which is
    // too long.
    EXPECT_EQ(SasRdcDecompress(literals.data(), literals.size(), row.data(), row.size()), 0);
    EXPECT_EQ(row[1], 'b');
}

// ---- Through the interface -----------------------------------------------------------------

using kr::test::read_file;

TEST(Sas7Interface, InformationAndTransfers) {
    test::TempDir dir;
    Sas7Builder b = sample(9);
    b.compression = 2;
    const std::string in = dir.file("sample.sas7bdat");
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before it is opened below.
    std::ofstream(in, std::ios::binary) << b.build();

    const int h = KR_OpenEnvironmentEx(3);
    ASSERT_GE(h, 0);
    ASSERT_EQ(KR_OpenInputFile(h, 38, in.c_str()), 0) << KR_GetErrorMsg(h);
    // Success is the number of variables, 6 here, and not 0.
    ASSERT_EQ(KR_ReadDict(h), 6) << KR_GetErrorMsg(h);
    int number = -1;
    EXPECT_EQ(KR_GetDatasetInfo(h, 4, &number, nullptr), 0);
    // Item 4 reports the compression method, the 2 set on the builder above.
    EXPECT_EQ(number, 2);
    int value = 0;
    EXPECT_EQ(KR_GetVarInfo(h, 0, KR_VARINFO_COLUMN_FORMAT1, &value), 0);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(KR_GetVarInfo(h, 0, KR_VARINFO_COLUMN_FORMAT2, &value), 0);
    EXPECT_EQ(value, 2);
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);

    // The one-call transfer to delimited text and to an SPSS file, which reads back.
    const std::string csv = dir.file("sample.csv"), sav = dir.file("sample.sav");
    const int t = KR_OpenEnvironmentEx(3);
    // The result is the number of rows transferred. The same dataset is taken under input format
    // 38 here and 62 in the next call.
    ASSERT_EQ(KR_TransferData(t, 38, in.c_str(), 18, csv.c_str()), 3) << KR_GetErrorMsg(t);
    ASSERT_EQ(KR_TransferData(t, 62, in.c_str(), 22, sav.c_str()), 3) << KR_GetErrorMsg(t);
    KR_CloseEnvironment(t);
    const std::string text = read_file(csv);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "\"x\",\"small\",\"name\",\"d\",\"dt\",\"t\"\r\n");
    // The first sample row as text: day 0 prints as 1/1/1960, and 129600 seconds as noon on the
    // following day.
    EXPECT_NE(text.find("1.5,100,\"alpha\",1/1/1960,1/2/1960 12:00:00,12:00:00"), std::string::npos) << text;
    const std::string back = dir.file("back.csv");
    const int r = KR_OpenEnvironmentEx(3);
    ASSERT_EQ(KR_TransferData(r, 22, sav.c_str(), 18, back.c_str()), 3) << KR_GetErrorMsg(r);
    KR_CloseEnvironment(r);
    const std::string again = read_file(back);
    // Compared from the first line end on, so the header lines are left out and only the rows have
    // to match.
    EXPECT_EQ(again.substr(again.find('\n')), text.substr(text.find('\n')));

    // The command chooses the formats by the extensions.
    for (const char *name : {"copy.sas7bdat", "copy.sd7"}) {
        const std::string path = dir.file(name);
        std::filesystem::copy_file(in, path);
        const std::string out = dir.file(std::string(name) + ".csv");
        // The single quotes keep the shell from splitting or expanding the two paths, and the
        // tool's own output is dropped.
        const std::string command = std::string(KR_TOOL_PATH) + " '" + path + "' '" + out + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
        // The command has to write the same text as the transfer through the interface, for both
        // extensions.
        EXPECT_EQ(read_file(out), text) << name;
    }
}

}  // namespace
}  // namespace kr
