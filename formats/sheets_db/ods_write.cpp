// The OpenDocument spreadsheet writer. The package's fixed entries (mimetype, the manifest, the
// styles) are made once as a template archive in memory and written to the output path; the
// archive is then reopened for adding, and content.xml is deflated into it as the records arrive.
// mimetype comes first and stored, as ODF packaging asks, so that content sniffing and validators
// recognise the file.
//
// content.xml is written by hand into a fixed buffer that is flushed into the entry when full,
// so a record costs no allocation: one table:table-row per record, one table:table-cell per
// selected variable (empty for a missing value or an empty string, so that later cells keep their
// columns), typed float, date or time with the value in its attribute and the shown text in
// text:p. Text keeps what a reader that follows the standard would otherwise fold: runs of blanks
// become text:s, tabs text:tab, line feeds new paragraphs; characters that XML 1.0 cannot hold
// become blanks. An output that is not completed (a failed write, the record limit, a failed
// transfer) is removed when the writer's state goes.
#include "formats/sheets_db/ods_write.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/output_staging.h"
#include "core/module_state.h"
#include "core/option_slots.h"
#include "formats/sheets_db/ods_layout.h"
#include "formats/sheets_db/sheet_refs.h"
#include "platform/date_format.h"
#include "platform/file_system.h"
#include "platform/library_binding.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

// Turns a transfer's records into a spreadsheet package through an open, a write and a close
// routine that must run in that order and share one OdsOutput, kept in the transfer's
// output_state. The helpers below them build XML text and hand it to that object's buffer, from
// which it goes to the zip entry in blocks. A failed block only sets a flag there, and the three
// routines test the flag and report the error. Only a close that succeeds marks the output
// complete; on any other path, releasing the state closes the archive and removes the file.
constexpr const char *kWriteError = "Error writing Open Document File";

// ---- The fixed entries ---------------------------------------------------------------------------

constexpr char kManifest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
    "manifest:version=\"1.2\">\n"
    " <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>\n"
    " <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
    " <manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>\n"
    "</manifest:manifest>\n";

