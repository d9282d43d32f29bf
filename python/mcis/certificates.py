"""Checks a certificate of optimality as a user would, in one command:

    python3 -m mcis.certificates PREFIX GRAPH_A GRAPH_B [--format F | -l] [--labels K] [--label-mod K] [--directed]

It rebuilds the pseudo-Boolean model from the two graph files and the run's
rules and refuses a PREFIX.opb that differs from it (a model of other graphs,
or one that allows more); refuses a proof that assumes anything (VeriPB's
`a` rule, or the checker's warning that the proof rests on unjustified
assumptions); runs the independent checker with --requireUnsat, so that
only a proof that concludes counts; and prints one line: the size proved
optimal, or why the certificate is refused. The exit status is 0 only for a
proof of optimality of that size, 1 for a refused certificate, 2 for a
command-line error.

A proof in parts (``mcis --proof-parts``) is PREFIX.pbp, the top of the
tree, and one proof per part, PREFIX.part-K.pbp, that PREFIX.parts lists.
Each is checked alone, --jobs at a time, against the model followed by the
axioms that the list implies (built here, from the list's clauses, never
read from the run): for part K, that at least b_K + 1 pairs are chosen (b_K
the best size known when it closed) and that its clause C_K is false; for
every file, the weakening "C_J, or at most b_J pairs" of each part J that it
holds. Part K's refutation proves its weakening from the model alone, so
with every part accepted the top's refutation holds for the model alone. A
part that is refused names itself. The parts are written as the run goes,
so a check can start before the run ends (--follow).

The checker is VeriPB (see the README for installing it); no verdict is the
program's own. From Python: ``mcis.certificates.check(prefix, a, b, ...)``.
"""
from __future__ import annotations

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Set

from . import _core

__all__ = ["Verdict", "check", "main"]


@dataclass
class Verdict:
    """proved: the certificate proves that `size` is the optimum; else
    `reason` says why it is refused."""
    proved: bool
    size: Optional[int] = None
    reason: str = ""


def _same_files(a: str, b: str) -> Optional[int]:
    """None when the files are equal, else the line where they first differ."""
    line = 1
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                n = min(len(x), len(y))
                k = next((i for i in range(n) if x[i] != y[i]), n)
                return line + x[:k].count(b"\n")
            if not x:
                return None
            line += x.count(b"\n")


def _proof_facts(path: str):
    """The size of the proof's last solution (its true literals; 0 when it
    has none) and the first line that assumes, if any."""
    size, assumes = 0, None
    with open(path, "rb") as f:
        for number, line in enumerate(f, 1):
            head = line[:2]
            if head == b"o ":
                size = sum(1 for word in line.split()[1:] if not word.startswith(b"~"))
            elif head == b"a " and assumes is None:
                assumes = number
    return size, assumes


class _Refused(Exception):
    pass


def _run_checker(checker: str, model: str, proof: str, timeout: Optional[float]) -> None:
    """Raises _Refused unless the checker accepts `proof` as a refutation of
    `model` that assumes nothing."""
    _, assumes = _proof_facts(proof)
    if assumes is not None:
        raise _Refused("%s: line %d assumes what it does not prove" % (proof, assumes))
    try:
        run = subprocess.run([checker, "--requireUnsat", model, proof], capture_output=True, text=True,
                             timeout=timeout)
    except subprocess.TimeoutExpired:
        raise _Refused("the checker did not finish within %g s" % timeout)
    except OSError as e:
        raise _Refused("the checker cannot be run: %s" % e)
    said = (run.stdout + run.stderr).strip()
    if run.returncode != 0:
        last = said.splitlines()[-1] if said else "exit status %d" % run.returncode
        raise _Refused("the checker refuses the proof: %s" % last)
    if "unjustified" in said.lower() or "warning" in said.lower():
        warning = next(line for line in said.splitlines() if "unjustified" in line.lower() or "warning" in line.lower())
        raise _Refused("the checker warns: %s" % warning.strip())


