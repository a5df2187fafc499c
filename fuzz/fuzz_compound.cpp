// Fuzzes the compound-file reader over bytes in memory: opens the root, walks every storage,
// lists it and reads every stream to its end, in pieces and with seeks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/compound_file.h"

namespace {

void walk(kr::CompoundStorage *storage, int depth) {
    kr::CompoundEntry *entries = nullptr;
    uint32_t count = 0;
    if (kr::cfb_list_storage(storage, &entries, &count) != kr::kCfbOk) return;
    uint8_t buffer[1500];
    for (uint32_t i = 0; i < count; ++i) {
        if (entries[i].type == kr::kCfbEntryStorage && depth < 64) {
            kr::CompoundStorage *child = nullptr;
            if (kr::cfb_open_storage(storage, entries[i].name, &child) == kr::kCfbOk) {
                walk(child, depth + 1);
                kr::cfb_close_storage(child);
            }
            continue;
        }
        kr::CompoundStream *stream = nullptr;
        if (kr::cfb_open_stream(storage, entries[i].name, &stream) != kr::kCfbOk) continue;
        for (;;) {
            uint32_t n = sizeof buffer;
            if (kr::cfb_stream_read(stream, buffer, &n) != kr::kCfbOk) break;
        }
        kr::cfb_stream_seek(stream, -100, 2);
        uint32_t n = 64;
        kr::cfb_stream_read(stream, buffer, &n);
        kr::cfb_stream_seek(stream, 1, 0);
        n = 700;
        kr::cfb_stream_read(stream, buffer, &n);
        kr::cfb_close_stream(stream);
    }
    kr::cfb_free_listing(entries, count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kr::CompoundRoot *root = nullptr;
    if (kr::cfb_open_root_memory(data, size, 0, &root) != kr::kCfbOk) return 0;
    kr::CompoundStorage *top = nullptr;
    if (kr::cfb_root_storage(root, &top) == kr::kCfbOk) walk(top, 0);
    kr::cfb_close_root(&root);
    return 0;
}
