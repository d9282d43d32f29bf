"""Checks a certificate of optimality as a user would, in one command:

    python3 -m mcis.certificates PREFIX GRAPH_A GRAPH_B [--format F | -l] [--labels K] [--label-mod K] [--directed]
                                 [--jobs N] [--follow [--remove] [--idle S]]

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
import threading
from dataclasses import dataclass, field
from typing import Dict, List, Optional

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


def _run_checker(checker: str, model: str, proof: str, timeout: Optional[float], abandon=None) -> None:
    """Raises _Refused unless the checker accepts `proof` as a refutation of
    `model` that assumes nothing. The checker is killed once `abandon` (a
    threading.Event) is set: another part was refused, and the verdict
    should not wait for this one."""
    import time
    _, assumes = _proof_facts(proof)
    if assumes is not None:
        raise _Refused("%s: line %d assumes what it does not prove" % (proof, assumes))
    try:
        run = subprocess.Popen([checker, "--requireUnsat", model, proof], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    except OSError as e:
        raise _Refused("the checker cannot be run: %s" % e)
    deadline = None if timeout is None else time.monotonic() + timeout
    with run:
        while True:
            try:
                out, err = run.communicate(timeout=0.2)
                break
            except subprocess.TimeoutExpired:
                late = deadline is not None and time.monotonic() > deadline
                if late or (abandon is not None and abandon.is_set()):
                    run.kill()
                    run.communicate()
                    raise _Refused("the checker did not finish within %g s" % timeout if late
                                   else "abandoned: another file was refused")
    said = (out + err).strip()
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


class _PartList:
    """PREFIX.parts, read as it grows (a run writes it as its parts close):
    each whole line is parsed once, every part checked to name literals of
    the model's variables. A part's file is checked against the W of each
    part proved alone that it holds and that the list names before it (so
    that no two parts rest on each other); the top holds the rest."""

    def __init__(self, path: str, variables: List[str]):
        self.path, self.variables, self.names = path, variables, set(variables)
        self.offset, self.line_number = 0, 0
        self.parts: Dict[int, _Part] = {}
        self.order: Dict[int, int] = {}  # a part's line
        self.best: Optional[int] = None  # the last line's: the list is whole

    def read(self) -> List[int]:
        """The parts proved alone that the new lines list, in their order."""
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        whole = data[:data.rfind(b"\n") + 1]
        self.offset += len(whole)
        new = []
        for line in whole.decode().splitlines():
            self.line_number += 1
            if self.best is not None:
                raise _Refused("%s: line %d follows the best size" % (self.path, self.line_number))
            if self.line_number == 1:
                if line != "mcis proof parts 1":
                    raise _Refused("%s is not a list of a proof's parts" % self.path)
                continue
            if line.startswith("best "):
                if not line[5:].isdigit():
                    raise _Refused("%s: line %d is no best size" % (self.path, self.line_number))
                self.best = int(line[5:])
                continue
            part = self._parse(line)
            if part.number in self.parts:
                raise _Refused("%s: part %d is listed twice" % (self.path, part.number))
            self.parts[part.number], self.order[part.number] = part, self.line_number
            if part.alone:
                new.append(part.number)
        return new

    def _parse(self, line: str) -> _Part:
        words = line.split()
        kept = len(words) == 4 and words[0] == "kept"
        alone = len(words) >= 6 and words[0] == "part" and words[4] == "best" and words[5].isdigit() \
            and len(words) % 2 == 0
        if not (kept or alone) or words[2] != "in" or not words[1].isdigit() \
                or not (words[3] == "top" or words[3].isdigit()):
            raise _Refused("%s: line %d is not a part" % (self.path, self.line_number))
        part = _Part(int(words[1]), None if words[3] == "top" else int(words[3]), alone)
        if alone:
            part.best = int(words[5])
            for coefficient, literal in zip(words[6::2], words[7::2]):
                if coefficient != "1" or literal.lstrip("~") not in self.names or literal.startswith("~~"):
                    raise _Refused("%s: line %d: %s is no literal of the model"
                                   % (self.path, self.line_number, literal))
                part.literals.append(literal)
        return part

    _UNLISTED = object()

    def _holder(self, k: int):
        """The part proved alone above part k, None for the top, or
        _UNLISTED while a part between them is not listed yet (never equal
        to a part's number)."""
        up = self.parts[k].parent
        while up is not None and up in self.parts and not self.parts[up].alone:
            up = self.parts[up].parent
        return self._UNLISTED if up is not None and up not in self.parts else up

    def axioms(self, k: Optional[int]) -> List[str]:
        """The axioms after the model of part k's file (None: the top's)."""
        out = []
        if k is not None:
            part = self.parts[k]
            out.append(" ".join("1 " + x for x in self.variables) + " >= %d ;" % (part.best + 1))
            out += ["1 %s >= 1 ;" % (l[1:] if l.startswith("~") else "~" + l) for l in part.literals]
        for j in sorted(self.parts):
            held = self.parts[j]
            if held.alone and (k is None or self.order[j] < self.order[k]) and self._holder(j) == k:
                out.append(_weakening(held.literals, self.variables, held.best))
        return out

    def check_tree(self) -> None:
        """Once the list is whole: every part lies in a listed part or the top."""
        for part in self.parts.values():
            seen, up = {part.number}, part.parent
            while up is not None:
                if up not in self.parts:
                    raise _Refused("%s: part %d lies in part %d, which is not listed"
                                   % (self.path, part.number, up))
                if up in seen:
                    raise _Refused("%s: part %d lies in itself" % (self.path, part.number))
                seen.add(up)
                up = self.parts[up].parent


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


def _check_unit(model: str, axioms: List[str], proof: str, checker: str, timeout: Optional[float],
                abandon=None) -> str:
    """Checks one file of a proof in parts against the model followed by
    `axioms`: "" when the checker accepts it, else why not. The model with
    its axioms is built beside no other file, in a scratch directory of its
    own (a Dask worker runs this too, on files that it reaches)."""
    if abandon is not None and abandon.is_set():
        return "abandoned: another file was refused"
    with tempfile.TemporaryDirectory() as scratch:
        built = os.path.join(scratch, "model.opb")
        _model_with_axioms(model, axioms, built)
        try:
            _run_checker(checker, built, proof, timeout, abandon)
        except _Refused as e:
            return str(e)
    return ""


def _named(k: Optional[int], reason: str) -> str:
    return ("the top of the proof: %s" if k is None else "part %d: %%s" % k) % reason


def _quiet_for(prefix: str, since: float) -> float:
    """Seconds since a file of the run under `prefix` last changed, or since
    `since` (the check's start) if none has changed after it."""
    import glob
    import time
    times = []
    for f in glob.glob(glob.escape(prefix) + ".*"):
        try:
            times.append(os.path.getmtime(f))
        except OSError:  # removed meanwhile
            pass
    return time.time() - max(times + [since])


def _check_in_parts(prefix: str, model: str, checker: str, jobs: int, timeout: Optional[float], client=None,
                    follow: bool = False, remove: bool = False, idle: float = 600) -> Verdict:
    """Checks a proof in parts: each part's file as the list names it (with
    `follow`, while the run still writes the list), then the top."""
    import time
    started = time.time()
    with open(model) as f:
        objective = next(line for line in f if line.startswith("min:"))
    variables = objective[4:].replace(";", "").split()[1::2]
    listed = _PartList(prefix + ".parts", variables)
    if client is not None:
        from distributed import wait as dask_wait

        def submit(k, axioms, proof):
            return client.submit(_check_unit, os.path.abspath(model), axioms, os.path.abspath(proof), checker,
                                 timeout, pure=False, retries=3)

        def wait_some(futures):
            dask_wait(list(futures), timeout=0.2, return_when="FIRST_COMPLETED")
    else:
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs))
        abandon = threading.Event()  # set at a refusal: the checks still running end at once

        def submit(k, axioms, proof):
            return pool.submit(_check_unit, model, axioms, proof, checker, timeout, abandon)

        def wait_some(futures):
            concurrent.futures.wait(list(futures), timeout=0.2, return_when=concurrent.futures.FIRST_COMPLETED)

    running: Dict[object, Optional[int]] = {}

    def collect():
        for f in [f for f in running if f.done()]:
            k = running.pop(f)
            reason = f.result()
            if reason:
                raise _Refused(_named(k, reason))
            if remove and k is not None:
                os.remove("%s.part-%d.pbp" % (prefix, k))

    def proof_of(k):
        path = "%s.part-%d.pbp" % (prefix, k)
        if not os.path.exists(path):
            raise _Refused("part %d: %s is missing" % (k, path))
        return path

    try:
        try:
            while True:
                try:
                    new = listed.read()
                except FileNotFoundError:
                    raise _Refused("%s.parts is gone: the run stopped before its proof concluded" % prefix)
                # The largest first, of the parts known so far.
                for k in sorted(new, key=lambda k: -os.path.getsize(proof_of(k))):
                    running[submit(k, listed.axioms(k), proof_of(k))] = k
                collect()
                if listed.best is not None:
                    break
                if not follow:
                    raise _Refused("%s.parts is unfinished: the run that wrote it did not conclude" % prefix)
                if _quiet_for(prefix, started) > idle:
                    raise _Refused("the run wrote nothing for %g s and its list of parts is unfinished" % idle)
                if running:
                    wait_some(running)
                else:
                    time.sleep(0.2)
            listed.check_tree()
            top = prefix + ".pbp"
            for _ in range(100 if follow else 1):  # the run names its top once the list is whole
                if os.path.exists(top):
                    break
                time.sleep(0.1)
            if not os.path.exists(top):
                raise _Refused("%s is missing" % top)
            size, _ = _proof_facts(top)
            if size != listed.best:
                raise _Refused("%s.parts says the best size is %d, %s shows %d pairs" % (prefix, listed.best, top, size))
            running[submit(None, listed.axioms(None), top)] = None
            while running:
                wait_some(running)
                collect()
        except _Refused as e:
            for f in running:
                f.cancel()
            if client is None:
                abandon.set()
            return Verdict(False, reason=str(e))
    finally:
        if client is None:
            pool.shutdown(wait=True, cancel_futures=True)
    return Verdict(True, size=listed.best)


