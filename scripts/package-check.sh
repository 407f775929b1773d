#!/bin/sh
# Builds the Debian packages (source and binaries) from a copy of the tree,
# checks them with lintian (no error, no warning), installs them on this
# machine, and then uses them as their users would: the example installer
# is built against libquarvel-dev through pkg-config and through
# find_package, shared and static, and each build records a product in a
# scratch HOME that the packaged zubo_uninstall lists and removes; the
# packaged completion is loaded by bash-completion in a new interactive
# bash. At the end the packages are purged, so the machine keeps only what
# it had.
#
# Needs root (apt-get and dpkg install the packages) and the packages that
# scripts/setup.sh installs. The source tree is only read.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# A list that word splitting takes apart wherever it is used.
packages="libquarvel1 libquarvel-dev quarvel"

step() { printf '== %s\n' "$*"; }
fail() { printf 'package-check: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root: it installs the packages it builds"
# Set while this check's own packages are installed: a run that was killed
# before it could purge them leaves it, and the next run purges them first.
# Packages installed otherwise are someone's, and are left alone.
marker=/var/tmp/quarvel-package-check.installed
if [ -e "$marker" ]; then
  echo "package-check: purging the packages that an interrupted run left installed" >&2
  # It may have been stopped inside dpkg, which must finish its work first.
  DEBIAN_FRONTEND=noninteractive dpkg --configure -a
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $packages >/dev/null
  rm -f "$marker"
fi
for p in $packages; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q " installed$"; then
    fail "$p is installed already; purge it first (this check installs and purges its own)"
  fi
done

scratch=$(mktemp -d /tmp/quarvel-package-check.XXXXXX)
before=$scratch/packages-before
installed_packages() {
  dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' |
    awk '$NF == "installed" { print $1 }' | LC_ALL=C sort
}
installed_packages >"$before"
installed=no
cleanup() {
  status=$?
  if [ "$installed" = yes ]; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $packages >"$scratch/purge.log" 2>&1 ||
      { cat "$scratch/purge.log" >&2; status=1; }
    # Whatever apt brought in with them goes too.
    installed_packages >"$scratch/packages-after"
    added=$(LC_ALL=C comm -13 "$before" "$scratch/packages-after" | tr '\n' ' ')
    if [ -n "$added" ]; then
      # shellcheck disable=SC2086
      DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $added >>"$scratch/purge.log" 2>&1 ||
        { cat "$scratch/purge.log" >&2; status=1; }
    fi
    [ "$status" -ne 0 ] || rm -f "$marker"
    printf 'purged: %s\n' "$packages${added:+ $added}"
  fi
  rm -rf "$scratch"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

version=$(cd "$top" && dpkg-parsechangelog -S Version)
src=$scratch/quarvel-$version

# The source package as well as the binaries, so that lintian checks the
# source's files too (debian/copyright above all); it costs a second.
step "dpkg-buildpackage -us -uc (from a copy of the tree, DEB_BUILD_OPTIONS=nocheck)"
# The files git knows, committed or not, and nothing it ignores (build trees).
mkdir "$src"
# shellcheck disable=SC2016
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
   xargs -0 sh -c 'for f; do [ -e "$f" ] || [ -L "$f" ] && printf "%s\0" "$f"; done' sh) |
  (cd "$top" && tar --null -T - -cf -) | tar -xf - -C "$src"
start=$(date +%s)
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc) \
  >"$scratch/build.log" 2>&1 ||
  { tail -n 60 "$scratch/build.log" >&2; fail "the package build failed"; }
printf 'built in %s s\n' "$(($(date +%s) - start))"
changes=$scratch/quarvel_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes
for p in $packages; do
  deb=$(ls "$scratch/${p}_${version}_"*.deb)
  printf '%-16s %8s bytes, %6s KiB installed\n' "$p" "$(stat -c %s "$deb")" \
    "$(dpkg-deb -f "$deb" Installed-Size)"
done

step "lintian on the source, the binaries and the build (every tag, pedantic ones too)"
lint_status=0
lintian --fail-on error,warning --display-info --pedantic --show-overrides "$changes" \
  >"$scratch/lintian.log" 2>&1 || lint_status=$?
grep -v '^running with root privileges' "$scratch/lintian.log" >"$scratch/lintian.tags" || true
sed 's/^/  /' "$scratch/lintian.tags"
printf 'lintian: %s tags\n' "$(grep -c '^[EWIPXO]: ' "$scratch/lintian.tags" || true)"
[ "$lint_status" -eq 0 ] ||
  fail "lintian reports errors or warnings, or failed (status $lint_status)"

step "apt-get install ./*.deb"
installed=yes
: >"$marker"
(cd "$scratch" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
   "./libquarvel1_${version}_"*.deb "./libquarvel-dev_${version}_"*.deb \
   "./quarvel_${version}_"*.deb) >"$scratch/install.log" 2>&1 ||
  { cat "$scratch/install.log" >&2; fail "apt-get install failed"; }
[ "$(/usr/bin/zubo_uninstall -v)" = "$version" ] ||
  fail "zubo_uninstall -v prints $(/usr/bin/zubo_uninstall -v), the packages are $version"
[ "$(pkg-config --modversion quarvel)" = "$version" ] || fail "pkg-config knows no quarvel $version"
static_libs=$(pkg-config --static --libs quarvel)
for lib in -lquarvel -lxml2 -lz -lstdc++; do
  case " $static_libs " in
    *" $lib "*) ;;
    *) fail "pkg-config --static --libs lacks $lib: $static_libs" ;;
  esac
