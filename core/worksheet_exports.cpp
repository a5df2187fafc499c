// Worksheet settings, worksheet output and cell access: the exports route their arguments to
// the worksheet routines or store one field of the environment or of a variable.
#include <cstdio>
#include <cstring>

#include "core/environment.h"
#include "core/dictionary.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_codes.h"
#include "core/option_slots.h"
#include "formats/sheets_db/wks_settings.h"

using namespace kr;

namespace {

// The exports turn a handle into its Environment with env_lookup and then pass the call on or set
// a field. An unknown handle gives KR_ERR_BAD_HANDLE from the functions returning int, is ignored
// by the void ones, and sets a status byte in KR_CellGetDataVB. Heading and text output picks its
// routine from transfer.output_format_id: this predicate selects the wks_ routines, kExcel2 the
// xls2_ ones, and other formats are declined. Cell access goes in two steps, first a row handle
// from KR_CellGetRowHandle, then columns within that row. Texts copied out here pass through
// copy_name, so caller buffers need kWksNameBufferSize bytes.
bool is_lotus_quattro(int32_t id) { return id == 0 || id == 1 || id == 11 || id == 15; }
// The one output format id that sends names, texts and header rows to the xls2_ routines.
constexpr int32_t kExcel2 = 7;

// Copies text (null: empty) into a caller buffer of kWksNameBufferSize bytes, ending on a whole
// UTF-8 character; its length.
int copy_name(char *buffer, const char *text) {
    size_t n = text != nullptr ? std::strlen(text) : 0;
    // The cut starts at the last position that leaves room for the NUL, then moves back while the
    // first byte left out is a UTF-8 continuation byte (10xxxxxx). If a three-byte character has
    // one byte before the limit and two after it, n drops by one and the whole character goes.
    if (n > kWksNameBufferSize - 1) {
        n = kWksNameBufferSize - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    // The test also keeps a null text, for which n is 0, away from memcpy.
    if (n > 0) std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

extern "C" KR_API void KR_SetWksRange(int handle, int first_row, int first_col, int last_row, int last_col) {
    if (Environment *env = env_lookup(handle)) wks_set_range(env, first_row, first_col, last_row, last_col);
}

extern "C" KR_API void KR_SetWksMinStrWidth(int handle, int width) {
    if (Environment *env = env_lookup(handle)) wks_set_min_str_width(env, width);
}

extern "C" KR_API void KR_SetWksUseNullCol(int handle, int flag) {
    if (Environment *env = env_lookup(handle)) OptionSlots(env, option_slot_index(kOptWksReadBlankColumns), flag, nullptr);
}

extern "C" KR_API void KR_SetWksRetNullRows(int handle, int flag) {
    if (Environment *env = env_lookup(handle)) wks_set_return_null_rows(env, flag);
}

extern "C" KR_API void KR_SetWksNameRow(int handle, int mode, int row) {
    if (Environment *env = env_lookup(handle)) wks_set_name_row(env, mode, row);
}

extern "C" KR_API int KR_GetWksNameStat(int handle) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? wks_get_name_stat(env) : KR_ERR_BAD_HANDLE;
}

extern "C" KR_API void KR_SetWksNoVnames(int handle, int flag) {
    if (Environment *env = env_lookup(handle)) env->transfer.no_name_row = flag;
}

extern "C" KR_API void KR_SetWksReadMode(int handle, int mode) {
    if (Environment *env = env_lookup(handle)) env->worksheet_read_mode = mode;
}

extern "C" KR_API void KR_SetWksReadFromBottom(int handle, int flag) {
    if (Environment *env = env_lookup(handle)) wks_set_read_from_bottom(env, flag);
}

extern "C" KR_API int KR_SetWksPage(int handle, int page) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? wks_set_page(env, page) : KR_ERR_BAD_HANDLE;
}

extern "C" KR_API int KR_GetWksNPages(int handle) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? wks_get_page_count(env) : KR_ERR_BAD_HANDLE;
}

extern "C" KR_API int KR_GetWksNRanges(int handle) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? wks_get_range_count(env) : KR_ERR_BAD_HANDLE;
}

