// The Lotus 1-2-3 and Quattro writer, checked on its records: the head (BOF by dialect, RANGE with
// its end row patched at close, column widths), cells by type (format bytes, dates shifted,
// missing values once, NA formulas), label lengths, the record limit, the worksheet exports, and
// the output read back through the library's own reader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using Bytes = std::vector<uint8_t>;

struct Record {
    // Offsets count from the start of the body, past the four-byte head, and the low byte comes
    // first. The body must reach at least at + 2 bytes, since operator[] does no check.
    uint16_t type;
    Bytes body;
    uint16_t u16(size_t at) const { return static_cast<uint16_t>(body[at] | (body[at + 1] << 8)); }
};

// Walks the file from head to head: two bytes of type, two of body length, then the body. A rest
// shorter than four bytes ends the walk, and the lengths are taken as written, so the input must
// be whole records.
std::vector<Record> records_of(const Bytes &b) {
    std::vector<Record> out;
    for (size_t at = 0; at + 4 <= b.size();) {
        const size_t n = static_cast<size_t>(b[at + 2] | (b[at + 3] << 8));
        out.push_back({static_cast<uint16_t>(b[at] | (b[at + 1] << 8)),
                       Bytes(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 4 + n))});
        at += 4 + n;
    }
    return out;
}

// Cells as "row,col,format TYPE value".
std::vector<std::string> cells_of(const std::vector<Record> &records, bool quattro) {
    std::vector<std::string> out;
    for (const Record &r : records) {
        std::string v;
        switch (r.type) {
            case 15: {
                // Five bytes of format, column and row come first, then the alignment prefix.
                // Quattro puts a length byte before the text; 1-2-3 puts a closing byte after it,
                // hence size - 7. The label abc has a body of 10 bytes either way: 7 + 3, or 6 + 3
                // + 1.
                const size_t from = quattro ? 7 : 6;
                const size_t n = quattro ? r.body[6] : r.body.size() - 7;
                v = std::string("LABEL") + static_cast<char>(r.body[5]) +
                    std::string(r.body.begin() + static_cast<long>(from), r.body.begin() + static_cast<long>(from + n));
                break;
            }
            case 14: {
                double d;
                // The double starts at the odd offset 5, so it is copied out instead of being read
                // through a cast pointer. 17 digits tell any two different doubles apart, so a
                // wrong last bit would show.
                std::memcpy(&d, r.body.data() + 5, 8);
                char n[40];
                std::snprintf(n, sizeof n, "NUMBER %.17g", d);
                v = n;
                break;
            }
            case 12: v = "BLANK"; break;
            case 16: v = "FORMULA " + std::to_string(r.body.size()); break;
            // This continue belongs to the for loop, so the push_back below is not reached.
            default: continue;
        }
        char head[32];
        // The file stores the column before the row; the text turns them round, so "1,3" is the
        // second row, fourth column.
        std::snprintf(head, sizeof head, "%d,%d,%02X ", r.u16(3), r.u16(1), r.body[0]);
        out.push_back(head + v);
    }
    return out;
}

struct LotusWriteTest : WriterFixture {
    std::string path = dir.file("out.wk1");
    // A null message becomes an empty text, as a std::string must not be built from a null
    // pointer.
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }

    // Appends to the scripted input, so a test that writes twice has to reset input first or the
    // second file would get the columns of both.
    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = 0) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    // Hands over the address of the fixture's own input; the tests fill columns and rows before
    // this call.
    void install() { install_scripted_input(env, &input); }
    Bytes bytes() const { return test::read_file_bytes(path); }
    // Runs one whole output: open, transfer, close, and only then read the bytes, because the end
    // row is patched at close. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value. The transfer must answer the number of scripted rows.
    std::vector<Record> write(int id = 0) {
        EXPECT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << message();
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size())) << message();
        EXPECT_EQ(KR_CloseFiles(handle), 0) << message();
        return records_of(bytes());
    }
};

