// What the search needs of a device: take the graphs, run a batch of groups
// against the run's shared words, wait with a deadline, hand back the groups
// its threads returned, and count the steps taken. The CPU backend runs the
// kernel body on a worker pool; the CUDA backend runs it on a GPU.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/thread_search.h"
#include "search/group_list.h"
#include "util/byte_budget.h"
#include "util/clock.h"
#include "util/zeroed_bytes.h"

namespace mcis::device_layer {

using search::group_list;

// The search inputs: the ordered graphs as matrices of relation codes, row
// stride n (0: no relation; equal codes in the two matrices mean the same
// relation), and the id type of the run. Large plain pairs have no matrices:
// their relations are the ordered graphs' adjacency rows, which bits0 and
// bits1 point at (the graphs outlive the matrices' view), words0 and words1
// their lengths; large sparse ones keep them as neighbour lists here
// (relation_matrices), in place of both. A shape made before the
// preparation (for a backend's refusal) has the words of the rows it
// expects and no pointers yet.
struct graph_matrices {
    unsigned n0 = 0, n1 = 0;
    bool multiway = false;               // codes beyond 0 and 1
    bool wide = false;                   // 16-bit ids: graphs of more than 254 vertices
    util::zeroed_bytes adjmat0, adjmat1; // pages of zeros cost nothing until written
    const uint64_t* bits0 = nullptr;
    const uint64_t* bits1 = nullptr;
    unsigned words0 = 0, words1 = 0;
    std::vector<uint32_t> starts0, starts1, lists0, lists1; // empty unless the pair has lists
    bool has_lists() const { return !starts0.empty(); }
    size_t list_entries = 0; // the lists' starts and items together, known before they are filled

    // The relations as planes of mask rows (relation_matrices), for pairs
    // of byte ids (else empty, and mask_words 0).
    std::vector<uint64_t> rows0, rows1;
    unsigned mask_words = 0;
    unsigned mask_planes = 0;
    // Bond graphs: each vertex's two atoms, in the search's ids (else empty).
    std::vector<int32_t> ends0, ends1;
    std::vector<uint8_t> rings0; // whole rings: g0's ring bonds, in the search's ids
    bool bond_graphs = false;    // known before the ends are filled in
    // Matched chirality: the centres and where they are (relation_matrices).
    std::vector<int32_t> stereo0, stereo1, centre_at0, centre_at1;
    bool stereo = false; // known before the centres are filled in
    // The molecules' rules, which only the CPU backend's search keeps and
    // which symmetries and certificates do not cover.
    bool molecule_rules() const { return bond_graphs || stereo; }

    relation_matrices view() const
    {
        relation_matrices m{adjmat0.data(), adjmat1.data(), n0, n1, multiway};
        m.bits0 = bits0;
        m.bits1 = bits1;
        m.words0 = words0;
        m.words1 = words1;
        if (has_lists()) {
            m.starts0 = starts0.data();
            m.starts1 = starts1.data();
            m.lists0 = lists0.data();
            m.lists1 = lists1.data();
        }
        m.rows0 = rows0.empty() ? nullptr : rows0.data();
        m.rows1 = rows1.empty() ? nullptr : rows1.data();
        m.mask_words = mask_words;
        m.mask_planes = mask_planes;
        m.ends0 = ends0.empty() ? nullptr : ends0.data();
        m.ends1 = ends1.empty() ? nullptr : ends1.data();
        m.rings0 = rings0.empty() ? nullptr : rings0.data();
        m.pair_rules = molecule_rules();
        if (stereo) {
            m.stereo0 = stereo0.data();
            m.stereo1 = stereo1.data();
            m.centre_at0 = centre_at0.data();
            m.centre_at1 = centre_at1.data();
            m.centre_slots0 = static_cast<unsigned>(centre_at0.size());
            m.centre_slots1 = static_cast<unsigned>(centre_at1.size());
        }
        return m;
    }
    // Fills rows0 and rows1 from the matrices when the pair allows masks:
    // byte ids, and relations of at most MASK_PLANES codes (the split takes
    // a plane for each).
    void add_mask_rows()
    {
        rows0.clear();
        rows1.clear();
        mask_words = mask_planes = 0;
        if (wide || has_lists() || bits0 || n0 == 0 || n1 == 0 || n0 > MASK_VERTICES || n1 > MASK_VERTICES)
            return;
        // The codes both graphs may share are 0 .. k-1; 254 and 255 are
        // relations of one graph only, which a plane of their own would never pair.
        unsigned codes = 2;
        if (multiway) {
            for (const util::zeroed_bytes* m : {&adjmat0, &adjmat1})
                for (size_t i = 0; i < m->size(); i++)
                    if ((*m)[i] < 254 && (*m)[i] + 1u > codes)
                        codes = (*m)[i] + 1u;
            if (codes > MASK_PLANES)
                return;
        }
        mask_words = mask_words_for(n0 > n1 ? n0 : n1);
        mask_planes = multiway ? codes : 1;
        fill_rows(rows0, adjmat0, n0);
        fill_rows(rows1, adjmat1, n1);
    }

