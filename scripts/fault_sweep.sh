#!/usr/bin/env bash
# The whole fault sweep: the host runs an Install once per device request and
# fault kind (six kinds), each run with that one fault, under the sanitizers
# of the test build. The suite runs a sample of it; this runs every request
# (see docs/simulator.md for the figures).
#
#   scripts/fault_sweep.sh [road]
#     sep         the default machine's enclosure processors, sample package
#     controller  the controller-flash machine's controller firmware and cache
#                 module, packages/controller-flash
#     all         both (the default)
#
#   VASK_FAULT_SWEEP_JOBS  hosts run at a time (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-all}" in
    sep) filter='FaultSweep.NoRunClaimsSuccessForAProcessorLeftOld' ;;
    controller) filter='FaultSweep.NoRunClaimsSuccessForAControllerOrCacheModuleLeftOld' ;;
    all) filter='FaultSweep.*' ;;
    *) echo "usage: $0 [sep|controller|all]" >&2; exit 2 ;;
esac

if [ ! -f build/test/build.ninja ]; then
    launcher=()
    if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVASK_SANITIZE=ON -DVASK_BUILD_TESTS=ON "${launcher[@]}"
fi
cmake --build build/test -j "$(scripts/cpus.sh)" --target host_tests vaskflash vaskflash-host
VASK_FAULT_SWEEP=full VASK_FAULT_SWEEP_JOBS="${VASK_FAULT_SWEEP_JOBS:-2}" \
    build/test/tests/host/host_tests --gtest_filter="$filter"
