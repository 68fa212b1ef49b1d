#!/usr/bin/env bash
# Builds the broker benchmark, starts a throwaway broker node, runs the benchmark against
# it, prints the table against the bare rabbitmq-c floor and stops the node.
# Arguments go to the benchmark binary (e.g. --benchmark_filter=roundtrip); by default
# every benchmark runs 3 times and the table shows the medians (the broker shares the
# machine, so single runs scatter).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh" --bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${BENCH_JOBS:-4}" --target orvell_amqp_bench
broker=$("$root/scripts/broker.sh" start | tail -n 1)
trap '"$root/scripts/broker.sh" stop "$broker"' EXIT
out="$root/build/bench/amqp_bench.json"
ORVELL_AMQP_URL_FILE="$broker/url" "$root/build/bench/bench/orvell_amqp_bench" \
  --benchmark_out="$out" --benchmark_out_format=json \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def find(prefix):
    def wanted(b):
        if not b["name"].startswith(prefix): return False
        return b.get("run_type") == "iteration" or b.get("aggregate_name") == "median"
    return next((b for b in runs if wanted(b)), None)
def rate(prefix):
    b = find(prefix)
    return b["items_per_second"] if b else None
def median(prefix):
    b = find(prefix)
    return b["median_us"] if b else None
bare = rate("amqp/oneway/bare/confirms:1/")
print("\n| measure | carrier | bare floor | carrier / floor | target |")
print("|---|---|---|---|---|")
for threads in (1, 4):
    c = rate(f"amqp/oneway/carrier/threads:{threads}/")
    if c and bare:
        print(f"| one-way envelopes/s, {threads} writer thread(s) | {c:,.0f} | {bare:,.0f} | {c / bare:.2f} | >= 0.80 |")
nc = rate("amqp/oneway/bare_noconfirm/")
if nc: print(f"| (bare without publisher confirms) | | {nc:,.0f} | | |")
c, b = median("amqp/roundtrip/carrier/"), median("amqp/roundtrip/bare/")
if c and b:
    print(f"| round trip median, us | {c:.0f} | {b:.0f} | {c / b:.2f} | <= 1.30 |")
    cp, bp = find("amqp/roundtrip/carrier/")["p99_us"], find("amqp/roundtrip/bare/")["p99_us"]
    print(f"| round trip p99, us | {cp:.0f} | {bp:.0f} | {cp / bp:.2f} | |")
    bc = median("amqp/roundtrip/bare_confirm/")
    if bc: print(f"| round trip median, us, floor with confirms + mandatory | {c:.0f} | {bc:.0f} | {c / bc:.2f} | |")
PY
