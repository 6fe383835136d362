#!/usr/bin/env bash
# systemd-analyze must accept envmon.service and envmon-publish.service without a single
# complaint, and the units must agree with the sysusers.d file and the udev rule that come with
# them. Exits 77 (skipped) where systemd's tools are missing. Usage: service_unit_test.sh BUILD_DIR
set -euo pipefail

packaging="$(cd "$(dirname "$0")/../packaging" && pwd)"
build=$(cd "$1" && pwd)
for tool in systemd-analyze systemd-escape systemd-sysusers; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: no $tool here"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
setting() { sed -n "s/^$2=//p" "$packaging/$1"; }

# verify wants the program to exist; a unit names it without a folder, so point it at the
# build's program, or at its -sim twin (the same program) where lgpio was missing.
verify() {
  local unit=$1 name=$2 program="$build/$2"
  [ "$(setting "$unit" ExecStart)" = "$name" ] || fail "$unit: ExecStart is '$(setting "$unit" ExecStart)'"
  [ -x "$program" ] || program="$build/$name-sim"
  sed "s|^ExecStart=$name\$|ExecStart=$program|" "$packaging/$unit" >"$work/$unit"
  complaints=$(systemd-analyze verify "$work/$unit" 2>&1) || fail "verify $unit: $complaints"
  [ -z "$complaints" ] || fail "verify $unit: $complaints"
}
verify envmon.service envmon
verify envmon-publish.service envmon-publish

# The publisher's unit: its options file, its credential, the signal that makes it say "offline",
# and the bus adapter as the only device (it opens no GPIO chip).
publish() { setting envmon-publish.service "$1"; }
[ "$(publish EnvironmentFile)" = -/etc/default/envmon-publish ] || fail "publisher: EnvironmentFile"
[ "$(publish LoadCredential)" = mqtt-password:/etc/envmon/mqtt-password ] || fail "publisher: LoadCredential"
[ "$(publish KillSignal)" = SIGINT ] || fail "publisher: KillSignal"
[ "$(publish Restart)" = on-failure ] || fail "publisher: Restart"
[ "$(publish DeviceAllow)" = "/dev/i2c-1 rw" ] && [ "$(publish DevicePolicy)" = closed ] ||
  fail "publisher: devices other than /dev/i2c-1"
[ "$(publish SupplementaryGroups)" = i2c ] || fail "publisher: groups '$(publish SupplementaryGroups)'"
for hardening in NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes; do
  grep -qx "$hardening" "$packaging/envmon-publish.service" || fail "publisher: no $hardening"
done

# The monitor's unit: the bus adapter and the GPIO chips it opens (4 on the first Pi 5 kernels,
# else 0) are its only devices.
monitor() { setting envmon.service "$1"; }
[ "$(monitor DeviceAllow | sort | tr '\n' ' ')" = "/dev/gpiochip0 rw /dev/gpiochip4 rw /dev/i2c-1 rw " ] &&
  [ "$(monitor DevicePolicy)" = closed ] || fail "monitor: devices '$(monitor DeviceAllow | tr '\n' ' ')'"
[ "$(monitor KillSignal)" = SIGINT ] || fail "monitor: KillSignal"

# Both units are hardened: systemd's own exposure score at most 2.0 of 10 for each.
for unit in envmon.service envmon-publish.service; do
  report=$(systemd-analyze security --offline=yes "$work/$unit" 2>&1) || true
  score=$(echo "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$score" ] || fail "no exposure score for $unit: $report"
  awk -v score="$score" 'BEGIN {exit !(score <= 2.0)}' || fail "$unit: exposure $score, above 2.0"
done

# The device the unit waits for is the one the udev rule tags for systemd.
device="$(systemd-escape --path /dev/i2c-1).device"
for unit in envmon.service envmon-publish.service; do
  [ "$(setting $unit BindsTo)" = "$device" ] && setting $unit After | grep -qwF "$device" ||
    fail "$unit does not wait for $device"
done
grep -Eq '^SUBSYSTEM=="i2c-dev", KERNEL=="i2c-1", .*TAG\+="systemd"' "$packaging/70-envmon.rules" ||
  fail "udev rule does not tag i2c-1 for systemd"

# The user and groups the unit runs with are what the sysusers.d file creates.
created=$(systemd-sysusers --root="$work/root" --dry-run "$packaging/envmon.sysusers" 2>&1) ||
  fail "sysusers: $created"
user=$(setting envmon.service User)
[ "$(setting envmon-publish.service User)" = "$user" ] || fail "the publisher runs as another user"
echo "$created" | grep -q "^Creating user '$user' " || fail "sysusers creates no user $user: $created"
for group in $(setting envmon.service SupplementaryGroups) $(setting envmon-publish.service SupplementaryGroups); do
  grep -Eq "^m $user $group\$" "$packaging/envmon.sysusers" || fail "$user is not put in $group"
done
echo "service units: verified, and consistent with their user and udev rule"
