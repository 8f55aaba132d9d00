# A thin front for the CMake presets. `make test PRESET=asan` runs the tests under the sanitizers.
PRESET ?= release
JOBS ?= $(shell nproc)
BUILD := $(if $(filter release,$(PRESET)),build,build-$(PRESET))
COMPILE := cmake --build $(BUILD) -j $(JOBS)
CTEST := ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error
SOURCES = $(shell find bench cmake driver examples fuzz simulator tests tools -name '*.cpp' -o -name '*.h')

.PHONY: all demo test bench packages configure format check-format clean

all: configure
	$(COMPILE)

demo: configure
	$(COMPILE) --target demo

# TESTS names test programs, as in `make test TESTS="cmem_tests cmar_tests"`.
test: configure
	$(COMPILE) $(if $(TESTS),--target $(TESTS))
	$(CTEST) $(if $(TESTS),-R '^($(subst $() ,|,$(strip $(TESTS))))$$')

bench: configure
	$(COMPILE) --target benchmarks
	for program in $(BUILD)/bin/*_bench; do $$program || exit; done

packages:
	@tools/install_packages.sh

configure: packages
	cmake --preset $(PRESET)

format: packages
	@printf '%s\n' $(SOURCES) | xargs -P $(JOBS) -n 20 clang-format-14 -i

check-format: packages
	@printf '%s\n' $(SOURCES) | xargs -P $(JOBS) -n 20 clang-format-14 --dry-run --Werror

clean:
	rm -rf build build-*
