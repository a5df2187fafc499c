// MAT arrays as datasets. A numeric, character or cell matrix gives one variable per column (a
// character matrix one text variable) and one record per row; a categorical object its codes and
// their names, a datetime object one datetime per column, a string array one text per column. A
// Level 4 file is one full numeric matrix.
//
// The open step holds every member's element bytes in memory, so the dictionary measures where
// each variable's values lie (and that they lie inside their element) and the records only read.
#include "formats/matlab_r/mat_read.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "formats/matlab_r/mat_table.h"
#include "platform/dates.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {

using namespace mat;

namespace {

// Longest text width in bytes that a variable is given. text_width clamps to it, so a longer text
// is measured as 32767 and later cut by store_text.
constexpr int32_t kWidthMax = 32767;
// Days from 1899-12-30, day 0 of the dates given out, to 1970-01-01, where the millisecond counts
// in the file start. A stored 0 thus becomes 25569.
constexpr double kDaysTo1970 = 25569.0;

namespace rc {
// Codes the dictionary functions return, where 0 means success. mat_read_dict passes a nonzero one
// to report_module_error. kNoColumns also makes level5_dictionary send a message that names the
// matrix.
constexpr int32_t kNoState = 250;
constexpr int32_t kNoSelection = 746;
constexpr int32_t kNoEntry = 515;
constexpr int32_t kNoColumns = 520;
constexpr int32_t kCell = 517;
constexpr int32_t kWidth = 518;
constexpr int32_t kCellTypes = 1015;
constexpr int32_t kObject = 58;
}  // namespace rc

// The unchecked cast holds because both dictionary functions store a MatDictionary here, and they
// do so as one of their last steps. Null therefore means that no dictionary was completed since
// the last reset, and the record readers test for it.
MatDictionary *dictionary_of(MatlabInputState &s) { return static_cast<MatDictionary *>(s.dictionary.get()); }

}  // namespace

namespace mat::dict {

// ---- Values ---------------------------------------------------------------------------------

// The storage kind that holds every value of a data type.
uint16_t kind_of(uint32_t type) {
    // An unsigned type takes a wider kind than the signed type of its size: miUINT8 reaches 255
    // and so shares kTypeInt with miINT16. miUINT32 and the 64-bit integers fall through to
    // double, where large 64-bit values can lose digits; check_int64 warns of that for plain
    // matrices.
    switch (type) {
        case miINT8: return kTypeByte;
        case miUINT8: case miINT16: return kTypeInt;
        case miUINT16: case miINT32: return kTypeLong;
        case miSINGLE: return kTypeFloat;
        default: return kTypeDouble;
    }
}

// The UTF types lie above miUINT64 and are refused although they have a width. The gaps in the
// numbering have width 0 and are refused too. A true result therefore also tells the caller that
// it may divide a byte count by type_width.
bool numeric_type(uint32_t type) { return type >= miINT8 && type <= miUINT64 && type_width(type) != 0 && type != 8; }

// Element p of a data type as a double; NaN is missing.
double number_at(const uint8_t *p, uint32_t type, int32_t swap, bool &missing) {
    // No bounds are known here, so the caller must have checked that type_width(type) bytes lie at
    // p. Integers come out as not missing whatever their value; a NaN in the two floating types
    // sets the flag, while infinities pass through as values.
    missing = false;
    double v = 0;
    switch (type) {
        case miINT8: v = static_cast<int8_t>(p[0]); break;
        case miUINT8: v = p[0]; break;
        case miINT16: v = get_i16(p, swap); break;
        case miUINT16: v = static_cast<uint16_t>(get_i16(p, swap)); break;
        case miINT32: v = get_i32(p, swap); break;
        case miUINT32: v = static_cast<uint32_t>(get_i32(p, swap)); break;
        case miSINGLE: v = get_f32(p, swap); break;
        case miDOUBLE: v = get_f64(p, swap); break;
        case miINT64: v = static_cast<double>(get_i64(p, swap)); break;
        case miUINT64: v = static_cast<double>(static_cast<uint64_t>(get_i64(p, swap))); break;
        default: missing = true; return 0;
    }
    if (std::isnan(v)) missing = true;
    return v;
}

// One warning per 64-bit column that holds a value a double does not hold exactly.
void check_int64(Environment *env, const Variable *v, const uint8_t *p, uint32_t type, int64_t n, int32_t swap) {
    if (type != miINT64 && type != miUINT64) return;
    for (int64_t i = 0; i < n; ++i, p += 8) {
        const uint64_t bits = static_cast<uint64_t>(get_i64(p, swap));
        // A value is exact when it survives the trip to double and back. 9007199254740993 (2 to
        // the 53rd plus 1) comes back as 9007199254740992 and so triggers the warning.
        const bool exact = type == miINT64 ? static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(bits))) ==
                                                     static_cast<int64_t>(bits) &&
                                                 static_cast<int64_t>(bits) != INT64_MAX
                                           : (bits < (uint64_t{1} << 63) &&
                                              static_cast<uint64_t>(static_cast<double>(bits)) == bits);
        if (!exact) {
            send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "Variable [", v->name,
                         "] holds 64-bit integers that are rounded to the nearest double");
            return;
        }
    }
}

// Days since 1899-12-30 from a linear day count: before that day the fraction counts forward
// from the day's midnight (-1.25 is 1899-12-29 06:00).
double date_value(double days) {
    // A linear -0.75 has day -1 and fraction 0.25, which gives -1 - 0.25 = -1.25. Days from 0 on
    // and whole days need no change, since both countings agree there.
    const double day = std::floor(days);
    const double fraction = days - day;
    return day >= 0 || fraction == 0 ? days : day - fraction;
}

// Row r of regular row times; false when it has no calendar date.
static bool regular_time(const MatColumn &c, int64_t r, double &out) {
    // The origin and the step are in milliseconds. A positive rate, in rows per second, takes the
    // place of the step: at rate 4, row 3 lies 3 * 1000 / 4 = 750 ms after the origin. Each row is
    // computed from the origin and not from the row before, so rounding does not add up.
    const auto &t = c.times;
    const double n = static_cast<double>(r);
    const double ms = t.rate > 0 ? t.origin + n * 1000.0 / t.rate : t.origin + n * t.step;
    if (!t.dates) {
        // Without dates the row time is a duration, given in seconds: 1500 ms becomes 1.5.
        out = ms / 1000.0;
        return std::isfinite(out);
    }
    if (t.months == 0 && t.days == 0) {
        out = date_value(ms / 86400000.0 + kDaysTo1970);
        return std::isfinite(out);
    }
    // Calendar steps: the months and days move the origin's date, the milliseconds its time.
    const double day = std::floor(t.origin / 86400000.0);
    const double months = n * t.months, days = n * t.days;
    // These limits come before the narrowing casts below. 130000 months and 4e6 days are both
    // somewhat under 11000 years, so larger steps are turned away here instead of overflowing an
    // int32_t.
    if (!std::isfinite(day) || std::fabs(day) > 4e6 || std::fabs(months) > 130000 || std::fabs(days) > 4e6) return false;
    // The origin's day is counted from 1970, moved to the 1899-12-30 count by kDaysTo1970 and then
    // to the library's day numbers by kEpochDayNumber. The whole move for row r is made in one
    // call from the origin, so an adjustment at the end of a short month is not carried into later
    // rows.
    const DayNumber moved = date_add_to_day(static_cast<DayNumber>(day + kDaysTo1970) + kEpochDayNumber, 0,
                                            static_cast<int32_t>(months), 0, static_cast<int32_t>(days));
    if (moved < 0) return false;
    // The time of day is what remains of the origin after its whole days, plus r fixed steps. It
    // is passed in milliseconds, hence the 86400000 units per day as the last argument.
    out = date_value_from_day_time(static_cast<double>(moved - kEpochDayNumber), t.origin - day * 86400000.0 + n * t.step,
                                   86400000.0);
    return std::isfinite(out);
}

