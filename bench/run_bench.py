#!/usr/bin/env python3
"""Benchmark runner: solves a named set of pairs and prints figures.

    run_bench.py SET [--timeout S] [--threads N] [--match REGEX] [--limit K] [--scaling] [--out FILE.jsonl]

SET is one of
    arg-known[:LO-HI]  ARG database pairs with published sizes (../shared/bench/arg_mcs/known),
                       optionally only those whose fastest published proof took LO to HI seconds
    arg-large          the 30 larger ARG pairs without a published answer
    arg-beyond64       the 24 ARG pairs of 70 to 100 vertices (no published answer)
    lv-large           pairs of Larrosa-Valiente graphs of 67 to 128 vertices (no published answer)
    lv                 Larrosa-Valiente pairs with published sizes (../shared/bench/lad)
    gen:DIR            pairs written by generate.py into DIR (the planted size is a lower bound)

For each pair: size found, whether the time limit fired, seconds of search,
search nodes (host + device), nodes per second and peak memory of the process.
Then how many sizes match the published ones. With --scaling, the set is
solved again by the CPU backend at 1, 2, 4, ... threads up to every core, and a
table of total search seconds, speedup and efficiency against one thread is
printed. --out writes every run as a line of JSON (after a first line that
names the set, the build's commit and the command), which bench/plots.py
draws.
"""
import argparse
import csv
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "bench"))


def load_set(name, match, limit):
    """Returns (pairs, lad): pairs are dicts with name, a, b, expected (int or None), lower (int or None)."""
    pairs, lad = [], False
    if name.startswith("arg-known"):
        lo, hi = 0.0, float("inf")
        if ":" in name:
            lo, hi = (float(x) for x in name.split(":", 1)[1].split("-"))
        d = os.path.join(SHARED, "arg_mcs", "known")
        for r in csv.DictReader(open(os.path.join(d, "index.csv"))):
            t = float(r["best_published_runtime_s"] or "inf")
            if lo <= t < hi:
                pairs.append(dict(name=r["pair"], a=os.path.join(d, r["file_A"]), b=os.path.join(d, r["file_B"]),
                                  expected=int(r["mcis_undirected_unlabelled"]), lower=None))
    elif name == "arg-large":
        d = os.path.join(SHARED, "arg_mcs", "large_unknown")
        for r in csv.DictReader(open(os.path.join(d, "index.csv"))):
            pairs.append(dict(name=r["pair"], a=os.path.join(d, r["file_A"]), b=os.path.join(d, r["file_B"]),
                              expected=None, lower=None))
    elif name == "lv":
        d = os.path.join(SHARED, "lad")
        lad = True
        for r in csv.DictReader(open(os.path.join(d, "LV_pairs_mcis.csv"))):
            if r["status"] == "solved_size_published":
                pairs.append(dict(name="%s-%s" % (r["graph_A"], r["graph_B"]), a=os.path.join(d, "LV", r["graph_A"]),
                                  b=os.path.join(d, "LV", r["graph_B"]), expected=int(r["mcis"]), lower=None))
    elif name == "arg-beyond64":
        d = os.path.join(SHARED, "arg_mcs", "beyond64")
        for r in csv.DictReader(open(os.path.join(d, "index.csv"))):
            pairs.append(dict(name=r["pair"], a=os.path.join(d, r["file_A"]), b=os.path.join(d, r["file_B"]),
                              expected=None, lower=None))
    elif name == "lv-large":
        # Pairs of LV graphs beyond 64 vertices: each graph of 67 to 128
        # vertices with the next larger one, and with one small graph.
        d = os.path.join(SHARED, "lad")
        lad = True
        rows = [r for r in csv.DictReader(open(os.path.join(d, "index.csv"))) if r["file"].startswith("LV/")]
        big = sorted((r for r in rows if int(r["n"]) > 64), key=lambda r: int(r["n"]))
        for i in range(0, len(big) - 1, 2):
            a, b = big[i], big[i + 1]
            pairs.append(dict(name="%s-%s" % (a["file"][3:], b["file"][3:]), a=os.path.join(d, a["file"]),
                              b=os.path.join(d, b["file"]), expected=None, lower=None))
        for r in big[::4]:
            pairs.append(dict(name="g10-%s" % r["file"][3:], a=os.path.join(d, "LV", "g10"),
                              b=os.path.join(d, r["file"]), expected=None, lower=None))
    elif name.startswith("gen:"):
        d = name[4:]
        lad = True
        for r in csv.DictReader(open(os.path.join(d, "index.csv"))):
            pairs.append(dict(name=r["pair"], a=os.path.join(d, r["pair"] + ".A.lad"),
                              b=os.path.join(d, r["pair"] + ".B.lad"), expected=None, lower=int(r["planted"])))
    else:
        raise SystemExit("unknown set %r (arg-known[:LO-HI], arg-large, arg-beyond64, lv, lv-large, gen:DIR)" % name)
    if match:
        pairs = [p for p in pairs if re.search(match, p["name"])]
    if not pairs:
        raise SystemExit("set %r is empty" % name)
    return pairs[:limit] if limit else pairs, lad


