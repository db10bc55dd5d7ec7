#!/usr/bin/env bash
# Idle cost of one healthy installation: a primary and a connected secondary (two
# failover-host processes on the loopback), watched for --seconds after they settled.
#
#   bench/idle_cost.sh [--build DIR] [--seconds N] [--rate N] [--out FILE]
#
# For each process: wake-ups per second (voluntary context switches summed over all its
# threads, /proc/PID/task/*/status, also shown per thread), CPU time (utime + stime of
# /proc/PID/stat) and resident memory (VmRSS, VmHWM). Each host's generator sends --rate
# blocks per second (default 1) holding the watchdog item, so the installation stays healthy
# (no-data time-out 10 s); --rate 0 runs the hosts without data and with the watchdog off,
# so only the plug-in's and the host's own timers are counted. Every child is killed at the
# end.
set -u

BUILD=${BUILD:-/work/main/build-bench}
SECONDS_WATCHED=60
RATE=1
OUT=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --seconds) SECONDS_WATCHED=$2; shift 2 ;;
    --rate) RATE=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

HOST=$BUILD/host/failover-host
PLUGIN=$BUILD/src/plugin/libfailover.so
[ -x "$HOST" ] || { echo "no $HOST (build the target failover-host)" >&2; exit 2; }
[ -f "$PLUGIN" ] || PLUGIN=$(find "$BUILD" -name 'libfailover.so' | head -1)

WORK=$(mktemp -d /tmp/fo_idle.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
}
trap 'cleanup; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM

write_ini() {  # file config role port
  cat >"$1" <<EOF
[{$2}Failover.Common]
Name=$2
Role=$3
Primary IP=127.0.0.1
IP port=$4
[{$2}Failover.Items]
Enabled=$([ "$RATE" = 0 ] && echo False || echo True)
Items=ITEM1%0D%0A
[{$2}Failover.Items.No data]
Enabled=True
Timeout=10
EOF
}

start_host() {  # name role port
  write_ini "$WORK/$1.ini" "$1" "$2" "$3"
  local source=none
  [ "$RATE" != 0 ] && source="generator:rate=$RATE,watchdog=ITEM1,item=Temperature"
  "$HOST" --color never --plugin "$PLUGIN" --config "$1" --ini "$WORK/$1.ini" \
    --source "$source" >"$WORK/$1.log" 2>&1 </dev/null &
  PIDS+=($!)
}

# Voluntary context switches of all threads of $1, summed.
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { s += $2 } END { print s + 0 }'; }
# Per thread: "tid name switches" (the main thread's name gets the suffix "(main)").
per_thread() {
  for t in /proc/"$1"/task/*; do
    local tid=${t##*/} name
    name=$(cat "$t/comm")
    [ "$tid" = "$1" ] && name="$name(main)"
    printf '%s %s %s\n' "$tid" "$name" "$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$t/status")"
  done | sort
}
# utime + stime of $1 in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat; }
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' /proc/"$1"/status; }

port=$((20000 + RANDOM % 30000))
start_host primary 0 "$port"
sleep 0.5
start_host secondary 1 "$port"
sleep 5  # connection, first state reports, first checks
for pid in "${PIDS[@]}"; do kill -0 "$pid" 2>/dev/null || { echo "a host ended early" >&2; cat "$WORK"/*.log >&2; exit 1; }; done
grep -q "Connected \[" "$WORK/primary.log" || echo "warning: no connection seen in the primary's log" >&2

HZ=$(getconf CLK_TCK)
names=(primary secondary)
declare -A W0 C0 T0
for i in 0 1; do
  pid=${PIDS[$i]}
  W0[$i]=$(wakeups "$pid"); C0[$i]=$(cpu_ticks "$pid")
  per_thread "$pid" >"$WORK/threads0.$i"
done
sleep "$SECONDS_WATCHED"
json="{\"seconds\":$SECONDS_WATCHED,\"rate\":$RATE,\"processes\":["
for i in 0 1; do
  pid=${PIDS[$i]}
  w=$(( $(wakeups "$pid") - W0[$i] ))
  c=$(( $(cpu_ticks "$pid") - C0[$i] ))
  per_thread "$pid" >"$WORK/threads1.$i"
  rss=$(status_kb "$pid" VmRSS); hwm=$(status_kb "$pid" VmHWM)
  threads=$(ls /proc/"$pid"/task | wc -l)
  wps=$(awk -v w="$w" -v s="$SECONDS_WATCHED" 'BEGIN { printf "%.2f", w / s }')
  cpu_ms=$(awk -v c="$c" -v hz="$HZ" 'BEGIN { printf "%.0f", c * 1000 / hz }')
  cpu_pct=$(awk -v c="$c" -v hz="$HZ" -v s="$SECONDS_WATCHED" 'BEGIN { printf "%.3f", c * 100 / hz / s }')
  echo "${names[$i]}: wake-ups ${wps}/s, CPU ${cpu_ms} ms in ${SECONDS_WATCHED} s (${cpu_pct} %), RSS ${rss} kB (peak ${hwm} kB), ${threads} threads"
  echo "  per thread (tid, name, wake-ups/s):"
  join -a1 "$WORK/threads1.$i" "$WORK/threads0.$i" | awk -v s="$SECONDS_WATCHED" \
    '{ d = $3 - ($5 == "" ? 0 : $5); printf "    %-8s %-22s %8.2f\n", $1, $2, d / s }'
  [ $i -eq 1 ] || sep=","
  json="$json{\"name\":\"${names[$i]}\",\"wakeups_per_s\":$wps,\"cpu_ms\":$cpu_ms,\"rss_kb\":$rss,\"hwm_kb\":$hwm,\"threads\":$threads}${sep:-}"
  sep=""
done
json="$json]}"
[ -n "$OUT" ] && echo "$json" >"$OUT"
exit 0