// ---- Variables ------------------------------------------------------------------------------

Variable *add_variable(Environment *env, MatDictionary &d, Variable *&last, const std::string &name, uint16_t type,
                       int32_t width, MatColumn column) {
    // Appends the variable and its column together, which keeps the rule both record readers
    // depend on: the k-th variable of the list is described by d.columns[k]. Adding to one without
    // the other would shift the values of the variables after it. `last` starts as null in each
    // builder and is moved on here.
    Variable *v = var_list_append(env, last);
    last = v;
    v->selected = 1;
    v->type = type;
    v->decimals = kDecimalsNone;
    v->print_width = width;
    v->input_width = static_cast<uint32_t>(width);
    // The type is read before the column is moved into d.columns. Callers that need the column
    // afterwards have to use d.columns.back(), as plain_numeric does.
    v->native_type = static_cast<uint16_t>(column.type);
    var_set_name(env, v, name.c_str(), name.size());
    d.columns.push_back(std::move(column));
    return v;
}

// Counts bytes and not characters, since store_text cuts by bytes: a two-byte UTF-8 letter counts
// 2. An empty text still gets width 1.
int32_t text_width(const std::string &s) { return std::clamp(static_cast<int32_t>(s.size()), 1, kWidthMax); }

// The Level 5 builders here count from 0 (col0, col1), while level4_dictionary passes k + 1 and so
// starts at col1.
std::string col_name(int64_t i) { return "col" + std::to_string(i); }

// A text of v (the k-th variable) held a character 0 with more behind it: the texts of the
// library end at a zero byte, so the rest is lost. Said once per variable, with the first record.
void report_zero_cut(Environment *env, MatDictionary &d, const Variable *v, size_t k) {
    if (k < d.zero_cut_reported.size() && d.zero_cut_reported[k] != 0) return;
    // The flags grow on demand and belong to the dictionary, so a second pass over the records
    // does not repeat the warning. mat_read_v5_record has already advanced d.record at this point,
    // which makes it the 1-based number of the current record.
    if (k >= d.zero_cut_reported.size()) d.zero_cut_reported.resize(k + 1, 0);
    d.zero_cut_reported[k] = 1;
    send_message(env, kMsgWarnings,
                 "Warning:Texts of the variable %s hold a character 0 with more characters behind it; they are cut "
                 "at it (the first in record %d).",
                 static_cast<const char *>(v->name), static_cast<int>(d.record));
}

// The text of row r of a character matrix, gathered column-major, in `out`; false when a
// character 0 makes it missing.
bool char_row(Environment *env, MatlabInputState &s, MatDictionary &d, const MatColumn &c, const uint8_t *buffer,
              int64_t r, std::string &out) {
    out.clear();
    // A row of no characters is an empty text and not a missing one. The test also keeps char_row
    // away from c.text, which char_matrix leaves unset for an empty matrix.
    if (c.columns == 0) return true;
    const int64_t rows = c.rows;
    // Filled by char_matrix when the UTF-8 bytes outnumber the elements, so that byte positions no
    // longer follow from element positions. Element (r, k) lies at r + k * rows: in a 2 x 3 matrix
    // with rows abc and def, stored as a d b e c f, row 1 takes elements 1, 3 and 5.
    if (!c.points.empty()) {
        for (int64_t k = 0; k < c.columns; ++k) {
            const uint32_t u = c.points[static_cast<size_t>(r + k * rows)];
            if (u == 0) return false;
            utf8_append_char(out, u);
        }
        return true;
    }
    // The row's elements are gathered as raw bytes first and decoded together afterwards. The two
    // halves of a UTF-16 surrogate pair sit in neighbouring columns, so they are apart in the file
    // and could not be decoded one by one.
    std::vector<uint8_t> &bytes = d.bytes;
    bytes.clear();
    for (int64_t k = 0; k < c.columns; ++k) {
        const uint8_t *p = buffer + c.text + static_cast<size_t>(r + k * rows) * c.width;
        bool zero = true;
        for (uint32_t i = 0; i < c.width; ++i) zero = zero && p[i] == 0;
        if (zero) return false;
        bytes.insert(bytes.end(), p, p + c.width);
    }
    // Two-byte and four-byte elements are read as UTF-16 and UTF-32 even when the file calls them
    // plain integers. One-byte elements count as UTF-8 only when the tag says so, and go to
    // decode_text as miUINT8 otherwise.
    const uint32_t type = c.width == 2 ? miUTF16 : c.width == 4 ? miUTF32 : c.type == miUTF8 ? miUTF8 : miUINT8;
    decode_text(env, s, type, bytes.data(), bytes.size(), out);
    return true;
}

// The characters of a character matrix: one text variable, its width the longest row.
int32_t char_matrix(Environment *env, MatlabInputState &s, const View &v, size_t data, size_t end,
                    int32_t rows, int32_t columns, MatColumn &c) {
    // Fills the column with offsets into the view and not with pointers, so char_row must be given
    // the same buffer again. On success the bytes char_row will touch are known to lie inside the
    // element, and the row loop needs no checks of its own.
    c.kind = MatColumn::kChars;
    c.rows = rows;
    c.columns = columns;
    const int64_t n = int64_t{rows} * columns;
    if (n == 0) {
        c.width = 1;
        return 0;
    }
    Tag t;
    if (!read_tag(v, data, end, t)) return 317;
    c.type = t.type;
    c.text = t.data;
    const uint64_t bytes = t.count;
    switch (t.type) {
        case miUTF8:
            // More bytes than elements means that some characters take several bytes. A 1 x 1
            // matrix with a two-byte letter has n = 1 and count 2. With equal counts, one byte per
            // element can be read in place like the other one-byte types.
            if (bytes > static_cast<uint64_t>(n)) {
                // One character per element, stored in more bytes: decode, then gather.
                std::string all;
                decode_text(env, s, miUTF8, v.data + t.data, t.count, all);
                for (size_t i = 0; i < all.size();) {
                    int count = static_cast<int>(all.size() - i);
                    const int32_t cp = utf8_decode_char(all.c_str() + i, &count);
                    c.points.push_back(cp > 0 ? static_cast<uint32_t>(cp) : 0xFFFD);
                    // Moves on by at least one byte even if the decoder reports none, so the loop
                    // ends on malformed input.
                    i += static_cast<size_t>(std::max(count, 1));
                }
                // Makes the list exactly n long, so that r + k * rows is a valid index in
                // char_row. Missing characters are filled with 0, which char_row turns into a
                // missing row.
                c.points.resize(static_cast<size_t>(n), 0);
                c.width = 1;
                return 0;
            }
            [[fallthrough]];
        case miINT8:
        case miUINT8: c.width = 1; break;
        case miINT16:
        case miUINT16:
        case miUTF16: c.width = 2; break;
        case miUTF32: c.width = 4; break;
        default: return 1018;
    }
    if (bytes < static_cast<uint64_t>(n) * c.width) return c.width == 2 ? 1019 : c.width == 1 ? 1020 : 1018;
    return 0;
}

