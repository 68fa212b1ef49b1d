#!/usr/bin/env bash
# Where the AMQP carrier's time goes, thread by thread: builds the broker benchmark, starts a
# throwaway broker node, runs one benchmark of orvell_amqp_bench and, over a window of its
# timed run, counts each thread's system calls (sendto, recvfrom, poll, futex) and, with
# --heap, its malloc and free calls (uprobes on glibc: they slow the run, the counts stay),
# and reads its busy share and context switches from /proc. Counts are divided by the
# messages published in the window: the busiest sender's sendto calls over 3 (rabbitmq-c
# sends a publish's method, header and body frames with one call each), over 4 for a round
# trip (its acknowledgement too). A thread started during the window is counted into the
# one that started it (the benchmark's writer threads, one per burst, into the main
# thread's row). The bench README's table "Where the carrier's time goes" was made this way;
# probes it adds for --heap it removes again.
#
#   bench/amqp-breakdown.sh [--heap] BENCHMARK [WINDOW_S] [DELAY_S]
#   bench/amqp-breakdown.sh 'amqp/oneway/carrier/threads:1/'
#   bench/amqp-breakdown.sh 'amqp/oneway/bare/' 1.2 2.2
#   bench/amqp-breakdown.sh 'amqp/roundtrip/carrier/' 0.3 0.35
#
# The window starts DELAY_S (default 1.2) after the start and lasts WINDOW_S (default 1.5):
# it must fall inside the timed run (a round trip's 3000 iterations take under a second).
# Needs perf with access to tracepoints (root, or perf_event_paranoid at most 1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
heap=0
if [ "${1:-}" = --heap ]; then
  heap=1
  shift
fi
filter="${1:?usage: bench/amqp-breakdown.sh [--heap] BENCHMARK [WINDOW_S] [DELAY_S]}"
window="${2:-1.5}"
delay="${3:-1.2}"
command -v perf >/dev/null || {
  echo "amqp-breakdown: perf not found (Debian: apt-get install linux-perf)" >&2
  exit 2
}
per=3
case "$filter" in *roundtrip*) per=4 ;; esac
events=syscalls:sys_enter_sendto,syscalls:sys_enter_recvfrom,syscalls:sys_enter_poll,syscalls:sys_enter_futex
added_probes=()
if [ "$heap" = 1 ]; then
  libc=$(ldconfig -p | awk '/libc\.so\.6 .*x86-64/ {print $NF; exit}')
  for function in malloc free; do
    if ! perf probe -l 2>/dev/null | grep -q "probe_libc:$function "; then
      perf probe -q -x "$libc" --add "$function"
      added_probes+=("probe_libc:$function")
    fi
  done
  events=$events,probe_libc:malloc,probe_libc:free
fi
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${BENCH_JOBS:-4}" --target orvell_amqp_bench >/dev/null
out=$(mktemp -d)
broker=$("$root/scripts/broker.sh" start | tail -n 1)
cleanup() {
  "$root/scripts/broker.sh" stop "$broker" >/dev/null
  rm -rf "$out"
  for probe in "${added_probes[@]}"; do perf probe -q -d "$probe"; done
}
trap cleanup EXIT

ORVELL_AMQP_URL_FILE="$broker/url" "$root/build/bench/bench/orvell_amqp_bench" \
  --benchmark_filter="$filter" >"$out/bench.txt" 2>&1 &
pid=$!
sleep "$delay"
# One line per thread: tid, nanoseconds on a processor, voluntary and involuntary switches.
snapshot() {
  date +%s%N
  for task in /proc/"$pid"/task/*; do
    read -r run _ _ <"$task/schedstat"
    awk -v tid="${task##*/}" -v run="$run" '/^voluntary_ctxt/ {v = $2} /^nonvoluntary_ctxt/ {n = $2}
      END {print tid, run, v, n}' "$task/status"
  done
}
threads=$(ls /proc/"$pid"/task | paste -sd,)
snapshot >"$out/before"
perf stat --per-thread -t "$threads" -x, -e "$events" -o "$out/counts" -- sleep "$window" 2>/dev/null
snapshot >"$out/after"
wait "$pid"
grep -E '^amqp' "$out/bench.txt" | sed 's/  */ /g'
python3 - "$out" "$per" <<'PY'
import collections, sys
out, per = sys.argv[1], float(sys.argv[2])
def load(name):
    lines = [l.split() for l in open(f"{out}/{name}") if l.strip()]
    return int(lines[0][0]), {l[0]: list(map(int, l[1:])) for l in lines[1:]}
t0, before = load("before")
t1, after = load("after")
counts = collections.defaultdict(dict)
for line in open(f"{out}/counts"):
    fields = line.strip().split(",")
    if len(fields) < 4 or "-" not in fields[0]:
        continue
    try:
        counts[fields[0].rsplit("-", 1)[1]][fields[3].split(":")[-1].replace("sys_enter_", "")] = float(fields[1])
    except ValueError:
        pass
sender = max(counts, key=lambda tid: counts[tid].get("sendto", 0))
units = counts[sender].get("sendto", 0) / per
if units == 0:
    sys.exit("amqp-breakdown: nothing was published in the window; move it (WINDOW_S, DELAY_S)")
names = [n for n in ("sendto", "recvfrom", "poll", "futex", "malloc", "free") if any(n in c for c in counts.values())]
print(f"\n{units:.0f} messages in the window (thread {sender}'s sendto / {per:g}); per message:\n")
print(f"{'thread':>8} {'busy %':>7} {'vol sw':>7} {'invol sw':>8} " + " ".join(f"{n:>8}" for n in names))
for tid, (run, vol, invol) in after.items():
    if tid not in before or tid not in counts:
        continue
    busy = 100 * (run - before[tid][0]) / (t1 - t0)
    if busy < 1 and not any(counts[tid].values()):
        continue
    print(f"{tid:>8} {busy:7.1f} {vol - before[tid][1]:7d} {invol - before[tid][2]:8d} "
          + " ".join(f"{counts[tid].get(n, 0) / units:8.3f}" for n in names))
print(f"\n(busy % and switches over the {(t1 - t0) / 1e9:.2f} s between the two /proc readings, the switches as counts)")
PY
