#!/usr/bin/env bash
# Installs the build into staging folders under two prefixes and builds the Debian package, then
# checks the files and the package's control fields. Usage: packaging_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# What every install holds, and what comes only with envmon (built when lgpio was found).
expected_files() {
  local prefix=$1
  {
    echo "$prefix/bin/envmon-sim"
    [ -x "$build/envmon-publish-sim" ] && echo "$prefix/bin/envmon-publish-sim"
    echo "$prefix/share/doc/envmon/README.md"
    echo "$prefix/share/doc/envmon/copyright"
    if [ -x "$build/envmon" ]; then
      echo "$prefix/bin/envmon"
      echo "$prefix/lib/systemd/system/envmon.service"
      echo "$prefix/lib/sysusers.d/envmon.conf"
      echo "$prefix/lib/udev/rules.d/70-envmon.rules"
    fi
    if [ -x "$build/envmon-publish" ]; then
      echo "$prefix/bin/envmon-publish"
      echo "$prefix/lib/systemd/system/envmon-publish.service"
    fi
  } | sort
}

for prefix in /usr/local /opt/envmon; do
  root="$work/root$(echo "$prefix" | tr / _)"
  DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >/dev/null
  actual=$(cd "$root" && find . ! -type d | sed 's|^\.||' | sort)
  diff <(expected_files "$prefix") <(echo "$actual") || fail "files installed under $prefix"
done

# The simulated programs are a component of their own: installing it alone brings nothing else.
DESTDIR="$work/sim_only" cmake --install "$build" --prefix /usr --component envmon-sim >/dev/null
diff <(expected_files /usr | grep -- '-sim$') <(cd "$work/sim_only" && find . ! -type d | sed 's|^\.||' | sort) ||
  fail "component envmon-sim"

# The staged envmon-sim is a working program on its own.
staged="$work/root_usr_local/usr/local/bin"
ENVMON_SIM_CLOCK=virtual ENVMON_SIM_STOP_AFTER=0 "$staged/envmon-sim" >/dev/null ||
  fail "installed envmon-sim exited with $?"
if [ -x "$build/envmon" ]; then
  cmp "$work/root_usr_local/usr/local/lib/systemd/system/envmon.service" \
    "$(dirname "$0")/../packaging/envmon.service" || fail "installed unit differs from packaging/"
fi

# The Debian package: the same files under /usr, owned by root.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null
debs=("$work"/deb/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

listing=$(dpkg-deb -c "$deb")
packaged=$(echo "$listing" | grep -v '^d' | awk '{print $6}' | sed 's|^\.||' | sort)
diff <(expected_files /usr) <(echo "$packaged") || fail "files in the package"
echo "$listing" | grep -v '^d' | awk '$2 != "root/root" {bad=1} END {exit bad}' ||
  fail "files not owned by root in the package"
echo "$listing" | grep -Eq '^-rwxr-xr-x .* \./usr/bin/envmon-sim$' || fail "envmon-sim not executable"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/envmon/copyright | cmp - "$(dirname "$0")/../LICENSE" ||
  fail "the package's copyright file is not the MIT licence in LICENSE"

field() { dpkg-deb -f "$deb" "$1"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(field Package)" = envmon ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), expected $version"
# The label must name the processor the programs were built for, which a cross build does not share
# with the machine that packs it.
machine=$(LC_ALL=C readelf -h "$build/envmon-sim" | sed -n 's/^ *Machine: *//p')
case "$machine" in
  AArch64) arch=arm64 ;;
  ARM) arch=armhf ;;
  *X86-64) arch=amd64 ;;
  *) arch=$(dpkg --print-architecture) ;;
esac
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture) for $machine programs"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | { grep -E '^(postinst|prerm|postrm)$' || true; } | sort | tr '\n' ' ')
# The package names in Depends, one a line, without version constraints.
depends() { field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }
# The package of the programs' architecture that holds a shared library; one that no package holds
# (lgpio built from its source) by Debian's name for its soname: libfoo.so.1 is libfoo1.
library_package() {
  local owner
  owner=$(dpkg -S "*/$1" 2>/dev/null | sed -n "s/^\([^:]*\):$arch: .*/\1/p" | sort -u | head -n 1)
  [ -n "$owner" ] && echo "$owner" || echo "$1" | sed -E 's/\.so\./\n/; s/([0-9])\n/\1-/; s/\n//'
}
# Every shared library every packaged program needs comes with a package that Depends names.
dpkg-deb -x "$deb" "$work/unpacked"
for program in "$work"/unpacked/usr/bin/*; do
  for library in $(LC_ALL=C readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    package=$(library_package "$library")
    depends | grep -qxF "$package" ||
      fail "$(basename "$program") needs $library, from $package, which Depends lacks: $(field Depends)"
  done
done
# The publishers' web page loads the charting library from its package's files.
depends | grep -qxF libjs-dygraphs || fail "Depends lacks libjs-dygraphs: $(field Depends)"
if [ -x "$build/envmon" ]; then
  echo "$(field Depends)" | grep -Eq '(^|, )liblgpio1($|[ ,])' || fail "Depends lacks liblgpio1: $(field Depends)"
  [ "$scripts" = "postinst postrm prerm " ] || fail "maintainer scripts: $scripts"
else
  echo "$(field Depends)" | grep -q liblgpio1 && fail "Depends without envmon: $(field Depends)"
  [ -z "$scripts" ] || fail "maintainer scripts without envmon: $scripts"
fi
echo "packaging: install under two prefixes and the .deb ($(basename "$deb")) are as expected"
