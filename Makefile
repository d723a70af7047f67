# `make demo` and `make test` work on a fresh machine: they install what is missing first.
PYTHON ?= python3
PY := $(shell $(PYTHON) -c 'import sys; print(sys.executable)')
BUILD_DIR ?= build/release
SAN_DIR ?= build/sanitize
JOBS ?= $(shell nproc)
# What the module and its demo need, then what only the suites, benchmarks and checks need.
DEMO_APT := cmake ninja-build g++ libicu-dev
TEST_APT := libgtest-dev libgmock-dev libbenchmark-dev
DEMO_PY := tqdm
DEMO_PY_IMPORTS := tqdm
TEST_PY := pytest hypothesis regex numpy mypy dask distributed
TEST_PY_IMPORTS := pytest, hypothesis, regex, numpy, mypy, dask, distributed

# $(call install_apt,packages): installs the Debian packages that are missing.
define install_apt
@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
if [ -n "$$missing" ]; then \
  if [ "$$(id -u)" = 0 ]; then \
    echo "installing:$$missing"; \
    (apt-get install -y -q $$missing || (apt-get update -q && apt-get install -y -q $$missing)) >/dev/null; \
  else echo "missing system packages (install as root):$$missing"; exit 1; fi; \
fi
endef

# $(call install,apt packages,python packages,python imports): installs what is missing.
define install
$(call install_apt,$(1))
@$(PY) -c 'import $(3)' 2>/dev/null || $(PY) -m pip install -q $(2)
endef

.PHONY: all setup setup-demo build build-module demo test test-cpp test-python test-stub sanitize test-sanitize bench fuzz clean

all: build

setup-demo: build/.setup-demo-done
setup: build/.setup-done

build/.setup-demo-done: Makefile
	@mkdir -p build
	$(call install,$(DEMO_APT),$(DEMO_PY),$(DEMO_PY_IMPORTS))
	@touch $@

build/.setup-done: build/.setup-demo-done
	$(call install,$(TEST_APT),$(TEST_PY),$(TEST_PY_IMPORTS))
	@touch $@

CONFIGURE = cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORRINDEL_WERROR=ON -DPython3_EXECUTABLE=$(PY)

build: setup
	$(CONFIGURE) -DQUORRINDEL_TESTS=ON -DQUORRINDEL_BENCH=ON >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the module: no C++ suite, no benchmarks, none of their packages.
build-module: setup-demo
	$(CONFIGURE) -DQUORRINDEL_TESTS=OFF -DQUORRINDEL_BENCH=OFF >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS) --target _lowlevel

demo: build-module
	PYTHONPATH=$(BUILD_DIR)/python $(PY) examples/demo.py

test-cpp: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

test-python: build
	PYTHONPATH=$(BUILD_DIR)/python $(PY) -m pytest -q tests/python

# The typing stub against the built module.
test-stub: build
	cd $(BUILD_DIR)/python && $(PY) -m mypy.stubtest quorrindel._lowlevel

test: test-cpp test-python test-stub

# The same suites against AddressSanitizer and UndefinedBehaviorSanitizer. The extension is loaded
# into the ordinary interpreter with the sanitizer runtime preloaded; the interpreter's own
# allocations are not leak-checked.
ASAN_RUNTIME = $(shell g++ -print-file-name=libasan.so)
UBSAN_RUNTIME = $(shell g++ -print-file-name=libubsan.so)
sanitize: setup
	cmake -S . -B $(SAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQUORRINDEL_SANITIZE=ON -DQUORRINDEL_WERROR=ON -DPython3_EXECUTABLE=$(PY) >/dev/null
	cmake --build $(SAN_DIR) -j $(JOBS)

test-sanitize: sanitize
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --test-dir $(SAN_DIR) --output-on-failure -j $(JOBS)
	LD_PRELOAD="$(ASAN_RUNTIME) $(UBSAN_RUNTIME)" \
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	QUORRINDEL_SANITIZED=1 PYTHONPATH=$(SAN_DIR)/python $(PY) -m pytest -q -p no:cacheprovider tests/python

# One table: every performance figure with its goal, each a ratio measured side by side in this run.
# The benchmarks behind it (bench/*.cpp, bench/*.py) also run on their own with more detail.
bench: build
	PYTHONPATH=$(BUILD_DIR)/python $(PY) bench/report.py --build $(BUILD_DIR)

# Coverage-guided fuzzing (fuzz/): a clang build of the engine with libFuzzer and the sanitizers; every
# target runs FUZZ_SECONDS, in FUZZ_JOBS processes at once. A finding fails and leaves its input in
# fuzz/findings/.
FUZZ_DIR ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_CXX ?= clang++-16
FUZZ_APT_PACKAGES := clang-16 libclang-rt-16-dev

build/.fuzz-setup-done: build/.setup-done
	$(call install_apt,$(FUZZ_APT_PACKAGES))
	@touch $@

fuzz: setup build/.fuzz-setup-done
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DQUORRINDEL_FUZZ=ON -DQUORRINDEL_WERROR=ON -DQUORRINDEL_TESTS=OFF -DQUORRINDEL_BENCH=OFF -DPython3_EXECUTABLE=$(PY) >/dev/null
	cmake --build $(FUZZ_DIR) --target fuzz_targets -j $(JOBS)
	fuzz/run $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build
