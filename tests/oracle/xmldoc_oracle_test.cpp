// XML Document files against independent programs: our own layout validates against our schema
// with xmllint and lxml (and what breaks the schema is what they report); pandas reads our row
// sets with the values it wrote, and we read what pandas writes with its values and their kinds;
// documents with entities of their own and Oracle SQL Developer exports read as pandas reads them;
// a PSPP system file goes to the own layout and back unchanged; fractions of a second are written
// in the form the schema's xs:time and xs:dateTime and pandas' time types take.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "korrapin.h"
#include "support/oracle_files.h"
#include "support/temp_dir.h"

namespace {

using kr::test::run_logged;
using kr::test::text_of;

const std::string kScript = std::string(KR_TEST_DATA_DIR) + "/../oracle/xmldoc_pandas.py";

int korrapin(const std::string &options, const std::string &in, const std::string &out, const std::string &log) {
    return run_logged(std::string(KR_TOOL_PATH) + " --force " + options + " '" + in + "' '" + out + "'", log);
}

// A dataset in the own layout with every kind of variable.
const char kSource[] =
    "<kr_xml><variables>"
    "<variable name=\"b\" type_id=\"2\"/>"
    "<variable name=\"n\" type_id=\"4\"><label>Count</label><values name=\"c\" num=\"2\">"
    "<value code=\"1.5\" label=\"half\"/><value code=\"1000000\" label=\"million\"/></values></variable>"
    "<variable name=\"x\" type_id=\"6\"/>"
    "<variable name=\"s\" type_id=\"1\" size=\"5\"/>"
    "<variable name=\"d\" type_id=\"7\"/><variable name=\"tm\" type_id=\"8\"/><variable name=\"dt\" type_id=\"9\"/>"
    "</variables><kr_data>"
    "<record_data><b>12</b><n>12345678901</n><x>0.1</x><s>a&amp;b</s><d>2024-03-07</d><tm>14:05:09</tm>"
    "<dt>2024-03-07T14:05:09</dt></record_data>"
    "<record_data><b>-5</b><s>\xc3\xa9t\xc3\xa9</s></record_data>"
    "<record_data/>"
    "</kr_data></kr_xml>";

TEST(XmlDocOracle, OwnLayoutValidatesWithXmllintAndLxml) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("in.xml")) << kSource;
    ASSERT_EQ(korrapin("--from xml --to xml", dir.file("in.xml"), dir.file("out.xml"), dir.file("k.log")), 0)
        << text_of(dir.file("k.log"));
    EXPECT_EQ(run_logged("xmllint --noout --nonet --schema '" + dir.file("out.xsd") + "' '" + dir.file("out.xml") + "'",
                         dir.file("lint.log")),
              0)
        << text_of(dir.file("lint.log"));
    EXPECT_EQ(run_logged("/usr/bin/python3 '" + kScript + "' validate '" + dir.file("out.xsd") + "' '" +
                             dir.file("out.xml") + "'",
                         dir.file("lxml.log")),
              0)
        << text_of(dir.file("lxml.log"));

    // A byte beyond xs:byte and a string beyond its maxLength are what both report.
    std::string doc = text_of(dir.file("out.xml"));
    doc.replace(doc.find("<b>12</b>"), 9, "<b>300</b>");
    doc.replace(doc.find("<s>a&amp;b</s>"), 14, "<s>abcdefgh</s>");
    std::ofstream(dir.file("bad.xml")) << doc;
    std::filesystem::copy_file(dir.file("out.xsd"), dir.file("bad.xsd"));
    EXPECT_NE(run_logged("xmllint --noout --nonet --schema '" + dir.file("bad.xsd") + "' '" + dir.file("bad.xml") + "'",
                         dir.file("lint.log")),
              0);
    const std::string lint = text_of(dir.file("lint.log"));
    EXPECT_NE(lint.find("'300' is not a valid value of the atomic type 'xs:byte'"), std::string::npos) << lint;
    EXPECT_NE(lint.find("[facet 'maxLength'] The value has a length of '8'; this exceeds the allowed maximum length of '5'"),
              std::string::npos)
        << lint;
    EXPECT_NE(run_logged("/usr/bin/python3 '" + kScript + "' validate '" + dir.file("bad.xsd") + "' '" +
                             dir.file("bad.xml") + "'",
                         dir.file("lxml.log")),
              0);
    const std::string lxml = text_of(dir.file("lxml.log"));
    EXPECT_NE(lxml.find("xs:byte"), std::string::npos) << lxml;
    EXPECT_NE(lxml.find("maximum length of '5'"), std::string::npos) << lxml;

    // Our reader, validating, reports the same and refuses when told to.
    const int h = KR_OpenEnvironment();
    KR_SetOptionStrStr(h, "xml-ignore-doc-errors", "N", 0);
    ASSERT_EQ(KR_OpenInputFile(h, 59, dir.file("bad.xml").c_str()), 0);
    EXPECT_LT(KR_ReadDict(h), 0);
    EXPECT_NE(std::string(KR_GetErrorMsg(h)).find("The document is not valid."), std::string::npos);
    KR_CloseEnvironment(h);
}

