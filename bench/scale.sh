#!/usr/bin/env bash
# Scale: one primary with many connected secondaries (default 100), all failover-host
# processes on the loopback.
#
#   bench/scale.sh [--build DIR] [--secondaries N] [--runs N] [--timeout S] [--rate N]
#                  [--idle-seconds N] [--out FILE]
#
# --secondaries: how many secondaries (default 100), priorities spread 1, 2, ..., 10, 1, 2, ...
# in the order they start; --runs: handover runs (default 30); --timeout: the primary's
# no-data time-out in whole seconds for the handover runs (default 1); --rate: blocks per
# second of the primary's generator in the handover runs (default 1000); --idle-seconds: how
# long the idle CPU is watched (default 30); --out: the JSON file (default
# bench/results/scale.json).
#
# The secondaries run without data and without watchdog items (healthy, inactive, Cold mode)
# and with "Lost connection switch" off, so a restarted primary does not make them all take
# over. They stay up for the whole run.
#
# 1. Memory and idle CPU of the primary: a primary fed 1 block per second with its watchdog
#    item (no-data time-out 10 s, as bench/idle_cost.sh --rate 1) is watched for
#    --idle-seconds with no secondary, then the secondaries start and connect and, 15 s after
#    the last one connected, it is watched again: resident memory (VmRSS) and open descriptors after each phase, CPU time
#    (utime + stime of /proc/PID/stat) and wake-ups (voluntary context switches of all its
#    threads) over each phase. Memory per connection = (RSS with N - RSS with 0) / N.
# 2. Handover latency, measured as bench/handover.sh --mode item measures it: the primary
#    (restarted for every run with --timeout and --rate, filtering off, --print-rows and
#    --mono-time) waits until all secondaries are connected and it is active; then its watchdog
#    item stops while the rest of its data flows. The clock starts at the watchdog deadline
#    (the last printed row with the item plus the time-out) and stops at the first
#    'state to "Enabled"' line of any secondary (and, for the primary, at its "Disabled"
#    line). The run also records which secondary took over (it must be one of the lowest
#    priority number) and how long all secondaries took to connect to the new primary.
#
# Prints the figures and writes them as JSON. Every child is killed at the end, also on
# Ctrl-C; only loopback addresses are used. Bounded: every wait has a limit.
set -u

BUILD=${BUILD:-/work/main/build-bench}
NSEC=100
RUNS=30
TIMEOUT_S=1
RATE=1000
IDLE_S=30
OUT=$(cd "$(dirname "$0")" && pwd)/results/scale.json
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --secondaries) NSEC=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --timeout) TIMEOUT_S=$2; shift 2 ;;
    --rate) RATE=$2; shift 2 ;;
    --idle-seconds) IDLE_S=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    -h|--help) sed -n '2,35p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

HOST=$BUILD/host/failover-host
PLUGIN=$BUILD/src/plugin/libfailover.so
[ -x "$HOST" ] || { echo "no $HOST (build the target failover-host)" >&2; exit 2; }
[ -f "$PLUGIN" ] || PLUGIN=$(find "$BUILD" -name 'libfailover.so' | head -1)
[ -f "$PLUGIN" ] || { echo "no libfailover.so below $BUILD" >&2; exit 2; }

