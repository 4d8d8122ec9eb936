# The scenarios, run by the guest's init under busybox sh. Each scenario ends in one line
# "PASS NAME" or "FAIL NAME: why" on the second serial port; the commands and their output
# go to the console. The harness requires a PASS for every name given on a line
# "# scenario: NAME" below, in both runs, or a line "SKIP NAME: why" where the emulator
# itself cannot carry the scenario out (the harness names each skip). "HOST detach" and "HOST attach" on the port ask
# the harness to pull the stick out or plug it in through QEMU's monitor.
#
# scenario: list
# scenario: blocks-view
# scenario: refusals
# scenario: files
# scenario: format
# scenario: hotplug
# scenario: pulled-mid-job
. /run.conf
channel=/dev/ttyS1
q=quorvex-cli
mnt=/mnt/block
fat=/mnt/fat16
mkdir -p "$mnt" "$fat"
tab=$(printf '\t')

say() { echo "$*" >"$channel"; echo "$*"; }
run() { echo "+ $*" >&2; "$@"; }
# A scenario's reason for failing; the function then returns 1.
bad() { why="$*"; echo "  ! $why"; return 1; }
scenario() {  # NAME FUNCTION [ARGUMENTS]
  name=$1; shift
  why=""
  echo "==== $name"
  if "$@" && [ -z "$why" ]; then
    say "PASS $name"
  else
    say "FAIL $name: ${why:-failed}"
    echo "---- what the guest sees"
    cat /proc/partitions
    grep -E '^/dev/(sd|loop)' /proc/mounts
    $q --trace list
  fi
  # What a failed scenario left mounted must not spoil the next one.
  umount "$mnt" 2>/dev/null
  umount "$fat" 2>/dev/null
}
wait_for() {  # SECONDS COMMAND...: true as soon as the command succeeds
  ticks=$(($1 * 10)); shift
  while [ "$ticks" -gt 0 ]; do
    "$@" && return 0
    sleep 0.1
    ticks=$((ticks - 1))
  done
  return 1
}
# The stick's device path, from the program's own list (its second column).
stick() { $q list 2>/dev/null | awk -F'\t' 'NR == 1 {print $2}'; }
stick_is() { [ "$(stick)" = "$1" ]; }
has_stick() { [ -n "$(stick)" ]; }
mounted() { grep -q " $1 " /proc/mounts; }
# A FAT volume's label: the name of its root directory's first entry when that entry is
# the volume label (attribute 0x08), blanks and zero padding taken off.
label_of() {
  reserved=$(od -An -tu2 -j14 -N2 "$1" | tr -d ' ')
  fats=$(od -An -tu1 -j16 -N1 "$1" | tr -d ' ')
  fat_size=$(od -An -tu2 -j22 -N2 "$1" | tr -d ' ')
  root=$(( (reserved + fats * fat_size) * 512 ))
  [ "$(od -An -tu1 -j$((root + 11)) -N1 "$1" | tr -d ' ')" = 8 ] || return 0
  dd if="$1" bs=1 skip="$root" count=11 2>/dev/null | tr -d '\000' | sed 's/ *$//'
}
view_status() { eval "$($q view "$dev" status)"; }
# Block k's line of `blocks list` (lines count from block 0).
block_entry() { $q blocks list "$dev" --type 1.44M | sed -n "$(($1 + 1))p"; }
# A block's export on the system disk for the harness, at sector $2.
hand_out() { dd if="$1" of=/dev/vda bs=512 seek="$2" conv=fsync 2>/dev/null; }

