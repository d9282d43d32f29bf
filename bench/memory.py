#!/usr/bin/env python3
"""Peak memory and search speed by graph size: two independent sparse random
graphs G(n, 3/n) for each n, solved on one thread under a time limit.

    memory.py [--sizes 64,128,256,1000] [--timeout S] [--binary PATH] [--threads N]

Prints, per n, the size found, whether the limit fired, the search nodes,
nodes per second and the peak resident memory of the process. The pairs are
seeded, so runs compare like with like.
"""
import argparse
import json
import os
import random
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write_lad(path, n, seed):
    r = random.Random(seed)
    adj = [[] for _ in range(n)]
    p = 3.0 / n
    for u in range(n):
        for v in range(u + 1, n):
            if r.random() < p:
                adj[u].append(v)
                adj[v].append(u)
    with open(path, "w") as f:
        f.write("%d\n" % n)
        for a in adj:
            f.write("%d %s\n" % (len(a), " ".join(map(str, a))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="64,128,256,1000")
    ap.add_argument("--timeout", type=float, default=10)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    args = ap.parse_args()
    print("%6s %5s %8s %12s %10s %9s" % ("n", "size", "stopped", "nodes", "nodes/s", "peak MiB"))
    with tempfile.TemporaryDirectory() as d:
        for n in (int(x) for x in args.sizes.split(",")):
            a, b = os.path.join(d, "a%d.lad" % n), os.path.join(d, "b%d.lad" % n)
            write_lad(a, n, 2 * n)
            write_lad(b, n, 2 * n + 1)
            proc = subprocess.Popen([args.binary, "--json", "--stats", "--device=cpu", "--threads=%d" % args.threads,
                                     "-t", str(args.timeout), "-l", a, b], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
            out = proc.stdout.read()
            _, status, usage = os.wait4(proc.pid, 0)
            r = json.loads(out)
            nodes = r["stats"]["host_nodes"] + r["stats"]["device_nodes"]
            print("%6d %5d %8s %12d %10.3g %9.1f" % (n, r["size"], "yes" if r["timeout"] else "no", nodes,
                                                    nodes / max(r["seconds"], 1e-9), usage.ru_maxrss / 1024.0))


if __name__ == "__main__":
    main()
