#include "formats/columnar_markup/column_names.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/messages.h"

namespace kr {

namespace {

// The length of at most limit bytes of name that ends on a UTF-8 character boundary.
size_t fit_at_boundary(std::string_view name, size_t limit) {
    if (name.size() <= limit) return name.size();
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

void make_column_names_distinct(Environment *env) {
    std::unordered_set<std::string> taken;
    bool repeated = false;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->selected) repeated |= !taken.emplace(v->name, strnlen(v->name, kVarNameMax)).second;
    if (!repeated) return;

    std::unordered_set<std::string> given;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next) {
        if (!v->selected) continue;
        const std::string_view name(v->name, strnlen(v->name, kVarNameMax));
        if (given.emplace(name).second) continue;
        // Counters are tried in order; the tries give ever new names and the taken ones are
        // finitely many, so one is free before long.
        std::string candidate;
        for (unsigned long long k = 0;; ++k) {
            char digits[24];
            const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, k);
            (void)ec;
            const size_t suffix = static_cast<size_t>(end - digits);
            candidate.assign(name.substr(0, fit_at_boundary(name, kVarNameMax - suffix)));
            candidate.append(digits, suffix);
            if (!taken.contains(candidate)) break;
        }
        send_message(env, kMsgWarnings, "%sThe column name [%s] is used by an earlier column; this column is named [%s].",
                     "Warning:", static_cast<const char *>(v->name), candidate.c_str());
        std::memcpy(v->name, candidate.data(), candidate.size());
        v->name[candidate.size()] = '\0';
        taken.insert(candidate);
        given.insert(std::move(candidate));
    }
}

}  // namespace kr
