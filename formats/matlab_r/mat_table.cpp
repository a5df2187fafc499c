// MATLAB tables, timetables and datasets as datasets.
//
// These objects keep their columns in a cell array, one cell per variable, and describe them in
// further properties. What MATLAB writes today:
//
//   table      region-4 properties: data (1 x nvars cell), ndims, nrows, rownames (a cell of
//              texts, 0 x 0 when there are none), nvars, varnames (1 x nvars cell of texts) and
//              props, a struct with VersionSavedFrom, Description, DimensionNames, UserData,
//              VariableDescriptions, VariableUnits, VariableNamesOriginal, CustomProps...
//   timetable  one "any" property holding a struct: arrayProps (Description, UserData),
//              data, numDims, dimNames, varNames, numRows, numVars, varDescriptions, varUnits
//              and rowTimes, a reference to a datetime object
//   dataset    (Statistics Toolbox) nobs, nvars, varnames, data and an optional props struct
//              with VarDescription, Units, DimNames, Description and UserData
//
// A column is a numeric matrix (one variable per matrix column, real and imaginary parts
// apart), a character matrix, a cell of texts, or a reference to a categorical, datetime or
// string object. Everything a record needs is measured here; the records only read.
#include "formats/matlab_r/mat_table.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstring>
#include <strings.h>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/transcode_dictionary.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {

using namespace mat;
using namespace mat::dict;

namespace {

// Word 0 of an object reference. column(), row_times() and reference_to() compare it before
// reading the other words, which is how a uint32 array that points at an object is told from plain
// uint32 data.
constexpr uint32_t kReferenceMark = 0xDD000000u;
// The two widths are shared by object_column() and emit(), so a datetime or duration column and
// the row times get the same width.
constexpr int32_t kDateTimeWidth = 20;
constexpr int32_t kDurationWidth = 12;

// A property cell or a struct field: an array element in the subsystem buffer.
struct Value {
    // False when the Value was made from a null cell. Such a Value has 0 rows and 0 columns, so
    // empty() is true for it as well; test present first wherever an absent cell and an empty
    // array must be told apart.
    bool present = false;
    uint32_t cls = 0, flags = 0;
    int32_t rows = 0, columns = 0;  // -1 when not two-dimensional
    size_t data = 0, end = 0;       // first subelement after the name; end of the element's data
    // Multiplied in 64 bits because two int32 sizes can exceed 32 bits: 100000 x 100000 gives
    // 10000000000. The -1 for other shapes makes both empty() and a test for at least one element
    // fail.
    int64_t elements() const { return rows < 0 || columns < 0 ? -1 : int64_t{rows} * columns; }
    // A 1 x 1 array counts as a vector; a 1 x 0 or 0 x 1 array does not, which is why callers that
    // accept empty input test empty() separately.
    bool vector() const { return (rows == 1 && columns >= 1) || (columns == 1 && rows >= 1); }
    bool empty() const { return elements() == 0; }
};

// Accepts null, so the result of a property lookup can be passed straight in and the failure read
// from present.
Value value_of(const McosCell *c) {
    Value v;
    if (c == nullptr) return v;
    v.present = true;
    v.cls = c->array_class;
    v.flags = c->flags;
    v.rows = c->rows;
    v.columns = c->columns;
    v.data = c->data;
    v.end = c->end;
    return v;
}

// Used for elements read in place, such as struct fields and the cells of the data. A header
// exists by then, so present is set without a test.
Value value_of(const ArrayHeader &h) {
    Value v;
    v.present = true;
    v.cls = h.array_class;
    v.flags = h.flags;
    v.rows = h.rows;
    v.columns = h.columns;
    v.data = h.data;
    v.end = h.end;
    return v;
}

// Kinds of the property struct's fields, in the order their names are tested.
enum FieldKind : int {
    kNone,
    kVarDescriptions,
    kDescription,
    kNames,
    kUnits,
    kArrayProps,
    kData,
    kDimNames,
    kVersion,
    kNumDims,
    kNumRows,
    kRowNames,
    kNumVars,
    kUserData,
    kRowTimes,
    kFormat,
    kTimeZone,
    // Not a kind: it sizes the table of first matches in kinds().
    kKindCount
};

// Compares at each offset, ignoring case. The length test comes first because a pattern longer
// than the text can match nowhere.
bool contains_nocase(const std::string &text, const char *pattern) {
    const size_t n = std::strlen(pattern);
    if (n > text.size()) return false;
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, pattern, n) == 0) return true;
    return false;
}

// Maps a field name to its kind, ignoring case. Names, descriptions and data need the whole name
// to match, which keeps "VariableNamesOriginal" from being taken for the variable names; units,
// counts, row names and row times match on a part of the name, so "VariableUnits" and "varUnits"
// both give kUnits.
FieldKind field_kind(const std::string &name) {
    const auto is = [&](const char *a) { return strcasecmp(name.c_str(), a) == 0; };
    // Tables name the descriptions "VariableDescriptions", timetables "varDescriptions" and
    // datasets "VarDescription".
    if (is("VarDescription") || is("VariableDescriptions") || is("varDescriptions")) return kVarDescriptions;
    if (is("Description")) return kDescription;
    if (is("VariableNames") || is("varNames")) return kNames;
    if (contains_nocase(name, "unit")) return kUnits;
    if (is("arrayProps")) return kArrayProps;
    if (is("data")) return kData;
    if (is("DimNames") || is("DimensionNames")) return kDimNames;
    if (is("VersionSavedFrom") || is("minCompatibleVersion")) return kVersion;
    if (contains_nocase(name, "numDims")) return kNumDims;
    if (contains_nocase(name, "numRows")) return kNumRows;
    if (contains_nocase(name, "rownames")) return kRowNames;
    if (contains_nocase(name, "numVars")) return kNumVars;
    if (is("UserData")) return kUserData;
    if (contains_nocase(name, "rowTimes")) return kRowTimes;
    if (is("fmt")) return kFormat;
    if (is("tz")) return kTimeZone;
    return kNone;
}

// struct_fields() fills this in two passes, first the names and then the values, since the struct
// stores all names ahead of the first array.
struct Field {
    std::string name;
    Value value;
};

// One variable made from a column: its values and the suffix of its name.
struct Piece {
    MatColumn column;
    std::string suffix;
    // emit() refuses a piece with fewer values than the dataset has rows; a longer one is
    // accepted.
    int64_t count = 0;  // values the column holds
};

// One data variable of the table.
struct Column {
    // May stay empty: messages then show "None", and emit() names the variable by its position.
    std::string name;
    std::string label;
    std::string units;
    uint16_t type = kTypeDouble;
    int32_t width = 8;
    // The name at index i labels the code i + 1, so code 1 is categories[0].
    std::vector<std::string> categories;  // value labels 1, 2, ...
    std::vector<Piece> pieces;           // none until its data are read
    // Cleared for a column that is left out while the rest of the table is still read. A kept
    // column without pieces is an error in emit().
    bool keep = true;
};

// Working state for one table object. The steps fill it in order: object_slots() reads the
// object's own properties and hands the property struct to kinds(), and emit() turns the result
// into variables. It holds references to the caller's state, so it must not outlive the call that
// made it. Steps return 0 or an error code that is passed up unchanged.
struct Table {
    Environment *env;
    MatlabInputState &s;
    MatDictionary &d;
    const View &v;
    const McosPropertyRecord &r;

    bool timetable = false;        // the class name contains "timetable"
    bool timetable_exact = false;  // the class name is "timetable"
    bool list_built = false;
    // Includes row names and row times, so it can exceed the size of columns: three data variables
    // with row names count 4.
    int64_t counted = 0;  // variables counted (row names and row times included)
    bool has_rownames = false;
    Value rownames;
    bool has_times = false;
    // The number of times is not known when they are parsed; emit() sets it to the number of rows.
    bool regular = false;  // the row times are computed (a start and a step)
    Piece times;
    std::string time_name = "Time";
    std::string time_format;
    std::vector<Column> columns;
    // -1 until a property states it. A later source replaces an earlier one, except that row times
    // set it only while it is still -1; emit() turns a remaining -1 into 0.
    int64_t rows = -1;
    bool labelled = false;    // the dataset label is set
    bool user_data = false;   // "USER DATA" is set
    // Overwritten by the text-reading steps, so a text that must last is copied out before the
    // next one is read.
    std::string text;         // scratch

