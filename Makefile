# Front door: `make` builds build/tarnwick, `make test` builds and runs every
# test, `make demo` runs the program on a sample BBS under build/demo.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all test demo clean bench

all: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: all
	sh demo/run-demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
