// The npm packages the oracle tests read Parquet and Arrow files with (DuckDB, hyparquet,
// apache-arrow; pinned in tests/oracle/parquet/package.json), installed into the build tree of the
// test binary (build/<preset>/npm-oracles). ctest runs every test in a process of its own, several
// at once: the package files are replaced by renaming and npm runs under a lock, once, so that no
// test runs node while another process installs.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/oracle_files.h"

namespace kr::test {

inline std::filesystem::path npm_oracles_dir() {
    return std::filesystem::path(KR_TOOL_PATH).parent_path().parent_path() / "npm-oracles";
}

// Installs the packages where one is missing; answers the empty text, or npm's log when it failed.
inline std::string ensure_npm_oracles() {
    namespace fs = std::filesystem;
    const fs::path dir = npm_oracles_dir();
    const fs::path source = fs::path(KR_TEST_DATA_DIR).parent_path() / "oracle" / "parquet";
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    for (const char *name : {"package.json", "package-lock.json", "read_parquet.mjs", "csv_against_parquet.mjs"}) {
        const fs::path staged = dir / (std::string(name) + ".tmp" + std::to_string(::getpid()));
        fs::copy_file(source / name, staged, fs::copy_options::overwrite_existing, ignored);
        fs::rename(staged, dir / name, ignored);
    }
    const std::string log = (dir / ("npm-install-" + std::to_string(::getpid()) + ".log")).string();
    const bool ok = run_logged("cd '" + dir.string() +
                                   "' && flock .npm.lock sh -c '[ -f node_modules/hyparquet-compressors/package.json ] && "
                                   "[ -f node_modules/@duckdb/node-api/package.json ] && "
                                   "[ -f node_modules/apache-arrow/package.json ] || npm install --no-audit --no-fund'",
                               log) == 0;
    std::string failure = ok ? std::string() : "npm could not install the Parquet readers:\n" + text_of(log);
    fs::remove(log, ignored);
    return failure;
}

}  // namespace kr::test
