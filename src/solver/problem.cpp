// The checks and the preparation of a pair: what cannot be searched is
// refused before anything is taken, then both graphs are ordered and turned
// into the search's inputs.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "graph/ordering.h"
#include "search/edge_count_pays.h"
#include "search/stereo_rule.h"
#include "search/symmetry.h"
#include "solver/run.h"

namespace mcis::solver_layer {

namespace {

// Codes for the values that occur in both graphs, 0 .. k-1 in sorted order
// (so that "no relation" sorts first and gets 0); a value found in one graph
// only gets a code of its side that matches nothing on the other.
template <class Key>
struct code_book {
    std::map<Key, uchar> codes;
    const uchar only0 = 254, only1 = 255;

    code_book(const std::set<Key>& in0, const std::set<Key>& in1, const Key* none, const char* what)
    {
        std::vector<Key> shared;
        if (none) // "no relation" is code 0 whether or not it occurs
            shared.push_back(*none);
        for (const Key& k : in0)
            if (in1.count(k) && !(none && k == *none))
                shared.push_back(k);
        if (shared.size() > 254)
            throw input_error(std::string("the graphs share ") + std::to_string(shared.size()) + " different " + what
                              + "; at most 254 are supported (--label-mod reduces them).");
        for (size_t i = 0; i < shared.size(); i++)
            codes[shared[i]] = static_cast<uchar>(i);
    }
    uchar code0(const Key& k) const
    {
        auto it = codes.find(k);
        return it == codes.end() ? only0 : it->second;
    }
    uchar code1(const Key& k) const
    {
        auto it = codes.find(k);
        return it == codes.end() ? only1 : it->second;
    }
};

// Calls f(v, u) for every ordered pair of distinct vertices with an arc
// either way: all other pairs have no relation. Ends early after a stop.
template <class F>
void for_each_related_pair(const graph& g, const util::stop_condition& stop, F f)
{
    for (int v = 0; v < g.n; v++) {
        if (v % graph_layer::rows_between_stop_checks == 0 && stop.requested())
            return;
        g.for_each_neighbour(v, [&](int u) { f(v, u); });
    }
}

// Whether a plain pair reads the graphs' adjacency rows in place of code
// matrices: when those would take 64 MiB or more. A row's bit costs a few
// more instructions than its byte (a quarter more on a pair of 300
// vertices), while matrices that large no longer sit in the caches.
bool uses_adjacency_rows(int n0, int n1)
{
    const unsigned long long codes = 1ull * n0 * n0 + 1ull * n1 * n1;
    return std::max(n0, n1) > static_cast<int>(id_vertex_limit<uchar>()) && codes >= (1ull << 26);
}

// Whether a plain pair that reads adjacency rows reads neighbour lists in
// their place, lists of `entries` starts and items in all: when they take
// at most an eighth of the rows' bytes (an average degree below about
// n/128). Then memory follows the edges, while a split reads a short list
// whole, and a long one by a binary search, where it would read a bit
// (split.h).
bool lists_pay(const graph& g0, const graph& g1, size_t entries)
{
    const unsigned long long row_bytes =
        8ull * (static_cast<size_t>(g0.n) * g0.row_words() + static_cast<size_t>(g1.n) * g1.row_words());
    return 8 * 4 * static_cast<unsigned long long>(entries) <= row_bytes;
}

// Vertex keys of the ordered graphs under the rules.
void fill_keys(const graph& g0, const graph& g1, const match_rules& rules, std::vector<uchar>& key0,
               std::vector<uchar>& key1)
{
    using graph_layer::vertex_key;
    std::set<vertex_key> keys0, keys1;
    for (int v = 0; v < g0.n; v++)
        keys0.insert(graph_layer::vertex_key_of(g0, v, rules));
    for (int v = 0; v < g1.n; v++)
        keys1.insert(graph_layer::vertex_key_of(g1, v, rules));
    const code_book<vertex_key> keys(keys0, keys1, nullptr, "vertex labels");
    key0.resize(g0.n);
    key1.resize(g1.n);
    for (int v = 0; v < g0.n; v++)
        key0[v] = keys.code0(graph_layer::vertex_key_of(g0, v, rules));
    for (int v = 0; v < g1.n; v++)
        key1[v] = keys.code1(graph_layer::vertex_key_of(g1, v, rules));
}

// Vertex keys and relation codes of the ordered graphs under the rules;
// after a stop, not all of them.
void fill_inputs(const graph& g0, const graph& g1, const match_rules& rules, const util::stop_condition& stop,
                 device_layer::graph_matrices& m, std::vector<uchar>& key0, std::vector<uchar>& key1)
{
    using graph_layer::relation;
    fill_keys(g0, g1, rules, key0, key1);
    std::set<relation> rel0, rel1;
    for_each_related_pair(g0, stop, [&](int v, int u) { rel0.insert(graph_layer::relation_of(g0, v, u, rules)); });
    for_each_related_pair(g1, stop, [&](int v, int u) { rel1.insert(graph_layer::relation_of(g1, v, u, rules)); });
    const relation none;
    const code_book<relation> relations(rel0, rel1, &none, "edge relations");
    // Plain adjacency has the codes 0 and 1 and needs no more than partition.
    m.multiway = false;
    if (stop.requested())
        return;
    // So does a pair whose related vertices have code 1 on both sides, or
    // that has none on one side (the other side's codes then match nothing,
    // as a 1 facing only 0s does): on large pairs the graphs' adjacency rows
    // are then the relations, and no matrix is made.
    bool bits_suffice = uses_adjacency_rows(g0.n, g1.n);
    for (const relation& r : rel0)
        bits_suffice = bits_suffice && (rel1.empty() || relations.code0(r) == 1);
    for (const relation& r : rel1)
        bits_suffice = bits_suffice && (rel0.empty() || relations.code1(r) == 1);
    if (bits_suffice) {
        m.bits0 = g0.adjacency.data();
        m.bits1 = g1.adjacency.data();
        m.words0 = static_cast<unsigned>(g0.row_words());
        m.words1 = static_cast<unsigned>(g1.row_words());
        return;
    }
    m.words0 = m.words1 = 0; // the shape may have expected rows
    m.adjmat0.reset(static_cast<size_t>(g0.n) * g0.n);
    m.adjmat1.reset(static_cast<size_t>(g1.n) * g1.n);
    for_each_related_pair(g0, stop, [&](int v, int u) {
        const uchar c = relations.code0(graph_layer::relation_of(g0, v, u, rules));
        m.adjmat0[static_cast<size_t>(v) * g0.n + u] = c;
        m.multiway = m.multiway || c > 1;
    });
    for_each_related_pair(g1, stop, [&](int v, int u) {
        const uchar c = relations.code1(graph_layer::relation_of(g1, v, u, rules));
        m.adjmat1[static_cast<size_t>(v) * g1.n + u] = c;
        m.multiway = m.multiway || c > 1;
    });
}

// Pairs related at all in n mask rows of `words` words (plane 0), loops
// aside.
double related_pairs(const uint64_t* rows, unsigned n, unsigned words)
{
    unsigned long long ends = 0;
    for (unsigned v = 0; v < n; v++) {
        for (unsigned k = 0; k < words; k++)
            ends += static_cast<unsigned long long>(__builtin_popcountll(rows[static_cast<size_t>(v) * words + k]));
        ends -= (rows[static_cast<size_t>(v) * words + v / 64] >> (v % 64)) & 1u;
    }
    return static_cast<double>(ends / 2);
}

} // namespace

// The memory a search may count on: the machine's, or less under an
// address-space limit (ulimit -v); 0 when neither can be told.
unsigned long long usable_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    unsigned long long have =
        pages > 0 && page > 0 ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page) : 0;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && (have == 0 || limit.rlim_cur < have))
        have = limit.rlim_cur;
    return have;
}

