// The MAT reader's open: the header's level, members in both byte orders, plain and compressed,
// the arrays that are skipped, damaged elements, the member exports and the class-system
// subsystem data built from descriptions.
#include "formats/matlab_r/mat_container.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/environment.h"
#include "formats/registry.h"
#include "support/file_contents.h"
#include "support/mat_builder.h"
#include "support/mat_reverse.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::MatBuilder;

// Second argument of each KR_OpenInputFile call here, so these tests share one reader and go
// through the public open.
constexpr int kMat = 29;

struct MatOpen : test::MessageEnv {
    test::TempDir dir;
    // Writes the bytes to a file in the temporary directory and opens that file through the
    // export. Calls that leave the name at its default overwrite the same data.mat, so a test that
    // opens repeatedly replaces its earlier input.
    int open(const std::string &bytes, const std::string &name = "data.mat") {
        const std::string path = dir.file(name);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. A named stream would still hold buffered bytes when the reader opens the path.
        std::ofstream(path, std::ios::binary) << bytes;
        return KR_OpenInputFile(handle, kMat, path.c_str());
    }
    std::string error() const { return KR_GetErrorMsg(handle); }
    // Goes through the two exports a caller would use, first the count and then a name for each
    // index. If KR_ReadMembers returns zero or a negative code, the loop does not run and the list
    // is empty, so a failure shows up as a mismatch in the comparison.
    std::vector<std::string> members() {
        std::vector<std::string> out;
        const int n = KR_ReadMembers(handle);
        for (int k = 0; k < n; ++k) {
            char name[kMemberNameSize] = {};
            EXPECT_EQ(KR_GetMemberName(handle, k, name), 0);
            out.emplace_back(name);
        }
        return out;
    }
    // Reaches behind the exports to the reader's own state. The tests use it while a file is open;
    // after a failed open the state pointer is null, as DamagedElementsFailClearly checks.
    MatlabInputState *state() { return mat_state(env); }
};

// One file of every kind of top-level array: what becomes a member and what is skipped.
std::string sample(const MatBuilder &b, bool compress) {
    // The numbers are array classes, as the warnings checked below name them: 1 cell, 2 struct, 5
    // sparse, 6 double, 7 single, 16 function. A cell array is judged by its contents: "cells"
    // holds a double and a text and is kept, while "singles" holds a single and is skipped. The
    // flag 0x0800 on "z" marks it complex, so real and imaginary data follow each other. Kept and
    // skipped arrays are mixed so that the skipping has to resume at the right byte.
    std::vector<std::string> arrays = {
        b.matrix("x", 2, 2, {1, 2, 3, 4}),
        b.array(8, {1, 3}, "small", b.values<int8_t>(1, {-1, 0, 1})),
        b.chars("label", {u"ab", u"cd"}),
        b.array(1, {1, 2}, "cells", b.matrix("", 1, 1, {5}) + b.chars("", {u"t"})),
        b.array(2, {1, 1}, "st", b.element(5, b.u32(32)) + b.element(1, MatBuilder::pad("f", 32), true) +
                                    b.matrix("", 1, 1, {1})),
        b.array(5, {2, 2}, "sp", b.values<int32_t>(5, {0}) + b.values<int32_t>(5, {0, 1, 1}) + b.doubles({1}), 0, 1),
        b.array(6, {2, 2, 2}, "cube", b.doubles({1, 2, 3, 4, 5, 6, 7, 8})),
        b.array(16, {1, 1}, "fh", ""),
        b.array(1, {1, 1}, "singles", b.array(7, {1, 1}, "", b.values<float>(7, {1.5f}))),
        b.array(6, {1, 1}, "z", b.doubles({1}) + b.doubles({2}), 0x0800),
    };
    std::string file = b.header();
    // Each array is compressed as an element of its own; the header stays plain in both forms.
    for (const std::string &a : arrays) file += compress ? b.compressed(a) : a;
    return file;
}

