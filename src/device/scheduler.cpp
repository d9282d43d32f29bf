#include "device/scheduler.h"
#include "search/host_split.h"

#include <algorithm>
#include <cstdio>

namespace mcis::device_layer {

void copy_best(best_record& to, const best_record& from)
{
    for (unsigned i = 0; i < 2 * from.size; i++)
        to.pairs[i] = from.pairs[i];
    to.thread = from.thread;
    to.size = from.size;
}

void report_improvement(const progress_sink& progress, const best_record& best)
{
    char line[64];
    snprintf(line, sizeof line, IMPROVEMENT_LINE, static_cast<int>(best.thread), static_cast<int>(best.size));
    progress(line);
    std::string pairs;
    for (unsigned k = 0; k < best.size; k++)
        pairs += "|" + std::to_string(best.pairs[2 * k]) + " " + std::to_string(best.pairs[2 * k + 1]) + "| ";
    progress(pairs);
}

bool stop_requested(const util::instant* deadline, const std::atomic<bool>* cancel)
{
    return (cancel && cancel->load(std::memory_order_relaxed)) || (deadline && util::now() >= *deadline);
}

namespace {

enum class wait_end { finished, stopped, hand_back };

// Waits for the launch until it finishes, the deadline or the cancel flag
// comes (stopped), or `hand_back_at` passes. With polling hooks it waits in
// slices, raising the pruning size to what is known elsewhere, giving groups
// to machines that want them, and feeding idle threads groups from
// elsewhere; those the launch could not take are added to `late`. A hook
// that throws leaves the launch to the caller, run_schedule, which stops it.
wait_end wait_for_launch(backend& device, const util::instant* deadline, const util::instant* hand_back_at,
                         const std::atomic<bool>* cancel, const schedule_hooks& hooks, group_list& late,
                         const std::function<void()>& report_status)
{
    const util::instant* end = deadline;
    if (hand_back_at && (!deadline || *hand_back_at < *deadline))
        end = hand_back_at;
    const bool giving = hooks.poll_give_away && hooks.give_away;
    const bool taking = static_cast<bool>(hooks.take_more);
    const bool improving = static_cast<bool>(hooks.improve);
    const bool reporting = static_cast<bool>(report_status);
    const bool ending = static_cast<bool>(hooks.done);
    if (!hooks.poll_known_size && !giving && !taking && !improving && !reporting && !ending) {
        if (device.wait(end, cancel))
            return wait_end::finished;
        return stop_requested(deadline, cancel) ? wait_end::stopped : wait_end::hand_back;
    }
    // Machines waiting for work are answered sooner than a known size, and
    // idle threads here sooner still: a few milliseconds is what a group
    // from elsewhere costs to take. The improvement runs in slices as short,
    // since a launch that ends waits for the slice: a decision from the top
    // (descent.h) may take a millisecond, and slices of the poll period
    // would leave the workers idle for the rest of it.
    const auto poll_period = std::chrono::milliseconds(giving ? 50 : 100);
    const auto hunger_period = std::chrono::milliseconds(2);
    const auto improve_period = std::chrono::milliseconds(5);
    util::instant next_poll = util::now() + poll_period;
    util::instant own_next_status = util::after(util::now(), hooks.status_every);
    util::instant& next_status = hooks.next_status ? *hooks.next_status : own_next_status;
    group_list given, taken;
    for (;;) {
        util::instant slice = taking ? std::min(next_poll, util::now() + hunger_period) : next_poll;
        if (end && *end < slice)
            slice = *end;
        if (improving && hooks.improve(std::min(slice, util::now() + improve_period))) {
            const util::instant at_once = util::now();
            if (device.wait(&at_once, cancel))
                return wait_end::finished;
        } else if (device.wait(&slice, cancel)) {
            return wait_end::finished;
        }
        if (stop_requested(deadline, cancel))
            return wait_end::stopped;
        if (hand_back_at && util::now() >= *hand_back_at)
            return wait_end::hand_back;
        if (ending && hooks.done())
            return wait_end::hand_back;
        if (taking && device.hungry()) {
            taken.clear();
            hooks.take_more(taken);
            if (!taken.empty() && !device.feed(taken))
                for (size_t i = 0; i < taken.size(); i++)
                    late.add(taken.at(i), taken.length(i));
        }
        if (reporting && util::now() >= next_status) {
            next_status = util::after(util::now(), hooks.status_every);
            report_status();
        }
        if (util::now() < next_poll)
            continue;
        next_poll = util::now() + poll_period;
        if (hooks.poll_known_size) {
            const int known = hooks.poll_known_size();
            if (known > 0)
                device.raise_best_size(static_cast<unsigned>(known));
        }
        if (giving) {
            // Asking for none tells the device that nothing is wanted any more.
            device.give_away(given, hooks.poll_give_away());
            if (!given.empty())
                hooks.give_away(given);
        }
    }
}

} // namespace

bool run_schedule(backend& device, group_list& pending, run_words& run, const launch_settings& settings,
                  const progress_sink& progress, const util::instant* deadline, const std::atomic<bool>* cancel,
                  schedule_counts& counts, const schedule_hooks& hooks)
{
    group_list batch, returned;
    // The hand-back time ends a run after its first launch, never before:
    // each run then advances the groups it was given, however short its
    // time, and runs that resume each other's groups end.
    bool launched_once = false;
    while (!pending.empty()) {
        if (stop_requested(deadline, cancel))
            return false;
        if (launched_once && hooks.hand_back_at && util::now() >= *hooks.hand_back_at)
            return false;
        if (hooks.done && hooks.done())
            return false;
        // The most recent groups first: the search stays close to depth-first.
        const size_t capacity =
            settings.batch_limit ? std::min(settings.batch_limit, device.batch_capacity()) : device.batch_capacity();
        const size_t take = std::min(pending.size(), capacity);
        const size_t first = pending.size() - take;
        batch.clear();
        if (first == 0) {
            batch.take_all(pending);
        } else {
            for (size_t i = first; i < pending.size(); i++)
                batch.add(pending.at(i), pending.length(i));
            pending.truncate(first);
        }

        if (progress)
            progress("Launching kernel...");
        const util::instant launched = util::now();
        device.launch(batch, run, settings, progress);
        counts.launches++;
        launched_once = true;
        // A device that can end a launch early is asked to at the hand-back
        // time; a launch of the others ends at its step budget, as does one
        // whose threads hand everything back at each budget (the GPU's way,
        // on any device), so that what a run hands back is the same on a
        // loaded machine.
        const bool early = device.hands_back_in_launch() && !settings.split_all;
        group_list late;
        // The status's bound: what the launch has not finished, and the
        // groups that wait (both fixed during the launch) and came late.
        std::function<void()> report_status;
        if (hooks.status) {
            device.nodes_so_far(); // from now on the steps count as they go
            const unsigned batch_bound = search::groups_bound(batch, settings.wide);
            const unsigned waiting_bound = search::groups_bound(pending, settings.wide);
            report_status = [&, batch_bound, waiting_bound] {
                const unsigned live = device.live_bound();
                hooks.status(std::max({live != unknown_bound ? live : batch_bound, waiting_bound,
                                       search::groups_bound(late, settings.wide)}));
            };
        }
        // A launch of a device that cannot end it early runs to its budget.
        schedule_hooks launch_hooks = hooks;
        if (!early)
            launch_hooks.done = nullptr;
        wait_end end;
        try {
            end = wait_for_launch(device, deadline, early ? hooks.hand_back_at : nullptr, cancel, launch_hooks, late,
                                  report_status);
            if (end == wait_end::hand_back) {
                device.hand_back();
                schedule_hooks handing_back = launch_hooks;
                handing_back.take_more = nullptr; // nothing more is taken into a launch that ends
                handing_back.done = nullptr;
                end = wait_for_launch(device, deadline, nullptr, cancel, handing_back, late, report_status);
            }
        } catch (...) {
            // A hook that failed (memory ran out in the neighbourhood search,
            // a status call raised, groups given or taken were lost) leaves
            // no launch running: its workers write the run's words, which
            // the caller reads next, and the run cannot be exact.
            device.stop();
            throw;
        }
        if (end != wait_end::finished) {
            device.stop();
            // The launch's groups bound what it left when the device cannot say.
            const unsigned left = device.stopped_bound();
            counts.open_bound = std::max(left != unknown_bound ? left : search::groups_bound(batch, settings.wide),
                                         search::groups_bound(late, settings.wide));
        }
        counts.kernel_seconds += util::seconds_since(launched);
        if (end != wait_end::finished)
            return false;
        if (progress)
            progress("Kernel executed...");
        device.take_returned(returned);
        pending.take_all(returned); // a hand-back of a large pair's stacks is gigabytes: not copied twice
        pending.take_all(late);
        if (pending.empty() && hooks.take_more)
            hooks.take_more(pending);
    }
    return true;
}

} // namespace mcis::device_layer
