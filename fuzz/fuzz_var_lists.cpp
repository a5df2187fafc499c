// Keep/drop lists, type request lists and name specifications over a fixed dictionary. The first
// byte chooses the run (list mode, reset, the type asked, dk-coninue), the rest is the list. Every
// run must end with every variable either selected or not, with types that stay within 1-9, and
// with an answer of the documented range. Name files are left out: "@" would read from disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/memory.h"
#include "core/option_slots.h"
#include "core/selection.h"
#include "korrapin.h"

namespace {

constexpr struct {
    const char *name;
    uint16_t type;
} kVariables[] = {
    {"a", kr::kTypeDouble}, {"b", kr::kTypeString}, {"c", kr::kTypeDate},   {"v1", kr::kTypeByte},
    {"V2", kr::kTypeTime},  {"v-x", kr::kTypeInt},  {"my var", kr::kTypeDateTime}, {"\xc3\xa9t\xc3\xa9", kr::kTypeFloat},
};
constexpr int kCount = sizeof kVariables / sizeof kVariables[0];

struct Dictionary {
    int handle = KR_OpenEnvironmentEx(0);
    kr::Environment *env = kr::env_lookup(handle);
    Dictionary() {
        kr::mem_general_arena_create(env);
        kr::Variable *last = nullptr;
        for (const auto &d : kVariables) {
            last = kr::var_list_append(env, last);
            kr::var_set_name(env, last, d.name);
        }
    }
    void reset() {
        int i = 0;
        for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next, ++i) {
            v->type = kVariables[i].type;
            v->type_class = kr::var_type_class_of(v->type);
            v->selected = 1;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Dictionary d;
    if (size == 0) return 0;
    d.reset();
    const uint8_t control = data[0];
    std::string list(reinterpret_cast<const char *>(data + 1), size - 1);
    for (char &c : list)
        if (c == '@' || c == '\0') c = ' ';
    kr::Environment *env = d.env;
    env->option_slots[kr::option_slot_index(kr::kOptDropKeepContinue)] = control & 1;
    env->transfer.input_format_id = (control & 2) ? 48 : 22;
    env->transfer.input_kind = (control & 2) ? 2 : 0;

    const int mode = (control >> 2) & 3;
    const int r = KR_DoVarSelect(d.handle, list.c_str(), mode, (control >> 4) & 1);
    if (r < -kCount * static_cast<int>(size) || r > kCount * static_cast<int>(size)) std::abort();
    const int t = KR_SetDictOption(d.handle, 11, (control >> 5) + 1, list.c_str());
    if (t != 0 && t != -1) std::abort();
    const int s = KR_SetVarSelectName(d.handle, list.c_str(), control & 1);
    if (s < -1 || s >= kCount) std::abort();
    for (kr::Variable *v = env->transfer.variables; v != nullptr; v = v->next)
        if (v->selected > 1 || v->type < 1 || v->type > kr::kTypeLast) std::abort();
    return 0;
}
