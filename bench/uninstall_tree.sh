#!/bin/sh
# Uninstalling a large product against removing the same tree by hand.
#
#   bench/uninstall_tree.sh BUILD_DIR WORK_DIR [RUNS] [FILES] [DIRS]
#
# BUILD_DIR holds zubo_uninstall and bench/run_compare (configure with
# -DQUARVEL_BENCHMARKS=ON). WORK_DIR is made and removed again; put it on
# tmpfs (/dev/shm/...) to see the program's own work, or on disk.
#
# The product has FILES files of 1 KiB (default 100000) spread over DIRS
# directories (default 10000, in two levels), every file and directory
# registered in one default component of ten options, each directory
# before its contents as an installer registers them. Each file is
# recorded as RECORDED says (environment, default "stamps"): "stamps", its
# digest and its stamp, as registration records a file now; "digests", its
# digest alone, as manifests written before stamps hold; "none", no digest.
# Before every measured run the tree, its manifest and the registry link
# are copied back from a template (not timed). Measured, side by side:
#   1. zubo_uninstall PRODUCT (the whole product, as a user runs it);
#   2. rm -rf of the tree;
#   3. a plain file list: xargs -0 rm -f, then rmdir of the directories
#      deepest first;
#   4. the floor: xmllint --noout on the manifest, then rm -rf of the tree.
# With BASELINE (environment) naming another build directory, what is
# measured is instead this build's zubo_uninstall against the baseline's,
# each removing a tree of its own, the baseline's recorded as
# BASELINE_RECORDED says (default "digests", what a build without stamps
# writes): the ratio is this build's to the baseline's.
# run_compare prints medians, peak memory and ratios to the last line.
set -eu
. "$(dirname "$0")/common.sh"

build=$(cd "$1" && pwd)
work=$2
runs=${3:-5}
files=${4:-100000}
dirs=${5:-10000}

recorded=${RECORDED:-stamps}
uninstaller=$build/zubo_uninstall
compare=$build/bench/run_compare
require_tools "$uninstaller" "$compare"
if [ -n "${BASELINE:-}" ]; then
  baseline=$(cd "$BASELINE" && pwd)/zubo_uninstall
  require_tools "$baseline"
fi
command -v xmllint >/dev/null || { echo "xmllint is needed (libxml2-utils)" >&2; exit 1; }

make_work_dir "$work"

template=$work/template
home=$work/home
root=$work/product
mkdir -p "$template/.manifest/scripts" "$home/.zubo/installed/."

# Two levels: `top` directories, each with `sub` subdirectories, and files
# shared out evenly over all of them.
top=$(awk -v d="$dirs" 'BEGIN { t = int(sqrt(d)); if (t < 1) t = 1; print t }')
sub=$(awk -v d="$dirs" -v t="$top" 'BEGIN { s = int(d / t) - 1; if (s < 0) s = 0; print s }')

# The layout as a list of stored paths, "d NAME" or "f NAME", each directory
# before what it holds.
awk -v top="$top" -v nsub="$sub" -v files="$files" 'BEGIN {
  ndirs = top * (nsub + 1)
  per = int(files / ndirs); extra = files - per * ndirs; n = 0
  for (t = 0; t < top; t++) {
    d = sprintf("d%04d", t)
    print "d " d
    k = per + (n < extra ? 1 : 0); n++
    for (i = 0; i < k; i++) printf "f %s/file%03d\n", d, i
    for (s = 0; s < nsub; s++) {
      e = sprintf("%s/s%04d", d, s)
      print "d " e
      k = per + (n < extra ? 1 : 0); n++
      for (i = 0; i < k; i++) printf "f %s/file%03d\n", e, i
    }
  }
}' >"$work/layout"

(cd "$template" && sed -n 's/^d //p' "$work/layout" | tr '\n' '\0' | xargs -0 mkdir -p)
(cd "$template" && sed -n 's/^f //p' "$work/layout" | tr '\n' '\0' |
  xargs -0 sh -c 'head -c 1024 /dev/urandom | tee "$@" >/dev/null' sh)
printf '#! /bin/sh\n' >"$template/uninstall"

# What each file's element carries, by its name: a digest, and a stamp of
# its size and time as the registry writes it ("SIZE:SECONDS.NANOSECONDS";
# cp -a keeps both).
(cd "$template" && find . -type f ! -path './.manifest/*' ! -name uninstall -print0 |
  xargs -0 md5sum | sed 's|  \./| |') >"$work/digests"
(cd "$template" && find . -type f ! -path './.manifest/*' ! -name uninstall -printf '%P %s %T@\n') |
  awk '{ split($3, t, "."); printf "%s %s:%s.%s\n", $1, $2, t[1], substr(t[2] "000000000", 1, 9) }' \
  >"$work/stamps"

