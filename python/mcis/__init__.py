"""Exact maximum common induced subgraph of two graphs.

    >>> import networkx as nx, mcis
    >>> r = mcis.solve(nx.cycle_graph(6), nx.path_graph(7))
    >>> r.size, r.complete
    (5, True)

A graph may be given as
  - a networkx graph, whose nodes may be any hashable; the mapping is then in
    those node names (self-loops mark vertices that may only be paired with
    vertices that have one too);
  - an edge list with a vertex count, ``(n, [(u, v), ...])``, vertices 0 to n-1;
  - a file path, read in the format given by ``format=`` ("arg" or "binary",
    "lad", "vlad", "dimacs"), or by the suffix when it is omitted: ".lad",
    ".vlad", and ".dimacs", ".col" or ".clq" name theirs, anything else is
    binary (the command line's table).

Labels and directions are off unless asked for: ``labels="vertex"``,
``"edge"`` or ``"both"`` (networkx graphs carry them in the node and edge
attribute "label", of any hashable values), ``label_mod=K`` and
``directed=True``.

Input that cannot be solved raises ValueError (InputError) with the
library's message. ``solve`` releases the GIL while it searches, and Ctrl-C
cancels it promptly: the KeyboardInterrupt raised (mcis.Interrupted) carries
the best mapping found as ``.result``. ``Solver.cancel()`` from another
thread stops a solve, which then returns its best with complete=False.
"""
from __future__ import annotations

import errno
import math
import os
import sys as _sys
import weakref as _weakref
from dataclasses import dataclass, field
from typing import Any, Dict, Hashable, Iterable, Iterator, List, NamedTuple, Optional, Sequence, Tuple

from . import _core

__all__ = ["solve", "solve_many", "Result", "Status", "Solver", "InputError", "MissingFileError", "Interrupted", "build_info",
           "max_vertices", "MAX_THREADS", "__version__"]

try:
    from importlib.metadata import version as _version
    __version__ = _version("mcis")
except Exception:  # not installed as a distribution (a source tree on the path)
    __version__ = "0.3.0"


def __dir__():
    # The public names (and the lazily imported mcis.dask), not the imports.
    return sorted(__all__ + ["dask"])


def __getattr__(name):
    # mcis.dask without importing Dask until it is used.
    if name == "dask":
        import importlib
        return importlib.import_module(".dask", __name__)
    raise AttributeError("module 'mcis' has no attribute %r" % name)

# The most vertices a graph may have (16-bit ids); memory may allow fewer.
max_vertices = _core.graph_vertex_limit


# The most worker threads a solver may start, as in the command line.
MAX_THREADS = 4096


class InputError(ValueError):
    """A graph that cannot be solved: too large, malformed, missing."""


class Interrupted(KeyboardInterrupt):
    """Ctrl-C stopped a solve; ``result`` holds the best mapping found by
    then (complete=False)."""

    def __init__(self, result):
        super().__init__("the solve was interrupted; .result holds the best mapping found")
        self.result = result


class MissingFileError(InputError, FileNotFoundError):
    """A graph file that does not exist."""


def _end_as_python_does_on_ctrl_c(previous):
    # CPython ends by SIGINT (status 130) only on an uncaught KeyboardInterrupt
    # of its own class; an uncaught mcis.Interrupted would end with status 1.
    def hook(kind, value, traceback):
        if isinstance(value, Interrupted):
            _core.exit_by_sigint_at_exit()
        previous(kind, value, traceback)
    hook._mcis = True
    return hook


if not getattr(_sys.excepthook, "_mcis", False):
    _sys.excepthook = _end_as_python_does_on_ctrl_c(_sys.excepthook)


def build_info() -> Dict[str, Any]:
    """What this build holds: its version, whether it prunes by symmetry
    (built with nauty; without it symmetric pairs can be far slower) and
    whether it has the GPU backend."""
    return {"version": __version__, "symmetry": _core.symmetry_in_build(), "cuda": _core.cuda_in_build()}


