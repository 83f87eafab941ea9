# Qt 5 for 64-bit Windows, cross-built once from Debian's own qtbase source
# with mingw-w64 and kept in a cache outside the tree. Sourced by
# build-windows.sh (which builds it when missing) and test-win.sh (which only
# looks for it).
# shellcheck shell=bash

CORVANE_WIN_QT_UPSTREAM=5.15.8
CORVANE_WIN_QT_SOURCE=qtbase-opensource-src
CORVANE_WIN_CACHE=${CORVANE_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvane}

# Only what Corvane uses: QtCore, QtGui, QtWidgets, QtTest and the windows and
# offscreen platforms, from Qt's bundled third-party code. Debian's tarball
# lacks the bundled sqlite and wintab, hence no SQL and no tablet events.
CORVANE_WIN_QT_OPTIONS=(
    -opensource -confirm-license
    -release -shared
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-pkg-config -no-openssl
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz
    -no-feature-network -no-feature-sql
    -no-sql-db2 -no-sql-ibase -no-sql-mysql -no-sql-oci -no-sql-odbc
    -no-sql-psql -no-sql-sqlite -no-sql-sqlite2 -no-sql-tds
    -no-feature-tabletevent
)

# The part of the cache folder's name that follows the configure options, so
# that other options never reuse a build made without them.
corvane_win_qt_options_key() {
    printf '%s\n' "${CORVANE_WIN_QT_OPTIONS[@]}" | sha256sum | cut -c1-10
}

# The cache folder of a toolkit from source VERSION with these options.
corvane_win_qt_folder() {
    local name
    name="qt-$1-win64-$(corvane_win_qt_options_key)"
    printf '%s/%s\n' "$CORVANE_WIN_CACHE" "${name//[^A-Za-z0-9._-]/_}"
}

