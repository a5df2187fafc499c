// Small text services the schema, Mplus and BayesiaLab writers share: the texts of the
// dictionary as they may stand in a line of statement text, the value-label sets as a writer
// sees them, and a path as a statement names it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dictionary.h"
#include "core/environment.h"

namespace kr {

// A variable's label, a value label's text, a variable's name (empty when none).
std::string sch_label_of(const Variable *v);
std::string sch_label_text(const ValueLabel &l);
std::string sch_name_of(const Variable *v);

// Control characters (CR and LF among them) become blanks: no text can end its line.
std::string sch_clean(std::string_view text);
// The text cut to at most max bytes, before a UTF-8 character the cut would split.
std::string sch_cut(std::string_view text, size_t max);
// A path as a statement names it: in quotes when it holds a blank (apostrophes when it holds a
// double quote).
std::string sch_path_text(Environment *env, const std::string &path);

// The value-label sets of the selected variables, as a writer hands them out: each labelled
// variable belongs to one set, written under one tag by its first selected member. With
// label sets kept the members of a chain (label_sharers) share one set, named after the set;
// otherwise, and for a variable without a set name, each variable is a set of its own, named
// after the variable. Tags are made unique, and hold no blank, control character or "//".
struct LabelSets {
    struct Set {
        const Variable *writer;  // the member that writes it
        std::string tag;
    };
    std::vector<Set> sets;
    std::unordered_map<const Variable *, size_t> set_of;  // member -> index in sets

    // Builds the sets of the selected variables for which has_labels answers true.
    template <class Pred>
    void build(Environment *env, bool keep_sets, Pred has_labels);
    // The set of v, or null when v is in none.
    const Set *find(const Variable *v) const {
        auto it = set_of.find(v);
        return it == set_of.end() ? nullptr : &sets[it->second];
    }

private:
    void build_impl(Environment *env, bool keep_sets, const std::vector<const Variable *> &members);
};

template <class Pred>
void LabelSets::build(Environment *env, bool keep_sets, Pred has_labels) {
    std::vector<const Variable *> members;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->selected && has_labels(v)) members.push_back(v);
    build_impl(env, keep_sets, members);
}

}  // namespace kr
