// Minitab 12+ worksheets written: the stream "Worksheet" of a new compound file, holding the
// version-13 record stream (mtw12_layout.h) in this order: header, counts, description, display
// settings, then one column record per selected variable.
//
// A column record gives its row count and the size of its values before the values, so every
// column is kept in memory: numbers as the doubles the record will hold, texts either as their
// final slots (the row count was known at open, so the slot width is the output width + 1) or as
// length-prefixed values whose slot is chosen at close from the longest. The header goes out at
// open; the counts, description and display settings at close with the rows actually received,
// which are the rows counted at open whenever the two agree. Records beyond a count announced at
// open grow the buffers; fewer write only the rows that came.
#include "formats/packages/mtw12_write.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "core/output_staging.h"
#include "formats/packages/mtw12_layout.h"
#include "formats/packages/mtw_state.h"
#include "korrapin.h"
#include "platform/byte_order.h"
#include "platform/compound_stream.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/string_util.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace mtw12;

constexpr char kStreamName[] = "Worksheet";
constexpr char kProduct[] = "Korrapin";
constexpr size_t kBaseNameCharacters = 32;

// Module error codes, as the output's error sentence shows them.
enum : int32_t {
    kErrContext = 101,
    kErrDisplayMemory = 102,
    kErrNoContextAtClose = 103,
    kErrNoContext = 104,
    kErrFirstText = 105,
    kErrFirstNumber = 106,
    kErrGrowText = 107,
    kErrGrowNumber = 108,
    kErrHeaderMemory = 110,
    kErrCountsMemory = 111,
    kErrNameMemory = 112,
    kErrDateMemory = 113,
    kErrDescriptionMemory = 114,
    kErrDisplayWrite = 201,
    kErrDescriptionWrite = 204,
    kErrCountsWrite = 206,
    kErrHeaderWrite = 208,
    kErrTextDescriptor = 211,
    kErrTextValues = 213,
    kErrNumberDescriptor = 215,
    kErrNumberValues = 217,
    kErrNoFile = 218,
    kErrNoStream = 220,
};

constexpr int32_t kRecordDescription = 6;
constexpr int32_t kRecordDisplay = 7;
constexpr int32_t kFormatNumeric = 1;
constexpr int32_t kFormatText = 3;
constexpr int32_t kStatsSize = 28;
constexpr uint64_t kFirstCapacity = 48;
// A column's values and its descriptor must fit the record's 32-bit length; a version-3 compound
// stream holds less than 2 GiB anyway.
constexpr uint64_t kMaxColumnBytes = 0x7FFF0000u;

struct ColumnBuffer {
    struct Free {
        void operator()(unsigned char *p) const { std::free(p); }
    };
    Variable *variable = nullptr;
    int32_t number = 0;  // 1-based position in the dictionary, unselected variables counted
    bool text = false;
    uint32_t width = 0;    // texts: the bytes of a value kept (the output width)
    uint32_t slot = 0;     // texts with a known row count: width + 1; otherwise chosen at close
    uint32_t longest = 0;  // texts with growing buffers: the longest value stored
    uint32_t missing = 0;
    std::unique_ptr<unsigned char, Free> data;
    uint64_t capacity = 0;
    uint64_t used = 0;
};

struct Mtw12WriterState : ModuleState {
    ~Mtw12WriterState() override {
        if (back != nullptr) enc_iconv_close(back);
    }
    std::vector<ColumnBuffer> columns;
    uint32_t records = 0;
    uint32_t variables = 0;  // the dictionary's variable count
    bool rows_known = false;  // texts are stored as their final slots
    bool utf8_output = true;  // texts are cut between whole UTF-8 characters
    // Other multi-byte output encodings: a converter from the output encoding, which tells where
    // the last whole character of a cut text ends.
    void *back = nullptr;
    std::vector<unsigned char> scratch;  // the decoded head of a text being cut
};

// ---- Texts -----------------------------------------------------------------------------------

