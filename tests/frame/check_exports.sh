#!/bin/sh
# Checks that a plug-in library exports exactly the thirteen entry points.
set -eu
expected="ExecutePluginCommand GetAppMinVersion GetCustomCommands GetData GetEvents GetLogEx GetModuleDescription GetModuleInfo GetModuleType GetPluginIntfVersion MultiThreadSupport ProcessData ShowOptionsDialog"
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exports of $1:"; echo "  got:      $actual"; echo "  expected: $expected"
  exit 1
fi
echo "exactly the thirteen entry points"
