"""Two builds on one set of pairs, one thread, one pair after the other:
whether they search the same trees (the same sizes and the same node and
branch counts) and the ratio of their search times. For changes that must
not change the search (the code's structure, the layout of its data).

    python3 bench/same_trees.py OLD_BINARY NEW_BINARY [SET] [--timeout 5] [--repeat 3]

SET is one of run_bench.py's (default arg-known:0-0.5); pairs that time out
in either build are left out of the node counts, whose tree then depends on
the clock. Each pair is run `repeat` times per build, alternating, and the
fastest time of each build counts.
"""
import argparse
import json
import statistics
import subprocess

from run_bench import load_set


def solve(binary, pair, lad, timeout):
    cmd = [binary, "--json", "--stats", "--threads=1", "--device=cpu", "-t", str(timeout)]
    cmd += (["-l"] if lad else []) + [pair["a"], pair["b"]]
    d = json.loads(subprocess.run(cmd, capture_output=True, text=True, check=True).stdout)
    s = d["stats"]
    return d["size"], d["complete"], s["host_nodes"] + s["device_nodes"], s["branches"], d["seconds"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("set", nargs="?", default="arg-known:0-0.5")
    ap.add_argument("--timeout", type=float, default=5)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--limit", type=int, default=0)
    a = ap.parse_args()
    pairs, lad = load_set(a.set, None, a.limit)
    differ, ratios, old_total, new_total, compared = [], [], 0.0, 0.0, 0
    for p in pairs:
        runs = {"old": [], "new": []}
        for _ in range(a.repeat):
            runs["old"].append(solve(a.old, p, lad, a.timeout))
            runs["new"].append(solve(a.new, p, lad, a.timeout))
        o, n = runs["old"][0], runs["new"][0]
        if o[1] and n[1]:
            compared += 1
            if o[:4] != n[:4]:
                differ.append((p["name"], o[:4], n[:4]))
        to, tn = min(r[4] for r in runs["old"]), min(r[4] for r in runs["new"])
        old_total += to
        new_total += tn
        if to > 0 and tn > 0:
            ratios.append(to / tn)
    print("%s: %d pairs, %d complete in both; trees that differ (size, complete, nodes, branches): %s" %
          (a.set, len(pairs), compared, differ or "none"))
    print("search seconds, fastest of %d each: old %.2f, new %.2f; old/new per pair: median %.3f, "
          "quartiles %.3f %.3f" % (a.repeat, old_total, new_total, statistics.median(ratios),
                                   *statistics.quantiles(ratios, n=4)[::2]))


if __name__ == "__main__":
    main()
