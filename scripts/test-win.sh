#!/usr/bin/env bash
# Cross-builds the Qt-free part of Corvane for 64-bit Windows with mingw-w64
# (the channels, host addresses, discovery core, port listings and their
# tests) and runs those tests under wine (ctest label "wine"), all inside
# one private network namespace with only loopback up. The wine prefix lives
# in the build directory. The tests alone, once built:
# ctest --test-dir build/win -L wine
#
# Then, when scripts/build-windows.sh has built Qt for Windows, the package
# itself: built and zipped as that script does, unpacked into a folder whose
# path has a space, and run in a fresh wine prefix by the native suite
# tests/wine (ctest label "winepackage"), under Xvfb for the windows
# platform; its MSI installed, upgraded and removed with msiexec in a prefix
# of its own. Without that toolkit it says SKIPPED.
# Called at the end of scripts/test.sh; runs alone as well.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/win-toolkit.sh"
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
status=0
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
    exit $status' sh "$prefix" "$WIN_BUILD" || status=1

if ! qt=$(corvane_win_qt_find); then
    echo "The Windows package: SKIPPED: run scripts/build-windows.sh first"
    exit $status
fi
# x11-utils and imagemagick: the screenshot of the window's title bar.
corvane_install_packages zip unzip xvfb xauth wixl icoutils fonts-wine x11-utils imagemagick
PACKAGE_BUILD=$(realpath -m "$BUILD/win-qt")
corvane_win_build "$qt" "$PACKAGE_BUILD"
corvane_win_package "$qt" "$PACKAGE_BUILD" "$PACKAGE_BUILD/corvane-win64.zip"
# The installer, and a newer one from the same files to upgrade to.
msi_version=$(corvane_win_msi_version "$PACKAGE_BUILD")
corvane_win_msi "$PACKAGE_BUILD" "$PACKAGE_BUILD/corvane-win64.msi" "$msi_version"
corvane_win_msi "$PACKAGE_BUILD" "$PACKAGE_BUILD/corvane-win64-newer.msi" "${msi_version%.*}.$((${msi_version##*.} + 1))"
# The package as a user unpacks it, plus the window's test program.
unpacked="$PACKAGE_BUILD/unpacked/Program Files"
rm -rf "$PACKAGE_BUILD/unpacked"
mkdir -p "$unpacked"
unzip -q "$PACKAGE_BUILD/corvane-win64.zip" -d "$unpacked"
stage=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d -name 'corvane-*-win64')
# Only the tests need QtTest and Qt's offscreen platform.
cp "$PACKAGE_BUILD/tests/win/tst_wine_window.exe" "$qt/bin/Qt5Test.dll" "$stage/"
cp "$qt/plugins/platforms/qoffscreen.dll" "$stage/platforms/"
corvane_build "$BUILD/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON \
    -- tst_wine_package corvane-cli corvane-printer-sim

package_prefix="$PACKAGE_BUILD/wineprefix"
artifacts="$PACKAGE_BUILD/artifacts"
rm -rf "$package_prefix" "$artifacts"
mkdir -p "$artifacts"
echo "== The Windows package under wine (fresh prefix $package_prefix)"
# The whole wine session sees the X display: the desktop process that
# wineboot starts serves every later window with the display it was given.
"${private_net[@]}" xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export CORVANE_WIN_STAGE="$2" CORVANE_ARTIFACT_DIR="$3"
    export CORVANE_WIN_MSI="$5/corvane-win64.msi" CORVANE_WIN_MSI_NEWER="$5/corvane-win64-newer.msi"
    wineserver -w
    wineboot --init >/dev/null 2>&1
    # Windows has Tahoma, the font behind "MS Shell Dlg 2"; a prefix without
    # it draws the window in whatever font fontconfig offers, whose lines may
    # be three times as high, and the 600-pixel form grows past 800.
    cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    wineboot >/dev/null 2>&1
    ctest --test-dir "$4" -L winepackage --output-on-failure
    status=$?
    wineserver -k 2>/dev/null
    wineserver -w
    exit $status' sh "$package_prefix" "$stage" "$artifacts" "$BUILD/plain" "$PACKAGE_BUILD" || status=1
echo "Screenshot of the window on the windows platform: $artifacts/corvane-windows.png"
echo "Screenshot of corvane.exe with the frame wine draws, its icon in the title bar: $artifacts/corvane-windows-title-bar.png"
exit $status
