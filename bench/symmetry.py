#!/usr/bin/env python3
"""What the pruning by symmetry saves: pairs with large automorphism groups
(2D and 3D meshes, cycles, disjoint copies) and isomorphic pairs G(n, p),
each solved with the pruning and without it (--without=symmetry).

    symmetry.py [--threads 1] [--timeout 60] [--match REGEX] [--binary PATH]

Prints, for each pair, the size and whether the limit fired, the branches
(the nodes that add a pair, host and device) and the search seconds, both
ways, and the ratio of branches. One thread by default: its branch counts
do not depend on how the tree was shared out. The greedy dive alone solves
the isomorphic pairs (no branch either way), so they also run without it.
"""
import argparse
import json
import os
import random
import re
import subprocess
import tempfile

import networkx as nx

HERE = os.path.dirname(os.path.abspath(__file__))


def write_lad(path, g):
    g = nx.convert_node_labels_to_integers(g)
    with open(path, "w") as f:
        f.write("%d\n" % g.number_of_nodes())
        for v in range(g.number_of_nodes()):
            nb = sorted(g[v])
            f.write(" ".join(map(str, [len(nb)] + nb)) + "\n")


def shuffled(g, rng):
    nodes = list(g.nodes())
    perm = nodes[:]
    rng.shuffle(perm)
    return nx.relabel_nodes(g, dict(zip(nodes, perm)))


def pairs():
    def grid(*dims):
        return nx.grid_graph(list(dims))

    def copies(h, k):
        return nx.disjoint_union_all([h] * k)

    yield "2D mesh 5x5 / 4x6", grid(5, 5), grid(4, 6)
    yield "2D mesh 6x6 / 5x7", grid(6, 6), grid(5, 7)
    yield "2D mesh 7x7 / 6x8", grid(7, 7), grid(6, 8)
    yield "2D mesh 8x8 / 7x9", grid(8, 8), grid(7, 9)
    yield "2D torus 6x6 / 5x7", nx.grid_2d_graph(6, 6, periodic=True), nx.grid_2d_graph(5, 7, periodic=True)
    yield "3D mesh 3x3x3 / 2x3x5", grid(3, 3, 3), grid(2, 3, 5)
    yield "3D mesh 3x3x4 / 2x4x5", grid(3, 3, 4), grid(2, 4, 5)
    yield "3D mesh 3x4x4 / 3x3x5", grid(3, 4, 4), grid(3, 3, 5)
    yield "cycles C40 / C37", nx.cycle_graph(40), nx.cycle_graph(37)
    yield "4 C5 / 4 P5", copies(nx.cycle_graph(5), 4), copies(nx.path_graph(5), 4)
    yield "5 K3 / 3 C5", copies(nx.complete_graph(3), 5), copies(nx.cycle_graph(5), 3)
    yield "hypercube Q5 / Q4 x P3", nx.hypercube_graph(5), nx.cartesian_product(nx.hypercube_graph(4),
                                                                                 nx.path_graph(3))
    yield "Petersen / 2D mesh 4x6", nx.petersen_graph(), grid(4, 6)
    for p in (0.02, 0.1, 0.3, 0.5, 0.9):
        rng = random.Random(int(p * 100))
        g = nx.gnp_random_graph(64, p, seed=rng.randrange(1 << 30))
        h = shuffled(g, rng)
        yield "isomorphic G(64, %.2f)" % p, g, h
        yield "  the same, without greedy", g, h


def solve(args, a, b, without):
    cmd = [args.binary, "--json", "--stats", "--device=cpu", "-t", str(args.timeout), a, b,
           "--threads=%d" % args.threads] + (["--without=" + ",".join(without)] if without else [])
    r = json.loads(subprocess.run(cmd, check=True, capture_output=True).stdout)
    return r["size"], r["timeout"], r["stats"]["branches"], r["seconds"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--timeout", type=int, default=60)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--match", default="", help="only the pairs whose name matches this regular expression")
    ap.add_argument("--binary", default=os.path.join(HERE, "..", "build", "mcis"))
    args = ap.parse_args()
    tmp = tempfile.mkdtemp()
    print("%-28s %5s %12s %9s %5s %12s %9s %10s" % ("pair", "size", "branches", "seconds", "size", "without",
                                                   "seconds", "ratio"))
    last = ""
    for name, g0, g1 in pairs():
        greedy = not name.startswith("  the same, without greedy")
        last = name if greedy else last
        if not re.search(args.match, last):
            continue
        a, b = os.path.join(tmp, "a.lad"), os.path.join(tmp, "b.lad")
        write_lad(a, g0)
        write_lad(b, g1)
        off = [] if greedy else ["greedy"]
        rows = [solve(args, a, b, off), solve(args, a, b, off + ["symmetry"])]
        cells = []
        for size, timeout, branches, seconds in rows:
            cells += ["%d%s" % (size, "*" if timeout else ""), branches, seconds]
        ratio = "%9.1fx" % (rows[1][2] / max(1, rows[0][2])) if rows[1][2] else "-"
        print("%-28s %5s %12d %9.3f %5s %12d %9.3f %10s" % tuple([name] + cells + [ratio]), flush=True)
    print("* the time limit fired: the size is the best found, the branches those taken until then")


if __name__ == "__main__":
    main()
