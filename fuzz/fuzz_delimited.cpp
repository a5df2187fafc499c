// The delimited text reader over arbitrary bytes: the dictionary scan, every record (twice, the
// second time after restoring the position), and each record written again as delimited text
// into a memory file. The first byte chooses the settings: delimiter detection, the quote, combined
// delimiters, blank rows, extended missing values, labels on the second row and a column range.
// Whatever the bytes, the reader must end with a result, never a crash, a hang or a read outside
// its buffers, and every string it hands out must be valid UTF-8 within its room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/text/delimited.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/transcoder.h"

namespace {

void check_strings(kr::Environment *env) {
    for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (v->type != kr::kTypeString || v->missing_now != 0) continue;
        const char *s = reinterpret_cast<const char *>(env->transfer.record_buffer + v->offset);
        const size_t n = strnlen(s, v->storage_width);
        if (n >= v->storage_width) std::abort();
        if (kr::utf8_fit_bytes(s, static_cast<int32_t>(n)) != static_cast<int32_t>(n)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const uint8_t control = data[0];
    KR_TxtDelimiter(handle, (control & 1) ? 0 : ',');
    KR_TxtQuoteChar(handle, (control & 2) ? '\'' : '"');
    KR_SetOption(handle, kr::kOptCombineDelimiters, (control >> 2) % 3, nullptr);
    KR_SetOption(handle, kr::kOptAsciiBlankRows, (control >> 4) % 3, nullptr);
    KR_SetNaString(handle, 1, (control & 0x40) ? "extended" : "NA");
    KR_SetOption(handle, kr::kOptAsciiVarLabels2ndRow, (control & 0x80) ? 1 : 0, nullptr);
    KR_TxtSetRange(handle, 0, 0, (control & 0x20) ? 2 : 0, 0);
    KR_TxtLookMaxLines(handle, 50);

    t.input_file = kr::fobj_open_memory(env, data + 1, static_cast<int64_t>(size - 1), "fuzz.csv");
    t.input_format_id = 18;
    std::strcpy(t.input_path, "fuzz.csv");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int dict = kr::guarded(env, -99, [&] { return kr::delim_read_dict(env); });
    if (dict == 0) {
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.output_file = kr::fobj_open_memory_file(env);
            t.output_format_id = 18;
            kr::delim_open_output(env);
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 20000; ++n) {
                    if (kr::guarded(env, -99, [&] { return kr::txt_read_delimited_record(env); }) != 0) break;
                    check_strings(env);
                    if (kr::guarded(env, -99, [&] { return kr::txt_write_delimited_record(env); }) == 0)
                        ++t.records_written;
                }
                kr::delim_restore_position(env);
            }
            kr::delim_close_output(env);
        }
    }
    kr::delim_close_input(env);
    kr::release_transfer(env);
    return 0;
}
