// The R writers: the tibble example byte for byte, every output form and layout read back by our
// own reader, the texts of the ASCII stream, values R cannot hold, object names, and outputs
// that fail (none of them survives).
#include "formats/matlab_r/rda_write.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "formats/registry.h"
#include "support/file_contents.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

// The test bodies pass these as the format id to KR_OpenOutFile. Reading back does not mirror
// them: a workspace written under kAscii, kXdr2 or kXdr3 is opened under kAscii, and only kRds
// output is opened under its own id.
constexpr int kAscii = 51, kXdr2 = 83, kXdr3 = 84, kRds = 87;

using kr::test::read_file;

// gzread returns 0 at the end and a negative number on an error, and both end the loop. A damaged
// file therefore yields the bytes decoded so far, and the caller's comparison is what notices the
// loss.
std::string gunzip(const std::string &path) {
    gzFile gz = gzopen(path.c_str(), "rb");
    if (gz == nullptr) return {};
    std::string out;
    char buffer[4096];
    for (int n; (n = gzread(gz, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    gzclose(gz);
    return out;
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// XDR items for expected streams.
struct Xdr {
    // The stream built so far. Each method appends to it and returns the builder, so a chain of
    // calls reads in stream order.
    std::string bytes;
    // Appends a 32-bit integer with its high byte first. The cast to unsigned keeps the shifts
    // well defined for negative values: 787 becomes 00 00 03 13 and -3 becomes ff ff ff fd.
    Xdr &w(int32_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int s = 24; s >= 0; s -= 8) bytes += static_cast<char>(u >> s);
        return *this;
    }
    // Copies the bit pattern instead of converting the value, then writes it high byte first: 1.0
    // becomes 3f f0 followed by six zero bytes.
    Xdr &d(double x) {
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        for (int s = 56; s >= 0; s -= 8) bytes += static_cast<char>(bits >> s);
        return *this;
    }
    // One character item: flags, length in bytes, then the bytes with neither terminator nor
    // padding. Type 9 sits in the low byte of the flags.
    Xdr &c(const std::string &s, int32_t flags = 9) {
        w(flags).w(static_cast<int32_t>(s.size()));
        bytes += s;
        return *this;
    }
    // Opens a pairlist node, 1026 being type 2 plus the tag bit 1024, and spells out its symbol.
    // The caller appends the node's value next, and w(254) after the last node closes the list.
    // The name is written in full even when an earlier node had the same one.
    Xdr &tag(const std::string &name) { return w(1026).w(1).c(name); }
    // A plain character vector, type 16 without attributes. A vector that has attributes needs
    // other flags, so the tests write that one by hand.
    Xdr &strs(std::initializer_list<std::string> texts) {
        w(16).w(static_cast<int32_t>(texts.size()));
        for (const std::string &t : texts) c(t);
        return *this;
    }
};

// Shared steps of the tests. The order matters: columns and rows go into input,
// install_scripted_input turns them into the dictionary, and only then can labels and options be
// applied and write() called.
struct RdaWrite : WriterFixture {
    void column(const char *name, uint16_t type, int32_t width = 8) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        input.columns.push_back(c);
    }
    // Indexes the current dictionary. After a file has been read back a row-name column comes
    // first, so what was var(0) while writing is var(1) then.
    Variable *var(int i) { return var_at(env, i); }
    // Gives a numeric variable its value labels, allocated from env. Each label's length excludes
    // the terminator. The flag set at the end belongs to the transfer as a whole, not to the
    // variable.
    void labels(Variable *v, std::vector<std::pair<double, const char *>> l) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, l.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(l.size());
        for (size_t i = 0; i < l.size(); ++i) {
            v->labels[i].value = l[i].first;
            v->labels[i].label = mem_strdup(env, l[i].second);
            v->labels[i].label_length = static_cast<int32_t>(std::strlen(l[i].second));
        }
        env->transfer.value_labels_present = 1;
    }
    // The counterpart for string variables: the key is a text with its own length in value_text
    // and value_length, and the numeric value is not set.
    void text_labels(Variable *v, std::vector<std::pair<const char *, const char *>> l) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, l.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(l.size());
        for (size_t i = 0; i < l.size(); ++i) {
            v->labels[i].value_text = mem_strdup(env, l[i].first);
            v->labels[i].value_length = static_cast<int32_t>(std::strlen(l[i].first));
            v->labels[i].label = mem_strdup(env, l[i].second);
            v->labels[i].label_length = static_cast<int32_t>(std::strlen(l[i].second));
        }
        env->transfer.value_labels_present = 1;
    }
    // The length counts bytes, not characters: the label "Text \xC3\xA9" used below is 7 bytes
    // long.
    void var_label(Variable *v, const char *text) {
        v->label = mem_strdup(env, text);
        v->label_length = static_cast<uint32_t>(std::strlen(text));
    }
    // The transfer from the scripted input (installed first) into path; the result of closing.
    int write(int id, const std::string &path, const char *object_name = nullptr) {
        // The checks here are EXPECT because a fatal assertion cannot be used in a function that
        // returns int. The object name is set between opening and transferring, as it applies to
        // the output that is open.
        EXPECT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << KR_GetErrorMsg(handle);
        if (object_name != nullptr) { EXPECT_EQ(KR_SetDictOption(handle, 9, 0, object_name), 0); }
        const int n = KR_TransferAllRecords(handle);
        EXPECT_EQ(n, static_cast<int>(input.rows.size())) << KR_GetErrorMsg(handle);
        return KR_CloseFiles(handle);
    }
    // A fatal failure in a helper returns from the helper only, so the test goes on with the
    // option unset and is reported as failed.
    void option(int code, int value) { ASSERT_EQ(KR_SetOption(handle, code, value, nullptr), 0); }
    void defaults() {
        option(kOptRTibble, 1);
        option(kOptRValueLabelsLabelled, 1);
        option(kOptRTimeZone, 12);
    }
};

