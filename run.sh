#!/bin/sh
# Sets everything up, builds, and runs zubo_uninstall with the given
# arguments (for example: ./run.sh -l).
set -e
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target zubo_uninstall catalogs >/dev/null
exec "$top/build/zubo_uninstall" "$@"
