// OSIRIS dictionaries read with their data files: T, C, L and K records, multiple responses, both
// missing-data codes and the options over them, implied decimals, data in EBCDIC and ASCII with
// every line end, and the texts of the failures.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "core/value_labels.h"
#include "formats/econometric/ebcdic_table.h"
#include "formats/econometric/osiris_read.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "support/osiris_builder.h"
#include "support/writer_fixture.h"

// T records are described by designated initializers naming only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kr::test {
namespace {

using B = OsirisBuilder;

// Writes a built dictionary and its data to disk, runs the OSIRIS reader on them and compares a
// plain copy of what it delivered. read() puts the two files in place and read_path() does the
// work: it opens the dictionary, reads the variables, turns records into text until the reader
// returns a nonzero code, and releases everything. The table it returns owns its strings and
// numbers, so one test can read several times and still hold earlier results. Two further tests
// compare the EBCDIC encoding with iconv and run the command-line tool.
struct OsirisTable {
    // Result of the dictionary read: the number of variables, or a negative code (-99 for a raised
    // error).
    int32_t rc = 0;
    // The code that ended the record loop: -1 after the last record, -99 for a raised error. It
    // stays 0 when the dictionary was refused, because no record is then asked for.
    int32_t record_rc = 0;
    std::string message;
    struct Var {
        std::string name, label;
        uint16_t type;
        // Counted from 0, while the dictionary counts from 1: a start of 10 gives 9 here.
        uint32_t column;
        std::vector<std::pair<double, std::string>> labels;
        // Slot 0 belongs to the first missing-data code and slot 1 to the second.
        uint8_t kinds[2];
        double values[2];
    };
    std::vector<Var> vars;
    std::vector<std::vector<std::string>> rows;  // "." missing, ".a".. lettered
};

struct OsirisReadTest : WriterFixture {
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // the reader opens it.
    void put(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

    OsirisTable read(const B &b, const std::string &data, const std::string &data_extension = ".dat") {
        // Both names are removed because ".data" is taken before ".dat"; a file left by an earlier
        // read in the same test could otherwise be read in place of the new one.
        std::filesystem::remove(dir.file("s.dat"));
        std::filesystem::remove(dir.file("s.data"));
        put(dir.file("s.dct"), b.dictionary());
        put(dir.file("s" + data_extension), data);
        return read_path(dir.file("s.dct"));
    }

    OsirisTable read_path(const std::string &path) {
        OsirisTable r;
        release_transfer(env);
        TransferState &t = env->transfer;
        t.input_file = fobj_open(env, path.c_str(), "rb", 8192);
        std::snprintf(t.input_path, sizeof t.input_path, "%s", path.c_str());
        t.input_format_id = 36;
        mem_general_arena_create(env);
        // Set before enc_open_input so that the encoding is in place when the input encoder is
        // opened.
        KR_SetOptionStrStr(handle, "in-encoding", "utf-8", 0);
        enc_open_input(env, 0);
        r.rc = guarded(env, -99, [&] { return osiris_read_dict(env); });
        if (r.rc < 0) {
            r.message = current_message(env);
        } else {
            for (Variable *v = t.variables; v != nullptr; v = v->next) {
                // A null label becomes an empty string, because a std::string cannot be built from
                // a null pointer.
                OsirisTable::Var x{v->name, v->label != nullptr ? v->label : "", v->type, v->input_position, {},
                                   {v->missing_kind[0], v->missing_kind[1]}, {v->missing_value[0], v->missing_value[1]}};
                for (int k = 0; k < v->label_count; ++k) x.labels.emplace_back(v->labels[k].value, v->labels[k].label);
                r.vars.push_back(x);
            }
            std::vector<unsigned char> record(static_cast<size_t>(lay_out_record(env)) + 8);
            t.record_buffer = record.data();
            for (;;) {
                r.record_rc = guarded(env, -99, [&] { return osiris_read_record(env); });
                if (r.record_rc != 0) break;
                std::vector<std::string> row;
                for (Variable *v = t.variables; v != nullptr; v = v->next) {
                    // The missing state is looked at before the type, so the bytes of a missing
                    // value are never turned into text.
                    if (v->missing_now == kMissingSystem) {
                        row.emplace_back(".");
                    } else if (v->missing_now != 0) {
                        // The lettered codes start at 2: code 2 gives ".a", and code 3 gives 'a' +
                        // 3 - 2, which is ".b".
                        row.emplace_back(std::string(".") + static_cast<char>('a' + v->missing_now - 2));
                    } else if (v->type == kTypeString) {
                        // The text is taken up to its zero byte, so the reader has to terminate it
                        // inside the record.
                        row.emplace_back(reinterpret_cast<const char *>(record.data() + v->offset));
                    } else {
                        double d;
                        std::memcpy(&d, record.data() + v->offset, 8);
                        char text[40];
                        // A decimal number of up to 15 significant digits survives the trip
                        // through a double, so 12.34 prints as "12.34".
                        std::snprintf(text, sizeof text, "%.15g", d);
                        row.emplace_back(text);
                    }
                }
                r.rows.push_back(row);
            }
            // Copied before the state is released below. The normal end, -1, leaves the message
            // empty.
            if (r.record_rc == -99) r.message = current_message(env);
            t.record_buffer = nullptr;
        }
        osiris_close_input(env);
        fobj_close(t.input_file);
        t.input_file = nullptr;
        release_transfer(env);
        return r;
    }

    // Three T records: an id of width 3, a character name of width 4 and, third, a multiple
    // response of 3 responses of width 2 from column 10, with its labels after it.
    static B survey() {
        B b;
        // C, L and K records belong to the T record before them. Of the labels given to "Media
        // used", the pair without a code and code 4 without a text are dropped, K continues the
        // list with 5, and the K record that follows the 'Z' record adds nothing, so 1, 2, 3 and 5
        // remain.
        b.t({.label = "Respondent id", .start = 1, .width = 3})
            .c("1", "the first")
            .t({.type = 1, .label = "Town", .start = 4, .width = 4})
            .other('X')
            .c("7", "ignored: a character variable")
            .t({.multiple = true, .label = "Media used", .start = 10, .width = 2, .responses = 3, .code1 = "99"})
            .c("1", "Radio")
            .l({{"2", "TV"}, {"3", "Papers"}, {"", "no code"}, {"4", ""}})
            .l({{"5", "Web"}}, 'K')
            .other('Z')
            .l({{"6", "lost"}}, 'K');
        return b;
    }
};

TEST_F(OsirisReadTest, MultipleResponsesShareTheirLabels) {
    // In the first record, columns 10 to 15 hold 01, 02 and 99: two values and the missing code.
    // In the second they hold "0 ", "99" and blanks, so a digit followed by a blank still reads as
    // 0 and a blank field is missing.
    const OsirisTable r = read(survey(), B::data({"001Oslo  010299", "002Bod   0 99  "}, false, ""));
    // Three T records give five variables, because the multiple response becomes one variable for
    // each of its 3 responses.
    ASSERT_EQ(r.rc, 5) << r.message;
    ASSERT_EQ(r.vars.size(), 5u);
    const char *names[] = {"V1", "V2", "V3R1", "V3R2", "V3R3"};
    const uint32_t columns[] = {0, 3, 9, 11, 13};
    const uint16_t types[] = {kTypeInt, kTypeString, kTypeByte, kTypeByte, kTypeByte};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r.vars[i].name, names[i]);
        EXPECT_EQ(r.vars[i].column, columns[i]) << i;
        EXPECT_EQ(r.vars[i].type, types[i]) << i;
    }
    EXPECT_EQ(r.vars[0].label, "Respondent id");
    EXPECT_EQ(r.vars[4].label, "Media used");
    EXPECT_EQ(r.vars[0].labels, (std::vector<std::pair<double, std::string>>{{1, "the first"}}));
    EXPECT_TRUE(r.vars[1].labels.empty());
    const std::vector<std::pair<double, std::string>> media = {{1, "Radio"}, {2, "TV"}, {3, "Papers"}, {5, "Web"}};
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(r.vars[i].labels, media) << i;
    const std::vector<std::vector<std::string>> want = {{"1", "Oslo", "1", "2", "."}, {"2", "Bod", "0", ".", "."}};
    EXPECT_EQ(r.rows, want);
}

