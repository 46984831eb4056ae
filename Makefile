# Two entry points: `make run` and `make test`. Both install what they need first.
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
TEST_DIR := build/test
RUN_DIR := build/run
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2

.PHONY: all deps run test build-test build-run bench reliability fuzz clean

all: build-run

deps:
	scripts/install-deps

$(TEST_DIR)/build.ninja: | deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DVELMORA_WERROR=ON -DVELMORA_BUILD_BENCH=OFF

$(RUN_DIR)/build.ninja: | deps
	cmake -S . -B $(RUN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build-test: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS)

build-run: deps $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS)

# Every test group, under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build-test
	scripts/run-tests $(TEST_DIR)

# FIXTURE=1 signs in with the development fixture instead of an SMS login. The stand-in
# keeps its accounts and sessions in $(RUN_DIR)/standin-state.json, so the next run is
# still signed in; FRESH=1 starts over. Builds only the application, the stand-in and
# what they load, not the tests and benchmarks.
# PORT=N runs the stand-in on 127.0.0.1:N instead of 4317 (scripts/run-app).
FIXTURE ?= 0
FRESH ?= 0
PORT ?= 4317
run: deps $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS) --target velmora_run
	FIXTURE=$(FIXTURE) FRESH=$(FRESH) PORT=$(PORT) scripts/run-app $(RUN_DIR)

# Benchmarks are built optimised, without sanitizers, and run by hand.
# The microphone's benchmarks record from a private sound server fed by themselves.
bench: build-run
	@for b in $(RUN_DIR)/bin/bench_*; do \
	  echo "== $$b"; \
	  case "$$b" in *Microphone*) scripts/with-pulseaudio "$$b" ;; *RecordingCpu*) scripts/with-pulseaudio scripts/with-desktop scripts/with-secret-service --on-test-desktop "$$b" ;; *Shortcut*|*PointerAccessibility*|*WindowSearch*|*TextInsertion*|*StartupMemory*|*ParticleFrame*) scripts/with-desktop "$$b" ;; *) "$$b" ;; esac; \
	done

# The desktop reliability harness (bench/reliability): the real application on a private
# desktop with a tray panel, repeated dictations and lookups, a table of success rates.
# QUICK=1 runs a few repetitions of each cell; RELIABILITY_ARGS passes further options
# (bench/reliability/run build/run --help). SANITIZE=1 runs it on the sanitised tree.
QUICK ?= 0
SANITIZE ?= 0
RELIABILITY_ARGS ?=
RELIABILITY_TARGETS := velmora velmora-standin velmora_page
ifeq ($(SANITIZE),1)
reliability: deps $(TEST_DIR)/build.ninja
	cmake --build $(TEST_DIR) -j $(JOBS) --target $(RELIABILITY_TARGETS)
	bench/reliability/run $(TEST_DIR) --sanitize $(if $(filter 1,$(QUICK)),--quick) $(RELIABILITY_ARGS)
else
reliability: deps $(RUN_DIR)/build.ninja
	cmake --build $(RUN_DIR) -j $(JOBS) --target $(RELIABILITY_TARGETS)
	bench/reliability/run $(RUN_DIR) $(if $(filter 1,$(QUICK)),--quick) $(RELIABILITY_ARGS)
endif

# Fuzzing with libFuzzer (clang-16) in its own tree: each target runs FUZZ_SECONDS from its
# committed seeds, FUZZ_JOBS at once; the corpora grow in build/fuzz. `make test` only
# replays the seeds. -O1 with line tables: the instrumented build compiles twice as fast
# as -O2 -g and fuzzes about as fast.
$(FUZZ_DIR)/build.ninja: | deps
	CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
	  -DVELMORA_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF

fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build