// Decodes each row once, just to find the longest, with d.text as a scratch buffer. Rows that
// char_row calls missing do not count. mat_read_v5_record decodes the rows again with the same
// function, so a row is cut only when it is longer than kWidthMax.
int32_t measure_chars(Environment *env, MatlabInputState &s, MatDictionary &d, const MatColumn &c,
                      const uint8_t *buffer) {
    int32_t width = 1;
    if (c.columns == 0) return width;  // rows of no characters, however many: nothing to measure
    for (int64_t r = 0; r < c.rows; ++r)
        if (char_row(env, s, d, c, buffer, r, d.text)) width = std::max(width, text_width(d.text));
    return width;
}

// The cells of a cell array, column-major; every cell whole inside the array.
int32_t read_cells(Environment *env, MatlabInputState &s, const View &v, size_t data, size_t end, int64_t n,
                   std::vector<MatCellRef> &out) {
    // A cell takes at least the 8 bytes of its tag, so 80 bytes can hold no more than 10 cells.
    // The test stands before the reserve, where a damaged dimension could otherwise ask for a huge
    // allocation; the min keeps the subtraction from wrapping.
    if (n < 0 || static_cast<uint64_t>(n) > (end - std::min(data, end)) / 8) return rc::kCell;
    out.reserve(static_cast<size_t>(n));
    size_t p = data;
    for (int64_t i = 0; i < n; ++i) {
        Tag t;
        ArrayHeader h;
        if (!read_tag(v, p, end, t) || read_array_header(env, s, v, p, end, h, rc::kCell, rc::kCell) != 0)
            return rc::kCell;
        MatCellRef c;
        c.array_class = h.array_class;
        c.rows = h.rows;
        c.columns = h.columns;
        Tag d;
        if (h.elements > 0 && read_tag(v, h.data, h.end, d)) {
            c.type = d.type;
            c.data = d.data;
            c.count = d.count;
        }
        // Class 0 marks a cell that holds nothing, whatever class the file gives it, so '' and []
        // look alike to later code. plain_cells skips such cells when it settles a column's type,
        // and the record reader makes them missing.
        if (h.elements == 0 || (h.array_class != mxCHAR && !is_numeric_class(h.array_class) && h.array_class != 0)) {
            c.array_class = h.elements == 0 ? 0 : h.array_class;
        }
        out.push_back(c);
        // Steps by the tag's `next`, which includes the padding; the array header's end need not
        // be where the following cell begins.
        p = t.next;
    }
    return 0;
}

bool cell_is_text(const MatCellRef &c) { return c.array_class == mxCHAR; }

}  // namespace mat::dict

namespace {

using namespace mat::dict;

// Columns of an array without rows hold nothing: their count is bounded by the element's size.
bool too_many_columns(const MatlabObjectEntry &e) {
    // An array of 0 rows and N columns passes the size checks on its values, as it needs none, and
    // a damaged N could then create billions of variables. The 4096 extra lets ordinary empty
    // arrays through even when their element has hardly any bytes.
    return static_cast<uint64_t>(e.columns) > static_cast<uint64_t>(e.end - std::min(e.data, e.end)) + 4096;
}

// Makes one variable per matrix column, or two when the matrix is complex. Nothing is copied: a
// column keeps the offset of its first value. A matrix without columns is refused, while one with
// columns and no rows gives variables and no records.
int32_t plain_numeric(Environment *env, MatlabInputState &s, MatDictionary &d, const MatlabObjectEntry &e,
                      const View &v) {
    if (e.columns < 1) return rc::kNoColumns;
    if (too_many_columns(e)) return rc::kWidth;
    Tag real;
    if (!read_tag(v, e.data, e.end, real)) return rc::kWidth;
    const uint32_t w = type_width(real.type);
    if (!numeric_type(real.type)) return rc::kWidth;
    const uint64_t n = static_cast<uint64_t>(e.rows) * static_cast<uint64_t>(e.columns);
    // Compares element counts by division, so a huge product cannot overflow a byte size. A 3 x 2
    // matrix of miDOUBLE needs count / 8 to be at least 6. The type test above must come first,
    // since the width of a type that is not numeric can be 0.
    if (n > real.count / w) return rc::kWidth;
    Tag imag;
    if (e.complex) {
        // The imaginary part must have the same storage type, because its columns take their type
        // and width from the real part.
        if (!read_tag(v, real.next, e.end, imag) || imag.type != real.type || n > imag.count / w) return rc::kWidth;
        send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "The matrix [", e.name.c_str(),
                     "] is complex: the imaginary part of each column colN follows it as colN_i");
    }
    Variable *last = nullptr;
    for (int32_t i = 0; i < e.columns; ++i) {
        for (int part = 0; part < (e.complex ? 2 : 1); ++part) {
            MatColumn c;
            c.kind = MatColumn::kNumeric;
            c.type = real.type;
            c.width = w;
            // Values are stored column after column. With 3 rows of 8 bytes, column 2 starts 2 * 3
            // * 8 = 48 bytes into the part.
            c.start = (part == 0 ? real.data : imag.data) + static_cast<size_t>(i) * static_cast<size_t>(e.rows) * w;
            Variable *var = add_variable(env, d, last, part == 0 ? col_name(i) : col_name(i) + "_i", kind_of(c.type),
                                         static_cast<int32_t>(w), std::move(c));
            check_int64(env, var, v.data + d.columns.back().start, real.type, e.rows, s.swap);
        }
    }
    d.rows = e.rows;
    return 0;
}


