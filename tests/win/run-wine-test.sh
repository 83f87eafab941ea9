#!/bin/sh
# run-wine-test.sh PROGRAM.exe [ARGS...]
# Runs one cross-built test program under wine64, as CTest does for the tests
# labelled "wine": in the build's wine prefix (CORVANE_WINE_PREFIX), inside a
# private network namespace with only loopback up, with COM5 mapped to a
# pseudo-terminal whose master side corvane-pty-peer plays
# (CORVANE_PTY_PEER_PROGRAM). Exits 77 (skipped) where no private namespace
# can be made or wine is missing.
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

peer_out=$(mktemp)
"${CORVANE_PTY_PEER_PROGRAM:?}" "$WINEPREFIX/dosdevices/com5" >"$peer_out" &
peer_pid=$!
control=""
tries=0
while [ -z "$control" ] && [ $tries -lt 200 ] && kill -0 "$peer_pid" 2>/dev/null; do
    control=$(sed -n 's/^control //p' "$peer_out")
    [ -n "$control" ] || sleep 0.05
    tries=$((tries + 1))
done
if [ -z "$control" ]; then
    echo "run-wine-test: corvane-pty-peer did not start" >&2
    kill "$peer_pid" 2>/dev/null
    rm -f "$peer_out"
    exit 1
fi

CORVANE_TEST_COM=COM5 CORVANE_PTY_PEER=$control wine "$@"
status=$?

kill "$peer_pid" 2>/dev/null
wait "$peer_pid" 2>/dev/null
rm -f "$peer_out"
[ "$own_namespace" = 1 ] && wineserver -w
exit $status
