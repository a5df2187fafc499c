// Statistica 5/6 data files written. The open builds the whole dictionary in memory (the header,
// the second block, the file label and every block, then zeros up to the data offset, a multiple
// of 512) and writes it piece by piece; each record appends n doubles; the close patches the
// 16-bit case count at byte 8. Text variables are left out of the transfer and no case names are
// written. A missing value is written as -9999.0, every variable's missing-data code.
//
// Label limits: at most 2,200 entries and 720 long records are written; the labels beyond the
// first limit leave their variables' counts, and a long label beyond the second keeps its first
// 8 bytes in its entry with the short marker, so that counts, offsets, markers, the long-label
// table and w always agree with what the file holds.
#include "formats/packages/sta5_write.h"

#include <strings.h>

#include <algorithm>
#include <cfloat>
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
#include "core/output.h"
#include "formats/packages/sta5_layout.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

namespace {

using namespace sta5;

// Module codes of the writer.
enum WriteError : int32_t {
    kErrTooManyVariables = -3,
    kErrFileLabel = -5,
    kErrNames = -6,
    kErrMissingCodes = -8,
    kErrDisplayOrLabels = -9,
    kErrHeader = -10,
    kErrLabelCounts = -11,
    // Shares -11 with kErrLabelCounts. The two are told apart by the second code passed to
    // report_module_error: kModuleErrorDictionary from the open, kModuleErrorData from the record
    // writer.
    kErrRecord = -11,
    kErrLabelOffsets = -12,
    kErrLongTable = -13,
    kErrSecondBlock = -14,
    kErrEntries = -16,
    kErrSeekCount = -17,
    kErrWriteCount = -18,
    kErrSeekStart = -22,
    kErrNoVariables = -25,
};

// One variable that goes into the file. The pointer is borrowed from the environment's list, and
// the order of these entries is the column order of both the dictionary and the records.
struct OutVar {
    Variable *variable = nullptr;
    bool warned_code = false;  // a present value equal to the missing-data code was written
};

// Lives in output_state from the open to the close. A failed open leaves it there with opened
// still false, which makes the record writer return -1 and the close skip the case count.
struct Statistica5OutputContext : ModuleState {
    std::vector<OutVar> vars;
    // One case in file form, 8 bytes per variable; sized once by the open and refilled for each
    // record.
    std::vector<unsigned char> record;
    int32_t records_written = 0;
    bool opened = false;
};

void le16(std::string &out, uint16_t v) {
    unsigned char b[2];
    put_u16_le(v, b);
    out.append(reinterpret_cast<const char *>(b), 2);
}
void le32(std::string &out, uint32_t v) {
    unsigned char b[4];
    put_u32_le(v, b);
    out.append(reinterpret_cast<const char *>(b), 4);
}
void lef32(std::string &out, float v) {
    unsigned char b[4];
    put_f32(v, b, 0);
    out.append(reinterpret_cast<const char *>(b), 4);
}
void lef64(std::string &out, double v) {
    unsigned char b[8];
    put_f64_le(v, b);
    out.append(reinterpret_cast<const char *>(b), 8);
}

// Tells the cutting code whether it may look for UTF-8 continuation bytes. An encoder without a
// converter or a target name counts as UTF-8.
bool output_is_utf8(Environment *env) {
    const Encoder &e = env->transfer.output_encoders[0];
    if (!e.has_converter() || (e.flags & ENC_NO_CONVERTER) != 0 || e.to_name == nullptr) return true;
    return ::strcasecmp(e.to_name, "utf-8") == 0 || ::strcasecmp(e.to_name, "utf8") == 0;
}

// A text in the output encoding, cut to limit bytes without splitting a UTF-8 character.
std::string out_text(Environment *env, const char *text, size_t length, size_t limit, const char *prefix,
                     EncCounter which) {
    if (text == nullptr || length == 0) return {};
    TransferState &t = env->transfer;
    char *converted = nullptr;
    int kind = kEncOk;
    const int32_t n = enc_transcode(env, &t.output_encoders[0], reinterpret_cast<const unsigned char *>(text),
                                    static_cast<int32_t>(std::min<size_t>(length, INT32_MAX)), &converted, 0, 1, 0, 0, 4,
                                    0, &kind, prefix, -1, -1, &t.encoding_error_counts[which]);
    // A conversion that yields nothing becomes an empty string, so callers see it just like an
    // absent text.
    std::string s = converted != nullptr && n > 0 ? std::string(converted, static_cast<size_t>(n)) : std::string();
    if (s.size() > limit) {
        // s[cut] is the first byte dropped. While it is a continuation byte, the cut moves back to
        // drop the whole character: with a limit of 8 and a two-byte character in bytes 7 and 8,
        // the cut ends at 7.
        size_t cut = limit;
        if (output_is_utf8(env))
            while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s.resize(cut);
    }
    return s;
}

// The single a label value is kept as; values beyond its range become infinities.
float as_single(double d) {
    if (std::isnan(d)) return static_cast<float>(d);
    // Converting a double outside the range of float is undefined in C++, so the range is tested
    // before the cast; 1e39 becomes infinity.
    if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Packs the display settings of one variable into 16 bits. It reads the variable's name, so it
// must run after the output names are made.
uint16_t display_word(const Variable *v) {
    switch (v->type) {
        case kTypeDate: return static_cast<uint16_t>(12 | kKindDate << kKindShift | 6 << kSubFormatShift);
        case kTypeTime: return static_cast<uint16_t>(6 | kKindTime << kKindShift | 3 << kSubFormatShift);
        case kTypeDateTime: return static_cast<uint16_t>(16 | kKindTime << kKindShift | 1 << kSubFormatShift);
        default: break;
    }
    // The remainder keeps the decimals within five bits, so that they cannot spill into the
    // neighbouring fields: 34 would be stored as 2.
    const unsigned decimals = v->decimals == kDecimalsNone ? 0u : v->decimals % 32u;
    // Depends only on the name's length: an 8-character name gives (8 + 1) % 8 = 1.
    const unsigned sub_format = (strnlen(v->name, kVarNameMax) + 1) % 8;
    return static_cast<uint16_t>(8 | decimals << kDecimalsShift | sub_format << kSubFormatShift);
}

// The value-label blocks: counts, offsets, the long-label table, the entries and the long records.
struct LabelBlocks {
    // Each string already holds the bytes of its block in file form. Per variable, counts grows by
    // 2 bytes, offsets by 4 and table by 4 after a leading zero, whether or not the variable has
    // labels.
    std::string counts, offsets, table, entries, long_records;
    int64_t written = 0;
    int64_t long_written = 0;
};

// Builds the label blocks without touching the file, because the header and the second block need
// their sizes before anything is written. Value labels are taken in variable order, so an entry's
// place follows from the number written before it.
void plan_labels(Environment *env, const std::vector<OutVar> &vars, LabelBlocks &b) {
    const bool present = env->transfer.value_labels_present != 0;
    bool warned_short = false;
    // The leading zero makes n + 1 table values, so a variable's long records lie between its own
    // value and the next. With three variables and one 10-byte long label on the first, the record
    // takes 4 + 1 + 10 bytes and the table is 0, 15, 15, 15.
    le32(b.table, 0);
    for (const OutVar &o : vars) {
        Variable *v = o.variable;
        // Byte offset of the variable's first entry, taken before any are added. It is right only
        // while kEntrySize equals what the loop appends: 4 bytes of value, kEntryTextSize of text
        // and 2 of marker.
        const uint32_t first = static_cast<uint32_t>(b.written * kEntrySize);
        uint16_t count = 0;
        bool warned_long = false, warned_single = false;
        // Zero skips the loop but not the three appends after it, which keep one row per variable
        // in every block.
        const uint16_t have = present && v->labels != nullptr ? v->label_count : 0;
        for (uint16_t i = 0; i < have; ++i) {
            if (b.written >= kMaxShortLabels) {
                if (!warned_short)
                    send_message(env, kMsgWarnings, "%s%s%d%s", "Warning:", "Statistica 5 support ",
                                 static_cast<int>(kMaxShortLabels),
                                 " short (up to 8 characters) value labels, the rest will be ignored.");
                warned_short = true;
                // Leaves only this variable's loop. Later variables stop here at their first label
                // and get a count of 0, without a second warning.
                break;
            }
            const ValueLabel &l = v->labels[i];
            const float single = as_single(l.value);
            // Comparing after the round trip finds values a float cannot hold: 16777217 becomes
            // 16777216 and warns, 0.5 passes. One warning per variable is enough.
            if (static_cast<double>(single) != l.value && !warned_single) {
                send_message(env, kMsgWarnings,
                             "%sThe value labels of the variable [%s] keep their values as single-precision numbers: "
                             "%.17g is written as %.17g and may no longer match the data.",
                             "Warning:", static_cast<const char *>(v->name), l.value, static_cast<double>(single));
                warned_single = true;
            }
            const size_t length = l.label != nullptr && l.label_length > 0 ? static_cast<size_t>(l.label_length) : 0;
            std::string text = out_text(env, l.label, length, kLongLabelMax, "Error encoding output value label, ",
                                        kCountOutputValueLabels);
            uint16_t marker = kShortLabelMarker;
            // The size is measured in bytes after encoding, so five two-byte characters already
            // make a long label.
            if (text.size() > static_cast<size_t>(kEntryTextSize)) {
                if (b.long_written < kMaxLongLabels) {
                    // The marker is where the record starts within the long records, so it must be
                    // taken before the appends; the first one is 0. It has 16 bits, so raising
                    // kMaxLongLabels or kLongLabelMax must keep every start in that range and
                    // different from kShortLabelMarker.
                    marker = static_cast<uint16_t>(b.long_records.size());
                    lef32(b.long_records, single);
                    // The length takes one byte, which holds only while kLongLabelMax is at most
                    // 255.
                    b.long_records.push_back(static_cast<char>(text.size()));
                    b.long_records += text;
                    ++b.long_written;
                } else if (!warned_long) {
                    send_message(env, kMsgWarnings, "%s%s", "Warning:",
                                 "The max number of long value labels (40) supported by Statistica 5 does was "
                                 "exceeded, some of value labels will be excluded from the transfer.");
                    warned_long = true;
                }
            }
            // The entry keeps the label's first 8 bytes, without splitting a UTF-8 character.
            size_t cut = std::min(text.size(), static_cast<size_t>(kEntryTextSize));
            // The size test also guards the index: text[cut] is a byte of the label only when
            // something is cut off.
            if (cut < text.size() && output_is_utf8(env))
                while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
            std::string entry_text = text.substr(0, cut);
            // Blank padding gives every entry the same size, which the offsets depend on.
            entry_text.resize(kEntryTextSize, ' ');
            lef32(b.entries, single);
            b.entries += entry_text;
            le16(b.entries, marker);
            ++count;
            ++b.written;
        }
        le16(b.counts, count);
        le32(b.offsets, first);
        le32(b.table, static_cast<uint32_t>(b.long_records.size()));
    }
}

// Writes one block and returns the caller's code unless every byte went out, so the code tells
// which block failed. An empty block counts as written.
int32_t put(FileObject *f, const std::string &bytes, int32_t code) {
    if (bytes.empty()) return 0;
    return fobj_write(f, bytes.data(), static_cast<int32_t>(bytes.size())) == static_cast<int32_t>(bytes.size()) ? 0
                                                                                                                 : code;
}

// Checks and builds everything before the first seek, so too many variables or none at all is
// reported with the output file untouched. The block order below must match the sizes listed in
// the header.
int32_t open_output(Environment *env, Statistica5OutputContext &c) {
    TransferState &t = env->transfer;
    int32_t selected = 0;
    // Text variables still count here, since they are dropped only in the next loop.
    for (Variable *v = t.variables; v != nullptr; v = v->next) selected += v->selected ? 1 : 0;
    if (selected > kMaxVariables) {
        send_message(env, kMsgErrors, "%sStatistica 5 files hold at most %d variables; the output has %d.", "Error:\t",
                     static_cast<int>(kMaxVariables), static_cast<int>(selected));
        return kErrTooManyVariables;
    }
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        if (v->type == kTypeString) {
            send_message(env, kMsgWarnings, "%s%s[%s]%s", "Warning:",
                         "Statistica 5 does not support character variables, the variable ",
                         static_cast<const char *>(v->name), " will be excluded from the transfer.");
            // Clears the flag on the shared variable itself, so later code that goes by it passes
            // over this variable too.
            v->selected = 0;
            continue;
        }
        c.vars.push_back({v, false});
    }
    if (c.vars.empty()) {
        send_message(env, kMsgErrors, "%s%s", "Error:\t",
                     "The input file contains only character variables unsupported by Statistica 5. Transfer will be "
                     "canceled.");
        return kErrNoVariables;
    }
    const auto n = static_cast<uint32_t>(c.vars.size());
    t.laid_out_count = static_cast<int32_t>(n);
    // Names legal and unique in upper case, so that upper-casing cannot make two of them equal.
    make_output_names_for_writer(env, kNameWidth, "A-Za-z", "_0-9A-Za-z", "0-9_A-Za-z", 1);

    LabelBlocks labels;
    plan_labels(env, c.vars, labels);
    const bool with_labels = labels.written > 0;
    const bool with_long = labels.long_written > 0;
    // Equals the number of block sizes the header lists below: five fixed ones, two more for label
    // counts and offsets, one more for the long-label table. A long record always comes with an
    // entry, so with_long implies with_labels.
    const uint32_t w = with_long ? 8 : with_labels ? 7 : 5;

    std::string names, display, missing, var_labels;
    for (const OutVar &o : c.vars) {
        const Variable *v = o.variable;
        std::string name(v->name, std::min<size_t>(strnlen(v->name, kVarNameMax), kNameWidth));
        for (char &ch : name)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        name.resize(kNameWidth, ' ');
        names += name;
        le16(display, display_word(v));
        lef64(missing, kMissingWritten);
    }
    // Only variables with a label get a record: the 1-based variable number in 2 bytes, a length
    // byte, then the text. "Age" on the second variable gives 2, 3, "Age", 6 bytes in all. The
    // length byte requires kVarLabelMax to be at most 255.
    for (size_t k = 0; k < c.vars.size(); ++k) {
        const Variable *v = c.vars[k].variable;
        if (v->label == nullptr || v->label_length == 0) continue;
        const std::string text = out_text(env, v->label, v->label_length, kVarLabelMax,
                                          "Error encoding output variable label, ", kCountOutputVarLabels);
        if (text.empty()) continue;
        le16(var_labels, static_cast<uint16_t>(k + 1));
        var_labels.push_back(static_cast<char>(text.size()));
        var_labels += text;
    }

    std::string header;
    le32(header, kSignature);
    le32(header, static_cast<uint32_t>(kVersionWritten));
    // Follows two 4-byte fields and so lies at byte 8, where the close seeks; inserting anything
    // before it would break the patch.
    le16(header, 0);  // the number of cases, patched at close
    le16(header, 0);
    le16(header, static_cast<uint16_t>(n));
    le16(header, 0);
    le32(header, kNameWidth);
    le32(header, w);
    // The sizes follow the order in which the blocks are written. Each is narrowed to 16 bits, so
    // 8 * n fits only up to n = 8,191; kMaxVariables is what bounds n.
    for (uint32_t size : {uint32_t{kSecondBlockSize}, uint32_t{kFileLabelSize}, 8 * n, 2 * n, 8 * n}) le16(header, static_cast<uint16_t>(size));
    if (with_labels) {
        le16(header, static_cast<uint16_t>(2 * n));
        le16(header, static_cast<uint16_t>(4 * n));
    }
    if (with_long) le16(header, static_cast<uint16_t>(4 * n + 4));

    std::string second;
    // These three lengths are in bytes and cover the blocks whose size does not follow from n, so
    // they can be filled in only once all the labels are encoded.
    le32(second, static_cast<uint32_t>(var_labels.size()));
    le32(second, static_cast<uint32_t>(labels.entries.size()));
    le32(second, static_cast<uint32_t>(labels.long_records.size()));
    le16(second, 0);  // no case names
    le16(second, 0);
    le16(second, 0);  // no further block
    le16(second, 0);

    std::string file_label;
    if (t.file_label != nullptr)
        file_label = out_text(env, t.file_label, std::strlen(t.file_label), kFileLabelSize,
                              "Error encoding output file label, ", kCountOutputFileLabel);
    // Only ever extends the text, which out_text has already cut to this size; without a file
    // label the block is all blanks.
    file_label.resize(kFileLabelSize, ' ');

    FileObject *f = t.output_file;
    if (f == nullptr) return kErrHeader;
    if (fobj_seek64(f, 0, SEEK_SET) != 0) return kErrSeekStart;
    // Adds up the bytes written so far; the padding before the data area is computed from it.
    int64_t size = 0;
    struct Piece {
        const std::string *bytes;
        int32_t code;
    };
    const Piece pieces[] = {
        {&header, kErrHeader},          {&second, kErrSecondBlock},
        {&file_label, kErrFileLabel},   {&names, kErrNames},
        {&display, kErrDisplayOrLabels}, {&missing, kErrMissingCodes},
    };
    for (const Piece &p : pieces) {
        if (int32_t code = put(f, *p.bytes, p.code); code != 0) return code;
        size += static_cast<int64_t>(p.bytes->size());
    }
    // The count, offset and table strings are filled even when no variable has labels, so this
    // test is what keeps them out of a file whose header does not list them.
    if (with_labels) {
        const Piece label_pieces[] = {{&labels.counts, kErrLabelCounts}, {&labels.offsets, kErrLabelOffsets}};
        for (const Piece &p : label_pieces) {
            if (int32_t code = put(f, *p.bytes, p.code); code != 0) return code;
            size += static_cast<int64_t>(p.bytes->size());
        }
        if (with_long) {
            if (int32_t code = put(f, labels.table, kErrLongTable); code != 0) return code;
            size += static_cast<int64_t>(labels.table.size());
        }
    }
    // Variable labels go between the long-label table and the label entries, with or without value
    // labels.
    if (int32_t code = put(f, var_labels, kErrDisplayOrLabels); code != 0) return code;
    size += static_cast<int64_t>(var_labels.size());
    if (with_labels) {
        if (int32_t code = put(f, labels.entries, kErrEntries); code != 0) return code;
        if (int32_t code = put(f, labels.long_records, kErrEntries); code != 0) return code;
        size += static_cast<int64_t>(labels.entries.size() + labels.long_records.size());
    }
    // Rounds up to the next multiple: 1,000 becomes 1,024, while 1,024 stays as it is and no
    // padding is written.
    const int64_t data_offset = (size + kDataAlignment - 1) / kDataAlignment * kDataAlignment;
    if (int32_t code = put(f, std::string(static_cast<size_t>(data_offset - size), '\0'), kErrEntries); code != 0)
        return code;
    c.record.assign(size_t{8} * n, 0);
    // Set last, so that a failure at any earlier step leaves the state marked as not opened.
    c.opened = true;
    return 0;
}

// The output is marked for deletion: a transfer that cannot finish leaves no file behind.
void mark_incomplete(Environment *env) {
    TransferState &t = env->transfer;
    if (t.output_file != nullptr) t.output_file->error_bits |= kFileIncompleteOutput;
    t.output_incomplete = 1;
}

// Patches the case count once all records are out. It moves the file position into the header, so
// no record may be written after it.
int32_t finish(Environment *env, const Statistica5OutputContext &c) {
    FileObject *out = env->transfer.output_file;
    if (out == nullptr) return kErrSeekCount;
    if (fobj_seek64(out, kCaseCountAt, SEEK_SET) != kCaseCountAt) return kErrSeekCount;
    unsigned char b[2];
    put_u16_le(static_cast<uint16_t>(c.records_written), b);
    if (fobj_write(out, b, 2) != 2) return kErrWriteCount;
    // Buffered data may fail only when flushed, so both the flush result and the file's
    // write-error bit are checked before the file counts as complete.
    if (fobj_flush(out) != 0 || (out->error_bits & kFileErrorWrite) != 0) return kErrWriteCount;
    return 0;
}

}  // namespace

