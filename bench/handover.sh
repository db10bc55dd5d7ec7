#!/usr/bin/env bash
# Handover latency of a failover pair: two failover-host processes on the loopback, a primary
# and a secondary, started afresh for every run.
#
#   bench/handover.sh [--build DIR] [--mode item|pause|crash] [--runs N] [--timeout S]
#                     [--rate N] [--fifo] [--keep-slow MS DIR] [--out FILE]
#
# The hosts' logs are written below $TMPDIR (default /tmp). --keep-slow copies both logs of
# every run slower than MS milliseconds into DIR, to see where the time went.
#
#   bench/handover.sh --probe SECONDS
#
# measures the machine instead: on every processor a SCHED_FIFO thread (chrt -f 50, pinned
# with taskset) sleeps 1 ms at a time for SECONDS and counts how late it wakes up. No process
# of a normal priority can delay it; what it sees is the floor under every latency figure.
#
# --timeout: the no-data time-out in whole seconds (default 1); --rate: blocks per second of
# each host's generator (default 1000); --fifo: run both hosts under the real-time policy
# SCHED_FIFO (chrt -f 10, needs root), to see the latency without the waits for a processor
# that a loaded machine adds.
#
# Modes (what the primary suffers; the clock starts at the moment named):
#   item   its watchdog item stops arriving while the rest of the data flows (the data path's
#          own check finds the time-out); clock: the watchdog deadline, i.e. the last row that
#          carried the item plus the configured no-data time-out.
#   pause  its whole data source stops (only the check timer can find the time-out); clock:
#          the deadline, the last row plus the time-out.
#   crash  it is killed with SIGKILL; clock: the moment of the kill.
# The clock stops when the secondary's plug-in has logged its change to "Enabled" (it has
# handled its activation notice); for item and pause also when the primary's plug-in has
# logged "Disabled". Times come from the hosts' log lines (--mono-time: the monotonic clock,
# which both processes share). The primary passes its watchdog item on (filtering off) and
# prints every row it passes (--print-rows), so the last row with the item is seen; a row is
# printed after ProcessData returned, so the deadline taken is at most some microseconds
# late. Plug-in log lines carry the time the host fetched them (at once, on the plug-in's
# notice), which is at or after the moment they were written.
#
# Prints one line per run and p50/p95/p99, and writes the samples as JSON to --out. Every
# child is killed at the end; only loopback addresses are used. Bounded: each run gives up
# after the time-out plus 10 s.
set -u

BUILD=${BUILD:-/work/main/build-bench}
MODE=item
RUNS=30
TIMEOUT_S=1
RATE=1000
OUT=
PRIO=()
KEEP_MS=
KEEP_DIR=
PROBE_S=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) BUILD=$2; shift 2 ;;
    --mode) MODE=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --timeout) TIMEOUT_S=$2; shift 2 ;;
    --rate) RATE=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    --fifo) PRIO=(chrt -f 10); shift ;;
    --keep-slow) KEEP_MS=$2; KEEP_DIR=$3; shift 3 ;;
    --probe) PROBE_S=$2; shift 2 ;;
    -h|--help) sed -n '2,40p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$MODE" in item|pause|crash) ;; *) echo "bad --mode $MODE" >&2; exit 2 ;; esac

if [ -n "$PROBE_S" ]; then
  probe() {  # cpu seconds
    taskset -c "$1" chrt -f 50 perl -MTime::HiRes=clock_gettime,nanosleep,CLOCK_MONOTONIC -e '
      my ($cpu, $secs) = @ARGV; my $end = clock_gettime(CLOCK_MONOTONIC) + $secs;
      my ($n, $max, $c10, $c20, $c50) = (0, 0, 0, 0, 0);
      while ((my $t = clock_gettime(CLOCK_MONOTONIC)) < $end) {
        nanosleep(1e6); my $late = (clock_gettime(CLOCK_MONOTONIC) - $t) * 1e3 - 1; $n++;
        $max = $late if $late > $max; $c10++ if $late > 10; $c20++ if $late > 20; $c50++ if $late > 50;
      }
      printf "processor %d: %d wake-ups, late by more than 10 ms: %d, 20 ms: %d, 50 ms: %d, max %.1f ms\n",
        $cpu, $n, $c10, $c20, $c50, $max;' "$1" "$2"
  }
  for cpu in $(seq 0 $(($(nproc) - 1))); do probe "$cpu" "$PROBE_S" & done
  wait
  exit 0
