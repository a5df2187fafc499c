// The worksheet file: recognition by the first record, the stream it is read from and the
// operations on the current record that every dialect shares.
#include "formats/sheets_db/worksheet_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/utilities.h"
#include "formats/sheets_db/biff_records.h"
#include "formats/sheets_db/wks_lotus.h"
#include "formats/sheets_db/xls_layout.h"
#include "platform/compound_stream.h"
#include "platform/date_format.h"
#include "platform/date_names.h"
#include "platform/file_object.h"
#include "platform/number_text.h"

namespace kr {

namespace {

// Turns a path or a block of memory into a WorksheetContext ready to read from its first record,
// then offers the positioning, value requests and number texts that work on that context. Opening
// looks at eight bytes: container signatures are settled first, a compound file is swapped for its
// workbook stream and looked at again, and the first record's type, length and body then choose
// the dialect. The dialect's install routine must run before a value is requested, because the
// request functions leave the kind, destination and size in the context and call through its
// slots. The context owns the file, so dropping it closes the stream.
constexpr int32_t kPlainBuffer = 8192;
constexpr uint8_t kOle2Signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Room for the longest fixed text: a double near 1.8e308 has 309 digits, and with a sign, a point
// and 30 decimals that makes 341 characters.
constexpr int32_t kNumberTextArea = 512;

// A path takes precedence; the memory fields are used when the path is null.
FileObject *open_plain(Environment *env, const WorksheetSource &s) {
    if (s.path != nullptr) return fobj_open(env, s.path, "rb", kPlainBuffer);
    return fobj_open_memory(env, s.data, s.size, s.name);
}

// A stream of the compound file; for bytes in memory the compound layer takes a copy it owns.
FileObject *open_stream(Environment *env, const WorksheetSource &s, const char *stream) {
    if (s.path != nullptr) return fobj_open_compound_stream(s.path, stream, 1, &env->ole_state);
    // At least one byte is asked for, since malloc(0) may return null and an empty source would
    // then look like a failed allocation.
    void *copy = std::malloc(static_cast<size_t>(s.size > 0 ? s.size : 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, s.data, static_cast<size_t>(s.size));
    int32_t code = 0;
    return fobj_open_compound_ex(copy, s.size, nullptr, nullptr, stream, 1, &env->ole_state, 0, &code);
}

// Type and length are little-endian. Bytes 00 00 02 00 06 04 give t = 0, n = 2, b[0] = 6 and b[1]
// = 4, which wks_file_open takes as kWksLotus. With n = 2, b[2] and b[3] already belong to the
// next record, so they say nothing about this one.
struct Head {
    uint16_t t = 0, n = 0;
    uint8_t b[4] = {};
};

// The first record header and four body bytes; false when the file is shorter than 8 bytes.
bool read_head(FileObject *f, Head &h, uint8_t raw[8]) {
    if (fobj_read(f, raw, 8) != 8 || (f->error_bits & (kFileErrorRead | kFileErrorGetc)) != 0) return false;
    h.t = static_cast<uint16_t>(raw[0] | (raw[1] << 8));
    h.n = static_cast<uint16_t>(raw[2] | (raw[3] << 8));
    std::memcpy(h.b, raw + 4, 4);
    return true;
}

[[noreturn]] void not_yet(Environment *env, const char *what, const char *path) {
    char text[kMessageBufferSize];
    std::snprintf(text, sizeof text, "Reading %s is not available in this version of Korrapin: %s", what, path);
    raise_fatal_error(env, text, nullptr);
}

// The Lotus and Quattro dialects: their readers, and for the Quattro files the copy regrouped by
// row, which the context reads instead of the file.
int open_lotus(Environment *env, std::unique_ptr<WorksheetContext> &out, std::unique_ptr<WorksheetContext> c) {
    // This function owns the context through c, so a return or exception before the final move
    // destroys it and closes its file, while out stays empty.
    lotus_install(c.get());
    c->default_column_width = 9;
    if (c->kind == kWksQuattro || c->kind == kWksQuattroWin) {
        FileObject *copy = fobj_open_memory_file(env);
        if (copy == nullptr) raise_fatal_error(env, "Opening Quattro Transpose File", nullptr);
        int32_t r = -1;
        // The copy has no owner until it is stored in c->file, so both an exception and a failure
        // result must close it by hand.
        try {
            r = quattro_regroup_rows(c.get(), copy);
        } catch (...) {
            fobj_close(copy);
            throw;
        }
        if (r != 0) {
            fobj_close(copy);
            raise_fatal_error(env, "Writing Quattro Transpose File", nullptr);
        }
        // The original is closed only after regrouping succeeded, because quattro_regroup_rows
        // reads it through the context. From here the context's destructor closes the copy.
        fobj_close(c->file);
        c->file = copy;
    }
    // Recognition consumed eight bytes and regrouping moved the stream too, so reading has to be
    // set back to the first record.
    if (fobj_seek(c->file, 0, SEEK_SET) != 0) return 0;
    out = std::move(c);
    return 1;
}

}  // namespace

// Copying a context is deleted in the header, so two contexts cannot close the same file this way.
WorksheetContext::~WorksheetContext() { fobj_close(file); }

// Until the context is created, each early exit has to close f itself; after that, the context
// does it.
int wks_file_open(Environment *env, std::unique_ptr<WorksheetContext> &out, const WorksheetSource &source,
                  uint32_t side) {
    TransferState &t = env->transfer;
    out.reset();
    env->worksheet_read_mode = 2;
    const char *display = source.path != nullptr ? source.path : source.name;

    FileObject *f = open_plain(env, source);
    if (f == nullptr) raise_fatal_error(env, "Cannot open worksheet file: %s", display);
    Head h;
    uint8_t raw[8];
    if (!read_head(f, h, raw)) {
        fobj_close(f);
        return 0;
    }
    uint32_t limit = kRecordLimit;
    // The ZIP signature. Without this test the bytes would go on to the record tests as type
    // 0x4B50 and give no specific message.
    if (raw[0] == 0x50 && raw[1] == 0x4B && raw[2] == 0x03 && raw[3] == 0x04) {
        fobj_close(f);
        // Changed before not_yet, which does not return.
        if (t.input_format_id == 7) t.input_format_id = 54;
        not_yet(env, "Excel 2007 workbooks", display);
    }
    if (std::memcmp(raw, "MIME-Ver", 8) == 0) {
        fobj_close(f);
        raise_fatal_error(env, "Excel \"Single File Web Page\" files are not supported", nullptr);
    }
    if (std::memcmp(raw, kOle2Signature, 8) == 0) {
        fobj_close(f);
        // The order matters: a compound file with several of these streams is read from "Workbook"
        // first, which also raises the record limit to 14372. The other two streams keep 8224.
        f = open_stream(env, source, "Workbook");
        if (f != nullptr) {
            limit = kWorkbookRecordLimit;
        } else {
            f = open_stream(env, source, "Book");
            if (f == nullptr) f = open_stream(env, source, "PerfectOffice_MAIN");
        }
        // Unlike the refusals above, this leaves a message and returns 0, so the caller goes on.
        if (f == nullptr) {
            char text[kMessageBufferSize];
            std::snprintf(text, sizeof text, "Cannot open OLE2 document file %s", display);
            set_message(env, text);
            return 0;
        }
        // Until now h and raw hold the compound file's signature; the dialect tests need the first
        // record of the stream inside it.
        if (!read_head(f, h, raw)) {
            fobj_close(f);
            return 0;
        }
    }

    auto c = std::make_unique<WorksheetContext>();
    c->file = f;
    c->env = env;
    c->side = side;
    c->file_name = display;
    c->max_record = limit;

    // In a BOF record the low byte of the type identifies the record and the high byte helps tell
    // the BIFF version: 0x0209 is version 3, 0x0409 version 4.
    const uint8_t lo = static_cast<uint8_t>(h.t & 0xFF), hi = static_cast<uint8_t>(h.t >> 8);
    const uint8_t *b = h.b;
    if (h.t == 0 && h.n == 2) {
        if (b[1] == 0x04) c->kind = kWksLotus;
        else if (b[0] == 0x20 && b[1] == 0x51) c->kind = kWksQuattro;
        else if ((b[1] == 0x10 && b[0] <= 3) || b[0] == 7) c->kind = kWksQuattroWin;
        else return 0;  // the context closes the file
        if (c->kind == kWksQuattroWin) c->version = b[0];
        return open_lotus(env, out, std::move(c));
    }
    if (h.t == 0 && (b[0] == 0 || b[0] == 2) && b[1] == 0x10 && b[3] == 0) {
        c->kind = kWksLotus3;
        c->version = b[0] == 0 ? 3 : 4;
        return open_lotus(env, out, std::move(c));
    }
    if (lo != xls::kBof) return 0;
    c->kind = kWksBiff;
    // Versions 5 and 8 can share type 0x0809, so the body length separates them. Bytes 09 08 10 00
    // 00 06 05 00 give n = 16 and b[1] = 6, hence version 8.
    if (h.n == 4 && hi == 0) c->version = 2;
    else if (h.n == 6 && hi == 2) c->version = 3;
    else if (h.n == 6 && hi == 4) c->version = 4;
    else if (h.n == 8 && hi == 8) c->version = 5;
    else if (h.n == 16 && b[1] == 6) c->version = 8;
    else raise_fatal_error(env, "Unsupported Excel Version", nullptr);
    // b[2] is the low byte of the substream type: 5 for workbook globals, 0x10 for a worksheet.
    // Zero is accepted as well; others, such as a chart's 0x20, end in the fatal error.
    if (b[2] != 0 && b[2] != 0x10 && b[2] != 5)
        raise_fatal_error(env, "Only Excel worksheet documents are presently supported", nullptr);
    // Row and column fill the first four bytes of a cell record. BIFF2 follows them with three
    // attribute bytes, so the value starts at 7; later versions have a two-byte XF index, so it
    // starts at 6.
    c->value_offset = c->version == 2 ? 7 : 6;
    c->label_offset = 8;
    biff_install(c.get());

    c->default_column_width = 9;
    if (fobj_seek(c->file, 0, SEEK_SET) != 0) return 0;
    out = std::move(c);
    return 1;
}

int64_t wks_tell(FileObject *f) {
    const int64_t p = fobj_tell64(f);
    return p >= 0 ? p : fobj_tell(f);
}

// The two seeks report differently: fobj_seek64 answers the position reached, fobj_seek answers 0.
// A position above INT32_MAX fails rather than being cut to 32 bits for the fallback.
int32_t wks_seek(FileObject *f, int64_t position) {
    if (position < 0) return -1;
    if (fobj_seek64(f, position, SEEK_SET) == position) return 0;
    if (position > INT32_MAX) return -1;
    return fobj_seek(f, static_cast<int32_t>(position), SEEK_SET) == 0 ? 0 : -1;
}

// The fallback measures by seeking to the end and then returns to the old position. If that return
// fails the answer is -1, even though the length was found.
int64_t wks_length(FileObject *f) {
    const int64_t n = fobj_length64(f);
    if (n >= 0) return n;
    const int64_t here = wks_tell(f);
    if (here < 0 || fobj_seek(f, 0, SEEK_END) != 0) return -1;
    const int64_t end = fobj_tell(f);
    return wks_seek(f, here) == 0 ? end : -1;
}

// Sets a mark and leaves the stream behind the record; wks_record_position allows for this.
void wks_push_back(WorksheetContext *c) { c->pushed_back = 1; }

// A record of length 10 at offset 100 leaves the stream at 114; pushed back, it gives 114 - (10 +
// 4) = 100. CONTINUE records joined to its text were read as well, so their bytes are subtracted
// too. During a MULRK or MULBLANK expansion the answer is the start of that whole record,
// whichever cell is current.
int64_t wks_record_position(WorksheetContext *c) {
    int64_t position = wks_tell(c->file);
    if (c->biff.multi_type != 0) return position - (c->biff.multi_length + 4);
    if (c->pushed_back) position -= c->length + 4 + c->biff.joined_bytes;
    return position;
}

// Both marks belong to the old place. Left set, they would make wks_record_position subtract an
// old record's length from the new position.
int32_t wks_seek_record(WorksheetContext *c, int64_t position) {
    c->pushed_back = 0;
    c->biff.multi_type = 0;
    return wks_seek(c->file, position);
}

// Page -1 stands for no sheet entered yet. The page and cell position are reset even when the seek
// fails, so the result must be checked; collected sheets and ranges are kept.
int32_t wks_rewind(WorksheetContext *c) {
    const int32_t r = wks_seek_record(c, 0);
    c->page = -1;
    c->row = c->column = 0;
    return r;
}

int32_t wks_request_number(WorksheetContext *c, double *out) {
    c->requested_kind = kWantNumber;
    c->destination = out;
    c->size = 8;
    return c->cell_value(c);
}

// The size stays in the context, where wks_record_number_text later finds the room of its
// destination.
int32_t wks_request_text(WorksheetContext *c, char *destination, int32_t size) {
    c->requested_kind = kWantText;
    c->destination = destination;
    c->size = size;
    return c->cell_value(c);
}

namespace {

// A time's text keeps the fraction of a second its value holds, as a time variable's does in the
// text outputs: the library's own patterns end in the seconds, which they show whole.
void append_second_fraction(const Environment *env, const double *value, int type, int kind, char *text,
                            size_t size) {
    // A pattern that is not built in is left exactly as it formatted the value.
    if (!date_output_pattern_is_builtin(env, type)) return;
    const size_t n = std::strlen(text);
    char fraction[8];
    const int f = date_format_fraction(value, kind, 0, fraction);
    // The fraction is added whole or not at all, with room for its NUL, so a short buffer never
    // shows a cut fraction.
    if (n == 0 || f <= 0 || n + static_cast<size_t>(f) >= size) return;
    std::memcpy(text + n, fraction, static_cast<size_t>(f) + 1);
}

}  // namespace

// The order of the tests decides: percent wins over the date and time flags, and those win over
// the general format setting.
int32_t wks_number_text(Environment *env, const double *value, char *destination, int32_t size, uint32_t kind,
                        int32_t decimals, uint32_t flags) {
    if (destination == nullptr || size < 1) return 0;
    char text[kNumberTextArea];
    text[0] = '\0';
    const bool general = env->transfer.use_general_format != 0;
    // Decimals outside 0 to 30, including the context's initial -1, count as 0. Zero does not
    // round to a whole number; it selects the %g form, so 2.5 stays 2.5 and 0.125 as a percentage
    // gives 12.5%.
    const int32_t places = decimals < 0 || decimals > 30 ? 0 : decimals;
    const double v = *value;
    if (kind == kFmtPercent) {
        if (places == 0 || general) std::snprintf(text, sizeof text, "%-.18g%%", v * 100.0);
        else std::snprintf(text, sizeof text, "%-.*f%%", places, v * 100.0);
    } else if ((flags & kFmtFlagDate) && (flags & kFmtFlagTime)) {
        date_format(value, env->date_patterns[kOutputPatternSlot + 2], &env->date_names, kDateKindDateTime, text,
                    sizeof text);
        append_second_fraction(env, value, kTypeDateTime, kDateKindDateTime, text, sizeof text);
    } else if (flags & kFmtFlagDate) {
        date_format(value, env->date_patterns[kOutputPatternSlot], &env->date_names, kDateKindDate, text, sizeof text);
    } else if (flags & kFmtFlagTime) {
        // A time cell reads as a duration: beyond a day, or negative, its text keeps its sign
        // and all its hours, as a time variable's does.
        date_format(value, env->date_patterns[kOutputPatternSlot + 1], &env->date_names, kDateKindDuration, text,
                    sizeof text);
        append_second_fraction(env, value, kTypeTime, kDateKindDuration, text, sizeof text);
    } else if ((kind == kFmtGeneral || kind == kFmtScientific) && !general) {
        format_double(text, v);
    } else if (places == 0 || general) {
        std::snprintf(text, sizeof text, "%-.18g", v);
    } else {
        std::snprintf(text, sizeof text, "%-.*f", places, v);
    }
    text[sizeof text - 1] = '\0';
    size_t n = std::strlen(text);
    // Longer text is cut without an error: size 5 keeps four characters, and the result counts the
    // characters stored, not those needed.
    if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
    std::memcpy(destination, text, n);
    destination[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t wks_value_text(Environment *env, const double *value, char *destination, int32_t size, uint32_t kind,
                       int32_t decimals, uint32_t flags) {
    if ((flags & (kFmtFlagDate | kFmtFlagTime)) != 0 || kind == kFmtPercent)
        return wks_number_text(env, value, destination, size, kind, decimals, flags);
    if (destination == nullptr || size < 1) return 0;
    char text[kNumberTextArea];
    // to_chars gives 0.1 as "0.1", where the 18-digit form above gives 0.100000000000000006. The
    // shortest form of a double fits easily in 512 bytes, so the error code needs no test. It
    // writes no NUL, so the length comes from r.ptr.
    const auto r = std::to_chars(text, text + sizeof text, *value);
    const size_t n = std::min(static_cast<size_t>(r.ptr - text), static_cast<size_t>(size - 1));
    std::memcpy(destination, text, n);
    destination[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t wks_record_number_text(WorksheetContext *c, const double *value, char *destination) {
    // Must come first: it fills the format kind, decimals and flags passed on the next line.
    // c->size must already hold the room at destination, as wks_request_text sets it.
    c->cell_format(c);
    return wks_number_text(c->env, value, destination, c->size, c->format_kind, c->decimals, c->format_flags);
}

void wks_damaged(WorksheetContext *c, const char *what) {
    char text[kMessageBufferSize];
    // The offset is where the stream stands now, which may lie beyond the record named by the
    // type.
    std::snprintf(text, sizeof text, "Error reading worksheet file %s: %s (record 0x%04X near offset %lld).",
                  c->file_name.c_str(), what, c->type, static_cast<long long>(wks_tell(c->file)));
    raise_fatal_error(c->env, text, nullptr);
}

}  // namespace kr
