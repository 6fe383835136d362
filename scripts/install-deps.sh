#!/usr/bin/env bash
# Installs, from Debian's packages, what the build needs and the machine lacks; the extras named
# as arguments (the test tools) only when asked for.
set -euo pipefail
source "$(dirname "$0")/apt-install.sh"

needed=()
command -v cmake >/dev/null 2>&1 || needed+=(cmake)
command -v g++ >/dev/null 2>&1 || needed+=(g++)
command -v make >/dev/null 2>&1 || needed+=(make)
command -v pkg-config >/dev/null 2>&1 || needed+=(pkg-config)
# The packaging test reads the programs' ELF headers.
command -v readelf >/dev/null 2>&1 || needed+=(binutils)
# The publisher's libraries.
[ -f /usr/include/nlohmann/json.hpp ] || needed+=(nlohmann-json3-dev)
[ -f /usr/include/rapidjson/writer.h ] || needed+=(rapidjson-dev)
[ -f /usr/include/CLI/CLI.hpp ] || needed+=(libcli11-dev)
[ -f /usr/include/mosquitto.h ] || needed+=(libmosquitto-dev)
[ -f /usr/include/openssl/ssl.h ] || needed+=(libssl-dev)
# The history and the web server, and the charting library the page loads from the package's files.
[ -f /usr/include/sqlite3.h ] || needed+=(libsqlite3-dev)
[ -f /usr/include/microhttpd.h ] || needed+=(libmicrohttpd-dev)
[ -f /usr/share/javascript/dygraphs/dygraph.min.js ] || needed+=(libjs-dygraphs)
[ -f /usr/include/eigen3/Eigen/Dense ] || needed+=(libeigen3-dev)
# make deb and the packaging test: CPack reads the programs' types with file and finds their
# libraries' packages with dpkg-shlibdeps.
packaging_tools() {
  command -v file >/dev/null 2>&1 || needed+=(file)
  command -v dpkg-shlibdeps >/dev/null 2>&1 || needed+=(dpkg-dev)
}
for extra in "$@"; do
  case "$extra" in
    # GoogleTest and what the packaging test reads a .deb back with: for the tests alone.
    gtest)
      [ -f /usr/include/gtest/gtest.h ] || needed+=(libgtest-dev)
      [ -f /usr/include/gmock/gmock.h ] || needed+=(libgmock-dev)
      command -v dpkg-deb >/dev/null 2>&1 || needed+=(dpkg)
      packaging_tools ;;
    deb) packaging_tools ;;
    benchmark) [ -f /usr/include/benchmark/benchmark.h ] || needed+=(libbenchmark-dev) ;;
    valgrind) command -v valgrind >/dev/null 2>&1 || needed+=(valgrind) ;;
    clang)
      command -v clang++ >/dev/null 2>&1 || needed+=(clang)
      ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1 ||
        needed+=(libclang-rt-dev) ;;
    # A real broker for the publisher's MQTT tests, and openssl for their TLS certificates.
    mosquitto)
      command -v mosquitto >/dev/null 2>&1 || [ -x /usr/sbin/mosquitto ] || needed+=(mosquitto)
      command -v openssl >/dev/null 2>&1 || needed+=(openssl) ;;
    # The interrupt test watches the monitor's last writes under strace; the service test reads
    # the units with systemd's own tools.
    strace) command -v strace >/dev/null 2>&1 || needed+=(strace) ;;
    systemd)
      for tool in systemd-analyze systemd-escape systemd-sysusers; do
        command -v "$tool" >/dev/null 2>&1 || { needed+=(systemd); break; }
      done ;;
    # Jinja2 renders the Home Assistant templates in the discovery tests as Home Assistant does.
    jinja2) python3 -c "import jinja2" >/dev/null 2>&1 || needed+=(python3-jinja2) ;;
    python3) command -v python3 >/dev/null 2>&1 || needed+=(python3) ;;
    # The page's test drives a real browser; the metrics' test scrapes them with a real Prometheus.
    chromium) command -v chromium >/dev/null 2>&1 || needed+=(chromium) ;;
    prometheus) command -v prometheus >/dev/null 2>&1 || needed+=(prometheus) ;;
    # make load: the fleet's subscriber, and taskset to put the fleet on one processor.
    mosquitto-clients) command -v mosquitto_sub >/dev/null 2>&1 || needed+=(mosquitto-clients)
      command -v taskset >/dev/null 2>&1 || needed+=(util-linux) ;;
    *) echo "install-deps: unknown extra '$extra'" >&2; exit 2 ;;
  esac
done

[ ${#needed[@]} -eq 0 ] && exit 0
apt_install "${needed[@]}"
