// The fixed-column record reader of the schema and program inputs over arbitrary bytes. The
// first bytes make the dictionary (per variable: type, record line, column, width, implied
// decimals and a user-missing slot, with columns and widths beyond any line width), the rest is
// the data, read record by record until the end or an error. Whatever the bytes, the reader must
// end with a result, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/text/schema/fixed_record_reader.h"
#include "korrapin.h"
#include "platform/file_object.h"

namespace {
char g_patterns[3][16] = {"%Y-%m-%d", "%H:%M:%S", "%d.%m.%Y %H:%M"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kPerVariable = 6;
    if (size < 3) return 0;
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const uint8_t control = data[0];
    const size_t count = 1 + data[1] % 16;
    if (size < 2 + count * kPerVariable) return 0;
    KR_SetOption(handle, 12, (control & 1) ? 16 + data[2] % 200 : 0, nullptr);
    env->option_slots[kr::option_slot_index(kr::kOptUserMissing)] = (control >> 1) % 3;
    kr::caller_kind(env) = (control & 8) ? 1 : 0;
    env->text_options.line_width = 129 + ((control >> 4) * 37);

    const uint8_t *body = data + 2 + count * kPerVariable;
    t.input_file = kr::fobj_open_memory(env, body, static_cast<int64_t>(data + size - body), "fuzz.dat");
    t.input_format_id = 46;
    kr::mem_general_arena_create(env);
    kr::Variable *last = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *d = data + 2 + i * kPerVariable;
        last = kr::var_list_append(env, last);
        last->type = static_cast<uint16_t>(1 + d[0] % 9);
        last->selected = (d[0] & 0x80) ? 0 : 1;
        last->input_line = static_cast<uint16_t>(d[1] % 4);
        // Columns and widths now and then far past the line width.
        last->input_position = (d[1] & 0x80) ? 1000000u * d[2] : d[2];
        last->input_width = (d[3] & 0x80) ? 4000000000u : d[3] % 64;
        last->print_width = static_cast<int32_t>(d[3] % 64);
        last->implied_decimals = static_cast<uint16_t>(d[4] % 12);
        last->missing_kind[d[4] % 3] = static_cast<uint8_t>(d[5] % 8);
        last->missing_kind[(d[4] + 1) % 3] = static_cast<uint8_t>(d[5] / 32);
        last->missing_value[d[4] % 3] = d[5] % 10;
        if (last->type >= 7) last->date_pattern = g_patterns[d[5] % 3];
        char name[8] = {'v', static_cast<char>('a' + i), 0};
        kr::var_set_name(env, last, name);
    }
    t.text_io.lines_per_case = (control & 4) ? 0 : 1 + data[2] % 5;
    std::vector<unsigned char> record;
    const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
    if (laid >= 0 && laid < (1 << 24)) {
        record.assign(static_cast<size_t>(laid) + 8, 0);
        t.record_buffer = record.data();
        for (int n = 0; n < 100000; ++n) {
            if (kr::guarded(env, -99, [&] { return kr::sch_read_fixed_record(env); }) != 0) break;
            t.records_read += 1;
        }
    }
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
