// The Stata frameset reader over arbitrary bytes taken as a zip archive: the member list, then
// each listed member extracted and read as a Stata dataset. Whatever the bytes, the reader must
// end with a result and leave no extraction behind, never crash, hang or read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/spss_stata/dta_read.h"
#include "formats/spss_stata/dtas_read.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.dtas");
    t.input_format_id = 91;
    std::strcpy(t.input_path, "fuzz.dtas");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::dtas_open(env); }) == 0) {
        const int count = kr::dtas_member_count(env);
        char name[129];
        for (int m = 0; m < count && m < 4; ++m) {
            kr::dtas_get_member_name(env, m, name);
            kr::dtas_set_member(env, name);
            if (kr::guarded(env, -99, [&] { return kr::dtas_read_dict(env); }) < 0) continue;
            for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
            const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
            if (laid < 0 || laid >= (1 << 26)) continue;
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            for (int n = 0; n < 100000; ++n)
                if (kr::guarded(env, -99, [&] { return kr::dta_read_record(env); }) != 0) break;
            t.record_buffer = nullptr;
        }
    }
    kr::dtas_close(env);
    kr::release_transfer(env);
    return 0;
}
