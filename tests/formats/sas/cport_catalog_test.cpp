// The format catalogs of CPORT libraries: the entry index, the entries left out, one format's
// ranges and labels, the entry layouts of each release, plain and compressed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/memory.h"
#include "formats/sas_library/cport_catalog.h"
#include "formats/sas_library/cport_read.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/cport_builder.h"
#include "support/message_capture.h"

namespace kr {
namespace {

using test::CportBuilder;
using test::CportCatalogDef;
using test::CportDataset;
using test::CportFormat;
using test::CportRangeDef;

// A range of one value, start equal to end; the kind keeps its default. The label is a zero-based
// index into the format's label list.
CportRangeDef number(double value, uint32_t label, uint16_t flags = 0) {
    CportRangeDef r;
    r.start = r.end = value;
    r.label = label;
    r.flags = flags;
    return r;
}
// Kind 10 carries its value as text. The end is left unset here, yet the reader gives it back
// equal to the start, as in "M-M".
CportRangeDef single(const std::string &value, uint32_t label) {
    CportRangeDef r;
    r.kind = 10;
    r.start_text = value;
    r.label = label;
    return r;
}

// AGE (numeric; its second range is LOW-9), EMPTY (no ranges), $SEX, LONG (one label of 300
// bytes from release 9.4 on, 70 bytes before).
CportCatalogDef formats(bool long_labels) {
    CportCatalogDef c;
    // Flag 0x1 marks the start as LOW, so the stored 0 is only a placeholder; this is the range
    // that makes the special count of AGE 1.
    CportRangeDef low = number(0, 1, 0x1);
    low.end = 9;
    // The trailing blanks of "young   " are there to be dropped: the tests expect "young".
    c.formats.push_back({"AGE", false, "FORMAT", "", {number(1, 0), low}, {"one", "young   "}});
    c.formats.push_back({"EMPTY", false, "FORMAT", "", {}, {"nothing"}});
    c.formats.push_back({"SEX", true, "FORMAT", "", {single("M", 0), single("F", 1)}, {"Male", "Female"}});
    c.formats.push_back(
        {"LONG", false, "FORMAT", "", {number(5, 0)}, {std::string(long_labels ? 300 : 70, 'x')}});
    return c;
}

// Opens a built library from memory and turns its formats into text for comparison. The order is
// open_library, cport_open_catalog, then find or format.
struct CportCatalog : test::MessageEnv {
    std::string bytes;
    int open_library(const std::string &file) {
        // Callers pass temporaries, so the content is kept in the fixture and the pointer given to
        // the file object stays valid after this call.
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "lib.stc");
        t.input_format_id = 50;  // as the user-format import opens it: plain binary input
        mem_general_arena_create(env);
        return guarded(env, -99, [&] { return cport_open_input(env); });
    }
    // Gives each case of a loop a new environment. The messages are cleared too, or saw() could
    // match one logged by the case before.
    void reset() {
        TearDown();
        messages.clear();
        SetUp();
    }
    // Any failure code becomes null, so a test can compare entries by pointer.
    CportCatalogEntry *find(const char *name) {
        CportCatalogEntry *e = nullptr;
        return cport_find_entry(env, name, &e) == 0 ? e : nullptr;
    }
    // A format's ranges and labels as text: "start-end=label" per range (numbers with %g), then
    // the special count.
    std::string format(const char *name) {
        CportCatalogEntry *e = find(name);
        if (e == nullptr) return "not found";
        // The entry's own counts size both buffers, which the reader then fills.
        std::vector<CportRange> ranges(static_cast<size_t>(e->ranges));
        std::vector<CportLabel> labels(static_cast<size_t>(e->labels));
        // Formats are asked for in any order, so the stream is first moved to this entry's data.
        cport_seek_stream(env, e->data_position);
        // Starts at -1 so that a count the reader never set would show in the text.
        int32_t special = -1;
        const int r = cport_read_format(env, e, ranges.data(), labels.data(), &special);
        if (r != 0) return "error " + std::to_string(r);
        std::string out;
        for (const CportRange &g : ranges) {
            char b[200];
            if (e->character)
                std::snprintf(b, sizeof b, "%s-%s", g.start_text, g.end_text);
            else
                std::snprintf(b, sizeof b, "%g-%g", g.start_number, g.end_number);
            // Reached only after a successful read; a label number outside the list, such as 3
            // with one label, is refused there with 87.
            const CportLabel &l = labels[static_cast<size_t>(g.label_number)];
            // Long labels are shown by the size of the text actually held, not by the length
            // field: the 300-byte label of LONG gives "255 bytes".
            out += std::string(b) + "=" + (l.length > 20 ? std::to_string(std::strlen(l.text)) + " bytes" : l.text) + ";";
        }
        return out + " special " + std::to_string(special);
    }
};

TEST_F(CportCatalog, EntriesAreIndexedAndReadInEveryLayout) {
    struct Case {
        const char *release;
        bool compressed;
    };
    for (const Case c : {Case{"9.4", false}, Case{"9.4", true}, Case{"9.1", false}, Case{"9.1", true},
                         Case{"8.2", false}, Case{"7.00", true}, Case{"V.03.04", false}}) {
        reset();
        // This builder is used only to ask about the release, which decides whether LONG gets 300
        // or 70 bytes.
        const bool from_94 = CportBuilder(c.release).from_94();
        CportBuilder b(c.release, c.compressed);
        b.dataset(CportDataset{}).catalog(formats(from_94));
        const std::string file = b.build();
        ASSERT_EQ(open_library(file), 0) << c.release;
        // The library also holds a dataset, which must not be counted among the catalogs.
        EXPECT_EQ(cport_member_count(env, kCportCatalogs), 1);
        ASSERT_EQ(cport_open_catalog(env), 0) << c.release << " " << c.compressed << "\n" << all_messages();
        EXPECT_TRUE(saw(std::string("Info:\tSAS CPORT catalog type :: ") +
                        (CportBuilder(c.release).long_layout() ? "Win32/Sol64" : "Sol32") + " (" +
                        (c.compressed ? "compressed" : "uncompressed") + ")"))
            << all_messages();
        EXPECT_TRUE(saw("Warning:UDF[EMPTY] stored in catalog [FORMATS] will be excluded from the transfer since it "
                        "has unsupported specification."));
        EXPECT_TRUE(saw("Info:\t<AGE> :: Number of Formats:[2], Number of Labels:[2]")) << all_messages();
        EXPECT_EQ(find("EMPTY"), nullptr);
        // AGE has the value 1 with label 0 and the range 0 to 9 with label 1, whose low start adds
        // one to the special count.
        EXPECT_EQ(format("AGE"), "1-1=one;0-9=young; special 1") << c.release;
        EXPECT_EQ(format("$SEX"), "M-M=Male;F-F=Female; special 0");
        // Names match in either case, but the dollar sign is part of a character format's name, so
        // plain SEX finds nothing.
        EXPECT_EQ(find("$sex"), find("$SEX"));
        EXPECT_EQ(find("SEX"), nullptr);
        EXPECT_EQ(find("age"), find("AGE"));
        EXPECT_EQ(format("LONG"), from_94 ? "5-5=255 bytes; special 0" : "5-5=70 bytes; special 0") << c.release;
        // The warning must appear for the 300-byte label and be absent for the 70-byte one.
        EXPECT_EQ(saw("Warning:300 bytes value label will be truncated to 255 bytes."), from_94);
        // The excluded entry gave its place to the next.
        EXPECT_EQ(find("$SEX") - find("AGE"), 1);
        EXPECT_EQ(cport_release_catalog(env), 0);
    }
}

// Each case breaks one thing in a one-format catalog. The code tells the stage that refuses it:
// negative when the library is opened, below 1000 when the catalog is opened, above 1000 when the
// format is read, as 1071 for error 71.
TEST_F(CportCatalog, RefusedEntriesAndCatalogs) {
    struct Case {
        CportFormat format;
        int code;  // of cport_open_catalog, or of reading the format (above 1000)
    };
    // An entry of type INFMT instead of FORMAT; as the sole entry it makes opening the catalog
    // fail.
    CportFormat other{"INF", false, "INFMT", "", {number(1, 0)}, {"one"}};
    // The fourth field is a second name, AGX, that disagrees with AGE; the other definitions leave
    // it empty.
    CportFormat mismatch{"AGE", false, "FORMAT", "AGX", {number(1, 0)}, {"one"}};
    // This and the next two pass the opening of the catalog, as ranges are checked only when the
    // format is read. Here a character format has a range of the numeric kind.
    CportFormat character_kind1{"SEX", true, "FORMAT", "", {number(1, 0)}, {"one"}};
    CportFormat numeric_kind10{"AGE", false, "FORMAT", "", {single("M", 0)}, {"one"}};
    // Label index 3 where the list has only index 0.
    CportFormat bad_label{"AGE", false, "FORMAT", "", {number(1, 3)}, {"one"}};
    CportFormat no_labels{"AGE", false, "FORMAT", "", {number(1, 0)}, {}};
    for (const Case &c : {Case{other, 56}, Case{mismatch, 60}, Case{character_kind1, 1071},
                          Case{numeric_kind10, 1069}, Case{bad_label, 1087}, Case{no_labels, -59}}) {
        reset();
        CportCatalogDef cat;
        cat.formats = {c.format};
        const std::string file = CportBuilder("9.4").catalog(cat).build();
        const int opened = open_library(file);
        // Only the sign of a negative code is used; the result compared is always 77.
        if (c.code < 0) {
            EXPECT_EQ(opened, 77);  // the catalog is left out and its content is no member
            continue;
        }
        ASSERT_EQ(opened, 0) << c.format.name;
        const int r = cport_open_catalog(env);
        if (c.code < 1000) {
            EXPECT_EQ(r, c.code) << c.format.name;
            continue;
        }
        ASSERT_EQ(r, 0);
        // Character formats are looked up with the dollar sign, though the definition names them
        // without it.
        EXPECT_EQ(format(c.format.character ? "$SEX" : "AGE"), "error " + std::to_string(c.code - 1000));
    }

    // A library without catalogs has none to open.
    reset();
    ASSERT_EQ(open_library(CportBuilder("9.4").dataset(CportDataset{}).build()), 0);
    EXPECT_EQ(cport_open_catalog(env), 76);
    // A lookup after a failed opening must still answer, with no entry.
    EXPECT_EQ(find("AGE"), nullptr);
}

// Two catalogs in one compressed library: the first is used until another is selected by name.
TEST_F(CportCatalog, CharacterRangesAndTheSelectedCatalog) {
    CportCatalogDef first;
    first.name = "FIRST";
    CportRangeDef range;
    // Kind 11 is a text range with separate start and end, unlike the single value of kind 10.
    range.kind = 11;
    range.start_text = "A";
    range.end_text = "M";
    first.formats = {{"ALPHA", true, "FORMAT", "", {range}, {"early"}}};
    CportCatalogDef second = formats(true);
    ASSERT_EQ(open_library(CportBuilder("9.4", true).catalog(first).catalog(second).build()), 0);
    ASSERT_EQ(cport_open_catalog(env), 0);
    EXPECT_EQ(format("$ALPHA"), "A-M=early; special 0");
    // AGE is in the second catalog, so it must not be found while FIRST is open.
    EXPECT_EQ(find("AGE"), nullptr);
    ASSERT_EQ(cport_set_member(env, "FORMATS", kCportCatalogs), 0);
    // Selecting is followed by opening again, which replaces the entries of FIRST, so $ALPHA is
    // gone afterwards.
    ASSERT_EQ(cport_open_catalog(env), 0);
    EXPECT_EQ(find("$ALPHA"), nullptr);
    EXPECT_EQ(format("AGE"), "1-1=one;0-9=young; special 1");
}

}  // namespace
}  // namespace kr
