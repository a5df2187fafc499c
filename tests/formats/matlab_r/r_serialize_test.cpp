// The R serialization parser over streams built at test time: the three forms, strings and
// their encodings, references, ALTREP items, byte code and hostile input.
#include "formats/matlab_r/r_serialize.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "core/option_slots.h"
#include "platform/file_object.h"
#include "support/env_fixture.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/rds_builder.h"

namespace kr {
namespace {

using test::RdsBuilder;
using Form = RdsBuilder::Form;

struct Parsed {
    std::unique_ptr<RParser> parser;
    FileObject *file = nullptr;
    int32_t code = -1;
    ~Parsed() { fobj_close(file); }
    const RNode *root() const { return parser->root; }
};

// Parses a stream held in memory (the bytes must outlive the result).
std::unique_ptr<Parsed> parse(Environment *env, const std::string &bytes) {
    auto p = std::make_unique<Parsed>();
    p->parser = std::make_unique<RParser>();
    p->file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "mem.rds");
    p->parser->env = env;
    p->parser->file = p->file;
    rda_detect_format(*p->parser);
    p->code = rda_parse_stream(*p->parser);
    return p;
}

using RSerialize = test::MessageEnv;

// One object of each vector type, in every form (native binary as a workspace and as a single
// object, which serialize(xdr = FALSE) writes), plain and compressed.
TEST_F(RSerialize, VectorsReadAlikeInEveryForm) {
    for (int variant = 0; variant < 4; ++variant) {
        const Form form = variant == 0 ? Form::xdr : variant == 1 ? Form::ascii : Form::native;
        const bool workspace = variant == 2;
        RdsBuilder b(form);
        if (workspace) b.workspace_header(2);
        else b.object_header(3);
        if (workspace) b.flags(2, false, true).sym("v");
        b.flags(19).i(4);
        b.ints({1, INT_MIN, INT_MAX});
        b.reals({1.5, std::nan(""), 1e300, -INFINITY});
        b.flags(16).i(4).str("a b").str("").str("NA").na_string();
        b.flags(24).i(2);
        if (form == Form::ascii) b.word("1f").word("ff");
        else b.bytes += "\x1f\xff";
        if (workspace) b.nil();
        for (int compression = 0; compression < 4; ++compression) {
            SCOPED_TRACE(testing::Message() << "variant " << variant << " compression " << compression);
            const std::string bytes = compression == 1   ? test::gzip_bytes(b.bytes)
                                      : compression == 2 ? test::bzip2_bytes(b.bytes)
                                      : compression == 3 ? test::xz_bytes(b.bytes)
                                                         : b.bytes;
            auto p = parse(env, bytes);
            ASSERT_EQ(p->code, 0);
            EXPECT_EQ(p->parser->form, form == Form::native  ? rform::kNative
                                       : form == Form::ascii ? rform::kAscii
                                                             : rform::kXdr);
            const RNode *list = p->root();
            if (workspace) list = list->car;
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->items.size(), 4u);
            char scratch[64];
            const RNode *ints = list->items[0];
            EXPECT_TRUE(rda_vector_element(ints, 1, scratch).missing);
            EXPECT_FALSE(rda_vector_element(ints, 2, scratch).missing) << "2147483647 is a value";
            EXPECT_EQ(rda_vector_element(ints, 2, scratch).integer, INT_MAX);
            const RNode *reals = list->items[1];
            EXPECT_EQ(rda_vector_element(reals, 0, scratch).number, 1.5);
            EXPECT_TRUE(rda_vector_element(reals, 1, scratch).missing);
            EXPECT_EQ(rda_vector_element(reals, 2, scratch).number, 1e300);
            EXPECT_FALSE(rda_vector_element(reals, 3, scratch).missing) << "-Inf is a value in R";
            EXPECT_EQ(rda_vector_element(reals, 3, scratch).number, -INFINITY);
            const RNode *strings = list->items[2];
            EXPECT_STREQ(rda_vector_element(strings, 0, scratch).text, "a b");
            EXPECT_TRUE(rda_vector_element(strings, 1, scratch).missing);
            // Only R's NA string is missing: the two letters "NA" are a text (a country code).
            EXPECT_FALSE(rda_vector_element(strings, 2, scratch).missing);
            EXPECT_STREQ(rda_vector_element(strings, 2, scratch).text, "NA");
            EXPECT_TRUE(rda_vector_element(strings, 3, scratch).missing);
            const RNode *raw = list->items[3];
            EXPECT_EQ(rda_vector_element(raw, 0, scratch).byte, 31);
            EXPECT_EQ(rda_vector_element(raw, 1, scratch).byte, 255);
        }
    }
}

