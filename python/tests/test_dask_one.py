"""One pair across a LocalCluster of three worker processes: the same size
as a local solve, with many hand-backs at tiny task budgets, and when a
worker is killed while the pair is being solved."""
import os
import random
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
        assert r.complete and r.size == local.size == r.upper_bound
        for u, v in ((u, v) for u in r.mapping for v in r.mapping if u != v):
            assert g0.has_edge(u, v) == g1.has_edge(r.mapping[u], r.mapping[v])


def test_no_part_of_the_tree_is_lost_or_searched_twice(client):
    # With the size to prune against preset to the optimum, the tree is
    # fixed: the run's branches, over all hand-backs, batches taken and
    # groups given between workers, are those of one local solve.
    # Large batches leave the driver short of groups early, so that busy
    # workers give; short solves hand back many times.
    g0, g1 = nx.gnp_random_graph(28, 0.3, seed=11), nx.gnp_random_graph(28, 0.3, seed=12)
    solver = mcis.Solver(threads=2)
    optimum = solver.solve(g0, g1).size
    whole = solver.solve(g0, g1, _handoff=dict(known_size=optimum)).stats["branches"]
    for task_seconds, groups_per_task in ((1e6, 64), (0.02, 8)):
        r = mcis.dask.solve_one(g0, g1, client, threads=2, task_seconds=task_seconds, groups_per_task=groups_per_task,
                                known_size=optimum)
        assert r.complete and r.size <= optimum
        assert r.stats["branches"] == whole, r.stats
        if groups_per_task == 64:
            assert r.stats["groups_given"] > 0, r.stats


def test_tiny_budgets_hand_back_many_times(client):
    g0, g1 = nx.gnp_random_graph(16, 0.3, seed=1), nx.gnp_random_graph(16, 0.4, seed=2)
    local = mcis.solve(g0, g1, threads=1)
    r = mcis.dask.solve_one(g0, g1, client, threads=1, task_seconds=0.001, groups_per_task=4, task_steps=50,
                            timeout=120)
    assert r.complete and r.size == local.size
    assert r.stats["tasks"] > 10 and r.stats["bytes_moved"] > 0


def test_a_killed_worker_loses_only_its_batches(client):
    # A pair that keeps three one-thread workers busy for a few seconds; one
    # worker process is killed half a second in, while it holds batches.
    g0, g1 = nx.gnp_random_graph(30, 0.3, seed=3), nx.gnp_random_graph(30, 0.3, seed=4)
    local = mcis.solve(g0, g1, threads=2)
    pids = list(client.run(os.getpid).values())
    killer = threading.Timer(0.5, lambda: os.kill(pids[0], signal.SIGKILL))
    killer.start()
    r = mcis.dask.solve_one(g0, g1, client, threads=1, task_seconds=0.05, timeout=240)
    killer.join()
    assert r.stats["workers_lost"] >= 1, r.stats
    assert r.complete and r.size == local.size


def test_a_frozen_worker_stalls_nothing(client):
    # One worker process is stopped (SIGSTOP) while it holds batches; Dask
    # would drop it only after minutes. Without news from it for the
    # silence limit, its batches go to the other two, which finish.
    import time
    g0, g1 = nx.gnp_random_graph(32, 0.3, seed=3), nx.gnp_random_graph(32, 0.3, seed=4)  # seconds on 3 cores
    local = mcis.solve(g0, g1, threads=2)
    pids = list(client.run(os.getpid).values())
    freezer = threading.Timer(1.0, lambda: os.kill(pids[0], signal.SIGSTOP))
    start = time.monotonic()
    freezer.start()
    try:
        r = mcis.dask.solve_one(g0, g1, client, threads=1, task_seconds=0.5, silence_seconds=3, timeout=120)
    finally:
        freezer.join()
        os.kill(pids[0], signal.SIGCONT)
    assert r.complete and r.size == local.size, r.stats
    assert r.stats["workers_silent"] >= 1, r.stats
    assert time.monotonic() - start < 60