bool output_is_utf8(Environment *env) {
    const Encoder &e = env->transfer.output_encoders[0];
    if (!e.has_converter() || (e.flags & ENC_NO_CONVERTER) != 0) return true;
    const char *to = e.to_name;
    return to != nullptr && (find_nocase(to, "utf-8") == to || find_nocase(to, "utf8") == to);
}

void *open_back_converter(Environment *env) {
    const Encoder &e = env->transfer.output_encoders[0];
    if (!e.has_converter() || (e.flags & ENC_SINGLE_BYTE) != 0 || e.to_name == nullptr) return nullptr;
    std::string name = e.to_name;
    if (const size_t suffix = name.find("//"); suffix != std::string::npos) name.resize(suffix);
    void *h = enc_iconv_open("UTF-8", name.c_str());
    return h == kConverterFailed ? nullptr : h;
}

// The bytes of a text that fit `limit`, ending on a whole character of the output encoding.
uint32_t cut_text(Mtw12WriterState &s, const char *text, uint32_t length, uint32_t limit) {
    if (length <= limit) return length;
    uint32_t n = limit;
    if (s.utf8_output) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    } else if (s.back != nullptr) {
        // Decoding the first `limit` bytes stops before a character cut in two.
        const auto *in = reinterpret_cast<const unsigned char *>(text);
        int32_t in_left = static_cast<int32_t>(std::min<uint32_t>(limit, INT32_MAX / 8));
        const int32_t asked = in_left;
        const size_t room = static_cast<size_t>(asked) * 6 + 8;
        if (s.scratch.size() < room) s.scratch.resize(room);
        unsigned char *out = s.scratch.data();
        int32_t out_left = static_cast<int32_t>(room);
        enc_iconv(s.back, nullptr, nullptr, nullptr, nullptr, true);
        enc_iconv(s.back, &in, &in_left, &out, &out_left, false);
        n = static_cast<uint32_t>(asked - std::max(in_left, 0));
    }
    return n;
}

// The UTF-8 text cut to at most `characters` whole characters.
std::string_view first_characters(std::string_view text, size_t characters) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (n == characters) return text.substr(0, i);
        ++n;
    }
    return text;
}

// The output's file name without folders and extension, at most 32 characters.
std::string_view base_name(const char *path) {
    std::string_view p(path);
    if (const size_t slash = p.find_last_of("/\\"); slash != std::string_view::npos) p.remove_prefix(slash + 1);
    if (const size_t dot = p.rfind('.'); dot != std::string_view::npos) p = p.substr(0, dot);
    return first_characters(p, kBaseNameCharacters);
}

// ---- Records ---------------------------------------------------------------------------------

void add_i32(std::string &b, int32_t value) {
    unsigned char v[4];
    put_i32_le(value, v);
    b.append(reinterpret_cast<const char *>(v), 4);
}
void add_u16(std::string &b, int32_t value) {
    unsigned char v[2];
    put_u16_le(static_cast<uint16_t>(std::clamp(value, 0, 65535)), v);
    b.append(reinterpret_cast<const char *>(v), 2);
}
void add_f64(std::string &b, double value) {
    unsigned char v[8];
    put_f64_le(value, v);
    b.append(reinterpret_cast<const char *>(v), 8);
}
void add_counted(std::string &b, std::string_view text) {
    add_i32(b, static_cast<int32_t>(text.size()));
    b.append(text);
}
// A record of the given type: the head, then the body; the data offset is the head's size.
std::string record(int32_t type, const std::string &body) {
    std::string r;
    r.reserve(kHeadSize + body.size());
    add_i32(r, type);
    add_i32(r, static_cast<int32_t>(kHeadSize + body.size()));
    add_i32(r, kHeadSize);
    r += body;
    return r;
}

