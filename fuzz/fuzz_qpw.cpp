// The Quattro Pro 9 loader and the SigmaPlot directory over arbitrary bytes in memory. Input
// that begins with the compound-file signature is opened as a compound image and both streams
// are taken from it; any other input is given to both parsers as the stream itself. Whatever the
// bytes, the loaders end with a result or a clean failure, never a crash, a hang or a read
// outside the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "formats/sheets_db/qpw_layout.h"
#include "formats/sheets_db/qpw_read.h"
#include "formats/sheets_db/sigmaplot_read.h"
#include "formats/sheets_db/worksheet_grid_types.h"
#include "korrapin.h"
#include "platform/compound_stream.h"
#include "platform/file_object.h"

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The named stream of a compound image, read whole; false when it cannot be opened.
bool compound_stream(const uint8_t *data, size_t size, const char *name, std::vector<uint8_t> &out) {
    void *copy = std::malloc(size);
    if (copy == nullptr) return false;
    std::memcpy(copy, data, size);
    int32_t flag = 0, code = 0;
    kr::FileObject *f = kr::fobj_open_compound_ex(copy, static_cast<int64_t>(size), nullptr, nullptr, name, 1,
                                                  &flag, 0, &code);
    if (f == nullptr) return false;
    uint8_t block[4096];
    int32_t n;
    while ((n = kr::fobj_read(f, block, sizeof block)) > 0 && out.size() < (size_t{1} << 24))
        out.insert(out.end(), block, block + n);
    kr::fobj_open_compound_ex(nullptr, 0, f, nullptr, nullptr, 0, nullptr, kr::kCompoundReleaseRoot, nullptr);
    return true;
}

void directory(const uint8_t *data, size_t size) {
    kr::FileObject *f = kr::fobj_open_memory(nullptr, data, static_cast<int64_t>(size), "fuzz.jnb");
    if (f == nullptr) return;
    kr::JnbState s;
    kr::jnb_read_directory(f, s);
    kr::fobj_close(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    const bool compound = size >= 8 && std::memcmp(data, kSignature, 8) == 0;
    std::vector<uint8_t> qpw, jnb;
    if (compound) {
        if (compound_stream(data, size, kr::kQpwStreamName, qpw)) {
            kr::WorksheetGrid grid;
            kr::guarded(env, -1, [&] { return kr::qpw_load_stream(env, qpw.data(), qpw.size(), grid); });
        }
        if (compound_stream(data, size, kr::kJnbDirectoryStream, jnb)) directory(jnb.data(), jnb.size());
        return 0;
    }
    // The grid's own bounds end a load with the out-of-memory error, as under the open's guard.
    kr::WorksheetGrid grid;
    kr::guarded(env, -1, [&] { return kr::qpw_load_stream(env, data, size, grid); });
    directory(data, size);
    return 0;
}
