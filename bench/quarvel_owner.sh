#!/bin/sh
# `quarvel owner` over a registry of many products, side by side with what
# reading every manifest costs anyway.
#
#   bench/quarvel_owner.sh BUILD_DIR WORK_DIR [RUNS] [PRODUCTS] [ENTRIES]
#
# BUILD_DIR holds quarvel and bench/run_compare (configure with
# -DQUARVEL_BENCHMARKS=ON); WORK_DIR is made and removed again. The
# registry gets PRODUCTS products (default 1000) of ENTRIES file entries
# each (default 1000), in two components of two options. Measured:
#   1. quarvel owner with one path, recorded by the last product;
#   2. quarvel owner with 100 paths spread over the products;
#   3. zubo_uninstall -l, which opens every product as well;
#   4. the floor: xmllint --noout over every manifest.
# Owner must cost about what parsing every manifest once costs, whatever the
# number of paths: one pass per product, each path looked up in the
# product's index.
set -eu
. "$(dirname "$0")/common.sh"

build=$(cd "$1" && pwd)
work=$2
runs=${3:-5}
products=${4:-1000}
entries=${5:-1000}

quarvel=$build/quarvel
compare=$build/bench/run_compare
require_tools "$quarvel" "$compare" "$build/zubo_uninstall"
command -v xmllint >/dev/null || { echo "xmllint is needed (libxml2-utils)" >&2; exit 1; }

make_work_dir "$work"
home=$work/home
mkdir -p "$home/.zubo/installed/."

# One manifest per product, written by awk; the files need not exist for
# owner, which reads the registry only.
awk -v products="$products" -v entries="$entries" -v work="$work" -v home="$home" 'BEGIN {
  per_option = int(entries / 4)
  for (p = 0; p < products; p++) {
    name = sprintf("product%04d", p)
    root = work "/products/" name
    system("mkdir -p \"" root "/.manifest/scripts\"")
    manifest = root "/.manifest/" name ".xml"
    printf "<?xml version=\"1.0\"?>\n<product name=\"%s\" xmlversion=\"1.0\" root=\"%s\" update_url=\"\">\n", name, root > manifest
    n = 0
    for (c = 0; c < 2; c++) {
      printf "  <component name=\"c%d\" version=\"1\"%s>\n", c, (c == 0 ? " default=\"yes\"" : "") > manifest
      for (o = 0; o < 2; o++) {
        printf "    <option name=\"o%d\">\n", o > manifest
        for (e = 0; e < per_option && n < entries; e++) {
          printf "      <file md5=\"d41d8cd98f00b204e9800998ecf8427e\">share/%s/f%06d</file>\n", name, n > manifest
          n++
        }
        printf "    </option>\n" > manifest
      }
      printf "  </component>\n" > manifest
    }
    printf "</product>\n" > manifest
    close(manifest)
    system("ln -s \"" manifest "\" \"" home "/.zubo/installed/./" name ".xml\"")
  }
}'

last=$(printf 'product%04d' $((products - 1)))
one="$work/products/$last/share/$last/f$(printf '%06d' $((entries - 1)))"
awk -v products="$products" -v entries="$entries" -v work="$work" 'BEGIN {
  for (i = 0; i < 100; i++) {
    p = int(i * products / 100); e = (i * 37) % entries
    name = sprintf("product%04d", p)
    printf "%s/products/%s/share/%s/f%06d\n", work, name, name, e
  }
}' >"$work/paths"
# Opening by name reuses its match of the registry once the directory has
# been quiet for a moment, as a registry in use has been.
sleep 3

echo "quarvel owner over $products products of $entries entries, $runs runs;"
echo "ratio is time against parsing every manifest with xmllint (last line)"
HOME=$home "$compare" --runs "$runs" -- \
  "'$quarvel' owner '$one'" \
  "xargs '$quarvel' owner <'$work/paths'" \
  "'$build/zubo_uninstall' -l" \
  "xmllint --noout '$work'/products/*/.manifest/*.xml"
