#!/bin/sh
# The guest's init (busybox): reaches the host's root over 9p, read-only, and
# this run's folder, writable, at the same path as on the host, then runs the
# guest script the run's settings name (the test's cases, guest.sh, or the
# benchmark) inside the host's root with its own programs (the guest's own
# /proc, /sys, /dev, and a tmpfs at /dev/shm and at /run/lock), and powers
# the guest off.
PATH=/bin
export PATH
busybox mount -t proc proc /proc
busybox mount -t sysfs sysfs /sys
busybox mount -t devtmpfs devtmpfs /dev
echo "vask-init: started $(busybox cut -d' ' -f1 /proc/uptime)"
for module in $(busybox cat /modules/order); do
    busybox insmod "/modules/$module" || echo "vask-init: insmod $module failed"
done
off() {
    echo "vask-init: $*"
    busybox sync
    busybox poweroff -f
}
busybox mkdir -p /share
busybox mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 results /share ||
    off "cannot mount the run's folder"
. /share/settings
busybox mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000,ro,cache=loose hostroot /host ||
    off "cannot mount the host's root"
busybox mount --move /share "/host$run" || off "cannot place the run's folder at $run"
busybox mount -t proc proc /host/proc
busybox mount -t sysfs sysfs /host/sys
busybox mount -t devtmpfs devtmpfs /host/dev
# The guest's own scratch space. The host's /tmp stays as it is: the
# checkout or the build folder may lie there.
busybox mkdir -p /host/dev/shm
busybox mount -t tmpfs -o mode=1777 tmpfs /host/dev/shm
# A writable /run/lock of the guest's own: a run on the Linux back end takes
# the computer's lock there.
if [ -d /host/run/lock ]; then
    busybox mount -t tmpfs -o mode=1777 tmpfs /host/run/lock
else
    busybox mount -t tmpfs -o mode=0755 tmpfs /host/run && busybox mkdir -m 1777 /host/run/lock
fi || echo "vask-init: no writable /run/lock"
echo "vask-init: running the cases"
busybox chroot /host /bin/bash "$guest" "$run"
echo "vask-init: cases ended ($?)"
busybox umount "/host$run"
off "powering off"
