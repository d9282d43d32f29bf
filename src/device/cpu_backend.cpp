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
#include <memory>
#include <mutex>
#include <thread>

#include "device/backend.h"

namespace mcis::device_layer {
namespace {

// Room for the largest group: 64 records, a mapping and the vertex arrays.
constexpr unsigned group_stride = GROUP_HEADER_SIZE + RECORD_SIZE * MAX_GRAPH_SIZE + 4 * MAX_GRAPH_SIZE;
// Steps a split_all thread runs before it hands its stack back.
constexpr unsigned default_budget = 1u << 16;

class cpu_backend;

// Hands groups from a worker to the shared stack.
struct worker_sink {
    cpu_backend* owner;
    unsigned worker;
    unsigned long long generation = 0; // the launch of the group in hand
    std::vector<uchar> scratch;
    std::vector<std::pair<unsigned, unsigned>> written; // offset, length in scratch

    uchar* reserve(unsigned groups, unsigned bytes);
    void wrote(const uchar* at, unsigned length)
    {
        written.push_back({static_cast<unsigned>(at - scratch.data()), length});
    }
    void commit();
    void improved(const best_record& best);
};

struct alignas(64) worker_counters {
    std::atomic<unsigned long long> steps{0};
    std::atomic<unsigned long long> groups{0};
    std::atomic<unsigned long long> busy_ns{0};
};

class cpu_backend final : public backend {
  public:
    explicit cpu_backend(unsigned threads)
        : count_(threads ? threads : default_threads()), spin_(count_ <= default_threads()), counters_(count_)
    {
        for (unsigned i = 0; i < count_; i++)
            workers_.emplace_back([this, i] { work(i); });
    }

    ~cpu_backend() override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            shutdown_ = true;
            if (live_)
                __atomic_store_n(&live_->cancel, 1u, __ATOMIC_RELAXED);
        }
        wake_.notify_all();
        for (std::thread& w : workers_)
            w.join();
    }

    const char* name() const override { return "cpu"; }
    unsigned threads() const override { return count_; }
    std::string describe() const override { return "Backend: CPU, " + std::to_string(count_) + " threads"; }
    size_t batch_capacity() const override { return SIZE_MAX; }
    // A shallow, wide tree keeps its root run in one worker at a time: cut
    // the root into groups first, so that every worker starts with its own.
    size_t groups_wanted() const override { return 1; }

    void upload(const graph_matrices& graphs) override
    {
        // Workers of a stopped launch may still be on their way out, reading
        // the old graphs.
        std::unique_lock<std::mutex> lk(lock_);
        done_.wait(lk, [this] { return busy_ == 0; });
        graphs_ = graphs;
    }

