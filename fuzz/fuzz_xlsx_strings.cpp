// Arbitrary texts (the input cut at each zero byte) through the shared string table, the Excel
// 2007 shared-strings part and the BIFF8 SST records. The part must always parse as XML and give
// back every distinct text, cleaned, in index order; the SST writer must never fail on a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "formats/sheets_db/shared_strings.h"
#include "formats/sheets_db/xlsx_write.h"
#include "korrapin.h"
#include "platform/encoder.h"
#include "platform/file_object.h"
#include "platform/library_binding.h"

namespace {

using ReaderPtr = void *;
using ReaderForMemoryFn = ReaderPtr (*)(const char *, int, const char *, const char *, int);
using ReaderFn = int (*)(ReaderPtr);
using ReaderTextFn = const unsigned char *(*)(ReaderPtr);
using FreeReaderFn = void (*)(ReaderPtr);

template <class Fn>
Fn entry(int slot) {
    return reinterpret_cast<Fn>(kr::g_xml_binding.entries[slot]);
}

int append(void *context, const char *bytes, int length) {
    static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
    return length;
}

// The texts of the <t> elements of the part, or aborts when it is not well-formed.
std::vector<std::string> parse(const std::string &part) {
    constexpr int kNoNetwork = 1 << 11;
    ReaderPtr r = entry<ReaderForMemoryFn>(kr::kXml_xmlReaderForMemory)(part.data(), static_cast<int>(part.size()),
                                                                        nullptr, nullptr, kNoNetwork);
    if (r == nullptr) std::abort();
    std::vector<std::string> texts;
    bool in_t = false;
    int rc;
    while ((rc = entry<ReaderFn>(kr::kXml_xmlTextReaderRead)(r)) == 1) {
        const int type = entry<ReaderFn>(kr::kXml_xmlTextReaderNodeType)(r);
        const unsigned char *name = entry<ReaderTextFn>(kr::kXml_xmlTextReaderConstName)(r);
        if (type == 1 && std::strcmp(reinterpret_cast<const char *>(name), "t") == 0) {
            texts.emplace_back();
            in_t = entry<ReaderFn>(kr::kXml_xmlTextReaderIsEmptyElement)(r) == 0;
        } else if (type == 15) {
            in_t = false;
        } else if (in_t && (type == 3 || type == 14 || type == 13)) {
            texts.back() += reinterpret_cast<const char *>(entry<ReaderTextFn>(kr::kXml_xmlTextReaderConstValue)(r));
        }
    }
    entry<FreeReaderFn>(kr::kXml_xmlFreeTextReader)(r);
    if (rc != 0) std::abort();
    return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int h = KR_OpenEnvironment();
    if (h < 0) return 0;
    kr::Environment *env = kr::env_lookup(h);
    kr::guarded(env, 0, [&] {
        if (kr::mem_general_arena_create(env) != 0 || kr::xml_load_library(env) != 0) return 0;
        env->option_slots[kr::kSlotEncErrorLimit] = -1;  // every bad character substituted
        kr::SharedStringTable *table = kr::sst_create(env);
        const char *text = reinterpret_cast<const char *>(data);
        for (size_t at = 0; at <= size;) {
            const size_t n = strnlen(text + at, size - at);
            // Kinds 0 and the length alike: the BIFF8 form tries 8-bit characters for kind 0.
            kr::sst_add_bytes(table, text + at, n, (n & 1) != 0 ? 0u : static_cast<uint32_t>(n));
            at += n + 1;
        }
        std::string part;
        if (kr::xlsx_write_shared_strings(*table, append, &part) != 0) std::abort();
        const std::vector<std::string> texts = parse(part);
        const int32_t unique = kr::sst_counts(table, nullptr);
        if (texts.size() != static_cast<size_t>(unique)) std::abort();
        std::string clean;
        for (int32_t i = 0; i < unique; ++i) {
            const char *t = kr::sst_entry(table, i, nullptr);
            kr::xlsx_clean_shared_text(t, std::strlen(t), clean);
            if (texts[static_cast<size_t>(i)] != clean) std::abort();
        }
        if (kr::FileObject *out = kr::fobj_open_memory_file(env)) {
            if (kr::sst_write_biff8(table, out) != 0) std::abort();
            kr::fobj_close(out);
        }
        kr::sst_destroy(table);
        return 0;
    });
    KR_CloseEnvironment(h);
    return 0;
}