def test_a_time_limit_stops_the_run_with_its_best_mapping(client):
    # A pair that three one-thread workers need far longer than the limit
    # for: the run stops soon after it, with a valid mapping, and its
    # worker tasks are gone, so that the next run has every worker.
    import time
    g0, g1 = nx.gnp_random_graph(36, 0.3, seed=21), nx.gnp_random_graph(36, 0.3, seed=22)
    start = time.monotonic()
    r = mcis.dask.solve_one(g0, g1, client, threads=1, timeout=1.0)
    assert time.monotonic() - start < 6
    assert not r.complete and r.size > 0
    assert r.size <= r.upper_bound <= min(len(g0), len(g1))
    for u, v in ((u, v) for u in r.mapping for v in r.mapping if u != v):
        assert g0.has_edge(u, v) == g1.has_edge(r.mapping[u], r.mapping[v])
    assert not any(client.processing().values()), client.processing()
    small0, small1 = nx.gnp_random_graph(14, 0.3, seed=1), nx.gnp_random_graph(14, 0.3, seed=2)
    after = mcis.dask.solve_one(small0, small1, client, threads=1)
    assert after.complete and after.size == mcis.solve(small0, small1).size


def test_a_worker_task_takes_batches_gives_groups_and_searches_on(client):
    # The driver's side of the protocol, by hand: a batch (the root) is sent
    # to the worker task, two more groups are asked for while it searches,
    # and it gives them, finishes the rest and reports the batch done; the
    # given groups then complete the tree.
    g0, g1 = nx.gnp_random_graph(26, 0.3, seed=1), nx.gnp_random_graph(26, 0.3, seed=2)
    local = mcis.solve(g0, g1, threads=2)
    root = mcis.Solver(threads=1).solve(g0, g1, _handoff=dict(hand_back_after=1e-9))
    name = "mcis-test-give"
    variable = distributed.Variable(name, client=client)
    from_worker = distributed.Queue(name + "-out", client=client)
    variable.set(mcis.dask._RunWords(best=0, wanted=(2,), beat=1, stop=False))
    task = client.submit(mcis.dask._serve, g0, g1, name, 0, 1e6, None, 1, "auto", None, {}, pure=False)
    first = mcis.dask._poll(from_worker, 30)
    hello = first[0]
    assert isinstance(hello, mcis.dask._Hello) and hello.slot == 0
    me = hello.me
    distributed.Queue(name + "-in-" + me, client=client).put(mcis.dask._Batch(7, root.untried_groups))
    messages, alive, arrived = [], 0, first[1:]
    while not messages or not isinstance(messages[-1], mcis.dask._Done):
        for m in arrived + mcis.dask._poll(from_worker, 60):
            if isinstance(m, mcis.dask._Alive):  # news that the task still runs, every second
                assert (m.slot, m.me) == (0, me)
                alive += 1
            else:
                messages.append(m)
        arrived = []
    assert alive >= 1, "the task sent no news"
    variable.set(mcis.dask._RunWords(best=0, wanted=(0,), beat=2, stop=True))
    assert task.result(timeout=30) == me
    variable.delete()
    took = messages[0]
    assert isinstance(took, mcis.dask._Took) and (took.slot, took.me) == (0, me) and list(took.batches) == [7]
    given = [g for m in messages if isinstance(m, mcis.dask._Give) for g in m.groups]
    assert given, "the task gave nothing while workers were wanting"
    done = messages[-1]
    size = done.size
    assert list(done.batches) == [7] and done.complete and not done.untried and done.nodes > 0
    rest = mcis.Solver(threads=2).solve(g0, g1, _handoff=dict(resume=True, start_groups=given, known_size=size))
    assert rest.complete and max(size, rest.size, root.size) == local.size


