// Text services of the schema, Mplus and BayesiaLab writers (see schema_text.h).
#include "formats/text/schema/schema_text.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "formats/text/programs/program_writer.h"

namespace kr {

namespace {

// The reader takes a set's name up to 255 bytes.
constexpr size_t kTagMax = 255;

}  // namespace

std::string sch_label_of(const Variable *v) {
    if (v->label == nullptr) return {};
    return std::string(v->label, strnlen(v->label, v->label_length != 0 ? v->label_length : 65535));
}

std::string sch_label_text(const ValueLabel &l) {
    if (l.label == nullptr || l.label_length <= 0) return {};
    return std::string(l.label, strnlen(l.label, static_cast<size_t>(l.label_length)));
}

std::string sch_name_of(const Variable *v) { return std::string(v->name, strnlen(v->name, v->name_length)); }

std::string sch_clean(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

std::string sch_cut(std::string_view text, size_t max) {
    if (text.size() <= max) return std::string(text);
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return std::string(text.substr(0, n));
}

std::string sch_path_text(Environment *env, const std::string &path) {
    // Two slashes in a row would start a comment of the schema; a path means the same without.
    std::string text;
    for (char c : sch_clean(prog_path_text(env, path)))
        if (c != '/' || text.empty() || text.back() != '/') text.push_back(c);
    if (text.find(' ') == std::string::npos) return text;
    const char quote = text.find('"') == std::string::npos ? '"' : '\'';
    return std::string(1, quote) + text + std::string(1, quote);
}

void LabelSets::build_impl(Environment *env, bool keep_sets, const std::vector<const Variable *> &members) {
    (void)env;
    // The chain's first variable is the one no other variable points to.
    std::unordered_map<const Variable *, const Variable *> previous;
    if (keep_sets)
        for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next)
            if (v->label_sharers != nullptr && v->label_sharers != v) previous.emplace(v->label_sharers, v);
    auto head_of = [&](const Variable *v) {
        // A chain is never longer than the list; a loop in it stops there.
        for (size_t steps = 0; steps <= previous.size(); ++steps) {
            auto it = previous.find(v);
            if (it == previous.end()) break;
            v = it->second;
        }
        return v;
    };
    std::unordered_set<std::string> taken;
    auto unique_tag = [&](std::string tag) {
        for (char &c : tag)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) c = '_';
        for (size_t i = 1; i < tag.size(); ++i)
            if (tag[i] == '/' && tag[i - 1] == '/') tag[i] = '_';
        tag = sch_cut(tag, kTagMax - 8);
        if (tag.empty()) tag = "_";
        std::string fresh = tag;
        for (int n = 2; taken.count(fresh) != 0; ++n) fresh = tag + "_" + std::to_string(n);
        taken.insert(fresh);
        return fresh;
    };
    // (chain head, string or not) -> set: one set never serves a string and a number.
    std::unordered_map<const Variable *, size_t> by_head[2];
    for (const Variable *v : members) {
        const int kind = v->type == kTypeString ? 1 : 0;
        const Variable *head = keep_sets ? head_of(v) : v;
        auto &seen = by_head[kind];
        if (auto it = seen.find(head); it != seen.end()) {
            set_of.emplace(v, it->second);
            continue;
        }
        const bool named = keep_sets && v->label_set_name != nullptr && v->label_set_name[0] != '\0';
        sets.push_back({v, unique_tag(named ? std::string(v->label_set_name) : sch_name_of(v))});
        seen.emplace(head, sets.size() - 1);
        set_of.emplace(v, sets.size() - 1);
    }
}

}  // namespace kr