list_scenario() {  # VOLUME: the volume text the entry must hold
  out=$($q list 2>/tmp/list.err)
  echo "$out"
  [ "$(echo "$out" | grep -c .)" = 1 ] || { bad "list shows $(echo "$out" | grep -c .) disks, not only the stick"; return 1; }
  echo "$out" | grep -q vda && { bad "list shows the system disk"; return 1; }
  entry=${out%%"$tab"*}
  path=${out#*"$tab"}
  [ "$path" = /dev/sda ] || { bad "the stick is listed as $path, not /dev/sda"; return 1; }
  case $entry in
    "1.$vendor_product(64.0MB\\512B): "*) ;;
    *) bad "entry '$entry' does not name '$vendor_product' with 64.0MB of 512-byte sectors"; return 1 ;;
  esac
  case $entry in
    *"$1"*) ;;
    *) bad "entry '$entry' does not show the volume $1"; return 1 ;;
  esac
  info=$(run $q info /dev/sda) || { bad "info fails"; return 1; }
  echo "$info"
  # READ CAPACITY through the USB stack, as the kernel counts the disk.
  echo "$info" | grep -q "capacity: *$(cat /sys/block/sda/size) sectors of 512 bytes" ||
    { bad "info's capacity differs from the kernel's $(cat /sys/block/sda/size) sectors"; return 1; }
}

