#!/usr/bin/env bash
# demo-printers.sh SIMULATOR [SIMULATOR-OPTION...] -- COMMAND [ARG...]
# Runs COMMAND beside simulated printers, so Corvane can be tried without
# hardware: four network printers on UDP 127.0.0.1 ports 5100 to 5103, which
# answer a network search as Demo-1 to Demo-4, and two serial printers on
# pseudo-terminals. Each has its own memory of 4 MiB (room for fonts at the
# README's addresses, such as 0x1A0000), keeps what it receives in a folder
# of its own and logs every frame, and every refusal, beside it. All stop
# when COMMAND ends. run.sh --demo runs this inside the window's own network
# namespace, so the 127.0.0.1 the window talks to is the simulator's. There
# (CORVANE_PRIVATE_NET=1) it also makes a network of the namespace's own, a
# veth pair that leads nowhere else, and the network printers listen on it
# too: a search finds them.
set -euo pipefail

sim=$1
shift
sim_options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    sim_options+=("$1")
    shift
done
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "usage: demo-printers.sh SIMULATOR [OPTION...] -- COMMAND [ARG...]" >&2; exit 2; }

net_count=4
net_port=5100
net_name=Demo
serial_count=2
memory_size=$((4 << 20))
net_bind=127.0.0.1
search_network=
# Only inside a private namespace: the pair and the wider binding must never
# reach a real network.
if [ "${CORVANE_PRIVATE_NET:-}" = 1 ] && command -v ip >/dev/null 2>&1 &&
    ip link add cvDemo type veth peer name cvDemoPeer 2>/dev/null; then
    if ip addr add 10.81.0.1/24 dev cvDemo && ip link set cvDemo up && ip link set cvDemoPeer up; then
        net_bind=0.0.0.0
        search_network=10.81.0.1
    fi
fi

demo_package=$(cd "$(dirname "$0")/.." && pwd)/docs/demo-package/lp420.json
demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo.XXXXXX")
pids=()
stop_printers() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap stop_printers EXIT

# start_printers KIND COUNT SIMULATOR-OPTION...: one simulator playing COUNT
# printers; returns once it has said where every one of them listens, so the
# window never starts before they can answer.
start_printers() {
    local kind=$1 count=$2
    shift 2
    "$sim" --count "$count" --memory-size "$memory_size" --dump-dir "$demo_dir/$kind" --log "$demo_dir/$kind/log" \
        "$@" "${sim_options[@]}" >"$demo_dir/$kind.out" 2>"$demo_dir/$kind.err" &
    local pid=$!
    pids+=("$pid")
    local tenths=0 listening
    while :; do
        listening=$(grep -c '^listening ' "$demo_dir/$kind.out" 2>/dev/null || true)
        [ "${listening:-0}" -ge "$count" ] && return 0
        if ! kill -0 "$pid" 2>/dev/null || [ $tenths -ge 300 ]; then
            echo "The simulated $kind printers did not start:" >&2
            cat "$demo_dir/$kind.err" >&2
            return 1
        fi
        sleep 0.1
        tenths=$((tenths + 1))
    done
}

# where KIND K: what printer K's "listening" line names.
where() {
    sed -n "s/^listening //p" "$demo_dir/$1.out" | sed -n "$(($2 + 1))p"
}

# Two models: the first two network printers and the first serial one are
# LP-420s at V2.1.7, which the demo package (docs/demo-package) updates to
# V2.2.0; the others are LP-800s, which refuse it. A restart after an update
# takes three seconds, as a real printer's does.
models=(--id "LP-420 V2.1.7" --restart-ms 3000)
if ! start_printers net "$net_count" --udp "$net_bind:$net_port" --discovery --name "$net_name" "${models[@]}" \
    --id-of "2=LP-800 V1.9.2" --id-of "3=LP-800 V1.9.2"; then
    echo "(Are UDP ports $net_port to $((net_port + net_count - 1)) on 127.0.0.1, or 3289, taken?)" >&2
    exit 1
fi
start_printers serial "$serial_count" --pty "$demo_dir/ttyCorvane" --checksum "${models[@]}" --id-of "1=LP-800 V1.9.2"

echo "Simulated network printers: choose NET, type the address and the port, press Test."
for ((k = 0; k < net_count; k++)); do
    address=$(where net "$k")
    printf '  %s-%d  127.0.0.1 port %s  receives into %s\n' "$net_name" $((k + 1)) "${address##*:}" \
        "$demo_dir/net/$k"
done
if [ -n "$search_network" ]; then
    echo "  SEARCH finds them by these names at $search_network, on a network of this namespace's"
    echo "  own; the reply carries no port: Demo-1 is on 5100, type 5101 to 5103 for the others."
else
    echo "  A network search lists them by these names where it can reach this machine (not in"
    echo "  a namespace with only loopback); they answer at 127.0.0.1."
fi
echo "Simulated serial printers: choose COM and type the path, or use corvane-cli --com PATH."
for ((k = 0; k < serial_count; k++)); do
    printf '  %s  receives into %s\n' "$(where serial "$k")" "$demo_dir/serial/$k"
done
echo "Each keeps firmware-N.bin and memory.bin in its folder (4 MiB of memory), and its log"
echo "beside it (log.K: every frame, and why a write was refused). All stop when Corvane closes."
echo "Demo-1, Demo-2 and the first serial printer are LP-420s at V2.1.7, the others LP-800s at V1.9.2."
echo "The firmware package $demo_package takes the LP-420s to V2.2.0; the LP-800s refuse it."

"$@"
