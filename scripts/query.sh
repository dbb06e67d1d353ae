#!/usr/bin/env bash
# Builds zel-proc and asks it, through the query tool, on which TCP addresses
# the given processes listen (every process when none is given). Run as root:
# the tool then runs zel-proc as nobody from a private copy.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target zel-proc zel-proc-query >/dev/null
if (($# == 0)); then
  mapfile -t pids < <(ls /proc | grep -E '^[0-9]+$' | sort -n)
  set -- "${pids[@]}"
fi
exec build/zel-proc-query "$@"
