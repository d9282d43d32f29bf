import os

import networkx as nx
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))


@pytest.fixture(scope="session")
def shared_bench():
    path = os.path.normpath(os.path.join(ROOT, "..", "shared", "bench"))
    if not os.path.isdir(path):
        pytest.skip("no benchmark data at %s" % path)
    return path


@pytest.fixture(scope="session")
def mcis_binary():
    path = os.environ.get("MCIS_BINARY", os.path.join(ROOT, "build", "mcis"))
    if not os.access(path, os.X_OK):
        pytest.skip("no mcis program at %s (build it with cmake, or set MCIS_BINARY)" % path)
    return path


@pytest.fixture(scope="session")
def hard_pair():
    """Two random graphs whose search takes hours on any number of cores:
    the runs that use them must be stopped."""
    return nx.gnp_random_graph(50, 0.3, seed=12), nx.gnp_random_graph(50, 0.3, seed=13)
