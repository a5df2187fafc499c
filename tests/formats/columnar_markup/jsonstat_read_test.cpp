// The JSON-stat reader over small documents in memory: unfolding in row-major order, the metric
// dimension spread over columns, the 1.x and 2.0 forms, bundles, categories and the error codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/columnar_markup/jsonstat_read.h"
#include "platform/file_object.h"
#include "support/message_capture.h"

namespace kr::test {
namespace {

// Feeds small JSON-stat documents from memory to the reader and compares the resulting table as
// text. open runs the dictionary pass and, when it returns 0, lays out the record; names then
// lists the variables, and rows calls next until the records stop, joining the cells into one
// string. The expected strings therefore check order, missing cells and the closing status
// together. Environment, messages, document and record are shared by the helpers, so loops over
// several documents rebuild the environment after each one.
struct JstatReaderTest : MessageEnv {
    std::string bytes;
    std::vector<unsigned char> record;

    // Copies the text into the fixture first, because the file object gets a pointer to it and
    // callers pass temporaries. The record exists only after a result of 0, so rows must not be
    // called after a failed open.
    int open(const std::string &text) {
        bytes = text;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "cube.json");
        t.input_format_id = 73;
        std::strcpy(t.input_path, "cube.json");
        mem_general_arena_create(env);
        const int r = guarded(env, -99, [&] { return jstat_read_dict(env); });
        if (r == 0) {
            const int32_t size = lay_out_record(env);
            record.assign(static_cast<size_t>(size) + 8, 0);
            t.record_buffer = record.data();
        }
        return r;
    }
    int next() {
        std::fill(record.begin(), record.end(), 0);
        return guarded(env, -99, [&] { return jstat_read_record(env); });
    }
    // Each name is followed by a space, the last one too, so expected strings end in a space.
    std::string names() {
        std::string out;
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) out += std::string(v->name) + " ";
        return out;
    }
    // Every record as "cell,cell,...;" with "." for a missing value.
    std::string rows() {
        std::string out;
        int r;
        while ((r = next()) == 0) {
            for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
                if (v != env->transfer.variables) out += ",";
                // Tested before the type, so a missing string shows as "." and not as an empty
                // cell.
                if (v->missing_now != 0) out += ".";
                else if (v->type == 1) out += reinterpret_cast<const char *>(record.data() + v->offset);
                else {
                    double d;
                    std::memcpy(&d, record.data() + v->offset, 8);
                    char b[32];
                    // %g keeps six significant digits, so large expected numbers appear rounded.
                    std::snprintf(b, sizeof b, "%g", d);
                    out += b;
                }
            }
            out += ";";
        }
        if (r != -1) out += "error " + std::to_string(r) + ": " + message();
        return out;
    }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
};

// A 1.x cube: year (2) x region (3), with labels for region and index as an array for year.
const char *kCube1 =
    R"({"class":"dataset","label":"Population","source":"Office","updated":"2020-01-01",
        "value":[1,2,3,4,5,6],
        "dimension":{"id":["year","region"],"size":[2,3],
          "year":{"label":"Year","category":{"index":["2019","2020"]}},
          "region":{"category":{"index":{"N":0,"S":1,"E":2},"label":{"N":"North","S":"South","E":"East"}}}}})";

// The last dimension runs fastest: cell = year * 3 + region. 2020 and South are 1 and 1, so cell
// 4, which holds 5. Year shows its index ids because it has no labels, while region shows its
// labels.
const char *kRows6 = "2019,North,1;2019,South,2;2019,East,3;2020,North,4;2020,South,5;2020,East,6;";

TEST_F(JstatReaderTest, UnfoldsA1xCubeInRowMajorOrderAndRewinds) {
    ASSERT_EQ(open(kCube1), 0) << message();
    EXPECT_EQ(names(), "year region value ");
    EXPECT_STREQ(env->transfer.file_label, "label: [Population] source: [Office] updated: [2020-01-01] ");
    Variable *year = env->transfer.variables;
    EXPECT_EQ(year->type, 1);
    EXPECT_STREQ(year->label, "Year");
    // The width comes from the labels shown, not from the one-letter ids.
    EXPECT_EQ(year->next->print_width, 5);  // "North", "South"
    EXPECT_EQ(year->next->next->type, 6);
    EXPECT_EQ(rows(), kRows6);
    EXPECT_EQ(rows(), kRows6);  // after the end the cursor starts again
    EXPECT_TRUE(saw_containing("Reading JSON-stat dataset v.1")) << all_messages();
}

