#!/usr/bin/env bash
# Builds the Windows x86-64 package dist/corvane-VERSION-win64.zip on Debian
# 12: corvane.exe, corvane-cli.exe, corvane-printer-sim.exe with the Qt and
# compiler DLLs they load, qt.conf, the licences and a README for Windows
# users; and from the same files the installer dist/corvane-VERSION-win64.msi
# (wixl, from Debian's msitools): per machine under Program Files\Corvane,
# Start-menu shortcuts for Corvane and its demo, silent with msiexec /qn. Qt for Windows is built once from Debian's own qtbase source with
# mingw-w64 (about half an hour on two cores) into a cache outside the tree,
# ${XDG_CACHE_HOME:-~/.cache}/corvane, and reused afterwards; only Debian
# packages are downloaded. scripts/test-win.sh then tests the package under
# wine.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/win-toolkit.sh"
cd "$CORVANE_ROOT"

corvane_install_packages cmake ninja-build make perl python3 dpkg-dev g++ \
    g++-mingw-w64-x86-64-posix mingw-w64-tools zip googletest \
    qttools5-dev-tools wixl

qt=$(corvane_win_qt_ensure)
echo "Qt for Windows: $qt"

BUILD=${CORVANE_BUILD_DIR:-build}
corvane_win_build "$qt" "$BUILD/win-qt"
zip="dist/corvane-$(corvane_win_version "$BUILD/win-qt")-win64.zip"
corvane_win_package "$qt" "$BUILD/win-qt" "$zip"
echo "Written: $zip ($(du -h "$zip" | cut -f1))"
msi="dist/corvane-$(corvane_win_msi_version "$BUILD/win-qt")-win64.msi"
corvane_win_msi "$BUILD/win-qt" "$msi"
echo "Written: $msi ($(du -h "$msi" | cut -f1))"
