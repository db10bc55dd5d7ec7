#!/usr/bin/env bash
# Fault scenarios for failover groups of real installations (failover-host processes with
# libfailover.so): each scenario starts its installations, injects one fault, waits for the
# group to settle and checks the invariant: exactly one installation passes data.
#
#   tools/faults/faults.sh [options] [SCENARIO...]
#
# Options:
#   --build-dir DIR   build tree holding host/failover-host and src/plugin/libfailover.so
#                     (default /work/main/build-faults)
#   --host PATH       the failover-host binary (default DIR/host/failover-host)
#   --plugin PATH     the plug-in (default DIR/src/plugin/libfailover.so)
#   --results FILE    append one JSON line per scenario (or per random fault) to FILE
#   --random SECONDS  a randomised run: one group (a primary, two secondaries), faults drawn
#                     from the list one after the other for SECONDS, the invariant checked
#                     after each; combine with --seed N to repeat a run
#   --rate N          blocks per second of each installation's generator (default 50)
#   --keep            keep the temporary folder (logs, INI files) for a look afterwards
#   --verbose         print every sample of the rows counters
#   --list            list the scenarios and what each checks
#   -h, --help        this text
# Without SCENARIO arguments every scenario runs once.
#
# Which installation passes data is read as tests/e2e does: an installation passes when the
# "rows-out" counter of its "stats" control answer grows. The group has settled when exactly
# one installation (the expected one, where the scenario names it) has passed rows in five
# consecutive sampling windows of about 0.3 s while every other one passed none. Times of
# events come from the installations' own log lines (--mono-time, the monotonic clock every
# process shares), the fault's moment from the same clock. "dual_ms" is how long more than
# one installation was in the "Enabled" state after the fault (from the plug-ins' "Changing
# the interface state" lines); "gap_ms" how long none was.
#
# Installations run on 127.0.0.1, except in the scenario "partition" and the randomised run
# (when run as root): there the primary lives in one network namespace and the secondaries in
# another, joined by a veth pair with addresses from 192.0.2.0/24 that exist only inside the
# two namespaces. Nothing is sent to any other address.
#
# Every wait is bounded; the longest scenario ("partition") takes up to about 5 minutes.
# Every process, namespace and temporary file is removed at the end, also after a failure or
# Ctrl-C. Exit code: 0 when every invariant held, 1 when one failed, 2 for a usage or setup
# error, 130 after SIGINT or SIGTERM.
# Scenario functions run through "sc_$name" and traps; shellcheck cannot see those calls.
# shellcheck disable=SC2317
set -u
set -o pipefail

SELF_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PEER_TOOL=$SELF_DIR/fake_peer.py
BUILD_DIR=/work/main/build-faults
HOST=""
PLUGIN=""
RESULTS=""
RANDOM_SECS=0
SEED=""
RATE=50
KEEP=0
VERBOSE=0
SELECTED=()

ALL_SCENARIOS=(primary_killed pending_enable_killed active_secondary_killed primary_restarted
  flapping_watchdog silent_secondary port_in_use partition active_link_cut)
declare -A DESCR=(
  [primary_killed]="primary and one secondary; the primary gets SIGKILL. Checks: the secondary takes over (lost-connection switch) and alone passes data."
  [pending_enable_killed]="primary, secondaries of priority 1 and 2; the first is frozen (SIGSTOP), the primary's watchdog item stops, so \"enable\" goes to the frozen one and waits; it gets SIGKILL. Checks: the priority-2 secondary takes over without waiting for the 10 s command time-out, and alone passes data."
  [active_secondary_killed]="primary and one secondary; the secondary takes over, the primary's data recovers (the secondary keeps the role), then the active secondary gets SIGKILL. Checks: the primary takes the role back and alone passes data."
  [primary_restarted]="primary and one secondary; the primary is killed, the secondary takes over, the primary starts again. Checks: the primary tells the active secondary to stand down and alone passes data (reports how long both were active); then the primary's watchdog item stops and the secondary that stood down must take over again."
  [flapping_watchdog]="primary and one secondary; for 20 s the watchdog item of one of them, drawn at random, stops and comes back with durations around the 1 s time-out, then all data is healthy. Checks: the group settles on exactly one installation passing data."
  [silent_secondary]="primary, a fake secondary of priority 1 that connects and announces itself but never answers, a real secondary of priority 2; the primary's watchdog item stops. Checks: the primary stays active while \"enable\" to the silent one waits, gives it up after 10 s and the real secondary alone passes data."
  [port_in_use]="a listener that accepts and never answers holds the pair's port before the primary starts; a secondary connects to it. Checks: the primary, unable to listen, still alone passes data and retries; when the port is freed it listens within the 3 s retry, the secondary finds it, and the primary alone passes data."
  [active_link_cut]="primary, secondaries of priority 1 and 2; the first takes over, then its connection to the primary is destroyed (ss -K) while it keeps running. Checks: the primary hands over to the second one, and after the first has reconnected (still active) exactly one installation passes data."
  [partition]="primary and secondary in two network namespaces joined by a veth pair (192.0.2.1, 192.0.2.2); iptables DROP in the secondary's namespace cuts the link both ways, then it heals. Measures when each side notices through keep-alive; both may be active during the partition by design; checks that after healing exactly one (the primary) passes data."
)

usage() { sed -n '2,40p' "$0" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) BUILD_DIR=${2:?}; shift 2 ;;
    --host) HOST=${2:?}; shift 2 ;;
    --plugin) PLUGIN=${2:?}; shift 2 ;;
    --results) RESULTS=${2:?}; shift 2 ;;
    --random) RANDOM_SECS=${2:?}; shift 2 ;;
    --seed) SEED=${2:?}; shift 2 ;;
    --rate) RATE=${2:?}; shift 2 ;;
    --keep) KEEP=1; shift ;;
    --verbose) VERBOSE=1; shift ;;
    --list)
      for s in "${ALL_SCENARIOS[@]}"; do printf '%-24s %s\n' "$s" "${DESCR[$s]}" | fold -s -w 100; done
      exit 0 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "unknown option $1 (see --help)" >&2; exit 2 ;;
    *) [ -n "${DESCR[$1]+x}" ] || { echo "unknown scenario $1 (see --list)" >&2; exit 2; }
       SELECTED+=("$1"); shift ;;
  esac
