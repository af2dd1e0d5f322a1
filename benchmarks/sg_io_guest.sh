#!/bin/bash
# The benchmark in the real-kernel guest (tests/real_kernel/run.sh --bench,
# started by scripts/bench.sh --real-kernel; the figures read by
# scripts/bench_real_kernel.py): the test's processor served
# behind the loopback LUN (tests/real_kernel/guest_setup.sh), then, in
# rounds, sg3_utils' `sg_turs -n N -t` and sg_io_cost (the system's command
# path layer by layer, sg_io_cost.cpp) on the same sg node, the one that
# goes first changing from round to round. Then the system calls per command
# of sg_turs and of the system's command path, counted with strace -c on
# two runs of different lengths (their difference, so that a program's start
# is not counted).
#
#   sg_io_guest.sh RUN
#
# RUN/figures gets one line per figure:
#   device H:C:T:L SG
#   figure LAYER COMMAND ROUND COMMANDS WALL_US CPU_US   (sg_turs: CPU "-")
#   syscalls PROGRAM NAME PER_COMMAND
#   install PROCESSORS SECONDS UPDATED         (bench_processors=N only)
# RUN/results one line per step, as the test's cases.
run=$1
# shellcheck source=tests/real_kernel/guest_setup.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tests/real_kernel/guest_setup.sh"

cost_program="$build_dir/benchmarks/sg_io_cost"
rounds=${bench_rounds:-5}
commands=${bench_commands:-1000}
figures="$run/figures"
: >"$figures"

set_up_processor || exit 1

# With bench_processors=N (VASK_BENCH_PROCESSORS): this boot flashes N
# processors at 1.40, eight LUNs to a tcm_loop target (a SCSI host each),
# one handler serving them all, with the release host; the Install's wall
# time goes to the figures ("install N SECONDS UPDATED"), nothing else runs.
if [[ -n ${bench_processors:-} ]]; then
    step "flashing $bench_processors processors"
    served=()
    for ((k = 1; k <= bench_processors; ++k)); do
        processor_xml "$run/bench-$k.xml" SEP-PRODUCT-01 1.40 "VKBN$(printf %04d "$k")"
        served+=("p$k=$run/bench-$k.xml")
    done
    if ! serve_many 8 "${served[@]}"; then
        fail "$bench_processors processors: not all were served (see handler.log)"
    else
        folder="$scratch/run-bench"
        rm -rf "$folder" && mkdir -p "$folder/sandbox/c/vlmsystem/log" && cp "$source_dir/package"/* "$folder"/
        started=$(uptime_now)
        (cd "$folder" && "$build_dir/host/vaskflash-host" --platform=linux --json=report.json >output.txt 2>&1)
        status=$?
        ended=$(uptime_now)
        updated=$(python3 -c 'import json,sys; print(sum(d.get("outcome") == "updated" for d in json.load(open(sys.argv[1]))["devices"]))' \
            "$folder/report.json" 2>/dev/null || echo 0)
        tail -n "$((bench_processors + 8))" "$folder/output.txt"
        awk -v n="$bench_processors" -v a="$started" -v b="$ended" -v u="$updated" \
            'BEGIN { printf "install %d %.2f %d\n", n, b - a, u }' >>"$figures"
        if [[ $updated -ne $bench_processors ]]; then
            fail "$bench_processors processors: $updated updated (exit $status)"
        else
            pass "$bench_processors processors flashed in $(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }') s, exit $status"
        fi
    fi
    stop_handler
    step "done"
    touch "$run/done"
    exit 0
fi
device=$(basename "$(readlink -f "/sys/class/scsi_generic/${sg#/dev/}/device")")
echo "device $device $sg" >>"$figures"
echo "device $device at $sg"

# sg_turs with its own timing: the seconds of its N commands, per command.
turs_round() { # turs_round ROUND
    local out="$scratch/turs.txt" seconds
    sg_turs -n "$commands" -t "$sg" >"$out" 2>&1
    local status=$?
    cat "$out"
    seconds=$(sed -n 's/.*time to perform commands was \([0-9.]*\) secs.*/\1/p' "$out" | head -n 1)
    if [[ $status -ne 0 || -z $seconds ]]; then
        fail "round $1: sg_turs -n $commands -t $sg: exit $status, no time read ($(head -n 1 "$out"))"
        return 1
    fi
    awk -v r="$1" -v n="$commands" -v s="$seconds" \
        'BEGIN { printf "figure sg_turs tur %d %d %.1f -\n", r, n, s * 1e6 / n }' >>"$figures"
}

cost_round() { # cost_round ROUND
    local out="$scratch/cost.txt"
    "$cost_program" --device "$device" --sg "$sg" --commands "$commands" --round "$1" >"$out" 2>&1
    local status=$?
    cat "$out"
    if [[ $status -ne 0 ]]; then
        fail "round $1: sg_io_cost: exit $status ($(grep -v '^figure' "$out" | tail -n 1))"
        return 1
    fi
    grep '^figure ' "$out" >>"$figures"
}

step "warm-up"
if ! sg_turs -n 20 "$sg" || ! "$cost_program" --device "$device" --sg "$sg" --commands 20 >/dev/null; then
    fail "warm-up: sg_turs or sg_io_cost cannot send TEST UNIT READY to $sg ($device)"
    stop_handler
    touch "$run/done"
    exit 1
fi

for ((round = 1; round <= rounds; ++round)); do
    step "round $round"
    if ((round % 2 == 1)); then
        turs_round "$round" && cost_round "$round"
    else
        cost_round "$round" && turs_round "$round"
    fi && pass "round $round: sg_turs and sg_io_cost, $commands commands each"
done

# System calls per command: strace -c of a short and a long run, the
# difference over the commands between them.
count_calls() { # count_calls NAME COMMAND... (the command takes the count last)
    local name=$1 short=200 long=1200
    shift
    strace -c -f -o "$scratch/calls-$name-short" "$@" "$short" >/dev/null 2>&1 &&
        strace -c -f -o "$scratch/calls-$name-long" "$@" "$long" >/dev/null 2>&1 || return 1
    python3 - "$name" "$scratch/calls-$name-short" "$scratch/calls-$name-long" $((long - short)) \
        >>"$figures" <<'EOF'
import sys
def calls(path):
    counts = {}
    for line in open(path):
        parts = line.split()
        # % time, seconds, usecs/call, calls, [errors], syscall
        if len(parts) >= 5 and parts[0][0].isdigit() and parts[3].isdigit():
            counts[parts[-1]] = int(parts[3])
    return counts
name, short, long, commands = sys.argv[1], calls(sys.argv[2]), calls(sys.argv[3]), int(sys.argv[4])
for call in sorted(set(short) | set(long)):
    per = (long.get(call, 0) - short.get(call, 0)) / commands
    if abs(per) >= 0.005:
        print(f"syscalls {name} {call} {per:.2f}")
EOF
}

step "system calls per command"
if command -v strace >/dev/null; then
    for layer in command deviceio sg_io; do
        count_calls "$layer" "$cost_program" --device "$device" --sg "$sg" --layer "$layer" --commands ||
            fail "strace -c of sg_io_cost --layer $layer failed"
    done
    count_calls sg_turs sg_turs "$sg" -n || fail "strace -c of sg_turs failed"
    grep '^syscalls' "$figures"
else
    echo "no strace: system calls not counted"
fi

stop_handler
step "done"
touch "$run/done"