// Implied decimals, blanks and both missing-data codes, in one table of fields.
TEST_F(OsirisReadTest, NumbersAndMissingCodes) {
    struct Case {
        B::T t;
        std::string field;
        const char *want;
    };
    // Implied decimals apply only where the field has no point of its own: "1234" gives 12.34 but
    // "12.5" stays 12.5. A positive second code also takes the values above it (9 makes 12
    // missing), while a zero or negative one takes those below (-1 makes -5 missing and keeps 0).
    // In the last case the code 999 matches the digits 999 although the field has one implied
    // decimal.
    const Case cases[] = {
        {{.width = 4, .decimals = 2}, "1234", "12.34"},
        {{.width = 4, .decimals = 2}, "12.5", "12.5"},
        {{.width = 4}, "    ", "."},
        {{.width = 4}, " -12", "-12"},
        {{.width = 2, .code2 = "9"}, " 9", "."},
        {{.width = 2, .code2 = "9"}, "12", "."},
        {{.width = 2, .code2 = "9"}, " 8", "8"},
        {{.width = 2, .code2 = "-1"}, "-1", "."},
        {{.width = 2, .code2 = "-1"}, "-5", "."},
        {{.width = 2, .code2 = "-1"}, " 0", "0"},
        {{.width = 3, .code1 = "999"}, "999", "."},
        {{.width = 3, .code1 = "999", .code2 = "0"}, " -3", "."},
        {{.width = 3, .code1 = "999"}, "998", "998"},
        {{.width = 4, .decimals = 1, .code1 = "999"}, " 999", "."},
    };
    for (const Case &c : cases) {
        B b;
        b.t(c.t);
        const OsirisTable r = read(b, B::data({c.field}, false, ""));
        // Asserted, since the next line indexes the first row.
        ASSERT_EQ(r.rows.size(), 1u) << c.field;
        EXPECT_EQ(r.rows[0][0], c.want) << "field '" << c.field << "'";
    }
}

