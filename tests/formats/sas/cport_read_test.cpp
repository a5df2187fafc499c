// The CPORT reader over libraries of the byte builder: the coded stream, the library header and
// its releases, the member scan and directory, datasets (NAME layouts, numbers, strings, dates,
// missing codes, encodings, descriptions), damaged and truncated libraries, and the command.
#include <gtest/gtest.h>

#include <cmath>
#include <sys/wait.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/registry.h"
#include "formats/sas_library/cport_catalog.h"
#include "formats/sas_library/cport_read.h"
#include "korrapin.h"
#include "platform/file_object.h"
#include "support/cport_builder.h"
#include "support/file_contents.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using namespace std::string_literals;
using test::cport_ibm;
using test::cport_missing;
using test::CportBuilder;
using test::CportCatalogDef;
using test::CportDataset;
using test::CportFormat;
using test::CportRangeDef;
using test::CportVar;

// Numeric columns rely on CportVar starting out numeric, since the flag is not set here. The
// length stays a parameter because short numbers of two or three bytes follow rules of their own.
CportVar num(const std::string &name, const std::string &format = "", uint16_t length = 8) {
    CportVar v;
    v.name = name;
    v.format = format;
    v.length = length;
    return v;
}
// The length has no default here, unlike in num(). It becomes the print width the reader reports:
// "name" in sample() is declared with 12 and read back as 12.
CportVar chr(const std::string &name, uint16_t length, const std::string &label = "") {
    CportVar v;
    v.name = name;
    v.numeric = false;
    v.length = length;
    v.label = label;
    return v;
}

// A small dataset with every kind of value: numbers, a string, a date, a datetime, a time and the
// lettered missing values.
CportDataset sample(const std::string &name = "CLASS") {
    // Rows hold values as raw bytes in the order of vars, so moving a column means moving its
    // value in the three rows and in kSampleRows too.
    CportDataset d;
    d.name = name;
    d.vars = {num("id"), chr("name", 12, "Given name"), num("born", "DATE"), num("stamp", "DATETIME"),
              num("clock", "TIME"), num("x")};
    d.vars[0].label = "Identifier";
    // Dates go in as days and datetimes and times as seconds. The reader adds 21916 days and
    // divides seconds by 86400, so 86400.5 becomes 21917.0000058 and 3661 becomes 0.0423726851852.
    d.rows = {
        {cport_ibm(1), "Alfred", cport_ibm(0), cport_ibm(86400.5), cport_ibm(3661), cport_ibm(2.5)},
        {cport_ibm(-2), "", cport_ibm(-1), cport_missing('.'), cport_missing('A'), cport_missing('Z')},
        {cport_missing('_'), "Zoe", cport_missing('B'), cport_ibm(0), cport_ibm(0), cport_ibm(1e10)},
    };
    return d;
}
// What rows() must return for sample(). A bare dot is the plain missing value, a dot with a letter
// or underscore a coded one, and the last line is the code that stopped the reading: -1 is the
// regular end, -2 a failed transfer.
const char kSampleRows[] =
    "1|'Alfred'|21916|21917.0000058|0.0423726851852|2.5\n"
    "-2|''|21915|.|.A|.Z\n"
    "._|'Zoe'|.B|21916|0|10000000000\n"
    "end -1";

// The fixture drives the reader's internal functions on a library held in memory. A test opens,
// optionally picks a member, reads the dictionary and then drains the records through rows(). One
// environment serves one library, so a test with several libraries calls reset() in between.
struct CportRead : test::MessageEnv {
    // Holds the library for as long as the fixture lives, because the memory file is opened on a
    // pointer into this string. A test may therefore pass a temporary to open().
    std::string bytes;
    // Doubles as a flag: while it is empty, next() has not laid out the record yet.
    std::vector<unsigned char> record;

