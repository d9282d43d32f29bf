"""mcis.chem against RDKit's own search, the rule of bond graphs against a
brute force, and the molecules' bad input."""
import itertools
import random

import pytest

Chem = pytest.importorskip("rdkit.Chem", reason="RDKit is not installed (pip install rdkit, or mcis[chem])")
from rdkit.Chem import rdFMCS  # noqa: E402

import mcis  # noqa: E402
from mcis.chem import find_mcs, similarity_matrix  # noqa: E402

PAIRS = [
    ("c1ccccc1CCO", "c1ccccc1CCN"),
    ("CC(=O)Oc1ccccc1C(=O)O", "CC(=O)Nc1ccc(O)cc1"),
    ("CN1C=NC2=C1C(=O)N(C(=O)N2C)C", "CN1C=NC2=C1C(=O)NC(=O)N2C"),  # caffeine, theophylline-like
    ("c1ccc2ccccc2c1", "c1ccc2c(c1)CCCC2"),
    ("OC(=O)C1CC1", "OC(=O)C(C)C"),
    ("[13CH3]CC(=O)O", "CCC(=O)O"),
    ("CC[C@H](C)O", "CC[C@@H](C)O"),
    ("C[N+](C)(C)C", "CN(C)C"),
    ("C1CCC2CCCCC2C1", "C1CCCCC1C1CCCCC1"),
    ("Clc1ccc(cc1)C(=O)N", "Brc1ccc(cc1)C(=O)N"),
]

SETTINGS = [
    dict(),
    dict(atom_compare="any"),
    dict(atom_compare="isotopes"),
    dict(bond_compare="order_exact"),
    dict(bond_compare="any"),
    dict(ring_matches_ring_only=True),
    dict(match_valences=True),
    dict(match_formal_charge=True),
    dict(match_chiral_tag=True),
    dict(complete_rings_only=True),
    dict(complete_rings_only=True, ring_matches_ring_only=True),
]

_RDKIT_NAMES = dict(atom_compare=("atomCompare", {"elements": rdFMCS.AtomCompare.CompareElements,
                                                  "any": rdFMCS.AtomCompare.CompareAny,
                                                  "isotopes": rdFMCS.AtomCompare.CompareIsotopes}),
                    bond_compare=("bondCompare", {"order": rdFMCS.BondCompare.CompareOrder,
                                                  "order_exact": rdFMCS.BondCompare.CompareOrderExact,
                                                  "any": rdFMCS.BondCompare.CompareAny}),
                    ring_matches_ring_only=("ringMatchesRingOnly", None), match_valences=("matchValences", None),
                    match_chiral_tag=("matchChiralTag", None),
                    complete_rings_only=("completeRingsOnly", None))


def rdkit_mcs(a, b, settings):
    kwargs = {}
    for k, v in settings.items():
        if k == "match_formal_charge":
            continue
        name, values = _RDKIT_NAMES[k]
        kwargs[name] = values[v] if values else v
    if settings.get("match_formal_charge"):
        params = rdFMCS.MCSParameters()
        params.AtomCompareParameters.MatchFormalCharge = True
        params.Timeout = 30
        r = rdFMCS.FindMCS([a, b], params)
    else:
        r = rdFMCS.FindMCS([a, b], timeout=30, **kwargs)
    return None if r.canceled else r


def bond_key(bond, settings):
    t = bond.GetBondType()
    compare = settings.get("bond_compare", "order")
    if compare == "any":
        return None
    if compare == "order" and t == Chem.BondType.AROMATIC:
        return Chem.BondType.SINGLE
    return t


def atom_key(atom, settings):
    compare = settings.get("atom_compare", "elements")
    k = (atom.GetAtomicNum() if compare == "elements" else atom.GetIsotope() if compare == "isotopes" else 0,)
    if settings.get("match_valences"):
        k += (atom.GetTotalValence(),)
    if settings.get("match_formal_charge"):
        k += (atom.GetFormalCharge(),)
    return k


