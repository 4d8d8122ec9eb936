# Set-up, build, demo and tests on Debian 12. Missing build packages are installed with apt-get.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
DEB_BUILD ?= build-deb
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs on a core of its own; as many run at once as there are cores.
FUZZ_SECONDS ?= 60
WINDOWS_BUILD ?= build-windows
DEMO_DIR ?= demo
JOBS ?= $(shell nproc)
# Tests at once: twice the cores, since many wait on files, fsync and child programs.
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))
# Warnings are errors only where the suite runs (test, test-sanitize and so CI): a user's
# build must not fail on a warning a newer compiler raises. Set again on every configure,
# so a build made after `make test` is back to warnings only.
WARNINGS_AS_ERRORS ?= OFF
# ON: debugging information as line tables only (-g1), for builds that only run the suites
# (CI sets it): a third less build time, stack traces keep their lines.
LINE_TABLES ?= OFF
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libcli11-dev nasm mtools dosfstools qemu-system-x86 util-linux fdisk \
            qt6-base-dev qt6-base-dev-tools libgl-dev dpkg-dev file kmod
# The fuzz targets' compiler and libFuzzer.
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev

# The Windows cross build (MinGW-w64) and Wine to run its tests, with the build packages it
# shares with the Linux build (CLI11's headers, googletest's sources, NASM).
WINDOWS_PACKAGES := cmake ninja-build nasm libcli11-dev googletest mtools dosfstools zip \
                    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
                    wine wine64 xvfb xauth fonts-wine fonts-liberation
# Wine's prefix for the Windows tests, made on first use inside the build tree.
WINEPREFIX_DIR ?= $(abspath $(WINDOWS_BUILD))/wine-prefix

.PHONY: all deps fuzz-deps windows-deps install-packages configure build demo test test-sanitize system-test \
        fuzz bench install deb screenshots clean windows windows-test windows-gui-test windows-screenshots

all: build

deps:
	@$(MAKE) --no-print-directory install-packages WANTED="$(PACKAGES)"

fuzz-deps:
	@$(MAKE) --no-print-directory install-packages WANTED="$(FUZZ_PACKAGES)"

windows-deps:
	@$(MAKE) --no-print-directory install-packages WANTED="$(WINDOWS_PACKAGES)"

install-packages:
	@missing=$$(for p in $(WANTED); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing build packages:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

# quorvex-cli.exe and the core cross-built for 64-bit Windows into $(WINDOWS_BUILD), with the
# release zip (program and README) left there.
windows: windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WARNINGS_AS_ERRORS) \
	  -DQUORVEX_LINE_TABLES=$(LINE_TABLES)
	@# The build runs the test programs to list their cases: Wine's prefix is made first, once.
	QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) cmake/wine-run.sh --start
	QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows suites under Wine (one X server for the whole run, as Wine's windowed parts
# need), then quorvex-cli.exe against the Linux build's quorvex-cli where that is built.
windows-test: WARNINGS_AS_ERRORS = ON
windows-test: windows
	@# A case that fails under Wine's load once is run once more (ctest reports both runs).
	@# The sheet's smoke test drives windows: it runs alone, after the rest, and under a Wine
	@# started inside the X server (a wineserver started without a display, as the build's
	@# is, shows no windows).
	cd $(WINDOWS_BUILD) && QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) xvfb-run -a -s "-screen 0 1024x768x24" \
	  sh -c 'ctest --output-on-failure --timeout 300 -j $(TEST_JOBS) --repeat until-pass:2 -LE gui && \
	    { WINEPREFIX=$(WINEPREFIX_DIR) wineserver -k 2>/dev/null; WINEPREFIX=$(WINEPREFIX_DIR) wineserver -w 2>/dev/null; \
	      ctest --output-on-failure --timeout 300 -L gui; }'
	@if [ -x $(BUILD)/quorvex-cli ]; then \
	  QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) sh tests/windows/cli_compare.sh $(abspath $(BUILD))/quorvex-cli \
	    $(abspath $(WINDOWS_BUILD))/quorvex-cli.exe $(abspath cmake/wine-run.sh); \
	else echo "No Linux build at $(BUILD): quorvex-cli.exe not compared (make build)"; fi

# The Win32 sheet driven through its windows under Wine and Xvfb; it reports itself
# skipped where Wine or an X server is missing.
windows-gui-test: WARNINGS_AS_ERRORS = ON
windows-gui-test: windows
	-WINEPREFIX=$(WINEPREFIX_DIR) wineserver -k 2>/dev/null; WINEPREFIX=$(WINEPREFIX_DIR) wineserver -w 2>/dev/null
	cd $(WINDOWS_BUILD) && if command -v xvfb-run >/dev/null; then \
	  QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -L wine; \
	else QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) ctest --output-on-failure -L wine; fi

