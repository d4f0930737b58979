# SPDX-License-Identifier: GPL-3.0-or-later
# Front door: every target installs what is missing, configures and builds.
BUILD      ?= build/default
ASAN_BUILD ?= build/asan
FUZZ_BUILD ?= build/fuzz
# Seconds each fuzzer runs under `make fuzz`.
FUZZ_TIME  ?= 60
FUZZERS     = fuzz_answer_lines fuzz_list_lines fuzz_header fuzz_text_file fuzz_imap_response fuzz_auth_results
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVA_WARNINGS_AS_ERRORS=ON
ASAN_FLAGS  = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_ENABLE_SANITIZERS=ON -DKESTROVA_WARNINGS_AS_ERRORS=ON
FUZZ_FLAGS  = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
              -DKESTROVA_ENABLE_FUZZERS=ON -DKESTROVA_ENABLE_GUI=OFF -DKESTROVA_ENABLE_TESTS=OFF

.PHONY: deps build build-asan build-fuzz run install package test test-plain test-asan test-fuzz fuzz bench demo screenshot clean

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

# The program only, on a data folder of its own outside the build folder
# (git ignores it), so make clean never takes your lists or settings.
RUN_DATA  ?= data/run
DEMO_DATA ?= data/demo

run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target kestrova
	$(BUILD)/app/kestrova --data-dir $(RUN_DATA)

# The program, its desktop entry, icons and metadata under $(PREFIX).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the Release build, left in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/*.deb

test: test-plain test-asan test-fuzz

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

$(FUZZ_BUILD)/build.ninja: | deps
	cmake -S . -B $(FUZZ_BUILD) $(FUZZ_FLAGS)

build-fuzz: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target kestrova_fuzzers

# Each fuzzer for a short fixed time, under ASan and UBSan.
test-fuzz: build-fuzz
	cd $(FUZZ_BUILD) && ctest --output-on-failure -L fuzz

# Each fuzzer for FUZZ_TIME seconds, from the seeds in tests/fuzz/corpus;
# what it finds is kept in $(FUZZ_BUILD)/tests/fuzz/corpus.
fuzz: build-fuzz
	set -e; for f in $(FUZZERS); do \
	  mkdir -p $(FUZZ_BUILD)/tests/fuzz/corpus/$$f; \
	  $(FUZZ_BUILD)/tests/fuzz/$$f -max_total_time=$(FUZZ_TIME) -timeout=10 -rss_limit_mb=2048 \
	    -artifact_prefix=$(FUZZ_BUILD)/$$f- \
	    $(FUZZ_BUILD)/tests/fuzz/corpus/$$f tests/fuzz/corpus/$$f; \
	done

# Only what the benchmarks need is built.
bench: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target kestrova_bench kestrova_gui_bench
	$(BUILD)/bench/kestrova_bench
	$(BUILD)/bench/kestrova_gui_bench

demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target kestrova kestrova_demo_server
	scripts/demo.sh $(BUILD) $(DEMO_DATA)

screenshot: build
	QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 $(BUILD)/app/kestrova_screenshot screenshots/scale1
	QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1.5 $(BUILD)/app/kestrova_screenshot screenshots/scale1.5
	QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=2 $(BUILD)/app/kestrova_screenshot screenshots/scale2
	QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 $(BUILD)/app/kestrova_screenshot --large-font screenshots/largefont

clean:
	rm -rf build
