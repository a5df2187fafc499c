// The OSIRIS reader over arbitrary bytes: the input is a dictionary and its data file, split at
// the first "\n@@\n" (the data file, written to a private temporary folder, is the dictionary's
// base name + ".dat"). The dictionary, every record, a rewind and a second reading must end with
// a result, never a crash, a hang or a read outside their buffers.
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
#include "formats/econometric/osiris_read.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    const kr::fuzz::ScratchFolder scratch("fuzz-osiris");
    const std::string &folder = scratch.path();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;

    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const size_t cut = bytes.find("\n@@\n");
    const std::string_view dictionary = bytes.substr(0, cut);
    const std::string_view records = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 4);
    const std::string data_path = folder + "/f.dat";
    if (FILE *f = std::fopen(data_path.c_str(), "wb")) {
        std::fwrite(records.data(), 1, records.size(), f);
        std::fclose(f);
    }

    t.input_file = kr::fobj_open_memory(env, dictionary.data(), static_cast<int64_t>(dictionary.size()), "f.dct");
    t.input_format_id = 36;
    std::snprintf(t.input_path, sizeof t.input_path, "%s/f.dct", folder.c_str());
    kr::mem_general_arena_create(env);
    kr::enc_open_input(env, 0);

    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::osiris_read_dict(env); }) >= 0) {
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            kr::osiris_save_position(env);
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 100000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::osiris_read_record(env); }) != 0) break;
                kr::osiris_restore_position(env);
                if (t.input_file != nullptr) kr::fobj_seek64(t.input_file, 0, SEEK_SET);
            }
        }
    }
    kr::osiris_close_input(env);
    kr::fobj_close(t.input_file);
    t.input_file = nullptr;
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
