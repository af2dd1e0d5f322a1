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
        if [[ ! -f $WINEPREFIX/system.reg ]]; then
            "$wine" wineboot --init </dev/null >/dev/null 2>&1 9>&-
            # The server that made it ends a moment later: a program
            # started on it now would lose it halfway. Below, one that
            # stays is started in its place.
            "$server" -w >/dev/null 2>&1 || true
        fi
    ) 9>"$WINEPREFIX.lock"
fi
# A server that stays a while past the last process: the next one starts
# fast. Its first process starts the prefix's own services, which live as
# long as the server and keep every descriptor they were started with: they
# are started here, on /dev/null, never with the program's output (a ctest
# reading that pipe would wait for them until the server ends).
# Asked under the lock: a prefix still being made is waited for, with the
# server that made it.
(
    flock 9
    if ! "$server" -k0 >/dev/null 2>&1; then
        "$server" -p60 </dev/null >/dev/null 2>&1 9>&- || true
        "$wine" wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
) 9>"$WINEPREFIX.lock"
exec "$wine" "$@"
