"""The Python package against networkx's ISMAGS and published sizes."""
import csv
import os
import signal
import threading
import time

import networkx as nx
import pytest

import mcis


def random_graph(n, p, seed):
    return nx.gnp_random_graph(n, p, seed=seed)


def ismags_size(g0, g1):
    """Size of a largest common induced subgraph, by networkx's ISMAGS."""
    if g0.number_of_nodes() == 0 or g1.number_of_nodes() == 0:
        return 0
    ismags = nx.algorithms.isomorphism.ISMAGS(g1, g0)
    best = next(iter(ismags.largest_common_subgraph(symmetry=False)), {})
    return len(best)


def is_common_induced(g0, g1, mapping):
    if len(set(mapping.values())) != len(mapping):
        return False
    items = list(mapping.items())
    for i, (u, x) in enumerate(items):
        if u not in g0 or x not in g1:
            return False
        for v, y in items[i + 1:]:
            if g0.has_edge(u, v) != g1.has_edge(x, y):
                return False
    return True


@pytest.mark.parametrize("seed,n0,n1,p", [
    (1, 5, 6, 0.5), (2, 7, 7, 0.3), (3, 8, 6, 0.6), (4, 9, 9, 0.4), (5, 10, 8, 0.2),
    (6, 10, 10, 0.5), (7, 6, 10, 0.7), (8, 9, 10, 0.35),
])
def test_sizes_match_ismags(seed, n0, n1, p):
    g0, g1 = random_graph(n0, p, seed), random_graph(n1, p, seed + 100)
    r = mcis.solve(g0, g1, threads=2)
    assert r.complete and r.error is None
    assert r.size == ismags_size(g0, g1) == r.upper_bound
    assert len(r.mapping) == r.size
    assert is_common_induced(g0, g1, r.mapping)


def test_string_node_names_and_edge_lists():
    g0 = nx.relabel_nodes(nx.petersen_graph(), {i: "atom%d" % i for i in range(10)})
    g1 = nx.relabel_nodes(nx.petersen_graph(), {i: ("x", i * 7) for i in range(10)})
    g1.remove_node(("x", 21))
    r = mcis.solve(g0, g1)
    assert r.size == 9
    assert all(isinstance(k, str) for k in r.mapping)
    assert all(isinstance(v, tuple) for v in r.mapping.values())
    assert is_common_induced(g0, g1, r.mapping)
    # The same pair as edge lists with vertex counts.
    e = (10, list(nx.petersen_graph().edges()))
    assert mcis.solve(e, (9, list(nx.convert_node_labels_to_integers(g1).edges()))).size == 9


def test_connected_and_self_loops():
    g0 = nx.path_graph(4)
    g0.add_edge(4, 5)
    g1 = nx.path_graph(7)  # holds P4 and a separate edge: 0-1-2-3 and 5-6
    assert mcis.solve(g0, g1).size == 6
    assert mcis.solve(g0, g1, connected=True).size == 4
    # A vertex with a self-loop pairs only with one that has one.
    a = nx.Graph([(0, 0)])
    b = nx.Graph([(0, 1)])
    assert mcis.solve(a, b).size == 0
    b.add_edge(1, 1)
    assert mcis.solve(a, b).mapping == {0: 1}


def test_files_in_both_formats(tmp_path):
    lad = tmp_path / "g.lad"
    lad.write_text("3\n1 1\n2 0 2\n1 1\n")
    binary = tmp_path / "g.bin"
    binary.write_bytes(bytes([3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0]))
    assert mcis.solve(str(lad), lad).size == 3
    assert mcis.solve(binary, binary, format="binary").size == 3


def test_errors_raise_value_error(tmp_path):
    with pytest.raises(ValueError, match="at most 65534"):
        mcis.solve((70000, []), (3, []))
    with pytest.raises(ValueError, match="vertex ids run from 0 to 2"):
        mcis.solve((3, [(0, 5)]), (3, []))
    bad = tmp_path / "bad.lad"
    bad.write_text("3\n1 x\n")
    with pytest.raises(ValueError, match="bad.lad: line 2: 'x' where neighbour 1 of vertex 0 belongs"):
        mcis.solve(str(bad), str(bad))
    with pytest.raises(ValueError, match="missing.lad: Cannot open file: No such file or directory"):
        mcis.solve(str(tmp_path / "missing.lad"), str(bad))
    with pytest.raises(FileNotFoundError):
        mcis.solve(str(tmp_path / "missing.lad"), str(bad))
    mixed = nx.DiGraph()
    mixed.add_edge(0, 1, label=1)
    mixed.add_edge(1, 0, label=2)
    with pytest.raises(ValueError, match="stored as the arcs 0->1 .label 1. and 1->0 .label 2."):
        mcis.solve(mixed, nx.path_graph(2), labels="edge", directed=False)
    with pytest.raises(ValueError):
        mcis.solve(nx.path_graph(3), nx.path_graph(3), device="tpu")
    # An empty graph is a valid input whose answer is empty.
    r = mcis.solve(nx.Graph(), nx.path_graph(3))
    assert r.size == 0 and r.complete and r.mapping == {}