@dataclass
class Result:
    """The answer for one pair.

    size      number of mapped vertex pairs (-1 when ``error`` is set)
    mapping   {g0 vertex: g1 vertex}, in the names of the graphs as given
    complete  True when the size is proved optimal; False when the time limit
              or a cancel stopped the search (the mapping is the best found)
    interrupted  True when Ctrl-C or Solver.cancel() stopped it (False after
              the time limit, which ``complete`` alone tells)
    out_of_memory  True when the search stopped early because its stacks would
              have outgrown the memory left to them (the mapping is the best
              found by then)
    upper_bound  no common subgraph has more vertex pairs: the size itself when
              complete, else the largest size the unsearched part of the
              search may still hold (-1 when ``error`` is set)
    stats     search statistics
    backend   "cpu" or "gpu"
    error     for solve_many: the message of a pair that could not be solved
    valid     the library's verifier on the mapping (fault: its first fault line)
    certificate  with proof=: whether PREFIX.opb and PREFIX.pbp were written
              and the proof concludes that the mapping is optimal (False
              for a stopped run, whose proof without a conclusion is
              PREFIX.pbp.unfinished; none is left when it stopped while a
              large model was written; never an earlier run's PREFIX.pbp)
    """

    size: int
    mapping: Dict[Hashable, Hashable] = field(default_factory=dict)
    complete: bool = False
    upper_bound: int = 0
    stats: Dict[str, Any] = field(default_factory=dict)
    backend: str = ""
    seconds: float = 0.0
    threads: int = 0
    error: Optional[str] = None
    valid: bool = True
    fault: str = ""
    interrupted: bool = False
    out_of_memory: bool = False
    certificate: bool = False
    untried_groups: List[bytes] = field(default_factory=list, repr=False)

    @property
    def ok(self) -> bool:
        return self.error is None

    def __repr__(self) -> str:
        if self.error is not None:
            return "Result(error=%r)" % self.error
        return "Result(size=%d, upper_bound=%d, complete=%s, seconds=%.3g, backend=%r)" % (
            self.size, self.upper_bound, self.complete, self.seconds, self.backend)

    def subgraph(self, g, side: Optional[int] = None):
        """The common subgraph as the subgraph of networkx graph `g` that the
        mapping covers (a copy): side=0 for the pair's first graph (the
        mapping's keys), side=1 for its second (the values). The side is
        known when `g` is one of the graphs that were solved; for another
        graph (a copy) it must be given. A graph that is the pair's other
        one, or lacks a mapped node, is refused with ValueError."""
        pair = [ref() if ref is not None else None for ref in getattr(self, "_graph_refs", (None, None))]
        known = [k for k in (0, 1) if pair[k] is g]
        if side is None:
            if not known:
                raise ValueError("this graph is not one of the solved pair's: say side=0 (the first graph) or "
                                 "side=1 (the second)")
            side = known[0]
        if side not in (0, 1):
            raise ValueError("side must be 0 (the first graph) or 1 (the second), not %r" % (side,))
        if known and side not in known:
            raise ValueError("this is the pair's %s graph, not its %s: use side=%d" % (
                ("first", "second")[known[0]], ("first", "second")[side], known[0]))
        nodes = list(self.mapping.keys() if side == 0 else self.mapping.values())
        missing = [v for v in nodes if v not in g]
        if missing:
            raise ValueError("the graph lacks mapped node %r of side %d: it is not that side's graph" % (missing[0], side))
        return g.subgraph(nodes).copy()

    def __getstate__(self):
        # The weak references to the solved graphs stay behind: they do not
        # pickle, and the graphs are not where the result goes.
        state = dict(self.__dict__)
        state.pop("_graph_refs", None)
        return state

    def __setstate__(self, state):
        self.__dict__.update(state)

    def subgraphs(self):
        """The common subgraph in both graphs of the solved pair (networkx
        graphs given to solve), as (subgraph of the first, of the second)."""
        pair = [ref() if ref is not None else None for ref in getattr(self, "_graph_refs", (None, None))]
        if pair[0] is None or pair[1] is None:
            raise ValueError("the solved graphs are not at hand (not networkx graphs, or gone): "
                             "use subgraph(g, side=...)")
        return self.subgraph(pair[0], 0), self.subgraph(pair[1], 1)


