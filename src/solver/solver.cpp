// The solver: orders the graphs, builds the search inputs, runs the host
// split and the scheduler on the solver's backend, and returns the best
// mapping with its verdict.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>

#include <sys/resource.h>
#include <unistd.h>

#include "device/scheduler.h"
#include "graph/ordering.h"
#include "mcis/mcis.h"
#include "proof/model.h"
#include "proof/proof_log.h"
#include "proof/proof_search.h"
#include "search/greedy.h"
#include "search/group_check.h"
#include "search/group_format.h"
#include "search/host_split.h"
#include "search/symmetry.h"
#include "solver/descent.h"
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
    const size_t words = g.row_words();
    for (int v = 0; v < g.n; v++) {
        if (v % graph_layer::rows_between_stop_checks == 0 && stop.requested())
            return;
        for (size_t k = 0; k < words; k++)
            for (uint64_t bits = g.adjacency[static_cast<size_t>(v) * words + k]; bits; bits &= bits - 1)
                f(v, static_cast<int>(k * 64) + __builtin_ctzll(bits));
    }
}

// Vertex keys and relation codes of the ordered graphs under the rules;
// after a stop, not all of them.
void fill_inputs(const graph& g0, const graph& g1, const match_rules& rules, const util::stop_condition& stop,
                 device_layer::graph_matrices& m, std::vector<uchar>& key0, std::vector<uchar>& key1)
{
    using graph_layer::relation;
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

    std::set<relation> rel0, rel1;
    for_each_related_pair(g0, stop, [&](int v, int u) { rel0.insert(graph_layer::relation_of(g0, v, u, rules)); });
    for_each_related_pair(g1, stop, [&](int v, int u) { rel1.insert(graph_layer::relation_of(g1, v, u, rules)); });
    const relation none;
    const code_book<relation> relations(rel0, rel1, &none, "edge relations");
    m.adjmat0.reset(static_cast<size_t>(g0.n) * g0.n);
    m.adjmat1.reset(static_cast<size_t>(g1.n) * g1.n);
    // Plain adjacency has the codes 0 and 1 and needs no more than partition.
    m.multiway = false;
    if (stop.requested())
        return;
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

// The memory a search may count on: the machine's, or less under an
// address-space limit (ulimit -v); 0 when neither can be told.
unsigned long long usable_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    unsigned long long have =
        pages > 0 && page > 0 ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page) : 0;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && (have == 0 || limit.rlim_cur < have))
        have = limit.rlim_cur;
    return have;
}

// How long the host may spend cutting the root into groups for a device
// that wants many at once.
constexpr double host_split_seconds = 0.05;
// The greedy dives weigh this many partners per step, and all of them
// together stop after this long; the first dive has this many restarts.
constexpr unsigned greedy_partners = 64;
constexpr double greedy_seconds = 0.05;
// The neighbourhood search joins a search that has run this long.
constexpr double local_search_after = 1.0;
constexpr unsigned greedy_restarts = 32;
// The pruning by symmetry near the root stops at this many groups, or
// after this long.
constexpr size_t symmetry_groups = 1024;
constexpr double symmetry_seconds = 0.1;
// Time limits from here on mean none.
constexpr double max_limit_seconds = 1e9;
// A run that hands back its groups: the arena of its launches, and the
// steps a thread spends on a group before it returns the rest.
constexpr size_t hand_back_arena_bytes = size_t{64} << 20;
constexpr unsigned hand_back_budget = 1u << 16;

