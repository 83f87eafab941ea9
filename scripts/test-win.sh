#!/usr/bin/env bash
# Cross-builds the Qt-free part of Corvane for 64-bit Windows with mingw-w64
# (the channels, host addresses, discovery core, port listings and their
# tests) and runs those tests under wine64 (ctest label "wine"), all inside
# one private network namespace with only loopback up. The wine prefix lives
# in the build directory. Called at the end of scripts/test.sh; runs alone as
# well. The tests alone, once built: ctest --test-dir build/win -L wine
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$CORVANE_ROOT"

corvane_install_packages cmake ninja-build g++ googletest \
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 iproute2 util-linux

BUILD=${CORVANE_BUILD_DIR:-build}
WIN_BUILD="$BUILD/win"
# The simulated printer is a native Qt program: CORVANE_SIM_PROGRAM, or the
# one of test.sh's plain build, built here alone when this script runs by
# itself.
SIM=${CORVANE_SIM_PROGRAM:-"$CORVANE_ROOT/$BUILD/plain/tools/corvane-printer-sim"}
if [ ! -x "$SIM" ]; then
    corvane_install_packages "${CORVANE_PACKAGES[@]}"
    corvane_build "$BUILD/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON -- corvane-printer-sim
fi
corvane_build "$WIN_BUILD" -DCMAKE_TOOLCHAIN_FILE="$CORVANE_ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WITH_QT=OFF -DCORVANE_WITH_BENCH=OFF -DCORVANE_WERROR=ON \
    -DCORVANE_SIM_PROGRAM="$SIM"

# Wine makes its sockets in the wine server, so the server, the tests and the
# COM port's helper must all live in the one private namespace.
corvane_private_net
if [ ${#private_net[@]} -eq 0 ]; then
    echo "No private network namespace can be made here (needs root or CAP_SYS_ADMIN):"
    echo "the wine tests are skipped."
    exit 0
fi

prefix=$(cd "$WIN_BUILD" && pwd)/wineprefix
"${private_net[@]}" sh -c '
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # A server left from an earlier run lives in another namespace.
    wineserver -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Creating the wine prefix $WINEPREFIX"
        wineboot --init >/dev/null 2>&1
    fi
    ctest --test-dir "$2" -L wine --output-on-failure
    status=$?
    wineserver -w
    exit $status' sh "$prefix" "$WIN_BUILD"
