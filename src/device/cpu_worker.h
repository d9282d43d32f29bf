// One CPU worker's side of the pool: its search buffers for each layout, its
// counters, and the sink through which its search hands groups back (to the
// pool's shared stack, or to the arena of the GPU's schedule).
#pragma once

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "device/thread_search.h"
#include "util/byte_budget.h"
#include "util/grown_array.h"

namespace mcis::device_layer {

// A worker's range search buffers for one id type. Stacks of byte-id
// searches hold the deepest search from the start (at most 32,386 records);
// 16-bit searches start small and grow as deep as the instance goes, so a
// pair of thousands of vertices costs memory in proportion to the depth
// reached. The stack grows by realloc, so that a growth of gigabytes
// neither copies nor zeroes them while a stop waits. Each growth takes its
// bytes from the run's budget for stacks, when it has one: one that would
// pass it throws std::bad_alloc, which stops the run with what it found.
template <class Id>
struct worker_buffers {
    util::grown_array<bidomain<Id>> stack;
    std::vector<Id> current, left, right;
    range_state<Id> state{};
    util::byte_budget* budget = nullptr; // the run's, set for each group

    void prepare(unsigned n0, unsigned n1)
    {
        const unsigned m = std::min(n0, n1);
        const unsigned long long deepest = stack_capacity_for(m);
        const unsigned long long start =
            sizeof(Id) == 1 ? deepest : std::min<unsigned long long>(deepest, 8ull * m + 64);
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
        if (budget && !budget->take(stack.size() * sizeof(bidomain<Id>)))
            throw std::bad_alloc();
        stack.resize(stack.size() * 2);
        state.domains = stack.data();
        state.capacity = static_cast<unsigned>(stack.size());
    }
    // Room for a group's records (a handed-back stack may hold thousands).
    void hold(unsigned records)
    {
        while (stack.size() < records)
            grow();
    }
};

// A worker's mask search state for masks of W words: a stack for the
// deepest search (at most 32,386 records), the mapping, and each level's run.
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
    // The stack holds the deepest search, and so any group.
    void hold(unsigned) {}
};

struct alignas(64) worker_counters {
    std::atomic<unsigned long long> steps{0};
    std::atomic<unsigned long long> live_steps{0}; // of the group in hand, with a status asked for
    std::atomic<unsigned long long> branches{0};
    std::atomic<unsigned long long> groups{0};
    std::atomic<unsigned long long> busy_ns{0};
};

// Offsets and lengths of the groups a worker wrote into its scratch words.
typedef std::vector<std::pair<size_t, size_t>> written_groups;

// What a worker's sink hands its groups and news to: the pool.
class sink_target {
  public:
    // Room for `bytes` of groups in the arena of the GPU's schedule: null
    // when it is full, or when there is no arena (*no_arena is then true).
    virtual uchar* reserve_in_arena(unsigned bytes, bool* no_arena) = 0;
    virtual void note_arena_group(const uchar* at, size_t length) = 0;
    // Groups written into a worker's scratch words, for the shared stack.
    virtual void push_groups(unsigned long long generation, const uchar* base, const written_groups& groups) = 0;
    // The worker raised the run's best.
    virtual void improved(unsigned long long generation) = 0;

  protected:
    ~sink_target() = default;
};

// The sink of search_group for a CPU worker: groups go to the arena while
// there is one, else through the worker's scratch words to the shared stack.
template <class Id>
struct worker_sink {
    static constexpr bool growable_stack = true;
    static constexpr bool counts_live = true;

    sink_target* owner;
    unsigned long long generation; // the launch of the group in hand
    worker_buffers<Id>* buffers;
    std::vector<uint64_t>* scratch; // 8-byte words keep every group aligned
    // Steps counted while the group is searched, once a status line asks
    // (before that, the count comes when the group ends).
    std::atomic<unsigned long long>* live_steps;
    const std::atomic<bool>* counting;
    written_groups written{};
    bool arena = false; // the groups being written go to the arena

    uchar* base() { return reinterpret_cast<uchar*>(scratch->data()); }
    uchar* reserve(unsigned, unsigned bytes)
    {
        written.clear();
        bool no_arena = false;
        uchar* at = owner->reserve_in_arena(bytes, &no_arena);
        arena = !no_arena;
        if (arena)
            return at;
        const size_t words = bytes / sizeof(uint64_t) + 1;
        if (scratch->size() < words)
            scratch->resize(words);
        return base();
    }
    void wrote(const uchar* at, unsigned length)
    {
        if (arena)
            owner->note_arena_group(at, length);
        else
            written.push_back({static_cast<size_t>(at - base()), length});
    }
    void commit()
    {
        if (!arena)
            owner->push_groups(generation, base(), written);
    }
    void improved() { owner->improved(generation); }
    void counted(unsigned steps)
    {
        if (counting->load(std::memory_order_relaxed))
            live_steps->fetch_add(steps, std::memory_order_relaxed);
    }
    void grow_stack(range_state<Id>*) { buffers->grow(); }
    template <unsigned W>
    void grow_stack(mask_state<W>*)
    {
    } // never asked: mask stacks hold the deepest search
};

} // namespace mcis::device_layer