// Reads one set of arrays in four encodings and expects the same members and the same warnings
// from each. Only the byte order flag, the compression flag and the Info line may differ.
TEST_F(MatOpen, MembersInBothByteOrdersPlainAndCompressed) {
    for (bool big : {false, true})
        for (bool compress : {false, true}) {
            SCOPED_TRACE(std::string(big ? "big" : "little") + (compress ? " compressed" : " plain"));
            // The search below looks through all collected messages, so warnings left from the
            // previous combination would satisfy it even if this open gave none.
            messages.clear();
            ASSERT_EQ(open(sample(MatBuilder(big), compress)), 0) << error();
            EXPECT_EQ(members(), (std::vector<std::string>{"x", "small", "label", "cells", "z"}));
            // The flag is relative to the machine that runs the test: 1 for the big-endian file
            // and 0 for the little-endian one means a little-endian host.
            EXPECT_EQ(state()->swap, big ? 1 : 0);
            EXPECT_EQ(state()->compressed_file, compress);
            EXPECT_TRUE(saw(compress ? "Info:\tReading compressed Matlab  file" : "Info:\tReading uncompressed Matlab  file"));
            for (const char *w : {"Warning:Found object [st] but it will be ignored due to unsupported type (mxSTRUCT_CLASS)",
                                  "Warning:Found object [sp] but it will be ignored due to unsupported type (mxSPARSE_CLASS)",
                                  "Warning:Found object [fh] but it will be ignored due to unsupported type (mxFUNCTION_CLASS)",
                                  "Warning:Found object [singles] but it will be ignored due to unsupported type (mxCELL_CLASS)",
                                  "Warning:Found object [cube] (mxDOUBLE_CLASS) but it will be ignored because this is a "
                                  "multidimensional object that cannot be converted to a table."})
                EXPECT_TRUE(saw(w)) << w << "\n" << all_messages();
            // Skipped arrays take no index. "z" is the tenth array of the file but the fifth
            // member, hence index 4.
            const MatlabObjectEntry &z = state()->members[4];
            EXPECT_TRUE(z.complex);
            EXPECT_EQ(z.rows, 1);
            KR_CloseFiles(handle);
        }
}

// Checks the byte order converter together with the reader: a compressed little-endian file is
// rewritten, and the reader must find the same members in the result.
TEST_F(MatOpen, RewrittenByteOrderListsTheSame) {
    const std::string little = sample(MatBuilder(false), true);
    const std::string big = test::mat_reverse(little);
    // A Level 5 header is 128 bytes long and its last two bytes tell the byte order: "MI" in a
    // big-endian file, "IM" in a little-endian one.
    EXPECT_EQ(big.substr(126, 2), "MI");
    ASSERT_EQ(open(big), 0) << error();
    EXPECT_EQ(members(), (std::vector<std::string>{"x", "small", "label", "cells", "z"}));
    KR_CloseFiles(handle);
    const std::string plain = sample(MatBuilder(true), false);
    // The byte-for-byte comparisons use plain files, because equal contents may be deflated to
    // different streams. Two reversals must give back the input, and one must match what the
    // builder writes in the other order.
    EXPECT_EQ(test::mat_reverse(test::mat_reverse(plain)), plain);
    EXPECT_EQ(test::mat_reverse(plain), sample(MatBuilder(false), false));
}

// The first bytes of the file decide between Level 5, the HDF5 layout that is refused, and Level
// 4.
TEST_F(MatOpen, HeaderChoosesTheLevel) {
    const MatBuilder b;
    const std::string body = b.matrix("x", 1, 1, {1});
    // scipy's text has no comma after "MAT-file".
    ASSERT_EQ(open(b.header("MATLAB 5.0 MAT-file Platform: posix, Created on: today") + body), 0) << error();
    EXPECT_FALSE(state()->level4);
    KR_CloseFiles(handle);

    const struct {
        std::string bytes;
        std::string message;
    } hdf5[] = {
        {b.header("MATLAB 7.3 MAT-file, Platform: GLNXA64, HDF5 schema 1.00 .", 0x0200) + std::string(512, '\0'), ""},
        {b.header("MATLAB 7.0 MAT-file, Platform: GLNXA64, HDF5 schema 1.00 .", 0x0200) + std::string(512, '\0'), ""},
    };
    // Both texts are refused with the same message, which names 7.3 even when the header says 7.0.
    // The file gets a name of its own because the message must quote the path.
    for (const auto &c : hdf5) {
        EXPECT_EQ(open(c.bytes, "h.mat"), -1);
        EXPECT_EQ(error(), "Error:\tCurrent version of Korrapin cannot read MATLAB 7.3 HDF5 Schema file [" +
                               dir.file("h.mat") + "]");
    }

    // Short Level 4 files are common; under 20 bytes is too short for anything.
    ASSERT_EQ(open(test::mat4_matrix(false, 0, "x", 1, 1, b.put(1.0))), 0) << error();
    EXPECT_TRUE(state()->level4);
    // A Level 4 file lists its one member as "matrix", not under the name "x" stored in the file.
    EXPECT_EQ(members(), std::vector<std::string>{"matrix"});
    // The buffer works both ways: it carries a member name in and the class name out. Here it goes
    // in empty, with index -1, and must come back as "matrix".
    char cls[kMemberNameSize] = {};
    int index = -1;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 6, &index, cls), 0);
    EXPECT_STREQ(cls, "matrix");
    KR_CloseFiles(handle);
    // One byte less than the 20 bytes of a Level 4 header, which is five 4-byte numbers.
    EXPECT_EQ(open(std::string(19, 'x')), -1);
    EXPECT_NE(error().find("the error code 309"), std::string::npos) << error();
}