def check_on_molecules(a, b, r, settings):
    """The mapping, read on the molecules themselves: atoms one-to-one with
    equal keys, each mapped bond between the images of its atoms with a
    matching order, ring bonds on ring bonds when asked, and connected."""
    image = dict(r.atom_pairs)
    assert len(image) == len(r.atom_pairs) == len(set(image.values()))
    for p, q in r.atom_pairs:
        assert atom_key(a.GetAtomWithIdx(p), settings) == atom_key(b.GetAtomWithIdx(q), settings)
    for p, q in r.bond_pairs:
        ba, bb = a.GetBondWithIdx(p), b.GetBondWithIdx(q)
        ends = {image[ba.GetBeginAtomIdx()], image[ba.GetEndAtomIdx()]}
        assert ends == {bb.GetBeginAtomIdx(), bb.GetEndAtomIdx()}
        assert bond_key(ba, settings) == bond_key(bb, settings)
        if settings.get("ring_matches_ring_only") or settings.get("complete_rings_only"):
            assert ba.IsInRing() == bb.IsInRing()
    if settings.get("complete_rings_only"):
        # Each mapped ring bond lies on a cycle of the mapped bonds: its atoms
        # stay joined without it.
        mapped = [a.GetBondWithIdx(p) for p, _ in r.bond_pairs]
        for bond in mapped:
            if not bond.IsInRing():
                continue
            seen, todo = {bond.GetBeginAtomIdx()}, [bond.GetBeginAtomIdx()]
            while todo:
                x = todo.pop()
                for other in mapped:
                    if other.GetIdx() != bond.GetIdx() and x in (other.GetBeginAtomIdx(), other.GetEndAtomIdx()):
                        y = other.GetOtherAtomIdx(x)
                        if y not in seen:
                            seen.add(y)
                            todo.append(y)
            assert bond.GetEndAtomIdx() in seen, "ring bond %d is matched as part of a ring only" % bond.GetIdx()
    # Connected: every mapped atom is reached from the first by mapped bonds.
    if r.atom_pairs:
        seen, todo = {r.atom_pairs[0][0]}, [r.atom_pairs[0][0]]
        bonds = [a.GetBondWithIdx(p) for p, _ in r.bond_pairs]
        while todo:
            x = todo.pop()
            for bd in bonds:
                if x in (bd.GetBeginAtomIdx(), bd.GetEndAtomIdx()):
                    y = bd.GetOtherAtomIdx(x)
                    if y not in seen:
                        seen.add(y)
                        todo.append(y)
        assert seen == set(image)
    if r.smarts:
        q = Chem.MolFromSmarts(r.smarts)
        assert a.HasSubstructMatch(q) and b.HasSubstructMatch(q), r.smarts


@pytest.mark.parametrize("settings", SETTINGS, ids=lambda s: ",".join("%s=%s" % kv for kv in s.items()) or "defaults")
def test_sizes_agree_with_rdkit(settings):
    compared = 0
    for sa, sb in PAIRS:
        a, b = Chem.MolFromSmiles(sa), Chem.MolFromSmiles(sb)
        ref = rdkit_mcs(a, b, settings)
        r = find_mcs(a, b, **settings)
        assert r.complete and r.upper_bound == r.num_bonds
        check_on_molecules(a, b, r, settings)
        if ref is None:
            continue
        compared += 1
        assert (r.num_atoms, r.num_bonds) == (ref.numAtoms, ref.numBonds), (sa, sb)
    assert compared >= len(PAIRS) - 2


# Rings matched whole, on ring systems where that changes the answer: the
# same bonds and atoms as RDKit's CompleteRingsOnly.
@pytest.mark.parametrize("sa, sb", [
    ("C1CCCCC1", "C1CCCC1"),                 # no bond: a ring is never cut open
    ("c1ccc2ccccc2c1", "c1ccc2CCCc2c1"),     # one ring of naphthalene
    ("c1ccc2ccccc2c1", "c1ccccccccc1"),      # naphthalene's outer cycle is a cycle of the match
    ("C1CCCCC1CC", "CCCCCCCC"),              # the chain, and the ring atom it starts from
    ("c1ccccc1C1CCCCC1", "c1ccccc1CCCCCC"),
    ("C1CC2CCC1CC2", "C1CCCCC1"),
    ("C1CC2CC1C2", "C1CCC1"),
    ("O=C1CCCN1c1ccccc1", "O=C1CCCCN1c1ccccc1"),
    ("C1CC1C1CCCC1", "C1CCCC1C1CC1"),
])
def test_complete_rings_only_matches_rdkit(sa, sb):
    a, b = Chem.MolFromSmiles(sa), Chem.MolFromSmiles(sb)
    for settings in (dict(complete_rings_only=True), dict(complete_rings_only=True, ring_matches_ring_only=True)):
        r = find_mcs(a, b, **settings)
        ref = rdkit_mcs(a, b, settings)
        assert (r.num_atoms, r.num_bonds) == (ref.numAtoms, ref.numBonds), settings
        check_on_molecules(a, b, r, settings)
    assert find_mcs(a, b).num_bonds >= r.num_bonds


