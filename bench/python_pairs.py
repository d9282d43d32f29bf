#!/usr/bin/env python3
"""Pairs per second for many small pairs: the Python package's solve_many in
one process, one mcis process per pair, and the Dask path.

    python_pairs.py [--pairs 1000] [--n 20] [--threads N] [--binary PATH] [--no-dask]

The pairs are 20-vertex pairs of the database's families from generate.py
(seeds 1, 2, ... until there are enough), read from LAD files by every path,
each pair under the same time limit (--timeout, 2 s) on every path.
Needs the package installed (pip install .) and, for Dask, distributed.
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def make_pairs(count, n):
    out = tempfile.mkdtemp()
    pairs, seed = [], 1
    while len(pairs) < count:
        d = os.path.join(out, "s%d" % seed)
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), d, "--seed", str(seed), "--sizes", str(n)],
                       check=True, stdout=subprocess.DEVNULL)
        for a in sorted(glob.glob(os.path.join(d, "*.A.lad"))):
            pairs.append((a, a[:-6] + ".B.lad"))
        seed += 1
    return pairs[:count]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pairs", type=int, default=1000)
    ap.add_argument("--n", type=int, default=20)
    ap.add_argument("--threads", type=int, default=0, help="threads per solver (default: every core)")
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    ap.add_argument("--timeout", type=float, default=2, help="time limit per pair, the same on every path")
    ap.add_argument("--no-dask", action="store_true")
    args = ap.parse_args()
    import mcis

    pairs = make_pairs(args.pairs, args.n)
    threads = args.threads or None
    print("%d pairs of %d vertices, %s threads per solver, %d cores here" % (
        len(pairs), args.n, threads or "all", os.cpu_count()))

    t = time.monotonic()
    sizes = [r.size for r in mcis.solve_many(pairs, threads=threads, format="lad", timeout=args.timeout)]
    one = time.monotonic() - t
    print("%-40s %8.2f s %10.1f pairs/s" % ("solve_many, one process", one, len(pairs) / one), flush=True)

    cmd = [args.binary, "--json", "-l", "-t", "%g" % args.timeout] + (["--threads=%d" % args.threads] if args.threads else [])
    t = time.monotonic()
    for a, b in pairs:
        subprocess.run(cmd + [a, b], check=True, stdout=subprocess.DEVNULL)
    each = time.monotonic() - t
    print("%-40s %8.2f s %10.1f pairs/s" % ("one mcis process per pair", each, len(pairs) / each), flush=True)

    t = time.monotonic()
    subprocess.run([args.binary, "-l", "--batch", "/dev/stdin"] + cmd[3:], check=True, stdout=subprocess.DEVNULL,
                   input="".join("%s %s\n" % p for p in pairs).encode())
    batch = time.monotonic() - t
    print("%-40s %8.2f s %10.1f pairs/s" % ("mcis --batch, one process", batch, len(pairs) / batch), flush=True)

    if not args.no_dask:
        from dask.distributed import Client, LocalCluster
        import mcis.dask
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            client.submit(lambda: 0).result()  # workers up before the clock starts
            t = time.monotonic()
            remote = mcis.dask.solve_bag(pairs, client, threads=threads, format="lad", chunk_size=50,
                                         timeout=args.timeout)
            dask_s = time.monotonic() - t
        timed_out = sum(1 for r in remote if not r.complete)
        same = sum(1 for r, s in zip(remote, sizes) if r.size == s)
        print("Dask sizes equal to solve_many's: %d of %d (pairs stopped by the limit may differ: %d)" % (
            same, len(sizes), timed_out))
        print("%-40s %8.2f s %10.1f pairs/s" % ("Dask, LocalCluster of 2 workers", dask_s, len(pairs) / dask_s))


if __name__ == "__main__":
    main()