    // Opens the library: the open's code (-99 after a fatal error).
    int open_library(const std::string &file) {
        // The copy comes first, so that the pointer and size below describe the member and not the
        // caller's string.
        bytes = file;
        TransferState &t = env->transfer;
        t.input_file = fobj_open_memory(env, bytes.data(), static_cast<int64_t>(bytes.size()), "lib.stc");
        t.input_format_id = 49;
        std::strcpy(t.input_path, "lib.stc");
        mem_general_arena_create(env);
        // guarded() turns a fatal error into -99, which keeps it apart from the refusal codes such
        // as 77 that cport_open_input returns itself.
        return guarded(env, -99, [&] { return cport_open_input(env); });
    }
    // Opens and reads the dictionary of a dataset (the first without a name): the dictionary's
    // result, or 1000 + the open's code.
    int open(const std::string &file, const char *member = nullptr) {
        const int o = open_library(file);
        if (o != 0) return 1000 + o;
        // A member that cannot be chosen gives -77, a value of this helper, so it is not mistaken
        // for a result of the dictionary read.
        if (member != nullptr && cport_set_member(env, member, kCportDatasets) != 0) return -77;
        const int r = guarded(env, -99, [&] { return cport_read_dict(env); });
        // Marking the columns has to happen before the first next(), which lays out the record
        // from the variable list. After a failed dictionary read the list is left alone.
        if (r == 0)
            for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
        return r;
    }
    // The first call after an open or a reset() sizes the buffer and hands it to the transfer.
    // Later calls reuse it, so the columns and their selection must not change between records.
    int next() {
        if (record.empty()) {
            // Eight spare bytes follow the size that lay_out_record reports. The buffer pointer is
            // stored only after the vector has its final size, as a later resize could move it.
            record.assign(static_cast<size_t>(lay_out_record(env)) + 8, 0);
            env->transfer.record_buffer = record.data();
        }
        // Clearing the buffer keeps a value of the previous record from passing as the current
        // one, and strings are read back up to their first zero byte.
        std::fill(record.begin(), record.end(), 0);
        return guarded(env, -99, [&] { return cport_read_record(env); });
    }
    // Every remaining record: numbers with %.12g, missing codes as ".A", strings in quotes.
    std::string rows() {
        std::string out;
        int r;
        // Any result other than 0 ends the loop and is kept for the last line, so a test sees the
        // delivered records and the reason for stopping in a single comparison.
        while ((r = next()) == 0) {
            std::string line;
            for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
                // Strings are printed with their quotes, so even an empty string in the first
                // column leaves text in the line and the bar before the second column is not lost.
                if (!line.empty()) line += "|";
                // The missing mark is tested before the type, since it sits on the variable and
                // the bytes in the record say nothing about it.
                if (v->missing_now != 0) {
                    line += missing_code_text(v->missing_now);
                } else if (v->type == kTypeString) {
                    line += "'" + std::string(reinterpret_cast<const char *>(record.data() + v->offset)) + "'";
                } else {
                    double d;
                    // Numbers, dates, datetimes and times are taken as eight-byte doubles whatever
                    // the stored length was. Copying the bytes avoids relying on the alignment of
                    // the offset.
                    std::memcpy(&d, record.data() + v->offset, 8);
                    char b[40];
                    std::snprintf(b, sizeof b, "%.12g", d);
                    line += b;
                }
            }
            out += line + "\n";
        }
        // Appended even when no record came, so the result is never empty: a library failing at
        // once gives "end -2".
        return out + "end " + std::to_string(r);
    }
    Variable *var(int i) { return var_at(env, i); }
    std::string message() const { return env->transfer.message != nullptr ? env->transfer.message : ""; }
    // Replaces the environment and empties the helper's state, so that one test can open several
    // libraries. Messages saved from the earlier library are dropped as well.
    void reset() {
        // The buffer belongs to the record vector of this fixture, so the transfer lets go of it
        // before the environment is torn down.
        env->transfer.record_buffer = nullptr;
        TearDown();
        messages.clear();
        // An empty vector makes next() lay out the record again for the columns of the next
        // library.
        record.clear();
        SetUp();
    }
};

// ---- The coded stream ---------------------------------------------------------------------------

