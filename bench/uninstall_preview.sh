#!/bin/sh
# `quarvel uninstall --dry-run` of a large product against parsing its
# manifest alone.
#
#   bench/uninstall_preview.sh BUILD_DIR WORK_DIR [RUNS] [FILES]
#
# BUILD_DIR holds quarvel and bench/run_compare (configure with
# -DQUARVEL_BENCHMARKS=ON); WORK_DIR is made and removed again (on tmpfs,
# such as /dev/shm, the disk stays out of it). The product records FILES
# empty files (default 1000000) in 100 directories, registered with
# quarvel itself (not timed). Measured, side by side, output discarded:
#   1. quarvel uninstall --dry-run PRODUCT, which reads the manifest,
#      walks every item as the removal would and prints a line for each;
#   2. the floor: xmllint --noout on the manifest.
# The preview should cost no more than the floor (a ratio of at most 1).
set -eu
. "$(dirname "$0")/common.sh"

work=$2
runs=${3:-5}
files=${4:-1000000}

quarvel_bench "$1" "$work"
per_dir=$((files / 100))
(
  cd "$root"
  seq -f 'd%03g' 0 99 | xargs mkdir
  for d in d*; do
    (cd "$d" && seq -f 'file%07g' 1 "$per_dir" | xargs touch)
  done
)
"$quarvel" create bench "$root"
"$quarvel" component add bench base 1
"$quarvel" option add bench base files
find "$root" -mindepth 1 | "$quarvel" register bench base files
manifest=$root/.manifest/bench.xml
echo "$(grep -c '<file' "$manifest") files, manifest of $(wc -c <"$manifest") bytes, $runs runs"
"$compare" --runs "$runs" -- \
  "'$quarvel' uninstall --dry-run bench" \
  "xmllint --noout '$manifest'"
