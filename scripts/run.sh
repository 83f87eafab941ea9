#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts its window. Corvane
# searches the network for printers at start.
#   scripts/run.sh --demo   also starts simulated printers to try Corvane without
#                           hardware: four on UDP 127.0.0.1 ports 5100 to 5103 and
#                           two on pseudo-terminals (scripts/demo-printers.sh).
#                           The demo runs in a private network namespace of its
#                           own, so its search broadcasts nowhere outside it; a
#                           network of that namespace's own lets SEARCH find the
#                           demo printers. It needs root or CAP_SYS_ADMIN for that,
#                           and says so when it cannot have one.
# Where ../shared/tools/private-net exists (a development machine that must not
# send broadcasts), the window without --demo runs inside it too
# (CORVANE_PRIVATE_NET_HELPER names another helper; empty: none).
# CORVANE_PRIVATE_NET=1 says this already runs inside a private network
# namespace: nothing more is wrapped around the window.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$CORVANE_ROOT"

corvane_install_packages "${CORVANE_PACKAGES[@]}"
no_display=false
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    no_display=true
    corvane_install_packages xvfb xauth
fi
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
if [ "${CORVANE_PRIVATE_NET:-}" != 1 ]; then
    if [ ${#demo[@]} -gt 0 ]; then
        corvane_private_net
        if [ ${#private_net[@]} -eq 0 ]; then
            echo "Cannot make a private network namespace here (needs root or CAP_SYS_ADMIN):" >&2
            echo "the demo runs in this machine's network, and its start-up search broadcasts." >&2
        fi
        app=("${private_net[@]}" "${app[@]}")
    else
        helper=${CORVANE_PRIVATE_NET_HELPER-../shared/tools/private-net}
        if [ -n "$helper" ] && [ -x "$helper" ]; then
            app=("$helper" "${app[@]}")
        fi
    fi
fi
if $no_display; then
    echo "No display: starting Corvane under Xvfb."
    exec xvfb-run -a "${app[@]}"
fi
exec "${app[@]}"
