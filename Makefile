# Wraps CMake. Every target installs first what it needs and is missing (scripts/install-deps):
# `make run` what building and running need, `make test` the test tools besides, and so on.
#   make run           build and open the window
#   make test          build and run every test (ctest)
#   make test SANITIZE=1   the same, built with AddressSanitizer and UndefinedBehaviorSanitizer
#   make test WERROR=1     any build target with warnings as errors (CI does so)
#   make bench         build in Release with the benchmarks (build-bench) and run them against the
#                      reference libraries; the other targets do not build them
#   make screenshot    open the window under Xvfb and save docs/window.png, docs/progress.png and
#                      the guards' dialogs, docs/confirm.png and docs/question.png
#   make format        apply .clang-format to every source file
#   make install PREFIX=DIR   install the program, desktop entry, icons and metainfo (default /usr/local)
#   make package       dist/quarvel_<version>-<revision>_amd64.deb and quarvel-cli_..., the window and the command line
#   make windows       cross-build for Windows: dist/quarvel-<version>-win64.zip and -setup.exe
#   make test-windows  cross-build the tests and run them under Wine (headless)
#   (the Windows targets build Qt, GoogleTest and the test references for mingw once, into
#   ~/.cache/quarvel; that first run takes about 15 minutes on 3 cores)
#   make format-check  show where .clang-format would change a file, and fail if it would
#   make fuzz          build the libFuzzer harnesses with clang into build-fuzz/, run each for a minute
#   make fuzz FUZZ_SECONDS=20   the same, each for 20 seconds

ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_FLAGS += -DQUARVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
BUILD_DIR ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Release
endif
JOBS ?= $(shell nproc)
# Given on every configure, so that a build folder made with other values follows the make line.
WERROR_FLAG = -DQUARVEL_WERROR=$(if $(filter 1,$(WERROR)),ON,OFF)
CMAKE_FLAGS += -DQUARVEL_BENCH=OFF $(WERROR_FLAG)
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test bench screenshot format format-check clean

PREFIX ?= /usr/local
WINDOWS_BUILD_DIR ?= build-windows
.PHONY: install package windows test-windows

all: build

# What the goals of this make line need, and only that (`make run` no test tools).
deps:
	@scripts/install-deps $(or $(MAKECMDGOALS),all)

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display to open the window on: run 'make screenshot' to see it under Xvfb (docs/window.png)."; \
	else \
	  ./$(BUILD_DIR)/quarvel; \
	fi

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error -j $(JOBS)

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BENCH=ON $(WERROR_FLAG)
	@cmake --build build-bench -j $(JOBS)
	@scripts/bench build-bench

screenshot: build
	@scripts/screenshot $(BUILD_DIR)/quarvel docs/window.png
	@scripts/screenshot-progress $(BUILD_DIR)/quarvel docs/progress.png
	@scripts/screenshot-guards $(BUILD_DIR)/quarvel docs

.PHONY: fuzz clean-fuzz
fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DQUARVEL_FUZZ=ON
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@scripts/fuzz build-fuzz $(FUZZ_SECONDS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

format-check: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

package: build
	@cd $(BUILD_DIR) && cpack -G DEB

windows: deps
	@scripts/windows dist $(WINDOWS_BUILD_DIR)

test-windows: deps
	@scripts/windows test $(WINDOWS_BUILD_DIR)

.PHONY: clean-windows
clean: clean-windows
clean-windows:
	rm -rf $(WINDOWS_BUILD_DIR)

clean:
	rm -rf build build-sanitize build-bench
clean: clean-fuzz
clean-fuzz:
	rm -rf build-fuzz
