// libFuzzer target: two graphs from one input, solved under a small time
// limit, so that the search, the hand-back protocol and the verifier are
// fuzzed too. Layout: n0, n1, flags, then adjacency bits row by row (upper
// triangles of g0 then g1), then loop bits. Missing bytes read as 0. A size
// byte with its top bit set asks for 60 to 314 vertices, past the byte ids
// of the search (254) and its 64-bit rows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mcis/mcis.h"
#include "solver/test_hooks.h"

namespace {

struct bit_reader {
    const uint8_t* data;
    size_t size;
    size_t bit = 0;
    bool next()
    {
        const size_t byte = bit / 8;
        const bool b = byte < size && ((data[byte] >> (bit % 8)) & 1u);
        bit++;
        return b;
    }
};

mcis::graph read_graph(bit_reader& in, int n)
{
    mcis::graph g(n);
    for (int v = 0; v < n; v++)
        for (int w = v + 1; w < n; w++)
            if (in.next())
                g.add_edge(v, w);
    return g;
}

// The largest common induced subgraph by brute force over g0's vertex subsets.
int brute_force(const mcis::graph& a, const mcis::graph& b, int v, mcis::mapping& m, std::vector<bool>& used)
{
    if (v == a.n)
        return static_cast<int>(m.size());
    int best = brute_force(a, b, v + 1, m, used);
    for (int w = 0; w < b.n; w++) {
        if (used[w] || a.has_loop(v) != b.has_loop(w))
            continue;
        bool ok = true;
        for (auto [x, y] : m)
            ok = ok && a.adjacent(v, x) == b.adjacent(w, y);
        if (!ok)
            continue;
        m.push_back({v, w});
        used[w] = true;
        best = std::max(best, brute_force(a, b, v + 1, m, used));
        used[w] = false;
        m.pop_back();
    }
    return best;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static mcis::solver solver(mcis::device::cpu, 2);
    if (size < 3)
        return 0;
    auto size_of = [](uint8_t b) { return b & 0x80 ? 60 + (b & 0x7F) * 2 : b % 9; };
    const int n0 = size_of(data[0]), n1 = size_of(data[1]);
    const uint8_t flags = data[2];
    bit_reader in{data + 3, size - 3};
    mcis::graph g0 = read_graph(in, n0), g1 = read_graph(in, n1);
    for (int v = 0; v < n0; v++)
        if (in.next() && (flags & 4))
            g0.add_edge(v, v);
    for (int v = 0; v < n1; v++)
        if (in.next() && (flags & 4))
            g1.add_edge(v, v);
    mcis::testing::run_setup o;
    o.connected = flags & 1;
    // Large graphs get a short limit, so that the fuzzer keeps its pace.
    o.time_limit = n0 > 8 || n1 > 8 ? 0.05 : 2;
    if (flags & 2) {
        o.step_budget = 1 + flags / 8;
        o.split_every_budget = true;
    }
    mcis::result r = mcis::testing::solve(solver, g0, g1, o);
    if (!r.valid || !mcis::check_mapping(g0, g1, r.pairs).empty())
        abort();
    if (r.complete && !o.connected && n0 <= 6 && n1 <= 8) {
        mcis::mapping m;
        std::vector<bool> used(g1.n);
        if (r.size != brute_force(g0, g1, 0, m, used))
            abort();
    }
    return 0;
}