TEST_F(CportRead, EscapeCodesDecode) {
    // The banner is exactly 80 bytes, four times 15 and once 20. It stands uncoded before the
    // stream, and the offsets below count it as it is.
    const std::string banner = "**COMPRESSED** **COMPRESSED** **COMPRESSED** **COMPRESSED** **COMPRESSED********";
    // The release text starts at byte 32 of the 80-byte header card. The card is coded, so its
    // size in the file has to be taken from the string and cannot be assumed to be 80.
    const std::string header = CportBuilder::compress(CportBuilder::text(CportBuilder::text("LIB CONTROL", 32) + "9.4", 80));
    // Three blanks, three zero bytes, one escape byte, then 130 zeros and 129 blanks.
    const std::string coded = std::string("\xBC\x81\xBC\x01\xBC\x00", 6) + "\xBC\x80\xBC\xFF";
    // The second byte of a pair carries the run: 0x01 stands for 3 zeros and 0x80 for 130, two
    // more than the code; 0x81 stands for 3 blanks and 0xFF for 129, the code less 0x7E; 0x00 is
    // the escape byte itself. The refusal with 77 leaves the input usable for the direct calls
    // that follow.
    EXPECT_EQ(open_library(banner + header + coded + std::string(200, 'x')), 77);  // no member header there
    // The failed member scan has already read past the header, so the stream is set back to the
    // first coded byte, an offset in the file and not in the decoded data.
    cport_seek_stream(env, static_cast<int64_t>(banner.size() + header.size()));
    uint8_t out[7 + 130 + 129];
    ASSERT_EQ(cport_decompress(env, out, sizeof out), 0);
    // The explicit length matters: without it the expected string would end at its first zero
    // byte.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 7), std::string("   \0\0\0\xBC", 7));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out) + 7, 130), std::string(130, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out) + 137, 129), std::string(129, ' '));
    int64_t raw = 0;
    ASSERT_EQ(cport_position(env, &raw), 0);
    // Ten coded bytes yield 266 decoded ones, and the position is given in coded bytes. It stops
    // at the filler, so bytes read ahead into a buffer are not counted as consumed.
    EXPECT_EQ(raw, static_cast<int64_t>(banner.size() + header.size() + coded.size()));
}

TEST_F(CportRead, RunsAndEscapesSplitAcrossRequestsAndRefills) {
    // Literal filler puts an escape pair across the 8,192-byte refill boundary; the stream read in
    // requests of 1, 7 and 4,096 bytes decodes as one read of it all.
    CportBuilder b("9.4", true);
    b.dataset(sample());
    const std::string decoded = b.decoded();
    const std::string banner = b.build().substr(0, 80);
    std::string filler;
    // Letters alone contain no blank, zero or escape byte, so the filler stays one byte per
    // character when coded and the offsets can be worked out from its length.
    for (int i = 0; filler.size() < 9000; ++i) filler += static_cast<char>('a' + i % 26);
    for (size_t shift : {size_t{0}, size_t{1}}) {
        const std::string head = CportBuilder::compress(decoded.substr(0, 80));
        // Counted from the end of the banner, the header and filler take 8191 bytes when shift is
        // 0, so the first escape byte is number 8192 and its code comes after it. With shift 1 the
        // pair ends exactly there. The 300 blanks need several runs, as one run holds 129 at most,
        // and the lone 0xBC is data that must come back as one byte.
        std::string body = filler.substr(0, 8192 - head.size() - 1 - shift) + std::string(300, ' ') + "\xBC" +
                           std::string(50, '\0') + "tail";
        const std::string file = banner + head + CportBuilder::compress(body) + std::string(100, 'q');
        for (size_t step : {size_t{1}, size_t{7}, size_t{4096}}) {
            reset();
            // The result is ignored on purpose: the filler is no member header, and the test needs
            // just the opened stream.
            open_library(file);
            cport_seek_stream(env, 80 + static_cast<int64_t>(head.size()));
            std::string got;
            std::vector<uint8_t> chunk(step);
            while (got.size() < body.size()) {
                // The last request is cut to what is left of the body, so the trailing filler is
                // not decoded into the result.
                const size_t n = std::min(step, body.size() - got.size());
                ASSERT_EQ(cport_decompress(env, chunk.data(), n), 0) << step << " at " << got.size();
                got.append(reinterpret_cast<char *>(chunk.data()), n);
            }
            EXPECT_EQ(got, body) << "step " << step << " shift " << shift;
        }
    }
}

TEST_F(CportRead, CodedStreamEndingInsideAnEscapeIsAShortRefill) {
    CportBuilder b("9.4", true);
    b.dataset(sample());
    std::string file = b.build();
    // The last escape byte of the file is kept and its code dropped, which leaves the reader with
    // half a pair.
    const size_t last = file.rfind('\xBC');
    ASSERT_NE(last, std::string::npos);
    // The dictionary lies ahead of the cut, so opening succeeds and the damage shows only when the
    // records are read.
    ASSERT_EQ(open(file.substr(0, last + 1)), 0);  // the dataset's last record is cut
    const std::string got = rows();
    // The comparison takes six characters, the length of "end -2". How many records arrive before
    // the failure is left open.
    EXPECT_EQ(got.substr(got.size() - 6), "end -2") << got;
}

// ---- Library header and releases ---------------------------------------------------------------

