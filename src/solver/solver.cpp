// The solver: orders the graphs, builds the search inputs, runs the host
// split and the scheduler on the solver's backend, and returns the best
// mapping with its verdict.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "device/scheduler.h"
#include "graph/ordering.h"
#include "mcis/mcis.h"
#include "search/host_split.h"

namespace mcis {

struct solver::impl {
    std::unique_ptr<device_layer::backend> device;
    std::mutex solving; // one solve at a time per solver
};

solver::solver(device where, unsigned threads, bool reset_device) : impl_(std::make_unique<impl>())
{
    if (where == device::gpu || (where == device::automatic && device_layer::cuda_usable_devices() > 0))
        impl_->device = device_layer::make_cuda_backend(reset_device);
    else
        impl_->device = device_layer::make_cpu_backend(threads);
}

solver::~solver() = default;

std::string solver::backend() const
{
    return impl_->device->name();
}

unsigned solver::threads() const
{
    return impl_->device->threads();
}

std::string solver::describe() const
{
    return impl_->device->describe();
}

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

// Vertex keys and relation codes of the ordered graphs under the rules.
void fill_inputs(const graph& g0, const graph& g1, const match_rules& rules, device_layer::graph_matrices& m,
                 uchar* label0, uchar* label1)
{
    using graph_layer::relation;
    using graph_layer::vertex_key;
    std::set<vertex_key> keys0, keys1;
    for (int v = 0; v < g0.n; v++)
        keys0.insert(graph_layer::vertex_key_of(g0, v, rules));
    for (int v = 0; v < g1.n; v++)
        keys1.insert(graph_layer::vertex_key_of(g1, v, rules));
    const code_book<vertex_key> keys(keys0, keys1, nullptr, "vertex labels");
    for (int v = 0; v < g0.n; v++)
        label0[v] = keys.code0(graph_layer::vertex_key_of(g0, v, rules));
    for (int v = 0; v < g1.n; v++)
        label1[v] = keys.code1(graph_layer::vertex_key_of(g1, v, rules));

    std::set<relation> rel0, rel1;
    for (int v = 0; v < g0.n; v++)
        for (int u = 0; u < g0.n; u++)
            if (u != v)
                rel0.insert(graph_layer::relation_of(g0, v, u, rules));
    for (int v = 0; v < g1.n; v++)
        for (int u = 0; u < g1.n; u++)
            if (u != v)
                rel1.insert(graph_layer::relation_of(g1, v, u, rules));
    const relation none;
    const code_book<relation> relations(rel0, rel1, &none, "edge relations");
    for (int v = 0; v < g0.n; v++)
        for (int u = 0; u < g0.n; u++)
            m.adjmat0[v * MAX_GRAPH_SIZE + u] = u == v ? 0 : relations.code0(graph_layer::relation_of(g0, v, u, rules));
    for (int v = 0; v < g1.n; v++)
        for (int u = 0; u < g1.n; u++)
            m.adjmat1[v * MAX_GRAPH_SIZE + u] = u == v ? 0 : relations.code1(graph_layer::relation_of(g1, v, u, rules));
    // Plain adjacency has the codes 0 and 1 and needs no more than partition.
    m.multiway = false;
    for (const uchar* mat : {m.adjmat0, m.adjmat1})
        for (int i = 0; i < MAX_GRAPH_SIZE * MAX_GRAPH_SIZE; i++)
            m.multiway = m.multiway || mat[i] > 1;
}

// How long the host may spend cutting the root into groups for a device
// that wants many at once.
constexpr double host_split_seconds = 0.05;

} // namespace

