// The SAS format catalog reader over arbitrary bytes: loading, then for every entry the lookup by
// its name, both counts and the fetches under both selectors, with every record's number decoded
// and its label read. Whatever the bytes, each step must end with a code, never a crash, a hang or
// a read outside the catalog.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "formats/sas/sas7bcat_read.h"
#include "korrapin.h"

namespace {

volatile double g_sink = 0;
void sink(double v) { g_sink = g_sink + v; }
void status(const char *text, int32_t) { sink(static_cast<double>(std::strlen(text))); }

void query(kr::Environment *env, kr::SasCatalog *cat) {
    const int32_t n = kr::sascat_entry_count(cat);
    for (int32_t i = 1; i <= n && i <= 2000; ++i) {
        const kr::CatalogEntry &e = cat->entries[static_cast<size_t>(i)];
        std::string name = e.header.kind == 11 ? "$" : "";
        name.append(e.item.name, e.item.name_length);
        kr::CatalogEntryInfo info;
        int32_t index = 0;
        kr::sascat_find_format(env, cat, name.c_str(), &info, &index, nullptr);
        for (uint8_t selector : {kr::kSelectAll, kr::kSelectOneToOne}) {
            int32_t count = 0;
            kr::sascat_count_items(cat, i, selector, &count);
            if (count < 1 || count > 100000) continue;
            std::vector<kr::CatalogItemRecord> records(static_cast<size_t>(count));
            // Both selectors into the same capacity: the fetch must never pass it.
            for (uint8_t fetch : {kr::kSelectAll, kr::kSelectOneToOne}) {
                kr::sascat_read_items(cat, i, fetch, count, records.data());
                for (const kr::CatalogItemRecord &r : records) {
                    if (r.start != nullptr && r.kind_bit == 1) sink(kr::sascat_decode_bytes(r.start));
                    if (r.start != nullptr) for (int32_t k = 0; k < r.start_length; ++k) sink(r.start[k]);
                    if (r.end != nullptr) for (int32_t k = 0; k < r.end_length; ++k) sink(r.end[k]);
                    if (r.label != nullptr) {
                        uint16_t length = 0;
                        std::memcpy(&length, r.label, 2);
                        for (uint16_t k = 0; k < length; ++k) sink(r.label[2 + k]);
                    }
                }
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::mem_general_arena_create(env);
    std::unique_ptr<kr::SasCatalog> cat;
    kr::guarded(env, -99, [&] {
        const int32_t code = kr::sascat_read_catalog_bytes(env, data, size, &cat, status);
        if (code == 0) query(env, cat.get());
        return code;
    });
    kr::sascat_close(&cat);
    kr::release_transfer(env);
    return 0;
}
