#!/usr/bin/env bash
# The test on a real Linux kernel: boots a Debian kernel in QEMU, whose
# guest sees the simulator's enclosure processor as a SCSI enclosure device
# (served through TCMU behind a tcm_loop LUN by vask-tcmu-handler), and runs
# the cases of guest.sh in that one boot: sg3_utils read the processor,
# vaskflash-host --platform=linux flashes it through the kernel, and the
# faults the kernel can give end as they must.
#
#   run.sh [--bench | --windows WINDOWS_BUILD_DIR] SOURCE_DIR BUILD_DIR
#
# With --windows the boot runs the Windows host instead (guest_windows.sh):
# the Windows tree's vaskflash-host.exe under Wine, with the library of
# WINDOWS_BUILD_DIR/tests/real_kernel (its storage listing of its own, the
# one adapter Wine opens as "\\.\Scsi0:"), flashes the same processor through
# Wine's pass-through. Wine runs in a prefix made here before the boot,
# under an overlay in the guest; the guest's CPU is a plain model
# (qemu64 with SSSE3, SSE4 and POPCNT: under TCG every Wine process is
# killed at its start on "max").
#
# With --bench the same boot runs the benchmark in the guest instead of the
# cases (benchmarks/sg_io_guest.sh, on a release build's sg_io_cost and
# handler, started by scripts/bench.sh --real-kernel, whose
# scripts/bench_real_kernel.py reads its figures): a benchmark,
# never part of the test suite.
#
# Everything it fetches or writes lies in BUILD_DIR/real-kernel: the kernel
# package (downloaded once, unpacked, not installed), the initrd, and each
# run's folder (the guest's console log, its results). It needs no root: the
# host's root is given to the guest read-only, and the guest is root in its
# own kernel. When it cannot run (no qemu, no kernel package) it says why and
# fails.
#
# Settings: VASK_REAL_KERNEL_ACCEL=kvm|tcg skips the accelerator probe;
# VASK_REAL_KERNEL_KVM_PROBE (seconds, default 6) is how long a KVM boot may
# stay silent before it is taken as hung and the boot starts again under TCG;
# VASK_REAL_KERNEL_TIMEOUT (seconds, default 480) bounds every boot. With
# --bench, VASK_BENCH_ROUNDS (default 5) and VASK_BENCH_COMMANDS (default
# 1000) are the benchmark's rounds and commands per round, and
# VASK_BENCH_PROCESSORS=N makes the boot flash N processors instead.
set -uo pipefail

mode=test # or benchmark, or windows
windows_build_dir=
if [[ ${1:-} == --bench ]]; then
    mode=benchmark
    shift