result solver::solve(const graph& g0_in, const graph& g1_in, const options& opts, const cancel_token* cancel)
{
    for (const graph* g : {&g0_in, &g1_in}) {
        if (g->n < 0 || g->n > max_vertices)
            throw input_error("graph has " + std::to_string(g->n) + " vertices; at most 64 are supported.");
        if ((!g->vertex_labels.empty() && g->vertex_labels.size() != static_cast<size_t>(g->n))
            || (!g->arc_labels.empty() && g->arc_labels.size() != static_cast<size_t>(g->n) * g->n))
            throw input_error("a graph's label arrays must hold n (vertex) and n*n (arc) entries, or none.");
        const std::string mixed = check_edge_labels(*g, opts.rules);
        if (!mixed.empty())
            throw input_error(mixed);
    }
    std::lock_guard<std::mutex> guard(impl_->solving);
    device_layer::backend& dev = *impl_->device;

    result res;
    res.backend = dev.name();
    res.threads = dev.threads();
    // g1's density decides g0's direction and g0's decides g1's.
    const graph g0 = graph_layer::order_by_degree(g0_in, graph_layer::ascending_order_for(g1_in), res.order0);
    const graph g1 = graph_layer::order_by_degree(g1_in, graph_layer::ascending_order_for(g0_in), res.order1);

    auto matrices = std::make_unique<device_layer::graph_matrices>();
    uchar label0[MAX_GRAPH_SIZE] = {}, label1[MAX_GRAPH_SIZE] = {};
    matrices->n0 = g0.n;
    matrices->n1 = g1.n;
    fill_inputs(g0, g1, opts.rules, *matrices, label0, label1);

    const util::instant start = util::now();
    util::instant deadline_at = start;
    const util::instant* deadline = nullptr;
    if (opts.time_limit > 0) {
        deadline_at = start + std::chrono::duration_cast<util::instant::duration>(
                                  std::chrono::duration<double>(opts.time_limit));
        deadline = &deadline_at;
    }
    const std::atomic<bool>* cancel_flag = cancel ? &cancel->flag() : nullptr;

    device_layer::run_words run;
    bool complete = opts.time_limit >= 0 && !(cancel_flag && cancel_flag->load());
    if (complete) {
        const search::host_inputs in{matrices->adjmat0, matrices->adjmat1, label0, label1,
                                     static_cast<unsigned>(g0.n), static_cast<unsigned>(g1.n), opts.connected,
                                     matrices->multiway};
        search::host_groups host;
        search::write_root_group(in, host);
        search::host_best host_best;
        const util::instant host_start = util::now();
        if (dev.groups_wanted() > 1)
            res.stats.host_nodes = search::expand_groups(in, host, dev.groups_wanted(), host_split_seconds, host_best);
        res.stats.host_seconds = util::seconds_since(host_start);
        if (host_best.size > 0) {
            run.best_size = host_best.size;
            run.best.size = host_best.size;
            run.best.thread = 0;
            for (unsigned i = 0; i < host_best.size; i++) {
                run.best.pairs[i][0] = host_best.pairs[i][0];
                run.best.pairs[i][1] = host_best.pairs[i][1];
            }
        }

        // Devices take the last group first: the host's first groups, the
        // leftmost branches of the depth-first order, go last.
        device_layer::group_list pending;
        for (size_t i = host.offsets.size(); i-- > 0;) {
            const uchar* g = host.bytes.data() + host.offsets[i];
            pending.add(g, stored_group_size(g, g0.n, g1.n));
        }
        if (!pending.empty()) {
            const util::instant upload_start = util::now();
            dev.upload(*matrices);
            res.stats.transfer_seconds = util::seconds_since(upload_start);
            device_layer::launch_settings settings;
            settings.connected = opts.connected;
            settings.budget = opts.step_budget;
            settings.split_all = opts.split_every_budget;
            device_layer::schedule_counts counts;
            const device_layer::progress_sink progress = opts.progress;
            complete = device_layer::run_schedule(dev, pending, run, settings, progress, deadline, cancel_flag, counts);
            res.stats.launches = counts.launches;
            res.stats.kernel_seconds = counts.kernel_seconds;
            res.stats.device_nodes = dev.take_node_count();
            res.stats.groups = dev.take_group_count();
            const double busy = dev.take_busy_seconds();
            if (busy >= 0)
                res.stats.worker_idle_seconds = std::max(0.0, counts.kernel_seconds * dev.threads() - busy);
        }
    }
    res.seconds = util::seconds_since(start);
    res.complete = complete;

    res.size = static_cast<int>(run.best.size);
    for (int i = 0; i < res.size; i++) {
        const int v = run.best.pairs[i][0], w = run.best.pairs[i][1];
        res.pairs_ordered.push_back({v, w});
        res.pairs.push_back({res.order0[v], res.order1[w]});
    }
    res.fault = check_mapping(g0, g1, res.pairs_ordered, opts.rules);
    res.valid = res.fault.empty();
    return res;
}

result solve(const graph& g0, const graph& g1, const options& opts, device where, unsigned threads)
{
    solver s(where, threads);
    return s.solve(g0, g1, opts);
}

} // namespace mcis
