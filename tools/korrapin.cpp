// korrapin: the command-line converter over the library's C interface.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "korrapin.h"

namespace {

int usage(FILE *out) {
    std::fputs(
        "usage: korrapin --version      the library's version\n"
        "       korrapin formats        the formats the library knows\n"
        "       korrapin --help\n",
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage(stderr);
    std::string_view cmd = argv[1];
    if (cmd == "--version") {
        std::printf("%s\n", KR_GetDLLVersion());
        return 0;
    }
    if (cmd == "formats") return list_formats();
    if (cmd == "--help" || cmd == "-h") return usage(stdout);
    std::fprintf(stderr, "korrapin: unknown command '%s'\n", argv[1]);
    return usage(stderr);
}
