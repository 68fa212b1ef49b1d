#!/usr/bin/env bash
# Installs what is missing, builds the library with its tests and runs the whole suite.
# Usage: scripts/test.sh [dev|asan|tsan]   (default dev)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"
scripts/install-deps.sh
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
if [ "$preset" = dev ]; then
  cmake --workflow --preset test
else
  cmake --workflow --preset "$preset"
fi
