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


def _solve_chunk(chunk, first, connected, timeout, threads, device, format, rules):
    """The results of one chunk, whose first pair is the user's pair `first`."""
    import mcis
    if threads is None:
        threads = _worker_threads()
    solver = mcis.Solver(threads=threads, device=device)
    return list(mcis._solve_pairs(chunk, solver, connected, timeout, format, rules, first))


def solve_bag(pairs: Iterable[Tuple[Any, Any]], client, *, connected: bool = False, timeout: Optional[float] = None,
              threads: Optional[int] = None, device: str = "auto", format: Optional[str] = None,
              chunk_size: int = 64, retries: int = 3, progress: bool = False, **rules) -> List:
    """Solves the pairs on the client's cluster; returns the results in input order."""
    from dask.distributed import as_completed

    pairs = list(pairs)
    if chunk_size < 1:
        raise ValueError("chunk_size must be at least 1")
    chunks = [pairs[i:i + chunk_size] for i in range(0, len(pairs), chunk_size)]
    futures = [client.submit(_solve_chunk, chunk, k * chunk_size, connected, timeout, threads, device, format, rules,
                             retries=retries, pure=False) for k, chunk in enumerate(chunks)]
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


def _poll(queue, seconds):
    """Whatever the Dask Queue holds, within about `seconds`: asked for
    again and again, 1 ms apart at first and at most 10 ms apart while it
    stays empty (a get with a timeout would leave the scheduler a failed
    task to report each time)."""
    import time
    until = time.monotonic() + seconds
    pause = 0.001
    while True:
        items = queue.get(batch=True)
        if items or time.monotonic() >= until:
            return list(items)
        time.sleep(min(pause, max(0.0, until - time.monotonic())))
        pause = min(2 * pause, 0.01)