    Table(Environment *e, MatlabInputState &st, MatDictionary &dict, const View &view, const McosPropertyRecord &rec)
        : env(e), s(st), d(dict), v(view), r(rec) {}

    // ---- Reading values ----

    // The first element of a numeric array as a double.
    bool scalar(const Value &x, double &out) {
        // The element type comes from the tag and not from the class, because MATLAB may store a
        // double array in a smaller integer type. The byte count is checked against that type's
        // width before the value is read.
        if (x.elements() < 1 || !is_numeric_class(x.cls)) return false;
        Tag t;
        if (!read_tag(v, x.data, x.end, t) || !numeric_type(t.type) || t.count < type_width(t.type)) return false;
        bool missing = false;
        out = number_at(v.data + t.data, t.type, s.swap, missing);
        return !missing;
    }

    // A whole count of records or variables.
    static bool count_value(double x, int64_t limit) { return x >= 0 && x <= static_cast<double>(limit) && x == static_cast<int64_t>(x); }

    // The text of a one-row character array; an empty array gives the empty text.
    bool row_text(const Value &x, std::string &out) {
        // Cleared first, so a failure at one of the shape or class tests leaves an empty text and
        // not the previous one.
        out.clear();
        // Class 0 is accepted only for an empty value, which is how an array with no content may
        // arrive.
        if (x.cls != mxCHAR && !(x.empty() && x.cls == 0)) return false;
        if (x.empty()) return true;
        if (x.rows != 1) return false;
        // A one-row text is read with the same two calls as a character column: char_matrix()
        // locates the characters in a temporary column, and char_row() decodes its row 0.
        MatColumn c;
        if (char_matrix(env, s, v, x.data, x.end, x.rows, x.columns, c) != 0) return false;
        char_row(env, s, d, c, v.data, 0, out);
        return true;
    }

    // The text of one cell, trailing blanks cut; false for a cell that holds no text.
    bool cell_text(const MatCellRef &c, std::string &out, bool strict_type = false) {
        // Trailing spaces go but leading ones stay, so "  ab  " becomes "  ab" and a cell of
        // nothing but spaces becomes empty. Callers that need a name therefore test for an empty
        // text after a successful return.
        out.clear();
        if (c.array_class == 0) return true;  // empty
        if (c.array_class != mxCHAR) return false;
        // The strict form limits the storage types to four. The names and descriptions of the
        // property struct are read this way; the object's own name cells are not.
        if (strict_type && c.type != miUINT16 && c.type != miUTF16 && c.type != miUTF8 && c.type != miINT8) return false;
        if (decode_text(env, s, c.type, v.data + c.data, c.count, out) != 0) return false;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return true;
    }

    // Replaces any failure of read_cells() with the caller's code, so each property keeps its own
    // error number. An array that is not two-dimensional fails here too.
    int32_t cells(const Value &x, std::vector<MatCellRef> &out, int32_t code) {
        out.clear();
        if (x.elements() < 0) return code;
        return read_cells(env, s, v, x.data, x.end, x.elements(), out) != 0 ? code : 0;
    }

    // The elements of a cell array with their flags.
    int32_t elements(const Value &x, std::vector<Value> &out, int32_t code) {
        out.clear();
        const int64_t n = x.elements();
        // Each element needs at least its 8-byte tag, so 80 remaining bytes can hold no more than
        // 10 elements; this bounds the loop by the data and not by the stated shape. The min()
        // keeps the unsigned subtraction from wrapping when data lies past end.
        if (n < 0 || static_cast<uint64_t>(n) > (x.end - std::min(x.data, x.end)) / 8) return code;
        size_t p = x.data;
        for (int64_t i = 0; i < n; ++i) {
            Tag t;
            ArrayHeader h;
            // The same position is read twice: the tag tells where the next element begins, the
            // header gives the shape and class of this one.
            if (!read_tag(v, p, x.end, t) || read_array_header(env, s, v, p, x.end, h, code, code) != 0) return code;
            out.push_back(value_of(h));
            p = t.next;
        }
        return 0;
    }

    void parsed(const std::string &field, int64_t n) {
        send_message(env, kMsgInfo, "%s%s%s%s%lld%s", "Info:\t", "The property \"", field.c_str(),
                     "\" has been parsed, it contains ", static_cast<long long>(n), " element(s).");
    }
    void parsed_text(const char *field, int64_t n, const std::string &text) {
        send_message(env, kMsgInfo, "%s%s%s%s%lld%s%s%s", "Info:\t", "The property ", field,
                     " has been parsed, it contains ", static_cast<long long>(n), " element(s): [", text.c_str(), "]");
    }

    // ---- Objects inside the table ----

    const McosObject *object(uint32_t number) const {
        // Object numbers count from 1. Number 0 gives null, which matches reference_to() returning
        // 0 for something that is no reference, so the two calls can be nested and tested once.
        return number >= 1 && number <= s.objects.size() ? &s.objects[number - 1] : nullptr;
    }
    // Precondition: the object's class number and that class's name index both count from 1 and
    // lie within their tables.
    const std::string &class_of(const McosObject &o) const { return s.names[s.classes[o.class_number - 1].name - 1]; }
    // The cell of the object's property of that name (first match; a property the object does
    // not store has its class's default); `found` tells a property whose cell is missing from
    // one the object does not have.
    const McosCell *property(const McosObject &o, const char *name, bool &found) const {
        // The object's own values are searched before the class defaults, so a stored value hides
        // the default of the same name.
        found = false;
        // Stands in for the own properties of an object without a block, so the loop can walk both
        // lists without a null test.
        const std::vector<McosProperty> none;
        const std::vector<McosProperty> &own = o.block != nullptr ? o.block->properties : none;
        const std::vector<McosProperty> *lists[] = {&own, &s.classes[o.class_number - 1].defaults};
        for (const std::vector<McosProperty> *list : lists)
            for (const McosProperty &p : *list)
                if (s.names[p.name - 1] == name) {
                    // Set before the cell is looked up: a return of null with found true means the
                    // property exists but its cell does not, and callers report that with a
                    // different code.
                    found = true;
                    return mcos_cell(s, p.value);
                }
        return nullptr;
    }
    // The fallback for objects that do not have a property of the expected name: the first stored
    // property, or the first class default when nothing is stored. found has the same meaning as
    // in property().
    const McosCell *first_property(const McosObject &o, bool &found) const {
        const std::vector<McosProperty> &defaults = s.classes[o.class_number - 1].defaults;
        const McosProperty *first = o.block != nullptr && !o.block->properties.empty() ? &o.block->properties.front()
                                    : !defaults.empty()                               ? &defaults.front()
                                                                                      : nullptr;
        found = first != nullptr;
        return found ? mcos_cell(s, first->value) : nullptr;
    }

    // ---- The list ----

    void build_list(int64_t data_variables) {
        // The first call fixes the number of data variables and later calls do nothing. Tables
        // call it from the nvars property; timetables wait until the row times are known. Names,
        // labels, units and data are stored by index, so they must come after it.
        if (list_built) return;
        list_built = true;
        columns.resize(static_cast<size_t>(data_variables));
    }

    const char *shown_name(size_t k) const {
        return k < columns.size() && !columns[k].name.empty() ? columns[k].name.c_str() : "None";
    }

    // ---- Steps ----
    int32_t object_slots();
    int32_t property_struct(const Value &st);
    int32_t struct_fields(const Value &st, std::vector<Field> &out);
    int32_t names_from(const Value &x, int32_t kind_code, int32_t shape_code, int32_t cell_code, int32_t empty_code,
                       bool timetable_field);
    int32_t data_columns(const Value &x);
    int32_t column(size_t k, const Value &cell);
    int32_t numeric_column(size_t k, const Value &cell, Column &col);
    int32_t object_column(size_t k, const Value &cell, uint32_t number, Column &col);
    int32_t row_times(const Value &x);
    uint32_t reference_to(const Value &x) const;
    int32_t time_attributes(const McosObject &o);
    bool scalar_property(const McosObject &o, const char *name, double &out);
    int32_t regular_times(const Value &x);
    int32_t kinds(const std::vector<Field> &fields, const Value &st);
    int32_t descriptions(const Field &f);
    int32_t description(const Field &f);
    void user_data_field(const Field &f, const Value &st);
    int32_t dim_names(const Field &f);
    int32_t units(const Field &f);
    int32_t emit();
};

