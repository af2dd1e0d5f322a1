#!/usr/bin/env bash
# Builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs every suite; then cross-builds the Windows tree (mingw-w64), runs its
# suite under Wine, and runs the Windows host on the real kernel (below).
#
#   scripts/test.sh [--windows-real-kernel]
#
# With --windows-real-kernel it builds what that case needs and runs it
# alone: the real-kernel test's QEMU guest, where the Windows tree's
# vaskflash-host.exe, under Wine, flashes the enclosure processor through
# Wine's pass-through (tests/real_kernel/run.sh --windows); exit 0 when the
# processor ends at the package's version with its image whole and the
# guest's fault cases end as they must.
set -euo pipefail
cd "$(dirname "$0")/.."

windows_real_kernel_only=no
case ${1:-} in
    "") ;;
    --windows-real-kernel) windows_real_kernel_only=yes ;;
    *)
        echo "usage: scripts/test.sh [--windows-real-kernel]" >&2
        exit 2
        ;;
esac

scripts/setup.sh --real-kernel --windows
jobs=${VASK_JOBS:-$(scripts/cpus.sh)}
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
configure_linux() {
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVASK_SANITIZE=ON -DVASK_BUILD_TESTS=ON "${launcher[@]}"
}
configure_windows() {
    cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug \
        -DVASK_BUILD_TESTS=ON "${launcher[@]}"
}
# The Windows host on the real kernel: the processor's handler is the Linux
# tree's, the host and its library the Windows tree's.
windows_real_kernel() {
    echo "The Windows host on a real kernel (tests/real_kernel/run.sh --windows)"
    bash tests/real_kernel/run.sh --windows build/windows . build/test
}

if [[ $windows_real_kernel_only == yes ]]; then
    configure_linux
    cmake --build build/test -j "$jobs" --target vask-tcmu-handler
    configure_windows
    cmake --build build/windows -j "$jobs" --target vaskflash-host vaskflash-wine-listing
    windows_real_kernel
    exit
fi

configure_linux
cmake --build build/test -j "$jobs"
# A test that runs this long is stuck: it fails instead of holding the run.
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600

# The Windows tree: the same suites, each test program run under Wine (the
# tree's own prefix, build/windows-wine). A test that fails there is run
# once more: Wine itself now and then loses a process (its server gone
# under it, a program that does not end); a fault of ours fails twice.
echo "The Windows tree (build/windows), its suite under Wine"
configure_windows
cmake --build build/windows -j "$jobs"
ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2
windows_real_kernel
