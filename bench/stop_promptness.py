#!/usr/bin/env python3
"""How promptly a time limit stops a run: `-t 1` on hard pairs, wall time of
the whole process against the limit, at several thread counts.

    stop_promptness.py [--limit 1] [--threads 1,2,15] [--binary PATH]

The pairs are the ten largest ARG pairs without a published answer (40 to 60
vertices), which take far longer than the limit. Prints each wall time, and
the largest overshoot over the limit per thread count.
"""
import argparse
import csv
import json
import os
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--limit", type=float, default=1)
    ap.add_argument("--threads", default="1,2,%d" % os.cpu_count())
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    args = ap.parse_args()
    d = os.path.join(SHARED, "arg_mcs", "large_unknown")
    rows = sorted(csv.DictReader(open(os.path.join(d, "index.csv"))), key=lambda r: -int(r["n"]))[:10]
    print("%-26s %8s %10s %10s %6s" % ("instance", "threads", "wall s", "search s", "size"))
    for t in (int(x) for x in args.threads.split(",")):
        worst = 0.0
        for r in rows:
            cmd = [args.binary, "--json", "--device=cpu", "--threads=%d" % t, "-t", "%g" % args.limit,
                   os.path.join(d, r["file_A"]), os.path.join(d, r["file_B"])]
            start = time.monotonic()
            out = subprocess.run(cmd, check=True, capture_output=True).stdout
            wall = time.monotonic() - start
            res = json.loads(out)
            worst = max(worst, wall - args.limit)
            print("%-26s %8d %10.3f %10.3f %6d%s" % (r["pair"][:26], t, wall, res["seconds"], res["size"],
                                                    "" if res["timeout"] else " (finished)"), flush=True)
        print("threads %d: largest overshoot of the wall time over the limit: %.3f s" % (t, worst))


if __name__ == "__main__":
    main()
