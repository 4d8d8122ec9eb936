#!/bin/sh
# Runs a Windows program under Wine, quietly, in the build's own prefix
# (QUORVEX_WINEPREFIX, else ~/.quorvex-wine); no Mono or Gecko is installed into it.
export WINEPREFIX="${WINEPREFIX:-${QUORVEX_WINEPREFIX:-$HOME/.quorvex-wine}}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$WINEPREFIX"
exec wine "$@"
