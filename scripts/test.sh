#!/usr/bin/env bash
# Installs what is missing, builds Corvane and runs every test: once plainly,
# once under AddressSanitizer + UndefinedBehaviorSanitizer, and the channel
# tests once under ThreadSanitizer. Tests run inside a private network
# namespace, so nothing can leave this machine.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$CORVANE_ROOT"

corvane_install_packages "${CORVANE_PACKAGES[@]}"

BUILD=${CORVANE_BUILD_DIR:-build}
corvane_build "$BUILD/plain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON
# The sanitizer build uses clang so that it can also build the libFuzzer
# targets, which its ctest run exercises briefly (label "fuzz").
CXX=clang++ corvane_build "$BUILD/asan" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=address,undefined \
    -DCORVANE_FUZZ=ON -DCORVANE_WITH_BENCH=OFF
corvane_build "$BUILD/tsan" -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=thread -DCORVANE_WITH_BENCH=OFF

# Tests that may send beyond loopback run inside a private network namespace.
corvane_private_net

run_ctest() {
    local dir=$1
    shift
    if [ ${#private_net[@]} -gt 0 ]; then
        "${private_net[@]}" ctest --test-dir "$dir" --output-on-failure -j2 "$@"
    else
        ctest --test-dir "$dir" --output-on-failure -j2 -LE isolated "$@"
    fi
}

if [ ${#private_net[@]} -eq 0 ]; then
    echo "No private network namespace can be made here (needs root or CAP_SYS_ADMIN):"
    echo "the tests labelled 'isolated' (they may send beyond loopback) are skipped."
fi

status=0
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
run_ctest "$BUILD/asan" || status=1
echo "== ThreadSanitizer (channel tests)"
run_ctest "$BUILD/tsan" -L channel || status=1
echo "== Plain build"
run_ctest "$BUILD/plain" || status=1
echo "== Windows backends under wine"
scripts/test-win.sh || status=1
exit $status
