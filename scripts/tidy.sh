#!/usr/bin/env bash
# Builds the libraries (interfaces, wire, json, threadutil, serialization, testkit, amqp) with
# clang-tidy 14 run on every source file, through the "tidy" preset and the root
# .clang-tidy. Any finding fails the build. Tests, examples (and tools), benchmarks and
# fuzzers are not built.
# Usage: scripts/tidy.sh [parallel jobs, default: all cores]
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${1:-$(nproc)}"
scripts/install-deps.sh --lint >/dev/null
cmake --preset tidy >/dev/null
# A clean rebuild: clang-tidy runs only when a file compiles, and findings are the point.
cmake --build --preset tidy --target clean >/dev/null
cmake --build --preset tidy -j "$jobs"
echo "tidy: clean"
