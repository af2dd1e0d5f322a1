#!/usr/bin/env bash
# The whole fault sweep: the host runs an Install once per device request and
# fault kind (six kinds), each run with that one fault, under the sanitizers
# of the test build. The suite runs a sample of it; this runs every request
# (see docs/simulator.md for the figures).
#
#   scripts/fault_sweep.sh [road [first request [last request]]]
#     sep         the default machine's enclosure processors, sample package
#     controller  the controller-flash machine's controller firmware and cache
#                 module, packages/controller-flash
#     all         both (the default)
#
#   first request          the request to start at (default 1): a sweep
#                          stopped early goes on from there
#   last request           the last request to fault (default: the last)
#   VASK_FAULT_SWEEP_JOBS  hosts run at a time (default 2)
#   VASK_FAULT_SWEEP_FROM, VASK_FAULT_SWEEP_TO  the same, when the arguments
#                          are not given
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
env VASK_FAULT_SWEEP=full VASK_FAULT_SWEEP_JOBS="${VASK_FAULT_SWEEP_JOBS:-2}" \
    VASK_FAULT_SWEEP_FROM="${2:-${VASK_FAULT_SWEEP_FROM:-1}}" ${3:+"VASK_FAULT_SWEEP_TO=$3"} \
    build/test/tests/host/host_tests --gtest_filter="$filter"
