#!/usr/bin/env bash
# The scripts' own refusals, help and settings: scripts/run.sh, fuzz.sh,
# fault_sweep.sh, test.sh and bench.sh run as copies in a scratch checkout
# whose scripts/setup.sh, cmake and deployment host are stand-ins that record
# their calls, so nothing is installed or built and no network is needed;
# setup.sh itself runs on stand-ins of dpkg-query and apt-get.
#
#   tests/scripts/scripts_test.sh <source root>
set -uo pipefail

source_root=$(cd "$1" && pwd)
scratch=$(cd "$(mktemp -d)" && pwd -P)
trap 'chmod -R u+rwx "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT

checkout=$scratch/checkout
calls=$scratch/calls
fakebin=$scratch/bin
work=$scratch/work
home=$scratch/home
mkdir -p "$checkout/scripts" "$checkout/platform/sim/machines" "$checkout/package" \
    "$checkout/packages/mixed" "$checkout/fuzz/targets" "$checkout/build/release/host" \
    "$fakebin" "$work/descriptions" "$work/a-folder.xml" "$home"
for script in run.sh fuzz.sh fault_sweep.sh test.sh bench.sh cpus.sh usage.sh windows.sh; do
    cp "$source_root/scripts/$script" "$checkout/scripts/"
done
echo '<machine/>' >"$checkout/platform/sim/machines/default.xml"
echo '<machine/>' >"$checkout/platform/sim/machines/mixed.xml"
echo '<machine/>' >"$work/descriptions/rack.xml"
echo '<Devices/>' >"$checkout/package/Config.xml"
echo 'image' >"$checkout/package/default-image.bin"
echo '<Devices/>' >"$checkout/packages/mixed/Config.xml"
echo 'image' >"$checkout/packages/mixed/mixed-image.bin"
touch "$checkout/fuzz/targets/alpha.cpp" "$checkout/fuzz/targets/beta.cpp"

cat >"$checkout/scripts/setup.sh" <<'EOF'
#!/usr/bin/env bash
echo "setup.sh${*:+ $*}" >>"$STUB_CALLS"
exit "${STUB_SETUP_STATUS:-0}"
EOF
cat >"$fakebin/cmake" <<'EOF'
#!/usr/bin/env bash
echo "cmake $*" >>"$STUB_CALLS"
echo "cmake chatter"
if [[ " $* " == *" --build "* && -n "${STUB_BUILD_ERROR:-}" ]]; then
    echo "$STUB_BUILD_ERROR" >&2
    exit 1
fi
EOF
cat >"$checkout/build/release/host/vaskflash-host" <<'EOF'
#!/usr/bin/env bash
echo "host: folder=$PWD"
echo "host: machine=${VASK_MACHINE:-}"
echo "host: sandbox=$VASK_SANDBOX"
echo "host: arguments=$*"
echo "host: files=$(ls -A | sort | tr '\n' ' ')"
exit "${STUB_HOST_STATUS:-0}"
EOF
chmod +x "$checkout/scripts/"*.sh "$fakebin/cmake" "$checkout/build/release/host/vaskflash-host"

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# run_script <script> [VAR=value ...] [-- arguments]: runs a script of the
# scratch checkout from $work with the stand-ins; sets status, out, err and
# called (the stand-ins' calls).
run_script() {
    local script=$1
    shift
    local settings=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        settings+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    : >"$calls"
    (cd "$work" && env HOME="$home" PATH="$fakebin:$PATH" STUB_CALLS="$calls" "${settings[@]}" \
        "$checkout/scripts/$script" "$@") >"$scratch/out" 2>"$scratch/err"
    status=$?
    out=$(cat "$scratch/out")
    err=$(cat "$scratch/err")
    called=$(cat "$calls")
}

