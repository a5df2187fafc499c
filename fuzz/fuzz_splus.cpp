// The S-PLUS object reader over arbitrary bytes: the header, the object tree and the dataset
// builders, then up to 1,000 records, twice. Whatever the bytes, the reader must end with a
// result, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/matlab_r/splus_read.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    // The last byte chooses factors as codes or as texts.
    env->option_slots[kr::option_slot_index(kr::kOptFactorAsString)] = size > 0 && (data[size - 1] & 1) != 0;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.sdd");
    t.input_format_id = 17;
    std::strcpy(t.input_path, "fuzz.sdd");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::splus_read_dict(env); }) == 0) {
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 24)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 1000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::splus_read_record(env); }) != 0) break;
                kr::splus_restore_position(env);
            }
            t.record_buffer = nullptr;
        }
    }
    kr::splus_close_input(env);
    kr::release_transfer(env);
    return 0;
}
