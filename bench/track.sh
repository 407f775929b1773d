#!/bin/sh
# `quarvel track` against doing its work by hand.
#
# 1. Tracking `cp -a` of a tree of FILES files of 1 KiB in FILES/10
#    directories into an empty product root, traced and with --snapshot,
#    side by side with the same `cp -a` followed by
#    `find ROOT | quarvel register` (the reference, last line). Tracing
#    stops the copy at every file it creates; the goal is at most 1.1 times
#    the reference.
# 2. Tracking a command that adds 10 files to a root that already holds
#    the FILES files, traced and with --snapshot, beside the same command
#    untraced (the reference, last line). Tracing costs what the command's
#    own calls cost, whatever the root holds: the goal is the reference
#    plus 0.05 s, the same for every FILES. The snapshots walk the root
#    twice.
#
#   bench/track.sh BUILD_DIR [WORK_DIR] [RUNS] [FILES] [PARTS]
#
# PARTS (default "1 2") chooses the measurements to make.
#
# BUILD_DIR holds quarvel and bench/run_compare (configure with
# -DQUARVEL_BENCHMARKS=ON). WORK_DIR (default: below /dev/shm, a tmpfs) is
# made and removed again. Before every run the product is made afresh (not
# timed).
set -eu
. "$(dirname "$0")/common.sh"

build=$(cd "$1" && pwd)
work=${2:-/dev/shm/quarvel-track-bench}
runs=${3:-5}
files=${4:-100000}
parts=${5:-1 2}

quarvel=$build/quarvel
compare=$build/bench/run_compare
require_tools "$quarvel" "$compare"

make_work_dir "$work"
export HOME="$work/home"
src=$work/src
root=$work/root
mkdir -p "$HOME" "$src"

dirs=$((files / 10))
(
  cd "$src"
  head -c 1024 /dev/urandom >"$work/kib"
  seq -f 'd%07g' 1 "$dirs" | xargs mkdir
  # tee writes the one KiB to thousands of files per process.
  for f in 0 1 2 3 4 5 6 7 8 9; do
    seq -f "d%07g/f$f" 1 "$dirs" | xargs sh -c 'tee "$@" <"$0" >/dev/null' "$work/kib"
  done
)
echo "source tree: $(find "$src" -type f | wc -l) files in $(find "$src" -mindepth 1 -type d | wc -l) directories"

fresh="rm -rf '$HOME/.zubo' '$root' && '$quarvel' create bench '$root' >/dev/null &&
  '$quarvel' component add bench base 1 && '$quarvel' option add bench base files"
case " $parts " in *" 1 "*)
echo
echo "1. into an empty root, $runs runs: traced, --snapshot, and cp -a + find | register" \
  "(the reference, last line)"
"$compare" --runs "$runs" --setup "$fresh" -- \
  "'$quarvel' track bench base files -- cp -a '$src/.' '$root/'" \
  "'$quarvel' track --snapshot bench base files -- cp -a '$src/.' '$root/'" \
  "cp -a '$src/.' '$root/' && find '$root' -mindepth 1 -path '$root/.manifest' -prune -o -print |
     '$quarvel' register bench base files"
;; esac

case " $parts " in *" 2 "*)
full="$fresh && cp -a '$src/.' '$root/'"
add="sh -c 'for i in 0 1 2 3 4 5 6 7 8 9; do cp \"$work/kib\" \"$root/new\$i\"; done'"
echo
echo "2. adding 10 files to a root of $files, $runs runs: traced, --snapshot, and the command" \
  "untraced (the reference, last line)"
"$compare" --runs "$runs" --setup "$full" -- \
  "'$quarvel' track bench base files -- $add" \
  "'$quarvel' track --snapshot bench base files -- $add" \
  "$add"
;; esac