@dataclass
class _Part:
    number: int
    parent: Optional[int]  # the part that handed it over; None: the top
    alone: bool            # proved in a file of its own, else kept in the file that holds it
    best: int = 0          # b: its goal is "at least b + 1 pairs"
    literals: List[str] = field(default_factory=list)  # its clause's, "x0_1" or "~x0_1"
    holder: Optional[int] = None  # the part proved alone whose file holds it (None: the top)


def _read_parts(path: str, variables: Set[str]):
    """The best size and the parts that PREFIX.parts lists, each checked to
    name a part that exists and to hold literals of the model's variables;
    the parts must form a tree under the top, and the list must be whole."""
    with open(path) as f:
        lines = f.read().splitlines()
    if not lines or lines[0] != "mcis proof parts 1":
        raise _Refused("%s is not a list of a proof's parts" % path)
    if len(lines) < 2 or not lines[-1].startswith("best "):
        raise _Refused("%s is unfinished: the run that wrote it did not conclude" % path)
    try:
        best = int(lines[-1][5:])
    except ValueError:
        raise _Refused("%s: the last line is no best size" % path)
    parts: Dict[int, _Part] = {}
    for number, line in enumerate(lines[1:-1], 2):
        words = line.split()
        kept = len(words) == 4 and words[0] == "kept"
        alone = len(words) >= 6 and words[0] == "part" and words[4] == "best" and words[5].isdigit() \
            and len(words) % 2 == 0
        if not (kept or alone) or words[2] != "in" or not words[1].isdigit() \
                or not (words[3] == "top" or words[3].isdigit()):
            raise _Refused("%s: line %d is not a part" % (path, number))
        k = int(words[1])
        part = _Part(k, None if words[3] == "top" else int(words[3]), alone)
        if alone:
            part.best = int(words[5])
            for coefficient, literal in zip(words[6::2], words[7::2]):
                if coefficient != "1" or literal.lstrip("~") not in variables or literal.startswith("~~"):
                    raise _Refused("%s: line %d: %s is no literal of the model" % (path, number, literal))
                part.literals.append(literal)
        if k in parts:
            raise _Refused("%s: part %d is listed twice" % (path, k))
        parts[k] = part
    for part in parts.values():
        seen, up = {part.number}, part.parent
        while up is not None:
            if up not in parts:
                raise _Refused("%s: part %d lies in part %d, which is not listed" % (path, part.number, up))
            if up in seen:
                raise _Refused("%s: part %d lies in itself" % (path, part.number))
            seen.add(up)
            up = parts[up].parent
        up = part.parent
        while up is not None and not parts[up].alone:
            up = parts[up].parent
        part.holder = up
    return best, {k: p for k, p in parts.items() if p.alone}


def _weakening(literals: List[str], variables: List[str], best: int) -> str:
    """"C, or at most `best` pairs": each literal of C with the weight N (the
    number of variables), plus every ~x, at least N - best; written with one
    term per variable."""
    n = len(variables)
    positive = dict.fromkeys(variables, 0)
    negative = dict.fromkeys(variables, 1)
    for literal in literals:
        if literal.startswith("~"):
            negative[literal[1:]] += n
        else:
            positive[literal] += n
    terms, degree = [], n - best
    for x in variables:
        p, q = positive[x], negative[x]
        if p >= q:
            degree -= q
            if p > q:
                terms.append("%d %s" % (p - q, x))
        else:
            degree -= p
            terms.append("%d ~%s" % (q - p, x))
    return " ".join(terms) + " >= %d ;" % degree


def _model_with_axioms(model: str, axioms: List[str], path: str) -> None:
    """The model, its count of constraints raised, then the axioms (the
    model is copied, never held whole)."""
    with open(model, "rb") as src, open(path, "wb") as dst:
        header = src.readline().split()
        count = int(header[-1]) + len(axioms)
        dst.write(b" ".join(header[:-1] + [str(count).encode()]) + b"\n")
        shutil.copyfileobj(src, dst, 1 << 20)
        dst.write("".join(a + "\n" for a in axioms).encode())


