#!/bin/sh
# Sets everything up and builds, then:
#   ./run.sh            shows the job in a scratch HOME: the example
#                       installer installs a product and deploys the
#                       uninstaller, which lists it, shows it and removes
#                       it again, one component first; then quarvel tracks
#                       what tar unpacks, lists it, verifies it after a
#                       change and previews its removal;
#   ./run.sh ARGS...    runs zubo_uninstall with ARGS on your own registry
#                       (for example: ./run.sh -l).
set -e
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target zubo_uninstall quarvel_cli catalogs \
  example_installer >/dev/null
if [ $# -gt 0 ]; then
  exec "$top/build/zubo_uninstall" "$@"
fi

scratch=$(mktemp -d /tmp/zubo-demo.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
HOME=$scratch/home
export HOME
unset QUARVEL_XML_BASE
mkdir "$HOME"
root=$HOME/hello
uninstaller=$top/build/zubo_uninstall
quarvel=$top/build/quarvel

step() {
  printf '\n== %s\n' "$1"
}
# Prints a command as typed (with the build's zubo_uninstall shown by its
# name), then runs it; a failure ends the demonstration.
show() {
  printf '$'
  for word in "$@"; do
    case $word in
      "$uninstaller") word=zubo_uninstall ;;
      "$quarvel") word=quarvel ;;
      "$top"/*) word=${word#"$top"/} ;;
      *" "*) word="\"$word\"" ;;
    esac
    printf ' %s' "$word"
  done
  printf '\n'
  "$@"
}
# The same for a shell pipeline, given as one text, with the build's
# commands first on the search path.
show_sh() {
  printf '$ %s\n' "$1"
  PATH="$top/build:$PATH" sh -c "$1"
}

printf 'A scratch home directory for this run: HOME=%s\n' "$HOME"
cd "$HOME"

step "The example installer puts the product \"hello\" into \$HOME/hello, records every
   item in the registry and deploys the uninstaller below \$HOME/.zubo/installed."
show "$top/build/examples/example_installer" "$root" hello
show_sh "find hello | LC_ALL=C sort"
show ls .zubo/installed
show readlink .zubo/installed/hello.xml
show hello/bin/hi world

step "zubo_uninstall -l lists the installed products (the links in ~/.zubo/installed)."
show "$uninstaller" -l

step "PRODUCT -l shows the product and its components; \"base\" is the default one."
show "$uninstaller" hello -l

step "PRODUCT COMPONENT removes one component: its files, then its directories
   deepest first. share/doc/hello belongs to \"base\" and stays."
show "$uninstaller" hello extras
show_sh "find hello/share | LC_ALL=C sort"
show "$uninstaller" hello -l

step "The product's own uninstall script removes what is left. It runs the
   zubo_uninstall on the search path, or else the copy the installer deployed;
   the pre-uninstall script deletes the log that bin/hello wrote, the
   post-uninstall script says goodbye."
show sh hello/uninstall

step "Nothing of the product is left and the registry is empty; the deployed
   uninstaller stays for the user's other products."
show ls -A
show "$uninstaller" -l

step "quarvel track records what any installer puts in place, here tar unpacking
   an archive into a new product's root; it runs the command under tracing
   and records what the command's own processes made there."
mkdir -p "$scratch/pack/bin" "$scratch/pack/share"
printf '#!/bin/sh\necho notes\n' >"$scratch/pack/bin/notes"
chmod 755 "$scratch/pack/bin/notes"
printf 'first note\n' >"$scratch/pack/share/notes.txt"
tar -cf "$scratch/notes.tar" -C "$scratch/pack" bin share
show "$quarvel" create notes "$HOME/notes" --desc "Notes, unpacked from a tarball"
show "$quarvel" component add notes base 1.0
show "$quarvel" option add notes base files
show "$quarvel" track notes base files -- tar -xf "$scratch/notes.tar" -C "$HOME/notes"
show "$quarvel" deploy notes "$uninstaller"

step "quarvel files lists what was recorded: directories before their contents."
show "$quarvel" files notes

step "quarvel verify finds what changed on disk since (status 1 when anything did)."
show_sh "echo 'second note' >>notes/share/notes.txt"
show_sh "quarvel verify notes || echo \"(status \$?)\""

step "quarvel uninstall --dry-run shows every step a removal would take, and
   takes none; zubo_uninstall then takes them."
show "$quarvel" uninstall --dry-run notes
show "$uninstaller" notes
show ls -A
