#!/bin/sh
# The loader on a manifest of 100,000 entries: load, walk and release,
# with and without writing the text back to memory, beside `xmllint
# --noout` on the same file. Prints medians, CPU ratios and peak memory.
#
#   bench/manifest_loaders.sh [BUILD_DIR] [RUNS]
# BUILD_DIR is configured with -DQUARVEL_BENCHMARKS=ON (default: build-bench,
# configured and built here when missing).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${2:-11}
if [ ! -x "$build/bench/manifest_loaders" ] || [ ! -x "$build/bench/run_compare" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BENCHMARKS=ON \
    -DQUARVEL_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target manifest_loaders run_compare >/dev/null
fi
work=$(mktemp -d /tmp/quarvel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A manifest as the registry writes it: two-space indentation, files with
# digests and modes, directories and links, spread over components and
# options of 1,000 entries each.
generate() {
  awk -v entries="$1" -v root="$work/root" 'BEGIN {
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
  }' > "$2"
}

entries=${ENTRIES:-100000}
file="$work/manifest-$entries.xml"
generate "$entries" "$file"
"$build/bench/manifest_loaders" records write "$file" >/dev/null || {
  echo "manifest_loaders failed on $file" >&2
  exit 1
}
echo "== $entries entries ($(wc -c <"$file") bytes), $runs runs"
"$build/bench/run_compare" --runs "$runs" -- \
  "$build/bench/manifest_loaders records $file" \
  "$build/bench/manifest_loaders records write $file" \
  "xmllint --noout $file"
