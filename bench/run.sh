#!/usr/bin/env bash
# Configures and builds the bench preset, runs the whole suite and prints the ratio table.
# Arguments are passed to ratios.py (e.g. --repetitions 9, --filter 'parse/').
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh" --bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${BENCH_JOBS:-4}" --target orvell_bench
exec python3 "$root/bench/ratios.py" --binary "$root/build/bench/bench/orvell_bench" "$@"
