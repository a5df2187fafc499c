// Statistica 7+ data files written. The header goes to the file at open with a case count of 1;
// the cases follow as they come; the dictionary area is built at open in a memory file and
// appended at close, after which the case count is patched into the header and into the closing
// block. Only selected variables are written, in dictionary order; the file has no case names.
//
// Field forms: strings their print width, doubles and every date and time kind 8 bytes, and the
// integer kinds 32-bit integers (the unsigned byte form of the format would lose negatives, so it
// is read but never written). A value its 32-bit field cannot hold (a fraction, out of range, or
// the missing-data code itself) is written as the missing-data code, and counted.
#include "formats/packages/sta_write.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/module_state.h"
#include "formats/packages/sta_layout.h"
#include "formats/packages/sta_rtf.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace sta;

// Module error codes of the writer.
enum WriteError : int32_t {
    kErrSeekEnd911 = 25,
    kErrSeekHeader = 26,
    kErrSideSeekStart = 27,
    kErrSideSeekEnd = 28,
    kErrSideEmpty = 30,
    kErrHeaderWrite = 1001,
    kErrStringLength = 1007,
    kErrStringByte = 1008,
    kErrStringText = 1009,
    kErrLabels = 1010,
    kErrPart = 1011,
    kErrVariableCount = 1012,
    kErrEndCaseCount = 1013,
    kErrHeaderCaseCount = 1014,
    kErrAppend = 1015,
    kErrPrefix = 1017,
    kErrSection = 1018,
    kErrSectionList = 1019,
    kErrClosingBlock = 1020,
    kErrMissingRecord = 1021,
    kErrKindTail = 1022,
    kErrCase = 1023,
    kErrName = 1024,
    kErrLabel = 1025,
    kErrFormatName = 1026,
    kErrFontName = 1027,
    kErrEmptyString = 1028,
    kErrFormatNameList = 1029,
    kErrFontNameList = 1030,
    kErrEmptyStringList = 1031,
    kErrLabelText = 1032,
    kErrLabelDescription = 1033,
    kErrRecordBuffer = 1103,
    kErrSideStream = 1301,
    kErrTypeOpen = 1302,
    kErrTypeCase = 1304,
};

struct OutVar {
    Variable *variable = nullptr;
    uint32_t file_type = kFileDouble;
    uint32_t width = 8;
    uint64_t unheld = 0;  // values written as missing because the 32-bit field cannot hold them
};

struct Statistica7OutputContext : ModuleState {
    ~Statistica7OutputContext() override { fobj_close(side); }
    FileObject *side = nullptr;  // the dictionary area, appended at close
    std::vector<OutVar> vars;
    std::vector<unsigned char> record;
    uint32_t record_length = 0;
    uint32_t records_written = 0;
    uint32_t date_count = 0;
    int32_t charset = 1;       // of the output encoding, in every section record
    bool utf8_output = true;   // texts are cut between whole UTF-8 characters
};

bool is_integer_kind(uint16_t type) { return type == kTypeByte || type == kTypeInt || type == kTypeLong; }
bool is_shifted_date(uint16_t type) { return type == kTypeDate || type == kTypeDateTime; }

