"""Exact maximum common substructures of RDKit molecules.

    >>> from rdkit import Chem
    >>> from mcis.chem import find_mcs
    >>> r = find_mcs(Chem.MolFromSmiles("c1ccccc1CCO"), Chem.MolFromSmiles("c1ccccc1CCN"))
    >>> r.num_atoms, r.num_bonds, r.complete
    (8, 8, True)

The comparisons are those of RDKit's ``rdFMCS.FindMCS``, with its defaults,
so that the sizes agree: elements compared, bond orders compared with single
and aromatic bonds matching each other, the common substructure connected
and as large as possible in bonds.

By default a common substructure is found as a common connected induced
subgraph of the two bond graphs (a vertex per bond, labelled by its order
and its atoms; two bonds adjacent when they share an atom, labelled by that
atom). A bond graph does not determine its molecule: a ring of three bonds
and three bonds on one atom make the same triangle. The search knows each
bond's atoms and never pairs one shape with the other (the rule of bond
graphs), so every answer is a mapping of atoms as well as of bonds.
``induced=True`` finds the common connected induced substructure in atoms
instead: the atoms, and every bond among them on both sides.

Needs RDKit (``pip install mcis[chem]``); nothing else in mcis does.
"""
from __future__ import annotations

import functools
import inspect
import itertools
import multiprocessing
import os
import time
from dataclasses import dataclass, field
from typing import Any, List, Optional, Sequence, Tuple

try:
    from rdkit import Chem
except ImportError as _e:  # pragma: no cover - the extra is missing
    raise ImportError("mcis.chem needs RDKit: pip install 'mcis[chem]' (or pip install rdkit)") from _e

import mcis
from mcis import _core

__all__ = ["find_mcs", "find_mcs_many", "ChemResult", "similarity_matrix", "check_settings"]

_ATOM_COMPARE = ("elements", "any", "isotopes")
_BOND_COMPARE = ("order", "order_exact", "any")
_MAXIMIZE = ("bonds", "atoms")


@dataclass
class ChemResult:
    """A common substructure of two molecules.

    atom_pairs   (index in the first molecule, index in the second), per atom
    bond_pairs   the same for bonds
    num_atoms, num_bonds
    smarts       a SMARTS of the common substructure; both molecules match it
                 (made when first read)
    complete     the search proved it largest (False: stopped by timeout or
                 Ctrl-C, then the best found)
    upper_bound  no common substructure is larger, in what was maximised
    seconds      the call's time, conversion included
    """
    atom_pairs: List[Tuple[int, int]] = field(default_factory=list)
    bond_pairs: List[Tuple[int, int]] = field(default_factory=list)
    num_atoms: int = 0
    num_bonds: int = 0
    complete: bool = True
    upper_bound: int = 0
    seconds: float = 0.0
    maximize: str = "bonds"
    mols: Tuple[Any, Any] = field(default=(None, None), repr=False)
    _settings: Any = field(default=None, repr=False)
    _smarts: Optional[str] = field(default=None, repr=False)

    @property
    def smarts(self) -> str:
        if self._smarts is None:
            self._smarts = _smarts(self.mols[0], [p for p, _ in self.atom_pairs], [p for p, _ in self.bond_pairs],
                                   self._settings)
        return self._smarts

    def draw(self, path: Optional[str] = None, size: Tuple[int, int] = (350, 300)) -> str:
        """Both molecules side by side, the common substructure highlighted,
        as SVG text (written to `path` too when given; a path ending in .png
        gets a PNG)."""
        from rdkit.Chem import Draw
        a, b = self.mols
        atoms = [[p for p, _ in self.atom_pairs], [q for _, q in self.atom_pairs]]
        bonds = [[p for p, _ in self.bond_pairs], [q for _, q in self.bond_pairs]]
        png = path is not None and str(path).lower().endswith(".png")
        drawer = (Draw.rdMolDraw2D.MolDraw2DCairo if png else Draw.rdMolDraw2D.MolDraw2DSVG)(
            2 * size[0], size[1], size[0], size[1])
        drawer.DrawMolecules([a, b], highlightAtoms=atoms, highlightBonds=bonds)
        drawer.FinishDrawing()
        data = drawer.GetDrawingText()
        if path is not None:
            with open(path, "wb" if png else "w") as f:
                f.write(data)
        return data if not png else ""


