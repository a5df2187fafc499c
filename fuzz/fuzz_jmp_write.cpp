// The JMP writer over dictionaries and records made from the bytes: up to 10 variables of every
// type with widths, labels, value labels and attributes, up to 400 records of numbers (whole,
// fractional, out of every integer range, equal to the integer missing codes, not finite) and
// texts, both format ids, the old-version setting, both jmp-labels values and both caller kinds.
// The table goes to a memory file and is read back with the reader, which must find the same
// variables, labels, value labels and values. Any difference, a crash or a hang is a finding.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/packages/jmp_read.h"
#include "formats/packages/jmp_write.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"
#include "platform/dates.h"
#include "platform/file_object.h"

namespace {

using namespace kr;

// Draws texts and numbers from the fuzz bytes through one shared position, so the order of the
// calls fixes what each byte means. A new draw put in the middle changes the table that a stored
// input stands for.
struct Input : kr::fuzz::ByteReader {
    // Texts of ASCII letters, blanks and a two-byte UTF-8 letter, so that the reader's encoder
    // keeps them as they are.
    std::string text(size_t most) {
        // The limit counts characters, not bytes: the accented letter takes two, so text(40) can
        // return 80 bytes. Length byte 45 with a limit of 40 gives 45 % 41 = 4 characters. One
        // byte holds the length, so even text(300) stops at 255 characters.
        const size_t n = byte() % (most + 1);
        std::string s;
        for (size_t i = 0; i < n && at < size; ++i) {
            const uint8_t b = byte();
            if (b % 11 == 0) s += "\xC3\xA9";
            else if (b % 13 == 0) s += ' ';
            else s += static_cast<char>('a' + b % 26);
        }
        return s;
    }
    double number() {
        switch (byte() % 8) {
            case 0: return static_cast<int8_t>(byte());
            case 1: return static_cast<int16_t>(byte() << 8 | byte());
            case 2: return static_cast<int32_t>(uint32_t{byte()} << 24 | uint32_t{byte()} << 16 | byte() << 8 | byte());
            case 3: return byte() / 4.0 - 20;
            case 4: {
                // 128, 40000 and 3e9 lie beyond the signed 8-, 16- and 32-bit ranges, so they show
                // whether a value is forced into too narrow an integer. -0.0 compares equal to 0
                // in the final check, so a lost sign is no difference there.
                static const double special[] = {-127, -32767, -2147483647, 40000, 3e9, -0.0, NAN, INFINITY, 1e300, 128};
                return special[byte() % 10];
            }
            default: {
                uint64_t bits = 0;
                for (int k = 0; k < 8; ++k) bits = bits << 8 | byte();
                double d;
                std::memcpy(&d, &bits, 8);
                return d;
            }
        }
    }
};

// The bytes of a text that the writer keeps: at most `limit`, not splitting a character.
std::string cut(const std::string &s, size_t limit) {
    // s[n] is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut moves
    // back. The bytes 61 C3 A9 with limit 2 start at n = 2 on A9, step to C3 and stop, so only 61
    // is kept. The early return also makes s[n] a valid index.
    if (s.size() <= limit) return s;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// What the reader must give back for one value. A missing value is compared by its flag alone;
// otherwise number counts for numeric types and text for strings.
struct Expected {
    bool missing;
    double number;
    std::string text;
};

bool close_enough(double a, double b) { return a == b || std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Both environments live for the whole process, so the options used here are set afresh in
    // every run; otherwise one input's settings would decide the result of the next.
    static const int writer = KR_OpenEnvironmentEx(0);
    static const int reader = KR_OpenEnvironmentEx(0);
    Environment *env = env_lookup(writer);
    TransferState &t = env->transfer;
    Input in{{data, size}};

    // One byte selects the settings by bit: 0x25 is 1 + 4 + 32, so id 60, full-width label values
    // and 144 extra rows, with the other settings off.
    const uint8_t control = in.byte();
    const int id = (control & 1) ? 60 : 35;
    env->option_slots[option_slot_index(kOptJmpLabels)] = (control & 2) ? 1 : 0;
    env->option_slots[option_slot_index(kOptFullWidthLabelValues)] = (control & 4) ? 1 : 0;
    KR_SetOption(writer, 9, (control & 8) ? 1 : 0, nullptr);
    mem_general_arena_create(env);
    t.output_format_id = id;
    t.old_version = (control & 16) ? 1 : 0;
    std::strcpy(t.output_path, "fuzz.jmp");
    const bool long_values = (control & 4) != 0;

    const int n = 1 + in.byte() % 10;
    var_list_alloc(env, n);
    std::vector<std::string> labels;
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        const uint8_t type_byte = in.byte();
        v->type = static_cast<uint16_t>(1 + type_byte % 9);
        v->type_class = var_type_class_of(v->type);
        // The top bit of the type byte doubles a string's width: with it set, width byte 200 gives
        // 400. Widths thus run from 0 to 510 and pass the 255 bytes that the comparison expects at
        // most.
        v->print_width = v->type == kTypeString ? static_cast<int32_t>(in.byte()) * ((type_byte & 0x80) ? 2 : 1) : in.byte() % 30;
        v->selected = 1;
        const std::string name = in.text(40);
        var_set_name(env, v, ("v" + name).c_str());
        const uint8_t extras = in.byte();
        std::string label;
        if (extras & 1) {
            label = in.text(255);
            v->label = mem_strdup(env, label.c_str());
            v->label_length = static_cast<uint32_t>(label.size());
        }
        // Pushed even when empty, so that the vector's index stays in step with the variable list.
        labels.push_back(label);
        if (extras & 2) {
            const int count = 1 + in.byte() % 5;
            v->labels = static_cast<ValueLabel *>(mem_alloc(env, sizeof(ValueLabel) * count, 1, 0));
            v->label_count = static_cast<uint16_t>(count);
            for (int k = 0; k < count; ++k) {
                ValueLabel &l = v->labels[k];
                if (v->type == kTypeString) {
                    std::string value = in.text(24);
                    while (!value.empty() && value.back() == ' ') value.pop_back();  // the reader trims them
                    l.value_text = mem_strdup(env, value.c_str());
                    l.value_length = static_cast<int32_t>(value.size());
                } else {
                    l.value = static_cast<int8_t>(in.byte());
                }
                const std::string text = "l" + in.text(30);
                l.label = mem_strdup(env, text.c_str());
                l.label_length = static_cast<int32_t>(text.size());
            }
        }
        if (extras & 4)
            attr_add_text(env, &v->extended_attributes, "unit", in.text(20).c_str(), kAttrVariableKind);
        if (extras & 8) v->missing_kind[0] = kMissingDiscrete;
    }
    t.variable_count = n;
    // The layout supplies the offsets and storage widths used below, so it must follow the last
    // change of type or width and precede the first use of a slot.
    const int32_t record_size = guarded(env, -1, [&] { return lay_out_record(env); });
    if (record_size < 0) std::abort();
    std::vector<unsigned char> record(static_cast<size_t>(record_size) + 16, 0);
    t.record_buffer = record.data();
    t.output_file = fobj_open_memory_file(env);
    if (t.output_file == nullptr) std::abort();

    if (guarded(env, -99, [&] { return jmp_open_output(env); }) != 0) std::abort();
    const int rows = in.byte() + (control & 32 ? 144 : 0);
    std::vector<std::vector<Expected>> expected;
    for (int r = 0; r < rows; ++r) {
        std::vector<Expected> row;
        for (Variable *v = t.variables; v != nullptr; v = v->next) {
            unsigned char *slot = t.record_buffer + v->offset;
            Expected e{false, 0, {}};
            e.missing = in.byte() % 7 == 0;
            // The slot is filled even for a missing value, so the writer must go by the flag and
            // not by the contents.
            v->missing_now = e.missing ? 1 : 0;
            if (v->type == kTypeString) {
                const std::string s = in.text(300);
                const size_t room = v->storage_width > 0 ? v->storage_width - 1 : 0;
                const std::string stored = s.substr(0, std::min(room, s.size()));
                std::memcpy(slot, stored.data(), stored.size());
                slot[stored.size()] = 0;
                const int64_t w = v->print_width;
                // Width 0 means the limit of 255 bytes, width 10 keeps 10 and width 400 again 255.
                // A text that ends up empty must come back as missing.
                e.text = cut(stored, w < 1 ? 255 : static_cast<size_t>(std::min<int64_t>(w, 255)));
                if (e.text.empty()) e.missing = true;
            } else {
                double d = in.number();
                // The remainder keeps finite dates and times within 3,000,000 of zero: 7,000,000.5
                // becomes 1,000,000.5.
                if (v->type >= kTypeDate) d = std::isfinite(d) ? std::fmod(d, 3e6) : d;
                std::memcpy(slot, &d, 8);
                // A date between -1 and 0 counts its time forward from 1899-12-30, as 0.25 does,
                // so it comes back in that form; durations are plain counts.
                e.number = v->type == kTypeDate || v->type == kTypeDateTime
                               ? date_value_from_seconds(date_value_to_seconds(d, 0), 0)
                               : d;
                if (!std::isfinite(d)) e.missing = true;
            }
            row.push_back(e);
        }
        if (guarded(env, -99, [&] { return jmp_write_record(env); }) != 0) std::abort();
        expected.push_back(std::move(row));
    }
    if (guarded(env, -99, [&] { return jmp_close_output(env); }) != 0) std::abort();

    // The table, read back.
    FileObject *f = t.output_file;
    // jmp_close_output has to leave the file object open, since the bytes are copied from it here
    // before it is closed. The pointer is then cleared so that the environment keeps no closed
    // file.
    const int64_t length = fobj_length64(f);
    if (length <= 0 || fobj_seek64(f, 0, SEEK_SET) != 0) std::abort();
    std::string bytes(static_cast<size_t>(length), '\0');
    if (fobj_read(f, bytes.data(), static_cast<int32_t>(length)) != length) std::abort();
    fobj_close(f);
    t.output_file = nullptr;

    Environment *back = env_lookup(reader);
    TransferState &b = back->transfer;
    back->option_slots[option_slot_index(kOptFullWidthLabelValues)] = long_values ? 1 : 0;
    b.input_file = fobj_open_memory(back, bytes.data(), length, "back.jmp");
    b.input_format_id = id;
    std::strcpy(b.input_path, "back.jmp");
    mem_general_arena_create(back);
    if (guarded(back, -99, [&] { return jmp_read_dict(back); }) != 0) std::abort();
    // Equal counts let the loop below step through both lists together without w running out
    // first.
    if (b.variable_count != n) std::abort();
    const int32_t laid = guarded(back, -1, [&] { return lay_out_record(back); });
    if (laid < 0) std::abort();
    std::vector<unsigned char> back_record(static_cast<size_t>(laid) + 16, 0);
    b.record_buffer = back_record.data();

    Variable *w = t.variables;
    int index = 0;
    for (Variable *v = b.variables; v != nullptr; v = v->next, w = w->next, ++index) {
        if (std::strcmp(v->name, w->name) != 0) std::abort();
        const std::string label = v->label != nullptr ? v->label : "";
        // Labels come back cut to 253 bytes: 255 plain letters return as 253, and a two-byte
        // letter across that limit is dropped whole, leaving 252.
        if (label != cut(labels[static_cast<size_t>(index)], 253)) std::abort();
        // With the old-version setting the table carries no value labels, so the reader must find
        // none. Otherwise they are compared by position, so duplicates and order must survive too.
        const uint16_t written_labels = t.old_version ? 0 : w->label_count;
        if (v->label_count != written_labels) std::abort();
        for (uint16_t k = 0; k < written_labels; ++k) {
            if (std::strcmp(v->labels[k].label, w->labels[k].label) != 0) std::abort();
            if (w->type == kTypeString) {
                // The reader cuts trailing blanks, which the cut at 16 bytes may leave.
                std::string value = long_values ? w->labels[k].value_text : cut(w->labels[k].value_text, 16);
                while (!value.empty() && value.back() == ' ') value.pop_back();
                if (value != v->labels[k].value_text) std::abort();
            } else if (v->labels[k].value != w->labels[k].value) {
                std::abort();
            }
        }
    }
    for (const std::vector<Expected> &row : expected) {
        if (guarded(back, -99, [&] { return jmp_read_record(back); }) != 0) std::abort();
        size_t i = 0;
        for (Variable *v = b.variables; v != nullptr; v = v->next, ++i) {
            const Expected &e = row[i];
            if ((v->missing_now != 0) != e.missing) std::abort();
            if (e.missing) continue;
            const unsigned char *slot = b.record_buffer + v->offset;
            if (v->type == kTypeString) {
                if (e.text != reinterpret_cast<const char *>(slot)) std::abort();
                continue;
            }
            double d;
            std::memcpy(&d, slot, 8);
            const bool dated = v->type >= kTypeDate;
            // Types from kTypeDate up are compared with the tolerance; other numbers must come
            // back equal, however the writer stored them.
            if (dated ? !close_enough(d, e.number) : d != e.number) std::abort();
        }
    }
    // After the expected rows, one more read must return -1 for the end of the data, which catches
    // surplus rows and covers a table of 0 rows.
    if (guarded(back, -99, [&] { return jmp_read_record(back); }) != -1) std::abort();
    jmp_close_input(back);
    release_transfer(back);
    release_transfer(env);
    return 0;
}
