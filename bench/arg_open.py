#!/usr/bin/env python3
"""Campaign runner: solves every pair of a list on a Dask cluster and appends
each result, the moment it arrives, to a JSON Lines file.

    arg_open.py [--list CSV] [--out JSONL] [--timeout S] [--threads T]
                [--workers W] [--scheduler tcp://host:8786] [--limit K] [--retry-open]

The list is a CSV with the columns pair, file_A, file_B (paths relative to
the CSV's folder) and, optionally, best_lower_bound_2016; by default the 657
ARG pairs that no solver closed in 2016 (../shared/bench/arg_mcs/open). Each
line of the output holds pair, size, complete, seconds, threads, the mapping
in the files' ids, the verifier's verdict, and the 2016 bound. A restart
skips the pairs already in the file, so a killed runner loses only the pairs
in flight; a task whose worker dies is run again (Dask retries). Without
--scheduler the runner starts a LocalCluster of W workers of T threads each.
"""
import argparse
import csv
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_LIST = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench", "arg_mcs", "open", "index.csv"))
DEFAULT_OUT = os.path.join(HERE, "results", "arg_open.jsonl")


def solve_pair(row, folder, timeout, threads):
    """One task: the pair solved on the worker, checked by the verifier."""
    import mcis
    start = time.monotonic()
    r = mcis.Solver(threads=threads).solve(os.path.join(folder, row["file_A"]), os.path.join(folder, row["file_B"]),
                                           format="arg", timeout=timeout)
    return {"pair": row["pair"], "size": r.size, "complete": r.complete, "seconds": round(r.seconds, 3),
            "wall_seconds": round(time.monotonic() - start, 3), "threads": r.threads,
            "mapping": sorted([int(v), int(w)] for v, w in r.mapping.items()), "valid": r.valid,
            "fault": r.fault.strip(), "bound_2016": int(row["best_lower_bound_2016"])
            if row.get("best_lower_bound_2016") else None}


def done_pairs(path, proved_only=False):
    """The pairs the results file holds (with proved_only, those with a
    complete result)."""
    done = set()
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                try:
                    r = json.loads(line)
                    if r["complete"] or not proved_only:
                        done.add(r["pair"])
                except (ValueError, KeyError):
                    pass  # a line cut short by a killed runner: that pair runs again
    return done


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--list", default=DEFAULT_LIST)
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--timeout", type=float, default=600, help="seconds per pair")
    ap.add_argument("--threads", type=int, default=1, help="solver threads per task")
    ap.add_argument("--workers", type=int, default=0, help="LocalCluster workers (default: cores / threads)")
    ap.add_argument("--scheduler", default="", help="address of a running Dask scheduler")
    ap.add_argument("--limit", type=int, default=0, help="only the first K pairs of the list")
    ap.add_argument("--no-progress", action="store_true")
    ap.add_argument("--retry-open", action="store_true",
                    help="run again the pairs whose results are all open (say with a longer --timeout); "
                         "the new line joins the old ones, and the table keeps the best")
    args = ap.parse_args()

    from dask.distributed import Client, LocalCluster, as_completed

    rows = list(csv.DictReader(open(args.list)))
    if args.limit:
        rows = rows[:args.limit]
    folder = os.path.dirname(os.path.abspath(args.list))
    done = done_pairs(args.out, proved_only=args.retry_open)
    todo = [r for r in rows if r["pair"] not in done]
    os.makedirs(os.path.dirname(os.path.abspath(args.out)) or ".", exist_ok=True)
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        workers = args.workers or max(1, (os.cpu_count() or 1) // args.threads)
        client = Client(LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                     dashboard_address=None))
    print("%d pairs, %d done already, %d to run, %g s each" % (len(rows), len(done), len(todo), args.timeout),
          file=sys.stderr)
    futures = [client.submit(solve_pair, r, folder, args.timeout, args.threads, key="pair-" + r["pair"],
                             retries=3, pure=False) for r in todo]
    bar = None
    if not args.no_progress:
        from tqdm import tqdm
        bar = tqdm(total=len(todo), unit="pair")
    solved = open_count = 0
    with open(args.out, "a") as out:
        for future in as_completed(futures):
            r = future.result()
            out.write(json.dumps(r) + "\n")
            out.flush()
            os.fsync(out.fileno())
            solved += r["complete"]
            open_count += not r["complete"]
            if bar:
                bar.set_postfix(solved=solved, timed_out=open_count)
                bar.update(1)
    if bar:
        bar.close()
    client.close()


if __name__ == "__main__":
    main()
