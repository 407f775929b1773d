#!/bin/sh
# What the progress line costs: the same removal with standard error on a
# terminal (the line is drawn) and redirected (it is not).
#
#   bench/progress_line.sh BUILD_DIR WORK_DIR [RUNS] [FILES]
#
# BUILD_DIR holds zubo_uninstall and bench/run_compare (configure with
# -DQUARVEL_BENCHMARKS=ON). WORK_DIR is made and removed again; put it on
# tmpfs (/dev/shm/...) so that the disk does not hide the difference.
#
# The product has FILES empty files (default 100000) in 100 directories,
# all in one default component. Both commands run under script(1), which
# gives them a terminal; the second sends standard error to /dev/null, so
# the two differ only in the drawing. Before every measured run the tree,
# its manifest and the registry link are copied back (not timed).
set -eu
. "$(dirname "$0")/common.sh"

build=$(cd "$1" && pwd)
work=$2
runs=${3:-5}
files=${4:-100000}

uninstaller=$build/zubo_uninstall
compare=$build/bench/run_compare
require_tools "$uninstaller" "$compare"
command -v script >/dev/null || { echo "script is needed (util-linux)" >&2; exit 1; }

make_work_dir "$work"

template=$work/template
home=$work/home
root=$work/product
mkdir -p "$template/.manifest/scripts" "$home/.zubo/installed/."
awk -v files="$files" 'BEGIN {
  for (d = 0; d < 100; d++) print "d/" d
  for (i = 0; i < files; i++) print "d/" (i % 100) "/f" i
}' >"$work/layout"
(cd "$template" && mkdir d && sed -n '1,100p' "$work/layout" | xargs mkdir &&
  sed '1,100d' "$work/layout" | xargs touch)
printf '#! /bin/sh\n' >"$template/uninstall"
awk -v root="$root" 'BEGIN { print "<?xml version=\"1.0\"?>"
  printf "<product name=\"bench\" desc=\"Benchmark\" xmlversion=\"1.0\" root=\"%s\" update_url=\"\">\n", root
  print "  <component name=\"main\" version=\"1\" default=\"yes\">"
  print "    <option name=\"all\">"
  print "      <directory>d</directory>" }
  NR <= 100 { printf "      <directory>%s</directory>\n", $0; next }
  { printf "      <file>%s</file>\n", $0 }
  END { print "    </option>"; print "  </component>"; print "</product>" }' \
  "$work/layout" >"$template/.manifest/bench.xml"

link=$home/.zubo/installed/./bench.xml
setup="rm -rf '$root' && cp -a '$template' '$root' && ln -sfn '$root/.manifest/bench.xml' '$link'"

echo "product: $files files in 101 directories, in $work ($(df -PT "$work" | awk 'NR == 2 { print $2 }'))"
"$compare" --runs "$runs" --setup "$setup" -- \
  "TERM=xterm HOME='$home' script -qec \"'$uninstaller' bench\" /dev/null" \
  "TERM=xterm HOME='$home' script -qec \"'$uninstaller' bench 2>/dev/null\" /dev/null"