// Undirected, without edge labels: every related pair has the one code 1,
// or matches nothing when the other graph has no edges (fill_inputs), so
// adjacency rows or lists hold all of it. Certain, unlike the guess below.
bool relations_are_adjacency(const match_rules& rules)
{
    const bool edge_labels = rules.labels == label_kind::edge || rules.labels == label_kind::both;
    return !rules.directed && !edge_labels;
}

// The rules alone cannot tell whether the relations all have code 1 (a
// directed pair may have its arcs both ways), so this guess errs towards
// matrices, which take more memory.
bool expects_adjacency_rows(const graph& g0, const graph& g1, const match_rules& rules)
{
    return relations_are_adjacency(rules) && uses_adjacency_rows(g0.n, g1.n);
}

void expect_shape(device_layer::graph_matrices& shape, const graph& g0, const graph& g1, const match_rules& rules,
                  bool force_lists)
{
    shape.n0 = static_cast<unsigned>(g0.n);
    shape.n1 = static_cast<unsigned>(g1.n);
    shape.wide = std::max(g0.n, g1.n) > static_cast<int>(id_vertex_limit<uchar>());
    shape.bond_graphs = !g0.bond_atoms.empty();
    shape.stereo = !g0.stereo_centres.empty() || !g1.stereo_centres.empty();
    const bool rows = expects_adjacency_rows(g0, g1, rules);
    const bool plain = relations_are_adjacency(rules);
    const size_t entries =
        plain ? static_cast<size_t>(g0.n) + g1.n + 2 + 2 * static_cast<size_t>(g0.edge_count() + g1.edge_count()) : 0;
    const bool lists = plain && (force_lists || (rows && lists_pay(g0, g1, entries)));
    shape.list_entries = lists ? entries : 0;
    shape.words0 = rows && !lists ? static_cast<unsigned>(g0.row_words()) : 0;
    shape.words1 = rows && !lists ? static_cast<unsigned>(g1.row_words()) : 0;
}

