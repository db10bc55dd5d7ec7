#!/usr/bin/env bash
# A short valgrind memcheck run of one installation: one failover-host process with the
# plug-in under memcheck, its peer running natively beside it on the loopback.
#
#   tools/soak/memcheck.sh [--build-dir DIR] [--role primary|secondary] [--seconds N]
#                          [--rate N] [--out DIR]
#
# --role     which side runs under memcheck (default primary; the other runs natively)
# --seconds  how long data flows before the control steps (default 30)
# --rate     blocks per second of each host's generator (default 100; memcheck runs
#            the code some 20 to 50 times slower)
# --out      folder for memcheck.log and the hosts' logs (default ./memcheck-YYYYmmdd-HHMMSS)
#
# Steps: start (the host sends "LOAD"), the peer connects, data flows with the watchdog item,
# an information and an error log message that matches no mask, handovers (the primary's
# watchdog item stops and flows again, then the secondary's; where the role ends up after that
# is the pair's arbitration and is not judged here), a settings reload, a state query and the
# statistics, and a clean "quit" (the host sends "UNLOAD" and unloads the library).
#
# Fails (exit 1) when memcheck reports any error or a definite leak, when the checked host
# does not end by itself within 120 s of "quit", or when it ends with a non-zero status.
# memcheck runs with --leak-check=full, --errors-for-leak-kinds=definite and
# --error-exitcode=99, with tools/soak/memcheck.supp for third-party noise only. Every child is
# killed and the scratch folder removed on exit, also on Ctrl-C.
set -u

BUILD=/work/main/build-soak
ROLE=primary
SECONDS_DATA=30
RATE=100
OUT=
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir|--build) BUILD=$2; shift 2 ;;
    --role) ROLE=$2; shift 2 ;;
    --seconds) SECONDS_DATA=$2; shift 2 ;;
    --rate) RATE=$2; shift 2 ;;
    --out) OUT=$2; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$ROLE" in primary|secondary) ;; *) echo "bad --role $ROLE" >&2; exit 2 ;; esac
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

HOST=$BUILD/host/failover-host
PLUGIN=$BUILD/src/plugin/libfailover.so
[ -x "$HOST" ] || { echo "no $HOST (build the target failover-host)" >&2; exit 2; }
[ -f "$PLUGIN" ] || PLUGIN=$(find "$BUILD" -name 'libfailover.so' | head -1)
[ -f "$PLUGIN" ] || { echo "no libfailover.so below $BUILD" >&2; exit 2; }
SUPP=$(cd "$(dirname "$0")" && pwd)/memcheck.supp