TEST_F(RSerialize, AsciiWordsAndEscapes) {
    RdsBuilder b(Form::ascii);
    b.object_header(2);
    b.flags(19).i(3);
    b.flags(16).i(3);
    b.flags(9, false, false, 64).i(6).word("a\\\"b\\\\c\\n");
    b.flags(9, false, false, 64).i(2).word("\\101\\040");
    b.flags(9, false, false, 64).i(3).word("\\x\\?\\t");
    b.flags(14).i(8).word("NA").word("Inf").word("-Inf").word("NaN").word("1e300");
    // save(ascii = NA) writes C's hexadecimal doubles.
    b.word("0x1.8p+0").word("-0x1.999999999999ap-4").word("0x0p+0");
    b.flags(13).i(2).word("NA").word("-2147483647");
    auto p = parse(env, b.bytes);
    ASSERT_EQ(p->code, 0);
    char scratch[64];
    const RNode *s = p->root()->items[0];
    EXPECT_STREQ(rda_vector_element(s, 0, scratch).text, "a\"b\\c\n");
    EXPECT_STREQ(rda_vector_element(s, 1, scratch).text, "A ");
    EXPECT_STREQ(rda_vector_element(s, 2, scratch).text, "x?\t");
    const RNode *d = p->root()->items[1];
    // NA and NaN are missing, Inf and -Inf values.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rda_vector_element(d, k, scratch).missing, k == 0 || k == 3) << k;
    EXPECT_EQ(rda_vector_element(d, 1, scratch).number, INFINITY);
    EXPECT_EQ(rda_vector_element(d, 2, scratch).number, -INFINITY);
    EXPECT_TRUE(std::isnan(d->doubles[3])) << "NaN is not a number, not 0";
    EXPECT_EQ(d->doubles[4], 1e300);
    EXPECT_EQ(d->doubles[5], 1.5);
    EXPECT_EQ(d->doubles[6], -0.1);
    EXPECT_EQ(d->doubles[7], 0.0);
    const RNode *n = p->root()->items[2];
    EXPECT_EQ(n->ints[0], INT_MIN);
    EXPECT_EQ(n->ints[1], -2147483647);
}

// Version-3 strings become UTF-8 by their flags; unflagged ones by the header's encoding when
// the option asks for it, else by the user's input encoding.
TEST_F(RSerialize, Version3StringsConvertByFlags) {
    for (bool use_native : {true, false}) {
        env->option_slots[option_slot_index(kOptRFileEncodingForUnknown)] = use_native ? 1 : 0;
        RdsBuilder b;
        b.object_header(3, "ISO-8859-1");
        b.flags(16).i(3).str("\xE9", 4).str("\xC3\xA9", 8).str("\xE9", 0);
        auto p = parse(env, b.bytes);
        ASSERT_EQ(p->code, 0);
        char scratch[64];
        EXPECT_STREQ(rda_vector_element(p->root(), 0, scratch).text, "\xC3\xA9");
        EXPECT_STREQ(rda_vector_element(p->root(), 1, scratch).text, "\xC3\xA9");
        // The user's input encoding here is the system's (UTF-8), where E9 alone is invalid.
        EXPECT_STREQ(rda_vector_element(p->root(), 2, scratch).text, use_native ? "\xC3\xA9" : "?") << use_native;
    }
}

