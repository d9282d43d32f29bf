"""One pair across a LocalCluster of three worker processes: the same size
as a local solve, with many hand-backs at tiny task budgets, and when a
worker is killed while the pair is being solved."""
import os
import signal
import threading

import networkx as nx
import pytest

import mcis

distributed = pytest.importorskip("dask.distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def pairs():
    # Random pairs whose local solve takes a moment, and one isomorphic pair.
    out = [(nx.gnp_random_graph(18, 0.3, seed=s), nx.gnp_random_graph(17, 0.3, seed=s + 100)) for s in range(3)]
    g = nx.gnp_random_graph(30, 0.2, seed=7)
    out.append((g, nx.relabel_nodes(g, {v: (v * 7) % 30 for v in g})))
    return out


def test_same_size_as_a_local_solve(client):
    for g0, g1 in pairs():
        local = mcis.solve(g0, g1, threads=1)
        r = mcis.dask.solve_one(g0, g1, client, threads=1, task_seconds=0.2)
        assert r.complete and r.size == local.size
        for u, v in ((u, v) for u in r.mapping for v in r.mapping if u != v):
            assert g0.has_edge(u, v) == g1.has_edge(r.mapping[u], r.mapping[v])


def test_tiny_budgets_hand_back_many_times(client):
    g0, g1 = nx.gnp_random_graph(16, 0.3, seed=1), nx.gnp_random_graph(16, 0.4, seed=2)
    local = mcis.solve(g0, g1, threads=1)
    r = mcis.dask.solve_one(g0, g1, client, threads=1, task_seconds=0.001, groups_per_task=4, task_steps=50,
                            timeout=120)
    assert r.complete and r.size == local.size
    assert r.stats["tasks"] > 10 and r.stats["bytes_moved"] > 0


def test_a_killed_worker_loses_only_its_task(client):
    g0, g1 = nx.gnp_random_graph(22, 0.3, seed=5), nx.gnp_random_graph(22, 0.3, seed=6)
    local = mcis.solve(g0, g1, threads=2)
    pids = list(client.run(os.getpid).values())
    killer = threading.Timer(0.5, lambda: os.kill(pids[0], signal.SIGKILL))
    killer.start()
    r = mcis.dask.solve_one(g0, g1, client, threads=1, task_seconds=0.05, timeout=240)
    killer.join()
    assert r.complete and r.size == local.size


def test_a_task_gives_groups_to_idle_workers_and_searches_on(client):
    # The driver asks for groups while the task runs (it has no time limit
    # of its own): the task puts some into the run's queue and finishes the
    # rest; searching the given groups then completes the tree.
    g0, g1 = nx.gnp_random_graph(26, 0.3, seed=1), nx.gnp_random_graph(26, 0.3, seed=2)
    local = mcis.solve(g0, g1, threads=2)
    name = "mcis-test-give"
    variable, given = distributed.Variable(name, client=client), distributed.Queue(name, client=client)
    variable.set((0, 2))
    size, mapping, untried, steps = client.submit(mcis.dask._solve_groups, g0, g1, None, 0, name, 1e6, None, 1,
                                                  "auto", None, {}, pure=False).result()
    groups = [g for some in given.get(batch=True) for g in some]
    variable.delete()
    given.close()
    assert groups, "the task gave nothing while workers were wanting"
    assert not untried and steps > 0
    rest = mcis.Solver(threads=2).solve(g0, g1, _handoff=dict(resume=True, start_groups=groups, known_size=size))
    assert rest.complete and max(size, rest.size) == local.size