struct ReleaseCase {
    // Written into the library header as it stands. The list includes leading blanks and both
    // cases of the letter V, which the reader has to accept.
    const char *release;
    // The layout the release must lead to: false for 7.00 and 8.2, true for 9.1, 9.4 and the two
    // V.3 forms.
    bool long_layout;
};

TEST_F(CportRead, EveryReleasePlainAndCompressedReadsTheSameRows) {
    for (const ReleaseCase c : {ReleaseCase{"7.00", false}, ReleaseCase{"8.2", false}, ReleaseCase{"9.1", true},
                                ReleaseCase{"9.4", true}, ReleaseCase{"  V.03.04", true}, ReleaseCase{"v.3.05", true}}) {
        for (bool compressed : {false, true}) {
            reset();
            CportBuilder b(c.release, compressed);
            // Checks the builder before the reader. If it chose the other layout, the case would
            // pass without testing the one it is listed for.
            ASSERT_EQ(b.long_layout(), c.long_layout);
            b.dataset(sample());
            ASSERT_EQ(open(b.build()), 0) << c.release << " " << compressed << ": " << message();
            EXPECT_STREQ(var(1)->name, "name");
            EXPECT_EQ(var(1)->type, kTypeString);
            // The width comes from the stored length of the column, as no format is given for it.
            EXPECT_EQ(var(1)->print_width, 12);
            EXPECT_STREQ(var(1)->label, "Given name");
            EXPECT_EQ(var(0)->type, kTypeDouble);
            EXPECT_EQ(var(2)->type, kTypeDate);
            EXPECT_STREQ(var(2)->native_format, "DATE");
            EXPECT_EQ(var(3)->type, kTypeDateTime);
            EXPECT_EQ(var(4)->type, kTypeTime);
            EXPECT_EQ(env->transfer.input_case_count, 3);
            // The same text is expected in twelve runs, six releases with and without coding, so
            // neither the release nor the compression may change a value.
            EXPECT_EQ(rows(), kSampleRows) << c.release << " " << compressed;
        }
    }
}

TEST_F(CportRead, RefusedLibrariesNameTheirCodeInTheOpenMessage) {
    struct Case {
        std::string file;
        // The code appears in the text of the message. The exported open itself answers -1 in each
        // of these cases.
        int code;
        const char *sentence;
    };
    const std::vector<Case> cases = {
        {CportBuilder("6.12").dataset(sample()).build(), 48, "This version of SAS CPORT file is not supported."},
        {CportBuilder("").dataset(sample()).build(), 48, "This version of SAS CPORT file is not supported."},
        {CportBuilder::text("HEADER RECORD*******LIBRARY HEADER RECORD!!!!!!!", 80) + std::string(160, ' '), 79,
         "The input file is a SAS XPORT Transport file."},
        {std::string(200, 'z'), 80, "File is not a SAS CPORT Transport file."},
    };
    test::TempDir dir;
    for (const Case &c : cases) {
        const std::string path = dir.file("lib.stc");
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the library opens it. The same path is overwritten for each case.
        std::ofstream(path, std::ios::binary) << c.file;
        const int h = KR_OpenEnvironmentEx(0);
        EXPECT_EQ(KR_OpenInputFile(h, 49, path.c_str()), -1);
        const std::string m = KR_GetErrorMsg(h);
        // rfind with position 0 tests that the message starts with this text. What follows the
        // code is checked separately by searching for the sentence.
        EXPECT_EQ(m.rfind("The input SAS CPORT file " + path + " could not be opened, the error code " +
                              std::to_string(c.code) + ". ",
                          0),
                  0u)
            << m;
        EXPECT_NE(m.find(c.sentence), std::string::npos) << m;
        KR_CloseEnvironment(h);
    }
}

// ---- Members ------------------------------------------------------------------------------------

