#!/usr/bin/env python3
"""Labelled ARG pairs: the published unlabelled pairs solved with vertex
labels, and with vertex and edge labels, reduced modulo 33% of the vertex
count (as the literature's labelled experiments on the database do), next to
the unlabelled figures (edge labels with --directed: the database's two arcs
of one edge may carry different words). Also the labelled split on a label count of 1 (every
label the same: --label-mod=1) against the unlabelled run, which must give
the same sizes and not be slower.

    labels_bench.py [--set arg-known:1-60] [--timeout 60] [--threads N] [--binary PATH]
"""
import argparse
import csv
import json
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench"))


def run(binary, a, b, opts, timeout, threads):
    cmd = [binary, "--json", "--stats", "--device=cpu", "-t", str(timeout)] + opts + [a, b]
    if threads:
        cmd.append("--threads=%d" % threads)
    return json.loads(subprocess.run(cmd, check=True, capture_output=True).stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--set", default="1-60", help="published proof times LO-HI seconds of the ARG pairs")
    ap.add_argument("--timeout", type=int, default=60)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    args = ap.parse_args()
    lo, hi = (float(x) for x in args.set.split("-"))
    d = os.path.join(SHARED, "arg_mcs", "known")
    rows = [r for r in csv.DictReader(open(os.path.join(d, "index.csv")))
            if lo <= float(r["best_published_runtime_s"] or "inf") < hi]
    # The database stores edges as arcs and an edge's two arcs may carry
    # different words, so edge labels are run directed.
    modes = [("unlabelled", []), ("labels=1", ["--labels=both", "--label-mod=1"]),
             ("vertex", ["--labels=vertex"]), ("vertex+edge directed", ["--labels=both", "--directed"])]
    print("%-24s %4s | %s" % ("instance", "n", " | ".join("%-22s" % m for m, _ in modes)))
    totals = {m: 0.0 for m, _ in modes}
    same = True
    for r in rows:
        a, b = os.path.join(d, r["file_A"]), os.path.join(d, r["file_B"])
        k = max(1, round(0.33 * int(r["n"])))
        cells = []
        for m, opts in modes:
            if m.startswith("vertex"):
                opts = opts + ["--label-mod=%d" % k]
            res = run(args.binary, a, b, opts, args.timeout, args.threads)
            totals[m] += res["seconds"]
            cells.append("%3d %9.3f s%s" % (res["size"], res["seconds"], " T/O" if res["timeout"] else "    "))
            if m == "unlabelled":
                plain = res["size"]
            if m == "labels=1" and res["size"] != plain:
                same = False
        print("%-24s %4s | %s" % (r["pair"][:24], r["n"], " | ".join("%-22s" % c for c in cells)), flush=True)
    print("\ntotal search seconds: " + ", ".join("%s %.3f" % (m, totals[m]) for m, _ in modes))
    print("label count 1 gives the unlabelled sizes: %s; time ratio labels=1 / unlabelled: %.2f" % (
        "yes" if same else "NO", totals["labels=1"] / max(totals["unlabelled"], 1e-9)))


if __name__ == "__main__":
    main()