def planted_pair(n, p, flips, seed):
    """A random graph and a relabelled copy with `flips` pairs' relations flipped."""
    rng = random.Random(seed)
    g0 = nx.gnp_random_graph(n, p, seed=seed)
    g1 = g0.copy()
    for _ in range(flips):
        u, v = rng.sample(range(n), 2)
        if g1.has_edge(u, v):
            g1.remove_edge(u, v)
        else:
            g1.add_edge(u, v)
    return g0, nx.relabel_nodes(g1, {v: (v * 7 + 3) % n for v in g1})  # 7 is prime to n


@pytest.mark.parametrize("n0, n1, p", [(66, 66, 0.5), (30, 70, 0.3)])
def test_decisions_from_the_top_lower_a_stopped_runs_bound(client, n0, n1, p):
    # With a graph beyond 64 vertices (both, or the larger of a small and a
    # large one) the driver decides goals from the top beside the cluster: a
    # stopped run's bound falls below the root's (the smaller graph's size)
    # by at least the goals refuted, where the search alone keeps (nearly)
    # the root's.
    g0, g1 = nx.gnp_random_graph(n0, p, seed=1), nx.gnp_random_graph(n1, p, seed=2)
    alone = mcis.dask.solve_one(g0, g1, client, threads=1, timeout=2.0, descent=False)
    r = mcis.dask.solve_one(g0, g1, client, threads=1, timeout=2.0)
    assert not r.complete and not alone.complete
    assert alone.stats["decisions"] == 0 and r.stats["decisions"] > 0, r.stats
    assert r.size <= r.upper_bound <= min(n0, n1) - r.stats["decisions"]
    assert r.upper_bound < alone.upper_bound
    for u, v in ((u, v) for u in r.mapping for v in r.mapping if u != v):
        assert g0.has_edge(u, v) == g1.has_edge(r.mapping[u], r.mapping[v])
    assert not any(client.processing().values()), client.processing()


@pytest.mark.parametrize("n, flips, seed", [(66, 12, 1), (66, 18, 2)])
def test_runs_with_decisions_give_the_local_answer(client, n, flips, seed):
    g0, g1 = planted_pair(n, 0.1, flips, seed)
    local = mcis.solve(g0, g1, threads=2)
    r = mcis.dask.solve_one(g0, g1, client, threads=1, timeout=120)
    assert local.complete and r.complete
    assert r.size == r.upper_bound == local.size
    assert r.stats["decisions"] > 0, r.stats
    for u, v in ((u, v) for u in r.mapping for v in r.mapping if u != v):
        assert g0.has_edge(u, v) == g1.has_edge(r.mapping[u], r.mapping[v])


def test_decisions_from_the_clusters_frontier_bound_a_planted_mapping(client):
    # A decision searches what the cluster has not: the driver's groups and
    # the batches it has sent. Two random graphs of 70 vertices that share
    # the relations of 40 hold a mapping of 40 that a stopped run's search
    # has not found; the decisions must not refute it.
    planted, rng = 40, random.Random(5)
    g0 = nx.gnp_random_graph(70, 0.5, seed=11)
    g1 = nx.gnp_random_graph(70, 0.5, seed=12)
    g1.remove_edges_from([(u, v) for u, v in g1.edges if u < planted and v < planted])
    g1.add_edges_from((u, v) for u, v in g0.edges if u < planted and v < planted)
    order = list(range(70))
    rng.shuffle(order)
    g1 = nx.relabel_nodes(g1, dict(zip(range(70), order)))
    r = mcis.dask.solve_one(g0, g1, client, threads=1, timeout=3.0)
    assert r.stats["decisions"] > 0, r.stats
    assert r.upper_bound >= planted, (r.size, r.upper_bound, r.stats)
    assert r.size >= planted or not r.complete
    for u, v in ((u, v) for u in r.mapping for v in r.mapping if u != v):
        assert g0.has_edge(u, v) == g1.has_edge(r.mapping[u], r.mapping[v])
