// The scheduler: a stack of pending groups, fed to the backend a batch at a
// time; groups that the device's threads hand back are queued again, until
// nothing is left or the run is stopped.
#pragma once

#include "device/backend.h"

namespace mcis::device_layer {

struct schedule_counts {
    unsigned long long launches = 0;
    double kernel_seconds = 0;
    // After a stop: the largest mapping size that the work taken from
    // `pending` and not finished may reach (what is still in pending is the
    // caller's to bound).
    unsigned open_bound = 0;
};

// What else a schedule watches: a time after which it hands back (the
// untried groups stay in `pending`), and hooks polled while a launch runs:
// a size known elsewhere, and groups wanted elsewhere, which go to give_away.
// take_more adds groups from elsewhere to `out` (none: nothing now); it is
// asked when the device's threads go idle for want of work, and when the
// pending groups run out.
struct schedule_hooks {
    const util::instant* hand_back_at = nullptr;
    std::function<int()> poll_known_size;
    std::function<unsigned()> poll_give_away;
    std::function<void(const group_list&)> give_away;
    std::function<void(group_list& out)> take_more;
    // Work of the waiting thread's own while a launch runs (a search for
    // better mappings): asked to return by `until`; false when it has
    // nothing to do, and the thread then waits as it would without it.
    std::function<bool(const util::instant& until)> improve;
    // Told every status_every seconds while a launch runs: the largest
    // bound of the work not finished (the launch's, the groups waiting).
    std::function<void(unsigned open_bound)> status;
    double status_every = 5;
    // When the next status is due, kept across schedules by a run of several
    // (none: status_every after each launch starts).
    util::instant* next_status = nullptr;
    // Polled while a launch runs and before each launch: true once the run
    // wants nothing more of this schedule (a mapping as large as a bound
    // proved elsewhere). The schedule then ends as at a hand-back, its
    // untried groups in `pending`.
    std::function<bool()> done;
};

// True when the cancel flag is raised or the deadline has passed.
bool stop_requested(const util::instant* deadline, const std::atomic<bool>* cancel);

// Returns true when every group has been searched to the end; false when the
// deadline passed or the cancel flag was raised (the best so far stays in
// run), or when it handed back (the untried groups stay in pending).
bool run_schedule(backend& device, group_list& pending, run_words& run, const launch_settings& settings,
                  const progress_sink& progress, const util::instant* deadline, const std::atomic<bool>* cancel,
                  schedule_counts& counts, const schedule_hooks& hooks = {});

} // namespace mcis::device_layer
