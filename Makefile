# make check: install what is missing, configure, build and run every test.
# make demo:  build and run the main job on a scratch directory.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all check demo deps configure build clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

check: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	@scratch=$$(mktemp -d "$${TMPDIR:-/tmp}/fvdemo-XXXXXX"); \
	  status=0; $(BUILD_DIR)/tools/fvdemo "$$scratch" || status=$$?; \
	  rm -rf "$$scratch"; exit $$status

clean:
	rm -rf $(BUILD_DIR)