TEST_F(OsirisReadTest, MissingCodesFollowTheOptions) {
    B b;
    b.t({.width = 2, .code1 = "98", .code2 = "99"});
    b.c("98", "Refused").c("99", "No answer");
    const std::string data = B::data({"98", "99", " 5"}, true, "\n");

    OsirisTable r = read(b, data);
    ASSERT_EQ(r.vars.size(), 1u);
    // The first code matches its own value only; the second also covers everything above it.
    EXPECT_EQ(r.vars[0].kinds[0], kMissingDiscrete);
    EXPECT_EQ(r.vars[0].kinds[1], kMissingAtOrAbove);
    EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"."}, {"."}, {"5"}}));

    // With user-missing values switched off, both codes come through as ordinary numbers.
    env->option_slots[option_slot_index(kOptUserMissing)] = kUserMissNone;
    r = read(b, data);
    EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{"98"}, {"99"}, {"5"}}));

    // Option slots are kept from one read to the next, so the first option is put back before the
    // second is tried. Mapping then gives the first code ".a" and the second ".b".
    env->option_slots[option_slot_index(kOptUserMissing)] = 0;
    env->option_slots[option_slot_index(kOptMapUserMissing)] = 1;
    r = read(b, data);
    EXPECT_EQ(r.rows, (std::vector<std::vector<std::string>>{{".a"}, {".b"}, {"5"}}));
}

// The data file's code and line ends are found from its first record.
TEST_F(OsirisReadTest, EbcdicAndAsciiDataWithEveryLineEnd) {
    B b;
    // Each record is 6 characters, 3 of text and 3 of number with one implied decimal: " 15" gives
    // 1.5, while "-2." has its own point and stays -2.
    b.t({.type = 1, .start = 1, .width = 3}).t({.start = 4, .width = 3, .decimals = 1});
    for (bool ascii : {false, true}) {
        for (const char *end : {"", "\n", "\r\n"}) {
            SCOPED_TRACE(testing::Message() << "ascii " << ascii << " end " << std::strlen(end));
            const OsirisTable r = read(b, B::data({"abc 15", "XYZ-2.", "q  1.5"}, ascii, end));
            ASSERT_EQ(r.rc, 2) << r.message;
            // -1 is the normal end. A line end counted wrongly would shift the later records or
            // leave a broken one at the end.
            EXPECT_EQ(r.record_rc, -1) << r.message;
            const std::vector<std::vector<std::string>> want = {{"abc", "1.5"}, {"XYZ", "-2"}, {"q", "1.5"}};
            EXPECT_EQ(r.rows, want);
        }
    }
    // A data file whose last record lacks its line end.
    std::string data = B::data({"abc 15", "XYZ-2."}, true, "\r\n");
    // Removes the final "\r\n"; the second record must still be delivered.
    data.resize(data.size() - 2);
    EXPECT_EQ(read(b, data).rows.size(), 2u);
}

