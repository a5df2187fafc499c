// MAT-files holding MATLAB tables, timetables and datasets, built at test time in either byte
// order and with either metadata version, laid out as MATLAB writes them: the top-level variable
// is a reference to an object of the subsystem data, whose properties are cells of the
// FileWrapper__ array; table columns that are objects (categorical, datetime, string) are
// references to further objects.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "support/mat_builder.h"

namespace kr::test {

// Builds the subsystem's names, classes, objects and property cells as objects are added.
struct McosObjects {
    const MatBuilder &b;
    MatBuilder::Mcos m;
    using Properties = std::vector<std::pair<std::string, std::string>>;  // name, array element

    explicit McosObjects(const MatBuilder &builder, int version = 4) : b(builder) { m.version = version; }

    uint32_t name(const std::string &n) {
        for (size_t i = 0; i < m.names.size(); ++i)
            if (m.names[i] == n) return static_cast<uint32_t>(i + 1);
        m.names.push_back(n);
        return static_cast<uint32_t>(m.names.size());
    }
    uint32_t klass(const std::string &n) {
        const uint32_t id = name(n);
        for (size_t i = 0; i < m.classes.size(); ++i)
            if (m.classes[i].second == id) return static_cast<uint32_t>(i + 1);
        m.classes.emplace_back(0, id);
        return static_cast<uint32_t>(m.classes.size());
    }
    // An object of class `cls` whose properties go to a region-2 or a region-4 block; its number.
    uint32_t object(const std::string &cls, const Properties &properties, bool region2) {
        const uint32_t k = klass(cls);
        std::vector<MatBuilder::Property> block;
        for (const auto &[n, element] : properties) {
            block.push_back({name(n), 1, static_cast<uint32_t>(m.cells.size())});
            m.cells.push_back(element);
        }
        const uint32_t number = static_cast<uint32_t>(m.objects.size() + 1);
        if (region2) {
            m.blocks2.push_back(block);
            m.objects.push_back({k, static_cast<uint32_t>(m.blocks2.size()), 0, number});
        } else {
            m.blocks4.push_back(block);
            m.objects.push_back({k, 0, static_cast<uint32_t>(m.blocks4.size()), number});
        }
        return number;
    }
    uint32_t class_of(uint32_t object) const { return m.objects[object - 1].class_number; }
    // The reference a column or a field holds: a 6 x 1 uint32 array naming the object.
    std::string ref(uint32_t object) const {
        return b.array(13, {6, 1}, "", b.values<uint32_t>(6, {0xDD000000u, 2, 1, 1, object, class_of(object)}));
    }
};

// Array elements of the kinds tables hold.
struct MatValues {
    const MatBuilder &b;