WORK=$(mktemp -d /tmp/fo_scale.XXXXXX)
declare -A SEC_PID SEC_PRIO
PRIMARY_PID=
cleanup() {
  [ -n "$PRIMARY_PID" ] && kill -KILL "$PRIMARY_PID" 2>/dev/null
  for pid in "${SEC_PID[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  [ -n "$PRIMARY_PID" ] && wait "$PRIMARY_PID" 2>/dev/null
  for pid in "${SEC_PID[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mono_now() { perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e 'printf "%.6f\n", clock_gettime(CLOCK_MONOTONIC)'; }
PORT=$((20000 + RANDOM % 30000))

write_primary_ini() {  # timeout-s filter
  cat >"$WORK/primary.ini" <<EOF
[{primary}Failover.Common]
Name=primary
Role=0
Priority=1
Primary IP=127.0.0.1
IP port=$PORT
Mode=0
Lost connection switch=True
[{primary}Failover.Items]
Enabled=True
Items=ITEM1%0D%0A
Filter=$2
[{primary}Failover.Items.No data]
Enabled=True
Timeout=$1
EOF
}

write_secondary_ini() {  # name priority
  cat >"$WORK/$1.ini" <<EOF
[{$1}Failover.Common]
Name=$1
Role=1
Priority=$2
Primary IP=127.0.0.1
IP port=$PORT
Mode=0
Lost connection switch=False
[{$1}Failover.Items]
Enabled=False
EOF
}

PRIMARY_RUN=0
start_primary() {  # rate extra-options...
  local rate=$1
  shift
  PRIMARY_RUN=$((PRIMARY_RUN + 1))
  PRIMARY_LOG=$WORK/primary.$PRIMARY_RUN.log
  rm -f "$WORK/primary.sock"
  "$HOST" --mono-time --color never --plugin "$PLUGIN" --control "$WORK/primary.sock" "$@" \
    --config primary --ini "$WORK/primary.ini" \
    --source "generator:rate=$rate,watchdog=ITEM1,item=Temperature" \
    >"$PRIMARY_LOG" 2>&1 </dev/null &
  PRIMARY_PID=$!
  wait_until 10 test -S "$WORK/primary.sock"
}

# Ends the primary with "quit" (SIGKILL when it does not end within 10 s).
stop_primary() {
  [ -n "$PRIMARY_PID" ] || return 0
  "$HOST" ctl --timeout 3000 "$WORK/primary.sock" quit >/dev/null 2>&1
  for _ in $(seq 1 100); do
    awk '{ exit ($3 == "Z") ? 0 : 1 }' "/proc/$PRIMARY_PID/stat" 2>/dev/null && break
    kill -0 "$PRIMARY_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$PRIMARY_PID" 2>/dev/null
  wait "$PRIMARY_PID" 2>/dev/null
  PRIMARY_PID=
}

start_secondary() {  # index
  local name=sec$1 prio=$(( ($1 - 1) % 10 + 1 ))
  write_secondary_ini "$name" "$prio"
  "$HOST" --mono-time --color never --plugin "$PLUGIN" --control "$WORK/$name.sock" \
    --config "$name" --ini "$WORK/$name.ini" --source none \
    >"$WORK/$name.log" 2>&1 </dev/null &
  SEC_PID[$name]=$!
  SEC_PRIO[$name]=$prio
}

ctl() { "$HOST" ctl --timeout 3000 "$WORK/$1.sock" "${@:2}"; }

wait_until() {  # seconds command...
  local deadline=$((SECONDS + $1))
  shift
  while [ $SECONDS -le $deadline ]; do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# Established connections on the primary's side of the port.
connections() { ss -Htn state established "( sport = :$PORT )" 2>/dev/null | wc -l; }
all_connected() { [ "$(connections)" -ge "$NSEC" ]; }
primary_active() { ctl primary state 2>/dev/null | grep -qF '|Primary|'; }

wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'; }
cpu_ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat; }
rss_kb() { awk '$1 == "VmRSS:" { print $2 }' /proc/"$1"/status; }
fds() { ls /proc/"$1"/fd | wc -l; }
threads() { ls /proc/"$1"/task | wc -l; }
HZ=$(getconf CLK_TCK)

# Watches the primary for IDLE_S seconds; sets RSS, FDS, THREADS, CPU_MS, CPU_PCT, WPS.
watch_idle() {
  local w0 c0
  w0=$(wakeups "$PRIMARY_PID"); c0=$(cpu_ticks "$PRIMARY_PID")
  sleep "$IDLE_S"
  local w=$(( $(wakeups "$PRIMARY_PID") - w0 )) c=$(( $(cpu_ticks "$PRIMARY_PID") - c0 ))
  RSS=$(rss_kb "$PRIMARY_PID"); FDS=$(fds "$PRIMARY_PID"); THREADS=$(threads "$PRIMARY_PID")
  CPU_MS=$(awk -v c="$c" -v hz="$HZ" 'BEGIN { printf "%.0f", c * 1000 / hz }')
  CPU_PCT=$(awk -v c="$c" -v hz="$HZ" -v s="$IDLE_S" 'BEGIN { printf "%.3f", c * 100 / hz / s }')
  WPS=$(awk -v w="$w" -v s="$IDLE_S" 'BEGIN { printf "%.2f", w / s }')
}

echo "scale: $NSEC secondaries, port $PORT, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
LOAD_START=$(cut -d' ' -f1 /proc/loadavg)

# ---- 1. memory and idle CPU ----------------------------------------------------------------
write_primary_ini 10 True
start_primary 1 || { echo "the primary did not start" >&2; exit 1; }
sleep 5
watch_idle
RSS0=$RSS FDS0=$FDS THR0=$THREADS CPU0=$CPU_MS PCT0=$CPU_PCT WPS0=$WPS
echo "primary, no secondary:   RSS $RSS0 kB, $FDS0 descriptors, $THR0 threads; idle CPU $CPU0 ms in $IDLE_S s ($PCT0 %), $WPS0 wake-ups/s"

t0=$SECONDS
for i in $(seq 1 "$NSEC"); do
  start_secondary "$i"
  [ $((i % 10)) -eq 0 ] && sleep 0.5  # in groups: the listen backlog is small
done
if ! wait_until 120 all_connected; then
  echo "only $(connections) of $NSEC secondaries connected within 120 s" >&2
  exit 1
fi
CONNECT_ALL_S=$((SECONDS - t0))
sleep 15  # the connection burst's own work (first state reports) is over well before this
watch_idle
RSSN=$RSS FDSN=$FDS THRN=$THREADS CPUN=$CPU_MS PCTN=$CPU_PCT WPSN=$WPS
PER_CONN=$(awk -v a="$RSSN" -v b="$RSS0" -v n="$NSEC" 'BEGIN { printf "%.1f", (a - b) / n }')
echo "primary, $NSEC secondaries: RSS $RSSN kB, $FDSN descriptors, $THRN threads; idle CPU $CPUN ms in $IDLE_S s ($PCTN %), $WPSN wake-ups/s"
echo "memory per connection: $PER_CONN kB; all $NSEC connected within $CONNECT_ALL_S s of the first start"
SEC_RSS_KB=$(for pid in "${SEC_PID[@]}"; do rss_kb "$pid"; done | awk '{ s += $1 } END { printf "%.0f", s / NR }')
stop_primary

# ---- 2. handover latency -------------------------------------------------------------------
# The time of the first line holding text $1 at or after time $2 in the files $3...
first_time() {
  local text=$1 t=$2
  shift 2
  grep -hF -- "$text" "$@" 2>/dev/null | awk -v t="$t" '$1 + 0 >= t + 0 { print $1 }' | sort -g | head -1
}
# The secondary whose log holds text $1 at time $2.
who_at() { grep -lF -- "$2" "$WORK"/sec*.log 2>/dev/null | while read -r f; do grep -qF -- "$1" "$f" && basename "$f" .log; done | head -1; }

write_primary_ini "$TIMEOUT_S" False
SAMPLES=() SAMPLES_PRI=() RECONNECT=() CHOSEN=()
FAILED=0 LOWEST=0
for run in $(seq 1 "$RUNS"); do
  t0=$(mono_now)
  if ! start_primary "$RATE" --print-rows; then
    echo "run $run: the primary did not start" >&2; FAILED=$((FAILED + 1)); stop_primary; continue
  fi
  if ! wait_until 60 all_connected; then
    echo "run $run: only $(connections) secondaries reconnected within 60 s" >&2
    FAILED=$((FAILED + 1)); stop_primary; continue
  fi
  reconnect=$(awk -v a="$(mono_now)" -v b="$t0" 'BEGIN { printf "%.2f", a - b }')
  RECONNECT+=("$reconnect")
  # The secondary that was active in the previous run is told to stand down.
  if ! wait_until 20 primary_active; then
    echo "run $run: the primary did not become active" >&2
    FAILED=$((FAILED + 1)); stop_primary; continue
  fi
  sleep 1  # let the state reports settle
  start=$(mono_now)
  ctl primary source 1 stop ITEM1 >/dev/null 2>&1
  sleep 0.2  # rows still queued are printed
  last=$(grep -F "DATA  ITEM1=" "$PRIMARY_LOG" | tail -1 | awk '{ print $1 }')
  ref=""
  [ -n "$last" ] && ref=$(awk -v r="$last" -v t="$TIMEOUT_S" 'BEGIN { printf "%.6f", r + t }')
  enabled="" disabled=""
  if [ -n "$ref" ] && wait_until $((TIMEOUT_S + 10)) eval '[ -n "$(first_time "state to \"Enabled\"" "$start" "$WORK"/sec*.log)" ]'; then
    enabled=$(first_time 'state to "Enabled"' "$start" "$WORK"/sec*.log)
    wait_until 5 grep -qF 'state to "Disabled"' "$PRIMARY_LOG" || true
    disabled=$(first_time 'state to "Disabled"' "$start" "$PRIMARY_LOG")
  fi
  if [ -z "$enabled" ]; then
    echo "run $run: no activation seen" >&2
    cp "$PRIMARY_LOG" /tmp/scale_primary_failed_run.log 2>/dev/null
    FAILED=$((FAILED + 1)); stop_primary; continue
  fi
  who=$(who_at 'state to "Enabled"' "$enabled")
  prio=${SEC_PRIO[$who]:-?}
  [ "$prio" = 1 ] && LOWEST=$((LOWEST + 1))
  CHOSEN+=("\"$who\"")
  ms=$(awk -v a="$enabled" -v r="$ref" 'BEGIN { printf "%.3f", (a - r) * 1000 }')
  SAMPLES+=("$ms")
  line="run $run: $who (priority $prio) active after ${ms} ms"
  if [ -n "$disabled" ]; then
    pms=$(awk -v a="$disabled" -v r="$ref" 'BEGIN { printf "%.3f", (a - r) * 1000 }')
    SAMPLES_PRI+=("$pms")
    line="$line, primary inactive after ${pms} ms"
  fi
  tline=$(first_time "Timeout of no data" "$start" "$PRIMARY_LOG")
  sline=$(first_time 'Switching to the "Secondary"' "$start" "$PRIMARY_LOG")
  [ -n "$tline" ] && line="$line (time-out line $(awk -v a="$tline" -v r="$ref" 'BEGIN { printf "%.3f", (a - r) * 1000 }') ms"
  [ -n "$tline" ] && [ -n "$sline" ] && line="$line, switching line $(awk -v a="$sline" -v r="$ref" 'BEGIN { printf "%.3f", (a - r) * 1000 }') ms"
  [ -n "$tline" ] && line="$line)"
  echo "$line; all reconnected ${reconnect} s after the primary's start"
  stop_primary
done
LOAD_END=$(cut -d' ' -f1 /proc/loadavg)

# p50/p95/p99 by the nearest-rank method, as "p50 p95 p99 max" (empty input: "null" x4).
pct() {
  printf '%s\n' "$@" | sed '/^$/d' | sort -g | awk '
    { v[NR] = $1 }
    END {
      if (NR == 0) { print "null null null null"; exit }
      split("50 95 99", p, " ")
      for (i = 1; i <= 3; i++) { k = int((p[i] / 100) * NR + 0.999999); if (k < 1) k = 1; printf "%s ", v[k] }
      print v[NR]
    }'
}
read -r S50 S95 S99 SMAX <<<"$(pct "${SAMPLES[@]}")"
read -r P50 P95 P99 PMAX <<<"$(pct "${SAMPLES_PRI[@]}")"
read -r R50 _ _ RMAX <<<"$(pct "${RECONNECT[@]}")"
echo "handover, $NSEC secondaries, time-out ${TIMEOUT_S} s, rate $RATE blocks/s, failed runs $FAILED, taken by a priority-1 secondary in $LOWEST of ${#SAMPLES[@]}"
echo "secondary active: n=${#SAMPLES[@]} p50=$S50 p95=$S95 p99=$S99 max=$SMAX (ms)"
echo "primary inactive: n=${#SAMPLES_PRI[@]} p50=$P50 p95=$P95 p99=$P99 max=$PMAX (ms)"
echo "all secondaries reconnected after a primary restart: p50=$R50 max=$RMAX (s)"
echo "load average (1 min): $LOAD_START at the start, $LOAD_END at the end"

join() { local IFS=,; echo "$*"; }
mkdir -p "$(dirname "$OUT")"
cat >"$OUT" <<EOF
{"secondaries":$NSEC,"priorities":"1..10 in turn","date":"$(date -u +%Y-%m-%dT%H:%M:%SZ)","load1_start":$LOAD_START,"load1_end":$LOAD_END,
 "memory":{"primary_rss_kb_0":$RSS0,"primary_rss_kb_n":$RSSN,"per_connection_kb":$PER_CONN,"fds_0":$FDS0,"fds_n":$FDSN,"threads_0":$THR0,"threads_n":$THRN,"secondary_mean_rss_kb":$SEC_RSS_KB,"connect_all_s":$CONNECT_ALL_S},
 "idle":{"seconds":$IDLE_S,"rate":1,"cpu_ms_0":$CPU0,"cpu_pct_0":$PCT0,"wakeups_per_s_0":$WPS0,"cpu_ms_n":$CPUN,"cpu_pct_n":$PCTN,"wakeups_per_s_n":$WPSN},
 "handover":{"mode":"item","timeout_s":$TIMEOUT_S,"rate":$RATE,"runs":$RUNS,"failed":$FAILED,"taken_by_priority_1":$LOWEST,
  "secondary_active_ms":{"p50":$S50,"p95":$S95,"p99":$S99,"max":$SMAX,"samples":[$(join "${SAMPLES[@]}")]},
  "primary_inactive_ms":{"p50":$P50,"p95":$P95,"p99":$P99,"max":$PMAX,"samples":[$(join "${SAMPLES_PRI[@]}")]},
  "reconnect_all_s":{"p50":$R50,"max":$RMAX,"samples":[$(join "${RECONNECT[@]}")]},
  "chosen":[$(join "${CHOSEN[@]}")]}}
EOF
echo "written $OUT"
[ "$FAILED" -eq 0 ]