// Refuses a pair whose search would not fit in memory, before any of it is
// taken. Counted: per graph, the relation codes, the ordered copy's rows and
// arc labels, the dive's lists of related vertices and the symmetry pass's
// graph; the host's groups (each holds both vertex arrays); and each
// worker's first stack and vertex arrays; with a certificate, the model's
// relation numbers, its table of variables and their names. Stacks that grow
// with the depth of the search come on top.
void check_memory(const graph& g0, const graph& g1, unsigned threads, bool certificate)
{
    unsigned long long need = 0;
    for (const graph* g : {&g0, &g1}) {
        const unsigned long long n = static_cast<unsigned long long>(g->n);
        const unsigned long long arcs = static_cast<unsigned long long>(g->edge_count());
        need += n * n                                       // relation codes
                + 2 * n * g->row_words() * 8                // the ordered copy's rows
                + (g->arc_labels.empty() ? 0 : 4 * n * n)   // and its arc labels
                + 8 * arcs                                  // the dive's related vertices
                + search::symmetry_bytes(static_cast<unsigned>(n), arcs);
    }
    const unsigned long long n0 = static_cast<unsigned long long>(g0.n), n1 = static_cast<unsigned long long>(g1.n);
    const unsigned long long id = std::max(n0, n1) > id_vertex_limit<uchar>() ? 2 : 1;
    const unsigned long long group = id * (n0 + n1 + 64);
    need += 3 * std::min<unsigned long long>(search::host_groups_bytes + group, symmetry_groups * group); // the host's groups, reversed, and the device's copy
    need += std::max(1u, threads) * (16 * (8 * std::min(n0, n1) + 64) + 2 * group); // the workers' buffers
    if (certificate)
        need += 4 * (n0 * n0 + n1 * n1) + (1 + sizeof(std::string)) * n0 * n1;
    const unsigned long long have = usable_memory();
    if (have > 0 && need > have / 2)
        throw input_error(std::string(certificate ? "the search with a certificate" : "the search") + " on graphs of "
                          + std::to_string(g0.n) + " and " + std::to_string(g1.n)
                          + " vertices would need " + std::to_string(need >> 20) + " MiB; the process may use "
                          + std::to_string(have >> 20) + " MiB, and a search may take at most half of it.");
}


// Groups as the opaque byte strings callers keep and hand back.
void append_as_strings(const search::group_list& groups, std::vector<std::string>& out)
{
    for (size_t i = 0; i < groups.size(); i++)
        out.emplace_back(reinterpret_cast<const char*>(groups.at(i)), groups.length(i));
}

} // namespace

namespace {

// Refuses graphs that break the library's invariants, and rules they cannot meet.
void check_problem(const graph& g0, const graph& g1, const options& opts)
{
    for (const graph* g : {&g0, &g1}) {
        if (g->n < 0 || g->n > graph_vertex_limit)
            throw input_error("graph has " + std::to_string(g->n) + " vertices; at most "
                              + std::to_string(graph_vertex_limit) + " are supported.");
        const size_t rows = static_cast<size_t>(g->n) * g->row_words();
        if (g->adjacency.size() != rows || g->arcs.size() != rows || g->loops.size() != g->row_words())
            throw input_error("a graph's rows must hold n * row_words() words; make graphs with graph(n).");
        if ((!g->vertex_labels.empty() && g->vertex_labels.size() != static_cast<size_t>(g->n))
            || (!g->arc_labels.empty() && g->arc_labels.size() != static_cast<size_t>(g->n) * g->n))
            throw input_error("a graph's label arrays must hold n (vertex) and n*n (arc) entries, or none.");
        const std::string mixed = check_edge_labels(*g, opts.rules);
        if (!mixed.empty())
            throw input_error(mixed);
    }
    if (std::isnan(opts.time_limit))
        throw input_error("the time limit is not a number.");
}

// The run's one stop condition: the time limit from `start` and the cancel
// token. Limits beyond the clock's range (about 292 years), infinity among
// them, are no limit at all; a negative limit has passed already.
struct run_clock {
    util::instant start;
    util::instant deadline;
    util::stop_condition stop;

