// Minitab worksheets of versions 12 to 18: which stream of the compound file holds the worksheet
// and which version wrote it, and the record stream of versions 12 and 13 loaded into memory
// (mtw_read_record delivers its rows).
#include "formats/packages/mtw12_read.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/transcode_dictionary.h"
#include "formats/packages/mtw12_layout.h"
#include "formats/packages/mtw14_read.h"
#include "formats/packages/mtw_state.h"
#include "platform/byte_order.h"
#include "platform/compound_stream.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"

namespace kr {

namespace {

using namespace mtw12;

constexpr char kNotWorksheet[] = "Error: Data file is not a Minitab Worksheet!";
constexpr char kNotMinitab[] = "Not a Minitab worksheet";
constexpr char kCorrupt[] = "Warning: Minitab Worksheet is corrupt!";
constexpr char kNoStream[] =
    "Cannot open Minitab Worksheet, it seems that the file was not written by Minitab v.12-18";

constexpr int32_t kTagColumnValues = 2321;

// The bytes of a file object; compound streams know it only by a seek to their end.
int64_t length_of(FileObject *f) {
    const int64_t n = fobj_length64(f);
    if (n >= 0) return n;
    const int32_t at = fobj_tell(f);
    if (at < 0 || fobj_seek(f, 0, SEEK_END) != 0) return -1;
    const int32_t end = fobj_tell(f);
    if (fobj_seek(f, at, SEEK_SET) != 0) return -1;
    return end;
}

// The record stream with its length, so that every size read from it is checked first; `left` is
// what remains of the record being read.
struct Stream {
    Environment *env;
    FileObject *file;
    int64_t length;
    int64_t at = 0;
    int32_t record = 0;  // 1-based number of the record being read
    int32_t column = 0;  // columns met so far
    int64_t left = 0;