// Each body has one kind of damage, placed so that a different check has to catch it. The open
// must fail with that check's own message and leave no reader state behind.
TEST_F(MatOpen, DamagedElementsFailClearly) {
    const MatBuilder b;
    const std::string x = b.matrix("x", 1, 1, {1});
    std::string stream = MatBuilder::deflate_bytes(x);
    stream.resize(stream.size() - 6);  // the checksum and the stream's end are gone
    // The tag takes its size after the cut, so the outer element fits the file and the damage can
    // be found only by inflating the stream.
    const std::string cut = b.u32(15) + b.u32(static_cast<uint32_t>(stream.size())) + stream;
    std::string flipped = b.compressed(x);
    // Exclusive-or with a non-zero constant changes the byte whatever its value, so the stored
    // checksum can never match by chance.
    flipped[flipped.size() - 1] ^= 0x55;  // a bad checksum
    // 1 KB of zeros deflates to a few bytes; its tag claims 4 GB.
    const std::string huge = MatBuilder::deflate_bytes(b.u32(14) + b.u32(0xFFFFFFF0u) + std::string(1024, '\0'));
    // The outer tag is honest about the compressed size; the inner one claims 4294967280 bytes,
    // while the stream gives 8 + 1024 = 1032. The reader has to notice that the stream ends first.
    const std::string claim = b.u32(15) + b.u32(static_cast<uint32_t>(huge.size())) + huge;
    std::string longer = x;
    // Drops the 8 bytes of the matrix's single double while the tag keeps the full size, so the
    // element runs past the end of the file.
    longer.resize(longer.size() - 8);
    const struct {
        std::string body;
        std::string part;  // of the message
    } cases[] = {
        {cut, "is damaged or truncated: the stream is cut short"},
        {flipped, "is damaged or truncated: incorrect data check"},
        {claim, "is damaged or truncated: the stream ends before its element"},
        {longer, "the error code 310"},
        {b.doubles({1}), "the error code 103"},
        {x + "\x01\x02", "the error code 311"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.part);
        EXPECT_EQ(open(b.header() + c.body), -1);
        EXPECT_NE(error().find(c.part), std::string::npos) << error();
        // A failed open must not leave its state attached to the environment, since the next case
        // opens on the same handle.
        EXPECT_EQ(env->transfer.input_state, nullptr);
    }
    // Zero padding at the end of a file is no element.
    ASSERT_EQ(open(b.header() + x + std::string(4, '\0')), 0) << error();
}

// Follows the return codes and in/out buffers of the member exports on a file with two members, at
// indices 0 and 1.
TEST_F(MatOpen, MemberExports) {
    const MatBuilder b;
    ASSERT_EQ(open(b.header() + b.matrix("a", 1, 1, {1}) + b.matrix("b", 1, 1, {2})), 0) << error();
    char name[kMemberNameSize] = {};
    // Index 2 is the first one past the end.
    EXPECT_EQ(KR_GetMemberName(handle, 2, name), -1);
    EXPECT_EQ(KR_SetMember(handle, "b"), 0);
    EXPECT_EQ(KR_SetMember(handle, "B"), -1) << "names are case-sensitive";
    EXPECT_EQ(state()->selected, 1) << "a failed choice keeps the selection";
    // Calls the internal function directly, which returns the code 690 itself, whereas the export
    // above reports a failure as -1.
    EXPECT_EQ(mat_set_member(env, nullptr), 690);
    EXPECT_EQ(error(), "Empty object names are not allowed, error: 690");
    char cls[kMemberNameSize] = "a";
    int index = 0;
    EXPECT_EQ(KR_GetDatasetInfo(handle, 6, &index, cls), 0);
    EXPECT_STREQ(cls, "matrix");
    // The name of no member is answered with the general class "object" in the same buffer.
    std::strcpy(cls, "nosuch");
    KR_GetDatasetInfo(handle, 6, &index, cls);
    EXPECT_STREQ(cls, "object");
    cls[0] = '\0';
    // With the name empty, index 3 is all there is to go by, and the file has two members.
    EXPECT_EQ(mat_get_object_class(env, 3, cls), 772);
    KR_CloseFiles(handle);
    // After the close no reader is left to ask, which has a code of its own.
    EXPECT_EQ(KR_GetDatasetInfo(handle, 6, &index, cls), -8);
}