// PxWeb servers (Statistics Sweden's, Statistics Norway's) answer with a UTF-8 byte-order mark
// before the document; the cube reads as without it.
TEST_F(JstatReaderTest, AByteOrderMarkIsPassedOver) {
    ASSERT_EQ(open(std::string("\xef\xbb\xbf") + kCube1), 0) << message();
    EXPECT_EQ(rows(), kRows6);
}

// Cells and sizes are JSON numbers of any size: an integer beyond 64 bits is a number like any
// other (the parser refused the whole document as "too big integer").
TEST_F(JstatReaderTest, IntegersBeyond64BitsAreNumbers) {
    // The first value is above 2^63 - 1 but below 2^64, and the second is outside both 64-bit
    // ranges, so neither a signed nor an unsigned integer would do for both. The size 3.0 is a
    // whole number and counts as 3.
    ASSERT_EQ(open(R"({"version":"2.0","class":"dataset","id":["a"],"size":[3.0],
        "dimension":{"a":{"category":{"index":["p","q","r"]}}},
        "value":[12345678901234567890, -99999999999999999999, 7]})"),
              0)
        << message();
    EXPECT_EQ(rows(), "p,1.23457e+19;q,-1e+20;r,7;");
}

TEST_F(JstatReaderTest, The20FormGivesTheSameTable) {
    // Here id and size stand at the top level and not inside dimension. One size is written as the
    // text "3", which is accepted as a number.
    ASSERT_EQ(open(R"({"version":"2.0","class":"dataset","id":["year","region"],"size":[2,"3"],
        "value":[1,2,3,4,5,6],
        "dimension":{"year":{"label":"Year","category":{"index":["2019","2020"]}},
          "region":{"category":{"index":["N","S","E"],"label":{"N":"North","S":"South","E":"East"}}}}})"),
              0)
        << message();
    EXPECT_EQ(names(), "year region value ");
    EXPECT_EQ(rows(), kRows6);
}

// The metric dimension spreads over columns wherever it stands.
TEST_F(JstatReaderTest, MetricDimensionBecomesColumns) {
    // The cells are numbered 0 to 11, so each value shows which position was read. With m last, m0
    // and m1 are neighbours; with m first they are 6 apart; in the middle they are 3 apart, so a1
    // and b2 read cells 6 + 2 = 8 and 8 + 3 = 11. The columns take their names from the category
    // ids, not the labels, and stand where m stood.
    struct Case {
        const char *ids, *sizes, *names, *rows;
    } cases[] = {
        {R"("a","b","m")", "2,3,2", "a b m0 m1 ", "a0,b0,0,1;a0,b1,2,3;a0,b2,4,5;a1,b0,6,7;a1,b1,8,9;a1,b2,10,11;"},
        {R"("m","a","b")", "2,2,3", "m0 m1 a b ", "0,6,a0,b0;1,7,a0,b1;2,8,a0,b2;3,9,a1,b0;4,10,a1,b1;5,11,a1,b2;"},
        {R"("a","m","b")", "2,2,3", "a m0 m1 b ", "a0,0,3,b0;a0,1,4,b1;a0,2,5,b2;a1,6,9,b0;a1,7,10,b1;a1,8,11,b2;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ids);
        const std::string doc = std::string(R"({"version":2.0,"class":"dataset","id":[)") + c.ids + R"(],"size":[)" +
                                c.sizes + R"(],"role":{"metric":["m"]},"value":[0,1,2,3,4,5,6,7,8,9,10,11],
            "dimension":{"a":{"category":{"index":["a0","a1"]}},"b":{"category":{"index":["b0","b1","b2"]}},
              "m":{"category":{"index":{"m0":0,"m1":1},"label":{"m0":"First","m1":"Second"}}}}})";
        ASSERT_EQ(open(doc), 0) << message();
        EXPECT_EQ(names(), c.names);
        EXPECT_EQ(rows(), c.rows);
        // The next document needs a fresh environment, since open adds its dictionary to whatever
        // the transfer state holds.
        TearDown();
        messages.clear();
        SetUp();
    }
}

TEST_F(JstatReaderTest, BundleReadsTheLastDatasetAndLogsItsName) {
    // The 9 of the first dataset must not appear in the rows. The null in the second is a missing
    // cell that still gives its record.
    ASSERT_EQ(open(R"({"first":{"value":[9],"dimension":{"id":["x"],"size":[1],"x":{"category":{"label":{"k":"K"}}}}},
        "second":{"value":[1,null,3],"dimension":{"id":["x"],"size":[3],"x":{"category":{"index":{"p":0,"q":1,"r":2}}}}}})"),
              0)
        << message();
    EXPECT_TRUE(saw_containing("Reading JSON-stat table v.1: \"second\" ")) << all_messages();
    EXPECT_EQ(rows(), "p,1;q,.;r,3;");
}

