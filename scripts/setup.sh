#!/bin/sh
# Installs the Debian packages that building, testing, benchmarking and
# packaging (scripts/package-check.sh) need, when they are missing. Needs
# root (or sudo) only when something is missing.
set -e
PACKAGES="g++ cmake make pkg-config libxml2-dev libxml2-utils zlib1g-dev gettext \
googletest libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev \
clang libclang-rt-dev util-linux dash bash man-db groff-base strace libnss-wrapper \
build-essential debhelper dpkg-dev fakeroot lintian bash-completion"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing" >&2
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing >&2
fi
