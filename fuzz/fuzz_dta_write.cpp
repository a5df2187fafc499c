// The Stata writer over random dictionaries and values: the bytes choose the release, up to 12
// variables of every type with their widths, labels, value labels (ordinary and lettered) and
// attributes, and the records with their missing codes. The transfer must either succeed and
// leave a file whose structure holds (the release, the observation count, in tagged files every
// map entry at its tag and the last one at the end of the file), or fail with a message and leave
// no file. Never a crash, a hang or a write outside a buffer.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/attributes.h"
#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"
#include "platform/byte_order.h"

namespace {

// A text takes one length byte first: with most at 40, a byte of 45 asks for 45 % 41 = 4
// characters. One byte sets the length, so no text passes 255 characters, however wide the
// variable.
struct Input : kr::fuzz::ByteReader {
    std::string text(size_t most) { return copy(byte() % (most + 1), ' '); }
};

struct Column {
    uint16_t type;
    int32_t width;
};

// read_record is handed only the environment, so the input, the widths and the rows left reach it
// through these globals. g_input points at a local of the entry function and is valid only during
// that call.
Input *g_input = nullptr;
std::vector<Column> g_columns;
int g_rows = 0;

// One record from the bytes: per variable a missing code byte, then a number or a text.
int32_t read_record(kr::Environment *env) {
    Input &in = *g_input;
    // Whichever runs out first, rows or bytes, ends the data: with g_rows at 3 the fourth call
    // returns -1.
    if (g_rows-- <= 0 || in.at >= in.size) return -1;
    size_t i = 0;
    for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next, ++i) {
        const uint8_t code = in.byte();
        // Codes up to 200 leave the value present, and 203 gives missing code 3. The value's own
        // bytes are read either way.
        v->missing_now = code < 200 ? 0 : static_cast<uint16_t>(code - 200);
        unsigned char *slot = env->transfer.record_buffer + v->offset;
        if (v->type == kr::kTypeString) {
            const std::string s = in.text(static_cast<size_t>(std::max(g_columns[i].width, 0)));
            // One byte of the slot is kept for the terminator: with a storage width of 9, a
            // 12-character text is cut to 8 and slot[8] becomes 0.
            const size_t n = std::min(s.size(), static_cast<size_t>(v->storage_width) - 1);
            std::memcpy(slot, s.data(), n);
            slot[n] = 0;
        } else {
            double d;
            const uint8_t kind = in.byte();
            if (kind & 1) {
                d = static_cast<int8_t>(in.byte());
            } else {
                uint64_t bits = 0;
                // Eight raw bytes, lowest first, form the bit pattern, so NaNs, infinities and
                // denormals reach the writer as well as ordinary numbers.
                for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(in.byte()) << (8 * k);
                std::memcpy(&d, &bits, 8);
            }
            // Types from kTypeDate up drop the number just read and stay near 21916; a kind of
            // 0x85 gives 21916 - 123 + 0.25 = 21793.25.
            if (v->type >= kr::kTypeDate) d = 21916 + static_cast<int8_t>(kind) + (kind & 0x80 ? 0.25 : 0);
            std::memcpy(slot, &d, 8);
        }
    }
    return 0;
}

bool tag_at(const std::vector<unsigned char> &b, uint64_t at, const char *tag) {
    const size_t n = std::strlen(tag);
    // A tag cut off by the end of the file counts as absent: "<data>" at offset 100 of a 105-byte
    // file needs 106 bytes.
    return at + n <= b.size() && std::memcmp(b.data() + at, tag, n) == 0;
}

// The first byte separates the two layouts: the classic branch compares the counts and returns,
// the tagged one follows the map. abort() is how a broken rule is reported to the fuzzer.
void check_file(const std::vector<unsigned char> &b, int records, size_t variables) {
    if (b.empty()) std::abort();
    if (b[0] != '<') {
        static const int classic[] = {104, 105, 108, 110, 111, 113, 114, 115};
        if (std::find(std::begin(classic), std::end(classic), b[0]) == std::end(classic)) std::abort();
        // The size test comes first because this line and the next read header bytes 4 to 9.
        if (b.size() < 10 || kr::get_u32_le(b.data() + 6) != static_cast<uint32_t>(records)) std::abort();
        if (kr::get_u16_le(b.data() + 4) != variables) std::abort();
        return;
    }
    // The order is that of the map entries, since entry i is checked against tags[i].
    static const char *tags[] = {"<stata_dta>", "<map>", "<variable_types>", "<varnames>", "<sortlist>",
                                 "<formats>", "<value_label_names>", "<variable_labels>", "<characteristics>",
                                 "<data>", "<strls>", "<value_labels>", "</stata_dta>"};
    const std::string head = "<stata_dta><header><release>";
    if (!tag_at(b, 0, head.c_str())) std::abort();
    size_t map = 0;
    for (size_t i = 0; i + 5 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, "<map>", 5) == 0) {
            // Entries start just behind the tag, so a match gives at least 5 and 0 can stand for
            // "not found".
            map = i + 5;
            break;
        }
    // Fourteen 8-byte entries, 112 bytes, must fit before any of them is read.
    if (map == 0 || map + 14 * 8 > b.size()) std::abort();
    for (int i = 0; i < 13; ++i)
        if (!tag_at(b, kr::get_u64_le(b.data() + map + 8 * i), tags[i])) std::abort();
    // Entry 13 has no tag; it holds the offset just past the last byte.
    if (kr::get_u64_le(b.data() + map + 8 * 13) != b.size()) std::abort();
}

}  // namespace

