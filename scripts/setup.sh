#!/usr/bin/env bash
# Installs the build and test dependencies that are missing (Debian packages).
#
#   scripts/setup.sh [--real-kernel] [--windows]
#
# With --real-kernel it also installs what the test on a real kernel
# (tests/real_kernel) needs: a QEMU guest, its initrd's busybox, sg3_utils
# and depmod, and what the fleet test (tests/fleet) needs: dpkg-dev,
# lintian, ansible-core, pycodestyle and pyflakes3, and the SSH server and
# client, sudo and python3-apt its managed hosts are reached and installed
# through (the test starts an sshd of its own on the loopback; the package's
# own service is not used); without what they only recommend. scripts/test.sh and
# scripts/bench.sh --real-kernel ask for them; the main job (scripts/run.sh),
# fuzz.sh and the plain benchmarks do not. The kernel itself is downloaded by
# the test into the build folder, never installed.
#
# With --windows it installs what the Windows build and its tests need:
# Debian's mingw-w64 cross compilers (the posix thread model), zlib built
# for mingw-w64, Wine (64-bit), Debian's googletest source tree and
# dpkg-dev (apt-get source unpacks with it), then fills the cross sysroot
# with expat, googletest and nlohmann-json's headers
# (scripts/windows_sysroot.sh; once, cached in build/windows-sysroot).
set -euo pipefail

real_kernel=no
windows=no
usage() {
    echo "usage: scripts/setup.sh [--real-kernel] [--windows]" >&2
    exit 2
}
for option in "$@"; do
    case "$option" in
        --real-kernel) real_kernel=yes ;;
        --windows) windows=yes ;;
        *) usage ;;
    esac
done

packages=(cmake ninja-build g++ libexpat1-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev)
# The tests' own tools: the real-kernel test's, and the fleet test's (the
# Debian package's build and check, the Ansible collection's run and checks,
# its hosts reached over SSH).
kernel_test_packages=(qemu-system-x86 busybox-static sg3-utils kmod dpkg-dev lintian ansible-core pycodestyle
                      pyflakes3 openssh-server openssh-client sudo python3-apt)
# The Windows build's: the cross compilers, zlib for them, Wine to run the
# tests, and what the cross sysroot is built from.
windows_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 googletest
                  dpkg-dev nlohmann-json3-dev)

missing_of() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            echo "$package"
        fi
    done
}
mapfile -t missing < <(missing_of "${packages[@]}")
missing_kernel_test=()
if [ "$real_kernel" = yes ]; then
    mapfile -t missing_kernel_test < <(missing_of "${kernel_test_packages[@]}")
fi
if [ "$windows" = yes ]; then
    mapfile -t missing_windows < <(missing_of "${windows_packages[@]}")
    missing_kernel_test+=("${missing_windows[@]}")
fi
if [ ${#missing[@]} -gt 0 ] || [ ${#missing_kernel_test[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]} ${missing_kernel_test[*]}"
    sudo_cmd=""
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
    $sudo_cmd apt-get update -qq
    if [ ${#missing[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
    fi
    if [ ${#missing_kernel_test[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends \
            "${missing_kernel_test[@]}"
    fi
fi
if [ "$windows" = yes ]; then
    "$(dirname "$0")/windows_sysroot.sh"
fi
