#!/bin/sh
# Runs a Windows program under Wine, quietly, in the build's own prefix
# (QUORVEX_WINEPREFIX, else ~/.quorvex-wine); no Mono or Gecko is installed into it.
# `wine-run.sh --start` starts a wineserver that stays 20 s after its last client and
# brings the prefix up, output to /dev/null: later programs then start in hundredths of a
# second and do not wait on Wine's helpers holding their output open.
export WINEPREFIX="${WINEPREFIX:-${QUORVEX_WINEPREFIX:-$HOME/.quorvex-wine}}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
if [ "$1" = "--start" ]; then
  wineserver -p20 >/dev/null 2>&1 </dev/null  # already running: that one serves
  exec wine wineboot >/dev/null 2>&1 </dev/null
fi
exec wine "$@"
