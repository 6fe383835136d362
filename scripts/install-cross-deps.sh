#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing for another processor needs: the
# cross g++, qemu-user, and the target's libraries through dpkg's multiarch.
# Usage: install-cross-deps.sh aarch64|armhf|armv6
set -euo pipefail
source "$(dirname "$0")/apt-install.sh"

case "${1:-}" in
  aarch64) triplet=aarch64-linux-gnu; arch=arm64 ;;
  armhf | armv6) triplet=arm-linux-gnueabihf; arch=armhf ;;
  *) echo "install-cross-deps: ARCH must be aarch64, armhf or armv6, not '${1:-}'" >&2; exit 2 ;;
esac

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

needed=()
for package in "g++-$triplet" qemu-user-static binfmt-support binutils; do
  installed "$package" || needed+=("$package")
done
# The target's C++ runtime for qemu to load, and the libraries the build links.
for package in libc6 libstdc++6 libatomic1 libmosquitto-dev libssl-dev libsqlite3-dev libmicrohttpd-dev; do
  installed "$package:$arch" || needed+=("$package:$arch")
done
if [ "$1" = armv6 ]; then
  # Debian's armhf GoogleTest is ARMv7 code; the build compiles it from these sources instead.
  installed googletest || needed+=(googletest)
else
  for package in libgtest-dev libgmock-dev; do
    installed "$package:$arch" || needed+=("$package:$arch")
  done
fi

[ ${#needed[@]} -eq 0 ] && exit 0
if ! dpkg --print-foreign-architectures | grep -qxF "$arch"; then
  echo "Adding the $arch architecture to dpkg"
  $sudo dpkg --add-architecture "$arch"
fi
apt_install "${needed[@]}"
