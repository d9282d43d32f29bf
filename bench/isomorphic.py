#!/usr/bin/env python3
"""Isomorphic pairs G(n, p): a seeded random graph and a shuffled copy of it.

    isomorphic.py [--n 64] [--p 0.02,0.1,0.3,0.5,0.9] [--seeds 3] [--timeout 30] [--threads N] [--binary PATH]

Prints, for each density and seed, the size found (n when solved), whether
the time limit fired, and the search seconds the program reports.
"""
import argparse
import json
import os
import random
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write_lad(path, n, edges):
    nb = [[] for _ in range(n)]
    for u, v in edges:
        nb[u].append(v)
        nb[v].append(u)
    with open(path, "w") as f:
        f.write("%d\n" % n)
        for i in range(n):
            f.write("%d %s\n" % (len(nb[i]), " ".join(map(str, nb[i]))))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--n", type=int, default=64)
    ap.add_argument("--p", default="0.02,0.1,0.3,0.5,0.9")
    ap.add_argument("--seeds", type=int, default=3)
    ap.add_argument("--timeout", type=int, default=30)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    args = ap.parse_args()
    tmp = tempfile.mkdtemp()
    print("%6s %5s %5s %8s %10s" % ("p", "seed", "size", "timeout", "seconds"))
    for p in (float(x) for x in args.p.split(",")):
        for seed in range(args.seeds):
            rng = random.Random(seed * 1000 + int(p * 100))
            edges = [(u, v) for u in range(args.n) for v in range(u + 1, args.n) if rng.random() < p]
            perm = list(range(args.n))
            rng.shuffle(perm)
            a, b = os.path.join(tmp, "a.lad"), os.path.join(tmp, "b.lad")
            write_lad(a, args.n, edges)
            write_lad(b, args.n, [(perm[u], perm[v]) for u, v in edges])
            cmd = [args.binary, "--json", "--device=cpu", "-l", "-t", str(args.timeout), a, b]
            if args.threads:
                cmd.append("--threads=%d" % args.threads)
            r = json.loads(subprocess.run(cmd, check=True, capture_output=True).stdout)
            print("%6.2f %5d %5d %8s %10.3f" % (p, seed, r["size"], "yes" if r["timeout"] else "no", r["seconds"]),
                  flush=True)


if __name__ == "__main__":
    main()
