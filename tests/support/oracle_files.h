// Small file helpers of the oracle tests, which run independent programs over real files.
#pragma once

#include <cstdlib>
#include <string>

#include "support/file_contents.h"

namespace kr::test {

// The whole content of a file, or the empty text when it cannot be read.
inline std::string text_of(const std::string &path) { return read_file(path); }

// Runs a command with its output and standard error captured in a log file; answers the exit code.
inline int run_logged(const std::string &command, const std::string &log) {
    return std::system((command + " > '" + log + "' 2>&1 < /dev/null").c_str());
}

}  // namespace kr::test
