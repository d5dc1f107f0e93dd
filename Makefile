# Front door: every target installs what is missing first.
JOBS ?= $(shell nproc)
# WERROR=1: the optimised build with warnings as errors (CI builds so).
WERROR ?=

.PHONY: all deps build test demo asan tsan bench fuzz clean

all: build

deps:
	@scripts/deps.sh

build: deps
	cmake --preset release -DCMAKE_COMPILE_WARNING_AS_ERROR=$(if $(WERROR),ON,OFF)
	cmake --build --preset release -j $(JOBS)

test: build
	ctest --preset release

# A sample project under build/demo/, the three processes run on it, and a
# summary of what they made of it against the sample's truth.
demo: build
	@scripts/demo.sh

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

bench: build
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# libFuzzer targets (clang, ASan+UBSan), each run for FUZZ_SECONDS (default 60).
fuzz: deps
	fuzz/run.sh

clean:
	rm -rf build
