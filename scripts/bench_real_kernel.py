#!/usr/bin/env python3
"""Prints what scripts/bench.sh --real-kernel reports, from the figures the
benchmark in the real-kernel guest wrote (benchmarks/sg_io_guest.sh):

    bench_real_kernel.py FIGURES [ACCELERATOR [INSTALL_FIGURES...]]

The goal: the system's TEST UNIT READY (the command class through the sender,
sg_io_cost's "command" layer) at most 1.2 times sg3_utils' `sg_turs -n N -t`
on the same device, each side's fastest round (interference only ever adds
time, as in scripts/bench_ratios.py). The medians, the other layers, the
INQUIRY and the system calls per command explain it.

The boots that flash 8 and 32 processors through the kernel (their figures
files after the accelerator): the Install's wall time per processor grows by
at most 1.25 times from 8 to 32."""
import os
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_ratios import show  # noqa: E402

GOAL = 1.2
INSTALL_GOAL = 1.25
LAYERS = (
    ("sg_turs", "sg_turs -n N -t (its own timing)"),
    ("command", "command class through the sender"),
    ("router", "SendSCSIPassThrough, adapter open"),
    ("deviceio", "DeviceIoControl, adapter open"),
    ("sg_io", "SG_IO ioctl in the same process"),
)


def load(path):
    figures = {}  # (layer, command) -> {round: (wall, cpu)}
    calls = {}  # program -> {syscall: per command}
    device = None
    installs = {}  # processors -> (seconds, updated)
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts[:1] == ["device"] and len(parts) == 3:
                device = f"{parts[1]} ({parts[2]})"
            elif parts[:1] == ["figure"] and len(parts) == 7:
                cpu = None if parts[6] == "-" else float(parts[6])
                figures.setdefault((parts[1], parts[2]), {})[int(parts[3])] = (float(parts[5]), cpu)
            elif parts[:1] == ["syscalls"] and len(parts) == 4:
                calls.setdefault(parts[1], {})[parts[2]] = float(parts[3])
            elif parts[:1] == ["install"] and len(parts) == 4:
                installs[int(parts[1])] = (float(parts[2]), int(parts[3]))
    return device, figures, calls, installs


def fastest(rounds):
    return min(wall for wall, _ in rounds.values()) if rounds else None


def median(rounds):
    return statistics.median(wall for wall, _ in rounds.values()) if rounds else None


def fastest_cpu(rounds):
    cpus = [cpu for _, cpu in rounds.values() if cpu is not None]
    return min(cpus) if cpus else None


def text(value, digits=0):
    return f"{value:10.{digits}f}" if value is not None else f"{'-':>10}"


def main():
    path = sys.argv[1]
    accelerator = sys.argv[2] if len(sys.argv) > 2 else "unknown"
    device, figures, calls, _ = ({}, {}, {}, {}) if not os.path.exists(path) else load(path)
    device = device or "none"
    turs = figures.get(("sg_turs", "tur"), {})
    command = figures.get(("command", "tur"), {})
    print()
    print(f"The system's command cost over SG_IO in a QEMU guest ({accelerator}), device {device}:")
    print(f"{len(turs)} rounds, microseconds per command (wall; CPU: the process's own, fastest round)")
    print(f"  {'TEST UNIT READY':<40}{'fastest':>10}{'median':>10}{'CPU':>10}")
    for layer, label in LAYERS:
        rounds = figures.get((layer, "tur"), {})
        print(f"  {label:<40}{text(fastest(rounds))}{text(median(rounds))}{text(fastest_cpu(rounds))}")
    print(f"  {'INQUIRY, 95 bytes':<40}")
    for layer, label in LAYERS:
        rounds = figures.get((layer, "inquiry95"), {})
        if rounds:
            print(f"  {label:<40}{text(fastest(rounds))}{text(median(rounds))}{text(fastest_cpu(rounds))}")

    print()
    print("Goal (each side's fastest round):")
    ratio = None
    if turs and command:
        ratio = fastest(command) / fastest(turs)
    show("system's TEST UNIT READY / sg_turs", ratio, GOAL)
    print("For explanation:")
    per_round = [command[r][0] / turs[r][0] for r in sorted(command) if r in turs]
    if per_round:
        show("median of the rounds' own ratios", statistics.median(per_round))
        show("lowest round", min(per_round))
        show("highest round", max(per_round))
    for layer in ("router", "deviceio"):
        rounds = figures.get((layer, "tur"), {})
        if rounds and turs:
            show(f"{layer} / sg_turs", fastest(rounds) / fastest(turs))
    sg_io = figures.get(("sg_io", "tur"), {})
    if sg_io and command:
        show("command / SG_IO in the same process", fastest(command) / fastest(sg_io))
    inquiry = figures.get(("command", "inquiry95"), {})
    inquiry_sg_io = figures.get(("sg_io", "inquiry95"), {})
    if inquiry and inquiry_sg_io:
        show("INQUIRY: command / SG_IO in the same process", fastest(inquiry) / fastest(inquiry_sg_io))

    if calls:
        print()
        print("System calls per TEST UNIT READY (strace -c, two runs' difference):")
        programs = [p for p in ("sg_turs", "command", "deviceio", "sg_io") if p in calls]
        names = sorted({name for program in programs for name in calls[program]} - {"total"})
        print(f"  {'':<20}" + "".join(f"{p:>10}" for p in programs))
        for name in names + ["total"]:
            print(f"  {name:<20}" + "".join(text(calls[p].get(name, 0.0), 2) for p in programs))


    installs = {}
    for extra in sys.argv[3:]:
        if os.path.exists(extra):
            installs.update(load(extra)[3])
    print()
    print("Install through the kernel, one boot each (wall time of the host's run):")
    print(f"  {'processors':<12}{'updated':>10}{'seconds':>10}{'ms each':>10}")
    for count in sorted(installs):
        seconds, updated = installs[count]
        print(f"  {count:<12}{updated:>10}{text(seconds, 2)}{text(seconds * 1000 / count, 0)}")
    growth = None
    if 8 in installs and 32 in installs and installs[8][1] == 8 and installs[32][1] == 32:
        growth = (installs[32][0] / 32) / (installs[8][0] / 8)
    show("per processor, 32 / 8", growth, INSTALL_GOAL)


if __name__ == "__main__":
    main()
