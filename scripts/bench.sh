#!/usr/bin/env bash
# Builds Corvane in release mode in a build directory of its own, runs every
# benchmark (each inside a private network namespace: the window searches
# the network at start-up) and writes docs/performance.md, every figure
# beside its goal and the baseline measured in the same run.
#
#   scripts/bench.sh                      build in build/bench, write docs/performance.md
#   CORVANE_BENCH_BUILD_DIR=dir           another build directory
#   CORVANE_BENCH_REPORT=file             another report file
#   CORVANE_JOBS=n                        parallel build jobs (default: nproc)
#
# A benchmark that is missing from the tree or fails to build is reported
# as not measured; the others still run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$CORVANE_ROOT"

corvane_install_packages "${CORVANE_PACKAGES[@]}"

BUILD=${CORVANE_BENCH_BUILD_DIR:-build/bench}
REPORT=${CORVANE_BENCH_REPORT:-docs/performance.md}
JOBS=${CORVANE_JOBS:-$(nproc)}
LOGS=$BUILD/bench-logs
mkdir -p "$LOGS"
TOOLS=$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")/tools

# ---- Build ----------------------------------------------------------------

TARGETS=(corvane-printer-sim corvane-cli bench_io_udp bench_proto bench_serial bench_window_start bench_cli_update)
declare -A BUILT=()

echo "== Configuring $BUILD (Release)"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_WITH_TESTS=OFF \
    -DCORVANE_WITH_BENCH=ON >"$LOGS/configure.txt" 2>&1 || {
    cat "$LOGS/configure.txt" >&2
    exit 1
}
available_targets=$(ninja -C "$BUILD" -t targets all 2>/dev/null | sed -n 's/^\([^:]*\):.*/\1/p')
for target in "${TARGETS[@]}"; do
    if ! grep -qx "$target" <<<"$available_targets"; then
        echo "   $target: not in this tree"
        continue
    fi
    echo "== Building $target"
    if cmake --build "$BUILD" --parallel "$JOBS" --target "$target" >"$LOGS/build-$target.txt" 2>&1; then
        BUILT[$target]=1
    else
        echo "   $target failed to build (see $LOGS/build-$target.txt)"
    fi
done
built() { [ -n "${BUILT[$1]:-}" ]; }

# ---- Run ------------------------------------------------------------------

corvane_private_net
if [ ${#private_net[@]} -eq 0 ]; then
    echo "No private network namespace can be made here (needs root or CAP_SYS_ADMIN);" >&2
    echo "the window's start-up (it searches the network) is not measured." >&2
fi

# run NAME LIMIT COMMAND...: output in $LOGS/run-NAME.txt, its end in
# STATUS[NAME]. A benchmark that misses a goal of its own exits non-zero;
# its figures still count.
declare -A STATUS=()
run() {
    local name=$1 limit=$2 status=0
    shift 2
    echo "== Running $name"
    timeout "$limit" env CORVANE_TOOLS_DIR="$TOOLS" QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" \
        "${private_net[@]}" "$@" >"$LOGS/run-$name.txt" 2>&1 || status=$?
    case $status in
    0) STATUS[$name]="done" ;;
    124) STATUS[$name]="timed out after $limit s" ;;
    *) STATUS[$name]="exit status $status" ;;
    esac
    [ "$status" = 0 ] || echo "   $name: ${STATUS[$name]} (see $LOGS/run-$name.txt)"
}
not_run() { STATUS[$1]="not run: $2"; }

rm -f "$LOGS"/run-*.txt
# Other work on the machine moves the figures; the report says how busy it was.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
ran() { [ -s "$LOGS/run-$1.txt" ]; }

if built bench_io_udp; then run io_udp 300 "$BUILD/bench/io/bench_io_udp" 5000 5; else not_run io_udp "not built"; fi
if built bench_proto && built corvane-printer-sim; then
    run proto 600 "$BUILD/bench/proto/bench_proto"
else
    not_run proto "not built"
fi
if built bench_serial && built corvane-printer-sim && built corvane-cli; then
    run serial 600 "$BUILD/bench/serial/bench_serial" 5
else
    not_run serial "not built"
fi
if built bench_cli_update && built corvane-cli && built corvane-printer-sim; then
    run cli_update 600 "$BUILD/bench/report/bench_cli_update" 16 16
else
    not_run cli_update "not built"
fi
if ! built bench_window_start; then
    not_run window_offscreen "not built"
