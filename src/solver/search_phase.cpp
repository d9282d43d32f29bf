// The search phase: the scheduler runs the host's groups on the backend,
// alone or, on large pairs, in turns with decisions from the top
// (descent.h).
#include <algorithm>
#include <limits>
#include <new>

#include "device/scheduler.h"
#include "search/greedy.h"
#include "solver/descent.h"
#include "solver/run.h"

namespace mcis::solver_layer {

namespace {

using tuning::hand_back_arena_bytes;
using tuning::hand_back_budget;
using tuning::local_search_after;

// How the schedule runs on this backend. A run that hands back on a device
// that cannot end a launch early works as the GPU does: every thread returns
// its untried groups at each step budget, so that between two launches all
// of the remaining tree is in `pending`. The CPU's work-stealing pool hands
// everything back at the hand-back time instead, unless a step budget asks
// for the GPU's way.
// The three schedules a run may get, and why:
//   work stealing: the CPU pool, which steals within a launch and hands
//     everything back at once when asked (by time, from the shared stack);
//   lock step: a device that cannot end a launch early (the GPU), or a run
//     that asked for a step budget while handing back: every thread writes
//     its untried groups back at each budget (CPU workers into an arena),
//     and launches are cut to a few groups a thread;
//   the GPU's schedule on the CPU, for tests of it (gpu_schedule_arena).
enum class schedule_policy { work_stealing, lock_step, gpu_on_cpu };

schedule_policy policy_for(const device_layer::backend& dev, const run_request& req)
{
    if (req.switches.gpu_schedule_arena)
        return schedule_policy::gpu_on_cpu;
    const bool handing_back = req.part.hand_back_after > 0;
    if (handing_back && (!dev.hands_back_in_launch() || req.part.step_budget > 0))
        return schedule_policy::lock_step;
    return schedule_policy::work_stealing;
}

device_layer::launch_settings settings_for(const device_layer::backend& dev, const search_problem& p,
                                           const run_request& req)
{
    device_layer::launch_settings settings;
    settings.tactics = p.tactics;
    settings.budget = req.part.step_budget;
    settings.wide = p.matrices->wide;
    settings.stack_budget = p.stack_room;
    switch (policy_for(dev, req)) {
    case schedule_policy::gpu_on_cpu:
        settings.arena_bytes = req.switches.gpu_schedule_arena;
        settings.batch_limit = std::max<size_t>(1, req.switches.gpu_schedule_batch);
        break;
    case schedule_policy::lock_step:
        // The GPU (no CPU threads) has an arena of its own.
        settings.arena_bytes = dev.threads() > 0 ? hand_back_arena_bytes : 0;
        settings.batch_limit = settings.arena_bytes ? 4 * size_t{dev.threads()} : 0;
        if (req.part.step_budget == 0)
            settings.budget = hand_back_budget;
        break;
    case schedule_policy::work_stealing: break;
    }
    settings.split_all = req.switches.split_every_budget || settings.arena_bytes > 0;
    if (req.switches.stacks_whole)
        settings.single_runs = 0;
    return settings;
}

// What a status line adds to the facts of one device phase, when the run
// takes turns (descent.h): the best mapping found before it, the nodes of
// the turns before, and the bound proved so far. A decision's own bound says
// nothing of the pair: its line gives the proved bound.
struct status_context {
    unsigned size = 0;
    unsigned long long nodes = 0;
    unsigned upper = std::numeric_limits<unsigned>::max();
    bool deciding = false;
    util::instant* next_status = nullptr; // the turns' common clock of status lines
};

// The device's half: the scheduler runs the pending groups until none is
// left or the run stops. Returns whether it searched them all; `pending`
// then holds what was not taken, and `open_bound` bounds what was taken and
// left unfinished. A mapping of `enough` pairs (0: none is) ends the phase
// early, as a hand-back: no larger one exists.
bool device_phase(device_layer::backend& dev, const search_problem& p, const run_request& req, const run_clock& clock,
                  search::group_list& pending, device_layer::run_words& run, result& res, unsigned& open_bound,
                  search::host_best& local_best, const status_context& before = {}, unsigned enough = 0)
{
    const util::instant upload_start = util::now();
    dev.upload(*p.matrices);
    res.stats.transfer_seconds = util::seconds_since(upload_start);
    const options& opts = req.opts;
    const handoff& part = req.part;
    const device_layer::launch_settings settings = settings_for(dev, p, req);
    device_layer::schedule_counts counts;
    const device_layer::progress_sink progress = opts.progress;
    util::instant hand_back_at = clock.start;
    device_layer::schedule_hooks hooks;
    const bool handing_back = part.hand_back_after > 0;
    if (handing_back) {
        // A resumed run counts from its search, not its setup: one whose
        // setup outlasted the time (a large pair, a slow machine) would hand
        // its groups back untouched, and runs that resume each other would
        // go round for ever. Turns and the driver's split keep the solve's
        // clock.
        const util::instant from = part.resume ? util::now() : clock.start;
        hand_back_at = util::after(from, std::min(part.hand_back_after, 1e9));
        hooks.hand_back_at = &hand_back_at;
    }
    hooks.poll_known_size = part.poll_known_size;
    if (part.poll_give_away && part.give_away) {
        hooks.poll_give_away = part.poll_give_away;
        hooks.give_away = [&part](const search::group_list& groups) {
            std::vector<std::string> bytes;
            append_as_strings(groups, bytes);
            part.give_away(bytes);
        };
    }
    if (part.take_groups)
        hooks.take_more = [&](search::group_list& out) {
            add_checked(p, part.take_groups(), out, req.opts.rules.directed, clock.stop);
        };
    // The neighbourhood search, made when the search has run for a while.
    std::unique_ptr<search::neighbourhood_search> local;
    std::vector<unsigned> record_pairs(run.best_pairs.size());
    best_record record{0, dev.threads(), record_pairs.data()};
    // A run given one CPU thread keeps to one core: no neighbourhood search beside it.
    if (opts.measures.local_search && !p.root.empty() && dev.threads() != 1)
        hooks.improve = [&](const util::instant& until) {
            const double after =
                req.switches.local_search_after >= 0 ? req.switches.local_search_after : local_search_after;
            if (util::seconds_since(clock.start) < after)
                return false;
            if (!local)
                local = std::make_unique<search::neighbourhood_search>(p.inputs(), p.root, greedy_partners);
            // From the best so far, the device's finds included.
            if (dev.best_so_far(record) && record.size > local_best.size) {
                local_best.size = record.size;
                local_best.pairs.assign(record.pairs, record.pairs + 2 * record.size);
            }
            if (local_best.size == 0)
                return false;
            // Its find becomes the best only if it keeps every rule.
            search::host_best varied = local_best;
            if (local->improve(varied, clock.stop.by(until)) && p.admits(varied.size, varied.pairs.data())) {
                local_best = std::move(varied);
                record.size = local_best.size;
                record.thread = dev.threads();
                std::copy(local_best.pairs.begin(), local_best.pairs.end(), record.pairs);
                dev.offer_best(record);
            }
            return true;
        };
    // The status line's facts: the best of the device, the host and the
    // neighbourhood search, the bound the scheduler gives, the nodes so far.
    std::vector<unsigned> status_pairs(run.best_pairs.size());
    best_record status_record{0, 0, status_pairs.data()};
    if (opts.status) {
        hooks.status_every = std::max(0.05, opts.status_every);
        hooks.next_status = before.next_status;
        hooks.status = [&](unsigned open) {
            unsigned size = std::max({before.size, run.best.size, local_best.size});
            if (dev.best_so_far(status_record))
                size = std::max(size, status_record.size);
            run_status st;
            st.seconds = util::seconds_since(clock.start);
            st.size = static_cast<int>(size);
            const unsigned known = static_cast<unsigned>(std::max(0, part.known_size));
            const unsigned own = before.deciding ? before.upper : std::max(open, known);
            st.upper_bound = static_cast<int>(std::max(size, std::min(own, before.upper)));
            st.nodes = before.nodes + res.stats.host_nodes + dev.nodes_so_far();
            opts.status(st);
        };
    }
    if (enough > 0)
        hooks.done = [&dev, &run, &local_best, enough, pairs = std::vector<unsigned>(run.best_pairs.size())]() mutable {
            best_record found{0, 0, pairs.data()};
            return std::max(run.best.size, local_best.size) >= enough
                   || (dev.best_so_far(found) && found.size >= enough);
        };
    // (A test's run may have the neighbourhood search vary the host's best
    // before the device starts: on pairs searched within a millisecond it
    // would never run.)
    if (hooks.improve && req.switches.local_search_first > 0) {
        if (run.best.size > local_best.size) {
            local_best.size = run.best.size;
            local_best.pairs.assign(run.best.pairs, run.best.pairs + 2 * run.best.size);
        }
        hooks.improve(util::after(util::now(), req.switches.local_search_first));
        raise_best(run, local_best); // the launch starts from it, as from the host's best
    }
    const bool complete = device_layer::run_schedule(dev, pending, run, settings, progress, clock.stop.deadline(),
                                                     clock.stop.cancel(), counts, hooks);
    // Handed back: the groups not searched go to the caller.
    if (!complete && handing_back && !clock.stop.requested())
        append_as_strings(pending, res.untried_groups);
    open_bound = counts.open_bound;
    res.stats.launches = counts.launches;
    res.stats.kernel_seconds = counts.kernel_seconds;
    res.stats.device_nodes = dev.take_node_count();
    res.stats.branches += dev.take_branch_count();
    res.stats.groups = dev.take_group_count();
    const double busy = dev.take_busy_seconds();
    if (busy >= 0)
        res.stats.worker_idle_seconds = std::max(0.0, counts.kernel_seconds * dev.threads() - busy);
    return complete;
}

// The turns (descent.h) are for whole solves on the CPU (a handoff sets its
// own prune level and hand-back times) of pairs with a graph of
// descent_from_vertices or more.
using tuning::descent_from_vertices;

// Every switch between turns hands back each worker's stack and resumes it:
// a copy of every stack, whose records on a sparse pair of thousands of
// vertices grow with the square of its depth (a pair of 5,000 at 15 threads
// peaked at 694 MB taking turns, 264 MB searching alone, and its bound after
// 5 s was 4,996 against 5,000). Pairs whose stacks could take more than
// this, at m levels of (n0 + n1 + 2m) ids a thread, search alone; their gaps
// are of thousands, which decisions of one goal each would not close.
unsigned long long turns_hand_back_budget()
{
    const unsigned long long have = usable_memory();
    return std::min(1ull << 30, have > 0 ? have / 8 : 1ull << 30);
}

bool takes_turns(const device_layer::backend& dev, const search_problem& p, const run_request& req)
{
    const handoff& part = req.part;
    const bool whole = !part.resume && part.known_size <= 0 && part.hand_back_after <= 0 && part.step_budget == 0
                       && part.split_root == 0 && !part.take_groups && !part.give_away
                       && !req.switches.gpu_schedule_arena;
    const int from = req.switches.turns_from_vertices > 0 ? req.switches.turns_from_vertices : descent_from_vertices;
    const unsigned long long n0 = static_cast<unsigned long long>(p.g0.n), n1 = static_cast<unsigned long long>(p.g1.n);
    const unsigned long long m = std::min(n0, n1), id = p.matrices->wide ? 2 : 1;
    const bool affordable = dev.threads() * m * id * (n0 + n1 + 2 * m) <= turns_hand_back_budget();
    return req.opts.measures.descent && whole && dev.threads() > 0 && affordable && std::max(p.g0.n, p.g1.n) >= from;
}

void add_phase_stats(statistics& to, const statistics& from)
{
    to.device_nodes += from.device_nodes;
    to.branches += from.branches;
    to.launches += from.launches;
    to.groups += from.groups;
    to.transfer_seconds += from.transfer_seconds;
    to.kernel_seconds += from.kernel_seconds;
    to.worker_idle_seconds += from.worker_idle_seconds;
}

// The search for larger mappings (on `pending`, raising `run`) and the
// decisions from the top (with a run of their own) take turns that end by
// handing back; each resumes where its last turn stopped. Ends when the best
// meets the bound or the run stops.
//
// A goal's decision starts from what the search has left: the groups of
// `pending` as the goal comes up. The part of the tree outside them has been
// searched against a best of less than the goal (the goal is above the best
// whenever decisions run), so it holds no mapping of the goal's size. The
// later a goal comes, the less of the tree its decision searches again.
search_outcome search_in_turns(device_layer::backend& dev, const search_problem& p, const run_request& req,
                               const run_clock& clock, search::group_list& pending, device_layer::run_words& run,
                               result& res, search::host_best& local_best)
{
    const auto best_now = [&] { return std::max(run.best.size, local_best.size); };
    solver_layer::descent_schedule turns(best_now(), search::groups_bound(pending, p.matrices->wide),
                                         req.switches.first_turn > 0 ? req.switches.first_turn
                                                                     : solver_layer::descent_schedule::first_turn);
    device_layer::run_words decision(run.max_pairs());
    search::group_list deciding; // the current goal's groups still to search
    unsigned deciding_goal = 0;
    unsigned open = 0; // the improving search's unfinished work, after a stop
    bool searched_all = false;
    util::instant next_status = util::after(util::now(), std::max(0.05, req.opts.status_every));
    // (A test's run by the decisions alone never leaves them to the search.)
    const auto alone = [&] { return turns.searching_alone() && !req.switches.decisions_only; };
    while (!turns.proved() && !clock.stop.requested()) {
        if (alone() && turns.deciding())
            turns.end_turn();
        handoff turn;
        turn.hand_back_after = alone() ? 0 : util::seconds_since(clock.start) + turns.next_turn();
        const run_request turn_request{req.opts, turn, req.switches};
        status_context before{turns.best(), res.stats.host_nodes + res.stats.device_nodes, turns.upper(),
                              turns.deciding(), &next_status};
        result scratch;
        if (!turns.deciding()) {
            if (!req.switches.decisions_only) { // (a test's run may leave the decisions alone)
                searched_all = device_phase(dev, p, turn_request, clock, pending, run, scratch, open, local_best,
                                            before, turns.upper());
                add_phase_stats(res.stats, scratch.stats);
                turns.found(best_now());
                if (searched_all)
                    break;
                if (!clock.stop.requested())
                    turns.bounded_by(std::max(open, search::groups_bound(pending, p.matrices->wide)));
            }
        } else {
            // Goals are decided until the turn ends: each refuted one lowers
            // the bound, and a mapping of the goal's size proves it. Every
            // pass ends the turn, proves or lowers the bound by one.
            while (!turns.proved() && !clock.stop.requested() && !alone()) {
                if (deciding_goal != turns.goal()) {
                    deciding_goal = turns.goal();
                    deciding = pending;
                    decision.best_size = deciding_goal - 1;
                    decision.best.size = 0;
                }
                before.upper = turns.upper();
                before.nodes = res.stats.host_nodes + res.stats.device_nodes;
                unsigned decision_open = 0;
                scratch = result();
                const bool decided = device_phase(dev, p, turn_request, clock, deciding, decision, scratch,
                                                  decision_open, local_best, before, deciding_goal);
                add_phase_stats(res.stats, scratch.stats);
                if (decision.best.size > run.best.size) {
                    device_layer::copy_best(run.best, decision.best);
                    run.best_size = std::max(run.best_size, run.best.size);
                }
                turns.found(best_now());
                if (!decided)
                    break;
                // Decided without a mapping of the goal's size: refuted. (The
                // decision's record may hold a smaller one, offered to it by
                // the neighbourhood search.)
                if (decision.best.size < deciding_goal)
                    turns.refuted();
            }
        }
        turns.end_turn();
    }
    if (searched_all || turns.proved())
        return {true, turns.best()};
    // Stopped: the improving search's unsearched part bounds it too.
    const unsigned unsearched = std::max({turns.best(), open, search::groups_bound(pending, p.matrices->wide)});
    return {false, std::min(turns.upper(), unsearched)};
}

} // namespace

// The search of what the host left: alone, or in turns with decisions
// from the top (large pairs). Memory that runs out (the stacks outgrew their
// room, or the system has no more) stops the run with the best it found:
// the device hands it over before the failure comes up. What the workers
// held is lost, so the bound is that of the groups the search began with.
search_outcome search_phase(device_layer::backend& dev, const search_problem& p, const run_request& req,
                            const run_clock& clock, search::group_list& pending, device_layer::run_words& run,
                            result& res, search::host_best& local_best)
{
    const unsigned began_bound = search::groups_bound(pending, p.matrices->wide);
    try {
        if (takes_turns(dev, p, req))
            return search_in_turns(dev, p, req, clock, pending, run, res, local_best);
        unsigned open = 0;
        const bool complete = device_phase(dev, p, req, clock, pending, run, res, open, local_best);
        // What is left unsearched bounds every mapping not yet found.
        return {complete, complete ? 0 : std::max(open, search::groups_bound(pending, p.matrices->wide))};
    } catch (const std::bad_alloc&) {
        res.out_of_memory = true;
        return {false, began_bound};
    }
}

} // namespace mcis::solver_layer
