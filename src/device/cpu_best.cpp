// The run's best in the CPU pool: the pruning size, the record that workers
// publish (record first, then the size word, under the run's spin lock), what
// the host offers and reads while the launch runs, and the progress lines.
#include "device/cpu_backend.h"

#include <algorithm>

namespace mcis::device_layer {

void cpu_backend::raise_best_size(unsigned size)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (live_)
        shared_word_max(&live_->best_size, size);
}

bool cpu_backend::best_so_far(best_record& out)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!live_ || handed_best_back_)
        return false;
    spin_lock(&live_->lock);
    copy_best(out, live_->best);
    spin_unlock(&live_->lock);
    return true;
}

// The record first, then the size word, as a worker publishes a find.
void cpu_backend::offer_best(const best_record& found)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!live_ || handed_best_back_)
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

// Called after a worker raised the best, outside the run's spin lock: the
// record is copied under that lock, and the progress callback runs under the
// pool's mutex, so a stop cannot return while a line is printed and no
// finding worker spins while it is.
void cpu_backend::improved(unsigned long long generation)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!in_flight() || generation != generation_ || !progress_ || !*progress_)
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

// Copies the launch's best into the caller's words.
void cpu_backend::hand_best_back()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!live_ || !caller_ || handed_best_back_)
        return;
    handed_best_back_ = true;
    spin_lock(&live_->lock);
    if (live_->best.size > caller_->best.size)
        copy_best(caller_->best, live_->best);
    // The pruning size may stand above the record: a size known elsewhere.
    caller_->best_size =
        std::max({caller_->best_size, caller_->best.size, __atomic_load_n(&live_->best_size, __ATOMIC_RELAXED)});
    spin_unlock(&live_->lock);
}

} // namespace mcis::device_layer