bool put(FileObject *f, const void *bytes, uint64_t n) {
    const auto *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        const auto piece = static_cast<int32_t>(std::min<uint64_t>(n, 1u << 30));
        if (fobj_write(f, p, piece) != piece || (f->error_bits & kFileErrorWrite) != 0) return false;
        p += piece;
        n -= static_cast<uint64_t>(piece);
    }
    return true;
}
bool put(FileObject *f, const std::string &bytes) { return put(f, bytes.data(), bytes.size()); }

std::string header_record() {
    std::string body;
    add_i32(body, 0);
    body += "MTB13   WIN     ";
    body.append(4, '\0');
    return record(kRecordHeader, body);
}

std::string counts_record(uint32_t variables, uint32_t rows) {
    std::string body;
    add_i32(body, static_cast<int32_t>(variables));
    add_i32(body, static_cast<int32_t>(rows));
    add_i32(body, static_cast<int32_t>(std::min<uint64_t>(uint64_t{variables} * rows, UINT32_MAX)));
    body.append(8, '\0');
    return record(kRecordCounts, body);
}

// The description record's three texts, each built in its own buffer (112, 113, 114).
int32_t description_record(Environment *env, std::string &out) {
    const bool ours = caller_kind(env) != 0;
    const std::string_view base = base_name(env->transfer.output_path);
    std::string name, date, text;
    try {
        name.append(base).append(".mtw").append(" ***");
    } catch (const std::bad_alloc &) {
        return kErrNameMemory;
    }
    try {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char day[64];
        date.assign(day, std::strftime(day, sizeof day, "%d/%m/%Y", &local));
    } catch (const std::bad_alloc &) {
        return kErrDateMemory;
    }
    try {
        if (ours)
            text.append(base).append(".mtw").append(" worksheet written by Korrapin Ver. ").append(KR_GetDLLVersion());
        else
            text = "Written by Minitab";
        std::string body;
        add_counted(body, name);
        if (ours) add_counted(body, kProduct);
        else add_i32(body, 0);
        add_counted(body, date);
        add_counted(body, text);
        out = record(kRecordDescription, body);
    } catch (const std::bad_alloc &) {
        return kErrDescriptionMemory;
    }
    return 0;
}

std::string display_record() {
    std::string body;
    for (int32_t v : {1, 1, 0, 1, 1, 1, 1, 8, 0, 2, 10, 10}) add_i32(body, v);
    add_counted(body, "Arial");
    add_counted(body, "Arial");
    add_counted(body, "*");
    for (int32_t v : {0, 1, 1, 1, 1}) add_i32(body, v);
    add_f64(body, 8.0);
    add_i32(body, 1);
    return record(kRecordDisplay, body);
}

// The format class and block of a column, by its variable's type.
void add_format(std::string &b, const Variable *v) {
    static constexpr unsigned char kDatePattern[12] = {0x4B, 0x92, 0x12, 0x04, 0, 0, 0, 0, 0x2F, 0, 0x3A, 0};
    static constexpr unsigned char kTimePattern[12] = {0xAA, 0xB1, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x3A, 0};
    static constexpr unsigned char kDateTimePattern[12] = {0x4D, 0x91, 0x11, 0xA4, 0xB1, 0x02, 0, 0, 0x2F, 0, 0x3A, 0};
    std::string block;
    int32_t format_class = kFormatNumeric;
    const auto u16s = [&block](std::initializer_list<int32_t> values) {
        for (int32_t x : values) add_u16(block, x);
    };
    const auto i32s = [&block](std::initializer_list<int32_t> values) {
        for (int32_t x : values) add_i32(block, x);
    };
    const int32_t d = v->output_decimals;
    const int32_t i = std::max(v->integer_digits, 0);
    switch (v->type) {
        case kTypeString:
            format_class = kFormatText;
            u16s({8, 8, 8, 0, 0});
            i32s({1, 0, 0});
            add_f64(block, 8.0);
            break;
        case kTypeDate:
        case kTypeTime:
        case kTypeDateTime: {
            format_class = kFormatDateTime;
            const bool date = v->type == kTypeDate, time = v->type == kTypeTime;
            if (date) u16s({13, 10, 13, 1, 0});
            else if (time) u16s({8, 5, 8, 1, 0});
            else u16s({13, 16, 13, 1, 0});
            i32s({date ? 0 : 1, 0, 0});
            const unsigned char *pattern = date ? kDatePattern : time ? kTimePattern : kDateTimePattern;
            block.append(reinterpret_cast<const char *>(pattern), 12);
            add_f64(block, 20.0);
            break;
        }
        default:
            if ((v->type == kTypeFloat || v->type == kTypeDouble) && d >= 1) {
                u16s({d + i, i + 1 + d, d + i, 1, 0});
                i32s({0, 0, 0, 0});
                u16s({d, i});
                add_f64(block, static_cast<double>(i + 1 + d));
            } else {
                u16s({8, 8, 8, 0, 0});
                i32s({1, 0, 1, 0});
                u16s({0, 0});
                add_f64(block, 8.0);
            }
            break;
    }
    block.push_back('\0');
    add_i32(b, format_class);
    add_i32(b, static_cast<int32_t>(block.size()));
    b += block;
}

