// DDI 3 documents with delimited data written: the document's structure (identifiers are fresh,
// so the tests look at elements and at what refers to what), the data file beside it, the read-back
// through our reader, and the files a failure leaves (none).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_codes.h"
#include "core/option_slots.h"
#include "formats/columnar_markup/ddi3_write.h"
#include "korrapin.h"
#include "support/failing_output.h"
#include "support/file_contents.h"
#include "support/scripted_input.h"
#include "support/writer_fixture.h"

namespace kr::test {
namespace {

using kr::test::read_file;

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The text of every element named `name` (its first text), in document order.
std::vector<std::string> texts_of(const std::string &doc, const std::string &name) {
    std::vector<std::string> out;
    const std::regex element("<" + name + "(?: [^>]*)?>([^<]*)</" + name + ">");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), element); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1].str());
    return out;
}

struct Ddi3WriteTest : WriterFixture {
    std::string path = dir.file("survey.xml");

    void column(const char *name, uint16_t type, int32_t width = 8, uint8_t decimals = kDecimalsNone) {
        ScriptedColumn c;
        c.name = name;
        c.type = type;
        c.print_width = width;
        c.decimals = decimals;
        input.columns.push_back(c);
    }
    void install() { install_scripted_input(env, &input); }
    Variable *var(int i) { return var_at(env, i); }
    void label(Variable *v, const char *text) {
        v->label = mem_strdup(env, text);
        v->label_length = static_cast<uint32_t>(std::strlen(text));
    }
    void number_labels(Variable *v, std::vector<std::pair<double, std::string>> labels) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, labels.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            v->labels[i].value = labels[i].first;
            v->labels[i].label = mem_strdup(env, labels[i].second.c_str());
            v->labels[i].label_length = static_cast<int32_t>(labels[i].second.size());
        }
    }
    void string_labels(Variable *v, std::vector<std::pair<std::string, std::string>> labels) {
        v->labels = static_cast<ValueLabel *>(mem_alloc(env, labels.size() * sizeof(ValueLabel), 1, 0));
        v->label_count = static_cast<uint16_t>(labels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            v->labels[i].value_text = mem_strdup(env, labels[i].first.c_str());
            v->labels[i].value_length = static_cast<int32_t>(labels[i].first.size());
            v->labels[i].label = mem_strdup(env, labels[i].second.c_str());
            v->labels[i].label_length = static_cast<int32_t>(labels[i].second.size());
        }
    }
    void share(Variable *owner, Variable *sharer, const char *set) {
        sharer->labels = owner->labels;
        sharer->label_count = owner->label_count;
        owner->label_set_name = sharer->label_set_name = mem_strdup(env, set);
        owner->label_sharers = sharer;
    }

    // Writes the rows as format 66 and answers the document.
    std::string write(const std::string &out = "") {
        const std::string target = out.empty() ? path : out;
        EXPECT_EQ(KR_OpenOutFile(handle, 66, target.c_str()), 0) << (env->transfer.message ? env->transfer.message : "");
        EXPECT_EQ(KR_TransferAllRecords(handle), static_cast<int>(input.rows.size()));
        EXPECT_EQ(KR_CloseFiles(handle), 0);
        return read_file(target);
    }
};

