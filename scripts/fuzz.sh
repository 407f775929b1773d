#!/bin/sh
# Builds the libFuzzer targets (clang, -DQUARVEL_FUZZ=ON) in build-fuzz and
# runs each of them for SECONDS seconds (default 20) on a scratch copy of
# its seed corpus and of the inputs that once failed, printing executions
# and time per target. An input that fails is kept as
# build-fuzz/fuzz-artifacts/TARGET-crash-... (add it to
# tests/fuzz/regressions/TARGET/ once fixed).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
[ $# -gt 0 ] && shift
targets=${*:-"manifest version_compare digest_from_hex"}
build="$top/build-fuzz"
jobs=$(nproc)

cmake -S "$top" -B "$build" -DQUARVEL_FUZZ=ON -DQUARVEL_TESTS=OFF -DQUARVEL_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
binaries=""
for t in $targets; do binaries="$binaries fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$build" -j"$jobs" --target $binaries >/dev/null

mkdir -p "$build/fuzz-artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for t in $targets; do
  mkdir -p "$work/$t"
  for set in corpus regressions; do
    [ -d "$top/tests/fuzz/$set/$t" ] && cp "$top/tests/fuzz/$set/$t/"* "$work/$t/" 2>/dev/null || true
  done
  dict=""
  [ -f "$top/tests/fuzz/$t.dict" ] && dict="-dict=$top/tests/fuzz/$t.dict"
  # Standard error closed: the library's own messages about broken
  # manifests would fill the log. Reports of failures still appear.
  if "$build/tests/fuzz/fuzz_$t" $dict -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=65536 -close_fd_mask=2 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$t-" "$work/$t" >"$work/$t.log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    echo "fuzz_$t: $runs executions in $seconds s"
  else
    tail -n 60 "$work/$t.log"
    echo "fuzz_$t: FAILED (input kept in $build/fuzz-artifacts/)"
    status=1
  fi
done
exit $status
