# Front door: `make demo` runs the server against the simulator, `make test` runs every test.
.PHONY: all deps check-layout build test test-default test-asan tsan fuzz bench demo install package \
  package-test format clean

JOBS ?= $(shell nproc)
# `make install PREFIX=/opt/quorlin DESTDIR=/tmp/stage`; the package always installs below /usr.
PREFIX ?= /usr/local

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test: deps check-layout test-default test-asan

# The soak run (label soak) takes ten minutes and runs by hand: scripts/soak; its 60 s form
# (label soak-short) runs here.
test-default:
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -LE '^soak$$' -j $(JOBS)

test-asan:
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -LE '^soak$$' -j $(JOBS)

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -LE '^soak$$' -j $(JOBS)

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/run-fuzzers build/fuzz $(or $(SECONDS),30)

bench: build
	scripts/run-benchmarks build/default

demo: build
	scripts/demo build/default

install: deps
	cmake --preset default -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build --preset default -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install build/default

package: deps
	cmake --preset default -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build --preset default -j $(JOBS)
	cd build/default && cpack -G DEB

# Installs the package on this machine (root or sudo), runs it, and purges it again.
package-test: package
	tests/package/check-package build/default

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build

check-layout:
	scripts/check-layout
