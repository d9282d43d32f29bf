"""Many machines: pairs solved in chunks on a dask.distributed cluster, and
one hard pair solved by all of its workers.

    from dask.distributed import Client
    import mcis.dask
    results = mcis.dask.solve_bag(pairs, Client("scheduler:8786"))
    results = mcis.chem.find_mcs_many(mol_pairs, client=Client("scheduler:8786"))
    r = mcis.dask.solve_one(g0, g1, Client("scheduler:8786"))

Each chunk is one task: a worker solves its pairs with solve_many, one
solver with its own threads. Results come back in input order. A task whose
worker is lost is run again elsewhere (``retries``), so no chunk is lost.
"""
from __future__ import annotations

import functools
import queue
import statistics
import time
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Optional, Set, Tuple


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
    from . import _refuse_proof_of_many
    _refuse_proof_of_many(rules)
    task = functools.partial(_solve_chunk, connected=connected, timeout=timeout, threads=threads, device=device,
                             format=format, rules=rules)
    return map_chunks(client, task, list(pairs), chunk_size=chunk_size, retries=retries, progress=progress)


def map_chunks(client, task, items: List, *, chunk_size: int = 64, retries: int = 3, progress: bool = False) -> List:
    """task(chunk, first) for each chunk of `items` (`first`: the index of
    its first item), one Dask task a chunk, run again elsewhere when its
    worker is lost; the tasks' lists joined in input order. progress=True
    shows a bar (tqdm) counting items.

    A worker that freezes (stopped, swapping, cut off) is not lost to Dask
    until its heartbeats time out, minutes later, and its tasks wait with it.
    So a chunk still running well after most have finished (twice the median
    chunk's time and a second more) gets a second copy on another worker, and
    whichever copy ends first gives the result."""
    from dask.distributed import wait

    if chunk_size < 1:
        raise ValueError("chunk_size must be at least 1")
    chunks = [items[i:i + chunk_size] for i in range(0, len(items), chunk_size)]
    copies = {k: [client.submit(task, chunk, k * chunk_size, retries=retries, pure=False)]
              for k, chunk in enumerate(chunks)}
    bar = None
    if progress:
        from tqdm import tqdm
        bar = tqdm(total=len(items), unit="pair")
    start = time.monotonic()
    results, ended = {}, []
    try:
        while len(results) < len(chunks):
            running = [f for k, fs in copies.items() if k not in results for f in fs]
            try:
                wait(running, timeout=0.5, return_when="FIRST_COMPLETED")
            except TimeoutError:
                pass
            for k, fs in copies.items():
                first = next((f for f in fs if f.done()), None) if k not in results else None
                if first is None:
                    continue
                results[k] = first.result()  # a task that failed on every try raises here
                ended.append(time.monotonic() - start)
                client.cancel([f for f in fs if f is not first])
                if bar is not None:
                    bar.update(len(chunks[k]))
            if ended and len(results) < len(chunks):
                _copy_stragglers(client, task, chunks, chunk_size, copies, results, ended, start, retries)
    finally:
        if bar is not None:
            bar.close()
    return [r for k in range(len(chunks)) for r in results[k]]


def _copy_stragglers(client, task, chunks, chunk_size, copies, results, ended, start, retries):
    """Submits a second copy of each chunk running past the straggler time,
    to a worker other than the ones running it."""
    late = 2 * statistics.median(ended) + 1.0
    if time.monotonic() - start < late:
        return
    busy = {}
    for worker, keys in client.processing().items():
        for key in keys:
            busy.setdefault(key, set()).add(worker)
    workers = set(client.scheduler_info()["workers"])
    for k, fs in copies.items():
        if k in results or len(fs) > 1:
            continue
        others = workers - busy.get(fs[0].key, set())
        if others:
            fs.append(client.submit(task, chunks[k], k * chunk_size, retries=retries, pure=False,
                                    workers=sorted(others), allow_other_workers=False))


def _poll(q, seconds):
    """Whatever the Dask Queue holds, within about `seconds`: asked for
    again and again, 1 ms apart at first and at most 10 ms apart while it
    stays empty (a get with a timeout would leave the scheduler a failed
    task to report each time)."""
    until = time.monotonic() + seconds
    pause = 0.001
    while True:
        items = q.get(batch=True)
        if items or time.monotonic() >= until:
            return list(items)
        time.sleep(min(pause, max(0.0, until - time.monotonic())))
        pause = min(2 * pause, 0.01)