// ---- Object slots ----------------------------------------------------------------------------

int32_t Table::object_slots() {
    // An unset slot means that the object lacks the property, which is often allowed. A set slot
    // whose cell cannot be found gives a Value with present false, and each block below reports
    // that with its own code.
    const auto slot = [&](McosSlot k) { return r.slots[k] != kMcosNone; };
    const auto cell = [&](McosSlot k) { return value_of(mcos_cell(s, r.slots[k])); };
    // Every count is bounded by the subsystem data: a variable takes at least one 8-byte cell.
    const int64_t most = static_cast<int64_t>(std::min<size_t>(v.size / 8, INT32_MAX));

    if (slot(kMcosRownames)) {
        const Value x = cell(kMcosRownames);
        if (!x.present) return 701;
        if (x.cls != mxCELL && !(x.empty() && x.cls == 0)) return 412;
        // A 0 x 0 cell means no row names and adds no variable. The texts themselves are read in
        // emit(), once the number of rows is final.
        if (x.vector()) {
            has_rownames = true;
            rownames = x;
            ++counted;
        }
    }
    int64_t data_variables = 0;
    if (slot(kMcosNvars)) {
        const Value x = cell(kMcosNvars);
        if (!x.present) return 702;
        if (x.cls != mxDOUBLE) return 406;
        if (x.rows != 1) return 733;
        double n = 0;
        if (!scalar(x, n) || !count_value(n, most)) return 733;
        data_variables = static_cast<int64_t>(n);
        counted += data_variables;
    }
    // A table of no variables says so with an nvars of 0 (an empty table).
    if (counted == 0 && !timetable && !slot(kMcosNvars)) return 779;
    // A timetable's count comes from its property struct, so its list stays unbuilt here and
    // columns is empty in the blocks that follow.
    if (!timetable) build_list(data_variables);

    if (slot(kMcosVarnames)) {
        const Value x = cell(kMcosVarnames);
        if (!x.present) return 703;
        if (x.cls != mxCELL) return 413;
        // An empty table names no variable.
        if (!x.vector() && !(x.empty() && columns.empty())) return 734;
        std::vector<MatCellRef> names;
        if (cells(x, names, 501) != 0) return 501;
        // Surplus names are ignored, and variables without a name keep an empty one. A name that
        // is present but blank is an error.
        for (size_t k = 0; k < names.size() && k < columns.size(); ++k) {
            if (!cell_text(names[k], text)) return 501;
            if (text.empty()) return 777;
            columns[k].name = text;
        }
    }
    if (slot(kMcosNobs)) {
        const Value x = cell(kMcosNobs);
        if (!x.present) return 704;
        if (x.cls != mxDOUBLE) return 407;
        if (x.rows != 1) return 735;
        double n = 0;
        if (!scalar(x, n) || !count_value(n, INT32_MAX)) return 502;
        // The row count of a dataset object. The nrows property below replaces it if both are
        // present.
        rows = static_cast<int64_t>(n);
    }
    // Read after the names, because messages about a column show its name, and after build_list(),
    // because cells beyond the list are not read.
    if (slot(kMcosData)) {
        const Value x = cell(kMcosData);
        if (!x.present) return 604;
        if (x.cls != mxCELL) {
            if (timetable)
                send_message(env, kMsgErrors, "%s%s", "Error:\t",
                             "The current version of Korrapin can only reads row times from timetables. The transfer "
                             "will be canceled.");
            return 606;
        }
        // An empty table's data are an empty cell, and only an empty table's.
        if (x.rows == 0 || x.columns == 0) {
            // Variables were announced but no data cell exists for them.
            if (!columns.empty()) return 605;
        } else if (columns.empty() && !has_rownames) {
            // The data hold cells although no variable was counted and there are no row names to
            // show. With row names alone the object is still accepted.
            return 779;
        } else if (int32_t code = data_columns(x); code != 0) {
            return code;
        }
    }
    if (slot(kMcosNrows)) {
        const Value x = cell(kMcosNrows);
        if (!x.present) return 705;
        if (x.cls != mxDOUBLE) return 408;
        double n = 0;
        if (!scalar(x, n) || !count_value(n, INT32_MAX)) return 503;
        rows = static_cast<int64_t>(n);
    }
    if (slot(kMcosNdims)) {
        const Value x = cell(kMcosNdims);
        if (!x.present) return 706;
        if (x.cls != mxDOUBLE) return 409;
        double n = 0;
        // The value is not kept; the property has to hold a readable number.
        if (!scalar(x, n)) return 504;
    }
    // Tables and datasets use the props property, timetables the "any" property. kMcosSlotCount
    // serves as the mark for neither, in which case the object is complete without a property
    // struct.
    const McosSlot props = slot(kMcosProps) ? kMcosProps : slot(kMcosAny) ? kMcosAny : kMcosSlotCount;
    if (props == kMcosSlotCount) return 0;
    const Value st = cell(props);
    if (!st.present) return 707;
    if (st.cls != mxSTRUCT) return 404;
    if (!st.vector()) return 737;
    return property_struct(st);
}

// ---- The property struct ---------------------------------------------------------------------

// The fields of a struct's first element: a field name length L (small miINT32), the names in
// slots of L bytes, then one array element per field.
int32_t Table::struct_fields(const Value &st, std::vector<Field> &out) {
    out.clear();
    Tag length, names;
    // Small means that the value sits inside the tag itself, the form expected for a single 4-byte
    // length.
    if (!read_tag(v, st.data, st.end, length) || length.type != miINT32 || !length.small) return 682;
    if (length.count != 4) return 414;
    // Bytes reserved per field name. Zero is refused before it is used as a divisor. With a slot
    // of 32 and 96 bytes of names there are 3 fields, and the name of field 2 starts at byte 64.
    const uint32_t slot = v.u32(length.data);
    if (slot == 0) return 683;
    if (!read_tag(v, length.next, st.end, names) || names.type != miINT8 || names.count % slot != 0) return 684;
    const size_t n = names.count / slot;
    for (size_t i = 0; i < n; ++i) {
        const char *from = reinterpret_cast<const char *>(v.data + names.data + i * slot);
        Field f;
        // A name that fills its slot has no terminating zero, so the search for the end stops at
        // the slot's length.
        f.name.assign(from, strnlen(from, slot));
        send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "The property \"", f.name.c_str(), "\" has been found");
        out.push_back(std::move(f));
    }
    // A struct array without elements still lists its field names but has no arrays after them. It
    // counts as a struct without fields, not as an error.
    if (st.elements() < 1) {
        out.clear();
        return 0;
    }
    size_t p = names.next;
    // The arrays come in the order of the names, so the vector made above is walked again and
    // completed. Reading stops after one array per field, which covers the struct's first element.
    for (Field &f : out) {
        Tag t;
        if (!read_tag(v, p, st.end, t)) return 708;
        if (t.type != miMATRIX) return 403;
        ArrayHeader h;
        if (read_array_header(env, s, v, p, st.end, h, 403, 403) != 0) return 403;
        f.value = value_of(h);
        p = t.next;
    }
    return 0;
}

// The fields are kept in this frame while kinds() runs, since kinds() works with pointers into the
// vector.
int32_t Table::property_struct(const Value &st) {
    std::vector<Field> fields;
    if (int32_t code = struct_fields(st, fields); code != 0) return code;
    return kinds(fields, st);
}

