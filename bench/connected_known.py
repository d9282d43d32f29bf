"""Connected mode on the ARG pairs with published connected sizes: two builds
one pair after the other, their sizes against the published ones, and the
ratio of their search times.

    python3 bench/connected_known.py OLD_BINARY NEW_BINARY [--timeout 20]
"""
import argparse
import csv
import json
import os
import statistics
import subprocess

KNOWN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "bench", "arg_mcs", "known")


def solve(binary, a, b, timeout):
    out = subprocess.run([binary, "-c", "--json", "--threads=1", "-t", str(timeout), a, b], capture_output=True,
                         text=True)
    d = json.loads(out.stdout)
    return d["size"], d["complete"], d["seconds"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--timeout", type=float, default=20)
    args = ap.parse_args()
    rows = list(csv.DictReader(open(os.path.join(KNOWN, "index.csv"))))
    results = []
    for r in rows:
        a, b = os.path.join(KNOWN, r["file_A"]), os.path.join(KNOWN, r["file_B"])
        published = int(r["mccis_connected_undirected_unlabelled"] or -1)
        results.append((r["pair"], published, solve(args.old, a, b, args.timeout), solve(args.new, a, b, args.timeout)))
    wrong = [(p, pub, o, n) for p, pub, o, n in results
             if (pub >= 0 and ((o[1] and o[0] != pub) or (n[1] and n[0] != pub))) or (o[1] and n[1] and o[0] != n[0])]
    print("%d pairs; sizes that differ from the published ones or from each other: %s" % (len(results), wrong))
    for k, name in ((2, "old"), (3, "new")):
        print("%s: %d complete, %.1f s of search" % (name, sum(r[k][1] for r in results),
                                                     sum(r[k][2] for r in results)))
    ratios = sorted(o[2] / max(n[2], 1e-6) for _, _, o, n in results if o[1] and n[1])
    print("old/new search time per pair: median %.2f, quartiles %.2f %.2f, smallest %.2f, largest %.1f" % (
        statistics.median(ratios), ratios[len(ratios) // 4], ratios[3 * len(ratios) // 4], ratios[0], ratios[-1]))


if __name__ == "__main__":
    main()
