// gretl data files read: values, labels, string tables and observation markers, plain and
// gzip-compressed, and documents that must end with a clear error.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using kr::test::read_file;

void write_gzip(const std::string &path, const std::string &text) {
    gzFile f = gzopen(path.c_str(), "wb9");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    gzclose(f);
}

std::string document(const std::string &observations_attributes, const std::string &obs,
                     const std::string &type = "cross-section") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE gretldata SYSTEM \"gretldata.dtd\">\n"
           "<gretldata version=\"1.4\" name=\"cs\" frequency=\"1\" startobs=\"1\" endobs=\"3\" type=\"" +
           type +
           "\">\n<description>made by hand</description>\n<variables count=\"3\">\n"
           "<variable name=\"x\"\n label=\"a &lt;b&gt; &amp; &quot;q&quot;\"\n/>\n"
           "<variable name=\"y\"/>\n<variable name=\"d\"\n discrete=\"true\"\n/>\n</variables>\n"
           "<observations count=\"3\"" +
           observations_attributes + ">\n" + obs +
           "</observations>\n<string-tables count=\"1\">\n"
           "<valstrings owner=\"d\" count=\"2\">\"male\" \"female\" </valstrings>\n</string-tables>\n</gretldata>\n";
}

const std::string kPlainObs = "<obs>1.5 10 1 </obs>\n<obs>NA 2e3 2 </obs>\n<obs>-3 NA 1 </obs>\n";

// Converts to CSV; the CSV text, or the error message prefixed with "error: ".
std::string to_csv(const test::TempDir &dir, const std::string &in) {
    const std::string out = dir.file("out.csv");
    std::filesystem::remove(out);
    const int h = KR_OpenEnvironmentEx(0);
    const int r = KR_TransferData(h, 67, in.c_str(), 18, out.c_str());
    std::string result = r < 0 ? "error: " + std::string(KR_GetErrorMsg(h)) : read_file(out);
    if (r < 0) {
        EXPECT_FALSE(std::filesystem::exists(out)) << in;
    }
    KR_CloseEnvironment(h);
    return result;
}

TEST(GdtRead, PlainAndGzipCopiesGiveTheSameValuesLabelsAndStrings) {
    test::TempDir dir;
    const std::string text = document(" labels=\"false\"", kPlainObs);
    std::ofstream(dir.file("cs.gdt"), std::ios::binary) << text;
    write_gzip(dir.file("csz.gdt"), text);
    const std::string expected = "\"x\",\"y\",\"d\"\r\n1.5,10,\"male\"\r\n,2000,\"female\"\r\n-3,,\"male\"\r\n";
    EXPECT_EQ(to_csv(dir, dir.file("cs.gdt")), expected);
    EXPECT_EQ(to_csv(dir, dir.file("csz.gdt")), expected);

    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 67, dir.file("csz.gdt").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 3) << KR_GetErrorMsg(h);
    Environment *env = env_lookup(h);
    ASSERT_EQ(env->transfer.variable_count, 3);
    const Variable *x = var_at(env, 0), *d = var_at(env, 2);
    ASSERT_NE(x->label, nullptr);
    EXPECT_STREQ(x->label, "a <b> & \"q\"");
    EXPECT_EQ(x->type, kTypeDouble);
    // The string table gives the variable its texts, as wide as the longest.
    EXPECT_EQ(d->type, kTypeString);
    EXPECT_EQ(d->print_width, 6);
    EXPECT_EQ(d->label_count, 0);
    KR_CloseEnvironment(h);
}

