#!/usr/bin/env python3
"""The table of the campaign's results: every pair of the list with its
size, the 2016 bound, seconds and threads, marked proved or open (not
proved within the limit, with the best size found), or not run yet. Only
mappings the verifier accepted are counted.

    arg_open_table.py [--list CSV] [--results JSONL] [--out MARKDOWN]

Prints a summary: how many are proved, the gains over the 2016 bounds, and
the distribution of the seconds the proofs took.
"""
import argparse
import csv
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_LIST = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench", "arg_mcs", "open", "index.csv"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--list", default=DEFAULT_LIST)
    ap.add_argument("--results", default=os.path.join(HERE, "results", "arg_open.jsonl"))
    ap.add_argument("--out", default=os.path.join(HERE, "results", "arg_open_table.md"))
    args = ap.parse_args()
    rows = list(csv.DictReader(open(args.list)))
    results = {}
    for line in open(args.results):
        try:
            r = json.loads(line)
        except ValueError:
            continue
        if not r.get("valid"):
            continue  # a mapping the verifier refused is not published
        old = results.get(r["pair"])
        # A later run of a pair (a longer limit) replaces an open result.
        if old is None or (r["complete"] and not old["complete"]) or r["size"] > old["size"]:
            results[r["pair"]] = r
    lines = ["| pair | size | status | 2016 bound | gain | seconds | threads |", "|---|---|---|---|---|---|---|"]
    proved, gains, times = 0, [], []
    for row in rows:
        bound = int(row["best_lower_bound_2016"])
        r = results.get(row["pair"])
        if r is None:
            lines.append("| %s | | not run | %d | | | |" % (row["pair"], bound))
            continue
        status = "proved" if r["complete"] else "open"
        gain = r["size"] - bound
        lines.append("| %s | %d | %s | %d | %+d | %.1f | %d |" % (row["pair"], r["size"], status, bound, gain,
                                                                   r["seconds"], r["threads"]))
        if r["complete"]:
            proved += 1
            gains.append(gain)
            times.append(r["seconds"])
    with open(args.out, "w") as f:
        f.write("# The 657 open ARG pairs of 2016: sizes found by this project\n\n"
                "Made by `bench/arg_open_table.py` from `bench/results/arg_open.jsonl`. `size` is proved optimal\n"
                "where `status` is proved; open pairs show the best size found within the limit. `gain` is the\n"
                "size over the best lower bound any 2016 solver found in 3600 s.\n\n")
        f.write("\n".join(lines) + "\n")
    times.sort()
    done = len(results)
    print("%d pairs, %d run, %d proved, %d open, %d not run" % (len(rows), done, proved, done - proved,
                                                                 len(rows) - done))
    if gains:
        print("gain over the 2016 bound among the proved: %d larger (at most +%d), %d equal, %d smaller" % (
            sum(g > 0 for g in gains), max(gains), sum(g == 0 for g in gains), sum(g < 0 for g in gains)))
    if times:
        q = lambda p: times[min(len(times) - 1, int(p * len(times)))]
        print("proof seconds: median %.1f, 90%% %.1f, max %.1f, total %.0f" % (q(0.5), q(0.9), times[-1], sum(times)))


if __name__ == "__main__":
    main()
