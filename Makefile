# Set-up, build, demo and tests on Debian 12. Missing build packages are installed with apt-get.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
DEB_BUILD ?= build-deb
WINDOWS_BUILD ?= build-windows
DEMO_DIR ?= demo
JOBS ?= $(shell nproc)
# Warnings are errors only where the suite runs (test, test-sanitize and so CI): a user's
# build must not fail on a warning a newer compiler raises. Set again on every configure,
# so a build made after `make test` is back to warnings only.
WARNINGS_AS_ERRORS ?= OFF
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libcli11-dev nasm mtools dosfstools qemu-system-x86 util-linux fdisk \
            qt6-base-dev qt6-base-dev-tools libgl-dev dpkg-dev file

# The Windows cross build (MinGW-w64) and Wine to run its tests, with the build packages it
# shares with the Linux build (CLI11's headers, googletest's sources, NASM).
WINDOWS_PACKAGES := cmake ninja-build nasm libcli11-dev googletest mtools dosfstools zip \
                    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
                    wine wine64 xvfb xauth fonts-wine fonts-liberation
# Wine's prefix for the Windows tests, made on first use inside the build tree.
WINEPREFIX_DIR ?= $(abspath $(WINDOWS_BUILD))/wine-prefix

.PHONY: all deps configure build demo test test-sanitize bench install deb screenshots clean \
        windows-deps windows windows-test windows-gui-test windows-screenshots

all: build

# install-missing(packages): apt-get installs those of the packages that are not installed.
define install-missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing build packages:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install-missing,$(PACKAGES))

windows-deps:
	$(call install-missing,$(WINDOWS_PACKAGES))

# quorvex-cli.exe and the core cross-built for 64-bit Windows into $(WINDOWS_BUILD), with the
# release zip (program and README) left there.
windows: windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WARNINGS_AS_ERRORS)
	QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows suites under Wine (one X server for the whole run, as Wine's windowed parts need).
windows-test: WARNINGS_AS_ERRORS = ON
windows-test: windows
	cd $(WINDOWS_BUILD) && QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) xvfb-run -a \
	  ctest --output-on-failure --timeout 300 -j $(JOBS)

# The Win32 sheet driven through its windows under Wine and Xvfb; it reports itself
# skipped where Wine or an X server is missing.
windows-gui-test: WARNINGS_AS_ERRORS = ON
windows-gui-test: windows
	cd $(WINDOWS_BUILD) && if command -v xvfb-run >/dev/null; then \
	  QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) xvfb-run -a -s "-screen 0 1024x768x24" ctest --output-on-failure -L wine; \
	else QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) ctest --output-on-failure -L wine; fi

# Each tab of the Win32 sheet and its help dialog, rendered under Wine on a virtual desktop
# (title bars drawn), into docs/ as PNG files.
windows-screenshots: windows
	$(call install-missing,imagemagick)
	rm -rf $(WINDOWS_BUILD)/screenshots
	QUORVEX_WINEPREFIX=$(WINEPREFIX_DIR) QUORVEX_DESKTOP=quorvex,720x720 xvfb-run -a -s "-screen 0 1024x768x24" \
	  sh gui/win32/sheet_smoke_test.sh cmake/wine-run.sh $(abspath $(WINDOWS_BUILD))/quorvex-sheet-smoke-test.exe \
	  $(abspath $(WINDOWS_BUILD))/Quorvex.exe $(abspath $(WINDOWS_BUILD))/screenshot-run $(abspath $(WINDOWS_BUILD))/screenshots
	for shot in $(WINDOWS_BUILD)/screenshots/*.bmp; do convert "$$shot" docs/$$(basename "$$shot" .bmp).png; done

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WARNINGS_AS_ERRORS)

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
	cd $(BUILD) && ctest --output-on-failure --timeout 300 -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_SANITIZE=ON -DQUORVEX_BUILD_BENCH=OFF \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure --timeout 300 -j $(JOBS)

# Figures only: each benchmark compares with a standard tool in the same run.
bench: build
	$(BUILD)/bench/quorvex_fill_bench 1024 3
	$(BUILD)/bench/quorvex_format_bench
	$(BUILD)/bench/quorvex_blocks_bench
	$(BUILD)/bench/quorvex_discovery_bench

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
	QT_QPA_PLATFORM=offscreen $(BUILD)/quorvex-screenshots docs
	QT_QPA_PLATFORM=offscreen $(BUILD)/quorvex-enhanced-screenshots docs

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(DEB_BUILD) $(WINDOWS_BUILD) $(DEMO_DIR)
