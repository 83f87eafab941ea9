#!/bin/sh
# fleet-update.sh PLAYBOOK TOOLS_DIR
# Runs the fleet playbook (docs/fleet/update-line.yml) as shipped against two
# sites that are both this machine (local connection), each with a targets
# file of simulated printers on loopback UDP: site-a's three printers all
# answer, site-b has one that answers and one that is silent. Then site-b runs
# alone, so that every site of the run fails, and must still get its table.
# Exits 77 (skipped) when ansible-playbook is not installed.
set -u
if ! command -v ansible-playbook >/dev/null 2>&1; then
    echo "SKIP: ansible-playbook not found (Debian package ansible-core)"
    exit 77
fi
playbook=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
tools=$(cd "$2" && pwd)
work=$(mktemp -d)
sims=
cleanup() {
    for pid in $sims; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Ansible reads no configuration and writes nothing outside $work.
mkdir -p "$work/home"
: >"$work/ansible.cfg"
export HOME="$work/home" ANSIBLE_CONFIG="$work/ansible.cfg" \
    ANSIBLE_LOCAL_TEMP="$work/ansible-local" ANSIBLE_REMOTE_TEMP="$work/ansible-remote" \
    ANSIBLE_STDOUT_CALLBACK=default ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
unset ANSIBLE_FORCE_COLOR ANSIBLE_INVENTORY

# startPrinter NAME [SIM OPTIONS...]: a simulated printer on a free loopback
# port, dumping into $work/dump-NAME; its port lands in $work/port-NAME.
startPrinter() {
    name=$1
    shift
    mkdir -p "$work/dump-$name"
    "$tools/corvane-printer-sim" --udp 127.0.0.1:0 --dump-dir "$work/dump-$name" "$@" \
        >"$work/sim-$name.out" 2>&1 &
    sims="$sims $!"
    tries=0
    until sed -n 's/^listening 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$work/sim-$name.out" >"$work/port-$name" &&
        [ -s "$work/port-$name" ]; do
        tries=$((tries + 1))
        [ $tries -le 300 ] || fail "simulated printer $name did not start: $(cat "$work/sim-$name.out")"
        sleep 0.1
    done
}
target() { echo "127.0.0.1:$(cat "$work/port-$1")"; }

for name in a1 a2 a3 b1; do startPrinter "$name"; done
startPrinter b2 --silent
{
    echo "# site-a's line"
    for name in a1 a2 a3; do echo "net $(target $name)"; done
} >"$work/site-a.txt"
for name in b1 b2; do echo "net $(target $name)"; done >"$work/site-b.txt"

head -c 70000 /dev/urandom >"$work/firmware.bin"
sha=$(sha256sum "$work/firmware.bin" | cut -d' ' -f1)

cat >"$work/inventory.yml" <<INVENTORY
sites:
  vars:
    ansible_connection: local
    ansible_python_interpreter: "{{ ansible_playbook_python }}"
    corvane_cli: $tools/corvane-cli
    corvane_image: $work/firmware.bin
    # A silent printer fails within seconds; an answering one is given
    # room for a busy machine.
    corvane_options: [--retries, "3", --reply-timeout, "1000"]
  hosts:
    site-a:
      corvane_targets: $work/site-a.txt
      corvane_work_dir: $work/site-a
    site-b:
      corvane_targets: $work/site-b.txt
      corvane_work_dir: $work/site-b
INVENTORY

# runPlaybook OUTPUT [ANSIBLE OPTIONS...]: the play's status must be 2, a
# site failed (1 would be a broken playbook, 4 an unreachable site).
runPlaybook() {
    out=$1
    shift
    (cd "$work" && ansible-playbook -i inventory.yml -e fleet_results="$work/results" "$@" "$playbook") \
        >"$out" 2>&1
    status=$?
    [ $status -eq 2 ] || { cat "$out" >&2; fail "ansible-playbook exited with $status, not 2 (a site failed)"; }
}

# failedTasks OUTPUT SITE: the tasks at which SITE failed, one a line.
failedTasks() {
    awk -v site="$2" '/^TASK \[/ { task = $0; sub(/^TASK \[/, "", task); sub(/\].*/, "", task) }
                      index($0, "fatal: [" site "]") == 1 { print task }' "$1"
}
# recapFailed OUTPUT SITE: SITE's failed= count in the play recap (with
# unreachable=0 in front of it).
recapFailed() {
    sed -n "s/^$2 *:.* unreachable=0 *failed=\([0-9]*\) .*/\1/p" "$1"
}
# tableHas OUTPUT REGEX: a row of the printed fleet table matches.
tableHas() {
    sed -n '/^TASK \[Show the fleet table\]/,/^TASK \[/p' "$1" |
        sed -n 's/^ *"\(.*\)",\{0,1\}$/\1/p' | grep -Eq "$2"
}

runPlaybook "$work/play-1.out"
out=$work/play-1.out
[ "$(recapFailed "$out" site-a)" = 0 ] || fail "site-a failed, all its printers answered: $(failedTasks "$out" site-a)"
[ "$(recapFailed "$out" site-b)" = 1 ] || { cat "$out" >&2; fail "site-b, with a silent printer, did not fail once"; }
[ "$(failedTasks "$out" site-b)" = "Fail the site when a printer did not succeed" ] ||
    fail "site-b failed at '$(failedTasks "$out" site-b)', not once its files were fetched"

# The fetched files: per site, its own printers only.
for site in site-a site-b; do
    for file in summary.jsonl operations.log; do
        [ -s "$work/results/$site/$file" ] || fail "$site's $file was not fetched"
    done
done
# summaryField FILE NAME: NAME's value in the summary object of FILE.
summaryField() {
    grep '"type":"summary"' "$1" | grep -o "\"$2\":[^,}]*" | cut -d: -f2
}
checkSummary() {
    file=$work/results/$1/summary.jsonl
    got="$(summaryField "$file" targets) $(summaryField "$file" succeeded) $(summaryField "$file" failed)"
    [ "$got" = "$2" ] || fail "$1's summary says targets, succeeded, failed = $got, not $2"
}
checkSummary site-a "3 3 0"
checkSummary site-b "2 1 1"
# logLine SITE PRINTER: the operation log's line of that printer.
logLine() { grep -F "\"target\":\"$(target "$2")\"" "$work/results/$1/operations.log"; }
for printer in a1 a2 a3 b1; do
    site=site-$(echo $printer | cut -c1)
    line=$(logLine "$site" "$printer") || fail "$site's operation log has no line for $printer"
    case $line in *'"result":"succeeded"'*"\"sha256\":\"$sha\""* | *"\"sha256\":\"$sha\""*'"result":"succeeded"'*) ;;
        *) fail "$site's log does not record $printer's update with the image's SHA-256: $line" ;;
    esac