def _check_unit(model: str, axioms: List[str], proof: str, checker: str, timeout: Optional[float]) -> str:
    """Checks one file of a proof in parts against the model followed by
    `axioms`: "" when the checker accepts it, else why not. The model with
    its axioms is built beside no other file, in a scratch directory of its
    own (a Dask worker runs this too, on files that it reaches)."""
    with tempfile.TemporaryDirectory() as scratch:
        built = os.path.join(scratch, "model.opb")
        _model_with_axioms(model, axioms, built)
        try:
            _run_checker(checker, built, proof, timeout)
        except _Refused as e:
            return str(e)
    return ""


def _parts_to_check(prefix: str, model: str):
    """The files of a proof in parts, largest first, each with the axioms it
    is checked against: [(part number or None for the top, proof, axioms)]."""
    with open(model) as f:
        objective = next(line for line in f if line.startswith("min:"))
    variables = objective[4:].replace(";", "").split()[1::2]
    best, parts = _read_parts(prefix + ".parts", set(variables))
    size, _ = _proof_facts(prefix + ".pbp")
    if size != best:
        raise _Refused("%s.parts says the best size is %d, %s.pbp shows %d pairs" % (prefix, best, prefix, size))
    for k in parts:
        if not os.path.exists("%s.part-%d.pbp" % (prefix, k)):
            raise _Refused("part %d: %s.part-%d.pbp is missing" % (k, prefix, k))
    held: Dict[Optional[int], List[int]] = {}
    for k in sorted(parts):
        held.setdefault(parts[k].holder, []).append(k)
    units = []
    for k in [None] + sorted(parts):
        axioms = []
        if k is not None:
            axioms.append(" ".join("1 " + x for x in variables) + " >= %d ;" % (parts[k].best + 1))
            axioms += ["1 %s >= 1 ;" % (l[1:] if l.startswith("~") else "~" + l) for l in parts[k].literals]
        axioms += [_weakening(parts[j].literals, variables, parts[j].best) for j in held.get(k, [])]
        units.append((k, prefix + ".pbp" if k is None else "%s.part-%d.pbp" % (prefix, k), axioms))
    units.sort(key=lambda u: -os.path.getsize(u[1]))  # none of the largest left to the end alone
    return best, units


def _named(k: Optional[int], reason: str) -> str:
    return ("the top of the proof: %s" if k is None else "part %d: %%s" % k) % reason


def _check_in_parts(prefix: str, model: str, checker: str, jobs: int, timeout: Optional[float],
                    client=None) -> Verdict:
    try:
        best, units = _parts_to_check(prefix, model)
    except _Refused as e:
        return Verdict(False, reason=str(e))
    if client is not None:
        futures = {client.submit(_check_unit, os.path.abspath(model), axioms, os.path.abspath(proof), checker,
                                 timeout, pure=False, retries=3): k for k, proof, axioms in units}
        from distributed import as_completed
        for done in as_completed(list(futures)):
            reason = done.result()
            if reason:
                client.cancel(list(futures))
                return Verdict(False, reason=_named(futures[done], reason))
        return Verdict(True, size=best)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        futures = {pool.submit(_check_unit, model, axioms, proof, checker, timeout): k for k, proof, axioms in units}
        for done in concurrent.futures.as_completed(futures):
            reason = done.result()
            if reason:
                for other in futures:
                    other.cancel()
                return Verdict(False, reason=_named(futures[done], reason))
    return Verdict(True, size=best)


