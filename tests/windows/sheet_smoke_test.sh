#!/bin/sh
# Runs the sheet's smoke test under Wine: sheet_smoke_test.sh WINE_RUN DRIVER QUORVEX WORK [SHOTS]
# (or --prepare WINE_RUN: the Wine prefix made and its server kept up, so that the tests
# after it do not wait for Wine's start; or --resources, below). Exits 77, skipped, where
# Wine, or for the sheet an X display, is missing.
if ! command -v wine >/dev/null 2>&1; then
  echo "SKIPPED: wine is not installed (make windows-deps installs it)"
  exit 77
fi
if [ "$1" = "--prepare" ]; then
  export WINEPREFIX="${WINEPREFIX:-${QUORVEX_WINEPREFIX:-$HOME/.quorvex-wine}}"
  mkdir -p "$WINEPREFIX"
  wineserver -p20
  "$2" wineboot >/dev/null 2>&1 </dev/null
  exit 0
fi
# sheet_smoke_test.sh --resources WINE_RUN DRIVER QUORVEX: the resources alone, no display.
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
if [ "$1" = "--resources" ]; then
  exec "$2" "$3" --resources "$(windows "$4")"
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "SKIPPED: no X display; run under xvfb-run, as make windows-gui-test does"
  exit 77
fi
# Unix paths as windows() turns them: as Wine's Z: drive shows them.
run=$1 driver=$2 program=$3 work=$4 shots=${5:-}
rm -rf "$work"
mkdir -p "$work"
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  # Screenshots want title bars: a virtual desktop (QUORVEX_DESKTOP=NAME,WIDTHxHEIGHT).
  if [ -n "${QUORVEX_DESKTOP:-}" ]; then
    "$run" explorer "/desktop=$QUORVEX_DESKTOP" "$(windows "$driver")" "$(windows "$program")" "$(windows "$work")" \
      "$(windows "$shots")"
    ls "$shots"/*.bmp >/dev/null 2>&1
    exit
  fi
  exec "$run" "$driver" "$(windows "$program")" "$(windows "$work")" "$(windows "$shots")"
fi
exec "$run" "$driver" "$(windows "$program")" "$(windows "$work")"