// Handles the fields in a fixed order, whatever their order in the struct, because the steps
// depend on each other: the variable count and the row times decide the size of the list, the list
// must exist before names and labels are stored, and names should be known before the data produce
// messages. The first field of a kind is used and later ones are ignored.
int32_t Table::kinds(const std::vector<Field> &fields, const Value &st) {
    const Field *first[kKindCount] = {};
    for (const Field &f : fields) {
        const FieldKind k = field_kind(f.name);
        if (k != kNone && first[k] == nullptr) first[k] = &f;
    }
    // 1. The number of variables (a timetable's only count).
    if (const Field *f = first[kNumVars]) {
        const Value &x = f->value;
        if (x.cls != mxDOUBLE) return 410;
        if (x.rows != 1 || x.columns != 1) return 738;
        double n = 0;
        if (!scalar(x, n) || !count_value(n, static_cast<int64_t>(std::min<size_t>(v.size / 8, INT32_MAX)))) return 510;
        // A count is accepted only when nothing has been counted so far. A table with its own
        // nvars property has already built its list and fails here.
        if (list_built || counted != 0) return 742;
        if (!timetable_exact) return 665;
        counted = static_cast<int64_t>(n);
        parsed(f->name, 1);
    }
    // 2. The struct's own format and time zone: the row times' are used.
    if (const Field *f = first[kFormat]) parsed(f->name, f->value.elements());
    // 3. Row times.
    if (const Field *f = first[kRowTimes]) {
        // Must run after the variable count, which assigns counted, whereas the row times add 1 to
        // it.
        if (int32_t code = row_times(f->value); code != 0) return code;
        parsed(f->name, times.count);
    }
    // Takes the row times back out of the count: numVars of 3 plus row times gives counted 4 and a
    // list of 3 data variables. For a table the list already exists.
    if (timetable) build_list(std::max<int64_t>(counted - (has_times ? 1 : 0), 0));
    // 4. Variable names.
    if (const Field *f = first[kNames]) {
        const Value &x = f->value;
        if (x.cls != mxCELL) return 646;
        if (!x.empty()) {
            if (x.rows != 1) return 647;
            // This test keeps columns[k] within the list in the loop below. Surplus names are an
            // error here, unlike in the object's own varnames property.
            if (static_cast<uint64_t>(x.columns) > columns.size()) return 649;
            std::vector<MatCellRef> names;
            if (cells(x, names, 648) != 0) return 648;
            for (size_t k = 0; k < names.size(); ++k) {
                // An empty cell is kept apart from an unreadable one, so that a missing name
                // reports 778 and a cell that is no text reports 648.
                if (names[k].array_class != 0 && !cell_text(names[k], text, true)) return 648;
                if (names[k].array_class == 0 || text.empty()) return 778;
                columns[k].name = text;
            }
        }
        parsed(f->name, x.elements());
    }
    // 5. Variable descriptions; 6. the description; 7. user data.
    if (const Field *f = first[kVarDescriptions])
        if (int32_t code = descriptions(*f); code != 0) return code;
    if (const Field *f = first[kDescription])
        if (int32_t code = description(*f); code != 0) return code;
    if (const Field *f = first[kUserData]) user_data_field(*f, st);
    // A timetable keeps its description and user data in arrayProps.
    if (const Field *f = first[kArrayProps]; f != nullptr && f->value.cls == mxSTRUCT && f->value.vector()) {
        std::vector<Field> inner;
        // A struct that cannot be read here is skipped without stopping the transfer, as it would
        // supply only the description and the user data.
        if (struct_fields(f->value, inner) == 0)
            for (const Field &g : inner) {
                // The flags let a description or user data from the outer struct win over the ones
                // in arrayProps.
                if (!labelled && strcasecmp(g.name.c_str(), "Description") == 0) {
                    if (int32_t code = description(g); code != 0) return code;
                } else if (!user_data && strcasecmp(g.name.c_str(), "UserData") == 0) {
                    // The inner struct is passed as the owner, because user_data_field() looks at
                    // the owner's shape.
                    user_data_field(g, f->value);
                }
            }
    }
    // 8. Row names (read and dropped).
    if (const Field *f = first[kRowNames]) {
        // The texts are checked for being readable and then discarded; they do not become a
        // variable, unlike the row names of the object's own property.
        const Value &x = f->value;
        if (x.cls != mxCELL && !(x.empty() && x.cls == 0)) return 505;
        if (!x.empty()) {
            if (x.rows != 1) return 506;
            std::vector<MatCellRef> names;
            if (cells(x, names, 506) != 0) return 506;
        }
        parsed(f->name, x.elements());
    }
    // 9. The number of rows.
    if (const Field *f = first[kNumRows]) {
        const Value &x = f->value;
        if (x.cls != mxDOUBLE) return 642;
        if (x.rows != 1 || x.columns != 1) return 644;
        double n = 0;
        if (!scalar(x, n) || !count_value(n, INT32_MAX)) return 645;
        // Replaces a count taken from the row times. emit() later requires at least this many
        // times, so 10 rows with 8 stored times fail there. Regular row times carry no count, so
        // they depend on this field.
        rows = static_cast<int64_t>(n);
        parsed(f->name, 1);
    }
    // 10. Dimension names.
    if (const Field *f = first[kDimNames])
        if (int32_t code = dim_names(*f); code != 0) return code;
    // 11. The data.
    if (const Field *f = first[kData]) {
        const Value &x = f->value;
        if (x.cls != mxCELL) return 608;
        if (x.elements() < 0) return 609;
        // For a timetable this is where the columns get their values; by now the list and the
        // names are in place.
        if (int32_t code = data_columns(x); code != 0) return code;
        parsed(f->name, x.elements());
    }
    // 12. Units.
    if (const Field *f = first[kUnits])
        if (int32_t code = units(*f); code != 0) return code;
    return 0;
}

int32_t Table::descriptions(const Field &f) {
    const Value &x = f.value;
    // MATLAB's default is an empty array: no labels.
    if (x.empty()) return 0;
    if (x.cls != mxCELL) return 651;
    if (x.rows != 1) return 653;
    std::vector<MatCellRef> texts;
    if (cells(x, texts, 652) != 0) return 652;
    // Texts beyond the list are ignored, and an empty text leaves the variable without a label.
    for (size_t k = 0; k < texts.size() && k < columns.size(); ++k) {
        if (!cell_text(texts[k], text, true)) return 653;
        if (!text.empty()) columns[k].label = text;
    }
    parsed(f.name, x.elements());
    return 0;
}

int32_t Table::description(const Field &f) {
    const Value &x = f.value;
    if (x.empty()) return 0;
    if (x.cls != mxCHAR) return 655;
    if (x.rows != 1) return 657;
    if (!row_text(x, text)) return 658;
    if (!text.empty()) {
        env->transfer.file_label = mem_strdup(env, text.c_str());
        // Keeps a description in arrayProps from replacing this one.
        labelled = true;
    }
    parsed(f.name, x.elements());
    return 0;
}

void Table::user_data_field(const Field &f, const Value &st) {
    const Value &x = f.value;
    if (x.empty()) return;
    // row_text() stands last in the condition, so the value is decoded only after the cheap tests
    // on its class and shape. If any part fails, the message below is sent and the transfer goes
    // on, as user data never cause an error code here.
    if (x.cls == mxCHAR && x.rows == 1 && st.columns == 1 && row_text(x, text)) {
        attr_add_text(env, &env->transfer.dataset_attributes, "USER DATA", text.c_str(), kAttrDatasetKind);
        user_data = true;
        parsed(f.name, x.elements());
        return;
    }
    send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "The property \"", f.name.c_str(),
                 "\" could not be parsed, at the moment Korrapin can read User Data stored as a character vector "
                 "only  - rest cannot be mapped into native KR types.");
}

int32_t Table::dim_names(const Field &f) {
    const Value &x = f.value;
    if (x.empty()) return 0;
    if (x.cls != mxCELL) return 525;
    if (x.elements() < 1) return 526;
    std::vector<MatCellRef> names;
    // True for a 1 x 2 cell in a timetable, the form in which one name belongs to the row times
    // and the other to the variables. It also selects the set of error codes used below.
    const bool times_named = strcasecmp(r.class_name.c_str(), "timetable") == 0 && x.rows == 1 && x.columns == 2;
    if (cells(x, names, times_named ? 530 : 533) != 0) return times_named ? 530 : 533;
    std::string joined;
    bool named = false;
    for (const MatCellRef &c : names) {
        if (!cell_text(c, text)) return times_named ? 532 : 535;
        if (text.empty()) return times_named ? 531 : 534;
        // The 1 counts the separating comma, which keeps the joined text within 16384 bytes.
        if (joined.size() + text.size() + 1 > 16384) return times_named ? 218 : 219;
        if (!joined.empty()) joined += ',';
        joined += text;
        // The first name other than "variables" becomes the name of the time variable. From "Time"
        // and "Variables" the result is time_name "Time" and the attribute "Time,Variables".
        if (times_named && !named && strcasecmp(text.c_str(), "variables") != 0) {
            time_name = text;
            named = true;
        }
    }
    parsed(f.name, x.elements());
    attr_add_text(env, &env->transfer.dataset_attributes, "DIM NAMES", joined.c_str(), kAttrDatasetKind);
    return 0;
}