extern "C" KR_API int KR_GetWksPageName(int handle, int page, char *buffer) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    // The handle is checked before the buffer, so a call that gets both wrong reports the handle.
    if (buffer == nullptr) return -1;
    int n = wks_get_page_name(env, page, buffer);
    // A page past the last one has no name, so that a caller walking the pages sees where they end.
    if (n == kWksNoSuchPage) return -1;
    // The buffer is an input here: strnlen reads what the caller left in it, so it must hold
    // initialised bytes up to a NUL or up to the limit.
    if (n < 0) {
        // Before a worksheet is open the buffer is left as it is.
        return static_cast<int>(strnlen(buffer, kWksNameBufferSize - 1));
    }
    if (n == 0) {
        // A page without a name of its own (Lotus and Quattro pages) is called by its number.
        char name[24];
        // Pages count from 0 and the names from 1, so page 0 becomes "Sheet1". The sum is made in
        // long long because page + 1 would overflow an int at its largest value; the longest
        // result still fits the 24 bytes.
        std::snprintf(name, sizeof name, "Sheet%lld", static_cast<long long>(page) + 1);
        return copy_name(buffer, name);
    }
    return n;
}

extern "C" KR_API int KR_GetWksRangeName(int handle, int n, char *buffer) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return buffer != nullptr ? wks_get_range_name(env, n, buffer) : -1;
}

extern "C" KR_API int KR_GetWksRangeCoord(int handle, int n, char *buffer) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return buffer != nullptr ? wks_get_range_coord(env, n, buffer) : -1;
}

// Shares wks_set_range_by_name with KR_SetWksRangeWithNumb: the last argument is 0 for a lookup by
// text and 1 for a lookup by number, and the argument not in use is passed as 0 or null.
extern "C" KR_API int KR_SetWksRangeWithName(int handle, const char *text) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? wks_set_range_by_name(env, 0, text, 0) : KR_ERR_BAD_HANDLE;
}

extern "C" KR_API int KR_SetWksRangeWithNumb(int handle, int n) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? wks_set_range_by_name(env, n, nullptr, 1) : KR_ERR_BAD_HANDLE;
}

extern "C" KR_API int KR_GetWksLabel(int handle, char *buffer, int size) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return buffer != nullptr ? wks_get_label(env, buffer, size) : -1;
}

extern "C" KR_API int KR_SetDictVarToString(int handle, int index, int width) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    Variable *v = var_at(env, index);
    if (v == nullptr) return -1;
    // The old type has to be looked at before the next line overwrites it; the flag is what still
    // tells a former date from an ordinary string.
    if (v->type == kTypeDate) v->flags |= kVarDateAsString;
    v->type = kTypeString;
    // type and type_class describe the same thing twice and must change together.
    v->type_class = var_type_class_of(kTypeString);
    // A width of 0 or less keeps the print width the variable already has.
    if (width >= 1) v->print_width = width;
    return 0;
}

extern "C" KR_API int KR_SetWksColWidth(int handle, int index, int width) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    Variable *v = var_at(env, index);
    if (v == nullptr) return -1;
    v->column_width = width;
    return 0;
}

extern "C" KR_API int KR_SetWksCellNote(int handle, int index, const char *text, int kind) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    Variable *v = var_at(env, index);
    if (v == nullptr) return -1;
    // Kind 1 selects the second note and any other value the first. The reference lets the lambda
    // below store straight into the variable.
    char *&note = v->cell_notes[kind == 1 ? 1 : 0];
    return guarded(env, -1, [&] {
        // A null text removes the note by storing a null pointer.
        note = text != nullptr ? mem_strdup(env, text) : nullptr;
        return 0;
    });
}

extern "C" KR_API void KR_SetWksWriteHeading(int handle) {
    if (Environment *env = env_lookup(handle)) env->transfer.write_heading = 1;
}

extern "C" KR_API int KR_WriteWksText(int handle, const char *text, int column, int row) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    int32_t id = env->transfer.output_format_id;
    if (is_lotus_quattro(id)) return wks_write_text(env, text, column, row);
    if (id == kExcel2) return xls2_write_text(env, text, column, row);
    return -1;
}

