#!/bin/bash
# The cases of the real-kernel test, run by the guest's init inside the
# host's root (read-only; /proc, /sys, /dev and /dev/shm the guest's own;
# this run's folder writable at its host path). One line per case goes to
# RUN/results ("PASS name" or "FAIL name: why"); what each command printed
# goes to RUN/guest.log (guest_setup.sh).
#
#   guest.sh RUN
run=$1
# shellcheck source=tests/real_kernel/guest_setup.sh
. "$(dirname "${BASH_SOURCE[0]}")/guest_setup.sh"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

host_program="$build_dir/host/vaskflash-host"

# Runs the host in a fresh run folder with the package: its exit status in
# $host_status and FOLDER/exit-status, its output in FOLDER/output.txt, its JSON in FOLDER/report.json.
run_host() { # run_host FOLDER [as-nobody] [host arguments]
    local folder=$1 as=$2
    shift 2
    fresh_run_folder "$folder"
    local prefix=()
    if [[ $as == as-nobody ]]; then
        chown -R 65534:65534 "$folder"
        prefix=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    fi
    local started
    started=$(uptime_now)
    (cd "$folder" && "${prefix[@]}" "$host_program" --platform=linux --json=report.json "$@" \
        >output.txt 2>&1)
    host_status=$?
    host_ran "$folder" "$started" "$host_program --platform=linux $*"
}

# The handler's line for the command it held until the kernel aborted it.
aborted_by_kernel() {
    grep "until the kernel aborted it" "$run/handler.log" | tail -n 1 | sed 's/^vask-tcmu-handler: //'
    [[ $(grep -c "until the kernel aborted it" "$run/handler.log") -gt ${aborts_before:-0} ]]
}

# Runs the command while the handler holds the first WRITE BUFFER, and takes
# the LUN away once it does (the kernel lets it go when the held command is
# answered): the command's exit status in $held_status; false when the
# handler never held one.
unlink_when_held() { # unlink_when_held COMMAND...
    "$@" &
    local job=$! held=yes
    if wait_for 600 test -f "$run/held"; then
        rm "$loop/lun/lun_0/processor"
        echo "LUN unlinked at $(uptime_now) s"
    else
        held=no
    fi
    wait "$job"
    held_status=$?
    [[ $held == yes ]]
}

set_up_processor || exit 1
dmesg | grep -i -E "scsi|ses|enclosure|tcm|target" | tail -n 30

# The host takes --platform=linux, or the cases that need it cannot run.
"$host_program" --platform=linux --help >"$run/help.txt" 2>&1
help_status=$?
host_linux=yes
if [[ $help_status -ne 0 ]]; then
    host_linux=no
    echo "vaskflash-host --platform=linux --help: exit $help_status"
    cat "$run/help.txt"
fi
no_host_linux() { fail "$1: could not run: vaskflash-host does not take --platform=linux (exit $help_status)"; }

# 1. sg3_utils see the processor.
step "case 1: sg3_utils see the processor"
sg_inq "$sg" | tee "$run/inq-1.txt"
sg_ses -p 0 "$sg"
sg_ses -p 1 "$sg" | tee "$run/ses-1.txt"
command -v lsscsi >/dev/null && lsscsi -g
enclosures=$(ls /sys/class/enclosure 2>/dev/null)
if ! grep -q "enclosure services device" "$run/inq-1.txt"; then
    fail "sg_inq: no enclosure services device (type 0x0D) at $sg"
elif ! grep -q "Product identification: SEP-PRODUCT-01" "$run/inq-1.txt" || [[ $(revision) != 1.40 ]]; then
    fail "sg_inq: not SEP-PRODUCT-01 at 1.40"
elif ! grep -q "SEP-PRODUCT-01" "$run/ses-1.txt" || ! grep -q "1\.40" "$run/ses-1.txt"; then
    fail "sg_ses -p 1: the configuration page does not show SEP-PRODUCT-01 at 1.40"