EXTRA = []  # more options for the program (--extra)
OUT = []  # the open --out file, if any


def record(pair, r, threads):
    if OUT:
        OUT[0].write(json.dumps(dict(name=pair["name"], threads=threads, size=r["size"],
                                     upper_bound=r.get("upper_bound"), complete=not r["timeout"],
                                     seconds=r["seconds"], nodes=r["nodes"], expected=pair["expected"])) + "\n")
        OUT[0].flush()


def solve(binary, pair, lad, timeout, threads):
    cmd = [binary, "--json", "--stats", "--device=cpu", "-t", str(timeout)]
    if threads:
        cmd.append("--threads=%d" % threads)
    if lad:
        cmd.append("-l")
    cmd += EXTRA + [pair["a"], pair["b"]]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit("%s failed with status %d" % (" ".join(cmd), proc.returncode))
    r = json.loads(out)
    r["nodes"] = r["stats"]["host_nodes"] + r["stats"]["device_nodes"]
    r["peak_mib"] = usage.ru_maxrss / 1024.0
    return r


def verdict(pair, r):
    if pair["expected"] is not None:
        if r["size"] == pair["expected"]:
            return "match"
        return "timeout" if r["timeout"] else "WRONG"
    if pair["lower"] is not None and r["size"] < pair["lower"] and not r["timeout"]:
        return "WRONG"
    return "timeout" if r["timeout"] else "-"


def run_set(binary, pairs, lad, timeout, threads, quiet=False):
    rows = []
    if not quiet:
        print("%-26s %4s %5s %4s %7s %9s %14s %12s %8s  %s" % ("instance", "size", "bound", "exp", "timeout", "seconds",
                                                                "nodes", "nodes/s", "peak MiB", "result"))
    for p in pairs:
        r = solve(binary, p, lad, timeout, threads)
        record(p, r, threads or os.cpu_count())
        v = verdict(p, r)
        rows.append((p, r, v))
        if not quiet:
            exp = p["expected"] if p["expected"] is not None else (">=%d" % p["lower"] if p["lower"] else "?")
            rate = r["nodes"] / r["seconds"] if r["seconds"] > 0 else 0.0
            # Builds before the upper bound report none.
            bound = str(r["upper_bound"]) if "upper_bound" in r else "?"
            print("%-26s %4d %5s %4s %7s %9.3f %14d %12.3g %8.1f  %s" % (p["name"][:26], r["size"], bound, exp,
                  "yes" if r["timeout"] else "no", r["seconds"], r["nodes"], rate, r["peak_mib"], v), flush=True)
    return rows


