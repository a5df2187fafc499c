// The Excel 2007 reader's XML scanner: its events, and its agreement with the XML library's text
// reader on documents at the edges of what either accepts, in memory and read in small blocks.
#include "formats/sheets_db/xlsx_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/errors.h"
#include "platform/library_binding.h"
#include "tests/support/env_fixture.h"
#include "tests/support/xml_event_log.h"

namespace kr {
namespace {

// Runs the XML scanner over strings in memory and over a callback that hands out the same bytes in
// small pieces, writes its events down as one text, and compares that text with what the XML
// library's reader logs. The table of documents states for each one whether the scanner should
// finish, refuse or leave it to the library, and the library's own verdict is checked for the
// first two. The fixture loads the library before a test body runs, because library() needs it.
// The callback keeps its place in a struct that the caller owns while the scan runs.
struct Reads {
    const std::string *bytes;
    size_t at = 0, chunk;
};

// Hands out the next bytes and returns how many, limited by what is left, the chunk size and the
// scanner's buffer. Ten bytes in chunks of 7 come as 7, 3 and then 0, which stands for the end of
// the input. The position never passes the size, so the unsigned subtraction cannot wrap.
int read_chunks(void *context, char *buffer, int length) {
    auto *r = static_cast<Reads *>(context);
    const size_t n = std::min({r->bytes->size() - r->at, r->chunk, static_cast<size_t>(length)});
    std::copy_n(r->bytes->data() + r->at, n, buffer);
    r->at += n;
    return static_cast<int>(n);
}

struct Scan {
    XmlScanResult result;
    std::string log;
};

Scan scan(const std::string &xml) {
    test::XmlEventLog events;
    const XmlScanResult r = XmlScanner(xml.data(), xml.size()).run(events);
    // The log is read after the flush here, in scan_in_blocks and in library(), so the texts
    // compared are taken at the same point of a run.
    events.flush();
    return {r, events.log};
}

// The block is the size given to the scanner, while the chunk caps what a single read returns;
// small values of both make tags and references straddle reads. The scanner holds a pointer to the
// local reads, which therefore has to outlive run().
Scan scan_in_blocks(const std::string &xml, size_t block, size_t chunk) {
    test::XmlEventLog events;
    Reads reads{&xml, 0, chunk};
    const XmlScanResult r = XmlScanner(read_chunks, &reads, block).run(events);
    events.flush();
    return {r, events.log};
}

struct XlsxXml : EnvTest {
    void SetUp() override {
        EnvTest::SetUp();
        // A fatal assertion in SetUp keeps the test body from running, so no test reaches
        // library() without a loaded library.
        ASSERT_EQ(guarded(env, -1, [&] { return xml_load_library(env); }), 0);
    }
    // The library's reading: true with its events, or false.
    static bool library(const std::string &xml, std::string &log) {
        test::XmlEventLog events;
        XmlLibraryReader reader = XmlLibraryReader::over_memory(xml.data(), xml.size());
        // A reader that could not be made counts as a refusal and leaves the caller's log
        // untouched. After a failed run the log does hold the events up to the failure, so the
        // result has to be looked at first.
        if (reader.get() == nullptr) return false;
        const bool ok = reader.run(events);
        events.flush();
        log = events.log;
        return ok;
    }
};

TEST_F(XlsxXml, EventsOfAPart) {
    const std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n<!-- made by hand -->"
        "<x:worksheet xmlns:x=\"urn:main\" xmlns=\"urn:other\"><?pi data?><x:sheetData>\r\n"
        "<x:row r=\"1\" x:spans=\"1:2\"><x:c r=\"A1\" t='inlineStr'><x:is><x:t xml:space=\"preserve\">"
        "a &amp; b&#233;&#x65E5;\r\nc\rd</x:t></x:is></x:c>"
        "<c r=\"B1\" s=\"a\tb\r\nc&#13;&lt;\"><v><![CDATA[1\r\n]]></v><v><![CDATA[]]></v><v/></c></x:row>"
        "</x:sheetData></x:worksheet>\n<!-- end -->\n";
    const Scan s = scan(xml);
    ASSERT_EQ(s.result, XmlScanResult::Done);
    // Prefixes are dropped, and namespace declarations, comments and instructions leave no trace.
    // In text a CRLF or a lone CR becomes one line feed; in an attribute a tab or a CRLF becomes
    // one space, while the CR written as a reference stays. CDATA keeps its CRLF as it is, an
    // empty CDATA section still gives an empty text, and an empty-element tag is logged as a slash
    // with no end event.
    EXPECT_EQ(s.log,
              "S(worksheet)S(sheetData)T(\\x0A)S(row)[r=1][spans=1:2]S(c)[r=A1][t=inlineStr]S(is)"
                  "S(t)[space=preserve]T(a & b\\xC3\\xA9\\xE6\\x97\\xA5\\x0Ac\\x0Ad)E(t)E(is)E(c)"
                  "S(c)[r=B1][s=a b c\\x0D<]S(v)T(1\\x0D\\x0A)E(v)S(v)T()E(v)S(v)/E(c)E(row)E(sheetData)"
                  "E(worksheet)");
    std::string log;
    ASSERT_TRUE(library(xml, log));
    EXPECT_EQ(log, s.log);
}

TEST_F(XlsxXml, TheScannerAndTheLibraryAgree) {
    // kRead means that both readers accept the document with equal logs, and kRefused that both
    // reject it. kLibrary says only that the scanner passes the document on; what the library
    // makes of it is not checked.
    enum Outcome { kRead, kRefused, kLibrary };
    struct Case {
        std::string xml;
        Outcome outcome;
    };
    // The depth limit is tried from both sides: these 257 nested elements are read alone, and
    // refused once a root element around them makes 258.
    const std::string deep257 = [] {
        std::string s;
        for (int i = 0; i < 257; ++i) s += "<a>";
        for (int i = 0; i < 257; ++i) s += "</a>";
        return s;
    }();
    // The start tag is left open so that a case can finish it: closed as it is, its 40 names are
    // distinct, and with a second a7 added, a duplicate has to be found among many.
    const std::string many_attributes = [] {
        std::string s = "<a";
        for (int i = 0; i < 40; ++i) s += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        return s;
    }();
    // Constructs inside a root element: a root start tag the scanner does not take goes to the
    // library whole.
    auto in_root = [](const std::string &xml) { return "<r>" + xml + "</r>"; };
    // Neighbouring cases often differ in one detail, which is the edge being tested. Decimal
    // 1114111 is the highest code point and is read, while hexadecimal 110000, one above it, is
    // refused. The overlong bytes E0 81 81 are refused in text, attributes and comments but read
    // in CDATA. The document with NUL bytes states its length of 8, because a plain literal would
    // end at the first NUL.
    const Case cases[] = {
        // Names as QNames: a second colon ends a name before a character that cannot start one.
        {in_root("<a:b:c/>"), kRead},
        {in_root("<a:1b/>"), kRead},
        {in_root("<:a/>"), kRead},
        {in_root("<a:/>"), kRead},
        {in_root("<a:b:/>"), kRead},
        {in_root("<a:-b:c>t</a:-b:c>"), kRead},
        {in_root("<a:b:-c/>"), kRefused},
        {in_root("<a x:y:-z=\"1\"/>"), kRefused},
        {in_root("<a x:y:=\"1\" :=\"2\"/>"), kRead},
        {in_root("<a \xC3\xA9=\"1\" b=\"\xE6\x97\xA5\"/>"), kRead},
        {in_root("<a\xC2\xA0/>"), kRefused},
        {in_root("<a></b>"), kRefused},
        {in_root("<a><b></a></b>"), kRefused},
        {in_root("<a></a\n>"), kRead},
        {in_root("<a/ >"), kRefused},
        {in_root("<a b=\"1\"c=\"2\"/>"), kRefused},
        {in_root("<a b=1/>"), kRefused},
        {in_root("<a b=\"<\"/>"), kRefused},
        {in_root("<a b='x\"y' c=\"&lt;&gt;&apos;&quot;&#9;&#38;\"/>"), kRead},
        // Duplicates, and the namespace declarations that do not count.
        {in_root("<a b=\"1\" b=\"2\"/>"), kRefused},
        {in_root(many_attributes + " a7=\"x\"/>"), kRefused},
        {in_root(many_attributes + "/>"), kRead},
        {in_root("<a xmlns:p=\"u\" xmlns:q=\"u\" p:b=\"1\" q:b=\"2\"/>"), kRead},
        {in_root("<a xmlns:p=\"x\" xmlns:p=\"x\"/>"), kRefused},
        {in_root("<a xmlns:p=\"\" xmlns:p=\"x\"/>"), kRead},
        {in_root("<a xmlns=\"\" xmlns=\"x\"/>"), kRefused},
        {in_root("<a xmlns=\"http://www.w3.org/XML/1998/namespace\" xmlns=\"x\"/>"), kRead},
        {in_root("<a xmlns:xml=\"x\" xmlns:xml=\"y\"/>"), kRead},
        {in_root("<a xmlns:p=\"http://www.w3.org/2000/xmlns/\" xmlns:p=\"y\"/>"), kRead},
        {in_root("<a xmlns:-p=\"x\" xmlns:-p=\"y\"/>"), kRefused},
        {in_root("<a xmlns:p:q=\"x\" xmlns:p:q=\"y\"/>"), kRefused},
        // References.
        {in_root("<a>&foo;</a>"), kRefused},
        {in_root("<a>&lt</a>"), kRefused},
        {in_root("<a>& lt;</a>"), kRefused},
        {in_root("<a>&#X41;</a>"), kRefused},
        {in_root("<a>&#;&#x;</a>"), kRefused},
        {in_root("<a>&#xD800;</a>"), kRefused},
        {in_root("<a>&#x110000;</a>"), kRefused},
        {in_root("<a>&#1114111;&#00000000000000000000065;</a>"), kRead},
        {in_root("<a>&#x000000000A;</a>"), kRead},
        {in_root("<a>&#x0000000000A;</a>"), kRefused},  // a letter as the 11th digit
        {in_root("<a>&#x00000000000A;</a>"), kRead},
        {in_root("<a b=\"&#x000000000000000000000A;\"/>"), kRefused},
        // Characters.
        {in_root("<a>\x7F</a>"), kRead},
        {in_root("<a>\x01</a>"), kRefused},
        {in_root("<a>]]></a>"), kRefused},
        {in_root("<a>]]</a>"), kRead},
        {in_root("<a>\xC3</a>"), kRefused},
        {in_root("<a>\xC0\x80</a>"), kRefused},
        {in_root("<a>\xE0\x81\x81</a>"), kRefused},
        {in_root("<a>\xED\xA0\x80</a>"), kRefused},
        {in_root("<a>\xEF\xBF\xBE</a>"), kRefused},
        {in_root("<a><![CDATA[\xE0\x81\x81]]></a>"), kRead},  // the library checks CDATA more loosely
        {in_root("<a><![CDATA[\xEF\xBF\xBE]]></a>"), kRefused},
        {in_root("<a><![CDATA[\xF8\x80\x81\x81]]></a>"), kRefused},
        {in_root("<a b=\"\xE0\x81\x81\"/>"), kRefused},
        {in_root("<a>\r\r\n\r</a>"), kRead},
        // Comments and instructions.
        {in_root("<a><!----><!-- - --></a>"), kRead},
        {in_root("<a><!-- a -- b --></a>"), kRefused},
        {in_root("<a><!-- a ---></a>"), kRefused},
        {in_root("<a><!-- \xE0\x81\x81 --></a>"), kRefused},
        {in_root("<a><?xml x?></a>"), kRefused},
        {in_root("<a><?XmL x?></a>"), kRefused},
        {in_root("<a><?xmlfoo x?><?p?><?p:q x?></a>"), kRead},
        {in_root("<a><?p?x?></a>"), kRefused},
        // The document around the root element.
        {"<a/>", kRead},
        {"  <a/>\r\n<!--x--><?p?>\n", kRead},
        {"<a/><b/>", kRefused},
        {"<a/>x", kRefused},
        {"<a/>&#32;", kRefused},
        {"<a><b>", kRefused},
        {deep257, kRead},
        {"<r>" + deep257 + "</r>", kRefused},
        {"<?xml version=\"1.0\"?><a/>", kRead},
        {"<?xml version=\"1.1\"?><a/>", kLibrary},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", kLibrary},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", kLibrary},
        {" <?xml version=\"1.0\"?><a/>", kLibrary},
        {"<a b=1/>", kLibrary},
        {std::string("<\0a\0/\0>\0", 8), kLibrary},
        {"", kLibrary},
        {"x<a/>", kLibrary},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        const Scan s = scan(c.xml);
        const XmlScanResult expected = c.outcome == kRead      ? XmlScanResult::Done
                                       : c.outcome == kRefused ? XmlScanResult::Malformed
                                                               : XmlScanResult::NeedsLibrary;
        EXPECT_EQ(s.result, expected);
        // With a block of 16 bytes, reads of 1 and of 7 bytes split the documents at different
        // places, yet the result has to be that of the scan in memory.
        for (const size_t chunk : {size_t{1}, size_t{7}}) {
            const Scan b = scan_in_blocks(c.xml, 16, chunk);
            EXPECT_EQ(b.result, s.result) << "in reads of " << chunk;
            // Logs are compared for finished scans only; how many events come before a refusal is
            // left open.
            if (s.result == XmlScanResult::Done) {
                EXPECT_EQ(b.log, s.log) << "in reads of " << chunk;
            }
        }
        std::string log;
        const bool read = library(c.xml, log);
        if (c.outcome == kRead) {
            EXPECT_TRUE(read);
            EXPECT_EQ(log, s.log);
        } else if (c.outcome == kRefused) {
            EXPECT_FALSE(read);
        }
    }
}

TEST_F(XlsxXml, LongItemsGrowTheBlockAndLongTextsStream) {
    // Both lengths are far above the block of 16 bytes. The attribute value and the comment are
    // single items of 100000 characters, and the text is 600001 characters long once its reference
    // is resolved.
    const std::string value(100000, 'v');
    const std::string text(300000, 't');
    const std::string xml = "<a b=\"" + value + "\"><c>" + text + "&amp;" + text + "</c><!--" + value + "--></a>";
    const Scan s = scan_in_blocks(xml, 16, 4096);
    ASSERT_EQ(s.result, XmlScanResult::Done);
    // The two runs of text and the ampersand between them have to appear as one text, however many
    // pieces the scanner delivered.
    EXPECT_EQ(s.log, "S(a)[b=" + value + "]S(c)T(" + text + "&" + text + ")E(c)E(a)");
    EXPECT_EQ(scan(xml).log, s.log);
}

TEST_F(XlsxXml, AFailedReadIsReported) {
    // A negative count is how a callback reports failure, as distinct from 0 at the end of the
    // input. The lambda captures nothing, so it converts to the plain function pointer the scanner
    // takes, and it ignores its null context.
    auto failing = [](void *, char *, int) { return -1; };
    test::XmlEventLog events;
    EXPECT_EQ(XmlScanner(failing, nullptr).run(events), XmlScanResult::ReadFailed);
}

}  // namespace
}  // namespace kr
