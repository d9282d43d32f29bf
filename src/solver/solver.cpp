// The solver: its backend, and a solve as a short sequence of phases
// (run.h): check, prepare, the host's phase, the search phase; or, for a
// certificate, the logged search in place of the last two.
#include <algorithm>
#include <mutex>

#include "device/scheduler.h"
#include "search/symmetry.h"
#include "solver/run.h"
#include "solver/test_hooks.h"

namespace mcis {

struct solver::impl {
    std::unique_ptr<device_layer::backend> device;
    // With device::automatic, pairs that the GPU cannot hold go to the CPU.
    bool may_fall_back = false;
    unsigned threads = 0;
    std::unique_ptr<device_layer::backend> fallback;
    std::mutex solving; // one solve at a time per solver

    // The backend for a pair of this shape.
    device_layer::backend& choose(const device_layer::graph_matrices& shape);
};

solver::solver(device where, unsigned threads, bool reset_device) : impl_(std::make_unique<impl>())
{
    impl_->threads = threads;
    std::string why;
    if (where == device::gpu && device_layer::cuda_usable_devices(&why) == 0)
        throw device_error("no usable GPU was found: " + why, 100);
    if (where == device::gpu || (where == device::automatic && device_layer::cuda_usable_devices() > 0)) {
        impl_->device = device_layer::make_cuda_backend(reset_device);
        impl_->may_fall_back = where == device::automatic;
    } else {
        impl_->device = device_layer::make_cpu_backend(threads);
    }
}

unsigned solver::vertex_limit() const
{
    return impl_->device->vertex_limit();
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

using namespace solver_layer;

// The one entry point behind every solve: what the user set, the part of a
// pair's search that the protocol asks for, and the test hooks.
struct solver_access {
    static result solve(solver& s, const graph& g0_in, const graph& g1_in, const run_request& req,
                        const cancel_token* cancel);
};

result solver::solve(const graph& g0, const graph& g1, const options& opts, const cancel_token* cancel)
{
    return solver_access::solve(*this, g0, g1, run_request{opts, {}, {}}, cancel);
}

result solver::solve(const graph& g0, const graph& g1, const options& opts, const handoff& part,
                     const cancel_token* cancel)
{
    return solver_access::solve(*this, g0, g1, run_request{opts, part, {}}, cancel);
}

result testing::solve(solver& s, const graph& g0, const graph& g1, const run_setup& setup, const cancel_token* cancel)
{
    return solver_access::solve(s, g0, g1, run_request{setup, setup, setup}, cancel);
}

result solver_access::solve(solver& s, const graph& g0_in, const graph& g1_in, const run_request& req,
                            const cancel_token* cancel)
{
    const options& opts = req.opts;
    const std::unique_ptr<solver::impl>& impl_ = s.impl_;
    check_problem(g0_in, g1_in, opts);
    std::lock_guard<std::mutex> guard(impl_->solving);
    const run_clock clock(opts, cancel);

    const owned_problem owned(new search_problem);
    search_problem& p = *owned;
    expect_shape(*p.matrices, g0_in, g1_in, opts.rules, req.switches.neighbour_lists);
    device_layer::backend& dev = impl_->choose(*p.matrices);
    unsigned long long counted = 0;
    const unsigned long long room =
        check_memory(g0_in, g1_in, opts.rules, *p.matrices, dev.threads(), !opts.proof.empty(), &counted);
    util::byte_budget stack_room(req.switches.stack_room ? req.switches.stack_room : static_cast<size_t>(room));
    p.stack_room = &stack_room;
    result res;
    res.stats.memory_estimate_bytes = counted;
    res.backend = dev.name();
    res.threads = dev.threads();
    if (!opts.proof.empty()) {
        check_proof_options(req);
        if (p.matrices->bond_graphs)
            throw input_error("a certificate does not cover the rule of bond graphs yet; solve without one.");
        if (p.matrices->stereo)
            throw input_error("a certificate does not cover matched chirality yet; solve without one.");
        options plain = opts;
        plain.measures.mask_classes = false; // the logged search reads the range records
        if (!prepare(p, g0_in, g1_in, plain, clock.stop, res)) {
            stopped_before_search(g0_in, g1_in, opts, clock, res);
            write_unfinished_proof(g0_in, g1_in, opts, clock, res);
            return res;
        }
        solve_with_proof(p, g0_in, g1_in, plain, req.switches, std::max(1u, dev.threads()), clock, res);
        return res;
    }
    if (!prepare(p, g0_in, g1_in, opts, clock.stop, res)) {
        stopped_before_search(g0_in, g1_in, opts, clock, res);
        return res;
    }

    // The host's groups and best; the best goes to the run's words, which
    // the device raises.
    search::group_list pending;
    search::host_best host_best;
    host_best.known = req.part.known_size > 0 ? static_cast<unsigned>(req.part.known_size) : 0;
    host_phase(p, req, groups_wanted(dev, req), clock.stop, pending, host_best, res.stats);
    device_layer::run_words run(static_cast<unsigned>(std::min(p.g0.n, p.g1.n)));
    raise_best(run, host_best);
    // A size known elsewhere prunes from the start; the record stays this run's own.
    run.best_size = std::max(run.best_size, host_best.known);

    // The host may have searched everything, even when the stop came meanwhile.
    bool complete = pending.empty() || !clock.stop.requested();
    unsigned open_bound = complete ? 0 : search::groups_bound(pending, p.matrices->wide);
    search::host_best local_best; // the neighbourhood search's, for backends that cannot take it
    if (complete && !pending.empty()) {
        const search_outcome searched = search_phase(dev, p, req, clock, pending, run, res, local_best);
        complete = searched.complete;
        open_bound = searched.upper;
    }
    raise_best(run, local_best);

    // A size known elsewhere was pruned against, so it is not ruled out either.
    finish_result(g0_in, g1_in, opts, clock, run.best.pairs, run.best.size, complete,
                  std::max(open_bound, host_best.known), res);
    return res;
}

device_layer::backend& solver::impl::choose(const device_layer::graph_matrices& shape)
{
    // A pair the GPU cannot hold goes to the CPU when the device was left to the solver.
    device_layer::backend* chosen = device.get();
    std::string refused = chosen->refuses(shape);
    if (!refused.empty() && may_fall_back) {
        if (!fallback)
            fallback = device_layer::make_cpu_backend(threads);
        chosen = fallback.get();
        refused = chosen->refuses(shape);
    }
    if (!refused.empty())
        throw input_error(refused);
    return *chosen;
}

bool symmetry_in_build()
{
    return search::symmetry_available();
}

bool cuda_in_build()
{
    return device_layer::cuda_in_build();
}

result solve(const graph& g0, const graph& g1, const options& opts, device where, unsigned threads)
{
    solver s(where, threads);
    return s.solve(g0, g1, opts);
}

} // namespace mcis