def summary(rows):
    published = [x for x in rows if x[0]["expected"] is not None]
    matched = sum(1 for x in published if x[2] == "match")
    wrong = sum(1 for x in rows if x[2] == "WRONG")
    timeouts = sum(1 for x in rows if x[1]["timeout"])
    total = sum(x[1]["seconds"] for x in rows)
    print("\n%d instances, %d time-outs, %.2f s of search in all" % (len(rows), timeouts, total))
    stopped = sorted(x[1]["size"] / x[1]["upper_bound"] for x in rows
                     if x[1]["timeout"] and x[1].get("upper_bound", 0) > 0)
    if stopped:
        print("stopped runs: size / upper bound median %.3f, worst %.3f" % (stopped[len(stopped) // 2], stopped[0]))
    if published:
        print("sizes matching the published ones: %d of %d" % (matched, len(published)))
    if wrong:
        print("WRONG sizes: %d" % wrong)
    return wrong


def scaling(binary, pairs, lad, timeout, max_threads, counts=None):
    if not counts:
        counts, k = [], 1
        while k < max_threads:
            counts.append(k)
            k *= 2
        counts.append(max_threads)
    results, per_count = [], []
    print("\nCPU backend scaling (%d instances, total search seconds)" % len(pairs))
    print("%7s %10s %8s %10s %9s %10s %10s %10s" % ("threads", "seconds", "speedup", "efficiency", "timeouts",
                                                   "host s", "kernel s", "idle %"))
    for k in counts:
        rows = run_set(binary, pairs, lad, timeout, k, quiet=True)
        per_count.append(rows)
        total = sum(r["seconds"] for _, r, _ in rows)
        tos = sum(1 for _, r, _ in rows if r["timeout"])
        host = sum(r["stats"]["host_seconds"] for _, r, _ in rows)
        kernel = sum(r["stats"]["kernel_seconds"] for _, r, _ in rows)
        idle = sum(r["stats"].get("worker_idle_seconds", 0.0) for _, r, _ in rows)
        idle_share = 100.0 * idle / (kernel * k) if kernel > 0 else 0.0
        base = results[0][1] if results else total
        speedup = base / total if total > 0 else 0.0
        results.append((k, total, speedup, speedup / k, tos))
        print("%7d %10.3f %8.2f %10.2f %9d %10.3f %10.3f %10.1f" % (results[-1] + (host, kernel, idle_share)),
              flush=True)
    per_instance(per_count, counts)
    return per_count


def per_instance(per_count, counts):
    """Speedup of each instance at every thread count over one thread, and the median at the most threads."""
    print("\nper instance: seconds at 1 thread, speedup at %s threads" % ", ".join(map(str, counts[1:])))
    top = []
    slower = 0
    for i, (p, r1, _) in enumerate(per_count[0]):
        base = max(r1["seconds"], 1e-6)
        ups = [base / max(rows[i][1]["seconds"], 1e-6) for rows in per_count[1:]]
        flag = " timeout" if any(rows[i][1]["timeout"] for rows in per_count) else ""
        if any(u < 1.0 for u in ups):
            slower += 1
            flag += " SLOWER-than-1-thread"
        top.append(ups[-1] if ups else 1.0)
        print("%-26s %9.3f  %s%s" % (p["name"][:26], r1["seconds"], " ".join("%6.2f" % u for u in ups), flag))
    top.sort()
    if top:
        mid = len(top) // 2
        median = top[mid] if len(top) % 2 else (top[mid - 1] + top[mid]) / 2
        print("median speedup at %d threads: %.2f; instances slower than with one thread: %d" % (
            counts[-1], median, slower))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("set")
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    ap.add_argument("--timeout", type=float, default=60, help="seconds per instance")
    ap.add_argument("--extra", default="", help="more options for the program, e.g. --no-greedy")
    ap.add_argument("--threads", type=int, default=0, help="CPU threads (default: every core)")
    ap.add_argument("--match", default="", help="only the pairs whose name matches this regular expression")
    ap.add_argument("--limit", type=int, default=0, help="only the first K pairs of the set")
    ap.add_argument("--scaling", action="store_true")
    ap.add_argument("--out", default="", help="write every run as JSON lines to this file (bench/plots.py draws them)")
    ap.add_argument("--append", action="store_true", help="add to --out's file rather than start it anew")
    ap.add_argument("--counts", default="", help="thread counts of the scaling table, e.g. 1,15 (default 1, 2, 4, ... all)")
    args = ap.parse_args()
    EXTRA.extend(args.extra.split())
    if not os.access(args.binary, os.X_OK):
        raise SystemExit("no program at %s: build it first (bench/setup.sh)" % args.binary)
    pairs, lad = load_set(args.set, args.match, args.limit)
    if args.out:
        OUT.append(open(args.out, "a" if args.append else "w"))
        commit = subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True).stdout.strip()
        OUT[0].write(json.dumps(dict(set=args.set, commit=commit, timeout=args.timeout,
                                     command="python3 bench/run_bench.py " + " ".join(sys.argv[1:]))) + "\n")
    print("set %s: %d pairs, %g s per instance, %s threads, %d cores here" % (
        args.set, len(pairs), args.timeout, args.threads or "all", os.cpu_count()))
    if args.scaling:
        # Every thread count once; the sizes are checked on each run of the first.
        counts = [int(x) for x in args.counts.split(",")] if args.counts else None
        wrong = summary(scaling(args.binary, pairs, lad, args.timeout, os.cpu_count(), counts)[0])
    else:
        wrong = summary(run_set(args.binary, pairs, lad, args.timeout, args.threads))
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
