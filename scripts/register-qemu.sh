#!/usr/bin/env bash
# Lets the kernel run the target's programs through qemu-user, as the tests do when they start
# envmon-sim: mounts binfmt_misc where the container has not and enables qemu's entry.
# Usage: register-qemu.sh aarch64|armhf|armv6
set -euo pipefail

case "${1:-}" in
  aarch64) entry=qemu-aarch64 ;;
  armhf | armv6) entry=qemu-arm ;;
  *) echo "register-qemu: ARCH must be aarch64, armhf or armv6, not '${1:-}'" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if ! grep -qx enabled "$binfmt/$entry" 2>/dev/null; then
  # qemu-user-static's own format file, imported if its postinst found binfmt_misc unmounted.
  update-binfmts --display "$entry" >/dev/null 2>&1 || $sudo update-binfmts --import "$entry"
  $sudo update-binfmts --enable "$entry"
fi
grep -qx enabled "$binfmt/$entry" || { echo "register-qemu: $entry is not enabled" >&2; exit 1; }
