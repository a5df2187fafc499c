// MATLAB tables, timetables and datasets as datasets: names, labels, units, value labels,
// dataset attributes and values, in both byte orders and both metadata versions; the dataset
// layout of the library's own output; damaged copies and their codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "formats/registry.h"
#include "korrapin.h"
#include "support/mat_table_builder.h"
#include "support/message_capture.h"
#include "support/temp_dir.h"

namespace kr {
namespace {

using test::MatBuilder;
using test::MatValues;
using test::McosObjects;
using test::TableFixture;

// Writes MATLAB files built in memory to a temporary directory, reads them through the library's
// interface and compares the dictionary, dataset attributes, records, messages and error codes
// with fixed expectations. The fixture MatTable turns the open environment into plain values, Cell
// and Described, that compare and print. Each test opens a file, reads the dictionary, then the
// records, and closes the files before the fixture writes the next one. Small builds a valid table
// of one column, of which a case replaces a part before the file is written.
constexpr int kMat = 29;

// A value as the records give it: a number, a text or missing.
struct Cell {
    // Decides the comparison on its own: two missing cells are equal whatever number and text
    // hold, and a missing cell never equals one with a value, so kMissing can stand for a missing
    // number as well as a missing text.
    bool missing = false;
    double number = 0;
    std::string text;
    bool operator==(const Cell &o) const {
        // Numbers are compared exactly, which suits values copied from the file unchanged.
        // Computed times carry rounding and go through EXPECT_NEAR in RegularRowTimesAreComputed
        // instead.
        return missing == o.missing && (missing || (text == o.text && number == o.number));
    }
};
// Leaves the text empty, as txt leaves the number 0, so that a cell of one kind carries nothing of
// the other into the comparison of both fields.
Cell num(double v) { return Cell{false, v, ""}; }
Cell txt(const std::string &s) { return Cell{false, 0, s}; }
const Cell kMissing{true, 0, ""};
// GoogleTest finds this operator when a comparison of cells fails and prints values instead of raw
// bytes. The order matters: missing first, then a text if there is one, and the number last.
std::ostream &operator<<(std::ostream &o, const Cell &c) {
    if (c.missing) return o << "<missing>";
    if (!c.text.empty()) return o << '"' << c.text << '"';
    return o << c.number;
}

// What a variable carries besides its values.
struct Described {
    // Empty strings mean that the variable has no label or no units, since dictionary() fills them
    // just when the library holds some.
    std::string name, label, units;
    // The library's own type number. In the expectations below texts have 1, doubles and durations
    // 6, datetimes 9 and categorical codes 3.
    int type = 0;
    // Each entry is code=name, such as 1=low, in the order the library lists them, so a change of
    // order fails the comparison as well.
    std::vector<std::string> value_labels;
    bool operator==(const Described &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Described &d) {
    o << d.name << " type " << d.type << " label [" << d.label << "] units [" << d.units << "] labels";
    for (const auto &l : d.value_labels) o << " " << l;
    return o;
}

// The fixture shared by the tests below: handle is what the public calls take, env the same
// environment seen from inside, for what the tests compare beyond those calls. Both stay open
// through a whole test, so the files of one case must be closed before the next is opened.
struct MatTable : test::MessageEnv {
    test::TempDir dir;
    // Returns the result of the open call, 0 on success. The path is the same on each call, so a
    // new file replaces the last one; the loops call KR_CloseFiles first so that the library no
    // longer holds it.
    int open(const std::string &bytes) {
        const std::string path = dir.file("tables.mat");
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file, so the open call on the next line finds all the bytes.
        std::ofstream(path, std::ios::binary) << bytes;
        return KR_OpenInputFile(handle, kMat, path.c_str());
    }
    std::string error() const { return KR_GetErrorMsg(handle); }
    std::vector<Described> dictionary() {
        std::vector<Described> out;
        // Reads the library's linked list directly, so it shows the state left by the last
        // KR_ReadDict and must be called after it and before KR_CloseFiles.
        for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
            Described d;
            d.name = v->name;
            d.type = v->type;
            if (v->label != nullptr) d.label = v->label;
            // Units have no field of their own: they are an extended attribute with the label
            // UNITS, found by walking the variable's list. Other extended attributes are passed
            // over.
            for (const LabelNode *a = v->extended_attributes; a != nullptr; a = a->next)
                if (std::string(a->label) == "UNITS") d.units = a->value_text;
            // The label's value is cut to an int before printing, which loses nothing for category
            // codes: a value of 2.0 with the label mid gives 2=mid.
            for (int k = 0; k < v->label_count; ++k)
                d.value_labels.push_back(std::to_string(static_cast<int>(v->labels[k].value)) + "=" + v->labels[k].label);
            out.push_back(d);
        }
        return out;
    }
    // Gives the dataset's attributes as label=text in list order. The expectations rely on that
    // order, for example USER DATA before DIM NAMES.
    std::vector<std::string> attributes() {
        std::vector<std::string> out;
        for (const LabelNode *a = env->transfer.dataset_attributes; a != nullptr; a = a->next)
            out.push_back(std::string(a->label) + "=" + a->value_text);
        return out;
    }
    // Starts a read and collects rows until KR_ReadRecord returns something other than 0. A failed
    // start gives the same empty result as a dataset without records, so tests that expect no
    // records check the result of KR_ReadDict first.
    std::vector<std::vector<Cell>> records() {
        std::vector<std::vector<Cell>> out;
        if (KR_InitReadOnly(handle) != 0) return out;
        // Counts the variables by asking for names until an empty one comes back. This relies on
        // no variable having an empty name, and the damaged tables below show that such names are
        // refused with 776, 777 or 778.
        int n = 0;
        while (KR_GetVarName(handle, n)[0] != '\0') ++n;
        while (KR_ReadRecord(handle) == 0) {
            std::vector<Cell> row;
            for (int i = 0; i < n; ++i) {
                // Value is an untyped pointer whose meaning depends on cls: characters for 2, a
                // double otherwise. State is tested before either cast, so a missing value is
                // never read through the pointer. The value is copied into the cell at once, so
                // the row doesn't depend on what the next read leaves at that address.
                void *value = nullptr;
                int cls = 0;
                const int state = KR_GetVarData(handle, i, &value, &cls);
                if (state == 1) row.push_back(kMissing);
                else if (cls == 2) row.push_back(txt(static_cast<const char *>(value)));
                else row.push_back(num(*static_cast<double *>(value)));
            }
            out.push_back(row);
        }
        return out;
    }
    // The code of the last failure as a number. The damage tests compare it with the expected code
    // and look for the same number in the text from error().
    int code() const { return env->transfer.last_module_error; }
};

// Encodes the fixtures' UTF-16 texts the way the records return them. One code unit gives one or
// two bytes, so the texts have to stay below U+0800. For U+00E9 the first byte is 0xC0 | 3 = 0xC3
// and the second 0x80 | 0x29 = 0xA9.
std::string utf8(const std::u16string &s) {
    std::string out;
    for (char16_t u : s) {
        if (u < 0x80) out += static_cast<char>(u);
        else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

TEST_F(MatTable, TableColumnsBecomeVariables) {
    for (bool big : {false, true})
        for (int version : {2, 4}) {
            SCOPED_TRACE(std::string(big ? "big" : "little") + " version " + std::to_string(version));
            // The fixture keeps its messages from one pass to the next. Without this, the warnings
            // checked below could come from an earlier byte order or version.
            messages.clear();
            ASSERT_EQ(open(test::table_file(big, version)), 0) << error();
            ASSERT_EQ(KR_SetMember(handle, "t"), 0);
            // Six of the table's columns give twelve variables... The row names come first as one,
            // x, code, note, s, when and grade give six, the three columns of m give three and the
            // complex z gives two: 1 + 6 + 3 + 2 = 12.
            ASSERT_EQ(KR_ReadDict(handle), 12) << error() << all_messages();
            const std::vector<std::string> grades = {"1=low", "2=mid", "3=high"};
            // The parts of a split column all inherit its label and units: m_0p to m_2p each have
            // Matrix and m, z_0r and z_0i each have Complex and V. A column without a description
            // or unit has empty strings here, not its neighbour's.
            EXPECT_EQ(dictionary(), (std::vector<Described>{
                                        {"rownames", "", "", 1, {}},
                                        {"x", "The x", "kg", 6, {}},
                                        {"code", "", "", 1, {}},
                                        {"note", "Notes", "", 1, {}},
                                        {"s", "Strings", "", 1, {}},
                                        {"when", "When it was", "", 9, {}},
                                        {"grade", "Grade", "", 3, grades},
                                        {"m_0p", "Matrix", "m", 6, {}},
                                        {"m_1p", "Matrix", "m", 6, {}},
                                        {"m_2p", "Matrix", "m", 6, {}},
                                        {"z_0r", "Complex", "V", 6, {}},
                                        {"z_0i", "Complex", "V", 6, {}},
                                    }));
            EXPECT_EQ(std::string(KR_GetFileDescription(handle)), "Sample table");
            EXPECT_EQ(attributes(), (std::vector<std::string>{"USER DATA=kept by the tests", "DIM NAMES=Row,Variables"}));
            // Text slots hold the longest text of each column, whatever the first one is.
            EXPECT_EQ(var_at(env, 3)->print_width, static_cast<int32_t>(utf8(TableFixture::note(3)).size()));
            EXPECT_TRUE(saw("Warning:New variable [m_1p] has been created as a result of splitting the original "
                            "multidimensional variable [m] into 3 new variables."));
            EXPECT_TRUE(saw("Warning:Variable [m] is not a single dimensional array of numeric values. Instead, it is "
                            "10 x 3 mxDOUBLE_CLASS array. The original variable will be replaced by 3 new variables."));
            EXPECT_TRUE(saw("Warning:New variable [z_0i] has been created as a result of splitting the original complex "
                            "variable [z] into 2 new variables presenting real (ri) and imaginary (pi) parts."));
            const auto rows = records();
            ASSERT_EQ(rows.size(), 10u);
            for (int r = 0; r < 10; ++r) {
                SCOPED_TRACE(r);
                const std::string note = utf8(TableFixture::note(r)), str = utf8(TableFixture::str(r));
                const uint8_t g = TableFixture::grade(r);
                // Row r as the fixture's functions define it. Row 1 of x, empty texts and the
                // category code 0 all come back as missing. The fixture counts days from
                // 1970-01-01, which is day 25569 in the library's dates, hence the sum for the
                // column when.
                EXPECT_EQ(rows[r], (std::vector<Cell>{
                                       txt("r" + std::to_string(r)),
                                       r == 1 ? kMissing : num(TableFixture::x(r)),
                                       txt(utf8(TableFixture::code(r))),
                                       note.empty() ? kMissing : txt(note),
                                       str.empty() ? kMissing : txt(str),
                                       num(TableFixture::days(r) + 25569),
                                       g == 0 ? kMissing : num(g),
                                       num(TableFixture::m(r, 0)),
                                       num(TableFixture::m(r, 1)),
                                       num(TableFixture::m(r, 2)),
                                       num(TableFixture::re(r)),
                                       num(TableFixture::im(r)),
                                   }));
            }
            // Goes back to the first record without reading the dictionary again. The comparison
            // with the first pass shows that reading leaves nothing behind that changes the
            // values.
            ASSERT_EQ(KR_RestorePosn(handle), 0);
            EXPECT_EQ(records(), rows) << "a second pass reads the same";
            KR_CloseFiles(handle);
        }
}

// The third argument of table_file leaves the properties at their defaults. The row names go with
// them, so the same table gives 11 variables instead of 12 and x moves to the front; the ten
// records stay.
TEST_F(MatTable, DefaultPropertiesGiveNoLabels) {
    for (bool big : {false, true}) {
        ASSERT_EQ(open(test::table_file(big, 4, true)), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 11) << error();
        for (const Described &d : dictionary()) {
            EXPECT_EQ(d.label, "") << d;
            EXPECT_EQ(d.units, "") << d;
        }
        EXPECT_EQ(dictionary()[0].name, "x") << "an empty rownames cell gives no row names";
        EXPECT_EQ(std::string(KR_GetFileDescription(handle)), "");
        // The names of the dimensions are the one attribute that remains: even a table with
        // default properties has Row and Variables.
        EXPECT_EQ(attributes(), (std::vector<std::string>{"DIM NAMES=Row,Variables"}));
        EXPECT_EQ(records().size(), 10u);
        KR_CloseFiles(handle);
    }
}

TEST_F(MatTable, TimetableRowTimesLead) {
    for (bool big : {false, true})
        for (int version : {2, 4}) {
            SCOPED_TRACE(std::string(big ? "big" : "little") + " version " + std::to_string(version));
            ASSERT_EQ(open(test::timetable_file(big, version)), 0) << error();
            ASSERT_EQ(KR_ReadDict(handle), 3) << error() << all_messages();
            // The row times become the first variable and take the name of the first dimension,
            // Date, which is also the first entry of DIM NAMES.
            EXPECT_EQ(dictionary(), (std::vector<Described>{{"Date", "", "", 9, {}},
                                                            {"temp", "Temperature", "degC", 6, {}},
                                                            {"site", "", "", 1, {}}}));
            EXPECT_EQ(std::string(var_at(env, 0)->native_format), "yyyy-MM-dd HH:mm");
            EXPECT_EQ(std::string(KR_GetFileDescription(handle)), "Sensor log");
            EXPECT_EQ(attributes(), (std::vector<std::string>{"DATETIME FORMAT=yyyy-MM-dd HH:mm",
                                                              "TIMEZONE=Europe/Paris", "DIM NAMES=Date,Variables"}));
            // Times are days with the time of day as a fraction: 25570.5 is noon of the day after
            // 25569. The third row, 25568.75, is 18:00 on the day before 1970-01-01, so a time
            // before that date must keep its fraction and its place: the rows aren't sorted. The
            // empty site is missing.
            EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(25569), num(20.5), txt("north")},
                                                                 {num(25570.5), num(21), kMissing},
                                                                 {num(25568.75), num(19.25), txt("south")}}));
            KR_CloseFiles(handle);
        }
}

