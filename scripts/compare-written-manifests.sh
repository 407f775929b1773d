#!/bin/sh
# Makes the same products through the C interface (the example installer)
# and through the quarvel command with two builds, one after the other in
# the same places, and compares the manifests they write byte for byte:
# a change to the writer must leave what products made through the
# interface look like as it was.
#
#   scripts/compare-written-manifests.sh OLD_BUILD NEW_BUILD
# Each BUILD holds quarvel and examples/example_installer.
set -e
[ $# -eq 2 ] || { echo "usage: $0 OLD_BUILD NEW_BUILD" >&2; exit 2; }
work=$(mktemp -d /tmp/quarvel-manifests.XXXXXX)
trap '[ -n "$KEEP" ] || rm -rf "$work"' EXIT

make_products() {
  build=$1
  out=$2
  rm -rf "$work/home" "$work/roots"
  mkdir -p "$work/home" "$work/roots/hello" "$work/roots/odd/bin" "$work/roots/odd/share"
  export HOME="$work/home"
  "$build/examples/example_installer" "$work/roots/hello" hello >/dev/null
  q="$build/quarvel"
  root="$work/roots/odd"
  "$q" create --desc "say \"hi\" & <bye>	tab
line caf$(printf '\303\251')" --url "http://example.invalid/?a=1&b=<2>" odd "$root" >/dev/null
  "$q" component add --default odd base 1.0 >/dev/null
  "$q" component add odd extra "2.0 'beta'" >/dev/null
  "$q" option add odd base program >/dev/null
  "$q" option add odd base "docs & notes" >/dev/null
  "$q" option add odd extra samples >/dev/null
  printf 'x\n' >"$root/bin/run"
  chmod 755 "$root/bin/run"
  ln -s run "$root/bin/link"
  mkfifo "$root/bin/pipe"
  for name in "plain.txt" "a & b <c>.txt" "quote\"d 'x'.txt" "caf$(printf '\303\251').txt" \
      "tab$(printf '\t')name" "line
break"; do
    printf '%s\n' "$name" >"$root/share/$name"
  done
  # One time for every file, so that their stamps are the same each run.
  find "$root" -type f -exec touch -d @1577836800.25 {} +
  "$q" register odd base program "$root/bin" "$root/bin/run" "$root/bin/link" "$root/bin/pipe" \
      >/dev/null
  "$q" register --no-mode odd base "docs & notes" "$root/share" "$root/share/plain.txt" \
      "$root/share/a & b <c>.txt" "$root/share/quote\"d 'x'.txt" >/dev/null
  "$q" register --config odd extra samples "$root/share/caf$(printf '\303\251').txt" >/dev/null
  "$q" register --preexisting odd extra samples "$root/share/tab$(printf '\t')name" \
      "$root/share/line
break" >/dev/null
  printf 'echo bye\n' | "$q" script add odd base post-uninstall bye.sh - >/dev/null
  printf 'echo hi\n' | "$q" script add --option program odd base pre-uninstall hi.sh - >/dev/null
  "$q" package add --autoremove odd extra samples libodd 1.2 3 >/dev/null
  "$q" component set-version odd extra 2.1 >/dev/null
  mkdir -p "$out"
  cp "$work/roots/hello/.manifest/hello.xml" "$work/roots/odd/.manifest/odd.xml" "$out/"
}

make_products "$1" "$work/old"
make_products "$2" "$work/new"
status=0
for manifest in hello.xml odd.xml; do
  if cmp -s "$work/old/$manifest" "$work/new/$manifest"; then
    echo "$manifest: identical ($(wc -c <"$work/new/$manifest") bytes)"
  else
    echo "$manifest: differs" >&2
    diff "$work/old/$manifest" "$work/new/$manifest" >&2 || true
    status=1
  fi
done
exit $status