TEST_F(CportRead, DatasetsAreMembersAndCatalogsAreChosenThroughDictOptions) {
    // The format is the one entry of a catalog that goes behind two datasets, so members and
    // catalogs can be counted apart.
    CportCatalogDef cat;
    cat.formats = {CportFormat{"SEX", true, "FORMAT", "", {CportRangeDef{10, 0, 0, 0, 0, "M", ""}}, {"Male"}}};
    const std::string file =
        CportBuilder("9.4", true).dataset(sample("CLASS")).dataset(sample("OTHER")).catalog(cat).build();
    test::TempDir dir;
    const std::string path = dir.file("lib.stc");
    std::ofstream(path, std::ios::binary) << file;
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 49, path.c_str()), 0) << KR_GetErrorMsg(h);
    // Counts datasets alone; the catalog in the same library does not show up as a member.
    EXPECT_EQ(KR_ReadMembers(h), 2);
    char name[160] = {};
    // Member indexes start at 0, so 1 is the second dataset in file order.
    ASSERT_EQ(KR_GetMemberName(h, 1, name), 0);
    EXPECT_STREQ(name, "OTHER");
    // Option 5 answers the number of catalogs. Option 7 below writes the name of the catalog with
    // the given index into the buffer and fails with -1 for index 1, as there is just one.
    EXPECT_EQ(KR_SetDictOption(h, 5, 0, nullptr), 1);
    char catalog[64] = {};
    EXPECT_EQ(KR_SetDictOption(h, 7, 0, catalog), 0);
    EXPECT_STREQ(catalog, "FORMATS");
    EXPECT_EQ(KR_SetDictOption(h, 7, 1, catalog), -1);
    EXPECT_EQ(KR_SetDictOption(h, 6, 0, nullptr), 0);
    // Option 8 chooses a catalog by name. The lower-case spelling is refused with -1 and a null
    // name with 78, so a caller can tell the two apart.
    EXPECT_EQ(KR_SetDictOption(h, 8, 0, "FORMATS"), 0);
    EXPECT_EQ(KR_SetDictOption(h, 8, 0, "formats"), -1);
    EXPECT_EQ(KR_SetDictOption(h, 8, 0, nullptr), 78);
    // Names are compared byte for byte.
    EXPECT_NE(KR_SetMember(h, "Other"), 0);
    ASSERT_EQ(KR_SetMember(h, "OTHER"), 0);
    // The exported call returns the number of columns, six for sample(), where the internal
    // cport_read_dict returns 0 on success.
    ASSERT_EQ(KR_ReadDict(h), 6) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);

    // A library of catalogs alone has no dataset to read.
    CportCatalogDef only = cat;
    // Opening succeeds and the member count is 0; the refusal comes from the dictionary read, with
    // -2 and a sentence of its own.
    std::ofstream(path, std::ios::binary) << CportBuilder("9.4").catalog(only).build();
    const int catalogs = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(catalogs, 49, path.c_str()), 0) << KR_GetErrorMsg(catalogs);
    EXPECT_EQ(KR_ReadMembers(catalogs), 0);
    EXPECT_EQ(KR_ReadDict(catalogs), -2);
    EXPECT_STREQ(KR_GetErrorMsg(catalogs),
                 "Error:\tThe SAS CPORT library holds no dataset to transfer (only format catalogs).");
    KR_CloseEnvironment(catalogs);

    // Other inputs answer 0.
    const int other = KR_OpenEnvironmentEx(0);
    // No input is open in this environment, and the option answers 0 instead of an error.
    EXPECT_EQ(KR_SetDictOption(other, 5, 0, nullptr), 0);
    KR_CloseEnvironment(other);
}

TEST_F(CportRead, TheDirectoryGrowsPastFortyDatasets) {
    CportBuilder b("9.4", true);
    // The names D0 to D44 differ while the contents are equal, so a lost or doubled entry shows in
    // the count or in the name at index 44.
    for (int i = 0; i < 45; ++i) b.dataset(sample("D" + std::to_string(i)));
    ASSERT_EQ(open_library(b.build()), 0);
    EXPECT_EQ(cport_member_count(env, kCportDatasets), 45);
    EXPECT_EQ(cport_member_count(env, kCportBoth), 45);
    // A member kind the directory does not know is answered with -1, which cannot be confused with
    // an empty directory.
    EXPECT_EQ(cport_member_count(env, 4), -1);
    char name[40];
    ASSERT_EQ(cport_get_member_name(env, kCportDatasets, 44, name), 0);
    EXPECT_STREQ(name, "D44");
    // Choosing the last dataset and reading it to the end shows that its stored position is right,
    // not just its name.
    ASSERT_EQ(cport_set_member(env, "D44", kCportDatasets), 0);
    ASSERT_EQ(cport_read_dict(env), 0);
    // The test calls the reader directly and not through open(), so it has to mark the columns
    // itself before rows() lays out the record.
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) v->selected = 1;
    EXPECT_EQ(rows(), kSampleRows);
}

