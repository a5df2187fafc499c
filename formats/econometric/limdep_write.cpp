// The LIMDEP writer. The header's first counts depend on the number of rows, so the rows are kept
// in memory (bounded by the format's cell limit) and the whole file is written at close. A
// missing value of any code is written as -999.0, LIMDEP's missing value; a real -999 is written
// too, with a warning, since it reads back as missing.
#include "formats/econometric/limdep_write.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "core/output.h"
#include "formats/econometric/limdep_layout.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"

namespace kr {

namespace {

using namespace limdep;

// Collects the selected numeric variables at open, gathers their values row by row in one flat
// vector, and produces the file only at close. The three entry points share a context kept in the
// transfer's output state: lpj_open_output creates it, lpj_write_record appends to it, and
// lpj_close_output builds the header from its final row count, writes header and cells, and
// releases it. A context whose opening did not finish is ignored by the later calls.
struct LimdepColumn {
    Variable *variable = nullptr;
    bool warned_sentinel = false;
};

struct LimdepWriterContext : ModuleState {
    std::vector<LimdepColumn> columns;
    // Holds columns x rows values between records; close writes it out as it is, so the order of
    // the cells is the order in the file.
    std::vector<double> cells;  // the rows, one after the other
    int64_t rows = 0;
    bool opened = false;
};

LimdepWriterContext *context_of(Environment *env) { return state_as<LimdepWriterContext>(env->transfer.output_state); }

void lpj_write_i32(std::string &out, int32_t v) {
    unsigned char b[4];
    put_i32_le(v, b);
    out.append(reinterpret_cast<const char *>(b), 4);
}
void lpj_write_f64(std::string &out, double v) {
    unsigned char b[8];
    put_f64_le(v, b);
    out.append(reinterpret_cast<const char *>(b), 8);
}
// Longer text is cut at 8 bytes and shorter text filled with blanks: "EXITCODE" fits exactly, "S"
// gets seven blanks. No terminator is written.
void lpj_write_name8(std::string &out, const char *text) {
    std::string name(text, strnlen(text, kNameSize));
    name.resize(kNameSize, ' ');
    out += name;
}

// Needs at least one column, for the division below, and the final row count. The pieces must add
// up to the fixed offsets of the layout, because no offset is checked while the string grows.
std::string lpj_write_project_header(Environment *env, const LimdepWriterContext &c) {
    make_output_names_for_writer(env, kNameSize, "A-Za-z0-9", "_A-Za-z0-9", "A-Za-z0-9_", 1);
    const auto columns = static_cast<int32_t>(c.columns.size());
    const auto rows = static_cast<int32_t>(c.rows);
    // The cell limit applied while records arrive keeps this 32-bit product small. For 3 columns
    // and 10 rows it is 4 x 10 = 40, and the second header integer becomes 40 / 3 = 13.
    const int32_t cells = (columns + 1) * rows;
    std::string h;
    // The 3 covers the rows / 30 + 2 row marks and the integer 3500 written before them.
    h.reserve(kNamesAt + kNameSize * c.columns.size() + 4 * static_cast<size_t>(rows / 30 + 3));
    for (int32_t v : {kMarker, cells / columns, columns, cells, rows}) lpj_write_i32(h, v);
    lpj_write_i32(h, 14);
    lpj_write_f64(h, 12345678.0);
    for (const char *name : kScalarNames) {
        lpj_write_name8(h, name);
        lpj_write_f64(h, 0.0);
    }
    lpj_write_i32(h, -4);
    // Each descriptor declares a 1 x 1 matrix, which is why four doubles are enough for the bodies
    // that follow.
    for (int32_t position : kMatrixPositions)
        for (int32_t v : {position, 1, 1}) lpj_write_i32(h, v);
    for (int i = 0; i < 4; ++i) lpj_write_f64(h, 0.0);
    lpj_write_name8(h, "SIGMA");
    // The 194 integers complete the SIGMA block; the other 2 are block counts, and their zeros
    // tell a reader that those blocks are absent.
    for (int i = 0; i < 194 + 2; ++i) lpj_write_i32(h, 0);
    for (int i = 0; i < 7; ++i) {
        lpj_write_f64(h, 0.0);
        lpj_write_i32(h, 0);
    }
    // The first two zeros are again block counts, the remaining 220 are the 880 bytes the reader
    // skips before the data description.
    for (int i = 0; i < 222; ++i) lpj_write_i32(h, 0);
    // The reader takes the rows from the first value and the variables from the fourth, so the
    // order matters.
    for (int32_t v : {rows, columns, rows, columns, columns, 0, 1}) lpj_write_i32(h, v);
    lpj_write_i32(h, 800);
    lpj_write_i32(h, 0);
    h.append(129, '\0');
    lpj_write_i32(h, 800);
    lpj_write_i32(h, 0);
    for (const LimdepColumn &o : c.columns) lpj_write_name8(h, o.variable->name);
    lpj_write_i32(h, 3500);
    for (int32_t i = 0; i < rows / 30 + 2; ++i) lpj_write_i32(h, static_cast<int32_t>(kRowMark));
    return h;
}

// fobj_write takes a 32-bit length, so the bytes go out in pieces of at most 1 MB; 3,000,000
// doubles, 24,000,000 bytes, take 23 calls. Zero bytes count as success.
bool put(FileObject *f, const void *bytes, size_t n) {
    while (n > 0) {
        const auto piece = static_cast<int32_t>(std::min<size_t>(n, 1 << 20));
        if (fobj_write(f, bytes, piece) != piece) return false;
        bytes = static_cast<const unsigned char *>(bytes) + piece;
        n -= static_cast<size_t>(piece);
    }
    return true;
}

}  // namespace

int32_t lpj_open_output(Environment *env) {
    TransferState &t = env->transfer;
    LimdepWriterContext &c = make_state<LimdepWriterContext>(t.output_state);
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (v->type == kTypeString) {
            send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "Variable [", static_cast<const char *>(v->name),
                         "] has been excluded from the trasnfer because LIMDEP does not support character variables.");
            // Deselecting it keeps the variable's own flag in step with the column list, which
            // leaves it out.
            v->selected = 0;
            continue;
        }
        c.columns.push_back({v, false});
    }
    // The header divides by the number of columns.
    if (c.columns.empty())
        raise_fatal_error(env,
                          "Error:\tThe output has no numeric variable and LIMDEP files hold numbers only; the transfer "
                          "was canceled.",
                          nullptr);
    // Set only after the column check, so if that check raises its error, a later close finds the
    // context unopened and writes nothing.
    c.opened = true;
    return 0;
}