// The worked example: a labelled double and an unlabelled string as a version-3 workspace.
TEST_F(RdaWrite, TibbleExampleByteForByte) {
    column("x", kTypeDouble);
    column("s", kTypeString, 4);
    input.rows = {{1.0, "a"}, {2.5, "bb"}, {-3.0, "ccc"}};
    install_scripted_input(env, &input);
    defaults();
    var_label(var(0), "Weight");
    labels(var(0), {{1, "low"}, {2, "high"}});
    const std::string path = dir.file("example.rdata");
    ASSERT_EQ(write(kXdr3, path), 0) << KR_GetErrorMsg(handle);

    Xdr x;
    // These seven bytes are plain text and stand outside the binary items; everything after them
    // is built from big-endian words.
    x.bytes = "RDX3\nX\n";
    x.w(3).w(198401).w(197888).w(5).bytes += "UTF-8";  // the native encoding's name
    // No object name was given, so the name comes from example.rdata. 787 is type 19, a list, plus
    // 256 for a class and 512 for attributes; 2 is the number of columns.
    x.tag("example").w(787).w(2);
    // 782 is type 14, doubles, plus the same 256 and 512. Because of the 512, the attributes
    // follow directly after the three values.
    x.w(782).w(3).d(1).d(2.5).d(-3);
    x.tag("label").strs({"Weight"});
    x.tag("class").strs({"haven_labelled", "vctrs_vctr", "double"});
    // The labels vector has attributes of its own but no class, hence 526 = 14 + 512. The 254 at
    // the end of this line closes only its names; the next 254 closes the attributes of the
    // column.
    x.tag("labels").w(526).w(2).d(1).d(2).tag("names").strs({"low", "high"}).w(254);
    x.w(254);
    x.w(784).w(3).c("a").c("bb").c("ccc");
    x.tag("label").strs({""});
    x.tag("class").strs({"haven_labelled", "vctrs_vctr", "character"});
    // A string column without value labels still carries the attribute in this layout, as a vector
    // of length 0 with equally empty names.
    x.tag("labels").w(528).w(0).tag("names").strs({}).w(254);
    x.w(254);
    x.tag("class").strs({"tbl_df", "tbl", "data.frame"});
    // R's compact form of automatic row names: the pair NA and -3 stands for rows 1 to 3. An
    // integer NA is stored as INT_MIN.
    x.tag("row.names").w(13).w(2).w(INT_MIN).w(-3);
    x.tag("names").strs({"x", "s"});
    // The first 254 ends the attributes of the data frame, the second the outer pairlist that
    // holds the named object.
    x.w(254).w(254);
    const std::string got = gunzip(path);
    // Comparing sizes first makes a missing or extra item show up as a plain number before the
    // binary contents are compared.
    ASSERT_EQ(got.size(), x.bytes.size());
    EXPECT_EQ(got, x.bytes);
    // gzopen also reads uncompressed files unchanged, so the comparison above would pass without
    // compression. The first two bytes of the raw file settle that.
    EXPECT_EQ(read_file(path).substr(0, 2), "\x1f\x8b") << "gzip-compressed";
}