    std::string num(double v) const { return b.matrix("", 1, 1, {v}); }
    std::string empty_double() const { return b.array(6, {0, 0}, "", b.doubles({})); }
    std::string logical(bool v) const { return b.array(9, {1, 1}, "", b.values<uint8_t>(2, {v ? uint8_t{1} : uint8_t{0}}), 0x0200); }
    // A one-row character array; the empty text is 0 x 0.
    std::string text(const std::u16string &s) const {
        if (s.empty()) return b.array(4, {0, 0}, "", b.utf16(u""));
        return b.chars("", {s});
    }
    std::string cell(int32_t rows, int32_t cols, const std::vector<std::string> &elements) const {
        std::string body;
        for (const std::string &e : elements) body += e;
        return b.array(1, {rows, cols}, "", body);
    }
    std::string texts(const std::vector<std::u16string> &list, bool row = true) const {
        std::vector<std::string> elements;
        for (const auto &s : list) elements.push_back(text(s));
        const int32_t n = static_cast<int32_t>(list.size());
        return row ? cell(n == 0 ? 0 : 1, n, elements) : cell(n, n == 0 ? 0 : 1, elements);
    }
    // A 1 x 1 struct; field names in slots of 32 bytes (64 when a name needs it).
    std::string structure(const std::vector<std::pair<std::string, std::string>> &fields) const {
        size_t slot = 32;
        for (const auto &f : fields)
            if (f.first.size() >= 32) slot = 64;
        std::string names, values;
        for (const auto &[n, element] : fields) {
            std::string s = n;
            s.resize(slot, '\0');
            names += s;
            values += element;
        }
        return b.array(2, {1, 1}, "", b.element(5, b.u32(static_cast<uint32_t>(slot))) + b.element(1, names, true) + values);
    }
    // A string array's data: version, dimensions, lengths, then the UTF-16 units in the file's
    // byte order, padded to 64-bit words.
    std::string strings(const std::vector<std::u16string> &rows, int32_t cols = 1) const {
        std::string data = b.put<uint64_t>(1) + b.put<uint64_t>(2) +
                           b.put<uint64_t>(static_cast<uint64_t>(rows.size()) / static_cast<uint64_t>(cols)) +
                           b.put<uint64_t>(static_cast<uint64_t>(cols));
        for (const auto &s : rows) data += b.put<uint64_t>(s.size());
        std::string units;
        for (const auto &s : rows)
            for (char16_t u : s) units += b.u16(static_cast<uint16_t>(u));
        data += MatBuilder::pad(units, 8);
        const int32_t words = static_cast<int32_t>(data.size() / 8);
        return b.array(15, {1, words}, "", b.element(13, data, true));
    }
};

// The cells MATLAB writes after the property cells: a cell of empty structs and an int32
// column, one entry per class and one more, then the class defaults: for each class (cell k
// for class k, cell 0 unused) a 1 x 1 struct of its properties' default values, or a 1 x 0
// struct. Set them once the last class is added.
inline void set_class_defaults(McosObjects &o, const std::vector<std::pair<std::string, McosObjects::Properties>> &by_class) {
    const MatBuilder &b = o.b;
    const MatValues mv{b};
    for (const auto &[cls, fields] : by_class) {
        o.klass(cls);
        for (const auto &field : fields) o.name(field.first);
    }
    const std::string none = b.array(2, {1, 0}, "", b.element(5, b.u32(1)) + b.element(1, "", true));
    std::vector<std::string> cells(o.m.classes.size() + 1, none);
    for (const auto &[cls, fields] : by_class) cells[o.klass(cls)] = mv.structure(fields);
    const auto n = static_cast<int32_t>(cells.size());
    o.m.tail = {mv.cell(n, 1, std::vector<std::string>(cells.size(), none)),
                b.array(12, {n, 1}, "", b.values<int32_t>(5, std::vector<int32_t>(cells.size(), 0))),
                mv.cell(n, 1, cells)};
}

inline double ms_of_days(double days_since_1970) { return days_since_1970 * 86400000.0; }

// The table "t" of 10 rows: row names, then x (double, row 2 missing), code (char 10 x 3), note
// (cell of texts, the first empty), s (string), when (datetime), grade (categorical, code 0 in
// row 4, 3 categories), m (10 x 3 matrix) and z (complex), with descriptions, units, a
// description and user data.
struct TableFixture {
    static constexpr int kRows = 10;
    static double x(int r) { return r == 1 ? std::numeric_limits<double>::quiet_NaN() : 1.5 * r; }
    static std::u16string code(int r) { return std::u16string(u"C") + static_cast<char16_t>(u'0' + r) + u"x"; }
    static std::u16string note(int r) { return r == 0 ? u"" : r == 3 ? u"a longer note \u00e9" : u"n" + std::u16string(1, static_cast<char16_t>(u'0' + r)); }
    static std::u16string str(int r) { return r == 5 ? u"" : u"s\u00fc" + std::u16string(static_cast<size_t>(r), u'z'); }
    static double days(int r) { return 19000.0 + r + 0.25; }
    static uint8_t grade(int r) { return r == 4 ? 0 : static_cast<uint8_t>(r % 3 + 1); }
    static double m(int r, int c) { return 100.0 * c + r; }
    static double re(int r) { return r; }
    static double im(int r) { return -r - 0.5; }
};

// Adds the table's objects to `o`; the top-level reference named `name`.
inline std::string add_table(McosObjects &o, const std::string &name, bool default_props = false) {
    const MatBuilder &b = o.b;
    const MatValues mv{b};
    const int n = TableFixture::kRows;
    std::vector<std::u16string> notes, strs, rownames;
    std::vector<double> xs, whens, ms, re, im;
    std::vector<uint8_t> grades;
    for (int r = 0; r < n; ++r) {
        notes.push_back(TableFixture::note(r));
        strs.push_back(TableFixture::str(r));
        rownames.push_back(u"r" + std::u16string(1, static_cast<char16_t>(u'0' + r)));
        xs.push_back(TableFixture::x(r));
        whens.push_back(ms_of_days(TableFixture::days(r)));
        grades.push_back(TableFixture::grade(r));
        re.push_back(TableFixture::re(r));
        im.push_back(TableFixture::im(r));
    }
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < n; ++r) ms.push_back(TableFixture::m(r, c));
    std::vector<std::u16string> codes;
    for (int r = 0; r < n; ++r) codes.push_back(TableFixture::code(r));

