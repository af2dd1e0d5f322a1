#!/usr/bin/env bash
# The whole fault sweep: the host runs an Install once per device request and
# fault kind (seven kinds), each run with that one fault, under the sanitizers
# of the test build. The suite runs a sample of it; this runs every request
# (usage() below; docs/simulator.md for the figures).
set -euo pipefail
cd "$(dirname "$0")/.."

readonly usage_line="usage: scripts/fault_sweep.sh [road [first request [last request]]]"

usage() {
    echo "$usage_line"
    cat <<'EOF_USAGE'
       scripts/fault_sweep.sh -h | --help

Builds the test build (build/test) and runs the full fault sweep: an Install
per device request and fault kind, each with that one fault.

  road                   sep         the default machine's enclosure
                                     processors, sample package
                         outside     the same with only the processor outside
                                     every enclosure out of date
                         controller  the controller-flash machine's controller
                                     firmware and cache module,
                                     packages/controller-flash
                         all         every road (the default)
  first request          the request to start at (default 1): a sweep
                         stopped early goes on from there
  last request           the last request to fault (default: the last)
  VASK_FAULT_SWEEP_JOBS  hosts run at a time (default 2)
  VASK_FAULT_SWEEP_FROM, VASK_FAULT_SWEEP_TO  the first and last request,
                         when the arguments are not given
  VASK_FAULT_SWEEP_INTERRUPT_BEFORE  k: each run also gets a SIGINT k
                         requests before its fault (default: none)

Exit status: 0 when no run claimed a success or an update it did not have,
exited 1 (nothing changed) with the machine's state file changed, crashed or
drew a sanitizer report; non-zero when one did (or the build failed); 2 for a
usage error (nothing built or run).
EOF_USAGE
}

source scripts/usage.sh
answer_help "$@"
if [ $# -gt 3 ]; then
    usage_error "at most three arguments, not $#"
fi

case "${1:-all}" in
    sep) filter='FaultSweep.NoRunClaimsSuccessForAProcessorLeftOld' ;;
    outside) filter='FaultSweep.NoRunClaimsSuccessForAProcessorOutsideEveryEnclosureLeftOld' ;;
    controller) filter='FaultSweep.NoRunClaimsSuccessForAControllerOrCacheModuleLeftOld' ;;
    all) filter='FaultSweep.*' ;;
    *) usage_error "no road named '$1' (sep, outside, controller or all)" ;;
esac
from="${2:-${VASK_FAULT_SWEEP_FROM:-1}}"
to="${3:-${VASK_FAULT_SWEEP_TO:-}}"
for number in "$from" ${to:+"$to"}; do
    if ! [[ "$number" =~ ^[1-9][0-9]{0,8}$ ]]; then
        usage_error "a request number is a positive whole number, not '$number'"
    fi
done

if [ ! -f build/test/build.ninja ]; then
    launcher=()
    if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVASK_SANITIZE=ON -DVASK_BUILD_TESTS=ON "${launcher[@]}"
fi
cmake --build build/test -j "$(scripts/cpus.sh)" --target host_tests vaskflash vaskflash-host
# The suite runs in a folder of its own, removed at the end: nothing a run
# writes lands in the checkout.
suite=$PWD/build/test/tests/host/host_tests
run_folder=$(mktemp -d "${TMPDIR:-/tmp}/vaskflash-fault-sweep-XXXXXX")
trap 'rm -rf "$run_folder"' EXIT
cd "$run_folder"
env VASK_FAULT_SWEEP=full VASK_FAULT_SWEEP_JOBS="${VASK_FAULT_SWEEP_JOBS:-2}" \
    VASK_FAULT_SWEEP_FROM="$from" ${to:+"VASK_FAULT_SWEEP_TO=$to"} \
    "$suite" --gtest_filter="$filter"