TEST_F(JstatReaderTest, SizeOneWithoutIndexAndStringValues) {
    // A dimension of size 1 may leave out the index, and its single label then supplies the
    // category. Text among the values makes the value column a string, as wide as its longest
    // text, 4 for "dddd"; the empty text counts as missing just like null.
    ASSERT_EQ(open(R"({"class":"dataset","value":["aa","",null,"dddd"],
        "dimension":{"id":["one","x"],"size":[1,4],"one":{"category":{"label":{"k":"Only"}}},
          "x":{"category":{"index":["a","b","c","d"]}}}})"),
              0)
        << message();
    Variable *value = env->transfer.variables->next->next;
    EXPECT_EQ(value->type, 1);
    EXPECT_EQ(value->print_width, 4);
    EXPECT_EQ(rows(), "Only,a,aa;Only,b,.;Only,c,.;Only,d,dddd;");
}

TEST_F(JstatReaderTest, NamesStayUnique) {
    // The dimension keeps its own name, and the column for the cells, also called value, takes a
    // counter starting at 1.
    ASSERT_EQ(open(R"({"class":"dataset","value":[1,2],
        "dimension":{"id":["value"],"size":[2],"value":{"category":{"index":["a","b"]}}}})"),
              0)
        << message();
    EXPECT_EQ(names(), "value value1 ");
    EXPECT_EQ(rows(), "a,1;b,2;");
    TearDown();
    messages.clear();
    SetUp();
    // Metric keys against a dimension id, without regard to case, and against a name made unique.
    ASSERT_EQ(open(R"({"version":"2.0","class":"dataset","id":["a","m"],"size":[1,2],"role":{"metric":["m"]},
        "value":[1,2],"dimension":{"a":{"category":{"index":["x"]}},"m":{"category":{"index":["A","a1"]}}}})"),
              0)
        << message();
    EXPECT_EQ(names(), "a A1 a11 ");
    EXPECT_TRUE(saw("Info:\t Variable name [A] is already used, it is changed to [A1].")) << all_messages();
}

// The sparse form lists the cells it holds by position: the others are missing, and `status` in
// any form is passed over.
TEST_F(JstatReaderTest, SparseValuesLeaveTheCellsTheyOmitMissing) {
    // All three dimensions are described in each document, though most cases list only two in id;
    // a description that id does not mention is passed over.
    const std::string dims = R"("dimension":{"year":{"category":{"index":["2019","2020"]}},
          "region":{"category":{"index":["N","S","E"]}},"m":{"category":{"index":["x","y"]}}})";
    // Keys are cell positions from zero in row-major order, in any sequence: "4" in a 2 by 3 cube
    // is 2020 and S. In the metric case, positions 1 and 2 of a 2 by 2 cube are y of 2019 and x of
    // 2020, which leaves one gap in each record.
    struct Case {
        const char *what;
        std::string head, values, rows;
    } cases[] = {
        {"numbers", R"("id":["year","region"],"size":[2,3],"status":{"4":"e"},)", R"({"5":6,"0":1,"4":5})",
         "2019,N,1;2019,S,.;2019,E,.;2020,N,.;2020,S,5;2020,E,6;"},
        {"null and none", R"("id":["year","region"],"size":[2,3],"status":"a",)", R"({"1":null})",
         "2019,N,.;2019,S,.;2019,E,.;2020,N,.;2020,S,.;2020,E,.;"},
        {"nothing listed", R"("id":["year","region"],"size":[2,3],)", "{}",
         "2019,N,.;2019,S,.;2019,E,.;2020,N,.;2020,S,.;2020,E,.;"},
        {"texts", R"("id":["year","region"],"size":[2,3],"status":["a","b","c","d","e","f"],)",
         R"({"2":"two","3":"three"})", "2019,N,.;2019,S,.;2019,E,two;2020,N,three;2020,S,.;2020,E,.;"},
        {"metric", R"("id":["year","m"],"size":[2,2],"role":{"metric":["m"]},)", R"({"1":10,"2":20})",
         "2019,.,10;2020,20,.;"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(open(R"({"version":"2.0","class":"dataset",)" + c.head + R"("value":)" + c.values + "," + dims + "}"), 0)
            << message();
        EXPECT_EQ(rows(), c.rows);
        TearDown();
        messages.clear();
        SetUp();
    }
}