    void fill_rows(std::vector<uint64_t>& rows, const util::zeroed_bytes& matrix, unsigned n) const
    {
        rows.assign(static_cast<size_t>(mask_planes) * n * mask_words, 0);
        for (unsigned v = 0; v < n; v++)
            for (unsigned u = 0; u < n; u++) {
                const uchar code = matrix[static_cast<size_t>(v) * n + u];
                if (code == 0)
                    continue;
                const uint64_t bit = uint64_t{1} << (u % 64);
                rows[static_cast<size_t>(v) * mask_words + u / 64] |= bit;
                if (mask_planes > 1 && code < mask_planes)
                    rows[(static_cast<size_t>(code) * n + v) * mask_words + u / 64] |= bit;
            }
    }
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
    std::vector<unsigned> best_pairs; // best.pairs points here

    // Room for a mapping of `max_pairs` pairs.
    explicit run_words(unsigned max_pairs) : best_pairs(2 * static_cast<size_t>(max_pairs) + 2)
    {
        best.pairs = best_pairs.data();
    }
    run_words(const run_words&) = delete;
    run_words& operator=(const run_words&) = delete;
    unsigned max_pairs() const { return static_cast<unsigned>(best_pairs.size() / 2 - 1); }
};

// Copies a best record's size, thread and pairs into another one with room.
void copy_best(best_record& to, const best_record& from);

struct launch_settings {
    search_tactics tactics; // connected mode and the search's measures
    unsigned budget = 0;    // 0: the backend's default
    bool split_all = false;
    // The GPU's schedule on the CPU, for tests: threads hand their untried
    // groups back into an arena of this many bytes (not to the launch), and
    // they come back through take_returned; a launch takes at most
    // batch_limit groups. 0: off.
    size_t arena_bytes = 0;
    size_t batch_limit = 0;
    bool wide = false; // the run's groups hold 16-bit ids
    // Bottom runs of a stack that a whole hand-back writes as groups of their
    // own (the largest pieces of work); the runs above go as few groups.
    unsigned single_runs = 8;
    // What the CPU workers' stacks may grow by in this run (null: no limit).
    util::byte_budget* stack_budget = nullptr;
};

// A backend's answer when it cannot tell the bound of what a stop left.
constexpr unsigned unknown_bound = ~0u;

// Emits the two verbose lines of an improvement.
void report_improvement(const progress_sink& progress, const best_record& best);

class backend {
  public:
    virtual ~backend() = default;
    virtual const char* name() const = 0; // "cpu" or "gpu"
    virtual unsigned threads() const = 0; // CPU workers, 0 on the GPU
    virtual std::string describe() const = 0;
    // Groups a launch takes at most.
    virtual size_t batch_capacity() const = 0;
    // Groups the host should hand over at least, when it can, to fill the device.
    virtual size_t groups_wanted() const = 0;

