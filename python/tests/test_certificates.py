"""Certificates of optimality against the independent VeriPB checker: the
checker accepts the proof of every complete run, the sizes agree with
networkx, and a model that allows a larger mapping, or a proof missing a
step, is refused."""
import itertools
import json
import os
import re
import shutil
import sys
import subprocess

import networkx as nx
import pytest
from networkx.algorithms import isomorphism as iso

import mcis
from lad_files import write_lad

VERIPB = shutil.which("veripb")
pytestmark = pytest.mark.skipif(VERIPB is None, reason="the VeriPB checker is not installed "
                                "(sh scripts/install_veripb.sh installs it, as .ci/run does)")


def check(prefix, model=None, proof=None):
    """The checker's verdict: True when it accepts the proof as a proof of optimality."""
    out = subprocess.run([VERIPB, "--requireUnsat", model or prefix + ".opb", proof or prefix + ".pbp"],
                         capture_output=True, text=True, timeout=300)
    return out.returncode == 0


def ismags_size(g0, g1, node_match=None, edge_match=None):
    if not len(g0) or not len(g1):
        return 0
    ismags = iso.ISMAGS(g1, g0, node_match=node_match, edge_match=edge_match)
    return len(next(iter(ismags.largest_common_subgraph(symmetry=False)), {}))


def labelled(g, seed, kinds=2, edges=True):
    import random
    rnd = random.Random(seed)
    g = g.copy()
    for v in g:
        g.nodes[v]["label"] = rnd.randrange(kinds)
    if edges:
        for e in g.edges:
            g.edges[e]["label"] = rnd.randrange(kinds)
    return g


def cases():
    rnd_pairs = [(nx.gnp_random_graph(8, 0.3 + 0.1 * s, seed=s), nx.gnp_random_graph(7, 0.5, seed=s + 50))
                 for s in range(4)]
    out = [("random %d" % k, a, b, {}) for k, (a, b) in enumerate(rnd_pairs)]
    out += [
        ("no common edge", nx.complete_graph(5), nx.empty_graph(6), {}),
        ("isomorphic", nx.petersen_graph(), nx.relabel_nodes(nx.petersen_graph(), {v: (3 * v) % 10 for v in range(10)}),
         {}),
        ("an empty graph", nx.empty_graph(0), nx.path_graph(4), {}),
        ("one vertex each", nx.empty_graph(1), nx.empty_graph(1), {}),
        ("vertex labels", labelled(nx.cycle_graph(7), 1, edges=False), labelled(nx.path_graph(7), 2, edges=False),
         {"labels": "vertex"}),
        ("edge labels", labelled(nx.cycle_graph(7), 3), labelled(nx.wheel_graph(7), 4), {"labels": "edge"}),
        ("both labels", labelled(nx.gnp_random_graph(7, 0.5, seed=9), 5), labelled(nx.gnp_random_graph(7, 0.5, seed=10), 6),
         {"labels": "both"}),
        ("directed", nx.gnp_random_graph(7, 0.4, seed=11, directed=True), nx.gnp_random_graph(7, 0.4, seed=12, directed=True),
         {}),
        ("loops", nx.Graph([(0, 0), (0, 1), (1, 2), (2, 2)]), nx.Graph([(0, 1), (1, 1), (1, 2)]), {}),
    ]
    return out


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("name,g0,g1,rules", cases(), ids=[c[0] for c in cases()])
def test_certificates_are_accepted(tmp_path, name, g0, g1, rules, threads):
    # One thread writes the proof as it goes; several log parts of the tree
    # and splice them into one proof.
    prefix = str(tmp_path / "cert")
    r = mcis.solve(g0, g1, proof=prefix, threads=threads, **rules)
    assert r.complete and r.valid
    assert check(prefix), open(prefix + ".pbp").read()[:2000]
    assert not [f for f in os.listdir(tmp_path) if ".part" in f or ".main" in f], "the parts were left behind"
    # The size against an independent answer: ISMAGS where it applies, the
    # search without a certificate (every measure on) for directed pairs.
    if g0.is_directed():
        assert r.size == mcis.solve(g0, g1, **rules).size
    else:
        labels = rules.get("labels")
        nm = iso.categorical_node_match("label", None) if labels in ("vertex", "both") else None
        em = iso.categorical_edge_match("label", None) if labels in ("edge", "both") else None
        loops = any(g.has_edge(v, v) for g in (g0, g1) for v in g)
        if loops:
            assert r.size == mcis.solve(g0, g1, **rules).size
        else:
            assert r.size == ismags_size(g0, g1, nm, em), name


