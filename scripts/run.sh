#!/usr/bin/env bash
# Builds the release libraries and the deployment host, copies the machine's
# component package into a run folder outside the checkout and runs the host
# there against the simulated machine. Arguments go to the host (and so to
# the component): scripts/run.sh, scripts/run.sh /d out.xml, scripts/run.sh -h
#
#   VASK_MACHINE       a machine replacing the default machine: a name (no
#                      '/', no .xml ending; e.g. large) is the description
#                      platform/sim/machines/<name>.xml, run with the package
#                      packages/<name>/ when that folder exists (else package/);
#                      anything else is the path of a description file
#                      (relative to the folder run.sh is started from)
#   VASK_RUN_DIR       the run folder, used as given (default: one folder per
#                      machine, $HOME/vaskflash-run/<machine>: default, the
#                      sample machine's name, or a description file's base
#                      name and a checksum of its path)
#   VASK_VIRTUAL_TIME  1 (default here): device waits cost no real time (never
#                      with --platform=linux, whose run folder is
#                      $HOME/vaskflash-run/linux)
#   VASK_JOBS          build jobs (default: scripts/cpus.sh)
#
# Exit status: the host's (the table in the README), or 5 for a set-up error
# of this script (an unknown machine name, a run folder inside the checkout,
# a description file that cannot be read, a failed set-up, build or copy),
# named on standard error. The build's output goes to build/run-build.log and
# is shown when the build fails.
#
# The component log is <run folder>/sandbox/c/vlmsystem/log/R2470.log, the
# library's debug log <run folder>/vasklog.txt; the simulated enclosure
# processors keep their firmware in <run folder>/sandbox/vask-machine-state.txt.
# Each run replaces the package files the previous run copied (listed in
# <run folder>/.vaskflash-package-files) and keeps everything else.
# To start over (old firmware, empty logs): rm -rf "<run folder>".
set -eEuo pipefail

readonly setup_error=5
fail() {
    echo "run.sh: $*" >&2
    exit "$setup_error"
}
# Whatever else fails before the host starts is a set-up error too.
trap 'fail "set-up failed (line $LINENO: $BASH_COMMAND)"' ERR

checkout="$(cd "$(dirname "$0")/.." && pwd -P)"

# "--json": the host's JSON document alone on standard output; what this
# script and its set-up say goes to standard error.
json_out=0
# "--platform=linux" (or VASK_PLATFORM=linux): the kernel's SCSI hosts, not
# a simulated machine; its run folder is a folder of its own.
platform="${VASK_PLATFORM:-sim}"
for argument in "$@"; do
    if [[ "$argument" == --json ]]; then json_out=1; fi
    if [[ "$argument" == --platform=* ]]; then platform="${argument#--platform=}"; fi
done
if [[ $json_out == 1 ]]; then exec 3>&1 1>&2; fi

# The settings, checked before anything is installed or built.
package="$checkout/package"
machine_folder=default
if [[ "$platform" == linux ]]; then
    if [[ -n "${VASK_MACHINE:-}" ]]; then
        fail "VASK_MACHINE names a simulated machine; --platform=linux runs on this computer's SCSI hosts"
    fi
    machine_folder=linux
