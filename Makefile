# `make demo` and `make test` work on a fresh machine: they install what is missing first.
PYTHON ?= python3
PY := $(shell $(PYTHON) -c 'import sys; print(sys.executable)')
BUILD_DIR ?= build/release
SAN_DIR ?= build/sanitize
JOBS ?= $(shell nproc)
APT_PACKAGES := cmake ninja-build g++ libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
PY_PACKAGES := pytest hypothesis regex numpy tqdm

.PHONY: all setup build demo test test-cpp test-python sanitize test-sanitize bench fuzz clean

all: build

setup: build/.setup-done

build/.setup-done: Makefile
	@mkdir -p build
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    (apt-get install -y -q $$missing || (apt-get update -q && apt-get install -y -q $$missing)) >/dev/null; \
	  else echo "missing system packages (install as root):$$missing"; exit 1; fi; \
	fi
	@$(PY) -c 'import pytest, hypothesis, regex, numpy, tqdm' 2>/dev/null || $(PY) -m pip install -q $(PY_PACKAGES)
	@touch $@

build: setup
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(PY) >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	PYTHONPATH=$(BUILD_DIR)/python $(PY) examples/demo.py

test-cpp: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-python: build
	PYTHONPATH=$(BUILD_DIR)/python $(PY) -m pytest -q tests/python

test: test-cpp test-python

# The same suites against AddressSanitizer and UndefinedBehaviorSanitizer. The extension is loaded
# into the ordinary interpreter with the sanitizer runtime preloaded; the interpreter's own
# allocations are not leak-checked.
ASAN_RUNTIME = $(shell g++ -print-file-name=libasan.so)
UBSAN_RUNTIME = $(shell g++ -print-file-name=libubsan.so)
sanitize: setup
	cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQUORRINDEL_SANITIZE=ON -DPython3_EXECUTABLE=$(PY) >/dev/null
	cmake --build $(SAN_DIR) -j $(JOBS)

test-sanitize: sanitize
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir $(SAN_DIR) --output-on-failure -j $(JOBS)
	LD_PRELOAD="$(ASAN_RUNTIME) $(UBSAN_RUNTIME)" \
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	QUORRINDEL_SANITIZED=1 PYTHONPATH=$(SAN_DIR)/python $(PY) -m pytest -q -p no:cacheprovider tests/python

bench: build
	@for b in $(BUILD_DIR)/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@for b in bench/*.py; do [ -f "$$b" ] && PYTHONPATH=$(BUILD_DIR)/python $(PY) "$$b"; done; true

# Coverage-guided fuzzing (fuzz/): a clang build of the engine with libFuzzer and the sanitizers; every
# target runs FUZZ_SECONDS, in FUZZ_JOBS processes at once. A finding fails and leaves its input in
# fuzz/findings/.
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_CXX ?= clang++-16
FUZZ_APT_PACKAGES := clang-16 libclang-rt-16-dev

# setup's own recipe, given the fuzzers' packages.
build/.fuzz-setup-done: Makefile
	@$(MAKE) --no-print-directory -B build/.setup-done APT_PACKAGES="$(FUZZ_APT_PACKAGES)"
	@touch $@

fuzz: setup build/.fuzz-setup-done
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DQUORRINDEL_FUZZ=ON -DQUORRINDEL_TESTS=OFF -DQUORRINDEL_BENCH=OFF -DPython3_EXECUTABLE=$(PY) >/dev/null
	cmake --build $(FUZZ_DIR) --target fuzz_targets -j $(JOBS)
	fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build
