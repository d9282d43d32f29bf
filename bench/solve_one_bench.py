#!/usr/bin/env python3
"""One pair across Dask workers: mcis.dask.solve_one on one worker of T
threads against two such workers, on one LocalCluster each.

    solve_one_bench.py [--pairs 5] [--threads 7] [--task-seconds 2] [--repeat 1] [--results JSONL] [--skip-lines K]

The pairs are the hardest of the campaign's results file that one machine
proved (the longest complete searches). Each worker process runs one task
at a time, with a solver of T threads. For each pair and each cluster it
prints the size, whether the run finished, the seconds, the batches sent
(tasks), the bytes of groups moved, the groups that workers gave one
another and the nodes searched; then the ratio of the two times (with --repeat,
the clusters alternate, and each pair's time is its median over the runs).
"""
import argparse
import json
import os
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OPEN = os.path.join(HERE, "..", "..", "shared", "bench", "arg_mcs", "open")


def hardest(results, count, skip_lines):
    done = {}
    for number, line in enumerate(open(results)):
        if number < skip_lines:
            continue
        r = json.loads(line)
        if r["complete"]:
            done[r["pair"]] = r
    return sorted(done.values(), key=lambda r: -r["seconds"])[:count]


def files_of(pair):
    import csv
    for row in csv.DictReader(open(os.path.join(OPEN, "index.csv"))):
        if row["pair"] == pair:
            return os.path.join(OPEN, row["file_A"]), os.path.join(OPEN, row["file_B"])
    raise KeyError(pair)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--threads", type=int, default=7)
    ap.add_argument("--task-seconds", type=float, default=2.0)
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--results", default=os.path.join(HERE, "results", "arg_open.jsonl"))
    ap.add_argument("--skip-lines", type=int, default=0,
                    help="choose among the results after this many lines (those of one build)")
    args = ap.parse_args()
    from dask.distributed import Client, LocalCluster

    import mcis
    import mcis.dask

    rows = hardest(args.results, args.pairs, args.skip_lines)
    print("%-22s %8s %5s %5s %9s %6s %12s %6s %14s" % ("pair", "workers", "size", "done", "seconds", "tasks",
                                                      "bytes moved", "given", "nodes"))
    import statistics
    times = {}
    for _ in range(args.repeat):
        for workers in (1, 2):
            # A worker runs one task at a time, and a task's solver has the threads.
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
            client = Client(cluster)
            for row in rows:
                a, b = files_of(row["pair"])
                start = time.monotonic()
                r = mcis.dask.solve_one(a, b, client, format="arg", threads=args.threads,
                                        task_seconds=args.task_seconds)
                seconds = time.monotonic() - start
                times.setdefault((workers, row["pair"]), []).append(seconds)
                assert r.size == row["size"], (row["pair"], r.size, row["size"])
                print("%-22s %8d %5d %5s %9.2f %6d %12d %6d %14d" % (
                    row["pair"], workers, r.size, "yes" if r.complete else "no", seconds, r.stats["tasks"],
                    r.stats["bytes_moved"], r.stats["groups_given"], r.stats["device_nodes"]), flush=True)
            client.close()
            cluster.close()
    median = {key: statistics.median(t) for key, t in times.items()}
    one = sum(median[(1, row["pair"])] for row in rows)
    two = sum(median[(2, row["pair"])] for row in rows)
    print("total: one worker %.2f s, two workers %.2f s, ratio %.2fx" % (one, two, one / two))
    for row in rows:
        print("%-22s %.2f s  %.2f s  %.2fx" % (row["pair"], median[(1, row["pair"])], median[(2, row["pair"])],
                                            median[(1, row["pair"])] / median[(2, row["pair"])]))


if __name__ == "__main__":
    main()