elif [[ -z $enclosures ]]; then
    fail "the kernel's ses driver did not bind the processor (no /sys/class/enclosure entry)"
else
    pass "sg_inq and sg_ses -p 0/1 see SEP-PRODUCT-01 1.40 (type 0x0D) at $sg; ses bound it as $enclosures"
fi

# 2. The host flashes it through the kernel.
step "case 2: vaskflash-host --platform=linux flashes 1.40 -> 2.00"
flashed=no
if [[ $host_linux == no ]]; then
    no_host_linux "flash 1.40 -> 2.00"
else
    run_host "$scratch/run-flash" plain
    device=$(json_device "$scratch/run-flash/report.json")
    result=$(json_result "$scratch/run-flash/report.json")
    expected=1
    [[ $result == updated || $result == nothing-to-do ]] && expected=0
    [[ $result == updated-reboot-required ]] && expected=3
    if [[ $device != "updated 1.40 2.00" ]]; then
        fail "flash 1.40 -> 2.00: the JSON gives the processor '${device:-nothing}' (exit $host_status)"
    elif [[ $host_status -ne $expected || ($expected -ne 0 && $expected -ne 3) ]]; then
        fail "flash 1.40 -> 2.00: exit $host_status with the verdict '$result'"
    elif ! grep -q "SEP-PRODUCT-01 .*1\.40 -> 2\.00, updated" "$scratch/run-flash/output.txt"; then
        fail "flash 1.40 -> 2.00: no device line names SEP-PRODUCT-01 1.40 -> 2.00 updated"
    else
        flashed=yes
        pass "flash 1.40 -> 2.00: $result, exit $host_status, the device line and the JSON say updated"
    fi
fi

# 3. sg3_utils read the new revision on their own.
step "case 3: sg_inq reads 2.00"
if [[ $flashed != yes ]]; then
    fail "sg_inq reads 2.00: vaskflash-host did not flash the processor (case 2)"
else
    seen=$(revision)
    sg_ses -p 1 "$sg" >"$run/ses-3.txt"
    if [[ $seen != 2.00 ]]; then
        fail "sg_inq reads 2.00: it reads '$seen'"
    elif ! grep -q "2\.00" "$run/ses-3.txt"; then
        fail "sg_inq reads 2.00, but sg_ses -p 1 does not"
    else
        pass "sg_inq and sg_ses -p 1 read 2.00 after the flash"
    fi
fi

# 4. A second run has nothing to do.
step "case 4: a second run is nothing-to-do"
if [[ $host_linux == no ]]; then
    no_host_linux "second run nothing-to-do"
elif [[ $flashed != yes ]]; then
    fail "second run nothing-to-do: the first run did not flash"
else
    run_host "$scratch/run-again" plain
    result=$(json_result "$scratch/run-again/report.json")
    if [[ $result != nothing-to-do || $host_status -ne 0 ]] ||
        ! grep -q "^Result: nothing-to-do" "$scratch/run-again/output.txt"; then
        fail "second run nothing-to-do: '$result', exit $host_status"
    else
        pass "second run nothing-to-do, exit 0"
    fi
fi

# 4b. The processor belongs to the computer, not to a run folder: the runs
# above made and took the computer's lock; while another process holds it,
# a run (in a folder of its own) is refused, told who holds it.
step "case 4b: a run while another process holds the computer's lock"
computer_lock=/run/lock/vaskflash.lock
if [[ $host_linux == no ]]; then
    no_host_linux "a run while the computer's lock is held"
elif [[ ! -f $computer_lock ]]; then
    fail "a run while the computer's lock is held: the runs before made no $computer_lock"