TEST_F(Ddi3WriteTest, DocumentDataAndReadBack) {
    column("id", kTypeByte, 4, 0);
    column("name", kTypeString, 12);
    column("q1", kTypeDouble, 8, 0);
    column("q2", kTypeDouble, 8, 0);
    column("big", kTypeLong, 10, 0);
    column("ratio", kTypeDouble, 8, 3);
    column("when", kTypeDate, 10);
    column("at", kTypeDateTime, 20);
    input.rows = {{1.0, "Ann \"A\", Jr", 1.0, 2.0, 1234567.0, 0.125, 45322.0, 45322.5},
                  {2.0, "", 9.0, ScriptedValue::missing_value(), -5.0, 1.5, ScriptedValue::missing_value(), 0.25}};
    install();
    label(var(0), "Respondent & <id>");
    number_labels(var(2), {{1, "Yes"}, {2, "No"}, {9, "Refused"}});
    share(var(2), var(3), "YESNO");
    var(2)->missing_kind[0] = var(3)->missing_kind[0] = kMissingDiscrete;
    var(2)->missing_value[0] = var(3)->missing_value[0] = 9;
    number_labels(var(4), {{1234567, "Million"}, {0.1, "A tenth"}});
    string_labels(var(1), {{"Ann", "First"}});
    const std::string doc = write();

    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<ddi:DDIInstance id=\"", 0), 0u);
    EXPECT_NE(doc.find("xmlns:dc2=\"http://purl.org/dc/elements/1.1/\""), std::string::npos);
    // Three owners (q1 with q2, big, name): three category and three code schemes; q1 and q2
    // refer to one.
    EXPECT_EQ(count(doc, "<l:CategoryScheme "), 3u);
    EXPECT_EQ(count(doc, "<l:CodeScheme "), 3u);
    EXPECT_EQ(texts_of(doc, "l:CategorySchemeName"), (std::vector<std::string>{"First", "YESNO", "Million,A tenth"}));
    const std::regex scheme_id("<l:CodeScheme id=\"([0-9a-f-]{36})\"");
    std::vector<std::string> schemes;
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), scheme_id); it != std::sregex_iterator(); ++it)
        schemes.push_back((*it)[1].str());
    ASSERT_EQ(schemes.size(), 3u);
    const std::string yes_no = schemes[1];
    EXPECT_EQ(count(doc, "<r:ID>" + yes_no + "</r:ID>"), 2u);
    // Only the labelled user-missing value of a number is a missing category.
    EXPECT_EQ(count(doc, "missing=\"true\""), 1u);
    EXPECT_EQ(texts_of(doc, "l:Value"), (std::vector<std::string>{"Ann", "1", "2", "9", "1234567", "0.1"}));
    EXPECT_EQ(texts_of(doc, "p:StorageFormat"),
              (std::vector<std::string>{"integer", "string", "real", "real", "integer", "real", "integer", "integer"}));
    EXPECT_NE(doc.find("<l:NumericRepresentation blankIsMissingValue=\"true\" type=\"Short\" decimalPositions=\"0\"/>"),
              std::string::npos);
    EXPECT_NE(doc.find("<l:DateTimeRepresentation blankIsMissingValue=\"true\" type=\"DateTime\"/>"),
              std::string::npos);
    EXPECT_NE(doc.find("<r:Label xml:lang=\"en-US\">Respondent &amp; &lt;id&gt;</r:Label>"), std::string::npos);
    // Without a file label the titles are the input's name; the URI is the data path as written.
    EXPECT_EQ(texts_of(doc, "pi:URI"), std::vector<std::string>{dir.file("survey.dat")});
    EXPECT_EQ(read_file(dir.file("survey.dat")),
              "1,\"Ann \"\"A\"\", Jr\",1,2,1234567,0.125,2024-01-31,2024-01-31T12:00:00\r\n"
              "2,\"\",9,,-5,1.5,,1899-12-30T06:00:00\r\n");

    // Back through the reader: names, order, labels; value labels with their kinds; the shared set.
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 66, path.c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 8) << KR_GetErrorMsg(h);
    Environment *back = env_lookup(h);
    const uint16_t types[] = {kTypeInt, kTypeString, kTypeDouble, kTypeDouble, kTypeLong, kTypeDouble, kTypeDate, kTypeDateTime};
    const char *names[] = {"id", "name", "q1", "q2", "big", "ratio", "when", "at"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(var_at(back, i)->name, names[i]);
        EXPECT_EQ(var_at(back, i)->type, types[i]) << i;
    }
    EXPECT_STREQ(var_at(back, 0)->label, "Respondent & <id>");
    EXPECT_EQ(var_at(back, 5)->decimals, 3);
    EXPECT_EQ(var_at(back, 1)->input_width, 11u);  // a coded string: the longest field of its column
    const Variable *q1 = var_at(back, 2), *q2 = var_at(back, 3), *big = var_at(back, 4);
    EXPECT_EQ(q1->labels, q2->labels);
    EXPECT_EQ(q1->label_sharers, q2);
    ASSERT_EQ(q1->label_count, 3);
    EXPECT_STREQ(q1->labels[2].label, "Refused");
    ASSERT_EQ(big->label_count, 2);
    EXPECT_EQ(big->labels[0].value, 1234567);
    EXPECT_EQ(big->labels[1].value, 0.1);
    KR_CloseEnvironment(h);
}