def _serve(g0, g1, run_name, slot, task_seconds, task_steps, threads, device, format, rules):
    """One worker's part of solve_one, for as long as the run lasts: it
    takes batches of groups from its own Dask Queue and searches them with
    one solver. While a solve runs, its idle threads take the next batches
    from that queue (for task_seconds; then the solve hands its untried
    groups back), it gives its largest untried groups when the driver asks
    it to, and it prunes against the run's best size. It tells the driver
    through the run's queue: hello (its queue's name), took (batches), give
    (groups) and done (the batches of a solve, its best mapping and its
    untried groups), and alive at least every second; a message put before
    another arrives before it."""
    import time
    import uuid

    import mcis
    from distributed import Queue, Variable, get_client

    if threads is None:
        threads = _worker_threads()
    # The solving thread polls outside the task's context: it needs the
    # worker's client given, not looked up.
    client = get_client()
    me = uuid.uuid4().hex  # this run of the task: a worker lost and the task run again is another
    variable = Variable(run_name, client=client)
    to_driver = Queue(run_name + "-out", client=client)
    inbox = Queue(run_name + "-in-" + me, client=client)
    solver = mcis.Solver(threads=threads, device=device)
    shared = {"best": 0, "wanted": 0, "stop": False, "beat": None, "seen": time.monotonic(), "alive": 0.0}

    def read_shared():
        """The run's words: the size to prune against, the groups wanted of
        each worker task (by slot), the driver's heartbeat and the stop. A
        run whose driver has not beaten for a minute is over."""
        try:
            best, wanted, beat, stop = variable.get(timeout=1)
        except Exception:  # not reachable now: nothing new
            best, wanted, beat, stop = 0, (), shared["beat"], False
        now = time.monotonic()
        if beat != shared["beat"]:
            shared["beat"], shared["seen"] = beat, now
        elif now - shared["seen"] > 60:
            stop = True
        shared.update(best=max(shared["best"], int(best)), wanted=int(wanted[slot]) if slot < len(wanted) else 0,
                      stop=bool(stop))
        # News for the driver at least every second, also in a long solve:
        # a worker that stops sending it is taken to be frozen.
        if now - shared["alive"] >= 1.0:
            shared["alive"] = now
            to_driver.put(("alive", slot, me))
        if shared["stop"]:
            solver.cancel()
        return shared["best"]

    asked = {"next": 0.0, "pause": 0.0}  # when take_groups looks at the queue again
    to_driver.put(("hello", slot, me))
    read_shared()
    while not shared["stop"]:
        first = _poll(inbox, 0.5)
        if not first:
            read_shared()
            continue
        if first[-1] is None:  # the driver's last word
            break
        batches = [b for b, _ in first]
        to_driver.put(("took", slot, me, batches[:]))
        started = time.monotonic()

        def take_groups():
            now = time.monotonic()
            if now - started >= task_seconds:
                return []  # this solve hands back soon: it takes no more
            # After an empty look the queue is left alone a while, from 2 ms
            # up to 50 ms: a starving cluster must not flood the scheduler.
            if now < asked["next"]:
                return []
            more = list(inbox.get(batch=True))
            if more and more[-1] is None:  # the run is over: the stop is read at the next poll
                more.pop()
            if not more:
                asked["pause"] = min(0.05, max(0.002, 2 * asked["pause"]))
                asked["next"] = time.monotonic() + asked["pause"]
                return []
            asked["pause"] = 0.0
            batches.extend(b for b, _ in more)
            to_driver.put(("took", slot, me, [b for b, _ in more]))
            return [g for _, groups in more for g in groups]

        def groups_wanted():  # polled right after read_shared, whose read it uses
            return shared["wanted"]

        def give_away(some):
            to_driver.put(("give", slot, me, list(some)))  # returns once the scheduler holds them

        handoff = dict(resume=True, start_groups=[g for _, groups in first for g in groups],
                       known_size=shared["best"], hand_back_after=float(task_seconds), poll_known_size=read_shared,
                       poll_give_away=groups_wanted, give_away=give_away, take_groups=take_groups,
                       step_budget=int(task_steps or 0))
        r = solver.solve(g0, g1, format=format, _handoff=handoff, **rules)
        shared["best"] = max(shared["best"], r.size)  # the next solve prunes against it before the driver says so
        # A solve stopped here (complete False, nothing handed back) leaves
        # its batches to the driver.
        to_driver.put(("done", slot, me, batches, r.complete, r.size, r.mapping, r.untried_groups,
                       r.stats.get("device_nodes", 0), r.stats.get("branches", 0)))
    return me


