// The LIMDEP reader. A project's header is a sequence of blocks whose sizes follow from counts
// read on the way: named scalars, matrix descriptors and bodies, and four more groups of
// variable-sized entries. Every count and product is taken in 64 bits, every skip must go forward
// and end inside the file, and every block count lies in 0..10,000; anything else is not a file
// this reader understands, which it says with the one message LIMDEP users know.
#include "formats/econometric/limdep_read.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "formats/econometric/limdep_layout.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"

namespace kr {

namespace {

using namespace limdep;

// Walks a LIMDEP project's header up to its first row, then hands out one row of doubles per call.
// lpj_read_dict must come first: it creates the reader state, lets walk_header find the byte order
// and the row and variable counts, fills the dictionary, and leaves the file positioned at the
// data. lpj_read_record relies on that position and reads straight on, counting rows in the shared
// state. The save and restore calls carry only that count, and closing drops the state.
constexpr char kNotLimdep[] = "Not a LIMDEP file or wrong version - Try re-saving the file using LIMDEP for Windows";

struct LimdepReaderState : ModuleState {
    int32_t swap = 0;
    int64_t rows = 0;
    int64_t rows_read = 0;
    int64_t saved_rows_read = 0;
    // Holds every column of the file in file order, selected or not, because a row is read whole
    // and its cells are matched to variables by position.
    std::vector<Variable *> columns;
    std::vector<unsigned char> row;
};

LimdepReaderState *state_of(Environment *env) { return state_as<LimdepReaderState>(env->transfer.input_state); }

// The header walk over the input file: its position and length, known throughout.
struct Walk {
    Environment *env;
    FileObject *f;
    int32_t swap = 0;
    int64_t at = 0;
    int64_t length = 0;

    [[noreturn]] void refuse() const { raise_fatal_error(env, kNotLimdep, nullptr); }