blocks_view_scenario() {
  dev=$(stick)
  run $q blocks make "$dev" --type 1.44M --count 20 --yes || { bad "blocks make fails"; return 1; }
  listing=$($q blocks list "$dev" --type 1.44M)
  echo "$listing"
  [ "$(echo "$listing" | grep -c '^FLPPY[0-9]*$')" = 20 ] || { bad "blocks list does not show FLPPY0 to FLPPY19"; return 1; }
  [ "$(block_entry 7)" = FLPPY7 ] || { bad "block 7 is listed as '$(block_entry 7)'"; return 1; }
  eval "$(run $q view "$dev" on --type 1.44M)"
  [ "$state" = on ] && [ -b "$view" ] || { bad "the block view did not come on (state=$state view=$view)"; return 1; }
  [ "$($q list 2>/dev/null | grep -c .)" = 1 ] || { bad "list shows the view's loop device as a disk of its own"; return 1; }
  eval "$(run $q view "$dev" select 7)"
  [ "$block" = 7 ] || { bad "select 7 answered block=$block"; return 1; }
  [ "$(label_of "$view")" = FLPPY7 ] || { bad "the view shows '$(label_of "$view")', not FLPPY7"; return 1; }
  run mount -t vfat "$view" "$mnt" || { bad "block 7 does not mount"; return 1; }
  cp /payload/copied.bin "$mnt/" || { bad "cannot copy a file onto block 7"; return 1; }
  run umount "$mnt" || { bad "block 7 does not unmount"; return 1; }
  eval "$(run $q view "$dev" select 8)"
  [ "$block" = 8 ] || { bad "select 8 answered block=$block"; return 1; }
  run mount -t vfat "$view" "$mnt" || { bad "block 8 does not mount"; return 1; }
  [ ! -e "$mnt/copied.bin" ] || { bad "block 8 shows the file copied onto block 7"; return 1; }
  [ "$(label_of "$view")" = FLPPY8 ] || { bad "the view shows '$(label_of "$view")', not FLPPY8"; return 1; }
  run umount "$mnt"
  eval "$(run $q view "$dev" select 7)"
  run mount -t vfat "$view" "$mnt" || { bad "block 7 does not mount again"; return 1; }
  cmp /payload/copied.bin "$mnt/copied.bin" || { bad "the file on block 7 is not what was copied"; return 1; }
  run umount "$mnt"
  loop=${view#/dev/}
  eval "$(run $q view "$dev" off)"
  [ "$state" = off ] || { bad "view off answered state=$state"; return 1; }
  wait_for 5 [ ! -e "/sys/block/$loop/loop/backing_file" ] || { bad "$view still backs the stick after view off"; return 1; }
  rm -f /tmp/block7.img
  run $q blocks export "$dev" --block 7 /tmp/block7.img || { bad "blocks export fails"; return 1; }
  [ "$(wc -c </tmp/block7.img)" = 1474560 ] || { bad "the export of block 7 is $(wc -c </tmp/block7.img) bytes"; return 1; }
  hand_out /tmp/block7.img 0
}

refusals_scenario() {
  dev=$(stick)
  eval "$(run $q view "$dev" on --type 1.44M)"
  eval "$(run $q view "$dev" select 7)"
  [ "$block" = 7 ] || { bad "select 7 answered block=$block"; return 1; }
  run mount -t vfat "$view" "$mnt" || { bad "block 7 does not mount"; return 1; }
  # Written into the page cache of the mounted floppy, not yet flushed by anyone.
  cp /payload/guest.bin "$mnt/kept.bin"

  # Held by a process: every write job is refused and the floppy stays mounted.
  (cd "$mnt" && exec sleep 600) &
  holder=$!
  sleep 0.2
  run $q blocks rename "$dev" --type 1.44M --block 9 BUSY && { bad "rename ran while a view of the disk was held"; return 1; }
  run $q blocks format "$dev" --block 9 --yes && { bad "blocks format ran while a view of the disk was held"; return 1; }
  run $q files put "$dev" --block 9 /payload/PUT2.TXT / && { bad "files put ran while a view of the disk was held"; return 1; }
  run $q format "$dev" --yes && { bad "format ran while a view of the disk was held"; return 1; }
  run $q view "$dev" select 8 && { bad "a held view was moved"; return 1; }
  mounted "$mnt" || { bad "a refused job unmounted the held floppy"; return 1; }
  view_status
  [ "$block" = 7 ] || { bad "the held view shows block $block, not 7"; return 1; }
  cmp /payload/guest.bin "$mnt/kept.bin" || { bad "the held floppy's file changed"; return 1; }
  kill "$holder"; wait "$holder" 2>/dev/null
  [ "$(block_entry 9)" = FLPPY9 ] || { bad "a refused job changed block 9 to '$(block_entry 9)'"; return 1; }

  # Mounted, not held: the job either refuses or unmounts cleanly first; the floppy keeps its file.
  if run $q blocks rename "$dev" --type 1.44M --block 9 IDLE; then
    mounted "$mnt" && { bad "rename wrote the disk with a view of it still mounted"; return 1; }
    [ "$(block_entry 9)" = IDLE ] || { bad "rename answered success, block 9 is '$(block_entry 9)'"; return 1; }
  else
    mounted "$mnt" || { bad "a refused rename unmounted the floppy"; return 1; }
    run umount "$mnt"
  fi
  view_status
  if [ "$state" != on ]; then eval "$(run $q view "$dev" on --type 1.44M)"; fi
  eval "$(run $q view "$dev" select 7)"
  run mount -t vfat "$view" "$mnt" || { bad "block 7 does not mount after the write job"; return 1; }
  cmp /payload/guest.bin "$mnt/kept.bin" || { bad "block 7 lost the file written before the job"; return 1; }
  cmp /payload/copied.bin "$mnt/copied.bin" || { bad "block 7 lost its earlier file"; return 1; }

  # Switched off while mounted: detaching, and gone once unmounted.
  eval "$(run $q view "$dev" off)"
  [ "$state" = detaching ] || { bad "view off on a mounted view answered state=$state"; return 1; }
  mounted "$mnt" || { bad "view off unmounted the floppy"; return 1; }
  run umount "$mnt"
  wait_for 5 sh -c "$q view $dev status | grep -qx state=off" || { bad "the view stays after its unmount"; return 1; }
  rm -f /tmp/block7.img
  run $q blocks export "$dev" --block 7 /tmp/block7.img || { bad "blocks export fails"; return 1; }
  hand_out /tmp/block7.img 4096
}

files_scenario() {
  dev=$(stick)
  eval "$(run $q view "$dev" on --type 1.44M)"
  eval "$(run $q view "$dev" select 7)"
  # Read once through the view, so the window has the block's sectors cached.
  run mount -t vfat "$view" "$mnt" && ls -l "$mnt" && run umount "$mnt"
  run $q files put "$dev" --block 7 "/payload/put one.bin" /payload/PUT2.TXT / || { bad "files put fails"; return 1; }
  run mount -t vfat "$view" "$mnt" || { bad "block 7 does not mount after files put"; return 1; }
  ls -l "$mnt"
  cmp "/payload/put one.bin" "$mnt/put one.bin" || { bad "'put one.bin' reads back different through the view"; return 1; }
  cmp /payload/PUT2.TXT "$mnt/PUT2.TXT" || { bad "PUT2.TXT reads back different through the view"; return 1; }
  cp /payload/guest.bin "$mnt/from guest.bin" || { bad "cannot copy onto the mounted block"; return 1; }
  run umount "$mnt"
  rm -f /tmp/back.bin
  run $q files get "$dev" --block 7 "from guest.bin" /tmp/back.bin || { bad "files get fails"; return 1; }
  cmp /payload/guest.bin /tmp/back.bin || { bad "files get reads the guest's file back different"; return 1; }
  run $q files ls "$dev" --block 7
  eval "$(run $q view "$dev" off)"
  [ "$state" = off ] || { bad "view off answered state=$state"; return 1; }
}

format_scenario() {
  dev=$(stick)
  disk=${dev#/dev/}
  run $q format "$dev" --label SYSTEST --dos 6.22 --boot hdd --mbr 63 --sysfiles /payload/sysfiles --yes ||
    { bad "format fails"; return 1; }
  # The kernel has read the new partition table.
  wait_for 5 [ -e "/sys/block/$disk/${disk}1/start" ] || { bad "the kernel shows no partition after the format"; return 1; }
  [ "$(cat "/sys/block/$disk/${disk}1/start")" = 63 ] || { bad "partition 1 starts at $(cat "/sys/block/$disk/${disk}1/start")"; return 1; }
  [ "$(cat "/sys/block/$disk/${disk}1/size")" = $(($(cat "/sys/block/$disk/size") - 63)) ] ||
    { bad "partition 1 holds $(cat "/sys/block/$disk/${disk}1/size") sectors"; return 1; }
  wait_for 5 [ -b "${dev}1" ] || { bad "no ${dev}1"; return 1; }
  [ "$(label_of "${dev}1")" = SYSTEST ] || { bad "the volume is labelled '$(label_of "${dev}1")'"; return 1; }
  run $q info "$dev" | grep -q "file system: *FAT16" || { bad "info does not find FAT16"; return 1; }
  run mount -t vfat "${dev}1" "$fat" || { bad "the FAT16 volume does not mount"; return 1; }
  ls -l "$fat"
  [ -e "$fat/IO.SYS" ] || { bad "the volume holds no IO.SYS"; return 1; }
  cp /payload/fat16.bin "$fat/" || { bad "cannot copy onto the volume"; return 1; }
  run umount "$fat"
  run mount -t vfat -o ro "${dev}1" "$fat" || { bad "the volume does not mount again"; return 1; }
  cmp /payload/fat16.bin "$fat/fat16.bin" || { bad "the copied file reads back different"; return 1; }
  run umount "$fat"
}

hotplug_scenario() {
  dev=$(stick)
  disk=${dev#/dev/}
  # Pulled out with its block view on: the stick that comes back gets a view of its own.
  eval "$(run $q view "$dev" on --type 1.44M)"
  eval "$(run $q view "$dev" select 3)"
  [ "$block" = 3 ] || { bad "select 3 answered block=$block"; return 1; }
  rm -f /tmp/monitor.out /tmp/monitor.err
  $q monitor >/tmp/monitor.out 2>/tmp/monitor.err &
  monitor=$!
  wait_for 10 grep -q watching /tmp/monitor.err || { bad "monitor does not start"; return 1; }
  say "HOST detach"
  wait_for 30 grep -q "^removal${tab}${disk}${tab}disk" /tmp/monitor.out || { bad "monitor reports no removal of $disk"; return 1; }
  wait_for 10 [ ! -e "/sys/block/$disk" ] || { bad "$disk stays after the stick was pulled"; return 1; }
  stick_is "" || { bad "list still shows a disk with the stick pulled out"; return 1; }
  say "HOST attach"
  wait_for 30 grep -q "^arrival${tab}sd[a-z]*${tab}disk" /tmp/monitor.out || { bad "monitor reports no arrival"; return 1; }
  kill "$monitor"
  wait "$monitor" || { bad "monitor ends with status $? on a signal"; return 1; }
  cat /tmp/monitor.out
  arrived=$(sed -n "s/^arrival${tab}\(sd[a-z]*\)${tab}disk.*/\1/p" /tmp/monitor.out | head -n 1)
  wait_for 10 stick_is "/dev/$arrived" || { bad "list does not show the arrived /dev/$arrived"; return 1; }
  dev=/dev/$arrived
  eval "$(run $q view "$dev" status)"
  [ "$state" = off ] || { bad "the stick that came back has a view already (state=$state)"; return 1; }
  eval "$(run $q view "$dev" on --type 1.44M)"
  eval "$(run $q view "$dev" select 2)"
  [ "$block" = 2 ] || { bad "the stick that came back does not select block 2 (block=$block)"; return 1; }
  run mount -t vfat "$view" "$mnt" || { bad "block 2 of the stick that came back does not mount"; return 1; }
  run umount "$mnt"
  eval "$(run $q view "$dev" off)"
  [ "$state" = off ] || { bad "view off answered state=$state"; return 1; }
}

pulled_scenario() {
  dev=$(stick)
  disk=${dev#/dev/}
  $q blocks make "$dev" --type 1.44M --count 40 --yes >/tmp/make.out 2>&1 &
  make=$!
  # Pulled once ten blocks' worth is written, well before the job can end.
  wait_for 30 sh -c "[ \$(sed -n 's/^wchar: //p' /proc/$make/io 2>/dev/null || echo 99999999999) -ge 15000000 ]"
  kill -0 "$make" 2>/dev/null || { bad "the make ended before the stick was pulled: $(cat /tmp/make.out)"; return 1; }
  say "HOST detach"
  wait_for 30 [ ! -e "/sys/block/$disk/size" -o ! -e "/proc/$make" ] || bad "$disk stays after the stick was pulled"
  if ! wait_for 60 [ ! -e "/proc/$make" ]; then
    kill -9 "$make"
    bad "the make hangs with the stick pulled out"
  fi
  wait "$make"
  status=$?
  # Back in before the checks, so that a failed one leaves the stick for the next scenario.
  say "HOST attach"
  tr '\r' '\n' </tmp/make.out
  [ -z "$why" ] || return 1
  [ "$status" != 0 ] || { bad "the make reports success with the stick pulled out"; return 1; }
  grep -q '^Made' /tmp/make.out && { bad "the make says it made the blocks"; return 1; }
  # Blocks whose flush failed are not made, whatever their writes answered.
  if grep -q 'flushing .* failed' /tmp/make.out && grep -q 'the others were made' /tmp/make.out; then
    bad "the make counts blocks as made although its flush failed"
    return 1
  fi
  wait_for 30 has_stick || { bad "the stick does not come back"; return 1; }
  dev=$(stick)
  run timeout 30 $q blocks list "$dev" --type 1.44M
  status=$?
  [ "$status" -le 1 ] || { bad "blocks list does not answer after the stick came back (status $status)"; return 1; }
  run timeout 30 $q info "$dev" || { bad "info does not answer after the stick came back"; return 1; }
}

case $run in
  storage)
    # A stick formatted as one FAT16 volume behind an MBR, then laid out as blocks over it.
    scenario format format_scenario
    scenario list list_scenario "sda1("
    ;;
  uas)
    # A blank stick laid out as blocks from sector 0, formatted as FAT16 at the end.
    scenario list list_scenario "sda(64.0M,Unknown)"
    ;;
esac
scenario blocks-view blocks_view_scenario
scenario refusals refusals_scenario
scenario files files_scenario
scenario hotplug hotplug_scenario
if [ "$run" = uas ]; then
  # QEMU's uas device aborts when it is removed with a transfer in flight
  # (usb_uas_cancel_io: "canceled usb packet not found"), which ends the guest; the pull
  # mid-job is usb-storage's to show.
  say "SKIP pulled-mid-job: QEMU's uas device aborts when pulled mid-transfer"
  scenario format format_scenario
else
  scenario pulled-mid-job pulled_scenario
fi
true