    [[noreturn]] void corrupt() {
        send_message(env, kMsgErrors,
                     "Error:\tThe Minitab Worksheet %s is damaged or cut short in record %d (column %d).",
                     static_cast<const char *>(env->transfer.input_path), static_cast<int>(record),
                     static_cast<int>(column));
        raise_fatal_error(env, kCorrupt, nullptr);
    }
    // n bytes of the current record.
    void take(void *destination, int64_t n) {
        if (n < 0 || n > left || n > length - at) corrupt();
        auto *out = static_cast<unsigned char *>(destination);
        while (n > 0) {
            const int32_t piece = static_cast<int32_t>(std::min<int64_t>(n, 1 << 30));
            if (fobj_read(file, out, piece) != piece) corrupt();
            out += piece;
            n -= piece;
            at += piece;
            left -= piece;
        }
    }
    int32_t take_i32() {
        unsigned char b[4];
        take(b, 4);
        return get_i32_le(b);
    }
    void skip(int64_t n) {
        if (n < 0 || n > left || n > length - at) corrupt();
        if (n <= 4096) {
            unsigned char scratch[4096];
            take(scratch, n);
            return;
        }
        // Plain files seek in 64 bits; compound streams (below 2 GiB) in 32.
        const int64_t target = at + n;
        const bool moved = file->ops->seek64 != nullptr ? fobj_seek64(file, target, SEEK_SET) == target
                           : target <= std::numeric_limits<int32_t>::max() &&
                                 fobj_seek(file, static_cast<int32_t>(target), SEEK_SET) == 0;
        if (!moved) corrupt();
        at = target;
        left -= n;
    }
    // A text field of n bytes with its trailing blanks cut.
    std::string text(int64_t n) {
        if (n < 0 || n > left) corrupt();
        std::string s(static_cast<size_t>(n), '\0');
        take(s.data(), n);
        s.resize(strnlen(s.c_str(), s.size()));
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
};

// A name cut to the longest name (255 bytes), on a whole character when the name is UTF-8.
std::string cut_name(std::string name) {
    if (name.size() <= static_cast<size_t>(kVarNameMax)) return name;
    std::string head = name.substr(0, static_cast<size_t>(kVarNameMax) + 1);
    int cut = 0;
    if (utf8_truncate_bytes(head.data(), kVarNameMax + 1, &cut) < 0) head.resize(static_cast<size_t>(kVarNameMax));
    head.resize(std::strlen(head.c_str()));
    return head;
}

void read_header(Stream &in, MinitabInputState &s) {
    unsigned char tag[kTagOffset + kTagSize] = {};
    const int64_t body = in.left;
    if (body < static_cast<int64_t>(sizeof tag)) raise_fatal_error(in.env, kNotMinitab, nullptr);
    in.take(tag, sizeof tag);
    in.skip(in.left);
    const char *t = reinterpret_cast<const char *>(tag + kTagOffset);
    if (std::memcmp(t, kTag12, kTagSize) == 0)
        s.version = 12;
    else if (std::memcmp(t, kTag13, kTagSize) == 0)
        s.version = 13;
    else
        raise_fatal_error(in.env, kNotMinitab, nullptr);
    send_message(in.env, kMsgInfo, "%s%s%d", "Info:\t", "Reading the input file, written/exported by Minitab v.",
                 static_cast<int>(s.version));
}

void read_column(Stream &in, MinitabInputState &s, Variable *&last, int64_t record_start, int64_t data_offset) {
    Environment *env = in.env;
    ++in.column;
    const int32_t number = in.take_i32();
    const int32_t kind = in.take_i32();
    const int32_t value_size = in.take_i32();
    const int32_t rows = in.take_i32();
    const int32_t stats_size = in.take_i32();
    if (rows < 0 || stats_size < 0 || stats_size > in.left) in.corrupt();
    std::vector<unsigned char> stats(static_cast<size_t>(stats_size));
    in.take(stats.data(), stats_size);
    int32_t extra_count = 0, extra_flag = 0;
    if (stats_size >= kStatsExtraFlag + 4) {
        extra_count = get_i32_le(stats.data() + kStatsExtraCount);
        extra_flag = get_i32_le(stats.data() + kStatsExtraFlag);
    }
    std::string name = in.text(in.take_i32());
    std::string label = in.text(in.take_i32());
    const int32_t format_class = in.take_i32();
    in.skip(in.take_i32());
    if (kind == 0) {
        // A column of no kind makes no variable; the record is passed by its length.
        in.skip(in.left);
        return;
    }
    // The values begin at the record's data offset when it lies ahead within the record; a writer
    // that left it wrong still has its values right behind the format block.
    if (data_offset >= in.at - record_start && data_offset <= in.at - record_start + in.left)
        in.skip(data_offset - (in.at - record_start));
    const bool numeric = kind == kKindNumeric;
    if (numeric ? value_size < 8 : (value_size < kTextPrefix || value_size - kTextPrefix > kMaxTextSlot))
        in.corrupt();
    if (int64_t{rows} * value_size > in.left) in.corrupt();

    Variable *v = var_list_append(env, last);
    last = v;
    s.columns.emplace_back();
    MinitabColumn &c = s.columns.back();
    c.variable = v;
    c.number = number;
    c.rows = static_cast<uint32_t>(rows);
    v->selected = 1;
    v->input_position = static_cast<uint32_t>(number);
    v->decimals = kDecimalsNone;
    if (name.empty()) {
        char made[24];
        std::snprintf(made, sizeof made, "Col%d", static_cast<int>(in.column));
        var_set_name(env, v, made);
    } else {
        const std::string cut = cut_name(name);
        var_set_name(env, v, cut.c_str(), cut.size());
    }
    if (!label.empty()) enc_set_var_label(env, v, label.c_str(), static_cast<int32_t>(label.size()));
    if (numeric) {
        // The values are doubles: a float kind would let writers narrow them.
        v->type = kTypeDouble;
        v->print_width = 12;
    } else {
        v->type = kTypeString;
        v->print_width = kind == kKindText ? value_size : 12;
        v->input_width = static_cast<uint32_t>(v->print_width);
        // The width counts the code page's bytes; converted to UTF-8 a character takes up to three.
        if (env->transfer.input_encoders[0].has_converter())
            v->print_width = static_cast<int32_t>(std::min<int64_t>(int64_t{v->print_width} * 3, INT32_MAX));
    }
    if (format_class == kFormatDateTime) v->type = kTypeDateTime;

    c.values = rows > 0 ? mem_alloc(env, uint64_t{static_cast<uint32_t>(rows)} * 8, 1, kTagColumnValues) : nullptr;
    std::vector<unsigned char> slot(rows > 0 ? static_cast<size_t>(value_size) + 1 : 0);
    for (int32_t r = 0; r < rows; ++r) {
        in.take(slot.data(), value_size);
        if (numeric) {
            std::memcpy(static_cast<unsigned char *>(c.values) + size_t{static_cast<uint32_t>(r)} * 8, slot.data(), 8);
            continue;
        }
        const char *text = reinterpret_cast<const char *>(slot.data() + kTextPrefix);
        size_t n = strnlen(text, static_cast<size_t>(value_size - kTextPrefix));
        while (n > 0 && text[n - 1] == ' ') --n;
        static_cast<char **>(c.values)[r] = n == 0 ? nullptr : mem_strndup(env, text, n);
    }
    s.row_count = std::max(s.row_count, c.rows);
    v->module_data[0] = &c;
    if (!numeric && extra_flag == kExtraTextsFollow) {
        if (extra_count < 0 || extra_count > in.left / 4) in.corrupt();
        for (int32_t i = 0; i < extra_count; ++i) in.skip(in.take_i32());
    }
    in.skip(in.left);
}

int32_t read_record_stream(Environment *env, FileObject *file, bool compound) {
    TransferState &t = env->transfer;
    // Releases 12 and 13 name no code page: Minitab for Windows wrote the Windows one. Names and
    // labels are converted as they are read, so the encoder opens before the first column.
    if (enc_open_input_code_page(env, "CP1252", 0) != 0)
        raise_fatal_error(env, "Error:\tThe input encoder for the worksheet could not be opened.", nullptr);
    auto &s = make_state<MinitabInputState>(t.input_state);
    Stream in{env, file, length_of(file)};
    if (in.length < 0) raise_fatal_error(env, kNotWorksheet, nullptr);
    Variable *last = nullptr;
    for (;;) {
        if (in.at == in.length) break;  // the stream ends between records
        const int64_t record_start = in.at;
        ++in.record;
        in.left = kHeadSize;
        unsigned char head[kHeadSize];
        in.take(head, kHeadSize);
        const int32_t type = get_i32_le(head);
        const int32_t length = get_i32_le(head + 4);
        const int32_t data_offset = get_i32_le(head + 8);
        if (in.record == 1 && !compound && type != kRecordHeader) raise_fatal_error(env, kNotWorksheet, nullptr);
        if (length < kHeadSize) in.corrupt();
        in.left = length - kHeadSize;
        if (in.left > in.length - in.at) in.corrupt();
        switch (type) {
            case kRecordHeader: read_header(in, s); break;
            case kRecordColumn: read_column(in, s, last, record_start, data_offset); break;
            default: in.skip(in.left); break;
        }
    }
    // Only columns that made a variable hang in the list; their records point into `columns`,
    // which no longer moves.
    for (MinitabColumn &c : s.columns) c.variable->module_data[0] = &c;
    t.input_case_count = static_cast<int32_t>(std::min<uint32_t>(s.row_count, INT32_MAX));
    // Reads that met the end of the stream leave their mark in its error word; the rows come from
    // memory from here on.
    file->error_bits &= kFileIncompleteOutput;
    return 0;
}

// The compound file behind the input: by its path, or from the bytes of a memory input (which
// the compound layer copies and owns).
FileObject *open_compound_root(Environment *env) {
    TransferState &t = env->transfer;
    FileObject *f = t.input_file;
    int32_t code = 0;
    if (f != nullptr && f->kind == kFileKindMemoryBuffer) {
        if (f->buffer_size <= 0) return nullptr;
        void *copy = std::malloc(static_cast<size_t>(f->buffer_size));
        if (copy == nullptr) return nullptr;
        std::memcpy(copy, f->buffer_data, static_cast<size_t>(f->buffer_size));
        return fobj_open_compound_ex(copy, f->buffer_size, nullptr, nullptr, nullptr, 1, &env->ole_state, 0, &code);
    }
    return fobj_open_compound_ex(t.input_path, 0, nullptr, nullptr, nullptr, 1, &env->ole_state, 0, &code);
}

}  // namespace

int32_t mtw_open_compound_worksheet(Environment *env, int32_t compound) {
    TransferState &t = env->transfer;
    if (!compound) return read_record_stream(env, t.input_file, false);

    FileObject *root = open_compound_root(env);
    FileObject *stream = nullptr;
    int32_t version = 0;
    for (const WorksheetStream &w : kStreams) {
        if (root == nullptr) break;
        int32_t code = 0;
        stream = fobj_open_compound_ex(nullptr, 0, root, nullptr, w.name, 1, &env->ole_state, 0, &code);
        if (stream != nullptr) {
            version = w.version;
            break;
        }
    }
    // The stream keeps the compound file open; the root's own object goes.
    if (root != nullptr)
        fobj_open_compound_ex(nullptr, 0, root, nullptr, nullptr, 0, nullptr, kCompoundReleaseStream, nullptr);
    if (stream == nullptr) raise_fatal_error(env, kNoStream, nullptr);
    fobj_close(t.input_file);
    t.input_file = stream;
    if (version == 12) return read_record_stream(env, stream, true);
    send_message(env, kMsgInfo, "%s%s%d", "Info:\t", "Reading the input file, written/exported by Minitab v.",
                 static_cast<int>(version));
    return mtw_read_worksheet_data(env, version - 13);
}

}  // namespace kr
