// The events of an Excel 2007 part reader as one readable text, texts joined between other
// events: S(name)[attribute=value]... with a '/' for an empty element, E(name), T(text). Bytes
// outside printable ASCII and the marks ( ) [ ] = \ are written \xNN, so equal logs mean equal
// events.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "formats/sheets_db/xlsx_xml.h"

namespace kr::test {

struct XmlEventLog final : XmlEvents {
    std::string log, pending;
    bool in_text = false;

    void put(std::string_view s) {
        for (const char c : s) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b > 0x7E || c == '(' || c == ')' || c == '[' || c == ']' || c == '=' || c == '\\') {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                log += hex;
            } else {
                log.push_back(c);
            }
        }
    }
    // Ends the text being joined; call before reading log.
    void flush() {
        if (!in_text) return;
        log += "T(";
        put(pending);
        log += ")";
        pending.clear();
        in_text = false;
    }
    void element(std::string_view name, const XmlAttribute *a, size_t count, bool empty) override {
        flush();
        log += "S(";
        put(name);
        log += ")";
        for (size_t k = 0; k < count; ++k) {
            log += "[";
            put(a[k].name);
            log += "=";
            put(a[k].value);
            log += "]";
        }
        if (empty) log += "/";
    }
    void end_element(std::string_view name) override {
        flush();
        log += "E(";
        put(name);
        log += ")";
    }
    void text(std::string_view t) override {
        in_text = true;
        pending.append(t);
    }
};

}  // namespace kr::test