def test_rdkit_enum_values_are_taken():
    a, b = Chem.MolFromSmiles("c1ccccc1O"), Chem.MolFromSmiles("C1CCCCC1N")
    r = find_mcs(a, b, atom_compare=rdFMCS.AtomCompare.CompareAny, bond_compare=rdFMCS.BondCompare.CompareAny)
    assert (r.num_atoms, r.num_bonds) == (7, 7)


# A ring of three bonds and three bonds on one atom have the same bond
# graph: the best valid answer, known by hand.
@pytest.mark.parametrize("sa, sb, bonds", [
    ("C1CC1", "CC(C)C", 2),            # cyclopropane, isobutane
    ("CC(C)C", "C1CC1", 2),
    ("C1CC1CCC(C)C", "CC(C)CCC1CC1", 8),  # both shapes in both, apart
    ("OC1CC1", "OC(C)C", 3),           # the O-C bond and two of the ring's
    ("C1CC1C1CC1", "CC(C)C(C)C", 5),   # two rings against two branch points
    ("C1CC1C(C)(C)C", "CC(C)(C)C1CC1", 7),
])
def test_a_ring_of_three_is_never_three_bonds_on_one_atom(sa, sb, bonds):
    a, b = Chem.MolFromSmiles(sa), Chem.MolFromSmiles(sb)
    r = find_mcs(a, b)
    assert r.num_bonds == bonds
    check_on_molecules(a, b, r, {})
    ref = rdkit_mcs(a, b, {})
    assert ref.numBonds == bonds


def brute_force_bonds(a, b):
    """The most bonds of a connected set of a's bonds whose fragment (elements,
    orders with single and aromatic alike) is a substructure of b."""
    n = a.GetNumBonds()
    best = 0
    for size in range(n, 0, -1):
        for subset in itertools.combinations(range(n), size):
            atoms = sorted({x for i in subset for x in (a.GetBondWithIdx(i).GetBeginAtomIdx(),
                                                        a.GetBondWithIdx(i).GetEndAtomIdx())})
            frag = Chem.MolFragmentToSmiles(a, atomsToUse=atoms, bondsToUse=list(subset), canonical=False,
                                            atomSymbols=["[#%d]" % x.GetAtomicNum() for x in a.GetAtoms()],
                                            bondSymbols=["=" if x.GetBondType() == Chem.BondType.DOUBLE
                                                         else "-,:" for x in a.GetBonds()])
            if "." in frag:
                continue  # not connected
            if b.HasSubstructMatch(Chem.MolFromSmarts(frag)):
                return size
    return best


def random_molecule(rng, atoms):
    """A random small molecule of C, N and O with single bonds, a few of them
    in three-membered rings, and branch points."""
    m = Chem.RWMol()
    for _ in range(atoms):
        m.AddAtom(Chem.Atom(rng.choice([6, 6, 6, 7, 8])))
    for i in range(1, atoms):
        m.AddBond(i, rng.randrange(i), Chem.BondType.SINGLE)
    for _ in range(2):
        i = rng.randrange(atoms)
        nbrs = [x.GetIdx() for x in m.GetAtomWithIdx(i).GetNeighbors()]
        if len(nbrs) >= 2 and m.GetBondBetweenAtoms(nbrs[0], nbrs[1]) is None:
            m.AddBond(nbrs[0], nbrs[1], Chem.BondType.SINGLE)  # a ring of three
    mol = m.GetMol()
    mol.UpdatePropertyCache(strict=False)
    Chem.FastFindRings(mol)
    return mol


def test_bonds_mode_matches_a_brute_force_on_small_random_molecules():
    rng = random.Random(50)
    tried = 0
    for _ in range(40):
        a, b = random_molecule(rng, rng.randrange(4, 7)), random_molecule(rng, rng.randrange(4, 8))
        if a.GetNumBonds() > 9:
            continue
        r = find_mcs(a, b)
        assert r.num_bonds == brute_force_bonds(a, b), (Chem.MolToSmiles(a), Chem.MolToSmiles(b))
        check_on_molecules(a, b, r, {})
        tried += 1
    assert tried >= 30


