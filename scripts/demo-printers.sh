#!/usr/bin/env bash
# demo-printers.sh SIMULATOR [SIMULATOR-OPTION...] -- COMMAND [ARG...]
# Runs COMMAND beside simulated printers, so Corvane can be tried without
# hardware: one on UDP 127.0.0.1:5100 and, when the simulator offers it, one
# on a pseudo-terminal. Both stop when COMMAND ends. run.sh --demo runs this
# inside the window's own network namespace, so the 127.0.0.1 the window
# talks to is the simulator's.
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

demo_dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-demo.XXXXXX")
pids=()
stop_printers() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap stop_printers EXIT

# The network printer: wait for its "listening" line, so the window never
# starts before the printer can answer.
coproc NET_PRINTER { exec "$sim" --udp 127.0.0.1:5100 --dump-dir "$demo_dir/net" "${sim_options[@]}"; }
pids+=("$NET_PRINTER_PID")
if ! read -r banner <&"${NET_PRINTER[0]}"; then
    echo "The simulated printer did not start (is UDP port 5100 on 127.0.0.1 taken?)." >&2
    exit 1
fi

serial_note="(this simulator has no --pty yet)"
# Bounded and quiet: only the usage text is looked at.
if timeout 5 "$sim" --help 2>/dev/null | grep -q -- '--pty'; then
    "$sim" --pty "$demo_dir/ttyCorvane" --checksum --dump-dir "$demo_dir/serial" "${sim_options[@]}" \
        >"$demo_dir/serial.log" 2>&1 &
    pids+=("$!")
    serial_note="$demo_dir/ttyCorvane (for corvane-cli --com)"
fi

cat <<TEXT
Simulated printer ${banner#listening }: choose NET, type 127.0.0.1 (port 5100), press Test.
  What it receives lands in $demo_dir/net (firmware-N.bin, memory.bin).
Simulated serial printer: $serial_note
Both stop when Corvane closes.
TEXT

"$@"
