# Build everything, or build and run every test (plain and sanitized builds).
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja

PREFIX ?= /usr/local

.PHONY: all build install test test-plain test-sanitize fuzz fuzz-smoke clean

all: build
	@echo "Programs built in build/: $$(cd build && ls welmot ronth dusket pelkis kivlar 2>/dev/null | tr '\n' ' ')"

build:
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

install: build
	cmake --install build --prefix $(PREFIX)

test: test-plain test-sanitize

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B build-san $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON
	cmake --build build-san -j $(JOBS)
	cd build-san && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

# The fuzz targets (clang, libFuzzer) in build-fuzz with their seed corpora;
# tests/fuzz/run runs them for as long as asked.
fuzz:
	cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzz

# Each target for a short time: what crashes at once is caught.
FUZZ_SECONDS ?= 20
fuzz-smoke: fuzz
	tests/fuzz/run -t $(FUZZ_SECONDS) -j 2 -b build-fuzz

clean:
	rm -rf build build-san build-fuzz
