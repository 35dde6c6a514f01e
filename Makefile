# Build the five programs, or build and run every test (plain and sanitized builds).
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja
PROGRAMS = welmot ronth dusket pelkis kivlar

PREFIX ?= /usr/local

.PHONY: all build configure install test test-plain test-sanitize test-whole style fuzz fuzz-smoke clean

all: build
	@echo "Programs built in build/: $$(cd build && ls $(PROGRAMS) 2>/dev/null | tr '\n' ' ')"

configure:
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Only the programs: the tests are built by the test targets.
build: configure
	cmake --build build -j $(JOBS) --target $(PROGRAMS)

install: build
	cmake --install build --prefix $(PREFIX)

test: test-plain test-whole test-sanitize

# Everything in build/ (the tests and the layer checks too), then the tests.
test-plain: configure
	cmake --build build -j $(JOBS)
	cd build && ctest --no-tests=error --output-on-failure -j $(JOBS)

# Each unit binary once whole, its tests shuffled and repeated, from an empty
# directory: no test may depend on the tests before it or leave a file behind.
test-whole: configure
	cmake --build build -j $(JOBS)
	tests/unit/run-whole -b build -j $(JOBS)

# The code style (.clang-format) of every source file; CI runs it.
STYLE_SOURCES = $(shell find support engine frontends checker tests bench \( -name '*.cpp' -o -name '*.h' \))
style:
	@echo "clang-format --dry-run --Werror: $(words $(STYLE_SOURCES)) files"
	@clang-format --dry-run --Werror $(STYLE_SOURCES)

test-sanitize:
	cmake -S . -B build-san $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON
	cmake --build build-san -j $(JOBS)
	cd build-san && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --no-tests=error --output-on-failure -j $(JOBS)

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
