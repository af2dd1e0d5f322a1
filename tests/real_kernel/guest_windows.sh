#!/bin/bash
# The Windows host's cases of the real-kernel test (run.sh --windows), run by
# the guest's init inside the host's root as guest.sh is: the Windows tree's
# vaskflash-host.exe, under Wine, flashes the processor through the kernel.
#
# How the device reaches the Windows road: Wine opens a device entry of its
# prefix, "dosdevices/scsi0:", linked here to the processor's sg node, as
# "\\.\Scsi0:", and sends IOCTL_SCSI_PASS_THROUGH(_DIRECT) there as SG_IO
# and IOCTL_SCSI_GET_INQUIRY_DATA as the node's one device. Wine's SetupAPI
# lists no storage device, so the host loads the component library built
# for this case (tests/real_kernel/windows/listing_library.cpp, through
# VASK_LIBRARY): vaskflash.dll whose Windows back end is given a listing of
# its own, the one adapter "\\.\Scsi0:"; every open and request past it is
# the system's (Wine's) own CreateFileW and DeviceIoControl, but for two
# counts of bytes Wine answers short (the adapter's inquiry data, a CHECK
# CONDITION's sense), which the library mends (listing_library.cpp says
# how; case 4 runs with Wine's own counts).
#
# Wine runs as root in an overlay of the prefix run.sh made before the boot,
# with /tmp (its server's socket) an overlay of the host's, both written on
# the guest's tmpfs.
#
#   guest_windows.sh RUN
run=$1
# shellcheck source=tests/real_kernel/guest_setup.sh
. "$(dirname "${BASH_SOURCE[0]}")/guest_setup.sh"

host_program="$windows_build_dir/host/vaskflash-host.exe"
library="$windows_build_dir/tests/real_kernel/vaskflash-wine-listing.dll"
wine_prefix="$scratch/prefix"