TEST_F(RSerialize, ReferencesResolveAndOutOfRangeFails) {
    RdsBuilder b;
    b.object_header(2);
    // list(a = 1L) with names attribute: the symbol "names" is entry 1; a second object refers to
    // it by index 0 in the flags word and the index in the next integer.
    b.flags(19, true).i(2);
    b.ints({1}, true).attribute("names").strings({"x"}).nil();
    b.ints({2}, true).flags(2, false, true).i(255).i(1).strings({"y"}).nil();
    b.nil();
    auto p = parse(env, b.bytes);
    ASSERT_EQ(p->code, 0);
    const RNode *second = p->root()->items[1];
    ASSERT_NE(second->attributes, nullptr);
    EXPECT_EQ(second->attributes->tag->text, "names");
    char scratch[64];
    EXPECT_STREQ(rda_vector_element(second->attributes->car, 0, scratch).text, "y");

    RdsBuilder bad;
    bad.object_header(2);
    bad.ints({1}, true).attribute_ref(3).strings({"x"}).nil();
    EXPECT_EQ(parse(env, bad.bytes)->code, 5);
}

// ALTREP items of R's own classes read as the vectors they stand for.
TEST_F(RSerialize, AltrepCompactAndWrappedVectors) {
    RdsBuilder b;
    b.object_header(3);
    b.flags(19).i(4);
    // compact_intseq 1:5 (symbols 1 compact_intseq, 2 base).
    b.flags(238).flags(2).sym("compact_intseq").flags(2).sym("base").flags(2).ints({13}).nil();
    b.reals({5, 1, 1}).nil();
    // A second one refers to the class symbols.
    b.flags(238).flags(2).ref(1).flags(2).ref(2).flags(2).ints({13}).nil();
    b.reals({3, 10, -1}).nil();
    // deferred_string over c(1e5, 123456, 1/3, 1e-4, NA).
    b.flags(238).flags(2).sym("deferred_string").flags(2).ref(2).flags(2).ints({16}).nil();
    b.flags(2).reals({1e5, 123456, 1.0 / 3, 1e-4, test::r_na_real()}).ints({0});
    b.nil();
    // wrap_real around c(1, 2) with a names attribute on the wrapper.
    b.flags(238).flags(2).sym("wrap_real").flags(2).ref(2).flags(2).ints({14}).nil();
    b.flags(2).reals({1, 2}).ints({1, 0});
    b.attribute("names").strings({"a", "b"}).nil();
    auto p = parse(env, b.bytes);
    ASSERT_EQ(p->code, 0);
    char scratch[64];
    const RNode *seq = p->root()->items[0];
    EXPECT_EQ(rda_vector_length(seq), 5);
    EXPECT_EQ(rda_vector_element(seq, 4, scratch).integer, 5);
    EXPECT_TRUE(seq->ints.empty()) << "compact elements are computed";
    EXPECT_EQ(rda_vector_element(p->root()->items[1], 2, scratch).integer, 8);
    const RNode *text = p->root()->items[2];
    const char *expected[] = {"1e+05", "123456", "0.333333333333333", "1e-04"};
    for (int k = 0; k < 4; ++k) EXPECT_STREQ(rda_vector_element(text, k, scratch).text, expected[k]);
    EXPECT_TRUE(rda_vector_element(text, 4, scratch).missing);
    const RNode *wrapped = p->root()->items[3];
    EXPECT_EQ(rda_vector_element(wrapped, 1, scratch).number, 2);
    EXPECT_NE(rda_attribute_value(wrapped, "names"), nullptr);
}

TEST_F(RSerialize, PackageAltrepClassesAreRefused) {
    RdsBuilder b;
    b.object_header(3);
    b.flags(238).flags(2).sym("vroom_chr").flags(2).sym("vroom").flags(2).ints({16}).nil();
    b.nil().nil();
    EXPECT_EQ(parse(env, b.bytes)->code, 36);
    EXPECT_TRUE(saw_containing("R ALTREP object "));
}

TEST(RFormatDouble, AsCharacterDigits) {
    const struct {
        double value;
        const char *text;
    } cases[] = {{1e5, "1e+05"}, {123456, "123456"}, {1.0 / 3, "0.333333333333333"}, {1e-4, "1e-04"},
                 {0.1, "0.1"},   {-2.5, "-2.5"},     {1e15, "1e+15"},             {123456789012, "123456789012"},
                 {0, "0"},       {100, "100"}};
    for (const auto &c : cases) {
        char buffer[32];
        rda_format_double(c.value, 0, buffer);
        EXPECT_STREQ(buffer, c.text) << c.value;
    }
}