TEST(XmlDocOracle, PandasReadsOurRowSetsAndWeReadItsDocuments) {
    kr::test::TempDir dir;
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + kScript + "' make '" + dir.path() + "'", dir.file("make.log")), 0)
        << "pandas is required\n" << text_of(dir.file("make.log"));
    for (const char *name : {"elements", "rowset", "table", "attributes", "rowset_attributes"}) {
        const std::string in = dir.file(std::string(name) + ".xml");
        const std::string expected = text_of(dir.file(std::string(name) + ".csv"));
        // The kinds pandas wrote, inferred from the rows.
        const int h = KR_OpenEnvironment();
        ASSERT_EQ(KR_OpenInputFile(h, 59, in.c_str()), 0);
        ASSERT_EQ(KR_ReadDict(h), 5) << name << KR_GetErrorMsg(h);
        kr::Environment *env = kr::env_lookup(h);
        const uint16_t kinds[] = {kr::kTypeLong, kr::kTypeFloat, kr::kTypeDate, kr::kTypeDateTime, kr::kTypeString};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(kr::var_at(env, i)->type, kinds[i]) << name << " " << i;
        EXPECT_EQ(kr::var_at(env, 1)->decimals, 3) << name;
        KR_CloseEnvironment(h);
        // Through each of our row sets, pandas finds its own values.
        for (const char *layout : {"oracle", "sas", "mssql"}) {
            const std::string out = dir.file(std::string(name) + "_" + layout + ".xml");
            ASSERT_EQ(korrapin(std::string("--from xml --to xml -s xml-output-type=") + layout, in, out, dir.file("k.log")), 0)
                << text_of(dir.file("k.log"));
            ASSERT_EQ(run_logged("/usr/bin/python3 '" + kScript + "' read '" + out + "' '" + out + ".csv'",
                                 dir.file("read.log")),
                      0)
                << text_of(dir.file("read.log"));
            EXPECT_EQ(text_of(out + ".csv"), expected) << name << " " << layout;
        }
    }
}

