#!/usr/bin/env python3
"""Certificates: what a proof costs and what checking it takes.

    certificates.py SET [--timeout S] [--check-timeout S] [--match REGEX] [--limit K] [--pairs FILE]
                        [--proof-threads N]

SET is a set of run_bench.py (arg-known:0-60, lv, ...), or "list" with
--pairs FILE naming "A B" file pairs (ARG binary) one per line. For each
pair, one after another and at one thread: the seconds of the solve with every measure, of the
solve with the measures the certificate goes without (symmetry, masks, the
count filter), and of the solve that writes the certificate; the model's
and the proof's bytes; and the VeriPB checker's verdict and seconds
(`veripb --requireUnsat`; --checkers of them at once, after all the solves).
With --proof-threads N, the certificate is written by N threads (its parts
spliced into one proof), and the one-thread solve with a certificate is
timed too, its files removed at once. Prints a Markdown table and the totals.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import mcis.certificates

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_bench  # noqa: E402

WITHOUT = "--without=symmetry,masks,count-filter,local-search"


def solve(binary, pair, lad, timeout, extra, threads=1):
    cmd = [binary, "--json", "--threads=%d" % threads, "-t", str(timeout)] + extra + ([ "-l"] if lad else []) + [pair["a"], pair["b"]]
    start = time.monotonic()
    out = subprocess.run(cmd, capture_output=True, text=True)
    wall = time.monotonic() - start
    if out.returncode != 0:
        return None, wall
    return json.loads(out.stdout), wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("set")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--check-timeout", type=float, default=600)
    ap.add_argument("--match")
    ap.add_argument("--limit", type=int)
    ap.add_argument("--pairs")
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    ap.add_argument("--checkers", type=int, default=8, help="checks at once")
    ap.add_argument("--largest-proof", type=int, default=2000, help="MB; larger proofs are not checked")
    ap.add_argument("--proof-threads", type=int, default=1, help="threads of the solve that writes the certificate")
    args = ap.parse_args()
    if args.set == "list":
        pairs = []
        for line in open(args.pairs):
            if line.strip():
                a, b = line.split()
                pairs.append(dict(name=os.path.basename(a), a=a, b=b, expected=None, lower=None))
        lad = False
    else:
        pairs, lad = run_bench.load_set(args.set, args.match, args.limit)
    work = tempfile.mkdtemp(prefix="mcis-cert-")
    # The solves one after another (their times are compared); the checks,
    # which take far longer, in parallel afterwards.
    rows = []
    for k, p in enumerate(pairs):
        full, _ = solve(args.binary, p, lad, args.timeout, [])
        plain, _ = solve(args.binary, p, lad, args.timeout, [WITHOUT])
        prefix = os.path.join(work, "cert%d" % k)
        alone = None
        if args.proof_threads > 1:
            alone, _ = solve(args.binary, p, lad, args.timeout, ["--proof=" + prefix])
            for suffix in (".opb", ".pbp"):
                os.remove(prefix + suffix)
        proved, _ = solve(args.binary, p, lad, args.timeout, ["--proof=" + prefix], args.proof_threads)
        rows.append(dict(pair=p, full=full, plain=plain, proved=proved, prefix=prefix, alone=alone))

    def check(row):
        proved, prefix = row["proved"], row["prefix"]
        if not proved or not proved["complete"]:
            return "not complete", 0.0
        if os.path.getsize(prefix + ".pbp") > args.largest_proof * 2 ** 20:
            return "not checked (larger than %d MB)" % args.largest_proof, 0.0
        start = time.monotonic()
        # The user's check: the model rebuilt from the pair's files, no
        # assumption, the checker's conclusion, and the size it proves.
        v = mcis.certificates.check(prefix, row["pair"]["a"], row["pair"]["b"], format="lad" if lad else None,
                                    timeout=args.check_timeout)
        if v.proved:
            verdict = "accepted" if v.size == proved["size"] else "REFUSED (proves %d)" % v.size
        else:
            verdict = "check timeout" if "did not finish" in v.reason else "REFUSED (%s)" % v.reason
        return verdict, time.monotonic() - start

    from concurrent.futures import ThreadPoolExecutor
    with ThreadPoolExecutor(max_workers=args.checkers) as pool:
        verdicts = list(pool.map(check, rows))

    threads = args.proof_threads
    print("| pair | size | all measures s | without s | with proof s%s | proof/without | model MB | proof MB | check | "
          "check s |" % (" (1 thread, %d threads)" % threads if threads > 1 else ""))
    print("|---|---|---|---|---|---|---|---|---|---|")
    totals = dict(full=0.0, without=0.0, proof=0.0, alone=0.0, check=0.0, proof_bytes=0, accepted=0, certified=0,
                  checked=0)
    for row, (verdict, check_s) in zip(rows, verdicts):
        p, full, plain, proved, prefix = row["pair"], row["full"], row["plain"], row["proved"], row["prefix"]
        if not (full and plain and proved):
            print("| %s | failed | | | | | | | | |" % p["name"])
            continue
        model_mb = os.path.getsize(prefix + ".opb") / 2 ** 20
        proof_bytes = os.path.getsize(prefix + ".pbp")
        totals["certified"] += proved["complete"]
        totals["accepted"] += verdict == "accepted"
        totals["checked"] += verdict in ("accepted", "REFUSED")
        ratio = proved["seconds"] / plain["seconds"] if plain["seconds"] > 0 else float("nan")
        alone = row["alone"]
        proof_s = ("%.3f, %.3f" % (alone["seconds"], proved["seconds"])) if alone else "%.3f" % proved["seconds"]
        print("| %s | %d%s | %.3f | %.3f | %s | %.1f | %.2f | %.2f | %s | %.1f |" % (
            p["name"], proved["size"], "" if proved["complete"] else " (stopped)", full["seconds"], plain["seconds"],
            proof_s, ratio, model_mb, proof_bytes / 2 ** 20, verdict, check_s))
        totals["alone"] += alone["seconds"] if alone else 0.0
        totals["full"] += full["seconds"]
        totals["without"] += plain["seconds"]
        totals["proof"] += proved["seconds"]
        totals["check"] += check_s
        totals["proof_bytes"] += proof_bytes
        for suffix in (".opb", ".pbp"):
            os.remove(prefix + suffix)
    print()
    print("pairs %d, complete with a proof %d, checked %d, accepted by the checker %d" % (
        len(pairs), totals["certified"], totals["checked"], totals["accepted"]))
    print("search seconds: all measures %.2f, without the measures the proof does not cover %.2f, with the proof "
          "%.2f (%.1f times the search without them)" % (totals["full"], totals["without"], totals["proof"],
                                                        totals["proof"] / totals["without"] if totals["without"] else 0))
    if threads > 1:
        print("with the proof at one thread %.2f s, at %d threads %.2f s (%.1f times faster)" % (
            totals["alone"], threads, totals["proof"], totals["alone"] / totals["proof"] if totals["proof"] else 0))
    print("proofs %.1f MB in all, checking %.1f s in all" % (totals["proof_bytes"] / 2 ** 20, totals["check"]))


if __name__ == "__main__":
    main()