// Makes one variable per column of cells, with a row's cell as its value. The cells of a column
// that hold something must share one class, and the columns must be all numeric or all text;
// otherwise the array is refused with kCellTypes.
int32_t plain_cells(Environment *env, MatlabInputState &s, MatDictionary &d, const MatlabObjectEntry &e,
                    const View &v) {
    if (e.columns < 1) return rc::kNoColumns;
    if (too_many_columns(e)) return rc::kCell;
    std::vector<MatCellRef> cells;
    if (int32_t code = read_cells(env, s, v, e.data, e.end, int64_t{e.rows} * e.columns, cells); code != 0)
        return code;
    Variable *last = nullptr;
    int previous = -1;  // 0 numeric, 1 text
    // A column of empty cells only ({'', 'a'} as Octave and MATLAB save it) says nothing of its
    // kind: it takes the kind of the first cell that holds something.
    const auto held = std::find_if(cells.begin(), cells.end(), [](const MatCellRef &c) { return c.array_class != 0; });
    const bool texts = held != cells.end() && cell_is_text(*held);
    for (int32_t k = 0; k < e.columns; ++k) {
        MatColumn c;
        c.kind = MatColumn::kCells;
        c.cells.assign(cells.begin() + static_cast<ptrdiff_t>(k) * e.rows,
                       cells.begin() + static_cast<ptrdiff_t>(k + 1) * e.rows);
        const MatCellRef *first = nullptr;
        for (const MatCellRef &cell : c.cells)
            if (cell.array_class != 0) {
                if (first == nullptr) first = &cell;
                else if (cell.array_class != first->array_class) {
                    send_message(env, kMsgWarnings, "%s%s%s%s%s%s%s", "Warning:", "The type of the prev. variable is ",
                                 "[", class_name(first->array_class), "], the type next variable is [",
                                 class_name(cell.array_class), "]");
                    return rc::kCellTypes;
                }
            }
        // A column with no filled cell follows the first filled cell of the whole array. In {'',
        // 'a'} the first column becomes text like the second. When the array holds nothing at all,
        // the columns are numeric.
        const bool text = first != nullptr ? cell_is_text(*first) : texts;
        if (first != nullptr && !text && (!is_numeric_class(first->array_class) || !numeric_type(first->type)))
            return rc::kCell;
        if (first != nullptr) {
            // Compares with the latest column that held something. Empty columns leave `previous`
            // alone, so they can stand between two columns without hiding a change of kind.
            if (previous >= 0 && previous != (text ? 1 : 0)) return rc::kCellTypes;
            previous = text ? 1 : 0;
        }
        int32_t width = 8;
        if (text) {
            width = 1;
            for (const MatCellRef &cell : c.cells) {
                if (cell.array_class != mxCHAR) continue;
                if (cell.rows != 1 && cell.columns != 0) {
                    // A text cell is one row of characters; others cannot become one value.
                    if (cell.rows > 1) return rc::kCell;
                }
                decode_text(env, s, cell.type, v.data + cell.data, cell.count, d.text);
                // Measured before trailing spaces are removed, which happens when the record is
                // read, so the width can exceed the stored text but is not too small for it unless
                // kWidthMax applies.
                width = std::max(width, text_width(d.text));
            }
        } else {
            // Checks each filled cell for a numeric type and at least one whole element, because
            // the record reader calls number_at on it without a further test.
            for (const MatCellRef &cell : c.cells)
                if (cell.array_class != 0 && (!numeric_type(cell.type) || cell.count < type_width(cell.type)))
                    return rc::kCell;
        }
        c.type = first != nullptr ? first->type : miDOUBLE;
        add_variable(env, d, last, col_name(k), text ? static_cast<uint16_t>(kTypeString) : kind_of(c.type), text ? width : 8, std::move(c));
    }
    d.rows = e.rows;
    return 0;
}

// ---- Objects --------------------------------------------------------------------------------

const McosPropertyRecord *record_of(const MatlabInputState &s, const MatlabObjectEntry &e) {
    // Null when the object has no record. level5_dictionary then reports the subsystem's own error
    // if there is one, and kObject if not.
    return e.record >= 0 && static_cast<size_t>(e.record) < s.records.size() ? &s.records[static_cast<size_t>(e.record)]
                                                                             : nullptr;
}

// Gives two variables that read the same code array: the code itself and its name. With the names
// lo and hi, the codes 2, 1, 0 give hi, lo and missing. Both properties must be present, from the
// object or from its class's defaults.
int32_t categorical(Environment *env, MatlabInputState &s, MatDictionary &d, const McosPropertyRecord &r,
                    const View &v) {
    send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "Parsing ", r.class_name.c_str(), " array");
    if (r.slots[kMcosCodes] == kMcosNone) return 418;
    const McosCell *codes = mcos_cell(s, r.slots[kMcosCodes]);
    if (codes == nullptr) return 697;
    if (r.slots[kMcosCategoryNames] == kMcosNone) return 419;
    const McosCell *names = mcos_cell(s, r.slots[kMcosCategoryNames]);
    if (names == nullptr) return 698;
    // An empty categorical has no names (a 0 x 0 cell, or the empty array of no class).
    const bool no_names = names->elements == 0 && (names->array_class == mxCELL || names->array_class == 0);
    if (!no_names &&
        (names->array_class != mxCELL || names->rows < 0 || (names->rows != 1 && names->columns != 1)))
        return 730;

    MatColumn c;
    c.kind = MatColumn::kCodes;
    // Codes of any shape, in MATLAB's column-major order (a 2 x 3 x 2 array is 12 records).
    const int64_t n = std::max<int64_t>(codes->elements, 0);
    if (n > 0) {
        Tag t;
        if (!read_tag(v, codes->data, codes->end, t) || !numeric_type(t.type)) return 416;
        c.type = t.type;
        c.width = type_width(t.type);
        if (static_cast<uint64_t>(n) > t.count / c.width) return 416;
        c.start = t.data;
    } else {
        // Nothing will be read from an empty code array, but the variables still need a valid type
        // and width.
        c.type = miUINT8;
        c.width = 1;
    }
    // The names, indexed now.
    std::vector<MatCellRef> cells;
    // Checks the cells' bounds here and decodes their text into text.names below, so the record
    // reader can look a name up by its code. An empty cell becomes an empty name and keeps its
    // place, because codes are positions in this list.
    if (!no_names && read_cells(env, s, v, names->data, names->end, names->elements, cells) != 0) return 730;
    MatColumn text;
    text.kind = MatColumn::kNames;
    int32_t width = 1;
    for (const MatCellRef &cell : cells) {
        std::string name;
        if (cell.array_class == mxCHAR) decode_text(env, s, cell.type, v.data + cell.data, cell.count, name);
        else if (cell.array_class != 0) return 730;
        width = std::max(width, text_width(name));
        text.names.push_back(std::move(name));
    }
    // The number of names is the highest valid code for the Codes variable. This and the three
    // copies below must come before the add_variable calls, which move c and text away.
    c.categories = text.names.size();
    text.type = c.type;
    text.width = c.width;
    text.start = c.start;
    Variable *last = nullptr;
    add_variable(env, d, last, "Codes", kind_of(c.type), static_cast<int32_t>(c.width), std::move(c));
    add_variable(env, d, last, "CategoricalNames", kTypeString, width, std::move(text));
    d.rows = n;
    return 0;
}

// A one-row character cell's text (the fmt and tz properties).
bool cell_text(Environment *env, MatlabInputState &s, MatDictionary &d, const McosCell &cell, const View &v,
               std::string &out) {
    // Reuses the character matrix path for a single row. An empty 1 x 0 array succeeds and gives
    // an empty text.
    if (cell.array_class != mxCHAR || cell.rows != 1) return false;
    MatColumn c;
    if (char_matrix(env, s, v, cell.data, cell.end, cell.rows, cell.columns, c) != 0) return false;
    char_row(env, s, d, c, v.data, 0, out);
    return true;
}

