#!/usr/bin/env python3
"""Large pairs whose answers are known by construction: how a run ends at its
time limit, its upper bound, and its peak memory.

    large_pairs.py [--binary PATH] [--timeout S] [--threads N] [--only NAME]

Pairs (written as LAD files into a temporary folder): a cycle of 8,000
vertices against a path of 7,999 (answer 7,999); 5,000 and 20,000 isolated
vertices against an edge (1); 300 disjoint Petersen graphs against 299
(2,990); 1,000 triangles against 999 (2,997); random pairs with 1.5 n edges
at n = 1,000, 8,000 and 65,534 (no known answer). Each run is
`mcis -l --json --threads=N -t S`, timed from outside: "report s" until the
JSON line arrives, "wall s" until the process ends (freeing gigabytes takes
time too); a run still going at S + 60 s is killed (older builds kept no
limit in their host phases).
"""
import argparse
import json
import os
import random
import threading
import subprocess
import tempfile
import time

from isomorphic import write_lad  # the LAD writer of the benchmarks beside this one

HERE = os.path.dirname(os.path.abspath(__file__))


def copies(edges, k, m):
    return [(c * m + a, c * m + b) for c in range(k) for a, b in edges]


def sparse(n, seed):
    r, e = random.Random(seed), set()
    while len(e) < int(1.5 * n):
        a, b = r.randrange(n), r.randrange(n)
        if a != b:
            e.add((min(a, b), max(a, b)))
    return sorted(e)


def pairs(folder):
    petersen = [(i, (i + 1) % 5) for i in range(5)] + [(i, i + 5) for i in range(5)] + \
               [(5 + i, 5 + (i + 2) % 5) for i in range(5)]
    triangle = [(0, 1), (1, 2), (0, 2)]
    made = {
        "C8000 / P7999": ((8000, [(i, (i + 1) % 8000) for i in range(8000)]), (7999, [(i, i + 1) for i in range(7998)])),
        "5000 isolated / an edge": ((5000, []), (2, [(0, 1)])),
        "20000 isolated / an edge": ((20000, []), (2, [(0, 1)])),
        "300 / 299 Petersen": ((3000, copies(petersen, 300, 10)), (2990, copies(petersen, 299, 10))),
        "1000 / 999 triangles": ((3000, copies(triangle, 1000, 3)), (2997, copies(triangle, 999, 3))),
    }
    for n in (1000, 8000, 65534):
        made["sparse n = %d" % n] = ((n, sparse(n, n)), (n, sparse(n, 2 * n)))
    for name, (a, b) in made.items():
        files = []
        for k, (n, edges) in enumerate((a, b)):
            path = os.path.join(folder, "%s_%d.lad" % (name.replace(" ", "_").replace("/", "-"), k))
            write_lad(path, n, edges)
            files.append(path)
        yield name, files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    ap.add_argument("--timeout", type=float, default=10)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--only", default="", help="only the pairs whose name contains this")
    args = ap.parse_args()
    print("%-26s %7s %7s %9s %9s %9s %9s" % ("pair", "size", "bound", "complete", "report s", "wall s", "peak MiB"))
    with tempfile.TemporaryDirectory() as folder:
        for name, (a, b) in pairs(folder):
            if args.only not in name:
                continue
            cmd = [args.binary, "-l", "--json", "--threads=%d" % args.threads, "-t", str(args.timeout), a, b]
            start = time.monotonic()
            proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            killer = threading.Timer(args.timeout + 60, proc.kill)
            killer.start()
            out = proc.stdout.readline()
            report = time.monotonic() - start
            out += proc.stdout.read()
            err = proc.stderr.read()
            _, _, usage = os.wait4(proc.pid, 0)
            proc.returncode = 0
            killer.cancel()
            wall = time.monotonic() - start
            peak = usage.ru_maxrss / 1024.0
            try:
                r = json.loads(out)
                print("%-26s %7d %7s %9s %9.2f %9.2f %9.0f" % (name, r["size"], r.get("upper_bound", "?"), r["complete"],
                                                              report, wall, peak), flush=True)
            except ValueError:
                print("%-26s %7s %7s %9s %9.2f %9.2f %9.0f  %s" % (name, "-", "-", "-", report, wall, peak,
                                                            err.decode(errors="replace").strip()[:80]), flush=True)


if __name__ == "__main__":
    main()