elif [[ ${1:-} == --windows && $# -ge 2 ]]; then
    mode=windows
    windows_build_dir=$(cd "$2" && pwd -P) || exit 2
    shift 2
fi
if [[ $# -ne 2 ]]; then
    echo "usage: run.sh [--bench | --windows WINDOWS_BUILD_DIR] SOURCE_DIR BUILD_DIR" >&2
    exit 2
fi
source_dir=$(cd "$1" && pwd -P) || exit 2
build_dir=$(cd "$2" && pwd -P) || exit 2
here="$source_dir/tests/real_kernel"
work="$build_dir/real-kernel"
# The kernel is the modes' one; each mode's initrd and run lie apart.
kernels="$work/kernel"
[[ $mode == windows ]] && work="$work/windows"
cpu=max
boot_timeout=${VASK_REAL_KERNEL_TIMEOUT:-480}
kvm_probe=${VASK_REAL_KERNEL_KVM_PROBE:-6}
# What the guest runs, and what it needs of the machine and of the build.
if [[ $mode == benchmark ]]; then
    guest="$source_dir/benchmarks/sg_io_guest.sh"
    needed_tools=(sg_turs python3)
    needed_programs=(benchmarks/sg_io_cost tests/real_kernel/vask-tcmu-handler host/vaskflash-host host/libvaskflash.so)
elif [[ $mode == windows ]]; then
    guest="$here/guest_windows.sh"
    needed_tools=(sg_inq python3 /usr/lib/wine/wine64)
    needed_programs=(tests/real_kernel/vask-tcmu-handler)
    cpu=qemu64,+ssse3,+sse4.1,+sse4.2,+popcnt
else
    guest="$here/guest.sh"
    needed_tools=(sg_inq sg_ses sg_write_buffer setpriv flock python3)
    needed_programs=(host/vaskflash-host host/libvaskflash.so tests/real_kernel/vask-tcmu-handler)
fi

say() { echo "real kernel: $*"; }
cannot_run() {
    say "CANNOT RUN: $*"
    say "FAILED (the $mode did not run)"
    exit 1
}

# --- What the test needs on this machine, found where the guest looks too
# (it runs the machine's own programs, with the standard PATH).
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
missing=()
for tool in qemu-system-x86_64 busybox depmod modprobe insmod apt-get apt-cache dpkg-deb gzip \
            timeout "${needed_tools[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    cannot_run "missing ${missing[*]} (scripts/setup.sh --real-kernel installs qemu-system-x86," \
        "busybox-static, sg3-utils and kmod)"
fi
busybox_path=$(command -v busybox)
applets=$("$busybox_path" --list)
if ! grep -qx cpio <<<"$applets" || ! grep -qx insmod <<<"$applets"; then
    cannot_run "$busybox_path has no cpio or insmod applet (busybox-static has both)"
fi
if LC_ALL=C ldd "$busybox_path" >/dev/null 2>&1; then
    cannot_run "$busybox_path is linked dynamically; the initrd needs a static one (busybox-static)"
fi
for built in "${needed_programs[@]}"; do
    [[ -x $build_dir/$built || -f $build_dir/$built ]] || cannot_run "$build_dir/$built is not built"
done
if [[ $mode == windows ]]; then
    for built in host/vaskflash-host.exe tests/real_kernel/vaskflash-wine-listing.dll; do
        [[ -f $windows_build_dir/$built ]] || cannot_run "$windows_build_dir/$built is not built"
    done
fi

# --- The kernel: the versioned image package the meta package depends on,
# downloaded once into the build folder and unpacked there.
mkdir -p "$kernels" || cannot_run "cannot create $kernels"
package=$(apt-cache depends linux-image-amd64 2>/dev/null |
          sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1)
if [[ -z $package ]]; then
    # No package lists (apt-get update never ran): use the one unpacked before.
    package=$(ls "$kernels" 2>/dev/null | sed -n 's/^\(linux-image-.*-amd64\)\.unpacked$/\1/p' |
              sort -V | tail -n 1)
    [[ -n $package ]] || cannot_run "apt-cache knows no linux-image-amd64 (run apt-get update) and" \
        "no kernel was fetched before into $kernels"
fi
version=${package#linux-image-}
kernel_root="$kernels/$package"
if [[ ! -f $kernels/$package.unpacked ]]; then
    say "fetching $package into $kernels"
    rm -rf "$kernel_root" "$kernels"/*.deb
    if ! (cd "$kernels" && apt-get download -qq "$package" >download.log 2>&1); then
        sed 's/^/  /' "$kernels/download.log"
        cannot_run "apt-get download $package failed (no network or no such package)"
    fi
    deb=$(ls "$kernels/${package}_"*.deb 2>/dev/null | head -n 1)
    [[ -n $deb ]] || cannot_run "apt-get download $package left no .deb in $kernels"
    dpkg-deb -x "$deb" "$kernel_root" || cannot_run "dpkg-deb -x $deb failed"
    depmod -b "$kernel_root" "$version" || cannot_run "depmod -b $kernel_root $version failed"
    rm -f "$deb"
    touch "$kernels/$package.unpacked"
fi
vmlinuz="$kernel_root/boot/vmlinuz-$version"
[[ -r $vmlinuz ]] || cannot_run "$vmlinuz is missing or unreadable"

# The modules in the order they load, each once.
load_order() {
    modprobe -d "$kernel_root" -S "$version" --show-depends -a "$@" 2>&1 |
        awk '$1 == "insmod" && !seen[$2]++ { print $2 }'
}

# --- The initrd: busybox, the modules that reach the host's root over 9p,
# and the init.
initrd="$work/initrd.gz"
initrd_tree="$work/initrd"
rm -rf "$initrd_tree"
mkdir -p "$initrd_tree"/{bin,dev,proc,sys,host,modules} || cannot_run "cannot create $initrd_tree"
cp "$busybox_path" "$initrd_tree/bin/busybox"
ln -s busybox "$initrd_tree/bin/sh"
: >"$initrd_tree/modules/order"
modules=$(load_order 9pnet_virtio virtio_pci 9p)
[[ -n $modules ]] || cannot_run "modprobe finds no 9p and virtio modules in $kernel_root"
for module in $modules; do
    cp "$module" "$initrd_tree/modules/" || cannot_run "cannot copy $module"
    basename "$module" >>"$initrd_tree/modules/order"
done
cp "$here/init.sh" "$initrd_tree/init" && chmod +x "$initrd_tree/init"
(cd "$initrd_tree" && find . | "$busybox_path" cpio -o -H newc 2>/dev/null | gzip -1 >"$initrd") ||
    cannot_run "cannot build $initrd"

# --- This run's folder, shared writable with the guest at the same path.
run="$work/run"
rm -rf "$run"
mkdir -p "$run" || cannot_run "cannot create $run"
chmod 0777 "$run"
guest_modules=(sg ses target_core_user tcm_loop)
[[ $mode == windows ]] && guest_modules+=(overlay)
load_order "${guest_modules[@]}" >"$run/modules" ||
    cannot_run "modprobe cannot order the guest's modules"
cat >"$run/settings" <<EOF
source_dir='$source_dir'
build_dir='$build_dir'
run='$run'
guest='$guest'
EOF
if [[ $mode == windows ]]; then
    # Wine's prefix, made here (under TCG a new one would take minutes):
    # the guest runs on an overlay of it.
    prefix="$work/wine-prefix"
    if [[ ! -f $prefix/system.reg ]]; then
        say "making the Wine prefix $prefix"
        rm -rf "$prefix"
        WINEPREFIX=$prefix "$source_dir/scripts/wine_run.sh" cmd /c exit >/dev/null 2>&1
        [[ -f $prefix/system.reg ]] || cannot_run "Wine made no prefix in $prefix"
    fi
    # Each process of it ended, so that every file is whole before the boot.
    WINEPREFIX=$prefix /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix /usr/lib/wine/wineserver64 -w >/dev/null 2>&1 || true
    printf "windows_build_dir='%s'\nprefix='%s'\n" "$windows_build_dir" "$prefix" >>"$run/settings"
fi
if [[ $mode == benchmark ]]; then
    rounds=${VASK_BENCH_ROUNDS:-5}
    commands=${VASK_BENCH_COMMANDS:-1000}
    [[ $rounds =~ ^[1-9][0-9]?$ && $commands =~ ^[1-9][0-9]{0,5}$ ]] ||
        cannot_run "VASK_BENCH_ROUNDS ($rounds) must be 1 to 99, VASK_BENCH_COMMANDS ($commands) 1 to 999999"
    printf "bench_rounds=%s\nbench_commands=%s\n" "$rounds" "$commands" >>"$run/settings"
    processors=${VASK_BENCH_PROCESSORS:-}
    [[ -z $processors || $processors =~ ^[1-9][0-9]?$ ]] ||
        cannot_run "VASK_BENCH_PROCESSORS ($processors) must be 1 to 99"
    printf "bench_processors=%s\n" "$processors" >>"$run/settings"
fi

# --- The boot: KVM where it works, else TCG, every boot under a time-out.
boot() { # boot ACCEL LOG
    local accel=$1 log=$2
    timeout -s KILL "$boot_timeout" qemu-system-x86_64 -accel "$accel" -cpu "$cpu" -smp 2 -m 1024 \
        -nographic -no-reboot -monitor none -serial "file:$log" \
        -kernel "$vmlinuz" -initrd "$initrd" \
        -append "console=ttyS0 panic=-1 quiet loglevel=4" \
        -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
        -virtfs "local,path=$run,mount_tag=results,security_model=none,multidevs=remap" \
        </dev/null >"$log.qemu" 2>&1
}

console="$run/console.log"
accel=${VASK_REAL_KERNEL_ACCEL:-}
started=$(date +%s.%N)
if [[ -z $accel ]]; then
    accel=tcg
    if [[ -r /dev/kvm && -w /dev/kvm ]]; then
        # A kernel that hangs under this host's KVM prints nothing past the
        # firmware's lines; one that runs prints its own within a second or two.
        # The probe's guest: `timeout` itself in the background (the
        # subshell execs it), which leads a process group of its own with
        # QEMU in it, so that the group's end is the guest's, whatever way
        # this script ends.
        (exec timeout -s KILL "$boot_timeout" qemu-system-x86_64 -accel kvm -cpu "$cpu" -smp 2 -m 1024 \
            -nographic -no-reboot -monitor none -serial "file:$console" \
            -kernel "$vmlinuz" -initrd "$initrd" \
            -append "console=ttyS0 panic=-1 quiet loglevel=4" \
            -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
            -virtfs "local,path=$run,mount_tag=results,security_model=none,multidevs=remap" \
            </dev/null >"$console.qemu" 2>&1) &
        qemu=$!
        end_probe() { kill -KILL -- "-$qemu" 2>/dev/null || kill -KILL "$qemu" 2>/dev/null; }
        trap end_probe EXIT
        for ((tenth = 0; tenth < kvm_probe * 10; ++tenth)); do
            grep -q "vask-init:\|Linux version" "$console" 2>/dev/null && break
            kill -0 "$qemu" 2>/dev/null || break
            sleep 0.1
        done
        if grep -q "vask-init:\|Linux version" "$console" 2>/dev/null; then
            accel=kvm
            wait "$qemu"
            status=$?
        else
            end_probe
            wait "$qemu" 2>/dev/null
            # Nothing of the probe may live on beside the TCG boot, writing
            # into the same results folder.
            for ((tenth = 0; tenth < 50; ++tenth)); do
                kill -0 -- "-$qemu" 2>/dev/null || break
                sleep 0.1
            done
            if kill -0 -- "-$qemu" 2>/dev/null; then
                say "FAIL the KVM probe's guest (process group $qemu) still runs after it was ended"
                exit 1
            fi
            say "KVM boot silent for ${kvm_probe} s: booting again under TCG"
            mv "$console" "$run/console-kvm.log" 2>/dev/null
        fi
        trap - EXIT
    fi
fi
if [[ $accel == tcg || ! -f $console ]]; then
    started=$(date +%s.%N)
    rm -f "$run"/results "$run"/done
    boot "$accel" "$console"
    status=$?
fi
ended=$(date +%s.%N)
seconds=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }')
first_line=$(awk '/vask-init: started/ { print $NF; exit }' "$console" 2>/dev/null)

say "boot under $accel: ${seconds} s from QEMU's start to its end (status $status)"
[[ -n $first_line ]] && say "init's first line after ${first_line} s of guest uptime"
if [[ -f $run/results ]]; then
    cat "$run/results"
fi

failed=0
if [[ $status -eq 137 ]]; then
    say "FAIL the boot did not end within ${boot_timeout} s"
    failed=1
fi
if [[ ! -f $run/done ]]; then
    say "FAIL the guest did not finish its cases"
    failed=1
fi
if [[ ! -f $run/results ]] || grep -q "^FAIL" "$run/results"; then
    failed=1
fi
if [[ $failed -ne 0 ]]; then
    say "FAILED; kept in $run: the guest's console (console.log), what its cases ran and" \
        "printed (guest.log), the handler's lines (handler.log)"
    if [[ ! -f $run/done ]]; then
        say "the console's last lines:"
        tail -n 25 "$console" 2>/dev/null | tr -d '\033' | sed 's/^/  | /'
    fi
    exit 1
fi
say "passed: $(grep -c '^PASS' "$run/results") cases"
