#!/usr/bin/env bash
# The main job in one command: installs what the build needs, builds the reference host and the
# plug-in in build/demo, and runs `failover-host demo` (a primary and a secondary installation
# on this computer, walked through a handover, a recovery, a crash and a return).
#
# Safe to run again: installed packages are left as they are and the build is incremental.
# Arguments go to the demo (for example --verbose or --keep); the exit code is the demo's
# (0 when every step was seen). FO_JOBS sets the number of build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

echo "== build the host and the plug-in in build/demo"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFO_SANITIZE=
cmake --build build/demo -j "${FO_JOBS:-$(nproc 2>/dev/null || echo 2)}" \
  --target failover-host failover

echo "== failover-host demo"
exec build/demo/host/failover-host demo --plugin build/demo/src/plugin/libfailover.so "$@"