    const uint32_t s = o.object("string", {{"any", mv.strings(strs)}}, true);
    const uint32_t when = o.object("datetime",
                                   {{"data", b.matrix("", n, 1, whens)}, {"tz", mv.text(u"")}, {"fmt", mv.text(u"")}},
                                   false);
    const uint32_t grade = o.object("categorical",
                                    {{"codes", b.array(9, {n, 1}, "", b.values<uint8_t>(2, grades))},
                                     {"categoryNames", mv.texts({u"low", u"mid", u"high"}, false)},
                                     {"isProtected", mv.logical(false)},
                                     {"isOrdinal", mv.logical(false)}},
                                    false);
    const std::string data = mv.cell(1, 8,
                                     {b.matrix("", n, 1, xs), b.chars("", codes), mv.texts(notes, false), o.ref(s),
                                      o.ref(when), o.ref(grade), b.matrix("", n, 3, ms),
                                      b.array(6, {n, 1}, "", b.doubles(re) + b.doubles(im), 0x0800)});
    const std::vector<std::u16string> names = {u"x", u"code", u"note", u"s", u"when", u"grade", u"m", u"z"};
    std::vector<std::pair<std::string, std::string>> props = {
        {"useVariableNamesOriginal", mv.logical(false)},
        {"VersionSavedFrom", mv.num(4)},
        {"minCompatibleVersion", mv.num(4)},
        {"incompatibilityMsg", mv.text(u"")},
    };
    if (default_props) {
        props.insert(props.end(), {{"Description", mv.text(u"")},
                                   {"DimensionNames", mv.texts({u"Row", u"Variables"})},
                                   {"UserData", mv.empty_double()},
                                   {"VariableDescriptions", mv.cell(0, 0, {})},
                                   {"VariableUnits", mv.cell(0, 0, {})}});
    } else {
        props.insert(props.end(),
                     {{"Description", mv.text(u"Sample table")},
                      {"DimensionNames", mv.texts({u"Row", u"Variables"})},
                      {"UserData", mv.text(u"kept by the tests")},
                      {"VariableDescriptions",
                       mv.texts({u"The x", u"", u"Notes", u"Strings", u"When it was", u"Grade", u"Matrix", u"Complex"})},
                      {"VariableUnits", mv.texts({u"kg", u"", u"", u"", u"", u"", u"m", u"V"})}});
    }
    props.insert(props.end(), {{"VariableContinuity", mv.empty_double()},
                               {"VariableNamesOriginal", mv.texts(names)},
                               {"CustomProps", mv.structure({})}});
    const uint32_t t = o.object("table",
                                {{"data", data},
                                 {"ndims", mv.num(2)},
                                 {"nrows", mv.num(n)},
                                 {"rownames", default_props ? mv.cell(0, 0, {}) : mv.texts(rownames, false)},
                                 {"nvars", mv.num(8)},
                                 {"varnames", mv.texts(names)},
                                 {"props", mv.structure(props)}},
                                false);
    return b.reference(name, "table", t, o.class_of(t));
}

inline std::string table_file(bool big, int version, bool default_props = false) {
    const MatBuilder b(big);
    McosObjects o(b, version);
    const std::string ref = add_table(o, "t", default_props);
    return b.header() + ref + b.subsystem(o.m);
}

