// The built-in style sheet of the Excel 97 writer, built once from the description below into a
// BIFF8 workbook stream (no compound file around it: the worksheet reader takes the stream as it
// is from memory).
//
// Globals: BOF, CODEPAGE 1200, WINDOW1, the fonts, the custom number formats, 16 style XFs (XF 15
// is the default cell format that COLINFO records name) and the cell XFs of the style rows, the
// Normal style, BOUNDSHEET "Sheet1", the SST of the sheet's texts with its EXTSST, EOF. Sheet:
// BOF, DEFCOLWIDTH 8, COLINFO per styled column, DIMENSIONS, a ROW per used row, the cells,
// WINDOW2, EOF. Rows 0, 2, ... 12 hold the keywords in column A, the row below each its styles.
//
// A time variable holds elapsed time, so the time style counts the hours in brackets ("[hh]",
// 36 hours show as 36:00:00, not as 12:00:00); three more XFs that no style row names show one
// to three digits of a second, for the time variables whose format has them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/sheets_db/xls_style.h"

namespace kr {

namespace {

struct Font {
    uint16_t height;  // twentieths of a point
    uint16_t weight;  // 400 normal, 700 bold
    uint16_t colour;  // palette index; 0x7FFF automatic
};
// Indexes 0-3, then 5-7: BIFF has no font 4, the fifth record is font 5.
constexpr Font kFonts[] = {{200, 400, 0x7FFF}, {200, 400, 0x7FFF}, {200, 400, 0x7FFF}, {200, 400, 0x7FFF},
                           {240, 400, 0x7FFF}, {320, 400, 0x7FFF}, {200, 700, 9}};

struct NumberFormat {
    uint16_t index;
    const char *text;
};
constexpr NumberFormat kFormats[] = {
    {164, "0.0"},
    {165, "mm\\-dd\\-yyyy\\ hh:mm:ss;@"},
    {166, "[$-409]h:mm:ss\\ AM/PM"},
    {167, "[hh]:mm:ss;@"},
    {168, "dd\\-mmm\\-yyyy\\ hh:mm:ss;@"},
    {169, "[$-409]dddd\\,\\ mmmm\\ dd\\,\\ yyyy"},
    {170, "[$-409]d\\-mmm\\-yyyy;@"},
    {171, "[hh]:mm:ss.0;@"},
    {172, "[hh]:mm:ss.00;@"},
    {173, "[hh]:mm:ss.000;@"},
};

// Cell XFs after the 16 style XFs.
struct CellXf {
    uint16_t font;
    uint16_t format;
    uint8_t align;   // 0 general, 1 left, 3 right
    bool filled;     // solid fill in palette colour 63
};
constexpr CellXf kCellXfs[] = {
    {7, 0, 0, true},     // 16 column tops, general
    {7, 0, 3, true},     // 17 column tops, right
    {0, 0, 0, false},    // 18 data: General
    {0, 1, 0, false},    // 19 data: "0"
    {0, 164, 0, false},  // 20 data: "0.0"
    {0, 4, 0, false},    // 21 data: "#,##0.00"
    {0, 170, 0, false},  // 22 data: date
    {0, 167, 0, false},  // 23 data: time
    {0, 168, 0, false},  // 24 data: date-time
    {5, 0, 0, false},    // 25 small heads
    {6, 0, 0, false},    // 26 large heads
    {7, 0, 0, false},    // 27 sub heads
    {0, 0, 3, false},    // 28 right-aligned text
    {0, 171, 0, false},  // 29 data: time with one digit of a second
    {0, 172, 0, false},  // 30 data: time with two digits
    {0, 173, 0, false},  // 31 data: time with three digits
};
static_assert(std::size(kCellXfs) + 16 == kBuiltinTimeFractionXf + 3u);
constexpr uint16_t kXfKeyword = 15;

// The sheet's cells: a text (by SST) or a number, at row and column in XF.
struct Cell {
    uint16_t row, column, xf;
    const char *text;  // null: a number
    double number;
};
constexpr Cell kCells[] = {
    {0, 0, kXfKeyword, "!HEADSMALL", 0},
    {1, 0, 25, "Small heading", 0},
    {2, 0, kXfKeyword, "!HEADLARGE", 0},
    {3, 0, 26, "Large heading", 0},
    {4, 0, kXfKeyword, "!DEFAULT", 0},
    {5, 0, 18, "Text", 0},
    {6, 0, kXfKeyword, "!DEFAULT_RIGHT", 0},
    {7, 0, 28, "Text", 0},
    {8, 0, kXfKeyword, "!COLTOP", 0},
    {9, 1, 16, "Alpha", 0},
    {9, 2, 17, "numeric-g", 0},
    {9, 3, 17, "Numeric0", 0},
    {9, 4, 17, "Numeric1", 0},
    {9, 5, 17, "Numeric2", 0},
    {9, 6, 17, "Date", 0},
    {9, 7, 17, "Time", 0},
    {9, 8, 17, "DateTime", 0},
    {10, 0, kXfKeyword, "!SUBHEAD", 0},
    {11, 0, 27, "Sub heading", 0},
    {12, 0, kXfKeyword, "!DATALINE", 0},
    {13, 1, 18, "Widgets", 0},
    {13, 2, 18, nullptr, 9999},
    {13, 3, 19, nullptr, 9999},
    {13, 4, 20, nullptr, 9999},
    {13, 5, 21, nullptr, 9999},
    {13, 6, 22, nullptr, 33434},
    {13, 7, 23, nullptr, 0.643},
    {13, 8, 24, nullptr, 33434.577083},
};
constexpr uint16_t kRows = 14, kColumns = 9;

// Column widths in 1/256 of a character; the reader adds one character.
struct Width {
    uint16_t column, width;
};
constexpr Width kWidths[] = {{2, 12 * 256}, {3, 7 * 256}, {4, 10 * 256}, {6, 11 * 256}, {7, 11 * 256}, {8, 21 * 256}};

struct Out {
    std::string b;
    void u8(uint32_t v) { b.push_back(static_cast<char>(v & 0xFF)); }
    void u16(uint32_t v) { u8(v), u8(v >> 8); }
    void u32(uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); }
    void f64(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        u32(static_cast<uint32_t>(bits)), u32(static_cast<uint32_t>(bits >> 32));
    }
    size_t start = 0;
    void begin(uint16_t type) {
        start = b.size();
        u16(type), u16(0);
    }
    void end() {
        const size_t n = b.size() - start - 4;
        b[start + 2] = static_cast<char>(n & 0xFF);
        b[start + 3] = static_cast<char>(n >> 8);
    }
    // An 8-bit BIFF8 text with a u16 count.
    void text16(const char *s) {
        u16(static_cast<uint32_t>(std::strlen(s))), u8(0);
        b += s;
    }
};

void bof(Out &o, uint16_t kind) {
    o.begin(0x0809);
    o.u16(0x0600), o.u16(kind), o.u16(0x0DBB), o.u16(0x07CC), o.u32(0x000000C1), o.u32(0x00000006);
    o.end();
}

void xf(Out &o, uint16_t font, uint16_t format, bool style, uint8_t align, bool filled) {
    o.begin(0x00E0);
    o.u16(font), o.u16(format);
    o.u16(style ? 0xFFF5 : 0x0001);  // locked; style XFs have parent 0xFFF
    o.u8(align | 0x20);               // bottom aligned
    o.u8(0), o.u8(0);
    o.u8(style ? 0x00 : 0xF8);        // cell XFs use their own font, format, alignment, borders, fill
    o.u32(0);
    o.u32(filled ? 0x04000000u : 0);  // fill pattern 1: solid
    o.u16(filled ? (63 | (64 << 7)) : (64 | (65 << 7)));
    o.end();
}

std::vector<uint8_t> build() {
    // The distinct texts in order of use.
    std::vector<const char *> texts;
    auto sst_index = [&](const char *t) {
        for (size_t i = 0; i < texts.size(); ++i)
            if (std::strcmp(texts[i], t) == 0) return static_cast<uint32_t>(i);
        texts.push_back(t);
        return static_cast<uint32_t>(texts.size() - 1);
    };
    uint32_t text_cells = 0;
    for (const Cell &c : kCells)
        if (c.text != nullptr) sst_index(c.text), ++text_cells;

    Out o;
    bof(o, 0x0005);
    o.begin(0x0042), o.u16(1200), o.end();
    o.begin(0x003D), o.u16(0x0168), o.u16(0x001E), o.u16(0x3A98), o.u16(0x1D4C), o.u16(0x0038), o.u16(0), o.u16(0),
        o.u16(1), o.u16(0x0258), o.end();
    for (const Font &f : kFonts) {
        o.begin(0x0031);
        o.u16(f.height), o.u16(0), o.u16(f.colour), o.u16(f.weight), o.u16(0), o.u8(0), o.u8(2), o.u8(0), o.u8(0);
        o.u8(5), o.u8(0), o.b += "Arial";
        o.end();
    }
    for (const NumberFormat &f : kFormats) {
        o.begin(0x041E);
        o.u16(f.index), o.text16(f.text);
        o.end();
    }
    for (int i = 0; i < 15; ++i) xf(o, 0, 0, true, 0, false);
    xf(o, 0, 0, false, 0, false);  // 15
    for (const CellXf &x : kCellXfs) xf(o, x.font, x.format, false, x.align, x.filled);
    o.begin(0x0293), o.u16(0x8000), o.u8(0), o.u8(0xFF), o.end();
    const size_t boundsheet = o.b.size();
    o.begin(0x0085), o.u32(0), o.u8(0), o.u8(0), o.u8(6), o.u8(0), o.b += "Sheet1", o.end();

    o.begin(0x00FC);
    o.u32(text_cells), o.u32(static_cast<uint32_t>(texts.size()));
    std::vector<uint32_t> text_at;
    for (const char *t : texts) text_at.push_back(static_cast<uint32_t>(o.b.size())), o.text16(t);
    const size_t sst_body = o.start + 4;
    o.end();
    // EXTSST: every eighth text, its stream position and its offset within the SST record.
    o.begin(0x00FF);
    o.u16(8);
    for (size_t i = 0; i < texts.size(); i += 8) o.u32(text_at[i]), o.u16(text_at[i] - static_cast<uint32_t>(sst_body) + 4), o.u16(0);
    o.end();
    o.begin(0x000A), o.end();

    const auto sheet_at = static_cast<uint32_t>(o.b.size());
    for (int i = 0; i < 4; ++i) o.b[boundsheet + 4 + static_cast<size_t>(i)] = static_cast<char>((sheet_at >> (8 * i)) & 0xFF);
    bof(o, 0x0010);
    o.begin(0x0055), o.u16(8), o.end();
    for (const Width &w : kWidths) {
        o.begin(0x007D), o.u16(w.column), o.u16(w.column), o.u16(w.width), o.u16(15), o.u16(0), o.u16(2), o.end();
    }
    o.begin(0x0200), o.u32(0), o.u32(kRows), o.u16(0), o.u16(kColumns), o.u16(0), o.end();
    for (uint16_t r = 0; r < kRows; ++r) {
        uint16_t first = 0xFFFF, last = 0;
        for (const Cell &c : kCells)
            if (c.row == r) first = std::min(first, c.column), last = std::max<uint16_t>(last, c.column + 1);
        o.begin(0x0208), o.u16(r), o.u16(first), o.u16(last), o.u16(0x00FF), o.u16(0), o.u16(0), o.u32(0x000F0100), o.end();
    }
    for (const Cell &c : kCells) {
        if (c.text != nullptr) {
            o.begin(0x00FD), o.u16(c.row), o.u16(c.column), o.u16(c.xf), o.u32(sst_index(c.text)), o.end();
        } else {
            o.begin(0x0203), o.u16(c.row), o.u16(c.column), o.u16(c.xf), o.f64(c.number), o.end();
        }
    }
    o.begin(0x023E), o.u16(0x06B6), o.u16(0), o.u16(0), o.u16(64), o.u16(0), o.u16(0), o.u16(0), o.u32(0), o.end();
    o.begin(0x000A), o.end();
    return std::vector<uint8_t>(o.b.begin(), o.b.end());
}

}  // namespace

const std::vector<uint8_t> &xls_builtin_template() {
    static const std::vector<uint8_t> image = build();
    return image;
}

}  // namespace kr
