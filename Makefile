# make run   - install what is missing, build, start Quillory
# make test  - install what is missing, build, run every test
# make fuzz  - fuzz every target for FUZZ_SECONDS each (FUZZ_TARGETS to pick some)
# make test-asan - the same set-up, then the C++ tests built with AddressSanitizer and
#                  UndefinedBehaviorSanitizer in their own tree
BUILD ?= build
JOBS ?= $(shell nproc)
# The libFuzzer targets: clang, with sanitizers, in a build tree of their own.
FUZZ_BUILD ?= $(BUILD)-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?=

.PHONY: setup configure build run test test-asan fuzz-build fuzz bench clean

setup:
	scripts/install-deps

configure: setup
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/bin/quillory

test: build fuzz-build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)

fuzz-build: setup
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DQUILLORY_BUILD_TESTS=OFF -DQUILLORY_BUILD_FUZZ=ON
	cmake --build $(FUZZ_BUILD) --target quillory_fuzz -j $(JOBS)

fuzz: fuzz-build
	scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The sanitizer run: every test program and the real program instrumented,
# each report fatal; run-time options and the suppressions of third-party
# leaks are built into the programs (tests/sanitizers). The front end's Vitest
# and type check run no C++ and stay with make test. Reports of the program
# under WebKitWebDriver land in sanitizer-logs/, which must stay empty.
ASAN_BUILD ?= $(BUILD)-asan
test-asan: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLORY_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	rm -rf $(ASAN_BUILD)/sanitizer-logs && mkdir $(ASAN_BUILD)/sanitizer-logs
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -E '^ui_'
	@if [ -n "$$(ls -A $(ASAN_BUILD)/sanitizer-logs 2>/dev/null)" ]; then \
	  cat $(ASAN_BUILD)/sanitizer-logs/*; echo "test-asan: the program reported the above"; exit 1; fi

bench: setup
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLORY_BUILD_TESTS=OFF -DQUILLORY_BUILD_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	scripts/run-benchmarks $(BUILD)-bench

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(FUZZ_BUILD) $(BUILD)-asan