// A byte-compiled closure between two objects: the constants' type markers are followed to the
// end of the code, and the object behind it is read.
TEST_F(RSerialize, ByteCodeIsReadPast) {
    RdsBuilder b;
    b.object_header(2);
    b.flags(19).i(2);
    // closure: environment (global), formals (nil), body (byte code).
    b.flags(3, false, true).i(253).nil();
    b.flags(21).i(1);           // reps
    b.ints({12, 1, 2});         // code
    b.i(3);                     // three constants
    // A language cell: tag nil, car (marker 0, then an item: the symbol x), cdr (marker 0, nil).
    b.i(6).nil().i(0).sym("x").i(0).nil();
    // A repeated cell defined in slot 0, whose cdr refers back to that slot.
    b.i(244).i(0).i(6).nil().i(0).ref(1).i(243).i(0);
    b.i(16).strings({"k"});     // any other marker: a full item
    b.ints({7});
    auto p = parse(env, b.bytes);
    ASSERT_EQ(p->code, 0);
    char scratch[64];
    EXPECT_EQ(rda_vector_element(p->root()->items[1], 0, scratch).integer, 7);
}

TEST_F(RSerialize, HostileStreamsEndWithCodes) {
    const auto code_of = [&](const std::function<void(RdsBuilder &)> &body) {
        RdsBuilder b;
        b.object_header(2);
        body(b);
        return parse(env, b.bytes)->code;
    };
    EXPECT_EQ(code_of([](RdsBuilder &b) { b.flags(13).i(-1).i(1).i(0); }), 39) << "long vector";
    EXPECT_EQ(code_of([](RdsBuilder &b) { b.flags(13).i(-7); }), 40) << "negative length";
    EXPECT_EQ(code_of([](RdsBuilder &b) { b.flags(13).i(INT_MAX).i(1); }), 18) << "huge length";
    EXPECT_EQ(code_of([](RdsBuilder &b) { b.flags(16).i(INT_MAX); }), 18);
    EXPECT_EQ(code_of([](RdsBuilder &b) { b.flags(9).i(INT_MAX).bytes += "ab"; }), 18);
    EXPECT_EQ(code_of([](RdsBuilder &b) { b.ref(1); }), 5);
    EXPECT_EQ(code_of([](RdsBuilder &b) {
                  for (int k = 0; k < 20000; ++k) b.flags(19).i(1);
              }),
              38)
        << "nesting";
    // A long pair list is no nesting.
    EXPECT_EQ(code_of([](RdsBuilder &b) {
                  for (int k = 0; k < 20000; ++k) b.flags(2).ints({k});
                  b.nil();
              }),
              0);
    EXPECT_EQ(code_of([](RdsBuilder &b) { b.i(2 | 0xC0); }), 0) << "an unknown type reads as nothing";
}

// Pair lists nested through their cars until the stack ran out: the nesting bound ends them.
TEST_F(RSerialize, RegressionDeepPairListNesting) {
    const std::string bytes = test::read_file(std::string(KR_TEST_DATA_DIR) + "/rdata/deep_pairlist_nesting.rds");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(parse(env, bytes)->code, 38);
}

// A cut at every byte inside the tree fails the parse, in the XDR and the ASCII form.
TEST_F(RSerialize, EveryTruncationFails) {
    for (Form form : {Form::xdr, Form::ascii}) {
        RdsBuilder b(form);
        b.workspace_header(3);
        b.flags(2, false, true).sym("df");
        b.flags(19, true, false, 0, true).i(2).ints({1, 2}).strings({"a", "b"});
        b.attribute("names").strings({"x", "y"});
        b.flags(2, false, true).sym("class").strings({"data.frame"}).nil();
        b.nil();
        ASSERT_EQ(parse(env, b.bytes)->code, 0);
        for (size_t cut = 0; cut < b.bytes.size(); ++cut) {
            const std::string part = b.bytes.substr(0, cut);
            const int32_t code = parse(env, part)->code;
            EXPECT_NE(code, 0) << "form " << static_cast<int>(form) << " cut at " << cut;
        }
    }
}

}  // namespace
}  // namespace kr