TEST_F(OsirisReadTest, DotDataComesBeforeDotDat) {
    B b;
    b.t({.width = 1});
    put(dir.file("s.dct"), b.dictionary());
    // The two files hold different numbers, so the value read tells which of them was opened.
    put(dir.file("s.dat"), "1\n");
    put(dir.file("s.data"), "2\n");
    EXPECT_EQ(read_path(dir.file("s.dct")).rows, (std::vector<std::vector<std::string>>{{"2"}}));
    EXPECT_EQ(osiris_data_path(dir.file("s.dct").c_str()), dir.file("s.data"));
    std::filesystem::remove(dir.file("s.data"));
    EXPECT_EQ(osiris_data_path(dir.file("s.dct").c_str()), dir.file("s.dat"));
}

TEST_F(OsirisReadTest, Failures) {
    B b;
    b.t({.width = 2});
    b.first = 2;
    OsirisTable r = read(b, "12");
    // Refused by the reader's own return code and not by a raised error, which would be -99.
    EXPECT_EQ(r.rc, -1);

    B many;
    many.t({.width = 1, .responses = 33});
    r = read(many, "1");
    EXPECT_EQ(r.rc, -99);
    EXPECT_EQ(r.message, "Internal error too many responses");

    B lone;
    lone.t({.width = 1});
    // Written with put() because read() would create a data file beside it. The missing file is
    // reported while the dictionary is being read.
    put(dir.file("lone.dct"), lone.dictionary());
    r = read_path(dir.file("lone.dct"));
    EXPECT_EQ(r.rc, -99);
    EXPECT_EQ(r.message, "Cannot open data file: " + dir.file("lone.dat"));

    B two;
    two.t({.width = 2}).t({.start = 3, .width = 2});
    // The fields need 4 characters a record. "1234" is delivered, and "5" then ends the read with
    // an error that names record 2.
    r = read(two, B::data({"1234", "5"}, true, ""));
    EXPECT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.record_rc, -99);
    EXPECT_EQ(r.message, "Error:\tThe OSIRIS data file " + dir.file("s.dat") + " is damaged or cut short in record 2.");
}

// glibc's IBM037 agrees with the table on letters, digits, the blank and the period, which is what
// a dictionary's kinds, names, numbers and most labels are made of.
TEST(OsirisEbcdic, TableAgreesWithIbm037OnTheCommonCharacters) {
    // iconv_open takes the target first, so this converts from EBCDIC to ASCII. It reports failure
    // as the value -1 cast to iconv_t, not as a null pointer.
    iconv_t cd = iconv_open("ASCII", "IBM037");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string ascii = " .";
    for (char c = 'A'; c <= 'Z'; ++c) ascii += c;
    for (char c = 'a'; c <= 'z'; ++c) ascii += c;
    for (char c = '0'; c <= '9'; ++c) ascii += c;
    std::string in = B::ebcdic(ascii);
    // Both codes use one byte a character, so the output needs exactly as many bytes as the input.
    std::string out(in.size(), '\0');
    // iconv moves these pointers and counts down the sizes as it goes, so it is given copies.
    char *from = in.data(), *to = out.data();
    size_t from_left = in.size(), to_left = out.size();
    ASSERT_NE(iconv(cd, &from, &from_left, &to, &to_left), static_cast<size_t>(-1));
    iconv_close(cd);
    EXPECT_EQ(out, ascii);
}

TEST(OsirisCommand, ConvertsTheDictionaryWithItsData) {
    TempDir dir;
    // survey() is static, so it can be used here without a fixture. The tool is given only the
    // dictionary's name and has to find study.dat beside it.
    std::ofstream(dir.file("study.dct"), std::ios::binary) << OsirisReadTest::survey().dictionary();
    std::ofstream(dir.file("study.dat"), std::ios::binary) << B::data({"001Oslo  010299"}, false, "");
    const std::string command = std::string(KR_TOOL_PATH) + " " + dir.file("study.dct") + " " + dir.file("study.csv") +
                                " < /dev/null 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) output.append(buffer, n);
    pclose(p);
    SCOPED_TRACE(output);
    std::ifstream in(dir.file("study.csv"));
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    // getline removes the "\n" and leaves the "\r" of the line end.
    EXPECT_EQ(header, "\"V1\",\"V2\",\"V3R1\",\"V3R2\",\"V3R3\"\r");
    // The third response is 99, the missing code, and becomes an empty field after the last comma.
    EXPECT_EQ(row, "1,\"Oslo\",1,2,\r");
}

}  // namespace
}  // namespace kr::test
