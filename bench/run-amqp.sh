#!/usr/bin/env bash
# Builds the broker benchmark, starts a throwaway broker node with a TLS listener, runs the
# benchmark against its plain listener and then against its TLS listener (amqps://, the
# node's throwaway authority as cacertfile), prints each table against the bare rabbitmq-c
# floor over the same listener, then what TLS costs against plain, and stops the node.
# Arguments go to the benchmark binary (e.g. --benchmark_filter=roundtrip); by default
# every benchmark runs 3 times and the tables show the medians (the broker shares the
# machine, so single runs scatter).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh" --bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${BENCH_JOBS:-4}" --target orvell_amqp_bench
broker=$("$root/scripts/broker.sh" start --tls | tail -n 1)
trap '"$root/scripts/broker.sh" stop "$broker"' EXIT
for listener in plain tls; do
  url_file="$broker/url"
  [ "$listener" = plain ] || url_file="$broker/url-tls"
  echo "== $listener listener"
  ORVELL_AMQP_URL_FILE="$url_file" "$root/build/bench/bench/orvell_amqp_bench" \
    --benchmark_out="$root/build/bench/amqp_bench_$listener.json" --benchmark_out_format=json \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
done
python3 - "$root/build/bench/amqp_bench_plain.json" "$root/build/bench/amqp_bench_tls.json" <<'PY'
import json, sys
def load(path):
    return json.load(open(path))["benchmarks"]
def find(runs, prefix):
    def wanted(b):
        if not b["name"].startswith(prefix): return False
        return b.get("run_type") == "iteration" or b.get("aggregate_name") == "median"
    return next((b for b in runs if wanted(b)), None)
def rate(runs, prefix):
    b = find(runs, prefix)
    return b["items_per_second"] if b else None
def median(runs, prefix):
    b = find(runs, prefix)
    return b["median_us"] if b else None
def table(title, runs):
    print(f"\n{title}\n")
    bare = rate(runs, "amqp/oneway/bare/confirms:1/")
    print("| measure | carrier | bare floor | carrier / floor | target |")
    print("|---|---|---|---|---|")
    for threads in (1, 4):
        c = rate(runs, f"amqp/oneway/carrier/threads:{threads}/")
        if c and bare:
            print(f"| one-way envelopes/s, {threads} writer thread(s) | {c:,.0f} | {bare:,.0f} | {c / bare:.2f} | >= 0.80 |")
    nc = rate(runs, "amqp/oneway/bare_noconfirm/")
    if nc: print(f"| (bare without publisher confirms) | | {nc:,.0f} | | |")
    c, b = median(runs, "amqp/roundtrip/carrier/"), median(runs, "amqp/roundtrip/bare/")
    if c and b:
        print(f"| round trip median, us | {c:.0f} | {b:.0f} | {c / b:.2f} | <= 1.20 |")
        cp, bp = find(runs, "amqp/roundtrip/carrier/")["p99_us"], find(runs, "amqp/roundtrip/bare/")["p99_us"]
        print(f"| round trip p99, us | {cp:.0f} | {bp:.0f} | {cp / bp:.2f} | <= 1.30 |")
        bc = median(runs, "amqp/roundtrip/bare_confirm/")
        if bc: print(f"| round trip median, us, floor with confirms + mandatory | {c:.0f} | {bc:.0f} | {c / bc:.2f} | |")
plain, tls = load(sys.argv[1]), load(sys.argv[2])
table("Plain listener (amqp://)", plain)
table("TLS listener (amqps://; the floor is bare rabbitmq-c over TLS)", tls)
print("\nWhat TLS costs (TLS against plain, same side)\n")
print("| measure | plain | TLS | TLS / plain |")
print("|---|---|---|---|")
rows = [("one-way envelopes/s, carrier, 1 thread", rate, "amqp/oneway/carrier/threads:1/"),
        ("one-way envelopes/s, carrier, 4 threads", rate, "amqp/oneway/carrier/threads:4/"),
        ("one-way envelopes/s, bare floor", rate, "amqp/oneway/bare/confirms:1/"),
        ("round trip median, us, carrier", median, "amqp/roundtrip/carrier/"),
        ("round trip median, us, bare floor", median, "amqp/roundtrip/bare/")]
for label, get, prefix in rows:
    p, t = get(plain, prefix), get(tls, prefix)
    if p and t:
        print(f"| {label} | {p:,.0f} | {t:,.0f} | {t / p:.2f} |")
PY