# expect <case> <status> <text on stderr> <"nothing" when no stand-in may be called>
expect() {
    local name=$1 wanted=$2 text=$3 nothing=$4
    if [ "$status" -ne "$wanted" ]; then
        fail "$name: exit status $status, expected $wanted (stderr: $err)"
    fi
    if [[ "$err" != *"$text"* ]]; then
        fail "$name: stderr lacks '$text': $err"
    fi
    if [ "$nothing" = nothing ] && [ -n "$called" ]; then
        fail "$name: set-up or build ran: $called"
    fi
}

# ---- run.sh: its own set-up errors end with 5 and name their cause; the
# settings are checked before anything is installed or built.
#   case | settings (separated by ;) | status | text on stderr | stand-ins called
set_up_errors=(
    "unknown machine name|VASK_MACHINE=no-such-machine|5|no machine named 'no-such-machine'|nothing"
    "run folder inside the checkout|VASK_RUN_DIR=$checkout/run|5|inside the checkout|nothing"
    "run folder reaching into the checkout|VASK_RUN_DIR=$scratch/other/../checkout/x|5|inside the checkout|nothing"
    "run folder the checkout itself|VASK_RUN_DIR=$checkout|5|inside the checkout|nothing"
    "missing description file|VASK_MACHINE=descriptions/missing.xml|5|$work/descriptions/missing.xml does not exist|nothing"
    "description that is a folder|VASK_MACHINE=a-folder.xml|5|$work/a-folder.xml cannot be read|nothing"
    "no HOME and no run folder|HOME=|5|HOME is not set|nothing"
    "a simulated machine on Linux|VASK_PLATFORM=linux;VASK_MACHINE=mixed|5|--platform=linux runs on this computer's SCSI hosts|nothing"
    "set-up fails|STUB_SETUP_STATUS=1|5|scripts/setup.sh|"
    "build fails|STUB_BUILD_ERROR=broken.cpp:7: error: no such thing|5|broken.cpp:7: error: no such thing|"
)
for row in "${set_up_errors[@]}"; do
    IFS='|' read -r name setting wanted text nothing <<<"$row"
    IFS=";" read -r -a settings <<<"$setting"
    run_script run.sh "${settings[@]}"
    expect "run.sh, $name" "$wanted" "$text" "$nothing"
    if [ "$status" -eq "$wanted" ] && [ "$(echo "$err" | grep -c '^run.sh: ')" -ne 1 ]; then
        fail "run.sh, $name: not one line naming the cause: $err"
    fi
done
if [ "$(id -u)" -ne 0 ]; then
    echo '<machine/>' >"$work/descriptions/locked.xml"
    chmod 000 "$work/descriptions/locked.xml"
    run_script run.sh VASK_MACHINE=descriptions/locked.xml
    expect "run.sh, unreadable description" 5 "cannot be read" nothing
fi

# The host's status is run.sh's: the script hands over to it.
for host_status in 0 1 2 3 4 5; do
    run_script run.sh STUB_HOST_STATUS=$host_status
    expect "run.sh, host exits $host_status" "$host_status" "" ""
done

# ---- run.sh: the default machine in its own folder; the build announced, its
# chatter kept out of sight; the arguments reach the host.
run_script run.sh -- /d out.xml
expect "run.sh, default machine" 0 "Building the release tree" ""
[[ "$out" == *"host: folder=$home/vaskflash-run/default"* ]] || fail "default machine's folder: $out"
[[ "$out" == *"host: machine="$'\n'* ]] || fail "default machine: VASK_MACHINE set: $out"
[[ "$out" == *"host: sandbox=$home/vaskflash-run/default/sandbox"* ]] || fail "sandbox: $out"
[[ "$out" == *"host: arguments=/d out.xml"* ]] || fail "arguments: $out"
[[ "$out$err" != *"cmake chatter"* ]] || fail "the build's output was shown on success"
[ -d "$home/vaskflash-run/default/sandbox/c/vlmsystem/log" ] || fail "no log folder in the run folder"