[ -n "$OUT" ] || OUT=$PWD/memcheck-$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$OUT" || exit 2
WORK=$(mktemp -d /tmp/fo_memcheck.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  cp "$WORK"/*.log "$OUT/" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { echo "$(date -u +%H:%M:%S) $*"; }
PEER=secondary
[ "$ROLE" = secondary ] && PEER=primary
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
Lost connection switch=True
[{$1}Failover.Items]
Enabled=True
Items=ITEM1%0D%0A
Filter=True
[{$1}Failover.Items.No data]
Enabled=True
Timeout=3
[{$1}Failover.Log]
Enabled=True
Masks=MEMCHECK-FAULT%0D%0ARE:^fatal [0-9]+%0D%0A
Error rate=5
EOF
}

start_host() {  # name role rate [wrapper...]
  local name=$1 role=$2 rate=$3
  shift 3
  write_ini "$name" "$role"
  "$@" "$HOST" --color never --plugin "$PLUGIN" --control "$WORK/$name.sock" \
    --config "$name" --ini "$WORK/$name.ini" \
    --source "generator:rate=$rate,watchdog=ITEM1,item=Temperature" \
    >"$WORK/$name.log" 2>&1 </dev/null &
  PIDS+=($!)
  eval "PID_$name=$!"
}

ctl() { "$HOST" ctl --timeout 20000 "$WORK/$1.sock" "${@:2}"; }

wait_for() {  # seconds, then a command that must succeed
  local deadline=$((SECONDS + $1))
  shift
  while [ $SECONDS -le $deadline ]; do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
has_line() { grep -qF -- "$2" "$WORK/$1.log" 2>/dev/null; }

VG=(valgrind --tool=memcheck --leak-check=full "--show-leak-kinds=definite,indirect,possible"
    --errors-for-leak-kinds=definite --error-exitcode=99 --num-callers=40 --track-fds=yes
    --suppressions="$SUPP" --log-file="$OUT/memcheck.log")

step "memcheck of the $ROLE ($(valgrind --version)), port $PORT, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$ROLE" = primary ]; then
  start_host primary 0 "$RATE" "${VG[@]}"
  wait_for 120 test -S "$WORK/primary.sock" || { step "FAIL: the checked primary did not start"; exit 1; }
  start_host secondary 1 "$RATE"
else
  start_host primary 0 "$RATE"
  wait_for 15 test -S "$WORK/primary.sock" || { step "FAIL: the primary did not start"; exit 1; }
  start_host secondary 1 "$RATE" "${VG[@]}"
fi
CHECKED_PID=$(eval echo "\$PID_$ROLE")
wait_for 120 test -S "$WORK/$ROLE.sock" || { step "FAIL: the checked host did not open its socket"; exit 1; }
wait_for 60 has_line primary "Connected [" || { step "FAIL: the secondary did not connect"; exit 1; }
step "connected; data for $SECONDS_DATA s"
sleep "$SECONDS_DATA"
ctl "$ROLE" log 2 "memcheck information message" >/dev/null
ctl "$ROLE" log 0 "memcheck error message that matches no mask" >/dev/null

# A handover away from the primary and back.
step "handover: the primary's watchdog item stops"
ctl primary source 1 stop ITEM1 >/dev/null
wait_for 60 has_line secondary 'state to "Enabled"' || step "warning: no activation of the secondary seen"
ctl primary source 1 normal ITEM1 >/dev/null
sleep 2
step "handover back: the secondary's watchdog item stops"
ctl secondary source 1 stop ITEM1 >/dev/null
wait_for 60 has_line secondary 'state to "Disabled"' || step "warning: no deactivation of the secondary seen"
ctl secondary source 1 normal ITEM1 >/dev/null
sleep 5

step "reload, state, stats"
ctl "$ROLE" reload
ctl "$ROLE" state
ctl "$ROLE" stats
sleep 5
step "quit"
ctl "$ROLE" quit >/dev/null
ended=0
for _ in $(seq 1 600); do
  if ! kill -0 "$CHECKED_PID" 2>/dev/null || awk '{ exit ($3 == "Z") ? 0 : 1 }' "/proc/$CHECKED_PID/stat" 2>/dev/null; then
    ended=1; break
  fi
  sleep 0.2
done
RC=-1
if [ $ended -eq 1 ]; then wait "$CHECKED_PID"; RC=$?; fi
ctl "$PEER" quit >/dev/null 2>&1
PEER_PID=$(eval echo "\$PID_$PEER")
for _ in $(seq 1 100); do kill -0 "$PEER_PID" 2>/dev/null || break; sleep 0.1; done

LOG=$OUT/memcheck.log
errors=$(awk '/ERROR SUMMARY:/ { e = $4 } END { print e + 0 }' "$LOG")
kb() { awk -v k="$1" 'index($0, k) { gsub(",", "", $0); for (i = 1; i <= NF; i++) if ($i == "bytes") { print $(i - 1); exit } }' "$LOG"; }
definite=$(kb "definitely lost:"); indirect=$(kb "indirectly lost:"); possible=$(kb "possibly lost:")
reachable=$(kb "still reachable:")
fds=$(sed -n 's/.*FILE DESCRIPTORS: \(.*\) at exit\./\1/p' "$LOG" | head -1)
step "exit status $RC; memcheck: errors ${errors}, definitely lost ${definite:-0} B, indirectly lost ${indirect:-0} B, possibly lost ${possible:-0} B, still reachable ${reachable:-0} B; descriptors at exit: ${fds:-?}"
if [ $ended -eq 0 ]; then step "FAIL: the checked host did not end within 120 s of quit"; exit 1; fi
if [ "$RC" -ne 0 ] || [ "$errors" -ne 0 ] || [ "${definite:-0}" -ne 0 ]; then
  step "FAIL (memcheck log: $LOG)"
  exit 1
fi
step "PASS (memcheck log: $LOG)"
exit 0