def test_timeout_reports_the_best_so_far(hard_pair):
    g0, g1 = hard_pair
    r = mcis.solve(g0, g1, timeout=0.3)
    assert not r.complete
    assert r.size > 0 and is_common_induced(g0, g1, r.mapping)
    # The bound of what was left unsearched: at most the smaller graph.
    assert r.size <= r.upper_bound <= 50


@pytest.mark.parametrize("timeout", [-1, 0.001, 0.02])
def test_stopped_runs_bound_the_optimum(timeout):
    # A 9-cycle against the Petersen graph: ISMAGS knows the optimum.
    g0, g1 = nx.cycle_graph(9), nx.petersen_graph()
    optimum = ismags_size(g0, g1)
    r = mcis.solve(g0, g1, timeout=timeout, threads=2)
    assert r.size >= 1 and is_common_induced(g0, g1, r.mapping)
    assert r.size <= optimum <= r.upper_bound
    assert not r.complete or r.size == optimum == r.upper_bound


def test_solve_releases_the_gil(hard_pair):
    g0, g1 = hard_pair
    ticks = []
    result = {}
    t = threading.Thread(target=lambda: result.update(r=mcis.solve(g0, g1, timeout=0.5, threads=2)))
    t.start()
    while t.is_alive():
        ticks.append(time.monotonic())
        time.sleep(0.01)
    t.join()
    assert len(ticks) > 20, "the main thread did not run while the search did"
    assert not result["r"].complete


@pytest.mark.skipif(threading.current_thread() is not threading.main_thread(), reason="signals go to the main thread")
def test_ctrl_c_cancels_promptly(hard_pair):
    g0, g1 = hard_pair
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    # Python's own Ctrl-C, also where the tests run in the background and
    # were started ignoring it.
    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt) as stopped:
            mcis.solve(g0, g1)
    finally:
        signal.signal(signal.SIGINT, before)
    assert time.monotonic() - start < 2.0
    timer.join()
    # The interrupt carries the best mapping found by then.
    r = stopped.value.result
    assert not r.complete and r.interrupted and r.size > 0 and is_common_induced(g0, g1, r.mapping)


def test_cancel_from_another_thread_keeps_the_best(hard_pair):
    g0, g1 = hard_pair
    solver = mcis.Solver(threads=2)
    timer = threading.Timer(0.3, solver.cancel)
    timer.start()
    r = solver.solve(g0, g1)
    timer.join()
    assert not r.complete and r.interrupted and r.size > 0 and is_common_induced(g0, g1, r.mapping)
    limited = solver.solve(g0, g1, timeout=0.2)
    assert not limited.complete and not limited.interrupted, "a time limit is no interrupt"
    solver.cancel()  # nothing in progress: no effect
    assert solver.solve(nx.path_graph(3), nx.path_graph(3)).complete


def test_one_cancel_stops_every_solve_in_progress(hard_pair):
    # Two solves at once on one Solver each keep their own cancel: the
    # second does not take the first's, and one cancel() stops both.
    g0, g1 = hard_pair
    solver = mcis.Solver(threads=2)
    results = {}
    calls = [threading.Thread(target=lambda k=k: results.update({k: solver.solve(g0, g1, timeout=30)}), daemon=True)
             for k in range(2)]
    for t in calls:
        t.start()
    time.sleep(0.5)
    solver.cancel()
    for t in calls:
        t.join(timeout=10)
    assert not any(t.is_alive() for t in calls), "a solve outlived the cancel"
    assert all(r.interrupted and r.size > 0 for r in results.values())


