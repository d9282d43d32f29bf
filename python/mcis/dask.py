"""Many machines: pairs solved in chunks on a dask.distributed cluster.

    from dask.distributed import Client
    import mcis.dask
    results = mcis.dask.solve_bag(pairs, Client("scheduler:8786"))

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
