// SPSS system files: the cases. Plain files store each case as its units in dictionary order;
// compressed files as bytecode (command blocks of 8 codes, each followed by the raw units its 253
// codes call for); zlib files cut that bytecode into blocks, each one zlib stream, listed in the
// trailer at the end of the file.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"
#include "core/module_errors.h"
#include "core/option_slots.h"
#include "core/value_labels.h"
#include "formats/spss_stata/sav_common.h"
#include "formats/spss_stata/sav_read.h"
#include "formats/spss_stata/sav_read_ahead.h"
#include "formats/spss_stata/sav_read_internal.h"
#include "platform/byte_order.h"
#include "platform/file_object.h"

namespace kr {
namespace sav {

namespace {

std::atomic<bool> g_plans_off{false};
std::atomic<size_t> g_plan_window{0};

// Internal results of the decoder besides the module error codes (all positive).
constexpr int32_t kUnitOk = 0;
constexpr int32_t kUnitEnd = -1;  // the data ended: end of file, end code or no further block

// zlib blocks: the block whose descriptor comes next, inflated whole.
int32_t inflate_zsav_block(SavReaderState &s) {
    if (s.block_index >= s.block_count) return kUnitEnd;
    const int64_t descriptor = s.ztrailer_offset + kZTrailerFixedSize + int64_t{kZDescriptorSize} * s.block_index;
    unsigned char d[kZDescriptorSize];
    if (fobj_seek64(s.file, descriptor, SEEK_SET) != descriptor || !read_bytes(s, d, sizeof d)) return kErrBlockRead;
    ++s.block_index;
    const int64_t compressed_offset = get_i64(d + 8, s.swap);
    const int32_t uncompressed_size = get_i32(d + 16, s.swap);
    const int32_t compressed_size = get_i32(d + 20, s.swap);
    // A block never holds more than the trailer's block size, and its zlib stream lies inside
    // the file before the trailer. A file without cases may hold one block that inflates to
    // nothing (PSPP writes such a block).
    if (uncompressed_size < 0 || static_cast<uint32_t>(uncompressed_size) > s.block_size || compressed_size <= 0 ||
        compressed_offset < s.data_start || compressed_offset > s.ztrailer_offset - compressed_size)
        return kErrBlockData;
    if (fobj_seek64(s.file, compressed_offset, SEEK_SET) != compressed_offset) return kErrBlockRead;
    s.compressed.resize(static_cast<size_t>(compressed_size));
    if (!read_bytes(s, s.compressed.data(), compressed_size)) return kErrBlockRead;
    s.inflated.resize(static_cast<size_t>(uncompressed_size));

    if (s.stream_open) {
        if (inflateReset(&s.stream) != Z_OK) return kErrBlockData;
    } else {
        s.stream = z_stream{};
        if (inflateInit(&s.stream) != Z_OK) return kErrBlockData;
        s.stream_open = true;
    }
    s.stream.next_in = s.compressed.data();
    s.stream.avail_in = static_cast<uInt>(compressed_size);
    // zlib refuses a null output pointer even when no output room is asked for.
    unsigned char no_room = 0;
    s.stream.next_out = uncompressed_size == 0 ? &no_room : s.inflated.data();
    s.stream.avail_out = static_cast<uInt>(uncompressed_size);
    const int result = inflate(&s.stream, Z_FINISH);
    // The stream must end exactly at the declared size: more data or less is a damaged block.
    if (result != Z_STREAM_END || s.stream.avail_out != 0) return kErrBlockData;
    s.available = static_cast<uint32_t>(uncompressed_size);
    s.position = 0;
    s.inflated_total += uncompressed_size;
    return kUnitOk;
}

int32_t read_inflated(SavReaderState &s, unsigned char *out, uint32_t n) {
    while (n > 0) {
        while (s.position >= s.available) {  // an empty block is passed over
            const int32_t r = inflate_zsav_block(s);
            if (r != kUnitOk) return r;
        }
        const uint32_t step = std::min(n, s.available - s.position);
        std::memcpy(out, s.inflated.data() + s.position, step);
        s.position += step;
        out += step;
        n -= step;
    }
    return kUnitOk;
}

// The decoder of one record: what it needs of the reader's state, copied into locals while
// the record's units are decoded and stored back after it. The units are stored as unsigned
// char, which may alias anything, so fields read through the state would be reloaded from
// memory after every byte stored; the cursor's address never escapes, which lets the compiler
// keep them in registers.
struct UnitCursor {
    SavReaderState &s;
    FileObject *file;
    bool zlib_file;
    bool compressed;
    int32_t index;  // the next code of the command block
    // The command block as one word, so that no pointer into the cursor reaches the file
    // object's read routine.
    uint64_t codes;
    unsigned char sysmis[8];
    int32_t swap;
    // The file object's read window (what its inline read serves from), consumed here and
    // handed back before any other call reaches the object: its position would otherwise go
    // through memory once per unit.
    const unsigned char *pos;
    const unsigned char *limit;
};

UnitCursor open_cursor(SavReaderState &s) {
    UnitCursor c{s, s.file, s.zlib_file, s.compression != kCompressionNone, s.command_index, 0, {}, s.swap, nullptr,
                 nullptr};
    // zlib files read their blocks through the object itself (seeks included): no window here.
    if (!c.zlib_file && c.file != nullptr) {
        c.pos = c.file->read_pos;
        c.limit = c.file->read_limit;
    }
    std::memcpy(&c.codes, s.command_block, sizeof c.codes);
    std::memcpy(c.sysmis, s.sysmis, sizeof c.sysmis);
    return c;
}

void close_cursor(const UnitCursor &c) {
    if (!c.zlib_file && c.file != nullptr) c.file->read_pos = c.pos;
    c.s.command_index = c.index;
    std::memcpy(c.s.command_block, &c.codes, sizeof c.codes);
}

[[gnu::always_inline]] inline int32_t read_unit(UnitCursor &c, unsigned char *out) {
    if (c.zlib_file) return read_inflated(c.s, out, 8);
    if (c.limit - c.pos >= 8) {
        std::memcpy(out, c.pos, 8);
        c.pos += 8;
        return kUnitOk;
    }
    c.file->read_pos = c.pos;
    const int32_t got = fobj_read(c.file, out, 8);
    c.pos = c.file->read_pos;
    c.limit = c.file->read_limit;
    if (got == 8) return kUnitOk;
    // Nothing at all: the file ended between units; a part of a unit is a damaged file.
    return got <= 0 ? kUnitEnd : kErrShortData;
}

// One unit, in the file's byte order, into out.
[[gnu::always_inline]] inline int32_t decode_unit(UnitCursor &c, unsigned char *out) {
    if (!c.compressed) return read_unit(c, out);
    for (;;) {
        if (c.index >= kCommandBlockSize) {
            unsigned char block[kCommandBlockSize];
            const int32_t r = read_unit(c, block);
            if (r != kUnitOk) return r;
            std::memcpy(&c.codes, block, sizeof block);
            c.index = 0;
        }
        // Code i is the block's byte i, whatever the machine's byte order.
        const int shift = std::endian::native == std::endian::little ? 8 * c.index : 56 - 8 * c.index;
        const auto code = static_cast<unsigned char>(c.codes >> shift);
        ++c.index;
        switch (code) {
            case kCodePadding: continue;
            case kCodeEnd:
                c.index = kCommandBlockSize;
                c.s.read_error = kErrShortData;
                return kUnitEnd;
            case kCodeRaw: {
                const int32_t r = read_unit(c, out);
                return r == kUnitEnd ? kErrShortData : r;  // a block promised this unit
            }
            case kCodeBlanks: std::memset(out, ' ', 8); return kUnitOk;
            case kCodeSysmis: std::memcpy(out, c.sysmis, 8); return kUnitOk;
            default: put_f64(static_cast<double>(code) - kCompressionBias, out, c.swap); return kUnitOk;
        }
    }
}

// The missing code of a value that matches one of the variable's user-missing slots (their
// values as the file states them), else 0.
uint8_t user_missing_code(const CaseRules &rules, const Variable *v, const double *file_missing, double value) {
    if (rules.user_missing == kUserMissNone) return 0;
    const int slots = rules.user_missing == kUserMissFirst ? 1 : kMissingSlots;
    uint8_t code = 0;
    auto code_of = [&](int i) -> uint8_t { return rules.lettered && v->missing_code[i] != 0 ? v->missing_code[i] : 1; };
    for (int i = 0; i < slots; ++i) {
        const double slot = file_missing[i];
        switch (v->missing_kind[i]) {
            case kMissingDiscrete:
                if (std::fabs(value - slot) < 1e-06) code = code_of(i);
                break;
            case kMissingAtOrAbove:
                if (value >= slot) code = code_of(i);
                break;
            case kMissingAtOrBelow:
                if (slot >= value) return code_of(i);
                break;
            case kMissingRangeLow:
                if (i + 1 < kMissingSlots) {
                    if (value >= slot && value <= file_missing[i + 1]) code = code_of(i);
                    ++i;
                }
                break;
            default: break;
        }
    }
    return code;
}

// The value of a very long string: from every 256-byte group of its units at most 255 bytes,
// up to a zero byte; a group that gives less ends the value.
size_t join_segments(const unsigned char *units, size_t bytes, int64_t width, char *out) {
    size_t length = 0;
    for (size_t at = 0; at < bytes && width > 0; at += kSegmentBytes) {
        const size_t group = std::min<size_t>(bytes - at, kSegmentBytes);
        size_t take = std::min<size_t>(group, kSegmentWidth);
        if (const void *zero = std::memchr(units + at, 0, take)) take = static_cast<const unsigned char *>(zero) - (units + at);
        std::memcpy(out + length, units + at, take);
        length += take;
        width -= kSegmentWidth;  // each group carries 255 bytes of the value
        if (take < static_cast<size_t>(kSegmentWidth)) break;
    }
    return length;
}

// The bytes of a string that is not very long taken from its units: at most its input width,
// its units and its print width.
size_t string_width(const SavVar &e) {
    const Variable *v = e.variable;
    return std::min<size_t>({v->input_width, size_t{e.units} * 8, static_cast<size_t>(std::max(v->print_width, 0))});
}

// A variable's value from its decoded units (in the file's byte order) into its slot of the
// record, with its missing code, which was set to none before its units were decoded.
template <class SetMissing>
[[gnu::always_inline]] inline void finish_variable(const CaseRules &rules, SavReaderState &s, const SavVar &e,
                                                   size_t index, const unsigned char *units, unsigned char *record,
                                                   const unsigned char *sysmis, int32_t swap, SetMissing &set_missing) {
    const Variable *v = e.variable;
    unsigned char *slot = record + v->offset;
    if (v->type == kTypeString) {
        size_t length = 0;
        if (e.very_long) {
            const size_t room = static_cast<size_t>(std::max(v->print_width, 0));
            s.joined.resize(size_t{e.units} * 8);
            length = join_segments(units, size_t{e.units} * 8, v->print_width, s.joined.data());
            length = copy_trimmed(reinterpret_cast<char *>(slot), s.joined.data(), std::min(length, room));
        } else {
            length = copy_trimmed(reinterpret_cast<char *>(slot), units, string_width(e));
        }
        if (length == 0) set_missing(e, index, kMissingSystem);
        return;
    }
    // A missing value leaves NaN in its slot, a user-missing one the value itself beside its
    // code, so that outputs that declare user-missing values can write it unchanged.
    static constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
    // System missing is told by the unit's bytes as stored, before any reversal.
    if (std::memcmp(units, sysmis, 8) == 0) {
        set_missing(e, index, kMissingSystem);
        std::memcpy(slot, &kNoValue, sizeof kNoValue);
        return;
    }
    double value = get_f64(units, swap);
    uint8_t user_code = 0;
    if (v->missing_kind[0] != kMissingUnused) user_code = user_missing_code(rules, v, e.file_missing, value);
    if (v->type == kTypeTime) {
        value /= kSecondsPerDay;
    } else if (v->type == kTypeDate || v->type == kTypeDateTime) {
        // A count of 0 is an empty date; the rest of 1582-10-14 is a real day.
        const bool empty = value == 0;
        spss_to_date_value(&value, v->type);
        if (empty && user_code == 0) {
            set_missing(e, index, kMissingSystem);
            std::memcpy(slot, &kNoValue, sizeof kNoValue);
            return;
        }
    }
    set_missing(e, index, user_code);
    std::memcpy(slot, &value, sizeof value);
}

// Where decoding puts the variables' missing codes: into an array by variable (a thread's), or
// into the variables themselves; by the variable's entry or by its step in a plan.
struct MissingToArray {
    uint16_t *missing;
    void operator()(const SavVar &, size_t index, uint16_t code) const { missing[index] = code; }
    void operator()(const CasePlan::Step &step, uint16_t code) const { missing[step.index] = code; }
};
struct MissingToVariables {
    void operator()(const SavVar &e, size_t, uint16_t code) const { e.variable->missing_now = code; }
    void operator()(const CasePlan::Step &step, uint16_t code) const { step.variable->missing_now = code; }
};

// Before a case's units: kCaseRecord when a case is to be decoded, else kCaseEnd (every case the
// header promised was read, or the reading already stopped).
int32_t begin_case(const CaseRules &rules, SavReaderState &s) {
    if (rules.expected != 0 && s.records_read >= rules.expected) return kCaseEnd;
    if (s.records_read == 0) sav_reset_decoder(s);
    // After the end code (or a failure) nothing more is read.
    if (s.read_error != 0) return kCaseEnd;
    return kCaseRecord;
}

// One case after begin_case: its units decoded, each selected variable's value put into record
// (when not null) and each variable's missing code handed to set_missing(variable, index in vars,
// code). The variables are only read, so a thread that reads ahead passes copies and an array of
// codes. kCaseRecord, kCaseEnd (the data ended between cases) or the module error that stopped it
// (kept in read_error).
template <class SetMissing>
int32_t decode_units(const CaseRules &rules, SavReaderState &s, const std::vector<SavVar> &vars, unsigned char *record,
                     SetMissing &&set_missing) {
    ++s.records_read;
    unsigned char *units = s.work.data();
    UnitCursor c = open_cursor(s);
    bool first_unit = true;
    // Through pointers taken once: the units stored as unsigned char may alias the vector.
    const SavVar *const first = vars.data();
    const SavVar *const last = first + vars.size();
    for (const SavVar *at = first; at != last; ++at) {
        const SavVar &e = *at;
        const size_t index = static_cast<size_t>(at - first);
        set_missing(e, index, kMissingNone);
        for (uint32_t u = 0; u < e.units; ++u) {
            const int32_t r = decode_unit(c, units + size_t{u} * 8);
            if (r == kUnitOk) {
                first_unit = false;
                continue;
            }
            close_cursor(c);
            if (r == kUnitEnd && first_unit) {
                // The data ended between cases: the end, unless the header promised more.
                s.read_error = kErrShortData;
                if (rules.expected != 0) return kErrShortData;
                --s.records_read;
                return kCaseEnd;
            }
            s.read_error = r == kUnitEnd ? kErrShortData : r;
            return s.read_error;
        }
        if (!e.variable->selected || record == nullptr) continue;
        finish_variable(rules, s, e, index, units, record, c.sysmis, c.swap, set_missing);
    }
    close_cursor(c);
    return kCaseRecord;
}

template <class SetMissing>
int32_t decode_case(const CaseRules &rules, SavReaderState &s, const std::vector<SavVar> &vars, unsigned char *record,
                    SetMissing &&set_missing) {
    const int32_t r = begin_case(rules, s);
    if (r != kCaseRecord) return r;
    return decode_units(rules, s, vars, record, set_missing);
}

// The bytes at hand for a case decoded without per-unit checks: the file object's read window
// or the inflated zlib block; empty when the object counts its reads for progress reports.
struct Window {
    const unsigned char *pos = nullptr;
    const unsigned char *limit = nullptr;
};

Window window_of(const SavReaderState &s) {
    Window w;
    if (s.zlib_file) {
        if (s.position >= s.available) return {};
        w = {s.inflated.data() + s.position, s.inflated.data() + s.available};
    } else {
        if (s.file == nullptr || s.file->read_pos == nullptr || s.file->read_limit <= s.file->read_pos) return {};
        w = {s.file->read_pos, s.file->read_limit};
    }
    const size_t cut = g_plan_window.load(std::memory_order_relaxed);
    if (cut != 0 && static_cast<size_t>(w.limit - w.pos) > cut) w.limit = w.pos + cut;
    return w;
}

// A case decoded from the window alone, as decode_units would decode it: false, with nothing
// of the reader's state changed, when the case may reach beyond the window or meets the end
// code (decode_units then decodes it, and writes every slot and code this wrote again).
template <bool kCompressed, class SetMissing>
bool decode_planned(const CaseRules &rules, SavReaderState &s, const std::vector<SavVar> &vars, const CasePlan &plan,
                    unsigned char *record, SetMissing &set_missing) {
    const Window w = window_of(s);
    const unsigned char *p = w.pos;
    const unsigned char *const limit = w.limit;
    // Plain units are taken without checks: the window holds the whole case. Bytecode checks for
    // the rest of the current command block's raw units here, and for each block it reads.
    if (p == nullptr || limit - p < (kCompressed ? 8 * kCommandBlockSize : std::ptrdiff_t{8} * plan.units)) return false;
    uint64_t codes = 0;
    std::memcpy(&codes, s.command_block, sizeof codes);
    int32_t index = s.command_index;
    const auto &table = plan.code_units;
    // The next unit's 8 bytes: from the data (raw units, plain files) or the table of the codes'
    // values; null when the window may not hold the command block and the units it calls for, or
    // at the end code.
    auto next_unit = [&]() -> const unsigned char * {
        if constexpr (!kCompressed) {
            const unsigned char *u = p;
            p += 8;
            return u;
        } else {
            for (;;) {
                if (index >= kCommandBlockSize) {
                    if (limit - p < 8 * (kCommandBlockSize + 1)) return nullptr;
                    std::memcpy(&codes, p, sizeof codes);
                    p += 8;
                    index = 0;
                }
                const int shift = std::endian::native == std::endian::little ? 8 * index : 56 - 8 * index;
                const auto code = static_cast<unsigned char>(codes >> shift);
                ++index;
                if (code == kCodeRaw) {
                    const unsigned char *u = p;
                    p += 8;
                    return u;
                }
                if (code == kCodePadding) continue;
                if (code == kCodeEnd) return nullptr;
                return table[code];
            }
        }
    };
    unsigned char *units = s.work.data();
    uint64_t sysmis = 0;
    std::memcpy(&sysmis, s.sysmis, sizeof sysmis);
    const int32_t swap = s.swap;
    static constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
    for (const CasePlan::Step &step : plan.steps) {
        switch (step.kind) {
            case CasePlan::kNumber: {
                const unsigned char *u = next_unit();
                if (u == nullptr) return false;
                uint64_t bits;
                std::memcpy(&bits, u, sizeof bits);
                const bool system = bits == sysmis;
                const double value = system ? kNoValue : get_f64(u, swap);
                set_missing(step, system ? kMissingSystem : kMissingNone);
                std::memcpy(record + step.offset, &value, sizeof value);
                break;
            }
            case CasePlan::kString: {
                for (uint32_t k = 0; k < step.units; ++k) {
                    const unsigned char *u = next_unit();
                    if (u == nullptr) return false;
                    std::memcpy(units + size_t{k} * 8, u, 8);
                }
                const size_t length = copy_trimmed(reinterpret_cast<char *>(record + step.offset), units, step.width);
                set_missing(step, length == 0 ? kMissingSystem : kMissingNone);
                break;
            }
            case CasePlan::kSkip:
                for (uint32_t k = 0; k < step.units; ++k)
                    if (next_unit() == nullptr) return false;
                set_missing(step, kMissingNone);
                break;
            default: {
                for (uint32_t k = 0; k < step.units; ++k) {
                    const unsigned char *u = next_unit();
                    if (u == nullptr) return false;
                    std::memcpy(units + size_t{k} * 8, u, 8);
                }
                set_missing(step, kMissingNone);
                finish_variable(rules, s, vars[step.index], step.index, units, record, s.sysmis, swap, set_missing);
                break;
            }
        }
    }
    ++s.records_read;
    if (s.zlib_file) {
        s.position = static_cast<uint32_t>(p - s.inflated.data());
    } else {
        s.file->read_pos = p;
    }
    s.command_index = index;
    std::memcpy(s.command_block, &codes, sizeof codes);
    return true;
}

}  // namespace

CaseRules sav_case_rules(const Environment *env) {
    return CaseRules{env->transfer.input_case_count, opt_user_missing(env), option_flag(env, kOptMapUserMissing)};
}

int32_t sav_decode_case(const CaseRules &rules, SavReaderState &s, const std::vector<SavVar> &vars,
                        unsigned char *record, uint16_t *missing) {
    return decode_case(rules, s, vars, record, MissingToArray{missing});
}

void sav_plan_cases(const SavReaderState &s, const std::vector<SavVar> &vars, CasePlan &plan) {
    plan = CasePlan{};
    uint64_t units = 0;
    for (size_t i = 0; i < vars.size(); ++i) {
        const SavVar &e = vars[i];
        const Variable *v = e.variable;
        CasePlan::Step step{e.variable, e.units, v->offset, 0, static_cast<uint32_t>(i), CasePlan::kGeneral};
        if (!v->selected) {
            step.kind = CasePlan::kSkip;
        } else if (v->type == kTypeString) {
            if (!e.very_long) {
                step.kind = CasePlan::kString;
                step.width = static_cast<uint32_t>(string_width(e));
            }
        } else if (e.units == 1 && v->missing_kind[0] == kMissingUnused && v->type != kTypeTime &&
                   v->type != kTypeDate && v->type != kTypeDateTime) {
            step.kind = CasePlan::kNumber;
        }
        units += e.units;
        plan.steps.push_back(step);
    }
    // A case wider than the window is ever likely to hold is decoded unit by unit.
    if (g_plans_off.load(std::memory_order_relaxed) || units == 0 || units > (uint64_t{1} << 16)) return;
    plan.units = static_cast<uint32_t>(units);
    // What each code stands for, as decode_unit writes it.
    for (int code = 1; code < kCodeEnd; ++code)
        put_f64(static_cast<double>(code) - kCompressionBias, plan.code_units[code], s.swap);
    std::memset(plan.code_units[kCodeBlanks], ' ', 8);
    std::memcpy(plan.code_units[kCodeSysmis], s.sysmis, 8);
    plan.usable = true;
}

namespace {

template <class SetMissing>
int32_t decode_case_planned(const CaseRules &rules, SavReaderState &s, const std::vector<SavVar> &vars,
                            const CasePlan &plan, unsigned char *record, SetMissing &&set_missing) {
    const int32_t r = begin_case(rules, s);
    if (r != kCaseRecord) return r;
    if (plan.usable && record != nullptr && plan.steps.size() == vars.size()) {
        const bool done = s.compression != kCompressionNone
                              ? decode_planned<true>(rules, s, vars, plan, record, set_missing)
                              : decode_planned<false>(rules, s, vars, plan, record, set_missing);
        if (done) return kCaseRecord;
    }
    return decode_units(rules, s, vars, record, set_missing);
}

}  // namespace

int32_t sav_decode_case_planned(const CaseRules &rules, SavReaderState &s, const std::vector<SavVar> &vars,
                                const CasePlan &plan, unsigned char *record, uint16_t *missing) {
    return decode_case_planned(rules, s, vars, plan, record, MissingToArray{missing});
}

bool sav_case_span(const SavVar &e, uint32_t *offset, uint32_t *length) {
    const Variable *v = e.variable;
    *offset = v->offset;
    *length = 0;
    if (!v->selected) return true;
    if (e.very_long) return false;
    // copy_trimmed writes the width and a terminator; a number is one 8-byte value.
    *length = v->type == kTypeString ? static_cast<uint32_t>(string_width(e) + 1) : 8;
    return true;
}

int32_t sav_case_failure(Environment *env, SavReaderState &s, int32_t code) {
    report_module_error(env, kModuleErrorInput, code, kModuleErrorData, 0);
    char *buffer = env->transfer.message_buffer;
    const size_t used = strnlen(buffer, kMessageBufferSize - 1);
    std::snprintf(buffer + used, kMessageBufferSize - used, "\nThe data of case %d could not be read.",
                  s.records_read);
    env->transfer.message = buffer;
    return -2;
}

void sav_reset_decoder(SavReaderState &s) {
    s.block_index = 0;
    s.available = 0;
    s.position = 0;
    s.inflated_total = 0;
    s.read_error = 0;
    s.command_index = kCommandBlockSize;
}

}  // namespace sav

void sav_plans_off_for_testing(bool off) { sav::g_plans_off = off; }
void sav_plan_window_for_testing(size_t bytes) { sav::g_plan_window = bytes; }

int32_t sav_read_record(Environment *env) {
    using namespace sav;
    TransferState &t = env->transfer;
    auto *s = state_as<SavReaderState>(t.input_state);
    if (s == nullptr) {
        report_module_error(env, kModuleErrorInput, kErrNoReader, kModuleErrorData, 0);
        return -2;
    }
    // Cases a thread read ahead come first, in their order (it writes the rest of the state
    // meanwhile, which is not looked at before they are handed out).
    if (s->ahead) {
        int32_t result = 0;
        if (sav_ahead_next(env, *s, &result)) return result;
    }
    // A dictionary without variables has no cases to give.
    if (s->vars.empty()) return -1;
    const MissingToVariables set_missing;
    const int32_t r = s->plan ? decode_case_planned(sav_case_rules(env), *s, s->vars, *s->plan, t.record_buffer, set_missing)
                              : decode_case(sav_case_rules(env), *s, s->vars, t.record_buffer, set_missing);
    if (r == kCaseRecord) return 0;
    if (r == kCaseEnd) return -1;
    return sav_case_failure(env, *s, r);
}

int32_t sav_save_position(Environment *env) {
    using namespace sav;
    TransferState &t = env->transfer;
    auto *s = state_as<SavReaderState>(t.input_state);
    if (s == nullptr) return kErrNoReader;
    // With cases read ahead and not handed out, the place is the one after the last handed out.
    SavPlace place;
    if (s->ahead) {
        place = sav_ahead_position(*s);
    } else {
        place.position = fobj_tell64(s->file);
        place.records = s->records_read;
        std::memcpy(&place.block, s->command_block, sizeof place.block);
        place.next_code = s->command_index;
    }
    const int64_t here = place.position;
    if (s->zlib_file && (here != s->trailer_position || place.records != 0)) {
        send_message(env, kMsgErrors,
                     "%sSince you are reading the compressed SPSS file you can save only the possition of the data "
                     "block.",
                     "Error:\t");
        return kErrZlibPosition;
    }
    t.saved_position = here;
    s->saved = place;
    return 0;
}

int32_t sav_restore_position(Environment *env) {
    using namespace sav;
    auto *s = state_as<SavReaderState>(env->transfer.input_state);
    if (s == nullptr) return kErrNoReader;
    s->ahead.reset();
    s->read_error = 0;
    // A position saved between cases inside the bytecode comes back with its command block and
    // the count of cases read before it (which the header's case count is checked against).
    std::memcpy(s->command_block, &s->saved.block, sizeof s->command_block);
    s->command_index = s->saved.next_code;
    s->records_read = s->saved.records;
    // The end of the file met by the reading before is no longer ahead: its read error bits go.
    if (s->file != nullptr) s->file->error_bits &= ~(kFileErrorRead | kFileErrorGetc);
    return 0;
}

}  // namespace kr