    // The bound is written as length - at, so a huge n cannot overflow the comparison. A short
    // read is refused like a wrong count.
    void read(void *out, int64_t n) {
        if (n < 0 || n > length - at || fobj_read(f, out, static_cast<int32_t>(n)) != n) refuse();
        at += n;
    }
    int32_t i32() {
        unsigned char b[4];
        read(b, 4);
        return get_i32(b, swap);
    }
    // A block count: 0 to 10,000.
    int64_t count() {
        const int64_t n = i32();
        if (n < 0 || n > kCountLimit) refuse();
        return n;
    }
    // Refusing negative lengths here lets callers pass on computed sizes unchecked: a negative
    // count or product ends at this test instead of moving the file backwards.
    void skip(int64_t n) {
        if (n < 0 || n > length - at) refuse();
        if (n == 0) return;
        if (fobj_seek64(f, at + n, SEEK_SET) != at + n) refuse();
        at += n;
    }
    // a x b, refused when it cannot be a size inside the file.
    int64_t product(int64_t a, int64_t b) const {
        int64_t p;
        if (__builtin_mul_overflow(a, b, &p)) refuse();
        return p;
    }
    int64_t sum(int64_t a, int64_t b) const {
        int64_t s;
        if (__builtin_add_overflow(a, b, &s)) refuse();
        return s;
    }
};

struct Descriptor {
    int64_t position = 0, rows = 0, columns = 0;  // a missing descriptor counts as empty
};

// Leaves the file just behind the 28-byte data description. The steps must stay in this order,
// since each block's start is known only once the one before it has been skipped.
void walk_header(Walk &w, LimdepReaderState &s, int64_t &rows, int64_t &variables) {
    unsigned char head[20];
    w.read(head, 20);
    // Little-endian files end their first integer with FF.
    w.swap = head[3] != 0xFF ? 1 : 0;
    s.swap = w.swap;
    if (get_i32(head, w.swap) != kMarker) w.refuse();

    const int64_t scalars = w.count();
    // Each scalar takes 16 bytes, a name and a double, and one extra double precedes them. With 14
    // scalars this skips 16 x 14 + 8 = 232 bytes, from 24 to 256.
    w.skip(w.sum(w.product(16, scalars), 8));

    // The sign carries the element size: zero or a negative count means 8-byte elements, a
    // positive one 4-byte elements. So -4 is four matrices of doubles.
    const int64_t m = w.i32();
    const int64_t matrices = m < 0 ? -m : m;
    const int64_t element = m < 1 ? 8 : 4;
    // This count has no 10,000 limit, so the descriptors must fit in the remaining bytes before
    // the loop starts.
    if (w.product(matrices, 12) > w.length - w.at) w.refuse();
    Descriptor first[4], last;
    for (int64_t i = 0; i < matrices; ++i) {
        Descriptor d;
        d.position = w.i32();
        d.rows = w.i32();
        d.columns = w.i32();
        if (i < 4) first[i] = d;
        last = d;
    }
    // Four bodies are skipped at most; descriptors that were not read stay zero and skip nothing.
    // With more than four matrices the fourth step uses the last descriptor. If the first position
    // is negative, it spans from the fourth position to the last matrix's end: a last position of
    // 500 with 20 elements and a fourth of 400 give 500 + 20 - 400 = 120 elements.
    for (int i = 0; i < 4; ++i) {
        int64_t elements = w.product(first[i].rows, first[i].columns);
        if (i == 3 && matrices > 4) {
            const int64_t last_size = w.product(last.rows, last.columns);
            elements = first[0].position < 0 ? w.sum(w.sum(last.position, last_size), -first[3].position) : last_size;
        }
        w.skip(w.product(elements, element));
    }
    // In the writer's layout this is the 8-byte "SIGMA" and 194 integers: 8 + 776 = 784.
    w.skip(784);

    const int64_t k_word = w.i32();
    const int64_t k = k_word < 0 ? -k_word : k_word;
    if (k > kCountLimit) w.refuse();
    if (k != 0) {
        w.i32();
        const int64_t p = w.i32();
        // The list has p entries of 12 bytes. All but the last are skipped, then 8 bytes of the
        // last, so that q is its final integer. A p of 0 gives -12 and is refused.
        w.skip(w.product(p - 1, 12));
        w.skip(8);
        const int64_t q = w.i32();
        if (q < 0) {
            // For p = 3 the triangle is 4 x 3 / 2 = 6, and with p added 9 elements of 4 bytes, 36
            // bytes, are skipped.
            const int64_t triangle = w.product(p + 1, p) / 2;
            w.skip(w.product(w.sum(triangle, p), 4));
        }
    }

    const int64_t r = w.count();
    if (r != 0) {
        if (w.product(r, 12) > w.length - w.at) w.refuse();
        // Here the size wanted is the first integer of the last 12-byte entry, so the 8 bytes
        // after it are skipped before the body.
        w.skip((r - 1) * 12);
        const int64_t bytes = w.i32();
        w.skip(8);
        w.skip(bytes);
    }
    w.skip(84);

    const int64_t groups = w.count();
    for (int64_t g = 0; g < groups; ++g) {
        int64_t bytes = w.i32();
        w.skip(8);
        // The first integer of a group serves as the number of 12-byte entries that follow. If
        // there are some, the last entry's first integer replaces it as the body size; if it is 0,
        // the body is empty too.
        const int64_t further = bytes;
        if (further < 0 || w.product(further, 12) > w.length - w.at) w.refuse();
        if (further > 0) {
            w.skip((further - 1) * 12);
            bytes = w.i32();
            w.skip(8);
        }
        w.skip(bytes);
        const int64_t v = w.i32();
        if (v != 0) w.skip(w.product(v, 8));
    }

    const int64_t entries = w.count();
    for (int64_t e = 0; e < entries; ++e) {
        w.skip(8);
        w.skip(w.product(w.i32(), 4));
    }

    w.skip(880);
    unsigned char description[28];
    w.read(description, 28);
    // The row count is the first of the seven integers and the variable count the fourth, at byte
    // 12.
    rows = get_i32(description, w.swap);
    variables = get_i32(description + 12, w.swap);
}

}  // namespace

int32_t lpj_read_dict(Environment *env) {
    TransferState &t = env->transfer;
    LimdepReaderState &s = make_state<LimdepReaderState>(t.input_state);
    Walk w{env, t.input_file};
    if (w.f == nullptr) w.refuse();
    w.length = fobj_length64(w.f);
    w.at = fobj_tell64(w.f);
    if (w.length < 0 || w.at < 0) w.refuse();

    int64_t rows = 0, variables = 0;
    walk_header(w, s, rows, variables);
    if (variables < 1) raise_fatal_error(env, "The input LIMDEP file is empty, the transfer was canceled.", nullptr);
    if (rows < 0) w.refuse();
    w.skip(145);
    // Checked before the dictionary and the name buffer are allocated, so a damaged count cannot
    // ask for more names than the file has room for.
    if (w.product(variables, kNameSize) > w.length - w.at) w.refuse();

    var_list_alloc(env, static_cast<int32_t>(variables));
    std::vector<unsigned char> names(static_cast<size_t>(variables) * kNameSize);
    w.read(names.data(), static_cast<int64_t>(names.size()));
    Variable *v = t.variables;
    for (int64_t i = 0; i < variables; ++i, v = v->next) {
        const char *name = reinterpret_cast<const char *>(names.data()) + i * static_cast<int64_t>(kNameSize);
        // A full 8-character name has no terminator, hence the bounded length. Trailing blanks are
        // cut next, so "AGE" followed by five blanks becomes "AGE"; an all-blank third name
        // becomes "V3".
        size_t n = strnlen(name, kNameSize);
        while (n > 0 && name[n - 1] == ' ') --n;
        if (n == 0) {
            char made[24];
            std::snprintf(made, sizeof made, "V%lld", static_cast<long long>(i + 1));
            var_set_name(env, v, made);
            v->flags |= kVarNameMadeUp;
        } else {
            var_set_name(env, v, name, n);
        }
        // The values are doubles: the kind follows the storage, the display stays 12.2.
        v->type = kTypeDouble;
        v->print_width = 12;
        v->decimals = 2;
        v->input_width = 8;
        v->selected = 1;
        s.columns.push_back(v);
    }
    w.skip(4);
    // One word for each full 30 rows plus two: 100 rows give 100 / 30 + 2 = 5 words, 20 bytes.
    // After this the file stands at the first row.
    w.skip(w.product(rows / 30 + 2, 4));
    s.rows = rows;
    t.input_case_count = rows <= INT32_MAX ? static_cast<int32_t>(rows) : 0;
    s.row.assign(static_cast<size_t>(variables) * 8, 0);
    if ((w.f->error_bits & (kFileErrorRead | kFileErrorSeek)) != 0) raise_fatal_error(env, "Read error", nullptr);
    return 0;
}

int32_t lpj_read_record(Environment *env) {
    TransferState &t = env->transfer;
    LimdepReaderState *s = state_of(env);
    if (s == nullptr || t.input_file == nullptr) return -1;
    // The header's row count decides where the data ends, so bytes after the last row are not
    // read.
    if (s->rows_read >= s->rows) return -1;
    const auto size = static_cast<int32_t>(s->row.size());
    if (fobj_read(t.input_file, s->row.data(), size) != size) {
        report_module_error(env, kModuleErrorInput, -2, kModuleErrorData, 0);
        return -2;
    }
    ++s->rows_read;
    unsigned char *record = t.record_buffer;
    const unsigned char *cell = s->row.data();
    for (Variable *v : s->columns) {
        if (v->selected) {
            const double value = get_f64(cell, s->swap);
            if (value == kMissing) {
                v->missing_now = kMissingSystem;
            } else {
                v->missing_now = kMissingNone;
                std::memcpy(record + v->offset, &value, sizeof value);
            }
        }
        // Advances for unselected variables too; otherwise the following columns would take their
        // neighbour's value.
        cell += 8;
    }
    return 0;
}

int32_t lpj_save_position(Environment *env) {
    if (LimdepReaderState *s = state_of(env)) s->saved_rows_read = s->rows_read;
    return 0;
}

int32_t lpj_restore_position(Environment *env) {
    if (LimdepReaderState *s = state_of(env)) s->rows_read = s->saved_rows_read;
    return 0;
}

int32_t lpj_close_input(Environment *env) {
    env->transfer.input_state.reset();
    return 0;
}

}  // namespace kr
