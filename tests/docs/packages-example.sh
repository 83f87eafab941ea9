#!/bin/sh
# packages-example.sh PACKAGES_MD TOOLS_DIR
# Runs docs/packages.md's worked example as printed there, in a folder of its
# own, and checks that it ends in the lines the page says: would write,
# verified after the restart, then unchanged.
set -u
page=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tools=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The first sh block after the section's heading, exactly as printed.
awk '/^## A worked example/ { section = 1 }
     section && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$page" >"$work/example.sh"
grep -q '^#!/bin/sh' "$work/example.sh" || fail "no example found in $page"

cd "$work" || exit 1
PATH="$tools:$PATH" sh example.sh >out.txt 2>err.txt || { cat out.txt err.txt; fail "the example failed"; }
for line in "Package Check: would write V2.2.0 over LP-420 V2.1.7" \
    "Package Verified: the printer restarted as LP-420 V2.2.0" \
    "Package Unchanged: LP-420 V2.2.0 already runs V2.2.0"; do
    grep -qxF "$line" err.txt || { cat err.txt; fail "no line \"$line\""; }
done
grep -q '^image: lp420-v2.2.0.bin sha256 [0-9a-f]\{64\}$' out.txt || { cat out.txt; fail "package check shows no hash"; }
echo "PASS"
