# The two everyday commands are `make run` and `make test`; everything goes through CMake.
BUILD_DIR ?= build
SANITIZE_DIR ?= build-sanitize
FUZZ_DIR ?= build-fuzz
# Seconds of fuzzing per target.
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_OPTIONS ?= $(if $(CI),-DENVMON_WERROR=ON,)
PREFIX ?= /usr/local
MAKEFLAGS += --no-print-directory

.PHONY: run test test-sanitize fuzz bench soak deps configure build install deb clean

deps:
	@bash scripts/install-deps.sh valgrind mosquitto

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_OPTIONS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The real monitor when it was built against lgpio and the board's bus exists; otherwise the
# simulated board on the real clock.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target monitors
	@if [ ! -x $(BUILD_DIR)/envmon ]; then \
		echo "make run: starting $(BUILD_DIR)/envmon-sim, the simulated board: no lgpio was found, so envmon was not built" >&2; \
		exec env ENVMON_SIM_CLOCK=real $(BUILD_DIR)/envmon-sim; \
	elif [ ! -e /dev/i2c-1 ]; then \
		echo "make run: starting $(BUILD_DIR)/envmon-sim, the simulated board: there is no /dev/i2c-1 (enable I2C with raspi-config and load i2c-dev for the real board)" >&2; \
		exec env ENVMON_SIM_CLOCK=real $(BUILD_DIR)/envmon-sim; \
	else \
		echo "make run: starting $(BUILD_DIR)/envmon on the board's bus /dev/i2c-1" >&2; \
		exec $(BUILD_DIR)/envmon; \
	fi

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# envmon (when it was built), envmon-sim, the README and, with envmon, its service; DESTDIR stages.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The same files under /usr, as a Debian package in $(BUILD_DIR).
deb: build
	@cd $(BUILD_DIR) && cpack -G DEB

test-sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DENVMON_SANITIZE=ON $(CMAKE_OPTIONS) >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

# A million report cycles on the virtual clock (about a week of board time).
soak: build
	@ENVMON_SOAK_CYCLES=1000000 $(BUILD_DIR)/tests/soak_test

# One table of measured ratios against their targets (takes about a minute of real time).
bench:
	@bash scripts/install-deps.sh benchmark python3
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_OPTIONS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@python3 bench/run-bench.py $(BUILD_DIR)

# Each libFuzzer target for FUZZ_SECONDS, starting from its seeds; a crash stops with the input
# saved in $(FUZZ_DIR)/findings.
fuzz:
	@bash scripts/install-deps.sh clang
	@CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=Debug -DENVMON_FUZZ=ON $(CMAKE_OPTIONS) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@bash scripts/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
