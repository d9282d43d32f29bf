#!/usr/bin/env python3
"""Deterministic benchmark pairs in both file formats.

Families follow the common-subgraph benchmark database (random graphs, 2D/3D/4D
meshes, bounded-valence graphs, regular and irregular). Each pair (A, B) is
built around a planted common induced subgraph: B holds A[S] for a random set S
of share * n vertices of A, plus new vertices wired by the family's rule, and
its vertices are shuffled. The answer is therefore at least |S|.

    generate.py OUT_DIR [--seed S] [--sizes 10,20,...] [--shares 0.1,...] [--families ...]

Writes OUT_DIR/<name>.A.lad, .B.lad, .A.bin, .B.bin and OUT_DIR/index.csv.
"""
import argparse
import csv
import os
import random
import struct

FAMILIES = [
    "r005", "r01", "r02", "r03", "r05", "r07",
    "m2D", "m2Dr", "m3D", "m3Dr", "m4D", "m4Dr",
    "b03", "b03m", "b06", "b06m", "b09", "b09m",
]


def empty(n):
    return [set() for _ in range(n)]


def add(adj, v, w):
    if v != w:
        adj[v].add(w)
        adj[w].add(v)


def random_graph(n, density, rng):
    adj = empty(n)
    for v in range(n):
        for w in range(v + 1, n):
            if rng.random() < density:
                add(adj, v, w)
    return adj


def mesh(n, dims, irregular, rng):
    """A dims-dimensional grid of about n vertices (cut to n), optionally with
    extra random edges (irregular meshes add about 20% more edges)."""
    side = max(2, round(n ** (1.0 / dims)))
    while side ** dims < n:
        side += 1
    coords = []
    for k in range(n):
        c, x = [], k
        for _ in range(dims):
            c.append(x % side)
            x //= side
        coords.append(tuple(c))
    index = {c: i for i, c in enumerate(coords)}
    adj = empty(n)
    for i, c in enumerate(coords):
        for d in range(dims):
            nb = list(c)
            nb[d] += 1
            j = index.get(tuple(nb))
            if j is not None:
                add(adj, i, j)
    if irregular:
        extra = max(1, sum(len(a) for a in adj) // 10)
        for _ in range(extra):
            add(adj, rng.randrange(n), rng.randrange(n))
    return adj


def bounded_valence(n, valence, irregular, rng):
    """Random edges with every degree at most the valence; regular graphs aim
    at every vertex reaching it, irregular ones at a random degree below it."""
    target = [valence if not irregular else rng.randint(1, valence) for _ in range(n)]
    adj = empty(n)
    for _ in range(n * valence * 4):
        v, w = rng.randrange(n), rng.randrange(n)
        if v != w and w not in adj[v] and len(adj[v]) < target[v] and len(adj[w]) < target[w]:
            add(adj, v, w)
    return adj


def family_graph(family, n, rng):
    if family.startswith("r"):
        return random_graph(n, {"r005": 0.05, "r01": 0.1, "r02": 0.2, "r03": 0.3, "r05": 0.5, "r07": 0.7}[family], rng)
    if family.startswith("m"):
        return mesh(n, int(family[1]), family.endswith("r"), rng)
    return bounded_valence(n, int(family[1:3]), family.endswith("m"), rng)


def wire_new_vertex(family, adj, v, rng):
    """Edges for a vertex added to B outside the planted part, by the family's rule."""
    n = len(adj)
    others = [w for w in range(n) if w != v]
    if family.startswith("r"):
        density = {"r005": 0.05, "r01": 0.1, "r02": 0.2, "r03": 0.3, "r05": 0.5, "r07": 0.7}[family]
        for w in others:
            if rng.random() < density:
                add(adj, v, w)
        return
    cap = {"m2": 4, "m3": 6, "m4": 8}.get(family[:2], None)
    if cap is None:
        cap = int(family[1:3])
    want = rng.randint(1, cap) if (family.endswith("m") or family.endswith("r")) else cap // 2 + 1
    rng.shuffle(others)
    for w in others:
        if len(adj[v]) >= want:
            break
        if len(adj[w]) < cap:
            add(adj, v, w)


def planted_pair(family, n, share, rng):
    a = family_graph(family, n, rng)
    k = max(1, round(share * n))
    s = sorted(rng.sample(range(n), k))
    pos = {v: i for i, v in enumerate(s)}
    b = empty(n)
    for v in s:
        for w in a[v]:
            if w in pos:
                add(b, pos[v], pos[w])
    for v in range(k, n):
        wire_new_vertex(family, b, v, rng)
    perm = list(range(n))
    rng.shuffle(perm)
    shuffled = empty(n)
    for v in range(n):
        for w in b[v]:
            add(shuffled, perm[v], perm[w])
    return a, shuffled, k


def write_lad(adj, path):
    with open(path, "w") as f:
        f.write("%d\n" % len(adj))
        for nb in adj:
            f.write(" ".join(str(x) for x in [len(nb)] + sorted(nb)) + "\n")


def write_binary(adj, path):
    n = len(adj)
    words = [n] + [0] * n
    for v in range(n):
        arcs = sorted(w for w in adj[v] if w > v)  # each edge once, as an arc from its lower end
        words.append(len(arcs))
        for w in arcs:
            words += [w, 0]
    with open(path, "wb") as f:
        f.write(struct.pack("<%dH" % len(words), *words))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("out_dir")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--sizes", default="10,20,30,40,50,64")
    p.add_argument("--shares", default="0.1,0.3,0.5,0.7,0.9")
    p.add_argument("--families", default=",".join(FAMILIES))
    args = p.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    rows = []
    for family in args.families.split(","):
        for n in (int(x) for x in args.sizes.split(",")):
            if not 1 <= n <= 64:
                raise SystemExit("sizes run from 1 to 64")
            for share in (float(x) for x in args.shares.split(",")):
                name = "%s_n%02d_s%02d" % (family, n, round(share * 100))
                rng = random.Random("%d/%s" % (args.seed, name))
                a, b, k = planted_pair(family, n, share, rng)
                for side, g in (("A", a), ("B", b)):
                    write_lad(g, os.path.join(args.out_dir, "%s.%s.lad" % (name, side)))
                    write_binary(g, os.path.join(args.out_dir, "%s.%s.bin" % (name, side)))
                rows.append({"pair": name, "family": family, "n": n, "share": share, "planted": k})
    with open(os.path.join(args.out_dir, "index.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=["pair", "family", "n", "share", "planted"])
        w.writeheader()
        w.writerows(rows)
    print("%d pairs in %s" % (len(rows), args.out_dir))


if __name__ == "__main__":
    main()