// The bytes of a graph's edges and loops as given: its rows, or its lists
// (24 bytes a list, 4 an entry).
static unsigned long long given_bytes(const graph& g)
{
    const unsigned long long loops = 8 * g.row_words();
    if (!g.lists_form())
        return 8ull * (g.adjacency.size() + g.arcs.size()) + loops;
    unsigned long long bytes = loops + 24ull * (g.neighbours.size() + g.out_neighbours.size());
    for (const auto* lists : {&g.neighbours, &g.out_neighbours})
        for (const std::vector<uint32_t>& l : *lists)
            bytes += 4ull * l.size();
    return bytes;
}

// Refuses a pair whose search would not fit in memory, before any of it is
// taken. Counted: per graph, the graph as given (its rows and labels, which
// the caller holds through the solve), the relation codes (none for large undirected
// pairs without edge labels, whose adjacency rows serve instead; directed
// ones may need them), the ordered copy's rows and
// arc labels, the dive's lists of related vertices and the symmetry pass's
// graph; the host's groups (each holds both vertex arrays); and each
// worker's first stack and vertex arrays; with a certificate, the model's
// relation numbers, its table of variables and their names. Stacks that grow
// with the depth of the search come on top: they may take the room this
// returns, three quarters of the usable memory less what was counted (at
// least a quarter, since the count is at most half; 0 for no limit, when the
// memory cannot be told), and a search that needs more stops there.
unsigned long long check_memory(const graph& g0, const graph& g1, const match_rules& rules,
                                const device_layer::graph_matrices& shape, unsigned threads, bool certificate,
                                unsigned long long* counted)
{
    const bool lists = shape.list_entries > 0;
    const bool adjacency_rows = lists || expects_adjacency_rows(g0, g1, rules);
    unsigned long long need = 4 * static_cast<unsigned long long>(shape.list_entries); // the lists, if any
    for (const graph* g : {&g0, &g1}) {
        const unsigned long long n = static_cast<unsigned long long>(g->n);
        const unsigned long long arcs = static_cast<unsigned long long>(g->edge_count());
        const unsigned long long row_sets = g->has_own_arcs() ? 2 : 1; // arcs share the adjacency rows while symmetric
        need += given_bytes(*g) + 4 * g->vertex_labels.size() + 4 * g->arc_labels.size()
                + (adjacency_rows ? 0 : n * n)                    // relation codes
                + (lists ? 0 : row_sets * n * g->row_words() * 8) // the ordered copy's rows
                + (g->arc_labels.empty() ? 0 : 4 * n * n)         // and its arc labels
                + 8 * arcs                                        // the dive's related vertices
                + search::symmetry_bytes(static_cast<unsigned>(n), arcs);
    }
    const unsigned long long n0 = static_cast<unsigned long long>(g0.n), n1 = static_cast<unsigned long long>(g1.n);
    const unsigned long long id = std::max(n0, n1) > id_vertex_limit<uchar>() ? 2 : 1;
    const unsigned long long group = id * (n0 + n1 + 64);
    need +=
        3
        * std::min<unsigned long long>(search::host_groups_bytes + group,
                                       symmetry_groups * group); // the host's groups, reversed, and the device's copy
    need += std::max(1u, threads) * (16 * (8 * std::min(n0, n1) + 64) + 2 * group); // the workers' buffers
    if (certificate)
        need += 4 * (n0 * n0 + n1 * n1) + (1 + sizeof(std::string)) * n0 * n1;
    *counted = need;
    const unsigned long long have = usable_memory();
    if (have > 0 && need > have / 2)
        throw input_error(std::string(certificate ? "the search with a certificate" : "the search") + " on graphs of "
                          + std::to_string(g0.n) + " and " + std::to_string(g1.n) + " vertices would need "
                          + std::to_string(need >> 20) + " MiB; the process may use " + std::to_string(have >> 20)
                          + " MiB, and a search may take at most half of it.");
    return have == 0 ? 0 : have - have / 4 - need;
}

