#!/usr/bin/env python3
"""Pairs beyond 64 vertices across Dask workers: mcis.dask.solve_one with
and without the driver's decisions from the top, at a time limit.

    solve_one_large.py [--limit 8] [--workers 2] [--threads 7] [--timeout 20]

The pairs are the first of the ARG `beyond64` set. One LocalCluster of
W worker processes, each running one task of T solver threads. For each
pair: size, upper bound and whether it is proved, with the decisions
(the default) and with descent=False, run one after the other; then the
median ratio of size to bound over the runs stopped by the limit.
"""
import argparse
import csv
import os
import statistics

HERE = os.path.dirname(os.path.abspath(__file__))
BEYOND = os.path.join(HERE, "..", "..", "shared", "bench", "arg_mcs", "beyond64")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--limit", type=int, default=8)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--threads", type=int, default=7)
    ap.add_argument("--timeout", type=float, default=20.0)
    args = ap.parse_args()

    import mcis.dask
    from dask.distributed import Client, LocalCluster

    rows = list(csv.DictReader(open(os.path.join(BEYOND, "index.csv"))))[:args.limit]
    ratios = {True: [], False: []}
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        print("%-22s %-10s %5s %5s %7s %9s" % ("pair", "decisions", "size", "bound", "proved", "refuted"))
        for row in rows:
            a, b = (os.path.join(BEYOND, row[k]) for k in ("file_A", "file_B"))
            for descent in (True, False):
                r = mcis.dask.solve_one(a, b, client, format="arg", threads=args.threads, timeout=args.timeout,
                                        descent=descent)
                if not r.complete:
                    ratios[descent].append(r.size / r.upper_bound)
                print("%-22s %-10s %5d %5d %7s %9d" % (row["pair"], "on" if descent else "off", r.size,
                                                        r.upper_bound, "yes" if r.complete else "no",
                                                        r.stats.get("decisions", 0)), flush=True)
    for descent in (True, False):
        if ratios[descent]:
            print("decisions %s: stopped runs %d, size / bound median %.3f, worst %.3f"
                  % ("on" if descent else "off", len(ratios[descent]), statistics.median(ratios[descent]),
                     min(ratios[descent])))


if __name__ == "__main__":
    main()
