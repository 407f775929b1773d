#!/bin/sh
# Time and peak memory of the listings, side by side with xmllint reading
# the same manifests once, the last command of each set being the
# reference:
#
# - `zubo_uninstall -l` over 200 and 2,000 products of one entry, 10,000
#   products of ten entries and 1,000 products of 1,000 entries, against
#   `xmllint --noout` and `xmllint --stream --noout`. Listing opens every
#   product whole (as a removal would) on a few cores, so it costs about a
#   parse of every manifest, spread over them: at most 0.25 s and at most
#   what `xmllint --stream` takes on 1,000 products of 1,000 entries, at
#   most what `xmllint --noout` takes on 10,000 of ten.
# - `quarvel list` (which builds every product's records) over 1,000
#   products of 1,000 entries against `xmllint --noout`, and
#   `quarvel list --bytes`, which also looks up the size of every recorded
#   file on disk (the files are made here, empty).
#
#   bench/list_products.sh [BUILD_DIR] [RUNS]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
runs=${2:-7}
if [ ! -x "$build/zubo_uninstall" ] || [ ! -x "$build/quarvel" ] ||
  [ ! -x "$build/bench/run_compare" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BENCHMARKS=ON \
    -DQUARVEL_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target zubo_uninstall quarvel_cli run_compare >/dev/null
fi
work=$(mktemp -d /tmp/quarvel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# COUNT:ENTRIES pairs.
sizes="200:1 2000:1 10000:10 1000:1000"
for size in $sizes; do
  count=${size%:*}
  entries=${size#*:}
  home="$work/home-$count-$entries"
  root="$work/products-$count-$entries"
  mkdir -p "$home/.zubo/installed/." "$root/.manifest" "$root/share"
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
# The files that the large products record, for the sizes.
(cd "$work/products-1000-1000/share" && seq -f 'data%g' 1 1000 | xargs touch)
# Opening by name keeps its match of the registry only once the directory
# has been quiet for a moment; a registry in use has been.
sleep 3

for size in $sizes; do
  count=${size%:*}
  entries=${size#*:}
  manifests="$work/products-$count-$entries/.manifest/*.xml"
  echo "== zubo_uninstall -l: $count products of $entries entries, $runs runs"
  HOME="$work/home-$count-$entries" "$build/bench/run_compare" --runs "$runs" -- \
    "$build/zubo_uninstall -l" \
    "xmllint --stream --noout $manifests" \
    "xmllint --noout $manifests"
done
echo "== quarvel list: 1000 products of 1000 entries, $runs runs"
HOME="$work/home-1000-1000" "$build/bench/run_compare" --runs "$runs" -- \
  "$build/quarvel list" \
  "$build/quarvel list --bytes" \
  "xmllint --noout $work/products-1000-1000/.manifest/*.xml"
