// The tagged layout of Stata datasets (releases 117 to 119) and the strL collection.
//
// Every section sits between ASCII tags. The header's "map" holds the offsets of fourteen tags;
// it is written first with what is known and again at close, when the strLs, the value labels and
// the end of the file have their places. The number of observations is patched at close as well.
// Strings at or above the strL threshold (and all wider than 2044 bytes) are written as 8-byte
// references (v, o) to GSO blocks that follow the data: every distinct text is stored once, under
// the (v, o) of the first observation that held it.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/transcode_dictionary.h"
#include "formats/spss_stata/dta_write_internal.h"
#include "platform/byte_order.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace kr {

using namespace dta;

namespace {

constexpr const char *kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// The output encoder for the release: UTF-8 from 118; the caller's encoding in 117, whose
// variable labels this module transcodes itself and whose value labels and file label are
// prepared here (the entry step left them in UTF-8).
void open_encoder(Environment *env, const DtaWriterState &s) {
    TransferState &t = env->transfer;
    if (s.release >= kRelease118) {
        t.forced_output_encoding = const_cast<char *>("utf-8");
        if (enc_open_output(env, ENC_FROM_MODULE) != 0)
            raise_fatal_error(env, "Error:\tThe output encoder could not be opened.", nullptr);
        return;
    }
    if (enc_open_output(env, ENC_FROM_MODULE | ENC_KEEP_OUT_VAR_LABELS) != 0)
        raise_fatal_error(env, "Error:\tThe output encoder could not be opened.", nullptr);
    enc_prepare_output_value_labels(env);
    enc_convert_output_file_label(env);
}

void write_timestamp(Environment *env) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    const int n = std::snprintf(stamp, sizeof stamp, "%02d %s %d %02d:%02d", local.tm_mday % 100,
                                kMonths[local.tm_mon % 12], (local.tm_year + 1900) % 10000, local.tm_hour % 100,
                                local.tm_min % 100);
    dta_put_tag(env, "timestamp");
    dta_put_u8(env, static_cast<uint8_t>(n));
    dta_put(env, stamp, static_cast<size_t>(n));
    dta_put_tag(env, "timestamp", true);
}

// The data label: 80 bytes after a u8 length in 117; 80 whole UTF-8 characters after a u16
// length from 118 (a text that is not UTF-8 is cut after its last whole character).
void write_data_label(Environment *env, const DtaWriterState &s) {
    const char *label = env->transfer.file_label != nullptr ? env->transfer.file_label : "";
    dta_put_tag(env, "label");
    if (s.release == kRelease117) {
        const size_t n = strnlen(label, kLabelChars);
        dta_put_u8(env, static_cast<uint8_t>(n));
        dta_put(env, label, n);
    } else {
        size_t n = 0;
        int32_t chars = 0;
        const auto *bytes = reinterpret_cast<const unsigned char *>(label);
        const size_t total = std::strlen(label);
        while (n < total && chars < kLabelChars) {
            const int len = utf8_valid_char_length(bytes + n, static_cast<int32_t>(std::min<size_t>(total - n, 4)));
            if (len == 0) break;
            n += static_cast<size_t>(len);
            ++chars;
        }
        dta_put_u16(env, static_cast<uint16_t>(n));
        dta_put(env, label, n);
    }
    dta_put_tag(env, "label", true);
}

void write_header(Environment *env, DtaWriterState &s) {
    const uint32_t k = static_cast<uint32_t>(s.columns.size());
    dta_put_tag(env, "stata_dta", false, kMapStart);
    dta_put_tag(env, "header");
    dta_put_tag(env, "release");
    const char release[4] = {static_cast<char>('0' + s.release / 100), static_cast<char>('0' + s.release / 10 % 10),
                             static_cast<char>('0' + s.release % 10), 0};
    dta_put(env, release, 3);
    dta_put_tag(env, "release", true);
    dta_put_tag(env, "byteorder");
    dta_put(env, "LSF", 3);
    dta_put_tag(env, "byteorder", true);
    dta_put_tag(env, "K");
    if (s.release == kRelease119)
        dta_put_u32(env, k);
    else
        dta_put_u16(env, static_cast<uint16_t>(k));
    dta_put_tag(env, "K", true);
    dta_put_tag(env, "N");
    s.map.n_position = s.position;
    if (s.release == kRelease117)
        dta_put_u32(env, 0);
    else
        dta_put_u64(env, 0);
    dta_put_tag(env, "N", true);
    write_data_label(env, s);
    write_timestamp(env);
    dta_put_tag(env, "header", true);
    if (dta_output_failed(env)) raise_fatal_error(env, "Error in writing file header", "Disk Full?");
}

void write_map(Environment *env, const DtaWriterState &s) {
    for (uint64_t offset : s.map.offsets) dta_put_u64(env, offset);
}

void write_dictionary(Environment *env, DtaWriterState &s) {
    const int r = s.release;
    dta_put_tag(env, "map", false, kMapMap);
    write_map(env, s);
    dta_put_tag(env, "map", true);

    dta_put_tag(env, "variable_types", false, kMapTypes);
    for (const DtaColumn &c : s.columns) dta_put_u16(env, c.tagged_type);
    dta_put_tag(env, "variable_types", true);

    const int name = name_field(r);
    dta_put_tag(env, "varnames", false, kMapNames);
    for (const DtaColumn &c : s.columns)
        dta_put_field(env, c.variable->name, static_cast<size_t>(name - 1), static_cast<size_t>(name));
    dta_put_tag(env, "varnames", true);

    dta_put_tag(env, "sortlist", false, kMapSortList);
    dta_put_zeros(env, (s.columns.size() + 1) * (r == kRelease119 ? 4 : 2));
    dta_put_tag(env, "sortlist", true);

    const int format = format_field(r);
    dta_put_tag(env, "formats", false, kMapFormats);
    for (const DtaColumn &c : s.columns) {
        const std::string f = dta_display_format(s, c);
        dta_put_field(env, f.c_str(), static_cast<size_t>(format - 1), static_cast<size_t>(format));
    }
    dta_put_tag(env, "formats", true);

    dta_put_tag(env, "value_label_names", false, kMapLabelNames);
    dta_write_label_names(env, s);
    dta_put_tag(env, "value_label_names", true);

    s.map.offsets[kMapVariableLabels] = s.position;
    dta_write_labels_and_characteristics(env);
    dta_put_tag(env, "data", false, kMapData);
    if (dta_output_failed(env)) raise_fatal_error(env, "Error in writing file header", "Disk Full?");
}

