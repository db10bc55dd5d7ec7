#!/usr/bin/env bash
# Soak run of a failover pair: a primary and a secondary failover-host process on the
# loopback, fed by their generators, with a fault every few minutes; the resident memory, open
# descriptors and threads of both processes are sampled all along, and the run fails when
# they grow.
#
#   tools/soak/soak.sh [--build-dir DIR] [--duration D] [--rate N] [--fault-interval S]
#                      [--sample-interval S] [--warmup S] [--window S] [--out DIR]
#
# --build-dir  build tree with host/failover-host and libfailover.so (default build-soak)
# --duration   how long to run: 90s, 30m, 1h (a plain number is minutes; default 30m)
# --rate       blocks per second of each host's generator (default 2000); in Cold mode the
#              plug-in pauses a side's generator when that side is deactivated (a secondary
#              just started keeps its generator running, unused, until its first notice)
# --fault-interval  seconds between faults (default 180)
# --sample-interval seconds between samples (default 5)
# --warmup, --window  growth check: per process, the median of the first --window seconds
#              after --warmup seconds of its life is compared with the median of its last
#              --window seconds (defaults 240 and 180)
# --out        folder for samples.csv, events.log, summary.txt and the hosts' logs
#              (default ./soak-YYYYmmdd-HHMMSS)
#
# Faults, in turn, each on the side that passes data at that moment (the active side):
#   watchdog  its watchdog item stops ("source 1 stop ITEM1"); the other side must take over;
#             then the item flows again ("source 1 normal ITEM1")
#   log       an error log message that matches the log mask ("log 0 SOAK-FAULT ..."); the
#             other side must take over; then "reload" on the faulted side clears its latched
#             log problem (this also exercises a settings reload under load)
#   kill      SIGKILL of one side (the secondary, and every second time the primary), then a
#             restart; a restarted process starts a new series of samples
# After each fault the script waits (at most 40 s) until exactly one side passes data (its
# "rows-out" grows while the other's stays) and records how long that took. When it does not
# settle, the failure is counted and a settings reload of both sides (which resets their
# problems and failover counters) brings data back, so the rest of the run still soaks.
#
# Fails (exit 1) on: growth of RSS beyond max(2048 kB, 10 %), of descriptors beyond 2 or of
# threads beyond 1 (late median against early median, per series); a process that ends by
# itself; a fault after which the other side did not take over or the pair did not settle
# with exactly one side passing data; a final "quit" that does not end a host with exit code 0.
# Every child is killed and the scratch folder removed on exit, also on Ctrl-C. Only loopback
# addresses are used.
set -u

BUILD=/work/main/build-soak
DURATION=30m
RATE=2000
FAULT_S=180
SAMPLE_S=5
WARMUP_S=240
WINDOW_S=180
OUT=
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir|--build) BUILD=$2; shift 2 ;;
    --duration) DURATION=$2; shift 2 ;;
    --rate) RATE=$2; shift 2 ;;
    --fault-interval) FAULT_S=$2; shift 2 ;;
    --sample-interval) SAMPLE_S=$2; shift 2 ;;
    --warmup) WARMUP_S=$2; shift 2 ;;
    --window) WINDOW_S=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    -h|--help) sed -n '2,41p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

# "90s", "30m", "1h" or a plain number of minutes, in seconds.
to_seconds() {
  case "$1" in
    *s) echo "${1%s}" ;;
    *m) echo $(( ${1%m} * 60 )) ;;
    *h) echo $(( ${1%h} * 3600 )) ;;
    *) echo $(( $1 * 60 )) ;;
  esac
}
DURATION_S=$(to_seconds "$DURATION") || { echo "bad --duration $DURATION" >&2; exit 2; }

HOST=$BUILD/host/failover-host
PLUGIN=$BUILD/src/plugin/libfailover.so
[ -x "$HOST" ] || { echo "no $HOST (build the target failover-host)" >&2; exit 2; }
[ -f "$PLUGIN" ] || PLUGIN=$(find "$BUILD" -name 'libfailover.so' | head -1)
[ -f "$PLUGIN" ] || { echo "no libfailover.so below $BUILD" >&2; exit 2; }

[ -n "$OUT" ] || OUT=$PWD/soak-$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$OUT" || exit 2
WORK=$(mktemp -d /tmp/fo_soak.XXXXXX)
CSV=$OUT/samples.csv
EVENTS=$OUT/events.log
SAMPLER=

