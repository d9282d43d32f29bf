"""Exact maximum common induced subgraph of two small graphs (up to 64 vertices).

    >>> import networkx as nx, mcis
    >>> r = mcis.solve(nx.cycle_graph(6), nx.path_graph(7))
    >>> r.size, r.complete
    (5, True)

A graph may be given as
  - a networkx graph, whose nodes may be any hashable; the mapping is then in
    those node names (self-loops mark vertices that may only be paired with
    vertices that have one too);
  - an edge list with a vertex count, ``(n, [(u, v), ...])``, vertices 0 to n-1;
  - a file path, read in the format given by ``format=`` ("lad" or "binary"),
    or by the suffix when it is omitted: ".lad" is LAD, anything else binary.

Input that cannot be solved raises ValueError (InputError) with the
library's message. ``solve`` releases the GIL while it searches, and Ctrl-C
cancels it promptly (KeyboardInterrupt).
"""
from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import Any, Dict, Hashable, Iterable, Iterator, List, Optional, Sequence, Tuple

from . import _core

__all__ = ["solve", "solve_many", "Result", "Solver", "InputError", "max_vertices"]

max_vertices = _core.max_vertices


class InputError(ValueError):
    """A graph that cannot be solved: too large, malformed, missing."""


class MissingFileError(InputError, FileNotFoundError):
    """A graph file that does not exist."""


@dataclass
class Result:
    """The answer for one pair.

    size      number of mapped vertex pairs (-1 when ``error`` is set)
    mapping   {g0 vertex: g1 vertex}, in the names of the graphs as given
    complete  True when the size is proved optimal; False when the time limit
              or a cancel stopped the search (the mapping is the best found)
    stats     search statistics
    backend   "cpu" or "gpu"
    error     for solve_many: the message of a pair that could not be solved
    """

    size: int
    mapping: Dict[Hashable, Hashable] = field(default_factory=dict)
    complete: bool = False
    stats: Dict[str, Any] = field(default_factory=dict)
    backend: str = ""
    seconds: float = 0.0
    threads: int = 0
    error: Optional[str] = None

    @property
    def ok(self) -> bool:
        return self.error is None


def _is_networkx(g) -> bool:
    return hasattr(g, "nodes") and hasattr(g, "edges") and hasattr(g, "is_directed")


def _as_edges(g, fmt: Optional[str]) -> Tuple[int, List[Tuple[int, int]], List[Hashable]]:
    """Returns (n, edges, names): names[i] is the caller's name of vertex i."""
    if isinstance(g, (str, os.PathLike)):
        path = os.fspath(g)
        if not os.path.exists(path):
            raise MissingFileError("%s: cannot open file" % path)
        f = fmt or ("lad" if path.endswith(".lad") else "binary")
        try:
            n, edges = _core.read_file(path, f)
        except ValueError as e:
            raise InputError(str(e)) from None
        return n, edges, list(range(n))
    if _is_networkx(g):
        if g.is_directed():
            raise InputError("directed graphs are not supported; pass g.to_undirected()")
        names = list(g.nodes)
        if len(names) > max_vertices:
            raise InputError("graph has %d vertices; at most %d are supported." % (len(names), max_vertices))
        index = {v: i for i, v in enumerate(names)}
        return len(names), [(index[u], index[v]) for u, v in g.edges()], names
    if isinstance(g, tuple) and len(g) == 2:
        n, edges = g
        if not isinstance(n, int) or isinstance(n, bool):
            raise InputError("an edge list comes as (vertex count, edges); the count must be an int")
        if n < 0:
            raise InputError("negative number of vertices (%d)." % n)
        if n > max_vertices:
            raise InputError("graph has %d vertices; at most %d are supported." % (n, max_vertices))
        out = []
        for e in edges:
            try:
                u, v = e
            except (TypeError, ValueError):
                raise InputError("an edge must be a pair of vertex ids, not %r" % (e,)) from None
            if not isinstance(u, int) or not isinstance(v, int):
                raise InputError("vertex ids must be ints, not %r" % (e,))
            out.append((u, v))
        return n, out, list(range(n))
    raise InputError("a graph is a networkx graph, an (n, edges) pair or a file path, not %s" % type(g).__name__)


class Solver:
    """A solver that owns its worker pool (or GPU) and solves pairs one after another."""

    def __init__(self, *, threads: Optional[int] = None, device: str = "auto"):
        if threads is not None and (not isinstance(threads, int) or threads < 1):
            raise ValueError("threads must be a positive int or None (every core)")
        self._core = _core.Solver(device, threads or 0)

    @property
    def backend(self) -> str:
        return self._core.backend

    @property
    def threads(self) -> int:
        return self._core.threads

    def solve(self, g0, g1, *, connected: bool = False, timeout: Optional[float] = None,
              format: Optional[str] = None) -> Result:
        n0, e0, names0 = _as_edges(g0, format)
        n1, e1, names1 = _as_edges(g1, format)
        if timeout is not None and timeout <= 0:
            raise ValueError("timeout must be a positive number of seconds, or None for no limit")
        try:
            d = self._core.solve(n0, e0, n1, e1, connected, float(timeout or 0.0))
        except ValueError as e:
            raise InputError(str(e)) from None
        mapping = {names0[v]: names1[w] for v, w in d["pairs"]}
        return Result(size=d["size"], mapping=mapping, complete=d["complete"], stats=d["stats"],
                      backend=d["backend"], seconds=d["seconds"], threads=d["threads"])


def solve(g0, g1, *, connected: bool = False, timeout: Optional[float] = None, threads: Optional[int] = None,
          device: str = "auto", format: Optional[str] = None) -> Result:
    """Solves one pair; see the module's help for what a graph may be."""
    return Solver(threads=threads, device=device).solve(g0, g1, connected=connected, timeout=timeout,
                                                          format=format)


def _error_result(e: BaseException) -> Result:
    return Result(size=-1, complete=False, error=str(e) or type(e).__name__)


def _solve_pairs(pairs: Iterable, solver: Solver, connected, timeout, format) -> Iterator[Result]:
    for pair in pairs:
        try:
            g0, g1 = pair
            yield solver.solve(g0, g1, connected=connected, timeout=timeout, format=format)
        except (ValueError, TypeError, OSError) as e:
            yield _error_result(e)


def solve_many(pairs: Iterable[Tuple[Any, Any]], *, connected: bool = False, timeout: Optional[float] = None,
               threads: Optional[int] = None, device: str = "auto", format: Optional[str] = None,
               progress: bool = False, client=None, chunk_size: int = 64) -> Iterator[Result]:
    """Solves a sequence of (g0, g1) pairs with one worker pool and yields the
    results in order. A pair that cannot be solved yields a Result whose
    ``error`` says why, and the others go on. With ``progress=True`` a tqdm
    bar is shown. With a dask.distributed ``client`` the pairs are solved in
    chunks on the cluster's workers (see mcis.dask)."""
    if client is not None:
        from . import dask as mcis_dask
        yield from mcis_dask.solve_bag(pairs, client, connected=connected, timeout=timeout, threads=threads,
                                       device=device, format=format, chunk_size=chunk_size, progress=progress)
        return
    solver = Solver(threads=threads, device=device)
    results = _solve_pairs(pairs, solver, connected, timeout, format)
    if progress:
        from tqdm import tqdm
        total = len(pairs) if hasattr(pairs, "__len__") else None
        results = tqdm(results, total=total, unit="pair")
    yield from results
