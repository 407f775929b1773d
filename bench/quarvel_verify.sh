#!/bin/sh
# `quarvel verify` of a large product against md5sum over the same files.
#
#   bench/quarvel_verify.sh BUILD_DIR WORK_DIR [RUNS] [FILES] [SIZE]
#
# BUILD_DIR holds quarvel and bench/run_compare (configure with
# -DQUARVEL_BENCHMARKS=ON); WORK_DIR is made and removed again. The product
# has FILES files (default 100000) of SIZE bytes of random data (default
# 4096) in 100 directories, registered with quarvel itself (not timed).
# Every file is read once before timing, so both commands find them
# cached. Measured, side by side:
#   1. quarvel verify PRODUCT (every item, digests computed as
#      registration computes them);
#   2. md5sum over the same files, named by a prepared list (xargs -0).
# verify is digest-bound and checks items on every core: of large files
# (1,000 of 1 MiB) it should read at least 1.6 times as fast as md5sum on
# two cores, a time ratio of at most 0.625; of small files, where loading
# the manifest weighs as much, at least as fast.
set -eu
. "$(dirname "$0")/common.sh"

work=$2
runs=${3:-5}
files=${4:-100000}
size=${5:-4096}

quarvel_bench "$1" "$work"

random_files "$root" "$files" "$size"

"$quarvel" create bench "$root"
"$quarvel" component add bench base 1
"$quarvel" option add bench base files
find "$root" -mindepth 1 -path "$root/.manifest" -prune -o -print | sort >"$work/all"
"$quarvel" register bench base files <"$work/all"
find "$root" -type f -path "$root/d*" -print0 >"$work/list0"
echo "$(wc -l <"$work/all") items, $(tr -cd '\0' <"$work/list0" | wc -c) files of $size bytes"
# Both must agree that the files are intact before their times mean anything.
"$quarvel" verify bench >/dev/null
xargs -0 md5sum <"$work/list0" >/dev/null

echo "quarvel verify against md5sum, $runs runs; ratio is time against md5sum (last line)"
"$compare" --runs "$runs" -- \
  "'$quarvel' verify bench" \
  "xargs -0 md5sum <'$work/list0'"