else
    # flock itself holds it (--close: not the command it waits for).
    flock --nonblock --close "$computer_lock" sleep 120 &
    holder_pid=$!
    wait_for 50 sh -c "grep -q ' FLOCK .* WRITE $holder_pid ' /proc/locks"
    run_host "$scratch/run-second" plain
    told=$(grep -m 1 "^another run is using this machine" "$scratch/run-second/output.txt")
    kill $(cat "/proc/$holder_pid/task/$holder_pid/children" 2>/dev/null) "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
    seen=$(revision)
    if [[ $host_status -ne 1 || $told != "another run is using this machine, process $holder_pid" ]]; then
        fail "a run while the computer's lock is held: exit $host_status, '${told:-no line}'" \
            "(the holder is process $holder_pid)"
    elif [[ $seen != 2.00 ]]; then
        fail "a run while the computer's lock is held: the processor reads '$seen', not 2.00"
    else
        pass "a run while the computer's lock is held: refused, exit 1, '$told'"
    fi
fi

# sg3_utils alone flash a fresh processor in its download mode (offsets,
# deferred, then activated), as the kernel carries any sender's WRITE BUFFER.
step "sg_write_buffer flashes a fresh processor"
serve "$description"
image="$package/sep01-2.00.bin"
sg_write_buffer --mode=dmc_offs_defer --bpw=1024 --in="$image" "$sg" &&
    before=$(revision) &&
    sg_write_buffer --mode=activate_mc "$sg"
after=$(revision)
if [[ ${before:-} != 1.40 || $after != 2.00 ]]; then
    fail "sg_write_buffer 0x0E + 0x0F: revision '${before:-}' before activation, '$after' after"
else
    pass "sg_write_buffer 0x0E (3 segments) + 0x0F: 1.40 until activated, 2.00 after"
fi

# The kernel's side of each fault, shown with sg3_utils alone: the ring's
# stall and hold, the description's CHECK CONDITION, the sg node's rights.
failing=$(write_buffer_fails)

step "sg_write_buffer: the LUN unlinked during the download"
rm -f "$run/held"
serve "$description" --delay 0x3B:2000 --mark "$run/held"
unlink_when_held sg_write_buffer --mode=dmc_offs_defer --bpw=1024 --in="$image" "$sg"
tool_status=$held_status
if [[ ! -f $run/held ]]; then
    fail "sg_write_buffer, LUN unlinked: the handler never held the WRITE BUFFER"
elif [[ $tool_status -eq 0 ]]; then
    fail "sg_write_buffer, LUN unlinked: the download succeeded"
elif [[ -e $sg ]] && find_sg >/dev/null; then
    fail "sg_write_buffer, LUN unlinked: the device is still there"
else
    pass "sg_write_buffer, LUN unlinked during the download: exit $tool_status, $sg gone"
fi

step "sg_write_buffer: a WRITE BUFFER stalled past its time-out"
serve "$description" --delay 0x3B:10000 --until-abort
sg_write_buffer --mode=dmc_offs_defer --bpw=1024 --timeout=1 --in="$image" "$sg" \
    >"$run/stalled.txt" 2>&1
tool_status=$?
cat "$run/stalled.txt"
seen=$(revision)
# sg_write_buffer 1.46 exits 0 after a transport error; it prints it.
if ! grep -q "DID_TIME_OUT" "$run/stalled.txt"; then
    fail "sg_write_buffer, stalled: exit $tool_status and no time-out said"
elif ! aborted_by_kernel; then
    fail "sg_write_buffer, stalled: the kernel did not abort the held command within 10 s"
elif [[ $seen != 1.40 ]]; then
    fail "sg_write_buffer, stalled: the processor reads '$seen' after it, not 1.40"
else
    pass "sg_write_buffer, stalled past its 1 s time-out: the kernel aborted it ($(aborted_by_kernel)), DID_TIME_OUT, still 1.40"
fi

step "sg_write_buffer: a WRITE BUFFER answered CHECK CONDITION"
serve "$failing"
sg_write_buffer --mode=dmc_offs_defer --bpw=1024 --in="$image" "$sg"
tool_status=$?
seen=$(revision)
if [[ $tool_status -eq 0 || $seen != 1.40 ]]; then
    fail "sg_write_buffer, CHECK CONDITION: exit $tool_status, the processor reads '$seen'"
