# Front door: `make` builds build/tarnwick, `make test` builds and runs every
# test, `make demo` runs the program on a sample BBS under build/demo.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all test demo clean install uninstall fuzz

all: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/Makefile:
	sh tools/build-deps.sh
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

demo: all
	sh demo/run-demo.sh $(BUILD)

# Runs every fuzz target for FUZZ_SECONDS each; new findings land in
# build-fuzz/findings/<target>/.
FUZZ_SECONDS ?= 300
FUZZ_BUILD ?= build-fuzz

fuzz:
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	sh fuzz/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

PREFIX ?= /usr/local
DESTDIR ?=
BINDIR = $(DESTDIR)$(PREFIX)/bin
MANDIR = $(DESTDIR)$(PREFIX)/share/man/man1
DOCDIR = $(DESTDIR)$(PREFIX)/share/doc/tarnwick

install: all
	install -d $(BINDIR) $(MANDIR) $(DOCDIR)
	install -m 755 $(BUILD)/tarnwick $(BINDIR)/tarnwick
	if [ -f $(BUILD)/tarnwick-dump ]; then install -m 755 $(BUILD)/tarnwick-dump $(BINDIR)/tarnwick-dump; fi
	install -m 644 man/tarnwick.1 $(MANDIR)/tarnwick.1
	if [ -f man/tarnwick-dump.1 ]; then install -m 644 man/tarnwick-dump.1 $(MANDIR)/tarnwick-dump.1; fi
	install -m 644 examples/Tarnwick.cfg.example $(DOCDIR)/Tarnwick.cfg.example

uninstall:
	rm -f $(BINDIR)/tarnwick $(BINDIR)/tarnwick-dump
	rm -f $(MANDIR)/tarnwick.1 $(MANDIR)/tarnwick-dump.1
	rm -f $(DOCDIR)/Tarnwick.cfg.example
	rmdir $(DOCDIR) 2>/dev/null || true

clean:
	rm -rf $(BUILD)
