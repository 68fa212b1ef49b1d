#!/usr/bin/env python3
"""Draws the charts of one benchmark run (the JSON output that ratios.py keeps):

  ratios.png   this library's time over each peer's, one bar per peer, grouped by
               operation, with the line of equal time and each target marked;
  scaling.png  throughput against threads of the write and stream identifier
               benchmarks, each beside its floor.

usage: bench/charts.py --from-json RUN.json [--out-dir bench/charts]
"""
import argparse
import json
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import ratios  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

PEER_COLOURS = {
    "nlohmann": "#4c72b0", "rapidjson": "#dd8452", "boost": "#55a868", "simdjson": "#c44e52",
    "memchr": "#8172b3", "hand-written append": "#937860", "from_chars": "#937860",
    "frame-building floor": "#937860", "thread_local lookup": "#937860",
    "value-model floor": "#937860", "rapidjson Writer": "#dd8452",
}


def ratio_rows(results):
    """(group, peer, ratio, target) for every row of the table that the run measured."""
    out = []
    for label, ours_name, peer_name, peer_label, target in ratios.rows():
        ours = ratios.find(results, ours_name)
        peer = ratios.find(results, peer_name)
        if ours is None or peer is None:
            continue
        out.append((label, peer_label, ours["time"] / peer["time"], target))
    return out


def draw_ratios(rows, path, title):
    groups = []
    for label, *_ in rows:
        if label not in groups:
            groups.append(label)
    fig, ax = plt.subplots(figsize=(10, 0.34 * len(rows) + 0.5 * len(groups) + 1.2))
    y = 0
    ticks, tick_labels, separators = [], [], []
    for group in groups:
        for label, peer, ratio, target in rows:
            if label != group:
                continue
            colour = PEER_COLOURS.get(peer, "#777777")
            ax.barh(y, ratio, color=colour, height=0.7)
            ax.text(ratio * 1.04, y, f"{ratio:.2f}", va="center", fontsize=8)
            if target is not None:
                met = ratio <= target
                ax.plot([target, target], [y - 0.42, y + 0.42], color="green" if met else "red",
                        linewidth=2.5)
            ticks.append(y)
            tick_labels.append(f"{group}  vs {peer}")
            y += 1
        separators.append(y - 0.5)
        y += 0.6
    ax.set_xscale("log")
    ax.axvline(1.0, color="black", linewidth=1)
    for s in separators[:-1]:
        ax.axhline(s + 0.3, color="#cccccc", linewidth=0.8)
    ax.set_yticks(ticks)
    ax.set_yticklabels(tick_labels, fontsize=8)
    ax.invert_yaxis()
    ax.set_xlabel("this library's time / the peer's (log scale; below 1 = this library faster)")
    ax.set_title(title + "\nthick marks: targets (green met, red missed)", fontsize=10)
    ax.grid(axis="x", which="both", color="#eeeeee")
    ax.set_axisbelow(True)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def scaling_series(results, base):
    """threads -> items per second for one threaded benchmark."""
    series = {}
    for name, value in results.items():
        m = re.match(re.escape(base) + r"/threads:(\d+)$", name)
        if m and value["items"]:
            series[int(m.group(1))] = value["items"]
    return dict(sorted(series.items()))


def draw_scaling(results, path, title):
    panels = [
        ("writes (envelopes and messages per second)", [
            ("write/envelope/per_thread/real_time", "writeEnvelope, one stream per thread", "-"),
            ("write/envelope/floor_per_thread/real_time", "frame-building floor per thread", "--"),
            ("write/envelope/shared/real_time", "writeEnvelope, one shared stream", "-"),
            ("write/message/per_thread/real_time", "writeMessage, one stream per thread", "-"),
            ("write/message/shared/real_time", "writeMessage, one shared stream", "-"),
        ]),
        ("stream identifiers (lookups per second)", [
            ("idprovider/getStreamID/real_time", "getStreamID, one provider", "-"),
            ("idprovider/thread_local/real_time", "thread_local lookup (floor)", "--"),
        ]),
    ]
    fig, axes = plt.subplots(1, 2, figsize=(12, 4.8))
    for ax, (panel_title, lines) in zip(axes, panels):
        for base, label, style in lines:
            series = scaling_series(results, base)
            if not series:
                continue
            ax.plot(list(series), list(series.values()), style, marker="o", label=label)
        ax.set_xlabel("threads")
        ax.set_ylabel("operations per second, all threads")
        ax.set_yscale("log")
        ax.set_title(panel_title, fontsize=10)
        ax.grid(True, which="both", color="#eeeeee")
        if ax.get_lines():
            ax.legend(fontsize=8)
    fig.suptitle(title, fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)


def main_for(run_json, out_dir):
    with open(run_json) as f:
        data = json.load(f)
    results = ratios.median_times(data["benchmarks"])
    ctx = data.get("context", {})
    title = (f"{ctx.get('num_cpus', '?')} CPUs at {ctx.get('mhz_per_cpu', '?')} MHz, "
             f"{ctx.get('date', '?')[:19]}, medians of repetitions")
    os.makedirs(out_dir, exist_ok=True)
    draw_ratios(ratio_rows(results), os.path.join(out_dir, "ratios.png"), title)
    draw_scaling(results, os.path.join(out_dir, "scaling.png"), title)
    print(f"charts: {out_dir}/ratios.png, {out_dir}/scaling.png", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--from-json", required=True)
    parser.add_argument("--out-dir", default=os.path.join(HERE, "charts"))
    args = parser.parse_args()
    main_for(args.from_json, args.out_dir)


if __name__ == "__main__":
    main()