// Reads the format and the time zone as dataset attributes and then makes one date variable per
// data column. The time zone is recorded but does not shift the values. level5_dictionary removes
// the attributes again if a later step fails.
int32_t datetime(Environment *env, MatlabInputState &s, MatDictionary &d, const McosPropertyRecord &r,
                 const View &v) {
    TransferState &t = env->transfer;
    send_message(env, kMsgInfo, "%s%s%s%s", "Info:\t", "Parsing ", r.class_name.c_str(), " array");
    std::string format;
    if (r.slots[kMcosFmt] != kMcosNone) {
        const McosCell *cell = mcos_cell(s, r.slots[kMcosFmt]);
        if (cell == nullptr) return 699;
        // A format that is not one row of characters is passed over and the dates are read without
        // it. The time zone is treated more strictly below: one that is filled but unreadable ends
        // with 401.
        if (cell->rows == 1 && cell->columns >= 1 && cell_text(env, s, d, *cell, v, format)) {
            attr_add_text(env, &t.dataset_attributes, "DATETIME FORMAT", format.c_str(), kAttrDatasetKind);
            send_message(env, kMsgInfo, "%s%s%d%s%s%s", "Info:\t", "The property fmt has been parsed, it contains ",
                         cell->rows, " element(s): [", format.c_str(), "]");
        }
    }
    if (r.slots[kMcosTz] != kMcosNone) {
        const McosCell *cell = mcos_cell(s, r.slots[kMcosTz]);
        if (cell == nullptr) return 700;
        if (cell->rows == 1 && cell->columns >= 1) {
            std::string zone;
            if (!cell_text(env, s, d, *cell, v, zone)) return 401;
            attr_add_text(env, &t.dataset_attributes, "TIMEZONE", zone.c_str(), kAttrDatasetKind);
            send_message(env, kMsgInfo, "%s%s%d%s%s%s", "Info:\t", "The property tz has been parsed, it contains ",
                         cell->rows, " element(s): [", zone.c_str(), "]");
        } else if (cell->array_class != mxCHAR && cell->rows != 0 && cell->columns != 0) {
            return 401;
        }
    }
    const McosCell *data = r.slots[kMcosData] != kMcosNone ? mcos_cell(s, r.slots[kMcosData]) : nullptr;
    // A datetime array without data is not an error: the function succeeds and adds no variables.
    if (data == nullptr || data->rows <= 0 || data->columns <= 0) return 0;
    if (data->array_class != mxDOUBLE) return 405;
    Tag real;
    // The class is double, yet the tag may name a smaller storage type, since MAT-files can store
    // whole numbers in fewer bytes. The width therefore comes from the tag and not from the class.
    if (!read_tag(v, data->data, data->end, real) || !numeric_type(real.type)) return 417;
    const uint32_t w = type_width(real.type);
    if (static_cast<uint64_t>(data->rows) * static_cast<uint64_t>(data->columns) > real.count / w) return 417;
    Variable *last = nullptr;
    for (int32_t k = 0; k < data->columns; ++k) {
        MatColumn c;
        c.kind = MatColumn::kDateTime;
        c.type = real.type;
        c.width = w;
        c.start = real.data + static_cast<size_t>(k) * static_cast<size_t>(data->rows) * w;
        Variable *var = add_variable(env, d, last, col_name(k), kTypeDateTime, 20, std::move(c));
        if (k == 0 && !format.empty()) {
            // At most kNativeFormatMax bytes are copied and the terminator goes behind them, so
            // native_format must have room for one byte more than that.
            const size_t n = std::min<size_t>(format.size(), kNativeFormatMax);
            std::memcpy(var->native_format, format.data(), n);
            var->native_format[n] = '\0';
        }
    }
    d.rows = data->rows;
    return 0;
}

// The array is one block of 64-bit words: 1, 2, the rows, the columns, one length per string in
// column order, and then the UTF-16 texts without gaps. For a 2 x 1 array of "ab" and "c" the
// lengths are 2 and 1, and the texts start at byte 48, with "c" at byte 52.
int32_t string_array(Environment *env, MatlabInputState &s, MatDictionary &d, const McosPropertyRecord &r,
                     const View &v) {
    if (r.slots[kMcosAny] == kMcosNone) return 1002;
    const McosCell *cell = mcos_cell(s, r.slots[kMcosAny]);
    if (cell == nullptr) return 1012;
    if (cell->array_class != mxUINT64) return 1011;
    Tag t;
    if (!read_tag(v, cell->data, cell->end, t) || t.type != miUINT64) return 1009;
    if (t.count == 0) return 1008;
    const uint64_t words = t.count / 8;
    if (words < 4) return 1008;
    if (v.u64(t.data) != 1) return 1007;
    if (v.u64(t.data + 8) != 2) return 1006;
    const uint64_t rows = v.u64(t.data + 16), columns = v.u64(t.data + 24);
    if (rows == 0 || columns == 0) return 1005;
    // With both dimensions within INT32_MAX the product fits in 64 bits, so the order of these
    // tests matters. The last one also ensures that the length table ends inside the data, which
    // keeps text_end - text from wrapping further down.
    if (rows > INT32_MAX || columns > INT32_MAX || rows * columns > words - 4) return 1008;
    const uint64_t n = rows * columns;
    size_t text = t.data + 32 + static_cast<size_t>(n) * 8;
    const size_t text_end = t.data + t.count;
    Variable *last = nullptr;
    for (uint64_t k = 0; k < columns; ++k) {
        MatColumn c;
        c.kind = MatColumn::kStrings;
        int32_t width = 1;
        for (uint64_t i = 0; i < rows; ++i) {
            const uint64_t length = v.u64(t.data + 32 + static_cast<size_t>(k * rows + i) * 8);
            // This length marks a missing string. It has no text, so the position stays where it
            // is and the entry just keeps the marker for the record reader.
            if (length == UINT64_MAX) {
                c.strings.emplace_back(text, length);
                continue;
            }
            // Lengths count 16-bit units. Dividing the remaining bytes by 2 avoids doubling a
            // length from the file, which could overflow.
            if (length > (text_end - text) / 2) return 1008;
            c.strings.emplace_back(text, length);
            decode_text(env, s, miUTF16, v.data + text, static_cast<size_t>(length) * 2, d.text);
            width = std::max(width, text_width(d.text));
            // The position runs on from one column to the next, because the texts follow the order
            // of the length table. Starting it again for a column would pair lengths with the
            // wrong texts.
            text += static_cast<size_t>(length) * 2;
        }
        add_variable(env, d, last, col_name(static_cast<int64_t>(k)), kTypeString, width, std::move(c));
    }
    d.rows = static_cast<int64_t>(rows);
    return 0;
}

// Marks the texts of the dictionary as UTF-8: the core converts neither names nor records again.
void mark_input_utf8(Environment *env) {
    // Runs after the dictionary has succeeded, for Level 4 and Level 5 alike.
    TransferState &t = env->transfer;
    t.file_input_encoding = mem_strdup(env, "UTF-8");
    enc_open_input(env, ENC_LABEL_IS_UTF8 | ENC_FROM_MODULE | ENC_KEEP_RECORDS | ENC_NO_CONVERTER | ENC_NO_INFO);
}

// Declared ahead because the two dictionary functions can hand over to each other. Each hand-over
// raises s.nesting, which level5_dictionary checks.
int32_t level5_dictionary(Environment *env, MatlabInputState &s);

// ---- Level 4 --------------------------------------------------------------------------------

[[noreturn]] void level4_stop(Environment *env, const char *message) { raise_fatal_error(env, message, nullptr); }

