#!/bin/sh
# quorvex-cli.exe under Wine against the Linux quorvex-cli: floppy, format and blocks
# make|list|export run by each on image files of the same names, side by side; their exit
# codes, their output (paths aside, which each prints with its own separator) and every
# byte they wrote must be the same. The only bytes allowed
# to differ are the time stamps of volume-label entries (each run reads its own clock).
# The checkers then look at what Wine wrote, on the Linux side.
#   cli_compare.sh LINUX_CLI WINDOWS_CLI WINE_RUN
# Exit 77 (skipped) when the Windows program or Wine is not there.
set -u
linux_cli=$1 windows_cli=$2 wine_run=$3
[ -f "$windows_cli" ] || { echo "SKIPPED: $windows_cli is not built (make windows)"; exit 77; }
command -v wine >/dev/null 2>&1 || { echo "SKIPPED: wine is not installed"; exit 77; }
export QUORVEX_WINEPREFIX="${QUORVEX_WINEPREFIX:-$(dirname "$windows_cli")/wine-prefix}"
"$wine_run" --start || { echo "SKIPPED: Wine does not start"; exit 77; }

work=$(mktemp -d /tmp/quorvex-cli-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/linux" "$work/windows"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME ARGS...: the same command line in both folders.
run() {
  name=$1; shift
  (cd "$work/linux" && "$linux_cli" "$@" >"../$name.linux.out" 2>&1; echo $? >"../$name.linux.code")
  (cd "$work/windows" && "$wine_run" "$windows_cli" "$@" >"../$name.windows.out" 2>&1 </dev/null; echo $? >"../$name.windows.code")
  cmp -s "$work/$name.linux.code" "$work/$name.windows.code" ||
    fail "$name: exit $(cat "$work/$name.linux.code") on Linux, $(cat "$work/$name.windows.code") on Windows"
  # Paths print in each system's own form: out\000-FLPPY0.img is out/000-FLPPY0.img.
  tr '\\' / <"$work/$name.windows.out" >"$work/$name.windows.slashed"
  cmp -s "$work/$name.linux.out" "$work/$name.windows.slashed" ||
    { fail "$name: the output differs"; diff "$work/$name.linux.out" "$work/$name.windows.slashed" | head -10; }
}

# byte_at FILE OFFSET
byte_at() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }

# same_file RELATIVE: identical, but for label entries' time stamps.
same_file() {
  a="$work/linux/$1" b="$work/windows/$1"
  [ -f "$b" ] || { fail "$1 was not written on Windows"; return; }
  [ "$(wc -c <"$a")" = "$(wc -c <"$b")" ] || { fail "$1: sizes differ"; return; }
  cmp -l "$a" "$b" >"$work/diff" 2>/dev/null
  while read -r offset _ _; do
    byte=$((offset - 1)) entry=$(((offset - 1) / 32 * 32)) field=$(((offset - 1) % 32))
    case $field in
      14|15|16|17|18|19|22|23|24|25)
        [ "$(byte_at "$a" $((entry + 11)))" = 8 ] && [ "$(byte_at "$b" $((entry + 11)))" = 8 ] && continue ;;
    esac
    fail "$1: byte $byte differs (not a label's time stamp)"
    return
  done <"$work/diff"
}

run floppy144 floppy a144.img --type 1.44M --size 1440K --yes
run floppy720 floppy a720.img --type 720K --size 720K --yes
run floppy12 floppy a12.img --type 1.2M --size 1200K --yes
run format format disk.img --size 64M --label QUORVEX --yes
run make blocks make stick.img --type 1.44M --count 6 --size 20M --yes
run list blocks list stick.img --type 1.44M
mkdir "$work/linux/out" "$work/windows/out"
run export blocks export stick.img --all out --type 1.44M
run export3 blocks export stick.img --block 3 three.img --type 1.44M
run refused blocks make missing.img --type 1.44M --count 2 --yes
for file in a144.img a720.img a12.img disk.img stick.img three.img; do same_file "$file"; done
for file in $(cd "$work/linux/out" && ls); do same_file "out/$file"; done
[ -n "$(ls "$work/linux/out")" ] || fail "nothing was exported"

# The checkers on what Wine wrote.
if command -v fsck.fat >/dev/null 2>&1; then
  for floppy in a144.img a720.img a12.img three.img; do
    # The label entry's zero-padded name is the one note fsck.fat makes.
    fsck.fat -n "$work/windows/$floppy" >"$work/fsck" 2>&1
    grep -q "files, 0/" "$work/fsck" || { fail "fsck.fat on $floppy"; cat "$work/fsck"; }
  done
fi
if command -v mdir >/dev/null 2>&1; then
  MTOOLS_SKIP_CHECK=1 mdir -i "$work/windows/disk.img" :: >"$work/mdir" 2>&1 ||
    { fail "mdir on the formatted disk"; cat "$work/mdir"; }
  MTOOLS_SKIP_CHECK=1 mdir -i "$work/windows/stick.img@@$((5 * 3072 * 512))" :: 2>&1 | grep -q "FLPPY5" ||
    fail "mdir does not find block 5's label"
fi

[ "$failures" = 0 ] && echo "quorvex-cli.exe under Wine wrote and said what quorvex-cli does"
exit $((failures > 0))