// One dataset through every form and layout, read back by our reader: names, types, labels,
// value labels and values, the zone's clock times included.
TEST_F(RdaWrite, EveryFormAndLayoutReadsBack) {
    const struct Case {
        int id;
        int tibble, vlabs, string_na, zone;
    } cases[] = {
        {kAscii, 0, 1, 0, 12}, {kAscii, 0, 0, 0, 12}, {kXdr2, 1, 1, 0, 12}, {kXdr2, 0, 1, 1, 12},
        {kXdr3, 1, 1, 1, 7},   {kXdr3, 0, 0, 0, 12},  {kRds, 1, 1, 0, 24},  {kRds, 0, 1, 1, 0},
    };
    // Marks a cell of the expected table as missing. It is recognised with isnan, since a NaN
    // compares unequal even to itself.
    const double na = NAN;
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "id " << k.id << " tibble " << k.tibble << " vlabs " << k.vlabs
                                        << " string-na " << k.string_na << " zone " << k.zone);
        // The fixture is set up once per test, so each case renews the environment by hand.
        // column() appends to input, which is why input is emptied as well.
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("s", kTypeString, 12);
        column("i", kTypeLong);
        column("x", kTypeDouble);
        column("d", kTypeDate);
        column("t", kTypeTime);
        column("dt", kTypeDateTime);
        const ScriptedValue m = ScriptedValue::missing_value();
        // Dates count days from 1899-12-30, which makes 25569 the day 1970-01-01. A time is a
        // fraction of a day.
        input.rows = {{"abc", 1.0, 1.5, 25579.0, 0.5, 25569.25},
                      {"caf\xC3\xA9 \\\"\n", -7.0, m, m, m, m},
                      {m, m, 1e300, 1.0, 0.0, -1.25}};
        install_scripted_input(env, &input);
        option(kOptRTibble, k.tibble);
        option(kOptRValueLabelsLabelled, k.vlabs);
        option(kOptRStringMissing, k.string_na);
        option(kOptRTimeZone, k.zone);
        labels(var(1), {{1, "one"}, {2, "two"}});
        labels(var(2), {{1.5, "mid"}});
        text_labels(var(0), {{"abc", "letters"}});
        var_label(var(1), "Integer");
        var_label(var(0), "Text \xC3\xA9");
        const std::string path = dir.file(k.id == kRds ? "out.rds" : "out.rdata");
        ASSERT_EQ(write(k.id, path, k.id == kRds ? nullptr : "frame"), 0) << KR_GetErrorMsg(handle);

        ASSERT_EQ(KR_OpenInputFile(handle, k.id == kRds ? kRds : kAscii, path.c_str()), 0) << KR_GetErrorMsg(handle);
        if (k.id != kRds) { ASSERT_EQ(KR_SetMember(handle, "frame"), 0); }
        // Seven variables for six columns, because the row names come back as the first one.
        ASSERT_EQ(KR_ReadDict(handle), 7) << KR_GetErrorMsg(handle);
        const char *names[] = {"rownames", "s", "i", "x", "d", "t", "dt"};
        // A time does not keep its type: it returns as a datetime on day 25569, so the 0.5 written
        // above is expected as 25569.5.
        const uint16_t types[] = {kTypeLong, kTypeString, kTypeLong, kTypeDouble, kTypeDate, kTypeDateTime, kTypeDateTime};
        for (int c = 0; c < 7; ++c) {
            EXPECT_STREQ(var(c)->name, names[c]);
            EXPECT_EQ(var(c)->type, types[c]) << names[c];
        }
        EXPECT_STREQ(var(2)->label, "Integer");
        EXPECT_STREQ(var(1)->label, "Text \xC3\xA9");
        ASSERT_EQ(var(2)->label_count, 2);
        EXPECT_EQ(var(2)->labels[1].value, 2);
        EXPECT_STREQ(var(2)->labels[1].label, "two");
        ASSERT_EQ(var(3)->label_count, 1);
        EXPECT_EQ(var(3)->labels[0].value, 1.5);
        // Labels of a string column are checked in the tibble layout only; the labels of the
        // numeric columns are checked in every case.
        if (k.tibble) {
            ASSERT_EQ(var(1)->label_count, 1) << "haven labels of a string";
            EXPECT_STREQ(var(1)->labels[0].value_text, "abc");
        }
        ASSERT_EQ(KR_InitReadOnly(handle), 0) << KR_GetErrorMsg(handle);
        // Holds the columns from "i" onwards, so variable c is found at c - 2. The texts have a
        // table of their own.
        const std::vector<std::vector<double>> numbers = {{1, 1.5, 25579, 25569.5, 25569.25},
                                                          {-7, na, na, na, na},
                                                          {na, 1e300, 1.0, 25569.0, -1.25}};
        const char *texts[] = {"abc", "caf\xC3\xA9 \\\"\n", nullptr};
        for (int r = 0; r < 3; ++r) {
            ASSERT_EQ(KR_ReadRecord(handle), 0) << r;
            const unsigned char *record = env->transfer.record_buffer;
            if (texts[r] != nullptr) {
                EXPECT_EQ(var(1)->missing_now, 0);
                EXPECT_STREQ(reinterpret_cast<const char *>(record + var(1)->offset), texts[r]);
            } else {
                EXPECT_NE(var(1)->missing_now, 0) << "a missing text";
            }
            for (int c = 2; c < 7; ++c) {
                double got = 0;
                // Every numeric type, kTypeLong included, is an 8-byte double in the record.
                // Copying it avoids relying on the alignment of the offset.
                std::memcpy(&got, record + var(c)->offset, sizeof got);
                const double want = numbers[static_cast<size_t>(r)][static_cast<size_t>(c - 2)];
                if (std::isnan(want)) {
                    EXPECT_NE(var(c)->missing_now, 0) << names[c] << " row " << r;
                } else {
                    EXPECT_EQ(var(c)->missing_now, 0) << names[c] << " row " << r;
                    // The tolerance is relative, with a floor of 1e-9 for small values. For
                    // 25569.5 it is about 0.0000256 days, or 2.2 seconds, so a clock shifted by an
                    // hour (0.0417 days) fails.
                    EXPECT_NEAR(got, want, 1e-9 * std::max(1.0, std::fabs(want))) << names[c] << " row " << r;
                }
            }
        }
        // One more read after the third row must report the end of the data, which shows that no
        // extra rows were written.
        EXPECT_EQ(KR_ReadRecord(handle), -1);
        KR_CloseFiles(handle);
    }
}

