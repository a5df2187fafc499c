// The open worksheet file of the record-stream dialects: recognition by the first bytes, the
// stream it reads (a plain file, the workbook stream of a compound file or a memory buffer), the
// current record and the facts of the sheet gathered on the way. The dialect's record reader
// fills the four slots; the worksheet reader drives the file only through them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/sheets_db/worksheet_grid_types.h"

namespace kr {

struct Environment;
struct FileObject;

// Dialects (WorksheetContext::kind).
constexpr uint32_t kWksLotus = 0;      // 1-2-3 WKS/WK1
constexpr uint32_t kWksQuattro = 1;    // Quattro WQ1
constexpr uint32_t kWksLotus3 = 2;     // 1-2-3 WK3/WK4
constexpr uint32_t kWksBiff = 3;       // Excel BIFF2-BIFF8
constexpr uint32_t kWksQuattroWin = 5;  // Quattro Pro for Windows

// Record classes (WorksheetContext::record_class).
constexpr int32_t kRecEnd = 0;
constexpr int32_t kRecBlank = 1;
constexpr int32_t kRecNumber = 4;
constexpr int32_t kRecLabel = 8;
constexpr int32_t kRecString = 16;
constexpr int32_t kRecFormula = 32;
constexpr int32_t kRecDimensions = 64;
constexpr int32_t kRecName = 128;
constexpr int32_t kRecOther = 256;
constexpr int32_t kRecDataEnd = -1;

// Requested kinds of cell_value.
constexpr uint32_t kWantText = 1;
constexpr uint32_t kWantNumber = 2;
constexpr uint32_t kWantDate = 4;

// Format kinds and flags, shared by every dialect and the cell store.
constexpr uint32_t kFmtGeneral = 0, kFmtFixed = 1, kFmtScientific = 2, kFmtCurrency = 4, kFmtPercent = 8,
                   kFmtComma = 16, kFmtDate = 32, kFmtTime = 64, kFmtDateTime = 65, kFmtText = 66, kFmtOther = 67;
constexpr uint32_t kFmtFlagDecimals = 1, kFmtFlagDate = 2, kFmtFlagTime = 4, kFmtFlagText = 64;

// The record limits: plain files and "Book" streams, and "Workbook" streams.
constexpr uint32_t kRecordLimit = 8224;
constexpr uint32_t kWorkbookRecordLimit = 14372;

struct NamedRange {
    uint32_t first_page = 0, last_page = 0;
    uint8_t first_column = 0, last_column = 0;
    uint32_t first_row = 0, last_row = 0;
    std::string name;
};

struct SheetEntry {
    int32_t page = 0;
    uint32_t position = 0;  // stream position of the sheet's BOF record
    std::string name;       // as stored: UTF-8 for BIFF8, the code page's bytes before
};

// What the BIFF reader keeps besides the current record.
struct BiffState {
    uint32_t substream = 0;  // 1 globals, 2 worksheet, 4 chart, 8 other
    uint16_t previous_type = 0;
    bool texts_utf8 = false;  // BIFF8: every text is decoded to UTF-8 here
    bool codepage_seen = false;
    bool flag_1904 = false;
    bool ended = false;  // the stream ended after its last EOF record
    // FORMAT records in file order: kind, decimals and (BIFF5 on) the format index.
    struct Format {
        uint8_t kind;
        uint8_t decimals;
        uint16_t index;
    };
    std::vector<Format> formats;
    std::vector<uint16_t> xf_formats;  // the number-format index of each XF record
    // Shared strings: UTF-8 texts one after another in pool, each found by its offset.
    std::string sst_pool;
    std::vector<uint32_t> sst_offsets;  // strings read + 1 entries
    uint32_t sst_declared = 0;          // the unique count the SST record gave
    std::string scratch;                // the decoded text of the current BIFF8 label
    // A line break in a cell's text: one blank, or the newline text of the setting (read once,
    // at the first text that holds a line break).
    int8_t newline_mode = -1;  // -1 not read yet, 0 blank, 1 the newline text
    // A label or string result whose text runs on into CONTINUE records (Gnumeric writes texts
    // of more than a record's room so): the whole text (UTF-8 in BIFF8, else the code page's
    // bytes), and the bytes of the CONTINUE records read with it, headers included.
    bool joined = false;
    std::string joined_text;
    uint32_t joined_bytes = 0;
    std::vector<uint8_t> continued;
    std::string newline;
    std::string newline_scratch;
    uint8_t externsheet[255] = {};
    uint32_t externsheet_count = 0;
    // A MULRK or MULBLANK delivered cell by cell.
    std::vector<uint8_t> multi;  // its body
    uint16_t multi_type = 0;     // 0 when no expansion is under way
    uint16_t multi_length = 0;
    uint32_t multi_column = 0, multi_last = 0, multi_index = 0, multi_size = 0;
};

// What the Lotus 1-2-3 and Quattro readers keep besides the current record.
struct LotusState {
    // Quattro Pro for Windows: the first byte of each format record, at index 1, 2, ... (at most
    // 1,011 entries; index 0 is unused).
    std::vector<uint8_t> formats;
    // WK3/WK4 per-row format tables (sheet x rows entries), collected only on request: each
    // entry's expanded format bytes, one per column, or a reference to another entry.
    uint32_t collect_tables = 0;
    struct RowFormat {
        std::vector<uint8_t> columns;
        int32_t same_as = -1;
    };
    std::vector<RowFormat> row_formats;
};

struct WorksheetContext {
    FileObject *file = nullptr;  // owned
    Environment *env = nullptr;
    std::string file_name;  // for messages
    uint32_t side = 1;      // 1 input, 2 output (the encoder area)
    uint32_t kind = 0;
    uint32_t version = 0;
    uint32_t max_record = kRecordLimit;
    int32_t (*next_record)(WorksheetContext *) = nullptr;
    int32_t (*cell_address)(WorksheetContext *) = nullptr;
    int32_t (*cell_value)(WorksheetContext *) = nullptr;
    int32_t (*cell_format)(WorksheetContext *) = nullptr;
    uint32_t value_offset = 0, label_offset = 0;

