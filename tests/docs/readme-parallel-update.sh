#!/bin/sh
# readme-parallel-update.sh README TOOLS_DIR SHELL
# Runs the README's "several printers from a script" script, as printed there,
# under SHELL against simulated printers on pseudo-terminals: with one silent
# printer it must wait for every update and exit non-zero; with all printers
# answering (the same ones again: a printer is back at its power-on rate
# after an update) it must exit 0 after every image has arrived.
set -u
readme=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tools=$(cd "$2" && pwd)
shell=$3
work=$(mktemp -d)
sims=
cleanup() {
    for pid in $sims; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# resultIs LOG true|false: the JSON log ends in a result of that success.
resultIs() { grep '"type":"result"' "$1" | grep -q "\"success\":$2"; }

# The first sh block after the section's heading, exactly as printed.
awk '/^### Several printers from a script/ { section = 1 }
     section && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$work/parallel.sh"
grep -q '^#!/bin/sh' "$work/parallel.sh" || fail "no script found in $readme"

# startPrinter NAME [SIM OPTIONS...]: a printer behind the link $work/NAME.
startPrinter() {
    name=$1
    shift
    mkdir -p "$work/dump-$name"
    "$tools/corvane-printer-sim" --pty "$work/$name" --dump-dir "$work/dump-$name" "$@" \
        >"$work/sim-$name.out" 2>&1 &
    sims="$sims $!"
    tries=0
    until [ -e "$work/$name" ]; do
        tries=$((tries + 1))
        [ $tries -le 300 ] || fail "simulated printer $name did not start"
        sleep 0.1
    done
}

head -c 4096 /dev/urandom >"$work/firmware.bin"
startPrinter good1
startPrinter good2
startPrinter silent --silent

cd "$work" || exit 1
PATH="$tools:$PATH" PORTS="$work/good1 $work/silent $work/good2" FIRMWARE="$work/firmware.bin" \
    "$shell" "$work/parallel.sh"
status=$?
[ $status -ne 0 ] || fail "$shell: a silent printer's failed update was not reported (status 0)"
for name in good1 good2; do
    resultIs "update-$name.jsonl" true || fail "$shell: the script ended before $name's update had finished"
done
resultIs update-silent.jsonl false ||
    fail "$shell: the script ended before the silent printer's update had failed"

rm -f update-*
PATH="$tools:$PATH" PORTS="$work/good1 $work/good2" FIRMWARE="$work/firmware.bin" "$shell" "$work/parallel.sh"
status=$?
[ $status -eq 0 ] || { tail -n 3 update-*.jsonl >&2; fail "$shell: every update succeeded, yet status $status"; }
for name in good1 good2; do
    resultIs "update-$name.jsonl" true || fail "$shell: $name's update missing"
    cmp -s "$work/firmware.bin" "$work/dump-$name/firmware-2.bin" || fail "$shell: $name did not receive the image again"
done
echo "PASS: $shell"
