#!/usr/bin/env bash
# Builds zel-proc and runs every test. The end-to-end tests run zel-proc as
# the user nobody and create network namespaces and cgroups: run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure
