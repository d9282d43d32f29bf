#include "search/symmetry.h"
#include "util/tuning.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#ifdef MCIS_HAVE_NAUTY
#include "nausparse.h"
#endif

namespace mcis::search {

#ifdef MCIS_HAVE_NAUTY

using tuning::known_orbits_bytes;
using tuning::largest_symmetric_graph;

// nauty looks at this between the nodes of its search: a call whose run
// must stop is told to end (nauty's request word is process-wide, so a call
// on another thread may end early too, which only costs it its pruning).
thread_local const util::stop_condition* call_stop = nullptr;
thread_local bool asked_to_end = false;

void check_call_stop(graph*, int*, int*, int, int, int, int, int, int)
{
    if (call_stop && !asked_to_end && call_stop->requested()) {
        asked_to_end = true;
        nauty_kill_request = 1;
    }
}

// nauty keeps its work space per thread (it is built thread-local) and never
// frees it: a caller that solves on a fresh thread each time, as Python's
// binding does, would grow by kilobytes a solve. A thread that called nauty
// releases it when it ends.
struct nauty_space_release {
    ~nauty_space_release()
    {
        nauty_freedyn();
        nautil_freedyn();
        nausparse_freedyn();
    }
};
thread_local nauty_space_release release_at_thread_end;

// Twins: two vertices of one key whose relations to every other vertex are
// the same, and whose relations to each other are one code both ways (0 for
// false twins, non-adjacent with equal neighbourhoods; c > 0 for true twins).
// Swapping two twins is an automorphism, and each vertex has twins of one
// kind at most, so twins fall into classes. The automorphisms of the graph
// are those of its quotient (a vertex a class, coloured by the class's key,
// kind and size) with any permutation of each class: nauty works on the
// quotient, and the classes' own symmetric groups, which can be vast (many
// isolated vertices), are counted, not searched.
struct twin_classes {
    std::vector<unsigned> of;                   // the class of each vertex
    std::vector<std::vector<unsigned>> members; // of each class, ascending
    std::vector<unsigned> kind;                 // 0: single or false twins, 1 + c: true twins of code c
};

// A hash of a vertex's row and column, with its own entry read as 0, as a
// sum of one term an entry, so that the own entry can be replaced in O(1).
uint64_t entry_hash(unsigned u, uchar row, uchar column)
{
    uint64_t x = (static_cast<uint64_t>(u) << 16 | static_cast<uint64_t>(row) << 8 | column) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return x * 0xBF58476D1CE4E5B9ull;
}

// Empty classes when `stop` came first.
twin_classes find_twins(const relation_matrices& m, bool right, const uchar* keys, const std::vector<uchar>& codes,
                        const util::stop_condition& stop)
{
    const unsigned n = right ? m.n1 : m.n0;
    auto at = [&](unsigned v, unsigned u) { return relation_code(m, right, v, u); };
    std::vector<uint64_t> hash(n, 0);
    for (unsigned v = 0; v < n; v++) {
        if (v % 64 == 0 && stop.requested())
            return {};
        uint64_t h = 0;
        for (unsigned u = 0; u < n; u++)
            if (u != v)
                h += entry_hash(u, at(v, u), at(u, v));
        hash[v] = h + entry_hash(v, 0, 0);
    }
    // Vertices v and w agree once v's own entry reads `own` and so does w's.
    auto same = [&](unsigned v, unsigned w, uchar own) {
        if (keys[v] != keys[w])
            return false;
        for (unsigned u = 0; u < n; u++) {
            const uchar rv = u == v ? own : at(v, u), rw = u == w ? own : at(w, u);
            const uchar cv = u == v ? own : at(u, v), cw = u == w ? own : at(u, w);
            if (rv != rw || cv != cw)
                return false;
        }
        return true;
    };
    twin_classes t;
    t.of.assign(n, ~0u);
    // Own entry 0 finds false twins, own entry c true twins of code c.
    std::vector<uchar> owns{0};
    for (uchar c : codes)
        if (c != 0)
            owns.push_back(c);
    for (uchar own : owns) {
        std::unordered_map<uint64_t, std::vector<unsigned>> buckets; // hash -> classes found under it
        for (unsigned v = 0; v < n; v++) {
            if (v % 64 == 0 && stop.requested())
                return {};
            if (t.of[v] != ~0u && t.members[t.of[v]].size() > 1)
                continue; // twins of another kind already
            const uint64_t h = hash[v] - entry_hash(v, 0, 0) + entry_hash(v, own, own) + keys[v];
            std::vector<unsigned>& found = buckets[h];
            unsigned joined = ~0u;
            for (unsigned c : found)
                if (same(t.members[c][0], v, own)) {
                    joined = c;
                    break;
                }
            if (joined == ~0u) {
                if (t.of[v] == ~0u) {
                    t.of[v] = static_cast<unsigned>(t.members.size());
                    t.members.push_back({v});
                    t.kind.push_back(0);
                }
                found.push_back(t.of[v]);
                continue;
            }
            // v leaves its single class for the twins' class
            const unsigned old = t.of[v];
            if (old != ~0u)
                t.members[old].clear();
            t.members[joined].push_back(v);
            t.of[v] = joined;
            t.kind[joined] = own == 0 ? 0u : 1u + own;
        }
    }
    // Renumber without the classes emptied on the way, in order of their
    // smallest vertex.
    std::vector<unsigned> order;
    for (unsigned c = 0; c < t.members.size(); c++)
        if (!t.members[c].empty()) {
            std::sort(t.members[c].begin(), t.members[c].end());
            order.push_back(c);
        }
    std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return t.members[a][0] < t.members[b][0]; });
    twin_classes sorted;
    sorted.of.assign(n, 0);
    for (unsigned c : order) {
        for (unsigned v : t.members[c])
            sorted.of[v] = static_cast<unsigned>(sorted.members.size());
        sorted.members.push_back(std::move(t.members[c]));
        sorted.kind.push_back(t.kind[c]);
    }
    return sorted;
}

