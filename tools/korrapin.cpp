// korrapin: the command-line converter over the library's C interface.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "korrapin.h"

namespace {

int usage(FILE *out) {
    std::fputs(
        "usage: korrapin --version\n"
        "       korrapin --help\n",
        out);
    return out == stdout ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage(stderr);
    std::string_view cmd = argv[1];
    if (cmd == "--version") {
        std::printf("%s\n", KR_GetDLLVersion());
        return 0;
    }
    if (cmd == "--help" || cmd == "-h") return usage(stdout);
    std::fprintf(stderr, "korrapin: unknown command '%s'\n", argv[1]);
    return usage(stderr);
}
