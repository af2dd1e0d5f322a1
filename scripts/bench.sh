#!/usr/bin/env bash
# Builds a release build with the benchmarks and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF -DVASK_BUILD_BENCHMARKS=ON
cmake --build build/bench -j "$(nproc)"
for bench in build/bench/benchmarks/*_bench; do
    "$bench" "$@"
done
