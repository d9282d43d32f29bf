#!/usr/bin/env python3
"""What a whole hand-back of a large sparse pair moves: the groups of a run
that hands back after a few seconds, the run that resumes them, and
mcis.dask.solve_one on the same pair.

    hand_back.py [--vertices 5000] [--threads 4] [--after 2] [--dask 12,3]

The pair: networkx's gnm_random_graph(n, 3n) with seeds 1 and 2. Prints the
groups handed back and their bytes, the process's peak, the resumed run's
host seconds (the check of the groups) and wall time; then, with --dask,
solve_one on a LocalCluster of 2 worker processes at each time limit: the
wall time, size, bound, the bytes moved and the driver's peak.
"""
import argparse
import resource
import time


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1e3


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--vertices", type=int, default=5000)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--after", type=float, default=2.0, help="seconds before the hand-back")
    ap.add_argument("--dask", default="", help="time limits of solve_one runs, comma-separated")
    args = ap.parse_args()

    import networkx as nx
    import mcis

    n = args.vertices
    a, b = (nx.gnm_random_graph(n, 3 * n, seed=s) for s in (1, 2))
    solver = mcis.Solver(threads=args.threads)
    start = time.time()
    first = solver.solve(a, b, timeout=30, _handoff=dict(hand_back_after=args.after))
    groups = first.untried_groups
    print("hand-back: %d groups, %.1f MB, wall %.2f s, peak %.0f MB"
          % (len(groups), sum(map(len, groups)) / 1e6, time.time() - start, peak_mb()), flush=True)
    start = time.time()
    resumed = solver.solve(a, b, timeout=30, _handoff=dict(resume=True, start_groups=groups, known_size=first.size,
                                                            hand_back_after=args.after))
    print("resumed: check (host seconds) %.2f s, wall %.2f s, valid %s"
          % (resumed.stats["host_seconds"], time.time() - start, resumed.valid), flush=True)

    if args.dask:
        import mcis.dask
        from dask.distributed import Client, LocalCluster
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            for limit in (float(t) for t in args.dask.split(",")):
                start = time.time()
                r = mcis.dask.solve_one(a, b, client, threads=args.threads, timeout=limit)
                print("solve_one -t %g: wall %.2f s, size %d, bound %d, moved %.1f MB, driver peak %.0f MB"
                      % (limit, time.time() - start, r.size, r.upper_bound, r.stats.get("bytes_moved", 0) / 1e6,
                         peak_mb()), flush=True)


if __name__ == "__main__":
    main()
