// CPU backend: the kernel body on a pool of worker threads that lives as long
// as the backend. A launch puts its groups on one shared stack of work; an
// idle worker takes the most recently added group, so the search stays close
// to depth-first order and memory stays small. While any worker is idle and
// the stack is empty, the demand word is raised, and the next busy worker to
// check it gives its bottom run away: work moves to idle cores within about a
// thousand search steps, at whatever depth the instance needs.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "device/backend.h"
#include "mcis/mcis.h"
#include "util/usable_cpus.h"

namespace mcis::device_layer {
namespace {

// Steps a split_all thread runs before it hands its stack back.
constexpr unsigned default_budget = 1u << 16;
// Ids of up to this many vertices are bytes; 16-bit words beyond.
constexpr unsigned wide_vertex_limit = graph_vertex_limit;

class cpu_backend;

// One worker's search buffers for one id type. Stacks of byte-id searches
// hold the deepest search from the start (at most 32,386 records); 16-bit
// searches start small and grow as deep as the instance goes, so a pair of
// thousands of vertices costs memory in proportion to the depth reached.
template <class Id>
struct worker_buffers {
    std::vector<bidomain<Id>> stack;
    std::vector<Id> current, left, right;
    range_state<Id> state{};

    void prepare(unsigned n0, unsigned n1)
    {
        const unsigned m = std::min(n0, n1);
        const unsigned long long deepest = stack_capacity_for(m);
        const unsigned long long start = sizeof(Id) == 1 ? deepest : std::min<unsigned long long>(deepest, 8ull * m + 64);
        if (stack.size() < start)
            stack.resize(start);
        if (current.size() < 2 * (m + 1ull))
            current.resize(2 * (m + 1ull));
        if (left.size() < n0 + 1ull)
            left.resize(n0 + 1ull);
        if (right.size() < n1 + 1ull)
            right.resize(n1 + 1ull);
        state.domains = stack.data();
        state.capacity = static_cast<unsigned>(stack.size());
        state.current = reinterpret_cast<Id(*)[2]>(current.data());
        state.left_vtx = left.data();
        state.right_vtx = right.data();
    }
    void grow()
    {
        stack.resize(stack.size() * 2);
        state.domains = stack.data();
        state.capacity = static_cast<unsigned>(stack.size());
    }
};

// A worker's mask search state for masks of W words: a stack for the
// deepest search (at most 32,386 records) and the mapping.
template <unsigned W>
struct mask_buffers {
    std::vector<mask_domain<W>> stack;
    std::vector<uchar> current;
    std::vector<unsigned> run_start, run_sum;
    mask_state<W> state{};

    void prepare(unsigned n0, unsigned n1)
    {
        const unsigned m = std::min(n0, n1);
        if (stack.size() < stack_capacity_for(m))
            stack.resize(stack_capacity_for(m));
        if (current.size() < 2 * (m + 1ull))
            current.resize(2 * (m + 1ull));
        state.domains = stack.data();
        state.capacity = static_cast<unsigned>(stack.size());
        state.current = reinterpret_cast<uchar(*)[2]>(current.data());
        run_start.resize(m + 2);
        run_sum.resize(m + 2);
        state.run_start = run_start.data();
        state.run_sum = run_sum.data();
    }
};

// Hands groups from a worker to the shared stack.
template <class Id>
struct worker_sink {
    static constexpr bool growable_stack = true;
    static constexpr bool counts_live = true;

    cpu_backend* owner;
    unsigned long long generation; // the launch of the group in hand
    worker_buffers<Id>* buffers;
    std::vector<uint64_t>* scratch; // 8-byte words keep every group aligned
    std::vector<std::pair<size_t, size_t>> written; // offset, length in scratch