int32_t level4_dictionary(Environment *env, MatlabInputState &s) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    uint8_t h[20] = {};
    if (fobj_seek64(f, 0, SEEK_SET) != 0 || fobj_read(f, h, 4) != 4)
        level4_stop(env, "The input file is either truncated or corrupted");
    // A Level 4 file begins with a small binary type word, which has a zero byte in it. A Level 5
    // file begins with header text, so four nonzero bytes mean the other level.
    if (h[0] != 0 && h[1] != 0 && h[2] != 0 && h[3] != 0) {
        ++s.nesting;
        return level5_dictionary(env, s);
    }
    if (fobj_read(f, h + 4, 16) != 16) level4_stop(env, "The input file is either truncated or corrupted");
    // The name length tells the byte order, as it must lie between 0 and 1024. A length of 2 in
    // the other order reads as 33554432, so the file is swapped.
    int32_t swap = get_i32(h + 16, 0) > 1024 || get_i32(h + 16, 0) < 0 ? 1 : 0;
    const uint32_t type = static_cast<uint32_t>(get_i32(h, swap));
    int32_t precision = 0;
    bool counted = false;
    // The published form: the decimal M x 1000 + O x 100 + P x 10 + T in the file's byte order.
    if (type < 2000 && (type / 100) % 10 == 0 && (type / 10) % 10 <= 5 && type % 10 <= 2) {
        if (type % 10 == 2) level4_stop(env, "Only Full Numeric Matrices are supported");
        // A type word of 1030 has P = 3, the signed two-byte integers. The condition has already
        // held P to 5 or less, which kSizes and kKinds need as an index.
        precision = static_cast<int32_t>((type / 10) % 10);
    } else if (h[3] <= 16 && h[0] <= 4) {
        // In this form the fields are single bytes and not decimal digits, so the byte order plays
        // no part in reading them. The precision code is h[2].
        if (h[0] > 1) level4_stop(env, "Unsupported Numeric Type");
        if (h[2] > 5) level4_stop(env, "invalid type - corrupted file");
        precision = h[2];
        if (h[3] == 1 || h[3] == 2) level4_stop(env, "Only Full Numeric Matrices are supported");
    } else {
        // The type word fits neither form, so the element size has to be worked out from the
        // file's length below.
        counted = true;
    }
    const uint32_t rows = static_cast<uint32_t>(get_i32(h + 4, swap));
    const uint32_t columns = static_cast<uint32_t>(get_i32(h + 8, swap));
    const bool complex = get_i32(h + 12, swap) != 0;
    const int32_t namlen = get_i32(h + 16, swap);
    if (rows == 0) level4_stop(env, "Input file contains 0 records");
    if (columns == 0) level4_stop(env, "Input file contains 0 variables");
    if (namlen < 0 || namlen > 1024) level4_stop(env, "The input file is either truncated or corrupted");
    const int64_t start = 20 + int64_t{namlen};
    const int64_t size = fobj_length64(f);
    const uint64_t cells = uint64_t{rows} * columns;
    // Asks for at least one byte per element. That bounds `cells` by the file size before it is
    // multiplied by the width and the number of parts, so `need` cannot overflow.
    if (size < start || cells > static_cast<uint64_t>(size - start))
        level4_stop(env, "The input file is either truncated or corrupted");
    if (counted) {
        const uint64_t remaining = size > start ? static_cast<uint64_t>(size - start) / (complex ? 2 : 1) : 0;
        const uint64_t e = remaining / cells;
        // With 100 elements and 200 bytes behind the name, e is 2 and the values are taken as
        // signed two-byte integers. Sizes other than 4, 2 and 1 are taken as 8-byte doubles; if
        // there are too few bytes for that, the check on `need` stops the file.
        precision = e == 4 ? 1 : e == 2 ? 3 : e == 1 ? 5 : 0;
    }
    // Bytes per element by precision code. mat_read_v4_record has the same table and a switch in
    // the same order, and the three must agree with kKinds.
    static const uint32_t kSizes[] = {8, 4, 4, 2, 2, 1};
    const uint32_t w = kSizes[precision];
    const uint64_t need = cells * w * (complex ? 2 : 1);
    if (size < start || need > static_cast<uint64_t>(size - start))
        level4_stop(env, "The input file is either truncated or corrupted");

    auto owned = std::make_unique<MatDictionary>();
    MatDictionary &d = *owned;
    d.rows = rows;
    d.precision = precision;
    d.complex = complex;
    d.data_start = start;
    s.swap = swap;
    static const uint16_t kKinds[] = {kTypeDouble, kTypeFloat, kTypeLong, kTypeInt, kTypeLong, kTypeInt};
    // Empties the variable list, so that variables and columns both start from nothing and stay in
    // step.
    var_list_truncate(env, 0);
    Variable *last = nullptr;
    for (uint32_t k = 0; k < columns; ++k) {
        MatColumn c;
        c.kind = MatColumn::kLevel4;
        c.width = w;
        Variable *v = add_variable(env, d, last, col_name(int64_t{k} + 1), kKinds[precision], 12, std::move(c));
        v->decimals = 2;
    }
    t.complex_data = complex ? 1 : 0;
    // The imaginary parts travel beside the real ones in the record, which only a Level 4 output
    // writes: every other output gets the real parts, and is told so.
    if (complex)
        send_message(env, kMsgWarnings, "%s",
                     "Warning:The matrix holds complex values; outputs other than a MATLAB Level 4 file keep their "
                     "real parts only.");
    // The case count is a 32-bit field and stops at its largest value. Reading goes by d.rows,
    // which keeps the true number.
    t.input_case_count = static_cast<int32_t>(std::min<uint32_t>(rows, INT32_MAX));
    s.dictionary = std::move(owned);
    t.read_record = mat_read_v4_record;
    return 0;
}

// ---- Level 5 --------------------------------------------------------------------------------

