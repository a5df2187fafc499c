// The Statistica 7+ reader over arbitrary bytes: the dictionary, every case, a save, a restore and
// a second reading; and the rich-text parser over the same bytes. The first byte chooses the
// settings (value-label descriptions joined, an input encoding set). Whatever the bytes, the
// reader must end with a result (a dictionary and cases, or its error), never a crash, a hang or
// a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/packages/sta_read.h"
#include "formats/packages/sta_rtf.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    if (size == 0) return 0;
    const uint8_t settings = data[0];
    ++data;
    --size;

    std::string plain;
    int32_t charset = 0, parts = 0;
    kr::sta_parse_rich_text(reinterpret_cast<const char *>(data), size, plain, &charset, &parts);
    if (plain.size() > size) __builtin_trap();

    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    env->option_slots[kr::option_slot_index(kr::kOptStat7VlabDescription)] = settings & 1;
    if (settings & 2) t.input_encoding_name = const_cast<char *>("UTF-8");
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.sta");
    t.input_format_id = 61;
    std::strcpy(t.input_path, "fuzz.sta");
    kr::mem_general_arena_create(env);
    kr::enc_open_input(env, 0);

    std::vector<unsigned char> record;
    const int dict = kr::guarded(env, -99, [&] { return kr::sta_read_dict(env); });
    if (dict == 0) {
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 100000; ++n) {
                    if (n == 2) kr::sta_save_position(env);
                    if (kr::guarded(env, -99, [&] { return kr::sta_read_record(env); }) != 0) break;
                }
                kr::sta_restore_position(env);
            }
        }
    }
    kr::sta_close_input(env);
    kr::release_transfer(env);
    return 0;
}
