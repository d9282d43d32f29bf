// The CPU pool, its launch states and its workers (the states are drawn in
// cpu_backend.h).
#include "device/cpu_backend.h"

#include <algorithm>
#include <system_error>

#include "mcis/mcis.h"
#include "util/tuning.h"
#include "util/usable_cpus.h"

namespace mcis::device_layer {
namespace {

constexpr unsigned default_budget = tuning::cpu_step_budget;
// Ids of up to this many vertices are bytes; 16-bit words beyond.
constexpr unsigned wide_vertex_limit = graph_vertex_limit;

} // namespace

cpu_backend::cpu_backend(unsigned threads) : cpu_backend(threads, util::usable_cpus()) {}

cpu_backend::cpu_backend(unsigned threads, unsigned cpus)
    : count_(threads ? threads : cpus), spin_(count_ <= cpus), counters_(count_), working_bound_(count_, 0)
{
    // A thread that cannot be started leaves the pool with the ones that
    // were: they are shut down and joined before the failure is thrown.
    try {
        workers_.reserve(count_);
        for (unsigned i = 0; i < count_; i++)
            workers_.emplace_back([this, i] { work(i); });
    } catch (...) {
        shut_down();
        throw;
    }
}

cpu_backend::~cpu_backend()
{
    shut_down();
}

unsigned cpu_backend::vertex_limit() const
{
    return wide_vertex_limit;
}

std::string cpu_backend::refuses(const graph_matrices& g) const
{
    const unsigned n = std::max(g.n0, g.n1);
    if (n > wide_vertex_limit)
        return "graph has " + std::to_string(n) + " vertices; the CPU backend takes at most "
               + std::to_string(wide_vertex_limit) + ".";
    return "";
}

void cpu_backend::upload(const graph_matrices& graphs)
{
    // Workers of a stopped launch have left (stop waits for them).
    std::unique_lock<std::mutex> lk(lock_);
    done_.wait(lk, [this] { return busy_ == 0; });
    graphs_ = &graphs; // the caller's, read in place: a copy would double the largest allocation of a run
}

// idle or stopped -> running (idle again at once when there are no groups).
void cpu_backend::launch(const group_list& groups, run_words& run, const launch_settings& settings,
                         const progress_sink& progress)
{
    std::unique_lock<std::mutex> lk(lock_);
    done_.wait(lk, [this] { return busy_ == 0; }); // a failed launch's workers may still be leaving
    live_ = std::make_unique<run_words>(run.max_pairs());
    live_->best_size = run.best_size;
    copy_best(live_->best, run.best);
    reported_ = run.best.size;
    caller_ = &run;
    handed_best_back_ = false;
    generation_++;
    progress_ = &progress;
    settings_ = settings;
    if (settings_.budget == 0)
        settings_.budget = default_budget;
    failure_ = nullptr;
    stopped_bound_ = 0;
    wanted_elsewhere_ = false;
    taken_in_launch_ = hand_back_deferred_ = false;
    stack_.clear(); // what an earlier launch handed back was taken or dropped
    arena_.reset(settings_.arena_bytes);
    for (size_t i = 0; i < groups.size(); i++)
        stack_.push(groups.at(i), groups.length(i));
    state_ = stack_.empty() ? launch_state::idle : launch_state::running;
    update_demand_locked();
    wake_.notify_all();
}

bool cpu_backend::wait(const util::instant* deadline, const std::atomic<bool>* cancel)
{
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        if (!in_flight()) {
            done_.wait(lk, [this] { return busy_ == 0; });
            lk.unlock();
            hand_best_back();
            rethrow_failure();
            return true;
        }
        if (cancel && cancel->load(std::memory_order_relaxed))
            return false;
        // The flag is polled, the deadline waited for exactly.
        auto until = util::now() + std::chrono::milliseconds(cancel ? 5 : 1000);
        if (deadline) {
            if (util::now() >= *deadline)
                return false;
            until = std::min(until, *deadline);
        }
        done_.wait_until(lk, until);
    }
}

