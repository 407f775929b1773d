#!/bin/sh
# Sets everything up, builds, and runs the whole test suite twice: once as
# built for users and once under AddressSanitizer, UndefinedBehaviorSanitizer
# and LeakSanitizer; builds the Release configuration with the benchmarks;
# then fuzzes each libFuzzer target for 20 seconds; last, as root, builds and
# checks the Debian packages. Every build here treats warnings as errors.
set -e
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
jobs=$(nproc)

cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_WERROR=ON
cmake --build "$top/build" -j"$jobs"
ctest --test-dir "$top/build" --output-on-failure -j"$jobs"

cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON \
  -DQUARVEL_WERROR=ON
cmake --build "$top/build-asan" -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs"

# The optimised build that users and packagers make, with the benchmarks,
# must build without a warning as well.
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release -DQUARVEL_WERROR=ON \
  -DQUARVEL_TESTS=OFF -DQUARVEL_BENCHMARKS=ON
cmake --build "$top/build-release" -j"$jobs"

"$top/scripts/fuzz.sh" 20

# The Debian packages: built, linted, installed, used and purged again.
# Installing them needs root; elsewhere the step is named, not skipped
# silently.
if [ "$(id -u)" -eq 0 ]; then
  "$top/scripts/package-check.sh"
else
  echo "test.sh: not root, so the package check did not run (as root: scripts/package-check.sh)" >&2
fi