// A graph's stereocentres are well formed: each centre once, a vertex (an
// atom, on bond graphs) whose listed neighbours are its neighbours (on bond
// graphs, bonds at that atom), each listed once. "" when they are.
static std::string check_stereo_centres(const graph& g)
{
    const bool bonds = !g.bond_atoms.empty();
    std::vector<int32_t> seen;
    for (size_t i = 0; i < g.stereo_centres.size(); i++) {
        const stereo_centre& c = g.stereo_centres[i];
        const std::string which = "stereocentre " + std::to_string(i);
        if (c.centre < 0 || (!bonds && c.centre >= g.n))
            return which + " names " + (bonds ? "atom " : "vertex ") + std::to_string(c.centre)
                   + ", which the graph lacks.";
        if (std::find(seen.begin(), seen.end(), c.centre) != seen.end())
            return which + " repeats the centre " + std::to_string(c.centre) + ".";
        seen.push_back(c.centre);
        for (int k = 0; k < 4; k++) {
            const int32_t u = c.around[k];
            if (u < 0)
                continue;
            const bool next_to = u < g.n
                                 && (bonds ? g.bond_atoms[2 * u] == c.centre || g.bond_atoms[2 * u + 1] == c.centre
                                           : g.adjacent(c.centre, u));
            if (!next_to)
                return which + " lists " + std::to_string(u) + " around it, which is no "
                       + (bonds ? "bond at its atom." : "neighbour of it.");
            for (int j = 0; j < k; j++)
                if (c.around[j] == u)
                    return which + " lists " + std::to_string(u) + " around it twice.";
        }
    }
    return "";
}

// The centres in the rule's form (relation_matrices): STEREO_FIELDS entries
// each, and the centre at each vertex, or at each atom on bond graphs.
static void fill_centres(const graph& g, std::vector<int32_t>& centres, std::vector<int32_t>& centre_at)
{
    size_t slots = static_cast<size_t>(g.n);
    if (!g.bond_atoms.empty()) {
        slots = 0;
        for (const int32_t atom : g.bond_atoms)
            if (atom >= 0)
                slots = std::max(slots, static_cast<size_t>(atom) + 1);
        for (const stereo_centre& c : g.stereo_centres)
            slots = std::max(slots, static_cast<size_t>(c.centre) + 1);
    }
    centre_at.assign(slots, -1);
    centres.clear();
    for (const stereo_centre& c : g.stereo_centres) {
        centre_at[c.centre] = static_cast<int32_t>(centres.size() / STEREO_FIELDS);
        centres.push_back(c.centre);
        centres.insert(centres.end(), c.around.begin(), c.around.end());
        centres.push_back(c.clockwise ? 1 : 0);
    }
}

// A graph held as lists: n lists of ids from 0 to n-1, each increasing and
// without its own vertex, no rows, and the loops' words.
static void check_lists(const graph& g)
{
    const size_t n = static_cast<size_t>(g.n);
    if (!g.adjacency.empty() || !g.arcs.empty() || g.neighbours.size() != n
        || (!g.out_neighbours.empty() && g.out_neighbours.size() != n) || g.loops.size() != g.row_words())
        throw input_error("a graph held as lists must have n lists of neighbours (out_neighbours n or none), no "
                          "rows, and row_words() words of loops; make graphs with graph(n, graph_storage::lists).");
    for (const auto* lists : {&g.neighbours, &g.out_neighbours})
        for (size_t v = 0; v < lists->size(); v++) {
            const std::vector<uint32_t>& l = (*lists)[v];
            for (size_t i = 0; i < l.size(); i++)
                if (l[i] >= n || l[i] == v || (i > 0 && l[i] <= l[i - 1]))
                    throw input_error("the neighbour list of vertex " + std::to_string(v)
                                      + " must increase and hold ids from 0 to n-1 other than its own.");
        }
}

