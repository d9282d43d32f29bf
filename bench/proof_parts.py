#!/usr/bin/env python3
"""Proofs in parts: what checking a certificate takes on one core and on many.

    proof_parts.py SET [--match REGEX] [--limit K] [--threads T] [--jobs 1,15] [--part-bytes B] [--timeout S]
                       [--check-timeout S] [--whole] [--side-by-side P]

SET is a set of run_bench.py (arg-known:0-60, ...), or arg-open-fastest:K,
the K open ARG pairs of 2016 that the search proves fastest (A-B: the
(A+1)th to the Bth of them). For each pair,
one after another: the solve
that writes its certificate in parts (`mcis --threads=T --proof=P
--proof-parts=B`), the proof's bytes and its parts; then the user's check
(`python3 -m mcis.certificates`: the model rebuilt from the files, every
part checked by VeriPB) at each job count of --jobs, timed by the wall
clock. With --whole, the same pair's proof in one file is written too and
checked by the same command, for the ratio. With --follow, the check runs
beside the run instead (`--follow --remove`), the run's disk bounded by
--disk, and the directory's peak is sampled. With --side-by-side P, the
checks at one job wait until every pair's other checks are done, and then
run P at a time, one core each (the proofs are kept until then): a set
whose one-core checks would take hours serially is measured in a fraction
of that, each check's time still that of one core. Prints a Markdown table,
then the totals.
"""
import argparse
import csv
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import mcis.certificates

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_bench  # noqa: E402


def proof_bytes(prefix):
    return sum(os.path.getsize(f) for f in [prefix + ".pbp"] + glob.glob(prefix + ".part-*.pbp"))


def open_fastest(spec):
    """The open ARG pairs of 2016 that the search proves fastest at one
    thread (bench/results/arg_open.jsonl), fastest first: the first K for
    "K", the (A+1)th to the Bth for "A-B"."""
    first, _, last = spec.rpartition("-")
    first, k = int(first or 0), int(last)
    d = os.path.join(run_bench.SHARED, "arg_mcs", "open")
    files = {r["pair"]: r for r in csv.DictReader(open(os.path.join(d, "index.csv")))}
    runs = [json.loads(line) for line in open(os.path.join(HERE, "results", "arg_open.jsonl"))]
    runs = sorted((r for r in runs if r.get("complete")), key=lambda r: r["seconds"])[first:k]
    return [dict(name=r["pair"], a=os.path.join(d, files[r["pair"]]["file_A"]),
                 b=os.path.join(d, files[r["pair"]]["file_B"]), expected=None, lower=None) for r in runs]


def parts_option(args):
    return "--proof-parts" + ("=" + args.part_bytes if args.part_bytes else "")


def disk_bytes(directory, proofs=None):
    """The directory's bytes; with `proofs`, each proof file's largest size
    seen is kept there too (by name)."""
    total = 0
    for name in os.listdir(directory):
        try:
            size = os.path.getsize(os.path.join(directory, name))
        except OSError:  # removed meanwhile
            continue
        total += size
        if proofs is not None and name.endswith(".pbp"):
            proofs[name] = max(proofs.get(name, 0), size)
    return total