def _check_mol(mol, which: str):
    if mol is None:
        raise ValueError("the %s molecule is None (a SMILES or file that RDKit could not parse?)" % which)
    if not isinstance(mol, Chem.Mol):
        raise ValueError("the %s molecule is not an RDKit Mol but %s" % (which, type(mol).__name__))


def _choice(name: str, value, allowed: Sequence[str]) -> str:
    # RDKit's own enums (rdFMCS.AtomCompare.CompareElements ...) are taken too.
    if not isinstance(value, str):
        text = str(value).rsplit(".", 1)[-1]
        rdkit_names = {"CompareElements": "elements", "CompareAny": "any", "CompareIsotopes": "isotopes",
                       "CompareOrder": "order", "CompareOrderExact": "order_exact"}
        value = rdkit_names.get(text, text)
    if value not in allowed:
        raise ValueError("%s must be one of %s, not %r" % (name, ", ".join(repr(a) for a in allowed), value))
    return value


class _Settings:
    def __init__(self, atom_compare, bond_compare, ring_matches_ring_only, complete_rings_only, match_valences,
                 match_chiral_tag, match_formal_charge):
        self.atom_compare = _choice("atom_compare", atom_compare, _ATOM_COMPARE)
        self.bond_compare = _choice("bond_compare", bond_compare, _BOND_COMPARE)
        for name, value in (("ring_matches_ring_only", ring_matches_ring_only),
                            ("complete_rings_only", complete_rings_only), ("match_valences", match_valences),
                            ("match_chiral_tag", match_chiral_tag), ("match_formal_charge", match_formal_charge)):
            if not isinstance(value, bool):
                raise ValueError("%s must be True or False, not %r" % (name, value))
        self.ring_only = ring_matches_ring_only
        # Rings matched whole: ring bonds match only ring bonds (part of the
        # bonds' keys) and lie on cycles of the common substructure (the
        # search's rule of whole rings).
        self.whole_rings = complete_rings_only
        self.valences = match_valences
        self.chiral = match_chiral_tag
        self.charge = match_formal_charge

    def atom_key(self, atom) -> tuple:
        k = ()
        if self.atom_compare == "elements":
            k = (atom.GetAtomicNum(),)
        elif self.atom_compare == "isotopes":
            k = (atom.GetIsotope(),)
        if self.valences:
            k += (atom.GetTotalValence(),)
        if self.charge:
            k += (atom.GetFormalCharge(),)
        if self.ring_only:
            k += (atom.IsInRing(),)
        return k

    def atom_smarts(self, atom) -> str:
        parts = []
        if self.atom_compare == "elements":
            parts.append("#%d" % atom.GetAtomicNum())
        elif self.atom_compare == "isotopes":
            parts.append("%d*" % atom.GetIsotope() if atom.GetIsotope() else "0*")
        else:
            parts.append("*")
        if self.valences:
            parts.append("v%d" % atom.GetTotalValence())
        if self.charge:
            parts.append("%+d" % atom.GetFormalCharge() if atom.GetFormalCharge() else "+0")
        if self.ring_only:
            parts.append("R" if atom.IsInRing() else "!R")
        return "[" + ";".join(parts) + "]"

    def bond_key(self, bond) -> tuple:
        t = bond.GetBondType()
        if self.bond_compare == "any":
            k = ()
        elif self.bond_compare == "order_exact":
            k = (int(t),)
        else:  # single and aromatic bonds match each other
            k = (int(Chem.BondType.SINGLE) if t == Chem.BondType.AROMATIC else int(t),)
        if self.ring_only or self.whole_rings:
            k += (bond.IsInRing(),)
        return k

    def bond_smarts(self, bond) -> str:
        t = bond.GetBondType()
        symbols = {Chem.BondType.SINGLE: "-", Chem.BondType.DOUBLE: "=", Chem.BondType.TRIPLE: "#",
                   Chem.BondType.AROMATIC: ":"}
        if self.bond_compare == "any" or t not in symbols:
            s = "~"
        elif self.bond_compare == "order" and t in (Chem.BondType.SINGLE, Chem.BondType.AROMATIC):
            s = "-,:"
        else:
            s = symbols[t]
        if self.ring_only or self.whole_rings:
            s += ";@" if bond.IsInRing() else ";!@"
        return s


_TETRAHEDRAL = (Chem.ChiralType.CHI_TETRAHEDRAL_CW, Chem.ChiralType.CHI_TETRAHEDRAL_CCW)


