"""The mcis command on molecules: the program hands SMILES strings and MOL,
SDF and SMILES files here, with its settings as one JSON object, and this
reads them with RDKit, solves each pair and prints the report (or JSON)."""
from __future__ import annotations

import json
import os
import signal
import sys
from typing import List, Tuple

from rdkit import Chem, RDLogger

import mcis
from mcis import chem

_FILE_SUFFIXES = (".mol", ".sdf", ".sd", ".smi", ".smiles")


class _Unreadable(Exception):
    """An input that gives no molecule; the text says which and why."""


def _smiles_lines(path: str) -> List[Tuple[str, object]]:
    out = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split(None, 1)
            if not words or words[0].startswith("#"):
                continue
            mol = Chem.MolFromSmiles(words[0])
            if mol is None:
                raise _Unreadable("%s: line %d: '%s' is not a SMILES string that RDKit can read"
                                  % (path, number, words[0]))
            out.append((words[1].strip() if len(words) > 1 else "%s:%d" % (path, number), mol))
    return out


def _sdf_records(path: str) -> List[Tuple[str, object]]:
    out = []
    for k, mol in enumerate(Chem.SDMolSupplier(path)):
        if mol is None:
            raise _Unreadable("%s: record %d: RDKit cannot read this molecule" % (path, k + 1))
        name = mol.GetProp("_Name") if mol.HasProp("_Name") and mol.GetProp("_Name") else "%s:%d" % (path, k + 1)
        out.append((name, mol))
    return out


def read_molecules(text: str) -> List[Tuple[str, object]]:
    """The named molecules of one input: a MOL file (one), an SDF or SMILES
    file (every record), else a SMILES string."""
    suffix = os.path.splitext(text)[1].lower()
    if suffix in _FILE_SUFFIXES:
        try:
            open(text).close()  # the system's reason when it cannot be read
            if suffix == ".mol":
                mol = Chem.MolFromMolFile(text)
                if mol is None:
                    raise _Unreadable("%s: RDKit cannot read this MOL file" % text)
                out = [(text, mol)]
            elif suffix in (".sdf", ".sd"):
                out = _sdf_records(text)
            else:
                out = _smiles_lines(text)
        except OSError as e:
            raise _Unreadable("%s: Cannot open file: %s." % (text, e.strerror or e)) from None
        if not out:
            raise _Unreadable("%s: holds no molecule" % text)
        return out
    mol = Chem.MolFromSmiles(text)
    if mol is None:
        raise _Unreadable("'%s': no such file, and not a SMILES string that RDKit can read" % text)
    return [(text, mol)]


def _pairs_text(pairs) -> str:
    return " ".join("|%2d %2d|" % p for p in pairs)


def _report(r: chem.ChemResult, stopped: str) -> str:
    lines = []
    if not r.complete:
        lines += [stopped, "upper bound:%d" % r.upper_bound]
    lines += ["-" * 60, "SOLUTION bonds:%d atoms:%d" % (r.num_bonds, r.num_atoms),
              "atoms: " + _pairs_text(r.atom_pairs), "bonds: " + _pairs_text(r.bond_pairs),
              "smarts: " + r.smarts,
              ">>> %d - %015.10f" % (r.num_bonds if r.maximize == "bonds" else r.num_atoms, r.seconds)]
    return "\n".join(lines) + "\n"


def _json(r: chem.ChemResult, names, stopped: str) -> str:
    return json.dumps({
        "mol_a": names[0], "mol_b": names[1], "num_atoms": r.num_atoms, "num_bonds": r.num_bonds,
        "maximize": r.maximize, "upper_bound": r.upper_bound,
        "atom_pairs": [list(p) for p in r.atom_pairs], "bond_pairs": [list(p) for p in r.bond_pairs],
        "smarts": r.smarts, "complete": r.complete, "timeout": not r.complete and stopped == "TIMEOUT",
        "interrupted": stopped == "INTERRUPTED", "seconds": r.seconds})


_caught = []


def _on_stop_signal(sig, frame):
    # The search checks for Python's signals: raising here stops it, and it
    # hands back its best as for Ctrl-C.
    _caught.append(sig)
    raise KeyboardInterrupt


def main(settings_text: str) -> int:
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _on_stop_signal)
    try:
        return _run(json.loads(settings_text))
    except KeyboardInterrupt:  # stopped before or after a search
        return 128 + (_caught[0] if _caught else signal.SIGINT)


def _run(s) -> int:
    RDLogger.DisableLog("rdApp.*")  # the readers' own complaints: the messages below say what failed
    kwargs = {k: s[k] for k in ("atom_compare", "bond_compare") if s[k] is not None}
    # The switches come under find_mcs's own names.
    kwargs.update({k: v for k, v in s.items() if isinstance(v, bool) and k in chem._SETTING_NAMES and k != "induced"})
    if s["induced"]:
        kwargs.update(induced=True, maximize="atoms")
    try:
        chem.check_settings(**kwargs)
    except ValueError as e:
        sys.stderr.write("mcis: %s\n" % e)
        return 64
    try:
        sides = [read_molecules(text) for text in s["inputs"]]
    except _Unreadable as e:
        sys.stderr.write("%s\n" % e)
        return 1
    pairs = [(x, y) for x in sides[0] for y in sides[1]]
    if s["draw"] and len(pairs) > 1:
        sys.stderr.write("mcis: --draw draws one pair; the inputs make %d\n" % len(pairs))
        return 64
    every = s["progress"]
    if every < 0:
        every = 5.0 if sys.stderr.isatty() else 0
    timeout = s["timeout"] or None
    status = 0
    for (name_a, a), (name_b, b) in pairs:
        stopped = "TIMEOUT"
        try:
            r = chem.find_mcs(a, b, timeout=timeout, threads=s["threads"], progress=every > 0,
                              progress_every=every if every > 0 else 5.0, **kwargs)
        except mcis.Interrupted as e:
            r, stopped = e.result, "INTERRUPTED"
            status = 128 + (_caught[0] if _caught else signal.SIGINT)
        except ValueError as e:
            sys.stderr.write("mcis: %s: %s\n" % (name_a, e))
            return 1
        if s["json"]:
            print(_json(r, (name_a, name_b), stopped))
        else:
            if len(pairs) > 1:
                print("pair: %s %s" % (name_a, name_b))
            sys.stdout.write(_report(r, stopped))
        sys.stdout.flush()
        if s["draw"]:
            try:
                r.draw(s["draw"])
            except OSError as e:
                sys.stderr.write("mcis: %s: cannot write the drawing: %s\n" % (s["draw"], e.strerror or e))
                return 1
        if status:
            break
    return status