def follow(args, pairs, lad, work, jobs):
    """Each pair's run with --proof-disk and the check that follows it, side
    by side; the directory's bytes sampled every 0.1 s."""
    import threading
    print("| pair | verdict | write s | run and check s | proof MB | parts | peak disk MB (bound %s) |" % args.disk)
    print("|---|---|---|---|---|---|---|")
    for p in pairs:
        prefix = os.path.join(work, "cert")
        verdicts = []
        checker = threading.Thread(target=lambda: verdicts.append(mcis.certificates.check(
            prefix, p["a"], p["b"], format="lad" if lad else None, jobs=jobs, follow=True, remove=True,
            timeout=args.check_timeout)))
        start = time.monotonic()
        checker.start()
        run = subprocess.Popen([args.binary, "--json", "--threads=%d" % args.threads, "-t", str(args.timeout),
                                "--proof=" + prefix, parts_option(args), "--proof-disk=" + args.disk]
                               + (["-l"] if lad else []) + [p["a"], p["b"]],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        peak = 0
        proofs = {}  # sampled every 0.1 s: a part checked and removed sooner is missed
        while checker.is_alive():
            peak = max(peak, disk_bytes(work, proofs))
            time.sleep(0.1)
        wall = time.monotonic() - start
        out = json.loads(run.communicate()[0] or "{}")
        v = verdicts[0]
        ok = v.proved and v.size == out.get("size")
        parts = sum(1 for line in open(prefix + ".parts") if line.startswith("part ")) if ok else 0
        print("| %s | %s | %.1f | %.1f | %.0f | %d | %.0f |" % (
            p["name"], "proved %d" % v.size if ok else "refused: " + v.reason, out.get("seconds", 0), wall,
            sum(proofs.values()) / 1e6, parts, peak / 2 ** 20), flush=True)
        for f in glob.glob(prefix + ".*"):
            os.remove(f)
    shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("set")
    ap.add_argument("--match")
    ap.add_argument("--limit", type=int)
    ap.add_argument("--threads", type=int, default=15, help="threads of the solve that writes the proof")
    ap.add_argument("--jobs", default="1,15", help="job counts of the check, comma-separated")
    ap.add_argument("--part-bytes", help="--proof-parts=B: the least size of a part proved alone (default: the "
                                          "program's)")
    ap.add_argument("--timeout", type=float, default=600)
    ap.add_argument("--check-timeout", type=float, default=3600, help="seconds for each run of the checker")
    ap.add_argument("--whole", action="store_true", help="also the proof in one file, checked the same way")
    ap.add_argument("--follow", action="store_true",
                    help="the check beside the run instead (--follow --remove, the largest job count), the run "
                         "bounded by --disk; reports the wall time of both and the peak of the disk")
    ap.add_argument("--disk", default="1G", help="with --follow: the run's --proof-disk")
    ap.add_argument("--side-by-side", type=int, default=0, metavar="P",
                    help="the checks at one job after all the others, P at a time")
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    args = ap.parse_args()
    if args.set.startswith("arg-open-fastest:"):
        pairs, lad = open_fastest(args.set.split(":")[1]), False
    else:
        pairs, lad = run_bench.load_set(args.set, args.match, args.limit)
    jobs = [int(j) for j in args.jobs.split(",")]
    work = tempfile.mkdtemp(prefix="mcis-parts-")
    fmt = ["-l"] if lad else []
    if args.follow:
        return follow(args, pairs, lad, work, max(jobs))
    print("| pair | size | write s (%d threads) | proof MB | parts | %s%s |" % (
        args.threads, " | ".join("check s, %d job%s" % (j, "s" * (j > 1)) for j in jobs),
        " | one file: write s, check s" if args.whole else ""))
    print("|---|---|---|---|---|%s%s" % ("---|" * len(jobs), "---|" if args.whole else ""))
    later = args.side_by_side > 0 and 1 in jobs
    now_jobs = [j for j in jobs if not (later and j == 1)]
    rows, totals = [], {j: 0.0 for j in jobs}
    for n, p in enumerate(pairs):
        prefix = os.path.join(work, "cert-%d" % n) if later else os.path.join(work, "cert")
        cells = [p["name"]]

        def write(extra):
            cmd = [args.binary, "--json", "--threads=%d" % args.threads, "-t", str(args.timeout),
                   "--proof=" + prefix] + extra + fmt + [p["a"], p["b"]]
            start = time.monotonic()
            out = subprocess.run(cmd, capture_output=True, text=True)
            return (json.loads(out.stdout) if out.returncode == 0 else None), time.monotonic() - start

        def verdict(j, prefix=prefix, p=p, size=None):
            start = time.monotonic()
            v = mcis.certificates.check(prefix, p["a"], p["b"], format="lad" if lad else None, jobs=j,
                                        timeout=args.check_timeout)
            seconds = time.monotonic() - start
            ok = v.proved and v.size == (size if size is not None else d["size"])
            totals[j] += seconds
            return "%.1f" % seconds if ok else "refused: %s" % v.reason

        d, wall = write([parts_option(args)])
        if not d or not d["certificate"]:
            print("| %s | not complete within %g s |" % (p["name"], args.timeout))
            continue
        parts = len(open(prefix + ".parts").read().splitlines()) - 2
        cells += [str(d["size"]), "%.1f" % wall, "%.0f" % (proof_bytes(prefix) / 2 ** 20), str(parts)]
        checked = {j: verdict(j) for j in now_jobs}
        if later:  # printed once the checks at one job are done too
            rows.append((cells, checked, prefix, p, d["size"]))
            print("  (written and checked: %s)" % " ".join(cells + [checked[j] for j in now_jobs]),
                  file=sys.stderr, flush=True)
            continue
        cells += [checked[j] for j in jobs]
        if args.whole:
            whole, wall = write([])
            cells.append("%.1f, %s" % (wall, verdict(1)) if whole and whole["certificate"] else "not complete")
        print("| " + " | ".join(cells) + " |", flush=True)
        for f in glob.glob(prefix + ".*"):
            os.remove(f)
    if later:
        from concurrent.futures import ThreadPoolExecutor
        # The largest proofs first, so that the last to end is a short one.
        with ThreadPoolExecutor(args.side_by_side) as pool:
            ones = {id(r): pool.submit(verdict, 1, prefix=r[2], p=r[3], size=r[4])
                    for r in sorted(rows, key=lambda r: -proof_bytes(r[2]))}
            ones = [ones[id(r)].result() for r in rows]
        for (cells, checked, _, _, _), one in zip(rows, ones):
            checked[1] = one
            print("| " + " | ".join(cells + [checked[j] for j in jobs]) + " |", flush=True)
    print()
    print("Checks in all: " + ", ".join("%.1f s at %d job%s" % (totals[j], j, "s" * (j > 1)) for j in jobs)
          + (" (the checks at one job %d at a time)" % args.side_by_side if later else ""))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