// Refuses graphs that break the library's invariants, and rules they cannot meet.
void check_problem(const graph& g0, const graph& g1, const options& opts)
{
    for (const graph* g : {&g0, &g1}) {
        if (g->n < 0 || g->n > graph_vertex_limit)
            throw input_error("graph has " + std::to_string(g->n) + " vertices; at most "
                              + std::to_string(graph_vertex_limit) + " are supported.");
        const size_t rows = static_cast<size_t>(g->n) * g->row_words();
        if (!g->neighbours.empty() || !g->out_neighbours.empty()) {
            check_lists(*g);
        } else if (g->adjacency.size() != rows || (!g->arcs.empty() && g->arcs.size() != rows)
                   || g->loops.size() != g->row_words()) {
            throw input_error("a graph's rows must hold n * row_words() words; make graphs with graph(n).");
        }
        if ((!g->vertex_labels.empty() && g->vertex_labels.size() != static_cast<size_t>(g->n))
            || (!g->arc_labels.empty() && g->arc_labels.size() != static_cast<size_t>(g->n) * g->n))
            throw input_error("a graph's label arrays must hold n (vertex) and n*n (arc) entries, or none.");
        if (!g->bond_atoms.empty() && g->bond_atoms.size() != 2 * static_cast<size_t>(g->n))
            throw input_error("a bond graph's bond_atoms must hold two atoms for each of its vertices.");
        if (!g->ring_bonds.empty() && (g->bond_atoms.empty() || g->ring_bonds.size() != static_cast<size_t>(g->n)))
            throw input_error("a bond graph's ring_bonds must hold one entry for each of its vertices, and "
                              "bond_atoms must be given too.");
        const std::string centres = check_stereo_centres(*g);
        if (!centres.empty())
            throw input_error(centres);
        const std::string mixed = check_edge_labels(*g, opts.rules);
        if (!mixed.empty())
            throw input_error(mixed);
    }
    if (g0.bond_atoms.empty() != g1.bond_atoms.empty())
        throw input_error("one graph of the pair is a bond graph (it has bond_atoms) and the other is not.");
    if (g0.ring_bonds.empty() != g1.ring_bonds.empty())
        throw input_error("one graph of the pair marks its ring bonds (ring_bonds) and the other does not.");
    if (std::isnan(opts.time_limit))
        throw input_error("the time limit is not a number.");
}

// Orders both graphs by degree (g1's density decides g0's direction and
// g0's decides g1's) and builds the relation codes and masks. False when
// the run stopped before all of it was done.
bool prepare(search_problem& p, const graph& g0, const graph& g1, const options& opts, const util::stop_condition& stop,
             result& res)
{
    // A pair searched on neighbour lists (expect_shape chose them) orders
    // copies without rows, and the lists are made from the caller's graphs.
    device_layer::graph_matrices& shape = *p.matrices;
    const bool lists = shape.list_entries > 0;
    p.g0 = graph_layer::order_by_degree(g0, graph_layer::ascending_order_for(g1), res.order0, stop, !lists);
    p.g1 = graph_layer::order_by_degree(g1, graph_layer::ascending_order_for(g0), res.order1, stop, !lists);
    if (stop.requested())
        return false;
    if (lists) {
        fill_keys(p.g0, p.g1, opts.rules, p.key0, p.key1);
        shape.multiway = false;
        graph_layer::ordered_neighbour_lists(g0, res.order0, shape.starts0, shape.lists0, stop);
        graph_layer::ordered_neighbour_lists(g1, res.order1, shape.starts1, shape.lists1, stop);
    } else {
        fill_inputs(p.g0, p.g1, opts.rules, stop, shape, p.key0, p.key1);
    }
    if (stop.requested())
        return false;
    if (opts.measures.mask_classes)
        p.matrices->add_mask_rows();
    // Bond graphs: each vertex's atoms, in the search's order.
    p.matrices->ends0 = p.g0.bond_atoms;
    p.matrices->ends1 = p.g1.bond_atoms;
    p.matrices->rings0 = p.g0.ring_bonds;
    if (p.matrices->stereo) {
        fill_centres(p.g0, p.matrices->stereo0, p.matrices->centre_at0);
        fill_centres(p.g1, p.matrices->stereo1, p.matrices->centre_at1);
    }
    p.tactics.connected = opts.connected;
    p.tactics.pop_failed_run = opts.measures.pop_failed_run;
    p.tactics.skip_forced_choice = opts.measures.skip_forced_choice;
    p.tactics.smaller_side = opts.measures.smaller_side;
    p.tactics.count_filter = opts.measures.count_filter;
    p.tactics.reach = opts.measures.reach;
    const relation_matrices m = p.matrices->view();
    p.tactics.edge_count = opts.measures.edge_count && m.rows0 != nullptr
                           && edge_count_pays(related_pairs(m.rows0, m.n0, m.mask_words), m.n0,
                                              related_pairs(m.rows1, m.n1, m.mask_words), m.n1);
    search::write_root_group(p.inputs(), p.root);
    return true;
}