// The bytes of a text that fit limit, not splitting a UTF-8 character when the output is UTF-8.
size_t fitting_length(const char *text, size_t length, size_t limit, bool utf8) {
    if (length <= limit) return length;
    size_t n = limit;
    if (utf8)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

bool put(FileObject *f, const void *bytes, size_t n) {
    return fobj_write(f, bytes, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

void le32(std::string &out, uint32_t v) {
    unsigned char b[4];
    put_u32_le(v, b);
    out.append(reinterpret_cast<const char *>(b), 4);
}

// A short string (one length byte, or 255 and a 16-bit length) or a long one (a u32 length; its
// terminating zero byte is the empty short string written after it). Trailing blanks are left
// out and a text is cut to 32,767 bytes.
int32_t write_string(FileObject *f, const char *text, size_t length, bool long_form, bool utf8) {
    if (text == nullptr) length = 0;
    while (length > 0 && text[length - 1] == ' ') --length;
    length = fitting_length(text, length, kMaxTextLength, utf8);
    unsigned char b[4];
    if (long_form) {
        put_u32_le(static_cast<uint32_t>(length), b);
        if (!put(f, b, 4)) return kErrStringLength;
    } else if (length < kShortLengthEscape) {
        b[0] = static_cast<unsigned char>(length);
        if (!put(f, b, 1)) return kErrStringByte;
    } else {
        b[0] = kShortLengthEscape;
        if (!put(f, b, 1)) return kErrStringByte;
        put_i16(static_cast<int16_t>(length), b, 0);
        if (!put(f, b, 2)) return kErrStringLength;
    }
    if (length > 0 && !put(f, text, length)) return kErrStringText;
    return 0;
}

int32_t write_string(FileObject *f, const char *text, bool long_form, bool utf8) {
    return write_string(f, text, text != nullptr ? std::strlen(text) : 0, long_form, utf8);
}

// The output encoding's name: the output encoder's target, UTF-8 when nothing converts.
const char *output_encoding(Environment *env) {
    const Encoder &e = env->transfer.output_encoders[0];
    if (!e.has_converter() || (e.flags & ENC_NO_CONVERTER) != 0 || e.to_name == nullptr) return "UTF-8";
    return e.to_name;
}

int32_t write_variable(Environment *env, Statistica7OutputContext &c, OutVar &o) {
    Variable *v = o.variable;
    FileObject *f = c.side;
    int32_t code = 0;
    auto fail = [&](int32_t what) {
        if (code == 0) code = what;
    };
    std::string head;
    le32(head, 1);
    head.push_back(2);
    if (!put(f, head.data(), head.size())) fail(kErrPrefix);

    // The name in the output encoding (the core leaves this output's names as they are).
    char *name = nullptr;
    int kind = kEncOk;
    const int32_t name_length = enc_transcode(
        env, &env->transfer.output_encoders[0], reinterpret_cast<const unsigned char *>(v->name),
        static_cast<int32_t>(strnlen(v->name, kVarNameMax)), &name, 0, 1, 0, 0, 1, 0, &kind,
        "Error encoding output variable name, ", -1, -1, &env->transfer.encoding_error_counts[kCountOutputNames]);
    if (write_string(f, name, name != nullptr ? static_cast<size_t>(std::max(name_length, 0)) : 0, false,
                     c.utf8_output) != 0)
        fail(kErrName);
    if (write_string(f, v->label, v->label != nullptr ? v->label_length : 0, false, c.utf8_output) != 0) fail(kErrLabel);

    const bool labelled = v->type != kTypeString && v->label_count > 0 && v->labels != nullptr;
    if (v->type == kTypeString && v->labels != nullptr && v->label_count + v->missing_label_count > 0)
        send_message(env, kMsgWarnings, "%s%s\"%s\"%s.", "Warning:",
                     "Value labels assigned to the output character variable", static_cast<const char *>(v->name),
                     " were excluded from transfer because this type of value labels is not supported by Statistica 7+");

    unsigned char block[kTypeBlockSize] = {};
    put_u32_le(o.file_type, block + kTypeCodeOffset);
    put_u32_le(o.width, block + kWidthOffset);
    put_u32_le(1, block + 9);
    double mark = kNoLabelsMark;
    uint32_t count = 0;
    if (labelled) {
        count = v->label_count;
        mark = v->labels[count - 1].value;
        // The mark value itself would mean "no labels" and put readers out of step.
        if (mark == kNoLabelsMark) mark = 0.0;
    }
    put_f64_le(mark, block + kLabelMarkOffset);
    put_u32_le(count, block + kLabelCountOffset);
    if (!put(f, block, kTypeBlockSize)) fail(kErrPart);
    for (uint32_t i = 0; i < count; ++i) {
        const ValueLabel &l = v->labels[i];
        unsigned char value[8];
        put_f64_le(l.value, value);
        if (!put(f, value, 8)) {
            fail(kErrPart);
            break;
        }
        if (write_string(f, l.label, l.label != nullptr ? static_cast<size_t>(std::max(l.label_length, 0)) : 0, false,
                         c.utf8_output) != 0) {
            fail(kErrLabelText);
            break;
        }
        if (write_string(f, "", false, c.utf8_output) != 0) {
            fail(kErrLabelDescription);
            break;
        }
    }

    std::string tail;
    le32(tail, 1);  // not interpreted
    le32(tail, 0);  // no properties
    le32(tail, kVariableTailSize);
    le32(tail, 4);
    le32(tail, 0);
    if (!put(f, tail.data(), tail.size())) fail(kErrPart);
    return code;
}

// One section: a single default record, or (the fifth, with date variables) one record per
// written variable naming its display format.
int32_t write_section(Statistica7OutputContext &c, bool with_list) {
    FileObject *f = c.side;
    const uint32_t count = with_list ? static_cast<uint32_t>(c.vars.size()) : 1;
    int32_t code = 0;
    for (uint32_t i = 0; i < count; ++i) {
        std::string r;
        if (i == 0) le32(r, count);
        le32(r, 0);                                   // a
        le32(r, with_list ? i : 0);                   // first
        le32(r, 0xFFFFFFFFu);                         // c
        le32(r, with_list ? i : 0xFFFFFFFFu);         // last
        for (uint32_t word : {5u, 0u, 0xFFFFFFu, 0xC800u, 0u}) le32(r, word);
        r.push_back(0);
        r.push_back(static_cast<char>(c.charset));
        const char *format = kGeneralFormat;
        if (with_list) {
            switch (c.vars[i].variable->type) {
                case kTypeDateTime: format = kWrittenDateTimeFormat; break;
                case kTypeDate: format = kWrittenDateFormat; break;
                case kTypeTime: format = kWrittenTimeFormat; break;
                default: break;
            }
        }
        if (!put(f, r.data(), r.size()) && code == 0) code = with_list ? kErrSectionList : kErrSection;
        if (write_string(f, kFontName, true, false) != 0 && code == 0) code = with_list ? kErrFontNameList : kErrFontName;
        if (write_string(f, "", false, false) != 0 && code == 0) code = with_list ? kErrEmptyStringList : kErrEmptyString;
        if (write_string(f, format, false, false) != 0 && code == 0)
            code = with_list ? kErrFormatNameList : kErrFormatName;
    }
    return code;
}

// The closing block: zeros (its content is not known); the counts go in at close.
int32_t write_closing_block(Statistica7OutputContext &c) {
    const std::vector<unsigned char> zeros(kClosingBlockSize, 0);
    return put(c.side, zeros.data(), zeros.size()) ? 0 : kErrClosingBlock;
}

int32_t open_output(Environment *env, Statistica7OutputContext &c) {
    TransferState &t = env->transfer;
    c.charset = sta_charset_of_encoding(output_encoding(env));
    c.utf8_output = c.charset == 254;
    uint64_t record_length = 4;  // the zero bytes after the last field
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        OutVar o;
        o.variable = v;
        if (v->type == kTypeString) {
            o.file_type = kFileText;
            o.width = static_cast<uint32_t>(std::clamp(v->print_width, 0, kMaxTextLength));
            if (v->print_width > kMaxTextLength)
                send_message(env, kMsgWarnings,
                             "Warning:The string variable [%s] is written %d bytes wide, the widest field of the "
                             "format; longer texts are cut.",
                             static_cast<const char *>(v->name), static_cast<int>(kMaxTextLength));
        } else if (is_integer_kind(v->type)) {
            o.file_type = kFileInt32;
            o.width = 4;
        } else if (v->type >= kTypeFloat && v->type <= kTypeDateTime) {
            o.file_type = kFileDouble;
            o.width = 8;
            if (v->type >= kTypeDate) ++c.date_count;
        } else {
            return kErrTypeOpen;
        }
        record_length += o.width;
        c.vars.push_back(o);
    }
    if (record_length > static_cast<uint64_t>(INT32_MAX)) return kErrRecordBuffer;
    c.record_length = static_cast<uint32_t>(record_length);
    c.record.assign(c.record_length, 0);

    unsigned char h[kHeaderSize] = {};
    h[0] = kSignatureByte0;
    h[1] = kSignatureWritten;
    put_u32_le(4, h + kHeaderWord216);
    put_u32_le(1, h + kHeaderWord228);
    put_u32_le(2, h + kHeaderWord232);
    put_u32_le(static_cast<uint32_t>(c.vars.size()), h + kVariableCountOffset);
    put_u32_le(1, h + kCaseCountOffset);
    put_u32_le(4, h + kHeaderWord248);
    put_u32_le(c.record_length, h + kRecordLengthOffset);
    if (!put(t.output_file, h, kHeaderSize)) return kErrHeaderWrite;

    c.side = fobj_open_memory_file(env);
    if (c.side == nullptr) return kErrSideStream;
    FileObject *f = c.side;
    if (write_string(f, t.file_label, false, c.utf8_output) != 0 || write_string(f, "", false, false) != 0 ||
        write_string(f, "", false, false) != 0)
        return kErrLabels;
    for (OutVar &o : c.vars)
        if (int32_t code = write_variable(env, c, o); code != 0) return code;

    // The missing-data record: laid out like a case, each numeric field holding its code.
    std::vector<unsigned char> codes(c.record_length, 0);
    size_t at = 0;
    for (const OutVar &o : c.vars) {
        if (o.file_type == kFileInt32) put_i32_le(kMissingInt32, codes.data() + at);
        else if (o.file_type == kFileDouble) put_f64_le(kMissingDouble, codes.data() + at);
        at += o.width;
    }
    if (!put(f, codes.data(), codes.size())) return kErrMissingRecord;
    std::string block;
    le32(block, 0);
    le32(block, 1);
    le32(block, 0);  // kind 0
    if (!put(f, block.data(), block.size())) return kErrPart;
    block.clear();
    le32(block, 0);
    le32(block, 9);
    if (!put(f, block.data(), block.size())) return kErrKindTail;
    for (int section = 1; section <= kSectionCount; ++section)
        if (int32_t code = write_section(c, section == kSectionCount && c.date_count > 0); code != 0) return code;
    return write_closing_block(c);
}

[[noreturn]] void close_failed(Environment *env, int32_t code) {
    TransferState &t = env->transfer;
    if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
    t.output_incomplete = 1;
    raise_fatal_errorf(env, "%s%s%s%s%d", "Error:\t", "The output Statistica 7+ file [", t.output_path,
                       "] is incomplete due to the error ", code);
}

int32_t finish(Environment *env, Statistica7OutputContext &c) {
    TransferState &t = env->transfer;
    FileObject *out = t.output_file;
    FileObject *side = c.side;
    if (out == nullptr || side == nullptr) return kErrSideStream;
    if (fobj_seek64(side, 0, SEEK_END) < 0) return kErrSideSeekEnd;
    const int64_t size = fobj_tell64(side);
    if (size <= 0) return kErrSideEmpty;
    if (fobj_seek64(side, 0, SEEK_SET) != 0) return kErrSideSeekStart;
    if (fobj_copy_blocks(side, out, size) != 0 || (out->error_bits & kFileErrorWrite) != 0) return kErrAppend;
    fobj_close(side);
    c.side = nullptr;

    unsigned char b[4];
    put_u32_le(c.records_written, b);
    if (fobj_seek64(out, kCaseCountOffset, SEEK_SET) != kCaseCountOffset) return kErrSeekHeader;
    if (!put(out, b, 4)) return kErrHeaderCaseCount;
    const int64_t end = kHeaderSize + int64_t{c.records_written} * c.record_length + size;
    const int64_t counts = end - (kClosingBlockSize - kClosingCaseCountOffset);
    if (fobj_seek64(out, counts, SEEK_SET) != counts) return kErrSeekEnd911;
    if (!put(out, b, 4)) return kErrEndCaseCount;
    put_u32_le(static_cast<uint32_t>(c.vars.size()), b);
    if (!put(out, b, 4)) return kErrVariableCount;
    if (fobj_flush(out) != 0 || (out->error_bits & kFileErrorWrite) != 0) return kErrVariableCount;
    return 0;
}

}  // namespace

int32_t sta_open_output(Environment *env) {
    TransferState &t = env->transfer;
    auto &c = make_state<Statistica7OutputContext>(t.output_state);
    const int32_t code = open_output(env, c);
    if (code == 0) return 0;
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, 1);
    return code;
}

