// The Gauss reader over arbitrary bytes. Input that holds "\n@@\n" is a version 89 pair: the bytes
// before it are the ".dht" (written to a private temporary folder beside the data's path), the
// bytes after it the ".dat"; any other input is a single-file data set with no ".dht" beside it.
// The dictionary, every row, a rewind and a second reading must end with a result, never a crash,
// a hang or a read outside their buffers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/econometric/gauss_read.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    const kr::fuzz::ScratchFolder scratch("fuzz-gauss");
    const std::string &folder = scratch.path();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;

    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const size_t cut = bytes.find("\n@@\n");
    const std::string dht_path = folder + "/f.dht";
    std::string_view dat = bytes;
    if (cut != std::string_view::npos) {
        if (FILE *f = std::fopen(dht_path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, cut, f);
            std::fclose(f);
        }
        dat = bytes.substr(cut + 4);
    } else {
        std::remove(dht_path.c_str());
    }

    t.input_file = kr::fobj_open_memory(env, dat.data(), static_cast<int64_t>(dat.size()), "f.dat");
    t.input_format_id = 9;
    std::snprintf(t.input_path, sizeof t.input_path, "%s/f.dat", folder.c_str());
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::gauss_read_dict(env); }) == 0) {
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            const int64_t start = kr::fobj_tell64(t.input_file);
            kr::gauss_save_position(env);
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 100000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::gauss_read_record(env); }) != 0) break;
                kr::gauss_restore_position(env);
                kr::fobj_seek64(t.input_file, start, SEEK_SET);
            }
        }
    }
    kr::gauss_close_input(env);
    kr::fobj_close(t.input_file);
    t.input_file = nullptr;
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
