#!/usr/bin/env python3
"""Prints the ratios scripts/bench.sh reports, from the JSON output of one run
of each benchmark program (absolute times of different runs do not compare on
a shared machine; ratios within one run do)."""
import json
import sys


def load(paths):
    times = {}
    counters = {}
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        # The fastest repetition of each case: interference from other work
        # on the machine only ever adds time.
        for b in data.get("benchmarks", []):
            if b.get("error_occurred") or b.get("run_type") == "aggregate":
                continue
            name = b.get("run_name", b["name"])
            time = float(b["cpu_time"]) * unit_scale(b.get("time_unit", "ns"))
            if name not in times or time < times[name]:
                times[name] = time
                counters[name] = {k: v for k, v in b.items() if isinstance(v, (int, float))}
    return times, counters


def unit_scale(unit):
    return {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


def ratio(times, a, b):
    if a in times and b in times and times[b] > 0:
        return times[a] / times[b]
    return None


def show(label, value, goal):
    if value is None:
        print(f"  {label:<52} (not measured)")
        return
    verdict = "met" if value <= goal else "NOT met"
    print(f"  {label:<52} {value:7.2f}   goal <= {goal:<5} {verdict}")


def main():
    times, counters = load(sys.argv[1:])
    print()
    print("Ratios (CPU time of the fastest repetition, each within one run):")
    print(" Sender / DeviceIoControl, 36-byte INQUIRY:")
    for route in ("direct", "controller", "csmi"):
        show(f"{route}", ratio(times, f"Sender/{route}/inquiry36", f"DeviceIo/{route}/inquiry36"), 2.0)
    print(" DeviceIoControl / memcpy, 64 KiB WRITE BUFFER:")
    for route in ("direct", "controller", "csmi"):
        show(f"{route}", ratio(times, f"DeviceIo/{route}/writebuffer64k", "Memcpy64K"), 4.0)
    print(" Simulated stack's share of DeviceIoControl (handler / DeviceIoControl):")
    for command in ("inquiry36", "writebuffer64k"):
        for route in ("direct", "controller", "csmi"):
            value = ratio(times, f"Handler/{command}", f"DeviceIo/{route}/{command}")
            if value is not None:
                print(f"  {command + ' ' + route:<52} {value:7.2f}")
    print(" time(2N) / time(N):")
    for bench in ("Reenumerate", "MergeEqualTree", "BuildByPublishing"):
        for n in (250, 500, 1000):
            value = ratio(times, f"{bench}/{2 * n}", f"{bench}/{n}")
            goal = 2.15
            if bench == "BuildByPublishing":
                if value is not None:
                    print(f"  {bench + ' ' + str(n) + ' -> ' + str(2 * n):<52} {value:7.2f}")
                continue
            show(f"{bench} {n} -> {2 * n}", value, goal)
    print(" Heap per device:")
    for n in (250, 500, 1000, 2000):
        name = f"HeapPerDevice/{n}/iterations:1"
        c = counters.get(name)
        if c:
            print(f"  {n:>5} devices: kept {c.get('kept_bytes_per_device', 0):8.0f} bytes,"
                  f" {c.get('allocs_per_device_reenumerate', 0):6.1f} allocations per re-enumeration,"
                  f" {c.get('allocs_per_device_merge', 0):5.1f} per equal-tree merge")


if __name__ == "__main__":
    main()
