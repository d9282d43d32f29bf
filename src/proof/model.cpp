#include "proof/model.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <limits>
#include <memory>
#include <tuple>

#include "graph/ordering.h"

namespace mcis::proof {

std::string variable_name(int v, int w)
{
    return "x" + std::to_string(v) + "_" + std::to_string(w);
}

namespace {

struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};

// Each graph's relations as the rules compare them, row-major, numbered in
// `numbers` (shared by both graphs).
std::vector<uint32_t> relations_of(const graph& g, const match_rules& rules,
                                   std::map<graph_layer::relation, uint32_t>& numbers)
{
    std::vector<uint32_t> r(static_cast<size_t>(g.n) * g.n);
    for (int v = 0; v < g.n; v++)
        for (int u = 0; u < g.n; u++)
            if (u != v)
                r[static_cast<size_t>(v) * g.n + u] =
                    numbers.emplace(graph_layer::relation_of(g, v, u, rules), numbers.size()).first->second;
    return r;
}

// Each graph's ordered vertex pairs (v, u), v != u, counted by (key of v, key
// of u, relation), keys as numbered in `key_ids`; keys that the other graph
// lacks make no variables and are left out (-1).
using pair_counts = std::map<std::tuple<int, int, graph_layer::relation>, long long>;

bool count_pairs(const graph& g, const std::vector<int>& key, const match_rules& rules,
                 const util::stop_condition& stop, pair_counts& counts)
{
    // A row meets few distinct (key, relation)s: they are counted in a short
    // list first, and the map sees each once a row.
    std::vector<std::pair<std::pair<int, graph_layer::relation>, long long>> row;
    for (int v = 0; v < g.n; v++) {
        if ((v + 1) % graph_layer::rows_between_stop_checks == 0 && stop.requested())
            return false;
        if (key[v] < 0)
            continue;
        row.clear();
        for (int u = 0; u < g.n; u++) {
            if (u == v || key[u] < 0)
                continue;
            const std::pair<int, graph_layer::relation> k{key[u], graph_layer::relation_of(g, v, u, rules)};
            auto it = std::find_if(row.begin(), row.end(), [&](const auto& e) { return e.first == k; });
            if (it != row.end())
                it->second++;
            else if (row.size() < 16)
                row.push_back({k, 1});
            else
                counts[{key[v], k.first, k.second}]++;
        }
        for (const auto& [k, c] : row)
            counts[{key[v], k.first, k.second}] += c;
    }
    return true;
}

// The free bytes of the file system that `path` would be written to, or 0
// when that cannot be told.
unsigned long long free_bytes_for(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) != 0)
        return 0;
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
}

} // namespace

std::optional<model_extent> measure_model(const graph& g0, const graph& g1, const match_rules& rules,
                                          const util::stop_condition& stop)
{
    std::map<graph_layer::vertex_key, int> key_ids;
    std::vector<int> key0(g0.n), key1(g1.n);
    for (int v = 0; v < g0.n; v++)
        key0[v] = key_ids.emplace(graph_layer::vertex_key_of(g0, v, rules), key_ids.size()).first->second;
    std::vector<long long> count0(key_ids.size()), count1(key_ids.size());
    for (int v = 0; v < g0.n; v++)
        count0[key0[v]]++;
    for (int w = 0; w < g1.n; w++) {
        auto k = key_ids.find(graph_layer::vertex_key_of(g1, w, rules));
        key1[w] = k == key_ids.end() ? -1 : k->second;
        if (key1[w] >= 0)
            count1[key1[w]]++;
    }
    model_extent e;
    for (size_t k = 0; k < key_ids.size(); k++)
        e.variables += count0[k] * count1[k];
    for (int v = 0; v < g0.n; v++)
        if (count1[key0[v]] == 0)
            key0[v] = -1;
        else
            e.constraints++; // its row
    for (int w = 0; w < g1.n; w++)
        e.constraints += key1[w] >= 0 ? 1 : 0; // its column
    // Two pairs (v, w), (v', w') conflict when the relation of v to v'
    // differs from that of w to w': each ordered pair (v, v') of a given
    // (keys, relation) conflicts with the ordered pairs (w, w') of the same
    // keys and another relation. Each conflict is counted from both ends.
    pair_counts c0, c1;
    if (!count_pairs(g0, key0, rules, stop, c0) || !count_pairs(g1, key1, rules, stop, c1))
        return std::nullopt;
    std::map<std::pair<int, int>, long long> keys_total1;
    for (const auto& [k, c] : c1)
        keys_total1[{std::get<0>(k), std::get<1>(k)}] += c;
    // Pairs of tens of thousands of vertices pass 2^63 ordered conflicts:
    // counted wide, and saturated (such a model fits no disk).
    unsigned __int128 wide = 0;
    for (const auto& [k, c] : c0) {
        auto total = keys_total1.find({std::get<0>(k), std::get<1>(k)});
        if (total == keys_total1.end())
            continue;
        auto same = c1.find(k);
        const long long others = total->second - (same == c1.end() ? 0 : same->second);
        wide += static_cast<unsigned __int128>(c) * static_cast<unsigned long long>(others);
    }
    const unsigned __int128 most = static_cast<unsigned __int128>(std::numeric_limits<long long>::max() / 48);
    const long long ordered = static_cast<long long>(std::min(wide, most)); // 24 bytes each still fit below
    e.constraints += ordered / 2;
    // Every name is at least "x0_0"; each variable stands in the objective,
    // its row and its column ("-1 x0_0 " each time), and each conflict is a
    // line "-1 x0_0 -1 x0_0 >= -1 ;".
    e.least_bytes =
        24ull * static_cast<unsigned long long>(e.variables) + 24ull * static_cast<unsigned long long>(ordered / 2);
    return e;
}