// Everything of a column record before its values; the head's length counts the values too.
std::string column_descriptor(const ColumnBuffer &c, uint32_t rows, uint64_t values_size) {
    const Variable *v = c.variable;
    std::string b;
    add_i32(b, kRecordColumn);
    add_i32(b, 0);  // the record length, below
    add_i32(b, 0);  // the data offset, below
    add_i32(b, c.number);
    add_i32(b, c.text ? kKindText : kKindNumeric);
    add_i32(b, c.text ? static_cast<int32_t>(c.slot + kTextPrefix) : 8);
    add_i32(b, static_cast<int32_t>(rows));
    add_i32(b, kStatsSize);
    add_i32(b, static_cast<int32_t>(rows));
    add_i32(b, static_cast<int32_t>(c.missing));
    const int32_t size = c.text ? 0 : 8;
    for (int32_t x : {size, 0, size, 0, 0}) add_i32(b, x);
    add_counted(b, std::string_view(v->name, strnlen(v->name, kVarNameMax)));
    if (v->label != nullptr && v->label_length > 0)
        add_counted(b, std::string_view(v->label, strnlen(v->label, v->label_length)));
    else
        add_i32(b, 0);
    add_format(b, v);
    put_i32_le(static_cast<int32_t>(b.size() + values_size), b.data() + 4);
    put_i32_le(static_cast<int32_t>(b.size()), b.data() + 8);
    return b;
}

// ---- Column buffers --------------------------------------------------------------------------

// Room for `need` bytes: a first block of 48 bytes (or the size asked), doubled while short.
// Bytes behind `used` are never written out, so the new room is left as it comes.
bool reserve(ColumnBuffer &c, uint64_t need) {
    if (need <= c.capacity) return true;
    if (need > kMaxColumnBytes) return false;
    uint64_t capacity = c.capacity == 0 ? std::max(kFirstCapacity, need) : c.capacity;
    while (capacity < need) capacity *= 2;
    capacity = std::min(capacity, kMaxColumnBytes);
    auto *grown = static_cast<unsigned char *>(std::realloc(c.data.get(), capacity));
    if (grown == nullptr) return false;
    (void)c.data.release();
    c.data.reset(grown);
    c.capacity = capacity;
    return true;
}

int32_t grow_code(const ColumnBuffer &c) {
    if (c.capacity == 0) return c.text ? kErrFirstText : kErrFirstNumber;
    return c.text ? kErrGrowText : kErrGrowNumber;
}