done

step "the example installer, built against libquarvel-dev"
example=$top/examples/example_installer.cc
# The example carries the packaged uninstaller and catalogs in its payload.
example_cxx() {
  c++ -std=c++20 -Wall -Wextra -Werror '-DEXAMPLE_UNINSTALLER="/usr/bin/zubo_uninstall"' \
    '-DEXAMPLE_LOCALE_DIR="/usr/share/locale"' "$@"
}
mkdir "$scratch/pc" "$scratch/cmake"
# The flags go through the shell unquoted, as in a makefile.
# shellcheck disable=SC2046
example_cxx -o "$scratch/pc/shared" "$example" $(pkg-config --cflags --libs quarvel) -lz
# The README's static link: the archive for quarvel, the rest as it comes.
# shellcheck disable=SC2046
example_cxx -o "$scratch/pc/static" "$example" $(pkg-config --cflags quarvel) \
  -Wl,--as-needed -Wl,-Bstatic -lquarvel -Wl,-Bdynamic \
  $(pkg-config --static --libs quarvel)
cat >"$scratch/cmake/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.22)
project(example LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(quarvel 1 REQUIRED)
find_package(ZLIB REQUIRED)
add_compile_options(-Wall -Wextra -Werror)
add_compile_definitions(EXAMPLE_UNINSTALLER="/usr/bin/zubo_uninstall"
                        EXAMPLE_LOCALE_DIR="/usr/share/locale")
add_executable(shared "$example")
target_link_libraries(shared PRIVATE quarvel::quarvel ZLIB::ZLIB)
add_executable(static "$example")
target_link_libraries(static PRIVATE quarvel::quarvel_static)
EOF
cmake -S "$scratch/cmake" -B "$scratch/cmake/build" >"$scratch/cmake.log" 2>&1 &&
  cmake --build "$scratch/cmake/build" -j"$jobs" >>"$scratch/cmake.log" 2>&1 ||
  { cat "$scratch/cmake.log" >&2; fail "the find_package build failed"; }

check_installer() { # PROGRAM LINKAGE
  needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  case "$2:$(printf '%s\n' "$needed" | grep -c '^libquarvel\.so\.1$')" in
    shared:1 | static:0) ;;
    *) fail "$1 ($2) needs: $needed" ;;
  esac
  home=$scratch/home-$(echo "$1" | tr / _)
  mkdir "$home"
  out=$(HOME=$home "$1" "$home/hello" hello) || fail "$1 failed: $out"
  [ -f "$home/hello/.manifest/hello.xml" ] || fail "$1 recorded no manifest"
  list=$(HOME=$home LC_ALL=C.UTF-8 LANGUAGE=de /usr/bin/zubo_uninstall -l)
  [ "$list" = "$(printf 'Installierte Produkte:\n\thello: installiert in %s' "$home/hello")" ] ||
    fail "zubo_uninstall -l after $1: $list"
  HOME=$home /usr/bin/zubo_uninstall hello >"$scratch/uninstall.log" 2>&1 ||
    { cat "$scratch/uninstall.log" >&2; fail "zubo_uninstall hello failed after $1"; }
  [ ! -e "$home/hello" ] || fail "zubo_uninstall left $home/hello"
  [ "$(HOME=$home /usr/bin/quarvel list --json)" = "[]" ] ||
    fail "the registry is not empty after removing hello"
  printf '%-36s %s: recorded hello, removed by /usr/bin/zubo_uninstall\n' \
    "${1#"$scratch"/}" "$2"
}
check_installer "$scratch/pc/shared" shared
check_installer "$scratch/pc/static" static
check_installer "$scratch/cmake/build/shared" shared
check_installer "$scratch/cmake/build/static" static

step "completion in a new interactive bash (as a new user's ~/.bashrc loads it)"
home=$scratch/home-completion
mkdir "$home"
cp /etc/skel/.bashrc "$home/.bashrc"
HOME=$home "$scratch/pc/shared" "$home/hello" hello >/dev/null
# bash-completion loads a command's completion on the first Tab; its
# loader is what bash calls then.
completion=$(cd "$home" && HOME=$home TERM=dumb bash -i 2>/dev/null <<'EOF'
_completion_loader zubo_uninstall
complete -p zubo_uninstall
COMP_WORDS=(zubo_uninstall he) COMP_CWORD=1 COMP_LINE='zubo_uninstall he' COMP_POINT=17
_zubo_uninstall zubo_uninstall he zubo_uninstall
echo "products: ${COMPREPLY[*]}"
COMP_WORDS=(zubo_uninstall hello '') COMP_CWORD=2 COMP_LINE='zubo_uninstall hello ' COMP_POINT=21
_zubo_uninstall zubo_uninstall '' hello
echo "components: ${COMPREPLY[*]}"
_completion_loader quarvel
complete -p quarvel
EOF
)
printf '%s\n' "$completion" | sed 's/^/  /'
expected="complete -F _zubo_uninstall zubo_uninstall
products: hello
components: extras base -l
complete -F _quarvel quarvel"
[ "$completion" = "$expected" ] || fail "completion in a new interactive bash differs"
HOME=$home /usr/bin/zubo_uninstall hello >/dev/null

step "purge"