class Status(NamedTuple):
    """What a long solve has reached, as ``progress=`` receives it every
    ``progress_every`` seconds: the seconds since it started, the best size
    so far, the largest size not yet ruled out (it falls as parts of the
    search finish) and the search nodes so far."""
    seconds: float
    size: int
    upper_bound: int
    nodes: int

    def __str__(self) -> str:
        return _core.status_line(self.seconds, self.size, self.upper_bound, self.nodes)


def _print_status(status: Status) -> None:
    print(status, file=_sys.stderr, flush=True)


def _status_reporter(progress, progress_every):
    """The core Options' status fields for progress=: None or False (no
    status), True (a line on standard error, as the command line prints) or
    a callable that takes a Status."""
    if progress is None or progress is False:
        return {}
    if progress is not True and not callable(progress):
        raise TypeError("progress must be True, False, None or a callable that takes a Status, not %r" % (progress,))
    if isinstance(progress_every, bool) or not isinstance(progress_every, (int, float)) or not progress_every > 0:
        raise ValueError("progress_every must be a positive number of seconds, not %r" % (progress_every,))
    report = _print_status if progress is True else progress

    def status(*facts):
        try:
            report(Status(*facts))
        except BaseException as e:
            e._mcis_from_callback = True  # goes up as it was raised, not as the library's InputError
            raise
    return {"status": status, "status_every": float(progress_every)}


def _weak(g):
    """A weak reference to a networkx graph (None for other inputs)."""
    if not _is_networkx(g):
        return None
    try:
        return _weakref.ref(g)
    except TypeError:
        return None


def _is_networkx(g) -> bool:
    return hasattr(g, "nodes") and hasattr(g, "edges") and hasattr(g, "is_directed")


class _Graph:
    """A graph on its way to the core: vertex count, arcs (v, w, label),
    vertex labels (empty: none) and the caller's name of each vertex."""

    def __init__(self, n, arcs, vlabels, names):
        self.n, self.arcs, self.vlabels, self.names = n, arcs, vlabels, names

    def core(self):
        return _core.Graph(self.n, self.arcs, self.vlabels)


def _options(connected, seconds, labels, label_mod, directed, extra):
    """The core's Options of one solve; `extra` sets more of its fields (the
    status ones, as _status_reporter gives them, and proof)."""
    o = _core.Options()
    o.connected, o.timeout, o.labels, o.label_mod, o.directed = connected, seconds, labels, label_mod, directed
    for k, v in extra.items():
        setattr(o, k, v)
    return o


def _core_handoff(fields):
    """The core's Handoff with these fields set (None or empty: a whole solve)."""
    part = _core.Handoff()
    for k, v in (fields or {}).items():
        setattr(part, k, v)
    return part


def _check_count(n):
    if n > max_vertices:
        raise InputError("graph has %d vertices; at most %d are supported." % (n, max_vertices))


# A label attribute that a node or edge does not carry: a value of its own,
# equal to no label that any node or edge does carry.
_MISSING = None


# The networkx matchers whose meaning is equality of attribute values, which
# the solver's labels honour exactly (categorical_edge_match is a copy of
# categorical_node_match, and on graphs without parallel edges the multiedge
# one means the same).
_EQUALITY_MATCHERS = ("categorical_node_match.", "categorical_edge_match.", "categorical_multiedge_match.")


