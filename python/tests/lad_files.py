"""Graphs written as LAD files for the tests that run the program."""
import networkx as nx


def write_lad(path, g, labelled=False):
    """g as LAD, its nodes numbered from 0 (vlad with each vertex's "label"
    attribute first when `labelled`); returns the path."""
    g = nx.convert_node_labels_to_integers(g)
    with open(path, "w") as f:
        f.write("%d\n" % g.number_of_nodes())
        for v in range(g.number_of_nodes()):
            head = "%d " % g.nodes[v]["label"] if labelled else ""
            nb = sorted(g.neighbors(v))
            f.write("%s%d %s\n" % (head, len(nb), " ".join(map(str, nb))))
    return str(path)
