#!/usr/bin/env bash
# Configures and builds the bench preset, runs the whole suite, prints the ratio table and
# draws the charts into bench/charts/ (ratios.png, scaling.png). Arguments are passed to
# ratios.py (e.g. --repetitions 9, --filter 'parse/'); the run's raw output is kept in
# build/bench/last_run.json.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh" --bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${BENCH_JOBS:-4}" --target orvell_bench
# Debian's interpreter: python3-matplotlib is installed for it, not for another python3
# that may come first on PATH.
python="${PYTHON:-/usr/bin/python3}"
exec "$python" "$root/bench/ratios.py" --binary "$root/build/bench/bench/orvell_bench" \
  --json "$root/build/bench/last_run.json" --charts "$root/bench/charts" "$@"
