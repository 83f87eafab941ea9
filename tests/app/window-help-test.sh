#!/bin/sh
# window-help-test.sh CORVANE
# corvane --help and -h print the window's options and end with status 0
# without opening a window: no display is given, so a window would fail.
set -u
corvane=$1
for option in --help -h; do
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$corvane" "$option" 2>&1)
    status=$?
    [ $status -eq 0 ] || { echo "FAIL: corvane $option ended with $status: $out"; exit 1; }
    for expected in "Usage: corvane" "--version" "-platform NAME" "Language"; do
        echo "$out" | grep -q -e "$expected" || { echo "FAIL: corvane $option does not say $expected: $out"; exit 1; }
    done
done
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$corvane" --version 2>&1)
echo "$out" | grep -q "^corvane " || { echo "FAIL: corvane --version said: $out"; exit 1; }
echo PASS