// The namespaces that content.xml declares, in order.
constexpr const char *kNamespaces[][2] = {
    {"office", "urn:oasis:names:tc:opendocument:xmlns:office:1.0"},
    {"style", "urn:oasis:names:tc:opendocument:xmlns:style:1.0"},
    {"text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
    {"table", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
    {"draw", "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"},
    {"fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
    {"xlink", "http://www.w3.org/1999/xlink"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"meta", "urn:oasis:names:tc:opendocument:xmlns:meta:1.0"},
    {"number", "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"},
    {"presentation", "urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"},
    {"svg", "urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"},
    {"chart", "urn:oasis:names:tc:opendocument:xmlns:chart:1.0"},
    {"dr3d", "urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0"},
    {"math", "http://www.w3.org/1998/Math/MathML"},
    {"form", "urn:oasis:names:tc:opendocument:xmlns:form:1.0"},
    {"script", "urn:oasis:names:tc:opendocument:xmlns:script:1.0"},
    {"ooo", "http://openoffice.org/2004/office"},
    {"ooow", "http://openoffice.org/2004/writer"},
    {"oooc", "http://openoffice.org/2004/calc"},
    {"dom", "http://www.w3.org/2001/xml-events"},
    {"xforms", "http://www.w3.org/2002/xforms"},
    {"xsd", "http://www.w3.org/2001/XMLSchema"},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
    {"rpt", "http://openoffice.org/2005/report"},
    {"of", "urn:oasis:names:tc:opendocument:xmlns:of:1.2"},
    {"xhtml", "http://www.w3.org/1999/xhtml"},
    {"grddl", "http://www.w3.org/2003/g/data-view#"},
    {"field", "urn:openoffice:names:experimental:ooo-ms-interop:xmlns:field:1.0"},
};

// styles.xml: the fonts, the default cell style, number styles, the cell style "Default" with
// heading and result styles, and the page layouts with the master page "Default" (the sheet's
// name in the header, "Page" and the page number in the footer).
std::string styles_xml() {
    // The start tag is left open after its name so that the loop can add the namespace attributes;
    // the long text further down begins with the version attribute and the closing bracket. The
    // result is plain text with no part that depends on the transfer, which is what lets
    // template_package keep it for good.
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles";
    for (const auto &ns : kNamespaces) {
        // No element or attribute in this text uses these two prefixes, so they are left out.
        // content.xml declares the whole table, because its root element carries a grddl
        // attribute.
        if (std::strcmp(ns[0], "field") == 0 || std::strcmp(ns[0], "grddl") == 0) continue;
        s += " xmlns:";
        s += ns[0];
        s += "=\"";
        s += ns[1];
        s += "\"";
    }
    s += " office:version=\"1.2\">"
         "<office:font-face-decls>"
         "<style:font-face style:name=\"Arial\" svg:font-family=\"Arial\" style:font-family-generic=\"swiss\" "
         "style:font-pitch=\"variable\"/>"
         "<style:font-face style:name=\"Arial Unicode MS\" svg:font-family=\"&apos;Arial Unicode MS&apos;\" "
         "style:font-family-generic=\"system\" style:font-pitch=\"variable\"/>"
         "<style:font-face style:name=\"Mangal\" svg:font-family=\"Mangal\" style:font-family-generic=\"system\" "
         "style:font-pitch=\"variable\"/>"
         "<style:font-face style:name=\"SimSun\" svg:font-family=\"SimSun\" style:font-family-generic=\"system\" "
         "style:font-pitch=\"variable\"/>"
         "<style:font-face style:name=\"Tahoma\" svg:font-family=\"Tahoma\" style:font-family-generic=\"system\" "
         "style:font-pitch=\"variable\"/>"
         "</office:font-face-decls>"
         "<office:styles>"
         "<style:default-style style:family=\"table-cell\">"
         "<style:table-cell-properties style:decimal-places=\"2\"/>"
         "<style:paragraph-properties style:tab-stop-distance=\"0.5in\"/>"
         "<style:text-properties style:font-name=\"Arial\" fo:language=\"en\" fo:country=\"US\" "
         "style:font-name-asian=\"Arial Unicode MS\" style:language-asian=\"zh\" style:country-asian=\"CN\" "
         "style:font-name-complex=\"Tahoma\" style:language-complex=\"hi\" style:country-complex=\"IN\"/>"
         "</style:default-style>"
         "<number:number-style style:name=\"N0\"><number:number number:min-integer-digits=\"1\"/>"
         "</number:number-style>"
         "<number:currency-style style:name=\"N104P0\" style:volatile=\"true\">"
         "<number:currency-symbol number:language=\"en\" number:country=\"US\">$</number:currency-symbol>"
         "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
         "</number:currency-style>"
         "<number:currency-style style:name=\"N104\">"
         "<style:text-properties fo:color=\"#ff0000\"/><number:text>-</number:text>"
         "<number:currency-symbol number:language=\"en\" number:country=\"US\">$</number:currency-symbol>"
         "<number:number number:decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
         "<style:map style:condition=\"value()&gt;=0\" style:apply-style-name=\"N104P0\"/>"
         "</number:currency-style>"
         "<style:style style:name=\"Default\" style:family=\"table-cell\"/>"
         "<style:style style:name=\"Result\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
         "<style:text-properties fo:font-style=\"italic\" style:text-underline-style=\"solid\" "
         "style:text-underline-width=\"auto\" style:text-underline-color=\"font-color\" fo:font-weight=\"bold\"/>"
         "</style:style>"
         "<style:style style:name=\"Result2\" style:family=\"table-cell\" style:parent-style-name=\"Result\" "
         "style:data-style-name=\"N104\"/>"
         "<style:style style:name=\"Heading\" style:family=\"table-cell\" style:parent-style-name=\"Default\">"
         "<style:table-cell-properties style:text-align-source=\"fix\" style:repeat-content=\"false\"/>"
         "<style:paragraph-properties fo:text-align=\"center\"/>"
         "<style:text-properties fo:font-size=\"16pt\" fo:font-style=\"italic\" fo:font-weight=\"bold\"/>"
         "</style:style>"
         "<style:style style:name=\"Heading1\" style:family=\"table-cell\" style:parent-style-name=\"Heading\">"
         "<style:table-cell-properties style:rotation-angle=\"90\"/>"
         "</style:style>"
         "</office:styles>"
         "<office:automatic-styles>"
         "<style:page-layout style:name=\"Mpm1\">"
         "<style:header-style><style:header-footer-properties fo:min-height=\"0.2953in\" "
         "fo:margin-left=\"0in\" fo:margin-right=\"0in\" fo:margin-bottom=\"0.0984in\"/></style:header-style>"
         "<style:footer-style><style:header-footer-properties fo:min-height=\"0.2953in\" "
         "fo:margin-left=\"0in\" fo:margin-right=\"0in\" fo:margin-top=\"0.0984in\"/></style:footer-style>"
         "</style:page-layout>"
         "<style:page-layout style:name=\"Mpm2\">"
         "<style:header-style><style:header-footer-properties fo:min-height=\"0.2953in\" "
         "fo:margin-left=\"0in\" fo:margin-right=\"0in\" fo:margin-bottom=\"0.0984in\" fo:border=\"0.0346in "
         "solid #000000\" fo:padding=\"0.0071in\" fo:background-color=\"#c0c0c0\"/></style:header-style>"
         "<style:footer-style><style:header-footer-properties fo:min-height=\"0.2953in\" "
         "fo:margin-left=\"0in\" fo:margin-right=\"0in\" fo:margin-top=\"0.0984in\" fo:border=\"0.0346in "
         "solid #000000\" fo:padding=\"0.0071in\" fo:background-color=\"#c0c0c0\"/></style:footer-style>"
         "</style:page-layout>"
         "</office:automatic-styles>"
         "<office:master-styles>"
         "<style:master-page style:name=\"Default\" style:page-layout-name=\"Mpm1\">"
         "<style:header><text:p><text:sheet-name>Sheet</text:sheet-name></text:p></style:header>"
         "<style:header-left style:display=\"false\"/>"
         "<style:footer><text:p>Page <text:page-number>1</text:page-number></text:p></style:footer>"
         "<style:footer-left style:display=\"false\"/>"
         "</style:master-page>"
         "<style:master-page style:name=\"Report\" style:page-layout-name=\"Mpm2\">"
         "<style:header><style:region-left><text:p><text:sheet-name>Sheet</text:sheet-name> "
         "(<text:title>Sheet</text:title>)</text:p></style:region-left>"
         "<style:region-right><text:p><text:date style:data-style-name=\"N2\" "
         "text:date-value=\"2000-01-01\">01/01/2000</text:date>, <text:time>00:00:00</text:time></text:p>"
         "</style:region-right></style:header>"
         "<style:header-left style:display=\"false\"/>"
         "<style:footer><text:p>Page <text:page-number>1</text:page-number> / "
         "<text:page-count>99</text:page-count></text:p></style:footer>"
         "<style:footer-left style:display=\"false\"/>"
         "</style:master-page>"
         "</office:master-styles>"
         "</office:document-styles>\n";
    return s;
}

// minizip's file functions over a growing byte string (the template is made in memory).
struct MemorySink {
    // The archive so far. Its size is the end of the file for seeks and reads, and writes past it
    // make it grow.
    std::string bytes;
    // The place of the next read or write, counted from the start. The seek routine keeps it from
    // 0 up to the size, so a write leaves no gap before it.
    uint64_t position = 0;
};

// Fills minizip's table of callbacks so that an archive can be made without a file on disk. Each
// callback gets the sink back through the opaque pointer, so the sink must outlive the zip handle
// made with these functions.
zlib_filefunc64_def sink_functions(MemorySink *m) {
    zlib_filefunc64_def f{};
    // The name and mode are ignored. The sink pointer itself serves as the stream, since minizip
    // takes a null stream for a failed open.
    f.zopen64_file = [](voidpf opaque, const void *, int) -> voidpf { return opaque; };
    f.zread_file = [](voidpf opaque, voidpf, void *buf, uLong size) -> uLong {
        auto *s = static_cast<MemorySink *>(opaque);
        // The position is capped at the size before the subtraction; otherwise a position past the
        // end would wrap the unsigned result into a huge count. A read near the end gives what is
        // left: with 100 bytes, position 90 and a request of 20, it copies 10.
        const uint64_t left = s->bytes.size() - std::min<uint64_t>(s->position, s->bytes.size());
        const uLong n = static_cast<uLong>(std::min<uint64_t>(left, size));
        if (n > 0) std::memcpy(buf, s->bytes.data() + s->position, n);
        s->position += n;
        return n;
    };
    f.zwrite_file = [](voidpf opaque, voidpf, const void *buf, uLong size) -> uLong {
        auto *s = static_cast<MemorySink *>(opaque);
        // Grows only when the write passes the end, since minizip also goes back to put the
        // checksum and sizes into an entry's header. With 35 bytes held, 10 bytes at position 30
        // make it 40, while 4 bytes at position 14 overwrite in place.
        if (s->position + size > s->bytes.size()) s->bytes.resize(s->position + size);
        std::memcpy(s->bytes.data() + s->position, buf, size);
        s->position += size;
        return size;
    };
    f.ztell64_file = [](voidpf opaque, voidpf) -> ZPOS64_T { return static_cast<MemorySink *>(opaque)->position; };
    f.zseek64_file = [](voidpf opaque, voidpf, ZPOS64_T offset, int origin) -> long {
        auto *s = static_cast<MemorySink *>(opaque);
        const uint64_t size = s->bytes.size();
        const uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                              : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->position
                                                                 : size;
        // Refuses a target past the end without ever forming base + offset, which could wrap. With
        // 100 bytes, offset 30 from position 80 fails because 80 is more than 70; offset 20 passes
        // and lands on 100, the end.
        if (offset > size || base > size - offset) return -1;
        s->position = base + offset;
        return 0;
    };
    // Closing frees nothing: the bytes belong to the sink and are read after zipClose has
    // returned.
    f.zclose_file = [](voidpf, voidpf) -> int { return 0; };
    f.zerror_file = [](voidpf, voidpf) -> int { return 0; };
    f.opaque = m;
    return f;
}

// Writes one whole entry from memory; method 0 stores the bytes as they are and Z_DEFLATED
// compresses them. Returns false if any step fails, and the caller then still has to close the
// archive.
bool add_entry(zipFile zip, const char *name, const std::string &data, int method) {
    zip_fileinfo info{};
    if (zipOpenNewFileInZip(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, method,
                            method == 0 ? 0 : Z_DEFAULT_COMPRESSION) != ZIP_OK)
        return false;
    // Empty data skips the write call, as for the directory entry META-INF/, which has a name and
    // no content.
    const bool ok = data.empty() || zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
    // The close stands before ok in the condition so that it runs even after a failed write. With
    // the two swapped, a failed write would leave the entry open.
    return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

// The template archive: mimetype (stored), META-INF/, META-INF/manifest.xml, styles.xml. Its
// entries carry no time stamp, so its bytes are the same on every run.
const std::string &template_package() {
    // Built at the first call and kept for the life of the process; the language makes this
    // initialisation run once even with several threads. A failed build is kept as well, as an
    // empty string, which write_template tests for.
    static const std::string image = [] {
        MemorySink sink;
        zlib_filefunc64_def f = sink_functions(&sink);
        // The name reaches only the sink's open callback, which ignores it, so no file of this
        // name appears.
        zipFile zip = zipOpen2_64("template.ods", APPEND_STATUS_CREATE, nullptr, &f);
        bool ok = zip != nullptr;
        // Each step runs only if those before it succeeded, and the calls fix the order of the
        // entries in the archive. mimetype has to stay first and stored.
        ok = ok && add_entry(zip, "mimetype", kOdsMediaType, 0);
        ok = ok && add_entry(zip, "META-INF/", std::string(), 0);
        ok = ok && add_entry(zip, "META-INF/manifest.xml", kManifest, Z_DEFLATED);
        ok = ok && add_entry(zip, "styles.xml", styles_xml(), Z_DEFLATED);
        // The archive is closed even when an entry failed, which frees the handle. The close also
        // writes the central directory into the sink, so the bytes form a readable archive only
        // after it.
        if (zip != nullptr && zipClose(zip, nullptr) != ZIP_OK) ok = false;
        return ok ? sink.bytes : std::string();
    }();
    return image;
}

// ---- content.xml ---------------------------------------------------------------------------------

// The automatic styles of the columns and the row, the table style, then (written as one text)
// the date and time styles and the cell styles that use them.
constexpr char kAutomaticStyles[] =
    "<office:automatic-styles>"
    "<style:style style:name=\"datecw\" style:family=\"table-column\"><style:table-column-properties "
    "fo:break-before=\"auto\" style:column-width=\"0.8189in\"/></style:style>"
    "<style:style style:name=\"datetcw\" style:family=\"table-column\"><style:table-column-properties "
    "fo:break-before=\"auto\" style:column-width=\"1.3866in\"/></style:style>"
    "<style:style style:name=\"timecw\" style:family=\"table-column\"><style:table-column-properties "
    "fo:break-before=\"auto\" style:column-width=\"0.7425in\"/></style:style>"
    "<style:style style:name=\"defcw\" style:family=\"table-column\"><style:table-column-properties "
    "fo:break-before=\"auto\" style:column-width=\"0.8925in\"/></style:style>"
    "<style:style style:name=\"ro1\" style:family=\"table-row\"><style:table-row-properties "
    "style:row-height=\"0.1783in\" fo:break-before=\"auto\" style:use-optimal-row-height=\"true\"/></style:style>"
    "<style:style style:name=\"ta1\" style:family=\"table\" style:master-page-name=\"Default\">"
    "<style:table-properties table:display=\"true\" style:writing-mode=\"lr-tb\"/></style:style>";

// Continues inside the office:automatic-styles element that kAutomaticStyles leaves open; put_head
// writes the end tag after both. The CST_ names at the end are the ones put_head gives to columns
// as default cell styles, so a name changed here must be changed there too.
constexpr char kDateStyles[] =
    "<number:date-style style:name=\"SDATE\" number:automatic-order=\"true\">"
    "<number:month number:style=\"long\"/><number:text>/</number:text>"
    "<number:day number:style=\"long\"/><number:text>/</number:text>"
    "<number:year number:style=\"long\"/></number:date-style>"
    // Time variables hold elapsed time: the hours are not wrapped at a day (36 hours show as
    // 36:00:00, not 12:00). STIME1 to STIME3 show one to three digits of a second.
    "<number:time-style style:name=\"STIME\" number:truncate-on-overflow=\"false\">"
    "<number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text>"
    "<number:seconds number:style=\"long\"/></number:time-style>"
    "<number:time-style style:name=\"STIME1\" number:truncate-on-overflow=\"false\">"
    "<number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text>"
    "<number:seconds number:style=\"long\" number:decimal-places=\"1\"/></number:time-style>"
    "<number:time-style style:name=\"STIME2\" number:truncate-on-overflow=\"false\">"
    "<number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text>"
    "<number:seconds number:style=\"long\" number:decimal-places=\"2\"/></number:time-style>"
    "<number:time-style style:name=\"STIME3\" number:truncate-on-overflow=\"false\">"
    "<number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text>"
    "<number:seconds number:style=\"long\" number:decimal-places=\"3\"/></number:time-style>"
    "<number:date-style style:name=\"SDATET\" number:automatic-order=\"true\">"
    "<number:month number:style=\"long\"/><number:text>/</number:text>"
    "<number:day number:style=\"long\"/><number:text>/</number:text>"
    "<number:year number:style=\"long\"/><number:text> </number:text>"
    "<number:hours number:style=\"long\"/><number:text>:</number:text>"
    "<number:minutes number:style=\"long\"/><number:text>:</number:text>"
    "<number:seconds number:style=\"long\"/></number:date-style>"
    "<style:style style:name=\"CST_DATE\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
    "style:data-style-name=\"SDATE\"/>"
    "<style:style style:name=\"CST_TIME\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
    "style:data-style-name=\"STIME\"/>"
    "<style:style style:name=\"CST_TIME1\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
    "style:data-style-name=\"STIME1\"/>"
    "<style:style style:name=\"CST_TIME2\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
    "style:data-style-name=\"STIME2\"/>"
    "<style:style style:name=\"CST_TIME3\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
    "style:data-style-name=\"STIME3\"/>"
    "<style:style style:name=\"CST_DATET\" style:family=\"table-cell\" style:parent-style-name=\"Default\" "
    "style:data-style-name=\"SDATET\"/>";

// 65,536 bytes. The flush passes its count as unsigned, so a larger size must still fit that type.
constexpr size_t kBufferSize = 1 << 16;

struct OdsOutput final : ModuleState {
    std::string path;
    zipFile zip = nullptr;
    // True from the successful opening of content.xml until ods_close_output begins to close it;
    // it tells the destructor whether an entry must be ended before the archive.
    bool entry_open = false;
    // Set as the last step of a successful close. While it is false, the destructor treats the
    // file as unfinished.
    bool complete = false;
    bool created = false;  // the output path is a file this writer made
    uint32_t rows = 0;     // rows written, the heading rows included
    uint32_t column = 0;
    // Pointers into the transfer's variable list, not copies, so the variables must stay where
    // they are until the output is closed. The names row, the labels row and the records all walk
    // this vector, which is what keeps their columns in line.
    std::vector<Variable *> columns;  // the selected variables in list order
    char buffer[kBufferSize];
    size_t used = 0;
    // Set by a failed write to the entry and never cleared. Text put after that is dropped, so the
    // helpers need no checks of their own.
    bool failed = false;

    // Cleans up after an output that was not completed. The entry is closed before the archive and
    // the archive before the file is removed; results are ignored because the file is going away
    // anyhow.
    ~OdsOutput() override {
        if (complete) return;
        if (zip != nullptr) {
            if (entry_open) zipCloseFileInZip(zip);
            zipClose(zip, nullptr);
        }
        struct stat st;
        // Removes the file only if this writer made it and it is a regular file. An output path
        // may name a device or a pipe, which write_template also marks as created, and those must
        // stay. lstat looks at a link itself, so a link is left alone too.
        if (created && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove_utf8(path.c_str());
    }

    // Hands the buffer to the zip entry. The buffer is emptied in every case, even after a
    // failure, because put relies on finding room after a flush; otherwise its loop would never
    // end.
    void flush() {
        if (used == 0 || failed) {
            used = 0;
            return;
        }
        if (zipWriteInFileInZip(zip, buffer, static_cast<unsigned>(used)) != ZIP_OK) failed = true;
        used = 0;
    }
    // Copies text of any length in pieces that fit. With 65,530 bytes used and 10 to add, 6 go in,
    // the full buffer is flushed at the next turn, and the other 4 start the buffer again. A
    // buffer that is just full is flushed only when more text comes.
    void put(const char *text, size_t n) {
        while (n > 0) {
            if (used == kBufferSize) flush();
            const size_t k = std::min(n, kBufferSize - used);
            std::memcpy(buffer + used, text, k);
            used += k;
            text += k;
            n -= k;
        }
    }
    void put(const char *text) { put(text, std::strlen(text)); }
};

// Bytes that XML 1.0 cannot hold: the C0 controls other than tab, line feed and carriage return.
bool xml_forbidden(unsigned char ch) { return ch < 0x20 && ch != '\t' && ch != '\n' && ch != '\r'; }

// The length of the character at text[i] (n bytes in all): negative, its bytes, when XML 1.0
// cannot hold it (a forbidden control, U+FFFE, U+FFFF, or a byte that begins no well-formed
// UTF-8 character, which counts alone).
int char_at(const char *text, size_t i, size_t n) {
    // The caller must pass i < n. ASCII is settled from the one byte, so only bytes from 0x80 up
    // reach the decoder.
    const auto ch = static_cast<unsigned char>(text[i]);
    if (ch < 0x80) return xml_forbidden(ch) ? -1 : 1;
    int length = 0;
    // The decoder is offered at most four bytes, the longest UTF-8 form, and no more than the text
    // still holds, so a character cut off at the end is not read past n.
    const int32_t cp = utf8_next_char(reinterpret_cast<const unsigned char *>(text) + i,
                                      static_cast<int32_t>(std::min<size_t>(n - i, 4)), &length);
    // A bad byte counts as one, so the caller goes on at the next byte and finds the following
    // character again: in the bytes FF 41, only FF is lost and the A survives.
    if (cp < 0) return -1;
    return cp == 0xFFFE || cp == 0xFFFF ? -length : length;
}

// The text of one cell as paragraphs, escaped, with text:s for the blanks that a reader would
// fold (a leading blank and every blank after another), text:tab for tabs and a new paragraph for
// each line end. A character XML cannot hold counts as a blank.
void put_paragraphs(OdsOutput &o, const char *text, size_t n) {
    // A paragraph is opened before the loop and one is closed after it, and each line end inside
    // writes a close and an open. The tags therefore balance for any text, and two line feeds in a
    // row give an empty paragraph between them.
    o.put("<text:p>");
    size_t i = 0;
    while (i < n) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        // A blank is given the same negative mark as a character XML cannot hold, so both enter
        // the branch that counts runs.
        int length = ch == ' ' ? -1 : char_at(text, i, n);
        if (length < 0) {
            const size_t start = i;
            size_t run = 0;
            // Counts characters in run while i moves by bytes: a blank moves it by 1, a bad
            // character by its own length. U+FFFE takes three bytes but adds one to the run. The
            // test for a blank comes first, so length is used only when char_at has just set it.
            for (; i < n && (text[i] == ' ' || (length = char_at(text, i, n)) < 0); ++run)
                i += text[i] == ' ' ? 1 : static_cast<size_t>(-length);
            // A run that opens the text, or follows a line end or a tab, has no visible character
            // before it, so even its first blank needs a text:s element.
            const bool leading = start == 0 || text[start - 1] == '\n' || text[start - 1] == '\r' ||
                                 text[start - 1] == '\t';
            // The first blank of a run inside a line is written as itself and the rest as text:s.
            // Two blanks between a and b give one plain blank and <text:s/>; the same two at the
            // start of the text give <text:s text:c="2"/>; a single blank between words stays
            // plain.
            size_t spaces = run;
            if (!leading) {
                o.put(" ", 1);
                --spaces;
            }
            if (spaces == 1) {
                o.put("<text:s/>");
            } else if (spaces > 1) {
                char tag[48];
                const int k = std::snprintf(tag, sizeof tag, "<text:s text:c=\"%zu\"/>", spaces);
                o.put(tag, static_cast<size_t>(k));
            }
            continue;
        }
        // A well-formed character of several bytes is copied whole, as the document is declared
        // UTF-8.
        if (length > 1) {
            o.put(text + i, static_cast<size_t>(length));
            i += static_cast<size_t>(length);
            continue;
        }
        // Only a single ASCII byte other than a blank gets this far. Quotes need no escape,
        // because this text stands between tags and not in an attribute.
        ++i;
        switch (ch) {
            case '&': o.put("&amp;", 5); break;
            case '<': o.put("&lt;", 4); break;
            case '>': o.put("&gt;", 4); break;
            case '\t': o.put("<text:tab/>"); break;
            case '\r':
                // A carriage return with a line feed after it counts as one line end; without this
                // step each such pair would leave an empty paragraph.
                if (i < n && text[i] == '\n') ++i;
                o.put("</text:p><text:p>");
                break;
            case '\n': o.put("</text:p><text:p>"); break;
            default: o.put(reinterpret_cast<const char *>(&ch), 1); break;
        }
    }
    o.put("</text:p>");
}

// Writes a string cell from n bytes of UTF-8, which need no terminator. Zero length gives a typed
// cell without a paragraph; among the callers here only the names row can pass it, since labels
// and record values are tested first.
void put_text_cell(OdsOutput &o, const char *text, size_t n) {
    if (n == 0) {
        o.put("<table:table-cell office:value-type=\"string\"/>");
        return;
    }
    o.put("<table:table-cell office:value-type=\"string\">");
    put_paragraphs(o, text, n);
    o.put("</table:table-cell>");
}

// A duration of value days: PT<hours>H<mm>M<ss>.<ms>S (hours beyond a day are kept) and its
// shown text <hours>:<mm>:<ss> with the first `decimals` digits of the milliseconds, as the
// column's time style shows it.
void time_texts(double value, int decimals, char *attribute, size_t attribute_size, char *shown, size_t shown_size) {
    const bool negative = value < 0;
    // Rounds once to whole milliseconds and takes the parts from that integer, so a carry reaches
    // every part: 59.9996 seconds become 60,000 ms and show as 00:01:00, not as 60 seconds.
    const double ms_total = std::round(std::fabs(value) * 86400000.0);
    // The cap is applied while the value is still a double, because converting one that is out of
    // range to long long is undefined. 9.0e15 ms is 2.5 billion hours.
    const auto ms = static_cast<long long>(std::min(ms_total, 9.0e15));
    // Hours are not reduced by days: 1.5 days are 129,600,000 ms, which give 36 hours and
    // PT36H00M00.000S.
    const long long hours = ms / 3600000, minutes = ms / 60000 % 60, seconds = ms / 1000 % 60, millis = ms % 1000;
    // A negative value that rounds to zero milliseconds loses its sign, so no "-00:00:00" is
    // shown.
    const char *sign = negative && ms != 0 ? "-" : "";
    std::snprintf(attribute, attribute_size, "%sPT%02lldH%02lldM%02lld.%03lldS", sign, hours, minutes, seconds, millis);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", millis);
    // Cuts the text after the wanted digits, or before the point when there are none. With 250 ms,
    // two decimals leave ".25" and zero leave nothing. Digits are cut and not rounded, so 999 ms
    // at one decimal show ".9"; the attribute keeps all three.
    fraction[decimals > 0 ? 1 + std::min(decimals, 3) : 0] = '\0';
    std::snprintf(shown, shown_size, "%s%02lld:%02lld:%02lld%s", sign, hours, minutes, seconds, fraction);
}

// Writes a typed cell; attribute is the name of the attribute that holds value, and must be the
// one that belongs to type. All texts go in without escaping, so callers may pass only text free
// of markup characters, such as the numbers and formatted dates used here.
void put_value_cell(OdsOutput &o, const char *type, const char *attribute, const char *value, const char *shown) {
    o.put("<table:table-cell office:value-type=\"");
    o.put(type);
    o.put("\" ");
    o.put(attribute);
    o.put("=\"");
    o.put(value);
    o.put("\"><text:p>");
    o.put(shown);
    o.put("</text:p></table:table-cell>");
}

// Writes one cell from the variable's slot in the record buffer. Each path writes exactly one
// cell, even for a value that cannot be shown, because a skipped cell would move the rest of the
// row one column to the left.
void put_record_cell(Environment *env, OdsOutput &o, const Variable *v) {
    const unsigned char *slot = env->transfer.record_buffer + v->offset;
    if (v->type == kTypeString) {
        const char *text = reinterpret_cast<const char *>(slot);
        // The length is bounded by the storage width, so a string that fills its slot without a
        // terminator is not read into the next variable.
        const size_t n = strnlen(text, v->storage_width);
        if (v->missing_now != kMissingNone || n == 0)
            o.put("<table:table-cell/>");
        else
            put_text_cell(o, text, n);
        return;
    }
    double value = 0;
    // Copied rather than read through a cast pointer, since nothing here ensures that the slot is
    // aligned for a double.
    std::memcpy(&value, slot, sizeof value);
    // NaN and infinities are treated like missing values; to_chars would otherwise write them as
    // words such as "nan" into a numeric attribute.
    if (v->missing_now != kMissingNone || !std::isfinite(value)) {
        o.put("<table:table-cell/>");
        return;
    }
    char a[256], b[256];
    if (v->type == kTypeDate || v->type == kTypeDateTime) {
        const bool date = v->type == kTypeDate;
        // A datetime's attribute keeps its milliseconds, when it has any.
        int n = date_format(&value, date ? "%Y-%0m-%0d" : "%Y-%0m-%0dT%0H:%0M:%0S.%03N", &env->date_names,
                            date ? kDateKindDate : kDateKindDateTime, a, 255);
        // Drops the milliseconds when they are zero: "2024-03-05T14:30:00.000" has 23 characters
        // and is kept to 19. The test n > 4 also keeps a failed or very short result from being
        // compared before the start of the buffer.
        if (!date && n > 4 && std::memcmp(a + n - 4, ".000", 4) == 0) n -= 4;
        const int m = date_format(&value, date ? "%Y-%0m-%0d" : "%Y-%0m-%0d %0H:%0M:%0S", &env->date_names,
                                  date ? kDateKindDate : kDateKindDateTime, b, 255);
        // A date that either format call could not write becomes an empty cell, not an error.
        if (n <= 0 || m <= 0) {
            o.put("<table:table-cell/>");
            return;
        }
        // The lengths end the texts here, and this is also what cuts off the dropped ".000". The
        // calls were given 255 of the 256 bytes, which leaves room for the terminator.
        a[n] = b[m] = '\0';
        put_value_cell(o, "date", "office:date-value", a, b);
    } else if (v->type == kTypeTime) {
        time_texts(value, wks_duration_decimals(v), a, sizeof a, b, sizeof b);
        put_value_cell(o, "time", "office:time-value", a, b);
    } else {
        // The shortest text that reads back as the same double: every digit survives.
        const auto r = std::to_chars(a, a + sizeof a - 1, value);
        *r.ptr = '\0';
        put_value_cell(o, "float", "office:value", a, a);
    }
}

// Writes everything that comes before the first record: the root element, the styles, one column
// element per variable, the names row and perhaps a labels row. It leaves the table, spreadsheet,
// body and root elements open, and ods_close_output ends them in reverse order.
void put_head(Environment *env, OdsOutput &o) {
    o.put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<office:document-content");
    for (const auto &ns : kNamespaces) {
        o.put(" xmlns:");
        o.put(ns[0]);
        o.put("=\"");
        o.put(ns[1]);
        o.put("\"");
    }
    o.put(" office:version=\"1.2\" grddl:transformation=\"http://docs.oasis-open.org/office/1.2/xslt/odf2rdf.xsl\">");
    o.put(kAutomaticStyles);
    o.put(kDateStyles);
    o.put("</office:automatic-styles><office:body><office:spreadsheet>"
          "<table:table table:name=\"data\" table:style-name=\"ta1\" table:print=\"false\">");
    // Becomes true when at least one selected variable has a label, so a table without labels gets
    // no empty row.
    bool labels = false;
    for (const Variable *v : o.columns) {
        const char *style = "defcw", *cell = "Default";
        if (v->type == kTypeDate) {
            style = "datecw";
            cell = "CST_DATE";
        } else if (v->type == kTypeTime) {
            static constexpr const char *kTimeCells[] = {"CST_TIME", "CST_TIME1", "CST_TIME2", "CST_TIME3"};
            style = "timecw";
            // Used as an index without a check, so the number of decimals must be from 0 to 3, one
            // for each name in the table.
            cell = kTimeCells[wks_duration_decimals(v)];
        } else if (v->type == kTypeDateTime) {
            style = "datetcw";
            cell = "CST_DATET";
        }
        o.put("<table:table-column table:style-name=\"");
        o.put(style);
        o.put("\" table:default-cell-style-name=\"");
        o.put(cell);
        o.put("\"/>");
        if (v->label != nullptr && v->label[0] != '\0') labels = true;
    }
    // The names row, whatever wks-write-vnames says: the table's columns are named by it.
    o.put("<table:table-row table:style-name=\"ro1\">");
    for (o.column = 0; o.column < o.columns.size(); ++o.column) {
        const Variable *v = o.columns[o.column];
        put_text_cell(o, v->name, std::strlen(v->name));
    }
    o.put("</table:table-row>");
    ++o.rows;
    // Needs both a label and the option. Variables without a label get an empty cell in this row,
    // which keeps the other labels above their own columns.
    if (labels && option_flag(env, kOptWksWriteVarLabels)) {
        o.put("<table:table-row>");
        for (o.column = 0; o.column < o.columns.size(); ++o.column) {
            const Variable *v = o.columns[o.column];
            if (v->label != nullptr && v->label[0] != '\0')
                put_text_cell(o, v->label, std::strlen(v->label));
            else
                o.put("<table:table-cell/>");
        }
        o.put("</table:table-row>");
        ++o.rows;
    }
}

// Removes what stands at path so that the package can be made there. Devices and pipes are
// written through, never removed.
void clear_output_path(Environment *env, const char *path) {
    struct stat st;
    // A path that cannot be examined, usually because nothing is there, needs no clearing; if
    // there is another cause, opening the file reports it. lstat does not follow links, so a link
    // is judged as a link and not by what it points to.
    if (lstat(path, &st) != 0) return;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) return;
    if (remove_utf8(path) != 0) raise_fatal_error(env, "File: %s is in use", path);
}

// Writes the template image to o.path as an ordinary file and closes it, so that zipOpen64 can
// open the same path for adding.
void write_template(Environment *env, OdsOutput &o) {
    const std::string &image = template_package();
    if (image.empty()) raise_fatal_error(env, kWriteError, nullptr);
    FILE *f = fopen_utf8(o.path.c_str(), "wb");
    if (f == nullptr) raise_fatal_error(env, kWriteError, nullptr);
    // Set as soon as the file exists and before anything is written, so that a file cut short by a
    // full disk is removed as well.
    o.created = true;
    const bool wrote = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // fclose is called first so that the file is closed even after a short write. Its result
    // matters too, because buffered bytes may fail only at this point.
    if (std::fclose(f) != 0 || !wrote) raise_fatal_error(env, kWriteError, nullptr);
}

}  // namespace

// Makes the state and brings the output to the point where records can follow. The library is
// bound first, so that failure returns -1 before any state or file exists. Later failures leave
// the state in place, and its release cleans up.
int32_t ods_open_output(Environment *env) {
    TransferState &t = env->transfer;
    if (xml_load_library(env) != 0) return -1;
    OdsOutput &o = make_state<OdsOutput>(t.output_state);
    // The package is made under its temporary name; a previous file of the name stays until it
    // is whole.
    o.path = staging_file_name(env, t.output_path);
    if (o.path.empty()) return -1;
    for (Variable *v = t.variables; v != nullptr; v = v->next)
        if (v->selected) o.columns.push_back(v);

    // When the staging name is the output path itself, there is no separate file to work in, so
    // what stands there is cleared first. With a different name the existing file is not touched
    // here.
    if (o.path == t.output_path) clear_output_path(env, t.output_path);
    write_template(env, o);
    // Opens the package for adding, which keeps the template's entries and puts the new one after
    // them.
    o.zip = zipOpen64(o.path.c_str(), APPEND_STATUS_ADDINZIP);
    if (o.zip == nullptr) return -1;
    zip_fileinfo info{};
    // The last argument asks for Zip64 fields in this entry, since its size is not known in
    // advance and may pass 4 GB. The sizes are filled in when the entry is closed.
    if (zipOpenNewFileInZip64(o.zip, kOdsContentEntry, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 1) != ZIP_OK)
        return -1;
    o.entry_open = true;
    put_head(env, o);
    // Sends the head out at once, so that a write error can show here and not first during the
    // records.
    o.flush();
    if (o.failed) raise_fatal_error(env, kWriteError, nullptr);
    return 0;
}

// Adds one row for the record now in the transfer's buffer. Returns -1 if the output was not
// opened or is already closed.
int32_t ods_write_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *o = state_as<OdsOutput>(t.output_state);
    if (o == nullptr || o->zip == nullptr) return -1;
    if (static_cast<uint32_t>(t.records_written) > kOdsRecordLimit)
        raise_fatal_error(env, "Open Office record limit (65,536 rows) has been exceeded", nullptr);
    o->put("<table:table-row table:style-name=\"ro1\">");
    for (const Variable *v : o->columns) put_record_cell(env, *o, v);
    o->put("</table:table-row>");
    ++o->rows;
    // The row may still be in the buffer, so an error can belong to text put by earlier calls, and
    // an error in this row may show only at a later record or at the close.
    if (o->failed) raise_fatal_error(env, kWriteError, nullptr);
    return 0;
}

// Ends the open elements, then the entry, then the archive. The flush must come before the entry
// is closed, or the last buffered rows and the end tags would be lost.
int32_t ods_close_output(Environment *env) {
    TransferState &t = env->transfer;
    auto *o = state_as<OdsOutput>(t.output_state);
    if (o == nullptr || o->zip == nullptr) return -1;
    o->put("</table:table></office:spreadsheet></office:body></office:document-content>");
    o->flush();
    bool ok = !o->failed;
    o->entry_open = false;
    if (zipCloseFileInZip(o->zip) != ZIP_OK) ok = false;
    // Run even if an earlier step failed, because it also frees the handle. The pointer is then
    // cleared whatever the result, so that the destructor does not close the same archive again
    // and a second call returns -1.
    const int closed = zipClose(o->zip, nullptr);
    o->zip = nullptr;
    if (closed != ZIP_OK) ok = false;
    if (!ok) {
        set_message(env, kWriteError);
        send_message(env, kMsgErrors, "%s%s", "Error:\t", kWriteError);
        return -1;  // the state's release removes the file
    }
    // Reached only when the last flush, the entry and the archive all succeeded; from here on the
    // destructor leaves the file in place.
    o->complete = true;
    return 0;
}

}  // namespace kr
