// Fixed-column text over arbitrary bytes: a layout file (the bytes up to the first NUL) read over
// the prepared variables, then every record of the data behind it, each written again at the
// columns of a layout written for it. The first byte chooses the settings: records without line
// ends, blank rows, the front end's caller kind and a record line for every other field.
// Whatever the bytes, the reader must end with a result, never a crash, a hang or a read outside
// its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/record_layout.h"
#include "formats/sheets_db/fixed_record.h"
#include "formats/text/delimited.h"
#include "formats/text/fixed_text.h"
#include "formats/text/layout_file.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    const uint8_t control = data[0];
    KR_SetOption(handle, 12, (control & 1) ? 16 : 0, nullptr);
    KR_SetOption(handle, kr::kOptAsciiBlankRows, (control >> 1) % 3, nullptr);
    kr::caller_kind(env) = (control & 8) ? 1 : 0;
    env->text_options.max_columns = 8;

    const uint8_t *layout = data + 1;
    const uint8_t *end = data + size;
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(layout, 0, static_cast<size_t>(end - layout)));
    const uint8_t *body = nul != nullptr ? nul + 1 : end;
    const size_t layout_size = static_cast<size_t>((nul != nullptr ? nul : end) - layout);

    t.input_file = kr::fobj_open_memory(env, body, static_cast<int64_t>(end - body), "fuzz.dat");
    t.input_format_id = 19;
    std::strcpy(t.input_path, "fuzz.dat");
    kr::mem_general_arena_create(env);

    std::vector<unsigned char> record;
    std::vector<char> layout_copy(layout, layout + layout_size);
    layout_copy.push_back('\0');
    int dict = -1;
    if (kr::txt_open_reader(env) != nullptr) {
        std::FILE *f = fmemopen(layout_copy.data(), layout_size > 0 ? layout_size : 1, "rb");
        if (f != nullptr) {
            dict = kr::guarded(env, -99, [&] { return kr::layout_read(env, f); });
            std::fclose(f);
        }
        t.text_io.stream.reset();
        kr::fobj_seek64(t.input_file, 0, SEEK_SET);
    }
    if (dict == 0) {
        int i = 0;
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next, ++i) {
            v->selected = 1;
            if ((control & 16) && (i & 1)) v->input_line = static_cast<uint16_t>(i % 4);
        }
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid >= 0 && laid < (1 << 26)) {
            record.assign(static_cast<size_t>(laid) + 8, 0);
            t.record_buffer = record.data();
            t.output_file = kr::fobj_open_memory_file(env);
            t.output_format_id = 19;
            kr::fixed_set_widths(env);
            if (std::FILE *out = std::fopen("/dev/null", "wb")) {
                kr::layout_write(env, out, "fuzz", 19);
                std::fclose(out);
            }
            for (int n = 0; n < 20000; ++n) {
                if (kr::guarded(env, -99, [&] { return kr::txt_read_fixed_record(env); }) != 0) break;
                kr::guarded(env, -99, [&] { return kr::txt_write_fixed_record(env); });
            }
        }
    }
    kr::fixed_close_input(env);
    kr::release_transfer(env);
    return 0;
}