// The ASCII stream writes text as R does: escapes, octal bytes, UTF-8 marks, and NA or "NA" for
// a missing text; numbers in their shortest exact form.
TEST_F(RdaWrite, AsciiTextsAndNumbers) {
    for (int old_na : {0, 1}) {
        SCOPED_TRACE(old_na);
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("s", kTypeString, 12);
        column("x", kTypeDouble);
        input.rows = {{" a\\b\n\"\xC3\xA9", 0.1}, {"", 1.0 / 3}};
        install_scripted_input(env, &input);
        option(kOptROldNa, old_na);
        const std::string path = dir.file("t.rda");
        ASSERT_EQ(write(kAscii, path), 0) << KR_GetErrorMsg(handle);
        const std::string text = read_file(path);
        // Each item has a line of its own. The version 2 header has no encoding name, so the first
        // pairlist node follows the three numbers directly. The stream holds .Traceback with a
        // null value, then the frame, named t after the file.
        const std::string head = "RDA2\nA\n2\n131585\n66560\n1026\n1\n4105\n10\n.Traceback\n254\n1026\n1\n4105\n1\nt\n787\n";
        EXPECT_EQ(text.substr(0, head.size()), head);
        // The length 8 counts the bytes of the text before escaping. 32777 is type 9 plus 32768,
        // the mark for UTF-8.
        EXPECT_NE(text.find("\n16\n2\n32777\n8\n\\040a\\\\b\\n\\\"\\303\\251\n"), std::string::npos) << text;
        // With the option on, the missing text is an ordinary two-byte string "NA"; with it off,
        // it is a length of -1 with no text after it.
        EXPECT_NE(text.find(old_na ? "\n9\n2\nNA\n" : "\n9\n-1\n"), std::string::npos) << text;
        // Sixteen digits are enough to restore 1/3 exactly. Printing a fixed 17 digits would give
        // 0.10000000000000001 and 0.33333333333333331 instead.
        EXPECT_NE(text.find("\n14\n2\n0.1\n0.3333333333333333\n"), std::string::npos) << text;
        EXPECT_NE(text.find("row.names\n13\n2\nNA\n-2\n"), std::string::npos) << text;
    }
}

