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


def _solve_groups(g0, g1, groups, known, run_name, task_seconds, task_steps, threads, device, format, rules):
    """One task of solve_one: the groups (None: the root) searched for about
    task_seconds. While it runs it reads the Dask Variable run_name: the
    run's best size, which it prunes against, and the number of groups that
    idle workers want, which it gives (its largest untried ones) to the Dask
    Queue of that name, searching on. Returns (size, mapping, untried
    groups, steps)."""
    import mcis
    from distributed import Queue, Variable, get_client

    if threads is None:
        threads = _worker_threads()
    # The solving thread uses these outside the task's context: they need
    # the worker's client given, not looked up.
    client = get_client()
    variable = Variable(run_name, client=client)
    given = Queue(run_name, client=client)
    wanted = [0]

    def known_size():
        try:
            best, wanted[0] = variable.get(timeout=1)
            return int(best)
        except Exception:  # the variable is not reachable: nothing new is known
            return 0

    def groups_wanted():  # polled right after known_size, whose read it uses
        return int(wanted[0])

    def give_away(some):
        given.put(list(some))  # returns once the scheduler holds them
        wanted[0] = 0  # until the driver says again

    handoff = dict(resume=groups is not None, start_groups=list(groups or []), known_size=int(known),
                   hand_back_after=float(task_seconds), poll_known_size=known_size, poll_give_away=groups_wanted,
                   give_away=give_away, step_budget=int(task_steps or 0))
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
    returns the rest, as a GPU does; None: the library's default), until
    none are left (the answer is then exact) or the timeout. Tasks prune
    against the best size of the whole run, which they read from a Dask
    Variable while they search; when workers would be idle, running tasks
    give some of their largest untried groups through a Dask Queue and
    search on. A task whose worker dies is run again (Dask retries), so no
    part of the tree is lost. Returns an mcis.Result with stats holding the
    tasks run and the bytes of groups moved."""
    import time
    import uuid
    from dask.distributed import Queue, Variable, wait

    import mcis

    start = time.monotonic()
    name = "mcis-run-" + uuid.uuid4().hex
    variable = Variable(name, client=client)
    given = Queue(name, client=client)
    # What tasks read while they run: the best size, and how many groups
    # the driver wants for workers that would otherwise be idle.
    shared = (0, 0)
    variable.set(shared)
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
        now = (best_size, 0 if pending else max(0, 2 * workers - len(in_flight)))
        if now != shared:
            shared = now
            variable.set(shared)
        try:
            done, _ = wait(list(in_flight), timeout=0.05, return_when="FIRST_COMPLETED")
        except TimeoutError:  # none finished in the slice
            done = []
        for f in done:
            in_flight.discard(f)
            size, mapping, untried, searched = f.result()
            steps += searched
            if size > best_size:
                best_size, best_mapping = size, mapping
            pending.extend(untried)
            moved += sum(len(g) for g in untried)
        # After the results: a task gives its groups before it returns.
        for some in given.get(batch=True):
            pending.extend(some)
            moved += sum(len(g) for g in some)
        # Keep every worker busy, with one task queued behind each. The
        # newest groups go first, so the search stays close to depth-first,
        # dealt round the new tasks: a hand-back lists each thread's runs
        # from its largest, and dealing spreads the large ones.
        free = 2 * workers - len(in_flight)
        if pending and free > 0:
            # Full tasks rather than many: a task of one small group costs
            # more in starting than it searches.
            count = min(free, -(-len(pending) // groups_per_task))
            per_task = min(groups_per_task, -(-len(pending) // count))
            take = pending[-count * per_task:]
            del pending[-count * per_task:]
            for k in range(count):
                in_flight.add(submit(take[k::count]))
    for f in in_flight:
        f.cancel()
    variable.delete()
    given.close()
    complete = not stopped and not pending and not in_flight
    return mcis.Result(size=best_size, mapping=best_mapping, complete=complete,
                       seconds=time.monotonic() - start, backend="dask",
                       stats={"tasks": tasks, "bytes_moved": moved, "device_nodes": steps})