int32_t sta_write_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *c = state_as<Statistica7OutputContext>(t.output_state);
    if (c == nullptr) return -1;
    std::fill(c->record.begin(), c->record.end(), 0);
    unsigned char *field = c->record.data();
    int32_t code = 0;
    for (OutVar &o : c->vars) {
        const Variable *v = o.variable;
        const unsigned char *value = t.record_buffer + v->offset;
        const bool missing = v->missing_now != 0;
        if (o.file_type == kFileText) {
            if (!missing) {
                const auto *text = reinterpret_cast<const char *>(value);
                const size_t n = fitting_length(text, strnlen(text, o.width + size_t{1}), o.width, c->utf8_output);
                std::memcpy(field, text, n);
            }
        } else if (o.file_type == kFileInt32) {
            double d;
            std::memcpy(&d, value, 8);
            int32_t i = kMissingInt32;
            if (!missing) {
                if (std::isfinite(d) && d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0 &&
                    d != kMissingInt32)
                    i = static_cast<int32_t>(d);
                else
                    ++o.unheld;
            }
            put_i32_le(i, field);
        } else if (v->type >= kTypeFloat && v->type <= kTypeDateTime) {
            double d = kMissingDouble;
            if (!missing) {
                std::memcpy(&d, value, 8);
                if (is_shifted_date(v->type) && d < kWriteShiftBelow) d -= 1.0;
            }
            put_f64_le(d, field);
        } else {
            code = kErrTypeCase;
            break;
        }
        field += o.width;
    }
    if (code == 0 && !put(t.output_file, c->record.data(), c->record.size())) code = kErrCase;
    if (code != 0) {
        report_module_error(env, kModuleErrorOutput, code, kModuleErrorData, 1);
        return -1;
    }
    ++c->records_written;
    return 0;
}

int32_t sta_close_output(Environment *env) {
    TransferState &t = env->transfer;
    auto *c = state_as<Statistica7OutputContext>(t.output_state);
    if (c == nullptr) return 0;
    for (const OutVar &o : c->vars)
        if (o.unheld > 0)
            send_message(env, kMsgWarnings,
                         "Warning:%llu value(s) of the variable [%s] could not be held by its 32-bit integer field "
                         "(a fraction, out of range, or -999999998) and were written as missing.",
                         static_cast<unsigned long long>(o.unheld), static_cast<const char *>(o.variable->name));
    const int32_t code = finish(env, *c);
    t.output_state.reset();
    if (code != 0) close_failed(env, code);
    return 0;
}

}  // namespace kr
