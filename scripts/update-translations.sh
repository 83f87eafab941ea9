#!/usr/bin/env bash
# Brings the Simplified Chinese catalogue's source up to date with the
# window's texts: a new text is added unfinished (translate it, for example in
# Qt Linguist, in the same change), a text that is gone is dropped. The build
# compiles the catalogue with lrelease and embeds it.
#   scripts/update-translations.sh [TS-FILE]   default resources/translations/zh_CN.ts
#   LUPDATE=path                               another lupdate (default: Qt 5's)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ts=${1:-$root/resources/translations/zh_CN.ts}
lupdate=${LUPDATE:-}
if [ -z "$lupdate" ]; then
    for candidate in /usr/lib/qt5/bin/lupdate "$(command -v lupdate-qt5 || true)" "$(command -v lupdate || true)"; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then lupdate=$candidate; break; fi
    done
fi
[ -n "$lupdate" ] || { echo "lupdate not found (Debian: qttools5-dev-tools)" >&2; exit 1; }
cd "$root"
# Every file whose texts the window shows: its own, the engine's messages and
# final lines, the line run's.
QT_SELECT=qt5 "$lupdate" -silent -no-obsolete -locations none -target-language zh_CN \
    app/*.cpp app/*.h app/*.ui proto/WorkObject.cpp proto/KvOperationOutcome.cpp line/*.cpp -ts "$ts"