done
case "$RANDOM_SECS" in ''|*[!0-9]*) echo "--random needs whole seconds" >&2; exit 2 ;; esac
case "$RATE" in ''|*[!0-9]*|0) echo "--rate needs a positive number" >&2; exit 2 ;; esac
[ -n "$HOST" ] || HOST=$BUILD_DIR/host/failover-host
[ -n "$PLUGIN" ] || PLUGIN=$BUILD_DIR/src/plugin/libfailover.so
[ -x "$HOST" ] || { echo "no $HOST (build the target failover-host, or give --host)" >&2; exit 2; }
[ -f "$PLUGIN" ] || { echo "no $PLUGIN (build the target failover, or give --plugin)" >&2; exit 2; }
command -v python3 >/dev/null || { echo "python3 is needed for the fake peers" >&2; exit 2; }
command -v perl >/dev/null || { echo "perl is needed for the monotonic clock" >&2; exit 2; }
if [ ${#SELECTED[@]} -eq 0 ] && [ "$RANDOM_SECS" -eq 0 ]; then SELECTED=("${ALL_SCENARIOS[@]}"); fi
[ -n "$SEED" ] && RANDOM=$SEED

CAN_NETNS=0
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && command -v iptables >/dev/null; then CAN_NETNS=1; fi

WORK=$(mktemp -d /tmp/fo_faults.XXXXXX) || exit 2
CMD=()
TAG=$$
NS_A="fofault${TAG}a"
NS_B="fofault${TAG}b"
VETH_A="fof${TAG}a"
VETH_B="fof${TAG}b"
NS_UP=0

# ----- installations -------------------------------------------------------------------------

declare -A INST_PID=() INST_RUN=() INST_ROLE=() INST_NS=() INST_LOG=() INST_FROZEN=()
declare -A INST_STARTED=() INST_ENDED=()
HELPER_PIDS=()
GROUP=()        # installation names of the running scenario, in start order
PORT=0
PRIMARY_IP=127.0.0.1
PEER_IP=127.0.0.1   # the address a primary shows for its secondaries
DIR=""              # the running scenario's folder

log() { printf '%s %s\n' "$(date +%T)" "$*"; }
vlog() { [ "$VERBOSE" -eq 1 ] && log "$@"; return 0; }

# The monotonic clock now, in seconds with microseconds (the clock of --mono-time).
mono_now() {
  perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e 'printf "%.6f\n", clock_gettime(CLOCK_MONOTONIC)'
}
# Sends signal $2 to pid $1 and prints the monotonic time taken right before it.
signal_at() {
  perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e \
    '$t = clock_gettime(CLOCK_MONOTONIC); kill $ARGV[1], $ARGV[0]; printf "%.6f\n", $t' "$1" "$2"
}
now_ms() { local t=${EPOCHREALTIME/./}; echo $((t / 1000)); }
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "") print ""; else printf "%.0f", (b - a) * 1000 }'; }

# Sets CMD to the command $2... run in namespace $1 ("" = this one). Started as a simple
# command in the background, its $! is the process itself (ip netns exec and env exec it).
ns_cmd() {
  local ns=$1; shift
  if [ -n "$ns" ]; then CMD=(ip netns exec "$ns" "$@"); else CMD=("$@"); fi
}

write_ini() {  # name role priority [lost-connection switch: True|False]
  local p="[{$1}Failover"
  cat >"$DIR/$1.ini" <<EOF
$p.Common]
Name=$1
Role=$2
Priority=$3
Primary IP=$PRIMARY_IP
IP port=$PORT
Mode=0
Generate event=False
Manual pause=False
Lost connection switch=${4:-True}

$p.Items]
OPC format=False
Enabled=True
Items=ITEM1%0D%0AITEM2%0D%0A
Filter=True
Log to SQL=False

$p.Items.No data]
Enabled=True
Timeout=1

$p.Items.Bad data]
Enabled=False
Timeout=1

$p.Items.Const data]
Enabled=False

$p.SQL]
Enabled=False

$p.Log]
Enabled=False
EOF
}

ctl() {  # name command...
  "$HOST" ctl --timeout 2000 "$DIR/$1.sock" "${@:2}" 2>/dev/null
}

# Adds an installation to the scenario: name role priority [namespace] [switch True|False].
add_inst() {
  local k
  INST_ROLE[$1]=$2; INST_NS[$1]=${4:-}; INST_RUN[$1]=0; INST_PID[$1]=""
  INST_FROZEN[$1]=0
  for k in "${!INST_ENDED[@]}"; do [[ $k == "$1".* ]] && unset "INST_ENDED[$k]"; done
  GROUP+=("$1")
  write_ini "$1" "$2" "$3" "${5:-True}"
}