# The messages of solve_one. Worker tasks tell the driver through the run's
# Queue ("-out"); the driver sends each worker task batches through a Queue
# of its own ("-in-" and the task's name), then None as its last word; and
# it publishes the run's words in a Variable that every worker task reads
# about every 100 ms. A message put before another arrives before it.


@dataclass(frozen=True)
class _Hello:
    """A worker task has started: its slot, and the name of this run of it
    (a worker lost and the task run again is another)."""
    slot: int
    me: str


@dataclass(frozen=True)
class _Alive:
    """News that a worker task still runs, at least every second."""
    slot: int
    me: str


@dataclass(frozen=True)
class _Took:
    """A worker task's solve has taken these batches from its queue."""
    slot: int
    me: str
    batches: List[int]


@dataclass(frozen=True)
class _Give:
    """Untried groups a busy worker task gives up, for the others."""
    slot: int
    me: str
    groups: List[bytes]


@dataclass(frozen=True)
class _Done:
    """A solve of these batches has ended: complete, or stopped (nothing
    handed back: the batches are the driver's again), or handing back its
    untried groups; with its best mapping and its counts."""
    slot: int
    me: str
    batches: List[int]
    complete: bool
    size: int
    mapping: List[Tuple[Any, Any]]
    untried: List[bytes]
    nodes: int
    branches: int


@dataclass(frozen=True)
class _Batch:
    """Groups for one worker task, under the driver's number."""
    number: int
    groups: List[bytes]


@dataclass(frozen=True)
class _RunWords:
    """What every worker task reads: the size to prune against, the groups
    wanted of each worker task (by slot), the driver's heartbeat (a count
    that changes at least every second) and whether the run is over."""
    best: int
    wanted: Tuple[int, ...]
    beat: int
    stop: bool


class _WorkerTask:
    """One worker's part of solve_one, for as long as the run lasts: it
    takes batches of groups from its own queue and searches them with one
    solver. While a solve runs, its idle threads take the next batches from
    that queue (for task_seconds; then the solve hands its untried groups
    back), it gives its largest untried groups when the driver asks it to,
    and it prunes against the run's best size."""

    def __init__(self, g0, g1, run_name, slot, task_seconds, task_steps, threads, device, format, rules):
        import uuid

        import mcis
        from distributed import Queue, Variable, get_client

        if threads is None:
            threads = _worker_threads()
        self.g0, self.g1, self.slot, self.format, self.rules = g0, g1, slot, format, rules
        self.task_seconds, self.task_steps = task_seconds, task_steps
        # The solving thread polls outside the task's context: it needs the
        # worker's client given, not looked up.
        client = get_client()
        self.me = uuid.uuid4().hex
        self.variable = Variable(run_name, client=client)
        self.to_driver = Queue(run_name + "-out", client=client)
        self.inbox = Queue(run_name + "-in-" + self.me, client=client)
        self.solver = mcis.Solver(threads=threads, device=device)
        self.best, self.wanted, self.stop = 0, 0, False
        self.beat, self.seen, self.alive = None, time.monotonic(), 0.0
        self.next_look, self.pause = 0.0, 0.0  # when take_groups looks at the queue again
        self.batches, self.started = [], 0.0  # of the solve in progress

    def run(self):
        self.to_driver.put(_Hello(self.slot, self.me))
        self.read_words()
        while not self.stop:
            first = _poll(self.inbox, 0.5)
            if not first:
                self.read_words()
                continue
            if first[-1] is None:  # the driver's last word
                break
            self.solve(first)
        return self.me

    def read_words(self):
        """Reads the run's words (polled by the solve too): the size to
        prune against, which it returns. A run whose driver has not beaten
        for a minute is over."""
        try:
            words = self.variable.get(timeout=1)
        except Exception:  # not reachable now: nothing new
            words = _RunWords(0, (), self.beat, False)
        now = time.monotonic()
        if words.beat != self.beat:
            self.beat, self.seen = words.beat, now
        elif now - self.seen > 60:
            words = _RunWords(words.best, words.wanted, words.beat, True)
        self.best = max(self.best, int(words.best))
        self.wanted = int(words.wanted[self.slot]) if self.slot < len(words.wanted) else 0
        self.stop = bool(words.stop)
        # News for the driver at least every second, also in a long solve:
        # a worker that stops sending it is taken to be frozen.
        if now - self.alive >= 1.0:
            self.alive = now
            self.to_driver.put(_Alive(self.slot, self.me))
        if self.stop:
            self.solver.cancel()
        return self.best

    def groups_wanted(self):
        """Polled right after read_words, whose read it uses."""
        return self.wanted

    def take_groups(self):
        """More batches for the solve's idle threads, while it is young."""
        now = time.monotonic()
        if now - self.started >= self.task_seconds:
            return []  # this solve hands back soon: it takes no more
        # After an empty look the queue is left alone a while, from 2 ms up
        # to 50 ms: a starving cluster must not flood the scheduler.
        if now < self.next_look:
            return []
        more = list(self.inbox.get(batch=True))
        if more and more[-1] is None:  # the run is over: the stop is read at the next poll
            more.pop()
        if not more:
            self.pause = min(0.05, max(0.002, 2 * self.pause))
            self.next_look = time.monotonic() + self.pause
            return []
        self.pause = 0.0
        self.batches.extend(b.number for b in more)
        self.to_driver.put(_Took(self.slot, self.me, [b.number for b in more]))
        return [g for b in more for g in b.groups]

    def give_away(self, groups):
        self.to_driver.put(_Give(self.slot, self.me, list(groups)))  # returns once the scheduler holds them

    def solve(self, first):
        self.batches = [b.number for b in first]
        self.to_driver.put(_Took(self.slot, self.me, self.batches[:]))
        self.started = time.monotonic()
        handoff = dict(resume=True, start_groups=[g for b in first for g in b.groups], known_size=self.best,
                       hand_back_after=float(self.task_seconds), poll_known_size=self.read_words,
                       poll_give_away=self.groups_wanted, give_away=self.give_away, take_groups=self.take_groups,
                       step_budget=int(self.task_steps or 0))
        r = self.solver.solve(self.g0, self.g1, format=self.format, _handoff=handoff, **self.rules)
        if r.out_of_memory:  # its groups are lost: the task fails, and is run again as for a lost worker
            raise MemoryError("the search of a part of the pair ran out of memory on this worker")
        if not r.valid:  # the verifier refused its mapping: nothing of it is a find, nor a proof
            raise RuntimeError("a worker's mapping failed the verifier: " + r.fault.strip())
        self.best = max(self.best, r.size)  # the next solve prunes against it before the driver says so
        self.to_driver.put(_Done(self.slot, self.me, self.batches, r.complete, r.size, r.mapping, r.untried_groups,
                                 r.stats.get("device_nodes", 0), r.stats.get("branches", 0)))