int32_t Table::units(const Field &f) {
    const Value &x = f.value;
    if (x.empty()) return 0;
    if (x.cls != mxCELL) return 536;
    if (x.rows < 1 || x.columns < 1) return 538;
    std::vector<MatCellRef> texts;
    if (cells(x, texts, 539) != 0) return 539;
    // The limit on x.columns matters when the cell array has several rows: no more texts are read
    // than it has columns.
    for (size_t k = 0; k < texts.size() && k < columns.size() && k < static_cast<size_t>(x.columns); ++k) {
        // An empty cell means that the variable has no unit.
        if (texts[k].array_class == 0) continue;
        if (!cell_text(texts[k], text)) return 540;
        if (!text.empty()) columns[k].units = text;
    }
    parsed(f.name, x.elements());
    return 0;
}

// ---- Row times -------------------------------------------------------------------------------

// The row times: a reference to a datetime object, its data one datetime per row, or to a
// duration object, its milliseconds since the start under "millis".
int32_t Table::row_times(const Value &x) {
    // A struct instead of a reference means that the times are described by a start and a step or
    // rate.
    if (x.cls == mxSTRUCT) return regular_times(x);
    if (x.cls != mxUINT32 || x.rows != 6 || x.columns != 1) return 743;
    Tag t;
    // Six uint32 words make 24 bytes, so words 0 to 4 can be read below without further length
    // tests.
    if (!read_tag(v, x.data, x.end, t) || t.type != miUINT32 || t.count != 24) return 744;
    if (v.u32(t.data) != kReferenceMark || v.u32(t.data + 4) != 2) return 666;
    if (v.u32(t.data + 8) != 1) return 668;
    if (v.u32(t.data + 12) != 1) return 667;
    const McosObject *o = object(v.u32(t.data + 16));
    if (o == nullptr) return 715;
    bool found = false;
    // Only existence is tested here: 713 means that the first property's cell is missing, 714 that
    // the object has no property at all.
    if (first_property(*o, found) == nullptr) return found ? 713 : 714;
    const bool duration = class_of(*o) == "duration";
    if (!duration && class_of(*o) != "datetime") return 668;

    // Runs for both classes; it returns at once for a duration, which has no format or time zone
    // to record here.
    if (int32_t code = time_attributes(*o); code != 0) return code;
    const McosCell *c = property(*o, duration ? "millis" : "data", found);
    if (!found) return 716;
    if (c == nullptr) return 719;
    const Value data = value_of(c);
    if (data.cls != mxDOUBLE) return 411;
    if (data.rows < 0 || data.columns != 1) return 741;
    Tag real;
    if (!read_tag(v, data.data, data.end, real)) return 669;
    // Tested before the width is used as a divisor.
    if (!numeric_type(real.type)) return 670;
    const uint32_t w = type_width(real.type);
    // Dividing the byte count instead of multiplying the rows avoids any overflow: 800 bytes of
    // 8-byte values hold 100 rows, and 101 fail.
    if (static_cast<uint64_t>(data.rows) > real.count / w) return 669;
    times.column.kind = duration ? MatColumn::kDuration : MatColumn::kDateTime;
    times.column.type = real.type;
    times.column.width = w;
    // An offset into the buffer, not a pointer; the times are not copied.
    times.column.start = real.data;
    times.count = data.rows;
    has_times = true;
    ++counted;
    // A row count stated earlier is kept. A numRows field handled later replaces this one.
    if (rows < 0) rows = data.rows;
    return 0;
}

// The display format and the time zone of the datetime object that gives the row times.
int32_t Table::time_attributes(const McosObject &o) {
    if (class_of(o) != "datetime") return 0;
    bool found = false;
    // The lookup in the if's initialiser sets found, which the condition then tests. A datetime
    // without this property passes quietly, while a property without its cell is an error.
    if (const McosCell *c = property(o, "fmt", found); found) {
        if (c == nullptr) return 717;
        const Value f = value_of(c);
        if (!f.empty()) {
            if (f.cls != mxCHAR) return 402;
            if (f.rows != 1) return 739;
            // Stored in the table as well as in the attribute, because emit() also writes it to
            // the time variable as its native format.
            if (!row_text(f, time_format)) return 514;
            attr_add_text(env, &env->transfer.dataset_attributes, "DATETIME FORMAT", time_format.c_str(),
                          kAttrDatasetKind);
            // The row count, 1 at this point, is reported as the number of elements, so the whole
            // text counts as one.
            parsed_text("fmt", f.rows, time_format);
        }
    }
    if (const McosCell *c = property(o, "tz", found); found) {
        if (c == nullptr) return 718;
        const Value z = value_of(c);
        if (!z.empty()) {
            if (z.cls != mxCHAR || z.rows != 1) return 415;
            if (!row_text(z, text)) return 522;
            attr_add_text(env, &env->transfer.dataset_attributes, "TIMEZONE", text.c_str(), kAttrDatasetKind);
            parsed_text("tz", z.rows, text);
        }
    }
    return 0;
}

// The object number of a reference (a 6 x 1 uint32 array: 0xDD000000, 2, 1, 1, the number and
// the class number); 0 for anything else.
uint32_t Table::reference_to(const Value &x) const {
    Tag t;
    if (x.cls != mxUINT32 || x.rows != 6 || x.columns != 1) return 0;
    // The length is checked before any word is read. All four leading words must match, and the
    // object number is word 4, at byte 16.
    if (!read_tag(v, x.data, x.end, t) || t.type != miUINT32 || t.count != 24) return 0;
    if (v.u32(t.data) != kReferenceMark || v.u32(t.data + 4) != 2 || v.u32(t.data + 8) != 1 || v.u32(t.data + 12) != 1)
        return 0;
    return v.u32(t.data + 16);
}

// A property holding one double (a calendar component left empty counts as 0).
bool Table::scalar_property(const McosObject &o, const char *name, double &out) {
    bool found = false;
    // An absent property becomes a Value with present false, so no separate null test is needed.
    const Value x = value_of(property(o, name, found));
    return x.present && x.cls == mxDOUBLE && x.elements() == 1 && scalar(x, out);
}

// Regular row times: MATLAB keeps a timetable made with a start time and a time step or a
// sample rate as a struct of origin (a datetime or duration object), stepSize (a duration, or a
// calendarDuration whose "components" struct holds months, days and millis), sampleRate and
// specifiedAsRate; the times are computed for each record.
int32_t Table::regular_times(const Value &x) {
    std::vector<Field> fields;
    if (int32_t code = struct_fields(x, fields); code != 0) return code;
    // These point into fields, which therefore must not change while they are in use.
    const Value *origin = nullptr, *step = nullptr, *rate = nullptr, *by_rate = nullptr;
    for (const Field &f : fields) {
        if (f.name == "origin") origin = &f.value;
        else if (f.name == "stepSize") step = &f.value;
        else if (f.name == "sampleRate") rate = &f.value;
        else if (f.name == "specifiedAsRate") by_rate = &f.value;
    }
    if (origin == nullptr) return 743;
    const McosObject *from = object(reference_to(*origin));
    if (from == nullptr) return 715;
    // Selects the property that holds the origin, "data" or "millis", and later the type of the
    // time variable.
    const bool dates = class_of(*from) == "datetime";
    if (!dates && class_of(*from) != "duration") return 668;
    if (int32_t code = time_attributes(*from); code != 0) return code;
    MatColumn &c = times.column;
    c.kind = MatColumn::kRegularTimes;
    c.times.dates = dates;
    if (!scalar_property(*from, dates ? "data" : "millis", c.times.origin)) return 719;
    double flag = 0;
    // The flag decides which of the two descriptions counts. Without it, or when it is 0, the step
    // is used even if a sample rate is present.
    if (by_rate != nullptr && is_numeric_class(by_rate->cls) && scalar(*by_rate, flag) && flag != 0) {
        double hertz = 0;
        // Written as !(hertz > 0) so that NaN is refused along with zero and negative rates; the
        // times are computed by dividing by this number. At a rate of 100, record 250 lies 2.5
        // seconds after the origin.
        if (rate == nullptr || !scalar(*rate, hertz) || !(hertz > 0) || !std::isfinite(hertz)) return 741;
        c.times.rate = hertz;
    } else {
        if (step == nullptr) return 743;
        const McosObject *by = object(reference_to(*step));
        if (by == nullptr) return 715;
        if (class_of(*by) == "duration") {
            if (!scalar_property(*by, "millis", c.times.step)) return 741;
        } else if (class_of(*by) == "calendarDuration" && dates) {
            bool found = false;
            const Value parts = value_of(property(*by, "components", found));
            if (!parts.present || parts.cls != mxSTRUCT || parts.elements() != 1) return 741;
            std::vector<Field> inner;
            if (int32_t code = struct_fields(parts, inner); code != 0) return code;
            for (const Field &f : inner) {
                // Picks the component that a field fills; other fields give null and are skipped.
                // Months and days are kept apart from the milliseconds because their length varies
                // with the date.
                double *to = f.name == "months" ? &c.times.months : f.name == "days" ? &c.times.days
                             : f.name == "millis"                 ? &c.times.step
                                                                  : nullptr;
                // An empty component keeps its initial value of 0.
                if (to == nullptr || f.value.empty()) continue;
                // One step for every row; a whole number of months and days.
                if (f.value.cls != mxDOUBLE || f.value.elements() != 1 || !scalar(f.value, *to) || !std::isfinite(*to))
                    return 741;
                // Months and days are stepped by the calendar and must be whole, so 1.5 months
                // fail. The millisecond part may have a fraction.
                if (to != &c.times.step && *to != std::trunc(*to)) return 741;
            }
        } else {
            return 668;
        }
    }
    // An infinite or NaN origin would spoil every computed time. Months and days were tested
    // above, and with a rate the step is still 0.
    if (!std::isfinite(c.times.origin) || !std::isfinite(c.times.step)) return 741;
    has_times = true;
    regular = true;
    // Unlike row_times(), this leaves rows alone, since nothing in this struct is read as a count.
    ++counted;
    return 0;
}

