#!/bin/sh
# Registering paths one by one with option_register_path, at two sizes, to
# show that the work grows linearly with the number of paths: with 10 times
# the paths the time should be about 10 times as long (ratio against the
# last line). The --move lines register every path a second time into
# another option, which finds and moves each one.
#
#   bench/register_paths.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a build configured with -DQUARVEL_BENCHMARKS=ON (default:
# build-bench next to this directory). Files are empty and spread over 100
# directories; digests are passed in, so no file is read.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${2:-5}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
root=$scratch/root
home=$scratch/home
mkdir -p "$root" "$home"

(
  cd "$root"
  seq -f 'd%03g' 0 99 | xargs mkdir
  for d in d*; do
    (cd "$d" && seq -f 'file%04g' 0 999 | xargs touch)
  done
)
find "$root" -type f | sort >"$scratch/all"
head -n 100000 "$scratch/all" >"$scratch/list100000"
head -n 10000 "$scratch/all" >"$scratch/list10000"

tool="HOME='$home' '$build/bench/register_paths_tool'"
echo "option_register_path, $runs runs; ratio is time against 10000 paths (last line)"
"$build/bench/run_compare" --runs "$runs" \
  --setup "rm -rf '$home/.zubo' '$root/.manifest'" -- \
  "$tool --move bench '$root' '$scratch/list100000'" \
  "$tool --move bench '$root' '$scratch/list10000'" \
  "$tool bench '$root' '$scratch/list100000'" \
  "$tool bench '$root' '$scratch/list10000'"
