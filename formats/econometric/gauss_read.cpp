// The Gauss reader. A ".dht" beside the input makes it a version 89 pair; without one the input's
// own 128 bytes must be a version 96 or an older single-file header. Every count a header gives is
// checked against what the file can hold before anything is allocated; the rows are then read one
// block per row, and a file that stops inside a row or before the announced row count is a read
// error naming the row.
#include "formats/econometric/gauss_read.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "formats/econometric/gauss_layout.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"

namespace kr {

namespace {

using namespace gauss;

// Ties one column of the file to the variable it fills. The order in GaussReaderState::columns is
// the order of the elements in a row, so it must not change once make_columns has built it.
struct GaussColumn {
    Variable *variable = nullptr;
    bool character = false;
};

// Lives in transfer.input_state from gauss_read_dict to gauss_close_input. The header functions
// fill rows, kind and swap first; make_columns derives the rest from them.
struct GaussReaderState : ModuleState {
    uint32_t element_size = 8;
    uint32_t kind = kKindDouble;
    // 0 reads the elements as little-endian, 1 the other way round.
    int32_t swap = 0;
    int64_t rows = 0;  // announced by the header; 0 says nothing
    int64_t rows_read = 0;
    int64_t saved_rows_read = 0;  // at the saved position
    bool warned_extra = false;
    std::vector<GaussColumn> columns;
    // One row as it stands in the file, element_size bytes per column. It stays empty when the
    // header gives no columns, and gauss_read_record then returns -1 at once.
    std::vector<unsigned char> row;
};

GaussReaderState *state_of(Environment *env) { return state_as<GaussReaderState>(env->transfer.input_state); }

// Closes a side file on every path out, a fatal error included.
struct FileCloser {
    FileObject *f;
    ~FileCloser() { fobj_close(f); }
};

// A count that does not fit the int32_t of fobj_read is refused before the cast could change it.
bool read_exact(FileObject *f, void *destination, int64_t n) {
    return n >= 0 && n <= INT32_MAX && fobj_read(f, destination, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

// Bytes left behind the current position, or -1 when the file cannot tell.
int64_t bytes_left(FileObject *f) {
    // A result of -1 means unknown, not empty: callers must then rely on the reads themselves
    // failing.
    const int64_t length = fobj_length64(f);
    const int64_t at = fobj_tell64(f);
    return length < 0 || at < 0 ? -1 : length - at;
}

[[noreturn]] void damaged_header(Environment *env, const char *path) {
    raise_fatal_errorf(env, "Error:\tThe Gauss header of %.259s is damaged or cut short.", path);
}

// Sizes other than 2 and 4 count as doubles. The older layout rejects odd sizes before it gets
// here.
uint32_t kind_of_size(uint32_t size) { return size == 2 ? kKindInt16 : size == 4 ? kKindSingle : kKindDouble; }
uint32_t size_of_kind(uint32_t kind) { return kind == kKindInt16 ? 2 : kind == kKindSingle ? 4 : 8; }

// The columns' names and types: the name bytes (cut at the first NUL, and in version 89 at the
// first blank), numeric or character.
void make_columns(Environment *env, GaussReaderState &s, const std::vector<std::string> &names,
                  const std::vector<bool> &character) {
    // Needs s.kind and s.rows to be set already, so both header paths call it last.
    TransferState &t = env->transfer;
    var_list_alloc(env, static_cast<int32_t>(names.size()));
    // The width follows from the kind, not from a size field in the header, so the row buffer and
    // the decoding switch in gauss_read_record cannot disagree.
    s.element_size = size_of_kind(s.kind);
    // The type records the precision of the file only. gauss_read_record stores a double in the
    // record buffer for each of the three kinds.
    const uint16_t numeric_type = s.kind == kKindDouble ? kTypeDouble : s.kind == kKindSingle ? kTypeFloat : kTypeInt;
    Variable *v = t.variables;
    for (size_t i = 0; i < names.size(); ++i, v = v->next) {
        // The number is the 1-based position in the file: an unnamed fifth column becomes V5.
        if (names[i].empty()) {
            char made[24];
            std::snprintf(made, sizeof made, "V%zu", i + 1);
            var_set_name(env, v, made);
            v->flags |= kVarNameMadeUp;
        } else {
            var_set_name(env, v, names[i].c_str(), names[i].size());
        }
        bool is_char = character[i];
        // A character element is 8 bytes; in files of narrower elements the column can only be
        // read as the numbers its bytes make.
        if (is_char && s.kind != kKindDouble) {
            send_message(env, kMsgWarnings,
                         "Warning:The character column %s of the Gauss file has %d-byte elements; it is read as "
                         "numbers.",
                         static_cast<const char *>(v->name), static_cast<int>(s.element_size));
            is_char = false;
        }
        if (is_char) {
            v->type = kTypeString;
            v->print_width = static_cast<int32_t>(kCharElementSize);
            v->input_width = kCharElementSize;
            v->decimals = kDecimalsNone;
        } else {
            v->type = numeric_type;
            v->print_width = 12;
            v->decimals = 2;
            v->input_width = s.element_size;
        }
        // Columns start out selected; one deselected later keeps its place in the row and is
        // skipped while decoding.
        v->selected = 1;
        s.columns.push_back({v, is_char});
    }
    // Three double columns give a buffer of 24 bytes.
    s.row.assign(static_cast<size_t>(s.element_size) * names.size(), 0);
    // The case count is 32-bit, so an announced 3,000,000,000 rows is passed on as 0, while s.rows
    // keeps the full number for the check at the end of the data.
    t.input_case_count = s.rows > 0 && s.rows <= INT32_MAX ? static_cast<int32_t>(s.rows) : 0;
}

std::string name_from(const unsigned char *bytes, size_t size, bool stop_at_blank) {
    // The field need not hold a NUL; the size then ends the name. The bytes "AB CD" give "AB" when
    // stopping at a blank and "AB CD" otherwise, and blanks at the end are dropped either way.
    size_t n = 0;
    while (n < size && bytes[n] != 0 && !(stop_at_blank && bytes[n] == ' ')) ++n;
    std::string name(reinterpret_cast<const char *>(bytes), n);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// The names and the padded type bytes that follow a single-file header.
void read_single_file_columns(Environment *env, GaussReaderState &s, uint32_t columns, size_t name_size) {
    FileObject *f = env->transfer.input_file;
    const char *path = env->transfer.input_path;
    const int64_t left = bytes_left(f);
    // Each column takes its name and one type byte: 1000 columns with 32-byte names need 33000
    // bytes. This runs before the vectors are sized, so a nonsensical column count ends in an
    // error rather than a huge allocation. The padding is not counted; the read of the type bytes
    // catches a file that ends there.
    const int64_t needed = int64_t{columns} * static_cast<int64_t>(name_size + 1);
    if (left >= 0 && needed > left) damaged_header(env, path);
    std::vector<unsigned char> bytes(static_cast<size_t>(columns) * name_size);
    if (!read_exact(f, bytes.data(), static_cast<int64_t>(bytes.size()))) damaged_header(env, path);
    std::vector<std::string> names(columns);
    for (uint32_t i = 0; i < columns; ++i) names[i] = name_from(bytes.data() + size_t{i} * name_size, name_size, false);
    // Ten columns have 16 type bytes. The padding has to be read too, because gauss_read_record
    // goes on from the position this leaves and expects the first row there.
    const size_t padded = (size_t{columns} + 7) / 8 * 8;
    std::vector<unsigned char> types(padded);
    if (!read_exact(f, types.data(), static_cast<int64_t>(padded))) damaged_header(env, path);
    std::vector<bool> character(columns);
    // Zero marks a character column, any other value a numeric one.
    for (uint32_t i = 0; i < columns; ++i) character[i] = types[i] == 0;
    make_columns(env, s, names, character);
}

void read_old_header(Environment *env, GaussReaderState &s, const unsigned char *h) {
    // An element size of 8 stored big-endian reads as 0x08000000 here, far above 8, while in the
    // right order the valid sizes are 2, 4 and 8. The swap must be known before any other field is
    // read.
    s.swap = get_u32_le(h + kOldElementSizeAt) > 8 ? 1 : 0;
    if (static_cast<uint32_t>(get_i32(h + kOldMagicAt, s.swap)) != kOldMagic)
        raise_fatal_error(env, "File is not a gauss file", nullptr);
    // The cast through uint32_t keeps a count of 2^31 or more positive in the 64-bit field.
    s.rows = static_cast<uint32_t>(get_i32(h + kOldRowsAt, s.swap));
    const auto columns = static_cast<uint32_t>(get_i32(h + kOldColumnsAt, s.swap));
    const auto size = static_cast<uint32_t>(get_i32(h + kOldElementSizeAt, s.swap));
    if (size != 2 && size != 4 && size != 8) raise_fatal_error(env, "Invalid numeric type", nullptr);
    s.kind = kind_of_size(size);
    read_single_file_columns(env, s, columns, kOldNameSize);
}

// False when the input holds no single-file header at all (too short).
bool read_v96_header(Environment *env, GaussReaderState &s) {
    FileObject *f = env->transfer.input_file;
    unsigned char h[kHeaderSize];
    // The file is left just behind the 128 bytes, where the names begin in both single-file
    // layouts.
    if (f == nullptr || !read_exact(f, h, kHeaderSize)) return false;
    // A first word of zero selects the older layout. Zero looks the same in either byte order, so
    // the test can come before the swap is known.
    if (get_u32_le(h) == 0) {
        read_old_header(env, s, h);
        return true;
    }
    s.swap = get_u32_le(h + kV96ByteOrderAt) != 0 ? 1 : 0;
    if (static_cast<uint32_t>(get_i32(h + kV96MagicAt, s.swap)) != kV96Magic)
        raise_fatal_error(env, "File is not a gauss file", nullptr);
    if (get_i32(h + kV96OrderAt, s.swap) != 1) raise_fatal_error(env, "Column order datasets are not supported", nullptr);
    s.rows = static_cast<uint32_t>(get_i32(h + kV96RowsAt, s.swap));
    const auto columns = static_cast<uint32_t>(get_i32(h + kV96ColumnsAt, s.swap));
    // The kind is taken from the type code alone; the element size field of the header is not
    // consulted.
    switch (static_cast<uint32_t>(get_i32(h + kV96TypeAt, s.swap))) {
        case kV96TypeSingle: s.kind = kKindSingle; break;
        case kV96TypeDouble: s.kind = kKindDouble; break;
        case kV96TypeInt16: s.kind = kKindInt16; break;
        default: raise_fatal_error(env, "Invalid numeric type", nullptr);
    }
    read_single_file_columns(env, s, columns, kV96NameSize);
    return true;
}

// Only the side file is read here. The input file is not touched, as a version 89 ".dat" has no
// header to skip and its first row starts at its first byte.
void read_dht(Environment *env, GaussReaderState &s, FileObject *dht, const std::string &path) {
    unsigned char h[kHeaderSize];
    if (!read_exact(dht, h, kHeaderSize)) damaged_header(env, path.c_str());
    s.rows = get_u32_le(h + kDhtRowsAt);
    const uint32_t columns = get_u16_le(h + kDhtColumnsAt);
    s.kind = kind_of_size(get_u16_le(h + kDhtElementSizeAt));
    std::vector<unsigned char> bytes(size_t{columns} * kDhtNameSize);
    if (!read_exact(dht, bytes.data(), static_cast<int64_t>(bytes.size()))) damaged_header(env, path.c_str());
    std::vector<std::string> names(columns);
    std::vector<bool> character(columns);
    for (uint32_t i = 0; i < columns; ++i) {
        const unsigned char *b = bytes.data() + size_t{i} * kDhtNameSize;
        // The type is told by the raw first byte, before the name is cut: "INCOME" is numeric,
        // "region" is character, and so is a name that begins with a digit or an underscore.
        character[i] = !(b[0] >= 'A' && b[0] <= 'Z');
        names[i] = name_from(b, kDhtNameSize, true);
    }
    s.swap = 0;
    make_columns(env, s, names, character);
}

// The row is counted from 1, so callers pass rows_read + 1 for the row they failed to get.
[[noreturn]] void cut_short(Environment *env, int64_t row) {
    raise_fatal_errorf(env, "Error:\tThe Gauss data set %.259s is damaged or cut short in record %lld.",
                       env->transfer.input_path, static_cast<long long>(row));
}

}  // namespace

std::string gauss_make_path(const char *path, const char *extension) {
    std::string p = path != nullptr ? path : "";
    // The base name is found first so that a dot in a directory does not count: "a.b/data" becomes
    // "a.b/data.dht". Both kinds of slash separate directories.
    const size_t slash = p.find_last_of("/\\");
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = p.find_last_of('.');
    // A leading dot names a file, not an extension.
    if (dot != std::string::npos && dot > base) p.resize(dot);
    return p + "." + extension;
}

int32_t gauss_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    // Created before any header is looked at, since the header functions write straight into it.
    GaussReaderState &s = make_state<GaussReaderState>(t.input_state);
    std::string dht_path = gauss_make_path(t.input_path, "dht");
    // Whether this file opens decides the layout: if it does, the input's own first bytes are
    // never examined for a single-file header.
    FileObject *dht = fobj_open(env, dht_path.c_str(), "rb", 8192);
    if (dht == nullptr) {
        // Files copied from systems that ignore case keep an upper-case extension.
        const std::string upper = gauss_make_path(t.input_path, "DHT");
        if ((dht = fobj_open(env, upper.c_str(), "rb", 8192)) != nullptr) dht_path = upper;
    }
    if (dht != nullptr) {
        FileCloser closer{dht};
        unsigned char mark[2];
        if (!read_exact(dht, mark, 2) || mark[0] != kDhtMark || mark[1] != kDhtMark) return -1;
        // The header offsets count from the start of the file, so the two mark bytes have to be
        // read again as part of the 128.
        if (fobj_seek64(dht, 0, SEEK_SET) != 0) damaged_header(env, dht_path.c_str());
        read_dht(env, s, dht, dht_path);
        return 0;
    }
    if (!read_v96_header(env, s)) raise_fatal_error(env, "Cannot find Gauss DHT File: %s.", dht_path.c_str());
    return 0;
}

int32_t gauss_read_record(Environment *env) {
    TransferState &t = env->transfer;
    GaussReaderState *s = state_of(env);
    if (s == nullptr || t.input_file == nullptr || s->row.empty()) return -1;
    const auto size = static_cast<int32_t>(s->row.size());
    const int32_t got = fobj_read(t.input_file, s->row.data(), size);
    // Nothing read is a proper end only if the header gave no count or the count has been reached.
    // With 100 rows announced and 99 read, the test fails and the size check below reports record
    // 100.
    if (got <= 0 && (s->rows == 0 || s->rows_read >= s->rows)) {
        // The end of the data; the short read at the end is no error of the row.
        t.input_file->error_bits &= ~kFileErrorRead;
        return -1;
    }
    // Catches both a row that stops partway and an end that comes before the announced count.
    if (got != size) cut_short(env, s->rows_read + 1);
    ++s->rows_read;
    if (s->rows > 0 && s->rows_read > s->rows && !s->warned_extra) {
        s->warned_extra = true;
        send_message(env, kMsgWarnings,
                     "Warning:The Gauss data set %s holds more rows than its header announces (%lld); all of them "
                     "are read.",
                     static_cast<const char *>(t.input_path), static_cast<long long>(s->rows));
    }
    unsigned char *record = t.record_buffer;
    const unsigned char *element = s->row.data();
    for (const GaussColumn &c : s->columns) {
        Variable *v = c.variable;
        const unsigned char *e = element;
        // The step comes before the selection test, so that a skipped column still moves the
        // position on and the columns behind it stay aligned.
        element += s->element_size;
        if (!v->selected) continue;
        v->missing_now = kMissingNone;
        if (c.character) {
            if (get_u64_le(e) == kMissingDoubleBits) {
                v->missing_now = kMissingSystem;
                record[v->offset] = '\0';
                continue;
            }
            // A text of 8 bytes has no NUL in the file, so the scan is bounded. The terminator is
            // added in the record, which can take nine bytes for such a value.
            const size_t n = strnlen(reinterpret_cast<const char *>(e), kCharElementSize);
            std::memcpy(record + v->offset, e, n);
            record[v->offset + n] = '\0';
            continue;
        }
        double value;
        bool missing;
        switch (s->kind) {
            case kKindSingle: {
                // The bytes are put in order as an integer and only then viewed as a float, so the
                // missing pattern is compared exactly.
                const uint32_t bits = static_cast<uint32_t>(get_i32(e, s->swap));
                const float f = std::bit_cast<float>(bits);
                // Any NaN counts as missing, not only the pattern Gauss itself uses.
                missing = bits == kMissingSingleBits || std::isnan(f);
                value = f;
                break;
            }
            case kKindInt16: {
                const int16_t i = get_i16(e, s->swap);
                missing = i == kMissingInt16;
                value = i;
                break;
            }
            default: {
                const uint64_t bits = static_cast<uint64_t>(get_i64(e, s->swap));
                value = std::bit_cast<double>(bits);
                missing = bits == kMissingDoubleBits || std::isnan(value);
                break;
            }
        }
        // The record keeps whatever it held before for a missing number; only missing_now tells
        // that the value does not count.
        if (missing) {
            v->missing_now = kMissingSystem;
            continue;
        }
        std::memcpy(record + v->offset, &value, sizeof value);
    }
    return 0;
}

int32_t gauss_save_position(Environment *env) {
    // Only the counter is kept here. The bytes of the row buffer need no saving, as the next read
    // replaces them.
    if (GaussReaderState *s = state_of(env)) s->saved_rows_read = s->rows_read;
    return 0;
}

int32_t gauss_restore_position(Environment *env) {
    // Without this, rows read a second time would be counted twice, and the checks against the
    // announced count would go wrong. warned_extra is not set back, so the warning is not
    // repeated.
    if (GaussReaderState *s = state_of(env)) s->rows_read = s->saved_rows_read;
    return 0;
}

int32_t gauss_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