done
logLine site-b b2 | grep -q '"result":"failed"' || fail "site-b's log does not record the silent printer's failure"
for printer in b1 b2; do
    ! logLine site-a "$printer" >/dev/null || fail "site-a's log holds site-b's printer $printer"
done

# The fleet table: one row per site with its counts, then the silent printer.
tableHas "$out" '^site-a +3 +3 +0 +0 +0 +[0-9]{2}:[0-9]{2}$' || { cat "$out" >&2; fail "no table row for site-a: 3 printers, 3 succeeded"; }
tableHas "$out" '^site-b +2 +1 +1 +0 +0 +[0-9]{2}:[0-9]{2}$' || { cat "$out" >&2; fail "no table row for site-b: 2 printers, 1 succeeded, 1 failed"; }
reason=$(grep '"type":"result"' "$work/results/site-b/summary.jsonl" | grep -F "$(target b2)" |
    sed -n 's/.*"reason":"\([^"]*\)".*/\1/p')
[ -n "$reason" ] || fail "site-b's fetched result for the silent printer has no reason"
tableHas "$out" "^site-b +$(target b2) +failed at exchange: $reason\$" ||
    { cat "$out" >&2; fail "the table does not list site-b's silent printer with its stage and reason"; }
for printer in a1 a2 a3 b1; do
    ! tableHas "$out" " $(target $printer) " || fail "the table lists $printer, which succeeded, among the failed"
done

for printer in a1 a2 a3 b1; do
    cmp -s "$work/firmware.bin" "$work/dump-$printer/firmware-1.bin" || fail "$printer did not receive the image"
done
[ ! -e "$work/dump-b2/firmware-1.bin" ] || fail "the silent printer wrote an image"

# Every site of this run fails: the table comes before the failures, or no
# task would be left to show it.
runPlaybook "$work/play-2.out" --limit site-b
out=$work/play-2.out
tableHas "$out" '^site-b +2 +1 +1 +0 +0 ' || { cat "$out" >&2; fail "no fleet table when every site of the run failed"; }
! tableHas "$out" '^site-a ' || fail "the table of a run limited to site-b shows site-a"
cmp -s "$work/firmware.bin" "$work/dump-b1/firmware-2.bin" || fail "site-b's second run did not update b1 again"
echo "PASS"