def _stereo_centres(mol, by_bond: bool) -> List[int]:
    """The tetrahedral centres as the search takes them, six numbers each:
    the atom, its four neighbours in the order its tag refers to (atoms, or
    bonds when `by_bond`; an implicit hydrogen or lone pair last, as RDKit
    places it, as -1) and 1 when clockwise."""
    out = []
    for atom in mol.GetAtoms():
        tag = atom.GetChiralTag()
        if tag not in _TETRAHEDRAL:
            continue
        bonds = atom.GetBonds()
        if len(bonds) not in (3, 4):
            continue  # no handedness to keep
        i = atom.GetIdx()
        around = [b.GetIdx() if by_bond else b.GetOtherAtomIdx(i) for b in bonds] + [-1] * (4 - len(bonds))
        out += [i] + around + [1 if tag == Chem.ChiralType.CHI_TETRAHEDRAL_CW else 0]
    return out


class _Codes:
    """Small integer codes for the keys met in both molecules of a pair."""
    def __init__(self):
        self.codes = {}

    def __call__(self, key) -> int:
        return self.codes.setdefault(key, len(self.codes) + 1)


def _bond_graph(mol, s: _Settings, atom_codes: _Codes, vertex_codes: _Codes):
    """Vertices: bonds, labelled by their key and their atoms' keys; arcs
    between bonds that share an atom, labelled by that atom's key."""
    # One pass over the atoms and one over the bonds: RDKit's sequences are
    # slow to walk from Python, and a chemist's batch makes thousands of calls.
    keys = [atom_codes(s.atom_key(a)) for a in mol.GetAtoms()]
    labels, ends = [], []
    around = [[] for _ in keys]
    for index, b in enumerate(mol.GetBonds()):
        i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        ki, kj = keys[i], keys[j]
        labels.append(vertex_codes((s.bond_key(b), ki, kj) if ki <= kj else (s.bond_key(b), kj, ki)))
        ends += (i, j)
        around[i].append(index)
        around[j].append(index)
    arcs = [(x, y, keys[atom]) for atom, lst in enumerate(around) if len(lst) > 1
            for x, y in itertools.permutations(lst, 2)]
    rings = [1 if b.IsInRing() else 0 for b in mol.GetBonds()] if s.whole_rings else []
    return len(labels), arcs, labels, ends, rings


def _atom_graph(mol, s: _Settings, atom_codes: _Codes, bond_codes: _Codes):
    labels = [atom_codes(s.atom_key(a)) for a in mol.GetAtoms()]
    arcs = []
    for b in mol.GetBonds():
        code = bond_codes(s.bond_key(b))
        i, j = b.GetBeginAtomIdx(), b.GetEndAtomIdx()
        arcs += ((i, j, code), (j, i, code))
    return mol.GetNumAtoms(), arcs, labels


def _atoms_of_bonds(mol_a, mol_b, bond_pairs):
    """The atom mapping that a mapping of bonds (keeping the rule of bond
    graphs) comes from: an atom that two mapped bonds share maps to the atom
    their partners share; the other end of a lone bond by its partner's
    elements."""
    image = {}
    by_atom = {}
    for p, q in bond_pairs:
        for atom in (mol_a.GetBondWithIdx(p).GetBeginAtomIdx(), mol_a.GetBondWithIdx(p).GetEndAtomIdx()):
            by_atom.setdefault(atom, []).append((p, q))
    for atom, around in by_atom.items():
        if len(around) >= 2:
            (_, q1), (_, q2) = around[0], around[1]
            b1, b2 = mol_b.GetBondWithIdx(q1), mol_b.GetBondWithIdx(q2)
            common = {b1.GetBeginAtomIdx(), b1.GetEndAtomIdx()} & {b2.GetBeginAtomIdx(), b2.GetEndAtomIdx()}
            image[atom] = common.pop()
    for atom, around in by_atom.items():
        if atom in image:
            continue
        p, q = around[0]
        ba, bb = mol_a.GetBondWithIdx(p), mol_b.GetBondWithIdx(q)
        other = ba.GetOtherAtomIdx(atom)
        ends_b = (bb.GetBeginAtomIdx(), bb.GetEndAtomIdx())
        if other in image:
            image[atom] = bb.GetOtherAtomIdx(image[other])
        else:  # a lone bond: its ends by element, the begin atom first on a tie
            za = mol_a.GetAtomWithIdx(atom).GetAtomicNum()
            image[atom] = ends_b[0] if mol_b.GetAtomWithIdx(ends_b[0]).GetAtomicNum() == za else ends_b[1]
            image[other] = bb.GetOtherAtomIdx(image[atom])
    return sorted(image.items())