int32_t sta5_open_output(Environment *env) {
    TransferState &t = env->transfer;
    auto &c = make_state<Statistica5OutputContext>(t.output_state);
    const int32_t code = open_output(env, c);
    if (code == 0) return 0;
    report_module_error(env, kModuleErrorOutput, code, kModuleErrorDictionary, 1);
    return code;
}

int32_t sta5_write_record(Environment *env) {
    TransferState &t = env->transfer;
    auto *c = state_as<Statistica5OutputContext>(t.output_state);
    if (c == nullptr || !c->opened) return -1;
    // The case count of the header has 16 bits: a file never holds more cases than it can count.
    if (c->records_written >= kMaxCases) {
        // Must come before the fatal error, which ends the transfer; nothing after the raise would
        // keep the extra case from being written.
        mark_incomplete(env);
        raise_fatal_errorf(env, "%sA Statistica 5 file holds at most %d cases; the output [%s] is not written.",
                           "Error:\t", static_cast<int>(kMaxCases), t.output_path);
    }
    unsigned char *field = c->record.data();
    for (OutVar &o : c->vars) {
        const Variable *v = o.variable;
        // Stays in place when the value is missing, and the record buffer is then not read.
        double d = kMissingWritten;
        if (v->missing_now == 0) {
            // Every variable kept by the open is taken as an 8-byte double, dates and times
            // included. Copying the bytes avoids any demand on the alignment of the offset.
            std::memcpy(&d, t.record_buffer + v->offset, 8);
            if (d == kMissingWritten && !o.warned_code) {
                // The value is still written unchanged; the flag limits the warning to one per
                // variable for the whole transfer.
                o.warned_code = true;
                send_message(env, kMsgWarnings,
                             "%sThe variable [%s] holds the value -9999, the missing-data code of Statistica 5 files; "
                             "it reads back as missing.",
                             "Warning:", static_cast<const char *>(v->name));
            }
        }
        put_f64_le(d, field);
        field += 8;
    }
    const auto size = static_cast<int32_t>(c->record.size());
    if (fobj_write(t.output_file, c->record.data(), size) != size) {
        report_module_error(env, kModuleErrorOutput, kErrRecord, kModuleErrorData, 1);
        return -1;
    }
    // Counted only after a full write, so the header never counts a case that was cut short.
    ++c->records_written;
    return 0;
}

// Without a state there is nothing to finish and the result is 0, as on a second close.
int32_t sta5_close_output(Environment *env) {
    TransferState &t = env->transfer;
    auto *c = state_as<Statistica5OutputContext>(t.output_state);
    if (c == nullptr) return 0;
    const bool opened = c->opened;
    const int32_t code = opened ? finish(env, *c) : 0;
    // The state is released before the fatal error can end the call, and c must not be used from
    // here on; that is why the result is computed first.
    t.output_state.reset();
    if (code != 0) {
        mark_incomplete(env);
        raise_fatal_errorf(env, "%s%s%s%s%d", "Error:\t", "The output Statistica 5 file [", t.output_path,
                           "] is incomplete due to the error ", static_cast<int>(code));
    }
    return 0;
}

}  // namespace kr
