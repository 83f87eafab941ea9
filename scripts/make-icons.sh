#!/usr/bin/env bash
# Renders the one icon design, resources/icons/corvane.svg, into the files
# that are committed beside it: corvane.ico (16 to 256 pixels, for the
# Windows programs, shortcuts and installer) and corvane-256.png (the
# window's title bar and the Linux launcher). Run it after changing the SVG.
# Needs Debian's librsvg2-bin and icoutils.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$CORVANE_ROOT/resources/icons"
corvane_install_packages librsvg2-bin icoutils
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pngs=()
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" corvane.svg -o "$work/$size.png"
    pngs+=("$work/$size.png")
done
# The large size stays PNG-compressed inside the .ico, as Windows expects.
icotool -c -o corvane.ico "${pngs[@]:0:6}" -r "$work/256.png"
cp "$work/256.png" corvane-256.png
echo "Written: resources/icons/corvane.ico, resources/icons/corvane-256.png"