def _smarts(mol, atoms: Sequence[int], bonds: Sequence[int], s: _Settings) -> str:
    if not atoms:
        return ""
    atom_symbols = [s.atom_smarts(a) for a in mol.GetAtoms()]
    bond_symbols = [s.bond_smarts(b) for b in mol.GetBonds()]
    return Chem.MolFragmentToSmiles(mol, atomsToUse=list(atoms), bondsToUse=list(bonds) or None,
                                    atomSymbols=atom_symbols, bondSymbols=bond_symbols, canonical=False,
                                    isomericSmiles=False)


def find_mcs(mol_a, mol_b, *, atom_compare="elements", bond_compare="order", ring_matches_ring_only: bool = False,
             complete_rings_only: bool = False, match_valences: bool = False, match_chiral_tag: bool = False,
             match_formal_charge: bool = False, maximize: str = "bonds", induced: bool = False,
             timeout: Optional[float] = None, threads: Optional[int] = 1, progress=False,
             progress_every: float = 5.0, solver: Optional[mcis.Solver] = None) -> ChemResult:
    """The maximum common substructure of two RDKit molecules.

    atom_compare          "elements" (default), "any" or "isotopes"
    bond_compare          "order" (default: single and aromatic bonds match
                          each other), "order_exact" or "any"
    ring_matches_ring_only  ring bonds (and atoms) match only ring bonds
    complete_rings_only   rings are matched whole or not at all: each ring
                          bond of the common substructure lies on a cycle of
                          it, and ring bonds match only ring bonds (as
                          RDKit's CompleteRingsOnly)
    match_valences, match_formal_charge  as RDKit's
    match_chiral_tag      a tetrahedral centre mapped onto another keeps its
                          handedness once three of its neighbours are mapped
                          (an implicit hydrogen counts as the fourth); an
                          untagged atom matches any atom. Unlike RDKit's
                          check, the same in both orders: see
                          docs/molecules.md
    maximize              "bonds" (default; a common connected substructure,
                          as RDKit finds) or "atoms" (with induced=True)
    induced               the common connected induced substructure in atoms:
                          every bond among the mapped atoms is mapped too
    timeout, threads, progress, progress_every  as for mcis.solve; threads defaults to one, as
                          RDKit's search runs on one; a stopped search returns
                          its best with complete=False and an upper bound
    solver                an mcis.Solver to reuse (its threads then hold)

    RDKit's enum values (rdFMCS.AtomCompare.CompareAny ...) are taken too.
    Explicit hydrogens are atoms like any other; a molecule of several
    fragments (a salt) is searched as a whole, and the common substructure is
    connected. A molecule that is None, not a Mol, or an empty one raises
    ValueError (an empty one gives an empty answer)."""
    start = time.perf_counter()
    _check_mol(mol_a, "first")
    _check_mol(mol_b, "second")
    s, maximize = _settings(atom_compare, bond_compare, ring_matches_ring_only, complete_rings_only, match_valences,
                            match_chiral_tag, match_formal_charge, maximize, induced)
    if solver is None:
        solver = _solver_for(threads)
    seconds = 0.0 if timeout is None else float(timeout)
    status = mcis._status_reporter(progress, progress_every)
    atom_codes = _Codes()
    if induced:
        bond_codes = _Codes()
        a = _atom_graph(mol_a, s, atom_codes, bond_codes)
        b = _atom_graph(mol_b, s, atom_codes, bond_codes)
        d = _run(solver, a, b, seconds, status, stereo=_stereo_pair(mol_a, mol_b, s, False))
        atom_pairs = sorted((int(v), int(w)) for v, w in d["pairs"])
        bond_pairs = _bonds_among(mol_a, mol_b, atom_pairs)
        upper = d["upper_bound"]
    else:
        vertex_codes = _Codes()
        a = _bond_graph(mol_a, s, atom_codes, vertex_codes)
        b = _bond_graph(mol_b, s, atom_codes, vertex_codes)
        if a[0] == 0 or b[0] == 0:  # no bonds: at most one atom in common
            atom_pairs = _one_atom(mol_a, mol_b, s)
            d = {"complete": True, "upper_bound": 0, "ctrl_c": False}
            bond_pairs = []
        else:
            d = _run(solver, a[:3], b[:3], seconds, status, a[3], b[3], a[4], b[4],
                     _stereo_pair(mol_a, mol_b, s, True))
            bond_pairs = sorted((int(v), int(w)) for v, w in d["pairs"])
            atom_pairs = _atoms_of_bonds(mol_a, mol_b, bond_pairs)
            if not bond_pairs:
                atom_pairs = _one_atom(mol_a, mol_b, s)
        upper = d["upper_bound"]
    r = ChemResult(atom_pairs=atom_pairs, bond_pairs=bond_pairs, num_atoms=len(atom_pairs),
                   num_bonds=len(bond_pairs), complete=bool(d["complete"]), upper_bound=int(upper),
                   maximize=maximize, mols=(mol_a, mol_b), _settings=s)
    r.seconds = time.perf_counter() - start
    if d.get("ctrl_c"):
        raise mcis.Interrupted(r)
    return r


