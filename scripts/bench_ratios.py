#!/usr/bin/env python3
"""Prints the ratios scripts/bench.sh reports, from the JSON output of one run
of each benchmark program. Absolute times of different runs do not compare on
a shared machine; ratios within one run do.

The goals are read from the cases that sample both sides of a ratio in turn
(counter "ratio"; the median over the repetitions). The layer-by-layer
figures are the fastest repetition of each case."""
import json
import statistics
import sys


def unit_scale(unit):
    return {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


def load(paths):
    times = {}
    counters = {}
    paired = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("error_occurred") or b.get("run_type") == "aggregate":
                continue
            name = b.get("run_name", b["name"]).split("/min_time:")[0]
            if "ratio" in b:
                paired.setdefault(name, []).append(float(b["ratio"]))
            time = float(b["cpu_time"]) * unit_scale(b.get("time_unit", "ns"))
            if name not in times or time < times[name]:
                times[name] = time
                counters[name] = {k: v for k, v in b.items() if isinstance(v, (int, float))}
    return times, counters, {k: statistics.median(v) for k, v in paired.items()}


def ratio(times, a, b):
    if a in times and b in times and times[b] > 0:
        return times[a] / times[b]
    return None


def show(label, value, goal=None):
    if value is None and goal is not None:
        # A goal not shown to hold is not met (scripts/bench.sh counts it).
        print(f"  {label:<46} (not measured)   goal <= {goal:<5} NOT met")
    elif value is None:
        print(f"  {label:<46} (not measured)")
    elif goal is None:
        print(f"  {label:<46} {value:8.2f}")
    else:
        verdict = "met" if value <= goal else "NOT met"
        print(f"  {label:<46} {value:8.2f}   goal <= {goal:<5} {verdict}")


ROUTES = ("direct", "controller", "csmi")


def main():
    times, counters, paired = load(sys.argv[1:])
    print()
    print("Goals (both sides sampled in turn within one case; median of the repetitions):")
    print(" Sender / DeviceIoControl, 36-byte INQUIRY:")
    for route in ROUTES:
        show(route, paired.get(f"SenderOverDeviceIo/{route}/inquiry36"), 2.0)
    print(" DeviceIoControl / memcpy, 64 KiB WRITE BUFFER:")
    for route in ROUTES:
        show(route, paired.get(f"DeviceIoOverMemcpy/{route}/writebuffer64k"), 4.0)
    print(" time(2N) / time(N):")
    for bench, label in (("ReenumerateDoubling", "re-enumeration"), ("MergeDoubling", "equal-tree merge")):
        for n in (250, 500, 1000):
            show(f"{label} {n} -> {2 * n}", paired.get(f"{bench}/{n}"), 2.15)

    print()
    print("Layer by layer (fastest repetition, ns per command):")
    print(f"  {'':<28}" + "".join(f"{layer:>12}" for layer in
                                   ("Sender", "OpenClose", "Router", "PassThrough", "DeviceIo")))
    for command in ("inquiry36", "writebuffer64k"):
        for route in ROUTES:
            row = []
            for layer in ("Sender", "OpenClose", "Router", "PassThrough", "DeviceIo"):
                t = times.get(f"{layer}/{route}/{command}")
                row.append(f"{t:12.0f}" if t is not None else f"{'-':>12}")
            print(f"  {route + ' ' + command:<28}" + "".join(row))
    for command in ("inquiry36", "writebuffer64k"):
        t = times.get(f"Handler/{command}")
        if t is not None:
            print(f"  simulated device's own handler, {command}: {t:.0f} ns")
    t = times.get("Memcpy64K")
    if t is not None:
        print(f"  64 KiB memcpy: {t:.0f} ns")
    print(" The simulated stack's share of DeviceIoControl (handler / DeviceIoControl):")
    for command in ("inquiry36", "writebuffer64k"):
        for route in ROUTES:
            value = ratio(times, f"Handler/{command}", f"DeviceIo/{route}/{command}")
            if value is not None:
                show(f"{command} {route}", value)
    print(" Building by publishing, time(2N) / time(N) (cases run one after the other):")
    for n in (250, 500, 1000):
        show(f"{n} -> {2 * n}", ratio(times, f"BuildByPublishing/{2 * n}", f"BuildByPublishing/{n}"))
    print(" Heap per device:")
    for n in (250, 500, 1000, 2000):
        c = counters.get(f"HeapPerDevice/{n}/iterations:1")
        if c:
            print(f"  {n:>5} devices: kept {c.get('kept_bytes_per_device', 0):6.0f} bytes,"
                  f" {c.get('allocs_per_device_reenumerate', 0):6.1f} allocations per re-enumeration,"
                  f" {c.get('allocs_per_device_merge', 0):5.1f} per equal-tree merge")

    print(" The simulated stack's heap over 100,000 commands (sender, one machine; KiB kept):")
    print(f"  {'':<28}" + "".join(f"{k:>10}" for k in ("1,000", "10,000", "50,000", "100,000")))
    for command in ("inquiry36", "writebuffer64k"):
        for route in ("direct", "controller", "csmi"):
            c = counters.get(f"SimulatorHeap/{route}/{command}/iterations:1/repeats:1")
            if c is None:
                c = counters.get(f"SimulatorHeap/{route}/{command}/iterations:1")
            if c:
                row = "".join(f"{c.get(f'heap_kib_{k}k', float('nan')):10.0f}" for k in (1, 10, 50, 100))
                print(f"  {route + ' ' + command:<28}" + row)


if __name__ == "__main__":
    main()
