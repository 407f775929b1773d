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
# 5. A real package: `dpkg -x` of a Debian package (DEB) into an empty
#    root, traced, beside strace stopping the same calls (output thrown
#    away), and the same `dpkg -x` followed by `find ROOT | quarvel register`
#    (the reference, last line). dpkg stops about twice per item (the
#    open that creates a file and its fchmod, the mkdir and chmod of a
#    directory). The goals: at most 2 times the reference, and below half
#    of strace.
# 6. The same tree as a tar archive (`dpkg-deb --fsys-tarfile DEB`),
#    unpacked with `tar -x`: the same stops, with no decompression beside
#    them. The goals: at most 2.5 times the reference, and below half of
#    strace.
# 7. An upgrade: release 2 of FILES files copied with `cp -a` over release
#    1 of FILES files, tracked with --replace into the option that records
#    release 1. A tenth of release 1's files (every f9) is not in release
#    2, which has as many new ones (g9) instead: --replace removes them.
#    Beside it, the same track without --replace, `xargs rm` of the
#    dropped files, and both one after the other (the reference, last
#    line): the goal is at most 1.1 times the reference.
#
#   bench/track.sh BUILD_DIR [WORK_DIR] [RUNS] [FILES] [PARTS] [DEB]
#
# PARTS (default "1 2 3 5 6 7") chooses the measurements to make. DEB (parts 5
# and 6) is a .deb file; without it, `apt-get download libboost1.74-dev`
# fetches one into WORK_DIR (15,518 items; it needs the package lists of
# `apt-get update`).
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
parts=${5:-1 2 3 5 6 7}
deb=${6:-}

quarvel=$build/quarvel
compare=$build/bench/run_compare
require_tools "$quarvel" "$compare"

make_work_dir "$work"
export HOME="$work/home"
src=$work/src
root=$work/root
mkdir -p "$HOME" "$src"

case " $parts " in *" 1 "* | *" 2 "* | *" 3 "* | *" 4 "* | *" 7 "*)
dirs=$((files / 10))
head -c 1024 /dev/urandom >"$work/kib"
# release DIR NAME...: files NAME of one KiB in each of the `dirs`
# directories of DIR.
release() (
  mkdir -p "$1"
  cd "$1"
  shift
  seq -f 'd%07g' 1 "$dirs" | xargs mkdir
  # tee writes the one KiB to thousands of files per process.
  for f in "$@"; do
    seq -f "d%07g/$f" 1 "$dirs" | xargs sh -c 'tee "$@" <"$0" >/dev/null' "$work/kib"
  done
)
release "$src" f0 f1 f2 f3 f4 f5 f6 f7 f8 f9
echo "source tree: $(find "$src" -type f | wc -l) files in $(find "$src" -mindepth 1 -type d | wc -l) directories"
;; esac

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

case " $parts " in *" 7 "*)
src2=$work/src2
release "$src2" f0 f1 f2 f3 f4 f5 f6 f7 f8 g9
# Release 1 tracked once, kept aside, and put back before every run.
sh -c "$fresh" && "$quarvel" track bench base files -- cp -a "$src/." "$root/" 2>/dev/null
cp -a "$root" "$work/root1"
cp -a "$HOME/.zubo" "$work/zubo1"
find "$root" -name f9 -print0 >"$work/dropped"
upgrade="cp -a '$src2/.' '$root/'"
echo
echo "7. release 2 over release 1, $files files each, $((files / 10)) dropped, $runs runs:" \
  "--replace, track alone, rm of the dropped files, and track then rm (the reference, last line)"
"$compare" --runs "$runs" \
  --setup "rm -rf '$root' '$HOME/.zubo' && cp -a '$work/root1' '$root' &&
    cp -a '$work/zubo1' '$HOME/.zubo'" -- \
  "'$quarvel' track --replace bench base files -- $upgrade" \
  "'$quarvel' track bench base files -- $upgrade" \
  "xargs -0 rm -f <'$work/dropped'" \
  "'$quarvel' track bench base files -- $upgrade && xargs -0 rm -f <'$work/dropped'"
;; esac

calls=open,creat,openat,openat2,mkdir,mkdirat,mknod,mknodat,unlink,unlinkat,rmdir,symlink
calls=$calls,symlinkat,link,linkat,rename,renameat,renameat2,truncate,chmod,fchmod,fchmodat
strace="strace -f --seccomp-bpf -e trace=$calls -o /dev/null"
have_strace() {
  command -v strace >/dev/null || { echo "$1. skipped: strace is not installed" >&2; return 1; }
}

# side_by_side TITLE SETUP COMMAND: the command traced, strace stopping the
# same calls, and the reference (COMMAND, then find | register); then
# tracked against strace from the two medians.
side_by_side() {
  echo
  echo "$1, $runs runs: traced, strace on the same calls, and the command + find | register" \
    "(the reference, last line)"
  "$compare" --runs "$runs" --setup "$2" -- \
    "'$quarvel' track bench base files -- $3" \
    "$strace $3" \
    "$3 && find '$root' -mindepth 1 -path '$root/.manifest' -prune -o -print |
       '$quarvel' register bench base files" | tee "$work/figures"
  awk 'NR == 2 { traced = $1 } NR == 3 { strace = $1 }
       END { if (strace > 0) printf "traced / strace: %.3f\n", traced / strace }' "$work/figures"
}

case " $parts " in *" 3 "*)
if have_strace 3; then
echo
echo "3. the stops themselves, $runs runs: traced, strace on the same calls, and cp -a" \
  "alone (the reference, last line)"
"$compare" --runs "$runs" --setup "$fresh" -- \
  "'$quarvel' track bench base files -- cp -a '$src/.' '$root/'" \
  "$strace cp -a '$src/.' '$root/'" \
  "cp -a '$src/.' '$root/'"
fi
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

case " $parts " in *" 5 "* | *" 6 "*)
if [ -z "$deb" ]; then
  (cd "$work" && apt-get download libboost1.74-dev >/dev/null 2>&1) ||
    { echo "5, 6: apt-get download libboost1.74-dev failed; give a .deb as DEB" >&2; exit 1; }
  deb=$(ls "$work"/libboost1.74-dev_*.deb)
fi
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
echo
echo "package: $deb, $(dpkg-deb -c "$deb" | wc -l) items"
;; esac

case " $parts " in *" 5 "*)
have_strace 5 && side_by_side "5. dpkg -x of the package" "$fresh" "dpkg -x '$deb' '$root'"
;; esac

case " $parts " in *" 6 "*)
dpkg-deb --fsys-tarfile "$deb" >"$work/tree.tar"
have_strace 6 && side_by_side "6. tar -x of the same tree" "$fresh" "tar -xf '$work/tree.tar' -C '$root'"
;; esac
