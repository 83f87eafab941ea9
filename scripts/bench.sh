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
#   CORVANE_BENCH_KEEP_LOGS=dir           also copies the run logs there (e.g.
#                                         docs/bench-logs, beside the report)
#
# A benchmark that is missing from the tree or fails to build is reported
# as not measured; the others still run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
cd "$CORVANE_ROOT"

# xvfb: the window's start-up is also measured on a real X server.
# strace: the engine's system calls per packet are counted with it.
corvane_install_packages "${CORVANE_PACKAGES[@]}" xvfb xauth strace

BUILD=${CORVANE_BENCH_BUILD_DIR:-build/bench}
REPORT=${CORVANE_BENCH_REPORT:-docs/performance.md}
JOBS=${CORVANE_JOBS:-$(nproc)}
LOGS=$BUILD/bench-logs
KEEP_LOGS=${CORVANE_BENCH_KEEP_LOGS:-}
mkdir -p "$LOGS"
TOOLS=$(cd "$BUILD" 2>/dev/null && pwd || echo "$BUILD")/tools

# ---- Build ----------------------------------------------------------------

TARGETS=(corvane-printer-sim corvane-cli bench_io_udp bench_proto bench_serial bench_window_start bench_cli_update
    bench_line bench_line_table bench_line_window bench_line_targets bench_apply)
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
    run serial 900 "$BUILD/bench/serial/bench_serial" 5 5
else
    not_run serial "not built"
fi
if built bench_cli_update && built corvane-cli && built corvane-printer-sim; then
    run cli_update 900 "$BUILD/bench/report/bench_cli_update" 16 16 64 5
else
    not_run cli_update "not built"
fi
if built bench_line && built corvane-cli && built corvane-printer-sim; then
    run line 1800 "$BUILD/bench/line/bench_line" 5 0.5
else
    not_run line "not built"
fi
if built bench_apply && built corvane-cli && built corvane-printer-sim; then
    run apply 900 "$BUILD/bench/line/bench_apply" 5 0.5
else
    not_run apply "not built"
fi
if built bench_line_table; then run line_table 120 "$BUILD/bench/line/bench_line_table" 5; else not_run line_table "not built"; fi
if built bench_line_targets; then
    run line_targets 300 "$BUILD/bench/line/bench_line_targets" 9
else
    not_run line_targets "not built"
fi
if ! built bench_line_window; then
    not_run line_window "not built"
