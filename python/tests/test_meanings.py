"""Arguments mean what they say: matchers, label attributes and values,
unlabelled nodes, numbers and ids at their limits, suffixes, the namespace,
and the way a script ends on Ctrl-C."""
import os
import signal
import subprocess
import sys
import time

import networkx as nx
import pytest
from networkx.algorithms import isomorphism as iso

import mcis


def ismags_size(g0, g1, node_match=None):
    ismags = iso.ISMAGS(g1, g0, node_match=node_match)
    return len(next(iter(ismags.largest_common_subgraph(symmetry=False)), {}))


@pytest.mark.parametrize("kind,matcher,words", [
    ("node_match", iso.numerical_node_match("w", 1.0, rtol=1e-3), "tolerance"),
    ("edge_match", iso.numerical_edge_match("w", 1.0), "tolerance"),
    ("node_match", iso.generic_node_match("w", 1.0, lambda x, y: abs(x - y) < 1), "operator"),
    ("node_match", lambda x, y: True, "categorical_node_match"),
])
def test_matchers_the_solver_cannot_honour_are_refused(kind, matcher, words):
    a, b = nx.path_graph(2), nx.path_graph(2)
    nx.set_node_attributes(a, 1.0, "w")
    nx.set_node_attributes(b, 1.0000001, "w")
    with pytest.raises(ValueError, match=words):
        mcis.solve(a, b, **{kind: matcher})


def test_a_label_attribute_named_is_compared():
    a, b = nx.path_graph(3), nx.path_graph(3)
    nx.set_node_attributes(a, {0: "C", 1: "C", 2: "O"}, "element")
    nx.set_node_attributes(b, "C", "element")
    expected = ismags_size(a, b, iso.categorical_node_match("element", None))
    assert expected == 2
    assert mcis.solve(a, b, node_label="element").size == expected
    nx.set_edge_attributes(a, {(0, 1): 2, (1, 2): 1}, "order")
    nx.set_edge_attributes(b, 1, "order")
    assert mcis.solve(a, b, edge_label="order").size == 2
    with pytest.raises(ValueError, match="node_label= names vertex labels"):
        mcis.solve(a, b, labels="edge", node_label="element")
    with pytest.raises(ValueError, match="not both"):
        mcis.solve(a, b, node_label="element", node_match=iso.categorical_node_match("element", None))


def test_unhashable_label_values_name_their_node():
    a, b = nx.path_graph(3), nx.path_graph(3)
    a.nodes[1]["label"] = ["C", 4]
    with pytest.raises(ValueError, match=r"node 1: the label attribute label holds \['C', 4\]"):
        mcis.solve(a, b, labels="vertex")
    a.edges[0, 1]["bond"] = {"order": 2}
    with pytest.raises(ValueError, match=r"edge \(0, 1\)"):
        mcis.solve(a, b, edge_label="bond")
    # Labels that are not compared are never questioned.
    assert mcis.solve(a, b).size == 3


def test_unlabelled_nodes_match_each_other_and_no_labelled_one():
    p = nx.petersen_graph()
    assert mcis.solve(p, p, labels="vertex").size == 10
    q = p.copy()
    q.nodes[0]["label"] = "x"
    # No partner carries "x": Petersen less a vertex is common.
    assert mcis.solve(q, p, labels="vertex").size == 9


def test_numbers_and_ids_at_their_limits():
    p = nx.path_graph(4)
    assert mcis.solve(p, p, timeout=10 ** 400).complete, "an int past the floats' range is no limit"
    with pytest.raises(mcis.InputError, match=r"edge \(0, 1180591620717411303424\): vertex ids run from 0 to 2"):
        mcis.solve((3, [(0, 2 ** 70)]), (3, []))
    with pytest.raises(mcis.InputError, match="vertex ids run from 0"):
        mcis.solve((3, [(-1, 2)]), (3, []))


def test_parallel_edges_with_different_labels_are_refused():
    m = nx.MultiGraph()
    m.add_edge(0, 1, label=1)
    m.add_edge(0, 1, label=2)
    m.add_edge(1, 2, label=1)
    with pytest.raises(mcis.InputError, match="parallel edges carry the labels 1 and 2"):
        mcis.solve(m, nx.path_graph(3), labels="edge")
    assert mcis.solve(m, nx.path_graph(3)).size == 3, "without edge labels parallel edges are one edge"
    same = nx.MultiGraph([(0, 1), (0, 1), (1, 2)])
    nx.set_edge_attributes(same, 1, "label")
    labelled_path = nx.path_graph(3)
    nx.set_edge_attributes(labelled_path, 1, "label")
    assert mcis.solve(same, labelled_path, labels="edge").size == 3, "parallel edges of one label are one edge"


def test_the_suffix_table_is_the_command_lines(tmp_path, mcis_binary):
    clq = tmp_path / "triangle.clq"
    clq.write_text("p edge 3 3\ne 1 2\ne 2 3\ne 1 3\n")
    assert mcis.solve(str(clq), nx.complete_graph(3)).size == 3
    out = subprocess.run([mcis_binary, "--json", str(clq), str(clq)], capture_output=True, text=True)
    assert out.returncode == 0 and '"size": 3' in out.stdout