fi

HOST=$BUILD/host/failover-host
PLUGIN=$BUILD/src/plugin/libfailover.so
[ -x "$HOST" ] || { echo "no $HOST (build the target failover-host)" >&2; exit 2; }
[ -f "$PLUGIN" ] || PLUGIN=$(find "$BUILD" -name 'libfailover.so' | head -1)
[ -f "$PLUGIN" ] || { echo "no libfailover.so below $BUILD" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/fo_handover.XXXXXX")
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  PIDS=()
}
trap 'cleanup; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM

# The monotonic clock now, in seconds with microseconds.
mono_now() { perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e 'printf "%.6f\n", clock_gettime(CLOCK_MONOTONIC)'; }

write_ini() {  # file config role port filter
  cat >"$1" <<EOF
[{$2}Failover.Common]
Name=$2
Role=$3
Priority=1
Primary IP=127.0.0.1
IP port=$4
Mode=0
Lost connection switch=True
[{$2}Failover.Items]
Enabled=True
Items=ITEM1%0D%0A
Filter=$5
[{$2}Failover.Items.No data]
Enabled=True
Timeout=$TIMEOUT_S
EOF
}

start_host() {  # name role port
  local filter=True rows=()
  if [ "$2" = 0 ] && [ "$MODE" != crash ]; then filter=False; rows=(--print-rows); fi
  write_ini "$WORK/$1.ini" "$1" "$2" "$3" "$filter"
  rm -f "$WORK/$1.sock"
  "${PRIO[@]}" "$HOST" --mono-time --color never --plugin "$PLUGIN" --control "$WORK/$1.sock" "${rows[@]}" \
    --config "$1" --ini "$WORK/$1.ini" \
    --source "generator:rate=$RATE,watchdog=ITEM1,item=Temperature" \
    >"$WORK/$1.log" 2>&1 </dev/null &
  PIDS+=($!)
  eval "PID_$1=$!"
}

ctl() { "$HOST" ctl --timeout 2000 "$WORK/$1.sock" "${@:2}" >/dev/null 2>&1; }

# Waits (at most $3 seconds) until file $1 holds a line matching the fixed text $2.
wait_line() {
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -le $deadline ]; do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.02
  done
  return 1
}

# Waits (at most $2 seconds) until host $1 has opened its control socket.
wait_socket() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -le $deadline ]; do
    [ -S "$WORK/$1.sock" ] && return 0
    sleep 0.02
  done
  return 1
}

# The time of the first line of file $1 holding text $2 at or after time $3 ("" if none).
line_time() {
  grep -F -- "$2" "$1" 2>/dev/null | awk -v t="$3" '$1 + 0 >= t + 0 { print $1; exit }'
}

