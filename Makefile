# Build everything, or build and run every test (plain and sanitized builds).
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja

PREFIX ?= /usr/local

.PHONY: all build install test test-plain test-sanitize clean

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

clean:
	rm -rf build build-san