def _settings(atom_compare, bond_compare, ring_matches_ring_only, complete_rings_only, match_valences,
              match_chiral_tag, match_formal_charge, maximize, induced):
    s = _Settings(atom_compare, bond_compare, ring_matches_ring_only, complete_rings_only, match_valences,
                  match_chiral_tag, match_formal_charge)
    maximize = _choice("maximize", maximize, _MAXIMIZE)
    if not isinstance(induced, bool):
        raise ValueError("induced must be True or False, not %r" % (induced,))
    if induced and complete_rings_only:
        raise ValueError("complete_rings_only=True is for common substructures in bonds, not with induced=True")
    if maximize == "atoms" and not induced:
        raise ValueError("maximize='atoms' needs induced=True (the common induced substructure in atoms); "
                         "the largest common substructure in atoms of any bonds is not supported yet")
    return s, maximize


def check_settings(*, atom_compare="elements", bond_compare="order", ring_matches_ring_only=False,
                   complete_rings_only=False, match_valences=False, match_chiral_tag=False,
                   match_formal_charge=False, maximize="bonds", induced=False) -> None:
    """Raises the ValueError that find_mcs would raise for these settings,
    before any molecule is read."""
    _settings(atom_compare, bond_compare, ring_matches_ring_only, complete_rings_only, match_valences,
              match_chiral_tag, match_formal_charge, maximize, induced)


_SETTING_NAMES = tuple(inspect.signature(check_settings).parameters)


_solvers = {}


def _solver_for(threads):
    # One solver a thread count: making one starts its worker pool.
    if threads not in _solvers:
        _solvers[threads] = mcis.Solver(threads=threads, device="cpu")
    return _solvers[threads]


def _stereo_pair(mol_a, mol_b, s: _Settings, by_bond: bool):
    if not s.chiral:
        return [], []
    return _stereo_centres(mol_a, by_bond), _stereo_centres(mol_b, by_bond)


def _core_graph(graph, ends, rings, centres):
    g = _core.Graph(*graph)
    g.bond_atoms, g.ring_bonds, g.stereo = list(ends), list(rings), list(centres)
    return g


def _run(solver, a, b, seconds, status, ends_a=(), ends_b=(), rings_a=(), rings_b=(), stereo=((), ())):
    try:
        # The core's objects are the call's alone (as in mcis.Solver.solve).
        d = solver._core.solve(_core_graph(a, ends_a, rings_a, stereo[0]), _core_graph(b, ends_b, rings_b, stereo[1]),
                               mcis._options(True, seconds, "both", 0, False, status), mcis._core_handoff(None))
    except ValueError as e:
        raise mcis.InputError(str(e)) from None
    if not d["valid"]:  # never an answer: the verifier refused the mapping
        raise RuntimeError("the mapping found fails the verifier: " + d["fault"].strip())
    return d


def _one_atom(mol_a, mol_b, s: _Settings):
    # With whole rings, as in RDKit, a substructure without bonds is empty.
    if s.whole_rings:
        return []
    keys_b = {}
    for atom in mol_b.GetAtoms():
        keys_b.setdefault(s.atom_key(atom), atom.GetIdx())
    for atom in mol_a.GetAtoms():
        k = s.atom_key(atom)
        if k in keys_b:
            return [(atom.GetIdx(), keys_b[k])]
    return []


def _bonds_among(mol_a, mol_b, atom_pairs):
    image = dict(atom_pairs)
    out = []
    for bond in mol_a.GetBonds():
        i, j = bond.GetBeginAtomIdx(), bond.GetEndAtomIdx()
        if i in image and j in image:
            partner = mol_b.GetBondBetweenAtoms(image[i], image[j])
            out.append((bond.GetIdx(), partner.GetIdx()))
    return sorted(out)