elif [ ${#private_net[@]} -eq 0 ]; then
    not_run line_window "no private network namespace"
else
    run line_window 600 "$BUILD/bench/line/bench_line_window" 5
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

# Every benchmark prints "FIGURE key median min max counted/made" or
# "FAILED key made why" (bench/support/KvBenchFigures.h).
figline() { ran "$1" && grep -E "^(FIGURE|FAILED) $2 " "$LOGS/run-$1.txt" | head -1 || true; }
# med RUN KEY: the median, blank when the figure is missing or failed.
med() { figline "$1" "$2" | awk '$1 == "FIGURE" { print $3 }'; }
# shown VALUE LOW HIGH: VALUE with only the digits its spread supports (the
# last digit kept is the first digit of high - low; at least two
# significant digits, three when the runs agree exactly).
shown() {
    awk -v v="$1" -v lo="${2:-$1}" -v hi="${3:-$1}" '
        function fl(x) { return x < 0 && x != int(x) ? int(x) - 1 : int(x) }
        function mag(x) { return fl(log(x) / log(10)) }
        BEGIN {
            a = v < 0 ? -v : v
            if (a == 0) { print "0"; exit }
            range = hi - lo
            d = range > 0 ? -mag(range) : 2 - mag(a)
            if (d < 1 - mag(a)) d = 1 - mag(a)
            if (d <= 0) { step = 10 ^ (-d); printf "%d\n", int(v / step + 0.5) * step }
            else printf "%." d "f\n", v
        }'
}
# cell RUN KEY UNIT: "median UNIT (min–max)", with the quartiles first
# where ten or more runs were counted; "failed (why)" or blank.
cell() {
    local line unit=${3:-}
    line=$(figline "$1" "$2")
    [ -n "$line" ] || return 0
    set -- $line
    if [ "$1" = FAILED ]; then
        shift 3
        echo "failed ($*)"
        return
    fi
    local value low high runs=$6 q1=${7:-} q3=${8:-}
    value=$(shown "$3" "$4" "$5")
    low=$(shown "$4" "$4" "$5")
    high=$(shown "$5" "$4" "$5")
    local note="" quartiles=""
    [ "${runs%%/*}" = "${runs##*/}" ] || note=", ${runs%%/*} of ${runs##*/} runs"
    if [ -n "$q3" ] && [ "${runs%%/*}" -ge 10 ] && [ "$low" != "$high" ]; then
        quartiles="quartiles $(shown "$q1" "$4" "$5")–$(shown "$q3" "$4" "$5"), "
    fi
    if [ "$low" = "$high" ]; then
        echo "$value${unit:+ $unit}${note:+ (${note#, })}"
    else
        echo "$value${unit:+ $unit} ($quartiles$low–$high$note)"
    fi
}
# met VALUE OP LIMIT: "yes", "**no**" or blank.
met() {
    [ -n "$1" ] || return 0
    awk -v v="$1" -v l="$3" "BEGIN { print (v $2 l) ? \"yes\" : \"**no**\" }"
}
# goal RUN KEY OP LIMIT: met judged on the median. Where the quartiles are
# known, says when they straddle the limit; a missed goal says by how much
# (and when the runs span the limit), with the median in full.
goal() {
    local line
    line=$(figline "$1" "$2" | awk '$1 == "FIGURE" { print $3, $4, $5, ($7 == "" ? $3 : $7), ($8 == "" ? $3 : $8) }')
    [ -n "$line" ] || return 0
    set -- $line "$3" "$4"
    awk -v v="$1" -v lo="$2" -v hi="$3" -v q1="$4" -v q3="$5" -v l="$7" "BEGIN {
        straddle = ((q1 $6 l) != (q3 $6 l))
        if (v $6 l) {
            if (straddle) print \"yes (the quartiles straddle the goal)\"
            else print \"yes\"
            exit
        }
        by = l != 0 ? (v - l) / l * 100 : 0
        if (by < 0) by = -by
        note = ((lo $6 l) || (hi $6 l)) ? \"; the runs span the goal\" : \"\"
        printf \"**no** (median %.4g, %.1f %% off%s)\\n\", v, by, note
    }"
}
or_missing() { if [ -n "$1" ]; then echo "$1"; else echo "not measured"; fi; }
ROWS=()
row() { ROWS+=("| $1 | $(or_missing "$2") | ${3:-} | ${4:-} | $5 | ${6:-} |"); }

# UDP channel (bench_io_udp).
row "UDP round trip, write + receive on the caller (256 B, loopback)" "$(cell io_udp udp_callback_us µs)" \
    "raw sockets $(cell io_udp udp_raw_us µs)" "$(cell io_udp udp_callback_ratio)" "ratio ≤ 1.3" \
    "$(goal io_udp udp_callback_ratio '<=' 1.3)"
row "UDP channel open and idle" "$(cell io_udp udp_idle_cpu_percent '% of a core')" "" "" "< 1 % of a core" \
    "$(goal io_udp udp_idle_cpu_percent '<' 1)"
row "UDP close while a receive waits" "$(cell io_udp udp_close_receive_ms ms)" "" "" "(informative)" ""

# Protocol engine (bench_proto): the image transfer only, set-up apart.
for window in 1 4 16; do
    case $window in
    1) goal="ratio ≥ 0.90" limit=0.90 ;;
    16) goal="ratio ≥ 0.95" limit=0.95 ;;
    *) goal="(informative)" limit="" ;;
    esac
    row "Firmware update, window $window (1 MiB, UDP loopback, the transfer)" "$(cell proto "update_w${window}_engine_mb_per_s" MB/s)" \
        "one-thread loop $(cell proto "update_w${window}_raw_mb_per_s" MB/s); with a blocking recv $(cell proto "update_w${window}_blocking_mb_per_s" MB/s); with a receiver thread $(cell proto "update_w${window}_hop_mb_per_s" MB/s)" \
        "$(cell proto "update_w${window}_ratio"); to the blocking loop $(cell proto "update_w${window}_ratio_to_blocking"); to the receiver-thread loop $(cell proto "update_w${window}_ratio_to_hop")" \
        "$goal" "${limit:+$(goal proto "update_w${window}_ratio" '>=' "$limit")}"