int32_t lpj_write_record(Environment *env) {
    TransferState &t = env->transfer;
    LimdepWriterContext *c = context_of(env);
    if (c == nullptr || !c->opened) return -1;
    const auto columns = static_cast<int64_t>(c->columns.size());
    // Tests the rows already held, before the new one is added: with 900 columns, 3333 rows make
    // 2,999,700 cells and one more row is accepted; the call after that sees 3,000,600 and stops.
    // Returning before the loop leaves no partial row in the cells.
    if (columns * c->rows > kCellLimit) {
        send_message(env, kMsgErrors,
                     "%sThe current version of LIMDEP/NLOGIT supports up to 3000000 cells (900 vars/3300 rows - max). "
                     "You are trying to write %d cells (%d vars * %d rows). The transfer was stopped, please limit the "
                     "number of the records to transfer.",
                     "Error:\t", static_cast<int>(columns * c->rows), static_cast<int>(columns),
                     static_cast<int>(c->rows));
        return -1;
    }
    const unsigned char *record = t.record_buffer;
    for (LimdepColumn &o : c->columns) {
        const Variable *v = o.variable;
        // Starting from the missing value means every missing code ends up as -999.0 without being
        // told apart.
        double value = kMissing;
        if (v->missing_now == kMissingNone) {
            std::memcpy(&value, record + v->offset, sizeof value);
            // The flag belongs to the column, so each variable is warned about once, however many
            // rows hold -999.
            if (value == kMissing && !o.warned_sentinel) {
                o.warned_sentinel = true;
                send_message(env, kMsgWarnings,
                             "Warning:The variable [%s] holds the value -999, the missing value of LIMDEP files; it "
                             "reads back as missing.",
                             static_cast<const char *>(v->name));
            }
        }
        c->cells.push_back(value);
    }
    ++c->rows;
    return 0;
}

int32_t lpj_close_output(Environment *env) {
    TransferState &t = env->transfer;
    LimdepWriterContext *c = context_of(env);
    if (c == nullptr || !c->opened) return 0;
    if (c->rows == 0) {
        // The file is marked incomplete and the context released first, because raise_fatal_error
        // does not return.
        if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
        t.output_state.reset();
        raise_fatal_error(env,
                          "Error:\tNo records were transferred, the output LIMDEP file is empty, the transfer was "
                          "canceled.",
                          nullptr);
    }
    const std::string header = lpj_write_project_header(env, *c);
    FileObject *f = t.output_file;
    // The rows are written as they are held: the host's doubles are little-endian, as the file's.
    static_assert(std::endian::native == std::endian::little);
    // The header goes first and the cells follow only if it was written; a missing output file
    // counts as a failed write.
    const bool written = f != nullptr && put(f, header.data(), header.size()) &&
                         put(f, c->cells.data(), c->cells.size() * sizeof(double));
    // Releases the cells whether or not the write succeeded; c must not be used after this.
    t.output_state.reset();
    return written ? 0 : -1;
}

}  // namespace kr