def _serve(g0, g1, run_name, slot, task_seconds, task_steps, threads, device, format, rules):
    """The worker task of solve_one; returns the name of this run of it."""
    return _WorkerTask(g0, g1, run_name, slot, task_seconds, task_steps, threads, device, format, rules).run()


@dataclass
class _Server:
    """The driver's view of one worker task (by slot): its future, its
    queue once it has said hello, the batches sent to it that it has not
    finished, which of those it has taken, and when it was last heard."""
    future: Any
    me: Optional[str] = None
    inbox: Any = None
    sent: Dict[int, List[bytes]] = field(default_factory=dict)
    taken: Set[int] = field(default_factory=set)
    heard: float = field(default_factory=time.monotonic)
    silent: bool = False

    def waiting(self):
        return len(self.sent) - len(self.taken)

    def lose_batches(self, pending):
        """What a lost or silent worker task held is searched again."""
        for groups in self.sent.values():
            pending.extend(groups)
        self.sent.clear()
        self.taken.clear()


class _Descent:
    """Decisions from the top on the driver's machine, beside the cluster's
    search, as a local solve of a large pair takes turns with them: "is
    there a mapping of g pairs?" for g from the root's bound down, each a
    solve on one thread, pruned as if a mapping of g - 1 were known. One
    that ends without such a mapping lowers the bound to g - 1; one that
    finds it has found an optimum, since every goal above was refuted.
    Near the top a decision takes milliseconds. It stops at `floor` (the
    best size known: no goal at or below it needs deciding).

    A decision searches the cluster's frontier as its goal comes up: the
    groups the driver holds and those it has sent and not heard back of.
    The rest of the tree has been searched against a best below the goal,
    so it holds no mapping of the goal's size. The driver's loop makes the
    frontier when asked (`frontier_wanted`), since only it touches the
    groups."""

    def __init__(self, g0, g1, upper, floor, format, rules, deadline):
        import threading

        import mcis

        self.upper = upper  # no mapping has more pairs
        self.floor = floor
        self.found = None  # (size, mapping) of a decision that met its goal
        self.decided = 0
        self.args = (g0, g1, format, rules, deadline)
        self.solver = mcis.Solver(threads=1, device="cpu")
        self.stopping = False
        self.frontier_wanted = threading.Event()
        self.frontiers = queue.Queue(maxsize=1)
        self.thread = threading.Thread(target=self.run, name="mcis-descent", daemon=True)
        self.thread.start()

    def give_frontier(self, groups):
        """Called by the driver's loop when frontier_wanted is set."""
        self.frontier_wanted.clear()
        try:
            self.frontiers.put_nowait(groups)
        except queue.Full:  # (the decisions stopped waiting and went)
            pass

    def take_frontier(self, deadline):
        """The groups the driver gives, or None once the run stops first."""
        self.frontier_wanted.set()
        while not self.stopping and (deadline is None or time.monotonic() < deadline):
            try:
                return self.frontiers.get(timeout=0.05)
            except queue.Empty:
                pass
        self.frontier_wanted.clear()
        return None

    def run(self):
        g0, g1, format, rules, deadline = self.args
        while not self.stopping and self.found is None and self.upper > self.floor:
            goal = self.upper
            groups = self.take_frontier(deadline)
            left = None if deadline is None else deadline - time.monotonic()
            if groups is None or (left is not None and left <= 0):
                return
            try:
                r = self.solver.solve(g0, g1, format=format, timeout=left,
                                      _handoff=dict(resume=True, start_groups=groups, known_size=goal - 1), **rules)
            except Exception:  # the cluster's search goes on without the decisions
                return
            if not r.valid:  # a refused mapping decides nothing
                return
            if r.size >= goal:
                self.found = (r.size, r.mapping)
            elif r.complete and not self.stopping:
                self.upper = goal - 1
                self.decided += 1
            else:
                return

    def stop(self):
        # A cancel reaches the solves in progress only, and the next one may
        # be starting: cancelled again until the thread is gone.
        self.stopping = True
        while self.thread.is_alive():
            self.solver.cancel()
            self.thread.join(0.05)