done
for window in 16 1; do
    if [ "$window" = 16 ]; then limit=1.15; else limit=1.3; fi
    row "CPU per MiB, engine in process (window $window)" "$(cell proto "update_w${window}_engine_cpu_ms_per_mib" ms)" \
        "one-thread loop $(cell proto "update_w${window}_raw_cpu_ms_per_mib" ms); blocking $(cell proto "update_w${window}_blocking_cpu_ms_per_mib" ms); receiver thread $(cell proto "update_w${window}_hop_cpu_ms_per_mib" ms)" \
        "$(cell proto "update_w${window}_cpu_ratio"); to the blocking loop $(cell proto "update_w${window}_cpu_ratio_to_blocking")" \
        "ratio ≤ $limit" "$(goal proto "update_w${window}_cpu_ratio" '<=' "$limit")"
done
for window in 1 16; do
    row "Heap allocations per packet while the windows run, window $window" \
        "$(cell proto "update_w${window}_engine_window_allocations_per_packet")" "" \
        "over the whole transfer, progress steps included: $(cell proto "update_w${window}_engine_allocations_per_packet")" \
        "0" "$(goal proto "update_w${window}_engine_window_allocations_per_packet" '<=' 0)"
done
for window in 1 16; do
    if [ "$window" = 1 ]; then goal="≤ 4" limit=4; else goal="(informative)" limit=""; fi
    row "System calls per packet, window $window (every thread, strace)" \
        "$(cell proto "update_w${window}_engine_syscalls_per_packet")" \
        "one-thread loop $(cell proto "update_w${window}_raw_syscalls_per_packet"); blocking $(cell proto "update_w${window}_blocking_syscalls_per_packet"); receiver thread $(cell proto "update_w${window}_hop_syscalls_per_packet")" \
        "" "$goal" "${limit:+$(goal proto "update_w${window}_engine_syscalls_per_packet" '<=' "$limit")}"
done
for window in 1 16; do
    retried=$(med proto "update_w${window}_windows_retried")
    row "A window's round trip, window $window: median, 99th percentile, worst (per run)" \
        "$(cell proto "update_w${window}_window_p50_us" µs); $(cell proto "update_w${window}_window_p99_us" µs); $(cell proto "update_w${window}_window_max_us" µs)" \
        "" "p99 ÷ median $(cell proto "update_w${window}_window_p99_to_p50"); windows retried in a run $(cell proto "update_w${window}_windows_retried")" \
        "p99 ≤ 2 × median; no retry when nothing is lost" \
        "$(goal proto "update_w${window}_window_p99_to_p50" '<=' 2)${retried:+; retries: $(met "$retried" '==' 0)}"
done
row "Engine set-up around the transfer (file and its hash, open, start and finish requests, close)" \
    "$(cell proto update_w1_engine_setup_ms ms)" "" "" "(informative)" ""
for window in 1 16; do
    row "Context switches per packet, window $window" "$(cell proto "update_w${window}_engine_switches_per_packet")" \
        "one-thread loop $(cell proto "update_w${window}_raw_switches_per_packet"); blocking $(cell proto "update_w${window}_blocking_switches_per_packet"); receiver thread $(cell proto "update_w${window}_hop_switches_per_packet")" \
        "" "(informative)" ""