TEST(GdtRead, TheDeclaredEncodingIsRead) {
    test::TempDir dir;
    std::ofstream(dir.file("latin1.gdt"), std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<gretldata type=\"cross-section\">"
           "<variables count=\"1\"><variable name=\"x\" label=\"Troms\xf8\"/></variables>"
           "<observations count=\"1\" labels=\"true\"><obs label=\"Troms\xf8\">1</obs></observations></gretldata>\n";
    EXPECT_EQ(to_csv(dir, dir.file("latin1.gdt")), "\"obs\",\"x\"\r\n\"Troms\xc3\xb8\",1\r\n");
}

TEST(GdtRead, RowLabelsBecomeAnObsVariable) {
    test::TempDir dir;
    struct Case {
        const char *attributes, *obs, *expected;
    } cases[] = {
        {"", "<obs>1 2 1</obs><obs>3 4 2</obs><obs>5 6 1</obs>",
         "\"x\",\"y\",\"d\"\r\n1,2,\"male\"\r\n3,4,\"female\"\r\n5,6,\"male\"\r\n"},
        {" labels=\"true\"",
         "<obs label=\"Ann\">1 2 1</obs><obs label=\"abcdefghijklmnopqrst\">3 4 2</obs><obs label=\"01/05/2001\">5 6 1</obs>",
         "\"obs\",\"x\",\"y\",\"d\"\r\n\"Ann\",1,2,\"male\"\r\n\"abcdefghijklmno\",3,4,\"female\"\r\n"
         "\"01/05/2001\",5,6,\"male\"\r\n"},
        // Names with a digit are no dates; a code without a text, or NA, is a missing text.
        {" labels=\"true\"", "<obs label=\"a1\">1 2 3</obs><obs label=\"r1\">3 4 NA</obs><obs label=\"US1\">5 6 1.5</obs>",
         "\"obs\",\"x\",\"y\",\"d\"\r\n\"a1\",1,2,\r\n\"r1\",3,4,\r\n\"US1\",5,6,\r\n"},
        // Every label a date: a date variable (an empty label is a missing date), written with the
        // default output pattern.
        {" labels=\"true\" missval=\"-999\"",
         "<obs label=\"01/05/2001\">1 2 1</obs><obs label=\"\">3 4 2</obs><obs label=\"12/31/1999\">5 6 1</obs>",
         "\"obs\",\"x\",\"y\",\"d\"\r\n1/05/2001,1,2,\"male\"\r\n,3,4,\"female\"\r\n12/31/1999,5,6,\"male\"\r\n"},
        // Absent values are missing, extra ones ignored.
        {"", "<obs>1.5</obs><obs>1 2 2 4 5</obs><obs></obs>",
         "\"x\",\"y\",\"d\"\r\n1.5,,\r\n1,2,\"female\"\r\n,,\r\n"},
    };
    for (const Case &c : cases) {
        std::ofstream(dir.file("cs.gdt"), std::ios::binary) << document(c.attributes, c.obs);
        EXPECT_EQ(to_csv(dir, dir.file("cs.gdt")), c.expected) << c.attributes << c.obs;
    }
}

// A time series or panel as gretl stores it: one series v (named as given), n observations
// holding 1..n.
std::string dated(const std::string &type, const std::string &frequency, const std::string &start, int n,
                  const std::string &name = "v") {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gretldata version=\"1.4\" name=\"t\" frequency=\"" +
                       frequency + "\" startobs=\"" + start + "\" endobs=\"x\" type=\"" + type +
                       "\">\n<variables count=\"1\">\n<variable name=\"" + name + "\"/>\n</variables>\n"
                       "<observations count=\"" + std::to_string(n) + "\" labels=\"false\">\n";
    for (int i = 1; i <= n; ++i) text += "<obs>" + std::to_string(i) + " </obs>\n";
    return text + "</observations>\n</gretldata>\n";
}

// The dating of a time series becomes "obs": the date of each observation (the start of its
// period) where the frequency has a calendar, gretl's own label of it where it has none.
TEST(GdtRead, TimeSeriesAreDatedByAnObsVariable) {
    test::TempDir dir;
    struct Case {
        const char *frequency, *start;
        int n;
        const char *expected;  // the CSV after its header line
    } cases[] = {
        {"1", "1999", 3, "1/01/1999,1\r\n1/01/2000,2\r\n1/01/2001,3\r\n"},
        {"10", "1990", 2, "1/01/1990,1\r\n1/01/2000,2\r\n"},
        {"4", "1990:4", 2, "10/01/1990,1\r\n1/01/1991,2\r\n"},
        {"12", "2001:12", 2, "12/01/2001,1\r\n1/01/2002,2\r\n"},
        {"12", "2001.11", 2, "11/01/2001,1\r\n12/01/2001,2\r\n"},
        // Business days pass over weekends, six-day weeks over Sundays.
        {"5", "2020-01-03", 3, "1/03/2020,1\r\n1/06/2020,2\r\n1/07/2020,3\r\n"},
        {"6", "2020-01-04", 2, "1/04/2020,1\r\n1/06/2020,2\r\n"},
        {"7", "2020-01-04", 2, "1/04/2020,1\r\n1/05/2020,2\r\n"},
        {"52", "2020-12-28", 2, "12/28/2020,1\r\n1/04/2021,2\r\n"},
        {"7", "2020/02/28", 3, "2/28/2020,1\r\n2/29/2020,2\r\n3/01/2020,3\r\n"},
        // Past the calendar's end a date is missing.
        {"4", "9999:4", 2, "10/01/9999,1\r\n,2\r\n"},
        // No calendar: gretl's labels.
        {"24", "1:23", 3, "\"1:23\",1\r\n\"1:24\",2\r\n\"2:01\",3\r\n"},
        {"special:4", "1990:4", 2, "\"1990:4\",1\r\n\"1991:1\",2\r\n"},
        {"special:1", "1", 2, "\"1\",1\r\n\"2\",2\r\n"},
        {"1", "1", 2, "\"1\",1\r\n\"2\",2\r\n"},
        {"3", "7", 2, "\"7\",1\r\n\"8\",2\r\n"},
        // Decades from a year gretl does not take as one count on by ten.
        {"10", "1", 3, "\"1\",1\r\n\"11\",2\r\n\"21\",3\r\n"},
        {"special:10", "1", 2, "\"1\",1\r\n\"2\",2\r\n"},
        // A start that is none of the frequency's dates, or no frequency: observations numbered.
        {"4", "1990:7", 2, "\"1\",1\r\n\"2\",2\r\n"},
        {"5", "2020-02-30", 2, "\"1\",1\r\n\"2\",2\r\n"},
        {"", "", 2, "\"1\",1\r\n\"2\",2\r\n"},
        {"99999999999999999999", "1:99999999999999999999", 1, "\"1\",1\r\n"},
    };
    for (const Case &c : cases) {
        std::ofstream(dir.file("ts.gdt"), std::ios::binary) << dated("time-series", c.frequency, c.start, c.n);
        EXPECT_EQ(to_csv(dir, dir.file("ts.gdt")), std::string("\"obs\",\"v\"\r\n") + c.expected)
            << c.frequency << " " << c.start;
    }
    // Markers are the labels of the observations; days as gretl keeps those of a daily series
    // with gaps are its dates (in a cross-section they stay texts).
    const std::string days = "<obs label=\"2020-01-02\">1 2 1</obs><obs label=\"2020-01-07\">3 4 2</obs>"
                             "<obs label=\"\">5 6 1</obs>";
    struct Marked {
        std::string type, obs, expected;
    } marked[] = {
        {"time-series", days,
         "\"obs\",\"x\",\"y\",\"d\"\r\n1/02/2020,1,2,\"male\"\r\n1/07/2020,3,4,\"female\"\r\n,5,6,\"male\"\r\n"},
        {"time-series", "<obs label=\"2020-01-02\">1 2 1</obs><obs label=\"w2\">3 4 2</obs><obs label=\"x\">5 6 1</obs>",
         "\"obs\",\"x\",\"y\",\"d\"\r\n\"2020-01-02\",1,2,\"male\"\r\n\"w2\",3,4,\"female\"\r\n\"x\",5,6,\"male\"\r\n"},
        {"cross-section", days,
         "\"obs\",\"x\",\"y\",\"d\"\r\n\"2020-01-02\",1,2,\"male\"\r\n\"2020-01-07\",3,4,\"female\"\r\n\"\",5,6,\"male\"\r\n"},
    };
    for (const Marked &m : marked) {
        std::ofstream(dir.file("ts.gdt"), std::ios::binary) << document(" labels=\"true\"", m.obs, m.type);
        EXPECT_EQ(to_csv(dir, dir.file("ts.gdt")), m.expected) << m.type << " " << m.obs;
    }
    // A series of that name keeps it; the frequency is an attribute of the dataset.
    std::ofstream(dir.file("ts.gdt"), std::ios::binary) << dated("time-series", "4", "2000:1", 1, "obs");
    EXPECT_EQ(to_csv(dir, dir.file("ts.gdt")), "\"obs_1\",\"obs\"\r\n1/01/2000,1\r\n");
    const int h = KR_OpenEnvironmentEx(0);
    ASSERT_EQ(KR_OpenInputFile(h, 67, dir.file("ts.gdt").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
    Environment *env = env_lookup(h);
    EXPECT_EQ(var_at(env, 0)->type, kTypeDate);
    const LabelNode *a = env->transfer.dataset_attributes;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->label, "frequency");
    EXPECT_STREQ(a->value_text, "4");
    KR_CloseEnvironment(h);
}

// gretl keeps no unit or period series for a panel: they are made from its blocks.
TEST(GdtRead, PanelsGetUnitAndPeriodVariables) {
    test::TempDir dir;
    struct Case {
        const char *type, *frequency;
        int n;
        const char *name, *expected;
    } cases[] = {
        {"stacked-time-series", "3", 6, "v",
         "\"unit\",\"period\",\"v\"\r\n1,1,1\r\n1,2,2\r\n1,3,3\r\n2,1,4\r\n2,2,5\r\n2,3,6\r\n"},
        {"stacked-cross-section", "2", 4, "v", "\"unit\",\"period\",\"v\"\r\n1,1,1\r\n2,1,2\r\n1,2,3\r\n2,2,4\r\n"},
        // A short last block, and a series named unit.
        {"stacked-time-series", "2", 3, "unit", "\"unit_1\",\"period\",\"unit\"\r\n1,1,1\r\n1,2,2\r\n2,1,3\r\n"},
        {"stacked-time-series", "", 2, "v", "\"unit\",\"period\",\"v\"\r\n1,1,1\r\n2,1,2\r\n"},
        // Neither a time series nor a panel: the series alone.
        {"panel-vars", "1", 2, "v", "\"v\"\r\n1\r\n2\r\n"},
    };
    for (const Case &c : cases) {
        std::ofstream(dir.file("p.gdt"), std::ios::binary) << dated(c.type, c.frequency, "1:1", c.n, c.name);
        EXPECT_EQ(to_csv(dir, dir.file("p.gdt")), c.expected) << c.type << " " << c.frequency;
    }
}

TEST(GdtRead, BadDocumentsEndWithTheirSentences) {
    test::TempDir dir;
    const std::string good = document("", kPlainObs);
    const std::string dict = "Reading GRETL  file (dictionary error) was stopped because of the error (";
    std::string billion = "<?xml version=\"1.0\"?>\n<!DOCTYPE gretldata [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    for (int i = 1; i < 12; ++i) {
        std::string e = "<!ENTITY " + std::string(1, static_cast<char>('a' + i)) + " \"";
        for (int k = 0; k < 10; ++k) e += "&" + std::string(1, static_cast<char>('a' + i - 1)) + ";";
        billion += e + "\">\n";
    }
    billion += "]>\n<gretldata type=\"cross-section\"><variables count=\"1\"><variable name=\"x\" label=\"&l;\"/>"
               "</variables><observations count=\"1\"><obs>1</obs></observations></gretldata>\n";
    std::ofstream(dir.file("secret.txt")) << "secret";
    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE gretldata [<!ENTITY e SYSTEM \"file://" +
                                 dir.file("secret.txt") +
                                 "\">]>\n<gretldata type=\"cross-section\"><variables count=\"1\"><variable "
                                 "name=\"x\"/></variables><observations count=\"1\"><obs>&e;1</obs></observations>"
                                 "</gretldata>\n";
    std::string deep = "<gretldata type=\"cross-section\">";
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    struct Case {
        std::string text, expected;
    } cases[] = {
        {document("", kPlainObs, "weekly-panel"),
         "GRETL file  " + dir.file("bad.gdt") +
             " could not be opened because \nit names a dataset type that is not one of gretl's.\n"},
        {good.substr(0, good.size() / 2), dict + "110)."},
        {good.substr(0, good.find("<observations")) + "</gretldata>\n", dict + "110)."},
        {document("", "<obs>1 2 1</obs>"), dict + "110)."},
        {"<other/>", dict + "110)."},
        {"not xml at all", dict + "110)."},
        {"", dict + "110)."},
        {std::string(good).replace(good.find("count=\"3\">\n<variable "), 9, "count=\"99999999999999\""), dict + "110)."},
        {std::string(good).replace(good.find("count=\"3\">\n<variable "), 9, "count=\"3\" extra=\"1\""), dict + "-1)."},
        {deep, dict + "110)."},
        {billion, dict + "110)."},
    };
    for (const Case &c : cases) {
        std::ofstream(dir.file("bad.gdt"), std::ios::binary) << c.text;
        const std::string got = to_csv(dir, dir.file("bad.gdt"));
        EXPECT_NE(got.find(c.expected), std::string::npos) << c.text.substr(0, 200) << "\n=> " << got;
    }
    // An external entity is never loaded: the value stays what the document itself holds.
    std::ofstream(dir.file("ext.gdt"), std::ios::binary) << external;
    const std::string got = to_csv(dir, dir.file("ext.gdt"));
    EXPECT_EQ(got.find("secret"), std::string::npos) << got;
}

}  // namespace
}  // namespace kr
