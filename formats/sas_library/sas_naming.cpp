#include "formats/sas_library/sas_naming.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/dictionary.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/memory.h"
#include "core/messages.h"
#include "core/name_conversion.h"
#include "core/option_slots.h"
#include "platform/string_util.h"

namespace kr {

namespace {

// User-format names hold at most 31 bytes (SAS allows 32 with the '$' of character formats).
constexpr size_t kUserFormatNameMax = 31;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Length of the directory part of a path, its last separator (or drive colon) included.
size_t directory_length(const std::string &path) {
    size_t n = path.size();
    while (n > 0 && !is_separator(path[n - 1]) && path[n - 1] != ':') --n;
    return n;
}

std::string lower_ascii(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

std::string bounded(const char *text, size_t max) { return std::string(text, strnlen(text, max)); }

}  // namespace

size_t utf8_item_length(const char *text, size_t length, size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > length) return 1;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    return n;
}

std::string sas_derive_output_path(const char *path, const char *extension, const char *prefix) {
    const std::string whole = path != nullptr ? path : "";
    const size_t dir = directory_length(whole);
    std::string base = whole.substr(dir);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    std::string name = (prefix != nullptr ? prefix : "") + base;
    if (extension != nullptr && extension[0] != '\0') {
        if (extension[0] != '.') name += '.';
        name += extension;
    }
    return whole.substr(0, dir) + lower_ascii(name);
}

std::string sas_library_directory(Environment *env, const char *path, std::string *extension) {
    const std::string whole = path != nullptr ? path : "";
    const size_t dir = directory_length(whole);
    if (extension != nullptr) {
        const size_t dot = whole.rfind('.');
        *extension = dot != std::string::npos && dot >= dir ? whole.substr(dot) : std::string();
    }
    if (option_flag(env, kOptProgOmitPaths)) return ".";
    if (dir > 0) return whole.substr(0, dir);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return "./";
    std::string result = cwd;
    if (result.empty() || !is_separator(result.back())) result += '/';
    return result;
}

bool sas_quote_string(char *text, size_t capacity) {
    if (text == nullptr || capacity == 0) return true;
    size_t length = strnlen(text, capacity - 1);
    text[length] = '\0';
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '"') continue;
        if (length + 1 >= capacity) {
            text[i] = '\0';
            return false;
        }
        std::memmove(text + i + 1, text + i, length - i + 1);
        ++length;
        ++i;
    }
    return true;
}

void sas_escape_label(const char *text, size_t limit, char *out) {
    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    size_t n = 0;
    for (size_t i = 0; i < length;) {
        // One item: a whole UTF-8 character, or a quote with its double. An item that would pass
        // the limit is left out, so that the literal never ends inside one.
        const size_t k = utf8_item_length(text, length, i);
        const bool quote = k == 1 && text[i] == '\'';
        const size_t need = quote ? 2 : k;
        if (n + need > limit) break;
        for (size_t j = 0; j < k; ++j) {
            const auto c = static_cast<unsigned char>(text[i + j]);
            out[n++] = c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
        }
        if (quote) out[n++] = '\'';
        i += k;
    }
    out[n] = '\0';
}

int ends_with_digit(const char *text) {
    if (text == nullptr || text[0] == '\0') return 0;
    const char last = text[std::strlen(text) - 1];
    return last >= '0' && last <= '9' ? 1 : 0;
}

void sas_user_format_name(Environment *env, Variable *variable, char *out, size_t size) {
    if (variable->label_set_name == nullptr || variable->label_set_name[0] == '\0') return;
    if (variable->user_format_name == nullptr || variable->user_format_name[0] == '\0')
        variable->user_format_name = mem_strdup(env, bounded(variable->label_set_name, kUserFormatNameMax).c_str());
    if (out == nullptr || size == 0) return;
    const bool dollar = variable->type == kTypeString && variable->user_format_name[0] != '$';
    std::snprintf(out, size, "%s%s", dollar ? "$" : "", variable->user_format_name);
}

void sas_mangle_format_names(Environment *env) {
    NameHashTableOwner names;
    if (name_hash_create(&names.table) != 0 || names.table == nullptr) return;
    const NameRuleSet rules = sas_format_name_rules();
    int position = 0;
    for (Variable *v = env->transfer.variables; v != nullptr; v = v->next, ++position) {
        if (!v->selected || v->label_count == 0 || v->labels == nullptr || v->label_mark > 1) continue;
        char candidate[kVarNameMax + 1];
        char numbered[32];
        std::snprintf(numbered, sizeof numbered, "COL_%dF", position);
        const bool has_set = v->label_set_name != nullptr && v->label_set_name[0] != '\0';
        const bool name_ascii = is_ascii_string(v->name) != 0;
        if (has_set && is_ascii_string(v->label_set_name)) {
            std::snprintf(candidate, sizeof candidate, "%s", bounded(v->label_set_name, kUserFormatNameMax).c_str());
        } else if (has_set) {
            const char *chosen = v->label_sharers != nullptr || !name_ascii ? numbered : v->name;
            std::snprintf(candidate, sizeof candidate, "%s", bounded(chosen, kUserFormatNameMax).c_str());
            send_message(env, kMsgInfo,
                         "%sTag assigned to var. [%s] has encoding, different from UTF-8 and will be substituted by "
                         "autogenerated name [%s]",
                         "Info:\t", v->name, candidate);
        } else {
            std::snprintf(candidate, sizeof candidate, "%s",
                          bounded(name_ascii ? v->name : numbered, kUserFormatNameMax).c_str());
        }
        // A digit at the end would read as the format's width: such names get an F, as in the
        // Proc Format program.
        if (ends_with_digit(candidate)) std::strcat(candidate, "F");
        if (convert_one_name(env, candidate, rules, names.table, 0, nullptr, nullptr, "The original name of format [",
                             "formats") != 0)
            raise_fatal_error(env, "The name of User Defined Format was not mangled properly", nullptr);
        if (has_set && std::strcmp(v->label_set_name, candidate) == 0) continue;
        v->label_set_name = mem_strdup(env, candidate);
    }
}

}  // namespace kr
