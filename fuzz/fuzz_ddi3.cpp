// The DDI 3 reader over arbitrary bytes: the input is a document and a data file, split at the
// first "\n@@\n" (the data file, written to a private temporary folder, is f.dat there; a document
// may name any other file of the folder, which then does not exist). The dictionary, the records
// (twice, the second time after a rewind) and the close must end with a result, never a crash, a
// hang or a read outside their buffers, and the input delimiter must come back at close.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/columnar_markup/ddi3_read.h"
#include "formats/text/delimited.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 262144) return 0;
    static int handle = KR_OpenEnvironmentEx(0);
    const kr::fuzz::ScratchFolder scratch("fuzz-ddi3");
    const std::string &folder = scratch.path();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const char delimiter = env->text_options.input_delimiter;

    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const size_t cut = bytes.find("\n@@\n");
    const std::string_view document = bytes.substr(0, cut);
    const std::string_view lines = cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 4);
    const std::string data_path = folder + "/f.dat";
    if (FILE *f = std::fopen(data_path.c_str(), "wb")) {
        std::fwrite(lines.data(), 1, lines.size(), f);
        std::fclose(f);
    }

    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(document.size()), "f.xml");
    t.input_format_id = 66;
    std::snprintf(t.input_path, sizeof t.input_path, "%s/f.xml", folder.c_str());
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::ddi_read_dict(env); }) == 0) {
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.record_buffer_size = laid;
            for (int pass = 0; pass < 2; ++pass) {
                for (int n = 0; n < 100000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::txt_read_delimited_record(env); }) != 0) break;
                if (kr::guarded(env, -99, [&] { return kr::ddi_restore_position(env); }) != 0) break;
            }
        }
    }
    kr::ddi_close_input(env);
    kr::release_transfer(env);
    if (env->text_options.input_delimiter != delimiter) std::abort();
    return 0;
}