// Runs the command line tool as a separate process, because the list of members is part of what
// the tool prints and the exit status can be seen only from outside.
TEST_F(MatOpen, CommandNamesTheMembersOfAnUnknownChoice) {
    const MatBuilder b;
    ASSERT_EQ(open(b.header() + b.matrix("a", 1, 1, {1}) + b.matrix("b", 1, 1, {2}), "two.mat"), 0);
    KR_CloseFiles(handle);
    const std::string out = dir.file("out.csv");
    // The quotes keep paths with blanks whole in the shell. Error output is sent to the same place
    // after the log redirection, so both streams end up in the log that is read below.
    const std::string command = std::string(KR_TOOL_PATH) + " --member nosuch '" + dir.file("two.mat") + "' '" + out +
                                "' > '" + dir.file("tool.log") + "' 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
    const std::string log = test::read_file(dir.file("tool.log"));
    EXPECT_NE(log.find("has no member 'nosuch'; the members found: 'a', 'b'"), std::string::npos) << log;
    EXPECT_FALSE(std::ifstream(out).good()) << "no output is left behind";
}

// ---- The class-system subsystem data ----

// Three objects of two classes: two "categorical" references (objects 1 and 3, properties in
// region 4 and 2) and a "string" (object 2, region 2, its data under "any").
MatBuilder::Mcos sample_mcos(const MatBuilder &b, int version) {
    // Names, classes, objects and property blocks are numbered from 1, with 0 for none; cells are
    // numbered from 0. A property is a triple of name number, type and value: {5, 1, 2} is "any",
    // type 1, cell 2.
    MatBuilder::Mcos m;
    m.version = version;
    // 1 categorical, 2 codes, 3 categoryNames, 4 string, 5 any
    m.names = {"categorical", "codes", "categoryNames", "string", "any"};
    // The second number of a class is its name: 1 is "categorical", 4 is "string".
    m.classes = {{0, 1}, {0, 4}};
    // Block 2 of region 2 and block 1 of region 4 are objects without properties: each takes a
    // number, so the later blocks keep theirs.
    m.blocks2 = {{{5, 1, 2}}, {}, {{2, 1, 3}, {3, 1, 4}, {5, 1, 0}}};
    m.blocks4 = {{}, {{2, 1, 0}, {3, 1, 1}}};
    // An object starts with its class, its region-2 block and its region-4 block. Object 1 is {1,
    // 0, 2, ...}: class 1, nothing in region 2, block 2 of region 4, which gives codes in cell 0
    // and category names in cell 1.
    m.objects = {{1, 0, 2, 1}, {2, 1, 0, 2}, {1, 3, 0, 3}};
    for (int k = 0; k < 5; ++k) m.cells.push_back(b.matrix("", 1, 1, {static_cast<double>(k)}));
    return m;
}

std::string mcos_file(const MatBuilder &b, const MatBuilder::Mcos &m) {
    // The order of the references sets the member indices 0, 1 and 2 used below. The last number
    // given for "s" is its class, 2.
    return b.header() + b.reference("c1", "categorical", 1) + b.reference("s", "string", 2, 2) +
           b.reference("c2", "categorical", 3) + b.compressed(b.subsystem(m));
}

