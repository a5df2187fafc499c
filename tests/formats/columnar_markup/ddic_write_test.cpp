// DDI Codebook documents written: the document's lines and escapes, the data file beside it, the
// read-back through our reader, and outputs that fail without leaving files behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "formats/columnar_markup/ddic_write.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;

// These tests turn a small delimited file, or a dictionary built by hand, into a DDI Codebook
// document with a data file beside it, and compare the bytes on disk with expected text. A
// conversion goes through to_ddic, which keeps the call order the output needs: input, dictionary,
// variable selection, pre-pass, output, transfer, close. Writing can still fail at the close, so
// the files are examined only after KR_CloseFiles has run. Two tests also read the document back
// through a new environment, so the writer is checked against the reader as well as against fixed
// text. The remaining tests cover refused and failed outputs and the helpers for identifiers and
// file names.
void write_file(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The pre-pass and the output, as the command runs them: the records written, or -1.
int to_ddic(const std::string &in, int in_id, const std::string &out, std::string *message = nullptr) {
    const int h = KR_OpenEnvironment();
    int n = -1;
    // The chain stops at the first step that fails and leaves n at -1, but control still reaches
    // the closing calls below, so a failed run releases its files and environment too.
    if (KR_OpenInputFile(h, in_id, in.c_str()) == 0 && KR_ReadDict(h) >= 0 && KR_SelectAllVars(h) >= 0 &&
        KR_OptimizeInitEx(h, 76, 1) == 0) {
        // A full block of 4096 means there may be more records, so the loop goes on; any other
        // result, a short block or an error code, ends it.
        while (KR_OptimizeDo(h, 4096) == 4096) {
        }
        KR_OptimizeClose(h);
        // The output is opened only after the pre-pass, because without a known case count this
        // format refuses to open.
        if (KR_OpenOutFile(h, 76, out.c_str()) == 0) n = KR_TransferAllRecords(h);
    }
    // A failed close replaces a good record count with -1. The failure tests depend on this, since
    // an error in finishing the document or data file may show up only here.
    if (KR_CloseFiles(h) != 0) n = -1;
    // The text is copied into the caller's string while the environment is still open, and after
    // the close, so that it can also carry a close error.
    if (message != nullptr) *message = KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    return n;
}

// Does the whole conversion in a single library call and passes its result on unchanged: the
// number of records on success, as in the round trip below that expects 2.
int transfer(int in_id, const std::string &in, int out_id, const std::string &out) {
    const int h = KR_OpenEnvironment();
    const int r = KR_TransferData(h, in_id, in.c_str(), out_id, out.c_str());
    KR_CloseEnvironment(h);
    return r;
}

// Labels with markup characters, quotes, control characters and text that is no UTF-8; a
// fraction, a count above a million and a date.
const std::string kCsv =
    "id,name,score,big,day\n"
    "1,\"Fish & <chips> \"\"x\"\"\",1.25,1234567,2024-01-31\n"
    "2,caf\xc3\xa9,,1234568.5,1999-12-31\n";

TEST(DdicWrite, DocumentLinesAndDataFile) {
    test::TempDir dir;
    write_file(dir.file("survey.csv"), kCsv);
    std::string message;
    ASSERT_EQ(to_ddic(dir.file("survey.csv"), 18, dir.file("survey.xml"), &message), 2) << message;
    const std::string doc = read_file(dir.file("survey.xml"));
    const std::string data = read_file(dir.file("survey.dat"));
    // Strings and dates come out quoted with inner quotes doubled, numbers stay bare, and the
    // missing score of the second record is simply nothing between two commas. Records end in CR
    // LF, whatever the input used.
    EXPECT_EQ(data, "1,\"Fish & <chips> \"\"x\"\"\",1.25,1234567,\"2024-01-31\"\r\n2,\"caf\xc3\xa9\",,1234568.5,\"1999-12-31\"\r\n");

    // One letter and 31 lowercase hex digits, 32 characters in all. An XML ID may not start with a
    // digit, hence the separate first class.
    const std::regex id("[A-Za-z][0-9a-f]{31}");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("<ddi:fileDscr ID=\"([^\"]*)\">")));
    const std::string file_id = m[1];
    EXPECT_TRUE(std::regex_match(file_id, id)) << file_id;
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test
    // that leaves the version text after it open.
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--This file was produced automatically by "
                        "Korrapin v. ",
                        0),
              0u);
    // Each fragment includes its tabs and line breaks, so indentation and element order are
    // checked too. The widths come from the data: the name Fish & <chips> "x" is 18 characters,
    // and 1.25 gives score a width of 4 with 2 decimals.
    for (const std::string &line : {
             std::string("\" codeBookAgency=\"example.org\" elementVersion=\"1.0.0\" xmlns:ddi=\"ddi:codebook:2_5\">\n"
                         "\t<ddi:docDscr>\n\t\t<ddi:citation>\n\t\t\t<ddi:titlStmt>\n\t\t\t\t<ddi:titl>survey.csv"
                         "</ddi:titl>\n"),
             std::string("\t\t\t<ddi:fileName>survey.csv</ddi:fileName>\n\t\t\t<ddi:dimensns>\n"
                         "\t\t\t\t<ddi:caseQnty>2</ddi:caseQnty>\n\t\t\t\t<ddi:varQnty>5</ddi:varQnty>\n"
                         "\t\t\t</ddi:dimensns>\n\t\t\t<ddi:fileType charset=\"UTF-8\">DDI-Codebook XML + Delimited "
                         "Data</ddi:fileType>\n"),
             std::string("\" name=\"name\" files=\"" + file_id + "\">\n\t\t\t<ddi:location width=\"18\"/>\n"
                         "\t\t\t<ddi:varFormat type=\"character\" category=\"other\" schema=\"other\" "
                         "formatname=\"A\">A18</ddi:varFormat>\n\t\t</ddi:var>\n"),
             std::string("\" name=\"score\" files=\"" + file_id + "\" dcml=\"2\">\n\t\t\t<ddi:location width=\"4\"/>\n"
                         "\t\t\t<ddi:varFormat type=\"numeric\" schema=\"other\" formatname=\"F\">F4</ddi:varFormat>\n"),
             std::string("\t\t\t<ddi:location width=\"10\"/>\n"),
             std::string("\t</ddi:dataDscr>\n</ddi:codeBook>\n"),
         })
        EXPECT_NE(doc.find(line), std::string::npos) << line << "\n" << doc;
    // Every var refers to the file description; the five identifiers of the vars are new.
    size_t vars = 0;
    // Group 1 is the variable's own ID and group 2 the file it refers to; [^>]* keeps a match
    // inside one start tag.
    const std::regex var_line("<ddi:var ID=\"([^\"]*)\"[^>]*files=\"([^\"]*)\"");
    // The iterator keeps a pointer to the regex, so var_line has to be a named object that
    // outlives the loop.
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), var_line);
         it != std::sregex_iterator(); ++it, ++vars) {
        EXPECT_TRUE(std::regex_match((*it)[1].str(), id));
        EXPECT_EQ((*it)[2].str(), file_id);
    }
    EXPECT_EQ(vars, 5u);
    // The document uses bare line feeds, unlike the CR LF of the data file.
    EXPECT_EQ(doc.find('\r'), std::string::npos);

    // Read back: the same records.
    ASSERT_EQ(transfer(76, dir.file("survey.xml"), 18, dir.file("back.csv")), 2);
    EXPECT_EQ(read_file(dir.file("back.csv")),
              "\"id\",\"name\",\"score\",\"big\",\"day\"\r\n1,\"Fish & <chips> \"\"x\"\"\",1.25,1234567,\"2024-01-31\"\r\n"
              "2,\"caf\xc3\xa9\",,1234568.5,\"1999-12-31\"\r\n");
}