// The timetable "tt" of 3 rows: row times (datetime with fmt and tz), temp (double) and site
// (cell of texts), dimension names {'Date', 'Variables'}, descriptions and units, and the
// description in arrayProps.
inline std::string add_timetable(McosObjects &o, const std::string &name) {
    const MatBuilder &b = o.b;
    const MatValues mv{b};
    const uint32_t times = o.object("datetime",
                                    {{"data", b.matrix("", 3, 1, {ms_of_days(0), ms_of_days(1.5), ms_of_days(-0.25)})},
                                     {"tz", mv.text(u"Europe/Paris")},
                                     {"fmt", mv.text(u"yyyy-MM-dd HH:mm")}},
                                    false);
    const std::string any = mv.structure({
        {"arrayProps", mv.structure({{"Description", mv.text(u"Sensor log")},
                                     {"UserData", mv.empty_double()},
                                     {"TableCustomProperties", mv.structure({})}})},
        {"data", mv.cell(1, 2, {b.matrix("", 3, 1, {20.5, 21, 19.25}), mv.texts({u"north", u"", u"south"}, false)})},
        {"numDims", mv.num(2)},
        {"dimNames", mv.texts({u"Date", u"Variables"})},
        {"varNames", mv.texts({u"temp", u"site"})},
        {"numRows", mv.num(3)},
        {"numVars", mv.num(2)},
        {"varDescriptions", mv.texts({u"Temperature", u""})},
        {"varUnits", mv.texts({u"degC", u""})},
        {"rowTimes", o.ref(times)},
        {"customProps", mv.structure({})},
        {"versionSavedFrom", mv.num(4)},
        {"minCompatibleVersion", mv.num(4)},
        {"incompatibilityMsg", mv.text(u"")},
    });
    const uint32_t tt = o.object("timetable", {{"any", any}}, true);
    return b.reference(name, "timetable", tt, o.class_of(tt));
}

inline std::string timetable_file(bool big, int version) {
    const MatBuilder b(big);
    McosObjects o(b, version);
    const std::string ref = add_timetable(o, "tt");
    return b.header() + ref + b.subsystem(o.m);
}

// The timetable "tt" of 3 rows (v: 1, 2, 3) whose row times are regular: `objects` adds the
// origin and step objects and gives their numbers; by rate, the rate is 4 Hz. The duration
// class defaults (millis 0) come last, as MATLAB writes them.
using RegularTimes = std::function<std::pair<uint32_t, uint32_t>(McosObjects &, const MatValues &)>;
inline std::string regular_timetable_file(bool big, const RegularTimes &objects, bool by_rate) {
    const MatBuilder b(big);
    const MatValues mv{b};
    McosObjects o(b);
    const auto [origin, step] = objects(o, mv);
    const std::string times = mv.structure({{"origin", o.ref(origin)},
                                            {"specifiedAsRate", mv.logical(by_rate)},
                                            {"stepSize", o.ref(step)},
                                            {"sampleRate", mv.num(by_rate ? 4 : 1)}});
    const std::string any = mv.structure({{"data", mv.cell(1, 1, {b.matrix("", 3, 1, {1, 2, 3})})},
                                          {"dimNames", mv.texts({u"Time", u"Variables"})},
                                          {"varNames", mv.texts({u"v"})},
                                          {"numRows", mv.num(3)},
                                          {"numVars", mv.num(1)},
                                          {"rowTimes", times}});
    const uint32_t tt = o.object("timetable", {{"any", any}}, true);
    set_class_defaults(o, {{"duration", {{"millis", mv.num(0)}, {"fmt", mv.text(u"hh:mm:ss")}}}});
    return b.header() + b.reference("tt", "timetable", tt, o.class_of(tt)) + b.subsystem(o.m);
}

// Steps of a month, a day and an hour from 2020-01-31 06:00.
inline std::pair<uint32_t, uint32_t> calendar_steps(McosObjects &o, const MatValues &mv) {
    const std::string parts = mv.structure({{"months", mv.num(1)}, {"days", mv.num(1)}, {"millis", mv.num(3600000)}});
    return {o.object("datetime", {{"data", mv.num(ms_of_days(18292.25))}}, false),
            o.object("calendarDuration", {{"components", parts}}, false)};
}

// Both in one file: the table "t" first, then the timetable "tt".
inline std::string tables_file(bool big, int version) {
    const MatBuilder b(big);
    McosObjects o(b, version);
    const std::string t = add_table(o, "t");
    const std::string tt = add_timetable(o, "tt");
    return b.header() + t + tt + b.subsystem(o.m);
}

