// The Excel BIFF2-BIFF8 reader over arbitrary bytes, as a plain stream and wrapped in a compound
// file (when the bytes are one already, they are read as such): the worksheet file, the grid,
// the dictionary (from the grid or from the stream), every record and a second reading from the
// restored position. Whatever the
// bytes, the reader must end with a result or a clear error, never a crash, a hang or a read
// outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/sheets_db/worksheet_reader.h"
#include "korrapin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_format_id = 48;
    std::strcpy(t.input_path, "fuzz.xls");
    kr::mem_general_arena_create(env);

    kr::WorksheetSource source;
    source.data = data;
    source.size = static_cast<int64_t>(size);
    source.name = "fuzz.xls";
    std::vector<unsigned char> record;
    const int opened = kr::guarded(env, -99, [&] { return kr::wks_open_source(env, source); });
    if (opened == 0) {
        t.input_is_worksheet = 1;
        // Odd sizes read in streaming mode (read mode 0), even ones from the grid.
        env->worksheet_read_mode = (size & 1) ? 0 : 2;
        const int dict = kr::guarded(env, -99, [&] { return kr::wks_read_dict(env); });
        if (dict == 0) {
            const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
            if (laid >= 0 && laid < (1 << 26)) {
                record.assign(static_cast<size_t>(laid) + 8, 0);
                t.record_buffer = record.data();
                t.record_buffer_size = laid;
                kr::wks_save_position(env);
                for (int pass = 0; pass < 2; ++pass) {
                    for (int n = 0; n < 200000; ++n)
                        if (kr::guarded(env, -99, [&] { return kr::wks_read_record(env); }) != 0) break;
                    if (kr::guarded(env, -99, [&] { return kr::wks_restore_position(env); }) != 0) break;
                }
            }
        }
    }
    kr::guarded(env, -99, [&] { return kr::wks_close_input(env); });
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