@pytest.mark.parametrize("stop", ["limit", "cancel"])
def test_a_certificate_run_on_many_threads_stops_promptly(tmp_path, hard_pair, stop):
    # The thread that hands parts to the others waits for them near the
    # root, and after the stop they take none: it once waited for ever. The
    # stop comes after the model (tens of MB) is written, in the search.
    g0, g1 = hard_pair
    solver = mcis.Solver(threads=3)
    prefix = str(tmp_path / "stopped")
    results = {}
    call = threading.Thread(target=lambda: results.update(r=solver.solve(
        g0, g1, proof=prefix, timeout=2 if stop == "limit" else None)), daemon=True)
    start = time.monotonic()
    call.start()
    if stop == "cancel":
        time.sleep(2)
        solver.cancel()
    call.join(timeout=20)
    assert not call.is_alive(), "the certificate run outlived its stop"
    assert time.monotonic() - start < 10
    r = results["r"]
    assert not r.complete and r.size > 0 and is_common_induced(g0, g1, r.mapping) and not r.certificate
    assert os.path.exists(prefix + ".pbp.unfinished") and not any(".part" in f for f in os.listdir(tmp_path))


def test_networkx_matchers_become_labels():
    from networkx.algorithms.isomorphism import categorical_edge_match, categorical_node_match
    a, b = nx.path_graph(4), nx.path_graph(4)
    for v in a:
        a.nodes[v]["element"] = "C" if v < 2 else "O"
        b.nodes[v]["element"] = "C"
    nm = categorical_node_match("element", "C")
    assert mcis.solve(a, b, node_match=nm).size == 2
    # A default stands for the missing attribute, as it does for networkx.
    del b.nodes[3]["element"]
    assert mcis.solve(a, b, node_match=categorical_node_match("element", "O")).size == 3
    a.edges[0, 1]["order"] = 2
    em = categorical_edge_match(["order"], [1])
    assert mcis.solve(a, b, edge_match=em).size == 3
    assert mcis.solve(a, b, node_match=nm, edge_match=em).size == 1
    with pytest.raises(ValueError, match="categorical_node_match"):
        mcis.solve(a, b, node_match=lambda x, y: True)


def test_solve_many_keeps_order_and_survives_a_bad_pair(tmp_path):
    pairs = [(nx.path_graph(k), nx.cycle_graph(k + 2)) for k in range(2, 8)]
    pairs.insert(3, (str(tmp_path / "missing.lad"), nx.path_graph(3)))
    pairs.insert(5, ((70000, []), nx.path_graph(3)))
    results = list(mcis.solve_many(pairs, threads=2))
    assert len(results) == len(pairs)
    assert results[3].error and "Cannot open file" in results[3].error and results[3].size == -1
    assert results[5].error and "at most 65534" in results[5].error
    good = [r for i, r in enumerate(results) if i not in (3, 5)]
    # path P_k inside cycle C_{k+2}: the whole path.
    assert [r.size for r in good] == list(range(2, 8))
    assert all(r.ok and r.complete for r in good)


def test_solve_many_progress_bar(capsys):
    pairs = [(nx.path_graph(3), nx.path_graph(4))] * 5
    assert [r.size for r in mcis.solve_many(pairs, progress=True)] == [3] * 5
    assert "5/5" in capsys.readouterr().err


def test_published_arg_sizes(shared_bench):
    d = os.path.join(shared_bench, "arg_mcs", "known")
    rows = [r for r in csv.DictReader(open(os.path.join(d, "index.csv")))
            if float(r["best_published_runtime_s"] or "inf") < 0.2][:12]
    assert rows
    pairs = [(os.path.join(d, r["file_A"]), os.path.join(d, r["file_B"])) for r in rows]
    for r, res in zip(rows, mcis.solve_many(pairs, format="binary")):
        assert res.complete and res.size == int(r["mcis_undirected_unlabelled"]), r["pair"]


