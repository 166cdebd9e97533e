# Front door: `make test` sets up, configures, builds and runs every test.
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup configure build test soak bench run clean package

all: build

setup:
	@./scripts/setup

configure: setup
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The full soak (label soak) is left to `make soak`.
test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600 -LE soak

# The Debian package, korvel_VERSION-RELEASE_ARCH.deb in $(BUILD_DIR) (cmake/KorvelPackage.cmake).
package: build
	@cd $(BUILD_DIR) && cpack -G DEB

# A hundred thousand rows at a thousand threads through the window, against a farm of proxies.
soak: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -L soak

# Prints every figure with its target; `make test` builds the benchmarks but never runs them.
bench: build
	@$(BUILD_DIR)/bench/table_bench
	@$(BUILD_DIR)/bench/statistics_bench
	@$(BUILD_DIR)/bench/location_bench
	@$(BUILD_DIR)/bench/serve_bench
	@$(BUILD_DIR)/bench/pool_bench
	@$(BUILD_DIR)/bench/web_bench $(BUILD_DIR)/src/cli/korvel-cli
	@$(BUILD_DIR)/bench/pg_pool_bench
	@$(BUILD_DIR)/bench/pg_farm_bench $(BUILD_DIR)/src/cli/korvel-cli
	@$(BUILD_DIR)/bench/hostile_inputs $(BUILD_DIR)/src/cli/korvel-cli
	@$(BUILD_DIR)/bench/end_to_end $(BUILD_DIR)/src/cli/korvel-cli
	@$(BUILD_DIR)/bench/end_to_end $(BUILD_DIR)/src/cli/korvel-cli --large
	@$(BUILD_DIR)/bench/end_to_end $(BUILD_DIR)/src/cli/korvel-cli --protocols
	@$(BUILD_DIR)/bench/end_to_end $(BUILD_DIR)/src/cli/korvel-cli --judge
	@$(BUILD_DIR)/bench/end_to_end $(BUILD_DIR)/src/cli/korvel-cli --targets

# Starts the program; without a display it says so (before building) instead of failing in Qt.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ] && [ -z "$$QT_QPA_PLATFORM" ]; then \
		echo "make run: no graphical display (DISPLAY and WAYLAND_DISPLAY are unset); run 'xvfb-run make run', or 'QT_QPA_PLATFORM=offscreen make run' to start it without a window" >&2; \
		exit 1; \
	fi
	@$(MAKE) build
	@$(BUILD_DIR)/src/app/korvel

clean:
	@rm -rf $(BUILD_DIR)

# Every test but the package's under AddressSanitizer with UndefinedBehaviorSanitizer (a package is
# built from an optimised tree), then the engine and run tests
# under ThreadSanitizer. Debian's Qt is not instrumented; tests/sanitizers holds the suppressions.
# A child started with QProcess runs exec at once, so forking a threaded test is safe here.
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$(CURDIR)/tests/sanitizers/ubsan.supp \
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp

.PHONY: test-asan test-tsan test-sanitizers fuzz

test-asan: setup
	@cmake -S . -B $(BUILD_DIR)-asan -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=address >/dev/null
	@cmake --build $(BUILD_DIR)-asan -j $(JOBS)
	@cd $(BUILD_DIR)-asan && $(SAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 900 -LE "soak|package"

test-tsan: setup
	@cmake -S . -B $(BUILD_DIR)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_SANITIZE=thread >/dev/null
	@cmake --build $(BUILD_DIR)-tsan -j $(JOBS)
	@cd $(BUILD_DIR)-tsan && $(SAN_ENV) ctest --output-on-failure -j $(JOBS) --timeout 900 -L tsan

test-sanitizers: test-asan test-tsan

# A time-boxed fuzz run: FUZZ_SECONDS per target over the kept corpus (new finds go to $(BUILD_DIR)-fuzz).
FUZZ_SECONDS ?= 60
FUZZERS = archive text_list csv_list json_list location_db lookup_reply proxy_name pool_file
fuzz: setup
	@cmake -S . -B $(BUILD_DIR)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DKORVEL_FUZZ=ON -DKORVEL_SANITIZE=address >/dev/null
	@cmake --build $(BUILD_DIR)-fuzz -j $(JOBS) $(addprefix --target fuzz_,$(FUZZERS))
	@for f in $(FUZZERS); do \
		mkdir -p $(BUILD_DIR)-fuzz/found/$$f; \
		$(SAN_ENV) $(BUILD_DIR)-fuzz/tests/fuzz/fuzz_$$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
			-rss_limit_mb=2048 -malloc_limit_mb=256 -artifact_prefix=$(BUILD_DIR)-fuzz/found/$$f/ $(BUILD_DIR)-fuzz/found/$$f tests/fuzz/corpus/$$f \
			2>&1 | grep -E '^(Done|==[0-9]+==|SUMMARY)'; \
		[ $${PIPESTATUS[0]} -eq 0 ] || exit 1; \
	done
