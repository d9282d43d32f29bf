// The solver's tuning constants, in one place, each with the reason for its
// value. None changes an answer: they decide how the work is cut, how long
// the phases beside the search run, and how much memory the host's passes
// may take. The files that use them name them with using-declarations.
#pragma once

#include <cstddef>

namespace mcis::tuning {

// The greedy dives weigh this many partners per step, and all of them
// together stop after this long; the first dive has this many restarts.
// The dives only give the search a starting best: beyond 50 ms they cost
// more than the better start saves on the pairs measured.
constexpr unsigned greedy_partners = 64;
constexpr double greedy_seconds = 0.05;
constexpr unsigned greedy_restarts = 32;

// How long the host may spend cutting the root into groups for a device
// that wants many at once.
constexpr double host_split_seconds = 0.05;

// The pruning by symmetry near the root stops after this long, or at this
// many groups.
constexpr double symmetry_seconds = 0.1;
constexpr size_t symmetry_groups = 1024;

// The host's passes stop expanding once their groups take this many bytes
// (groups not yet expanded stay as they are): on large graphs each group
// holds both vertex arrays, and one node may have a child for every vertex.
constexpr size_t host_groups_bytes = size_t{32} << 20;

// Scanning the relation codes and refining costs more than the pruning by
// symmetry is worth beyond this size; larger graphs are searched without it.
constexpr unsigned largest_symmetric_graph = 8192;
// Bounds the memory of the orbits kept for reuse.
constexpr size_t known_orbits_bytes = 16 << 20;

// The neighbourhood search joins a search that has run this long: most
// pairs are proved sooner, and the search alone is then fastest.
constexpr double local_search_after = 1.0;

// A run that hands back its groups: the arena of its launches, and the
// steps a thread spends on a group before it returns the rest.
constexpr size_t hand_back_arena_bytes = size_t{64} << 20;
constexpr unsigned hand_back_budget = 1u << 16;

// Steps a CPU thread that hands its stack back at every budget (the GPU's
// schedule on the CPU) runs before it does.
constexpr unsigned cpu_step_budget = 1u << 16;

// The turns of search and decisions from the top start on pairs with a
// graph of this many vertices: pairs of two graphs of up to 64 vertices are
// fast with the search alone. A graph of 41 against one of 67 to 128 (LV)
// is not: the root's bound, 41, stayed put for 30 s there, and the turns
// lowered it to 33 to 38 within the same 30 s.
constexpr int descent_from_vertices = 65;

} // namespace mcis::tuning
