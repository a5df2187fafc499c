// The style-sheet reader of the Excel 97 writer over arbitrary bytes, as a plain record stream or
// a compound file: the globals and sheet head cut out of the stream, the keyword rows and the
// style table, and every style looked up. Whatever the bytes, the reader must end with a style
// sheet or a clear error, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "formats/sheets_db/xls_style.h"
#include "korrapin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::mem_general_arena_create(env);
    std::unique_ptr<kr::StyleSheet> style;
    const int opened = kr::guarded(env, -99, [&] { return kr::xls_style_open_memory(env, data, size, "fuzz.xls", style); });
    if (opened == 0 && style != nullptr) {
        for (int section = 0; section < kr::kStyleSections; ++section)
            for (int type = 0; type < kr::kStyleCellTypes; ++type) {
                kr::guarded(env, -99, [&] {
                    kr::xls_style_add_text(env, *style, 0, "name", section, type);
                    return static_cast<int>(kr::xls_style_cell_style(env, *style, section, type).column);
                });
                (void)kr::xls_style_column_width(*style, type);
            }
    }
    style.reset();
    kr::release_transfer(env);
    return 0;
}
