// Fuzzes the compound-file reader over bytes in memory: opens the root, walks every storage,
// lists it and reads every stream to its end, in pieces and with seeks; then reads the first
// streams again through compound-stream file objects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/compound_file.h"
#include "platform/compound_stream.h"
#include "platform/file_object.h"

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

    // The same bytes as an image taken over by a file object.
    void *image = std::malloc(size);
    if (image == nullptr) return 0;
    std::memcpy(image, data, size);
    int32_t code = 0;
    kr::FileObject *top_object =
        kr::fobj_open_compound_ex(image, static_cast<int64_t>(size), nullptr, nullptr, nullptr, 1, nullptr, 0, &code);
    if (top_object == nullptr) return 0;
    void *list = nullptr;
    int32_t count = 0;
    if (kr::fobj_list_storage(top_object, &list, 0, &count, nullptr, 0, 0) == 0) {
        for (int32_t i = 0; i < count && i < 4; ++i) {
            char name[96] = {};
            if (kr::fobj_list_storage(top_object, &list, i, &count, name, sizeof name, 0) != 0) continue;
            kr::FileObject *f = kr::fobj_open_compound_ex(nullptr, 0, top_object, nullptr, name, 1, nullptr, 0, &code);
            if (f == nullptr) continue;
            // Reads grow by 7 bytes a step, so the buffer holds the largest one.
            constexpr int kSteps = 64;
            unsigned char buffer[3 + (kSteps - 1) * 7];
            for (int step = 0; step < kSteps && kr::fobj_read(f, buffer, 3 + step * 7) > 0; ++step) {
                kr::fobj_getc(f);
                kr::fobj_seek(f, -2, SEEK_CUR);
            }
            kr::fobj_seek(f, -5, SEEK_END);
            kr::fobj_getc(f);
            kr::fobj_open_compound_ex(nullptr, 0, f, nullptr, nullptr, 0, nullptr, kr::kCompoundReleaseStream, nullptr);
        }
        kr::fobj_list_storage(top_object, &list, 0, nullptr, nullptr, 0, 1);
    }
    kr::fobj_close(top_object);
    return 0;
}