TEST_F(MatOpen, ObjectsTakeTheirPropertiesFromTheSubsystem) {
    for (bool big : {false, true})
        for (int version : {2, 4})
            for (bool packed : {false, true}) {
                SCOPED_TRACE(std::to_string(version) + (big ? " big" : " little") + (packed ? " packed" : ""));
                const MatBuilder b(big);
                MatBuilder::Mcos m = sample_mcos(b, version);
                m.packed = packed;
                if (packed) {  // a packing writer's empty block is not told from a pad word
                    m.blocks2 = {{{5, 1, 2}}, {{2, 1, 3}, {3, 1, 4}, {5, 1, 0}}};
                    m.blocks4 = {{{2, 1, 0}, {3, 1, 1}}};
                    // Without the empty blocks the later ones move up: object 1 now uses region-4
                    // block 1 instead of 2, and object 3 uses region-2 block 2 instead of 3. The
                    // properties themselves stay the same, so one set of expectations serves both
                    // layouts.
                    m.objects = {{1, 0, 1, 1}, {2, 1, 0, 2}, {1, 2, 0, 3}};
                }
                ASSERT_EQ(open(mcos_file(b, m)), 0) << error();
                MatlabInputState &s = *state();
                // Asserted before the records are looked up, because the indexing below relies on
                // a subsystem that was read completely.
                ASSERT_EQ(s.subsystem_error, 0);
                EXPECT_EQ(members(), (std::vector<std::string>{"c1", "s", "c2"}));
                EXPECT_EQ(s.blocks2.size(), packed ? 2u : 3u) << "an empty block takes a number";
                EXPECT_EQ(s.blocks4.size(), packed ? 1u : 2u);
                ASSERT_EQ(s.records.size(), 3u);
                const McosPropertyRecord &c1 = s.records[static_cast<size_t>(s.members[0].record)];
                const McosPropertyRecord &str = s.records[static_cast<size_t>(s.members[1].record)];
                const McosPropertyRecord &c2 = s.records[static_cast<size_t>(s.members[2].record)];
                EXPECT_EQ(c1.slots[kMcosCodes], 0u) << "region-2 number 0: the region-4 block";
                EXPECT_EQ(c1.slots[kMcosCategoryNames], 1u);
                EXPECT_EQ(str.slots[kMcosAny], 2u);
                EXPECT_EQ(c2.slots[kMcosCodes], 3u) << "one class, separate records";
                EXPECT_EQ(c2.slots[kMcosAny], 0u) << "the later of any and string wins";
                EXPECT_EQ(s.cell_count, 6u);
                const McosCell *cell = mat::mcos_cell(s, 3);
                ASSERT_NE(cell, nullptr);
                EXPECT_EQ(cell->array_class, mat::mxDOUBLE);
                EXPECT_EQ(cell->rows, 1);
                // A reference holds no data itself, so its member must point into the subsystem's
                // buffer, where the cells are.
                EXPECT_EQ(s.members[0].buffer, s.subsystem);
                char cls[kMemberNameSize] = "s";
                int index = 0;
                KR_GetDatasetInfo(handle, 6, &index, cls);
                EXPECT_STREQ(cls, "string");
                KR_CloseFiles(handle);
            }
}

TEST_F(MatOpen, LongNamesDoNotShiftLaterNames) {
    const MatBuilder b;
    MatBuilder::Mcos m = sample_mcos(b, 4);
    // The names are stored one after another, so a reader that cuts a long name and goes on from
    // the cut would take its rest for the next name. The 40 characters must arrive whole, and the
    // fifth name must still be "any".
    m.names[0] = std::string(40, 'n');
    ASSERT_EQ(open(mcos_file(b, m)), 0) << error();
    ASSERT_EQ(state()->subsystem_error, 0);
    EXPECT_EQ(state()->names[0].size(), 40u);
    EXPECT_EQ(state()->names[4], "any");
}