class _Driver:
    """The driver of solve_one: it holds the groups not yet sent (the most
    recent last), sends batches to the worker tasks, hears their messages,
    and publishes the run's words."""

    def __init__(self, g0, g1, client, root, known_size, task_seconds, task_steps, threads, device, format, rules,
                 groups_per_task, retries, silence_seconds):
        import uuid

        from dask.distributed import Queue, Variable

        self.g0, self.g1, self.client, self.rules = g0, g1, client, rules
        self.task = (task_seconds, task_steps, threads, device, format)
        self.groups_per_task, self.restarts_left, self.silence_seconds = groups_per_task, retries, silence_seconds
        self.known_size = known_size
        self.best_size, self.best_mapping = root.size, root.mapping
        self.pending = list(root.untried_groups)
        self.stats = self.first_stats(root)
        self.name = "mcis-run-" + uuid.uuid4().hex
        self.variable = Variable(self.name, client=client)
        self.from_workers = Queue(self.name + "-out", client=client)
        self.published, self.beat, self.beaten = None, 0, 0.0
        self.servers: Dict[int, _Server] = {}
        self.inboxes = []
        self.next_batch = 0
        self.descent: Optional[_Descent] = None

    @staticmethod
    def first_stats(root):
        """The run's counts once the root has been cut."""
        return {"tasks": 0, "bytes_moved": 0, "groups_given": 0, "workers_started": 0, "workers_lost": 0,
                "workers_silent": 0, "device_nodes": root.stats.get("device_nodes", 0),
                "branches": root.stats.get("branches", 0), "decisions": 0}

    # The run.

    def run(self, workers, deadline):
        """Runs until every group is searched or the decisions meet the best
        (True), or the deadline (False)."""
        self.publish()
        for slot, address in enumerate(workers):
            self.start_server(slot, [address])
        while True:
            if deadline is not None and time.monotonic() > deadline:
                self.stop_solves()
                return False
            if self.proved_by_decisions():
                self.stop_solves()
                return True
            self.publish()
            for message in _poll(self.from_workers, 0.02):
                self.receive(message)
            if self.descent is not None and self.descent.frontier_wanted.is_set():
                self.descent.give_frontier(self.frontier())
            self.restart_failed_tasks()
            self.drop_silent_workers()
            if not self.pending and all(not s.sent for s in self.servers.values()):
                return True
            self.send_batches()

    def frontier(self):
        """What the cluster has not searched: the groups held here and
        those sent and not yet answered (a worker's answer may also be on
        its way: its batch is still counted)."""
        return list(self.pending) + [g for s in self.servers.values() for batch in s.sent.values() for g in batch]

    def proved_by_decisions(self):
        """A decision found a mapping of its goal, or the best met the bound
        that the decisions proved."""
        d = self.descent
        if d is None:
            return False
        if d.found is not None and d.found[0] > self.best_size:
            self.best_size, self.best_mapping = d.found
        d.floor = max(self.best_size, self.known_size)
        return d.found is not None or d.floor >= d.upper

    def upper_bound(self, root_bound):
        """No mapping has more pairs: the root's bound, or the decisions' if lower."""
        upper = root_bound if self.descent is None else min(root_bound, self.descent.upper)
        return max(self.best_size, upper)

    def stop_solves(self):
        """The solves in flight stop and report their best."""
        self.publish(stop=True)
        until = time.monotonic() + 2.0
        while time.monotonic() < until and any(s.taken for s in self.servers.values()):
            for message in _poll(self.from_workers, 0.1):
                self.receive(message)

    def close(self):
        """A worker task ends at once when it reads the last word, and one
        that is solving at its next poll of the stop."""
        from dask.distributed import wait

        if self.descent is not None:
            self.descent.stop()
        self.publish(stop=True)
        for s in self.servers.values():
            if s.inbox is not None:
                s.inbox.put(None)
        try:
            wait([s.future for s in self.servers.values()], timeout=2.0)
        except TimeoutError:
            pass
        for s in self.servers.values():
            s.future.cancel()
        for q in self.inboxes + [self.from_workers]:
            q.close()
        self.variable.delete()

    def publish(self, stop=False):
        """Groups are asked of the workers that have a batch waiting, for
        those that have none, while the driver holds fewer than a batch
        beyond what those take: a worker that gave to itself would get its
        own work back a round trip later."""
        needy = [s.inbox is not None and s.waiting() == 0 for _, s in sorted(self.servers.items())]
        wanted = max(0, self.groups_per_task * (1 + sum(needy)) - len(self.pending))
        words = (max(self.best_size, self.known_size), tuple(0 if n and not all(needy) else wanted for n in needy),
                 stop)
        now = time.monotonic()
        if words != self.published or now - self.beaten > 1.0:
            self.beat, self.beaten, self.published = self.beat + 1, now, words
            self.variable.set(_RunWords(words[0], words[1], self.beat, words[2]))

    def start_server(self, slot, where):
        """Pinned to one worker each, so that every worker runs one; another
        may take it over when that one is lost."""
        self.stats["workers_started"] += 1
        future = self.client.submit(_serve, self.g0, self.g1, self.name, slot, *self.task, self.rules, pure=False,
                                    workers=where, allow_other_workers=where is not None)
        self.servers[slot] = _Server(future)

    def restart_failed_tasks(self):
        for slot, s in list(self.servers.items()):
            if s.future.status in ("error", "cancelled"):
                if self.restarts_left <= 0:
                    s.future.result()  # raises the task's failure
                    raise RuntimeError("a worker task of solve_one was cancelled")
                self.restarts_left -= 1
                self.stats["workers_lost"] += 1
                s.lose_batches(self.pending)
                self.start_server(slot, None)

    def drop_silent_workers(self):
        """A worker without news for silence_seconds holds its batches no longer."""
        now = time.monotonic()
        for s in self.servers.values():
            if s.sent and not s.silent and now - s.heard > self.silence_seconds:
                self.stats["workers_silent"] += 1
                s.silent = True
                s.lose_batches(self.pending)

    def send_batches(self):
        """A batch waiting at each worker. The newest groups go first, so
        that the search stays close to depth-first; while many are left,
        batches are larger, as messages cost more than small groups take to
        search."""
        for s in self.servers.values():
            while s.inbox is not None and not s.silent and self.pending and s.waiting() == 0:
                length = max(self.groups_per_task, len(self.pending) // (4 * len(self.servers)))
                batch = self.pending[-length:]
                del self.pending[-length:]
                s.sent[self.next_batch] = batch
                s.inbox.put(_Batch(self.next_batch, batch))
                self.next_batch += 1
                self.stats["tasks"] += 1
                self.stats["bytes_moved"] += sum(len(g) for g in batch)

    # The messages, one method each.

    def receive(self, m):
        s = self.servers[m.slot]
        if m.me == s.me or isinstance(m, _Hello):
            s.heard, s.silent = time.monotonic(), False
        if isinstance(m, _Hello):
            self.on_hello(s, m)
        elif isinstance(m, _Give):
            self.on_give(m)
        elif m.me != s.me:
            pass  # from a run of the task that was lost; its batches are pending again
        elif isinstance(m, _Took):
            self.on_took(s, m)
        elif isinstance(m, _Done):
            self.on_done(s, m)

    def on_hello(self, s, m):
        from dask.distributed import Queue

        if s.me is not None:  # the task was run again: its worker was lost
            self.stats["workers_lost"] += 1
            s.lose_batches(self.pending)
        s.me, s.inbox = m.me, Queue(self.name + "-in-" + m.me, client=self.client)
        self.inboxes.append(s.inbox)

    def on_give(self, m):
        self.pending.extend(m.groups)
        self.stats["groups_given"] += len(m.groups)
        self.stats["bytes_moved"] += sum(len(g) for g in m.groups)

    def on_took(self, s, m):
        s.taken.update(b for b in m.batches if b in s.sent)  # batches handed elsewhere meanwhile are no longer its

    def on_done(self, s, m):
        for b in m.batches:
            groups = s.sent.pop(b, [])
            s.taken.discard(b)
            if not m.complete and not m.untried:  # the solve was stopped there
                self.pending.extend(groups)
        if m.size > self.best_size:
            self.best_size, self.best_mapping = m.size, m.mapping
        self.pending.extend(m.untried)
        self.stats["bytes_moved"] += sum(len(g) for g in m.untried)
        self.stats["device_nodes"] += m.nodes
        self.stats["branches"] += m.branches


# The decisions from the top go with pairs with a graph beyond this many
# vertices, as a local solve's turns do: two smaller graphs are fast with the
# search alone.
_descent_above = 64


def solve_one(g0, g1, client, *, timeout: Optional[float] = None, task_seconds: float = 5.0,
              groups_per_task: int = 8, task_steps: Optional[int] = None, threads: Optional[int] = None,
              device: str = "auto", format: Optional[str] = None, retries: int = 3, known_size: int = 0,
              silence_seconds: Optional[float] = None, descent: bool = True, **rules):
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
    its groups may be searched twice, never lost). On pairs with a graph of
    more than 64 vertices, this machine meanwhile decides goals from the
    top on one thread, as a local solve of such a pair does in turns: "is
    there a mapping of g pairs?", a solve pruned as if one of g - 1 were
    known, of the groups the cluster has not yet searched.
    Each one refuted lowers the result's upper_bound, and the run is
    complete, and ends, once the best size meets it or a decision finds a
    mapping of its goal (descent=False: the cluster's search alone).
    Returns an mcis.Result with stats holding the batches
    sent ("tasks"), the bytes of groups moved, the groups that workers
    gave, the worker tasks started and lost, the workers found silent,
    the search's nodes and branches, and the goals the decisions refuted
    ("decisions")."""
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
    if root.complete or not root.untried_groups:
        return mcis.Result(size=root.size, mapping=root.mapping, complete=root.complete,
                           out_of_memory=root.out_of_memory,
                           upper_bound=max(root.size, root.upper_bound), seconds=time.monotonic() - start,
                           backend="dask", stats=_Driver.first_stats(root))
    deadline = None if timeout is None else start + timeout
    driver = _Driver(g0, g1, client, root, known_size, task_seconds, task_steps, threads, device, format, rules,
                     groups_per_task, retries, silence_seconds)
    try:
        if descent and max(root._vertices) > _descent_above:
            driver.descent = _Descent(g0, g1, root.upper_bound, max(root.size, known_size), format, rules, deadline)
        complete = driver.run(workers, deadline)
    finally:
        driver.close()
    driver.stats["decisions"] = 0 if driver.descent is None else driver.descent.decided
    # The root's groups hold the whole tree, so their bound holds for a
    # stopped run, and so does each goal the decisions refuted.
    return mcis.Result(size=driver.best_size, mapping=driver.best_mapping, complete=complete,
                       upper_bound=max(driver.best_size, known_size) if complete
                       else driver.upper_bound(root.upper_bound),
                       seconds=time.monotonic() - start, backend="dask", stats=driver.stats)