def test_the_namespace_holds_the_public_names():
    public = {name for name in dir(mcis) if not name.startswith("_")}
    assert public == {name for name in mcis.__all__ if not name.startswith("_")} | {"dask"}
    assert not {"os", "math", "Any", "Dict", "dataclass"} & public
    info = mcis.build_info()
    assert info["version"] == mcis.__version__
    assert isinstance(info["symmetry"], bool) and isinstance(info["cuda"], bool)


SCRIPT = """
import os, signal, threading, networkx as nx, mcis
g0, g1 = nx.gnp_random_graph(50, 0.3, seed=12), nx.gnp_random_graph(50, 0.3, seed=13)
threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
%s
"""


@pytest.mark.parametrize("body,ends", [
    ("mcis.solve(g0, g1, threads=2)", -signal.SIGINT),
    ("try:\n    mcis.solve(g0, g1, threads=2)\nexcept mcis.Interrupted as e:\n"
     "    print('caught', e.result.size > 0, e.result.interrupted)", 0),
])
def test_ctrl_c_ends_a_script_as_python_does(body, ends):
    # The script starts with Ctrl-C's default action even where the tests run
    # in the background (which starts them ignoring it, and Python then
    # raises no KeyboardInterrupt).
    out = subprocess.run([sys.executable, "-c", SCRIPT % body], capture_output=True, text=True, timeout=60,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    assert out.returncode == ends, out.stderr
    if ends == 0:
        assert out.stdout.strip() == "caught True True"
    else:
        assert "mcis.Interrupted" in out.stderr or "Interrupted" in out.stderr, "the traceback is still shown"


def test_trailing_binary_data_is_a_warning(tmp_path):
    import struct
    f = tmp_path / "one_vertex_and_more"
    f.write_bytes(struct.pack("<5H", 1, 0, 0, 7, 8))
    with pytest.warns(UserWarning, match="2 words after the last vertex's list ignored"):
        assert mcis.solve(str(f), str(f)).size == 1


def test_the_default_thread_count_follows_the_affinity_mask():
    import os
    import shutil
    if not shutil.which("taskset"):
        pytest.skip("no taskset")
    cpu = min(os.sched_getaffinity(0))
    code = "import mcis, networkx as nx; print(mcis.solve(nx.path_graph(3), nx.path_graph(3)).threads, " \
           "mcis.Solver().threads)"
    out = subprocess.run(["taskset", "-c", str(cpu), sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["1", "1"]


def test_many_solves_keep_memory_flat():
    # Each solve runs on a thread of its own; the symmetry pass's per-thread
    # work space must go with it (about 4.6 KB a solve was kept before).
    solver = mcis.Solver(threads=2)
    g0, g1 = nx.cycle_graph(8), nx.path_graph(8)

    def resident_mb():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * 4096 / 2 ** 20

    for _ in range(300):
        solver.solve(g0, g1)
    before = resident_mb()
    for _ in range(4000):
        solver.solve(g0, g1)
    assert resident_mb() - before < 6


def test_a_long_solve_reports_its_status(hard_pair, capsys):
    g0, g1 = hard_pair
    seen = []
    r = mcis.solve(g0, g1, threads=2, timeout=1.2, progress=seen.append, progress_every=0.2)
    assert len(seen) >= 3 and all(isinstance(s, mcis.Status) for s in seen)
    assert all(s.size <= r.size and s.size <= s.upper_bound <= 50 for s in seen)
    assert [s.seconds for s in seen] == sorted(s.seconds for s in seen) and seen[-1].nodes > 0
    mcis.solve(g0, g1, threads=2, timeout=0.5, progress=True, progress_every=0.2)
    assert "upper bound" in capsys.readouterr().err

    def refuse(status):
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        mcis.solve(g0, g1, threads=2, timeout=30, progress=refuse, progress_every=0.2)

    # The caller's own ValueError goes up as it was raised, not as the
    # library's InputError about the input.
    mine = ValueError("mine")

    def refuse_by_value(status):
        raise mine

    with pytest.raises(ValueError) as caught:
        mcis.solve(g0, g1, threads=2, timeout=30, progress=refuse_by_value, progress_every=0.2)
    assert caught.value is mine and not isinstance(caught.value, mcis.InputError)
    with pytest.raises(TypeError):
        mcis.solve(g0, g1, progress="yes")


@pytest.mark.parametrize("threads", [1, 3])
def test_a_certificate_run_reports_its_status(tmp_path, hard_pair, threads):
    # The logged search is a loop of its own; it once said nothing however
    # long it ran.
    g0, g1 = hard_pair
    seen = []
    prefix = str(tmp_path / "status")
    r = mcis.solve(g0, g1, threads=threads, timeout=1.5, proof=prefix, progress=seen.append, progress_every=0.2)
    assert len(seen) >= 2 and not r.certificate and os.path.exists(prefix + ".pbp.unfinished")
    assert all(s.size <= r.size and s.size <= s.upper_bound <= 50 and r.size <= s.upper_bound for s in seen)
    assert [s.nodes for s in seen] == sorted(s.nodes for s in seen) and seen[-1].nodes > 0

    def refuse(status):
        raise RuntimeError("enough")

    start = time.monotonic()
    with pytest.raises(RuntimeError, match="enough"):
        mcis.solve(g0, g1, threads=threads, timeout=60, proof=prefix, progress=refuse, progress_every=0.2)
    assert time.monotonic() - start < 20