void write_strls(Environment *env, DtaWriterState &s) {
    dta_put_tag(env, "strls", false, kMapStrls);
    for (const StrlCollection::Entry &e : s.strls.entries()) {
        dta_put(env, "GSO", 3);
        dta_put_u32(env, e.v);
        if (s.release == kRelease117)
            dta_put_u32(env, e.o);
        else
            dta_put_u64(env, e.o);
        dta_put_u8(env, kGsoText);
        dta_put_u32(env, e.length + 1);
        dta_put(env, s.strls.text(e), e.length);
        dta_put_u8(env, 0);
    }
    dta_put_tag(env, "strls", true);
}

}  // namespace

void dta_open_tagged_output(Environment *env) {
    DtaWriterState &s = *dta_writer_state(env);
    open_encoder(env, s);
    dta_prepare_tagged_dictionary(env, s);
    write_header(env, s);
    write_dictionary(env, s);
}

void dta_close_tagged_output(Environment *env) {
    DtaWriterState &s = *dta_writer_state(env);
    FileObject *f = env->transfer.output_file;
    dta_put_tag(env, "data", true);
    write_strls(env, s);
    dta_write_value_labels(env);
    dta_put_tag(env, "stata_dta", true, kMapEnd);
    s.map.offsets[kMapFileEnd] = s.position;
    if (fobj_flush(f) != 0 || dta_output_failed(env)) raise_fatal_error(env, "Error writing data", "Disk Full?");

    // The map again, now complete, just after its start tag; then the number of observations.
    const auto map_at = static_cast<int64_t>(s.map.offsets[kMapMap] + 5);
    if (fobj_seek64(f, map_at, SEEK_SET) != map_at)
        raise_fatal_error(env, "Cannot seek to beginning of file to write number of observations", nullptr);
    unsigned char map[8 * kMapEntries];
    for (int i = 0; i < kMapEntries; ++i) put_u64_le(s.map.offsets[i], map + 8 * i);
    const auto n_at = static_cast<int64_t>(s.map.n_position);
    unsigned char n[8];
    const auto records = static_cast<uint64_t>(std::max(env->transfer.records_written, 0));
    put_u64_le(records, n);
    const int32_t n_size = s.release == kRelease117 ? 4 : 8;
    if (fobj_write(f, map, sizeof map) != static_cast<int32_t>(sizeof map) || fobj_seek64(f, n_at, SEEK_SET) != n_at ||
        fobj_write(f, n, n_size) != n_size || fobj_flush(f) != 0 || dta_output_failed(env))
        raise_fatal_error(env, "Error writing number of observations", nullptr);
}

// ---- The strL collection ----------------------------------------------------------------------

namespace {

// FNV-1a over the bytes, then a final mix so that the low bits pick slots well.
uint64_t strl_hash(const char *text, uint32_t length) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < length; ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 1099511628211ull;
    }
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return h;
}

}  // namespace

void StrlCollection::grow() {
    const size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
    std::vector<uint32_t> slots(size, 0);
    std::vector<uint64_t> hashes(size, 0);
    const size_t mask = size - 1;
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == 0) continue;
        size_t at = slot_hashes_[i] & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = slots_[i];
        hashes[at] = slot_hashes_[i];
    }
    slots_.swap(slots);
    slot_hashes_.swap(hashes);
}

bool strl_collection_add(StrlCollection &c, const char *text, uint32_t length, uint32_t &o, uint32_t &v) {
    if (text == nullptr || length == 0) {
        v = o = 0;
        return false;
    }
    if ((c.entries_.size() + 1) * 2 > c.slots_.size()) c.grow();
    const uint64_t h = strl_hash(text, length);
    const size_t mask = c.slots_.size() - 1;
    size_t at = h & mask;
    for (; c.slots_[at] != 0; at = (at + 1) & mask) {
        if (c.slot_hashes_[at] != h) continue;
        const StrlCollection::Entry &e = c.entries_[c.slots_[at] - 1];
        if (e.length == length && std::memcmp(c.text(e), text, length) == 0) {
            v = e.v;
            o = e.o;
            return true;
        }
    }
    // Texts go into blocks of at least 1 MiB that never move.
    if (c.blocks_.empty() || c.block_size_ - c.block_used_ < length) {
        c.block_size_ = std::max<uint64_t>(uint64_t{1} << 20, length);
        c.blocks_.push_back(std::make_unique<char[]>(c.block_size_));
        c.block_used_ = 0;
    }
    StrlCollection::Entry e{v, o, length, static_cast<uint32_t>(c.blocks_.size() - 1), c.block_used_};
    std::memcpy(c.blocks_.back().get() + c.block_used_, text, length);
    c.block_used_ += length;
    c.entries_.push_back(e);
    c.slots_[at] = static_cast<uint32_t>(c.entries_.size());
    c.slot_hashes_[at] = h;
    return false;
}

}  // namespace kr