def test_labels_and_directions():
    # Two triangles whose atoms differ at one vertex.
    a = nx.Graph()
    a.add_nodes_from([("C1", {"label": "C"}), ("C2", {"label": "C"}), ("O1", {"label": "O"})])
    a.add_edges_from([("C1", "C2", {"label": 1}), ("C2", "O1", {"label": 2}), ("O1", "C1", {"label": 2})])
    b = nx.Graph()
    b.add_nodes_from([(0, {"label": "C"}), (1, {"label": "N"}), (2, {"label": "C"})])
    b.add_edges_from([(0, 1, {"label": 2}), (1, 2, {"label": 2}), (2, 0, {"label": 1})])
    assert mcis.solve(a, b).size == 3
    r = mcis.solve(a, b, labels="vertex")
    assert r.size == 2 and set(r.mapping) == {"C1", "C2"}
    assert mcis.solve(a, b, labels="edge").size == 3
    assert mcis.solve(a, b, labels="both").size == 2
    # Directed: a 2-cycle is not a single arc.
    # Two DiGraphs are directed unless said otherwise; a DiGraph with a Graph
    # needs directed= to say which.
    d0, d1 = nx.DiGraph([(0, 1), (1, 0)]), nx.DiGraph([(0, 1)])
    assert mcis.solve(d0, d1).size == 1
    assert mcis.solve(d0, d1, directed=False).size == 2
    assert mcis.solve(d0, d1, directed=True).size == 1
    with pytest.raises(ValueError, match="one graph is directed and the other is not"):
        mcis.solve(d0, nx.path_graph(2))
    assert mcis.solve(d0, nx.path_graph(2), directed=False).size == 2
    with pytest.raises(ValueError):
        mcis.solve(a, b, labels="colour")
    with pytest.raises(ValueError):
        mcis.solve(a, b, labels="edge", label_mod=0)


def test_labelled_files(tmp_path):
    v = tmp_path / "g.vlad"
    v.write_text("3\n5 1 1\n5 2 0 2\n6 1 1\n")
    d = tmp_path / "g.dimacs"
    d.write_text("c path\np edge 3 2\ne 1 2\ne 2 3\nn 1 5\nn 2 5\nn 3 6\n")
    assert mcis.solve(str(v), str(d), labels="vertex").size == 3
    w = tmp_path / "h.vlad"
    w.write_text("3\n6 1 1\n5 2 0 2\n6 1 1\n")
    assert mcis.solve(str(v), str(w), labels="vertex").size == 2
    with pytest.raises(ValueError, match="self-loop, which the DIMACS format does not allow"):
        bad = tmp_path / "loop.dimacs"
        bad.write_text("p edge 2 1\ne 1 1\n")
        mcis.solve(str(bad), str(d))


def test_graphs_beyond_64_vertices():
    # A path inside a longer cycle, a grid against its relabelled copy, and
    # a tree of 300 nodes against itself: sizes the construction fixes.
    assert mcis.solve(nx.path_graph(100), nx.cycle_graph(130), threads=2).size == 100
    grid = nx.grid_2d_graph(9, 10)
    shuffled = nx.relabel_nodes(grid, {v: i for i, v in enumerate(sorted(grid, key=lambda v: hash(v) % 97))})
    r = mcis.solve(grid, shuffled, threads=2)
    assert r.size == 90 and r.complete
    for u, v in grid.edges:
        assert shuffled.has_edge(r.mapping[u], r.mapping[v])
    tree = nx.random_labeled_tree(300, seed=3) if hasattr(nx, "random_labeled_tree") else nx.random_tree(300, seed=3)
    assert mcis.solve(tree, tree, threads=2).size == 300


@pytest.mark.parametrize("labels", ["vertex", "edge"])
def test_a_missing_label_is_a_value_of_its_own(labels):
    # One labelled element against unlabelled ones: a missing label must not
    # equal the first label value the graphs use.
    a, b = nx.path_graph(3), nx.path_graph(3)
    if labels == "vertex":
        a.nodes[0]["label"] = "C"
        assert mcis.solve(a, b, labels="vertex").size == 2
        for v in a:
            a.nodes[v]["label"] = "C"
        assert mcis.solve(a, b, labels="vertex").size == 0
        for v in b:
            b.nodes[v]["label"] = "C"
        assert mcis.solve(a, b, labels="vertex").size == 3
    else:
        a.edges[0, 1]["label"] = "single"
        # Only the edge 1-2 of a matches an edge of b: two vertices.
        assert mcis.solve(a, b, labels="edge").size == 2
        a.edges[1, 2]["label"] = "single"
        assert mcis.solve(a, b, labels="edge").size == 2  # no edge at all in common, two non-adjacent vertices