def local_smiles(mol, centre, labels):
    """RDKit's own reading of a centre's handedness: the centre with its
    hydrogens and its neighbours in their order, the neighbours in `labels`
    given those elements and every other one made a hydrogen, as canonical
    isomeric SMILES."""
    rw = Chem.RWMol()
    atom = mol.GetAtomWithIdx(centre)
    c = Chem.Atom(6)
    c.SetChiralTag(atom.GetChiralTag())
    c.SetNumExplicitHs(atom.GetTotalNumHs())
    c.SetNoImplicit(True)
    rw.AddAtom(c)
    for bond in atom.GetBonds():
        k = rw.AddAtom(Chem.Atom(labels.get(bond.GetOtherAtomIdx(centre), 1)))
        rw.AddBond(0, k, Chem.BondType.SINGLE)
    m = rw.GetMol()
    Chem.SanitizeMol(m)
    return Chem.MolToSmiles(Chem.RemoveHs(m))


def chirality_faults(a, b, atom_pairs, bond_pairs):
    """Where a mapping breaks matched chirality, read by RDKit: a centre
    mapped onto a centre, with three or more neighbours mapped (through
    mapped bonds), whose images turn the other way."""
    faults = []
    image = dict(atom_pairs)
    mapped = {frozenset((a.GetBondWithIdx(p).GetBeginAtomIdx(), a.GetBondWithIdx(p).GetEndAtomIdx()))
              for p, _ in bond_pairs}
    unspecified = Chem.ChiralType.CHI_UNSPECIFIED
    for p, q in atom_pairs:
        ta, tb = a.GetAtomWithIdx(p).GetChiralTag(), b.GetAtomWithIdx(q).GetChiralTag()
        around = [x.GetIdx() for x in a.GetAtomWithIdx(p).GetNeighbors() if frozenset((p, x.GetIdx())) in mapped]
        if ta == unspecified or tb == unspecified or len(around) < 3:
            continue
        elements = [9, 17, 35, 53]
        if local_smiles(a, p, {x: elements[k] for k, x in enumerate(around)}) != \
                local_smiles(b, q, {image[x]: elements[k] for k, x in enumerate(around)}):
            faults.append("atom %d: the other handedness" % p)
    return faults


# Matched chirality: the answers known by hand, in both orders and both
# modes, each mapping read again by RDKit.
@pytest.mark.parametrize("sa, sb, bonds, induced_atoms", [
    ("F[C@](I)(Cl)Br", "F[C@](I)(Cl)Br", 4, 5),
    ("F[C@](I)(Cl)Br", "F[C@@](I)(Cl)Br", 2, 3),    # mirror images: two neighbours at most
    ("F[C@](I)(Cl)Br", "O[C@@](I)(Cl)Br", 2, 3),    # mirror images once F and O are dropped
    ("F[C@](I)(Cl)Br", "O[C@](I)(Cl)Br", 3, 4),
    ("F[C@H](Cl)Br", "F[C@@](I)(Cl)Br", 2, 3),      # the hydrogen against iodine: mirrored
    ("F[C@H](Cl)Br", "F[C@](I)(Cl)Br", 3, 4),
    ("N[C@H](C)C(=O)O", "N[C@@H](C)C(=O)O", 4, 5),  # the alanines: the methyl dropped
    ("N[C@H](C)C(=O)O", "C[C@@H](N)C(=O)O", 5, 6),  # one alanine written twice
    ("N[C@H](C)C(=O)O", "NC(C)C(=O)O", 5, 6),       # an untagged atom matches a centre
    ("O[C@H](F)[C@H](Cl)Br", "O[C@@H](F)[C@H](Cl)Br", 4, 5),  # one of two centres inverted
])
def test_matched_chirality_keeps_handedness(sa, sb, bonds, induced_atoms):
    for x, y in ((sa, sb), (sb, sa)):
        a, b = Chem.MolFromSmiles(x), Chem.MolFromSmiles(y)
        r = find_mcs(a, b, match_chiral_tag=True)
        assert r.num_bonds == bonds, (x, y)
        assert chirality_faults(a, b, r.atom_pairs, r.bond_pairs) == []
        check_on_molecules(a, b, r, {})
        r = find_mcs(a, b, match_chiral_tag=True, induced=True, maximize="atoms")
        assert r.num_atoms == induced_atoms, (x, y)
        assert chirality_faults(a, b, r.atom_pairs, r.bond_pairs) == []
    # Unmatched, the mirror images are one molecule.
    a, b = Chem.MolFromSmiles(sa), Chem.MolFromSmiles(sb)
    assert find_mcs(a, b).num_bonds >= bonds


