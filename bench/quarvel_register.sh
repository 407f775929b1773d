#!/bin/sh
# `quarvel register` with paths from standard input, one call per run, at
# two sizes: with ten times the paths the time should be about ten times as
# long (ratio against the last line), the whole of it one write-back.
#
#   bench/quarvel_register.sh BUILD_DIR WORK_DIR [RUNS] [PATHS]
#
# BUILD_DIR holds quarvel and bench/run_compare (configure with
# -DQUARVEL_BENCHMARKS=ON); WORK_DIR is made and removed again. PATHS
# (default 100000) empty files in 100 directories; the larger run registers
# all of them, the smaller a tenth. Before every run the product is made
# afresh (not timed).
set -eu
. "$(dirname "$0")/common.sh"

work=$2
runs=${3:-5}
paths=${4:-100000}

quarvel_bench "$1" "$work"

per_dir=$((paths / 100))
(
  cd "$root"
  seq -f 'd%03g' 0 99 | xargs mkdir
  for d in d*; do
    (cd "$d" && seq -f 'file%06g' 1 "$per_dir" | xargs touch)
  done
)
find "$root" -mindepth 1 | sort >"$work/all"
total=$(wc -l <"$work/all")
head -n $((total / 10)) "$work/all" >"$work/tenth"

setup="rm -rf '$HOME/.zubo' '$root/.manifest' && '$quarvel' create bench '$root' &&
  '$quarvel' component add bench base 1 && '$quarvel' option add bench base files"
echo "quarvel register from standard input, $runs runs; ratio is time against" \
  "$(wc -l <"$work/tenth") paths (last line)"
"$compare" --runs "$runs" --setup "$setup" -- \
  "'$quarvel' register bench base files <'$work/all'" \
  "'$quarvel' register bench base files <'$work/tenth'"