// ---- Columns ---------------------------------------------------------------------------------

int32_t Table::data_columns(const Value &x) {
    std::vector<Value> cells_of_data;
    if (int32_t code = elements(x, cells_of_data, 611); code != 0) return code;
    // Cells beyond the list are ignored. A variable without a cell ends up with no pieces, which
    // emit() reports as 604.
    for (size_t k = 0; k < cells_of_data.size() && k < columns.size(); ++k)
        if (int32_t code = column(k, cells_of_data[k]); code != 0) return code;
    return 0;
}

int32_t Table::column(size_t k, const Value &cell) {
    Column &col = columns[k];
    // Starts afresh, so reading the data a second time replaces the column instead of adding to
    // it.
    col.pieces.clear();
    col.keep = true;
    col.categories.clear();
    // Arrays that are not two-dimensional are refused here, so the code below can rely on rows and
    // columns being at least 0.
    if (cell.elements() < 0) return cell.cls == mxCELL || cell.cls == mxCHAR ? 613 : 622;
    if (cell.cls == mxCELL) {
        if (!cell.empty() && !cell.vector()) return 614;
        std::vector<MatCellRef> refs;
        if (cells(cell, refs, 616) != 0) return 616;
        // One cell that is not a one-row text disqualifies the whole column. Empty cells are
        // allowed and do not affect the width, which starts at 1 so that a column of empty texts
        // still has a positive width.
        bool text_cells = true;
        int32_t width = 1;
        for (const MatCellRef &c : refs) {
            if (c.array_class == 0) continue;
            if (c.array_class != mxCHAR || c.rows > 1 || !cell_text(c, text)) {
                text_cells = false;
                break;
            }
            width = std::max(width, text_width(text));
        }
        if (!text_cells) {
            send_message(env, kMsgErrors, "%s%s%s%s", "Error:\t", "Variable [", shown_name(k),
                         "] is not a single dimensional numeric array or character vector. Instead, it is a compound "
                         "object and this variable will be excluded from the transfer.");
            // Returning 0 with keep false drops this column and lets the remaining ones be read.
            col.keep = false;
            return 0;
        }
        Piece p;
        p.column.kind = MatColumn::kCells;
        p.column.type = miUTF16;
        // The references are moved rather than the texts: the texts were decoded above to measure
        // the width and are decoded again for each record.
        p.column.cells = std::move(refs);
        p.count = cell.elements();
        col.type = kTypeString;
        col.width = width;
        col.pieces.push_back(std::move(p));
        return 0;
    }
    if (cell.cls == mxCHAR) {
        Piece p;
        if (!cell.empty()) {
            Tag t;
            // The tag is looked at only when there are characters; an empty array skips the test
            // of its storage type.
            if (!read_tag(v, cell.data, cell.end, t) || (t.type != miUINT16 && t.type != miUTF16 && t.type != miUTF8 && t.type != miINT8))
                return 775;
        }
        if (char_matrix(env, s, v, cell.data, cell.end, cell.rows, cell.columns, p.column) != 0) return 774;
        col.type = kTypeString;
        col.width = measure_chars(env, s, d, p.column, v.data);
        // Each row of the matrix is one value, so a 20 x 8 matrix gives 20 texts.
        p.count = cell.rows;
        col.pieces.push_back(std::move(p));
        return 0;
    }
    // Must come before the numeric case: a reference is itself a uint32 array and would otherwise
    // be read as a column of six numbers. Data that do not begin with the two reference words fall
    // through to the numeric case.
    if (cell.cls == mxUINT32 && !cell.empty()) {
        Tag t;
        if (read_tag(v, cell.data, cell.end, t) && t.count >= 8 && v.u32(t.data) == kReferenceMark &&
            v.u32(t.data + 4) == 2) {
            // 24 bytes guarantee that word 4, the object number, can be read.
            if (t.count < 24 || v.u32(t.data + 8) != 1) return 624;
            if (v.u32(t.data + 12) != 1) return 623;
            return object_column(k, cell, v.u32(t.data + 16), col);
        }
    }
    if (!is_numeric_class(cell.cls)) {
        send_message(env, kMsgErrors, "%s%s%s%s%s%s", "Error:\t", "Variable [", shown_name(k), "] uses unsupported class \"",
                     class_name(cell.cls), "\" the transfer will be cancelled.");
        // A class that cannot be read ends the whole transfer, whereas a cell array of mixed
        // content drops just its own variable.
        return 1022;
    }
    return numeric_column(k, cell, col);
}