TEST_F(MatTable, TableAndTimetableShareOneFile) {
    for (bool big : {false, true}) {
        ASSERT_EQ(open(test::tables_file(big, 2)), 0) << error();
        // Both objects share one subsystem, and each member has to find its own. No member is
        // chosen before the first KR_ReadDict, which therefore reads the first one.
        ASSERT_EQ(KR_ReadMembers(handle), 2);
        ASSERT_EQ(KR_ReadDict(handle), 12) << "the first member: " << error();
        // Choosing another member of the open file and reading its dictionary must replace the
        // variables, attributes and description of the first. Three attributes are left, those of
        // the timetable alone.
        ASSERT_EQ(KR_SetMember(handle, "tt"), 0);
        ASSERT_EQ(KR_ReadDict(handle), 3) << error();
        EXPECT_EQ(records().size(), 3u);
        EXPECT_EQ(attributes().size(), 3u) << "the table's attributes are gone";
        EXPECT_EQ(std::string(KR_GetFileDescription(handle)), "Sensor log");
        KR_CloseFiles(handle);
    }
}

TEST_F(MatTable, OwnDatasetLayoutReadsBack) {
    for (bool big : {false, true}) {
        ASSERT_EQ(open(test::dataset_file(big)), 0) << error();
        char name[kMemberNameSize] = {};
        ASSERT_EQ(KR_GetMemberName(handle, 0, name), 0);
        EXPECT_EQ(std::string(name), "kr_dataset");
        ASSERT_EQ(KR_ReadDict(handle), 2) << error();
        EXPECT_EQ(dictionary(), (std::vector<Described>{{"x", "", "", 6, {}}, {"s", "", "", 1, {}}}));
        // A missing number and a text without characters both come back as missing, also within
        // one row, and the record itself is kept.
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(1), txt("ab")}, {kMissing, kMissing}, {num(3), kMissing}}));
        KR_CloseFiles(handle);
    }
}