int32_t store(Mtw12WriterState &s, ColumnBuffer &c, const unsigned char *record) {
    const Variable *v = c.variable;
    const unsigned char *value = record + v->offset;
    const bool missing = v->missing_now != kMissingNone;
    if (missing) ++c.missing;
    if (!c.text) {
        if (!reserve(c, c.used + 8)) return grow_code(c);
        unsigned char *p = c.data.get() + c.used;
        if (missing) put_u64_le(kMinitabMissingBits, p);
        else std::memcpy(p, value, 8);
        c.used += 8;
        return 0;
    }
    const auto *text = reinterpret_cast<const char *>(value);
    const uint32_t n = missing ? 0
                               : cut_text(s, text, static_cast<uint32_t>(strnlen(text, v->storage_width)), c.width);
    if (s.rows_known) {
        const uint64_t size = uint64_t{c.slot} + kTextPrefix;
        if (!reserve(c, c.used + size)) return grow_code(c);
        unsigned char *p = c.data.get() + c.used;
        put_u32_le(c.slot, p);
        std::memset(p + kTextPrefix, 0, c.slot);
        std::memcpy(p + kTextPrefix, text, n);
        c.used += size;
        return 0;
    }
    if (!reserve(c, c.used + kTextPrefix + n)) return grow_code(c);
    unsigned char *p = c.data.get() + c.used;
    put_u32_le(n, p);
    std::memcpy(p + kTextPrefix, text, n);
    c.used += kTextPrefix + n;
    c.longest = std::max(c.longest, n);
    return 0;
}

// The values of a text column stored with their lengths, written in slots of the longest + 1
// bytes: the value, blanks up to the slot, its last byte 0.
bool put_grown_texts(FileObject *f, const ColumnBuffer &c, uint32_t rows) {
    const uint64_t size = uint64_t{c.slot} + kTextPrefix;
    const uint64_t per_block = std::max<uint64_t>(1, (64u << 10) / size);
    std::vector<unsigned char> block(static_cast<size_t>(per_block * size));
    const unsigned char *in = c.data.get();
    uint32_t row = 0;
    while (row < rows) {
        unsigned char *out = block.data();
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(per_block, rows - row));
        for (uint32_t k = 0; k < count; ++k, out += size) {
            const uint32_t n = get_u32_le(in);
            put_u32_le(c.slot, out);
            std::memcpy(out + kTextPrefix, in + kTextPrefix, n);
            std::memset(out + kTextPrefix + n, ' ', c.slot - n);
            out[size - 1] = 0;
            in += kTextPrefix + n;
        }
        if (!put(f, block.data(), uint64_t{count} * size)) return false;
        row += count;
    }
    return true;
}

// `grown`: a text column stored with its values' lengths (the row count was not known at open).
int32_t write_column(FileObject *f, ColumnBuffer &c, uint32_t rows, bool grown) {
    if (c.text && c.slot == 0) c.slot = c.longest + 1;
    const uint64_t values_size = uint64_t{rows} * (c.text ? uint64_t{c.slot} + kTextPrefix : 8);
    const int32_t descriptor_code = c.text ? kErrTextDescriptor : kErrNumberDescriptor;
    const int32_t values_code = c.text ? kErrTextValues : kErrNumberValues;
    std::string descriptor;
    try {
        descriptor = column_descriptor(c, rows, values_size);
    } catch (const std::bad_alloc &) {
        return descriptor_code;
    }
    if (descriptor.size() + values_size > static_cast<uint64_t>(INT32_MAX)) return descriptor_code;
    if (!put(f, descriptor)) return descriptor_code;
    bool ok;
    if (grown) {
        try {
            ok = put_grown_texts(f, c, rows);
        } catch (const std::bad_alloc &) {
            ok = false;
        }
    } else {
        ok = put(f, c.data.get(), values_size);
    }
    c.data.reset();
    c.capacity = c.used = 0;
    return ok ? 0 : values_code;
}

// A failing close: the output's sentence, which marks the output for deletion, also in the log.
int32_t close_failed(Environment *env, int32_t code) {
    TransferState &t = env->transfer;
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0);
    t.output_incomplete = 1;
    send_message(env, kMsgErrors, "%s", static_cast<const char *>(t.message_buffer));
    t.output_state.reset();
    return code;
}

}  // namespace

