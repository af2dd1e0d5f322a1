# What every guest script of the real-kernel harness shares (sourced, with
# `run` set to this run's folder): the run's settings, the guest's scratch
# space, the results and the log, and the processor served behind the
# loopback LUN. The test's cases (guest.sh), the Windows host's
# (guest_windows.sh) and the benchmark in the guest (benchmarks/
# sg_io_guest.sh) start here. One line per case or step
# goes to RUN/results ("PASS name" or "FAIL name: why"); what each command
# printed goes to RUN/guest.log.
# shellcheck shell=bash

# shellcheck source=/dev/null
. "$run/settings"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# The guest's scratch space: a tmpfs (the host's /tmp is read-only here).
scratch=/dev/shm/vask
mkdir -p "$scratch"
export HOME=$scratch TMPDIR=$scratch LC_ALL=C
results="$run/results"
exec >>"$run/guest.log" 2>&1
: >"$results"

handler_program="$build_dir/tests/real_kernel/vask-tcmu-handler"
package="$source_dir/package"
description="$source_dir/tests/real_kernel/processor.xml"
core=/sys/kernel/config/target/core/user_0/processor
loop=/sys/kernel/config/target/loopback/naa.5001405000000001/tpgt_1
handler=
sg=

pass() { echo "PASS $*" >>"$results"; echo "=== PASS $*"; }
fail() { echo "FAIL $*" >>"$results"; echo "=== FAIL $*"; }
step() { echo; echo "=== $* ($(cut -d' ' -f1 /proc/uptime) s)"; }
uptime_now() { cut -d' ' -f1 /proc/uptime; }

# The sg node of the enclosure device behind the loopback host, or nothing.
find_sg() {
    local node host
    for node in /sys/class/scsi_generic/sg*; do
        [[ -e $node/device/type ]] || continue
        [[ $(cat "$node/device/type") == 13 ]] || continue
        host=$(ls -d "$node"/device/../../../host* 2>/dev/null | head -n 1)
        [[ $(cat /sys/class/scsi_host/"$(basename "$host")"/proc_name 2>/dev/null) == tcm_loopback ]] ||
            continue
        echo "/dev/$(basename "$node")"
        return 0
    done
    return 1
}