// A small table whose parts a case replaces: one double column "a" of 2 rows, with varnames,
// nrows and a props struct that the case fills.
struct Small {
    // Bound first, because members are initialized in the order of their declaration: mv and o are
    // built from it, and columns, varnames and the counts from b and mv. Moving it down would use
    // an unbound reference. The builder must outlive the table.
    const MatBuilder &b;
    MatValues mv{b};
    // Holds the objects of this one file. A case whose column is an object must create it here,
    // through t.o, so that the reference in the column and the object end up in the same
    // subsystem; the plain arrays can come from any builder of the same byte order.
    McosObjects o{b};
    std::string rownames_cell;
    std::vector<std::string> columns;
    std::vector<std::pair<std::string, std::string>> props;
    std::string props_element;  // in place of the struct made from `props`
    std::string varnames;
    // Kept apart from columns on purpose of the cases: the counts aren't derived from the data, so
    // a case that adds a column must set nvars and varnames as well, and a damaged one can make
    // them disagree.
    std::string nvars;
    std::string nrows;
    explicit Small(const MatBuilder &builder)
        : b(builder), columns{b.matrix("", 2, 1, {1, 2})}, varnames(mv.texts({u"a"})), nvars(mv.num(1)),
          nrows(mv.num(2)) {}
    // Puts the parts together: the table object goes into o after the objects its columns refer
    // to, then come the header, the reference named t and the subsystem with all objects. Each
    // call adds another table object to o, so a table is written once.
    std::string file() {
        McosObjects::Properties p = {{"data", mv.cell(1, static_cast<int32_t>(columns.size()), columns)},
                                     {"ndims", mv.num(2)},
                                     {"nrows", nrows},
                                     {"rownames", rownames_cell.empty() ? mv.cell(0, 0, {}) : rownames_cell},
                                     {"nvars", nvars},
                                     {"varnames", varnames}};
        // A ready element wins over the list in props, which lets a case give something that is no
        // struct at all. With neither, the property is left out rather than written empty.
        if (!props_element.empty()) p.emplace_back("props", props_element);
        else if (!props.empty()) p.emplace_back("props", mv.structure(props));
        const uint32_t t = o.object("table", p, false);
        return b.header() + b.reference("t", "table", t, o.class_of(t)) + b.subsystem(o.m);
    }
};

