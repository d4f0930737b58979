# Front door: every target installs what is missing, configures and builds.
BUILD      ?= build/default
ASAN_BUILD ?= build/asan
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_WARNINGS_AS_ERRORS=ON
ASAN_FLAGS  = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_ENABLE_SANITIZERS=ON -DKESTROVA_WARNINGS_AS_ERRORS=ON

.PHONY: deps build build-asan run install package test test-plain test-asan bench demo screenshot clean

deps:
	@scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) $(ASAN_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/kestrova

# The program, its desktop entry, icons and metadata under $(PREFIX).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the Release build, left in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/*.deb

test: test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Leak checks stay on; tests/lsan.supp is where a third-party library's
# one-time allocations would be listed (none so far).
test-asan: build-asan
	cd $(ASAN_BUILD) && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bench/kestrova_bench

demo: build
	scripts/demo.sh $(BUILD)

screenshot: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/app/kestrova_screenshot screenshots

clean:
	rm -rf build