# Prints the finished toolkit in the cache for these options from the
# highest source version, or fails. A folder counts only once its completion
# stamp is written, the last step of a build.
corvane_win_qt_find() {
    local key dir found=()
    key=$(corvane_win_qt_options_key)
    for dir in "$CORVANE_WIN_CACHE"/qt-"$CORVANE_WIN_QT_UPSTREAM"*-win64-"$key"; do
        [ -f "$dir/corvane-toolkit-complete" ] && found+=("$dir")
    done
    [ ${#found[@]} -gt 0 ] && printf '%s\n' "${found[@]}" | sort -V | tail -1
}

# The machine's Debian entry again as a source entry, so that apt-get source
# works on a fresh Debian 12, where only binary entries exist.
corvane_win_add_source_entry() {
    if apt-get source --print-uris -qq "$CORVANE_WIN_QT_SOURCE" >/dev/null 2>&1; then
        return 0
    fi
    local entry=/etc/apt/sources.list.d/corvane-debian-src.sources
    local main=/etc/apt/sources.list.d/debian.sources
    echo "Adding a source entry for apt: $entry"
    local stanza
    if [ -f "$main" ]; then
        stanza=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
                      /(^|\n)Types:[^\n]*deb([ \n]|$)/ && /(^|\n)Suites:[^\n]*bookworm([ \n]|$)/ {
                          sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print; exit }' "$main")
    elif [ -f /etc/apt/sources.list ]; then
        # deb [OPTIONS] URI SUITE COMPONENTS...
        stanza=$(awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                                   if ($(i + 1) == "bookworm") { $1 = "deb-src"; print; exit } }' /etc/apt/sources.list)
        entry=/etc/apt/sources.list.d/corvane-debian-src.list
    fi
    if [ -z "$stanza" ]; then
        echo "No Debian bookworm entry in /etc/apt to derive a source entry from." >&2
        exit 1
    fi
    # shellcheck disable=SC2016 # expanded by the inner shell
    corvane_as_root sh -c 'printf "%s\n" "$1" > "$2" && apt-get update -qq' sh "$stanza" "$entry"
}

# mingw's tools under the names Qt's win32-g++ spec builds from its prefix,
# with the compilers of the posix-threads flavour whatever the machine's
# alternatives say.
corvane_win_tool_prefix() {
    local dir=$1 tool
    mkdir -p "$dir"
    for tool in ar as dlltool ld nm objcopy objdump ranlib strip windres; do
        ln -sf "/usr/bin/x86_64-w64-mingw32-$tool" "$dir/x86_64-w64-mingw32-$tool"
    done
    ln -sf /usr/bin/x86_64-w64-mingw32-gcc-posix "$dir/x86_64-w64-mingw32-gcc"
    ln -sf /usr/bin/x86_64-w64-mingw32-g++-posix "$dir/x86_64-w64-mingw32-g++"
    printf '%s/x86_64-w64-mingw32-\n' "$dir"
}

# Fetches qtbase VERSION's source into WORK and builds and installs it into
# PREFIX, whose completion stamp is written last. Every step is checked here:
# this runs inside a command substitution, where set -e does not hold.
corvane_win_qt_build() {
    local version=$1 prefix=$2 work=$3 src cross
    # Whatever an interrupted build left is started again from nothing.
    rm -rf "$prefix" "$work" && mkdir -p "$work/src" "$work/build" || return 1
    (cd "$work/src" && apt-get source -qq "$CORVANE_WIN_QT_SOURCE=$version") || return 1
    src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$CORVANE_WIN_QT_SOURCE-*" | head -1)
    [ -n "$src" ] || return 1
    cross=$(corvane_win_tool_prefix "$work/tools") || return 1
    (cd "$work/build" &&
        "$src/configure" -prefix "$prefix" -xplatform win32-g++ \
            -device-option CROSS_COMPILE="$cross" "${CORVANE_WIN_QT_OPTIONS[@]}" &&
        make -j"$(nproc)" &&
        make install) || return 1
    # Qt's licences and Debian's record of the bundled third-party code's.
    mkdir -p "$prefix/licenses" &&
        cp "$src/LICENSE.LGPL3" "$src/LICENSE.GPL3" "$src/LICENSE.GPL2" "$prefix/licenses/" &&
        cp "$src/debian/copyright" "$prefix/licenses/qtbase-copyright.txt" || return 1
    {
        echo "source $CORVANE_WIN_QT_SOURCE $version"
        echo "options ${CORVANE_WIN_QT_OPTIONS[*]}"
        echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    } > "$prefix/corvane-toolkit-complete" || return 1
    rm -rf "$work"
}

# Prints the folder of the toolkit from the source version apt offers,
# building it first when the cache does not have it finished.
corvane_win_qt_ensure() {
    corvane_win_add_source_entry >&2 || exit 1
    local version
    version=$(apt-cache showsrc "$CORVANE_WIN_QT_SOURCE" | awk '/^Version:/ { print $2 }' | sort -V | tail -1)
    case $version in
        "$CORVANE_WIN_QT_UPSTREAM"*) ;;
        *) echo "apt offers $CORVANE_WIN_QT_SOURCE '$version', not $CORVANE_WIN_QT_UPSTREAM." >&2; exit 1 ;;
    esac
    local prefix
    prefix=$(corvane_win_qt_folder "$version")
    if [ -f "$prefix/corvane-toolkit-complete" ]; then
        printf '%s\n' "$prefix"
        return 0
    fi
    echo "Building Qt $version for Windows into $prefix (about half an hour on two cores)." >&2
    if ! corvane_win_qt_build "$version" "$prefix" "$CORVANE_WIN_CACHE/work-$(basename "$prefix")" >&2; then
        echo "Building Qt for Windows failed; its unfinished folder is never used and the next run starts it again." >&2
        exit 1
    fi
    printf '%s\n' "$prefix"
}

# Cross-builds Corvane against the toolkit QT into BUILD_DIR: the three
# programs and the window's test program for wine.
corvane_win_build() {
    local qt=$1 dir=$2
    corvane_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$CORVANE_ROOT/cmake/mingw-w64-x86_64.cmake" \
        -DCORVANE_WIN_QT_PREFIX="$qt" -DCMAKE_BUILD_TYPE=Release -DCORVANE_WERROR=ON \
        -DCORVANE_WITH_BENCH=OFF -- corvane corvane-cli corvane-printer-sim tst_wine_window
}

