// The graph value, its degree ordering and the verifier.
#include "graph/ordering.h"
#include "util/handedness.h"
#include "util/shared_atom.h"

#include <algorithm>
#include <cstdio>

namespace mcis {

graph::graph(int vertices, graph_storage storage)
{
    if (vertices < 0)
        throw input_error("negative number of vertices (" + std::to_string(vertices) + ").");
    if (vertices > graph_vertex_limit)
        throw input_error("graph has " + std::to_string(vertices) + " vertices; at most "
                          + std::to_string(graph_vertex_limit) + " are supported.");
    n = vertices;
    automatic_ = storage == graph_storage::automatic;
    const bool lists = storage == graph_storage::lists || (automatic_ && n > graph_rows_up_to);
    if (lists && n > 0)
        neighbours.resize(n);
    else
        adjacency.assign(static_cast<size_t>(n) * row_words(), 0);
    loops.assign(row_words(), 0);
}

// Rows are packed 64 vertices to a word. With words = 2, v = 2 and w = 70, the word is 2 * 2 + 1 =
// 5 and the bit is 70 & 63 = 6.
static void set_bit(std::vector<uint64_t>& rows, size_t words, int v, int w)
{
    rows[static_cast<size_t>(v) * words + (static_cast<size_t>(w) >> 6)] |= 1ULL << (w & 63);
}

// Has to run before the bit and label writes, which index without a range check of their own.
static void check_ids(int n, int v, int w)
{
    if (v < 0 || v >= n || w < 0 || w >= n)
        throw input_error("vertex " + std::to_string(v) + " lists neighbour " + std::to_string(w)
                          + ", but vertex ids run from 0 to " + std::to_string(n - 1) + ".");
}

bool graph::listed(const std::vector<std::vector<uint32_t>>& lists, int v, int w)
{
    const std::vector<uint32_t>& l = lists[v];
    return std::binary_search(l.begin(), l.end(), static_cast<uint32_t>(w));
}

// Puts w on v's list in its place; an entry more when it was not there.
static size_t insert_sorted(std::vector<uint32_t>& list, int w)
{
    const auto at = std::lower_bound(list.begin(), list.end(), static_cast<uint32_t>(w));
    if (at != list.end() && *at == static_cast<uint32_t>(w))
        return 0;
    list.insert(at, static_cast<uint32_t>(w));
    return 1;
}

// The arc v->w (v != w) in the lists, and its edge in the adjacency lists.
void graph::insert_arc(int v, int w)
{
    if (!out_neighbours.empty())
        listed_ += insert_sorted(out_neighbours[v], w);
    listed_ += insert_sorted(neighbours[v], w);
    listed_ += insert_sorted(neighbours[w], v);
}

// A graph of automatic storage whose lists take more than half of what its
// rows would (a list's entry 4 bytes, a list 24 more) moves to rows, for good.
void graph::move_to_rows_when_dense()
{
    if (!automatic_ || !lists_form())
        return;
    const size_t sets = out_neighbours.empty() ? 1 : 2;
    const size_t row_bytes = sets * static_cast<size_t>(n) * row_words() * 8;
    if (2 * (4 * listed_ + 24 * sets * static_cast<size_t>(n)) <= row_bytes)
        return;
    adjacency.assign(static_cast<size_t>(n) * row_words(), 0);
    if (!out_neighbours.empty())
        arcs.assign(adjacency.size(), 0);
    for (int v = 0; v < n; v++) {
        for (uint32_t u : neighbours[v])
            set_bit(adjacency, row_words(), v, static_cast<int>(u));
        if (!out_neighbours.empty())
            for (uint32_t u : out_neighbours[v])
                set_bit(arcs, row_words(), v, static_cast<int>(u));
    }
    neighbours = {};
    out_neighbours = {};
    listed_ = 0;
}

void graph::add_arc(int v, int w, uint32_t label)
{
    check_ids(n, v, w);
    if (label != 0 && arc_labels.empty())
        arc_labels.assign(static_cast<size_t>(n) * n, 0);
    if (!arc_labels.empty())
        arc_labels[static_cast<size_t>(v) * n + w] = label;
    if (v == w) {
        loops[static_cast<size_t>(v) >> 6] |= 1ULL << (v & 63);
        return;
    }
    if (lists_form()) {
        if (out_neighbours.empty()) {
            if (adjacent(v, w))
                return; // v->w and w->v are both there already
            keep_arcs_apart();
        }
        insert_arc(v, w);
        move_to_rows_when_dense();
        return;
    }
    if (arcs.empty()) {
        if (adjacent(v, w))
            return;       // v->w and w->v are both there already
        arcs = adjacency; // the first arc without its reverse
    }
    set_bit(arcs, row_words(), v, w);
    set_bit(adjacency, row_words(), v, w);
    set_bit(adjacency, row_words(), w, v);
}

void graph::add_edge(int v, int w, uint32_t label)
{
    check_ids(n, v, w);
    if (v == w || !arcs.empty() || !out_neighbours.empty()) {
        add_arc(v, w, label);
        if (v != w)
            add_arc(w, v, label);
        return;
    }
    if (label != 0 && arc_labels.empty())
        arc_labels.assign(static_cast<size_t>(n) * n, 0);
    if (!arc_labels.empty())
        arc_labels[static_cast<size_t>(v) * n + w] = arc_labels[static_cast<size_t>(w) * n + v] = label;
    if (lists_form()) {
        insert_arc(v, w);
        move_to_rows_when_dense();
        return;
    }
    set_bit(adjacency, row_words(), v, w);
    set_bit(adjacency, row_words(), w, v);
}

void graph::keep_arcs_apart()
{
    if (lists_form()) {
        if (out_neighbours.empty()) {
            out_neighbours = neighbours;
            for (const std::vector<uint32_t>& l : neighbours)
                listed_ += l.size();
        }
    } else if (arcs.empty()) {
        arcs = adjacency;
    }
}

void graph::share_symmetric_arcs()
{
    if (arcs == adjacency)
        arcs = {};
    if (!out_neighbours.empty() && out_neighbours == neighbours) {
        for (const std::vector<uint32_t>& l : out_neighbours)
            listed_ -= l.size();
        out_neighbours = {};
    }
}

void graph::set_vertex_label(int v, uint32_t label)
{
    check_ids(n, v, v);
    if (label != 0 && vertex_labels.empty())
        vertex_labels.assign(n, 0);
    if (!vertex_labels.empty())
        vertex_labels[v] = label;
}

int graph::degree(int v) const
{
    if (lists_form())
        return static_cast<int>(neighbours[v].size());
    int d = 0;
    const size_t words = row_words();
    for (size_t i = 0; i < words; i++)
        d += __builtin_popcountll(adjacency[static_cast<size_t>(v) * words + i]);
    return d;
}

long long graph::edge_count() const
{
    long long sum = 0;
    for (int v = 0; v < n; v++)
        sum += degree(v);
    // Each adjacent pair sets a bit in two rows, so the sum is even: a triangle gives 6 / 2 = 3.
    // Opposite arcs count as one edge.
    return sum / 2;
}

// The check of every two pairs, which names the first fault in the order of
// the mapping's pairs. It costs the square of the mapping's size: 2 * 10^9
// tests for a mapping of 65,534 pairs.
static std::string first_fault(const graph& g0, const graph& g1, const mapping& m, const match_rules& rules)
{
    std::vector<bool> used0(g0.n), used1(g1.n);
    char line[128];
    for (size_t i = 0; i < m.size(); i++) {
        const int v = m[i].first, w = m[i].second;
        if (v < 0 || v >= g0.n || w < 0 || w >= g1.n) {
            snprintf(line, sizeof line, "pair (%d, %d) names a vertex that does not exist\n", v, w);
            return line;
        }
        if (used0[v]) {
            snprintf(line, sizeof line, "node %d of g0 used twice\n", v);
            return line;
        }
        if (used1[w]) {
            snprintf(line, sizeof line, "node %d of g1 used twice\n", w);
            return line;
        }
        used0[v] = true;
        used1[w] = true;
        if (graph_layer::vertex_key_of(g0, v, rules) != graph_layer::vertex_key_of(g1, w, rules)) {
            snprintf(line, sizeof line, "g0:%d and g1:%d have different labels\n", v, w);
            return line;
        }
        // Later pairs are enough, since a relation covers both directions and earlier pairs have
        // already met this one.
        for (size_t j = i + 1; j < m.size(); j++) {
            const int v2 = m[j].first, w2 = m[j].second;
            if (v2 < 0 || v2 >= g0.n || w2 < 0 || w2 >= g1.n)
                continue; // reported when pair j is checked
            // Pairs (1, 4) and (1, 5) are reported here as a difference if 4 and 5 are adjacent in
            // g1; if not, the outer loop reports node 1 as used twice when it reaches the second
            // pair.
            if (v2 == v || w2 == w) {
                // A vertex used again meets its own diagonal: no edge.
                if (g0.adjacent(v, v2) != g1.adjacent(w, w2)) {
                    snprintf(line, sizeof line, "g0(%d-%d) is different than g1(%d-%d)\n", v, v2, w, w2);
                    return line;
                }
                continue;
            }
            if (graph_layer::relation_of(g0, v, v2, rules) != graph_layer::relation_of(g1, w, w2, rules)) {
                snprintf(line, sizeof line, "g0(%d-%d) is different than g1(%d-%d)\n", v, v2, w, w2);
                return line;
            }
        }
    }
    return "";
}

// Whether m keeps every relation, in time linear in the rows of the mapped
// vertices: each pair (v, w) has to see its mapped g0 neighbours map to g1
// neighbours of w under the same relation, and w as many mapped neighbours
// as v has. Then no pair of the mapping is related in g1 alone, since w's
// mapped neighbours are exactly the images of v's. The graph's adjacency
// rows hold both directions of every arc, so every relation shows in them.
static bool keeps_relations(const graph& g0, const graph& g1, const mapping& m, const match_rules& rules)
{
    std::vector<int> image(g0.n, -1);
    std::vector<bool> mapped1(g1.n, false);
    for (const auto& [v, w] : m) {
        if (v < 0 || v >= g0.n || w < 0 || w >= g1.n || image[v] >= 0 || mapped1[w])
            return false;
        if (graph_layer::vertex_key_of(g0, v, rules) != graph_layer::vertex_key_of(g1, w, rules))
            return false;
        image[v] = w;
        mapped1[w] = true;
    }
    for (const auto& pair : m) {
        const int v = pair.first, w = pair.second; // plain names: lambdas below take them
        size_t seen0 = 0, seen1 = 0;
        bool same = true;
        g0.for_each_neighbour(v, [&](int u) {
            if (image[u] < 0)
                return;
            seen0++;
            same =
                same && graph_layer::relation_of(g0, v, u, rules) == graph_layer::relation_of(g1, w, image[u], rules);
        });
        g1.for_each_neighbour(w, [&](int u) { seen1 += mapped1[u]; });
        if (!same || seen0 != seen1)
            return false;
    }
    return true;
}

// Whether the mapped vertices of g0 induce a connected graph (joined by an
// arc either way), in time linear in their rows. Called on a mapping that
// keeps the relations, whose g1 side is then connected exactly when g0's is.
static bool mapped_side_connected(const graph& g0, const mapping& m)
{
    if (m.empty())
        return true;
    std::vector<char> mapped(g0.n, 0), reached(g0.n, 0);
    for (const auto& pair : m)
        mapped[pair.first] = 1;
    std::vector<int> todo{m[0].first};
    reached[m[0].first] = 1;
    size_t count = 1;
    while (!todo.empty()) {
        const int v = todo.back();
        todo.pop_back();
        g0.for_each_neighbour(v, [&](int u) {
            if (mapped[u] && !reached[u]) {
                reached[u] = 1;
                count++;
                todo.push_back(u);
            }
        });
    }
    return count == m.size();
}

// The rule of bond graphs: a triangle of bonds is three bonds on one atom
// or a ring of three, and a mapping keeps which. Cubic in the mapping's
// size, which for molecules is a few dozen bonds.
static std::string triangle_fault(const graph& g0, const graph& g1, const mapping& m)
{
    auto shared = [](const graph& g, int v, int u) {
        return shared_atom(g.bond_atoms.data(), static_cast<unsigned>(v), static_cast<unsigned>(u));
    };
    for (size_t i = 0; i < m.size(); i++)
        for (size_t j = i + 1; j < m.size(); j++)
            for (size_t k = j + 1; k < m.size(); k++) {
                const int v = m[i].first, v2 = m[j].first, v3 = m[k].first;
                const int w = m[i].second, w2 = m[j].second, w3 = m[k].second;
                const int32_t a = shared(g0, v, v2), b = shared(g0, v, v3);
                if (a < 0 || b < 0 || shared(g0, v2, v3) < 0)
                    continue;
                if ((a == b) != (shared(g1, w, w2) == shared(g1, w, w3))) {
                    char line[160];
                    snprintf(line, sizeof line,
                             "bonds %d, %d, %d of g0 and %d, %d, %d of g1: three bonds on one atom against a ring\n", v,
                             v2, v3, w, w2, w3);
                    return line;
                }
            }
    return "";
}

// The rule of whole rings: each mapped ring bond of g0 lies on a cycle of
// the mapped bonds, that is, its two atoms stay joined by the other mapped
// bonds. Quadratic in the mapping's size for each ring bond.
static std::string ring_fault(const graph& g0, const mapping& m)
{
    for (size_t i = 0; i < m.size(); i++) {
        const int b = m[i].first;
        if (!g0.ring_bonds[b])
            continue;
        const int32_t from = g0.bond_atoms[2 * b], to = g0.bond_atoms[2 * b + 1];
        std::vector<int32_t> reached{from};
        for (size_t k = 0; k < reached.size() && reached.back() != to; k++)
            for (size_t j = 0; j < m.size(); j++) {
                const int c = m[j].first;
                const int32_t x = g0.bond_atoms[2 * c], y = g0.bond_atoms[2 * c + 1];
                if (j == i || (x != reached[k] && y != reached[k]))
                    continue;
                const int32_t other = x == reached[k] ? y : x;
                if (std::find(reached.begin(), reached.end(), other) == reached.end())
                    reached.push_back(other);
            }
        if (std::find(reached.begin(), reached.end(), to) == reached.end())
            return "ring bond " + std::to_string(b)
                   + " of g0 is mapped on no cycle of the mapped bonds: rings are "
                     "matched whole\n";
    }
    return "";
}

// Matched chirality: each centre of g0 whose image is a centre of g1 keeps
// its handedness. A centre's image is its vertex's on atom graphs, and on
// bond graphs the atom that the images of two bonds mapped at it share.
static std::string stereo_fault(const graph& g0, const graph& g1, const mapping& m)
{
    const bool bonds = !g0.bond_atoms.empty();
    auto image = [&](int32_t v) {
        for (const auto& [x, y] : m)
            if (x == v)
                return static_cast<int32_t>(y);
        return int32_t{-1};
    };
    for (const stereo_centre& c : g0.stereo_centres) {
        int32_t at = -1;
        if (!bonds) {
            at = image(c.centre);
        } else {
            std::vector<int32_t> images;
            for (const int32_t u : c.around)
                if (const int32_t y = u < 0 ? -1 : image(u); y >= 0)
                    images.push_back(y);
            if (images.size() >= 2 && !g1.bond_atoms.empty())
                at = shared_atom(g1.bond_atoms.data(), static_cast<unsigned>(images[0]),
                                 static_cast<unsigned>(images[1]));
        }
        const stereo_centre* d = nullptr;
        for (const stereo_centre& e : g1.stereo_centres)
            if (at >= 0 && e.centre == at)
                d = &e;
        if (!d)
            continue;
        int to[4] = {-1, -1, -1, -1};
        bool off = false;
        for (int k = 0; k < 4; k++) {
            const int32_t y = c.around[k] < 0 ? -1 : image(c.around[k]);
            for (int j = 0; j < 4 && y >= 0; j++)
                if (d->around[j] == y)
                    to[k] = j;
            off = off || (y >= 0 && to[k] < 0);
        }
        if (off || !keeps_handedness(to, c.clockwise, d->clockwise))
            return "stereocentre " + std::to_string(c.centre) + " of g0 maps onto " + std::to_string(at)
                   + " of g1 with the other handedness\n";
    }
    return "";
}

std::string check_mapping(const graph& g0, const graph& g1, const mapping& m, const match_rules& rules, bool connected)
{
    if (!keeps_relations(g0, g1, m, rules)) {
        const std::string fault = first_fault(g0, g1, m, rules);
        return fault.empty() ? "the mapping does not keep the graphs' relations\n" : fault;
    }
    if (connected && !mapped_side_connected(g0, m))
        return "the common subgraph is not connected, and connected mode asks for a connected one\n";
    if (!g0.bond_atoms.empty() && !g1.bond_atoms.empty()) {
        std::string fault = triangle_fault(g0, g1, m);
        if (fault.empty() && !g0.ring_bonds.empty())
            fault = ring_fault(g0, m);
        if (!fault.empty())
            return fault;
    }
    return stereo_fault(g0, g1, m);
}

static bool edge_labels_on(const match_rules& r)
{
    return r.labels == label_kind::edge || r.labels == label_kind::both;
}

static bool vertex_labels_on(const match_rules& r)
{
    return r.labels == label_kind::vertex || r.labels == label_kind::both;
}

static uint32_t reduced(uint32_t label, const match_rules& r)
{
    // A label_mod of 0 means no reduction, which also avoids a division by zero. With 10, the
    // labels 3 and 13 become equal.
    return r.label_mod ? label % r.label_mod : label;
}

std::string check_edge_labels(const graph& g, const match_rules& rules)
{
    if (rules.directed || !edge_labels_on(rules))
        return "";
    std::string fault;
    for (int v = 0; v < g.n && fault.empty(); v++)
        g.for_each_neighbour(v, [&](int u) {
            if (fault.empty() && u > v && g.has_arc(v, u) && g.has_arc(u, v)
                && reduced(g.arc_label(v, u), rules) != reduced(g.arc_label(u, v), rules))
                fault = "the edge " + std::to_string(v) + "-" + std::to_string(u) + " is stored as the arcs "
                        + std::to_string(v) + "->" + std::to_string(u) + " (label " + std::to_string(g.arc_label(v, u))
                        + ") and " + std::to_string(u) + "->" + std::to_string(v) + " (label "
                        + std::to_string(g.arc_label(u, v))
                        + "), whose labels differ, and an undirected edge has one label; --directed "
                        + "(directed=True in Python) compares the arcs as they are, each with its own label, or give "
                        + "both arcs one label.";
        });
    return fault;
}

namespace graph_layer {

// Attributes that the rules ignore are set to 0, so two keys differ only in what counts for the
// match.
vertex_key vertex_key_of(const graph& g, int v, const match_rules& rules)
{
    vertex_key k;
    k.label = vertex_labels_on(rules) ? reduced(g.vertex_label(v), rules) : 0;
    k.loop = g.has_loop(v);
    k.loop_label = k.loop && edge_labels_on(rules) ? reduced(g.arc_label(v, v), rules) : 0;
    return k;
}

relation relation_of(const graph& g, int v, int u, const match_rules& rules)
{
    relation r;
    const bool labelled = edge_labels_on(rules);
    if (rules.directed) {
        // out and in are seen from v, so two relations are comparable only when both vertex pairs
        // are given in corresponding order.
        r.out = g.has_arc(v, u);
        r.in = g.has_arc(u, v);
        r.out_label = r.out && labelled ? reduced(g.arc_label(v, u), rules) : 0;
        r.in_label = r.in && labelled ? reduced(g.arc_label(u, v), rules) : 0;
    } else {
        r.out = g.adjacent(v, u);
        // An edge stored as a single arc may run either way, so the label comes from v->u if that
        // arc exists and from u->v otherwise.
        r.out_label = r.out && labelled ? reduced(g.has_arc(v, u) ? g.arc_label(v, u) : g.arc_label(u, v), rules) : 0;
    }
    return r;
}

// True when more than half of all vertex pairs are adjacent: of the 10 pairs among 5 vertices, 6
// edges give 12 > 10, while 5 give 10 and false. n is widened first because 65,534 squared
// overflows an int.
bool ascending_order_for(const graph& other)
{
    const long long n = other.n;
    return 2 * other.edge_count() > n * (n - 1) / 2;
}

graph order_by_degree(const graph& g, bool ascending, std::vector<int>& order, const util::stop_condition& stop,
                      bool with_rows)
{
    order.resize(g.n);
    std::vector<int> degree(g.n);
    for (int i = 0; i < g.n; i++) {
        if (i % rows_between_stop_checks == 0 && stop.requested())
            return graph(0);
        order[i] = i;
        degree[i] = g.degree(i);
    }
    // Stable: vertices of equal degree keep their old relative order.
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return ascending ? degree[a] < degree[b] : degree[a] > degree[b]; });
    std::vector<int> position(g.n);
    for (int i = 0; i < g.n; i++)
        position[order[i]] = i;
    if (stop.requested())
        return graph(0);
    // The copy's rows are zeroed a block of rows at a time, looking at the
    // stop between blocks: at 65,534 vertices they are 1 GB a graph, half a
    // second of writing.
    graph h;
    h.n = g.n;
    const size_t words = g.row_words(), row_words_total = static_cast<size_t>(g.n) * words;
    h.loops.assign(words, 0);
    for (std::vector<uint64_t>* rows : {&h.adjacency, &h.arcs}) {
        if (!with_rows || (rows == &h.arcs && !g.has_own_arcs()))
            break; // the copy shares its rows too
        rows->reserve(row_words_total);
        while (rows->size() < row_words_total) {
            if (stop.requested())
                return graph(0);
            rows->resize(std::min(row_words_total, rows->size() + rows_between_stop_checks * words));
        }
    }
    for (int i = 0; i < g.n; i++) {
        if (i % rows_between_stop_checks == 0 && stop.requested())
            return graph(0);
        if (g.has_loop(order[i]))
            h.loops[static_cast<size_t>(i) >> 6] |= 1ULL << (i & 63);
        if (!with_rows)
            continue;
        const size_t new_row = static_cast<size_t>(i) * words;
        g.for_each_neighbour(order[i], [&](int u) {
            const int j = position[u];
            h.adjacency[new_row + (j >> 6)] |= 1ULL << (j & 63);
        });
        if (g.has_own_arcs())
            g.for_each_neighbour(
                order[i],
                [&](int u) {
                    const int j = position[u];
                    h.arcs[new_row + (j >> 6)] |= 1ULL << (j & 63);
                },
                true);
    }
    if (!g.vertex_labels.empty()) {
        h.vertex_labels.resize(g.n);
        for (int i = 0; i < g.n; i++)
            h.vertex_labels[i] = g.vertex_labels[order[i]];
    }
    if (!g.bond_atoms.empty()) {
        h.bond_atoms.resize(2 * static_cast<size_t>(g.n));
        for (int i = 0; i < g.n; i++) {
            h.bond_atoms[2 * i] = g.bond_atoms[2 * order[i]];
            h.bond_atoms[2 * i + 1] = g.bond_atoms[2 * order[i] + 1];
        }
    }
    h.stereo_centres = g.stereo_centres;
    for (stereo_centre& c : h.stereo_centres) {
        if (g.bond_atoms.empty())
            c.centre = position[c.centre];
        for (int32_t& u : c.around)
            u = u < 0 ? u : position[u];
    }
    if (!g.ring_bonds.empty()) {
        h.ring_bonds.resize(g.n);
        for (int i = 0; i < g.n; i++)
            h.ring_bonds[i] = g.ring_bonds[order[i]];
    }
    if (!g.arc_labels.empty()) {
        h.arc_labels.resize(static_cast<size_t>(g.n) * g.n);
        for (int i = 0; i < g.n; i++) {
            if (i % rows_between_stop_checks == 0 && stop.requested())
                return graph(0);
            for (int j = 0; j < g.n; j++)
                h.arc_labels[static_cast<size_t>(i) * g.n + j] =
                    g.arc_labels[static_cast<size_t>(order[i]) * g.n + order[j]];
        }
    }
    return h;
}

void ordered_neighbour_lists(const graph& g, const std::vector<int>& order, std::vector<uint32_t>& starts,
                             std::vector<uint32_t>& items, const util::stop_condition& stop)
{
    std::vector<int> position(g.n);
    for (int i = 0; i < g.n; i++)
        position[order[i]] = i;
    starts.assign(1, 0);
    starts.reserve(static_cast<size_t>(g.n) + 1);
    items.clear();
    items.reserve(2 * static_cast<size_t>(g.edge_count()));
    for (int i = 0; i < g.n; i++) {
        if (i % rows_between_stop_checks == 0 && stop.requested())
            return;
        const size_t first = items.size();
        g.for_each_neighbour(order[i], [&](int u) { items.push_back(static_cast<uint32_t>(position[u])); });
        std::sort(items.begin() + static_cast<std::ptrdiff_t>(first), items.end());
        starts.push_back(static_cast<uint32_t>(items.size()));
    }
}

} // namespace graph_layer
} // namespace mcis
