#!/usr/bin/env bash
# Runs a Windows program of the Windows build under Wine, for ctest
# (CMAKE_CROSSCOMPILING_EMULATOR) and the scripts: the build tree's own
# prefix (WINEPREFIX, made once, beside the tree: build/windows-wine), no
# debug output, and a wineserver kept running for the tree's runs (each
# process then starts in a fraction of a second). Exits with the program's
# status.
#   wine_run.sh PROGRAM [ARGUMENTS...]
set -u
checkout="$(cd "$(dirname "$0")/.." && pwd -P)"
export WINEPREFIX="${WINEPREFIX:-$checkout/build/windows-wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
wine=${VASK_WINE:-/usr/lib/wine/wine64}
server=${VASK_WINESERVER:-/usr/lib/wine/wineserver64}
[[ -x $server ]] || server=/usr/lib/wine/wineserver
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    mkdir -p "$WINEPREFIX"
    # One maker at a time: the first run of a parallel ctest makes it.
    (
        flock 9
        [[ -f $WINEPREFIX/system.reg ]] || "$wine" wineboot --init >/dev/null 2>&1
    ) 9>"$WINEPREFIX.lock"
fi
# A server that stays a while past the last process: the next one starts fast.
"$server" -p60 >/dev/null 2>&1 || true
exec "$wine" "$@"