    run_clock(const options& opts, const cancel_token* cancel) : start(util::now()), deadline(start)
    {
        const bool limited = opts.time_limit != 0 && opts.time_limit < max_limit_seconds;
        if (limited && opts.time_limit > 0)
            deadline = util::after(start, opts.time_limit);
        stop = util::stop_condition(limited ? &deadline : nullptr, cancel ? &cancel->flag() : nullptr);
    }
};

// One solve's settings: the user's options, the part of the pair's search
// that the protocol asks for, and the test hooks. The solver reads them from
// here only.
struct run_request {
    const options& opts;
    const handoff& part;
    const testing::schedule_hooks& hooks;
};

// The ordered graphs and everything the search reads of them.
struct search_problem {
    graph g0, g1;
    std::unique_ptr<device_layer::graph_matrices> matrices = std::make_unique<device_layer::graph_matrices>();
    std::vector<uchar> key0, key1; // each vertex's key code
    search_tactics tactics;
    search::group_list root;       // the root node (none when no vertex can be paired)

    search::host_inputs inputs() const
    {
        return search::host_inputs{matrices->view(), key0.data(), key1.data(), tactics, matrices->wide};
    }
};

// Orders both graphs by degree (g1's density decides g0's direction and
// g0's decides g1's) and builds the relation codes and masks. False when
// the run stopped before all of it was done.
bool prepare(search_problem& p, const graph& g0, const graph& g1, const options& opts, const util::stop_condition& stop,
             result& res)
{
    p.g0 = graph_layer::order_by_degree(g0, graph_layer::ascending_order_for(g1), res.order0, stop);
    p.g1 = graph_layer::order_by_degree(g1, graph_layer::ascending_order_for(g0), res.order1, stop);
    if (stop.requested())
        return false;
    fill_inputs(p.g0, p.g1, opts.rules, stop, *p.matrices, p.key0, p.key1);
    if (stop.requested())
        return false;
    if (opts.mask_classes)
        p.matrices->add_mask_rows();
    p.tactics.connected = opts.connected;
    p.tactics.pop_failed_run = opts.pop_failed_run;
    p.tactics.skip_forced_choice = opts.skip_forced_choice;
    p.tactics.smaller_side = opts.smaller_side;
    p.tactics.count_filter = opts.count_filter;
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
    for (int w = 0; w < g1.n; w++) {
        const graph_layer::vertex_key k = graph_layer::vertex_key_of(g1, w, opts.rules);
        counts[k].second++;
        auto v = first0.find(k);
        if (res.pairs.empty() && v != first0.end())
            res.pairs.push_back({v->second, w});
    }
    int bound = 0;
    for (const auto& [key, count] : counts)
        bound += std::min(count.first, count.second);
    res.order0.resize(g0.n);
    res.order1.resize(g1.n);
    std::iota(res.order0.begin(), res.order0.end(), 0);
    std::iota(res.order1.begin(), res.order1.end(), 0);
    res.pairs_ordered = res.pairs;
    res.size = static_cast<int>(res.pairs.size());
    res.upper_bound = std::max(res.size, bound);
    res.complete = res.upper_bound == res.size;
    res.interrupted = !res.complete && clock.stop.cancelled();
    res.seconds = util::seconds_since(clock.start);
    res.fault = check_mapping(g0, g1, res.pairs, opts.rules);
    res.valid = res.fault.empty();
}

// Groups from elsewhere are checked before any is searched: their ranges
// and lengths (valid_group), then that each is a stack of this pair's search
// (group_of_pair, linear in the graphs' vertices times the group's runs and
// level). A stop ends the second check: the groups not checked are added
// only when `unchecked_too` (a stopped run searches nothing, and reports
// their bound), and the run hands nothing back, so that its caller keeps
// every group it gave. Returns false when the stop came first.
bool add_checked(const search_problem& p, const std::vector<std::string>& groups, search::group_list& to,
                 bool directed, const util::stop_condition& stop, bool unchecked_too)
{
    const relation_matrices m = p.matrices->view();
    const uchar* k0 = p.key0.data();
    const uchar* k1 = p.key1.data();
    search::group_list one; // aligned for the ids
    bool checked = true;
    for (const std::string& g : groups) {
        one.clear();
        one.add(reinterpret_cast<const uchar*>(g.data()), g.size());
        const bool wide = p.matrices->wide;
        bool ok = wide ? valid_group<uint16_t>(one.at(0), g.size(), p.g0.n, p.g1.n)
                       : valid_group<uchar>(one.at(0), g.size(), p.g0.n, p.g1.n);
        checked = checked && !stop.requested();
        if (ok && checked)
            ok = wide ? search::group_of_pair<uint16_t>(one.at(0), m, k0, k1, directed)
                      : search::group_of_pair<uchar>(one.at(0), m, k0, k1, directed);
        if (!ok)
            throw input_error("a group to resume is not one of this pair's: it was made for other graphs, "
                              "rules or library version, or it was damaged on the way.");
    }
    if (checked || unchecked_too)
        for (const std::string& g : groups)
            to.add(reinterpret_cast<const uchar*>(g.data()), g.size());
    return checked;
}

// The host's half of the work: the root (or the groups to resume), the
// greedy dives, the symmetry pass and the cut into groups for the device,
// each within its own budget and the run's stop condition. Leaves in
// `pending` the whole of the tree still to search, the devices' order.
void host_phase(const search_problem& p, const run_request& req, size_t wanted, const util::stop_condition& stop,
                search::group_list& pending, search::host_best& best, statistics& stats)
{
    const options& opts = req.opts;
    const search::host_inputs in = p.inputs();
    const util::instant host_start = util::now();
    if (req.part.resume) {
        add_checked(p, req.part.start_groups, pending, opts.rules.directed, stop, true);
    } else {
        if (!p.root.empty())
            pending.add(p.root.at(0), p.root.length(0));
        if (opts.greedy_start)
            stats.host_nodes += search::greedy_descent(in, pending, best, greedy_partners,
                                                       stop.within(greedy_seconds),
                                                       opts.greedy_restarts ? greedy_restarts : 0);
        // A stopped run reports at least one pair where any pair is possible.
        search::take_first_pair(in, pending, best);
        if (opts.symmetry) {
            const search_counts host =
                search::expand_by_symmetry(in, pending, symmetry_groups, stop, symmetry_seconds, best);
            stats.host_nodes += host.steps;
            stats.branches += host.branches;
        }
        if (wanted > 1) {
            const search_counts host =
                search::expand_groups(in, pending, wanted, stop, host_split_seconds, best);
            stats.host_nodes += host.steps;
            stats.branches += host.branches;
        }
        // Devices take the last group first: the host's first groups, the
        // leftmost branches of the depth-first order, go last.
        search::group_list reversed;
        for (size_t i = pending.size(); i-- > 0;)
            reversed.add(pending.at(i), pending.length(i));
        pending = std::move(reversed);
    }
    stats.host_seconds = util::seconds_since(host_start);
}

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
    if (req.hooks.gpu_schedule_arena)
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
    switch (policy_for(dev, req)) {
    case schedule_policy::gpu_on_cpu:
        settings.arena_bytes = req.hooks.gpu_schedule_arena;
        settings.batch_limit = std::max<size_t>(1, req.hooks.gpu_schedule_batch);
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
    settings.split_all = req.hooks.split_every_budget || settings.arena_bytes > 0;
    if (req.hooks.stacks_whole)
        settings.single_runs = 0;
    return settings;
}

// The groups the host should cut the root into before the device starts.
size_t groups_wanted(const device_layer::backend& dev, const run_request& req)
{
    return req.hooks.gpu_schedule_arena   ? 4 * req.hooks.gpu_schedule_batch
           : req.part.split_root          ? req.part.split_root
           : req.part.hand_back_after > 0 ? 1
                                          : dev.groups_wanted();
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
            add_checked(p, part.take_groups(), out, req.opts.rules.directed, clock.stop, false);
        };
    // The neighbourhood search, made when the search has run for a while.
    std::unique_ptr<search::neighbourhood_search> local;
    std::vector<unsigned> record_pairs(run.best_pairs.size());
    best_record record{0, dev.threads(), record_pairs.data()};
    // A run given one CPU thread keeps to one core: no neighbourhood search beside it.
    if (opts.local_search && !p.root.empty() && dev.threads() != 1)
        hooks.improve = [&](const util::instant& until) {
            if (util::seconds_since(clock.start) < local_search_after)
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
            if (local->improve(local_best, clock.stop.by(until))) {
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

// The turns of a run beyond 64 vertices (descent.h) are for whole solves
// on the CPU: a handoff sets its own prune level and hand-back times, and
// below 65 vertices the search alone is fast.
constexpr int descent_from_vertices = 65;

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
                       && part.split_root == 0 && !part.take_groups && !part.give_away && !req.hooks.gpu_schedule_arena;
    const int from = req.hooks.turns_from_vertices > 0 ? req.hooks.turns_from_vertices : descent_from_vertices;
    const unsigned long long n0 = static_cast<unsigned long long>(p.g0.n), n1 = static_cast<unsigned long long>(p.g1.n);
    const unsigned long long m = std::min(n0, n1), id = p.matrices->wide ? 2 : 1;
    const bool affordable = dev.threads() * m * id * (n0 + n1 + 2 * m) <= turns_hand_back_budget();
    return req.opts.descent && whole && dev.threads() > 0 && affordable && std::min(p.g0.n, p.g1.n) >= from;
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

struct search_outcome {
    bool complete;
    unsigned upper; // when not complete: no mapping not found yet is larger
};

// The search for larger mappings (on `pending`, raising `run`) and the
// decisions from the top (each on a copy of the host's groups, with a run of
// its own) take turns that end by handing back; each resumes where its last
// turn stopped. Ends when the best meets the bound or the run stops.
search_outcome search_in_turns(device_layer::backend& dev, const search_problem& p, const run_request& req,
                              const run_clock& clock, search::group_list& pending, device_layer::run_words& run,
                              result& res, search::host_best& local_best)
{
    const search::group_list host_groups = pending;
    const auto best_now = [&] { return std::max(run.best.size, local_best.size); };
    solver_layer::descent_schedule turns(best_now(), search::groups_bound(pending, p.matrices->wide),
                                         req.hooks.first_turn > 0 ? req.hooks.first_turn
                                                                  : solver_layer::descent_schedule::first_turn);
    device_layer::run_words decision(run.max_pairs());
    search::group_list deciding; // the current goal's groups still to search
    unsigned deciding_goal = 0;
    unsigned open = 0; // the improving search's unfinished work, after a stop
    bool searched_all = false;
    util::instant next_status = util::after(util::now(), std::max(0.05, req.opts.status_every));
    // (A test's run by the decisions alone never leaves them to the search.)
    const auto alone = [&] { return turns.searching_alone() && !req.hooks.decisions_only; };
    while (!turns.proved() && !clock.stop.requested()) {
        if (alone() && turns.deciding())
            turns.end_turn();
        handoff turn;
        turn.hand_back_after = alone() ? 0 : util::seconds_since(clock.start) + turns.next_turn();
        const run_request turn_request{req.opts, turn, req.hooks};
        status_context before{turns.best(), res.stats.host_nodes + res.stats.device_nodes, turns.upper(),
                              turns.deciding(), &next_status};
        result scratch;
        if (!turns.deciding()) {
            if (!req.hooks.decisions_only) { // (a test's run may leave the decisions alone)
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
                    deciding = host_groups;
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

// The search of what the host left: alone, or in turns with decisions
// from the top (large pairs).
search_outcome search_phase(device_layer::backend& dev, const search_problem& p, const run_request& req,
                            const run_clock& clock, search::group_list& pending, device_layer::run_words& run,
                            result& res, search::host_best& local_best)
{
    if (takes_turns(dev, p, req))
        return search_in_turns(dev, p, req, clock, pending, run, res, local_best);
    unsigned open = 0;
    const bool complete = device_phase(dev, p, req, clock, pending, run, res, open, local_best);
    // What is left unsearched bounds every mapping not yet found.
    return {complete, complete ? 0 : std::max(open, search::groups_bound(pending, p.matrices->wide))};
}

// What the certificate does not cover yet is refused rather than left out of it.
void check_proof_options(const run_request& req)
{
    if (req.opts.connected)
        throw input_error("a certificate covers the plain search, not connected mode yet; solve without one of the "
                          "two");
    const handoff& part = req.part;
    if (part.resume || part.known_size > 0 || part.hand_back_after > 0 || part.take_groups || part.give_away
        || part.split_root > 0)
        throw input_error("a certificate covers one whole search: it does not combine with resuming, a known size or "
                          "handing groups between runs");
}

// A run that writes no certificate leaves no files of an earlier one under
// its prefix, which would pass for its own.
void remove_certificate(const options& opts)
{
    std::remove((opts.proof + ".opb").c_str());
    std::remove((opts.proof + ".pbp").c_str());
}

// The certificate of a run stopped before its search: the model, and a
// proof of the one mapping found, with no conclusion (none at all when the
// model itself was stopped).
void write_unfinished_proof(const graph& g0, const graph& g1, const options& opts, const run_clock& clock,
                            result& res)
{
    const std::optional<proof::model_ids> model = proof::write_model(g0, g1, opts.rules, opts.proof + ".opb", clock.stop);
    if (!model) {
        remove_certificate(opts);
        return;
    }
    proof::proof_log log(opts.proof + ".pbp", *model, res.order0, res.order1);
    std::vector<unsigned> pairs;
    for (const auto& [v, w] : res.pairs_ordered) {
        pairs.push_back(static_cast<unsigned>(v));
        pairs.push_back(static_cast<unsigned>(w));
    }
    log.solution(reinterpret_cast<const unsigned(*)[2]>(pairs.data()), static_cast<unsigned>(res.size));
    log.finish();
    res.certificate = true;
}

// A solve that writes its certificate: the dive's best (or one pair, or
// none), the model, then that mapping as the first solution and the logged
// search of the whole tree: on this thread, or on `threads` in parts spliced
// into one proof. A stop while a large model is written ends the run with
// the dive's mapping and no certificate.
void solve_with_proof(const search_problem& p, const graph& g0_in, const graph& g1_in, const options& opts,
                      unsigned threads, const run_clock& clock, result& res)
{
    const search::host_inputs in = p.inputs();
    search::host_best start;
    search::group_list pending;
    if (!p.root.empty())
        pending.add(p.root.at(0), p.root.length(0));
    if (opts.greedy_start)
        res.stats.host_nodes += search::greedy_descent(in, pending, start, greedy_partners,
                                                       clock.stop.within(greedy_seconds),
                                                       opts.greedy_restarts ? greedy_restarts : 0);
    search::take_first_pair(in, pending, start);
    const std::optional<proof::model_ids> model =
        proof::write_model(g0_in, g1_in, opts.rules, opts.proof + ".opb", clock.stop);
    proof::logged_search_result r;
    if (!model) {
        remove_certificate(opts);
        r.size = start.size;
        r.open_bound = search::groups_bound(p.root, p.matrices->wide);
        r.complete = r.open_bound <= r.size;
    } else {
        proof::progress_report report;
        if (opts.status) {
            report.every = std::max(0.05, opts.status_every);
            report.call = [&](const proof::logged_progress& now) {
                run_status st;
                st.seconds = util::seconds_since(clock.start);
                st.size = static_cast<int>(now.size);
                st.upper_bound = static_cast<int>(now.upper_bound);
                st.nodes = res.stats.host_nodes + now.steps;
                opts.status(st);
            };
        }
        // A proof that cannot be written whole (a full disk, a stop while
        // its parts are joined) ends its search at once, and leaves no files
        // that would pass for one.
        try {
            if (threads > 1) {
                start.pairs.resize(2 * start.size);
                r = proof::logged_search_parallel(in, p.root, start.pairs, threads, opts.proof + ".pbp", *model,
                                                  res.order0, res.order1, clock.stop, report);
            } else {
                proof::proof_log log(opts.proof + ".pbp", *model, res.order0, res.order1);
                log.solution(reinterpret_cast<const unsigned(*)[2]>(start.pairs.data()), start.size);
                r = proof::logged_search(in, p.root, start.size, log, clock.stop, report);
                log.finish();
            }
        } catch (...) { // a full disk, or a status hook that threw
            remove_certificate(opts);
            throw;
        }
        res.certificate = r.proof_written;
        if (!r.proof_written)
            remove_certificate(opts);
    }
    const std::vector<unsigned>& best = r.pairs.empty() ? start.pairs : r.pairs;
    res.size = static_cast<int>(r.size);
    for (int i = 0; i < res.size; i++) {
        const int v = static_cast<int>(best[2 * i]), w = static_cast<int>(best[2 * i + 1]);
        res.pairs_ordered.push_back({v, w});
        res.pairs.push_back({res.order0[v], res.order1[w]});
    }
    res.complete = r.complete;
    res.upper_bound = static_cast<int>(r.complete ? r.size : std::max(r.size, r.open_bound));
    res.interrupted = !r.complete && clock.stop.cancelled();
    res.stats.host_nodes += r.steps;
    res.stats.branches += r.branches;
    res.threads = threads;
    res.backend = "cpu";
    res.seconds = util::seconds_since(clock.start);
    res.fault = check_mapping(p.g0, p.g1, res.pairs_ordered, opts.rules);
    res.valid = res.fault.empty();
}

} // namespace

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

    search_problem p;
    p.matrices->n0 = g0_in.n;
    p.matrices->n1 = g1_in.n;
    p.matrices->wide = std::max(g0_in.n, g1_in.n) > static_cast<int>(id_vertex_limit<uchar>());
    device_layer::backend& dev = impl_->choose(*p.matrices);
    check_memory(g0_in, g1_in, dev.threads(), !opts.proof.empty());
    result res;
    res.backend = dev.name();
    res.threads = dev.threads();
    if (!opts.proof.empty()) {
        check_proof_options(req);
        options plain = opts;
        plain.mask_classes = false; // the logged search reads the range records
        if (!prepare(p, g0_in, g1_in, plain, clock.stop, res)) {
            stopped_before_search(g0_in, g1_in, opts, clock, res);
            write_unfinished_proof(g0_in, g1_in, opts, clock, res);
            return res;
        }
        solve_with_proof(p, g0_in, g1_in, plain, std::max(1u, dev.threads()), clock, res);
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
    if (host_best.size > 0) {
        run.best_size = host_best.size;
        run.best.size = host_best.size;
        run.best.thread = 0;
        std::copy(host_best.pairs.begin(), host_best.pairs.end(), run.best.pairs);
    }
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
    if (local_best.size > run.best.size) {
        run.best.size = local_best.size;
        std::copy(local_best.pairs.begin(), local_best.pairs.end(), run.best.pairs);
    }

    res.seconds = util::seconds_since(clock.start);
    res.complete = complete;
    res.size = static_cast<int>(run.best.size);
    for (int i = 0; i < res.size; i++) {
        const int v = static_cast<int>(run.best.pairs[2 * i]), w = static_cast<int>(run.best.pairs[2 * i + 1]);
        res.pairs_ordered.push_back({v, w});
        res.pairs.push_back({res.order0[v], res.order1[w]});
    }
    // A size known elsewhere was pruned against, so it is not ruled out either.
    res.upper_bound = static_cast<int>(std::max({open_bound, run.best.size, host_best.known}));
    // A stop that left nothing able to beat the mapping has proved it all the same.
    if (!complete && res.untried_groups.empty() && res.upper_bound == res.size)
        res.complete = true;
    res.interrupted = !res.complete && clock.stop.cancelled();
    res.fault = check_mapping(p.g0, p.g1, res.pairs_ordered, opts.rules);
    res.valid = res.fault.empty();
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
