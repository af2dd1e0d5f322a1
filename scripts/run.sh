#!/usr/bin/env bash
# Builds the release libraries and runs the deployment host against the built-in
# simulated machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build build/release -j "$(nproc)"

host=build/release/host/vaskflash-host
if [ ! -x "$host" ]; then
    echo "The libraries are built (build/release). The deployment host and the component"
    echo "are not part of the project yet, so there is no main job to run; see README.md."
    exit 0
fi
exec "$host" "$@"
