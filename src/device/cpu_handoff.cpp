// The CPU pool's hand-off of groups to and from elsewhere: a hand-back of
// the whole untried tree, groups given away to machines that ran out of
// work, and groups fed in from them.
#include "device/cpu_backend.h"

namespace mcis::device_layer {

// running -> handing_back (idle at once when no worker is busy), or, before
// any worker took a group, as soon as one does. Workers hand everything
// back through the shared stack: it then holds the untried tree, the
// groups no worker took among them.
void cpu_backend::hand_back()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!live_ || state_ != launch_state::running)
        return;
    if (!taken_in_launch_) {
        hand_back_deferred_ = true; // work() starts it with the first group taken
        return;
    }
    state_ = launch_state::handing_back;
    update_demand_locked();
    if (busy_ == 0) {
        state_ = launch_state::idle;
        done_.notify_all();
    }
}

// While work is wanted elsewhere, busy workers set their bottom runs aside
// on the shared stack, up to one each; the shallowest groups there, the
// largest pieces of work, go, while no worker here is idle. The others stay
// for this pool.
void cpu_backend::give_away(group_list& out, size_t most)
{
    std::lock_guard<std::mutex> guard(lock_);
    out.clear();
    if (!live_ || state_ != launch_state::running)
        return;
    wanted_elsewhere_ = most > 0;
    if (idle_ == 0)
        stack_.take_shallowest(out, most, graphs_->wide);
    update_demand_locked();
}

bool cpu_backend::hungry()
{
    std::lock_guard<std::mutex> guard(lock_);
    return live_ && state_ == launch_state::running && idle_ > 0 && stack_.empty();
}

bool cpu_backend::feed(const group_list& groups)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!live_ || state_ != launch_state::running)
        return false;
    for (size_t i = 0; i < groups.size(); i++)
        stack_.push(groups.at(i), groups.length(i));
    update_demand_locked();
    wake_.notify_all();
    return true;
}

// Groups handed back into the arena (the GPU's schedule), then the shared
// stack's (a hand-back), bottom first.
void cpu_backend::take_returned(group_list& out)
{
    std::lock_guard<std::mutex> guard(lock_);
    out.clear();
    arena_.move_to(out);
    stack_.move_to(out);
}

} // namespace mcis::device_layer
