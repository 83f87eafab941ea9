#!/bin/sh
# run-demo-test.sh SOURCE_DIR BUILD_ROOT
# scripts/run.sh --demo where the shared private-net helper is missing: the
# window runs in a network namespace of its own, whose only interfaces are
# loopback and the demo's own veth pair, so its start-up search reaches no
# interface of the network the test runs in; SEARCH there finds the demo's
# printers, and the address it found answers. BUILD_ROOT/plain is the build
# run.sh uses (it is up to date: run.sh only checks it). Exits 77 (skipped)
# where no namespace can be made.
set -u
source_dir=$1
build_root=$2
if ! unshare --net -- true 2>/dev/null || ! command -v nsenter >/dev/null 2>&1; then
    echo "SKIP: no network namespace of our own (needs root, unshare and nsenter)"
    exit 77
fi
work=$(mktemp -d)
runner=
cleanup() {
    [ -n "$runner" ] && kill -TERM "$runner" 2>/dev/null
    pkill -f "$work/" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/run.out" >&2; exit 1; }

CORVANE_PRIVATE_NET= CORVANE_PRIVATE_NET_HELPER= CORVANE_BUILD_DIR=$build_root QT_QPA_PLATFORM=offscreen \
    TMPDIR=$work "$source_dir/scripts/run.sh" --demo >"$work/run.out" 2>&1 &
runner=$!
# run.sh becomes the demo script (each step execs the next); the window is its child.
window=
tries=0
while [ -z "$window" ]; do
    window=$(pgrep -P "$runner" -x corvane)
    tries=$((tries + 1))
    [ $tries -lt 1200 ] || fail "no window after 120 s"
    kill -0 "$runner" 2>/dev/null || fail "run.sh --demo ended early"
    [ -n "$window" ] || sleep 0.1
done

[ "$(readlink /proc/$window/ns/net)" != "$(readlink /proc/self/ns/net)" ] ||
    fail "the window runs in the test's own network namespace"
inside() { nsenter --net=/proc/$window/ns/net "$@"; }
interfaces=$(inside ip -o link show | sed 's/^[0-9]*: \([^:@]*\).*/\1/' | sort | tr '\n' ' ')
[ "$interfaces" = "cvDemo cvDemoPeer lo " ] || fail "the window's namespace has the interfaces $interfaces"

names=$(inside "$build_root/plain/tools/corvane-cli" search --timeout 1000 | cut -f 4 | sort | tr '\n' ' ')
[ "$names" = "Demo-1 Demo-2 Demo-3 Demo-4 " ] || fail "SEARCH found: $names"
found=$(inside "$build_root/plain/tools/corvane-cli" search --timeout 1000 | grep 'Demo-1$' | cut -f 3)
inside "$build_root/plain/tools/corvane-cli" --net "$found:5100" test >/dev/null 2>&1 ||
    fail "Demo-1 does not answer at the address the search found ($found)"

# Closing the window ends the demo and its printers.
kill -TERM "$window"
tries=0
while kill -0 "$runner" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 300 ] || fail "the demo did not end with its window"
    sleep 0.1
done
runner=
pgrep -f "$work/" >/dev/null && fail "printers left running after the demo ended"
echo PASS