fi
if [[ -n "${VASK_MACHINE:-}" ]]; then
    if [[ "$VASK_MACHINE" != */* && "$VASK_MACHINE" != *.xml ]]; then
        machine_name="$VASK_MACHINE"
        VASK_MACHINE="$checkout/platform/sim/machines/$machine_name.xml"
        if [[ ! -f "$VASK_MACHINE" ]]; then
            fail "no machine named '$machine_name' ($VASK_MACHINE)"
        fi
        machine_folder="$machine_name"
        if [[ -d "$checkout/packages/$machine_name" ]]; then
            package="$checkout/packages/$machine_name"
        fi
    else
        # The host runs in the run folder: a relative path is the caller's.
        if [[ "$VASK_MACHINE" != /* ]]; then
            VASK_MACHINE="$(realpath -m -s -- "$VASK_MACHINE")"
        fi
        if [[ ! -e "$VASK_MACHINE" ]]; then
            fail "the machine description $VASK_MACHINE does not exist"
        fi
        if [[ ! -f "$VASK_MACHINE" || ! -r "$VASK_MACHINE" ]]; then
            fail "the machine description $VASK_MACHINE cannot be read"
        fi
        base="$(basename "$VASK_MACHINE")"
        machine_folder="${base%.xml}-$(realpath "$VASK_MACHINE" | cksum | cut -d' ' -f1)"
    fi
    export VASK_MACHINE
fi

if [[ -n "${VASK_RUN_DIR:-}" ]]; then
    run_dir="$VASK_RUN_DIR"
elif [[ -n "${HOME:-}" ]]; then
    run_dir="$HOME/vaskflash-run/$machine_folder"
else
    fail "HOME is not set: name a run folder with VASK_RUN_DIR"
fi
run_dir="$(realpath -m "$run_dir")"
case "$run_dir/" in
    "$checkout"/*) fail "the run folder $run_dir lies inside the checkout; choose one outside it (VASK_RUN_DIR)" ;;
esac

cd "$checkout"
scripts/setup.sh || fail "installing what the build needs failed (scripts/setup.sh)"

echo "Building the release tree (build/release; minutes the first time, output in build/run-build.log)..." >&2
mkdir -p build || fail "cannot create $checkout/build"
build_log="$checkout/build/run-build.log"
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
if ! { cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF "${launcher[@]}" &&
       cmake --build build/release -j "${VASK_JOBS:-$(scripts/cpus.sh)}" --target vaskflash-host vaskflash; } >"$build_log" 2>&1; then
    echo "run.sh: the build failed; the end of its output (all of it in $build_log):" >&2
    tail -n 40 "$build_log" >&2
    exit "$setup_error"
fi

# The package replaces the one the previous run copied; the machine's state,
# the logs and the run's reports stay.
mkdir -p "$run_dir/sandbox/c/vlmsystem/log" || fail "cannot create the run folder $run_dir"
list="$run_dir/.vaskflash-package-files"
if [[ -f "$list" ]]; then
    while IFS= read -r name; do
        # Only the plain files this script wrote.
        if [[ -n "$name" && "$name" != */* && ( -f "$run_dir/$name" || -L "$run_dir/$name" ) ]]; then
            rm -f -- "${run_dir:?}/$name" || fail "cannot remove the earlier package file $run_dir/$name"
        fi
    done <"$list"
fi
# Listed before they are copied, so that a copy cut short is still replaced
# by the next run.
names=()
for file in "$package"/*; do
    if [[ -f "$file" ]]; then names+=("$(basename "$file")"); fi
done
{ printf '%s\n' "${names[@]}" >"$list.new" && mv -f -- "$list.new" "$list"; } || fail "cannot write $list"
for name in "${names[@]}"; do
    cp -f -- "$package/$name" "$run_dir/" || fail "cannot copy $package/$name into $run_dir"
done

cd "$run_dir"
export VASK_SANDBOX="$run_dir/sandbox"
if [[ "$platform" != linux ]]; then
    export VASK_VIRTUAL_TIME="${VASK_VIRTUAL_TIME:-1}"
fi
export VASK_LIBRARY="$checkout/build/release/host/libvaskflash.so"
echo "Run folder: $run_dir (log: sandbox/c/vlmsystem/log/R2470.log)"
if [[ "$platform" == linux ]]; then
    echo "Machine: this computer's SCSI hosts (Linux); package: $package"
else
    echo "Machine: ${VASK_MACHINE:-default}; package: $package"
fi
trap - ERR
if [[ $json_out == 1 ]]; then exec "$checkout/build/release/host/vaskflash-host" "$@" 1>&3 3>&-; fi
exec "$checkout/build/release/host/vaskflash-host" "$@"
