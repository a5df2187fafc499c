// Builds Excel 2007 packages in memory for tests: the parts of a minimal workbook, each of which
// a test may replace, drop or add to before the zip is made.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

namespace kr::test {

struct XlsxSheet {
    std::string name;
    std::string rows;  // the sheetData content: <row>...</row> elements
};

struct XlsxBuilder {
    std::map<std::string, std::string> parts;
    std::vector<std::string> order;  // part names in archive order

    void set(const std::string &name, const std::string &xml) {
        if (parts.find(name) == parts.end()) order.push_back(name);
        parts[name] = xml;
    }
    void drop(const std::string &name) {
        parts.erase(name);
        for (auto it = order.begin(); it != order.end(); ++it)
            if (*it == name) {
                order.erase(it);
                break;
            }
    }

    // A workbook of these sheets; shared strings and custom number formats as given. styles holds
    // the cellXfs' numFmtIds in order (index 0 first).
    XlsxBuilder(const std::vector<XlsxSheet> &sheets, const std::vector<std::string> &shared = {},
                const std::vector<int> &styles = {0, 14, 22, 21, 49, 2, 165},
                const std::string &num_fmts = "<numFmt numFmtId=\"165\" formatCode=\"0.000\"/>",
                const std::string &workbook_pr = "") {
        const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
        const std::string rns = "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
        std::string wb =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook " + ns + " " + rns + ">" + workbook_pr + "<sheets>";
        std::string rels =
            "<?xml version=\"1.0\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
        for (size_t i = 0; i < sheets.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            wb += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
            rels += "<Relationship Id=\"rId" + n +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                    "Target=\"worksheets/sheet" +
                    n + ".xml\"/>";
            set("xl/worksheets/sheet" + n + ".xml", "<?xml version=\"1.0\"?><worksheet " + ns + "><sheetData>" +
                                                        sheets[i].rows + "</sheetData></worksheet>");
        }
        wb += "</sheets></workbook>";
        rels += "</Relationships>";
        set("xl/workbook.xml", wb);
        set("xl/_rels/workbook.xml.rels", rels);
        std::string st = "<?xml version=\"1.0\"?><styleSheet " + ns + "><numFmts count=\"1\">" + num_fmts +
                         "</numFmts><cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs><cellXfs count=\"" +
                         std::to_string(styles.size()) + "\">";
        for (int id : styles) st += "<xf numFmtId=\"" + std::to_string(id) + "\"/>";
        st += "</cellXfs></styleSheet>";
        set("xl/styles.xml", st);
        if (!shared.empty()) {
            std::string ss =
                "<?xml version=\"1.0\"?><sst " + ns + " uniqueCount=\"" + std::to_string(shared.size()) + "\">";
            for (const std::string &s : shared) ss += "<si><t>" + s + "</t></si>";
            ss += "</sst>";
            set("xl/sharedStrings.xml", ss);
        }
    }

    std::vector<uint8_t> bytes() const {
        std::vector<ZipEntry> entries;
        for (const std::string &n : order) entries.push_back({n, parts.at(n)});
        return build_zip(entries);
    }
};

// One cell element: r="A1", a type (t) and a style index (s) when given, the value in <v>.
inline std::string xc(const std::string &ref, const std::string &value, const std::string &t = "", int s = -1) {
    std::string out = "<c r=\"" + ref + "\"";
    if (!t.empty()) out += " t=\"" + t + "\"";
    if (s >= 0) out += " s=\"" + std::to_string(s) + "\"";
    if (t == "inlineStr") return out + "><is><t>" + value + "</t></is></c>";
    return out + "><v>" + value + "</v></c>";
}

inline std::string xrow(int r, const std::string &cells) {
    return "<row r=\"" + std::to_string(r) + "\">" + cells + "</row>";
}

}  // namespace kr::test