TEST_F(MatTable, ColumnsOfOtherKinds) {
    const MatBuilder b;
    {
        // A cell of numbers is excluded with its message; the other columns keep their order.
        Small t(b);
        // The first column is a cell of numbers and the second holds 3 and 4. One variable
        // remains, and the records below must give 3 and 4: leaving out c must not shift d onto
        // the data of c.
        t.columns = {t.mv.cell(2, 1, {t.mv.num(1), t.mv.num(2)}), b.matrix("", 2, 1, {3, 4})};
        t.nvars = t.mv.num(2);
        t.varnames = t.mv.texts({u"c", u"d"});
        ASSERT_EQ(open(t.file()), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(dictionary()[0].name, "d");
        EXPECT_TRUE(saw("Error:\tVariable [c] is not a single dimensional numeric array or character vector. Instead, "
                        "it is a compound object and this variable will be excluded from the transfer."));
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(3)}, {num(4)}}));
        KR_CloseFiles(handle);
    }
    {
        // A calendarDuration column (months, days and a time) is left out with its message; the
        // table's other columns read (the whole table was refused).
        Small t(b);
        // The two rows are one month, and three days with five seconds. A month has no fixed
        // length, so no single number of days or seconds could hold such a value.
        const std::string parts = t.mv.structure({{"months", b.matrix("", 2, 1, {1, 0})},
                                                  {"days", b.matrix("", 2, 1, {0, 3})},
                                                  {"millis", b.matrix("", 2, 1, {0, 5000})}});
        const uint32_t cd = t.o.object("calendarDuration", {{"components", parts}, {"fmt", t.mv.text(u"ymdt")}}, false);
        t.columns = {t.o.ref(cd), b.matrix("", 2, 1, {3, 4})};
        t.nvars = t.mv.num(2);
        t.varnames = t.mv.texts({u"step", u"d"});
        messages.clear();
        ASSERT_EQ(open(t.file()), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(dictionary()[0].name, "d");
        EXPECT_TRUE(saw("Warning:Variable [step] is a calendarDuration array (months, days and a time), which no "
                        "variable can hold; this variable will be excluded from the transfer."));
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{num(3)}, {num(4)}}));
        KR_CloseFiles(handle);
    }
    {
        // Category codes past the names are missing, with one warning.
        Small t(b);
        // One category and the codes 5 and 1: the first row is above the count and becomes
        // missing, the second is the category itself and stays 1.
        const uint32_t cat = t.o.object("categorical",
                                        {{"categoryNames", t.mv.texts({u"one"}, false)},
                                         {"codes", b.array(9, {2, 1}, "", b.values<uint8_t>(2, {5, 1}))}},
                                        false);
        t.columns = {t.o.ref(cat)};
        messages.clear();
        ASSERT_EQ(open(t.file()), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_TRUE(saw_containing("holds category codes above its 1 categories"));
        EXPECT_EQ(records(), (std::vector<std::vector<Cell>>{{kMissing}, {num(1)}}));
        KR_CloseFiles(handle);
    }
    {
        // A character column of a billion rows without characters is measured at once.
        Small t(b);
        // The row count and the column agree on 2^30 rows, so the table is valid. The column has
        // no characters, yet its variable still gets a print width of 1. The records aren't read
        // here, since there would be over a billion.
        t.nrows = t.mv.num(1 << 30);
        t.columns = {b.array(4, {1 << 30, 0}, "", b.utf16(u""))};
        ASSERT_EQ(open(t.file()), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(var_at(env, 0)->print_width, 1);
        KR_CloseFiles(handle);
    }
    {
        // A dataset's props struct: "VarDescription", "Units" and "DimNames".
        Small t(b);
        // The description is given too, but the list of attributes below must still hold DIM NAMES
        // alone: the description isn't repeated there.
        t.props = {{"Description", t.mv.text(u"ds")},
                   {"VarDescription", t.mv.texts({u"first"})},
                   {"Units", t.mv.texts({u"cm"})},
                   {"DimNames", t.mv.texts({u"Observations", u"Variables"})}};
        ASSERT_EQ(open(t.file()), 0) << error();
        ASSERT_EQ(KR_ReadDict(handle), 1) << error();
        EXPECT_EQ(dictionary(), (std::vector<Described>{{"a", "first", "cm", 6, {}}}));
        EXPECT_EQ(attributes(), (std::vector<std::string>{"DIM NAMES=Observations,Variables"}));
        KR_CloseFiles(handle);
    }
}

// Damaged copies: each gives its code.
TEST_F(MatTable, DamagedTablesGiveTheirCodes) {
    const MatBuilder b;
    const MatValues mv{b};
    struct Case {
        const char *what;
        // Receives a fresh table and replaces what the case is about. Everything else stays valid,
        // so the code that comes back belongs to that one change.
        std::function<void(Small &)> change;
        int code;
    };
    // Four texts in two rows and two columns. The rows match the table's two, so the case that
    // uses it fails for its second column and not for its length.
    const std::string two_strings = mv.strings({u"a", u"b", u"c", u"d"}, 2);
    const std::vector<Case> cases = {
        {"rownames not a cell", [&](Small &t) { t.rownames_cell = mv.num(1); }, 412},
        {"nvars not double", [&](Small &t) { t.nvars = mv.text(u"1"); }, 406},
        {"nvars two rows", [&](Small &t) { t.nvars = b.matrix("", 2, 1, {1, 1}); }, 733},
        {"nvars huge", [&](Small &t) { t.nvars = mv.num(1e12); }, 733},
        {"no variables", [&](Small &t) { t.nvars = mv.num(0); }, 779},
        {"varnames not a cell", [&](Small &t) { t.varnames = mv.text(u"a"); }, 413},
        {"varnames not a vector", [&](Small &t) { t.varnames = mv.cell(0, 0, {}); }, 734},
        {"empty name", [&](Small &t) { t.varnames = mv.texts({u""}); }, 777},
        {"nrows not double", [&](Small &t) { t.nrows = mv.text(u"2"); }, 408},
        {"nrows negative", [&](Small &t) { t.nrows = mv.num(-1); }, 503},
        {"column shorter than the table", [&](Small &t) { t.nrows = mv.num(3); }, 635},
        {"rows without values",
         [&](Small &t) {
             // The table and the column agree on 2^30 rows, so the length isn't what fails. The
             // column has no second dimension and gives no variable, which ends like a table with
             // nvars 0, in 779.
             t.nrows = mv.num(1 << 30);
             t.columns = {b.array(6, {1 << 30, 0}, "", b.doubles({}))};
         },
         779},
        {"no rows and many columns",
         [&](Small &t) {
             // The reverse of the case before: no rows, but 2^30 columns. It must be refused with
             // 635 before anything is made for each column.
             t.nrows = mv.num(0);
             t.columns = {b.array(6, {0, 1 << 30}, "", b.doubles({}))};
         },
         635},
        {"unsupported class", [&](Small &t) { t.columns = {b.array(2, {1, 1}, "", b.element(5, b.u32(32)) + b.element(1, "", true))}; }, 1022},
        // A calendarDuration column is left out: a table of nothing else has no variables to read.
        {"calendarDuration column alone",
         [&](Small &t) {
             const uint32_t d = t.o.object("calendarDuration", {{"millis", b.matrix("", 2, 1, {1, 2})}}, false);
             t.columns = {t.o.ref(d)};
         },
         779},
        {"reference to no object", [&](Small &t) { t.columns = {b.array(13, {6, 1}, "", b.values<uint32_t>(6, {0xDD000000u, 2, 1, 1, 99, 1}))}; }, 1023},
        {"string array of 2 columns",
         [&](Small &t) {
             const uint32_t s = t.o.object("string", {{"any", two_strings}}, true);
             t.columns = {t.o.ref(s)};
         },
         1026},
        {"categorical without codes",
         [&](Small &t) {
             // The names alone don't make a categorical column. The code differs from the one for
             // a categorical that is a member by itself, which gives 418 in
             // EmptyObjectsTakeTheirClassDefaults.
             const uint32_t c = t.o.object("categorical", {{"categoryNames", mv.texts({u"x"}, false)}}, false);
             t.columns = {t.o.ref(c)};
         },
         630},
        {"categorical with an empty name",
         [&](Small &t) {
             // Both codes are 1 and in range for one category, so the empty name is what fails.
             const uint32_t c = t.o.object("categorical",
                                           {{"categoryNames", mv.texts({u""}, false)},
                                            {"codes", b.array(9, {2, 1}, "", b.values<uint8_t>(2, {1, 1}))}},
                                           false);
             t.columns = {t.o.ref(c)};
         },
         776},
        {"char column of another type", [&](Small &t) { t.columns = {b.array(4, {2, 1}, "", b.values<uint32_t>(6, {65, 66}))}; }, 775},
        {"descriptions of two rows", [&](Small &t) { t.props = {{"VariableDescriptions", mv.cell(2, 1, {mv.text(u"a"), mv.text(u"b")})}}; }, 653},
        {"description of two rows", [&](Small &t) { t.props = {{"Description", b.chars("", {u"ab", u"cd"})}}; }, 657},
        {"units not a cell", [&](Small &t) { t.props = {{"VariableUnits", mv.num(1)}}; }, 536},
        {"units holding a number", [&](Small &t) { t.props = {{"VariableUnits", mv.cell(1, 1, {mv.num(1)})}}; }, 540},
        {"names too many", [&](Small &t) { t.props = {{"VariableNames", mv.texts({u"a", u"b"})}}; }, 649},
        {"number of variables in a table", [&](Small &t) { t.props = {{"numVars", mv.num(1)}}; }, 742},
        {"dimension names not a cell", [&](Small &t) { t.props = {{"DimensionNames", mv.num(1)}}; }, 525},
        {"data field not a cell", [&](Small &t) { t.props = {{"data", mv.num(1)}}; }, 608},
        {"props not a struct", [&](Small &t) { t.props_element = mv.num(1); }, 404},
        {"data without cells", [&](Small &t) { t.columns = {}; }, 605},
        {"cell column not a vector",
         [&](Small &t) { t.columns = {mv.cell(2, 2, {mv.text(u"a"), mv.text(u"b"), mv.text(u"c"), mv.text(u"d")})}; },
         614},
        {"names field not a cell", [&](Small &t) { t.props = {{"VariableNames", mv.num(1)}}; }, 646},
        {"empty name in the names field", [&](Small &t) { t.props = {{"VariableNames", mv.texts({u""})}}; }, 778},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new table for each case, so that objects and parts added by one change don't reach the
        // next file.
        Small t(b);
        c.change(t);
        // The open must succeed even for a damaged table: the damage lies in the objects, which
        // are looked at when the dictionary is read.
        ASSERT_EQ(open(t.file()), 0) << error();
        EXPECT_EQ(KR_ReadDict(handle), -1);
        EXPECT_EQ(code(), c.code) << error();
        EXPECT_NE(error().find(std::to_string(c.code)), std::string::npos) << error();
        KR_CloseFiles(handle);
    }
    // The field name length element: 0, and names that are not whole slots.
    for (const auto &[length, names, expected] :
         std::vector<std::tuple<uint32_t, std::string, int>>{{0, std::string(32, '\0'), 683}, {32, std::string(40, 'a'), 684}}) {
        Small t(b);
        // The struct is put together by hand because mv.structure takes names and values and not
        // the length of a name slot. With a length of 32, 40 bytes of names make one and a quarter
        // slots and give 684; a length of 0 leaves nothing to divide by and gives 683.
        const std::string st = b.array(2, {1, 1}, "", b.element(5, b.u32(length)) + b.element(1, names, true));
        const uint32_t o = t.o.object("table",
                                      {{"data", mv.cell(1, 1, t.columns)}, {"nrows", mv.num(2)}, {"nvars", mv.num(1)},
                                       {"varnames", t.varnames}, {"props", st}},
                                      false);
        ASSERT_EQ(open(b.header() + b.reference("t", "table", o, t.o.class_of(o)) + b.subsystem(t.o.m)), 0);
        EXPECT_EQ(KR_ReadDict(handle), -1);
        EXPECT_EQ(code(), expected) << error();
        KR_CloseFiles(handle);
    }
}

// Timetables whose row times are neither datetimes nor durations keep their failures.
TEST_F(MatTable, TimetableRowTimesRefused) {
    const MatBuilder b;
    const MatValues mv{b};
    // Builds a timetable of one row and one column around the row times a case supplies. The
    // function gets the same object list that the timetable goes into, and runs first, so a
    // reference it returns leads to an object in this file.
    const auto timetable = [&](const std::function<std::string(McosObjects &)> &times) {
        McosObjects o(b);
        const std::string rt = times(o);
        const std::string any = mv.structure({{"data", mv.cell(1, 1, {b.matrix("", 1, 1, {1})})},
                                              {"varNames", mv.texts({u"v"})},
                                              {"numRows", mv.num(1)},
                                              {"numVars", mv.num(1)},
                                              {"rowTimes", rt}});
        const uint32_t tt = o.object("timetable", {{"any", any}}, true);
        return b.header() + b.reference("tt", "timetable", tt, o.class_of(tt)) + b.subsystem(o.m);
    };
    // The cases fail at different points of following the row times: a number in their place, an
    // object of a class that gives no times, a reference with five of its six words, six words
    // with a wrong first one, and datetimes with two columns for a single row.
    const struct {
        const char *what;
        std::function<std::string(McosObjects &)> times;
        int code;
    } cases[] = {
        {"sample rate (no reference)", [&](McosObjects &) { return mv.num(1); }, 743},
        {"calendarDuration row times",
         [&](McosObjects &o) { return o.ref(o.object("calendarDuration", {{"millis", b.matrix("", 1, 1, {0})}}, false)); }, 668},
        {"short reference", [&](McosObjects &) { return b.array(13, {6, 1}, "", b.values<uint32_t>(6, {0xDD000000u, 2, 1, 1, 1})); }, 744},
        {"not a reference", [&](McosObjects &) { return b.array(13, {6, 1}, "", b.values<uint32_t>(6, {7, 2, 1, 1, 1, 1})); }, 666},
        {"datetime of two columns",
         [&](McosObjects &o) { return o.ref(o.object("datetime", {{"data", b.matrix("", 1, 2, {0, 0})}}, false)); }, 741},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(open(timetable(c.times)), 0) << error();
        EXPECT_EQ(KR_ReadDict(handle), -1);
        EXPECT_EQ(code(), c.code) << error();
        KR_CloseFiles(handle);
    }
    // A count of variables belongs to the class "timetable" only; a timetable's columns come from
    // its property struct, never from a data property that is no cell array.
    {
        McosObjects o(b);
        // The class name has to match as a whole: one that merely ends in timetable, with the same
        // property struct, fails with 665 and its numVars isn't taken as a count.
        const uint32_t x = o.object("mytimetable", {{"any", mv.structure({{"numVars", mv.num(1)}})}}, true);
        ASSERT_EQ(open(b.header() + b.reference("x", "mytimetable", x, o.class_of(x)) + b.subsystem(o.m)), 0);
        EXPECT_EQ(KR_ReadDict(handle), -1);
        EXPECT_EQ(code(), 665) << error();
        KR_CloseFiles(handle);
    }
    {
        McosObjects o(b);
        const uint32_t x = o.object("timetable", {{"data", mv.num(1)}}, true);
        ASSERT_EQ(open(b.header() + b.reference("x", "timetable", x, o.class_of(x)) + b.subsystem(o.m)), 0);
        EXPECT_EQ(KR_ReadDict(handle), -1);
        EXPECT_EQ(code(), 606) << error();
        EXPECT_TRUE(saw("Error:\tThe current version of Korrapin can only reads row times from timetables. The transfer "
                        "will be canceled."));
        KR_CloseFiles(handle);
    }
}

// A timetable made with a start time and a time step or a sample rate keeps a struct of origin,
// stepSize, sampleRate and specifiedAsRate in place of its row times: the times are computed,
// seconds for a duration origin, datetimes for a datetime one, calendar steps by months and days
// (a day past the month's end is its last day). The origin of a zero duration has no properties
// and takes the class default.
TEST_F(MatTable, RegularRowTimesAreComputed) {
    // Joins a day number and an hour of the day: day(43861, 6) is 43861.25. The calendar case
    // starts there, on 2020-01-31. One month on is February 29, the last day of that month, then a
    // day and an hour give March 1 at 07:00, day(43891, 7). Two months, days and hours give March
    // 31, then April 2 at 08:00, day(43923, 8).
    const auto day = [](int y_days, double hours) { return y_days + hours / 24; };  // DateValue
    struct Case {
        const char *what;
        test::RegularTimes origin_and_step;
        // Tells the builder to write the step as a sample rate. The step is still given as a
        // duration: 250 ms is 4 Hz, and the times must again be 0, 0.25 and 0.5 s.
        bool by_rate;
        int type;
        std::vector<double> times;
    };
    const Case cases[] = {
        {"rate of 4 Hz from a default zero",
         [](McosObjects &o, const MatValues &mv) {
             // The braces fix the order of the two calls, so the origin is added to the object
             // list before the step, as in the cases below.
             return std::pair{o.object("duration", {}, false), o.object("duration", {{"millis", mv.num(250)}}, false)};
         },
         true, 6, {0, 0.25, 0.5}},
        {"step of one second from 10 s",
         [](McosObjects &o, const MatValues &mv) {
             // Durations are stored in milliseconds and read in seconds: 10000 gives 10, and the
             // step of 1000 adds 1 for each row.
             return std::pair{o.object("duration", {{"millis", mv.num(10000)}}, false),
                              o.object("duration", {{"millis", mv.num(1000)}, {"fmt", mv.text(u"s")}}, false)};
         },
         false, 6, {10, 11, 12}},
        {"datetime by seconds",
         [](McosObjects &o, const MatValues &mv) {
             // 18262 days after 1970-01-01 is 2020-01-01, and 18262 + 25569 = 43831. The step of
             // 1000 ms is counted in days here, 1/86400 for each row, because the origin is a
             // datetime.
             return std::pair{o.object("datetime", {{"data", mv.num(test::ms_of_days(18262))}}, false),
                              o.object("duration", {{"millis", mv.num(1000)}}, false)};
         },
         false, 9, {43831, 43831 + 1.0 / 86400, 43831 + 2.0 / 86400}},
        {"datetime by a month, a day and an hour from 2020-01-31 06:00", test::calendar_steps, false, 9,
         {day(43861, 6), day(43891, 7), day(43923, 8)}},
    };
    for (bool big : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (big ? " big" : " little"));
            ASSERT_EQ(open(test::regular_timetable_file(big, c.origin_and_step, c.by_rate)), 0);
            ASSERT_EQ(KR_ReadDict(handle), 2) << error();
            EXPECT_EQ(dictionary()[0].name, "Time");
            EXPECT_EQ(dictionary()[0].type, c.type);
            const auto rows = records();
            ASSERT_EQ(rows.size(), 3u);
            for (size_t r = 0; r < 3; ++r) {
                // Computed times carry rounding, so they are compared with a tolerance. For
                // datetimes 1e-8 of a day is a little under a millisecond, far less than the steps
                // tested; the data column is copied and must match exactly.
                EXPECT_NEAR(rows[r][0].number, c.times[r], 1e-8) << "row " << r;
                EXPECT_EQ(rows[r][1], num(static_cast<double>(r + 1)));
            }
            KR_CloseFiles(handle);
        }
}

