#!/bin/sh
# Time and peak memory of `zubo_uninstall -l` over a registry of 200 and of
# 2,000 products, side by side with `xmllint --noout` parsing the same
# manifests: listing opens each product by name, and should cost about what
# parsing every manifest costs (not a read of the registry per product).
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

for count in 200 2000; do
  home="$work/home-$count"
  root="$work/products-$count"
  mkdir -p "$home/.zubo/installed/." "$root/.manifest"
  i=0
  while [ $i -lt $count ]; do
    cat >"$root/.manifest/product$i.xml" <<XML
<?xml version="1.0"?>
<product name="product$i" desc="Product $i" xmlversion="1.0" root="$root" update_url="">
  <component name="base" version="1.0" default="yes">
    <option name="files">
      <file md5="d41d8cd98f00b204e9800998ecf8427e" mode="0644">share/product$i/data</file>
    </option>
  </component>
</product>
XML
    ln -s "$root/.manifest/product$i.xml" "$home/.zubo/installed/./product$i.xml"
    i=$((i + 1))
  done
done
# Opening by name keeps its match of the registry only once the directory
# has been quiet for a moment; a registry in use has been.
sleep 3

for count in 200 2000; do
  echo "== $count products, $runs runs"
  HOME="$work/home-$count" "$build/bench/run_compare" --runs "$runs" -- \
    "$build/zubo_uninstall -l" \
    "xmllint --noout $work/products-$count/.manifest/*.xml"
done
