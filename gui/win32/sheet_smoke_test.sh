#!/bin/sh
# Runs the sheet's smoke test under Wine: sheet_smoke_test.sh WINE_RUN DRIVER QUORVEX WORK [SHOTS]
# (or sheet_smoke_test.sh --prepare WINE_RUN: the Wine prefix made and its server kept up,
# so that the tests after it do not wait for Wine's start). Exits 77, skipped, where Wine
# or an X display is missing.
if ! command -v wine >/dev/null 2>&1; then
  echo "SKIPPED: wine is not installed (make windows-deps installs it)"
  exit 77
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "SKIPPED: no X display; run under xvfb-run, as make windows-gui-test does"
  exit 77
fi
if [ "$1" = "--prepare" ]; then
  export WINEPREFIX="${WINEPREFIX:-${QUORVEX_WINEPREFIX:-$HOME/.quorvex-wine}}"
  mkdir -p "$WINEPREFIX"
  wineserver -p20
  "$2" wineboot >/dev/null 2>&1 </dev/null
  exit 0
fi
run=$1 driver=$2 program=$3 work=$4 shots=${5:-}
# Unix paths as Wine's Z: drive shows them.
windows() { printf 'Z:%s' "$1" | tr / '\\'; }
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