// MATLAB stores only the properties that differ from the class defaults (the last cell of the
// subsystem data): an empty categorical and an empty table come without their data. They read
// as datasets without records (the table without variables); without the defaults the
// categorical has no codes to read. Categorical codes of three dimensions are one record each.
TEST_F(MatTable, EmptyObjectsTakeTheirClassDefaults) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big" : "little");
        const MatBuilder b(big);
        const MatValues mv{b};
        // The same two objects with and without the stored defaults, to show which of them depends
        // on those.
        for (bool defaults : {true, false}) {
            McosObjects o(b);
            const uint32_t cat = o.object("categorical", {}, false);
            // A table with no rows, no variables and no data property. DamagedTablesGiveTheirCodes
            // sets nvars to 0 too and gets 779, but there the table has two rows and a column.
            const uint32_t table = o.object("table",
                                            {{"ndims", mv.num(2)}, {"nrows", mv.num(0)}, {"rownames", mv.cell(0, 0, {})},
                                             {"nvars", mv.num(0)}, {"varnames", mv.cell(1, 0, {})}},
                                            false);
            // Set before b.subsystem writes the object list, or the file would come without them.
            if (defaults)
                test::set_class_defaults(o, {{"table", {{"data", mv.cell(1, 0, {})}}},
                                             {"categorical", {{"categoryNames", mv.cell(0, 0, {})},
                                                              {"codes", b.array(9, {0, 0}, "", b.values<uint8_t>(2, {}))},
                                                              {"isOrdinal", mv.logical(false)}}}});
            ASSERT_EQ(open(b.header() + b.reference("c", "categorical", cat, o.class_of(cat)) +
                           b.reference("t", "table", table, o.class_of(table)) + b.subsystem(o.m)),
                      0)
                << error();
            ASSERT_EQ(KR_SetMember(handle, "t"), 0);
            // Holds with and without the defaults: with nvars 0 there is no column to look for, so
            // the missing data property does no harm.
            EXPECT_EQ(KR_ReadDict(handle), 0) << error();
            EXPECT_EQ(records().size(), 0u);
            ASSERT_EQ(KR_SetMember(handle, "c"), 0);
            if (defaults) {
                ASSERT_EQ(KR_ReadDict(handle), 2) << error();
                EXPECT_EQ(dictionary()[0].name, "Codes");
                EXPECT_EQ(records().size(), 0u);
            } else {
                EXPECT_EQ(KR_ReadDict(handle), -1);
                EXPECT_EQ(code(), 418) << error();
            }
            KR_CloseFiles(handle);
        }
        McosObjects o(b);
        std::vector<uint8_t> codes;
        // Twelve codes, 2 x 3 x 2, that run 1, 2, 3, 1 and so on. The last has i = 11, and 11 % 3
        // + 1 = 3, the category c, which the check of rows[11] expects; a reader that stopped
        // after two dimensions would give six records.
        for (int i = 0; i < 12; ++i) codes.push_back(static_cast<uint8_t>(i % 3 + 1));
        const uint32_t cat = o.object("categorical",
                                      {{"categoryNames", mv.texts({u"a", u"b", u"c"}, false)},
                                       {"codes", b.array(9, {2, 3, 2}, "", b.values<uint8_t>(2, codes))}},
                                      false);
        ASSERT_EQ(open(b.header() + b.reference("c", "categorical", cat, o.class_of(cat)) + b.subsystem(o.m)), 0);
        ASSERT_EQ(KR_ReadDict(handle), 2) << error();
        const auto rows = records();
        ASSERT_EQ(rows.size(), 12u);
        EXPECT_EQ(rows[11], (std::vector<Cell>{num(3), txt("c")}));
        KR_CloseFiles(handle);
    }
}