TEST_F(Ddi3WriteTest, NoLabelsNoSchemes) {
    column("x", kTypeFloat);
    column("t", kTypeTime);
    column("s", kTypeString, 7);
    input.rows = {{1.5, 0.5, "ab\xC3\xA9"}};
    install();
    // The label of a lettered missing value has no number to be a code of.
    var(0)->labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel), 1, 0));
    var(0)->labels[0].value_text = mem_strdup(env, ".a");
    var(0)->labels[0].value_length = 2;
    var(0)->labels[0].missing_code = 2;
    var(0)->labels[0].label = mem_strdup(env, "Not asked");
    var(0)->labels[0].label_length = 9;
    var(0)->missing_label_count = 1;
    // The document declares UTF-8, and so the data are, whatever the output encoding.
    ASSERT_EQ(KR_SetOptionStrStr(handle, "out-encoding", "ISO-8859-1", 0), 0);
    const std::string doc = write();
    EXPECT_EQ(doc.find("<l:CategoryScheme"), std::string::npos);
    EXPECT_EQ(doc.find("<l:CodeScheme"), std::string::npos);
    EXPECT_EQ(count(doc, "<l:Variable "), 3u);
    EXPECT_NE(doc.find("type=\"Float\"/>"), std::string::npos);
    EXPECT_NE(doc.find("<l:DateTimeRepresentation blankIsMissingValue=\"true\" type=\"Time\"/>"), std::string::npos);
    EXPECT_NE(doc.find("<l:TextRepresentation blankIsMissingValue=\"true\" maxLength=\"7\"/>"), std::string::npos);
    // Every data item's identifier is its variable's.
    for (const char *name : {"x", "t"}) {
        const size_t at = doc.find("<l:VariableName xml:lang=\"en-US\">" + std::string(name) + "<");
        const size_t start = doc.rfind("<l:Variable id=\"", at);
        ASSERT_NE(start, std::string::npos);
        const std::string id = doc.substr(start + 16, 36);
        EXPECT_EQ(count(doc, "<r:ID>" + id + "</r:ID>"), 1u) << name;
    }
    EXPECT_EQ(read_file(dir.file("survey.dat")), "1.5,12:00:00,\"ab\xC3\xA9\"\r\n");
}

