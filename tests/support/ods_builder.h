// Builds OpenDocument spreadsheet packages in memory for tests: content.xml from tables of rows
// of cells written as XML text, with the namespace prefixes a test chooses, in a zip with the
// usual mimetype and manifest entries (any of which a test may drop).
#pragma once

#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

namespace kr::test {

// The prefixes content.xml binds to the office, table and text namespaces.
struct OdsPrefixes {
    std::string office = "office", table = "table", text = "text";
};

// A cell: the attributes after the element name and the content; tag "covered-table-cell" for the
// hidden part of a merged cell. Write the prefixes as {o}, {t} and {x}: they are replaced when the
// document is made.
inline std::string ods_cell(const std::string &attributes, const std::string &content = "",
                            const std::string &tag = "table-cell") {
    const std::string open = "<{t}:" + tag + (attributes.empty() ? "" : " " + attributes);
    return content.empty() ? open + "/>" : open + ">" + content + "</{t}:" + tag + ">";
}
inline std::string ods_p(const std::string &text) { return "<{x}:p>" + text + "</{x}:p>"; }
inline std::string ods_float(const std::string &value, const std::string &shown = "") {
    return ods_cell("{o}:value-type=\"float\" {o}:value=\"" + value + "\"", ods_p(shown.empty() ? value : shown));
}
inline std::string ods_string(const std::string &text) { return ods_cell("{o}:value-type=\"string\"", ods_p(text)); }
inline std::string ods_typed(const std::string &type, const std::string &attribute, const std::string &value,
                             const std::string &shown) {
    return ods_cell("{o}:value-type=\"" + type + "\" {o}:" + attribute + "=\"" + value + "\"", ods_p(shown));
}
inline std::string ods_row(const std::string &cells, int repeat = 1) {
    const std::string attributes = repeat > 1 ? " {t}:number-rows-repeated=\"" + std::to_string(repeat) + "\"" : "";
    return cells.empty() ? "<{t}:table-row" + attributes + "/>"
                         : "<{t}:table-row" + attributes + ">" + cells + "</{t}:table-row>";
}
inline std::string ods_table(const std::string &name, const std::string &rows) {
    return "<{t}:table {t}:name=\"" + name + "\">" + rows + "</{t}:table>";
}

inline std::string ods_replace_prefixes(std::string xml, const OdsPrefixes &p) {
    const std::pair<std::string, std::string> map[] = {{"{o}", p.office}, {"{t}", p.table}, {"{x}", p.text}};
    for (const auto &[from, to] : map)
        for (size_t at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
            xml.replace(at, from.size(), to);
    return xml;
}

// content.xml holding the tables inside office:body/office:spreadsheet.
inline std::string ods_content(const std::string &tables, const OdsPrefixes &p = {}) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{o}:document-content "
        "xmlns:{o}=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:{t}=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:{x}=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" {o}:version=\"1.2\">"
        "<{o}:body><{o}:spreadsheet>";
    return ods_replace_prefixes(head + tables + "</{o}:spreadsheet></{o}:body></{o}:document-content>", p);
}

// The package: mimetype, the manifest and content.xml (left out when content is null).
inline std::vector<uint8_t> ods_package(const std::string *content) {
    std::vector<ZipEntry> entries = {
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
        {"META-INF/manifest.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
         "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"><manifest:file-entry "
         "manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
         "</manifest:manifest>"}};
    if (content != nullptr) entries.push_back({"content.xml", *content});
    return build_zip(entries);
}
inline std::vector<uint8_t> ods_package(const std::string &tables, const OdsPrefixes &p = {}) {
    const std::string content = ods_content(tables, p);
    return ods_package(&content);
}

// The package with content.xml stored as Python's zipfile stores entries larger than 2 GiB:
// 0xFFFFFFFF in the size fields of both headers and the 64-bit sizes in a zip64 extra field.
inline std::vector<uint8_t> ods_package_zip64(const std::string &content) {
    std::vector<uint8_t> out = build_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}});
    // Keep the first entry and rebuild the directory with the second one added.
    const size_t first_end = 30 + 8 + 46;
    std::vector<uint8_t> directory(out.begin() + first_end, out.end() - 22);
    out.resize(first_end);
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(content.data()), static_cast<uInt>(content.size())));
    const std::string name = "content.xml";
    auto extra = [&](std::vector<uint8_t> &o) {
        zip_put16(o, 1);
        zip_put16(o, 16);
        for (int k = 0; k < 2; ++k) {
            zip_put32(o, static_cast<uint32_t>(content.size()));
            zip_put32(o, 0);
        }
    };
    zip_put32(out, 0x04034B50);
    for (uint32_t v : {45u, 0u, 0u, 0u, 0u}) zip_put16(out, v);
    zip_put32(out, crc);
    zip_put32(out, 0xFFFFFFFFu);
    zip_put32(out, 0xFFFFFFFFu);
    zip_put16(out, static_cast<uint32_t>(name.size()));
    zip_put16(out, 20);
    out.insert(out.end(), name.begin(), name.end());
    extra(out);
    out.insert(out.end(), content.begin(), content.end());
    zip_put32(directory, 0x02014B50);
    for (uint32_t v : {45u, 45u, 0u, 0u, 0u, 0u}) zip_put16(directory, v);
    zip_put32(directory, crc);
    zip_put32(directory, 0xFFFFFFFFu);
    zip_put32(directory, 0xFFFFFFFFu);
    zip_put16(directory, static_cast<uint32_t>(name.size()));
    for (uint32_t v : {20u, 0u, 0u, 0u}) zip_put16(directory, v);
    zip_put32(directory, 0);
    zip_put32(directory, offset);
    directory.insert(directory.end(), name.begin(), name.end());
    extra(directory);
    const uint32_t directory_offset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    zip_put32(out, 0x06054B50);
    zip_put16(out, 0);
    zip_put16(out, 0);
    zip_put16(out, 2);
    zip_put16(out, 2);
    zip_put32(out, static_cast<uint32_t>(directory.size()));
    zip_put32(out, directory_offset);
    zip_put16(out, 0);
    return out;
}

}  // namespace kr::test