// Values R cannot hold: integers outside 32 bits become NA with one warning; a 32,768-byte text
// (the longest the record holds) is cut to 32,767 bytes with one warning; a datetime before
// 1899-12-30 keeps its clock.
TEST_F(RdaWrite, ValuesRCannotHold) {
    column("i", kTypeLong);
    column("dt", kTypeDateTime);
    column("s", kTypeString, 32768);
    const std::string long_text(32768, 'y');
    input.rows = {{3e9, -1.25, long_text.c_str()}, {-3e9, 25569.0, "z"}, {7.9, 25569.0, "z"}};
    install_scripted_input(env, &input);
    option(kOptRTibble, 0);
    // Raises the limit to the width of the column, so that the text reaches the writer whole and
    // the cut to 32767 is the writer's own.
    option(kOptMaxStringLength, 32768);
    const std::string path = dir.file("r.rds");
    ASSERT_EQ(write(kRds, path), 0) << KR_GetErrorMsg(handle);
    int range = 0, cut = 0;
    for (const std::string &m : messages) {
        // Each comparison adds 0 or 1, so the sums count messages. Two rows are out of range, yet
        // the expected count is 1.
        range += m.find("has values that an R integer cannot hold") != std::string::npos;
        cut += m == "Warning:<Variable[s]:Record[1] - output string was truncated to 32767 bytes>";
    }
    EXPECT_EQ(range, 1);
    EXPECT_EQ(cut, 1);
    const std::string s = gunzip(path);
    Xdr i, dt, str;
    // 3e9 and -3e9 lie outside the 32-bit range and become NA, while 7.9 loses its fraction and
    // becomes 7.
    i.w(13).w(3).w(INT_MIN).w(INT_MIN).w(7);
    // For -1.25 the whole part is the day and the fraction is a clock that runs forward: day -1 at
    // 06:00. That is (-1 - 25569) * 86400 + 21600 = -2209226400. Plain multiplication of -1.25
    // would give -2209269600, which is 18:00 on the day before.
    dt.w(782).w(3).d(-2209226400.0).d(0);
    str.w(16).w(3).w(9).w(32767);
    EXPECT_NE(s.find(i.bytes), std::string::npos);
    EXPECT_NE(s.find(dt.bytes), std::string::npos);
    // The nine bytes are the next item: flags 9, length 1 and "z". The explicit count is needed
    // because the literal starts with a zero byte.
    EXPECT_NE(s.find(str.bytes + std::string(32767, 'y') + std::string("\0\0\0\x09\0\0\0\x01z", 9)), std::string::npos);
}