// A "dataset" object as the library's own MAT output lays it out: the variable "kr_dataset",
// one object with nobs, nvars, varnames and data in a region-4 block, a metadata version word of
// 0x0101 with six offsets and an empty region 2, a field name slot of 5 bytes, and a second
// subsystem entry after the first struct. Columns: x (double: 1, missing, 3) and s (cell of
// texts: "ab", the empty text, a missing value). The empty text is the 1 x 0 array with its empty
// data element followed by 8 zero bytes, as that output writes it; scipy's element reader stops
// at those bytes, so `scipy_form` leaves them out.
inline std::string dataset_file(bool big, bool scipy_form = false) {
    const MatBuilder b(big);
    const auto arr = [&](uint32_t cls, int32_t rows, int32_t cols, const std::string &content) {
        return b.element(14, b.element(6, b.u32(cls) + b.u32(0), true) + b.values<int32_t>(5, {rows, cols}, true) +
                                 b.element(1, "", true) + content,
                         true);
    };
    const auto name_text = [&](const std::u16string &s) {
        std::vector<uint16_t> units(s.begin(), s.end());
        return arr(4, 1, static_cast<int32_t>(s.size()), b.values(17, units, true));
    };
    // Metadata: 240 bytes.
    std::string names = std::string("nobs") + '\0' + "nvars" + '\0' + "varnames" + '\0' + "data" + '\0' + "dataset" + '\0';
    names.resize(40, '\0');
    std::string meta = b.u32(0x0101) + b.u32(5) + b.u32(80) + b.u32(112) + b.u32(112) + b.u32(160) + b.u32(224) +
                       b.u32(240) + std::string(8, '\0') + names;
    meta += std::string(16, '\0') + b.u32(0) + b.u32(5) + std::string(8, '\0');
    meta += std::string(24, '\0') + b.u32(1) + std::string(8, '\0') + b.u32(0) + b.u32(1) + b.u32(1);
    meta += std::string(8, '\0') + b.u32(4);
    for (uint32_t k = 0; k < 4; ++k) meta += b.u32(k + 1) + b.u32(1) + b.u32(k);
    meta += std::string(4, '\0') + std::string(16, '\0');
    const double nan = std::bit_cast<double>(uint64_t{0xFFF8000000000000});
    const std::string x = arr(6, 3, 1, b.values<double>(9, {1.0, nan, 3.0}, true));
    const std::string missing = b.element(14, b.element(6, b.u32(4) + b.u32(0), true) +
                                                  b.values<int32_t>(5, {0, 0}, true) + b.element(1, "", true) +
                                                  b.element(4, "", true),
                                          true);
    const std::string empty_text = b.element(14, b.element(6, b.u32(4) + b.u32(0), true) +
                                                     b.values<int32_t>(5, {1, 0}, true) + b.element(1, "", true) +
                                                     b.element(17, "", true) + (scipy_form ? "" : std::string(8, '\0')),
                                             true);
    const std::string s = arr(1, 3, 1, name_text(u"ab") + empty_text + missing);
    const std::string cells = arr(9, 240, 1, b.element(2, meta, true)) + b.element(14, "", true) +
                              arr(6, 1, 1, b.values<double>(9, {3.0}, true)) +
                              arr(6, 1, 1, b.values<double>(9, {2.0}, true)) +
                              arr(1, 1, 2, name_text(u"x") + name_text(u"s")) + arr(1, 1, 2, x + s);
    const std::string cell_array = arr(1, 6, 1, cells);
    const std::string wrapper = b.element(14,
                                          b.element(6, b.u32(17) + b.u32(0), true) + b.element(1, "", true) +
                                              b.element(1, "MCOS") + b.element(1, "FileWrapper__", true) + cell_array,
                                          true);
    const std::string field = b.element(5, b.u32(5)) + b.element(1, std::string("MCOS") + '\0', true);
    const std::string st = arr(2, 1, 1, field + wrapper);
    const std::string prefix = b.u16(0x0100) + (big ? "MI" : "IM") + std::string(4, '\0');
    const std::string second_struct = arr(2, 1, 1, field + b.element(14, "", true));
    const std::string second = arr(9, 1, static_cast<int32_t>(second_struct.size() + 16),
                                   b.element(2, prefix + second_struct, true));
    const std::string stream = prefix + st + second;
    const std::string subsystem = arr(9, 1, static_cast<int32_t>(stream.size()), b.element(2, stream, true));
    const std::string object = b.element(14,
                                         b.element(6, b.u32(17) + b.u32(0), true) + b.element(1, "kr_dataset", true) +
                                             b.element(1, "MCOS") + b.element(1, "dataset", true) +
                                             arr(13, 6, 1, b.values<uint32_t>(6, {0xDD000000u, 2, 1, 1, 1, 1}, true)),
                                         true);
    return b.header() + object + subsystem;
}

}  // namespace kr::test
