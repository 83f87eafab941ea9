#!/usr/bin/env bash
# Takes the README's picture of the Corvane window: builds Corvane and the
# printer simulator, starts both under Xvfb inside a private network
# namespace, picks NET, types 127.0.0.1, presses Test, reads 256 bytes, and
# saves the window as docs/images/corvane-window.png (or the path given).
#
# scripts/screenshot.sh --line [PATH] takes the Line tab's picture instead
# (docs/images/line-tab.png): four simulated printers on 127.0.0.1:5100 to
# 5103 and a port where none answers, listed in the window's settings file,
# and Update all run over them.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$CORVANE_ROOT"

# Second stage of --line, under Xvfb: the printers, then the window from a
# folder of its own, so that its settings file lists them.
if [ "${1:-}" = "--inside-line" ]; then
    app=$2
    sim=$3
    out=$4
    work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-line-shot.XXXXXX")
    pids=()
    trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
    ids=("LP-420 V2.1.7" "LP-420 V2.1.7" "LP-800 V1.9.2" "LP-420 V2.1.7")
    for i in 0 1 2 3; do
        "$sim" --udp "127.0.0.1:510$i" --id "${ids[$i]}" --dump-dir "$work/printer$i" >"$work/printer$i.log" 2>&1 &
        pids+=("$!")
    done
    head -c 65536 /dev/urandom >"$work/firmware.bin"
    cp "$app" "$work/corvane"
    {
        echo "[Program]"
        echo "FileName=$work/firmware.bin"
        echo "[Line]"
        echo "Count=5"
        echo "Identify=true"
        for i in 0 1 2 3 4; do
            echo "$i\\Kind=net"
            echo "$i\\Name=127.0.0.1:510$i"
            echo "$i\\Checked=true"
        done
    } >"$work/corvane.ini"
    sleep 1
    "$work/corvane" &
    pids+=("$!")
    window=$(xdotool search --sync --name '^Corvane$' | head -1)
    # The Line tab's title in the 600 x 600 form, then a taller window whose
    # extra height goes to the table; Update all sits three rows above the
    # bottom of the tab (the package buttons and the summary under it), 180
    # pixels above the window's.
    xdotool mousemove --window "$window" 239 212 click 1
    xdotool windowsize --sync "$window" 600 720
    sleep 1
    xdotool mousemove --window "$window" 225 476 click 1
    # The printer on 127.0.0.1:5104 never answers: its row fails after its
    # 20 attempts, about 25 seconds.
    sleep 32
    import -window "$window" "$out"
    echo "Saved $out"
    exit 0
fi

# Second stage, run by the first one under Xvfb beside the simulator.
if [ "${1:-}" = "--inside" ]; then
    app=$2
    out=$3
    "$app" &
    app_pid=$!
    trap 'kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true' EXIT
    window=$(xdotool search --sync --name '^Corvane$' | head -1)
    # The form is 600 x 600 with fixed rows: these points are the NET button,
    # the address field, Test, Read, and the dialog's Ok (Enter).
    xdotool mousemove --window "$window" 30 76 click 1
    xdotool mousemove --window "$window" 120 76 click 1 type --delay 20 127.0.0.1
    xdotool mousemove --window "$window" 300 244 click 1
    sleep 1
    xdotool mousemove --window "$window" 300 271 click 1
    sleep 1
    xdotool key Return
    sleep 1
    import -window "$window" "$out"
    echo "Saved $out"
    exit 0
fi

line=0
if [ "${1:-}" = "--line" ]; then
    line=1
    shift
fi
default_out=docs/images/corvane-window.png
[ "$line" = 1 ] && default_out=docs/images/line-tab.png
out=$(realpath -m "${1:-$default_out}")
mkdir -p "$(dirname "$out")"
corvane_install_packages "${CORVANE_PACKAGES[@]}" xvfb xauth xdotool imagemagick
BUILD=${CORVANE_BUILD_DIR:-build}
corvane_build "$BUILD/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- corvane corvane-printer-sim

if [ "$line" = 1 ]; then
    run=(xvfb-run -a -s "-screen 0 800x800x24"
         scripts/screenshot.sh --inside-line "$BUILD/plain/app/corvane" "$BUILD/plain/tools/corvane-printer-sim" "$out")
else
    # The flash the read shows: the start of the window's own icon, so the
    # dump's character column has something to read.
    run=(xvfb-run -a -s "-screen 0 800x700x24"
         scripts/demo-printers.sh "$BUILD/plain/tools/corvane-printer-sim" --memory resources/icons/corvane.svg
         -- scripts/screenshot.sh --inside "$BUILD/plain/app/corvane" "$out")
fi
if [ -x ../shared/tools/private-net ] && [ "${CORVANE_PRIVATE_NET:-}" != 1 ]; then
    run=(../shared/tools/private-net "${run[@]}")
fi
"${run[@]}"
