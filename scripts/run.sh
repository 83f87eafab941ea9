#!/usr/bin/env bash
# Installs what is missing, builds Corvane and starts its window. Corvane
# searches the network for printers at start; run it in a private network
# namespace (CORVANE_PRIVATE_NET=1 or ../shared/tools/private-net) when this
# machine must not send broadcasts.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$CORVANE_ROOT"

corvane_install_packages "${CORVANE_PACKAGES[@]}" xvfb xauth
BUILD=${CORVANE_BUILD_DIR:-build}
corvane_build "$BUILD/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -- corvane

app=("$BUILD/plain/app/corvane" "$@")
if [ -x ../shared/tools/private-net ] && [ "${CORVANE_PRIVATE_NET:-}" != 1 ]; then
    app=(../shared/tools/private-net "${app[@]}")
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display: starting Corvane under Xvfb."
    exec xvfb-run -a "${app[@]}"
fi
exec "${app[@]}"
