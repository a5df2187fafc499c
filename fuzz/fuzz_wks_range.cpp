// Range texts over the worksheet settings: before any input is open (kept for the open) and
// against a two-page workbook with named ranges held in memory, followed by the dictionary and
// the records of whatever the text chose. Whatever the text, the settings answer 0 or -1 and
// the reading ends with a result, never a crash or a read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/sheets_db/sheet_refs.h"
#include "formats/sheets_db/wks_settings.h"
#include "formats/sheets_db/worksheet_reader.h"
#include "korrapin.h"
#include "tests/support/biff_builder.h"

namespace {

// Builds the workbook on the first call and returns the same bytes afterwards. They live until the
// process ends, so a source may point into them without owning them.
const std::vector<uint8_t> &workbook() {
    static const std::vector<uint8_t> bytes = [] {
        using kr::test::BiffBuilder;
        BiffBuilder globals(8), a(8), b(8);
        globals.externsheet({0, 1}).name_area3d("DATA", 0, 2, 7, 0, 2).name_area3d("Small", 1, 0, 1, 0, 1);
        // The first page has a title in row 0, an empty row 1, names in row 2 and data in rows 3
        // to 8, where row 3 holds 3, "t" and 1.5.
        a.label(0, 0, "Title").label(2, 0, "id").label(2, 1, "name").label(2, 2, "v");
        for (uint16_t r = 3; r < 9; ++r) a.number(r, 0, r).label(r, 1, "t").number(r, 2, r * 0.5);
        b.label(0, 0, "x").label(0, 1, "y").number(1, 0, 7).number(1, 1, 8);
        return kr::test::build_workbook(8, globals, {{"My Data", a}, {"Other", b}});
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One environment serves every input, so whatever a run sets in it outlives the call unless it
    // is reset.
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    // The input has no terminator of its own, so strnlen stops at the first NUL or at size. Bytes
    // behind a NUL leave the text alone but still count in the choices made from size and the last
    // byte.
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));

    int count = 0;
    int32_t column = 0, row = 0;
    kr::col_from_letters(text.c_str(), &count);
    kr::parse_cell_ref(text.c_str(), &column, &row);

    // The last byte may also be part of the text: "A1" ends in 0x31, which is odd, and is set
    // before the open, "A2" after it.
    const bool before = size > 0 && (data[size - 1] & 1) != 0;
    t.input_format_id = 48;
    std::strcpy(t.input_path, "range.xls");
    kr::mem_general_arena_create(env);
    if (before) {
        kr::wks_set_range_by_name(env, 0, text.c_str(), 0);
        kr::wks_set_page_by_name(env, text.c_str());
    }
    kr::WorksheetSource source;
    source.data = workbook().data();
    source.size = static_cast<int64_t>(workbook().size());
    std::vector<unsigned char> record;
    if (kr::guarded(env, -99, [&] { return kr::wks_open_source(env, source); }) == 0) {
        t.input_is_worksheet = 1;
        env->worksheet_read_mode = (size & 2) ? 0 : 2;  // the stream or the grid
        t.worksheet_settings.read_from_bottom = (size & 4) ? 50 : 0;
        if (!before) {
            kr::wks_set_range_by_name(env, 0, text.c_str(), 0);
            kr::wks_set_page_by_name(env, text.c_str());
            // The index runs from -1 to 2: size 4 gives -1 and size 7 gives 2.
            kr::wks_set_range_by_name(env, static_cast<int32_t>(size % 4) - 1, nullptr, 1);
        }
        char buffer[KR_WKS_TEXT_SIZE];
        for (int i = 0; i < 3; ++i) {
            kr::wks_get_range_coord(env, i, buffer);
            kr::wks_get_page_name(env, i, buffer);
        }
        if (kr::guarded(env, -99, [&] { return kr::wks_read_dict(env); }) == 0) {
            const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
            if (laid >= 0 && laid < (1 << 24)) {
                // The 8 extra bytes also keep the buffer non-empty when the layout is 0 bytes
                // long.
                record.assign(static_cast<size_t>(laid) + 8, 0);
                t.record_buffer = record.data();
                t.record_buffer_size = laid;
                for (int n = 0; n < 70000; ++n)
                    if (kr::guarded(env, -99, [&] { return kr::wks_read_record(env); }) != 0) break;
            }
        }
    }
    kr::guarded(env, -99, [&] { return kr::wks_close_input(env); });
    // The buffer belongs to the local vector, while the environment lives on, so the pointer must
    // not outlast this call.
    t.record_buffer = nullptr;
    kr::release_transfer(env);
    return 0;
}
