// CPU backend: the kernel body on a pool of worker threads that lives as long
// as the backend. A launch puts its groups on the shared stack
// (cpu_stealing.h), and workers search them, giving runs to idle workers as
// they go. The launch's life is a small state machine:
//
//   idle ──launch (groups)──▶ running ──hand_back──▶ handing_back
//    ▲                          │   │                    │
//    └──the last busy worker leaves: the stack empty ────┘ (or at once)
//                               │   │
//                               ▼   ▼  stop, or a worker fails
//                              stopped ──launch──▶ running
//
//   idle          no launch in flight (none yet, or it finished): workers sleep
//   running       workers take groups from the shared stack, and the demand
//                 word has busy ones give runs to idle ones (or set them aside
//                 for elsewhere, while give_away asks)
//   handing_back  workers write their whole stacks back as groups and take
//                 none; the groups wait for take_returned. A hand-back
//                 asked before any worker took a group waits for the
//                 first to take one, so that every launch makes progress
//                 (workers may wake after a short hand-back time)
//   stopped       the cancel word is raised: workers leave at their next
//                 check, and what they hand back only raises the stopped bound
//
// cpu_backend.cpp has the pool, its states and the workers; cpu_best.cpp the
// run's best; cpu_handoff.cpp the hand-off of groups between this pool and
// others (hand_back, give_away, feed, take_returned); cpu_stealing.h the
// shared stack and the demand word; cpu_arena.h the GPU's schedule for tests.
#pragma once

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "device/backend.h"
#include "device/cpu_arena.h"
#include "device/cpu_stealing.h"
#include "device/cpu_worker.h"

namespace mcis::device_layer {

enum class launch_state { idle, running, handing_back, stopped };

class cpu_backend final : public backend, private sink_target {
  public:
    explicit cpu_backend(unsigned threads);
    ~cpu_backend() override;

    const char* name() const override { return "cpu"; }
    unsigned threads() const override { return count_; }
    std::string describe() const override { return "Backend: CPU, " + std::to_string(count_) + " threads"; }
    size_t batch_capacity() const override { return SIZE_MAX; }
    // A shallow, wide tree keeps its root run in one worker at a time: cut
    // the root into groups first, so that every worker starts with its own.
    size_t groups_wanted() const override { return 1; }
    unsigned vertex_limit() const override;
    std::string refuses(const graph_matrices& g) const override;

    void upload(const graph_matrices& graphs) override;
    void launch(const group_list& groups, run_words& run, const launch_settings& settings,
                const progress_sink& progress) override;
    bool wait(const util::instant* deadline, const std::atomic<bool>* cancel) override;
    void stop() override;

    // cpu_best.cpp
    void raise_best_size(unsigned size) override;
    bool best_so_far(best_record& out) override;
    void offer_best(const best_record& found) override;

    unsigned stopped_bound() const override { return stopped_bound_; }
    unsigned live_bound() override;
    unsigned long long nodes_so_far() override;

    // cpu_handoff.cpp
    bool hands_back_in_launch() const override { return true; }
    void hand_back() override;
    void give_away(group_list& out, size_t most) override;
    bool hungry() override;
    bool feed(const group_list& groups) override;
    void take_returned(group_list& out) override;

    unsigned long long take_node_count() override { return take(&worker_counters::steps); }
    unsigned long long take_branch_count() override { return take(&worker_counters::branches); }
    unsigned long long take_group_count() override { return take(&worker_counters::groups); }
    double take_busy_seconds() override { return static_cast<double>(take(&worker_counters::busy_ns)) / 1e9; }

  private:
    // threads workers (0: one for each of the cpus the process may use).
    cpu_backend(unsigned threads, unsigned cpus);

    // What the workers' sinks call, with the pool unlocked.
    uchar* reserve_in_arena(unsigned bytes, bool* no_arena) override;
    void note_arena_group(const uchar* at, size_t length) override;
    void push_groups(unsigned long long generation, const uchar* base, const written_groups& groups) override;
    void improved(unsigned long long generation) override;

    bool in_flight() const { return state_ == launch_state::running || state_ == launch_state::handing_back; }
    void update_demand_locked();
    // The transitions out of running and handing_back.
    void fail_locked(std::exception_ptr failure);
    void worker_left_locked();
    // A group that a stop leaves unsearched raises the stopped bound.
    void note_left_locked(const uchar* group);

    void work(unsigned id);
    template <class Id, class Buffers>
    search_counts search(unsigned id, worker_buffers<Id>& ranges, Buffers& buffers, std::vector<uint64_t>& scratch,
                         const uchar* group, const run_view& view, unsigned long long generation, unsigned& left);
    void hand_best_back();
    void rethrow_failure();
    void shut_down();
    unsigned long long take(std::atomic<unsigned long long> worker_counters::*counter);

    const unsigned count_;
    const bool spin_; // idle workers spin a little before they sleep (not with more workers than cores)
    std::vector<worker_counters> counters_;
    std::atomic<bool> counting_live_{false}; // a status line asks for the steps as they go
    std::vector<unsigned> working_bound_;    // under lock_: the bound of each worker's group, 0 when idle
    std::vector<std::thread> workers_;

    std::mutex lock_;              // guards everything below
    std::condition_variable wake_; // workers: work or shut down
    std::condition_variable done_; // host: the launch finished, or the workers left
    bool shutdown_ = false;
    launch_state state_ = launch_state::idle;
    bool wanted_elsewhere_ = false; // give_away asked: busy workers set runs aside for it
    // A hand-back asked before any worker took a group of the launch: it
    // starts when the first one does, so that the launch advances one group.
    bool taken_in_launch_ = false, hand_back_deferred_ = false;
    unsigned idle_ = 0;
    unsigned busy_ = 0;
    work_stack stack_;
    return_arena arena_;

    const graph_matrices* graphs_ = nullptr; // of the latest upload
    std::unique_ptr<run_words> live_;        // the words of the latest launch
    run_words* caller_ = nullptr;            // where its best goes back
    // Its best went back to the caller (the launch ended): from then on the
    // words are no launch's, and the caller may be gone, a pair of another
    // size solved since, so the host neither reads nor offers through them.
    bool handed_best_back_ = true;
    unsigned long long generation_ = 0; // launches so far
    const progress_sink* progress_ = nullptr;
    launch_settings settings_;
    std::exception_ptr failure_; // the first worker failure of the launch
    unsigned stopped_bound_ = 0; // the bound of what the launch left unsearched
    best_record report_{};       // the copy a progress line is printed from
    std::vector<unsigned> report_pairs_;
    unsigned reported_ = 0;
};

} // namespace mcis::device_layer
