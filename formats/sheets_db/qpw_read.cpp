// Quattro Pro 9 workbooks: the "NativeContent_MAIN" stream is read whole, its records decoded
// column by column (as the file holds them) and the cells copied into the grid row by row
// through the workbook cell store.
//
// Hostile streams: every record lies inside the stream, every entry inside its record body;
// each directory offset is visited at most once (a directory pointing back at itself would
// otherwise loop); a sheet is at most 1,024 columns wide; and the cells decoded from a
// workbook stay under a bound, so that repeat counts cannot make a small file fill the memory.
#include "formats/sheets_db/qpw_read.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "formats/packages/com_init.h"
#include "formats/sheets_db/cell_store.h"
#include "formats/sheets_db/qpw_layout.h"
#include "formats/sheets_db/wks_settings.h"
#include "formats/sheets_db/worksheet_file.h"
#include "formats/sheets_db/worksheet_reader.h"
#include "formats/sheets_db/xlsx_memory.h"
#include "platform/compound_layout.h"
#include "platform/compound_stream.h"
#include "platform/file_object.h"
#include "platform/number_text.h"

namespace kr {

namespace {

// The largest stream read, and the most cells decoded from one workbook (16 bytes each).
constexpr size_t kStreamBound = size_t{1} << 28;
constexpr size_t kDecodedCellBound = size_t{1} << 23;

// A fault of the stream; the line of the check that found it, for a debugger.
struct Failure {
    int line;
};
#define QPW_FAIL() throw Failure{__LINE__}

const uint8_t kNoBytes[1] = {0};

uint16_t u16_at(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32_at(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
double double_at(const uint8_t *p) {
    uint64_t bits = uint64_t{u32_at(p)} | (uint64_t{u32_at(p + 4)} << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// An RK number as BIFF worksheets hold them: bit 1 marks a 30-bit signed integer, otherwise the
// value is the upper half of a double; bit 0 divides by 100.
double rk_value(uint32_t rk) {
    double d;
    if ((rk & 2) != 0) {
        d = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        const uint64_t bits = uint64_t{rk & 0xFFFFFFFCu} << 32;
        std::memcpy(&d, &bits, sizeof d);
    }
    return (rk & 1) != 0 ? d / 100 : d;
}

// Number-format classes of a style code, tried in this order.
enum class StyleClass { General, Fixed, Scientific, Currency, Time, Text, None, Date };

StyleClass style_class(uint32_t c) {
    if (c >= 0x160 && c <= 0x16F) return StyleClass::General;
    if (c >= 16 && c <= 159) return StyleClass::Fixed;
    if (c >= 0x130 && c <= 0x13F) return StyleClass::Scientific;
    if (c >= 160 && (c & 0xF0) == 0xA0) return StyleClass::Currency;
    if (c >= 10 && c <= 13) return StyleClass::Time;
    if (c == 3) return StyleClass::Text;
    if (c <= 4) return StyleClass::None;
    return StyleClass::Date;
}

struct Record {
    uint16_t type = 0;
    const uint8_t *body = nullptr;
    uint32_t length = 0;
};

// One decoded cell of a column before the style is applied.
struct RawCell {
    enum Kind : uint8_t { Empty, Number, String } kind = Empty;
    uint16_t style = 0;  // the style code
    uint32_t string = 0;  // 0-based index into the string list
    double value = 0;
};

class Loader {
public:
    Loader(Environment *env, const uint8_t *data, size_t size, WorksheetGrid &grid)
        : env_(env), data_(data), size_(size), store_(env, grid) {}

    void run() {
        // Style and string tables, the string table after the style table.
        pos_ = 0;
        Record r;
        if (!find(kQpwStyleTable, r, {})) QPW_FAIL();
        read_styles(r);
        if (!find(kQpwStringTable, r, {})) QPW_FAIL();
        read_strings(r);

        pos_ = 0;
        if (!find(kQpwDirectory, r, {})) QPW_FAIL();
        std::vector<uint32_t> sheets = directory(r);
        if (sheets.empty()) QPW_FAIL();
        if (sheets.size() > static_cast<size_t>(kQpwSheetLimit)) {
            send_message(env_, kMsgWarnings,
                         "%sThe number of Quattro Pro v9 worksheets in the input file will be limited to %d",
                         "Warning:", kQpwSheetLimit);
            sheets.resize(static_cast<size_t>(kQpwSheetLimit));
        } else {
            send_message(env_, kMsgInfo, "%sThe input Quattro Pro v9 file contains %d worksheet(s)", "Info:\t",
                         static_cast<int32_t>(sheets.size()));
        }
        for (size_t i = 0; i < sheets.size(); ++i) read_sheet(static_cast<int32_t>(i), sheets[i]);
    }

private:
    // ---- Records

    void seek(uint32_t offset) {
        if (offset > size_ || !visited_.insert(offset).second) QPW_FAIL();
        pos_ = offset;
    }

    // The record at the current position, or false at the end of the stream. A header or body
    // that runs past the end is a short record.
    bool next(Record &r) {
        if (pos_ == size_) return false;
        if (size_ - pos_ < 4) QPW_FAIL();
        r.type = u16_at(data_ + pos_);
        r.length = u16_at(data_ + pos_ + 2);
        if (size_ - pos_ - 4 < r.length) QPW_FAIL();
        r.body = data_ + pos_ + 4;
        pos_ += 4 + r.length;
        return true;
    }

    // Finds the next record of the type, skipping others; a record of one of the stop types
    // (the header of the next sheet or column) ends the search unread, so that a sheet or
    // column without a directory of its own never takes the next one's.
    bool find(uint16_t type, Record &r, std::initializer_list<uint16_t> stops) {
        for (;;) {
            const size_t at = pos_;
            if (!next(r)) return false;
            if (r.type == type) return true;
            if (std::find(stops.begin(), stops.end(), r.type) != stops.end()) {
                pos_ = at;
                return false;
            }
        }
    }

    // The one record at the current position when it has the type; any other is skipped.
    bool take(uint16_t type, Record &r) { return next(r) && r.type == type; }

    std::vector<uint32_t> directory(const Record &r) {
        if (r.length < kQpwDirectoryOffsetsAt) QPW_FAIL();
        const uint32_t n = (r.length - kQpwDirectoryOffsetsAt) / 4;
        std::vector<uint32_t> offsets(n);
        for (uint32_t k = 0; k < n; ++k) offsets[k] = u32_at(r.body + kQpwDirectoryOffsetsAt + 4 * k);
        return offsets;
    }

    void read_styles(const Record &r) {
        if (r.length < 4) QPW_FAIL();
        const uint32_t n = u32_at(r.body);
        if (n == 0) QPW_FAIL();
        const uint32_t entry = (r.length - 4) / n;
        if (entry < 4) QPW_FAIL();
        styles_.resize(n);
        for (uint32_t k = 0; k < n; ++k) styles_[k] = u16_at(r.body + 4 + k * entry + 2);
    }

    void read_strings(const Record &r) {
        if (r.length < kQpwStringsAt) QPW_FAIL();
        const uint32_t n = u32_at(r.body);
        uint32_t at = kQpwStringsAt;
        while (strings_.size() < n && at < r.length) {
            if (r.length - at < 3) QPW_FAIL();
            const uint32_t length = u16_at(r.body + at);
            const uint8_t flag = r.body[at + 2];
            if (flag == 1) {
                // The entry spans its length, header included; it is neither kept nor counted.
                if (length < 3 || length > r.length - at) QPW_FAIL();
                at += length;
                continue;
            }
            if (r.length - at - 3 < length + 1) QPW_FAIL();
            const char *text = reinterpret_cast<const char *>(r.body + at + 3);
            const size_t shown = static_cast<size_t>(std::find(text, text + length, '\0') - text);
            strings_.emplace_back(text, cellstore_text_cut(text, shown));
            at += 3 + length + 1;
        }
    }

    // ---- Sheets

    struct Column {
        bool placed = false;
        uint32_t first_row = 0, last_row = 0;
        std::vector<RawCell> cells;
    };

    void read_sheet(int32_t position, uint32_t offset) {
        seek(offset);
        Record r;
        if (!find(kQpwSheetHeader, r, {})) QPW_FAIL();
        if (r.length < kQpwNameAt) QPW_FAIL();
        const int32_t columns = u16_at(r.body + kQpwLastColumnAt) + 1;
        const int32_t rows = u16_at(r.body + kQpwLastRowAt) + 1;
        const uint32_t name_length = u16_at(r.body + kQpwNameLengthAt);
        if (name_length > r.length - kQpwNameAt) QPW_FAIL();
        std::string name(reinterpret_cast<const char *>(r.body + kQpwNameAt), std::min<uint32_t>(name_length, 255));
        name.resize(std::strlen(name.c_str()));
        if (name.empty()) {
            char made[16];
            std::snprintf(made, sizeof made, "Sheet%d", u16_at(r.body + kQpwSheetNumberAt) + 1);
            name = made;
            send_message(env_, kMsgInfo, "%sParsing unnamed worksheet %d, it will be named as \"%s\"", "Info:\t",
                         position + 1, name.c_str());
        } else {
            send_message(env_, kMsgInfo, "%sParsing named worksheet \"%s\"", "Info:\t", name.c_str());
        }

        if (!find(kQpwDirectory, r, {kQpwSheetHeader})) {
            if (columns == 1 && rows == 1) {
                send_message(env_, kMsgWarnings, "%sWorksheet \"%s\" is empty and will be excluded from thansfer",
                             "Warning:", name.c_str());
                return;
            }
            QPW_FAIL();
        }
        if (columns > kQpwColumnLimit) QPW_FAIL();
        const std::vector<uint32_t> column_offsets = directory(r);
        std::vector<Column> cols(static_cast<size_t>(columns));
        const size_t used = std::min(column_offsets.size(), cols.size());
        for (size_t j = 0; j < used; ++j) read_column(column_offsets[j], rows, cols[j]);
        fill(name, rows, cols);
    }

    void read_column(uint32_t offset, int32_t rows, Column &col) {
        seek(offset);
        Record r;
        if (!find(kQpwColumnHeader, r, {kQpwSheetHeader})) return;
        if (r.length < 10) QPW_FAIL();
        col.placed = true;
        col.first_row = u32_at(r.body + 2);
        col.last_row = u32_at(r.body + 6);
        if (!find(kQpwDirectory, r, {kQpwSheetHeader, kQpwColumnHeader})) return;
        for (uint32_t block : directory(r)) {
            seek(block);
            Record b;
            if (take(kQpwCellBlock, b)) decode(b, rows, col.cells);
        }
    }

    // ---- Cell blocks

    struct Cursor {
        const Record &r;
        uint32_t at;
        const uint8_t *need(uint32_t n) {
            if (r.length - at < n) QPW_FAIL();
            const uint8_t *p = r.body + at;
            at += n;
            return p;
        }
    };

    void add(std::vector<RawCell> &cells, const RawCell &c, size_t rows) {
        if (cells.size() >= rows) return;
        if (++decoded_ > kDecodedCellBound) QPW_FAIL();
        cells.push_back(c);
    }

    // Further blocks of a column continue after the cells of the blocks before; an entry that
    // counts R cells fills R rows; cells past the sheet's last row are dropped.
    void decode(const Record &r, int32_t sheet_rows, std::vector<RawCell> &cells) {
        if (r.length < 8) QPW_FAIL();
        const size_t rows = static_cast<size_t>(sheet_rows);
        uint32_t count = u32_at(r.body + 4);
        Cursor in{r, 8};
        while (count > 0 && cells.size() < rows) {
            const uint8_t flag = *in.need(1);
            RawCell cell;
            if ((flag & kQpwHasStyle) != 0) {
                const uint16_t style = u16_at(in.need(2));
                if (style == 0 || style > styles_.size()) QPW_FAIL();
                cell.style = styles_[style - 1u];
            }
            uint32_t repeat = 1;
            const bool repeated = (flag & kQpwHasRepeat) != 0;
            if (repeated) repeat = u16_at(in.need(2));
            const bool series = repeated && (flag & kQpwSeries) != 0;
            count -= std::min(count, repeat);
            // Beyond the sheet's rows nothing more is kept, but the entry's bytes are still checked.
            auto each = [&](auto &&make) {
                for (uint32_t k = 0; k < repeat; ++k) make(k);
            };
            auto number = [&](double v) {
                cell.kind = RawCell::Number;
                cell.value = v;
                add(cells, cell, rows);
            };
            auto blank = [&] {
                RawCell empty;
                empty.style = cell.style;
                add(cells, empty, rows);
            };
            auto string = [&](uint64_t number1) {
                if (number1 < 1 || number1 > strings_.size()) QPW_FAIL();
                cell.kind = RawCell::String;
                cell.string = static_cast<uint32_t>(number1 - 1);
                add(cells, cell, rows);
            };
            auto one_then_blanks = [&](double v) {
                number(v);
                if (repeat > 1 && !series_warned_) {
                    series_warned_ = true;
                    send_message(env_, kMsgWarnings,
                                 "%sA Quattro Pro v9 series of computed values is read as its first value followed "
                                 "by empty cells",
                                 "Warning:");
                }
                for (uint32_t k = 1; k < repeat; ++k) blank();
            };
            switch (flag % 32) {
                case kQpwBlank:
                    each([&](uint32_t) { blank(); });
                    break;
                case kQpwSmallInt:
                case kQpwNegSmallInt: {
                    const double sign = flag % 32 == kQpwNegSmallInt ? -1 : 1;
                    if (series) {
                        const double v = u16_at(in.need(2)), step = u16_at(in.need(2));
                        each([&](uint32_t k) { number(sign * v + step * k); });
                    } else {
                        each([&](uint32_t) { number(sign * u16_at(in.need(2))); });
                    }
                    break;
                }
                case kQpwRk:
                    if (series) {
                        in.need(8);
                        one_then_blanks(rk_value(u32_at(in.need(4))));
                    } else {
                        each([&](uint32_t) { number(rk_value(u32_at(in.need(4)))); });
                    }
                    break;
                case kQpwDouble:
                    if (series) {
                        const double v = double_at(in.need(8));
                        in.need(4);
                        one_then_blanks(v);
                    } else {
                        each([&](uint32_t) { number(double_at(in.need(8))); });
                    }
                    break;
                case kQpwFormulaA:
                case kQpwFormulaC:
                case kQpwFormulaD: {
                    const double v = double_at(in.need(8));
                    each([&](uint32_t) { number(v); });
                    break;
                }
                case kQpwFormulaB: {
                    const double v = double_at(in.need(14));
                    each([&](uint32_t) { number(v); });
                    break;
                }
                case kQpwString:
                    if (series) {
                        const uint64_t n = u32_at(in.need(4)), step = u32_at(in.need(4));
                        each([&](uint32_t k) { string(n + step * k); });
                    } else {
                        each([&](uint32_t) { string(u32_at(in.need(4))); });
                    }
                    break;
                default:
                    QPW_FAIL();
            }
        }
    }

    // ---- Into the grid

    // The grid cell of a decoded cell under its style class.
    GridCell make_cell(const RawCell &raw) {
        const StyleClass sc = style_class(raw.style);
        GridCell g;
        uint8_t format_kind = kFmtGeneral, flag = 0, decimals = 0;
        switch (sc) {
            case StyleClass::Fixed: format_kind = kFmtFixed, flag = kFmtFlagDecimals, decimals = raw.style & 15; break;
            case StyleClass::Scientific:
                format_kind = kFmtScientific, flag = kFmtFlagDecimals, decimals = raw.style & 15;
                break;
            case StyleClass::Currency:
                format_kind = kFmtCurrency, flag = kFmtFlagDecimals, decimals = raw.style & 15;
                break;
            case StyleClass::Time: format_kind = kFmtTime, flag = kFmtFlagTime; break;
            case StyleClass::Date: format_kind = kFmtDate, flag = kFmtFlagDate; break;
            default: break;
        }
        const bool text_style = sc == StyleClass::Text;
        const bool number_style = sc != StyleClass::Text && sc != StyleClass::None;
        auto as_number = [&](double v) {
            g.kind = kCellNumber;
            g.format_kind = format_kind;
            g.decimals = decimals;
            g.format_flags = static_cast<uint8_t>(kFmtFlagDecimals | flag);
            g.value = v;
        };
        auto as_text = [&](const char *t, size_t n) {
            if (n == 0) return;  // an empty text is an empty cell
            g.kind = kCellText;
            g.format_kind = kFmtText;
            g.text = store_.keep_text(t, n);
            g.text_length = static_cast<uint32_t>(n);
        };
        switch (raw.kind) {
            case RawCell::Empty: break;
            case RawCell::Number:
                if (text_style) {
                    char buffer[kNumberTextSize];
                    as_text(buffer, static_cast<size_t>(format_double(buffer, raw.value)));
                } else {
                    as_number(raw.value);
                }
                break;
            case RawCell::String: {
                const std::string &s = strings_[raw.string];
                if (number_style) as_number(parse_double(s.c_str()));
                else as_text(s.data(), s.size());
                break;
            }
        }
        return g;
    }

    // The k-th decoded cell of a column lies in row first row + k, within the column's rows and
    // the sheet's. The cells with values are sorted into rows first (a counting sort), so that
    // the work follows the cells, not the sheet's claimed size.
    void fill(const std::string &name, int32_t rows, const std::vector<Column> &cols) {
        struct Placed {
            uint32_t column;
            uint32_t cell;
        };
        std::vector<uint32_t> starts(static_cast<size_t>(rows) + 1, 0);
        auto each_valued = [&](auto &&visit) {
            for (size_t j = 0; j < cols.size(); ++j) {
                const Column &col = cols[j];
                if (!col.placed) continue;
                for (size_t k = 0; k < col.cells.size(); ++k) {
                    const uint64_t row = uint64_t{col.first_row} + k;
                    if (row > col.last_row || row >= static_cast<uint64_t>(rows)) break;
                    if (col.cells[k].kind != RawCell::Empty) visit(static_cast<size_t>(row), j, k);
                }
            }
        };
        each_valued([&](size_t row, size_t, size_t) { ++starts[row + 1]; });
        for (size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
        std::vector<Placed> placed(starts.back());
        std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
        each_valued([&](size_t row, size_t j, size_t k) {
            placed[next[row]++] = {static_cast<uint32_t>(j), static_cast<uint32_t>(k)};
        });

        store_.begin_sheet(name);
        for (int32_t r = 0; r < rows; ++r) {
            const size_t from = starts[static_cast<size_t>(r)], to = starts[static_cast<size_t>(r) + 1];
            if (from == to) continue;
            store_.begin_row(r);
            for (size_t p = from; p < to; ++p) {
                const GridCell g = make_cell(cols[placed[p].column].cells[placed[p].cell]);
                if (g.kind == kCellEmpty) continue;
                const int32_t column = static_cast<int32_t>(placed[p].column);
                GridCell *slot = store_.cell(column);
                *slot = g;
                store_.count_value(column, *slot);
            }
        }
        store_.end_sheet(true);
    }

    Environment *env_;
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
    WorkbookCellStore store_;
    std::vector<uint16_t> styles_;
    std::vector<std::string> strings_;
    std::set<uint32_t> visited_;
    size_t decoded_ = 0;
    bool series_warned_ = false;
};

// The whole stream, or false when it cannot be read or exceeds the bound.
bool read_stream(FileObject *f, std::vector<uint8_t> &out) {
    uint8_t block[65536];
    for (;;) {
        const int32_t n = fobj_read(f, block, static_cast<int32_t>(sizeof block));
        if (n < 0) return false;
        if (n == 0) return true;
        if (out.size() + static_cast<size_t>(n) > kStreamBound) return false;
        out.insert(out.end(), block, block + n);
    }
}

}  // namespace

bool qpw_path(const char *path) {
    if (path == nullptr) return false;
    const size_t n = std::strlen(path);
    if (n < 4) return false;
    const char *e = path + n - 4;
    return e[0] == '.' && std::tolower(static_cast<unsigned char>(e[1])) == 'q' &&
           std::tolower(static_cast<unsigned char>(e[2])) == 'p' && std::tolower(static_cast<unsigned char>(e[3])) == 'w';
}

int32_t qpw_load_stream(Environment *env, const uint8_t *data, size_t size, WorksheetGrid &grid) {
    try {
        Loader(env, data, size, grid).run();
    } catch (const Failure &) {
        return -1;
    }
    return 0;
}

int32_t qpw_open_input(Environment *env) {
    TransferState &t = env->transfer;
    if (qpw_path(t.input_path)) t.input_format_id = 82;
    wks_init_input(env);
    if (com_init_once(&env->ole_state) != 0) return -1;

    std::vector<uint8_t> bytes;
    {
        FileObject *f = fobj_open_compound_stream(t.input_path, kQpwStreamName, 1, &env->ole_state);
        if (f == nullptr) return -1;
        const bool ok = read_stream(f, bytes);
        fobj_close(f);
        if (!ok) return -1;
    }

    auto context = std::make_unique<WorksheetContext>();
    WorksheetContext *c = context.get();
    c->env = env;
    c->side = 1;
    c->file_name = t.input_path;
    if (qpw_load_stream(env, bytes.data(), bytes.size(), c->grid) != 0) return -1;
    bytes = {};

    env->worksheet_read_mode = 2;
    c->file = fobj_open_memory(env, kNoBytes, 0, "workbook cells");
    if (c->file == nullptr) xlsx_out_of_memory(env);
    c->default_column_width = 12;
    cellstore_install(c);
    c->column_limit = kQpwColumnLimit;
    c->page_count = static_cast<int32_t>(c->grid.pages.size());
    if (!c->grid.pages.empty())
        for (int k = 0; k < 256; ++k)
            c->column_widths[k] = static_cast<uint8_t>(std::min<uint16_t>(grid_longest(c->grid.pages[0], k), 255));
    c->grid.loaded = true;
    // The notebook's texts (cells and sheet names) are bytes of the Windows code page Quattro Pro
    // ran in, and the file names none: they are read as Windows Latin-1 unless the caller names
    // the input encoding.
    wks_open_code_page(env, "CP1252");
    return wks_adopt_workbook(env, std::move(context), "The input file does not contain any sheets.");
}

namespace {

// A ".qpw" name is read as a Quattro Pro 9 notebook only when the file is a compound file: a
// Quattro worksheet saved under that name (as the Quattro output writes one) is read as the
// worksheet it is, as LibreOffice reads it. A file that cannot be opened goes to the notebook
// reader, which reports it.
bool compound_file(Environment *env, const char *path) {
    FileObject *f = fobj_open(env, path, "rb", 64);
    if (f == nullptr) return true;
    uint8_t head[sizeof cfb_layout::kSignature] = {};
    const bool whole = fobj_read(f, head, sizeof head) == static_cast<int32_t>(sizeof head);
    fobj_close(f);
    return whole && std::memcmp(head, cfb_layout::kSignature, sizeof head) == 0;
}

}  // namespace

int32_t quattro_open_input(Environment *env) {
    const char *path = env->transfer.input_path;
    return qpw_path(path) && compound_file(env, path) ? qpw_open_input(env) : wks_open_input(env);
}

}  // namespace kr