def _matcher_attributes(fn, what: str):
    """The (attribute, default) pairs of a matcher made by networkx's
    categorical_node_match or categorical_edge_match; the solver compares
    labels for equality, so any other callable is refused."""
    qualname = getattr(fn, "__qualname__", "")
    maker = qualname.split(".")[0]
    if getattr(fn, "__module__", "").startswith("networkx.") and not qualname.startswith(_EQUALITY_MATCHERS):
        why = ("compares numbers within a tolerance" if maker.startswith("numerical_")
               else "compares values by an operator of its own" if maker.startswith("generic_")
               else "is not an equality of attribute values")
        raise ValueError("%s made by networkx's %s %s, which the solver cannot honour: it compares labels for "
                         "equality. Use categorical_%s, with the values rounded or binned into a label "
                         "attribute where a tolerance was meant" % (what, maker, why, what))
    names = getattr(getattr(fn, "__code__", None), "co_freevars", ())
    cells = dict(zip(names, (c.cell_contents for c in (getattr(fn, "__closure__", None) or ()))))
    if "attrs" in cells and isinstance(cells["attrs"], list):
        return [(a, d) for a, d in cells["attrs"]]
    if "attr" in cells and "default" in cells and isinstance(cells["attr"], str):
        return [(cells["attr"], cells["default"])]
    raise ValueError("%s must be made by networkx.algorithms.isomorphism.categorical_%s: the solver compares "
                     "attribute values, not the results of a callable" % (what, what))


def _attribute_label(data, attrs, name, where):
    """The label of a node or edge (`where` names it for messages); _MISSING
    when labels of that kind are not compared (name None)."""
    if attrs is None:
        if name is None:
            return _MISSING
        label = data.get(name, _MISSING)
    else:
        label = tuple(data.get(a, d) for a, d in attrs)
    try:
        hash(label)
    except TypeError:
        attribute = name if attrs is None else ", ".join(repr(a) for a, _ in attrs)
        raise InputError("%s: the label attribute %s holds %r, which is not hashable; labels are compared for "
                         "equality and must be hashable (a tuple, not a list)" % (where, attribute, label)) from None
    return label


def _as_graph(g, fmt: Optional[str], node_label: str, edge_label: str, node_attrs=None, edge_attrs=None) -> _Graph:
    if isinstance(g, (str, os.PathLike)):
        path = os.fspath(g)
        if not os.path.exists(path):
            raise MissingFileError("%s: Cannot open file: %s." % (path or "(an empty file name)",
                                                               os.strerror(errno.ENOENT)))
        f = fmt or _core.format_of_name(path)
        try:
            n, arcs, vlabels, warning = _core.read_file(path, f)
        except ValueError as e:
            raise InputError(str(e)) from None
        if warning:
            import warnings
            warnings.warn(warning.strip(), stacklevel=4)
        return _Graph(n, arcs, vlabels, list(range(n)))
    if _is_networkx(g):
        names = list(g.nodes)
        _check_count(len(names))
        index = {v: i for i, v in enumerate(names)}
        vlabels = [_attribute_label(g.nodes[v], node_attrs, node_label, "node %r" % (v,)) for v in names]
        arcs = []
        seen = {}  # a multigraph's parallel edges are one relation, so one label
        for u, v, data in g.edges(data=True):
            label = _attribute_label(data, edge_attrs, edge_label, "edge (%r, %r)" % (u, v))
            key = (index[u], index[v]) if g.is_directed() else tuple(sorted((index[u], index[v])))
            if key in seen:
                if seen[key] != label:
                    raise InputError("edge (%r, %r): parallel edges carry the labels %r and %r; an edge of the "
                                     "common subgraph has one label, so give each pair of nodes one edge label"
                                     % (u, v, seen[key], label))
                continue
            seen[key] = label
            arcs.append((index[u], index[v], label))
            if not g.is_directed() and u != v:
                arcs.append((index[v], index[u], label))
        return _Graph(len(names), arcs, vlabels, names)
    if isinstance(g, tuple) and len(g) == 2:
        n, edges = g
        if not isinstance(n, int) or isinstance(n, bool):
            raise InputError("an edge list comes as (vertex count, edges); the count must be an int")
        if n < 0:
            raise InputError("negative number of vertices (%d)." % n)
        _check_count(n)
        arcs = []
        for e in edges:
            try:
                u, v = e
            except (TypeError, ValueError):
                raise InputError("an edge must be a pair of vertex ids, not %r" % (e,)) from None
            if not isinstance(u, int) or not isinstance(v, int) or isinstance(u, bool) or isinstance(v, bool):
                raise InputError("vertex ids must be ints, not %r" % (e,))
            if not (0 <= u < n and 0 <= v < n):
                raise InputError("edge %r: vertex ids run from 0 to %d (the count is %d)" % (e, n - 1, n))
            arcs.append((u, v, _MISSING))
            if u != v:
                arcs.append((v, u, _MISSING))
        return _Graph(n, arcs, [_MISSING] * n, list(range(n)))
    raise InputError("a graph is a networkx graph, an (n, edges) pair or a file path, not %s" % type(g).__name__)


