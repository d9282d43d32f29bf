#include "device/scheduler.h"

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

bool run_schedule(backend& device, group_list& pending, run_words& run, const launch_settings& settings,
                  const progress_sink& progress, const util::instant* deadline, const std::atomic<bool>* cancel,
                  schedule_counts& counts, const schedule_hooks& hooks)
{
    group_list batch, returned;
    while (!pending.empty()) {
        if (stop_requested(deadline, cancel))
            return false;
        if (hooks.hand_back_at && util::now() >= *hooks.hand_back_at)
            return false;
        // The most recent groups first: the search stays close to depth-first.
        const size_t capacity = settings.batch_limit ? std::min(settings.batch_limit, device.batch_capacity())
                                                     : device.batch_capacity();
        const size_t take = std::min(pending.size(), capacity);
        const size_t first = pending.size() - take;
        batch.clear();
        for (size_t i = first; i < pending.size(); i++)
            batch.add(pending.at(i), pending.length(i));
        pending.truncate(first);

        if (progress)
            progress("Launching kernel...");
        const util::instant launched = util::now();
        device.launch(batch, run, settings, progress);
        counts.launches++;
        bool finished;
        if (!hooks.poll_known_size) {
            finished = device.wait(deadline, cancel);
        } else {
            // Waits in slices, raising the pruning size to what is known elsewhere.
            for (;;) {
                util::instant slice = util::now() + std::chrono::milliseconds(100);
                if (deadline && *deadline < slice)
                    slice = *deadline;
                finished = device.wait(&slice, cancel);
                if (finished || stop_requested(deadline, cancel))
                    break;
                const int known = hooks.poll_known_size();
                if (known > 0)
                    device.raise_best_size(static_cast<unsigned>(known));
            }
        }
        if (!finished)
            device.stop();
        counts.kernel_seconds += util::seconds_since(launched);
        if (!finished)
            return false;
        if (progress)
            progress("Kernel executed...");
        device.take_returned(returned);
        for (size_t i = 0; i < returned.size(); i++)
            pending.add(returned.at(i), returned.length(i));
    }
    return true;
}

} // namespace mcis::device_layer
