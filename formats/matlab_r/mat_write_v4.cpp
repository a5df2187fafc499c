// The MAT-file Level 4 writer: one full double matrix named "data".
//
// The file is the matrix header (type word 0: little-endian IEEE doubles, a full numeric
// matrix; rows; columns; imagf; the name length 5), the name "data" with its NUL, the real parts
// column by column and, for a complex input, the imaginary parts in the same order. A missing
// value is the NaN 0xFFF8000000000000, which MAT readers take for missing; dates, times and
// datetimes are MATLAB day numbers (datenum), as in the Level 5 writer's dataset, so that
// datestr shows them in MATLAB and Octave.
//
// Nothing reaches the file before close, since the rows come first; every column is held in
// memory as its doubles.
#include <cstring>
#include <new>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_state.h"
#include "formats/matlab_r/mat_write.h"
#include "formats/matlab_r/mat_write_layout.h"
#include "formats/matlab_r/mat_write_store.h"
#include "platform/file_object.h"

namespace kr {

namespace {

constexpr uint64_t kMissingBits = 0xFFF8000000000000ull;
// 31 doubles: the first block of a column.
constexpr uint32_t kFirstBlock = 248;

struct Mat4Column {
    Variable *variable = nullptr;
    bool dated = false;  // a date, time or datetime: its real part as a MATLAB day number
    MatByteStore real{kFirstBlock};
    MatByteStore imaginary{kFirstBlock};
};

struct Mat4Writer : ModuleState {
    std::vector<Mat4Column> columns;
    bool complex = false;
    uint32_t records = 0;
};

Mat4Writer *writer_of(Environment *env) { return dynamic_cast<Mat4Writer *>(env->transfer.output_state.get()); }

[[noreturn]] void out_of_memory(Environment *env) { raise_fatal_error(env, "Out of memory at position %s", "2322"); }

bool write_all(FileObject *f, const void *p, uint64_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    while (n > 0) {
        const auto k = static_cast<int32_t>(n < (1u << 30) ? n : (1u << 30));
        if (fobj_write(f, b, k) != k) return false;
        b += k;
        n -= static_cast<uint64_t>(k);
    }
    return true;
}

bool write_store(FileObject *f, const MatByteStore &s) {
    for (const MatBlock *b = s.first(); b != nullptr; b = b->next)
        if (!write_all(f, b->bytes(), b->used)) return false;
    return true;
}

}  // namespace

int32_t mat_open_output_v4(Environment *env) {
    TransferState &t = env->transfer;
    auto *w = new (std::nothrow) Mat4Writer;
    if (w == nullptr) raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", "");
    t.output_state.reset(w);
    w->complex = t.complex_data != 0;
    try {
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            if (!v->selected) continue;
            if (v->type == kTypeString) {
                // The variable keeps its selection (a row filter may still read it); it is only
                // left out of the matrix.
                send_message(env, kMsgWarnings, "%s%s%s%s", "Warning:", "Variable [", static_cast<const char *>(v->name),
                             "] was skipped, because Matlab matrix does not support this data type.");
                if (t.laid_out_count > 0) --t.laid_out_count;
                continue;
            }
            Mat4Column &c = w->columns.emplace_back();
            c.variable = v;
            c.dated = v->type == kTypeDate || v->type == kTypeTime || v->type == kTypeDateTime;
        }
    } catch (const std::bad_alloc &) {
        raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", "");
    }
    if (w->columns.empty())
        raise_fatal_error(env,
                          "All string variables were excluded from the transfer (Matlab matrix), the empty file can "
                          "not be transferred.",
                          nullptr);
    return 0;
}

int32_t mat_write_record_v4(Environment *env) {
    TransferState &t = env->transfer;
    Mat4Writer *w = writer_of(env);
    if (w == nullptr || t.record_buffer == nullptr) return 0;
    for (Mat4Column &c : w->columns) {
        const unsigned char *slot = t.record_buffer + c.variable->offset;
        const bool missing = c.variable->missing_now != kMissingNone;
        const void *real = missing ? static_cast<const void *>(&kMissingBits) : slot;
        double day = 0;
        if (c.dated && !missing) {
            std::memcpy(&day, slot, sizeof day);
            day = mat5::date_number(day);
            real = &day;
        }
        if (!c.real.append(real, 8)) out_of_memory(env);
        if (w->complex && !c.imaginary.append(missing ? static_cast<const void *>(&kMissingBits) : slot + 8, 8))
            out_of_memory(env);
    }
    ++w->records;
    return 0;
}

int32_t mat_close_output_v4(Environment *env) {
    TransferState &t = env->transfer;
    Mat4Writer *w = writer_of(env);
    FileObject *f = t.output_file;
    int32_t rc = 0;
    // Without a writer, or after a failed transfer (whose output goes), nothing is written.
    if (w != nullptr && f != nullptr && (f->error_bits & kFileIncompleteOutput) == 0) {
        for (int k = 0; k < 4; ++k) fobj_putc(0, f);
        const uint32_t fields[4] = {w->records, static_cast<uint32_t>(w->columns.size()), w->complex ? 1u : 0u, 5u};
        for (uint32_t v : fields) {
            const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
            write_all(f, b, 4);
        }
        write_all(f, "data", 5);
        if (f->error_bits != 0) {
            rc = -1;
        } else {
            for (const Mat4Column &c : w->columns)
                if (!write_store(f, c.real)) rc = -1;
            if (w->complex)
                for (const Mat4Column &c : w->columns)
                    if (!write_store(f, c.imaginary)) rc = -1;
        }
    } else if (w == nullptr && f != nullptr && (f->error_bits & kFileIncompleteOutput) == 0) {
        rc = -1;
    }
    t.output_state.reset();
    return rc;
}

}  // namespace kr
