// Style sheets of the Excel 97 writer: a template workbook whose globals and sheet head the
// output copies, and whose style rows give the XF formats of the header and data cells.
//
// A style row is marked by a keyword cell ("!DATALINE", "!COLTOP", ...) in column A; the row
// below holds one styled cell per cell type in columns A-I (text, alpha, numb-g, numb-0, numb-1,
// numb2, date, time, datetime). A cell holding "!" alone ends the style sheet.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kr {

struct Environment;
struct Variable;
struct WorksheetContext;

// Descriptor classes.
constexpr uint32_t kStyleBlank = 1, kStyleNumber = 4, kStyleText = 8, kStyleRecordNumber = 16, kStyleFormula = 32,
                   kStyleRecordText = 64, kStyleSectionEnd = 1024;

constexpr int kStyleSections = 10;
constexpr int kStyleCellTypes = 9;
// Section numbers.
constexpr int kSectionDefault = 0, kSectionColHead = 1, kSectionSubHead = 2, kSectionDataLine = 3,
              kSectionSubTotal = 4, kSectionTotal = 5, kSectionSmallHead = 6, kSectionLargeHead = 7,
              kSectionColTop = 8, kSectionDefaultRight = 9;
// Cell types (the template column that holds the style).
constexpr int kStyleTypeText = 0, kStyleTypeAlpha = 1, kStyleTypeNumberG = 2, kStyleTypeNumber0 = 3, kStyleTypeNumber1 = 4,
              kStyleTypeNumber2 = 5, kStyleTypeDate = 6, kStyleTypeTime = 7, kStyleTypeDateTime = 8;

// One template cell read for a section, and (copied) one cell of an output line.
struct CellStyle {
    uint32_t cls = 0;
    uint16_t record_type = 0;
    uint32_t relative_row = 0;  // row relative to the section's first row
    uint32_t column = 0;
    uint32_t row = 0;           // template row
    uint8_t format[4] = {};     // the first two bytes are the XF index (BIFF2: the attribute bytes)
    bool skip = false;          // set per record: nothing is written for the cell
    Variable *variable = nullptr;
    std::string text;           // text cells: the text (UTF-8 for BIFF8 templates)
};

struct StyleSheet {
    Environment *env = nullptr;
    std::unique_ptr<WorksheetContext> context;
    std::string display;           // the template's path, or "(built-in)"
    bool builtin = false;          // the built-in template
    std::vector<uint8_t> image;    // the built-in template, kept for the context's memory source
    uint32_t version = 0;          // BIFF version of the template: 2, 3, 4, 5 or 8
    std::vector<uint8_t> stream;   // the template's record stream as read
    std::string globals;           // records of the workbook globals, EOF included (BIFF5/8)
    std::string head;              // records of the first sheet up to its first cell, less ROW/INDEX/DBCELL
    std::map<uint32_t, std::array<uint8_t, 16>> rows;  // the ROW records of the first sheet by row
    uint16_t codepage = 0;         // CODEPAGE of the template, 0 none
    std::vector<CellStyle> sections[kStyleSections];
    int32_t table[kStyleSections][kStyleCellTypes];  // index into the section's list, -1 none
    std::vector<CellStyle> line;   // the current line

    StyleSheet();
    ~StyleSheet();
    StyleSheet(const StyleSheet &) = delete;
    StyleSheet &operator=(const StyleSheet &) = delete;
};

// Opens and reads a template: the file at path, or the built-in template when path is null or
// empty. 0 with *out set, or -1 when the template cannot be opened or read as a BIFF workbook.
// Damaged or meaningless templates raise their fatal errors.
int32_t xls_style_open(Environment *env, const char *path, std::unique_ptr<StyleSheet> &out);
// The same over a template image in memory (name for messages).
int32_t xls_style_open_memory(Environment *env, const uint8_t *data, size_t size, const char *name,
                              std::unique_ptr<StyleSheet> &out);

// A copy of the style of section and cell type; fatal when the template has none.
CellStyle xls_style_cell_style(Environment *env, const StyleSheet &s, int section, int type);
// Appends a text cell in the style of section and type to the current line.
void xls_style_add_text(Environment *env, StyleSheet &s, uint32_t column, const char *text, int section, int type);
// The template's width (characters) of the column whose index is the cell type.
uint32_t xls_style_column_width(const StyleSheet &s, int type);

// The cell type of a variable (string: alpha, dates by kind, integers numb-0, else by decimals).
int xls_cell_type(const Variable *v);

// The built-in template's XFs of time cells with one, two and three digits of a second (this
// one and the two after it); its time style row shows whole seconds.
constexpr uint16_t kBuiltinTimeFractionXf = 29;

// The built-in template: a BIFF8 workbook stream with one sheet "Sheet1", built from the
// description in xls_template.cpp.
const std::vector<uint8_t> &xls_builtin_template();

}  // namespace kr
