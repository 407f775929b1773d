#!/bin/sh
# Removing one component of 5,000 entries from a product of 100,000 and
# writing the manifest back, beside opening, walking and closing the same
# manifest unchanged and `xmllint --noout` on it. The manifest is put back
# before every run (not timed). With a second build directory (another
# version of the library), its tool runs beside this one's.
#
#   bench/component_remove.sh BUILD_DIR [OTHER_BUILD_DIR] [RUNS]
# BUILD_DIR is configured with -DQUARVEL_BENCHMARKS=ON; OTHER_BUILD_DIR
# holds a bench/component_remove_tool and bench/manifest_open_close.
set -eu
. "$(dirname "$0")/common.sh"
build=$(cd "$1" && pwd)
other=${2:-}
runs=${3:-7}
require_tools "$build/bench/component_remove_tool" "$build/bench/manifest_open_close" \
  "$build/bench/run_compare"
make_work_dir "$(mktemp -d /tmp/quarvel-bench.XXXXXX)"

# As bench/manifest_load.sh writes it: components of five options of 1,000.
awk -v entries="${ENTRIES:-100000}" -v root="$work/root" 'BEGIN {
  print "<?xml version=\"1.0\"?>"
  printf "<product name=\"bench\" desc=\"Benchmark product\" xmlversion=\"1.0\" root=\"%s\" update_url=\"http://example.invalid/bench\">\n", root
  per_option = 1000; options_per_component = 5
  n = 0; o = 0
  while (n < entries) {
    if (o % options_per_component == 0) {
      if (o > 0) print "  </component>"
      printf "  <component name=\"component%d\" version=\"1.%d\"%s>\n", o / options_per_component, o, (o == 0 ? " default=\"yes\"" : "")
    }
    printf "    <option name=\"option%d\">\n", o
    for (i = 0; i < per_option && n < entries; i++) {
      k = n % 10
      if (k == 0)
        printf "      <directory>share/bench/dir%d</directory>\n", n
      else if (k == 1)
        printf "      <symlink dest=\"file%d\">share/bench/dir%d/link%d</symlink>\n", n - 1, n - 1, n
      else
        printf "      <file md5=\"%08x%08x%08x%08x\" mode=\"0644\">share/bench/dir%d/file%d.dat</file>\n", n * 2654435761 % 4294967296, n, n * 40503 % 4294967296, n * 7, n - k, n
      n++
    }
    print "    </option>"
    o++
  }
  print "  </component>"
  print "</product>"
}' >"$work/original.xml"
mkdir -p "$work/root"
file=$work/manifest.xml
cp "$work/original.xml" "$file"

commands="'$build/bench/component_remove_tool $file component7'"
[ -n "$other" ] && commands="$commands '$other/bench/component_remove_tool $file component7'"
commands="$commands '$build/bench/manifest_open_close $file'"
[ -n "$other" ] && commands="$commands '$other/bench/manifest_open_close $file'"
commands="$commands 'xmllint --noout $file'"
echo "== $(wc -c <"$work/original.xml") bytes; $runs runs; the last line is the reference"
eval "\"$build/bench/run_compare\" --runs $runs --setup 'cp $work/original.xml $file' -- $commands"