// The report of a run stopped before its search could start: one pair of
// vertices of equal keys where there is one (any such pair is a common
// induced subgraph, connected too), the root's bound (per key, the smaller
// count), and the input ids in place of an order that was not made.
void stopped_before_search(const graph& g0, const graph& g1, const options& opts, const run_clock& clock, result& res)
{
    std::map<graph_layer::vertex_key, std::pair<int, int>> counts; // per key: g0's count, g1's
    std::map<graph_layer::vertex_key, int> first0;
    for (int v = 0; v < g0.n; v++) {
        const graph_layer::vertex_key k = graph_layer::vertex_key_of(g0, v, opts.rules);
        counts[k].first++;
        first0.emplace(k, v);
    }
    std::vector<unsigned> pair;
    for (int w = 0; w < g1.n; w++) {
        const graph_layer::vertex_key k = graph_layer::vertex_key_of(g1, w, opts.rules);
        counts[k].second++;
        auto v = first0.find(k);
        if (pair.empty() && v != first0.end())
            pair = {static_cast<unsigned>(v->second), static_cast<unsigned>(w)};
    }
    unsigned bound = 0;
    for (const auto& [key, count] : counts)
        bound += static_cast<unsigned>(std::min(count.first, count.second));
    res.order0.resize(g0.n);
    res.order1.resize(g1.n);
    std::iota(res.order0.begin(), res.order0.end(), 0);
    std::iota(res.order1.begin(), res.order1.end(), 0);
    finish_result(g0, g1, opts, clock, pair.data(), static_cast<unsigned>(pair.size() / 2), false, bound, res);
}

void finish_result(const graph& g0, const graph& g1, const options& opts, const run_clock& clock, const unsigned* pairs,
                   unsigned size, bool complete, unsigned upper_bound, result& res)
{
    res.pairs.clear();
    for (unsigned i = 0; i < size; i++)
        res.pairs.push_back({res.order0[pairs[2 * i]], res.order1[pairs[2 * i + 1]]});
    res.size = static_cast<int>(size);
    res.upper_bound = static_cast<int>(std::max(upper_bound, size));
    res.complete = complete || (res.untried_groups.empty() && res.upper_bound == res.size);
    res.interrupted = !res.complete && clock.stop.cancelled();
    res.seconds = util::seconds_since(clock.start);
    res.fault = check_mapping(g0, g1, res.pairs, opts.rules, opts.connected);
    res.valid = res.fault.empty();
    res.complete = res.complete && res.valid;
}

void release_beside_caller::operator()(search_problem* p) const
{
    const size_t bytes =
        p->matrices->adjmat0.size() + p->matrices->adjmat1.size()
        + sizeof(uint64_t) * (p->g0.adjacency.size() + p->g0.arcs.size() + p->g1.adjacency.size() + p->g1.arcs.size());
    if (bytes > (size_t{1} << 28)) {
        try {
            std::thread([p] { delete p; }).detach();
            return;
        } catch (const std::system_error&) {
            // no thread to spare: the caller waits
        }
    }
    delete p;
}

} // namespace mcis::solver_layer
