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

The checker is VeriPB (see the README for installing it); no verdict is the
program's own. From Python: ``mcis.certificates.check(prefix, a, b, ...)``.
"""
from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from typing import Optional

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


def check(prefix: str, graph_a: str, graph_b: str, *, format: Optional[str] = None, labels: Optional[str] = None,
          label_mod: Optional[int] = None, directed: bool = False, veripb: Optional[str] = None,
          timeout: Optional[float] = None) -> Verdict:
    """Checks the certificate PREFIX.opb and PREFIX.pbp of the pair of graph
    files under the run's rules (as the command line's --format, --labels,
    --label-mod, --directed). `veripb`: the checker's command (default: veripb
    on the PATH)."""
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
    size, assumes = _proof_facts(proof)
    if assumes is not None:
        return Verdict(False, reason="%s: line %d assumes what it does not prove" % (proof, assumes))
    try:
        run = subprocess.run([checker, "--requireUnsat", model, proof], capture_output=True, text=True,
                             timeout=timeout)
    except subprocess.TimeoutExpired:
        return Verdict(False, reason="the checker did not finish within %g s" % timeout)
    except OSError as e:
        return Verdict(False, reason="the checker cannot be run: %s" % e)
    said = (run.stdout + run.stderr).strip()
    if run.returncode != 0:
        last = said.splitlines()[-1] if said else "exit status %d" % run.returncode
        return Verdict(False, reason="the checker refuses the proof: %s" % last)
    if "unjustified" in said.lower() or "warning" in said.lower():
        warning = next(line for line in said.splitlines() if "unjustified" in line.lower() or "warning" in line.lower())
        return Verdict(False, reason="the checker warns: %s" % warning.strip())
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
    a = p.parse_args(argv)
    if a.connected:
        p.error("certificates cover the plain search, not connected mode")
    fmt = "lad" if a.lad else a.format
    v = check(a.prefix, a.graph_a, a.graph_b, format=fmt, labels=a.labels, label_mod=a.label_mod,
              directed=a.directed, veripb=a.veripb)
    if v.proved:
        print("%s: proved: %d is the size of a largest common induced subgraph of %s and %s"
              % (a.prefix, v.size, a.graph_a, a.graph_b))
        return 0
    print("%s: refused: %s" % (a.prefix, v.reason))
    return 1


if __name__ == "__main__":
    sys.exit(main())