def random_chiral_molecule(rng):
    """A small tree of carbons with halogens, oxygens and nitrogens on it,
    each carbon that can be a stereocentre given a random handedness."""
    m = Chem.RWMol()
    carbons = rng.randrange(2, 4)
    for i in range(carbons):
        m.AddAtom(Chem.Atom(6))
        if i:
            m.AddBond(i, rng.randrange(i), Chem.BondType.SINGLE)
    for _ in range(rng.randrange(3, 6)):
        k = m.AddAtom(Chem.Atom(rng.choice([7, 8, 9, 17, 35])))
        free = [i for i in range(carbons) if m.GetAtomWithIdx(i).GetDegree() < 4]
        if not free:
            m.RemoveAtom(k)
            break
        m.AddBond(k, rng.choice(free), Chem.BondType.SINGLE)
    for i in range(carbons):
        m.GetAtomWithIdx(i).SetChiralTag(rng.choice([Chem.ChiralType.CHI_TETRAHEDRAL_CW,
                                                     Chem.ChiralType.CHI_TETRAHEDRAL_CCW]))
    # Written and read again: tags on atoms that are no stereocentre go.
    return Chem.MolFromSmiles(Chem.MolToSmiles(m.GetMol()))


def brute_force_chiral_bonds(a, b):
    """The most bonds of a connected common substructure whose every centre
    keeps its handedness: each connected set of a's bonds, each embedding
    of it into b by RDKit's substructure match, each read by RDKit."""
    n = a.GetNumBonds()
    for size in range(n, 0, -1):
        for subset in itertools.combinations(range(n), size):
            atom_map = {}
            fragment = Chem.PathToSubmol(a, list(subset), atomMap=atom_map)
            if len(Chem.GetMolFrags(fragment)) > 1:
                continue
            back = {v: k for k, v in atom_map.items()}
            for match in b.GetSubstructMatches(fragment, uniquify=False, useChirality=False, maxMatches=100000):
                pairs = [(back[i], j) for i, j in enumerate(match)]
                image = dict(pairs)
                bond_pairs = [(p, b.GetBondBetweenAtoms(image[a.GetBondWithIdx(p).GetBeginAtomIdx()],
                                                        image[a.GetBondWithIdx(p).GetEndAtomIdx()]).GetIdx())
                              for p in subset]
                if not chirality_faults(a, b, pairs, bond_pairs):
                    return size
    return 0


def test_matched_chirality_matches_a_brute_force_on_small_random_molecules():
    rng = random.Random(52)
    tried = differs = 0
    while tried < 30:
        a, b = random_chiral_molecule(rng), random_chiral_molecule(rng)
        if a is None or b is None or a.GetNumBonds() > 8 or not any(
                x.GetChiralTag() != Chem.ChiralType.CHI_UNSPECIFIED for x in a.GetAtoms()):
            continue
        tried += 1
        where = (Chem.MolToSmiles(a), Chem.MolToSmiles(b))
        r = find_mcs(a, b, match_chiral_tag=True)
        assert r.num_bonds == brute_force_chiral_bonds(a, b), where
        assert chirality_faults(a, b, r.atom_pairs, r.bond_pairs) == [], where
        check_on_molecules(a, b, r, {})
        differs += r.num_bonds < find_mcs(a, b).num_bonds
    assert differs >= 5, "too few pairs where chirality changes the answer"


def test_induced_is_the_common_induced_substructure_in_atoms():
    # Cyclohexane against hexane: 6 bonds in common as bonds, but an induced
    # substructure cannot take the ring's closing bond away: 5 atoms.
    a, b = Chem.MolFromSmiles("C1CCCCC1"), Chem.MolFromSmiles("CCCCCC")
    assert find_mcs(a, b).num_bonds == 5
    r = find_mcs(a, b, induced=True, maximize="atoms")
    assert (r.num_atoms, r.num_bonds) == (5, 4)
    # Against the solver on the atom graphs, as networkx graphs.
    import networkx as nx
    ga = nx.Graph([(x.GetBeginAtomIdx(), x.GetEndAtomIdx()) for x in a.GetBonds()])
    gb = nx.Graph([(x.GetBeginAtomIdx(), x.GetEndAtomIdx()) for x in b.GetBonds()])
    assert mcis.solve(ga, gb, connected=True).size == r.num_atoms