TEST_F(CportRead, ABrokenMemberIsLeftOutAndTheNextOneReads) {
    // A catalog whose header states an entry it does not hold, then a dataset; and a catalog
    // stating no entries at all.
    for (int64_t stated : {int64_t{1}, int64_t{0}}) {
        for (bool compressed : {false, true}) {
            reset();
            CportCatalogDef broken;
            broken.name = "BROKEN";
            broken.stated_entries = stated;
            // No entry is written in either variant; they differ in whether the header promises
            // one.
            broken.write_entries = false;
            const std::string file = CportBuilder("9.4", compressed).catalog(broken).dataset(sample()).build();
            // The broken catalog costs a warning but not the open. Without a member name the
            // dataset behind it is read.
            ASSERT_EQ(open(file), 0) << message();
            EXPECT_TRUE(saw("Warning:The SAS catalog BROKEN was excluded from transfer, because it is either empty or "
                            "corrupted."))
                << all_messages();
            // The left-out catalog is absent from the directory, so a caller cannot choose it
            // later.
            EXPECT_EQ(cport_member_count(env, kCportCatalogs), 0);
            EXPECT_EQ(cport_member_count(env, kCportDatasets), 1);
            EXPECT_EQ(rows(), kSampleRows);
        }
    }
    // A catalog's content read as a member header ends the open with 77.
    reset();
    CportCatalogDef cat;
    // Two entries are promised and one is written, with 400 bytes of filler behind it. Unlike the
    // catalogs above, this one is not skipped with a warning: the whole open fails.
    cat.stated_entries = 2;
    cat.formats = {CportFormat{"AGE", false, "FORMAT", "", {CportRangeDef{}}, {"zero"}}};
    EXPECT_EQ(open_library(CportBuilder("9.4").catalog(cat).tail(std::string(400, 'x')).build()), 77);
}

// ---- Datasets -----------------------------------------------------------------------------------

TEST_F(CportRead, NameRecordEdgeCases) {
    // 0x300 flags make a character variable; a two-byte number is never missing; "RC" reads as "CC".
    CportDataset d;
    d.cc = "RC";
    d.vars = {chr("both", 4), num("short", "", 2), num("three", "", 3)};
    // The character bit together with the numeric one still yields a string; 0x100 alone is what
    // an ordinary number may carry, as the second loop uses it with an empty name.
    d.vars[0].flags = 0x300;
    // The same leading byte 'A' means different things by length: in two bytes it is an exponent
    // with an empty fraction, hence 0, in three bytes it is the missing value .A. 0x41 0x10 is 16
    // times 1/16, so 1 in both lengths. Explicit lengths keep the zero bytes in the strings.
    d.rows = {{"abcd", "A\0"s, "A\0\0"s}, {"", std::string("\x41\x10", 2), std::string("\x41\x10\0", 3)}};
    ASSERT_EQ(open(CportBuilder("9.4").dataset(d).build()), 0) << message();
    EXPECT_EQ(var(0)->type, kTypeString);
    EXPECT_EQ(rows(), "'abcd'|0|.A\n''|1|1\nend -1");

    struct Case {
        int flags;
        std::string name;
        int code;
    };
    // Flags of neither kind give error 27 and a column without a name gives error 26.
    for (const Case &c : {Case{0x400, "x", 27}, Case{0x100, "", 26}}) {
        reset();
        CportDataset bad;
        bad.vars = {num(c.name)};
        bad.vars[0].flags = c.flags;
        bad.rows = {{cport_ibm(1)}};
        // The value is -1 and not 1000 plus a code, so the library itself opened and the
        // dictionary was what failed.
        EXPECT_EQ(open(CportBuilder("9.4").dataset(bad).build()), -1);
        EXPECT_NE(message().find("error (" + std::to_string(c.code) + ")"), std::string::npos) << message();
    }
}

TEST_F(CportRead, LongNameSectionsAndBoundsOfValues) {
    // A NAME section longer than the work buffer reads whole; a format name keeps 32 bytes.
    CportDataset d = sample();
    // The label must come back in full, while the 40-byte format name below is cut to 32. An
    // unknown format leaves the column a plain number, so the rows stay as they were.
    d.vars[1].label = std::string(300, 'L');
    d.vars[5].format = std::string(40, 'F');
    d.name_section_extra = 20;
    ASSERT_EQ(open(CportBuilder("9.4", true).dataset(d).build()), 0) << message();
    EXPECT_EQ(std::string(var(1)->label), std::string(300, 'L'));
    EXPECT_EQ(std::string(var(5)->native_format_full), std::string(32, 'F'));
    EXPECT_EQ(rows(), kSampleRows);

    // A value outside the observation or a number wider than 8 bytes is refused.
    for (int which = 0; which < 2; ++which) {
        reset();
        CportDataset bad;
        bad.vars = {num("a"), chr("b", 4)};
        // The observation has 8 + 4 = 12 bytes, and a four-byte string at position 10 would need
        // 14. The other case makes the number 9 bytes long. Both end in error 22 before a record
        // is read.
        if (which == 0) bad.vars[1].position = 10;
        else bad.vars[0].length = 9;
        bad.rows = {{cport_ibm(1), "xxxx"}};
        EXPECT_EQ(open(CportBuilder("9.4").dataset(bad).build()), -1);
        EXPECT_NE(message().find("error (22)"), std::string::npos) << message();
    }
}