def solve_one(g0, g1, client, *, timeout: Optional[float] = None, task_seconds: float = 5.0,
              groups_per_task: int = 8, task_steps: Optional[int] = None, threads: Optional[int] = None,
              device: str = "auto", format: Optional[str] = None, retries: int = 3, known_size: int = 0,
              silence_seconds: Optional[float] = None, **rules):
    """Solves one hard pair on all workers of the client's cluster.

    This machine cuts the root into groups, about 16 for each solver thread
    of the cluster (after the greedy start and the symmetry pass, on one
    thread). Each worker then runs one task for the whole run, which
    searches the batches of groups that the driver sends it: a batch waits
    at each worker, and an idle thread there takes it while the others
    search on. Batches hold groups_per_task groups, more while many are
    left. After task_seconds a worker's solve hands its untried groups back
    to the driver (task_steps: the search steps a thread takes on a group
    before it returns the rest, as a GPU does; None: the library's
    default). When the driver runs short of groups, busy workers give some
    of their largest untried groups for the others. The workers prune
    against the best size of the whole run (and known_size, a size known
    elsewhere; the result then holds only a mapping that this run found),
    which they read from a Dask Variable while they search. The run ends
    when every group is searched (the answer is then exact) or at the
    timeout. A worker that dies loses only the batches it held, which the
    driver sends again (what it gave away may then be searched twice,
    never not at all); a worker task that fails is started again up to
    `retries` times. A worker that sends no news for silence_seconds
    (None: 10, or twice task_seconds if more; workers send news every
    second) is taken to be frozen: its batches go to the others, and it
    gets no more until it speaks again (what it then reports is kept, so
    its groups may be searched twice, never lost). Returns an mcis.Result with stats holding the batches
    sent ("tasks"), the bytes of groups moved, the groups that workers
    gave, the worker tasks started and lost, the workers found silent,
    and the search's nodes and branches."""
    import time
    import uuid

    from dask.distributed import Queue, Variable, wait

    import mcis

    if groups_per_task < 1:
        raise ValueError("groups_per_task must be at least 1")
    if silence_seconds is None:
        silence_seconds = max(10.0, 2.0 * task_seconds)
    if not isinstance(known_size, int) or isinstance(known_size, bool) or known_size < 0:
        raise ValueError("known_size must be a whole number, 0 or more")
    start = time.monotonic()
    workers = client.nthreads()
    if not workers:  # a cluster still starting
        client.wait_for_workers(1, timeout=timeout)
        workers = client.nthreads()
    solver_threads = threads * len(workers) if threads else sum(workers.values())
    # The root's host work here: a bad input fails in the caller's process,
    # and a pair that the greedy start or the symmetry pass settles needs no
    # cluster. Many small pieces from the start keep every worker busy
    # without asking the others, and spread the search over the whole tree.
    root = mcis.Solver(threads=1, device="cpu").solve(
        g0, g1, format=format, timeout=timeout,
        _handoff=dict(hand_back_after=1e-9, split_root=16 * max(1, solver_threads), known_size=known_size), **rules)
    best_size, best_mapping = root.size, root.mapping
    pending = list(root.untried_groups)  # the most recent last
    stats = {"tasks": 0, "bytes_moved": 0, "groups_given": 0, "workers_started": 0, "workers_lost": 0,
             "workers_silent": 0,
             "device_nodes": root.stats.get("device_nodes", 0), "branches": root.stats.get("branches", 0)}
    if root.complete or not pending:
        return mcis.Result(size=best_size, mapping=best_mapping, complete=root.complete,
                           upper_bound=max(best_size, root.upper_bound), seconds=time.monotonic() - start, backend="dask", stats=stats)

    name = "mcis-run-" + uuid.uuid4().hex
    variable = Variable(name, client=client)
    from_workers = Queue(name + "-out", client=client)
    published, beat, beaten = None, 0, 0.0
    # Per worker task (by slot): its queue once it has said hello, the
    # batches sent to it that it has not finished, and which of those it
    # has taken.
    servers = {}
    inboxes = []
    restarts_left = retries
    next_batch = 0
    stopped = False

    def waiting(s):
        return len(s["sent"]) - len(s["taken"])

    def publish(stop=False):
        nonlocal published, beat, beaten
        # Groups are asked of the workers that have a batch waiting, for
        # those that have none, while the driver holds fewer than a batch
        # beyond what those take: a worker that gave to itself would get
        # its own work back a round trip later.
        needy = [s["inbox"] is not None and waiting(s) == 0 for _, s in sorted(servers.items())]
        wanted = max(0, groups_per_task * (1 + sum(needy)) - len(pending))
        words = (max(best_size, known_size), tuple(0 if n and not all(needy) else wanted for n in needy), stop)
        now = time.monotonic()
        if words != published or now - beaten > 1.0:
            beat, beaten, published = beat + 1, now, words
            variable.set((words[0], words[1], beat, words[2]))

    def start_server(slot, where):
        stats["workers_started"] += 1
        # Pinned to one worker each, so that every worker runs one; another
        # may take it over when that one is lost.
        servers[slot] = {"inbox": None, "me": None, "sent": {}, "taken": set(), "heard": time.monotonic(),
                         "silent": False,
                         "future": client.submit(_serve, g0, g1, name, slot, task_seconds, task_steps, threads,
                                                 device, format, rules, pure=False, workers=where,
                                                 allow_other_workers=where is not None)}

    def lose_batches(server):
        # What a lost worker held is searched again.
        for groups in server["sent"].values():
            pending.extend(groups)
        server["sent"].clear()
        server["taken"].clear()

    def receive(kind, slot, me, *rest):
        nonlocal best_size, best_mapping
        s = servers[slot]
        if me == s["me"] or kind == "hello":
            s["heard"], s["silent"] = time.monotonic(), False
        if kind == "hello":
            if s["me"] is not None:  # the task was run again: its worker was lost
                stats["workers_lost"] += 1
                lose_batches(s)
            s["me"], s["inbox"] = me, Queue(name + "-in-" + me, client=client)
            inboxes.append(s["inbox"])
        elif kind == "give":
            pending.extend(rest[0])
            stats["groups_given"] += len(rest[0])
            stats["bytes_moved"] += sum(len(g) for g in rest[0])
        elif me != s["me"]:
            pass  # from a run of the task that was lost; its batches are pending again
        elif kind == "took":  # batches handed elsewhere meanwhile are no longer its
            s["taken"].update(b for b in rest[0] if b in s["sent"])
        elif kind == "done":
            batches, complete, size, mapping, untried, steps, branches = rest
            for b in batches:
                groups = s["sent"].pop(b, [])
                s["taken"].discard(b)
                if not complete and not untried:  # the solve was stopped there
                    pending.extend(groups)
            if size > best_size:
                best_size, best_mapping = size, mapping
            pending.extend(untried)
            stats["bytes_moved"] += sum(len(g) for g in untried)
            stats["device_nodes"] += steps
            stats["branches"] += branches

    publish()
    try:
        for slot, address in enumerate(workers):
            start_server(slot, [address])
        while True:
            if timeout is not None and time.monotonic() - start > timeout:
                stopped = True
                break
            publish()
            for message in _poll(from_workers, 0.02):
                receive(*message)
            for slot, s in list(servers.items()):
                if s["future"].status in ("error", "cancelled"):
                    if restarts_left <= 0:
                        s["future"].result()  # raises the task's failure
                        raise RuntimeError("a worker task of solve_one was cancelled")
                    restarts_left -= 1
                    stats["workers_lost"] += 1
                    lose_batches(s)
                    start_server(slot, None)
            # A worker without news for silence_seconds holds its batches no longer.
            now = time.monotonic()
            for s in servers.values():
                if s["sent"] and not s["silent"] and now - s["heard"] > silence_seconds:
                    stats["workers_silent"] += 1
                    s["silent"] = True
                    lose_batches(s)
            if not pending and all(not s["sent"] for s in servers.values()):
                break
            # A batch waiting at each worker. The newest groups go first, so
            # that the search stays close to depth-first; while many are
            # left, batches are larger, as messages cost more than small
            # groups take to search.
            for s in servers.values():
                while s["inbox"] is not None and not s["silent"] and pending and waiting(s) == 0:
                    length = max(groups_per_task, len(pending) // (4 * len(servers)))
                    batch = pending[-length:]
                    del pending[-length:]
                    s["sent"][next_batch] = batch
                    s["inbox"].put((next_batch, batch))
                    next_batch += 1
                    stats["tasks"] += 1
                    stats["bytes_moved"] += sum(len(g) for g in batch)
        if stopped:
            # The solves in flight stop and report their best.
            publish(stop=True)
            until = time.monotonic() + 2.0
            while time.monotonic() < until and any(s["taken"] for s in servers.values()):
                for message in _poll(from_workers, 0.1):
                    receive(*message)
    finally:
        # A worker task ends at once when it reads the last word, and one
        # that is solving at its next poll of the stop.
        publish(stop=True)
        for s in servers.values():
            if s["inbox"] is not None:
                s["inbox"].put(None)
        try:
            wait([s["future"] for s in servers.values()], timeout=2.0)
        except TimeoutError:
            pass
        for s in servers.values():
            s["future"].cancel()
        for q in inboxes + [from_workers]:
            q.close()
        variable.delete()
    # The root's groups hold the whole tree, so their bound holds for a stopped run.
    return mcis.Result(size=best_size, mapping=best_mapping, complete=not stopped,
                       upper_bound=max(best_size, known_size if not stopped else root.upper_bound),
                       seconds=time.monotonic() - start, backend="dask", stats=stats)