std::optional<model_ids> write_model(const graph& g0, const graph& g1, const match_rules& rules,
                                     const std::string& path, const util::stop_condition& stop)
{
    const std::optional<model_extent> extent = measure_model(g0, g1, rules, stop);
    if (!extent)
        return std::nullopt;
    const bool whole = extent->least_bytes <= model_written_whole_bytes;
    if (!whole && stop.requested())
        return std::nullopt;
    const unsigned long long free = free_bytes_for(path);
    if (free > 0 && extent->least_bytes > free)
        throw input_error(path + ": the certificate's model would take at least "
                          + std::to_string(extent->least_bytes >> 20) + " MiB (" + std::to_string(extent->constraints)
                          + " constraints), and its file system has " + std::to_string(free >> 20) + " MiB free.");
    model_ids ids;
    ids.n0 = g0.n;
    ids.n1 = g1.n;
    ids.compatible.assign(static_cast<size_t>(g0.n) * g1.n, 0);
    std::vector<std::pair<int, int>> vars;
    for (int v = 0; v < g0.n; v++) {
        const graph_layer::vertex_key k = graph_layer::vertex_key_of(g0, v, rules);
        for (int w = 0; w < g1.n; w++)
            if (graph_layer::vertex_key_of(g1, w, rules) == k) {
                ids.compatible[static_cast<size_t>(v) * g1.n + w] = 1;
                vars.push_back({v, w});
            }
    }
    std::map<graph_layer::relation, uint32_t> numbers;
    ids.rel0 = relations_of(g0, rules, numbers);
    ids.rel1 = relations_of(g1, rules, numbers);
    auto conflict = [&](const std::pair<int, int>& a, const std::pair<int, int>& b) {
        return a.first != b.first && a.second != b.second && !ids.agree(a.first, a.second, b.first, b.second);
    };

    // Counted first: the header states the number of constraints.
    ids.row.assign(g0.n, 0);
    ids.column.assign(g1.n, 0);
    long long count = 0;
    for (int v = 0; v < g0.n; v++)
        for (int w = 0; w < g1.n; w++)
            if (ids.is_variable(v, w)) {
                ids.row[v] = ++count;
                break;
            }
    for (int w = 0; w < g1.n; w++)
        for (int v = 0; v < g0.n; v++)
            if (ids.is_variable(v, w)) {
                ids.column[w] = ++count;
                break;
            }
    count = extent->constraints;
    ids.constraints = count;

    std::vector<char> buffer(1 << 20); // outlives the file, which flushes through it when closed
    std::unique_ptr<FILE, file_closer> f(fopen(path.c_str(), "w"));
    if (!f)
        throw input_error(path + ": cannot write the model: " + strerror(errno) + ".");
    setvbuf(f.get(), buffer.data(), _IOFBF, buffer.size());
    FILE* out = f.get();
    fprintf(out, "* #variable= %zu #constraint= %lld\n", vars.size(), count);
    fprintf(out,
            "* maximum common induced subgraph: x<v>_<w> pairs vertex v of the first graph with w of the second\n");
    fputs("min:", out);
    for (auto [v, w] : vars)
        fprintf(out, " -1 x%d_%d", v, w);
    fputs(" ;\n", out);
    // "At most one partner": a row for each vertex of the first graph, then
    // a column for each vertex of the second.
    for (const bool column : {false, true})
        for (int a = 0; a < (column ? g1.n : g0.n); a++) {
            if (!(column ? ids.column[a] : ids.row[a]))
                continue;
            for (int b = 0; b < (column ? g0.n : g1.n); b++)
                if (column ? ids.is_variable(b, a) : ids.is_variable(a, b))
                    fprintf(out, "-1 x%d_%d ", column ? b : a, column ? a : b);
            fputs(">= -1 ;\n", out);
        }
    for (size_t i = 0; i < vars.size(); i++) {
        if (i % 64 == 0 && ferror(out))
            break; // a full disk: said below
        if (!whole && i % 64 == 0 && stop.requested()) {
            f.reset();
            std::remove(path.c_str());
            return std::nullopt;
        }
        for (size_t j = i + 1; j < vars.size(); j++)
            if (conflict(vars[i], vars[j]))
                fprintf(out, "-1 x%d_%d -1 x%d_%d >= -1 ;\n", vars[i].first, vars[i].second, vars[j].first,
                        vars[j].second);
    }
    if (fflush(out) != 0 || ferror(out)) {
        const int error = errno;
        f.reset();
        std::remove(path.c_str());
        throw input_error(path + ": cannot write the model: " + strerror(error) + ".");
    }
    return ids;
}

} // namespace mcis::proof

namespace mcis {

void write_proof_model(const graph& g0, const graph& g1, const match_rules& rules, const std::string& path)
{
    proof::write_model(g0, g1, rules, path);
}

} // namespace mcis