def _label_ids(graphs: Sequence[_Graph]):
    """Labels as the core's unsigned ints, the same in both graphs. Graphs
    from files carry whole numbers already. When no node or edge of either
    graph carries a label, there are none. When every label is a whole
    number from 0 to 2**32-1 and none is missing, they stay as they are.
    Otherwise every distinct value gets a number of its own, and a missing
    label is a value of its own too."""
    values = [x for g in graphs for x in g.vlabels] + [a[2] for g in graphs for a in g.arcs]
    if all(x is _MISSING for x in values):
        for g in graphs:
            g.vlabels = [] if all(x is _MISSING for x in g.vlabels) else g.vlabels
            g.arcs = [(u, v, 0) for u, v, _ in g.arcs]
        return
    if all(isinstance(x, int) and not isinstance(x, bool) and 0 <= x < 2 ** 32 for x in values):
        return
    ids = {}
    for g in graphs:
        g.vlabels = [ids.setdefault(x, len(ids)) for x in (g.vlabels or [_MISSING] * g.n)]
        g.arcs = [(u, v, ids.setdefault(x, len(ids))) for u, v, x in g.arcs]


class Solver:
    """A solver that owns its worker pool (or GPU) and solves pairs one after another."""

    def __init__(self, *, threads: Optional[int] = None, device: str = "auto"):
        if threads is not None and (not isinstance(threads, int) or isinstance(threads, bool)
                                    or not 1 <= threads <= MAX_THREADS):
            raise ValueError("threads must be a whole number from 1 to %d, or None (every CPU this process may use)" % MAX_THREADS)
        self._core = _core.Solver(device, threads or 0)

    @property
    def backend(self) -> str:
        return self._core.backend

    @property
    def threads(self) -> int:
        return self._core.threads

    def solve(self, g0, g1, *, connected: bool = False, timeout: Optional[float] = None,
              format: Optional[str] = None, labels: Optional[str] = None, label_mod: Optional[int] = None,
              directed: Optional[bool] = None, node_label: Optional[str] = None, edge_label: Optional[str] = None,
              node_match=None, edge_match=None, progress=None, progress_every: float = 5.0,
              proof=None, proof_parts=None, proof_disk=None, _handoff=None) -> Result:
        """Solves one pair. labels: None, "vertex", "edge" or "both" (networkx
        graphs read them from the node and edge attribute "label", or those
        that node_label= and edge_label= name, which imply labels of their
        kind; files from their own label fields); label_mod compares labels modulo that value;
        directed maps arcs to arcs in the same direction; by default it
        follows the graphs' own kind (two networkx DiGraphs are directed,
        a DiGraph with a Graph is a ValueError unless directed= is given).
        progress=True prints a status line on standard error every
        progress_every seconds while the search runs (time, size, upper
        bound, node rate); a callable gets each Status instead, in the
        calling thread, and an exception it raises stops the solve.
        proof="PREFIX" writes a certificate of optimality, PREFIX.opb (the
        pair's pseudo-Boolean model) and PREFIX.pbp (a VeriPB proof of the
        search, concluded when the solve is complete; PREFIX.pbp.unfinished
        until then), which ``python3 -m mcis.certificates PREFIX A B`` checks
        against the graph files; the search then runs on
        the solver's CPU threads, without the measures whose steps the
        proof does not log. proof_parts=True writes the proof in parts that
        the check runs on every core (PREFIX.pbp the top of the tree, each
        part of at least 256 KiB of steps its own PREFIX.part-K.pbp, listed in
        PREFIX.parts); a number of bytes sets that least size. proof_disk=
        BYTES makes the parts wait to be written while the parts not yet
        removed by a check that follows the run (``python3 -m
        mcis.certificates --follow --remove``) and the steps of the parts
        being searched take more than that."""
        # Arguments checked here, so that a wrong type is a plain TypeError
        # or ValueError rather than the extension's signature.
        for name, value in (("connected", connected), ("directed", directed)):
            if value is not None and not isinstance(value, bool):
                raise TypeError("%s must be True or False, not %r" % (name, value))
        for name, value in (("node_label", node_label), ("edge_label", edge_label)):
            if value is not None and not isinstance(value, str):
                raise TypeError("%s must be an attribute name (a str), not %r" % (name, value))
        if labels is not None and labels not in ("vertex", "edge", "both"):
            raise ValueError("labels must be None, 'vertex', 'edge' or 'both', not %r" % (labels,))
        if format is not None and format not in ("arg", "binary", "lad", "vlad", "dimacs"):
            raise ValueError("format must be 'arg', 'lad', 'vlad' or 'dimacs', not %r" % (format,))
        directed = _directedness(g0, g1, directed)
        # Matchers as networkx's isomorphism functions take them: their
        # attributes (with defaults) become the labels.
        node_attrs = _matcher_attributes(node_match, "node_match") if node_match is not None else None
        edge_attrs = _matcher_attributes(edge_match, "edge_match") if edge_match is not None else None
        if (node_attrs is not None or edge_attrs is not None) and labels is not None:
            raise ValueError("give labels= or node_match=/edge_match=, not both")
        labels = _labels_asked(labels, node_label is not None or node_attrs is not None,
                               edge_label is not None or edge_attrs is not None)
        if node_label is not None and node_attrs is not None:
            raise ValueError("give node_label= or node_match=, not both")
        if edge_label is not None and edge_attrs is not None:
            raise ValueError("give edge_label= or edge_match=, not both")
        # Only the labels that are compared are read, so that values of an
        # attribute not asked for are never questioned.
        vertex_name = (node_label or "label") if labels in ("vertex", "both") else None
        edge_name = (edge_label or "label") if labels in ("edge", "both") else None
        a = _as_graph(g0, format, vertex_name, edge_name, node_attrs, edge_attrs)
        b = _as_graph(g1, format, vertex_name, edge_name, node_attrs, edge_attrs)
        _label_ids([a, b])
        if timeout is not None and (isinstance(timeout, bool) or not isinstance(timeout, (int, float))
                                    or (isinstance(timeout, float) and math.isnan(timeout))):
            raise ValueError("timeout must be a number of seconds (0 or None: no limit), not %r" % (timeout,))
        # An int past the floats' range is as unlimited as inf is.
        seconds = 0.0 if timeout is None else float(timeout) if abs(timeout) < 2 ** 1000 else \
            (math.inf if timeout > 0 else -math.inf)
        if label_mod is not None and (not isinstance(label_mod, int) or label_mod < 1 or label_mod >= 2 ** 32):
            raise ValueError("label_mod must be a whole number from 1 to 2**32-1, or None")
        status = _status_reporter(progress, progress_every)
        if proof is not None:
            if not isinstance(proof, (str, os.PathLike)) or not os.fspath(proof):
                raise ValueError("proof must be a path prefix (a str or path), not %r" % (proof,))
            status = dict(status, proof=os.fspath(proof))
        if proof_parts is not None and proof_parts is not False:
            if proof is None:
                raise ValueError("proof_parts cuts the proof that proof= writes: give proof= too")
            if proof_parts is True:
                proof_parts = _core.Options().proof_part_bytes
            if isinstance(proof_parts, bool) or not isinstance(proof_parts, int) or not 0 <= proof_parts < 2 ** 40:
                raise ValueError("proof_parts must be True or a number of bytes from 0 to 2**40, not %r"
                                 % (proof_parts,))
            status = dict(status, proof_in_parts=True, proof_part_bytes=proof_parts)
        if proof_disk is not None:
            if proof_parts is None or proof_parts is False:
                raise ValueError("proof_disk bounds the disk of a proof in parts: give proof_parts too")
            if isinstance(proof_disk, bool) or not isinstance(proof_disk, int) or not 0 <= proof_disk < 2 ** 40:
                raise ValueError("proof_disk must be a number of bytes from 0 to 2**40, not %r" % (proof_disk,))
            status = dict(status, proof_disk_bytes=proof_disk)
        try:
            # _handoff: the hand-back protocol of mcis.dask.solve_one (the
            # fields of the core's Handoff: resume, start_groups, known_size,
            # hand_back_after, split_root, step_budget, poll_known_size,
            # poll_give_away, give_away, take_groups). The core's objects
            # are the call's alone: a frame that an exception keeps alive
            # holds none of them.
            d = self._core.solve(a.core(), b.core(),
                                 _options(connected, seconds, labels or "none", label_mod or 0, directed, status),
                                 _core_handoff(_handoff))
        except ValueError as e:
            if getattr(e, "_mcis_from_callback", False):
                raise
            raise InputError(str(e)) from None
        mapping = {a.names[v]: b.names[w] for v, w in d["pairs"]}
        result = Result(size=d["size"], mapping=mapping, complete=d["complete"], upper_bound=d["upper_bound"],
                        stats=d["stats"],
                        backend=d["backend"], seconds=d["seconds"], threads=d["threads"], valid=d["valid"],
                        fault=d["fault"], interrupted=d["interrupted"], out_of_memory=d["out_of_memory"],
                        certificate=d["certificate"])
        result.untried_groups = d["untried"]
        result._vertices = (a.n, b.n)  # for mcis.dask.solve_one's choice of decisions
        result._graph_refs = tuple(_weak(g) for g in (g0, g1))  # which graph is which side, for subgraph()
        if d["ctrl_c"]:
            raise Interrupted(result)
        return result

    def cancel(self) -> None:
        """Stops every solve in progress on this solver (call it from another
        thread); each returns the best mapping found so far, with
        complete=False and interrupted=True."""
        self._core.cancel()


