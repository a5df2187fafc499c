// The Excel 2007 reader's XML scanner against the XML library's text reader, over the same bytes
// (a sheet or string-table part). A part the scanner reads must give the library's events (texts
// joined between other events) and one it refuses must be refused by the library too; a part it
// leaves to the library is not compared. Read block by block, in small blocks and reads that the
// first two bytes choose, the scanner must give what it gives over the part in memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "core/environment.h"
#include "core/errors.h"
#include "formats/sheets_db/xlsx_xml.h"
#include "korrapin.h"
#include "platform/library_binding.h"
#include "tests/support/xml_event_log.h"

namespace {

struct Chunks {
    const uint8_t *data;
    size_t size, at, chunk;
};

int read_chunks(void *context, char *buffer, int length) {
    auto *c = static_cast<Chunks *>(context);
    const size_t n = std::min({c->size - c->at, c->chunk, static_cast<size_t>(std::max(length, 0))});
    std::copy(c->data + c->at, c->data + c->at + n, buffer);
    c->at += n;
    return static_cast<int>(n);
}

[[noreturn]] void differ(const char *what, const std::string &a, const std::string &b) {
    std::fprintf(stderr, "%s\n--- scanner (%zu bytes)\n", what, a.size());
    std::fwrite(a.data(), 1, a.size(), stderr);
    std::fprintf(stderr, "\n--- other (%zu bytes)\n", b.size());
    std::fwrite(b.data(), 1, b.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool loaded = [] {
        const int h = KR_OpenEnvironment();
        kr::Environment *env = kr::env_lookup(h);
        return kr::guarded(env, -1, [&] { return kr::xml_load_library(env); }) == 0;
    }();
    if (!loaded) std::abort();
    const char *text = reinterpret_cast<const char *>(data);

    kr::test::XmlEventLog in_memory;
    const kr::XmlScanResult result = kr::XmlScanner(text, size).run(in_memory);
    in_memory.flush();
    if (result == kr::XmlScanResult::ReadFailed) std::abort();

    Chunks chunks{data, size, 0, size > 1 ? 1 + data[1] % 97u : 1};
    kr::test::XmlEventLog streamed;
    const kr::XmlScanResult streamed_result =
        kr::XmlScanner(read_chunks, &chunks, size > 0 ? 16 + data[0] % 61u : 16).run(streamed);
    streamed.flush();
    if (streamed_result != result) differ("block by block: another result", in_memory.log, streamed.log);
    if (result == kr::XmlScanResult::Done && streamed.log != in_memory.log)
        differ("block by block: other events", in_memory.log, streamed.log);

    if (result == kr::XmlScanResult::NeedsLibrary) return 0;
    kr::test::XmlEventLog library;
    kr::XmlLibraryReader reader = kr::XmlLibraryReader::over_memory(text, size);
    if (reader.get() == nullptr) std::abort();
    const bool read = reader.run(library);
    library.flush();
    if (result == kr::XmlScanResult::Done && !read) differ("the library refuses", in_memory.log, library.log);
    if (result == kr::XmlScanResult::Malformed && read) differ("the library reads", in_memory.log, library.log);
    if (read && library.log != in_memory.log) differ("other events", in_memory.log, library.log);
    return 0;
}
