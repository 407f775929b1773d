#!/bin/sh
# Removing a product from a full registry: before it deletes anything, the
# uninstaller asks which of the product's items other installed products
# record too (they stay for them). That question costs one pass over the
# other manifests, whatever the number of items, so the whole removal
# should cost no more than listing the registry (`zubo_uninstall -l`, which
# reads every manifest) plus the removal itself.
#
#   bench/uninstall_among_products.sh BUILD_DIR WORK_DIR [RUNS] [PRODUCTS] [ENTRIES]
#
# BUILD_DIR holds zubo_uninstall and bench/run_compare (configure with
# -DQUARVEL_BENCHMARKS=ON). WORK_DIR is made and removed again.
#
# The registry holds PRODUCTS products (default 1000), each of ENTRIES
# entries (default 1000: files in directories of 100); the one removed,
# "bench", has its files on disk. Before every measured run its tree and
# its registry links are put back (not timed). Measured, side by side:
#   1. zubo_uninstall bench in the full registry;
#   2. zubo_uninstall bench in a registry that holds it alone (the removal
#      itself);
#   3. zubo_uninstall -l over the full registry;
#   4. the reference: 2 and 3 one after the other.
# run_compare prints medians, peak memory and ratios to the last line; the
# goal is a ratio of 1 or less for the first.
set -eu
. "$(dirname "$0")/common.sh"

build=$(cd "$1" && pwd)
work=$2
runs=${3:-5}
products=${4:-1000}
entries=${5:-1000}

uninstaller=$build/zubo_uninstall
compare=$build/bench/run_compare
require_tools "$uninstaller" "$compare"

make_work_dir "$work"
many=$work/home-many
alone=$work/home-alone
mkdir -p "$many/.zubo/installed/." "$alone/.zubo/installed/." "$work/others"

# manifest NAME ROOT: a manifest of ENTRIES entries on standard output.
manifest() {
  awk -v name="$1" -v root="$2" -v n="$entries" 'BEGIN {
    print "<?xml version=\"1.0\"?>"
    printf "<product name=\"%s\" desc=\"%s\" xmlversion=\"1.0\" root=\"%s\" update_url=\"\">\n", name, name, root
    print "  <component name=\"main\" version=\"1\" default=\"yes\">"
    print "    <option name=\"files\">"
    dirs = int((n + 100) / 101)
    for (d = 0; d < dirs && n > 0; d++) {
      printf "      <directory>d%03d</directory>\n", d; n--
      for (f = 0; f < 100 && n > 0; f++) {
        printf "      <file md5=\"00000000000000000000000000000000\">d%03d/f%03d</file>\n", d, f; n--
      }
    }
    print "    </option>"
    print "  </component>"
    print "</product>"
  }'
}

# The other products: manifests only (listing and the question read them,
# nothing of them is removed).
i=1
while [ "$i" -lt "$products" ]; do
  name=$(printf 'product%04d' "$i")
  root=$work/others/$name
  mkdir -p "$root/.manifest"
  manifest "$name" "$root" >"$root/.manifest/$name.xml"
  ln -s "$root/.manifest/$name.xml" "$many/.zubo/installed/./$name.xml"
  i=$((i + 1))
done

# The product removed, twice over: once in each registry.
for where in many alone; do
  template=$work/template-$where
  root=$work/bench-$where
  mkdir -p "$template/.manifest/scripts"
  manifest bench "$root" >"$template/.manifest/bench.xml"
  (cd "$template" && sed -n 's|.*<directory>\(.*\)</directory>|\1|p' .manifest/bench.xml |
    xargs mkdir -p)
  (cd "$template" && sed -n 's|.*<file[^>]*>\(.*\)</file>|\1|p' .manifest/bench.xml |
    xargs sh -c 'for f; do printf x >"$f"; done' sh)
done

# Opening by name keeps its match of the registry only once the directory
# has been quiet for a moment; a registry in use has been, so the setup
# waits after putting the links back.
setup="for w in many alone; do rm -rf '$work'/bench-\$w && cp -a '$work'/template-\$w '$work'/bench-\$w &&
  ln -sfn '$work'/bench-\$w/.manifest/bench.xml '$work'/home-\$w/.zubo/installed/./bench.xml; done &&
  sync && sleep 3"

echo "registry: $products products of $entries entries ($(du -sh "$work/others" | cut -f1) of manifests)," \
  "in $work ($(df -PT "$work" | awk 'NR == 2 { print $2 }'))"
"$compare" --runs "$runs" --setup "$setup" -- \
  "HOME='$many' '$uninstaller' bench" \
  "HOME='$alone' '$uninstaller' bench" \
  "HOME='$many' '$uninstaller' -l" \
  "HOME='$alone' '$uninstaller' bench; HOME='$many' '$uninstaller' -l"