    // The record as read.
    uint16_t type = 0;
    uint16_t length = 0;
    std::vector<uint8_t> data;  // max_record bytes
    uint32_t pushed_back = 0;

    // The current record.
    int32_t record_class = 0;
    uint32_t is_cell = 0;
    int32_t row = 0, column = 0, page = -1, absolute_row = 0, row_offset = 0;
    uint8_t format_bytes[4] = {};
    int32_t label_prefix = 0;
    uint32_t value_flags = 0;  // bit 0: an error value (#N/A)
    uint32_t tolerate_formula_errors = 0;

    // The value request and the format result.
    uint32_t requested_kind = 0;
    int32_t size = 0;
    void *destination = nullptr;
    uint32_t format_kind = 0;
    int32_t decimals = -1;
    uint32_t format_flags = 0;

    // Sheet facts.
    uint32_t default_column_width = 9;
    uint8_t column_widths[256] = {};
    // The most columns a sheet of the dialect holds: 256, more in workbooks loaded into the grid.
    int32_t column_limit = 256;
    int32_t page_count = 0, column_count = 0, row_count = 0;
    std::vector<NamedRange> ranges;
    std::vector<SheetEntry> sheets;
    int32_t current_sheet = -1;  // index into sheets, -1 none
    uint32_t collect_ranges = 0, collect_sheets = 0;

    BiffState biff;
    LotusState lotus;
    WorksheetGrid grid;

    WorksheetContext() = default;
    WorksheetContext(const WorksheetContext &) = delete;
    WorksheetContext &operator=(const WorksheetContext &) = delete;
    ~WorksheetContext();
};

// Where the worksheet's bytes come from: a path, or (for tests and fuzzing) bytes in memory, which
// must outlive the context.
struct WorksheetSource {
    const char *path = nullptr;
    const uint8_t *data = nullptr;
    int64_t size = 0;
    const char *name = "memory";
};

// Recognises and opens the worksheet. 1 opened (out holds the context); 0 not a worksheet of
// these dialects, or a compound file without a workbook stream (out empty, nothing left open).
// Fatal errors for the files the Part refuses (single-file web pages, unsupported versions, ...).
int wks_file_open(Environment *env, std::unique_ptr<WorksheetContext> &out, const WorksheetSource &source,
                  uint32_t side);

// Positions of the worksheet's stream, 64-bit where the file object offers it (compound streams
// have the 32-bit operations only). tell and length answer -1 on failure; seek 0 or -1.
int64_t wks_tell(FileObject *f);
int32_t wks_seek(FileObject *f, int64_t position);
int64_t wks_length(FileObject *f);

void wks_push_back(WorksheetContext *c);
// The stream position of the current record's header.
int64_t wks_record_position(WorksheetContext *c);
int32_t wks_seek_record(WorksheetContext *c, int64_t position);
int32_t wks_rewind(WorksheetContext *c);
int32_t wks_request_number(WorksheetContext *c, double *out);
int32_t wks_request_text(WorksheetContext *c, char *destination, int32_t size);

// The text of a numeric cell by its format: the characters stored (at most size - 1, then NUL).
int32_t wks_number_text(Environment *env, const double *value, char *destination, int32_t size, uint32_t kind,
                        int32_t decimals, uint32_t flags);
int32_t wks_record_number_text(WorksheetContext *c, const double *value, char *destination);
// The text a number cell gives a column of texts: dates, times and percentages as their format
// shows them, any other number as the shortest text that reads back as the same double (a format
// of two decimals would turn 1234567.891 into 1234567.89).
int32_t wks_value_text(Environment *env, const double *value, char *destination, int32_t size, uint32_t kind,
                       int32_t decimals, uint32_t flags);

// Raises the fatal error of a damaged worksheet file, naming the file and where it stopped.
[[noreturn]] void wks_damaged(WorksheetContext *c, const char *what);

}  // namespace kr
