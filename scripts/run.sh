#!/usr/bin/env bash
# Builds the release libraries and the deployment host, copies the sample
# component package into a run folder outside the checkout and runs the host
# there against the simulated machine. Arguments go to the host (and so to
# the component): scripts/run.sh, scripts/run.sh /d out.xml, scripts/run.sh -h
#
#   VASK_RUN_DIR       the run folder (default: $HOME/vaskflash-run)
#   VASK_MACHINE       a machine replacing the default machine: a name (no
#                      '/', no .xml ending; e.g. large) is the description
#                      platform/sim/machines/<name>.xml, run with the package
#                      packages/<name>/ when that folder exists (else package/);
#                      anything else is the path of a description file
#   VASK_VIRTUAL_TIME  1 (default here): device waits cost no real time
#
# The component log is <run folder>/sandbox/c/vlmsystem/log/R2470.log, the
# library's debug log <run folder>/vasklog.txt; the simulated enclosure
# processors keep their firmware in <run folder>/sandbox/vask-machine-state.txt.
# To start over (old firmware, empty logs): rm -rf "<run folder>".
set -euo pipefail
checkout="$(cd "$(dirname "$0")/.." && pwd)"
cd "$checkout"

scripts/setup.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVASK_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build build/release -j "$(scripts/cpus.sh)" --target vaskflash-host vaskflash >/dev/null

run_dir="${VASK_RUN_DIR:-$HOME/vaskflash-run}"
case "$(realpath -m "$run_dir")/" in
    "$checkout"/*) echo "run.sh: the run folder must lie outside the checkout" >&2; exit 2 ;;
esac
package="$checkout/package"
if [[ -n "${VASK_MACHINE:-}" && "$VASK_MACHINE" != */* && "$VASK_MACHINE" != *.xml ]]; then
    machine_name="$VASK_MACHINE"
    VASK_MACHINE="$checkout/platform/sim/machines/$machine_name.xml"
    if [[ ! -f "$VASK_MACHINE" ]]; then
        echo "run.sh: no machine named '$machine_name' ($VASK_MACHINE)" >&2
        exit 2
    fi
    export VASK_MACHINE
    if [[ -d "$checkout/packages/$machine_name" ]]; then
        package="$checkout/packages/$machine_name"
    fi
fi
mkdir -p "$run_dir/sandbox/c/vlmsystem/log"
cp -f "$package"/* "$run_dir"/
cd "$run_dir"
export VASK_SANDBOX="$run_dir/sandbox"
export VASK_VIRTUAL_TIME="${VASK_VIRTUAL_TIME:-1}"
export VASK_LIBRARY="$checkout/build/release/host/libvaskflash.so"
echo "Run folder: $run_dir (log: sandbox/c/vlmsystem/log/R2470.log)"
echo "Machine: ${VASK_MACHINE:-default}; package: $package"
exec "$checkout/build/release/host/vaskflash-host" "$@"