TEST_F(LotusWriteTest, HeadByDialectWidthsAndTheEndRow) {
    for (int id : {0, 11}) {
        SCOPED_TRACE(id);
        // Drops the columns and rows of the first dialect; without it the second pass would have
        // eight columns.
        input = {};
        column("n", kTypeDouble);
        column("s", kTypeString, 10);
        column("wide", kTypeString, 255);
        column("d", kTypeDate, 10);
        input.rows = {{1.0, "a", "b", 3.0}, {2.0, "c", "d", 4.0}};
        install();
        const std::vector<Record> r = write(id);
        const Bytes b = bytes();
        // Type 0, length 2, then the version word with its low byte first: 0x5120 for output 11
        // and 0x0404 for output 0.
        const Bytes lead = id == 11 ? Bytes{0, 0, 2, 0, 0x20, 0x51} : Bytes{0, 0, 2, 0, 4, 4};
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), lead);
        // Stops here when records are lacking, since r[1] to r[5] are indexed below.
        ASSERT_GE(r.size(), 6u);
        EXPECT_EQ(r[1].type, 6);
        EXPECT_EQ(r[1].u16(4), 3);  // end column
        EXPECT_EQ(r[1].u16(6), 4);  // two records + 2
        // The print widths 8, 10, 255 and 10 are not copied as they stand: the narrow column is
        // widened to 10, the widest is held at 16, and a width of 10 becomes 11.
        const int widths[] = {10, 11, 16, 11};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(r[2 + static_cast<size_t>(i)].type, 8);
            EXPECT_EQ(r[2 + static_cast<size_t>(i)].u16(0), i);
            EXPECT_EQ(r[2 + static_cast<size_t>(i)].body[2], widths[i]);
        }
        // The file has to close with an empty record of type 1, so nothing may be written after
        // it.
        EXPECT_EQ(r.back().type, 1);
        EXPECT_TRUE(r.back().body.empty());
    }
}

TEST_F(LotusWriteTest, CellsByTypeAndMissingValues) {
    column("d", kTypeDate);
    column("t", kTypeTime);
    column("x", kTypeDouble, 8, 2);
    column("y", kTypeDouble, 8, kDecimalsNone);
    column("s", kTypeString, 12);
    input.rows = {{33.0, 0.5, 1.25, ScriptedValue::missing_value(), ScriptedValue::missing_value()},
                  {61.0, 0.25, ScriptedValue::missing_value(), ScriptedValue::coded(2), "abc"}};
    install();
    // Row 0 holds the names, with the prefix " over numeric and date columns and ' over strings.
    // Day 61 is 1 March 1900 and stays, while 33 becomes 32. A missing string is an empty label.
    // The missing x of the second record leaves no cell at 2,2, but y has a BLANK in both rows.
    EXPECT_EQ(cells_of(write(), false),
              (std::vector<std::string>{"0,0,FF LABEL\"d", "0,1,FF LABEL\"t", "0,2,FF LABEL\"x", "0,3,FF LABEL\"y",
                                        "0,4,FF LABEL's",
                                        // 1900-02-02 moves back a day (the 1900 leap day); times stay.
                                        "1,0,F2 NUMBER 32", "1,1,FB NUMBER 0.5", "1,2,82 NUMBER 1.25", "1,3,FF BLANK",
                                        "1,4,FF LABEL'", "2,0,F2 NUMBER 61", "2,1,FB NUMBER 0.25", "2,3,FF BLANK",
                                        "2,4,FF LABEL'abc"}));
}

TEST_F(LotusWriteTest, LetteredMissingValuesBecomeNaFormulasWhenAsked) {
    column("x", kTypeDouble);
    input.rows = {{ScriptedValue::coded(2)}, {ScriptedValue::coded(3)}};
    install();
    KR_SetOption(handle, 82, 0, "n/a");
    // Without a row of names the records start at row 0, which is why the expected cells are 0,0
    // and 1,0.
    KR_SetWksNoVnames(handle, 1);
    const std::vector<Record> r = write();
    EXPECT_EQ(cells_of(r, false), (std::vector<std::string>{"0,0,FF FORMULA 17", "1,0,FF FORMULA 17"}));
    // The 12 bytes after format, column and row, giving the 17 above. Codes 2 and 3 share this
    // tail, so the output does not tell the letters apart.
    const Bytes tail = {0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 2, 0, 0x1F, 0x03};
    for (const Record &k : r)
        if (k.type == 16) {
            EXPECT_EQ(Bytes(k.body.begin() + 5, k.body.end()), tail);
        }
}

TEST_F(LotusWriteTest, QuattroLabelsCarryALengthByteAndLabelsStayWithinTheirFields) {
    column("s", kTypeString, 9000);
    const std::string euro = "\xE2\x82\xAC";
    std::string long_text(254, 'q');
    long_text += euro;  // would end at byte 257: the cut keeps the character whole
    input.rows = {{"abc"}, {long_text.c_str()}};
    install();
    KR_SetWksNoVnames(handle, 1);
    // In UTF-8 as named (the default code page 437 has no euro sign and writes "EUR").
    ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "UTF-8", 0), 0);
    std::vector<Record> r = write(11);
    std::vector<size_t> lengths;
    for (const Record &k : r)
        if (k.type == 15) lengths.push_back(k.body.size());
    // The length byte can count to 255, but the euro sign needs bytes 255 to 257. Cutting at 255
    // would leave one byte of it, so the label ends at 254; the other 7 bytes are format, column,
    // row, prefix and length.
    EXPECT_EQ(lengths, (std::vector<size_t>{10, 254 + 7}));
    for (const Record &k : r)
        if (k.type == 15 && k.body.size() == 10) {
            EXPECT_EQ(Bytes(k.body.begin() + 5, k.body.end()), (Bytes{'\'', 3, 'a', 'b', 'c'}));
        }

    path = dir.file("out2.wk1");
    // The rows are kept aside because the reset of input clears them along with the columns; the
    // second run then writes the same texts to its own file.
    const auto rows = input.rows;
    input = {};
    column("s", kTypeString, 9000);
    input.rows = rows;
    install();
    KR_SetWksNoVnames(handle, 1);
    r = write(0);
    lengths.clear();
    for (const Record &k : r)
        if (k.type == 15) lengths.push_back(k.body.size());
    EXPECT_EQ(lengths, (std::vector<size_t>{10, 257 + 7}));  // 1-2-3 keeps it whole
}

