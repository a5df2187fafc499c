// korrapin: the command-line converter over the library's C interface.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "korrapin.h"

namespace {

int usage(FILE *out) {
    std::fputs(
        "usage: korrapin [-s name=value]... command\n"
        "       korrapin --version      the library's version\n"
        "       korrapin formats        the formats the library knows\n"
        "       korrapin options [--all] the options -s sets, with their current values\n"
        "       korrapin --help\n"
        "  -s name=value   set an option (repeatable; later settings win)\n",
        out);
    return out == stdout ? 0 : 2;
}

const char *direction(unsigned flags) {
    if (flags & KR_FORMAT_READ_ONLY) return "read";
    if (flags & KR_FORMAT_WRITE_ONLY) return "write";
    return "read/write";
}

// One row per registry entry: the index that lookups answer, the short name that --from and
// --to take, the extension patterns, the description, the format id and the direction.
int list_formats() {
    int rows = KR_FileInfoGetInfo(-1, nullptr, nullptr, nullptr);
    std::printf("%5s  %-12s %-14s %-44s %4s  %s\n", "index", "name", "extensions", "description", "id", "use");
    for (int i = 0; i < rows; ++i) {
        const KR_FormatRecord *r = KR_FileInfoGetPtr(i);
        if (r == nullptr) return 1;
        std::printf("%5d  %-12s %-14s %-44s %4d  %s\n", i, r->short_name, r->extensions[0] ? r->extensions : "-",
                    r->description, r->format_id, direction(r->flags));
    }
    return 0;
}

// Option settings given with -s, in command-line order.
std::vector<std::string> g_settings;

// Applies the -s settings to an environment and stores them in the option table, so that
// environments opened afterwards and the options listing see them. 0, or 2 after a message.
int apply_settings(int handle) {
    for (const std::string &s : g_settings) {
        size_t eq = s.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "korrapin: option setting '%s' is not name=value\n", s.c_str());
            return 2;
        }
        std::string name = s.substr(0, eq);
        std::string value = s.substr(eq + 1);
        int rc = KR_SetOptionStrStr(handle, name.c_str(), value.c_str(), KR_SETOPT_STORE);
        if (rc == -1) {
            std::fprintf(stderr, "korrapin: unknown option '%s'\n", name.c_str());
            return 2;
        }
        if (rc != 0) {
            std::fprintf(stderr, "korrapin: invalid value '%s' for option '%s'\n", value.c_str(), name.c_str());
            return 2;
        }
    }
    return 0;
}

const char *kind_name(unsigned flags) {
    if (flags & KR_OPTF_KIND_YESNO) return "yes/no";
    if (flags & KR_OPTF_KIND_TEXT) return "text";
    if (flags & KR_OPTF_KIND_KEYWORD_OR_CHAR) return "keyword|char";
    if (flags & KR_OPTF_KIND_KEYWORD) return "keyword";
    if (flags & KR_OPTF_KIND_NUMBER) return "number";
    if (flags & KR_OPTF_KIND_CHAR) return "char";
    return "-";
}

// The allowed values: the keyword list of keyword options, else the bracketed part of the
// description, else "-".
std::string allowed_values(const KR_OptionRecord *r) {
    if ((r->flags & (KR_OPTF_KIND_KEYWORD | KR_OPTF_KIND_KEYWORD_OR_CHAR)) && r->values != nullptr) {
        std::string list = r->values;
        for (char &c : list)
            if (c == ',') c = '|';
        return (r->flags & KR_OPTF_KIND_KEYWORD_OR_CHAR) ? list + "|a character" : list;
    }
    const char *open = std::strrchr(r->description, '[');
    const char *close = open != nullptr ? std::strchr(open, ']') : nullptr;
    if (close != nullptr) return std::string(open + 1, close);
    if (r->flags & KR_OPTF_KIND_YESNO) return "Y|N";
    return "-";
}

// The value an option holds now, as text.
std::string current_value(const KR_OptionRecord *r) {
    if (r->current_text != nullptr) return r->current_text;
    return r->default_text;
}

// One tab-separated row per option: index, name, group, kind, whether it is an output option,
// default, current value and allowed values; hidden options only with --all.
int list_options(bool all) {
    int handle = KR_OpenEnvironment();
    if (handle < 0) {
        std::fprintf(stderr, "korrapin: cannot open an environment (%d)\n", handle);
        return 1;
    }
    int rc = apply_settings(handle);
    if (rc == 0) {
        // Tab-separated: defaults and values may hold blanks.
        std::printf("index\tname\tgroup\tkind\toutput\tdefault\tcurrent\tallowed\n");
        for (int i = 0; i < KR_OPTION_COUNT; ++i) {
            const KR_OptionRecord *r = KR_OptionGetRecord(i);
            if (r == nullptr) {
                rc = 1;
                break;
            }
            if ((r->flags & KR_OPTF_HIDDEN) && !all) continue;
            std::string def = r->default_text[0] != '\0' ? r->default_text : "\"\"";
            std::string cur = current_value(r);
            if (cur.empty()) cur = "\"\"";
            std::printf("%d\t%s\t0x%X\t%s\t%s\t%s\t%s\t%s\n", i, r->name, static_cast<unsigned>(r->group),
                        kind_name(r->flags), (r->flags & KR_OPTF_OUTPUT) ? "yes" : "no", def.c_str(), cur.c_str(),
                        allowed_values(r).c_str());
        }
    }
    KR_CloseEnvironment(handle);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    int first = 1;
    while (first < argc && std::strcmp(argv[first], "-s") == 0) {
        if (first + 1 >= argc) {
            std::fputs("korrapin: -s needs name=value\n", stderr);
            return 2;
        }
        g_settings.emplace_back(argv[first + 1]);
        first += 2;
    }
    if (first >= argc) return usage(stderr);
    std::string_view cmd = argv[first];
    if (cmd == "--version") {
        std::printf("%s\n", KR_GetDLLVersion());
        return 0;
    }
    if (cmd == "formats") return list_formats();
    if (cmd == "options") return list_options(first + 1 < argc && std::strcmp(argv[first + 1], "--all") == 0);
    if (cmd == "--help" || cmd == "-h") return usage(stdout);
    std::fprintf(stderr, "korrapin: unknown command '%s'\n", argv[first]);
    return usage(stderr);
}
