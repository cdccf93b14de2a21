# Convenience targets over CMake; see README.md.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
DEB_BUILD  ?= build-deb
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# `make install` and `make uninstall`: where, and under which staging root.
PREFIX     ?= /usr/local
DESTDIR    ?=
# What `make install` puts under PREFIX (the install rules of CMakeLists.txt),
# and so what `make uninstall` removes.
INSTALLED_FILES = bin/kobalt share/man/man1/kobalt.1.gz share/bash-completion/completions/kobalt

.PHONY: all build test deps demo bench asan fuzz test-bigendian install uninstall deb clean

all: build

# A first configuration builds the program only (cmake, make and g++ suffice);
# `make test` turns the tests on in the same folder.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKOBALT_TESTS=OFF $(CMAKE_ARGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

demo: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kobalt
	bash examples/demo.sh $(BUILD)/kobalt

# The packages the tests need: installed when missing if run as root, else
# the apt-get line to run is printed (scripts/install-deps holds every list).
deps:
	bash scripts/install-deps test

# Configured every time, so that the tests are on and CMAKE_ARGS applies
# to a folder configured before.
test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKOBALT_TESTS=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOBALT_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer targets (clang), each run for FUZZ_SECONDS.
fuzz:
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash tests/fuzz/run.sh $(FUZZ_BUILD)

# The DES engine's known answers on a big-endian machine (s390x under qemu).
test-bigendian:
	JOBS=$(JOBS) bash tests/bigendian/run.sh

bench:
	bash bench/install-peers
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKOBALT_BENCH=ON $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)
	@if [ -x bench/run ]; then bash bench/run $(BUILD); else echo "no benchmarks yet"; fi

# The program, its manual page and its bash completion under
# $(DESTDIR)$(PREFIX); uninstall removes exactly those files.
install: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kobalt kobalt_manual
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	rm -f $(foreach file,$(INSTALLED_FILES),"$(DESTDIR)$(PREFIX)/$(file)")

# A Debian package of the same files (prefix /usr) in $(DEB_BUILD).
deb:
	bash packaging/make-deb $(DEB_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD) build-s390x build-ci build-clang