def check(prefix: str, graph_a: str, graph_b: str, *, format: Optional[str] = None, labels: Optional[str] = None,
          label_mod: Optional[int] = None, directed: bool = False, veripb: Optional[str] = None,
          timeout: Optional[float] = None, jobs: Optional[int] = None, client=None, follow: bool = False,
          remove: bool = False, idle: float = 600) -> Verdict:
    """Checks the certificate PREFIX.opb and PREFIX.pbp (and, for a proof in
    parts, the parts that PREFIX.parts lists, `jobs` at a time: default every
    core; or each as a task of the Dask `client`, whose workers reach the
    files under the same paths) of the pair of graph files under the run's
    rules (as the command line's --format, --labels, --label-mod,
    --directed). `veripb`: the checker's command (default: veripb on the
    PATH; on Dask workers, the same command); `timeout`: seconds for each run
    of it. With `follow`, the check starts while the run is still going: it
    waits for the run's files, checks each part of a proof in parts as soon
    as it is written (removing it once accepted, with `remove`, so that the
    proof never fills the disk), and gives up when the run has written
    nothing for `idle` seconds."""
    model, proof = prefix + ".opb", prefix + ".pbp"
    if follow:
        import time
        started = time.time()
        while not os.path.exists(prefix + ".parts") and not os.path.exists(proof):
            if _quiet_for(prefix, started) > idle:
                return Verdict(False, reason="no certificate under %s appeared within %g s" % (prefix, idle))
            time.sleep(0.2)
    in_parts = os.path.exists(prefix + ".parts")
    if not os.path.exists(proof) and not (follow and in_parts):  # the top comes last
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
    if in_parts:
        return _check_in_parts(prefix, model, checker, jobs or os.cpu_count() or 1, timeout, client, follow, remove,
                               idle)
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
    p.add_argument("--follow", action="store_true",
                   help="start beside the run: check each part of a proof in parts as it is written")
    p.add_argument("--remove", action="store_true",
                   help="remove each part's proof once it is accepted (the disk then holds the parts in flight)")
    p.add_argument("--idle", type=float, default=600,
                   help="with --follow: give up when the run has written nothing for this many seconds")
    a = p.parse_args(argv)
    if a.connected:
        p.error("certificates cover the plain search, not connected mode")
    fmt = "lad" if a.lad else a.format
    v = check(a.prefix, a.graph_a, a.graph_b, format=fmt, labels=a.labels, label_mod=a.label_mod,
              directed=a.directed, veripb=a.veripb, jobs=a.jobs, follow=a.follow, remove=a.remove, idle=a.idle)
    if v.proved:
        print("%s: proved: %d is the size of a largest common induced subgraph of %s and %s"
              % (a.prefix, v.size, a.graph_a, a.graph_b))
        return 0
    print("%s: refused: %s" % (a.prefix, v.reason))
    return 1


if __name__ == "__main__":
    sys.exit(main())
