#!/usr/bin/env bash
# Installs the build tree into a staging folder (DESTDIR) and uses the result the way a host
# from another vendor would:
#   1. the installation holds every promised file, nothing outside its prefix, and no run
#      path that points back into the build tree;
#   2. consumer/ builds through find_package(failover) and, separately, through pkg-config;
#      each build loads the installed plug-in, checks its interface version and runs LOAD and
#      UNLOAD with an INI file whose interface name must show up in the plug-in's log;
#   3. the installed failover-host, given no --plugin, finds the installed plug-in, runs the
#      installed primary.ini (with a free port) and ends cleanly on "ctl quit".
# Arguments come from tests/install/CMakeLists.txt. Exit code 0 when every check passed.
set -euo pipefail

while [[ $# -gt 0 ]]; do
  case $1 in
    --cmake) cmake=$2 ;;
    --build-dir) build_dir=$2 ;;
    --prefix) prefix=$2 ;;
    --bindir) bindir=$2 ;;
    --libdir) libdir=$2 ;;
    --consumer) consumer=$2 ;;
    --generator) generator=$2 ;;
    --cc) cc=$2 ;;
    --cxx) cxx=$2 ;;
    --sanitize) sanitize=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

work=$(mktemp -d "${TMPDIR:-/tmp}/fo-install-test.XXXXXX")
host_pid=""
cleanup() {
  if [[ -n $host_pid ]] && kill -0 "$host_pid" 2>/dev/null; then kill -9 "$host_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
# Runs a command with its output in a log file; shows the log when it fails.
logged() {
  local log=$1; shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}

# Sanitizer builds: the installed libraries are instrumented, so the consumers must be too.
san_flags=""
run=()
case ${sanitize:-} in
  address)
    san_flags="-fsanitize=address,undefined -fno-omit-frame-pointer"
    # The plug-in keeps a lock that it never frees on purpose; once the hosts below unload
    # the library, LeakSanitizer can no longer see the pointer and reports the lock. The
    # plug-in's own tests look for leaks; these runs look for memory errors.
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ;;
  thread) san_flags="-fsanitize=thread"; run=(setarch "$(uname -m)" -R) ;;
esac
# The plug-in keeps data and, without an INI file, settings below these folders.
export FAILOVER_APPDATA_DIR=$work/appdata FAILOVER_REGISTRY_DIR=$work/registry
unset FAILOVER_PLUGIN

stage=$work/stage
root=$stage$prefix

step "install into $stage"
DESTDIR=$stage logged "$work/install.log" "$cmake" --install "$build_dir"

for f in "$bindir/failover-host" "$libdir/libfailover-platform.so" "$libdir/libfailover_sdk.a" \
         include/failover/plugin.h include/failover/sdk.h include/failover/platform.h \
         include/failover/file_version.h "$libdir/pkgconfig/failover.pc" \
         "$libdir/cmake/failover/failoverConfig.cmake" \
         "$libdir/cmake/failover/failoverConfigVersion.cmake"; do
  [[ -e $root/$f ]] || fail "the installation lacks $f"