// any state -> stopped. Workers see the cancel word within 64 steps; the
// stop waits for them to leave, so that every find and every step they made
// is counted.
void cpu_backend::stop()
{
    {
        std::unique_lock<std::mutex> lk(lock_);
        if (!live_)
            return;
        __atomic_store_n(&live_->cancel, 1u, __ATOMIC_RELAXED);
        state_ = launch_state::stopped;
        for (size_t i = 0; i < stack_.size(); i++)
            note_left_locked(stack_.groups().at(i));
        arena_.for_each([this](const uchar* g, size_t) { note_left_locked(g); });
        stack_.clear();
        done_.wait(lk, [this] { return busy_ == 0; });
    }
    hand_best_back();
    rethrow_failure();
}

// running or handing_back -> stopped, when a worker fails (memory ran out):
// the caller's wait or stop throws the failure.
void cpu_backend::fail_locked(std::exception_ptr failure)
{
    if (!failure_)
        failure_ = failure;
    if (live_)
        __atomic_store_n(&live_->cancel, 1u, __ATOMIC_RELAXED);
    state_ = launch_state::stopped;
    stack_.clear();
}

// running or handing_back -> idle, when the last busy worker leaves with
// nothing left to take, or while handing back.
void cpu_backend::worker_left_locked()
{
    busy_--;
    if (busy_ > 0)
        return;
    if ((state_ == launch_state::running && stack_.empty()) || state_ == launch_state::handing_back)
        state_ = launch_state::idle;
    done_.notify_all(); // the launch is over, or a stop waits for the workers to leave
}

// The groups not taken and those being searched: every node not yet
// searched lies below one of them.
unsigned cpu_backend::live_bound()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!graphs_)
        return unknown_bound;
    unsigned bound = stack_.bound(graphs_->wide);
    for (unsigned b : working_bound_)
        bound = std::max(bound, b);
    return bound;
}

// The first call has the groups taken from then on counted as they go.
unsigned long long cpu_backend::nodes_so_far()
{
    counting_live_.store(true, std::memory_order_relaxed);
    unsigned long long total = 0;
    for (const worker_counters& c : counters_)
        total += c.steps.load(std::memory_order_relaxed) + c.live_steps.load(std::memory_order_relaxed);
    return total;
}

uchar* cpu_backend::reserve_in_arena(unsigned bytes, bool* no_arena)
{
    std::lock_guard<std::mutex> guard(lock_);
    *no_arena = !arena_.in_use();
    return *no_arena ? nullptr : arena_.reserve(bytes);
}

void cpu_backend::note_arena_group(const uchar* at, size_t length)
{
    std::lock_guard<std::mutex> guard(lock_);
    arena_.note(at, length);
}

// A worker's runs for the shared stack: for idle workers, for elsewhere, or
// the whole of its stack while handing back.
void cpu_backend::push_groups(unsigned long long generation, const uchar* base, const written_groups& groups)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (generation != generation_)
        return;
    if (!in_flight()) { // stopped: the run is over, but the groups are part of what it left
        for (auto [offset, length] : groups)
            note_left_locked(base + offset);
        return;
    }
    for (auto [offset, length] : groups)
        stack_.push(base + offset, length);
    update_demand_locked();
    // One idle worker per group: waking them all would only have most of
    // them find the stack empty again.
    for (size_t i = 0; i < groups.size(); i++)
        wake_.notify_one();
}

void cpu_backend::shut_down()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        shutdown_ = true;
        if (live_)
            __atomic_store_n(&live_->cancel, 1u, __ATOMIC_RELAXED);
    }
    wake_.notify_all();
    for (std::thread& w : workers_)
        if (w.joinable())
            w.join();
    workers_.clear();
}

unsigned long long cpu_backend::take(std::atomic<unsigned long long> worker_counters::*counter)
{
    unsigned long long total = 0;
    for (worker_counters& c : counters_)
        total += (c.*counter).exchange(0, std::memory_order_relaxed);
    return total;
}

