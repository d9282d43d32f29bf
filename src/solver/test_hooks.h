// Switches for tests of the schedule, kept out of the public options: they
// change how the work is cut and handed between threads, or how the search
// reads the relations, never an answer.
#pragma once

#include "mcis/handoff.h"
#include "mcis/mcis.h"

namespace mcis {
namespace testing {

struct schedule_switches {
    // Run the GPU's hand-over protocol on the CPU too: at every step budget
    // (handoff::step_budget) the thread writes all its untried branches back
    // and stops.
    bool split_every_budget = false;
    // The GPU's schedule on the CPU backend: the host cuts the root into
    // groups, a launch takes at most gpu_schedule_batch of them, every thread
    // hands its untried groups back at each step budget into an arena of
    // this many bytes (a full arena keeps the thread searching), and the
    // scheduler launches them again. 0: off.
    size_t gpu_schedule_arena = 0;
    size_t gpu_schedule_batch = 64;
    // The turns of search and decisions (descent.h) on pairs with a graph
    // of at least this many vertices, from a first turn of this many seconds
    // (0: the solver's own).
    int turns_from_vertices = 0;
    double first_turn = 0;
    // Only the decisions take turns: the search for larger mappings waits.
    bool decisions_only = false;
    // A whole hand-back writes every stack from its bottom run up as groups
    // of several runs, where the layout allows (not its bottom runs apart).
    bool stacks_whole = false;
    // The neighbourhood search joins a search that has run this many
    // seconds (negative: the solver's own delay).
    double local_search_after = -1;
    // The neighbourhood search varies the host's best for this many seconds
    // before the device starts (0: no such turn).
    double local_search_first = 0;
    // The room for the workers' stacks in bytes, in place of what the
    // memory check leaves (0: the check's).
    size_t stack_room = 0;
    // Plain pairs are searched on neighbour lists whatever their size and
    // density (the solver keeps them for large sparse pairs).
    bool neighbour_lists = false;
    // A proof in parts (0: off): each part that the first thread handed
    // over hands its first child over as a part of its own (parts in parts
    // come otherwise only when a worker starves), and the worker that closes
    // such a part waits this many seconds before it writes what closed, so
    // that the part holding it may be written first (the order of
    // PREFIX.parts).
    double delay_parts_in_parts = 0;
};

// Everything a test may set for one solve, in one value.
struct run_setup : options, handoff, schedule_switches {};

result solve(solver& s, const graph& g0, const graph& g1, const run_setup& setup = {},
             const cancel_token* cancel = nullptr);
inline result solve(solver&& s, const graph& g0, const graph& g1, const run_setup& setup = {},
                    const cancel_token* cancel = nullptr)
{
    return solve(s, g0, g1, setup, cancel);
}

} // namespace testing
} // namespace mcis
