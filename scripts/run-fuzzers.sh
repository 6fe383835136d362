#!/usr/bin/env bash
# Runs every fuzz target built in $1 for $2 seconds, from its seeds in fuzz/seeds/<target>.
set -euo pipefail
build_dir=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
findings="$build_dir/findings"
mkdir -p "$findings"
status=0
for target in "$build_dir"/fuzz/*_fuzz; do
  name=$(basename "$target")
  corpus="$build_dir/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  echo "fuzz: $name for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1 \
      "$target" -max_total_time="$seconds" -artifact_prefix="$findings/$name-" \
      -print_final_stats=1 "$corpus" $seeds >"$build_dir/$name.log" 2>&1; then
    echo "fuzz: $name FAILED; see $build_dir/$name.log and $findings" >&2
    tail -n 40 "$build_dir/$name.log" >&2
    status=1
  else
    grep -E "^stat::number_of_executed_units" "$build_dir/$name.log" | sed "s/^/fuzz: $name /"
  fi
done
exit $status