wait_for() { # wait_for TENTHS COMMAND...: true once the command is
    local tenths=$1
    shift
    for ((i = 0; i < tenths; ++i)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Serves a fresh processor (at its description's revision) behind the LUN:
# the LUN taken away, the handler started again with the description and its
# options, the LUN linked again and its sg node found.
serve() { # serve DESCRIPTION [handler options]
    local machine=$1
    shift
    [[ -L $loop/lun/lun_0/processor ]] && rm "$loop/lun/lun_0/processor"
    wait_for 100 sh -c '! ls /sys/class/scsi_generic/ | grep -q .' || true
    # The target's own time-out of a command its handler holds, changed
    # while the LUN is unlinked: off unless a case asks for one.
    echo "${backstore_time_out:-0}" >"$core/attrib/cmd_time_out" ||
        echo "cmd_time_out of $core could not be set: $(cat "$core/attrib/cmd_time_out")"
    if [[ -n $handler ]]; then
        kill -TERM "$handler" 2>/dev/null
        wait "$handler" 2>/dev/null
    fi
    aborts_before=$(grep -c "until the kernel aborted it" "$run/handler.log" 2>/dev/null || true)
    "$handler_program" --machine "$machine" --uio processor "$@" >>"$run/handler.log" 2>&1 &
    handler=$!
    wait_for 100 grep -q "serving $machine" "$run/handler.log" || return 1
    ln -s "$core" "$loop/lun/lun_0/processor" || return 1
    sg=
    wait_for 150 find_sg >/dev/null || return 1
    sg=$(find_sg)
    # The ses driver reads its pages once the device is there.
    wait_for 50 sh -c 'ls /sys/class/enclosure/ | grep -q .' || true
}

# The target core gives a user backstore's command 30 s of its own and then
# fails it itself (NOT READY, 08h): the processor's answer is what is tried
# here, so that time-out is off (0), the initiator's alone stands.
set_no_backstore_time_out() { # set_no_backstore_time_out BACKSTORE
    echo 0 >"$1/attrib/cmd_time_out" || echo "cmd_time_out of $1 could not be set: $(cat "$1/attrib/cmd_time_out")"
}

# Loads the guest's modules, makes the user backstore and the loopback
# target, and serves the description's processor behind its LUN; on failure
# a FAIL line, the kernel's last lines, and false.
set_up_processor() {
    step "modules"
    while read -r module; do
        insmod "$module" || echo "insmod $module failed"
    done <"$run/modules"
    mountpoint -q /sys/kernel/config || mount -t configfs configfs /sys/kernel/config

    step "the backstore and the loopback LUN"
    mkdir -p "$core" &&
        echo -n "dev_config=vask/processor,dev_size=1048576" >"$core/control" &&
        echo 1 >"$core/attrib/tmr_notification" &&
        echo 1 >"$core/enable" &&
        set_no_backstore_time_out "$core" &&
        mkdir -p "$loop/lun/lun_0" &&
        echo naa.5001405000000002 >"$loop/nexus"
    if ! serve "$description"; then
        fail "setup: the kernel shows no enclosure device behind tcm_loop (see handler.log, guest.log)"
        dmesg | tail -n 40
        return 1
    fi
    echo "sg node: $sg"
}

# Ends the handler of the last serve.
stop_handler() {
    [[ -n $handler ]] || return 0
    kill -TERM "$handler" 2>/dev/null
    wait "$handler" 2>/dev/null
    handler=
}

# A description of one enclosure processor at 0:0:0 like the test's, of the
# product and revision given, with its own serial number (8 characters).
processor_xml() { # processor_xml FILE PRODUCT REVISION SERIAL
    local serial
    serial=$(printf '%s' "$4" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
    sed -e "s|product=\"SEP-PRODUCT-01  \"|product=\"$(printf '%-16s' "$2")\"|" \
        -e "s|revision=\"1.40\"|revision=\"$3\"|" \
        -e "s|data=\"00800008[0-9A-F]*\"|data=\"00800008$serial\"|" "$description" >"$1"
}

# Serves several devices, each its own user backstore, one handler for all:
# the single LUN of serve() taken away, then the backstores behind LUNs of
# tcm_loop targets of their own, PER_HOST LUNs to a target (each target is
# a SCSI host of the guest's kernel), and every sg node waited for. The
# handler's log from here on starts at line $many_from.
serve_many() { # serve_many PER_HOST NAME=FILE...
    local per_host=$1 pair name k=0 target half store
    shift
    stop_handler
    [[ -L $loop/lun/lun_0/processor ]] && rm "$loop/lun/lun_0/processor"
    wait_for 100 sh -c '! ls /sys/class/scsi_generic/ | grep -q .' || true
    local more=()
    for pair in "$@"; do
        name=${pair%%=*}
        store="${core%/*}/$name"
        mkdir -p "$store" &&
            echo -n "dev_config=vask/$name,dev_size=1048576" >"$store/control" &&
            echo 1 >"$store/enable" && set_no_backstore_time_out "$store" || return 1
        [[ $pair == "$1" ]] || more+=(--serve "$pair")
    done
    many_from=$(($(wc -l <"$run/handler.log") + 1))
    "$handler_program" --machine "${1#*=}" --uio "${1%%=*}" "${more[@]}" >>"$run/handler.log" 2>&1 &
    handler=$!
    wait_for 200 sh -c "[ \$(tail -n +$many_from '$run/handler.log' | grep -c '^vask-tcmu-handler: serving ') -ge $# ]" ||
        return 1
    for pair in "$@"; do
        name=${pair%%=*}
        half=$((k / per_host + 1))
        target=$(printf '/sys/kernel/config/target/loopback/naa.5001405%09d/tpgt_1' "$((100 + half))")
        mkdir -p "$target/lun/lun_$((k % per_host))" || return 1
        [[ -n $(cat "$target/nexus" 2>/dev/null) ]] || printf 'naa.5001405%09d' "$((200 + half))" >"$target/nexus"
        ln -s "${core%/*}/$name" "$target/lun/lun_$((k % per_host))/$name" || return 1
        k=$((k + 1))
    done
    wait_for 600 sh -c "[ \$(ls /sys/class/scsi_generic | wc -l) -ge $# ]"
}

# The processor's description with every WRITE BUFFER answered CHECK
# CONDITION (hardware error 44h): written into the run's folder, its path
# printed.
write_buffer_fails() {
    local failing="$run/processor-write-buffer-fails.xml"
    sed 's|</machine>|  <fault product="SEP-PRODUCT-01" kind="check-condition" key="4" asc="0x44" ascq="0" opcode="0x3B" times="forever"/>\n</machine>|' \
        "$description" >"$failing" && echo "$failing"
}

# The processor's revision, as INQUIRY reads it now.
revision() {
    sg_inq "$sg" 2>/dev/null | sed -n 's/^ *Product revision level: *\([^ ]*\).*/\1/p'
}

# The WRITE BUFFER lines of the handler's log for a backstore, from a line.
writes_since() { # writes_since LINE NAME
    tail -n +"$1" "$run/handler.log" | grep " $2 write buffer " || true
}

# The outcome the JSON gives the processor, its before and after: "OUTCOME
# BEFORE AFTER", or nothing.
json_device() { # json_device FILE
    python3 - "$1" <<'EOF' 2>/dev/null
import json, sys
with open(sys.argv[1]) as f:
    report = json.load(f)
for device in report.get("devices", []):
    if device.get("product", "").strip() == "SEP-PRODUCT-01":
        print(device.get("outcome"), device.get("before"), device.get("after"))
        break
EOF
}
json_result() { # json_result FILE
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("result"))' "$1" 2>/dev/null
}

# A fault case ends `failed` or `possibly_changed`, never `updated`, and
# the host's status says the same.
judge_fault() { # judge_fault NAME FOLDER
    local name=$1 folder=$2 device outcome
    device=$(json_device "$folder/report.json")
    outcome=${device%% *}
    if [[ $outcome == updated || $host_status -eq 0 || $host_status -eq 3 ]]; then
        fail "$name: the run says updated (exit $host_status, JSON '$device')"
    elif [[ $outcome != failed && $outcome != possibly_changed ]]; then
        fail "$name: the processor's outcome is '${device:-none}' (exit $host_status), not failed or possibly_changed"
    elif [[ $host_status -ne 1 && $host_status -ne 4 ]]; then
        fail "$name: exit $host_status after a '$outcome' processor"
    else
        pass "$name: $outcome, exit $host_status"
    fi
}

# A fresh run folder for a host run, as scripts/run.sh lays one out: the
# package, the log's folder.
fresh_run_folder() { # fresh_run_folder FOLDER
    rm -rf "$1"
    mkdir -p "$1/sandbox/c/vlmsystem/log" && cp "$package"/* "$1"/
}

# After a host run in FOLDER (its exit status in $host_status, its output in
# FOLDER/output.txt): the status into FOLDER/exit-status, and what it ran,
# how long it took and what it wrote into the log.
host_ran() { # host_ran FOLDER STARTED WHAT
    echo "$host_status" >"$1/exit-status"
    echo "--- $3 in $1: exit $host_status after" \
        "$(awk -v a="$2" -v b="$(uptime_now)" 'BEGIN { printf "%.1f", b - a }') s"
    cat "$1/output.txt"
    [[ -f $1/report.json ]] && cat "$1/report.json"
}