# Each tab of the Win32 sheet and its help dialog, rendered under Wine on a virtual desktop
# (title bars drawn), into docs/ as PNG files.
windows-screenshots: windows
	@$(MAKE) --no-print-directory install-packages WANTED="imagemagick"
	rm -rf $(WINDOWS_BUILD)/screenshots
	QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) QUORVEX_DESKTOP=quorvex,720x720 xvfb-run -a -s "-screen 0 1024x768x24" \
	  sh tests/windows/sheet_smoke_test.sh cmake/wine-run.sh $(abspath $(WINDOWS_BUILD))/quorvex-sheet-smoke-test.exe \
	  $(abspath $(WINDOWS_BUILD))/Quorvex.exe $(abspath $(WINDOWS_BUILD))/screenshot-run $(abspath $(WINDOWS_BUILD))/screenshots
	for shot in $(WINDOWS_BUILD)/screenshots/*.bmp; do convert "$$shot" docs/$$(basename "$$shot" .bmp).png; done

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WARNINGS_AS_ERRORS) -DQUORVEX_LINE_TABLES=$(LINE_TABLES)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The main job on a demo disk image (no USB disk is touched): ten 1.44M floppy blocks made
# on a 64 MiB stick image, listed, and the third read back by mtools at its offset; with a
# display the sheet then opens on the image. DEMO_DISK=/dev/sdX makes the blocks on a real
# stick instead (asks first).
demo: build
	@mkdir -p $(DEMO_DIR)
	@rm -f $(DEMO_DIR)/stick.img
	$(BUILD)/quorvex-cli blocks make $(or $(DEMO_DISK),$(DEMO_DIR)/stick.img) --type 1.44M --count 10 \
	  $(if $(DEMO_DISK),,--size 64M)
	$(BUILD)/quorvex-cli blocks list $(or $(DEMO_DISK),$(DEMO_DIR)/stick.img) --type 1.44M
	$(BUILD)/quorvex-cli info $(or $(DEMO_DISK),$(DEMO_DIR)/stick.img)
	$(if $(DEMO_DISK),,MTOOLS_SKIP_CHECK=1 mdir -i $(DEMO_DIR)/stick.img@@$$((2 * 3072 * 512)) ::)
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "Opening the sheet on the demo image"; \
	  $(BUILD)/quorvex --image $(DEMO_DIR)/stick.img; \
	else echo "No display: run $(BUILD)/quorvex --image $(DEMO_DIR)/stick.img on a desktop"; fi

test: WARNINGS_AS_ERRORS = ON
test: build
	cd $(BUILD) && ctest --output-on-failure --timeout 300 -j $(TEST_JOBS)

# The command line on a real kernel's USB storage stack: Debian's kernel in two QEMU guests
# with an emulated USB stick (usb-storage, then uas), about a minute. The kernel package and
# busybox-static are fetched with apt-get download (never installed) and kept in
# $${XDG_CACHE_HOME:-~/.cache}/quorvex-system-test; results stay in $(BUILD)/system-test.
# Without qemu or the download it says so and is skipped.
system-test: build
	@tests/system/run_system_test.sh $(BUILD)/quorvex-cli-static $(BUILD)/system-test; status=$$?; \
	if [ $$status -eq 77 ]; then echo "system test skipped"; else exit $$status; fi

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer; the build holds
# what the suite runs (no benchmarks, no picture programs).
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_SANITIZE=ON -DQUORVEX_BUILD_BENCH=OFF \
	  -DQUORVEX_BUILD_SCREENSHOTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DQUORVEX_LINE_TABLES=$(LINE_TABLES)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --timeout 300 -j $(TEST_JOBS)

# Every libFuzzer target (tests/fuzz/) for FUZZ_SECONDS of a core each (JOBS at once), from the seed
# corpora in tests/fuzz/corpus/; fails on a crash, leak, undefined behaviour, hang or a
# write outside the region a job was given. Built with clang in a build of its own.
fuzz: fuzz-deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEX_FUZZ=ON \
	  -DBUILD_TESTING=OFF -DQUORVEX_BUILD_GUI=OFF -DQUORVEX_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
	  -DQUORVEX_LINE_TABLES=$(LINE_TABLES)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_boot_sector fuzz_block_scan fuzz_system_files \
	  fuzz_identifier fuzz_import fuzz_files
	FUZZ_JOBS=$(JOBS) tests/fuzz/run_fuzzers.sh $(abspath $(FUZZ_BUILD)) $(FUZZ_SECONDS)

# Figures only: each benchmark compares with a standard tool in the same run.
bench: build
	$(BUILD)/bench/quorvex_fill_bench 1024 3
	$(BUILD)/bench/quorvex_format_bench
	$(BUILD)/bench/quorvex_blocks_bench
	$(BUILD)/bench/quorvex_discovery_bench
	$(BUILD)/bench/quorvex_files_bench

# Both programs, their manual pages, the polkit action, the desktop entry and the icons
# (prefix /usr/local).
install: build
	$(SUDO) cmake --install $(BUILD)

# The same as a Debian package, built for prefix /usr: $(DEB_BUILD)/quorvex_<version>_<arch>.deb
deb: deps
	cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DBUILD_TESTING=OFF -DQUORVEX_BUILD_BENCH=OFF
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB

# The pictures of the pages and the help dialog in docs/, rendered offscreen.
screenshots: build
	cmake --build $(BUILD) -j $(JOBS) --target quorvex-screenshots quorvex-enhanced-screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD)/quorvex-screenshots docs
	QT_QPA_PLATFORM=offscreen $(BUILD)/quorvex-enhanced-screenshots docs

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(DEB_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(DEMO_DIR)
