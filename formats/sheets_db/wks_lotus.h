// The record readers of the Lotus 1-2-3 and Quattro worksheet dialects: WKS/WK1 and Quattro WQ1
// (one layout), WK3/WK4 with several sheets, and Quattro Pro for Windows. They fill the four slots
// of the worksheet file; the number decoders are shared with the tests and the writer.
#pragma once

#include <cstdint>

namespace kr {

struct Environment;
struct FileObject;
struct WorksheetContext;

// Installs the slots of the context's dialect (kind 0, 1, 2 or 5) and its value offsets.
void lotus_install(WorksheetContext *c);

int32_t wks_reader_wk1_next(WorksheetContext *c);
int32_t wks_reader_wk1_value(WorksheetContext *c);
int32_t wks_reader_wk1_format(WorksheetContext *c);
int32_t wks_reader_wk3_next(WorksheetContext *c);
int32_t wks_reader_wk3_value(WorksheetContext *c);
int32_t wks_reader_wk3_format(WorksheetContext *c);
int32_t wks_reader_kind5_next(WorksheetContext *c);
int32_t wks_reader_kind5_value(WorksheetContext *c);
int32_t wks_reader_kind5_format(WorksheetContext *c);

struct LotusFormat {
    uint32_t kind = 0;
    int32_t decimals = -1;
    uint32_t flags = 0;
};

// The meaning of a WKS/WK1/WQ1 format byte; special codes read by the output format id.
LotusFormat lotus_decode_format(const Environment *env, uint8_t b);
// The kind of a cached IEEE formula result: 0 ordinary, 1 uncomputed, 2 ERR, 4 NA.
int32_t lotus_special_value(const uint8_t *value);
// 0 for an ordinary 10-byte cached result, else the special's code.
int32_t wk3_special_value(const uint8_t *value);
double wk3_small_number(uint16_t word);
// The 10-byte extended float as a double, rounded to nearest; false when it lies outside the
// range of a double (or is an infinity or NaN).
bool tento8(const uint8_t *value, double *out);

// Copies the Quattro file of the context (kind 1 or 5) into `out` with each page's cell records
// regrouped by row. 0, or -1 when the memory file could not be written; fatal errors for a file
// that cannot be read.
int32_t quattro_regroup_rows(WorksheetContext *c, FileObject *out);

}  // namespace kr