# "--json": the host's standard output alone on standard output (the
# document), the script's own lines on standard error.
run_script run.sh -- -e --json
expect "run.sh, --json" 0 "Machine: default; package: " ""
[[ "$out" == *"host: arguments=-e --json"* ]] || fail "--json: the host's output: $out"
[[ "$out" != *"Run folder:"* && "$out" != *"Machine:"* ]] || fail "--json: the script's lines on standard output: $out"
[[ "$err" == *"Run folder: $home/vaskflash-run/default"* ]] || fail "--json: no run folder line: $err"
run_script run.sh -- --json=report.json
[[ "$out" == *"Run folder: "* ]] || fail "--json=FILE: the script's lines left standard output: $out"

# On Linux: the kernel's SCSI hosts, in a folder of their own, on real time.
run_script run.sh -- --platform=linux -q
expect "run.sh, --platform=linux" 0 "" ""
[[ "$out" == *"host: folder=$home/vaskflash-run/linux"* ]] || fail "linux run folder: $out"
[[ "$out" == *"Machine: this computer's SCSI hosts (Linux); package: $checkout/package"* ]] ||
    fail "linux, info line: $out"
[[ "$out" == *"host: arguments=--platform=linux -q"* ]] || fail "linux, arguments: $out"

# A sample machine by name: its own folder, its own package.
run_script run.sh VASK_MACHINE=mixed
expect "run.sh, mixed by name" 0 "" ""
[[ "$out" == *"host: folder=$home/vaskflash-run/mixed"* ]] || fail "mixed machine's folder: $out"
[[ "$out" == *"host: machine=$checkout/platform/sim/machines/mixed.xml"* ]] || fail "mixed: $out"
[[ "$out" == *"host: files=.vaskflash-package-files Config.xml mixed-image.bin sandbox "* ]] ||
    fail "mixed machine's run folder: $out"

# A relative description path is the caller's, made absolute before run.sh
# changes folder; its run folder is named after the file.
run_script run.sh VASK_MACHINE=descriptions/../descriptions/rack.xml
expect "run.sh, relative description" 0 "" ""
[[ "$out" == *"host: machine=$work/descriptions/rack.xml"$'\n'* ]] || fail "relative description: $out"
[[ "$out" == *"Machine: $work/descriptions/rack.xml;"* ]] || fail "relative description, info line: $out"
[[ "$out" == *"host: folder=$home/vaskflash-run/rack-"* ]] || fail "description file's folder: $out"

# A relative run folder is the caller's too.
run_script run.sh VASK_RUN_DIR=relative-run
expect "run.sh, relative run folder" 0 "" ""
[[ "$out" == *"host: folder=$work/relative-run"$'\n'* ]] || fail "relative run folder: $out"

# One run folder, two machines: the second run's package replaces the
# first's; the machine's state, the logs and the run's reports stay.
shared=$scratch/shared
run_script run.sh VASK_RUN_DIR="$shared"
expect "run.sh, shared folder, default" 0 "" ""
echo "state" >"$shared/sandbox/vask-machine-state.txt"
echo "report" >"$shared/out.xml"
run_script run.sh VASK_RUN_DIR="$shared" VASK_MACHINE=mixed
expect "run.sh, shared folder, mixed" 0 "" ""
[[ "$out" == *"host: files=.vaskflash-package-files Config.xml mixed-image.bin out.xml sandbox "* ]] ||
    fail "the earlier package stayed or a run output went: $out"
[ -f "$shared/sandbox/vask-machine-state.txt" ] || fail "the machine's state went"
[ "$(cat "$shared/Config.xml")" = "$(cat "$checkout/packages/mixed/Config.xml")" ] || fail "Config.xml not replaced"