    // The most vertices a graph may have on this backend.
    virtual unsigned vertex_limit() const = 0;
    // Empty when the backend can search these graphs; otherwise the message
    // that says which limit they pass.
    virtual std::string refuses(const graph_matrices& graphs) const = 0;
    // Takes the graphs for the launches that follow. The caller keeps them
    // alive and unchanged until the last of those launches has ended (a
    // backend may read them in place).
    virtual void upload(const graph_matrices& graphs) = 0;
    // Starts running the groups. Groups that threads hand back run in the
    // same launch (CPU) or come back through take_returned (GPU).
    virtual void launch(const group_list& groups, run_words& run, const launch_settings& settings,
                        const progress_sink& progress) = 0;
    // Waits for the launch. Returns true when it finished; false when the
    // deadline passed or the flag was raised first (the launch still runs).
    virtual bool wait(const util::instant* deadline, const std::atomic<bool>* cancel) = 0;
    // Raises the pruning size of the launch in flight (a size known elsewhere).
    virtual void raise_best_size(unsigned size) = 0;
    // The best mapping of the launch in flight so far, into `out` (with
    // room for run_words::max_pairs pairs); false when the backend cannot
    // tell while it runs.
    virtual bool best_so_far(best_record&) { return false; }
    // A mapping found on the host while the launch runs: it becomes the
    // launch's best when it is larger (and a stop reports it). A backend that
    // cannot take a record raises its pruning size only, and the caller keeps
    // the mapping.
    virtual void offer_best(const best_record& found) { raise_best_size(found.size); }
    // Stops the launch in flight and waits for its threads to leave; its
    // handed-back groups are dropped, the best found so far is kept in `run`.
    virtual void stop() = 0;
    // After stop: the largest mapping size that the work the launch left
    // unsearched may reach (its threads' stacks and the groups not taken),
    // or unknown_bound when the backend cannot tell.
    virtual unsigned stopped_bound() const { return unknown_bound; }
    // While a launch runs: the largest bound of its groups not finished
    // (taken or not), or unknown_bound when the backend cannot tell; and
    // the steps of the groups finished so far, without taking them.
    virtual unsigned live_bound() { return unknown_bound; }
    virtual unsigned long long nodes_so_far() { return 0; }
    // After a finished launch: the groups its threads handed back.
    virtual void take_returned(group_list& out) = 0;
    // True when a launch can end early with all of its untried work handed
    // back (hand_back below); otherwise only the step budget ends a launch.
    virtual bool hands_back_in_launch() const = 0;
    // Asks the launch in flight to end soon: its threads write their stacks
    // back as groups, the groups not yet taken stay, and once the launch has
    // finished take_returned gives them all.
    virtual void hand_back() = 0;
    // Takes up to `most` groups of the launch in flight that no thread has
    // started, for searching elsewhere, and has busy threads set more aside
    // for the next call (none when it cannot); `most` 0 ends the asking.
    virtual void give_away(group_list& out, size_t most) = 0;
    // True while threads of the launch in flight are idle for want of work.
    // A backend that cannot tell, or cannot take work in flight, answers false.
    virtual bool hungry() { return false; }
    // Adds groups to the launch in flight; false when it cannot take them
    // (it has finished, is handing back, or the backend never can): they
    // then wait for the next launch.
    virtual bool feed(const group_list&) { return false; }
    virtual unsigned long long take_node_count() = 0;
    // Of those steps, the ones that added a pair.
    virtual unsigned long long take_branch_count() = 0;
    virtual unsigned long long take_group_count() = 0;
    // Seconds the device's threads spent searching, summed over threads; a
    // backend that cannot tell answers a negative value.
    virtual double take_busy_seconds() = 0;
};

// threads 0 means every core.
std::unique_ptr<backend> make_cpu_backend(unsigned threads);
// Number of usable CUDA devices; 0 without a driver, a device or CUDA in
// this build, and then `why` (when given) says which, in a few words.
int cuda_usable_devices(std::string* why = nullptr);
// Whether this build has the CUDA backend at all.
bool cuda_in_build();
// Throws device_error when no GPU can be used. Only reset_device resets it.
std::unique_ptr<backend> make_cuda_backend(bool reset_device);

} // namespace mcis::device_layer
