#!/bin/sh
# Time and peak memory of `zubo_uninstall -l` over a registry of 200 and of
# 2,000 products of one entry, and of 1,000 products of 1,000 entries, side
# by side with `xmllint --noout` parsing the same manifests: listing finds
# each product by name and reads its manifest only up to the product
# element, so it costs about what opening the files costs, flat as the
# entries grow (not a read of the registry per product, nor of every entry).
#
#   bench/list_products.sh [BUILD_DIR] [RUNS]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${2:-7}
if [ ! -x "$build/zubo_uninstall" ] || [ ! -x "$build/bench/run_compare" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BENCHMARKS=ON \
    -DQUARVEL_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target zubo_uninstall run_compare >/dev/null
fi
work=$(mktemp -d /tmp/quarvel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# COUNT:ENTRIES pairs: products of one entry, and a registry of large
# products, where listing must cost what the first lines of the manifests
# cost, however many entries follow.
sizes="200:1 2000:1 1000:1000"
for size in $sizes; do
  count=${size%:*}
  entries=${size#*:}
  home="$work/home-$count-$entries"
  root="$work/products-$count-$entries"
  mkdir -p "$home/.zubo/installed/." "$root/.manifest"
  seq -f '      <file md5="d41d8cd98f00b204e9800998ecf8427e" mode="0644">share/data%g</file>' \
    1 "$entries" >"$work/entries"
  i=0
  while [ $i -lt $count ]; do
    {
      cat <<XML
<?xml version="1.0"?>
<product name="product$i" desc="Product $i" xmlversion="1.0" root="$root" update_url="">
  <component name="base" version="1.0" default="yes">
    <option name="files">
XML
      cat "$work/entries"
      printf '    </option>\n  </component>\n</product>\n'
    } >"$root/.manifest/product$i.xml"
    ln -s "$root/.manifest/product$i.xml" "$home/.zubo/installed/./product$i.xml"
    i=$((i + 1))
  done
done
# Opening by name keeps its match of the registry only once the directory
# has been quiet for a moment; a registry in use has been.
sleep 3

for size in $sizes; do
  count=${size%:*}
  entries=${size#*:}
  echo "== $count products of $entries entries, $runs runs"
  HOME="$work/home-$count-$entries" "$build/bench/run_compare" --runs "$runs" -- \
    "$build/zubo_uninstall -l" \
    "xmllint --noout $work/products-$count-$entries/.manifest/*.xml"
done
