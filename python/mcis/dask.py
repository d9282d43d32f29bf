"""Many machines: pairs solved in chunks on a dask.distributed cluster, and
one hard pair solved by all of its workers.

    from dask.distributed import Client
    import mcis.dask
    results = mcis.dask.solve_bag(pairs, Client("scheduler:8786"))
    r = mcis.dask.solve_one(g0, g1, Client("scheduler:8786"))

Each chunk is one task: a worker solves its pairs with solve_many, one
solver with its own threads. Results come back in input order. A task whose
worker is lost is run again elsewhere (``retries``), so no chunk is lost.
"""
from __future__ import annotations

from typing import Any, Iterable, List, Optional, Tuple


def _worker_threads():
    """The thread count of the Dask worker running this task, so that several
    workers on one machine share its cores instead of each taking all."""
    try:
        from distributed import get_worker
        w = get_worker()
        n = getattr(w, "nthreads", None) or getattr(getattr(w, "state", None), "nthreads", None)
        return int(n) if n else None
    except (ImportError, ValueError, AttributeError):
        return None


def _solve_chunk(chunk, connected, timeout, threads, device, format, rules):
    import mcis
    if threads is None:
        threads = _worker_threads()
    return list(mcis.solve_many(chunk, connected=connected, timeout=timeout, threads=threads, device=device,
                                format=format, **rules))


def solve_bag(pairs: Iterable[Tuple[Any, Any]], client, *, connected: bool = False, timeout: Optional[float] = None,
              threads: Optional[int] = None, device: str = "auto", format: Optional[str] = None,
              chunk_size: int = 64, retries: int = 3, progress: bool = False, **rules) -> List:
    """Solves the pairs on the client's cluster; returns the results in input order."""
    from dask.distributed import as_completed

    pairs = list(pairs)
    if chunk_size < 1:
        raise ValueError("chunk_size must be at least 1")
    chunks = [pairs[i:i + chunk_size] for i in range(0, len(pairs), chunk_size)]
    futures = [client.submit(_solve_chunk, chunk, connected, timeout, threads, device, format, rules, retries=retries,
                             pure=False) for chunk in chunks]
    bar = None
    if progress:
        from tqdm import tqdm
        bar = tqdm(total=len(pairs), unit="pair")
    if bar is not None:
        index = {f.key: i for i, f in enumerate(futures)}
        for f in as_completed(futures):
            bar.update(len(chunks[index[f.key]]))
        bar.close()
    results = []
    for chunk_results in client.gather(futures):
        results.extend(chunk_results)
    return results


def _solve_groups(g0, g1, groups, known, variable_name, task_seconds, task_steps, threads, device, format, rules):
    """One task of solve_one: the groups (None: the root) searched for about
    task_seconds, pruning against the run's best size, which it reads from
    the Dask Variable while it runs. Returns (size, mapping, untried groups,
    steps)."""
    import mcis
    from distributed import Variable

    if threads is None:
        threads = _worker_threads()
    variable = Variable(variable_name)

    def known_size():
        try:
            return int(variable.get(timeout=1))
        except Exception:  # the variable is not reachable: nothing new is known
            return 0

    handoff = dict(resume=groups is not None, start_groups=list(groups or []), known_size=int(known),
                   hand_back_after=float(task_seconds), poll_known_size=known_size, step_budget=int(task_steps or 0))
    r = mcis.Solver(threads=threads, device=device).solve(g0, g1, format=format, _handoff=handoff, **rules)
    return r.size, r.mapping, r.untried_groups, r.stats.get("device_nodes", 0)


def solve_one(g0, g1, client, *, timeout: Optional[float] = None, task_seconds: float = 5.0,
              groups_per_task: int = 8, task_steps: Optional[int] = None, threads: Optional[int] = None,
              device: str = "auto",
              format: Optional[str] = None, retries: int = 3, **rules):
    """Solves one hard pair on all workers of the client's cluster.

    The first task searches from the root; every task stops after about
    task_seconds and returns its best mapping and the groups of the tree it
    has not searched, which the driver hands out again, groups_per_task at a
    time (task_steps: the search steps a thread takes on a group before it
    returns the rest; None: the library's default), until none are left (the answer is then exact) or the timeout.
    Tasks prune against the best size of the whole run, which they read from
    a Dask Variable while they search. A task whose worker dies is run again
    (Dask retries), so no part of the tree is lost. Returns an mcis.Result
    with stats holding the tasks run and the bytes of groups moved."""
    import time
    import uuid
    from dask.distributed import Variable, wait

    import mcis

    start = time.monotonic()
    name = "mcis-best-" + uuid.uuid4().hex
    variable = Variable(name, client=client)
    variable.set(0)
    best_size, best_mapping = 0, {}
    pending = []            # untried groups, most recent last
    in_flight = set()
    tasks = moved = steps = 0
    stopped = False

    def submit(groups):
        nonlocal tasks, moved
        tasks += 1
        moved += sum(len(g) for g in groups or [])
        return client.submit(_solve_groups, g0, g1, groups, best_size, name, task_seconds, task_steps, threads, device,
                             format, rules, retries=retries, pure=False)

    in_flight.add(submit(None))
    workers = max(1, len(client.nthreads()))
    while in_flight:
        if timeout is not None and time.monotonic() - start > timeout:
            stopped = True
            break
        try:
            done, _ = wait(list(in_flight), timeout=0.5, return_when="FIRST_COMPLETED")
        except TimeoutError:  # none finished in the slice: look at the time limit again
            continue
        for f in done:
            in_flight.discard(f)
            size, mapping, untried, task_steps = f.result()
            steps += task_steps
            if size > best_size:
                best_size, best_mapping = size, mapping
                variable.set(best_size)
            pending.extend(untried)
            moved += sum(len(g) for g in untried)
        # Keep every worker busy: hand out the newest groups first, so the
        # search stays close to depth-first.
        while pending and len(in_flight) < 2 * workers:
            take = pending[-groups_per_task:]
            del pending[-groups_per_task:]
            in_flight.add(submit(take))
    for f in in_flight:
        f.cancel()
    variable.delete()
    complete = not stopped and not pending and not in_flight
    return mcis.Result(size=best_size, mapping=best_mapping, complete=complete,
                       seconds=time.monotonic() - start, backend="dask",
                       stats={"tasks": tasks, "bytes_moved": moved, "device_nodes": steps})