def _solve_chunk(chunk, first, kwargs):
    """The results of a chunk of pairs, without their molecules (the caller
    has them): what comes back from a process or a Dask worker stays small."""
    out = []
    for a, b in chunk:
        r = find_mcs(a, b, **kwargs)
        r.mols = (None, None)
        out.append(r)
    return out


def find_mcs_many(pairs: Sequence[Tuple[Any, Any]], *, processes: Optional[int] = None, client=None,
                  chunk_size: Optional[int] = None, progress: bool = False, **kwargs) -> List[ChemResult]:
    """find_mcs on every pair of molecules (keywords as find_mcs's), the
    results in input order. The pairs are spread over `processes` processes
    of this machine (None: the CPUs this process may use; 1: this one) or,
    given a dask.distributed `client`, over its cluster in chunks (as
    mcis.dask.solve_bag does); each pair is solved on one thread unless
    `threads` says otherwise. progress=True shows a bar (tqdm)."""
    pairs = [tuple(p) for p in pairs]
    for k, p in enumerate(pairs):
        if len(p) != 2:
            raise ValueError("pair %d holds %d molecules, not two" % (k, len(p)))
        _check_mol(p[0], "first")
        _check_mol(p[1], "second")
    kwargs.setdefault("threads", 1)
    # A misspelt keyword or a bad setting is refused here, not in a worker.
    inspect.signature(find_mcs).bind(None, None, **kwargs)
    check_settings(**{k: v for k, v in kwargs.items() if k in _SETTING_NAMES})
    if client is not None:
        from mcis.dask import map_chunks
        results = map_chunks(client, functools.partial(_solve_chunk, kwargs=kwargs), pairs,
                             chunk_size=chunk_size or 64, progress=progress)
    else:
        results = _solve_in_processes(pairs, processes, chunk_size, progress, kwargs)
    for r, p in zip(results, pairs):
        r.mols = p
    return results


def _solve_in_processes(pairs, processes, chunk_size, progress, kwargs):
    workers = processes or len(os.sched_getaffinity(0))
    size = chunk_size or max(1, min(64, len(pairs) // (8 * workers)))
    chunks = [(pairs[i:i + size], i) for i in range(0, len(pairs), size)]
    bar = None
    if progress:
        from tqdm import tqdm
        bar = tqdm(total=len(pairs), unit="pair")
    done = {}
    pool = None if workers <= 1 else multiprocessing.get_context("spawn").Pool(workers)
    try:
        task = functools.partial(_solve_numbered_chunk, kwargs=kwargs)
        for first, chunk_results in (pool.imap_unordered(task, chunks) if pool else map(task, chunks)):
            done[first] = chunk_results
            if bar is not None:
                bar.update(len(chunk_results))
    finally:
        if pool is not None:
            pool.close()
            pool.join()
        if bar is not None:
            bar.close()
    return [r for first in sorted(done) for r in done[first]]


def _solve_numbered_chunk(numbered, kwargs):
    chunk, first = numbered
    return first, _solve_chunk(chunk, first, kwargs)


def similarity_matrix(mols: Sequence[Any], *, processes: Optional[int] = None, client=None, progress: bool = False,
                      **kwargs) -> List[List[float]]:
    """The common substructure of every pair of a list, as a matrix of sizes
    (bonds, or atoms with maximize='atoms'): entry [i][j] is the size for
    molecules i and j, the diagonal each molecule's own. The pairs are solved
    by find_mcs_many (on `processes` processes, or on a Dask `client`'s
    cluster), each on one thread; progress=True shows a bar (tqdm)."""
    n = len(mols)
    for i, m in enumerate(mols):
        _check_mol(m, "molecule %d's" % i)
    maximize = kwargs.get("maximize", "bonds")
    out = [[0.0] * n for _ in range(n)]
    for i, m in enumerate(mols):
        out[i][i] = m.GetNumBonds() if maximize == "bonds" else m.GetNumAtoms()
    index = [(i, j) for i in range(n) for j in range(i + 1, n)]
    results = find_mcs_many([(mols[i], mols[j]) for i, j in index], processes=processes, client=client,
                            progress=progress, **kwargs)
    for (i, j), r in zip(index, results):
        out[i][j] = out[j][i] = r.num_bonds if r.maximize == "bonds" else r.num_atoms
    return out
