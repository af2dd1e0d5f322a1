#!/usr/bin/env bash
# Builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs every suite; then cross-builds the Windows tree (mingw-w64) and runs
# its suite under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --real-kernel --windows
jobs=${VASK_JOBS:-$(scripts/cpus.sh)}
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVASK_SANITIZE=ON -DVASK_BUILD_TESTS=ON "${launcher[@]}"
cmake --build build/test -j "$jobs"
# A test that runs this long is stuck: it fails instead of holding the run.
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600

# The Windows tree: the same suites, each test program run under Wine (the
# tree's own prefix, build/windows-wine). A test that fails there is run
# once more: Wine itself now and then loses a process (its server gone
# under it, a program that does not end); a fault of ours fails twice.
echo "The Windows tree (build/windows), its suite under Wine"
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Debug \
    -DVASK_BUILD_TESTS=ON "${launcher[@]}"
cmake --build build/windows -j "$jobs"
ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2