int32_t mtw12_open_output(Environment *env) {
    TransferState &t = env->transfer;
    const auto failed = [env](int32_t code) {
        report_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, 0);
        env->transfer.output_state.reset();
        return code;
    };
    Mtw12WriterState *s;
    try {
        s = &make_state<Mtw12WriterState>(t.output_state);
    } catch (const std::bad_alloc &) {
        return failed(kErrContext);
    }
    // The compound file is made under the output's temporary name.
    const std::string path = staging_file_name(env, t.output_path);
    FileObject *f = path.empty() ? nullptr : fobj_open_compound_stream(path.c_str(), kStreamName, 0, &env->ole_state);
    if (f == nullptr) return failed(kErrNoFile);
    fobj_close(t.output_file);
    t.output_file = f;

    std::string header;
    try {
        header = header_record();
    } catch (const std::bad_alloc &) {
        return failed(kErrHeaderMemory);
    }
    if (!put(f, header)) return failed(kErrHeaderWrite);
    s->variables = static_cast<uint32_t>(std::max(t.variable_count, 0));
    s->utf8_output = output_is_utf8(env);
    if (!s->utf8_output) s->back = open_back_converter(env);

    // Rows counted by the optimisation pass, or declared with a caller-built dictionary.
    const double counted = t.cases_accepted;
    s->rows_known = counted >= 1;
    const uint64_t rows = s->rows_known ? static_cast<uint64_t>(std::min(counted, 2147483647.0)) : 0;
    try {
        int32_t number = 0;
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            ++number;
            if (!v->selected) continue;
            ColumnBuffer &c = s->columns.emplace_back();
            c.variable = v;
            c.number = number;
            c.text = v->type == kTypeString;
            if (c.text) {
                const uint32_t width = v->output_width != 0 ? v->output_width
                                                            : static_cast<uint32_t>(std::max(v->print_width, 0));
                c.width = std::min<uint32_t>(width, kMaxTextSlot - 1);
                if (s->rows_known) c.slot = c.width + 1;
            }
            if (rows > 0) {
                const uint64_t size = c.text ? uint64_t{c.slot} + kTextPrefix : 8;
                if (!reserve(c, std::min(rows * size, kMaxColumnBytes))) return failed(grow_code(c));
            }
        }
    } catch (const std::bad_alloc &) {
        return failed(kErrContext);
    }
    return 0;
}

int32_t mtw12_write_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<Mtw12WriterState>(t.output_state);
    const auto failed = [env](int32_t code) {
        report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 0);
        env->transfer.output_state.reset();
        return -1;
    };
    if (s == nullptr) return failed(kErrNoContext);
    for (ColumnBuffer &c : s->columns)
        if (const int32_t code = store(*s, c, t.record_buffer); code != 0) return failed(code);
    ++s->records;
    return 0;
}

int32_t mtw12_close_output(Environment *env) {
    TransferState &t = env->transfer;
    auto *s = state_as<Mtw12WriterState>(t.output_state);
    if (s == nullptr) return close_failed(env, kErrNoContextAtClose);
    FileObject *f = t.output_file;
    if (f == nullptr) return close_failed(env, kErrNoStream);

    const uint32_t rows = s->records;
    std::string bytes;
    try {
        bytes = counts_record(s->variables, rows);
    } catch (const std::bad_alloc &) {
        return close_failed(env, kErrCountsMemory);
    }
    if (!put(f, bytes)) return close_failed(env, kErrCountsWrite);
    if (const int32_t code = description_record(env, bytes); code != 0) return close_failed(env, code);
    if (!put(f, bytes)) return close_failed(env, kErrDescriptionWrite);
    try {
        bytes = display_record();
    } catch (const std::bad_alloc &) {
        return close_failed(env, kErrDisplayMemory);
    }
    if (!put(f, bytes)) return close_failed(env, kErrDisplayWrite);
    for (ColumnBuffer &c : s->columns)
        if (const int32_t code = write_column(f, c, rows, c.text && !s->rows_known); code != 0) return close_failed(env, code);
    t.output_state.reset();
    return 0;
}

}  // namespace kr