TEST_F(LotusWriteTest, MoreThan8192RecordsAreRefused) {
    column("x", kTypeDouble);
    // One row more than the 8193 that go through, so the last call still has a record to transfer
    // and its failure cannot be the end of the input.
    for (int i = 0; i < 8194; ++i) input.rows.push_back({static_cast<double>(i)});
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 0, path.c_str()), 0) << message();
    for (int i = 0; i < 8193; ++i) ASSERT_EQ(KR_TransferOneRecord(handle), 0) << i << message();
    EXPECT_LT(KR_TransferOneRecord(handle), 0);
    EXPECT_NE(message().find("Too many records for output worksheet format"), std::string::npos) << message();
    KR_CloseFiles(handle);
}

TEST_F(LotusWriteTest, TheWorksheetExportsPlaceTheirCells) {
    column("x", kTypeDouble);
    input.rows = {{7.0}};
    install();
    KR_SetWksWriteHeading(handle);
    ASSERT_EQ(KR_OpenOutFile(handle, 0, path.c_str()), 0) << message();
    // The column comes before the alignment: "Title" lands at 0,2 with the prefix ', and "Right",
    // with alignment 1, at 0,3 with the prefix ".
    EXPECT_EQ(KR_WriteWksText(handle, "Title", 2, 0), 0);
    EXPECT_EQ(KR_WriteWksText(handle, "Right", 3, 1), 0);
    KR_IncHdrRow(handle, 2);
    // The two header rows put the names in row 2, and the answer 3 is the row where the first
    // record then lands. The names appear once in the output, so the transfer does not write them
    // again.
    EXPECT_EQ(KR_WriteVnames(handle), 3);
    EXPECT_EQ(KR_TransferAllRecords(handle), 1);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    EXPECT_EQ(cells_of(records_of(bytes()), false),
              (std::vector<std::string>{"0,2,FF LABEL'Title", "0,3,FF LABEL\"Right", "2,0,FF LABEL\"x",
                                        "3,0,80 NUMBER 7"}));
}

TEST_F(LotusWriteTest, OutputsReadBackEqual) {
    for (int id : {0, 11}) {
        SCOPED_TRACE(id);
        input = {};
        column("id", kTypeDouble);
        column("name", kTypeString, 10);
        column("score", kTypeDouble, 8, 2);
        input.rows = {{1.0, "Ann", 2.5}, {2.0, "Bob", ScriptedValue::missing_value()}, {3.0, "Cy", -7.25}};
        install();
        write(id);
        // Reading goes through an environment of its own, so nothing the writer holds in memory
        // can make the result look right.
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, id, path.c_str()), 0) << KR_GetErrorMsg(h);
        ASSERT_EQ(KR_ReadDict(h), 3) << KR_GetErrorMsg(h);
        EXPECT_STREQ(KR_GetVarName(h, 0), "id");
        EXPECT_STREQ(KR_GetVarName(h, 1), "name");
        EXPECT_STREQ(KR_GetVarName(h, 2), "score");
        ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
        std::vector<std::string> seen;
        while (KR_ReadRecord(h) == 0) {
            char text[64];
            KR_CopyVarDataStr(h, 1, text);
            void *value = nullptr;
            int type_class = 0;
            // Set anew for each record, so a failed read shows as 0 and not as the value of the
            // row before.
            double a = 0, c = 0;
            if (KR_GetVarData(h, 0, &value, &type_class) == 0) std::memcpy(&a, value, 8);
            std::string score = ".";
            // The missing state is asked first; the "." then stays, as for Bob, whose blank cell
            // must come back as missing and not as 0.
            if (KR_GetVarMissing(h, 2) == 0 && KR_GetVarData(h, 2, &value, &type_class) == 0) {
                std::memcpy(&c, value, 8);
                score = std::to_string(c);
            }
            seen.push_back(std::to_string(a) + " " + text + " " + score);
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"1.000000 Ann 2.500000", "2.000000 Bob .", "3.000000 Cy -7.250000"}));
        KR_CloseFiles(h);
        KR_CloseEnvironment(h);
    }
}

}  // namespace
}  // namespace kr::test