def test_stopped_runs_keep_their_best_and_bound():
    a = Chem.MolFromSmiles("CC(C)Cc1ccc(cc1)C(C)C(=O)OCC1CCCCC1CCc1ccccc1")
    b = Chem.MolFromSmiles("CC(C)Cc1ccc(cc1)C(C)C(=O)NCC1CCCCC1CCc1ccccn1")
    r = find_mcs(a, b, timeout=1e-6)
    assert r.upper_bound >= r.num_bonds
    if not r.complete:
        assert r.upper_bound > 0
    check_on_molecules(a, b, r, {})
    full = find_mcs(a, b)
    assert full.complete and full.num_bonds >= r.num_bonds


@pytest.mark.parametrize("a, b, message", [
    (None, "C", "None"),
    ("C", 3, "not an RDKit Mol"),
])
def test_bad_molecules_are_value_errors(a, b, message):
    a = Chem.MolFromSmiles(a) if isinstance(a, str) else a
    b = Chem.MolFromSmiles(b) if isinstance(b, str) else b
    with pytest.raises(ValueError, match=message):
        find_mcs(a, b)


def test_bad_settings_are_value_errors():
    a = Chem.MolFromSmiles("CCO")
    for kwargs in (dict(atom_compare="colour"), dict(bond_compare=1), dict(maximize="charge"),
                   dict(maximize="atoms"), dict(ring_matches_ring_only="yes"), dict(match_chiral_tag="yes"),
                   dict(complete_rings_only=True, induced=True, maximize="atoms")):
        with pytest.raises(ValueError):
            find_mcs(a, a, **kwargs)


@pytest.mark.parametrize("sa, sb, atoms, bonds", [
    ("", "CCO", 0, 0),                  # no atoms
    ("[H]C([H])([H])O", "CO", 2, 1),    # explicit hydrogens are atoms, which CO lacks
    ("*CC", "CCC", 2, 1),               # a dummy atom matches only a dummy atom by element
    ("[Na+].[O-]C(=O)CC", "OC(=O)CC", 5, 4),  # a salt: the common substructure is connected
    ("[Na+].[O-]C(=O)CC", "[Na+].[Cl-]", 1, 0),
    ("C", "CC", 1, 0),                  # no bonds: one atom
])
def test_edge_molecules_have_documented_answers(sa, sb, atoms, bonds):
    a = Chem.MolFromSmiles(sa, sanitize=True) if "[H]" not in sa else Chem.MolFromSmiles(sa, sanitize=False)
    if "[H]" in sa:
        a.UpdatePropertyCache(strict=False)
    b = Chem.MolFromSmiles(sb)
    r = find_mcs(a, b)
    assert (r.num_atoms, r.num_bonds) == (atoms, bonds)


def test_similarity_matrix_is_the_pairs_sizes():
    smiles = ["c1ccccc1CCO", "c1ccccc1CCN", "CC(=O)O", "C1CC1"]
    mols = [Chem.MolFromSmiles(s) for s in smiles]
    m = similarity_matrix(mols, processes=2)
    for i, j in itertools.combinations(range(len(mols)), 2):
        assert m[i][j] == m[j][i] == find_mcs(mols[i], mols[j]).num_bonds
    assert [m[i][i] for i in range(len(mols))] == [x.GetNumBonds() for x in mols]


@pytest.mark.parametrize("where", ["this process", "processes", "dask"])
def test_many_pairs_come_back_in_order_from_any_pool(where):
    pairs = [(Chem.MolFromSmiles(a), Chem.MolFromSmiles(b)) for a, b in PAIRS]
    if where == "dask":
        distributed = pytest.importorskip("distributed")
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            results = mcis.chem.find_mcs_many(pairs, client=client, chunk_size=3, ring_matches_ring_only=True)
    else:
        results = mcis.chem.find_mcs_many(pairs, processes=1 if where == "this process" else 2, chunk_size=2,
                                          ring_matches_ring_only=True)
    assert len(results) == len(pairs)
    for (a, b), r in zip(pairs, results):
        assert r.mols == (a, b)
        assert (r.num_bonds, r.num_atoms) == (lambda ref: (ref.numBonds, ref.numAtoms))(
            rdkit_mcs(a, b, dict(ring_matches_ring_only=True)))
        check_on_molecules(a, b, r, dict(ring_matches_ring_only=True))


def test_many_pairs_refuse_bad_keywords_before_any_work():
    pairs = [(Chem.MolFromSmiles("CCO"), Chem.MolFromSmiles("CCN"))]
    with pytest.raises(TypeError):
        mcis.chem.find_mcs_many(pairs, atom_comparison="any")
    with pytest.raises(ValueError, match="atom_compare"):
        mcis.chem.find_mcs_many(pairs, atom_compare="colour")
    with pytest.raises(ValueError, match="None"):
        mcis.chem.find_mcs_many([(None, pairs[0][1])])


