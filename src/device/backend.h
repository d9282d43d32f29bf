// What the search needs of a device: take the graphs, run a batch of groups
// against the run's shared words, wait with a deadline, hand back the groups
// its threads returned, and count the steps taken. The CPU backend runs the
// kernel body on a worker pool; the CUDA backend runs it on a GPU.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/thread_search.h"
#include "util/clock.h"

namespace mcis::device_layer {

// Groups back to back, with the offset of each (the group format's own).
struct group_list {
    std::vector<uchar> bytes;
    std::vector<unsigned> offsets;

    size_t size() const { return offsets.size(); }
    bool empty() const { return offsets.empty(); }
    void clear()
    {
        bytes.clear();
        offsets.clear();
    }
    void add(const uchar* group, unsigned length)
    {
        offsets.push_back(static_cast<unsigned>(bytes.size()));
        bytes.insert(bytes.end(), group, group + length);
    }
    const uchar* at(size_t i) const { return bytes.data() + offsets[i]; }
    // Groups are stored back to back: each ends where the next begins.
    unsigned length(size_t i) const
    {
        const size_t end = i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
        return static_cast<unsigned>(end - offsets[i]);
    }
};

// The search inputs: the ordered graphs as matrices of relation codes with a
// row stride of MAX_GRAPH_SIZE (0: no relation; equal codes in the two
// matrices mean the same relation).
struct graph_matrices {
    unsigned n0 = 0, n1 = 0;
    bool multiway = false; // codes beyond 0 and 1
    uchar adjmat0[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE] = {};
    uchar adjmat1[MAX_GRAPH_SIZE * MAX_GRAPH_SIZE] = {};
};

typedef std::function<void(const std::string&)> progress_sink;

// The run's shared state on the host. On the CPU the workers use these words
// directly; the GPU keeps device copies and mirrors improvements back here.
// Each word has a cache line of its own: the best size is read at every step
// by every worker, and must not share a line with the words that change often.
struct run_words {
    alignas(64) unsigned best_size = 0;
    alignas(64) unsigned lock = 0;
    alignas(64) unsigned cancel = 0;
    alignas(64) unsigned demand = 0;
    alignas(64) best_record best{};
};

struct launch_settings {
    bool connected = false;
    unsigned budget = 0; // 0: the backend's default
    bool split_all = false;
};

// Emits the two verbose lines of an improvement.
void report_improvement(const progress_sink& progress, const best_record& best);

class backend {
  public:
    virtual ~backend() = default;
    virtual const char* name() const = 0;  // "cpu" or "gpu"
    virtual unsigned threads() const = 0;  // CPU workers, 0 on the GPU
    virtual std::string describe() const = 0;
    // Groups a launch takes at most.
    virtual size_t batch_capacity() const = 0;
    // Groups the host should hand over at least, when it can, to fill the device.
    virtual size_t groups_wanted() const = 0;

    virtual void upload(const graph_matrices& graphs) = 0;
    // Starts running the groups. Groups that threads hand back run in the
    // same launch (CPU) or come back through take_returned (GPU).
    virtual void launch(const group_list& groups, run_words& run, const launch_settings& settings,
                        const progress_sink& progress) = 0;
    // Waits for the launch. Returns true when it finished; false when the
    // deadline passed or the flag was raised first (the launch still runs).
    virtual bool wait(const util::instant* deadline, const std::atomic<bool>* cancel) = 0;
    // Stops the launch in flight; its handed-back groups are dropped, the
    // best found so far is kept in `run`.
    virtual void stop() = 0;
    // After a finished launch: the groups its threads handed back.
    virtual void take_returned(group_list& out) = 0;
    virtual unsigned long long take_node_count() = 0;
    virtual unsigned long long take_group_count() = 0;
    // Seconds the device's threads spent searching, summed over threads; a
    // backend that cannot tell answers a negative value.
    virtual double take_busy_seconds() = 0;
};

// threads 0 means every core.
std::unique_ptr<backend> make_cpu_backend(unsigned threads);
// Number of usable CUDA devices; 0 without a driver, a device or CUDA in this build.
int cuda_usable_devices();
// Throws device_error when no GPU can be used. Only reset_device resets it.
std::unique_ptr<backend> make_cuda_backend(bool reset_device);

} // namespace mcis::device_layer
