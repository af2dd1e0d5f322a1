#!/usr/bin/env bash
# Prints how many CPUs this process may really use: the CPUs it may run on,
# lowered to the cgroup's CPU quota when one is set (a container can see
# every core of its host but be allowed the time of only two).
set -euo pipefail

cpus=$(nproc)
quota=""
period=""
if [ -r /sys/fs/cgroup/cpu.max ]; then
    read -r quota period < /sys/fs/cgroup/cpu.max || true
elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ] && [ -r /sys/fs/cgroup/cpu/cpu.cfs_period_us ]; then
    quota=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)
    period=$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)
fi
if [[ "$quota" =~ ^[0-9]+$ ]] && [[ "$period" =~ ^[0-9]+$ ]] && [ "$period" -gt 0 ]; then
    allowed=$(( (quota + period - 1) / period ))
    if [ "$allowed" -ge 1 ] && [ "$allowed" -lt "$cpus" ]; then
        cpus=$allowed
    fi
fi
echo "$cpus"