// Under a caller kind the frame says who wrote it; extended attributes of variables and of the
// dataset become attributes, except names R gives a meaning of its own, and string label values
// are cut to 16 bytes between characters, without trailing blanks.
TEST_F(RdaWrite, WrittenByAttributesAndLabelValues) {
    column("s", kTypeString, 30);
    input.rows = {{"a"}};
    install_scripted_input(env, &input);
    defaults();
    option(kOptWriteExtAttr, 1);
    caller_kind(env) = 1;
    // The first key has 15 letters and then a two-byte character, so a cut at 16 bytes would split
    // it; the key ends after the 15th letter. The second key loses its blanks and becomes "ab".
    text_labels(var(0), {{"abcdefghijklmno\xC3\xA9z", "long"}, {"ab   ", "blanks"}});
    attr_add_text(env, &var(0)->extended_attributes, "unit", "kg", kAttrVariableKind);
    // R keeps the levels of a factor under this name, so the attribute must be refused. It is
    // added after "unit" so that the check on the end of the list can reveal it.
    attr_add_text(env, &var(0)->extended_attributes, "levels", "x", kAttrVariableKind);
    attr_add_text(env, &env->transfer.dataset_attributes, "origin", "lab", kAttrDatasetKind);
    const std::string path = dir.file("w.rds");
    ASSERT_EQ(write(kRds, path), 0) << KR_GetErrorMsg(handle);
    const std::string s = gunzip(path);
    Xdr labels, unit, origin, by;
    labels.tag("labels").w(528).w(2).c("abcdefghijklmno").c("ab").tag("names").strs({"long", "blanks"}).w(254);
    // The closing 254 right after "kg" proves that nothing follows "unit" in the attributes of the
    // variable.
    unit.tag("unit").strs({"kg"}).w(254);
    origin.tag("origin").strs({"lab"}).w(254).w(254);
    by.tag("written.by").strs({std::string("Korrapin v.") + KR_GetDLLVersion()});
    EXPECT_NE(s.find(labels.bytes), std::string::npos);
    EXPECT_NE(s.find(unit.bytes), std::string::npos) << "levels is left out";
    // Searching for the joined bytes also fixes the order: written.by comes directly before the
    // dataset's own attributes.
    EXPECT_NE(s.find(by.bytes + origin.bytes), std::string::npos);
    EXPECT_TRUE(logged("The extended attribute [levels] of variable [s] was not written"));
    // The refused attribute is not counted: two were added to the variable and one is reported.
    EXPECT_TRUE(logged("Info:\t1 extended attribute was assigned to variable [s]."));
    EXPECT_TRUE(logged("Info:\t1 global extended attribute was written to the output file."));
}

// The workspace object's name: the output's base name, the name set while the output is open,
// and the base name again after an empty name.
TEST_F(RdaWrite, ObjectNames) {
    const struct {
        std::vector<const char *> set;
        const char *member;
    } cases[] = {{{}, "base"}, {{"frame"}, "frame"}, {{"frame", ""}, "base"}};
    // The names in set are applied in order to the same open output, so the last case first
    // replaces the base name and then brings it back.
    for (const auto &k : cases) {
        TearDown();
        SetUp();
        input = ScriptedInput{};
        column("x", kTypeDouble);
        input.rows = {{1.0}};
        install_scripted_input(env, &input);
        const std::string path = dir.file("base.rdata");
        ASSERT_EQ(KR_OpenOutFile(handle, kXdr2, path.c_str()), 0);
        for (const char *name : k.set) EXPECT_EQ(KR_SetDictOption(handle, 9, 0, name), 0);
        ASSERT_EQ(KR_TransferAllRecords(handle), 1);
        ASSERT_EQ(KR_CloseFiles(handle), 0);
        ASSERT_EQ(KR_OpenInputFile(handle, kAscii, path.c_str()), 0);
        char name[kMemberNameSize] = {};
        ASSERT_EQ(KR_ReadMembers(handle), 1);
        KR_GetMemberName(handle, 0, name);
        EXPECT_STREQ(name, k.member);
        KR_CloseFiles(handle);
    }
}