TEST_F(CportRead, DescriptionAndEncodingAreTakenAndLogged) {
    CportDataset d = sample();
    d.description = "Pupils of the class";
    d.encoding = "wlt1";
    ASSERT_EQ(open(CportBuilder("9.4").dataset(d).build()), 0) << message();
    // The description becomes the file label of the transfer, besides being logged.
    EXPECT_STREQ(env->transfer.file_label, "Pupils of the class");
    EXPECT_TRUE(saw("Info:\tThe input file description: Pupils of the class")) << all_messages();
    EXPECT_TRUE(saw("Info:\tThe input table CLASS uses the following encoding \"wlt1\"")) << all_messages();
    EXPECT_TRUE(saw_containing("Info:\tThe found SAS encoding \"wlt1\" was successfully mapped into the "
                               "corresponding iconv encoding \""))
        << all_messages();
    // The mapped name is stored for the conversion of strings; the log line alone would not show
    // that.
    ASSERT_NE(env->transfer.file_input_encoding, nullptr);

    reset();
    // An encoding that has no counterpart is not an error: the dictionary is still read, and a
    // message tells that the default applies.
    d.encoding = "zzzz";
    ASSERT_EQ(open(CportBuilder("9.4").dataset(d).build()), 0) << message();
    EXPECT_TRUE(saw("Info:\tThe found SAS encoding \"zzzz\" could not be mapped into the corresponding iconv "
                    "encoding, the default input encoding will be used instead"))
        << all_messages();
}

TEST_F(CportRead, RestoreAfterTheLastRecordDeliversTheFirstAgain) {
    ASSERT_EQ(open(CportBuilder("9.4", true).dataset(sample()).dataset(sample("B")).build()), 0);
    EXPECT_EQ(rows(), kSampleRows);
    // Called after the reader has already answered -1, so the restore has to undo the end state as
    // well as the position.
    EXPECT_EQ(cport_restore_position(env), 0);
    EXPECT_EQ(rows(), kSampleRows);
    // Asking once more after the end repeats -1 and does not run on into the second dataset.
    ASSERT_EQ(next(), -1);
}

TEST_F(CportRead, ALibraryThatEndsEarlyFailsItsTransfer) {
    // Written without compression, so the byte counts cut off below fall at known places: the last
    // 80 bytes are the closing card, and 40 more reach into the observations.
    const std::string whole = CportBuilder("9.4").dataset(sample()).build();
    CportDataset fewer = sample();
    fewer.stated_observations = 4;
    CportDataset no_end = sample();
    no_end.end_of_data = false;
    struct Case {
        std::string file;
        int code;
    };
    const std::vector<Case> cases = {
        {whole.substr(0, whole.size() - 120), 32},                             // cut inside the last observation
        {whole.substr(0, whole.size() - 80), 32},                              // no "End of Data" at the end
        {CportBuilder("9.4").dataset(fewer).build(), 18},                      // fewer observations than stated
        {CportBuilder("9.4").dataset(no_end).dataset(sample("B")).build(), 21},  // no "End of Data" before B
    };
    for (const Case &c : cases) {
        reset();
        // Opening succeeds in the four cases, because the faults lie behind the dictionary and are
        // met while records are read.
        ASSERT_EQ(open(c.file), 0) << message();
        const std::string got = rows();
        EXPECT_EQ(got.substr(got.size() - 6), "end -2") << got;
        // The message carries the path given to the open and the code of the fault, which tells a
        // truncated file from a wrong count. After -2 this text is the only place where the code
        // can be seen.
        EXPECT_EQ(message(), "SAS Transport file (lib.stc)\nReading records from the file was stopped because of the "
                             "error (" + std::to_string(c.code) +
                                 ")\nplease try again or email a complete description of your problem to technical "
                                 "support.");
    }
    // With a caller kind set, the sentence points at the help form.
    reset();
    // Set after reset(), as it belongs to the environment that reset() has just created.
    caller_kind(env) = 1;
    ASSERT_EQ(open(cases[0].file), 0);
    rows();
    EXPECT_EQ(message(), "SAS Transport file (lib.stc)\nReading records from the file was stopped because of the "
                         "error (32)\nplease try again orcomplete our help form at "
                         "https://www.korrapin.org/support/help-form");
}