# Makes the prefix and /tmp writable for Wine: true when both are.
set_up_wine() {
    mkdir -p "$scratch/prefix-upper" "$scratch/prefix-work" "$wine_prefix" \
        "$scratch/tmp-upper" "$scratch/tmp-work" "$scratch/run-folder" || return 1
    mount -t overlay overlay \
        -o "lowerdir=$prefix,upperdir=$scratch/prefix-upper,workdir=$scratch/prefix-work" "$wine_prefix" ||
        return 1
    # Wine runs only in a prefix its user owns.
    chown 0:0 "$wine_prefix" || return 1
    # The overlay of /tmp hides the run's folder when it lies below: it is
    # placed again on top.
    mount --bind "$run" "$scratch/run-folder" &&
        mount -t overlay overlay -o "lowerdir=/tmp,upperdir=$scratch/tmp-upper,workdir=$scratch/tmp-work" /tmp ||
        return 1
    if [[ $run == /tmp/* ]]; then
        mount --bind "$scratch/run-folder" "$run" || return 1
    fi
    touch "$run/.writable" && rm "$run/.writable"
}

# Links the prefix's "scsi0:" to the processor's sg node of the last serve.
link_scsi0() {
    ln -sfn "$sg" "$wine_prefix/dosdevices/scsi0:"
}

# Runs the Windows host under Wine in a fresh run folder with the package, as
# guest.sh's run_host does: its exit status in $host_status and
# FOLDER/exit-status, its output in FOLDER/output.txt, its JSON in
# FOLDER/report.json.
run_windows_host() { # run_windows_host FOLDER [host arguments]
    local folder=$1
    shift
    fresh_run_folder "$folder"
    local started
    started=$(uptime_now)
    (cd "$folder" && WINEPREFIX=$wine_prefix VASK_LIBRARY="Z:${library//\//\\}" \
        "$source_dir/scripts/wine_run.sh" "$host_program" --platform=windows --json=report.json "$@" \
        >output.txt 2>&1)
    host_status=$?
    host_ran "$folder" "$started" "vaskflash-host.exe --platform=windows $*"
    echo "--- the component's log"
    cat "$folder"/sandbox/c/vlmsystem/log/*.log 2>/dev/null
}

set_up_processor || exit 1
step "Wine: the prefix and /tmp"
if ! set_up_wine; then
    fail "setup: the Wine prefix or /tmp could not be made writable (overlay)"
    mount
    exit 1
fi
link_scsi0 && ls -l "$wine_prefix/dosdevices/"

# 1. The Windows host flashes the processor: updated in its JSON and its
# device line, the processor reads 2.00, its image the package's byte for
# byte, each WRITE BUFFER carried out once.
step "windows case 1: vaskflash-host.exe --platform=windows flashes 1.40 -> 2.00"
mkdir -p "$scratch/images-w1"
serve "$description" --images "$scratch/images-w1" && link_scsi0
from=$(($(wc -l <"$run/handler.log") + 1))
run_windows_host "$scratch/run-flash"
device=$(json_device "$scratch/run-flash/report.json")
seen=$(revision)
stop_handler
writes=$(writes_since "$from" processor)
echo "$writes"
flashed=no
if [[ $device != "updated 1.40 2.00" || ($host_status -ne 0 && $host_status -ne 3) ]]; then
    fail "windows flash 1.40 -> 2.00: the JSON gives the processor '${device:-nothing}' (exit $host_status)"
elif ! grep -q "SEP-PRODUCT-01 .*1\.40 -> 2\.00, updated" "$scratch/run-flash/output.txt"; then
    fail "windows flash 1.40 -> 2.00: no device line names SEP-PRODUCT-01 1.40 -> 2.00 updated"
elif [[ $seen != 2.00 ]]; then
    fail "windows flash 1.40 -> 2.00: sg_inq reads '$seen' after it"
elif [[ -z $writes || $(sort <<<"$writes" | uniq -d | wc -l) -ne 0 ]]; then
    fail "windows flash 1.40 -> 2.00: the WRITE BUFFERs were not each carried out once"
elif ! cmp "$scratch/images-w1/processor.image" "$package/sep01-2.00.bin"; then
    fail "windows flash 1.40 -> 2.00: the processor's image is not the package's byte for byte"
else
    flashed=yes
    pass "windows flash 1.40 -> 2.00 through Wine's pass-through: updated, exit $host_status, sg_inq reads 2.00, the image byte for byte"
fi

# 2. A WRITE BUFFER the processor answers CHECK CONDITION (hardware error,
# 44h) reaches the Windows road as the device's answer, its sense with it:
# the processor failed for that cause, never updated, still 1.40.
step "windows case 2: a WRITE BUFFER answered CHECK CONDITION"
serve "$(write_buffer_fails)" && link_scsi0
run_windows_host "$scratch/run-check"
seen=$(revision)
if [[ $seen != 1.40 ]]; then
    fail "windows WRITE BUFFER CHECK CONDITION: the processor reads '$seen' after it, not 1.40"
elif ! grep -q "SEP-PRODUCT-01 .*failed (failure: Hardware component not found)" "$scratch/run-check/output.txt"; then
    fail "windows WRITE BUFFER CHECK CONDITION: the device line does not give the sense's cause (ASC 44h)"
else
    judge_fault "windows WRITE BUFFER CHECK CONDITION" "$scratch/run-check"
fi

# 3. The adapter gone from Wine's device entries (the link taken away): the
# open of the listed "\\.\Scsi0:" fails, and the run says so, never that
# there is nothing to flash.
step "windows case 3: the listed adapter cannot be opened"
serve "$description"
rm -f "$wine_prefix/dosdevices/scsi0:"
run_windows_host "$scratch/run-unlinked"
result=$(json_result "$scratch/run-unlinked/report.json")
if [[ $host_status -eq 0 || $result == nothing-to-do || $result == no-device ]]; then
    fail "windows adapter not opened: '$result', exit $host_status"
elif ! grep -q 'Scsi0: could not be opened (error 2)' "$scratch/run-unlinked/output.txt"; then
    fail "windows adapter not opened: no line names \\\\.\\Scsi0: and its error"
elif [[ $(revision) != 1.40 ]]; then
    fail "windows adapter not opened: the processor reads '$(revision)'"
else
    pass "windows adapter not opened: '$result', exit $host_status, $(grep -m 1 'could not be opened' "$scratch/run-unlinked/output.txt")"
fi

# 4. Wine's own counts: the adapter's inquiry data counted 36 bytes of a
# 60-byte listing; the system reads no byte past it, so the discovery could
# not read the listing whole. It says so and the run fails: never "nothing to
# do", never "no device".
step "windows case 4: Wine's counts as it gives them"
link_scsi0
VASK_WINE_COUNTS=as-given run_windows_host "$scratch/run-as-given"
result=$(json_result "$scratch/run-as-given/report.json")
if [[ $host_status -eq 0 || $result == nothing-to-do || $result == no-device ]]; then
    fail "windows inquiry data cut short: '$result', exit $host_status"
elif ! grep -q "Discovery of .*Scsi0: incomplete, could not read: inquiry data" \
    "$scratch/run-as-given"/sandbox/c/vlmsystem/log/*.log; then
    fail "windows inquiry data cut short: the component's log does not say the adapter was not fully read"
elif [[ $(revision) != 1.40 ]]; then
    fail "windows inquiry data cut short: the processor reads '$(revision)'"
else
    pass "windows inquiry data cut short by Wine's count: '$result', exit $host_status, the discovery said incomplete"
fi
[[ $flashed == yes ]] || echo "(case 1 did not flash)"

stop_handler
step "done"
touch "$run/done"