int32_t level5_dictionary(Environment *env, MatlabInputState &s) {
    TransferState &t = env->transfer;
    // A file flagged as Level 4 whose first bytes look like Level 5 would pass between the two
    // functions for ever. This function sees nesting 1, then 3, then 5, and stops at 5.
    if (s.nesting > 3) raise_fatal_error(env, "The input file is either truncated or corrupted", nullptr);
    if (s.level4) {
        ++s.nesting;
        return level4_dictionary(env, s);
    }
    if (s.selected < 0) return rc::kNoSelection;
    if (s.members.empty() || static_cast<size_t>(s.selected) >= s.members.size()) return rc::kNoEntry;
    const MatlabObjectEntry &e = s.members[static_cast<size_t>(s.selected)];
    auto owned = std::make_unique<MatDictionary>();
    MatDictionary &d = *owned;
    // The records are read through this buffer, and the offsets in d.columns count from its start.
    d.buffer = e.buffer;
    if (!d.buffer) return rc::kNoEntry;
    const View v = view_of(s, *d.buffer);
    // What a dictionary tells about the dataset is its member's alone: the label and the dataset
    // attributes an earlier member's dictionary gave go (a caller's own stay).
    const auto forget_dataset = [&] {
        // Cuts the attribute list at the first node the earlier dictionary added, leaving the
        // nodes before it in place. The label goes only if it is still the one that dictionary
        // set. Called before building, and again on failure to undo a half-built dictionary.
        var_list_truncate(env, 0);
        t.variable_attribute_count = 0;
        if (s.member_label != nullptr && t.file_label == s.member_label) t.file_label = nullptr;
        for (LabelNode **link = &t.dataset_attributes; *link != nullptr; link = &(*link)->next)
            if (*link == s.member_attributes) {
                *link = nullptr;
                break;
            }
        s.member_label = nullptr;
        s.member_attributes = nullptr;
    };
    forget_dataset();
    // Points at the null link that ends the list. After the member has been parsed, that link
    // holds the first attribute it added, or null if there was none, and this becomes the mark for
    // the next forget_dataset. It depends on new attributes going to the end.
    LabelNode **tail = &t.dataset_attributes;
    while (*tail != nullptr) tail = &(*tail)->next;
    const char *label_before = t.file_label;
    int32_t code = 0;
    if (e.array_class == mxOPAQUE) {
        const McosPropertyRecord *r = record_of(s, e);
        // An object without a record ends here. For the others the class name decides: a name that
        // contains "string" goes to string_array, and whatever is not recognised goes to
        // mat_table_dictionary.
        if (r == nullptr) code = s.subsystem_error != 0 ? s.subsystem_error : rc::kObject;
        else if (r->class_name == "categorical" || r->class_name == "nominal") code = categorical(env, s, d, *r, v);
        else if (r->class_name == "datetime") code = datetime(env, s, d, *r, v);
        else if (r->class_name.find("string") != std::string::npos) code = string_array(env, s, d, *r, v);
        else code = mat_table_dictionary(env, s, d, *r, v);
    } else if (e.array_class == mxCHAR) {
        MatColumn c;
        code = char_matrix(env, s, v, e.data, e.end, e.rows, e.columns, c);
        if (code == 0) {
            // The width must be measured before c is moved into the variable.
            const int32_t width = measure_chars(env, s, d, c, v.data);
            Variable *last = nullptr;
            add_variable(env, d, last, col_name(0), kTypeString, width, std::move(c));
            d.rows = e.rows;
        }
    } else if (e.array_class == mxCELL) {
        code = plain_cells(env, s, d, e, v);
    } else {
        code = plain_numeric(env, s, d, e, v);
    }
    if (code == rc::kNoColumns)
        send_message(env, kMsgErrors, "%s%s\"%s\"%s", "Error:\t", "The matrix  ", e.name.c_str(),
                     " could not be parsed due to unsupported type or it is empty");
    s.member_attributes = *tail;
    if (t.file_label != label_before) s.member_label = t.file_label;
    // Leaves no variables, label or attributes of a member that could not be read. The dictionary
    // itself is destroyed with `owned`, as it has not yet been handed to s.
    if (code != 0) {
        forget_dataset();
        return code;
    }
    t.complex_data = 0;
    t.input_case_count = static_cast<int32_t>(std::min<int64_t>(d.rows, INT32_MAX));
    s.rows = d.rows;
    s.dictionary = std::move(owned);
    t.read_record = mat_read_v5_record;
    return 0;
}

// A failed record: the message, the reader closed.
int32_t record_failure(Environment *env, int32_t code) {
    // Returns -2, which sets a failure apart from the -1 at the end of the records. The reader is
    // closed at this point, so callers return at once and do not touch its state again.
    report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 1);
    mat_close_input(env);
    return -2;
}

// Sets the flag as well as a value in the record: an empty text for strings and a NaN for the
// rest. Numeric slots take an 8-byte double whatever the variable's type, as everywhere in the two
// record readers.
void store_missing(Variable *v, unsigned char *slot) {
    v->missing_now = kMissingSystem;
    if (v->type == kTypeString) {
        slot[0] = '\0';
    } else {
        const double none = std::numeric_limits<double>::quiet_NaN();
        std::memcpy(slot, &none, sizeof none);
    }
}

// The slot needs print_width + 1 bytes, for the text and its terminator. A cut goes through
// utf8_fit_bytes so that it does not fall inside a character: four bytes made of two letters and a
// two-byte letter, at width 3, should keep just the first two. string_length leaves out the
// terminator.
void store_text(Variable *v, unsigned char *slot, const std::string &text) {
    const size_t room = static_cast<size_t>(std::max(v->print_width, 0));
    size_t n = std::min(text.size(), room);
    if (n < text.size()) n = static_cast<size_t>(utf8_fit_bytes(text.c_str(), static_cast<int32_t>(n)));
    std::memcpy(slot, text.data(), n);
    slot[n] = '\0';
    v->string_length = static_cast<uint32_t>(n);
}

}  // namespace

int32_t mat_read_dict(Environment *env) {
    MatlabInputState *s = mat_state(env);
    if (s == nullptr) {
        report_module_error(env, kModuleErrorInput, rc::kNoState, kModuleErrorDictionary, 1);
        return -1;
    }
    s->nesting = 0;
    // Dropped before the new one is built, so a failed call leaves no dictionary of an earlier
    // member for the record readers to use.
    s->dictionary.reset();
    const int32_t code = s->level4 ? level4_dictionary(env, *s) : level5_dictionary(env, *s);
    if (code != 0) {
        // With several members in the file and a caller of kind 2, the reader stays open after a
        // failure and another member can still be tried. The test is made first because closing
        // comes after it.
        const bool keep = s->members.size() > 1 && caller_kind(env) == 2;
        report_module_error(env, kModuleErrorInput, code, kModuleErrorDictionary, 1);
        if (!keep) mat_close_input(env);
        return -1;
    }
    mark_input_utf8(env);
    return 0;
}

int32_t mat_restore_records(Environment *, MatlabInputState &s) {
    // Going back to the first record takes no seek: the Level 5 values are in memory, and
    // mat_read_v4_record loads its columns again when it finds record 0.
    if (MatDictionary *d = dictionary_of(s)) d->record = 0;
    return 0;
}