else
    pass "sg_write_buffer, CHECK CONDITION (hardware error 44h): exit $tool_status, still 1.40"
fi

step "sg_inq: the sg node needs root"
serve "$description"
setpriv --reuid=65534 --regid=65534 --clear-groups sg_inq "$sg" >"$run/inq-nobody.txt" 2>&1
tool_status=$?
cat "$run/inq-nobody.txt"
ls -l "$sg"
if [[ $tool_status -eq 0 ]] || ! grep -q -i "permission denied" "$run/inq-nobody.txt"; then
    fail "sg_inq as nobody: exit $tool_status, $(head -n 1 "$run/inq-nobody.txt")"
else
    pass "sg_inq as nobody: refused ($(head -n 1 "$run/inq-nobody.txt"))"
fi

# 5. Faults through the real kernel, each on a fresh processor at 1.40.
# A run of the host on a fresh processor that ends as a fault must end.
host_fault() { # host_fault NAME FOLDER DESCRIPTION [handler options]
    local name=$1 folder=$2
    shift 2
    if [[ $host_linux == no ]]; then
        no_host_linux "$name"
        return
    fi
    rm -f "$run/held"
    serve "$@"
    if [[ $* == *--mark* ]]; then
        unlink_when_held run_host "$folder" plain ||
            { fail "$name: the handler never held a WRITE BUFFER"; return; }
        host_status=$(cat "$folder/exit-status" 2>/dev/null || echo none)
    else
        run_host "$folder" plain
    fi
    dmesg | tail -n 20
    if [[ $* == *--until-abort* ]] && ! aborted_by_kernel >/dev/null; then
        fail "$name: the kernel did not abort the held WRITE BUFFER within 30 s"
        return
    fi
    judge_fault "$name" "$folder"
}

step "case 5a: the LUN unlinked during the download"
host_fault "LUN unlinked during the download" "$scratch/run-unlinked" \
    "$description" --delay 0x3B:3000 --mark "$run/held"

step "case 5b: a WRITE BUFFER answered CHECK CONDITION"
host_fault "WRITE BUFFER CHECK CONDITION" "$scratch/run-check" "$failing"

step "case 5d: the run made as an unprivileged user"
if [[ $host_linux == no ]]; then
    no_host_linux "unprivileged run"
else
    serve "$description"
    run_host "$scratch/run-nobody" as-nobody
    seen=$(revision)
    if [[ $host_status -ne 5 ]]; then
        fail "unprivileged run: exit $host_status, not 5"
    elif ! grep -q "$sg" "$scratch/run-nobody/output.txt"; then
        fail "unprivileged run: no line names $sg"
    elif [[ $seen != 1.40 ]]; then
        fail "unprivileged run: the processor reads '$seen' after it, not 1.40"
    else
        pass "unprivileged run: exit 5, $(grep -m 1 "$sg" "$scratch/run-nobody/output.txt")"
    fi
fi

