# Shared by the benchmark scripts, which source it with
#   . "$(dirname "$0")/common.sh"

# require_tools TOOL...: ends the script unless every TOOL can be run.
require_tools() {
  for tool in "$@"; do
    [ -x "$tool" ] || { echo "missing $tool (configure with -DQUARVEL_BENCHMARKS=ON)" >&2; exit 1; }
  done
}

# make_work_dir DIR: makes DIR afresh and sets `work` to its absolute path;
# the whole of it is removed again when the script ends.
make_work_dir() {
  rm -rf "$1"
  mkdir -p "$1"
  work=$(cd "$1" && pwd)
  trap 'rm -rf "$work"' EXIT
}

# random_files ROOT FILES SIZE: FILES files of SIZE random bytes below
# ROOT, spread over 100 directories d00 to d99; split makes each
# directory's files in one pass.
random_files() {
  per_dir=$(($2 / 100))
  i=0
  while [ $i -lt 100 ]; do
    dir=$(printf '%s/d%02d' "$1" $i)
    mkdir -p "$dir"
    head -c $((per_dir * $3)) /dev/urandom | (cd "$dir" && split -a 4 -d -b "$3" - f)
    i=$((i + 1))
  done
}

# quarvel_bench BUILD WORK: for a benchmark of the quarvel command on one
# product: sets `build`, `quarvel` and `compare` (the side-by-side timer),
# makes WORK afresh (`work`), and a HOME and an empty product root
# (`root`) in it.
quarvel_bench() {
  build=$(cd "$1" && pwd)
  quarvel=$build/quarvel
  compare=$build/bench/run_compare
  require_tools "$quarvel" "$compare"
  make_work_dir "$2"
  export HOME="$work/home"
  root=$work/product
  mkdir -p "$HOME" "$root"
}