// A caller-built dictionary: every type, labels and value labels that need escapes, missing
// values (discrete, then a range), labels on values above a million and on fractions.
TEST(DdicWrite, CallerBuiltDictionaryWithEveryType) {
    test::TempDir dir;
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_InitUserDictEx(h, 5, 76, 1), 0) << KR_GetErrorMsg(h);
    Environment *env = env_lookup(h);
    // The type codes 1, 2, 4, 8 and 16 are read back further down as double, string, date, time
    // and date-time. The date and time variables are added with width 0 and the date-time with 16,
    // yet the document gives them 11, 8 and 20.
    ASSERT_EQ(KR_AddUserVar(h, 0, "n", 1, 10, 0), 0);
    ASSERT_EQ(KR_AddUserVar(h, 1, "s", 2, 6, 0), 0);
    ASSERT_EQ(KR_AddUserVar(h, 2, "d", 4, 0, 0), 0);
    ASSERT_EQ(KR_AddUserVar(h, 3, "t", 8, 0, 0), 0);
    ASSERT_EQ(KR_AddUserVar(h, 4, "dt", 16, 16, 0), 0);
    Variable *n = var_at(env, 0);
    // Byte 0x01 is not allowed in XML 1.0 and 0xff is not valid UTF-8; each is expected to become
    // U+FFFD, the bytes EF BF BD. This and the other label arrays are static, so the pointers
    // stored in the dictionary stay valid until the environment is closed.
    static char label[] = "A & B < C > D \"q\" \x01 bad\xff end";
    n->label = label;
    // Lengths are stored explicitly and leave out the terminating zero, hence sizeof minus one.
    n->label_length = sizeof label - 1;
    n->missing_kind[0] = kMissingDiscrete;
    n->missing_value[0] = 1234567;
    // Slot 1 marks a range whose low end is value 1 and high end value 2, here 1 to 5, beside the
    // single value in slot 0.
    n->missing_kind[1] = kMissingRangeLow;
    n->missing_value[1] = 1;
    n->missing_value[2] = 5;
    static char l1[] = "Big & <one>", l2[] = "Half";
    static ValueLabel labels[2];
    // This value is also the discrete missing value, so its category is expected with missing="Y";
    // 0.5 lies outside 1 to 5 and gets no such mark.
    labels[0].value = 1234567;
    labels[0].label = l1;
    labels[0].label_length = sizeof l1 - 1;
    labels[1].value = 0.5;
    labels[1].label = l2;
    labels[1].label_length = sizeof l2 - 1;
    n->labels = labels;
    n->label_count = 2;
    env->transfer.value_labels_present = 1;
    Variable *s = var_at(env, 1);
    s->missing_kind[0] = kMissingUnused;
    static char sv[] = "a\"b", sl[] = "Quote";
    static ValueLabel string_labels[1];
    // Labels of a string variable are keyed by text and length instead of by the numeric value
    // field.
    string_labels[0].value_text = sv;
    string_labels[0].value_length = sizeof sv - 1;
    string_labels[0].label = sl;
    string_labels[0].label_length = sizeof sl - 1;
    s->labels = string_labels;
    s->label_count = 1;

    // No records are transferred between open and close, so the document must report a case count
    // of 0.
    ASSERT_EQ(KR_OpenOutFile(h, 76, dir.file("built.data").c_str()), 0) << KR_GetErrorMsg(h);
    EXPECT_EQ(KR_CloseFiles(h), 0) << KR_GetErrorMsg(h);
    KR_CloseEnvironment(h);
    // The document takes ".xml"; no file is left at the path asked for.
    EXPECT_FALSE(std::filesystem::exists(dir.file("built.data")));
    const std::string doc = read_file(dir.file("built.xml"));
    for (const std::string &part : {
             std::string("<ddi:labl xml:lang=\"en-US\">A &amp; B &lt; C &gt; D \"q\" \xef\xbf\xbd bad\xef\xbf\xbd "
                         "end</ddi:labl>"),
             std::string("\t\t<ddi:invalrng>\n\t\t\t<ddi:item VALUE=\"1234567\"/>\n"
                         "\t\t\t<ddi:range UNITS=\"INT\" min=\"1\" max=\"5\"/>\n\t\t</ddi:invalrng>\n"
                         "\t\t<ddi:catgry missing=\"Y\">\n\t\t\t<ddi:catValu>1234567</ddi:catValu>\n"
                         "\t\t\t<ddi:labl xml:lang=\"en-US\">Big &amp; &lt;one&gt;</ddi:labl>\n\t\t</ddi:catgry>\n"
                         "\t\t<ddi:catgry>\n\t\t\t<ddi:catValu>0.5</ddi:catValu>\n"),
             // The schema's order: location, labl, invalrng, catgry, varFormat.
             std::string("\t\t\t<ddi:location width=\"10\"/>\n\t\t\t<ddi:labl xml:lang=\"en-US\">A "),
             std::string("Half</ddi:labl>\n\t\t</ddi:catgry>\n\t\t\t<ddi:varFormat type=\"numeric\" schema=\"other\" "
                         "formatname=\"F\">F10</ddi:varFormat>\n\t\t</ddi:var>\n"),
             std::string("\t\t<ddi:catgry>\n\t\t\t<ddi:catValu>a\"b</ddi:catValu>\n"),
             std::string("<ddi:location width=\"11\"/>\n\t\t\t<ddi:varFormat type=\"character\" category=\"date\" "
                         "schema=\"other\" formatname=\"Date\">Date11</ddi:varFormat>\n"),
             std::string("<ddi:location width=\"8\"/>\n\t\t\t<ddi:varFormat type=\"character\" category=\"date\" "
                         "schema=\"other\" formatname=\"Time\">Time8</ddi:varFormat>\n"),
             std::string("<ddi:location width=\"20\"/>\n\t\t\t<ddi:varFormat type=\"character\" category=\"date\" "
                         "schema=\"other\" formatname=\"DateTime\">DateTime20</ddi:varFormat>\n"),
             std::string("<ddi:caseQnty>0</ddi:caseQnty>"),
         })
        EXPECT_NE(doc.find(part), std::string::npos) << part << "\n" << doc;
    // The search runs from variable s to the end of the document, so it covers the three variables
    // after it as well.
    EXPECT_EQ(doc.find("<ddi:invalrng>", doc.find("name=\"s\"")), std::string::npos) << "no empty invalrng";

    // Read back: names, types, widths, labels, missing values and value labels.
    const int r = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(r, 76, dir.file("built.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(r), 5) << KR_GetErrorMsg(r);
    Environment *back = env_lookup(r);
    const Variable *bn = var_at(back, 0);
    EXPECT_EQ(bn->type, kTypeDouble);
    EXPECT_EQ(bn->print_width, 10);
    // The replacement characters are part of the label now; the two original bytes cannot be
    // recovered.
    EXPECT_EQ(std::string(bn->label, bn->label_length), "A & B < C > D \"q\" \xef\xbf\xbd bad\xef\xbf\xbd end");
    EXPECT_EQ(bn->missing_kind[0], kMissingDiscrete);
    EXPECT_EQ(bn->missing_value[0], 1234567);
    EXPECT_EQ(bn->missing_kind[1], kMissingRangeLow);
    // The reader marks both ends of the range, though the writer's side set the kind only on slot
    // 1.
    EXPECT_EQ(bn->missing_kind[2], kMissingRangeLow);
    EXPECT_EQ(bn->missing_value[1], 1);
    EXPECT_EQ(bn->missing_value[2], 5);
    ASSERT_EQ(bn->label_count, 2);
    EXPECT_EQ(bn->labels[0].value, 1234567);
    EXPECT_EQ(bn->labels[1].value, 0.5);
    const Variable *bs = var_at(back, 1);
    EXPECT_EQ(bs->type, kTypeString);
    EXPECT_EQ(bs->print_width, 6);
    ASSERT_EQ(bs->label_count, 1);
    EXPECT_EQ(std::string(bs->labels[0].value_text, static_cast<size_t>(bs->labels[0].value_length)), "a\"b");
    EXPECT_EQ(var_at(back, 2)->type, kTypeDate);
    EXPECT_EQ(var_at(back, 3)->type, kTypeTime);
    EXPECT_EQ(var_at(back, 4)->type, kTypeDateTime);
    EXPECT_EQ(var_at(back, 4)->print_width, 20);
    KR_CloseEnvironment(r);
}

// Follows the steps of to_ddic but leaves out the pre-pass, so no case count is known when the
// output is opened. The open must fail with -4 and neither output file may appear, even after the
// close.
TEST(DdicWrite, WithoutCaseCountTheCoreRefuses) {
    test::TempDir dir;
    write_file(dir.file("in.csv"), kCsv);
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_OpenInputFile(h, 18, dir.file("in.csv").c_str()), 0);
    ASSERT_GE(KR_ReadDict(h), 0);
    EXPECT_EQ(KR_OpenOutFile(h, 76, dir.file("out.xml").c_str()), -4);
    EXPECT_EQ(std::string(KR_GetErrorMsg(h)),
              "You must set the number of output cases when writing this kind of file - Either optimize or use "
              "KR_InitUserDictEx()");
    KR_CloseFiles(h);
    KR_CloseEnvironment(h);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.dat")));
}

