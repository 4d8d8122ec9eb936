#!/bin/sh
# make install into a scratch root: both programs and their manual pages, the polkit action
# naming the installed program, the desktop entry starting it, and the icons.
# usage: install_test.sh BUILD_DIR INSTALLED_PROGRAM
set -eu
build=$1
program=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" >/dev/null

fail() { echo "FAIL: $*"; exit 1; }
bindir=$(dirname "$program")
[ -x "$root$program" ] || fail "no $program"
[ -x "$root$bindir/quorvex-cli" ] || fail "no quorvex-cli beside it"
policy=$root/usr/share/polkit-1/actions/io.quorvex.quorvex.policy
[ -f "$policy" ] || fail "no polkit action where polkit reads them"
grep -q "<annotate key=\"org.freedesktop.policykit.exec.path\">$program</annotate>" "$policy" ||
  fail "the action does not run $program"
grep -q '<annotate key="org.freedesktop.policykit.exec.allow_gui">true</annotate>' "$policy" ||
  fail "the action does not keep the display"
if command -v xmllint >/dev/null; then xmllint --noout "$policy" || fail "the action is not well-formed"; fi
desktop=$(find "$root" -name quorvex.desktop)
[ -n "$desktop" ] || fail "no desktop entry"
grep -qx "Exec=$program" "$desktop" || fail "the desktop entry does not start $program"
grep -qx "Icon=quorvex" "$desktop" || fail "the desktop entry names no icon"
for size in 16 32 64; do
  [ -n "$(find "$root" -path "*/icons/hicolor/${size}x${size}/apps/quorvex.png")" ] || fail "no ${size}px icon"
done
for page in quorvex-cli quorvex; do
  found=$(find "$root" -path "*/man/man1/$page.1*" | head -n 1)
  [ -n "$found" ] || fail "no manual page $page(1)"
  case $found in
    *.gz) gzip -t "$found" || fail "$found is not a whole gzip file" ;;
  esac
done
echo "installed as expected"