def test_draw_highlights_the_common_substructure(tmp_path):
    a, b = Chem.MolFromSmiles("c1ccccc1CCO"), Chem.MolFromSmiles("c1ccccc1CCN")
    r = find_mcs(a, b)
    svg = r.draw(str(tmp_path / "pair.svg"))
    assert svg.startswith("<?xml") and "</svg>" in svg
    assert (tmp_path / "pair.svg").read_text() == svg


# The mcis command on molecules: the program hands them to mcis.chem_cli on
# the interpreter beside it or on the PATH, which is this one here.
def run_cli(mcis_binary, *args, cwd=None, env=None, **kw):
    import os
    import subprocess
    import sys
    env = dict(os.environ if env is None else env)
    env["PATH"] = os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
    return subprocess.run([mcis_binary, *args], capture_output=True, text=True, cwd=cwd, env=env, timeout=120, **kw)


def reported_sizes(text):
    line = next(x for x in text.splitlines() if x.startswith("SOLUTION"))
    bonds, atoms = (int(w.split(":")[1]) for w in line.split()[1:])
    return bonds, atoms


@pytest.mark.parametrize("sa, sb, args, settings", [p + ((), {}) for p in PAIRS[:4]] + [
    ("c1ccc2ccccc2c1", "c1ccc2CCCc2c1", ("--complete-rings-only",), dict(complete_rings_only=True)),
    ("CC(C)Cc1ccccc1", "CC(C)Cc1ccccn1", ("--atom-compare=any", "--ring-matches-ring-only"),
     dict(atom_compare="any", ring_matches_ring_only=True)),
    ("N[C@H](C)C(=O)O", "N[C@@H](C)C(=O)O", ("--match-chiral-tag",), dict(match_chiral_tag=True)),
])
def test_the_command_solves_smiles_as_rdkit_does(mcis_binary, sa, sb, args, settings):
    proc = run_cli(mcis_binary, *args, sa, sb)
    assert proc.returncode == 0, proc.stderr
    ref = rdkit_mcs(Chem.MolFromSmiles(sa), Chem.MolFromSmiles(sb), settings)
    assert reported_sizes(proc.stdout) == (ref.numBonds, ref.numAtoms)
    smarts = next(x for x in proc.stdout.splitlines() if x.startswith("smarts: ")).split(" ", 1)[1]
    query = Chem.MolFromSmarts(smarts)
    assert Chem.MolFromSmiles(sa).HasSubstructMatch(query) and Chem.MolFromSmiles(sb).HasSubstructMatch(query)


def test_the_command_reads_mol_sdf_and_smiles_files_with_json(mcis_binary, tmp_path):
    import json
    sdf = tmp_path / "two.sdf"
    with Chem.SDWriter(str(sdf)) as w:
        for s in PAIRS[1]:
            w.write(Chem.MolFromSmiles(s))
    mol = tmp_path / "one.mol"
    mol.write_text(Chem.MolToMolBlock(Chem.MolFromSmiles(PAIRS[0][0])))
    smi = tmp_path / "three.smi"
    smi.write_text("# a comment\n%s first\n\n%s\n%s third\n" % (PAIRS[0][1], PAIRS[2][0], PAIRS[3][0]))
    proc = run_cli(mcis_binary, "--json", "--threads=2", str(sdf), str(smi))
    assert proc.returncode == 0, proc.stderr
    rows = [json.loads(line) for line in proc.stdout.splitlines()]
    wanted = [(a, b) for a in PAIRS[1] for b in (PAIRS[0][1], PAIRS[2][0], PAIRS[3][0])]
    assert len(rows) == len(wanted)
    assert [r["mol_b"] for r in rows[:3]] == ["first", "%s:4" % smi, "third"]
    for row, (a, b) in zip(rows, wanted):
        ref = rdkit_mcs(Chem.MolFromSmiles(a), Chem.MolFromSmiles(b), {})
        assert (row["num_bonds"], row["num_atoms"], row["complete"]) == (ref.numBonds, ref.numAtoms, True)
        assert len(row["bond_pairs"]) == row["num_bonds"] and row["upper_bound"] == row["num_bonds"]
    proc = run_cli(mcis_binary, "--json", "--induced", str(mol), PAIRS[0][1])
    row = json.loads(proc.stdout)
    assert proc.returncode == 0 and row["maximize"] == "atoms"
    r = find_mcs(Chem.MolFromSmiles(PAIRS[0][0]), Chem.MolFromSmiles(PAIRS[0][1]), induced=True, maximize="atoms")
    assert row["num_atoms"] == r.num_atoms