# Starts installation $1 (again) with a fresh log and waits until its control socket answers.
start_inst() {
  local name=$1 run pid deadline
  run=$((INST_RUN[$name] + 1)); INST_RUN[$name]=$run
  INST_LOG[$name]=$DIR/$name.$run.log
  rm -f "$DIR/$name.sock"
  INST_STARTED[$name.$run]=$(mono_now)
  ns_cmd "${INST_NS[$name]}" env -u FAILOVER_PLUGIN FAILOVER_APPDATA_DIR="$DIR" \
    "$HOST" --mono-time --color never --plugin "$PLUGIN" --control "$DIR/$name.sock" \
    --config "$name" --ini "$DIR/$name.ini" --source "generator:rate=$RATE"
  "${CMD[@]}" >"${INST_LOG[$name]}" 2>&1 </dev/null &
  pid=$!
  INST_PID[$name]=$pid; INST_FROZEN[$name]=0
  deadline=$((SECONDS + 15))
  while [ $SECONDS -le $deadline ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
      log "  $name ended at its start:"; tail -n 20 "${INST_LOG[$name]}" | sed 's/^/    /'
      INST_PID[$name]=""; return 1
    fi
    ctl "$name" stats >/dev/null && { vlog "  started $name (pid $pid)"; return 0; }
    sleep 0.05
  done
  log "  $name does not answer on its control socket"; return 1
}

running() { [ -n "${INST_PID[$1]}" ]; }

# SIGKILL for installation $1; prints nothing, records the moment in KILLED_AT.
kill_inst() {
  local name=$1 pid=${INST_PID[$1]}
  [ -n "$pid" ] || return 0
  KILLED_AT=$(signal_at "$pid" KILL)
  wait "$pid" 2>/dev/null
  INST_ENDED[$name.${INST_RUN[$name]}]=$KILLED_AT
  INST_PID[$name]=""; INST_FROZEN[$name]=0
}

freeze_inst() { kill -STOP "${INST_PID[$1]}"; INST_FROZEN[$1]=1; }

# Starts a helper (fake peer) in namespace $1 and waits for its "ready"; its pid goes to
# HELPER_PID and HELPER_PIDS.
start_helper() {
  local ns=$1 out=$DIR/helper.$RANDOM.out deadline
  shift
  ns_cmd "$ns" python3 "$PEER_TOOL" "$@"
  "${CMD[@]}" >"$out" 2>&1 </dev/null &
  HELPER_PID=$!
  HELPER_PIDS+=("$HELPER_PID")
  deadline=$((SECONDS + 5))
  while [ $SECONDS -le $deadline ]; do
    grep -q '^ready' "$out" 2>/dev/null && return 0
    kill -0 "$HELPER_PID" 2>/dev/null || break
    sleep 0.05
  done
  log "  helper $* did not start: $(cat "$out")"; return 1
}

stop_helper() { kill -KILL "$1" 2>/dev/null; wait "$1" 2>/dev/null; }

# The current run of installation $1 has printed a line holding the fixed text $2 at or after
# monotonic time $3 (default: any time); prints that line's time.
line_time() {
  grep -F -- "$2" "${INST_LOG[$1]}" 2>/dev/null | awk -v t="${3:-0}" '$1 + 0 >= t + 0 { print $1; exit }'
}
# Waits up to $4 seconds for such a line; prints its time, or nothing.
wait_line() {
  local deadline=$((SECONDS + $4)) t
  while [ $SECONDS -le "$deadline" ]; do
    t=$(line_time "$1" "$2" "$3")
    [ -n "$t" ] && { echo "$t"; return 0; }
    sleep 0.05
  done
  return 1
}

rows_out() {  # name -> rows-out, or -1 when it is not running or does not answer
  local name=$1 n
  if ! running "$name" || [ "${INST_FROZEN[$name]}" -eq 1 ]; then echo -1; return; fi
  n=$(ctl "$name" stats | awk '$1 == "rows-out" { print $2 }')
  echo "${n:--1}"
}

state_of() { ctl "$1" state "$1" | awk -v n="$1" '$1 == n { $1 = ""; sub(/^ /, ""); print }'; }

# ----- the invariant -------------------------------------------------------------------------

STABLE_WINDOWS=5
PASSING=""
SETTLE_MS=""
SAMPLED_DUAL_MS=0
SAMPLED_GAP_MS=0

# Polls the rows-out counters of the group until exactly one installation (named $1, or any
# when $1 is empty) passes rows in STABLE_WINDOWS consecutive windows; gives up after $2
# seconds. $3: the fault's moment (epoch ms) from which SETTLE_MS counts. Sets PASSING,
# SETTLE_MS, SAMPLED_DUAL_MS and SAMPLED_GAP_MS. Returns 1 when it did not settle or an
# installation died by itself.
settle() {
  local expect=$1 limit_ms=$(($2 * 1000)) origin=$3 start t prev_t stable=0 since=0 n cur
  local -A prev=() now=()
  local passing=() pass_text
  SAMPLED_DUAL_MS=0; SAMPLED_GAP_MS=0; PASSING=""; SETTLE_MS=""
  start=$(now_ms)
  for n in "${GROUP[@]}"; do prev[$n]=$(rows_out "$n"); done
  prev_t=$(now_ms)
  while :; do
    sleep 0.25
    check_alive || return 1
    for n in "${GROUP[@]}"; do now[$n]=$(rows_out "$n"); done
    t=$(now_ms)
    passing=()
    for n in "${GROUP[@]}"; do
      cur=${now[$n]}
      if [ "$cur" -ge 0 ] && [ "${prev[$n]}" -ge 0 ] && [ "$cur" -gt "${prev[$n]}" ]; then passing+=("$n"); fi
    done
    pass_text=${passing[*]:-none}
    vlog "    passing: $pass_text"
    if [ ${#passing[@]} -gt 1 ]; then SAMPLED_DUAL_MS=$((SAMPLED_DUAL_MS + t - prev_t)); fi
    if [ ${#passing[@]} -eq 0 ]; then SAMPLED_GAP_MS=$((SAMPLED_GAP_MS + t - prev_t)); fi
    if [ ${#passing[@]} -eq 1 ] && { [ -z "$expect" ] || [ "${passing[0]}" = "$expect" ]; }; then
      [ $stable -eq 0 ] && since=$prev_t
      stable=$((stable + 1))
      if [ $stable -ge $STABLE_WINDOWS ]; then
        PASSING=${passing[0]}; SETTLE_MS=$((since - origin)); return 0
      fi
    else
      stable=0
    fi
    if [ $((t - start)) -gt "$limit_ms" ]; then
      PASSING=$pass_text
      FAIL_TEXT="not settled within $2 s: passing: $pass_text (expected ${expect:-exactly one})"
      return 1
    fi
    for n in "${GROUP[@]}"; do prev[$n]=${now[$n]}; done
    prev_t=$t
  done
}

# Fails when an installation that should run has ended by itself.
check_alive() {
  local n
  for n in "${GROUP[@]}"; do
    if running "$n" && ! kill -0 "${INST_PID[$n]}" 2>/dev/null; then
      FAIL_TEXT="$n (pid ${INST_PID[$n]}) ended by itself"; return 1
    fi
  done
  return 0
}

# How long after monotonic time $1 (up to now) more than one installation, or none, was in
# the "Enabled" state, from the plug-ins' log lines; sets DUAL_MS and GAP_MS. A primary is
# enabled from its plug-in's load, a secondary disabled; a killed run ends at its kill.
overlap_since() {
  local from=$1 end n run f events=$DIR/events.txt
  end=$(mono_now)
  : >"$events"
  for n in "${GROUP[@]}"; do
    for run in $(seq 1 "${INST_RUN[$n]}"); do
      f=$DIR/$n.$run.log
      [ -f "$f" ] || continue
      awk -v who="$n.$run" -v role="${INST_ROLE[$n]}" -v start="${INST_STARTED[$n.$run]}" \
          -v stop="${INST_ENDED[$n.$run]:-$end}" '
        BEGIN { print start, who, 0 }
        /HOST  loaded \(config/ && !loaded { loaded = 1; print $1, who, (role == 0 ? 1 : 0) }
        /Changing the interface state to "Enabled"/ { print $1, who, 1 }
        /Changing the interface state to "Disabled"/ { print $1, who, 0 }
        END { print stop, who, 0 }' "$f" >>"$events"
    done
  done
  read -r DUAL_MS GAP_MS < <(sort -g -k1,1 "$events" | awk -v from="$from" -v end="$end" '
    function account(t,   n, k, a, b) {
      n = 0; for (k in on) n += on[k]
      a = (last > from ? last : from); b = (t < end ? t : end)
      if (b > a) { if (n > 1) dual += b - a; if (n == 0) gap += b - a }
      last = t
    }
    { account($1); on[$2] = $3 }
    END { account(end); printf "%.0f %.0f\n", dual * 1000, gap * 1000 }')
}

# ----- scenario frame ------------------------------------------------------------------------

declare -A MEAS=()
FAIL_TEXT=""
FAILURES=0
RESULT_ROWS=()

meas() { MEAS[$1]=$2; }

# Kills every process of the scenario and removes its namespaces.
teardown() {
  kill_all
  ns_down
}

# Kills every installation and helper process of the scenario.
kill_all() {
  local n pid
  for n in "${GROUP[@]}"; do
    pid=${INST_PID[$n]:-}
    [ -n "$pid" ] || continue
    kill -CONT "$pid" 2>/dev/null; kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
    INST_PID[$n]=""
  done
  for pid in "${HELPER_PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  HELPER_PIDS=()
}

ns_up() {
  ip netns add "$NS_A" && NS_UP=1 && ip netns add "$NS_B" &&
    ip link add "$VETH_A" netns "$NS_A" type veth peer name "$VETH_B" netns "$NS_B" &&
    ip -n "$NS_A" addr add 192.0.2.1/24 dev "$VETH_A" &&
    ip -n "$NS_B" addr add 192.0.2.2/24 dev "$VETH_B" &&
    ip -n "$NS_A" link set lo up && ip -n "$NS_B" link set lo up &&
    ip -n "$NS_A" link set "$VETH_A" up && ip -n "$NS_B" link set "$VETH_B" up || return 1
  PRIMARY_IP=192.0.2.1; PEER_IP=192.0.2.2
  # the link comes up asynchronously
  local i
  for i in $(seq 1 50); do
    ip netns exec "$NS_B" python3 "$PEER_TOOL" reach 192.0.2.1 9 2>/dev/null && return 0
    sleep 0.1
  done
  log "  the veth pair does not carry traffic"; return 1
}

ns_down() {
  [ "$NS_UP" -eq 1 ] || return 0
  ip netns del "$NS_A" 2>/dev/null; ip netns del "$NS_B" 2>/dev/null
  NS_UP=0; PRIMARY_IP=127.0.0.1; PEER_IP=127.0.0.1
}

# The partition: every packet from or to the primary's address dropped in the secondaries'
# namespace, both directions.
partition_on() {
  ip netns exec "$NS_B" iptables -w -I INPUT -s 192.0.2.1 -j DROP &&
    ip netns exec "$NS_B" iptables -w -I OUTPUT -d 192.0.2.1 -j DROP
}
partition_off() {
  ip netns exec "$NS_B" iptables -w -D INPUT -s 192.0.2.1 -j DROP
  ip netns exec "$NS_B" iptables -w -D OUTPUT -d 192.0.2.1 -j DROP
}

# Fresh folder, port and group for a scenario.
new_group() {
  DIR=$WORK/$1.$((++SCENARIO_SEQ))
  mkdir -p "$DIR"
  GROUP=(); MEAS=(); FAIL_TEXT=""
  PORT=$(python3 "$PEER_TOOL" freeport) || return 1
}
SCENARIO_SEQ=0

# Starts a primary "prim" and the given secondaries (name:priority[:noswitch] ...; noswitch:
# "Lost connection switch" off) in the namespaces NS_PRIM / NS_SEC (empty: this one), and
# waits until the primary has registered each.
start_group() {
  local s name prio switch fields
  add_inst prim 0 1 "${NS_PRIM:-}"
  start_inst prim || { FAIL_TEXT="prim did not start"; return 1; }
  for s in "$@"; do
    IFS=: read -r -a fields <<<"$s"
    name=${fields[0]}; prio=${fields[1]}; switch=True
    [ "${fields[2]:-}" = noswitch ] && switch=False
    add_inst "$name" 1 "$prio" "${NS_SEC:-}" "$switch"
    start_inst "$name" || { FAIL_TEXT="$name did not start"; return 1; }
    wait_line prim "Connected [$name ($PEER_IP)]" 0 10 >/dev/null ||
      { FAIL_TEXT="$name did not reach the primary"; return 1; }
  done
}

json_escape() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g' | tr '\n\t' '  '; }

# Records one outcome: scenario, result (pass/fail), seconds taken, detail.
record() {
  local name=$1 result=$2 secs=$3 detail=$4 k json kv=""
  for k in $(printf '%s\n' "${!MEAS[@]}" | sort); do
    kv+="$k=${MEAS[$k]} "
    json+=",\"$k\":$(jq_num "${MEAS[$k]}")"
  done
  RESULT_ROWS+=("$(printf '%-26s %-4s %6ss  %s' "$name" "$result" "$secs" "$kv")")
  if [ -n "$RESULTS" ]; then
    printf '{"scenario":"%s","result":"%s","date":"%s","commit":"%s","seconds":%s%s,"detail":"%s"}\n' \
      "$name" "$result" "$(date -u +%FT%TZ)" "$COMMIT" "$secs" "${json:-}" "$(json_escape "$detail")" >>"$RESULTS"
  fi
}
jq_num() { case "$1" in ''|*[!0-9.-]*) printf '"%s"' "$1" ;; *) printf '%s' "$1" ;; esac; }

print_tails() {
  local n
  for n in "${GROUP[@]}"; do
    [ -n "${INST_LOG[$n]:-}" ] || continue
    log "  last lines of $n (${INST_LOG[$n]##*/}):"
    tail -n 25 "${INST_LOG[$n]}" | sed 's/^/    /'
  done
}

run_scenario() {
  local name=$1 t0=$SECONDS rc
  log "=== $name: ${DESCR[$name]}"
  if [ "$name" = partition ] && [ "$CAN_NETNS" -eq 0 ]; then
    log "  skipped: needs root, ip and iptables"; record "$name" skip 0 "needs root"; return 0
  fi
  new_group "$name" || { record "$name" fail 0 "setup failed"; FAILURES=$((FAILURES + 1)); return; }
  "sc_$name"; rc=$?
  if [ $rc -eq 0 ]; then
    log "--- $name: PASS ($((SECONDS - t0)) s)"
    record "$name" pass $((SECONDS - t0)) ""
  else
    log "--- $name: FAIL: $FAIL_TEXT"
    print_tails
    record "$name" fail $((SECONDS - t0)) "$FAIL_TEXT"
    FAILURES=$((FAILURES + 1))
  fi
  teardown
}

# Settles on $1 after fault time (mono $2, epoch ms $3) within $4 s, and records the times.
expect_single() {
  local who=$1 mono=$2 epoch=$3 limit=$4
  if ! settle "$who" "$limit" "$epoch"; then return 1; fi
  overlap_since "$mono"
  meas settle_ms "$SETTLE_MS"; meas dual_ms "$DUAL_MS"; meas gap_ms "$GAP_MS"
  log "  settled: only $PASSING passes data, $SETTLE_MS ms after the fault (both enabled ${DUAL_MS} ms, none ${GAP_MS} ms)"
}

# ----- scenarios -----------------------------------------------------------------------------

sc_primary_killed() {
  local e t
  start_group sec:1 || return 1
  settle prim 10 "$(now_ms)" || return 1
  e=$(now_ms); kill_inst prim; log "  prim killed"
  t=$(wait_line sec 'state to "Enabled"' "$KILLED_AT" 10) || { FAIL_TEXT="sec never enabled"; return 1; }
  meas disconnect_seen_ms "$(ms_between "$KILLED_AT" "$(line_time sec 'Disconnected. Error code' "$KILLED_AT")")"
  meas enabled_ms "$(ms_between "$KILLED_AT" "$t")"
  log "  sec enabled ${MEAS[enabled_ms]} ms after the kill"
  expect_single sec "$KILLED_AT" "$e" 10
}

sc_pending_enable_killed() {
  local m e t
  start_group sec:1 sec2:2 || return 1
  settle prim 10 "$(now_ms)" || return 1
  freeze_inst sec; log "  sec frozen (SIGSTOP)"
  m=$(mono_now)
  ctl prim source 1 stop ITEM1 >/dev/null
  t=$(wait_line prim 'Sending data: enable' "$m" 10) || { FAIL_TEXT="no enable sent"; return 1; }
  [ -z "$(line_time prim "Confirmation received [sec ($PEER_IP)] [enable]" "$m")" ] ||
    { FAIL_TEXT="the frozen secondary confirmed"; return 1; }
  sleep 1
  e=$(now_ms); kill_inst sec
  log "  sec killed $(ms_between "$t" "$KILLED_AT") ms after \"enable\" was sent to it"
  t=$(wait_line sec2 'state to "Enabled"' "$KILLED_AT" 20) || { FAIL_TEXT="sec2 never enabled"; return 1; }
  meas enabled_ms "$(ms_between "$KILLED_AT" "$t")"
  meas disconnect_seen_ms "$(ms_between "$KILLED_AT" "$(line_time prim 'Client disconnecting' "$KILLED_AT")")"
  log "  sec2 enabled ${MEAS[enabled_ms]} ms after the kill"
  if [ -n "$(line_time prim 'Command timeout: enable' "$m")" ]; then
    FAIL_TEXT="the primary waited for the command time-out of the killed secondary"; return 1
  fi
  expect_single sec2 "$KILLED_AT" "$e" 10
}

sc_active_secondary_killed() {
  local m e t
  start_group sec:1 || return 1
  settle prim 10 "$(now_ms)" || return 1
  m=$(mono_now)
  ctl prim source 1 stop ITEM1 >/dev/null
  wait_line sec 'state to "Enabled"' "$m" 10 >/dev/null || { FAIL_TEXT="sec never enabled"; return 1; }
  settle sec 10 "$(now_ms)" || return 1
  ctl prim source 1 normal ITEM1 >/dev/null
  sleep 2
  settle sec 10 "$(now_ms)" || { FAIL_TEXT="healthy active secondary lost the role: $FAIL_TEXT"; return 1; }
  log "  sec active, prim healthy and standing by"
  e=$(now_ms); kill_inst sec; log "  sec killed"
  t=$(wait_line prim 'state to "Enabled"' "$KILLED_AT" 10) || { FAIL_TEXT="prim never enabled"; return 1; }
  meas enabled_ms "$(ms_between "$KILLED_AT" "$t")"
  meas disconnect_seen_ms "$(ms_between "$KILLED_AT" "$(line_time prim 'Client disconnecting' "$KILLED_AT")")"
  log "  prim enabled ${MEAS[enabled_ms]} ms after the kill"
  expect_single prim "$KILLED_AT" "$e" 10
}

sc_primary_restarted() {
  local m e t
  start_group sec:1 || return 1
  settle prim 10 "$(now_ms)" || return 1
  kill_inst prim
  wait_line sec 'state to "Enabled"' "$KILLED_AT" 10 >/dev/null || { FAIL_TEXT="sec never enabled"; return 1; }
  settle sec 10 "$(now_ms)" || return 1
  log "  prim killed, sec active; starting prim again"
  m=$(mono_now); e=$(now_ms)
  start_inst prim || { FAIL_TEXT="prim did not restart"; return 1; }
  t=$(wait_line prim "Connected [sec ($PEER_IP)]" "$m" 10) || { FAIL_TEXT="sec did not reconnect"; return 1; }
  meas reconnect_ms "$(ms_between "$m" "$t")"
  t=$(wait_line sec 'state to "Disabled"' "$m" 10) || { FAIL_TEXT="sec never disabled"; return 1; }
  meas sec_disabled_ms "$(ms_between "$m" "$t")"
  log "  sec reconnected after ${MEAS[reconnect_ms]} ms, disabled after ${MEAS[sec_disabled_ms]} ms"
  expect_single prim "$m" "$e" 15 || return 1
  # The secondary that stood down must be able to take over again.
  sleep 2
  t=$(line_time prim "Secondary state report [sec ($PEER_IP)] [error, inactive" "$m")
  [ -n "$t" ] && log "  sec reported an error while standing by, $(ms_between "$m" "$t") ms after the restart"
  m=$(mono_now); e=$(now_ms)
  ctl prim source 1 stop ITEM1 >/dev/null
  log "  prim's ITEM1 stopped: sec must take over again"
  settle sec 10 "$e" || { FAIL_TEXT="the secondary did not take over again after standing down: $FAIL_TEXT${t:+ (it reported an error while standing by)}"; return 1; }
  meas second_handover_ms "$SETTLE_MS"
}

# Toggles the watchdog item of a random installation of the group for $1 seconds.
flap() {
  local end=$((SECONDS + $1)) who action ms
  local -A off=()
  while [ $SECONDS -lt $end ]; do
    who=${GROUP[RANDOM % ${#GROUP[@]}]}
    running "$who" || continue
    if [ -n "${off[$who]:-}" ]; then action=normal; unset "off[$who]"; else action=stop; off[$who]=1; fi
    ctl "$who" source 1 "$action" ITEM1 >/dev/null
    ms=$((300 + RANDOM % 1500))
    vlog "    $who ITEM1 $action, then ${ms} ms"
    sleep "$(awk -v m=$ms 'BEGIN { printf "%.3f", m / 1000 }')"
  done
  for who in "${GROUP[@]}"; do running "$who" && ctl "$who" source 1 normal ITEM1 >/dev/null; done
}

count_switches() {
  local n c=0 k
  for n in "${GROUP[@]}"; do
    k=$(grep -c 'Changing the interface state' "${INST_LOG[$n]}"); c=$((c + k))
  done
  echo "$c"
}

sc_flapping_watchdog() {
  local m e
  start_group sec:1 || return 1
  settle prim 10 "$(now_ms)" || return 1
  log "  flapping ITEM1 of prim and sec for 20 s"
  m=$(mono_now)
  flap 20
  overlap_since "$m"
  meas switches "$(count_switches)"; meas flap_dual_ms "$DUAL_MS"; meas flap_gap_ms "$GAP_MS"
  m=$(mono_now); e=$(now_ms)
  log "  data healthy again after ${MEAS[switches]} switches"
  expect_single "" "$m" "$e" 25
  local rc=$?
  meas passing "$PASSING"
  return "$rc"
}

sc_silent_secondary() {
  local m e t
  start_group || return 1
  start_helper "" silent 127.0.0.1 "$PORT" 1 mute 120 || { FAIL_TEXT="silent peer did not start"; return 1; }
  wait_line prim "Connected [mute (127.0.0.1)]" 0 10 >/dev/null || { FAIL_TEXT="mute not registered"; return 1; }
  add_inst sec 1 2
  start_inst sec || return 1
  wait_line prim "Connected [sec (127.0.0.1)]" 0 10 >/dev/null || { FAIL_TEXT="sec not registered"; return 1; }
  settle prim 10 "$(now_ms)" || return 1
  m=$(mono_now); e=$(now_ms)
  ctl prim source 1 stop ITEM1 >/dev/null
  log "  prim's ITEM1 stopped; \"enable\" goes to the silent peer first"
  # while the enable waits, the primary must keep passing data
  settle prim 5 "$e" || { FAIL_TEXT="prim stopped passing while enable was pending: $FAIL_TEXT"; return 1; }
  t=$(wait_line prim 'Command timeout: enable' "$m" 15) || { FAIL_TEXT="no command time-out"; return 1; }
  meas command_timeout_ms "$(ms_between "$m" "$t")"
  meas timeout_after_enable_ms "$(ms_between "$(line_time prim 'Sending data: enable' "$m")" "$t")"
  t=$(wait_line sec 'state to "Enabled"' "$m" 10) || { FAIL_TEXT="sec never enabled"; return 1; }
  meas enabled_ms "$(ms_between "$m" "$t")"
  log "  time-out after ${MEAS[command_timeout_ms]} ms, sec enabled after ${MEAS[enabled_ms]} ms"
  expect_single sec "$m" "$e" 25
}

sc_port_in_use() {
  local m e t squat
  start_helper "" squat "$PORT" 120 || { FAIL_TEXT="squatter did not start"; return 1; }
  squat=$HELPER_PID
  add_inst prim 0 1
  start_inst prim || return 1
  wait_line prim 'Unable to connect: ' 0 5 >/dev/null || { FAIL_TEXT="prim did not report the busy port"; return 1; }
  log "  prim: $(grep -F 'Unable to connect: ' "${INST_LOG[prim]}" | head -1 | sed 's/.*prim\. //')"
  add_inst sec 1 1
  start_inst sec || return 1
  wait_line sec 'Sending "connect"' 0 10 >/dev/null || { FAIL_TEXT="sec did not connect to the squatter"; return 1; }
  settle prim 10 "$(now_ms)" || { FAIL_TEXT="with the port taken: $FAIL_TEXT"; return 1; }
  sleep 3
  meas listen_retries "$(grep -c 'Reconnecting' "${INST_LOG[prim]}")"
  m=$(mono_now); e=$(now_ms)
  stop_helper "$squat"
  log "  port freed"
  t=$(wait_line prim 'New state: Listening' "$m" 10) || { FAIL_TEXT="prim never listened"; return 1; }
  meas listening_ms "$(ms_between "$m" "$t")"
  t=$(wait_line prim "Connected [sec ($PEER_IP)]" "$m" 15) || { FAIL_TEXT="sec never reached prim"; return 1; }
  meas reconnect_ms "$(ms_between "$m" "$t")"
  log "  prim listening after ${MEAS[listening_ms]} ms, sec connected after ${MEAS[reconnect_ms]} ms"
  expect_single prim "$m" "$e" 15
}

sc_partition() {
  local m e tp ts th t
  ns_up || { FAIL_TEXT="namespaces could not be set up"; return 1; }
  NS_PRIM=$NS_A NS_SEC=$NS_B start_group sec:1 || return 1
  settle prim 10 "$(now_ms)" || return 1
  m=$(mono_now); e=$(now_ms)
  partition_on || { FAIL_TEXT="iptables failed"; return 1; }
  # keep-alive counts its idle time from the last segment, here the secondary's "connect"
  meas idle_before_partition_ms "$(ms_between "$(line_time prim "Connected [sec ($PEER_IP)]")" "$m")"
  log "  partition on (DROP in the secondary's namespace); waiting for keep-alive (idle 60 s, then probes)"
  tp=""; ts=""
  local deadline=$((SECONDS + 110))
  while [ "$SECONDS" -le "$deadline" ] && { [ -z "$tp" ] || [ -z "$ts" ]; }; do
    [ -n "$tp" ] || tp=$(line_time prim 'Client disconnecting' "$m")
    [ -n "$ts" ] || ts=$(line_time sec 'Disconnected. Error code' "$m")
    check_alive || { partition_off; return 1; }
    sleep 0.2
  done
  meas prim_noticed_ms "$(ms_between "$m" "$tp")"
  meas sec_noticed_ms "$(ms_between "$m" "$ts")"
  log "  noticed: prim after ${MEAS[prim_noticed_ms]:-never} ms, sec after ${MEAS[sec_noticed_ms]:-never} ms"
  t=$(line_time sec 'state to "Enabled"' "$m")
  meas sec_enabled_ms "$(ms_between "$m" "$t")"
  # both may pass data now; hold the partition for a few seconds more, then heal
  sleep 5
  settle "" 1 "$(now_ms)" >/dev/null 2>&1
  overlap_since "$m"
  meas dual_during_partition_ms "$DUAL_MS"
  th=$(mono_now); e=$(now_ms)
  partition_off
  log "  healed"
  t=$(wait_line prim "Connected [sec ($PEER_IP)]" "$th" 150) || { FAIL_TEXT="sec did not reconnect after healing"; return 1; }
  meas reconnect_after_heal_ms "$(ms_between "$th" "$t")"
  t=$(wait_line sec 'state to "Disabled"' "$th" 10)
  meas sec_disabled_after_heal_ms "$(ms_between "$th" "$t")"
  log "  after healing: sec reconnected after ${MEAS[reconnect_after_heal_ms]} ms, disabled after ${MEAS[sec_disabled_after_heal_ms]:-never} ms"
  if [ -z "$tp" ] || [ -z "$ts" ]; then
    FAIL_TEXT="keep-alive did not end the connection within 110 s (prim ${tp:-no}, sec ${ts:-no})"; return 1
  fi
  expect_single prim "$th" "$e" 20 || return 1
  overlap_since "$m"
  meas dual_total_ms "$DUAL_MS"
}

# The local port of installation $1's connection to the primary's port (loopback only).
peer_sport() {
  ss -tnpH state established "( dport = :$PORT )" 2>/dev/null |
    awk -v pid="pid=${INST_PID[$1]}," 'index($0, pid) { n = split($3, a, ":"); print a[n]; exit }'
}

sc_active_link_cut() {
  local m e t sport
  command -v ss >/dev/null || { FAIL_TEXT="needs ss"; return 1; }
  start_group sec:1 sec2:2 || return 1
  settle prim 10 "$(now_ms)" || return 1
  m=$(mono_now)
  ctl prim source 1 stop ITEM1 >/dev/null
  wait_line sec 'state to "Enabled"' "$m" 10 >/dev/null || { FAIL_TEXT="sec never enabled"; return 1; }
  settle sec 10 "$(now_ms)" || return 1
  sport=$(peer_sport sec)
  [ -n "$sport" ] || { FAIL_TEXT="sec's connection not found"; return 1; }
  m=$(mono_now); e=$(now_ms)
  ss -K state established "( sport = :$sport and dport = :$PORT )" >/dev/null 2>&1 ||
    { FAIL_TEXT="ss -K failed (kernel without socket destroy?)"; return 1; }
  log "  sec's connection (port $sport) destroyed; sec keeps running"
  t=$(wait_line sec2 'state to "Enabled"' "$m" 10) && meas sec2_enabled_ms "$(ms_between "$m" "$t")"
  t=$(wait_line prim "Connected [sec ($PEER_IP)]" "$m" 10) && meas sec_reconnect_ms "$(ms_between "$m" "$t")"
  log "  sec2 enabled after ${MEAS[sec2_enabled_ms]:-never} ms, sec reconnected after ${MEAS[sec_reconnect_ms]:-never} ms: $(grep -F "Connected [sec ($PEER_IP)]" "${INST_LOG[prim]}" | tail -1 | sed 's/.*Connected //')"
  expect_single "" "$m" "$e" 20
}

# ----- randomised run ------------------------------------------------------------------------

RANDOM_FAULTS=(kill_active kill_standby watchdog_outage flap pending_enable_kill silent_peer
  restart_primary port_squat partition)

# The installation passing data now, or "" when not exactly one does within 8 s.
who_passes() {
  settle "" 8 "$(now_ms)" >/dev/null 2>&1 && echo "$PASSING"
}

# Counts the running secondaries that stand by (pass no data) while their plug-in reports a
# problem ("state" answer beginning with 1): the primary will not choose them, and they do not
# take over when the primary vanishes. Sets STUCK to their names.
standby_in_error() {
  local n st
  STUCK=""
  for n in "${GROUP[@]}"; do
    if [ "$n" = prim ] || [ "$n" = "$PASSING" ] || ! running "$n"; then continue; fi
    st=$(state_of "$n")
    case "$st" in 1\|*) STUCK+="$n($st) " ;; esac
  done
  STUCK=${STUCK% }
}

restart_dead() {
  local n
  for n in "${GROUP[@]}"; do
    if ! running "$n"; then start_inst "$n" || { FAIL_TEXT="$n did not restart"; return 1; }; fi
  done
}

standby_secondary() {  # a running, not passing secondary
  local n act=$1 c=()
  for n in "${GROUP[@]}"; do
    [ "$n" != prim ] && [ "$n" != "$act" ] && running "$n" && c+=("$n")
  done
  [ ${#c[@]} -gt 0 ] && echo "${c[RANDOM % ${#c[@]}]}"
}

# One random fault on the running group; returns 1 when the invariant failed afterwards.
random_fault() {
  local fault=$1 act victim m e limit=25 t
  act=$(who_passes)
  [ -n "$act" ] || { FAIL_TEXT="not exactly one installation passes data before the fault"; return 1; }
  case "$fault" in
    kill_active)
      log "  SIGKILL $act (active)"; kill_inst "$act" ;;
    kill_standby)
      victim=$(standby_secondary "$act") || return 0
      log "  SIGKILL $victim (standby)"; kill_inst "$victim" ;;
    watchdog_outage)
      t=$((1200 + RANDOM % 2500))
      log "  ITEM1 of $act stopped for $t ms"
      ctl "$act" source 1 stop ITEM1 >/dev/null
      sleep "$(awk -v m=$t 'BEGIN { printf "%.3f", m / 1000 }')"
      ctl "$act" source 1 normal ITEM1 >/dev/null ;;
    flap)
      log "  flapping ITEM1 for 8 s"; flap 8 ;;
    pending_enable_kill)
      if ! running prim || [ "$act" != prim ]; then random_fault kill_active; return $?; fi
      victim=$(standby_secondary prim) || return 0
      log "  $victim frozen, prim's ITEM1 stopped, $victim killed while \"enable\" is pending"
      freeze_inst "$victim"
      m=$(mono_now)
      ctl prim source 1 stop ITEM1 >/dev/null
      wait_line prim 'Sending data: enable' "$m" 5 >/dev/null
      sleep 0.5; kill_inst "$victim"
      sleep 2; ctl prim source 1 normal ITEM1 >/dev/null ;;
    silent_peer)
      log "  a silent peer of priority 1 joins; ITEM1 of $act stopped for 12 s"
      start_helper "${INST_NS[prim]}" silent "$PRIMARY_IP" "$PORT" 1 mute 30 || return 0
      victim=$HELPER_PID
      ctl "$act" source 1 stop ITEM1 >/dev/null
      sleep 12
      ctl "$act" source 1 normal ITEM1 >/dev/null
      stop_helper "$victim" ;;
    restart_primary)
      running prim || return 0
      log "  SIGKILL prim, start it again 3 s later"
      kill_inst prim; sleep 3; start_inst prim || { FAIL_TEXT="prim did not restart"; return 1; } ;;
    port_squat)
      running prim || return 0
      log "  SIGKILL prim; a squatter takes the port; prim starts, the port is freed 5 s later"
      kill_inst prim
      start_helper "${INST_NS[prim]}" squat "$PORT" 60 || return 0
      victim=$HELPER_PID
      start_inst prim || { FAIL_TEXT="prim did not restart"; stop_helper "$victim"; return 1; }
      sleep 5; stop_helper "$victim" ;;
    partition)
      [ "$NS_UP" -eq 1 ] || return 0
      t=$((5 + RANDOM % 86))
      log "  partition for $t s"
      partition_on; sleep "$t"; partition_off
      meas partition_s "$t"
      limit=150 ;;
  esac
  m=$(mono_now); e=$(now_ms)
  settle "" "$limit" "$e" || return 1
  overlap_since "$m"
  log "  settled: only $PASSING passes, $SETTLE_MS ms after the fault ended"
  meas settle_ms "$SETTLE_MS"; meas passing "$PASSING"
  restart_dead || return 1
  m=$(mono_now); e=$(now_ms)
  settle "" 25 "$e" || { FAIL_TEXT="after restarting: $FAIL_TEXT"; return 1; }
  meas after_restart_passing "$PASSING"
  sleep 2
  standby_in_error
  if [ -n "$STUCK" ]; then
    meas standby_in_error "$STUCK"
    log "  NOTE: standing by with a problem (cannot take over): $STUCK"
  fi
}

# The randomised run's group, started afresh in a new folder: a primary and two secondaries.
# Only the first secondary takes over by itself on a lost connection: with the switch on in
# both, both would become active whenever the primary vanishes.
random_group() {
  new_group random || return 1
  NS_PRIM=$NS_PRIM NS_SEC=$NS_SEC start_group sec:1 sec2:2:noswitch
}

run_random() {
  local end=$((SECONDS + RANDOM_SECS)) fault t0 i=0 rc
  log "=== random: faults from the list for $RANDOM_SECS s (seed ${SEED:-none})"
  if [ "$CAN_NETNS" -eq 1 ]; then ns_up || { log "namespaces failed"; FAILURES=$((FAILURES + 1)); return; }; fi
  NS_PRIM=""; NS_SEC=""
  [ "$NS_UP" -eq 1 ] && { NS_PRIM=$NS_A; NS_SEC=$NS_B; }
  random_group || { log "setup failed: $FAIL_TEXT"; FAILURES=$((FAILURES + 1)); teardown; return; }
  while [ $SECONDS -lt $end ]; do
    fault=${RANDOM_FAULTS[RANDOM % ${#RANDOM_FAULTS[@]}]}
    # a long partition only when it fits in the time left
    if [ "$fault" = partition ] && [ $((end - SECONDS)) -lt 260 ]; then continue; fi
    i=$((i + 1)); MEAS=(); FAIL_TEXT=""; t0=$SECONDS
    log "--- random fault $i: $fault"
    random_fault "$fault"; rc=$?
    if [ $rc -eq 0 ]; then
      record "random:$fault" pass $((SECONDS - t0)) ""
    else
      log "--- random fault $i ($fault): FAIL: $FAIL_TEXT"
      print_tails
      record "random:$fault" fail $((SECONDS - t0)) "$FAIL_TEXT"
      FAILURES=$((FAILURES + 1))
      # a fresh group, so that the next faults are judged on their own
      log "  starting the group afresh"
      kill_all
      random_group || { log "setup failed: $FAIL_TEXT"; break; }
    fi
  done
  log "=== random: $i faults, $FAILURES failed"
  teardown
}

# ----- main ----------------------------------------------------------------------------------

cleanup() {
  teardown
  if [ "$KEEP" -eq 1 ]; then echo "kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'echo "interrupted" >&2; exit 130' INT TERM

COMMIT=$(git -C "$SELF_DIR" rev-parse --short HEAD 2>/dev/null || echo unknown)
log "host $HOST, plug-in $PLUGIN, commit $COMMIT, work folder $WORK"
for s in "${SELECTED[@]}"; do run_scenario "$s"; done
[ "$RANDOM_SECS" -gt 0 ] && run_random

echo
echo "scenario                   result  time  measurements (ms unless named)"
printf '%s\n' "${RESULT_ROWS[@]}"
[ -n "$RESULTS" ] && echo "results appended to $RESULTS"
if [ "$FAILURES" -gt 0 ]; then echo "$FAILURES invariant check(s) failed"; exit 1; fi
exit 0