done
mapfile -t plugins < <(find "$stage" -name libfailover.so)
[[ ${#plugins[@]} -eq 1 ]] || fail "expected one libfailover.so, found: ${plugins[*]:-none}"
plugin=${plugins[0]}
# The dialog renderer, when this build has one, sits beside the plug-in that loads it.
if [[ -e $build_dir/src/plugin/libfailover-ui.so ]]; then
  [[ -f $(dirname "$plugin")/libfailover-ui.so ]] ||
    fail "libfailover-ui.so is not installed beside $plugin"
  if readelf -d "$(dirname "$plugin")/libfailover-ui.so" | grep -E 'R(UN)?PATH' |
     grep -qF "$build_dir"; then
    fail "libfailover-ui.so keeps a run path into the build tree"
  fi
fi
outside=$(find "$stage" -type f ! -path "$root/*")
[[ -z $outside ]] || fail "files installed outside the prefix: $outside"
for f in "$root/$bindir/failover-host" "$plugin" "$root/$libdir"/libfailover-platform.so.*.*; do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$build_dir"; then
    fail "$f keeps a run path into the build tree"
  fi
done
examples=$(dirname "$(find "$root" -name primary.ini)")
for f in primary.ini secondary.ini failover-host@.service README.md; do
  [[ -f $examples/$f ]] || fail "the examples lack $f"
done
! grep -n '@[A-Za-z_]*@' "$examples/failover-host@.service" ||
  fail "the installed unit keeps placeholders"
grep -qF "ExecStart=$prefix/$bindir/failover-host " "$examples/failover-host@.service" ||
  fail "the installed unit does not start $prefix/$bindir/failover-host"

# Settings of the consumers' plug-in instance: a primary on a free port, named so that its
# log lines show that LOAD read this file.
printf '[{consumer}Failover.Common]\nName=InstallCheck\nIP port=0\n' >"$work/consumer.ini"
consumer_args=("$work/consumer.ini" "{consumer}Failover" "InstallCheck")

step "consumer through find_package(failover)"
logged "$work/cmake-configure.log" "$cmake" -S "$consumer" -B "$work/cmake-build" \
  -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$root" \
  -DCMAKE_C_FLAGS="$san_flags" -DCMAKE_EXE_LINKER_FLAGS="$san_flags"
grep -q "^failover_DIR:PATH=$root/" "$work/cmake-build/CMakeCache.txt" ||
  fail "find_package found a package outside the staging folder"
logged "$work/cmake-build.log" "$cmake" --build "$work/cmake-build"
logged "$work/cmake-run.log" "${run[@]}" "$work/cmake-build/consumer-host" "${consumer_args[@]}"

step "consumer through pkg-config"
export PKG_CONFIG_PATH=$root/$libdir/pkgconfig
[[ $(pkg-config --variable=plugin failover) -ef $plugin ]] ||
  fail "pkg-config's plugin variable does not name $plugin"
[[ $(pkg-config --modversion failover) == [0-9]* ]] || fail "no version in failover.pc"
read -r -a cflags <<<"$(pkg-config --cflags failover)"
read -r -a libs <<<"$(pkg-config --libs failover)"
read -r -a san <<<"$san_flags"
logged "$work/pc-build.log" "$cc" -std=c11 -Wall -Wextra -Wpedantic -Werror "${san[@]}" \
  "${cflags[@]}" "-DFAILOVER_PLUGIN_PATH=\"$(pkg-config --variable=plugin failover)\"" \
  "$consumer/host.c" -o "$work/pc-host" "${libs[@]}" -ldl \
  "-Wl,-rpath,$(pkg-config --variable=libdir failover)"
logged "$work/pc-run.log" "${run[@]}" "$work/pc-host" "${consumer_args[@]}"

step "installed failover-host with the installed primary.ini"
host=$root/$bindir/failover-host
sed 's/^IP port=56001$/IP port=0/' "$examples/primary.ini" >"$work/primary.ini"
grep -q '^IP port=0$' "$work/primary.ini" || fail "primary.ini has no line IP port=56001"
(cd "$work" && exec "${run[@]}" "$host" --color never --control "$work/control" \
   --config primary --ini "$work/primary.ini" --source none) >"$work/host.log" 2>&1 &
host_pid=$!
for ((i = 0; i < 150; i++)); do
  if "$host" ctl --timeout 1000 "$work/control" state >"$work/state.log" 2>&1; then break; fi
  kill -0 "$host_pid" 2>/dev/null || { cat "$work/host.log" >&2; fail "the host ended early"; }
  sleep 0.1
done
[[ $i -lt 150 ]] || { cat "$work/host.log" >&2; fail "the host's control socket never answered"; }
# The plug-in the running host has mapped, whichever way its default search found it.
loaded=$(grep -o '/[^ ]*/libfailover\.so$' "/proc/$host_pid/maps" | sort -u)
[[ $loaded == "$(realpath "$plugin")" ]] ||
  fail "the host loaded '${loaded:-no plug-in}' instead of the installed $plugin"
logged "$work/quit.log" "$host" ctl "$work/control" quit
status=0
wait "$host_pid" || status=$?
host_pid=""
[[ $status -eq 0 ]] || { cat "$work/host.log" >&2; fail "the host ended with status $status"; }
grep -q "UNLOAD answered 0" "$work/host.log" ||
  { cat "$work/host.log" >&2; fail "the host did not unload the plug-in"; }

echo "install package test passed"
