# Shared by run.sh and test.sh: install what is missing, then configure and build.
# shellcheck shell=bash

CORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian 12 packages the build, the program and the tests need.
CORVANE_PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools qttools5-dev-tools
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    clang libclang-rt-14-dev
    fonts-dejavu-core fonts-wqy-zenhei desktop-file-utils
    socat iproute2 util-linux procps
    ansible-core
)

corvane_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local cmd=(apt-get install -y --no-install-recommends "${missing[@]}")
    if ! corvane_can_be_root; then
        echo "These packages are missing. Install them as root, then run this script again:" >&2
        echo "  apt-get update && ${cmd[*]}" >&2
        exit 1
    fi
    echo "Installing missing packages: ${missing[*]}"
    corvane_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        corvane_as_root env DEBIAN_FRONTEND=noninteractive "${cmd[@]}"
}

# True when this script can run commands as root: it is root, or passwordless
# sudo works.
corvane_can_be_root() {
    [ "$(id -u)" -eq 0 ] || { command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; }
}

# Runs a command as root: directly, through passwordless sudo, or not at all.
corvane_as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif corvane_can_be_root; then
        sudo "$@"
    else
        echo "This step needs root: $*" >&2
        exit 1
    fi
}

# corvane_build BUILD_DIR [extra cmake args...] [-- targets...]
corvane_build() {
    local dir=$1
    shift
    local cmake_args=() targets=()
    while [ $# -gt 0 ]; do
        if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
        cmake_args+=("$1")
        shift
    done
    cmake -S "$CORVANE_ROOT" -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
    else
        cmake --build "$dir" --parallel "$(nproc)"
    fi
}

# corvane_private_net: fills the array private_net with the command prefix
# that runs a command in a private network namespace with only loopback up
# (the shared helper when it is there, otherwise our own unshare step), with
# CORVANE_PRIVATE_NET=1 set inside; leaves it empty when none can be made
# here (needs root or CAP_SYS_ADMIN). CORVANE_PRIVATE_NET_HELPER names
# another helper; set empty, none is used (as where it is missing).
corvane_private_net() {
    private_net=()
    local helper=${CORVANE_PRIVATE_NET_HELPER-"$CORVANE_ROOT/../shared/tools/private-net"}
    if [ -n "$helper" ] && [ -x "$helper" ] && "$helper" true 2>/dev/null; then
        private_net=("$helper" env CORVANE_PRIVATE_NET=1)
    elif unshare --net -- sh -c 'ip link set lo up' 2>/dev/null; then
        private_net=(unshare --net -- sh -c 'ip link set lo up && CORVANE_PRIVATE_NET=1 exec "$@"' private-net)
    fi
}
