#!/usr/bin/env bash
# systemd-analyze must accept envmon.service without a single complaint, and the unit must agree
# with the sysusers.d file and the udev rule that come with it. Exits 77 (skipped) where systemd's
# tools are missing. Usage: service_unit_test.sh BUILD_DIR
set -euo pipefail

packaging="$(cd "$(dirname "$0")/../packaging" && pwd)"
build=$(cd "$1" && pwd)
for tool in systemd-analyze systemd-escape systemd-sysusers; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: no $tool here"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
setting() { sed -n "s/^$1=//p" "$packaging/envmon.service"; }

# verify wants the program to exist; the unit names it without a folder, so point it at the
# build's envmon, or at envmon-sim (the same monitor) where lgpio was missing.
[ "$(setting ExecStart)" = envmon ] || fail "ExecStart is '$(setting ExecStart)'"
program="$build/envmon"
[ -x "$program" ] || program="$build/envmon-sim"
sed "s|^ExecStart=envmon\$|ExecStart=$program|" "$packaging/envmon.service" >"$work/envmon.service"
complaints=$(systemd-analyze verify "$work/envmon.service" 2>&1) || fail "verify: $complaints"
[ -z "$complaints" ] || fail "verify: $complaints"

# The device the unit waits for is the one the udev rule tags for systemd.
device="$(systemd-escape --path /dev/i2c-1).device"
[ "$(setting BindsTo)" = "$device" ] && [ "$(setting After)" = "$device" ] ||
  fail "unit does not wait for $device"
grep -Eq '^SUBSYSTEM=="i2c-dev", KERNEL=="i2c-1", .*TAG\+="systemd"' "$packaging/70-envmon.rules" ||
  fail "udev rule does not tag i2c-1 for systemd"

# The user and groups the unit runs with are what the sysusers.d file creates.
created=$(systemd-sysusers --root="$work/root" --dry-run "$packaging/envmon.sysusers" 2>&1) ||
  fail "sysusers: $created"
user=$(setting User)
echo "$created" | grep -q "^Creating user '$user' " || fail "sysusers creates no user $user: $created"
for group in $(setting SupplementaryGroups); do
  grep -Eq "^m $user $group\$" "$packaging/envmon.sysusers" || fail "$user is not put in $group"
done
echo "service unit: verified, and consistent with its user and udev rule"
