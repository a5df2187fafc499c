// The CPORT reader over arbitrary bytes, plain and run-length coded: the library scan, then for
// each dataset its dictionary, every observation, a restore and the observations again, and for
// each catalog its entry index and every format's ranges and labels. Whatever the bytes, the
// reader must end with a result, never a crash, a hang or a read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/record_layout.h"
#include "formats/registry.h"
#include "formats/sas_library/cport_catalog.h"
#include "formats/sas_library/cport_read.h"
#include "formats/sas_library/cport_state.h"
#include "korrapin.h"
#include "platform/file_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::TransferState &t = env->transfer;
    t.input_file = kr::fobj_open_memory(env, data, static_cast<int64_t>(size), "fuzz.stc");
    t.input_format_id = 49;
    std::strcpy(t.input_path, "fuzz.stc");
    kr::mem_general_arena_create(env);

    kr::guarded(env, -99, [&] { return kr::cport_open_input(env); });
    std::vector<unsigned char> record;
    const int datasets = kr::cport_member_count(env, kr::kCportDatasets);
    for (int m = 0; m < datasets && m < 4; ++m) {
        if (kr::cport_set_first_member(env, m, kr::kCportDatasets) != 0) break;
        if (kr::guarded(env, -99, [&] { return kr::cport_read_dict(env); }) != 0) continue;
        for (kr::Variable *v = t.variables; v != nullptr; v = v->next) v->selected = 1;
        const int32_t laid = kr::guarded(env, -1, [&] { return kr::lay_out_record(env); });
        if (laid < 0 || laid >= (1 << 26)) continue;
        record.assign(static_cast<size_t>(laid) + 8, 0);
        t.record_buffer = record.data();
        for (int pass = 0; pass < 2; ++pass) {
            for (int n = 0; n < 100000; ++n)
                if (kr::guarded(env, -99, [&] { return kr::cport_read_record(env); }) != 0) break;
            kr::cport_restore_position(env);
        }
        t.record_buffer = nullptr;
    }
    const int catalogs = kr::cport_member_count(env, kr::kCportCatalogs);
    for (int c = 0; c < catalogs && c < 4; ++c) {
        if (kr::cport_set_first_member(env, c, kr::kCportCatalogs) != 0) break;
        if (kr::guarded(env, -99, [&] { return kr::cport_open_catalog(env); }) != 0) continue;
        kr::CportState *s = kr::cport_state(env);
        const std::vector<kr::CportCatalogEntry> entries = s->entries;
        for (const kr::CportCatalogEntry &listed : entries) {
            kr::CportCatalogEntry *e = nullptr;
            if (kr::cport_find_entry(env, listed.name, &e) != 0) continue;
            std::vector<kr::CportRange> ranges(static_cast<size_t>(e->ranges));
            std::vector<kr::CportLabel> labels(static_cast<size_t>(e->labels));
            kr::cport_seek_stream(env, e->data_position);
            int32_t special = 0;
            kr::guarded(env, -99, [&] { return kr::cport_read_format(env, e, ranges.data(), labels.data(), &special); });
        }
    }
    kr::cport_release_catalog(env);
    kr::cport_close_input(env);
    kr::release_transfer(env);
    return 0;
}