TEST_F(JstatReaderTest, EmptyCubeGivesNoRecords) {
    // A metric dimension without categories adds no columns, so only a remains, and a product of 1
    // * 0 cells gives no record even though a has a category.
    ASSERT_EQ(open(R"({"version":"2.0","class":"dataset","id":["a","m"],"size":[1,0],"role":{"metric":["m"]},
        "value":[],"dimension":{"a":{"category":{"index":["x"]}},"m":{"category":{"index":{}}}}})"),
              0)
        << message();
    EXPECT_EQ(names(), "a ");
    EXPECT_EQ(rows(), "");
}

TEST_F(JstatReaderTest, BadCellsStopTheRecords) {
    // The first cell makes the column numeric, so the text in the second cannot be stored. The
    // first record is still delivered; the failure comes with status -2 on the second, not when
    // the dictionary is read.
    ASSERT_EQ(open(R"({"class":"dataset","value":[1,"x"],"dimension":{"id":["a"],"size":[2],
        "a":{"category":{"index":["p","q"]}}}})"),
              0);
    EXPECT_EQ(rows(), "p,1;error -2: JSON-stat file cube.json \nReading JSON-stat file (data error) was stopped "
                      "because of the error (303).");
}

// Dictionary errors: the code in the generic sentence, or one of the sentences of their own.
TEST_F(JstatReaderTest, DictionaryErrors) {
    // Fits the default size [2] and values [1,2], so a case built on it differs from a valid
    // document only in the part it changes.
    const std::string ok_dim = R"("a":{"category":{"index":["p","q"]}})";
    // The arguments are pieces of JSON inserted as they stand, so texts need their own quotes and
    // a piece may be of the wrong kind on purpose.
    auto cube = [](const std::string &values, const std::string &dimension) {
        return R"({"class":"dataset","value":)" + values + R"(,"dimension":)" + dimension + "}";
    };
    // Places id and size inside dimension, the 1.x form, followed by the descriptions, which may
    // carry a role as well.
    auto v1 = [&](const std::string &ids, const std::string &sizes, const std::string &descriptions,
                  const std::string &values = "[1,2]") {
        return cube(values, R"({"id":)" + ids + R"(,"size":)" + sizes + "," + descriptions + "}");
    };
    // Sizes may go up to 2147483647, so 2147483648 is already refused with 414. Two such sizes
    // give about 2^62 cells and three about 2^93, more than 64 bits hold. The last sparse cube has
    // 3 * 2147483647 = 6442450941 cells, above the limit of 4294967295, although its only listed
    // position is 0. The case for 428 cuts 17 characters, the dimension key with its null, out of
    // the text.
    struct Case {
        std::string doc;
        // The number quoted in the message; open itself returns -1 in all these cases.
        int code;
    } cases[] = {
        {"[1,2", 201},
        {R"({"class":"collection"})", 302},
        {R"({"class":"dataset","value":"x","dimension":{}})", 303},
        {R"({"class":"dataset","dimension":{}})", 306},
        {R"({})", 306},
        {v1(R"(["a"])", "[2]", R"("role":{"metric":["a","b"]},)" + ok_dim), 418},
        {v1(R"(["a"])", "[2]", R"("role":{"metric":[1]},)" + ok_dim), 419},
        {v1(R"(["a"])", "[2]", R"("role":{"metric":[""]},)" + ok_dim), 420},
        {v1(R"(["a"])", "[2]", R"("role":{"metric":["z"]},)" + ok_dim), 421},
        {v1(R"(["a"])", "[2]", R"("b":{})"), 422},
        {v1(R"(["a"])", "[2]", R"("a":{})"), 422},
        {v1(R"(["a"])", "[2]", R"("a":{"category":[]})"), 403},
        {v1(R"(["a"])", "[2]", R"("a":{"category":{}})"), 402},
        {v1(R"(["a"])", "[2]", R"("a":{"category":{"index":["p","q"],"label":[]}})"), 405},
        {v1(R"(["a"])", "[2]", R"("a":{"category":{"index":["p"]}})"), 406},
        {v1(R"(["a"])", "[2]", R"("a":{"category":{"index":["p","q"],"label":{"p":"P"}}})"), 407},
        {v1(R"(["a"])", "[2]", R"("a":{"category":{"index":{"p":0,"q":0}}})"), 408},
        {v1(R"(["a"])", "[2]", R"("a":{"category":{"index":["p",""]}})"), 408},
        {v1(R"(["a"])", "[2]", R"("a":{"category":{"index":{"p":0,"q":"1"}}})"), 401},
        {v1(R"(["a"])", "[2]", R"("a":{"category":{"index":{"p":0,"q":2}}})"), 401},
        {v1(R"(["a"])", "[2]", R"("a":{"category":{"index":{"p":0,"q":-1}}})"), 401},
        {v1(R"(["a"])", "[2]", R"("a":{"category":{"index":["p","q","r"]}})"), 413},
        {v1(R"(["a"])", "[true]", ok_dim), 414},
        {v1(R"(["a"])", "[-2]", ok_dim), 414},
        {v1(R"(["a"])", "[2147483648]", ok_dim), 414},
        {v1(R"(["a"])", R"(["99999999999999999999"])", ok_dim), 414},
        {v1(R"(["a"])", "[1e300]", ok_dim), 414},
        {v1(R"([1])", "[2]", ok_dim), 416},
        {v1(R"(["a","b"])", "[2]", ok_dim), 423},
        {v1(R"(["a"])", "[]", ok_dim), 424},
        {v1(R"(["a"])", "{}", ok_dim), 425},
        {v1(R"("a")", "[2]", ok_dim), 426},
        {v1(R"([])", "[2]", ok_dim), 427},
        {cube("[1,2]", "null").replace(cube("[1,2]", "null").find(R"(,"dimension")"), 17, ""), 428},
        {v1(R"(["a"])", "[2]", ok_dim, "[1,2,3]"), 429},
        {v1(R"(["a"])", "[0]", R"("role":{"metric":["a"]},)" + ok_dim), 429},
        {v1(R"(["a","b"])", "[2147483647,2147483647]", ok_dim + R"(,"b":{"category":{"index":["p","q"]}})"), 429},
        {v1(R"(["a","b","c"])", "[2147483647,2147483647,2147483647]", ok_dim), 429},
        // Sparse cells: positions in decimal within the cube, a cube of at most 2^32 - 1 cells.
        {v1(R"(["a"])", "[2]", ok_dim, R"({"2":1})"), 429},
        {v1(R"(["a"])", "[2]", ok_dim, R"({"p":1})"), 429},
        {v1(R"(["a"])", "[2]", ok_dim, R"({"-1":1})"), 429},
        {v1(R"(["a"])", "[2]", ok_dim, R"({"1.0":1})"), 429},
        {v1(R"(["a"])", "[2]", ok_dim, R"({" 1":1})"), 429},
        {v1(R"(["a"])", "[2]", ok_dim, R"({"":1})"), 429},
        {v1(R"(["a","b"])", "[3,2147483647]", ok_dim + R"(,"b":{"category":{"index":{"q":0}}})", R"({"0":1})"), 429},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(open(c.doc), -1);
        const std::string m = message();
        // These four codes have a sentence of their own. Only its beginning is compared, so for
        // them the number itself is not checked; the others must match the generic sentence
        // completely, code included.
        if (c.code == 201 || c.code == 302 || c.code == 306 || c.code == 418)
            EXPECT_EQ(m.rfind("JSON-stat file  cube.json could not be transferred because ", 0), 0u) << m;
        else
            EXPECT_EQ(m, "JSON-stat file cube.json \nReading JSON-stat file (dictionary error) was stopped because "
                         "of the error (" + std::to_string(c.code) + ").");
        // A failed open leaves no reader state behind.
        EXPECT_EQ(env->transfer.input_state, nullptr);
        TearDown();
        messages.clear();
        SetUp();
    }
}