done
row "Progress signals in the busiest second of a long update (8 MiB, window 1)" \
    "$(cell proto progress_signals_busiest_second)" "" "" "≤ 20, first and last included" \
    "$(goal proto progress_signals_busiest_second '<=' 20)"
row "Waiting on a silent printer" "$(cell proto silent_wait_cpu_percent '% of a core')" "" "" "< 2 % of a core" \
    "$(goal proto silent_wait_cpu_percent '<' 2)"
for what in silent running; do
    worst=$(figline proto "cancel_${what}_ms" | awk '$1 == "FIGURE" { print $5 }')
    row "Cancel to finished signal, $what printer (worst in the max)" "$(cell proto "cancel_${what}_ms" ms)" "" "" \
        "< 100 ms" "$(met "$worst" '<' 100)"
done
row "Parse + queue one 12-byte acknowledgement" "$(cell proto receive_alone_ack_ns_per_frame ns)" \
    "" "" "≤ 200 ns" "$(goal proto receive_alone_ack_ns_per_frame '<=' 200)"
row "Receive path, 268-byte frames in calls of ≤ 1024 bytes" \
    "$(cell proto receive_alone_data_mb_per_s MB/s); $(cell proto receive_alone_data_ns_per_frame 'ns a frame')" "" "" \
    "≥ 1 GB/s" "$(goal proto receive_alone_data_mb_per_s '>=' 1000)"
row "Parser alone, byte by byte (checks on)" "$(cell proto parser_feed_ns_per_frame 'ns a frame')" "" "" \
    "(informative)" ""

# Serial channel (bench_serial).
for window in 1 16; do
    if [ "$window" = 16 ]; then goal="ratio ≥ 0.95 (frames cap it at 0.955)"; else goal="(informative)"; fi
    row "Serial update over a paced pty, window $window (64 KiB, 115200 baud)" \
        "$(cell serial "serial_w${window}_payload_bytes_per_s" B/s)" \
        "line limit 11520 B/s; raw loop on the same line $(cell serial "serial_w${window}_raw_line_share") of it$([ "$window" = 16 ] && echo "; the USB printer port's channel on it $(cell serial usb_w16_line_share)")" \
        "$(cell serial "serial_w${window}_line_share"); to the raw loop $(cell serial "serial_w${window}_ratio_to_raw")" "$goal" \
        "$([ "$window" = 16 ] && goal serial serial_w16_line_share '>=' 0.95)"
done
row "Serial port open and idle" "$(cell serial serial_idle_cpu_percent '% of a core')" "" "" "< 1 % of a core" \
    "$(goal serial serial_idle_cpu_percent '<' 1)"

# Window start-up (bench_window_start).
for platform in offscreen xvfb xvfb_nogl; do
    case $platform in
    offscreen) label="offscreen platform" ;;
    xvfb) label="Xvfb (xcb)" ;;
    xvfb_nogl) label="Xvfb, QT_XCB_GL_INTEGRATION=none" ;;
    esac
    run="window_$platform"
    row "Window start to first frame, $label" "$(cell "$run" window_start_ms ms)" \
        "bare QWidget $(cell "$run" window_start_bare_ms ms)" "" "< 500 ms" "$(goal "$run" window_start_ms '<' 500)"
    row "Window resident memory at first frame, $label" \
        "$(cell "$run" window_rss_mib MiB); own $(cell "$run" window_anon_mib MiB)" \
        "bare QWidget $(cell "$run" window_rss_bare_mib MiB)" "" "< 80 MB (76.3 MiB)" "$(goal "$run" window_rss_mib '<' 76.29)"
done

# Command line (bench_cli_update).
read_limit=$(awk 'BEGIN { printf "%.1f", 2 * 64 + 15 / 1.048576 }')
row "corvane-cli read of 64 MiB, hex dump to standard output: peak resident memory" \
    "$(cell cli_update cli_read_hwm_mib MiB)" "" "$(cell cli_update cli_read_hwm_per_read '× the read')" \
    "≤ 2 × the read + 15 MB ($read_limit MiB)" "$(goal cli_update cli_read_hwm_mib '<=' "$read_limit")"
