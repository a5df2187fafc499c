/*
 * Answers whether a value counts as user-missing, makes random identifiers and writes delimited
 * records in which kept user-missing values appear as their values. The functions share no state.
 * The record function lifts the missing marks for one call of the delimited writer and then puts
 * them back, using a list owned by its caller.
 */
#include "formats/columnar_markup/ddi_services.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/dictionary.h"
#include "core/value_labels.h"
#include "formats/text/delimited.h"
#include "core/option_slots.h"

namespace kr {

const char *ddi_var_date_pattern(const Variable *variable) {
    return variable->date_pattern != nullptr ? variable->date_pattern : "";
}

int ddi_is_missing_value(Environment *env, const Variable *v, double value) {
    const int32_t policy = opt_user_missing(env);  // 0 all, 1 first, 2 none
    const auto *list = static_cast<const DdiMissingValues *>(v->module_data[0]);
    if (policy == 2 || list == nullptr) return 0;
    // With the list 8, 9 and the value 9, policy 0 answers 1, while policy 1 compares only the 8
    // and answers 0.
    const uint32_t n = policy == 1 ? std::min<uint32_t>(list->count, 1) : list->count;
    for (uint32_t i = 0; i < n; ++i)
        if (list->values[i] == value) return 1;
    return 0;
}

int ddi_make_uuid(char *buffer) {
    // DDI documents and Minitab worksheets only need identifiers that are unique, so a random
    // UUID (RFC 9562 version 4, variant 10) from the kernel's generator serves.
    uint8_t bytes[16];
    size_t have = 0;
    while (have < sizeof bytes) {
        // May deliver fewer bytes than asked, so the loop continues from where the last call
        // stopped.
        const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            buffer[0] = '\0';
            return -1;
        }
        have += static_cast<size_t>(got);
    }
    // For example 0xA7 becomes 0x47 here, and 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    char *out = buffer;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
        *out++ = kHex[bytes[i] >> 4];
        *out++ = kHex[bytes[i] & 0x0F];
    }
    *out = '\0';
    return 0;
}

int32_t ddi_write_delimited_record(Environment *env, DdiUnmarked &unmarked) {
    TransferState &t = env->transfer;
    unmarked.clear();
    for (Variable *v = t.variables; v != nullptr; v = v->next) {
        double value = 0;
        if (v->selected && v->missing_now != kMissingNone &&
            kept_user_missing_value(env, v, t.record_buffer + v->offset, &value)) {
            unmarked.emplace_back(v, v->missing_now);
            v->missing_now = kMissingNone;
        }
    }
    const int32_t rc = txt_write_delimited_record(env);
    // Restores the marks whatever the writer answered, so later users of the record still see
    // these values as missing.
    for (const auto &[v, code] : unmarked) v->missing_now = code;
    return rc;
}

}  // namespace kr
