#!/bin/bash
# System test: quorvex-cli on a real kernel's USB storage stack. Boots Debian's own kernel
# in qemu-system-x86_64 (TCG) with an emulated USB stick, once through usb-storage and once
# through uas with vendor and product strings of the test's own, runs the scenarios of
# guest_test.sh inside the guest and reads their results from the second serial port. The
# stick is pulled out and plugged in again through QEMU's monitor when the guest asks.
#
# usage: run_system_test.sh [--when-asked] STATIC_QUORVEX_CLI [WORK_DIR]
# --when-asked: run only when QUORVEX_SYSTEM_TEST=1 (the CTest entry), else skip.
# WORK_DIR keeps the guests' consoles and results (default: a temporary folder, removed).
# The kernel package and busybox-static are fetched with apt-get download and unpacked with
# dpkg -x (never installed); the kernel and the modules the guest needs are kept in
# $QUORVEX_SYSTEM_CACHE (default ${XDG_CACHE_HOME:-~/.cache}/quorvex-system-test).
# Exit status: 0 passed, 1 failed, 77 skipped (what was missing is said).
set -u
here=$(cd "$(dirname "$0")" && pwd)
when_asked=false
if [ "${1:-}" = --when-asked ]; then when_asked=true; shift; fi
cli=${1:-}
work=${2:-}
cache=${QUORVEX_SYSTEM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-system-test}
boot_limit=${QUORVEX_SYSTEM_BOOT_LIMIT:-200}  # seconds one boot may take, scenarios included

skip() { echo "SKIPPED: system test: $*"; exit 77; }
say() { echo "system-test: $*"; }

$when_asked && [ "${QUORVEX_SYSTEM_TEST:-0}" != 1 ] && skip "runs when QUORVEX_SYSTEM_TEST=1 is set (or by make system-test)"
[ -n "$cli" ] && [ -x "$cli" ] || skip "no statically linked quorvex-cli given (${cli:-none})"
for tool in qemu-system-x86_64 apt-get apt-cache dpkg depmod file strip mdir mcopy fsck.fat tail timeout flock; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
file -b "$cli" | grep -q 'statically linked' || skip "$cli is not statically linked"
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work" "$cache"
# Runs on one machine share the cache: one fetches while the others wait.
exec {cache_lock}>"$cache/.lock"
flock "$cache_lock"

# Modules of the guest, by name; their dependencies come from modules.dep.
modules="xhci-pci usb-storage uas sd_mod loop vfat nls_cp437 nls_ascii nls_iso8859-1 nls_utf8 virtio_pci virtio_blk"

