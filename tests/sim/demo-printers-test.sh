#!/bin/sh
# demo-printers-test.sh SOURCE_DIR TOOLS_DIR
# scripts/demo-printers.sh as run.sh --demo runs it: every printer it says
# it started answers where it says, an update lands in the folder it names
# for that printer, the demo package takes one model and is refused by the
# other, the README's font example lands at its addresses (and a
# font beyond the memory is refused in the printer's log), the network
# printers answer a search by their demo names, and all of them are gone once
# the command has ended. Runs in a
# network namespace of its own (the demo takes fixed ports, and the search
# needs a veth pair); exits 77 (skipped) where none can be made.
set -u
source_dir=$(cd "$1" && pwd)
tools=$(cd "$2" && pwd)

if [ "${DEMO_TEST_NAMESPACE:-}" != 1 ]; then
    if ! unshare --net -- true 2>/dev/null || ! command -v ip >/dev/null 2>&1; then
        echo "SKIP: no network namespace of our own (needs root, unshare and ip)"
        exit 77
    fi
    exec unshare --net -- env DEMO_TEST_NAMESPACE=1 sh "$0" "$source_dir" "$tools"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
ip link set lo up || fail "no loopback"
# A network beside loopback, so the search has somewhere to send.
ip link add cvD type veth peer name cvDp && ip addr add 10.81.0.1/24 dev cvD && ip link set cvD up &&
    ip link set cvDp up || fail "cannot make a veth pair"

# What runs beside the printers: it reads what the demo printed.
cat >"$work/try.sh" <<'SCRIPT'
set -u
cli=$1 out=$2 work=$3
said=$(cat "$out")
for port in 5100 5101 5102 5103; do
    echo "$said" | grep -q "127.0.0.1 port $port " || { echo "port $port not announced"; exit 1; }
    "$cli" --net "127.0.0.1:$port" test >/dev/null 2>&1 || { echo "nothing answers on port $port"; exit 1; }
done
ttys=$(echo "$said" | grep -o '/[^ ]*/ttyCorvane[0-9]*')
[ "$(echo "$ttys" | wc -l)" -eq 2 ] || { echo "two serial printers not announced: $ttys"; exit 1; }
for tty in $ttys; do
    "$cli" --com "$tty" test >/dev/null 2>&1 || { echo "nothing answers on $tty"; exit 1; }
done
echo "$ttys" >"$work/ttys"
head -c 3000 /dev/urandom >"$work/fw.bin"
"$cli" --net 127.0.0.1:5102 update "$work/fw.bin" >/dev/null 2>&1 || { echo "update to port 5102 failed"; exit 1; }
folder=$(echo "$said" | grep '^  Demo-3 ' | sed 's/.* receives into //')
cmp -s "$work/fw.bin" "$folder/firmware-1.bin" || { echo "Demo-3's image is not in $folder"; exit 1; }
folder=$(echo "$said" | grep '^  Demo-1 ' | sed 's/.* receives into //')
head -c 8000 /dev/urandom >"$work/(1A0000)GB2312.bin"
head -c 3000 /dev/urandom >"$work/(20000)ascii.bin"
(cd "$work" && "$cli" --net 127.0.0.1:5100 fonts "(1A0000)GB2312.bin" "(20000)ascii.bin") >/dev/null 2>&1 ||
    { echo "the README's font example failed"; exit 1; }
font_at() {  # font_at FILE ADDRESS: FILE's bytes are in memory.bin at ADDRESS
    tail -c +$(($2 + 1)) "$folder/memory.bin" 2>/dev/null | head -c "$(wc -c <"$1")" >"$work/at"
    cmp -s "$1" "$work/at"
}
tries=0
until font_at "$work/(1A0000)GB2312.bin" 0x1A0000 && font_at "$work/(20000)ascii.bin" 0x20000; do
    tries=$((tries + 1))
    [ $tries -lt 300 ] || { echo "the fonts are not at their addresses in $folder/memory.bin"; exit 1; }
    sleep 0.1
done
head -c 16 /dev/urandom >"$work/(400000)beyond.bin"
(cd "$work" && "$cli" --net 127.0.0.1:5100 --retries 1 --reply-timeout 200 fonts "(400000)beyond.bin") \
    >/dev/null 2>&1 && { echo "a font beyond the memory was acknowledged"; exit 1; }
grep -q "refused write of 16 bytes at 0x400000 outside memory (0x400000 bytes" "$(dirname "$folder")/log.0" ||
    { echo "the refusal is not in the log beside $folder"; exit 1; }
# The demo's package: Demo-2 is an LP-420 and takes it, Demo-4 an LP-800 and refuses it.
package=$(echo "$said" | sed -n 's/^The firmware package \(.*\) takes the LP-420s.*/\1/p')
[ -f "$package" ] || { echo "the demo names no package it has: $package"; exit 1; }
"$cli" --json --net 127.0.0.1:5101 --net 127.0.0.1:5103 apply "$package" >"$work/apply.json" 2>/dev/null
[ $? -eq 1 ] || { echo "applying the demo package to an LP-420 and an LP-800 did not exit 1"; exit 1; }
grep '"target":"127.0.0.1:5101"' "$work/apply.json" | grep '"type":"result"' | grep -q '"verified":true' ||
    { echo "Demo-2 was not verified at the package's version"; cat "$work/apply.json"; exit 1; }
grep '"target":"127.0.0.1:5103"' "$work/apply.json" | grep '"type":"result"' | grep -q '"stage":"model"' ||
    { echo "Demo-4 was not refused for its model"; cat "$work/apply.json"; exit 1; }
"$cli" search --timeout 1000 | cut -f 4 | sort >"$work/names"
exit 7
SCRIPT

TMPDIR=$work "$source_dir/scripts/demo-printers.sh" "$tools/corvane-printer-sim" \
    -- sh "$work/try.sh" "$tools/corvane-cli" "$work/demo.out" "$work" >"$work/demo.out" 2>"$work/demo.err"
status=$?
cat "$work/demo.out"
[ $status -eq 7 ] || { cat "$work/demo.err" >&2; fail "the demo ended with $status, not with its command's 7"; }
printf 'Demo-1\nDemo-2\nDemo-3\nDemo-4\n' | cmp -s - "$work/names" ||
    fail "the search heard $(tr '\n' ' ' <"$work/names")"
for tty in $(cat "$work/ttys"); do
    [ ! -e "$tty" ] || fail "$tty still there after the demo ended"
done
echo "PASS"