// pandas writes a datetime with its offset and a timedelta as days and a time: we read the
// instant in UTC and the signed seconds pandas holds.
TEST(XmlDocOracle, PandasZonesAndTimedeltasReadAsPandasHoldsThem) {
    kr::test::TempDir dir;
    ASSERT_EQ(run_logged("/usr/bin/python3 '" + kScript + "' zones '" + dir.path() + "'", dir.file("make.log")), 0)
        << "pandas is required\n" << text_of(dir.file("make.log"));
    const int h = KR_OpenEnvironment();
    ASSERT_EQ(KR_SetOptionStrStr(h, "datetime-fmt-write", "%Y-%0m-%0d %0H:%0M:%0S", 0), 0);
    ASSERT_EQ(KR_OpenInputFile(h, 59, dir.file("zones.xml").c_str()), 0);
    ASSERT_EQ(KR_ReadDict(h), 2) << KR_GetErrorMsg(h);
    kr::Environment *env = kr::env_lookup(h);
    EXPECT_EQ(kr::var_at(env, 0)->type, kr::kTypeTime);
    EXPECT_EQ(kr::var_at(env, 1)->type, kr::kTypeDateTime);
    KR_SelectAllVars(h);
    ASSERT_EQ(KR_InitReadOnlyEx(h), 0);
    std::string got;
    while (KR_ReadRecord(h) == 0) {
        double days = 0;
        void *value = nullptr;
        int type_class = 0;
        ASSERT_EQ(KR_GetVarData(h, 0, &value, &type_class), 0);
        std::memcpy(&days, value, sizeof days);
        char line[80];
        std::snprintf(line, sizeof line, "%.3f ", days * 86400);
        char when[128];
        ASSERT_GT(KR_CopyVarDataStr(h, 1, when), 0);
        got += line + std::string(when) + "\n";
    }
    KR_CloseEnvironment(h);
    EXPECT_EQ(got, text_of(dir.file("zones.txt"))) << text_of(dir.file("zones.xml"));
}