# Unpacks the candidate version of package $1 into $2, unless that version is there.
fetch() {
  local name=$1 dest=$2 version download
  version=$(apt-cache policy "$name" 2>/dev/null | awk '/Candidate:/ {print $2}')
  [ -n "$version" ] && [ "$version" != "(none)" ] || return 1
  [ -f "$dest/.version" ] && [ "$(cat "$dest/.version")" = "$version" ] && return 0
  rm -rf "$dest"
  download=$(mktemp -d "$cache/download.XXXXXX")
  # apt's sandbox user cannot write a root-only folder; the download is the same without it.
  chmod 755 "$download"
  if ! (cd "$download" && apt-get download -q "$name=$version") >"$download/log" 2>&1 ||
     ! dpkg -x "$download"/*.deb "$dest"; then
    sed 's/^/  | /' "$download/log"
    rm -rf "$download" "$dest"
    return 1
  fi
  rm -rf "$download"
  echo "$version" >"$dest/.version"
}

# The kernel: vmlinuz and the modules the guest loads (with their dependencies, in load
# order in modules.list), kept per kernel version and module list; the rest of the
# unpacked package is dropped.
kernel_package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
[ -n "$kernel_package" ] || skip "apt knows no linux-image-amd64 (run apt-get update)"
kernel_version=$(apt-cache policy "$kernel_package" | awk '/Candidate:/ {print $2}')
kernel_key=$(printf '%s %s %s' "$kernel_package" "$kernel_version" "$modules" | md5sum | cut -c1-12)
kernel="$cache/kernel-$kernel_key"
if [ ! -f "$kernel/modules.list" ]; then
  say "fetching $kernel_package $kernel_version"
  unpacked="$cache/unpacked"
  fetch "$kernel_package" "$unpacked" || skip "cannot download $kernel_package"
  release=${kernel_package#linux-image-}
  tree="$unpacked/lib/modules/$release"
  depmod -b "$unpacked" "$release" || { rm -rf "$unpacked"; echo "FAIL: depmod on $kernel_package"; exit 1; }
  rm -rf "$kernel.new"
  mkdir -p "$kernel.new/modules"
  cp "$unpacked/boot/vmlinuz-$release" "$kernel.new/vmlinuz"
  for module in $modules; do
    # modules.dep names files with - or _ as the source tree has them.
    line=$(grep -E "(^|/)($module|$(echo "$module" | tr _ -)|$(echo "$module" | tr - _))\.ko(\.[a-z]+)?:" "$tree/modules.dep")
    if [ -z "$line" ]; then
      grep -qE "/$module\.ko" "$tree/modules.builtin" && continue
      echo "FAIL: $kernel_package has no module $module"
      exit 1
    fi
    # modules.dep lists every dependency, the deepest last: load them in reverse.
    for file in $(echo "${line#*:}" | tr ' ' '\n' | tac) "${line%%:*}"; do
      [ -n "$file" ] || continue
      grep -qxF "$file" "$kernel.new/modules.list" 2>/dev/null && continue
      mkdir -p "$kernel.new/modules/$(dirname "$file")"
      cp "$tree/$file" "$kernel.new/modules/$file"
      echo "$file" >>"$kernel.new/modules.list"
    done
  done
  rm -rf "$unpacked" "$kernel"
  mv "$kernel.new" "$kernel"
fi
fetch busybox-static "$cache/busybox" || skip "cannot download busybox-static"
busybox="$cache/busybox/bin/busybox"
[ -x "$busybox" ] || { echo "FAIL: busybox-static holds no bin/busybox"; exit 1; }
flock -u "$cache_lock"

# The files the guest copies, made here so that what comes back is compared with them.
payload="$work/payload"
rm -rf "$payload" && mkdir -p "$payload/sysfiles"
head -c 70000 /dev/urandom >"$payload/guest.bin"
head -c 123457 /dev/urandom >"$payload/put one.bin"
head -c 4096 /dev/urandom >"$payload/PUT2.TXT"
head -c 33333 /dev/urandom >"$payload/copied.bin"
head -c 20000 /dev/urandom >"$payload/fat16.bin"
# Stand-ins for the user's DOS system files: the formatter copies them, nothing runs them.
for name in OS6A OS6B OS6C; do printf 'stand-in %s\n' "$name" >"$payload/sysfiles/$name"; done

# One initramfs for both runs; /run.conf (added per run) says which run it is.
root="$work/initramfs"
rm -rf "$root" && mkdir -p "$root/bin" "$root/lib/modules"
cp "$busybox" "$root/bin/busybox"
strip -o "$root/bin/quorvex-cli" "$cli"
cp "$here/guest_init.sh" "$root/init" && chmod 755 "$root/init"
cp "$here/guest_test.sh" "$root/guest_test.sh"
cp -r "$kernel/modules/." "$root/lib/modules/"
cp "$kernel/modules.list" "$root/modules.list"
cp -r "$payload" "$root/payload"

# Two runs: "storage" (usb-storage, QEMU's own vendor and product strings) and "uas" (the
# test's own strings), each in a folder of its own.
run_dir() { echo "$work/run-$1"; }

# The stick's QEMU options as plugged in the Nth time (0: at boot), one per line:
# "-drive OPTIONS" or "-device OPTIONS".
stick_options() {  # RUN N
  local image throttle="throttling.bps-write=12000000"
  image="$(run_dir "$1")/stick.img"
  echo "-drive id=stick$2,if=none,format=raw,file=$image,$throttle"
  case $1 in
    storage) echo "-device usb-storage,id=usb$2,bus=xhci.0,drive=stick$2,removable=on" ;;
    uas)
      # Plugged in later, the device waits for its disk: uas scans for units only once.
      echo "-device usb-uas,id=usb$2,bus=xhci.0$([ "$2" -gt 0 ] && echo ,attached=off)"
      echo "-device scsi-hd,bus=usb$2.0,scsi-id=0,lun=0,drive=stick$2,removable=on,vendor=FROBNIC,product=Floppy Stick 64"
      ;;
  esac
}

# The same as QMP commands for a running guest: the drive through the human monitor, each
# device as device_add's arguments (values may hold blanks there).
attach_commands() {  # RUN N
  local kind options json key value
  while read -r kind options; do
    if [ "$kind" = -drive ]; then
      printf '{"execute":"human-monitor-command","arguments":{"command-line":"drive_add 0 %s"}}\n' "$options"
      continue
    fi
    json="\"driver\":\"${options%%,*}\""
    IFS=, read -ra pairs <<<"${options#*,}"
    for pair in "${pairs[@]}"; do
      key=${pair%%=*} value=${pair#*=}
      case $value in
        on) json+=",\"$key\":true" ;;
        off) json+=",\"$key\":false" ;;
        *[!0-9]* | "") json+=",\"$key\":\"$value\"" ;;
        *) json+=",\"$key\":$value" ;;
      esac
    done
    printf '{"execute":"device_add","arguments":{%s}}\n' "$json"
  done < <(stick_options "$@")
  if [ "$1" = uas ]; then
    printf '{"execute":"qom-set","arguments":{"path":"/machine/peripheral/usb%d","property":"attached","value":true}}\n' "$2"
  fi
}

boot() {  # RUN: boots the guest for RUN, drives the monitor on its requests; leaves channel.log
  local run=$1 dir attach=0 qemu line reader
  dir=$(run_dir "$run")
  rm -rf "$dir" && mkdir -p "$dir"
  truncate -s 64M "$dir/stick.img"
  truncate -s 16M "$dir/system.img"
  : >"$dir/channel.log"
  (cd "$root" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc 2>/dev/null) >"$dir/initramfs.cpio"
  (printf 'run=%s\n' "$run"
   case $run in
     storage) printf "vendor_product='%s'\n" "QEMU QEMU HARDDISK" ;;
     uas) printf "vendor_product='%s'\n" "FROBNIC Floppy Stick 64" ;;
   esac) >"$dir/run.conf"
  (cd "$dir" && echo run.conf | "$busybox" cpio -o -H newc 2>/dev/null) >>"$dir/initramfs.cpio"
  mkfifo "$dir/monitor.in" "$dir/monitor.out"
  local -a options=()
  while IFS= read -r line; do options+=("${line%% *}" "${line#* }"); done < <(stick_options "$run" 0)
  timeout "$boot_limit" qemu-system-x86_64 -accel tcg -m 512 -nographic -no-reboot -display none -vga none -nic none \
    -kernel "$kernel/vmlinuz" -initrd "$dir/initramfs.cpio" -append "console=ttyS0 loglevel=6 panic=-1" \
    -serial "file:$dir/console.log" -serial "file:$dir/channel.log" -chardev "pipe,id=monitor,path=$dir/monitor" -mon chardev=monitor,mode=control \
    -device qemu-xhci,id=xhci "${options[@]}" \
    -drive "file=$dir/system.img,if=virtio,format=raw" &
  qemu=$!
  # The monitor's answers are kept for the report; its input stays open for the requests.
  timeout "$boot_limit" cat "$dir/monitor.out" >"$dir/monitor.log" &
  reader=$!
  exec {monitor}<>"$dir/monitor.in"
  echo '{"execute":"qmp_capabilities"}' >&"$monitor"
  while IFS= read -r line; do
    case ${line%$'\r'} in
      "HOST detach")
        printf '{"execute":"device_del","arguments":{"id":"usb%d"}}\n' "$attach" >&"$monitor"
        ;;
      "HOST attach")
        attach=$((attach + 1))
        attach_commands "$run" "$attach" >&"$monitor"
        ;;
    esac
  done < <(tail -s 0.1 -n +1 -f --pid="$qemu" "$dir/channel.log")
  wait "$qemu"
  echo "qemu exit $?" >"$dir/qemu.status"
  exec {monitor}>&-
  kill "$reader" 2>/dev/null
}

say "booting the guests ($kernel_package $kernel_version)"
started=$(date +%s)
boot storage &
storage_boot=$!
boot uas &
uas_boot=$!
wait "$storage_boot" "$uas_boot"
say "both runs took $(($(date +%s) - started)) s"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Each run: every scenario passed, none failed, and the guest got to its end.
for run in storage uas; do
  dir=$(run_dir "$run")
  tr -d '\r' <"$dir/channel.log" >"$dir/results.log"
  grep '^FAIL ' "$dir/results.log" | sed "s/^/$run: /"
  while read -r scenario; do
    grep -q "^PASS $scenario\$" "$dir/results.log" || grep -q "^SKIP $scenario: " "$dir/results.log" ||
      fail "$run: scenario $scenario did not pass"
  done < <(sed -n 's/^# scenario: //p' "$here/guest_test.sh")
  grep -q '^FAIL ' "$dir/results.log" && fail "$run: $(grep -c '^FAIL ' "$dir/results.log") checks failed in the guest"
  grep -q '^quorvex-system-test: end' "$dir/results.log" || fail "$run: the guest did not reach its end (timed out or crashed)"
done

# What the guest handed out on its system disk: exports of block 7, checked with mtools
# and fsck.fat. At sector 0 after the view's scenario, at 4096 after the refusals.
check_export() {  # RUN SECTOR FILE...: the files (named as in the payload) it must hold
  local run=$1 sector=$2 dir exported status findings name
  shift 2
  dir=$(run_dir "$run")
  exported="$dir/block7-at-$sector.img"
  dd if="$dir/system.img" of="$exported" bs=512 skip="$sector" count=2880 status=none
  if ! MTOOLS_SKIP_CHECK=1 mdir -i "$exported" :: >"$exported.mdir" 2>&1; then
    fail "$run: mtools cannot read block 7's export at $sector"; sed 's/^/  | /' "$exported.mdir"; return
  fi
  grep -q 'FLPPY7' "$exported.mdir" || fail "$run: block 7's export at $sector is not labelled FLPPY7"
  for name in "$@"; do
    rm -f "$exported.file"
    if ! MTOOLS_SKIP_CHECK=1 mcopy -n -i "$exported" "::${name#*=}" "$exported.file" 2>"$exported.mcopy"; then
      fail "$run: block 7's export at $sector holds no ${name#*=}"; sed 's/^/  | /' "$exported.mcopy"
    elif ! cmp -s "$exported.file" "$payload/${name%%=*}"; then
      fail "$run: ${name#*=} in block 7's export at $sector differs from what the guest copied"
    fi
  done
  # The label entry's name is padded with zero bytes, which fsck.fat takes for invalid:
  # that note (and the exit status 1 it brings) is all it may say.
  fsck.fat -n "$exported" >"$exported.fsck" 2>&1
  status=$?
  findings=$(sed -e 1d -e "/^Volume label 'FLPPY7' stored in root directory is not valid\.\$/d" \
                 -e '/^  Auto-removing label\.$/d' -e '/^Leaving filesystem unchanged\.$/d' -e '/^$/d' \
                 -e "\\|^$exported: [0-9]* files, [0-9]*/2847 clusters\$|d" "$exported.fsck")
  if [ "$status" -gt 1 ] || [ -n "$findings" ]; then
    fail "$run: fsck.fat finds block 7's export at $sector damaged"; sed 's/^/  | /' "$exported.fsck"
  fi
}
for run in storage uas; do
  check_export "$run" 0 copied.bin=copied.bin
  check_export "$run" 4096 copied.bin=copied.bin guest.bin=kept.bin
done

if [ "$failures" -ne 0 ]; then
  for run in storage uas; do
    dir=$(run_dir "$run")
    echo "---- $run: guest results"; sed 's/^/  | /' "$dir/results.log"
    echo "---- $run: console (last lines)"; tr -d '\r' <"$dir/console.log" | tail -n 40 | sed 's/^/  | /'
  done
  echo "system test: $failures failures"
  exit 1
fi
say "passed: $(grep -c '^PASS ' "$(run_dir storage)/results.log") checks through usb-storage, $(grep -c '^PASS ' "$(run_dir uas)/results.log") through uas"
for run in storage uas; do
  grep '^SKIP ' "$(run_dir "$run")/results.log" | sed "s/^SKIP /skipped on $run: /" | while read -r line; do say "$line"; done
done