def solve(g0, g1, *, connected: bool = False, timeout: Optional[float] = None, threads: Optional[int] = None,
          device: str = "auto", format: Optional[str] = None, labels: Optional[str] = None,
          label_mod: Optional[int] = None, directed: Optional[bool] = None, node_label: Optional[str] = None,
          edge_label: Optional[str] = None, node_match=None, edge_match=None, progress=None,
          progress_every: float = 5.0, proof=None, proof_parts=None, proof_disk=None) -> Result:
    """Solves one pair on a solver made for it.

    g0, g1      networkx graphs, (n, edges) pairs or file paths (see the module's help)
    connected   only connected common subgraphs count
    timeout     seconds; None or 0: no limit. A stopped solve has complete=False
    threads     CPU worker threads (1 to 4096; None: every CPU this process may use, after its
                affinity and any CPU quota of its container)
    device      "auto", "gpu" or "cpu"
    format      file format of paths: "arg", "lad", "vlad", "dimacs" (default: by suffix)
    labels      None, "vertex", "edge" or "both": which labels must agree
    label_mod   compare labels modulo this value
    directed    map arcs to arcs in the same direction (default: the graphs' own kind)
    node_label, edge_label   the networkx attributes that hold the labels (default
                "label"); naming one implies labels of its kind
    node_match, edge_match   matchers from networkx's categorical_node_match and
                categorical_edge_match: their attributes become the labels
    progress    True: a status line on standard error every progress_every
                seconds of the search; a callable: each Status, instead
    proof       a path prefix: write a certificate of optimality (PREFIX.opb
                and PREFIX.pbp, for the VeriPB checker)
    proof_parts True (or a part's least size in bytes): the proof in parts,
                checked on every core by python3 -m mcis.certificates
    proof_disk  bytes: the parts not yet removed by a check that follows the run and the
                steps of those being searched, at most (the parts wait to be written)
    """
    return Solver(threads=threads, device=device).solve(g0, g1, connected=connected, timeout=timeout,
                                                          format=format, labels=labels, label_mod=label_mod,
                                                          directed=directed, node_label=node_label,
                                                          edge_label=edge_label, node_match=node_match,
                                                          edge_match=edge_match, progress=progress,
                                                          progress_every=progress_every, proof=proof,
                                                          proof_parts=proof_parts, proof_disk=proof_disk)