def largest_in_model(opb):
    """The largest mapping the model allows, by brute force over its variables
    (small models only)."""
    lines = [l for l in opb.splitlines() if l and not l.startswith("*")]
    variables = lines[0].replace("min:", "").replace(";", "").split()[1::2]
    constraints = []
    for l in lines[1:]:
        terms, degree = l.replace(";", "").split(">=")
        t = terms.split()
        constraints.append(([(int(t[i]), t[i + 1]) for i in range(0, len(t), 2)], int(degree)))
    best = 0
    for k in range(len(variables), 0, -1):
        for chosen in itertools.combinations(variables, k):
            on = set(chosen)
            if all(sum(c for c, x in terms if x in on) >= d for terms, d in constraints):
                return k
    return best


def test_a_model_that_allows_more_is_refused(tmp_path):
    # A path against a triangle: 2 pairs at most. Each induced-condition
    # constraint in turn is made trivially true (ids stay as they are); the
    # ones whose loss admits 3 pairs must make the checker refuse the proof.
    prefix = str(tmp_path / "p3k3")
    r = mcis.solve(nx.path_graph(3), nx.complete_graph(3), proof=prefix)
    assert r.size == 2 and check(prefix)
    model = open(prefix + ".opb").read().splitlines()
    refused = 0
    for i, line in enumerate(model):
        if line.count(" x") != 2 or not line.endswith(">= -1 ;"):
            continue  # not an induced-condition constraint
        mutated = model[:i] + [line.replace(">= -1 ;", ">= -2 ;")] + model[i + 1:]
        if largest_in_model("\n".join(mutated)) <= 2:
            continue
        path = str(tmp_path / "mutated.opb")
        with open(path, "w") as f:
            f.write("\n".join(mutated) + "\n")
        assert not check(prefix, model=path), "accepted with %r relaxed" % line
        refused += 1
    assert refused > 0