// SQL Developer's COLUMN elements as elements named by their NAME, for pandas.read_xml.
const char kSqlDeveloperSheet[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"xml\"/><xsl:template match=\"/*\"><rows><xsl:for-each select=\"ROW\"><row>"
    "<xsl:for-each select=\"COLUMN\"><xsl:element name=\"{@NAME}\"><xsl:value-of select=\".\"/></xsl:element>"
    "</xsl:for-each></row></xsl:for-each></rows></xsl:template></xsl:stylesheet>";

TEST(XmlDocOracle, EntitiesAndSqlDeveloperExportsReadAsPandasReadsThem) {
    kr::test::TempDir dir;
    std::ofstream(dir.file("columns.xsl")) << kSqlDeveloperSheet;
    struct Case {
        const char *name;
        std::string document;
        bool sql_developer;
    } cases[] = {
        {"entities",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE ROWSET [<!ENTITY co \"ACME Corp\"><!ENTITY full \"&co; Ltd\">"
         "<!ENTITY e \"&#233;t&#233;\">]>\n<ROWSET><ROW><name>&co; Ltd</name><n>1</n><s>&full; &amp; &e;</s></ROW>"
         "<ROW><name>&co;</name><n>2</n><s>&lt;&e;&gt;</s></ROW></ROWSET>\n",
         false},
        {"sqldeveloper",
         "<?xml version='1.0'  encoding='UTF-8' ?>\n<RESULTS>\n\t<ROW>\n"
         "\t\t<COLUMN NAME=\"EMPNO\"><![CDATA[7369]]></COLUMN>\n\t\t<COLUMN NAME=\"ENAME\"><![CDATA[SMITH]]></COLUMN>\n"
         "\t\t<COLUMN NAME=\"JOB\"><![CDATA[CLERK & <CO>]]></COLUMN>\n\t\t<COLUMN NAME=\"SAL\"><![CDATA[800.5]]></COLUMN>\n"
         "\t</ROW>\n\t<ROW>\n\t\t<COLUMN NAME=\"EMPNO\"><![CDATA[7499]]></COLUMN>\n"
         "\t\t<COLUMN NAME=\"ENAME\"><![CDATA[ALLEN]]></COLUMN>\n\t\t<COLUMN NAME=\"JOB\"><![CDATA[SALESMAN]]></COLUMN>\n"
         "\t\t<COLUMN NAME=\"SAL\"><![CDATA[1600]]></COLUMN>\n\t</ROW>\n</RESULTS>\n",
         true},
        {"rowset_columns",
         "<?xml version=\"1.0\"?>\n<ROWSET><ROW><COLUMN NAME=\"EMPNO\">7369</COLUMN><COLUMN NAME=\"DEPTNO\">20</COLUMN>"
         "</ROW><ROW><COLUMN NAME=\"EMPNO\">7566</COLUMN><COLUMN NAME=\"DEPTNO\">20</COLUMN></ROW></ROWSET>\n",
         true},
    };
    for (const Case &c : cases) {
        const std::string in = dir.file(std::string(c.name) + ".xml"), out = dir.file(std::string(c.name) + ".csv");
        std::ofstream(in, std::ios::binary) << c.document;
        ASSERT_EQ(korrapin("--from xml -s out-encoding=UTF-8", in, out, dir.file("k.log")), 0)
            << c.name << "\n" << text_of(dir.file("k.log"));
        const std::string sheet = c.sql_developer ? " '" + dir.file("columns.xsl") + "'" : "";
        EXPECT_EQ(run_logged("/usr/bin/python3 '" + kScript + "' compare '" + in + "' '" + out + "'" + sheet,
                             dir.file("compare.log")),
                  0)
            << c.name << "\n" << text_of(dir.file("compare.log"));
    }
}

// Values of mixed content read as xmllint's XPath string() gives them: their texts in document order.
TEST(XmlDocOracle, MixedContentReadsAsXpathStringGivesIt) {
    kr::test::TempDir dir;
    const char *values[] = {"<i>x</i>y", "a<b>b</b>c<i>d<u>e</u>f</i>g", "<i>1</i><![CDATA[<2>]]><i>3</i>&amp;4",
                            "Zo&#235;<sup>2</sup>, Caf\xc3\xa9"};
    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ROWSET>";
    for (const char *v : values) document += std::string("<ROW><v>") + v + "</v></ROW>";
    document += "</ROWSET>\n";
    const std::string in = dir.file("mixed.xml");
    std::ofstream(in, std::ios::binary) << document;
    ASSERT_EQ(korrapin("--from xml -s out-encoding=UTF-8", in, dir.file("ours.csv"), dir.file("k.log")), 0)
        << text_of(dir.file("k.log"));
    std::string expected = "\"v\"\r\n";
    for (size_t i = 1; i <= std::size(values); ++i) {
        const std::string got = dir.file("x" + std::to_string(i) + ".txt");
        ASSERT_EQ(std::system(("xmllint --nonet --xpath 'string(/ROWSET/ROW[" + std::to_string(i) + "]/v)' '" + in +
                               "' > '" + got + "' 2>/dev/null")
                                  .c_str()),
                  0)
            << "xmllint is required";
        std::string text = text_of(got);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        expected += "\"" + text + "\"\r\n";
    }
    EXPECT_EQ(text_of(dir.file("ours.csv")), expected);
}

// A PSPP system file with labels, value labels of numbers and strings, dates and missing values.
const char kSyntax[] =
    "DATA LIST LIST /id (F4.0) score (F8.2) name (A8) born (DATE11) at (DATETIME20).\n"
    "BEGIN DATA\n"
    "1 1.5 Ann 07-MAR-2024 07-MAR-2024:14:05:09\n"
    "2 1000000 Bob 29-FEB-2000 01-JAN-2000:00:00:01\n"
    "3 . \"\" . .\n"
    "END DATA.\n"
    "VARIABLE LABELS id 'Identifier' score 'Test score'.\n"
    "VALUE LABELS score 1.5 'half' 1000000 'a million' /name 'Ann' 'Anna'.\n"
    "SAVE OUTFILE='%DIR%/in.sav'.\n";

// Names, kinds, labels, value labels and every value of a file as our reader gives them.
std::string view(const std::string &path, int id) {
    const int h = KR_OpenEnvironment();
    std::string out;
    if (KR_OpenInputFile(h, id, path.c_str()) != 0 || KR_ReadDict(h) <= 0) return KR_GetErrorMsg(h);
    kr::Environment *env = kr::env_lookup(h);
    const int n = env->transfer.variable_count;
    for (int i = 0; i < n; ++i) {
        const kr::Variable *v = kr::var_at(env, i);
        out += std::string(v->name) + " class " + std::to_string(kr::var_type_class_of(v->type)) + " label '" +
               (v->label != nullptr ? v->label : "") + "'";
        for (int k = 0; k < v->label_count; ++k) {
            const kr::ValueLabel &l = v->labels[k];
            out += " [" + (v->type == kr::kTypeString ? std::string(l.value_text, l.value_length) : std::to_string(l.value)) +
                   "=" + l.label + "]";
        }
        out += "\n";
    }
    KR_InitReadOnly(h);
    char buffer[512];
    while (KR_ReadRecord(h) == 0) {
        for (int i = 0; i < n; ++i) {
            unsigned char status[4] = {};
            buffer[0] = '\0';
            const double value = KR_GetVarDataVB(h, i, buffer, status);
            out += std::to_string(value) + "/" + buffer + "/" + std::to_string(status[0]) + " ";
        }
        out += "\n";
    }
    KR_CloseEnvironment(h);
    return out;
}

TEST(XmlDocOracle, APsppFileGoesToTheOwnLayoutAndBack) {
    kr::test::TempDir dir;
    std::string syntax = kSyntax;
    syntax.replace(syntax.find("%DIR%"), 5, dir.path());
    std::ofstream(dir.file("make.sps")) << syntax;
    ASSERT_EQ(run_logged("pspp '" + dir.file("make.sps") + "'", dir.file("make.log")), 0)
        << "PSPP is required\n" << text_of(dir.file("make.log"));
    ASSERT_EQ(korrapin("--to xml", dir.file("in.sav"), dir.file("survey.xml"), dir.file("k.log")), 0)
        << text_of(dir.file("k.log"));
    ASSERT_TRUE(std::filesystem::exists(dir.file("survey.xsd")));
    EXPECT_EQ(run_logged("xmllint --noout --nonet --schema '" + dir.file("survey.xsd") + "' '" +
                             dir.file("survey.xml") + "'",
                         dir.file("lint.log")),
              0)
        << text_of(dir.file("lint.log"));
    ASSERT_EQ(korrapin("--from xml", dir.file("survey.xml"), dir.file("back.sav"), dir.file("k.log")), 0)
        << text_of(dir.file("k.log"));
    const std::string original = view(dir.file("in.sav"), 22);
    EXPECT_NE(original.find("[1.500000=half] [1000000.000000=a million]"), std::string::npos) << original;
    EXPECT_NE(original.find("[Ann=Anna]"), std::string::npos) << original;
    EXPECT_EQ(view(dir.file("survey.xml"), 59), original);
    EXPECT_EQ(view(dir.file("back.sav"), 22), original);
    // PSPP reads the file back with the same values.
    EXPECT_EQ(run_logged("pspp-convert -O csv '" + dir.file("back.sav") + "' '" + dir.file("back.csv") + "'",
                         dir.file("c.log")),
              0);
    EXPECT_EQ(run_logged("pspp-convert -O csv '" + dir.file("in.sav") + "' '" + dir.file("in.csv") + "'",
                         dir.file("c.log")),
              0);
    EXPECT_EQ(text_of(dir.file("back.csv")), text_of(dir.file("in.csv")));
}

// Texts longer than their variable's width (a delimited file's longer texts after the lines its
// widths come from, a document whose values pass its own declared size): the document we write
// holds no value its own schema refuses.
TEST(XmlDocOracle, OurDocumentsValidateAgainstTheirOwnSchema) {
    kr::test::TempDir dir;
    {
        std::ofstream csv(dir.file("late.csv"));
        csv << "n,s\n";
        for (int r = 1; r <= 1200; ++r) csv << r << "," << (r <= 1000 ? "abcdef" : "abcdefghij") << "\n";
    }
    std::ofstream(dir.file("long.xml")) << "<kr_xml><variables><variable name=\"s\" type_id=\"1\" size=\"6\"/>"
                                           "</variables><kr_data><record_data><s>abcdefg</s></record_data>"
                                           "<record_data><s>ab</s></record_data></kr_data></kr_xml>";
    for (const char *in : {"late.csv", "long.xml"}) {
        SCOPED_TRACE(in);
        const std::string out = dir.file(std::string("out_") + in + ".xml");
        const std::string from = std::string(in).ends_with(".xml") ? "--from xml --to xml" : "--to xml";
        ASSERT_EQ(korrapin(from, dir.file(in), out, dir.file("k.log")), 0) << text_of(dir.file("k.log"));
        std::string xsd = out;
        xsd.replace(xsd.size() - 4, 4, ".xsd");
        EXPECT_EQ(run_logged("xmllint --noout --nonet --schema '" + xsd + "' '" + out + "'", dir.file("lint.log")), 0)
            << text_of(dir.file("lint.log"));
    }
}

TEST(XmlDocOracle, FractionsOfASecondValidateAndReadInPandas) {
    kr::test::TempDir dir;
    struct Case {
        const char *time;
        const char *datetime;
        const char *pandas;  // what pandas reads from our output
    } cases[] = {
        {"10:30:00", "2020-01-02T10:30:00", "37800.000 2020-01-02T10:30:00.000"},
        {"10:30:00.250", "2020-01-02T10:30:00.250", "37800.250 2020-01-02T10:30:00.250"},
        {"10:30:00.5", "2020-01-02 10:30:00.5", "37800.500 2020-01-02T10:30:00.500"},
        {"00:00:00.001", "1999-12-31T23:59:59.999", "0.001 1999-12-31T23:59:59.999"},
        // Elapsed times past a day or below zero, which no xs:time holds, go out as xs:duration.
        {"100:00:00.250", "2020-01-02T10:30:00", "360000.250 2020-01-02T10:30:00.000"},
        {"-0:00:05", "2020-01-02T10:30:00", "-5.000 2020-01-02T10:30:00.000"},
    };
    std::string doc = "<kr_xml><variables><variable name=\"tm\" type_id=\"8\"/><variable name=\"dt\" type_id=\"9\"/>"
                      "</variables><kr_data>";
    std::string expected;
    for (const Case &c : cases) {
        doc += std::string("<record_data><tm>") + c.time + "</tm><dt>" + c.datetime + "</dt></record_data>";
        expected += std::string(c.pandas) + "\n";
    }
    std::ofstream(dir.file("in.xml")) << doc << "</kr_data></kr_xml>";
    for (const char *layout : {"kr", "oracle"}) {
        SCOPED_TRACE(layout);
        const std::string out = dir.file(std::string("out_") + layout + ".xml");
        ASSERT_EQ(korrapin(std::string("--from xml --to xml -s xml-output-type=") + layout, dir.file("in.xml"), out,
                           dir.file("k.log")),
                  0)
            << text_of(dir.file("k.log"));
        if (std::string(layout) == "kr") {
            const std::string xsd = out.substr(0, out.size() - 4) + ".xsd";
            EXPECT_EQ(
                run_logged("xmllint --noout --nonet --schema '" + xsd + "' '" + out + "'", dir.file("lint.log")), 0)
                << text_of(dir.file("lint.log"));
            EXPECT_NE(text_of(xsd).find("memberTypes=\"xs:time xs:duration\""), std::string::npos) << text_of(xsd);
        }
        // And they read back as the times they were.
        ASSERT_EQ(korrapin("--from xml", out, dir.file("back.csv"), dir.file("k.log")), 0) << text_of(dir.file("k.log"));
        const std::string back = text_of(dir.file("back.csv"));
        EXPECT_NE(back.find("\n100:00:00.25,"), std::string::npos) << back << text_of(out);
        EXPECT_NE(back.find("\n-0:00:05,"), std::string::npos) << back;
        ASSERT_EQ(run_logged("/usr/bin/python3 '" + kScript + "' instants '" + out + "' '" + out + ".txt'",
                             dir.file("read.log")),
                  0)
            << text_of(dir.file("read.log"));
        EXPECT_EQ(text_of(out + ".txt"), expected) << text_of(out);
    }
}

}  // namespace
