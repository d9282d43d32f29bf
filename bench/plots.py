"""Every figure of bench/RESULTS.md and the README, drawn from the outputs of
today's build (run_bench.py --out): a figure whose data file is missing is
not drawn, so no figure of an older build stays published by mistake.

    python3 bench/plots.py [--results bench/results]

Reads, in the results folder:
    scaling_lv.jsonl   run_bench.py lv --scaling --out ...      -> scaling_lv.png
    arg_known.jsonl    run_bench.py arg-known --out ... (runs at one or more
                       thread counts, appended)                 -> cactus_arg_known.png
    large_pairs.jsonl  run_bench.py arg-large / arg-beyond64 / lv-large --out
                       ... (appended)                           -> large_pairs.png
Each title names the commit the data was measured on. Needs matplotlib.
"""
import argparse
import collections
import json
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


def read(path):
    """The header lines (set, commit, command) and the runs of a JSON lines file."""
    heads, runs = [], []
    with open(path) as f:
        for line in f:
            d = json.loads(line)
            (heads if "set" in d else runs).append(d)
    return heads, runs


def save(fig, out):
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    plt.close(fig)
    return True


def commits(heads):
    return ", ".join(sorted({h["commit"] for h in heads}))


def scaling(path, out):
    """Total search seconds at one thread over those at k, on the pairs
    proved at every thread count (a pair stopped by the limit takes the
    limit whatever the threads, which says nothing of the scaling)."""
    heads, runs = read(path)
    counts = sorted({r["threads"] for r in runs})
    proved = collections.defaultdict(set)
    for r in runs:
        if r["complete"]:
            proved[r["name"]].add(r["threads"])
    names = {n for n, ks in proved.items() if len(ks) == len(counts)}
    totals = collections.defaultdict(float)
    for r in runs:
        if r["name"] in names:
            totals[r["threads"]] += r["seconds"]
    if len(counts) < 2:
        return False
    base = totals[counts[0]] * counts[0]
    speedup = [base / totals[k] for k in counts]
    fig, ax = plt.subplots(figsize=(7, 4.5))
    ax.plot(counts, counts, "--", color="grey", label="ideal")
    ax.plot(counts, speedup, "o-", lw=2, label="speedup (total search seconds)")
    for k, s in zip(counts, speedup):
        ax.annotate("%.1f" % s, (k, s), textcoords="offset points", xytext=(0, 6), ha="center")
    ax.set_xlabel("CPU threads")
    ax.set_ylabel("speedup against one thread")
    ax.set_title("CPU backend scaling, %s: the %d of %d pairs proved at every count (commit %s)" %
                 (heads[0]["set"], len(names), len({r["name"] for r in runs}), commits(heads)), fontsize=10)
    ax.grid(True, alpha=0.3)
    ax.legend(loc="upper left")
    return save(fig, out)


def cactus(path, out):
    heads, runs = read(path)
    by_threads = collections.defaultdict(list)
    for r in runs:
        if r["complete"]:
            by_threads[r["threads"]].append(r["seconds"])
    if not by_threads:
        return False
    pairs = len({r["name"] for r in runs})
    fig, ax = plt.subplots(figsize=(7, 4.5))
    for threads in sorted(by_threads):
        times = sorted(max(t, 1e-4) for t in by_threads[threads])
        ax.step(times, range(1, len(times) + 1), where="post", lw=2,
                label="%d thread%s: %d of %d proved" % (threads, "s" if threads > 1 else "", len(times), pairs))
    ax.set_xscale("log")
    ax.set_xlabel("search seconds (limit %g s)" % heads[0]["timeout"])
    ax.set_ylabel("pairs proved within that time")
    ax.set_title("ARG pairs with published sizes (commit %s)" % commits(heads))
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="lower right")
    return save(fig, out)


def large_pairs(path, out):
    heads, runs = read(path)
    sets = [h["set"] for h in heads]
    rows = sorted(runs, key=lambda r: (r["size"] / r["upper_bound"]) if r["upper_bound"] else 1.0)
    if not rows:
        return False
    fig, ax = plt.subplots(figsize=(9, 4.5))
    xs = range(len(rows))
    ax.bar(xs, [r["upper_bound"] for r in rows], color="#cccccc", label="upper bound at the limit")
    ax.bar(xs, [r["size"] for r in rows], color=["#2a7" if r["complete"] else "#37c" for r in rows],
           label="size found (green: proved)")
    ax.set_xticks([])
    ax.set_xlabel("pairs (%s), by size over upper bound; %d of %d proved" %
                  (", ".join(sets), sum(r["complete"] for r in rows), len(rows)))
    ax.set_ylabel("vertices")
    ax.set_title("Large pairs at a %g s limit, %d threads (commit %s)" %
                 (heads[0]["timeout"], rows[0]["threads"], commits(heads)))
    ax.legend(loc="upper left")
    return save(fig, out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", default=os.path.join(HERE, "results"))
    a = ap.parse_args()
    for data, draw, figure in (("scaling_lv.jsonl", scaling, "scaling_lv.png"),
                               ("arg_known.jsonl", cactus, "cactus_arg_known.png"),
                               ("large_pairs.jsonl", large_pairs, "large_pairs.png")):
        src, dst = os.path.join(a.results, data), os.path.join(a.results, figure)
        if not os.path.exists(src):
            print("%s: no %s, not drawn" % (figure, data))
            continue
        print("%s: %s" % (figure, "drawn" if draw(src, dst) else "too little data, not drawn"))


if __name__ == "__main__":
    main()
