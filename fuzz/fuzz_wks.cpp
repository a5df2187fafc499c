// The Lotus 1-2-3 and Quattro readers over arbitrary bytes: the worksheet file (recognition, the
// Quattro copy regrouped by row), the grid or the stream, the dictionary and every record, and a
// second reading from the restored position. The first byte picks the dialect of a header put in
// front of the rest (WK1, WQ1, WK3, Quattro Pro for Windows) or, from 4 on, none; odd sizes read
// in streaming mode. Whatever the bytes, the reader must end with a result or a clear error,
// never a crash, a hang or a read outside its buffers.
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
    if (size < 1) return 0;
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    static const uint8_t heads[4][6] = {{0, 0, 2, 0, 0x04, 0x04},
                                        {0, 0, 2, 0, 0x20, 0x51},
                                        {0, 0, 26, 0, 0x00, 0x10},
                                        {0, 0, 2, 0, 0x01, 0x10}};
    std::vector<uint8_t> bytes;
    const uint8_t pick = data[0];
    if (pick < 4) bytes.assign(heads[pick], heads[pick] + 6);
    bytes.insert(bytes.end(), data + 1, data + size);
    t.input_format_id = pick == 1 || pick == 3 ? 11 : 0;
    std::strcpy(t.input_path, "fuzz.wk1");
    kr::mem_general_arena_create(env);

    kr::WorksheetSource source;
    source.data = bytes.data();
    source.size = static_cast<int64_t>(bytes.size());
    source.name = "fuzz.wk1";
    std::vector<unsigned char> record;
    const int opened = kr::guarded(env, -99, [&] { return kr::wks_open_source(env, source); });
    if (opened == 0) {
        t.input_is_worksheet = 1;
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