// Relation codes become a graph nauty takes: one layer of the quotient's
// vertices per bit of the codes, an arc v -> u in layer b when bit b of
// code(v, u) is set, and each vertex joined to its copies in the next layer.
// Automorphisms of the layered graph that keep the layers are exactly those
// of the codes.
struct graph_symmetry::impl {
    unsigned n = 0; // vertices of the graph
    unsigned q = 0; // twin classes: the quotient's vertices
    unsigned layers = 1;
    bool directed = false;
    util::stop_condition stop;
    std::vector<uchar> keys; // of each vertex
    twin_classes twins;
    std::vector<size_t> starts;
    std::vector<int> degrees, targets;
    std::vector<int> lab, ptn, orbit;
    std::vector<int> vertex_orbit; // the last answer, one entry a vertex
    // Orbits by the cells they were computed for (empty: the identity alone).
    std::string key;
    std::unordered_map<std::string, std::vector<int>> known;

    // The orbits of the group that fixes each of `fixed` and keeps the free
    // vertices together, into vertex_orbit; false when every orbit is a
    // single vertex, or when the stop ended the call (`ended` then). A class's non-fixed members mix freely within their part
    // (free or not); across classes they move as nauty's quotient orbits
    // say, under a colouring that individualises each class holding a fixed
    // vertex and tells the others apart by key, kind and the sizes of their
    // two parts.
    bool solve(const std::vector<unsigned>& fixed, const std::vector<char>& free_set, bool& ended)
    {
        ended = false;
        std::vector<char> is_fixed(n, 0);
        for (unsigned v : fixed)
            is_fixed[v] = 1;
        struct cell_key {
            unsigned fixed_class; // 0: none; else 1 + the class, which stands alone
            unsigned key, kind, free, bound;
            bool operator<(const cell_key& o) const
            {
                if (fixed_class != o.fixed_class)
                    return fixed_class > o.fixed_class; // the fixed classes first
                if (key != o.key)
                    return key < o.key;
                if (kind != o.kind)
                    return kind < o.kind;
                return free != o.free ? free < o.free : bound < o.bound;
            }
            bool operator!=(const cell_key& o) const { return *this < o || o < *this; }
        };
        std::vector<cell_key> cell(q);
        for (unsigned c = 0; c < q; c++) {
            cell_key k{0, keys[twins.members[c][0]], twins.kind[c], 0, 0};
            for (unsigned v : twins.members[c]) {
                if (is_fixed[v])
                    k.fixed_class = 1 + c;
                else if (free_set[v])
                    k.free++;
                else
                    k.bound++;
            }
            cell[c] = k;
        }
        std::vector<unsigned> order(q);
        for (unsigned c = 0; c < q; c++)
            order[c] = c;
        std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) { return cell[a] < cell[b]; });
        const unsigned total = q * layers;
        lab.resize(total);
        ptn.resize(total);
        orbit.resize(total);
        for (unsigned l = 0; l < layers; l++)
            for (unsigned i = 0; i < q; i++) {
                lab[l * q + i] = static_cast<int>(l * q + order[i]);
                ptn[l * q + i] = i + 1 == q || cell[order[i + 1]] != cell[order[i]] ? 0 : 1;
            }
        if (q > 1) {
            sparsegraph sg;
            SG_INIT(sg);
            sg.nv = static_cast<int>(total);
            sg.nde = targets.size();
            sg.v = starts.data();
            sg.d = degrees.data();
            sg.e = targets.data();
            sg.vlen = starts.size();
            sg.dlen = degrees.size();
            sg.elen = targets.size();
            DEFAULTOPTIONS_SPARSEGRAPH(options);
            options.defaultptn = FALSE;
            options.getcanon = FALSE;
            options.digraph = directed ? TRUE : FALSE;
            options.usernodeproc = check_call_stop;
            statsblk stats;
            (void)&release_at_thread_end; // constructed on this thread, so released with it
            call_stop = &stop;
            asked_to_end = false;
            sparsenauty(&sg, lab.data(), ptn.data(), orbit.data(), &options, &stats, nullptr);
            call_stop = nullptr;
            if (asked_to_end)
                nauty_kill_request = 0;
            if (stats.errstatus != 0) {
                ended = true;
                return false;
            }
        } else {
            orbit.assign(total, 0);
        }
        // A vertex's orbit: the non-fixed vertices of its part in the classes
        // of its class's quotient orbit; its smallest vertex names it.
        std::unordered_map<uint64_t, int> smallest;
        vertex_orbit.assign(n, 0);
        bool moved = false;
        for (unsigned v = 0; v < n; v++) {
            if (is_fixed[v]) {
                vertex_orbit[v] = static_cast<int>(v);
                continue;
            }
            const uint64_t part = static_cast<uint64_t>(orbit[twins.of[v]]) << 1 | (free_set[v] ? 1u : 0u);
            const auto [it, first] = smallest.emplace(part, static_cast<int>(v));
            vertex_orbit[v] = it->second; // vertices come in ascending order
            moved = moved || !first;
        }
        return moved;
    }
};