row "corvane-cli peak resident memory, 16 MiB update (window 16)" "$(cell cli_update cli_update_hwm_mib MiB)" \
    "test without a file $(cell cli_update cli_test_hwm_mib MiB)" "$(cell cli_update cli_file_copies '× the file')" \
    "< 30 MB (28.6 MiB); file held once" "$(goal cli_update cli_update_hwm_mib '<' 28.61)"
row "CPU per MiB sent, corvane-cli update (window 16)" "$(cell cli_update cli_cpu_ms_per_mib ms)" "" "" \
    "(informative)" ""
row "corvane-cli update throughput, 16 MiB" "$(cell cli_update cli_update_mib_per_s MiB/s)" "" "" "(informative)" ""

# Line mode (bench_line, bench_line_table, bench_line_targets).
row "Line mode: 16 network printers at once against one alone (1 MiB, window 1, replies 0.5 ms late)" \
    "$(cell line line_net16_s s)" "one alone $(cell line line_net1_s s)" "$(cell line line_net16_ratio)" \
    "ratio ≤ 1.3" "$(goal line line_net16_ratio '<=' 1.3)"
row "Line mode: 64 network printers, --jobs 16, against one alone" "$(cell line line_net64_s s)" \
    "one alone $(cell line line_net1_s s)" "$(cell line line_net64_ratio)" "ratio ≤ 4.4" \
    "$(goal line line_net64_ratio '<=' 4.4)"
row "Line mode: 8 serial printers at once on paced pseudo-terminals (32 KiB, 115200 baud)" \
    "$(cell line line_serial8_s s)" "one alone $(cell line line_serial1_s s)" "$(cell line line_serial8_ratio)" \
    "ratio ≤ 1.1" "$(goal line line_serial8_ratio '<=' 1.1)"
row "Line mode: peak resident memory per further running printer" "$(cell line line_mib_per_target MiB)" "" "" \
    "≤ 4 MiB; image read once per run" "$(goal line line_mib_per_target '<=' 4)"
row "Line mode: threads per further running printer" "$(cell line line_threads_per_target)" "" "" "≤ 3" \
    "$(goal line line_threads_per_target '<=' 3)"
row "Line mode: the terminal's table of 64 rows, ten redraws a second" \
    "$(cell line_table line_table_core_percent '% of a core')" "one redraw $(cell line_table line_table_draw_us µs)" "" \
    "< 2 % of a core" "$(goal line_table line_table_core_percent '<' 2)"
row "Line mode: a targets file of 100,000 printers read and checked for one named twice" \
    "$(cell line_targets line_targets_100k_ms ms)" "" "" "< 1000 ms" \
    "$(goal line_targets line_targets_100k_ms '<' 1000)"

row "Firmware package: apply over 16 network printers against update of the same (1 MiB, window 1), the restart wait taken out" \
    "$(cell apply apply16_s s)" "update $(cell apply update16_s s); restart wait $(cell apply apply16_restart_wait_s s)" \
    "$(cell apply apply16_ratio)" "ratio < 1.05" "$(goal apply apply16_ratio '<' 1.05)"
row "Firmware package: apply --check over 64 network printers" "$(cell apply check64_s s)" "" "" "< 1 s" \
    "$(goal apply check64_s '<' 1)"

row "Line tab: Update all over 64 printers, how late the window's event loop answers (worst in the run)" \
    "$(cell line_window line_window_worst_late_ms ms)" "99th percentile $(cell line_window line_window_p99_late_ms ms)" \
    "" "≤ 100 ms" "$(goal line_window line_window_worst_late_ms '<=' 100)"

# ---- Write ----------------------------------------------------------------