    void launch(const group_list& groups, run_words& run, const launch_settings& settings,
                const progress_sink& progress) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The workers' words live as long as the last worker that uses them,
        // so that a stop need not wait for every worker to notice it.
        live_ = std::make_shared<run_words>();
        live_->best_size = run.best_size;
        live_->best = run.best;
        caller_ = &run;
        generation_++;
        progress_ = &progress;
        settings_ = settings;
        if (settings_.budget == 0)
            settings_.budget = default_budget;
        for (size_t i = 0; i < groups.size(); i++)
            push_locked(groups.at(i), groups.length(i));
        active_ = !stack_lengths_.empty();
        update_demand_locked();
        wake_.notify_all();
    }

    bool wait(const util::instant* deadline, const std::atomic<bool>* cancel) override
    {
        std::unique_lock<std::mutex> lk(lock_);
        for (;;) {
            if (!active_) {
                lk.unlock();
                hand_best_back();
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

    // Workers see the cancel word within 64 steps; the launch's best is
    // handed back at once, without waiting for them to leave (with many
    // more workers than cores that could take seconds).
    void stop() override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!live_)
                return;
            __atomic_store_n(&live_->cancel, 1u, __ATOMIC_RELAXED);
            active_ = false;
            stack_.clear();
            stack_lengths_.clear();
            pending_.store(0, std::memory_order_relaxed);
        }
        hand_best_back();
    }

    void take_returned(group_list& out) override { out.clear(); }

    unsigned long long take_node_count() override
    {
        unsigned long long total = 0;
        for (worker_counters& c : counters_)
            total += c.steps.exchange(0, std::memory_order_relaxed);
        return total;
    }

    double take_busy_seconds() override
    {
        unsigned long long total = 0;
        for (worker_counters& c : counters_)
            total += c.busy_ns.exchange(0, std::memory_order_relaxed);
        return static_cast<double>(total) / 1e9;
    }

    unsigned long long take_group_count() override
    {
        unsigned long long total = 0;
        for (worker_counters& c : counters_)
            total += c.groups.exchange(0, std::memory_order_relaxed);
        return total;
    }

    // Called by a worker's sink with the shared stack unlocked.
    void push_groups(const worker_sink& sink)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!active_ || sink.generation != generation_)
            return; // stopped: the run is over
        for (auto [offset, length] : sink.written)
            push_locked(sink.scratch.data() + offset, length);
        update_demand_locked();
        // One idle worker per group: waking them all would only have most
        // of them find the stack empty again.
        for (size_t i = 0; i < sink.written.size(); i++)
            wake_.notify_one();
    }

    // Called under the run's best lock; the launch's own lock keeps a stop
    // from returning while a line is printed.
    void improved(const best_record& best, unsigned long long generation)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (active_ && generation == generation_ && progress_ && *progress_)
            report_improvement(*progress_, best);
    }

  private:
    static unsigned default_threads()
    {
        unsigned n = std::thread::hardware_concurrency();
        return n ? n : 1;
    }

    void push_locked(const uchar* group, unsigned length)
    {
        size_t at = stack_.size();
        stack_.resize(at + group_stride);
        memcpy(stack_.data() + at, group, length);
        stack_lengths_.push_back(length);
        pending_.store(static_cast<unsigned>(stack_lengths_.size()), std::memory_order_relaxed);
    }

    // Copies the launch's best into the caller's words.
    void hand_best_back()
    {
        std::shared_ptr<run_words> words;
        {
            std::lock_guard<std::mutex> guard(lock_);
            words = live_;
        }
        if (!words || !caller_)
            return;
        spin_lock(&words->lock);
        if (words->best.size > caller_->best.size) {
            caller_->best = words->best;
            caller_->best_size = words->best.size;
        }
        spin_unlock(&words->lock);
    }

    void update_demand_locked()
    {
        if (live_)
            __atomic_store_n(&live_->demand, idle_ > 0 && stack_lengths_.empty() ? 1u : 0u, __ATOMIC_RELAXED);
    }

    void work(unsigned id)
    {
        std::vector<bidomain> stack;
        std::vector<uchar> group(group_stride);
        worker_sink sink{this, id, 0, {}, {}}; // scratch grows to what hand-backs need
        thread_state s;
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
            wake_.wait(lk, [this] { return shutdown_ || (active_ && !stack_lengths_.empty()); });
            idle_--;
            if (shutdown_)
                return;
            const unsigned length = stack_lengths_.back();
            memcpy(group.data(), stack_.data() + stack_.size() - group_stride, length);
            stack_.resize(stack_.size() - group_stride);
            stack_lengths_.pop_back();
            pending_.store(static_cast<unsigned>(stack_lengths_.size()), std::memory_order_relaxed);
            busy_++;
            update_demand_locked();
            const search_graphs g{graphs_.adjmat0, graphs_.adjmat1, graphs_.n0, graphs_.n1, graphs_.multiway};
            const std::shared_ptr<run_words> words = live_;
            sink.generation = generation_;
            run_view view{&words->best_size, &words->lock, &words->best, &words->cancel, &words->demand,
                          settings_.budget, settings_.split_all, settings_.connected};
            lk.unlock();

            const unsigned capacity = stack_capacity_for(std::min(g.n0, g.n1));
            if (stack.size() < capacity)
                stack.resize(capacity);
            s.domains = stack.data();
            const util::instant began = util::now();
            load_group(&s, group.data(), g);
            unsigned long long steps = search_group(&s, view, g, id, sink);
            counters_[id].busy_ns.fetch_add(
                static_cast<unsigned long long>(std::chrono::nanoseconds(util::now() - began).count()),
                std::memory_order_relaxed);
            counters_[id].steps.fetch_add(steps, std::memory_order_relaxed);
            counters_[id].groups.fetch_add(1, std::memory_order_relaxed);

            lk.lock();
            busy_--;
            if (busy_ == 0) {
                if (stack_lengths_.empty())
                    active_ = false;
                done_.notify_all(); // the launch is over, or a stop waits for the workers to leave
            }
        }
    }

    const unsigned count_;
    const bool spin_;
    std::vector<worker_counters> counters_;
    std::vector<std::thread> workers_;

    std::mutex lock_;
    std::condition_variable wake_; // workers: work or shut down
    std::condition_variable done_; // host: the launch finished, or the workers left
    bool shutdown_ = false;
    bool active_ = false;
    unsigned idle_ = 0;
    unsigned busy_ = 0;
    std::vector<uchar> stack_;        // groups at group_stride apart
    std::vector<unsigned> stack_lengths_;
    std::atomic<unsigned> pending_{0}; // stack_lengths_.size(), read without the lock by spinning workers

    graph_matrices graphs_;
    std::shared_ptr<run_words> live_;   // the words of the latest launch
    run_words* caller_ = nullptr;       // where its best goes back
    unsigned long long generation_ = 0; // launches so far
    const progress_sink* progress_ = nullptr;
    launch_settings settings_;
};

uchar* worker_sink::reserve(unsigned, unsigned bytes)
{
    written.clear();
    if (scratch.size() < bytes)
        scratch.resize(bytes);
    return scratch.data();
}

void worker_sink::commit()
{
    owner->push_groups(*this);
}

void worker_sink::improved(const best_record& best)
{
    owner->improved(best, generation);
}

} // namespace

std::unique_ptr<backend> make_cpu_backend(unsigned threads)
{
    return std::make_unique<cpu_backend>(threads);
}

} // namespace mcis::device_layer