@pytest.mark.parametrize("args, status, message", [
    (["C1CC(", "CCO"], 1, "not a SMILES string that RDKit can read"),
    (["missing.mol", "CCO"], 1, "missing.mol: Cannot open file: No such file or directory"),
    (["CCO", "ring.lad"], 1, "give two molecules or two graphs"),
    (["--labels=vertex", "CCO", "CCC"], 64, "--labels is for graphs"),
    (["--proof=p", "CCO", "CCC"], 64, "--proof is for graphs"),
    (["--draw=x.svg", "ring.lad", "ring.lad"], 64, "--draw is for molecules"),
    (["--atom-compare=colour", "CCO", "CCC"], 64, "atom_compare must be one of"),
    (["--draw=x.svg", "CCO", "two.smi"], 64, "--draw draws one pair"),
])
def test_the_commands_molecule_errors(mcis_binary, tmp_path, args, status, message):
    (tmp_path / "ring.lad").write_text("3\n2 1 2\n2 0 2\n2 0 1\n")
    (tmp_path / "two.smi").write_text("CCO\nCCN\n")
    proc = run_cli(mcis_binary, *args, cwd=tmp_path)
    assert proc.returncode == status and message in proc.stderr, proc.stderr


def test_the_command_names_the_extra_where_rdkit_is_missing(mcis_binary, tmp_path):
    import os
    fake = tmp_path / "fake" / "rdkit"
    fake.mkdir(parents=True)
    (fake / "__init__.py").write_text("raise ImportError('no RDKit here')\n")
    # A module in the current directory is not imported in place of the package's.
    (tmp_path / "mcis.py").write_text("raise SystemExit(99)\n")
    env = dict(os.environ, PYTHONPATH=str(tmp_path / "fake"))
    proc = run_cli(mcis_binary, "CCO", "CCN", cwd=tmp_path, env=env)
    assert proc.returncode == 1 and "pip install 'mcis[chem]'" in proc.stderr, proc.stderr


def test_the_command_draws_the_pair(mcis_binary, tmp_path):
    for name in ("pair.svg", "pair.png"):
        proc = run_cli(mcis_binary, "--draw", str(tmp_path / name), "c1ccccc1CCO", "c1ccccc1CCN")
        assert proc.returncode == 0, proc.stderr
    assert (tmp_path / "pair.svg").read_text().rstrip().endswith("</svg>")
    assert (tmp_path / "pair.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


# Two large polycyclic pairs whose proof takes many seconds on one thread.
HARD_A = "C(c1cc2ccc3ccc4ccc5ccc6ccc1c7c2c3c4c5c67)CCc1cc2ccc3ccc4ccc5ccc6ccc1c7c2c3c4c5c67"
HARD_B = "CC(c1ccc2c(c1)ccc1ccc3ccc4ccc5ccc2c6c1c3c4c56)Cc1ccc2c(c1)ccc1ccc3ccc4ccc5ccc2c6c1c3c4c56"


@pytest.mark.parametrize("how, status", [("signal", 143), ("timeout", 0)])
def test_a_stopped_command_reports_its_best(mcis_binary, how, status):
    import json
    import os
    import signal
    import subprocess
    import sys
    import time
    env = dict(os.environ, PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ.get("PATH", ""))
    args = [mcis_binary, "--json", "--threads=1"] + (["-t", "1"] if how == "timeout" else []) + [HARD_A, HARD_B]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    if how == "signal":
        time.sleep(1.5)
        proc.send_signal(signal.SIGTERM)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == status, err
    row = json.loads(out)
    assert not row["complete"] and row["interrupted"] == (how == "signal") and row["timeout"] == (how == "timeout")
    assert 0 < row["num_bonds"] <= row["upper_bound"]
    from types import SimpleNamespace
    r = SimpleNamespace(atom_pairs=[tuple(p) for p in row["atom_pairs"]],
                        bond_pairs=[tuple(p) for p in row["bond_pairs"]], smarts=row["smarts"])
    check_on_molecules(Chem.MolFromSmiles(HARD_A), Chem.MolFromSmiles(HARD_B), r, {})