elif [ ${#private_net[@]} -eq 0 ]; then
    not_run window_offscreen "no private network namespace"
else
    QT_QPA_PLATFORM=offscreen run window_offscreen 300 "$BUILD/bench/report/bench_window_start" 9
    if command -v xvfb-run >/dev/null 2>&1; then
        xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24")
        QT_QPA_PLATFORM=xcb run window_xvfb 300 "${xvfb[@]}" "$BUILD/bench/report/bench_window_start" 9
        QT_QPA_PLATFORM=xcb run window_xvfb_nogl 300 "${xvfb[@]}" env QT_XCB_GL_INTEGRATION=none \
            "$BUILD/bench/report/bench_window_start" 9
    else
        not_run window_xvfb "xvfb-run is not installed"
    fi
fi

# ---- Report ---------------------------------------------------------------

# grab NAME SED-REGEX: the first captured group of the first matching line.
grab() {
    ran "$1" || return 0
    sed -n -E "s/$2/\\1/p" "$LOGS/run-$1.txt" | head -1
}
figure() { grab "$1" "^FIGURE $2 ([-0-9.]+).*"; }
# calc EXPRESSION a b: awk arithmetic on a and b, blank when either is
# missing or b is 0 (every expression divides by b).
calc() {
    [ -n "$2" ] && [ -n "$3" ] || return 0
    awk -v a="$2" -v b="$3" "BEGIN { if (b + 0 == 0) exit; printf \"%.2f\", $1 }"
}
larger() {
    [ -n "$1" ] && [ -n "$2" ] || return 0
    awk -v a="$1" -v b="$2" 'BEGIN { print (a + 0 > b + 0) ? a : b }'
}
# met VALUE OP LIMIT: "yes", "no" or blank.
met() {
    [ -n "$1" ] || return 0
    awk -v v="$1" -v l="$3" "BEGIN { print (v $2 l) ? \"yes\" : \"**no**\" }"
}
or_missing() { if [ -n "$1" ]; then echo "$1"; else echo "not measured"; fi; }
ROWS=()
row() { ROWS+=("| $1 | $(or_missing "$2") | ${3:-} | ${4:-} | $5 | ${6:-} |"); }

# UDP channel (bench_io_udp).
udp_raw=$(grab io_udp '^ *raw: sendto \+ recv on the caller +([0-9.]+) us.*')
udp_callback=$(grab io_udp '^ *channel: write, next write from the read callback +([0-9.]+) us.*')
udp_raw_thread=$(grab io_udp '^ *raw: receiver thread wakes the caller +([0-9.]+) us.*')
udp_wake=$(grab io_udp '^ *channel: write, read callback wakes the caller +([0-9.]+) us.*')
udp_idle=$(grab io_udp '^idle open channel over [0-9]+ s: +([0-9.]+) %.*')
udp_close=$(grab io_udp '^close while the read thread waits: +median ([0-9.]+) ms.*')
r=$(calc 'a / b' "$udp_callback" "$udp_raw")
row "UDP round trip, write + read callback (256 B, loopback)" "${udp_callback:+$udp_callback µs}" \
    "${udp_raw:+raw sockets $udp_raw µs}" "$r" "ratio ≤ 1.3" "$(met "$r" '<=' 1.3)"
r=$(calc 'a / b' "$udp_wake" "$udp_raw_thread")
row "UDP round trip, read callback wakes the caller" "${udp_wake:+$udp_wake µs}" \
    "${udp_raw_thread:+raw receiver thread $udp_raw_thread µs}" "$r" "(informative)" ""
row "UDP channel open and idle" "${udp_idle:+$udp_idle % of a core}" "" "" "< 1 % of a core" "$(met "$udp_idle" '<' 1)"
row "UDP close while the read thread waits (median)" "${udp_close:+$udp_close ms}" "" "" "(informative)" ""

# Protocol engine (bench_proto).
for window in 1 4 16; do
    line=$(grab proto "^ *window +$window: (engine .*)")
    engine=$(sed -n -E 's/^engine +([0-9.]+) MB\/s.*/\1/p' <<<"$line")
    raw=$(sed -n -E 's/.*raw loop +([0-9.]+) MB\/s.*/\1/p' <<<"$line")
    r=$(calc 'a / b' "$engine" "$raw")
    if [ "$window" = 16 ]; then
        row "Firmware update, window 16 (1 MiB, UDP loopback)" "${engine:+$engine MB/s}" "${raw:+raw socket loop $raw MB/s}" \
            "$r" "ratio ≥ 0.5" "$(met "$r" '>=' 0.5)"
        proto_engine_cpu=$(sed -n -E 's/^engine +[0-9.]+ MB\/s, ([0-9.]+) s CPU.*/\1/p' <<<"$line")
        proto_raw_cpu=$(sed -n -E 's/.*raw loop +[0-9.]+ MB\/s, ([0-9.]+) s CPU.*/\1/p' <<<"$line")
    else
        row "Firmware update, window $window" "${engine:+$engine MB/s}" "${raw:+raw socket loop $raw MB/s}" "$r" \
            "(informative)" ""
    fi
done
proto_mb=$(grab proto '^Firmware update of ([0-9.]+) MB.*')
silent=$(grab proto '^Waiting [0-9.]+ s on a silent printer: ([0-9.]+) %.*')
row "Waiting on a silent printer" "${silent:+$silent % of a core}" "" "" "< 2 % of a core" "$(met "$silent" '<' 2)"
cancel_silent=$(grab proto '^ *cancel\(\), silent printer +median +[0-9.]+ ms, max +([0-9.]+) ms.*')
cancel_running=$(grab proto '^ *cancel\(\), transfer running +median +[0-9.]+ ms, max +([0-9.]+) ms.*')
worst_cancel=$(larger "$cancel_silent" "$cancel_running")
row "Cancel to finished signal, worst of silent and running" "${worst_cancel:+$worst_cancel ms}" "" "" "< 100 ms" \
    "$(met "$worst_cancel" '<' 100)"
parser_feed=$(grab proto '.*KvProtoParser::feed ([0-9.]+) MB\/s.*')
parser_entry=$(grab proto '.*parseReceivedData with queueing ([0-9.]+) MB\/s.*')
row "Receive parser, byte by byte (checks on)" "${parser_feed:+$parser_feed MB/s}" "" "" "≥ 200 MB/s" \
    "$(met "$parser_feed" '>=' 200)"
row "Receive parser, engine entry with queueing" "${parser_entry:+$parser_entry MB/s}" "" "" "≥ 200 MB/s" \
    "$(met "$parser_entry" '>=' 200)"

# Serial channel (bench_serial).
for window in 1 8; do
    share=$(grab serial "^update 64 KiB at 115200 baud, window $window: .* ([0-9.]+) of the line limit.*")
    rate=$(grab serial "^update 64 KiB at 115200 baud, window $window: [0-9.]+ s, ([0-9.]+) payload bytes\/s.*")
    if [ "$window" = 8 ]; then
        row "Serial update over a paced pty, window 8 (64 KiB, 115200 baud)" "${rate:+$rate B/s}" \
            "line limit 11520 B/s" "$share" "ratio ≥ 0.9" "$(met "$share" '>=' 0.9)"
    else
        row "Serial update, window 1" "${rate:+$rate B/s}" "line limit 11520 B/s" "$share" "(informative)" ""
    fi
done
serial_idle=$(grab serial '^idle open serial port: ([0-9.]+)% of a core.*')
row "Serial port open and idle" "${serial_idle:+$serial_idle % of a core}" "" "" "< 1 % of a core" \
    "$(met "$serial_idle" '<' 1)"

# Window start-up (bench_window_start).
for platform in offscreen xvfb xvfb_nogl; do
    case $platform in
    offscreen) label="offscreen platform" ;;
    xvfb) label="Xvfb (xcb)" ;;
    xvfb_nogl) label="Xvfb, QT_XCB_GL_INTEGRATION=none" ;;
    esac
    ms=$(figure "window_$platform" window_start_ms)
    bare_ms=$(figure "window_$platform" window_start_bare_ms)
    rss=$(figure "window_$platform" window_rss_mib)
    bare_rss=$(figure "window_$platform" window_rss_bare_mib)
    own=$(figure "window_$platform" window_anon_mib)
    row "Window start to first frame, $label" "${ms:+$ms ms}" "${bare_ms:+bare QWidget $bare_ms ms}" \
        "$(calc 'a / b' "$ms" "$bare_ms")" "< 500 ms" "$(met "$ms" '<' 500)"
    row "Window resident memory at first frame, $label" "${rss:+$rss MiB (own $own MiB)}" \
        "${bare_rss:+bare QWidget $bare_rss MiB}" "$(calc 'a / b' "$rss" "$bare_rss")" "< 80 MB (76.3 MiB)" \
        "$(met "$rss" '<' 76.29)"
