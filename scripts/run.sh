#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts its window. Corvane
# searches the network for printers at start; run it in a private network
# namespace (CORVANE_PRIVATE_NET=1 or ../shared/tools/private-net) when this
# machine must not send broadcasts.
#   scripts/run.sh --demo   also starts simulated printers to try Corvane without
#                           hardware: four on UDP 127.0.0.1 ports 5100 to 5103 and
#                           two on pseudo-terminals (scripts/demo-printers.sh).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$CORVANE_ROOT"

corvane_install_packages "${CORVANE_PACKAGES[@]}" xvfb xauth
BUILD=${CORVANE_BUILD_DIR:-build}
demo=()
targets=(corvane)
if [ "${1:-}" = "--demo" ]; then
    shift
    demo=(scripts/demo-printers.sh "$BUILD/plain/tools/corvane-printer-sim" --)
    targets+=(corvane-printer-sim)
fi
corvane_build "$BUILD/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- "${targets[@]}"

app=("${demo[@]}" "$BUILD/plain/app/corvane" "$@")
if [ -x ../shared/tools/private-net ] && [ "${CORVANE_PRIVATE_NET:-}" != 1 ]; then
    app=(../shared/tools/private-net "${app[@]}")
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: starting Corvane under Xvfb."
    exec xvfb-run -a "${app[@]}"
fi
exec "${app[@]}"