// The agency option, the 1,000-character limit of user ids, the file label as title, the
// delimiter the data file uses, and characters XML cannot hold.
TEST_F(Ddi3WriteTest, SettingsReachTheDocument) {
    column("x", kTypeDouble);
    input.rows = {{1.0}};
    install();
    env->transfer.file_label = mem_strdup(env, "Survey \x01 of 2024");
    label(var(0), "tab\there, bell\x07, broken \xC3(");
    env->text_options.output_delimiter = ';';
    ASSERT_EQ(KR_SetOptionStrStr(handle, "ddi-agency", "stats.example", 0), 0);
    const std::string doc = write();
    EXPECT_NE(doc.find("agency=\"stats.example\""), std::string::npos);
    EXPECT_EQ(count(doc, "<r:UserID type=\"11179-IRDI\">stats.example:"), 5u);
    EXPECT_EQ(texts_of(doc, "r:Title")[0], "Survey \xEF\xBF\xBD of 2024");
    EXPECT_NE(doc.find("tab\there, bell\xEF\xBF\xBD, broken \xEF\xBF\xBD("), std::string::npos);
    size_t warnings = 0;
    for (const std::string &m : messages) warnings += count(m, "replaced by U+FFFD");
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(texts_of(doc, "p:DefaultDelimiter"), std::vector<std::string>{";"});

    // An agency that makes user ids longer than 1,000 characters drops them all.
    KR_CloseFiles(handle);
    input.next = 0;
    install();
    // (longer than the option's 499-byte cut, so set in the slot itself)
    OptionSlots(env, option_slot_index(kOptDdiAgency), 0, std::string(970, 'a').c_str());
    const std::string long_agency = write(dir.file("long.xml"));
    EXPECT_EQ(long_agency.find("<r:UserID"), std::string::npos);
}

// What a failure leaves: nothing. An output named like its data file, a data path over the
// limit, a document that cannot be written, a refused data file, and data that fail later.
TEST_F(Ddi3WriteTest, FailuresLeaveNoFiles) {
    column("x", kTypeDouble);
    input.rows = {{1.0}, {2.0}};
    install();
    const std::string dat = dir.file("data.dat");
    EXPECT_NE(KR_OpenOutFile(handle, 66, dat.c_str()), 0);
    EXPECT_STREQ(KR_GetErrorMsg(handle), ("Error writing output file " + dat).c_str());
    KR_CloseFiles(handle);
    EXPECT_TRUE(dir.empty());

    install();
    // (an output without extension whose ".dat" form no longer fits)
    const std::string deep = dir.path() + "/" + std::string(257 - dir.path().size() - 1, 'd');
    ASSERT_EQ(deep.size(), 257u);
    EXPECT_NE(KR_OpenOutFile(handle, 66, deep.c_str()), 0);
    KR_CloseFiles(handle);
    EXPECT_TRUE(dir.empty());

    for (int64_t after : {0, 100, 4000}) {
        install();
        ddi_fail_document_writes_after_for_testing(after);
        EXPECT_NE(KR_OpenOutFile(handle, 66, path.c_str()), 0) << after;
        ddi_fail_document_writes_after_for_testing(-1);
        EXPECT_EQ(std::string(KR_GetErrorMsg(handle)).rfind("Error:\tThe DDI document " + path + " could not be written.", 0), 0u)
            << KR_GetErrorMsg(handle);
        KR_CloseFiles(handle);
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) ADD_FAILURE() << entry.path() << after;
    }

    // The caller declines to replace an existing data file.
    std::ofstream(dir.file("survey.dat")) << "keep";
    install();
    KR_SetCallbackFunc(handle, 1, 0, [](int, const char *, int, int64_t) { return 0; });
    EXPECT_NE(KR_OpenOutFile(handle, 66, path.c_str()), 0);
    EXPECT_STREQ(KR_GetErrorMsg(handle), ("Error writing output file " + dir.file("survey.dat")).c_str());
    KR_CloseFiles(handle);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(read_file(dir.file("survey.dat")), "keep");
    KR_SetCallbackFunc(handle, 0, 0, [](int, const char *, int, int64_t) { return 1; });
    std::filesystem::remove(dir.file("survey.dat"));

    // A data file whose writes fail: both files go when the files close.
    install();
    ASSERT_EQ(KR_OpenOutFile(handle, 66, path.c_str()), 0) << KR_GetErrorMsg(handle);
    FailingOutput failing;
    failing.fail_at = 1;
    replace_output_file(env, &failing);
    EXPECT_LT(KR_TransferAllRecords(handle), 2);
    KR_CloseFiles(handle);
    EXPECT_TRUE(dir.empty());
}

}  // namespace
}  // namespace kr::test
