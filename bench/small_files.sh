#!/bin/sh
# Many small files read on every core: `quarvel verify` and
# `find | quarvel register` against md5sum over the same files, one process
# and one per core.
#
#   bench/small_files.sh BUILD_DIR WORK_DIR [RUNS] [FILES] [SIZE]
#
# BUILD_DIR holds quarvel and bench/run_compare (configure with
# -DQUARVEL_BENCHMARKS=ON); WORK_DIR is made and removed again (on tmpfs,
# such as /dev/shm, the disk stays out of it). FILES files (default 100000)
# of SIZE bytes of random data (default 1024) in 100 directories. Each
# file is read once before timing, so every command finds them cached.
# Measured, side by side:
#   1. quarvel verify PRODUCT, against xargs -0 md5sum (CPU) and against
#      xargs -0 -P$(nproc) md5sum (wall);
#   2. find ROOT | quarvel register, the product made afresh before each
#      run (not timed), against find ROOT -type f -print0 | xargs -0 md5sum.
# Workers that shared one descriptor table spent half their time on its
# lock: verify took 4.4 times md5sum's CPU on 15 cores. The CPU ratio of
# verify should stay at most 1.3, its wall time at most 1.5 times the
# parallel md5sum's, and register's CPU at most 1.5 times md5sum's.
set -eu
. "$(dirname "$0")/common.sh"

work=$2
runs=${3:-5}
files=${4:-100000}
size=${5:-1024}

quarvel_bench "$1" "$work"

random_files "$root" "$files" "$size"

made="'$quarvel' create bench '$root' && '$quarvel' component add bench base 1 &&
  '$quarvel' option add bench base files"
sh -c "$made"
find "$root" -path "$root/.manifest" -prune -o -print | "$quarvel" register bench base files
find "$root" -type f -path "$root/d*" -print0 >"$work/list0"
echo "$(tr -cd '\0' <"$work/list0" | wc -c) files of $size bytes, $(nproc) cores"
"$quarvel" verify bench >/dev/null
xargs -0 md5sum <"$work/list0" >/dev/null

echo "quarvel verify against md5sum in one process and in $(nproc), $runs runs"
"$compare" --runs "$runs" -- \
  "'$quarvel' verify bench" \
  "xargs -0 -P$(nproc) md5sum <'$work/list0'" \
  "xargs -0 md5sum <'$work/list0'"

echo "find | quarvel register against find | md5sum, $runs runs"
"$compare" --runs "$runs" --setup "rm -rf '$HOME/.zubo' '$root/.manifest' && $made" -- \
  "find '$root' -path '$root/.manifest' -prune -o -print | '$quarvel' register bench base files" \
  "find '$root' -type f -path '$root/d*' -print0 | xargs -0 md5sum"