SAMPLES=()
SAMPLES_PRI=()
FAILED=0
for run in $(seq 1 "$RUNS"); do
  port=$((20000 + RANDOM % 30000))
  start_host primary 0 "$port"
  wait_socket primary 5 || true
  start_host secondary 1 "$port"
  if ! wait_line "$WORK/primary.log" "Connected [" 5; then
    echo "run $run: the secondary did not connect" >&2
    FAILED=$((FAILED + 1)); cleanup; continue
  fi
  sleep 0.5  # let the secondary's state report settle
  start=$(mono_now)
  case "$MODE" in
    item|pause)
      if [ "$MODE" = item ]; then ctl primary source 1 stop ITEM1; else ctl primary source 1 pause; fi
      sleep 0.2  # rows still queued are printed
      last=$(grep -F "DATA  ITEM1=" "$WORK/primary.log" | tail -1 | awk '{ print $1 }')
      ref=""
      [ -n "$last" ] && ref=$(awk -v r="$last" -v t="$TIMEOUT_S" 'BEGIN { printf "%.6f", r + t }') ;;
    crash)
      # The time is taken right before the kill, in the same process.
      ref=$(perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e \
        '$t = clock_gettime(CLOCK_MONOTONIC); kill "KILL", $ARGV[0]; printf "%.6f\n", $t' \
        "$PID_primary")
      wait "$PID_primary" 2>/dev/null ;;
  esac
  enabled=""
  disabled=""
  if [ -n "$ref" ] && wait_line "$WORK/secondary.log" 'state to "Enabled"' $((TIMEOUT_S + 10)); then
    enabled=$(line_time "$WORK/secondary.log" 'state to "Enabled"' "$start")
    if [ "$MODE" != crash ]; then
      wait_line "$WORK/primary.log" 'state to "Disabled"' 5 || true
      disabled=$(line_time "$WORK/primary.log" 'state to "Disabled"' "$start")
    fi
  fi
  if [ -z "$enabled" ]; then
    echo "run $run: no activation seen" >&2
    cp "$WORK/primary.log" "$WORK/secondary.log" /tmp/ 2>/dev/null
    FAILED=$((FAILED + 1)); cleanup; continue
  fi
  ms=$(awk -v a="$enabled" -v r="$ref" 'BEGIN { printf "%.3f", (a - r) * 1000 }')
  SAMPLES+=("$ms")
  line="run $run: secondary active after ${ms} ms"
  if [ -n "$disabled" ]; then
    pms=$(awk -v a="$disabled" -v r="$ref" 'BEGIN { printf "%.3f", (a - r) * 1000 }')
    SAMPLES_PRI+=("$pms")
    line="$line, primary inactive after ${pms} ms"
  fi
  if [ "$MODE" != crash ]; then
    # Where the time went: the primary's time-out line and its switching line.
    tline=$(line_time "$WORK/primary.log" "Timeout of no data" "$start")
    sline=$(line_time "$WORK/primary.log" 'Switching to the "Secondary"' "$start")
    [ -n "$tline" ] && line="$line (time-out line $(awk -v a="$tline" -v r="$ref" 'BEGIN { printf "%.3f", (a - r) * 1000 }') ms"
    [ -n "$tline" ] && [ -n "$sline" ] && line="$line, switching line $(awk -v a="$sline" -v r="$ref" 'BEGIN { printf "%.3f", (a - r) * 1000 }') ms"
    [ -n "$tline" ] && line="$line)"
  fi
  echo "$line"
  if [ -n "$KEEP_MS" ] && awk -v a="$ms" -v k="$KEEP_MS" 'BEGIN { exit !(a > k) }'; then
    mkdir -p "$KEEP_DIR"
    cp "$WORK/primary.log" "$KEEP_DIR/run$run.primary.log" 2>/dev/null
    cp "$WORK/secondary.log" "$KEEP_DIR/run$run.secondary.log" 2>/dev/null
    echo "$ref" >"$KEEP_DIR/run$run.ref"
  fi
  cleanup
done

# p50/p95/p99 by the nearest-rank method.
stats() {
  printf '%s\n' "$@" | sort -g | awk '
    { v[NR] = $1 }
    END {
      if (NR == 0) { print "n=0"; exit }
      split("50 95 99", p, " ")
      out = "n=" NR
      for (i = 1; i <= 3; i++) { k = int((p[i] / 100) * NR + 0.999999); if (k < 1) k = 1
        out = out sprintf(" p%s=%.3f", p[i], v[k]) }
      printf "%s min=%.3f max=%.3f (ms)\n", out, v[1], v[NR]
    }'
}
echo "mode $MODE, time-out ${TIMEOUT_S} s, rate $RATE blocks/s, ${PRIO[*]:-normal scheduling}, failed runs $FAILED"
echo "secondary active: $(stats "${SAMPLES[@]}")"
[ ${#SAMPLES_PRI[@]} -gt 0 ] && echo "primary inactive: $(stats "${SAMPLES_PRI[@]}")"
if [ -n "$OUT" ]; then
  join() { local IFS=,; echo "$*"; }
  printf '{"mode":"%s","fifo":%s,"timeout_s":%s,"rate":%s,"runs":%s,"failed":%s,"secondary_active_ms":[%s],"primary_inactive_ms":[%s]}\n' \
    "$MODE" "$([ ${#PRIO[@]} -gt 0 ] && echo true || echo false)" "$TIMEOUT_S" "$RATE" "$RUNS" "$FAILED" "$(join "${SAMPLES[@]}")" \
    "$(join "${SAMPLES_PRI[@]}")" >"$OUT"
fi
[ "$FAILED" -eq 0 ]
