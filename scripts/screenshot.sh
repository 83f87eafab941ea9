#!/usr/bin/env bash
# Takes the README's picture of the Corvane window: builds Corvane and the
# printer simulator, starts both under Xvfb inside a private network
# namespace, picks NET, types 127.0.0.1, presses Test, reads 256 bytes, and
# saves the window as docs/images/corvane-window.png (or the path given).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$CORVANE_ROOT"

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

out=$(realpath -m "${1:-docs/images/corvane-window.png}")
mkdir -p "$(dirname "$out")"
corvane_install_packages "${CORVANE_PACKAGES[@]}" xvfb xauth xdotool imagemagick
BUILD=${CORVANE_BUILD_DIR:-build}
corvane_build "$BUILD/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- corvane corvane-printer-sim

# The flash the read shows: the start of the window's own icon, so the dump's
# character column has something to read.
run=(xvfb-run -a -s "-screen 0 800x700x24"
     scripts/demo-printers.sh "$BUILD/plain/tools/corvane-printer-sim" --memory resources/icons/corvane.svg
     -- scripts/screenshot.sh --inside "$BUILD/plain/app/corvane" "$out")
if [ -x ../shared/tools/private-net ] && [ "${CORVANE_PRIVATE_NET:-}" != 1 ]; then
    run=(../shared/tools/private-net "${run[@]}")
fi
"${run[@]}"
