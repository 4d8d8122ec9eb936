#!/bin/busybox sh
# The guest's first process: a machine with the kernel's USB storage stack and nothing
# else. Loads the modules the harness packed (in dependency order), waits for the disks,
# runs the scenarios and powers off. Everything the harness reads goes to the second
# serial port; the first is the kernel's console.
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /tmp /mnt
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
while read -r module; do
  insmod "/lib/modules/$module" || echo "insmod $module failed"
done < /modules.list
# The stick (sda) and the system disk (vda) come up on their own time.
for _ in $(seq 100); do
  [ -e /sys/block/sda ] && [ -e /sys/block/vda ] && break
  sleep 0.1
done
sh /guest_test.sh
echo "quorvex-system-test: end ($?)" > /dev/ttyS1
sync
poweroff -f