# ---- fuzz.sh and fault_sweep.sh: help and usage errors act before any
# set-up or build.
#   case | script | arguments | status | text on stdout (help) or stderr
usage_cases=(
    "fuzz help|fuzz.sh|-h|0|VASK_JOBS"
    "fuzz long help|fuzz.sh|--help|0|usage: scripts/fuzz.sh [seconds per target] [target ...]"
    "fuzz help after seconds|fuzz.sh|30 -h|0|fuzz/reproducers/<target>/"
    "fuzz seconds not a number|fuzz.sh|abc|2|positive whole number, not 'abc'"
    "fuzz seconds zero|fuzz.sh|0|2|positive whole number, not '0'"
    "fuzz seconds negative|fuzz.sh|-5|2|positive whole number, not '-5'"
    "fuzz unknown target|fuzz.sh|10 alpha gamma|2|no fuzz target named 'gamma' (targets: alpha beta)"
    "sweep help|fault_sweep.sh|-h|0|VASK_FAULT_SWEEP_JOBS"
    "sweep long help|fault_sweep.sh|--help|0|last request"
    "sweep unknown road|fault_sweep.sh|everything|2|no road named 'everything'"
    "sweep first request not a number|fault_sweep.sh|sep x|2|positive whole number, not 'x'"
    "sweep last request not a number|fault_sweep.sh|sep 10 1e3|2|positive whole number, not '1e3'"
    "sweep too many arguments|fault_sweep.sh|sep 1 2 3|2|at most three arguments"
    "sweep help names the combinations|fault_sweep.sh|-h|0|two TERMs"
    "sweep unknown kind|fault_sweep.sh|-k throw,fire sep|2|no fault kind named 'fire'"
    "sweep no kind beside kinds|fault_sweep.sh|-k none,throw sep|2|-k none stands alone"
    "sweep interrupt not a number|fault_sweep.sh|-i one sep|2|-i takes a whole number"
    "sweep unknown signal|fault_sweep.sh|-i 0 -s KILL sep|2|no stop signal named 'KILL'"
    "sweep three signals|fault_sweep.sh|-i 0 -n 3 sep|2|-n takes 1 or 2, not '3'"
    "sweep signals without where|fault_sweep.sh|-n 2 sep|2|-n needs -i"
    "sweep budget zero|fault_sweep.sh|-x 0 sep|2|-x takes a positive whole number"
    "sweep combinations with a kind|fault_sweep.sh|-c -k throw|2|-c runs its own combinations"
    "sweep unknown option|fault_sweep.sh|-q sep|2|no option -q"
    "sweep option without value|fault_sweep.sh|-i|2|-i needs a value"
    "test unknown option|test.sh|--windows|2|usage: scripts/test.sh [--windows-real-kernel]"
)
for row in "${usage_cases[@]}"; do
    IFS='|' read -r name script arguments wanted text <<<"$row"
    read -r -a words <<<"$arguments"
    run_script "$script" -- "${words[@]}"
    if [ "$wanted" -eq 0 ]; then
        expect "$name" 0 "" nothing
        [[ "$out" == *"$text"* ]] || fail "$name: help lacks '$text': $out"
    else
        expect "$name" "$wanted" "$text" nothing
        [[ "$err" == *"usage: scripts/$script"* ]] || fail "$name: no usage line: $err"
    fi
done

# A call the sweep accepts goes on to the build (stopped there).
run_script fault_sweep.sh STUB_BUILD_ERROR=stop VASK_FAULT_SWEEP_FROM=7 -- controller
[[ "$called" == *"--target host_tests"* ]] || fail "fault sweep did not build: $called"
run_script fault_sweep.sh STUB_BUILD_ERROR=stop -- -c -s TERM mixed 700 900
[[ "$called" == *"--target host_tests"* ]] || fail "fault sweep with its combinations did not build: $called"

# The sweep runs the suite in a folder of its own outside the checkout,
# removed when it ends, and exits with the suite's status.
mkdir -p "$checkout/build/test/tests/host"
touch "$checkout/build/test/build.ninja"
cat >"$checkout/build/test/tests/host/host_tests" <<'EOF'
#!/usr/bin/env bash
echo "suite: folder=$PWD"
echo "suite: arguments=$*"
exit "${STUB_SUITE_STATUS:-0}"
EOF
chmod +x "$checkout/build/test/tests/host/host_tests"
run_script fault_sweep.sh STUB_SUITE_STATUS=3 -- sep
suite_folder=$(sed -n 's/^suite: folder=//p' <<<"$out")
[ "$status" -eq 3 ] || fail "fault sweep: exit status $status, expected the suite's 3 ($err)"
[[ "$out" == *"--gtest_filter=FaultSweep.NoRunClaimsSuccessForAProcessorLeftOld"* ]] ||
    fail "fault sweep: the suite was not run for the road: $out"