void cpu_backend::rethrow_failure()
{
    std::exception_ptr failure;
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::swap(failure, failure_);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void cpu_backend::note_left_locked(const uchar* group)
{
    stopped_bound_ = std::max(stopped_bound_, work_stack::bound_of(group, graphs_->wide));
}

void cpu_backend::update_demand_locked()
{
    if (live_)
        __atomic_store_n(
            &live_->demand,
            demand_for(state_ == launch_state::handing_back, idle_, count_ - idle_, stack_, wanted_elsewhere_),
            __ATOMIC_RELAXED);
}

// Searches one group with the worker's buffers of its id type (and the masks
// of the pair's width when it has mask rows). `left` is the bound of what
// the worker's stack still holds: nothing after a whole search, the untried
// part after a stop.
template <class Id, class Buffers>
search_counts cpu_backend::search(unsigned id, worker_buffers<Id>& ranges, Buffers& buffers,
                                  std::vector<uint64_t>& scratch, const uchar* group, const run_view& view,
                                  unsigned long long generation, unsigned& left)
{
    const relation_matrices g = graphs_->view();
    buffers.prepare(g.n0, g.n1);
    buffers.hold(reinterpret_cast<const Id*>(group)[0]);
    worker_sink<Id> sink{this, generation, &ranges, &scratch, &counters_[id].live_steps, &counting_live_};
    load_group(&buffers.state, group, g);
    const search_counts counts = search_group(&buffers.state, view, g, id, sink);
    left = stack_bound(&buffers.state);
    return counts;
}

// A worker: sleeps while idle, takes the top group of the shared stack while
// the launch runs, searches it unlocked, and leaves the launch when it ends.
void cpu_backend::work(unsigned id)
{
    worker_buffers<uchar> narrow;
    worker_buffers<uint16_t> wide;
    mask_buffers<1> masks1;
    mask_buffers<2> masks2;
    mask_buffers<4> masks4;
    std::vector<uint64_t> group, scratch; // scratch grows to what hand-backs need
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        idle_++;
        update_demand_locked();
        // Work handed over while this worker spins is taken at once; waking
        // a sleeping thread costs tens of microseconds, longer than many
        // small subtrees take.
        if (spin_) {
            lk.unlock();
            const util::instant spin_until = util::now() + std::chrono::microseconds(200);
            while (stack_.pending() == 0 && util::now() < spin_until)
                std::this_thread::yield();
            lk.lock();
        }
        wake_.wait(lk, [this] { return shutdown_ || (state_ == launch_state::running && !stack_.empty()); });
        idle_--;
        if (shutdown_)
            return;
        busy_++;
        search_counts counts{0, 0};
        const util::instant began = util::now();
        try {
            working_bound_[id] = stack_.pop_top(group, graphs_->wide);
            taken_in_launch_ = true;
            if (hand_back_deferred_) {
                hand_back_deferred_ = false;
                state_ = launch_state::handing_back; // this group's search hands back at its first check
            }
            update_demand_locked();
            run_words* words = live_.get();
            const unsigned long long generation = generation_;
            const run_view view{&words->best_size,   &words->lock,      &words->best,
                                &words->cancel,      &words->demand,    settings_.budget,
                                settings_.split_all, settings_.tactics, settings_.single_runs};
            const bool wide_ids = graphs_->wide;
            const unsigned mask_words = graphs_->mask_words;
            narrow.budget = wide.budget = settings_.stack_budget;
            lk.unlock();
            const uchar* bytes = reinterpret_cast<const uchar*>(group.data());
            unsigned left = 0;
            counts = wide_ids          ? search(id, wide, wide, scratch, bytes, view, generation, left)
                     : mask_words == 1 ? search(id, narrow, masks1, scratch, bytes, view, generation, left)
                     : mask_words == 2 ? search(id, narrow, masks2, scratch, bytes, view, generation, left)
                     : mask_words == 4 ? search(id, narrow, masks4, scratch, bytes, view, generation, left)
                                       : search(id, narrow, narrow, scratch, bytes, view, generation, left);
            lk.lock();
            working_bound_[id] = 0;
            if (generation == generation_)
                stopped_bound_ = std::max(stopped_bound_, left);
        } catch (...) {
            if (!lk.owns_lock())
                lk.lock();
            working_bound_[id] = 0;
            fail_locked(std::current_exception());
        }
        counters_[id].busy_ns.fetch_add(
            static_cast<unsigned long long>(std::chrono::nanoseconds(util::now() - began).count()),
            std::memory_order_relaxed);
        counters_[id].steps.fetch_add(counts.steps, std::memory_order_relaxed);
        counters_[id].live_steps.store(0, std::memory_order_relaxed);
        counters_[id].branches.fetch_add(counts.branches, std::memory_order_relaxed);
        counters_[id].groups.fetch_add(1, std::memory_order_relaxed);
        worker_left_locked();
    }
}

std::unique_ptr<backend> make_cpu_backend(unsigned threads)
{
    return std::make_unique<cpu_backend>(threads);
}

} // namespace mcis::device_layer