// A table none of whose columns can be read (cells of structs) fails, saying so.
TEST_F(MatTable, TableOfUnreadableColumnsFails) {
    const MatBuilder b;
    const MatValues mv{b};
    McosObjects o(b);
    // The column has the right number of rows and a name, so its contents are the sole reason for
    // the failure.
    const std::string st = mv.structure({{"f", mv.num(1)}});
    const uint32_t t = o.object("table",
                                {{"data", mv.cell(1, 1, {mv.cell(2, 1, {st, st})})}, {"nrows", mv.num(2)},
                                 {"nvars", mv.num(1)}, {"varnames", mv.texts({u"s"})}},
                                false);
    ASSERT_EQ(open(b.header() + b.reference("t", "table", t, o.class_of(t)) + b.subsystem(o.m)), 0);
    EXPECT_EQ(KR_ReadDict(handle), -1);
    EXPECT_EQ(code(), 779) << error();
    EXPECT_TRUE(saw("Error:\tNone of the table's variables can be read; the transfer will be canceled."));
    KR_CloseFiles(handle);
}

// Writes every fixture into the directory $KR_MAT_SEEDS (the fuzz target's seeds).
TEST(MatTableSeeds, WriteWhenAsked) {
    // Without the variable the test is skipped, so a normal run writes nothing. The directory has
    // to exist already, since opening a stream creates a file but no directory.
    const char *to = std::getenv("KR_MAT_SEEDS");
    if (to == nullptr) GTEST_SKIP() << "KR_MAT_SEEDS is not set";
    for (bool big : {false, true}) {
        // Goes into each file name, so that the big-endian copies don't overwrite the
        // little-endian ones: seven files for each order, fourteen in all.
        const std::string order = big ? "_be" : "_le";
        std::ofstream(std::string(to) + "/table_v2" + order + ".mat", std::ios::binary) << test::table_file(big, 2);
        std::ofstream(std::string(to) + "/table_v4" + order + ".mat", std::ios::binary) << test::table_file(big, 4);
        std::ofstream(std::string(to) + "/table_default" + order + ".mat", std::ios::binary) << test::table_file(big, 4, true);
        std::ofstream(std::string(to) + "/timetable" + order + ".mat", std::ios::binary) << test::timetable_file(big, 4);
        std::ofstream(std::string(to) + "/dataset" + order + ".mat", std::ios::binary) << test::dataset_file(big);
        std::ofstream(std::string(to) + "/tables" + order + ".mat", std::ios::binary) << test::tables_file(big, 2);
        std::ofstream(std::string(to) + "/timetable_calendar_steps" + order + ".mat", std::ios::binary)
            << test::regular_timetable_file(big, test::calendar_steps, false);
    }
}

}  // namespace
}  // namespace kr