def test_the_package_as_users_expect_it():
    import math
    import subprocess
    import sys
    # mcis.dask without importing it, a version, keywords in help, a short repr.
    assert mcis.dask.solve_bag and mcis.__version__
    assert all(k in mcis.solve.__doc__ for k in ("labels", "directed", "node_label", "edge_label"))
    r = mcis.solve(nx.cycle_graph(5), nx.path_graph(5), threads=1)
    assert repr(r).startswith("Result(size=4, upper_bound=4, complete=True") and "stats" not in repr(r)
    assert sorted(r.subgraph(nx.cycle_graph(5), side=0).nodes) == sorted(r.mapping)
    # timeout: 0 and infinity mean no limit, NaN is refused; the thread cap.
    assert mcis.solve(nx.path_graph(4), nx.path_graph(4), timeout=0).complete
    assert mcis.solve(nx.path_graph(4), nx.path_graph(4), timeout=math.inf).size == 4
    with pytest.raises(ValueError):
        mcis.solve(nx.path_graph(4), nx.path_graph(4), timeout=math.nan)
    with pytest.raises(ValueError, match="from 1 to 4096"):
        mcis.solve(nx.path_graph(4), nx.path_graph(4), threads=100000)
    # solve_many names the pair that failed.
    results = list(mcis.solve_many([(nx.path_graph(2), nx.path_graph(2)), ((70000, []), (1, []))], threads=1))
    assert results[1].error.startswith("pair 1: ")
    # pip installs the program too.
    import shutil
    program = shutil.which("mcis") or os.path.join(os.path.dirname(sys.executable), "mcis")
    if os.path.exists(program):
        out = subprocess.run([program, "--version"], capture_output=True, text=True)
        assert out.returncode == 0 and out.stdout.startswith("mcis ")


def test_threads_that_cannot_start_raise_instead_of_hanging():
    # Under an address-space limit the 100 workers cannot all start: the
    # constructor joins the ones that did and raises.
    import subprocess
    import sys
    code = ("import resource, mcis\n"
            "resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))\n"
            "try:\n    mcis.Solver(threads=100)\n    print('started')\n"
            "except RuntimeError as e:\n    print('raised', e)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith(("raised", "started")), out.stdout


def test_bad_arguments_are_plain_errors():
    p = nx.path_graph(3)
    for kwargs, kind in (({"connected": "yes"}, TypeError), ({"labels": "colour"}, ValueError),
                         ({"node_label": 3}, TypeError), ({"format": "xml"}, ValueError),
                         ({"timeout": "soon"}, ValueError), ({"threads": 2.5}, ValueError)):
        with pytest.raises(kind) as e:
            mcis.solve(p, p, **kwargs)
        assert "(self" not in str(e.value) and "incompatible function arguments" not in str(e.value)


def test_each_side_of_the_pair_gives_its_own_subgraph():
    # Petersen against C9: the common subgraph is a path of 5 vertices and 4
    # edges; looking g0's node names up in g1 once gave 3 edges.
    g0, g1 = nx.petersen_graph(), nx.cycle_graph(9)
    r = mcis.solve(g0, g1, threads=1)
    s0, s1 = r.subgraphs()
    assert nx.is_isomorphic(s0, s1) and s0.number_of_nodes() == r.size
    assert nx.is_isomorphic(r.subgraph(g1), s1) and sorted(r.subgraph(g1).nodes) == sorted(r.mapping.values())
    assert sorted(r.subgraph(g0).nodes) == sorted(r.mapping)
    assert nx.is_isomorphic(r.subgraph(nx.cycle_graph(9), side=1), s1)
    for g, side, message in [(nx.cycle_graph(9), None, "not one of the solved pair"),
                             (g1, 0, "pair's second graph"),
                             (nx.path_graph(2), 1, "lacks mapped node"),
                             (g0, 2, "side must be 0")]:
        with pytest.raises(ValueError, match=message):
            r.subgraph(g, side=side)
    import pickle
    assert pickle.loads(pickle.dumps(r)).mapping == r.mapping  # the graphs' references stay behind
    # Graphs read from files are not at hand as networkx graphs.
    ring = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
    from_files = mcis.solve(os.path.join(ring, "ring_a.lad"), os.path.join(ring, "ring_b.lad"), threads=1)
    with pytest.raises(ValueError, match="not at hand"):
        from_files.subgraphs()


def test_the_statistics_are_the_same_fields_everywhere(mcis_binary):
    # One list of fields makes Python's stats, the JSON's and --stats: they
    # once differed (Python lacked transfer_seconds).
    ring = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
    a, b = os.path.join(ring, "ring_a.lad"), os.path.join(ring, "ring_b.lad")
    import json
    import subprocess
    out = subprocess.run([mcis_binary, "--json", "--stats", "-l", a, b], capture_output=True, text=True)
    from_json = json.loads(out.stdout)["stats"]
    from_python = mcis.solve(a, b, threads=1).stats
    assert list(from_python) == list(from_json) and "transfer_seconds" in from_python
    assert out.stderr.count("stats: ") == 2 and "bytes counted before the search" in out.stderr
