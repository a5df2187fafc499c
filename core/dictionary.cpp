#include "core/dictionary.h"

#include <cstring>

#include "core/errors.h"
#include "core/memory.h"
#include "platform/number_text.h"

namespace kr {

namespace {

constexpr const char *kTypeNames[] = {"undefined", "String", "Byte",  "Int",  "Long",
                                      "Float",     "Double", "Date",  "Time", "Date/Time"};

constexpr int32_t kLabelNodeTag = 987;

// The texts of the missing codes 0..29, upper- and lower-case lettered.
struct MissingTexts {
    char upper[30][3];
    char lower[30][3];
    constexpr MissingTexts() : upper{}, lower{} {
        upper[1][0] = lower[1][0] = '.';
        for (int c = kMissingLetterA; c <= kMissingLetterZ; ++c) {
            upper[c][0] = lower[c][0] = '.';
            upper[c][1] = static_cast<char>('A' + c - kMissingLetterA);
            lower[c][1] = static_cast<char>('a' + c - kMissingLetterA);
        }
        upper[29][0] = lower[29][0] = '.';
        upper[29][1] = lower[29][1] = '_';
    }
};
constexpr MissingTexts kMissingTexts;

void forget_lookups(Environment *env) {
    env->transfer.lookup_cache_variable = nullptr;
    env->transfer.lookup_cache_index = 0;
    ++env->transfer.var_list_generation;
}

void ensure_var_arena(Environment *env) {
    if (mem_var_arena_create(env, 0) != 0)
        raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", nullptr);
}

unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

std::string folded_key(const char *name, size_t n) {
    std::string key(name, n);
    for (char &c : key) c = static_cast<char>(fold(static_cast<unsigned char>(c)));
    return key;
}

bool equal_nocase(const char *a, size_t an, const char *b, size_t bn) {
    if (an != bn) return false;
    for (size_t i = 0; i < an; ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The name as the record holds it, up to its NUL: readers that fill `name` directly may leave
// name_length behind.
size_t stored_name_length(const Variable *v) {
    return strnlen(v->name, sizeof v->name - 1);
}

VarNameIndex &current_name_index(Environment *env) {
    TransferState &t = env->transfer;
    if (t.var_name_index && t.var_name_index->generation == t.var_list_generation) return *t.var_name_index;
    auto index = std::make_shared<VarNameIndex>();
    index->by_name.reserve(static_cast<size_t>(t.variable_count > 0 ? t.variable_count : 0));
    int32_t i = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++i)
        index->by_name.try_emplace(folded_key(v->name, stored_name_length(v)), VarNameIndex::Entry{v, i});
    index->generation = t.var_list_generation;
    t.var_name_index = std::move(index);
    return *t.var_name_index;
}

}  // namespace

const char *var_type_name(unsigned type) { return type <= kTypeLast ? kTypeNames[type] : ""; }

uint16_t var_type_class_of(unsigned type) {
    switch (type) {
        case kTypeString: return kClassString;
        case kTypeByte:
        case kTypeInt:
        case kTypeLong:
        case kTypeFloat:
        case kTypeDouble: return kClassNumeric;
        case kTypeDate: return kClassDate;
        case kTypeTime: return kClassTime;
        case kTypeDateTime: return kClassDateTime;
        default: return kClassNone;
    }
}

const char *missing_code_text(unsigned code, bool lower) {
    if (code >= 30) return "";
    return lower ? kMissingTexts.lower[code] : kMissingTexts.upper[code];
}

Variable *variable_new(Environment *env) {
    ensure_var_arena(env);
    void *p = arena_alloc(env->transfer.variable_arena, sizeof(Variable), 1, 0);
    if (p == nullptr)
        raise_fatal_error(env, "Required could not be allocated, the transfer will be canceled.", nullptr);
    return new (p) Variable;
}

int var_list_alloc(Environment *env, int32_t n) {
    TransferState &t = env->transfer;
    ensure_var_arena(env);
    forget_lookups(env);
    t.variables = nullptr;
    t.variable_count = 0;
    Variable *last = nullptr;
    for (int32_t i = 0; i < n; ++i) {
        Variable *v = variable_new(env);
        (last == nullptr ? t.variables : last->next) = v;
        last = v;
    }
    t.variable_count = n > 0 ? n : 0;
    return 0;
}

void var_list_truncate(Environment *env, int32_t n) {
    TransferState &t = env->transfer;
    forget_lookups(env);
    if (n <= 0) {
        t.variables = nullptr;
        t.variable_count = 0;
        return;
    }
    Variable *v = t.variables;
    int32_t kept = 1;
    for (; v != nullptr && kept < n; ++kept) v = v->next;
    if (v == nullptr) {  // asked for more than the list holds: nothing to cut
        t.variable_count = kept - 1;
        return;
    }
    v->next = nullptr;
    t.variable_count = n;
}

Variable *var_list_append(Environment *env, Variable *last) {
    TransferState &t = env->transfer;
    Variable *v = variable_new(env);
    if (t.variables != nullptr && last != nullptr) {
        // Callers append at the end; a record put in the middle moves the later indexes.
        if (last->next != nullptr) forget_lookups(env);
        v->next = last->next;
        last->next = v;
    } else {
        if (t.variables != nullptr) forget_lookups(env);
        v->next = t.variables;
        t.variables = v;
    }
    ++t.variable_count;
    // An append at the end leaves every cached position valid; the name index must see it.
    ++t.var_list_generation;
    return v;
}

void var_list_unlink(Environment *env, Variable *variable) {
    TransferState &t = env->transfer;
    if (variable == nullptr) return;
    for (Variable **link = &t.variables; *link != nullptr; link = &(*link)->next) {
        if (*link == variable) {
            *link = variable->next;
            variable->next = nullptr;
            if (t.variable_count > 0) --t.variable_count;
            break;
        }
    }
    forget_lookups(env);
}

void var_list_changed(Environment *env) { forget_lookups(env); }

int GetVarByIndex(Environment *env, uint32_t index, Variable **out) {
    TransferState &t = env->transfer;
    Variable *cached = t.lookup_cache_variable;
    uint32_t cached_index = static_cast<uint32_t>(t.lookup_cache_index);
    if (cached != nullptr) {
        if (index == cached_index) {
            *out = cached;
            return 0;
        }
        if (index == cached_index + 1 && cached->next != nullptr) {
            t.lookup_cache_variable = cached->next;
            t.lookup_cache_index = static_cast<int32_t>(index);
            *out = cached->next;
            return 0;
        }
    }
    uint32_t i = 0;
    for (Variable *v = t.variables; v != nullptr; v = v->next, ++i) {
        if (i == index) {
            t.lookup_cache_variable = v;
            t.lookup_cache_index = static_cast<int32_t>(index);
            *out = v;
            return 0;
        }
    }
    return -1;
}

int32_t var_list_length(const Environment *env) {
    int32_t n = 0;
    for (const Variable *v = env->transfer.variables; v != nullptr; v = v->next) ++n;
    return n;
}

Variable *var_find_by_name(Environment *env, const char *name, int32_t *index_out) {
    if (name == nullptr) return nullptr;
    size_t n = std::strlen(name);
    for (int attempt = 0; attempt < 2; ++attempt) {
        VarNameIndex &index = current_name_index(env);
        auto it = index.by_name.find(folded_key(name, n));
        if (it == index.by_name.end()) return nullptr;
        Variable *v = it->second.variable;
        // A name written into a record behind the index's back shows here; rebuild once.
        if (equal_nocase(v->name, stored_name_length(v), name, n)) {
            if (index_out != nullptr) *index_out = it->second.index;
            return v;
        }
        var_names_changed(env);
    }
    return nullptr;
}

void var_set_name(Environment *env, Variable *v, const char *name, size_t length) {
    if (name == nullptr) length = 0;
    if (length > kVarNameMax) length = kVarNameMax;
    if (length > 0) std::memmove(v->name, name, length);
    v->name[length] = '\0';
    v->name_length = static_cast<uint16_t>(length);
    var_names_changed(env);
}

void var_set_name(Environment *env, Variable *v, const char *name) {
    var_set_name(env, v, name, name != nullptr ? std::strlen(name) : 0);
}

void var_names_changed(Environment *env) { ++env->transfer.var_list_generation; }

uint16_t numeric_kind_for_width(Variable *v) {
    if (v->decimals != 0) {
        if (v->decimals >= 128) v->decimals = 0;
        return kTypeFloat;
    }
    int32_t w = v->print_width;
    if (w == 1 || w == 2) return kTypeByte;
    if (w == 3 || w == 4) return kTypeInt;
    if (w < 10) return kTypeLong;
    return kTypeDouble;
}

int label_node_new(Environment *env, LabelNode **link, LabelNode **out, int32_t *counter) {
    void *p = mem_alloc(env, sizeof(LabelNode), 1, kLabelNodeTag);
    if (p == nullptr) return -1;
    auto *node = new (p) LabelNode;
    if (link != nullptr) *link = node;
    if (out != nullptr) *out = node;
    if (counter != nullptr) ++*counter;
    return 0;
}

int label_node_append(Environment *env, LabelNode **head, LabelNode **out, int32_t *counter) {
    LabelNode **link = head;
    while (link != nullptr && *link != nullptr) link = &(*link)->next;
    return label_node_new(env, link, out, counter);
}

int label_node_set(Environment *env, LabelNode *node, double value, const char *value_text,
                   const char *label, int kind) {
    if (value_text != nullptr) {
        size_t n = std::strlen(value_text);
        node->value_text = mem_strndup(env, value_text, n);
        node->value_length = static_cast<uint32_t>(n);
    } else {
        char text[kNumberTextSize];
        int n = format_double(text, value);
        node->value = value;
        node->flags |= kLabelNodeNumeric;
        node->value_text = mem_strndup(env, text, static_cast<size_t>(n));
        node->value_length = static_cast<uint32_t>(n);
    }
    node->flags |= kind == 1 ? kLabelNodeReaderKind1 : kLabelNodeReaderOther;
    size_t n = label != nullptr ? std::strlen(label) : 0;
    node->label = label != nullptr ? mem_strndup(env, label, n) : nullptr;
    node->label_length = static_cast<int32_t>(n);
    return 0;
}

}  // namespace kr