def check(prefix: str, graph_a: str, graph_b: str, *, format: Optional[str] = None, labels: Optional[str] = None,
          label_mod: Optional[int] = None, directed: bool = False, veripb: Optional[str] = None,
          timeout: Optional[float] = None, jobs: Optional[int] = None, client=None) -> Verdict:
    """Checks the certificate PREFIX.opb and PREFIX.pbp (and, for a proof in
    parts, the parts that PREFIX.parts lists, `jobs` at a time: default every
    core; or each as a task of the Dask `client`, whose workers reach the
    files under the same paths) of the pair of graph files under the run's
    rules (as the command line's --format, --labels, --label-mod,
    --directed). `veripb`: the checker's command (default: veripb on the
    PATH; on Dask workers, the same command); `timeout`: seconds for each run
    of it."""
    model, proof = prefix + ".opb", prefix + ".pbp"
    if not os.path.exists(proof):
        if os.path.exists(proof + ".unfinished"):
            return Verdict(False, reason="%s is missing: the run stopped before its proof concluded (%s.unfinished "
                                         "proves no optimum)" % (proof, proof))
        return Verdict(False, reason="%s is missing" % proof)
    if not os.path.exists(model):
        return Verdict(False, reason="%s is missing" % model)
    checker = veripb or shutil.which("veripb")
    if not checker:
        return Verdict(False, reason="the VeriPB checker is not installed (sh scripts/install_veripb.sh)")
    graphs = []
    for path in (graph_a, graph_b):
        try:
            graphs.append(_core.read_file(path, format or _core.format_of_name(path))[:3])
        except (ValueError, OSError) as e:
            return Verdict(False, reason=str(e).strip())
    with tempfile.TemporaryDirectory() as scratch:
        rebuilt = os.path.join(scratch, "model.opb")
        try:
            _core.write_proof_model(*graphs[0], *graphs[1], labels or "none", label_mod or 0, directed, rebuilt)
        except ValueError as e:
            return Verdict(False, reason=str(e).strip())
        differs = _same_files(rebuilt, model)
        if differs is not None:
            return Verdict(False, reason="%s is not the model of %s and %s under these rules (it differs at line %d)"
                                         % (model, graph_a, graph_b, differs))
    if os.path.exists(prefix + ".parts"):
        return _check_in_parts(prefix, model, checker, jobs or os.cpu_count() or 1, timeout, client)
    size, _ = _proof_facts(proof)
    try:
        _run_checker(checker, model, proof, timeout)
    except _Refused as e:
        return Verdict(False, reason=str(e))
    return Verdict(True, size=size)


def main(argv=None) -> int:
    p = argparse.ArgumentParser(prog="python3 -m mcis.certificates",
                                description="Check that PREFIX.opb and PREFIX.pbp prove the optimum of a pair of "
                                            "graph files, with the rules of the run that wrote them.")
    p.add_argument("prefix")
    p.add_argument("graph_a")
    p.add_argument("graph_b")
    p.add_argument("--format", choices=["arg", "lad", "vlad", "dimacs"])
    p.add_argument("-l", "--lad", action="store_true", help="the same as --format=lad")
    p.add_argument("--labels", choices=["vertex", "edge", "both"])
    p.add_argument("--label-mod", type=int)
    p.add_argument("--directed", action="store_true")
    p.add_argument("-c", "--connected", action="store_true", help="refused: certificates cover the plain search")
    p.add_argument("--veripb", help="the checker's command (default: veripb on the PATH)")
    p.add_argument("-j", "--jobs", type=int, help="checks of a proof's parts at a time (default: every core)")
    a = p.parse_args(argv)
    if a.connected:
        p.error("certificates cover the plain search, not connected mode")
    fmt = "lad" if a.lad else a.format
    v = check(a.prefix, a.graph_a, a.graph_b, format=fmt, labels=a.labels, label_mod=a.label_mod,
              directed=a.directed, veripb=a.veripb, jobs=a.jobs)
    if v.proved:
        print("%s: proved: %d is the size of a largest common induced subgraph of %s and %s"
              % (a.prefix, v.size, a.graph_a, a.graph_b))
        return 0
    print("%s: refused: %s" % (a.prefix, v.reason))
    return 1


if __name__ == "__main__":
    sys.exit(main())
