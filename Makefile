# The two commands of the quick start, and the rest of the project's chores.
PREFIX ?= /usr/local
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
# The tests that run the phases on several threads, for ThreadSanitizer.
TSAN_TESTS ?= MemoryReserve|MemorySweep|Threaded|ThreadCount|SortWorkBound|SortIndex|PivotSteps|FindNearest|StoreEquivalence|MainJob|BlockLoop|Statistics|TaskStack|InTurn|StepPool
# Left to the other builds: ThreadSanitizer holds signal handlers back, and
# now and then never runs the one for a signal that lands as the wait for a
# key begins (4 of 72 loaded runs hung, none of 72 without it).
TSAN_SKIP ?= MainJob.StoppingSignalsActLikeEscAndEndWith128PlusTheSignal
BENCH_ARGS ?= --repeat 5
# The bench's peers (bench/peers.py): the hash join built, DuckDB and Polars
# installed with npm at pinned versions; one that cannot be is left out.
BENCH_PEERS ?= $(BUILD)/bench-peers
# The real listings of make bench-smart, when not beside the checkout (or
# beside the one a local clone was made from): REALDATA=DIR.
REALDATA ?=
CMAKE_ARGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS := command_line_fuzz merge_fuzz tab_expansion_fuzz file_list_fuzz

.PHONY: all build program demo test test-plain test-sanitize test-tsan fuzz fuzz-build bench bench-peers bench-smart install clean

all: build

# CMAKE_ARGS: more options for a first configuration, e.g. -DJEX_TESTS=OFF.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Only the program, for the commands that run or install it.
program: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target jex

# A tree configured without GoogleTest is configured again, in case it has
# been installed since; still without it, make test says what to install.
define require_tests
	@grep -q '^JEX_TESTS_BUILT:INTERNAL=1' $(1)/CMakeCache.txt || cmake $(1) > /dev/null 2>&1 || true
	@grep -q '^JEX_TESTS_BUILT:INTERNAL=1' $(1)/CMakeCache.txt || { \
		echo "make test: $(1) has no tests: GoogleTest is not installed (or it was configured with -DJEX_TESTS=OFF)."; \
		echo "Install it (Debian and Ubuntu: apt-get install libgtest-dev) and run make test again;"; \
		echo "make demo and make install need no test framework."; \
		exit 1; }
endef

# Runs the main job on copies of the bundled examples, so the repository's
# own files never change, and shows the result.
demo: program
	rm -rf demo && mkdir -p demo
	cp examples/myfiles.txt examples/bbs.lst demo/
	cd demo && $(abspath $(BUILD))/jex /m /ie /if myfiles.txt bbs.lst final.txt
	@echo
	@echo "---- demo/final.txt ----"
	@tr -d '\r' < demo/final.txt

test: test-plain test-sanitize test-tsan

test-plain: $(BUILD)/CMakeCache.txt
	$(call require_tests,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DJEX_SANITIZE=ON $(CMAKE_ARGS)

test-sanitize: $(SANITIZE_BUILD)/CMakeCache.txt
	$(call require_tests,$(SANITIZE_BUILD))
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer reports any data race of the threaded phases as a failure
# (the programs the end-to-end tests start are built with it too).
$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJEX_TSAN=ON

test-tsan: $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target jex test_platform test_index test_run test_e2e
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
		ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)' -E '$(TSAN_SKIP)'

# libFuzzer targets, built with clang in their own tree. Each runs for
# FUZZ_SECONDS from the seed corpus; what it learns goes to $(FUZZ_BUILD)/corpus
# and any failing input to $(FUZZ_BUILD)/artifacts.
$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJEX_FUZZ=ON -DJEX_TESTS=OFF

fuzz-build: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
		echo "---- $$t: $(FUZZ_SECONDS) s"; \
		mkdir -p $(CURDIR)/$(FUZZ_BUILD)/corpus/$$t $(CURDIR)/$(FUZZ_BUILD)/artifacts; \
		if $(CURDIR)/$(FUZZ_BUILD)/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			-artifact_prefix=$(CURDIR)/$(FUZZ_BUILD)/artifacts/$$t- \
			$(CURDIR)/$(FUZZ_BUILD)/corpus/$$t $(CURDIR)/tests/fuzz/corpus/$$t \
			> $(CURDIR)/$(FUZZ_BUILD)/$$t.log 2>&1; then \
			grep -E '^(Done|stat::)' $(CURDIR)/$(FUZZ_BUILD)/$$t.log; \
		else \
			tail -n 60 $(CURDIR)/$(FUZZ_BUILD)/$$t.log; exit 1; \
		fi; \
	done

bench: program bench-peers
	python3 bench/run_bench.py --jex $(BUILD)/jex --peers $(BENCH_PEERS) $(BENCH_ARGS)
	python3 bench/smart_eval.py --jex $(BUILD)/jex $(if $(REALDATA),--realdata $(REALDATA))

bench-peers:
	python3 bench/peers.py $(BENCH_PEERS)

# How well --smart reads real and generated listings (bench/smart_eval.py).
bench-smart: program
	python3 bench/smart_eval.py --jex $(BUILD)/jex $(if $(REALDATA),--realdata $(REALDATA))

install: program
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) build-release demo