    uchar* base() { return reinterpret_cast<uchar*>(scratch->data()); }
    uchar* reserve(unsigned groups, unsigned bytes);
    uchar* reserve_scratch(unsigned bytes)
    {
        written.clear();
        const size_t words = bytes / sizeof(uint64_t) + 1;
        if (scratch->size() < words)
            scratch->resize(words);
        return base();
    }
    bool arena = false; // the groups being written go to the arena
    void wrote(const uchar* at, unsigned length);
    void commit();
    void improved();
    // Steps counted while the group is searched, once a status line asks
    // (before that, the count comes when the group ends).
    std::atomic<unsigned long long>* live_steps = nullptr;
    const std::atomic<bool>* counting = nullptr;
    void counted(unsigned steps)
    {
        if (counting->load(std::memory_order_relaxed))
            live_steps->fetch_add(steps, std::memory_order_relaxed);
    }
    void grow_stack(range_state<Id>*) { buffers->grow(); }
    template <unsigned W>
    void grow_stack(mask_state<W>*) {} // never asked: mask stacks hold the deepest search
};

struct alignas(64) worker_counters {
    std::atomic<unsigned long long> steps{0};
    std::atomic<unsigned long long> live_steps{0}; // of the group in hand, with a status asked for
    std::atomic<unsigned long long> branches{0};
    std::atomic<unsigned long long> groups{0};
    std::atomic<unsigned long long> busy_ns{0};
};

class cpu_backend final : public backend {
  public:
    explicit cpu_backend(unsigned threads)
        : count_(threads ? threads : default_threads()), spin_(count_ <= default_threads()), counters_(count_),
          working_bound_(count_, 0)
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

    ~cpu_backend() override { shut_down(); }

    const char* name() const override { return "cpu"; }
    unsigned threads() const override { return count_; }
    std::string describe() const override { return "Backend: CPU, " + std::to_string(count_) + " threads"; }
    size_t batch_capacity() const override { return SIZE_MAX; }
    // A shallow, wide tree keeps its root run in one worker at a time: cut
    // the root into groups first, so that every worker starts with its own.
    size_t groups_wanted() const override { return 1; }

    unsigned vertex_limit() const override { return wide_vertex_limit; }
    std::string refuses(const graph_matrices& g) const override
    {
        const unsigned n = std::max(g.n0, g.n1);
        if (n > wide_vertex_limit)
            return "graph has " + std::to_string(n) + " vertices; the CPU backend takes at most "
                   + std::to_string(wide_vertex_limit) + ".";
        return "";
    }

    void upload(const graph_matrices& graphs) override
    {
        // Workers of a stopped launch have left (stop waits for them).
        std::unique_lock<std::mutex> lk(lock_);
        done_.wait(lk, [this] { return busy_ == 0; });
        graphs_ = &graphs; // the caller's, read in place: a copy would double the largest allocation of a run
    }

    void launch(const group_list& groups, run_words& run, const launch_settings& settings,
                const progress_sink& progress) override
    {
        std::unique_lock<std::mutex> lk(lock_);
        done_.wait(lk, [this] { return busy_ == 0; }); // a failed launch's workers may still be leaving
        live_ = std::make_unique<run_words>(run.max_pairs());
        live_->best_size = run.best_size;
        copy_best(live_->best, run.best);
        reported_ = run.best.size;
        caller_ = &run;
        generation_++;
        progress_ = &progress;
        settings_ = settings;
        if (settings_.budget == 0)
            settings_.budget = default_budget;
        failure_ = nullptr;
        stopped_bound_ = 0;
        handing_back_ = false;
        wanted_elsewhere_ = false;
        stack_.clear(); // what an earlier launch handed back was taken or dropped
        if (settings_.arena_bytes) {
            // Only what is reserved is read, so the arena is never cleared:
            // its pages cost nothing until groups are written to them (a
            // hand-back run launches every few milliseconds, and a Dask task
            // starts a new solver each time).
            const size_t words = settings_.arena_bytes / sizeof(uint64_t) + 1;
            if (arena_words_ != words) {
                arena_.reset(new uint64_t[words]);
                arena_words_ = words;
            }
            arena_groups_.clear();
            arena_used_ = 0;
            arena_full_ = false;
        }
        for (size_t i = 0; i < groups.size(); i++)
            push_locked(groups.at(i), groups.length(i));
        active_ = !stack_.empty();
        update_demand_locked();
        wake_.notify_all();
    }

