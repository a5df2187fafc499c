// The OpenDocument spreadsheet reader over arbitrary bytes. Bytes that begin with the zip
// signature are read as the package itself; any others are content.xml of a package made around
// them, so that the fuzzer works on the XML rather than on zip checksums. The package, the
// dictionary, every record and a second reading from the restored position must end with a
// result or a clear error, never a crash, a hang or a read outside the buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/sheets_db/ods_read.h"
#include "formats/sheets_db/worksheet_reader.h"
#include "korrapin.h"
#include "tests/support/zip_builder.h"

namespace {

// A row repeated a million times is a sound sheet that takes seconds to read whole; the harness
// keeps the repeats it passes on within what a run can afford, so that slow is not taken for hung.
bool repeats_within_reach(const uint8_t *data, size_t size) {
    static constexpr char kKey[] = "rows-repeated=\"";
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (size_t at = text.find(kKey); at != std::string_view::npos; at = text.find(kKey, at + 1)) {
        size_t i = at + sizeof kKey - 1, digits = 0;
        uint64_t n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 12) n = n * 10 + static_cast<uint64_t>(text[i++] - '0'), ++digits;
        if (n > 65536) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!repeats_within_reach(data, size)) return 0;
    static int handle = KR_OpenEnvironment();
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_format_id = 65;
    std::strcpy(t.input_path, "fuzz.ods");
    kr::mem_general_arena_create(env);

    const bool raw = size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0;
    const std::vector<uint8_t> package =
        raw ? std::vector<uint8_t>(data, data + size)
            : kr::test::build_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                   {"content.xml", std::string(reinterpret_cast<const char *>(data), size)}});
    kr::WorksheetSource source;
    source.data = package.data();
    source.size = static_cast<int64_t>(package.size());
    source.name = "fuzz.ods";
    std::vector<unsigned char> record;
    kr::wks_init_input(env);
    const int opened = kr::guarded(env, -99, [&] { return kr::ods_open_source(env, source); });
    if (opened == 0) {
        t.input_is_worksheet = 1;
        KR_SetOptionStrStr(handle, "concatenate-pages", (size & 1) ? "y" : "n", 0);
        KR_SetOptionStrStr(handle, "wks-blank-rows", (size & 2) ? "use" : "stop", 0);
        if (size & 4) KR_SetWksRangeWithName(handle, "DATA");
        const int dict = kr::guarded(env, -99, [&] { return kr::wks_read_dict(env); });
        if (dict == 0) {
            const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
            if (laid >= 0 && laid < (1 << 26)) {
                record.assign(static_cast<size_t>(laid) + 8, 0);
                t.record_buffer = record.data();
                t.record_buffer_size = laid;
                kr::wks_save_position(env);
                for (int pass = 0; pass < 2; ++pass) {
                    for (int n = 0; n < 2000; ++n)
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
