#!/usr/bin/env bash
# The whole fault sweep: the host runs an Install once per device request and
# fault kind (eight kinds), each run with that one fault, alone or with stop
# signals or a short flash budget, under the sanitizers of the test build.
# The suite runs a sample of it; this runs every request (usage() below;
# docs/simulator.md for the figures).
set -euo pipefail
cd "$(dirname "$0")/.."

readonly usage_line="usage: scripts/fault_sweep.sh [-c] [-k kinds] [-i k] [-s signal] [-n count] [-x seconds] [road [first request [last request]]]"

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
                         mixed       the mixed sample machine, packages/mixed
                         plain       the plain sample machine, packages/plain
                                     (processors behind plain SCSI adapters
                                     and on a CSMI adapter's phy)
                         large       the large sample machine, packages/large
                                     (about 19,000 requests; its request log
                                     keeps the last 4,096 entries, and before
                                     them only the failed and throw kinds
                                     are put)
                         controller  the controller-flash machine's controller
                                     firmware and cache module,
                                     packages/controller-flash
                         budget      the default machine with a flash budget
                                     of a second per processor (-xd1) and an
                                     interrupt (INT) at each request, no fault
                         all         every road (the default)
  first request          the request to start at (default 1): a sweep
                         stopped early goes on from there
  last request           the last request to fault (default: the last)
  -k kinds               the fault kinds put at each request, separated by
                         commas (failed, return-code, check-condition, busy,
                         vanish, short-reply, throw, unit-attention,
                         gave-up), or none: no fault, the signals alone
                         (default: all nine)
  -i k                   each run also gets a stop signal k requests before
                         its fault; 0: at the same request (default: none)
  -s signal              that signal: INT, TERM, HUP or XCPU (default INT)
  -n count               the signal sent count times at that request, 1 or
                         2 (2: one stop sent twice at once, as `timeout`
                         sends its TERM; default 1)
  -x seconds             the host's flash budget per processor (-xd<seconds>)
  -c                     every combination, one pass after another: the kinds
                         alone, with the signal one request before, with it
                         at the same request, then no fault with two TERMs
                         at each request, then the budget road (-k, -i, -n
                         and -x are not taken with it)
  VASK_FAULT_SWEEP_JOBS  hosts run at a time (default 2)
  VASK_FAULT_SWEEP_FROM, VASK_FAULT_SWEEP_TO  the first and last request,
                         when the arguments are not given
  VASK_FAULT_SWEEP_KINDS, VASK_FAULT_SWEEP_INTERRUPT_BEFORE,
  VASK_FAULT_SWEEP_SIGNAL, VASK_FAULT_SWEEP_SIGNALS, VASK_FAULT_SWEEP_BUDGET
                         -k, -i, -s, -n and -x, when the options are not given

Per run: no exit status 0 or 3 (a success) while a part the package carries
is below its version in the machine's state file; no exit 1 (nothing
changed) unless the state file is as the run started; no fewer device lines
naming a change than state entries that changed; the exit status the one
its `Result:` word names; the state file and request log written; no crash
and no sanitizer report. Each run writes its report as JSON too (--json=FILE
in its run folder): the document parses, its result and exit_status are the
`Result:` word and the exit status; every state entry that changed has a
device of its own there that is updated, downgraded or possibly_changed, and
none it calls unchanged or failed is a changed one; a device list it calls
whole is the device lines', one for one.

Exit status: 0 when no run broke that rule; non-zero when one did (or the
build failed); 2 for a usage error (nothing built or run).
EOF_USAGE
}

source scripts/usage.sh
answer_help "$@"

kinds="${VASK_FAULT_SWEEP_KINDS:-}"
before="${VASK_FAULT_SWEEP_INTERRUPT_BEFORE:-}"
signal="${VASK_FAULT_SWEEP_SIGNAL:-}"
count="${VASK_FAULT_SWEEP_SIGNALS:-}"
budget="${VASK_FAULT_SWEEP_BUDGET:-}"
combinations=false
OPTERR=0
while getopts ':ck:i:s:n:x:' option; do
    case "$option" in
        c) combinations=true ;;
        k) kinds="$OPTARG" ;;
        i) before="$OPTARG" ;;
        s) signal="$OPTARG" ;;
        n) count="$OPTARG" ;;
        x) budget="$OPTARG" ;;
        :) usage_error "-$OPTARG needs a value" ;;
        *) usage_error "no option -$OPTARG" ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -gt 3 ]; then
    usage_error "at most three arguments after the options, not $#"
fi

road="${1:-all}"
case "$road" in
    sep) filter='FaultSweep.NoRunClaimsSuccessForAProcessorLeftOld' ;;
    outside) filter='FaultSweep.NoRunClaimsSuccessForAProcessorOutsideEveryEnclosureLeftOld' ;;
    mixed) filter='FaultSweep.NoRunOfTheMixedMachineClaimsWhatTheMachineContradicts' ;;
    plain) filter='FaultSweep.NoRunOfThePlainMachineClaimsWhatTheMachineContradicts' ;;
    large) filter='FaultSweep.NoRunOfTheLargeMachineClaimsWhatTheMachineContradicts' ;;
    controller) filter='FaultSweep.NoRunClaimsSuccessForAControllerOrCacheModuleLeftOld' ;;
    budget) filter='FaultSweep.AnInterruptAfterTheFlashBudgetRanOutEndsAsTheMachineSays' ;;
    all) filter='FaultSweep.*' ;;
    *) usage_error "no road named '$road' (sep, outside, mixed, plain, large, controller, budget or all)" ;;