int32_t mat_read_v5_record(Environment *env) {
    TransferState &t = env->transfer;
    MatlabInputState *s = mat_state(env);
    if (s == nullptr) return -1;
    MatDictionary *d = dictionary_of(*s);
    if (d == nullptr) return record_failure(env, 301);
    const int64_t r = d->record;
    if (r >= d->rows) {
        // The end of the data also rewinds, so the next call begins a new pass at the first
        // record.
        d->record = 0;
        return -1;
    }
    ++d->record;
    const uint8_t *buffer = d->buffer->data();
    size_t k = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++k) {
        // The counter k moves on for unselected variables too, as they still have their column. A
        // list longer than the columns means that the two are out of step, and the record fails.
        if (k >= d->columns.size()) return record_failure(env, 301);
        const MatColumn &c = d->columns[k];
        if (!v->selected || t.record_buffer == nullptr) continue;
        unsigned char *slot = t.record_buffer + v->offset;
        v->missing_now = kMissingNone;
        switch (c.kind) {
            case MatColumn::kNumeric:
            case MatColumn::kCodes:
            case MatColumn::kDateTime:
            case MatColumn::kDuration: {
                bool missing = false;
                // No bounds test is needed here: the dictionary has checked that d.rows values of
                // this width lie inside the element.
                double value = number_at(buffer + c.start + static_cast<size_t>(r) * c.width, c.type, s->swap, missing);
                // Code 0 is MATLAB's undefined; a code past the names names nothing.
                if (c.kind == MatColumn::kCodes && (value < 1 || value > static_cast<double>(c.categories))) missing = true;
                if (missing) {
                    store_missing(v, slot);
                    break;
                }
                // Milliseconds since 1970 become days: 43200000 gives 0.5 + 25569 = 25569.5, noon
                // on 1970-01-01.
                if (c.kind == MatColumn::kDateTime) value = date_value(value / 86400000.0 + kDaysTo1970);
                if (c.kind == MatColumn::kDuration) value /= 1000.0;
                std::memcpy(slot, &value, sizeof value);
                break;
            }
            case MatColumn::kRegularTimes: {
                double value = 0;
                if (!regular_time(c, r, value)) store_missing(v, slot);
                else std::memcpy(slot, &value, sizeof value);
                break;
            }
            case MatColumn::kNames: {
                bool missing = false;
                // The names variable reads its own code.
                const double own =
                    number_at(buffer + c.start + static_cast<size_t>(r) * c.width, c.type, s->swap, missing);
                // Applies the same limits as the Codes variable, so the code and its name are
                // missing in the same records. The test also makes the index below valid: code 1
                // reads names[0].
                if (missing || own < 1 || own > static_cast<double>(c.names.size())) {
                    store_missing(v, slot);
                    break;
                }
                store_text(v, slot, c.names[static_cast<size_t>(own) - 1]);
                break;
            }
            case MatColumn::kChars:
                if (!char_row(env, *s, *d, c, buffer, r, d->text)) store_missing(v, slot);
                else store_text(v, slot, d->text);
                break;
            case MatColumn::kStrings: {
                const auto &[at, length] = c.strings[static_cast<size_t>(r)];
                // An empty string is given as missing, just like one with the missing marker. The
                // marker must be caught before the length is doubled below.
                if (length == UINT64_MAX || length == 0) {
                    store_missing(v, slot);
                    break;
                }
                decode_text(env, *s, miUTF16, buffer + at, static_cast<size_t>(length) * 2, d->text);
                if (s->text_cut_at_zero) [[unlikely]]
                    report_zero_cut(env, *d, v, k);
                store_text(v, slot, d->text);
                break;
            }
            case MatColumn::kCells: {
                const MatCellRef &cell = c.cells[static_cast<size_t>(r)];
                if (v->type == kTypeString) {
                    if (cell.array_class != mxCHAR ||
                        decode_text(env, *s, cell.type, buffer + cell.data, cell.count, d->text) != 0) {
                        store_missing(v, slot);
                        break;
                    }
                    if (s->text_cut_at_zero) [[unlikely]]
                        report_zero_cut(env, *d, v, k);
                    // Trailing spaces are dropped from cell texts, so a cell of blanks becomes
                    // missing. Rows of a character matrix keep theirs.
                    std::string &text = d->text;
                    while (!text.empty() && text.back() == ' ') text.pop_back();
                    if (text.empty()) store_missing(v, slot);
                    else store_text(v, slot, text);
                    break;
                }
                bool missing = cell.array_class == 0;
                double value = missing ? 0 : number_at(buffer + cell.data, cell.type, s->swap, missing);
                if (missing) store_missing(v, slot);
                else std::memcpy(slot, &value, sizeof value);
                break;
            }
            case MatColumn::kLevel4:
                // Level 4 columns hold no offsets into a buffer; they belong to
                // mat_read_v4_record.
                return record_failure(env, 305);
        }
    }
    return 0;
}

int32_t mat_read_v4_record(Environment *env) {
    TransferState &t = env->transfer;
    MatlabInputState *s = mat_state(env);
    if (s == nullptr) return -1;
    MatDictionary *d = dictionary_of(*s);
    if (d == nullptr) return -1;
    const int64_t r = d->record;
    static const uint32_t kSizes[] = {8, 4, 4, 2, 2, 1};
    const uint32_t w = kSizes[d->precision];
    // Bytes of one column in one part, real or imaginary.
    const int64_t block = d->rows * w;
    if (r == 0) {
        // The selected columns, read again at the start of every pass.
        FileObject *f = t.input_file;
        size_t k = 0;
        for (Variable *v = t.variables; v != nullptr; v = v->next, ++k) {
            MatColumn &c = d->columns[k];
            if (!v->selected) continue;
            // A complex column keeps its real values in the first half of the block and its
            // imaginary values in the second.
            c.block.resize(static_cast<size_t>(block) * (d->complex ? 2 : 1));
            for (int part = 0; part < (d->complex ? 2 : 1); ++part) {
                // The file holds the real columns first and then the imaginary ones. With 3
                // columns of 10 doubles a column takes 80 bytes, so the imaginary part of column 1
                // starts (3 + 1) * 80 = 320 bytes after data_start.
                const int64_t at = d->data_start + (static_cast<int64_t>(part) * static_cast<int64_t>(d->columns.size()) +
                                                    static_cast<int64_t>(k)) * block;
                uint8_t *to = c.block.data() + static_cast<size_t>(part) * static_cast<size_t>(block);
                int64_t left = block;
                bool ok = fobj_seek64(f, at, SEEK_SET) == at;
                while (ok && left > 0) {
                    // fobj_read is given a 32-bit count, so a long column is read in pieces of at
                    // most 1 GiB.
                    const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, 1 << 30));
                    ok = fobj_read(f, to, n) == n;
                    to += n;
                    left -= n;
                }
                if (!ok) {
                    // The message is built before the reader is closed. It names record 1 because
                    // the columns are loaded whole before the first record is given out.
                    format_message(t.message_buffer, sizeof t.message_buffer, "%s%s%s%s%d%s", "Error:\t",
                                   "The input file ", t.input_path, " ends inside its data, before record ", 1,
                                   "; the file is truncated or corrupted.");
                    t.message = t.message_buffer;
                    send_message(env, kMsgErrors, "%s", t.message_buffer);
                    mat_close_input(env);
                    return -2;
                }
            }
        }
    }
    if (r >= d->rows) {
        d->record = 0;
        return -1;
    }
    ++d->record;
    size_t k = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++k) {
        if (!v->selected || t.record_buffer == nullptr) continue;
        const MatColumn &c = d->columns[k];
        unsigned char *slot = t.record_buffer + v->offset;
        v->missing_now = kMissingNone;
        bool any_missing = false;
        for (int part = 0; part < (d->complex ? 2 : 1); ++part) {
            const uint8_t *p = c.block.data() + static_cast<size_t>(part) * static_cast<size_t>(block) +
                               static_cast<size_t>(r) * w;
            double value = 0;
            switch (d->precision) {
                case 0: value = get_f64(p, s->swap); break;
                case 1: value = get_f32(p, s->swap); break;
                case 2: value = get_i32(p, s->swap); break;
                case 3: value = get_i16(p, s->swap); break;
                case 4: value = static_cast<uint16_t>(get_i16(p, s->swap)); break;
                default: value = p[0]; break;
            }
            if (std::isnan(value)) any_missing = true;
            // The imaginary part goes 8 bytes behind the real one, so a complex variable needs 16
            // bytes in the record.
            std::memcpy(slot + 8 * part, &value, sizeof value);
        }
        // A NaN in either part makes the whole value missing. The real slot is then overwritten
        // with NaN, so that an output which reads just that part sees it as missing too.
        if (any_missing) {
            v->missing_now = kMissingSystem;
            const double none = std::numeric_limits<double>::quiet_NaN();
            std::memcpy(slot, &none, sizeof none);
        }
    }
    return 0;
}

}  // namespace kr