// Damaged copies: each gives its code, and the plain arrays stay readable.
TEST_F(MatOpen, DamagedSubsystemCodes) {
    const MatBuilder b;
    const MatBuilder::Mcos good = sample_mcos(b, 4);
    const std::string meta = b.metadata(good);
    // Works on a copy and swaps four bytes for four, so each case differs from the good metadata
    // in one number and no offset moves.
    auto patch32 = [&](size_t at, uint32_t v) {
        std::string m = meta;
        const std::string w = b.u32(v);
        m.replace(at, 4, w);
        return m;
    };
    // Offsets of the regions, read back from the good metadata.
    auto word = [&](size_t at) {
        // Copies the number in the machine's own order, which fits because the default builder
        // writes the order that needs no swap.
        uint32_t v;
        std::memcpy(&v, meta.data() + at, 4);
        return v;
    };
    // The words at 8, 12, 16 and 20 say where regions 1 to 4 start, counted from the start of the
    // metadata.
    const uint32_t r1 = word(8), r2 = word(12), r3 = word(16), r4 = word(20);
    struct Case {
        std::string metadata;
        int32_t code;
    };
    // The sums follow the layout. In region 2, 8 zero bytes come first, then a block's count, then
    // name, type and value: r2 + 8 + 4 is the first name and r2 + 8 + 12 the first value. In
    // region 3 each object takes 24 bytes and the first entry is unused, so r3 + 24 is object 1
    // and r3 + 48 object 2. In region 4 the empty block 1 takes 8 bytes, which is why r4 + 8 + 8
    // leads to block 2.
    std::vector<Case> cases = {
        {patch32(0, 0x00010004u), 559},        // version bytes 2-3 not zero
        {patch32(12, r1 - 1), 560},            // offsets decrease
        {patch32(36, 100000), 560},            // past the metadata
        {patch32(4, 60), 564},                 // more names than the table holds
        {patch32(r1, 1), 566},                 // region 1 without its zero bytes
        {patch32(r1 + 16 + 4, 99), 568},       // a class name number outside the names
        {patch32(r2, 1), 224},                 // region 2 without its zero bytes
        {patch32(r2 + 8 + 8, 2), 226},         // a property of type 2 (logical)
        {patch32(r2 + 8 + 4, 77), 570},        // a property name outside the names
        {patch32(r3 + 4, 1), 572},             // region 3 without its zero bytes
        {patch32(r3 + 24, 9), 576},            // an object of an unknown class
        {patch32(r3 + 24 + 4, 1), 574},        // an object's zero bytes
        {patch32(r3 + 48 + 12, 7), 587},       // an object's region-2 block past the blocks
        {patch32(r3 + 24 + 16, 5), 590},       // an object's region-4 block past the blocks
        {patch32(r4 + 4, 1), 229},             // region 4 without its zero bytes
        {patch32(r4 + 8 + 8 + 4 + 4, 0), 581}, // a region-4 property of type 0 (a name)
        {patch32(r2 + 8 + 12, 400), 594},      // a value past the cells
    };
    cases.push_back({patch32(20, r3), 567});  // offset 3 equals offset 4: no object table
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Rebuild the subsystem around the patched metadata.
        std::string sub = b.subsystem(good);
        // The metadata lies uncompressed in the subsystem, so it can be found and replaced in
        // place. Equal sizes keep the enclosing tags valid; otherwise the case would fail on the
        // container instead of the metadata.
        const size_t at = sub.find(meta);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(c.metadata.size(), meta.size());
        sub.replace(at, meta.size(), c.metadata);
        // The open itself succeeds: subsystem damage is kept as a code in the state, and the
        // reference is still listed beside the plain matrix.
        ASSERT_EQ(open(b.header() + b.matrix("plain", 1, 1, {1}) + b.reference("c1", "categorical", 1) + sub), 0)
            << error();
        EXPECT_EQ(state()->subsystem_error, c.code);
        EXPECT_EQ(members(), (std::vector<std::string>{"plain", "c1"}));
        KR_CloseFiles(handle);
    }
    // A reference to an object the table does not hold.
    ASSERT_EQ(open(b.header() + b.reference("c9", "categorical", 9) + b.subsystem(good)), 0) << error();
    // The metadata is intact here and has three objects; it is the reference to number 9 that
    // gives the code.
    EXPECT_EQ(state()->subsystem_error, 597);
}

TEST_F(MatOpen, OpaqueArraysThatAreNoReferencesAreSkipped) {
    const MatBuilder b;
    // Two ways to be no reference: "h" names another system than MCOS, and "r" names MCOS but
    // holds six numbers that do not form a reference. Both are passed over and the matrix behind
    // them is still found.
    const std::string not_mcos = b.array(17, {}, "h", b.latin("Java") + b.latin("java.lang.String") +
                                                         b.array(13, {6, 1}, "", b.values<uint32_t>(6, {1, 2, 3, 4, 5, 6})));
    const std::string bad_ref = b.array(17, {}, "r", b.latin("MCOS") + b.latin("table") +
                                                        b.array(13, {6, 1}, "", b.values<uint32_t>(6, {1, 2, 1, 1, 1, 1})));
    ASSERT_EQ(open(b.header() + not_mcos + bad_ref + b.matrix("x", 1, 1, {1})), 0) << error();
    EXPECT_EQ(members(), std::vector<std::string>{"x"});
    EXPECT_TRUE(saw("Warning:Found object [h] but it will be ignored due to unsupported type (mxOPAQUE_CLASS)"));
}

}  // namespace
}  // namespace kr
