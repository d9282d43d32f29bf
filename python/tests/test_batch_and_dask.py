"""Batch mode of the program, and the Dask path on a local cluster."""
import json
import subprocess

import networkx as nx
import pytest

import mcis
import mcis.dask
from lad_files import write_lad

def test_batch_mode_json_lines(tmp_path, mcis_binary):
    graphs = [nx.path_graph(4), nx.cycle_graph(5), nx.complete_graph(4), nx.star_graph(4)]
    files = [write_lad(tmp_path / ("g%d.lad" % i), g) for i, g in enumerate(graphs)]
    bad = tmp_path / "bad.lad"
    bad.write_text("2\n1 7\n0\n")
    lines = [(files[0], files[1]), (files[2], str(tmp_path / "missing.lad")), (files[2], files[3]),
             (str(bad), files[0]), (files[3], files[3])]
    listing = tmp_path / "pairs.txt"
    listing.write_text("".join("%s %s\n" % p for p in lines) + "\n")
    proc = subprocess.run([mcis_binary, "-l", "--batch", str(listing), "--threads=2"], capture_output=True, text=True)
    assert proc.returncode == 1, "a failed pair makes the status 1"
    out = [json.loads(line) for line in proc.stdout.splitlines()]
    assert len(out) == len(lines)
    assert [(o["file_a"], o["file_b"]) for o in out] == lines
    assert [o["status"] for o in out] == ["ok", "error", "ok", "error", "ok"]
    assert "Cannot open file" in out[1]["error"] and "missing.lad" in out[1]["error"]
    assert "vertex 0 lists neighbour 7" in out[3]["error"]
    expected = [mcis.solve(graphs[0], graphs[1]).size, None, mcis.solve(graphs[2], graphs[3]).size, None, 5]
    for o, size in zip(out, expected):
        if size is not None:
            assert o["size"] == size and o["complete"] and o["valid"]

    listing.write_text("%s %s\n%s %s\n" % (files[0], files[1], files[2], files[3]))
    ok = subprocess.run([mcis_binary, "-l", "--batch", str(listing)], capture_output=True, text=True)
    assert ok.returncode == 0
    assert len(ok.stdout.splitlines()) == 2


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("dask.distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def test_dask_gives_the_same_sizes_in_order(client):
    pairs = [(nx.gnp_random_graph(9, 0.4, seed=s), nx.gnp_random_graph(10, 0.4, seed=s + 50)) for s in range(14)]
    pairs.insert(6, ((70000, []), (3, [])))
    local = list(mcis.solve_many(pairs, threads=1))
    remote = mcis.dask.solve_bag(pairs, client, threads=1, chunk_size=4)
    assert [r.size for r in remote] == [r.size for r in local]
    assert remote[6].error and "at most 65534" in remote[6].error
    # The failing pair is named by its index in the list, not in its chunk.
    assert remote[6].error.startswith("pair 6: ") and remote[6].error == local[6].error
    via_solve_many = list(mcis.solve_many(pairs, client=client, chunk_size=3, threads=1))
    assert [r.mapping for r in via_solve_many if r.ok] and [r.size for r in via_solve_many] == [r.size for r in local]


def test_dask_retries_a_chunk_whose_worker_is_lost(client, tmp_path):
    # The first attempt of the chunk kills its worker process; the retry runs
    # on a fresh worker and the chunk's results still arrive.
    marker = tmp_path / "killed"
    pairs = [(nx.path_graph(3), nx.path_graph(4)), (nx.cycle_graph(5), nx.cycle_graph(5))]

    def fragile(chunk):
        import os
        if not marker.exists():
            marker.write_text("x")
            os._exit(1)
        return [r.size for r in mcis.solve_many(chunk, threads=1)]

    future = client.submit(fragile, pairs, retries=3, pure=False)
    assert future.result(timeout=120) == [3, 5]


def test_a_frozen_worker_holds_up_no_chunk_of_a_bag(client):
    # One worker process is stopped (SIGSTOP) for 30 s as the bag starts:
    # Dask would wait for it (its heartbeats time out only after minutes).
    # The chunks it holds get a second copy on the other worker once the
    # rest are done, and the bag ends long before the freeze does.
    import os
    import signal
    import threading
    import time
    pairs = [(nx.gnp_random_graph(12, 0.4, seed=s), nx.gnp_random_graph(12, 0.4, seed=s + 50)) for s in range(8)]
    local = [r.size for r in mcis.solve_many(pairs, threads=1)]
    pids = list(client.run(os.getpid).values())
    thaw = threading.Timer(30, lambda: os.kill(pids[0], signal.SIGCONT))
    os.kill(pids[0], signal.SIGSTOP)
    thaw.start()
    start = time.monotonic()
    try:
        remote = mcis.dask.solve_bag(pairs, client, threads=1, chunk_size=1)
        took = time.monotonic() - start
    finally:
        thaw.cancel()
        os.kill(pids[0], signal.SIGCONT)
    assert took < 20, "the bag waited for its frozen worker (%.1f s)" % took
    assert [r.size for r in remote] == local


def test_batch_interrupted_lists_the_pairs_not_run(tmp_path, mcis_binary, hard_pair):
    import signal
    import time
    hard = [write_lad(tmp_path / ("h%d.lad" % i), g) for i, g in enumerate(hard_pair)]
    listing = tmp_path / "pairs.txt"
    listing.write_text("".join("%s %s\n" % (hard[0], hard[1]) for _ in range(4)))
    proc = subprocess.Popen([mcis_binary, "-l", "--batch", str(listing)], stdout=subprocess.PIPE, text=True)
    time.sleep(0.5)
    proc.send_signal(signal.SIGINT)
    out, _ = proc.communicate(timeout=30)
    assert proc.returncode == 130
    objects = [json.loads(line) for line in out.splitlines()]
    assert len(objects) == 4
    first = objects[0]
    assert first["status"] == "interrupted" and first["complete"] is False and first["size"] > 0
    assert first["interrupted"] is True and first["timeout"] is False
    assert [o["status"] for o in objects[1:]] == ["not run"] * 3


def test_dask_tasks_use_the_workers_thread_count(client):
    # Each worker of the fixture's cluster has its own nthreads; a task that
    # is given no thread count takes that many, not every core.
    futures = client.submit(lambda: __import__("mcis.dask").dask._worker_threads(), pure=False)
    expected = set(client.nthreads().values())
    assert futures.result(timeout=60) in expected