// An ASCII workspace asked to write nothing stays empty; the close succeeds.
TEST_F(RdaWrite, SuppressedAsciiWorkspaceStaysEmpty) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install_scripted_input(env, &input);
    const std::string path = dir.file("quiet.rda");
    ASSERT_EQ(KR_OpenOutFile(handle, kAscii, path.c_str()), 0);
    ASSERT_EQ(KR_SetDictOption(handle, 10, 0, nullptr), 0);
    // Suppression affects the output only; the transfer still runs and counts its row.
    ASSERT_EQ(KR_TransferAllRecords(handle), 1);
    EXPECT_EQ(KR_CloseFiles(handle), 0);
    // Unlike a failed output, a suppressed one keeps its file.
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(read_file(path), "");
}

// Restores a resource limit when it goes.
struct Limit {
    int resource;
    rlimit saved{};
    // Lowers only the soft limit. The hard limit stays as it was, so the destructor can raise the
    // soft one again without privileges.
    Limit(int r, rlim_t soft) : resource(r) {
        getrlimit(r, &saved);
        rlimit l = saved;
        l.rlim_cur = soft;
        setrlimit(r, &l);
    }
    // The limit holds for the whole process, so a Limit should live only around the call it is
    // meant to disturb.
    ~Limit() { setrlimit(resource, &saved); }
};

// Outputs that fail leave no file: the gzip stream cannot be opened (no descriptor left), a
// write fails midway (a file-size limit), a device refuses the bytes, or the transfer failed.
TEST_F(RdaWrite, FailedOutputsLeaveNoFile) {
    // By default this signal ends the process when a write passes the file-size limit. Once it is
    // ignored, the write fails with an error that the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    for (int id : {kAscii, kXdr2, kXdr3, kRds}) {
        for (int how = 0; how < 4; ++how) {
            if (how == 0 && id == kAscii) continue;  // the ASCII stream writes to the core's file
            SCOPED_TRACE(testing::Message() << "id " << id << " failure " << how);
            TearDown();
            // Drops the messages of the previous round, so that logged() cannot be satisfied by an
            // earlier failure.
            messages.clear();
            SetUp();
            input = ScriptedInput{};
            column("x", kTypeDouble);
            column("s", kTypeString, 30);
            // The output must exceed the 4096 bytes allowed below even after compression, hence
            // many rows with differing doubles.
            for (int r = 0; r < 20000; ++r) input.rows.push_back({r * 1.000001, "some text that is long"});
            if (how == 3) input.fail_row = 500;
            install_scripted_input(env, &input);
            // Every write to this Linux device fails for lack of space. It is not a file of the
            // test, so its existence is not checked afterwards.
            const std::string path = how == 2 ? "/dev/full" : dir.file("fail.out");
            ASSERT_EQ(KR_OpenOutFile(handle, id, path.c_str()), 0) << KR_GetErrorMsg(handle);
            // The result is left unchecked because the transfer itself is meant to fail when how
            // is 3. What every kind of failure shares is a nonzero result from closing.
            KR_TransferAllRecords(handle);
            int rc;
            if (how == 0) {
                // open returns the lowest free descriptor, so all smaller ones are in use. With
                // the limit set to that number, say 5, descriptors 0 to 4 keep working and any new
                // open fails.
                int lowest = open("/dev/null", O_RDONLY);
                ASSERT_GE(lowest, 0);
                close(lowest);
                Limit files(RLIMIT_NOFILE, static_cast<rlim_t>(lowest));
                rc = KR_CloseFiles(handle);
            } else if (how == 1) {
                // Set only after the transfer, so that it is the writing done during the close
                // that hits the limit. The inner scope restores it before the checks run.
                Limit size(RLIMIT_FSIZE, 4096);
                rc = KR_CloseFiles(handle);
            } else {
                rc = KR_CloseFiles(handle);
            }
            EXPECT_NE(rc, 0);
            if (how != 2) { EXPECT_FALSE(exists(path)); }
            if (how == 0) { EXPECT_TRUE(logged("Writing the output file failed, error code: 140")) << messages.size() << (messages.empty() ? "" : messages.back()); }
            if (how == 1 || how == 2) {
                // The messages are joined only to be shown if the expectation fails.
                std::string all;
                for (const std::string &m : messages) all += m + "|";
                EXPECT_TRUE(logged("Writing the output file failed, error code: 12")) << all;
            }
        }
    }
}

}  // namespace
}  // namespace kr::test
