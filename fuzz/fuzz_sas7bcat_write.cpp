// The SAS format catalog writer over label sets made from arbitrary bytes: whatever it writes must
// read back through the catalog reader with the same formats, values and labels, in the
// catalog's order (texts by their bytes; numbers with lettered missing values first).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "formats/sas/sas7bcat_read.h"
#include "formats/sas/sas7bcat_write.h"
#include "fuzz/fuzz_bytes.h"
#include "korrapin.h"

namespace {

// The double braces at its use fill the ByteReader base as an aggregate, so this type must gain no
// constructor or private member.
struct Input : kr::fuzz::ByteReader {
    std::string bytes(size_t k) { return copy(k, 'z'); }
};

// Gives the form in which a text value is expected back: trailing blanks are gone, and a text of
// blanks alone becomes empty.
std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One environment serves every run of the process. Each run creates the general arena on it
    // and ends with release_transfer, so a new early return between the two must release as well.
    static int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    kr::mem_general_arena_create(env);
    Input in{{data, size}};
    const bool w64 = (in.byte() & 1) != 0;
    // The labels keep raw pointers into these strings. A deque leaves its elements in place as it
    // grows; in a vector, a short string would move together with its characters and leave the
    // pointers dangling.
    std::deque<std::string> texts;
    std::deque<std::vector<kr::ValueLabel>> arrays;
    std::vector<kr::CatalogFormatEntry> entries;
    for (int f = 0; !in.done() && f < 200; ++f) {
        const uint8_t head = in.byte();
        kr::CatalogFormatEntry e;
        e.string = (head & 1) != 0;
        // The running number keeps names distinct within a catalog, which the lookup by name below
        // depends on. A head byte of 7 for the first format gives $S0_WITH_A_LONG_NAME with two
        // labels, since 1 + (7 >> 2) % 40 is 2.
        e.name = (e.string ? "$S" : "N") + std::to_string(f);
        if (head & 2) e.name += "_WITH_A_LONG_NAME";
        std::vector<kr::ValueLabel> &labels = arrays.emplace_back();
        const int count = 1 + (head >> 2) % 40;
        for (int i = 0; i < count && !in.done(); ++i) {
            kr::ValueLabel l{};
            const uint8_t kind = in.byte();
            if (e.string) {
                std::string &v = texts.emplace_back(in.bytes(kind % 20));
                l.value_text = v.data();
                l.value_length = static_cast<int32_t>(v.size());
            } else if (kind % 5 == 0) {
                // Codes run from 2 to 27, one for each letter: kind 0 gives 2 for A, and kind 25
                // gives 27 for Z.
                l.missing_code = 2 + kind % 26;
            } else {
                uint64_t bits = 0;
                for (int k = 0; k < 8; ++k) bits = bits << 8 | in.byte();
                double v = 0;
                std::memcpy(&v, &bits, 8);
                // Infinities and NaN give way to a small whole number. A NaN would break both the
                // ordering used for sorting and the equality test after reading back.
                l.value = std::isfinite(v) ? v : static_cast<double>(kind);
            }
            const uint8_t length = in.byte();
            // Labels are 0 to 254 bytes long, or 4060 when the length byte is 255, so that long
            // labels are reached too.
            std::string &label = texts.emplace_back(in.bytes(length == 255 ? 4060 : length));
            l.label = label.data();
            l.label_length = static_cast<int32_t>(label.size());
            labels.push_back(l);
        }
        // The list stays empty when the input ends right after the head byte; such a format is not
        // handed to the encoder.
        if (labels.empty()) continue;
        // Addresses are taken only now that the array is complete, because push_back may move its
        // elements.
        for (const kr::ValueLabel &l : labels) e.labels.push_back(&l);
        entries.push_back(std::move(e));
    }
    std::string file;
    // Expectations come from a copy made before encoding, so changes to the lists in entries
    // cannot affect them. The ValueLabel objects themselves are shared through the pointers.
    const std::vector<kr::CatalogFormatEntry> sent = entries;
    const int32_t code = kr::guarded(env, -99, [&] {
        return kr::sascat_encode_catalog(env, entries, w64, "fuzz", 0x1234, &file);
    });
    // A nonzero code is accepted as a refusal and ends the run without any comparison.
    if (code == 0) {
        std::unique_ptr<kr::SasCatalog> cat;
        if (kr::sascat_read_catalog_bytes(env, reinterpret_cast<const unsigned char *>(file.data()), file.size(), &cat,
                                          nullptr) != 0 ||
            kr::sascat_entry_count(cat.get()) != static_cast<int32_t>(sent.size()))
            __builtin_trap();
        // Taken by value because its label list is sorted in place below. The sort is stable, so
        // duplicate values keep their input order and must come back in that order.
        for (kr::CatalogFormatEntry e : sent) {
            // The order the catalog keeps.
            if (e.string)
                std::stable_sort(e.labels.begin(), e.labels.end(), [](const kr::ValueLabel *a, const kr::ValueLabel *b) {
                    return std::string(a->value_text, static_cast<size_t>(a->value_length)) <
                           std::string(b->value_text, static_cast<size_t>(b->value_length));
                });
            else
                std::stable_sort(e.labels.begin(), e.labels.end(), [](const kr::ValueLabel *a, const kr::ValueLabel *b) {
                    if ((a->missing_code != 0) != (b->missing_code != 0)) return a->missing_code != 0;
                    if (a->missing_code != 0) return a->missing_code < b->missing_code;
                    return a->value < b->value;
                });
            int32_t index = 0, n = 0;
            // The index found here feeds the count and the fetch, so the order of these conditions
            // matters.
            if (kr::sascat_find_format(env, cat.get(), e.name.c_str(), nullptr, &index, nullptr) != 0 ||
                kr::sascat_count_items(cat.get(), index, kr::kSelectOneToOne, &n) != 0 ||
                n != static_cast<int32_t>(e.labels.size()))
                __builtin_trap();
            std::vector<kr::CatalogItemRecord> r(static_cast<size_t>(n));
            if (kr::sascat_read_items(cat.get(), index, kr::kSelectOneToOne, n, r.data()) != 0) __builtin_trap();
            for (int32_t i = 0; i < n; ++i) {
                const kr::ValueLabel *l = e.labels[static_cast<size_t>(i)];
                const kr::CatalogItemRecord &x = r[static_cast<size_t>(i)];
                uint16_t length = 0;
                // A label record is a two-byte length followed by the text; memcpy avoids relying
                // on its alignment.
                std::memcpy(&length, x.label, 2);
                if (std::string(reinterpret_cast<const char *>(x.label) + 2, length) !=
                    std::string(l->label, static_cast<size_t>(l->label_length)))
                    __builtin_trap();
                if (e.string) {
                    if (std::string(reinterpret_cast<const char *>(x.start), static_cast<size_t>(x.start_length)) !=
                        trimmed(std::string(l->value_text, static_cast<size_t>(l->value_length))))
                        __builtin_trap();
                } else if (l->missing_code != 0) {
                    // The third byte of the stored value must be the letter itself: code 4 must
                    // show C.
                    if (x.start[2] != 'A' + l->missing_code - 2) __builtin_trap();
                } else if (kr::sascat_decode_bytes(x.start) != l->value) {
                    __builtin_trap();
                }
            }
        }
        kr::sascat_close(&cat);
    }
    kr::release_transfer(env);
    return 0;
}
