#!/usr/bin/env python3
"""What a search measure that the proof follows saves the checker.

    proof_measures.py SET [--match REGEX] [--limit K] [--measure count-filter] [--parallel P] [--timeout S]

SET is a set of run_bench.py (arg-known:0-60, ...). For each pair, the
certificate written at one thread with every measure a proof follows
(`mcis --threads=1 --proof=P --stats`), and again with --measure turned off
(`--without=MEASURE`); then the user's check of each (`python3 -m
mcis.certificates P A B --jobs 1`), timed by the wall clock. The two checks
of a pair run side by side, so that what the machine does meanwhile weighs
on both; P pairs are checked at once. Prints a Markdown table: the nodes
searched, the proof's bytes and the check's seconds with the measure and
without, and the ratios.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_bench  # noqa: E402


def write(binary, p, prefix, fmt, without, timeout):
    cmd = [binary, "--json", "--stats", "--threads=1", "-t", str(timeout), "--proof=" + prefix] + fmt + without
    out = subprocess.run(cmd + [p["a"], p["b"]], capture_output=True, text=True)
    d = json.loads(out.stdout)
    return d, os.path.getsize(prefix + ".pbp") if d.get("certificate") else None


def check(prefix, p, fmt, timeout):
    start = time.monotonic()
    out = subprocess.run([sys.executable, "-m", "mcis.certificates", prefix, p["a"], p["b"], "--jobs", "1"] + fmt,
                         capture_output=True, text=True, timeout=timeout)
    return out.returncode == 0, time.monotonic() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("set")
    ap.add_argument("--match", default="")
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--measure", default="count-filter")
    ap.add_argument("--parallel", type=int, default=4, help="pairs checked at once (two checks each)")
    ap.add_argument("--timeout", type=float, default=60, help="seconds for each solve")
    ap.add_argument("--check-timeout", type=float, default=3600)
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    args = ap.parse_args()
    pairs, lad = run_bench.load_set(args.set, args.match, args.limit)
    fmt = ["-l"] if lad else []
    check_fmt = ["--format=lad"] if lad else []
    work = tempfile.mkdtemp(prefix="proof_measures_")
    rows = []
    for k, p in enumerate(pairs):
        row = {"pair": p["name"]}
        for side, without in (("with", []), ("without", ["--without=" + args.measure])):
            prefix = os.path.join(work, "%d-%s" % (k, side))
            d, size = write(args.binary, p, prefix, fmt, without, args.timeout)
            row[side] = {"prefix": prefix, "size": d["size"], "nodes": d["stats"]["host_nodes"], "bytes": size}
        if row["with"]["bytes"] and row["without"]["bytes"]:
            rows.append(row)
        else:
            print("%s: no certificate within %g s, left out" % (p["name"], args.timeout), file=sys.stderr)

    pair_of = {p["name"]: p for p in pairs}

    def both(row):
        p = pair_of[row["pair"]]
        with ThreadPoolExecutor(2) as ex:
            runs = {side: ex.submit(check, row[side]["prefix"], p, check_fmt, args.check_timeout)
                    for side in ("with", "without")}
            for side, f in runs.items():
                row[side]["accepted"], row[side]["seconds"] = f.result()
        for side in ("with", "without"):
            for f in os.listdir(work):
                if f.startswith(os.path.basename(row[side]["prefix"]) + "."):
                    os.remove(os.path.join(work, f))
        return row

    with ThreadPoolExecutor(args.parallel) as ex:
        rows = list(ex.map(both, rows))
    print("| pair | size | nodes with / without | proof MB with / without | check s with / without "
          "| check ratio | verdicts |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        w, o = r["with"], r["without"]
        print("| %s | %d | %d / %d (%.2f) | %.1f / %.1f (%.2f) | %.1f / %.1f | %.2f | %s |" % (
            r["pair"], w["size"], w["nodes"], o["nodes"], w["nodes"] / o["nodes"], w["bytes"] / 1e6,
            o["bytes"] / 1e6, w["bytes"] / o["bytes"], w["seconds"], o["seconds"], w["seconds"] / o["seconds"],
            "both accepted" if w["accepted"] and o["accepted"] else "REFUSED: %s %s" % (w["accepted"],
                                                                                         o["accepted"])))
    if rows:
        tw = sum(r["with"]["seconds"] for r in rows)
        to = sum(r["without"]["seconds"] for r in rows)
        bw = sum(r["with"]["bytes"] for r in rows)
        bo = sum(r["without"]["bytes"] for r in rows)
        print("\nIn all: proofs %.1f / %.1f MB (%.2f), checks %.1f / %.1f s (%.2f), %d pairs." % (
            bw / 1e6, bo / 1e6, bw / bo, tw, to, tw / to, len(rows)))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