cpu_model=$(sed -n -E 's/^model name\s*:\s*(.*)/\1/p' /proc/cpuinfo | head -1)
os_name=$( (. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME") || uname -s)
qt_version=$(pkg-config --modversion Qt5Core 2>/dev/null || echo unknown)
compiler=$(c++ --version 2>/dev/null | head -1)
revision=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git status --porcelain --untracked-files=no -- . ':!docs/performance.md' ':!docs/bench-logs' 2>/dev/null)" ]; then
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
    echo "## Where a goal meets a limit of the machine"
    echo
    echo "- Firmware update over UDP: the engine's worker receives the replies itself (poll, then"
    echo "  recvfrom), on every channel, so a reply wakes one thread, as in the one-thread loop; the loop"
    echo "  with a receiver thread shows what a hand-off from a read thread would cost. The loop with a blocking recv needs no poll at all (two system calls a packet"
    echo "  against three), which no channel that Cancel and close must wake at once can do; it is shown"
    echo "  as a second baseline."
    echo "- Heap allocations: none while the windows run. The few over the whole transfer come from the"
    echo "  progress steps' signals and texts (at most 20 a second), not from the packets."
    echo "- Serial at window 16: the one-thread loop over the same paced line reaches about the same share"
    echo "  of the line as the engine (see its ratio); the simulator paces in steps of a millisecond, and the"
    echo "  last acknowledgement of each window must come back before the next is sent (0.952)."
    echo "- Receive path with a worker waiting: the wake-up of the worker, one system call per window of"
    echo "  16 frames, costs more than parsing and queueing the 16 frames together; the rows without a"
    echo "  thread to wake show the parse and queue alone."
    echo "- Window memory on Xvfb: the xcb platform's OpenGL integration maps the GL libraries; without"
    echo "  it (QT_XCB_GL_INTEGRATION=none) the window stays well below the goal."
    echo
    echo "## How each figure is taken"
    echo
    echo "Every figure is the median of its runs (at least five, unless a row says fewer were counted) with"
    echo "the lowest and highest run in brackets, and only the digits that spread supports; where fifteen"
    echo "or more runs were made (the engine's figures), the quartiles come first in the brackets. A goal"
    echo "is met when the median meets it; the Met column says when the quartiles straddle it, and by"
    echo "how much a missed goal is missed. A ratio is taken"
    echo "within each run, the sides alternating which goes first, and its median is shown. A run that"
    echo "failed (a transfer that did not complete) is counted as made and never as a value; a figure"
    echo "whose every run failed reads \"failed\". The raw socket loop has no retries: a run of it that"
    echo "lost a datagram is made again, up to three times (the log says how often)."
    echo
    echo "- UDP channel (\`bench/io/bench_io_udp\`): 256-byte datagrams to an echo on loopback, five trials"
    echo "  of 5000, each reply received on the caller's thread; the baseline is the same exchange on raw"
    echo "  sockets in the same process. Idle: processor time of an open channel over 5 s. Close: from a"
    echo "  close to the end of the receive it wakes on another thread."
    echo "- Engine (\`bench/proto/bench_proto\`): firmware update of 1 MiB to \`corvane-printer-sim\` over"
    echo "  loopback through \`WorkController\`, 15 runs, beside three minimal socket loops exchanging the"
    echo "  same frames and acknowledgements: on one thread with poll before each recv, on one thread"
    echo "  with a blocking recv, and with the replies received on a thread of their own that wakes the"
    echo "  sender once a window is in. Only the transfer is timed on every side: from the first window's"
    echo "  leaving to the last window's answer (the engine's first and last progress steps, taken on its"
    echo "  worker thread); the engine's set-up around it (reading and hashing the file, opening the port,"
    echo "  the start and finish requests, closing) is its own row. The simulator runs on core 0 and the"
    echo "  benchmark with all its threads on the last core (taskset and sched_setaffinity, in the"
    echo "  benchmark only). MB is 10⁶ bytes. CPU and context switches are this process's (every thread),"
    echo "  from getrusage over the transfer. Allocations: a counting allocator replaces malloc and its"
    echo "  kin in the benchmark (operator new included), every thread, over the transfer and over the"
    echo "  windows alone. System calls: strace -f of a child making one 256 KiB transfer, counted between"
    echo "  two marks around it, three runs. Round trips: each window from its first send to its last"
    echo "  reply, retries included, through the engine's window observer; the median, 99th percentile"
    echo "  and worst of each run. Progress: the most progress signals the window receives in any one second of"
    echo "  an 8 MiB update at window 1 (over 4000 windows a second). Cancel: from the request to the"
    echo "  finished signal, port closed."
    echo "- Receive path (\`bench_proto\`): 16384 frames fed to the engine's receive entry in calls of at"
    echo "  most 1024 bytes, checks on, a window of 16 at a time, each window taken back on the same"
    echo "  thread as the collect loop takes it: parse, queue and take, as on the worker that receives."
    echo "- Serial (\`bench/serial/bench_serial\`): 64 KiB through \`corvane-cli --json\` to the simulator on a"
    echo "  pseudo-terminal with \`--pace\` at 115200 baud; timed from the progress step at 0 bytes to the"
    echo "  one at the whole, so only the image transfer counts. The line limit is 11520 bytes/s (10 bits"
    echo "  a byte); the baseline is a minimal loop on one thread sending the same frames over the same"
    echo "  paced line. A frame carries 256 of its 268 bytes as payload (0.955), and before each window the"
    echo "  last acknowledgement of the one before (12 bytes, 1.04 ms) must come back over the line, which"
    echo "  puts the ceiling at window 16 at 0.952. The USB printer port's channel is measured on the same"
    echo "  paced line (\`--usb\`, the device opened as a file), after each pair at window 16."
    echo "- Window (\`bench/report/bench_window_start\`): a child process does what \`main()\` does and"
    echo "  notes the time once its first paint has been flushed; measured from starting the process,"
    echo "  alternating with a bare QWidget as the toolkit's own baseline. \"Own\" memory is RssAnon."
    echo "- Command line (\`bench/report/bench_cli_update\`): \`corvane-cli --window 16 update\` of a 16 MiB"
    echo "  file and \`corvane-cli --window 16 read 0 64MiB\` with its hex dump on standard output (to"
    echo "  /dev/null), beside \`test\`, which reads no file; peak resident memory and processor time as the"
    echo "  kernel reports them for the finished child (ru_maxrss = VmHWM, user + system time)."
    echo "- Line mode (\`bench/line/bench_line\`): \`corvane-cli\` in line mode against simulated printers"
    echo "  (the 64 network ones are threads of one simulator process, the 8 serial ones a process"
    echo "  each), paired runs alternating one printer alone (\`--jobs 1\`, so it pays what a line run"
    echo "  pays) and all at once; ratios are the pairs' wall times. Every reply of the simulator leaves"
    echo "  0.5 ms late, a LAN's turnaround. Memory and threads: the"
    echo "  16-printer run's peak resident memory and most threads (sampled every 5 ms) above the"
    echo "  one-printer run's, per further printer. On a machine with two cores, 16 printers' simulators"
    echo "  and workers share those two cores with the program under test. The table (\`bench_line_table\`): processor"
    echo "  time of one redraw of 64 rows to /dev/null, times the ten redraws a second it allows itself."
    echo "  The Line tab (\`bench_line_window\`): the tab on the offscreen platform runs Update all (256 KiB,"
    echo "  window 16) over 64 printers of one simulator while a 10 ms timer records how late the event"
    echo "  loop comes back to it."
    echo
    echo "Runs: ${runs%; }."
    echo "Logs of this run: \`${KEEP_LOGS:-$LOGS}/\`."
} >"$REPORT"
if [ -n "$KEEP_LOGS" ]; then
    mkdir -p "$KEEP_LOGS"
    cp "$LOGS"/run-*.txt "$KEEP_LOGS"/
fi
echo "== Wrote $REPORT"