def _labels_asked(labels: Optional[str], vertex_named: bool, edge_named: bool) -> Optional[str]:
    """The labels compared: those given, else those that a label attribute
    or a matcher names. A named kind that `labels` leaves out is an error,
    not a name silently ignored."""
    if labels is None:
        return "both" if vertex_named and edge_named else "vertex" if vertex_named else "edge" if edge_named else None
    for named, kind, names in ((vertex_named, "vertex", "node_label="), (edge_named, "edge", "edge_label=")):
        if named and labels not in (kind, "both"):
            raise ValueError("%s names %s labels, but labels=%r compares none of them; give labels=%r or 'both'"
                             % (names, kind, labels, kind))
    return labels


def _directedness(g0, g1, directed: Optional[bool]) -> bool:
    if directed is not None:
        return bool(directed)
    kinds = {g.is_directed() for g in (g0, g1) if _is_networkx(g)}
    if len(kinds) > 1:
        raise ValueError("one graph is directed and the other is not; say directed=True or directed=False")
    return kinds == {True}


def _error_result(e: BaseException, index: Optional[int] = None) -> Result:
    text = str(e) or type(e).__name__
    return Result(size=-1, complete=False, upper_bound=-1, error=text if index is None else "pair %d: %s" % (index, text))


def _solve_pairs(pairs: Iterable, solver: Solver, connected, timeout, format, rules,
                 first: int = 0) -> Iterator[Result]:
    """The results in order; a pair that fails is named by its index in the
    user's sequence, which starts at `first` for a chunk of it."""
    for index, pair in enumerate(pairs, first):
        try:
            g0, g1 = pair
            yield solver.solve(g0, g1, connected=connected, timeout=timeout, format=format, **rules)
        except (ValueError, TypeError, OSError) as e:
            yield _error_result(e, index)


