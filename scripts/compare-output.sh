#!/usr/bin/env bash
# envmon-sim built for another processor must print what the x86-64 build prints: the same scene,
# seed and an hour of board time on the virtual clock, compared byte for byte.
# Usage: compare-output.sh NATIVE_BUILD_DIR CROSS_BUILD_DIR
set -euo pipefail

native=$1/envmon-sim
cross=$2/envmon-sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
  env ENVMON_SIM_CLOCK=virtual ENVMON_SIM_SCENE=room ENVMON_SIM_SEED=7 ENVMON_SIM_STOP_AFTER=3600 \
    "$1" >"$2"
}
run "$native" "$work/native"
run "$cross" "$work/cross"
if ! cmp -s "$work/native" "$work/cross"; then
  echo "compare-output: $cross prints differently from $native:" >&2
  diff "$work/native" "$work/cross" | head -n 20 >&2
  exit 1
fi
echo "compare-output: $(basename "$2"): $(wc -l <"$work/native") lines, identical to x86-64"
