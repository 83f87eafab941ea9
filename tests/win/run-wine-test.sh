#!/bin/sh
# run-wine-test.sh PROGRAM.exe [ARGS...]
# Runs one cross-built test program under wine64, as CTest does for the tests
# labelled "wine": in the build's wine prefix (CORVANE_WINE_PREFIX), inside a
# private network namespace with only loopback up, with COM5 mapped to a
# pseudo-terminal whose master side corvane-pty-peer plays
# (CORVANE_PTY_PEER_PROGRAM), and, when CORVANE_SIM_PROGRAM names a native
# corvane-printer-sim, COM6 mapped to the simulated printer's line. Exits 77
# (skipped) where no private namespace can be made or wine is missing.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

# Wine creates its sockets in the wine server, so the server must run in the
# private namespace too: enter one first, unless the caller did.
if [ "${CORVANE_PRIVATE_NET:-}" != 1 ]; then
    shared="$root/../shared/tools/private-net"
    if [ -x "$shared" ] && "$shared" true 2>/dev/null; then
        CORVANE_OWN_NAMESPACE=1 exec "$shared" sh "$0" "$@"
    elif unshare --net -- true 2>/dev/null; then
        CORVANE_OWN_NAMESPACE=1 exec unshare --net -- \
            sh -c 'ip link set lo up && CORVANE_PRIVATE_NET=1 exec sh "$@"' private-net "$0" "$@"
    fi
    echo "run-wine-test: no private network namespace can be made here (needs root): skipped" >&2
    exit 77
fi
if ! command -v wine >/dev/null 2>&1; then
    echo "run-wine-test: wine is not installed: skipped" >&2
    exit 77
fi

export WINEPREFIX="${CORVANE_WINE_PREFIX:?CORVANE_WINE_PREFIX names the wine prefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
own_namespace=${CORVANE_OWN_NAMESPACE:-0}
unset CORVANE_OWN_NAMESPACE

# A wine server still running from another namespace would take our sockets
# there; wait until it has gone.
[ "$own_namespace" = 1 ] && wineserver -w
# The wine server opens the COM port's pseudo-terminal and may take it as
# its controlling terminal; when a helper ends, the hang-up makes it dump its
# objects on standard error. Started here, its output goes nowhere.
wineserver -p1 2>/dev/null
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || { echo "run-wine-test: cannot create $WINEPREFIX" >&2; exit 1; }
fi

# Starts a helper in the background and waits for its line "WORD VALUE";
# sets helper_pid and helper_value. False when it did not come up.
start_helper() {
    word=$1
    out=$2
    shift 2
    "$@" >"$out" 2>&1 &
    helper_pid=$!
    helper_value=""
    tries=0
    while [ -z "$helper_value" ] && [ $tries -lt 200 ] && kill -0 "$helper_pid" 2>/dev/null; do
        helper_value=$(sed -n "s/^$word //p" "$out")
        [ -n "$helper_value" ] || sleep 0.05
        tries=$((tries + 1))
    done
    [ -n "$helper_value" ]
}

work=$(mktemp -d)
stop_helpers() {
    for pid in ${peer_pid:-} ${sim_pid:-}; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}

if ! start_helper control "$work/peer" "${CORVANE_PTY_PEER_PROGRAM:?}" "$WINEPREFIX/dosdevices/com5"; then
    echo "run-wine-test: corvane-pty-peer did not start:" >&2
    cat "$work/peer" >&2
    peer_pid=$helper_pid
    stop_helpers
    exit 1
fi
peer_pid=$helper_pid
control=$helper_value

# The simulated printer on COM6, when the native build has one.
if [ -n "${CORVANE_SIM_PROGRAM:-}" ] && [ -x "${CORVANE_SIM_PROGRAM}" ]; then
    rm -f "$WINEPREFIX/dosdevices/com6"
    if start_helper listening "$work/sim" "$CORVANE_SIM_PROGRAM" --pty "$WINEPREFIX/dosdevices/com6" --baud 115200; then
        export CORVANE_SIM_COM=COM6
    else
        echo "run-wine-test: corvane-printer-sim did not start:" >&2
        cat "$work/sim" >&2
    fi
    sim_pid=$helper_pid
fi

CORVANE_TEST_COM=COM5 CORVANE_PTY_PEER=$control wine "$@"
status=$?

stop_helpers
[ "$own_namespace" = 1 ] && wineserver -w
exit $status