// Each input gets an environment of its own, closed at the end. The bytes are used in a fixed
// order: control, dictionary, row count, records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const int versions[] = {0, 3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 18};
    const kr::fuzz::ScratchFolder scratch("fuzz_dta_write");
    const std::string path = scratch.path() + "/out.dta";
    Input in{{data, size}};
    g_input = &in;
    const int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const uint8_t control = in.byte();
    // One byte drives all four options: 0xE1 is 225, 225 % 12 = 9 picks release 13, and its three
    // top bits turn the other settings on.
    KR_SetOption(handle, kr::kOptOutputVersion, versions[control % 12], nullptr);
    KR_SetOption(handle, kr::kOptPreserveLabelSets, (control & 0x80) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptWriteStataSe, (control & 0x40) ? 1 : 0, nullptr);
    KR_SetOption(handle, kr::kOptStataStrLThreshold, (control & 0x20) ? 3000 : 0, nullptr);

    kr::mem_general_arena_create(env);
    const int n = 1 + in.byte() % 12;
    kr::var_list_alloc(env, n);
    g_columns.clear();
    int index = 0;
    for (kr::Variable *v = t.variables; v != nullptr; v = v->next, ++index) {
        const uint8_t type_byte = in.byte();
        v->type = static_cast<uint16_t>(1 + type_byte % 9);
        v->type_class = kr::var_type_class_of(v->type);
        // The high bit of the type byte stretches strings to as much as 1 + 255 * 12 = 3061, past
        // the 3000 threshold that may be set above.
        v->print_width = v->type == kr::kTypeString ? 1 + in.byte() * ((type_byte & 0x80) ? 12 : 1) : 8;
        v->selected = 1;
        const std::string name = in.text(40);
        // The made-up name is a temporary that lives until the end of this full expression, long
        // enough for the call.
        kr::var_set_name(env, v, name.empty() ? ("v" + std::to_string(index)).c_str() : name.c_str());
        const uint8_t extras = in.byte();
        if (extras & 1) {
            const std::string label = in.text(120);
            v->label = kr::mem_strdup(env, label.c_str());
            v->label_length = static_cast<uint32_t>(label.size());
        }
        // String variables get no value labels, whatever the bits say.
        if ((extras & 2) && v->type != kr::kTypeString) {
            const int count = 1 + in.byte() % 6;
            v->labels = static_cast<kr::ValueLabel *>(kr::mem_alloc(env, sizeof(kr::ValueLabel) * count, 1, 0));
            int coded = 0;
            for (int k = 0; k < count; ++k) {
                kr::ValueLabel &l = v->labels[k];
                l.value = static_cast<int8_t>(in.byte());
                const std::string text = in.text(60);
                l.label = kr::mem_strdup(env, text.c_str());
                l.label_length = static_cast<int32_t>(text.size());
                // The last entries may name lettered missing values.
                if (k == count - 1 && (extras & 4)) l.missing_code = 2 + in.byte() % 28, ++coded;
            }
            v->label_count = static_cast<uint16_t>(count - coded);
            v->missing_label_count = static_cast<uint32_t>(coded);
            // A set shared by name, or one named by the bytes (any characters, any length).
            if (extras & 8) v->label_set_name = kr::mem_strdup(env, (extras & 64) ? in.text(40).c_str() : "shared");
        }
        if (extras & 16) {
            const std::string attribute = in.text(20);
            kr::attr_add_text(env, &v->extended_attributes, (extras & 32) ? "note1" : "unit", attribute.c_str(),
                              kr::kAttrVariableKind);
        }
        // Pushed once per variable in list order, because read_record finds the width by position.
        g_columns.push_back({v->type, v->print_width});
    }
    // No input file is opened: these fields stand in for a reader that has already delivered its
    // dictionary, and read_record supplies the rows.
    t.input_format_id = 50;
    t.input_open = 1;
    t.dictionary_read = 1;
    t.dict_variable_count = n;
    t.read_record = read_record;
    g_rows = in.byte() % 16;
    std::strcpy(t.input_path, "fuzz.input");

    ::unlink(path.c_str());
    // The path was unlinked just before, so a file found there afterwards comes from this run.
    if (KR_OpenOutFile(handle, 14, path.c_str()) == 0) {
        const int written = KR_TransferAllRecords(handle);
        const int closed = KR_CloseFiles(handle);
        const bool exists = ::access(path.c_str(), F_OK) == 0;
        // Both the transfer and the close must succeed. The files are closed before the path is
        // looked at, so the check sees the final state.
        if (written >= 0 && closed == 0) {
            if (!exists) std::abort();
            check_file(kr::fuzz::file_bytes(path), written, static_cast<size_t>(n));
        } else if (exists) {
            std::abort();  // a failed transfer left its file
        }
    } else {
        // An output that fails to open must leave nothing at the path either.
        KR_CloseFiles(handle);
        if (::access(path.c_str(), F_OK) == 0) std::abort();
    }
    KR_CloseEnvironment(handle);
    return 0;
}