    bool wait(const util::instant* deadline, const std::atomic<bool>* cancel) override
    {
        std::unique_lock<std::mutex> lk(lock_);
        for (;;) {
            if (!active_) {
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

    void raise_best_size(unsigned size) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (live_)
            shared_word_max(&live_->best_size, size);
    }

    bool best_so_far(best_record& out) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!live_)
            return false;
        spin_lock(&live_->lock);
        copy_best(out, live_->best);
        spin_unlock(&live_->lock);
        return true;
    }

    // The record first, then the size word, as a worker publishes a find.
    void offer_best(const best_record& found) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!live_)
            return;
        spin_lock(&live_->lock);
        if (found.size > live_->best.size) {
            for (unsigned i = 0; i < 2 * found.size; i++)
                live_->best.pairs[i] = found.pairs[i];
            live_->best.thread = found.thread;
            publish_fence();
            shared_word_store(&live_->best.size, found.size);
            shared_word_max(&live_->best_size, found.size);
        }
        spin_unlock(&live_->lock);
        if (progress_ && *progress_ && found.size > reported_) {
            reported_ = found.size;
            report_improvement(*progress_, found);
        }
    }

    // Workers see the cancel word within 64 steps; the stop waits for them
    // to leave, so that every find and every step they made is counted.
    void stop() override
    {
        {
            std::unique_lock<std::mutex> lk(lock_);
            if (!live_)
                return;
            __atomic_store_n(&live_->cancel, 1u, __ATOMIC_RELAXED);
            active_ = false;
            for (size_t i = 0; i < stack_.size(); i++)
                note_left_locked(stack_.at(i));
            const uchar* base = reinterpret_cast<const uchar*>(arena_.get());
            for (auto [offset, length] : arena_groups_)
                note_left_locked(base + offset);
            stack_.clear();
            pending_.store(0, std::memory_order_relaxed);
            done_.wait(lk, [this] { return busy_ == 0; });
        }
        hand_best_back();
        rethrow_failure();
    }

    unsigned stopped_bound() const override { return stopped_bound_; }

