#!/bin/sh
# translations-test.sh SOURCE_DIR LRELEASE
# Every text the window shows has its Simplified Chinese translation: the
# catalogue's source, brought up to date with the code as
# scripts/update-translations.sh does, compiles without an unfinished or an
# untranslated text. Fails when a new text was added without its translation.
set -u
source_dir=$1
lrelease=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_dir/resources/translations/zh_CN.ts" "$work/zh_CN.ts" || exit 1
"$source_dir/scripts/update-translations.sh" "$work/zh_CN.ts" || { echo "FAIL: lupdate did not run"; exit 1; }
out=$(QT_SELECT=qt5 "$lrelease" "$work/zh_CN.ts" -qm "$work/zh_CN.qm" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
echo "$out" | grep -q "Generated [1-9][0-9]* translation(s) ([0-9]* finished and 0 unfinished)" ||
    { echo "FAIL: texts without a finished translation (scripts/update-translations.sh, then translate them)"; exit 1; }
if echo "$out" | grep -q "untranslated"; then
    echo "FAIL: texts without a translation"
    exit 1
fi
if ! cmp -s "$work/zh_CN.ts" "$source_dir/resources/translations/zh_CN.ts"; then
    echo "FAIL: the catalogue's source is not up to date with the code; differences:"
    diff "$source_dir/resources/translations/zh_CN.ts" "$work/zh_CN.ts" | head -40
    exit 1
fi
echo PASS