def _refuse_proof_of_many(rules):
    # Every pair would write the same two files, on whichever machine
    # solved it: as the command line's --batch, a certificate is per pair.
    if "proof" in rules:
        raise ValueError("proof= writes the certificate of one pair, not of many: call solve() for each pair, "
                         "with a prefix of its own")


def solve_many(pairs: Iterable[Tuple[Any, Any]], *, connected: bool = False, timeout: Optional[float] = None,
               threads: Optional[int] = None, device: str = "auto", format: Optional[str] = None,
               progress: bool = False, client=None, chunk_size: int = 64, **rules) -> Iterator[Result]:
    """Solves a sequence of (g0, g1) pairs with one worker pool and yields the
    results in order. A pair that cannot be solved yields a Result whose
    ``error`` says why, and the others go on. With ``progress=True`` a tqdm
    bar is shown. With a dask.distributed ``client`` the pairs are solved in
    chunks on the cluster's workers (see mcis.dask)."""
    _refuse_proof_of_many(rules)
    if client is not None:
        from . import dask as mcis_dask
        yield from mcis_dask.solve_bag(pairs, client, connected=connected, timeout=timeout, threads=threads,
                                       device=device, format=format, chunk_size=chunk_size, progress=progress,
                                       **rules)
        return
    solver = Solver(threads=threads, device=device)
    results = _solve_pairs(pairs, solver, connected, timeout, format, rules)
    if progress:
        try:
            from tqdm import tqdm
        except ImportError:
            raise ImportError("progress=True needs the tqdm package: pip install tqdm") from None
        total = len(pairs) if hasattr(pairs, "__len__") else None
        results = tqdm(results, total=total, unit="pair")
    yield from results