    // The groups not taken and those being searched: every node not yet
    // searched lies below one of them.
    unsigned live_bound() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!graphs_)
            return unknown_bound;
        unsigned bound = 0;
        for (size_t i = 0; i < stack_.size(); i++)
            bound = std::max(bound, graphs_->wide ? group_bound<uint16_t>(stack_.at(i)) : group_bound<uchar>(stack_.at(i)));
        for (unsigned b : working_bound_)
            bound = std::max(bound, b);
        return bound;
    }
    // The first call has the groups taken from then on counted as they go.
    unsigned long long nodes_so_far() override
    {
        counting_live_.store(true, std::memory_order_relaxed);
        unsigned long long total = 0;
        for (const worker_counters& c : counters_)
            total += c.steps.load(std::memory_order_relaxed) + c.live_steps.load(std::memory_order_relaxed);
        return total;
    }

    // Work-stealing workers hand everything back through the shared stack:
    // it then holds the untried tree, the groups no worker took among them.
    bool hands_back_in_launch() const override { return true; }
    void hand_back() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!live_ || !active_)
            return;
        handing_back_ = true;
        update_demand_locked();
        if (busy_ == 0) {
            active_ = false;
            done_.notify_all();
        }
    }

    // While work is wanted elsewhere, busy workers set their bottom runs
    // aside on the shared stack, up to one each; the shallowest groups
    // there, the largest pieces of work, go, while no worker here is idle.
    // The others stay for this pool.
    void give_away(group_list& out, size_t most) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        out.clear();
        if (!live_ || !active_ || handing_back_)
            return;
        wanted_elsewhere_ = most > 0;
        // Few groups are asked for: a scan of the stack for each.
        auto level_of = [&](size_t i) {
            return graphs_->wide ? group_level<uint16_t>(stack_.at(i)) : group_level<uchar>(stack_.at(i));
        };
        while (idle_ == 0 && out.size() < most && !stack_.empty()) {
            size_t shallowest = 0;
            for (size_t i = 1; i < stack_.size(); i++)
                if (level_of(i) < level_of(shallowest))
                    shallowest = i;
            out.add(stack_.at(shallowest), stack_.length(shallowest));
            stack_.remove(shallowest);
        }
        pending_.store(static_cast<unsigned>(stack_.size()), std::memory_order_relaxed);
        update_demand_locked();
    }

    bool hungry() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return live_ && active_ && !handing_back_ && idle_ > 0 && stack_.empty();
    }

    bool feed(const group_list& groups) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!live_ || !active_ || handing_back_)
            return false;
        for (size_t i = 0; i < groups.size(); i++)
            push_locked(groups.at(i), groups.length(i));
        update_demand_locked();
        wake_.notify_all();
        return true;
    }

    // Groups handed back into the arena (the GPU's schedule), then the
    // shared stack's (a hand-back), bottom first.
    void take_returned(group_list& out) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        out.clear();
        const uchar* base = reinterpret_cast<const uchar*>(arena_.get());
        for (auto [offset, length] : arena_groups_)
            out.add(base + offset, length);
        arena_groups_.clear();
        arena_used_ = 0;
        arena_full_ = false;
        for (size_t i = 0; i < stack_.size(); i++)
            out.add(stack_.at(i), stack_.length(i));
        stack_.clear();
        pending_.store(0, std::memory_order_relaxed);
    }

    // The GPU's reservation: all of it or nothing, and once one has failed
    // the arena stays full for the launch. Null when there is no arena.
    uchar* reserve_in_arena(unsigned bytes, bool* no_arena)
    {
        std::lock_guard<std::mutex> guard(lock_);
        *no_arena = settings_.arena_bytes == 0;
        if (*no_arena || arena_full_ || arena_used_ + bytes > settings_.arena_bytes) {
            arena_full_ = !*no_arena;
            return nullptr;
        }
        uchar* at = reinterpret_cast<uchar*>(arena_.get()) + arena_used_;
        arena_used_ += (bytes + 7) & ~7u;
        return at;
    }

    void note_arena_group(const uchar* at, size_t length)
    {
        std::lock_guard<std::mutex> guard(lock_);
        arena_groups_.push_back({static_cast<size_t>(at - reinterpret_cast<const uchar*>(arena_.get())), length});
    }

    bool arena_mode() const { return settings_.arena_bytes != 0; }

    unsigned long long take_node_count() override { return take(&worker_counters::steps); }
    unsigned long long take_branch_count() override { return take(&worker_counters::branches); }
    unsigned long long take_group_count() override { return take(&worker_counters::groups); }
    double take_busy_seconds() override { return static_cast<double>(take(&worker_counters::busy_ns)) / 1e9; }

    // Called by a worker's sink with the shared stack unlocked.
    template <class Id>
    void push_groups(worker_sink<Id>& sink)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (sink.generation != generation_)
            return;
        if (!active_) { // stopped: the run is over, but the groups are part of what it left
            for (auto [offset, length] : sink.written)
                note_left_locked(sink.base() + offset);
            return;
        }
        for (auto [offset, length] : sink.written)
            push_locked(sink.base() + offset, length);
        update_demand_locked();
        // One idle worker per group: waking them all would only have most
        // of them find the stack empty again.
        for (size_t i = 0; i < sink.written.size(); i++)
            wake_.notify_one();
    }

    // Called after a worker raised the best, outside the run's spin lock:
    // the record is copied under that lock, and the progress callback runs
    // under the launch's own mutex, so a stop cannot return while a line is
    // printed and no finding worker spins while it is.
    void improved(unsigned long long generation)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!active_ || generation != generation_ || !progress_ || !*progress_)
            return;
        report_pairs_.resize(live_->best_pairs.size());
        report_.pairs = report_pairs_.data();
        spin_lock(&live_->lock);
        copy_best(report_, live_->best);
        spin_unlock(&live_->lock);
        if (report_.size <= reported_)
            return; // a later find was reported already
        reported_ = report_.size;
        report_improvement(*progress_, report_);
    }

  private:
    static unsigned default_threads() { return util::usable_cpus(); }

    void shut_down()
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

    unsigned long long take(std::atomic<unsigned long long> worker_counters::*counter)
    {
        unsigned long long total = 0;
        for (worker_counters& c : counters_)
            total += (c.*counter).exchange(0, std::memory_order_relaxed);
        return total;
    }

    void rethrow_failure()
    {
        std::exception_ptr failure;
        {
            std::lock_guard<std::mutex> guard(lock_);
            std::swap(failure, failure_);
        }
        if (failure)
            std::rethrow_exception(failure);
    }


    // A group that a stop leaves unsearched raises the stopped bound.
    void note_left_locked(const uchar* group)
    {
        const unsigned bound = graphs_->wide ? group_bound<uint16_t>(group) : group_bound<uchar>(group);
        stopped_bound_ = std::max(stopped_bound_, bound);
    }

    void push_locked(const uchar* group, size_t length)
    {
        stack_.add(group, length);
        pending_.store(static_cast<unsigned>(stack_.size()), std::memory_order_relaxed);
    }

    // Copies the launch's best into the caller's words.
    void hand_best_back()
    {
        if (!live_ || !caller_)
            return;
        spin_lock(&live_->lock);
        if (live_->best.size > caller_->best.size)
            copy_best(caller_->best, live_->best);
        // The pruning size may stand above the record: a size known elsewhere.
        caller_->best_size = std::max({caller_->best_size, caller_->best.size,
                                       __atomic_load_n(&live_->best_size, __ATOMIC_RELAXED)});
        spin_unlock(&live_->lock);
    }

    void update_demand_locked()
    {
        if (live_)
            __atomic_store_n(&live_->demand,
                             handing_back_ ? DEMAND_ALL
                             : (idle_ > 0 && stack_.empty())
                                     || (wanted_elsewhere_ && stack_.size() < count_ - idle_)
                                 ? DEMAND_BOTTOM
                                 : 0u,
                             __ATOMIC_RELAXED);
    }

    // Searches one group with the worker's buffers of its id type (and the
    // masks of the pair's width when it has mask rows).
    // `left` is the bound of what the worker's stack still holds: nothing
    // after a whole search, the untried part after a stop.
    template <class Id, class Buffers>
    search_counts search(unsigned id, worker_buffers<Id>& ranges, Buffers& buffers, std::vector<uint64_t>& scratch,
                         const uchar* group, const run_view& view, unsigned long long generation, unsigned& left)
    {
        const relation_matrices g = graphs_->view();
        buffers.prepare(g.n0, g.n1);
        worker_sink<Id> sink{this, generation, &ranges, &scratch, {}};
        sink.live_steps = &counters_[id].live_steps;
        sink.counting = &counting_live_;
        load_group(&buffers.state, group, g);
        const search_counts counts = search_group(&buffers.state, view, g, id, sink);
        left = stack_bound(&buffers.state);
        return counts;
    }

    void work(unsigned id)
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
            // Work handed over while this worker spins is taken at once;
            // waking a sleeping thread costs tens of microseconds, longer
            // than many small subtrees take.
            // With more workers than cores, spinning would only take the
            // cores from the busy ones.
            if (spin_) {
                lk.unlock();
                const util::instant spin_until = util::now() + std::chrono::microseconds(200);
                while (pending_.load(std::memory_order_relaxed) == 0 && util::now() < spin_until)
                    std::this_thread::yield();
                lk.lock();
            }
            wake_.wait(lk, [this] { return shutdown_ || (active_ && !handing_back_ && !stack_.empty()); });
            idle_--;
            if (shutdown_)
                return;
            busy_++;
            const size_t top = stack_.size() - 1, length = stack_.length(top);
            search_counts counts{0, 0};
            const util::instant began = util::now();
            try {
                if (group.size() < length / sizeof(uint64_t) + 1)
                    group.resize(length / sizeof(uint64_t) + 1);
                memcpy(group.data(), stack_.at(top), length);
                working_bound_[id] = graphs_->wide ? group_bound<uint16_t>(stack_.at(top)) : group_bound<uchar>(stack_.at(top));
                stack_.truncate(top);
                pending_.store(static_cast<unsigned>(stack_.size()), std::memory_order_relaxed);
                update_demand_locked();
                run_words* words = live_.get();
                const unsigned long long generation = generation_;
                const run_view view{&words->best_size, &words->lock, &words->best, &words->cancel, &words->demand,
                                    settings_.budget, settings_.split_all, settings_.tactics};
                const bool wide_ids = graphs_->wide;
                const unsigned mask_words = graphs_->mask_words;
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
                // Memory ran out in this worker: the run stops, and the
                // caller's wait or stop throws the failure.
                if (!lk.owns_lock())
                    lk.lock();
                working_bound_[id] = 0;
                if (!failure_)
                    failure_ = std::current_exception();
                if (live_)
                    __atomic_store_n(&live_->cancel, 1u, __ATOMIC_RELAXED);
                active_ = false;
                stack_.clear();
                pending_.store(0, std::memory_order_relaxed);
            }
            counters_[id].busy_ns.fetch_add(
                static_cast<unsigned long long>(std::chrono::nanoseconds(util::now() - began).count()),
                std::memory_order_relaxed);
            counters_[id].steps.fetch_add(counts.steps, std::memory_order_relaxed);
            counters_[id].live_steps.store(0, std::memory_order_relaxed);
            counters_[id].branches.fetch_add(counts.branches, std::memory_order_relaxed);
            counters_[id].groups.fetch_add(1, std::memory_order_relaxed);
            busy_--;
            if (busy_ == 0) {
                if (stack_.empty() || handing_back_)
                    active_ = false;
                done_.notify_all(); // the launch is over, or a stop waits for the workers to leave
            }
        }
    }

    const unsigned count_;
    const bool spin_;
    std::vector<worker_counters> counters_;
    std::atomic<bool> counting_live_{false}; // a status line asks for the steps as they go
    std::vector<unsigned> working_bound_; // under lock_: the bound of each worker's group, 0 when idle
    std::vector<std::thread> workers_;

    std::mutex lock_;
    std::condition_variable wake_; // workers: work or shut down
    std::condition_variable done_; // host: the launch finished, or the workers left
    bool shutdown_ = false;
    bool active_ = false;
    bool handing_back_ = false; // the launch ends once its workers have written their stacks back
    bool wanted_elsewhere_ = false; // give_away was called: busy workers set runs aside for it
    unsigned idle_ = 0;
    unsigned busy_ = 0;
    group_list stack_;                 // the shared stack of groups, bottom first, each of its own length
    std::atomic<unsigned> pending_{0}; // stack_.size(), read without the lock by spinning workers

    const graph_matrices* graphs_ = nullptr; // of the latest upload
    std::unique_ptr<run_words> live_;   // the words of the latest launch
    run_words* caller_ = nullptr;       // where its best goes back
    unsigned long long generation_ = 0; // launches so far
    const progress_sink* progress_ = nullptr;
    launch_settings settings_;
    std::exception_ptr failure_;        // the first worker failure of the launch
    unsigned stopped_bound_ = 0;        // the bound of what the launch left unsearched
    best_record report_{};              // the copy a progress line is printed from
    std::vector<unsigned> report_pairs_;
    unsigned reported_ = 0;
    std::unique_ptr<uint64_t[]> arena_; // the GPU schedule's returned groups (not initialised)
    size_t arena_words_ = 0;
    std::vector<std::pair<size_t, size_t>> arena_groups_;
    size_t arena_used_ = 0;
    bool arena_full_ = false;
};

template <class Id>
uchar* worker_sink<Id>::reserve(unsigned, unsigned bytes)
{
    bool no_arena = false;
    uchar* at = owner->reserve_in_arena(bytes, &no_arena);
    if (no_arena)
        return reserve_scratch(bytes);
    written.clear();
    arena = at != nullptr;
    return at;
}

template <class Id>
void worker_sink<Id>::commit()
{
    if (!arena)
        owner->push_groups(*this);
}

template <class Id>
void worker_sink<Id>::wrote(const uchar* at, unsigned length)
{
    if (arena)
        owner->note_arena_group(at, length);
    else
        written.push_back({static_cast<size_t>(at - base()), length});
}

template <class Id>
void worker_sink<Id>::improved()
{
    owner->improved(generation);
}

} // namespace

std::unique_ptr<backend> make_cpu_backend(unsigned threads)
{
    return std::make_unique<cpu_backend>(threads);
}

} // namespace mcis::device_layer