done

# Command line during a 16 MiB update (bench_cli_update).
cli_hwm=$(figure cli_update cli_update_hwm_mib)
cli_idle_hwm=$(figure cli_update cli_test_hwm_mib)
cli_copies=$(figure cli_update cli_file_copies)
cli_cpu=$(figure cli_update cli_cpu_ms_per_mib)
cli_rate=$(figure cli_update cli_update_mib_per_s)
row "corvane-cli peak resident memory, 16 MiB update (window 16)" "${cli_hwm:+$cli_hwm MiB}" \
    "${cli_idle_hwm:+test without a file $cli_idle_hwm MiB}" "${cli_copies:+$cli_copies × the file}" \
    "< 30 MB (28.6 MiB); file held once" "$(met "$cli_hwm" '<' 28.61)"
raw_cpu_per_mib=$(calc 'a / b * 1000 * 1.048576' "$proto_raw_cpu" "$proto_mb")
engine_cpu_per_mib=$(calc 'a / b * 1000 * 1.048576' "$proto_engine_cpu" "$proto_mb")
row "CPU per MiB transferred, corvane-cli update (window 16)" "${cli_cpu:+$cli_cpu ms}" \
    "${raw_cpu_per_mib:+raw socket loop $raw_cpu_per_mib ms}" "$(calc 'a / b' "$cli_cpu" "$raw_cpu_per_mib")" \
    "(no goal set)" ""
