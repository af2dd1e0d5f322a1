#!/usr/bin/env bash
# Builds a release build with the benchmarks, runs them and prints the ratios
# that matter (scripts/bench_ratios.py), each taken within one run, then the
# scaling of Install and of the discovery run with the machine's size (copies
# of the default machine, and the large sample machine in eighths), and the
# memory of a process that loads and unloads the library 200 times.
# Arguments are passed to every benchmark program; without any, each case is
# repeated three times (see docs/benchmarks.md for how the ratios are taken).
# Ends with "Goals not met: N of M" and exits 1 when N is not 0 (a goal not
# measured counts as not met).
#
#   scripts/bench.sh --real-kernel
#
# runs, instead, the benchmark on a real Linux kernel: the same release build
# booted in QEMU by the real-kernel test's harness (tests/real_kernel/run.sh
# --bench), where the system's TEST UNIT READY over SG_IO is timed beside
# sg3_utils' `sg_turs -n 1000 -t` on the same device (benchmarks/
# sg_io_guest.sh, scripts/bench_real_kernel.py; docs/benchmarks.md). It is
# not part of the test suite. VASK_BENCH_ROUNDS (default 5) and
# VASK_BENCH_COMMANDS (default 1000) set its rounds and commands per round.
# VASK_JOBS sets the build's parallel jobs, as for scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

real_kernel=no
if [ "${1:-}" = --real-kernel ]; then
    real_kernel=yes
    shift
    if [ $# -gt 0 ]; then
        echo "usage: scripts/bench.sh --real-kernel (it takes no benchmark arguments)" >&2
        exit 2
    fi
fi
# The real-kernel benchmark's guest needs QEMU and the rest (setup.sh --real-kernel).
if [ "$real_kernel" = yes ]; then
    scripts/setup.sh --real-kernel
else
    scripts/setup.sh
fi
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF -DVASK_BUILD_BENCHMARKS=ON "${launcher[@]}"
cmake --build build/bench -j "${VASK_JOBS:-$(scripts/cpus.sh)}"
report=build/bench/report.txt

# The benchmark on a real kernel: the harness says how the guest booted, the
# guest wrote the figures.
real_kernel_benchmark() {
    local boot=build/bench/real-kernel-boot.txt figures=build/bench/real-kernel/run/figures
    local booted=0 accelerator
    tests/real_kernel/run.sh --bench . build/bench | tee "$boot" || booted=$?
    accelerator=$(sed -n 's/^real kernel: boot under \([a-z]*\):.*/\1/p' "$boot")
    if [ "$booted" -ne 0 ]; then
        # Figures of an earlier boot are not this run's.
        figures=/nonexistent
    fi
    # Then one boot each that flashes 8 and 32 processors through the kernel.
    local installs=() count kept
    if [ "$booted" -eq 0 ]; then
        cp "$figures" build/bench/real-kernel-figures.txt
        figures=build/bench/real-kernel-figures.txt
        for count in 8 32; do
            kept=build/bench/real-kernel-install-$count.txt
            rm -f "$kept"
            if VASK_BENCH_PROCESSORS=$count tests/real_kernel/run.sh --bench . build/bench | tee -a "$boot"; then
                cp build/bench/real-kernel/run/figures "$kept"
                installs+=("$kept")
            fi
        done
    fi
    python3 -u scripts/bench_real_kernel.py "$figures" "${accelerator:-unknown}" "${installs[@]}" | tee "$report"
}

simulator_benchmarks() {
    local args=("$@")
    if [ ${#args[@]} -eq 0 ]; then
        args=(--benchmark_repetitions=3 --benchmark_min_time=0.2)
    fi
    local outputs=() bench out
    for bench in build/bench/benchmarks/*_bench; do
        out="build/bench/$(basename "$bench").json"
        "$bench" "${args[@]}" --benchmark_out="$out" --benchmark_out_format=json
        outputs+=("$out")
    done
    # Both print a goal's verdict at the end of its line, "met" or "NOT met";
    # the closing line counts them.
    {
        python3 -u scripts/bench_ratios.py "${outputs[@]}"
        # Install and the discovery run on machines of 1 to 32 copies of the default
        # machine's adapters, then on the large sample machine from one eighth to the
        # whole beside the default machine, each run in a fresh process
        # (docs/benchmarks.md).
        stdbuf -oL build/bench/benchmarks/install_scaling
        # The library loaded, asked its install status and unloaded 200 times in
        # one process.
        stdbuf -oL build/bench/benchmarks/load_cycles
    } | tee "$report"
}

if [ "$real_kernel" = yes ]; then
    real_kernel_benchmark
else
    simulator_benchmarks "$@"
fi
goals=$(grep -cE ' (NOT )?met$' "$report" || true)
missed=$(grep -c ' NOT met$' "$report" || true)
echo
echo "Goals not met: $missed of $goals"
# A goal not met on this run is the script's failure too: exit 1.
if [ "$missed" -gt 0 ] || [ "$goals" -eq 0 ]; then
    exit 1
fi