# 6. A processor that takes its time: its download (one WRITE BUFFER that
# writes the image and activates it) answered after 1.5 s, 10 s and 45 s.
# The Linux road gives a WRITE BUFFER two minutes, so none is aborted: the
# processor is flashed, the command carried out once, and it holds the
# package's image byte for byte.
step "case 6: chunks answered after 1.5 s, 10 s and 45 s"
for wait_ms in 1500 10000 45000; do
    name="a download answered after $((wait_ms / 1000)).$(((wait_ms % 1000) / 100)) s"
    if [[ $host_linux == no ]]; then
        no_host_linux "$name"
        continue
    fi
    mkdir -p "$scratch/images-6" && rm -f "$scratch/images-6"/*
    serve "$description" --hold 0x3B:1:$wait_ms --images "$scratch/images-6"
    from=$(($(wc -l <"$run/handler.log") + 1))
    run_host "$scratch/run-slow-$wait_ms" plain
    device=$(json_device "$scratch/run-slow-$wait_ms/report.json")
    seen=$(revision)
    stop_handler
    writes=$(writes_since "$from" processor)
    echo "$writes"
    held=$(tail -n +"$from" "$run/handler.log" | grep -c " held opcode 0x3B " || true)
    if [[ $device != "updated 1.40 2.00" || ($host_status -ne 0 && $host_status -ne 3) ]]; then
        fail "$name: the JSON gives '${device:-nothing}', exit $host_status"
    elif [[ $seen != 2.00 ]]; then
        fail "$name: the processor reads '$seen'"
    elif [[ $held -ne 1 ]]; then
        fail "$name: the handler held $held WRITE BUFFERs"
    elif [[ $(sort <<<"$writes" | uniq -d | wc -l) -ne 0 ]]; then
        fail "$name: a WRITE BUFFER was carried out twice"
    elif ! cmp "$scratch/images-6/processor.image" "$package/sep01-2.00.bin"; then
        fail "$name: the processor's image is not the package's byte for byte"
    else
        pass "$name (its one WRITE BUFFER, the one that activates): updated, exit $host_status, sent once, the image byte for byte"
    fi
done

# 7. Unit attentions: one on the discovery's first INQUIRY (as after a
# power-on), and the "microcode has been changed" one a processor gives
# after it activated its image, on the read-back. Each is sent again: the
# processor is found, flashed and read, updated.
step "case 7a: a unit attention on the first INQUIRY"
if [[ $host_linux == no ]]; then
    no_host_linux "a unit attention on the first INQUIRY"
else
    serve "$description"
    kill -USR1 "$handler"
    wait_for 50 grep -q "a unit attention armed" "$run/handler.log"
    run_host "$scratch/run-attention" plain
    device=$(json_device "$scratch/run-attention/report.json")
    if [[ $device != "updated 1.40 2.00" || ($host_status -ne 0 && $host_status -ne 3) || $(revision) != 2.00 ]]; then
        fail "a unit attention on the first INQUIRY: the JSON gives '${device:-nothing}', exit $host_status"
    else
        pass "a unit attention on the first INQUIRY: sent again, updated, exit $host_status"
    fi
fi
step "case 7b: a unit attention after the activation"
if [[ $host_linux == no ]]; then
    no_host_linux "a unit attention after the activation"
else
    attentive="$run/processor-attention.xml"
    sed 's|enclosure-services="yes"|enclosure-services="yes" attention-after-activation="yes"|' \
        "$description" >"$attentive"
    serve "$attentive"
    run_host "$scratch/run-microcode" plain
    device=$(json_device "$scratch/run-microcode/report.json")
    if [[ $device != "updated 1.40 2.00" || ($host_status -ne 0 && $host_status -ne 3) ]]; then
        fail "a unit attention after the activation (3Fh/01h): the JSON gives '${device:-nothing}', exit $host_status"
    elif [[ $(revision) != 2.00 ]]; then
        fail "a unit attention after the activation: the processor reads '$(revision)'"
    else
        pass "a unit attention after the activation (3Fh/01h) on the read-back: sent again, updated, exit $host_status"
    fi
fi

# 8. A SIGTERM sent to the very thread whose WRITE BUFFER the processor
# holds: the thread holds the stop signals while its command is in the
# kernel, so the command is not cut and sent again; the download under way
# finishes, each chunk carried out once.
step "case 8: SIGTERM to the thread in SG_IO"
if [[ $host_linux == no ]]; then
    no_host_linux "SIGTERM to the thread in SG_IO"
else
    rm -f "$run/held"
    serve "$description" --hold 0x3B:1:5000 --mark "$run/held"
    from=$(($(wc -l <"$run/handler.log") + 1))
    run_host "$scratch/run-term" plain &
    job=$!
    thread=
    process=
    # The host's thread in the ioctl system call (16 on x86-64) once the
    # handler holds the chunk.
    # (Builtins only: a program per task would take seconds under TCG.)
    find_thread() {
        [[ -f $run/held ]] || return 1
        local folder name task call
        for folder in /proc/[0-9]*; do
            # The host starts itself again through /proc/self/exe (its
            # command name is then "exe"): told by its first argument.
            read -r -d '' name <"$folder/cmdline" 2>/dev/null
            [[ $name == */vaskflash-host ]] || continue
            for task in "$folder"/task/[0-9]*; do
                read -r call _ <"$task/syscall" 2>/dev/null || continue
                if [[ $call == 16 ]]; then
                    thread=${task##*/}
                    process=${folder##*/}
                    return 0
                fi
            done
        done
        return 1
    }
    for ((i = 0; i < 300; ++i)); do
        find_thread && break
        sleep 0.1
    done
    if [[ -n $thread ]]; then
        python3 -c 'import ctypes, sys; sys.exit(ctypes.CDLL(None).syscall(234, int(sys.argv[1]), int(sys.argv[2]), 15))' \
            "$process" "$thread" && echo "SIGTERM to thread $thread of $process at $(uptime_now) s"
    else
        echo "held: $(cat "$run/held" 2>/dev/null || echo no mark)"
        for folder in /proc/[0-9]*; do
            read -r -d '' name <"$folder/cmdline" 2>/dev/null
            [[ $name == */vaskflash-host ]] || continue
            for task in "$folder"/task/[0-9]*; do
                read -r call _ <"$task/syscall" 2>/dev/null
                echo "task $task: system call ${call:-?}"
            done
        done
    fi
    wait "$job"
    host_status=$(cat "$scratch/run-term/exit-status" 2>/dev/null || echo none)
    writes=$(writes_since "$from" processor)
    echo "$writes"
    device=$(json_device "$scratch/run-term/report.json")
    if [[ -z $thread ]]; then
        fail "SIGTERM to the thread in SG_IO: no thread of the host was in the ioctl while the chunk was held"
    elif [[ $(sort <<<"$writes" | uniq -d | wc -l) -ne 0 ]]; then
        fail "SIGTERM to the thread in SG_IO: a WRITE BUFFER was carried out twice"
    elif [[ $device != "updated 1.40 2.00" || $(revision) != 2.00 ]]; then
        fail "SIGTERM to the thread in SG_IO: the JSON gives '${device:-nothing}' (exit $host_status), the processor reads '$(revision)'"
    elif ! grep -q "Interrupt received" "$scratch/run-term/output.txt"; then
        fail "SIGTERM to the thread in SG_IO: the run did not say it was stopped"
    else
        pass "SIGTERM to the thread in SG_IO: each chunk once, the download finished (updated), exit $host_status"
    fi
fi

# 11. The target gives up on the activating chunk while the processor takes
# it: the backstore's own time-out (3 s) ends the held WRITE BUFFER (5 s)
# with CHECK CONDITION, NOT READY, 08h/00h, and the handler still carries it
# out and activates 2.00. The run reads the processor again (it answers once
# its held command is done) and records what it runs: updated.
step "case 11: the target gives up on the activating chunk"
if [[ $host_linux == no ]]; then
    no_host_linux "the target gives up on the activating chunk"
else
    mkdir -p "$scratch/images-11" && rm -f "$scratch/images-11"/*
    backstore_time_out=3 serve "$description" --hold 0x3B:1:5000 --images "$scratch/images-11"
    from=$(($(wc -l <"$run/handler.log") + 1))
    run_host "$scratch/run-gave-up" plain
    device=$(json_device "$scratch/run-gave-up/report.json")
    seen=$(revision)
    stop_handler
    writes=$(writes_since "$from" processor)
    if ! grep -q "sense key 2\|NOT READY\|08h\|ASC 8" "$scratch/run-gave-up/output.txt" "$run/guest.log" &&
        ! dmesg | grep -q -i "timed out\|time out\|abort"; then
        echo "(the target's give-up left no trace in the run's output or the kernel's log)"
    fi
    if [[ $device != "updated 1.40 2.00" || ($host_status -ne 0 && $host_status -ne 3) ]]; then
        fail "the target gives up on the activating chunk: the JSON gives '${device:-nothing}', exit $host_status"
    elif [[ $seen != 2.00 ]]; then
        fail "the target gives up on the activating chunk: the processor reads '$seen'"
    elif [[ $(sort <<<"$writes" | uniq -d | wc -l) -ne 0 ]]; then
        fail "the target gives up on the activating chunk: a WRITE BUFFER was carried out twice"
    elif ! cmp "$scratch/images-11/processor.image" "$package/sep01-2.00.bin"; then
        fail "the target gives up on the activating chunk: the processor's image is not the package's byte for byte"
    else
        pass "the target gives up on the activating chunk (cmd_time_out 3 s, held 5 s): read again, updated, exit $host_status, the image whole"
    fi
fi

# 12. A processor that restarts after its activation: its LUN is removed as
# its (only, activating) WRITE BUFFER is answered and added back 5 s later,
# a new SCSI device with a new sg node. The run waits for it, finds it by
# its identity and reads it there: updated, one device line.
step "case 12: a processor that leaves the bus after its activation and comes back"
if [[ $host_linux == no ]]; then
    no_host_linux "a processor that comes back after its activation"
else
    mkdir -p "$scratch/images-12" && rm -f "$scratch/images-12"/*
    rm -f "$run/held"
    serve "$description" --hold 0x3B:1:2000 --mark "$run/held" --images "$scratch/images-12"
    old_sg=$sg
    run_host "$scratch/run-restart" plain &
    job=$!
    relinked=no
    if wait_for 600 test -f "$run/held"; then
        # The unlink waits for the command in flight.
        rm "$loop/lun/lun_0/processor" && echo "LUN unlinked at $(uptime_now) s"
        sleep 5
        ln -s "$core" "$loop/lun/lun_0/processor" && relinked=yes && echo "LUN linked again at $(uptime_now) s"
    fi
    wait "$job"
    host_status=$(cat "$scratch/run-restart/exit-status" 2>/dev/null || echo none)
    wait_for 150 find_sg >/dev/null
    sg=$(find_sg)
    device=$(json_device "$scratch/run-restart/report.json")
    seen=$(revision)
    stop_handler
    lines=$(grep -c "^  processor SEP-PRODUCT-01" "$scratch/run-restart/output.txt")
    if [[ $relinked != yes ]]; then
        fail "a processor that comes back after its activation: the handler never held its WRITE BUFFER"
    elif [[ $device != "updated 1.40 2.00" || ($host_status -ne 0 && $host_status -ne 3) ]]; then
        fail "a processor that comes back after its activation: the JSON gives '${device:-nothing}', exit $host_status"
    elif [[ $lines -ne 1 ]]; then
        fail "a processor that comes back after its activation: $lines device lines name it"
    elif [[ $seen != 2.00 ]] || ! cmp "$scratch/images-12/processor.image" "$package/sep01-2.00.bin"; then
        fail "a processor that comes back after its activation: it reads '$seen', or its image is not the package's"
    elif ! grep -q "waiting for it to come back" "$scratch/run-restart/output.txt"; then
        fail "a processor that comes back after its activation: the run did not say it waited"
    else
        pass "a processor that comes back after its activation ($old_sg, then $sg): waited for, updated, one device line, exit $host_status"
    fi
fi

# 9. Several processors through one kernel: LUNs of two tcm_loop targets
# (two SCSI hosts), one handler serving them all: four processors at 1.40,
# one at the package's 2.00, one of a product the package does not name, one
# whose revision is no number, and a disk. Each old one is flashed and
# named (the current one too: Install flashes every supported processor);
# the unnamed product, the one whose revision is no number and the disk
# receive no WRITE BUFFER.
step "case 9: several processors on two SCSI hosts"
many_devices=(old1:SEP-PRODUCT-01:1.40 old2:SEP-PRODUCT-01:1.40 current:SEP-PRODUCT-01:2.00 disk::
              old3:SEP-PRODUCT-01:1.40 old4:SEP-PRODUCT-01:1.40 unnamed:SEP-PRODUCT-77:1.40 xyz:SEP-PRODUCT-01:X.YZ)
if [[ $host_linux == no ]]; then
    no_host_linux "several processors on two SCSI hosts"
else
    served=()
    k=0
    for entry in "${many_devices[@]}"; do
        IFS=: read -r name product rev <<<"$entry"
        file="$run/lun-$name.xml"
        if [[ $name == disk ]]; then
            printf '%s\n' '<machine><adapter driver="scsi-port" path="\\.\Scsi0:">' \
                '<scsi-disk bus="0" target="0" lun="0" type="0x0" vendor="VASKSIM" product="SAS DISK 1200" revision="A100"/>' \
                '</adapter></machine>' >"$file"
        else
            processor_xml "$file" "$product" "$rev" "VKLN$(printf %04d $((k + 1)))"
        fi
        served+=("$name=$file")
        k=$((k + 1))
    done
    serve_many 4 "${served[@]}" || echo "serve_many: not every device was served"
    from=$many_from
    ls -l /sys/class/scsi_generic/
    command -v lsscsi >/dev/null && lsscsi -g
    run_host "$scratch/run-many" plain
    python3 - "$scratch/run-many/report.json" >"$run/many.txt" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
for device in report.get("devices", []):
    print(device.get("outcome"), device.get("before"), device.get("after"), device.get("unique_id"),
          device.get("place"), "|", device.get("cause"))
PY
    cat "$run/many.txt"
    updated=$(grep -c "^updated 1.40 2.00 " "$run/many.txt")
    hosts=$(grep "^updated " "$run/many.txt" | grep -o 'Scsi[0-9]*' | sort -u | wc -l)
    wrong=
    # Install flashes every supported processor, the current one too.
    for name in old1 old2 old3 old4 current; do
        [[ -n $(writes_since "$from" "$name") ]] || wrong+=" $name-not-written"
        [[ $(writes_since "$from" "$name" | sort | uniq -d | wc -l) -eq 0 ]] || wrong+=" $name-twice"
    done
    for name in disk unnamed xyz; do
        [[ -z $(writes_since "$from" "$name") ]] || wrong+=" $name-written"
    done
    if [[ $updated -ne 4 || $(grep -c "^updated " "$run/many.txt") -ne 5 ]]; then
        fail "several processors: $updated of the four old processors updated (exit $host_status)"
    elif [[ $hosts -ne 2 ]]; then
        fail "several processors: the updated processors lie on $hosts SCSI host(s), not 2"
    elif [[ -n $wrong ]]; then
        fail "several processors: the WRITE BUFFERs went wrong:$wrong"
    elif [[ $host_status -ne 0 && $host_status -ne 3 ]]; then
        fail "several processors: exit $host_status"
    else
        pass "several processors on two SCSI hosts: the four old ones updated and named once (the current one flashed again, as Install does); none written to the unnamed product, the disk or the X.YZ one; exit $host_status"
    fi

    # 10. The revision that is no number is said to be one.
    step "case 10: a revision that is not a number"
    said=$(grep -m 1 'X.YZ' "$scratch/run-many/output.txt")
    if [[ $said == *'its revision "X.YZ" cannot be read as a version'* ]]; then
        pass "a revision that is not a number: ${said#"${said%%[! ]*}"}"
    else
        fail "a revision that is not a number: its line is '${said:-none}'"
    fi
fi

stop_handler
step "done"
touch "$run/done"
