#include "search/symmetry.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#ifdef MCIS_HAVE_NAUTY
#include "nausparse.h"
#endif

namespace mcis::search {

#ifdef MCIS_HAVE_NAUTY

// Scanning the relation codes and refining costs more than the pruning is
// worth beyond this size; larger graphs are searched without it.
constexpr unsigned largest_symmetric_graph = 8192;
// Bounds the memory of the orbits kept for reuse.
constexpr size_t known_orbits_bytes = 16 << 20;

// Relation codes become a graph nauty takes: one layer of the vertices per
// bit of the codes, an arc v -> u in layer b when bit b of code(v, u) is set,
// and each vertex joined to its copies in the next layer. Automorphisms of the
// layered graph that keep the layers are exactly those of the codes.
struct graph_symmetry::impl {
    unsigned n = 0;
    unsigned layers = 1;
    bool directed = false;
    std::vector<uchar> keys;
    std::vector<size_t> starts;
    std::vector<int> degrees, targets;
    std::vector<int> lab, ptn, orbit;
    // Orbits by the cells they were computed for (empty: the identity alone).
    std::string key;
    std::unordered_map<std::string, std::vector<int>> known;

    // Orbits of the group that keeps the cells: each of `fixed` alone, then
    // the free vertices and the others, each by key.
    bool solve(const std::vector<unsigned>& fixed, const std::vector<char>& free_set)
    {
        const unsigned total = n * layers;
        lab.resize(total);
        ptn.resize(total);
        orbit.resize(total);
        std::vector<unsigned> order; // vertices in cell order, one layer
        std::vector<char> cell_end;
        std::vector<char> is_fixed(n, 0);
        for (unsigned v : fixed) {
            order.push_back(v);
            cell_end.push_back(1);
            is_fixed[v] = 1;
        }
        for (int part = 1; part >= 0; part--) { // free vertices, then the rest
            std::vector<unsigned> members;
            for (unsigned v = 0; v < n; v++)
                if (!is_fixed[v] && (free_set[v] != 0) == (part == 1))
                    members.push_back(v);
            std::stable_sort(members.begin(), members.end(),
                             [&](unsigned a, unsigned b) { return keys[a] < keys[b]; });
            for (size_t i = 0; i < members.size(); i++) {
                order.push_back(members[i]);
                cell_end.push_back(i + 1 == members.size() || keys[members[i + 1]] != keys[members[i]]);
            }
        }
        for (unsigned l = 0; l < layers; l++)
            for (unsigned i = 0; i < n; i++) {
                lab[l * n + i] = static_cast<int>(l * n + order[i]);
                ptn[l * n + i] = cell_end[i] ? 0 : 1;
            }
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
        statsblk stats;
        sparsenauty(&sg, lab.data(), ptn.data(), orbit.data(), &options, &stats, nullptr);
        return !(stats.grpsize1 == 1.0 && stats.grpsize2 == 0);
    }
};

graph_symmetry::graph_symmetry(const uchar* relations, unsigned n, const uchar* keys)
{
    if (n < 2 || n > largest_symmetric_graph)
        return;
    impl_ = std::make_unique<impl>();
    impl& s = *impl_;
    s.n = n;
    s.keys.assign(keys, keys + n);
    uchar largest = 0;
    for (size_t i = 0; i < static_cast<size_t>(n) * n; i++)
        largest = std::max(largest, relations[i]);
    for (unsigned v = 0; v < n && !s.directed; v++)
        for (unsigned u = v + 1; u < n; u++)
            if (relations[static_cast<size_t>(v) * n + u] != relations[static_cast<size_t>(u) * n + v]) {
                s.directed = true;
                break;
            }
    s.layers = 1;
    while (s.layers < 8 && (largest >> s.layers) != 0)
        s.layers++;
    const unsigned total = n * s.layers;
    s.starts.resize(total);
    s.degrees.assign(total, 0);
    for (unsigned l = 0; l < s.layers; l++)
        for (unsigned v = 0; v < n; v++) {
            const unsigned x = l * n + v;
            s.starts[x] = s.targets.size();
            for (unsigned u = 0; u < n; u++)
                if (u != v && ((relations[static_cast<size_t>(v) * n + u] >> l) & 1u))
                    s.targets.push_back(static_cast<int>(l * n + u));
            if (l > 0)
                s.targets.push_back(static_cast<int>(x - n));
            if (l + 1 < s.layers)
                s.targets.push_back(static_cast<int>(x + n));
            s.degrees[x] = static_cast<int>(s.targets.size() - s.starts[x]);
        }
    symmetric_ = s.solve({}, std::vector<char>(n, 1));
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
        std::vector<int> computed;
        if (s.solve(fixed, free_set))
            computed.assign(s.orbit.begin(), s.orbit.begin() + s.n);
        found = s.known.emplace(s.key, std::move(computed)).first;
    }
    if (found->second.empty())
        return false;
    orbit = found->second;
    return true;
}

bool symmetry_available()
{
    return true;
}

#else

struct graph_symmetry::impl {};

graph_symmetry::graph_symmetry(const uchar*, unsigned, const uchar*) {}
graph_symmetry::~graph_symmetry() = default;

bool graph_symmetry::orbits(const std::vector<unsigned>&, const std::vector<char>&, std::vector<int>&)
{
    return false;
}

bool symmetry_available()
{
    return false;
}

#endif

} // namespace mcis::search
