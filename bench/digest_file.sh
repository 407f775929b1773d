#!/bin/sh
# digest_file against md5sum on one large file (1 GiB by default), side by
# side in one run: the plain reader, the gzip reader (as registration uses
# it) on the same uncompressed file, and md5sum as the reference.
#
#   bench/digest_file.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
#
# BUILD_DIR is a build configured with -DQUARVEL_BENCHMARKS=ON (default:
# build-bench next to this directory). The file lives in $TMPDIR (or /tmp)
# and is read once before timing so that every command finds it cached.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
size=${2:-1024}
runs=${3:-7}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
file=$scratch/data

head -c "$((size * 1048576))" /dev/urandom >"$file"
cat "$file" >/dev/null

# The digests must agree before their times mean anything. From 2^29 bytes
# on, the registry's length rule gives another digest than md5sum's by
# design, so there the two readers are checked against each other only.
plain=$("$build/bench/digest_file_tool" "$file" | cut -c1-32)
gzip=$("$build/bench/digest_file_tool" --gzip "$file" | cut -c1-32)
if [ "$plain" != "$gzip" ]; then
  echo "the plain reader gives $plain, the gzip reader $gzip" >&2
  exit 1
fi
if [ "$size" -lt 512 ]; then
  want=$(md5sum "$file" | cut -c1-32)
  if [ "$plain" != "$want" ]; then
    echo "digest_file gives $plain, md5sum $want" >&2
    exit 1
  fi
fi

echo "digest of a $size MiB file, $runs runs; ratio is time against md5sum (last line)"
"$build/bench/run_compare" --runs "$runs" -- \
  "'$build/bench/digest_file_tool' '$file'" \
  "'$build/bench/digest_file_tool' --gzip '$file'" \
  "md5sum '$file'"