TEST(DdicWrite, FailuresLeaveNoFiles) {
    test::TempDir dir;
    write_file(dir.file("in.csv"), kCsv);
    std::string message;
    // A data file that cannot be created stops the output.
    std::filesystem::create_directory(dir.file("taken.dat"));
    // A directory already occupies the data file's path, so that file cannot be opened for
    // writing.
    EXPECT_LT(to_ddic(dir.file("in.csv"), 18, dir.file("taken.xml"), &message), 0);
    EXPECT_NE(message.find("Error writing output file " + dir.file("taken.dat")), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir.file("taken.xml")));
    // A document that cannot be written at close fails the close and takes its data file along.
    std::filesystem::create_directory(dir.file("full"));
    // On Linux /dev/full opens normally but fails writes with a "no space" error, so the failure
    // comes after a successful open.
    std::filesystem::create_symlink("/dev/full", dir.file("full/doc.xml"));
    EXPECT_LT(to_ddic(dir.file("in.csv"), 18, dir.file("full/doc.xml"), &message), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("full/doc.dat")));
    // A data file that cannot be completed fails the close too.
    std::filesystem::create_symlink("/dev/full", dir.file("full/data.dat"));
    EXPECT_LT(to_ddic(dir.file("in.csv"), 18, dir.file("full/data.xml"), &message), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("full/data.xml")));
}

TEST(DdicWrite, IdentifiersAndOutputNames) {
    char id[33];
    for (int i = 0; i < 50; ++i) {
        // The buffer holds 32 characters and the terminating zero.
        ASSERT_NE(ddic_make_id(id), nullptr);
        EXPECT_TRUE(std::regex_match(std::string(id), std::regex("[a-fZ][0-9a-f]{31}"))) << id;
    }
    struct Case {
        // An xml extension is kept in either case, another extension is replaced, and a missing
        // one is added. The dot in the directory /d.x must not be taken for the start of an
        // extension.
        const char *in, *out;
    } cases[] = {{"/d/survey.xml", "/d/survey.xml"}, {"/d/survey.XML", "/d/survey.XML"},
                 {"/d/survey.dat", "/d/survey.xml"}, {"/d.x/survey", "/d.x/survey.xml"},
                 {"survey.sav", "survey.xml"}};
    for (const Case &c : cases) {
        // The name is rewritten in place and may grow, as /d.x/survey does by four characters, so
        // the function gets the full buffer size.
        char path[260];
        std::snprintf(path, sizeof path, "%s", c.in);
        ddic_output_name(path, sizeof path);
        EXPECT_STREQ(path, c.out);
    }
}

}  // namespace
}  // namespace kr
