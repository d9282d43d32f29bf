#!/usr/bin/env python3
"""Pairs of independent random graphs G(n, p), seeded.

    random_pairs.py [--n 35] [--p 0.2,0.35,0.5] [--seeds 10] [--timeout 60] [--threads N]
                    [--binary PATH] [--extra=OPTION ...]

Prints, for each density and seed, the size found, whether the time limit
fired, the search seconds the program reports and its search nodes; then,
per density, the largest and the total seconds.
"""
import argparse
import json
import os
import random
import subprocess
import tempfile

from isomorphic import write_lad

HERE = os.path.dirname(os.path.abspath(__file__))


def random_edges(n, p, rng):
    return [(u, v) for u in range(n) for v in range(u + 1, n) if rng.random() < p]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--n", type=int, default=35)
    ap.add_argument("--p", default="0.2,0.35,0.5")
    ap.add_argument("--seeds", type=int, default=10)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    ap.add_argument("--extra", action="append", default=[], help="an option passed to the program")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp()
    print("%6s %5s %5s %8s %10s %14s" % ("p", "seed", "size", "timeout", "seconds", "nodes"))
    for p in (float(x) for x in args.p.split(",")):
        times = []
        for seed in range(args.seeds):
            rng = random.Random(seed * 7919 + int(p * 1000))
            a, b = os.path.join(tmp, "a.lad"), os.path.join(tmp, "b.lad")
            write_lad(a, args.n, random_edges(args.n, p, rng))
            write_lad(b, args.n, random_edges(args.n, p, rng))
            cmd = [args.binary, "--json", "--stats", "--device=cpu", "-l", "-t", str(args.timeout)] + args.extra + [a, b]
            if args.threads:
                cmd.append("--threads=%d" % args.threads)
            r = json.loads(subprocess.run(cmd, check=True, capture_output=True).stdout)
            nodes = r["stats"]["host_nodes"] + r["stats"]["device_nodes"] if "stats" in r else -1
            times.append(r["seconds"])
            print("%6.2f %5d %5d %8s %10.3f %14d" % (p, seed, r["size"], "yes" if r["timeout"] else "no",
                                                     r["seconds"], nodes), flush=True)
        print("p=%.2f: largest %.3f s, total %.3f s" % (p, max(times), sum(times)), flush=True)


if __name__ == "__main__":
    main()
