// The solver: orders the graphs, builds the search inputs, runs the host
// split and the scheduler on the solver's backend, and returns the best
// mapping with its verdict.
#include <mutex>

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

void fill_matrix(const graph& g, uchar* matrix, uchar* labels)
{
    for (int i = 0; i < g.n; i++) {
        labels[i] = g.has_loop(i) ? 1 : 0;
        for (int j = 0; j < g.n; j++)
            matrix[i * MAX_GRAPH_SIZE + j] = g.adjacent(i, j) ? 1 : 0;
    }
}

// How long the host may spend cutting the root into groups for a device
// that wants many at once.
constexpr double host_split_seconds = 0.05;

} // namespace

result solver::solve(const graph& g0_in, const graph& g1_in, const options& opts, const cancel_token* cancel)
{
    for (const graph* g : {&g0_in, &g1_in})
        if (g->n < 0 || g->n > max_vertices)
            throw input_error("graph has " + std::to_string(g->n) + " vertices; at most 64 are supported.");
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
    fill_matrix(g0, matrices->adjmat0, label0);
    fill_matrix(g1, matrices->adjmat1, label1);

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
                                     static_cast<unsigned>(g0.n), static_cast<unsigned>(g1.n), opts.connected};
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

        device_layer::group_list pending;
        for (size_t i = 0; i < host.offsets.size(); i++) {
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
    res.fault = check_mapping(g0, g1, res.pairs_ordered);
    res.valid = res.fault.empty();
    return res;
}

result solve(const graph& g0, const graph& g1, const options& opts, device where, unsigned threads)
{
    solver s(where, threads);
    return s.solve(g0, g1, opts);
}

} // namespace mcis
