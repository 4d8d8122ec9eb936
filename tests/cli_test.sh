#!/bin/sh
# Exercises quorvex-cli as a script would: exit codes, refusals, and the written image.
cli="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {  # expect CODE DESCRIPTION -- COMMAND...
  want=$1; what=$2; shift 3
  "$@" </dev/null >"$work/out" 2>&1
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: exit $got, expected $want"; sed 's/^/  | /' "$work/out"
    failures=$((failures + 1))
  fi
}

expect 2 "no subcommand" -- "$cli"
expect 2 "unknown floppy type" -- "$cli" floppy "$work/a.img" --type 2M --size 2M
expect 2 "malformed size" -- "$cli" floppy "$work/a.img" --size 12X
expect 2 "size not in whole sectors" -- "$cli" floppy "$work/a.img" --size 1000
expect 1 "missing image without --size" -- "$cli" floppy "$work/missing.img" --yes
[ ! -e "$work/missing.img" ] || { echo "FAIL: a missing image was created without --size"; failures=$((failures + 1)); }
expect 1 "a directory" -- "$cli" floppy "$work" --yes
expect 0 "help" -- "$cli" floppy --help

expect 0 "new sparse image" -- "$cli" floppy "$work/a.img" --type 1.44M --size 2M
[ "$(stat -c %s "$work/a.img")" = 2097152 ] || { echo "FAIL: image size"; failures=$((failures + 1)); }
expect 2 "existing image without --yes and no terminal" -- "$cli" floppy "$work/a.img"
expect 0 "existing image with --yes" -- "$cli" floppy "$work/a.img" --type 720K --yes

head -c 737280 /dev/zero | tr '\0' '\125' > "$work/small.img"
expect 1 "image smaller than the floppy" -- "$cli" floppy "$work/small.img" --type 1.44M --yes
[ "$(od -An -tx1 -N1 "$work/small.img" | tr -d ' ')" = 55 ] || { echo "FAIL: refused image was written"; failures=$((failures + 1)); }

expect 0 "info" -- "$cli" info "$work/a.img"
grep -q "file system: *FAT12" "$work/out" || { echo "FAIL: info does not report FAT12"; cat "$work/out"; failures=$((failures + 1)); }
grep -q "capacity: *4096 sectors of 512 bytes" "$work/out" || { echo "FAIL: info capacity"; cat "$work/out"; failures=$((failures + 1)); }
expect 1 "info on a missing image" -- "$cli" info "$work/none.img"

if command -v mdir >/dev/null 2>&1; then
  MTOOLS_SKIP_CHECK=1 mdir -i "$work/a.img" :: >"$work/mdir" 2>&1 || { echo "FAIL: mdir cannot read the floppy"; cat "$work/mdir"; failures=$((failures + 1)); }
else
  echo "mdir not installed: the image is not checked by mtools"
fi

# Write safety on a block device: a mounted volume of the disk is unmounted first; one that
# stays busy refuses the write and leaves the disk as it was.
if [ "$(id -u)" -eq 0 ] && [ -w /dev/loop-control ] && command -v mkfs.ext2 >/dev/null 2>&1; then
  head -c 4194304 /dev/zero > "$work/stick.img"
  mkfs.ext2 -q -F "$work/stick.img" >/dev/null 2>&1
  loop=$(losetup --find --show "$work/stick.img")
  mkdir -p "$work/mnt"
  if mount -t ext2 "$loop" "$work/mnt" 2>/dev/null; then
    (cd "$work/mnt" && exec sleep 30) &
    busy=$!
    sleep 0.2
    expect 1 "a busy mounted disk" -- "$cli" floppy "$loop" --yes
    grep -q "in use" "$work/out" || { echo "FAIL: busy disk not reported as in use"; cat "$work/out"; failures=$((failures + 1)); }
    kill $busy 2>/dev/null; wait $busy 2>/dev/null
    expect 0 "a mounted disk that can be unmounted" -- "$cli" floppy "$loop" --yes
    if grep -q " $work/mnt " /proc/self/mounts; then
      echo "FAIL: the volume is still mounted"; failures=$((failures + 1)); umount "$work/mnt"
    fi
    MTOOLS_SKIP_CHECK=1 mdir -i "$work/stick.img" :: >/dev/null 2>&1 || { echo "FAIL: no floppy on the disk"; failures=$((failures + 1)); }
  else
    echo "ext2 cannot be mounted here: write safety not checked"
  fi

  # A command that wrote a block device restarts it, so that the system reads it afresh
  # (its partition table among it): the kernel's change event for the disk follows the
  # write, and `monitor` reports it as an arrival. A job that only reads restarts nothing.
  # Other loop devices of the machine may come and go meanwhile; only ours counts.
  name=${loop#/dev/}
  watch() {  # watch WHAT -- COMMAND...: sets $events, the monitor's lines for our disk while COMMAND runs
    what=$1; shift 2
    rm -f "$work/events" "$work/monitor.err"
    "$cli" monitor --timeout 2 >"$work/events" 2>"$work/monitor.err" &
    monitor=$!
    for _ in $(seq 50); do grep -q watching "$work/monitor.err" 2>/dev/null && break; sleep 0.1; done
    expect 0 "$what" -- "$@"
    wait $monitor || { echo "FAIL: monitor ended with status $? on its timeout"; failures=$((failures + 1)); }
    events=$(grep "$(printf '\t')$name$(printf '\t')" "$work/events")
  }
  watch "info on a loop device" -- "$cli" info "$loop"
  [ -z "$events" ] || { echo "FAIL: info restarted the disk it only read: $events"; failures=$((failures + 1)); }
  watch "floppy on a loop device" -- "$cli" floppy "$loop" --yes
  printf '%s\n' "$events" | grep -q "^arrival$(printf '\t')$name$(printf '\t')disk$(printf '\t')$loop\$" ||
    { echo "FAIL: the written disk was not restarted (events: $events)"; failures=$((failures + 1)); }
  losetup --detach "$loop"
else
  echo "not root or no loop devices: write safety on block devices not checked"
fi

if [ "$failures" -ne 0 ]; then echo "$failures CLI checks failed"; exit 1; fi
echo "all CLI checks passed"
