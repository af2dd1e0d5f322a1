#!/usr/bin/env bash
# Builds a release build with the benchmarks and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF -DVASK_BUILD_BENCHMARKS=ON "${launcher[@]}"
cmake --build build/bench -j "$(nproc)"
for bench in build/bench/benchmarks/*_bench; do
    "$bench" "$@"
done