case "$suite_folder" in
    "" | "$checkout" | "$checkout"/* | "$work" | "$work"/*)
        fail "fault sweep: the suite ran in '$suite_folder', not a folder of its own" ;;
esac
if [ -n "$suite_folder" ] && [ -e "$suite_folder" ]; then
    fail "fault sweep: its folder $suite_folder was left"
fi
rm -rf "$checkout/build/test"

# ---- Only the test suite and the real-kernel benchmark install the
# real-kernel test's packages (QEMU and the rest), the test suite the Windows
# tree's too; the main job, fuzz.sh and
# the plain benchmarks never pull them in. Each script's call of setup.sh,
# the script stopped there (the set-up fails).
#   script | arguments | setup.sh's call
setup_calls=(
    "run.sh||setup.sh"
    "run.sh|--platform=linux -q|setup.sh"
    "fuzz.sh|1 alpha|setup.sh"
    "bench.sh||setup.sh"
    "bench.sh|--real-kernel|setup.sh --real-kernel"
    "test.sh||setup.sh --real-kernel --windows"
    "test.sh|--windows-real-kernel|setup.sh --real-kernel --windows"
    "windows.sh||setup.sh --windows"
)
for row in "${setup_calls[@]}"; do
    IFS='|' read -r script arguments wanted <<<"$row"
    read -r -a words <<<"$arguments"
    run_script "$script" STUB_SETUP_STATUS=1 -- "${words[@]}"
    [ "$status" -ne 0 ] || fail "$script $arguments: went on after a failed set-up"
    [ "$called" = "$wanted" ] || fail "$script $arguments: called '$called', not '$wanted'"
done

# setup.sh itself, where nothing is installed yet: the build's packages
# always, the real-kernel test's only with --real-kernel.
setupbin=$scratch/setupbin
mkdir -p "$setupbin"
printf '#!/usr/bin/env bash\nexit 1\n' >"$setupbin/dpkg-query"
printf '#!/usr/bin/env bash\necho "apt-get $*" >>"$STUB_CALLS"\n' >"$setupbin/apt-get"
printf '#!/usr/bin/env bash\nexec "$@"\n' >"$setupbin/sudo"
chmod +x "$setupbin"/*
run_setup() {
    : >"$calls"
    env PATH="$setupbin:$PATH" STUB_CALLS="$calls" bash "$source_root/scripts/setup.sh" "$@" \
        >"$scratch/out" 2>"$scratch/err"
    status=$?
    err=$(cat "$scratch/err")
    called=$(cat "$calls")
}
run_setup
[ "$status" -eq 0 ] || fail "setup.sh: exit $status ($err)"
[[ "$called" == *"apt-get install -y -qq cmake ninja-build"* ]] || fail "setup.sh: the build's packages: $called"
[[ "$called" != *qemu* && "$called" != *sg3-utils* ]] || fail "setup.sh: the real-kernel test's packages: $called"
run_setup --real-kernel
[ "$status" -eq 0 ] || fail "setup.sh --real-kernel: exit $status ($err)"
[[ "$called" == *"apt-get install -y -qq cmake ninja-build"* ]] ||
    fail "setup.sh --real-kernel: the build's packages: $called"
[[ "$called" == *"apt-get install -y -qq --no-install-recommends qemu-system-x86 busybox-static sg3-utils kmod"* ]] ||
    fail "setup.sh --real-kernel: the real-kernel test's packages: $called"
run_setup --real
[[ "$status" -eq 2 && "$err" == *"usage: scripts/setup.sh [--real-kernel]"* && -z "$called" ]] ||
    fail "setup.sh --real: exit $status, '$err', called '$called'"

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "every check passed"
