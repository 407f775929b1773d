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
# 3. What stopping at each call costs at all: tracking the `cp -a` of 1,
#    beside strace following the same copy with its own seccomp filter on
#    the same calls (output thrown away), and the copy alone (the
#    reference, last line). Both tracers stop the copy at every file it
#    creates; where a stop costs more than the copy's own work for a file
#    (a virtual machine's context switches), no tracer of this kind comes
#    near the untraced copy.
# 4. What keeping the user's items as they were costs. (a) Tracking
#    `tar -x` of the source tree (FILES new files) into an empty root,
#    beside the same with the quarvel named by $QUARVEL_REFERENCE (another
#    build, such as one from before originals were kept), and beside tar -x
#    followed by `find ROOT | quarvel register` (the reference, last line):
#    nothing is copied for what the command makes, so the first two lines
#    match. (b) Tracking a command that appends a line to each of 200 of the
#    user's files of 64 KiB in a watched directory, beside the same with
#    $QUARVEL_REFERENCE, and beside that followed by a copy of the 200 files
#    (the reference, last line): keeping them costs no more than copying
#    them. Without $QUARVEL_REFERENCE its lines are left out.
#
#   bench/track.sh BUILD_DIR [WORK_DIR] [RUNS] [FILES] [PARTS]
#
# PARTS (default "1 2 3") chooses the measurements to make.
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
parts=${5:-1 2 3}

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

case " $parts " in *" 3 "*)
command -v strace >/dev/null || { echo "3. skipped: strace is not installed" >&2; exit 0; }
calls=open,creat,openat,openat2,mkdir,mkdirat,mknod,mknodat,unlink,unlinkat,rmdir,symlink
calls=$calls,symlinkat,link,linkat,rename,renameat,renameat2,truncate,chmod,fchmod,fchmodat
echo
echo "3. the stops themselves, $runs runs: traced, strace on the same calls, and cp -a" \
  "alone (the reference, last line)"
"$compare" --runs "$runs" --setup "$fresh" -- \
  "'$quarvel' track bench base files -- cp -a '$src/.' '$root/'" \
  "strace -f --seccomp-bpf -e trace=$calls -o /dev/null cp -a '$src/.' '$root/'" \
  "cp -a '$src/.' '$root/'"
;; esac

case " $parts " in *" 4 "*)
other=${QUARVEL_REFERENCE:-}
tar -C "$src" -cf "$work/src.tar" .
echo
echo "4a. tar -x of $files new files, $runs runs: traced${other:+, traced by $other}," \
  "and tar -x + find | register (the reference, last line)"
"$compare" --runs "$runs" --setup "$fresh" -- \
  "'$quarvel' track bench base files -- tar -xf '$work/src.tar' -C '$root'" \
  ${other:+"'$other' track bench base files -- tar -xf '$work/src.tar' -C '$root'"} \
  "tar -xf '$work/src.tar' -C '$root' && find '$root' -mindepth 1 -path '$root/.manifest' \
     -prune -o -print | '$quarvel' register bench base files"
mine=$work/mine
users="$fresh && rm -rf '$mine' '$work/copy' && mkdir -p '$mine' && head -c 65536 /dev/urandom >'$work/64k' &&
  for i in \$(seq 1 200); do cp '$work/64k' '$mine/'\$i; done"
append="sh -c 'for f in \"$mine\"/*; do echo more >>\"\$f\"; done'"
echo
echo "4b. appending to 200 of the user's files of 64 KiB, $runs runs: traced${other:+, traced by" \
  "$other, and that followed by a copy of the 200 files (the reference, last line)}"
"$compare" --runs "$runs" --setup "$users" -- \
  "'$quarvel' track --watch '$mine' bench base files -- $append" \
  ${other:+"'$other' track --watch '$mine' bench base files -- $append"} \
  ${other:+"'$other' track --watch '$mine' bench base files -- $append && cp -r '$mine' '$work/copy'"}
;; esac