TEST_F(JstatReaderTest, NestingPastTheParserLimitFailsCleanly) {
    // The brackets are balanced, so the document is not refused for being cut short. The failure
    // must come back as an ordinary -1 with a message.
    EXPECT_EQ(open(std::string(5000, '[') + std::string(5000, ']')), -1);
    EXPECT_NE(message().find("can not be open"), std::string::npos) << message();
}

TEST_F(JstatReaderTest, LongLabelsAreCutAtAWholeCharacter) {
    // Set before open, because the widths are fixed while the dictionary is read.
    env->option_slots[option_slot_index(kOptMaxStringLength)] = 4;
    // The escapes stay as they are in the raw literal and are decoded by the JSON parser. Each é
    // takes two bytes in UTF-8, so the label has 6 bytes; the limit of 4 counts bytes and leaves
    // a, b and one whole é.
    ASSERT_EQ(open(R"({"class":"dataset","value":[1],"dimension":{"id":["a"],"size":[1],
        "a":{"category":{"label":{"k":"ab\u00e9\u00e9"}}}}})"),
              0)
        << message();
    EXPECT_EQ(env->transfer.variables->print_width, 4);
    EXPECT_EQ(rows(), "ab\xc3\xa9,1;");
}

}  // namespace
}  // namespace kr::test
