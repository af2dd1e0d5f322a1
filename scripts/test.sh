#!/usr/bin/env bash
# Builds the test build (AddressSanitizer + UndefinedBehaviorSanitizer) and runs every suite.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --real-kernel
jobs=${VASK_JOBS:-$(scripts/cpus.sh)}
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVASK_SANITIZE=ON -DVASK_BUILD_TESTS=ON "${launcher[@]}"
cmake --build build/test -j "$jobs"
# A test that runs this long is stuck: it fails instead of holding the run.
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600