extern "C" KR_API void KR_IncHdrRow(int handle, int n) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return;
    // The same choice of format as in KR_WriteWksText, but with no result to return: for other
    // formats the call does nothing.
    int32_t id = env->transfer.output_format_id;
    if (is_lotus_quattro(id)) wks_add_header_rows(env, n);
    else if (id == kExcel2) xls2_add_header_rows(env, n);
}

extern "C" KR_API int KR_WriteVnames(int handle) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    int32_t id = env->transfer.output_format_id;
    if (is_lotus_quattro(id)) return wks_write_names(env);
    if (id == kExcel2) return xls2_write_names(env);
    return -1;
}

extern "C" KR_API int KR_CellGetRowHandle(int handle, int sheet, int row) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? wks_cell_row_handle(env, sheet, row) : KR_ERR_BAD_HANDLE;
}

extern "C" KR_API int KR_CellGetNRowsInSheet(int handle, int sheet) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? wks_cell_rows_in_sheet(env, sheet) : KR_ERR_BAD_HANDLE;
}

extern "C" KR_API int KR_CellGetNColsInRow(int handle, int row_handle) {
    Environment *env = env_lookup(handle);
    return env != nullptr ? wks_cell_cols_in_row(env, row_handle) : KR_ERR_BAD_HANDLE;
}

extern "C" KR_API int KR_CellGetColWidths(int handle, unsigned char *widths) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    return widths != nullptr ? wks_cell_col_widths(env, widths) : -1;
}

extern "C" KR_API int KR_CellGetData(int handle, int row_handle, int column, const double **value, const char **text,
                                     int *kind) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    // The cell is read into locals first, so the caller's variables stay untouched when
    // wks_cell_data fails. The value and text pointers are handed on as received, without a copy
    // being made here.
    const double *v = nullptr;
    const char *t = nullptr;
    int32_t k = 0;
    int rc = wks_cell_data(env, row_handle, column, &v, &t, &k);
    if (rc != 0) return rc;
    // Each of the three outputs may be null when the caller has no use for it.
    if (value != nullptr) *value = v;
    if (text != nullptr) *text = t;
    if (kind != nullptr) *kind = k;
    return 0;
}

extern "C" KR_API int KR_CellGetDataStr(int handle, int row_handle, int column, char *buffer) {
    Environment *env = env_lookup(handle);
    if (env == nullptr) return KR_ERR_BAD_HANDLE;
    if (buffer == nullptr) return -1;
    const double *v = nullptr;
    const char *t = nullptr;
    int32_t k = 0;
    int rc = wks_cell_data(env, row_handle, column, &v, &t, &k);
    if (rc != 0) return rc;
    // Returns the length of the copied text after any cut; a cell with a null text gives an empty
    // string and 0.
    return copy_name(buffer, t);
}

// Status takes four bytes: byte 0 is 1 when there is no value, byte 1 is the cell kind, byte 2 the
// text length, and byte 3 stays 0. A text cell also returns -99.0, so callers must tell failure by
// byte 0 and not by the number.
extern "C" KR_API double KR_CellGetDataVB(int handle, int row_handle, int column, char *buffer,
                                          unsigned char *status) {
    unsigned char dummy[4];
    // With no status array the bytes go to a local one, which spares the code below a null test at
    // each store.
    unsigned char *s = status != nullptr ? status : dummy;
    std::memset(s, 0, 4);
    Environment *env = env_lookup(handle);
    if (env == nullptr) {
        s[0] = 1;
        return -99.0;
    }
    const double *v = nullptr;
    const char *t = nullptr;
    int32_t k = 0;
    int rc = wks_cell_data(env, row_handle, column, &v, &t, &k);
    if (rc != 0) {
        s[0] = 1;
        return -99.0;
    }
    s[1] = static_cast<unsigned char>(k);
    // Kind 0 counts as no value, though byte 1 has been set; the buffer is left as it was.
    if (k == 0) {
        s[0] = 1;
        return -99.0;
    }
    // The text is copied for number cells too; a null text leaves the buffer empty.
    int n = buffer != nullptr ? copy_name(buffer, t) : 0;
    if (k == 2) {
        // One byte holds the length; longer texts are cut to 255 bytes by the copy.
        s[2] = static_cast<unsigned char>(n);
        return -99.0;
    }
    return v != nullptr ? *v : 0.0;
}
