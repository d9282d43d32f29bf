#include "proof/model.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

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

} // namespace

model_ids write_model(const graph& g0, const graph& g1, const match_rules& rules, const std::string& path)
{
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
    for (size_t i = 0; i < vars.size(); i++)
        for (size_t j = i + 1; j < vars.size(); j++)
            count += conflict(vars[i], vars[j]) ? 1 : 0;
    ids.constraints = count;

    std::vector<char> buffer(1 << 20); // outlives the file, which flushes through it when closed
    std::unique_ptr<FILE, file_closer> f(fopen(path.c_str(), "w"));
    if (!f)
        throw input_error(path + ": cannot write the model: " + strerror(errno) + ".");
    setvbuf(f.get(), buffer.data(), _IOFBF, buffer.size());
    FILE* out = f.get();
    fprintf(out, "* #variable= %zu #constraint= %lld\n", vars.size(), count);
    fprintf(out, "* maximum common induced subgraph: x<v>_<w> pairs vertex v of the first graph with w of the second\n");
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
    for (size_t i = 0; i < vars.size(); i++)
        for (size_t j = i + 1; j < vars.size(); j++)
            if (conflict(vars[i], vars[j]))
                fprintf(out, "-1 x%d_%d -1 x%d_%d >= -1 ;\n", vars[i].first, vars[i].second, vars[j].first,
                        vars[j].second);
    if (fflush(out) != 0 || ferror(out))
        throw input_error(path + ": cannot write the model: " + strerror(errno) + ".");
    return ids;
}

} // namespace mcis::proof