# The version the build gave the programs (the project's in CMakeLists.txt).
corvane_win_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt"
}

# Writes the package ZIP from the toolkit QT and the build BUILD_DIR: the
# programs, the DLLs they load, qt.conf, the licences and the README for
# Windows users, in one folder corvane-VERSION-win64.
corvane_win_package() {
    local qt=$1 dir=$2 zip=$3
    local name
    name="corvane-$(corvane_win_version "$dir")-win64"
    local staging="$dir/package"
    local top="$staging/$name"
    rm -rf "$staging"
    mkdir -p "$top/platforms" "$top/styles" "$top/licences"
    cp "$dir/app/corvane.exe" "$dir/tools/corvane-cli.exe" "$dir/tools/corvane-printer-sim.exe" "$top/"
    cp "$qt/bin/Qt5Core.dll" "$qt/bin/Qt5Gui.dll" "$qt/bin/Qt5Widgets.dll" "$top/"
    cp "$qt/plugins/platforms/qwindows.dll" "$top/platforms/"
    cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$top/styles/"
    local dll
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        cp "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")" "$top/"
    done
    find "$top" \( -name '*.exe' -o -name '*.dll' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
    # Plugins beside the programs, not under the path Qt was built for.
    printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\n' > "$top/qt.conf"
    cp "$qt/licenses/"* "$top/licences/"
    cp "$CORVANE_ROOT/resources/fonts/LICENSE-DejaVu.txt" "$top/licences/"
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$top/licences/gcc-runtime-copyright.txt"
    cp /usr/share/doc/mingw-w64-common/copyright "$top/licences/mingw-w64-copyright.txt"
    # Windows users open these in Notepad: carriage returns as well.
    sed 's/$/\r/' "$CORVANE_ROOT/resources/windows/README.txt" > "$top/README.txt"
    sed 's/$/\r/' "$CORVANE_ROOT/resources/windows/corvane-demo.cmd" > "$top/corvane-demo.cmd"
    zip=$(realpath -m "$zip")
    mkdir -p "$(dirname "$zip")"
    rm -f "$zip" "$zip.part"
    # Written aside and renamed: a ZIP at the final name is always whole.
    (cd "$staging" && zip -qr -X "$zip.part" "$name")
    mv "$zip.part" "$zip"
}

# The version an MSI carries for the build BUILD_DIR: the project's, as
# three numbers (Windows Installer compares the first three).
corvane_win_msi_version() {
    local version
    version=$(corvane_win_version "$1")
    while [ "$(tr -cd . <<<"$version" | wc -c)" -lt 2 ]; do
        version="$version.0"
    done
    printf '%s\n' "$version"
}

# Writes the installer MSI from the folder corvane_win_package staged in
# BUILD_DIR (the same files as the ZIP), with wixl from Debian's msitools;
# VERSION (a.b.c) defaults to the build's.
corvane_win_msi() {
    local dir=$1 msi=$2 version=${3:-}
    [ -n "$version" ] || version=$(corvane_win_msi_version "$dir")
    local name
    name="corvane-$(corvane_win_version "$dir")-win64"
    local work
    work=$(mktemp -d)
    # wixl takes sources by relative paths only.
    ln -s "$(realpath "$dir/package/$name")" "$work/files"
    cp "$CORVANE_ROOT/resources/icons/corvane.ico" "$CORVANE_ROOT/resources/windows/corvane.wxs" "$work/"
    (cd "$work" && find -L files -type f | LC_ALL=C sort) |
        wixl-heat --prefix files/ --directory-ref INSTALLDIR --component-group Files --var var.SourceDir --win64 \
            >"$work/files.wxs"
    msi=$(realpath -m "$msi")
    mkdir -p "$(dirname "$msi")"
    rm -f "$msi"
    (cd "$work" && wixl -a x64 -D Win64=yes -D Version="$version" -D SourceDir=files -D IconFile=corvane.ico \
        -o "$msi.part" corvane.wxs files.wxs) || { rm -rf "$work"; return 1; }
    mv "$msi.part" "$msi"
    rm -rf "$work"
}