esac
from="${2:-${VASK_FAULT_SWEEP_FROM:-1}}"
to="${3:-${VASK_FAULT_SWEEP_TO:-}}"
for number in "$from" ${to:+"$to"}; do
    if ! [[ "$number" =~ ^[1-9][0-9]{0,8}$ ]]; then
        usage_error "a request number is a positive whole number, not '$number'"
    fi
done
if [ -n "$kinds" ]; then
    IFS=',' read -r -a kind_list <<<"$kinds"
    for kind in "${kind_list[@]}"; do
        case "$kind" in
            failed | return-code | check-condition | busy | vanish | short-reply | throw) ;;
            none) [ "${#kind_list[@]}" -eq 1 ] || usage_error "-k none stands alone, not in '$kinds'" ;;
            *) usage_error "no fault kind named '$kind' (failed, return-code, check-condition, busy, vanish, short-reply, throw or none)" ;;
        esac
    done
fi
if [ -n "$before" ] && ! [[ "$before" =~ ^[0-9]{1,6}$ ]]; then
    usage_error "-i takes a whole number of requests (0: at the same request), not '$before'"
fi
case "$signal" in
    "" | INT | TERM | HUP | XCPU) ;;
    *) usage_error "no stop signal named '$signal' (INT, TERM, HUP or XCPU)" ;;
esac
case "$count" in
    "" | 1 | 2) ;;
    *) usage_error "-n takes 1 or 2, not '$count'" ;;
esac
if [ -n "$budget" ] && ! [[ "$budget" =~ ^[1-9][0-9]{0,4}$ ]]; then
    usage_error "-x takes a positive whole number of seconds, not '$budget'"
fi
if [ -n "$count" ] && [ -z "$before" ]; then
    usage_error "-n needs -i (where the signals come)"
fi
if [ -n "$signal" ] && [ -z "$before" ] && ! $combinations; then
    usage_error "-s needs -i (where the signal comes)"
fi
if $combinations && [ -n "$kinds$before$count$budget" ]; then
    usage_error "-c runs its own combinations: not with -k, -i, -n or -x"
fi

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

# One pass of the sweep: the settings given as NAME=value (empty: unset).
sweep_pass() {
    local pass_filter="$1"
    shift
    local settings=()
    for setting in "$@"; do
        if [ -n "${setting#*=}" ]; then settings+=("$setting"); fi
    done
    echo "fault sweep pass: ${pass_filter#FaultSweep.} ${settings[*]}"
    env -u VASK_FAULT_SWEEP_KINDS -u VASK_FAULT_SWEEP_INTERRUPT_BEFORE -u VASK_FAULT_SWEEP_SIGNAL \
        -u VASK_FAULT_SWEEP_SIGNALS -u VASK_FAULT_SWEEP_BUDGET \
        VASK_FAULT_SWEEP=full VASK_FAULT_SWEEP_JOBS="${VASK_FAULT_SWEEP_JOBS:-2}" \
        VASK_FAULT_SWEEP_FROM="$from" ${to:+"VASK_FAULT_SWEEP_TO=$to"} "${settings[@]}" \
        "$suite" --gtest_filter="$pass_filter"
}
cd "$run_folder"

if ! $combinations; then
    sweep_pass "$filter" "VASK_FAULT_SWEEP_KINDS=$kinds" "VASK_FAULT_SWEEP_INTERRUPT_BEFORE=$before" \
        "VASK_FAULT_SWEEP_SIGNAL=$signal" "VASK_FAULT_SWEEP_SIGNALS=$count" "VASK_FAULT_SWEEP_BUDGET=$budget"
    exit
fi
# The combinations: every pass runs, and the sweep fails when one did.
status=0
if [ "$road" != budget ]; then
    # The budget road's own test would run in each pass: only once, last.
    # With every road, the roads' own tests only (the disk, file-size, thread
    # and query sweeps take none of the settings: they run once, first).
    fault_filter="$filter"
    if [ "$road" = all ]; then
        fault_filter='FaultSweep.NoRun*LeftOld:FaultSweep.NoRunOfThe*MachineClaimsWhatTheMachineContradicts'
        sweep_pass 'FaultSweep.*:-FaultSweep.NoRun*LeftOld:FaultSweep.NoRunOfThe*:FaultSweep.AnInterrupt*' || status=1
    fi
    sweep_pass "$fault_filter" || status=1
    sweep_pass "$fault_filter" "VASK_FAULT_SWEEP_INTERRUPT_BEFORE=1" "VASK_FAULT_SWEEP_SIGNAL=$signal" || status=1
    sweep_pass "$fault_filter" "VASK_FAULT_SWEEP_INTERRUPT_BEFORE=0" "VASK_FAULT_SWEEP_SIGNAL=$signal" || status=1
    sweep_pass "$fault_filter" "VASK_FAULT_SWEEP_KINDS=none" "VASK_FAULT_SWEEP_INTERRUPT_BEFORE=0" \
        "VASK_FAULT_SWEEP_SIGNAL=TERM" "VASK_FAULT_SWEEP_SIGNALS=2" || status=1
fi
if [ "$road" = all ] || [ "$road" = budget ]; then
    sweep_pass 'FaultSweep.AnInterruptAfterTheFlashBudgetRanOutEndsAsTheMachineSays' || status=1
fi
exit "$status"
