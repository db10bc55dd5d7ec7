#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build/fuzz (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a fixed time over a scratch copy of its
# seed corpus fuzz/corpus/<target>/; the repository's corpus is never written.
#
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]   (default 20 s, every target)
#
# Exits non-zero when a target finds a crash, a sanitizer report, a leak or a slow input;
# the input that caused it is kept in build/fuzz/findings/ and the command to reproduce it
# is printed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
if [ $# -gt 0 ]; then shift; fi
dir=build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for corpus in fuzz/corpus/*/; do targets+=("$(basename "${corpus}")"); done
fi

echo "== build ${dir} (clang, libFuzzer, sanitizer: address)"
mkdir -p "${dir}"
# -O1 with line tables only, as fuzzing builds usually are: quick to build, fast enough to
# run, and stack traces still name files and lines. The project's warnings are policed by
# the g++ builds; here clang's extra warnings do not stop the build (the harnesses
# themselves still build with -Werror).
cmake -S . -B "${dir}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFO_WERROR=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFO_SANITIZE=address -DFO_FUZZ=ON \
  > "${dir}/configure.log" 2>&1 || { cat "${dir}/configure.log"; exit 1; }
cmake --build "${dir}" -j "${jobs}" --target "${targets[@]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/fo-fuzz.XXXXXX")
trap 'rm -rf "${scratch}"' EXIT
findings="${dir}/findings"
mkdir -p "${findings}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The targets run without a network where the system allows it (a network namespace of
# their own, holding only a loopback that is down): the plug-in opens its peer link when a
# module loads, and a fuzzed session must neither listen on nor connect to a real network.
isolate=()
if unshare -n true 2>/dev/null; then
  isolate=(unshare -n)
elif unshare -rn true 2>/dev/null; then
  isolate=(unshare -rn)
else
  echo "   note: no network namespace available; the targets run on the host's network"
fi

# Runs one target over a scratch copy of its corpus; leaves its log and its verdict (a file
# "ok" or "failed") in the scratch folder.
run_target() {
  local target=$1 work="${scratch}/$1"
  mkdir -p "${work}/corpus" "${work}/found"
  cp -R "fuzz/corpus/${target}/." "${work}/corpus/"
  if "${isolate[@]}" "${dir}/fuzz/${target}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="${work}/found/" "${work}/corpus" \
       > "${work}/log" 2>&1; then
    touch "${work}/ok"
  else
    touch "${work}/failed"
  fi
}

# One target per processor at a time.
echo "== fuzz ${targets[*]} for ${seconds} s each, ${jobs} at a time"
running=0
for target in "${targets[@]}"; do
  if [ "${running}" -ge "${jobs}" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "${target}" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  work="${scratch}/${target}"
  if [ -e "${work}/ok" ]; then
    echo "-- ${target}: $(grep -E '^stat::number_of_executed_units' "${work}/log" | head -n 1)"
    continue
  fi
  echo "-- ${target}: FAILED"
  tail -n 60 "${work}/log"
  for input in "${work}"/found/*; do
    [ -e "${input}" ] || continue
    cp "${input}" "${findings}/"
    echo "   reproduce: ${dir}/fuzz/${target} ${findings}/$(basename "${input}")"
  done
  failed+=("${target}")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "== fuzzing passed: ${targets[*]}"