# Kills whatever of ours still runs, by process id only.
cleanup() {
  [ -n "$SAMPLER" ] && kill "$SAMPLER" 2>/dev/null && wait "$SAMPLER" 2>/dev/null
  for side in primary secondary; do
    [ -f "$WORK/$side.pid" ] || continue
    pid=$(cat "$WORK/$side.pid")
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  cp "$WORK"/*.log "$OUT/" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

T0=$SECONDS
now() { echo $((SECONDS - T0)); }
event() { echo "$(date -u +%H:%M:%S) t=$(now)s $*" | tee -a "$EVENTS"; }

PORT=$((20000 + RANDOM % 30000))
write_ini() {  # name role
  cat >"$WORK/$1.ini" <<EOF
[{$1}Failover.Common]
Name=$1
Role=$2
Priority=1
Primary IP=127.0.0.1
IP port=$PORT
Mode=0
Generate event=False
Lost connection switch=True
[{$1}Failover.Items]
Enabled=True
Items=ITEM1%0D%0A
Filter=True
[{$1}Failover.Items.No data]
Enabled=True
Timeout=2
[{$1}Failover.Log]
Enabled=True
Masks=SOAK-FAULT%0D%0A
Error rate=1
EOF
}

RUN_NO=0
start_side() {  # name role
  RUN_NO=$((RUN_NO + 1))
  rm -f "$WORK/$1.sock"
  "$HOST" --color never --plugin "$PLUGIN" --control "$WORK/$1.sock" \
    --config "$1" --ini "$WORK/$1.ini" \
    --source "generator:rate=$RATE,watchdog=ITEM1,item=Temperature" \
    >"$WORK/$1.$RUN_NO.log" 2>&1 </dev/null &
  echo $! >"$WORK/$1.pid"
  local deadline=$((SECONDS + 15))
  while [ $SECONDS -le $deadline ]; do
    [ -S "$WORK/$1.sock" ] && { event "started $1 pid $!"; return 0; }
    sleep 0.1
  done
  event "FAIL: $1 did not open its control socket"; return 1
}

pid_of() { cat "$WORK/$1.pid"; }
role_of() { [ "$1" = primary ] && echo 0 || echo 1; }
other() { [ "$1" = primary ] && echo secondary || echo primary; }
ctl() { "$HOST" ctl --timeout 3000 "$WORK/$1.sock" "${@:2}"; }
# True while process $1 runs (a zombie, not yet reaped, counts as ended).
alive() { [ -r "/proc/$1/stat" ] && ! awk '{ exit ($3 == "Z") ? 0 : 1 }' "/proc/$1/stat" 2>/dev/null; }
rows_out() { ctl "$1" stats 2>/dev/null | awk '$1 == "rows-out" { print $2 }'; }

# Which sides pass data: prints "primary", "secondary", "both" or "none" from the growth of
# rows-out over one second.
passing() {
  local p0 s0 p1 s1
  p0=$(rows_out primary); s0=$(rows_out secondary)
  sleep 1
  p1=$(rows_out primary); s1=$(rows_out secondary)
  local p=0 s=0
  [ -n "$p0" ] && [ -n "$p1" ] && [ "$p1" -gt "$p0" ] && p=1
  [ -n "$s0" ] && [ -n "$s1" ] && [ "$s1" -gt "$s0" ] && s=1
  case "$p$s" in 10) echo primary ;; 01) echo secondary ;; 11) echo both ;; *) echo none ;; esac
}

# Waits (at most $2 s) until exactly one side passes data, and that side is $1 when given
# ("" for either); prints the side and the seconds it took, answers false on time-out.
FAULTS_FAILED=0
settle() {
  local want=$1 limit=$2 start=$SECONDS got
  while [ $((SECONDS - start)) -le "$limit" ]; do
    got=$(passing)
    if { [ "$got" = primary ] || [ "$got" = secondary ]; } && { [ -z "$want" ] || [ "$got" = "$want" ]; }; then
      echo "$got $((SECONDS - start))"; return 0
    fi
  done
  echo "$got $((SECONDS - start))"; return 1
}

# ---- sampler: one CSV row per process every SAMPLE_S seconds ------------------------------
echo "t_s,side,pid,rss_kb,fds,threads,cpu_ticks,load1" >"$CSV"
sampler() {
  while :; do
    local t=$(( SECONDS - T0 )) load
    load=$(cut -d' ' -f1 /proc/loadavg)
    for side in primary secondary; do
      local pid
      pid=$(cat "$WORK/$side.pid" 2>/dev/null) || continue
      alive "$pid" || continue
      local rss fds threads cpu
      rss=$(awk '$1 == "VmRSS:" { print $2 }' "/proc/$pid/status" 2>/dev/null)
      fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
      threads=$(ls "/proc/$pid/task" 2>/dev/null | wc -l)
      cpu=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null)
      [ -n "$rss" ] && echo "$t,$side,$pid,$rss,$fds,$threads,$cpu,$load" >>"$CSV"
    done
    sleep "$SAMPLE_S"
  done
}

# ---- faults --------------------------------------------------------------------------------
KILLS=0
CRASHES=0
fault() {  # number
  local kind active victim got
  case $(( $1 % 3 )) in 0) kind="watchdog" ;; 1) kind="log" ;; 2) kind="kill" ;; esac
  active=$(passing)
  [ "$active" = primary ] || [ "$active" = secondary ] || active=primary
  case "$kind" in
    watchdog|log)
      if [ "$kind" = watchdog ]; then
        ctl "$active" source 1 stop ITEM1 >/dev/null
      else
        ctl "$active" log 0 "SOAK-FAULT injected error $1" >/dev/null
      fi
      event "fault $1: $kind on the active side ($active)"
      if got=$(settle "$(other "$active")" 30); then
        event "  $(other "$active") took over after ${got#* } s"
      else
        event "  FAIL: no handover to $(other "$active") within 30 s (passing: ${got% *})"
        FAULTS_FAILED=$((FAULTS_FAILED + 1))
      fi
      if [ "$kind" = watchdog ]; then
        ctl "$active" source 1 normal ITEM1 >/dev/null
      else
        ctl "$active" reload >/dev/null
      fi ;;
    kill)
      KILLS=$((KILLS + 1))
      victim=secondary
      [ $((KILLS % 2)) -eq 0 ] && victim=primary
      local pid
      pid=$(pid_of "$victim")
      kill -KILL "$pid"; wait "$pid" 2>/dev/null
      event "fault $1: SIGKILL of the $victim (pid $pid, it was $([ "$active" = "$victim" ] && echo active || echo inactive))"
      sleep 2
      start_side "$victim" "$(role_of "$victim")" || FAULTS_FAILED=$((FAULTS_FAILED + 1)) ;;
  esac
  if got=$(settle "" 40); then
    event "  settled: ${got% *} passes data ($(ctl primary state 2>/dev/null | tail -1); $(ctl secondary state 2>/dev/null | tail -1))"
  else
    event "  FAIL: not settled within 40 s (passing: ${got% *}; $(ctl primary state 2>/dev/null | tail -1); $(ctl secondary state 2>/dev/null | tail -1))"
    FAULTS_FAILED=$((FAULTS_FAILED + 1))
    recover
  fi
}

# After a failed check: a settings reload on both sides resets their problems and failover
# counters, so that data flows again and the rest of the run still soaks the pair under load.
RECOVERIES=0
recover() {
  local got
  RECOVERIES=$((RECOVERIES + 1))
  ctl primary reload >/dev/null 2>&1
  ctl secondary reload >/dev/null 2>&1
  if got=$(settle "" 40); then
    event "  recovered by a reload of both sides: ${got% *} passes data after ${got#* } s"
  else
    event "  FAIL: still not settled 40 s after a reload of both sides (passing: ${got% *})"
  fi
}

# Restarts a side that ended by itself (a crash) and counts it.
watch_processes() {
  for side in primary secondary; do
    local pid
    pid=$(pid_of "$side")
    if ! alive "$pid"; then
      wait "$pid" 2>/dev/null; local rc=$?
      CRASHES=$((CRASHES + 1))
      event "FAIL: the $side (pid $pid) ended by itself with status $rc; restarting it"
      start_side "$side" "$(role_of "$side")"
    fi
  done
}

# ---- the run -------------------------------------------------------------------------------
event "soak: duration ${DURATION_S} s, rate $RATE blocks/s, faults every $FAULT_S s, port $PORT, $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
event "build $BUILD, commit $(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)"
write_ini primary 0
write_ini secondary 1
start_side primary 0 || exit 1
start_side secondary 1 || exit 1
if got=$(settle primary 30); then event "pair up: primary passes data"; else event "FAIL: the pair did not come up (passing: ${got% *})"; exit 1; fi
sampler &
SAMPLER=$!

next_fault=$FAULT_S
n=0
while [ "$(now)" -lt "$DURATION_S" ]; do
  sleep 1
  watch_processes
  if [ "$(now)" -ge "$next_fault" ] && [ $(( $(now) + 60 )) -lt "$DURATION_S" ]; then
    fault "$n"
    n=$((n + 1))
    next_fault=$(( $(now) + FAULT_S ))
  fi
done
kill "$SAMPLER" 2>/dev/null; wait "$SAMPLER" 2>/dev/null; SAMPLER=

# A clean end: both hosts must unload and exit with 0.
QUIT_FAILED=0
for side in primary secondary; do
  pid=$(pid_of "$side")
  ctl "$side" quit >/dev/null 2>&1
  for _ in $(seq 1 150); do alive "$pid" || break; sleep 0.1; done
  if alive "$pid"; then
    event "FAIL: the $side did not end within 15 s of quit"; QUIT_FAILED=1
  else
    wait "$pid"; rc=$?
    [ "$rc" -eq 0 ] || { event "FAIL: the $side ended with status $rc after quit"; QUIT_FAILED=1; }
  fi
done

# ---- growth check ------------------------------------------------------------------------
# Per series (one process id): medians of the early window [warmup, warmup + window) of its
# life and of its last window; a series shorter than warmup + 2 windows is listed, not judged.
# Also the least-squares slope of RSS after the warm-up, in kB per hour (reported only).
SUMMARY=$OUT/summary.txt
awk -F, -v warm="$WARMUP_S" -v win="$WINDOW_S" '
  function median(a, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  NR == 1 { next }
  {
    k = $2 " " $3
    if (!(k in first)) { first[k] = $1; order[++nk] = k }
    last[k] = $1; n[k]++
    T[k, n[k]] = $1; R[k, n[k]] = $4; F[k, n[k]] = $5; H[k, n[k]] = $6
    if ($8 + 0 > maxload) maxload = $8 + 0
    sumload += $8; nload++
  }
  END {
    bad = 0
    printf "%-22s %8s %9s %9s %7s %7s %7s %7s %11s  %s\n", "series (side pid)", "life s", "rss0 kB", "rss1 kB", "fds0", "fds1", "thr0", "thr1", "kB/hour", "verdict"
    for (o = 1; o <= nk; o++) {
      k = order[o]; life = last[k] - first[k]
      if (life < warm + 2 * win) {
        printf "%-22s %8d %9s %9s %7s %7s %7s %7s %11s  %s\n", k, life, "-", "-", "-", "-", "-", "-", "-", "too short to judge"
        continue
      }
      e0 = first[k] + warm; e1 = e0 + win; l0 = last[k] - win
      ne = nl = 0; delete er; delete ef; delete eh; delete lr; delete lf; delete lh
      sx = sy = sxx = sxy = m = 0
      for (i = 1; i <= n[k]; i++) {
        t = T[k, i]
        if (t >= e0 && t < e1) { ne++; er[ne] = R[k, i]; ef[ne] = F[k, i]; eh[ne] = H[k, i] }
        if (t >= l0) { nl++; lr[nl] = R[k, i]; lf[nl] = F[k, i]; lh[nl] = H[k, i] }
        if (t >= e0) { m++; x = (t - e0) / 3600; sx += x; sy += R[k, i]; sxx += x * x; sxy += x * R[k, i] }
      }
      slope = (m > 1 && m * sxx - sx * sx > 0) ? (m * sxy - sx * sy) / (m * sxx - sx * sx) : 0
      r0 = median(er, ne); r1 = median(lr, nl); f0 = median(ef, ne); f1 = median(lf, nl)
      h0 = median(eh, ne); h1 = median(lh, nl)
      tol = r0 * 0.10; if (tol < 2048) tol = 2048
      verdict = "ok"
      if (r1 - r0 > tol) verdict = "RSS GROWS"
      if (f1 - f0 > 2) verdict = verdict (verdict == "ok" ? "" : ", ") "DESCRIPTORS GROW"
      if (h1 - h0 > 1) verdict = verdict (verdict == "ok" ? "" : ", ") "THREADS GROW"
      sub(/^ok, /, "", verdict)
      if (verdict != "ok") bad = 1
      printf "%-22s %8d %9d %9d %7d %7d %7d %7d %11.0f  %s\n", k, life, r0, r1, f0, f1, h0, h1, slope, verdict
    }
    printf "load average (1 min) during the run: mean %.2f, max %.2f\n", nload ? sumload / nload : 0, maxload
    exit bad
  }' "$CSV" >"$SUMMARY"
GROWTH=$?
cat "$SUMMARY" | tee -a "$EVENTS"
event "faults: $n, failed checks: $FAULTS_FAILED (recoveries by reload: $RECOVERIES), processes that ended by themselves: $CRASHES, quit failures: $QUIT_FAILED, growth: $([ $GROWTH -eq 0 ] && echo none || echo FOUND)"
if [ "$GROWTH" -eq 0 ] && [ "$FAULTS_FAILED" -eq 0 ] && [ "$CRASHES" -eq 0 ] && [ "$QUIT_FAILED" -eq 0 ]; then
  event "PASS (results in $OUT)"
  exit 0
fi
event "FAIL (results in $OUT)"
exit 1