graph_symmetry::graph_symmetry(const uchar* relations, unsigned n, const uchar* keys, const util::stop_condition& stop)
    : graph_symmetry(relation_matrices{relations, relations, n, n, true}, false, keys, stop)
{
}

graph_symmetry::graph_symmetry(const relation_matrices& m, bool right, const uchar* keys,
                               const util::stop_condition& stop)
{
    const unsigned n = right ? m.n1 : m.n0;
    auto at = [&](unsigned v, unsigned u) { return relation_code(m, right, v, u); };
    if (n < 2 || n > largest_symmetric_graph || stop.requested())
        return;
    impl_ = std::make_unique<impl>();
    impl& s = *impl_;
    s.n = n;
    s.stop = stop;
    s.keys.assign(keys, keys + n);
    std::vector<char> present(256, 0);
    uchar largest = 0;
    for (unsigned v = 0; v < n; v++) {
        if (v % 64 == 0 && stop.requested())
            return;
        for (unsigned u = 0; u < n; u++) {
            const uchar code = at(v, u);
            largest = std::max(largest, code);
            present[code] = 1;
        }
    }
    std::vector<uchar> codes;
    for (unsigned c = 1; c < 256; c++)
        if (present[c])
            codes.push_back(static_cast<uchar>(c));
    for (unsigned v = 0; v < n && !s.directed; v++) {
        if (v % 64 == 0 && stop.requested())
            return;
        for (unsigned u = v + 1; u < n; u++)
            if (at(v, u) != at(u, v)) {
                s.directed = true;
                break;
            }
    }
    // True twins are looked for under a few codes at most: each code is a
    // pass over the matrix.
    if (codes.size() > 4)
        codes.clear();
    s.twins = find_twins(m, right, keys, codes, stop);
    s.q = static_cast<unsigned>(s.twins.members.size());
    if (s.q == 0)
        return; // stopped
    s.layers = 1;
    while (s.layers < 8 && (largest >> s.layers) != 0)
        s.layers++;
    const unsigned q = s.q, total = q * s.layers;
    s.starts.resize(total);
    s.degrees.assign(total, 0);
    for (unsigned l = 0; l < s.layers; l++)
        for (unsigned c = 0; c < q; c++) {
            const unsigned x = l * q + c;
            const size_t v = s.twins.members[c][0];
            s.starts[x] = s.targets.size();
            for (unsigned d = 0; d < q; d++)
                if (d != c && ((at(static_cast<unsigned>(v), s.twins.members[d][0]) >> l) & 1u))
                    s.targets.push_back(static_cast<int>(l * q + d));
            if (l > 0)
                s.targets.push_back(static_cast<int>(x - q));
            if (l + 1 < s.layers)
                s.targets.push_back(static_cast<int>(x + q));
            s.degrees[x] = static_cast<int>(s.targets.size() - s.starts[x]);
        }
    bool ended = false;
    symmetric_ = s.solve({}, std::vector<char>(n, 1), ended);
}

