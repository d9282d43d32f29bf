// The switches of the search: the rule (connected or not) and the measures
// that make it faster, each of which can be turned off to see its worth.
#pragma once

struct search_tactics {
    // Only connected common subgraphs: at level > 0, branch only on records
    // adjacent to the mapping.
    bool connected = false;
    // When a run's bound fails, pop the whole run: every record of it fails
    // too, since the bound of what is left only shrinks.
    bool pop_failed_run = true;
    // A taken top record is the only choice; do not scan the run for it.
    bool skip_forced_choice = true;
    // Branch on a g1 vertex when the chosen record has fewer g1 than g0
    // vertices: leaving a vertex of the larger side unmatched lowers no bound.
    bool smaller_side = true;
    // Test the nodes close to failing by their vertices' neighbour counts in
    // each class (one-word masks).
    bool count_filter = true;
    // Connected mode: drop the vertices that the mapping cannot reach
    // through the classes (masks; reach_filter.h).
    bool reach = true;
    // Cut the nodes whose classes' sides cannot keep equal numbers of edges
    // (masks; set for pairs where it pays, edge_count_pays.h).
    bool edge_count = true;
};