# manifest ROOT RECORDED: the manifest for a tree at ROOT, ten options,
# the layout cut into ten runs.
manifest() {
  awk -v root="$1" -v recorded="$2" -v digests="$work/digests" -v stamps="$work/stamps" 'BEGIN {
  while ((getline l < digests) > 0) { split(l, f, " "); md5[f[2]] = f[1] }
  while ((getline l < stamps) > 0) { split(l, f, " "); stamp[f[1]] = f[2] }
  print "<?xml version=\"1.0\"?>"
  printf "<product name=\"bench\" desc=\"Benchmark\" xmlversion=\"1.0\" root=\"%s\" update_url=\"\">\n", root
  print "  <component name=\"main\" version=\"1\" default=\"yes\">" }
  { line[NR] = $0 }
  END {
    per = int((NR + 9) / 10)
    for (o = 0; o < 10; o++) {
      printf "    <option name=\"opt%d\">\n", o
      for (i = o * per + 1; i <= NR && i <= (o + 1) * per; i++) {
        kind = substr(line[i], 1, 1); path = substr(line[i], 3)
        if (kind == "d") printf "      <directory>%s</directory>\n", path
        else if (recorded == "stamps")
          printf "      <file md5=\"%s\" stamp=\"%s\">%s</file>\n", md5[path], stamp[path], path
        else if (recorded == "digests") printf "      <file md5=\"%s\">%s</file>\n", md5[path], path
        else printf "      <file md5=\"00000000000000000000000000000000\">%s</file>\n", path
      }
      print "    </option>"
    }
    print "  </component>"
    print "</product>"
  }' "$work/layout"
}
manifest "$root" "$recorded" >"$template/.manifest/bench.xml"

# The plain lists over the real tree: every file, then every directory
# deepest first (the root last).
{
  sed -n "s|^f |$root/|p" "$work/layout"
  printf '%s\n' "$root/uninstall" "$root/.manifest/bench.xml"
} | tr '\n' '\0' >"$work/files.list"
{
  sed -n "s|^d |$root/|p" "$work/layout" | awk -F/ '{ print NF "\t" $0 }' | sort -s -k1,1nr |
    cut -f2-
  printf '%s\n' "$root/.manifest/scripts" "$root/.manifest" "$root"
} | tr '\n' '\0' >"$work/dirs.list"

link=$home/.zubo/installed/./bench.xml
setup="rm -rf '$root' && cp -a '$template' '$root' && ln -sfn '$root/.manifest/bench.xml' '$link' && sync"

describe() {
  echo "product: $files files of 1 KiB in $(sed -n 's/^d //p' "$work/layout" | wc -l) directories," \
    "manifest $(wc -c <"$1") bytes ($2), in $work ($(df -PT "$work" | awk 'NR == 2 { print $2 }'))"
}

if [ -n "${BASELINE:-}" ]; then
  # A tree of its own for the baseline. Each is put back only once its
  # removal took it, so that both are copied back afresh before each of
  # their runs.
  base_recorded=${BASELINE_RECORDED:-digests}
  base_home=$work/base-home
  base_root=$work/base-product
  base_template=$work/base-template
  base_link=$base_home/.zubo/installed/./bench.xml
  mkdir -p "$base_home/.zubo/installed/."
  cp -a "$template" "$base_template"
  manifest "$base_root" "$base_recorded" >"$base_template/.manifest/bench.xml"
  restore="rm -rf '$root' && cp -a '$template' '$root' && ln -sfn '$root/.manifest/bench.xml' '$link'"
  base_restore="rm -rf '$base_root' && cp -a '$base_template' '$base_root' &&
    ln -sfn '$base_root/.manifest/bench.xml' '$base_link'"
  setup="{ [ -e '$root/.manifest/bench.xml' ] || { $restore; }; } &&
    { [ -e '$base_root/.manifest/bench.xml' ] || { $base_restore; }; } && sync"
  describe "$template/.manifest/bench.xml" "$recorded"
  describe "$base_template/.manifest/bench.xml" "baseline: $base_recorded"
  "$compare" --runs "$runs" --setup "$setup" -- \
    "HOME='$home' '$uninstaller' bench" \
    "HOME='$base_home' '$baseline' bench"
  exit
fi

describe "$template/.manifest/bench.xml" "$recorded"
"$compare" --runs "$runs" --setup "$setup" -- \
  "HOME='$home' '$uninstaller' bench" \
  "rm -rf '$root'" \
  "xargs -0 rm -f <'$work/files.list' && xargs -0 rmdir <'$work/dirs.list'" \
  "xmllint --noout '$root/.manifest/bench.xml' && rm -rf '$root'"