TEST_F(CportRead, AMissingCodeComesFromTheConvertedValue) {
    // Runs the bytes of an .A value through the same kind of conversion from IBM to native
    // floating point, since the check works on the converted number and not on the stored bytes.
    const double nan_a = [] {
        uint8_t ibm[8] = {'A', 0, 0, 0, 0, 0, 0, 0}, native[8];
        fp_convert_double(ibm, kFloatIbm, native, kFloatNative);
        double d;
        std::memcpy(&d, native, 8);
        return d;
    }();
    // 2 is the code of .A. With a stored length of 2 the same value is no missing code, which is
    // the rule for short numbers, and an ordinary number gives 0.
    EXPECT_EQ(cport_missing_code(env, nan_a, 8), 2);
    EXPECT_EQ(cport_missing_code(env, nan_a, 2), 0);
    EXPECT_EQ(cport_missing_code(env, 1.5, 8), 0);
}

// ---- The command ----------------------------------------------------------------------------

std::string run(const std::string &arguments) {
    // The command goes through a shell, so the arguments split at blanks and paths must not
    // contain them. Error output is joined to standard output, and both are compared as one text.
    FILE *p = popen((std::string(KR_TOOL_PATH) + " " + arguments + " 2>&1").c_str(), "r");
    std::string out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
    // pclose waits for the tool and returns its wait status, from which WEXITSTATUS takes the exit
    // code. It comes after the output is read to its end.
    const int status = pclose(p);
    return out + "status " + std::to_string(WEXITSTATUS(status));
}

using kr::test::read_file;

TEST(CportCommand, ConvertsTheFirstDatasetOrTheMemberNamed) {
    test::TempDir dir;
    CportDataset first;
    first.name = "FIRST";
    first.vars = {num("a"), chr("s", 3)};
    first.rows = {{cport_ibm(1), "one"}, {cport_missing('.'), "two"}};
    CportDataset second;
    second.name = "SECOND";
    second.vars = {num("b", "DATE")};
    // 1960 was a leap year, so day 366 counted from 1 January 1960 is 1 January 1961, the date
    // expected in the output.
    second.rows = {{cport_ibm(366)}};
    const std::string lib = dir.file("lib.stc");
    std::ofstream(lib, std::ios::binary) << CportBuilder("9.4", true).dataset(first).dataset(second).build();
    const std::string out = dir.file("out.csv");
    // Without --member the first dataset in file order is converted. The sentence also follows the
    // count: "records" for two, "record" for one.
    EXPECT_EQ(run("--force " + lib + " " + out), "korrapin: 2 records written to " + out + "\nstatus 0");
    // A missing number becomes an empty field, names and strings are quoted, and lines end with
    // carriage return and line feed.
    EXPECT_EQ(read_file(out), "\"a\",\"s\"\r\n1,\"one\"\r\n,\"two\"\r\n");
    EXPECT_EQ(run("--force --member SECOND " + lib + " " + out), "korrapin: 1 record written to " + out + "\nstatus 0");
    EXPECT_EQ(read_file(out), "\"b\"\r\n1/1/1961\r\n");

    // A library cut inside its observations fails and leaves no output behind.
    const std::string whole = CportBuilder("9.4", true).dataset(first).build();
    std::ofstream(lib, std::ios::binary) << whole.substr(0, whole.size() - 30);
    // The output of the earlier run is deleted first. Otherwise the check at the end would find
    // that file and could not show that the failed run leaves none.
    std::remove(out.c_str());
    const std::string failed = run("--force " + lib + " " + out);
    EXPECT_NE(failed.find("SAS Transport file (" + lib + ")\nReading records from the file was stopped because of "
                          "the error (6)"),
              std::string::npos)
        << failed;
    // A damaged library must be visible to scripts through the exit code too, not just in the
    // text.
    EXPECT_EQ(failed.substr(failed.size() - 8), "status 1");
    EXPECT_FALSE(std::ifstream(out).good());
}

}  // namespace
}  // namespace kr
