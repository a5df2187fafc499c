#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test:
# the unit tests, the oracle tests against independent programs, the text tests again under
# ThreadSanitizer, and short fuzzing runs.
# Usage: scripts/test.sh   (FUZZ_SECONDS sets the length of each fuzzing run, default 60)
set -euo pipefail
cd "$(dirname "$0")/.."

# The oracle tests need independent readers and writers of the formats; the fuzz targets clang.
scripts/setup.sh clang libclang-rt-14-dev pspp readstat r-base-core r-cran-haven r-cran-foreign r-cran-readstata13 python3-pandas \
  python3-olefile gnumeric locales python3-xlrd python3-xlwt r-cran-readxl \
  python3-openpyxl r-cran-openxlsx \
  python3-dbf python3-dbfread dbview libreoffice-calc libreoffice-base-drivers \
  r-cran-data.table r-cran-bit64 r-cran-tibble gretl python3-feather-format python3-odf \
  python3-scipy matio-tools octave python3-lxml lhasa jlha-utils libxml2-utils pxlib-dev \
  gnumeric-plugins-extra unixodbc-dev unixodbc libsqliteodbc sqlite3 libtsan2

# The date tests read the month names of a German locale, in UTF-8 and in Latin-1; localedef adds
# them to the locale archive without touching the locales already there.
sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
locale -a | grep -x 'de_DE.utf8' >/dev/null || $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
locale -a | grep -x 'de_DE' >/dev/null || $sudo localedef -i de_DE -f ISO-8859-1 de_DE

cmake --preset asan >/dev/null
cmake --build --preset asan
# The Parquet oracle tests read our files with npm packages (DuckDB, hyparquet, apache-arrow),
# pinned in tests/oracle/parquet and installed into the build tree.
command -v npm >/dev/null || scripts/setup.sh nodejs npm
mkdir -p build/asan/npm-oracles
cp tests/oracle/parquet/package.json tests/oracle/parquet/package-lock.json build/asan/npm-oracles/
(cd build/asan/npm-oracles && npm install --no-audit --no-fund)
# Debian's alternatives choose what `lha` runs, lhasa or jlha (whose `p` prints a header before the
# data): the tests call each program by its own name, and run with an `lha` that fails, so they pass
# whichever of the two is chosen. They run with a home folder of their own, empty, as on a fresh
# machine: no test may depend on what a user keeps there.
shims="$PWD/build/asan/test-shims"
mkdir -p "$shims"
for alternative in lha lzh-archiver; do
  printf '#!/bin/sh\necho "%s is a Debian alternative (lhasa or jlha): call the program by its own name" >&2\nexit 97\n' \
    "$alternative" > "$shims/$alternative"
  chmod +x "$shims/$alternative"
done
test_home=$(mktemp -d)
PATH="$shims:$PATH" HOME="$test_home" ctest --preset asan -j"$(nproc)"
rm -rf "$test_home"

# Text conversions run on worker threads: the text and transfer tests run once more under
# ThreadSanitizer (gcc's runtime, libtsan2), which cannot share a build with AddressSanitizer. The
# preset builds the unit tests alone, its test filter picks the suites, and any report fails its test.
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan -j"$(nproc)"

scripts/fuzz_smoke.sh "${FUZZ_SECONDS:-60}"