@pytest.mark.parametrize("threads", [1, 3])
def test_a_proof_missing_a_step_is_refused(tmp_path, threads):
    prefix = str(tmp_path / "gap")
    g0, g1 = nx.gnp_random_graph(8, 0.4, seed=3), nx.gnp_random_graph(8, 0.5, seed=4)
    mcis.solve(g0, g1, proof=prefix, threads=threads)
    assert check(prefix)
    lines = open(prefix + ".pbp").read().splitlines()
    steps = [i for i, l in enumerate(lines) if l.split()[0] in ("rup", "pol", "o", "c")]
    assert len(steps) > 20
    for i in steps[:: max(1, len(steps) // 12)] + [steps[-1]]:
        path = str(tmp_path / "dropped.pbp")
        with open(path, "w") as f:
            f.write("\n".join(lines[:i] + lines[i + 1:]) + "\n")
        assert not check(prefix, proof=path), "accepted without line %d: %s" % (i, lines[i])


def test_certificates_from_the_command_line(tmp_path, mcis_binary):
    ring = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
    prefix = str(tmp_path / "ring")
    out = subprocess.run([mcis_binary, "--proof=" + prefix, "-l", os.path.join(ring, "ring_a.lad"),
                          os.path.join(ring, "ring_b.lad")], capture_output=True, text=True)
    assert out.returncode == 0 and "SOLUTION size:7" in out.stdout
    assert "whose steps the proof does not log" in out.stderr
    assert check(prefix)
    parts = subprocess.run([mcis_binary, "--threads=4", "--proof=" + prefix, "-l", os.path.join(ring, "ring_a.lad"),
                            os.path.join(ring, "ring_b.lad")], capture_output=True, text=True)
    assert parts.returncode == 0 and "SOLUTION size:7" in parts.stdout
    assert check(prefix)
    as_json = subprocess.run([mcis_binary, "--json", "--proof=" + prefix, "-l", os.path.join(ring, "ring_a.lad"),
                              os.path.join(ring, "ring_b.lad")], capture_output=True, text=True)
    d = json.loads(as_json.stdout)
    assert d["proof"] == prefix and d["certificate"] is True and d["size"] == 7
    assert check(prefix)
    # What a certificate does not cover is refused, not left out of it.
    refused = subprocess.run([mcis_binary, "-c", "--proof=" + prefix, "-l", os.path.join(ring, "ring_a.lad"),
                              os.path.join(ring, "ring_b.lad")], capture_output=True, text=True)
    assert refused.returncode == 1 and "connected" in refused.stderr
    unwritable = subprocess.run([mcis_binary, "--proof=/nonexistent/dir/p", "-l", os.path.join(ring, "ring_a.lad"),
                                 os.path.join(ring, "ring_b.lad")], capture_output=True, text=True)
    assert unwritable.returncode == 1 and "/nonexistent/dir/p.opb: cannot write the model" in unwritable.stderr


@pytest.mark.parametrize("threads", [1, 3])
def test_a_stopped_run_writes_no_conclusion(tmp_path, threads):
    # Stopped at once (a negative limit), so that the proof stays small: its
    # steps are sound, but it proves no optimum. The model, of a few MB, is
    # written whole all the same.
    g0, g1 = nx.gnp_random_graph(30, 0.3, seed=12), nx.gnp_random_graph(30, 0.3, seed=13)
    prefix = str(tmp_path / "stopped")
    r = mcis.solve(g0, g1, proof=prefix, timeout=-1, threads=threads)
    assert not r.complete and r.size > 0 and not r.certificate
    assert not os.path.exists(prefix + ".pbp"), "an unfinished proof passes for a certificate"
    assert os.path.getsize(prefix + ".pbp.unfinished") < 2 ** 20
    os.rename(prefix + ".pbp.unfinished", prefix + ".pbp")
    assert not check(prefix), "a stopped search proves no optimum"


def test_a_run_stopped_in_a_large_model_leaves_no_certificate(tmp_path, hard_pair):
    # The model of two G(50, 0.3) takes tens of MB: a run stopped at once
    # writes none, and removes an earlier run's files of that prefix.
    prefix = str(tmp_path / "stopped")
    for suffix in (".opb", ".pbp"):
        with open(prefix + suffix, "w") as f:
            f.write("an earlier run's file\n")
    r = mcis.solve(*hard_pair, proof=prefix, timeout=-1)
    assert not r.complete and r.size > 0 and not r.certificate
    assert not os.path.exists(prefix + ".opb") and not os.path.exists(prefix + ".pbp")


@pytest.mark.parametrize("threads", [1, 3])
def test_a_proof_that_fills_the_disk_ends_its_search_and_leaves_nothing(tmp_path, hard_pair, mcis_binary, threads):
    # A file-size limit stands for a full disk: a write beyond it fails
    # (SIGXFSZ ignored, as a full disk sends none). The search of this pair
    # takes hours; it must end once its proof cannot be written.
    import resource
    import signal
    import time
    files = [write_lad(tmp_path / ("g%d.lad" % k), g) for k, g in enumerate(hard_pair)]
    prefix = str(tmp_path / "full")

    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (60 << 20, 60 << 20))

    start = time.monotonic()
    out = subprocess.run([mcis_binary, "-l", "--threads=%d" % threads, "--proof=" + prefix] + files,
                         capture_output=True, text=True, preexec_fn=small_files, timeout=120)
    assert time.monotonic() - start < 30, "the search went on after its proof was lost"
    # The message names the proof, not a part file of one thread.
    assert out.returncode == 1 and prefix + ".pbp.unfinished: cannot write the proof" in out.stderr, out.stderr
    assert not [f for f in os.listdir(tmp_path) if f.startswith("full")], "a lost proof left files behind"


def test_many_pairs_are_refused_one_certificate(tmp_path):
    # Every pair would overwrite the same two files (the command line's
    # --batch refuses --proof too).
    pairs = [(nx.path_graph(3), nx.path_graph(4)), (nx.cycle_graph(4), nx.path_graph(4))]
    with pytest.raises(ValueError, match="one pair, not of many"):
        list(mcis.solve_many(pairs, proof=str(tmp_path / "many")))
    pytest.importorskip("dask.distributed")
    from dask.distributed import Client
    with Client(n_workers=1, threads_per_worker=1, processes=False, dashboard_address=None) as client:
        with pytest.raises(ValueError, match="one pair, not of many"):
            mcis.dask.solve_bag(pairs, client, proof=str(tmp_path / "many"))
    assert not os.listdir(tmp_path)


def test_a_stopped_run_on_many_threads_copies_no_parts(tmp_path):
    # Its parts prove no optimum, and copying them into the proof once took
    # 44 s past a limit of 30 (10 GB). The proof of a stopped run is the best
    # mapping alone; the part files go.
    g0, g1 = nx.gnp_random_graph(34, 0.3, seed=12), nx.gnp_random_graph(34, 0.3, seed=13)
    prefix = str(tmp_path / "stopped")
    r = mcis.solve(g0, g1, proof=prefix, timeout=1, threads=3)
    assert not r.complete and not r.certificate
    assert os.path.getsize(prefix + ".pbp.unfinished") < 2 ** 16
    assert sorted(os.listdir(tmp_path)) == ["stopped.opb", "stopped.pbp.unfinished"]
    os.rename(prefix + ".pbp.unfinished", prefix + ".pbp")
    assert not check(prefix)


@pytest.mark.parametrize("stop", ["limit", "SIGTERM", "SIGKILL"])
def test_a_stopped_or_killed_command_leaves_no_certificate(tmp_path, hard_pair, mcis_binary, stop):
    # An earlier run's certificate of the prefix is gone too: it would pass
    # for this run's.
    import signal
    import time
    files = [write_lad(tmp_path / ("g%d.lad" % k), g) for k, g in enumerate(hard_pair)]
    prefix = str(tmp_path / "run")
    with open(prefix + ".pbp", "w") as f:
        f.write("an earlier run's proof\n")
    args = [mcis_binary, "-l", "--json", "--threads=2", "--proof=" + prefix] + (["-t", "1"] if stop == "limit" else [])
    proc = subprocess.Popen(args + files, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if stop != "limit":
        time.sleep(1.5)
        proc.send_signal(getattr(signal, stop))
    out, err = proc.communicate(timeout=60)
    assert not os.path.exists(prefix + ".pbp"), "a stopped run left a file that passes for a certificate"
    if stop != "SIGKILL":
        d = json.loads(out)
        assert d["certificate"] is False and not d["complete"], out
        assert "prove no optimum" in err
        assert os.path.exists(prefix + ".pbp.unfinished")


@pytest.mark.parametrize("name, g0, g1, args, rules", [
    ("plain", nx.gnp_random_graph(9, 0.4, seed=1), nx.gnp_random_graph(8, 0.5, seed=2), ["-l"], {}),
    ("vertex labels", labelled(nx.cycle_graph(8), 1, edges=False), labelled(nx.path_graph(8), 2, edges=False),
     ["--format=vlad", "--labels=vertex"], {"labels": "vertex"}),
    ("directed", nx.gnp_random_graph(7, 0.4, seed=11, directed=True), nx.gnp_random_graph(7, 0.4, seed=12, directed=True),
     ["-l", "--directed"], {"directed": True}),
])
def test_the_certificate_command_proves_the_optimum_of_the_users_files(tmp_path, mcis_binary, name, g0, g1, args,
                                                                      rules):
    import mcis.certificates
    vlad = "--format=vlad" in args
    fmt = "vlad" if vlad else "lad"
    a = write_lad(tmp_path / "a.txt", g0, vlad)
    b = write_lad(tmp_path / "b.txt", g1, vlad)
    prefix = str(tmp_path / "run")
    out = subprocess.run([mcis_binary, "--json", "--threads=2", "--proof=" + prefix] + args + [a, b],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    if rules.get("directed"):
        expected = json.loads(out.stdout)["size"]  # ISMAGS has no directed common subgraph
    else:
        match = (lambda x, y: x["label"] == y["label"]) if vlad else None
        expected = ismags_size(g0, g1, node_match=match)
    assert json.loads(out.stdout)["size"] == expected
    cmd = [sys.executable, "-m", "mcis.certificates", prefix, a, b, "--format=" + fmt] + \
        [x for x in args if x.startswith("--labels") or x == "--directed"]
    run = subprocess.run(cmd, capture_output=True, text=True)
    assert run.returncode == 0 and ": proved: %d is the size" % expected in run.stdout, run.stdout + run.stderr
    # The same files under other rules, or other graphs, are not what the
    # model says.
    other = mcis.certificates.check(prefix, b, a, format=fmt, **rules)
    assert not other.proved and "is not the model of" in other.reason
    if vlad:  # the labels' rule left out: a model that allows more
        unlabelled = mcis.certificates.check(prefix, a, b, format=fmt)
        assert not unlabelled.proved and "is not the model of" in unlabelled.reason


def test_the_certificate_command_refuses_what_proves_no_optimum(tmp_path, mcis_binary):
    import mcis.certificates
    ring = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
    a, b = os.path.join(ring, "ring_a.lad"), os.path.join(ring, "ring_b.lad")
    prefix = str(tmp_path / "ring")
    subprocess.run([mcis_binary, "--proof=" + prefix, "-l", a, b], check=True, capture_output=True)
    assert mcis.certificates.check(prefix, a, b, format="lad") == mcis.certificates.Verdict(True, 7)
    lines = open(prefix + ".pbp").read().splitlines(keepends=True)
    last_rup = max(i for i, line in enumerate(lines) if line.startswith("rup "))

    def forged(name, text):
        shutil.copy(prefix + ".opb", str(tmp_path / (name + ".opb")))
        with open(str(tmp_path / (name + ".pbp")), "w") as f:
            f.write(text)
        return str(tmp_path / name)

    # The final step assumed: VeriPB itself accepts this (status 0, with a
    # warning only), the command does not.
    assumed = forged("assumed", "".join(lines[:last_rup] + ["a >= 1 ;\n"] + lines[last_rup + 1:]))
    assert subprocess.run([VERIPB, "--requireUnsat", assumed + ".opb", assumed + ".pbp"],
                          capture_output=True).returncode == 0
    cut = forged("cut", "".join(lines[:last_rup]))
    # A proof of assumptions alone against the real model, which VeriPB
    # accepts too.
    constraints = int(next(line for line in lines if line.startswith("f ")).split()[1])
    only = forged("only", "pseudo-Boolean proof version 1.1\nf %d\na >= 1 ;\nc %d\n" % (constraints,
                                                                                            constraints + 1))
    assert subprocess.run([VERIPB, "--requireUnsat", only + ".opb", only + ".pbp"], capture_output=True).returncode == 0
    for p, reason in [(assumed, "assumes what it does not prove"), (only, "assumes what it does not prove"),
                      (cut, "the checker refuses the proof")]:
        v = mcis.certificates.check(p, a, b, format="lad")
        assert not v.proved and reason in v.reason, (p, v)
    # The model with one induced-condition constraint relaxed, beside the
    # real proof: not the model of these files.
    model = open(prefix + ".opb").read().splitlines(keepends=True)
    induced = next(i for i, line in enumerate(model) if line.count(" x") == 2 and line.endswith(">= -1 ;\n"))
    relaxed = forged("relaxed", "".join(lines))
    with open(relaxed + ".opb", "w") as f:
        f.write("".join(model[:induced] + [model[induced].replace(">= -1 ;", ">= -2 ;")] + model[induced + 1:]))
    v = mcis.certificates.check(relaxed, a, b, format="lad")
    assert not v.proved and "is not the model of" in v.reason, v
    # A stopped run's proof is no certificate.
    os.rename(prefix + ".pbp", prefix + ".pbp.unfinished")
    v = mcis.certificates.check(prefix, a, b, format="lad")
    assert not v.proved and "stopped before its proof concluded" in v.reason
    run = subprocess.run([sys.executable, "-m", "mcis.certificates", prefix, a, b, "-l"], capture_output=True, text=True)
    assert run.returncode == 1 and ": refused: " in run.stdout


def parts_listed(prefix):
    """The parts proved alone, as PREFIX.parts lists them."""
    return [line.split()[1] for line in open(prefix + ".parts").read().splitlines() if line.startswith("part ")]


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("name, g0, g1, args, rules", [
    ("plain", nx.gnp_random_graph(13, 0.3, seed=1), nx.gnp_random_graph(12, 0.4, seed=2), ["-l"], {}),
    ("vertex labels", labelled(nx.gnp_random_graph(12, 0.4, seed=9), 5, edges=False),
     labelled(nx.gnp_random_graph(12, 0.4, seed=10), 6, edges=False), ["--format=vlad", "--labels=vertex"],
     {"labels": "vertex"}),
    ("directed", nx.gnp_random_graph(10, 0.3, seed=11, directed=True),
     nx.gnp_random_graph(10, 0.3, seed=12, directed=True), ["-l", "--directed"], {"directed": True}),
])
def test_proofs_in_parts_are_checked_part_by_part(tmp_path, mcis_binary, name, g0, g1, args, rules, threads):
    # Every part alone (a least size of 0), then only the larger ones, the
    # others kept in the proof that holds them; on one thread the first
    # levels still make parts.
    import mcis.certificates
    vlad = "--format=vlad" in args
    a = write_lad(tmp_path / "a.txt", g0, vlad)
    b = write_lad(tmp_path / "b.txt", g1, vlad)
    prefix = str(tmp_path / "run")
    if rules.get("directed"):  # ISMAGS has no directed common subgraph
        expected = mcis.solve(g0, g1, **rules).size
    else:
        expected = ismags_size(g0, g1, node_match=(lambda x, y: x["label"] == y["label"]) if vlad else None)
    every = None
    for least in (0, "median"):
        if least == "median":
            sizes = sorted(os.path.getsize("%s.part-%s.pbp" % (prefix, k)) for k in every)
            least = sizes[len(sizes) // 2]
        out = subprocess.run([mcis_binary, "--json", "--threads=%d" % threads, "--proof=" + prefix,
                              "--proof-parts=%d" % least] + args + [a, b], capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        d = json.loads(out.stdout)
        assert d["certificate"] is True and d["size"] == expected
        listed = parts_listed(prefix)
        if every is None:
            every = listed
            assert len(listed) >= 10, listed
        elif name == "plain":  # parts of many sizes (the others' may all be alike)
            assert 1 <= len(listed) < len(every), (least, listed)
        assert sorted(f for f in os.listdir(tmp_path) if ".part-" in f) == sorted("run.part-%s.pbp" % k
                                                                                for k in listed)
        assert not [f for f in os.listdir(tmp_path) if ".unfinished" in f or ".main" in f], "scratch files were left"
        # The top alone is no proof: it rests on the parts' clauses.
        assert not listed or not check(prefix)
        v = mcis.certificates.check(prefix, a, b, format="vlad" if vlad else "lad", jobs=2, **rules)
        assert v == mcis.certificates.Verdict(True, expected), v


def small_proof_in_parts(tmp_path, mcis_binary):
    """A small pair's proof with every part proved alone: its prefix and files."""
    g0, g1 = nx.gnp_random_graph(13, 0.3, seed=1), nx.gnp_random_graph(12, 0.4, seed=2)
    a, b = write_lad(tmp_path / "a.lad", g0), write_lad(tmp_path / "b.lad", g1)
    prefix = str(tmp_path / "run")
    subprocess.run([mcis_binary, "--threads=3", "--proof=" + prefix, "--proof-parts=0", a, b], check=True,
                   capture_output=True)
    return prefix, a, b


def test_forged_parts_are_refused_by_name(tmp_path, mcis_binary):
    import mcis.certificates
    prefix, a, b = small_proof_in_parts(tmp_path, mcis_binary)
    assert mcis.certificates.check(prefix, a, b).proved
    listing = open(prefix + ".parts").read()
    lines = listing.splitlines(keepends=True)
    first, second = parts_listed(prefix)[:2]
    part = "%s.part-%s.pbp" % (prefix, first)
    proof = open(part).read()
    steps = proof.splitlines(keepends=True)
    last_rup = max(i for i, line in enumerate(steps) if line.startswith("rup "))
    header = steps[:2]
    forgeries = [
        ("a step of a part dropped", part, "".join(steps[:last_rup] + steps[last_rup + 1:]), "part %s: the checker" % first),
        ("a part that assumes its conclusion", part, "".join(header + ["a >= 1 ;\n", "c %d\n" % (10 ** 6)]),
         "assumes what it does not prove"),
        ("a part left out of the list", prefix + ".parts",
         "".join(l for l in lines if not l.startswith("part %s " % first)), "the checker refuses"),
        ("a part inside itself", prefix + ".parts",
         listing.replace("part %s in top" % first, "part %s in %s" % (first, second)).replace(
             "part %s in top" % second, "part %s in %s" % (second, first)), "lies in itself"),
        ("a part inside one not listed", prefix + ".parts",
         listing.replace("part %s in top" % first, "part %s in 99999" % first), "which is not listed"),
        ("a best size that the proof does not show", prefix + ".parts",
         "".join(lines[:-1]) + "best 1%s" % lines[-1][5:], "says the best size is"),
        ("the list of a run that did not end", prefix + ".parts", "".join(lines[:-1]), "is unfinished"),
        ("a part's goal weaker than its cuts", prefix + ".parts",
         re.sub(r"^part %s in top best \d+ " % first, "part %s in top best 0 " % first, listing, flags=re.M),
         "part %s: " % first),
        ("a literal of no variable", prefix + ".parts",
         re.sub(r"^(part %s in top best \d+) " % first, r"\1 1 x999_999 ", listing, flags=re.M),
         "no literal of the model"),
        ("a part's file missing", part, None, "is missing"),
    ]
    for what, path, text, reason in forgeries:
        kept = open(path).read()
        if text is None:
            os.remove(path)
        else:
            with open(path, "w") as f:
                f.write(text)
        v = mcis.certificates.check(prefix, a, b, jobs=2)
        assert not v.proved and reason in v.reason, (what, v)
        with open(path, "w") as f:
            f.write(kept)
    assert mcis.certificates.check(prefix, a, b).proved
    # A later run of the prefix in one proof leaves no list that would
    # pass its parts for its own.
    subprocess.run([mcis_binary, "--threads=3", "--proof=" + prefix, a, b], check=True, capture_output=True)
    assert not os.path.exists(prefix + ".parts") and not [f for f in os.listdir(tmp_path) if ".part-" in f]
    assert check(prefix)


def test_a_refused_part_ends_the_checks_still_running(tmp_path, mcis_binary):
    # A checker that refuses the largest part at once and takes a minute
    # over every other: the verdict names the refused part without waiting
    # for the checks that run beside it, which end with it.
    import time
    import mcis.certificates
    prefix, a, b = small_proof_in_parts(tmp_path, mcis_binary)
    parts = parts_listed(prefix)
    largest = max(parts, key=lambda k: os.path.getsize("%s.part-%s.pbp" % (prefix, k)))
    slow = tmp_path / "slow-veripb"
    pids = tmp_path / "pids"
    slow.write_text('#!/bin/sh\ncase "$3" in *.part-%s.pbp) echo "Verification failed."; exit 1;; esac\n'
                    'echo $$ >> %s\nexec sleep 60\n' % (largest, pids))
    slow.chmod(0o755)
    start = time.monotonic()
    v = mcis.certificates.check(prefix, a, b, jobs=3, veripb=str(slow))
    assert not v.proved and v.reason.startswith("part %s: the checker refuses" % largest), v
    assert time.monotonic() - start < 20, "the verdict waited for the checks beside the refused one"
    assert pids.exists(), "no check ran beside the refused one"
    for pid in map(int, pids.read_text().split()):
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)  # ended, and reaped


def test_proof_parts_options(tmp_path, mcis_binary):
    a = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "ring_a.lad")
    for args, message in [(["--proof-parts"], "give --proof too"),
                          (["--proof=" + str(tmp_path / "p"), "--proof-parts=4X"], "takes a number of bytes"),
                          (["--proof=" + str(tmp_path / "p"), "--proof-parts=-1"], "takes a number of bytes"),
                          (["--proof=" + str(tmp_path / "p"), "--proof-disk=1G"], "give --proof-parts too")]:
        out = subprocess.run([mcis_binary, "-l"] + args + [a, a], capture_output=True, text=True)
        assert out.returncode == 64 and message in out.stderr, out.stderr
    with pytest.raises(ValueError, match="give proof= too"):
        mcis.solve(nx.path_graph(3), nx.path_graph(3), proof_parts=True)
    with pytest.raises(ValueError, match="give proof_parts too"):
        mcis.solve(nx.path_graph(3), nx.path_graph(3), proof=str(tmp_path / "p"), proof_disk=1 << 30)
    with pytest.raises(ValueError, match="proof_parts must be"):
        mcis.solve(nx.path_graph(3), nx.path_graph(3), proof=str(tmp_path / "p"), proof_parts=-1)
    r = mcis.solve(nx.cycle_graph(9), nx.path_graph(9), proof=str(tmp_path / "p"), proof_parts=True, threads=2)
    assert r.certificate and r.size == 8 and os.path.exists(str(tmp_path / "p.parts"))


def test_a_dask_cluster_checks_the_parts(tmp_path, mcis_binary):
    import mcis.certificates
    pytest.importorskip("dask.distributed")
    from dask.distributed import Client
    g0, g1 = nx.gnp_random_graph(12, 0.3, seed=5), nx.gnp_random_graph(12, 0.4, seed=6)
    a, b = write_lad(tmp_path / "a.lad", g0), write_lad(tmp_path / "b.lad", g1)
    prefix = str(tmp_path / "run")
    subprocess.run([mcis_binary, "--threads=2", "--proof=" + prefix, "--proof-parts=0", a, b], check=True,
                   capture_output=True)
    k = parts_listed(prefix)[-1]
    with Client(n_workers=2, threads_per_worker=2, processes=False, dashboard_address=None) as client:
        assert mcis.certificates.check(prefix, a, b, client=client) == \
            mcis.certificates.Verdict(True, ismags_size(g0, g1))
        path = "%s.part-%s.pbp" % (prefix, k)
        steps = open(path).read().splitlines(keepends=True)
        with open(path, "w") as f:  # the part's own clause left out
            f.write("".join(steps[:-4] + steps[-2:]))
        v = mcis.certificates.check(prefix, a, b, client=client)
        assert not v.proved and v.reason.startswith("part %s: " % k), v


def test_a_check_that_follows_the_run_removes_each_part_it_accepts(tmp_path, mcis_binary, hard_pair):
    # Started before the run, as a user does to keep a large proof off the
    # disk: each part is checked as it is written, and removed once accepted.
    import threading
    import mcis.certificates
    g0, g1 = nx.gnp_random_graph(13, 0.3, seed=1), nx.gnp_random_graph(12, 0.4, seed=2)
    a, b = write_lad(tmp_path / "a.lad", g0), write_lad(tmp_path / "b.lad", g1)
    prefix = str(tmp_path / "run")
    verdicts = []

    def follow(p, files):
        verdicts.append(mcis.certificates.check(p, *files, follow=True, remove=True, jobs=2, idle=60))

    checker = threading.Thread(target=follow, args=(prefix, (a, b)))
    checker.start()
    # A bound of one byte: each part waits until the check has removed the others.
    subprocess.run([mcis_binary, "--threads=3", "--proof=" + prefix, "--proof-parts=0", "--proof-disk=1", a, b],
                   check=True, capture_output=True, timeout=120)
    checker.join(timeout=120)
    assert verdicts == [mcis.certificates.Verdict(True, ismags_size(g0, g1))]
    assert not [f for f in os.listdir(tmp_path) if ".part-" in f], "accepted parts were kept"
    assert parts_listed(prefix), "the run wrote no parts"
    # A run stopped by its limit removes its parts and list: the check that
    # follows it refuses at once.
    files = [write_lad(tmp_path / ("g%d.lad" % k), g) for k, g in enumerate(hard_pair)]
    stopped = str(tmp_path / "stopped")
    checker = threading.Thread(target=follow, args=(stopped, files))
    checker.start()
    subprocess.run([mcis_binary, "--threads=3", "-t", "1", "--proof=" + stopped, "--proof-parts=0"] + files,
                   capture_output=True)
    checker.join(timeout=120)
    assert not verdicts[1].proved and "stopped before its proof concluded" in verdicts[1].reason, verdicts[1]


@pytest.mark.parametrize("least", [0, 200000])
def test_parts_on_many_threads_hand_parts_over_from_parts(tmp_path, mcis_binary, least):
    # Sixteen threads on a pair of a few hundred parts: near the end, busy
    # threads hand nodes of their parts to idle ones (parts in parts, kept in
    # the file that holds them or proved alone); the check follows every one.
    import mcis.certificates
    g0, g1 = nx.gnp_random_graph(18, 0.3, seed=33), nx.gnp_random_graph(18, 0.35, seed=34)
    a, b = write_lad(tmp_path / "a.lad", g0), write_lad(tmp_path / "b.lad", g1)
    prefix = str(tmp_path / "run")
    out = subprocess.run([mcis_binary, "--json", "--threads=16", "--proof=" + prefix, "--proof-parts=%d" % least, a, b],
                         check=True, capture_output=True, text=True, timeout=120)
    size = json.loads(out.stdout)["size"]
    # The checker's verdict is the independent answer here (ISMAGS takes
    # minutes on this pair); the search with every measure agrees too.
    assert size == mcis.solve(g0, g1).size
    assert mcis.certificates.check(prefix, a, b, jobs=4) == mcis.certificates.Verdict(True, size)


@pytest.mark.parametrize("threads, parts", [(1, False), (3, False), (3, True)])
def test_a_proof_follows_the_count_filter_and_is_smaller(tmp_path, mcis_binary, threads, parts):
    # The proof branches first on a vertex that the neighbour-count filter
    # would drop (each of its pairs' children fails its bound): each such
    # pair is one logged cut, and the tree below the node, without the
    # vertex, is smaller. Proved with and without the filter, by the
    # checker, to the same size; the filter's proofs search fewer nodes.
    import mcis.certificates
    nodes = {True: 0, False: 0}
    for seed in (0, 2, 5):
        g0, g1 = nx.gnp_random_graph(14, 0.3, seed=seed), nx.gnp_random_graph(13, 0.5, seed=seed + 100)
        a, b = write_lad(tmp_path / "a.lad", g0), write_lad(tmp_path / "b.lad", g1)
        sizes = set()
        for filtered in (True, False):
            prefix = str(tmp_path / ("run-%d-%d" % (seed, filtered)))
            args = [mcis_binary, "--json", "--stats", "--threads=%d" % threads, "--proof=" + prefix]
            args += ["--proof-parts=0"] if parts else []
            args += [] if filtered else ["--without=count-filter"]
            out = subprocess.run(args + [a, b], check=True, capture_output=True, text=True, timeout=120)
            d = json.loads(out.stdout)
            assert d["certificate"] is True
            assert ("neighbour-count" in out.stderr) is False, out.stderr
            assert mcis.certificates.check(prefix, a, b, jobs=2) == mcis.certificates.Verdict(True, d["size"])
            sizes.add(d["size"])
            nodes[filtered] += d["stats"]["host_nodes"]
        assert len(sizes) == 1, (seed, sizes)
    assert nodes[True] < 0.95 * nodes[False], nodes