int32_t Table::numeric_column(size_t k, const Value &cell, Column &col) {
    const int64_t rows_here = cell.rows, cols = cell.columns, n = cell.elements();
    const bool complex = (cell.flags & kFlagComplex) != 0;
    Tag real, imag;
    if (!read_tag(v, cell.data, cell.end, real)) return 635;
    if (!numeric_type(real.type)) return 636;
    const uint32_t w = type_width(real.type);
    // Ensures that all values are present in the buffer, so each piece made below lies inside it.
    if (static_cast<uint64_t>(n) > real.count / w) return 635;
    // Without rows the data bound no column count: a few thousand empty columns at most.
    if (rows_here == 0 && cols > 4096) return 635;
    // Rows of no values (n x 0) make no variable.
    if (cols == 0) {
        col.keep = false;
        return 0;
    }
    // The imaginary part follows the real part as a second subelement. It must have the same type,
    // since its pieces are given the type and width of the real part.
    if (complex && (!read_tag(v, real.next, cell.end, imag) || imag.type != real.type ||
                    static_cast<uint64_t>(n) > imag.count / w))
        return 635;
    const std::string name = shown_name(k);
    const std::string cls = class_name(cell.cls);
    // The summary is for true matrices. A 1 x 3 array counts as a vector and gets no summary, yet
    // it is still split below into three variables of one value each.
    if (!cell.vector() && n > 0) {
        const std::string shape = std::to_string(rows_here) + " x " + std::to_string(cols) + " " + cls;
        if (complex)
            send_message(env, kMsgWarnings, "%s%s%s%s%s%s%lld%s", "Warning:", "Variable [", name.c_str(),
                         "] is not a single dimensional array of numeric values. Instead, it is ", shape.c_str(),
                         " array of complex numbers. The original variable will be replaced by ",
                         static_cast<long long>(2 * cols), " new variables.");
        else
            send_message(env, kMsgWarnings, "%s%s%s%s%s%s%lld%s", "Warning:", "Variable [", name.c_str(),
                         "] is not a single dimensional array of numeric values. Instead, it is ", shape.c_str(),
                         " array. The original variable will be replaced by ", static_cast<long long>(cols),
                         " new variables.");
    }
    // The type follows the stored element type, not the class of the array.
    col.type = kind_of(real.type);
    col.width = static_cast<int32_t>(w);
    // Adds one variable that starts at the given offset. The pieces of a column share its type,
    // width and row count and differ in start and suffix.
    const auto piece = [&](size_t at, std::string suffix) {
        Piece p;
        p.column.kind = MatColumn::kNumeric;
        p.column.type = real.type;
        p.column.width = w;
        p.column.start = at;
        p.suffix = std::move(suffix);
        p.count = rows_here;
        col.pieces.push_back(std::move(p));
    };
    const auto at = [&](const Tag &t, int64_t j) {
        // MATLAB stores matrices column by column, so column j begins j x rows values in. With 100
        // rows of 8-byte values, column 2 starts 1600 bytes after the first value. The factors are
        // widened before multiplying.
        return t.data + static_cast<size_t>(j) * static_cast<size_t>(rows_here) * w;
    };
    if (complex) {
        for (int64_t j = 0; j < std::max<int64_t>(cols, 1); ++j) {
            for (const char part : {'r', 'i'}) {
                // Matrix columns count from 0, so a complex column x gives x_0r and x_0i, and a
                // second matrix column x_1r and x_1i.
                const std::string suffix = "_" + std::to_string(j) + part;
                piece(at(part == 'r' ? real : imag, j), suffix);
                send_message(env, kMsgWarnings, "%s%s%s%s%s%s", "Warning:", "New variable [", (name + suffix).c_str(),
                             "] has been created as a result of splitting the original complex variable [",
                             name.c_str(),
                             "] into 2 new variables presenting real (ri) and imaginary (pi) parts.");
            }
        }
        return 0;
    }
    // A single column keeps the variable's own name without a suffix.
    if (cols < 2) {
        piece(real.data, "");
        return 0;
    }
    for (int64_t j = 0; j < cols; ++j) {
        // For a real matrix x with two columns the new variables are x_0p and x_1p.
        const std::string suffix = "_" + std::to_string(j) + "p";
        piece(at(real, j), suffix);
        send_message(env, kMsgWarnings, "%s%s%s%s%s%s%lld%s", "Warning:", "New variable [", (name + suffix).c_str(),
                     "] has been created as a result of splitting the original multidimensional variable [",
                     name.c_str(), "] into ", static_cast<long long>(cols), " new variables.");
    }
    return 0;
}

// A column that refers to a categorical, datetime or string object.
int32_t Table::object_column(size_t k, const Value &, uint32_t number, Column &col) {
    const McosObject *o = object(number);
    if (o == nullptr) return 1023;
    const std::string &cls = class_of(*o);
    bool found = false;
    // Class names are matched by a part of the name, so this test and the ones below are tried in
    // order and the first match decides.
    if (contains_nocase(cls, "categorical") || contains_nocase(cls, "nominal")) {
        const Value names = value_of(property(*o, "categoryNames", found));
        if (!names.present || !(names.vector() || names.empty())) return 625;
        if (names.cls != mxCELL && !names.empty()) return 626;
        std::vector<MatCellRef> refs;
        if (cells(names, refs, 627) != 0) return 627;
        for (const MatCellRef &c : refs) {
            // Each category needs a name, because the labels are matched to codes by position and
            // a gap cannot be skipped.
            if (c.array_class == 0) return 776;
            if (!cell_text(c, text)) return 628;
            if (text.empty()) return 776;
            col.categories.push_back(text);
        }
        const McosCell *codes_cell = property(*o, "codes", found);
        if (!found) return 630;
        if (codes_cell == nullptr) return 631;
        const Value codes = value_of(codes_cell);
        if (!codes.vector() && !codes.empty()) return 632;
        if (codes.cls != mxCHAR && !is_numeric_class(codes.cls) && !codes.empty()) return 633;
        Piece p;
        p.column.kind = MatColumn::kCodes;
        // A default for a column without codes; the stored type replaces it below when there are
        // any.
        p.column.type = miUINT8;
        p.column.width = 1;
        // Passed on so that the record reader can tell a code that has a name from one that has
        // none.
        p.column.categories = col.categories.size();
        p.count = std::max<int64_t>(codes.elements(), 0);
        if (p.count > 0) {
            Tag t;
            if (!read_tag(v, codes.data, codes.end, t) || !numeric_type(t.type)) return 634;
            p.column.type = t.type;
            p.column.width = type_width(t.type);
            if (static_cast<uint64_t>(p.count) > t.count / p.column.width) return 634;
            p.column.start = t.data;
            // Code 0 is MATLAB's undefined; a code past the names names nothing.
            for (int64_t i = 0; i < p.count; ++i) {
                bool missing = false;
                const double code = number_at(v.data + t.data + static_cast<size_t>(i) * p.column.width, t.type,
                                              s.swap, missing);
                if (!missing && code > static_cast<double>(col.categories.size())) {
                    send_message(env, kMsgWarnings, "%s%s%s%s%lld%s", "Warning:", "Variable [", shown_name(k),
                                 "] holds category codes above its ", static_cast<long long>(col.categories.size()),
                                 " categories; those values are missing.");
                    // One warning per variable is enough, and the codes in the buffer stay as they
                    // are.
                    break;
                }
            }
        }
        // The variable holds the codes themselves as numbers; set_value_labels() in emit()
        // attaches the names.
        col.type = kind_of(p.column.type);
        col.width = static_cast<int32_t>(p.column.width);
        col.pieces.push_back(std::move(p));
        return 0;
    }
    // A duration holds milliseconds under "millis"; it reads as seconds.
    const bool duration = cls == "duration";
    // duration needs an exact class name, so calendarDuration is not caught here and reaches its
    // own case below.
    if (duration || contains_nocase(cls, "datetime")) {
        const McosCell *c = property(*o, duration ? "millis" : "data", found);
        if (!found) c = first_property(*o, found);
        const Value data = value_of(c);
        // Also covers an object in which neither the named property nor a first one gave a cell,
        // since value_of() then leaves present false.
        if (!data.present || !(data.vector() || data.empty())) return 625;
        if (data.cls != mxDOUBLE && !data.empty()) return 626;
        Piece p;
        p.column.kind = duration ? MatColumn::kDuration : MatColumn::kDateTime;
        // An empty column keeps this type and width, as there is no subelement to take them from.
        p.column.type = miDOUBLE;
        p.column.width = 8;
        p.count = std::max<int64_t>(data.elements(), 0);
        if (p.count > 0) {
            Tag real;
            if (!read_tag(v, data.data, data.end, real) || !numeric_type(real.type)) return 626;
            p.column.type = real.type;
            p.column.width = type_width(real.type);
            if (static_cast<uint64_t>(p.count) > real.count / p.column.width) return 626;
            p.column.start = real.data;
        }
        col.type = duration ? kTypeDouble : kTypeDateTime;
        col.width = duration ? kDurationWidth : kDateTimeWidth;
        col.pieces.push_back(std::move(p));
        return 0;
    }
    if (contains_nocase(cls, "string")) {
        // The strings are packed into one uint64 array: four leading words, with the row and
        // column counts in words 2 and 3, then one length per row, then all texts as UTF-16 in row
        // order.
        const McosCell *c = property(*o, "any", found);
        if (!found) c = first_property(*o, found);
        if (!found) return 1002;
        if (c == nullptr) return 1012;
        const Value x = value_of(c);
        if (x.cls != mxUINT64) return 1011;
        Tag t;
        if (!read_tag(v, x.data, x.end, t) || t.type != miUINT64) return 1009;
        if (t.count == 0) return 1008;
        const uint64_t words = t.count / 8;
        if (words < 4) return 1008;
        if (v.u64(t.data) != 1) return 1007;
        if (v.u64(t.data + 8) != 2) return 1006;
        const uint64_t rows_here = v.u64(t.data + 16), cols = v.u64(t.data + 24);
        if (cols > 1) {
            send_message(env, kMsgErrors, "%s%s%s%s%llu%s%llu%s", "Error:\t", "Variable [", shown_name(k), "] is ",
                         static_cast<unsigned long long>(rows_here), "x", static_cast<unsigned long long>(cols),
                         " string array and cannot be presented as a signle variable.");
            return 1026;
        }
        if (rows_here == 0 || cols == 0) return 1005;
        // Makes sure that every length word lies inside the data before the list is reserved and
        // the lengths are read.
        if (rows_here > INT32_MAX || rows_here > words - 4) return 1008;
        Piece p;
        p.column.kind = MatColumn::kStrings;
        // The texts begin after the 4 leading words and the lengths: for 3 rows that is 32 + 24 =
        // 56 bytes into the data.
        size_t at = t.data + 32 + static_cast<size_t>(rows_here) * 8;
        const size_t stop = t.end();
        int32_t width = 1;
        p.column.strings.reserve(static_cast<size_t>(rows_here));
        for (uint64_t i = 0; i < rows_here; ++i) {
            const uint64_t length = v.u64(t.data + 32 + static_cast<size_t>(i) * 8);
            p.column.strings.emplace_back(at, length);
            // A missing string has no characters, so the position does not move. With lengths of
            // 3, missing and 2, the texts lie at bytes 56, 62 and 62.
            if (length == UINT64_MAX) continue;
            // Comparing with half of the remaining bytes avoids doubling a length that could
            // overflow. The min() keeps the subtraction from wrapping.
            if (length > (stop - std::min(at, stop)) / 2) return 1008;
            // Decoded here just to measure the width; what is kept is the offset and the length.
            decode_text(env, s, miUTF16, v.data + at, static_cast<size_t>(length) * 2, text);
            width = std::max(width, text_width(text));
            at += static_cast<size_t>(length) * 2;
        }
        p.count = static_cast<int64_t>(rows_here);
        col.type = kTypeString;
        col.width = width;
        col.pieces.push_back(std::move(p));
        return 0;
    }
    if (cls == "calendarDuration") {
        // Months, days and a time each: no one number holds a calendar duration (a month has no
        // fixed length), so the column is left out and the table's other columns read.
        send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "Variable [", shown_name(k),
                     "] is a calendarDuration array (months, days and a time), which no variable can hold; this "
                     "variable will be excluded from the transfer.");
        col.keep = false;
        return 0;
    }
    send_message(env, kMsgErrors, "%s%s%s%s%s%s", "Error:\t", "Variable [", shown_name(k), "] uses unsupported class \"",
                 cls.c_str(), "\" the transfer will be cancelled.");
    return 1022;
}

