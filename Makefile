# Developer entry points. `make run` and `make test` work on a fresh Debian 12 machine.
.PHONY: run test bench demo deps build build-asan build-fuzz unit fuzz e2e clean

JOBS ?= $(shell nproc)
RELEASE := build/release
ASAN := build/asan
FUZZ := build/fuzz

deps:
	@scripts/deps.sh

$(RELEASE)/build.ninja:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF

build: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target velmora

# Runs the program in ./data. The first start is the installation dialogue, after which the
# program is started again to serve.
run: build
	@mkdir -p data
	@if [ ! -f data/config.yaml ]; then \
	  (cd data && ../$(RELEASE)/src/velmora) && [ -f data/config.yaml ] || exit 1; \
	fi
	cd data && exec ../$(RELEASE)/src/velmora

# Demonstration tickets in the workspace of `make run` (DEMO_COUNT of them, 30 by default).
demo:
	@scripts/demo-tickets.sh $(or $(DEMO_COUNT),30) data/ws/1

$(ASAN)/build.ninja:
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON

build-asan: deps $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)

$(FUZZ)/build.ninja:
	CXX=clang++-16 CC=clang-16 cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON

build-fuzz: deps $(FUZZ)/build.ninja
	cmake --build $(FUZZ) -j $(JOBS)

unit: build-asan
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN) --output-on-failure -j $(JOBS)

fuzz: build-fuzz
	ctest --test-dir $(FUZZ) --output-on-failure

e2e: build-asan
	@if [ -f tests/e2e/package.json ]; then cd tests/e2e && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp VELMORA_PROGRAM=../../$(ASAN)/src/velmora node --test; fi

test: unit fuzz e2e

bench: build
	bench/run.sh $(RELEASE)

clean:
	rm -rf build
