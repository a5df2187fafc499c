// The XML Document reader over arbitrary bytes: the first byte chooses how generic documents give
// their values (xml-autosense-doc-type 0-3) and whether strings are measured up to 255 bytes or
// 20; the rest is the document. The dictionary, then every row twice. Whatever the bytes, the
// reader must end with a result, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/columnar_markup/xmldoc_read.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    KR_SetOption(handle, kr::kOptXmlAutosenseDocType, data[0] & 3, nullptr);
    KR_SetOption(handle, kr::kOptMaxStringLength, (data[0] & 4) != 0 ? 20 : 0, nullptr);
    // Validation would read schemas from the disk: it stays off here.
    KR_SetOption(handle, kr::kOptXmlValidateSchema, 0, nullptr);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data + 1, static_cast<int64_t>(size - 1), "fuzz.xml");
    t.input_format_id = 59;
    std::strcpy(t.input_path, "fuzz.xml");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    const int dict = kr::guarded(env, -99, [&] { return kr::xmldoc_read_dict(env); });
    if (dict >= 0) {
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.record_buffer_size = laid;
            for (int pass = 0; pass < 2; ++pass)
                for (int n = 0; n < 1000000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::xmldoc_read_record(env); }) != 0) break;
        }
    }
    kr::xmldoc_close_input(env);
    kr::release_transfer(env);
    return 0;
}