// ---- The variables ---------------------------------------------------------------------------

void set_value_labels(Environment *env, Variable *var, const std::vector<std::string> &names) {
    // The limit comes from label_count, which is a 16-bit field; names past 65535 get no label.
    const size_t n = std::min<size_t>(names.size(), UINT16_MAX);
    if (n == 0) return;
    auto *labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * n, 1, 0));
    for (size_t i = 0; i < n; ++i) {
        // Codes count from 1, so names[0] labels the value 1.
        labels[i].value = static_cast<double>(i + 1);
        labels[i].label = mem_strdup(env, names[i].c_str());
        labels[i].label_length = static_cast<int32_t>(names[i].size());
    }
    var->labels = labels;
    var->label_count = static_cast<uint16_t>(n);
    // Uses the variable's name, so the variable must have been added and named before this call.
    var->label_set_name = intern_name(env, var->name);
    env->transfer.value_labels_present = 1;
}

// The length comes from utf8_fit_bytes() rather than from kVarNameMax directly, so a shortened
// name can be a little below the limit.
std::string fit_name(const std::string &name) {
    if (name.size() <= kVarNameMax) return name;
    return name.substr(0, static_cast<size_t>(utf8_fit_bytes(name.c_str(), kVarNameMax)));
}

// Adds the variables in their final order, row names first, then row times, then the data
// variables, and checks each against the final number of rows. Columns are moved out of the table
// here, so it can run only once.
int32_t Table::emit() {
    TransferState &t = env->transfer;
    if (rows < 0) rows = 0;
    // Handed to each add_variable() call; if it is still null at the end, no variable was added.
    Variable *last = nullptr;
    if (has_rownames) {
        std::vector<MatCellRef> refs;
        if (cells(rownames, refs, 253) != 0) return 253;
        int32_t width = 1;
        for (const MatCellRef &c : refs) {
            if (!cell_text(c, text)) return 253;
            width = std::max(width, text_width(text));
        }
        // More row names than rows are accepted, fewer are not.
        if (static_cast<int64_t>(refs.size()) < rows) return 253;
        MatColumn c;
        c.kind = MatColumn::kCells;
        c.type = miUTF16;
        c.cells = std::move(refs);
        add_variable(env, d, last, "rownames", kTypeString, width, std::move(c));
    }
    if (has_times) {
        // Computed times exist for any record, so their count is simply made equal to the rows and
        // the test below passes.
        if (regular) times.count = rows;
        if (times.count < rows) return 669;
        // Worked out before the column is moved into the dictionary by the next statement. Regular
        // times count as durations when their origin is not a datetime.
        const bool duration = times.column.kind == MatColumn::kDuration ||
                              (times.column.kind == MatColumn::kRegularTimes && !times.column.times.dates);
        Variable *var = add_variable(env, d, last, fit_name(time_name), duration ? kTypeDouble : kTypeDateTime,
                                     duration ? kDurationWidth : kDateTimeWidth, std::move(times.column));
        if (!duration && !time_format.empty()) {
            // Limits the copy to kNativeFormatMax bytes; the terminating zero goes after them, so
            // the field needs room for one byte more.
            const size_t n = static_cast<size_t>(utf8_fit_bytes(time_format.c_str(), kNativeFormatMax));
            std::memcpy(var->native_format, time_format.data(), n);
            var->native_format[n] = '\0';
        }
    }
    for (size_t k = 0; k < columns.size(); ++k) {
        Column &col = columns[k];
        // Tested before the check for pieces, because a dropped column has none and is not an
        // error.
        if (!col.keep) continue;
        if (col.pieces.empty()) return 604;  // a variable without its data
        // The number is the position in the table, counting dropped columns: an unnamed third
        // variable is Var3 even if the second was left out.
        const std::string base = col.name.empty() ? "Var" + std::to_string(k + 1) : col.name;
        for (Piece &p : col.pieces) {
            // A record reads one value from every column, so a column shorter than the dataset
            // would be read past its end.
            if (p.count < rows) return 635;
            Variable *var = add_variable(env, d, last, fit_name(base + p.suffix), col.type, col.width,
                                         std::move(p.column));
            // The label, value labels and units go to every piece, so the variables split from one
            // matrix share them, each with its own copy of the label.
            if (!col.label.empty()) {
                var->label = mem_strdup(env, col.label.c_str());
                var->label_length = static_cast<uint32_t>(col.label.size());
            }
            set_value_labels(env, var, col.categories);
            if (!col.units.empty()) {
                attr_add_text(env, &var->extended_attributes, "UNITS", col.units.c_str(), kAttrVariableKind);
                // The count has to follow each unit text added to a variable.
                ++t.variable_attribute_count;
            }
        }
    }
    if (last == nullptr) {
        // A table without variables (an empty table) is a dataset without variables; one whose
        // every variable was left out is nothing that can be read.
        if (!columns.empty()) {
            send_message(env, kMsgErrors, "%s%s", "Error:\t",
                         "None of the table's variables can be read; the transfer will be canceled.");
            return 779;
        }
    }
    // Set last, after every column has been checked against it.
    d.rows = rows;
    return 0;
}

}  // namespace

int32_t mat_table_dictionary(Environment *env, MatlabInputState &s, MatDictionary &d, const McosPropertyRecord &r,
                             const View &v) {
    Table table(env, s, d, v, r);
    // The two flags differ on purpose of use: a class name that merely contains "timetable"
    // postpones the list and takes the row times into account, but the numVars field is accepted
    // only for the exact name.
    table.timetable = contains_nocase(r.class_name, "timetable");
    table.timetable_exact = r.class_name == "timetable";
    send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "Parsing ", r.class_name.c_str(), " object");
    if (int32_t code = table.object_slots(); code != 0) return code;
    // Reached by a timetable without a property struct, since kinds() builds the list in the other
    // cases. The size is again the count without the row times.
    if (!table.list_built) table.build_list(std::max<int64_t>(table.counted - (table.has_times ? 1 : 0), 0));
    return table.emit();
}

}  // namespace kr
