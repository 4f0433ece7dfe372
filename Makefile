# make check: install what is missing, configure, build and run every test.
# make crash-long: the crash harness with twenty times the kill points, power lost at every point
#             and every write in place torn at every sector over twenty streams, the index
#             crash and model tests with twenty times their runs and operations, every journal
#             write and sync of the demo's first steps failed in every way, and the crash run of
#             a database of three images with twenty times its rounds.
# make demo:  build the demo's programs and the libraries they use (not the tests), and run the
#             main job on scratch directories: without and with the lock server, and replicated
#             over three partitions with their own lock and data servers.
# make bench: build the benchmarks (Release, no sanitizers) and run them all; a failing one
#             is named at the end and makes the target fail after the others have run.
# make fuzz:  run every fuzz target (the data server's and lock server's protocols among them)
#             for FUZZ_SECONDS each (default 300) over its corpus (scripts/fuzz).
# make format: lay out the C and C++ sources as .clang-format says (scripts/format).
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)

.PHONY: all check crash-long demo bench fuzz format deps configure build clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

check: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The crash harness with twenty times the kill points of make check, with
# the power lost at every point where make check loses it at some, and
# with every write in place torn at every sector over twenty streams of
# each shape; the index crash test with twenty times its runs; every journal
# write and every sync of the demo's schema step and first two steps failed
# in turn, in every way (make check fails eight of each kind, spread over the
# step, in one way); the crash run of a database of three images with twenty
# times its rounds; the index model test with twenty times its operations.
crash-long: build
	FV_CRASH_SCALE=20 FV_CRASH_POWER_LOSS=1 $(BUILD_DIR)/tests/transactions/test_crash_recovery
	FV_CRASH_SCALE=20 $(BUILD_DIR)/tests/index/test_index_crash
	FV_CRASH_SCALE=20 $(BUILD_DIR)/tests/tools/test_tools_demo_schema_faults
	FV_CRASH_SCALE=20 $(BUILD_DIR)/tests/tools/test_tools_demo_faults
	FV_CRASH_SCALE=20 $(BUILD_DIR)/tests/objects/test_objects_crashrun_ls
	FV_CRASH_SCALE=20 $(BUILD_DIR)/tests/index/test_index_model

# The demo runs three times, each time on a new scratch directory: without
# locks, with the in-process lock server and locking on, and replicated:
# three images, each partition's lock server and data server in processes
# of their own. It builds only the demo and what the demo runs.
demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target fvdemo
	@for mode in "" --lock-server "--images 3"; do \
	  scratch=$$(mktemp -d "$${TMPDIR:-/tmp}/fvdemo-XXXXXX"); \
	  status=0; $(BUILD_DIR)/tools/fvdemo "$$scratch" $$mode || status=$$?; \
	  rm -rf "$$scratch"; [ $$status -eq 0 ] || exit $$status; \
	done

bench:
	@scripts/install-deps bench
	@cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DFV_SANITIZE=OFF \
	  -DFV_BUILD_TESTS=OFF -DFV_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@failed=""; \
	for b in $(BENCH_DIR)/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$(basename $$b)"; \
	  status=0; "$$b" $(BENCH_ARGS) || status=$$?; \
	  if [ $$status -ne 0 ]; then \
	    echo "== $$(basename $$b) failed (exit status $$status)"; failed="$$failed $$(basename $$b)"; \
	  fi; \
	done; \
	if [ -n "$$failed" ]; then echo "make bench: failed:$$failed"; exit 1; fi

FUZZ_SECONDS ?= 300
fuzz: build
	@scripts/install-deps fuzz
	@BUILD_DIR=$(BUILD_DIR) scripts/fuzz $(FUZZ_SECONDS)

format:
	@scripts/install-deps format
	@scripts/format

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR)
