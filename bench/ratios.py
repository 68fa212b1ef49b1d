#!/usr/bin/env python3
"""Runs the benchmark binary and prints one table: this library's time over each peer's,
medians of repetitions, every ratio from the same run. Ratios below 1 mean this library
is faster. A target column gives the bound the ratio must stay within.

usage: bench/ratios.py [--binary PATH] [--repetitions N] [--filter REGEX] [--json OUT]
                       [--from-json IN] [--charts DIR]

--charts DIR also draws the run's charts there (bench/charts.py).
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BINARY = os.path.join(HERE, "..", "build", "bench", "bench", "orvell_bench")

# (row label, our benchmark, peer benchmark, target as "<= x" on ours/peer, or None).
CORPUS = ["twitter", "citm_catalog", "canada", "message"]


def rows():
    out = []
    for name in CORPUS:
        ours = f"parse/{name}/orvell"
        for peer in ["nlohmann", "rapidjson", "boost", "simdjson", "memchr"]:
            target = None
            if peer == "nlohmann" and name != "message":
                target = 0.5
            if peer == "boost" and name != "message":
                target = 1.0 if name == "twitter" else 1.2
            out.append((f"parse {name}", ours, f"parse/{name}/{peer}", peer, target))
        # The value model's own cost: the same tree built from ready tokens and destroyed
        # (floor_bench.cpp). Parse over floor is what the reader adds; floor over Boost.JSON
        # is what the model costs before any reading.
        out.append((f"parse {name}", ours, f"floor/{name}/build", "value-model floor", None))
        out.append((f"value-model floor {name}", f"floor/{name}/build", f"parse/{name}/boost", "boost",
                    None))
    for peer, target in [("nlohmann", 1 / 3), ("rapidjson", None), ("boost", 0.25),
                         ("simdjson", None)]:
        out.append(("routing decode", "routing/decode/orvell", f"routing/decode/{peer}", peer,
                    target))
    for peer, target in [("nlohmann", None), ("rapidjson", None), ("boost", 0.5),
                         ("simdjson", None)]:
        out.append(("routing decode, another member order", "routing/decode_shuffled/orvell",
                    f"routing/decode_shuffled/{peer}", peer, target))
    # Two kinds of encode peer: document builders that then serialize (nlohmann, rapidjson,
    # boost), and RapidJSON's Writer writing the members from ready strings.
    for peer, key, target in [("nlohmann", "nlohmann", None), ("rapidjson", "rapidjson", None),
                              ("rapidjson Writer", "rapidjson_writer", 1.5), ("boost", "boost", 1.0),
                              ("hand-written append", "append", None)]:
        out.append(("routing encode", "routing/encode/orvell", f"routing/encode/{key}", peer,
                    target))
    out.append(("writeEnvelope, 1 thread", "write/envelope/stream", "write/envelope/floor",
                "frame-building floor", 2.0))
    out.append(("writeMessage, 1 thread", "write/message/stream", "write/message/floor",
                "frame-building floor", None))
    out.append(("getStreamID, 1 thread", "idprovider/getStreamID", "idprovider/thread_local",
                "thread_local lookup", None))
    for arg, text in [(0, "0x1f 0x2a"), (1, "two 16-digit negatives"), (2, "0 0")]:
        out.append((f"toID {text}", f"id/toID/{arg}", f"id/from_chars/{arg}", "from_chars", 1.2))
    return out


def median_times(benchmarks):
    """name -> (median real time in ns, median counters) over repetitions."""
    samples = {}
    for b in benchmarks:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name = b["run_name"]
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        entry = samples.setdefault(name, {"time": [], "allocs": [], "items": [],
                                          "median_us": [], "p99_us": []})
        entry["time"].append(b["real_time"] * scale)
        if "allocs/op" in b:
            entry["allocs"].append(b["allocs/op"])
        if "items_per_second" in b:
            entry["items"].append(b["items_per_second"])
        for key in ("median_us", "p99_us"):
            if key in b:
                entry[key].append(b[key])
    result = {}
    for name, entry in samples.items():
        result[name] = {
            "time": statistics.median(entry["time"]),
            "allocs": statistics.median(entry["allocs"]) if entry["allocs"] else None,
            "items": statistics.median(entry["items"]) if entry["items"] else None,
            "median_us": statistics.median(entry["median_us"]) if entry["median_us"] else None,
            "p99_us": statistics.median(entry["p99_us"]) if entry["p99_us"] else None,
            "reps": len(entry["time"]),
        }
    return result


def find(results, prefix):
    """The result whose name is prefix, or prefix followed by '/' and benchmark suffixes."""
    if prefix in results:
        return results[prefix]
    for name, value in results.items():
        rest = name[len(prefix):]
        if name.startswith(prefix + "/") and ("threads:" not in rest or
                                              rest.endswith("/threads:1")):
            return value
    return None


def fmt_time(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.1f} ns"


def fmt_allocs(a):
    return "-" if a is None else f"{a:.2f}".rstrip("0").rstrip(".")


def scaling_rows(results):
    """Throughput at N threads over 1 thread, for the benchmarks run with ->Threads()."""
    groups = {}
    for name, value in results.items():
        m = re.match(r"(.*)/threads:(\d+)$", name)
        if m and value["items"]:
            groups.setdefault(m.group(1), {})[int(m.group(2))] = value
    out = []
    for base in sorted(groups):
        by_threads = groups[base]
        if 1 not in by_threads:
            continue
        one = by_threads[1]["items"]
        cells = [f"{t}: {by_threads[t]['items'] / one:.2f}x" for t in sorted(by_threads)]
        if base.startswith("write/envelope/per_thread") and 8 in by_threads:
            met = by_threads[8]["items"] / one >= 6.0
            cells.append("target >= 6x at 8: " + ("met" if met else "**missed**"))
        out.append((base, one, cells, by_threads))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=DEFAULT_BINARY)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--filter", default="")
    parser.add_argument("--min-time", default="0.3")
    parser.add_argument("--json", help="keep the raw benchmark output here")
    parser.add_argument("--from-json", help="print the table of an earlier run's output")
    parser.add_argument("--charts", help="also write the run's PNG charts into this folder")
    args = parser.parse_args()

    out = args.from_json
    if args.from_json:
        with open(args.from_json) as f:
            data = json.load(f)
    else:
        out = args.json or "/tmp/orvell_bench_last.json"
        cmd = [args.binary, f"--benchmark_repetitions={args.repetitions}",
               f"--benchmark_min_time={args.min_time}", "--benchmark_format=console",
               "--benchmark_enable_random_interleaving=true",
               f"--benchmark_out={out}", "--benchmark_out_format=json"]
        if args.filter:
            cmd.append(f"--benchmark_filter={args.filter}")
        print("running:", " ".join(cmd), file=sys.stderr)
        subprocess.run(cmd, check=True, stdout=sys.stderr)
        with open(out) as f:
            data = json.load(f)

    results = median_times(data["benchmarks"])
    ctx = data.get("context", {})
    print(f"machine: {ctx.get('host_name', '?')}, {ctx.get('num_cpus', '?')} CPUs at "
          f"{ctx.get('mhz_per_cpu', '?')} MHz; build {ctx.get('library_build_type', '?')} "
          f"benchmark library; medians of {args.repetitions} repetitions; date {ctx.get('date', '?')}")
    print()
    print("| operation | peer | this library | peer | ratio (ours/peer) | target | met | "
          "allocs/op ours | allocs/op peer |")
    print("|---|---|---:|---:|---:|---|---|---:|---:|")
    for label, ours_name, peer_name, peer_label, target in rows():
        ours = find(results, ours_name)
        peer = find(results, peer_name)
        if ours is None or peer is None:
            continue
        ratio = ours["time"] / peer["time"]
        if target is None:
            tgt, met = "-", ""
        else:
            tgt = f"<= {target:.2f}"
            met = "yes" if ratio <= target else "**no**"
        print(f"| {label} | {peer_label} | {fmt_time(ours['time'])} | {fmt_time(peer['time'])} "
              f"| {ratio:.2f} | {tgt} | {met} | {fmt_allocs(ours['allocs'])} "
              f"| {fmt_allocs(peer['allocs'])} |")

    singles = [(n, v) for n, v in sorted(results.items()) if n.startswith(("id/", "read/"))]
    if singles:
        print()
        print("| operation | time/op | allocs/op |")
        print("|---|---:|---:|")
        for name, v in singles:
            print(f"| {name} | {fmt_time(v['time'])} | {fmt_allocs(v['allocs'])} |")

    e2e = [(n, v) for n, v in sorted(results.items()) if n.startswith("e2e/")]
    if e2e:
        print()
        print("| loopback end to end | envelopes/s | round trip median | round trip p99 |")
        print("|---|---:|---:|---:|")
        for name, v in e2e:
            median = "-" if v["median_us"] is None else f"{v['median_us']:.1f} us"
            p99 = "-" if v["p99_us"] is None else f"{v['p99_us']:.1f} us"
            items = "-" if v["items"] is None else f"{v['items']:,.0f}"
            print(f"| {name} | {items} | {median} | {p99} |")

    scaling = scaling_rows(results)
    if scaling:
        print()
        print("| threaded benchmark | ops/s at 1 thread | throughput vs 1 thread | "
              "allocs/op (1 thread) |")
        print("|---|---:|---|---:|")
        for base, one, cells, by_threads in scaling:
            print(f"| {base} | {one:,.0f} | {', '.join(cells)} | "
                  f"{fmt_allocs(by_threads[1]['allocs'])} |")

    if args.charts:
        import charts
        charts.main_for(out, args.charts)


if __name__ == "__main__":
    main()