row "CPU per MiB transferred, engine in process (window 16)" "${engine_cpu_per_mib:+$engine_cpu_per_mib ms}" \
    "${raw_cpu_per_mib:+raw socket loop $raw_cpu_per_mib ms}" \
    "$(calc 'a / b' "$engine_cpu_per_mib" "$raw_cpu_per_mib")" "(no goal set)" ""
row "corvane-cli update throughput, 16 MiB" "${cli_rate:+$cli_rate MiB/s}" "" "" "(informative)" ""

# ---- Write ----------------------------------------------------------------

cpu_model=$(sed -n -E 's/^model name\s*:\s*(.*)/\1/p' /proc/cpuinfo | head -1)
os_name=$( (. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME") || uname -s)
qt_version=$(pkg-config --modversion Qt5Core 2>/dev/null || echo unknown)
compiler=$(c++ --version 2>/dev/null | head -1)
revision=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    revision="$revision with uncommitted changes in the tree"
fi

runs=""
for name in $(printf '%s\n' "${!STATUS[@]}" | sort); do
    runs+="$name ${STATUS[$name]}; "
done

mkdir -p "$(dirname "$REPORT")"
{
    echo "# Performance"
    echo
    echo "Written by \`scripts/bench.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'); every figure and its baseline"
    echo "come from the same run. Release build in \`$BUILD\`, each benchmark inside a private network"
    echo "namespace (loopback only). Ratios are measured ÷ baseline."
    echo
    echo "Machine: $(nproc) cores, ${cpu_model:-unknown CPU}, Linux $(uname -r), $os_name; Qt $qt_version;"
    echo "${compiler:-unknown compiler}; revision $revision. Load average (1, 5, 15 min) before the"
    echo "benchmarks: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg)."
    echo
    echo "| Figure | Measured | Baseline | Ratio | Goal | Met |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${ROWS[@]}"
    echo
    echo "## How each figure is taken"
    echo
    echo "- UDP channel (\`bench/io/bench_io_udp\`): 256-byte datagrams to an echo on loopback, median of five"
    echo "  trials; the baseline is the same exchange on raw sockets in the same process. Idle: processor"
    echo "  time of an open channel over 5 s."
    echo "- Engine (\`bench/proto/bench_proto\`): firmware update of 1 MiB to \`corvane-printer-sim\` over"
    echo "  loopback, beside a minimal socket loop exchanging the same frames and acknowledgements."
    echo "  MB here is 10⁶ bytes. Cancel: from the request to the finished signal, port closed."
    echo "- Serial (\`bench/serial/bench_serial\`): 64 KiB through \`corvane-cli\` to the simulator on a"
    echo "  pseudo-terminal with \`--pace\` at 115200 baud; the line limit is 11520 bytes/s (10 bits a byte)."
    echo "- Window (\`bench/report/bench_window_start\`): a child process does what \`main()\` does and"
    echo "  notes the time once its first paint has been flushed; measured from starting the process."
    echo "  Median of nine, alternating with a bare QWidget as the toolkit's own baseline. \"Own\" memory"
    echo "  is RssAnon, the part of the resident set that is not mapped files."
    echo "- Command line (\`bench/report/bench_cli_update\`): \`corvane-cli --window 16 update\` of a"
    echo "  16 MiB file to the simulator; peak resident memory and processor time as the kernel reports"
    echo "  them for the finished child (ru_maxrss = VmHWM, user + system time). The baseline is the"
    echo "  same program running \`test\`, which reads no file; (peak − baseline) ÷ 16 MiB is how many"
    echo "  copies of the file it holds. The raw loop's CPU per MiB comes from the engine benchmark."
    echo
    echo "Runs: ${runs%; }."
    echo "Logs of this run: \`$LOGS/\`."
} >"$REPORT"
echo "== Wrote $REPORT"