graph_symmetry::~graph_symmetry() = default;

bool graph_symmetry::orbits(const std::vector<unsigned>& fixed, const std::vector<char>& free_set,
                            std::vector<int>& orbit)
{
    if (!symmetric_)
        return false;
    impl& s = *impl_;
    // The orbits depend on the cells alone, not on the order of the fixed
    // vertices, and nearby nodes of a search often share them.
    s.key.assign(free_set.begin(), free_set.end());
    for (unsigned v : fixed)
        s.key[v] = 2;
    auto found = s.known.find(s.key);
    if (found == s.known.end()) {
        if (s.known.size() * (5 * s.n + 64) >= known_orbits_bytes)
            s.known.clear();
        bool ended = false;
        const bool moved = s.solve(fixed, free_set, ended);
        if (ended)
            return false; // not kept: it answers for the stop, not for the cells
        std::vector<int> computed;
        if (moved)
            computed = s.vertex_orbit;
        found = s.known.emplace(s.key, std::move(computed)).first;
    }
    if (found->second.empty())
        return false;
    orbit = found->second;
    return true;
}

unsigned long long symmetry_bytes(unsigned n, unsigned long long arcs)
{
    if (n < 2 || n > largest_symmetric_graph)
        return 0;
    // The layered graph's arcs and offsets (one layer for plain graphs),
    // nauty's arrays, the twins' hashes and classes, and the kept orbits.
    return 4 * (arcs + 2ull * n) + 8ull * n + 64ull * n + known_orbits_bytes;
}

bool symmetry_available()
{
    return true;
}

#else

struct graph_symmetry::impl {};

graph_symmetry::graph_symmetry(const uchar*, unsigned, const uchar*, const util::stop_condition&) {}
graph_symmetry::graph_symmetry(const relation_matrices&, bool, const uchar*, const util::stop_condition&) {}
graph_symmetry::~graph_symmetry() = default;

bool graph_symmetry::orbits(const std::vector<unsigned>&, const std::vector<char>&, std::vector<int>&)
{
    return false;
}

unsigned long long symmetry_bytes(unsigned, unsigned long long)
{
    return 0;
}

bool symmetry_available()
{
    return false;
}

#endif

} // namespace mcis::search
