# The commands a developer and CI use. Every target first installs missing
# Debian packages (scripts/install-deps.sh), then configures and builds.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: all deps build build-asan build-tsan test test-release run bench fuzz soak clean

all: build

deps:
	@bash scripts/install-deps.sh
	@bash scripts/install-npm.sh

# The benchmarks are built only for `make bench`, to keep `make test` short.
BENCH ?= OFF

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_BUILD_BENCH=$(BENCH) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLV_SANITIZE=ON \
	  -DLV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

build-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DLV_TSAN=ON \
	  -DLV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)

# Every test, in the normal build and again under AddressSanitizer with
# UndefinedBehaviorSanitizer and under ThreadSanitizer.
test: build build-asan build-tsan
	@bash scripts/test.sh $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)

test-release: build
	@bash scripts/test.sh $(BUILD)

# Only what running needs: the Debian packages, the pages' npm packages and
# the two programs it starts. Ctrl-C goes to the servers alone (the script
# runs as the terminal's foreground group), so make ends quietly with 0.
run:
	@bash scripts/install-deps.sh --run
	@bash scripts/install-npm.sh run
	@cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLV_BUILD_BENCH=$(BENCH) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target larkvault-web larkvault-backend
	@python3 scripts/foreground.py bash scripts/run.sh $(BUILD)

bench:
	@bash scripts/install-deps.sh --with-bench
	@$(MAKE) --no-print-directory build BENCH=ON
	@bash bench/run.sh $(BUILD)

fuzz: deps
	@bash scripts/fuzz.sh $(or $(FUZZ_SECONDS),60)

soak: build
	@bash scripts/soak.sh $(or $(SOAK_MINUTES),10)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
