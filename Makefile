# The two everyday commands are `make run` and `make test`; everything goes through CMake's
# presets (CMakePresets.json), which name the build folders.
BUILD_DIR := build
SANITIZE_DIR := build-sanitize
FUZZ_DIR := build-fuzz
# Seconds of fuzzing per target.
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_OPTIONS ?= $(if $(CI),-DENVMON_WERROR=ON,)
PREFIX ?= /usr/local
# make test-cross: the processor (aarch64, armhf, armv6), a timeout per test in seconds under
# emulation, and extra ctest arguments (e.g. CTEST_ARGS='-R e2e').
ARCH ?=
TEST_TIMEOUT ?= 60
CTEST_ARGS ?=
MAKEFLAGS += --no-print-directory

.PHONY: help run test test-sanitize test-cross fuzz bench load soak deps test-deps configure build \
	install uninstall deb build-cross clean

# The first target: a plain `make` lists them all.
help:
	@echo "make run            build the monitors and start one (the real board, or the simulated one with its page on :8080)"
	@echo "make build          build the programs (needs only cmake, a compiler and their libraries)"
	@echo "sudo make install   install what make build built under PREFIX ($(PREFIX))"
	@echo "sudo make uninstall remove every file make install installed"
	@echo "make deb            a Debian package of what make build built (ARCH=arm64|armhf: of make build-cross)"
	@echo "make build-cross    build the programs for a Pi, ARCH=arm64|armhf (armhf is the ARMv6 baseline)"
	@echo "make test           build and run the whole test suite (installs GoogleTest, valgrind, mosquitto, strace, systemd, Jinja2)"
	@echo "make test-sanitize  the test suite under AddressSanitizer and UBSan"
	@echo "make test-cross     the test suite for ARCH=aarch64|armhf|armv6 under qemu-user"
	@echo "make soak           a million report cycles on the virtual clock"
	@echo "make bench          the table of measured ratios against their targets"
	@echo "make load           100 simulated publishers into one Mosquitto, restarted once: every state counted"
	@echo "make fuzz           each libFuzzer target for FUZZ_SECONDS ($(FUZZ_SECONDS)) seconds"
	@echo "make clean          remove the build folders"

# What the programs need; the test tools come with test-deps.
deps:
	@bash scripts/install-deps.sh

test-deps:
	@bash scripts/install-deps.sh gtest valgrind mosquitto strace systemd jinja2 python3 chromium \
		prometheus

configure: deps
	@cmake --preset release $(CMAKE_OPTIONS) >/dev/null

build: configure
	@cmake --build --preset release -j $(JOBS)

# The real monitor when it was built against lgpio and the board's bus exists; otherwise the
# simulated board on the real clock, with the simulated publisher beside it keeping a history and
# serving the page with its graphs on http://127.0.0.1:8080/ (its messages in $(BUILD_DIR)/web.log).
WEB_RUN = ENVMON_SIM_CLOCK=real $(BUILD_DIR)/envmon-publish-sim --history $(BUILD_DIR)/history.sqlite \
	--http 127.0.0.1:8080 >/dev/null 2>$(BUILD_DIR)/web.log & publisher=$$!; \
	trap 'kill -INT $$publisher 2>/dev/null; wait $$publisher' EXIT; \
	echo "make run: the page with the graphs is on http://127.0.0.1:8080/ (the simulated publisher's messages are in $(BUILD_DIR)/web.log)" >&2; \
	ENVMON_SIM_CLOCK=real $(BUILD_DIR)/envmon-sim
run: configure
	@cmake --build --preset release -j $(JOBS) --target monitors
	@if [ ! -x $(BUILD_DIR)/envmon ]; then \
		echo "make run: starting $(BUILD_DIR)/envmon-sim, the simulated board: no lgpio was found, so envmon was not built" >&2; \
		$(WEB_RUN); \
	elif [ ! -e /dev/i2c-1 ]; then \
		echo "make run: starting $(BUILD_DIR)/envmon-sim, the simulated board: there is no /dev/i2c-1 (enable I2C with raspi-config and load i2c-dev for the real board)" >&2; \
		$(WEB_RUN); \
	else \
		echo "make run: starting $(BUILD_DIR)/envmon on the board's bus /dev/i2c-1" >&2; \
		exec $(BUILD_DIR)/envmon; \
	fi

test: test-deps build
	@ctest --preset release -j $(JOBS)

# Installing and packaging take what `make build` built and never build themselves: run as root,
# a build would leave root's files in the build folder.
NOT_BUILT = { echo "make $@: nothing is built in $(1): run $(if $(2),$(2),make build) first" >&2; exit 2; }

# envmon and envmon-publish (when lgpio was found) with their services, envmon-sim and
# envmon-publish-sim, the README; DESTDIR stages.
# The list of installed files stays in $(BUILD_DIR)/install_manifest.txt for make uninstall.
install:
	@test -x $(BUILD_DIR)/envmon-sim || $(call NOT_BUILT,$(BUILD_DIR))
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix $(PREFIX)

uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || { echo "make uninstall: no $(BUILD_DIR)/install_manifest.txt: nothing was installed from this build" >&2; exit 2; }
	@while read -r file; do rm -fv "$(DESTDIR)$$file"; done < $(BUILD_DIR)/install_manifest.txt

# The same files under /usr, as a Debian package: of this machine in $(BUILD_DIR), or with
# ARCH=arm64 or ARCH=armhf cross-built for a Pi in build-cross-* (make build-cross ARCH=...). Raspberry Pi OS's armhf is the
# ARMv6 of a Pi 1 and Zero, so that package is built for ARMv6.
DEB_PROCESSOR_arm64 := aarch64
DEB_PROCESSOR_armhf := armv6
DEB_DIR := $(if $(ARCH),build-cross-$(DEB_PROCESSOR_$(ARCH)),$(BUILD_DIR))
# A package named envmon holds envmon and its service: without lgpio there is neither.
NO_LGPIO_NATIVE = lgpio was not found when it was built, so there is no monitor for the real board to package (install liblgpio-dev, or build lgpio from source, then make build)
NO_LGPIO_CROSS = no lgpio for $(ARCH) was found when it was cross-built, and a package for the Pi needs the monitor built against it: build lgpio for $(ARCH) into a prefix (its include/lgpio.h and lib/liblgpio.so), then LGPIO_ROOT=/that/prefix make build-cross ARCH=$(ARCH) and make deb ARCH=$(ARCH) again
deb:
	@test -z "$(ARCH)" || test -n "$(DEB_PROCESSOR_$(ARCH))" || { echo "make deb: ARCH must be arm64 or armhf" >&2; exit 2; }
	@test -x $(DEB_DIR)/envmon-sim || $(call NOT_BUILT,$(DEB_DIR),$(if $(ARCH),make build-cross ARCH=$(ARCH)))
	@test -x $(DEB_DIR)/envmon || { echo "make deb: $(DEB_DIR) has no envmon: $(NO_LGPIO_$(if $(ARCH),CROSS,NATIVE))" >&2; exit 2; }
	@bash scripts/install-deps.sh deb
	@cd $(DEB_DIR) && cpack -G DEB

# The cross build that make deb ARCH=... packages.
build-cross: deps
	@test -n "$(DEB_PROCESSOR_$(ARCH))" || { echo "make build-cross: ARCH must be arm64 or armhf" >&2; exit 2; }
	@bash scripts/install-cross-deps.sh $(DEB_PROCESSOR_$(ARCH))
	@cmake --preset cross-$(DEB_PROCESSOR_$(ARCH)) $(CMAKE_OPTIONS) >/dev/null
	@cmake --build --preset cross-$(DEB_PROCESSOR_$(ARCH)) -j $(JOBS) --target monitors

test-sanitize: deps test-deps
	@cmake --preset sanitize $(CMAKE_OPTIONS) >/dev/null
	@cmake --build --preset sanitize -j $(JOBS)
	@ctest --preset sanitize -j $(JOBS)

# The whole suite built for ARCH and run under qemu-user (valgrind only runs natively).
test-cross: deps test-deps
	@case "$(ARCH)" in aarch64|armhf|armv6) ;; \
	*) echo "make test-cross: ARCH must be aarch64, armhf or armv6" >&2; exit 2 ;; esac
	@bash scripts/install-cross-deps.sh $(ARCH)
	@bash scripts/register-qemu.sh $(ARCH)
	@cmake --preset cross-$(ARCH) $(CMAKE_OPTIONS) >/dev/null
	@cmake --build --preset cross-$(ARCH) -j $(JOBS)
	@ctest --preset cross-$(ARCH) -j $(JOBS) --timeout $(TEST_TIMEOUT) $(CTEST_ARGS)

# A million report cycles on the virtual clock (about a week of board time).
soak: test-deps build
	@ENVMON_SOAK_CYCLES=1000000 $(BUILD_DIR)/tests/soak_test

# One table of measured ratios against their targets (takes about a minute of real time).
bench:
	@bash scripts/install-deps.sh gtest benchmark python3 mosquitto mosquitto-clients
	@cmake --preset release $(CMAKE_OPTIONS) >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@python3 bench/run-bench.py $(BUILD_DIR)

# A hundred simulated boards publishing every cycle into one Mosquitto on loopback, which is
# restarted once while they do: every seq of every node must arrive (at most two minutes).
load: build
	@bash scripts/install-deps.sh python3 mosquitto mosquitto-clients
	@python3 bench/mqtt-load.py $(BUILD_DIR)

# Each libFuzzer target for FUZZ_SECONDS, starting from its seeds; a crash stops with the input
# saved in $(FUZZ_DIR)/findings.
fuzz:
	@bash scripts/install-deps.sh clang
	@cmake --preset fuzz $(CMAKE_OPTIONS) >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@bash scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) build-cross-*
